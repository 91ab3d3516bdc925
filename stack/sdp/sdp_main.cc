// SDP's control block and its L2CAP channels on PSM 1: start-up (security and L2CAP
// registration), the client's outgoing channel, the L2CAP callbacks that open, configure
// and close channels and hand PDUs to the server or the client, and the inactivity timer.
#include <cstring>

#include "btm_api.h"
#include "btu.h"
#include "sdp_int.h"

// Runs the L2CAP side of SDP for both roles. sdp_init registers the callbacks; from then on each
// channel is one tCONN_CB in sdp_cb, looked up by its CID. An incoming indication or
// sdp_conn_originate claims the block, both directions of configuration must finish before it
// counts as connected, and SDP_FLAGS_IS_ORIG then decides whether PDUs go to the client parser or
// the server. Failures after that claim, hang-ups, confirmed closes and time-outs end in report,
// which frees the block and tells the client.
tSDP_CB sdp_cb;

namespace {

void sdp_connect_ind(BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 psm, UINT8 l2cap_id);
void sdp_connect_cfm(UINT16 l2cap_cid, UINT16 result);
void sdp_config_ind(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg);
void sdp_config_cfm(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg);
void sdp_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed);
void sdp_disconnect_cfm(UINT16 l2cap_cid, UINT16 result);
void sdp_data_ind(UINT16 l2cap_cid, BT_HDR *p_msg);

// Ends a connection block. The callback is copied out and the block released before the call, so
// the callback can start another discovery and find this block free again. A block without a
// callback is just released. Callers must not touch p_ccb afterwards.
void report(tCONN_CB *p_ccb, UINT16 status) {
  tSDP_DISC_CMPL_CB *cb = p_ccb->p_cb;
  p_ccb->p_cb = nullptr;
  sdpu_release_ccb(p_ccb);
  if (cb != nullptr) cb(status);
}

// Reached from whichever configuration callback completes the pair of CFG_DONE flags. The client
// starts its discovery at once; a server block only gets a fresh inactivity period and waits for a
// request.
void channel_open(tCONN_CB *p_ccb) {
  p_ccb->con_state = SDP_STATE_CONNECTED;
  if (p_ccb->con_flags & SDP_FLAGS_IS_ORIG)
    sdp_disc_connected(p_ccb);
  else
    btu_start_timer(&p_ccb->timer_entry, BTU_TMR_SDP, SDP_INACT_TIMEOUT);
}

void sdp_connect_ind(BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 /*psm*/, UINT8 l2cap_id) {
  tCONN_CB *p_ccb = sdpu_allocate_ccb();
  if (p_ccb == nullptr) {
    // Refused at once: unanswered, the request would hold an L2CAP channel block until
    // L2CAP's own time-out, and one peer could keep every other device out.
    SDP_TRACE_WARNING("SDP - no free CCB for conn ind, CID 0x%x refused", l2cap_cid);
    L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_NO_RESOURCES, 0);
    return;
  }
  p_ccb->con_state = SDP_STATE_CFG_SETUP;
  std::memcpy(p_ccb->device_address, bd_addr, BD_ADDR_LEN);
  // Stored before any answer goes out, because the later callbacks find this block only through
  // its CID.
  p_ccb->connection_id = l2cap_cid;
  // The server's inactivity time-out runs from the indication: a peer that never finishes
  // configuring does not keep the block.
  btu_start_timer(&p_ccb->timer_entry, BTU_TMR_SDP, SDP_INACT_TIMEOUT);
  L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_OK, L2CAP_CONN_OK);
  // L2CAP gets a pointer to a local copy, so the template in sdp_cb stays unchanged for the next
  // channel.
  tL2CAP_CFG_INFO cfg = sdp_cb.l2cap_my_cfg;
  L2CA_ConfigReq(l2cap_cid, &cfg);
  SDP_TRACE_EVENT("SDP - Rcvd L2CAP conn ind, sent config req, CID 0x%x", p_ccb->connection_id);
}

