// AVCTP's control block, its link (control channel), browsing and connection blocks, the
// state table shared by both kinds of channel, and the internal functions.
#pragma once
#include <array>

#include "avct_api.h"
#include "bt_trace.h"
#include "l2c_api.h"

#define AVCT_TRACE(level, ...)                                            \
  do {                                                                    \
    if (bt_trace_enabled(avct_cb.trace_level, (level)))                   \
      LogMsg(TRACE_LAYER_AVP | TRACE_ORG_STACK | (level), __VA_ARGS__);   \
  } while (0)
#define AVCT_TRACE_ERROR(...) AVCT_TRACE(TRACE_TYPE_ERROR, __VA_ARGS__)
#define AVCT_TRACE_WARNING(...) AVCT_TRACE(TRACE_TYPE_WARNING, __VA_ARGS__)
#define AVCT_TRACE_API(...) AVCT_TRACE(TRACE_TYPE_API, __VA_ARGS__)
#define AVCT_TRACE_EVENT(...) AVCT_TRACE(TRACE_TYPE_EVENT, __VA_ARGS__)
#define AVCT_TRACE_DEBUG(...) AVCT_TRACE(TRACE_TYPE_DEBUG, __VA_ARGS__)

constexpr int AVCT_NUM_LINKS = 2;
constexpr int AVCT_NUM_CONN = 3;

// Packet types and header lengths.
constexpr UINT8 AVCT_PKT_TYPE_SINGLE = 0;
constexpr UINT8 AVCT_PKT_TYPE_START = 1;
constexpr UINT8 AVCT_PKT_TYPE_CONT = 2;
constexpr UINT8 AVCT_PKT_TYPE_END = 3;
constexpr UINT8 AVCT_HDR_LEN_SINGLE = 3;
constexpr UINT8 AVCT_HDR_LEN_START = 4;
constexpr UINT8 AVCT_HDR_LEN_CONT = 1;
constexpr UINT8 AVCT_HDR_LEN_END = 1;
constexpr std::array<UINT8, 4> avct_lcb_pkt_type_len = {AVCT_HDR_LEN_SINGLE, AVCT_HDR_LEN_START, AVCT_HDR_LEN_CONT,
                                                        AVCT_HDR_LEN_END};
// Room left for L2CAP and HCI in front of a copied fragment, and a rejection's offset.
constexpr UINT16 AVCT_FRAG_OFFSET = 13;
constexpr UINT16 AVCT_REJ_OFFSET = 12;
constexpr UINT16 AVCT_L2C_MAX_MTU = 1691;  // largest browsing MTU we use

// Security services of the two channels.
constexpr UINT8 AVCT_SEC_SERVICE = 39;
constexpr UINT8 AVCT_BR_SEC_SERVICE = 43;

// Close result when the peer disconnects or L2CAP refuses a channel.
constexpr UINT16 AVCT_RESULT_CLOSED = 5;

// ccb allocated bits.
constexpr UINT8 AVCT_ALOC_LCB = 0x01;
constexpr UINT8 AVCT_ALOC_BCB = 0x02;

// L2CAP channel progress.
constexpr UINT8 AVCT_CH_IDLE = 0;
constexpr UINT8 AVCT_CH_CONN = 1;
constexpr UINT8 AVCT_CH_CFG = 2;
constexpr UINT8 AVCT_CH_OPEN = 3;
constexpr UINT8 AVCT_L2C_CFG_IND_DONE = 0x01;
constexpr UINT8 AVCT_L2C_CFG_CFM_DONE = 0x02;

enum : UINT8 { AVCT_LCB_IDLE_ST, AVCT_LCB_OPENING_ST, AVCT_LCB_OPEN_ST, AVCT_LCB_CLOSING_ST, AVCT_LCB_NUM_STATES };
enum : UINT8 {
  AVCT_LCB_UL_BIND_EVT,
  AVCT_LCB_UL_UNBIND_EVT,
  AVCT_LCB_UL_MSG_EVT,
  AVCT_LCB_INT_CLOSE_EVT,
  AVCT_LCB_LL_OPEN_EVT,
  AVCT_LCB_LL_CLOSE_EVT,
  AVCT_LCB_LL_MSG_EVT,
  AVCT_LCB_LL_CONG_EVT,
  AVCT_LCB_NUM_EVTS
};
// Action slots, in the order of avct_lcb_action and avct_bcb_action.
enum : UINT8 {
  AVCT_CHNL_OPEN,
  AVCT_CHNL_DISC,
  AVCT_SEND_MSG,
  AVCT_OPEN_IND,
  AVCT_OPEN_FAIL,
  AVCT_CLOSE_IND,
  AVCT_CLOSE_CFM,
  AVCT_MSG_IND,
  AVCT_CONG_IND,
  AVCT_BIND_CONN,
  AVCT_BIND_FAIL,
  AVCT_UNBIND_DISC,
  AVCT_CHK_DISC,
  AVCT_DISCARD_MSG,
  AVCT_DEALLOC,
  AVCT_FREE_MSG_IND,
  AVCT_LCB_NUM_ACTIONS,
  AVCT_LCB_IGNORE = AVCT_LCB_NUM_ACTIONS  // 16: no action
};

struct tAVCT_LCB;
struct tAVCT_BCB;

struct tAVCT_CCB {
  tAVCT_CONN cc;
  tAVCT_LCB *p_lcb;
  tAVCT_BCB *p_bcb;
  BOOLEAN ch_close;  // unbinding this connection is what closes the link
  UINT8 allocated;   // AVCT_ALOC_LCB in use, AVCT_ALOC_BCB browsing wanted
};

