// AVDTP link control blocks: the signalling link's state machine, lookup, allocation and
// the link timer around a command.
#include <cstring>

#include "avdt_ccb_act.h"
#include "btu.h"

namespace {

// Indexed by the state value, so the order must match the AVDT_CCB_*_ST constants. avdt_ccb_event
// checks the range before it reads this table.
constexpr const char *avdt_ccb_st_str[] = {"CCB_IDLE_ST", "CCB_OPENING_ST", "CCB_OPEN_ST", "CCB_CLOSING_ST"};
// Indexed by event number. An extra string fails to compile, but a missing one only leaves a null
// pointer at the end, which the trace would then pass to %s.
constexpr const char *avdt_ccb_evt_str[AVDT_CCB_NUM_EVTS] = {
    "API_DISCOVER_REQ_EVT", "API_GETCAP_REQ_EVT",   "API_START_REQ_EVT",      "API_SUSPEND_REQ_EVT",
    "API_DISCOVER_RSP_EVT", "API_GETCAP_RSP_EVT",   "API_START_RSP_EVT",      "API_SUSPEND_RSP_EVT",
    "API_CONNECT_REQ_EVT",  "API_DISCONNECT_REQ_EVT", "MSG_DISCOVER_CMD_EVT", "MSG_GETCAP_CMD_EVT",
    "MSG_START_CMD_EVT",    "MSG_SUSPEND_CMD_EVT",  "MSG_DISCOVER_RSP_EVT",   "MSG_GETCAP_RSP_EVT",
    "MSG_START_RSP_EVT",    "MSG_SUSPEND_RSP_EVT",  "RCVRSP_EVT",             "SENDMSG_EVT",
    "RET_TOUT_EVT",         "RSP_TOUT_EVT",         "IDLE_TOUT_EVT",          "UL_OPEN_EVT",
    "UL_CLOSE_EVT",         "LL_OPEN_EVT",          "LL_CLOSE_EVT",           "LL_CONG_EVT"};

// p_data comes straight from the caller of avdt_ccb_event, so an event raised with null hands null
// to its actions.
typedef void (*tAVDT_CCB_ACTION)(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data);
// In the order of the action numbers of the state tables.
constexpr tAVDT_CCB_ACTION avdt_ccb_action[AVDT_CCB_NUM_ACTIONS] = {
    avdt_ccb_chan_open,       avdt_ccb_chan_close,      avdt_ccb_chk_close,       avdt_ccb_hdl_discover_cmd,
    avdt_ccb_hdl_discover_rsp, avdt_ccb_hdl_getcap_cmd,  avdt_ccb_hdl_getcap_rsp,  avdt_ccb_hdl_start_cmd,
    avdt_ccb_hdl_start_rsp,   avdt_ccb_hdl_suspend_cmd, avdt_ccb_hdl_suspend_rsp, avdt_ccb_snd_discover_cmd,
    avdt_ccb_snd_discover_rsp, avdt_ccb_snd_getcap_cmd, avdt_ccb_snd_getcap_rsp,  avdt_ccb_snd_start_cmd,
    avdt_ccb_snd_start_rsp,   avdt_ccb_snd_suspend_cmd, avdt_ccb_snd_suspend_rsp, avdt_ccb_clear_cmds,
    avdt_ccb_cmd_fail,        avdt_ccb_free_cmd,        avdt_ccb_cong_state,      avdt_ccb_ret_cmd,
    avdt_ccb_snd_cmd,         avdt_ccb_snd_msg,         avdt_ccb_set_reconn,      avdt_ccb_clr_reconn,
    avdt_ccb_chk_reconn,      avdt_ccb_chk_timer,       avdt_ccb_set_conn,        avdt_ccb_set_disconn,
    avdt_ccb_do_disconn,      avdt_ccb_ll_closed,       avdt_ccb_ll_opened,       avdt_ccb_dealloc};

// These are indexes into avdt_ccb_action, so both lists must change together: HDL_DISCOVER_CMD is
// 3 and picks the fourth entry, avdt_ccb_hdl_discover_cmd. IGNORE is one past the last valid
// index, so it has to be tested for before any lookup.
enum : UINT8 {
  CHAN_OPEN, CHAN_CLOSE, CHK_CLOSE, HDL_DISCOVER_CMD, HDL_DISCOVER_RSP, HDL_GETCAP_CMD, HDL_GETCAP_RSP,
  HDL_START_CMD, HDL_START_RSP, HDL_SUSPEND_CMD, HDL_SUSPEND_RSP, SND_DISCOVER_CMD, SND_DISCOVER_RSP,
  SND_GETCAP_CMD, SND_GETCAP_RSP, SND_START_CMD, SND_START_RSP, SND_SUSPEND_CMD, SND_SUSPEND_RSP,
  CLEAR_CMDS, CMD_FAIL, FREE_CMD, CONG_STATE, RET_CMD, SND_CMD, SND_MSG, SET_RECONN, CLR_RECONN,
  CHK_RECONN, CHK_TIMER, SET_CONN, SET_DISCONN, DO_DISCONN, LL_CLOSED, LL_OPENED, DEALLOC,
  IGNORE = AVDT_CCB_NUM_ACTIONS
};
constexpr UINT8 IDLE = AVDT_CCB_IDLE_ST, OPENING = AVDT_CCB_OPENING_ST, OPEN = AVDT_CCB_OPEN_ST,
                CLOSING = AVDT_CCB_CLOSING_ST;

// An example from the idle table: API_DISCOVER_REQ_EVT gives {SND_DISCOVER_CMD, CHAN_OPEN,
// OPENING}. The command is prepared first and the channel opened second, and the command goes out
// only when LL_OPEN_EVT reaches the opening table and runs SND_CMD. The idle table still handles
// the four MSG_*_RSP events, so a result raised after the link has closed reaches its handler.
typedef UINT8 tAVDT_CCB_ST_TBL[AVDT_CCB_NUM_EVTS][3];

// One row per event in event order: first action, second action, next state.
constexpr tAVDT_CCB_ST_TBL avdt_ccb_st_idle = {
    /* API_DISCOVER_REQ_EVT */ {SND_DISCOVER_CMD, CHAN_OPEN, OPENING},
    /* API_GETCAP_REQ_EVT */ {SND_GETCAP_CMD, CHAN_OPEN, OPENING},
    /* API_START_REQ_EVT */ {IGNORE, IGNORE, IDLE},
    /* API_SUSPEND_REQ_EVT */ {IGNORE, IGNORE, IDLE},
    /* API_DISCOVER_RSP_EVT */ {IGNORE, IGNORE, IDLE},
    /* API_GETCAP_RSP_EVT */ {IGNORE, IGNORE, IDLE},
    /* API_START_RSP_EVT */ {IGNORE, IGNORE, IDLE},
    /* API_SUSPEND_RSP_EVT */ {IGNORE, IGNORE, IDLE},
    /* API_CONNECT_REQ_EVT */ {SET_CONN, CHAN_OPEN, OPENING},
    /* API_DISCONNECT_REQ_EVT */ {IGNORE, IGNORE, IDLE},
    /* MSG_DISCOVER_CMD_EVT */ {IGNORE, IGNORE, IDLE},
    /* MSG_GETCAP_CMD_EVT */ {IGNORE, IGNORE, IDLE},
    /* MSG_START_CMD_EVT */ {IGNORE, IGNORE, IDLE},
    /* MSG_SUSPEND_CMD_EVT */ {IGNORE, IGNORE, IDLE},
    /* MSG_DISCOVER_RSP_EVT */ {HDL_DISCOVER_RSP, IGNORE, IDLE},
    /* MSG_GETCAP_RSP_EVT */ {HDL_GETCAP_RSP, IGNORE, IDLE},
    /* MSG_START_RSP_EVT */ {HDL_START_RSP, IGNORE, IDLE},
    /* MSG_SUSPEND_RSP_EVT */ {HDL_SUSPEND_RSP, IGNORE, IDLE},
    /* RCVRSP_EVT */ {IGNORE, IGNORE, IDLE},
    /* SENDMSG_EVT */ {IGNORE, IGNORE, IDLE},
    /* RET_TOUT_EVT */ {IGNORE, IGNORE, IDLE},
    /* RSP_TOUT_EVT */ {IGNORE, IGNORE, IDLE},
    /* IDLE_TOUT_EVT */ {IGNORE, IGNORE, IDLE},
    /* UL_OPEN_EVT */ {CHAN_OPEN, IGNORE, OPENING},
    /* UL_CLOSE_EVT */ {IGNORE, IGNORE, IDLE},
    /* LL_OPEN_EVT */ {LL_OPENED, IGNORE, OPEN},
    /* LL_CLOSE_EVT */ {LL_CLOSED, IGNORE, IDLE},
    /* LL_CONG_EVT */ {IGNORE, IGNORE, IDLE}};

// A channel is already being opened here, so discover and get-capabilities requests only prepare
// their command, with no second CHAN_OPEN. LL_OPEN_EVT then starts the sending with SND_CMD before
// it runs LL_OPENED. A close from the upper side clears the waiting commands before it closes the
// channel.
constexpr tAVDT_CCB_ST_TBL avdt_ccb_st_opening = {
    /* API_DISCOVER_REQ_EVT */ {SND_DISCOVER_CMD, IGNORE, OPENING},
    /* API_GETCAP_REQ_EVT */ {SND_GETCAP_CMD, IGNORE, OPENING},
    /* API_START_REQ_EVT */ {IGNORE, IGNORE, OPENING},
    /* API_SUSPEND_REQ_EVT */ {IGNORE, IGNORE, OPENING},
    /* API_DISCOVER_RSP_EVT */ {IGNORE, IGNORE, OPENING},
    /* API_GETCAP_RSP_EVT */ {IGNORE, IGNORE, OPENING},
    /* API_START_RSP_EVT */ {IGNORE, IGNORE, OPENING},
    /* API_SUSPEND_RSP_EVT */ {IGNORE, IGNORE, OPENING},
    /* API_CONNECT_REQ_EVT */ {SET_CONN, IGNORE, OPENING},
    /* API_DISCONNECT_REQ_EVT */ {SET_DISCONN, DO_DISCONN, CLOSING},
    /* MSG_DISCOVER_CMD_EVT */ {IGNORE, IGNORE, OPENING},
    /* MSG_GETCAP_CMD_EVT */ {IGNORE, IGNORE, OPENING},
    /* MSG_START_CMD_EVT */ {IGNORE, IGNORE, OPENING},
    /* MSG_SUSPEND_CMD_EVT */ {IGNORE, IGNORE, OPENING},
    /* MSG_DISCOVER_RSP_EVT */ {IGNORE, IGNORE, OPENING},
    /* MSG_GETCAP_RSP_EVT */ {IGNORE, IGNORE, OPENING},
    /* MSG_START_RSP_EVT */ {IGNORE, IGNORE, OPENING},
    /* MSG_SUSPEND_RSP_EVT */ {IGNORE, IGNORE, OPENING},
    /* RCVRSP_EVT */ {IGNORE, IGNORE, OPENING},
    /* SENDMSG_EVT */ {IGNORE, IGNORE, OPENING},
    /* RET_TOUT_EVT */ {IGNORE, IGNORE, OPENING},
    /* RSP_TOUT_EVT */ {IGNORE, IGNORE, OPENING},
    /* IDLE_TOUT_EVT */ {IGNORE, IGNORE, OPENING},
    /* UL_OPEN_EVT */ {IGNORE, IGNORE, OPENING},
    /* UL_CLOSE_EVT */ {CLEAR_CMDS, CHAN_CLOSE, CLOSING},
    /* LL_OPEN_EVT */ {SND_CMD, LL_OPENED, OPEN},
    /* LL_CLOSE_EVT */ {LL_CLOSED, IGNORE, IDLE},
    /* LL_CONG_EVT */ {CONG_STATE, IGNORE, OPENING}};

// The API request and response rows for the four commands pair their SND_* action with SND_CMD, so
// the new message is prepared before sending is tried. RCVRSP_EVT and RSP_TOUT_EVT also end in
// SND_CMD: once a command is finished or has failed, the next one can go. UL_CLOSE_EVT stays in
// this state and only runs CHK_CLOSE; it is IDLE_TOUT_EVT that clears the commands and closes the
// channel.
constexpr tAVDT_CCB_ST_TBL avdt_ccb_st_open = {
    /* API_DISCOVER_REQ_EVT */ {SND_DISCOVER_CMD, SND_CMD, OPEN},
    /* API_GETCAP_REQ_EVT */ {SND_GETCAP_CMD, SND_CMD, OPEN},
    /* API_START_REQ_EVT */ {SND_START_CMD, SND_CMD, OPEN},
    /* API_SUSPEND_REQ_EVT */ {SND_SUSPEND_CMD, SND_CMD, OPEN},
    /* API_DISCOVER_RSP_EVT */ {SND_DISCOVER_RSP, SND_CMD, OPEN},
    /* API_GETCAP_RSP_EVT */ {SND_GETCAP_RSP, SND_CMD, OPEN},
    /* API_START_RSP_EVT */ {SND_START_RSP, SND_CMD, OPEN},
    /* API_SUSPEND_RSP_EVT */ {SND_SUSPEND_RSP, SND_CMD, OPEN},
    /* API_CONNECT_REQ_EVT */ {SET_CONN, LL_OPENED, OPEN},
    /* API_DISCONNECT_REQ_EVT */ {SET_DISCONN, DO_DISCONN, CLOSING},
    /* MSG_DISCOVER_CMD_EVT */ {HDL_DISCOVER_CMD, IGNORE, OPEN},
    /* MSG_GETCAP_CMD_EVT */ {HDL_GETCAP_CMD, IGNORE, OPEN},
    /* MSG_START_CMD_EVT */ {HDL_START_CMD, IGNORE, OPEN},
    /* MSG_SUSPEND_CMD_EVT */ {HDL_SUSPEND_CMD, IGNORE, OPEN},
    /* MSG_DISCOVER_RSP_EVT */ {CHK_CLOSE, HDL_DISCOVER_RSP, OPEN},
    /* MSG_GETCAP_RSP_EVT */ {CHK_CLOSE, HDL_GETCAP_RSP, OPEN},
    /* MSG_START_RSP_EVT */ {HDL_START_RSP, IGNORE, OPEN},
    /* MSG_SUSPEND_RSP_EVT */ {HDL_SUSPEND_RSP, IGNORE, OPEN},
    /* RCVRSP_EVT */ {FREE_CMD, SND_CMD, OPEN},
    /* SENDMSG_EVT */ {SND_MSG, IGNORE, OPEN},
    /* RET_TOUT_EVT */ {RET_CMD, IGNORE, OPEN},
    /* RSP_TOUT_EVT */ {CMD_FAIL, SND_CMD, OPEN},
    /* IDLE_TOUT_EVT */ {CLEAR_CMDS, CHAN_CLOSE, CLOSING},
    /* UL_OPEN_EVT */ {CHK_TIMER, IGNORE, OPEN},
    /* UL_CLOSE_EVT */ {CHK_CLOSE, IGNORE, OPEN},
    /* LL_OPEN_EVT */ {IGNORE, IGNORE, OPEN},
    /* LL_CLOSE_EVT */ {LL_CLOSED, IGNORE, IDLE},
    /* LL_CONG_EVT */ {CONG_STATE, SND_MSG, OPEN}};

// A request that arrives while the channel is going down can't use it, so SET_RECONN marks the
// link and the command is kept. When LL_CLOSE_EVT arrives, CHK_RECONN decides what follows. A
// later disconnect request or UL_CLOSE_EVT withdraws the mark with CLR_RECONN.
constexpr tAVDT_CCB_ST_TBL avdt_ccb_st_closing = {
    /* API_DISCOVER_REQ_EVT */ {SET_RECONN, SND_DISCOVER_CMD, CLOSING},
    /* API_GETCAP_REQ_EVT */ {SET_RECONN, SND_GETCAP_CMD, CLOSING},
    /* API_START_REQ_EVT */ {IGNORE, IGNORE, CLOSING},
    /* API_SUSPEND_REQ_EVT */ {IGNORE, IGNORE, CLOSING},
    /* API_DISCOVER_RSP_EVT */ {IGNORE, IGNORE, CLOSING},
    /* API_GETCAP_RSP_EVT */ {IGNORE, IGNORE, CLOSING},
    /* API_START_RSP_EVT */ {IGNORE, IGNORE, CLOSING},
    /* API_SUSPEND_RSP_EVT */ {IGNORE, IGNORE, CLOSING},
    /* API_CONNECT_REQ_EVT */ {SET_RECONN, SET_CONN, CLOSING},
    /* API_DISCONNECT_REQ_EVT */ {CLR_RECONN, SET_DISCONN, CLOSING},
    /* MSG_DISCOVER_CMD_EVT */ {IGNORE, IGNORE, CLOSING},
    /* MSG_GETCAP_CMD_EVT */ {IGNORE, IGNORE, CLOSING},
    /* MSG_START_CMD_EVT */ {IGNORE, IGNORE, CLOSING},
    /* MSG_SUSPEND_CMD_EVT */ {IGNORE, IGNORE, CLOSING},
    /* MSG_DISCOVER_RSP_EVT */ {HDL_DISCOVER_RSP, IGNORE, CLOSING},
    /* MSG_GETCAP_RSP_EVT */ {HDL_GETCAP_RSP, IGNORE, CLOSING},
    /* MSG_START_RSP_EVT */ {HDL_START_RSP, IGNORE, CLOSING},
    /* MSG_SUSPEND_RSP_EVT */ {HDL_SUSPEND_RSP, IGNORE, CLOSING},
    /* RCVRSP_EVT */ {IGNORE, IGNORE, CLOSING},
    /* SENDMSG_EVT */ {IGNORE, IGNORE, CLOSING},
    /* RET_TOUT_EVT */ {IGNORE, IGNORE, CLOSING},
    /* RSP_TOUT_EVT */ {IGNORE, IGNORE, CLOSING},
    /* IDLE_TOUT_EVT */ {IGNORE, IGNORE, CLOSING},
    /* UL_OPEN_EVT */ {SET_RECONN, IGNORE, CLOSING},
    /* UL_CLOSE_EVT */ {CLR_RECONN, IGNORE, CLOSING},
    /* LL_OPEN_EVT */ {IGNORE, IGNORE, CLOSING},
    /* LL_CLOSE_EVT */ {CHK_RECONN, IGNORE, IDLE},
    /* LL_CONG_EVT */ {IGNORE, IGNORE, CLOSING}};

// Indexed by the state value, in the same order as avdt_ccb_st_str. The entries are pointers to
// whole tables, hence the dereference before the event index.
constexpr const tAVDT_CCB_ST_TBL *avdt_ccb_st_tbl[] = {&avdt_ccb_st_idle, &avdt_ccb_st_opening,
                                                       &avdt_ccb_st_open, &avdt_ccb_st_closing};

}  // namespace

