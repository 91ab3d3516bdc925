// AVDTP's control block, link and stream blocks, adaptation tables and internal calls.
#pragma once
#include <cstdint>

#include "avdt_api.h"
#include "bt_trace.h"
#include "gki.h"
#include "l2c_api.h"

// Signal ids.
constexpr UINT8 AVDT_SIG_DISCOVER = 1;
constexpr UINT8 AVDT_SIG_GETCAP = 2;
constexpr UINT8 AVDT_SIG_SETCONFIG = 3;
constexpr UINT8 AVDT_SIG_GETCONFIG = 4;
constexpr UINT8 AVDT_SIG_RECONFIG = 5;
constexpr UINT8 AVDT_SIG_OPEN = 6;
constexpr UINT8 AVDT_SIG_START = 7;
constexpr UINT8 AVDT_SIG_CLOSE = 8;
constexpr UINT8 AVDT_SIG_SUSPEND = 9;
constexpr UINT8 AVDT_SIG_ABORT = 10;
constexpr UINT8 AVDT_SIG_SECURITY = 11;
constexpr UINT8 AVDT_SIG_GET_ALLCAP = 12;
constexpr UINT8 AVDT_SIG_DELAY_RPT = 13;
constexpr UINT8 AVDT_SIG_MAX = AVDT_SIG_DELAY_RPT;

// Message types and packet types of the signalling header byte.
constexpr UINT8 AVDT_MSG_TYPE_CMD = 0;
constexpr UINT8 AVDT_MSG_TYPE_GRJ = 1;
constexpr UINT8 AVDT_MSG_TYPE_RSP = 2;
constexpr UINT8 AVDT_MSG_TYPE_REJ = 3;
constexpr UINT8 AVDT_PKT_TYPE_SINGLE = 0;
constexpr UINT8 AVDT_PKT_TYPE_START = 1;
constexpr UINT8 AVDT_PKT_TYPE_CONT = 2;
constexpr UINT8 AVDT_PKT_TYPE_END = 3;

// Payload offset of a fresh signalling buffer; start and continue packets are new buffers
// whose payload starts lower, so that the header bytes fit in front of it.
constexpr UINT16 AVDT_MSG_OFFSET = 19;
constexpr UINT16 AVDT_START_OFFSET = 16;
constexpr UINT16 AVDT_CONT_OFFSET = 14;
// Bytes of a command buffer's data area ahead of AVDT_MSG_OFFSET that keep the handles of
// the streams that sent it (3 for Start and Suspend).
constexpr UINT8 AVDT_NUM_SEPS = 3;
constexpr UINT8 AVDT_NUM_LINKS = 2;
constexpr UINT8 AVDT_NUM_TC_TBL = 6;
constexpr UINT8 AVDT_NUM_RT_TBL = 7;
constexpr UINT16 AVDT_LCID_FIRST = 0x0040;
constexpr UINT8 AVDT_NUM_LCID = 10;
constexpr UINT16 AVDT_DEFAULT_MTU = 672;

// Most content-protection bytes stored in a tAVDT_CFG (length bytes included) and most
// codec content bytes, beyond the length byte.
constexpr UINT8 AVDT_PROTECT_MAX_STORED = 89;
constexpr UINT8 AVDT_CODEC_MAX_CONTENT = 9;

// Channel types.
constexpr UINT8 AVDT_CHAN_SIG = 0;
constexpr UINT8 AVDT_CHAN_MEDIA = 1;
constexpr UINT8 AVDT_CHAN_REPORT = 2;

