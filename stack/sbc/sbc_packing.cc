// SBC frame writing: header, CRC-8, join bits, scale factors and quantised samples, all
// bit fields most significant bit first without gaps.
#include "sbc_enc_int.h"

namespace {

class BitWriter {
 public:
  explicit BitWriter(uint8_t *out) : out_(out) {}
  void put(uint32_t value, int nbits) {
    acc_ = (acc_ << nbits) | (value & ((uint64_t{1} << nbits) - 1));
    fill_ += nbits;
    while (fill_ >= 8) {
      fill_ -= 8;
      out_[pos_++] = static_cast<uint8_t>(acc_ >> fill_);
    }
  }
  // Fills the last byte with zero bits; returns the bytes written.
  int finish() {
    if (fill_ > 0) put(0, 8 - fill_);
    return pos_;
  }

 private:
  uint8_t *out_;
  uint64_t acc_ = 0;
  int fill_ = 0;
  int pos_ = 0;
};

}  // namespace

uint8_t sbc_enc_crc8(const uint8_t *data, int nbits) {
  uint8_t crc = 0x0F;
  for (int i = 0; i < nbits; i++) {
    const int bit = (data[i >> 3] >> (7 - (i & 7))) & 1;
    const int top = crc >> 7;
    crc = static_cast<uint8_t>(crc << 1);
    if (top ^ bit) crc ^= 0x1D;
  }
  return crc;
}

void EncPacking(tSBC_ENC_PARAMS *p) {
  const int nsb = p->s16NumOfSubBands;
  const int nch = p->s16NumOfChannels;
  uint8_t *frame = p->pu8NextPacket;
  frame[0] = SBC_SYNC_WORD;
  frame[1] = static_cast<uint8_t>(p->FrameHeader);
  frame[2] = static_cast<uint8_t>(p->s16BitPool);
  frame[3] = 0;
  BitWriter w(frame + 4);
  int side_bits = 0;
  if (p->s16ChannelMode == SBC_JOINT_STEREO) {
    for (int sb = 0; sb < nsb; sb++) w.put(static_cast<uint32_t>(p->as16Join[sb]), 1);
    side_bits += nsb;
  }
  for (int ch = 0; ch < nch; ch++)
    for (int sb = 0; sb < nsb; sb++)
      w.put(static_cast<uint32_t>(p->as16ScaleFactor[sbc_ch_index(ch, 0) + sb]), 4);
  side_bits += 4 * nsb * nch;

  for (int blk = 0; blk < p->s16NumOfBlocks; blk++) {
    for (int ch = 0; ch < nch; ch++) {
      const int32_t *s = &p->s32SbBuffer[sbc_sb_index(blk, ch, 0)];
      for (int sb = 0; sb < nsb; sb++) {
        const int b = p->as16Bits[sbc_ch_index(ch, sb)];
        if (b == 0) continue;
        const int f = p->as16ScaleFactor[sbc_ch_index(ch, sb)];
        const int64_t levels = (int64_t{1} << b) - 1;
        int64_t q = (levels * ((int64_t{s[sb]} >> 2) + (int64_t{1} << (f + 13)))) >> (f + 14);
        // Only a sample beyond what scale factor 15 covers falls outside the levels.
        if (q < 0) q = 0;
        if (q > levels) q = levels;
        w.put(static_cast<uint32_t>(q), b);
      }
    }
  }
  const int len = 4 + w.finish();
  // The CRC covers the header byte and bitpool, then the join and scale-factor bits; the
  // side bits are whole bytes except with joint stereo on 4 subbands.
  uint8_t crc_in[2 + 9];
  crc_in[0] = frame[1];
  crc_in[1] = frame[2];
  for (int i = 0; i < (side_bits + 7) / 8; i++) crc_in[2 + i] = frame[4 + i];
  frame[3] = sbc_enc_crc8(crc_in, 16 + side_bits);
  p->u16PacketLength = static_cast<uint16_t>(len);
  p->pu8NextPacket += len;
}