// Drives the state machine: looks up the row for the current state and the event, stores the next
// state, then runs up to two actions with the same p_data. p_ccb must not be null.
void avdt_ccb_event(tAVDT_CCB *p_ccb, UINT8 event, void *p_data) {
  // Both values index tables below. An event out of range is dropped with no trace and no state
  // change.
  if (event >= AVDT_CCB_NUM_EVTS || p_ccb->state > AVDT_CCB_CLOSING_ST) return;
  AVDT_TRACE_EVENT("CCB ccb=%d event=%s state=%s", avdt_ccb_to_idx(p_ccb), avdt_ccb_evt_str[event],
                   avdt_ccb_st_str[p_ccb->state]);
  // The row lies in a constant table, not in the control block, so it stays valid even if the
  // first action clears the block.
  const UINT8 *row = (*avdt_ccb_st_tbl[p_ccb->state])[event];
  // Must come before the actions. An action may raise another event on this block, and that event
  // has to see the new state; storing it afterwards would also overwrite whatever the nested event
  // had set. For example, CHK_RECONN runs on LL_CLOSE_EVT with the state already idle, so an open
  // request raised from there would use the idle table.
  p_ccb->state = row[2];
  auto *p = static_cast<tAVDT_CCB_EVT *>(p_data);
  // The second action is looked at only when the first is not IGNORE, so a row with a single
  // action must have it in the first column. The second one comes from the row already fetched,
  // even if the first has changed the state.
  if (row[0] != IGNORE) {
    avdt_ccb_action[row[0]](p_ccb, p);
    if (row[1] != IGNORE) avdt_ccb_action[row[1]](p_ccb, p);
  }
}

