// The FM transmitter module's state machine: one {action, next state} cell per event and
// state, laid out like the module's design table; the next state is stored before the
// action runs.
#include <iterator>

#include "bt_trace.h"
#include "bta_fmtx_int.h"

tBTA_FMTX_CB bta_fmtx_cb;
const tBTA_SYS_REG bta_fmtx_reg = {bta_fmtx_hdl_event, nullptr};

namespace {

enum : UINT8 {
  API_ENABLE,
  DISABLE,
  POWER,
  SET_FREQ,
  DO_CFG,
  MUTE_ACT,
  GET_INTF,
  SCH_CHNL,
  RDS_INIT,
  RDS_UPD,
  RAW_DATA,
  ABORT,
  CHIRP,
  ENABLE,
  VSC_CMPL,
  INT_CMPL,
  NEXT_INQ,
  DISABLE_CMPL,
  FLAG_TOUT,
  PROC_INTP,
  INTF_NOTIF,
  ENABLE_CONT,
  READ_RSSI,
  Q_EVT,
  SCAN_TIMER,
  AUD_DETECT,
  IGN,  // answered with its event and status 5
  NOTIF_TIMER,
  ENABLE_WAIT,
  NONE,  // an empty cell: the event is dropped
};

constexpr tBTA_FMTX_ACTION bta_fmtx_action[] = {
    bta_fmtx_api_enable, bta_fmtx_disable,    bta_fmtx_power,        bta_fmtx_set_freq,    bta_fmtx_do_cfg,
    bta_fmtx_mute_act,   bta_fmtx_get_intf,   bta_fmtx_sch_chnl,     bta_fmtx_rds_init,    bta_fmtx_rds_upd,
    bta_fmtx_raw_data,   bta_fmtx_abort,      bta_fmtx_chirp,        bta_fmtx_enable,      bta_fmtx_vsc_cmpl,
    bta_fmtx_int_cmpl,   bta_fmtx_next_inq,   bta_fmtx_disable_cmpl, bta_fmtx_flag_tout,   bta_fmtx_proc_intp,
    bta_fmtx_intf_notif, bta_fmtx_enable_cont, bta_fmtx_read_rssi,   bta_fmtx_q_evt,       bta_fmtx_scan_timer,
    bta_fmtx_aud_detect, bta_fmtx_api_ignored, bta_fmtx_notif_timer, bta_fmtx_enable_wait,
};
static_assert(std::size(bta_fmtx_action) == NONE);

struct tBTA_FMTX_CELL {
  UINT8 action;
  UINT8 next;
};
constexpr UINT8 IDLE = BTA_FMTX_IDLE_ST, ACTV = BTA_FMTX_ACTIVE_ST, TXPG = BTA_FMTX_TXPG_ST,
                QUEU = BTA_FMTX_QUEUE_ST;
constexpr tBTA_FMTX_CELL __ = {NONE, 0};

// Rows by the event's low byte. Where the design leaves a cell empty or unsafe this table
// differs: an enable without callback during a disable waits for it (ENABLE_WAIT, else
// the busy answer); the settle time ends in QUEUE too; a notification time-out in QUEUE
// starts the period again; the audio-detection interrupt reads and reports the state.
constexpr tBTA_FMTX_CELL bta_fmtx_st_tbl[BTA_FMTX_NUM_EVT][BTA_FMTX_NUM_ST] = {
    //                       IDLE               ACTIVE              TXPG                 QUEUE
    /* 0x00 API_ENABLE   */ {{API_ENABLE, ACTV}, __,                 {ENABLE_WAIT, TXPG}, {ENABLE_WAIT, QUEU}},
    /* 0x01 API_DISABLE  */ {__,                 {DISABLE, TXPG},    {Q_EVT, QUEU},       {Q_EVT, QUEU}},
    /* 0x02 API_PWR      */ {__,                 {POWER, TXPG},      {IGN, TXPG},         {IGN, QUEU}},
    /* 0x03 API_SET_FREQ */ {__,                 {SET_FREQ, TXPG},   {Q_EVT, QUEU},       {IGN, QUEU}},
    /* 0x04 API_CFG      */ {__,                 {DO_CFG, TXPG},     {IGN, TXPG},         {IGN, QUEU}},
    /* 0x05 API_MUTE     */ {__,                 {MUTE_ACT, TXPG},   {IGN, TXPG},         {IGN, QUEU}},
    /* 0x06 API_INTF     */ {__,                 {GET_INTF, TXPG},   {Q_EVT, QUEU},       {IGN, QUEU}},
    /* 0x07 API_BCHNL    */ {__,                 {SCH_CHNL, TXPG},   {Q_EVT, QUEU},       {IGN, QUEU}},
    /* 0x08 API_RDS_INIT */ {__,                 {RDS_INIT, TXPG},   {Q_EVT, QUEU},       {IGN, QUEU}},
    /* 0x09 API_RDS_UPD  */ {__,                 {RDS_UPD, TXPG},    {IGN, TXPG},         {IGN, QUEU}},
    /* 0x0A API_RDS_RAW  */ {__,                 {RAW_DATA, TXPG},   {Q_EVT, QUEU},       __},
    /* 0x0B API_ABORT    */ {__,                 {ABORT, ACTV},      {ABORT, TXPG},       {ABORT, QUEU}},
    /* 0x0C API_CHIRP    */ {__,                 {CHIRP, TXPG},      __,                  __},
    /* 0x0D INT_ENABLE   */ {__,                 {ENABLE, TXPG},     __,                  __},
    /* 0x0E VSC_CMPL     */ {__,                 __,                 {VSC_CMPL, TXPG},    {VSC_CMPL, QUEU}},
    /* 0x0F INT_CMPL     */ {__,                 __,                 {INT_CMPL, ACTV},    {NEXT_INQ, ACTV}},
    /* 0x10 INT_DISABLE  */ {__,                 {DISABLE_CMPL, IDLE}, __,                __},
    /* 0x11 FLAG_TOUT    */ {__,                 __,                 {FLAG_TOUT, TXPG},   {FLAG_TOUT, QUEU}},
    /* 0x12 INTP         */ {__,                 __,                 {PROC_INTP, TXPG},   {PROC_INTP, QUEU}},
    /* 0x13 NOTF_TOUT    */ {__,                 {INTF_NOTIF, TXPG}, {Q_EVT, QUEU},       {NOTIF_TIMER, QUEU}},
    /* 0x14 ENABLE_TOUT  */ {__,                 __,                 {ENABLE_CONT, TXPG}, {ENABLE_CONT, QUEU}},
    /* 0x15 SCAN_INTP    */ {__,                 __,                 {READ_RSSI, TXPG},   {READ_RSSI, QUEU}},
    /* 0x16 INT_SCAN     */ {__,                 {SCH_CHNL, TXPG},   {Q_EVT, QUEU},       {SCAN_TIMER, QUEU}},
    /* 0x17 AUD_INTP     */ {__,                 {AUD_DETECT, TXPG}, __,                  __},
};

constexpr const char *kEvtNames[BTA_FMTX_NUM_EVT] = {
    "BTA_FMTX_API_ENABLE_EVT",   "BTA_FMTX_API_DISABLE_EVT",  "BTA_FMTX_API_PWR_EVT",
    "BTA_FMTX_API_SET_FREQ_EVT", "BTA_FMTX_API_CFG_EVT",      "BTA_FMTX_API_MUTE_EVT",
    "BTA_FMTX_API_INTF_EVT",     "BTA_FMTX_API_BCHNL_EVT",    "BTA_FMTX_API_RDS_INIT_EVT",
    "BTA_FMTX_API_RDS_UPD_EVT",  "BTA_FMTX_API_RDS_RAW_EVT",  "BTA_FMTX_API_ABORT_EVT",
    "BTA_FMTX_API_CHIRP_EVT",    "BTA_FMTX_INT_ENABLE_EVT",   "BTA_FMTX_VSC_CMPL_EVT",
    "BTA_FMTX_INT_CMPL_EVT",     "BTA_FMTX_INT_DISABLE",      "BTA_FMTX_FLAG_TOUT_EVT",
    "BTA_FMTX_INTP_EVT",         "BTA_FMTX_NOTF_TOUT_EVT",    "BTA_FMTX_ENABLE_TOUT_EVT",
    "BTA_FMTX_SCAN_INTP_EVT",    nullptr,                     nullptr,
};
constexpr const char *kStNames[BTA_FMTX_NUM_ST] = {"BTA_FMTX_IDLE_ST", "BTA_FMTX_ACTIVE_ST", "BTA_FMTX_TXPG_ST",
                                                   "BTA_FMTX_QUEUE_ST"};

}  // namespace

