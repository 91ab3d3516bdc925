// L2CAP's public operations (l2c_api.h). Each runs on the BTU task and returns at once;
// operations on a dynamic channel become events of its state machine.
#include <cstring>

#include "btm_int.h"
#include "btu.h"
#include "hcicmds.h"
#include "l2c_int.h"

namespace {

// Matches the broadcast-style address of six 0xFF bytes, which the link setters below take to mean
// all connected links instead of one peer.
bool is_any(const BD_ADDR a) {
  static const BD_ADDR kAny = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  return std::memcmp(a, kAny, BD_ADDR_LEN) == 0;
}

// Stores the caller's ERTM options on the channel. A null pointer means a plain connect or
// response and leaves the channel's existing options and receive MTU as they were.
void apply_ertm_info(tL2C_CCB *p_ccb, const tL2CAP_ERTM_INFO *p_ertm_info) {
  if (p_ertm_info == nullptr) return;
  p_ccb->ertm_info = *p_ertm_info;
  // The loop edits the channel's own copy through these pointers, so the caller's structure stays
  // unchanged. A pool id of 0xFF, or one beyond the number of GKI pools, falls back to the ACL
  // pool; otherwise the size lookup below would be made with an invalid id.
  UINT8 *ids[] = {&p_ccb->ertm_info.user_rx_pool_id, &p_ccb->ertm_info.user_tx_pool_id,
                  &p_ccb->ertm_info.fcr_rx_pool_id, &p_ccb->ertm_info.fcr_tx_pool_id};
  for (UINT8 *id : ids)
    if (*id == 0xFF || *id >= GKI_NUM_TOTAL_BUF_POOLS) *id = HCI_ACL_POOL_ID;
  // This must follow the pool fix-up, because the receive limit comes from the pool finally
  // chosen: its buffer size less 17 bytes.
  p_ccb->max_rx_mtu = static_cast<UINT16>(GKI_get_pool_bufsize(p_ccb->ertm_info.user_rx_pool_id) - 17);
}

// Guards the fixed-channel tables, which are indexed by the CID minus L2CAP_FIRST_FIXED_CHNL. A
// CID outside the range would index outside them.
bool fixed_cid_ok(UINT16 cid) { return cid >= L2CAP_FIRST_FIXED_CHNL && cid <= L2CAP_LAST_FIXED_CHNL; }

}  // namespace

// ---- Registration -----------------------------------------------------------------------------

static UINT16 l2c_register(UINT16 psm, const tL2CAP_APPL_INFO *p_cb_info) {
  // Returns the PSM under which the service was stored, or 0 on failure. The caller must use the
  // returned value, not the one it passed in, for later connect and deregister calls, since both
  // look the service up by it.
  L2CAP_TRACE_API("L2CAP - L2CA_Register() called for PSM: 0x%04x", psm);
  // These four callbacks are mandatory. The connect indication may be null, and that is what marks
  // a service as outgoing-only further down.
  if (p_cb_info == nullptr || p_cb_info->pL2CA_ConfigCfm_Cb == nullptr || p_cb_info->pL2CA_ConfigInd_Cb == nullptr ||
      p_cb_info->pL2CA_DataInd_Cb == nullptr || p_cb_info->pL2CA_DisconnectInd_Cb == nullptr) {
    L2CAP_TRACE_ERROR("L2CAP - no cb registering PSM: 0x%04x", psm);
    return 0;
  }
  // A valid PSM is odd and has the lowest bit of its upper byte clear. For example 0x1001 & 0x0101
  // gives 0x0001 and passes, while 0x1101 gives 0x0101 and 0x1002 gives 0, so both are refused.
  if ((psm & 0x0101) != 0x0001) {
    L2CAP_TRACE_ERROR("L2CAP - invalid PSM value, PSM: 0x%04x", psm);
    return 0;
  }
  UINT16 vpsm = psm;
  // Outgoing-only users of a dynamic PSM each get their own even (never valid) PSM.
  if (p_cb_info->pL2CA_ConnectInd_Cb == nullptr && psm >= 0x1001) {
    // Takes the first free even number: the first outgoing-only user gets 0x1002, the next 0x1004
    // while the first is still registered. This lets several clients register the same real PSM
    // without overwriting each other's callbacks.
    for (vpsm = 0x1002; vpsm < 0x8000; vpsm = static_cast<UINT16>(vpsm + 2))
      if (l2cu_find_rcb_by_psm(vpsm) == nullptr) break;
    L2CAP_TRACE_API("L2CA_Register - Real PSM: 0x%04x  Virtual PSM: 0x%04x", psm, vpsm);
  }
  // A PSM that is already registered reuses its block, so registering again replaces the callbacks
  // instead of failing.
  tL2C_RCB *p_rcb = l2cu_find_rcb_by_psm(vpsm);
  if (p_rcb == nullptr) {
    p_rcb = l2cu_allocate_rcb(vpsm);
    if (p_rcb == nullptr) {
      L2CAP_TRACE_WARNING("L2CAP - no RCB available, PSM: 0x%04x  vPSM: 0x%04x", psm, vpsm);
      return 0;
    }
  }
  // The callback table is copied, so the caller's structure need not outlive this call. The
  // requested PSM is kept apart from the lookup key, as the two differ for an outgoing-only
  // service.
  p_rcb->api = *p_cb_info;
  p_rcb->real_psm = psm;
  return vpsm;
}

