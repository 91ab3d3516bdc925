// The AV module's routing, registration, deregistration, disable and system hooks.
#include "bta_av_fixture.h"
#include "bta_sys_int.h"

namespace av_test {
namespace {

// The hook is compared by its address after each enable, so the middle row shows that it is taken
// away and the last that it can come back.
TEST_F(AvTest, EnableReportsFeaturesAndRegistersTheScoHookUnless0x8000) {
  struct Row {
    tBTA_AV_FEAT features;
    bool sco_hook;
  };
  // One enable after another (as after a disable): 0x8000 also drops the hook an earlier
  // enable left.
  bta_sys_sco_register(nullptr);
  for (const Row r : {Row{0x0003, true}, Row{0x8003, false}, Row{0x0003, true}}) {
    enable(r.features);
    char want[32];
    std::snprintf(want, sizeof(want), "ENABLE_EVT 0x%04x", r.features);
    EXPECT_EQ(rig_.take(), V{want});
    EXPECT_EQ(bta_sys_cb.p_sco_cb == bta_av_sco_chg_cback, r.sco_hook) << r.features;
    // 0xFF marks that no acceptor is open. Zero could not serve, because it is a handle in use:
    // the disable test closes acceptor 0.
    EXPECT_EQ(bta_av_cb.rc_acp_handle, 0xFF);
  }
}

// A handle is the audio channel 0x40 plus the block's number counted from 1, so 0x41 is block 0
// and 0x43 would be a third block. Handle 0 on start and stop addresses the registered blocks in
// turn.
TEST_F(AvTest, RoutingByEventAndHandle) {
  enable();
  reg();
  reg();
  rig_.take();
  rig_.on_btu([] {
    // Start and stop act on open streams, so the states are set directly. No AVDT open has run,
    // which is why the start requests show stream handle 0.
    bta_av_cb.p_scb[0]->state = BTA_AV_OPEN_SST;
    bta_av_cb.p_scb[1]->state = BTA_AV_OPEN_SST;
  });
  struct Row {
    UINT16 event;
    UINT16 handle;
    V calls;
    const char *trace;
  };
  const Row rows[] = {
      // Above the module's last event: dropped.
      {0x1239, 0x41, {}, nullptr},
      // Start and stop run on block 0, then block 1 (streaming is interim: start fails).
      {0x1237, 0, {"AVDT_StartReq 0 n 1", "AVDT_StartReq 0 n 1"}, nullptr},
      {0x1238, 0, {"STOP_EVT hndl 0x41 init 1 status 0", "STOP_EVT hndl 0x42 init 1 status 0"}, nullptr},
      // A stream event for a block that does not exist, or a bare channel.
      {0x120E, 0x43, {}, "AV channel not registered"},
      {0x120E, 0x40, {}, "AV channel not registered"},
  };
  for (const Row &r : rows) {
    tree_.clear_log();
    // One message size serves the different events in the table. The message is handed over to
    // bta_sys_sendmsg, so each row needs a fresh one.
    BT_HDR *p = bta_sys_get_msg(r.event, sizeof(tBTA_AV_API_STOP));
    p->layer_specific = r.handle;
    bta_sys_sendmsg(p);
    ASSERT_TRUE(rig_.settle());
    V calls;
    for (const std::string &c : rig_.take())
      if (c.rfind("L2CA_", 0) != 0) calls.push_back(c);
    EXPECT_EQ(calls, r.calls) << std::hex << r.event;
    if (r.trace != nullptr) {
      EXPECT_TRUE(tree_.log_contains(r.trace)) << r.trace;
    }
  }
}

// The order of the list matters as well as its content: the protocol registrations come before the
// stream is created, and REGISTER_EVT is last, when the handle can be used.
TEST_F(AvTest, FirstRegistrationBringsUpTheSharedResourcesOnce) {
  enable(BTA_AV_FEAT_RCTG | BTA_AV_FEAT_RCCT);
  rig_.take();
  reg();
  EXPECT_EQ(rig_.take(), (V{
                             "AVDT_Register mtu 672 ret 6 sig 4 idle 10",
                             "AVCT_Register 48 1008 sec 0",
                             "SDP_CreateRecord",
                             "AVRC_AddRecord 0x110C \"AV Remote Control Target\" cat 1 handle 65537",
                             "BTM_SetDeviceClass 08 00 00",
                             "co init 0",
                             "AVDT_CreateStream tsep 0 psc 0x2 nsc 0x6 mtu 668",
                             "co init 1",
                             "SDP_CreateRecord",
                             "A2D_AddRecord 0x110A \"Audio Source\" features 1 handle 65538",
                             "AVRC_Open role 1 control 0x3",
                             "SDP_CreateRecord",
                             "AVRC_AddRecord 0x110E \"\" cat 2 handle 65539",
                             "REGISTER_EVT chnl 0x40 hndl 0x41 app 1 status 0",
                         }));
  // The second block creates only its own stream; the records, the AVCT registration and the
  // device class are already there.
  reg();
  EXPECT_EQ(rig_.take(), (V{"co init 0", "AVDT_CreateStream tsep 0 psc 0x2 nsc 0x6 mtu 668", "co init 1",
                            "REGISTER_EVT chnl 0x40 hndl 0x42 app 1 status 0"}));
  // Deregistering one of two keeps the records.
  BTA_AvDeregister(0x42);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(rig_.take(), V{"AVDT_RemoveStream 2"});
  BTA_AvDeregister(0x41);
  ASSERT_TRUE(rig_.settle());
  // The last block to go takes the shared resources with it. The records are deleted in the
  // reverse of their creation, 65539 down to 65537, and the device class returns to zero.
  EXPECT_EQ(rig_.take(), (V{"AVDT_RemoveStream 1", "SDP_DeleteRecord 65539", "SDP_DeleteRecord 65538",
                            "AVDT_Deregister", "SDP_DeleteRecord 65537", "AVCT_Deregister",
                            "BTM_SetDeviceClass 00 00 00"}));
  EXPECT_EQ(bta_av_cb.reg_audio, 0);
}

// Both blocks are taken first, so a third audio registration has none left. Each failure still has
// to be answered with REGISTER_EVT, carrying handle 0 and the caller's app id, or the caller would
// wait for it.
TEST_F(AvTest, RegistrationFailuresReportStatus4) {
  enable();
  reg();
  reg();
  rig_.take();
  struct Row {
    tBTA_AV_CHNL chnl;
    const char *trace;
  };
  for (const Row &r : {Row{BTA_AV_CHNL_AUDIO, "failed to alloc SCB"}, Row{BTA_AV_CHNL_VIDEO, "Video streaming not supported"},
                       Row{0x20, "bad channel: 32"}}) {
    tree_.clear_log();
    BTA_AvRegister(r.chnl, "x", 7);
    ASSERT_TRUE(rig_.settle());
    char want[80];
    // The event prints the channel in hex and the trace in decimal, so 0x20 in one is 32 in the
    // other.
    std::snprintf(want, sizeof(want), "REGISTER_EVT chnl 0x%x hndl 0x0 app 7 status 4", r.chnl);
    EXPECT_EQ(rig_.take(), V{want});
    EXPECT_TRUE(tree_.log_contains(r.trace)) << r.trace;
    EXPECT_TRUE(tree_.log_contains("failed to alloc SCB"));
  }
}

TEST_F(AvTest, ServiceNameIsCutTo34Characters) {
  enable();
  rig_.take();
  // The name has 40 characters. The record keeps three full runs of ten digits and then 0123,
  // which makes 34.
  reg("0123456789012345678901234567890123456789");
  const V calls = rig_.take();
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      "A2D_AddRecord 0x110A \"0123456789012345678901234567890123\" features 1 handle 65537"),
            calls.end());
}

