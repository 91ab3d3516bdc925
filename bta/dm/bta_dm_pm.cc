// The device manager's power manager: the services each profile module reports on a link
// are mapped through the power tables to a wish (active, sniff with a parameter set, park,
// each after a delay); the most active wish of a link wins. Three delay timers, the core
// stack's mode changes, sniff subrating, and link policy around SCO and busy phases.
#include <cstring>

#include "bta_dm_int.h"
#include "btm_link_int.h"
#include "l2c_api.h"

tBTA_DM_CONNECTED_SRVCS bta_dm_conn_srvcs;
tBTA_DM_PM_CB bta_dm_pm_cb;

namespace {

bool same(const BD_ADDR a, const BD_ADDR b) { return std::memcmp(a, b, BD_ADDR_LEN) == 0; }

// The configuration row of a service, or 0 when it has none.
int find_cfg(UINT8 id, UINT8 app_id) {
  for (int j = 1; j <= p_bta_dm_pm_cfg[0].app_id; ++j)
    if (p_bta_dm_pm_cfg[j].id == id && (p_bta_dm_pm_cfg[j].app_id == BTA_ALL_APP_ID || p_bta_dm_pm_cfg[j].app_id == app_id))
      return j;
  return 0;
}

const tBTA_DM_PM_SPEC &spec_of(int cfg_row) { return p_bta_dm_pm_spec[p_bta_dm_pm_cfg[cfg_row].spec_idx]; }

void stop_timer(const BD_ADDR peer) {
  for (int j = 0; j < BTA_DM_NUM_PM_TIMER; ++j) {
    tBTA_PM_TIMER &t = bta_dm_pm_cb.pm_timer[j];
    if (t.in_use && same(t.peer_bdaddr, peer)) {
      bta_sys_stop_timer(&t.timer);
      t.in_use = FALSE;
      APPL_TRACE_WARNING("stop dm_pm_timer:%d", j);
      break;
    }
  }
}

void set_policy(const BD_ADDR peer, UINT16 policy) { bta_dm_pm_ops().set_link_policy(peer, &policy); }

void pm_ssr(const BD_ADDR peer) {
  int ssr = 0;
  for (int i = 0; i < bta_dm_conn_srvcs.count; ++i) {
    const tBTA_DM_SRVCS &s = bta_dm_conn_srvcs.conn_srvc[i];
    if (!same(s.peer_bdaddr, peer)) continue;
    const int j = find_cfg(s.id, s.app_id);
    if (j == 0) continue;
    APPL_TRACE_WARNING("bta_dm_pm_ssr conn_srvc id:%d, app_id:%d", s.id, s.app_id);
    if (spec_of(j).ssr > ssr) ssr = spec_of(j).ssr;
  }
  const tBTA_DM_SSR_SPEC &p = p_bta_dm_ssr_spec[ssr];
  APPL_TRACE_WARNING("bta_dm_pm_ssr:%d, lat:%d", ssr, p.max_lat);
  if (p.max_lat != 0) bta_dm_pm_ops().set_ssr_params(peer, p.max_lat, p.min_rmt_to, p.min_loc_to);
}

void pm_park(const BD_ADDR peer) {
  UINT8 mode = BTM_PM_STS_ACTIVE;
  bta_dm_pm_ops().read_power_mode(peer, &mode);
  if (mode != BTM_PM_STS_PARK) bta_dm_pm_ops().set_power_mode(bta_dm_pm_cb.pm_id, peer, &p_bta_dm_pm_md[BTA_DM_PM_PARK_IDX]);
}

void pm_sniff(tBTA_DM_PEER_DEVICE *p_dev, UINT8 index) {
  UINT8 mode = BTM_PM_STS_ACTIVE;
  bta_dm_pm_ops().read_power_mode(p_dev->peer_bdaddr, &mode);
  APPL_TRACE_DEBUG("bta_dm_pm_sniff cur:%d, idx:%d, info:x%x", mode, index, p_dev->info);
  // In sniff with subrating at work: a new request would only undo the subrating.
  if (mode == BTM_PM_STS_SNIFF && (p_dev->info & BTA_DM_DI_USE_SSR)) return;
  tBTM_PM_PWR_MD pwr_md = p_bta_dm_pm_md[index];
  if (p_dev->info & BTA_DM_DI_INT_SNIFF) pwr_md.mode |= BTM_PM_MD_FORCE;
  const tBTM_STATUS st = bta_dm_pm_ops().set_power_mode(bta_dm_pm_cb.pm_id, p_dev->peer_bdaddr, &pwr_md);
  if (st == BTM_CMD_STORED || st == BTM_CMD_STARTED) {
    p_dev->info &= static_cast<UINT8>(~(BTA_DM_DI_INT_SNIFF | BTA_DM_DI_ACP_SNIFF));
    p_dev->info |= BTA_DM_DI_SET_SNIFF;
  }
}

void pm_set_mode(const BD_ADDR peer, BOOLEAN timed_out) {
  if (bta_dm_cb.device_list.count == 0 || bta_dm_conn_srvcs.count == 0) return;
  tBTA_DM_PEER_DEVICE *p_dev = bta_dm_find_peer_device(peer);
  if (p_dev == nullptr) return;
  UINT8 pm_action = BTA_DM_PM_NO_ACTION, allowed = 0, pref = 0;
  UINT16 timeout = 0;
  const UINT8 failed = p_dev->pm_mode_failed;
  for (int i = 0; i < bta_dm_conn_srvcs.count; ++i) {
    const tBTA_DM_SRVCS &s = bta_dm_conn_srvcs.conn_srvc[i];
    if (!same(s.peer_bdaddr, peer)) continue;
    const int j = find_cfg(s.id, s.app_id);
    if (j == 0) continue;
    const tBTA_DM_PM_SPEC &spec = spec_of(j);
    APPL_TRACE_DEBUG("bta_dm_pm_set_mode: srvcsid: %d, state: %d, j: %d", s.id, s.state, j);
    allowed |= spec.allow_mask;
    const tBTA_DM_PM_ACTN *act = &spec.actn_tbl[s.state][0];
    if (act->power_mode & failed & (BTA_DM_PM_SNIFF | BTA_DM_PM_PARK)) {
      act = &spec.actn_tbl[s.state][1];
      if (act->power_mode & failed & (BTA_DM_PM_SNIFF | BTA_DM_PM_PARK)) continue;
    }
    pref |= act->power_mode;
    if (act->power_mode > pm_action) {
      pm_action = act->power_mode;
      timeout = act->timeout;
    }
  }
  const bool low = pm_action == BTA_DM_PM_PARK || (pm_action & 0xF0) == BTA_DM_PM_SNIFF;
  if (low && !(pm_action & allowed & (BTA_DM_PM_SNIFF | BTA_DM_PM_PARK))) {
    pm_action = static_cast<UINT8>(allowed & pref & (BTA_DM_PM_SNIFF | BTA_DM_PM_PARK));
    if (pm_action == 0) return;
  }
  if (timeout != 0 && !timed_out) {
    for (int j = 0; j < BTA_DM_NUM_PM_TIMER; ++j) {
      tBTA_PM_TIMER &t = bta_dm_pm_cb.pm_timer[j];
      if (t.in_use) continue;
      t.in_use = TRUE;
      std::memcpy(t.peer_bdaddr, peer, BD_ADDR_LEN);
      t.timer.p_cback = bta_dm_pm_timer_cback;
      bta_sys_start_timer(&t.timer, 0, timeout);
      APPL_TRACE_WARNING("start dm_pm_timer:%d, %d", j, timeout);
      return;
    }
    APPL_TRACE_WARNING("bta_dm_act dm_pm_timer no more");
    return;
  }
  if (pm_action == BTA_DM_PM_PARK) {
    p_dev->pm_mode_attempt = BTA_DM_PM_PARK;
    pm_park(peer);
  } else if (pm_action & BTA_DM_PM_SNIFF) {
    if (!(p_dev->link_policy & HCI_ENABLE_SNIFF_MODE)) {
      APPL_TRACE_DEBUG("bta_dm_pm_set_mode: Link policy disallows SNIFF, ignore request");
      return;
    }
    p_dev->pm_mode_attempt = BTA_DM_PM_SNIFF;
    pm_sniff(p_dev, pm_action & 0x0F);
  } else if (pm_action == BTA_DM_PM_ACTIVE) {
    bta_dm_pm_active(peer);
  }
}

bool is_sco_active() {
  bool active = false;
  for (int i = 0; i < bta_dm_conn_srvcs.count && !active; ++i)
    active = bta_dm_conn_srvcs.conn_srvc[i].id == BTA_ID_AG && bta_dm_conn_srvcs.conn_srvc[i].state == BTA_SYS_SCO_OPEN;
  APPL_TRACE_DEBUG("bta_dm_is_sco_active: SCO active: %d", active);
  return active;
}

// A HID link in sniff spoils the voice on an SCO link: keep HID links active meanwhile.
void hid_sniff_workaround_on_sco(bool sco_active, tBTA_SYS_CONN_STATUS status) {
  for (int i = 0; i < bta_dm_conn_srvcs.count; ++i) {
    const tBTA_DM_SRVCS s = bta_dm_conn_srvcs.conn_srvc[i];
    if (s.id != BTA_ID_HH) continue;
    APPL_TRACE_DEBUG("%s: SCO status change(Active: %d), modify HID link policy. state: %d",
                     "bta_dm_pm_hid_sniff_workaround_on_sco", sco_active, status);
    if (sco_active) {
      bta_dm_pm_active(s.peer_bdaddr);
      set_policy(s.peer_bdaddr, static_cast<UINT16>(bta_dm_cb.cur_policy & ~HCI_ENABLE_SNIFF_MODE));
    } else {
      set_policy(s.peer_bdaddr, bta_dm_cb.cur_policy);
      pm_set_mode(s.peer_bdaddr, FALSE);
    }
  }
}

}  // namespace

