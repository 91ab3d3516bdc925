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
  const int8_t *offset = nsb == 4 ? sbc_enc_as16Offset4[p->s16SamplingFreq]
                                  : sbc_enc_as16Offset8[p->s16SamplingFreq];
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
void allocate(const int16_t *need, int16_t *bits, const int *order, int n, int max_need,
              int bitpool) {
  int bitcount = 0;
  int slicecount = 0;
  int bitslice = max_need + 1;
  // Bit needs are at least -5: below -21 a slice takes nothing, which only a bitpool
  // above what the subbands can carry would reach (the caller caps it).
  do {
    bitslice--;
    bitcount += slicecount;
    slicecount = 0;
    for (int i = 0; i < n; i++) {
      const int v = need[order[i]];
      if (v > bitslice + 1 && v < bitslice + 16)
        slicecount++;
      else if (v == bitslice + 1)
        slicecount += 2;
    }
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
    allocate(p->s16BitNeed, p->as16Bits, order, nsb,
             largest(p->s16BitNeed, order, nsb, floor), p->s16BitPool);
  }
}

void sbc_enc_bit_alloc_ste(tSBC_ENC_PARAMS *p) {
  const int nsb = p->s16NumOfSubBands;
  bit_need(p, 0, &p->s16BitNeed[sbc_ch_index(0, 0)]);
  bit_need(p, 1, &p->s16BitNeed[sbc_ch_index(1, 0)]);
  const int *order = nsb == 4 ? kSteOrder4 : kSteOrder;
  const int max_need = p->s16AllocationMethod == SBC_SNR
                           ? p->s16MaxBitNeed
                           : largest(p->s16BitNeed, order, 2 * nsb, 0);
  allocate(p->s16BitNeed, p->as16Bits, order, 2 * nsb, max_need, p->s16BitPool);
}