// Disable has to undo the registrations itself, although the application deregistered neither
// block. The module leaves bta_sys only after both are gone, so the final check shows that the
// sequence ran to its end.
TEST_F(AvTest, DisableDeregistersBothBlocksAndClearsTheFeatures) {
  enable(BTA_AV_FEAT_RCTG);
  reg();
  reg();
  rig_.take();
  BTA_AvDisable();
  ASSERT_TRUE(rig_.settle());
  const V calls = rig_.take();
  EXPECT_EQ(calls.front(), "AVRC_Close 0");  // the waiting acceptor
  EXPECT_NE(std::find(calls.begin(), calls.end(), "AVDT_Deregister"), calls.end());
  EXPECT_EQ(bta_av_cb.features, 0);
  EXPECT_EQ(bta_av_cb.disabling, 0);
  EXPECT_EQ(bta_av_cb.p_scb[0], nullptr);
  EXPECT_EQ(bta_av_cb.p_scb[1], nullptr);
  EXPECT_FALSE(bta_sys_is_register(BTA_ID_AV));
}

// The suspension is remembered in sco_suspend, and that is what allows the end of the SCO link to
// restart the stream.
TEST_F(AvTest, ScoLinkSuspendsAStartedStreamAndItsEndRestartsIt) {
  ready();
  rig_.on_btu([this] {
    // co_started is set by hand to make the stream count as running without an AVDT start. The
    // suspension is reported at once, with no AVDT_SuspendReq.
    scb()->state = BTA_AV_OPEN_SST;
    scb()->co_started = 1;
  });
  rig_.on_btu([] { bta_av_sco_chg_cback(BTA_SYS_SCO_OPEN, 1, 0, kPeer); });
  V calls;
  for (const std::string &c : rig_.take())
    if (c.rfind("L2CA_", 0) != 0) calls.push_back(c);
  EXPECT_EQ(calls, (V{"co stop 0x41", "SUSPEND_EVT hndl 0x41 init 1 status 0"}));
  EXPECT_EQ(bta_av_cb.sco_occupied, 1);
  EXPECT_EQ(scb()->sco_suspend, 1);
  rig_.on_btu([] { bta_av_sco_chg_cback(BTA_SYS_SCO_CLOSE, 0, 0, kPeer); });
  EXPECT_EQ(rig_.take(), V{"AVDT_StartReq 0 n 1"});
  EXPECT_EQ(bta_av_cb.sco_occupied, 0);
}

}  // namespace
}  // namespace av_test
