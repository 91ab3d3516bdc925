// SBC frame writing: header, CRC-8, join bits, scale factors and quantised samples, all
// bit fields most significant bit first without gaps.
#include <array>

#include "sbc_enc_int.h"

namespace {

class BitWriter {
 public:
  explicit BitWriter(uint8_t *out) : out_(out) {}
  // nbits of at most 16; value has no bits above them.
  void put(uint32_t value, int nbits) {
    acc_ = (acc_ << nbits) | value;
    fill_ += nbits;
    if (fill_ >= 32) {
      fill_ -= 32;
      const uint32_t w = static_cast<uint32_t>(acc_ >> fill_);
      out_[pos_] = static_cast<uint8_t>(w >> 24);
      out_[pos_ + 1] = static_cast<uint8_t>(w >> 16);
      out_[pos_ + 2] = static_cast<uint8_t>(w >> 8);
      out_[pos_ + 3] = static_cast<uint8_t>(w);
      pos_ += 4;
    }
  }
  // Writes what is left, the last byte filled with zero bits; returns the bytes written.
  int finish() {
    while (fill_ >= 8) {
      fill_ -= 8;
      out_[pos_++] = static_cast<uint8_t>(acc_ >> fill_);
    }
    if (fill_ > 0) out_[pos_++] = static_cast<uint8_t>(acc_ << (8 - fill_));
    fill_ = 0;
    return pos_;
  }

 private:
  uint8_t *out_;
  uint64_t acc_ = 0;
  int fill_ = 0;
  int pos_ = 0;
};

// CRC-8 of one byte for each byte value (polynomial 0x1D, MSB first).
constexpr std::array<uint8_t, 256> make_crc_table() {
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 256; v++) {
    uint8_t c = static_cast<uint8_t>(v);
    for (int i = 0; i < 8; i++) c = static_cast<uint8_t>((c & 0x80) ? (c << 1) ^ 0x1D : c << 1);
    t[v] = c;
  }
  return t;
}
constexpr std::array<uint8_t, 256> kCrcTable = make_crc_table();

}  // namespace

uint8_t sbc_enc_crc8(const uint8_t *data, int nbits) {
  uint8_t crc = 0x0F;
  int i = 0;
  for (; i + 8 <= nbits; i += 8) crc = kCrcTable[crc ^ data[i >> 3]];
  for (; i < nbits; i++) {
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
    for (int sb = 0; sb < nsb; sb++) w.put(static_cast<uint32_t>(p->as16Join[sb] & 1), 1);
    side_bits += nsb;
  }
  for (int ch = 0; ch < nch; ch++)
    for (int sb = 0; sb < nsb; sb++)
      w.put(static_cast<uint32_t>(p->as16ScaleFactor[sbc_ch_index(ch, 0) + sb] & 0x0F), 4);
  side_bits += 4 * nsb * nch;

  // The quantiser of each coded subband, in the order its samples are written.
  struct Coded {
    int index, bits, shift;
    int64_t levels, offset;
  } coded[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
  int ncoded = 0;
  for (int ch = 0; ch < nch; ch++)
    for (int sb = 0; sb < nsb; sb++) {
      const int b = p->as16Bits[sbc_ch_index(ch, sb)];
      if (b == 0) continue;
      const int f = p->as16ScaleFactor[sbc_ch_index(ch, sb)];
      coded[ncoded++] = {sbc_ch_index(ch, sb), b, f + 14, (int64_t{1} << b) - 1, int64_t{1} << (f + 13)};
    }
  for (int blk = 0; blk < p->s16NumOfBlocks; blk++) {
    const int32_t *s = &p->s32SbBuffer[sbc_sb_index(blk, 0, 0)];
    for (int k = 0; k < ncoded; k++) {
      const Coded &c = coded[k];
      int64_t q = (c.levels * ((int64_t{s[c.index]} >> 2) + c.offset)) >> c.shift;
      // Only a sample beyond what scale factor 15 covers falls outside the levels.
      q = q < 0 ? 0 : (q > c.levels ? c.levels : q);
      w.put(static_cast<uint32_t>(q), c.bits);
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
