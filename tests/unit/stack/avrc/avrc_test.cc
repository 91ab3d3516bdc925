// AVRCP over the real AVCTP and the kit's fake L2CAP: the frames it builds, what it does
// with each received frame (deliver, answer, reject, drop), its events and its API results.
#include <gtest/gtest.h>

#include "avct_fixture.h"
#include "avrc_int.h"
#include "kit_hex.h"
#include "sdp_api.h"

namespace avrc_test {
namespace {

using namespace avct_peer;
using avct_test::kPeer;
using avct_test::kPid;

// The UNIT INFO answers expected below end with this id as the bytes 00 19 58, because every
// record these tests pass to AVRC_Open carries it as the company id.
constexpr UINT32 kCompany = 0x001958;

// One delivered message. The vendor and pass-through pointers inside msg are only relied on during
// the callback, so the bytes they point at are copied into data for the checks that come later.
struct Got {
  UINT8 handle, label, opcode;
  tAVRC_MSG msg;
  Bytes data;  // the vendor or pass-through data
};
std::vector<Got> g_msgs;
std::vector<std::string> g_events;

// Turns a connection event into text such as "h0 ev1 res4 addr". The suffix tells only that an
// address pointer came along, not which address it holds.
void ctrl(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR *addr) {
  char s[48];
  std::snprintf(s, sizeof(s), "h%u ev%u res%u%s", handle, event, result, addr != nullptr ? " addr" : "");
  g_events.push_back(s);
}
// Runs inside the delivery, so it copies the payload before returning. The opcode picks which
// member of the record is read; a null data pointer leaves data empty.
void msg(UINT8 handle, UINT8 label, UINT8 opcode, tAVRC_MSG *m) {
  Got g{handle, label, opcode, *m, {}};
  if (opcode == AVRC_OP_VENDOR && m->vendor.p_vendor_data != nullptr)
    g.data.assign(m->vendor.p_vendor_data, m->vendor.p_vendor_data + m->vendor.vendor_len);
  if (opcode == AVRC_OP_PASS_THRU && m->pass.p_pass_data != nullptr)
    g.data.assign(m->pass.p_pass_data, m->pass.p_pass_data + m->pass.pass_len);
  g_msgs.push_back(g);
}

class Avrc : public avct_test::AvctTest {
 protected:
  // The base set-up has to run first, since AVRCP is initialised on top of the AVCTP it brings up.
  // The two recorders are globals that outlive a test, so they are emptied here.
  void SetUp() override {
    AvctTest::SetUp();
    on_btu([] { AVRC_Init(); });
    g_msgs.clear();
    g_events.clear();
  }
  // An AVRCP connection whose link the peer opened (MTU 48); its channel id.
  UINT16 open(UINT8 control, UINT8 *h) {
    // This record is gone once the helper returns, yet frames delivered later still reach msg. The
    // tests therefore depend on AVRC_Open keeping its own copy of it.
    tAVRC_CONN_CB cb{ctrl, msg, kCompany, AVRC_CONN_ACP, control, nullptr};
    UINT16 r = 1;
    on_btu([&] { r = AVRC_Open(h, &cb, kPeer); });
    EXPECT_EQ(r, AVRC_SUCCESS);
    UINT16 cid = peer_opens();
    // What our side sent during channel set-up and the open event are both discarded, so a test
    // sees only the traffic and events it causes itself.
    fake_->take_sdus(cid);
    g_events.clear();
    return cid;
  }
  // One frame from the peer; the frames our side sent back (AVCTP header checked and removed).
  std::vector<Bytes> peer_frame(UINT16 cid, UINT8 label, UINT8 cr, const Bytes &frame) {
    peer_sends(cid, single(label, cr, kPid, frame));
    std::vector<Bytes> out;
    for (auto &s : fake_->take_sdus(cid)) {
      EXPECT_GE(s.size(), 3u);
      // An answer must repeat the command's label and carry the response bits: for label 6 the
      // first byte is 0x62. The next two bytes are the profile id 0x110E, high byte first.
      EXPECT_EQ(s[0], b0(label, 0, AVCT_RSP));
      EXPECT_EQ(s[1], 0x11);
      EXPECT_EQ(s[2], 0x0E);
      out.emplace_back(s.begin() + 3, s.end());
    }
    return out;
  }
};

std::vector<std::string> g_browse;
// Writes one browsing message as a line, with the numbers in decimal and the parameters in hex.
// PDU 0x71 therefore shows as "pdu113", and len counts only the bytes after the PDU id and the
// length field.
void browse(UINT8 handle, UINT8 label, UINT8 cr, UINT8 pdu, UINT8 *p, UINT16 len) {
  g_browse.push_back("h" + std::to_string(handle) + " l" + std::to_string(label) + " cr" + std::to_string(cr) +
                     " pdu" + std::to_string(pdu) + " " + kit::hex(Bytes(p, p + len)));
}

// Browsing messages are not AV/C frames: they reach the browsing callback, and commands it
// cannot take get the browsing general reject on the browsing channel, never an AV/C
// rejection on the control channel.
TEST_F(Avrc, BrowsingMessagesGoToTheBrowsingCallbackOrGetTheGeneralReject) {
  // The same frames run twice. Without a browsing callback even a well-formed command must be
  // refused, which the second round checks.
  for (bool with_cb : {true, false}) {
    SCOPED_TRACE(with_cb);
    UINT8 h = 0;
    tAVRC_CONN_CB cb{ctrl, msg, kCompany, AVRC_CONN_ACP, AVRC_CT_TARGET, with_cb ? browse : nullptr};
    on_btu([&] { AVRC_Open(&h, &cb, kPeer); });
    UINT16 cid = peer_opens();
    on_btu([&] { AVCT_CreateBrowse(h, AVCT_ACP); });
    UINT16 br = 0;
    // The peer opens the browsing channel, and both directions have to be configured before it
    // carries data: its own configuration request and the confirmation of ours.
    on_btu([&] {
      br = fake_->peer_connect(AVCT_BR_PSM, kPeer, 8);
      fake_->config_ind(br, cfg(335));
      fake_->config_cfm(br, cfg(0));
    });
    fake_->take_sdus(cid);
    fake_->take_sdus(br);
    // PDU 0x71, the length 0x000A, then ten parameter bytes. Length and content agree here, unlike
    // in the "length disagrees" case, which announces 5 bytes and brings 2.
    const Bytes folder_items = {0x71, 0x00, 0x0A, 0x00, 0, 0, 0, 0, 0, 0, 0, 9, 0};
    const struct Case {
      const char *name;
      UINT8 cr;
      Bytes frame;
      std::vector<std::string> delivered;  // with the callback
      // A0 00 01 xx, where the last byte tells the reason: 01 for a length that disagrees with the
      // frame, 00 for an unknown PDU or a frame too short to hold its length field.
      Bytes reject;                        // the general reject sent, empty for none
    } cases[] = {
        {"GetFolderItems", AVCT_CMD, folder_items, {"h0 l3 cr0 pdu113 00 00 00 00 00 00 00 00 09 00"}, {}},
        {"unknown PDU", AVCT_CMD, {0x55, 0x00, 0x01, 0x07}, {}, {0xA0, 0x00, 0x01, 0x00}},
        {"length disagrees", AVCT_CMD, {0x71, 0x00, 0x05, 0x01, 0x02}, {}, {0xA0, 0x00, 0x01, 0x01}},
        {"short", AVCT_CMD, {0x71, 0x00}, {}, {0xA0, 0x00, 0x01, 0x00}},
        {"response to a target", AVCT_RSP, {0x71, 0x00, 0x01, 0x04}, {}, {}},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      g_browse.clear();
      g_msgs.clear();
      peer_sends(br, single(3, c.cr, kPid, c.frame));
      const bool delivered = with_cb && !c.delivered.empty();
      EXPECT_EQ(g_browse, delivered ? c.delivered : std::vector<std::string>{});
      EXPECT_TRUE(g_msgs.empty());
      Bytes want = c.reject;
      // With no callback the valid GetFolderItems gets the same answer as an unknown PDU. The
      // malformed cases keep their own reject, since it does not depend on the callback.
      if (!with_cb && !c.delivered.empty()) want = {0xA0, 0x00, 0x01, 0x00};
      auto out = fake_->take_sdus(br);
      if (want.empty()) {
        EXPECT_TRUE(out.empty());
      } else {
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], single(3, AVCT_RSP, kPid, want));
      }
      // Checked for each case: neither a delivery nor a refusal on the browsing channel may put
      // anything on the control channel.
      EXPECT_TRUE(fake_->take_sdus(cid).empty());
    }
    on_btu([&] { AVRC_Close(h); });
    // Both channels go down before the next round, which connects them anew; the calls recorded
    // meanwhile are thrown away after it.
    on_btu([&] {
      fake_->disconnect_ind(br, FALSE);
      fake_->disconnect_ind(cid, FALSE);
    });
    fake_->take_calls();
  }
}

