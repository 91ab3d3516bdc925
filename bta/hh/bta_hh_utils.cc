/*
 * Manages the table of device blocks and decodes boot-protocol reports. A block is claimed by
 * address in bta_hh_find_cb, filled by bta_hh_add_device_to_list and returned to the free state by
 * bta_hh_clean_up_kdev, which also drops its handle mapping and descriptor. The report parser
 * works apart from the blocks and keeps one keyboard state in bta_hh_cb, so its reports have to be
 * passed in order.
 */
#include <cstring>

#include "bta_hh_int.h"

namespace {

bool zero_addr(const BD_ADDR a) {
  for (size_t i = 0; i < BD_ADDR_LEN; ++i)
    if (a[i] != 0) return false;
  return true;
}

}  // namespace

UINT8 bta_hh_find_cb(const BD_ADDR bda) {
  // Cleaned blocks hold an all-zero address, so a zero address would match one of them by
  // accident.
  if (!zero_addr(bda))
    for (UINT8 i = 0; i < BTA_HH_MAX_KNOWN; ++i)
      if (std::memcmp(bta_hh_cb.kdev[i].addr, bda, BD_ADDR_LEN) == 0) return i;
  // A block whose open still waits for its search is not free, though no device is entered yet.
  for (UINT8 i = 0; i < BTA_HH_MAX_KNOWN; ++i)
    if (!bta_hh_cb.kdev[i].in_use && bta_hh_cb.kdev[i].state != BTA_HH_W4_CONN_ST) {
      // Writing the address claims the block: a further lookup for this device finds it even
      // before in_use is set.
      std::memcpy(bta_hh_cb.kdev[i].addr, bda, BD_ADDR_LEN);
      return i;
    }
  return BTA_HH_IDX_INVALID;
}

BOOLEAN bta_hh_tod_spt(tBTA_HH_DEV_CB *p_cb, UINT8 sub_class) {
  // For example subclass 0x80 becomes 0x20, which the list maps to BTA_HH_APP_ID_MI.
  const UINT8 tod = sub_class >> 2;
  for (UINT8 i = 0; i < p_bta_hh_cfg->max_devt_spt; ++i)
    if (p_bta_hh_cfg->p_devt_list[i].tod == tod) {
      p_cb->app_id = p_bta_hh_cfg->p_devt_list[i].app_id;
      return TRUE;
    }
  return FALSE;
}

void bta_hh_add_device_to_list(tBTA_HH_DEV_CB *p_cb, UINT8 handle, UINT16 attr_mask, const UINT8 *p_dscp,
                               UINT16 dscp_len, UINT8 sub_class, UINT8 app_id) {
  p_cb->hid_handle = handle;
  p_cb->in_use = TRUE;
  p_cb->attr_mask = attr_mask;
  p_cb->sub_class = sub_class;
  p_cb->app_id = app_id;
  // A null descriptor keeps the stored one, while a non-null pointer with length 0 removes it.
  if (p_dscp == nullptr) return;
  if (p_cb->dscp_info.dsc_list != nullptr) GKI_freebuf(p_cb->dscp_info.dsc_list);
  p_cb->dscp_info.dsc_list = nullptr;
  p_cb->dscp_info.dl_len = 0;
  if (dscp_len == 0) return;
  auto *p = static_cast<UINT8 *>(GKI_getbuf(dscp_len));
  // The device stays entered without a descriptor; list and length were cleared above and still
  // agree.
  if (p == nullptr) return;
  std::memcpy(p, p_dscp, dscp_len);
  p_cb->dscp_info.dsc_list = p;
  p_cb->dscp_info.dl_len = dscp_len;
}

void bta_hh_clean_up_kdev(tBTA_HH_DEV_CB *p_cb) {
  // Must come before the memset, which wipes the handle needed to find the mapping.
  if (p_cb->hid_handle < BTA_HH_MAX_KNOWN) bta_hh_cb.cb_index[p_cb->hid_handle] = BTA_HH_IDX_INVALID;
  if (p_cb->dscp_info.dsc_list != nullptr) GKI_freebuf(p_cb->dscp_info.dsc_list);
  const UINT8 index = p_cb->index;
  std::memset(p_cb, 0, sizeof(*p_cb));
  p_cb->index = index;
  p_cb->hid_handle = BTA_HH_INVALID_HANDLE;
  p_cb->state = BTA_HH_IDLE_ST;
}

void BTA_HhParseBootRpt(tBTA_HH_BOOT_RPT *p_data, const UINT8 *p_report, UINT16 report_len) {
  std::memset(p_data, 0, sizeof(*p_data));
  if (p_report == nullptr || report_len == 0) return;
  const UINT8 *p = p_report + 1;
  const UINT16 n = static_cast<UINT16>(report_len - 1);
  switch (p_report[0]) {
    case BTA_HH_KEYBD_RPT_ID: {
      p_data->dev_type = BTA_HH_KEYBD_RPT_ID;
      if (n < 2) return;
      tBTA_HH_KB_CB &kb = bta_hh_cb.kb_cb;
      tBTA_HH_KEYBD_RPT &r = p_data->data_rpt.keybd_rpt;
      static constexpr UINT8 kMods[4] = {0x11, 0x22, 0x44, 0x88};
      UINT8 *flags[4] = {&r.ctrl_pressed, &r.shift_pressed, &r.alt_pressed, &r.gui_pressed};
      for (int i = 0; i < 4; ++i) {
        // Each mask covers the left and right key of one modifier: 0x02 and 0x20 both match 0x22
        // and set shift.
        kb.mod_key[i] = (p[0] & kMods[i]) != 0;
        *flags[i] = kb.mod_key[i];
        if (kb.mod_key[i]) APPL_TRACE_DEBUG("Mod Key[%02x] pressed", kMods[i]);
      }
      const UINT16 keys = n - 1 < 8 ? static_cast<UINT16>(n - 1) : 8;
      UINT8 now[8] = {};
      std::memcpy(now, p + 1, keys);
      UINT8 count = 0;
      for (UINT16 i = 0; i < keys; ++i) {
        // If the last report held 04 05 and this one holds 04 05 06, only 06 is passed on. Zero
        // fillers are skipped in the same way while the last report contains a zero, and a held
        // lock key does not toggle again.
        if (std::memchr(kb.last_report, now[i], sizeof(kb.last_report)) != nullptr) continue;  // still held
        if (now[i] == 0x39)
          kb.caps_lock = !kb.caps_lock;
        else if (now[i] == 0x53)
          kb.num_lock = !kb.num_lock;
        else if (count < BTA_HH_MAX_RPT_CHARS)  // the boot report's six key slots
          r.this_char[count++] = now[i];
        r.caps_lock = kb.caps_lock;
      }
      // Replaces the whole list, so a released key counts as new when it is pressed again.
      std::memcpy(kb.last_report, now, sizeof(now));
      break;
    }
    case BTA_HH_MOUSE_RPT_ID:
      p_data->dev_type = BTA_HH_MOUSE_RPT_ID;
      // Buttons and both movements must be present; a shorter report yields the device type with
      // zero values. The casts make 0xFF a movement of -1.
      if (n > 2) {
        p_data->data_rpt.mice_rpt.mouse_button = p[0] & 0x07;
        p_data->data_rpt.mice_rpt.delta_x = static_cast<INT8>(p[1]);
        p_data->data_rpt.mice_rpt.delta_y = static_cast<INT8>(p[2]);
      }
      break;
    default: APPL_TRACE_DEBUG("Unknown boot report: %d", p_report[0]); break;
  }
}
