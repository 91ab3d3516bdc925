// The HID host module on the BTA rig: the HID layer's and SDP's answers come in through
// their callbacks; the module's calls, call-outs and events are recorded in order.
#include <gtest/gtest.h>

#include <cstring>

#include "bta_hh_int.h"
#include "bta_rig_hh.h"
#include "platform_tree.h"

namespace {

using V = std::vector<std::string>;
using bta_rig::HhRig;

const BD_ADDR kKbd = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x01};
const BD_ADDR kMouse = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x02};

class BtaHh : public ::testing::Test {
 protected:
  void SetUp() override { hh_.enable(); rig_.take(); hh_.events.clear(); }
  void TearDown() override {
    ASSERT_TRUE(rig_.settle());
    for (auto &k : bta_hh_cb.kdev)
      if (k.dscp_info.dsc_list != nullptr) GKI_freebuf(k.dscp_info.dsc_list);
    std::memset(&bta_hh_cb, 0, sizeof(bta_hh_cb));
    EXPECT_TRUE(rig_.pools_as_found());
  }
  // Opens a device never seen before to the point where its HID channels are up; the handle.
  UINT8 connect(const BD_ADDR a, UINT8 sub_class, UINT8 mode = BTA_HH_PROTO_RPT_MODE) {
    const UINT8 h = hh_.next_handle;
    BTA_HhOpen(a, mode, 0);
    rig_.settle();
    hh_.di_done(SDP_SUCCESS);
    hh_.sdp_done(0, HID_VIRTUAL_CABLE, sub_class);
    hh_.hid(h, HID_HOST_EVT_OPEN, h);
    return h;
  }
  PlatformTree tree_;
  bta_rig::Rig rig_;
  HhRig hh_;
};

// A keyboard in boot mode: Device Identification, then the HID record, both channels,
// SET_PROTOCOL (boot) and its handshake, then the platform gets its reports.
TEST_F(BtaHh, BootModeOpenOfUnknownKeyboard) {
  const UINT8 h = connect(kKbd, 0x40, BTA_HH_PROTO_BOOT_MODE);
  EXPECT_EQ(rig_.take(), (V{"SDP_DiDiscover 001BDC000001 1712", "HID_HostGetSDPRecord 001BDC000001 1712",
                            "HID_HostAddDev 001BDC000001 0x0001", "HID_HostSetSecurityLevel '' 0",
                            "HID_HostOpenDev 2", "co_open 2 0x40 0x0001 2", "HID_HostWriteDev 2 t7 p0 d0 r0"}));
  EXPECT_TRUE(hh_.events.empty());
  hh_.hid(h, HID_HOST_EVT_HANDSHAKE, 0);
  EXPECT_EQ(hh_.events, (V{"open 0 h2 001BDC000001"}));
  hh_.hid(h, HID_HOST_EVT_INTR_DATA, 1, {0x01, 0x02, 0x00, 0x04});
  hh_.hid(h, HID_HOST_EVT_INTR_DATC, 1, {0x05});  // continuation: dropped
  EXPECT_EQ(rig_.take(), (V{"co_data 2 [01 02 00 04] m1 s64 c33 a2"}));
  BTA_HhGetDscpInfo(h);
  rig_.settle();
  EXPECT_EQ(hh_.events.back(), "get_dscp 1234 5678 0100 c33 05 01");
  EXPECT_EQ(bta_hh_cb.p_disc_db, nullptr);
  // Known now: the next open skips SDP.
  hh_.hid(h, HID_HOST_EVT_CLOSE, 0);
  EXPECT_EQ(hh_.events.back(), "close 0 h2");
  rig_.take();
  BTA_HhOpen(kKbd, BTA_HH_PROTO_RPT_MODE, 0);
  rig_.settle();
  hh_.hid(h, HID_HOST_EVT_OPEN, h);
  EXPECT_EQ(rig_.take(), (V{"HID_HostSetSecurityLevel '' 0", "HID_HostOpenDev 2", "co_open 2 0x40 0x0001 2"}));
  EXPECT_EQ(hh_.events.back(), "open 0 h2 001BDC000001");
}

