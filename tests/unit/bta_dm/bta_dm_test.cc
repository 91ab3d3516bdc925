// The device manager's enable and disable flows and local settings on the BTA rig: the
// hardware manager is the real one, the core stack's calls are recording fakes, the
// security callback's events land in the same call list so the order shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bta_dm_int.h"
#include "bta_rig.h"
#include "bta_rig_dm.h"
#include "kit_hex.h"
#include "platform_tree.h"

namespace {

using bta_rig::DmFakes;
using bta_rig::Rig;
using V = std::vector<std::string>;

// The tag tells which of the two callbacks was called. A DISABLE that arrives with data gets a
// different text, so the expected plain "DISABLE" also checks that the pointer is null.
void record(const std::string &who, tBTA_DM_SEC_EVT event, tBTA_DM_SEC *p) {
  if (event != BTA_DM_ENABLE_EVT && event != BTA_DM_DISABLE_EVT) return;  // link events: bta_dm_pm_test
  std::string s = who;
  if (event == BTA_DM_ENABLE_EVT) s += " ENABLE " + kit::hex(p->enable.bd_addr, 6) + " " + std::to_string(p->enable.status);
  else s += " DISABLE" + std::string(p == nullptr ? "" : " with data");
  bta_rig::rig->calls.push_back(s);
}
// Two separate functions, because a plain callback has no context argument to tell one registered
// caller from another.
void sec_a(tBTA_DM_SEC_EVT e, tBTA_DM_SEC *p) { record("A", e, p); }
void sec_b(tBTA_DM_SEC_EVT e, tBTA_DM_SEC *p) { record("B", e, p); }

// Compared as a whole, so the order counts: the controller is configured before the application
// hears ENABLE. The EIR is not part of it, as it is written later by a timer.
const V kOnConfig = {"BTM_SetDeviceClass 40 02 0C", "BTM_SecRegister", "BTM_SetDefaultLinkSuperTout 8000", "BTM_WritePageTimeout 8192",
                     "BTM_SetDefaultLinkPolicy 0x000F", "BTM_RegBusyLevelNotif 0x000C",
                     "A ENABLE 00 1B DC 0F 01 02 0", "TVB_ExtCreateRecord"};
// What a disable does at once, with or without links. Everything after this waits for links or
// timers.
const V kDisableStart = {"L2CA_SetIdleTimeoutByBdAddr FF FF FF FF FF FF 0", "BTM_SetDiscoverability 0 0 0",
                         "BTM_SetConnectability 0 0 0"};
const BD_ADDR kPeer1 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x01};
const BD_ADDR kPeer2 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x02};

class Dm : public ::testing::Test {
 protected:
  // The queue is emptied before the control block is reset, and the pools are compared last, so a
  // buffer still held at the end of a case is noticed.
  void TearDown() override {
    ASSERT_TRUE(rig_.settle());
    rig_.on_btu(bta_dm_reset_cb);
    EXPECT_TRUE(rig_.pools_as_found());
  }
  // Enabled and configured, the EIR written by the application-ready timer.
  void enable() {
    // A helper and not a SetUp, since one case needs the module before it is enabled and others
    // enable it again after a disable. The takes in between pin down the phases: power and reset
    // first, configuration only after status(0), the EIR only after a second has passed.
    ASSERT_EQ(BTA_EnableBluetooth(sec_a), 0);
    ASSERT_TRUE(rig_.settle());
    ASSERT_EQ(rig_.take(), (V{"co_enable 1", "BTM_DeviceReset"}));
    rig_.status(0);
    ASSERT_EQ(rig_.take(), kOnConfig);
    ASSERT_TRUE(rig_.tick(10));
    ASSERT_EQ(rig_.take(), V{"BTM_WriteEIR"});
  }
  PlatformTree tree_;
  Rig rig_;
  DmFakes dm_;
};

TEST_F(Dm, EnableConfiguresTheControllerReportsEnableThenWritesTheEirOnce) {
  enable();
  EXPECT_TRUE(bta_dm_cb.is_bta_dm_active);
  EXPECT_EQ(bta_dm_di_cb.di_num, 1) << "the primary record counts";
  EXPECT_EQ(dm_.eirs.size(), 1u);
}

