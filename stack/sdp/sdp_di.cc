// Device Identification (PnP information, service class 0x1200): the local records in the
// SDP database, and discovering and reading a peer's.
#include <cstring>

#include "sdp_int.h"

namespace {

// The value is written with sdpu_put16 and read_u16 decodes it with sdpu_be16, so both must keep
// the same two-byte order.
BOOLEAN add_u16(UINT32 handle, UINT16 attr_id, UINT16 value) {
  UINT8 b[2];
  sdpu_put16(b, value);
  return SDP_AddAttribute(handle, attr_id, UINT_DESC_TYPE, 2, b);
}

// A text given in a fixed field: empty (first byte 0) adds nothing; too long refuses.
bool add_text(UINT32 handle, UINT16 attr_id, UINT8 type, const char *text) {
  if (text[0] == 0) return true;
  // strnlen copes with a field that has no terminator. With a field of 100 bytes, 99 characters
  // give 99 + 1 = 100 and pass, while 100 characters without a terminator give 101 and are
  // refused. The terminator is counted in the attribute's length.
  const size_t len = strnlen(text, SDP_MAX_DI_TEXT);
  if (len + 1 > SDP_MAX_DI_TEXT) return false;
  return SDP_AddAttribute(handle, attr_id, type, static_cast<UINT32>(len + 1), reinterpret_cast<const UINT8 *>(text));
}

// Passing attr_id as both bounds asks for exactly one id. An absent or shorter value returns false
// and leaves *p_out as it was.
bool read_u16(const tSDP_RECORD *p_rec, UINT16 attr_id, UINT16 *p_out) {
  const tSDP_ATTRIBUTE *a = sdp_db_find_attr_in_rec(p_rec, attr_id, attr_id);
  if (a == nullptr || a->len < 2) return false;
  *p_out = sdpu_be16(a->value_ptr);
  return true;
}

// An absent attribute leaves out untouched, so the caller has to clear the field first. The stored
// bytes need not end in 0, hence the forced terminator.
void read_text(const tSDP_RECORD *p_rec, UINT16 attr_id, char *out) {
  const tSDP_ATTRIBUTE *a = sdp_db_find_attr_in_rec(p_rec, attr_id, attr_id);
  if (a == nullptr) return;
  const size_t n = a->len < SDP_MAX_DI_TEXT ? a->len : SDP_MAX_DI_TEXT;
  std::memcpy(out, a->value_ptr, n);
  out[SDP_MAX_DI_TEXT - 1] = 0;
}

void disc_text(tSDP_DISC_REC *p_rec, UINT16 attr_id, char *out) {
  std::memset(out, 0, SDP_MAX_DI_TEXT);
  tSDP_DISC_ATTR *a = SDP_FindAttributeInRec(p_rec, attr_id);
  if (a == nullptr) return;
  // The type must be checked before the union is read: a sequence node holds its child pointer
  // there, and its bytes would otherwise be copied out as text.
  const UINT8 t = SDP_DISC_ATTR_TYPE(a->attr_len_type);
  if (t != TEXT_STR_DESC_TYPE && t != URL_DESC_TYPE) return;
  UINT16 n = SDP_DISC_ATTR_LEN(a->attr_len_type);
  if (n > SDP_MAX_DI_TEXT) n = SDP_MAX_DI_TEXT;
  std::memcpy(out, a->attr_value.array, n);
  // The field is a C string: a peer's 100-byte text keeps 99 bytes and the terminator.
  out[SDP_MAX_DI_TEXT - 1] = 0;
}

bool disc_u16(tSDP_DISC_REC *p_rec, UINT16 attr_id, UINT16 *p_out) {
  tSDP_DISC_ATTR *a = SDP_FindAttributeInRec(p_rec, attr_id);
  // The parser picks the union member by length, so u16 is meaningful only for an integer of
  // exactly two bytes.
  if (a == nullptr || SDP_DISC_ATTR_TYPE(a->attr_len_type) != UINT_DESC_TYPE ||
      SDP_DISC_ATTR_LEN(a->attr_len_type) != 2)
    return false;
  *p_out = a->attr_value.u16;
  return true;
}

}  // namespace

