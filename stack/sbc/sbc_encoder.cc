// SBC encoder entry points: parameters, bitpool estimate, the frame loop, scale factors
// and the joint-stereo decision.
#include <algorithm>
#include <bit>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bt_trace.h"
#include "sbc_enc_int.h"

// Turns 16-bit PCM into SBC frames in integer arithmetic, one frame at a time. Init validates the
// settings, derives a bitpool from the bit rate and records the layout the filter history was
// prepared for; an encode call with another subband or channel count is refused. Each frame then
// passes through subband analysis, scale factors, the optional joint-stereo rewrite, bit
// allocation and packing, with the parameter struct carrying the results from step to step. The
// scale factor and joint-stereo steps have an SSE2 and a scalar form, which must give the same
// results because both feed the same bitstream.
int32_t s32LRSum[SBC_MAX_NUM_OF_BLOCKS];
int32_t s32LRDiff[SBC_MAX_NUM_OF_BLOCKS];

namespace {

// The layout SBC_Encoder_Init set the history up for: a frame of another layout would
// read and write the history out of its regions.
int16_t init_subbands;
int16_t init_channels;

// Later code relies on these limits without checking again: the frequency index reads a four-entry
// table, and the block count bounds the loops over s32SbBuffer. The channel count must agree with
// the mode, so a mode changed between mono and two channels after init is rejected.
bool settings_ok(const tSBC_ENC_PARAMS *p) {
  return p->s16SamplingFreq >= 0 && p->s16SamplingFreq <= 3 && p->s16ChannelMode >= 0 &&
         p->s16ChannelMode <= 3 && (p->s16NumOfSubBands == 4 || p->s16NumOfSubBands == 8) &&
         (p->s16NumOfBlocks == 4 || p->s16NumOfBlocks == 8 || p->s16NumOfBlocks == 12 ||
          p->s16NumOfBlocks == 16) &&
         (p->s16AllocationMethod == SBC_LOUDNESS || p->s16AllocationMethod == SBC_SNR) &&
         p->s16NumOfChannels == (p->s16ChannelMode == SBC_MONO ? 1 : 2);
}

// Packs frequency in bits 7-6, blocks in 5-4, mode in 3-2, allocation in bit 1 and subbands in bit
// 0. Blocks 4, 8, 12, 16 become 0x00, 0x10, 0x20, 0x30. For 44.1 kHz, 16 blocks, joint stereo,
// loudness and 8 subbands: 0x80 | 0x30 | 0x0C | 0x00 | 0x01 = 0xBD.
uint16_t header_byte(const tSBC_ENC_PARAMS *p) {
  return static_cast<uint16_t>(p->s16SamplingFreq << 6 | ((p->s16NumOfBlocks - 4) & 0x0C) << 2 |
                               p->s16ChannelMode << 2 | p->s16AllocationMethod << 1 |
                               (p->s16NumOfSubBands == 8 ? 1 : 0));
}

// Solves the frame length for the bitpool: the bits the rate allows per block, less the header,
// scale factors and join flags spread over the blocks. Divisions truncate toward zero, so the
// subtracted part can come out too small. The arithmetic is 64-bit because sb * rate * 1000 can
// reach about 524 million before the length check multiplies further.
int16_t bitpool_from_rate(const tSBC_ENC_PARAMS *p) {
  const int64_t sb = p->s16NumOfSubBands;
  const int64_t nb = p->s16NumOfBlocks;
  const int64_t ch = p->s16NumOfChannels;
  const int64_t mode = p->s16ChannelMode;
  const int64_t fs = sbc_enc_freq_hz[p->s16SamplingFreq];
  const int64_t rate = p->u16BitRate;
  int64_t bitpool;
  if (mode == SBC_MONO || mode == SBC_DUAL) {
    // In mono and dual channel each channel has its own bitpool, so the rate and the 32 header
    // bits are divided by the channel count.
    bitpool = sb * rate * 1000 / (ch * fs) + ((-32 / ch) - 4 * sb) / nb;
    bitpool = std::min<int64_t>(bitpool, 16 * sb);
  } else {
    bitpool = sb * rate * 1000 / fs + (sb * ((2 - mode) - 4 * ch) - 32) / nb;
    // Back from the frame length to a rate: lower the bitpool once when it overshoots.
    const int64_t len = 4 + 4 * sb * ch / 8 + (nb * bitpool + sb * (mode - 2)) / 8;
    // For joint stereo at 44.1 kHz, 8 subbands, 16 blocks and 326 kbit/s, the estimate is 59 - 6 =
    // 53, which makes a 119-byte frame. That frame needs 327 kbit/s, above 326, so the bitpool
    // drops to 52.
    if (8 * fs * len / (1000 * sb * nb) > rate) bitpool--;
    bitpool = std::min<int64_t>(bitpool, sb == 8 ? 255 : 128);
  }
  // A rate too low for even the side information gives a negative value, held at 0; SBC_Encoder
  // refuses any bitpool under 2.
  return static_cast<int16_t>(std::max<int64_t>(bitpool, 0));
}

#if !defined(__SSE2__)
// Negating in unsigned arithmetic keeps INT32_MIN defined: it gives 2^31, which an int32_t cannot
// hold.
uint32_t magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }
#endif

