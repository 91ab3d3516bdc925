#pragma once
#include <sstream>

#include "port_shell.h"

// `port tcp H listen P` | `port tcp H connect P`: port H relayed to one TCP connection on
// 127.0.0.1 port P (listening for one client, or connecting to a listener), both ways, so that
// a program that speaks a protocol over TCP (an OBEX client or server) talks to the peer of
// the RFCOMM port. Flow control both ways: the relay reads the socket only when the port has
// taken what it read before, and reads the port only while less than a bounded amount waits
// for the socket (the port's own flow control then holds the peer back).
// Lines: "port tcp handle=H result=R port=P" (R 0, or an errno), "port tcp listening handle=H
// port=P", "port tcp accepted handle=H", "port tcp connected handle=H", "port tcp eof
// handle=H" (the TCP peer closed: once what it sent is written, the port is closed), "port tcp
// port closed handle=H", and "port tcp closed handle=H to_port=N to_tcp=N" at the end.
bool port_tcp_command(std::istringstream &in, PortShellOut *out);
