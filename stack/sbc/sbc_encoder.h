// The SBC encoder (low-complexity subband codec of the A2DP specification) in integer
// arithmetic: 16-bit PCM in, SBC frames out. One encoder exists in the process: the
// filter history and scratch arrays are static, and its calls come from one task.
#pragma once
#include <cstdint>

constexpr int16_t SBC_sf16000 = 0;
constexpr int16_t SBC_sf32000 = 1;
constexpr int16_t SBC_sf44100 = 2;
constexpr int16_t SBC_sf48000 = 3;

constexpr int16_t SBC_MONO = 0;
constexpr int16_t SBC_DUAL = 1;
constexpr int16_t SBC_STEREO = 2;
constexpr int16_t SBC_JOINT_STEREO = 3;

constexpr int16_t SBC_LOUDNESS = 0;
constexpr int16_t SBC_SNR = 1;

constexpr int SBC_MAX_NUM_OF_SUBBANDS = 8;
constexpr int SBC_MAX_NUM_OF_CHANNELS = 2;
constexpr int SBC_MAX_NUM_OF_BLOCKS = 16;

constexpr uint8_t SBC_SYNC_WORD = 0x9C;

struct tSBC_ENC_PARAMS {
  int16_t s16SamplingFreq;      // in: 0 16 kHz, 1 32 kHz, 2 44.1 kHz, 3 48 kHz
  int16_t s16ChannelMode;       // in: 0 mono, 1 dual channel, 2 stereo, 3 joint stereo
  int16_t s16NumOfSubBands;     // in: 4 or 8
  int16_t s16NumOfChannels;     // set by init
  int16_t s16NumOfBlocks;       // in: 4, 8, 12 or 16
  int16_t s16AllocationMethod;  // in: 0 loudness, 1 SNR
  int16_t s16BitPool;           // set by init from the bit rate; the caller may change it
  uint16_t u16BitRate;          // in: kbit/s
  uint8_t u8NumPacketToEncode;  // frames per SBC_Encoder call, 1 to 255; 1 after each call
  int16_t as16Join[SBC_MAX_NUM_OF_SUBBANDS];
  int16_t s16MaxBitNeed;  // the frame's largest scale factor
  int16_t as16ScaleFactor[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
  int16_t *ps16NextPcmBuffer;
  int16_t *ps16PcmBuffer;  // interleaved left, right when there are two channels
  int16_t s16BitNeed[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
  int32_t s32SbBuffer[SBC_MAX_NUM_OF_BLOCKS * SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
  int16_t as16Bits[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
  uint8_t *pu8Packet;
  uint8_t *pu8NextPacket;
  uint16_t FrameHeader;
  uint16_t u16PacketLength;  // bytes of the last frame written; 0 when nothing was written
};

void SBC_Encoder_Init(tSBC_ENC_PARAMS *p);
// Encodes u8NumPacketToEncode frames from ps16PcmBuffer into pu8Packet back to back.
// Out-of-range parameters write nothing (u16PacketLength 0).
void SBC_Encoder(tSBC_ENC_PARAMS *p);

// Bytes of one frame at these settings, the bitpool capped as the encoder caps it; 0 when
// the settings are out of range.
uint16_t SBC_FrameLength(const tSBC_ENC_PARAMS *p);