struct tAVCT_LCB {
  UINT16 peer_mtu;
  UINT16 ch_result;
  UINT16 ch_lcid;
  UINT8 allocated;  // 0 free, else index + 1
  UINT8 state;
  UINT8 ch_state;
  UINT8 ch_flags;
  BT_HDR *p_rx_msg;  // message under reassembly
  UINT16 conflict_lcid;
  BD_ADDR peer_addr;
  tGKI_QUEUE tx_q;
  BOOLEAN cong;
};

struct tAVCT_BCB {
  UINT16 peer_mtu;
  UINT16 ch_result;
  UINT16 ch_lcid;
  UINT8 allocated;  // 0 free, else the index + 1 of the link it belongs to
  UINT8 state;
  UINT8 ch_state;
  UINT8 ch_flags;
  BT_HDR *p_tx_msg;  // held until the channel opens: label | cr << 8 in layer_specific
  UINT8 ch_close;    // index + 1 of the connection whose unbinding closes the channel
};

struct tAVCT_CB {
  tAVCT_LCB lcb[AVCT_NUM_LINKS];
  tAVCT_BCB bcb[AVCT_NUM_LINKS];
  tAVCT_CCB ccb[AVCT_NUM_CONN];
  UINT16 mtu;
  UINT16 mtu_br;
  UINT8 trace_level;
};
extern tAVCT_CB avct_cb;

struct tAVCT_UL_MSG {
  BT_HDR *p_buf;
  tAVCT_CCB *p_ccb;
  UINT8 label;
  UINT8 cr;
};

union tAVCT_LCB_EVT {
  tAVCT_UL_MSG ul_msg;
  BT_HDR *p_buf;
  tAVCT_CCB *p_ccb;
  UINT16 result;
  BOOLEAN cong;
  UINT8 err_code;
};

// One row of the state table: two action slots and the next state.
struct tAVCT_LCB_ROW {
  UINT8 action[2];
  UINT8 next_state;
};
extern const std::array<std::array<tAVCT_LCB_ROW, AVCT_LCB_NUM_EVTS>, AVCT_LCB_NUM_STATES> avct_lcb_st_tbl;

typedef void (*tAVCT_LCB_ACTION)(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data);
typedef void (*tAVCT_BCB_ACTION)(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data);
extern const std::array<tAVCT_LCB_ACTION, AVCT_LCB_NUM_ACTIONS> avct_lcb_action;
extern const std::array<tAVCT_BCB_ACTION, AVCT_LCB_NUM_ACTIONS> avct_bcb_action;

// ---- Link blocks (avct_lcb.cc)
void avct_lcb_event(tAVCT_LCB *p_lcb, UINT8 event, tAVCT_LCB_EVT *p_data);
void avct_bcb_event(tAVCT_BCB *p_bcb, UINT8 event, tAVCT_LCB_EVT *p_data);
tAVCT_LCB *avct_lcb_by_bd(const BD_ADDR bd_addr);
tAVCT_LCB *avct_lcb_alloc(const BD_ADDR bd_addr);
void avct_lcb_dealloc(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data);
tAVCT_LCB *avct_lcb_by_lcid(UINT16 lcid);
tAVCT_CCB *avct_lcb_has_pid(tAVCT_LCB *p_lcb, UINT16 pid);
BOOLEAN avct_lcb_last_ccb(tAVCT_LCB *p_lcb, tAVCT_CCB *p_ccb_last);
tAVCT_BCB *avct_bcb_by_lcid(UINT16 lcid);
tAVCT_LCB *avct_lcb_by_bcb(tAVCT_BCB *p_bcb);
tAVCT_BCB *avct_bcb_by_lcb(tAVCT_LCB *p_lcb);
BOOLEAN avct_bcb_last_ccb(tAVCT_BCB *p_bcb, tAVCT_CCB *p_ccb_last);
UINT8 avct_lcb_index(const tAVCT_LCB *p_lcb);
UINT8 avct_bcb_index(const tAVCT_BCB *p_bcb);

// ---- Connection blocks (avct_api.cc)
tAVCT_CCB *avct_ccb_alloc(const tAVCT_CONN *p_cc);
void avct_ccb_dealloc(tAVCT_CCB *p_ccb, UINT8 event, UINT16 result, BD_ADDR *bd_addr);
UINT8 avct_ccb_to_idx(const tAVCT_CCB *p_ccb);
tAVCT_CCB *avct_ccb_by_idx(UINT8 idx);
constexpr UINT8 AVCT_NO_EVT = 0xFF;

// ---- Shared by both channels' receive paths (avct_lcb_act.cc)
// Sends the rejection of a command for an unknown PID on the channel, in a pool-1 buffer.
void avct_send_reject(UINT16 lcid, UINT16 layer_specific, UINT8 label, UINT16 pid);

// ---- L2CAP (avct_l2c.cc)
extern const tL2CAP_APPL_INFO avct_l2c_appl;
extern const tL2CAP_APPL_INFO avct_l2c_br_appl;
extern const tL2CAP_FCR_OPTS avct_l2c_br_fcr_opts_def;
extern const tL2CAP_ERTM_INFO avct_l2c_br_ertm_info;
void avct_l2c_send_cfg_req(UINT16 lcid);
void avct_l2c_br_send_cfg_req(UINT16 lcid);
