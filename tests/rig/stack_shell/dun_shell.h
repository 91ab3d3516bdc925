#pragma once
#include <sstream>
#include <string>

typedef void(DunShellOut)(const char *fmt, ...);
// Runs the serial-port core's commands (the command "dun"); false for any other command.
bool dun_shell_command(const std::string &cmd, std::istringstream &in, DunShellOut *out);
