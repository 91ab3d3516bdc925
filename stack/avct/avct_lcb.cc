/*
 * Runs the state machine for AVCT links and finds the records it works on. An event enters through
 * avct_lcb_event or avct_bcb_event; the record's state and the event pick one row of the shared
 * table, which gives the next state and up to two actions, called through avct_lcb_action or
 * avct_bcb_action. The records live in fixed arrays of avct_cb, so a record's index is its
 * identity. A link is taken with avct_lcb_alloc, driven by events, and given back by the dealloc
 * action that ends a closing row.
 */
#include <cstring>

#include "avct_int.h"

namespace {
constexpr UINT8 X = AVCT_LCB_IGNORE;
constexpr UINT8 IDLE = AVCT_LCB_IDLE_ST, OPENING = AVCT_LCB_OPENING_ST, OPEN = AVCT_LCB_OPEN_ST,
                CLOSING = AVCT_LCB_CLOSING_ST;

// Indexed by the raw state value, so the order must follow the state constants; the event names
// below depend on the event constants in the same way.
const char *const kStateNames[] = {"LCB_IDLE_ST", "LCB_OPENING_ST", "LCB_OPEN_ST", "LCB_CLOSING_ST"};
const char *const kEventNames[] = {"UL_BIND_EVT",  "UL_UNBIND_EVT", "UL_MSG_EVT", "INT_CLOSE_EVT",
                                   "LL_OPEN_EVT",  "LL_CLOSE_EVT",  "LL_MSG_EVT", "LL_CONG_EVT"};
}  // namespace

// Rows by state, columns by event: {first action, second action}, next state.
constexpr std::array<std::array<tAVCT_LCB_ROW, AVCT_LCB_NUM_EVTS>, AVCT_LCB_NUM_STATES> avct_lcb_st_tbl = {{
    // LCB_IDLE_ST
    {{{{AVCT_CHNL_OPEN, X}, OPENING},            // UL_BIND_EVT
      {{AVCT_UNBIND_DISC, X}, IDLE},             // UL_UNBIND_EVT
      {{AVCT_DISCARD_MSG, X}, IDLE},             // UL_MSG_EVT
      {{X, X}, IDLE},                            // INT_CLOSE_EVT
      {{AVCT_OPEN_IND, X}, OPEN},                // LL_OPEN_EVT
      {{AVCT_CLOSE_IND, AVCT_DEALLOC}, IDLE},    // LL_CLOSE_EVT
      {{AVCT_FREE_MSG_IND, X}, IDLE},            // LL_MSG_EVT
      {{X, X}, IDLE}}},                          // LL_CONG_EVT
    // LCB_OPENING_ST
    {{{{X, X}, OPENING},
      {{AVCT_UNBIND_DISC, X}, OPENING},
      {{AVCT_DISCARD_MSG, X}, OPENING},
      {{AVCT_CHNL_DISC, X}, CLOSING},
      {{AVCT_OPEN_IND, X}, OPEN},
      {{AVCT_OPEN_FAIL, AVCT_DEALLOC}, IDLE},
      {{AVCT_FREE_MSG_IND, X}, OPENING},
      {{AVCT_CONG_IND, X}, OPENING}}},
    // LCB_OPEN_ST
    {{{{AVCT_BIND_CONN, X}, OPEN},
      {{AVCT_CHK_DISC, X}, OPEN},
      {{AVCT_SEND_MSG, X}, OPEN},
      {{AVCT_CHNL_DISC, X}, CLOSING},
      {{X, X}, OPEN},
      {{AVCT_CLOSE_IND, AVCT_DEALLOC}, IDLE},
      {{AVCT_MSG_IND, X}, OPEN},
      {{AVCT_CONG_IND, X}, OPEN}}},
    // LCB_CLOSING_ST
    {{{{AVCT_BIND_FAIL, X}, CLOSING},
      {{X, X}, CLOSING},
      {{AVCT_DISCARD_MSG, X}, CLOSING},
      {{X, X}, CLOSING},
      {{X, X}, CLOSING},
      {{AVCT_CLOSE_CFM, AVCT_DEALLOC}, IDLE},
      {{AVCT_FREE_MSG_IND, X}, CLOSING},
      {{X, X}, CLOSING}}},
}};

