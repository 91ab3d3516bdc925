// SBC bit allocation as the standard gives it: bit needs from the scale factors, slices
// taken from the largest need down while the bitpool allows, then the unspent bits.
#include <algorithm>

#include "sbc_enc_int.h"

namespace {

// Bit needs of `nsb` subbands of one channel.
void bit_need(const tSBC_ENC_PARAMS *p, int ch, int16_t *need) {
  const int nsb = p->s16NumOfSubBands;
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

// Allocates `bitpool` bits over the `n` entries of need/bits, visited in `order`
// (subband order; in stereo both channels of a subband in turn).
void allocate(const int16_t *need, int16_t *bits, const int *order, int n, int max_need, int bitpool) {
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

int largest(const int16_t *v, const int *order, int n, int floor) {
  int m = floor;
  for (int i = 0; i < n; i++) m = std::max<int>(m, v[order[i]]);
  return m;
}

constexpr int kMonoOrder[2][8] = {{0, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14, 15}};
constexpr int kSteOrder[16] = {0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15};
constexpr int kSteOrder4[8] = {0, 8, 1, 9, 2, 10, 3, 11};

}  // namespace

void sbc_enc_bit_alloc_mono(tSBC_ENC_PARAMS *p) {
  const int nsb = p->s16NumOfSubBands;
  for (int ch = 0; ch < p->s16NumOfChannels; ch++) {
    bit_need(p, ch, &p->s16BitNeed[sbc_ch_index(ch, 0)]);
    const int *order = kMonoOrder[ch];
    const int floor = p->s16AllocationMethod == SBC_SNR ? INT16_MIN : 0;
    allocate(p->s16BitNeed, p->as16Bits, order, nsb, largest(p->s16BitNeed, order, nsb, floor),
             p->s16BitPool);
  }
}

void sbc_enc_bit_alloc_ste(tSBC_ENC_PARAMS *p) {
  const int nsb = p->s16NumOfSubBands;
  bit_need(p, 0, &p->s16BitNeed[sbc_ch_index(0, 0)]);
  bit_need(p, 1, &p->s16BitNeed[sbc_ch_index(1, 0)]);
  const int *order = nsb == 4 ? kSteOrder4 : kSteOrder;
  const int max_need =
      p->s16AllocationMethod == SBC_SNR ? p->s16MaxBitNeed : largest(p->s16BitNeed, order, 2 * nsb, 0);
  allocate(p->s16BitNeed, p->as16Bits, order, 2 * nsb, max_need, p->s16BitPool);
}
