#pragma once
#include <sstream>
#include <string>

typedef void(HidShellOut)(const char *fmt, ...);
// Runs the HID host commands ("hid ..."); false for any other command.
bool hid_shell_command(const std::string &cmd, std::istringstream &in, HidShellOut *out);
