// Inside the imaging server roles: the action table of their state machine.
#pragma once
#include "bip_int.h"

enum : uint8_t {
  BIP_SA_CI_OPEN,
  BIP_SA_CI_READ,
  BIP_SA_CI_WRITE,
  BIP_SA_CI_COMPL,
  BIP_SA_CLOSE_COMPL,
  BIP_SA_CONNECT,
  BIP_SA_CONN_AUTH,
  BIP_SA_PSWD_EVT,
  BIP_SA_CLOSE,
  BIP_SA_OBX_EVT,
  BIP_SA_DISABLE,
  BIP_SA_STOP,
  BIP_SA_PSWD_RSP,
  BIP_SA_GET_RSP,
  BIP_SA_PUT_RSP,
  BIP_SA_NONE,  // one past the last action
};
using tBIP_SR_ACT = void (*)(tBIP_SR_CB *cb, BT_HDR *p_msg);
extern const tBIP_SR_ACT bip_sr_act_tbl[BIP_SA_NONE];

void bip_sr_run(tBIP_SR_CB *cb, uint8_t cmd, void *p_data);
