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

// The copy is of a fixed size and overlaps upwards: all of it is read before it is written.
template <int N>
inline void move_up(int16_t *dst, const int16_t *src) {
#if defined(__SSE2__)
  constexpr int kVec = N / 8;
  __m128i v[kVec];
  for (int i = 0; i < kVec; i++) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 8 * i));
  __m128i tail = _mm_setzero_si128();
  if constexpr (N % 8 == 4) tail = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(src + 8 * kVec));
  for (int i = 0; i < kVec; i++) _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 8 * i), v[i]);
  if constexpr (N % 8 == 4) _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + 8 * kVec), tail);
  static_assert(N % 4 == 0);
#else
  std::memmove(dst, src, N * sizeof(int16_t));
#endif
}

// Finds where the next block's newest sample (X[0]) goes. The window slides down the
// region and is copied back to its top once per cycle, so the history never moves sample
// by sample. The counter and the region size come in as locals: the history is int16_t,
// which may alias the uint16_t globals, so they would be read again after each store.
template <int SB>
inline int next_block_pos(uint16_t &counter, int most) {
  constexpr int sb = SB, span = 10 * SB;
  if (counter >= most) {
    for (int ch_base = 0; ch_base + most + span <= SBC_HISTORY_LEN; ch_base += most + span) {
      move_up<span - sb>(&s16X[ch_base + most + sb], &s16X[ch_base]);
    }
    counter = 0;
    return most;
  }
  counter = static_cast<uint16_t>(counter + sb);
  return most - counter;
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

// cos x for the matrix below, where the standard library's is not constexpr.
constexpr double const_cos(double x) {
  constexpr double pi = 3.14159265358979323846;
  while (x > pi) x -= 2 * pi;
  while (x < -pi) x += 2 * pi;
  double term = 1, sum = 1;
  for (int n = 1; n < 30; n++) {
    term *= -x * x / ((2 * n - 1) * (2 * n));
    sum += term;
  }
  return sum;
}

// Matrixing folded as in sbc_dct.cc: a0 = Y[M/2], a_n = Y[M/2 + n] + Y[M/2 - n] for n up to
// M/2, a_n = Y[M/2 + n] - Y[5M/2 - n] above, so S[k] = a0 + sum cos((k + 1/2) n pi / M) a_n.
// The cosines in Q15 as multiply-add pairs: for a_(2p+1) and a_(2p+2), the coefficients of
// subbands 0 to 3 (then 4 to 7) interleaved; a_M has cosine 0 and pads the last pair.
template <int SB>
struct PairedMatrix {
  alignas(16) int16_t c[SB / 2][2 * SB];  // [pair][2 * subband + (0, 1)]
};
template <int SB>
consteval PairedMatrix<SB> make_matrix() {
  PairedMatrix<SB> m{};
  for (int n = 1; n <= SB; n++)
    for (int k = 0; k < SB; k++) {
      const double v = const_cos((k + 0.5) * n * 3.14159265358979323846 / SB) * 32768;
      m.c[(n - 1) / 2][2 * k + (n - 1) % 2] = static_cast<int16_t>(v < 0 ? v - 0.5 : v + 0.5);
    }
  return m;
}
constexpr PairedMatrix<4> kMatrix4 = make_matrix<4>();

// The folded values (under 2^31) are split as hi·2^16 + lo, both 16 bits, and each half
// goes through the multiply-adds, so the matrixing keeps their full precision. Every pair
// is shifted before the sum so that no sum passes 2^31 whatever the input (checked above). With the window
// in Q(15 + W), S × 2^14 = (sum cos·a) >> (1 + W) =
// sum (c·hi >> W) + (sum (c·lo >> W) >> 16) + (a0 >> (1 + W)).
// The largest magnitude each sum of the matrixing below can reach from the largest window
// outputs: a product pair, the pairs' sums of both halves, and the subband sample.
template <int SB>
consteval bool matrix_sums_fit(int64_t y) {
  constexpr int w = SB == 8 ? SBC_WINDOW8_SHIFT - 15 : SBC_WINDOW4_SHIFT - 15;
  constexpr int pairs = 2;  // per output, for each half (8 subbands: each of E and O)
  const int64_t hi = (2 * y + (1 << 15)) >> 16, lo = 32768, c = 32767;
  const int64_t pair_hi = 2 * hi * c, pair_lo = 2 * lo * c;
  const int64_t part = pairs * (pair_hi >> w) + ((pairs * (pair_lo >> w)) >> 16);
  const int64_t sample = (SB == 8 ? 2 * part : part) + (y >> (1 + w));
  return pair_hi <= INT32_MAX && pair_lo <= INT32_MAX && pairs * (pair_lo >> w) <= INT32_MAX &&
         sample <= INT32_MAX;
}
static_assert(matrix_sums_fit<8>(sbc_window_bound<8>(sbc_enc_fine_window8)));
static_assert(matrix_sums_fit<4>(sbc_window_bound<4>(sbc_enc_fine_window4)));

template <int SB>
inline __m128i fold_matrix(__m128i a, __m128i b, __m128i a0, const PairedMatrix<SB> &m, int h) {
  constexpr int w = SB == 8 ? SBC_WINDOW8_SHIFT - 15 : SBC_WINDOW4_SHIFT - 15;
  const __m128i round = _mm_set1_epi32(1 << 15);
  const __m128i ha = _mm_srai_epi32(_mm_add_epi32(a, round), 16);
  const __m128i hb = _mm_srai_epi32(_mm_add_epi32(b, round), 16);
  const __m128i la = _mm_sub_epi32(a, _mm_slli_epi32(ha, 16));
  const __m128i lb = _mm_sub_epi32(b, _mm_slli_epi32(hb, 16));
  const __m128i hi = _mm_packs_epi32(ha, hb);
  const __m128i lo = _mm_packs_epi32(la, lb);
  __m128i sh = _mm_setzero_si128(), sl = _mm_setzero_si128();
  for (int p = 0; p < SB / 2; p++) {
    __m128i bh, bl;
    switch (p) {
      case 0:
        bh = _mm_shuffle_epi32(hi, 0x00);
        bl = _mm_shuffle_epi32(lo, 0x00);
        break;
      case 1:
        bh = _mm_shuffle_epi32(hi, 0x55);
        bl = _mm_shuffle_epi32(lo, 0x55);
        break;
      case 2:
        bh = _mm_shuffle_epi32(hi, 0xAA);
        bl = _mm_shuffle_epi32(lo, 0xAA);
        break;
      default:
        bh = _mm_shuffle_epi32(hi, 0xFF);
        bl = _mm_shuffle_epi32(lo, 0xFF);
        break;
    }
    const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i *>(m.c[p]) + h);
    sh = _mm_add_epi32(sh, _mm_srai_epi32(_mm_madd_epi16(bh, c), w));
    sl = _mm_add_epi32(sl, _mm_srai_epi32(_mm_madd_epi16(bl, c), w));
  }
  return _mm_add_epi32(_mm_add_epi32(sh, _mm_srai_epi32(sl, 16)), _mm_srai_epi32(a0, 1 + w));
}

