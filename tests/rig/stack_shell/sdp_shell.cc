// The stack shell's SDP commands.
#include "sdp_shell.h"

#include "sdp_raw.h"

bool sdp_shell_command(const std::string &cmd, std::istringstream &in, SdpShellOut *out) {
  if (cmd == "sdpraw") return sdp_raw_command(in, out);
  return false;
}
