// RFCOMM's control block, frame record, multiplexer and DLC state machines and their helpers.
#pragma once
#include "bt_trace.h"
#include "btu.h"
#include "gki.h"
#include "l2c_api.h"
#include "port_int.h"

#define RFCOMM_TRACE(level, ...)                                         \
  do {                                                                   \
    if (bt_trace_enabled(rfc_cb.trace_level, (level)))                   \
      LogMsg(TRACE_LAYER_RFCOMM | TRACE_ORG_STACK | (level), __VA_ARGS__); \
  } while (0)
#define RFCOMM_TRACE_ERROR(...) RFCOMM_TRACE(TRACE_TYPE_ERROR, __VA_ARGS__)
#define RFCOMM_TRACE_WARNING(...) RFCOMM_TRACE(TRACE_TYPE_WARNING, __VA_ARGS__)
#define RFCOMM_TRACE_API(...) RFCOMM_TRACE(TRACE_TYPE_API, __VA_ARGS__)
#define RFCOMM_TRACE_EVENT(...) RFCOMM_TRACE(TRACE_TYPE_EVENT, __VA_ARGS__)
#define RFCOMM_TRACE_DEBUG(...) RFCOMM_TRACE(TRACE_TYPE_DEBUG, __VA_ARGS__)

constexpr UINT16 BT_PSM_RFCOMM = 0x0003;
constexpr UINT16 RFCOMM_MTU = 1691;  // what we offer in L2CAP configuration
constexpr UINT16 RFCOMM_DEFAULT_PEER_MTU = 666;  // L2CAP's default 672 less header and FCS
constexpr UINT16 RFCOMM_HDR_AND_FCS = 6;
constexpr int MAX_BD_CONNECTIONS = 2;
constexpr int MAX_L2CAP_CHANNELS = 10;
constexpr UINT16 L2CAP_BASE_APPL_CID = 0x0040;
constexpr int RFCOMM_MAX_DLCI = 61;
constexpr UINT16 RFCOMM_CMD_OFFSET = L2CAP_MIN_OFFSET + 1;
constexpr UINT16 RFCOMM_TEST_OFFSET = 20;

// Frame types (control octet with P/F cleared) and octet layout.
constexpr UINT8 RFCOMM_SABME = 0x2F;
constexpr UINT8 RFCOMM_UA = 0x63;
constexpr UINT8 RFCOMM_DM = 0x0F;
constexpr UINT8 RFCOMM_DISC = 0x43;
constexpr UINT8 RFCOMM_UIH = 0xEF;
constexpr UINT8 RFCOMM_PF = 0x10;
constexpr UINT8 RFCOMM_EA = 0x01;
constexpr UINT8 RFCOMM_CR_MASK = 0x02;

// Multiplexer message types (type octet & 0xFC).
constexpr UINT8 RFCOMM_MX_PN = 0x80;
constexpr UINT8 RFCOMM_MX_RPN = 0x90;
constexpr UINT8 RFCOMM_MX_RLS = 0x50;
constexpr UINT8 RFCOMM_MX_MSC = 0xE0;
constexpr UINT8 RFCOMM_MX_TEST = 0x20;
constexpr UINT8 RFCOMM_MX_FCON = 0xA0;
constexpr UINT8 RFCOMM_MX_FCOFF = 0x60;
constexpr UINT8 RFCOMM_MX_NSC = 0x10;

constexpr UINT8 RFCOMM_PN_CONV_LAYER_CBFC_I = 0xF0;
constexpr UINT8 RFCOMM_PN_CONV_LAYER_CBFC_R = 0xE0;
constexpr UINT8 RFCOMM_PN_CONV_LAYER_TYPE_1 = 0;
constexpr UINT16 RFCOMM_PN_MTU_MIN = 23;
constexpr UINT16 RFCOMM_PN_MTU_MAX = 32767;
constexpr UINT8 RFCOMM_K_MAX = 7;
constexpr UINT16 RFCOMM_RPN_PM_MASK = 0x3F7F;
constexpr UINT16 RFCOMM_RPN_PM_RTR_ON_INPUT = 0x0400, RFCOMM_RPN_PM_RTR_ON_OUTPUT = 0x0800;
constexpr UINT16 RFCOMM_RPN_PM_RTC_ON_INPUT = 0x1000, RFCOMM_RPN_PM_RTC_ON_OUTPUT = 0x2000;
constexpr UINT8 PORT_FC_CTS_ON_BOTH = 0x0C;  // RTR both ways
constexpr UINT8 PORT_FC_DSR_ON_BOTH = 0x30;  // RTC both ways

