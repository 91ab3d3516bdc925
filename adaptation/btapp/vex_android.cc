// The in-memory device table and inquiry database, the glue's UI record and lock, and the
// remote-name UTF-8 check. Nothing is loaded from or written to storage: the framework
// adds its bonded devices again after every start.
#include "vex_android.h"

#include <cstdio>
#include <cstring>

#include "bt_trace.h"
#include "btapp_dm.h"

tBTUI_DEVICE_DB btui_device_db;
tBTUI_INQ_DB btui_inq_db;
tBTUI_CB btui_cb;
// General bonding without MITM protection: what every enable sets, and the value before the
// first enable so that a stack run without the glue's enable still bonds.
tBTUI_CFG btui_cfg = {4};

// The mutex is built on the first call, so it is ready whichever static initialiser or thread asks
// first.
std::recursive_mutex &btapp_glue_mutex() {
  static std::recursive_mutex m;
  return m;
}

namespace {

constexpr UINT32 kTrc = TRACE_LAYER_NONE | TRACE_ORG_APPL;

bool same(const BD_ADDR a, const BD_ADDR b) { return std::memcmp(a, b, BD_ADDR_LEN) == 0; }

// Summed in 16 bits because the result can leave the INT8 range: 127 + 30 is 157. A device at -50
// with the bonus of 30 sorts as -20, ahead of a plain one at -40.
INT16 sort_key(const tBTUI_DEV_RECORD &r) { return static_cast<INT16>(r.rssi + r.sort_bonus); }

// The class of device is passed as zeros, not taken from the record, and the key is null unless
// link_key_present is set.
void add_one(const tBTUI_DEV_RECORD &r) {
  static const UINT8 kNoClass[3] = {0, 0, 0};
  btapp_dm_ops().add_device(r.bd_addr, kNoClass, r.link_key_present ? r.link_key : nullptr, r.trusted_mask,
                            r.is_trusted, r.key_type, r.io_cap);
}

}  // namespace

void btui_nv_init_device_db(void) {}
void btui_nv_init_fm_db(void) {}
void btui_nv_store_device_db(void) {}
void btui_nv_store_fm_db(void) {}
void btui_store_bt_enable_setting(UINT8) {}
void btui_store_local_name(const char *) {}
void btui_store_visibility_setting(UINT8) {}
void btui_platform_startup(void) {}

// Resets the bonded table and its defaults only; the inquiry database keeps its contents. The
// storage hooks run after the lock is released.
void btui_init_device_db(void) {
  {
    BTAPP_GLUE_LOCK();
    std::memset(&btui_device_db, 0, sizeof(btui_device_db));
    btui_device_db.bt_enabled = 1;
    btui_device_db.visibility = 1;
    std::snprintf(btui_device_db.local_name, sizeof(btui_device_db.local_name), "%s", BTUI_DEFAULT_LOCAL_NAME);
  }
  btui_nv_init_device_db();
  btui_nv_init_fm_db();
}

tBTUI_DEV_RECORD *btui_get_device_record(const BD_ADDR bd_addr) {
  BTAPP_GLUE_LOCK();
  // Only used slots count: a cleared slot holds an all-zero address and could otherwise match one.
  for (tBTUI_DEV_RECORD &r : btui_device_db.device)
    if (r.in_use && same(r.bd_addr, bd_addr)) return &r;
  return nullptr;
}

tBTUI_DEV_RECORD *btui_get_inquiry_record(const BD_ADDR bd_addr) {
  BTAPP_GLUE_LOCK();
  for (tBTUI_DEV_RECORD &r : btui_inq_db.remote_device)
    if (same(r.bd_addr, bd_addr)) return &r;
  return nullptr;
}

// A bonded record takes precedence over an inquiry record, even when it has no name of its own,
// and an alias over the name. The pointer leads into the table, so the caller must hold the lock
// while using it.
const char *btui_get_dev_name(const BD_ADDR bd_addr) {
  BTAPP_GLUE_LOCK();
  tBTUI_DEV_RECORD *r = btui_get_device_record(bd_addr);
  if (r == nullptr) r = btui_get_inquiry_record(bd_addr);
  if (r == nullptr) return nullptr;
  if (r->alias[0] != '\0') return r->alias;
  if (r->name[0] != '\0') return r->name;
  return nullptr;
}

// Takes the first free slot without looking for an existing record of the address; null when all
// 25 are in use.
tBTUI_DEV_RECORD *btui_alloc_device_record(const BD_ADDR bd_addr) {
  BTAPP_GLUE_LOCK();
  for (tBTUI_DEV_RECORD &r : btui_device_db.device) {
    if (r.in_use) continue;
    std::memset(&r, 0, sizeof(r));
    r.in_use = 1;
    std::memcpy(r.bd_addr, bd_addr, BD_ADDR_LEN);
    return &r;
  }
  return nullptr;
}

BOOLEAN btui_store_device(const tBTUI_DEV_RECORD *p_rec) {
  if (p_rec == nullptr) return FALSE;
  {
    BTAPP_GLUE_LOCK();
    tBTUI_DEV_RECORD *slot = nullptr;
    for (tBTUI_DEV_RECORD &r : btui_device_db.device) {
      // Used slots come first, so an existing record of this address is met before the first free
      // slot. The first hit therefore either replaces that record or appends a new one.
      if (!r.in_use || same(r.bd_addr, p_rec->bd_addr)) {
        slot = &r;
        break;
      }
    }
    if (slot == nullptr) return FALSE;
    // The caller may pass a pointer into the table itself; a record already in its slot is not
    // copied.
    if (slot != p_rec) std::memmove(slot, p_rec, sizeof(*slot));
    slot->in_use = 1;
    if (bt_trace_enabled(appl_trace_level, TRACE_TYPE_DEBUG)) {
      char addr[18];
      btapp_bd_str(slot->bd_addr, addr);
      LogMsg(kTrc | TRACE_TYPE_DEBUG, "store device %s, services = %08X", addr, slot->services);
    }
  }
  btui_nv_store_device_db();
  return TRUE;
}

