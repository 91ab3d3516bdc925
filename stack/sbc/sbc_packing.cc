// SBC frame writing: header, CRC-8, join bits, scale factors and quantised samples, all
// bit fields most significant bit first without gaps.
#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sbc_enc_int.h"

namespace {

class BitWriter {
 public:
  explicit BitWriter(uint8_t *out) : out_(out) {}
  // nbits of at most 32; value has no bits above them.
  void put(uint64_t value, int nbits) {
    acc_ = (acc_ << nbits) | value;
    fill_ += nbits;
    if (fill_ >= 32) {
      fill_ -= 32;
      const uint32_t w = static_cast<uint32_t>(acc_ >> fill_);
      out_[pos_] = static_cast<uint8_t>(w >> 24);
      out_[pos_ + 1] = static_cast<uint8_t>(w >> 16);
      out_[pos_ + 2] = static_cast<uint8_t>(w >> 8);
      out_[pos_ + 3] = static_cast<uint8_t>(w);
      pos_ += 4;
    }
  }
  // Writes what is left, the last byte filled with zero bits; returns the bytes written.
  int finish() {
    while (fill_ >= 8) {
      fill_ -= 8;
      out_[pos_++] = static_cast<uint8_t>(acc_ >> fill_);
    }
    if (fill_ > 0) out_[pos_++] = static_cast<uint8_t>(acc_ << (8 - fill_));
    fill_ = 0;
    return pos_;
  }

 private:
  uint8_t *out_;
  uint64_t acc_ = 0;
  int fill_ = 0;
  int pos_ = 0;
};

// CRC-8 of one byte for each byte value (polynomial 0x1D, MSB first).
constexpr std::array<uint8_t, 256> make_crc_table() {
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 256; v++) {
    uint8_t c = static_cast<uint8_t>(v);
    for (int i = 0; i < 8; i++) c = static_cast<uint8_t>((c & 0x80) ? (c << 1) ^ 0x1D : c << 1);
    t[v] = c;
  }
  return t;
}
constexpr std::array<uint8_t, 256> kCrcTable = make_crc_table();

// The CRC-8 of a layout whose CRC bits are whole bytes, known at compile time: inline,
// a table step per byte.
inline uint8_t crc8_whole_bytes(const uint8_t *data, int nbits) {
  uint8_t crc = 0x0F;
  for (int i = 0; i < nbits / 8; i++) crc = kCrcTable[crc ^ data[i]];
  return nbits % 8 == 0 ? crc : sbc_enc_crc8(data, nbits);
}

// Four quantised samples (see EncPacking), written as two pairs: each even slot's value
// shifted left by the bits of the slot after it (pw = 2^those bits), plus that slot's.
// Below scale factor 15 every v lies in its range already and the clamp is left out.
template <bool kClamp>
inline void quantise4(const int32_t *s, const int32_t *offset, const int32_t *limit, const uint32_t *mult,
                      const uint32_t *pw, uint64_t *pair) {
#if defined(__SSE2__)
  __m128i v = _mm_add_epi32(_mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s)), 2),
                            _mm_load_si128(reinterpret_cast<const __m128i *>(offset)));
  if constexpr (kClamp) {
    v = _mm_andnot_si128(_mm_srai_epi32(v, 31), v);
    const __m128i lim = _mm_load_si128(reinterpret_cast<const __m128i *>(limit));
    const __m128i over = _mm_cmpgt_epi32(v, lim);
    v = _mm_or_si128(_mm_and_si128(over, lim), _mm_andnot_si128(over, v));
  }
  const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i *>(mult));
  const __m128i even = _mm_srli_epi64(_mm_mul_epu32(v, m), 30);
  const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(v, 32), _mm_srli_epi64(m, 32)), 30);
  const __m128i joined =
      _mm_add_epi64(_mm_mul_epu32(even, _mm_load_si128(reinterpret_cast<const __m128i *>(pw))), odd);
  _mm_store_si128(reinterpret_cast<__m128i *>(pair), joined);
#else
  uint64_t q[4];
  for (int i = 0; i < 4; i++) {
    const int64_t v = std::clamp<int64_t>((int64_t{s[i]} >> 2) + offset[i], 0, limit[i]);
    q[i] = (static_cast<uint64_t>(v) * mult[i]) >> 30;
  }
  pair[0] = q[0] * pw[0] + q[1];
  pair[1] = q[2] * pw[2] + q[3];
