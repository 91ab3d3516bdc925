// Internal steps of the SBC encoder and its tables, shared by its files and its tests.
#pragma once
#include <array>
#include <bit>
#include <cstdint>

#include "sbc_encoder.h"

// The prototype filter of the SBC analysis bank in Q15 (80 taps for 8 subbands, 40 for
// 4): the first half as the standard lists it, the rest by mirror with two sign flips.
consteval std::array<int16_t, 80> sbc_make_window8() {
  constexpr int16_t half[41] = {0,    5,    11,   18,   27,   37,   48,    58,    66,    69,   65,
                                53,   30,   -6,   -54,  -115, 185,  263,   343,   418,   480,  521,
                                532,  502,  424,  290,  96,   -161, -480,  -856,  -1280, -1743, 2228,
                                2719, 3197, 3644, 4039, 4367, 4612, 4764,  4815};
  std::array<int16_t, 80> c{};
  for (int k = 0; k <= 40; k++) c[k] = half[k];
  for (int k = 41; k < 80; k++) c[k] = half[80 - k];
  c[48] = -2228;
  c[64] = -185;
  return c;
}
consteval std::array<int16_t, 40> sbc_make_window4() {
  constexpr int16_t half[21] = {0,   18,  49,   90,   126,   128,   61,   -100, 358,  670, 946,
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
