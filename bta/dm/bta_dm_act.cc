// The device manager's actions: enable and disable through the hardware manager, the
// local settings, the ACL link list and the extended inquiry response.
#include <cstring>

#include "bta_dm_int.h"
#include "btm_link_int.h"
#include "hcicmds.h"
#include "l2c_api.h"

namespace {
constexpr BD_ADDR kBdAny = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr INT32 BTA_DM_DISABLE_TIMER_MS = 5000;
constexpr INT32 BTA_DM_DISABLE_CONN_DOWN_TIMER_MS = 1000;
constexpr INT32 BTA_DM_APP_READY_TIMER_MS = 100;

void stop_timer(tGKI_TIMER_ENTRY &tle) {
  if (tle.in_use) bta_sys_stop_timer(&tle);
}
void start_timer(tGKI_TIMER_ENTRY &tle, tGKI_TIMER_CBACK cback, INT32 ms) {
  stop_timer(tle);
  tle.p_cback = cback;
  bta_sys_start_timer(&tle, 0, ms);
}

// Clears the control block: its running timers leave the timer list first, the vendor
// block goes back to its pool.
void clear_cb(tBTA_DM_SEC_CBACK *keep_cback) {
  stop_timer(bta_dm_cb.disable_timer);
  stop_timer(bta_dm_cb.app_ready_timer);
  bta_dm_pm_clear_cb();
  if (bta_dm_cb.p_zelk_block != nullptr) GKI_freebuf(bta_dm_cb.p_zelk_block);
  bta_dm_cb = tBTA_DM_CB{};
  bta_dm_cb.p_sec_cback = keep_cback;
}

void sec_cback(tBTA_DM_SEC_EVT event, tBTA_DM_SEC *p_data) {
  if (bta_dm_cb.p_sec_cback != nullptr) bta_dm_cb.p_sec_cback(event, p_data);
}

void report_disable() { sec_cback(BTA_DM_DISABLE_EVT, nullptr); }

void start_enable(tBTA_DM_SEC_CBACK *p_cback) {
  bta_sys_hw_register(BTA_SYS_HW_BLUETOOTH, bta_dm_sys_hw_cback);
  // A restart without a callback keeps the application's.
  if (p_cback != nullptr) bta_dm_cb.p_sec_cback = p_cback;
  bta_dm_cb.is_bta_dm_active = TRUE;
  bta_sys_hw_send(BTA_SYS_API_ENABLE_EVT, BTA_SYS_HW_BLUETOOTH);
}

}  // namespace

void bta_dm_reset_cb(void) {
  clear_cb(nullptr);
  bta_dm_disabling = 0;
  bta_dm_di_cb = tBTA_DM_DI_CB{};
}

// interim: bta_dm_not_built: security and bonding are not built yet; the request is dropped with a warning.
void bta_dm_not_built(BT_HDR *p_msg) {
  APPL_TRACE_WARNING("bta_dm: event 0x%04x not served", p_msg->event);
}

void bta_dm_enable(BT_HDR *p_msg) {
  tBTA_DM_SEC_CBACK *p_cback = bta_sys_body<tBTA_DM_API_ENABLE>(p_msg)->p_sec_cback;
  if (bta_dm_disabling.load() != 0) {
    // An enable queued behind a disable (the hardware manager's restart) runs once the
    // disable has reported DISABLE.
    bta_dm_cb.enable_held = TRUE;
    if (p_cback != nullptr) bta_dm_cb.p_held_cback = p_cback;
    return;
  }
  if (bta_dm_cb.is_bta_dm_active) {
    APPL_TRACE_WARNING("bta_dm_enable - device already started by another application");
    if (p_cback != nullptr) {
      tBTA_DM_SEC sec{};
      sec.enable.status = BTA_FAILURE;
      p_cback(BTA_DM_ENABLE_EVT, &sec);
    }
    return;
  }
  clear_cb(bta_dm_cb.p_sec_cback);
  start_enable(p_cback);
}

