#pragma once
#include <sstream>
#include <string>

typedef void(RfcShellOut)(const char *fmt, ...);
// Runs the RFCOMM commands; false for any other command. With no port layer yet, they
// drive the multiplexer and frames directly:
//   rfc mux ADDR                      a block as initiator and a start request, no port
//   rfc close ADDR                    close request: DISC on DLCI 0 at once
//   rfc test ADDR N                   a Test command with N octets (0, 1, 2, ...)
//   rfc fcoff ADDR | rfc fcon ADDR    FCoff or FCon command
//   rfc frame ADDR DLCI sabme|disc|pn  one frame on a DLCI (PN asks for credits, MTU 1685)
//   rfc show                          "rfc mcb N addr=.. state=S cid=0x.... initiator=I
//                                     peer_mtu=M flow=F" per block in use, "rfc show end"
//   rfc trace LEVEL                   the layer's trace level
// The first rfc command puts the shell between L2CAP and RFCOMM on PSM 3 and in place of
// the port upcalls, which then print "rfc rx cid=0x.... len=N hex=..." per SDU received,
// "rfc l2cap closed cid=0x....", and "rfc event NAME ..." (StartInd, StartCnf, CloseInd,
// TimeOutCloseMux, ParNegInd, FlowInd, FindDlciPort) before the interim answers; a session
// this side started is held (no activity test) until "rfc close" or the peer ends it.
bool rfc_shell_command(const std::string &cmd, std::istringstream &in, RfcShellOut *out);