// Expects the value that registration returned. Open channels of the service are asked to
// disconnect first, and the registration block is released last, so it still exists while those
// disconnect events run.
static void l2c_deregister(UINT16 psm) {
  L2CAP_TRACE_API("L2CAP - L2CA_Deregister() called for PSM: 0x%04x", psm);
  tL2C_RCB *p_rcb = l2cu_find_rcb_by_psm(psm);
  if (p_rcb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - PSM: 0x%04x not found for deregistration", psm);
    return;
  }
  for (auto &l : l2cb.lcb_pool) {
    if (!l.in_use || l.link_state == LINK_DISCONNECTING) continue;
    for (tL2C_CCB *p = l.p_first_ccb; p != nullptr;) {
      // The successor is read before the event runs, so the walk does not depend on p once the
      // state machine has handled the disconnect.
      tL2C_CCB *next = p->p_next_ccb;
      // Channels already waiting for either side's disconnect response are skipped, so they are
      // not sent a second disconnect request.
      if (p->p_rcb == p_rcb && p->chan_state != CST_W4_L2CAP_DISCONNECT_RSP &&
          p->chan_state != CST_W4_L2CA_DISCONNECT_RSP)
        l2c_csm_execute(p, L2CEVT_L2CA_DISCONNECT_REQ, nullptr);
      p = next;
    }
  }
  l2cu_release_rcb(p_rcb);
}

// Hands out dynamic PSMs in rotation, continuing from the last candidate kept in l2cb.dyn_psm. The
// PSM is not reserved here; it counts as taken only once it has been registered.
UINT16 L2CA_AllocatePSM(void) {
  for (;;) {
    UINT16 next = l2cb.dyn_psm;
    for (;;) {
      // Past 0xFEFF the search wraps to 0x1001, the start of the dynamic range.
      if (next + 2 > 0xFEFF) {
        next = 0x1001;
      } else {
        next = static_cast<UINT16>(next + 2);
        // Keeps the lowest bit of the upper byte clear, as registration demands. From 0x10FF,
        // adding 2 gives 0x1101, which has that bit set, so it moves on to 0x1201.
        if (next & 0x0100) next = static_cast<UINT16>(next + 0x0100);
      }
      // Saved before the range check, so that the continue below advances from this candidate
      // instead of computing the same one again.
      l2cb.dyn_psm = next;
      // This range is left to another use of dynamic PSMs.
      if (next >= 0x5AE1 && next <= 0x5AFF) continue;
      break;
    }
    if (l2cu_find_rcb_by_psm(next) == nullptr) return next;
  }
}

// ---- Dynamic channels -------------------------------------------------------------------------


static UINT16 l2c_ertm_connect_req(UINT16 psm, const BD_ADDR p_bd_addr, const tL2CAP_ERTM_INFO *p_ertm_info) {
  // Starts an outgoing channel and returns its local CID, or 0 on failure. A CID means only that
  // the attempt is under way; the outcome is reported later through the registered callbacks.
  L2CAP_TRACE_API("L2CAP - L2CA_ErtmConnectReq() PSM: 0x%04x", psm);
  if (!BTM_IsDeviceUp()) {
    L2CAP_TRACE_WARNING("L2CAP connect req - BTU not ready");
    return 0;
  }
  tL2C_RCB *p_rcb = l2cu_find_rcb_by_psm(psm);
  if (p_rcb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no RCB for L2CA_conn_req, PSM: 0x%04x", psm);
    return 0;
  }
  // An existing link to the peer is shared whatever its state; a new one is created only when
  // there is none.
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(p_bd_addr);
  if (p_lcb == nullptr) {
    p_lcb = l2cu_allocate_lcb(p_bd_addr, FALSE);
    if (p_lcb == nullptr || !l2cu_create_conn(p_lcb)) {
      L2CAP_TRACE_WARNING("L2CAP - conn not started for PSM: 0x%04x  p_lcb: %p", psm, static_cast<void *>(p_lcb));
      return 0;
    }
  }
  tL2C_CCB *p_ccb = l2cu_allocate_ccb(p_lcb, 0);
  if (p_ccb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_conn_req, PSM: 0x%04x", psm);
    return 0;
  }
  // The service and the ERTM options must be on the channel before any event runs, since the state
  // machine works from the channel block.
  p_ccb->p_rcb = p_rcb;
  apply_ertm_info(p_ccb, p_ertm_info);
  // Read before the state machine runs, so that the return value does not depend on the channel
  // block surviving the event.
  UINT16 cid = p_ccb->local_cid;
  // Only a link that is already up gets the connect event now. On a link still being set up the
  // channel simply stays attached to it. On one going down it is also recorded as the pending
  // channel, to be tried again later.
  if (p_lcb->link_state == LINK_CONNECTED) {
    l2c_csm_execute(p_ccb, L2CEVT_L2CA_CONNECT_REQ, nullptr);
  } else if (p_lcb->link_state == LINK_DISCONNECTING) {
    L2CAP_TRACE_DEBUG("L2CAP API - link disconnecting: RETRY LATER");
    p_lcb->p_pending_ccb = p_ccb;
  }
  L2CAP_TRACE_API("L2CAP - L2CA_conn_req(psm: 0x%04x) returned CID: 0x%04x", psm, cid);
  return cid;
}


