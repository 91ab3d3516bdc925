// Device records of the device manager: lookup by address and handle, allocation with
// replacement (records without a link key go first, oldest first), bonded devices added
// by the application layer, and the maker's Device Identification extension attributes.
#include <cstring>

#include "btm_int.h"
#include "btu_ext.h"
#include "sdp_api.h"

namespace {

// Registered Bluetooth SIG company identifier used as the Device Identification vendor id.
constexpr UINT16 BTM_DI_VENDOR_ID = 0x000F;
constexpr UINT16 ATTR_ID_EXT_BRAND = 0x8001;
constexpr UINT16 ATTR_ID_EXT_PIN_CODE = 0x8002;

UINT16 acl_handle_of(const BD_ADDR bda) {
  tACL_CONN *p = btm_bda_to_acl(bda);
  return p != nullptr ? p->hci_handle : BTM_INVALID_HANDLE;
}

// Wipes the whole slot first, so no key, name or flag of an earlier device survives. The timestamp
// is left at 0, so callers must set it. The handle is BTM_INVALID_HANDLE when no ACL link to the
// address exists.
void fresh_record(tBTM_SEC_DEV_REC *p, const BD_ADDR bda) {
  std::memset(p, 0, sizeof(*p));
  p->sec_flags = BTM_SEC_IN_USE;
  std::memcpy(p->bd_addr, bda, BD_ADDR_LEN);
  p->hci_handle = acl_handle_of(bda);
}

}  // namespace

// ---- The local Device Identification record in the SDP database.
UINT32 btm_di_get_local_record(void) {
  tSDP_DI_GET_RECORD rec;
  UINT32 handle = 0;
  // Zero stands for "no record"; the callers below test for it.
  return SDP_GetLocalDiRecord(&rec, &handle) == SDP_SUCCESS ? handle : 0;
}

BOOLEAN btm_di_set_local_record(UINT16 vendor, UINT16 vendor_src, UINT16 product, UINT16 version,
                                const char *description, UINT32 *p_handle) {
  tSDP_DI_RECORD rec{};
  rec.vendor = vendor;
  rec.vendor_id_source = vendor_src;
  rec.product = product;
  rec.version = version;
  rec.primary_record = TRUE;
  // The zeroed record and the one-byte-shorter limit keep a cut description NUL-terminated.
  if (description != nullptr) std::strncpy(rec.service_description, description, sizeof(rec.service_description) - 1);
  return SDP_SetLocalDiRecord(&rec, p_handle) == SDP_SUCCESS ? TRUE : FALSE;
}

BOOLEAN btm_di_add_uint_attr(UINT32 handle, UINT16 attr_id, UINT8 len, UINT32 value) {
  UINT8 b[4];
  // Stores the value most significant byte first, as SDP expects: len 2 and value 0x0001 shift by
  // 8, then 0, giving 00 01.
  for (UINT8 i = 0; i < len && i < 4; i++) b[i] = static_cast<UINT8>(value >> (8 * (len - 1 - i)));
  return SDP_AddAttribute(handle, attr_id, UINT_DESC_TYPE, len > 4 ? 4 : len, b);
}

BOOLEAN btm_di_add_uuid_seq(UINT32 handle, UINT16 attr_id, UINT16 uuid) {
  return SDP_AddUuidSequence(handle, attr_id, 1, &uuid);
}

// The in-use test matters because a freed slot still holds its old address.
tBTM_SEC_DEV_REC *btm_find_dev(const UINT8 *bd_addr) {
  if (bd_addr == nullptr) return nullptr;
  for (auto &r : btm_cb.sec_dev_rec)
    if ((r.sec_flags & BTM_SEC_IN_USE) && std::memcmp(r.bd_addr, bd_addr, BD_ADDR_LEN) == 0) return &r;
  return nullptr;
}

// Records made without an ACL link hold BTM_INVALID_HANDLE, so pass only the handle of a real
// link.
tBTM_SEC_DEV_REC *btm_find_dev_by_handle(UINT16 handle) {
  for (auto &r : btm_cb.sec_dev_rec)
    if ((r.sec_flags & BTM_SEC_IN_USE) && r.hci_handle == handle) return &r;
  return nullptr;
}

