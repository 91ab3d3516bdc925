// BNEP's API: registration, connections, the user's answer, writes, filters and status.
#include <cstring>

#include "bnep_int.h"
#include "btm_api.h"
#include "btu.h"

namespace {

// Handles count from 1 while the array counts from 0: handle 1 is bcb[0]. Zero and anything above
// BNEP_MAX_CONNECTIONS give null. A block that is found may still be idle, so callers check its
// state themselves.
tBCB *bcb_of(UINT16 handle) {
  if (handle < 1 || handle > BNEP_MAX_CONNECTIONS) return nullptr;
  return &bnep_cb.bcb[handle - 1];
}

// The completed flag keeps a link usable while a new setup runs over it, when con_state has left
// BNEP_STATE_CONNECTED for a while.
bool usable(const tBCB *p) {
  return p->con_state == BNEP_STATE_CONNECTED || (p->con_flags & BNEP_FLAGS_CONN_COMPLETED);
}

// The common tail of both writes: filter test, queue depth and sending. Takes p_buf.
UINT16 bnep_write_common(tBCB *p_bcb, const UINT8 *p_dest_addr, BT_HDR *p_buf, UINT16 protocol,
                         const UINT8 *p_src_addr, BOOLEAN fw_ext_present) {
  UINT8 *p_data = p_buf->data + p_buf->offset;
  UINT16 new_len = p_buf->len;
  // The filter test may allow the frame but shorten it: new_len then comes back smaller than the
  // length passed in.
  UINT16 result = bnep_is_packet_allowed(p_bcb, p_dest_addr, protocol, fw_ext_present, p_data, p_buf->len, &new_len);
  if (result != BNEP_SUCCESS) {
    GKI_freebuf(p_buf);
    return result;
  }
  if (new_len != p_buf->len) {
    // Only the extension headers (and an 802.1Q tag, its protocol zeroed) go out.
    if (protocol == 0x8100 && new_len >= 4) {
      // The tag's last two bytes hold the inner protocol, whose payload is no longer sent. With
      // new_len 4, bytes 0 and 1 stay and bytes 2 and 3 become zero.
      p_data[new_len - 2] = 0;
      p_data[new_len - 1] = 0;
    }
    p_buf->len = new_len;
  }
  // A full queue refuses the new packet and keeps the older ones. If the depth were 5, a count of
  // 4 would pass and a count of 5 would fail.
  if (p_bcb->xmit_q.count > BNEP_MAX_XMITQ_DEPTH - 1) {
    GKI_freebuf(p_buf);
    return BNEP_Q_SIZE_EXCEEDED;
  }
  // The buffer is passed by address, so the builder can put another one in its place; the send
  // below must use p_buf as it stands after this call.
  if (!bnepu_build_bnep_hdr(p_bcb, &p_buf, protocol, p_src_addr, p_dest_addr, fw_ext_present)) {
    return BNEP_NO_RESOURCES;
  }
  bnepu_check_send_packet(p_bcb, p_buf);
  return BNEP_SUCCESS;
}

// Length, handle and state checks of both writes; 0 when the write may go on.
UINT16 bnep_write_checks(UINT16 handle, UINT16 len, const UINT8 *p_dest_addr, const UINT8 *p_src_addr,
                         tBCB **pp_bcb) {
  // Testing len alone first also protects the 16-bit sum below: 65530 plus a 15-byte header would
  // wrap to 9 and pass as a tiny frame.
  if (len > BNEP_MTU_SIZE) {
    BNEP_TRACE_ERROR("BNEP_Write() length %d exceeded MTU %d", len, BNEP_MTU_SIZE);
    return BNEP_MTU_EXCEDED;
  }
  tBCB *p_bcb = bcb_of(handle);
  if (p_bcb == nullptr || p_bcb->con_state == BNEP_STATE_IDLE) return BNEP_WRONG_HANDLE;
  if (!usable(p_bcb)) return BNEP_WRONG_STATE;
  // The BNEP header travels in the same L2CAP SDU, so it counts against the MTU too.
  UINT16 limit = p_bcb->rem_mtu_size < BNEP_MTU_SIZE ? p_bcb->rem_mtu_size : BNEP_MTU_SIZE;
  UINT16 total = static_cast<UINT16>(len + bnepu_hdr_len(p_bcb, p_src_addr, p_dest_addr));
  if (total > limit) {
    BNEP_TRACE_ERROR("BNEP_Write() length %d exceeded MTU %d", total, limit);
    return BNEP_MTU_EXCEDED;
  }
  *pp_bcb = p_bcb;
  return BNEP_SUCCESS;
}

}  // namespace

