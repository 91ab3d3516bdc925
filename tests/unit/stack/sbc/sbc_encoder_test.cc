// The SBC encoder from its inputs to its frames.
#include "sbc_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "sbc_enc_int.h"

namespace {

// Value-initialises the struct, so fields not set here, the buffer pointers and the frame count
// among them, start at zero. Callers run SBC_Encoder_Init on the result before encoding, since the
// channel count, bitpool and header byte are read only after it.
tSBC_ENC_PARAMS params(int freq, int mode, int subbands, int blocks, int alloc, int rate = 229) {
  tSBC_ENC_PARAMS p{};
  p.s16SamplingFreq = static_cast<int16_t>(freq);
  p.s16ChannelMode = static_cast<int16_t>(mode);
  p.s16NumOfSubBands = static_cast<int16_t>(subbands);
  p.s16NumOfBlocks = static_cast<int16_t>(blocks);
  p.s16AllocationMethod = static_cast<int16_t>(alloc);
  p.u16BitRate = static_cast<uint16_t>(rate);
  return p;
}

// A fixed seed gives the same samples on each run of one library build, so a failure can be
// repeated. amp must stay within 32767, or the cast to int16_t would wrap the value.
std::vector<int16_t> noise(size_t n, uint32_t seed, int amp = 12000) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> d(-amp, amp);
  std::vector<int16_t> v(n);
  for (auto &s : v) s = static_cast<int16_t>(d(gen));
  return v;
}

// Counts interleaved samples over both channels, not sample pairs: 16 blocks of 8 subbands in
// stereo give 256. The channel count comes from the mode rather than s16NumOfChannels, so the
// result does not depend on Init having run.
size_t frame_samples(const tSBC_ENC_PARAMS &p) {
  return static_cast<size_t>(p.s16NumOfBlocks) * p.s16NumOfSubBands * (p.s16ChannelMode == 0 ? 1 : 2);
}

// Encodes `frames` frames in one call; the bytes written.
std::vector<uint8_t> encode(tSBC_ENC_PARAMS &p, int16_t *pcm, int frames) {
  // 600 bytes leave room for the largest frame. Dual channel with 8 subbands, 16 blocks and
  // bitpool 128 per channel needs 4 + (64 + 16 * 256) / 8 = 524 bytes. The count goes into a
  // uint8_t below, so frames must not exceed 255.
  std::vector<uint8_t> out(600 * static_cast<size_t>(frames));
  p.ps16PcmBuffer = pcm;
  p.pu8Packet = out.data();
  p.u8NumPacketToEncode = static_cast<uint8_t>(frames);
  SBC_Encoder(&p);
  // u16PacketLength is the length of the last frame, not of the whole call, so the total comes
  // from how far pu8NextPacket moved. A length of 0 marks a refused call, where that pointer is
  // not used at all.
  out.resize(p.u16PacketLength == 0 ? 0 : static_cast<size_t>(p.pu8NextPacket - out.data()));
  return out;
}

// Init must pick the largest bitpool whose frame still fits the requested rate, then hold it
// between 0 and the maximum for the mode and subband count.
TEST(SbcInit, BitpoolFromTheBitRate) {
  // In the first row a bitpool of 35 makes a frame of 4 + 8 + (8 + 16 * 35) / 8 = 83 bytes for 128
  // sample pairs, which is 8 * 83 * 44.1 / 128 = 228.8 kbit/s and fits 229. At 227 that is too
  // much, and 34 gives 81 bytes or 223.3 kbit/s. The rows at 2000 and above reach the caps: 16
  // bits per subband in mono, 32 in stereo and joint stereo, and 255 where 32 * 8 would not fit
  // the header's byte.
  struct {
    int freq, mode, subbands, blocks, rate, want;
  } rows[] = {
      {SBC_sf44100, SBC_JOINT_STEREO, 8, 16, 229, 35},
      {SBC_sf44100, SBC_JOINT_STEREO, 8, 16, 227, 34},  // the frame length lowers it by one
      {SBC_sf44100, SBC_JOINT_STEREO, 8, 16, 328, 53},
      {SBC_sf48000, SBC_JOINT_STEREO, 8, 16, 229, 31},
      {SBC_sf44100, SBC_STEREO, 8, 16, 229, 35},
      {SBC_sf44100, SBC_MONO, 8, 16, 127, 19},
      {SBC_sf44100, SBC_DUAL, 8, 16, 229, 17},
      {SBC_sf44100, SBC_JOINT_STEREO, 4, 16, 229, 16},
      {SBC_sf16000, SBC_MONO, 4, 4, 1, 0},  // below 0
      {SBC_sf44100, SBC_JOINT_STEREO, 8, 16, 2000, 255},
      {SBC_sf44100, SBC_MONO, 8, 16, 2000, 128},
      {SBC_sf44100, SBC_JOINT_STEREO, 4, 16, 2000, 128},
      {SBC_sf48000, SBC_STEREO, 8, 16, 65535, 255},  // the largest rate does not overflow
  };
  for (const auto &r : rows) {
    auto p = params(r.freq, r.mode, r.subbands, r.blocks, SBC_LOUDNESS, r.rate);
    SBC_Encoder_Init(&p);
    EXPECT_EQ(p.s16BitPool, r.want) << "freq " << r.freq << " mode " << r.mode << " subbands "
                                    << r.subbands << " rate " << r.rate;
  }
}

