// L2CAP's control block and internal functions: links, channels, registrations, the
// channel state machine, signalling, configuration and the transmit scheduler. Everything
// here runs on the BTU task, except the reassembly checks of l2c_hci_rx.h.
#pragma once
#include "bt_trace.h"
#include "bt_types.h"
#include "gki.h"
#include "l2c_api.h"

#define L2CAP_TRACE(level, ...)                                                \
  do {                                                                         \
    if (bt_trace_enabled(l2cb.l2cap_trace_level, (level)))                     \
      LogMsg(TRACE_LAYER_L2CAP | TRACE_ORG_STACK | (level), __VA_ARGS__);      \
  } while (0)
#define L2CAP_TRACE_ERROR(...) L2CAP_TRACE(TRACE_TYPE_ERROR, __VA_ARGS__)
#define L2CAP_TRACE_WARNING(...) L2CAP_TRACE(TRACE_TYPE_WARNING, __VA_ARGS__)
#define L2CAP_TRACE_API(...) L2CAP_TRACE(TRACE_TYPE_API, __VA_ARGS__)
#define L2CAP_TRACE_EVENT(...) L2CAP_TRACE(TRACE_TYPE_EVENT, __VA_ARGS__)
#define L2CAP_TRACE_DEBUG(...) L2CAP_TRACE(TRACE_TYPE_DEBUG, __VA_ARGS__)

// ---- Limits
constexpr int MAX_L2CAP_LINKS_L2C = 4;
constexpr int MAX_L2CAP_CHANNELS = 10;
constexpr int MAX_L2CAP_CLIENTS = 11;
constexpr int L2CAP_NUM_FIXED_CHNLS = 4;
constexpr int L2CAP_NUM_CHNL_PRIORITY = 3;
constexpr UINT16 L2CAP_BASE_APPL_CID = 0x0040;
constexpr UINT16 L2CAP_SIGNALLING_CID = 0x0001;
constexpr UINT16 L2CAP_CONNECTIONLESS_CID = 0x0002;
constexpr UINT16 L2CAP_PKT_OVERHEAD = 4;          // basic L2CAP header
constexpr UINT16 L2CAP_CMD_OVERHEAD = 4;          // code, identifier, length
constexpr UINT16 L2CAP_SEND_CMD_OFFSET = 0;
constexpr UINT16 L2CAP_MAX_RX_ACL_LEN = 0x6A0;    // reassembled ACL payload must stay below this
constexpr UINT16 L2CAP_LINK_INVALID_HANDLE = 0xFFFF;
// The controller chip maker's identifier: only its controllers take the ACL-priority
// vendor command 0xFC57.
constexpr UINT16 L2CAP_ACL_PRIORITY_MANUFACTURER = 0x000F;
constexpr UINT16 HCI_VSC_SET_ACL_PRIORITY = 0xFC57;
constexpr UINT32 L2CAP_EXTFEA_SUPPORTED_MASK = 0x000000B8;  // ERTM, streaming, FCS, fixed channels
constexpr UINT32 L2CAP_EXTFEA_ENH_RETRANS = 0x08;
constexpr UINT32 L2CAP_EXTFEA_STREAM_MODE = 0x10;
constexpr UINT32 L2CAP_EXTFEA_NO_CRC = 0x20;
constexpr UINT32 L2CAP_EXTFEA_FIXED_CHNLS = 0x80;
constexpr UINT16 L2CAP_NON_FLUSHABLE_PB_START = 0x2000;  // as long as non-flushable support is not used
constexpr UINT16 L2CAP_PKT_START = 2;
constexpr UINT16 L2CAP_PKT_CONTINUE = 1;

// HCI status codes L2CAP acts on
constexpr UINT8 HCI_ERR_AUTH_FAILURE = 0x05;
constexpr UINT8 HCI_ERR_MAX_NUM_OF_CONNECTIONS = 0x09;
constexpr UINT8 HCI_ERR_CONNECTION_EXISTS = 0x0B;
constexpr UINT8 HCI_ERR_HOST_REJECT_RESOURCES = 0x0D;
constexpr UINT8 HCI_ERR_HOST_REJECT_SECURITY = 0x0E;
constexpr UINT8 HCI_ERR_HOST_REJECT_DEVICE = 0x0F;
constexpr UINT8 HCI_ERR_PEER_USER = 0x13;