template <int SB>
// `first` holds X[0..7] and, with 4 subbands, `second` X[8..15]: they come in registers, as
// a load right after narrower stores would wait for them.
inline void window(const int16_t *x, __m128i first, __m128i second, const PairedWindow<SB> &w, __m128i *y) {
  for (int i = 0; i < 2 * SB; i += 8) {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    for (int pair = 0; pair < 3; pair++) {
      const int j = 2 * pair;
      const __m128i a =
          i + j == 0 ? first : _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + i + 2 * SB * j));
      const int at = i + 2 * SB * (j + 1);
      const __m128i b = j + 1 >= 5  ? _mm_setzero_si128()
                        : SB == 4 && at == 8
                            ? second
                            : _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + at));
      const __m128i *t = reinterpret_cast<const __m128i *>(&w.taps[pair][2 * i]);
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), _mm_load_si128(t)));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), _mm_load_si128(t + 1)));
    }
    y[i / 4] = lo;
    y[i / 4 + 1] = hi;
  }
}

// With 8 subbands the matrix splits further: S[k] = E[k] + O[k] and S[7 - k] = E[k] - O[k],
// E from a0 and the even a_n, O from the odd ones, so each half is a 4 × 4 product.
struct HalfMatrix8 {
  alignas(16) int16_t odd[2][8];   // pairs (a1, a3), (a5, a7); subbands 0 to 3 interleaved
  alignas(16) int16_t even[2][8];  // pairs (a2, a4), (a6, a8); a8 has cosine 0
};
consteval HalfMatrix8 make_half_matrix8() {
  HalfMatrix8 m{};
  const int odd_n[4] = {1, 3, 5, 7}, even_n[4] = {2, 4, 6, 8};
  for (int j = 0; j < 4; j++)
    for (int k = 0; k < 4; k++) {
      const double o = const_cos((k + 0.5) * odd_n[j] * 3.14159265358979323846 / 8) * 32768;
      const double e = const_cos((k + 0.5) * even_n[j] * 3.14159265358979323846 / 8) * 32768;
      m.odd[j / 2][2 * k + j % 2] = static_cast<int16_t>(o < 0 ? o - 0.5 : o + 0.5);
      m.even[j / 2][2 * k + j % 2] = static_cast<int16_t>(e < 0 ? e - 0.5 : e + 0.5);
    }
  return m;
}
constexpr HalfMatrix8 kHalf8 = make_half_matrix8();