// Init has to set up a stream from whatever the globals and the struct held before, so the test
// dirties them first and then checks that they are reset along with the values derived from the
// settings.
TEST(SbcInit, HistoryLayoutHeaderAndCounters) {
  // The header packs, from the top bit, frequency (2 bits), blocks / 4 - 1 (2), mode (2),
  // allocation (1) and 8 subbands (1). 0xBD is 10 11 11 0 1: 44.1 kHz, 16 blocks, joint stereo,
  // loudness, 8 subbands. In these rows max_shift times the channels, plus 10 history taps per
  // subband and channel, comes to 224 each time: 32 * 2 + 160, or 184 + 40.
  struct {
    int freq, mode, subbands, blocks, alloc;
    uint16_t header, max_shift;
    int16_t channels;
  } rows[] = {
      {SBC_sf44100, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 0xBD, 32, 2},
      {SBC_sf16000, SBC_MONO, 4, 4, SBC_SNR, 0x02, 184, 1},
      {SBC_sf48000, SBC_DUAL, 4, 8, SBC_LOUDNESS, 0xD4, 72, 2},
      {SBC_sf32000, SBC_MONO, 8, 12, SBC_SNR, 0x63, 144, 1},
      {SBC_sf44100, SBC_STEREO, 8, 16, SBC_SNR, 0xBB, 32, 2},
  };
  for (const auto &r : rows) {
    auto p = params(r.freq, r.mode, r.subbands, r.blocks, r.alloc);
    p.u8NumPacketToEncode = 9;
    // The history and its shift counter are globals shared by every stream in this process.
    // Left-over samples would leak into the first frame of the next stream, so non-zero values are
    // planted here for Init to clear.
    s16X[100] = 7;
    ShiftCounter = 5;
    SBC_Encoder_Init(&p);
    EXPECT_EQ(p.FrameHeader, r.header) << "row header " << r.header;
    EXPECT_EQ(EncMaxShiftCounter, r.max_shift);
    EXPECT_EQ(p.s16NumOfChannels, r.channels);
    EXPECT_EQ(p.u8NumPacketToEncode, 1);
    EXPECT_EQ(ShiftCounter, 0);
    EXPECT_EQ(s16X[100], 0);
  }
}

// The taps are spelled out rather than computed, so a slip in the mirroring or signs cannot hide
// in shared code. Tap k equals tap 80 - k (40 - k for 4 subbands) except at non-zero multiples of
// twice the subband count, where the sign flips: tap 16 is 185 and tap 64 is -185.
TEST(SbcTables, WindowsAsTheStandardLists) {
  constexpr int16_t w8[80] = {
      0,     5,     11,    18,    27,    37,    48,    58,    66,    69,    65,    53,    30,    -6,
      -54,   -115,  185,   263,   343,   418,   480,   521,   532,   502,   424,   290,   96,    -161,
      -480,  -856,  -1280, -1743, 2228,  2719,  3197,  3644,  4039,  4367,  4612,  4764,  4815,  4764,
      4612,  4367,  4039,  3644,  3197,  2719,  -2228, -1743, -1280, -856,  -480,  -161,  96,    290,
      424,   502,   532,   521,   480,   418,   343,   263,   -185,  -115,  -54,   -6,    30,    53,
      65,    69,    66,    58,    48,    37,    27,    18,    11,    5};
  constexpr int16_t w4[40] = {0,    18,   49,   90,   126,  128,  61,    -100, 358,  670,
                              946,  1055, 848,  201,  -944, -2544, 4443, 6389, 8081, 9235,
                              9644, 9235, 8081, 6389, -4443, -2544, -944, 201,  848,  1055,
                              946,  670,  -358, -100, 61,   128,  126,  90,   49,   18};
  for (int k = 0; k < 80; k++) EXPECT_EQ(sbc_enc_window8[k], w8[k]) << "8-subband tap " << k;
  for (int k = 0; k < 40; k++) EXPECT_EQ(sbc_enc_window4[k], w4[k]) << "4-subband tap " << k;
}

// The finer window the filter bank uses is the same prototype: rounded to Q15 it gives the
// listed taps (signs and mirror included) to within one step, and a digit typed wrong in
// its table shows in the power complementarity of the prototype's polyphase pairs.
TEST(SbcTables, FineWindowsAreTheSamePrototype) {
  for (int subbands : {4, 8}) {
    SCOPED_TRACE(testing::Message() << subbands << " subbands");
    const int16_t *q15 = subbands == 8 ? sbc_enc_window8.data() : sbc_enc_window4.data();
    const int16_t *fine = subbands == 8 ? sbc_enc_fine_window8.data() : sbc_enc_fine_window4.data();
    const int shift = subbands == 8 ? SBC_WINDOW8_SHIFT : SBC_WINDOW4_SHIFT;
    const double *half = subbands == 8 ? sbc_proto8_half : sbc_proto4_half;
    for (int k = 0; k < 10 * subbands; k++) {
      // Dividing by 2^(shift - 15) brings the finer tap back to Q15. Both tables are rounded, each
      // at its own precision, so a difference of up to one Q15 step is allowed.
      EXPECT_LE(std::abs(fine[k] / double(1 << (shift - 15)) - q15[k]), 1.0) << "tap " << k;
      // Here the comparison is with the floating-point prototype at the fine table's own scale,
      // where correct rounding leaves at most half a step.
      EXPECT_LE(std::abs(std::ldexp(sbc_proto_tap(half, subbands, k), shift) - fine[k]), 0.5) << "tap " << k;
    }
    // Branches n and n + subbands hold five taps each, and the squares of all ten must add up to
    // the same value for every n. For 8 subbands and n = 0 the Q15 taps give 33548907 / 2^30 =
    // 0.031245 against 2 / 64 = 0.03125. That is already 1.6e-4 off in ratio, so the 5e-5 limit
    // needs the prototype and not the rounded taps. Squaring drops the signs, which the checks
    // above cover.
    for (int n = 0; n < subbands; n++) {
      double power = 0;
      for (int j = 0; j < 5; j++)
        for (int i : {n, n + subbands})
          power += std::pow(sbc_proto_tap(half, subbands, i + 2 * subbands * j), 2);
      const double want = 2.0 / (subbands * subbands);  // the prototype's gain
      EXPECT_NEAR(power / want, 1.0, 5e-5) << "polyphase pair " << n;
    }
  }
}

