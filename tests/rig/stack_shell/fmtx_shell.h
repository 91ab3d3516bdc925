#pragma once
#include <istream>
#include <string>

typedef void(FmtxShellOut)(const char *fmt, ...);
// Runs "fmtx ..." lines; false for any other command.
bool fmtx_shell_command(const std::string &cmd, std::istream &in, FmtxShellOut *out);