inline __m128i pair_products(__m128i hi, __m128i lo, int lane0, const int16_t (*c)[8]) {
  constexpr int w = SBC_WINDOW8_SHIFT - 15;
  const __m128i c0 = _mm_load_si128(reinterpret_cast<const __m128i *>(c[0]));
  const __m128i c1 = _mm_load_si128(reinterpret_cast<const __m128i *>(c[1]));
  __m128i h0, h1, l0, l1;
  if (lane0 == 0) {
    h0 = _mm_shuffle_epi32(hi, 0x00), h1 = _mm_shuffle_epi32(hi, 0x55);
    l0 = _mm_shuffle_epi32(lo, 0x00), l1 = _mm_shuffle_epi32(lo, 0x55);
  } else {
    h0 = _mm_shuffle_epi32(hi, 0xAA), h1 = _mm_shuffle_epi32(hi, 0xFF);
    l0 = _mm_shuffle_epi32(lo, 0xAA), l1 = _mm_shuffle_epi32(lo, 0xFF);
  }
  const __m128i sh =
      _mm_add_epi32(_mm_srai_epi32(_mm_madd_epi16(h0, c0), w), _mm_srai_epi32(_mm_madd_epi16(h1, c1), w));
  const __m128i sl =
      _mm_add_epi32(_mm_srai_epi32(_mm_madd_epi16(l0, c0), w), _mm_srai_epi32(_mm_madd_epi16(l1, c1), w));
  return _mm_add_epi32(sh, _mm_srai_epi32(sl, 16));
}

inline void window_and_matrix8(const int16_t *x, __m128i first, int32_t *out) {
  __m128i y[4];  // Y[0..3], Y[4..7], Y[8..11], Y[12..15]
  window<8>(x, first, _mm_setzero_si128(), kPaired8, y);
  const __m128i rev = _mm_shuffle_epi32(y[0], 0x1B);  // Y3 Y2 Y1 Y0
  const __m128i a = _mm_add_epi32(_mm_or_si128(_mm_srli_si128(y[1], 4), _mm_slli_si128(y[2], 12)), rev);
  const __m128i b = _mm_sub_epi32(_mm_srli_si128(y[2], 4), _mm_shuffle_epi32(y[3], 0x1B));
  // a1 a3 a5 a7 and a2 a4 a6 a8
  const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), 0x88));
  const __m128i even = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), 0xDD));
  const __m128i round = _mm_set1_epi32(1 << 15);
  const __m128i ho = _mm_srai_epi32(_mm_add_epi32(odd, round), 16);
  const __m128i he = _mm_srai_epi32(_mm_add_epi32(even, round), 16);
  const __m128i hi = _mm_packs_epi32(ho, he);
  const __m128i lo = _mm_packs_epi32(_mm_sub_epi32(odd, _mm_slli_epi32(ho, 16)),
                                     _mm_sub_epi32(even, _mm_slli_epi32(he, 16)));
  const __m128i o = pair_products(hi, lo, 0, kHalf8.odd);
  const __m128i e = _mm_add_epi32(pair_products(hi, lo, 2, kHalf8.even),
                                  _mm_srai_epi32(_mm_shuffle_epi32(y[1], 0x00), SBC_WINDOW8_SHIFT - 14));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_add_epi32(e, o));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4), _mm_shuffle_epi32(_mm_sub_epi32(e, o), 0x1B));
}

inline void window_and_matrix4(const int16_t *x, __m128i first, __m128i second, int32_t *out) {
  __m128i y[2];  // Y[0..3], Y[4..7]
  window<4>(x, first, second, kPaired4, y);
  const __m128i p = _mm_or_si128(_mm_srli_si128(y[0], 12), _mm_slli_si128(y[1], 4));  // Y3 Y4 Y5 Y6
  const __m128i q = _mm_unpacklo_epi64(_mm_shuffle_epi32(y[0], 0x01),                 // Y1 Y0
                                       _mm_sub_epi32(_mm_setzero_si128(), _mm_shuffle_epi32(y[1], 0xFF)));
  const __m128i a = _mm_add_epi32(p, q);  // a1 a2 a3, and a lane of cosine 0
  const __m128i a0 = _mm_shuffle_epi32(y[0], 0xAA);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), fold_matrix<4>(a, a, a0, kMatrix4, 0));
}

