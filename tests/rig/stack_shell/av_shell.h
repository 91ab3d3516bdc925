#pragma once
#include <istream>
#include <string>

typedef void(AvShellOut)(const char *fmt, ...);
// Runs "av ..." lines (application-layer mode, after "dm enable"). False for any other command.
bool av_shell_command(const std::string &cmd, std::istream &in, AvShellOut *out);