void bta_dm_sys_hw_cback(tBTA_SYS_HW_EVT status) {
  APPL_TRACE_DEBUG(" bta_dm_sys_hw_cback with event: %i", status);
  if (status == BTA_SYS_HW_ON_EVT) {
    const tBTA_DM_OPS &ops = bta_dm_ops();
    bta_sys_hw_unregister(BTA_SYS_HW_BLUETOOTH);
    clear_cb(bta_dm_cb.p_sec_cback);
    bta_dm_cb.is_bta_dm_active = TRUE;
    bta_dm_di_cb = tBTA_DM_DI_CB{};
    ops.set_dev_class(p_bta_dm_cfg->dev_class);
    ops.set_link_super_tout(p_bta_dm_cfg->link_timeout);
    ops.write_page_timeout(p_bta_dm_cfg->page_timeout);
    bta_dm_cb.cur_policy = p_bta_dm_cfg->policy_settings;
    ops.set_default_link_policy(bta_dm_cb.cur_policy);
    ops.reg_busy_level(bta_dm_bl_change_cback, nullptr, BTM_BL_UPDATE_MASK | BTM_BL_ROLE_CHG_MASK);
    tBTA_DM_SEC sec{};
    ops.get_local_addr(sec.enable.bd_addr);
    sec.enable.status = BTA_SUCCESS;
    sec_cback(BTA_DM_ENABLE_EVT, &sec);
    bta_sys_rm_register(bta_dm_rm_cback);
    bta_dm_init_pm();
    bta_sys_policy_register(bta_dm_policy_cback);
    if (ops.ext_create_record()) {
      start_timer(bta_dm_cb.app_ready_timer, bta_dm_app_ready_timer_cback, BTA_DM_APP_READY_TIMER_MS);
      bta_sys_add_uuid(0x1200);
      bta_dm_di_cb.di_num++;  // the primary record
    }
  } else if (status == BTA_SYS_HW_OFF_EVT) {
    report_disable();
    const BOOLEAN held = bta_dm_cb.enable_held;
    tBTA_DM_SEC_CBACK *p_cback = bta_dm_cb.p_held_cback != nullptr ? bta_dm_cb.p_held_cback : bta_dm_cb.p_sec_cback;
    clear_cb(nullptr);
    bta_sys_hw_unregister(BTA_SYS_HW_BLUETOOTH);
    bta_dm_cb.is_bta_dm_active = FALSE;
    if (held) {
      bta_dm_cb.p_sec_cback = p_cback;
      start_enable(nullptr);
    }
  } else {
    APPL_TRACE_DEBUG(" --- ignored event");
  }
}

void bta_dm_disable(BT_HDR *) {
  const tBTA_DM_OPS &ops = bta_dm_ops();
  ops.set_idle_timeout(kBdAny, 0);
  bta_sys_disable(BTA_SYS_HW_BLUETOOTH);
  ops.set_discoverability(0, 0, 0);
  ops.set_connectability(0, 0, 0);
  bta_dm_disable_pm();
  bta_dm_disabling = 1;
  if (ops.num_acl_links() != 0)
    start_timer(bta_dm_cb.disable_timer, bta_dm_disable_timer_cback, BTA_DM_DISABLE_TIMER_MS);
  else
    start_timer(bta_dm_cb.disable_timer, bta_dm_disable_conn_down_timer_cback, BTA_DM_DISABLE_CONN_DOWN_TIMER_MS);
}

void bta_dm_disable_timer_cback(tGKI_TIMER_ENTRY *) {
  APPL_TRACE_EVENT(" bta_dm_disable_timer_cback  ");
  const tBTA_DM_OPS &ops = bta_dm_ops();
  if (ops.num_acl_links() != 0) {
    for (int i = 0; i < bta_dm_cb.device_list.count; ++i)
      ops.remove_acl(bta_dm_cb.device_list.peer_device[i].peer_bdaddr);
    return;
  }
  // No link left: release the controller as after the last link-down, so that DISABLE
  // comes once, through the hardware manager's "off", and the module is powered down.
  bta_sys_remove_uuid(0x1200);
  bta_dm_disable_conn_down_timer_cback(nullptr);
}

void bta_dm_disable_conn_down_timer_cback(tGKI_TIMER_ENTRY *) {
  bta_sys_hw_register(BTA_SYS_HW_BLUETOOTH, bta_dm_sys_hw_cback);
  bta_sys_hw_send(BTA_SYS_API_DISABLE_EVT, BTA_SYS_HW_BLUETOOTH);
  bta_dm_disabling = 0;
}

void bta_dm_app_ready_timer_cback(tGKI_TIMER_ENTRY *) { bta_dm_set_eir(nullptr); }

void bta_dm_set_dev_name(BT_HDR *p_msg) {
  const char *name = bta_sys_body<tBTA_DM_API_SET_NAME>(p_msg)->name;
  bta_dm_ops().set_local_name(name);
  bta_dm_set_eir(name);
}

void bta_dm_set_visibility(BT_HDR *p_msg) {
  const auto *p = bta_sys_body<tBTA_DM_API_SET_VISIBILITY>(p_msg);
  bta_dm_ops().set_discoverability(p->disc_mode, 0, 0);
  bta_dm_ops().set_connectability(p->conn_mode, 0, 0);
}

void bta_dm_set_afhchannels(BT_HDR *p_msg) {
  const auto *p = bta_sys_body<tBTA_DM_API_SET_AFH_CHANNELS>(p_msg);
  bta_dm_ops().set_afh_channels(p->first, p->last);
}

void bta_dm_reg_wifi_chan_notif(BT_HDR *p_msg) {
  const auto *p = bta_sys_body<tBTA_DM_API_REG_WIFI>(p_msg);
  bta_dm_ops().reg_wifi_chan_notif(p->p_cback, reinterpret_cast<void *>(static_cast<uintptr_t>(p->flag)));
}

