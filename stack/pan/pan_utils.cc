// PAN's utilities: the SDP record of a role, the connection blocks, UUID checks and the
// status dump.
#include <cstring>

#include "btm_api.h"
#include "pan_int.h"
#include "sdp_api.h"

namespace {

constexpr UINT16 kAttrSecurityDesc = 0x030A;
constexpr UINT16 kAttrNetAccessType = 0x030B;
constexpr UINT16 kAttrMaxNetAccessRate = 0x030C;
constexpr UINT16 kAttrServiceAvailability = 0x0008;

// L2CAP with PSM 0x0F; BNEP version 1.0 with the network packet types IPv4 and ARP.
constexpr UINT8 pan_proto_elem_data[] = {
    0x35, 0x06, 0x19, 0x01, 0x00, 0x09, 0x00, 0x0F,                                      // L2CAP, PSM
    0x35, 0x0E, 0x19, 0x00, 0x0F, 0x09, 0x01, 0x00, 0x35, 0x06, 0x09, 0x08, 0x00, 0x09, 0x08, 0x06};  // BNEP

// The stored length includes the terminating zero, so "PAN" takes 4 bytes. text must not be null,
// as strlen reads it.
BOOLEAN add_text(UINT32 handle, UINT16 id, const char *text) {
  return SDP_AddAttribute(handle, id, TEXT_STR_DESC_TYPE, static_cast<UINT32>(std::strlen(text) + 1),
                          reinterpret_cast<const UINT8 *>(text));
}

}  // namespace

// Builds the SDP record for one role and registers the role's security level. It returns 0 when no
// record could be created; later failures are traced and the handle is still returned. p_name also
// names the security entry.
UINT32 pan_register_with_sdp(UINT16 uuid, UINT8 sec_mask, const char *p_name, const char *p_desc) {
  UINT32 handle = SDP_CreateRecord();
  if (handle == SDP_ILLEGAL_HANDLE) {
    PAN_TRACE_ERROR("PAN_SetRole - could not create SDP record");
    return 0;
  }
  // Each step is combined with &=, which does not short-circuit, so the remaining attributes are
  // still added after one has failed.
  bool ok = SDP_AddServiceClassIdList(handle, 1, &uuid) != FALSE;
  ok &= SDP_AddAttribute(handle, ATTR_ID_PROTOCOL_DESC_LIST, DATA_ELE_SEQ_DESC_TYPE, sizeof(pan_proto_elem_data),
                         pan_proto_elem_data) != FALSE;
  const UINT8 availability = 0xFF;
  ok &= SDP_AddAttribute(handle, kAttrServiceAvailability, UINT_DESC_TYPE, 1, &availability) != FALSE;
  ok &= SDP_AddLanguageBaseAttrIDList(handle, 0x656E, 106, 0x0100) != FALSE;
  ok &= SDP_AddProfileDescriptorList(handle, uuid, 0x0100) != FALSE;
  ok &= add_text(handle, ATTR_ID_SERVICE_NAME, p_name) != FALSE;
  ok &= add_text(handle, ATTR_ID_SERVICE_DESCRIPTION, p_desc) != FALSE;
  // A 16-bit value with its high byte first. The record shows just whether security is set: a
  // sec_mask of 0 gives 0 and any other gives 1, while the mask itself goes to
  // BTM_SetSecurityLevel.
  const UINT8 security[2] = {0x00, static_cast<UINT8>(sec_mask != 0 ? 1 : 0)};
  ok &= SDP_AddAttribute(handle, kAttrSecurityDesc, UINT_DESC_TYPE, 2, security) != FALSE;
  // The two network access attributes are added for an access point only; the other roles go
  // without them.
  if (uuid == UUID_SERVCLASS_NAP) {
    const UINT8 access_type[2] = {0x00, 0x05};
    const UINT8 rate[4] = {0x00, 0x13, 0x12, 0xD0};
    ok &= SDP_AddAttribute(handle, kAttrNetAccessType, UINT_DESC_TYPE, 2, access_type) != FALSE;
    ok &= SDP_AddAttribute(handle, kAttrMaxNetAccessRate, UINT_DESC_TYPE, 4, rate) != FALSE;
  }
  const UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  ok &= SDP_AddUuidSequence(handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse) != FALSE;
  if (!ok) PAN_TRACE_ERROR("PAN_SetRole - could not create SDP record");

  UINT8 service_id = uuid == UUID_SERVCLASS_NAP  ? BTM_SEC_SERVICE_BNEP_NAP
                     : uuid == UUID_SERVCLASS_GN ? BTM_SEC_SERVICE_BNEP_GN
                                                 : BTM_SEC_SERVICE_BNEP_PANU;
  // Both calls are needed, as they differ in their first argument. The second is skipped if the
  // first fails.
  if (!BTM_SetSecurityLevel(TRUE, p_name, service_id, sec_mask, BNEP_PSM, BTM_SEC_PROTO_BNEP, uuid) ||
      !BTM_SetSecurityLevel(FALSE, p_name, service_id, sec_mask, BNEP_PSM, BTM_SEC_PROTO_BNEP, uuid)) {
    if (uuid == UUID_SERVCLASS_PANU) PAN_TRACE_ERROR("PAN Security Registration failed for PANU");
    else PAN_TRACE_ERROR("PAN Security Registration failed for GN");
  }
  return handle;
}

