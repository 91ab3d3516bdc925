#pragma once
#include <sstream>
#include <string>

#include "sdp_shell.h"

// Runs "rawpsm ..." (a raw L2CAP peer on any PSM) and "sdpattr ..." (raw attributes of a
// local record); false for any other command.
bool sdp_rawpsm_command(const std::string &cmd, std::istringstream &in, SdpShellOut *out);
