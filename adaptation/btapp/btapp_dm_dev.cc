// The glue's further device operations: renaming, trusting, bonding and unbonding a stored
// device, the user's answers to the device manager, local name and visibility, searches,
// the device list and the local Device Identification record. No tunnel method calls them
// today; the profiles' glue does. Each works on the device table under the glue lock and
// calls the application layer through the glue's ops table, never while holding the lock.
#include <cstdio>
#include <cstring>

#include "bt_trace.h"
#include "btapp_dm.h"
#include "btm_api.h"
#include "btm_link_api.h"
#include "sdp_api.h"

namespace {

constexpr UINT32 kTrc = TRACE_LAYER_NONE | TRACE_ORG_APPL;

// Stores a copy of the peer's record after `change` ran on it under the lock; FALSE when
// the peer has no record (nothing changes then).
template <typename F>
bool change_record(const BD_ADDR bd_addr, F change, tBTUI_DEV_RECORD *p_out = nullptr) {
  tBTUI_DEV_RECORD copy;
  {
    BTAPP_GLUE_LOCK();
    tBTUI_DEV_RECORD *r = btui_get_device_record(bd_addr);
    if (r == nullptr) return false;
    change(*r);
    copy = *r;
  }
  btui_store_device(&copy);
  if (p_out != nullptr) *p_out = copy;
  return true;
}

// The peer's record, made from its inquiry record (name and class) when it has none yet.
bool ensure_record(const BD_ADDR bd_addr) {
  BTAPP_GLUE_LOCK();
  if (btui_get_device_record(bd_addr) != nullptr) return true;
  tBTUI_DEV_RECORD inq;
  const bool seen = btui_copy_inquiry_record(bd_addr, &inq) == TRUE;
  tBTUI_DEV_RECORD *r = btui_alloc_device_record(bd_addr);
  if (r == nullptr) return false;
  if (seen) {
    std::memcpy(r->name, inq.name, sizeof(r->name));
    r->name[sizeof(r->name) - 1] = 0;
    std::memcpy(r->dev_class, inq.dev_class, sizeof(r->dev_class));
  }
  r->rssi = BTUI_RSSI_NONE;
  return true;
}

void copy_text(char *dst, size_t room, const char *src) {
  std::snprintf(dst, room, "%s", src != nullptr ? src : "");
}

bool matches(const tBTUI_DEV_RECORD &r, tBTA_SERVICE_MASK services) {
  return services == 0 || (r.services & services) != 0;
}

}  // namespace

BOOLEAN btui_dm_proc_loc_oob(BOOLEAN valid, const UINT8 *, const UINT8 *) { return valid; }

BOOLEAN btapp_dm_rename_device(const BD_ADDR bd_addr, const char *p_alias) {
  return change_record(bd_addr, [&](tBTUI_DEV_RECORD &r) { copy_text(r.alias, sizeof(r.alias), p_alias); });
}

BOOLEAN btapp_dm_add_device(const tBTUI_DEV_RECORD *p_rec) {
  if (p_rec == nullptr) return FALSE;
  tBTUI_DEV_RECORD copy = *p_rec;
  copy.name[sizeof(copy.name) - 1] = 0;
  copy.alias[sizeof(copy.alias) - 1] = 0;
  return btui_store_device(&copy);
}

BOOLEAN btapp_dm_set_trusted(const BD_ADDR bd_addr, tBTA_SERVICE_MASK services) {
  tBTUI_DEV_RECORD r;
  if (!change_record(bd_addr,
                     [&](tBTUI_DEV_RECORD &d) {
                       d.is_trusted = 1;
                       d.trusted_mask |= services;
                     },
                     &r))
    return FALSE;
  btapp_dm_sec_add_device(&r);
  return TRUE;
}

BOOLEAN btapp_dm_set_not_trusted(const BD_ADDR bd_addr) {
  tBTUI_DEV_RECORD r;
  if (!change_record(bd_addr, [](tBTUI_DEV_RECORD &d) { d.is_trusted = 0; }, &r)) return FALSE;
  btapp_dm_sec_add_device(&r);
  return TRUE;
}

BOOLEAN btapp_dm_bond(const BD_ADDR bd_addr) {
  {
    BTAPP_GLUE_LOCK();
    if (btui_cb.is_dd_bond) {
      LogMsg(kTrc | TRACE_TYPE_WARNING, "btapp_dm_bond: a dedicated bonding already runs");
      return FALSE;
    }
    btui_cb.is_dd_bond = 1;
    std::memcpy(btui_cb.dd_bond_bd_addr, bd_addr, BD_ADDR_LEN);
  }
  btapp_dm_ops().bond(bd_addr);
  // The bonded peer is kept even when the table is full of others: the bonding still runs.
  if (ensure_record(bd_addr)) change_record(bd_addr, [](tBTUI_DEV_RECORD &) {});
  return TRUE;
}

void btapp_dm_bond_cancel(const BD_ADDR bd_addr) {
  {
    BTAPP_GLUE_LOCK();
    btui_cb.is_dd_bond = 0;
  }
  btapp_dm_ops().bond_cancel(bd_addr);
}

