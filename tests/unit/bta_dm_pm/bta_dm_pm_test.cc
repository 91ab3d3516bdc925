// The power manager on the BTA rig: the profile modules' hook reports become power-mode and
// link-policy requests after the configured delays. The application timers run on a
// one-second list: a timer of T ms fires between T and T + 1000.
#include "dm_pm_fixture.h"

namespace {

using namespace dm_pm_test;

const std::string kSniff0 = "id=2 mode=0x02 800 400 4 1";
// Differs from kSniff0 only in the added 0x10 of the mode field.
const std::string kForcedSniff0 = "id=2 mode=0x12 800 400 4 1";  // already in sniff at our request
// The parameters a HID link asks for in these cases; the audio gateway's links use kSniff0.
const std::string kSniff2 = "id=2 mode=0x02 180 150 4 1";

TEST_F(DmPm, ThePowerManagerRegistersAfterEnableIsReported) {
  const auto enable = std::find(on_.begin(), on_.end(), "ENABLE 0");
  const auto reg = std::find(on_.begin(), on_.end(), "BTM_PmRegister 3");
  // Both entries must be found before their places are compared: a missing registration would give
  // the end of the list, which also lies after the enable.
  ASSERT_NE(enable, on_.end());
  ASSERT_NE(reg, on_.end());
  EXPECT_LT(enable, reg);
}

// The audio gateway's link sniffs 5 s after the connection; an SCO link holds it active
// with hold as the only policy; after the SCO it gets its policy back and sniffs again.
TEST_F(DmPm, AudioGatewaySniffsAfterFiveSecondsAndStaysActiveAroundSco) {
  link(kPeer1);
  report(bta_sys_conn_open, BTA_ID_AG, 0, kPeer1);
  EXPECT_TRUE(pm().empty());
  ASSERT_TRUE(rig_.tick(49));
  EXPECT_TRUE(pm().empty()) << "not before 5 s";
  ASSERT_TRUE(rig_.tick(11));
  EXPECT_EQ(pm(), V{"BTM_SetPowerMode " + kA1 + " " + kSniff0});
  // The request alone changes nothing in the fakes; this report plays the core stack's answer that
  // the link is now in sniff.
  fakes_.mode_change(kPeer1, BTM_PM_STS_SNIFF, 800);

  report(bta_sys_sco_open, BTA_ID_AG, 0, kPeer1);
  // 0x0002 leaves hold alone. The policy is narrowed before the link is woken.
  EXPECT_EQ(pm(), (V{"BTM_SetLinkPolicy " + kA1 + " 0x0002", "BTM_SetPowerMode " + kA1 + " id=2 active"}));
  fakes_.mode_change(kPeer1, BTM_PM_STS_ACTIVE);
  ASSERT_TRUE(rig_.tick(60));
  EXPECT_EQ(pm(), V{"BTM_SetPowerMode " + kA1 + " id=2 active"}) << "the mode is set again, no sniff with SCO";

  report(bta_sys_sco_close, BTA_ID_AG, 0, kPeer1);
  // The policy comes back at once, but the sniff has to wait for its delay again.
  EXPECT_EQ(pm(), V{"BTM_SetLinkPolicy " + kA1 + " 0x000F"});
  ASSERT_TRUE(rig_.tick(60));
  EXPECT_EQ(pm(), V{"BTM_SetPowerMode " + kA1 + " " + kForcedSniff0});
}

TEST_F(DmPm, AHeadsetOuiHasItsPolicyHeldToHoldAtConnection) {
  const BD_ADDR hs = {0x02, 0x00, 0x5A, 0x00, 0x00, 0x01};
  link(hs);
  report(bta_sys_conn_open, BTA_ID_AG, 0, hs);
  // The policy is narrowed by the connection alone, before any SCO is opened.
  EXPECT_EQ(pm(), V{"BTM_SetLinkPolicy 02 00 5A 00 00 01 0x0002"});
  report(bta_sys_conn_open, BTA_ID_AG, 1, kPeer1);
  EXPECT_TRUE(pm().empty()) << "other peers keep their policy";
}

// Object push wants the link active for as long as it is connected; audio/video's wish to
// sniff waits until it is gone.
TEST_F(DmPm, ObjectPushKeepsALinkSharedWithAudioVideoActive) {
  link(kPeer1);
  const std::string active = "BTM_SetPowerMode " + kA1 + " id=2 active";
  report(bta_sys_conn_open, BTA_ID_OPS, 0, kPeer1);
  // Asked for without any tick: a wish for the active mode has no delay.
  EXPECT_EQ(pm(), V{active});
  report(bta_sys_conn_open, BTA_ID_AV, 0, kPeer1);
  EXPECT_EQ(pm(), V{active});
  report(bta_sys_idle, BTA_ID_AV, 0, kPeer1);
  EXPECT_EQ(pm(), (V{"BTM_SetLinkPolicy " + kA1 + " 0x000F", active}));
  // Ten seconds are twice the sniff delay, long enough to show that no sniff is pending while
  // object push is connected.
  ASSERT_TRUE(rig_.tick(100));
  EXPECT_TRUE(pm().empty());
  report(bta_sys_conn_close, BTA_ID_OPS, 0, kPeer1);
  // Only the audio/video service is left, so its own wish now decides the link's mode.
  EXPECT_EQ(bta_dm_conn_srvcs.count, 1);
  ASSERT_TRUE(rig_.tick(60));
  EXPECT_EQ(pm(), V{"BTM_SetPowerMode " + kA1 + " " + kSniff0});
}

TEST_F(DmPm, ARefusedSniffIsNotAskedAgainOnThatLink) {
  link(kPeer1);
  report(bta_sys_conn_open, BTA_ID_AG, 0, kPeer1);
  ASSERT_TRUE(rig_.tick(60));
  ASSERT_EQ(pm(), V{"BTM_SetPowerMode " + kA1 + " " + kSniff0});
  // The nonzero last argument is the failure status. Since it follows a sniff request, the link is
  // marked as refusing sniff.
  fakes_.mode_change(kPeer1, BTM_PM_STS_ACTIVE, 0, 0x0C);  // the peer refused
  EXPECT_TRUE(pm().empty());
  report(bta_sys_sco_close, BTA_ID_AG, 0, kPeer1);  // would sniff after 5 s
  ASSERT_TRUE(rig_.tick(100));
  EXPECT_EQ(pm(), V{"BTM_SetLinkPolicy " + kA1 + " 0x000F"});
  report(bta_sys_sco_open, BTA_ID_AG, 0, kPeer1);
  // The mark holds back low-power requests only; an SCO link still gets its policy and its active
  // mode.
  EXPECT_EQ(pm(), (V{"BTM_SetLinkPolicy " + kA1 + " 0x0002", "BTM_SetPowerMode " + kA1 + " id=2 active"}));

  // A refusal without a low-power attempt marks nothing.
  link(kPeer2);
  // No sniff was asked on this link, so the failure must not mark it; the sniff requested
  // afterwards proves that.
  fakes_.mode_change(kPeer2, BTM_PM_STS_ACTIVE, 0, 0x0C);
  report(bta_sys_conn_open, BTA_ID_AG, 0, kPeer2);
  ASSERT_TRUE(rig_.tick(60));
  EXPECT_EQ(pm(), V{"BTM_SetPowerMode " + kA2 + " " + kSniff0});
}

TEST_F(DmPm, ASixthServiceIsRefusedAndGetsNoPowerManagement) {
  link(kPeer1);
  link(kPeer2);
  // Five connections fill the table of connected services.
  for (UINT8 id : {BTA_ID_AG, BTA_ID_DG, BTA_ID_AV, BTA_ID_HH, BTA_ID_FTC}) report(bta_sys_conn_open, id, 0, kPeer1);
  ASSERT_EQ(bta_dm_conn_srvcs.count, BTA_DM_NUM_CONN_SRVS);
  rig_.take();
  // Object push is used because it asks for the active mode without delay, so its absence can be
  // checked at once.
  report(bta_sys_conn_open, BTA_ID_OPS, 0, kPeer2);
  EXPECT_EQ(bta_dm_conn_srvcs.count, BTA_DM_NUM_CONN_SRVS);
  EXPECT_TRUE(pm().empty()) << "object push would ask for active at once";
  EXPECT_TRUE(logged("bta_dm_act no more connected service cbs"));
  report(bta_sys_conn_close, BTA_ID_OPS, 0, kPeer2);
  EXPECT_TRUE(logged("bta_dm_act no entry for connected service cbs"));
}

// Whether the application or a module takes sniff out of a link's policy, no sniff is asked.
TEST_F(DmPm, NoSniffIsAskedWhenTheLinkPolicyForbidsIt) {
  struct Row {
    const char *name;
    const UINT8 *peer;
    std::string a;
    // Each row brings its own way to take sniff out of the policy and to put it back; the expected
    // calls are the same for both.
    void (*clear)(const BD_ADDR);
    void (*allow)(const BD_ADDR);
  };
  const Row rows[] = {
      {"API", kPeer1, kA1, [](const BD_ADDR bd) { BTA_DmLinkPolicy(bd, HCI_ENABLE_SNIFF_MODE, FALSE); },
       [](const BD_ADDR bd) { BTA_DmLinkPolicy(bd, HCI_ENABLE_SNIFF_MODE, TRUE); }},
      {"hook", kPeer2, kA2, [](const BD_ADDR bd) { bta_sys_clear_policy(BTA_ID_AV, HCI_ENABLE_SNIFF_MODE, bd); },
       [](const BD_ADDR bd) { bta_sys_set_policy(BTA_ID_AV, HCI_ENABLE_SNIFF_MODE, bd); }},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    link(r.peer);
    rig_.on_btu([&] { r.clear(r.peer); });
    // Taking the sniff bit, 0x0004, from 0x000F leaves 0x000B. The link is also asked to be
    // active, as it could be sniffing at that moment.
    EXPECT_EQ(pm(), (V{"BTM_SetLinkPolicy " + r.a + " 0x000B", "BTM_SetPowerMode " + r.a + " id=2 active"}));
    report(bta_sys_conn_open, BTA_ID_AG, 0, r.peer);
    ASSERT_TRUE(rig_.tick(60));
    EXPECT_TRUE(pm().empty());
    rig_.on_btu([&] { r.allow(r.peer); });
    // Allowing sniff restores the policy but asks for no mode by itself.
    EXPECT_EQ(pm(), V{"BTM_SetLinkPolicy " + r.a + " 0x000F"});
    // Used as a trigger: the closing SCO makes the power manager look at the link again, and this
    // time the sniff is allowed.
    report(bta_sys_sco_close, BTA_ID_AG, 0, r.peer);
    ASSERT_TRUE(rig_.tick(60));
    EXPECT_EQ(pm(), (V{"BTM_SetLinkPolicy " + r.a + " 0x000F", "BTM_SetPowerMode " + r.a + " " + kSniff0}));
  }
}

// A HID link in sniff is woken and kept out of sniff while an audio gateway's SCO runs, on
// the SCO's opening and on a HID connection during it.
TEST_F(DmPm, HidLinksStayActiveWithoutSniffAroundSco) {
  link(kPeer1);
  link(kPeer2);
  report(bta_sys_conn_open, BTA_ID_HH, 0, kPeer2);
  ASSERT_TRUE(rig_.tick(80));
  EXPECT_EQ(pm(), V{"BTM_SetPowerMode " + kA2 + " " + kSniff2});
  // The HID link is now in sniff, so the SCO on the other link has something to wake.
  fakes_.mode_change(kPeer2, BTM_PM_STS_SNIFF, 180);

  report(bta_sys_conn_open, BTA_ID_AG, 0, kPeer1);
  report(bta_sys_sco_open, BTA_ID_AG, 0, kPeer1);
  // The two links are treated differently: the SCO's own link keeps hold alone, while the HID link
  // loses just the sniff bit and keeps the rest.
  EXPECT_EQ(pm(), (V{"BTM_SetLinkPolicy " + kA1 + " 0x0002", "BTM_SetPowerMode " + kA1 + " id=2 active",
                     "BTM_SetPowerMode " + kA2 + " id=2 active", "BTM_SetLinkPolicy " + kA2 + " 0x000B"}));

  report(bta_sys_sco_close, BTA_ID_AG, 0, kPeer1);
  EXPECT_EQ(pm(), (V{"BTM_SetLinkPolicy " + kA1 + " 0x000F", "BTM_SetLinkPolicy " + kA2 + " 0x000F"}));
  ASSERT_TRUE(rig_.tick(80));
  // The audio gateway's link gets its first sniff request, the HID link its second, which is why
  // only the latter carries 0x12.
  EXPECT_EQ(pm(), (V{"BTM_SetPowerMode " + kA1 + " " + kSniff0, "BTM_SetPowerMode " + kA2 + " id=2 mode=0x12 180 150 4 1"}));

  report(bta_sys_sco_open, BTA_ID_AG, 0, kPeer1);
  link(kPeer3);
  // Drops the calls caused by the SCO, so that what follows comes from the HID connection.
  pm();
  report(bta_sys_conn_open, BTA_ID_HH, 1, kPeer3);
  const V calls = pm();
  // Only the presence of the two calls is checked, not their order.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "BTM_SetPowerMode " + kA3 + " id=2 active"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "BTM_SetLinkPolicy " + kA3 + " 0x000B"), calls.end());
}

TEST_F(DmPm, ThreeDelayTimersAtMost) {
  const BD_ADDR peers[4] = {{0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 2}, {0, 0, 0, 0, 0, 3}, {0, 0, 0, 0, 0, 4}};
  for (const auto &p : peers) link(p);
  // Four links, each with a service that wants a delayed sniff: the first three take the timers
  // and the fourth finds none free.
  report(bta_sys_conn_open, BTA_ID_AG, 0, peers[0]);
  report(bta_sys_conn_open, BTA_ID_AV, 0, peers[1]);
  report(bta_sys_conn_open, BTA_ID_HH, 0, peers[2]);
  report(bta_sys_conn_open, BTA_ID_AV, 1, peers[3]);
  EXPECT_TRUE(logged("bta_dm_act dm_pm_timer no more"));
  // Eight seconds outlast the delays of all three kinds of service, so the count below is final.
  ASSERT_TRUE(rig_.tick(80));
  EXPECT_EQ(pm().size(), 3u) << "the fourth link had no timer";
}

TEST_F(DmPm, SniffSubratingComesWithTheFirstActiveModeAfterALowPowerOne) {
  link(kPeer1);
  report(bta_sys_conn_open, BTA_ID_HH, 0, kPeer1);
  pm();
  // The value 1 turns sniff subrating on for this link and 0 turns it off again at the end;
  // BTA_DmUseSsr reports that state.
  fakes_.mode_change(kPeer1, BTM_PM_STS_SSR, 1);
  rig_.on_btu([] { EXPECT_TRUE(BTA_DmUseSsr(kPeer1)); });
  // Any low-power report will do here: it is the change from park to active that sends the
  // parameters.
  fakes_.mode_change(kPeer1, BTM_PM_STS_PARK);
  fakes_.mode_change(kPeer1, BTM_PM_STS_ACTIVE);
  EXPECT_EQ(pm(), V{"BTM_SetSsrParams " + kA1 + " 1600 2 2"}) << "the HID host's set, then the timer again";
  fakes_.mode_change(kPeer1, BTM_PM_STS_ACTIVE);
  EXPECT_TRUE(pm().empty()) << "once per low-power phase";
  fakes_.mode_change(kPeer1, BTM_PM_STS_SSR, 0);
  rig_.on_btu([] { EXPECT_FALSE(BTA_DmUseSsr(kPeer1)); });
}

TEST_F(DmPm, DisableDeregistersAndStopsTheDelayTimers) {
  link(kPeer1);
  report(bta_sys_conn_open, BTA_ID_AG, 0, kPeer1);
  // A link still counted keeps the disable waiting, so the delay timer has to be stopped by the
  // disable and not by the end of the module.
  dm_.acl_links = 1;
  BTA_DisableBluetooth();
  ASSERT_TRUE(rig_.settle());
  const V calls = rig_.take();
  // Registration uses 3 and deregistration 4.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "BTM_PmRegister 4"), calls.end());
  EXPECT_TRUE(logged("stop dm_pm_timer:0"));
  // 4.5 s stay below the 5 s at which the disable forces links down.
  ASSERT_TRUE(rig_.tick(45));
  EXPECT_TRUE(pm().empty());
  // Lets the disable finish before the fixture is taken down: the count drops, the link is
  // reported gone, and two seconds cover the release delay.
  dm_.acl_links = 0;
  link(kPeer1, false);
  ASSERT_TRUE(rig_.tick(20));
  rig_.take();
}

}  // namespace
