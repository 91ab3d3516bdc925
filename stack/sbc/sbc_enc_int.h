// Internal steps of the SBC encoder and its tables, shared by its files and its tests.
#pragma once
#include <array>
#include <bit>
#include <cstdint>

#include "sbc_encoder.h"

// The prototype filter of the SBC analysis bank in Q15 (80 taps for 8 subbands, 40 for
// 4): the first half as the standard lists it, the rest by mirror with two sign flips.
consteval std::array<int16_t, 80> sbc_make_window8() {
  constexpr int16_t half[41] = {0,    5,    11,   18,   27,   37,   48,   58,   66,    69,    65,
                                53,   30,   -6,   -54,  -115, 185,  263,  343,  418,   480,   521,
                                532,  502,  424,  290,  96,   -161, -480, -856, -1280, -1743, 2228,
                                2719, 3197, 3644, 4039, 4367, 4612, 4764, 4815};
  std::array<int16_t, 80> c{};
  for (int k = 0; k <= 40; k++) c[k] = half[k];
  for (int k = 41; k < 80; k++) c[k] = half[80 - k];
  c[48] = -2228;
  c[64] = -185;
  return c;
}
consteval std::array<int16_t, 40> sbc_make_window4() {
  constexpr int16_t half[21] = {0,    18,  49,  90,   126,   128,  61,   -100, 358,  670, 946,
                                1055, 848, 201, -944, -2544, 4443, 6389, 8081, 9235, 9644};
  std::array<int16_t, 40> c{};
  for (int k = 0; k <= 20; k++) c[k] = half[k];
  for (int k = 21; k < 40; k++) c[k] = half[40 - k];
  c[24] = -4443;
  c[32] = -358;
  return c;
}
inline constexpr std::array<int16_t, 80> sbc_enc_window8 = sbc_make_window8();
inline constexpr std::array<int16_t, 40> sbc_enc_window4 = sbc_make_window4();

// The prototype filter as the standard lists it (taps 0 to 40 and 0 to 20). Rounded to Q15
// its error leaks about -80 dB of a tone into the neighbouring subbands, enough to give them
// scale factors and, with loudness allocation, bits; so the filter bank windows with it
// rounded to the most bits an int16 holds: Q17 for 8 subbands, Q16 for 4.
inline constexpr double sbc_proto8_half[41] = {
    0.00000000E+00,  1.56575398E-04,  3.43256425E-04,  5.54620202E-04,  8.23919506E-04,  1.13992507E-03,
    1.47640169E-03,  1.78371725E-03,  2.01182542E-03,  2.10371989E-03,  1.99454554E-03,  1.61656283E-03,
    9.02154502E-04,  -1.78805361E-04, -1.64973098E-03, -3.49717454E-03, 5.65949473E-03,  8.02941163E-03,
    1.04584443E-02,  1.27472335E-02,  1.46525263E-02,  1.59045603E-02,  1.62208471E-02,  1.53184106E-02,
    1.29371806E-02,  8.85757540E-03,  2.92408442E-03,  -4.91578024E-03, -1.46404076E-02, -2.61098752E-02,
    -3.90751381E-02, -5.31873032E-02, 6.79989431E-02,  8.29847578E-02,  9.75753918E-02,  1.11196689E-01,
    1.23264548E-01,  1.33264415E-01,  1.40753505E-01,  1.45389847E-01,  1.46955068E-01};
inline constexpr double sbc_proto4_half[21] = {
    0.00000000E+00, 5.36548976E-04,  1.49188357E-03,  2.73370904E-03,  3.83720193E-03, 3.89205149E-03,
    1.86581691E-03, -3.06012286E-03, 1.09137620E-02,  2.04385087E-02,  2.88757392E-02, 3.21939290E-02,
    2.58767811E-02, 6.13245186E-03,  -2.88217274E-02, -7.76463494E-02, 1.35593274E-01, 1.94987841E-01,
    2.46636662E-01, 2.81828203E-01,  2.94315332E-01};

// Tap k of the full window (mirror and the two sign flips as for the Q15 tables).
constexpr double sbc_proto_tap(const double *half, int subbands, int k) {
  const int n = 10 * subbands;
  if (k == 6 * subbands) return -half[4 * subbands];
  if (k == 8 * subbands) return -half[2 * subbands];
  return k <= n / 2 ? half[k] : half[n - k];
}

constexpr int SBC_WINDOW8_SHIFT = 17;
constexpr int SBC_WINDOW4_SHIFT = 16;

