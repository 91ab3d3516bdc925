// ACL links, roles and link policy on the BTA rig: the link events reach the application,
// the role manager asks for master where a peer needs it or a scatternet would form, and the
// modules' default-policy wishes are counted.
#include "dm_pm_fixture.h"

namespace {

using namespace dm_pm_test;

// Keeps the calls whose text starts with one of the two role requests, in their original order;
// rfind at position 0 serves as a starts-with test. Link events and policy calls drop out, so a
// test can compare role requests alone.
V roles(DmPm &, V calls) {
  V out;
  for (const std::string &c : calls)
    if (c.rfind("L2CA_SetDesireRole", 0) == 0 || c.rfind("BTM_SwitchRole", 0) == 0) out.push_back(c);
  return out;
}

// One link: the phone asks for master only towards peers that need it.
TEST_F(DmPm, OneLinkIsSwitchedToMasterOnlyForAMasterPreferringPeer) {
  struct Row {
    const char *name;
    BD_ADDR peer;
    // With null the fake gets no name for the peer, so a model OUI alone must not lead to a
    // switch.
    const char *dev_name;  // the core stack's name of the peer, or null
    bool master;
  };
  const Row rows[] = {
      {"ordinary peer", {0x00, 0x11, 0x22, 0x00, 0x00, 0x01}, nullptr, false},
      {"master OUI", {0x02, 0x00, 0x03, 0x00, 0x00, 0x01}, nullptr, true},
      {"model OUI with the model name", {0x02, 0x00, 0x05, 0x00, 0x00, 0x01}, "carkit-master", true},
      {"model OUI with another name", {0x02, 0x00, 0x06, 0x00, 0x00, 0x01}, "carkit-master-2", false},
      {"model OUI, name unknown", {0x02, 0x00, 0x06, 0x00, 0x00, 0x02}, nullptr, false},
  };
  // The rows share one device manager, so each takes its link down again; a link left over would
  // turn the next row into a two-link case and change the expected calls.
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    bta_rig::DmPmFakes::Addr k{};
    std::copy(r.peer, r.peer + BD_ADDR_LEN, k.begin());
    if (r.dev_name != nullptr) fakes_.names[k] = r.dev_name;
    const std::string a = addr(r.peer);
    // The trailing number is the role: 0 is master, 1 is slave. A master-preferring peer gets two
    // requests, the L2CAP wish for new links and then a switch of the existing link; an ordinary
    // peer gets the wish alone, with 1.
    const V expect = r.master ? V{"LINK_UP " + a, "L2CA_SetDesireRole 0", "BTM_SwitchRole " + a + " 0"}
                              : V{"LINK_UP " + a, "L2CA_SetDesireRole 1"};
    EXPECT_EQ(link(r.peer), expect);
    // Losing the link puts the L2CAP wish back to 1, also after a row that had raised it to 0. The
    // reason comes from the fakes.
    EXPECT_EQ(link(r.peer, false), (V{"LINK_DOWN " + a + " reason=19", "L2CA_SetDesireRole 1"}));
    EXPECT_EQ(bta_dm_cb.device_list.count, 0);
  }
}