// Subband samples carry a factor of 2^14, so scale factor f holds magnitudes up to 2^(f + 15),
// that bound included: 32768 gives 0 and 32769 gives 1. Above 2^30 the result stays at 15, the
// largest value the 4-bit field can hold. The magnitude is 64-bit because -INT32_MIN does not fit
// in 32 bits.
TEST(SbcScaleFactor, SmallestPowerThatHoldsTheLargestSample) {
  struct {
    int64_t m;
    int16_t want;
  } rows[] = {{0, 0},          {32768, 0},       {32769, 1},          {65536, 1},
              {65537, 2},      {1 << 29, 14},    {(1 << 29) + 1, 15}, {int64_t{1} << 30, 15},
              {INT32_MAX, 15}, {-int64_t{INT32_MIN}, 15}};
  for (const auto &r : rows) EXPECT_EQ(sbc_scale_factor(r.m), r.want) << r.m;
}

// The analysis against a floating-point filter bank written from the standard: history
// shifted sample by sample, the window, and the cosine matrix. A fault in the sliding
// history's wrap, the fold or a constant shows as a large relative error.
TEST(SbcAnalysis, MatchesTheStandardsFilterBank) {
  for (int subbands : {4, 8})
    for (int mode : {SBC_MONO, SBC_STEREO}) {
      SCOPED_TRACE(testing::Message() << subbands << " subbands, mode " << mode);
      auto p = params(SBC_sf44100, mode, subbands, 16, SBC_SNR);
      SBC_Encoder_Init(&p);
      const int nch = p.s16NumOfChannels;
      const int frames = 12;  // several wraps of the history in every layout
      auto pcm = noise(frames * frame_samples(p), 7u + subbands + mode);
      // The filters are called without SBC_Encoder here, so the read pointer has to be set by
      // hand. They advance it themselves, which is checked after the last frame.
      p.ps16NextPcmBuffer = pcm.data();
      const int taps = 10 * subbands;
      // The reference history starts at zero, as the encoder's does after Init. Each channel has
      // its own run of taps.
      std::vector<double> x(static_cast<size_t>(taps) * nch, 0.0);
      const double *half = subbands == 8 ? sbc_proto8_half : sbc_proto4_half;
      double err = 0, sig = 0;
      size_t at = 0;
      // The filter overwrites s32SbBuffer with each frame's 16 blocks, so a frame is compared
      // before the next one is analysed. The history carries on from frame to frame on both sides.
      for (int f = 0; f < frames; f++) {
        if (subbands == 8)
          SbcAnalysisFilter8(&p);
        else
          SbcAnalysisFilter4(&p);
        for (int blk = 0; blk < 16; blk++) {
          for (int ch = 0; ch < nch; ch++) {
            double *h = &x[static_cast<size_t>(ch) * taps];
            // Moves from the oldest end down, so no sample is overwritten before it has been
            // copied. Going upwards would smear the first samples through the whole history.
            for (int i = taps - 1; i >= subbands; i--) h[i] = h[i - subbands];
            // The newest sample lands at h[0], so the new ones are stored in reverse. PCM is
            // interleaved, hence the step of nch.
            for (int t = 0; t < subbands; t++) h[subbands - 1 - t] = pcm[at + t * nch + ch];
            for (int k = 0; k < subbands; k++) {
              double s = 0;
              // Folds the windowed history to 2 * subbands sums of five products, then weights
              // each sum with the cosine for its position. For 8 subbands that is 80 taps into 16
              // sums into 8 samples.
              for (int i = 0; i < 2 * subbands; i++) {
                double y = 0;
                for (int j = 0; j < 5; j++)
                  y += sbc_proto_tap(half, subbands, i + 2 * subbands * j) * h[i + 2 * subbands * j];
                s += std::cos((k + 0.5) * (i - subbands / 2) * M_PI / subbands) * y;
              }
              s *= 16384;  // the standard's subband sample x 2^14
              const double got = p.s32SbBuffer[sbc_sb_index(blk, ch, k)];
              err += (got - s) * (got - s);
              sig += s * s;
            }
          }
          // Both channels of a block read from the same starting point, so the position moves on
          // only after the channel loop.
          at += static_cast<size_t>(subbands) * nch;
        }
      }
      EXPECT_EQ(p.ps16NextPcmBuffer, pcm.data() + at);
      // The window in Q15 and cosines cut to Q15 stayed near -77 dB; ours is near -88 dB.
      EXPECT_LT(10 * std::log10(err / sig), -85.0);
    }
}

// The portable matrixing (where the window and matrix do not run as paired multiply-adds)
// against the cosine matrix, on window outputs up to the largest the finer window gives.
TEST(SbcAnalysis, PortableMatrixingMatchesTheCosineMatrix) {
  std::mt19937 gen(3);
  for (int subbands : {4, 8}) {
    SCOPED_TRACE(testing::Message() << subbands << " subbands");
    const int shift = subbands == 8 ? SBC_WINDOW8_SHIFT : SBC_WINDOW4_SHIFT;
    std::uniform_int_distribution<int32_t> d(-(1 << 29), 1 << 29);
    double err = 0, sig = 0;
    for (int trial = 0; trial < 200; trial++) {
      int32_t y[16], out[8];
      // The shift lowers the level by one more bit each trial, from about 2^29 down to 2^14, and
      // starts over after 16 trials. Error and signal are summed over all trials, so the loud ones
      // weigh heaviest in the ratio.
      for (int i = 0; i < 2 * subbands; i++) y[i] = d(gen) >> (trial % 16);
      if (subbands == 8)
        SBC_FastIDCT8(y, out);
      else
        SBC_FastIDCT4(y, out);
      for (int k = 0; k < subbands; k++) {
        double s = 0;
        for (int i = 0; i < 2 * subbands; i++)
          s += std::cos((k + 0.5) * (i - subbands / 2) * M_PI / subbands) * y[i];
        s = std::ldexp(s, 14 - shift);  // window outputs in Q(shift), samples x 2^14
        err += (out[k] - s) * (out[k] - s);
        sig += s * s;
      }
    }
    EXPECT_LT(10 * std::log10(err / sig), -100.0);
  }
}

