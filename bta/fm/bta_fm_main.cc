// The FM receiver module's state machine: for each event and state the local event, for
// each state its {action, next state} rows, laid out like the module's design table.
#include <cstring>

#include "bt_trace.h"
#include "bta_fm_int.h"

// Dispatches the receiver's events: bta_fm_hdl_event passes a message to bta_fm_sm_execute, which
// turns event and state into a row number, stores that row's next state and runs its action. The
// state sits in bta_fm_cb, so an action can still move the machine elsewhere. Enum, tables and
// name lists are tied together by position alone and have to be edited together. A request such as
// a tune that arrives in BUSY goes to bta_fm_q_evt and moves the machine to QUEUE, which
// BTA_FM_INT_CMPL_EVT leaves through bta_fm_next_inq. bta_fm_post_msg sends an event as a new
// message instead of running it at once.
tBTA_FM_CB bta_fm_cb;
const tBTA_SYS_REG bta_fm_reg = {bta_fm_hdl_event, nullptr};

namespace {

// These values index bta_fm_action, so a new action goes to the same position in both lists.
// BTA_FM_TUNE_FREQ, for example, is 3 and picks the fourth function. BTA_FM_IGNORE has to stay
// last: it has no function and doubles as the number of actions.
enum : UINT8 {
  BTA_FM_ENABLE,
  BTA_FM_DISABLE,
  BTA_FM_SCAN_FREQ,
  BTA_FM_TUNE_FREQ,
  BTA_FM_ABORT,
  BTA_FM_READ_RDS,
  BTA_FM_VSC_CMPL,
  BTA_FM_DISABLE_CMPL,
  BTA_FM_SET_RDS_MODE,
  BTA_FM_SET_AUD_MODE,
  BTA_FM_SET_AUDIO_PATH,
  BTA_FM_UPDATE_AUD_DATA,
  BTA_FM_FLAG_TOUT,
  BTA_FM_LIVE_UPDATE,
  BTA_FM_INT_CMPL,
  BTA_FM_SET_DEEMPHASIS,
  BTA_FM_Q_EVT,
  BTA_FM_NEXT_INQ,
  BTA_FM_CUR_FREQ,
  BTA_FM_CHECK_RDS,
  BTA_FM_MUTE_AUD,
  BTA_FM_FIND_AF,
  BTA_FM_AF_JUMP,
  BTA_FM_JUMP_CMPL,
  BTA_FM_AF_ABORT,
  BTA_FM_SET_STEP,
  BTA_FM_API_ENABLE,
  BTA_FM_INIT_DELAY,
  BTA_FM_SET_REGION,
  BTA_FM_DO_NFE,
  BTA_FM_CHG_RDS_TYPE,
  BTA_FM_PROC_VSE,
  BTA_FM_PROC_VSC,
  BTA_FM_CFG_BLEND_MUTE,
  BTA_VOLUME_CTRL,
  BTA_FM_NOTIFY,
  BTA_FM_RESTART_RDS_READ_TIMER,
  BTA_FM_IGNORE,
};

// The next state takes effect before the action runs, so an action that reads bta_fm_cb.state sees
// the new one.
struct tBTA_FM_ST_ROW {
  UINT8 action;
  UINT8 next;
};

constexpr tBTA_FM_ACTION bta_fm_action[] = {
    bta_fm_enable,
    bta_fm_disable,
    bta_fm_scan_freq,
    bta_fm_tune_freq,
    bta_fm_abort,
    bta_fm_read_rds,
    bta_fm_vsc_cmpl,
    bta_fm_disable_cmpl,
    bta_fm_set_rds_mode,
    bta_fm_set_aud_mode,
    bta_fm_set_audio_path,
    bta_fm_update_aud_data,
    bta_fm_flag_tout,
    bta_fm_live_update,
    bta_fm_int_cmpl,
    bta_fm_set_deemphasis,
    bta_fm_q_evt,
    bta_fm_next_inq,
    bta_fm_cur_freq,
    bta_fm_check_rds,
    bta_fm_mute_aud,
    bta_fm_find_af,
    bta_fm_af_jump,
    bta_fm_jump_cmpl,
    bta_fm_af_abort,
    bta_fm_set_step,
    bta_fm_api_enable,
    bta_fm_init_delay,
    bta_fm_set_region,
    bta_fm_do_nfe,
    bta_fm_chg_rds_type,
    bta_fm_proc_vse,
    bta_fm_proc_vsc,
    bta_fm_cfg_blend_mute,
    bta_volume_ctrl,
    bta_fm_notify,
    bta_fm_restart_rds_read_timer,
};
// This catches a missing or extra function but not two swapped ones; the order still has to be
// compared with the enum by hand.
static_assert(sizeof(bta_fm_action) / sizeof(bta_fm_action[0]) == BTA_FM_IGNORE);

// Per event (by the low byte of its id) and state: the state's 1-based local event, 0 ignored.
constexpr UINT8 bta_fm_fsm_evt_for_st[BTA_FM_NUM_EVT][BTA_FM_NUM_ST] = {
    // IDLE ACTIVE BUSY MAINT QUEUE JUMP SEARCH
    {1, 1, 1, 1, 1, 1, 1},  // BTA_FM_API_ENABLE_EVT
    {0, 2, 2, 2, 2, 2, 2},  // BTA_FM_API_DISABLE_EVT
    {0, 3, 2, 2, 1, 2, 1},  // BTA_FM_API_READ_RDS_EVT
    {0, 4, 2, 2, 1, 2, 1},  // BTA_FM_API_SFREQ_EVT
    {0, 5, 2, 2, 1, 2, 1},  // BTA_FM_API_TFREQ_EVT
    {0, 6, 2, 2, 1, 2, 1},  // BTA_FM_API_AUD_MODE_EVT
    {0, 7, 2, 2, 1, 2, 2},  // BTA_FM_API_MUTE_EVT
    {0, 8, 2, 2, 1, 2, 1},  // BTA_FM_API_SCANSTEP_EVT
    {0, 9, 2, 2, 1, 2, 1},  // BTA_FM_API_RDS_MODE_EVT
    {0, 10, 2, 2, 1, 2, 1},  // BTA_FM_API_AUD_PATH_EVT
    {0, 11, 3, 2, 3, 2, 3},  // BTA_FM_API_AUD_DATA_EVT
    {0, 12, 2, 2, 1, 2, 1},  // BTA_FM_API_DEEMPHA_EVT
    {0, 13, 2, 2, 1, 2, 1},  // BTA_FM_API_SET_REG_EVT
    {0, 14, 2, 2, 1, 2, 1},  // BTA_FM_API_NFE_EVT
    {0, 15, 2, 2, 1, 2, 1},  // BTA_FM_API_RDS_TYPE_EVT
    {0, 16, 2, 2, 1, 2, 1},  // BTA_FM_API_BLEND_MUTE_EVT
    {0, 17, 2, 2, 1, 2, 1},  // BTA_FM_API_VOLUME_EVT
    {0, 4, 2, 2, 1, 2, 1},  // BTA_FM_API_COMBO_SFREQ_EVT
    {0, 18, 0, 0, 0, 0, 0},  // BTA_FM_INT_ENABLE_EVT
    {0, 0, 4, 3, 4, 3, 4},  // BTA_FM_VSC_CMPL_EVT
    {0, 19, 0, 0, 0, 0, 0},  // BTA_FM_INT_DISABLE_EVT
    {0, 0, 5, 4, 5, 4, 5},  // BTA_FM_INT_CMPL_EVT
    {0, 0, 6, 5, 6, 5, 6},  // BTA_FM_RDS_FLAG_TOUT_EVT
    {0, 20, 3, 6, 3, 0, 0},  // BTA_FM_UPD_TOUT_EVT
    {0, 21, 2, 2, 7, 0, 0},  // BTA_FM_RDS_READ_TOUT_EVT
    {0, 0, 7, 0, 8, 6, 7},  // BTA_FM_INTRP_EVT
    {0, 0, 0, 0, 0, 0, 8},  // BTA_FM_RDS_CHK_TOUT_EVT
    {0, 0, 0, 0, 0, 0, 9},  // BTA_FM_RDS_SCAN_EVT
    {0, 0, 0, 0, 0, 0, 10},  // BTA_FM_SCAN_CMPL
    {0, 0, 0, 0, 0, 7, 11},  // BTA_FM_API_ABORT_EVT
    {0, 22, 0, 2, 0, 0, 0},  // BTA_FM_INT_AF_JUMP_EVT
    {0, 0, 0, 0, 0, 8, 0},  // BTA_FM_AUD_PAUSE_EVT
    {0, 0, 0, 0, 0, 9, 0},  // BTA_FM_AF_NEXT_ATMP_EVT
    {0, 0, 0, 0, 0, 10, 0},  // BTA_FM_AF_JUMP_CMPL_EVT
    {0, 0, 8, 0, 9, 6, 0},  // BTA_FM_ENABLE_TOUT_EVT
    {0, 23, 9, 7, 10, 11, 12},  // BTA_FM_VSE_EVT
    {0, 24, 10, 8, 11, 12, 13},  // BTA_FM_VSC_EVT
};

// Row n serves local event n, counted from 1. The idle column of the event table is 0 for the
// other events, so BTA_FM_API_ENABLE_EVT is the one way out of idle.
constexpr tBTA_FM_ST_ROW bta_fm_st_idle[] = {
    {BTA_FM_API_ENABLE, BTA_FM_ACTIVE_ST},
};
// Enabling takes two steps: the API event has already made the state ACTIVE, and
// BTA_FM_INT_ENABLE_EVT then uses row 18 to run bta_fm_enable in BUSY. BTA_FM_READ_RDS stands here
// twice on purpose of its next state: row 3, for the API request, goes to BUSY, while row 21, for
// BTA_FM_RDS_READ_TOUT_EVT, goes to MAINT.
constexpr tBTA_FM_ST_ROW bta_fm_st_active[] = {
    {BTA_FM_NOTIFY, BTA_FM_ACTIVE_ST},
    {BTA_FM_DISABLE, BTA_FM_BUSY_ST},
    {BTA_FM_READ_RDS, BTA_FM_BUSY_ST},
    {BTA_FM_SCAN_FREQ, BTA_FM_SEARCH_ST},
    {BTA_FM_TUNE_FREQ, BTA_FM_BUSY_ST},
    {BTA_FM_SET_AUD_MODE, BTA_FM_BUSY_ST},
    {BTA_FM_MUTE_AUD, BTA_FM_BUSY_ST},
    {BTA_FM_SET_STEP, BTA_FM_BUSY_ST},
    {BTA_FM_SET_RDS_MODE, BTA_FM_BUSY_ST},
    {BTA_FM_SET_AUDIO_PATH, BTA_FM_BUSY_ST},
    {BTA_FM_LIVE_UPDATE, BTA_FM_ACTIVE_ST},
    {BTA_FM_SET_DEEMPHASIS, BTA_FM_BUSY_ST},
    {BTA_FM_SET_REGION, BTA_FM_BUSY_ST},
    {BTA_FM_DO_NFE, BTA_FM_BUSY_ST},
    {BTA_FM_CHG_RDS_TYPE, BTA_FM_BUSY_ST},
    {BTA_FM_CFG_BLEND_MUTE, BTA_FM_BUSY_ST},
    {BTA_VOLUME_CTRL, BTA_FM_BUSY_ST},
    {BTA_FM_ENABLE, BTA_FM_BUSY_ST},
    {BTA_FM_DISABLE_CMPL, BTA_FM_IDLE_ST},
    {BTA_FM_UPDATE_AUD_DATA, BTA_FM_MAINT_ST},
    {BTA_FM_READ_RDS, BTA_FM_MAINT_ST},
    {BTA_FM_FIND_AF, BTA_FM_JUMP_ST},
    {BTA_FM_PROC_VSE, BTA_FM_ACTIVE_ST},
    {BTA_FM_PROC_VSC, BTA_FM_ACTIVE_ST},
};
// The first request that has to wait uses row 2 and changes the state to QUEUE. Audio data
// requests and BTA_FM_UPD_TOUT_EVT use row 3 and are served without leaving BUSY.
constexpr tBTA_FM_ST_ROW bta_fm_st_busy[] = {
    {BTA_FM_NOTIFY, BTA_FM_BUSY_ST},
    {BTA_FM_Q_EVT, BTA_FM_QUEUE_ST},
    {BTA_FM_LIVE_UPDATE, BTA_FM_BUSY_ST},
    {BTA_FM_VSC_CMPL, BTA_FM_BUSY_ST},
    {BTA_FM_INT_CMPL, BTA_FM_ACTIVE_ST},
    {BTA_FM_FLAG_TOUT, BTA_FM_BUSY_ST},
    {BTA_FM_CUR_FREQ, BTA_FM_BUSY_ST},
    {BTA_FM_INIT_DELAY, BTA_FM_BUSY_ST},
    {BTA_FM_PROC_VSE, BTA_FM_BUSY_ST},
    {BTA_FM_PROC_VSC, BTA_FM_BUSY_ST},
};
// Unlike BUSY, this state also queues BTA_FM_API_AUD_DATA_EVT, and it has no row for
// BTA_FM_INTRP_EVT, which is dropped here.
constexpr tBTA_FM_ST_ROW bta_fm_st_maint[] = {
    {BTA_FM_NOTIFY, BTA_FM_MAINT_ST},
    {BTA_FM_Q_EVT, BTA_FM_QUEUE_ST},
    {BTA_FM_VSC_CMPL, BTA_FM_MAINT_ST},
    {BTA_FM_INT_CMPL, BTA_FM_ACTIVE_ST},
    {BTA_FM_FLAG_TOUT, BTA_FM_MAINT_ST},
    {BTA_FM_LIVE_UPDATE, BTA_FM_MAINT_ST},
    {BTA_FM_PROC_VSE, BTA_FM_MAINT_ST},
    {BTA_FM_PROC_VSC, BTA_FM_MAINT_ST},
};
// With a request already waiting, further ones such as a tune go to bta_fm_notify (row 1); a
// disable request still reaches bta_fm_q_evt (row 2). Completion runs bta_fm_next_inq with the
// state already ACTIVE, the state whose rows start operations.
constexpr tBTA_FM_ST_ROW bta_fm_st_queue[] = {
    {BTA_FM_NOTIFY, BTA_FM_QUEUE_ST},
    {BTA_FM_Q_EVT, BTA_FM_QUEUE_ST},
    {BTA_FM_LIVE_UPDATE, BTA_FM_QUEUE_ST},
    {BTA_FM_VSC_CMPL, BTA_FM_QUEUE_ST},
    {BTA_FM_NEXT_INQ, BTA_FM_ACTIVE_ST},
    {BTA_FM_FLAG_TOUT, BTA_FM_QUEUE_ST},
    {BTA_FM_RESTART_RDS_READ_TIMER, BTA_FM_QUEUE_ST},
    {BTA_FM_CUR_FREQ, BTA_FM_QUEUE_ST},
    {BTA_FM_INIT_DELAY, BTA_FM_QUEUE_ST},
    {BTA_FM_PROC_VSE, BTA_FM_QUEUE_ST},
    {BTA_FM_PROC_VSC, BTA_FM_QUEUE_ST},
};
// Queued requests leave the state at JUMP, and so does BTA_FM_INT_CMPL_EVT, which runs
// bta_fm_jump_cmpl. By the table the jump ends with BTA_FM_AF_JUMP_CMPL_EVT, row 10, which also
// takes up what was queued.
constexpr tBTA_FM_ST_ROW bta_fm_st_jump[] = {
    {BTA_FM_NOTIFY, BTA_FM_JUMP_ST},
    {BTA_FM_Q_EVT, BTA_FM_JUMP_ST},
    {BTA_FM_VSC_CMPL, BTA_FM_JUMP_ST},
    {BTA_FM_JUMP_CMPL, BTA_FM_JUMP_ST},
    {BTA_FM_FLAG_TOUT, BTA_FM_JUMP_ST},
    {BTA_FM_CUR_FREQ, BTA_FM_JUMP_ST},
    {BTA_FM_AF_ABORT, BTA_FM_JUMP_ST},
    {BTA_FM_AF_JUMP, BTA_FM_JUMP_ST},
    {BTA_FM_FIND_AF, BTA_FM_JUMP_ST},
    {BTA_FM_NEXT_INQ, BTA_FM_ACTIVE_ST},
    {BTA_FM_PROC_VSE, BTA_FM_JUMP_ST},
    {BTA_FM_PROC_VSC, BTA_FM_JUMP_ST},
};
// Completed commands do not end a search; BTA_FM_SCAN_CMPL does, through row 10. Disable and mute
// requests are queued meanwhile, while a tune or a second search goes to bta_fm_notify.
constexpr tBTA_FM_ST_ROW bta_fm_st_search[] = {
    {BTA_FM_NOTIFY, BTA_FM_SEARCH_ST},
    {BTA_FM_Q_EVT, BTA_FM_SEARCH_ST},
    {BTA_FM_LIVE_UPDATE, BTA_FM_SEARCH_ST},
    {BTA_FM_VSC_CMPL, BTA_FM_SEARCH_ST},
    {BTA_FM_INT_CMPL, BTA_FM_SEARCH_ST},
    {BTA_FM_FLAG_TOUT, BTA_FM_SEARCH_ST},
    {BTA_FM_CUR_FREQ, BTA_FM_SEARCH_ST},
    {BTA_FM_SCAN_FREQ, BTA_FM_SEARCH_ST},
    {BTA_FM_CHECK_RDS, BTA_FM_SEARCH_ST},
    {BTA_FM_NEXT_INQ, BTA_FM_ACTIVE_ST},
    {BTA_FM_ABORT, BTA_FM_SEARCH_ST},
    {BTA_FM_PROC_VSE, BTA_FM_SEARCH_ST},
    {BTA_FM_PROC_VSC, BTA_FM_SEARCH_ST},
};

// Indexed by the state number, in the same order as the columns of bta_fm_fsm_evt_for_st. Swapping
// two entries would compile and run the wrong rows.
constexpr const tBTA_FM_ST_ROW *bta_fm_st_tbl[BTA_FM_NUM_ST] = {
    bta_fm_st_idle, bta_fm_st_active, bta_fm_st_busy, bta_fm_st_maint,
    bta_fm_st_queue, bta_fm_st_jump, bta_fm_st_search,
};
// The pointers above carry no length, so the row counts are kept here for the range check in
// bta_fm_sm_execute.
constexpr size_t bta_fm_st_rows[BTA_FM_NUM_ST] = {
    std::size(bta_fm_st_idle), std::size(bta_fm_st_active), std::size(bta_fm_st_busy),
    std::size(bta_fm_st_maint), std::size(bta_fm_st_queue), std::size(bta_fm_st_jump),
    std::size(bta_fm_st_search),
};

// Same order as the rows of bta_fm_fsm_evt_for_st. A name left out would still compile, shift the
// later names and leave a null pointer at the end.
constexpr const char *kEvtNames[BTA_FM_NUM_EVT] = {
    "BTA_FM_API_ENABLE_EVT",
    "BTA_FM_API_DISABLE_EVT",
    "BTA_FM_API_READ_RDS_EVT",
    "BTA_FM_API_SFREQ_EVT",
    "BTA_FM_API_TFREQ_EVT",
    "BTA_FM_API_AUD_MODE_EVT",
    "BTA_FM_API_MUTE_EVT",
    "BTA_FM_API_SCANSTEP_EVT",
    "BTA_FM_API_RDS_MODE_EVT",
    "BTA_FM_API_AUD_PATH_EVT",
    "BTA_FM_API_AUD_DATA_EVT",
    "BTA_FM_API_DEEMPHA_EVT",
    "BTA_FM_API_SET_REG_EVT",
    "BTA_FM_API_NFE_EVT",
    "BTA_FM_API_RDS_TYPE_EVT",
    "BTA_FM_API_BLEND_MUTE_EVT",
    "BTA_FM_API_VOLUME_EVT",
    "BTA_FM_API_COMBO_SFREQ_EVT",
    "BTA_FM_INT_ENABLE_EVT",
    "BTA_FM_VSC_CMPL_EVT",
    "BTA_FM_INT_DISABLE_EVT",
    "BTA_FM_INT_CMPL_EVT",
    "BTA_FM_RDS_FLAG_TOUT_EVT",
    "BTA_FM_UPD_TOUT_EVT",
    "BTA_FM_RDS_READ_TOUT_EVT",
    "BTA_FM_INTRP_EVT",
    "BTA_FM_RDS_CHK_TOUT_EVT",
    "BTA_FM_RDS_SCAN_EVT",
    "BTA_FM_SCAN_CMPL",
    "BTA_FM_API_ABORT_EVT",
    "BTA_FM_INT_AF_JUMP_EVT",
    "BTA_FM_AUD_PAUSE_EVT",
    "BTA_FM_AF_NEXT_ATMP_EVT",
    "BTA_FM_AF_JUMP_CMPL_EVT",
    "BTA_FM_ENABLE_TOUT_EVT",
    "BTA_FM_VSE_EVT",
    "BTA_FM_VSC_EVT",
};
constexpr const char *kStNames[BTA_FM_NUM_ST] = {
    "BTA_FM_IDLE_ST", "BTA_FM_ACTIVE_ST", "BTA_FM_BUSY_ST", "BTA_FM_MAINT_ST",
    "BTA_FM_QUEUE_ST", "BTA_FM_JUMP_ST", "BTA_FM_SEARCH_ST",
};

}  // namespace

