#pragma once
#include <sstream>
#include <string>

#include "port_shell.h"

// Runs the object push server's test application ("ops"), the file call-outs' scripted
// backend ("fs") and an object push client over the OBEX client API ("opc"); false for
// any other command.
bool ops_shell_command(const std::string &cmd, std::istringstream &in, PortShellOut *out);