#if defined(__SSE2__)
// max(|s| - 1, 0) for four samples: the scale factor of the largest magnitude m is that of
// the bit width of m - 1, and the widest of several values is that of their OR.
inline __m128i below_magnitude(__m128i s) {
  // The compare yields -1 where s > 0, so positive values drop by one here, while negative ones
  // become -s - 1 through the XOR below. Thus 5 and -5 both give 4, 0 stays 0 and INT32_MIN gives
  // INT32_MAX. The result is never negative, which the signed float conversion of the ORs depends
  // on.
  const __m128i u = _mm_add_epi32(s, _mm_cmpgt_epi32(s, _mm_setzero_si128()));
  return _mm_xor_si128(u, _mm_srai_epi32(u, 31));
}

inline int16_t scale_factor_of_or(uint32_t v) {
  // Agrees with sbc_scale_factor at the steps: magnitude 32768 arrives as 32767, 15 bits wide, and
  // gives 0; 32769 arrives as 32768, 16 bits wide, and gives 1.
  const int j = std::bit_width(v) - 15;
  return static_cast<int16_t>(j < 0 ? 0 : (j > 15 ? 15 : j));
}

// The same for four ORs at once (each under 2^31): v >> 15 converts to float exactly, and
// its exponent less 126 is its bit width (0 gives -126, held at 0).
inline __m128i scale_factors_of_or(__m128i v) {
  const __m128i f = _mm_castps_si128(_mm_cvtepi32_ps(_mm_srli_epi32(v, 15)));
  const __m128i width = _mm_sub_epi32(_mm_srli_epi32(f, 23), _mm_set1_epi32(126));
  const __m128i low = _mm_and_si128(width, _mm_cmpgt_epi32(width, _mm_setzero_si128()));
  const __m128i most = _mm_set1_epi32(15);
  // A value of 2^30 or more has width 16 here and must be held at 15. SSE2 has no 32-bit minimum,
  // hence the compare and masks.
  const __m128i over = _mm_cmpgt_epi32(low, most);
  return _mm_or_si128(_mm_and_si128(over, most), _mm_andnot_si128(over, low));
}

// Floor of (l + r) / 2 and of (l - r) / 2, exact without a wider type.
inline __m128i half_sum(__m128i l, __m128i r) {
  // Halving first avoids overflow but drops a half from each odd input; only when both are odd do
  // these add up to a lost 1. For 3 and 5: 1 + 2 + 1 = 4.
  return _mm_add_epi32(_mm_add_epi32(_mm_srai_epi32(l, 1), _mm_srai_epi32(r, 1)),
                       _mm_and_si128(_mm_and_si128(l, r), _mm_set1_epi32(1)));
}
inline __m128i half_diff(__m128i l, __m128i r) {
  // The floor is one too high only when l is even and r is odd, which the andnot picks out. For 4
  // and 1: 2 - 0 - 1 = 1, the floor of 1.5.
  return _mm_sub_epi32(_mm_sub_epi32(_mm_srai_epi32(l, 1), _mm_srai_epi32(r, 1)),
                       _mm_and_si128(_mm_andnot_si128(l, r), _mm_set1_epi32(1)));
}