TEST_F(Dm, ASecondEnableAnswersOnlyTheNewCallerWithStatusOne) {
  enable();
  ASSERT_EQ(BTA_EnableBluetooth(sec_b), 0);
  ASSERT_TRUE(rig_.settle());
  // The full list is compared, so this also shows that the first caller hears nothing. The refused
  // caller gets a zero address, and its callback does not replace the registered one.
  EXPECT_EQ(rig_.take(), V{"B ENABLE 00 00 00 00 00 00 1"});
  EXPECT_EQ(bta_dm_cb.p_sec_cback, sec_a);
}

TEST_F(Dm, EnableWhileADisableRunsIsRefusedAndPostsNothing) {
  enable();
  BTA_DisableBluetooth();
  // Lets the disable start but not finish: no time passes here, so it still waits for its timer
  // when the enable arrives.
  ASSERT_TRUE(rig_.settle());
  ASSERT_EQ(rig_.take(), kDisableStart);
  // Refused in the return value itself; the second callback gets no event for it.
  EXPECT_EQ(BTA_EnableBluetooth(sec_b), 1);
  ASSERT_TRUE(rig_.settle());
  EXPECT_TRUE(rig_.take().empty());
}

// Disable ends in one DISABLE, after the hardware manager powered the controller down. The
// application timers run on a one-second list: a timer of T ms fires between T and T + 1000.
struct DisableRow {
  const char *name;
  int links;         // listed links up when the disable comes
  bool go_down;      // they go down 2 s after the disable
  bool count_drops;  // the core stack's count drops to 0 without a link-down report
  bool forced;       // the 5 s timer forces the links down
  V before_release;  // calls ahead of the release
};

TEST_F(Dm, DisableReleasesTheControllerOnceTheLinksAreGone) {
  const V release = {"co_disable 1", "A DISABLE"};
  // The links are removed in the order they were listed.
  const V forced = {"btm_remove_acl 00 11 22 33 44 01", "btm_remove_acl 00 11 22 33 44 02"};
  const DisableRow rows[] = {
      {"no link: one second", 0, false, false, false, {}},
      {"links go down after 2 s: one second later", 2, true, false, false, {}},
      {"links stay: forced down at 5 s, released a second after", 2, false, false, true, {}},
      // The device-identification UUID leaves the EIR on this path.
      {"the count drops unreported: released at 5 s", 1, false, true, false, {"BTM_WriteEIR"}},
  };
  enable();
  // The rows share one fixture. Each ends with a fresh enable, which gives the next row its
  // starting state.
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    if (r.links > 0) dm_.link(kPeer1, true);
    if (r.links > 1) dm_.link(kPeer2, true);
    // The core stack's link count and the device manager's own list are set separately here,
    // because one row lets them disagree.
    dm_.acl_links = static_cast<UINT16>(r.links);
    BTA_DisableBluetooth();
    ASSERT_TRUE(rig_.settle());
    ASSERT_EQ(rig_.take(), kDisableStart);
    // The count goes to 0 before the reports, so that the device manager finds no link left when
    // it handles them.
    auto links_down = [&] {
      dm_.acl_links = 0;
      dm_.link(kPeer1, false);
      dm_.link(kPeer2, false);
    };
    if (r.go_down) {
      ASSERT_TRUE(rig_.tick(20));
      links_down();
    } else if (r.links > 0) {
      // 49 ticks are 4.9 s, just short of the 5 s timer. The 11 further down bring the total to
      // 6.0 s, the latest moment at which it can fire.
      ASSERT_TRUE(rig_.tick(49));
      EXPECT_TRUE(rig_.take().empty()) << "nothing forced before 5 s";
      // Changed before the timer fires and without a report: the device manager still lists the
      // link, but there is nothing left to force down, so the release follows directly.
      if (r.count_drops) dm_.acl_links = 0;
      ASSERT_TRUE(rig_.tick(11));
      if (r.forced) {
        EXPECT_EQ(rig_.take(), forced);
        links_down();
      }
    }
    // The unreported row has already been released above. The others need one more second without
    // links: 9 ticks are too few, and 20 in total cover the whole range from one to two seconds.
    if (!r.count_drops) {
      ASSERT_TRUE(rig_.tick(9));
      EXPECT_TRUE(rig_.take().empty()) << "not before a second without links";
      ASSERT_TRUE(rig_.tick(11));
    }
    V expect = r.before_release;
    expect.insert(expect.end(), release.begin(), release.end());
    EXPECT_EQ(rig_.take(), expect);
    // Six more seconds outlast the 5 s timer, so a late second DISABLE would be seen.
    ASSERT_TRUE(rig_.tick(60));
    EXPECT_TRUE(rig_.take().empty()) << "DISABLE once";
    EXPECT_FALSE(bta_dm_cb.is_bta_dm_active);
    EXPECT_EQ(bta_dm_disabling.load(), 0);
    enable();  // the module was released: a new enable powers it again
  }
}

