#pragma once
#include <sstream>
#include <string>

#include "port_shell.h"

// The object push client's test application under "opc" (beside the raw OBEX client's
// commands): false for a sub-command it does not know.
bool opc_app_command(const std::string &sub, std::istringstream &in, PortShellOut *out);
// The picture-push exchange's test application ("bus"); false for any other command.
bool bus_shell_command(const std::string &cmd, std::istringstream &in, PortShellOut *out);