tSDP_STATUS SDP_SetLocalDiRecord(const tSDP_DI_RECORD *p_device_info, UINT32 *p_handle) {
  if (p_handle != nullptr) *p_handle = 0;
  if (p_device_info == nullptr) return SDP_ILLEGAL_PARAMETER;
  UINT32 handle = 0;
  // A second primary registration rewrites the existing record instead of adding another, provided
  // its handle still resolves in the database. A record that is not primary gets a new handle on
  // each call.
  if (p_device_info->primary_record && sdp_cb.server_db.di_primary_handle != 0 &&
      sdp_db_find_record(sdp_cb.server_db.di_primary_handle) != nullptr) {
    handle = sdp_cb.server_db.di_primary_handle;
  } else {
    handle = SDP_CreateRecord();
    if (handle == SDP_ILLEGAL_HANDLE) return SDP_NO_RESOURCES;
  }
  const UINT16 pnp = UUID_SERVCLASS_PNP_INFORMATION;
  const UINT8 primary = p_device_info->primary_record ? 1 : 0;
  // The chain stops at the first attribute that cannot be added, so a failure may leave a
  // half-filled record, which is deleted below. The primary handle and the caller's handle are set
  // only after the whole chain succeeds.
  bool ok = SDP_AddServiceClassIdList(handle, 1, &pnp) && add_u16(handle, ATTR_ID_SPECIFICATION_ID, SDP_DI_SPEC_ID) &&
            add_text(handle, ATTR_ID_CLIENT_EXE_URL, URL_DESC_TYPE, p_device_info->client_executable_url) &&
            add_text(handle, ATTR_ID_SERVICE_DESCRIPTION, TEXT_STR_DESC_TYPE, p_device_info->service_description) &&
            add_text(handle, ATTR_ID_DOCUMENTATION_URL, URL_DESC_TYPE, p_device_info->documentation_url) &&
            add_u16(handle, ATTR_ID_VENDOR_ID, p_device_info->vendor) &&
            add_u16(handle, ATTR_ID_PRODUCT_ID, p_device_info->product) &&
            add_u16(handle, ATTR_ID_PRODUCT_VERSION, p_device_info->version) &&
            SDP_AddAttribute(handle, ATTR_ID_PRIMARY_RECORD, BOOLEAN_DESC_TYPE, 1, &primary) &&
            add_u16(handle, ATTR_ID_VENDOR_ID_SOURCE, p_device_info->vendor_id_source);
  if (!ok) {
    SDP_DeleteRecord(handle);
    return SDP_DI_REG_FAILED;
  }
  if (p_device_info->primary_record) sdp_cb.server_db.di_primary_handle = handle;
  if (p_handle != nullptr) *p_handle = handle;
  return SDP_SUCCESS;
}

tSDP_STATUS SDP_GetLocalDiRecord(tSDP_DI_GET_RECORD *p_device_info, UINT32 *p_handle) {
  if (p_device_info == nullptr || p_handle == nullptr) return SDP_ILLEGAL_PARAMETER;
  // The handle is both input and output: 0 asks for the primary record and comes back as that
  // record's handle, or as 0 when nothing is found.
  if (*p_handle == 0) *p_handle = sdp_cb.server_db.di_primary_handle;
  const tSDP_RECORD *p_rec = *p_handle != 0 ? sdp_db_find_record(*p_handle) : nullptr;
  if (p_rec == nullptr) {
    *p_handle = 0;
    return SDP_NO_DI_RECORD_FOUND;
  }
  *p_device_info = tSDP_DI_GET_RECORD{};
  tSDP_DI_RECORD &d = p_device_info->rec;
  // The results are ignored because the structure was cleared just above, so a missing attribute
  // reads as 0 or as an empty text.
  read_u16(p_rec, ATTR_ID_SPECIFICATION_ID, &p_device_info->spec_id);
  read_u16(p_rec, ATTR_ID_VENDOR_ID, &d.vendor);
  read_u16(p_rec, ATTR_ID_VENDOR_ID_SOURCE, &d.vendor_id_source);
  read_u16(p_rec, ATTR_ID_PRODUCT_ID, &d.product);
  read_u16(p_rec, ATTR_ID_PRODUCT_VERSION, &d.version);
  if (const tSDP_ATTRIBUTE *a = sdp_db_find_attr_in_rec(p_rec, ATTR_ID_PRIMARY_RECORD, ATTR_ID_PRIMARY_RECORD);
      a != nullptr && a->len >= 1)
    d.primary_record = a->value_ptr[0];
  read_text(p_rec, ATTR_ID_CLIENT_EXE_URL, d.client_executable_url);
  read_text(p_rec, ATTR_ID_SERVICE_DESCRIPTION, d.service_description);
  read_text(p_rec, ATTR_ID_DOCUMENTATION_URL, d.documentation_url);
  return SDP_SUCCESS;
}

