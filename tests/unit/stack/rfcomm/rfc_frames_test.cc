// Frames and multiplexer messages: the FCS, the builders' bytes, the bounded frame parser
// and the message parser, each against the scripted peer's own encoder.
#include <gtest/gtest.h>

#include "rfc_fixture.h"

namespace rfc_test {
namespace {

// Exercises the RFCOMM encoder and decoder at octet level, mostly from tables of cases run over a
// session that the fixture has already brought up. Outgoing cases call a builder on the BTU task
// and read the SDU back with sent(). Incoming cases either hand a pool buffer straight to
// rfc_parse_data or push octets through peer(), which takes the whole receive path. A session must
// be opened first, because that sets the cid_ that sent() and peer() work on. Reading with sent()
// also empties the record, so each case sees just its own frames. The first test needs no session,
// since the FCS functions work on plain octets.
TEST(RfcFcs, SabmeOnDlciZeroFromTheInitiator) {
  const UINT8 covered[] = {0x03, 0x3F, 0x01};
  EXPECT_EQ(rfc_calc_fcs(3, covered), 0x1C);
  EXPECT_TRUE(rfc_check_fcs(3, covered, 0x1C));
  EXPECT_FALSE(rfc_check_fcs(3, covered, 0x1D));
  // The peer's bitwise CRC agrees with our table.
  EXPECT_EQ(rfc_peer::fcs({0x03, 0x3F, 0x01}), 0x1C);
}

// Inherits the check in TearDown that the GKI pools are as they were after SetUp, so a test that
// calls the parser itself must free its buffer.
class RfcFrames : public RfcTest {};

// The C/R bit depends on both the role and the kind of frame: an initiator sends commands with 1
// and responses with 0, a responder the reverse. UIH frames carry the command value even around a
// multiplexer response, so "fcon rsp" has C/R 1 in the frame and 0 in its type octet 0xA1.
TEST_F(RfcFrames, BuildersAsInitiatorAndResponder) {
  struct Case {
    const char *name;
    bool initiator;
    // A plain function pointer takes only lambdas without captures, so the session comes in as the
    // argument.
    void (*build)(tRFC_MCB *);
    Bytes want;
  };
  const Case cases[] = {
      {"sabme 0", true, [](tRFC_MCB *m) { rfc_send_sabme(m, 0); }, {0x03, 0x3F, 0x01, 0x1C}},
      {"sabme 4", true, [](tRFC_MCB *m) { rfc_send_sabme(m, 4); }, Peer::frame(4, 1, 0x3F)},
      {"ua 0 responder", false, [](tRFC_MCB *m) { rfc_send_ua(m, 0); }, Peer::frame(0, 1, 0x73)},
      {"ua 0 initiator", true, [](tRFC_MCB *m) { rfc_send_ua(m, 0); }, Peer::frame(0, 0, 0x73)},
      {"dm pf", true, [](tRFC_MCB *m) { rfc_send_dm(m, 6, TRUE); }, Peer::frame(6, 0, 0x1F)},
      {"dm no pf", false, [](tRFC_MCB *m) { rfc_send_dm(m, 6, FALSE); }, Peer::frame(6, 1, 0x0F)},
      {"disc", false, [](tRFC_MCB *m) { rfc_send_disc(m, 0); }, Peer::frame(0, 0, 0x53)},
      {"credit", true, [](tRFC_MCB *m) { rfc_send_credit(m, 2, 5); }, Peer::frame(2, 1, 0xFF, {}, 5)},
      {"pn cmd", true, [](tRFC_MCB *m) { rfc_send_pn(m, 2, TRUE, 1685, 0xF0, 7); },
       Peer::frame(0, 1, 0xEF, Peer::pn(2, true, 0xF0, 1685, 7))},
      {"fcon rsp", true, [](tRFC_MCB *m) { rfc_send_fcon(m, FALSE); }, Peer::frame(0, 1, 0xEF, {0xA1, 0x01})},
      {"fcoff cmd", false, [](tRFC_MCB *m) { rfc_send_fcoff(m, TRUE); }, Peer::frame(0, 0, 0xEF, {0x63, 0x01})},
      {"msc fc", true,
       [](tRFC_MCB *m) {
         // The signals octet 0x8F is EA 0x01, FC 0x02 from the last field, RTC 0x04, RTR 0x08 and
         // DV 0x80.
         tPORT_CTRL c{PORT_DTRDSR_ON | PORT_CTSRTS_ON | PORT_DCD_ON, 0, 0, 0, TRUE};
         rfc_send_msc(m, 2, TRUE, &c);
       },
       Peer::frame(0, 1, 0xEF, Peer::msc(2, true, 0x8F))},
      {"msc break", true,
       [](tRFC_MCB *m) {
         // A non-zero break adds a third value octet: 5 in the upper four bits over 0x03 gives
         // 0x53. Ring alone gives the signals octet 0x41.
         tPORT_CTRL c{PORT_RING_ON, 5, 0, 0, FALSE};
         rfc_send_msc(m, 2, FALSE, &c);
       },
       Peer::frame(0, 1, 0xEF, Peer::msg(0xE0, false, {0x0B, 0x41, 0x53}))},
      {"rls", true, [](tRFC_MCB *m) { rfc_send_rls(m, 2, TRUE, 0x04); }, Peer::frame(0, 1, 0xEF, Peer::rls(2, true, 0x05))},
      {"rpn request", true, [](tRFC_MCB *m) { rfc_send_rpn(m, 2, TRUE, nullptr, 0); },
       Peer::frame(0, 1, 0xEF, Peer::rpn_request(2))},
      {"rpn full", true,
       [](tRFC_MCB *m) {
         // Peer::rpn is given only the flow control type 0x0C and the mask, so the other values
         // here have to equal the ones it fills in itself.
         tPORT_STATE s{3, 3, 0, 0, 0, 0x0C, 0, 0x11, 0x13};
         rfc_send_rpn(m, 2, TRUE, &s, 0x3F7F);
       },
       Peer::frame(0, 1, 0xEF, Peer::rpn(2, true, 0x0C, 0x3F7F))},
  };
  // One session in each role (the fake L2CAP does not reuse CIDs).
  for (bool initiator : {true, false}) {
    tRFC_MCB *m = initiator ? open_as_initiator() : open_as_responder();
    for (const Case &c : cases) {
      if (c.initiator != initiator) continue;
      SCOPED_TRACE(c.name);
      on_btu([&] { c.build(m); });
      EXPECT_EQ(hxs(sent()), std::vector<std::string>{hx(c.want)});
    }
    // The first role's session is released before the second is opened, and l2c_calls() then
    // discards what the release recorded.
    on_btu([&] { rfc_release_multiplexer_channel(m); });
    l2c_calls();
  }
}

// A length octet holds seven bits above its EA bit. 127 still fits in one: 127 * 2 + 1 = 0xFF. 128
// needs two: the low seven bits are 0 and EA is 0, giving 0x00, then 128 >> 7 = 0x01.
TEST_F(RfcFrames, UihLengthOctetsAt127And128) {
  tRFC_MCB *m = open_as_initiator();
  m->flow = PORT_FC_CREDIT;
  for (UINT16 n : {127, 128}) {
    SCOPED_TRACE(n);
    on_btu([&] {
      BT_HDR *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_3));
      // Leaves five octets beyond the L2CAP minimum for what goes in front of the data: address,
      // control, up to two length octets and a credit octet.
      p->offset = L2CAP_MIN_OFFSET + 5;
      p->len = n;
      p->layer_specific = 0;
      memset(p->data + p->offset, 0x5A, n);
      // The buffer goes with the call and is not freed here. Although the session uses credit
      // flow, the expected control octet is 0xEF, so no credit octet may appear.
      rfc_send_buf_uih(m, 2, p);
    });
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(hx(s[0]), hx(Peer::frame(2, 1, 0xEF, Bytes(n, 0x5A))));
    EXPECT_EQ(s[0][2], n == 127 ? 0xFF : 0x00);
    if (n == 128) {
      EXPECT_EQ(s[0][3], 0x01);
    }
  }
}