// Finds a free block for a peer, refusing an address or a real handle that is already in use. The
// block returned is still idle: the caller must set con_state, or the next call may give the same
// block away again.
tPAN_CONN *pan_allocate_pcb(const BD_ADDR p_bda, UINT16 handle) {
  for (tPAN_CONN &c : pan_cb.pcb) {
    if (c.con_state == PAN_STATE_IDLE) continue;
    if (std::memcmp(c.rem_bda, p_bda, sizeof(BD_ADDR)) == 0) return nullptr;
    if (handle != PAN_INVALID_HANDLE && c.handle == handle) return nullptr;
  }
  for (tPAN_CONN &c : pan_cb.pcb) {
    if (c.con_state != PAN_STATE_IDLE) continue;
    // pan_close_all_connections leaves old values in a block, so flags and former roles are wiped
    // before reuse.
    std::memset(&c, 0, sizeof(c));
    c.handle = handle;
    std::memcpy(c.rem_bda, p_bda, sizeof(BD_ADDR));
    return &c;
  }
  return nullptr;
}

// The idle test matters: a zeroed block has handle 0 and a closed one keeps its old handle, and
// either could match by chance.
tPAN_CONN *pan_get_pcb_by_handle(UINT16 handle) {
  for (tPAN_CONN &c : pan_cb.pcb)
    if (c.con_state != PAN_STATE_IDLE && c.handle == handle) return &c;
  return nullptr;
}

tPAN_CONN *pan_get_pcb_by_addr(const BD_ADDR p_bda) {
  for (tPAN_CONN &c : pan_cb.pcb)
    if (c.con_state != PAN_STATE_IDLE && std::memcmp(c.rem_bda, p_bda, sizeof(BD_ADDR)) == 0) return &c;
  return nullptr;
}

// Disconnects each block in use and marks it idle without clearing the rest. The role and the
// count are reset together at the end, because no connection remains.
void pan_close_all_connections(void) {
  for (tPAN_CONN &c : pan_cb.pcb) {
    if (c.con_state == PAN_STATE_IDLE) continue;
    BNEP_Disconnect(c.handle);
    c.con_state = PAN_STATE_IDLE;
  }
  pan_cb.active_role = PAN_ROLE_INACTIVE;
  pan_cb.num_conns = 0;
}

// Zeroing also sets PAN_STATE_IDLE. Adjusting num_conns is left to the caller.
void pan_release_pcb(tPAN_CONN *p_pcb) { std::memset(p_pcb, 0, sizeof(*p_pcb)); }

// Lists all seven blocks, idle ones included, so stale or zero values can appear beside state 0.
void pan_dump_status(void) {
  PAN_TRACE_DEBUG("PAN role %x, active role %d, num_conns %d", pan_cb.role, pan_cb.active_role, pan_cb.num_conns);
  for (const tPAN_CONN &c : pan_cb.pcb) {
    PAN_TRACE_DEBUG("%02x:%02x:%02x:%02x:%02x:%02x state %d flags 0x%x handle %d src 0x%x dst 0x%x", c.rem_bda[0],
                    c.rem_bda[1], c.rem_bda[2], c.rem_bda[3], c.rem_bda[4], c.rem_bda[5], c.con_state, c.con_flags,
                    c.handle, c.src_uuid, c.dst_uuid);
  }
}

// Checks the form and not the role: any 16-bit value passes, and pan_conn_ind_cb tests the range
// itself. On false, *p_out is left unchanged.
bool pan_uuid_to_16(const tBT_UUID *p_uuid, UINT16 *p_out) {
  switch (p_uuid->len) {
    case 2: *p_out = p_uuid->uu.uuid16; return true;
    case 4:
      if (p_uuid->uu.uuid32 >> 16) return false;
      *p_out = static_cast<UINT16>(p_uuid->uu.uuid32);
      return true;
    case 16:
      // A 128-bit UUID has a short form only if its first two bytes are 0 and the last twelve
      // match the base UUID. Bytes 2 and 3 then hold the value, high byte first: 0x11, 0x16 gives
      // 0x1116.
      if (p_uuid->uu.uuid128[0] != 0 || p_uuid->uu.uuid128[1] != 0) return false;
      if (std::memcmp(p_uuid->uu.uuid128 + 4, constant_pan_uuid + 4, 12) != 0) return false;
      *p_out = static_cast<UINT16>((p_uuid->uu.uuid128[2] << 8) | p_uuid->uu.uuid128[3]);
      return true;
    default: return false;
  }
}

UINT8 pan_role_of_uuid(UINT16 uuid) {
  switch (uuid) {
    case UUID_SERVCLASS_PANU: return PAN_ROLE_CLIENT;
    case UUID_SERVCLASS_GN: return PAN_ROLE_GN_SERVER;
    case UUID_SERVCLASS_NAP: return PAN_ROLE_NAP_SERVER;
    default: return PAN_ROLE_INACTIVE;
  }
}
