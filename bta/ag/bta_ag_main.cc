// The audio gateway's event routing, block state machine and block helpers.
#include <cstring>

#include "bta_ag_int.h"
#include "port_ops.h"
#include "utl.h"

// Routes messages to blocks and drives each block through INIT, OPENING, OPEN and CLOSING.
// bta_ag_hdl_event handles enable and disable for the whole module, takes a free block for a
// registration, and passes other messages to bta_ag_sm_execute for the block their handle names.
// That function picks a row by state and event, stores the next state and runs up to two actions.
// Timeouts come back through the message queue as ordinary events. The blocks, records and SCO
// state live in bta_ag_cb, which a new enable releases and then clears.
tBTA_AG_CB bta_ag_cb;

namespace {

// Positions in bta_ag_action. The two lists must be kept in the same order, since the
// static_assert below compares only the count and would pass with two entries swapped.
enum : UINT8 {
  REGISTER,
  DEREGISTER,
  START_OPEN,
  RFC_DO_OPEN,
  RFC_DO_CLOSE,
  START_DEREG,
  START_CLOSE,
  RFC_OPEN,
  RFC_ACP_OPEN,
  RFC_CLOSE,
  RFC_FAIL,
  RFC_DATA,
  DISC_INT_RES,
  DISC_FAIL,
  DISC_ACP_RES,
  FREE_DB,
  SCO_CONN_OPEN,
  SCO_CONN_CLOSE,
  SCO_LISTEN,
  SCO_OPEN,
  SCO_CLOSE,
  SCO_SHUTDOWN,
  POST_SCO_OPEN,
  POST_SCO_CLOSE,
  SVC_CONN_OPEN,
  RESULT,
  SETCODEC,
  SEND_RING,
  CI_SCO_DATA,
  CI_RX_DATA,
  RCVD_SLC_READY,
  IGNORE,  // 31: no action
};

constexpr tBTA_AG_ACTION bta_ag_action[] = {
    bta_ag_register,       bta_ag_deregister,    bta_ag_start_open,    bta_ag_rfc_do_open,   bta_ag_rfc_do_close,
    bta_ag_start_dereg,    bta_ag_start_close,   bta_ag_rfc_open,      bta_ag_rfc_acp_open,  bta_ag_rfc_close,
    bta_ag_rfc_fail,       bta_ag_rfc_data,      bta_ag_disc_int_res,  bta_ag_disc_fail,     bta_ag_disc_acp_res,
    bta_ag_free_db,        bta_ag_sco_conn_open, bta_ag_sco_conn_close, bta_ag_sco_listen,   bta_ag_sco_open,
    bta_ag_sco_close,      bta_ag_sco_shutdown,  bta_ag_post_sco_open, bta_ag_post_sco_close, bta_ag_svc_conn_open,
    bta_ag_result,         bta_ag_setcodec,      bta_ag_send_ring,     bta_ag_ci_sco_data,   bta_ag_ci_rx_data,
    bta_ag_rcvd_slc_ready};
static_assert(sizeof(bta_ag_action) / sizeof(bta_ag_action[0]) == IGNORE, "31 actions");

struct Row {
  UINT8 act1;
  UINT8 act2;
  UINT8 next;
};
constexpr UINT8 INIT = BTA_AG_INIT_ST, OPENING = BTA_AG_OPENING_ST, OPEN = BTA_AG_OPEN_ST,
                CLOSING = BTA_AG_CLOSING_ST;

// RFC_OPEN here means that a peer reached one of the servers, so the accepting action runs and the
// block goes straight to OPEN. A late DISC_ACP_RES only has its database freed, and SCO reports
// are still handled although the block has left its connection.
constexpr Row bta_ag_st_init[BTA_AG_NUM_SM_EVT] = {
    /* API_REGISTER   */ {REGISTER, IGNORE, INIT},
    /* API_DEREGISTER */ {DEREGISTER, IGNORE, INIT},
    /* API_OPEN       */ {START_OPEN, IGNORE, OPENING},
    /* API_CLOSE      */ {IGNORE, IGNORE, INIT},
    /* API_AUDIO_OPEN */ {IGNORE, IGNORE, INIT},
    /* API_AUDIO_CLOSE*/ {IGNORE, IGNORE, INIT},
    /* API_RESULT     */ {IGNORE, IGNORE, INIT},
    /* API_SETCODEC   */ {IGNORE, IGNORE, INIT},
    /* RFC_OPEN       */ {RFC_ACP_OPEN, SCO_LISTEN, OPEN},
    /* RFC_CLOSE      */ {IGNORE, IGNORE, INIT},
    /* RFC_SRV_CLOSE  */ {IGNORE, IGNORE, INIT},
    /* RFC_DATA       */ {IGNORE, IGNORE, INIT},
    /* SCO_OPEN       */ {SCO_CONN_OPEN, IGNORE, INIT},
    /* SCO_CLOSE      */ {SCO_CONN_CLOSE, IGNORE, INIT},
    /* DISC_ACP_RES   */ {FREE_DB, IGNORE, INIT},
    /* DISC_INT_RES   */ {IGNORE, IGNORE, INIT},
    /* DISC_OK        */ {IGNORE, IGNORE, INIT},
    /* DISC_FAIL      */ {IGNORE, IGNORE, INIT},
    /* CI_RX_WRITE    */ {IGNORE, IGNORE, INIT},
    /* RING_TOUT      */ {IGNORE, IGNORE, INIT},
    /* SVC_TOUT       */ {IGNORE, IGNORE, INIT},
    /* CI_SCO_DATA    */ {IGNORE, IGNORE, INIT},
    /* CI_SLC_READY   */ {IGNORE, IGNORE, INIT}};

// An outgoing attempt: DISC_INT_RES takes the search result, DISC_OK opens the port and RFC_OPEN
// completes the connection. DISC_FAIL and RFC_CLOSE both return to INIT.
constexpr Row bta_ag_st_opening[BTA_AG_NUM_SM_EVT] = {
    /* API_REGISTER   */ {IGNORE, IGNORE, OPENING},
    /* API_DEREGISTER */ {RFC_DO_CLOSE, START_DEREG, CLOSING},
    /* API_OPEN       */ {IGNORE, IGNORE, OPENING},
    /* API_CLOSE      */ {RFC_DO_CLOSE, IGNORE, CLOSING},
    /* API_AUDIO_OPEN */ {IGNORE, IGNORE, OPENING},
    /* API_AUDIO_CLOSE*/ {IGNORE, IGNORE, OPENING},
    /* API_RESULT     */ {IGNORE, IGNORE, OPENING},
    /* API_SETCODEC   */ {IGNORE, IGNORE, OPENING},
    /* RFC_OPEN       */ {RFC_OPEN, SCO_LISTEN, OPEN},
    /* RFC_CLOSE      */ {RFC_FAIL, IGNORE, INIT},
    /* RFC_SRV_CLOSE  */ {IGNORE, IGNORE, OPENING},
    /* RFC_DATA       */ {IGNORE, IGNORE, OPENING},
    /* SCO_OPEN       */ {SCO_CONN_OPEN, IGNORE, OPENING},
    /* SCO_CLOSE      */ {SCO_CONN_CLOSE, IGNORE, OPENING},
    /* DISC_ACP_RES   */ {IGNORE, IGNORE, OPENING},
    /* DISC_INT_RES   */ {DISC_INT_RES, IGNORE, OPENING},
    /* DISC_OK        */ {RFC_DO_OPEN, IGNORE, OPENING},
    /* DISC_FAIL      */ {DISC_FAIL, IGNORE, INIT},
    /* CI_RX_WRITE    */ {IGNORE, IGNORE, OPENING},
    /* RING_TOUT      */ {IGNORE, IGNORE, OPENING},
    /* SVC_TOUT       */ {IGNORE, IGNORE, OPENING},
    /* CI_SCO_DATA    */ {IGNORE, IGNORE, OPENING},
    /* CI_SLC_READY   */ {IGNORE, IGNORE, OPENING}};

constexpr Row bta_ag_st_open[BTA_AG_NUM_SM_EVT] = {
    /* API_REGISTER   */ {IGNORE, IGNORE, OPEN},
    /* API_DEREGISTER */ {START_CLOSE, START_DEREG, CLOSING},
    /* API_OPEN       */ {IGNORE, IGNORE, OPEN},
    /* API_CLOSE      */ {START_CLOSE, IGNORE, CLOSING},
    /* API_AUDIO_OPEN */ {SCO_OPEN, IGNORE, OPEN},
    /* API_AUDIO_CLOSE*/ {SCO_CLOSE, IGNORE, OPEN},
    /* API_RESULT     */ {RESULT, IGNORE, OPEN},
    /* API_SETCODEC   */ {SETCODEC, IGNORE, OPEN},
    /* RFC_OPEN       */ {IGNORE, IGNORE, OPEN},
    /* RFC_CLOSE      */ {RFC_CLOSE, IGNORE, INIT},
    /* RFC_SRV_CLOSE  */ {IGNORE, IGNORE, OPEN},
    /* RFC_DATA       */ {RFC_DATA, IGNORE, OPEN},
    /* SCO_OPEN       */ {SCO_CONN_OPEN, POST_SCO_OPEN, OPEN},
    /* SCO_CLOSE      */ {SCO_CONN_CLOSE, POST_SCO_CLOSE, OPEN},
    /* DISC_ACP_RES   */ {DISC_ACP_RES, IGNORE, OPEN},
    /* DISC_INT_RES   */ {IGNORE, IGNORE, OPEN},
    /* DISC_OK        */ {IGNORE, IGNORE, OPEN},
    /* DISC_FAIL      */ {IGNORE, IGNORE, OPEN},
    /* CI_RX_WRITE    */ {CI_RX_DATA, IGNORE, OPEN},
    /* RING_TOUT      */ {SEND_RING, IGNORE, OPEN},
    /* SVC_TOUT       */ {SVC_CONN_OPEN, IGNORE, OPEN},
    /* CI_SCO_DATA    */ {CI_SCO_DATA, IGNORE, OPEN},
    /* CI_SLC_READY   */ {RCVD_SLC_READY, IGNORE, OPEN}};

// Waits for the port to close. DISC_INT_RES also ends the wait: a close requested during the
// search comes before a client port is created, so no RFC_CLOSE would follow. DISC_ACP_RES frees
// the database but stays here, because an accepted connection still has a port to close.
constexpr Row bta_ag_st_closing[BTA_AG_NUM_SM_EVT] = {
    /* API_REGISTER   */ {IGNORE, IGNORE, CLOSING},
    /* API_DEREGISTER */ {START_DEREG, IGNORE, CLOSING},
    /* API_OPEN       */ {IGNORE, IGNORE, CLOSING},
    /* API_CLOSE      */ {IGNORE, IGNORE, CLOSING},
    /* API_AUDIO_OPEN */ {IGNORE, IGNORE, CLOSING},
    /* API_AUDIO_CLOSE*/ {IGNORE, IGNORE, CLOSING},
    /* API_RESULT     */ {IGNORE, IGNORE, CLOSING},
    /* API_SETCODEC   */ {IGNORE, IGNORE, CLOSING},
    /* RFC_OPEN       */ {IGNORE, IGNORE, CLOSING},
    /* RFC_CLOSE      */ {RFC_CLOSE, IGNORE, INIT},
    /* RFC_SRV_CLOSE  */ {IGNORE, IGNORE, CLOSING},
    /* RFC_DATA       */ {IGNORE, IGNORE, CLOSING},
    /* SCO_OPEN       */ {SCO_CONN_OPEN, IGNORE, CLOSING},
    /* SCO_CLOSE      */ {SCO_CONN_CLOSE, POST_SCO_CLOSE, CLOSING},
    /* DISC_ACP_RES   */ {FREE_DB, IGNORE, CLOSING},
    /* DISC_INT_RES   */ {FREE_DB, IGNORE, INIT},
    /* DISC_OK        */ {IGNORE, IGNORE, CLOSING},
    /* DISC_FAIL      */ {IGNORE, IGNORE, CLOSING},
    /* CI_RX_WRITE    */ {IGNORE, IGNORE, CLOSING},
    /* RING_TOUT      */ {IGNORE, IGNORE, CLOSING},
    /* SVC_TOUT       */ {IGNORE, IGNORE, CLOSING},
    /* CI_SCO_DATA    */ {IGNORE, IGNORE, CLOSING},
    /* CI_SLC_READY   */ {IGNORE, IGNORE, CLOSING}};

constexpr const Row *bta_ag_st_tbl[] = {bta_ag_st_init, bta_ag_st_opening, bta_ag_st_open, bta_ag_st_closing};

// Ports, records and SCO links of every block in use go back, as disable would leave them,
// so that a new enable starts from nothing held.
void release_all(void) {
  const tBTA_AG_OPS &o = bta_ag_ops();
  for (tBTA_AG_SCB &scb : bta_ag_cb.scb) {
    if (!scb.in_use) continue;
    bta_sys_stop_timer(&scb.timer);
    bta_ag_cancel_disc(&scb);
    bta_ag_at_reinit(&scb.at_cb);
    if (scb.sco_idx != BTA_AG_INVALID_SCO_IDX) o.remove_sco(scb.sco_idx);
    if (scb.conn_handle != 0) {
      // A connection accepted by a server uses that server's own port, which bta_ag_close_servers
      // removes below. With serv_handle {3, 4}, a conn_handle of 4 is left to it, while 7 is a
      // client port and is removed here. The test must come before the closing, which zeroes
      // serv_handle.
      bool was_server = false;
      for (UINT16 h : scb.serv_handle) was_server = was_server || h == scb.conn_handle;
      if (!was_server) port_api().RemoveConnection(scb.conn_handle);
    }
    bta_ag_close_servers(&scb, scb.reg_services);
  }
  // Records and channels are shared between blocks, so they are given back once, after the servers
  // of the blocks are gone.
  for (int i = 0; i < BTA_AG_NUM_IDX; ++i) {
    tBTA_AG_PROFILE &pr = bta_ag_cb.profile[i];
    if (pr.sdp_handle == 0) continue;
    o.sdp_delete_record(pr.sdp_handle);
    if (i == BTA_AG_HSP) o.free_scn(pr.scn);
    o.sec_clr_service(bta_ag_sec_id[i]);
    o.remove_uuid(bta_ag_uuid[i]);
  }
}

void api_enable(const tBTA_AG_API_ENABLE *p) {
  // Must precede the memset, which wipes the handles needed to give anything back. At the first
  // enable the static storage is zero, no block is in use and this does nothing.
  release_all();
  std::memset(&bta_ag_cb, 0, sizeof(bta_ag_cb));
  bta_ag_cb.p_cback = p->p_cback;
  bta_ag_cb.parse_mode = p->parse_mode;
  bta_ag_sco_publish();
  bta_ag_co().init();
  if (bta_ag_cb.p_cback != nullptr) bta_ag_cb.p_cback(BTA_AG_ENABLE_EVT, nullptr);
}

void api_disable(BT_HDR *p_msg) {
  // Each block gets the deregister event, because the disable event's number, 25, lies past the
  // tables; p_msg is still the disable message. An action may free its block during the loop,
  // which only clears a slot of the fixed array, so moving on stays valid.
  for (tBTA_AG_SCB &scb : bta_ag_cb.scb) {
    if (scb.in_use) bta_ag_sm_execute(&scb, BTA_AG_API_DEREGISTER_EVT, p_msg);
  }
}

tBTA_AG_SCB *scb_alloc(void) {
  for (tBTA_AG_SCB &scb : bta_ag_cb.scb) {
    if (scb.in_use) continue;
    // Nothing from the slot's previous use may survive. Zero is not enough for the fields set
    // below, notably the SCO index and the timer's link back to this block.
    std::memset(&scb, 0, sizeof(scb));
    scb.in_use = TRUE;
    scb.sco_idx = BTA_AG_INVALID_SCO_IDX;
    scb.timer.p_cback = bta_ag_timer_cback;
    scb.timer.param = reinterpret_cast<uintptr_t>(&scb);
    APPL_TRACE_DEBUG("bta_ag_scb_alloc %d", bta_ag_scb_to_idx(&scb));
    return &scb;
  }
  APPL_TRACE_WARNING("Out of ag scbs");
  return nullptr;
}

}  // namespace