const char *bta_fmtx_evt_code(UINT16 event) {
  UINT16 i = static_cast<UINT16>(event - BTA_FMTX_API_ENABLE_EVT);
  if ((event >> 8) != BTA_ID_FMTX || i >= BTA_FMTX_NUM_EVT || kEvtNames[i] == nullptr) return "unknown FM event code";
  return kEvtNames[i];
}

const char *bta_fmtx_state_code(UINT8 state) {
  return state < BTA_FMTX_NUM_ST ? kStNames[state] : "unknown FM state code";
}

void bta_fmtx_sm_execute(BT_HDR *p_msg) {
  tBTA_FMTX_CB &cb = bta_fmtx_cb;
  const UINT16 event = p_msg->event;
  const UINT8 st = cb.state;
  const UINT16 i = static_cast<UINT16>(event - BTA_FMTX_API_ENABLE_EVT);
  if ((event >> 8) != BTA_ID_FMTX || i >= BTA_FMTX_NUM_EVT || st >= BTA_FMTX_NUM_ST) return;
  if (appl_trace_level > 4)
    APPL_TRACE_DEBUG("BTA_FM Event Handler: State 0x%02x [%s], Event [%s]", st, bta_fmtx_state_code(st),
                     bta_fmtx_evt_code(event));
  const tBTA_FMTX_CELL &cell = bta_fmtx_st_tbl[i][st];
  if (cell.action == NONE) return;
  if (appl_trace_level > 4)
    APPL_TRACE_DEBUG("BTA FM FSM Debug: In State: %s - Event: %s - Local Event #%d\n", bta_fmtx_state_code(st),
                     bta_fmtx_evt_code(event), i + 1);
  cb.state = cell.next;
  bta_fmtx_action[cell.action](p_msg);
  if (appl_trace_level > 4 && cb.state != st)
    APPL_TRACE_DEBUG("BTA_FM State Change: [%s] -> [%s] after Event [%s]", bta_fmtx_state_code(st),
                     bta_fmtx_state_code(cb.state), bta_fmtx_evt_code(event));
}

BOOLEAN bta_fmtx_hdl_event(BT_HDR *p_msg) {
  bta_fmtx_cb.msg_kept = FALSE;
  bta_fmtx_sm_execute(p_msg);
  // A request kept for later is the module's until it runs or is dropped.
  const BOOLEAN kept = bta_fmtx_cb.msg_kept;
  bta_fmtx_cb.msg_kept = FALSE;
  return !kept;
}

void bta_fmtx_post_msg(UINT16 event) {
  if (BT_HDR *p = bta_sys_get_msg(event, 0)) bta_sys_sendmsg(p);
}
