// PAN's side of BNEP: incoming connections by role, connection states, and frames
// delivered or forwarded between the peers of a group network or access point.
#include <cstring>

#include "pan_int.h"

namespace {

// The callback type takes a non-const address, hence the cast. Without a registered callback,
// bridge requests are dropped silently.
void bridge(const tPAN_CONN *pcb, BOOLEAN on) {
  if (pan_cb.pan_bridge_req_cb) pan_cb.pan_bridge_req_cb(const_cast<UINT8 *>(pcb->rem_bda), on);
}

bool role_supported(UINT16 local) {
  // The masks keep bit 0x10, which no role uses.
  UINT8 mask = local == UUID_SERVCLASS_PANU ? 0x15 : local == UUID_SERVCLASS_GN ? 0x17 : 0x16;
  return (pan_cb.role & mask) != 0;
}

}  // namespace

void pan_register_with_bnep(void) {
  tBNEP_REGISTER reg{};
  reg.p_conn_ind_cb = pan_conn_ind_cb;
  reg.p_conn_state_cb = pan_connect_state_cb;
  reg.p_data_buf_cb = pan_data_buf_ind_cb;
  // Frames are taken as whole buffers only, because pan_data_buf_ind_cb may hand the buffer on to
  // another connection or to the user.
  reg.p_data_ind_cb = nullptr;
  reg.p_tx_data_flow_cb = pan_tx_data_flow_cb;
  reg.p_filter_ind_cb = pan_proto_filt_ind_cb;
  reg.p_mfilter_ind_cb = pan_mcast_filt_ind_cb;
  BNEP_Register(&reg);
}

// A role change shows as a known handle; the flag adds nothing to that.
void pan_conn_ind_cb(UINT16 handle, BD_ADDR p_bda, tBT_UUID *remote_uuid, tBT_UUID *local_uuid, BOOLEAN) {
  UINT16 remote = 0, local = 0;
  // The long forms are reduced first, so that the range checks below compare plain 16-bit values.
  // For example, 0x00001115 becomes 0x1115, while 0x00011115 is refused here.
  if ((remote_uuid->len == 16 || remote_uuid->len == 4) && !pan_uuid_to_16(remote_uuid, &remote)) {
    PAN_TRACE_ERROR("PAN Connection failed because of wrong remote UUID ");
    BNEP_ConnectResp(handle, BNEP_CONN_FAILED_SRC_UUID);
    return;
  }
  if ((local_uuid->len == 16 || local_uuid->len == 4) && !pan_uuid_to_16(local_uuid, &local)) {
    PAN_TRACE_ERROR("PAN Connection failed because of wrong local UUID ");
    BNEP_ConnectResp(handle, BNEP_CONN_FAILED_DST_UUID);
    return;
  }
  if (remote_uuid->len != 2 && remote_uuid->len != 4 && remote_uuid->len != 16) {
    PAN_TRACE_ERROR("PAN Connection failed because of wrong UUID size %d", remote_uuid->len);
    BNEP_ConnectResp(handle, BNEP_CONN_FAILED_UUID_SIZE);
    return;
  }
  if (remote_uuid->len == 2) remote = remote_uuid->uu.uuid16;
  // A local UUID of any other length leaves local at 0, which the range check below refuses as a
  // bad destination UUID.
  if (local_uuid->len == 2) local = local_uuid->uu.uuid16;
  if (remote < UUID_SERVCLASS_PANU || remote > UUID_SERVCLASS_GN) {
    PAN_TRACE_ERROR("Src UUID 0x%x is not valid", remote);
    BNEP_ConnectResp(handle, BNEP_CONN_FAILED_SRC_UUID);
    return;
  }
  if (local < UUID_SERVCLASS_PANU || local > UUID_SERVCLASS_GN) {
    PAN_TRACE_ERROR("Dst UUID 0x%x is not valid", local);
    BNEP_ConnectResp(handle, BNEP_CONN_FAILED_DST_UUID);
    return;
  }
  if (!role_supported(local)) {
    PAN_TRACE_ERROR("PAN Connection failed because of unsupported destination UUID 0x%x", local);
    BNEP_ConnectResp(handle, BNEP_CONN_FAILED_DST_UUID);
    return;
  }
  // A block that already has this handle means the peer wants new roles on an existing connection.
  // That block is reused and num_conns stays as it is.
  tPAN_CONN *pcb = pan_get_pcb_by_handle(handle);
  if (pcb != nullptr) {
    // A PAN user may have one connection, so this side cannot turn into a user while others exist.
    // With num_conns at 1, the connection being changed is the only one.
    if (pan_cb.num_conns > 1 && local == UUID_SERVCLASS_PANU) {
      PAN_TRACE_ERROR("Dst UUID should be either GN or NAP only because there are other connections");
      BNEP_ConnectResp(handle, BNEP_CONN_FAILED_DST_UUID);
      return;
    }
    if (pcb->con_state == PAN_STATE_CONNECTED) {
      PAN_TRACE_EVENT("PAN Role changing New Src 0x%x Dst 0x%x", local, remote);
      // Save the roles before they are overwritten below, since a failed change is undone from
      // these copies.
      pcb->prv_src_uuid = pcb->src_uuid;
      pcb->prv_dst_uuid = pcb->dst_uuid;
      // The bridge belongs to the access point role and is taken down when that role is left. If
      // the new role is again access point, it stays up.
      if (pcb->src_uuid == UUID_SERVCLASS_NAP && local != UUID_SERVCLASS_NAP) bridge(pcb, FALSE);
    }
    pan_cb.active_role = pan_role_of_uuid(local);
    pcb->src_uuid = local;
    pcb->dst_uuid = remote;
    BNEP_ConnectResp(handle, BNEP_SUCCESS);
    return;
  }
  // The single-connection rule for new peers: a second connection is refused if it would make this
  // side a user, or if it already is one. With no connection, a left-over active_role does not
  // count.
  if (pan_cb.num_conns != 0 && (local == UUID_SERVCLASS_PANU || pan_cb.active_role == PAN_ROLE_CLIENT)) {
    PAN_TRACE_ERROR("PAN already have a connection and can't be user");
    BNEP_ConnectResp(handle, BNEP_CONN_FAILED_DST_UUID);
    return;
  }
  // Null means that the blocks are used up, or that this address or handle already has one.
  pcb = pan_allocate_pcb(p_bda, handle);
  if (pcb == nullptr) {
    PAN_TRACE_ERROR("PAN no control block for new connection");
    BNEP_ConnectResp(handle, BNEP_CONN_FAILED);
    return;
  }
  PAN_TRACE_EVENT("PAN connection destination UUID is 0x%x", local);
  pan_cb.active_role = pan_role_of_uuid(local);
  pcb->src_uuid = local;
  pcb->dst_uuid = remote;
  // The block counts as free until this is set. Everything is filled in before the response, so
  // that pan_connect_state_cb can find the block by its handle.
  pcb->con_state = PAN_STATE_CONN_START;
  pan_cb.num_conns++;
  BNEP_ConnectResp(handle, BNEP_SUCCESS);
}

