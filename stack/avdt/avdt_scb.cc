// AVDTP stream control blocks: the stream state machine (6 states by 48 events), lookup
// by handle (the handle is also the local SEID), allocation and release.
#include <cstring>

#include "avdt_ccb_act.h"
#include "avdt_scb_act.h"
#include "btu.h"

namespace {

// Indexed directly by p_scb->state in the trace of avdt_scb_event, so the names must stay in the
// numeric order of the states, the same order as avdt_scb_st_tbl.
constexpr const char *avdt_scb_st_str[] = {"SCB_IDLE_ST", "SCB_CONF_ST",   "SCB_OPENING_ST",
                                           "SCB_OPEN_ST", "SCB_STREAM_ST", "SCB_CLOSING_ST"};
// Indexed by event number for the trace in avdt_scb_event. The fixed size makes an extra name a
// compile error, but a missing one would only leave a null pointer at the end, and a swapped pair
// would only give misleading traces. Keep the order in step with the event numbers and with the
// rows of the six state tables.
constexpr const char *avdt_scb_evt_str[AVDT_SCB_NUM_EVTS] = {
    "API_REMOVE_EVT",         "API_WRITE_REQ_EVT",      "API_GETCONFIG_REQ_EVT",  "API_DELAY_RPT_REQ",
    "API_SETCONFIG_REQ_EVT",  "API_OPEN_REQ_EVT",       "API_CLOSE_REQ_EVT",      "API_RECONFIG_REQ_EVT",
    "API_SECURITY_REQ_EVT",   "API_ABORT_REQ_EVT",      "API_GETCONFIG_RSP_EVT",  "API_SETCONFIG_RSP_EVT",
    "API_SETCONFIG_REJ_EVT",  "API_OPEN_RSP_EVT",       "API_CLOSE_RSP_EVT",      "API_RECONFIG_RSP_EVT",
    "API_SECURITY_RSP_EVT",   "API_ABORT_RSP_EVT",      "MSG_SETCONFIG_CMD_EVT",  "MSG_GETCONFIG_CMD_EVT",
    "MSG_OPEN_CMD_EVT",       "MSG_START_CMD_EVT",      "MSG_SUSPEND_CMD_EVT",    "MSG_CLOSE_CMD_EVT",
    "MSG_ABORT_CMD_EVT",      "MSG_RECONFIG_CMD_EVT",   "MSG_SECURITY_CMD_EVT",   "MSG_DELAY_RPT_CMD_EVT",
    "MSG_DELAY_RPT_RSP_EVT",  "MSG_SETCONFIG_RSP_EVT",  "MSG_GETCONFIG_RSP_EVT",  "MSG_OPEN_RSP_EVT",
    "MSG_START_RSP_EVT",      "MSG_SUSPEND_RSP_EVT",    "MSG_CLOSE_RSP_EVT",      "MSG_ABORT_RSP_EVT",
    "MSG_RECONFIG_RSP_EVT",   "MSG_SECURITY_RSP_EVT",   "MSG_SETCONFIG_REJ_EVT",  "MSG_OPEN_REJ_EVT",
    "MSG_START_REJ_EVT",      "MSG_SUSPEND_REJ_EVT",    "TC_TOUT_EVT",            "TC_OPEN_EVT",
    "TC_CLOSE_EVT",           "TC_CONG_EVT",            "TC_DATA_EVT",            "CC_CLOSE_EVT"};

// In the order of the action numbers of the state tables.
constexpr tAVDT_SCB_ACTION avdt_scb_action[AVDT_SCB_NUM_ACTIONS] = {
    avdt_scb_hdl_abort_cmd,     avdt_scb_hdl_abort_rsp,     avdt_scb_hdl_close_cmd,
    avdt_scb_hdl_close_rsp,     avdt_scb_hdl_getconfig_cmd, avdt_scb_hdl_getconfig_rsp,
    avdt_scb_hdl_open_cmd,      avdt_scb_hdl_open_rej,      avdt_scb_hdl_open_rsp,
    avdt_scb_hdl_pkt,           avdt_scb_drop_pkt,          avdt_scb_hdl_reconfig_cmd,
    avdt_scb_hdl_reconfig_rsp,  avdt_scb_hdl_security_cmd,  avdt_scb_hdl_security_rsp,
    avdt_scb_hdl_setconfig_cmd, avdt_scb_hdl_setconfig_rej, avdt_scb_hdl_setconfig_rsp,
    avdt_scb_hdl_start_cmd,     avdt_scb_hdl_start_rsp,     avdt_scb_hdl_suspend_cmd,
    avdt_scb_hdl_suspend_rsp,   avdt_scb_hdl_tc_close,      avdt_scb_hdl_tc_close_sto,
    avdt_scb_hdl_tc_open,       avdt_scb_hdl_tc_open_sto,   avdt_scb_snd_delay_rpt_req,
    avdt_scb_hdl_delay_rpt_cmd, avdt_scb_hdl_delay_rpt_rsp, avdt_scb_hdl_write_req,
    avdt_scb_snd_abort_req,     avdt_scb_snd_abort_rsp,     avdt_scb_snd_close_req,
    avdt_scb_snd_stream_close,  avdt_scb_snd_close_rsp,     avdt_scb_snd_getconfig_req,
    avdt_scb_snd_getconfig_rsp, avdt_scb_snd_open_req,      avdt_scb_snd_open_rsp,
    avdt_scb_snd_reconfig_req,  avdt_scb_snd_reconfig_rsp,  avdt_scb_snd_security_req,
    avdt_scb_snd_security_rsp,  avdt_scb_snd_setconfig_req, avdt_scb_snd_setconfig_rej,
    avdt_scb_snd_setconfig_rsp, avdt_scb_snd_tc_close,      avdt_scb_cb_err,
    avdt_scb_cong_state,        avdt_scb_rej_state,         avdt_scb_rej_in_use,
    avdt_scb_rej_not_in_use,    avdt_scb_set_remove,        avdt_scb_free_pkt,
    avdt_scb_clr_pkt,           avdt_scb_chk_snd_pkt,       avdt_scb_tc_timer,
    avdt_scb_clr_vars,          avdt_scb_dealloc};

// Numbers for the actions, used as cells of the state tables and as indexes into avdt_scb_action.
// Each name must sit at the same position as its function there: HDL_CLOSE_CMD is third, so it has
// value 2 and selects avdt_scb_hdl_close_cmd. A new action has to be inserted at the same place in
// both lists.
enum : UINT8 {
  HDL_ABORT_CMD, HDL_ABORT_RSP, HDL_CLOSE_CMD, HDL_CLOSE_RSP, HDL_GETCONFIG_CMD, HDL_GETCONFIG_RSP,
  HDL_OPEN_CMD, HDL_OPEN_REJ, HDL_OPEN_RSP, HDL_PKT, DROP_PKT, HDL_RECONFIG_CMD, HDL_RECONFIG_RSP,
  HDL_SECURITY_CMD, HDL_SECURITY_RSP, HDL_SETCONFIG_CMD, HDL_SETCONFIG_REJ, HDL_SETCONFIG_RSP,
  HDL_START_CMD, HDL_START_RSP, HDL_SUSPEND_CMD, HDL_SUSPEND_RSP, HDL_TC_CLOSE, HDL_TC_CLOSE_STO,
  HDL_TC_OPEN, HDL_TC_OPEN_STO, SND_DELAY_RPT_REQ, HDL_DELAY_RPT_CMD, HDL_DELAY_RPT_RSP, HDL_WRITE_REQ,
  SND_ABORT_REQ, SND_ABORT_RSP, SND_CLOSE_REQ, SND_STREAM_CLOSE, SND_CLOSE_RSP, SND_GETCONFIG_REQ,
  SND_GETCONFIG_RSP, SND_OPEN_REQ, SND_OPEN_RSP, SND_RECONFIG_REQ, SND_RECONFIG_RSP, SND_SECURITY_REQ,
  SND_SECURITY_RSP, SND_SETCONFIG_REQ, SND_SETCONFIG_REJ, SND_SETCONFIG_RSP, SND_TC_CLOSE, CB_ERR,
  CONG_STATE, REJ_STATE, REJ_IN_USE, REJ_NOT_IN_USE, SET_REMOVE, FREE_PKT, CLR_PKT, CHK_SND_PKT,
  TC_TIMER, CLR_VARS, DEALLOC,
  // One past the last action number, so it can't collide with a real action. With the 59 actions
  // listed here DEALLOC is 58 and IGNORE is 59. It is not a valid index into avdt_scb_action, so
  // it must be tested for before any call through that table.
  IGNORE = AVDT_SCB_NUM_ACTIONS
};
// Catches an action added to or dropped from this enum without a matching AVDT_SCB_NUM_ACTIONS. It
// compares counts only: two names swapped in one of the lists still compile and would make the
// tables call the wrong function.
static_assert(DEALLOC == AVDT_SCB_NUM_ACTIONS - 1, "one action number per action");
// Short state names for the third column of the tables. They are the real state values, since
// avdt_scb_event copies that column straight into p_scb->state.
constexpr UINT8 IDLE = AVDT_SCB_IDLE_ST, CONF = AVDT_SCB_CONF_ST, OPENING = AVDT_SCB_OPENING_ST,
                OPEN = AVDT_SCB_OPEN_ST, STREAM = AVDT_SCB_STREAM_ST, CLOSING = AVDT_SCB_CLOSING_ST;

// A table has one row for each event and is found by position, as the event names in the rows are
// only comments. A row left out shifts the later ones up and leaves zeros at the end, and zero
// means HDL_ABORT_CMD, not IGNORE. A row with a single action must put it in the first column,
// because an IGNORE there ends the row.
typedef UINT8 tAVDT_SCB_ST_TBL[AVDT_SCB_NUM_EVTS][3];

// One row per event in event order: first action, second action, next state.
constexpr tAVDT_SCB_ST_TBL avdt_scb_st_idle = {
    /* API_REMOVE_EVT */ {DEALLOC, IGNORE, IDLE},
    /* API_WRITE_REQ_EVT */ {FREE_PKT, IGNORE, IDLE},
    /* API_GETCONFIG_REQ_EVT */ {IGNORE, IGNORE, IDLE},
    /* API_DELAY_RPT_REQ */ {IGNORE, IGNORE, IDLE},
    /* API_SETCONFIG_REQ_EVT */ {SND_SETCONFIG_REQ, IGNORE, IDLE},
    /* API_OPEN_REQ_EVT */ {IGNORE, IGNORE, IDLE},
    /* API_CLOSE_REQ_EVT */ {IGNORE, IGNORE, IDLE},
    /* API_RECONFIG_REQ_EVT */ {CB_ERR, IGNORE, IDLE},
    /* API_SECURITY_REQ_EVT */ {CB_ERR, IGNORE, IDLE},
    /* API_ABORT_REQ_EVT */ {IGNORE, IGNORE, IDLE},
    /* API_GETCONFIG_RSP_EVT */ {IGNORE, IGNORE, IDLE},
    /* API_SETCONFIG_RSP_EVT */ {SND_SETCONFIG_RSP, IGNORE, CONF},
    /* API_SETCONFIG_REJ_EVT */ {SND_SETCONFIG_REJ, IGNORE, IDLE},
    /* API_OPEN_RSP_EVT */ {IGNORE, IGNORE, IDLE},
    /* API_CLOSE_RSP_EVT */ {IGNORE, IGNORE, IDLE},
    /* API_RECONFIG_RSP_EVT */ {IGNORE, IGNORE, IDLE},
    /* API_SECURITY_RSP_EVT */ {IGNORE, IGNORE, IDLE},
    /* API_ABORT_RSP_EVT */ {SND_ABORT_RSP, IGNORE, IDLE},
    /* MSG_SETCONFIG_CMD_EVT */ {HDL_SETCONFIG_CMD, IGNORE, IDLE},
    /* MSG_GETCONFIG_CMD_EVT */ {REJ_STATE, IGNORE, IDLE},
    /* MSG_OPEN_CMD_EVT */ {REJ_STATE, IGNORE, IDLE},
    /* MSG_START_CMD_EVT */ {IGNORE, IGNORE, IDLE},
    /* MSG_SUSPEND_CMD_EVT */ {IGNORE, IGNORE, IDLE},
    /* MSG_CLOSE_CMD_EVT */ {REJ_STATE, IGNORE, IDLE},
    /* MSG_ABORT_CMD_EVT */ {HDL_ABORT_CMD, IGNORE, IDLE},
    /* MSG_RECONFIG_CMD_EVT */ {REJ_NOT_IN_USE, IGNORE, IDLE},
    /* MSG_SECURITY_CMD_EVT */ {REJ_STATE, IGNORE, IDLE},
    /* MSG_DELAY_RPT_CMD_EVT */ {REJ_STATE, IGNORE, IDLE},
    /* MSG_DELAY_RPT_RSP_EVT */ {HDL_DELAY_RPT_RSP, IGNORE, IDLE},
    /* MSG_SETCONFIG_RSP_EVT */ {HDL_SETCONFIG_RSP, IGNORE, CONF},
    /* MSG_GETCONFIG_RSP_EVT */ {IGNORE, IGNORE, IDLE},
    /* MSG_OPEN_RSP_EVT */ {IGNORE, IGNORE, IDLE},
    /* MSG_START_RSP_EVT */ {IGNORE, IGNORE, IDLE},
    /* MSG_SUSPEND_RSP_EVT */ {IGNORE, IGNORE, IDLE},
    /* MSG_CLOSE_RSP_EVT */ {IGNORE, IGNORE, IDLE},
    /* MSG_ABORT_RSP_EVT */ {IGNORE, IGNORE, IDLE},
    /* MSG_RECONFIG_RSP_EVT */ {IGNORE, IGNORE, IDLE},
    /* MSG_SECURITY_RSP_EVT */ {IGNORE, IGNORE, IDLE},
    /* MSG_SETCONFIG_REJ_EVT */ {HDL_SETCONFIG_REJ, IGNORE, IDLE},
    /* MSG_OPEN_REJ_EVT */ {IGNORE, IGNORE, IDLE},
    /* MSG_START_REJ_EVT */ {HDL_START_RSP, IGNORE, IDLE},
    /* MSG_SUSPEND_REJ_EVT */ {HDL_SUSPEND_RSP, IGNORE, IDLE},
    /* TC_TOUT_EVT */ {IGNORE, IGNORE, IDLE},
    /* TC_OPEN_EVT */ {IGNORE, IGNORE, IDLE},
    /* TC_CLOSE_EVT */ {IGNORE, IGNORE, IDLE},
    /* TC_CONG_EVT */ {IGNORE, IGNORE, IDLE},
    /* TC_DATA_EVT */ {DROP_PKT, IGNORE, IDLE},
    /* CC_CLOSE_EVT */ {CLR_VARS, IGNORE, IDLE}};

// Configured, but with no transport channel yet, so written packets are freed and incoming data is
// dropped. An open response, sent or received, leads to OPENING, while a rejected open falls back
// to IDLE. A close request is sent as an abort here, and the block stays in CONF until the abort
// response runs HDL_ABORT_RSP and HDL_TC_CLOSE and returns it to IDLE. Loss of the control channel
// goes straight to IDLE through HDL_TC_CLOSE, whereas the next three states pass through CLOSING.
constexpr tAVDT_SCB_ST_TBL avdt_scb_st_conf = {
    /* API_REMOVE_EVT */ {SND_ABORT_REQ, SET_REMOVE, CONF},
    /* API_WRITE_REQ_EVT */ {FREE_PKT, IGNORE, CONF},
    /* API_GETCONFIG_REQ_EVT */ {SND_GETCONFIG_REQ, IGNORE, CONF},
    /* API_DELAY_RPT_REQ */ {SND_DELAY_RPT_REQ, IGNORE, CONF},
    /* API_SETCONFIG_REQ_EVT */ {CB_ERR, IGNORE, CONF},
    /* API_OPEN_REQ_EVT */ {SND_OPEN_REQ, IGNORE, CONF},
    /* API_CLOSE_REQ_EVT */ {SND_ABORT_REQ, IGNORE, CONF},
    /* API_RECONFIG_REQ_EVT */ {CB_ERR, IGNORE, CONF},
    /* API_SECURITY_REQ_EVT */ {SND_SECURITY_REQ, IGNORE, CONF},
    /* API_ABORT_REQ_EVT */ {SND_ABORT_REQ, IGNORE, CONF},
    /* API_GETCONFIG_RSP_EVT */ {SND_GETCONFIG_RSP, IGNORE, CONF},
    /* API_SETCONFIG_RSP_EVT */ {IGNORE, IGNORE, CONF},
    /* API_SETCONFIG_REJ_EVT */ {IGNORE, IGNORE, CONF},
    /* API_OPEN_RSP_EVT */ {SND_OPEN_RSP, IGNORE, OPENING},
    /* API_CLOSE_RSP_EVT */ {IGNORE, IGNORE, CONF},
    /* API_RECONFIG_RSP_EVT */ {IGNORE, IGNORE, CONF},
    /* API_SECURITY_RSP_EVT */ {SND_SECURITY_RSP, IGNORE, CONF},
    /* API_ABORT_RSP_EVT */ {SND_ABORT_RSP, HDL_TC_CLOSE, IDLE},
    /* MSG_SETCONFIG_CMD_EVT */ {REJ_IN_USE, IGNORE, CONF},
    /* MSG_GETCONFIG_CMD_EVT */ {HDL_GETCONFIG_CMD, IGNORE, CONF},
    /* MSG_OPEN_CMD_EVT */ {HDL_OPEN_CMD, IGNORE, CONF},
    /* MSG_START_CMD_EVT */ {IGNORE, IGNORE, CONF},
    /* MSG_SUSPEND_CMD_EVT */ {IGNORE, IGNORE, CONF},
    /* MSG_CLOSE_CMD_EVT */ {REJ_STATE, IGNORE, CONF},
    /* MSG_ABORT_CMD_EVT */ {HDL_ABORT_CMD, IGNORE, CONF},
    /* MSG_RECONFIG_CMD_EVT */ {REJ_STATE, IGNORE, CONF},
    /* MSG_SECURITY_CMD_EVT */ {HDL_SECURITY_CMD, IGNORE, CONF},
    /* MSG_DELAY_RPT_CMD_EVT */ {HDL_DELAY_RPT_CMD, IGNORE, CONF},
    /* MSG_DELAY_RPT_RSP_EVT */ {HDL_DELAY_RPT_RSP, IGNORE, CONF},
    /* MSG_SETCONFIG_RSP_EVT */ {IGNORE, IGNORE, CONF},
    /* MSG_GETCONFIG_RSP_EVT */ {HDL_GETCONFIG_RSP, IGNORE, CONF},
    /* MSG_OPEN_RSP_EVT */ {HDL_OPEN_RSP, IGNORE, OPENING},
    /* MSG_START_RSP_EVT */ {IGNORE, IGNORE, CONF},
    /* MSG_SUSPEND_RSP_EVT */ {IGNORE, IGNORE, CONF},
    /* MSG_CLOSE_RSP_EVT */ {IGNORE, IGNORE, CONF},
    /* MSG_ABORT_RSP_EVT */ {HDL_ABORT_RSP, HDL_TC_CLOSE, IDLE},
    /* MSG_RECONFIG_RSP_EVT */ {IGNORE, IGNORE, CONF},
    /* MSG_SECURITY_RSP_EVT */ {HDL_SECURITY_RSP, IGNORE, CONF},
    /* MSG_SETCONFIG_REJ_EVT */ {IGNORE, IGNORE, CONF},
    /* MSG_OPEN_REJ_EVT */ {HDL_OPEN_REJ, IGNORE, IDLE},
    /* MSG_START_REJ_EVT */ {HDL_START_RSP, IGNORE, CONF},
    /* MSG_SUSPEND_REJ_EVT */ {HDL_SUSPEND_RSP, IGNORE, CONF},
    /* TC_TOUT_EVT */ {IGNORE, IGNORE, CONF},
    /* TC_OPEN_EVT */ {IGNORE, IGNORE, CONF},
    /* TC_CLOSE_EVT */ {IGNORE, IGNORE, CONF},
    /* TC_CONG_EVT */ {IGNORE, IGNORE, CONF},
    /* TC_DATA_EVT */ {DROP_PKT, IGNORE, CONF},
    /* CC_CLOSE_EVT */ {HDL_TC_CLOSE, IGNORE, IDLE}};

// The open exchange is done and the transport channel is awaited: TC_OPEN_EVT leads to OPEN, and
// TC_TOUT_EVT sends an abort and moves to CLOSING. A close command from the peer leaves the state
// alone; the move to CLOSING comes with API_CLOSE_RSP_EVT, which sends the response before
// SND_TC_CLOSE, so the answer is issued ahead of the channel teardown. A removal request also
// sends a close and then runs SET_REMOVE, as the block can't be released while the close is under
// way.
constexpr tAVDT_SCB_ST_TBL avdt_scb_st_opening = {
    /* API_REMOVE_EVT */ {SND_CLOSE_REQ, SET_REMOVE, CLOSING},
    /* API_WRITE_REQ_EVT */ {FREE_PKT, IGNORE, OPENING},
    /* API_GETCONFIG_REQ_EVT */ {SND_GETCONFIG_REQ, IGNORE, OPENING},
    /* API_DELAY_RPT_REQ */ {SND_DELAY_RPT_REQ, IGNORE, OPENING},
    /* API_SETCONFIG_REQ_EVT */ {CB_ERR, IGNORE, OPENING},
    /* API_OPEN_REQ_EVT */ {CB_ERR, IGNORE, OPENING},
    /* API_CLOSE_REQ_EVT */ {SND_CLOSE_REQ, IGNORE, CLOSING},
    /* API_RECONFIG_REQ_EVT */ {CB_ERR, IGNORE, OPENING},
    /* API_SECURITY_REQ_EVT */ {SND_SECURITY_REQ, IGNORE, OPENING},
    /* API_ABORT_REQ_EVT */ {SND_ABORT_REQ, IGNORE, CLOSING},
    /* API_GETCONFIG_RSP_EVT */ {SND_GETCONFIG_RSP, IGNORE, OPENING},
    /* API_SETCONFIG_RSP_EVT */ {IGNORE, IGNORE, OPENING},
    /* API_SETCONFIG_REJ_EVT */ {IGNORE, IGNORE, OPENING},
    /* API_OPEN_RSP_EVT */ {IGNORE, IGNORE, OPENING},
    /* API_CLOSE_RSP_EVT */ {SND_CLOSE_RSP, SND_TC_CLOSE, CLOSING},
    /* API_RECONFIG_RSP_EVT */ {IGNORE, IGNORE, OPENING},
    /* API_SECURITY_RSP_EVT */ {SND_SECURITY_RSP, IGNORE, OPENING},
    /* API_ABORT_RSP_EVT */ {SND_ABORT_RSP, SND_TC_CLOSE, CLOSING},
    /* MSG_SETCONFIG_CMD_EVT */ {REJ_STATE, IGNORE, OPENING},
    /* MSG_GETCONFIG_CMD_EVT */ {HDL_GETCONFIG_CMD, IGNORE, OPENING},
    /* MSG_OPEN_CMD_EVT */ {REJ_STATE, IGNORE, OPENING},
    /* MSG_START_CMD_EVT */ {IGNORE, IGNORE, OPENING},
    /* MSG_SUSPEND_CMD_EVT */ {IGNORE, IGNORE, OPENING},
    /* MSG_CLOSE_CMD_EVT */ {HDL_CLOSE_CMD, IGNORE, OPENING},
    /* MSG_ABORT_CMD_EVT */ {HDL_ABORT_CMD, IGNORE, OPENING},
    /* MSG_RECONFIG_CMD_EVT */ {REJ_STATE, IGNORE, OPENING},
    /* MSG_SECURITY_CMD_EVT */ {HDL_SECURITY_CMD, IGNORE, OPENING},
    /* MSG_DELAY_RPT_CMD_EVT */ {HDL_DELAY_RPT_CMD, IGNORE, OPENING},
    /* MSG_DELAY_RPT_RSP_EVT */ {HDL_DELAY_RPT_RSP, IGNORE, OPENING},
    /* MSG_SETCONFIG_RSP_EVT */ {IGNORE, IGNORE, OPENING},
    /* MSG_GETCONFIG_RSP_EVT */ {HDL_GETCONFIG_RSP, IGNORE, OPENING},
    /* MSG_OPEN_RSP_EVT */ {IGNORE, IGNORE, OPENING},
    /* MSG_START_RSP_EVT */ {IGNORE, IGNORE, OPENING},
    /* MSG_SUSPEND_RSP_EVT */ {IGNORE, IGNORE, OPENING},
    /* MSG_CLOSE_RSP_EVT */ {IGNORE, IGNORE, OPENING},
    /* MSG_ABORT_RSP_EVT */ {SND_TC_CLOSE, HDL_ABORT_RSP, CLOSING},
    /* MSG_RECONFIG_RSP_EVT */ {IGNORE, IGNORE, OPENING},
    /* MSG_SECURITY_RSP_EVT */ {HDL_SECURITY_RSP, IGNORE, OPENING},
    /* MSG_SETCONFIG_REJ_EVT */ {IGNORE, IGNORE, OPENING},
    /* MSG_OPEN_REJ_EVT */ {IGNORE, IGNORE, OPENING},
    /* MSG_START_REJ_EVT */ {HDL_START_RSP, IGNORE, OPENING},
    /* MSG_SUSPEND_REJ_EVT */ {HDL_SUSPEND_RSP, IGNORE, OPENING},
    /* TC_TOUT_EVT */ {SND_ABORT_REQ, IGNORE, CLOSING},
    /* TC_OPEN_EVT */ {HDL_TC_OPEN, IGNORE, OPEN},
    /* TC_CLOSE_EVT */ {HDL_TC_CLOSE, IGNORE, IDLE},
    /* TC_CONG_EVT */ {CONG_STATE, IGNORE, OPENING},
    /* TC_DATA_EVT */ {DROP_PKT, IGNORE, OPENING},
    /* CC_CLOSE_EVT */ {SND_TC_CLOSE, IGNORE, CLOSING}};

// The channel is up but media isn't flowing, so data in both directions is still discarded. A
// start command or start response leads to STREAM, while a start rejection runs the same
// HDL_START_RSP action and stays here. This is the one state where a reconfigure request is sent
// rather than reported as an error. Further channel events use the separate HDL_TC_OPEN_STO and
// HDL_TC_CLOSE_STO actions and keep the state. After a close or abort response TC_TIMER runs,
// where OPENING would run SND_TC_CLOSE at once.
constexpr tAVDT_SCB_ST_TBL avdt_scb_st_open = {
    /* API_REMOVE_EVT */ {SND_CLOSE_REQ, SET_REMOVE, CLOSING},
    /* API_WRITE_REQ_EVT */ {FREE_PKT, IGNORE, OPEN},
    /* API_GETCONFIG_REQ_EVT */ {SND_GETCONFIG_REQ, IGNORE, OPEN},
    /* API_DELAY_RPT_REQ */ {SND_DELAY_RPT_REQ, IGNORE, OPEN},
    /* API_SETCONFIG_REQ_EVT */ {CB_ERR, IGNORE, OPEN},
    /* API_OPEN_REQ_EVT */ {CB_ERR, IGNORE, OPEN},
    /* API_CLOSE_REQ_EVT */ {SND_CLOSE_REQ, IGNORE, CLOSING},
    /* API_RECONFIG_REQ_EVT */ {SND_RECONFIG_REQ, IGNORE, OPEN},
    /* API_SECURITY_REQ_EVT */ {SND_SECURITY_REQ, IGNORE, OPEN},
    /* API_ABORT_REQ_EVT */ {SND_ABORT_REQ, IGNORE, CLOSING},
    /* API_GETCONFIG_RSP_EVT */ {SND_GETCONFIG_RSP, IGNORE, OPEN},
    /* API_SETCONFIG_RSP_EVT */ {IGNORE, IGNORE, OPEN},
    /* API_SETCONFIG_REJ_EVT */ {IGNORE, IGNORE, OPEN},
    /* API_OPEN_RSP_EVT */ {IGNORE, IGNORE, OPEN},
    /* API_CLOSE_RSP_EVT */ {SND_CLOSE_RSP, TC_TIMER, CLOSING},
    /* API_RECONFIG_RSP_EVT */ {SND_RECONFIG_RSP, IGNORE, OPEN},
    /* API_SECURITY_RSP_EVT */ {SND_SECURITY_RSP, IGNORE, OPEN},
    /* API_ABORT_RSP_EVT */ {SND_ABORT_RSP, TC_TIMER, CLOSING},
    /* MSG_SETCONFIG_CMD_EVT */ {REJ_STATE, IGNORE, OPEN},
    /* MSG_GETCONFIG_CMD_EVT */ {HDL_GETCONFIG_CMD, IGNORE, OPEN},
    /* MSG_OPEN_CMD_EVT */ {REJ_STATE, IGNORE, OPEN},
    /* MSG_START_CMD_EVT */ {HDL_START_CMD, IGNORE, STREAM},
    /* MSG_SUSPEND_CMD_EVT */ {IGNORE, IGNORE, OPEN},
    /* MSG_CLOSE_CMD_EVT */ {HDL_CLOSE_CMD, IGNORE, OPEN},
    /* MSG_ABORT_CMD_EVT */ {HDL_ABORT_CMD, IGNORE, OPEN},
    /* MSG_RECONFIG_CMD_EVT */ {HDL_RECONFIG_CMD, IGNORE, OPEN},
    /* MSG_SECURITY_CMD_EVT */ {HDL_SECURITY_CMD, IGNORE, OPEN},
    /* MSG_DELAY_RPT_CMD_EVT */ {HDL_DELAY_RPT_CMD, IGNORE, OPEN},
    /* MSG_DELAY_RPT_RSP_EVT */ {HDL_DELAY_RPT_RSP, IGNORE, OPEN},
    /* MSG_SETCONFIG_RSP_EVT */ {IGNORE, IGNORE, OPEN},
    /* MSG_GETCONFIG_RSP_EVT */ {HDL_GETCONFIG_RSP, IGNORE, OPEN},
    /* MSG_OPEN_RSP_EVT */ {IGNORE, IGNORE, OPEN},
    /* MSG_START_RSP_EVT */ {HDL_START_RSP, IGNORE, STREAM},
    /* MSG_SUSPEND_RSP_EVT */ {IGNORE, IGNORE, OPEN},
    /* MSG_CLOSE_RSP_EVT */ {IGNORE, IGNORE, OPEN},
    /* MSG_ABORT_RSP_EVT */ {IGNORE, IGNORE, IDLE},
    /* MSG_RECONFIG_RSP_EVT */ {HDL_RECONFIG_RSP, IGNORE, OPEN},
    /* MSG_SECURITY_RSP_EVT */ {HDL_SECURITY_RSP, IGNORE, OPEN},
    /* MSG_SETCONFIG_REJ_EVT */ {IGNORE, IGNORE, OPEN},
    /* MSG_OPEN_REJ_EVT */ {IGNORE, IGNORE, OPEN},
    /* MSG_START_REJ_EVT */ {HDL_START_RSP, IGNORE, OPEN},
    /* MSG_SUSPEND_REJ_EVT */ {HDL_SUSPEND_RSP, IGNORE, OPEN},
    /* TC_TOUT_EVT */ {IGNORE, IGNORE, OPEN},
    /* TC_OPEN_EVT */ {HDL_TC_OPEN_STO, IGNORE, OPEN},
    /* TC_CLOSE_EVT */ {HDL_TC_CLOSE_STO, IGNORE, OPEN},
    /* TC_CONG_EVT */ {CONG_STATE, IGNORE, OPEN},
    /* TC_DATA_EVT */ {DROP_PKT, IGNORE, OPEN},
    /* CC_CLOSE_EVT */ {SND_TC_CLOSE, IGNORE, CLOSING}};

// The only state that passes incoming data to HDL_PKT and accepts written packets. A write runs
// HDL_WRITE_REQ before CHK_SND_PKT, and a congestion change runs CONG_STATE before the same check,
// so both paths to sending go through CHK_SND_PKT after the block has been updated. A suspend
// command or response runs CLR_PKT on its way back to OPEN, so no pending packet is carried into a
// state that doesn't send. An abort command also clears the packet, but the state changes only
// with API_ABORT_RSP_EVT.
constexpr tAVDT_SCB_ST_TBL avdt_scb_st_stream = {
    /* API_REMOVE_EVT */ {SND_STREAM_CLOSE, SET_REMOVE, CLOSING},
    /* API_WRITE_REQ_EVT */ {HDL_WRITE_REQ, CHK_SND_PKT, STREAM},
    /* API_GETCONFIG_REQ_EVT */ {SND_GETCONFIG_REQ, IGNORE, STREAM},
    /* API_DELAY_RPT_REQ */ {SND_DELAY_RPT_REQ, IGNORE, STREAM},
    /* API_SETCONFIG_REQ_EVT */ {CB_ERR, IGNORE, STREAM},
    /* API_OPEN_REQ_EVT */ {CB_ERR, IGNORE, STREAM},
    /* API_CLOSE_REQ_EVT */ {SND_STREAM_CLOSE, IGNORE, CLOSING},
    /* API_RECONFIG_REQ_EVT */ {CB_ERR, IGNORE, STREAM},
    /* API_SECURITY_REQ_EVT */ {SND_SECURITY_REQ, IGNORE, STREAM},
    /* API_ABORT_REQ_EVT */ {SND_ABORT_REQ, CLR_PKT, CLOSING},
    /* API_GETCONFIG_RSP_EVT */ {SND_GETCONFIG_RSP, IGNORE, STREAM},
    /* API_SETCONFIG_RSP_EVT */ {IGNORE, IGNORE, STREAM},
    /* API_SETCONFIG_REJ_EVT */ {IGNORE, IGNORE, STREAM},
    /* API_OPEN_RSP_EVT */ {IGNORE, IGNORE, STREAM},
    /* API_CLOSE_RSP_EVT */ {SND_CLOSE_RSP, TC_TIMER, CLOSING},
    /* API_RECONFIG_RSP_EVT */ {IGNORE, IGNORE, STREAM},
    /* API_SECURITY_RSP_EVT */ {SND_SECURITY_RSP, IGNORE, STREAM},
    /* API_ABORT_RSP_EVT */ {SND_ABORT_RSP, TC_TIMER, CLOSING},
    /* MSG_SETCONFIG_CMD_EVT */ {REJ_STATE, IGNORE, STREAM},
    /* MSG_GETCONFIG_CMD_EVT */ {HDL_GETCONFIG_CMD, IGNORE, STREAM},
    /* MSG_OPEN_CMD_EVT */ {REJ_STATE, IGNORE, STREAM},
    /* MSG_START_CMD_EVT */ {IGNORE, IGNORE, STREAM},
    /* MSG_SUSPEND_CMD_EVT */ {HDL_SUSPEND_CMD, CLR_PKT, OPEN},
    /* MSG_CLOSE_CMD_EVT */ {HDL_CLOSE_CMD, IGNORE, STREAM},
    /* MSG_ABORT_CMD_EVT */ {HDL_ABORT_CMD, CLR_PKT, STREAM},
    /* MSG_RECONFIG_CMD_EVT */ {REJ_STATE, IGNORE, STREAM},
    /* MSG_SECURITY_CMD_EVT */ {HDL_SECURITY_CMD, IGNORE, STREAM},
    /* MSG_DELAY_RPT_CMD_EVT */ {HDL_DELAY_RPT_CMD, IGNORE, STREAM},
    /* MSG_DELAY_RPT_RSP_EVT */ {HDL_DELAY_RPT_RSP, IGNORE, STREAM},
    /* MSG_SETCONFIG_RSP_EVT */ {IGNORE, IGNORE, STREAM},
    /* MSG_GETCONFIG_RSP_EVT */ {HDL_GETCONFIG_RSP, IGNORE, STREAM},
    /* MSG_OPEN_RSP_EVT */ {IGNORE, IGNORE, STREAM},
    /* MSG_START_RSP_EVT */ {IGNORE, IGNORE, STREAM},
    /* MSG_SUSPEND_RSP_EVT */ {HDL_SUSPEND_RSP, CLR_PKT, OPEN},
    /* MSG_CLOSE_RSP_EVT */ {IGNORE, IGNORE, STREAM},
    /* MSG_ABORT_RSP_EVT */ {IGNORE, IGNORE, STREAM},
    /* MSG_RECONFIG_RSP_EVT */ {HDL_RECONFIG_RSP, IGNORE, STREAM},
    /* MSG_SECURITY_RSP_EVT */ {HDL_SECURITY_RSP, IGNORE, STREAM},
    /* MSG_SETCONFIG_REJ_EVT */ {IGNORE, IGNORE, STREAM},
    /* MSG_OPEN_REJ_EVT */ {IGNORE, IGNORE, STREAM},
    /* MSG_START_REJ_EVT */ {HDL_START_RSP, IGNORE, STREAM},
    /* MSG_SUSPEND_REJ_EVT */ {HDL_SUSPEND_RSP, IGNORE, STREAM},
    /* TC_TOUT_EVT */ {IGNORE, IGNORE, STREAM},
    /* TC_OPEN_EVT */ {IGNORE, IGNORE, STREAM},
    /* TC_CLOSE_EVT */ {HDL_TC_CLOSE, IGNORE, IDLE},
    /* TC_CONG_EVT */ {CONG_STATE, CHK_SND_PKT, STREAM},
    /* TC_DATA_EVT */ {HDL_PKT, IGNORE, STREAM},
    /* CC_CLOSE_EVT */ {SND_TC_CLOSE, IGNORE, CLOSING}};

// A waiting state: the only row that leaves it is TC_CLOSE_EVT, which runs HDL_TC_CLOSE and goes
// to IDLE. A close or abort response, a timeout and even a late TC_OPEN_EVT all run SND_TC_CLOSE,
// so a channel that comes up during the close is taken down again. Further open, close and abort
// requests from the application are ignored, and a removal request only runs SET_REMOVE.
constexpr tAVDT_SCB_ST_TBL avdt_scb_st_closing = {
    /* API_REMOVE_EVT */ {SET_REMOVE, IGNORE, CLOSING},
    /* API_WRITE_REQ_EVT */ {FREE_PKT, IGNORE, CLOSING},
    /* API_GETCONFIG_REQ_EVT */ {IGNORE, IGNORE, CLOSING},
    /* API_DELAY_RPT_REQ */ {IGNORE, IGNORE, CLOSING},
    /* API_SETCONFIG_REQ_EVT */ {CB_ERR, IGNORE, CLOSING},
    /* API_OPEN_REQ_EVT */ {IGNORE, IGNORE, CLOSING},
    /* API_CLOSE_REQ_EVT */ {IGNORE, IGNORE, CLOSING},
    /* API_RECONFIG_REQ_EVT */ {CB_ERR, IGNORE, CLOSING},
    /* API_SECURITY_REQ_EVT */ {CB_ERR, IGNORE, CLOSING},
    /* API_ABORT_REQ_EVT */ {IGNORE, IGNORE, CLOSING},
    /* API_GETCONFIG_RSP_EVT */ {IGNORE, IGNORE, CLOSING},
    /* API_SETCONFIG_RSP_EVT */ {IGNORE, IGNORE, CLOSING},
    /* API_SETCONFIG_REJ_EVT */ {IGNORE, IGNORE, CLOSING},
    /* API_OPEN_RSP_EVT */ {IGNORE, IGNORE, CLOSING},
    /* API_CLOSE_RSP_EVT */ {IGNORE, IGNORE, CLOSING},
    /* API_RECONFIG_RSP_EVT */ {IGNORE, IGNORE, CLOSING},
    /* API_SECURITY_RSP_EVT */ {IGNORE, IGNORE, CLOSING},
    /* API_ABORT_RSP_EVT */ {SND_ABORT_RSP, IGNORE, CLOSING},
    /* MSG_SETCONFIG_CMD_EVT */ {REJ_STATE, IGNORE, CLOSING},
    /* MSG_GETCONFIG_CMD_EVT */ {REJ_STATE, IGNORE, CLOSING},
    /* MSG_OPEN_CMD_EVT */ {REJ_STATE, IGNORE, CLOSING},
    /* MSG_START_CMD_EVT */ {IGNORE, IGNORE, CLOSING},
    /* MSG_SUSPEND_CMD_EVT */ {IGNORE, IGNORE, CLOSING},
    /* MSG_CLOSE_CMD_EVT */ {REJ_STATE, IGNORE, CLOSING},
    /* MSG_ABORT_CMD_EVT */ {HDL_ABORT_CMD, IGNORE, CLOSING},
    /* MSG_RECONFIG_CMD_EVT */ {REJ_STATE, IGNORE, CLOSING},
    /* MSG_SECURITY_CMD_EVT */ {REJ_STATE, IGNORE, CLOSING},
    /* MSG_DELAY_RPT_CMD_EVT */ {REJ_STATE, IGNORE, CLOSING},
    /* MSG_DELAY_RPT_RSP_EVT */ {HDL_DELAY_RPT_RSP, IGNORE, CLOSING},
    /* MSG_SETCONFIG_RSP_EVT */ {IGNORE, IGNORE, CLOSING},
    /* MSG_GETCONFIG_RSP_EVT */ {IGNORE, IGNORE, CLOSING},
    /* MSG_OPEN_RSP_EVT */ {IGNORE, IGNORE, CLOSING},
    /* MSG_START_RSP_EVT */ {IGNORE, IGNORE, CLOSING},
    /* MSG_SUSPEND_RSP_EVT */ {IGNORE, IGNORE, CLOSING},
    /* MSG_CLOSE_RSP_EVT */ {SND_TC_CLOSE, HDL_CLOSE_RSP, CLOSING},
    /* MSG_ABORT_RSP_EVT */ {SND_TC_CLOSE, HDL_ABORT_RSP, CLOSING},
    /* MSG_RECONFIG_RSP_EVT */ {IGNORE, IGNORE, CLOSING},
    /* MSG_SECURITY_RSP_EVT */ {IGNORE, IGNORE, CLOSING},
    /* MSG_SETCONFIG_REJ_EVT */ {IGNORE, IGNORE, CLOSING},
    /* MSG_OPEN_REJ_EVT */ {IGNORE, IGNORE, CLOSING},
    /* MSG_START_REJ_EVT */ {HDL_START_RSP, IGNORE, CLOSING},
    /* MSG_SUSPEND_REJ_EVT */ {HDL_SUSPEND_RSP, IGNORE, CLOSING},
    /* TC_TOUT_EVT */ {SND_TC_CLOSE, IGNORE, CLOSING},
    /* TC_OPEN_EVT */ {SND_TC_CLOSE, IGNORE, CLOSING},
    /* TC_CLOSE_EVT */ {HDL_TC_CLOSE, IGNORE, IDLE},
    /* TC_CONG_EVT */ {IGNORE, IGNORE, CLOSING},
    /* TC_DATA_EVT */ {DROP_PKT, IGNORE, CLOSING},
    /* CC_CLOSE_EVT */ {IGNORE, IGNORE, CLOSING}};
// Indexed by p_scb->state, so the entries must follow the numeric state values, starting with idle
// at 0. The length comes from the list itself; a state added here also needs a name in
// avdt_scb_st_str and a wider range check in avdt_scb_event.
constexpr const tAVDT_SCB_ST_TBL *avdt_scb_st_tbl[] = {&avdt_scb_st_idle,    &avdt_scb_st_conf,
                                                       &avdt_scb_st_opening, &avdt_scb_st_open,
                                                       &avdt_scb_st_stream,  &avdt_scb_st_closing};

}  // namespace

