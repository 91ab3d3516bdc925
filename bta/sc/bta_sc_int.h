// The SIM access module's control block, events and the calls it makes below it.
#pragma once
#include "bta_sc_api.h"
#include "bta_sys.h"
#include "sap_api.h"

enum : UINT16 {
  BTA_SC_API_ENABLE_EVT = 0x1100,
  BTA_SC_API_DISABLE_EVT,
  BTA_SC_API_CLOSE_EVT,
  BTA_SC_API_CARD_STATUS_EVT,
  BTA_SC_API_READER_STATUS_EVT,
  BTA_SC_SAP_EVT,
  BTA_SC_CI_APDU_EVT,
  BTA_SC_CI_ATR_EVT,
  BTA_SC_CI_SIM_ON_EVT,
  BTA_SC_CI_SIM_OFF_EVT,
  BTA_SC_CI_SIM_RESET_EVT,
};
constexpr UINT16 BTA_SC_LAST_EVT = BTA_SC_CI_SIM_RESET_EVT;

constexpr UINT16 BTA_SC_RFC_MTU = 127;
constexpr UINT8 BTA_SC_SEC_SERVICE_ID = 40;
constexpr UINT16 BTA_SC_UUID = 0x112D;
constexpr size_t BTA_SC_NAME_MAX = 64;  // longer service names are cut
// A response message's fixed part: header, result code parameter, the data parameter's header.
constexpr UINT16 BTA_SC_RSP_OVERHEAD = 16;

struct tBTA_SC_API_ENABLE {
  UINT8 sec_mask;
  UINT8 reader_id;
  UINT16 reader_flags;
  UINT16 min_msg_size, max_msg_size;
  tBTA_SC_CBACK *p_cback;
  char name[BTA_SC_NAME_MAX + 1];
};
struct tBTA_SC_API_VALUE {
  UINT8 value;  // disconnection type, card status, reader status or call-in result
};
struct tBTA_SC_SAP_MSG {
  BT_HDR *p_apdu;  // the command APDU (TRANSFER_APDU_REQ)
  UINT16 max_msg_size;
  BD_ADDR bd_addr;
  UINT8 sap_event;
};

struct tBTA_SC_CB {
  tBTA_SC_CBACK *p_cback;
  BT_HDR *p_cmd_apdu;
  UINT32 sdp_handle;
  UINT16 reader_flags;
  UINT16 min_msg_size, max_msg_size;
  UINT16 client_max_msg_size;
  UINT8 enabled;
  UINT8 connect_pending;
  UINT8 card_status;
  UINT8 reader_status;
  UINT8 scn;
  UINT8 reader_id;
};
extern tBTA_SC_CB bta_sc_cb;
extern const tBTA_SYS_REG bta_sc_reg;

// The layers below, swapped by tests at run time.
struct tBTA_SC_OPS {
  UINT8 (*start_server)(const tSAP_REG *p_reg);
  void (*stop_server)(void);
  UINT8 (*add_record)(const char *p_name, UINT8 scn, UINT32 sdp_handle);
  BT_HDR *(*get_msg_buf)(UINT16 length);
  void (*connect_rsp)(UINT8 status, UINT16 max_msg_size, UINT8 card_status);
  void (*disconnect_rsp)(void);
  void (*disconnect_ind)(UINT8 type);
  void (*apdu_rsp)(UINT8 result, BT_HDR *p_apdu);
  void (*atr_rsp)(UINT8 result, BT_HDR *p_atr);
  void (*power_off_rsp)(UINT8 result);
  void (*power_on_rsp)(UINT8 result);
  void (*reset_rsp)(UINT8 result);
  void (*reader_status_rsp)(UINT8 result, UINT8 status);
  void (*status_ind)(UINT8 status);
  void (*apdu_req)(BT_HDR *p_apdu);
  UINT8 (*alloc_scn)(void);
  BOOLEAN (*free_scn)(UINT8 scn);
  UINT8 (*sec_clr_service)(UINT8 service_id);
  UINT32 (*create_record)(void);
  BOOLEAN (*delete_record)(UINT32 handle);
};
extern const tBTA_SC_OPS bta_sc_default_ops;
void bta_sc_set_ops(const tBTA_SC_OPS *p_ops);  // null: the defaults
extern const tBTA_SC_OPS *p_bta_sc_ops;

BOOLEAN bta_sc_hdl_event(BT_HDR *p_msg);
void bta_sc_sap_cback(UINT8 event, void *p_data, UINT8 msg_id, tSAP_CB *p_cb);
UINT8 bta_sc_cardstatus_to_errorcode(UINT8 card_status);
