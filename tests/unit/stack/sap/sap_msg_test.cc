#include <gtest/gtest.h>

#include <memory>

#include "sap_fixture.h"

namespace sap_test {
namespace {

struct Parsed {
  tSAP_PARSE_RESULT r;
  UINT16 used;
};

Parsed parse(tSAP_PARSER *p, const Bytes &b) {
  // An exactly sized copy, so the sanitizers see a read past the end.
  std::unique_ptr<UINT8[]> copy(new UINT8[b.size() ? b.size() : 1]);
  std::copy(b.begin(), b.end(), copy.get());
  UINT16 used = 0;
  const tSAP_PARSE_RESULT r = sap_util_parse_msg(p, copy.get(), static_cast<UINT16>(b.size()), &used);
  return {r, used};
}

class SapMsgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    sap_cb = tSAP_CB{};
  }
  void TearDown() override { sap_util_parse_reset(&p); }
  tSAP_PARSER p{};
};

// Every prefix of every message is incomplete and taken whole; the whole message is
// complete and reports its own length, also with the next message behind it.
TEST_F(SapMsgTest, PrefixSweep) {
  const struct {
    const char *msg;
    tSAP_PARSE_RESULT whole;
  } cases[] = {
      {kConnectReq300, SAP_PARSE_COMPLETE},
      {kApduReq, SAP_PARSE_COMPLETE},
      {"07 00 00 00", SAP_PARSE_COMPLETE},
      {"05 01 00 00 04 00 00 00", SAP_PARSE_COMPLETE},  // an empty APDU
      {"00 00 00 00", SAP_PARSE_BAD_PARAMS},
      {"10 02 00 00 02 00 00 01 00 00 00 00 07 00 00 01 D3 00 00 00", SAP_PARSE_COMPLETE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.msg);
    const Bytes m = kit::unhex(c.msg);
    for (size_t n = 0; n < m.size(); ++n) {
      sap_util_parse_reset(&p);
      const Parsed r = parse(&p, Bytes(m.begin(), m.begin() + static_cast<long>(n)));
      EXPECT_EQ(r.r, SAP_PARSE_INCOMPLETE) << n;
      EXPECT_EQ(r.used, n);
    }
    sap_util_parse_reset(&p);
    Bytes two = m;
    two.insert(two.end(), m.begin(), m.end());
    const Parsed r = parse(&p, two);
    EXPECT_EQ(r.r, c.whole);
    EXPECT_EQ(r.used, m.size());
    sap_util_free_msg(&p.msg);
  }
}

TEST_F(SapMsgTest, ValuesAreReadBigEndianAndTheApduKeepsItsLength) {
  ASSERT_EQ(parse(&p, kit::unhex(kConnectReq300)).r, SAP_PARSE_COMPLETE);
  EXPECT_EQ(p.msg.params[0].value, 300u);
  ASSERT_EQ(parse(&p, kit::unhex(kApduReq)).r, SAP_PARSE_COMPLETE);
  BT_HDR *b = p.msg.params[0].p_buf;
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(kit::hex(b->data + b->offset, b->len), "00 20 00 01 04");
  sap_util_free_msg(&p.msg);
}

// A length the buffers cannot hold gets none: the value is dropped and the request, once
// whole, has the wrong parameters.
TEST_F(SapMsgTest, AnApduLongerThanAnyBufferIsDropped) {
  Bytes m = kit::unhex("05 01 00 00 04 00 FF FF");
  m.resize(m.size() + 0x10000, 0xAB);
  UINT16 used = 0;
  tSAP_PARSE_RESULT r = SAP_PARSE_INCOMPLETE;
  for (size_t at = 0; at < m.size(); at += used) {
    const size_t n = std::min<size_t>(m.size() - at, 4096);
    r = sap_util_parse_msg(&p, m.data() + at, static_cast<UINT16>(n), &used);
    ASSERT_GT(used, 0);
  }
  EXPECT_EQ(r, SAP_PARSE_BAD_PARAMS);
}

TEST_F(SapMsgTest, AfterAnErrorEverythingIsDroppedUntilTheReset) {
  EXPECT_EQ(parse(&p, kit::unhex("05 03 00 00")).r, SAP_PARSE_ERROR);
  EXPECT_EQ(parse(&p, kit::unhex("07 00 00 00")).r, SAP_PARSE_ERROR);
  sap_util_parse_reset(&p);
  EXPECT_EQ(parse(&p, kit::unhex("07 00 00 00")).r, SAP_PARSE_COMPLETE);
}

// The headers go in front of the user's buffer when it has the room; a buffer without it
// is copied into one of the formatter's own.
TEST_F(SapMsgTest, FormatterReusesABufferOnlyWithRoom) {
  for (UINT16 offset : {16, 0}) {
    SCOPED_TRACE(offset);
    auto *b = static_cast<BT_HDR *>(GKI_getbuf(sizeof(BT_HDR) + 16 + 4));
    b->offset = offset;
    b->len = 2;
    b->data[offset] = 0x90;
    b->data[offset + 1] = 0x00;
    tSAP_MSG m{};
    m.msg_id = SAP_TRANSFER_APDU_RESP;
    m.num_params = 2;
    m.params[0] = tSAP_PARAM{SAP_PARAM_RESULT_CODE, 0, nullptr};
    m.params[1] = tSAP_PARAM{SAP_PARAM_RSP_APDU, 0, b};
    BT_HDR *out = sap_util_fmt_msg(&m);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out == b, offset == 16);
    EXPECT_EQ(kit::hex(out->data + out->offset, out->len), "06 02 00 00 02 00 00 01 00 00 00 00 05 00 00 02 90 00 00 00");
    EXPECT_EQ(m.params[1].p_buf, nullptr);
    GKI_freebuf(out);
  }
}

TEST_F(SapMsgTest, Tables) {
  EXPECT_STREQ(sap_util_msgid_str(SAP_TRANSFER_CARD_READER_STATUS_RESP), "TRANSFER_CARD_READER_STATUS_RESP");
  EXPECT_STREQ(sap_util_msgid_str(19), "UNKNOWN");
  const UINT8 lens[] = {2, 1, 1, 1, 0, 0, 0, 1, 1};
  for (UINT8 id = 0; id < 9; ++id) EXPECT_EQ(sap_util_param_len(id), lens[id]) << int(id);
  EXPECT_EQ(sap_util_req2rsp(SAP_POWER_SIM_ON_REQ), SAP_POWER_SIM_ON_RESP);
  EXPECT_EQ(sap_util_req2rsp(SAP_STATUS_IND), SAP_ERROR_RESP);
  EXPECT_EQ(sap_util_msgid2evt(SAP_POWER_SIM_OFF_REQ), SAP_POWER_SIM_OFF_REQ_EVT);
}

}  // namespace
}  // namespace sap_test
