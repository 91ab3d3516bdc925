#pragma once
#include <sstream>
#include <string>

#include "port_shell.h"

// Runs the imaging roles' test applications ("bip init", "bip resp", "bip refsrv", "bip refc",
// "bip folder", "bip trace"); false for any other command.
bool bip_shell_command(const std::string &cmd, std::istringstream &in, PortShellOut *out);
