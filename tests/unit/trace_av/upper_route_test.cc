// Upper-layer rows of the L2CAP router: AVDTP channel kinds by connection order,
// AVCTP control and browsing, HID channels, BNEP, TCS and AMP with the peer address.
#include "l2croute.h"

#include <gtest/gtest.h>

#include "trace3_capture.h"

namespace {

// Drives the L2CAP router with raw ACL packets and checks which upper-layer decoder each frame
// reaches, from the captured lines and the router's counters. A test first opens channels with a
// connection request and response on signalling CID 1, from which the router learns the PSM behind
// each CID, and then sends data on those CIDs. The order of the connections matters for AVDTP: the
// first channel is signalling, and what the later ones carry depends on the configuration seen on
// it. All packets use this one connection handle.
constexpr uint16_t kHandle = 0x0001;

// Wraps a payload in an ACL header and an L2CAP header, all fields little-endian. The ACL length
// covers the four L2CAP header bytes too, and 0x20 marks the packet as the start of an L2CAP
// frame. Three payload bytes for CID 0x50 become 01 20 07 00 03 00 50 00 and then the payload.
std::vector<uint8_t> acl(uint16_t cid, const std::vector<uint8_t> &payload) {
  std::vector<uint8_t> a = {static_cast<uint8_t>(kHandle), static_cast<uint8_t>(0x20 | (kHandle >> 8)),
                            static_cast<uint8_t>(payload.size() + 4),
                            static_cast<uint8_t>((payload.size() + 4) >> 8),
                            static_cast<uint8_t>(payload.size()),
                            static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(cid),
                            static_cast<uint8_t>(cid >> 8)};
  a.insert(a.end(), payload.begin(), payload.end());
  return a;
}

// GoogleTest builds a new fixture for each test, so no channel or counter carries over from one
// test to the next.
class UpperRouteTest : public ::testing::Test {
 protected:
  TraceSwitches sw{5, 0x720};  // AVDTP/AVCTP, BNEP, AMP, TCS; HID needs no bit
  DispCapture quiet;  // lines outside a test's own capture
  L2cRouter router;
  uint8_t id = 1;