TEST_F(RfcFrames, CreditOctetTakenOnlyWithCreditFlow) {
  struct Case {
    UINT8 flow;
    Bytes frame;
    UINT8 credit;
    Bytes info;
  };
  const Case cases[] = {
      {PORT_FC_CREDIT, Peer::frame(2, 0, 0xFF, {0x41}, 3), 3, {0x41}},
      // The same octets on a TS 07.10 session: the "credit" is data.
      {PORT_FC_TS710, Peer::frame(2, 0, 0xFF, {0x03, 0x41}), 0, {0x03, 0x41}},
      // P/F 0: no credit octet even with credit flow.
      {PORT_FC_CREDIT, Peer::frame(2, 0, 0xEF, {0x03, 0x41}), 0, {0x03, 0x41}},
  };
  tRFC_MCB *m = open_as_initiator();
  for (const Case &c : cases) {
    // Set directly on the block in place of a PN exchange; the parser reads the same octets
    // differently depending on it.
    m->flow = c.flow;
    on_btu([&] {
      BT_HDR *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
      p->offset = 8;
      p->len = static_cast<UINT16>(c.frame.size());
      memcpy(p->data + 8, c.frame.data(), c.frame.size());
      tRFC_MX_FRAME f{};
      EXPECT_EQ(rfc_parse_data(m, &f, p), RFC_EVENT_UIH);
      EXPECT_EQ(f.credit, c.credit);
      // On success the parser has moved offset and len so that they span only the information
      // field, without header, credit octet or FCS.
      EXPECT_EQ(hx(Bytes(p->data + p->offset, p->data + p->offset + p->len)), hx(c.info));
      GKI_freebuf(p);
    });
  }
}

