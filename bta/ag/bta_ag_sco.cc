// The audio gateway's SCO audio: one link shared by both blocks, ordered by one
// sub-state machine.
#include <cstring>

#include "bta_ag_int.h"
#include "utl.h"

// Runs the voice link of the audio gateway as a table of state and event rows that both control
// blocks share, with one block at a time as the current owner. The requests to listen, open, close
// and shut down become events; sco_event finds the row, runs up to two actions and then stores the
// next state. The stack's connect and disconnect callbacks normally post a message to the owner,
// and the conn_open and conn_close actions feed the table. An incoming link request instead sets
// state and owner directly. Changes to that pair are then published in one atomic word, which
// bta_ag_sco_is_opening_handle reads without touching the control block.
std::atomic<UINT16> bta_ag_sco_view{0};

namespace {

// Used while no application parameters are set. The packet types in it get replaced: create_sco
// takes them from the configuration, conn_rsp from the two constants below.
constexpr tBTM_ESCO_PARAMS bta_ag_esco_params = {8000, 8000, 10, 0x0060, 0x033F, 1};
constexpr UINT16 kEscoPktTypes = 0x033F;
constexpr UINT16 kScoPktTypes = 0x03C7;
// Answer to a request from a peer for which no connected block is found.
constexpr UINT8 HCI_ERR_HOST_REJECT_RESOURCES = 0x0D;
// Answer when a block exists but the state does not allow accepting.
constexpr UINT8 HCI_ERR_HOST_REJECT_DEVICE = 0x0F;

// Indexed by the state value, so the order must follow the state constants. sco_event checks the
// bound before it reads a name.
constexpr const char *kStateNames[] = {
    "BTA_AG_SCO_SHUTDOWN_ST", "BTA_AG_SCO_LISTEN_ST",    "BTA_AG_SCO_OPENING_ST",    "BTA_AG_SCO_OPEN_CL_ST",
    "BTA_AG_SCO_OPEN_XFER_ST", "BTA_AG_SCO_OPEN_ST",     "BTA_AG_SCO_CLOSING_ST",    "BTA_AG_SCO_CLOSE_OP_ST",
    "BTA_AG_SCO_CLOSE_XFER_ST", "BTA_AG_SCO_SHUTTING_ST"};

tBTA_AG_SCO_CB &sco() { return bta_ag_cb.sco; }

void audio_state(tBTA_AG_SCB *p_scb, UINT8 state) {
  bta_ag_co().audio_state(bta_ag_scb_to_idx(p_scb), p_scb->app_id, state);
}

// Asks for a link, listening or originating, and leaves the outcome in the block's sco_idx: a
// valid index when the request started, the invalid one otherwise. A block holds one index at a
// time, so a repeated listen for a block that already has one ends at the first check.
void create_sco(tBTA_AG_SCB *p_scb, BOOLEAN is_orig) {
  const tBTA_AG_OPS &o = bta_ag_ops();
  if (p_scb->sco_idx != BTA_AG_INVALID_SCO_IDX) {
    APPL_TRACE_WARNING("bta_ag_create_sco: Index 0x%04x Already In Use!", p_scb->sco_idx);
    return;
  }
  tBTM_ESCO_PARAMS params = sco().param_updated ? sco().params : bta_ag_esco_params;
  // Without an override the configured types get 0x0300 added; a configured 0x003F, for example,
  // goes out as 0x033F.
  if (!sco().param_updated) params.packet_types = static_cast<UINT16>(p_bta_ag_cfg->sco_pkt_types | 0x0300);
  if (!is_orig) {
    // The fallback concerns originated links alone, so a listen cancels a pending one.
    p_scb->retry_with_sco_only = FALSE;
  } else {
    // eSCO is tried for the hands-free service with a peer version above 0x0104: 0x0105 qualifies,
    // 0x0104 or a headset connection goes straight to SCO. A set retry flag also leads to SCO.
    if (p_scb->conn_service == BTA_AG_HFP && p_scb->peer_version > 0x0104 && !p_scb->retry_with_sco_only) {
      o.set_esco_mode(BTM_LINK_TYPE_ESCO, &params);
      if ((params.packet_types & BTM_ESCO_LINK_ONLY_MASK) ||
          (params.packet_types & ~BTM_SCO_LINK_ALL_PKT_MASK) == BTM_SCO_EXCEPTION_PKTS_MASK) {
        // Set before the outcome is known. If this attempt closes without having opened,
        // bta_ag_sco_conn_close originates once more and lands in the SCO branch, which clears the
        // flag, so there is no third attempt. A successful open clears it too.
        p_scb->retry_with_sco_only = TRUE;
        APPL_TRACE_API("Setting retry_with_sco_only to TRUE");
      }
    } else {
      if (p_scb->retry_with_sco_only) APPL_TRACE_API("retrying with SCO only");
      p_scb->retry_with_sco_only = FALSE;
      o.set_esco_mode(BTM_LINK_TYPE_SCO, &params);
    }
    // The block becomes owner before the link is requested, because the connect callback looks at
    // p_curr_scb first to find whom to notify.
    sco().p_curr_scb = p_scb;
    bta_sys_sco_use(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
    audio_state(p_scb, BTA_AG_CO_AUD_STATE_SETUP);
    // sco_idx is still the invalid index here, as checked at the top, so cur_idx names no link
    // until the request below has started.
    sco().cur_idx = p_scb->sco_idx;
  }
  const tBTM_STATUS status = o.create_sco(p_scb->peer_addr, is_orig, params.packet_types, &p_scb->sco_idx,
                                          bta_ag_sco_conn_cback, bta_ag_sco_disc_cback);
  if (status == BTM_CMD_STARTED) {
    if (is_orig) {
      sco().cur_idx = p_scb->sco_idx;
    } else {
      // A listening link needs its own callback for incoming requests; they then arrive in
      // bta_ag_esco_connreq_cback.
      o.reg_for_esco_evts(p_scb->sco_idx, bta_ag_esco_connreq_cback);
    }
  } else {
    // A link that was not started has no index to wait on.
    p_scb->sco_idx = BTA_AG_INVALID_SCO_IDX;
  }
  APPL_TRACE_API("ag create sco: orig %d, inx 0x%04x, status 0x%x, pkt types 0x%04x", is_orig, p_scb->sco_idx,
                 status, params.packet_types);
}

// Returns TRUE only when a removal is under way and a disconnect callback is still to come. FALSE
// covers no link, a link that is not the current one when only_active is set, a removal finished
// at once, and a refusal.
BOOLEAN remove_sco(tBTA_AG_SCB *p_scb, BOOLEAN only_active) {
  if (p_scb->sco_idx == BTA_AG_INVALID_SCO_IDX) return FALSE;
  if (only_active && p_scb->sco_idx != sco().cur_idx) return FALSE;
  const tBTM_STATUS status = bta_ag_ops().remove_sco(p_scb->sco_idx);
  APPL_TRACE_DEBUG("ag remove sco: inx 0x%04x, status:0x%x", p_scb->sco_idx, status);
  if (status == BTM_CMD_STARTED) {
    // The disconnect callback reports to the owner, so the block being removed must be the owner
    // until then. The N_CURR_AFTER rule also sees this change.
    sco().p_curr_scb = p_scb;
    return TRUE;
  }
  // With these results no link remains to wait for, so the index is released at once. Other
  // results keep it, since the link may still exist.
  if (status == BTM_SUCCESS || status == BTM_UNKNOWN_ADDR) p_scb->sco_idx = BTA_AG_INVALID_SCO_IDX;
  return FALSE;
}

// Answers an incoming request for a block. The answer depends on the state at the time of the
// call, so callers must not store OPENING before calling: that state is not among the accepting
// ones and would turn the accept into a reject.
void conn_rsp(tBTA_AG_SCB *p_scb, const tBTM_ESCO_CONN_REQ_EVT_DATA *p_req) {
  const UINT8 st = sco().state;
  tBTM_ESCO_PARAMS resp;
  if (sco().param_updated) {
    resp = sco().params;
  } else {
    resp = bta_ag_esco_params;
    // A plain SCO request is answered with 0x03C7, other link types with 0x033F. Application
    // parameters bypass this choice.
    resp.packet_types = p_req->link_type != BTM_LINK_TYPE_SCO ? kEscoPktTypes : kScoPktTypes;
  }
  if (st == BTA_AG_SCO_LISTEN_ST || st == BTA_AG_SCO_OPEN_XFER_ST || st == BTA_AG_SCO_CLOSE_XFER_ST) {
    bta_sys_sco_use(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
    // The audio path is told to set up before the accept goes out, so it is prepared when the link
    // comes up.
    audio_state(p_scb, BTA_AG_CO_AUD_STATE_SETUP);
    bta_ag_ops().esco_conn_rsp(p_req->sco_inx, 0, &resp);
  } else {
    bta_ag_ops().esco_conn_rsp(p_req->sco_inx, HCI_ERR_HOST_REJECT_DEVICE, &resp);
  }
}

// SCO state-machine actions.
enum : UINT8 {
  // Fills an unused action slot; it falls into the default case and counts as no removal.
  A_NONE,
  A_CREATE_LISTEN,              // create (block, listen)
  A_CREATE_LISTEN_UNLESS_CURR,  // create listen unless the block is curr
  A_CREATE_ORIG,                // create (block, originate)
  A_REMOVE_ANY,                 // remove (block, any)
  A_REMOVE_ANY_UNLESS_CURR,     // remove (block, any) unless the block is curr
  A_REMOVE_CUR,                 // remove (block, current)
  A_REMOVE_CURR_CUR,            // remove (curr, current)
  A_CLEAR_CURR_IF_BLOCK,        // curr = NULL when curr is the block
  A_SET_XFER,                   // xfer = block
  A_CLEAR_XFER,                 // xfer = NULL
  A_OPENING_SHUTDOWN,           // not curr: remove (block, any); curr: trace, create listen
  A_XFER_ACCEPT,                // create listen; accept the held request for xfer; curr = xfer
  A_XFER_ORIG,                  // create listen; remove (xfer, any); create orig for xfer
  A_SHUTTING_END,               // curr: its sco_idx none, curr = NULL
};
// How the next state is chosen: the row's next, or its alternative when the condition holds.
enum : UINT8 {
  // The "before" and "after" rules can differ within one event, because a removal that starts
  // makes its block the owner.
  N_FIXED,
  N_CURR_BEFORE,  // the block was curr when the event came
  N_CURR_AFTER,   // the block is curr after the actions
  N_STARTED,      // the removal started
  N_OTHER_OPEN,   // LISTEN when the other block is open, else SHUTDOWN
};
// One transition: state and event are the key, act1 runs before act2, and rule decides between
// next and alt. Rows with N_FIXED ignore alt and carry 0 there.
struct ScoRow {
  UINT8 state;
  UINT8 event;
  UINT8 act1;
  UINT8 act2;
  UINT8 next;
  UINT8 rule;
  UINT8 alt;
};
constexpr UINT8 SHUTDOWN = BTA_AG_SCO_SHUTDOWN_ST, LISTEN = BTA_AG_SCO_LISTEN_ST, OPENING = BTA_AG_SCO_OPENING_ST,
                OPEN_CL = BTA_AG_SCO_OPEN_CL_ST, OPEN_XFER = BTA_AG_SCO_OPEN_XFER_ST, OPEN = BTA_AG_SCO_OPEN_ST,
                CLOSING = BTA_AG_SCO_CLOSING_ST, CLOSE_OP = BTA_AG_SCO_CLOSE_OP_ST,
                CLOSE_XFER = BTA_AG_SCO_CLOSE_XFER_ST, SHUTTING = BTA_AG_SCO_SHUTTING_ST;
constexpr UINT8 E_LISTEN = BTA_AG_SCO_LISTEN_E, E_OPEN = BTA_AG_SCO_OPEN_E, E_XFER = BTA_AG_SCO_XFER_E,
                E_CLOSE = BTA_AG_SCO_CLOSE_E, E_SHUTDOWN = BTA_AG_SCO_SHUTDOWN_E,
                E_CONN_OPEN = BTA_AG_SCO_CONN_OPEN_E, E_CONN_CLOSE = BTA_AG_SCO_CONN_CLOSE_E;

// A pair that is not listed is ignored with a warning, and no pair is listed twice. A normal call
// from LISTEN: open drops the listening link, originates and goes to OPENING; the connect event
// gives OPEN; a close whose removal starts gives CLOSING; the disconnect event listens again and
// returns to LISTEN. A close during OPENING cannot remove the link yet, so OPEN_CL waits for the
// connect event and removes it then.
constexpr ScoRow bta_ag_sco_tbl[] = {
    {SHUTDOWN, E_LISTEN, A_CREATE_LISTEN, A_NONE, LISTEN, N_FIXED, 0},
    {LISTEN, E_LISTEN, A_CREATE_LISTEN, A_NONE, LISTEN, N_FIXED, 0},
    {LISTEN, E_OPEN, A_REMOVE_ANY, A_CREATE_ORIG, OPENING, N_FIXED, 0},
    {LISTEN, E_SHUTDOWN, A_REMOVE_ANY, A_CLEAR_CURR_IF_BLOCK, SHUTDOWN, N_OTHER_OPEN, LISTEN},
    {LISTEN, E_CONN_CLOSE, A_CREATE_LISTEN, A_NONE, LISTEN, N_FIXED, 0},
    {OPENING, E_LISTEN, A_CREATE_LISTEN_UNLESS_CURR, A_NONE, OPENING, N_FIXED, 0},
    {OPENING, E_XFER, A_SET_XFER, A_NONE, CLOSE_XFER, N_FIXED, 0},
    {OPENING, E_CLOSE, A_NONE, A_NONE, OPEN_CL, N_FIXED, 0},
    {OPENING, E_SHUTDOWN, A_OPENING_SHUTDOWN, A_NONE, OPENING, N_CURR_BEFORE, LISTEN},
    {OPENING, E_CONN_OPEN, A_NONE, A_NONE, OPEN, N_FIXED, 0},
    {OPENING, E_CONN_CLOSE, A_CREATE_LISTEN, A_NONE, LISTEN, N_FIXED, 0},
    {OPEN_CL, E_OPEN, A_NONE, A_NONE, OPENING, N_FIXED, 0},
    {OPEN_CL, E_XFER, A_SET_XFER, A_NONE, CLOSE_XFER, N_FIXED, 0},
    {OPEN_CL, E_SHUTDOWN, A_REMOVE_ANY_UNLESS_CURR, A_NONE, OPEN_CL, N_CURR_BEFORE, SHUTTING},
    {OPEN_CL, E_CONN_OPEN, A_REMOVE_CUR, A_NONE, CLOSING, N_FIXED, 0},
    {OPEN_CL, E_CONN_CLOSE, A_NONE, A_NONE, LISTEN, N_FIXED, 0},
    {OPEN_XFER, E_CLOSE, A_REMOVE_CUR, A_NONE, CLOSING, N_FIXED, 0},
    {OPEN_XFER, E_SHUTDOWN, A_REMOVE_ANY, A_NONE, SHUTTING, N_FIXED, 0},
    {OPEN_XFER, E_CONN_CLOSE, A_XFER_ACCEPT, A_NONE, OPENING, N_FIXED, 0},
    {OPEN, E_LISTEN, A_CREATE_LISTEN_UNLESS_CURR, A_NONE, OPEN, N_FIXED, 0},
    {OPEN, E_XFER, A_REMOVE_CURR_CUR, A_SET_XFER, CLOSE_XFER, N_FIXED, 0},
    {OPEN, E_CLOSE, A_REMOVE_CUR, A_NONE, OPEN, N_STARTED, CLOSING},
    {OPEN, E_SHUTDOWN, A_REMOVE_ANY, A_NONE, OPEN, N_CURR_AFTER, SHUTTING},
    {OPEN, E_CONN_CLOSE, A_CREATE_LISTEN, A_NONE, LISTEN, N_FIXED, 0},
    {CLOSING, E_LISTEN, A_CREATE_LISTEN_UNLESS_CURR, A_NONE, CLOSING, N_FIXED, 0},
    {CLOSING, E_OPEN, A_NONE, A_NONE, CLOSE_OP, N_FIXED, 0},
    {CLOSING, E_XFER, A_SET_XFER, A_NONE, CLOSE_XFER, N_FIXED, 0},
    {CLOSING, E_SHUTDOWN, A_REMOVE_ANY_UNLESS_CURR, A_NONE, CLOSING, N_CURR_BEFORE, SHUTTING},
    {CLOSING, E_CONN_CLOSE, A_CREATE_LISTEN, A_NONE, LISTEN, N_FIXED, 0},
    {CLOSE_OP, E_LISTEN, A_CREATE_LISTEN_UNLESS_CURR, A_NONE, CLOSE_OP, N_FIXED, 0},
    {CLOSE_OP, E_CLOSE, A_NONE, A_NONE, CLOSING, N_FIXED, 0},
    {CLOSE_OP, E_SHUTDOWN, A_NONE, A_NONE, SHUTTING, N_FIXED, 0},
    {CLOSE_OP, E_CONN_CLOSE, A_CREATE_ORIG, A_NONE, OPENING, N_FIXED, 0},
    {CLOSE_XFER, E_CLOSE, A_CLEAR_XFER, A_NONE, CLOSING, N_FIXED, 0},
    {CLOSE_XFER, E_SHUTDOWN, A_CLEAR_XFER, A_NONE, SHUTTING, N_FIXED, 0},
    {CLOSE_XFER, E_CONN_OPEN, A_REMOVE_CUR, A_NONE, CLOSE_XFER, N_FIXED, 0},
    {CLOSE_XFER, E_CONN_CLOSE, A_XFER_ORIG, A_NONE, OPENING, N_FIXED, 0},
    {SHUTTING, E_LISTEN, A_CREATE_LISTEN_UNLESS_CURR, A_NONE, SHUTTING, N_FIXED, 0},
    {SHUTTING, E_CONN_OPEN, A_REMOVE_CUR, A_NONE, SHUTTING, N_FIXED, 0},
    {SHUTTING, E_SHUTDOWN, A_SHUTTING_END, A_NONE, SHUTDOWN, N_OTHER_OPEN, LISTEN},
    {SHUTTING, E_CONN_CLOSE, A_SHUTTING_END, A_NONE, SHUTDOWN, N_OTHER_OPEN, LISTEN},
};

// Runs one action; true when it started a removal.
bool sco_action(UINT8 act, tBTA_AG_SCB *p_scb, bool was_curr) {
  tBTA_AG_SCO_CB &s = sco();
  switch (act) {
    case A_CREATE_LISTEN:
      create_sco(p_scb, FALSE);
      break;
    case A_CREATE_LISTEN_UNLESS_CURR:
      // The owner's index belongs to the live link, so the listen is meant for the other block.
      if (!was_curr) create_sco(p_scb, FALSE);
      break;
    case A_CREATE_ORIG:
      create_sco(p_scb, TRUE);
      break;
    case A_REMOVE_ANY:
      return remove_sco(p_scb, FALSE);
    case A_REMOVE_ANY_UNLESS_CURR:
      if (!was_curr) return remove_sco(p_scb, FALSE);
      break;
    case A_REMOVE_CUR:
      return remove_sco(p_scb, TRUE);
    case A_REMOVE_CURR_CUR:
      // The event came from the block that wants the link, but the link to end is the owner's.
      if (s.p_curr_scb != nullptr) return remove_sco(s.p_curr_scb, TRUE);
      break;
    case A_CLEAR_CURR_IF_BLOCK:
      if (s.p_curr_scb == p_scb) s.p_curr_scb = nullptr;
      break;
    case A_SET_XFER:
      s.p_xfer_scb = p_scb;
      break;
    case A_CLEAR_XFER:
      s.p_xfer_scb = nullptr;
      break;
    case A_OPENING_SHUTDOWN:
      if (!was_curr) return remove_sco(p_scb, FALSE);
      APPL_TRACE_WARNING("sco state 0x%2x, 0x%2x, 0x%2x", p_scb->peer_addr[0], p_scb->peer_addr[1],
                         p_scb->peer_addr[2]);
      create_sco(p_scb, FALSE);
      break;
    case A_XFER_ACCEPT: {
      // The old block can listen again here because bta_ag_sco_conn_close has already released its
      // index.
      create_sco(p_scb, FALSE);
      tBTA_AG_SCB *x = s.p_xfer_scb;
      if (x != nullptr) {
        // Uses the copy of the request saved when it arrived; the answer had to wait until the old
        // link was gone.
        conn_rsp(x, &s.conn_data);
        s.cur_idx = x->sco_idx;
      }
      s.p_curr_scb = x;
      s.p_xfer_scb = nullptr;
      break;
    }
    case A_XFER_ORIG: {
      // The new block's link first: BTM has one voice-link slot, and the old block's
      // listen taken before it would leave the transfer with no link and no answer.
      tBTA_AG_SCB *x = s.p_xfer_scb;
      if (x != nullptr) {
        // The waiting block may still hold a listening index, and create_sco refuses a block whose
        // index is in use.
        remove_sco(x, FALSE);
        create_sco(x, TRUE);
      }
      create_sco(p_scb, FALSE);
      s.p_xfer_scb = nullptr;
      break;
    }
    case A_SHUTTING_END:
      // After a disconnect the owner has been cleared by bta_ag_sco_conn_close, so this does
      // nothing then. It takes effect when a second shutdown request arrives while the first is
      // still pending.
      if (s.p_curr_scb == p_scb) {
        p_scb->sco_idx = BTA_AG_INVALID_SCO_IDX;
        s.p_curr_scb = nullptr;
      }
      break;
    default:
      break;
  }
  return false;
}

// Runs one event through the table: look up the row, perform its actions, choose the next state,
// publish.
void sco_event(tBTA_AG_SCB *p_scb, UINT8 event) {
  tBTA_AG_SCO_CB &s = sco();
  APPL_TRACE_EVENT("BTA ag sco evt (hdl 0x%04x): State %d, Event %d", p_scb->sco_idx, s.state, event);
  const ScoRow *row = nullptr;
  for (const ScoRow &r : bta_ag_sco_tbl) {
    if (r.state == s.state && r.event == event) {
      row = &r;
      break;
    }
  }
  if (row == nullptr) {
    if (s.state < sizeof(kStateNames) / sizeof(kStateNames[0])) {
      APPL_TRACE_WARNING("%s: Ignoring event %d", kStateNames[s.state], event);
    }
    return;
  }
  // The accept of a held request checks the state it came in: the next state is stored
  // only after the actions.
  const bool was_curr = s.p_curr_scb == p_scb;
  // was_curr is taken once, before the actions, so that both of them and the N_CURR_BEFORE rule
  // judge the event by the owner at its arrival.
  bool started = sco_action(row->act1, p_scb, was_curr);
  // The call stands left of the ||, so the second action runs even when the first has started a
  // removal.
  started = sco_action(row->act2, p_scb, was_curr) || started;
  bool alt = false;
  switch (row->rule) {
    case N_CURR_BEFORE: alt = was_curr; break;
    // Example: a shutdown in OPEN from the owner leaves it the owner, so the state becomes
    // SHUTTING. From the other block, whose listening link goes at once, the owner stays the same
    // and so does OPEN.
    case N_CURR_AFTER: alt = s.p_curr_scb == p_scb; break;
    case N_STARTED: alt = started; break;
    // While the other block is open the machine returns to LISTEN instead of SHUTDOWN, so that
    // block stays reachable.
    case N_OTHER_OPEN: alt = bta_ag_other_scb_open(p_scb) == TRUE; break;
    default: break;
  }
  s.state = alt ? row->alt : row->next;
  bta_ag_sco_publish();
}

}  // namespace

// Packs the state into the high byte and the owner's index into the low byte, so a reader gets a
// matching pair from one load. State 2 with owner 1 is stored as 0x0201; a low byte of 0 means no
// owner. Code that changes either value outside sco_event must call this itself.
void bta_ag_sco_publish(void) {
  const tBTA_AG_SCB *p = bta_ag_cb.sco.p_curr_scb;
  const UINT16 owner = p != nullptr ? bta_ag_scb_to_idx(p) : 0;
  bta_ag_sco_view.store(static_cast<UINT16>((bta_ag_cb.sco.state << 8) | owner));
}

// Reads the live control block, unlike the opening test below, which uses the published word.
BOOLEAN bta_ag_sco_is_open(const tBTA_AG_SCB *p_scb) {
  return sco().state == BTA_AG_SCO_OPEN_ST && sco().p_curr_scb == p_scb ? TRUE : FALSE;
}

BOOLEAN bta_ag_sco_is_opening(const tBTA_AG_SCB *p_scb) {
  return bta_ag_sco_is_opening_handle(bta_ag_scb_to_idx(p_scb));
}

// The handle is the block index, counted from 1. Handle 0 is refused explicitly, since 0x0200,
// opening without an owner, would otherwise match it.
BOOLEAN bta_ag_sco_is_opening_handle(UINT16 handle) {
  const UINT16 v = bta_ag_sco_view.load();
  return (v >> 8) == BTA_AG_SCO_OPENING_ST && (v & 0xFF) == handle && handle != 0 ? TRUE : FALSE;
}

// Keeps a copy that applies from the next request or answer on; existing links are not touched. A
// null pointer counts as a reset, which merely drops the flag and leaves the old values unread.
void bta_ag_set_esco_param(BOOLEAN set_reset, const tBTM_ESCO_PARAMS *p_param) {
  if (set_reset && p_param != nullptr) {
    sco().params = *p_param;
    sco().param_updated = TRUE;
    APPL_TRACE_DEBUG("bta_ag_set_esco_param : Setting ESCO parameters");
  } else {
    sco().param_updated = FALSE;
    APPL_TRACE_DEBUG("bta_ag_set_esco_param : Resetting ESCO parameters to default");
  }
}

void bta_ag_sco_listen(tBTA_AG_SCB *p_scb, BT_HDR *) { sco_event(p_scb, BTA_AG_SCO_LISTEN_E); }

// An open while the other block owns the link is a transfer: that link has to end before this
// block gets one.
void bta_ag_sco_open(tBTA_AG_SCB *p_scb, BT_HDR *) {
  const bool xfer = sco().p_curr_scb != nullptr && sco().p_curr_scb != p_scb;
  sco_event(p_scb, xfer ? BTA_AG_SCO_XFER_E : BTA_AG_SCO_OPEN_E);
}

void bta_ag_sco_close(tBTA_AG_SCB *p_scb, BT_HDR *) {
  // A block without a link index has nothing to close, so no event is raised for it.
  if (p_scb->sco_idx == BTA_AG_INVALID_SCO_IDX) return;
  APPL_TRACE_DEBUG("bta_ag_sco_close: sco_inx = %d", p_scb->sco_idx);
  sco_event(p_scb, BTA_AG_SCO_CLOSE_E);
}

void bta_ag_sco_shutdown(tBTA_AG_SCB *p_scb, BT_HDR *) { sco_event(p_scb, BTA_AG_SCO_SHUTDOWN_E); }

// The event runs first, so the state is settled before the application hears of the open. In
// OPEN_CL, CLOSE_XFER and SHUTTING the same event already starts the removal of the new link.
void bta_ag_sco_conn_open(tBTA_AG_SCB *p_scb, BT_HDR *) {
  sco_event(p_scb, BTA_AG_SCO_CONN_OPEN_E);
  bta_sys_sco_open(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
  audio_state(p_scb, BTA_AG_CO_AUD_STATE_ON);
  bta_ag_send_hdr(p_scb, BTA_AG_AUDIO_OPEN_EVT);
  // The link came up, so a later close is a real one and must not trigger the SCO retry.
  p_scb->retry_with_sco_only = FALSE;
}

// Owner and index are released before anything else, because both the retry and the table's listen
// actions call create_sco, which refuses a block that still has an index.
void bta_ag_sco_conn_close(tBTA_AG_SCB *p_scb, BT_HDR *) {
  sco().p_curr_scb = nullptr;
  p_scb->sco_idx = BTA_AG_INVALID_SCO_IDX;
  bta_ag_sco_publish();
  // The closed link was an eSCO attempt: originate again as SCO. The state stays as it was, and
  // neither the table nor the application sees this close.
  if (p_scb->retry_with_sco_only) {
    create_sco(p_scb, TRUE);
    bta_ag_sco_publish();
  } else {
    // Must precede the event, whose actions clear p_xfer_scb; afterwards a transfer could not be
    // told from a plain close.
    audio_state(p_scb, sco().p_xfer_scb != nullptr ? BTA_AG_CO_AUD_STATE_OFF_XFER : BTA_AG_CO_AUD_STATE_OFF);
    sco_event(p_scb, BTA_AG_SCO_CONN_CLOSE_E);
    bta_sys_sco_close(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
    // The SCO use is kept while a call is active or being set up, since audio may return; it is
    // given up when there is no call, or when the link was closed because the call ended.
    if ((p_scb->call_ind == 0 && p_scb->callsetup_ind == 0) || p_scb->post_sco == BTA_AG_POST_SCO_CALL_END) {
      bta_sys_sco_unuse(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
    }
    bta_ag_send_hdr(p_scb, BTA_AG_AUDIO_CLOSE_EVT);
  }
  p_scb->retry_with_sco_only = FALSE;
}

// Handles an incoming link request by matching the peer address to a connected block. With no
// owner it accepts at once; with an owner it holds the request, removes the owner's link and
// answers when that link is closed.
void bta_ag_esco_connreq_cback(UINT8 event, tBTM_ESCO_EVT_DATA *p_data) {
  tBTA_AG_SCO_CB &s = sco();
  if (p_data == nullptr) return;
  if (event == BTM_ESCO_CONN_REQ_EVT) {
    const UINT16 sco_inx = p_data->conn_evt.sco_inx;
    const UINT8 *p_addr = bta_ag_ops().read_sco_bd_addr(sco_inx);
    tBTA_AG_SCB *p_scb = nullptr;
    if (p_addr != nullptr) {
      for (tBTA_AG_SCB &scb : bta_ag_cb.scb) {
        if (scb.in_use && scb.svc_conn && bdcmp(p_addr, scb.peer_addr) == 0) {
          p_scb = &scb;
          break;
        }
      }
    }
    if (p_scb == nullptr) {
      APPL_TRACE_WARNING("no scb for bta_ag_esco_connreq_cback or no resources");
      // No block is involved, so the request is refused by its index and the state stays
      // unchanged.
      bta_ag_ops().esco_conn_rsp(sco_inx, HCI_ERR_HOST_REJECT_RESOURCES, nullptr);
      return;
    }
    p_scb->sco_idx = sco_inx;
    if (s.p_curr_scb != nullptr) {
      APPL_TRACE_DEBUG("bta_ag_esco_connreq_cback: Begin XFER");
      s.p_xfer_scb = p_scb;
      // Copied because the answer is sent from a later event, the close of the old link.
      s.conn_data = p_data->conn_evt;
      // Stored before the removal so that the following close event finds the OPEN_XFER row, which
      // accepts the held request.
      s.state = BTA_AG_SCO_OPEN_XFER_ST;
      if (!remove_sco(s.p_curr_scb, TRUE)) {
        APPL_TRACE_ERROR("bta_ag_esco_connreq_cback: Nothing to remove so accept Conn Request (sco_inx 0x%04x)",
                         sco_inx);
        // No removal is pending, so no close event would come to answer the request. LISTEN is a
        // state in which conn_rsp accepts.
        s.state = BTA_AG_SCO_LISTEN_ST;
        s.p_xfer_scb = nullptr;
        conn_rsp(p_scb, &p_data->conn_evt);
      }
    } else {
      APPL_TRACE_EVENT("bta_ag_esco_connreq_cback: Accept Conn Request (sco_inx 0x%04x)", sco_inx);
      // Answered before OPENING is stored, as conn_rsp would reject in that state.
      conn_rsp(p_scb, &p_data->conn_evt);
      s.state = BTA_AG_SCO_OPENING_ST;
      s.cur_idx = p_scb->sco_idx;
      s.p_curr_scb = p_scb;
    }
    // This path changes state and owner without sco_event, so it has to publish them itself.
    bta_ag_sco_publish();
  } else if (event == BTM_ESCO_CHG_EVT) {
    const tBTM_CHG_ESCO_EVT_DATA &c = p_data->chg_evt;
    APPL_TRACE_EVENT("eSCO change event (inx %d): rtrans %d, rxlen %d, txlen %d, txint %d", c.sco_inx,
                     c.retrans_window, c.rx_pkt_len, c.tx_pkt_len, c.tx_interval);
  }
}

// The owner gets the open event when it is in use; without one the block is looked up by the
// peer's address.
void bta_ag_sco_conn_cback(UINT16 sco_idx) {
  tBTA_AG_SCO_CB &s = sco();
  tBTA_AG_SCB *p_scb = nullptr;
  if (s.p_curr_scb != nullptr && s.p_curr_scb->in_use) {
    p_scb = s.p_curr_scb;
  } else {
    const UINT8 *p_addr = bta_ag_ops().read_sco_bd_addr(sco_idx);
    if (p_addr != nullptr) {
      BD_ADDR a;
      bdcpy(a, p_addr);
      p_scb = bta_ag_scb_by_idx(bta_ag_idx_by_bdaddr(&a));
    }
  }
  // Nobody can take the link, so the machine is reset and the link removed by its own index, as
  // there is no block to run an event on.
  if (p_scb == nullptr || !p_scb->svc_conn) {
    s.state = BTA_AG_SCO_SHUTDOWN_ST;
    s.p_curr_scb = nullptr;
    bta_ag_sco_publish();
    bta_ag_ops().remove_sco(sco_idx);
    return;
  }
  bta_ag_post_event(p_scb, BTA_AG_SCO_OPEN_EVT);
}

// Turns a lost link into a close message for the owner. Without an owner in use it resets the
// machine directly.
void bta_ag_sco_disc_cback(UINT16 sco_idx) {
  tBTA_AG_SCO_CB &s = sco();
  APPL_TRACE_DEBUG("bta_ag_sco_disc_cback(): sco_idx: 0x%x  p_cur_scb: %p  sco.state: %d", sco_idx,
                   static_cast<const void *>(s.p_curr_scb), s.state);
  for (int i = 0; i < BTA_AG_NUM_SCB; ++i) {
    const tBTA_AG_SCB &b = bta_ag_cb.scb[i];
    APPL_TRACE_DEBUG("bta_ag_sco_disc_cback(): scb[%d] addr: %p  in_use: %u  sco_idx: 0x%x  sco state: %u", i,
                     static_cast<const void *>(&b), b.in_use, b.sco_idx, s.state);
  }
  if (s.p_curr_scb != nullptr && s.p_curr_scb->in_use) {
    tBTA_AG_SCB *p = s.p_curr_scb;
    // An index other than the owner's belongs to another link, such as the other block's listen,
    // and must not close the active one. An owner without an index still gets the event, since it
    // may be waiting for it.
    if (p->sco_idx == sco_idx || p->sco_idx == BTA_AG_INVALID_SCO_IDX) bta_ag_post_event(p, BTA_AG_SCO_CLOSE_EVT);
    return;
  }
  APPL_TRACE_DEBUG("no scb for ag_sco_disc_cback");
  if (s.p_curr_scb != nullptr) s.p_curr_scb->sco_idx = BTA_AG_INVALID_SCO_IDX;
  s.p_curr_scb = nullptr;
  s.state = BTA_AG_SCO_SHUTDOWN_ST;
  bta_ag_sco_publish();
}
