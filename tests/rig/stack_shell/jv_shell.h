#pragma once
#include <sstream>
#include <string>

typedef void(JvShellOut)(const char *fmt, ...);
// Runs the socket API's commands (the command "jv"); false for any other command.
bool jv_shell_command(const std::string &cmd, std::istringstream &in, JvShellOut *out);