UINT8 avct_lcb_index(const tAVCT_LCB *p_lcb) { return static_cast<UINT8>(p_lcb - avct_cb.lcb); }
UINT8 avct_bcb_index(const tAVCT_BCB *p_bcb) { return static_cast<UINT8>(p_bcb - avct_cb.bcb); }

// An action may raise another event on the same link before this call returns. For example, a bind
// in IDLE stores OPENING and runs avct_lcb_chnl_open; if L2CAP refuses, that action raises
// LL_CLOSE, which is looked up under OPENING and runs the open-fail and dealloc actions.
void avct_lcb_event(tAVCT_LCB *p_lcb, UINT8 event, tAVCT_LCB_EVT *p_data) {
  if (event >= AVCT_LCB_NUM_EVTS || p_lcb->state >= AVCT_LCB_NUM_STATES) return;
  AVCT_TRACE_EVENT("LCB lcb=%d event=%s state=%s", p_lcb->allocated, kEventNames[event], kStateNames[p_lcb->state]);
  const tAVCT_LCB_ROW &row = avct_lcb_st_tbl[p_lcb->state][event];
  // The new state must be stored before the actions run. A nested event has to see it, and a
  // dealloc action clears the record, so a later store would overwrite the result of either.
  p_lcb->state = row.next_state;
  for (UINT8 a : row.action)
    if (a != AVCT_LCB_IGNORE) avct_lcb_action[a](p_lcb, p_data);
}

void avct_bcb_event(tAVCT_BCB *p_bcb, UINT8 event, tAVCT_LCB_EVT *p_data) {
  if (event >= AVCT_LCB_NUM_EVTS || p_bcb->state >= AVCT_LCB_NUM_STATES) return;
  AVCT_TRACE_EVENT("BCB lcb=%d event=%s state=%s", p_bcb->allocated, kEventNames[event], kStateNames[p_bcb->state]);
  const tAVCT_LCB_ROW &row = avct_lcb_st_tbl[p_bcb->state][event];
  p_bcb->state = row.next_state;
  for (UINT8 a : row.action)
    if (a != AVCT_LCB_IGNORE) avct_bcb_action[a](p_bcb, p_data);
}

tAVCT_LCB *avct_lcb_by_bd(const BD_ADDR bd_addr) {
  // The allocated test comes first because a freed record is all zeros and its address field means
  // nothing.
  for (auto &lcb : avct_cb.lcb)
    if (lcb.allocated && std::memcmp(lcb.peer_addr, bd_addr, BD_ADDR_LEN) == 0) return &lcb;
  AVCT_TRACE_DEBUG("No lcb for addr %02x-%02x-%02x-%02x-%02x-%02x", bd_addr[0], bd_addr[1], bd_addr[2], bd_addr[3],
                   bd_addr[4], bd_addr[5]);
  return nullptr;
}

// Takes the first free record and does not check whether the address already has one, so look it
// up with avct_lcb_by_bd first. Returns nullptr when the array is full.
tAVCT_LCB *avct_lcb_alloc(const BD_ADDR bd_addr) {
  for (auto &lcb : avct_cb.lcb) {
    if (lcb.allocated) continue;
    // Holds index + 1, so that slot 0 stores 1 and still counts as in use. The other fields are
    // not reset here; they rely on avct_lcb_dealloc having zeroed the record.
    lcb.allocated = static_cast<UINT8>(avct_lcb_index(&lcb) + 1);
    std::memcpy(lcb.peer_addr, bd_addr, BD_ADDR_LEN);
    AVCT_TRACE_DEBUG("avct_lcb_alloc %d", lcb.allocated);
    return &lcb;
  }
  AVCT_TRACE_WARNING("Out of lcbs");
  return nullptr;
}