TEST_F(Avrc, ReceivedFramesAreDeliveredAnsweredRejectedOrDropped) {
  // Type 12, unit address 0xFF, opcode 0x30, a 7, then 0x48, which is unit type 9 in the upper
  // five bits and unit 0 in the lower three, and the company id.
  const Bytes unit_rsp = {12, 0xFF, 0x30, 7, 0x48, 0x00, 0x19, 0x58};
  // One received frame and its full outcome. In the refused commands the answer is the received
  // frame with its first byte changed to 10; responses get no answer, even when they are malformed
  // or unknown.
  const struct Case {
    const char *name;
    // control holds the role bits the connection is opened with; cr is 0 for a command and 2 for a
    // response. A command needs the target bit and a response the controller bit, otherwise the
    // frame is dropped in silence.
    UINT8 control, cr;
    Bytes frame;
    std::vector<Bytes> answer;
    int delivered;  // opcode delivered, -1 none
  } cases[] = {
      {"PLAY pressed", AVRC_CT_TARGET, 0, pass_through(0, 0x44, false, {}), {}, 0x7C},
      {"VOLUME UP released", AVRC_CT_TARGET, 0, pass_through(0, 0x41, true, {}), {}, 0x7C},
      {"vendor unique with data", AVRC_CT_TARGET, 0, pass_through(0, 0x7E, false, {1, 2, 3, 4}), {}, 0x7C},
      {"length byte disagrees", AVRC_CT_TARGET, 0, avc(0, 0x48, 0x7C, {0x7E, 9, 0xAA, 0xBB}), {}, 0x7C},
      {"pass-through of 3 bytes", AVRC_CT_TARGET, 0, avc(0, 0x48, 0x7C, {}), {avc(10, 0x48, 0x7C, {})}, -1},
      {"pass-through of 4 bytes", AVRC_CT_TARGET, 0, avc(0, 0x48, 0x7C, {0x44}), {avc(10, 0x48, 0x7C, {0x44})}, -1},
      {"short pass-through response", AVRC_CT_CONTROL, 2, avc(9, 0x48, 0x7C, {0x44}), {}, -1},
      {"pass-through response", AVRC_CT_CONTROL, 2, pass_through(9, 0x44, false, {}), {}, 0x7C},
      {"response without the controller bit", AVRC_CT_TARGET, 2, pass_through(9, 0x44, false, {}), {}, -1},
      {"command without the target bit", AVRC_CT_CONTROL, 0, pass_through(0, 0x44, false, {}), {}, -1},
      {"UNIT INFO without the target bit", AVRC_CT_CONTROL, 0, unit_info_cmd(), {}, -1},
      {"UNIT INFO", AVRC_CT_TARGET, 0, unit_info_cmd(), {unit_rsp}, -1},
      {"UNIT INFO of 3 bytes", AVRC_CT_TARGET, 0, avc(1, 0xFF, 0x30, {}), {unit_rsp}, -1},
      {"SUBUNIT INFO", AVRC_CT_TARGET, 0, subunit_info_cmd(0), {{12, 0xFF, 0x31, 0x07, 0x48, 0xFF, 0xFF, 0xFF}}, -1},
      {"vendor dependent", AVRC_CT_TARGET, 0, vendor(0, kCompany, {5, 6, 7}), {}, 0x00},
      {"vendor dependent without data", AVRC_CT_TARGET, 0, vendor(0, kCompany, {}), {}, 0x00},
      {"vendor dependent cut in the company id", AVRC_CT_TARGET, 0, avc(0, 0x48, 0, {0, 0x19}),
       {avc(10, 0x48, 0, {0, 0x19})}, -1},
      {"short vendor response", AVRC_CT_CONTROL, 2, avc(9, 0x48, 0, {0, 0x19}), {}, -1},
      {"unknown opcode", AVRC_CT_TARGET, 0, avc(1, 0x48, 0x55, {1, 2}), {avc(10, 0x48, 0x55, {1, 2})}, -1},
      {"unknown opcode response", AVRC_CT_CONTROL, 2, avc(9, 0x48, 0x55, {1, 2}), {}, -1},
      {"frame of 2 bytes", AVRC_CT_TARGET, 0, Bytes{0, 0x48}, {}, -1},
      {"short UNIT INFO response", AVRC_CT_CONTROL, 2, avc(12, 0xFF, 0x30, {7, 0x48}), {}, -1},
      {"UNIT INFO response", AVRC_CT_CONTROL, 2, unit_rsp, {}, 0x30},
      {"SUBUNIT INFO response", AVRC_CT_CONTROL, 2, avc(12, 0xFF, 0x31, {0x17, 0x20, 0x48, 0xFF, 0x08}), {}, 0x31},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases leave their connection open, so both layers are set up from scratch each time
    // and open() starts with no connection in place.
    on_btu([] { AVCT_Register(48, 335, 0); AVRC_Init(); });
    g_msgs.clear();
    UINT8 h = 0;
    UINT16 cid = open(c.control, &h);
    // Compares the whole list of frames sent back, so an unexpected second answer fails as surely
    // as a missing one.
    EXPECT_EQ(peer_frame(cid, 6, c.cr, c.frame), c.answer);
    if (c.delivered < 0) {
      EXPECT_TRUE(g_msgs.empty());
      continue;
    }
    ASSERT_EQ(g_msgs.size(), 1u);
    EXPECT_EQ(g_msgs[0].opcode, c.delivered);
    EXPECT_EQ(g_msgs[0].label, 6);
    // The type in the record is the frame's first byte as received, whether it was a command or a
    // response.
    EXPECT_EQ(g_msgs[0].msg.hdr.ctype, c.frame[0]);
  }
}