// Answers a peer's connect request. Returns FALSE without touching the channel if the link or
// channel is gone or the identifier does not match.
static BOOLEAN l2c_ertm_connect_rsp(const BD_ADDR p_bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status,
                             const tL2CAP_ERTM_INFO *p_ertm_info) {
  L2CAP_TRACE_API("L2CA_ErtmConnectRsp()  CID: 0x%04x  Result: %d  Status: %d", lcid, result, status);
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(p_bd_addr);
  if (p_lcb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no LCB for L2CA_conn_rsp");
    return FALSE;
  }
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(p_lcb, lcid);
  if (p_ccb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_conn_rsp");
    return FALSE;
  }
  // The identifier must be that of the request the channel currently holds, so a late answer to an
  // earlier request cannot be applied to a newer one.
  if (p_ccb->remote_id != id) {
    L2CAP_TRACE_WARNING("L2CAP - bad id in L2CA_conn_rsp. Exp: %d  Got: %d", p_ccb->remote_id, id);
    return FALSE;
  }
  apply_ertm_info(p_ccb, p_ertm_info);
  tL2C_CONN_INFO ci{};
  ci.l2cap_result = result;
  ci.l2cap_status = status;
  // Acceptance and pending share one event and are told apart by the data: null means accepted,
  // while a filled block carries the pending result and status. Any other result is a refusal and
  // takes the negative event.
  if (result == L2CAP_CONN_OK) l2c_csm_execute(p_ccb, L2CEVT_L2CA_CONNECT_RSP, nullptr);
  else if (result == L2CAP_CONN_PENDING) l2c_csm_execute(p_ccb, L2CEVT_L2CA_CONNECT_RSP, &ci);
  else l2c_csm_execute(p_ccb, L2CEVT_L2CA_CONNECT_RSP_NEG, &ci);
  return TRUE;
}

// p_cfg must not be null and is edited in place, so after the call the caller sees the options as
// adjusted here, not necessarily as it asked for them.
static BOOLEAN l2c_config_req(UINT16 cid, tL2CAP_CFG_INFO *p_cfg) {
  L2CAP_TRACE_API("L2CA_ConfigReq()  CID 0x%04x: fcr_present:%d (mode %d) mtu_present:%d (%d)", cid, p_cfg->fcr_present,
                  p_cfg->fcr.mode, p_cfg->mtu_present, p_cfg->mtu);
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(nullptr, cid);
  if (p_ccb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_cfg_req, CID: %d", cid);
    return FALSE;
  }
  // Runs first because it may change or refuse the retransmission options, and the mode test below
  // has to see the final choice.
  if (!l2c_fcr_adj_our_req_options(p_ccb, p_cfg)) return FALSE;
  // In basic mode the FCS and extended flow options are dropped, and an MTU above L2CAP_MTU_SIZE
  // is lowered to it instead of failing the request.
  if (!p_cfg->fcr_present || p_cfg->fcr.mode == L2CAP_FCR_BASIC_MODE) {
    p_cfg->fcs_present = FALSE;
    p_cfg->ext_flow_spec_present = FALSE;
    if (p_cfg->mtu_present && p_cfg->mtu > L2CAP_MTU_SIZE) {
      L2CAP_TRACE_WARNING("L2CAP - adjust MTU: %u too large", p_cfg->mtu);
      p_cfg->mtu = L2CAP_MTU_SIZE;
    }
  }
  // Stored only after all adjustments, so the channel's record matches what the state machine is
  // given. L2CA_GetCurrentConfig later reports from this copy.
  p_ccb->local_cfg = *p_cfg;
  l2c_csm_execute(p_ccb, L2CEVT_L2CA_CONFIG_REQ, p_cfg);
  return TRUE;
}

// Answers the peer's configuration request. OK and pending go out as a positive response; any
// other result is a rejection. As with the request, p_cfg must not be null and may be changed.
static BOOLEAN l2c_config_rsp(UINT16 cid, tL2CAP_CFG_INFO *p_cfg) {
  L2CAP_TRACE_API("L2CA_ConfigRsp()  CID: 0x%04x  Result: %d", cid, p_cfg->result);
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(nullptr, cid);
  if (p_ccb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_cfg_rsp, CID: %d", cid);
    return FALSE;
  }
  if (p_cfg->result == L2CAP_CFG_OK || p_cfg->result == L2CAP_CFG_PENDING) {
    l2c_csm_execute(p_ccb, L2CEVT_L2CA_CONFIG_RSP, p_cfg);
  } else {
    // On a rejection, each option named in the answer is one we do not accept, so its present flag
    // in the stored peer configuration is cleared and the refused value no longer counts as
    // agreed.
    p_cfg->fcr_present = FALSE;
    if (p_cfg->mtu_present) p_ccb->peer_cfg.mtu_present = FALSE;
    if (p_cfg->flush_to_present) p_ccb->peer_cfg.flush_to_present = FALSE;
    if (p_cfg->qos_present) p_ccb->peer_cfg.qos_present = FALSE;
    l2c_csm_execute(p_ccb, L2CEVT_L2CA_CONFIG_RSP_NEG, p_cfg);
  }
  return TRUE;
}

// Only starts the disconnect. TRUE means that the channel was found and the event delivered, not
// that the channel is closed.
static BOOLEAN l2c_disconnect_req(UINT16 cid) {
  L2CAP_TRACE_API("L2CA_DisconnectReq()  CID: 0x%04x", cid);
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(nullptr, cid);
  if (p_ccb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_disc_req, CID: %d", cid);
    return FALSE;
  }
  l2c_csm_execute(p_ccb, L2CEVT_L2CA_DISCONNECT_REQ, nullptr);
  return TRUE;
}

static BOOLEAN l2c_disconnect_rsp(UINT16 cid) {
  L2CAP_TRACE_API("L2CA_DisconnectRsp()  CID: 0x%04x", cid);
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(nullptr, cid);
  if (p_ccb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_disc_rsp, CID: %d", cid);
    return FALSE;
  }
  l2c_csm_execute(p_ccb, L2CEVT_L2CA_DISCONNECT_RSP, nullptr);
  return TRUE;
}

// ---- The table of channel operations -----------------------------------------------------------

namespace {
constexpr tL2CAP_API_OPS kL2capOps = {l2c_register,       l2c_deregister,     l2c_ertm_connect_req,
                                      l2c_ertm_connect_rsp, l2c_config_req,   l2c_config_rsp,
                                      l2c_disconnect_req, l2c_disconnect_rsp, l2c_data_write};
// The channel calls below go through this pointer, which is never null. Calls that are not in the
// table, such as L2CA_FlushChannel, work directly on the control blocks and are unaffected by a
// replacement.
const tL2CAP_API_OPS *p_api = &kL2capOps;
}  // namespace

