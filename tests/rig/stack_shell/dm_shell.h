#pragma once
#include <istream>
#include <string>

typedef void(DmShellOut)(const char *fmt, ...);
// Runs "dm ..." lines, the shell's application-layer mode: the device manager owns the
// controller's device status from "dm enable" on. False for any other command.
bool dm_shell_command(const std::string &cmd, std::istream &in, DmShellOut *out);
