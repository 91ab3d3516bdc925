// The SDP server over the fake L2CAP: searches and attribute requests with continuation
// byte for byte, the refusals of malformed requests, and the response scratch buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "sdp_fixture.h"

namespace sdp_test {
namespace {

using kit::unhex;
namespace sp = sdp_peer;

// A sequence with the one 16-bit UUID 0x1101, the service class add_60_byte_record() stores, so
// each record it makes matches.
const Bytes kSerialPattern = unhex("35 03 19 11 01");
const Bytes kAllIds = unhex("35 05 0A 00 00 FF FF");

// A record of 60 entry bytes: its handle (8), service class 0x1101 (8), a 39-byte name (44).
UINT32 add_60_byte_record() {
  const UINT32 h = SDP_CreateRecord();
  const UINT16 serial = UUID_SERVCLASS_SERIAL_PORT;
  // The entry is 09 00 01, the sequence header 35 03 and 19 11 01, which makes 8 bytes. The name
  // adds 3 ID bytes, a 2-byte text header and 39 characters, 44 in all.
  SDP_AddServiceClassIdList(h, 1, &serial);
  const std::string name(39, 'n');
  SDP_AddAttribute(h, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, 39, reinterpret_cast<const UINT8 *>(name.data()));
  return h;
}

// The attribute bytes and continuation state of a 0x05 or 0x07 response.
struct AttrRsp {
  // The piece of the attribute list this response carries, which may start or end in the middle of
  // an element.
  Bytes list;
  // Empty when the answer is complete. Otherwise it goes back unchanged in the next request.
  Bytes cont;
};
// Splits a response laid out as PDU ID, transaction (2), parameter length (2), list byte count
// (2), list, one continuation length byte and the continuation itself. The smallest is 8 bytes. An
// error response has 7, so it fails the check and gives an empty result, whose empty continuation
// also ends the callers' loops.
AttrRsp parse_attr_rsp(const Bytes &r) {
  EXPECT_GE(r.size(), 8u);
  if (r.size() < 8) return {};
  const size_t n = static_cast<size_t>(r[5] << 8 | r[6]);
  EXPECT_EQ(static_cast<size_t>(r[3] << 8 | r[4]), r.size() - 5);
  AttrRsp a;
  a.list.assign(r.begin() + 7, r.begin() + 7 + static_cast<long>(n));
  a.cont.assign(r.begin() + 8 + static_cast<long>(n), r.end());
  EXPECT_EQ(r[7 + n], a.cont.size());
  return a;
}

class SdpServer : public SdpTest {};

TEST_F(SdpServer, SearchContinuesNineHandlesAtATime) {
  for (int i = 0; i < SDP_MAX_RECORDS; ++i) add_60_byte_record();
  // The 12 bytes are the 5-byte header, the total and current counts at 2 each, and 3 for the
  // continuation. With nine handles the PDU is exactly 48 bytes, so its parameter length is 43 =
  // 0x2B.
  const UINT16 cid = open_server(48);  // (48 - 12) / 4 = 9 handles per PDU
  Bytes r = ask(cid, sp::ss_req(1, kSerialPattern, 0xFFFF));
  EXPECT_EQ(kit::hex(Bytes(r.begin(), r.begin() + 9)), "03 00 01 00 2B 00 14 00 09");
  EXPECT_EQ(kit::hex(Bytes(r.end() - 3, r.end())), "02 00 09");
  // The continuation is the number of handles already sent, 9, and the answer resumes at handle
  // 0x00010009. The total stays 20 (00 14) in every part.
  r = ask(cid, sp::ss_req(2, kSerialPattern, 0xFFFF, unhex("00 09")));
  EXPECT_EQ(kit::hex(Bytes(r.begin() + 5, r.begin() + 13)), "00 14 00 09 00 01 00 09");
  EXPECT_EQ(kit::hex(Bytes(r.end() - 3, r.end())), "02 00 12");
  r = ask(cid, sp::ss_req(3, kSerialPattern, 0xFFFF, unhex("00 12")));
  // Two handles are left of 20 after 18. The parameter length is 4 count bytes, 8 handle bytes and
  // the closing 00, which makes 13 = 0x0D.
  EXPECT_EQ(kit::hex(r), "03 00 03 00 0D 00 14 00 02 00 01 00 12 00 01 00 13 00");
  // A new search without continuation starts again at handle 0.
  r = ask(cid, sp::ss_req(4, kSerialPattern, 3));
  // The maximum count of 3 caps the total as well as the current count, and no continuation is
  // offered for the records beyond it.
  EXPECT_EQ(kit::hex(r), "03 00 04 00 11 00 03 00 03 00 01 00 00 00 01 00 01 00 01 00 02 00");
}

TEST_F(SdpServer, AttributeListSlicedByTheByteCount) {
  const UINT32 h = add_60_byte_record();
  const UINT16 cid = open_server(256);
  const AttrRsp whole = parse_attr_rsp(ask(cid, sp::sa_req(1, h, 0xFFFF, kAllIds)));
  // 60 entry bytes and the 2-byte list header 35 3C. This complete answer is the reference the
  // slices are compared with.
  ASSERT_EQ(whole.list.size(), 62u);
  EXPECT_EQ(kit::hex(Bytes(whole.list.begin(), whole.list.begin() + 2)), "35 3C");
  EXPECT_TRUE(whole.cont.empty());

  // Byte count 20: 19 bytes first (the list header and 17 entry bytes), then 20 at a time.
  AttrRsp a = parse_attr_rsp(ask(cid, sp::sa_req(2, h, 20, kAllIds)));
  EXPECT_EQ(a.list.size(), 19u);
  // The continuation counts the list bytes already sent, header included: 0x13 = 19.
  EXPECT_EQ(kit::hex(a.cont), "00 13");
  Bytes joined = a.list;
  std::vector<size_t> sizes;
  // The limit of 10 rounds keeps a continuation that never becomes empty from hanging the test.
  for (int i = 0; i < 10 && !a.cont.empty(); ++i) {
    a = parse_attr_rsp(ask(cid, sp::sa_req(static_cast<UINT16>(3 + i), h, 20, kAllIds, a.cont)));
    sizes.push_back(a.list.size());
    joined.insert(joined.end(), a.list.begin(), a.list.end());
  }
  // 19 + 20 + 20 + 3 = 62, so no byte is lost or sent twice.
  EXPECT_EQ(sizes, (std::vector<size_t>{20, 20, 3}));
  EXPECT_EQ(joined, whole.list);
}

TEST_F(SdpServer, SearchAttributeListsPerRecord) {
  // Two matching records: 40 and 0 entry bytes of attribute 0x0100.
  const UINT32 a = SDP_CreateRecord(), b = SDP_CreateRecord();
  const UINT16 serial = UUID_SERVCLASS_SERIAL_PORT;
  SDP_AddServiceClassIdList(a, 1, &serial);
  SDP_AddServiceClassIdList(b, 1, &serial);
  const std::string name(35, 'm');
  SDP_AddAttribute(a, 0x0100, TEXT_STR_DESC_TYPE, 35, reinterpret_cast<const UINT8 *>(name.data()));
  const UINT16 cid = open_server(256);
  const Bytes ids = unhex("35 03 09 01 00");
  const AttrRsp whole = parse_attr_rsp(ask(cid, sp::ssa_req(1, kSerialPattern, 0xFFFF, ids)));
  // The entry is 3 + 2 + 35 = 40 bytes (0x28). The list for each record has a 3-byte header, 36 00
  // 28, even when it is short, which makes 43 = 0x2B inside the outer 35 2B.
  EXPECT_EQ(kit::hex(Bytes(whole.list.begin(), whole.list.begin() + 8)), "35 2B 36 00 28 09 01 00");
  // 45 is 2 + 43, so the record without attribute 0x0100 adds nothing, not even an empty list.
  EXPECT_EQ(whole.list.size(), 45u);

  // Small slices join to the same bytes; with a third record the header is never cut.
  const UINT32 c = SDP_CreateRecord();
  SDP_AddServiceClassIdList(c, 1, &serial);
  SDP_AddAttribute(c, 0x0100, TEXT_STR_DESC_TYPE, 35, reinterpret_cast<const UINT8 *>(name.data()));
  const AttrRsp full = parse_attr_rsp(ask(cid, sp::ssa_req(2, kSerialPattern, 0xFFFF, ids)));
  // The full answer is now 2 + 2 * 43 = 88 bytes. At 7 bytes a time that takes at least 13
  // responses, well within the 40 rounds allowed. A count of 43 is exactly one record's list.
  for (UINT16 count : {7, 20, 41, 43}) {
    AttrRsp s = parse_attr_rsp(ask(cid, sp::ssa_req(3, kSerialPattern, count, ids)));
    Bytes joined = s.list;
    for (int i = 0; i < 40 && !s.cont.empty(); ++i) {
      // Runs before s is replaced, so it covers each slice that has a successor.
      EXPECT_LE(s.list.size(), count);
      s = parse_attr_rsp(ask(cid, sp::ssa_req(4, kSerialPattern, count, ids, s.cont)));
      joined.insert(joined.end(), s.list.begin(), s.list.end());
    }
    EXPECT_EQ(joined, full.list) << "byte count " << count;
  }
  (void)b;
}

TEST_F(SdpServer, MalformedRequestsGetTheirErrors) {
  const UINT32 h = add_60_byte_record();
  const Bytes big(300, 'b');
  // Present for the last case only, which asks for this 300-byte attribute with a byte count of
  // 100. The other cases do not depend on it.
  SDP_AddAttribute(h, 0x0300, TEXT_STR_DESC_TYPE, 300, big.data());
  const UINT16 cid = open_server(256);
  // The lengths are correct, 16 * 3 = 48 = 0x30 here and 16 * 5 = 80 = 0x50 for the ranges below,
  // so the count of sixteen is the only thing wrong with either list.
  Bytes sixteen_uuids = unhex("35 30");
  for (int i = 0; i < 16; ++i) sixteen_uuids.insert(sixteen_uuids.end(), {0x19, 0x11, 0x01});
  Bytes sixteen_ranges = unhex("35 50");
  for (int i = 0; i < 16; ++i) sixteen_ranges.insert(sixteen_ranges.end(), {0x0A, 0x00, 0x00, 0xFF, 0xFF});
  struct Case {
    const char *what;
    Bytes request;
    // The code expected in the error response: 2 for a bad record handle, 3 for bad syntax, 4 for
    // a size that does not fit the PDU, 5 for a bad continuation and 6 when the server lacks the
    // resources.
    UINT16 error;
  } cases[] = {
      {"unknown PDU", sp::pdu(0x09, 1, {}), 0x0003},
      {"parameter length past the data", unhex("02 00 01 00 20 35 03 19 11 01 00 05 00"), 0x0004},
      {"header cut short", unhex("02 00"), 0x0004},
      {"continuation of 1 byte", sp::ss_req(1, kSerialPattern, 5, unhex("00")), 0x0005},
      {"continuation with another offset", sp::ss_req(1, kSerialPattern, 5, unhex("00 05")), 0x0005},
      {"attribute continuation with another offset", sp::sa_req(1, h, 20, kAllIds, unhex("00 07")), 0x0005},
      {"16 UUIDs", sp::ss_req(1, sixteen_uuids, 5), 0x0003},
      {"16 attribute ranges", sp::sa_req(1, h, 100, sixteen_ranges), 0x0003},
      {"empty attribute list", sp::sa_req(1, h, 100, unhex("35 00")), 0x0003},
      {"unknown handle", sp::sa_req(1, 0x00020000, 100, kAllIds), 0x0002},
      {"handle cut short", sp::pdu(0x04, 1, unhex("00 01 00")), 0x0002},
      {"ends before the maximum count", sp::pdu(0x02, 1, kSerialPattern), 0x0003},
      {"ends before the continuation state", sp::pdu(0x02, 1, sp::cat({kSerialPattern, unhex("00 05")})), 0x0003},
      {"ends inside the continuation state", sp::pdu(0x02, 1, sp::cat({kSerialPattern, unhex("00 05 02 00")})),
       0x0003},
      {"ends before the byte count", sp::pdu(0x06, 1, kSerialPattern), 0x0003},
      {"search attribute without continuation byte", sp::pdu(0x06, 1, sp::cat({kSerialPattern, unhex("00 20"), kAllIds})),
       0x0003},
      {"attribute over 255 bytes past the byte count", sp::sa_req(1, h, 100, unhex("35 03 09 03 00")), 0x0006},
  };
  // The cases share one channel, so each refusal must also leave it fit for the next request.
  for (const Case &c : cases) {
    const Bytes r = ask(cid, c.request);
    // An error response is the 5-byte header and a 2-byte code. ask() returns nothing unless
    // exactly one SDU came back, so this also fails on silence or a double answer, before the
    // bytes are indexed.
    ASSERT_EQ(r.size(), 7u) << c.what;
    EXPECT_EQ(r[0], 0x01) << c.what;
    EXPECT_EQ(static_cast<UINT16>(r[5] << 8 | r[6]), c.error) << c.what;
  }
  EXPECT_TRUE(tree_.log_contains("SDP - server got unknown PDU: 0x9"));
  EXPECT_TRUE(tree_.log_contains("SDP - sdpu_build_n_send_error  code: 0x5"));
  // The channel still answers a good request.
  EXPECT_EQ(ask(cid, sp::ss_req(9, kSerialPattern, 5))[0], 0x03);
}

TEST_F(SdpServer, ScratchBufferGrowsWithTheByteCount) {
  const UINT32 h = SDP_CreateRecord();
  const Bytes text(200, 'g');
  SDP_AddAttribute(h, 0x0100, TEXT_STR_DESC_TYPE, 200, text.data());
  const UINT16 cid = open_server(256);
  // The small byte count makes the server start with a small need for scratch space, and the
  // non-empty continuation shows the answer was really cut.
  EXPECT_FALSE(parse_attr_rsp(ask(cid, sp::sa_req(1, h, 20, kAllIds))).cont.empty());
  // A later request on the channel asks for more than the first one did.
  const AttrRsp a = parse_attr_rsp(ask(cid, sp::sa_req(2, h, 0xFFFF, kAllIds)));
  EXPECT_TRUE(a.cont.empty());
  // The header, the handle entry of 8 and the text entry of 3 + 2 + 200 = 205 make 215 bytes,
  // which fits one response at this MTU.
  EXPECT_EQ(a.list.size(), 2u + 8 + 205);  // a short list header
  const tCONN_CB *ccb = sdpu_find_ccb_by_cid(cid);
  ASSERT_NE(ccb, nullptr);
  // The MTU bounds the answer although 0xFFFF was asked for. The 10 bytes are the 5-byte header,
  // the byte count (2) and a continuation with its length byte (3), which leaves 246. The buffer
  // must have room for 3 more, 249 in all.
  EXPECT_GE(ccb->rsp_list_size, 256 - 10 + 3);
}

TEST_F(SdpServer, ChannelTimesOutWithoutRequests) {
  const UINT16 cid = open_server(256);
  // The two checks, at 29 and 31 seconds, put the time-out between them without depending on the
  // exact tick.
  seconds(29);
  EXPECT_NE(sdpu_find_ccb_by_cid(cid), nullptr);
  seconds(2);
  EXPECT_EQ(sdpu_find_ccb_by_cid(cid), nullptr);
  const auto calls = fake_->take_calls();
  // Searches the whole log because other calls may stand beside the disconnect. The lambda formats
  // the channel ID as the fake logs it, in four hex digits.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "disconnect_req cid=0x" + [&] {
              char b[8];
              std::snprintf(b, sizeof(b), "%04x", cid);
              return std::string(b);
            }()),
            calls.end());
}