// Unaligned load, since s32SbBuffer lies in the caller's struct with no promise of 16-byte
// alignment.
inline __m128i load4(const int32_t *v) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(v)); }
#endif

// The layout is a template parameter so that the loops unroll (a 4-subband mono frame is
// only 32 samples, and its loop overhead weighs).
template <int NSB, int NCH>
void scale_factors(tSBC_ENC_PARAMS *p) {
  constexpr int nsb = NSB;
#if defined(__SSE2__)
  __m128i acc[4] = {};  // channel 0 subbands 0-3, 4-7, channel 1 subbands 0-3, 4-7
  for (int blk = 0; blk < p->s16NumOfBlocks; blk++) {
    const int32_t *s = &p->s32SbBuffer[sbc_sb_index(blk, 0, 0)];
    for (int ch = 0; ch < NCH; ch++)
      for (int h = 0; h < nsb / 4; h++)
        acc[2 * ch + h] = _mm_or_si128(acc[2 * ch + h], below_magnitude(load4(s + 8 * ch + 4 * h)));
  }
  // Four scale factors at once, as int16: the widest of the ORs less 15, within 0..15.
  __m128i top = _mm_setzero_si128();
  for (int ch = 0; ch < NCH; ch++) {
    const __m128i lo = scale_factors_of_or(acc[2 * ch]);
    int16_t *sf = &p->as16ScaleFactor[sbc_ch_index(ch, 0)];
    if constexpr (nsb == 8) {
      const __m128i both = _mm_packs_epi32(lo, scale_factors_of_or(acc[2 * ch + 1]));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(sf), both);
      top = _mm_max_epi16(top, both);
    } else {
      // With 4 subbands only the low four int16 values are stored, so entries 4 to 7 of the
      // channel keep their old contents.
      const __m128i four = _mm_packs_epi32(lo, _mm_setzero_si128());
      _mm_storel_epi64(reinterpret_cast<__m128i *>(sf), four);
      top = _mm_max_epi16(top, four);
    }
  }
  // Folds the eight lanes into one maximum: swap the 64-bit halves, then pairs of words, then
  // neighbouring words. The lowest word ends up with the largest, and the cast below drops the
  // rest.
  top = _mm_max_epi16(top, _mm_shuffle_epi32(top, 0x4E));
  top = _mm_max_epi16(top, _mm_shufflelo_epi16(top, 0x4E));
  top = _mm_max_epi16(top, _mm_shufflelo_epi16(top, 0xB1));
  p->s16MaxBitNeed = static_cast<int16_t>(_mm_cvtsi128_si32(top));
#else
  // The range also spans slots this layout does not use, such as channel 1 in mono; their maxima
  // are ignored because the loop below reads only valid channels and subbands.
  const int n = SBC_MAX_NUM_OF_SUBBANDS + nsb;  // channel 1 starts at index 8
  uint32_t m[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS] = {};
  for (int blk = 0; blk < p->s16NumOfBlocks; blk++) {
    const int32_t *s = &p->s32SbBuffer[sbc_sb_index(blk, 0, 0)];
    for (int i = 0; i < n; i++) m[i] = std::max(m[i], magnitude(s[i]));
  }
  int16_t max_sf = 0;
  for (int ch = 0; ch < NCH; ch++) {
    for (int sb = 0; sb < nsb; sb++) {
      const int16_t sf = sbc_scale_factor(m[sbc_ch_index(ch, sb)]);
      p->as16ScaleFactor[sbc_ch_index(ch, sb)] = sf;
      max_sf = std::max(max_sf, sf);
    }
  }
  p->s16MaxBitNeed = max_sf;