// The message records the state machines get (the internal event data).
struct tAVDT_EVT_SINGLE {
  tAVDT_EVT_HDR hdr;
};
struct tAVDT_MULTI {
  tAVDT_EVT_HDR hdr;
  UINT8 seid_list[AVDT_NUM_SEPS];
  UINT8 num_seps;
};
struct tAVDT_SETCONFIG {
  tAVDT_EVT_HDR hdr;
  tAVDT_CFG *p_cfg;
  UINT8 int_seid;
};
struct tAVDT_RECONFIG {
  tAVDT_EVT_HDR hdr;
  tAVDT_CFG *p_cfg;
};
struct tAVDT_SECURITY_MSG {
  tAVDT_EVT_HDR hdr;
  UINT8 *p_data;
  UINT16 len;
};
struct tAVDT_DISCOVER_MSG {
  tAVDT_EVT_HDR hdr;
  tAVDT_SEP_INFO *p_sep_info;
  UINT8 num_seps;
};
struct tAVDT_GETCAP_MSG {
  tAVDT_EVT_HDR hdr;
  tAVDT_CFG *p_cfg;
};
struct tAVDT_DELAY_RPT_MSG {
  tAVDT_EVT_HDR hdr;
  UINT16 delay;
};
union tAVDT_MSG {
  tAVDT_EVT_HDR hdr;
  tAVDT_EVT_SINGLE single;
  tAVDT_MULTI multi;
  tAVDT_SETCONFIG config_cmd;
  tAVDT_RECONFIG reconfig_cmd;
  tAVDT_SECURITY_MSG security_cmd;
  tAVDT_SECURITY_MSG security_rsp;
  tAVDT_DISCOVER_MSG discover_rsp;
  tAVDT_GETCAP_MSG svccap;
  tAVDT_DELAY_RPT_MSG delay_rpt_cmd;
};

// Link control block: one per peer.
struct tAVDT_CCB {
  BD_ADDR peer_addr;
  tGKI_TIMER_ENTRY timer_entry;
  tGKI_QUEUE cmd_q;
  tGKI_QUEUE rsp_q;
  tAVDT_CTRL_CBACK proc_cback;
  tAVDT_CTRL_CBACK p_conn_cback;
  void *p_proc_data;
  BT_HDR *p_curr_cmd;
  BT_HDR *p_curr_msg;
  BT_HDR *p_rx_msg;
  UINT8 allocated;
  UINT8 state;
  UINT8 ll_opened;
  UINT8 proc_busy;
  UINT8 proc_param;
  UINT8 cong;
  UINT8 label;
  UINT8 reconn;
  UINT8 ret_count;
  // Who opened the signalling channel (0 we did, 1 the peer): a repeated connection
  // indication on an open link reports it again.
  UINT8 ll_role;
};

// Stream control block: one per local end point; handle = index + 1 = local SEID.
struct tAVDT_SCB {
  tAVDT_CS cs;
  tAVDT_CFG curr_cfg;
  tAVDT_CFG req_cfg;
  tGKI_TIMER_ENTRY timer_entry;
  BT_HDR *p_pkt;
  tAVDT_CCB *p_ccb;
  UINT16 media_seq;
  UINT8 allocated;
  UINT8 in_use;
  UINT8 role;
  UINT8 remove;
  UINT8 state;
  UINT8 peer_seid;
  UINT8 curr_evt;
  UINT8 cong;
  UINT8 close_code;
  tGKI_QUEUE frag_q;
  UINT32 frag_off;
  UINT32 frag_org_len;
  UINT8 *p_next_frag;
  UINT8 *p_media_buf;
  UINT32 media_buf_len;
};

// Transport-channel entry.
struct tAVDT_TC_TBL {
  UINT16 peer_mtu;
  UINT16 my_mtu;
  UINT16 my_flush_to;
  UINT16 lcid;
  UINT8 tcid;
  UINT8 ccb_idx;
  UINT8 state;
  UINT8 cfg_flags;
  UINT8 id;
};
constexpr UINT8 AVDT_AD_ST_UNUSED = 0;
constexpr UINT8 AVDT_AD_ST_IDLE = 1;
constexpr UINT8 AVDT_AD_ST_ACP = 2;
constexpr UINT8 AVDT_AD_ST_CONN = 4;
constexpr UINT8 AVDT_AD_ST_CFG = 5;
constexpr UINT8 AVDT_AD_ST_OPEN = 6;
constexpr UINT8 AVDT_AD_ST_SEC_INT = 7;
constexpr UINT8 AVDT_AD_ST_SEC_ACP = 8;

