#pragma once
#include <sstream>

#include "port_shell.h"

// `port hex H [HEX]`: port H becomes a raw peer: the bytes it receives are printed as
// "port hex rx handle=H len=N data=HEX" and its other events as "port event ...". With HEX
// (pairs of hex digits, blanks allowed) those bytes are written with PORT_WriteData:
// "port hex handle=H result=R bytes=N written=W"; what the port did not take goes when it may
// be written again, ending with "port hex sent handle=H bytes=N".
bool port_hex_command(std::istringstream &in, PortShellOut *out);

// `port at H TEXT`: port H becomes a scripted AT peer: TEXT (with \r and \n escapes) and a CR
// are written with one PORT_WriteData ("port at handle=H result=R bytes=N written=W"); what
// the port receives is printed a line at a time, "port at rx handle=H line=TEXT" (CR and LF
// end a line; empty lines are not printed).
bool port_at_command(std::istringstream &in, PortShellOut *out);