#endif
}

// Must run after scale_factors, whose results it compares against and overwrites, and before bit
// allocation. A subband is joined only when sum and difference need a strictly smaller scale
// factor total, so a tie keeps left and right. With 4 and 4 for left and right, and 4 and 0 for
// sum and difference, 4 < 8 joins it. The last subband is never joined.
void joint_stereo(tSBC_ENC_PARAMS *p) {
  const int nsb = p->s16NumOfSubBands;
  const int nb = p->s16NumOfBlocks;
#if defined(__SSE2__)
  // Subbands four at a time: scale factors of sum and difference (kept per block), the
  // decision per subband, then the joint subbands' samples replaced.
  alignas(16) static int32_t sums[SBC_MAX_NUM_OF_BLOCKS][SBC_MAX_NUM_OF_SUBBANDS];
  alignas(16) static int32_t diffs[SBC_MAX_NUM_OF_BLOCKS][SBC_MAX_NUM_OF_SUBBANDS];
  __m128i acc_sum[2] = {}, acc_diff[2] = {};
  for (int blk = 0; blk < nb; blk++) {
    const int32_t *s = &p->s32SbBuffer[sbc_sb_index(blk, 0, 0)];
    for (int h = 0; h < nsb / 4; h++) {
      const __m128i l = load4(s + 4 * h), r = load4(s + 8 + 4 * h);
      const __m128i sum = half_sum(l, r), diff = half_diff(l, r);
      _mm_store_si128(reinterpret_cast<__m128i *>(&sums[blk][4 * h]), sum);
      _mm_store_si128(reinterpret_cast<__m128i *>(&diffs[blk][4 * h]), diff);
      acc_sum[h] = _mm_or_si128(acc_sum[h], below_magnitude(sum));
      acc_diff[h] = _mm_or_si128(acc_diff[h], below_magnitude(diff));
    }
  }
  alignas(16) uint32_t wsum[8], wdiff[8];
  alignas(16) int32_t join[8] = {};
  for (int h = 0; h < 2; h++) {
    _mm_store_si128(reinterpret_cast<__m128i *>(wsum + 4 * h), acc_sum[h]);
    _mm_store_si128(reinterpret_cast<__m128i *>(wdiff + 4 * h), acc_diff[h]);
  }
  bool any = false;
  for (int sb = 0; sb < nsb - 1; sb++) {
    const int16_t sf_sum = scale_factor_of_or(wsum[sb]);
    const int16_t sf_diff = scale_factor_of_or(wdiff[sb]);
    int16_t &sf_l = p->as16ScaleFactor[sbc_ch_index(0, sb)];
    int16_t &sf_r = p->as16ScaleFactor[sbc_ch_index(1, sb)];
    p->as16Join[sb] = 0;
    if (sf_sum + sf_diff < sf_l + sf_r) {
      p->as16Join[sb] = 1;
      join[sb] = -1;
      any = true;
      sf_l = sf_sum;
      sf_r = sf_diff;
      p->s16MaxBitNeed = std::max({p->s16MaxBitNeed, sf_sum, sf_diff});
    }
  }
  p->as16Join[nsb - 1] = 0;
  // The join flags are already written, so only the sample rewrite is skipped.
  if (!any) return;
  for (int blk = 0; blk < nb; blk++) {
    int32_t *s = &p->s32SbBuffer[sbc_sb_index(blk, 0, 0)];
    for (int h = 0; h < nsb / 4; h++) {
      const __m128i l = load4(s + 4 * h), r = load4(s + 8 + 4 * h);
      // The mask is all ones in joined subbands and zero elsewhere, so the others, the last
      // subband included, get their own samples back.
      const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i *>(join + 4 * h));
      const __m128i sum = _mm_load_si128(reinterpret_cast<const __m128i *>(&sums[blk][4 * h]));
      const __m128i diff = _mm_load_si128(reinterpret_cast<const __m128i *>(&diffs[blk][4 * h]));
      const __m128i nl = _mm_or_si128(_mm_and_si128(m, sum), _mm_andnot_si128(m, l));
      const __m128i nr = _mm_or_si128(_mm_and_si128(m, diff), _mm_andnot_si128(m, r));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(s + 4 * h), nl);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(s + 8 + 4 * h), nr);
    }
  }