struct tAVDT_RT_TBL {
  UINT16 lcid;
  UINT8 scb_hdl;
};

struct tAVDT_AD {
  tAVDT_RT_TBL rt_tbl[AVDT_NUM_LINKS][AVDT_NUM_RT_TBL];
  tAVDT_TC_TBL tc_tbl[AVDT_NUM_TC_TBL];
  UINT8 lcid_tbl[AVDT_NUM_LCID];
};

struct tAVDT_CB {
  tAVDT_REG rcb;
  tAVDT_CCB ccb[AVDT_NUM_LINKS];
  tAVDT_SCB scb[AVDT_NUM_SEPS];
  tAVDT_AD ad;
  tAVDT_CTRL_CBACK p_conn_cback;
  UINT8 trace_level;
};
extern tAVDT_CB avdt_cb;

// CCB states and events.
constexpr UINT8 AVDT_CCB_IDLE_ST = 0;
constexpr UINT8 AVDT_CCB_OPENING_ST = 1;
constexpr UINT8 AVDT_CCB_OPEN_ST = 2;
constexpr UINT8 AVDT_CCB_CLOSING_ST = 3;
constexpr UINT8 AVDT_CCB_API_DISCOVER_REQ_EVT = 0;
constexpr UINT8 AVDT_CCB_API_GETCAP_REQ_EVT = 1;
constexpr UINT8 AVDT_CCB_API_START_REQ_EVT = 2;
constexpr UINT8 AVDT_CCB_API_SUSPEND_REQ_EVT = 3;
constexpr UINT8 AVDT_CCB_API_DISCOVER_RSP_EVT = 4;
constexpr UINT8 AVDT_CCB_API_GETCAP_RSP_EVT = 5;
constexpr UINT8 AVDT_CCB_API_START_RSP_EVT = 6;
constexpr UINT8 AVDT_CCB_API_SUSPEND_RSP_EVT = 7;
constexpr UINT8 AVDT_CCB_API_CONNECT_REQ_EVT = 8;
constexpr UINT8 AVDT_CCB_API_DISCONNECT_REQ_EVT = 9;
constexpr UINT8 AVDT_CCB_RET_TOUT_EVT = 20;
constexpr UINT8 AVDT_CCB_RSP_TOUT_EVT = 21;
constexpr UINT8 AVDT_CCB_IDLE_TOUT_EVT = 22;
constexpr UINT8 AVDT_CCB_UL_OPEN_EVT = 23;
constexpr UINT8 AVDT_CCB_UL_CLOSE_EVT = 24;
constexpr UINT8 AVDT_CCB_LL_OPEN_EVT = 25;
constexpr UINT8 AVDT_CCB_LL_CLOSE_EVT = 26;
constexpr UINT8 AVDT_CCB_LL_CONG_EVT = 27;
constexpr UINT8 AVDT_CCB_NUM_EVTS = 28;
// CCB events raised by the message layer.
constexpr UINT8 AVDT_CCB_MSG_DISCOVER_CMD_EVT = 10;
constexpr UINT8 AVDT_CCB_MSG_GETCAP_CMD_EVT = 11;
constexpr UINT8 AVDT_CCB_MSG_START_CMD_EVT = 12;
constexpr UINT8 AVDT_CCB_MSG_SUSPEND_CMD_EVT = 13;
constexpr UINT8 AVDT_CCB_MSG_DISCOVER_RSP_EVT = 14;
constexpr UINT8 AVDT_CCB_MSG_GETCAP_RSP_EVT = 15;
constexpr UINT8 AVDT_CCB_MSG_START_RSP_EVT = 16;
constexpr UINT8 AVDT_CCB_MSG_SUSPEND_RSP_EVT = 17;
constexpr UINT8 AVDT_CCB_RCVRSP_EVT = 18;
constexpr UINT8 AVDT_CCB_SENDMSG_EVT = 19;