// Null restores the built-in table. Only the pointer is kept, so a replacement table must stay
// alive while installed and must fill each slot that will be called.
void L2CA_SetApiOps(const tL2CAP_API_OPS *p_ops) { p_api = p_ops != nullptr ? p_ops : &kL2capOps; }

UINT16 L2CA_Register(UINT16 psm, const tL2CAP_APPL_INFO *p_cb_info) { return p_api->Register(psm, p_cb_info); }
void L2CA_Deregister(UINT16 psm) { p_api->Deregister(psm); }
// A plain connect is the ERTM connect with no options, which leaves the new channel's defaults in
// place.
UINT16 L2CA_ConnectReq(UINT16 psm, const BD_ADDR p_bd_addr) { return p_api->ErtmConnectReq(psm, p_bd_addr, nullptr); }
UINT16 L2CA_ErtmConnectReq(UINT16 psm, const BD_ADDR p_bd_addr, const tL2CAP_ERTM_INFO *p_ertm_info) {
  return p_api->ErtmConnectReq(psm, p_bd_addr, p_ertm_info);
}
BOOLEAN L2CA_ConnectRsp(const BD_ADDR p_bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status) {
  return p_api->ErtmConnectRsp(p_bd_addr, id, lcid, result, status, nullptr);
}
BOOLEAN L2CA_ErtmConnectRsp(const BD_ADDR p_bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status,
                            const tL2CAP_ERTM_INFO *p_ertm_info) {
  return p_api->ErtmConnectRsp(p_bd_addr, id, lcid, result, status, p_ertm_info);
}
BOOLEAN L2CA_ConfigReq(UINT16 cid, tL2CAP_CFG_INFO *p_cfg) { return p_api->ConfigReq(cid, p_cfg); }
BOOLEAN L2CA_ConfigRsp(UINT16 cid, tL2CAP_CFG_INFO *p_cfg) { return p_api->ConfigRsp(cid, p_cfg); }
BOOLEAN L2CA_DisconnectReq(UINT16 cid) { return p_api->DisconnectReq(cid); }
BOOLEAN L2CA_DisconnectRsp(UINT16 cid) { return p_api->DisconnectRsp(cid); }
UINT8 L2CA_DataWrite(UINT16 cid, BT_HDR *p_data) { return p_api->DataWriteEx(cid, p_data, L2CAP_FLUSHABLE_CH_BASED); }
UINT8 L2CA_DataWriteEx(UINT16 cid, BT_HDR *p_data, UINT16 flags) { return p_api->DataWriteEx(cid, p_data, flags); }

// Drops up to num_to_flush queued packets and returns how many the channel still has queued; 0
// only asks for the count. With 5 requested, 2 removable on the link queue and 4 on the hold
// queue, it frees 2 and then 3, reports 3 to the callback and returns 1.
UINT16 L2CA_FlushChannel(UINT16 lcid, UINT16 num_to_flush) {
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(nullptr, lcid);
  if (p_ccb == nullptr || p_ccb->p_lcb == nullptr) {
    L2CAP_TRACE_WARNING("L2CA_FlushChannel()  abnormally returning 0  CID: 0x%04x", lcid);
    return 0;
  }
  tL2C_LCB *p_lcb = p_ccb->p_lcb;
  L2CAP_TRACE_API("L2CA_FlushChannel (%s)  CID: 0x%04x  NumToFlush: %d", num_to_flush != 0 ? "FLUSH" : "QUERY", lcid,
                  num_to_flush);
  // Packets on the link queue are older than those on hold, so they go first. In ERTM mode they
  // are left alone, and only the hold queue is flushed.
  if (p_ccb->peer_cfg.fcr.mode != L2CAP_FCR_ERTM_MODE) {
    for (auto *p = static_cast<BT_HDR *>(GKI_getfirst(&p_lcb->link_tx_q)); p != nullptr && num_to_flush > 0;) {
      // The successor must be fetched before the buffer is unlinked and freed.
      auto *next = static_cast<BT_HDR *>(GKI_getnext(p));
      // On the link queue, event holds the owning channel's CID. Packets with a non-zero
      // layer_specific are passed over, but the final count still includes them.
      if (p->event == lcid && p->layer_specific == 0) {
        GKI_remove_from_queue(&p_lcb->link_tx_q, p);
        GKI_freebuf(p);
        --num_to_flush;
      }
      p = next;
    }
  }
  UINT16 flushed = 0;
  while (num_to_flush > 0) {
    void *p = GKI_dequeue(&p_ccb->xmit_hold_q);
    if (p == nullptr) break;
    GKI_freebuf(p);
    --num_to_flush;
    ++flushed;
  }
  // Reports only packets taken from the hold queue; those removed from the link queue are not part
  // of this number.
  if (flushed > 0 && p_ccb->p_rcb != nullptr && p_ccb->p_rcb->api.pL2CA_TxComplete_Cb != nullptr)
    p_ccb->p_rcb->api.pL2CA_TxComplete_Cb(lcid, flushed);
  UINT16 left = p_ccb->xmit_hold_q.count;
  for (auto *p = static_cast<BT_HDR *>(GKI_getfirst(&p_lcb->link_tx_q)); p != nullptr;
       p = static_cast<BT_HDR *>(GKI_getnext(p)))
    if (p->event == lcid) ++left;
  // The queue may just have shrunk, so the congestion state is evaluated again; this happens on a
  // pure query too.
  l2cu_check_channel_congestion(p_ccb);
  return left;
}

