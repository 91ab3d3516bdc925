#pragma once
#include <istream>
#include <string>

typedef void(ErtmShellOut)(const char *fmt, ...);
// Runs the ERTM and streaming channel commands (l2ereg, l2econn, l2esend, l2erx, l2flow,
// l2einfo); false for any other command.
bool ertm_shell_command(const std::string &cmd, std::istream &in, ErtmShellOut *out);