// Handles start at 1, so scb[0] has handle 1 and 0 can stand for no block. The pointer must lie
// inside bta_ag_cb.scb.
UINT16 bta_ag_scb_to_idx(const tBTA_AG_SCB *p_scb) { return static_cast<UINT16>((p_scb - bta_ag_cb.scb) + 1); }

tBTA_AG_SCB *bta_ag_scb_by_idx(UINT16 idx) {
  if (idx == 0 || idx > BTA_AG_NUM_SCB) {
    APPL_TRACE_DEBUG("ag scb idx %d out of range", idx);
    return nullptr;
  }
  tBTA_AG_SCB *p = &bta_ag_cb.scb[idx - 1];
  // A message can outlive its block in the queue; while the slot is free, it is dropped here.
  if (!p->in_use) {
    APPL_TRACE_WARNING("ag scb idx %d not allocated", idx);
    return nullptr;
  }
  return p;
}

UINT16 bta_ag_idx_by_bdaddr(const BD_ADDR *peer_addr) {
  if (peer_addr != nullptr) {
    for (tBTA_AG_SCB &scb : bta_ag_cb.scb) {
      if (scb.in_use && bdcmp(*peer_addr, scb.peer_addr) == 0) return bta_ag_scb_to_idx(&scb);
    }
  }
  APPL_TRACE_WARNING("No ag scb for peer addr");
  return 0;
}