// SCB events raised by the message layer.
constexpr UINT8 AVDT_SCB_MSG_SETCONFIG_CMD_EVT = 18;
constexpr UINT8 AVDT_SCB_MSG_GETCONFIG_CMD_EVT = 19;
constexpr UINT8 AVDT_SCB_MSG_OPEN_CMD_EVT = 20;
constexpr UINT8 AVDT_SCB_MSG_START_CMD_EVT = 21;
constexpr UINT8 AVDT_SCB_MSG_SUSPEND_CMD_EVT = 22;
constexpr UINT8 AVDT_SCB_MSG_CLOSE_CMD_EVT = 23;
constexpr UINT8 AVDT_SCB_MSG_ABORT_CMD_EVT = 24;
constexpr UINT8 AVDT_SCB_MSG_RECONFIG_CMD_EVT = 25;
constexpr UINT8 AVDT_SCB_MSG_SECURITY_CMD_EVT = 26;
constexpr UINT8 AVDT_SCB_MSG_DELAY_RPT_CMD_EVT = 27;
constexpr UINT8 AVDT_SCB_MSG_DELAY_RPT_RSP_EVT = 28;
constexpr UINT8 AVDT_SCB_MSG_SETCONFIG_RSP_EVT = 29;
constexpr UINT8 AVDT_SCB_MSG_GETCONFIG_RSP_EVT = 30;
constexpr UINT8 AVDT_SCB_MSG_OPEN_RSP_EVT = 31;
constexpr UINT8 AVDT_SCB_MSG_CLOSE_RSP_EVT = 34;
constexpr UINT8 AVDT_SCB_MSG_ABORT_RSP_EVT = 35;
constexpr UINT8 AVDT_SCB_MSG_RECONFIG_RSP_EVT = 36;
constexpr UINT8 AVDT_SCB_MSG_SECURITY_RSP_EVT = 37;
constexpr UINT8 AVDT_SCB_MSG_SETCONFIG_REJ_EVT = 38;
constexpr UINT8 AVDT_SCB_MSG_OPEN_REJ_EVT = 39;

constexpr UINT8 AVDT_SCB_MSG_START_RSP_EVT = 32;
constexpr UINT8 AVDT_SCB_MSG_SUSPEND_RSP_EVT = 33;
constexpr UINT8 AVDT_SCB_MSG_START_REJ_EVT = 40;
constexpr UINT8 AVDT_SCB_MSG_SUSPEND_REJ_EVT = 41;
constexpr UINT8 AVDT_SCB_CC_CLOSE_EVT = 47;
constexpr UINT8 AVDT_SCB_NUM_EVTS = 48;
// SCB events of the API (some of 10 to 17 are raised by the layer when it answers itself).
constexpr UINT8 AVDT_SCB_API_REMOVE_EVT = 0;
constexpr UINT8 AVDT_SCB_API_WRITE_REQ_EVT = 1;
constexpr UINT8 AVDT_SCB_API_GETCONFIG_REQ_EVT = 2;
constexpr UINT8 AVDT_SCB_API_DELAY_RPT_REQ = 3;
constexpr UINT8 AVDT_SCB_API_SETCONFIG_REQ_EVT = 4;
constexpr UINT8 AVDT_SCB_API_OPEN_REQ_EVT = 5;
constexpr UINT8 AVDT_SCB_API_CLOSE_REQ_EVT = 6;
constexpr UINT8 AVDT_SCB_API_RECONFIG_REQ_EVT = 7;
constexpr UINT8 AVDT_SCB_API_SECURITY_REQ_EVT = 8;
constexpr UINT8 AVDT_SCB_API_ABORT_REQ_EVT = 9;
constexpr UINT8 AVDT_SCB_API_GETCONFIG_RSP_EVT = 10;
constexpr UINT8 AVDT_SCB_API_SETCONFIG_RSP_EVT = 11;
constexpr UINT8 AVDT_SCB_API_SETCONFIG_REJ_EVT = 12;
constexpr UINT8 AVDT_SCB_API_OPEN_RSP_EVT = 13;
constexpr UINT8 AVDT_SCB_API_CLOSE_RSP_EVT = 14;
constexpr UINT8 AVDT_SCB_API_RECONFIG_RSP_EVT = 15;
constexpr UINT8 AVDT_SCB_API_SECURITY_RSP_EVT = 16;
constexpr UINT8 AVDT_SCB_API_ABORT_RSP_EVT = 17;
// SCB states.
constexpr UINT8 AVDT_SCB_IDLE_ST = 0;
constexpr UINT8 AVDT_SCB_CONF_ST = 1;
constexpr UINT8 AVDT_SCB_OPENING_ST = 2;
constexpr UINT8 AVDT_SCB_OPEN_ST = 3;
constexpr UINT8 AVDT_SCB_STREAM_ST = 4;
constexpr UINT8 AVDT_SCB_CLOSING_ST = 5;

