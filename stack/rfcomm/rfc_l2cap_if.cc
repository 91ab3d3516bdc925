// RFCOMM's registration with L2CAP on PSM 3 and the L2CAP callbacks: channels to
// multiplexer blocks, crossed connection attempts, and received frames to the two state
// machines.
#include <cstring>

#include "btm_api.h"
#include "rfc_int.h"
#include "rfc_obx_hooks.h"

void RFCOMM_Init(void) {
  rfc_cb = tRFCOMM_CB{};
  for (auto &mcb : rfc_cb.rfc_mcb) GKI_init_q(&mcb.cmd_q);
  rfc_cb.trace_level = BT_TRACE_LEVEL_WARNING;
  rfc_cb.last_mux = MAX_BD_CONNECTIONS;
  for (int i = 0; i < MAX_RFC_PORTS; ++i) rfc_cb.port[i].inx = static_cast<UINT8>(i + 1);
  rfcomm_l2cap_if_init();
}

void rfcomm_l2cap_if_init(void) {
  tL2CAP_APPL_INFO *p = &rfc_cb.reg_info;
  p->pL2CA_ConnectInd_Cb = RFCOMM_ConnectInd;
  p->pL2CA_ConnectCfm_Cb = RFCOMM_ConnectCnf;
  p->pL2CA_ConnectPnd_Cb = nullptr;
  p->pL2CA_ConfigInd_Cb = RFCOMM_ConfigInd;
  p->pL2CA_ConfigCfm_Cb = RFCOMM_ConfigCnf;
  p->pL2CA_DisconnectInd_Cb = RFCOMM_DisconnectInd;
  p->pL2CA_DisconnectCfm_Cb = nullptr;
  p->pL2CA_QoSViolationInd_Cb = RFCOMM_QoSViolationInd;
  p->pL2CA_DataInd_Cb = RFCOMM_BufDataInd;
  p->pL2CA_CongestionStatus_Cb = RFCOMM_CongestionStatusInd;
  p->pL2CA_TxComplete_Cb = nullptr;
  L2CA_Register(BT_PSM_RFCOMM, p);
}

namespace {

// Both sides' collision waits ran out together: each dropped its own channel and took the
// other's, which the other had just dropped. Trying again the same way could cross again,
// so the two addresses decide: the greater one connects once more as initiator (its
// waiting ports back on their even DLCIs), the other waits for it as responder with no
// channel (state 1 without a CID) until the block's guard runs out.
void rfc_collision_crossed_again(tRFC_MCB *p_mcb) {
  BD_ADDR local{};
  BTM_GetLocalDeviceAddr(local);
  const bool retry = std::memcmp(local, p_mcb->bd_addr, BD_ADDR_LEN) > 0;
  RFCOMM_TRACE_WARNING("RFCOMM collision crossed again on LCID(0x%x): %s", p_mcb->lcid,
                       retry ? "connecting again" : "waiting for the peer");
  rfc_save_lcid_mcb(nullptr, p_mcb->lcid);
  p_mcb->lcid = 0;
  p_mcb->pending_lcid = 0;
  p_mcb->local_cfg_sent = FALSE;
  p_mcb->peer_cfg_rcvd = FALSE;
  rfc_timer_start(p_mcb, RFC_MCB_INIT_INACT_TIMER);
  if (!retry) {
    p_mcb->state = RFC_MX_STATE_WAIT_CONN_CNF;
    return;
  }
  for (int dlci = 1; dlci <= RFCOMM_MAX_DLCI; dlci += 2) {
    const UINT8 h = p_mcb->port_inx[dlci];
    if (h == 0) continue;
    p_mcb->port_inx[dlci] = 0;
    p_mcb->port_inx[dlci - 1] = h;
    if (h <= MAX_RFC_PORTS) rfc_cb.port[h - 1].dlci = static_cast<UINT8>(dlci - 1);
    RFCOMM_TRACE_DEBUG("RFCOMM MX - DLCI:%d -> %d", dlci, dlci - 1);
  }
  p_mcb->is_initiator = TRUE;
  p_mcb->state = RFC_MX_STATE_IDLE;
  rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_START_REQ, nullptr);
}

}  // namespace