TEST_F(BtaHh, SubclassDecidesApplication) {
  struct Case {
    UINT8 sub_class;
    V events;
    bool known;
  } cases[] = {
      {0x80, {"open 0 h2 001BDC000001"}, true},
      {0x40, {"open 0 h3 001BDC000001"}, true},
      {0xC0, {"open 0 h4 001BDC000001"}, true},
      {0x0C, {"open 0 h5 001BDC000001"}, true},
      {0x00, {"open 10 h255 001BDC000001"}, false},
  };
  const UINT8 apps[] = {1, 2, 2, 3, 0};
  int i = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sub_class);
    hh_.events.clear();
    connect(kKbd, c.sub_class);
    EXPECT_EQ(hh_.events, c.events);
    EXPECT_EQ(bta_hh_cb.kdev[0].app_id, apps[i++]);
    EXPECT_EQ(bta_hh_cb.kdev[0].in_use, c.known);
    // Forget it for the next row.
    if (c.known) {
      hh_.hid(bta_hh_cb.kdev[0].hid_handle, HID_HOST_EVT_CLOSE, 0);
      BTA_HhRemoveDev(bta_hh_cb.kdev[0].hid_handle);
      rig_.settle();
    }
    rig_.take();
  }
}

TEST_F(BtaHh, SearchFailures) {
  hh_.di_result = 5;  // the DI search cannot start
  BTA_HhOpen(kKbd, 0, 0);
  rig_.settle();
  EXPECT_EQ(hh_.events, (V{"open 7 h255 001BDC000001"}));
  EXPECT_EQ(bta_hh_cb.p_disc_db, nullptr);
  hh_.di_result = 0;
  hh_.sdp_result = HID_ERR_SDP_BUSY;  // the HID record cannot be asked for
  BTA_HhOpen(kKbd, 0, 0);
  rig_.settle();
  hh_.di_done(SDP_SUCCESS);
  hh_.sdp_result = 0;
  BTA_HhOpen(kKbd, 0, 0);  // the record search fails
  rig_.settle();
  BTA_HhOpen(kMouse, 0, 0);  // a second search while one runs: its own block, busy
  rig_.settle();
  hh_.di_done(SDP_SUCCESS);
  hh_.sdp_done(4, 0, 0);
  EXPECT_EQ(hh_.events, (V{"open 7 h255 001BDC000001", "open 7 h255 001BDC000001", "open 7 h255 001BDC000002",
                           "open 7 h255 001BDC000001"}));
  EXPECT_EQ(bta_hh_cb.p_disc_db, nullptr);
  for (const auto &k : bta_hh_cb.kdev) EXPECT_FALSE(k.in_use);
  rig_.take();
}

// Events for a device without a block are answered with the right status, or dropped.
TEST_F(BtaHh, NoBlock) {
  BTA_HhClose(5);
  BTA_HhGetReport(9, 1, 0, 0);
  BTA_HhSetIdle(3, 4);
  BTA_HhSendCtrl(5, 3);
  BT_HDR *p = bta_sys_get_msg(0, 4);
  BTA_HhSendData(200, p);  // the report goes back to the pool
  BTA_HhRemoveDev(6);
  BTA_HhGetDscpInfo(1);
  rig_.settle();
  EXPECT_EQ(hh_.events, (V{"close 13 h5", "get_rpt 13 h9 [00 00 00 00 00 00 00 00]", "set_idle 13 h3",
                           "rmv_dev 13 h6 000000000000"}));
  // Seven known devices fill the table.
  hh_.events.clear();
  for (UINT8 i = 0; i < BTA_HH_MAX_KNOWN; ++i) {
    BD_ADDR a = {1, 2, 3, 4, 5, static_cast<UINT8>(i + 1)};
    BTA_HhAddDev(a, 0, 0x40, 2, tBTA_HH_DEV_DSCP_INFO{});
  }
  BD_ADDR eighth = {1, 2, 3, 4, 5, 8};
  BTA_HhAddDev(eighth, 0, 0x40, 2, tBTA_HH_DEV_DSCP_INFO{});
  BTA_HhOpen(eighth, 0, 0);
  rig_.settle();
  ASSERT_EQ(hh_.events.size(), 9u);
  EXPECT_EQ(hh_.events[6], "add_dev 0 h8 010203040507");
  EXPECT_EQ(hh_.events[7], "add_dev 9 h255 010203040508");
  EXPECT_EQ(hh_.events[8], "open 9 h255 010203040508");
  rig_.take();
}

