// BNEP's L2CAP side, its timers and the receive path.
#include <cstring>

#include "bnep_int.h"
#include "btm_api.h"
#include "btu.h"
#include "btu_ext.h"
#include "hid_bnep_hooks.h"

// The L2CAP callbacks and the timers below all work on this one block. Connections are slots of
// its bcb array, found by CID or peer address, and a released slot is recognised by
// BNEP_STATE_IDLE.
tBNEP_CB bnep_cb;

namespace {

// A connected link that goes through setup again for a role change leaves the connected state but
// keeps CONN_COMPLETED, so its data still passes meanwhile.
bool usable(const tBCB *p) {
  return p->con_state == BNEP_STATE_CONNECTED || (p->con_flags & BNEP_FLAGS_CONN_COMPLETED);
}

// Reports a failure to the user after the block is gone (the user may call back in).
void release_and_report(tBCB *p_bcb, UINT16 result, bool report) {
  // The address and handle are copied first because the block is not to be read after its release.
  BD_ADDR bda;
  std::memcpy(bda, p_bcb->rem_bda, sizeof(BD_ADDR));
  UINT16 handle = p_bcb->handle;
  bnepu_release_bcb(p_bcb);
  if (report && bnep_cb.p_conn_state_cb) bnep_cb.p_conn_state_cb(handle, bda, result, FALSE);
}

void disconnect_and_report(tBCB *p_bcb, UINT16 result, bool report) {
  // The request needs the CID, so it goes out before the block is released.
  L2CA_DisconnectReq(p_bcb->l2cap_cid);
  release_and_report(p_bcb, result, report);
}

void bnep_connect_ind(BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16, UINT8 l2cap_id) {
  tBCB *p_bcb = bnepu_find_bcb_by_bd_addr(bd_addr);
  // The order of the tests matters: a block is allocated only when a user is registered and the
  // peer has no block yet. That keeps one link to each address, and a second channel from the same
  // peer is refused.
  if (!bnep_cb.profile_registered || p_bcb != nullptr || (p_bcb = bnepu_allocate_bcb(bd_addr)) == nullptr) {
    L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_NO_PSM, 0);
    return;
  }
  // State and CID are set before L2CAP is answered, so that a callback for this channel can find
  // its block.
  p_bcb->con_state = BNEP_STATE_CFG_SETUP;
  p_bcb->l2cap_cid = l2cap_cid;
  L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_OK, L2CAP_CONN_OK);
  // L2CAP gets a copy through a non-const pointer, which keeps the shared template unchanged for
  // the next connection.
  tL2CAP_CFG_INFO cfg = bnep_cb.l2cap_my_cfg;
  L2CA_ConfigReq(l2cap_cid, &cfg);
  btu_start_timer(&p_bcb->conn_tle, BTU_TMR_BNEP, BNEP_CONN_TIMEOUT);
  BNEP_TRACE_EVENT("BNEP - Rcvd L2CAP conn ind, CID: 0x%x", l2cap_cid);
}

void bnep_connect_cfm(UINT16 l2cap_cid, UINT16 result) {
  tBCB *p_bcb = bnepu_find_bcb_by_cid(l2cap_cid);
  if (p_bcb == nullptr) {
    BNEP_TRACE_WARNING("BNEP - Rcvd conn cnf for unknown CID 0x%x", l2cap_cid);
    return;
  }
  if (result != L2CAP_CONN_OK || p_bcb->con_state != BNEP_STATE_CONN_START) {
    BNEP_TRACE_WARNING("BNEP - Rcvd conn cnf with error: 0x%x  CID 0x%x", result, l2cap_cid);
    // Only a link started from this side is reported as failed; a failed incoming one is released
    // silently.
    release_and_report(p_bcb, BNEP_CONN_FAILED, p_bcb->con_flags & BNEP_FLAGS_IS_ORIG);
    return;
  }
  p_bcb->con_state = BNEP_STATE_CFG_SETUP;
  tL2CAP_CFG_INFO cfg = bnep_cb.l2cap_my_cfg;
  L2CA_ConfigReq(l2cap_cid, &cfg);
  btu_start_timer(&p_bcb->conn_tle, BTU_TMR_BNEP, BNEP_CONN_TIMEOUT);
  BNEP_TRACE_EVENT("BNEP - got conn cnf, sent cfg req, CID: 0x%x", l2cap_cid);
}

