// The PCM up-sampler: rates, formats, carry-over between calls and destination bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bta_av_api.h"

namespace {

// Joins byte pairs, low byte first, into signed samples: 0x00 0x80 gives -32768. Left and right
// stay interleaved, and a trailing odd byte is ignored.
std::vector<int16_t> frames_of(const std::vector<UINT8> &out, UINT32 bytes) {
  std::vector<int16_t> v;
  for (UINT32 i = 0; i + 1 < bytes; i += 2) v.push_back(static_cast<int16_t>(out[i] | (out[i + 1] << 8)));
  return v;
}

// 8-bit input is unsigned around 0x80 and is scaled by 256: 0xFF gives 127 * 256 = 32512 and 0x00
// gives -32768. Mono samples are written to both channels.
TEST(SbcUpSample, FourFormatsGiveWrittenValues) {
  struct Row {
    UINT16 bits, chans;
    std::vector<UINT8> src;
    std::vector<int16_t> want;  // interleaved left, right
  };
  const Row rows[] = {
      {8, 1, {0x80, 0x00, 0xFF}, {0, 0, -32768, -32768, 32512, 32512}},
      {8, 2, {0x80, 0x00, 0xFF, 0x81}, {0, -32768, 32512, 256}},
      {16, 1, {0x34, 0x12, 0x00, 0x80}, {0x1234, 0x1234, -32768, -32768}},
      {16, 2, {0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x80}, {1, -1, 32767, -32768}},
  };
  for (const Row &r : rows) {
    // Equal rates give one output frame for each source frame, so only the format conversion is
    // tested.
    bta_av_sbc_init_up_sample(44100, 44100, r.bits, r.chans);
    std::vector<UINT8> out(64, 0xEE);
    // Starts at a wrong value, so the check fails if the call does not set it.
    UINT32 used = 99;
    const UINT32 n = bta_av_sbc_up_sample(r.src.data(), out.data(), static_cast<UINT32>(r.src.size()), 64, &used);
    EXPECT_EQ(used, r.src.size()) << r.bits << "/" << r.chans;
    EXPECT_EQ(frames_of(out, n), r.want) << r.bits << "/" << r.chans;
    EXPECT_EQ(out[n], 0xEE);
  }
}

// The output count follows the rate ratio exactly: 441 * 48000 / 44100 = 480, and 80 * 44100 /
// 8000 = 441. Small destination chunks force the position between two source frames to be kept
// from one call to the next.
TEST(SbcUpSample, RepeatsAverageTheRateRatioOverCalls) {
  struct Row {
    UINT32 src_rate, dst_rate, src_frames, want_frames;
    UINT32 dst_chunk;  // destination bytes per call, so repeats are cut between calls
  };
  const Row rows[] = {
      {44100, 48000, 441, 480, 4 * 7},
      {44100, 48000, 441, 480, 4 * 1},
      {22050, 48000, 441, 960, 4 * 5},
      {48000, 48000, 100, 100, 4 * 3},
      {8000, 44100, 80, 441, 4 * 13},
  };
  for (const Row &r : rows) {
    bta_av_sbc_init_up_sample(r.src_rate, r.dst_rate, 16, 2);
    std::vector<UINT8> src(r.src_frames * 4);
    for (UINT32 i = 0; i < r.src_frames; i++) {
      // The left sample holds the frame's own number, low byte first, so lost or reordered frames
      // show up in the output.
      src[4 * i] = static_cast<UINT8>(i);
      src[4 * i + 1] = static_cast<UINT8>(i >> 8);
    }
    std::vector<int16_t> left;
    UINT32 off = 0;
    std::vector<UINT8> out(r.dst_chunk);
    // Feed the source in uneven pieces until it is used and nothing more comes out.
    for (int guard = 0; guard < 100000; guard++) {
      // Pieces run from one to five frames, and become empty once the source is used up.
      const UINT32 piece = std::min<UINT32>(static_cast<UINT32>(src.size()) - off, 4 * (1 + guard % 5));
      UINT32 used = 0;
      const UINT32 n = bta_av_sbc_up_sample(src.data() + off, out.data(), piece, r.dst_chunk, &used);
      off += used;
      const std::vector<int16_t> f = frames_of(out, n);
      for (size_t i = 0; i < f.size(); i += 2) left.push_back(f[i]);
      // Both conditions are needed: with all source taken, the last frame may still have repeats
      // to write.
      if (n == 0 && off == src.size()) break;
    }
    EXPECT_EQ(off, src.size()) << r.src_rate << "->" << r.dst_rate;
    ASSERT_EQ(left.size(), r.want_frames) << r.src_rate << "->" << r.dst_rate;
    // Sample and hold: the source order is kept and every source frame appears.
    for (size_t i = 1; i < left.size(); i++) ASSERT_LE(left[i - 1], left[i]);
    EXPECT_EQ(left.front(), 0);
    EXPECT_EQ(left.back(), static_cast<int16_t>(r.src_frames - 1));
  }
}

// Output is always 16-bit stereo, 4 bytes a frame, so the room is rounded down: 10 bytes hold 8
// and 3 hold none.
TEST(SbcUpSample, DestinationNotAWholeFrameIsNeverOverrun) {
  struct Row {
    UINT16 bits, chans;
    UINT32 dst_bytes, want_bytes;
  };
  const Row rows[] = {
      {8, 1, 6, 4}, {8, 1, 3, 0}, {8, 2, 7, 4}, {16, 1, 2, 0}, {16, 1, 10, 8}, {16, 2, 5, 4},
  };
  for (const Row &r : rows) {
    // A ratio of six makes 16 source bytes yield at least 96, so the destination is what stops the
    // call.
    bta_av_sbc_init_up_sample(8000, 48000, r.bits, r.chans);
    std::vector<UINT8> src(16, 0x40);
    std::vector<UINT8> out(r.dst_bytes + 8, 0xEE);
    UINT32 used = 0;
    const UINT32 n = bta_av_sbc_up_sample(src.data(), out.data(), 16, r.dst_bytes, &used);
    EXPECT_EQ(n, r.want_bytes) << r.bits << "/" << r.chans << " " << r.dst_bytes;
    for (UINT32 i = n; i < out.size(); i++) ASSERT_EQ(out[i], 0xEE) << i;
  }
}

TEST(SbcUpSample, EmptyInputsWriteNothing) {
  bta_av_sbc_init_up_sample(44100, 48000, 16, 2);
  UINT8 src[8] = {};
  UINT8 out[8] = {};
  UINT32 used = 7;
  EXPECT_EQ(bta_av_sbc_up_sample(src, out, 3, 8, &used), 0u);  // less than one source frame
  EXPECT_EQ(used, 0u);
  // With no room to write, no source may be counted as used, or the caller would skip it.
  EXPECT_EQ(bta_av_sbc_up_sample(src, out, 8, 0, &used), 0u);
  EXPECT_EQ(used, 0u);
  bta_av_sbc_init_up_sample(0, 48000, 16, 2);  // a zero source rate would hold one frame forever
  EXPECT_EQ(bta_av_sbc_up_sample(src, out, 8, 8, &used), 0u);
  EXPECT_EQ(used, 0u);
}

}  // namespace