// Signalling command codes
constexpr UINT8 L2CAP_CMD_REJECT = 0x01;
constexpr UINT8 L2CAP_CMD_CONN_REQ = 0x02;
constexpr UINT8 L2CAP_CMD_CONN_RSP = 0x03;
constexpr UINT8 L2CAP_CMD_CONFIG_REQ = 0x04;
constexpr UINT8 L2CAP_CMD_CONFIG_RSP = 0x05;
constexpr UINT8 L2CAP_CMD_DISC_REQ = 0x06;
constexpr UINT8 L2CAP_CMD_DISC_RSP = 0x07;
constexpr UINT8 L2CAP_CMD_ECHO_REQ = 0x08;
constexpr UINT8 L2CAP_CMD_ECHO_RSP = 0x09;
constexpr UINT8 L2CAP_CMD_INFO_REQ = 0x0A;
constexpr UINT8 L2CAP_CMD_INFO_RSP = 0x0B;
constexpr UINT16 L2CAP_CMD_REJ_NOT_UNDERSTOOD = 0;
constexpr UINT16 L2CAP_CMD_REJ_MTU_EXCEEDED = 1;
constexpr UINT16 L2CAP_CMD_REJ_INVALID_CID = 2;
constexpr UINT16 L2CAP_CONNLESS_MTU_INFO_TYPE = 1;
constexpr UINT16 L2CAP_EXTENDED_FEATURES_INFO_TYPE = 2;
constexpr UINT16 L2CAP_FIXED_CHANNELS_INFO_TYPE = 3;
// Configuration option types and their value lengths
constexpr UINT8 L2CAP_CFG_TYPE_MTU = 1;
constexpr UINT8 L2CAP_CFG_TYPE_FLUSH_TOUT = 2;
constexpr UINT8 L2CAP_CFG_TYPE_QOS = 3;
constexpr UINT8 L2CAP_CFG_TYPE_FCR = 4;
constexpr UINT8 L2CAP_CFG_TYPE_FCS = 5;
constexpr UINT8 L2CAP_CFG_TYPE_EXT_FLOW = 6;
constexpr UINT8 L2CAP_CFG_OPTION_HINT = 0x80;
constexpr UINT8 L2CAP_CFG_MTU_OPTION_LEN = 2;
constexpr UINT8 L2CAP_CFG_FLUSH_OPTION_LEN = 2;
constexpr UINT8 L2CAP_CFG_QOS_OPTION_LEN = 22;
constexpr UINT8 L2CAP_CFG_FCR_OPTION_LEN = 9;
constexpr UINT8 L2CAP_CFG_FCS_OPTION_LEN = 1;
constexpr UINT8 L2CAP_CFG_EXT_FLOW_OPTION_LEN = 16;
constexpr UINT16 L2CAP_MIN_MTU = 48;
// The signalling MTU every ACL-U peer accepts; signalling we send on our own stays within it.
constexpr UINT16 L2CAP_PEER_SIG_MTU = 48;
// Answers a peer's requests get without a channel (rejects, echoes) wait at most this many
// buffers deep on the link: a flooding peer cannot take every buffer while credits are out.
constexpr UINT16 L2CAP_MAX_QUEUED_ANSWERS = 8;
// Channels one link may have in set-up at once: one peer cannot take every channel block.
constexpr int L2CAP_MAX_SETUP_CHANNELS_PER_LINK = MAX_L2CAP_CHANNELS / 2;

// Timers (seconds)
constexpr UINT32 L2CAP_LINK_CONNECT_TOUT = 60;
constexpr UINT32 L2CAP_LINK_CONNECT_TOUT_EXT = 120;
constexpr UINT32 L2CAP_ECHO_RSP_TOUT = 30;
constexpr UINT32 L2CAP_LINK_ROLE_SWITCH_TOUT = 10;
constexpr UINT32 L2CAP_LINK_DISCONNECT_TOUT = 30;
constexpr UINT32 L2CAP_LINK_FLOW_CONTROL_TOUT = 2;
constexpr UINT32 L2CAP_BONDING_TIMEOUT = 3;
constexpr UINT32 L2CAP_WAIT_INFO_RSP_TOUT = 3;
constexpr UINT32 L2CAP_CHNL_CONNECT_TOUT = 60;
constexpr UINT32 L2CAP_CHNL_CONNECT_TOUT_EXT = 120;
constexpr UINT32 L2CAP_CHNL_CFG_TIMEOUT = 30;
constexpr UINT32 L2CAP_CHNL_DISCONNECT_TOUT = 10;
constexpr UINT32 L2CAP_BLE_LINK_HOLD_TOUT = 2;

