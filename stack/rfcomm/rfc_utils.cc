// RFCOMM's utilities: the control block, multiplexer blocks and the channel table, the
// command queue, the timers and the activity test of a session.
#include <cstring>

#include "rfc_int.h"
#include "rfc_obx_hooks.h"

tRFCOMM_CB rfc_cb = [] {
  tRFCOMM_CB cb{};
  cb.trace_level = BT_TRACE_LEVEL_WARNING;
  return cb;
}();

// BT_TRACE_LEVEL_READ makes this a pure query; any other value is stored without a range check and
// returned.
uint8_t PORT_SetTraceLevel(uint8_t level) {
  if (level != BT_TRACE_LEVEL_READ) rfc_cb.trace_level = level;
  return rfc_cb.trace_level;
}

void rfc_trace_sent(BT_HDR *p_buf) { DispRFCOMMFrame(p_buf, 0); }

// A session in use for the same address is returned whatever role is asked for, so is_initiator
// counts only for a new block. The search for an idle block starts behind the last one handed out
// and wraps: with four blocks and last_mux 2 the order is 3, 0, 1, 2. Null means that none is
// idle.
tRFC_MCB *rfc_alloc_multiplexer_channel(const BD_ADDR bd_addr, BOOLEAN is_initiator) {
  for (auto &mcb : rfc_cb.rfc_mcb) {
    if (mcb.state != RFC_MX_STATE_IDLE && memcmp(mcb.bd_addr, bd_addr, BD_ADDR_LEN) == 0) {
      // The inactivity timer of a connected session stops: a port is coming.
      if (mcb.state == RFC_MX_STATE_CONNECTED) rfc_timer_stop(&mcb);
      return &mcb;
    }
  }
  for (int i = 0; i < MAX_BD_CONNECTIONS; ++i) {
    const int j = (rfc_cb.last_mux + 1 + i) % MAX_BD_CONNECTIONS;
    tRFC_MCB *p = &rfc_cb.rfc_mcb[j];
    if (p->state != RFC_MX_STATE_IDLE) continue;
    // The timer is stopped and the queue emptied before the block is overwritten; afterwards the
    // running timer entry would be wiped and the queued buffers lost.
    rfc_timer_stop(p);
    // A block left idle may still hold frames for a channel that is gone.
    while (!GKI_queue_is_empty(&p->cmd_q)) GKI_freebuf(GKI_dequeue(&p->cmd_q));
    *p = tRFC_MCB{};
    memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
    GKI_init_q(&p->cmd_q);
    p->is_initiator = is_initiator;
    rfc_timer_start(p, RFC_MCB_INIT_INACT_TIMER);
    rfc_cb.last_mux = static_cast<UINT8>(j);
    RFCOMM_TRACE_DEBUG("rfc_alloc_multiplexer_channel:is_initiator:%d, create new p_mcb:%p, index:%d",
                       is_initiator, static_cast<void *>(p), j);
    return p;
  }
  return nullptr;
}

void rfc_release_multiplexer_channel(tRFC_MCB *p_mcb) {
  rfc_timer_stop(p_mcb);
  while (!GKI_queue_is_empty(&p_mcb->cmd_q)) GKI_freebuf(GKI_dequeue(&p_mcb->cmd_q));
  // The channel table must not keep naming a block that is gone.
  for (auto &e : rfc_cb.p_rfc_lcid_mcb)
    if (e == p_mcb) e = nullptr;
  *p_mcb = tRFC_MCB{};
  GKI_init_q(&p_mcb->cmd_q);
}

// Called to see whether a session still has ports. Any port handle keeps it up and cancels our
// intent to disconnect. With none left, the session is closed at once if the disconnect is ours;
// otherwise the release timer gives the other side time to act.
void rfc_check_mcb_active(tRFC_MCB *p_mcb) {
  for (UINT8 h : p_mcb->port_inx) {
    if (h != 0) {
      p_mcb->is_disc_initiator = FALSE;
      return;
    }
  }
  if (p_mcb->is_disc_initiator) {
    p_mcb->is_disc_initiator = FALSE;
    rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_CLOSE_REQ, nullptr);
  } else {
    rfc_timer_start(p_mcb, RFC_MCB_RELEASE_INACT_TIMER);
  }
}

// A null p_buf only flushes what is waiting. New frames go behind the queued ones, so order is
// kept, and congestion is tested again before each write because it may set in midway.
void rfc_check_send_cmd(tRFC_MCB *p_mcb, BT_HDR *p_buf) {
  if (p_buf != nullptr) GKI_enqueue(&p_mcb->cmd_q, p_buf);
  while (!p_mcb->l2cap_congested) {
    BT_HDR *p = static_cast<BT_HDR *>(GKI_dequeue(&p_mcb->cmd_q));
    if (p == nullptr) break;
    rfc_trace_sent(p);
    L2CA_DataWrite(p_mcb->lcid, p);
  }
  if (p_mcb->dm_dropped != 0 && !p_mcb->l2cap_congested && GKI_queue_is_empty(&p_mcb->cmd_q)) {
    RFCOMM_TRACE_WARNING("RFCOMM - %u DMs not sent while congested", static_cast<unsigned>(p_mcb->dm_dropped));
    p_mcb->dm_dropped = 0;
  }
}