// One hand-worked case. sf and want place channel 1 at index 8 even with 4 subbands, so the 2 at
// index 11 in the stereo rows is channel 1, subband 3. With SNR the bit need equals the scale
// factor, so max_sf is also the largest need.
struct AllocCase {
  const char *name;
  int mode, subbands;
  int16_t sf[16];  // channel 0 subbands, then channel 1
  int16_t max_sf, bitpool;
  int16_t want[16];
};

// Worked by hand from the standard's allocation.
TEST(SbcBitAlloc, SnrAllocationsWorkedByHand) {
  const AllocCase rows[] = {
      {"mono, exact fit", SBC_MONO, 4, {5, 3, 0, 0}, 5, 10, {6, 4, 0, 0}},
      {"mono, one bit left", SBC_MONO, 4, {5, 3, 0, 0}, 5, 11, {7, 4, 0, 0}},
      {"mono, two left", SBC_MONO, 4, {5, 3, 0, 0}, 5, 12, {7, 5, 0, 0}},
      {"mono, 2 bits to a subband at need s+1", SBC_MONO, 4, {5, 3, 0, 0}, 5, 14, {7, 5, 2, 0}},
      {"mono, then +1 in subband order", SBC_MONO, 4, {5, 3, 0, 0}, 5, 15, {8, 5, 2, 0}},
      {"stereo, exact fit", SBC_STEREO, 4, {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 4, 8,
       {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}},
      {"stereo, channels of a subband in turn", SBC_STEREO, 4, {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 4,
       11, {6, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 3}},
  };
  for (const auto &r : rows) {
    auto p = params(SBC_sf44100, r.mode, r.subbands, 16, SBC_SNR);
    SBC_Encoder_Init(&p);
    for (int ch = 0; ch < 2; ch++)
      for (int sb = 0; sb < r.subbands; sb++)
        p.as16ScaleFactor[sbc_ch_index(ch, sb)] = r.sf[ch * 8 + sb];
    // The allocators take these as inputs. Both are set after Init, because Init derives its own
    // bitpool from the bit rate.
    p.s16MaxBitNeed = r.max_sf;
    p.s16BitPool = r.bitpool;
    if (r.mode == SBC_MONO)
      sbc_enc_bit_alloc_mono(&p);
    else
      sbc_enc_bit_alloc_ste(&p);
    for (int ch = 0; ch < p.s16NumOfChannels; ch++)
      for (int sb = 0; sb < r.subbands; sb++)
        EXPECT_EQ(p.as16Bits[sbc_ch_index(ch, sb)], r.want[ch * 8 + sb]) << r.name << " ch " << ch << " sb " << sb;
  }
}

// The allocation written plainly as the standard's loops (one slice at a time, every
// subband looked at), for one channel or both channels of a subband in turn.
void plain_alloc(const tSBC_ENC_PARAMS &p, const int *order, int n, int max_need, int16_t *bits) {
  int need[16];
  for (int i = 0; i < n; i++) {
    const int k = order[i], sb = k % 8, sf = p.as16ScaleFactor[k];
    const int off = p.s16NumOfSubBands == 4 ? sbc_enc_as16Offset4[p.s16SamplingFreq][sb]
                                            : sbc_enc_as16Offset8[p.s16SamplingFreq][sb];
    const int loud = sf - off;
    // Loudness needs halve a positive difference and keep a negative one whole: a scale factor of
    // 7 with offset 2 gives 5 / 2 = 2, with offset 9 it gives -2. A silent subband gets -5
    // whatever its offset.
    need[i] = p.s16AllocationMethod == SBC_SNR ? sf : (sf == 0 ? -5 : (loud > 0 ? loud / 2 : loud));
  }
  // bitcount holds the slices already accepted and slicecount the one under trial, which is added
  // only when the next round starts. The loop thus stops with the slice that reached or passed the
  // pool still uncounted. The floor on bitslice ends it even if the pool cannot be used up.
  int bitcount = 0, slicecount = 0, bitslice = max_need + 1;
  do {
    bitslice--;
    bitcount += slicecount;
    slicecount = 0;
    for (int i = 0; i < n; i++) {
      // A subband enters with two bits, as one-bit samples do not exist, and then takes one per
      // slice. Sixteen slices below its need it is full and costs nothing more.
      if (need[i] > bitslice + 1 && need[i] < bitslice + 16) slicecount++;
      else if (need[i] == bitslice + 1) slicecount += 2;
    }
  } while (bitcount + slicecount < p.s16BitPool && bitslice > -22);
  // A slice that fits exactly is accepted as well. One that overshoots is left out, and the bits
  // still missing are handed out singly below.
  if (bitcount + slicecount == p.s16BitPool) {
    bitcount += slicecount;
    bitslice--;
  }
  int b[16];
  // A subband whose need is less than bitslice + 2 would get fewer than two bits, so it gets none
  // for now.
  for (int i = 0; i < n; i++) b[i] = need[i] < bitslice + 2 ? 0 : std::min(need[i] - bitslice, 16);
  // First pass over the spare bits: subbands already in use grow by one, and those just under the
  // threshold may enter if two bits remain. In the 14-bit mono case 6 and 4 become 7 and 5, and
  // the last two bits open subband 2.
  for (int i = 0; i < n && bitcount < p.s16BitPool; i++) {
    if (b[i] >= 2 && b[i] < 16) {
      b[i]++;
      bitcount++;
    } else if (need[i] == bitslice + 1 && p.s16BitPool > bitcount + 1) {
      b[i] = 2;
      bitcount += 2;
    }
  }
  // Second pass: what is left goes out one bit at a time in the same order, with no look at the
  // need. This can catch a single bit that was too little to open a subband.
  for (int i = 0; i < n && bitcount < p.s16BitPool; i++)
    if (b[i] < 16) {
      b[i]++;
      bitcount++;
    }
  for (int i = 0; i < n; i++) bits[order[i]] = static_cast<int16_t>(b[i]);
}

// Random scale factors (some subbands silent, some at 15) at small, middle and the
// mode's largest bitpools, in every layout and both methods: the same bits as the plain
// loops, so the slice search that looks at many slices at once ends where they do.
TEST(SbcBitAlloc, SameBitsAsThePlainLoops) {
  std::mt19937 gen(11);
  std::uniform_int_distribution<int> sfd(-3, 18);  // clipped: a share of 0 and of 15
  for (int subbands : {4, 8})
    for (int mode : {SBC_MONO, SBC_DUAL, SBC_STEREO})
      for (int alloc : {SBC_LOUDNESS, SBC_SNR})
        for (int freq : {SBC_sf16000, SBC_sf48000})
          for (int bitpool : {2, 7, 20, 35, 53, 128, 255}) {
            auto p = params(freq, mode, subbands, 8, alloc);
            SBC_Encoder_Init(&p);
            // The pool is limited to what the layout can hold, so some of the larger values repeat
            // the same maximum. A pool above it could not be spent.
            p.s16BitPool = std::min<int16_t>(static_cast<int16_t>(bitpool), sbc_enc_max_bitpool(p.s16ChannelMode, p.s16NumOfSubBands));
            for (int round = 0; round < 20; round++) {
              SCOPED_TRACE(testing::Message() << subbands << " subbands, mode " << mode << ", alloc " << alloc
                                              << ", freq " << freq << ", bitpool " << p.s16BitPool << ", round " << round);
              int16_t top = 0;
              for (int k = 0; k < 16; k++) {
                // Of the 22 equally likely draws, four end at 0 and four at 15, so both ends turn
                // up often.
                p.as16ScaleFactor[k] = static_cast<int16_t>(std::clamp(sfd(gen), 0, 15));
                // All 16 slots are filled, but those outside the layout must not count towards the
                // largest need.
                if (k % 8 < subbands && k / 8 < p.s16NumOfChannels) top = std::max(top, p.as16ScaleFactor[k]);
              }
              p.s16MaxBitNeed = top;
              int16_t want[16] = {};
              if (mode == SBC_STEREO) {
                int order[16], n = 0;
                // Stereo shares one pool between the channels, so spare bits visit both channels
                // of a subband before the next subband.
                for (int sb = 0; sb < subbands; sb++)
                  for (int ch = 0; ch < 2; ch++) order[n++] = sbc_ch_index(ch, sb);
                int most = 0;
                if (alloc == SBC_SNR) {
                  most = top;
                } else {
                  // The allocator runs on a copy, so p still holds untouched inputs for the real
                  // call. Only the starting slice is taken from its needs; plain_alloc works out
                  // its own needs for the allocation.
                  tSBC_ENC_PARAMS q = p;
                  sbc_enc_bit_alloc_ste(&q);  // its bit needs, to take the largest from
                  for (int i = 0; i < n; i++) most = std::max<int>(most, q.s16BitNeed[order[i]]);
                }
                plain_alloc(p, order, n, most, want);
                sbc_enc_bit_alloc_ste(&p);
              } else {
                // Mono and dual channel give each channel the full pool, so the plain loops run
                // once per channel, each from that channel's own largest need.
                for (int ch = 0; ch < p.s16NumOfChannels; ch++) {
                  int order[8];
                  for (int sb = 0; sb < subbands; sb++) order[sb] = sbc_ch_index(ch, sb);
                  tSBC_ENC_PARAMS q = p;
                  sbc_enc_bit_alloc_mono(&q);
                  int most = alloc == SBC_SNR ? INT16_MIN : 0;
                  for (int sb = 0; sb < subbands; sb++) most = std::max<int>(most, q.s16BitNeed[order[sb]]);
                  plain_alloc(p, order, subbands, most, want);
                }
                sbc_enc_bit_alloc_mono(&p);
              }
              for (int ch = 0; ch < p.s16NumOfChannels; ch++)
                for (int sb = 0; sb < subbands; sb++)
                  ASSERT_EQ(p.as16Bits[sbc_ch_index(ch, sb)], want[sbc_ch_index(ch, sb)]) << "ch " << ch << " sb " << sb;
            }
          }
}

// Each frame's scale factors hold the largest subband sample as the standard's rule says,
// and the frame's largest is kept: noise at several levels, full-scale square waves
// (scale factor 15) and silence, every layout, over frames of one stream.
TEST(SbcFrame, ScaleFactorsHoldEachSubbandsLargestSample) {
  for (int subbands : {4, 8})
    for (int mode : {SBC_MONO, SBC_STEREO})
      for (int level : {0, 40, 1500, 32767, -1}) {  // -1: full-scale square waves
        SCOPED_TRACE(testing::Message() << subbands << " subbands, mode " << mode << ", level " << level);
        auto p = params(SBC_sf44100, mode, subbands, 16, SBC_SNR);
        SBC_Encoder_Init(&p);
        const size_t n = frame_samples(p);
        std::vector<int16_t> pcm = level > 0 ? noise(8 * n, 5u + subbands + mode, level)
                                             : std::vector<int16_t>(8 * n, 0);
        if (level < 0)
          for (size_t i = 0; i < pcm.size(); i++) pcm[i] = (i / 5) % 2 ? INT16_MIN : INT16_MAX;
        // s32SbBuffer keeps a single frame's samples, so frames are encoded one per call and
        // checked in between.
        for (int f = 0; f < 8; f++) {
          encode(p, pcm.data() + f * n, 1);
          int16_t top = 0;
          for (int ch = 0; ch < p.s16NumOfChannels; ch++)
            for (int sb = 0; sb < subbands; sb++) {
              uint64_t m = 0;
              for (int blk = 0; blk < 16; blk++) {
                // Widened before the sign change, since negating INT32_MIN in 32 bits would
                // overflow.
                const int64_t s = p.s32SbBuffer[sbc_sb_index(blk, ch, sb)];
                m = std::max<uint64_t>(m, static_cast<uint64_t>(s < 0 ? -s : s));
              }
              const int16_t sf = p.as16ScaleFactor[sbc_ch_index(ch, sb)];
              EXPECT_EQ(sf, sbc_scale_factor(m)) << "frame " << f << " ch " << ch << " sb " << sb;
              top = std::max(top, sf);
            }
          EXPECT_EQ(p.s16MaxBitNeed, top) << "frame " << f;
        }
      }
}

// Init clears the history, so zero PCM gives zero subband samples from the first frame on. A scale
// factor of 0 then leads to the fixed need of -5, not to one derived from the offsets.
TEST(SbcFrame, SilenceHasZeroScaleFactorsAndLoudnessNeedsOfMinusFive) {
  for (int mode : {SBC_MONO, SBC_DUAL, SBC_STEREO, SBC_JOINT_STEREO}) {
    auto p = params(SBC_sf48000, mode, 8, 16, SBC_LOUDNESS);
    SBC_Encoder_Init(&p);
    std::vector<int16_t> pcm(frame_samples(p), 0);
    const auto out = encode(p, pcm.data(), 1);
    ASSERT_EQ(out.size(), SBC_FrameLength(&p)) << "mode " << mode;
    for (int ch = 0; ch < p.s16NumOfChannels; ch++)
      for (int sb = 0; sb < 8; sb++) {
        EXPECT_EQ(p.as16ScaleFactor[sbc_ch_index(ch, sb)], 0);
        EXPECT_EQ(p.s16BitNeed[sbc_ch_index(ch, sb)], -5);
      }
    // Silence saves nothing by joining.
    for (int sb = 0; sb < 8; sb++) EXPECT_EQ(p.as16Join[sb], 0);
  }
}

// Silent frames at bitpool 2, worked by hand: every scale factor 0, the two bits go to the
// first subband (need s + 1), whose zero samples quantise to 01. The CRC covers the header
// byte, the bitpool and the side bits: 16 of them in mono, 36 (not whole bytes) in joint
// stereo on 4 subbands.
TEST(SbcFrame, SilentFramesByteForByte) {
  // In the mono frame 16 scale factor bits are followed by four 2-bit samples, 01 01 01 01, which
  // is 0x55. In joint stereo 4 join bits and 32 scale factor bits end in the middle of a byte, so
  // the samples straddle two bytes as 0x05 0x50, with the last four bits as padding.
  struct {
    const char *name;
    int mode;
    std::vector<uint8_t> want;
  } rows[] = {
      {"mono", SBC_MONO, {0x9C, 0x02, 0x02, 0x4C, 0x00, 0x00, 0x55}},
      {"joint stereo", SBC_JOINT_STEREO, {0x9C, 0x0E, 0x02, 0xD5, 0x00, 0x00, 0x00, 0x00, 0x05, 0x50}},
  };
  for (const auto &r : rows) {
    auto p = params(SBC_sf16000, r.mode, 4, 4, SBC_SNR);
    SBC_Encoder_Init(&p);
    p.s16BitPool = 2;
    std::vector<int16_t> pcm(frame_samples(p), 0);
    EXPECT_EQ(encode(p, pcm.data(), 1), r.want) << r.name;
  }
}

TEST(SbcFrame, EqualChannelsAreCodedJoint) {
  auto p = params(SBC_sf44100, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS);
  SBC_Encoder_Init(&p);
  auto mono = noise(16 * 8, 3);
  std::vector<int16_t> pcm;
  // Left and right get the same sample, so the difference signal is zero and joining a subband
  // saves the whole second channel.
  for (int16_t s : mono) pcm.insert(pcm.end(), {s, s});
  const auto out = encode(p, pcm.data(), 1);
  ASSERT_FALSE(out.empty());
  // Join bits right after the 4-byte header: subbands 0 to 6 joined, the last never.
  EXPECT_EQ(out[4], 0xFE);
  for (int sb = 0; sb < 7; sb++) {
    EXPECT_EQ(p.as16Join[sb], 1) << sb;
    EXPECT_EQ(p.as16ScaleFactor[sbc_ch_index(1, sb)], 0) << "the difference is 0 in subband " << sb;
  }
  EXPECT_EQ(p.as16Join[7], 0);
}

TEST(SbcFrame, LengthFollowsTheBitsAllocated) {
  for (int mode : {SBC_MONO, SBC_DUAL, SBC_STEREO, SBC_JOINT_STEREO})
    for (int subbands : {4, 8})
      for (int blocks : {4, 12}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode << " subbands " << subbands << " blocks " << blocks);
        auto p = params(SBC_sf32000, mode, subbands, blocks, SBC_SNR);
        SBC_Encoder_Init(&p);
        p.s16BitPool = 23;
        auto pcm = noise(frame_samples(p), 11);
        const auto out = encode(p, pcm.data(), 1);
        const int nch = p.s16NumOfChannels;
        int sum = 0;
        for (int ch = 0; ch < nch; ch++)
          for (int sb = 0; sb < subbands; sb++) sum += p.as16Bits[sbc_ch_index(ch, sb)];
        const int join = mode == SBC_JOINT_STEREO ? subbands : 0;
        // Four header bytes, then 4 bits per scale factor, the join bits and the samples, rounded
        // up to whole bytes. Joint stereo with 8 subbands and 12 blocks gives 4 + (64 + 8 + 12 *
        // 23 + 7) / 8 = 48.
        const size_t want = 4 + (4 * subbands * nch + join + blocks * sum + 7) / 8;
        EXPECT_EQ(out.size(), want);
        EXPECT_EQ(p.u16PacketLength, want);
        // Mono and dual channel spend the pool once per channel, so dual channel reaches 46, while
        // stereo and joint stereo share a single 23.
        EXPECT_EQ(sum, mode <= SBC_DUAL ? 23 * nch : 23) << "the whole bitpool is spent";
        EXPECT_EQ(out[0], SBC_SYNC_WORD);
        EXPECT_EQ(out[1], p.FrameHeader);
        EXPECT_EQ(out[2], 23);
      }
}

// The filter history has to carry over between frames in the same way whether they come in one
// call or several. The second call starts on a used history and holds two frames, so a reset or a
// wrong step inside the call would change the bytes.
TEST(SbcFrame, TwoFramesInOneCallEqualTwoCallsOfOne) {
  for (int mode : {SBC_MONO, SBC_DUAL, SBC_STEREO, SBC_JOINT_STEREO})
    for (int subbands : {4, 8}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " subbands " << subbands);
      auto p = params(SBC_sf44100, mode, subbands, 16, SBC_LOUDNESS);
      SBC_Encoder_Init(&p);
      auto pcm = noise(3 * frame_samples(p), 5);
      std::vector<uint8_t> apart;
      for (int f = 0; f < 3; f++) {
        const auto one = encode(p, pcm.data() + f * frame_samples(p), 1);
        apart.insert(apart.end(), one.begin(), one.end());
      }
      const uint16_t last_len = p.u16PacketLength;
      // Clears the history left by the first run. Without it the second run would start from other
      // samples and its first frame would differ.
      SBC_Encoder_Init(&p);
      const auto first = encode(p, pcm.data(), 1);
      const auto two = encode(p, pcm.data() + frame_samples(p), 2);
      std::vector<uint8_t> together = first;
      together.insert(together.end(), two.begin(), two.end());
      EXPECT_EQ(together, apart);
      EXPECT_EQ(p.u16PacketLength, last_len);
      EXPECT_EQ(p.u8NumPacketToEncode, 1) << "reset after the call";
      EXPECT_EQ(p.ps16NextPcmBuffer, pcm.data() + 3 * frame_samples(p));
    }
}

