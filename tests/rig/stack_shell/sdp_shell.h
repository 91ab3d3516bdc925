#pragma once
#include <sstream>
#include <string>

typedef void(SdpShellOut)(const char *fmt, ...);
// Runs the SDP commands (the layer's API, Device Identification, the device manager's
// discovery helpers and the raw SDP peer); false for any other command.
bool sdp_shell_command(const std::string &cmd, std::istringstream &in, SdpShellOut *out);