void bta_dm_tx_inqpower(BT_HDR *p_msg) {
  const INT8 power = bta_sys_body<tBTA_DM_API_TX_INQPWR>(p_msg)->tx_power;
  if (bta_dm_ops().write_inq_tx_power(power) == BTM_ILLEGAL_VALUE)
    APPL_TRACE_ERROR("Invalid Inquiry Tx Power: %d", power);
}

void bta_dm_enable_test_mode(BT_HDR *) { bta_dm_ops().enable_test_mode(); }
void bta_dm_disable_test_mode(BT_HDR *) { bta_dm_ops().device_reset(); }

void bta_dm_set_afh_channel_assesment(BT_HDR *p_msg) {
  bta_dm_ops().set_afh_assessment(bta_sys_body<tBTA_DM_API_SET_AFH_ASSESSMENT>(p_msg)->enable);
}

// ---- Seam
namespace {
void get_local_addr(BD_ADDR bd_addr) { BTM_GetLocalDeviceAddr(bd_addr); }
tBTM_STATUS device_reset() { return BTM_DeviceReset(nullptr); }
}  // namespace

const tBTA_DM_OPS bta_dm_default_ops = {
    BTM_SetDeviceClass,      BTM_SetDefaultLinkSuperTout, BTM_WritePageTimeout,   BTM_SetDefaultLinkPolicy,
    BTM_RegBusyLevelNotif,   get_local_addr,              TVB_ExtCreateRecord,    L2CA_SetIdleTimeoutByBdAddr,
    BTM_SetDiscoverability,  BTM_SetConnectability,       BTM_GetNumAclLinks,     btm_remove_acl,
    BTM_SetLocalDeviceName,  BTM_ReadLocalDeviceName,     BTM_WriteInquiryTxPower, BTM_SetAfhChannels,
    BTM_RegForWifiChanNotif, BTM_EnableTestMode,          device_reset,           BTM_SetAfhChannelAssessment,
    BTM_IsDeviceUp,          BTM_WriteEIR,                SDP_SetLocalDiRecord,   SDP_GetLocalDiRecord,
    SDP_GetDiRecord,
};

namespace {
std::atomic<const tBTA_DM_OPS *> g_ops{&bta_dm_default_ops};
}  // namespace

void bta_dm_set_ops(const tBTA_DM_OPS *p_ops) { g_ops = p_ops != nullptr ? p_ops : &bta_dm_default_ops; }
const tBTA_DM_OPS &bta_dm_ops(void) { return *g_ops.load(); }

// ---- Extended inquiry response
namespace {
constexpr int kNameRoom = 222;       // room the name leaves for the other fields: 222 - length
constexpr int kNameShortenBase = 220;  // a name longer than 220 - 2 x UUIDs is shortened
constexpr size_t kMaxLocalName = 248;

int num_uuids(const UINT32 mask[2]) {
  int n = 0;
  for (int i = 0; i < BTM_EIR_MAX_SERVICES; ++i)
    if ((mask[i / 32] >> (i % 32)) & 1) ++n;
  return n;
}
}  // namespace