TEST_F(SdpServer, ConfigurationOfTheChannel) {
  // ERTM asked: basic answered with result 1, and the channel waits for a new request.
  UINT16 cid = 0;
  on_btu([&] {
    cid = fake_->peer_connect(SDP_PSM, kPeer, 1);
    tL2CAP_CFG_INFO c = cfg(672);
    c.fcr_present = TRUE;
    c.fcr.mode = L2CAP_FCR_ERTM_MODE;
    fake_->config_ind(cid, c);
  });
  // Asserted because a log line below is compared with this ID written out.
  ASSERT_EQ(cid, 0x0040);  // the fake's first channel
  auto calls = fake_->take_calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_NE(calls[0].find("connect_rsp"), std::string::npos);
  EXPECT_NE(calls[1].find("config_req"), std::string::npos);
  EXPECT_NE(calls[1].find("mtu=256"), std::string::npos);
  EXPECT_NE(calls[2].find("config_rsp"), std::string::npos);
  // Mode 0 is basic mode. The result is not success, so the state checked next stays in set-up
  // until the peer sends another configuration.
  EXPECT_NE(calls[2].find("result=1 fcr_mode=0"), std::string::npos);
  EXPECT_EQ(sdpu_find_ccb_by_cid(cid)->con_state, SDP_STATE_CFG_SETUP);
  // The peer's 672 is not taken over: the size used for sending stays at 256. The 100 it asks for
  // later is below that and is used as it is.
  EXPECT_EQ(sdpu_find_ccb_by_cid(cid)->rem_mtu_size, 256);
  on_btu([&] {
    tL2CAP_CFG_INFO c = cfg(100);
    c.fcr_present = TRUE;  // basic mode: dropped from the answer
    fake_->config_ind(cid, c);
    // The channel opens only when both directions are settled: the peer's request accepted and our
    // own confirmed.
    fake_->config_cfm(cid, cfg(0));
  });
  calls = fake_->take_calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], "config_rsp cid=0x0040 result=0");
  EXPECT_EQ(sdpu_find_ccb_by_cid(cid)->con_state, SDP_STATE_CONNECTED);
  EXPECT_EQ(sdpu_find_ccb_by_cid(cid)->rem_mtu_size, 100);
  // Data before the channel is open is dropped.
  on_btu([&] {
    // This second channel is never configured and stays in set-up. The fixture's TearDown releases
    // it.
    UINT16 c2 = fake_->peer_connect(SDP_PSM, kPeer, 2);
    fake_->data(c2, sp::ss_req(1, kSerialPattern, 5));
    EXPECT_TRUE(fake_->take_sdus(c2).empty());
  });
}