#endif
}

constexpr int kSlots = SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS;

struct Coded {
  uint8_t pair, bits;
};

template <bool kClamp, int NSB, int NCH>
void write_samples(const tSBC_ENC_PARAMS *p, BitWriter &w, const int32_t *offset, const int32_t *limit,
                   const uint32_t *mult, const uint32_t *pw, const Coded *coded, int ncoded) {
  alignas(16) uint64_t pairs[kSlots / 2];
  if constexpr (NSB * NCH == 4) {
    // One group of four slots: when its bits fit one field, each block is one field (the
    // first pair above the second), the same for every block of the frame.
    const int second = p->as16Bits[2] + p->as16Bits[3];
    const int all = p->as16Bits[0] + p->as16Bits[1] + second;
    if (all <= 32) {
      for (int blk = 0; blk < p->s16NumOfBlocks; blk++) {
        quantise4<kClamp>(&p->s32SbBuffer[sbc_sb_index(blk, 0, 0)], offset, limit, mult, pw, pairs);
#if defined(__SSE2__)
        // Joined in the register the pairs were stored from, not read back in halves.
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(pairs));
        const __m128i field = _mm_or_si128(_mm_sll_epi64(v, _mm_cvtsi32_si128(second)), _mm_unpackhi_epi64(v, v));
        w.put(static_cast<uint64_t>(_mm_cvtsi128_si64(field)), all);
#else
        w.put(pairs[0] << second | pairs[1], all);
#endif
      }
      return;
    }
  }
  for (int blk = 0; blk < p->s16NumOfBlocks; blk++) {
    const int32_t *s = &p->s32SbBuffer[sbc_sb_index(blk, 0, 0)];
    for (int ch = 0; ch < (NCH != 0 ? NCH : p->s16NumOfChannels); ch++)
      for (int k = sbc_ch_index(ch, 0); k < sbc_ch_index(ch, NSB != 0 ? NSB : p->s16NumOfSubBands); k += 4)
        quantise4<kClamp>(s + k, offset + k, limit + k, mult + k, pw + k, pairs + k / 2);
    for (int i = 0; i < ncoded; i++) w.put(pairs[coded[i].pair], coded[i].bits);
  }
}

}  // namespace

uint8_t sbc_enc_crc8(const uint8_t *data, int nbits) {
  uint8_t crc = 0x0F;
  int i = 0;
  for (; i + 8 <= nbits; i += 8) crc = kCrcTable[crc ^ data[i >> 3]];
  for (; i < nbits; i++) {
    const int bit = (data[i >> 3] >> (7 - (i & 7))) & 1;
    const int top = crc >> 7;
    crc = static_cast<uint8_t>(crc << 1);
    if (top ^ bit) crc ^= 0x1D;
  }
  return crc;
}

