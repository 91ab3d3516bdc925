#pragma once
#include <sstream>
#include <string>

#include "port_shell.h"

// Runs the file-transfer server under the shell's test application ("fts"); false for any
// other command.
bool fts_shell_command(const std::string &cmd, std::istringstream &in, PortShellOut *out);