void bta_dm_set_eir(const char *local_name) {
  if (bta_dm_cb.disable_timer.in_use || bta_dm_cb.app_ready_timer.in_use) return;
  const tBTA_DM_OPS &ops = bta_dm_ops();
  if (local_name == nullptr) {
    char *p_name = nullptr;
    if (ops.read_local_name(&p_name) != BTM_SUCCESS) APPL_TRACE_ERROR("Fail to read local device name for EIR");
    local_name = p_name;
  }
  auto *p_buf = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
  if (p_buf == nullptr) {
    APPL_TRACE_ERROR("bta_dm_set_eir couldn't allocate buffer");
    return;
  }
  if (GKI_get_buf_size(p_buf) < BT_HDR_SIZE + HCIC_EIR_DATA_OFFSET + HCIC_EIR_LEN) {
    GKI_freebuf(p_buf);
    APPL_TRACE_ERROR("bta_dm_set_eir couldn't allocate buffer");
    return;
  }
  UINT8 *const start = p_buf->data + HCIC_EIR_DATA_OFFSET;
  std::memset(start, 0, HCIC_EIR_LEN);
  UINT8 *p = start;
  APPL_TRACE_DEBUG("BTA is generating EIR");

  const tBTA_DM_EIR_CONF &cfg = *p_bta_dm_eir_cfg;
  int name_len = local_name != nullptr ? static_cast<int>(strnlen(local_name, kMaxLocalName)) : 0;
  UINT8 name_type = BTM_EIR_COMPLETE_LOCAL_NAME_TYPE;
  if (name_len > cfg.bta_dm_eir_min_name_len && name_len > kNameShortenBase - 2 * num_uuids(bta_dm_cb.eir_uuid)) {
    APPL_TRACE_WARNING("BTA EIR: local name is shortened");
    name_len = cfg.bta_dm_eir_min_name_len;
    name_type = BTM_EIR_SHORTENED_LOCAL_NAME_TYPE;
  }
  *p++ = static_cast<UINT8>(name_len + 1);
  *p++ = name_type;
  if (name_len > 0) std::memcpy(p, local_name, static_cast<size_t>(name_len));
  p += name_len;
  int room = kNameRoom - name_len;

  if (room > 4) {
    UINT8 *p_type = p + 1;
    UINT8 *p_uuid = p + 2;
    UINT8 n = 0;
    *p_type = BTM_GetEirSupportedServices(bta_dm_cb.eir_uuid, &p_uuid, static_cast<UINT8>((room - 2) / 2), &n);
    if (*p_type == BTM_EIR_MORE_16BITS_UUID_TYPE) APPL_TRACE_WARNING("BTA EIR: UUID 16-bit list is truncated");
    p[0] = static_cast<UINT8>(2 * n + 1);
    p += 2 * n + 2;
    room -= 2 * n + 2;
  }

  if (cfg.bta_dm_eir_flag_len > 0 && cfg.bta_dm_eir_flag_len + 1 < room) {
    *p++ = static_cast<UINT8>(cfg.bta_dm_eir_flag_len + 1);
    *p++ = 0x01;
    std::memcpy(p, cfg.bta_dm_eir_flags, cfg.bta_dm_eir_flag_len);
    p += cfg.bta_dm_eir_flag_len;
    room -= cfg.bta_dm_eir_flag_len + 2;
  }

  UINT8 *p_manufac_len = nullptr;
  if (cfg.bta_dm_eir_manufac_spec_len > 0 && cfg.bta_dm_eir_manufac_spec_len + 1 < room) {
    p_manufac_len = p;
    *p++ = static_cast<UINT8>(cfg.bta_dm_eir_manufac_spec_len + 1);
    *p++ = 0xFF;
    std::memcpy(p, cfg.bta_dm_eir_manufac_spec, cfg.bta_dm_eir_manufac_spec_len);
    p += cfg.bta_dm_eir_manufac_spec_len;
    room -= cfg.bta_dm_eir_manufac_spec_len + 2;
  }

  if (bta_dm_cb.p_zelk_block != nullptr) {
    const int total = bta_dm_cb.p_zelk_block[0];
    if (total + 3 < room) {
      if (p_manufac_len != nullptr) {
        *p_manufac_len = static_cast<UINT8>(*p_manufac_len + total);
        room -= total;
      } else {
        *p++ = static_cast<UINT8>(total + 3);
        *p++ = 0xFF;
        *p++ = static_cast<UINT8>(BTA_DM_EIR_COMPANY_ID & 0xFF);
        *p++ = static_cast<UINT8>(BTA_DM_EIR_COMPANY_ID >> 8);
        room -= total + 4;
      }
      std::memcpy(p, bta_dm_cb.p_zelk_block + 1, static_cast<size_t>(total));
      p += total;
    }
  }
  // The rest of the zeroed area ends the data.
  ops.write_eir(p_buf);
}

void bta_dm_eir_update_uuid(UINT16 uuid16, BOOLEAN adding) {
  if (!BTM_HasEirService(p_bta_dm_eir_cfg->uuid_mask, uuid16)) return;
  if (adding) {
    APPL_TRACE_EVENT("Adding UUID=0x%04X into EIR", uuid16);
    BTM_AddEirService(bta_dm_cb.eir_uuid, uuid16);
  } else {
    APPL_TRACE_EVENT("Removing UUID=0x%04X from EIR", uuid16);
    BTM_RemoveEirService(bta_dm_cb.eir_uuid, uuid16);
  }
  bta_dm_set_eir(nullptr);
  APPL_TRACE_EVENT("bta_dm_eir_update_uuid UUID bit mask=0x%08X %08X", bta_dm_cb.eir_uuid[1], bta_dm_cb.eir_uuid[0]);
}

BOOLEAN bta_dm_eir_add_zelk_spec(UINT8 tag, UINT8 length, const UINT8 *p_data) {
  if (bta_dm_cb.p_zelk_block == nullptr) {
    bta_dm_cb.p_zelk_block = static_cast<UINT8 *>(GKI_getbuf(BTA_DM_EIR_VENDOR_BLOCK_SIZE));
    if (bta_dm_cb.p_zelk_block == nullptr) {
      APPL_TRACE_ERROR("bta_dm_eir_add_zelk_spec(): GKI_getbuf() failed");
      return FALSE;
    }
    bta_dm_cb.p_zelk_block[0] = 0;
  }
  UINT8 *block = bta_dm_cb.p_zelk_block;
  if (block[0] + length > BTA_DM_EIR_VENDOR_MAX_DATA) {
    APPL_TRACE_ERROR("bta_dm_eir_add_zelk_spec(): Too much data");
    return FALSE;
  }
  UINT8 *p = block + 1 + block[0];
  *p++ = tag;
  *p++ = length;
  if (length > 0) std::memcpy(p, p_data, length);
  block[0] = static_cast<UINT8>(block[0] + length + 2);
  bta_dm_set_eir(nullptr);
  return TRUE;
}