void sdp_connect_cfm(UINT16 l2cap_cid, UINT16 result) {
  tCONN_CB *p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
  if (p_ccb == nullptr) {
    SDP_TRACE_WARNING("SDP - Rcvd conn cnf for unknown CID 0x%x", l2cap_cid);
    return;
  }
  if (result == L2CAP_CONN_OK && p_ccb->con_state == SDP_STATE_CONN_SETUP) {
    p_ccb->con_state = SDP_STATE_CFG_SETUP;
    tL2CAP_CFG_INFO cfg = sdp_cb.l2cap_my_cfg;
    L2CA_ConfigReq(l2cap_cid, &cfg);
    SDP_TRACE_EVENT("SDP - got conn cnf, sent cfg req, CID: 0x%x", p_ccb->connection_id);
    return;
  }
  SDP_TRACE_WARNING("SDP - Rcvd conn cnf with error: 0x%x  CID 0x%x", result, p_ccb->connection_id);
  // The client's callback expects SDP statuses, so the L2CAP result is translated. For example,
  // 0x0F becomes SDP_CONN_REJECTED, and a result not listed becomes SDP_CONN_FAILED.
  UINT16 status;
  switch (result) {
    case 0x05: case 0x06: case 0x0E: case 0x18: case 0x29: status = SDP_SECURITY_ERR; break;
    case 0x0F: status = SDP_CONN_REJECTED; break;
    default: status = SDP_CONN_FAILED; break;
  }
  report(p_ccb, status);
}