namespace {

// One frame at a layout known at compile time, so that every loop over subbands and
// channels unrolls: with 4 subbands mono a frame is only 32 samples. NSB 0 takes the
// layout from the record: with 8 subbands that measured faster than the unrolled code.
template <int NSB, int NCH, bool JOINT>
void pack(tSBC_ENC_PARAMS *p) {
  const int nsb = NSB != 0 ? NSB : p->s16NumOfSubBands;
  const int nch = NCH != 0 ? NCH : p->s16NumOfChannels;
  uint8_t *frame = p->pu8NextPacket;
  frame[0] = SBC_SYNC_WORD;
  frame[1] = static_cast<uint8_t>(p->FrameHeader);
  frame[2] = static_cast<uint8_t>(p->s16BitPool);
  frame[3] = 0;
  BitWriter w(frame + 4);
  int side_bits = 0;
  // Join bits and each channel's scale factors go out as one field each (at most 32 bits).
  if (NSB != 0 ? JOINT : p->s16ChannelMode == SBC_JOINT_STEREO) {
    uint32_t join = 0;
    for (int sb = 0; sb < nsb; sb++) join = join << 1 | (p->as16Join[sb] & 1);
    w.put(join, nsb);
    side_bits += nsb;
  }
  for (int ch = 0; ch < nch; ch++) {
    uint32_t sf = 0;
    for (int sb = 0; sb < nsb; sb++) sf = sf << 4 | (p->as16ScaleFactor[sbc_ch_index(ch, sb)] & 0x0F);
    w.put(sf, 4 * nsb);
  }
  side_bits += 4 * nsb * nch;

  // q = floor((2^b - 1)·v / 2^(f+14)) with v = (s >> 2) + 2^(f+13) is taken as
  // (v·m) >> 30 with m = (2^b - 1)·2^(16-f), under 2^32: the same exact value with one
  // shift for every subband, so four subbands are quantised at once. v is first held in
  // [0, 2^(f+14)], which only a sample beyond what scale factor 15 covers leaves. Slots
  // go out in pairs (channel 0 subbands, then channel 1, as written) of at most 32 bits.
  // Only the slots of the frame's layout are filled and read, all of them: a 4-subband
  // mono frame sets 4 of the 16.
  alignas(16) uint32_t mult[kSlots];
  alignas(16) uint32_t pw[kSlots];
  alignas(16) int32_t offset[kSlots];
  alignas(16) int32_t limit[kSlots];
  Coded coded[kSlots / 2];
  int ncoded = 0;
  int top_sf = 0;
  for (int ch = 0; ch < nch; ch++)
    for (int sb = 0; sb < nsb; sb += 2) {
      const int k = sbc_ch_index(ch, sb);
      int bits = 0;
      for (int i = k; i < k + 2; i++) {
        const int b = p->as16Bits[i];
        const int f = p->as16ScaleFactor[i] & 0x0F;
        top_sf = std::max(top_sf, f);
        offset[i] = 1 << (f + 13);
        limit[i] = 1 << (f + 14);
        mult[i] = ((1u << b) - 1) << (16 - f);  // 0 when b is 0
        bits += b;
      }
      pw[k] = 1u << p->as16Bits[k + 1];
      pw[k + 1] = 0;
      // Kept only when it has bits, without a branch: which pairs have bits changes by frame.
      coded[ncoded] = {static_cast<uint8_t>(k / 2), static_cast<uint8_t>(bits)};
      ncoded += bits > 0 ? 1 : 0;
    }
#if defined(__SSE2__)
  if constexpr (NSB * NCH == 4) {
    // Written again whole: the quantiser's 16-byte loads would wait on the four narrow
    // stores above (a wide load after narrow stores is not forwarded from them).
    const auto whole = [](void *a, __m128i v) { _mm_store_si128(static_cast<__m128i *>(a), v); };
    const auto slots = [](const auto *a) {
      return _mm_setr_epi32(static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[2]),
                            static_cast<int>(a[3]));
    };
    whole(offset, slots(offset));
    whole(limit, slots(limit));
    whole(mult, slots(mult));
    whole(pw, slots(pw));
  }
#endif
  if (top_sf < 15)
    write_samples<false, NSB, NCH>(p, w, offset, limit, mult, pw, coded, ncoded);
  else
    write_samples<true, NSB, NCH>(p, w, offset, limit, mult, pw, coded, ncoded);
  const int len = 4 + w.finish();
  // The CRC covers the header byte and bitpool, then the join and scale-factor bits; the
  // side bits are whole bytes except with joint stereo on 4 subbands.
  uint8_t crc_in[2 + 9];
  crc_in[0] = frame[1];
  crc_in[1] = frame[2];
  for (int i = 0; i < (side_bits + 7) / 8; i++) crc_in[2 + i] = frame[4 + i];
  if constexpr (NSB != 0)
    frame[3] = crc8_whole_bytes(crc_in, 16 + side_bits);
  else
    frame[3] = sbc_enc_crc8(crc_in, 16 + side_bits);
  p->u16PacketLength = static_cast<uint16_t>(len);
  p->pu8NextPacket += len;
}

}  // namespace

void EncPacking(tSBC_ENC_PARAMS *p) {
  const bool two = p->s16NumOfChannels == 2;
  const bool joint = p->s16ChannelMode == SBC_JOINT_STEREO;
  if (p->s16NumOfSubBands == 4) {
    if (!two) return pack<4, 1, false>(p);
    return joint ? pack<4, 2, true>(p) : pack<4, 2, false>(p);
  }
  pack<0, 0, false>(p);
}