BOOLEAN bta_dm_eir_remove_zelk_spec(UINT8 tag, UINT8 length, const UINT8 *p_data) {
  UINT8 *block = bta_dm_cb.p_zelk_block;
  if (block == nullptr) {
    APPL_TRACE_ERROR("bta_dm_eir_remove_zelk_spec(): No ZELK Aware data");
    return FALSE;
  }
  const int total = block[0];
  int pos = 0;
  while (pos + 2 <= total) {
    UINT8 *item = block + 1 + pos;
    const int item_len = item[1];
    if (pos + 2 + item_len > total) break;
    if (item[0] == tag && item_len == length && (length == 0 || std::memcmp(item + 2, p_data, length) == 0)) {
      const int tail = total - (pos + 2 + item_len);
      std::memmove(item, item + 2 + item_len, static_cast<size_t>(tail));
      block[0] = static_cast<UINT8>(total - item_len - 2);
      if (block[0] == 0) {
        GKI_freebuf(block);
        bta_dm_cb.p_zelk_block = nullptr;
      }
      bta_dm_set_eir(nullptr);
      return TRUE;
    }
    pos += 2 + item_len;
  }
  APPL_TRACE_ERROR("bta_dm_eir_remove_zelk_spec(): Not found");
  return FALSE;
}