// The CCB's event data.
struct tAVDT_CCB_API_DISCOVER {
  tAVDT_SEP_INFO *p_sep_info;
  tAVDT_CTRL_CBACK p_cback;
  UINT8 num_seps;
};
struct tAVDT_CCB_API_GETCAP {
  tAVDT_EVT_HDR single;
  tAVDT_CTRL_CBACK p_cback;
  tAVDT_CFG *p_cfg;
};
struct tAVDT_CCB_API_CONNECT {
  tAVDT_CTRL_CBACK p_cback;
  UINT8 sec_mask;
};
struct tAVDT_CCB_API_DISCONNECT {
  tAVDT_CTRL_CBACK p_cback;
};
union tAVDT_CCB_EVT {
  tAVDT_CCB_API_DISCOVER discover;
  tAVDT_CCB_API_GETCAP getcap;
  tAVDT_CCB_API_CONNECT connect;
  tAVDT_CCB_API_DISCONNECT disconnect;
  tAVDT_MSG msg;  // also timeouts (err_code), LL_OPEN_EVT (err_param = role)
  BOOLEAN llcong;
};

// An entry of the signal-to-event tables with this bit names a CCB event.
constexpr UINT8 AVDT_CCB_MKR = 0x80;

// Message layer.
void avdt_msg_send_cmd(tAVDT_CCB *p_ccb, void *p_scb, UINT8 sig_id, tAVDT_MSG *p_params);
void avdt_msg_send_rsp(tAVDT_CCB *p_ccb, UINT8 sig_id, tAVDT_MSG *p_params);
void avdt_msg_send_rej(tAVDT_CCB *p_ccb, UINT8 sig_id, tAVDT_MSG *p_params);
void avdt_msg_send_grej(tAVDT_CCB *p_ccb, UINT8 sig_id, tAVDT_MSG *p_params);
BOOLEAN avdt_msg_send(tAVDT_CCB *p_ccb, BT_HDR *p_msg);
void avdt_msg_ind(tAVDT_CCB *p_ccb, BT_HDR *p_buf);
BT_HDR *avdt_msg_asmbl(tAVDT_CCB *p_ccb, BT_HDR *p_buf);
UINT8 avdt_msg_prs_cfg(tAVDT_CFG *p_cfg, const UINT8 *p, UINT16 len, UINT8 *p_elem, UINT8 sig_id);
void avdt_msg_bld_cfg(UINT8 *&p, const tAVDT_CFG *p_cfg);
// Parsers of one received message's payload: 0 or the error code.
UINT8 avdt_msg_prs_cmd(UINT8 sig_id, tAVDT_MSG *p_msg, const UINT8 *p, UINT16 len);
UINT8 avdt_msg_prs_rsp(UINT8 sig_id, tAVDT_MSG *p_msg, const UINT8 *p, UINT16 len);
// The event a reject of the signal raises (AVDT_CCB_MKR marks a CCB event; 0 none).
UINT8 avdt_msg_rej_evt(UINT8 sig_id);