tBTA_DM_PEER_DEVICE *bta_dm_find_peer_device(const BD_ADDR peer) {
  if (peer == nullptr) return nullptr;
  for (int i = 0; i < bta_dm_cb.device_list.count && i < BTA_DM_NUM_PEER_DEVICE; ++i)
    if (same(bta_dm_cb.device_list.peer_device[i].peer_bdaddr, peer)) return &bta_dm_cb.device_list.peer_device[i];
  return nullptr;
}

void bta_dm_pm_clear_cb(void) {
  for (tBTA_PM_TIMER &t : bta_dm_pm_cb.pm_timer)
    if (t.timer.in_use) bta_sys_stop_timer(&t.timer);
  if (bta_dm_pm_cb.signal_strength_timer.in_use) bta_sys_stop_timer(&bta_dm_pm_cb.signal_strength_timer);
  bta_dm_pm_cb = tBTA_DM_PM_CB{};
  bta_dm_conn_srvcs = tBTA_DM_CONNECTED_SRVCS{};
}

void bta_dm_init_pm(void) {
  bta_dm_conn_srvcs = tBTA_DM_CONNECTED_SRVCS{};
  if (p_bta_dm_pm_cfg[0].app_id == 0) return;
  bta_sys_pm_register(bta_dm_pm_cback);
  bta_dm_pm_ops().pm_register(BTM_PM_REG_SET | BTM_PM_REG_NOTIF, &bta_dm_pm_cb.pm_id, bta_dm_pm_btm_cback);
}

