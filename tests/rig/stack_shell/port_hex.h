#pragma once
#include <sstream>

#include "port_shell.h"

// `port hex H [HEX]`: port H becomes a raw peer: the bytes it receives are printed as
// "port hex rx handle=H len=N data=HEX" and its other events as "port event ...". With HEX
// (pairs of hex digits, blanks allowed) those bytes are written with PORT_WriteData:
// "port hex handle=H result=R bytes=N written=W"; what the port did not take goes when it may
// be written again, ending with "port hex sent handle=H bytes=N".
bool port_hex_command(std::istringstream &in, PortShellOut *out);