BOOLEAN bta_ag_other_scb_open(const tBTA_AG_SCB *p_scb) {
  for (const tBTA_AG_SCB &scb : bta_ag_cb.scb) {
    if (&scb != p_scb && scb.in_use && scb.state == BTA_AG_OPEN_ST) return TRUE;
  }
  APPL_TRACE_DEBUG("No other ag scb open");
  return FALSE;
}

// Bit 6 is the HFP service: a mask of 0x40 gives 1, BTA_AG_HFP, and so does one with other bits
// beside it. Without bit 6 the result is 0, BTA_AG_HSP, even for an empty mask.
UINT8 bta_ag_service_to_idx(UINT32 services) { return static_cast<UINT8>((services >> 6) & 1); }

void bta_ag_scb_dealloc(tBTA_AG_SCB *p_scb) {
  APPL_TRACE_DEBUG("bta_ag_scb_dealloc %d", bta_ag_scb_to_idx(p_scb));
  // The memset below erases the timer entry and the database pointer that these two calls need, so
  // they come first. It erases the server handles too, so the servers have to be closed before
  // this function is called.
  bta_sys_stop_timer(&p_scb->timer);
  bta_ag_cancel_disc(p_scb);
  std::memset(p_scb, 0, sizeof(*p_scb));
  p_scb->sco_idx = BTA_AG_INVALID_SCO_IDX;
}