TEST(SbcFrame, BitpoolAboveTheModesMaximumIsCappedInTheHeader) {
  // The limits are 16 per subband for mono and dual channel and 32 per subband for stereo and
  // joint stereo, the latter held to 255 at 8 subbands. Stored unlimited, 300 would lose its top
  // bit in the one-byte field and read as 44.
  struct {
    int mode, subbands;
    int16_t set, want;
  } rows[] = {{SBC_MONO, 4, 100, 64},        {SBC_DUAL, 8, 200, 128},  {SBC_STEREO, 4, 300, 128},
              {SBC_JOINT_STEREO, 8, 300, 255}, {SBC_STEREO, 8, 255, 255}, {SBC_MONO, 8, 128, 128}};
  for (const auto &r : rows) {
    auto p = params(SBC_sf16000, r.mode, r.subbands, 8, SBC_SNR);
    SBC_Encoder_Init(&p);
    p.s16BitPool = r.set;
    auto pcm = noise(frame_samples(p), 13);
    const auto out = encode(p, pcm.data(), 1);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[2], r.want) << "mode " << r.mode << " set " << r.set;
    EXPECT_EQ(out.size(), SBC_FrameLength(&p));
  }
}

// The written samples against the standard's quantiser, q = floor((2^b - 1)(s/2^(f+1) + 1)/2),
// with subband samples x 2^14, at the edges of each scale factor's range and past scale
// factor 15's, for the widest and narrowest words; each slot of a block holds another case.
TEST(SbcFrame, QuantisedSamplesAtTheRangeEdges) {
  // f is the scale factor, b the bits per sample and s the subband sample in each block. The 16
  // slots fill 8 subbands of two channels, with channel 1 from slot 8.
  struct Slot {
    int16_t f, b;
    int32_t s[4];  // blocks 0 to 3
  } slots[16] = {
      {0, 16, {32768, -32768, 0, -1}},
      {0, 2, {32768, -32768, 16383, -16384}},
      {1, 16, {65536, -65536, 32769, -32769}},
      {3, 7, {262144, -262144, 1, -1}},
      {5, 9, {1 << 20, -(1 << 20), 12345, -54321}},
      {7, 3, {1 << 22, -(1 << 22), (1 << 21) + 3, -(1 << 21) - 3}},
      {9, 16, {1 << 24, -(1 << 24), 1 << 23, -(1 << 23)}},
      {11, 5, {1 << 26, -(1 << 26), 777777, -777777}},
      {13, 12, {1 << 28, -(1 << 28), 1 << 27, 3}},
      {14, 16, {1 << 29, -(1 << 29), (1 << 29) - 1, -(1 << 29) + 1}},
      {15, 16, {1 << 30, -(1 << 30), INT32_MAX, INT32_MIN}},
      {15, 2, {INT32_MAX, INT32_MIN, (1 << 30) + 1, -(1 << 30) - 1}},
      {15, 11, {0, 1, -1, 1 << 29}},
      {2, 0, {99999, 99999, 99999, 99999}},  // no bits: nothing written
      {4, 16, {1 << 19, -(1 << 19), 0, 4}},
      {6, 8, {1 << 21, -(1 << 21), 100, -100}},
  };
  // Once as they stand, once without the scale factor 15 slots (the frame then has no
  // sample outside its range).
  for (bool with15 : {true, false}) {
    SCOPED_TRACE(with15 ? "with scale factor 15" : "below scale factor 15");
    if (!with15)
      for (auto &c : slots)
        if (c.f == 15) c = {14, 0, {0, 0, 0, 0}};
    auto p = params(SBC_sf48000, SBC_STEREO, 8, 4, SBC_SNR);
    SBC_Encoder_Init(&p);
    for (int k = 0; k < 16; k++) {
      p.as16ScaleFactor[k] = slots[k].f;
      p.as16Bits[k] = slots[k].b;
      for (int blk = 0; blk < 4; blk++) p.s32SbBuffer[sbc_sb_index(blk, k / 8, k % 8)] = slots[k].s[blk];
    }
    std::vector<uint8_t> out(600);
    // EncPacking is called directly on hand-set scale factors, bits and samples, so neither
    // analysis nor allocation can change them. It writes from pu8NextPacket, which therefore has
    // to be set here.
    p.pu8NextPacket = out.data();
    EncPacking(&p);
    // The 16 scale factors take 4 bits each, so 8 bytes. Plain stereo has no join bits, and the
    // samples start on a byte boundary.
    size_t bit = 8 * (4 + 8);  // past the header and the scale factors
    // Reads n bits with the highest first and leaves bit just behind them, so the reads have to
    // follow the packing order: block, then channel, then subband.
    auto read = [&](int n) {
      uint32_t v = 0;
      for (int i = 0; i < n; i++, bit++) v = v << 1 | ((out[bit / 8] >> (7 - bit % 8)) & 1);
      return v;
    };
    for (int blk = 0; blk < 4; blk++)
      for (int k = 0; k < 16; k++) {
        const Slot &c = slots[k];
        if (c.b == 0) continue;
        const double levels = (1 << c.b) - 1;
        // The sample less its 2 low bits, in the standard's units.
        const double x = std::ldexp(std::floor(c.s[blk] / 4.0), 2) / 16384.0;
        const double q = std::floor(levels * (x / std::ldexp(1.0, c.f + 1) + 1) / 2);
        // Past scale factor 15's range the formula leaves the code range: INT32_MAX gives about
        // 1.5 times the levels and INT32_MIN about -0.5 times. These are held to the highest and
        // lowest code.
        const double want = std::clamp(q, 0.0, levels);
        EXPECT_EQ(read(c.b), static_cast<uint32_t>(want)) << "slot " << k << " block " << blk;
      }
    // After the last sample only padding to a whole byte may follow.
    EXPECT_EQ((bit + 7) / 8, p.u16PacketLength);
  }
}