BOOLEAN L2CA_SetChnlFlushability(UINT16 cid, BOOLEAN is_flushable) {
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(nullptr, cid);
  if (p_ccb == nullptr) return FALSE;
  p_ccb->is_flushable = is_flushable;
  return TRUE;
}

BOOLEAN L2CA_SetTxPriority(UINT16 cid, UINT8 priority) {
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(nullptr, cid);
  if (p_ccb == nullptr || priority >= L2CAP_NUM_CHNL_PRIORITY) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_SetTxPriority, CID: %d", cid);
    return FALSE;
  }
  // Reached only with a priority below L2CAP_NUM_CHNL_PRIORITY; an out-of-range value fails in the
  // same way as an unknown CID.
  l2cu_change_pri_ccb(p_ccb, priority);
  return TRUE;
}

BOOLEAN L2CA_SetChnlDataRate(UINT16 cid, UINT8 tx, UINT8 rx) {
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(nullptr, cid);
  if (p_ccb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_SetChnlDataRate, CID: %d", cid);
    return FALSE;
  }
  p_ccb->tx_data_rate = tx;
  p_ccb->rx_data_rate = rx;
  // The rates feed the buffer split between channels, so the allocation is recomputed for them to
  // take effect.
  l2c_link_adjust_chnl_allocation();
  return TRUE;
}

// Lets an ERTM user pause and resume the peer. It fails in other modes, which have no
// receiver-ready frames to send.
BOOLEAN L2CA_FlowControl(UINT16 cid, BOOLEAN data_enabled) {
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(nullptr, cid);
  if (p_ccb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_FlowControl, CID: 0x%04x  data_enabled: %d", cid, data_enabled);
    return FALSE;
  }
  if (p_ccb->peer_cfg.fcr.mode != L2CAP_FCR_ERTM_MODE) {
    L2CAP_TRACE_EVENT("L2CA_FlowControl()  invalid mode:%d", p_ccb->peer_cfg.fcr.mode);
    return FALSE;
  }
  BOOLEAN busy = data_enabled ? FALSE : TRUE;
  // Only a change of state sends a frame, so repeated calls with the same value are harmless. If
  // the channel is not open or is waiting for an acknowledgement, the new state is only recorded
  // here.
  if (p_ccb->fcrb.local_busy != busy) {
    p_ccb->fcrb.local_busy = busy;
    if (p_ccb->chan_state == CST_OPEN && !p_ccb->fcrb.wait_ack) {
      // Enabling polls, so the peer resends what we dropped while busy.
      if (data_enabled) l2c_fcr_send_S_frame(p_ccb, 0 /* RR */, 0x10 /* P */);
      else l2c_fcr_send_S_frame(p_ccb, 2 /* RNR */, 0);
    }
  }
  return TRUE;
}

BOOLEAN L2CA_SendTestSFrame(UINT16 cid, UINT8 sup_type, UINT8 back_track) {
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(nullptr, cid);
  L2CAP_TRACE_DEBUG("L2CA_SendTestSFrame()  CID: 0x%04x  Type: 0x%02x  back_track: %u", cid, sup_type, back_track);
  if (p_ccb == nullptr || p_ccb->chan_state != CST_OPEN || p_ccb->peer_cfg.fcr.mode != L2CAP_FCR_ERTM_MODE) return FALSE;
  // Sequence numbers are six bits wide and wrap around: going back 5 from 2 gives 61.
  p_ccb->fcrb.exp_tx_seq = static_cast<UINT8>((p_ccb->fcrb.exp_tx_seq - back_track) & 0x3F);
  // The low two bits of sup_type select the frame type, and bits 0x10 and 0x80 are passed on as
  // the poll and final flags.
  l2c_fcr_send_S_frame(p_ccb, sup_type & 0x03, sup_type & 0x90);
  return TRUE;
}

// Reports the mode from the peer's configuration, or 0 when the CID is unknown.
UINT8 L2CA_GetChnlFcrMode(UINT16 lcid) {
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(nullptr, lcid);
  return p_ccb != nullptr ? p_ccb->peer_cfg.fcr.mode : 0;
}

BOOLEAN L2CA_GetCurrentConfig(UINT16 lcid, tL2CAP_CFG_INFO **pp_our_cfg, UINT16 *p_our_cfg_bits,
                              tL2CAP_CFG_INFO **pp_peer_cfg, UINT16 *p_peer_cfg_bits) {
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(nullptr, lcid);
  if (p_ccb == nullptr) {
    L2CAP_TRACE_ERROR("No CCB for CID:0x%04x", lcid);
    return FALSE;
  }
  // The two configuration pointers refer into the channel block itself, so they are valid only
  // while the channel exists. Our option bits are rebuilt from the present flags, while the peer's
  // were collected earlier in peer_opt_bits.
  const tL2CAP_CFG_INFO &o = p_ccb->local_cfg;
  *pp_our_cfg = &p_ccb->local_cfg;
  *p_our_cfg_bits = static_cast<UINT16>((o.mtu_present ? L2CAP_CH_CFG_MASK_MTU : 0) |
                                        (o.qos_present ? L2CAP_CH_CFG_MASK_QOS : 0) |
                                        (o.flush_to_present ? L2CAP_CH_CFG_MASK_FLUSH_TO : 0) |
                                        (o.fcr_present ? L2CAP_CH_CFG_MASK_FCR : 0) |
                                        (o.fcs_present ? L2CAP_CH_CFG_MASK_FCS : 0) |
                                        (o.ext_flow_spec_present ? L2CAP_CH_CFG_MASK_EXT_FLOW_SPEC : 0));
  *pp_peer_cfg = &p_ccb->peer_cfg;
  *p_peer_cfg_bits = p_ccb->peer_opt_bits;
  return TRUE;
}

