// Signalling messages: fragmentation and reassembly, the builders' bytes, the parsers'
// errors and the matching of responses to the outstanding command.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "avdt_fixture.h"

namespace avdt_test {
namespace {

using namespace avdt_peer;

// Bytes 1, 8, 15 and so on, modulo 256. As 7 is odd, no value repeats within 256 bytes, so a lost,
// doubled or swapped byte shows up in the comparison.
Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  return b;
}

// ---- Fragmentation with the peer's signalling MTU of 48

struct FragCase {
  // Payload bytes only; the packet headers and the signal id come on top.
  size_t len;
  // Per packet: packet type, NOSP (start only), payload bytes carried.
  std::vector<std::array<int, 3>> pkts;
};

class Fragments : public AvdtTest, public ::testing::WithParamInterface<FragCase> {};

// Builds each expected packet by hand from the case's table, then feeds the packets that were
// really sent back through the reassembler. This checks both directions against the same payload.
TEST_P(Fragments, SplitAtTheMtuAndReassembled) {
  const FragCase &c = GetParam();
  const Bytes data = pattern(c.len);
  on_btu([&] {
    tAVDT_MSG m{};
    m.hdr.label = 5;
    // A security response is used because its payload goes out unchanged, which allows any length.
    // The message field is not const, hence the cast.
    m.security_rsp.p_data = const_cast<uint8_t *>(data.data());
    m.security_rsp.len = static_cast<UINT16>(data.size());
    avdt_msg_send_rsp(ccb_, AVDT_SIG_SECURITY, &m);
  });
  const std::vector<Bytes> sdus = answers();
  ASSERT_EQ(sdus.size(), c.pkts.size());
  size_t off = 0;
  for (size_t i = 0; i < sdus.size(); ++i) {
    const auto &[type, nosp, n] = c.pkts[i];
    Bytes want = {hdr(5, static_cast<uint8_t>(type), ACC)};
    // Only a start packet carries the packet count, and only a start or single packet carries the
    // signal id. Continue and end packets have one header byte and then payload.
    if (type == START) want.push_back(static_cast<uint8_t>(nosp));
    if (type == SINGLE || type == START) want.push_back(SECURITY);
    want.insert(want.end(), data.begin() + off, data.begin() + off + n);
    off += n;
    EXPECT_EQ(hx(sdus[i]), hx(want)) << "packet " << i;
    EXPECT_LE(sdus[i].size(), 48u);
  }
  // Guards the table itself: the payload counts of a case must add up to its length.
  EXPECT_EQ(off, c.len);

  // Our own packets reassemble into header, signal id and the whole payload.
  std::optional<Bytes> whole;
  on_btu([&] {
    // Only the packet that completes the message yields a buffer, and that buffer is the test's to
    // free.
    for (const Bytes &s : sdus)
      if (BT_HDR *p = avdt_msg_asmbl(ccb_, l2c_buf(s))) {
        whole = Bytes(p->data + p->offset, p->data + p->offset + p->len);
        GKI_freebuf(p);
      }
  });
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(hx(Bytes(whole->begin() + 2, whole->end())), hx(data));
  // The reassembled message keeps the start packet's header, so the two packet type bits are
  // masked out before comparing. For label 5 the start header is 0x56, and 0x56 & 0xF3 gives 0x52,
  // the header of a single accept.
  EXPECT_EQ((*whole)[0] & 0xF3, hdr(5, SINGLE, ACC));
  EXPECT_EQ((*whole)[1], SECURITY);
}

// A single packet has 2 bytes of header, a start packet 3, and a continue or end packet 1, so with
// an MTU of 48 they carry 46, 45 and 47 payload bytes. 46 is thus the longest unfragmented
// payload, 47 splits into 45 + 2, 92 exactly fills two packets, and 93 needs a third for its last
// byte.
INSTANTIATE_TEST_SUITE_P(
    Mtu48, Fragments,
    ::testing::Values(FragCase{46, {{SINGLE, 0, 46}}}, FragCase{47, {{START, 2, 45}, {END, 0, 2}}},
                      FragCase{92, {{START, 2, 45}, {END, 0, 47}}},
                      FragCase{93, {{START, 3, 45}, {CONT, 0, 47}, {END, 0, 1}}}),
    [](const auto &info) { return "len" + std::to_string(info.param.len); });

// 93 bytes make three packets. The channel congests after the first, so the other two must stay in
// p_curr_msg until sending resumes.
TEST_F(AvdtTest, CongestionHoldsTheRestOfAFragmentedMessage) {
  fake_->congest_after(1);
  const Bytes data = pattern(93);
  on_btu([&] {
    tAVDT_MSG m{};
    m.security_rsp.p_data = const_cast<uint8_t *>(data.data());
    m.security_rsp.len = 93;
    avdt_msg_send_rsp(ccb_, AVDT_SIG_SECURITY, &m);
  });
  EXPECT_EQ(answers().size(), 1u);
  EXPECT_TRUE(ccb_->cong);
  ASSERT_NE(ccb_->p_curr_msg, nullptr);
  fake_->congest_after(0);
  fake_->congestion(cid_, false);
  on_btu([&] {
    // The flag is cleared by hand and sending is resumed directly. A null buffer means going on
    // with the message in progress; the false result says that the channel did not congest again.
    ccb_->cong = FALSE;
    EXPECT_FALSE(avdt_msg_send(ccb_, nullptr));
  });
  const std::vector<Bytes> rest = fake_->take_sdus(cid_);
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0][0], hdr(0, CONT, ACC));
  // The first two packets carried 45 + 47 = 92 bytes, so the end packet holds just the byte at
  // index 92.
  EXPECT_EQ(rest[1], (Bytes{hdr(0, END, ACC), data[92]}));
  EXPECT_EQ(ccb_->p_curr_msg, nullptr);
}

// ---- Reassembly