// ---- ACL links, roles and link policy
namespace {
constexpr INT32 BTA_DM_SIG_STRENGTH_MS_PER_S = 1000;
constexpr char BTA_DM_NO_DEVICE_NAME[] = "NO DEVICE";

bool same_addr(const BD_ADDR a, const BD_ADDR b) { return std::memcmp(a, b, BD_ADDR_LEN) == 0; }

void clear_link_policy(tBTA_DM_PEER_DEVICE *p_dev, UINT16 bits) {
  p_dev->link_policy &= static_cast<UINT16>(~bits);
  bta_dm_pm_ops().set_link_policy(p_dev->peer_bdaddr, &p_dev->link_policy);
  if (bits & (HCI_ENABLE_SNIFF_MODE | HCI_ENABLE_PARK_MODE)) bta_dm_pm_active(p_dev->peer_bdaddr);
}

void rssi_cback(void *p) {
  const auto *r = static_cast<const tBTM_RSSI_RESULTS *>(p);
  if (r == nullptr || r->status != BTM_SUCCESS) return;
  tBTA_DM_SEC sec{};
  std::memcpy(sec.sig_strength.bd_addr, r->rem_bda, BD_ADDR_LEN);
  sec.sig_strength.mask = BTA_SIG_STRENGTH_RSSI_MASK;
  sec.sig_strength.rssi_value = r->rssi;
  sec_cback(BTA_DM_SIG_STRENGTH_EVT, &sec);
}

void link_quality_cback(void *p) {
  const auto *r = static_cast<const tBTM_LINK_QUALITY_RESULTS *>(p);
  if (r == nullptr || r->status != BTM_SUCCESS) return;
  tBTA_DM_SEC sec{};
  std::memcpy(sec.sig_strength.bd_addr, r->rem_bda, BD_ADDR_LEN);
  sec.sig_strength.mask = BTA_SIG_STRENGTH_LINK_QUALITY_MASK;
  sec.sig_strength.link_quality_value = r->link_quality;
  sec_cback(BTA_DM_SIG_STRENGTH_EVT, &sec);
}

void read_signal_strength() {
  const tBTA_DM_ACTIVE_LINK &list = bta_dm_cb.device_list;
  if (bta_dm_pm_cb.signal_strength_mask & BTA_SIG_STRENGTH_RSSI_MASK)
    for (int i = 0; i < list.count; ++i) bta_dm_pm_ops().read_rssi(list.peer_device[i].peer_bdaddr, rssi_cback);
  if (bta_dm_pm_cb.signal_strength_mask & BTA_SIG_STRENGTH_LINK_QUALITY_MASK)
    for (int i = 0; i < list.count; ++i)
      bta_dm_pm_ops().read_link_quality(list.peer_device[i].peer_bdaddr, link_quality_cback);
  if (bta_dm_pm_cb.signal_strength_period != 0)
    start_timer(bta_dm_pm_cb.signal_strength_timer, bta_dm_signal_strength_timer_cback,
                static_cast<INT32>(bta_dm_pm_cb.signal_strength_period) * BTA_DM_SIG_STRENGTH_MS_PER_S);
}

void link_up(const tBTA_DM_ACL_CHANGE &p) {
  tBTA_DM_ACTIVE_LINK &list = bta_dm_cb.device_list;
  tBTA_DM_PEER_DEVICE *p_dev = bta_dm_find_peer_device(p.bd_addr);
  if (p_dev == nullptr && list.count < BTA_DM_NUM_PEER_DEVICE) {
    p_dev = &list.peer_device[list.count++];
    *p_dev = tBTA_DM_PEER_DEVICE{};
    std::memcpy(p_dev->peer_bdaddr, p.bd_addr, BD_ADDR_LEN);
    p_dev->link_policy = bta_dm_cb.cur_policy;
  }
  if (p_dev == nullptr) {
    // The core stack allows fewer links than the list holds; a further one is reported but
    // gets no power or role management.
    APPL_TRACE_WARNING("bta_dm_acl_change: peer list full, link not listed");
  } else {
    p_dev->conn_state = BTA_DM_CONNECTED;
    if (bta_dm_prefer_being_master(p.bd_addr)) {
      APPL_TRACE_ERROR("bta_dm_acl_change : master perfered device, set role as Master role");
      p_dev->pref_role = BTA_DM_PREF_ROLE_MASTER;
    } else {
      p_dev->pref_role = BTA_DM_PREF_ROLE_NONE;
    }
    // Sniff subrating: LMP feature byte 5, bit 1, on both sides.
    const UINT8 *local = bta_dm_pm_ops().read_local_features();
    const UINT8 *remote = bta_dm_pm_ops().read_remote_features(p.bd_addr);
    p_dev->info = local != nullptr && remote != nullptr && (local[5] & 0x02) && (remote[5] & 0x02) ? BTA_DM_DI_USE_SSR : 0;
    APPL_TRACE_WARNING("info:x%x", p_dev->info);
  }
  tBTA_DM_SEC sec{};
  std::memcpy(sec.link_up.bd_addr, p.bd_addr, BD_ADDR_LEN);
  sec_cback(BTA_DM_LINK_UP_EVT, &sec);
}

void link_down(const tBTA_DM_ACL_CHANGE &p) {
  tBTA_DM_ACTIVE_LINK &list = bta_dm_cb.device_list;
  for (int i = 0; i < list.count; ++i) {
    if (!same_addr(list.peer_device[i].peer_bdaddr, p.bd_addr)) continue;
    for (int k = i; k + 1 < list.count; ++k) list.peer_device[k] = list.peer_device[k + 1];
    --list.count;
    break;
  }
  if (bta_dm_disabling.load() != 0 && bta_dm_ops().num_acl_links() == 0)
    start_timer(bta_dm_cb.disable_timer, bta_dm_disable_conn_down_timer_cback, BTA_DM_DISABLE_CONN_DOWN_TIMER_MS);
  tBTA_DM_SEC sec{};
  std::memcpy(sec.link_down.bd_addr, p.bd_addr, BD_ADDR_LEN);
  sec.link_down.status = bta_dm_pm_ops().disc_reason();
  sec_cback(BTA_DM_LINK_DOWN_EVT, &sec);
}

void role_change(const tBTA_DM_ACL_CHANGE &p) {
  tBTA_DM_PEER_DEVICE *p_dev = bta_dm_find_peer_device(p.bd_addr);
  if (p_dev == nullptr) return;
  APPL_TRACE_DEBUG("bta_dm_acl_change role chg info:x%x new_role:%d dev count:%d", p_dev->info, p.new_role,
                   bta_dm_cb.device_list.count);
  if (p_dev->info & BTA_DM_DI_AV_ACTIVE) {
    // An audio/video link stays master while another link makes a scatternet.
    if (p.new_role == HCI_ROLE_SLAVE && bta_dm_cb.device_list.count > 1 && p.hci_status == 0) {
      bta_dm_pm_ops().switch_role(p_dev->peer_bdaddr, HCI_ROLE_MASTER, nullptr);
      bta_dm_policy_cback(BTA_SYS_PLCY_CLR, 0, HCI_ENABLE_MASTER_SLAVE_SWITCH, p_dev->peer_bdaddr);
    } else if (p_bta_dm_cfg->avoid_scatter && p.new_role == HCI_ROLE_MASTER) {
      bta_dm_policy_cback(BTA_SYS_PLCY_CLR, 0, HCI_ENABLE_MASTER_SLAVE_SWITCH, p_dev->peer_bdaddr);
    }
  } else {
    // No search waits here: the search's role-switch callback would have nothing to run.
    bta_dm_check_av(nullptr);
  }
  bta_sys_notify_role_chg(p.bd_addr, p.new_role, p.hci_status);
  tBTA_DM_SEC sec{};
  std::memcpy(sec.role_chg.bd_addr, p.bd_addr, BD_ADDR_LEN);
  sec.role_chg.new_role = p.new_role;
  sec_cback(BTA_DM_ROLE_CHG_EVT, &sec);
}
}  // namespace

void bta_dm_bl_change_cback(tBTM_BL_EVENT_DATA *p_data) {
  const bool has_addr = p_data->event != BTM_BL_UPDATE_EVT;
  if (p_data->event > BTM_BL_ROLE_CHG_EVT || (has_addr && p_data->p_bda == nullptr)) return;
  BT_HDR *p = bta_sys_get_msg(BTA_DM_ACL_CHANGE_EVT, sizeof(tBTA_DM_ACL_CHANGE));
  if (p == nullptr) return;
  auto *body = bta_sys_body<tBTA_DM_ACL_CHANGE>(p);
  body->event = p_data->event;
  body->is_new = p_data->event == BTM_BL_CONN_EVT;
  if (has_addr) std::memcpy(body->bd_addr, p_data->p_bda, BD_ADDR_LEN);
  if (p_data->event == BTM_BL_UPDATE_EVT) body->busy_level = p_data->busy_level;
  if (p_data->event == BTM_BL_ROLE_CHG_EVT) {
    body->new_role = p_data->new_role;
    body->hci_status = p_data->hci_status;
  }
  bta_sys_sendmsg(p);
}

