#pragma once
#include <istream>
#include <string>

#include "bta_dm_api.h"
#include "dm_shell.h"

// Runs the device manager's link, role and power lines ("dm hook ...", "dm policy ...",
// "dm linkpolicy ...", "dm signal ...", "dm master ...", "dm ssr ...", "dm peer ..."); any
// other line is left as it was for the next command file. False when not one of them.
bool dm_pm_shell_command(const std::string &cmd, std::istream &in, DmShellOut *out);
// Prints one line for the link events of the security callback; false for other events.
bool dm_pm_shell_event(tBTA_DM_SEC_EVT event, const tBTA_DM_SEC *p, DmShellOut *out);
