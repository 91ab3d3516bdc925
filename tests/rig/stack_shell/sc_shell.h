#pragma once
#include <sstream>
#include <string>

typedef void(ScShellOut)(const char *fmt, ...);
// Runs the SIM access module's commands (the command "sc") over a fake SIM; false for any
// other command.
bool sc_shell_command(const std::string &cmd, std::istringstream &in, ScShellOut *out);