// Both configurations done: security next (the originator asks now; the acceptor waits
// for the peer's setup request).
void bnep_config_done(tBCB *p_bcb) {
  // Either side's configuration can finish last, and both handlers call here. The state test lets
  // only the first completion through, so a later reconfiguration does not restart security on a
  // running link.
  if (p_bcb->con_state != BNEP_STATE_CFG_SETUP) return;
  p_bcb->con_state = BNEP_STATE_SEC_CHECKING;
  // This replaces the 20-unit configuration timeout with one of 200 units, which also bounds the
  // acceptor's wait for a setup request.
  btu_start_timer(&p_bcb->conn_tle, BTU_TMR_BNEP, BNEP_HOST_TIMEOUT);
  if (p_bcb->con_flags & BNEP_FLAGS_IS_ORIG) bnep_sec_check(p_bcb, TRUE);
}

void bnep_config_ind(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg) {
  tBCB *p_bcb = bnepu_find_bcb_by_cid(l2cap_cid);
  if (p_bcb == nullptr || p_cfg == nullptr) return;
  // A missing MTU counts as too small, since L2CAP's default of 672 would then apply. A peer
  // offering 672 gets a refusal that names 1691, and HIS_CFG_DONE stays clear until it sends an
  // acceptable request.
  if (!p_cfg->mtu_present || p_cfg->mtu < BNEP_MTU_SIZE) {
    BNEP_TRACE_EVENT("BNEP - Rcvd cfg ind with bad MTU %d, CID: 0x%x", p_cfg->mtu_present ? p_cfg->mtu : 0,
                     l2cap_cid);
    p_cfg->result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
    p_cfg->mtu_present = TRUE;
    p_cfg->mtu = BNEP_MTU_SIZE;
    L2CA_ConfigRsp(l2cap_cid, p_cfg);
    return;
  }
  // Frames to a peer with a larger MTU are still held to our 1691 bytes.
  p_bcb->rem_mtu_size = BNEP_MTU_SIZE;
  p_cfg->result = L2CAP_CFG_OK;
  // The request structure is reused as the reply, so the options are cleared to keep them from
  // being echoed.
  p_cfg->mtu_present = FALSE;
  p_cfg->flush_to_present = FALSE;
  L2CA_ConfigRsp(l2cap_cid, p_cfg);
  p_bcb->con_flags |= BNEP_FLAGS_HIS_CFG_DONE;
  if (p_bcb->con_flags & BNEP_FLAGS_MY_CFG_DONE) bnep_config_done(p_bcb);
}

void bnep_config_cfm(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg) {
  tBCB *p_bcb = bnepu_find_bcb_by_cid(l2cap_cid);
  if (p_bcb == nullptr || p_cfg == nullptr) return;
  if (p_cfg->result != L2CAP_CFG_OK) {
    disconnect_and_report(p_bcb, BNEP_CONN_FAILED_CFG, p_bcb->con_flags & BNEP_FLAGS_IS_ORIG);
    return;
  }
  p_bcb->con_flags |= BNEP_FLAGS_MY_CFG_DONE;
  if (p_bcb->con_flags & BNEP_FLAGS_HIS_CFG_DONE) bnep_config_done(p_bcb);
}