TEST_F(SdpServer, FifthConnectionIsRefusedWithNoResources) {
  // Answered at once (result 4), so L2CAP frees the channel block it took for it.
  for (int i = 0; i < SDP_MAX_CONNECTIONS; ++i) open_server(256);
  UINT16 cid = 0;
  on_btu([&] { cid = fake_->peer_connect(SDP_PSM, kPeer, 9); });
  char want[64];
  std::snprintf(want, sizeof(want), "connect_rsp cid=0x%04x id=9 result=4 status=0", cid);
  // Comparing the whole log also proves that no configuration request followed the refusal.
  EXPECT_EQ(fake_->take_calls(), std::vector<std::string>{want});
}

TEST_F(SdpServer, ChannelLeftInSetUpIsClosedByTheInactivityTimer) {
  // The peer connects and never configures: the block is not held past the time-out.
  UINT16 cid = 0;
  on_btu([&] { cid = fake_->peer_connect(SDP_PSM, kPeer, 3); });
  // Drops the calls made for the connection itself, so the final comparison holds the disconnect
  // alone.
  fake_->take_calls();
  seconds(29);
  ASSERT_NE(sdpu_find_ccb_by_cid(cid), nullptr);
  seconds(2);
  EXPECT_EQ(sdpu_find_ccb_by_cid(cid), nullptr);
  char want[32];
  std::snprintf(want, sizeof(want), "disconnect_req cid=0x%04x", cid);
  EXPECT_EQ(fake_->take_calls(), std::vector<std::string>{want});
}

}  // namespace
}  // namespace sdp_test