// ---- Link states
enum : UINT8 {
  LINK_DISCONNECTED = 0,
  LINK_WAIT_OTHER_DISC = 1,
  LINK_WAIT_SWITCH = 2,
  LINK_CONNECTING = 3,
  LINK_CONNECTED = 4,
  LINK_DISCONNECTING = 5,
};

// ---- Channel states
enum : UINT8 {
  CST_CLOSED = 0,
  CST_ORIG_W4_SEC_COMP = 1,
  CST_TERM_W4_SEC_COMP = 2,
  CST_W4_L2CAP_CONNECT_RSP = 3,
  CST_W4_L2CA_CONNECT_RSP = 4,
  CST_CONFIG = 5,
  CST_OPEN = 6,
  CST_W4_L2CAP_DISCONNECT_RSP = 7,
  CST_W4_L2CA_DISCONNECT_RSP = 8,
};

// ---- Channel events
enum : UINT8 {
  L2CEVT_LP_CONNECT_CFM = 0,
  L2CEVT_LP_CONNECT_CFM_NEG = 1,
  L2CEVT_LP_CONNECT_IND = 2,
  L2CEVT_LP_DISCONNECT_IND = 3,
  L2CEVT_LP_QOS_CFM = 4,
  L2CEVT_LP_QOS_CFM_NEG = 5,
  L2CEVT_LP_QOS_VIOLATION_IND = 6,
  L2CEVT_SEC_COMP = 7,
  L2CEVT_SEC_COMP_NEG = 8,
  L2CEVT_L2CAP_CONNECT_REQ = 10,
  L2CEVT_L2CAP_CONNECT_RSP = 11,
  L2CEVT_L2CAP_CONNECT_RSP_PND = 12,
  L2CEVT_L2CAP_CONNECT_RSP_NEG = 13,
  L2CEVT_L2CAP_CONFIG_REQ = 14,
  L2CEVT_L2CAP_CONFIG_RSP = 15,
  L2CEVT_L2CAP_CONFIG_RSP_NEG = 16,
  L2CEVT_L2CAP_DISCONNECT_REQ = 17,
  L2CEVT_L2CAP_DISCONNECT_RSP = 18,
  L2CEVT_L2CAP_INFO_RSP = 19,
  L2CEVT_L2CAP_DATA = 20,
  L2CEVT_L2CA_CONNECT_REQ = 21,
  L2CEVT_L2CA_CONNECT_RSP = 22,
  L2CEVT_L2CA_CONNECT_RSP_NEG = 23,
  L2CEVT_L2CA_CONFIG_REQ = 24,
  L2CEVT_L2CA_CONFIG_RSP = 25,
  L2CEVT_L2CA_CONFIG_RSP_NEG = 26,
  L2CEVT_L2CA_DISCONNECT_REQ = 27,
  L2CEVT_L2CA_DISCONNECT_RSP = 28,
  L2CEVT_L2CA_DATA_READ = 29,
  L2CEVT_L2CA_DATA_WRITE = 30,
  L2CEVT_TIMEOUT = 32,
  L2CEVT_SEC_RE_SEND_CMD = 33,
  L2CEVT_ACK_TIMEOUT = 38,
};