// The hardware manager's restart: a disable and an enable without callback queued together.
TEST_F(Dm, RestartKeepsTheApplicationsCallbackAndRunsTheEnableAfterDisable) {
  enable();
  BTA_DisableBluetooth();
  // There is no settle between the two calls, so the disable has not begun and the enable is
  // accepted, unlike one made while a disable runs. The null callback must leave the registered
  // one in place.
  ASSERT_EQ(BTA_EnableBluetooth(nullptr), 0) << "the disable is still queued";
  ASSERT_TRUE(rig_.settle());
  ASSERT_EQ(rig_.take(), kDisableStart);
  // Two seconds cover the release delay; the waiting enable then runs straight after DISABLE.
  ASSERT_TRUE(rig_.tick(20));
  EXPECT_EQ(rig_.take(), (V{"co_disable 1", "A DISABLE", "co_enable 1", "BTM_DeviceReset"}));
  rig_.status(0);
  EXPECT_EQ(rig_.take(), kOnConfig) << "ENABLE reaches the same callback";
  EXPECT_EQ(bta_dm_cb.p_sec_cback, sec_a);
  ASSERT_TRUE(rig_.tick(10));
  EXPECT_EQ(rig_.take(), V{"BTM_WriteEIR"});
}

TEST_F(Dm, LinksBeyondSevenAreNotListed) {
  enable();
  for (UINT8 i = 0; i < 9; ++i) {
    // The last byte is the index, so a record's place in the list can be read from its address.
    // Indexes 0 to 6 fill the list, 7 and 8 find no room.
    const BD_ADDR bd = {0x00, 0x22, 0x00, 0x00, 0x00, i};
    dm_.link(bd, true);
  }
  EXPECT_EQ(bta_dm_cb.device_list.count, BTA_DM_NUM_PEER_DEVICE);
  dm_.link(kPeer1, false);  // not listed: nothing moves
  EXPECT_EQ(bta_dm_cb.device_list.count, BTA_DM_NUM_PEER_DEVICE);
  const BD_ADDR third = {0x00, 0x22, 0x00, 0x00, 0x00, 2};
  dm_.link(third, false);
  EXPECT_EQ(bta_dm_cb.device_list.count, BTA_DM_NUM_PEER_DEVICE - 1);
  // Taking out index 2 moves the record with last byte 3 into its place, leaving six records
  // without a gap.
  EXPECT_EQ(bta_dm_cb.device_list.peer_device[2].peer_bdaddr[5], 3) << "the later records move forward";
}