void avct_lcb_dealloc(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *) {
  for (auto &ccb : avct_cb.ccb) {
    // A connection still bound to the link keeps the record alive, because clearing it would leave
    // that connection pointing at a free slot.
    if ((ccb.allocated & AVCT_ALOC_LCB) && ccb.p_lcb == p_lcb) {
      AVCT_TRACE_DEBUG("avct_lcb_dealloc used by ccb: %d", avct_ccb_to_idx(&ccb));
      return;
    }
  }
  AVCT_TRACE_DEBUG("avct_lcb_dealloc now");
  // A half-assembled message belongs to the link and must be freed before the memset loses the
  // pointer to it.
  if (p_lcb->p_rx_msg != nullptr) GKI_freebuf(p_lcb->p_rx_msg);
  // Packets still queued for a congested channel go with the link.
  while (BT_HDR *p = static_cast<BT_HDR *>(GKI_dequeue(&p_lcb->tx_q))) GKI_freebuf(p);
  std::memset(p_lcb, 0, sizeof(*p_lcb));
}

tAVCT_LCB *avct_lcb_by_lcid(UINT16 lcid) {
  // A link can answer to two channel ids. A conflict_lcid of 0 means there is no second one, so it
  // is never compared.
  for (auto &lcb : avct_cb.lcb)
    if (lcb.allocated && (lcb.ch_lcid == lcid || (lcb.conflict_lcid != 0 && lcb.conflict_lcid == lcid))) return &lcb;
  AVCT_TRACE_WARNING("No lcb for lcid %x", lcid);
  return nullptr;
}

tAVCT_CCB *avct_lcb_has_pid(tAVCT_LCB *p_lcb, UINT16 pid) {
  for (auto &ccb : avct_cb.ccb)
    if ((ccb.allocated & AVCT_ALOC_LCB) && ccb.p_lcb == p_lcb && ccb.cc.pid == pid) return &ccb;
  return nullptr;
}

BOOLEAN avct_lcb_last_ccb(tAVCT_LCB *p_lcb, tAVCT_CCB *p_ccb_last) {
  AVCT_TRACE_WARNING("avct_lcb_last_ccb");
  BOOLEAN last = TRUE;
  // The scan does not stop at the first other connection, so that each entry is logged.
  for (auto &ccb : avct_cb.ccb) {
    AVCT_TRACE_WARNING("%x: aloc:%d, lcb:0x%x/0x%x, ccb:0x%x/0x%x", avct_ccb_to_idx(&ccb), ccb.allocated,
                       ccb.p_lcb != nullptr ? avct_lcb_index(ccb.p_lcb) : 0xFFu, avct_lcb_index(p_lcb),
                       avct_ccb_to_idx(&ccb), avct_ccb_to_idx(p_ccb_last));
    if ((ccb.allocated & AVCT_ALOC_LCB) && ccb.p_lcb == p_lcb && &ccb != p_ccb_last) last = FALSE;
  }
  return last;
}

tAVCT_BCB *avct_bcb_by_lcid(UINT16 lcid) {
  for (auto &bcb : avct_cb.bcb)
    if (bcb.allocated && bcb.ch_lcid == lcid) return &bcb;
  AVCT_TRACE_WARNING("No bcb for lcid %x", lcid);
  return nullptr;
}

// Records pair up by index: entry 1 of one array belongs with entry 1 of the other. The result is
// never null, so the caller must check allocated itself.
tAVCT_LCB *avct_lcb_by_bcb(tAVCT_BCB *p_bcb) { return &avct_cb.lcb[avct_bcb_index(p_bcb)]; }
tAVCT_BCB *avct_bcb_by_lcb(tAVCT_LCB *p_lcb) { return &avct_cb.bcb[avct_lcb_index(p_lcb)]; }

BOOLEAN avct_bcb_last_ccb(tAVCT_BCB *p_bcb, tAVCT_CCB *p_ccb_last) {
  for (auto &ccb : avct_cb.ccb)
    if ((ccb.allocated & AVCT_ALOC_LCB) && ccb.p_bcb == p_bcb && &ccb != p_ccb_last) return FALSE;
  return TRUE;
}
