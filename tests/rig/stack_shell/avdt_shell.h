#pragma once
#include <sstream>
#include <string>

typedef void(AvdtShellOut)(const char *fmt, ...);
// The stack shell's AVDTP commands ("avdt ..."); false for any other command.
bool avdt_shell_command(const std::string &cmd, std::istringstream &in, AvdtShellOut *out);
