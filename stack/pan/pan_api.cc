// PAN's API: registration, roles and their records, connections, writes and filters.
#include <cstring>

#include "btm_api.h"
#include "pan_int.h"
#include "sdp_api.h"

// Keeps one global control block, pan_cb, and drives PAN connections on top of BNEP. PAN_Init must
// run first, because it wipes the block; PAN_Register then stores the owner's callbacks, and
// PAN_SetRole publishes the SDP records. The role set there gates PAN_Connect, which claims or
// reuses a per-peer control block and records the active role. The write calls choose their route
// from that active role and the destination address. Return values mix PAN codes with BNEP codes
// passed straight through.
tPAN_CB pan_cb;

namespace {

// Matches single roles, not masks: a combination such as client plus GN falls to the default and
// yields 0, which PAN_Connect rejects.
UINT16 uuid_of_role(UINT8 role) {
  switch (role) {
    case PAN_ROLE_CLIENT: return UUID_SERVCLASS_PANU;
    case PAN_ROLE_GN_SERVER: return UUID_SERVCLASS_GN;
    case PAN_ROLE_NAP_SERVER: return UUID_SERVCLASS_NAP;
    default: return 0;
  }
}

// An empty string counts as missing, just like null. The result is one of the two pointers passed
// in, not a copy.
const char *name_or(const char *p, const char *dflt) { return (p != nullptr && *p != '\0') ? p : dflt; }

// A handle of 0 means no record exists. An old record is deleted before its replacement is
// registered, so a changed name or security level takes effect and the stored handle never refers
// to a deleted record.
void set_record(bool wanted, UINT32 *p_handle, UINT16 uuid, UINT8 sec, const char *name, const char *desc) {
  if (*p_handle != 0) SDP_DeleteRecord(*p_handle);
  *p_handle = wanted ? pan_register_with_sdp(uuid, sec, name, desc) : 0;
}

tBT_UUID uuid16(UINT16 v) {
  tBT_UUID u{};
  u.len = 2;
  u.uu.uuid16 = v;
  return u;
}

}  // namespace

void PAN_Init(void) {
  // Zeroing also drops stored callbacks and SDP handles, so this has to come before PAN_Register
  // and PAN_SetRole. The trace level is set afterwards or it would be wiped too.
  std::memset(&pan_cb, 0, sizeof(pan_cb));
  pan_cb.trace_level = BT_TRACE_LEVEL_WARNING;
}

// A null p_register is accepted: the device still becomes discoverable and connectable and BNEP
// registration still happens, but the callbacks in pan_cb stay as they were.
void PAN_Register(tPAN_REGISTER *p_register) {
  BTM_SetDiscoverability(2, 0, 0);  // general, default window and interval
  BTM_SetConnectability(1, 0, 0);  // connectable, defaults
  pan_register_with_bnep();
  if (p_register == nullptr) return;
  pan_cb.pan_conn_state_cb = p_register->pan_conn_state_cb;
  pan_cb.pan_bridge_req_cb = p_register->pan_bridge_req_cb;
  pan_cb.pan_data_buf_ind_cb = p_register->pan_data_buf_ind_cb;
  pan_cb.pan_data_ind_cb = p_register->pan_data_ind_cb;
  pan_cb.pan_pfilt_ind_cb = p_register->pan_pfilt_ind_cb;
  pan_cb.pan_mfilt_ind_cb = p_register->pan_mfilt_ind_cb;
  pan_cb.pan_tx_data_flow_cb = p_register->pan_tx_data_flow_cb;
}

void PAN_Deregister(void) {
  // These pointers are cleared before the role goes inactive, so closing the connections below
  // can't call the owner through them. BNEP is deregistered last, after those connections have
  // been closed.
  pan_cb.pan_bridge_req_cb = nullptr;
  pan_cb.pan_data_buf_ind_cb = nullptr;
  pan_cb.pan_data_ind_cb = nullptr;
  pan_cb.pan_conn_state_cb = nullptr;
  pan_cb.pan_pfilt_ind_cb = nullptr;
  pan_cb.pan_mfilt_ind_cb = nullptr;
  PAN_SetRole(PAN_ROLE_INACTIVE, nullptr, nullptr, nullptr, nullptr);
  BNEP_Deregister();
}

