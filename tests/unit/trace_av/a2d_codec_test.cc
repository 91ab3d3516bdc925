// A2DP codec elements: building, parsing as capabilities and as configuration,
// result codes and their precedence.
#include "a2d_api.h"

#include <gtest/gtest.h>

namespace {

// Exercises the A2DP codec element builders and parsers for SBC, MPEG-1/2 audio and MPEG-2/4 AAC,
// plus the SBC media payload header. The helper fills one SBC field set, with its arguments in
// element order, which keeps the tables to one row per case. Build tests compare the packed bytes
// and read them back. Parse tests use a FALSE flag for a configuration, where a field must have
// exactly one bit set, and TRUE for capabilities, where several bits may be set. Tables break one
// or more fields per row to pin down which result code is returned.
tA2D_SBC_CIE sbc(uint8_t freq, uint8_t mode, uint8_t blocks, uint8_t subbands, uint8_t alloc,
                 uint8_t min, uint8_t max) {
  tA2D_SBC_CIE c{};
  c.samp_freq = freq;
  c.ch_mode = mode;
  c.block_len = blocks;
  c.num_subbands = subbands;
  c.alloc_mthd = alloc;
  c.min_bitpool = min;
  c.max_bitpool = max;
  return c;
}

// The masks in the rows mirror how the element is packed: frequency and channel mode share one
// byte, while block length, subbands and allocation share the next. A bit outside a field's own
// mask would spill into its neighbour, so 0x21 as a frequency is refused. The builder does not ask
// for a bit to be set, hence the all-zero row succeeds; bitpools must lie within 2..250 with max
// not below min.
TEST(A2dSbc, BuildChecksEveryField) {
  uint8_t out[7];
  struct {
    const char *name;
    tA2D_SBC_CIE cie;
    tA2D_STATUS want;
  } rows[] = {
      {"bitpools 2..250", sbc(0x20, 0x01, 0x10, 0x04, 0x01, 2, 250), A2D_SUCCESS},
      {"no bit set passes", sbc(0, 0, 0, 0, 0, 2, 2), A2D_SUCCESS},
      {"max 251", sbc(0x20, 0x01, 0x10, 0x04, 0x01, 2, 251), A2D_INVALID_PARAMS},
      {"min 1", sbc(0x20, 0x01, 0x10, 0x04, 0x01, 1, 50), A2D_INVALID_PARAMS},
      {"max below min", sbc(0x20, 0x01, 0x10, 0x04, 0x01, 40, 30), A2D_INVALID_PARAMS},
      {"frequency outside its nibble", sbc(0x21, 0x01, 0x10, 0x04, 0x01, 2, 50), A2D_INVALID_PARAMS},
      {"mode above 0x0F", sbc(0x20, 0x10, 0x10, 0x04, 0x01, 2, 50), A2D_INVALID_PARAMS},
      {"blocks outside 0xF0", sbc(0x20, 0x01, 0x11, 0x04, 0x01, 2, 50), A2D_INVALID_PARAMS},
      {"subbands outside 0x0C", sbc(0x20, 0x01, 0x10, 0x05, 0x01, 2, 50), A2D_INVALID_PARAMS},
      {"allocation above 3", sbc(0x20, 0x01, 0x10, 0x04, 0x04, 2, 50), A2D_INVALID_PARAMS},
  };
  for (const auto &r : rows) EXPECT_EQ(A2D_BldSbcInfo(0, &r.cie, out), r.want) << r.name;
  EXPECT_EQ(A2D_BldSbcInfo(0, nullptr, out), A2D_INVALID_PARAMS);
  tA2D_SBC_CIE good = sbc(0x20, 0x01, 0x10, 0x04, 0x01, 2, 53);
  ASSERT_EQ(A2D_BldSbcInfo(0, &good, out), A2D_SUCCESS);
  // LOSC 6 counts the bytes after itself. 0x20 | 0x01 gives 0x21, and 0x10 | 0x04 | 0x01 gives
  // 0x15.
  const uint8_t want[7] = {6, 0, 0, 0x21, 0x15, 2, 53};
  EXPECT_EQ(0, memcmp(out, want, 7));
  tA2D_SBC_CIE back{};
  EXPECT_EQ(A2D_ParsSbcInfo(&back, out, FALSE), A2D_SUCCESS);
  EXPECT_EQ(back.samp_freq, 0x20);
  EXPECT_EQ(back.max_bitpool, 53);
}

// The first row fixes the precedence: 0x31 carries two frequency bits and 0x17 two allocation
// bits, and the allocation error is the one reported. Capabilities skip the single-bit checks but
// still check the bitpools, so 60..50 fails on the maximum. LOSC and codec type must match in both
// modes.
TEST(A2dSbc, ParseResults) {
  struct {
    const char *name;
    uint8_t elem[7];
    BOOLEAN caps;
    tA2D_STATUS want;
  } rows[] = {
      {"configuration, allocation wins over frequency", {6, 0, 0, 0x31, 0x17, 2, 50}, FALSE,
       A2D_BAD_ALLOC_MTHD},
      {"configuration, max bitpool 251", {6, 0, 0, 0x21, 0x15, 2, 251}, FALSE, A2D_BAD_MAX_BITPOOL},
      {"configuration, min bitpool 1", {6, 0, 0, 0x21, 0x15, 1, 50}, FALSE, A2D_BAD_MIN_BITPOOL},
      {"configuration, two subband bits", {6, 0, 0, 0x21, 0x1D, 2, 50}, FALSE, A2D_BAD_SUBBANDS},
      {"configuration, two block bits", {6, 0, 0, 0x21, 0x35, 2, 50}, FALSE, A2D_BAD_BLOCK_LEN},
      {"configuration, two mode bits", {6, 0, 0, 0x23, 0x15, 2, 50}, FALSE, A2D_BAD_CH_MODE},
      {"configuration, two frequency bits", {6, 0, 0, 0x31, 0x15, 2, 50}, FALSE, A2D_BAD_SAMP_FREQ},
      {"capabilities with several bits", {6, 0, 0, 0xFF, 0xFF, 2, 250}, TRUE, A2D_SUCCESS},
      {"capabilities report the bitpool", {6, 0, 0, 0xFF, 0xFF, 60, 50}, TRUE, A2D_BAD_MAX_BITPOOL},
      {"wrong LOSC", {5, 0, 0, 0x21, 0x15, 2, 50}, TRUE, A2D_WRONG_CODEC},
      {"wrong codec type", {6, 0, 1, 0x21, 0x15, 2, 50}, TRUE, A2D_WRONG_CODEC},
      {"media type is not looked at", {6, 0x10, 0, 0x21, 0x15, 2, 50}, FALSE, A2D_SUCCESS},
  };
  for (const auto &r : rows) {
    tA2D_SBC_CIE c{};
    EXPECT_EQ(A2D_ParsSbcInfo(&c, r.elem, r.caps), r.want) << r.name;
  }
  tA2D_SBC_CIE c{};
  EXPECT_EQ(A2D_ParsSbcInfo(&c, nullptr, TRUE), A2D_INVALID_PARAMS);
  // The element itself could be decoded here, so the missing destination alone causes the result.
  EXPECT_EQ(A2D_ParsSbcInfo(nullptr, rows[0].elem, TRUE), A2D_INVALID_PARAMS);
}

TEST(A2dSbc, ParserReadsOnlyTheLoscByteWhenTheSizeIsWrong) {
  // An element of LOSC 0 at the very end of a buffer: the parser must stop at LOSC.
  auto *one = new uint8_t[1]{0};
  tA2D_SBC_CIE c{};
  // Each parser compares LOSC with its own size, 6 or 8, before touching the codec type; reading
  // further would leave the one-byte allocation. EXPECT does not end the test on failure, so the
  // delete below is still reached.
  EXPECT_EQ(A2D_ParsSbcInfo(&c, one, TRUE), A2D_WRONG_CODEC);
  tA2D_M12_CIE m{};
  EXPECT_EQ(A2D_ParsM12Info(&m, one, TRUE), A2D_WRONG_CODEC);
  tA2D_M24_CIE a{};
  EXPECT_EQ(A2D_ParsM24Info(&a, one, TRUE), A2D_WRONG_CODEC);
  delete[] one;
}

TEST(A2dMpeg, M12RoundTripAndResults) {
  tA2D_M12_CIE in{0x20, 1, 0x02, 1, 0x02, 1, 0x0100};
  uint8_t out[7];
  ASSERT_EQ(A2D_BldM12Info(0, &in, out), A2D_SUCCESS);
  // 0x32 is layer 0x20, the CRC bit 0x10 and mode 0x02; 0x42 is the MPF bit 0x40 and frequency
  // 0x02. The last two bytes are big-endian: VBR is the top bit, so 0x8000 | 0x0100 is stored as
  // 81 00.
  const uint8_t want[7] = {6, 0, 1, 0x32, 0x42, 0x81, 0x00};
  EXPECT_EQ(0, memcmp(out, want, 7));
  tA2D_M12_CIE back{};
  ASSERT_EQ(A2D_ParsM12Info(&back, out, FALSE), A2D_SUCCESS);
  EXPECT_EQ(back.layer, 0x20);
  EXPECT_EQ(back.crc, 1);
  EXPECT_EQ(back.mpf, 1);
  EXPECT_EQ(back.vbr, 1);
  EXPECT_EQ(back.bitrate, 0x0100);

  tA2D_M12_CIE bad = in;
  // 0x8000 is the position of the VBR flag, so the bit rate has only the 15 bits below it.
  bad.bitrate = 0x8000;
  EXPECT_EQ(A2D_BldM12Info(0, &bad, out), A2D_INVALID_PARAMS);
  // Starting again from the good values leaves one wrong field per check, so an earlier error
  // cannot hide the one under test.
  bad = in;
  bad.layer = 0x21;
  EXPECT_EQ(A2D_BldM12Info(0, &bad, out), A2D_INVALID_PARAMS);

  // Rows run in order of precedence: bit rate, frequency, mode, layer. In 0xE3, 0x03, 0x00, 0x03
  // every one of these has several bits, yet only the bit rate is reported; each following row
  // repairs the field reported before it.
  struct {
    const char *name;
    uint8_t elem[7];
    tA2D_STATUS want;
  } rows[] = {
      {"bit-rate index 0", {6, 0, 1, 0x22, 0x02, 0x00, 0x00}, A2D_BAD_BIT_RATE},
      {"bit rate first, though all are bad", {6, 0, 1, 0xE3, 0x03, 0x00, 0x03}, A2D_BAD_BIT_RATE},
      {"frequency before mode", {6, 0, 1, 0x23, 0x03, 0x00, 0x01}, A2D_BAD_SAMP_FREQ},
      {"mode before layer", {6, 0, 1, 0x63, 0x01, 0x00, 0x01}, A2D_BAD_CH_MODE},
      {"layer", {6, 0, 1, 0x61, 0x01, 0x00, 0x01}, A2D_BAD_LAYER},
  };
  for (const auto &r : rows) {
    tA2D_M12_CIE c{};
    EXPECT_EQ(A2D_ParsM12Info(&c, r.elem, FALSE), r.want) << r.name;
    // The same bytes are acceptable as capabilities, even with a bit rate of 0, because these
    // checks apply to a configuration only.
    EXPECT_EQ(A2D_ParsM12Info(&c, r.elem, TRUE), A2D_SUCCESS) << r.name;
  }
}

TEST(A2dMpeg, M24RoundTripAndResults) {
  tA2D_M24_CIE in{0x40, 0x0800, 0x04, 1, 0x01F400};
  uint8_t out[9];
  ASSERT_EQ(A2D_BldM24Info(0, &in, out), A2D_SUCCESS);
  // Frequency 0x0800 spans two bytes: 0x08, then a high nibble that shares its byte with channels
  // 0x04. The bit rate takes 23 bits below the VBR flag, so 0x800000 | 0x01F400 becomes 81 F4 00.
  const uint8_t want[9] = {8, 0, 2, 0x40, 0x08, 0x04, 0x81, 0xF4, 0x00};
  EXPECT_EQ(0, memcmp(out, want, 9));
  tA2D_M24_CIE back{};
  ASSERT_EQ(A2D_ParsM24Info(&back, out, FALSE), A2D_SUCCESS);
  EXPECT_EQ(back.samp_freq, 0x0800);
  EXPECT_EQ(back.bitrate, 0x01F400u);

  tA2D_M24_CIE bad = in;
  bad.bitrate = 0x800000;
  EXPECT_EQ(A2D_BldM24Info(0, &bad, out), A2D_INVALID_PARAMS);
  bad = in;
  bad.obj_type = 0x41;
  EXPECT_EQ(A2D_BldM24Info(0, &bad, out), A2D_INVALID_PARAMS);
  bad = in;
  // The low nibble of the frequency belongs to the channel byte, so a bit there must be refused.
  bad.samp_freq = 0x0801;
  EXPECT_EQ(A2D_BldM24Info(0, &bad, out), A2D_INVALID_PARAMS);

  // Each row clears the error of the row above, which shows the order bit rate, channels,
  // frequency, object type. 0xC0, 0x1800 and 0x0C each hold two bits.
  struct {
    const char *name;
    uint8_t elem[9];
    tA2D_STATUS want;
  } rows[] = {
      {"bit rate 0", {8, 0, 2, 0xC0, 0x18, 0x0C, 0x00, 0x00, 0x00}, A2D_BAD_BIT_RATE},
      {"channels", {8, 0, 2, 0xC0, 0x18, 0x0C, 0x01, 0x00, 0x00}, A2D_BAD_CHANNEL},
      {"frequency", {8, 0, 2, 0xC0, 0x18, 0x04, 0x01, 0x00, 0x00}, A2D_BAD_SAMP_FREQ},
      {"object type", {8, 0, 2, 0xC0, 0x08, 0x04, 0x01, 0x00, 0x00}, A2D_BAD_OBJ_TYPE},
  };
  for (const auto &r : rows) {
    tA2D_M24_CIE c{};
    EXPECT_EQ(A2D_ParsM24Info(&c, r.elem, FALSE), r.want) << r.name;
  }
}

TEST(A2dSbc, MediaPayloadHeaderAndBitsSet) {
  uint8_t h = 0;
  A2D_BldSbcMplHdr(&h, TRUE, FALSE, TRUE, 17);
  // The frame count has four bits: 17 & 0x0F leaves 1. The fragment flag is 0x80 and the
  // last-fragment flag 0x20; the start flag is clear.
  EXPECT_EQ(h, 0x80 | 0x20 | 1);
  BOOLEAN frag, start, last;
  uint8_t num;
  A2D_ParsSbcMplHdr(&h, &frag, &start, &last, &num);
  EXPECT_EQ(frag, TRUE);
  EXPECT_EQ(start, FALSE);
  EXPECT_EQ(last, TRUE);
  EXPECT_EQ(num, 1);
  A2D_BldSbcMplHdr(nullptr, TRUE, TRUE, TRUE, 1);  // nothing to write to
  num = 9;
  A2D_ParsSbcMplHdr(&h, &frag, &start, &last, nullptr);
  EXPECT_EQ(A2D_BitsSet(0), 0);
  EXPECT_EQ(A2D_BitsSet(0x40), 1);
  // Two bits give 2, which tells a multiple choice apart from the single bit that a configuration
  // needs.
  EXPECT_EQ(A2D_BitsSet(0x41), 2);
}

}  // namespace