// Runs one event through the state machine: the current state picks a table, the event picks a
// row, and the row gives the next state and up to two actions. For example, API_OPEN_RSP_EVT in
// CONF finds {SND_OPEN_RSP, IGNORE, OPENING}, so the state becomes OPENING and then
// avdt_scb_snd_open_rsp is called. p_scb must not be null, and p_data is handed unchanged to both
// actions, so its meaning depends on the event.
void avdt_scb_event(tAVDT_SCB *p_scb, UINT8 event, void *p_data) {
  // Both values are used as array indexes below, so anything out of range is dropped here, without
  // a trace, a state change or any use of p_data.
  if (event >= AVDT_SCB_NUM_EVTS || p_scb->state > AVDT_SCB_CLOSING_ST) return;
  AVDT_TRACE_EVENT("SCB hdl=%d event=%d/%s state=%s", avdt_scb_to_hdl(p_scb), event, avdt_scb_evt_str[event],
                   avdt_scb_st_str[p_scb->state]);
  // Actions receive only the block and p_data, not the event number, and some serve several
  // events: HDL_START_RSP runs for both MSG_START_RSP_EVT and MSG_START_REJ_EVT. The number is
  // therefore stored before they are called.
  p_scb->curr_evt = event;
  // Points into a constant table, so the row stays valid even if the first action changes the
  // state or clears the block. The second action always comes from this row, not from one chosen
  // by the new state.
  const UINT8 *row = (*avdt_scb_st_tbl[p_scb->state])[event];
  // Set before the actions run, so they already see the next state. If an action raises another
  // event on this block, that event is handled from the new state, and its result isn't
  // overwritten when control returns here.
  p_scb->state = row[2];
  // A first column of IGNORE ends the row, so the second action is reached only after a first one
  // has run. This test also keeps IGNORE from being used as an index.
  if (row[0] != IGNORE) {
    avdt_scb_action[row[0]](p_scb, p_data);
    if (row[1] != IGNORE) avdt_scb_action[row[1]](p_scb, p_data);
  }
}