TEST_F(Dm, LocalSettingsReachTheCoreStack) {
  enable();
  struct Row {
    // The entries are lambdas without captures, which convert to plain function pointers.
    void (*api)();
    V calls;
  };
  const Row rows[] = {
      {[] { BTA_DmSetVisibility(BTA_DM_GENERAL_DISC, BTA_DM_CONN); },
       {"BTM_SetVisibility 2 1"}},
      {[] { BTA_DmSetAfhChannels(10, 40); }, {"BTM_SetAfhChannels 10 40"}},
      {[] { BTA_SetAfhChannelAssessment(1); }, {"BTM_SetAfhChannelAssessment 1"}},
      {[] { BTA_DmRegWifiChanNotif(1, nullptr); }, {"BTM_RegForWifiChanNotif 1"}},
      {[] { BTA_DmWriteInqTxPower(4); }, {"BTM_WriteInquiryTxPower 4"}},
      {[] { EXPECT_EQ(BTA_EnableTestMode(), 0); }, {"BTM_EnableTestMode"}},
      {[] { BTA_DisableTestMode(); }, {"BTM_DeviceReset(dm)"}},
      {[] { BTA_DmSetDeviceName("beta-phone"); }, {"BTM_SetLocalDeviceName beta-phone", "BTM_WriteEIR"}},
  };
  for (const auto &r : rows) {
    r.api();
    ASSERT_TRUE(rig_.settle());
    EXPECT_EQ(rig_.take(), r.calls);
  }
  // The first two bytes of an EIR element are its length and type, so the name starts at index 2.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&dm_.eirs.back()[2]), 10), "beta-phone");
}

TEST_F(Dm, AnIllegalInquiryTxPowerIsLoggedAsAnError) {
  enable();
  // Makes the core stack's call fail. The API call is queued and hands no result back, so the log
  // is where the refusal can be seen.
  dm_.tx_power_result = BTM_ILLEGAL_VALUE;
  BTA_DmWriteInqTxPower(-99);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(rig_.take(), V{"BTM_WriteInquiryTxPower -99"});
  const std::vector<std::string> lines = tree_.log_lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &l) {
    return l.find("Invalid Inquiry Tx Power: -99") != std::string::npos;
  }));
}

TEST_F(Dm, LongNamesAreCutTo125Characters) {
  enable();
  const std::string name(300, 'n');
  BTA_DmSetDeviceName(name.c_str());
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(rig_.take(), (V{"BTM_SetLocalDeviceName " + std::string(125, 'n'), "BTM_WriteEIR"}));
}

TEST_F(Dm, ThreeLocalDiRecordsAtMost) {
  enable();
  tSDP_DI_RECORD rec{};
  UINT32 handle = 0;
  rig_.take();
  rig_.on_btu([&] {
    for (int i = 0; i < 2; ++i) EXPECT_EQ(BTA_DmSetLocalDiRecord(&rec, &handle), 0) << i;
    // The third call is turned away before it reaches SDP: the list below holds two registrations
    // and two EIR writes, nothing more.
    EXPECT_EQ(BTA_DmSetLocalDiRecord(&rec, &handle), 1) << "the primary record and two more";
  });
  // Each record adds the device-identification UUID again: the EIR is rebuilt.
  EXPECT_EQ(rig_.take(),
            (V{"SDP_SetLocalDiRecord primary=0", "BTM_WriteEIR", "SDP_SetLocalDiRecord primary=0", "BTM_WriteEIR"}));
  EXPECT_EQ(bta_dm_di_cb.di_handle[2], 0x10001u);
  dm_.di_result = 1;
  rig_.on_btu([&] {
    // Set back to 1 so that there is room again; the failure then comes from SDP's result and not
    // from the limit.
    bta_dm_di_cb.di_num = 1;
    EXPECT_EQ(BTA_DmSetLocalDiRecord(&rec, &handle), 1) << "refused by SDP";
  });
}

TEST_F(Dm, SynchronousQueriesAnswerOnTheBtuTaskAndRefuseWithoutTheModule) {
  EXPECT_FALSE(BTA_DmIsDeviceUp()) << "not registered yet: no wait that nobody ends";
  enable();
  dm_.device_up = TRUE;
  // Asked on the BTU task itself, where the answer is produced; a call from another task would
  // have to wait for it.
  rig_.on_btu([] { EXPECT_TRUE(BTA_DmIsDeviceUp()); });
  dm_.device_up = FALSE;
  rig_.on_btu([] { EXPECT_FALSE(BTA_DmIsDeviceUp()); });
}

}  // namespace
