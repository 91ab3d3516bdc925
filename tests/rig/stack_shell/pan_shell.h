#pragma once
#include <sstream>
#include <string>

typedef void(PanShellOut)(const char *fmt, ...);
// Runs the PAN commands (every command "pan ..."); false for any other command.
bool pan_shell_command(const std::string &cmd, std::istringstream &in, PanShellOut *out);