TEST_F(Avrc, WhatADeliveredRecordHolds) {
  UINT8 h = 0;
  // Both role bits are set so that one connection accepts the three commands and the two responses
  // that follow.
  UINT16 cid = open(AVRC_CT_TARGET | AVRC_CT_CONTROL, &h);
  peer_frame(cid, 1, 0, pass_through(0, 0x7E, true, {1, 2, 3, 4}));
  peer_frame(cid, 2, 0, avc(0, 0x48, 0x7C, {0x7E, 9, 0xAA, 0xBB}));
  peer_frame(cid, 3, 0, vendor(1, 0xABCDEF, {5, 6, 7}));
  peer_frame(cid, 4, 2, Bytes{12, 0xFF, 0x30, 7, 0x4A, 0x00, 0x19, 0x58});
  peer_frame(cid, 5, 2, avc(12, 0xFF, 0x31, {0x27, 0x20, 0x48, 0xFF, 0x08}));
  ASSERT_EQ(g_msgs.size(), 5u);
  // The operation byte on the wire is 0xFE: the top bit means released and goes to state, and the
  // lower seven give the id 0x7E.
  EXPECT_EQ(g_msgs[0].msg.pass.op_id, 0x7E);
  EXPECT_EQ(g_msgs[0].msg.pass.state, 1);
  EXPECT_EQ(g_msgs[0].data, (Bytes{1, 2, 3, 4}));
  // The address byte 0x48 holds the subunit type in its upper five bits: 0x48 >> 3 is 9.
  EXPECT_EQ(g_msgs[0].msg.hdr.subunit_type, 9);
  EXPECT_EQ(g_msgs[1].msg.pass.pass_len, 2);  // the frame's length, not the byte's 9
  EXPECT_EQ(g_msgs[1].data, (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(g_msgs[2].msg.vendor.company_id, 0xABCDEFu);
  EXPECT_EQ(g_msgs[2].data, (Bytes{5, 6, 7}));
  // 0x4A splits into type 9 (0x4A >> 3) and unit 2 (its lower three bits).
  EXPECT_EQ(g_msgs[3].msg.unit.unit_type, 9);
  EXPECT_EQ(g_msgs[3].msg.unit.unit, 2);
  EXPECT_EQ(g_msgs[3].msg.unit.company_id, kCompany);
  // The page is the upper half of 0x27. The list bytes 0x20 and 0x48 give types 4 and 9 when
  // shifted right by three, and finding type 9 among them sets panel.
  EXPECT_EQ(g_msgs[4].msg.sub.page, 2);
  EXPECT_EQ(g_msgs[4].msg.sub.subunit_type[0], 4);
  EXPECT_EQ(g_msgs[4].msg.sub.subunit_type[1], 9);
  EXPECT_EQ(g_msgs[4].msg.sub.subunit_type[2], 0);  // the list stops at 0xFF
  EXPECT_TRUE(g_msgs[4].msg.sub.panel);
}

// An answer goes at offset 15 whatever room the received buffer had: moved up, in place,
// or copied into a fresh buffer when the received one is too small (the sanitizers watch).
TEST_F(Avrc, AnswersFitTheirBuffer) {
  const struct {
    UINT16 buf_size, offset;
  } cases[] = {{64, 12}, {64, 2}, {64, 40}, {64, 50}, {288, 250}, {1712, 13}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.buf_size << "/" << c.offset);
    on_btu([] { AVCT_Register(48, 335, 0); AVRC_Init(); });
    UINT8 h = 0;
    UINT16 cid = open(AVRC_CT_TARGET, &h);
    for (const Bytes &frame : {avc(1, 0xFF, 0x30, {}), avc(1, 0x48, 0x55, {1, 2})}) {
      // Calls AVRCP's receive callback directly, past the fake L2CAP, because only so can the test
      // choose the buffer size and the offset. The buffer goes over with the call; the test does
      // not free it.
      on_btu([&] {
        auto *p = static_cast<BT_HDR *>(GKI_getbuf(c.buf_size));
        p->event = 0;
        p->layer_specific = AVCT_DATA_CTRL;
        p->offset = c.offset;
        p->len = static_cast<UINT16>(frame.size());
        std::memcpy(p->data + c.offset, frame.data(), frame.size());
        avrc_msg_cback(h, 3, AVCT_CMD, p);
      });
      auto sdus = fake_->take_sdus(cid);
      ASSERT_EQ(sdus.size(), 1u);
      Bytes body(sdus[0].begin() + 3, sdus[0].end());
      if (frame[2] == 0x30)
        EXPECT_EQ(kit::hex(body), "0C FF 30 07 48 00 19 58");
      else
        EXPECT_EQ(kit::hex(body), "0A 48 55 01 02");
    }
  }
}

TEST_F(Avrc, OutgoingFrames) {
  UINT8 h = 0;
  UINT16 cid = open(AVRC_CT_CONTROL, &h);
  tAVRC_MSG_PASS pass{};
  pass.hdr.ctype = AVRC_RSP_ACCEPT;  // a command is always CONTROL
  pass.op_id = 0x44;
  pass.state = AVRC_STATE_RELEASE;
  UINT8 data[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  tAVRC_MSG_VENDOR ven{};
  ven.hdr.ctype = AVRC_CMD_STATUS;
  ven.hdr.subunit_type = AVRC_SUB_PANEL;
  // The company id field is three bytes wide, so the top byte 0x12 is dropped and 34 56 78 goes
  // out.
  ven.company_id = 0x12345678;
  ven.p_vendor_data = data;
  ven.vendor_len = 4;
  std::vector<UINT16> results;
  on_btu([&] {
    results.push_back(AVRC_PassCmd(h, 1, &pass));
    // Set again so that the response's type byte, 09 below, does not depend on what the command
    // call left in the shared record.
    pass.hdr.ctype = AVRC_RSP_ACCEPT;
    pass.op_id = 0x7E;
    pass.state = AVRC_STATE_PRESS;
    pass.p_pass_data = data;
    pass.pass_len = 4;
    results.push_back(AVRC_PassRsp(h, 2, &pass));
    results.push_back(AVRC_VendorCmd(h, 3, &ven));
    results.push_back(AVRC_UnitCmd(h, 4));
    results.push_back(AVRC_SubCmd(h, 5, 1));
  });
  EXPECT_EQ(results, (std::vector<UINT16>{0, 0, 0, 0, 0}));
  std::vector<std::string> got;
  for (auto &s : fake_->take_sdus(cid)) got.push_back(kit::hex(s));
  // The first byte is the label in the upper half plus 2 for a response, so label 2 gives 22. A
  // release adds 0x80 to the operation id (0x44 becomes C4), and page 1 of SUBUNIT INFO is written
  // as 17.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "10 11 0E 00 48 7C C4 00",
                     "22 11 0E 09 48 7C 7E 04 DE AD BE EF",
                     "30 11 0E 01 48 00 34 56 78 DE AD BE EF",
                     "40 11 0E 01 FF 30 FF FF FF FF FF",
                     "50 11 0E 01 FF 31 17 FF FF FF FF",
                 }));
}