// Events of both state machines.
constexpr UINT16 RFC_EVENT_SABME = 0, RFC_EVENT_UA = 1, RFC_EVENT_DM = 2, RFC_EVENT_DISC = 3,
                 RFC_EVENT_UIH = 4, RFC_EVENT_TIMEOUT = 5, RFC_EVENT_BAD_FRAME = 50;
constexpr UINT16 RFC_MX_EVENT_START_REQ = 6, RFC_MX_EVENT_START_RSP = 7, RFC_MX_EVENT_CLOSE_REQ = 8,
                 RFC_MX_EVENT_CONN_CNF = 9, RFC_MX_EVENT_CONN_IND = 10, RFC_MX_EVENT_CONF_CNF = 11,
                 RFC_MX_EVENT_CONF_IND = 12, RFC_MX_EVENT_DISC_IND = 14;
constexpr UINT16 RFC_EVENT_OPEN = 9, RFC_EVENT_ESTABLISH_RSP = 11, RFC_EVENT_CLOSE = 12,
                 RFC_EVENT_DATA = 14, RFC_EVENT_SEC_COMPLETE = 15;

// Multiplexer states.
constexpr UINT8 RFC_MX_STATE_IDLE = 0, RFC_MX_STATE_WAIT_CONN_CNF = 1, RFC_MX_STATE_CONFIGURE = 2,
                RFC_MX_STATE_SABME_WAIT_UA = 3, RFC_MX_STATE_WAIT_SABME = 4, RFC_MX_STATE_CONNECTED = 5,
                RFC_MX_STATE_DISC_WAIT_UA = 6;
// DLC states.
constexpr UINT8 RFC_STATE_CLOSED = 0, RFC_STATE_SABME_WAIT_UA = 1, RFC_STATE_ORIG_WAIT_SEC_CHECK = 2,
                RFC_STATE_TERM_WAIT_SEC_CHECK = 3, RFC_STATE_OPENED = 4, RFC_STATE_DISC_WAIT_UA = 5;
// Expected responses of a port.
constexpr UINT8 RFC_RSP_PN = 0x01, RFC_RSP_RPN_REPLY = 0x02, RFC_RSP_RPN = 0x04, RFC_RSP_MSC = 0x08,
                RFC_RSP_RLS = 0x10;
// Flow types of a session.
constexpr UINT8 PORT_FC_UNDEFINED = 0, PORT_FC_TS710 = 1, PORT_FC_CREDIT = 2;

// Timers (seconds).
constexpr UINT32 RFC_MCB_INIT_INACT_TIMER = 60, RFC_T2_TIMEOUT = 20, RFC_DISC_TIMEOUT = 3,
                 RFC_MCB_RELEASE_INACT_TIMER = 2, RFC_T1_TIMEOUT = 60, RFC_PORT_T1_TIMEOUT = 60,
                 RFC_PORT_T2_TIMEOUT = 20, RFC_L2CAP_ACCEPT_TIMEOUT = 120;

// The frame last received, with the values of the message last parsed.
struct tRFC_MX_FRAME {
  UINT8 dlci;
  UINT8 type;
  UINT8 cr;
  UINT8 ea;
  UINT8 pf;
  UINT8 credit;
  union {
    struct {
      UINT8 frame_type;
      UINT8 conv_layer;
      UINT8 priority;
      UINT8 t1;
      UINT16 mtu;
      UINT8 n2;
      UINT8 k;
    } pn;
    struct {
      UINT8 signals;
      UINT8 break_present;
      UINT8 break_duration;
    } msc;
    struct {
      UINT8 line_status;
    } rls;
    struct {
      UINT8 is_request;
      UINT8 baud_rate;
      UINT8 byte_size;
      UINT8 stop_bits;
      UINT8 parity;
      UINT8 parity_type;
      UINT8 fc_type;
      UINT8 xon_char;
      UINT8 xoff_char;
      UINT16 param_mask;
    } rpn;
    struct {
      UINT8 ea;
      UINT8 cr;
      UINT8 type;
    } nsc;
    struct {
      UINT8 *p_data;
      UINT16 data_len;
    } test;
  } u;
};

