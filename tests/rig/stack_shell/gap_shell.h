#pragma once
#include <sstream>
#include <string>

typedef void(GapShellOut)(const char *fmt, ...);
// Runs the GAP commands (every command starting with "gap"); false for any other command.
bool gap_shell_command(const std::string &cmd, std::istringstream &in, GapShellOut *out);
