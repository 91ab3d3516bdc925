#pragma once
#include <sstream>
#include <string>

typedef void(HhShellOut)(const char *fmt, ...);
// Runs the HID host module's commands (the command "hh"); false for any other command.
bool hh_shell_command(const std::string &cmd, std::istringstream &in, HhShellOut *out);