TEST_F(Avrc, ApiResults) {
  UINT8 h = 0;
  UINT16 cid = open(AVRC_CT_CONTROL, &h);
  std::vector<UINT8> big(260, 0x5A);
  tAVRC_MSG_VENDOR ven{};
  ven.p_vendor_data = big.data();
  std::vector<UINT16> r;
  on_btu([&] {
    r.push_back(AVRC_PassCmd(h, 0, nullptr));
    ven.vendor_len = 260;  // 6 + 260 exceeds the 265 bytes a pool-1 buffer holds at offset 15
    r.push_back(AVRC_VendorCmd(h, 0, &ven));
    r.push_back(AVRC_VendorRsp(h, 0, &ven));
    r.push_back(AVRC_MsgReq(h, 0, 0, static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_1))));
    tAVRC_MSG_PASS pass{};
    // Handle 2 was not opened in this test; the error that comes back is AVCTP's own code, not one
    // of AVRCP's.
    r.push_back(AVRC_PassCmd(2, 0, &pass));
  });
  EXPECT_EQ(r, (std::vector<UINT16>{1, 1, 1, 1, AVCT_BAD_HANDLE}));
  EXPECT_TRUE(fake_->take_sdus(cid).empty());
  // 259 bytes fit, and cross MTU 48 in fragments.
  on_btu([&] {
    ven.vendor_len = 259;
    r.assign(1, AVRC_VendorCmd(h, 0, &ven));
  });
  EXPECT_EQ(r[0], 0);
  // The frame is 6 + 259 = 265 bytes. The first fragment has a 4-byte header and carries 44 of
  // them, the others have 1 byte and carry up to 47; the 221 left need five more, which makes six.
  EXPECT_EQ(fake_->take_sdus(cid).size(), 6u);
}

