// The SBC analysis filter bank: a sliding history per channel, the prototype window and
// the matrixing of sbc_dct.cc.
#include <cstring>

#include "sbc_enc_int.h"

int16_t s16X[SBC_HISTORY_LEN];
uint16_t ShiftCounter;
uint16_t EncMaxShiftCounter;
int32_t s32DCTY[16];

void SbcAnalysisInit(void) {
  std::memset(s16X, 0, sizeof(s16X));
  ShiftCounter = 0;
}

namespace {

// Finds where the next block's newest sample (X[0]) goes. The window slides down the
// region and is copied back to its top once per cycle, so the history never moves sample
// by sample. `span` is the window length (80 or 40).
inline int next_block_pos(int sb, int span) {
  if (ShiftCounter >= EncMaxShiftCounter) {
    for (int ch_base = 0; ch_base + EncMaxShiftCounter + span <= SBC_HISTORY_LEN;
         ch_base += EncMaxShiftCounter + span) {
      std::memmove(&s16X[ch_base + EncMaxShiftCounter + sb], &s16X[ch_base], (span - sb) * sizeof(int16_t));
    }
    ShiftCounter = 0;
    return EncMaxShiftCounter;
  }
  ShiftCounter = static_cast<uint16_t>(ShiftCounter + sb);
  return EncMaxShiftCounter - ShiftCounter;
}

template <int SB>
void analysis(tSBC_ENC_PARAMS *p, const int16_t *window, void (*idct)(const int32_t *, int32_t *)) {
  constexpr int span = SB * 10;
  const int nch = p->s16NumOfChannels;
  const int region = EncMaxShiftCounter + span;
  const int16_t *pcm = p->ps16NextPcmBuffer;
  for (int blk = 0; blk < p->s16NumOfBlocks; blk++) {
    const int pos = next_block_pos(SB, span);
    for (int ch = 0; ch < nch; ch++) {
      int16_t *x = &s16X[ch * region + pos];
      // The block's first sample is the oldest: it goes to the highest new position.
      for (int t = 0; t < SB; t++) x[SB - 1 - t] = pcm[t * nch + ch];
      // Window: five taps per output, summed in the order that lets the compiler run the
      // 2·SB outputs side by side.
      int32_t acc[2 * SB];
      for (int i = 0; i < 2 * SB; i++) acc[i] = int32_t{window[i]} * x[i];
      for (int j = 1; j < 5; j++)
        for (int i = 0; i < 2 * SB; i++) acc[i] += int32_t{window[i + 2 * SB * j]} * x[i + 2 * SB * j];
      for (int i = 0; i < 2 * SB; i++) s32DCTY[i] = acc[i];
      idct(s32DCTY, &p->s32SbBuffer[sbc_sb_index(blk, ch, 0)]);
    }
    pcm += SB * nch;
  }
  p->ps16NextPcmBuffer += p->s16NumOfBlocks * SB * nch;
}

}  // namespace

void SbcAnalysisFilter8(tSBC_ENC_PARAMS *p) { analysis<8>(p, sbc_enc_window8.data(), SBC_FastIDCT8); }

void SbcAnalysisFilter4(tSBC_ENC_PARAMS *p) { analysis<4>(p, sbc_enc_window4.data(), SBC_FastIDCT4); }