void bta_ag_timer_cback(tGKI_TIMER_ENTRY *p_tle) {
  auto *p_scb = reinterpret_cast<tBTA_AG_SCB *>(p_tle->param);
  if (p_scb == nullptr) return;
  bta_ag_post_event(p_scb, p_tle->event);
}

void bta_ag_post_event(tBTA_AG_SCB *p_scb, UINT16 event) {
  BT_HDR *p = bta_sys_get_msg(event, 0);
  if (p == nullptr) return;
  // The handle travels, not the pointer, so that bta_ag_scb_by_idx can check on delivery that the
  // block is still in use.
  p->layer_specific = bta_ag_scb_to_idx(p_scb);
  bta_sys_sendmsg(p);
}

void bta_ag_sm_execute(tBTA_AG_SCB *p_scb, UINT16 event, BT_HDR *p_data) {
  APPL_TRACE_EVENT("AG evt (hdl 0x%04x): State %d, Event 0x%04x", bta_ag_scb_to_idx(p_scb), p_scb->state, event);
  // The low byte is the row number: BTA_AG_RFC_OPEN_EVT gives 8. Enable and disable would give 24
  // and 25, which the test below refuses.
  const UINT8 n = static_cast<UINT8>(event & 0x00FF);
  if (n >= BTA_AG_NUM_SM_EVT) {
    APPL_TRACE_ERROR("AG evt out of range, ignoring...");
    return;
  }
  const Row &row = bta_ag_st_tbl[p_scb->state][n];
  // Stored before the actions because they can re-enter this function. When bta_ag_rfc_do_open
  // fails, it runs RFC_CLOSE from inside DISC_OK and the inner call sets INIT; writing OPENING
  // afterwards would overwrite that.
  p_scb->state = row.next;
  if (row.act1 != IGNORE) bta_ag_action[row.act1](p_scb, p_data);
  if (row.act2 != IGNORE) bta_ag_action[row.act2](p_scb, p_data);
}