// config_done bits
constexpr UINT8 IB_CFG_DONE = 0x01;
constexpr UINT8 OB_CFG_DONE = 0x02;
constexpr UINT8 RECONFIG_FLAG = 0x04;
// ccb flags
constexpr UINT8 CCB_FLAG_NO_RETRY = 0x01;
constexpr UINT8 CCB_FLAG_SENT_PENDING = 0x02;
// peer_opt_bits / our option bits
constexpr UINT16 L2CAP_CH_CFG_MASK_MTU = 0x01;
constexpr UINT16 L2CAP_CH_CFG_MASK_QOS = 0x02;
constexpr UINT16 L2CAP_CH_CFG_MASK_FLUSH_TO = 0x04;
constexpr UINT16 L2CAP_CH_CFG_MASK_FCR = 0x08;
constexpr UINT16 L2CAP_CH_CFG_MASK_FCS = 0x10;
constexpr UINT16 L2CAP_CH_CFG_MASK_EXT_FLOW_SPEC = 0x20;
// Results of checking the peer's configuration request
constexpr UINT8 L2CAP_PEER_CFG_UNACCEPTABLE = 0;
constexpr UINT8 L2CAP_PEER_CFG_OK = 1;
constexpr UINT8 L2CAP_PEER_CFG_DISCONNECT = 2;

// What the link layer and the parser hand to channels with several events.
struct tL2C_CONN_INFO {
  BD_ADDR bd_addr;
  UINT8 status;
  UINT16 psm;
  UINT16 l2cap_result;
  UINT16 l2cap_status;
  UINT16 remote_cid;
};

struct tL2C_LCB;
struct tL2C_RCB;

// Retransmission state of an ERTM or streaming channel; zero in basic mode.
struct tL2C_FCRB {
  UINT8 next_tx_seq;     // TxSeq of the next new I-frame
  UINT8 last_rx_ack;     // oldest unacknowledged frame (the peer's last ReqSeq)
  UINT8 exp_tx_seq;      // next in-sequence TxSeq expected; the ReqSeq we send
  UINT8 last_ack_tx;     // exp_tx_seq when we last acknowledged
  UINT8 num_tries;       // retransmission passes and polls since the last acknowledgement
  UINT8 max_held_acks;   // frames we may leave unacknowledged (window / 3)
  BOOLEAN remote_busy;
  BOOLEAN local_busy;
  BOOLEAN rej_sent;
  BOOLEAN srej_sent;
  BOOLEAN wait_ack;      // we polled and wait for F
  BOOLEAN rej_due_after_srej;
  BOOLEAN f_bit_due;
  UINT16 rx_sdu_len;
  BT_HDR *p_rx_sdu;
  tGKI_QUEUE unacked_q;    // copies of sent I-frames without FCS, oldest first
  tGKI_QUEUE srej_hold_q;  // out-of-sequence frames held while SREJ is outstanding
  tGKI_QUEUE resend_q;     // copies to retransmit before any new frame
  tGKI_TIMER_ENTRY ack_timer;
  tGKI_TIMER_ENTRY ertm_timer;  // retransmission or monitor
};

struct tL2C_CCB {
  BOOLEAN in_use;
  UINT8 chan_state;
  tL2C_CCB *p_next_ccb;
  tL2C_CCB *p_prev_ccb;
  tL2C_LCB *p_lcb;
  UINT16 local_cid;
  UINT16 remote_cid;
  tGKI_TIMER_ENTRY timer_entry;
  tL2C_RCB *p_rcb;
  UINT8 config_done;
  UINT8 local_id;
  UINT8 remote_id;
  UINT8 flags;
  tL2CAP_CFG_INFO local_cfg;
  UINT16 peer_opt_bits;
  tL2CAP_CFG_INFO peer_cfg;
  tGKI_QUEUE xmit_hold_q;
  BOOLEAN cong_reported;
  UINT16 buff_quota;
  UINT8 chan_priority;
  UINT8 tx_data_rate;
  UINT8 rx_data_rate;
  tL2CAP_ERTM_INFO ertm_info;
  tL2C_FCRB fcrb;
  UINT16 tx_mps;
  UINT16 max_rx_mtu;
  UINT8 mode_tries_left;
  BOOLEAN mode_counter_sent;
  BOOLEAN fcr_in_cfg_rsp;
  UINT8 no_fcs_bits;
  BOOLEAN is_flushable;
  UINT16 fixed_idle_tout;
};

struct tL2C_RR_PRIO {
  tL2C_CCB *p_serve_ccb;
  tL2C_CCB *p_first_ccb;
  UINT8 chan_count;
  UINT8 quota;
};

