// The device manager enabled on the BTA rig with the power and role managers' fakes; the
// security callback's events land in the rig's call list beside the core-stack calls.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bta_dm_int.h"
#include "bta_rig.h"
#include "bta_rig_dm.h"
#include "bta_rig_dm_pm.h"
#include "kit_hex.h"
#include "platform_tree.h"

namespace dm_pm_test {

using V = std::vector<std::string>;

inline std::string addr(const BD_ADDR bd) { return kit::hex(bd, BD_ADDR_LEN); }

inline void sec_cb(tBTA_DM_SEC_EVT event, tBTA_DM_SEC *p) {
  std::string s;
  switch (event) {
    case BTA_DM_ENABLE_EVT: s = "ENABLE " + std::to_string(p->enable.status); break;
    case BTA_DM_DISABLE_EVT: s = "DISABLE"; break;
    case BTA_DM_LINK_UP_EVT: s = "LINK_UP " + addr(p->link_up.bd_addr); break;
    case BTA_DM_LINK_DOWN_EVT:
      s = "LINK_DOWN " + addr(p->link_down.bd_addr) + " reason=" + std::to_string(p->link_down.status);
      break;
    case BTA_DM_ROLE_CHG_EVT: s = "ROLE_CHG " + addr(p->role_chg.bd_addr) + " role=" + std::to_string(p->role_chg.new_role); break;
    case BTA_DM_BUSY_LEVEL_EVT: s = "BUSY_LEVEL " + std::to_string(p->busy_level.level); break;
    case BTA_DM_SIG_STRENGTH_EVT:
      s = "SIG_STRENGTH " + addr(p->sig_strength.bd_addr) + " mask=" + std::to_string(p->sig_strength.mask) +
          " rssi=" + std::to_string(p->sig_strength.rssi_value) + " lq=" + std::to_string(p->sig_strength.link_quality_value);
      break;
    default: s = "event " + std::to_string(event); break;
  }
  bta_rig::rig->calls.push_back(s);
}

class DmPm : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(BTA_EnableBluetooth(sec_cb), 0);
    ASSERT_TRUE(rig_.settle());
    rig_.status(0);
    ASSERT_TRUE(rig_.tick(10));
    on_ = rig_.take();
  }
  void TearDown() override {
    ASSERT_TRUE(rig_.settle());
    rig_.on_btu(bta_dm_reset_cb);
    EXPECT_TRUE(rig_.pools_as_found());
  }
  // A link comes up (or goes down); the calls it made.
  V link(const BD_ADDR bd, bool up = true) {
    dm_.link(bd, up);
    return rig_.take();
  }
  // A profile module's hook report, on the BTU task.
  void report(void (*fn)(UINT8, UINT8, const BD_ADDR), UINT8 id, UINT8 app_id, const BD_ADDR bd) {
    rig_.on_btu([&] { fn(id, app_id, bd); });
  }
  // The calls since the last take() that start with one of the prefixes.
  V take(std::initializer_list<const char *> prefixes) {
    V out;
    for (const std::string &c : rig_.take())
      for (const char *p : prefixes)
        if (c.rfind(p, 0) == 0) {
          out.push_back(c);
          break;
        }
    return out;
  }
  V pm() { return take({"BTM_SetPowerMode", "BTM_SetLinkPolicy", "BTM_SetSsrParams"}); }
  bool logged(const std::string &text) const {
    const std::vector<std::string> lines = tree_.log_lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return l.find(text) != std::string::npos; });
  }

  PlatformTree tree_;
  bta_rig::Rig rig_;
  bta_rig::DmFakes dm_;
  bta_rig::DmPmFakes fakes_;
  V on_;  // the calls of the hardware "on"
};

// Addresses: ordinary peers, and the interoperability OUIs of bta_dm_cfg.cc.
inline constexpr BD_ADDR kPeer1 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x01};
inline constexpr BD_ADDR kPeer2 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x02};
inline constexpr BD_ADDR kPeer3 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x03};
inline const std::string kA1 = "00 11 22 33 44 01", kA2 = "00 11 22 33 44 02", kA3 = "00 11 22 33 44 03";

}  // namespace dm_pm_test