const char *bta_fm_evt_code(UINT16 event) {
  // An id below BTA_FM_API_ENABLE_EVT wraps round to a large unsigned number, so the one upper
  // bound rejects both sides.
  UINT16 i = static_cast<UINT16>(event - BTA_FM_API_ENABLE_EVT);
  return (event >> 8) == BTA_ID_FM && i < BTA_FM_NUM_EVT ? kEvtNames[i] : "unknown FM event code";
}

const char *bta_fm_state_code(UINT8 state) {
  return state < BTA_FM_NUM_ST ? kStNames[state] : "unknown FM state code";
}

// Runs one event to its end on the caller's stack. The message is passed on to the action without
// being looked at, so a null p_msg is a matter for the action that receives it.
void bta_fm_sm_execute(UINT16 event, BT_HDR *p_msg) {
  UINT8 st = bta_fm_cb.state;
  UINT16 i = static_cast<UINT16>(event - BTA_FM_API_ENABLE_EVT);
  // Events of other modules, ids past the table and a state out of range are dropped without a
  // trace; past this line both table indices are valid.
  if ((event >> 8) != BTA_ID_FM || i >= BTA_FM_NUM_EVT || st >= BTA_FM_NUM_ST) return;
  if (appl_trace_level >= 5)
    APPL_TRACE_DEBUG("BTA_FM Event Handler: State 0x%02x [%s], Event [%s]", st, bta_fm_state_code(st),
                     bta_fm_evt_code(event));
  // For a search request in ACTIVE the cell is 4, so row index 3 is used: the state becomes SEARCH
  // and bta_fm_scan_freq runs.
  UINT8 local = bta_fm_fsm_evt_for_st[i][st];
  // The second test keeps a table cell that exceeds the state's row count from reading past its
  // array; 24 is valid in ACTIVE, whereas idle ends at 1.
  if (local == 0 || local > bta_fm_st_rows[st]) return;
  if (appl_trace_level >= 5)
    APPL_TRACE_DEBUG("BTA FM FSM Debug: In State: %s - Event: %s - Local Event #%d\n", bta_fm_state_code(st),
                     bta_fm_evt_code(event), local);
  const tBTA_FM_ST_ROW &row = bta_fm_st_tbl[st][local - 1];
  // The next state is stored first: an action may override it.
  bta_fm_cb.state = row.next;
  if (row.action != BTA_FM_IGNORE) bta_fm_action[row.action](p_msg);
  // The state is read again because the action may have changed it, directly or by running a
  // nested event.
  if (appl_trace_level >= 5 && bta_fm_cb.state != st)
    APPL_TRACE_DEBUG("BTA_FM State Change: [%s] -> [%s] after Event [%s]", bta_fm_state_code(st),
                     bta_fm_state_code(bta_fm_cb.state), bta_fm_evt_code(event));
}