struct tL2C_LCB {
  BOOLEAN in_use;
  UINT32 answers_dropped;  // rejects and echoes not queued while the link's queue was full
  UINT8 link_state;
  tGKI_TIMER_ENTRY timer_entry;
  UINT16 handle;
  tL2C_CCB *p_first_ccb;
  tL2C_CCB *p_last_ccb;
  tL2C_CCB *p_pending_ccb;
  tGKI_TIMER_ENTRY info_timer_entry;
  BD_ADDR remote_bd_addr;
  UINT8 link_role;
  UINT8 id;
  tL2CA_ECHO_RSP_CB *p_ping_cback;
  UINT16 idle_timeout;
  BOOLEAN is_bonding;
  UINT16 link_flush_tout;
  UINT16 xmit_quota;
  UINT16 sent_not_acked;
  BOOLEAN segment_in_progress;
  BOOLEAN info_req_pending;
  UINT8 info_rsp_bits;
  UINT32 peer_ext_features;
  tGKI_QUEUE link_tx_q;
  UINT8 peer_fixed_mask[8];
  UINT8 acl_priority;
  tL2C_CCB *p_fixed_chans[L2CAP_NUM_FIXED_CHNLS];
  tL2C_RR_PRIO rr_prio[L2CAP_NUM_CHNL_PRIORITY];
  UINT8 rr_pri;
};

struct tL2C_RCB {
  BOOLEAN in_use;
  UINT16 psm;
  UINT16 real_psm;
  tL2CAP_APPL_INFO api;
};

struct tL2C_CB {
  UINT8 l2cap_trace_level;
  UINT16 total_win;
  UINT16 round_robin_quota;
  UINT16 rr_unacked;
  BOOLEAN rr_check;
  BOOLEAN in_cong_cback;
  tL2C_LCB lcb_pool[MAX_L2CAP_LINKS_L2C];
  tL2C_CCB ccb_pool[MAX_L2CAP_CHANNELS];
  tL2C_RCB rcb_pool[MAX_L2CAP_CLIENTS];
  tL2C_CCB *p_free_ccb_first;
  tL2C_CCB *p_free_ccb_last;
  UINT8 desire_role;
  BOOLEAN disallow_switch;
  UINT16 ctrl_acl_bufs;
  UINT16 idle_timeout;
  tGKI_QUEUE rcv_hold_q;
  tGKI_TIMER_ENTRY rcv_hold_tle;
  UINT16 active_links;
  UINT16 non_flushable_pbf;
  tL2CAP_FIXED_CHNL_REG fixed_reg[L2CAP_NUM_FIXED_CHNLS];
  UINT16 dyn_psm;
};

extern tL2C_CB l2cb;

// ---- l2c_main.cc
void l2c_rcv_acl_data(BT_HDR *p_msg);
void l2c_process_timeout(tGKI_TIMER_ENTRY *p_tle);
void l2c_process_held_packets(BOOLEAN timed_out);
void process_l2cap_cmd(tL2C_LCB *p_lcb, UINT8 *p, UINT16 pkt_len);
UINT8 l2c_data_write(UINT16 cid, BT_HDR *p_data, UINT16 flags);

// ---- l2c_utils.cc: blocks
tL2C_LCB *l2cu_allocate_lcb(const BD_ADDR p_bd_addr, BOOLEAN is_bonding);
void l2cu_release_lcb(tL2C_LCB *p_lcb);
tL2C_LCB *l2cu_find_lcb_by_bd_addr(const BD_ADDR p_bd_addr);
tL2C_LCB *l2cu_find_lcb_by_handle(UINT16 handle);
tL2C_LCB *l2cu_find_lcb_by_state(UINT8 state);
tL2C_CCB *l2cu_allocate_ccb(tL2C_LCB *p_lcb, UINT16 cid);
void l2cu_release_ccb(tL2C_CCB *p_ccb);
tL2C_CCB *l2cu_find_ccb_by_cid(tL2C_LCB *p_lcb, UINT16 local_cid);
tL2C_CCB *l2cu_find_ccb_by_remote_cid(tL2C_LCB *p_lcb, UINT16 remote_cid);
tL2C_RCB *l2cu_allocate_rcb(UINT16 psm);
void l2cu_release_rcb(tL2C_RCB *p_rcb);
tL2C_RCB *l2cu_find_rcb_by_psm(UINT16 psm);
UINT8 l2cu_get_conn_role(void);
UINT8 l2cu_get_num_hi_priority(void);
BOOLEAN l2cu_lcb_disconnecting(void);
void l2cu_update_lcb_4_bonding(const BD_ADDR p_bd_addr, BOOLEAN is_bonding);
void l2cu_enqueue_ccb(tL2C_CCB *p_ccb);
void l2cu_dequeue_ccb(tL2C_CCB *p_ccb);
void l2cu_change_pri_ccb(tL2C_CCB *p_ccb, UINT8 priority);
BOOLEAN l2cu_initialize_fixed_ccb(tL2C_LCB *p_lcb, UINT16 fixed_cid, const tL2CAP_FCR_OPTS *p_fcr);
void l2cu_process_fixed_chnl_resp(tL2C_LCB *p_lcb);
void l2cu_resubmit_pending_sec_req(const BD_ADDR p_bda);
void l2cu_device_reset(void);