#else
  for (int sb = 0; sb < nsb - 1; sb++) {
    uint64_t max_sum = 0, max_diff = 0;
    for (int blk = 0; blk < nb; blk++) {
      const int64_t l = p->s32SbBuffer[sbc_sb_index(blk, 0, sb)];
      const int64_t r = p->s32SbBuffer[sbc_sb_index(blk, 1, sb)];
      s32LRSum[blk] = static_cast<int32_t>((l + r) >> 1);
      s32LRDiff[blk] = static_cast<int32_t>((l - r) >> 1);
      max_sum = std::max<uint64_t>(max_sum, magnitude(s32LRSum[blk]));
      max_diff = std::max<uint64_t>(max_diff, magnitude(s32LRDiff[blk]));
    }
    const int16_t sf_sum = sbc_scale_factor(max_sum);
    const int16_t sf_diff = sbc_scale_factor(max_diff);
    int16_t &sf_l = p->as16ScaleFactor[sbc_ch_index(0, sb)];
    int16_t &sf_r = p->as16ScaleFactor[sbc_ch_index(1, sb)];
    if (sf_sum + sf_diff < sf_l + sf_r) {
      p->as16Join[sb] = 1;
      sf_l = sf_sum;
      sf_r = sf_diff;
      p->s16MaxBitNeed = std::max({p->s16MaxBitNeed, sf_sum, sf_diff});
      for (int blk = 0; blk < nb; blk++) {
        p->s32SbBuffer[sbc_sb_index(blk, 0, sb)] = s32LRSum[blk];
        p->s32SbBuffer[sbc_sb_index(blk, 1, sb)] = s32LRDiff[blk];
      }
    } else {
      p->as16Join[sb] = 0;
    }
  }
  p->as16Join[nsb - 1] = 0;
#endif
}

// The order is fixed: each step reads what the one before left in the struct. The analysis filter
// advances the PCM pointer and EncPacking the packet pointer, which is how successive frames
// follow on.
template <int NSB, int NCH>
void encode_frames(tSBC_ENC_PARAMS *p, int frames) {
  for (int f = 0; f < frames; f++) {
    if constexpr (NSB == 8)
      SbcAnalysisFilter8(p);
    else
      SbcAnalysisFilter4(p);
    scale_factors<NSB, NCH>(p);
    if (p->s16ChannelMode == SBC_JOINT_STEREO) joint_stereo(p);
    if (p->s16ChannelMode == SBC_MONO || p->s16ChannelMode == SBC_DUAL)
      sbc_enc_bit_alloc_mono(p);
    else
      sbc_enc_bit_alloc_ste(p);
    EncPacking(p);
  }
}

}  // namespace

int16_t sbc_enc_max_bitpool(int16_t mode, int16_t subbands) {
  // Stereo modes share one bitpool between both channels, hence twice the factor. With 8 subbands
  // that would be 256, one more than the frame's 8-bit bitpool field holds, so it is cut to 255.
  const int m = (mode == SBC_MONO || mode == SBC_DUAL ? 16 : 32) * subbands;
  return static_cast<int16_t>(std::min(m, 255));
}

// Adds 4 bits per scale factor, the join flags and the sample bits, rounds up to bytes and adds
// the 4 header bytes. Joint stereo with 8 subbands, 16 blocks and bitpool 53 gives 64 + 8 + 848 =
// 920 bits, or 115 + 4 = 119 bytes. s16NumOfChannels must already be set, as init does.
uint16_t SBC_FrameLength(const tSBC_ENC_PARAMS *p) {
  if (p == nullptr || !settings_ok(p) || p->s16BitPool < 2) return 0;
  const int sb = p->s16NumOfSubBands, nb = p->s16NumOfBlocks, ch = p->s16NumOfChannels;
  const int bitpool = std::min(p->s16BitPool, sbc_enc_max_bitpool(p->s16ChannelMode, p->s16NumOfSubBands));
  int bits = 4 * sb * ch;
  if (p->s16ChannelMode == SBC_MONO || p->s16ChannelMode == SBC_DUAL)
    bits += nb * ch * bitpool;
  else
    bits += (p->s16ChannelMode == SBC_JOINT_STEREO ? sb : 0) + nb * bitpool;
  return static_cast<uint16_t>(4 + (bits + 7) / 8);
}

