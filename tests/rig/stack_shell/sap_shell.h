#pragma once
#include <sstream>
#include <string>

typedef void(SapShellOut)(const char *fmt, ...);
// Runs the SIM access server's commands (the command "sap"); false for any other command.
bool sap_shell_command(const std::string &cmd, std::istringstream &in, SapShellOut *out);
