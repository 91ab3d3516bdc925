// interim: the AVDTP, AVCTP, BNEP, HID, TCS and AMP frame decoders print nothing until the protocol decoders are built.
#include "zor_disp.h"

void RPC_DispAvdtMsg(BT_HDR *, uint8_t) {}
void RPC_DispAvct(BT_HDR *, uint8_t) {}
void RPC_DispBnep(BT_HDR *, uint8_t) {}
void RPC_DispHidFrame(BT_HDR *, uint8_t, uint8_t) {}
void RPC_DispTcsMsg(BT_HDR *, uint8_t) {}
void RPC_DispAMPFrame(BT_HDR *, uint8_t, uint8_t) {}