BOOLEAN L2CA_SetIdleTimeout(UINT16 cid, UINT16 timeout, BOOLEAN is_global) {
  // The global form ignores the CID and sets only the stack-wide value; the links' own timeouts
  // are not rewritten here.
  if (is_global) {
    l2cb.idle_timeout = timeout;
    return TRUE;
  }
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(nullptr, cid);
  if (p_ccb == nullptr || p_ccb->p_lcb == nullptr || !p_ccb->p_lcb->in_use ||
      p_ccb->p_lcb->link_state != LINK_CONNECTED) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_SetIdleTimeout, CID: %d", cid);
    return FALSE;
  }
  // The timeout belongs to the link, so it affects every channel sharing that link, not just the
  // one named.
  p_ccb->p_lcb->idle_timeout = timeout;
  return TRUE;
}

// ---- Links and the device ---------------------------------------------------------------------

BOOLEAN L2CA_SetIdleTimeoutByBdAddr(const BD_ADDR bd_addr, UINT16 timeout) {
  // The wildcard form returns TRUE even when no link is connected, whereas a single address needs
  // a connected link.
  if (is_any(bd_addr)) {
    for (auto &l : l2cb.lcb_pool)
      if (l.in_use && l.link_state == LINK_CONNECTED) l.idle_timeout = timeout;
    return TRUE;
  }
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(bd_addr);
  if (p_lcb == nullptr || p_lcb->link_state != LINK_CONNECTED) return FALSE;
  p_lcb->idle_timeout = timeout;
  return TRUE;
}

BOOLEAN L2CA_SetFlushTimeout(const BD_ADDR bd_addr, UINT16 flush_tout) {
  UINT16 hci_tout;
  // Both 0 and 0xFFFF mean no automatic flush. They are folded into 0xFFFF for the stored value,
  // so the comparisons below treat them alike, and the controller is given 0 for it.
  if (flush_tout == 0 || flush_tout == 0xFFFF) {
    flush_tout = 0xFFFF;
    hci_tout = 0;
  } else if (flush_tout == 1) {
    hci_tout = 1;
  } else {
    // Converts milliseconds to the controller's 0.625 ms slots: 10 gives 83 / 5 = 16. The largest
    // accepted value is 1279, which gives 2047; 1280 gives 2048 and is refused. The value 1 is
    // handled apart because this formula would turn it into 2.
    UINT32 v = (static_cast<UINT32>(flush_tout) * 8 + 3) / 5;
    if (v >= 2048) {
      L2CAP_TRACE_WARNING("WARNING L2CA_SetFlushTimeout timeout(0x%x) is out of range", flush_tout);
      return FALSE;
    }
    hci_tout = static_cast<UINT16>(v);
  }
  if (!is_any(bd_addr)) {
    tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(bd_addr);
    if (p_lcb == nullptr || p_lcb->link_state != LINK_CONNECTED) {
      L2CAP_TRACE_WARNING("WARNING L2CA_SetFlushTimeout No lcb for bd_addr [...;%02x%02x%02x]", bd_addr[3], bd_addr[4],
                          bd_addr[5]);
      return FALSE;
    }
    // A link that already has this timeout needs no new command.
    if (p_lcb->link_flush_tout == flush_tout) return TRUE;
    p_lcb->link_flush_tout = flush_tout;
    return btsnd_hcic_write_auto_flush_tout(p_lcb->handle, hci_tout);
  }
  for (auto &l : l2cb.lcb_pool) {
    if (!l.in_use || l.link_state != LINK_CONNECTED || l.link_flush_tout == flush_tout) continue;
    l.link_flush_tout = flush_tout;
    // Stops at the first command that cannot be sent, so links earlier in the pool may already
    // have the new timeout when FALSE is returned.
    if (!btsnd_hcic_write_auto_flush_tout(l.handle, hci_tout)) return FALSE;
  }
  return TRUE;
}

UINT8 L2CA_SetDesireRole(UINT8 new_role) {
  // The two flags work as commands: one alone changes the switch policy, while both or neither
  // leave it alone. The desired role changes only on an exact master or slave value, so other
  // values can be used to read the current role.
  bool allow = new_role & L2CAP_ROLE_ALLOW_SWITCH, forbid = new_role & L2CAP_ROLE_DISALLOW_SWITCH;
  if (allow && !forbid) l2cb.disallow_switch = FALSE;
  if (forbid && !allow) l2cb.disallow_switch = TRUE;
  if (new_role == L2CAP_ROLE_MASTER || new_role == L2CAP_ROLE_SLAVE) l2cb.desire_role = new_role;
  return l2cb.desire_role;
}

BOOLEAN L2CA_SetAclPriority(const BD_ADDR bd_addr, UINT8 priority) {
  return l2cu_set_acl_priority(bd_addr, priority, FALSE);
}

BOOLEAN L2CA_GetPeerFeatures(const BD_ADDR bd_addr, UINT32 *p_ext_feat, UINT8 *p_chnl_mask) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(bd_addr);
  if (p_lcb == nullptr) return FALSE;
  *p_ext_feat = p_lcb->peer_ext_features;
  // Copies eight bytes, so the caller's mask buffer must be at least that large.
  std::memcpy(p_chnl_mask, p_lcb->peer_fixed_mask, 8);
  return TRUE;
}