// ---- l2c_utils.cc: signalling and configuration
BT_HDR *l2cu_build_header(tL2C_LCB *p_lcb, UINT16 len, UINT8 cmd, UINT8 id);
UINT8 l2cu_next_id(tL2C_LCB *p_lcb);
void l2cu_send_peer_cmd_reject(tL2C_LCB *p_lcb, UINT16 reason, UINT8 rem_id, UINT16 p1, UINT16 p2);
void l2cu_send_peer_connect_req(tL2C_CCB *p_ccb);
void l2cu_send_peer_connect_rsp(tL2C_CCB *p_ccb, UINT16 result, UINT16 status);
void l2cu_reject_connection(tL2C_LCB *p_lcb, UINT16 remote_cid, UINT8 rem_id, UINT16 result);
void l2cu_send_peer_config_req(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg);
void l2cu_send_peer_config_rsp(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg);
void l2cu_send_peer_config_rej(tL2C_CCB *p_ccb, const UINT8 *p_data, UINT16 data_len, UINT16 rej_len);
void l2cu_send_peer_disc_req(tL2C_CCB *p_ccb);
// For a channel that has no block here (the answer is matched by nobody and ignored).
void l2cu_send_peer_disc_req_cids(tL2C_LCB *p_lcb, UINT16 local_cid, UINT16 remote_cid);
void l2cu_send_peer_disc_rsp(tL2C_LCB *p_lcb, UINT8 remote_id, UINT16 local_cid, UINT16 remote_cid);
void l2cu_send_peer_echo_req(tL2C_LCB *p_lcb, const UINT8 *p_data, UINT16 data_len);
void l2cu_send_peer_echo_rsp(tL2C_LCB *p_lcb, UINT8 id, const UINT8 *p_data, UINT16 data_len);
void l2cu_send_peer_info_req(tL2C_LCB *p_lcb, UINT16 info_type);
void l2cu_send_peer_info_rsp(tL2C_LCB *p_lcb, UINT8 remote_id, UINT16 info_type);
void l2cu_disconnect_chnl(tL2C_CCB *p_ccb);
void l2cu_process_our_cfg_req(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg);
UINT8 l2cu_process_peer_cfg_req(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg);
void l2cu_process_our_cfg_rsp(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg);
void l2cu_process_peer_cfg_rsp(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg);
void l2cu_adjust_out_mps(tL2C_CCB *p_ccb);
void l2cu_set_acl_hci_header(BT_HDR *p_buf, tL2C_CCB *p_ccb);
void l2cu_check_channel_congestion(tL2C_CCB *p_ccb);
BT_HDR *l2cu_get_next_buffer_to_send(tL2C_LCB *p_lcb);
tL2C_CCB *l2cu_get_next_channel_in_rr(tL2C_LCB *p_lcb);
void l2cu_set_non_flushable_pbf(BOOLEAN is_supported);

