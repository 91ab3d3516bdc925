#pragma once
#include <sstream>

#include "sdp_shell.h"

// Runs "sdpraw SUB ..." (the rest of the line after the command name).
bool sdp_raw_command(std::istringstream &in, SdpShellOut *out);