// Turns a handle into its control block, or returns null with a warning when the handle is out of
// range or its slot is free. Callers must check the result, as handles can come from lists such as
// the ones in avdt_scb_verify.
tAVDT_SCB *avdt_scb_by_hdl(UINT8 hdl) {
  // Handles start at 1, so handle 1 is scb[0] and handle AVDT_NUM_SEPS is the last slot. Zero has
  // to be refused, because hdl - 1 would then index before the array.
  if (hdl < 1 || hdl > AVDT_NUM_SEPS) {
    AVDT_TRACE_WARNING("scb hdl %d out of range", hdl);
    return nullptr;
  }
  tAVDT_SCB *p_scb = &avdt_cb.scb[hdl - 1];
  // A handle stays in range after its stream is released, and this flag is what rejects it. Once
  // the slot is allocated again, the same handle refers to the new stream.
  if (!p_scb->allocated) {
    AVDT_TRACE_WARNING("scb hdl %d not allocated", hdl);
    return nullptr;
  }
  return p_scb;
}

// The reverse of avdt_scb_by_hdl: the block at index 2 has handle 3. The pointer must lie inside
// avdt_cb.scb, since the result is the distance from its start. The allocated flag isn't checked,
// so it also works for a free slot.
UINT8 avdt_scb_to_hdl(const tAVDT_SCB *p_scb) { return static_cast<UINT8>(p_scb - avdt_cb.scb + 1); }