TEST_F(BtaHh, HandshakesAnswerTransactions) {
  const UINT8 h = connect(kKbd, 0x40);
  struct Case {
    void (*api)(UINT8);
    UINT32 result;
    const char *event;
  } cases[] = {
      {[](UINT8 d) { BTA_HhGetReport(d, 1, 0, 0); }, 0, "get_rpt 3 h2 [00 00 00 00 00 00 00 00]"},
      {[](UINT8 d) { BTA_HhGetProtoMode(d); }, 2, "get_proto 2 h2 v0"},
      {[](UINT8 d) { BTA_HhGetIdle(d); }, 11, "get_idle 5 h2 v0"},
      {[](UINT8 d) { BTA_HhSetIdle(d, 0); }, 0, "set_idle 0 h2"},
      {[](UINT8 d) { BTA_HhSetProtoMode(d, 1); }, 4, "set_proto 4 h2"},
      {[](UINT8 d) { BTA_HhSetReport(d, 2, nullptr); }, 9, "set_rpt 5 h2"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.event);
    hh_.events.clear();
    c.api(h);
    rig_.settle();
    hh_.hid(h, HID_HOST_EVT_HANDSHAKE, c.result);
    EXPECT_EQ(hh_.events, (V{c.event}));
    EXPECT_EQ(bta_hh_cb.kdev[0].w4_evt, 0);
  }
  hh_.events.clear();
  hh_.hid(h, HID_HOST_EVT_HANDSHAKE, 0);  // nothing waits
  EXPECT_TRUE(hh_.events.empty());
  rig_.take();
}

// Answers carry what the device sent, zeros behind; an answer without its byte is an error.
TEST_F(BtaHh, ControlDataAnswers) {
  const UINT8 h = connect(kKbd, 0x40);
  struct Case {
    void (*api)(UINT8);
    std::vector<uint8_t> answer;
    const char *event;
  } cases[] = {
      {[](UINT8 d) { BTA_HhGetProtoMode(d); }, {0x01}, "get_proto 0 h2 v0"},
      {[](UINT8 d) { BTA_HhGetProtoMode(d); }, {0x00}, "get_proto 0 h2 v1"},
      {[](UINT8 d) { BTA_HhGetProtoMode(d); }, {}, "get_proto 6 h2 v0"},
      {[](UINT8 d) { BTA_HhGetIdle(d); }, {0x7D, 0xFF}, "get_idle 0 h2 v125"},
      {[](UINT8 d) { BTA_HhGetIdle(d); }, {}, "get_idle 6 h2 v0"},
      {[](UINT8 d) { BTA_HhGetReport(d, 1, 1, 0); }, {0x01, 0xAA, 0xBB}, "get_rpt 0 h2 [01 AA BB 00 00 00 00 00]"},
      {[](UINT8 d) { BTA_HhGetReport(d, 1, 1, 64); },
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       "get_rpt 0 h2 [01 02 03 04 05 06 07 08]"},
      {[](UINT8 d) { BTA_HhGetReport(d, 1, 1, 0); }, {}, "get_rpt 6 h2 [00 00 00 00 00 00 00 00]"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.event);
    hh_.events.clear();
    c.api(h);
    rig_.settle();
    hh_.hid(h, HID_HOST_EVT_CTRL_DATA, 1, c.answer);
    EXPECT_EQ(hh_.events, (V{c.event}));
  }
  hh_.events.clear();
  hh_.hid(h, HID_HOST_EVT_CTRL_DATA, 1, {0x01});  // nothing waits: dropped
  EXPECT_TRUE(hh_.events.empty());
  rig_.take();
  BTA_HhGetReport(h, 1, 3, 64);
  BTA_HhSetProtoMode(h, BTA_HH_PROTO_BOOT_MODE);
  BTA_HhSetProtoMode(h, BTA_HH_PROTO_RPT_MODE);
  rig_.settle();
  EXPECT_EQ(rig_.take(), (V{"HID_HostWriteDev 2 t4 p9 d64 r3", "HID_HostWriteDev 2 t7 p0 d0 r0",
                            "HID_HostWriteDev 2 t7 p1 d0 r0"}));
}

