// SBC bit allocation as the standard gives it: bit needs from the scale factors, slices
// taken from the largest need down while the bitpool allows, then the unspent bits.
#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sbc_enc_int.h"

namespace {

// Bit needs of `nsb` subbands of one channel.
template <int NSB>
void bit_need(const tSBC_ENC_PARAMS *p, int ch, int16_t *need) {
  constexpr int nsb = NSB;
  const int16_t *sf = &p->as16ScaleFactor[sbc_ch_index(ch, 0)];
  if (p->s16AllocationMethod == SBC_SNR) {
    for (int sb = 0; sb < nsb; sb++) need[sb] = sf[sb];
    return;
  }
  const int8_t *offset =
      nsb == 4 ? sbc_enc_as16Offset4[p->s16SamplingFreq] : sbc_enc_as16Offset8[p->s16SamplingFreq];
  for (int sb = 0; sb < nsb; sb++) {
    if (sf[sb] == 0) {
      need[sb] = -5;
    } else {
      const int loudness = sf[sb] - offset[sb];
      need[sb] = static_cast<int16_t>(loudness > 0 ? loudness >> 1 : loudness);
    }
  }
}

// The slice search a slice at a time, each slice's cost from a count of the bit needs: 2
// per need at bitslice + 1, 1 per need from bitslice + 2 to bitslice + 15, that window
// moved down by one value per slice. Needs lie in -5..19 (scale factors 0..15 less the
// offsets); the slices stop at -22.
inline void slice_search(const int *need, int n, int max_need, int bitpool, int &bitslice_out,
                         int &bitcount_out) {
  constexpr int kBase = 24;  // counts of -24..39: the slices look from -21 to the largest need + 15
  uint8_t count[64] = {};
  for (int i = 0; i < n; i++) count[std::clamp<int>(need[i], -kBase, 39) + kBase]++;
  int bitcount = 0;
  int slicecount = 0;
  int bitslice = max_need + 1;
  int window = 0;  // needs from bitslice + 2 to bitslice + 15, for the next bitslice
  for (int v = bitslice + 1; v <= bitslice + 14; v++) window += count[std::clamp(v, -kBase, 39) + kBase];
  do {
    bitslice--;
    bitcount += slicecount;
    const int at = count[std::clamp(bitslice + 1, -kBase, 39) + kBase];
    slicecount = 2 * at + window;
    window += at - count[std::clamp(bitslice + 15, -kBase, 39) + kBase];
  } while (bitcount + slicecount < bitpool && bitslice > -22);
  if (bitcount + slicecount == bitpool) {
    bitcount += slicecount;
    bitslice--;
  }
  bitslice_out = bitslice;
  bitcount_out = bitcount;
}

// Allocates `bitpool` bits over the N entries of need/bits, visited in `order`
// (subband order; in stereo both channels of a subband in turn). N is fixed at compile
// time so that the loops over the entries unroll.
#if defined(__SSE2__)
// The bits taken by every slice from the largest need down to bitslice b, for the eight
// slices top, top - 1, ..., top - 7 at once: a need v gives 0 while v - b < 1, then
// v - b + 1 (2 for its first slice, 1 for each next), at most 16.
template <int N>
inline __m128i slice_totals(const __m128i *need, int top) {
  const __m128i b = _mm_sub_epi16(_mm_set1_epi16(static_cast<int16_t>(top)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
  const __m128i one = _mm_set1_epi16(1), most = _mm_set1_epi16(16);
  __m128i total = _mm_setzero_si128();
  for (int i = 0; i < N; i++) {
    const __m128i d = _mm_sub_epi16(need[i], b);
    const __m128i g = _mm_and_si128(_mm_min_epi16(_mm_add_epi16(d, one), most), _mm_cmpgt_epi16(d, _mm_setzero_si128()));
    total = _mm_add_epi16(total, g);
  }
  return total;
}
#endif

// Allocates `bitpool` bits over the N entries of need/bits, visited in `order`
// (subband order; in stereo both channels of a subband in turn). N is fixed at compile
// time so that the loops over the entries unroll.
template <int N>
void allocate(const int16_t *need, int16_t *bits, const int *order, int max_need, int bitpool) {
  int v[N];
  for (int i = 0; i < N; i++) v[i] = need[order[i]];
  // The slices are taken from the largest need down while their bits stay under the
  // bitpool, down to -22 at most: bitslice ends at the first b whose total reaches the
  // bitpool, or one below it when the total is exactly the bitpool.
  int bitslice, bitcount;
#if defined(__SSE2__)
  if constexpr (N <= 8) {
    // Eight slices at a time: with few needs this beats stepping down a slice at a time.
    __m128i nv[N];
    for (int i = 0; i < N; i++) nv[i] = _mm_set1_epi16(static_cast<int16_t>(v[i]));
    const __m128i under = _mm_set1_epi16(static_cast<int16_t>(bitpool - 1));
    int found;
    for (int top = max_need;; top -= 8) {
      const __m128i b =
          _mm_sub_epi16(_mm_set1_epi16(static_cast<int16_t>(top)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
      const __m128i hit = _mm_or_si128(_mm_cmpgt_epi16(slice_totals<N>(nv, top), under),
                                       _mm_cmpgt_epi16(_mm_set1_epi16(-21), b));
      const int mask = _mm_movemask_epi8(hit);
      if (mask != 0) {
        found = top - std::countr_zero(static_cast<unsigned>(mask)) / 2;
        break;
      }
    }
    // The totals at found + 1 and found, lanes 0 and 1 of one more look.
    const uint32_t two = static_cast<uint32_t>(_mm_cvtsi128_si32(slice_totals<N>(nv, found + 1)));
    const int above = static_cast<int>(two & 0xFFFF), at = static_cast<int>(two >> 16);
    const int exact = at == bitpool ? 1 : 0;
    bitslice = found - exact;
    bitcount = exact ? at : above;
  } else
#endif
  {
    slice_search(v, N, max_need, bitpool, bitslice, bitcount);
  }
  int b[N];
  for (int i = 0; i < N; i++) b[i] = v[i] < bitslice + 2 ? 0 : std::min(v[i] - bitslice, 16);
  // The unspent bits, in order while any are left: one more to each subband with 2 to
  // 15 bits, 2 to one a slice short of them; then one more to any below 16. Each subband
  // is a select on what applies (which changes from frame to frame), not an if-else.
  for (int i = 0; i < N; i++) {
    const bool left = bitcount < bitpool;
    const bool more = b[i] >= 2 && b[i] < 16;
    const bool start = !more && v[i] == bitslice + 1 && bitpool > bitcount + 1;
    const int add = left ? (more ? 1 : (start ? 2 : 0)) : 0;
    b[i] += add;
    bitcount += add;
  }
  for (int i = 0; i < N; i++) {
    const int add = bitcount < bitpool && b[i] < 16 ? 1 : 0;
    b[i] += add;
    bitcount += add;
  }
  for (int i = 0; i < N; i++) bits[order[i]] = static_cast<int16_t>(b[i]);
}

template <int N>
int largest(const int16_t *v, const int *order, int floor) {
  constexpr int n = N;
  int m = floor;
  for (int i = 0; i < n; i++) m = std::max<int>(m, v[order[i]]);
  return m;
}

constexpr int kMonoOrder[2][8] = {{0, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14, 15}};
constexpr int kSteOrder[16] = {0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15};
constexpr int kSteOrder4[8] = {0, 8, 1, 9, 2, 10, 3, 11};

template <int NSB>
void alloc_mono(tSBC_ENC_PARAMS *p) {
  for (int ch = 0; ch < p->s16NumOfChannels; ch++) {
    bit_need<NSB>(p, ch, &p->s16BitNeed[sbc_ch_index(ch, 0)]);
    const int *order = kMonoOrder[ch];
    const int floor = p->s16AllocationMethod == SBC_SNR ? INT16_MIN : 0;
    allocate<NSB>(p->s16BitNeed, p->as16Bits, order, largest<NSB>(p->s16BitNeed, order, floor), p->s16BitPool);
  }
}

template <int NSB>
void alloc_ste(tSBC_ENC_PARAMS *p) {
  bit_need<NSB>(p, 0, &p->s16BitNeed[sbc_ch_index(0, 0)]);
  bit_need<NSB>(p, 1, &p->s16BitNeed[sbc_ch_index(1, 0)]);
  const int *order = NSB == 4 ? kSteOrder4 : kSteOrder;
  const int max_need =
      p->s16AllocationMethod == SBC_SNR ? p->s16MaxBitNeed : largest<2 * NSB>(p->s16BitNeed, order, 0);
  allocate<2 * NSB>(p->s16BitNeed, p->as16Bits, order, max_need, p->s16BitPool);
}

}  // namespace

void sbc_enc_bit_alloc_mono(tSBC_ENC_PARAMS *p) {
  p->s16NumOfSubBands == 4 ? alloc_mono<4>(p) : alloc_mono<8>(p);
}

void sbc_enc_bit_alloc_ste(tSBC_ENC_PARAMS *p) {
  p->s16NumOfSubBands == 4 ? alloc_ste<4>(p) : alloc_ste<8>(p);
}
