#pragma once
#include <sstream>
#include <string>

#include "port_shell.h"

// Runs the audio gateway in application-layer mode ("ag"); false for any other command.
bool ag_shell_command(const std::string &cmd, std::istringstream &in, PortShellOut *out);