void RFCOMM_ConnectInd(BD_ADDR bd_addr, UINT16 lcid, UINT16 /*psm*/, UINT8 id) {
  tRFC_MCB *p_mcb = rfc_alloc_multiplexer_channel(bd_addr, FALSE);
  if (p_mcb != nullptr && p_mcb->state == RFC_MX_STATE_WAIT_CONN_CNF && !p_mcb->is_initiator && p_mcb->lcid == 0) {
    // The peer's attempt after a second crossing: taken as after a collision, so its SABME
    // starts our waiting ports.
    RFCOMM_TRACE_DEBUG("RFCOMM_ConnectInd the peer connects again after the collision, LCID(0x%x)", lcid);
    p_mcb->state = RFC_MX_STATE_IDLE;
    p_mcb->lcid = lcid;
    p_mcb->pending_lcid = lcid;
    rfc_save_lcid_mcb(p_mcb, lcid);
    rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_CONN_IND, &id);
    return;
  }
  if (p_mcb != nullptr && p_mcb->state == RFC_MX_STATE_WAIT_CONN_CNF && p_mcb->is_initiator &&
      p_mcb->pending_lcid == 0) {
    // Both sides opened L2CAP at once: hold the peer's attempt and see whose succeeds.
    p_mcb->pending_lcid = lcid;
    p_mcb->pending_id = id;
    rfc_timer_start(p_mcb, static_cast<UINT16>(2 + GKI_get_tick_count() % 10));
    RFCOMM_TRACE_DEBUG("RFCOMM_ConnectInd start timer for collision, initiator's LCID(0x%x), acceptor's LCID(0x%x)",
                       p_mcb->lcid, lcid);
    return;
  }
  if (p_mcb == nullptr || p_mcb->state != RFC_MX_STATE_IDLE) {
    rfc_save_lcid_mcb(nullptr, lcid);
    L2CA_ConnectRsp(bd_addr, id, lcid, L2CAP_CONN_NO_RESOURCES, 0);
    return;
  }
  rfc_save_lcid_mcb(p_mcb, lcid);
  p_mcb->lcid = lcid;
  rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_CONN_IND, &id);
}

void RFCOMM_ConnectCnf(UINT16 lcid, UINT16 result) {
  tRFC_MCB *p_mcb = rfc_find_lcid_mcb(lcid);
  if (p_mcb == nullptr) {
    RFCOMM_TRACE_ERROR("RFCOMM_ConnectCnf LCID:0x%x", lcid);
    return;
  }
  if (p_mcb->pending_lcid) {
    if (result != L2CAP_CONN_OK) {
      RFCOMM_TRACE_DEBUG("RFCOMM_ConnectCnf retry as acceptor on pending LCID(0x%x)", p_mcb->pending_lcid);
      rfc_become_acceptor(p_mcb);
      UINT8 id = p_mcb->pending_id;
      rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_CONN_IND, &id);
      return;
    }
    RFCOMM_TRACE_DEBUG("RFCOMM_ConnectCnf peer gave up pending LCID(0x%x)", p_mcb->pending_lcid);
    L2CA_ConnectRsp(p_mcb->bd_addr, p_mcb->pending_id, p_mcb->pending_lcid, L2CAP_CONN_NO_RESOURCES, 0);
    p_mcb->pending_lcid = 0;
    // Ours won, so the wait is over. Left running, the 2-11 s collision timer would end the
    // configuration that follows when the peer gave way just before it ran out; the block
    // gets back the guard it had from its allocation.
    rfc_timer_start(p_mcb, RFC_MCB_INIT_INACT_TIMER);
  }
  p_mcb->lcid = lcid;
  rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_CONN_CNF, &result);
}

void RFCOMM_ConfigInd(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg) {
  tRFC_MCB *p_mcb = rfc_find_lcid_mcb(lcid);
  if (p_mcb == nullptr) {
    RFCOMM_TRACE_ERROR("RFCOMM_ConfigInd LCID:0x%x", lcid);
    return;
  }
  rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_CONF_IND, p_cfg);
}