// Wipes the whole control block, registered callbacks and connections included, so it has to run
// before BNEP_Register. The trace level and the timer are set after the wipe because it would
// erase them.
void BNEP_Init(void) {
  std::memset(&bnep_cb, 0, sizeof(bnep_cb));
  bnep_cb.trace_level = BT_TRACE_LEVEL_WARNING;
  btu_start_timer(&bnep_cb.bnep_tle, BTU_TMR_BNEP, BNEP_ADDR_POLL_TIMEOUT);
}

UINT16 BNEP_Register(tBNEP_REGISTER *p_reg_info) {
  // The connection state callback is the only mandatory one; the others are stored as given, null
  // included.
  if (p_reg_info == nullptr || p_reg_info->p_conn_state_cb == nullptr) return BNEP_SECURITY_FAIL;
  bnep_cb.p_conn_ind_cb = p_reg_info->p_conn_ind_cb;
  bnep_cb.p_conn_state_cb = p_reg_info->p_conn_state_cb;
  bnep_cb.p_data_ind_cb = p_reg_info->p_data_ind_cb;
  bnep_cb.p_data_buf_cb = p_reg_info->p_data_buf_cb;
  bnep_cb.p_filter_ind_cb = p_reg_info->p_filter_ind_cb;
  bnep_cb.p_mfilter_ind_cb = p_reg_info->p_mfilter_ind_cb;
  bnep_cb.p_tx_data_flow_cb = p_reg_info->p_tx_data_flow_cb;
  if (bnep_register_with_l2cap() != BNEP_SUCCESS) return BNEP_SECURITY_FAIL;
  // Set only once L2CAP has accepted the registration; until then BNEP_Connect answers
  // BNEP_WRONG_STATE.
  bnep_cb.profile_registered = TRUE;
  return BNEP_SUCCESS;
}

void BNEP_Deregister(void) {
  bnep_cb.profile_registered = FALSE;
  bnep_cb.p_conn_ind_cb = nullptr;
  bnep_cb.p_conn_state_cb = nullptr;
  bnep_cb.p_data_ind_cb = nullptr;
  bnep_cb.p_data_buf_cb = nullptr;
  bnep_cb.p_filter_ind_cb = nullptr;
  bnep_cb.p_mfilter_ind_cb = nullptr;
  bnep_cb.p_tx_data_flow_cb = nullptr;
  L2CA_Deregister(BNEP_PSM);
}