// Checks only the range, not the allocated flag, so the result may be a free block. Null is
// returned for an index of AVDT_NUM_LINKS or more.
tAVDT_CCB *avdt_ccb_by_idx(UINT8 idx) {
  if (idx < AVDT_NUM_LINKS) return &avdt_cb.ccb[idx];
  AVDT_TRACE_WARNING("No ccb for idx %d", idx);
  return nullptr;
}

// Pointer subtraction counts elements, not bytes: the address of ccb[2] gives 2. p_ccb has to
// point into avdt_cb.ccb, and nothing here checks that.
UINT8 avdt_ccb_to_idx(const tAVDT_CCB *p_ccb) { return static_cast<UINT8>(p_ccb - avdt_cb.ccb); }

// Starts the timer that guards a command just sent. Both kinds share the block's one timer_entry,
// and the timer type tells a response timeout from a retransmission.
void avdt_ccb_cmd_sent(tAVDT_CCB *p_ccb, UINT8 sig_id) {
  // Procedures that only read the peer wait for the response; Delay Report waits for nothing.
  if (sig_id == AVDT_SIG_DELAY_RPT) return;
  // With ret_tout 4 and sig_tout 10, a Start command gets the retransmission timer with 4, while
  // Discover gets the response timer with 10. With ret_tout 0, both get the response timer with
  // 10.
  if (avdt_cb.rcb.ret_tout == 0 || sig_id == AVDT_SIG_DISCOVER || sig_id == AVDT_SIG_GETCAP ||
      sig_id == AVDT_SIG_GET_ALLCAP || sig_id == AVDT_SIG_SECURITY)
    btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_AVDT_CCB_RSP, avdt_cb.rcb.sig_tout);
  else
    btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_AVDT_CCB_RET, avdt_cb.rcb.ret_tout);
}

