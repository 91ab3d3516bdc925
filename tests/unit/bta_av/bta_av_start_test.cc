// Starting, stopping and suspending an open stream; the role-change result during a start.
#include <gtest/gtest.h>

#include "bta_av_fixture.h"

namespace av_test {
namespace {

// The calls that show the stream's course, without the link-policy and flush settings.
V course(const V &calls) {
  V out;
  for (const std::string &c : calls)
    if (c.rfind("AVDT_", 0) == 0 || c.rfind("co ", 0) == 0 || c.find("_EVT") != std::string::npos) out.push_back(c);
  return out;
}

TEST_F(AvTest, StartOkOverWaitAndRoleBits) {
  struct Row {
    UINT8 wait, role;
    V want;
    UINT8 wait_after, q_tag_after;
  };
  const Row rows[] = {
      {0x00, 0x10, {"co start 0x41", "START_EVT hndl 0x41 status 0 init 1 susp 0"}, 0x00, BTA_AV_Q_TAG_STREAM},
      {0x00, 0x00, {"co start 0x41", "START_EVT hndl 0x41 status 0 init 0 susp 0"}, 0x00, BTA_AV_Q_TAG_STREAM},
      {0x80, 0x10, {"START_EVT hndl 0x41 status 5 init 1 susp 0"}, 0x00, BTA_AV_Q_TAG_NONE},
      {0x01, 0x00, {}, 0x03, BTA_AV_Q_TAG_NONE},  // the capability collection finishes the start
      {0x04, 0x10, {}, 0x14, BTA_AV_Q_TAG_START},  // so does the role switch
      // The peer started a stream it configured and that must be reconfigured: suspended at once.
      {0x00, 0x41,
       {"co start 0x41", "START_EVT hndl 0x41 status 0 init 0 susp 1", "co stop 0x41", "AVDT_SuspendReq 1 n 1"},
       0x00, BTA_AV_Q_TAG_NONE},
  };
  for (const Row &r : rows) {
    ready();
    open_stream();
    rig_.on_btu([&] {
      scb()->wait = r.wait;
      scb()->role = r.role;
      scb()->suspend_sup = TRUE;
      bta_av_start_ok(scb(), nullptr);
    });
    EXPECT_EQ(course(rig_.take()), r.want) << int(r.wait) << "/" << int(r.role);
    EXPECT_EQ(scb()->wait, r.wait_after) << int(r.wait) << "/" << int(r.role);
    EXPECT_EQ(scb()->q_tag, r.q_tag_after) << int(r.wait) << "/" << int(r.role);
  }
}

TEST_F(AvTest, StartThenStopOrSuspend) {
  struct Row {
    BOOLEAN suspend;
    V want;
  };
  const Row rows[] = {
      {FALSE, {"co stop 0x41", "STOP_EVT hndl 0x41 init 1 status 0"}},
      {TRUE, {"co stop 0x41", "AVDT_SuspendReq 1 n 1"}},
  };
  for (const Row &r : rows) {
    ready();
    open_stream();
    scb()->suspend_sup = TRUE;
    BTA_AvStart();
    ASSERT_TRUE(rig_.settle());
    EXPECT_EQ(course(rig_.take()), V{"AVDT_StartReq 1 n 1"});
    tAVDT_CTRL d{};
    stream(0, AVDT_START_CFM_EVT, &d);
    ASSERT_TRUE(rig_.settle());
    EXPECT_EQ(course(rig_.take()), (V{"co start 0x41", "START_EVT hndl 0x41 status 0 init 1 susp 0"}));
    EXPECT_EQ(bta_av_cb.audio_streams, 1);
    BTA_AvStop(r.suspend);
    ASSERT_TRUE(rig_.settle());
    EXPECT_EQ(course(rig_.take()), r.want) << int(r.suspend);
    EXPECT_EQ(bta_av_cb.audio_streams, 0);
    if (r.suspend) {
      stream(0, AVDT_SUSPEND_CFM_EVT, &d);
      ASSERT_TRUE(rig_.settle());
      EXPECT_EQ(course(rig_.take()), V{"SUSPEND_EVT hndl 0x41 init 1 status 0"});
      EXPECT_EQ(scb()->started, FALSE);
    }
  }
}

TEST_F(AvTest, RoleResultDuringAPostponedStart) {
  struct Row {
    UINT8 hci_status;
    V want;
  };
  const Row rows[] = {
      // The start bit is cleared before the start completes, so the report names no initiator.
      {0, {"co start 0x41", "START_EVT hndl 0x41 status 0 init 0 susp 0"}},
      {0x0C, {"START_EVT hndl 0x41 status 5 init 1 susp 0"}},
  };
  for (const Row &r : rows) {
    ready();
    open_stream();
    rig_.on_btu([&] {
      scb()->q_tag = BTA_AV_Q_TAG_START;
      scb()->wait = BTA_AV_WAIT_ROLE_SW_STARTED | BTA_AV_WAIT_ROLE_SW_RES_START;
      scb()->role = BTA_AV_ROLE_START_INT;
      alignas(8) UINT8 buf[sizeof(BT_HDR) + sizeof(tBTA_AV_ROLE_RES)] = {};
      auto *h = reinterpret_cast<BT_HDR *>(buf);
      reinterpret_cast<tBTA_AV_ROLE_RES *>(h->data)->hci_status = r.hci_status;
      bta_av_role_res(scb(), h);
    });
    EXPECT_EQ(course(rig_.take()), r.want) << int(r.hci_status);
    EXPECT_EQ(scb()->wait, 0);
  }
}

}  // namespace
}  // namespace av_test
