// The H4 sender on a pty: type bytes, ACL segmentation, the rest back to BTU.
#include <gtest/gtest.h>

#include "btu_int.h"
#include "hci_fakes.h"
#include "hci_rig.h"
#include "hci_test_util.h"
#include "hcisu_h4.h"
#include "userial.h"

namespace {

class H4Tx : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes_reset();
    ASSERT_TRUE(pty_.ok());
    GKI_init();
    USERIAL_Init(nullptr);
    HciSink::start();
    // The device path has to be in place before hcisu_h4_open, which opens the UART on it;
    // TearDown puts the default back for later tests.
    std::snprintf(userial_dev, sizeof(userial_dev), "%s", pty_.slave_path().c_str());
    hcisu_h4_init(GKI_TASK_BTU, GKI_TASK_HCI, HCIS_SERIAL_EVT);
    hcisu_h4_open(&zor_hcisu_h4_cfg);
    ASSERT_TRUE(userial_is_open());
    // Tests overwrite btu_cb.acl_data_size, so the whole block is kept here and restored after the
    // shutdown.
    saved_ = btu_cb;
  }
  void TearDown() override {
    fakes_restore();
    USERIAL_Close(0);
    GKI_shutdown();
    hci_settle();
    btu_cb = saved_;
    std::snprintf(userial_dev, sizeof(userial_dev), "%s", USERIAL_DEFAULT_DEV);
  }
  BT_HDR *acl_1004(uint16_t layer_specific) {
    std::vector<uint8_t> pkt = bytes_of("2A 20 E8 03");  // handle 0x02A, start, 1000 bytes
    for (int i = 0; i < 1000; ++i) pkt.push_back(static_cast<uint8_t>(i));
    BT_HDR *p = make_msg(BT_MSG_ACL_OUT, 8, pkt);
    p->layer_specific = layer_specific;
    return p;
  }
  PlatformTree tree_;
  HciPty pty_;
  tBTU_CB saved_;
};

TEST_F(H4Tx, CommandGetsItsTypeByteInTheHeadroom) {
  hcisu_h4_send(make_msg(BT_MSG_HCI_CMD_OUT, 8, bytes_of("03 0C 00")));
  EXPECT_EQ(hci_read_n(pty_.master(), 4), bytes_of("01 03 0C 00"));
  // Offset 0 (as the command builders leave it): the type byte goes into the header.
  hcisu_h4_send(make_msg(BT_MSG_HCI_CMD_OUT, 0, bytes_of("01 10 00")));
  EXPECT_EQ(hci_read_n(pty_.master(), 4), bytes_of("01 01 10 00"));
  hcisu_h4_send(make_msg(BT_MSG_SCO_OUT, 1, bytes_of("06 00 01 AA")));
  EXPECT_EQ(hci_read_n(pty_.master(), 5), bytes_of("03 06 00 01 AA"));
}

TEST_F(H4Tx, AclSegmentation) {
  btu_cb.acl_data_size = 339;
  struct Case {
    uint16_t ls;
    size_t segments;
    bool returned;
  };
  // layer_specific is the number of segments that may go out: 0 sets no limit, 2 sends two and
  // returns the rest, 3 is just enough for the whole packet.
  for (Case c : {Case{0, 3, false}, Case{2, 2, true}, Case{3, 3, false}}) {
    SCOPED_TRACE(c.ls);
    HciSink::clear();
    hcisu_h4_send(acl_1004(c.ls));
    // The 1000 bytes split into 339 + 339 + 322, and each segment carries its own 4-byte header:
    // 343, 343, 326. One more type byte goes before each on the wire.
    const uint16_t lens[3] = {343, 343, 326};
    // Every segment's length is what it carries, the first's too (not the whole 1000).
    const uint16_t hdr_len[3] = {339, 339, 322};
    for (size_t s = 0; s < c.segments; ++s) {
      auto seg = hci_read_n(pty_.master(), 1u + lens[s]);
      ASSERT_EQ(seg.size(), 1u + lens[s]) << "segment " << s;
      EXPECT_EQ(seg[0], 2);
      uint16_t h = static_cast<uint16_t>(seg[1] | (seg[2] << 8));
      EXPECT_EQ(h & 0x0FFF, 0x02A);
      // Boundary flag 2 marks the start of a packet and 1 a continuation, so the receiver can join
      // the pieces.
      EXPECT_EQ((h >> 12) & 3, s == 0 ? 2 : 1);
      EXPECT_EQ(seg[3] | (seg[4] << 8), hdr_len[s]);
      // Payload continues where the previous segment stopped.
      EXPECT_EQ(seg[5], static_cast<uint8_t>(s * 339));
    }
    if (c.returned) {
      ASSERT_TRUE(HciSink::wait_msgs(1));
      auto m = HciSink::msgs()[0];
      EXPECT_EQ(m.event, BT_MSG_ACL_SEGS_SENT);
      EXPECT_EQ(m.len, 326);
      // The rest already has a header of its own: handle 0x02A with flag 1, ready to be sent on as
      // a continuation of 322 bytes.
      EXPECT_EQ(m.payload[0] | (m.payload[1] << 8), 0x102A);
      EXPECT_EQ(m.payload[2] | (m.payload[3] << 8), 322);
    }
    EXPECT_TRUE(hci_read_available(pty_.master(), 50).empty());
  }
}

TEST_F(H4Tx, UnknownAclSizeRefusesALongPacket) {
  // Without the controller's ACL size nothing can be cut: refused and freed, not looped on.
  btu_cb.acl_data_size = 0;
  std::vector<uint8_t> pkt = bytes_of("2A 20 E8 03");
  pkt.resize(1004, 0x33);
  BT_HDR *p = make_msg(BT_MSG_ACL_OUT, 8, pkt, GKI_POOL_ID_4);
  // Counted while p is still out, so one more free buffer afterwards proves that the refused
  // packet was given back.
  uint16_t free_before = GKI_poolfreecount(GKI_POOL_ID_4);
  hcisu_h4_send(p);
  EXPECT_TRUE(hci_read_available(pty_.master(), 100).empty());
  EXPECT_EQ(GKI_poolfreecount(GKI_POOL_ID_4), free_before + 1);
  EXPECT_TRUE(tree_.log_contains("HCIS: ACL data size unknown"));
}

TEST_F(H4Tx, PassThroughSendsNothing) {
  tHCISU_CFG cfg = zor_hcisu_h4_cfg;
  cfg.flags = HCISU_CFG_FLAG_PASS_THRU;
  // The flag goes straight into the control block because the transport is already open from
  // SetUp.
  hcisu_h4_cb.flags = cfg.flags;
  hcisu_h4_send(make_msg(BT_MSG_HCI_CMD_OUT, 8, bytes_of("03 0C 00")));
  EXPECT_TRUE(hci_read_available(pty_.master(), 100).empty());
}

}  // namespace