// The message must not be null, since its event id is read here. TRUE is returned for ignored
// events as well, so it does not tell whether an action ran.
BOOLEAN bta_fm_hdl_event(BT_HDR *p_msg) {
  bta_fm_sm_execute(p_msg->event, p_msg);
  return TRUE;
}

// Lengths are without the BT_HDR, which bta_fm_post_msg adds itself. An event that gains a body
// needs a case here, otherwise its copy carries the header alone.
UINT16 bta_fm_body_len(UINT16 event) {
  switch (event) {
    case BTA_FM_API_ENABLE_EVT: return sizeof(tBTA_FM_API_ENABLE);
    case BTA_FM_API_MUTE_EVT: return sizeof(tBTA_FM_API_MUTE);
    case BTA_FM_API_TFREQ_EVT: return sizeof(tBTA_FM_API_TUNE);
    case BTA_FM_API_SFREQ_EVT: return sizeof(tBTA_FM_API_SEARCH);
    case BTA_FM_API_COMBO_SFREQ_EVT: return sizeof(tBTA_FM_API_COMBO_SEARCH);
    case BTA_FM_API_RDS_MODE_EVT: return sizeof(tBTA_FM_API_RDS_MODE);
    case BTA_FM_API_BLEND_MUTE_EVT: return sizeof(tBTA_FM_API_BLEND_MUTE);
    case BTA_FM_VSC_EVT: return sizeof(tBTA_FM_VSC_MSG);
    default: return 0;  // the value, if any, rides in layer_specific
  }
}

// A copy of the message sized by its own event, never more than it holds.
void bta_fm_post_msg(UINT16 event, const BT_HDR *p_msg) {
  // The length follows the old event id, because that describes what p_msg holds; the new id may
  // stand for another layout. Without a message a bare event is sent.
  UINT16 body = p_msg != nullptr ? bta_fm_body_len(p_msg->event) : 0;
  BT_HDR *p = bta_sys_get_msg(event, body);
  // When no buffer can be had the event is lost, and the caller is not told.
  if (p == nullptr) return;
  if (p_msg != nullptr) {
    std::memcpy(p, p_msg, BT_HDR_SIZE + body);
    // The copied header has just overwritten the event id, so the new one is put back.
    p->event = event;
  }
  bta_sys_sendmsg(p);
}
