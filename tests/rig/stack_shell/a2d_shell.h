#pragma once
#include <sstream>
#include <string>

typedef void(A2dShellOut)(const char *fmt, ...);
// Runs "a2d record UUID FEATURES [service] [provider]" (a record from SDP_CreateRecord filled
// by A2D_AddRecord) and "a2d find ADDR UUID" (A2D_FindService, the result in one line);
// false for any other command. UUIDs and features in hex.
bool a2d_shell_command(const std::string &cmd, std::istringstream &in, A2dShellOut *out);