// Each refused frame: the event, the message, and the buffer freed. The initiator receives.
TEST_F(RfcFrames, ParserRefusals) {
  // The numbers in "Bad Length2" are the octets present, then the octets claimed. Length octet
  // 0x05 claims 5 >> 1 = 2 where one is present; 0xFE 0xFF claims 127 + (255 << 7) = 32767 where
  // none is. We are the initiator, so a valid command from the peer has C/R 0 and a valid response
  // has C/R 1.
  struct Case {
    const char *name;
    Bytes frame;
    const char *message;
  };
  const Case cases[] = {
      {"empty", {}, "Bad Length1: 0"},
      {"two octets", {0x01, 0x3F}, "Bad Length1: 2"},
      {"two-octet length cut", {0x01, 0xEF, 0x00}, "Bad Length1: 3"},
      {"no fcs", {0x01, 0xEF, 0x01}, "Bad Length1: 3"},
      {"credit octet missing", {0x09, 0xFF, 0x01, 0xAA}, "Bad Length1: 4"},
      {"address EA 0", {0x02, 0x3F, 0x01, 0x00}, "Bad Address(EA must be 1)"},
      {"length says more", {0x09, 0xEF, 0x05, 0x41, 0x00}, "Bad Length2 1 2"},
      {"length 0xFFFF-ish", {0x09, 0xEF, 0xFE, 0xFF, 0x00}, "Bad Length2 0 32767"},
      {"sabme pf 0", Peer::frame(0, 0, 0x2F), "Bad SABME"},
      {"sabme response C/R", Peer::frame(0, 1, 0x3F), "Bad SABME"},
      {"sabme dlci 1", Peer::frame(1, 0, 0x3F), "Bad SABME"},
      {"sabme dlci 62", Peer::frame(62, 0, 0x3F), "Bad SABME"},
      {"disc bad fcs", {0x09, 0x53, 0x01, 0x00}, "Bad DISC"},
      {"ua as command", Peer::frame(0, 0, 0x73), "Bad UA"},
      {"dm as command", Peer::frame(2, 0, 0x1F), "Bad DM"},
      {"uih dlci 1", Peer::frame(1, 0, 0xEF, {0x41}), "Bad UIH - invalid DLCI"},
      {"uih fcs", {0x09, 0xEF, 0x03, 0x41, 0x00}, "Bad UIH - FCS"},
  };
  tRFC_MCB *m = open_as_initiator();
  // "credit octet missing" depends on this: with credit flow and P/F 1 the shortest frame is five
  // octets, while without it four would be enough.
  m->flow = PORT_FC_CREDIT;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Several rows expect the same message, so a line left by an earlier row would otherwise
    // satisfy the check.
    tree_.clear_log();
    Bytes frame = c.frame;
    on_btu([&] {
      BT_HDR *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
      p->offset = 8;
      p->len = static_cast<UINT16>(frame.size());
      if (!frame.empty()) memcpy(p->data + 8, frame.data(), frame.size());
      tRFC_MX_FRAME f{};
      EXPECT_EQ(rfc_parse_data(m, &f, p), RFC_EVENT_BAD_FRAME);
      // A refused frame still belongs to the caller when the parser is called directly.
      GKI_freebuf(p);
    });
    EXPECT_TRUE(tree_.log_contains(c.message)) << tree_.log();
    // Through the data path the frame is freed and nothing answers it (the fake L2CAP
    // hands on no empty SDU).
    if (!frame.empty()) peer(frame);
    EXPECT_TRUE(sent().empty());
  }
}