TEST_F(Avrc, EventsAndRejections) {
  UINT8 h = 0;
  UINT16 cid = open(AVRC_CT_CONTROL, &h);
  // The peer's AVCTP has no AVRCP: its rejection closes the connection.
  fake_->take_calls();
  peer_sends(cid, single(1, AVCT_REJ, kPid, {}));
  EXPECT_EQ(fake_->take_calls(), (std::vector<std::string>{"disconnect_req cid=0x0040"}));
  // The user hears of the close only after L2CAP confirms the disconnect, and the control block
  // must be free again by then.
  on_btu([&] { fake_->disconnect_cfm(cid, 0); });
  EXPECT_EQ(g_events, (std::vector<std::string>{"h0 ev1 res0 addr"}));
  EXPECT_EQ(avct_cb.ccb[h].allocated, 0);
  // A failed connect reaches the user as a close.
  tAVRC_CONN_CB cb{ctrl, msg, kCompany, AVRC_CONN_INT, AVRC_CT_CONTROL, nullptr};
  static const BD_ADDR other = {9, 8, 7, 6, 5, 4};
  g_events.clear();
  on_btu([&] { AVRC_Open(&h, &cb, other); });
  // The closed connection gave its link block back, so the new link sits in slot 0 again. Result 4
  // from L2CAP must reach the user unchanged.
  on_btu([&] { fake_->connect_cfm(avct_cb.lcb[0].ch_lcid, 4); });
  EXPECT_EQ(g_events, (std::vector<std::string>{"h0 ev1 res4 addr"}));
}