UINT16 PAN_SetRole(UINT8 role, const UINT8 *sec_mask, const char *p_user_name, const char *p_gn_name,
                   const char *p_nap_name) {
  if (role != 0 && !(role & (PAN_ROLE_CLIENT | PAN_ROLE_GN_SERVER | PAN_ROLE_NAP_SERVER))) {
    PAN_TRACE_ERROR("PAN role %d is invalid", role);
    return PAN_FAILURE;
  }
  // Compares the role alone, so repeating the current role with new names or security levels
  // changes nothing. To apply them, the role has to change.
  if (role == pan_cb.role) {
    PAN_TRACE_EVENT("PAN role already was set to: %d", role);
    return PAN_SUCCESS;
  }
  PAN_TRACE_API("PAN_SetRole() called with role 0x%x", role);
  // The mask order is PANU, GN, NAP. A null sec_mask gives level 0 for all three.
  const UINT8 sec[3] = {sec_mask ? sec_mask[0] : UINT8{0}, sec_mask ? sec_mask[1] : UINT8{0},
                        sec_mask ? sec_mask[2] : UINT8{0}};
  // Each role is handled when it is wanted now or still has a record from before. Going from NAP
  // to GN, the NAP record is deleted and its handle becomes 0, a GN record is created, and PANU is
  // skipped if it had no record.
  if ((role & PAN_ROLE_NAP_SERVER) || pan_cb.pan_nap_sdp_handle)
    set_record(role & PAN_ROLE_NAP_SERVER, &pan_cb.pan_nap_sdp_handle, UUID_SERVCLASS_NAP, sec[2],
               name_or(p_nap_name, "Network Access Point Service"), "Public NAP");
  if ((role & PAN_ROLE_GN_SERVER) || pan_cb.pan_gn_sdp_handle)
    set_record(role & PAN_ROLE_GN_SERVER, &pan_cb.pan_gn_sdp_handle, UUID_SERVCLASS_GN, sec[1],
               name_or(p_gn_name, "Group Network Service"), "Tavimo GN");
  if ((role & PAN_ROLE_CLIENT) || pan_cb.pan_user_sdp_handle)
    set_record(role & PAN_ROLE_CLIENT, &pan_cb.pan_user_sdp_handle, UUID_SERVCLASS_PANU, sec[0],
               name_or(p_user_name, "PAN User Service"), "Laptop's PANU");
  if (role == PAN_ROLE_INACTIVE) pan_close_all_connections();
  pan_cb.role = role;
  PAN_TRACE_EVENT("PAN role set to: %d", role);
  return PAN_SUCCESS;
}

