// The object push client: finds a peer's Object Push service, pushes one object, pulls the
// peer's default business card, or does both in a row (business-card exchange).
#pragma once
#include "bt_types.h"
#include "bta_ops_api.h"  // the object formats and event records

enum : UINT8 {
  BTA_OPC_OK = 0,
  BTA_OPC_FAIL = 1,
  BTA_OPC_NOT_FOUND = 2,
  BTA_OPC_NO_PERMISSION = 3,
  BTA_OPC_SRV_UNAVAIL = 4,
  BTA_OPC_FORBIDDEN = 7,
  BTA_OPC_NOT_ACCEPTABLE = 8,
};
typedef UINT8 tBTA_OPC_STATUS;

enum : UINT8 {
  BTA_OPC_ENABLE_EVT = 0,
  BTA_OPC_OPEN_EVT = 1,
  BTA_OPC_PROGRESS_EVT = 2,  // tBTA_OP_PROGRESS
  BTA_OPC_OBJECT_EVT = 3,    // tBTA_OP_OBJECT: the pulled object, status
  BTA_OPC_PSHD_EVT = 4,      // tBTA_OP_OBJECT: the pushed file, status
  BTA_OPC_CLOSE_EVT = 5,     // the status of the last transfer
};
typedef UINT8 tBTA_OPC_EVT;

union tBTA_OPC {
  tBTA_OP_PROGRESS prog;
  tBTA_OP_OBJECT object;
  tBTA_OPC_STATUS status;
};
// On the BTU task; the data is valid during the call only.
typedef void(tBTA_OPC_CBACK)(tBTA_OPC_EVT event, tBTA_OPC *p_data);

void BTA_OpcEnable(UINT8 sec_mask, tBTA_OPC_CBACK *p_cback, BOOLEAN single_op, UINT8 option, UINT8 app_id);
void BTA_OpcDisable(void);
void BTA_OpcClose(void);
void BTA_OpcPush(const BD_ADDR bd_addr, tBTA_OP_FMT format, const char *p_name);
// p_path: the folder the received card is stored in.
void BTA_OpcPullCard(const BD_ADDR bd_addr, const char *p_path);
void BTA_OpcExchCard(const BD_ADDR bd_addr, const char *p_send, const char *p_rcv_path);
void BTA_OpcSetSwitchMode(UINT8 mode);  // no effect