// Makes no check for an existing record, so look the address up first, as btm_find_or_alloc_dev
// does, or the device gets two records.
tBTM_SEC_DEV_REC *btm_sec_alloc_dev(const BD_ADDR bd_addr) {
  tBTM_SEC_DEV_REC *p = nullptr;
  for (auto &r : btm_cb.sec_dev_rec)
    if (!(r.sec_flags & BTM_SEC_IN_USE)) {
      p = &r;
      break;
    }
  if (p == nullptr) {
    // Full: the oldest record without a link key, else the oldest of all.
    tBTM_SEC_DEV_REC *oldest_nokey = nullptr, *oldest = nullptr;
    // One pass tracks both candidates. With timestamps 4 (has a key), 7 and 9 (no key), the record
    // stamped 7 is replaced, although 4 is older.
    for (auto &r : btm_cb.sec_dev_rec) {
      if (oldest == nullptr || r.timestamp < oldest->timestamp) oldest = &r;
      if (!(r.sec_flags & BTM_SEC_LINK_KEY_KNOWN) &&
          (oldest_nokey == nullptr || r.timestamp < oldest_nokey->timestamp))
        oldest_nokey = &r;
    }
    p = oldest_nokey != nullptr ? oldest_nokey : oldest;
  }
  // A replaced record is overwritten in place, so a pointer kept from before now shows the new
  // device.
  fresh_record(p, bd_addr);
  // The class of device comes from the inquiry database if the address is there, else from the
  // pending connection if it is the same device; otherwise it stays zero.
  if (tBTM_INQ_INFO *inq = BTM_InqDbRead(bd_addr)) {
    std::memcpy(p->dev_class, inq->results.dev_class, 3);
  } else if (std::memcmp(bd_addr, btm_cb.connecting_bda, BD_ADDR_LEN) == 0) {
    std::memcpy(p->dev_class, btm_cb.connecting_dc, 3);
  }
  // The shared counter gives newer records larger stamps. Lookups don't touch it, so age here
  // means time since being added, not since last use.
  p->timestamp = btm_cb.dev_rec_count++;
  return p;
}

tBTM_SEC_DEV_REC *btm_find_or_alloc_dev(const BD_ADDR bd_addr) {
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_find_or_alloc_dev");
  tBTM_SEC_DEV_REC *p = btm_find_dev(bd_addr);
  if (p != nullptr) return p;
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_find_or_alloc_dev: allocating a record");
  return btm_sec_alloc_dev(bd_addr);
}

void btm_sec_free_dev(tBTM_SEC_DEV_REC *p_dev_rec) {
  // Clearing the flags also drops the link-key mark; the other fields stay until the slot is
  // reused.
  if (p_dev_rec != nullptr) p_dev_rec->sec_flags = 0;
}