// BNEP's report on a connection: success marks the block connected, while any other result either
// undoes a pending role change or releases the block. A failure and a normal close take the same
// path.
void pan_connect_state_cb(UINT16 handle, BD_ADDR rem_bda, UINT16 result, BOOLEAN is_role_change) {
  PAN_TRACE_EVENT("pan_connect_state_cb - for handle %d, result %d", handle, result);
  tPAN_CONN *pcb = pan_get_pcb_by_handle(handle);
  if (pcb == nullptr) {
    PAN_TRACE_ERROR("PAN State change indication for wrong handle %d", handle);
    return;
  }
  if (result != BNEP_SUCCESS) {
    // The user is told first, while the block still holds the roles that the result is about;
    // below they are restored or wiped.
    if (pan_cb.pan_conn_state_cb)
      pan_cb.pan_conn_state_cb(handle, rem_bda, result, is_role_change, pan_role_of_uuid(pcb->src_uuid),
                               pan_role_of_uuid(pcb->dst_uuid));
    if (pcb->con_state == PAN_STATE_CONNECTED && pcb->src_uuid == UUID_SERVCLASS_NAP) bridge(pcb, FALSE);
    // A failed role change does not end the connection: the old roles return, the block is
    // connected again and num_conns is untouched.
    if (pcb->con_flags & UUID_FLAG_ROLE_CHANGE) {
      PAN_TRACE_EVENT("restoring the connection state to active");
      pcb->con_flags &= ~UUID_FLAG_ROLE_CHANGE;
      pcb->src_uuid = pcb->prv_src_uuid;
      pcb->dst_uuid = pcb->prv_dst_uuid;
      pcb->con_state = PAN_STATE_CONNECTED;
      pan_cb.active_role = pan_cb.prv_active_role;
      // The bridge may have gone down when the change began or just above, so a restored access
      // point asks for it again.
      if (pcb->src_uuid == UUID_SERVCLASS_NAP) bridge(pcb, TRUE);
      return;
    }
    // The count is lowered here because pan_release_pcb clears only the block. The test keeps the
    // unsigned counter from wrapping from 0 to 255.
    if (pan_cb.num_conns) pan_cb.num_conns--;
    pan_release_pcb(pcb);
    return;
  }
  pan_cb.active_role = pan_role_of_uuid(pcb->src_uuid);
  pcb->con_state = PAN_STATE_CONNECTED;
  pcb->con_flags &= ~UUID_FLAG_ROLE_CHANGE;
  if (pan_cb.pan_conn_state_cb)
    pan_cb.pan_conn_state_cb(handle, rem_bda, BNEP_SUCCESS, is_role_change, pan_cb.active_role,
                             pan_role_of_uuid(pcb->dst_uuid));
  if (pcb->src_uuid == UUID_SERVCLASS_NAP) {
    PAN_TRACE_EVENT("PAN requesting for bridge");
    bridge(pcb, TRUE);
  }
}

