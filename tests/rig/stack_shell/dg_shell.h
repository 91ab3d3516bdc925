#pragma once
#include <sstream>
#include <string>

typedef void(DgShellOut)(const char *fmt, ...);
// Runs the data gateway's commands (the command "dg"); false for any other command.
bool dg_shell_command(const std::string &cmd, std::istringstream &in, DgShellOut *out);