// Starts a new link, or changes the UUIDs on one that is already connected. BNEP_SUCCESS means
// only that the procedure has begun; the handle is written to p_handle on success alone, and
// p_handle may be null.
UINT16 BNEP_Connect(const BD_ADDR p_rem_bda, tBT_UUID *src_uuid, tBT_UUID *dst_uuid, UINT16 *p_handle) {
  BNEP_TRACE_API("BNEP_Connect()  BDA: %02x-%02x-%02x-%02x-%02x-%02x", p_rem_bda[0], p_rem_bda[1], p_rem_bda[2],
                 p_rem_bda[3], p_rem_bda[4], p_rem_bda[5]);
  if (!bnep_cb.profile_registered) return BNEP_WRONG_STATE;
  if (src_uuid == nullptr || dst_uuid == nullptr || src_uuid->len != dst_uuid->len)
    return BNEP_CONN_FAILED_UUID_SIZE;
  // The setup request carries one size byte for both: only 2, 4 and 16 are on the wire.
  if (src_uuid->len != 2 && src_uuid->len != 4 && src_uuid->len != 16) return BNEP_CONN_FAILED_UUID_SIZE;

  tBCB *p_bcb = bnepu_find_bcb_by_bd_addr(p_rem_bda);
  if (p_bcb != nullptr) {
    // Only a fully connected link can be set up again; a second call while the first is still in
    // progress is refused.
    if (p_bcb->con_state != BNEP_STATE_CONNECTED) return BNEP_WRONG_STATE;
    // The present UUIDs are kept so that a refused change can go back to them, as BNEP_ConnectResp
    // does. They must be saved before the new ones are written below.
    p_bcb->prv_src_uuid = p_bcb->src_uuid;
    p_bcb->prv_dst_uuid = p_bcb->dst_uuid;
  } else {
    p_bcb = bnepu_allocate_bcb(p_rem_bda);
    if (p_bcb == nullptr) return BNEP_NO_RESOURCES;
  }
  p_bcb->con_flags |= BNEP_FLAGS_IS_ORIG;
  p_bcb->src_uuid = *src_uuid;
  p_bcb->dst_uuid = *dst_uuid;

  // The L2CAP channel already exists here, so no new one is requested and the work goes straight
  // to the security check.
  if (p_bcb->con_state == BNEP_STATE_CONNECTED) {
    p_bcb->con_state = BNEP_STATE_SEC_CHECKING;
    BNEP_TRACE_API("BNEP initiating security procedures for src uuid 0x%x", bnep_uuid_chan(&p_bcb->src_uuid));
    // Read before bnep_sec_check, so the value returned doesn't depend on what that call does to
    // the block.
    UINT16 handle = p_bcb->handle;
    bnep_sec_check(p_bcb, TRUE);
    if (p_handle != nullptr) *p_handle = handle;
    return BNEP_SUCCESS;
  }
  p_bcb->con_state = BNEP_STATE_CONN_START;
  UINT16 cid = L2CA_ConnectReq(BNEP_PSM, p_bcb->rem_bda);
  if (cid == 0) {
    BNEP_TRACE_ERROR("BNEP - Originate failed");
    BD_ADDR bda;
    // The address and handle are copied out because the block is released before the callback gets
    // them. The caller thus learns of this failure twice, through the callback and through the
    // return value.
    std::memcpy(bda, p_bcb->rem_bda, sizeof(BD_ADDR));
    UINT16 handle = p_bcb->handle;
    bnepu_release_bcb(p_bcb);
    if (bnep_cb.p_conn_state_cb) bnep_cb.p_conn_state_cb(handle, bda, BNEP_CONN_FAILED, FALSE);
    return BNEP_CONN_FAILED;
  }
  p_bcb->l2cap_cid = cid;
  btu_start_timer(&p_bcb->conn_tle, BTU_TMR_BNEP, BNEP_CONN_TIMEOUT);
  if (p_handle != nullptr) *p_handle = p_bcb->handle;
  return BNEP_SUCCESS;
}

// Passes on the user's answer to a setup request from the peer. It is accepted only in the setup
// state with a request received, and any extension headers held back with the request are handled
// after the answer is sent.
UINT16 BNEP_ConnectResp(UINT16 handle, UINT16 resp) {
  tBCB *p_bcb = bcb_of(handle);
  if (p_bcb == nullptr) return BNEP_WRONG_HANDLE;
  if (p_bcb->con_state != BNEP_STATE_CONN_SETUP || !(p_bcb->con_flags & BNEP_FLAGS_SETUP_RCVD))
    return BNEP_WRONG_STATE;
  BNEP_TRACE_API("BNEP_ConnectResp()  for handle %d, responce %d", handle, resp);

  // The default for any answer not listed below, so an unknown resp refuses the connection instead
  // of accepting it.
  UINT16 wire = BNEP_SETUP_CONN_NOT_ALLOWED;
  switch (resp) {
    case BNEP_SUCCESS: wire = BNEP_SETUP_CONN_OK; break;
    case BNEP_CONN_FAILED_SRC_UUID: wire = BNEP_SETUP_INVALID_SRC_UUID; break;
    case BNEP_CONN_FAILED_DST_UUID: wire = BNEP_SETUP_INVALID_DEST_UUID; break;
    case BNEP_CONN_FAILED_UUID_SIZE: wire = BNEP_SETUP_INVALID_UUID_SIZE; break;
    default: break;
  }
  bnep_send_conn_responce(p_bcb, wire);
  if (wire == BNEP_SETUP_CONN_OK) {
    bnep_connected(p_bcb);
  } else {
    // The request is now answered, so a second answer to it gets BNEP_WRONG_STATE.
    p_bcb->con_flags &= ~BNEP_FLAGS_SETUP_RCVD;
    // Refusing a change on a link that was already up does not drop it: the link returns to
    // connected with its former UUIDs. On a first setup there is nothing to restore.
    if (p_bcb->con_flags & BNEP_FLAGS_CONN_COMPLETED) {
      p_bcb->con_state = BNEP_STATE_CONNECTED;
      p_bcb->src_uuid = p_bcb->prv_src_uuid;
      p_bcb->dst_uuid = p_bcb->prv_dst_uuid;
    }
  }
  // Extension headers that came with the request are control extensions.
  if (p_bcb->p_pending_data != nullptr) {
    BT_HDR *p_pend = p_bcb->p_pending_data;
    // Detached from the block before parsing, so this function alone holds the buffer and frees it
    // at the end.
    p_bcb->p_pending_data = nullptr;
    UINT8 *p = p_pend->data + p_pend->offset;
    UINT16 rem = p_pend->len;
    bool more = true;
    // Each header takes two bytes, type and length, and the type's top flag tells whether another
    // follows. With 7 bytes and a first length of 3, rem drops to 5, then to 2 after the body,
    // which leaves room for one more header with an empty body.
    while (more && rem >= 2) {
      UINT8 ext_type = *p++;
      UINT8 ext_len = *p++;
      rem -= 2;
      more = (ext_type & BNEP_EXT_BIT) != 0;
      // The length byte comes from the peer, so it is checked against the bytes left before the
      // body is handed on. The rest of the data is then dropped, but the answer already sent
      // stands.
      if (ext_len > rem) {
        BNEP_TRACE_WARNING("BNEP - extension of %d bytes past the end (%d)", ext_len, rem);
        break;
      }
      // A copy, so changes the handler makes to its count don't disturb rem; the loop moves on by
      // the declared length.
      UINT16 ctl_rem = ext_len;
      bnep_process_control_packet(p_bcb, p, &ctl_rem, TRUE);
      p += ext_len;
      rem -= ext_len;
    }
    GKI_freebuf(p_pend);
  }
  return BNEP_SUCCESS;
}