void bta_dm_acl_change(BT_HDR *p_msg) {
  const auto &p = *bta_sys_body<tBTA_DM_ACL_CHANGE>(p_msg);
  if (p.event == BTM_BL_UPDATE_EVT) {
    tBTA_DM_SEC sec{};
    sec.busy_level.level = p.busy_level;
    sec_cback(BTA_DM_BUSY_LEVEL_EVT, &sec);
    return;
  }
  if (p.event == BTM_BL_ROLE_CHG_EVT) {
    role_change(p);  // no role adjustment follows
    return;
  }
  if (p.event != BTM_BL_CONN_EVT && p.event != BTM_BL_DISCN_EVT) return;
  APPL_TRACE_EVENT("bta_dm_acl_change: link %s %02X:%02X:%02X:%02X:%02X:%02X", p.event == BTM_BL_CONN_EVT ? "up" : "down",
                   p.bd_addr[0], p.bd_addr[1], p.bd_addr[2], p.bd_addr[3], p.bd_addr[4], p.bd_addr[5]);
  if (p.event == BTM_BL_CONN_EVT) link_up(p);
  else link_down(p);
  bta_dm_adjust_roles();
}

BOOLEAN bta_dm_check_av(tBTM_CMPL_CB *p_rs_cback) {
  APPL_TRACE_WARNING("bta_dm_check_av:%d", bta_dm_pm_cb.cur_av_count);
  if (bta_dm_pm_cb.cur_av_count == 0) return FALSE;
  tBTA_DM_ACTIVE_LINK &list = bta_dm_cb.device_list;
  for (int i = 0; i < list.count; ++i) {
    tBTA_DM_PEER_DEVICE &d = list.peer_device[i];
    APPL_TRACE_WARNING("[%d]: state:%d, info:x%x", i, d.conn_state, d.info);
    if (d.conn_state != BTA_DM_CONNECTED || !(d.info & BTA_DM_DI_AV_ACTIVE)) continue;
    const BOOLEAN started = bta_dm_pm_ops().switch_role(d.peer_bdaddr, HCI_ROLE_MASTER, p_rs_cback) == BTM_CMD_STARTED;
    bta_dm_policy_cback(BTA_SYS_PLCY_CLR, 0, HCI_ENABLE_MASTER_SLAVE_SWITCH, d.peer_bdaddr);
    return started;
  }
  return FALSE;
}

void bta_dm_adjust_roles(void) {
  const tBTA_DM_PM_OPS &ops = bta_dm_pm_ops();
  tBTA_DM_ACTIVE_LINK &list = bta_dm_cb.device_list;
  if (list.count == 0) {
    ops.set_desire_role(HCI_ROLE_SLAVE);
    return;
  }
  const UINT8 role_setting = p_bta_dm_rm_cfg[0].cfg;
  bool master = false;
  if (role_setting == 0 || (bta_dm_pm_cb.cur_av_count != 0 && list.count > 1)) {
    ops.set_desire_role(HCI_ROLE_MASTER);
    master = true;
  }
  for (int i = 0; i < list.count; ++i) {
    const tBTA_DM_PEER_DEVICE &d = list.peer_device[i];
    if (d.conn_state != BTA_DM_CONNECTED) continue;
    if (!master && d.pref_role != BTA_DM_PREF_ROLE_NONE && role_setting == 1) {
      ops.set_desire_role(HCI_ROLE_MASTER);
      master = true;
    }
    // Another link would leave the phone in a scatternet: ask every link for master.
    if (d.pref_role == BTA_DM_PREF_ROLE_MASTER || list.count > 1) ops.switch_role(d.peer_bdaddr, HCI_ROLE_MASTER, nullptr);
  }
  if (!master) ops.set_desire_role(HCI_ROLE_SLAVE);
}

BOOLEAN bta_dm_prefer_being_master(const BD_ADDR peer) {
  APPL_TRACE_EVENT(" bta_dm_prefer_being_master peer_bdaddr %02x:%02x:%02x", peer[0], peer[1], peer[2]);
  bool prefer = false;
  for (int i = 0; i < BTA_DM_NUM_MASTER_OUI && !prefer; ++i) {
    if (std::memcmp(bta_dm_master_oui[i], peer, 3) != 0) continue;
    if (i < BTA_DM_NUM_MASTER_OUI_ALWAYS) {
      prefer = true;
    } else {
      const char *name = bta_dm_pm_ops().read_dev_name(peer);
      if (name == nullptr) name = BTA_DM_NO_DEVICE_NAME;
      prefer = std::strncmp(name, bta_dm_master_model_name, BTM_MAX_REM_NAME_STORED) == 0;
    }
  }
  if (prefer) APPL_TRACE_EVENT(" bta_dm_prefer_being_master  ");
  return prefer ? TRUE : FALSE;
}