TEST_F(RfcFrames, DmWithoutPollIsAcceptedAndUihResponseStillTaken) {
  tRFC_MCB *m = open_as_initiator();
  on_btu([&] {
    for (const Bytes &b : {Peer::frame(2, 1, 0x0F), Peer::frame(2, 0, 0xEF, {0x41})}) {
      BT_HDR *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
      p->offset = 8;
      p->len = static_cast<UINT16>(b.size());
      memcpy(p->data + 8, b.data(), b.size());
      tRFC_MX_FRAME f{};
      EXPECT_NE(rfc_parse_data(m, &f, p), RFC_EVENT_BAD_FRAME);
      GKI_freebuf(p);
    }
  });
  // From the responder C/R 0 is a command; a UIH with C/R 1 is logged but still taken.
  EXPECT_FALSE(tree_.log_contains("Bad UIH - response"));
  // Has to follow the check that the message is absent, as the log is not cleared in between.
  on_btu([&] {
    const Bytes b = Peer::frame(2, 1, 0xEF, {0x41});
    BT_HDR *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
    p->offset = 8;
    p->len = static_cast<UINT16>(b.size());
    memcpy(p->data + 8, b.data(), b.size());
    tRFC_MX_FRAME f{};
    EXPECT_EQ(rfc_parse_data(m, &f, p), RFC_EVENT_UIH);
    GKI_freebuf(p);
  });
  EXPECT_TRUE(tree_.log_contains("Bad UIH - response"));
}