// An initiator opened on a link that is already up hears its open at once, and a closed
// connection's record left in the slot gets nothing of the next one on that handle.
TEST_F(Avrc, OpenOnALinkAlreadyUpReachesTheNewRecord) {
  UINT8 other = 0, h = 0;
  open_int(&other, 48, 0x1234);  // another profile's connection holds the link up
  tAVRC_CONN_CB old_cb{[](UINT8, UINT8, UINT16, BD_ADDR *) { g_events.push_back("stale"); }, msg, kCompany,
                       AVRC_CONN_ACP, AVRC_CT_CONTROL, nullptr};
  // Plants a record in slot 1, the handle the next open will get. If the open event were raised
  // before the new record was stored, "stale" would be recorded instead.
  avrc_cb.ccb[1] = old_cb;
  g_events.clear();
  tAVRC_CONN_CB cb{ctrl, msg, kCompany, AVRC_CONN_INT, AVRC_CT_CONTROL, nullptr};
  UINT16 r = 1;
  on_btu([&] { r = AVRC_Open(&h, &cb, kPeer); });
  EXPECT_EQ(r, AVRC_SUCCESS);
  // The check only means something if the new connection really took the planted slot; handle 0
  // belongs to the other profile.
  EXPECT_EQ(h, 1);
  EXPECT_EQ(g_events, (std::vector<std::string>{"h1 ev0 res0 addr"}));
}