// Link and stream blocks.
void avdt_ccb_init();
tAVDT_CCB *avdt_ccb_alloc(const BD_ADDR bd_addr);
tAVDT_CCB *avdt_ccb_by_bd(const BD_ADDR bd_addr);
tAVDT_CCB *avdt_ccb_by_idx(UINT8 idx);
UINT8 avdt_ccb_to_idx(const tAVDT_CCB *p_ccb);
void avdt_ccb_event(tAVDT_CCB *p_ccb, UINT8 event, void *p_data);
void avdt_scb_init();
tAVDT_SCB *avdt_scb_alloc(const tAVDT_CS *p_cs);
tAVDT_SCB *avdt_scb_by_hdl(UINT8 hdl);
void avdt_scb_event(tAVDT_SCB *p_scb, UINT8 event, void *p_data);
// Starts the link's response or retransmission timer after a command went out whole.
void avdt_ccb_cmd_sent(tAVDT_CCB *p_ccb, UINT8 sig_id);
void avdt_ccb_dealloc(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
void avdt_process_timeout(tGKI_TIMER_ENTRY *p_tle);
// Start and suspend checks of avdt_scb_verify.
constexpr UINT8 AVDT_VERIFY_START = 0;
constexpr UINT8 AVDT_VERIFY_SUSPEND = 1;
constexpr UINT8 AVDT_VERIFY_SUSPEND_ACP = 2;
constexpr UINT8 AVDT_VERIFY_START_ACP = 3;
UINT8 avdt_scb_verify(tAVDT_CCB *p_ccb, UINT8 state, const UINT8 *p_seid, UINT16 num_seid, UINT8 *p_err_code);
void avdt_scb_peer_seid_list(tAVDT_MULTI *p_multi);
// Stops the link's timer and clears the retransmission count on a matched response.
void avdt_ccb_rsp_matched(tAVDT_CCB *p_ccb);

// Adaptation layer.
// cfg_flags of a transport-channel entry.
constexpr UINT8 AVDT_L2C_CFG_IND_DONE = 0x01;
constexpr UINT8 AVDT_L2C_CFG_CFM_DONE = 0x02;
constexpr UINT8 AVDT_L2C_CFG_CONN_INT = 0x04;
constexpr UINT8 AVDT_L2C_CFG_CONN_ACP = 0x08;
// SCB event data from the adaptation layer.
struct tAVDT_SCB_TC_CLOSE {
  UINT8 old_tc_state;
  UINT8 tcid;
  UINT8 type;
};
struct tAVDT_SCB_TC_OPEN {
  tAVDT_EVT_HDR hdr;  // err_code = channel type
  UINT16 peer_mtu;
  UINT16 lcid;
};
constexpr UINT8 AVDT_SCB_TC_TOUT_EVT = 42;
constexpr UINT8 AVDT_SCB_TC_OPEN_EVT = 43;
constexpr UINT8 AVDT_SCB_TC_CLOSE_EVT = 44;
constexpr UINT8 AVDT_SCB_TC_CONG_EVT = 45;
constexpr UINT8 AVDT_SCB_TC_DATA_EVT = 46;
// API_WRITE_REQ_EVT: an unfragmented packet (AVDT_WriteReq), or the first batch of
// fragments and what is left to fragment (AVDT_WriteDataReq).
struct tAVDT_SCB_APIWRITE {
  BT_HDR *p_buf;
  UINT32 time_stamp;
  UINT8 m_pt;
  tGKI_QUEUE frag_q;
  UINT8 *p_data;
  UINT32 data_len;
};
// The stream timer (type 64) and its length.
constexpr UINT16 AVDT_SCB_TC_TOUT = 10;
// Fragments L2CAP may hold for one media channel.
constexpr UINT16 AVDT_MAX_FRAG_COUNT = 15;
constexpr UINT8 AVDT_MEDIA_HDR_SIZE = 12;
constexpr UINT8 AVDT_AL_HDR_SIZE = 3;
constexpr UINT32 AVDT_MAX_FRAG_BUF = 1712;
void avdt_scb_dealloc(tAVDT_SCB *p_scb, void *p_data);
UINT8 avdt_scb_to_hdl(const tAVDT_SCB *p_scb);
// Prepares the next batch of fragments of a multiplexed media packet into p_q.
void avdt_scb_queue_frags(tAVDT_SCB *p_scb, UINT8 **pp_data, UINT32 *p_data_len, tGKI_QUEUE *p_q, bool first);
// One RTCP packet (or adaptation-layer unit of one) handed to the user's report callback;
// returns the position after it.
const UINT8 *avdt_scb_hdl_report(tAVDT_SCB *p_scb, const UINT8 *p, UINT32 len);
void avdt_ad_init();
tAVDT_TC_TBL *avdt_ad_tc_tbl_by_st(UINT8 type, tAVDT_CCB *p_ccb, UINT8 state);
tAVDT_TC_TBL *avdt_ad_tc_tbl_by_lcid(UINT16 lcid);
UINT8 avdt_ad_tc_tbl_to_idx(const tAVDT_TC_TBL *p_tbl);
tAVDT_TC_TBL *avdt_ad_tc_tbl_alloc(tAVDT_CCB *p_ccb);
void avdt_ad_set_lcid(tAVDT_TC_TBL *p_tbl, UINT16 lcid);
void avdt_ad_tc_open_ind(tAVDT_TC_TBL *p_tbl);
void avdt_ad_tc_close_ind(tAVDT_TC_TBL *p_tbl);
// L2CAP interface.
extern const tL2CAP_APPL_INFO avdt_l2c_appl;
void avdt_l2c_send_cfg(tAVDT_TC_TBL *p_tbl);
tAVDT_TC_TBL *avdt_ad_tc_tbl_by_type(UINT8 type, tAVDT_CCB *p_ccb, tAVDT_SCB *p_scb);
UINT8 avdt_ad_type_to_tcid(UINT8 type, tAVDT_SCB *p_scb);
void avdt_ad_open_req(UINT8 type, tAVDT_CCB *p_ccb, tAVDT_SCB *p_scb, UINT8 role);
void avdt_ad_close_req(UINT8 type, tAVDT_CCB *p_ccb, tAVDT_SCB *p_scb);
UINT8 avdt_ad_write_req(UINT8 type, tAVDT_CCB *p_ccb, tAVDT_SCB *p_scb, BT_HDR *p_buf);

inline bool avdt_trace(uint32_t type) { return bt_trace_enabled(avdt_cb.trace_level, type); }
#define AVDT_TRACE(type, ...)                                                        \
  do {                                                                               \
    if (avdt_trace(type)) LogMsg(TRACE_LAYER_AVP | TRACE_ORG_STACK | (type), __VA_ARGS__); \
  } while (0)
#define AVDT_TRACE_ERROR(...) AVDT_TRACE(TRACE_TYPE_ERROR, __VA_ARGS__)
#define AVDT_TRACE_WARNING(...) AVDT_TRACE(TRACE_TYPE_WARNING, __VA_ARGS__)
#define AVDT_TRACE_API(...) AVDT_TRACE(TRACE_TYPE_API, __VA_ARGS__)
#define AVDT_TRACE_EVENT(...) AVDT_TRACE(TRACE_TYPE_EVENT, __VA_ARGS__)
#define AVDT_TRACE_DEBUG(...) AVDT_TRACE(TRACE_TYPE_DEBUG, __VA_ARGS__)