TEST_F(BtaHh, WriteFailuresAndUnplug) {
  const UINT8 h = connect(kKbd, 0x40);
  hh_.write_result = HID_ERR_CONGESTED;
  BTA_HhGetIdle(h);
  BTA_HhSendCtrl(h, HID_PAR_CONTROL_VIRTUAL_CABLE_UNPLUG);
  BTA_HhSendCtrl(h, 3);
  rig_.settle();
  EXPECT_EQ(hh_.events, (V{"open 0 h2 001BDC000001", "get_idle 6 h2 v0", "vc_unplug 6 h2"}));
  hh_.write_result = 0;
  hh_.events.clear();
  // The device unplugs itself: removed after its close, VC_UNPLUG instead of CLOSE.
  hh_.hid(h, HID_HOST_EVT_VC_UNPLUG, 0);
  hh_.hid(h, HID_HOST_EVT_CLOSE, 0);
  EXPECT_EQ(hh_.events, (V{"vc_unplug 0 h2"}));
  EXPECT_FALSE(bta_hh_cb.kdev[0].in_use);
  EXPECT_EQ(bta_hh_cb.cb_index[h], BTA_HH_IDX_INVALID);
  V calls = rig_.take();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(V(calls.end() - 2, calls.end()), (V{"co_close 2 2", "HID_HostRemoveDev 2"}));
}

TEST_F(BtaHh, CloseReasons) {
  struct Case {
    UINT32 reason;
    const char *event;
  } cases[] = {
      {HID_L2CAP_CONN_FAIL | 4, "open 6 h2 001BDC000001"},
      {HID_L2CAP_REQ_FAIL, "open 6 h2 001BDC000001"},
      {HID_ERR_L2CAP_FAILED, "open 6 h2 001BDC000001"},
      {HID_ERR_AUTH_FAILED, "open 12 h2 001BDC000001"},
      {0x13, "close 6 h2"},
  };
  BTA_HhAddDev(kKbd, 0, 0x40, 2, tBTA_HH_DEV_DSCP_INFO{});
  rig_.settle();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.event);
    hh_.events.clear();
    if (c.reason == 0x13) hh_.hid(2, HID_HOST_EVT_OPEN, 2);
    hh_.events.clear();
    hh_.hid(2, HID_HOST_EVT_CLOSE, c.reason);
    EXPECT_EQ(hh_.events, (V{c.event}));
    EXPECT_EQ(bta_hh_cb.kdev[0].state, BTA_HH_IDLE_ST);
  }
  EXPECT_EQ(bta_hh_cb.cnt_num, 0);
  rig_.take();
}

TEST_F(BtaHh, DisableWithTwoDevicesClosesBoth) {
  const UINT8 a = connect(kKbd, 0x40);
  const UINT8 b = connect(kMouse, 0x80);
  hh_.events.clear();
  rig_.take();
  BTA_HhDisable();
  rig_.settle();
  EXPECT_EQ(rig_.take(), (V{"HID_HostCloseDev 2", "HID_HostCloseDev 3"}));
  hh_.hid(a, HID_HOST_EVT_CLOSE, 0);
  EXPECT_EQ(hh_.events, (V{"close 0 h2"}));
  hh_.hid(b, HID_HOST_EVT_CLOSE, 0);
  EXPECT_EQ(hh_.events, (V{"close 0 h2", "close 0 h3", "disable 0"}));
  EXPECT_EQ(rig_.take(), (V{"co_close 2 2", "co_close 3 1", "HID_HostDeregister"}));
  EXPECT_EQ(bta_hh_cb.p_cback, nullptr);
}

TEST_F(BtaHh, AddDeviceWithDescriptorAndRemove) {
  const UINT8 dscp[] = {0x05, 0x01, 0x09, 0x06};
  tBTA_HH_DEV_DSCP_INFO info = {0x046D, 0xC52B, 0x0111, 0, sizeof(dscp), const_cast<UINT8 *>(dscp)};
  BTA_HhAddDev(kKbd, HID_VIRTUAL_CABLE, 0x40, 2, info);
  BTA_HhAddDev(kKbd, HID_VIRTUAL_CABLE, 0x40, 2, info);  // known: its handle again
  rig_.settle();
  EXPECT_EQ(hh_.events, (V{"add_dev 0 h2 001BDC000001", "add_dev 0 h2 001BDC000001"}));
  hh_.hid(2, HID_HOST_EVT_OPEN, 2);  // the device connects: no SDP for a known one
  BTA_HhGetDscpInfo(2);
  BTA_HhRemoveDev(2);                // connected: refused
  rig_.settle();
  hh_.hid(2, HID_HOST_EVT_CLOSE, 0);
  BTA_HhRemoveDev(2);
  rig_.settle();
  EXPECT_EQ(V(hh_.events.begin() + 2, hh_.events.end()),
            (V{"open 0 h2 001BDC000001", "get_dscp 046D C52B 0111 c0 05 01 09 06", "rmv_dev 6 h2 001BDC000001",
               "close 0 h2", "rmv_dev 0 h2 001BDC000001"}));
  EXPECT_FALSE(bta_hh_cb.kdev[0].in_use);
  EXPECT_EQ(bta_hh_cb.kdev[0].dscp_info.dsc_list, nullptr);
  rig_.take();
}

