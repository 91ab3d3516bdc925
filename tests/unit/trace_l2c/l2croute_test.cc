// Routing of replayed ACL traffic: reassembly, PSM learning, SDP direction and
// partial flags, the full list, RFCOMM and OBEX joining, hook order.
#include "l2croute.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "bt_trace.h"
#include "trace_disp_capture.h"
#include "obxdisp.h"
#include "sdpdisp.h"

namespace {

using Bytes = std::vector<uint8_t>;

class TraceOn {
 public:
  TraceOn() : mode_(zor_target_mode), mask_(zor_proto_trace_mask) {
    zor_target_mode = 5;
    zor_proto_trace_mask = 0xFFFFFFFD;
    sdpdisp_reset();
    obxdisp_reset();
  }
  ~TraceOn() {
    zor_target_mode = mode_;
    zor_proto_trace_mask = mask_;
  }

 private:
  uint8_t mode_;
  uint32_t mask_;
};

// ACL packets of one L2CAP frame on handle 0x000b, cut at acl_size bytes of data.
std::vector<Bytes> acl_frames(uint16_t cid, const Bytes &payload, size_t acl_size = 1021) {
  Bytes l2 = {static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8),
              static_cast<uint8_t>(cid), static_cast<uint8_t>(cid >> 8)};
  l2.insert(l2.end(), payload.begin(), payload.end());
  std::vector<Bytes> out;
  for (size_t off = 0; off < l2.size(); off += acl_size) {
    const size_t n = std::min(acl_size, l2.size() - off);
    Bytes a = {0x0b, static_cast<uint8_t>(off == 0 ? 0x20 : 0x10), static_cast<uint8_t>(n),
               static_cast<uint8_t>(n >> 8)};
    a.insert(a.end(), l2.begin() + off, l2.begin() + off + n);
    out.push_back(a);
  }
  return out;
}

void send(L2cRouter &r, uint8_t rx, uint16_t cid, const Bytes &payload, size_t acl_size = 1021) {
  for (const Bytes &a : acl_frames(cid, payload, acl_size)) r.acl_packet(a.data(), a.size(), rx);
}

size_t count(const std::vector<std::string> &lines, const std::string &prefix) {
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
}

// Opens an L2CAP channel for psm: we request with our CID 0x0040, the peer
// answers pending, then success with its CID 0x0041.
void open_channel(L2cRouter &r, uint16_t psm, uint16_t local = 0x40, uint16_t remote = 0x41) {
  send(r, 0, 1, {0x02, 0x01, 0x04, 0x00, static_cast<uint8_t>(psm), static_cast<uint8_t>(psm >> 8),
                 static_cast<uint8_t>(local), 0x00});
  send(r, 1, 1, {0x03, 0x01, 0x08, 0x00, static_cast<uint8_t>(remote), 0x00,
                 static_cast<uint8_t>(local), 0x00, 0x01, 0x00, 0x02, 0x00});
  EXPECT_EQ(r.psm_of(0x0b, 1, local), 0);
  send(r, 1, 1, {0x03, 0x01, 0x08, 0x00, static_cast<uint8_t>(remote), 0x00,
                 static_cast<uint8_t>(local), 0x00, 0x00, 0x00, 0x00, 0x00});
}