// Starts a connection, or a role change when the peer is already connected. On success the state
// is PAN_STATE_CONN_START, not connected, and *handle holds the BNEP handle. On failure *handle
// stays PAN_INVALID_HANDLE, provided the pointer itself was not null.
UINT16 PAN_Connect(const BD_ADDR rem_bda, UINT8 src_role, UINT8 dst_role, UINT16 *handle) {
  if (handle == nullptr) return PAN_FAILURE;
  *handle = PAN_INVALID_HANDLE;
  // A src_role of 0 also stops here, since it shares no bit with the registered role.
  if (!(pan_cb.role & src_role)) {
    PAN_TRACE_ERROR("PAN is not active for the role %d", src_role);
    return PAN_FAILURE;
  }
  UINT16 src_uuid = uuid_of_role(src_role), dst_uuid = uuid_of_role(dst_role);
  if (src_uuid == 0 || dst_uuid == 0) {
    PAN_TRACE_ERROR("Either source %d or destination role %d is invalid", src_role, dst_role);
    return PAN_FAILURE;
  }
  tPAN_CONN *pcb = pan_get_pcb_by_addr(rem_bda);
  if (src_role == PAN_ROLE_CLIENT) {
    // As a PANU, only one peer is allowed. With one connection, a call for that same peer passes
    // as a role change, while a call for another peer is refused; with two or more, even a known
    // peer is refused.
    if (pan_cb.num_conns > 1 || (pan_cb.num_conns == 1 && pcb == nullptr)) {
      PAN_TRACE_ERROR("Cannot make PANU connections when there are more than one connection");
      return BNEP_CONN_FAILED_SRC_UUID;
    }
  } else {
    if (dst_role != PAN_ROLE_CLIENT) {
      PAN_TRACE_ERROR("Source %d and Destination roles %d are not valid combination", src_role, dst_role);
      return PAN_FAILURE;
    }
    // A server role can't be added for a new peer while a PANU connection is active. A known peer
    // gets through, so its role can be switched.
    if (pan_cb.num_conns != 0 && pcb == nullptr && pan_cb.active_role == PAN_ROLE_CLIENT) {
      PAN_TRACE_ERROR("Device already have a connection in PANU role");
      return BNEP_CONN_FAILED_SRC_UUID;
    }
  }
  bool is_new = false;
  if (pcb == nullptr) {
    pcb = pan_allocate_pcb(rem_bda, PAN_INVALID_HANDLE);
    if (pcb == nullptr) {
      PAN_TRACE_ERROR("PAN Connection failed because of no resources");
      return BNEP_NO_RESOURCES;
    }
    is_new = true;
  }
  // Picks the server side's UUID as the channel id. NAP to PANU gives NAP, and PANU to GN gives
  // GN; only PANU to PANU gives PANU.
  UINT32 mx_chan_id = dst_uuid == UUID_SERVCLASS_PANU ? src_uuid : dst_uuid;
  BTM_SetOutService(rem_bda, BTM_SEC_SERVICE_BNEP_PANU, mx_chan_id);
  PAN_TRACE_API("PAN_Connect() for BD Addr %x.%x.%x.%x.%x.%x", rem_bda[0], rem_bda[1], rem_bda[2], rem_bda[3],
                rem_bda[4], rem_bda[5]);
  if (is_new) {
    // Only a new peer raises the count. A role change reuses a connection already counted, and a
    // block in any state but connected is turned away.
    pan_cb.num_conns++;
  } else if (pcb->con_state == PAN_STATE_CONNECTED) {
    pcb->con_flags |= UUID_FLAG_ROLE_CHANGE;
  } else {
    return BNEP_WRONG_STATE;
  }
  // The old UUIDs must be saved before the new ones overwrite them, because the failure path
  // restores them from here.
  pcb->prv_src_uuid = pcb->src_uuid;
  pcb->prv_dst_uuid = pcb->dst_uuid;
  pcb->con_state = PAN_STATE_CONN_START;
  pcb->src_uuid = src_uuid;
  pcb->dst_uuid = dst_uuid;
  tBT_UUID src = uuid16(src_uuid), dst = uuid16(dst_uuid);
  UINT16 bnep_handle = 0;
  UINT16 result = BNEP_Connect(rem_bda, &src, &dst, &bnep_handle);
  if (result != BNEP_SUCCESS) {
    // Undoes exactly what was done above: a new block is released and uncounted, whereas an
    // existing one gets its UUIDs and connected state back.
    if (is_new) {
      pan_release_pcb(pcb);
      pan_cb.num_conns--;
    } else {
      // A refused role change leaves the connection as it was.
      pcb->con_flags &= ~UUID_FLAG_ROLE_CHANGE;
      pcb->src_uuid = pcb->prv_src_uuid;
      pcb->dst_uuid = pcb->prv_dst_uuid;
      pcb->con_state = PAN_STATE_CONNECTED;
    }
    return result;
  }
  PAN_TRACE_DEBUG("PAN_Connect() current active role set to %d", src_role);
  // Reached only once BNEP has accepted the request, so a refused attempt leaves the active role
  // alone. The write calls route by this value.
  pan_cb.prv_active_role = pan_cb.active_role;
  pan_cb.active_role = src_role;
  pcb->handle = bnep_handle;
  *handle = bnep_handle;
  return PAN_SUCCESS;
}

UINT16 PAN_Disconnect(UINT16 handle) {
  tPAN_CONN *pcb = pan_get_pcb_by_handle(handle);
  if (pcb == nullptr) {
    PAN_TRACE_ERROR("PAN connection not found for the handle %d", handle);
    return PAN_FAILURE;
  }
  UINT16 result = BNEP_Disconnect(pcb->handle);
  if (pcb->con_state == PAN_STATE_CONNECTED && pan_cb.num_conns) pan_cb.num_conns--;
  // Must run before the release, since it reads the peer address and source UUID from the block.
  // The release itself follows whether or not BNEP_Disconnect succeeded.
  if (pan_cb.pan_bridge_req_cb && pcb->src_uuid == UUID_SERVCLASS_NAP) pan_cb.pan_bridge_req_cb(pcb->rem_bda, FALSE);
  pan_release_pcb(pcb);
  if (result != BNEP_SUCCESS) {
    PAN_TRACE_EVENT("Error in closing PAN connection");
    return PAN_FAILURE;
  }
  PAN_TRACE_EVENT("PAN connection closed");
  return PAN_SUCCESS;
}