// The boot report parser: modifiers, new keys only, Caps Lock toggled once per press, six slots.
TEST_F(BtaHh, BootReports) {
  struct Step {
    std::vector<uint8_t> report;
    std::vector<uint8_t> keys;
    UINT8 shift, ctrl, caps;
  } steps[] = {
      {{0x01, 0x02, 0x00, 0x04, 0, 0, 0, 0, 0}, {0x04}, 1, 0, 0},
      {{0x01, 0x10, 0x00, 0x04, 0x05, 0, 0, 0, 0}, {0x05}, 0, 1, 0},   // 0x04 still held
      {{0x01, 0x00, 0x00, 0x39, 0, 0, 0, 0, 0}, {}, 0, 0, 1},           // Caps Lock pressed
      {{0x01, 0x00, 0x00, 0x39, 0x06, 0, 0, 0, 0}, {0x06}, 0, 0, 1},    // still held: no toggle
      {{0x01, 0x00, 0x00, 0, 0, 0, 0, 0, 0}, {}, 0, 0, 1},              // released: stays on
      {{0x01, 0x00, 0x00, 0x39, 0, 0, 0, 0, 0}, {}, 0, 0, 0},           // pressed again: off
      {{0x01, 0x00, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15}, 0, 0, 0},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(&s - steps);
    tBTA_HH_BOOT_RPT r;
    BTA_HhParseBootRpt(&r, s.report.data(), static_cast<UINT16>(s.report.size()));
    EXPECT_EQ(r.dev_type, BTA_HH_KEYBD_RPT_ID);
    std::vector<uint8_t> keys;
    for (UINT8 k : r.data_rpt.keybd_rpt.this_char)
      if (k != 0) keys.push_back(k);
    EXPECT_EQ(keys, s.keys);
    EXPECT_EQ(r.data_rpt.keybd_rpt.shift_pressed, s.shift);
    EXPECT_EQ(r.data_rpt.keybd_rpt.ctrl_pressed, s.ctrl);
    EXPECT_EQ(bta_hh_cb.kb_cb.caps_lock, s.caps);
  }
  tBTA_HH_BOOT_RPT r;
  const UINT8 mouse[] = {0x02, 0xFD, 0xFE, 0x05};
  BTA_HhParseBootRpt(&r, mouse, sizeof(mouse));
  EXPECT_EQ(r.dev_type, BTA_HH_MOUSE_RPT_ID);
  EXPECT_EQ(r.data_rpt.mice_rpt.mouse_button, 5);
  EXPECT_EQ(r.data_rpt.mice_rpt.delta_x, -2);
  EXPECT_EQ(r.data_rpt.mice_rpt.delta_y, 5);
  BTA_HhParseBootRpt(&r, mouse, 3);  // too short for a movement
  EXPECT_EQ(r.data_rpt.mice_rpt.mouse_button, 0);
  const UINT8 other[] = {0x07, 1, 2};
  BTA_HhParseBootRpt(&r, other, sizeof(other));
  EXPECT_EQ(r.dev_type, BTA_HH_DEVT_UNKNOWN);
  BTA_HhParseBootRpt(&r, nullptr, 0);
  EXPECT_EQ(r.dev_type, BTA_HH_DEVT_UNKNOWN);
}

// A known device of no known type connects and leaves while its search runs: it was never
// counted as connected, so a disable right after does not wait for it.
TEST_F(BtaHh, CloseDuringIncomingSearchKeepsTheCount) {
  BTA_HhAddDev(kKbd, 0, 0x40, 0, tBTA_HH_DEV_DSCP_INFO{});
  rig_.settle();
  hh_.hid(2, HID_HOST_EVT_OPEN, 2);
  EXPECT_NE(bta_hh_cb.p_disc_db, nullptr);  // the search for its type runs
  hh_.hid(2, HID_HOST_EVT_CLOSE, 0);
  EXPECT_EQ(bta_hh_cb.cnt_num, 0);
  hh_.events.clear();
  BTA_HhDisable();
  rig_.settle();
  EXPECT_EQ(hh_.events, (V{"disable 0"}));
  EXPECT_EQ(bta_hh_cb.p_disc_db, nullptr);
  rig_.take();
}

}  // namespace
