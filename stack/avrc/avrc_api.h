// AVRCP's public interface: AV/C PASS THROUGH, UNIT INFO, SUBUNIT INFO and VENDOR DEPENDENT
// commands and responses over AVCTP, the target and controller SDP records and the SDP
// search. Everything runs on the BTU task.
#pragma once
#include "avct_api.h"
#include "bt_types.h"
#include "gki.h"
#include "sdp_api.h"

// Results.
constexpr UINT16 AVRC_SUCCESS = 0;
constexpr UINT16 AVRC_NO_RESOURCES = 1;
constexpr UINT16 AVRC_BAD_HANDLE = 2;
constexpr UINT16 AVRC_PID_IN_USE = 3;
constexpr UINT16 AVRC_NOT_OPEN = 4;
constexpr UINT16 AVRC_FAIL = 0x10;
constexpr UINT16 AVRC_BAD_PARAM = 0x11;

// Control bits of a connection.
constexpr UINT8 AVRC_CT_TARGET = 0x01;   // commands are accepted
constexpr UINT8 AVRC_CT_CONTROL = 0x02;  // responses are accepted
constexpr UINT8 AVRC_CT_PASSIVE = 0x04;

// Roles.
constexpr UINT8 AVRC_CONN_INT = AVCT_INT;
constexpr UINT8 AVRC_CONN_ACP = AVCT_ACP;

// Control events.
constexpr UINT8 AVRC_OPEN_IND_EVT = 0;
constexpr UINT8 AVRC_CLOSE_IND_EVT = 1;
constexpr UINT8 AVRC_CONG_IND_EVT = 2;
constexpr UINT8 AVRC_UNCONG_IND_EVT = 3;
constexpr UINT8 AVRC_BROWSE_OPEN_IND_EVT = 4;
constexpr UINT8 AVRC_BROWSE_CLOSE_IND_EVT = 5;
constexpr UINT8 AVRC_BROWSE_CONG_IND_EVT = 6;
constexpr UINT8 AVRC_BROWSE_UNCONG_IND_EVT = 7;

// Command types and response codes.
constexpr UINT8 AVRC_CMD_CTRL = 0;
constexpr UINT8 AVRC_CMD_STATUS = 1;
constexpr UINT8 AVRC_CMD_SPEC_INQ = 2;
constexpr UINT8 AVRC_CMD_NOTIF = 3;
constexpr UINT8 AVRC_CMD_GEN_INQ = 4;
constexpr UINT8 AVRC_RSP_NOT_IMPL = 8;
constexpr UINT8 AVRC_RSP_ACCEPT = 9;
constexpr UINT8 AVRC_RSP_REJ = 10;
constexpr UINT8 AVRC_RSP_IN_TRANS = 11;
constexpr UINT8 AVRC_RSP_IMPL_STBL = 12;
constexpr UINT8 AVRC_RSP_CHANGED = 13;
constexpr UINT8 AVRC_RSP_INTERIM = 15;

// Opcodes.
constexpr UINT8 AVRC_OP_VENDOR = 0x00;
constexpr UINT8 AVRC_OP_UNIT_INFO = 0x30;
constexpr UINT8 AVRC_OP_SUB_INFO = 0x31;
constexpr UINT8 AVRC_OP_PASS_THRU = 0x7C;

constexpr UINT8 AVRC_SUB_PANEL = 9;
constexpr UINT8 AVRC_SUB_UNIT = 0x1F;
constexpr UINT8 AVRC_ID_VENDOR = 0x7E;
constexpr UINT8 AVRC_STATE_PRESS = 0;
constexpr UINT8 AVRC_STATE_RELEASE = 1;

constexpr UINT16 AVRC_UUID_TARGET = 0x110C;
constexpr UINT16 AVRC_UUID_CONTROLLER = 0x110E;