BOOLEAN bta_ag_hdl_event(BT_HDR *p_msg) {
  switch (p_msg->event) {
    case BTA_AG_API_ENABLE_EVT:
      api_enable(bta_sys_body<tBTA_AG_API_ENABLE>(p_msg));
      break;
    case BTA_AG_API_DISABLE_EVT:
      api_disable(p_msg);
      break;
    case BTA_AG_API_REGISTER_EVT:
      if (tBTA_AG_SCB *p = scb_alloc()) bta_ag_sm_execute(p, p_msg->event, p_msg);
      break;
    case BTA_AG_API_RESULT_EVT:
      // This handle sends the result to each block in use; those not in OPEN ignore it through
      // their tables.
      if (p_msg->layer_specific == BTA_AG_HANDLE_ALL) {
        for (tBTA_AG_SCB &scb : bta_ag_cb.scb) {
          if (scb.in_use) bta_ag_sm_execute(&scb, p_msg->event, p_msg);
        }
      } else if (tBTA_AG_SCB *p = bta_ag_scb_by_idx(p_msg->layer_specific)) {
        bta_ag_sm_execute(p, p_msg->event, p_msg);
      }
      break;
    default:
      if (tBTA_AG_SCB *p = bta_ag_scb_by_idx(p_msg->layer_specific)) bta_ag_sm_execute(p, p_msg->event, p_msg);
      break;
  }
  return TRUE;
}