template <int SB>
consteval std::array<int16_t, 10 * SB> sbc_make_fine_window() {
  std::array<int16_t, 10 * SB> c{};
  const double *half = SB == 8 ? sbc_proto8_half : sbc_proto4_half;
  const double scale = SB == 8 ? 1 << SBC_WINDOW8_SHIFT : 1 << SBC_WINDOW4_SHIFT;
  for (int k = 0; k < 10 * SB; k++) {
    const double v = sbc_proto_tap(half, SB, k) * scale;
    c[k] = static_cast<int16_t>(v < 0 ? v - 0.5 : v + 0.5);
  }
  return c;
}
inline constexpr std::array<int16_t, 80> sbc_enc_fine_window8 = sbc_make_fine_window<8>();
inline constexpr std::array<int16_t, 40> sbc_enc_fine_window4 = sbc_make_fine_window<4>();

// The largest magnitude a window output (five 16-bit samples times taps) can take.
template <int SB>
consteval int64_t sbc_window_bound(const std::array<int16_t, 10 * SB> &c) {
  int64_t most = 0;
  for (int i = 0; i < 2 * SB; i++) {
    int64_t sum = 0;
    for (int j = 0; j < 5; j++)
      sum += int64_t{c[i + 2 * SB * j] < 0 ? -c[i + 2 * SB * j] : c[i + 2 * SB * j]} * 32768;
    most = sum > most ? sum : most;
  }
  return most;
}
// Sums and differences of two outputs, as the matrixing folds them, must fit 32 bits.
static_assert(2 * sbc_window_bound<8>(sbc_enc_fine_window8) < INT32_MAX);
static_assert(2 * sbc_window_bound<4>(sbc_enc_fine_window4) < INT32_MAX);

// Loudness offsets of the standard, by sampling frequency index and subband.
inline constexpr int8_t sbc_enc_as16Offset4[4][4] = {
    {-1, 0, 0, 0}, {-2, 0, 0, 1}, {-2, 0, 0, 1}, {-2, 0, 0, 1}};
inline constexpr int8_t sbc_enc_as16Offset8[4][8] = {{-2, 0, 0, 0, 0, 0, 0, 1},
                                                     {-3, 0, 0, 0, 0, 0, 1, 2},
                                                     {-4, 0, 0, 0, 0, 0, 1, 2},
                                                     {-4, 0, 0, 0, 0, 0, 1, 2}};

inline constexpr int32_t sbc_enc_freq_hz[4] = {16000, 32000, 44100, 48000};

constexpr int SBC_HISTORY_LEN = 224;

// Index of a subband sample in s32SbBuffer and of a channel's subband in the 2 x 8 arrays.
constexpr int sbc_sb_index(int blk, int ch, int sb) {
  return (blk * SBC_MAX_NUM_OF_CHANNELS + ch) * SBC_MAX_NUM_OF_SUBBANDS + sb;
}
constexpr int sbc_ch_index(int ch, int sb) { return ch * SBC_MAX_NUM_OF_SUBBANDS + sb; }

// Static state of the one encoder.
extern int16_t s16X[SBC_HISTORY_LEN];
extern uint16_t ShiftCounter;
extern uint16_t EncMaxShiftCounter;
extern int32_t s32DCTY[16];
extern int32_t s32LRSum[SBC_MAX_NUM_OF_BLOCKS];
extern int32_t s32LRDiff[SBC_MAX_NUM_OF_BLOCKS];

void SbcAnalysisInit(void);
// Analysis of one frame: reads blocks x subbands x channels samples at ps16NextPcmBuffer,
// advances it and fills s32SbBuffer.
void SbcAnalysisFilter8(tSBC_ENC_PARAMS *p);
void SbcAnalysisFilter4(tSBC_ENC_PARAMS *p);
// Matrixing of the window outputs y (16 or 8 values) into 8 or 4 subband samples.
void SBC_FastIDCT8(const int32_t *y, int32_t *out);
void SBC_FastIDCT4(const int32_t *y, int32_t *out);

// Scale factor of a largest magnitude m (subband samples x 2^14): the smallest j in 0..15
// with m <= 32768 * 2^j, else 15.
constexpr int16_t sbc_scale_factor(uint64_t m) {
  if (m <= 32768) return 0;
  const int j = std::bit_width(m - 1) - 15;
  return static_cast<int16_t>(j > 15 ? 15 : j);
}

void sbc_enc_bit_alloc_mono(tSBC_ENC_PARAMS *p);
void sbc_enc_bit_alloc_ste(tSBC_ENC_PARAMS *p);

// Writes one frame at pu8NextPacket from the scale factors, bits and subband samples,
// sets u16PacketLength and advances pu8NextPacket.
void EncPacking(tSBC_ENC_PARAMS *p);

// The SBC CRC-8 (x^8 + x^4 + x^3 + x^2 + 1, initial 0x0F) over `nbits` bits, MSB first.
uint8_t sbc_enc_crc8(const uint8_t *data, int nbits);

// The largest bitpool a frame can carry at these settings.
int16_t sbc_enc_max_bitpool(int16_t mode, int16_t subbands);