inline __m128i reverse8(__m128i v) {
  return _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1B), 0x1B), 0x4E);
}

// A block's samples of each channel, newest first (X[0] upward): the block's first sample
// is the oldest. Reads exactly the block's SB × nch samples.
template <int SB>
inline void new_samples(const int16_t *pcm, int nch, __m128i *v) {
  const __m128i zero = _mm_setzero_si128();
  if constexpr (SB == 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pcm));
    if (nch == 1) {
      v[0] = reverse8(a);
      return;
    }
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pcm + 8));
    const __m128i left =
        _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
    v[0] = reverse8(left);
    v[1] = reverse8(_mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16)));
  } else {
    if (nch == 1) {
      v[0] = _mm_shufflelo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pcm)), 0x1B);
      return;
    }
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pcm));
    v[0] = _mm_shufflelo_epi16(_mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), zero), 0x1B);
    v[1] = _mm_shufflelo_epi16(_mm_packs_epi32(_mm_srai_epi32(a, 16), zero), 0x1B);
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

// The channel count is a template parameter so that each block's loop over the channels
// unrolls: a 4-subband mono block is only 4 samples.
template <int SB, int NCH>
void analysis(tSBC_ENC_PARAMS *p, void (*idct)(const int32_t *, int32_t *)) {
  constexpr int span = SB * 10;
  constexpr int nch = NCH;
  const int most = EncMaxShiftCounter;
  const int region = most + span;
  uint16_t counter = ShiftCounter;
  const int16_t *pcm = p->ps16NextPcmBuffer;
  const int blocks = p->s16NumOfBlocks;
#if defined(__SSE2__)
  __m128i last_fresh[NCH], last_first[NCH], first_before[NCH];
  for (int ch = 0; ch < NCH; ch++) last_fresh[ch] = last_first[ch] = first_before[ch] = _mm_setzero_si128();
#endif
  for (int blk = 0; blk < blocks; blk++) {
    const int pos = next_block_pos<SB>(counter, most);
#if defined(__SSE2__)
    (void)idct;
    __m128i fresh[2];
    new_samples<SB>(pcm, nch, fresh);
    for (int ch = 0; ch < nch; ch++) {
      int16_t *x = &s16X[ch * region + pos];
      int32_t *out = &p->s32SbBuffer[sbc_sb_index(blk, ch, 0)];
      if constexpr (SB == 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(x), fresh[ch]);
        window_and_matrix8(x, fresh[ch], out);
      } else {
        // A block moves the window by 4 samples: its X[4..7] are the last block's new
        // samples and its X[8..15] the X[0..7] of the block before, both still in registers.
        _mm_storel_epi64(reinterpret_cast<__m128i *>(x), fresh[ch]);
        const __m128i older = blk >= 1 ? last_fresh[ch] : _mm_loadl_epi64(reinterpret_cast<const __m128i *>(x + 4));
        const __m128i first = _mm_unpacklo_epi64(fresh[ch], older);
        const __m128i second = blk >= 2 ? first_before[ch] : _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + 8));
        window_and_matrix4(x, first, second, out);
        first_before[ch] = last_first[ch];
        last_first[ch] = first;
        last_fresh[ch] = fresh[ch];
      }
    }
#else
    for (int ch = 0; ch < nch; ch++) {
      int16_t *x = &s16X[ch * region + pos];
      // The block's first sample is the oldest: it goes to the highest new position.
      for (int t = 0; t < SB; t++) x[SB - 1 - t] = pcm[t * nch + ch];
      window_block_plain<SB>(x, SB == 8 ? sbc_enc_fine_window8.data() : sbc_enc_fine_window4.data());
      idct(s32DCTY, &p->s32SbBuffer[sbc_sb_index(blk, ch, 0)]);
    }
#endif
    pcm += SB * nch;
  }
  ShiftCounter = counter;
  p->ps16NextPcmBuffer += blocks * SB * nch;
}

}  // namespace

void SbcAnalysisFilter8(tSBC_ENC_PARAMS *p) {
  p->s16NumOfChannels == 1 ? analysis<8, 1>(p, SBC_FastIDCT8) : analysis<8, 2>(p, SBC_FastIDCT8);
}

void SbcAnalysisFilter4(tSBC_ENC_PARAMS *p) {
  p->s16NumOfChannels == 1 ? analysis<4, 1>(p, SBC_FastIDCT4) : analysis<4, 2>(p, SBC_FastIDCT4);
}