namespace sdp_test {
namespace {

// An exactly sized copy of bytes as a received buffer, so the sanitizers see any read past it.
struct ExactBuf {
  // Header and payload share one allocation that ends with the last payload byte, and offset 0
  // puts the payload directly behind the header. A spare byte at the end would hide a read that
  // goes one too far.
  explicit ExactBuf(const Bytes &b) : mem(new UINT8[sizeof(BT_HDR) + b.size()]) {
    hdr()->offset = 0;
    hdr()->len = static_cast<UINT16>(b.size());
    hdr()->event = hdr()->layer_specific = 0;
    std::copy(b.begin(), b.end(), hdr()->data);
  }
  BT_HDR *hdr() { return reinterpret_cast<BT_HDR *>(mem.get()); }
  // Owns the memory, so code that is handed hdr() must neither free it nor keep the pointer beyond
  // the ExactBuf.
  std::unique_ptr<UINT8[]> mem;
};

// Every prefix of each request, its parameter length made to match: one answer each.
TEST_F(SdpServer, EveryPrefixOfARequestIsAnsweredOnce) {
  const UINT32 h = add_60_byte_record();
  const UINT16 cid = open_server(256);
  const Bytes ids = unhex("35 08 09 00 01 0A 01 00 01 FF");
  const Bytes requests[] = {
      sp::ss_req(1, kSerialPattern, 5, unhex("00 00")),
      sp::sa_req(2, h, 20, ids, unhex("00 00")),
      sp::ssa_req(3, unhex("35 05 1A 00 00 11 01"), 20, ids, unhex("00 00")),
  };
  for (const Bytes &full : requests) {
    // Starts at an empty PDU and includes the full length, so the uncut request is covered too.
    for (size_t n = 0; n <= full.size(); ++n) {
      Bytes cut(full.begin(), full.begin() + static_cast<long>(n));
      // With fewer than 5 bytes the length field itself is cut and cannot be patched. From 5 on it
      // is set to what really follows, for example 7 for a prefix of 12. Otherwise the length
      // check would refuse each prefix and the parsers behind it would not be reached.
      if (n >= 5) {
        cut[3] = static_cast<UINT8>((n - 5) >> 8);
        cut[4] = static_cast<UINT8>(n - 5);
      }
      ExactBuf b(cut);
      // Calls the handler directly so that it reads from the exactly sized buffer.
      on_btu([&] { sdp_server_handle_client_req(sdpu_find_ccb_by_cid(cid), b.hdr()); });
      // Only the number of answers is checked, since the right one changes with the place of the
      // cut. Taking the SDUs each round keeps one prefix's answer from counting for the next.
      EXPECT_EQ(fake_->take_sdus(cid).size(), 1u) << kit::hex(cut);
    }
  }
}

}  // namespace
}  // namespace sdp_test