void rfc_save_lcid_mcb(tRFC_MCB *p_mcb, UINT16 lcid) {
  if (lcid < L2CAP_BASE_APPL_CID || lcid >= L2CAP_BASE_APPL_CID + MAX_L2CAP_CHANNELS) {
    RFCOMM_TRACE_ERROR("rfc_save_lcid_mcb LCID:0x%x", lcid);
    return;
  }
  rfc_cb.p_rfc_lcid_mcb[lcid - L2CAP_BASE_APPL_CID] = p_mcb;
}

tRFC_MCB *rfc_find_lcid_mcb(UINT16 lcid) {
  if (lcid < L2CAP_BASE_APPL_CID || lcid >= L2CAP_BASE_APPL_CID + MAX_L2CAP_CHANNELS) {
    RFCOMM_TRACE_ERROR("rfc_find_lcid_mcb LCID:0x%x", lcid);
    return nullptr;
  }
  tRFC_MCB *p = rfc_cb.p_rfc_lcid_mcb[lcid - L2CAP_BASE_APPL_CID];
  // The table entry alone is not proof: the block may have moved to another channel since, so its
  // own lcid has to agree.
  if (p != nullptr && p->lcid != lcid) {
    RFCOMM_TRACE_WARNING("rfc_find_lcid_mcb LCID reused LCID:0x%x current:0x%x", lcid, p->lcid);
    return nullptr;
  }
  return p;
}

void rfc_timer_start(tRFC_MCB *p_mcb, UINT16 timeout) {
  RFCOMM_TRACE_EVENT("rfc_timer_start - timeout:%d", timeout);
  p_mcb->tle.param = reinterpret_cast<uintptr_t>(p_mcb);
  btu_start_timer(&p_mcb->tle, BTU_TMR_RFCOMM_MX, timeout);
}

void rfc_timer_stop(tRFC_MCB *p_mcb) {
  RFCOMM_TRACE_EVENT("rfc_timer_stop");
  btu_stop_timer(&p_mcb->tle);
}

void rfc_port_timer_start(tPORT *p_port, UINT16 timeout) {
  RFCOMM_TRACE_EVENT("rfc_port_timer_start - timeout:%d", timeout);
  // A port has a single timer for all its outstanding responses, so each new request restarts it
  // and replaces the earlier deadline.
  if (p_port->rfc_tle.in_use) btu_stop_timer(&p_port->rfc_tle);
  p_port->rfc_tle.param = reinterpret_cast<uintptr_t>(p_port);
  btu_start_timer(&p_port->rfc_tle, BTU_TMR_RFCOMM_PORT, timeout);
}

void rfc_port_timer_stop(tPORT *p_port) {
  RFCOMM_TRACE_EVENT("rfc_port_timer_stop");
  btu_stop_timer(&p_port->rfc_tle);
}

void rfcomm_process_timeout(tGKI_TIMER_ENTRY *p_tle) {
  switch (p_tle->event) {
    case BTU_TMR_RFCOMM_MX:
      rfc_mx_sm_execute(reinterpret_cast<tRFC_MCB *>(p_tle->param), RFC_EVENT_TIMEOUT, nullptr);
      break;
    case BTU_TMR_RFCOMM_PORT:
      rfc_port_sm_execute(reinterpret_cast<tPORT *>(p_tle->param), RFC_EVENT_TIMEOUT, nullptr);
      break;
    default:
      break;
  }
}

void rfc_become_acceptor(tRFC_MCB *p_mcb) {
  // The old entry must be cleared while lcid still holds the old channel; once pending_lcid is
  // copied over it, that entry could no longer be found from here.
  rfc_save_lcid_mcb(nullptr, p_mcb->lcid);
  p_mcb->lcid = p_mcb->pending_lcid;
  rfc_save_lcid_mcb(p_mcb, p_mcb->lcid);
  p_mcb->is_initiator = FALSE;
  p_mcb->state = RFC_MX_STATE_IDLE;
  // Our ports now open channels as the side that is not the initiator: odd DLCIs.
  for (int dlci = 0; dlci < RFCOMM_MAX_DLCI; dlci += 2) {
    // Handles are one-based, 0 meaning no port, hence port[h - 1]. A port on DLCI 4 moves to 5,
    // and both the session's index and the port's own dlci change together so that lookups by DLCI
    // still agree.
    const UINT8 h = p_mcb->port_inx[dlci];
    if (h == 0) continue;
    p_mcb->port_inx[dlci] = 0;
    p_mcb->port_inx[dlci + 1] = h;
    if (h <= MAX_RFC_PORTS) rfc_cb.port[h - 1].dlci = static_cast<UINT8>(dlci + 1);
    RFCOMM_TRACE_DEBUG("RFCOMM MX - DLCI:%d -> %d", dlci, dlci + 1);
  }
}
