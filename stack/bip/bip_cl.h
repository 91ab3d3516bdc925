// Inside the imaging client roles: the action table of their state machine.
#pragma once
#include "bip_int.h"

enum : uint8_t {
  BIP_CA_CI_OPEN,
  BIP_CA_CI_READ,
  BIP_CA_CI_WRITE,
  BIP_CA_CI_COMPL,
  BIP_CA_CLOSE_COMPL,
  BIP_CA_OBX_CONN_RSP,
  BIP_CA_OBX_PASSWORD,
  BIP_CA_CLOSE,
  BIP_CA_OBX_RSP,
  BIP_CA_INIT_SDP,
  BIP_CA_STOP_CLIENT,
  BIP_CA_SEND_AUTHRSP,
  BIP_CA_GET,
  BIP_CA_PUT,
  BIP_CA_ABORT,
  BIP_CA_SEND_ABORT,
  BIP_CA_START_CLIENT,
  BIP_CA_NONE,  // one past the last action
};
using tBIP_CL_ACT = void (*)(tBIP_CL_CB *cb, BT_HDR *p_msg);
extern const tBIP_CL_ACT bip_cl_act_tbl[BIP_CA_NONE];

// Runs a command on the role directly (close completion, deferred abort, stop, search
// result), with p_data as the message's record.
void bip_cl_run(tBIP_CL_CB *cb, uint8_t cmd, void *p_data);
// Frees the OBEX packet an OBEX event message still holds.
void bip_cl_drop_pkt(uint8_t cmd, BT_HDR *p_msg);
// A file answer for a role that is no longer there: its file is closed.
void bip_cl_stray_ci(tBIP_CL_CB *cb, BT_HDR *p_msg);