struct tAVRC_HDR {
  UINT8 ctype;
  UINT8 subunit_type;
  UINT8 subunit_id;
  UINT8 opcode;
};
struct tAVRC_MSG_VENDOR {
  tAVRC_HDR hdr;
  UINT32 company_id;
  UINT8 *p_vendor_data;
  UINT16 vendor_len;
};
struct tAVRC_MSG_UNIT {
  tAVRC_HDR hdr;
  UINT32 company_id;
  UINT8 unit_type;
  UINT8 unit;
};
struct tAVRC_MSG_SUB {
  tAVRC_HDR hdr;
  UINT8 subunit_type[4];
  BOOLEAN panel;
  UINT8 page;
};
struct tAVRC_MSG_PASS {
  tAVRC_HDR hdr;
  UINT8 op_id;
  UINT8 state;
  UINT8 *p_pass_data;
  UINT8 pass_len;
};
union tAVRC_MSG {
  tAVRC_HDR hdr;
  tAVRC_MSG_VENDOR vendor;
  tAVRC_MSG_UNIT unit;
  tAVRC_MSG_SUB sub;
  tAVRC_MSG_PASS pass;
};

typedef void(tAVRC_CTRL_CBACK)(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR *peer_addr);
// The record and the data it points at live only for the call.
typedef void(tAVRC_MSG_CBACK)(UINT8 handle, UINT8 label, UINT8 opcode, tAVRC_MSG *p_msg);
typedef void(tAVRC_FIND_CBACK)(UINT16 status);

// A message of the browsing channel: its PDU ID and parameters (the parameter length the
// frame gave, checked against what arrived); cr is AVCT_CMD or AVCT_RSP. The data lives
// only for the call.
typedef void(tAVRC_BROWSE_CBACK)(UINT8 handle, UINT8 label, UINT8 cr, UINT8 pdu_id, UINT8 *p_params,
                                 UINT16 params_len);

struct tAVRC_CONN_CB {
  tAVRC_CTRL_CBACK *p_ctrl_cback;
  tAVRC_MSG_CBACK *p_msg_cback;
  UINT32 company_id;
  UINT8 conn;     // role
  UINT8 control;  // AVRC_CT_* bits
  tAVRC_BROWSE_CBACK *p_browse_cback;  // none: every browsing command gets the general reject
};

// Browsing PDUs: the ones handed to the browsing callback, and the general reject.
constexpr UINT8 AVRC_PDU_SET_BROWSED_PLAYER = 0x70;
constexpr UINT8 AVRC_PDU_GET_FOLDER_ITEMS = 0x71;
constexpr UINT8 AVRC_PDU_CHANGE_PATH = 0x72;
constexpr UINT8 AVRC_PDU_GET_ITEM_ATTRIBUTES = 0x73;
constexpr UINT8 AVRC_PDU_GET_TOTAL_NUM_OF_ITEMS = 0x75;
constexpr UINT8 AVRC_PDU_SEARCH = 0x80;
constexpr UINT8 AVRC_PDU_GENERAL_REJECT = 0xA0;
constexpr UINT8 AVRC_STS_BAD_CMD = 0x00;    // invalid command
constexpr UINT8 AVRC_STS_BAD_PARAM = 0x01;  // invalid parameter

struct tAVRC_SDP_DB_PARAMS {
  UINT32 db_len;
  tSDP_DISCOVERY_DB *p_db;
  UINT16 num_attr;
  const UINT16 *p_attrs;
};

void AVRC_Init(void);
UINT16 AVRC_Open(UINT8 *p_handle, const tAVRC_CONN_CB *p_ccb, const BD_ADDR peer_addr);
UINT16 AVRC_Close(UINT8 handle);
UINT16 AVRC_PassCmd(UINT8 handle, UINT8 label, tAVRC_MSG_PASS *p_msg);
UINT16 AVRC_PassRsp(UINT8 handle, UINT8 label, tAVRC_MSG_PASS *p_msg);
UINT16 AVRC_VendorCmd(UINT8 handle, UINT8 label, tAVRC_MSG_VENDOR *p_msg);
UINT16 AVRC_VendorRsp(UINT8 handle, UINT8 label, tAVRC_MSG_VENDOR *p_msg);
UINT16 AVRC_UnitCmd(UINT8 handle, UINT8 label);
UINT16 AVRC_SubCmd(UINT8 handle, UINT8 label, UINT8 page);
UINT16 AVRC_MsgReq(UINT8 handle, UINT8 label, UINT8 ctype, BT_HDR *p_pkt);
UINT16 AVRC_AddRecord(UINT16 service_uuid, const char *p_service_name, const char *p_provider_name, UINT16 categories,
                      UINT32 sdp_handle);
UINT16 AVRC_FindService(UINT16 service_uuid, const BD_ADDR bd_addr, tAVRC_SDP_DB_PARAMS *p_db,
                        tAVRC_FIND_CBACK *p_cback);