// Puts each slot into the free state that avdt_scb_alloc looks for, with no stream or link
// attached.
void avdt_scb_init() {
  for (auto &scb : avdt_cb.scb) {
    // Must come before the assignment, which wipes timer_entry; a timer still running would be
    // left with a cleared entry.
    btu_stop_timer(&scb.timer_entry);
    scb = tAVDT_SCB{};
  }
}

// Takes the lowest free slot, resets it and fills it from p_cs, which must not be null. The
// structure is copied by assignment, so the caller's own object need not outlive the call, though
// anything it points to is shared. The handle follows from the slot, so a released handle can soon
// be given out again. Returns null when all AVDT_NUM_SEPS slots are in use.
tAVDT_SCB *avdt_scb_alloc(const tAVDT_CS *p_cs) {
  for (UINT8 i = 0; i < AVDT_NUM_SEPS; ++i) {
    tAVDT_SCB *p_scb = &avdt_cb.scb[i];
    if (p_scb->allocated) continue;
    *p_scb = tAVDT_SCB{};
    // Set after the reset, which would clear it again. From here on avdt_scb_by_hdl accepts the
    // handle.
    p_scb->allocated = TRUE;
    p_scb->cs = *p_cs;
    // The queue has to be ready from the start, since avdt_scb_dealloc drains it even if nothing
    // was ever queued.
    GKI_init_q(&p_scb->frag_q);
    // Holds the address of the block as an integer, so that a timer expiry can be traced back to
    // its stream. It is set on each allocation because the reset above clears it.
    p_scb->timer_entry.param = reinterpret_cast<uintptr_t>(p_scb);
    // Channel ids for multiplexing are worked out only when the configuration includes
    // AVDT_PSC_MUX. The report id needs AVDT_PSC_REPORT as well: with MUX alone only the media id
    // is set, and with REPORT alone neither is, so the values copied from p_cs remain.
    if (p_scb->cs.cfg.psc_mask & AVDT_PSC_MUX) {
      p_scb->cs.cfg.mux_tcid_media = avdt_ad_type_to_tcid(AVDT_CHAN_MEDIA, p_scb);
      if (p_scb->cs.cfg.psc_mask & AVDT_PSC_REPORT)
        p_scb->cs.cfg.mux_tcid_report = avdt_ad_type_to_tcid(AVDT_CHAN_REPORT, p_scb);
    }
    AVDT_TRACE_DEBUG("avdt_scb_alloc hdl=%d, psc_mask:0x%x", i + 1, p_scb->cs.cfg.psc_mask);
    return p_scb;
  }
  // Reached only when the loop found no free slot; no block has been changed.
  AVDT_TRACE_WARNING("Out of scbs");
  return nullptr;
}

