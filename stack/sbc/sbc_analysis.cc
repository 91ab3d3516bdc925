// The SBC analysis filter bank: a sliding history per channel, the prototype window and
// the matrixing of sbc_dct.cc.
#include <cstring>

#include "sbc_enc_int.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// The window's taps of rows j and j + 1 interleaved, so that one multiply-add gives
// C[i + 2·SB·j]·X[i + 2·SB·j] + C[i + 2·SB·(j+1)]·X[i + 2·SB·(j+1)] for four outputs i. Row 5
// is zero. Same 32-bit sums as the plain loop.
template <int SB>
struct PairedWindow {
  alignas(16) int16_t taps[3][4 * SB];
};
template <int SB>
constexpr PairedWindow<SB> make_paired(const std::array<int16_t, 10 * SB> &c) {
  PairedWindow<SB> w{};
  for (int pair = 0; pair < 3; pair++)
    for (int i = 0; i < 2 * SB; i++) {
      const int j = 2 * pair;
      w.taps[pair][2 * i] = c[i + 2 * SB * j];
      w.taps[pair][2 * i + 1] = j + 1 < 5 ? c[i + 2 * SB * (j + 1)] : 0;
    }
  return w;
}
constexpr PairedWindow<8> kPaired8 = make_paired<8>(sbc_enc_fine_window8);
constexpr PairedWindow<4> kPaired4 = make_paired<4>(sbc_enc_fine_window4);

template <int SB>
inline void window_block(const int16_t *x, const PairedWindow<SB> &w) {
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 2 * SB; i += 8) {
    __m128i lo = zero, hi = zero;
    for (int pair = 0; pair < 3; pair++) {
      const int j = 2 * pair;
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + i + 2 * SB * j));
      const __m128i b = j + 1 < 5 ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + i + 2 * SB * (j + 1)))
                                  : zero;
      const __m128i *t = reinterpret_cast<const __m128i *>(&w.taps[pair][2 * i]);
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), _mm_load_si128(t)));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), _mm_load_si128(t + 1)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&s32DCTY[i]), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&s32DCTY[i + 4]), hi);
  }
}
#endif

template <int SB>
inline void window_block_plain(const int16_t *x, const int16_t *window) {
  int32_t acc[2 * SB];
  for (int i = 0; i < 2 * SB; i++) acc[i] = int32_t{window[i]} * x[i];
  for (int j = 1; j < 5; j++)
    for (int i = 0; i < 2 * SB; i++) acc[i] += int32_t{window[i + 2 * SB * j]} * x[i + 2 * SB * j];
  for (int i = 0; i < 2 * SB; i++) s32DCTY[i] = acc[i];
}

template <int SB>
void analysis(tSBC_ENC_PARAMS *p, void (*idct)(const int32_t *, int32_t *)) {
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
#if defined(__SSE2__)
      if constexpr (SB == 8)
        window_block<8>(x, kPaired8);
      else
        window_block<4>(x, kPaired4);
#else
      window_block_plain<SB>(x, SB == 8 ? sbc_enc_fine_window8.data() : sbc_enc_fine_window4.data());
#endif
      idct(s32DCTY, &p->s32SbBuffer[sbc_sb_index(blk, ch, 0)]);
    }
    pcm += SB * nch;
  }
  p->ps16NextPcmBuffer += p->s16NumOfBlocks * SB * nch;
}

}  // namespace

void SbcAnalysisFilter8(tSBC_ENC_PARAMS *p) { analysis<8>(p, SBC_FastIDCT8); }

void SbcAnalysisFilter4(tSBC_ENC_PARAMS *p) { analysis<4>(p, SBC_FastIDCT4); }
