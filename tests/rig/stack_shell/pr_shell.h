#pragma once
#include <sstream>
#include <string>

#include "port_shell.h"

// The printing client's test application ("pr"); false for any other command.
bool pr_shell_command(const std::string &cmd, std::istringstream &in, PortShellOut *out);