// Allows one outstanding ping per link, as the link has a single callback slot. TRUE means the
// ping was accepted, not that the peer has answered.
BOOLEAN L2CA_Ping(const BD_ADDR p_bd_addr, tL2CA_ECHO_RSP_CB *p_cb) {
  if (!BTM_IsDeviceUp()) return FALSE;
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(p_bd_addr);
  if (p_lcb != nullptr) {
    if (p_lcb->p_ping_cback != nullptr) {
      L2CAP_TRACE_WARNING("L2CAP - rejected second L2CA_ping");
      return FALSE;
    }
    if (p_lcb->link_state == LINK_DISCONNECTING) {
      L2CAP_TRACE_WARNING("L2CAP - L2CA_ping rejected - link disconnecting");
      return FALSE;
    }
    p_lcb->p_ping_cback = p_cb;
    // On a link that is not yet up only the callback is stored, and no echo request is sent from
    // here. The response timer starts together with the request.
    if (p_lcb->link_state == LINK_CONNECTED) {
      l2cu_send_peer_echo_req(p_lcb, nullptr, 0);
      btu_start_timer(&p_lcb->timer_entry, BTU_TMR_L2CAP_LINK, L2CAP_ECHO_RSP_TOUT);
    }
    return TRUE;
  }
  p_lcb = l2cu_allocate_lcb(p_bd_addr, FALSE);
  if (p_lcb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no LCB for L2CA_ping");
    return FALSE;
  }
  if (!l2cu_create_conn(p_lcb)) return FALSE;
  p_lcb->p_ping_cback = p_cb;
  return TRUE;
}

// Builds a link and an open channel by hand, with no connection or configuration exchange, and
// returns the local CID or 0.
UINT16 L2CA_LocalLoopbackReq(UINT16 psm, UINT16 handle, const BD_ADDR p_bd_addr) {
  if (!BTM_IsDeviceUp()) {
    L2CAP_TRACE_WARNING("L2CAP loop req - BTU not ready");
    return 0;
  }
  tL2C_RCB *p_rcb = l2cu_find_rcb_by_psm(psm);
  if (p_rcb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no RCB for L2CA_conn_req, PSM: %d", psm);
    return 0;
  }
  tL2C_LCB *p_lcb = l2cu_allocate_lcb(p_bd_addr, FALSE);
  if (p_lcb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no LCB for L2CA_conn_req");
    return 0;
  }
  p_lcb->link_state = LINK_CONNECTED;
  p_lcb->handle = handle;
  // Must follow the assignment of the handle and connected state, so that what is published
  // includes this link.
  l2c_link_publish_handles();
  tL2C_CCB *p_ccb = l2cu_allocate_ccb(p_lcb, 0);
  if (p_ccb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_conn_req");
    return 0;
  }
  p_ccb->chan_state = CST_OPEN;
  // The channel is its own peer: with equal local and remote CIDs, data looped back on the handle
  // arrives at the same channel. Marking both configuration directions done matches the open
  // state.
  p_ccb->remote_cid = p_ccb->local_cid;
  p_ccb->config_done = IB_CFG_DONE | OB_CFG_DONE;
  p_ccb->p_rcb = p_rcb;
  return p_ccb->local_cid;
}

// ---- Fixed channels ---------------------------------------------------------------------------

BOOLEAN L2CA_RegisterFixedChannel(UINT16 fixed_cid, const tL2CAP_FIXED_CHNL_REG *p_freg) {
  if (!fixed_cid_ok(fixed_cid) || p_freg == nullptr) {
    L2CAP_TRACE_ERROR("L2CA_RegisterFixedChannel()  Invalid CID: 0x%04x", fixed_cid);
    return FALSE;
  }
  // The registration is copied into its slot, replacing an earlier one. The other fixed-channel
  // calls treat a slot without a data callback as unregistered.
  l2cb.fixed_reg[fixed_cid - L2CAP_FIRST_FIXED_CHNL] = *p_freg;
  return TRUE;
}

BOOLEAN L2CA_ConnectFixedChnl(UINT16 fixed_cid, const BD_ADDR bd_addr) {
  if (!fixed_cid_ok(fixed_cid) || l2cb.fixed_reg[fixed_cid - L2CAP_FIRST_FIXED_CHNL].pL2CA_FixedData_Cb == nullptr) {
    L2CAP_TRACE_ERROR("L2CA_ConnectFixedChnl()  Invalid CID: 0x%04x", fixed_cid);
    return FALSE;
  }
  if (!BTM_IsDeviceUp()) {
    L2CAP_TRACE_WARNING("L2CA_ConnectFixedChnl(0x%04x) - BTU not ready", fixed_cid);
    return FALSE;
  }
  const tL2CAP_FIXED_CHNL_REG &reg = l2cb.fixed_reg[fixed_cid - L2CAP_FIRST_FIXED_CHNL];
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(bd_addr);
  if (p_lcb != nullptr) {
    // Each fixed channel has one bit in the peer's mask, numbered by its CID: CID 3 tests 0x08.
    if (!(p_lcb->peer_fixed_mask[0] & (1u << fixed_cid))) {
      L2CAP_TRACE_EVENT("L2CA_ConnectFixedChnl()  CID: 0x%04x  not supported", fixed_cid);
      return FALSE;
    }
    if (!l2cu_initialize_fixed_ccb(p_lcb, fixed_cid, &reg.fixed_chnl_opts)) {
      L2CAP_TRACE_WARNING("L2CA_ConnectFixedChnl(0x%04x) - LCB but no CCB", fixed_cid);
      return FALSE;
    }
    // With a link already present the connect callback runs inside this call, so the caller must
    // be ready for it before L2CA_ConnectFixedChnl returns.
    if (reg.pL2CA_FixedConn_Cb != nullptr) reg.pL2CA_FixedConn_Cb(p_lcb->remote_bd_addr, TRUE, 0);
    return TRUE;
  }
  p_lcb = l2cu_allocate_lcb(bd_addr, FALSE);
  if (p_lcb == nullptr) {
    L2CAP_TRACE_WARNING("L2CA_ConnectFixedChnl(0x%04x) - no LCB", fixed_cid);
    return FALSE;
  }
  // The channel is attached before the connection starts, so it is already in place when the link
  // comes up. If that fails, the link block just allocated is released again.
  if (!l2cu_initialize_fixed_ccb(p_lcb, fixed_cid, &reg.fixed_chnl_opts)) {
    L2CAP_TRACE_WARNING("L2CA_ConnectFixedChnl(0x%04x) - no CCB", fixed_cid);
    l2cu_release_lcb(p_lcb);
    return FALSE;
  }
  return l2cu_create_conn(p_lcb);
}