// Multiplexer messages that fail their rules: a command is answered with NSC naming it,
// a response is dropped.
TEST_F(RfcFrames, MessageRefusals) {
  // The log text is compared only for rows where nsc is false; the others are judged by the NSC
  // frame. In "short" the length octet 0x11 claims 8 value octets and one follows. In "two-octet
  // length 300" it is (0x58 >> 1) + (0x02 << 7) = 44 + 256. The PN sizes 22 and 32768 lie just
  // outside the permitted 23 to 32767.
  struct Case {
    const char *name;
    Bytes message;
    const char *log;
    bool nsc;
  };
  const Case cases[] = {
      {"empty", {}, "Illegal MX Frame ea:0 len:0", false},
      {"type EA 0", {0x82, 0x01}, "Illegal MX Frame ea:0 len:2", false},
      {"no length", {0x83}, "Bad MX frame", false},
      {"short", {0x83, 0x11, 0x02}, "Bad MX frame", false},
      {"long", Peer::msg(0x80, true, Bytes(9, 0)), "NSC", true},
      {"two-octet length 300", Bytes{0x23, 0x58, 0x02}, "Bad MX frame", false},
      {"pn mtu 22", Peer::pn(2, true, 0xF0, 22, 7), "Bad PN frame", true},
      {"pn mtu 32768", Peer::pn(2, true, 0xF0, 32768, 7), "Bad PN frame", true},
      {"pn dlci 1", Peer::pn(1, true, 0xF0, 100, 7), "Bad PN frame", true},
      {"pn bad response", Peer::pn(1, false, 0xE0, 100, 7), "Bad PN frame", false},
      {"rpn length 2", Peer::msg(0x90, true, {0x0B, 0x00}), "Bad RPN frame", true},
      {"rpn dlci bits", Peer::msg(0x90, true, {0x08}), "Bad RPN frame", true},
      {"msc dlci 62", Peer::msg(0xE0, true, {0xFB, 0x01}), "Bad MSC frame", true},
      {"rls length 3", Peer::msg(0x50, true, {0x0B, 0x01, 0x00}), "NSC", true},
      {"fcon with value", Peer::msg(0xA0, true, {0x00}), "NSC", true},
      {"unknown type", Peer::msg(0xFC, true, {}), "NSC", true},
      {"test empty", Peer::test(true, {}), "NSC", true},
  };
  open_as_initiator();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tree_.clear_log();
    peer(peer_.mx(c.message));
    auto s = sent();
    if (c.nsc) {
      // Stops the test here if there was no answer, since the next line indexes s[0].
      ASSERT_EQ(s.size(), 1u);
      // The NSC is a response (0x11) with one value octet (length 0x03): the refused command's
      // type octet, including its EA and C/R bits.
      EXPECT_EQ(hx(s[0]), hx(Peer::frame(0, 1, 0xEF, {0x11, 0x03, static_cast<UINT8>(c.message[0])})));
    } else {
      EXPECT_TRUE(s.empty());
      EXPECT_TRUE(tree_.log_contains(c.log)) << tree_.log();
    }
    // A refused message must not reach the port layer either.
    EXPECT_TRUE(calls().empty());
  }
}

// A Test command's pattern comes back unchanged, with one length octet or two.
TEST_F(RfcFrames, TestIsEchoed) {
  open_as_initiator();
  // 127 and 128 lie on either side of the step to a second length octet in the message. At 127 the
  // message is 1 + 1 + 127 = 129 octets, so the enclosing frame already needs two.
  for (size_t n : {1, 10, 127, 128, 200, 255}) {
    SCOPED_TRACE(n);
    Bytes pattern(n);
    // Multiplying by 7 gives no repeated value within 256 octets, so a shifted or cut echo cannot
    // match.
    for (size_t i = 0; i < n; ++i) pattern[i] = static_cast<UINT8>(i * 7 + 1);
    peer(peer_.mx(Peer::test(true, pattern)));
    EXPECT_EQ(hxs(sent()), std::vector<std::string>{hx(Peer::frame(0, 1, 0xEF, Peer::test(false, pattern)))});
  }
  // A Test response is taken and dropped.
  peer(peer_.mx(Peer::test(false, {1, 2, 3})));
  EXPECT_TRUE(sent().empty());
}

TEST_F(RfcFrames, OurTestCommandWithItsPattern) {
  tRFC_MCB *m = open_as_initiator();
  // 10 fits one length octet, 200 needs two.
  for (UINT16 n : {10, 200}) {
    on_btu([&] {
      BT_HDR *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
      p->offset = 5;  // closer to the head than the builder needs: moved
      p->len = n;
      for (UINT16 i = 0; i < n; ++i) p->data[5 + i] = static_cast<UINT8>(i);
      rfc_send_test(m, TRUE, p);
    });
    // The expected pattern is built afresh because the buffer was given up to rfc_send_test and
    // may no longer be read.
    Bytes pattern(n);
    for (UINT16 i = 0; i < n; ++i) pattern[i] = static_cast<UINT8>(i);
    EXPECT_EQ(hxs(sent()), std::vector<std::string>{hx(Peer::frame(0, 1, 0xEF, Peer::test(true, pattern)))});
  }
}

}  // namespace
}  // namespace rfc_test
