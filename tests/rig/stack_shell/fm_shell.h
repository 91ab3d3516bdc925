#pragma once
#include <istream>
#include <string>

typedef void(FmShellOut)(const char *fmt, ...);
// Runs "fm ..." lines; false for any other command.
bool fm_shell_command(const std::string &cmd, std::istream &in, FmShellOut *out);
