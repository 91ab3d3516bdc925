#pragma once
#include <sstream>
#include <string>

typedef void(SecShellOut)(const char *fmt, ...);
// Runs the security commands (and starts the test security application on the first
// line); false for any other command, which then runs as before.
bool sec_shell_command(const std::string &cmd, std::istringstream &in, SecShellOut *out);
