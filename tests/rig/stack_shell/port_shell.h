#pragma once
#include <sstream>
#include <string>

#include "bt_types.h"

typedef void(PortShellOut)(const char *fmt, ...);
// Runs the port commands (the command "port"); false for any other command.
bool port_shell_command(const std::string &cmd, std::istringstream &in, PortShellOut *out);
// The shell's management callback, for ports other command files create; and the shell's
// event callback with every event in the mask put on such a port (run on the BTU task).
void port_shell_mgmt(UINT32 code, UINT16 handle);
void port_shell_adopt(UINT16 handle, PortShellOut *out);