  // The CID must be the receiving side's: the peer's (0x5x) for sent frames with rx 0, ours (0x4x)
  // for received ones with rx 1.
  void send(uint8_t rx, uint16_t cid, const std::string &hex) {
    std::vector<uint8_t> a = acl(cid, hex_bytes(hex));
    router.acl_packet(a.data(), a.size(), rx);
  }
  // We connect PSM psm: our CID scid, the peer's dcid.
  void connect(uint16_t psm, uint16_t scid, uint16_t dcid) {
    // For connect(0x19, 0x40, 0x50) with id 1 the request is 02 01 04 00 19 00 40 00 and the
    // response 03 01 08 00 50 00 40 00 00 00 00 00, its last four bytes being result and status 0
    // for success.
    char req[64], rsp[64];
    std::snprintf(req, sizeof(req), "02 %02x 04 00 %02x %02x %02x %02x", id, psm & 0xFF, psm >> 8,
                  scid & 0xFF, scid >> 8);
    std::snprintf(rsp, sizeof(rsp), "03 %02x 08 00 %02x %02x %02x %02x 00 00 00 00", id,
                  dcid & 0xFF, dcid >> 8, scid & 0xFF, scid >> 8);
    // Moves on only after both texts are written, because a response must carry the identifier of
    // its request.
    ++id;
    send(0, 1, req);
    send(1, 1, rsp);
  }
};

TEST_F(UpperRouteTest, AvdtpChannelsBySignallingMediaAndReporting) {
  connect(0x19, 0x40, 0x50);  // signalling
  DispCapture cap;
  // Set configuration with media transport, reporting and SBC.
  send(0, 0x50, "00 03 04 04 01 00 02 00 07 06 00 00 21 15 02 35");
  ASSERT_FALSE(cap.lines.empty());
  // rfind from position 0 can match only at the start of the line, so this is a prefix check.
  EXPECT_EQ(cap.lines[0].rfind("AVDTP SENT CTRL msg", 0), 0u);
  connect(0x19, 0x41, 0x51);  // media
  connect(0x19, 0x42, 0x52);  // reporting
  cap.clear();
  send(1, 0x41, "80 60 00 01 00 00 00 10 11 22 33 44 aa");
  ASSERT_FALSE(cap.lines.empty());
  EXPECT_EQ(cap.lines[0], "AVDTP  RECV Media pkt - NO AL hdr");
  cap.clear();
  send(0, 0x52, "80 c8 00 06 11 22 33 44 00 00 00 05 80 00 00 00 00 00 10 00 00 00 00 0a 00 00 01 00");
  ASSERT_FALSE(cap.lines.empty());
  EXPECT_EQ(cap.lines[0], "AVDTP  SENT Report pkt - NO AL hdr");
  // Counts the configuration, the media packet and the report; the connection exchanges on CID 1
  // are not included.
  EXPECT_EQ(router.upper_stats().avdtp, 3u);
}

// The configuration here lacks the reporting element 02 00, so the third channel is taken as
// another media channel.
TEST_F(UpperRouteTest, ThirdAvdtpChannelWithoutReportingIsMedia) {
  connect(0x19, 0x40, 0x50);
  send(0, 0x50, "00 03 04 04 01 00 07 06 00 00 21 15 02 35");
  connect(0x19, 0x41, 0x51);
  connect(0x19, 0x42, 0x52);
  DispCapture cap;
  send(0, 0x52, "80 60 00 01 00 00 00 10 11 22 33 44 aa");
  ASSERT_FALSE(cap.lines.empty());
  EXPECT_EQ(cap.lines[0], "AVDTP  SENT Media pkt - NO AL hdr");
}

TEST_F(UpperRouteTest, AvctpHidBnepTcsRows) {
  connect(0x17, 0x43, 0x53);
  connect(0x1B, 0x44, 0x54);
  connect(0x11, 0x45, 0x55);
  connect(0x13, 0x46, 0x56);
  connect(0x0F, 0x47, 0x57);
  connect(0x05, 0x48, 0x58);
  DispCapture cap;
  send(1, 0x43, "20 11 0e 00 48 7c 44 00");
  send(1, 0x44, "22 11 0e a0 00 01 00");
  send(1, 0x45, "00");
  send(1, 0x46, "b1 00 00 04");
  send(0, 0x57, "01 02 00 00");
  send(0, 0x58, "05 a1");
  // Looks for a complete line anywhere in the capture, so the order of the decoders' output is not
  // checked.
  auto has = [&](const std::string &l) {
    return std::find(cap.lines.begin(), cap.lines.end(), l) != cap.lines.end();
  };
  EXPECT_TRUE(has("AVCTP RECV - COMMAND SINGLE label:2 type:0 c/r:0 ipid:0"));
  EXPECT_TRUE(has("                     Error Code : 0  BAD_CMD"));  // browsing decoder
  EXPECT_TRUE(has("HID Control RECV - Handshake   Result:Success"));
  EXPECT_TRUE(has("HID Data    RECV - DataC       type:Input     len:3"));
  EXPECT_TRUE(has("BNEP SENT Packet: Control Msg (0x01)  Ext: 0  Len: 4"));
  EXPECT_TRUE(has("TCS SENT Msg  Name: SETUP (0x05)  Len: 2"));
  EXPECT_EQ(router.stats().unknown_channel_frames, 0u);
}

TEST_F(UpperRouteTest, AmpOnCid3ShowsThePeerOfConnectionComplete) {
  // Connection Complete: status 0, handle 1, address 66:55:44:33:22:11 (LSB first).
  std::vector<uint8_t> evt = hex_bytes("03 0b 00 01 00 11 22 33 44 55 66 01 00");
  // Has to come before the AMP frames: it ties handle 1, the one acl() uses, to the peer address
  // shown later.
  router.hci_event(evt.data(), evt.size());
  DispCapture cap;
  // An I-frame (control 0x0000), the command, and a frame check sequence.
  send(1, 0x0003, "00 00 02 01 04 00 9e 02 00 00 ff ff");
  ASSERT_FALSE(cap.lines.empty());
  EXPECT_EQ(cap.lines[1], F("MTU/MPS", "670"));
  // A supervisory frame carries no command.
  cap.clear();
  // The lowest bit of the control field is set here, which makes it a supervisory frame; 02 00
  // below has it clear and carries a command again.
  send(1, 0x0003, "01 01 ff ff");
  EXPECT_TRUE(cap.lines.empty());
  cap.clear();
  send(1, 0x0003, "02 00 02 02 04 00 9e 02 00 00 ff ff");
  ASSERT_FALSE(cap.lines.empty());
  EXPECT_NE(cap.lines[0].find("from BDA 66-55-44-33-22-11"), std::string::npos) << cap.lines[0];
}

// No decoder row exists for PSM 0x1001, so its one data frame is counted as unknown.
TEST_F(UpperRouteTest, ChannelsOfUnknownPsmsAreCounted) {
  connect(0x1001, 0x49, 0x59);
  send(0, 0x59, "01 02 03");
  EXPECT_EQ(router.stats().unknown_channel_frames, 1u);
}

}  // namespace