UINT16 PAN_Write(UINT16 handle, const BD_ADDR dst, const BD_ADDR src, UINT16 protocol, const UINT8 *p_data,
                 UINT16 len, BOOLEAN ext) {
  if (pan_cb.role == PAN_ROLE_INACTIVE || pan_cb.num_conns == 0 || dst == nullptr) {
    PAN_TRACE_ERROR("PAN is not active Data write failed");
    return PAN_FAILURE;
  }
  // The low bit of the first octet marks an Ethernet group address, so 01:00:5E:00:00:01 and the
  // broadcast FF:FF:FF:FF:FF:FF both match. The frame goes to each connected peer, handle is
  // ignored, and the individual write results are not reported.
  if (dst[0] & 0x01) {
    for (tPAN_CONN &c : pan_cb.pcb)
      if (c.con_state == PAN_STATE_CONNECTED) BNEP_Write(c.handle, dst, p_data, len, protocol, src, ext);
    return PAN_SUCCESS;
  }
  // With PANU active, handle is not consulted: the first matching PANU block in the table takes
  // the frame.
  if (pan_cb.active_role == PAN_ROLE_CLIENT) {
    for (tPAN_CONN &c : pan_cb.pcb) {
      if (c.con_state != PAN_STATE_IDLE && c.src_uuid == UUID_SERVCLASS_PANU) {
        UINT16 result = BNEP_Write(c.handle, dst, p_data, len, protocol, src, ext);
        // An ignored frame is logged at debug level rather than as an error, but the code is still
        // returned, so the caller sees something other than success.
        if (result == BNEP_IGNORE_CMD) PAN_TRACE_DEBUG("PAN ignored data for PANU connection");
        else if (result != BNEP_SUCCESS) PAN_TRACE_ERROR("PAN failed to write data for the PANU connection");
        else PAN_TRACE_DEBUG("PAN successfully wrote data for the PANU connection");
        return result;
      }
    }
    PAN_TRACE_ERROR("PAN Don't have any user connections");
    return PAN_FAILURE;
  }
  tPAN_CONN *pcb = pan_get_pcb_by_handle(handle);
  if (pcb == nullptr) {
    PAN_TRACE_ERROR("PAN Data write for wrong addr");
    return PAN_FAILURE;
  }
  if (pcb->con_state != PAN_STATE_CONNECTED) {
    PAN_TRACE_ERROR("PAN Data write when conn is not active");
    return PAN_FAILURE;
  }
  UINT16 result = BNEP_Write(pcb->handle, dst, p_data, len, protocol, src, ext);
  if (result == BNEP_IGNORE_CMD) PAN_TRACE_DEBUG("PAN ignored data write to PANU");
  else if (result != BNEP_SUCCESS) PAN_TRACE_ERROR("PAN failed to send data to the PANU");
  else PAN_TRACE_DEBUG("PAN successfully sent data to the PANU");
  return result;
}