UINT16 BNEP_Disconnect(UINT16 handle) {
  tBCB *p_bcb = bcb_of(handle);
  if (p_bcb == nullptr || p_bcb->con_state == BNEP_STATE_IDLE) return BNEP_WRONG_HANDLE;
  BNEP_TRACE_API("BNEP_Disconnect()  for handle %d", handle);
  // The channel id must be read from the block before the release below gives the block up.
  L2CA_DisconnectReq(p_bcb->l2cap_cid);
  bnepu_release_bcb(p_bcb);
  return BNEP_SUCCESS;
}

// Copies the payload into a pool buffer, so the caller keeps its own data whatever the result. A
// null p_data is accepted when len is 0.
UINT16 BNEP_Write(UINT16 handle, const UINT8 *p_dest_addr, const UINT8 *p_data, UINT16 len, UINT16 protocol,
                  const UINT8 *p_src_addr, BOOLEAN fw_ext_present) {
  tBCB *p_bcb = nullptr;
  if (p_dest_addr == nullptr || (p_data == nullptr && len != 0)) return BNEP_WRONG_HANDLE;
  UINT16 result = bnep_write_checks(handle, len, p_dest_addr, p_src_addr, &p_bcb);
  if (result != BNEP_SUCCESS) return result;
  auto *p_buf = static_cast<BT_HDR *>(GKI_getpoolbuf(BNEP_POOL_ID));
  if (p_buf == nullptr) {
    BNEP_TRACE_ERROR("BNEP_Write() not able to get buffer");
    return BNEP_NO_RESOURCES;
  }
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  // Exactly the room the header and L2CAP need: a full frame fills the pool buffer.
  p_buf->offset = static_cast<UINT16>(L2CAP_MIN_OFFSET + bnepu_hdr_len(p_bcb, p_src_addr, p_dest_addr));
  p_buf->len = len;
  if (len != 0) std::memcpy(p_buf->data + p_buf->offset, p_data, len);
  return bnep_write_common(p_bcb, p_dest_addr, p_buf, protocol, p_src_addr, fw_ext_present);
}

// Takes p_buf over in success and failure alike: the caller must not touch or free it after the
// call, even when an error comes back.
UINT16 BNEP_WriteBuf(UINT16 handle, const UINT8 *p_dest_addr, BT_HDR *p_buf, UINT16 protocol,
                     const UINT8 *p_src_addr, BOOLEAN fw_ext_present) {
  if (p_buf == nullptr) return BNEP_NO_RESOURCES;
  tBCB *p_bcb = nullptr;
  UINT16 result = p_dest_addr == nullptr
                      ? static_cast<UINT16>(BNEP_WRONG_HANDLE)
                      : bnep_write_checks(handle, p_buf->len, p_dest_addr, p_src_addr, &p_bcb);
  if (result != BNEP_SUCCESS) {
    GKI_freebuf(p_buf);
    return result;
  }
  return bnep_write_common(p_bcb, p_dest_addr, p_buf, protocol, p_src_addr, fw_ext_present);
}