void SBC_Encoder_Init(tSBC_ENC_PARAMS *p) {
  if (p == nullptr) return;
  p->u8NumPacketToEncode = 1;
  p->s16NumOfChannels = p->s16ChannelMode == SBC_MONO ? 1 : 2;
  // Cleared before validation, so after a failed init no layout matches and SBC_Encoder refuses to
  // run until an init succeeds.
  init_subbands = 0;
  init_channels = 0;
  if (!settings_ok(p)) {
    LogMsg(TRACE_LAYER_A2D | TRACE_ORG_STACK | TRACE_TYPE_WARNING,
           "SBC_Encoder_Init: settings out of range (freq %d mode %d subbands %d blocks %d alloc %d)",
           p->s16SamplingFreq, p->s16ChannelMode, p->s16NumOfSubBands, p->s16NumOfBlocks,
           p->s16AllocationMethod);
    p->s16BitPool = 0;
    p->FrameHeader = 0;
    return;
  }
  // Overwrites any bitpool the caller had set, so a caller's own value has to be stored after
  // init.
  p->s16BitPool = bitpool_from_rate(p);
  p->FrameHeader = header_byte(p);
  if (p->s16NumOfSubBands == 4)
    EncMaxShiftCounter = p->s16NumOfChannels == 1 ? 184 : 72;
  else
    EncMaxShiftCounter = p->s16NumOfChannels == 1 ? 144 : 32;
  init_subbands = p->s16NumOfSubBands;
  init_channels = p->s16NumOfChannels;
  SbcAnalysisInit();
}

void SBC_Encoder(tSBC_ENC_PARAMS *p) {
  if (p == nullptr) return;
  const int frames = p->u8NumPacketToEncode;
  // The count is reset and the length zeroed before the checks, so a refused call leaves the same
  // defaults as a finished one.
  p->u8NumPacketToEncode = 1;
  p->u16PacketLength = 0;
  if (!settings_ok(p) || p->s16NumOfSubBands != init_subbands || p->s16NumOfChannels != init_channels ||
      p->s16BitPool < 2 || frames == 0 || p->ps16PcmBuffer == nullptr || p->pu8Packet == nullptr) {
    LogMsg(TRACE_LAYER_A2D | TRACE_ORG_STACK | TRACE_TYPE_WARNING,
           "SBC_Encoder: parameters out of range, nothing encoded (subbands %d channels %d "
           "bitpool %d frames %d)",
           p->s16NumOfSubBands, p->s16NumOfChannels, p->s16BitPool, frames);
    return;
  }
  // A bitpool above what the frame can carry is capped here, so the header a decoder
  // takes the frame length from matches the bits written.
  p->s16BitPool = std::min(p->s16BitPool, sbc_enc_max_bitpool(p->s16ChannelMode, p->s16NumOfSubBands));
  // Rebuilt on each call because blocks, allocation method, frequency or a switch between
  // two-channel modes may change without a new init.
  p->FrameHeader = header_byte(p);
  p->ps16NextPcmBuffer = p->ps16PcmBuffer;
  p->pu8NextPacket = p->pu8Packet;
  const bool two = p->s16NumOfChannels == 2;
  if (p->s16NumOfSubBands == 8)
    two ? encode_frames<8, 2>(p, frames) : encode_frames<8, 1>(p, frames);
  else
    two ? encode_frames<4, 2>(p, frames) : encode_frames<4, 1>(p, frames);
}