struct tRFC_MCB {
  tGKI_TIMER_ENTRY tle;
  tGKI_QUEUE cmd_q;
  UINT8 port_inx[RFCOMM_MAX_DLCI + 1];  // DLCI -> port handle, 0 none
  BD_ADDR bd_addr;
  UINT16 lcid;
  UINT16 peer_l2cap_mtu;  // less RFCOMM's header and FCS
  UINT8 state;
  BOOLEAN is_initiator;
  BOOLEAN local_cfg_sent;  // our configuration accepted
  BOOLEAN peer_cfg_rcvd;
  BOOLEAN restart_required;
  BOOLEAN peer_ready;
  UINT8 flow;
  BOOLEAN l2cap_congested;
  BOOLEAN is_disc_initiator;
  UINT16 pending_lcid;
  UINT8 pending_id;
  BOOLEAN peer_disc;  // the peer closed the session with DISC on DLCI 0
  UINT32 dm_dropped;  // DMs not queued while L2CAP was congested (a peer flooding closed DLCIs)
};

// While L2CAP is congested at most this many frames wait on a session before a DM answering
// the peer is dropped: a peer sending to DLCIs that are not open cannot take every buffer.
constexpr UINT16 RFC_MAX_QUEUED_DM = 8;

struct tRFCOMM_CB {
  tRFC_MX_FRAME rx_frame;
  tL2CAP_APPL_INFO reg_info;
  tRFC_MCB *p_rfc_lcid_mcb[MAX_L2CAP_CHANNELS];
  BOOLEAN peer_rx_disabled;  // the peer sent FCoff
  UINT8 last_mux;
  UINT8 last_port;
  tPORT port[MAX_RFC_PORTS];
  tRFC_MCB rfc_mcb[MAX_BD_CONNECTIONS];
  UINT8 trace_level;
};
extern tRFCOMM_CB rfc_cb;

// A command from the side that is the multiplexer's initiator has C/R 1.
inline UINT8 rfc_cr_cmd(const tRFC_MCB *p) { return p->is_initiator ? RFCOMM_CR_MASK : 0; }
inline UINT8 rfc_cr_rsp(const tRFC_MCB *p) { return p->is_initiator ? 0 : RFCOMM_CR_MASK; }
inline bool rfc_valid_dlci(UINT8 dlci) { return dlci == 0 || (dlci >= 2 && dlci <= RFCOMM_MAX_DLCI); }

// ---- Frames (rfc_ts_frames.cc)
void rfc_send_sabme(tRFC_MCB *p_mcb, UINT8 dlci);
void rfc_send_ua(tRFC_MCB *p_mcb, UINT8 dlci);
void rfc_send_dm(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN pf);
void rfc_send_disc(tRFC_MCB *p_mcb, UINT8 dlci);
void rfc_send_buf_uih(tRFC_MCB *p_mcb, UINT8 dlci, BT_HDR *p_buf);
void rfc_send_pn(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN is_command, UINT16 mtu, UINT8 cl, UINT8 k);
void rfc_send_fcon(tRFC_MCB *p_mcb, BOOLEAN is_command);
void rfc_send_fcoff(tRFC_MCB *p_mcb, BOOLEAN is_command);
void rfc_send_msc(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN is_command, tPORT_CTRL *p_pars);
void rfc_send_rls(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN is_command, UINT8 status);
void rfc_send_nsc(tRFC_MCB *p_mcb);
void rfc_send_rpn(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN is_command, tPORT_STATE *p_pars, UINT16 mask);
void rfc_send_test(tRFC_MCB *p_mcb, BOOLEAN is_command, BT_HDR *p_buf);
void rfc_send_credit(tRFC_MCB *p_mcb, UINT8 dlci, UINT8 credit);
UINT8 rfc_parse_data(tRFC_MCB *p_mcb, tRFC_MX_FRAME *p_frame, BT_HDR *p_buf);
void rfc_process_mx_message(tRFC_MCB *p_mcb, BT_HDR *p_buf);
UINT8 rfc_calc_fcs(UINT16 len, const UINT8 *p);
BOOLEAN rfc_check_fcs(UINT16 len, const UINT8 *p, UINT8 received_fcs);

// ---- Multiplexer (rfc_mx_fsm.cc)
void rfc_mx_sm_execute(tRFC_MCB *p_mcb, UINT16 event, void *p_data);
void rfc_process_fcon(tRFC_MCB *p_mcb, BOOLEAN is_command);
void rfc_process_fcoff(tRFC_MCB *p_mcb, BOOLEAN is_command);
void rfc_process_test_rsp(tRFC_MCB *p_mcb, BT_HDR *p_buf);
void rfc_process_nsc(tRFC_MCB *p_mcb, tRFC_MX_FRAME *p_frame);
void rfc_process_l2cap_congestion(tRFC_MCB *p_mcb, BOOLEAN is_congested);

