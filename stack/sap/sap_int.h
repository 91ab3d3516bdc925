// The SIM access server's control block, its parsed-message record, the resumable parser,
// the formatter and the state machine with its sub-states.
#pragma once
#include "bt_trace.h"
#include "gki.h"
#include "sap_api.h"

#define SAP_TRACE(type, ...)                                          \
  do {                                                                \
    if (bt_trace_enabled(sap_cb.trace_level, (type)))                 \
      LogMsg(TRACE_LAYER_SAP | TRACE_ORG_STACK | (type), __VA_ARGS__); \
  } while (0)
#define SAP_TRACE_ERROR(...) SAP_TRACE(TRACE_TYPE_ERROR, __VA_ARGS__)
#define SAP_TRACE_API(...) SAP_TRACE(TRACE_TYPE_API, __VA_ARGS__)
#define SAP_TRACE_DEBUG(...) SAP_TRACE(TRACE_TYPE_DEBUG, __VA_ARGS__)

constexpr UINT16 SAP_UUID_ARG = 0x1101;        // the service argument of the RFCOMM server
constexpr UINT8 SAP_SEC_SERVICE_ID = 40;
constexpr UINT32 SAP_PORT_EV_MASK = 0x38205;   // RX data, TX empty, connected, connect failed, flow
constexpr UINT32 SAP_DISC_TIMEOUT_SECS = 2;
constexpr UINT16 SAP_READ_CHUNK = 64;
constexpr UINT16 SAP_GET_BUF_OFFSET = 16;      // room for the headers in front of an APDU or ATR
constexpr UINT16 SAP_APDU_REQ_ROOM = 8;        // message header + parameter header
constexpr UINT16 SAP_FMT_BUF_SIZE = 28;        // BT_HDR + a message of at most two fixed parameters
constexpr UINT16 SAP_REQ_MASK = 0xAAA5;        // the ids a client may send
constexpr UINT8 SAP_MAX_PARAMS = 2;

// States, sub-states and events of the state machine.
enum : UINT8 { SAP_STATE_NOT_CONN = 0, SAP_STATE_IDLE = 1, SAP_STATE_BUSY = 2, SAP_NUM_STATES = 3 };
enum : UINT8 { SAP_SUBSTATE_NEGOTIATING = 0, SAP_SUBSTATE_ACTIVE = 1, SAP_SUBSTATE_DISCONNECTING = 2 };
enum : UINT8 {
  SAP_SSM_RFC_OPEN_EVT = 0,
  SAP_SSM_RFC_CLOSE_EVT = 1,
  SAP_SSM_STOP_SERVER_EVT = 2,
  SAP_SSM_SERVER_IND_EVT = 3,
  SAP_SSM_SERVER_RESP_EVT = 4,
  SAP_SSM_CLIENT_REQ_EVT = 5,
  SAP_SSM_INVALID_REQ_EVT = 6,
  SAP_SSM_TIMEOUT_EVT = 7,
  SAP_SSM_NUM_EVTS = 8,
};

// One parameter of a message: a fixed value is the number, a variable one a GKI buffer
// (offset 0, len the value's length, the data behind the header).
struct tSAP_PARAM {
  UINT8 id;
  UINT32 value;
  BT_HDR *p_buf;
};
struct tSAP_MSG {
  UINT8 msg_id;
  UINT8 num_params;
  tSAP_PARAM params[SAP_MAX_PARAMS];
};

// What the parser reports for the bytes it was given.
enum tSAP_PARSE_RESULT : UINT8 {
  SAP_PARSE_COMPLETE = 0,     // a whole, valid message
  SAP_PARSE_BAD_PARAMS = 1,   // a whole message with the wrong parameters
  SAP_PARSE_INCOMPLETE = 2,   // all bytes taken, the message goes on
  SAP_PARSE_ERROR = 3,        // malformed: everything up to the parser's reset is dropped
};

enum tSAP_PARSE_STATE : UINT8 {
  SAP_PS_MSG_ID = 0,
  SAP_PS_NUM_PARAMS,
  SAP_PS_RSVD1,
  SAP_PS_RSVD2,
  SAP_PS_PARAM_ID,
  SAP_PS_PARAM_RSVD,
  SAP_PS_LEN_HI,
  SAP_PS_LEN_LO,
  SAP_PS_VALUE,
  SAP_PS_FAILED,
};

struct tSAP_PARSER {
  tSAP_PARSE_STATE state;
  UINT8 param;        // index of the parameter being read
  UINT16 len;         // its value length
  UINT32 padded;      // its length padded to 4
  UINT32 got;         // value and padding bytes read
  bool dropped;       // a variable value had no buffer: its bytes are dropped
  tSAP_MSG msg;
};

struct tSAP_CB {
  tGKI_TIMER_ENTRY timer;
  tSAP_CBACK *p_cback;
  UINT16 port_handle;
  UINT8 started;
  UINT8 scn;
  UINT16 rfc_mtu;
  UINT8 state;
  UINT8 sub_state;
  UINT8 card_status;
  tSAP_PARSER parser;
  UINT8 trace_level;
};
extern tSAP_CB sap_cb;

// The message that carries port events to the BTU task, behind its BT_HDR.
struct tSAP_RFC_EVT {
  UINT32 events;
  UINT16 handle;
};
static_assert(sizeof(tSAP_RFC_EVT) == 8);

// Data of a state-machine event: the client's address (RFC_OPEN) or a message.
struct tSAP_SSM_DATA {
  const UINT8 *p_addr;
  tSAP_MSG *p_msg;
};

// ---- sap_main
void sap_rfc_cback(UINT32 events, UINT16 handle);
// The BTU task's entries: the message sap_rfc_cback posts, and the disconnection timer.
void sap_proc_btu_event(BT_HDR *p_msg);
void sap_process_timeout(void);
void sap_ssm_execute(UINT8 event, tSAP_SSM_DATA *p_data);
const char *sap_ssm_evt_str(UINT8 event);
const char *sap_ssm_state_str(UINT8 state);
const char *sap_ssm_substate_str(UINT8 sub_state);

// ---- sap_utils
const char *sap_util_msgid_str(UINT8 msg_id);
// The fixed value length of a parameter id; 0 for a variable one or an unknown id.
UINT8 sap_util_param_len(UINT8 param_id);
UINT8 sap_util_req2rsp(UINT8 msg_id);
UINT8 sap_util_msgid2evt(UINT8 msg_id);
void sap_util_parse_reset(tSAP_PARSER *p);
// Feeds bytes to the parser; *p_used gets how many it took. A complete message is in
// p->msg until the next call or reset (its buffers are then the caller's).
tSAP_PARSE_RESULT sap_util_parse_msg(tSAP_PARSER *p, const UINT8 *p_data, UINT16 len, UINT16 *p_used);
// Frees the variable values a message still holds.
void sap_util_free_msg(tSAP_MSG *p_msg);
// The message as bytes in a GKI buffer (nullptr: no buffer); takes the message's buffers.
BT_HDR *sap_util_fmt_msg(tSAP_MSG *p_msg);
void sap_util_fmt_and_send_msg(tSAP_MSG *p_msg);
