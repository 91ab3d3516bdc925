// The shared AV registration: each resource registered by its first user and released by
// its last; the controller record's categories are the OR of both modules'.
#include <gtest/gtest.h>

#include "bta_ar_api.h"
#include "bta_rig.h"
#include "bta_rig_av.h"

namespace {

using V = std::vector<std::string>;
// The two user ids that count. Any other id, such as the 20 and 3 passed below, must leave the
// registrations as they are.
constexpr UINT8 kAv = 18, kAvk = 19;

int av_hits = 0, avk_hits = 0;
UINT8 last_event = 0;
// Both callbacks write last_event, so it tells the latest event of either module; the separate
// counters tell who got it.
void av_cback(UINT8, BD_ADDR, UINT8 event, tAVDT_CTRL *) {
  ++av_hits;
  last_event = event;
}
void avk_cback(UINT8, BD_ADDR, UINT8 event, tAVDT_CTRL *) {
  ++avk_hits;
  last_event = event;
}

class Ar : public ::testing::Test {
 protected:
  void SetUp() override {
    // The control block and these counters are global, so both start afresh for each test.
    rig_.on_btu(bta_ar_init);
    av_hits = avk_hits = 0;
  }
  void TearDown() override { rig_.on_btu(bta_ar_init); }
  bta_rig::Rig rig_;
  bta_rig::AvFakes av_;
  // The first four values come back in this order in the logged AVDT_Register call.
  const tAVDT_REG reg_ = {672, 6, 4, 10, 0};
  BD_ADDR peer_ = {1, 2, 3, 4, 5, 6};
};

TEST_F(Ar, AvdtpEventsReachEachRegisteredModuleOnce) {
  bta_ar_reg_avdt(&reg_, av_cback, kAv);
  bta_ar_reg_avdt(&reg_, av_cback, 20);  // not a user of the registration
  EXPECT_EQ(rig_.take(), V{"AVDT_Register mtu 672 ret 6 sig 4 idle 10"});
  tAVDT_CTRL d{};
  bta_ar_avdt_cback(0, peer_, AVDT_CONNECT_IND_EVT, &d);
  EXPECT_EQ(av_hits, 1);
  EXPECT_EQ(bta_ar_cb.p_avk_conn_cback, nullptr);
  // A second user only adds its callback. AVDTP sees no further call until the last user leaves.
  bta_ar_reg_avdt(&reg_, avk_cback, kAvk);
  EXPECT_EQ(rig_.take(), V{});
  // The link-taken notice goes to the other module only, as event 22.
  bta_ar_avdt_conn(kAv, peer_);
  EXPECT_EQ(avk_hits, 1);
  EXPECT_EQ(last_event, 22);
  EXPECT_EQ(av_hits, 1);
  bta_ar_dereg_avdt(kAv);
  EXPECT_EQ(rig_.take(), V{});
  bta_ar_dereg_avdt(kAvk);
  EXPECT_EQ(rig_.take(), V{"AVDT_Deregister"});
}

TEST_F(Ar, AvctpStaysWhileTheOtherModuleUsesIt) {
  bta_ar_reg_avct(48, 1008, 0, kAv);
  bta_ar_reg_avct(48, 1008, 0, kAvk);
  EXPECT_EQ(rig_.take(), V{"AVCT_Register 48 1008 sec 0"});
  bta_ar_dereg_avct(kAv);
  // Neither the leaving kAv nor the unknown id 3 may clear the bit that kAvk still holds.
  bta_ar_dereg_avct(3);
  EXPECT_EQ(rig_.take(), V{});
  EXPECT_EQ(bta_ar_cb.avct_registered, BTA_AR_AVK_MASK);
  bta_ar_dereg_avct(kAvk);
  EXPECT_EQ(rig_.take(), V{"AVCT_Deregister"});
}

TEST_F(Ar, TargetRecordBelongsToItsCreator) {
  bta_ar_reg_avrc(0x110C, "AV Remote Control Target", nullptr, 0, kAv);  // categories 0: nothing
  EXPECT_EQ(rig_.take(), V{});
  bta_ar_reg_avrc(0x110C, "AV Remote Control Target", nullptr, 1, kAv);
  bta_ar_reg_avrc(0x110C, "other", nullptr, 1, kAvk);  // exists: unchanged
  EXPECT_EQ(rig_.take(), (V{"SDP_CreateRecord", "AVRC_AddRecord 0x110C \"AV Remote Control Target\" cat 1 handle 65537"}));
  // A release by the module that did not create the record must neither delete it nor lose its
  // handle.
  bta_ar_dereg_avrc(0x110C, kAvk);
  EXPECT_EQ(rig_.take(), V{});
  EXPECT_EQ(bta_ar_cb.sdp_tg_handle, 65537u);
  bta_ar_dereg_avrc(0x110C, kAv);
  EXPECT_EQ(rig_.take(), V{"SDP_DeleteRecord 65537"});
  EXPECT_EQ(bta_ar_cb.tg_registered, 0);
}

TEST_F(Ar, ControllerCategoriesAreOredAndRewritten) {
  bta_ar_reg_avrc(0x110E, nullptr, nullptr, 0, kAv);
  EXPECT_EQ(rig_.take(), V{});
  bta_ar_reg_avrc(0x110E, nullptr, nullptr, 2, kAv);
  // The second user rewrites the attribute instead of adding a record: 0x0002 | 0x0101 = 0x0103,
  // logged as the bytes 01 03.
  bta_ar_reg_avrc(0x110E, nullptr, nullptr, 0x0101, kAvk);
  EXPECT_EQ(rig_.take(), (V{"SDP_CreateRecord", "AVRC_AddRecord 0x110E \"\" cat 2 handle 65537",
                            "SDP_AddAttribute 65537 0x0311 01 03"}));
  // What remains is the other module's own share, so 0x0103 falls back to 0x0101. This needs each
  // module's categories kept apart, not just their OR.
  bta_ar_dereg_avrc(0x110E, kAv);
  EXPECT_EQ(rig_.take(), V{"SDP_AddAttribute 65537 0x0311 01 01"});
  bta_ar_dereg_avrc(0x110F, kAvk);  // only 0x110E releases the record
  EXPECT_EQ(rig_.take(), V{});
  bta_ar_dereg_avrc(0x110E, kAvk);
  EXPECT_EQ(rig_.take(), V{"SDP_DeleteRecord 65537"});
  EXPECT_EQ(bta_ar_cb.sdp_ct_handle, 0u);
}

}  // namespace