// Owns p_buf from here on, so every path has to free it or hand it over exactly once.
void pan_data_buf_ind_cb(UINT16 handle, UINT8 *src, UINT8 *dst, UINT16 protocol, BT_HDR *p_buf, BOOLEAN ext) {
  PAN_TRACE_EVENT("pan_data_buf_ind_cb - for handle %d, protocol 0x%x, length %d, ext %d", handle, protocol,
                  p_buf->len, ext);
  tPAN_CONN *pcb = pan_get_pcb_by_handle(handle);
  if (pcb == nullptr) {
    PAN_TRACE_ERROR("PAN Data buffer indication for wrong handle %d", handle);
    GKI_freebuf(p_buf);
    return;
  }
  if (pcb->con_state != PAN_STATE_CONNECTED) {
    PAN_TRACE_ERROR("PAN Data indication in wrong state %d for handle %d", pcb->con_state, handle);
    GKI_freebuf(p_buf);
    return;
  }
  // Local copies keep both addresses valid whatever happens to the memory behind src and dst while
  // the frame is passed on.
  BD_ADDR s, d;
  std::memcpy(s, src, 6);
  std::memcpy(d, dst, 6);
  if (pcb->src_uuid == UUID_SERVCLASS_GN || pcb->src_uuid == UUID_SERVCLASS_NAP) {
    // The lowest bit of the first octet marks a group address, which covers multicast as well as
    // broadcast: 01:00:5E:... and FF:FF:... both match.
    if (d[0] & 0x01) {
      PAN_TRACE_DEBUG("PAN received broadcast packet on handle %d, src uuid 0x%x", handle, pcb->src_uuid);
      for (tPAN_CONN &c : pan_cb.pcb) {
        // Skip the sender, so that it does not get its own frame back, and peers that are
        // connected under another local role.
        if (&c == pcb || c.con_state != PAN_STATE_CONNECTED || c.src_uuid != pcb->src_uuid) continue;
        BNEP_Write(c.handle, d, p_buf->data + p_buf->offset, p_buf->len, protocol, s, ext);
      }
    } else {
      // A unicast frame for another connected peer goes straight to it and never reaches the user.
      // If no peer matches, the frame falls through to the local delivery below, as a group frame
      // does after its copies.
      for (tPAN_CONN &c : pan_cb.pcb) {
        if (&c == pcb || c.con_state != PAN_STATE_CONNECTED || std::memcmp(c.rem_bda, d, 6) != 0) continue;
        PAN_TRACE_EVENT("pan_data_buf_ind_cb - destination PANU found and sending the data");
        // The buffer goes to BNEP_WriteBuf, so this path neither frees nor delivers it, even after
        // an error.
        if (BNEP_WriteBuf(c.handle, d, p_buf, protocol, s, ext) != BNEP_SUCCESS)
          PAN_TRACE_ERROR("Failed to write data for PAN connection handle %d", c.handle);
        return;
      }
    }
  }
  // Tells the user that the frame arrived on an access point connection.
  BOOLEAN forward = pcb->src_uuid == UUID_SERVCLASS_NAP ? TRUE : FALSE;
  if (pan_cb.pan_data_buf_ind_cb) {
    // This callback takes the buffer over. The other one merely borrows the data, which is why the
    // free stands in the else branch alone.
    pan_cb.pan_data_buf_ind_cb(handle, s, d, protocol, p_buf, ext, forward);
  } else {
    if (pan_cb.pan_data_ind_cb)
      pan_cb.pan_data_ind_cb(handle, s, d, protocol, p_buf->data + p_buf->offset, p_buf->len, ext, forward);
    GKI_freebuf(p_buf);
  }
}

void pan_tx_data_flow_cb(UINT16 handle, UINT16 event) {
  if (pan_cb.pan_tx_data_flow_cb) pan_cb.pan_tx_data_flow_cb(handle, event);
}

void pan_proto_filt_ind_cb(UINT16 handle, BOOLEAN indication, UINT16 result, UINT16 num_filters, UINT8 *p_filters) {
  PAN_TRACE_EVENT("pan_proto_filt_ind_cb - called for handle %d with ind %d, result %d, num %d", handle, indication,
                  result, num_filters);
  if (pan_cb.pan_pfilt_ind_cb) pan_cb.pan_pfilt_ind_cb(handle, indication, result, num_filters, p_filters);
}

void pan_mcast_filt_ind_cb(UINT16 handle, BOOLEAN indication, UINT16 result, UINT16 num_filters, UINT8 *p_filters) {
  PAN_TRACE_EVENT("pan_mcast_filt_ind_cb - called for handle %d with ind %d, result %d, num %d", handle, indication,
                  result, num_filters);
  if (pan_cb.pan_mfilt_ind_cb) pan_cb.pan_mfilt_ind_cb(handle, indication, result, num_filters, p_filters);
}