TEST(L2cRoute, LearnsAndForgetsChannels) {
  TraceOn on;
  L2cRouter r;
  DispCapture cap;
  open_channel(r, 1);
  EXPECT_EQ(r.psm_of(0x0b, 1, 0x40), 1);  // received frames carry our CID
  EXPECT_EQ(r.psm_of(0x0b, 0, 0x41), 1);  // sent frames carry the peer's
  EXPECT_EQ(r.psm_of(0x0b, 0, 0x40), 0);
  // A channel the peer opens towards us.
  send(r, 1, 1, {0x02, 0x02, 0x04, 0x00, 0x03, 0x00, 0x50, 0x00});
  send(r, 0, 1, {0x03, 0x02, 0x08, 0x00, 0x60, 0x00, 0x50, 0x00, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(r.psm_of(0x0b, 0, 0x50), 3);
  EXPECT_EQ(r.psm_of(0x0b, 1, 0x60), 3);
  send(r, 1, 0x0070, {0x01, 0x02});
  EXPECT_EQ(r.stats().unknown_channel_frames, 1u);
  // Disconnection: we ask, the peer answers.
  send(r, 0, 1, {0x06, 0x03, 0x04, 0x00, 0x41, 0x00, 0x40, 0x00});
  send(r, 1, 1, {0x07, 0x03, 0x04, 0x00, 0x41, 0x00, 0x40, 0x00});
  EXPECT_EQ(r.psm_of(0x0b, 1, 0x40), 0);
  EXPECT_EQ(r.psm_of(0x0b, 0, 0x41), 0);
  EXPECT_EQ(r.psm_of(0x0b, 0, 0x50), 3);
  EXPECT_EQ(count(cap.lines, "L2CAP SENT Command."), 3u);
  EXPECT_EQ(count(cap.lines, "L2CAP RECV Command."), 4u);
}

std::vector<std::string> *g_order = nullptr;
void acl_marker(BT_HDR *, uint8_t rx) { g_order->push_back(rx ? "ACL RECV" : "ACL SENT"); }

TEST(L2cRoute, SignallingAroundTheAclHookAndReassembly) {
  TraceOn on;
  L2cRouter r(acl_marker);
  DispCapture cap;
  g_order = &cap.lines;
  // Sent: the signalling decoder runs per packet, before the ACL hook.
  send(r, 0, 1, {0x0a, 0x01, 0x02, 0x00, 0x02, 0x00});
  ASSERT_GE(cap.lines.size(), 2u);
  EXPECT_EQ(cap.lines[0].rfind("L2CAP SENT Command.", 0), 0u);
  EXPECT_EQ(cap.lines.back(), "ACL SENT");
  cap.clear();
  // Received in three fragments: one ACL hook call with the whole frame, then the
  // signalling decoder.
  Bytes echo = {0x09, 0x02, 0x14, 0x00};
  for (int i = 0; i < 20; ++i) echo.push_back(static_cast<uint8_t>(i));
  send(r, 1, 1, echo, 9);
  ASSERT_GE(cap.lines.size(), 2u);
  EXPECT_EQ(cap.lines[0], "ACL RECV");
  EXPECT_EQ(cap.lines[1],
            "L2CAP RECV Command.  Name: L2C Echo Response (0x09) ID: 0x02, Len: 20");
  EXPECT_EQ(count(cap.lines, "ACL RECV"), 1u);
  g_order = nullptr;
}

Bytes sdp_pdu(uint8_t id, uint16_t trans, const Bytes &params) {
  Bytes out = {id, static_cast<uint8_t>(trans >> 8), static_cast<uint8_t>(trans),
               static_cast<uint8_t>(params.size() >> 8), static_cast<uint8_t>(params.size())};
  out.insert(out.end(), params.begin(), params.end());
  return out;
}
Bytes search_attr_rsp(uint16_t trans, const Bytes &piece, const Bytes &cont) {
  Bytes params = {static_cast<uint8_t>(piece.size() >> 8), static_cast<uint8_t>(piece.size())};
  params.insert(params.end(), piece.begin(), piece.end());
  params.push_back(static_cast<uint8_t>(cont.size()));
  params.insert(params.end(), cont.begin(), cont.end());
  return sdp_pdu(7, trans, params);
}

// One record: serial port... on RFCOMM channel scn with OBEX when obex is set.
Bytes record(uint8_t scn, bool obex) {
  Bytes proto = {0x35, static_cast<uint8_t>(obex ? 0x11 : 0x0C), 0x35, 0x03, 0x19, 0x01, 0x00,
                 0x35, 0x05, 0x19, 0x00, 0x03, 0x08, scn};
  if (obex) proto.insert(proto.end(), {0x35, 0x03, 0x19, 0x00, 0x08});
  Bytes rec = {0x09, 0x00, 0x01, 0x35, 0x03, 0x19, 0x11, static_cast<uint8_t>(obex ? 0x05 : 0x01),
               0x09, 0x00, 0x04};
  rec.insert(rec.end(), proto.begin(), proto.end());
  Bytes out = {0x35, static_cast<uint8_t>(rec.size())};
  out.insert(out.end(), rec.begin(), rec.end());
  return out;
}

TEST(L2cRoute, SdpSplitResponseAndFullList) {
  TraceOn on;
  L2cRouter r;
  DispCapture cap;
  open_channel(r, 1);
  cap.clear();
  Bytes records = record(2, false);
  Bytes obex_rec = record(4, true);
  records.insert(records.end(), obex_rec.begin(), obex_rec.end());
  Bytes list = {0x35, static_cast<uint8_t>(records.size())};
  list.insert(list.end(), records.begin(), records.end());
  // Request out, then the list in three responses.
  send(r, 0, 0x41, sdp_pdu(6, 1, {0x35, 0x03, 0x19, 0x01, 0x00, 0x00, 0x20, 0x35, 0x05, 0x0a,
                                  0x00, 0x00, 0xff, 0xff, 0x00}));
  const size_t a = 20, b = 40;
  send(r, 1, 0x40, search_attr_rsp(1, Bytes(list.begin(), list.begin() + a), {0x01}));
  send(r, 0, 0x41, sdp_pdu(6, 2, {0x35, 0x03, 0x19, 0x01, 0x00, 0x00, 0x20, 0x35, 0x05, 0x0a,
                                  0x00, 0x00, 0xff, 0xff, 0x01, 0x01}));
  send(r, 1, 0x40, search_attr_rsp(2, Bytes(list.begin() + a, list.begin() + b), {0x02}));
  send(r, 1, 0x40, search_attr_rsp(3, Bytes(list.begin() + b, list.end()), {}));
  EXPECT_EQ(count(cap.lines, "Sent SDP message."), 2u);
  EXPECT_EQ(count(cap.lines, "Rcvd SDP message."), 3u);
  // The first piece carries continuation state; the later ones continue it.
  EXPECT_EQ(count(cap.lines, F("List Data ...", "").substr(0, 40)), 3u);
  EXPECT_EQ(count(cap.lines, "Full Attribute List:"), 1u);
  EXPECT_TRUE(std::find(cap.lines.begin(), cap.lines.end(),
                        F("UUID value", "4357 (0x1105) SERVCLASS_OBEX_OBJECT_PUSH")) !=
              cap.lines.end());
  EXPECT_TRUE(r.is_obex_channel(4));
  EXPECT_FALSE(r.is_obex_channel(2));
}

TEST(L2cRoute, RfcommAndObexJoining) {
  TraceOn on;
  L2cRouter r;
  r.add_obex_channel(4);
  DispCapture cap;
  open_channel(r, 3);
  cap.clear();
  // SABM on DLCI 8 (channel 4), then an OBEX connect request in two UIH frames.
  send(r, 0, 0x41, {0x23, 0x3f, 0x01, 0x00});
  const Bytes connect = {0x80, 0x00, 0x07, 0x10, 0x00, 0x1f, 0xfe};
  send(r, 0, 0x41, {0x23, 0xef, 0x07, connect[0], connect[1], connect[2], 0x00});
  send(r, 0, 0x41, {0x23, 0xff, 0x09, 0x05, connect[3], connect[4], connect[5], connect[6], 0x00});
  // The answer, received with credits.
  send(r, 1, 0x40, {0x21, 0xff, 0x0f, 0x01, 0xa0, 0x00, 0x07, 0x10, 0x00, 0x1f, 0xfe, 0x00});
  // Data of a channel without OBEX stays out of the OBEX decoder.
  send(r, 1, 0x40, {0x19, 0xef, 0x07, 0x80, 0x00, 0x03, 0x00});
  EXPECT_EQ(count(cap.lines, "RFCOMM SENT"), 3u);
  EXPECT_EQ(count(cap.lines, "RFCOMM RECV"), 2u);
  EXPECT_EQ(count(cap.lines, "DispObxMsg with type 1(connect_req)"), 1u);
  EXPECT_EQ(count(cap.lines, "DispObxMsg with type 9(connect_rsp)"), 1u);
  EXPECT_EQ(count(cap.lines, "OBX RECV Response code OBX_RSP_OK  (0xa0)"), 1u);
  EXPECT_EQ(r.stats().obex_packets, 2u);
}

TEST(L2cRoute, BadInputIsCountedNotFollowed) {
  TraceOn on;
  L2cRouter r;
  DispCapture cap;
  const Bytes cont = {0x0b, 0x10, 0x02, 0x00, 0xaa, 0xbb};
  r.acl_packet(cont.data(), cont.size(), 1);  // continuation without a start
  const Bytes tiny = {0x0b, 0x20};
  r.acl_packet(tiny.data(), tiny.size(), 1);
  EXPECT_EQ(r.stats().dropped_fragments, 2u);
  // A start whose L2CAP length is never reached, replaced by a new start.
  const Bytes start = {0x0b, 0x20, 0x05, 0x00, 0x10, 0x00, 0x01, 0x00, 0x08};
  r.acl_packet(start.data(), start.size(), 1);
  send(r, 1, 1, {0x0a, 0x01, 0x02, 0x00, 0x02, 0x00});
  EXPECT_EQ(r.stats().dropped_fragments, 3u);
  EXPECT_EQ(r.stats().signalling_frames, 1u);
}

}  // namespace