TEST_F(Avrc, RecordsAndSearch) {
  on_btu([] { sdp_init(); });
  fake_->take_calls();
  UINT32 rec = 0;
  UINT16 r[3] = {};
  on_btu([&] {
    rec = SDP_CreateRecord();
    r[0] = AVRC_AddRecord(AVRC_UUID_TARGET, "AV Remote Control Target", "vex", 0x0001, rec);
    // 0x1234 is neither the controller nor the target UUID, so no record can be built for it.
    r[1] = AVRC_AddRecord(0x1234, nullptr, nullptr, 0, rec);
  });
  EXPECT_EQ(r[0], AVRC_SUCCESS);
  EXPECT_EQ(r[1], AVRC_BAD_PARAM);
  // Static and aligned because it is used as an SDP database, which the running search holds on to
  // after the call has returned.
  alignas(8) static UINT8 db_mem[2000];
  tAVRC_SDP_DB_PARAMS params{sizeof(db_mem), reinterpret_cast<tSDP_DISCOVERY_DB *>(db_mem), 0, nullptr};
  on_btu([&] {
    r[0] = AVRC_FindService(AVRC_UUID_CONTROLLER, kPeer, &params, [](UINT16) {});
    // The first search is still running, so a second one is refused. The third call shows the
    // order of the checks: its UUID is judged before the busy state, giving a bad parameter rather
    // than no resources.
    r[1] = AVRC_FindService(AVRC_UUID_CONTROLLER, kPeer, &params, [](UINT16) {});
    r[2] = AVRC_FindService(0x110D, kPeer, &params, [](UINT16) {});
  });
  EXPECT_EQ(r[0], AVRC_SUCCESS);
  EXPECT_EQ(r[1], AVRC_NO_RESOURCES);
  EXPECT_EQ(r[2], AVRC_BAD_PARAM);
  // Fails the search's L2CAP connection. The channel id is read from the last six characters of
  // the recorded call, such as 0x0040, and the ended search must clear service_uuid so that
  // another can start.
  on_btu([&] {
    for (auto &c : fake_->take_calls())
      if (c.rfind("connect psm=0x0001 cid=", 0) == 0)
        fake_->connect_cfm(static_cast<UINT16>(std::stoul(c.substr(c.size() - 6), nullptr, 16)), 4);
  });
  EXPECT_EQ(avrc_cb.service_uuid, 0);
}

}  // namespace
}  // namespace avrc_test