// ---- DLCs (rfc_port_fsm.cc)
void rfc_port_sm_execute(tPORT *p_port, UINT16 event, void *p_data);
void rfc_process_pn(tRFC_MCB *p_mcb, BOOLEAN is_command, tRFC_MX_FRAME *p_frame);
void rfc_process_msc(tRFC_MCB *p_mcb, BOOLEAN is_command, tRFC_MX_FRAME *p_frame);
void rfc_process_rls(tRFC_MCB *p_mcb, BOOLEAN is_command, tRFC_MX_FRAME *p_frame);
void rfc_process_rpn(tRFC_MCB *p_mcb, BOOLEAN is_command, BOOLEAN is_request, tRFC_MX_FRAME *p_frame);
void rfc_inc_credit(tPORT *p_port, UINT8 credit);
void rfc_dec_credit(tPORT *p_port);
void rfc_sec_check_complete(BD_ADDR bd_addr, void *p_ref_data, UINT8 res);
void rfc_port_closed(tPORT *p_port);

// ---- Requests of the port layer (rfc_port_if.cc)
void RFCOMM_StartReq(tRFC_MCB *p_mcb);
void RFCOMM_StartRsp(tRFC_MCB *p_mcb, UINT16 result);
void RFCOMM_DlcEstablishReq(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 mtu);
void RFCOMM_DlcEstablishRsp(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 mtu, UINT16 result);
void RFCOMM_DlcReleaseReq(tRFC_MCB *p_mcb, UINT8 dlci);
void RFCOMM_DataReq(tRFC_MCB *p_mcb, UINT8 dlci, BT_HDR *p_buf);
void RFCOMM_ParNegReq(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 mtu);
void RFCOMM_ParNegRsp(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 mtu, UINT8 cl, UINT8 k);
void RFCOMM_PortNegReq(tRFC_MCB *p_mcb, UINT8 dlci, tPORT_STATE *p_pars);
void RFCOMM_PortNegRsp(tRFC_MCB *p_mcb, UINT8 dlci, tPORT_STATE *p_pars, UINT16 param_mask);
void RFCOMM_ControlReq(tRFC_MCB *p_mcb, UINT8 dlci, tPORT_CTRL *p_pars);
void RFCOMM_FlowReq(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN enable);
void RFCOMM_LineStatusReq(tRFC_MCB *p_mcb, UINT8 dlci, UINT8 status);

// ---- L2CAP callbacks (rfc_l2cap_if.cc)
void rfcomm_l2cap_if_init(void);
void RFCOMM_ConnectInd(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id);
void RFCOMM_ConnectCnf(UINT16 lcid, UINT16 result);
void RFCOMM_ConfigInd(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg);
void RFCOMM_ConfigCnf(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg);
void RFCOMM_DisconnectInd(UINT16 lcid, BOOLEAN is_conf_needed);
void RFCOMM_QoSViolationInd(BD_ADDR bd_addr);
void RFCOMM_BufDataInd(UINT16 lcid, BT_HDR *p_buf);
void RFCOMM_CongestionStatusInd(UINT16 lcid, BOOLEAN is_congested);

// ---- Utilities (rfc_utils.cc)
tRFC_MCB *rfc_alloc_multiplexer_channel(const BD_ADDR bd_addr, BOOLEAN is_initiator);
void rfc_release_multiplexer_channel(tRFC_MCB *p_mcb);
void rfc_check_mcb_active(tRFC_MCB *p_mcb);
void rfc_check_send_cmd(tRFC_MCB *p_mcb, BT_HDR *p_buf);
void rfc_save_lcid_mcb(tRFC_MCB *p_mcb, UINT16 lcid);
tRFC_MCB *rfc_find_lcid_mcb(UINT16 lcid);
void rfc_timer_start(tRFC_MCB *p_mcb, UINT16 timeout);
void rfc_timer_stop(tRFC_MCB *p_mcb);
void rfc_port_timer_start(tPORT *p_port, UINT16 timeout);
void rfc_port_timer_stop(tPORT *p_port);
void rfcomm_process_timeout(tGKI_TIMER_ENTRY *p_tle);
// The trace hook for a frame handed to L2CAP.
void rfc_trace_sent(BT_HDR *p_buf);
// Moves the ports a collision left on even DLCIs to the odd DLCI of their channel.
void rfc_become_acceptor(tRFC_MCB *p_mcb);