void RFCOMM_ConfigCnf(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg) {
  tRFC_MCB *p_mcb = rfc_find_lcid_mcb(lcid);
  if (p_mcb == nullptr) {
    RFCOMM_TRACE_ERROR("RFCOMM_ConfigCnf no MCB LCID:0x%x", lcid);
    return;
  }
  rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_CONF_CNF, p_cfg);
}

void RFCOMM_DisconnectInd(UINT16 lcid, BOOLEAN is_conf_needed) {
  if (is_conf_needed) L2CA_DisconnectRsp(lcid);
  tRFC_MCB *p_mcb = rfc_find_lcid_mcb(lcid);
  if (p_mcb == nullptr) {
    RFCOMM_TRACE_WARNING("RFCOMM_DisconnectInd LCID:0x%x", lcid);
    return;
  }
  // We gave way in a collision and the peer dropped the channel we took before its SABME:
  // it gave way too.
  if (p_mcb->pending_lcid == lcid && !p_mcb->is_initiator && p_mcb->state != RFC_MX_STATE_CONNECTED) {
    rfc_collision_crossed_again(p_mcb);
    return;
  }
  rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_DISC_IND, nullptr);
}

void RFCOMM_QoSViolationInd(BD_ADDR) {}

void RFCOMM_BufDataInd(UINT16 lcid, BT_HDR *p_buf) {
  tRFC_MCB *p_mcb = rfc_find_lcid_mcb(lcid);
  DispRFCOMMFrame(p_buf, 1);
  if (p_mcb == nullptr) {
    RFCOMM_TRACE_WARNING("RFCOMM_BufDataInd LCID:0x%x", lcid);
    GKI_freebuf(p_buf);
    return;
  }
  const UINT8 event = rfc_parse_data(p_mcb, &rfc_cb.rx_frame, p_buf);
  if (event == RFC_EVENT_BAD_FRAME) {
    GKI_freebuf(p_buf);
    return;
  }
  const UINT8 dlci = rfc_cb.rx_frame.dlci;
  if (dlci == 0) {
    if (event == RFC_EVENT_UIH) {
      rfc_process_mx_message(p_mcb, p_buf);
      return;
    }
    GKI_freebuf(p_buf);
    rfc_mx_sm_execute(p_mcb, event, nullptr);
    return;
  }
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr || p_port->p_mcb == nullptr) {
    const UINT8 pf = rfc_cb.rx_frame.pf;
    const bool is_cmd = rfc_cb.rx_frame.cr == (p_mcb->is_initiator ? 0 : 1);
    GKI_freebuf(p_buf);
    if (event == RFC_EVENT_SABME) {
      p_port = port_find_dlci_port(dlci);
      if (p_port == nullptr) {
        rfc_send_dm(p_mcb, dlci, TRUE);
        return;
      }
      p_mcb->port_inx[dlci] = p_port->inx;
      p_port->p_mcb = p_mcb;
      rfc_port_sm_execute(p_port, RFC_EVENT_SABME, nullptr);
      return;
    }
    if (is_cmd) rfc_send_dm(p_mcb, dlci, pf);
    return;
  }
  if (event == RFC_EVENT_UIH) {
    const UINT8 credit = rfc_cb.rx_frame.credit;
    if (p_buf->len > 0)
      rfc_port_sm_execute(p_port, RFC_EVENT_UIH, p_buf);
    else
      GKI_freebuf(p_buf);
    if (credit != 0) rfc_inc_credit(p_port, credit);
    return;
  }
  GKI_freebuf(p_buf);
  rfc_port_sm_execute(p_port, event, nullptr);
}

void RFCOMM_CongestionStatusInd(UINT16 lcid, BOOLEAN is_congested) {
  tRFC_MCB *p_mcb = rfc_find_lcid_mcb(lcid);
  if (p_mcb == nullptr) {
    RFCOMM_TRACE_ERROR("RFCOMM_CongestionStatusInd dropped LCID:0x%x", lcid);
    return;
  }
  RFCOMM_TRACE_EVENT("RFCOMM_CongestionStatusInd LCID:0x%x", lcid);
  rfc_process_l2cap_congestion(p_mcb, is_congested);
}