// Queues one buffer on a fixed channel of an existing link; it never creates a link. On a FALSE
// return the buffer has been neither queued nor freed here.
BOOLEAN L2CA_SendFixedChnlData(UINT16 fixed_cid, const BD_ADDR rem_bda, BT_HDR *p_buf) {
  if (!fixed_cid_ok(fixed_cid) || l2cb.fixed_reg[fixed_cid - L2CAP_FIRST_FIXED_CHNL].pL2CA_FixedData_Cb == nullptr) {
    L2CAP_TRACE_ERROR("L2CA_SendFixedChnlData()  Invalid CID: 0x%04x", fixed_cid);
    return FALSE;
  }
  if (!BTM_IsDeviceUp()) {
    L2CAP_TRACE_WARNING("L2CA_SendFixedChnlData(0x%04x) - BTU not ready", fixed_cid);
    return FALSE;
  }
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(rem_bda);
  if (p_lcb == nullptr) {
    L2CAP_TRACE_WARNING("L2CA_SendFixedChnlData(0x%04x) - no LCB", fixed_cid);
    return FALSE;
  }
  if (!(p_lcb->peer_fixed_mask[0] & (1u << fixed_cid))) {
    L2CAP_TRACE_WARNING("L2CA_SendFixedChnlData() - peer does not support fixed chnl: 0x%04x", fixed_cid);
    return FALSE;
  }
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  int slot = fixed_cid - L2CAP_FIRST_FIXED_CHNL;
  // The channel block is created on first use, so a caller may send without first calling
  // L2CA_ConnectFixedChnl, provided that the link exists and the peer supports the channel.
  if (p_lcb->p_fixed_chans[slot] == nullptr &&
      !l2cu_initialize_fixed_ccb(p_lcb, fixed_cid, &l2cb.fixed_reg[slot].fixed_chnl_opts)) {
    L2CAP_TRACE_WARNING("L2CA_SendFixedChnlData() - no CCB for chnl: 0x%4x", fixed_cid);
    return FALSE;
  }
  l2c_enqueue_peer_data(p_lcb->p_fixed_chans[slot], p_buf);
  // Queueing alone sends nothing; this call gives the link a chance to transmit now.
  l2c_link_check_send_pkts(p_lcb, nullptr, nullptr);
  if (p_lcb->link_state == LINK_CONNECTED && p_lcb->p_first_ccb == nullptr) l2cu_no_dynamic_ccbs(p_lcb);
  return TRUE;
}

BOOLEAN L2CA_RemoveFixedChnl(UINT16 fixed_cid, const BD_ADDR rem_bda) {
  if (!fixed_cid_ok(fixed_cid) || l2cb.fixed_reg[fixed_cid - L2CAP_FIRST_FIXED_CHNL].pL2CA_FixedData_Cb == nullptr) {
    L2CAP_TRACE_ERROR("L2CA_RemoveFixedChnl()  Invalid CID: 0x%04x", fixed_cid);
    return FALSE;
  }
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(rem_bda);
  int slot = fixed_cid - L2CAP_FIRST_FIXED_CHNL;
  if (p_lcb == nullptr || p_lcb->p_fixed_chans[slot] == nullptr) {
    L2CAP_TRACE_WARNING("L2CA_RemoveFixedChnl()  CID: 0x%04x  BDA: %08x%04x not connected", fixed_cid,
                        (rem_bda[0] << 24) | (rem_bda[1] << 16) | (rem_bda[2] << 8) | rem_bda[3],
                        (rem_bda[4] << 8) | rem_bda[5]);
    return FALSE;
  }
  tL2C_CCB *p_ccb = p_lcb->p_fixed_chans[slot];
  // The slot is cleared before the release, so the link never points to a channel block that has
  // been given back.
  p_lcb->p_fixed_chans[slot] = nullptr;
  l2cu_release_ccb(p_ccb);
  return TRUE;
}

BOOLEAN L2CA_SetFixedChannelTout(const BD_ADDR rem_bda, UINT16 fixed_cid, UINT16 idle_tout) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(rem_bda);
  int slot = fixed_cid - L2CAP_FIRST_FIXED_CHNL;
  // The order of these tests matters: slot is computed without a check above and may be out of
  // range, but the array is read only after the CID and the link have passed.
  if (!fixed_cid_ok(fixed_cid) || p_lcb == nullptr || p_lcb->p_fixed_chans[slot] == nullptr) {
    L2CAP_TRACE_WARNING("L2CA_SetFixedChannelTout()  CID: 0x%04x  BDA: %08x%04x not connected", fixed_cid,
                        (rem_bda[0] << 24) | (rem_bda[1] << 16) | (rem_bda[2] << 8) | rem_bda[3],
                        (rem_bda[4] << 8) | rem_bda[5]);
    return FALSE;
  }
  p_lcb->p_fixed_chans[slot]->fixed_idle_tout = idle_tout;
  // The link is re-evaluated at once, after the new timeout is stored, but only when it is up with
  // no dynamic channel on it.
  if (p_lcb->link_state == LINK_CONNECTED && p_lcb->p_first_ccb == nullptr) l2cu_no_dynamic_ccbs(p_lcb);
  return TRUE;
}