// Full-scale square waves push the largest subband samples and scale factors: no overflow
// under the sanitizers, and every frame as long as its header says.
TEST(SbcFrame, FullScaleInputStaysInItsFrame) {
  for (int mode : {SBC_MONO, SBC_JOINT_STEREO})
    for (int subbands : {4, 8}) {
      auto p = params(SBC_sf48000, mode, subbands, 16, SBC_LOUDNESS);
      SBC_Encoder_Init(&p);
      // The largest pool gives the widest words along with the largest samples, the combination
      // that strains the quantiser's arithmetic and the frame size most.
      p.s16BitPool = sbc_enc_max_bitpool(p.s16ChannelMode, p.s16NumOfSubBands);
      std::vector<int16_t> pcm(4 * frame_samples(p));
      for (size_t i = 0; i < pcm.size(); i++) pcm[i] = (i / 3) % 2 ? INT16_MIN : INT16_MAX;
      const auto out = encode(p, pcm.data(), 4);
      EXPECT_EQ(out.size(), 4u * SBC_FrameLength(&p));
    }
}

TEST(SbcEncoder, OutOfRangeParametersWriteNothing) {
  // Each row spoils a single setting of an otherwise valid, initialised encoder. Some values would
  // be valid by themselves, such as mono or 4 subbands, but no longer match what Init prepared.
  struct Row {
    const char *name;
    void (*spoil)(tSBC_ENC_PARAMS &);
  } rows[] = {
      {"frequency index 4", [](tSBC_ENC_PARAMS &p) { p.s16SamplingFreq = 4; }},
      {"negative frequency index", [](tSBC_ENC_PARAMS &p) { p.s16SamplingFreq = -1; }},
      {"mode 4", [](tSBC_ENC_PARAMS &p) { p.s16ChannelMode = 4; }},
      {"mode changed after init", [](tSBC_ENC_PARAMS &p) { p.s16ChannelMode = SBC_MONO; }},
      {"6 subbands", [](tSBC_ENC_PARAMS &p) { p.s16NumOfSubBands = 6; }},
      {"subbands changed after init", [](tSBC_ENC_PARAMS &p) { p.s16NumOfSubBands = 4; }},
      {"5 blocks", [](tSBC_ENC_PARAMS &p) { p.s16NumOfBlocks = 5; }},
      {"allocation 2", [](tSBC_ENC_PARAMS &p) { p.s16AllocationMethod = 2; }},
      {"one channel in stereo", [](tSBC_ENC_PARAMS &p) { p.s16NumOfChannels = 1; }},
      {"bitpool 1", [](tSBC_ENC_PARAMS &p) { p.s16BitPool = 1; }},
      {"negative bitpool", [](tSBC_ENC_PARAMS &p) { p.s16BitPool = -40; }},
      {"0 frames", [](tSBC_ENC_PARAMS &p) { p.u8NumPacketToEncode = 0; }},
      {"no PCM", [](tSBC_ENC_PARAMS &p) { p.ps16PcmBuffer = nullptr; }},
      {"no output", [](tSBC_ENC_PARAMS &p) { p.pu8Packet = nullptr; }},
  };
  auto pcm = noise(16 * 8 * 2, 17);
  for (const auto &r : rows) {
    auto p = params(SBC_sf44100, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS);
    SBC_Encoder_Init(&p);
    // The fill value shows any write: if a byte changes to something else, the count below drops
    // under 600.
    std::vector<uint8_t> out(600, 0xA5);
    p.ps16PcmBuffer = pcm.data();
    p.pu8Packet = out.data();
    // A non-zero length makes sure the 0 expected later was set by the refused call and is not
    // left over.
    p.u16PacketLength = 99;
    // Comes after the buffers are set, since two rows clear those pointers again.
    r.spoil(p);
    SBC_Encoder(&p);
    EXPECT_EQ(p.u16PacketLength, 0) << r.name;
    EXPECT_EQ(p.u8NumPacketToEncode, 1) << r.name;
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xA5), 600) << r.name;
  }
  // A null pointer must be a harmless no-op in both entry points.
  SBC_Encoder(nullptr);
  SBC_Encoder_Init(nullptr);
}

TEST(SbcEncoder, InitRefusesSettingsOutOfRange) {
  auto p = params(SBC_sf44100, SBC_JOINT_STEREO, 5, 16, SBC_LOUDNESS);
  SBC_Encoder_Init(&p);
  EXPECT_EQ(p.s16BitPool, 0);
  EXPECT_EQ(SBC_FrameLength(&p), 0);
  // Repairing the fields by hand makes the settings look valid again, yet the refused Init
  // prepared no stream for them, so encoding must still write nothing.
  p.s16NumOfSubBands = 8;
  p.s16BitPool = 35;
  std::vector<int16_t> pcm(16 * 8 * 2);
  EXPECT_TRUE(encode(p, pcm.data(), 1).empty()) << "a new init is needed";
}

}  // namespace