// Takes over a non-null p_buf whatever the result, so the caller must not use or free it
// afterwards. Returns that come before BNEP_WriteBuf free it here; once it has been passed to
// BNEP_WriteBuf, this code no longer touches it.
UINT16 PAN_WriteBuf(UINT16 handle, const BD_ADDR dst, const BD_ADDR src, UINT16 protocol, BT_HDR *p_buf,
                    BOOLEAN ext) {
  if (p_buf == nullptr) return PAN_FAILURE;
  // Group frames go through PAN_Write, which only reads the payload at data + offset, so several
  // connections can send from one buffer. It is then freed once, even if PAN_Write failed.
  if (dst != nullptr && (dst[0] & 0x01)) {
    UINT16 result = PAN_Write(handle, dst, src, protocol, p_buf->data + p_buf->offset, p_buf->len, ext);
    GKI_freebuf(p_buf);
    return result;
  }
  if (pan_cb.role == PAN_ROLE_INACTIVE || pan_cb.num_conns == 0 || dst == nullptr) {
    PAN_TRACE_ERROR("PAN is not active Data write buf failed");
    GKI_freebuf(p_buf);
    return PAN_FAILURE;
  }
  if (pan_cb.active_role == PAN_ROLE_CLIENT) {
    for (tPAN_CONN &c : pan_cb.pcb) {
      if (c.con_state != PAN_STATE_IDLE && c.src_uuid == UUID_SERVCLASS_PANU) {
        UINT16 result = BNEP_WriteBuf(c.handle, dst, p_buf, protocol, src, ext);
        if (result == BNEP_IGNORE_CMD) PAN_TRACE_DEBUG("PAN ignored data buf for PANU connection");
        else if (result != BNEP_SUCCESS) PAN_TRACE_ERROR("PAN failed to write data buf for the PANU connection");
        else PAN_TRACE_DEBUG("PAN successfully wrote data buf for the PANU connection");
        return result;
      }
    }
    PAN_TRACE_ERROR("PAN Don't have any user connections");
    GKI_freebuf(p_buf);
    return PAN_FAILURE;
  }
  tPAN_CONN *pcb = pan_get_pcb_by_handle(handle);
  if (pcb == nullptr) {
    PAN_TRACE_ERROR("PAN Buf write for wrong handle");
    GKI_freebuf(p_buf);
    return PAN_FAILURE;
  }
  if (pcb->con_state != PAN_STATE_CONNECTED) {
    PAN_TRACE_ERROR("PAN Buf write when conn is not active");
    GKI_freebuf(p_buf);
    return PAN_FAILURE;
  }
  UINT16 result = BNEP_WriteBuf(pcb->handle, dst, p_buf, protocol, src, ext);
  if (result == BNEP_IGNORE_CMD) PAN_TRACE_DEBUG("PAN ignored data buf write to PANU");
  else if (result != BNEP_SUCCESS) PAN_TRACE_ERROR("PAN failed to send data buf to the PANU");
  else PAN_TRACE_DEBUG("PAN successfully sent data buf to the PANU");
  return result;
}

// An unknown handle gives PAN_FAILURE; otherwise BNEP's own result is returned unchanged, unlike
// PAN_Disconnect, which reduces errors to PAN_FAILURE.
UINT16 PAN_SetProtocolFilters(UINT16 handle, UINT16 num_filters, const UINT16 *p_start_array,
                              const UINT16 *p_end_array) {
  tPAN_CONN *pcb = pan_get_pcb_by_handle(handle);
  if (pcb == nullptr) {
    PAN_TRACE_ERROR("PAN connection not found for the handle %d", handle);
    return PAN_FAILURE;
  }
  UINT16 result = BNEP_SetProtocolFilters(pcb->handle, num_filters, p_start_array, p_end_array);
  if (result != BNEP_SUCCESS) PAN_TRACE_ERROR("PAN failed to set protocol filters for handle %d", handle);
  else PAN_TRACE_EVENT("PAN successfully sent protocol filters for handle %d", handle);
  return result;
}

UINT16 PAN_SetMulticastFilters(UINT16 handle, UINT16 num_mcast_filters, const UINT8 *p_start_array,
                               const UINT8 *p_end_array) {
  tPAN_CONN *pcb = pan_get_pcb_by_handle(handle);
  if (pcb == nullptr) {
    PAN_TRACE_ERROR("PAN connection not found for the handle %d", handle);
    return PAN_FAILURE;
  }
  UINT16 result = BNEP_SetMulticastFilters(pcb->handle, num_mcast_filters, p_start_array, p_end_array);
  if (result != BNEP_SUCCESS) PAN_TRACE_ERROR("PAN failed to set multicast filters for handle %d", handle);
  else PAN_TRACE_EVENT("PAN successfully sent multicast filters for handle %d", handle);
  return result;
}

// BT_TRACE_LEVEL_READ is a query: it dumps the status and leaves the level alone. Either way the
// level now in force is returned.
UINT8 PAN_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_READ) pan_cb.trace_level = new_level;
  else pan_dump_status();
  return pan_cb.trace_level;
}
