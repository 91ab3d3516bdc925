// AVDTP decoder: signalling commands, responses and rejects, capabilities and codec
// lines, media and reporting packets, and the hook's gate.
#include "avdtdisp.h"

#include <gtest/gtest.h>

#include "av_hooks.h"
#include "trace3_capture.h"

namespace {

// Feeds AVDTP frames written as hex text to the decoder and compares the lines it shows with the
// expected ones. Each table row holds a frame, the layer_specific value that picks the kind of
// channel, the direction and the lines; one parameterised test checks the exact output and another
// replays the row cut at every length. In the rows, layer_specific 0 stands for signalling, 1 for
// media, 2 for reporting and 3 for an unsupported kind. A separate test calls the DispAvdtMsg hook
// instead, where the trace mode, the mask and the frame length decide whether anything is shown.
struct Case {
  const char *name;
  const char *hex;
  uint16_t ls;
  uint8_t rx;
  std::vector<std::string> lines;
};

// Runs one whole frame through the decoder and hands back what it showed. The capture has to exist
// before RPC_DispAvdtMsg runs, and its lines are taken before it goes out of scope. With rx 0 the
// decoder writes SENT, with rx 1 RECV.
std::vector<std::string> decode(const std::string &hex, uint16_t ls, uint8_t rx) {
  DispCapture cap;
  auto b = make_buf(hex_bytes(hex), 2);
  // The channel kind is not part of the frame bytes, so it must be set before the call: the frame
  // 80 60 00 is shown as a media packet only because its row sets 1 here.
  b->layer_specific = ls;
  RPC_DispAvdtMsg(b.get(), rx);
  return cap.lines;
}

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of Case. A failing row is then printed by its name instead of as a dump of the object's bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Needs no state of its own; it only ties the tests below to Case as their parameter type, so that
// each of them runs once per table row.
class AvdtTable : public ::testing::TestWithParam<Case> {};

TEST_P(AvdtTable, Lines) {
  const Case &c = GetParam();
  // Comparing whole vectors makes a missing, extra or reordered line fail, not just a wrong text.
  EXPECT_EQ(decode(c.hex, c.ls, c.rx), c.lines) << c.name;
}

// Every table frame, cut at every length: no read past the end.
TEST_P(AvdtTable, PrefixSweep) {
  const Case &c = GetParam();
  // The sweep builds a new buffer for each length, so layer_specific has to be set again inside
  // the callback. A three-byte frame gives four calls, with 0, 1, 2 and 3 bytes. No lines are
  // compared here: a cut frame fails the test only by crashing or by tripping the sanitizer.
  prefix_sweep(hex_bytes(c.hex), [&](BT_HDR *b) {
    b->layer_specific = c.ls;
    RPC_DispAvdtMsg(b, c.rx);
  });
}

// Builds the expected first line of an unfragmented signalling packet. The message type and the
// signal come as one ready text, so hdr(1, "SENT", "CMD(0) msg, SETCONFIG(3)") gives "AVDTP SENT
// CTRL msg - label: 0x01, SINGLE(0) pkt, CMD(0) msg, SETCONFIG(3) signal id". Start, continue and
// end packets have other layouts, which is why their rows spell the line out.
std::string hdr(unsigned label, const char *dir, const char *msg_sig) {
  char b[200];
  std::snprintf(b, sizeof(b), "AVDTP %s CTRL msg - label: 0x%02x, SINGLE(0) pkt, %s signal id", dir,
                label, msg_sig);
  return b;
}

// The first signalling byte holds the label in its high four bits, then two bits of packet type
// and two of message type: 3e is label 3, END(3), RSP(2). SEIDs sit in the upper six bits of their
// byte, so 04 is SEID 1 and 08 is SEID 2. In the SBC row these two are followed by ten bytes of
// capabilities: 01 00 is media transport with no data, which leaves eight, and 07 06 is a codec
// element with six bytes of data. "total len" and "len" in the expected lines count down the same
// way.
const Case kCases[] = {
    {"get capabilities command", "00 02 04", 0, 0,
     {hdr(0, "SENT", "CMD(0) msg, GETCAP(2)"), "ACP SEID:0x1"}},
    {"set configuration with one parameter byte", "10 03 04", 0, 0,
     {hdr(1, "SENT", "CMD(0) msg, SETCONFIG(3)"), "Bad message length 1"}},
    {"set configuration, SBC 44.1 kHz joint stereo",
     "20 03 04 08 01 00 07 06 00 00 21 15 02 35", 0, 0,
     {hdr(2, "SENT", "CMD(0) msg, SETCONFIG(3)"), "ACP SEID:0x1, INT SEID:0x2",
      "Service Category: total len:10", "Service Category: MEDIA TRANS(1), LOSC: 0, len:10",
      "Service Category: MEDIA CODEC(7), LOSC: 6, len:8", "Media Type: AUDIO(0)",
      "Codec Type: SBC(0)", "SBC Info samp_freq:20, ch_mode:1, block_len:10, num_subbands:4,",
      "alloc_mthd:1, min_bitpool:2, max_bitpool:35"}},
    {"discover response with two endpoints", "02 01 04 00 0a 08", 0, 1,
     {hdr(0, "RECV", "RSP(2) msg, DISCOVER(1)"),
      "SEP[1]: id:0x1, used:0, media type:AUDIO[0], tsep:0",
      "SEP[2]: id:0x2, used:1, media type:AUDIO[0], tsep:1"}},
    {"set configuration reject", "03 03 07 29", 0, 1,
     {hdr(0, "RECV", "REJ(3) msg, SETCONFIG(3)"), "service: MEDIA CODEC(7), error: UNSUP_CFG"}},
    {"start reject", "13 07 04 31", 0, 1,
     {hdr(1, "RECV", "REJ(3) msg, START(7)"), "ACP SEID:0x1, error: BAD_STATE"}},
    {"get capabilities reject", "03 02 12", 0, 1,
     {hdr(0, "RECV", "REJ(3) msg, GETCAP(2)"), "error: SEID"}},
    {"reject without its error byte", "03 02", 0, 1,
     {hdr(0, "RECV", "REJ(3) msg, GETCAP(2)"), "Bad message length 0"}},
    {"unknown error code", "03 02 99", 0, 1,
     {hdr(0, "RECV", "REJ(3) msg, GETCAP(2)"), "error: unknown"}},
    {"general reject", "21 0e", 0, 1, {hdr(2, "RECV", "GRJ(1) msg, N/A(14)")}},
    {"reserved signal bits are not masked", "00 42 04", 0, 0,
     {hdr(0, "SENT", "CMD(0) msg, N/A(66)")}},
    {"start command for two streams", "00 07 04 08", 0, 0,
     {hdr(0, "SENT", "CMD(0) msg, START(7)"), "ACP SEID[0]: seid:0x1", "ACP SEID[1]: seid:0x2"}},
    {"delay report", "00 0d 04 01 f4", 0, 0,
     {hdr(0, "SENT", "CMD(0) msg, DELAY_RPT(13)"), "ACP SEID:0x1", "delay: 0x01f4"}},
    {"delay report without its second delay byte", "00 0d 04 01", 0, 0,
     {hdr(0, "SENT", "CMD(0) msg, DELAY_RPT(13)"), "ACP SEID:0x1", "Bad message length 2"}},
    {"security command", "00 0b 04 aa bb", 0, 0,
     {hdr(0, "SENT", "CMD(0) msg, SECURITY(11)"), "ACP SEID:0x1", "DUMP CP data aa bb"}},
    {"start packet", "04 03 02 04", 0, 0,
     {"AVDTP SENT CTRL msg - label: 0x00 START(1) pkt, CMD(0) msg, GETCAP(2) signal, nosp:3",
      "DUMP start packet 04"}},
    {"continue packet", "f8 aa bb", 0, 1,
     {"AVDTP RECV CTRL msg - label: 0x0f CONT(2) pkt, CMD(0) msg", "DUMP partial packet aa bb"}},
    {"end packet", "3e 01", 0, 1,
     {"AVDTP RECV CTRL msg - label: 0x03 END(3) pkt, RSP(2) msg", "DUMP partial packet 01"}},
    {"one-byte single packet", "00", 0, 0, {"Bad message length 1"}},
    {"start packet without its signal", "04 03", 0, 0, {"Bad message length 2"}},
    {"capability list with a stray byte", "02 02 01 00 07", 0, 1,
     {hdr(0, "RECV", "RSP(2) msg, GETCAP(2)"), "Service Category: total len:3",
      "Service Category: MEDIA TRANS(1), LOSC: 0, len:3", "service category: leftover len:1"}},
    {"multiplexing with LOSC 0, then the next element", "02 02 06 00 01 00", 0, 1,
     {hdr(0, "RECV", "RSP(2) msg, GETCAP(2)"), "Service Category: total len:4",
      "Service Category: MULTIPLEXING(6), LOSC: 0, len:4", "Multiplexing Capabilities: BAD losc",
      "Service Category: MEDIA TRANS(1), LOSC: 0, len:2"}},
    {"multiplexing identifiers", "02 02 06 03 80 08 10", 0, 1,
     {hdr(0, "RECV", "RSP(2) msg, GETCAP(2)"), "Service Category: total len:5",
      "Service Category: MULTIPLEXING(6), LOSC: 3, len:5", "ok frag, TSID-media:x1, TCID:x2, ",
      "DUMP Multiplexing Capabilities 80 08 10"}},
    {"element longer than the list", "02 02 07 06 00 00 21", 0, 1,
     {hdr(0, "RECV", "RSP(2) msg, GETCAP(2)"), "Service Category: total len:5",
      "Service Category: MEDIA CODEC(7), LOSC: 6, len:5", "Not enough data for losc",
      "DUMP data 00 00 21"}},
    {"MPEG-1,2 audio capabilities", "02 0c 07 06 00 01 ff ff ff ff", 0, 1,
     {hdr(0, "RECV", "RSP(2) msg, GET_ALLCAP(12)"), "Service Category: total len:8",
      "Service Category: MEDIA CODEC(7), LOSC: 6, len:8", "Media Type: AUDIO(0)",
      "Codec Type: MPEG-1, 2 AUDIO(1)",
      "MPEG-1, 2 Audio Info layer:e0, crc:1, ch_mode:f, mpf;1 samp_freq:3f, vbr:1, bitrate:7fff"}},
    {"AAC capabilities", "02 02 07 08 00 02 80 01 8c 84 e2 00", 0, 1,
     {hdr(0, "RECV", "RSP(2) msg, GETCAP(2)"), "Service Category: total len:10",
      "Service Category: MEDIA CODEC(7), LOSC: 8, len:10", "Media Type: AUDIO(0)",
      "Codec Type: MPEG-2, 4 AAC(2)",
      "MPEG-2, 4 AAC Info obj_type:80, samp_freq:180, chnl:c, vbr:1, bitrate:4e200"}},
    {"SBC element of the wrong size shows no codec line", "02 02 07 05 00 00 21 15 02", 0, 1,
     {hdr(0, "RECV", "RSP(2) msg, GETCAP(2)"), "Service Category: total len:7",
      "Service Category: MEDIA CODEC(7), LOSC: 5, len:7", "Media Type: AUDIO(0)",
      "Codec Type: SBC(0)"}},
    {"unknown audio codec, then a video codec", "02 02 07 03 00 ff 01 07 03 10 01 02", 0, 1,
     {hdr(0, "RECV", "RSP(2) msg, GETCAP(2)"), "Service Category: total len:10",
      "Service Category: MEDIA CODEC(7), LOSC: 3, len:10", "Media Type: AUDIO(0)",
      "Codec Type: unknown(255)", "DUMP unsupported codec type 00 ff 01",
      "Service Category: MEDIA CODEC(7), LOSC: 3, len:5", "Media Type: VIDEO(1)",
      "Codec Type: unknown(1)"}},
    {"video codec alone", "02 02 07 03 10 01 02", 0, 1,
     {hdr(0, "RECV", "RSP(2) msg, GETCAP(2)"), "Service Category: total len:5",
      "Service Category: MEDIA CODEC(7), LOSC: 3, len:5", "Media Type: VIDEO(1)",
      "Codec Type: unknown(1)", "DUMP codec info 10 01 02"}},
    {"media packet without adaptation header", "80 60 00 01 00 00 00 10 11 22 33 44 aa bb", 1, 0,
     {"AVDTP  SENT Media pkt - NO AL hdr",
      "    - ver:2 pad:0 extention:0 CSRC count:0 m_pt:0x60, marker:0",
      "    - seq:0x0001 timestamp:0x00000010 SSRC:0x11223344", "    - offset:12, len:14, pad_len:0",
      "DUMP media payload aa bb"}},
    {"padding longer than the payload", "08 a0 e0 00 01 00 00 00 10 11 22 33 44 aa 05", 1, 0,
     {"DUMP AVDTP  SENT Media pkt - AL hdr 08 a0 e0", "    - tsid:1, cont:0, len: 0xe",
      "    - ver:2 pad:1 extention:0 CSRC count:0 m_pt:0x60, marker:1",
      "    - seq:0x0001 timestamp:0x00000010 SSRC:0x11223344", "    - offset:13, len:15, pad_len:5",
      "Got bad media packet"}},
    {"first byte 0x90 is read as an adaptation header", "90 80 60 00 02 00 00 00 20 11 22 33 44 cc",
     1, 1,
     {"DUMP AVDTP  RECV Media pkt - AL hdr 90 80 60", "    - tsid:18, cont:0, len: 0xd",
      "    - ver:2 pad:0 extention:0 CSRC count:0 m_pt:0x60, marker:0",
      "    - seq:0x0002 timestamp:0x00000020 SSRC:0x11223344", "    - offset:13, len:14, pad_len:0",
      "DUMP media payload cc"}},
    {"adaptation fragment", "0c aa bb", 1, 0,
     {"DUMP AVDTP  SENT Media pkt - AL hdr 0c aa bb", "    - tsid:1, cont:1, len: 0x2",
      "DUMP media payload (cont) aa bb"}},
    {"adaptation header with a one-byte length and TSID byte", "02 05 09 80", 1, 0,
     {"DUMP AVDTP  SENT Media pkt - AL hdr 02 05 09", "    - tsid:5, cont:0, len: 0x9",
      "Got bad media packet"}},
    {"media packet too short for RTP", "80 60 00", 1, 0,
     {"AVDTP  SENT Media pkt - NO AL hdr", "Got bad media packet"}},
    {"contributing source and extension",
     "08 91 60 00 03 00 00 00 30 11 22 33 44 55 66 77 88 be de 00 01 01 02 03 04 ee", 1, 0,
     {"DUMP AVDTP  SENT Media pkt - AL hdr 08 91 60", "    - tsid:1, cont:0, len: 0x19",
      "    - ver:2 pad:0 extention:1 CSRC count:1 m_pt:0x60, marker:0",
      "    - seq:0x0003 timestamp:0x00000030 SSRC:0x11223344", "DUMP CSRC 55 66 77 88",
      "DUMP extention be de 00 01 01 02 03 04", "    - offset:25, len:26, pad_len:0",
      "DUMP media payload ee"}},
    {"sender report",
     "80 c8 00 06 11 22 33 44 00 00 00 05 80 00 00 00 00 00 10 00 00 00 00 0a 00 00 01 00", 2, 1,
     {"AVDTP  RECV Report pkt - NO AL hdr", " - SR SSRC=0x11223344 rc=0 NTP=5.500",
      " -    RTP=0x00001000 pkts=10 octets=256"}},
    {"receiver report, RFC 3550 block",
     "81 c9 00 07 11 22 33 44 55 66 77 88 10 00 00 03 00 01 00 05 00 00 00 20 12 34 56 78 00 00 01 "
     "00",
     2, 1,
     {"AVDTP  RECV Report pkt - NO AL hdr", " - RR SSRC=0x11223344 rc=1 frag=16 pkt=3",
      " -    seq=0x10005 jitter=0x00000020 lsr=0x12345678 dlsr=0x00000100"}},
    {"receiver report cut inside its block", "81 c9 00 07 11 22 33 44 55 66 77 88 10 00", 2, 1,
     {"AVDTP  RECV Report pkt - NO AL hdr", " - RR SSRC=0x11223344 rc=1 (truncated)"}},
    {"source description with a CNAME", "81 ca 00 03 11 22 33 44 01 04 61 62 63 64 00 00", 2, 0,
     {"AVDTP  SENT Report pkt - NO AL hdr", " - SDES SSRC=0x11223344 sc=1 cname len=4 abcd"}},
    {"source description item past the end", "81 ca 00 02 11 22 33 44 02 09 78 0a", 2, 0,
     {"AVDTP  SENT Report pkt - NO AL hdr", " - SDES SSRC=0x11223344 sc=1 2 len=9 x."}},
    {"report type 203", "08 81 cb 00 01 11 22 33 44", 2, 1,
     {"DUMP AVDTP  RECV Report pkt - AL hdr 08 81 cb", "    - tsid:1, cont:0, len: 0x8",
      "Bad Report pkt - packet type: 203"}},
    {"unsupported channel kind", "00 01 02", 3, 0,
     {"AVDTP SENT - unsupported packet (ls:3)", "DUMP unsupported packet 00 01 02"}},
};

// Without this the two parameterised tests would have no rows to run. A row added to kCases gets
// both the line check and the prefix sweep. The generated test names end in the row's index, so a
// row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Frames, AvdtTable, ::testing::ValuesIn(kCases));

TEST(AvdtHook, GatesOnModeMaskAndLength) {
  std::vector<uint8_t> small = hex_bytes("00 02 04");
  // Sized to sit exactly on the hook's limit. All bytes start as zero, so after the two header
  // bytes are set the remaining 98 are SEID bytes, and START shows one line for each of them. The
  // line count therefore tells whether the whole frame was decoded.
  std::vector<uint8_t> big(100, 0);
  big[0] = 0x00;
  big[1] = 0x07;  // START with 98 SEID bytes
  {
    // Mode 5 with only bit 0x400 set is enough for the hook to show AVDTP. The old switches come
    // back when this block ends, so the loop below does not inherit these values.
    TraceSwitches on(5, 0x400);
    DispCapture cap;
    auto b = make_buf(small);
    DispAvdtMsg(b.get(), 0);
    // One header line and one line for ACP SEID 1.
    EXPECT_EQ(cap.lines.size(), 2u);
    // The capture keeps adding lines, so it is emptied between frames; otherwise the next count
    // would be 101 instead of 99.
    cap.clear();
    auto b100 = make_buf(big);
    DispAvdtMsg(b100.get(), 0);
    EXPECT_EQ(cap.lines.size(), 99u);  // the header and 98 SEID lines
    cap.clear();
    // The frame grows from 100 to 101 bytes and nothing else changes, so the silence expected next
    // can come only from the length limit.
    big.push_back(0);
    auto b101 = make_buf(big);
    DispAvdtMsg(b101.get(), 0);
    EXPECT_TRUE(cap.lines.empty());
  }
  // Each pair breaks one condition and keeps the other: mode 1 with every mask bit set, then mode
  // 5 with every bit set except 0x400. A hook that tested only the mode or only the mask would
  // show lines in one of the two passes.
  for (auto [mode, mask] : {std::pair<uint8_t, uint32_t>{1, 0xFFFFFFFF}, {5, ~0x400u}}) {
    // Built anew in each pass, so the first pair's switches are put back before the second pair's
    // are set.
    TraceSwitches sw(mode, mask);
    DispCapture cap;
    auto b = make_buf(small);
    DispAvdtMsg(b.get(), 0);
    // The AVCTP hook is held to the same mode and the same mask bit. Both hooks write to one
    // capture, so the single check below covers the two calls.
    DispAvct(b.get(), 0);
    EXPECT_TRUE(cap.lines.empty());
  }
}

}  // namespace