BOOLEAN btapp_dm_stored_device_unbond(const BD_ADDR bd_addr) {
  btapp_dm_ops().remove_device(bd_addr);
  return change_record(bd_addr, [](tBTUI_DEV_RECORD &r) {
    r.link_key_present = 0;
    std::memset(r.link_key, 0, sizeof(r.link_key));
  });
}

BOOLEAN btapp_dm_delete_device(const BD_ADDR bd_addr) {
  btapp_dm_ops().remove_device(bd_addr);
  tBTUI_DEV_RECORD r;
  if (btui_copy_device_record(bd_addr, &r) == FALSE) return FALSE;
  btui_delete_device(bd_addr);
  return TRUE;
}

void btapp_dm_authorize_resp(const BD_ADDR bd_addr, tBTA_SERVICE_ID service, UINT8 response) {
  btapp_dm_ops().authorize_reply(bd_addr, service, response);
  if (response != BTA_DM_AUTH_PERM || service >= 32) return;
  // A service granted for good is trusted from now on; a peer not yet known gets a record.
  if (ensure_record(bd_addr)) btapp_dm_set_trusted(bd_addr, static_cast<tBTA_SERVICE_MASK>(1u << service));
}

void btapp_dm_confirm_reply(const BD_ADDR bd_addr, BOOLEAN accept) { btapp_dm_ops().confirm(bd_addr, accept); }

BOOLEAN btapp_dm_pin_code_reply(const BD_ADDR bd_addr, BOOLEAN accept, UINT8 pin_len, const UINT8 *p_pin) {
  if (accept && (p_pin == nullptr || pin_len == 0 || pin_len > PIN_CODE_LEN)) {
    LogMsg(kTrc | TRACE_TYPE_WARNING, "btapp_dm_pin_code_reply: PIN length %u refused", pin_len);
    return FALSE;
  }
  btapp_dm_ops().pin_reply(bd_addr, accept, accept ? pin_len : 0, accept ? p_pin : nullptr);
  return TRUE;
}

void btapp_dm_passkey_cancel(const BD_ADDR bd_addr) { btapp_dm_ops().passkey_cancel(bd_addr); }

void btapp_dm_set_local_name(const char *p_name) {
  char name[BTUI_DEV_NAME_LENGTH];
  copy_text(name, sizeof(name), p_name);
  vex_util_rname_simple_check(name, static_cast<int>(sizeof(name)));
  btapp_dm_ops().set_device_name(name);
  {
    BTAPP_GLUE_LOCK();
    std::memcpy(btui_device_db.local_name, name, sizeof(name));
  }
  btui_store_local_name(name);
}

void btapp_dm_set_visibility(BOOLEAN visible) {
  btapp_dm_ops().set_visibility(visible ? BTA_DM_GENERAL_DISC : BTA_DM_NON_DISC, BTA_DM_CONN);
  {
    BTAPP_GLUE_LOCK();
    btui_device_db.visibility = visible ? 1 : 0;
  }
  btui_store_visibility_setting(visible ? 1 : 0);
}

void btapp_dm_search(tBTA_SERVICE_MASK services) {
  {
    BTAPP_GLUE_LOCK();
    std::memset(&btui_inq_db, 0, sizeof(btui_inq_db));
    btui_cb.search_services = services;
  }
  tBTM_INQ_PARMS p{};
  p.mode = 0;
  p.duration = 10;
  p.max_resps = 25;
  p.report_dup = 1;
  btapp_dm_ops().search(&p, services, btui_search_cb);
}

void btapp_dm_cancel_search(void) { btapp_dm_ops().search_cancel(); }

void btapp_dm_discover_device(const BD_ADDR bd_addr, tBTA_SERVICE_MASK services) {
  btapp_dm_ops().discover(bd_addr, services, btui_discover_cb, TRUE);
}

UINT8 btapp_dm_db_get_device_list(tBTA_SERVICE_MASK services, tBTUI_DEV_RECORD *p_out, int capacity, int *p_count) {
  int n = 0;
  {
    BTAPP_GLUE_LOCK();
    for (const tBTUI_DEV_RECORD &r : btui_device_db.device) {
      if (!r.in_use) break;
      if (matches(r, services) && n < capacity && p_out != nullptr) p_out[n++] = r;
    }
    // Inquiry results not in the table follow the stored devices.
    for (const tBTUI_DEV_RECORD &r : btui_inq_db.remote_device) {
      if (!r.in_use || btui_get_device_record(r.bd_addr) != nullptr) continue;
      if (matches(r, services) && n < capacity && p_out != nullptr) p_out[n++] = r;
    }
  }
  if (p_count != nullptr) *p_count = n;
  return n > 0 ? BTAPP_DM_LIST_FOUND : BTAPP_DM_LIST_EMPTY;
}

UINT8 btapp_dm_get_di_local_record(tSDP_DI_GET_RECORD *p_rec, UINT32 *p_handle) {
  if (p_rec == nullptr || p_handle == nullptr) return SDP_ILLEGAL_PARAMETER;
  return btapp_dm_ops().get_local_di_record(p_rec, p_handle);
}

UINT8 btapp_dm_add_di_record(const tSDP_DI_RECORD *p_rec, UINT32 *p_handle) {
  if (p_rec == nullptr || p_handle == nullptr) return SDP_ILLEGAL_PARAMETER;
  return btapp_dm_ops().set_local_di_record(p_rec, p_handle);
}