// A module's connection raises its peer's preferred role through the role table.
TEST_F(DmPm, TheRoleTableRaisesAPeersPreferredRoleAtConnection) {
  struct Row {
    const char *name;
    UINT8 id, app_id;
    V roles;
  };
  const Row rows[] = {
      {"PAN app 1: master on this link", BTA_ID_PAN, 1, {"L2CA_SetDesireRole 0", "BTM_SwitchRole " + kA1 + " 0"}},
      {"PAN app 3: no row", BTA_ID_PAN, 3, {"L2CA_SetDesireRole 1"}},
      {"audio/video, any app: master for new links", BTA_ID_AV, 7, {"L2CA_SetDesireRole 0"}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // link() drains the call list, so the take() below sees what the connection report alone
    // caused.
    link(kPeer1);
    report(bta_sys_conn_open, r.id, r.app_id, kPeer1);
    EXPECT_EQ(roles(*this, rig_.take()), r.roles);
    // Dropping the link discards the peer's record and with it the raised role, so the next row
    // starts from an ordinary link.
    link(kPeer1, false);
  }
}

// Two links make a scatternet unless the phone is master of both: both are asked to switch.
// L2CAP asks for master on new links once audio/video streams run.
TEST_F(DmPm, TwoLinksAreBothAskedToSwitchToMaster) {
  link(kPeer1);
  // No stream runs yet, so L2CAP's wish for new links stays at 1 although both existing links are
  // asked to become master.
  EXPECT_EQ(roles(*this, link(kPeer2)),
            (V{"BTM_SwitchRole " + kA1 + " 0", "BTM_SwitchRole " + kA2 + " 0", "L2CA_SetDesireRole 1"}));
  report(bta_sys_busy, BTA_ID_AV, 1, kPeer1);  // one stream
  EXPECT_EQ(bta_dm_pm_cb.cur_av_count, 1);
  // The stream moves the L2CAP wish to 0 and puts it ahead of the switch requests; both links are
  // asked again.
  EXPECT_EQ(roles(*this, rig_.take()),
            (V{"L2CA_SetDesireRole 0", "BTM_SwitchRole " + kA1 + " 0", "BTM_SwitchRole " + kA2 + " 0"}));
  // The stream is still counted here, yet with a single link left the wish falls back to 1.
  EXPECT_EQ(roles(*this, link(kPeer2, false)), (V{"L2CA_SetDesireRole 1"})) << "one link left: no scatternet";
  report(bta_sys_conn_open, BTA_ID_AV, 0, kPeer1);
  EXPECT_EQ(roles(*this, rig_.take()), (V{"L2CA_SetDesireRole 0"}))
      << "the audio/video module's row prefers master for new links, without switching this one";
}

// Follows one streaming link through role changes. The policy value 0x000E is 0x000F without the
// role switch bit, so a link that gets it can no longer have its role switched by the peer.
TEST_F(DmPm, AnAudioVideoLinkTurnedSlaveIsSwitchedBackWhileAnotherLinkExists) {
  link(kPeer1);
  link(kPeer2);
  report(bta_sys_busy, BTA_ID_AV, 1, kPeer1);
  // Discards the calls of the set-up, so that the checks below see the effect of one role change
  // at a time.
  rig_.take();
  fakes_.role_change(kPeer1, HCI_ROLE_SLAVE);
  EXPECT_EQ(rig_.take(), (V{"BTM_SwitchRole " + kA1 + " 0", "BTM_SetLinkPolicy " + kA1 + " 0x000E",
                            "ROLE_CHG " + kA1 + " role=1"}))
      << "role switch leaves the link's policy; no role adjustment follows";
  // The third argument is the HCI status. With a failure the application still hears of the event,
  // but no switch is requested and the link's policy is left alone.
  fakes_.role_change(kPeer1, HCI_ROLE_SLAVE, 0x23);
  EXPECT_EQ(rig_.take(), V{"ROLE_CHG " + kA1 + " role=1"}) << "a failed switch is not retried";
  fakes_.role_change(kPeer1, HCI_ROLE_MASTER);
  EXPECT_EQ(rig_.take(), (V{"BTM_SetLinkPolicy " + kA1 + " 0x000E", "ROLE_CHG " + kA1 + " role=0"}))
      << "master: role switch stays off (avoid scatternet)";
  // The other link changes role while a stream runs: the audio/video link is asked for master.
  fakes_.role_change(kPeer2, HCI_ROLE_SLAVE);
  // The change came from the second peer, but the requests go to the first, which carries the
  // stream; the report to the application names the link that changed.
  EXPECT_EQ(rig_.take(), (V{"BTM_SwitchRole " + kA1 + " 0", "BTM_SetLinkPolicy " + kA1 + " 0x000E",
                            "ROLE_CHG " + kA2 + " role=1"}));
  link(kPeer2, false);
  fakes_.role_change(kPeer1, HCI_ROLE_SLAVE);
  EXPECT_EQ(rig_.take(), V{"ROLE_CHG " + kA1 + " role=1"}) << "one link: slave is fine";
  const BD_ADDR unknown = {0x00, 0x99, 0, 0, 0, 9};
  fakes_.role_change(unknown, HCI_ROLE_SLAVE);
  EXPECT_TRUE(rig_.take().empty()) << "nothing for a peer without a record";
}

// Role switches are off by default while any module asks so; each module counts once.
TEST_F(DmPm, DefaultPolicyKeepsRoleSwitchOffUntilTheLastModuleAllowsIt) {
  // Each step calls the set or the clear hook for one module. An empty list means the count of
  // objecting modules changed nothing the core stack must hear of.
  struct Step {
    void (*fn)(UINT8, UINT16);
    UINT8 id;
    V calls;
  };
  // The steps build on each other. Two modules object; when the first withdraws, the second still
  // holds role switch off. Its repeated withdrawal must not count again, or the second module's
  // objection would be lost and 0x000F set too early. The second module's own withdrawal then
  // restores 0x000F.
  const Step steps[] = {
      {bta_sys_clear_default_policy, BTA_ID_AV, {"BTM_SetDefaultLinkPolicy 0x000E"}},
      {bta_sys_clear_default_policy, BTA_ID_JV_PM2, {"BTM_SetDefaultLinkPolicy 0x000E"}},
      {bta_sys_set_default_policy, BTA_ID_AV, {}},
      {bta_sys_set_default_policy, BTA_ID_AV, {}},
      {bta_sys_set_default_policy, BTA_ID_JV_PM2, {"BTM_SetDefaultLinkPolicy 0x000F"}},
      {bta_sys_clear_default_policy, 200, {}},  // no such module: ignored
  };
  for (const Step &s : steps) {
    rig_.on_btu([&] { s.fn(s.id, HCI_ENABLE_MASTER_SLAVE_SWITCH); });
    EXPECT_EQ(rig_.take(), s.calls) << int(s.id);
  }
  // Still 0x000F after the last step, so the unknown module id was not counted as an objection.
  EXPECT_EQ(bta_dm_cb.cur_policy, 0x000F);
  link(kPeer1);
  // Changes the default between two links: the second comes up after it and must record 0x000E.
  rig_.on_btu([] { bta_sys_clear_default_policy(BTA_ID_AV, HCI_ENABLE_MASTER_SLAVE_SWITCH); });
  rig_.take();
  link(kPeer2);
  EXPECT_EQ(bta_dm_find_peer_device(kPeer2)->link_policy, 0x000E) << "new links take the current default";
}

TEST_F(DmPm, LinksBeyondSevenAreReportedButNotListed) {
  // Fills the list with addresses ending in 00 to 06, so the one ending in 07 below is a new peer
  // and not a repeated link-up.
  for (UINT8 i = 0; i < BTA_DM_NUM_PEER_DEVICE; ++i) {
    const BD_ADDR bd = {0x00, 0x22, 0x00, 0x00, 0x00, i};
    link(bd);
  }
  const BD_ADDR eighth = {0x00, 0x22, 0x00, 0x00, 0x00, 0x07};
  const V calls = link(eighth);
  // Stops the test before calls[0] would read an empty vector.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], "LINK_UP " + addr(eighth));
  EXPECT_EQ(bta_dm_cb.device_list.count, BTA_DM_NUM_PEER_DEVICE);
  // The lookup gives null for the unlisted peer, so callers must check the result before they use
  // the record.
  EXPECT_EQ(bta_dm_find_peer_device(eighth), nullptr);
  EXPECT_TRUE(logged("bta_dm_acl_change: peer list full, link not listed"));
  const V down = link(eighth, false);
  ASSERT_FALSE(down.empty());
  EXPECT_EQ(down[0], "LINK_DOWN " + addr(eighth) + " reason=19");
  EXPECT_EQ(bta_dm_cb.device_list.count, BTA_DM_NUM_PEER_DEVICE) << "an unlisted link-down changes nothing";
}

TEST_F(DmPm, TheCoreStacksLinkReportsReachTheApplication) {
  // Bit 1 of feature byte 5 is sniff subrating. It is set locally and for the first peer, while
  // the second peer has no such entry, which tells "both sides" from "one side".
  fakes_.local_features[5] = 0x02;
  bta_rig::DmPmFakes::Addr k{};
  // The fakes key their maps by a copyable array type, and BD_ADDR is a plain C array, so the
  // address is copied over.
  std::copy(kPeer1, kPeer1 + BD_ADDR_LEN, k.begin());
  fakes_.remote_features[k] = {0, 0, 0, 0, 0, 0x02, 0, 0};
  link(kPeer1);
  link(kPeer2);
  rig_.on_btu([] {
    EXPECT_TRUE(BTA_DmUseSsr(kPeer1)) << "both sides subrate";
    EXPECT_FALSE(BTA_DmUseSsr(kPeer2));
    EXPECT_FALSE(BTA_DmUseSsr(kPeer3)) << "no record";
  });
  // Set for the first peer alone; the second has no role on record and must not pass for master.
  fakes_.roles[k] = HCI_ROLE_MASTER;
  rig_.on_btu([] {
    EXPECT_TRUE(BTA_DmIsMaster(kPeer1));
    EXPECT_FALSE(BTA_DmIsMaster(kPeer2)) << "role unknown";
  });
  fakes_.busy_level(3);
  EXPECT_EQ(rig_.take(), V{"BUSY_LEVEL 3"});
  fakes_.disc_reason = 0x08;
  EXPECT_EQ(link(kPeer1, false)[0], "LINK_DOWN " + kA1 + " reason=8");
  // The first peer held entry 0; after its link goes, the second peer, whose address ends in 02,
  // has moved there.
  EXPECT_EQ(bta_dm_cb.device_list.peer_device[0].peer_bdaddr[5], 0x02) << "the list closes up";
}

TEST_F(DmPm, SignalStrengthIsReadFromEveryLinkAndRepeatsWithAPeriod) {
  link(kPeer1);
  link(kPeer2);
  BTA_DmSignalStrength(BTA_SIG_STRENGTH_RSSI_MASK | BTA_SIG_STRENGTH_LINK_QUALITY_MASK, 2, TRUE);
  ASSERT_TRUE(rig_.settle());
  // The reads are grouped by kind, not by link: RSSI for both peers, then link quality for both.
  const V reads = {"BTM_ReadRSSI " + kA1, "BTM_ReadRSSI " + kA2, "BTM_ReadLinkQuality " + kA1, "BTM_ReadLinkQuality " + kA2};
  EXPECT_EQ(rig_.take(), reads);
  fakes_.rssi(kPeer1, BTM_SUCCESS, -40);
  // A failed read yields no event, so of the three answers two reach the application. The mask
  // tells which value is valid; the other is 0.
  fakes_.rssi(kPeer2, BTM_DEVICE_TIMEOUT, -1);
  fakes_.link_quality(kPeer2, BTM_SUCCESS, 200);
  EXPECT_EQ(rig_.take(), (V{"SIG_STRENGTH " + kA1 + " mask=1 rssi=-40 lq=0", "SIG_STRENGTH " + kA2 + " mask=2 rssi=0 lq=200"}));
  // At ten ticks a second, 19 ticks stop just short of the 2 s period. The 11 that follow reach 3
  // s, enough for one repeat and too few for a second.
  ASSERT_TRUE(rig_.tick(19));
  EXPECT_TRUE(rig_.take().empty());
  ASSERT_TRUE(rig_.tick(11));
  EXPECT_EQ(rig_.take(), reads) << "every 2 s";
  BTA_DmSignalStrength(0, 0, FALSE);
  // 40 ticks are two full periods, so a timer that had survived the stop would show up here.
  ASSERT_TRUE(rig_.tick(40));
  EXPECT_TRUE(rig_.take().empty());
  BTA_DmSignalStrength(BTA_SIG_STRENGTH_RSSI_MASK, 0, TRUE);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(rig_.take(), (V{"BTM_ReadRSSI " + kA1, "BTM_ReadRSSI " + kA2}));
  ASSERT_TRUE(rig_.tick(40));
  EXPECT_TRUE(rig_.take().empty()) << "period 0: once";
}

}  // namespace