void bta_dm_disable_pm(void) {
  bta_dm_pm_ops().pm_register(BTM_PM_DEREG, &bta_dm_pm_cb.pm_id, nullptr);
  for (int j = 0; j < BTA_DM_NUM_PM_TIMER; ++j) {
    tBTA_PM_TIMER &t = bta_dm_pm_cb.pm_timer[j];
    if (!t.in_use) continue;
    APPL_TRACE_WARNING("stop dm_pm_timer:%d", j);
    bta_sys_stop_timer(&t.timer);
    t.in_use = FALSE;
  }
}

void bta_dm_pm_cback(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  APPL_TRACE_DEBUG("bta_dm_pm_cback: st(%d), id(%d), app(%d)", status, id, app_id);
  // Only the connection statuses index the power tables.
  if (status >= BTA_DM_PM_NUM_EVTS || peer == nullptr) return;

  if (status == BTA_SYS_CONN_OPEN) {
    APPL_TRACE_EVENT("bta_dm_pm_cback: peer %02x:%02x:%02x", peer[0], peer[1], peer[2]);
    bool hs = false;
    for (const auto &oui : bta_dm_hs_oui) hs = hs || std::memcmp(oui, peer, 3) == 0;
    if (hs) set_policy(peer, p_bta_dm_cfg->policy_settings & HCI_ENABLE_HOLD_MODE);
    else APPL_TRACE_DEBUG("bta_dm_pm_cback: not a headset with a restricted link policy");
  } else if (status == BTA_SYS_SCO_OPEN || status == BTA_SYS_CONN_BUSY) {
    set_policy(peer, p_bta_dm_cfg->policy_settings & HCI_ENABLE_HOLD_MODE);
  } else if (status == BTA_SYS_SCO_CLOSE || status == BTA_SYS_CONN_IDLE) {
    set_policy(peer, p_bta_dm_cfg->policy_settings);
  }

  const int j = find_cfg(id, app_id);
  if (j == 0) return;
  stop_timer(peer);
  const UINT8 mode = spec_of(j).actn_tbl[status][0].power_mode;
  if (mode == BTA_DM_PM_NO_ACTION) return;

  int i = 0;
  for (; i < bta_dm_conn_srvcs.count; ++i) {
    const tBTA_DM_SRVCS &s = bta_dm_conn_srvcs.conn_srvc[i];
    if (s.id == id && s.app_id == app_id && same(s.peer_bdaddr, peer)) break;
  }
  if (mode == BTA_DM_PM_NO_PREF) {
    if (i == bta_dm_conn_srvcs.count) {
      APPL_TRACE_WARNING("bta_dm_act no entry for connected service cbs");
      return;
    }
    for (int k = i; k + 1 < bta_dm_conn_srvcs.count; ++k) bta_dm_conn_srvcs.conn_srvc[k] = bta_dm_conn_srvcs.conn_srvc[k + 1];
    --bta_dm_conn_srvcs.count;
  } else if (i < bta_dm_conn_srvcs.count) {
    bta_dm_conn_srvcs.conn_srvc[i].state = status;
  } else {
    if (bta_dm_conn_srvcs.count == BTA_DM_NUM_CONN_SRVS) {
      APPL_TRACE_WARNING("bta_dm_act no more connected service cbs");
      return;
    }
    tBTA_DM_SRVCS &s = bta_dm_conn_srvcs.conn_srvc[bta_dm_conn_srvcs.count++];
    std::memcpy(s.peer_bdaddr, peer, BD_ADDR_LEN);
    s.id = id;
    s.app_id = app_id;
    s.state = status;
    APPL_TRACE_WARNING("new conn_srvc id:%d, app_id:%d", id, app_id);
  }

  if (p_bta_dm_ssr_spec[0].max_lat != 0) pm_ssr(peer);
  pm_set_mode(peer, FALSE);

  if (status == BTA_SYS_SCO_OPEN || (id == BTA_ID_HH && status == BTA_SYS_CONN_OPEN && is_sco_active()))
    hid_sniff_workaround_on_sco(true, status);
  else if (status == BTA_SYS_SCO_CLOSE)
    hid_sniff_workaround_on_sco(false, status);
}

