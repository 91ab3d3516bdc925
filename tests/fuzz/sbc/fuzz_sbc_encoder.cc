// SBC_Encoder_Init and SBC_Encoder on parameter records in range and out, with fuzzed PCM.
// The PCM and the output are heap buffers of exactly the size the parameters allow, so a
// read or write past either is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sbc_encoder.h"

namespace {

class Reader {
 public:
  Reader(const uint8_t *d, size_t n) : d_(d), n_(n) {}
  uint8_t u8() { return pos_ < n_ ? d_[pos_++] : 0; }
  int16_t s16() { return static_cast<int16_t>(u8() | u8() << 8); }
  const uint8_t *rest(size_t *n) const {
    *n = n_ - pos_;
    return d_ + pos_;
  }

 private:
  const uint8_t *d_;
  size_t n_, pos_ = 0;
};

void encode(tSBC_ENC_PARAMS &p, uint8_t frames, const uint8_t *pcm_bytes, size_t pcm_len) {
  const uint16_t frame_len = SBC_FrameLength(&p);
  size_t samples = pcm_len / 2;
  if (frame_len != 0)
    samples = static_cast<size_t>(frames) * p.s16NumOfBlocks * p.s16NumOfSubBands * p.s16NumOfChannels;
  int16_t *pcm = new int16_t[samples];
  std::memset(pcm, 0, samples * sizeof(int16_t));
  std::memcpy(pcm, pcm_bytes, std::min(samples * 2, pcm_len & ~size_t{1}));
  const size_t out_len = static_cast<size_t>(frames) * frame_len;
  uint8_t *out = new uint8_t[out_len];
  p.ps16PcmBuffer = pcm;
  p.pu8Packet = out;
  p.u8NumPacketToEncode = frames;
  SBC_Encoder(&p);
  if (p.u16PacketLength != 0 && static_cast<size_t>(p.pu8NextPacket - out) != out_len) std::abort();
  delete[] out;
  delete[] pcm;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setenv("PLATFORM_LOG", "/dev/null", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Reader r(data, size);
  const uint8_t flags = r.u8();
  tSBC_ENC_PARAMS p{};
  p.s16SamplingFreq = r.s16();
  p.s16ChannelMode = r.s16();
  p.s16NumOfSubBands = r.s16();
  p.s16NumOfBlocks = r.s16();
  p.s16AllocationMethod = r.s16();
  if (flags & 1) {  // folded into SBC's ranges
    p.s16SamplingFreq &= 3;
    p.s16ChannelMode &= 3;
    p.s16NumOfSubBands = (p.s16NumOfSubBands & 1) ? 8 : 4;
    p.s16NumOfBlocks = static_cast<int16_t>(4 * ((p.s16NumOfBlocks & 3) + 1));
    p.s16AllocationMethod &= 1;
  }
  p.u16BitRate = static_cast<uint16_t>(r.s16());
  const int16_t bitpool = r.s16();
  // Mostly a few frames per call, so that runs stay quick; 240 to 255 as they stand.
  auto frames = [](uint8_t v) { return static_cast<uint8_t>(v >= 240 ? v : v % 16); };
  const uint8_t frames1 = frames(r.u8()), frames2 = frames(r.u8());
  const int16_t spoil = r.s16();
  SBC_Encoder_Init(&p);
  if (flags & 2) p.s16BitPool = bitpool;
  size_t n;
  const uint8_t *pcm = r.rest(&n);
  encode(p, frames1, pcm, n);
  // A second call continues the history; it may come with a changed record.
  if (flags & 4) p.s16BitPool = bitpool;
  if (flags & 8) p.s16NumOfSubBands = spoil;
  if (flags & 16) p.s16NumOfChannels = spoil;
  if (flags & 32) p.s16ChannelMode = spoil;
  encode(p, frames2, pcm + n / 2, n - n / 2);
  return 0;
}