// Releases a block and the buffers it owns, leaving the slot free for avdt_scb_alloc. The unused
// second parameter gives it the signature of an action, so the idle table can run it as DEALLOC on
// API_REMOVE_EVT. The row pairs it with IGNORE, so no second action runs on the cleared block.
void avdt_scb_dealloc(tAVDT_SCB *p_scb, void *) {
  AVDT_TRACE_DEBUG("avdt_scb_dealloc hdl=%d", avdt_scb_to_hdl(p_scb));
  // Timer and buffers are dealt with before the final reset, because the reset wipes the timer
  // entry, the queue and p_pkt, and the buffers could no longer be found to free them.
  btu_stop_timer(&p_scb->timer_entry);
  while (void *p = GKI_dequeue(&p_scb->frag_q)) GKI_freebuf(p);
  // A packet may or may not be pending, so null is a normal case here.
  if (p_scb->p_pkt != nullptr) GKI_freebuf(p_scb->p_pkt);
  *p_scb = tAVDT_SCB{};
}

// Checks that each listed stream belongs to p_ccb and is in the right state for a start or
// suspend. Returns 0 if all pass, otherwise the SEID of the first failure, with the reason in
// p_err_code. That output is written only on failure, so the caller must look at the return value
// first. An empty list passes. Nothing is changed in the streams themselves.
UINT8 avdt_scb_verify(tAVDT_CCB *p_ccb, UINT8 state, const UINT8 *p_seid, UINT16 num_seid, UINT8 *p_err_code) {
  for (UINT16 i = 0; i < num_seid; ++i) {
    // The SEIDs are local ones, which are the same numbers as the handles. An unknown, unallocated
    // or zero SEID gives null here and becomes AVDT_ERR_BAD_STATE below.
    const tAVDT_SCB *p_scb = avdt_scb_by_hdl(p_seid[i]);
    UINT8 err = 0;
    // The null test must stay first, as the others read the block. The last one refuses a stream
    // that exists but is attached to a different link.
    if (p_scb == nullptr || !p_scb->allocated || p_scb->p_ccb != p_ccb) {
      err = AVDT_ERR_BAD_STATE;
    } else {
      // Start needs a stream in OPEN; any other value of the state parameter is treated as a
      // suspend and needs STREAM. The parameter is an AVDT_VERIFY_ code, not a stream state.
      const UINT8 want = (state == AVDT_VERIFY_START || state == AVDT_VERIFY_START_ACP) ? AVDT_SCB_OPEN_ST
                                                                                         : AVDT_SCB_STREAM_ST;
      AVDT_TRACE_DEBUG("avdt_scb_verify state %d", p_scb->state);
      // A wrong state takes priority over the mask. With AVDT_VERIFY_SUSPEND_ACP, a stream in OPEN
      // gives AVDT_ERR_BAD_STATE whatever its nsc_mask holds; one in STREAM gives AVDT_ERR_NSC if
      // AVDT_NSC_SUSPEND is set, and passes if not.
      if (p_scb->state != want)
        err = AVDT_ERR_BAD_STATE;
      else if (state == AVDT_VERIFY_SUSPEND_ACP && (p_scb->cs.nsc_mask & AVDT_NSC_SUSPEND))
        err = AVDT_ERR_NSC;
      AVDT_TRACE_DEBUG("avdt_scb_verify state %d, nsc_mask0x%x, ret: %d", state, p_scb->cs.nsc_mask, err);
    }
    // Stops at the first failure, so later entries aren't checked. With the list {1, 2, 3} and
    // only stream 2 in the wrong state, the result is 2 and stream 3 is never looked at.
    if (err != 0) {
      *p_err_code = err;
      // A zero SEID never names a stream; report it as the first one so the caller sees a failure.
      return p_seid[i] != 0 ? p_seid[i] : AVDT_SEID_MIN;
    }
  }
  // Zero can't be confused with a failing stream, because the failure path above never returns it.
  return 0;
}

// Replaces the local SEIDs in the list with the peer's, in place. Anything that needs the local
// numbers, such as avdt_scb_verify, must run before it, and it must not be applied twice to one
// list, as the peer's numbers would then be looked up as local handles. An entry with no allocated
// block keeps its old value.
void avdt_scb_peer_seid_list(tAVDT_MULTI *p_multi) {
  // Bounded by AVDT_NUM_SEPS as well as by num_seps, so a larger count can't carry the loop past
  // that many entries; any beyond it are left as they were.
  for (UINT8 i = 0; i < p_multi->num_seps && i < AVDT_NUM_SEPS; ++i)
    if (const tAVDT_SCB *p_scb = avdt_scb_by_hdl(p_multi->seid_list[i]); p_scb != nullptr)
      p_multi->seid_list[i] = p_scb->peer_seid;
}