void bnep_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed) {
  if (ack_needed) L2CA_DisconnectRsp(l2cap_cid);
  tBCB *p_bcb = bnepu_find_bcb_by_cid(l2cap_cid);
  if (p_bcb == nullptr) {
    BNEP_TRACE_WARNING("BNEP - Rcvd L2CAP disc, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  BNEP_TRACE_EVENT("BNEP - Rcvd L2CAP disc, CID: 0x%x", l2cap_cid);
  // A loss after connection is always reported. Otherwise it counts as a failure, reported if this
  // side started the link or if it had been up before, as during a role change.
  if (p_bcb->con_state == BNEP_STATE_CONNECTED) {
    release_and_report(p_bcb, BNEP_CONN_DISCONNECTED, true);
  } else {
    release_and_report(p_bcb, BNEP_CONN_FAILED,
                       p_bcb->con_flags & (BNEP_FLAGS_IS_ORIG | BNEP_FLAGS_CONN_COMPLETED));
  }
}

// Nothing is left to do here for links closed by disconnect_and_report, which releases the block
// right after sending the request.
void bnep_disconnect_cfm(UINT16 l2cap_cid, UINT16 result) {
  BNEP_TRACE_EVENT("BNEP - Rcvd L2CAP disc cfm, CID: 0x%x, Result 0x%x", l2cap_cid, result);
}

void bnep_congestion_ind(UINT16 l2cap_cid, BOOLEAN is_congested) {
  tBCB *p_bcb = bnepu_find_bcb_by_cid(l2cap_cid);
  if (p_bcb == nullptr) return;
  if (is_congested) {
    p_bcb->con_flags |= BNEP_FLAGS_L2CAP_CONGESTED;
    if (bnep_cb.p_tx_data_flow_cb) bnep_cb.p_tx_data_flow_cb(p_bcb->handle, BNEP_TX_FLOW_OFF);
    return;
  }
  p_bcb->con_flags &= ~BNEP_FLAGS_L2CAP_CONGESTED;
  if (bnep_cb.p_tx_data_flow_cb) bnep_cb.p_tx_data_flow_cb(p_bcb->handle, BNEP_TX_FLOW_ON);
  // Both conditions are tested again for each frame, because sending can bring congestion back and
  // the user's callback may have closed the link. Frames not yet taken stay queued.
  while (!(p_bcb->con_flags & BNEP_FLAGS_L2CAP_CONGESTED) && p_bcb->con_state != BNEP_STATE_IDLE) {
    auto *p_buf = static_cast<BT_HDR *>(GKI_dequeue(&p_bcb->xmit_q));
    if (p_buf == nullptr) break;
    bnepu_check_send_packet(p_bcb, p_buf);
  }
}

void bnep_get_addr_cb(void *p) {
  auto *p_bda = static_cast<UINT8 *>(p);
  static constexpr BD_ADDR kZero = {};
  // A missing or all-zero address counts as not yet known, and the poll timer is set to ask again.
  if (p_bda == nullptr || std::memcmp(p_bda, kZero, sizeof(BD_ADDR)) == 0) {
    btu_start_timer(&bnep_cb.bnep_tle, BTU_TMR_BNEP, BNEP_ADDR_POLL_TIMEOUT);
    return;
  }
  std::memcpy(bnep_cb.my_bda, p_bda, sizeof(BD_ADDR));
  bnep_cb.got_my_bd_addr = TRUE;
  btu_stop_timer(&bnep_cb.bnep_tle);
}

// Walks an extension chain of rem bytes at p; false when one runs past the end.
bool ext_chain_fits(const UINT8 *p, UINT16 rem) {
  bool more = true;
  while (more) {
    if (rem < 2) return false;
    more = (p[0] & BNEP_EXT_BIT) != 0;
    UINT16 l = p[1];
    if (l > rem - 2) return false;
    p += 2 + l;
    rem = static_cast<UINT16>(rem - 2 - l);
  }
  return true;
}

}  // namespace

UINT16 bnep_register_with_l2cap(void) {
  // The template is filled before registration because the connection callbacks copy it as soon as
  // a channel opens.
  std::memset(&bnep_cb.l2cap_my_cfg, 0, sizeof(bnep_cb.l2cap_my_cfg));
  bnep_cb.l2cap_my_cfg.mtu_present = TRUE;
  bnep_cb.l2cap_my_cfg.mtu = BNEP_MTU_SIZE;
  bnep_cb.l2cap_my_cfg.flush_to_present = TRUE;
  bnep_cb.l2cap_my_cfg.flush_to = 0xFFFF;

  std::memset(&bnep_cb.reg_info, 0, sizeof(bnep_cb.reg_info));
  bnep_cb.reg_info.pL2CA_ConnectInd_Cb = bnep_connect_ind;
  bnep_cb.reg_info.pL2CA_ConnectCfm_Cb = bnep_connect_cfm;
  bnep_cb.reg_info.pL2CA_ConfigInd_Cb = bnep_config_ind;
  bnep_cb.reg_info.pL2CA_ConfigCfm_Cb = bnep_config_cfm;
  bnep_cb.reg_info.pL2CA_DisconnectInd_Cb = bnep_disconnect_ind;
  bnep_cb.reg_info.pL2CA_DisconnectCfm_Cb = bnep_disconnect_cfm;
  bnep_cb.reg_info.pL2CA_DataInd_Cb = bnep_data_ind;
  bnep_cb.reg_info.pL2CA_CongestionStatus_Cb = bnep_congestion_ind;
  if (!L2CA_Register(BNEP_PSM, &bnep_cb.reg_info)) {
    BNEP_TRACE_ERROR("BNEP - Registration failed");
    // A refused PSM registration also yields this code, so it does not always concern a link's
    // security.
    return BNEP_SECURITY_FAIL;
  }
  return BNEP_SUCCESS;
}

void bnep_connected(tBCB *p_bcb) {
  // Read before the flag is set below: the first completion reports FALSE, and a later one on the
  // same link reports TRUE.
  BOOLEAN is_role_change = (p_bcb->con_flags & BNEP_FLAGS_CONN_COMPLETED) ? TRUE : FALSE;
  p_bcb->con_state = BNEP_STATE_CONNECTED;
  p_bcb->con_flags &= ~BNEP_FLAGS_SETUP_RCVD;
  p_bcb->con_flags |= BNEP_FLAGS_CONN_COMPLETED;
  btu_stop_timer(&p_bcb->conn_tle);
  // The setup and filter exchanges share this counter, so it is cleared for the filter requests
  // that may follow.
  p_bcb->re_transmits = 0;
  if (bnep_cb.p_conn_state_cb) bnep_cb.p_conn_state_cb(p_bcb->handle, p_bcb->rem_bda, BNEP_SUCCESS, is_role_change);
}

// One handler serves two kinds of timer: the global one that polls for the local address, told
// apart by its own location, and the per-connection ones, whose param holds the block's address.
void bnep_process_timeout(tGKI_TIMER_ENTRY *p_tle) {
  if (p_tle == &bnep_cb.bnep_tle) {
    if (bnep_cb.got_my_bd_addr) return;
    if (BTM_IsDeviceUp()) BTM_ReadLocalDeviceAddr(bnep_get_addr_cb);
    // Polling goes on until the address is known; an answer that arrives later stops the timer in
    // bnep_get_addr_cb.
    if (!bnep_cb.got_my_bd_addr) btu_start_timer(&bnep_cb.bnep_tle, BTU_TMR_BNEP, BNEP_ADDR_POLL_TIMEOUT);
    return;
  }
  auto *p_bcb = reinterpret_cast<tBCB *>(p_tle->param);
  // Only a pointer into the bcb array is accepted as a connection block.
  if (p_bcb < &bnep_cb.bcb[0] || p_bcb >= &bnep_cb.bcb[BNEP_MAX_CONNECTIONS]) return;
  BNEP_TRACE_EVENT("BNEP - CCB timeout in state: %d  CID: 0x%x flags %x, re_transmit %d", p_bcb->con_state,
                   p_bcb->l2cap_cid, p_bcb->con_flags, p_bcb->re_transmits);
  // Taken now because the flags belong to the block.
  bool orig = p_bcb->con_flags & BNEP_FLAGS_IS_ORIG;
  if (p_bcb->con_state == BNEP_STATE_CONN_SETUP) {
    if (!orig) {
      L2CA_DisconnectReq(p_bcb->l2cap_cid);
      bnepu_release_bcb(p_bcb);
      return;
    }
    // Counting from 0, timeouts with the counter at 0, 1 and 2 resend the request, and the fourth
    // gives up: one request and three repeats.
    if (p_bcb->re_transmits++ < BNEP_MAX_RETRANSMITS) {
      bnep_send_conn_req(p_bcb);
      btu_start_timer(&p_bcb->conn_tle, BTU_TMR_BNEP, BNEP_CONN_TIMEOUT);
      return;
    }
    disconnect_and_report(p_bcb, BNEP_CONN_FAILED, true);
    return;
  }
  if (p_bcb->con_state == BNEP_STATE_CONNECTED) {
    // While connected, the timer matters only if a filter response is outstanding; otherwise its
    // expiry is ignored and the link stays up.
    if (p_bcb->con_flags & (BNEP_FLAGS_FILTER_RESP_PEND | BNEP_FLAGS_MULTI_RESP_PEND)) {
      if (p_bcb->re_transmits++ < BNEP_MAX_RETRANSMITS) {
        if (p_bcb->con_flags & BNEP_FLAGS_FILTER_RESP_PEND) bnepu_send_peer_our_filters(p_bcb);
        if (p_bcb->con_flags & BNEP_FLAGS_MULTI_RESP_PEND) bnepu_send_peer_our_multi_filters(p_bcb);
        return;
      }
      disconnect_and_report(p_bcb, BNEP_SET_FILTER_FAIL, true);
    }
    return;
  }
  // Reached when the channel, its configuration or the security step took too long.
  disconnect_and_report(p_bcb, BNEP_CONN_FAILED, orig);
}

// This function owns p_buf: each way out frees it, except the hand-over to p_data_buf_cb.
void bnep_data_ind(UINT16 l2cap_cid, BT_HDR *p_buf) {
  DispBnep(p_buf, TRUE);
  tBCB *p_bcb = bnepu_find_bcb_by_cid(l2cap_cid);
  if (p_bcb == nullptr) {
    BNEP_TRACE_WARNING("BNEP - Rcvd L2CAP data, unknown CID: 0x%x", l2cap_cid);
    GKI_freebuf(p_buf);
    return;
  }
  UINT8 *p = p_buf->data + p_buf->offset;
  UINT16 rem_len = p_buf->len;
  if (rem_len == 0) {
    BNEP_TRACE_WARNING("BNEP - rcvd frame, bad len: %d  type: 0x%02x", 0, 0);
    GKI_freebuf(p_buf);
    return;
  }
  UINT8 type = *p & 0x7F;
  BOOLEAN extension_present = (*p & BNEP_EXT_BIT) ? TRUE : FALSE;
  // This check also keeps the type within the five entries of bnep_frame_hdr_sizes.
  if (type > BNEP_FRAME_COMPRESSED_ETHERNET_DEST_ONLY) {
    BNEP_TRACE_WARNING("BNEP - rcvd frame, unknown type: 0x%02x", type);
    GKI_freebuf(p_buf);
    return;
  }
  // The table leaves out the type byte, so the length must be greater, not equal: a general frame
  // needs at least 15 bytes, 1 for the type and 14 for addresses and protocol. An empty payload is
  // allowed.
  if (rem_len <= bnep_frame_hdr_sizes[type] || rem_len > BNEP_MTU_SIZE) {
    BNEP_TRACE_WARNING("BNEP - rcvd frame, bad len: %d  type: 0x%02x", rem_len, type);
    GKI_freebuf(p_buf);
    return;
  }
  ++p;
  --rem_len;

  // Control packets pass in any state because they are what sets the connection up.
  if (type != BNEP_FRAME_CONTROL && !usable(p_bcb)) {
    BNEP_TRACE_WARNING("BNEP - Ignored L2CAP data while in state: %d, CID: 0x%x", p_bcb->con_state, l2cap_cid);
    GKI_freebuf(p_buf);
    return;
  }

  if (type == BNEP_FRAME_CONTROL) {
    UINT8 ctrl_type = *p;
    UINT8 *p_next = bnep_process_control_packet(p_bcb, p, &rem_len, FALSE);
    // The control message may have released the block (a refused setup).
    if (p_next != nullptr && extension_present && rem_len != 0 && p_bcb->con_state != BNEP_STATE_IDLE) {
      // If the request was already answered and the link is connected, its extensions are handled
      // at once in the other branch.
      if (ctrl_type == BNEP_SETUP_CONNECTION_REQUEST_MSG && p_bcb->con_state != BNEP_STATE_CONNECTED &&
          (p_bcb->con_flags & BNEP_FLAGS_SETUP_RCVD)) {
        // Kept until the request is answered.
        auto *p_pend = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + rem_len)));
        // The remaining bytes are copied because p_buf is freed below. The block owns the copy,
        // which replaces any older one; without a buffer the extensions are dropped.
        if (p_pend != nullptr) {
          if (p_bcb->p_pending_data) GKI_freebuf(p_bcb->p_pending_data);
          p_pend->event = 0;
          p_pend->layer_specific = 0;
          p_pend->offset = 0;
          p_pend->len = rem_len;
          std::memcpy(p_pend->data, p_next, rem_len);
          p_bcb->p_pending_data = p_pend;
        }
      } else {
        p = p_next;
        bool more = true;
        while (more && rem_len != 0 && p_bcb->con_state != BNEP_STATE_IDLE) {
          if (rem_len < 2) {
            BNEP_TRACE_WARNING("BNEP - extension header cut short (%d)", rem_len);
            break;
          }
          UINT8 ext_type = *p++;
          UINT8 ext_len = *p++;
          rem_len -= 2;
          // The top bit says whether another extension follows: 0x80 is a filter control with more
          // behind it, 0x00 is the last one.
          more = (ext_type & BNEP_EXT_BIT) != 0;
          if (ext_len > rem_len) {
            BNEP_TRACE_WARNING("BNEP - extension of %d bytes past the end (%d)", ext_len, rem_len);
            break;
          }
          if ((ext_type & 0x7F) == BNEP_EXTENSION_FILTER_CONTROL) {
            // The control handler gets its own counter, so whatever it does to it, the walk still
            // advances by exactly ext_len. Extensions of other types are skipped the same way.
            UINT16 ctl_rem = ext_len;
            bnep_process_control_packet(p_bcb, p, &ctl_rem, TRUE);
          }
          p += ext_len;
          rem_len -= ext_len;
        }
      }
    }
    GKI_freebuf(p_buf);
    return;
  }

  BNEP_TRACE_DEBUG("BNEP - rcv frame, type: %d len: %d Ext: %d", type, p_buf->len, extension_present);
  BD_ADDR src, dst;
  UINT16 protocol = 0;
  const UINT8 *p_my = bnep_cb.got_my_bd_addr ? bnep_cb.my_bda : nullptr;
  static constexpr BD_ADDR kZero = {};
  switch (type) {
    case BNEP_FRAME_GENERAL_ETHERNET:
      std::memcpy(dst, p, 6);
      std::memcpy(src, p + 6, 6);
      p += 12;
      break;
    case BNEP_FRAME_COMPRESSED_ETHERNET:
      // A compressed frame carries no addresses: the source is the peer and the destination is
      // this device, given as zeros until the local address is known.
      std::memcpy(src, p_bcb->rem_bda, 6);
      std::memcpy(dst, p_my ? p_my : kZero, 6);
      break;
    case BNEP_FRAME_COMPRESSED_ETHERNET_SRC_ONLY:
      std::memcpy(src, p, 6);
      std::memcpy(dst, p_my ? p_my : kZero, 6);
      p += 6;
      break;
    default:  // destination only
      std::memcpy(dst, p, 6);
      std::memcpy(src, p_bcb->rem_bda, 6);
      p += 6;
      break;
  }
  // The protocol is sent high byte first: 08 00 becomes 0x0800.
  protocol = static_cast<UINT16>((p[0] << 8) | p[1]);
  p += 2;
  // The table's size covers addresses and protocol, and the type byte was already subtracted. A
  // 100-byte general frame thus leaves 99 - 14 = 85 bytes.
  rem_len = static_cast<UINT16>(rem_len - bnep_frame_hdr_sizes[type]);

  // Control extensions are acted on and taken off; the first other one stays with the payload.
  if (extension_present && !ext_chain_fits(p, rem_len)) {
    BNEP_TRACE_WARNING("BNEP - extension past the end of a %d-byte frame, dropped", p_buf->len);
    GKI_freebuf(p_buf);
    return;
  }
  while (extension_present) {
    UINT8 ext_type = p[0];
    UINT8 ext_len = p[1];
    if ((ext_type & 0x7F) != BNEP_EXTENSION_FILTER_CONTROL) {
      BNEP_TRACE_EVENT("Data extension type 0x%x found", ext_type & 0x7F);
      // Leaving here keeps extension_present TRUE, which tells the user that the data starts with
      // this extension's header. If every extension was a control one, it ends as FALSE.
      break;
    }
    UINT16 ctl_rem = ext_len;
    bnep_process_control_packet(p_bcb, p + 2, &ctl_rem, TRUE);
    extension_present = (ext_type & BNEP_EXT_BIT) ? TRUE : FALSE;
    p += 2 + ext_len;
    // With 60 bytes left, a control extension of length 3 moves p by 5 and leaves 55.
    rem_len = static_cast<UINT16>(rem_len - 2 - ext_len);
    if (p_bcb->con_state == BNEP_STATE_IDLE) {  // a control message closed the connection
      GKI_freebuf(p_buf);
      return;
    }
  }
  // The offset and length now skip everything consumed, so the buffer starts at the payload or at
  // the extension left in place.
  p_buf->offset = static_cast<UINT16>(p - p_buf->data);
  p_buf->len = rem_len;
  if (bnep_cb.p_data_buf_cb) {
    bnep_cb.p_data_buf_cb(p_bcb->handle, src, dst, protocol, p_buf, extension_present);
  } else if (bnep_cb.p_data_ind_cb) {
    bnep_cb.p_data_ind_cb(p_bcb->handle, src, dst, protocol, p, rem_len, extension_present);
    GKI_freebuf(p_buf);
  } else {
    GKI_freebuf(p_buf);
  }
}