// Replaces the whole list of protocol ranges and sends it to the peer. Zero filters empties the
// list, and the arrays may then be null.
UINT16 BNEP_SetProtocolFilters(UINT16 handle, UINT16 num_filters, const UINT16 *p_start_array,
                               const UINT16 *p_end_array) {
  tBCB *p_bcb = bcb_of(handle);
  if (p_bcb == nullptr) return BNEP_WRONG_HANDLE;
  if (!usable(p_bcb)) return BNEP_WRONG_STATE;
  if (num_filters != 0 && (p_start_array == nullptr || p_end_array == nullptr)) return BNEP_SET_FILTER_FAIL;
  // Must come before the copy, since the ranges go into arrays of fixed size in the block. A
  // refused call leaves the former list as it was.
  if (num_filters > BNEP_MAX_PROT_FILTERS) return BNEP_TOO_MANY_FILTERS;
  p_bcb->sent_num_filters = num_filters;
  for (UINT16 i = 0; i < num_filters; ++i) {
    p_bcb->sent_prot_filter_start[i] = p_start_array[i];
    p_bcb->sent_prot_filter_end[i] = p_end_array[i];
  }
  bnepu_send_peer_our_filters(p_bcb);
  return BNEP_SUCCESS;
}

UINT16 BNEP_SetMulticastFilters(UINT16 handle, UINT16 num_filters, const UINT8 *p_start_array,
                                const UINT8 *p_end_array) {
  tBCB *p_bcb = bcb_of(handle);
  if (p_bcb == nullptr) return BNEP_WRONG_HANDLE;
  if (!usable(p_bcb)) return BNEP_WRONG_STATE;
  if (num_filters != 0 && (p_start_array == nullptr || p_end_array == nullptr)) return BNEP_SET_FILTER_FAIL;
  if (num_filters > BNEP_MAX_MULTI_FILTERS) return BNEP_TOO_MANY_FILTERS;
  p_bcb->sent_mcast_filters = num_filters;
  for (UINT16 i = 0; i < num_filters; ++i) {
    // The caller's addresses lie back to back, six bytes each, so filter 2 starts at byte 12.
    std::memcpy(p_bcb->sent_mcast_filter_start[i], p_start_array + i * 6, 6);
    std::memcpy(p_bcb->sent_mcast_filter_end[i], p_end_array + i * 6, 6);
  }
  bnepu_send_peer_our_multi_filters(p_bcb);
  return BNEP_SUCCESS;
}

// Fills p_status with a snapshot of the link. The structure is cleared and written only after the
// checks pass, so on an error it keeps its old content.
UINT16 BNEP_GetStatus(UINT16 handle, tBNEP_STATUS *p_status) {
  if (p_status == nullptr) return BNEP_NO_RESOURCES;
  tBCB *p_bcb = bcb_of(handle);
  if (p_bcb == nullptr) return BNEP_WRONG_HANDLE;
  if (!usable(p_bcb)) return BNEP_WRONG_STATE;
  std::memset(p_status, 0, sizeof(*p_status));
  p_status->con_status = 1;
  p_status->l2cap_cid = p_bcb->l2cap_cid;
  std::memcpy(p_status->rem_bda, p_bcb->rem_bda, sizeof(BD_ADDR));
  p_status->rem_mtu_size = p_bcb->rem_mtu_size;
  p_status->xmit_q_depth = p_bcb->xmit_q.count;
  p_status->sent_num_filters = p_bcb->sent_num_filters;
  p_status->sent_mcast_filters = p_bcb->sent_mcast_filters;
  p_status->rcvd_num_filters = p_bcb->rcvd_num_filters;
  p_status->rcvd_mcast_filters = p_bcb->rcvd_mcast_filters;
  p_status->src_uuid = p_bcb->src_uuid;
  p_status->dst_uuid = p_bcb->dst_uuid;
  return BNEP_SUCCESS;
}

// Null until the local address is known. Otherwise it points into the control block itself, so the
// caller must not free it, and a later BNEP_Init clears the bytes behind it.
UINT8 *BNEP_GetMyBdAddr(void) { return bnep_cb.got_my_bd_addr ? bnep_cb.my_bda : nullptr; }

// Returns the level in force after the call; passing BT_TRACE_LEVEL_READ reads it without changing
// it.
UINT8 BNEP_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_READ) bnep_cb.trace_level = new_level;
  return bnep_cb.trace_level;
}
