#pragma once
#include <sstream>
#include <string>

typedef void(AvctShellOut)(const char *fmt, ...);
// Runs the "avct ..." commands (AVCTP's API with any PID, role and control bits, raw
// messages on either channel) and the "avrc ..." commands (AVRCP's API, records, search and
// a user that answers pass-through commands as set); false for any other command.
bool avct_shell_command(const std::string &cmd, std::istringstream &in, AvctShellOut *out);
