// SBC bit allocation as the standard gives it: bit needs from the scale factors, slices
// taken from the largest need down while the bitpool allows, then the unspent bits.
#include <algorithm>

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

// Allocates `bitpool` bits over the N entries of need/bits, visited in `order`
// (subband order; in stereo both channels of a subband in turn). N is fixed at compile
// time so that the loops over the entries unroll.
template <int N>
void allocate(const int16_t *need, int16_t *bits, const int *order, int max_need, int bitpool) {
  constexpr int n = N;
  // A slice's cost from a count of the bit needs: 2 per need at bitslice + 1, 1 per need
  // from bitslice + 2 to bitslice + 15, that window moved down by one value per slice.
  // Needs lie in -5..19 (scale factors 0..15 less the offsets); the slices stop at -22.
  constexpr int kBase = 24;  // counts of -24..39: the slices look from -21 to the largest need + 15
  uint8_t count[64] = {};
  for (int i = 0; i < n; i++) count[std::clamp<int>(need[order[i]], -kBase, 39) + kBase]++;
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
  for (int i = 0; i < n; i++) {
    const int v = need[order[i]];
    bits[order[i]] = static_cast<int16_t>(v < bitslice + 2 ? 0 : std::min(v - bitslice, 16));
  }
  for (int i = 0; i < n && bitcount < bitpool; i++) {
    const int k = order[i];
    if (bits[k] >= 2 && bits[k] < 16) {
      bits[k]++;
      bitcount++;
    } else if (need[k] == bitslice + 1 && bitpool > bitcount + 1) {
      bits[k] = 2;
      bitcount += 2;
    }
  }
  for (int i = 0; i < n && bitcount < bitpool; i++) {
    const int k = order[i];
    if (bits[k] < 16) {
      bits[k]++;
      bitcount++;
    }
  }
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