// The count is reset along with the timer so that the next command starts with its full number of
// retransmissions.
void avdt_ccb_rsp_matched(tAVDT_CCB *p_ccb) {
  btu_stop_timer(&p_ccb->timer_entry);
  p_ccb->ret_count = 0;
}

// Returns all blocks to the free, idle state. The queues are not set up here; avdt_ccb_alloc does
// that when a block is taken.
void avdt_ccb_init() {
  for (auto &ccb : avdt_cb.ccb) {
    // Stopped before the block is wiped, because a running timer still uses the entry stored
    // inside it.
    btu_stop_timer(&ccb.timer_entry);
    ccb = tAVDT_CCB{};
  }
}

// Takes the first free block. It does not look for an existing one with the same address, so
// callers should try avdt_ccb_by_bd first; with two blocks for one peer, that lookup would only
// find the lower index.
tAVDT_CCB *avdt_ccb_alloc(const BD_ADDR bd_addr) {
  for (UINT8 i = 0; i < AVDT_NUM_LINKS; ++i) {
    tAVDT_CCB *p_ccb = &avdt_cb.ccb[i];
    if (p_ccb->allocated) continue;
    *p_ccb = tAVDT_CCB{};
    p_ccb->allocated = TRUE;
    std::memcpy(p_ccb->peer_addr, bd_addr, BD_ADDR_LEN);
    // The wipe above has cleared the queue headers as well, so both need setting up before
    // anything is queued.
    GKI_init_q(&p_ccb->cmd_q);
    GKI_init_q(&p_ccb->rsp_q);
    // Lets the timeout handling get back from the timer to its link. The address stays good
    // because the blocks sit in a fixed array and never move.
    p_ccb->timer_entry.param = reinterpret_cast<uintptr_t>(p_ccb);
    AVDT_TRACE_DEBUG("avdt_ccb_alloc %d", i);
    return p_ccb;
  }
  // Reached only when all AVDT_NUM_LINKS blocks are taken, so callers must handle null.
  AVDT_TRACE_WARNING("Out of ccbs");
  return nullptr;
}

// Has the action signature so that it fits avdt_ccb_action; the event data is not used. Once it
// returns, the block can be handed out again for another peer, so no caller may go on using its
// pointer.
void avdt_ccb_dealloc(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *) {
  AVDT_TRACE_DEBUG("avdt_ccb_dealloc %d", avdt_ccb_to_idx(p_ccb));
  btu_stop_timer(&p_ccb->timer_entry);
  *p_ccb = tAVDT_CCB{};
}

// The allocated test comes first because a free block has a zeroed address, which could otherwise
// match. Returns null when the peer has no link block.
tAVDT_CCB *avdt_ccb_by_bd(const BD_ADDR bd_addr) {
  for (auto &ccb : avdt_cb.ccb)
    if (ccb.allocated && std::memcmp(ccb.peer_addr, bd_addr, BD_ADDR_LEN) == 0) return &ccb;
  AVDT_TRACE_DEBUG("No ccb for addr %02x-%02x-%02x-%02x-%02x-%02x", bd_addr[0], bd_addr[1], bd_addr[2],
                   bd_addr[3], bd_addr[4], bd_addr[5]);
  return nullptr;
}
