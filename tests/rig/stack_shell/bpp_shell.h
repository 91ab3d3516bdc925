#pragma once
#include <sstream>
#include <string>

#include "port_shell.h"

// Runs the printing sender's and printer's test applications ("bpp snd", "bpp pr"); false
// for any other command.
bool bpp_shell_command(const std::string &cmd, std::istringstream &in, PortShellOut *out);
