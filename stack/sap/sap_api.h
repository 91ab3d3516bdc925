// The SIM access server's public interface: one RFCOMM server channel for one client (a car
// kit) reaching the phone's SIM card. The single user (the application layer's SIM access
// module) gets each valid client request through its callback and answers with the
// response functions; everything runs on the BTU task.
#pragma once
#include "bt_types.h"

// Message ids of the SIM Access Profile.
enum tSAP_MSG_ID : UINT8 {
  SAP_CONNECT_REQ = 0,
  SAP_CONNECT_RESP = 1,
  SAP_DISCONNECT_REQ = 2,
  SAP_DISCONNECT_RESP = 3,
  SAP_DISCONNECT_IND = 4,
  SAP_TRANSFER_APDU_REQ = 5,
  SAP_TRANSFER_APDU_RESP = 6,
  SAP_TRANSFER_ATR_REQ = 7,
  SAP_TRANSFER_ATR_RESP = 8,
  SAP_POWER_SIM_OFF_REQ = 9,
  SAP_POWER_SIM_OFF_RESP = 10,
  SAP_POWER_SIM_ON_REQ = 11,
  SAP_POWER_SIM_ON_RESP = 12,
  SAP_RESET_SIM_REQ = 13,
  SAP_RESET_SIM_RESP = 14,
  SAP_TRANSFER_CARD_READER_STATUS_REQ = 15,
  SAP_TRANSFER_CARD_READER_STATUS_RESP = 16,
  SAP_STATUS_IND = 17,
  SAP_ERROR_RESP = 18,
};
constexpr UINT8 SAP_NUM_MSG_IDS = 19;

// Parameter ids.
constexpr UINT8 SAP_PARAM_MAX_MSG_SIZE = 0;
constexpr UINT8 SAP_PARAM_CONN_STATUS = 1;
constexpr UINT8 SAP_PARAM_RESULT_CODE = 2;
constexpr UINT8 SAP_PARAM_DISC_TYPE = 3;
constexpr UINT8 SAP_PARAM_CMD_APDU = 4;
constexpr UINT8 SAP_PARAM_RSP_APDU = 5;
constexpr UINT8 SAP_PARAM_ATR = 6;
constexpr UINT8 SAP_PARAM_CARD_RDR_STATUS = 7;
constexpr UINT8 SAP_PARAM_STATUS_CHANGE = 8;
constexpr UINT8 SAP_NUM_PARAM_IDS = 9;

// Connection status (CONNECT_RESP), result codes, disconnection types.
constexpr UINT8 SAP_CONN_OK = 0;
constexpr UINT8 SAP_CONN_ERR = 1;
constexpr UINT8 SAP_CONN_MAX_SIZE_NOT_SUPPORTED = 2;
constexpr UINT8 SAP_CONN_MAX_SIZE_TOO_SMALL = 3;
constexpr UINT8 SAP_CONN_OK_ONGOING_CALL = 4;
constexpr UINT8 SAP_RESULT_OK = 0;
constexpr UINT8 SAP_RESULT_ERR_NO_REASON = 1;
constexpr UINT8 SAP_DISC_GRACEFUL = 0;
constexpr UINT8 SAP_DISC_IMMEDIATE = 1;

// Results of SAP_StartServer and SAP_AddRecord.
constexpr UINT8 SAP_SUCCESS = 0;
constexpr UINT8 SAP_ERR_RFCOMM = 1;
constexpr UINT8 SAP_ERR_STARTED = 2;
constexpr UINT8 SAP_ERR_SDP = 3;
constexpr UINT8 SAP_ERR_SECURITY = 4;

// Callback events; 2 to 9 are the client's requests.
constexpr UINT8 SAP_RFC_OPEN_EVT = 0;             // data: the client's BD_ADDR
constexpr UINT8 SAP_RFC_CLOSE_EVT = 1;
constexpr UINT8 SAP_CONNECT_REQ_EVT = 2;          // data: the client's UINT16 maximum message size
constexpr UINT8 SAP_DISCONNECT_REQ_EVT = 3;
constexpr UINT8 SAP_TRANSFER_APDU_REQ_EVT = 4;    // data: the command APDU buffer, the user's from then on
constexpr UINT8 SAP_TRANSFER_ATR_REQ_EVT = 5;
constexpr UINT8 SAP_POWER_SIM_ON_REQ_EVT = 6;
constexpr UINT8 SAP_POWER_SIM_OFF_REQ_EVT = 7;
constexpr UINT8 SAP_RESET_SIM_REQ_EVT = 8;
constexpr UINT8 SAP_CARD_READER_STATUS_REQ_EVT = 9;

struct tSAP_CB;
typedef void(tSAP_CBACK)(UINT8 event, void *p_data, UINT8 msg_id, tSAP_CB *p_cb);

struct tSAP_REG {
  tSAP_CBACK *p_cback;
  UINT16 rfc_mtu;
  UINT8 scn;
  UINT8 sec_mask;
  const char *p_service_name;
};

void SAP_Init(void);
UINT8 SAP_StartServer(const tSAP_REG *p_reg);
void SAP_StopServer(void);
UINT8 SAP_AddRecord(const char *p_service_name, UINT8 scn, UINT32 sdp_handle);
// A buffer for an APDU or ATR of length bytes, with room for the message's headers in
// front and the padding behind (nullptr when none can be had).
BT_HDR *SAP_GetMsgBuf(UINT16 length);

void SAP_ConnectRsp(UINT8 status, UINT16 max_msg_size, UINT8 card_status);
void SAP_DisconnectRsp(void);
void SAP_DisconnectInd(UINT8 type);
// The buffers are the layer's from the call on.
void SAP_TransferApduRsp(UINT8 result, BT_HDR *p_apdu);
void SAP_TransferAtrRsp(UINT8 result, BT_HDR *p_atr);
void SAP_PowerSimOffRsp(UINT8 result);
void SAP_PowerSimOnRsp(UINT8 result);
void SAP_ResetSimRsp(UINT8 result);
void SAP_CardReaderStatusRsp(UINT8 result, UINT8 status);
void SAP_StatusInd(UINT8 status);
void SAP_TransferApduReq(BT_HDR *p_apdu);