void btui_delete_device(const BD_ADDR bd_addr) {
  {
    BTAPP_GLUE_LOCK();
    tBTUI_DEV_RECORD *db = btui_device_db.device;
    int at = -1;
    for (int i = 0; i < BTUI_NUM_REM_DEVICE; ++i) {
      if (same(db[i].bd_addr, bd_addr)) {
        at = i;
        break;
      }
    }
    if (at >= 0) {
      // Closes the gap to keep the used slots packed. With slots 0 to 3 used and slot 1 deleted,
      // last is 3: slots 2 and 3 move to 1 and 2, and slot 3 is cleared.
      int last = at;  // the last used slot at or after the match
      for (int i = at + 1; i < BTUI_NUM_REM_DEVICE && db[i].in_use; ++i) last = i;
      for (int i = at; i < last; ++i) db[i] = db[i + 1];
      std::memset(&db[last], 0, sizeof(db[last]));
    }
  }
  btui_nv_store_device_db();
}

void btui_add_devices(void) {
  tBTUI_DEV_RECORD copy[BTUI_NUM_REM_DEVICE];
  {
    BTAPP_GLUE_LOCK();
    // Works from a copy so that the device manager is called without the lock held.
    std::memcpy(copy, btui_device_db.device, sizeof(copy));
  }
  for (const tBTUI_DEV_RECORD &r : copy)
    if (r.in_use && (r.link_key_present || r.is_trusted)) add_one(r);
}

void btapp_dm_sec_add_device(const tBTUI_DEV_RECORD *p_rec) {
  if (p_rec != nullptr) add_one(*p_rec);
}

// One insertion step: entries before index must already be sorted, and the entry can only move
// towards the front. With keys -40, -60 and -50 at index 2, -60 moves down and -50 lands at 1.
// Equal keys keep their order, and entries of unknown strength are passed over.
void btapp_dm_sort_inq_db(int index) {
  BTAPP_GLUE_LOCK();
  tBTUI_DEV_RECORD *db = btui_inq_db.remote_device;
  if (index <= 0 || index >= BTUI_NUM_REM_DEVICE || db[index].rssi == BTUI_RSSI_NONE) return;
  const tBTUI_DEV_RECORD moved = db[index];
  int i = index - 1;
  for (; i >= 0; --i) {
    if (db[i].rssi != BTUI_RSSI_NONE && sort_key(db[i]) >= sort_key(moved)) break;
    db[i + 1] = db[i];
  }
  db[i + 1] = moved;
}

BOOLEAN btapp_dm_chk_inq_db(const tBTA_DM_INQ_RES *p_res) {
  BTAPP_GLUE_LOCK();
  const int count = btui_inq_db.rem_index < BTUI_NUM_REM_DEVICE ? btui_inq_db.rem_index : BTUI_NUM_REM_DEVICE;
  for (int i = 0; i < count; ++i) {
    tBTUI_DEV_RECORD &r = btui_inq_db.remote_device[i];
    if (!same(r.bd_addr, p_res->bd_addr)) continue;
    r.rssi = p_res->rssi;
    // Sorting may put another device into this slot, so r must not be used afterwards.
    btapp_dm_sort_inq_db(i);
    return TRUE;
  }
  return FALSE;
}

tBTUI_DEV_RECORD *btapp_dm_db_get_device_info(const BD_ADDR bd_addr) {
  BTAPP_GLUE_LOCK();
  tBTUI_DEV_RECORD *r = btui_get_device_record(bd_addr);
  if (r != nullptr) return r;
  for (tBTUI_DEV_RECORD &q : btui_inq_db.remote_device)
    if (q.in_use && same(q.bd_addr, bd_addr)) return &q;
  return nullptr;
}

BOOLEAN btui_copy_device_record(const BD_ADDR bd_addr, tBTUI_DEV_RECORD *p_out) {
  BTAPP_GLUE_LOCK();
  const tBTUI_DEV_RECORD *r = btui_get_device_record(bd_addr);
  if (r == nullptr) return FALSE;
  *p_out = *r;
  return TRUE;
}

BOOLEAN btui_copy_inquiry_record(const BD_ADDR bd_addr, tBTUI_DEV_RECORD *p_out) {
  BTAPP_GLUE_LOCK();
  const tBTUI_DEV_RECORD *r = btui_get_inquiry_record(bd_addr);
  if (r == nullptr) return FALSE;
  *p_out = *r;
  return TRUE;
}

// Checks the lead and continuation bit patterns only. For 41 C3 A9 E2 82 00, the E2 needs two
// continuation bytes but the second is the NUL, so the text is cut at index 3 and no part of the
// broken character remains.
void vex_util_rname_simple_check(char *text, int length) {
  if (text == nullptr) return;
  auto *p = reinterpret_cast<UINT8 *>(text);
  int i = 0;
  while (i < length && p[i] != 0) {
    const UINT8 b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    int need;
    if ((b & 0xE0) == 0xC0) need = 1;
    else if ((b & 0xF0) == 0xE0) need = 2;
    else if ((b & 0xF8) == 0xF0) need = 3;
    else need = -1;  // a continuation byte in lead position, or 11111xxx
    bool ok = need > 0;
    for (int k = 1; ok && k <= need; ++k)
      ok = i + k < length && (p[i + k] & 0xC0) == 0x80;
    if (!ok) {
      p[i] = 0;
      return;
    }
    i += need + 1;
  }
}