void bta_dm_pm_active(const BD_ADDR peer) {
  tBTM_PM_PWR_MD pm{};
  pm.mode = BTM_PM_MD_ACTIVE;
  bta_dm_pm_ops().set_power_mode(bta_dm_pm_cb.pm_id, peer, &pm);
}

void bta_dm_pm_btm_cback(const BD_ADDR bd_addr, UINT8 status, UINT16 value, UINT8 hci_status) {
  BT_HDR *p = bta_sys_get_msg(BTA_DM_PM_BTM_STATUS_EVT, sizeof(tBTA_DM_PM_BTM_STATUS));
  if (p == nullptr) return;
  auto *b = bta_sys_body<tBTA_DM_PM_BTM_STATUS>(p);
  std::memcpy(b->bd_addr, bd_addr, BD_ADDR_LEN);
  b->status = status;
  b->value = value;
  b->hci_status = hci_status;
  bta_sys_sendmsg(p);
}

void bta_dm_pm_btm_status(BT_HDR *p_msg) {
  const auto *p = bta_sys_body<tBTA_DM_PM_BTM_STATUS>(p_msg);
  APPL_TRACE_DEBUG("bta_dm_pm_btm_status:%d", p->status);
  tBTA_DM_PEER_DEVICE *p_dev = bta_dm_find_peer_device(p->bd_addr);
  if (p_dev == nullptr) return;
  switch (p->status) {
    case BTM_PM_STS_ACTIVE:
      if (p->hci_status != 0) {
        // The low-power mode we asked for was refused: not asked again on this link.
        const UINT8 tried = p_dev->pm_mode_attempt & (BTA_DM_PM_PARK | BTA_DM_PM_SNIFF);
        if (tried == 0) break;
        p_dev->pm_mode_failed |= tried;
      } else {
        if (p_dev->prev_low != 0) pm_ssr(p->bd_addr);
        p_dev->prev_low = 0;
      }
      stop_timer(p->bd_addr);
      pm_set_mode(p->bd_addr, FALSE);
      break;
    case BTM_PM_STS_HOLD:
    case BTM_PM_STS_PARK:
      if (p_dev->info & BTA_DM_DI_USE_SSR) p_dev->prev_low = p->status;
      break;
    case BTM_PM_STS_SSR:
      if (p->value != 0) p_dev->info |= BTA_DM_DI_USE_SSR;
      else p_dev->info &= static_cast<UINT8>(~BTA_DM_DI_USE_SSR);
      break;
    case BTM_PM_STS_SNIFF: {
      const bool ours = p_dev->info & BTA_DM_DI_SET_SNIFF;
      p_dev->info &= static_cast<UINT8>(~(BTA_DM_DI_SET_SNIFF | BTA_DM_DI_INT_SNIFF | BTA_DM_DI_ACP_SNIFF));
      p_dev->info |= ours ? BTA_DM_DI_INT_SNIFF : BTA_DM_DI_ACP_SNIFF;
      break;
    }
    case BTM_PM_STS_ERROR: p_dev->info &= static_cast<UINT8>(~BTA_DM_DI_SET_SNIFF); break;
    default: break;
  }
}