// Success means only that the search was started. The records arrive later in p_db, and
// SDP_GetNumDiRecords and SDP_GetDiRecord read them from there.
tSDP_STATUS SDP_DiDiscover(const BD_ADDR remote_device, tSDP_DISCOVERY_DB *p_db, UINT32 len,
                           tSDP_DISC_CMPL_CB *p_cb) {
  tSDP_UUID uuid{};
  uuid.len = 2;
  uuid.uu.uuid16 = UUID_SERVCLASS_PNP_INFORMATION;
  if (!SDP_InitDiscoveryDb(p_db, len, 1, &uuid, 0, nullptr)) return SDP_DI_DISC_FAILED;
  return SDP_ServiceSearchRequest(remote_device, p_db, p_cb) ? SDP_SUCCESS : SDP_DI_DISC_FAILED;
}

UINT8 SDP_GetNumDiRecords(tSDP_DISCOVERY_DB *p_db) {
  UINT8 n = 0;
  for (tSDP_DISC_REC *r = SDP_FindServiceInDb(p_db, UUID_SERVCLASS_PNP_INFORMATION, nullptr); r != nullptr;
       r = SDP_FindServiceInDb(p_db, UUID_SERVCLASS_PNP_INFORMATION, r))
    n++;
  return n;
}

tSDP_STATUS SDP_GetDiRecord(UINT8 get_record_index, tSDP_DI_GET_RECORD *p_device_info, tSDP_DISCOVERY_DB *p_db) {
  if (p_device_info == nullptr || get_record_index == 0) return SDP_NO_DI_RECORD_FOUND;
  tSDP_DISC_REC *p_rec = nullptr;
  // The index counts from 1. For index 2 the first pass finds the first matching record and the
  // second pass continues after it; running out of records earlier means there is no such record.
  for (UINT8 i = 0; i < get_record_index; i++) {
    p_rec = SDP_FindServiceInDb(p_db, UUID_SERVCLASS_PNP_INFORMATION, p_rec);
    if (p_rec == nullptr) return SDP_NO_DI_RECORD_FOUND;
  }
  tSDP_DI_RECORD &d = p_device_info->rec;
  disc_text(p_rec, ATTR_ID_CLIENT_EXE_URL, d.client_executable_url);
  disc_text(p_rec, ATTR_ID_SERVICE_DESCRIPTION, d.service_description);
  disc_text(p_rec, ATTR_ID_DOCUMENTATION_URL, d.documentation_url);
  // Each read stands to the left of "&& all" so that it runs even after an earlier one failed. A
  // record without a product id still delivers its vendor and version, and the status reports the
  // gap. Missing texts do not affect the status.
  bool all = disc_u16(p_rec, ATTR_ID_SPECIFICATION_ID, &p_device_info->spec_id);
  all = disc_u16(p_rec, ATTR_ID_VENDOR_ID, &d.vendor) && all;
  all = disc_u16(p_rec, ATTR_ID_VENDOR_ID_SOURCE, &d.vendor_id_source) && all;
  all = disc_u16(p_rec, ATTR_ID_PRODUCT_ID, &d.product) && all;
  all = disc_u16(p_rec, ATTR_ID_PRODUCT_VERSION, &d.version) && all;
  tSDP_DISC_ATTR *a = SDP_FindAttributeInRec(p_rec, ATTR_ID_PRIMARY_RECORD);
  if (a != nullptr && SDP_DISC_ATTR_TYPE(a->attr_len_type) == BOOLEAN_DESC_TYPE)
    d.primary_record = a->attr_value.u8;
  else
    all = false;
  return all ? SDP_SUCCESS : SDP_ERR_ATTR_NOT_PRESENT;
}
