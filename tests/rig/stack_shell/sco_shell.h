#pragma once
#include <istream>
#include <string>

typedef void(ScoShellOut)(const char *fmt, ...);
// Runs "sco ..." lines on the BTU task; false for any other command.
bool sco_shell_command(const std::string &cmd, std::istream &in, ScoShellOut *out);