void bta_dm_rm_cback(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  tBTA_DM_PEER_DEVICE *p_dev = bta_dm_find_peer_device(peer);
  if (status == BTA_SYS_CONN_OPEN && p_dev != nullptr) {
    p_dev->conn_state = BTA_DM_CONNECTED;
    for (int j = 1; j <= p_bta_dm_rm_cfg[0].app_id; ++j) {
      const tBTA_DM_RM &r = p_bta_dm_rm_cfg[j];
      if (r.id != id || (r.app_id != BTA_ALL_APP_ID && r.app_id != app_id)) continue;
      if (r.cfg > p_dev->pref_role) p_dev->pref_role = r.cfg;
      break;
    }
  }
  if (id == BTA_ID_AV || id == BTA_ID_AV_SNK) {
    if (status == BTA_SYS_CONN_BUSY) {
      if (p_dev != nullptr) p_dev->info |= BTA_DM_DI_AV_ACTIVE;
      // The audio/video module reports its number of streams as the app id.
      if (id == BTA_ID_AV) bta_dm_pm_cb.cur_av_count = app_id;
    } else if (status == BTA_SYS_CONN_IDLE) {
      if (p_dev != nullptr) p_dev->info &= static_cast<UINT8>(~BTA_DM_DI_AV_ACTIVE);
      if (id == BTA_ID_AV) bta_dm_pm_cb.cur_av_count = app_id;
    }
    APPL_TRACE_WARNING("bta_dm_rm_cback:%d, status:%d", bta_dm_pm_cb.cur_av_count, status);
  }
  bta_dm_adjust_roles();
}

void bta_dm_policy_cback(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT16 policy, const UINT8 *peer) {
  APPL_TRACE_DEBUG(" bta_dm_policy_cback cmd:%d, policy:0x%x", status, policy);
  tBTA_DM_PEER_DEVICE *p_dev = bta_dm_find_peer_device(peer);
  switch (status) {
    case BTA_SYS_PLCY_SET:
      if (p_dev == nullptr) return;
      p_dev->link_policy |= policy;
      bta_dm_pm_ops().set_link_policy(p_dev->peer_bdaddr, &p_dev->link_policy);
      break;
    case BTA_SYS_PLCY_CLR:
      if (p_dev == nullptr) return;
      clear_link_policy(p_dev, policy);
      break;
    case BTA_SYS_PLCY_DEF_SET:
    case BTA_SYS_PLCY_DEF_CLR: {
      // One bit per module id: an id outside the mask would shift past its width.
      if (id >= 64) {
        APPL_TRACE_WARNING("bta_dm_policy_cback: module id %d out of range", id);
        return;
      }
      const UINT64 bit = UINT64{1} << id;
      if (status == BTA_SYS_PLCY_DEF_SET) {
        bta_dm_pm_cb.role_policy_mask &= ~bit;
        if (bta_dm_pm_cb.role_policy_mask != 0) return;
        bta_dm_cb.cur_policy |= HCI_ENABLE_MASTER_SLAVE_SWITCH;
      } else {
        bta_dm_pm_cb.role_policy_mask |= bit;
        bta_dm_cb.cur_policy &= static_cast<UINT16>(~HCI_ENABLE_MASTER_SLAVE_SWITCH);
      }
      bta_dm_ops().set_default_link_policy(bta_dm_cb.cur_policy);
      break;
    }
    default: break;
  }
}

void bta_dm_link_policy(BT_HDR *p_msg) {
  const auto *p = bta_sys_body<tBTA_DM_API_LINK_POLICY>(p_msg);
  tBTA_DM_PEER_DEVICE *p_dev = bta_dm_find_peer_device(p->bd_addr);
  if (p_dev == nullptr) return;
  APPL_TRACE_DEBUG(" bta_dm_link_policy set:%d, policy:0x%x", p->set, p->policy_mask);
  if (p->set) {
    p_dev->link_policy |= p->policy_mask;
    bta_dm_pm_ops().set_link_policy(p_dev->peer_bdaddr, &p_dev->link_policy);
  } else {
    clear_link_policy(p_dev, p->policy_mask);
  }
}

void bta_dm_signal_strength(BT_HDR *p_msg) {
  const auto *p = bta_sys_body<tBTA_DM_API_SIG_STRENGTH>(p_msg);
  if (!p->start) {
    stop_timer(bta_dm_pm_cb.signal_strength_timer);
    return;
  }
  bta_dm_pm_cb.signal_strength_mask = p->mask;
  bta_dm_pm_cb.signal_strength_period = p->period;
  read_signal_strength();
}

void bta_dm_signal_strength_timer_cback(tGKI_TIMER_ENTRY *) { read_signal_strength(); }