BOOLEAN BTM_SecAddDevice(const BD_ADDR bd_addr, const UINT8 *dev_class, const char *bd_name,
                         const UINT8 *features, const UINT32 trusted_mask[3], const UINT8 *link_key,
                         UINT8 key_type, UINT8 io_cap) {
  tBTM_SEC_DEV_REC *p = btm_find_dev(bd_addr);
  if (p == nullptr) {
    for (auto &r : btm_cb.sec_dev_rec)
      if (!(r.sec_flags & BTM_SEC_IN_USE)) {
        p = &r;
        break;
      }
    // Unlike btm_sec_alloc_dev, this never evicts a record: a full table makes the call fail.
    if (p == nullptr) return FALSE;
    fresh_record(p, bd_addr);
  }
  p->timestamp = btm_cb.dev_rec_count++;
  if (dev_class != nullptr) std::memcpy(p->dev_class, dev_class, 3);
  std::memset(p->sec_bd_name, 0, sizeof(p->sec_bd_name));
  if (bd_name != nullptr && bd_name[0] != '\0') {
    std::strncpy(reinterpret_cast<char *>(p->sec_bd_name), bd_name, BTM_MAX_REM_NAME_STORED - 1);
    p->sec_flags |= BTM_SEC_NAME_KNOWN;
  }
  // Missing features are zeroed, which makes btm_dev_support_switch answer FALSE. A null class,
  // mask or key instead leaves what the record already holds.
  if (features != nullptr) std::memcpy(p->features, features, 8);
  else std::memset(p->features, 0, 8);
  if (trusted_mask != nullptr) std::memcpy(p->trusted_mask, trusted_mask, sizeof(p->trusted_mask));
  if (link_key != nullptr) {
    BTM_LTRACE(TRACE_TYPE_EVENT, "BTM_SecAddDevice()  BDA: %02x:%02x:%02x:%02x:%02x:%02x", bd_addr[0],
               bd_addr[1], bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
    p->sec_flags |= BTM_SEC_LINK_KEY_KNOWN;
    std::memcpy(p->link_key, link_key, 16);
    p->link_key_type = key_type;
  }
  p->rmt_io_caps = io_cap;
  return TRUE;
}

BOOLEAN BTM_SecDeleteDevice(const BD_ADDR bd_addr) {
  // Checked before anything changes, so a refused delete leaves both the record and the stored key
  // in place.
  if (BTM_IsAclConnectionUp(bd_addr)) {
    BTM_LTRACE(TRACE_TYPE_WARNING, "BTM_SecDeleteDevice FAILED: Cannot Delete when connection is active");
    return FALSE;
  }
  tBTM_SEC_DEV_REC *p = btm_find_dev(bd_addr);
  if (p == nullptr) return FALSE;
  // Only the flags are cleared, so bd_addr stays readable for the next call even if it points into
  // this record.
  btm_sec_free_dev(p);
  BTM_DeleteStoredLinkKey(bd_addr, nullptr);
  return TRUE;
}

char *BTM_SecReadDevName(const BD_ADDR bd_addr) {
  tBTM_SEC_DEV_REC *p = btm_find_dev(bd_addr);
  // Points into the record itself, so copy the name if it must outlive the record. A known device
  // without a name gives an empty string, an unknown one nullptr.
  return p != nullptr ? reinterpret_cast<char *>(p->sec_bd_name) : nullptr;
}

UINT8 BTM_SecAddAmpKey(void) { return 1; }

BOOLEAN btm_dev_support_switch(const BD_ADDR bd_addr) {
  if (btm_is_sco_active_by_bdaddr(bd_addr)) return FALSE;
  tBTM_SEC_DEV_REC *p = btm_find_dev(bd_addr);
  if (p == nullptr) return FALSE;
  // Bit 0x20 of the first feature byte is role switch; both ends must support it.
  return (btm_cb.devcb.local_features[0] & 0x20) && (p->features[0] & 0x20);
}

BOOLEAN TVB_ExtCreateRecord(void) {
  UINT32 handle = btm_di_get_local_record();
  // An existing record is reused and a new one made only when there is none.
  if (handle == 0 && !btm_di_set_local_record(BTM_DI_VENDOR_ID, 1, 0, 0, "", &handle)) return FALSE;
  btm_di_add_uuid_seq(handle, ATTR_ID_BROWSE_GROUP_LIST, UUID_SERVCLASS_PUBLIC_BROWSE_GROUP);
  btm_di_add_uint_attr(handle, ATTR_ID_EXT_BRAND, 2, 0x0001);
  return TRUE;
}

BOOLEAN TVB_ExtAddPinCode(void) {
  // Needs a record made earlier, since this call creates none.
  UINT32 handle = btm_di_get_local_record();
  if (handle == 0) return FALSE;
  btm_di_add_uint_attr(handle, ATTR_ID_EXT_PIN_CODE, 4, 0);
  return TRUE;
}

UINT32 tvb_sdp_show_ext(UINT8, const char *description) {
  char desc[100] = {};
  if (description != nullptr) std::strncpy(desc, description, sizeof(desc) - 1);
  UINT32 handle = 0;
  if (!btm_di_set_local_record(BTM_DI_VENDOR_ID, 1, 0x1234, 1, desc, &handle)) return 0;
  return handle;
}