struct AsmCase {
  const char *name;
  std::vector<Bytes> pkts;
  std::vector<Bytes> complete;  // messages that come out, in order
  bool pending;                 // a partial message is left
};

class Reassembly : public AvdtTest, public ::testing::WithParamInterface<AsmCase> {};

// Runs the packets of a case through the reassembler in order, collects each message that comes
// out, and then checks whether a partial one is still held in p_rx_msg.
TEST_P(Reassembly, Packets) {
  const AsmCase &c = GetParam();
  std::vector<Bytes> out;
  on_btu([&] {
    for (const Bytes &b : c.pkts)
      if (BT_HDR *p = avdt_msg_asmbl(ccb_, l2c_buf(b))) {
        // Copied out from the buffer's offset, since the message need not begin at the start of
        // the data area. The buffer is freed right after.
        out.emplace_back(p->data + p->offset, p->data + p->offset + p->len);
        GKI_freebuf(p);
      }
  });
  ASSERT_EQ(out.size(), c.complete.size());
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(hx(out[i]), hx(c.complete[i]));
  EXPECT_EQ(ccb_->p_rx_msg != nullptr, c.pending);
}

// Two of these in one message are more than the reassembler accepts. The partial message is then
// dropped as well, so the end packet that follows finds nothing to complete.
const Bytes kBig(1600, 0x5A);
// Completed messages keep the start packet's header without the packet count. The count is not
// checked: a start packet announcing 9 packets is complete with the first end packet. A new single
// or start packet discards an unfinished message, but a start packet too short to hold a signal id
// is dropped first and leaves the partial message in place.
INSTANTIATE_TEST_SUITE_P(
    Cases, Reassembly,
    ::testing::Values(
        AsmCase{"ContinueWithoutStart", {cont(1, CMD, {1, 2})}, {}, false},
        AsmCase{"EndWithoutStart", {end(1, CMD, {1})}, {}, false},
        AsmCase{"Empty", {{}}, {}, false},
        AsmCase{"ShortSingle", {{hdr(0, SINGLE, CMD)}}, {}, false},
        AsmCase{"ShortStart", {{hdr(0, START, CMD), 2}}, {}, false},
        AsmCase{"ShortStartKeepsPartial",
                {start(1, CMD, 2, GETCAP, {4}), {hdr(0, START, CMD), 2}}, {}, true},
        AsmCase{"StartEnd",
                {start(1, CMD, 2, SECURITY, {4, 9}), end(1, CMD, {8})},
                {{hdr(1, START, CMD), SECURITY, 4, 9, 8}}, false},
        AsmCase{"StartContinueEnd",
                {start(2, ACC, 3, GETCAP, {1}), cont(2, ACC, {2, 3}), end(2, ACC, {4})},
                {{hdr(2, START, ACC), GETCAP, 1, 2, 3, 4}}, false},
        AsmCase{"EndWithoutPayload",
                {start(2, ACC, 2, GETCAP, {1}), end(2, ACC, {})}, {{hdr(2, START, ACC), GETCAP, 1}},
                false},
        AsmCase{"NospIgnored",
                {start(2, ACC, 9, GETCAP, {1}), end(2, ACC, {2})}, {{hdr(2, START, ACC), GETCAP, 1, 2}},
                false},
        AsmCase{"SingleDropsPartial",
                {start(1, CMD, 2, GETCAP, {4}), single(2, CMD, DISCOVER), end(1, CMD, {1})},
                {{hdr(2, SINGLE, CMD), DISCOVER}}, false},
        AsmCase{"StartReplacesPartial",
                {start(1, CMD, 2, GETCAP, {0xAA}), start(2, CMD, 2, GETCAP, {4}), end(2, CMD, {})},
                {{hdr(2, START, CMD), GETCAP, 4}}, false},
        AsmCase{"OverflowDropsBoth",
                {start(1, CMD, 4, SECURITY, {4}), cont(1, CMD, kBig), cont(1, CMD, kBig),
                 end(1, CMD, {1})},
                {}, false}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Builders: the bytes on the air, written from the protocol's tables

tAVDT_CFG sbc_cfg(UINT16 psc) {
  // Carries the same codec content that sbc() puts on the wire, so built messages can be compared
  // with it. The codec is announced by num_codec, with no bit of its own in psc_mask.
  tAVDT_CFG c{};
  c.psc_mask = psc;
  const uint8_t codec[] = {6, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35};
  std::memcpy(c.codec_info, codec, sizeof(codec));
  c.num_codec = 1;
  return c;
}

// Each row pairs a filled message with the exact packet it must become. The configurations differ
// in their service masks, to show which elements are written, in which order, and which are left
// out.
TEST_F(AvdtTest, CommandBuilders) {
  tAVDT_CFG full = sbc_cfg(AVDT_PSC_TRANS | AVDT_PSC_REPORT | AVDT_PSC_DELAY_RPT);
  // The first byte is the length of the protection data. num_protect alone makes the builder write
  // element 4; the mask above has no bit for it.
  full.protect_info[0] = 2;
  full.protect_info[1] = 0x02;
  full.protect_info[2] = 0x00;
  full.num_protect = 1;
  // With reporting in the mask the multiplexing element holds the media and the reporting pair,
  // five bytes in all. Each id is sent shifted left by three, so id 2 becomes 16.
  tAVDT_CFG mux = sbc_cfg(AVDT_PSC_TRANS | AVDT_PSC_REPORT | AVDT_PSC_MUX);
  mux.mux_mask = AVDT_MUX_FRAG;
  mux.mux_tsid_media = 1;
  mux.mux_tcid_media = 1;
  mux.mux_tsid_report = 2;
  mux.mux_tcid_report = 2;
  // Without reporting only the media pair is written: the flags byte, 3 << 3 and 5 << 3.
  tAVDT_CFG mux_only = sbc_cfg(AVDT_PSC_MUX);
  mux_only.mux_tsid_media = 3;
  mux_only.mux_tcid_media = 5;
  // Transport and delay reporting are set on purpose. A Reconfigure must leave both out and send
  // just the codec.
  tAVDT_CFG recfg = sbc_cfg(AVDT_PSC_TRANS | AVDT_PSC_DELAY_RPT);
  // The message holds a pointer to these bytes, so they have to live until the rows have been
  // sent.
  uint8_t cp[] = {0xAB, 0xCD};

  struct Row {
    const char *name;
    UINT8 sig;
    tAVDT_MSG msg;
    Bytes wire;
  };
  // For commands whose only parameter is the stream's SEID.
  auto single_m = [](UINT8 s) { tAVDT_MSG m{}; m.hdr.seid = s; return m; };
  // The SEID of the acceptor goes first on the wire, then our own. The configuration is referenced
  // by pointer and must stay alive.
  auto setcfg = [](UINT8 acp, UINT8 in, tAVDT_CFG *c) {
    tAVDT_MSG m{};
    m.config_cmd.hdr.seid = acp;
    m.config_cmd.int_seid = in;
    m.config_cmd.p_cfg = c;
    return m;
  };
  tAVDT_MSG reconf{};
  reconf.reconfig_cmd.hdr.seid = 4;
  reconf.reconfig_cmd.p_cfg = &recfg;
  tAVDT_MSG multi{};
  multi.multi.seid_list[0] = 7;
  multi.multi.seid_list[1] = 62;
  multi.multi.num_seps = 2;
  tAVDT_MSG sec{};
  sec.security_cmd.hdr.seid = 9;
  sec.security_cmd.p_data = cp;
  sec.security_cmd.len = 2;
  tAVDT_MSG delay{};
  delay.delay_rpt_cmd.hdr.seid = 2;
  // Two different bytes make the order visible: the high byte 0x12 goes first.
  delay.delay_rpt_cmd.delay = 0x1234;
  const Bytes sbc_el = sbc();
  const Row rows[] = {
      {"discover", AVDT_SIG_DISCOVER, tAVDT_MSG{}, single(0, CMD, DISCOVER)},
      {"getcap", AVDT_SIG_GETCAP, single_m(2), single(0, CMD, GETCAP, {seid(2)})},
      {"get_allcap", AVDT_SIG_GET_ALLCAP, single_m(62), single(0, CMD, GET_ALLCAP, {seid(62)})},
      {"open", AVDT_SIG_OPEN, single_m(3), single(0, CMD, OPEN, {seid(3)})},
      {"abort", AVDT_SIG_ABORT, single_m(1), single(0, CMD, ABORT, {seid(1)})},
      {"setconfig", AVDT_SIG_SETCONFIG, setcfg(3, 1, &full),
       single(0, CMD, SETCONFIG,
              cat({{seid(3), seid(1)}, elem(1), elem(2), sbc_el, elem(4, {0x02, 0x00}), elem(8)}))},
      {"setconfig_mux_report", AVDT_SIG_SETCONFIG, setcfg(1, 2, &mux),
       single(0, CMD, SETCONFIG,
              cat({{seid(1), seid(2)}, elem(1), elem(2), sbc_el,
                   elem(6, {0x80, 1 << 3, 1 << 3, 2 << 3, 2 << 3})}))},
      {"setconfig_mux", AVDT_SIG_SETCONFIG, setcfg(1, 2, &mux_only),
       single(0, CMD, SETCONFIG, cat({{seid(1), seid(2)}, sbc_el, elem(6, {0x00, 3 << 3, 5 << 3})}))},
      {"reconfig_codec_only", AVDT_SIG_RECONFIG, reconf,
       single(0, CMD, RECONFIG, cat({{seid(4)}, sbc_el}))},
      {"start", AVDT_SIG_START, multi, single(0, CMD, START_SIG, {seid(7), seid(62)})},
      {"suspend", AVDT_SIG_SUSPEND, multi, single(0, CMD, SUSPEND, {seid(7), seid(62)})},
      {"security", AVDT_SIG_SECURITY, sec, single(0, CMD, SECURITY, {seid(9), 0xAB, 0xCD})},
      {"delay_report", AVDT_SIG_DELAY_RPT, delay, single(0, CMD, DELAY_RPT, {seid(2), 0x12, 0x34})},
  };
  for (const Row &r : rows) {
    on_btu([&] {
      // Reset for every row, since each command takes the next label and the expected packets all
      // carry label 0.
      ccb_->label = 0;
      tAVDT_MSG m = r.msg;
      // The command only waits in cmd_q here, so the loop below takes it out and sends it. The
      // label has already moved on to 1 by then.
      avdt_msg_send_cmd(ccb_, nullptr, r.sig, &m);
      EXPECT_EQ(ccb_->label, 1) << r.name;
      while (auto *p = static_cast<BT_HDR *>(GKI_dequeue(&ccb_->cmd_q))) avdt_msg_send(ccb_, p);
    });
    const std::vector<Bytes> sdus = fake_->take_sdus(cid_);
    ASSERT_EQ(sdus.size(), 1u) << r.name;
    EXPECT_EQ(hx(sdus[0]), hx(r.wire)) << r.name;
  }
}

// Looks at the queued buffers instead of the packets. layer_specific must hold the label and
// message type, and the data area the handles of the streams concerned, so that an answer or a
// timeout can be brought back to them.
TEST_F(AvdtTest, LabelWrapsAndCommandsKeepTheirStreams) {
  on_btu([&] {
    // Labels have four bits, so the one after 15 is 0.
    ccb_->label = 15;
    tAVDT_MSG m{};
    m.hdr.seid = 5;
    avdt_msg_send_cmd(ccb_, &avdt_cb.scb[0], AVDT_SIG_OPEN, &m);
    EXPECT_EQ(ccb_->label, 0);
    // Deliberately not in ascending order, to show that the handles are kept as given. For Start
    // the second argument is a handle list and num_seps says how long it is; for Open it is the
    // stream entry itself.
    UINT8 hdls[3] = {1, 3, 2};
    m.multi.num_seps = 3;
    m.multi.seid_list[0] = m.multi.seid_list[1] = m.multi.seid_list[2] = 9;
    avdt_msg_send_cmd(ccb_, hdls, AVDT_SIG_START, &m);
    auto *open = static_cast<BT_HDR *>(GKI_dequeue(&ccb_->cmd_q));
    auto *start = static_cast<BT_HDR *>(GKI_dequeue(&ccb_->cmd_q));
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(open->layer_specific, (15 << 4) | AVDT_MSG_TYPE_CMD);
    EXPECT_EQ(open->data[0], 1);
    EXPECT_EQ(start->layer_specific, (0 << 4) | AVDT_MSG_TYPE_CMD);
    EXPECT_EQ(hx(Bytes(start->data, start->data + 3)), "01 03 02");
    // These commands are never sent, so the test frees them itself.
    GKI_freebuf(open);
    GKI_freebuf(start);
  });
}

// Accepts and rejects with label 7, which each answer must repeat. The reject rows use the same
// two fields, but the signal decides how they are written: a category, a shifted SEID, or the
// error alone.
TEST_F(AvdtTest, ResponseBuilders) {
  // The first entry is SEID 1, in use, a sink: 1 << 2 with the in-use bit gives 0x06, and the sink
  // bit gives 0x08. The second is SEID 62, free, media type 1, a source, whose second byte is 1 <<
  // 4 = 0x10.
  tAVDT_SEP_INFO seps[2] = {{1, 1, 0, AVDT_TSEP_SNK}, {0, 62, 1, AVDT_TSEP_SRC}};
  // Includes delay reporting, which the GETCAP answer must leave out while the answers to
  // GET_ALLCAP and GETCONFIG keep it.
  tAVDT_CFG caps = sbc_cfg(AVDT_PSC_TRANS | AVDT_PSC_DELAY_RPT);
  struct Row {
    const char *name;
    UINT8 sig;
    bool rej;
    tAVDT_MSG msg;
    Bytes wire;
  };
  tAVDT_MSG disc{};
  disc.hdr.label = 7;
  disc.discover_rsp.p_sep_info = seps;
  disc.discover_rsp.num_seps = 2;
  tAVDT_MSG cap{};
  cap.hdr.label = 7;
  cap.svccap.p_cfg = &caps;
  // The parameter is a category for Set Configuration and Reconfigure and goes out as it is. For
  // Start and Suspend it is a SEID and is shifted, and for Open it is not sent at all. The call
  // with two zeros just supplies the label for an accept.
  auto rej = [](UINT8 code, UINT8 param) {
    tAVDT_MSG m{};
    m.hdr.label = 7;
    m.hdr.err_code = code;
    m.hdr.err_param = param;
    return m;
  };
  const Bytes sbc_el = sbc();
  const Row rows[] = {
      {"discover", AVDT_SIG_DISCOVER, false, disc,
       single(7, ACC, DISCOVER, {0x06, 0x08, seid(62), 0x10})},
      {"getcap_without_delay_reporting", AVDT_SIG_GETCAP, false, cap,
       single(7, ACC, GETCAP, cat({elem(1), sbc_el}))},
      {"get_allcap", AVDT_SIG_GET_ALLCAP, false, cap,
       single(7, ACC, GET_ALLCAP, cat({elem(1), sbc_el, elem(8)}))},
      {"getconfig", AVDT_SIG_GETCONFIG, false, cap,
       single(7, ACC, GETCONFIG, cat({elem(1), sbc_el, elem(8)}))},
      {"open", AVDT_SIG_OPEN, false, rej(0, 0), single(7, ACC, OPEN)},
      {"reject_setconfig", AVDT_SIG_SETCONFIG, true, rej(0x29, 7), single(7, REJ, SETCONFIG, {7, 0x29})},
      {"reject_reconfig", AVDT_SIG_RECONFIG, true, rej(0x17, 9), single(7, REJ, RECONFIG, {9, 0x17})},
      {"reject_start", AVDT_SIG_START, true, rej(0x31, 2), single(7, REJ, START_SIG, {seid(2), 0x31})},
      {"reject_suspend", AVDT_SIG_SUSPEND, true, rej(0x12, 5), single(7, REJ, SUSPEND, {seid(5), 0x12})},
      {"reject_open", AVDT_SIG_OPEN, true, rej(0x31, 4), single(7, REJ, OPEN, {0x31})},
  };
  for (const Row &r : rows) {
    on_btu([&] {
      tAVDT_MSG m = r.msg;
      if (r.rej)
        avdt_msg_send_rej(ccb_, r.sig, &m);
      else
        avdt_msg_send_rsp(ccb_, r.sig, &m);
    });
    const std::vector<Bytes> sdus = answers();
    ASSERT_EQ(sdus.size(), 1u) << r.name;
    EXPECT_EQ(hx(sdus[0]), hx(r.wire)) << r.name;
  }
  on_btu([&] {
    tAVDT_MSG m{};
    m.hdr.label = 3;
    // A general reject has no payload; it returns only the label and the signal id that was not
    // understood.
    avdt_msg_send_grej(ccb_, 14, &m);
  });
  EXPECT_EQ(answers(), std::vector<Bytes>{single(3, GRJ, 14)});
}

// ---- Received commands: the parsers' errors answered as rejects

struct CmdCase {
  const char *name;
  Bytes pkt;
  std::vector<Bytes> answer;  // empty: accepted by the parser (or silently dropped)
};

class Commands : public AvdtTest, public ::testing::WithParamInterface<CmdCase> {};

// The packet takes the whole receive path, so the answer shows both the parser's verdict and how
// the reject is laid out for that signal.
TEST_P(Commands, ParsedOrRejected) {
  peer(GetParam().pkt);
  EXPECT_EQ(answers(), GetParam().answer);
}

// The defaults name SEID 1, the stream that the fixture knows, as acceptor and SEID 4 as the
// peer's own. A case that tests the ids overrides them.
Bytes sc(const Bytes &elems, uint8_t acp = 1, uint8_t in = 4) {
  return single(3, CMD, SETCONFIG, cat({{seid(acp), seid(in)}, elems}));
}
// The offending category comes before the error code. It is 0 when the fault lies in the SEIDs or
// in the overall length, before an element was read.
Bytes sc_rej(uint8_t category, uint8_t err) { return single(3, REJ, SETCONFIG, {category, err}); }
// Reconfigure names only the acceptor's SEID, so the elements begin one byte earlier than in Set
// Configuration.
Bytes rc(const Bytes &elems) { return single(3, CMD, RECONFIG, cat({{seid(1)}, elems})); }

// Faults found only after the list has been read name the last element parsed. Header compression
// followed by the codec is therefore reported as category 7, and a lone transport element without
// a codec as category 1. A single byte left over is likewise charged to the codec before it. Start
// and Suspend rejects begin with a SEID: 0 for a bad length, the unknown SEID otherwise. An Abort
// of the wrong length gets no answer, and an unknown signal gets a general reject only if it came
// as a command.
INSTANTIATE_TEST_SUITE_P(
    Cases, Commands,
    ::testing::Values(
        CmdCase{"GetCapOk", single(3, CMD, GETCAP, {seid(1)}), {}},
        CmdCase{"GetCapLong", single(3, CMD, GETCAP, {seid(1), 0}), {single(3, REJ, GETCAP, {0x11})}},
        CmdCase{"GetCapEmpty", single(3, CMD, GETCAP), {single(3, REJ, GETCAP, {0x11})}},
        CmdCase{"GetCapUnknownSeid", single(3, CMD, GETCAP, {seid(2)}), {single(3, REJ, GETCAP, {0x12})}},
        CmdCase{"OpenSeidZero", single(3, CMD, OPEN, {seid(0)}), {single(3, REJ, OPEN, {0x12})}},
        CmdCase{"StartOk", single(3, CMD, START_SIG, {seid(1)}), {}},
        CmdCase{"StartFourSeids",
                single(3, CMD, START_SIG, {seid(1), seid(1), seid(1), seid(1)}),
                {single(3, REJ, START_SIG, {0x00, 0x11})}},
        CmdCase{"StartUnknownSeid", single(3, CMD, START_SIG, {seid(1), seid(5)}),
                {single(3, REJ, START_SIG, {seid(5), 0x12})}},
        CmdCase{"SuspendEmpty", single(3, CMD, SUSPEND), {single(3, REJ, SUSPEND, {0x00, 0x11})}},
        CmdCase{"SetConfigOk", sc(cat({elem(1), elem(2), sbc(), elem(8), elem(6, {0, 8, 8, 16, 16})})), {}},
        CmdCase{"SetConfigShort", single(3, CMD, SETCONFIG, {seid(1)}), {sc_rej(0, 0x11)}},
        CmdCase{"SetConfigIntSeidZero", sc(sbc(), 1, 0), {sc_rej(0, 0x12)}},
        CmdCase{"SetConfigAcpUnknown", sc(sbc(), 3, 1), {sc_rej(0, 0x12)}},
        CmdCase{"SetConfigUnknownCategory", sc(cat({elem(1), elem(9), sbc()})), {sc_rej(9, 0x17)}},
        CmdCase{"SetConfigElementCut", sc(cat({elem(1), {7, 6, 0, 0, 0x21}})), {sc_rej(7, 0x18)}},
        CmdCase{"SetConfigOneByteLeft", sc(cat({sbc(), {1}})), {sc_rej(7, 0x18)}},
        CmdCase{"SetConfigHeaderCompression", sc(cat({elem(1), elem(5, {0x80}), sbc()})),
                {sc_rej(7, 0x1A)}},
        CmdCase{"SetConfigNoCodec", sc(elem(1)), {sc_rej(1, 0x1A)}},
        CmdCase{"SetConfigTransportLength", sc(cat({elem(1, {0}), sbc()})), {sc_rej(1, 0x23)}},
        CmdCase{"SetConfigReportingLength", sc(cat({elem(2, {0}), sbc()})), {sc_rej(2, 0x11)}},
        CmdCase{"SetConfigRecoveryType", sc(cat({elem(3, {2, 1, 1}), sbc()})), {sc_rej(3, 0x22)}},
        CmdCase{"SetConfigRecoveryWindow", sc(cat({elem(3, {1, 0, 1}), sbc()})), {sc_rej(3, 0x25)}},
        CmdCase{"SetConfigRecoveryLength", sc(cat({elem(3, {1, 1}), sbc()})), {sc_rej(3, 0x25)}},
        CmdCase{"SetConfigRecoveryParity", sc(cat({elem(3, {1, 24, 25}), sbc()})), {sc_rej(3, 0x25)}},
        CmdCase{"SetConfigHdrcmpLength", sc(cat({elem(5, {0x80, 0}), sbc()})), {sc_rej(5, 0x26)}},
        CmdCase{"SetConfigProtectLength", sc(cat({elem(4, {2}), sbc()})), {sc_rej(4, 0x27)}},
        CmdCase{"SetConfigMuxLength", sc(cat({elem(6, {0, 8, 8, 8}), sbc()})), {sc_rej(6, 0x28)}},
        CmdCase{"SetConfigMuxAfterReportingNeeds5", sc(cat({elem(2), elem(6, {0, 8, 8}), sbc()})),
                {sc_rej(6, 0x28)}},
        CmdCase{"SetConfigMuxAfterReportingAndRecovery",
                sc(cat({elem(2), elem(3, {1, 1, 1}), elem(6, {0, 8, 8, 8, 8, 8, 8}), sbc()})),
                {sc_rej(6, 0x28)}},
        CmdCase{"SetConfigMuxAfterRecoveryNeeds7",
                sc(cat({elem(3, {1, 1, 1}), elem(6, {0, 8, 8, 8, 8}), sbc()})), {sc_rej(6, 0x28)}},
        CmdCase{"SetConfigCodecLength", sc(elem(7, {0})), {sc_rej(7, 0x80)}},
        CmdCase{"SetConfigDelayLength", sc(cat({sbc(), elem(8, {0})})), {sc_rej(8, 0x80)}},
        // Parsed; the idle stream then refuses them itself.
        CmdCase{"ReconfigOk", rc(sbc()), {single(3, REJ, RECONFIG, {0, 0x14})}},
        CmdCase{"ReconfigTransport", rc(cat({elem(1), sbc()})),
                {single(3, REJ, RECONFIG, {7, 0x1A})}},
        CmdCase{"ReconfigUnknownCategory", rc(cat({elem(0), sbc()})),
                {single(3, REJ, RECONFIG, {0, 0x17})}},
        CmdCase{"SecurityOk", single(3, CMD, SECURITY, {seid(1), 1, 2, 3}), {single(3, REJ, SECURITY, {0x31})}},
        CmdCase{"SecurityEmpty", single(3, CMD, SECURITY), {single(3, REJ, SECURITY, {0x11})}},
        CmdCase{"DelayReportOk", single(3, CMD, DELAY_RPT, {seid(1), 0, 200}), {single(3, REJ, DELAY_RPT, {0x31})}},
        CmdCase{"DelayReportShort", single(3, CMD, DELAY_RPT, {seid(1), 0}),
                {single(3, REJ, DELAY_RPT, {0x11})}},
        CmdCase{"DelayReportUnknownSeid", single(3, CMD, DELAY_RPT, {seid(3), 0, 1}),
                {single(3, REJ, DELAY_RPT, {0x12})}},
        CmdCase{"AbortBadLengthNotAnswered", single(3, CMD, ABORT, {seid(1), 0}), {}},
        CmdCase{"UnknownSignal", single(3, CMD, 14), {single(3, GRJ, 14)}},
        CmdCase{"SignalZero", single(3, CMD, 0, {1}), {single(3, GRJ, 0)}},
        CmdCase{"UnknownSignalInAcceptNotAnswered", single(3, ACC, 14), {}},
        CmdCase{"GeneralRejectDropped", single(3, GRJ, GETCAP), {}}),
    [](const auto &info) { return std::string(info.param.name); });

// A fragmented command is parsed once whole: its reject goes out with the command's label.
TEST_F(AvdtTest, FragmentedCommandRejectedWhole) {
  // The unknown element 9 brings the payload to 2 + 2 + 52 + 8 = 64 bytes. The cut at 45 fills the
  // start packet and falls inside that element, so only the joined message can be parsed
  // correctly.
  const Bytes elems = cat({elem(1), elem(9, Bytes(50, 0)), sbc()});
  const Bytes payload = cat({{seid(1), seid(4)}, elems});
  peer(start(6, CMD, 2, SETCONFIG, Bytes(payload.begin(), payload.begin() + 45)));
  // The first part alone must not be judged, although its unknown category has already arrived.
  EXPECT_TRUE(answers().empty());
  peer(end(6, CMD, Bytes(payload.begin() + 45, payload.end())));
  EXPECT_EQ(answers(), std::vector<Bytes>{single(6, REJ, SETCONFIG, {9, 0x17})});
}

// ---- Responses matched to the outstanding command

struct RspCase {
  const char *name;
  int out_sig;  // the outstanding command's signal, or -1 for none
  UINT8 out_label;
  Bytes pkt;
  bool matched;
};

class Responses : public AvdtTest, public ::testing::WithParamInterface<RspCase> {};

// A response is accepted only if it fits the command that the fixture has marked as outstanding.
// Whatever the outcome, nothing may be sent back, not even for a malformed response.
TEST_P(Responses, MatchedOrDropped) {
  const RspCase &c = GetParam();
  if (c.out_sig >= 0) outstanding(static_cast<UINT8>(c.out_sig), c.out_label);
  peer(c.pkt);
  // Without an outstanding command there is nothing that could have been matched, so such a case
  // must expect false.
  EXPECT_EQ(c.out_sig >= 0 && matched(), c.matched);
  EXPECT_TRUE(answers().empty());
}

// A reject without payload is taken as a general reject and matched by its label alone, so signal
// 14 still completes the Set Configuration. A reject with too little payload for its signal is
// dropped, and so is a message of the general reject type. In the last two cases label and signal
// fit, but the caller gave no record to fill, and the answer is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, Responses,
    ::testing::Values(
        RspCase{"Accept", AVDT_SIG_OPEN, 4, single(4, ACC, OPEN), true},
        RspCase{"AcceptOtherLabel", AVDT_SIG_OPEN, 4, single(5, ACC, OPEN), false},
        RspCase{"AcceptOtherSignal", AVDT_SIG_OPEN, 4, single(4, ACC, CLOSE), false},
        RspCase{"AcceptNothingOutstanding", -1, 0, single(4, ACC, OPEN), false},
        RspCase{"TwoByteRejectIsGeneral", AVDT_SIG_SETCONFIG, 4, single(4, REJ, SETCONFIG), true},
        RspCase{"TwoByteRejectOfOtherSignal", AVDT_SIG_SETCONFIG, 4, single(4, REJ, 14), true},
        RspCase{"TwoByteRejectOtherLabel", AVDT_SIG_SETCONFIG, 4, single(9, REJ, SETCONFIG), false},
        RspCase{"TwoByteRejectNothingOutstanding", -1, 0, single(4, REJ, SETCONFIG), false},
        RspCase{"RejectSetConfig", AVDT_SIG_SETCONFIG, 4, single(4, REJ, SETCONFIG, {7, 0x29}), true},
        RspCase{"RejectSetConfigShort", AVDT_SIG_SETCONFIG, 4, single(4, REJ, SETCONFIG, {0x29}), false},
        RspCase{"RejectStart", AVDT_SIG_START, 4, single(4, REJ, START_SIG, {seid(1), 0x31}), true},
        RspCase{"RejectStartShort", AVDT_SIG_START, 4, single(4, REJ, START_SIG, {0x31}), false},
        RspCase{"RejectDelayReportCompletes", AVDT_SIG_DELAY_RPT, 4, single(4, REJ, DELAY_RPT, {0x31}),
                true},
        RspCase{"GeneralRejectDropped", AVDT_SIG_OPEN, 4, single(4, GRJ, OPEN), false},
        RspCase{"GetCapNotAsked", AVDT_SIG_GETCAP, 4, single(4, ACC, GETCAP, sbc()), false},
        RspCase{"DiscoverNotAsked", AVDT_SIG_DISCOVER, 4, single(4, ACC, DISCOVER, {seid(1), 0}),
                false}),
    [](const auto &info) { return std::string(info.param.name); });

// Checks how the entry bits are unpacked and that the caller's limit is respected when the peer
// lists more streams than fit.
TEST_F(AvdtTest, DiscoverResponseFillsTheCallersRecord) {
  tAVDT_SEP_INFO seps[4]{};
  outstanding(AVDT_SIG_DISCOVER, 2);
  ccb_->p_proc_data = seps;
  // The caller's limit is 2 although the array has four entries, so a third one written by mistake
  // lands in valid memory and can be seen.
  ccb_->proc_param = 2;
  // 0x16 is SEID 5 (5 << 2) with the in-use bit, and 0x18 is media type 1 (1 << 4) with the sink
  // bit. The second entry is free and a source.
  peer(single(2, ACC, DISCOVER, {0x16, 0x18, seid(62), 0x10, seid(3), 0x00}));
  EXPECT_TRUE(matched());
  EXPECT_EQ((std::array<int, 4>{seps[0].seid, seps[0].in_use, seps[0].media_type, seps[0].tsep}),
            (std::array<int, 4>{5, 1, 1, 1}));
  EXPECT_EQ((std::array<int, 4>{seps[1].seid, seps[1].in_use, seps[1].media_type, seps[1].tsep}),
            (std::array<int, 4>{62, 0, 1, 0}));
  EXPECT_EQ(seps[2].seid, 0);  // beyond the caller's maximum

  outstanding(AVDT_SIG_DISCOVER, 3);
  // 62 is the highest SEID that AVDTP allows, so an answer naming 63 does not complete the
  // command.
  peer(single(3, ACC, DISCOVER, {seid(63), 0x00}));
  EXPECT_FALSE(matched());
}

// Found by fuzz_avdt_msg: an answer of another signal than the one outstanding is parsed
// before it is matched; it must not fill the caller's record of the outstanding one (a
// configuration written into a Discover's single entry).
TEST_F(AvdtTest, AnswerOfAnotherSignalLeavesTheCallersRecord) {
  // A separate allocation of exactly one entry, so that the sanitizers notice a write past it.
  auto seps = std::make_unique<tAVDT_SEP_INFO[]>(1);
  outstanding(AVDT_SIG_DISCOVER, 2);
  ccb_->p_proc_data = seps.get();
  ccb_->proc_param = 1;
  // The label fits and only the signal is wrong. The 60 bytes of protection data would run far
  // beyond the single entry if they were stored there.
  peer(single(2, ACC, GETCAP, cat({elem(1), sbc(), elem(4, Bytes(60, 0x33))})));
  EXPECT_FALSE(matched());
  EXPECT_EQ(seps[0].seid, 0);
  // The same check the other way round: a Discover answer must not write its entry over a
  // configuration record.
  tAVDT_CFG caps{};
  outstanding(AVDT_SIG_GETCAP, 3);
  ccb_->p_proc_data = &caps;
  peer(single(3, ACC, DISCOVER, {seid(1), 0x00}));
  EXPECT_FALSE(matched());
  EXPECT_EQ(caps.codec_info[0], 0);
}

TEST_F(AvdtTest, CapabilityResponsesKeepTheirCategories) {
  // Holds every category from 1 to 8 except reporting, plus the unknown category 42, which has to
  // be skipped without an error.
  const Bytes elems =
      cat({elem(1), elem(3, {1, 2, 3}), elem(4, {0x02, 0x00}), elem(5, {0xC0}),
           elem(6, {0x80, 8, 16, 24, 32, 40, 48}), sbc(), elem(8), elem(42, {1, 2})});
  // Bit n of the mask stands for category n. GET_ALLCAP gives 0x02 + 0x08 + 0x20 + 0x40 + 0x100 =
  // 0x16A for categories 1, 3, 5, 6 and 8. GETCAP keeps only 1 and 6, which is 0x42. Protection
  // and codec are counted in num_protect and num_codec instead.
  struct Row {
    UINT8 sig;
    UINT16 psc;
  } rows[] = {{AVDT_SIG_GETCAP, 0x42}, {AVDT_SIG_GET_ALLCAP, 0x16A}};
  for (const Row &r : rows) {
    tAVDT_CFG caps{};
    outstanding(r.sig, 1);
    ccb_->p_proc_data = &caps;
    peer(single(1, ACC, r.sig, elems));
    EXPECT_TRUE(matched());
    EXPECT_EQ(caps.psc_mask, r.psc) << int(r.sig);
    EXPECT_EQ(caps.num_codec, 1);
    EXPECT_EQ(hx(Bytes(caps.codec_info, caps.codec_info + 7)), "06 00 00 21 15 02 35");
    EXPECT_EQ(caps.num_protect, 1);
    EXPECT_EQ(hx(Bytes(caps.protect_info, caps.protect_info + 3)), "02 02 00");
    // These fields are filled for both signals. After a GETCAP only the mask tells that recovery
    // is not to be used.
    EXPECT_EQ((std::array<int, 3>{caps.recov_type, caps.recov_mrws, caps.recov_mrmp}),
              (std::array<int, 3>{1, 2, 3}));
    EXPECT_EQ(caps.hdrcmp_mask, 0xC0);
    EXPECT_EQ(caps.mux_mask, 0x80);
    // The ids arrive shifted left by three: 8, 16, up to 48 on the wire are 1, 2, up to 6 here.
    EXPECT_EQ((std::array<int, 6>{caps.mux_tsid_media, caps.mux_tcid_media, caps.mux_tsid_report,
                                  caps.mux_tcid_report, caps.mux_tsid_recov, caps.mux_tcid_recov}),
              (std::array<int, 6>{1, 2, 3, 4, 5, 6}));
  }
}

// ---- The element parser on its own, in exactly sized buffers

TEST(AvdtPrsCfg, StoredSizesAreBounded) {
  // 60 bytes of content protection fit; a second element of 29 would pass 89 stored bytes and
  // is skipped (one of 28 would fit); a codec element longer than 9 content bytes keeps its length and 9 bytes.
  Bytes codec = {0, 0};
  // Together with the two zeros this makes 12 content bytes, three more than are stored.
  for (uint8_t i = 0; i < 10; ++i) codec.push_back(static_cast<uint8_t>(0xA0 + i));
  const Bytes in = cat({elem(4, Bytes(60, 0x11)), elem(4, Bytes(29, 0x22)), elem(4, {3, 4}),
                        elem(7, codec)});
  tAVDT_CFG cfg{};
  UINT8 el = 0;
  auto p = std::make_unique<uint8_t[]>(in.size());
  std::memcpy(p.get(), in.data(), in.size());
  // Neither the skipped protection element nor the cut codec counts as an error.
  EXPECT_EQ(avdt_msg_prs_cfg(&cfg, p.get(), static_cast<UINT16>(in.size()), &el, AVDT_SIG_GETCAP), 0);
  EXPECT_EQ(cfg.num_protect, 2);
  EXPECT_EQ(cfg.protect_info[0], 60);
  // The first element takes 61 bytes, its length and 60 of data, so the next one stored starts at
  // index 61. The 2 found there is the length of the third element.
  EXPECT_EQ(cfg.protect_info[61], 2);  // the 29-byte element was skipped
  EXPECT_EQ(cfg.codec_info[0], 12);
  // Index 0 is the length, 1 and 2 are the zeros, and the run from 0xA0 starts at 3, so the ninth
  // and last stored byte is 0xA6.
  EXPECT_EQ(cfg.codec_info[9], 0xA6);
  EXPECT_EQ(cfg.psc_mask, 0);
  // Names the last element that was read, here the codec.
  EXPECT_EQ(el, 7);

  // Without a record to fill, the parser reports an error.
  EXPECT_EQ(avdt_msg_prs_cfg(nullptr, p.get(), 2, &el, AVDT_SIG_GETCAP), AVDT_ERR_BAD_STATE);
}

// Every prefix of a long Set Configuration and capability list, parsed from a buffer of
// exactly that size: the sanitizers catch any read past it.
TEST(AvdtPrsCfg, PrefixSweep) {
  // 65 bytes in all, giving 66 prefixes for each signal. Only Set Configuration reads the first
  // two bytes as a pair of SEIDs; a capability response takes them as category 4 with length 8, so
  // the same data also exercises misaligned element lists.
  const Bytes full =
      cat({{seid(1), seid(2)}, elem(1), elem(2), elem(3, {1, 2, 3}), elem(4, Bytes(30, 9)),
           elem(6, {0x80, 8, 16, 24, 32}), sbc(), elem(8), elem(20, {1, 2, 3})});
  for (UINT8 sig : {AVDT_SIG_SETCONFIG, AVDT_SIG_RECONFIG, AVDT_SIG_GETCAP, AVDT_SIG_GET_ALLCAP,
                    AVDT_SIG_DISCOVER, AVDT_SIG_START, AVDT_SIG_SECURITY, AVDT_SIG_DELAY_RPT}) {
    for (size_t n = 0; n <= full.size(); ++n) {
      auto p = std::make_unique<uint8_t[]>(n == 0 ? 1 : n);
      std::memcpy(p.get(), full.data(), n);
      // New records for each prefix, so that nothing stored by a shorter one, such as a filled
      // protection area, changes the path of the next.
      tAVDT_CFG cfg{};
      tAVDT_SEP_INFO seps[3]{};
      tAVDT_MSG m{};
      m.config_cmd.p_cfg = &cfg;
      // The result is ignored, since most prefixes are malformed. What counts is that the parser
      // stays inside the buffer.
      avdt_msg_prs_cmd(sig, &m, p.get(), static_cast<UINT16>(n));
      // Cleared because the response views must not start out with pointers left over from the
      // command.
      m = tAVDT_MSG{};
      if (sig == AVDT_SIG_DISCOVER) {
        m.discover_rsp.p_sep_info = seps;
        // Matches the size of seps; the parser must not fill more entries than this.
        m.discover_rsp.num_seps = 3;
      } else {
        m.svccap.p_cfg = &cfg;
      }
      avdt_msg_prs_rsp(sig, &m, p.get(), static_cast<UINT16>(n));
    }
  }
}

}  // namespace
}  // namespace avdt_test