void bta_dm_pm_timer_cback(tGKI_TIMER_ENTRY *p_tle) {
  APPL_TRACE_WARNING("dm_pm_timer expires");
  int i = 0;
  for (; i < BTA_DM_NUM_PM_TIMER; ++i)
    if (bta_dm_pm_cb.pm_timer[i].in_use && &bta_dm_pm_cb.pm_timer[i].timer == p_tle) break;
  if (i == BTA_DM_NUM_PM_TIMER) return;
  APPL_TRACE_WARNING("dm_pm_timer expires %d", i);
  bta_dm_pm_cb.pm_timer[i].in_use = FALSE;
  BT_HDR *p = bta_sys_get_msg(BTA_DM_PM_TIMER_EVT, sizeof(tBTA_DM_PM_TIMER));
  if (p == nullptr) return;
  std::memcpy(bta_sys_body<tBTA_DM_PM_TIMER>(p)->bd_addr, bta_dm_pm_cb.pm_timer[i].peer_bdaddr, BD_ADDR_LEN);
  bta_sys_sendmsg(p);
}

void bta_dm_pm_timer(BT_HDR *p_msg) {
  APPL_TRACE_WARNING("proc dm_pm_timer expires");
  pm_set_mode(bta_sys_body<tBTA_DM_PM_TIMER>(p_msg)->bd_addr, TRUE);
}

// ---- Seam
namespace {
UINT8 *read_local_features() { return BTM_ReadLocalFeatures(); }
}  // namespace

const tBTA_DM_PM_OPS bta_dm_pm_default_ops = {
    BTM_PmRegister, BTM_SetPowerMode,     BTM_ReadPowerMode,      BTM_SetSsrParams,   BTM_SetLinkPolicy,
    BTM_SwitchRole, BTM_GetRole,          BTM_ReadRSSI,           BTM_ReadLinkQuality, read_local_features,
    BTM_ReadRemoteFeatures, L2CA_SetDesireRole, btm_get_acl_disc_reason_code, BTM_SecReadDevName,
};

namespace {
std::atomic<const tBTA_DM_PM_OPS *> g_pm_ops{&bta_dm_pm_default_ops};
}  // namespace

void bta_dm_pm_set_ops(const tBTA_DM_PM_OPS *p_ops) { g_pm_ops = p_ops != nullptr ? p_ops : &bta_dm_pm_default_ops; }
const tBTA_DM_PM_OPS &bta_dm_pm_ops(void) { return *g_pm_ops.load(); }