// ---- l2c_link.cc
BOOLEAN l2c_link_hci_conn_req(const BD_ADDR bd_addr);
BOOLEAN l2c_link_hci_conn_comp(UINT8 status, UINT16 handle, UINT8 *p_bda);
BOOLEAN l2c_link_hci_disc_comp(UINT16 handle, UINT8 reason);
void l2c_link_role_changed(UINT8 *bd_addr, UINT8 new_role, UINT8 hci_status);
void l2c_link_hci_qos_violation(UINT16 handle);
void l2c_pin_code_request(UINT8 *bd_addr);
void l2c_link_sec_comp(BD_ADDR p_bda, void *p_ref_data, UINT8 status);
BOOLEAN l2cu_start_post_bond_timer(UINT16 handle);
void l2c_link_timeout(tL2C_LCB *p_lcb);
void l2c_info_timeout(tL2C_LCB *p_lcb);
BOOLEAN l2cu_create_conn(tL2C_LCB *p_lcb);
BOOLEAN l2cu_create_conn_after_switch(tL2C_LCB *p_lcb);
void l2cu_no_dynamic_ccbs(tL2C_LCB *p_lcb);
BOOLEAN l2cu_set_acl_priority(const BD_ADDR bd_addr, UINT8 priority, BOOLEAN reset_after_rs);
void l2c_link_adjust_allocation(void);
void l2c_link_adjust_chnl_allocation(void);
void l2c_link_check_send_pkts(tL2C_LCB *p_lcb, tL2C_CCB *p_ccb, BT_HDR *p_buf);
BOOLEAN l2c_link_check_power_mode(tL2C_LCB *p_lcb);
void l2c_link_process_num_completed_pkts(UINT8 *p);
void l2c_link_segments_xmitted(BT_HDR *p_msg);
void l2c_link_processs_num_bufs(UINT16 num_lm_acl_bufs);
UINT8 l2c_link_pkts_rcvd(UINT16 *num_pkts, UINT16 *handles, UINT8 max);
BOOLEAN l2c_link_all_acked(void);
// Forgets the HCI task's partial PDUs (start-up: they belonged to an earlier kernel).
void l2c_link_rx_reset(void);
// Tells the HCI task's reassembly which handles are links now (after a handle is set or a
// link is released).
void l2c_link_publish_handles(void);
// The controller's ACL data length D.
UINT16 l2c_acl_data_size(void);

// ---- l2c_csm.cc
void l2c_csm_execute(tL2C_CCB *p_ccb, UINT8 event, void *p_data);
void l2c_enqueue_peer_data(tL2C_CCB *p_ccb, BT_HDR *p_buf);
const char *l2c_csm_get_event_name(UINT8 event);
const char *l2c_csm_state_name(UINT8 state);

// ---- l2c_fcr.cc
UINT8 l2c_fcr_chk_chan_modes(tL2C_CCB *p_ccb);
BOOLEAN l2c_fcr_adj_our_req_options(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg);
UINT8 l2c_fcr_process_peer_cfg_req(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg);
void l2c_fcr_adj_our_rsp_options(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg);
void l2c_fcr_adj_monitor_retran_timeout(tL2C_CCB *p_ccb);
BOOLEAN l2c_fcr_renegotiate_chan(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg);
void l2c_fcr_cleanup(tL2C_CCB *p_ccb);
// A received PDU: offset at the control field, length counting control, payload and FCS.
void l2c_fcr_proc_pdu(tL2C_CCB *p_ccb, BT_HDR *p_buf);
void l2c_fcr_proc_tout(tL2C_CCB *p_ccb);
void l2c_fcr_proc_ack_tout(tL2C_CCB *p_ccb);
void l2c_fcr_start_timer(tL2C_CCB *p_ccb);
void l2c_fcr_stop_timer(tL2C_CCB *p_ccb);
void l2c_fcr_send_S_frame(tL2C_CCB *p_ccb, UINT8 function_code, UINT16 pf_bit);
BT_HDR *l2c_fcr_get_next_xmit_sdu_seg(tL2C_CCB *p_ccb, UINT16 max_packet_length);
BOOLEAN l2c_fcr_is_flow_controlled(tL2C_CCB *p_ccb);
BT_HDR *l2c_fcr_clone_buf(BT_HDR *p_buf, UINT16 new_offset, UINT16 no_of_bytes, UINT8 pool);
UINT16 l2c_fcr_tx_get_fcs(BT_HDR *p_buf);
UINT16 l2c_fcr_rx_get_fcs(BT_HDR *p_buf);
UINT16 l2c_fcr_updcrc(UINT16 icrc, const UINT8 *icp, UINT16 icnt);

// ---- The bring-up's list of peers this side is always master to (link only).
BOOLEAN zor_main_slave_exception(const BD_ADDR bd_addr);
