#pragma once
#include <sstream>
#include <string>

#include "port_shell.h"

// Runs the OBEX commands (the command "obx"); false for any other command.
bool obx_shell_command(const std::string &cmd, std::istringstream &in, PortShellOut *out);
