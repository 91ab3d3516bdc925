#pragma once
#include <sstream>
#include <string>

#include "port_shell.h"

// The imaging test users: "bic" (a user of the imaging client module) and "ftc" (the
// file-transfer client with its imaging path); false for any other command.
bool bi_shell_command(const std::string &cmd, std::istringstream &in, PortShellOut *out);