void sdp_config_ind(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg) {
  tCONN_CB *p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
  if (p_ccb == nullptr) {
    SDP_TRACE_WARNING("SDP - Rcvd L2CAP cfg ind, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  // The peer's MTU is capped at our own 256, which is also assumed when the option is absent: 672
  // gives 256, 48 stays 48. The server sizes its responses from this value.
  p_ccb->rem_mtu_size = (!p_cfg->mtu_present || p_cfg->mtu > SDP_MTU_SIZE) ? SDP_MTU_SIZE : p_cfg->mtu;
  // The answer starts as a copy of the request, with the MTU and flush options left out of it.
  tL2CAP_CFG_INFO rsp = *p_cfg;
  rsp.mtu_present = FALSE;
  rsp.flush_to_present = FALSE;
  rsp.result = L2CAP_CFG_OK;
  if (rsp.fcr_present) {
    if (rsp.fcr.mode != L2CAP_FCR_BASIC_MODE) {
      // Our mode is basic: tell the peer to try again with it.
      rsp.fcr = tL2CAP_FCR_OPTS{};
      rsp.fcr.mode = L2CAP_FCR_BASIC_MODE;
      rsp.result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
      SDP_TRACE_DEBUG("sdp_config_ind(CONFIG) -> Please try again with BASIC mode");
      L2CA_ConfigRsp(l2cap_cid, &rsp);
      SDP_TRACE_WARNING("SDP - Rcvd cfg ind, Unacceptable Parameters sent cfg cfm, CID: 0x%x", l2cap_cid);
      // HIS_CFG_DONE stays clear, so the channel cannot open until the peer sends another request
      // that is accepted.
      return;
    }
    rsp.fcr_present = FALSE;
  }
  // Answered before the flag test below, since channel_open may start the client's discovery
  // immediately.
  L2CA_ConfigRsp(l2cap_cid, &rsp);
  SDP_TRACE_EVENT("SDP - Rcvd cfg ind, sent cfg cfm, CID: 0x%x", l2cap_cid);
  p_ccb->con_flags |= SDP_FLAGS_HIS_CFG_DONE;
  if (p_ccb->con_flags & SDP_FLAGS_MY_CFG_DONE) channel_open(p_ccb);
}

// The peer's verdict on our own request. Success opens the channel only if the peer's request has
// been accepted too; the two may finish in either order.
void sdp_config_cfm(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg) {
  SDP_TRACE_EVENT("SDP - Rcvd cfg cfm, CID: 0x%x  Result: %d", l2cap_cid, p_cfg->result);
  tCONN_CB *p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
  if (p_ccb == nullptr) {
    SDP_TRACE_WARNING("SDP - Rcvd L2CAP cfg ind, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  if (p_cfg->result == L2CAP_CFG_OK) {
    p_ccb->con_flags |= SDP_FLAGS_MY_CFG_DONE;
    if (p_ccb->con_flags & SDP_FLAGS_HIS_CFG_DONE) channel_open(p_ccb);
    return;
  }
  // A refusal that carries FCR options is met with a new request without them, and the block stays
  // in configuration. Other refusals close the channel with SDP_CFG_FAILED.
  if (p_cfg->fcr_present) {
    tL2CAP_CFG_INFO cfg = sdp_cb.l2cap_my_cfg;
    cfg.fcr_present = FALSE;
    L2CA_ConfigReq(l2cap_cid, &cfg);
    return;
  }
  sdp_disconnect(p_ccb, SDP_CFG_FAILED);
}

void sdp_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed) {
  tCONN_CB *p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
  if (p_ccb == nullptr) {
    SDP_TRACE_WARNING("SDP - Rcvd L2CAP disc, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  if (ack_needed) L2CA_DisconnectRsp(l2cap_cid);
  SDP_TRACE_EVENT("SDP - Rcvd L2CAP disc, CID: 0x%x", l2cap_cid);
  // A hang-up before the client's result is complete is a failure; once our own close has
  // started (crossed disconnects) its reason stands.
  report(p_ccb, p_ccb->close_started ? p_ccb->disconnect_reason : SDP_CONN_FAILED);
}

void sdp_disconnect_cfm(UINT16 l2cap_cid, UINT16 /*result*/) {
  tCONN_CB *p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
  if (p_ccb == nullptr) {
    SDP_TRACE_WARNING("SDP - Rcvd L2CAP disc cfm, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  SDP_TRACE_EVENT("SDP - Rcvd L2CAP disc cfm, CID: 0x%x", l2cap_cid);
  // The reason was stored by sdp_disconnect when the close began; the confirmation's own result is
  // ignored.
  report(p_ccb, p_ccb->disconnect_reason);
}

void sdp_data_ind(UINT16 l2cap_cid, BT_HDR *p_msg) {
  tCONN_CB *p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
  if (p_ccb == nullptr) {
    SDP_TRACE_WARNING("SDP - Rcvd L2CAP data, unknown CID: 0x%x", l2cap_cid);
  } else if (p_ccb->con_state != SDP_STATE_CONNECTED) {
    SDP_TRACE_WARNING("SDP - Ignored L2CAP data while in state: %d, CID: 0x%x", p_ccb->con_state, l2cap_cid);
  } else if (p_ccb->con_flags & SDP_FLAGS_IS_ORIG) {
    sdp_disc_server_rsp(p_ccb, p_msg);
  } else {
    sdp_server_handle_client_req(p_ccb, p_msg);
  }
  // The buffer is freed here on every path, including ignored data, so the handlers must neither
  // free nor keep it. p_ccb is not used again, as a handler may have ended the connection.
  GKI_freebuf(p_msg);
}

}  // namespace

void sdp_init(void) {
  // Wipes all connection blocks and the local database, so this must run before any channel is
  // opened or record added.
  sdp_cb = tSDP_CB{};
  sdp_cb.max_attr_list_size = SDP_MAX_ATTR_BYTE_COUNT;
  sdp_cb.max_recs_per_search = SDP_MAX_DISC_SERVER_RECS;
  sdp_cb.l2cap_my_cfg.mtu_present = TRUE;
  sdp_cb.l2cap_my_cfg.mtu = SDP_MTU_SIZE;
  sdp_cb.l2cap_my_cfg.flush_to_present = TRUE;
  sdp_cb.l2cap_my_cfg.flush_to = SDP_FLUSH_TO;

  // Registers both directions on the PSM without a security requirement. If either call fails, SDP
  // returns before L2CA_Register and receives no channels.
  if (!BTM_SetSecurityLevel(FALSE, "Service Discovery", BTM_SEC_SERVICE_SDP_SERVER, BTM_SEC_NONE, SDP_PSM, 0, 0)) {
    SDP_TRACE_ERROR("Security Registration Server failed");
    return;
  }
  if (!BTM_SetSecurityLevel(TRUE, "Service Discovery", BTM_SEC_SERVICE_SDP_SERVER, BTM_SEC_NONE, SDP_PSM, 0, 0)) {
    SDP_TRACE_ERROR("Security Registration for Client failed");
    return;
  }
  sdp_cb.reg_info.pL2CA_ConnectInd_Cb = sdp_connect_ind;
  sdp_cb.reg_info.pL2CA_ConnectCfm_Cb = sdp_connect_cfm;
  sdp_cb.reg_info.pL2CA_ConfigInd_Cb = sdp_config_ind;
  sdp_cb.reg_info.pL2CA_ConfigCfm_Cb = sdp_config_cfm;
  sdp_cb.reg_info.pL2CA_DisconnectInd_Cb = sdp_disconnect_ind;
  sdp_cb.reg_info.pL2CA_DisconnectCfm_Cb = sdp_disconnect_cfm;
  sdp_cb.reg_info.pL2CA_DataInd_Cb = sdp_data_ind;
  sdp_cb.trace_level = BT_TRACE_LEVEL_WARNING;
  if (!L2CA_Register(SDP_PSM, &sdp_cb.reg_info)) SDP_TRACE_ERROR("SDP Registration failed");
}

// Returns null when no block is free or L2CAP gives no CID. No callback runs in either case, so
// the caller must handle the failure itself.
tCONN_CB *sdp_conn_originate(const BD_ADDR p_bd_addr) {
  tCONN_CB *p_ccb = sdpu_allocate_ccb();
  if (p_ccb == nullptr) {
    SDP_TRACE_WARNING("SDP - no spare CCB for orig");
    return nullptr;
  }
  SDP_TRACE_EVENT("SDP - Originate started");
  p_ccb->con_flags |= SDP_FLAGS_IS_ORIG;
  std::memcpy(p_ccb->device_address, p_bd_addr, BD_ADDR_LEN);
  p_ccb->con_state = SDP_STATE_CONN_SETUP;
  const UINT16 cid = L2CA_ConnectReq(SDP_PSM, p_bd_addr);
  if (cid == 0) {
    SDP_TRACE_WARNING("SDP - Originate failed");
    sdpu_release_ccb(p_ccb);
    return nullptr;
  }
  p_ccb->connection_id = cid;
  return p_ccb;
}

// Closes a channel with the status the client is to receive. Normally the block lives on until
// L2CAP confirms or the peer hangs up, but during connection set-up it is released before this
// returns, so callers must not use p_ccb afterwards.
void sdp_disconnect(tCONN_CB *p_ccb, UINT16 reason) {
  SDP_TRACE_EVENT("SDP - disconnect  CID: 0x%x", p_ccb->connection_id);
  if (p_ccb->connection_id != 0) {
    L2CA_DisconnectReq(p_ccb->connection_id);
    p_ccb->disconnect_reason = reason;
    p_ccb->close_started = TRUE;
  }
  // No channel yet: nothing will confirm the close.
  if (p_ccb->con_state == SDP_STATE_CONN_SETUP) report(p_ccb, reason);
}

// Reports at once instead of waiting for L2CAP's confirmation; a confirmation for a CID that no
// longer has a block is merely logged.
void sdp_conn_timeout(tCONN_CB *p_ccb) {
  SDP_TRACE_EVENT("SDP - CCB timeout in state: %d  CID: 0x%x", p_ccb->con_state, p_ccb->connection_id);
  L2CA_DisconnectReq(p_ccb->connection_id);
  report(p_ccb, SDP_CONN_FAILED);
}

// Keeps the attribute byte count at least 16 below our MTU and returns the value stored. With an
// MTU of 256, 240 is kept while 241 or 300 becomes 240. Call it after sdp_init, which sets that
// MTU and would overwrite the size.
UINT16 sdp_set_max_attr_list_size(UINT16 max_size) {
  const UINT16 mtu = sdp_cb.l2cap_my_cfg.mtu;
  if (max_size >= mtu - 15) max_size = static_cast<UINT16>(mtu - 16);
  sdp_cb.max_attr_list_size = max_size;
  return max_size;
}

// BT_TRACE_LEVEL_READ leaves the level alone, so passing it queries the current one.
UINT8 SDP_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_READ) sdp_cb.trace_level = new_level;
  return sdp_cb.trace_level;
}

void SDP_SetIdleTimeout(const BD_ADDR, UINT16) {}
