/*
 * Packs and unpacks the information elements of three codecs, and a one-byte payload header.
 * Builders and parsers mirror each other: byte 0 counts the bytes after it, byte 1 is the media
 * type, byte 2 the codec type, and the codec's fields follow. Builders check for stray bits before
 * writing, so a refused element leaves p_result untouched. Parsers fill p_ie before judging the
 * field values, so an error about a field still leaves the decoded values there. No state is kept
 * between calls.
 */
#include "a2d_api.h"

uint8_t A2D_BitsSet(uint8_t bits) {
  if (bits == 0) return 0;
  // Clearing the lowest set bit leaves zero only for a single bit: 0x20 & 0x1F is 0, giving 1,
  // while 0x30 & 0x2F is 0x20, giving 2.
  return (bits & (bits - 1)) == 0 ? 1 : 2;
}

namespace {

bool bitpool_ok(uint8_t v) { return v >= A2D_SBC_MIN_BITPOOL && v <= A2D_SBC_MAX_BITPOOL; }

// Exactly one bit of a wider mask.
bool one_bit(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

tA2D_STATUS A2D_BldSbcInfo(uint8_t media_type, const tA2D_SBC_CIE *p_ie, uint8_t *p_result) {
  if (p_ie == nullptr || p_result == nullptr) return A2D_INVALID_PARAMS;
  // The channel-mode and allocation masks fill the low bits of a byte, so a plain comparison finds
  // stray bits there. Fields with several bits or none pass, which lets the same builder write
  // capabilities.
  if ((p_ie->samp_freq & ~A2D_SBC_IE_SAMP_FREQ_MSK) != 0 || p_ie->ch_mode > A2D_SBC_IE_CH_MD_MSK ||
      (p_ie->block_len & ~A2D_SBC_IE_BLOCKS_MSK) != 0 ||
      (p_ie->num_subbands & ~A2D_SBC_IE_SUBBAND_MSK) != 0 ||
      p_ie->alloc_mthd > A2D_SBC_IE_ALLOC_MD_MSK || p_ie->max_bitpool < p_ie->min_bitpool ||
      !bitpool_ok(p_ie->min_bitpool) || !bitpool_ok(p_ie->max_bitpool))
    return A2D_INVALID_PARAMS;
  p_result[0] = A2D_SBC_INFO_LEN;
  p_result[1] = media_type;
  p_result[2] = A2D_MEDIA_CT_SBC;
  // 44 kHz with joint stereo gives 0x20 | 0x01 = 0x21.
  p_result[3] = static_cast<uint8_t>(p_ie->samp_freq | p_ie->ch_mode);
  p_result[4] = static_cast<uint8_t>(p_ie->block_len | p_ie->num_subbands | p_ie->alloc_mthd);
  p_result[5] = p_ie->min_bitpool;
  p_result[6] = p_ie->max_bitpool;
  return A2D_SUCCESS;
}

tA2D_STATUS A2D_ParsSbcInfo(tA2D_SBC_CIE *p_ie, const uint8_t *p_info, BOOLEAN for_caps) {
  if (p_ie == nullptr || p_info == nullptr) return A2D_INVALID_PARAMS;
  // Checked before the later bytes are read, as a shorter element may end earlier.
  if (p_info[0] != A2D_SBC_INFO_LEN) return A2D_WRONG_CODEC;
  // The media type (p_info[1]) is not looked at.
  if (p_info[2] != A2D_MEDIA_CT_SBC) return A2D_WRONG_CODEC;
  p_ie->samp_freq = p_info[3] & A2D_SBC_IE_SAMP_FREQ_MSK;
  p_ie->ch_mode = p_info[3] & A2D_SBC_IE_CH_MD_MSK;
  p_ie->block_len = p_info[4] & A2D_SBC_IE_BLOCKS_MSK;
  p_ie->num_subbands = p_info[4] & A2D_SBC_IE_SUBBAND_MSK;
  p_ie->alloc_mthd = p_info[4] & A2D_SBC_IE_ALLOC_MD_MSK;
  p_ie->min_bitpool = p_info[5];
  p_ie->max_bitpool = p_info[6];

  tA2D_STATUS status = A2D_SUCCESS;
  // The maximum is judged first: min 10 with max 5 reports the maximum, while min 1 with max 50
  // reports the minimum.
  if (!bitpool_ok(p_ie->max_bitpool) || p_ie->max_bitpool < p_ie->min_bitpool)
    status = A2D_BAD_MAX_BITPOOL;
  else if (!bitpool_ok(p_ie->min_bitpool))
    status = A2D_BAD_MIN_BITPOOL;
  // Capabilities may offer several values per field, so the bitpool verdict is the whole result.
  if (for_caps) return status;

  // These checks outrank a bitpool error, which is returned only if each field below holds exactly
  // one bit.
  if (A2D_BitsSet(p_ie->alloc_mthd) != 1) return A2D_BAD_ALLOC_MTHD;
  if (A2D_BitsSet(p_ie->num_subbands) != 1) return A2D_BAD_SUBBANDS;
  if (A2D_BitsSet(p_ie->block_len) != 1) return A2D_BAD_BLOCK_LEN;
  if (A2D_BitsSet(p_ie->ch_mode) != 1) return A2D_BAD_CH_MODE;
  if (A2D_BitsSet(p_ie->samp_freq) != 1) return A2D_BAD_SAMP_FREQ;
  return status;
}

tA2D_STATUS A2D_BldM12Info(uint8_t media_type, const tA2D_M12_CIE *p_ie, uint8_t *p_result) {
  if (p_ie == nullptr || p_result == nullptr) return A2D_INVALID_PARAMS;
  // Bit 15 of the bit rate must be clear because the vbr flag takes that place in byte 5.
  if ((p_ie->layer & ~0xE0) != 0 || (p_ie->ch_mode & ~0x0F) != 0 ||
      (p_ie->samp_freq & ~0x3F) != 0 || (p_ie->bitrate & 0x8000) != 0)
    return A2D_INVALID_PARAMS;
  p_result[0] = A2D_M12_INFO_LEN;
  p_result[1] = media_type;
  p_result[2] = A2D_MEDIA_CT_M12;
  p_result[3] = static_cast<uint8_t>(p_ie->layer | (p_ie->crc ? 0x10 : 0) | p_ie->ch_mode);
  p_result[4] = static_cast<uint8_t>((p_ie->mpf ? 0x40 : 0) | p_ie->samp_freq);
  // With vbr set and bitrate 0x0200, byte 5 is 0x80 | 0x02 = 0x82 and byte 6 is 0x00.
  p_result[5] = static_cast<uint8_t>((p_ie->vbr ? 0x80 : 0) | (p_ie->bitrate >> 8));
  p_result[6] = static_cast<uint8_t>(p_ie->bitrate & 0xFF);
  return A2D_SUCCESS;
}

tA2D_STATUS A2D_ParsM12Info(tA2D_M12_CIE *p_ie, const uint8_t *p_info, BOOLEAN for_caps) {
  if (p_ie == nullptr || p_info == nullptr) return A2D_INVALID_PARAMS;
  if (p_info[0] != A2D_M12_INFO_LEN) return A2D_WRONG_CODEC;
  if (p_info[2] != A2D_MEDIA_CT_M12) return A2D_WRONG_CODEC;
  p_ie->layer = p_info[3] & 0xE0;
  p_ie->crc = (p_info[3] & 0x10) ? 1 : 0;
  p_ie->ch_mode = p_info[3] & 0x0F;
  p_ie->mpf = (p_info[4] & 0x40) ? 1 : 0;
  p_ie->samp_freq = p_info[4] & 0x3F;
  p_ie->vbr = (p_info[5] & 0x80) ? 1 : 0;
  // Masking with 0x7F drops the vbr flag, so bytes 0x82 0x00 give 0x0200 again.
  p_ie->bitrate = static_cast<uint16_t>(((p_info[5] & 0x7F) << 8) | p_info[6]);
  if (for_caps) return A2D_SUCCESS;
  // A2D_BitsSet takes a uint8_t and would cut 0x0200 to 0, so the 16-bit mask needs one_bit.
  if (!one_bit(p_ie->bitrate)) return A2D_BAD_BIT_RATE;
  if (A2D_BitsSet(p_ie->samp_freq) != 1) return A2D_BAD_SAMP_FREQ;
  if (A2D_BitsSet(p_ie->ch_mode) != 1) return A2D_BAD_CH_MODE;
  if (A2D_BitsSet(p_ie->layer) != 1) return A2D_BAD_LAYER;
  return A2D_SUCCESS;
}

tA2D_STATUS A2D_BldM24Info(uint8_t media_type, const tA2D_M24_CIE *p_ie, uint8_t *p_result) {
  if (p_ie == nullptr || p_result == nullptr) return A2D_INVALID_PARAMS;
  // The low four bits of samp_freq must be clear because chnl shares byte 5 with it, and the bit
  // rate must leave bit 23 to the vbr flag.
  if ((p_ie->obj_type & 0x0F) != 0 || (p_ie->samp_freq & 0x000F) != 0 ||
      (p_ie->chnl & ~0x0C) != 0 || p_ie->bitrate > 0x7FFFFF)
    return A2D_INVALID_PARAMS;
  p_result[0] = A2D_M24_INFO_LEN;
  p_result[1] = media_type;
  p_result[2] = A2D_MEDIA_CT_M24;
  p_result[3] = p_ie->obj_type;
  p_result[4] = static_cast<uint8_t>(p_ie->samp_freq >> 8);
  // samp_freq 0x0080 with chnl 0x04 gives byte 4 = 0x00 and byte 5 = 0x84.
  p_result[5] = static_cast<uint8_t>((p_ie->samp_freq & 0xF0) | p_ie->chnl);
  // Bit rate 128000 is 0x01F400, so with vbr set the three bytes are 0x81 0xF4 0x00.
  p_result[6] = static_cast<uint8_t>((p_ie->vbr ? 0x80 : 0) | ((p_ie->bitrate >> 16) & 0x7F));
  p_result[7] = static_cast<uint8_t>((p_ie->bitrate >> 8) & 0xFF);
  p_result[8] = static_cast<uint8_t>(p_ie->bitrate & 0xFF);
  return A2D_SUCCESS;
}

tA2D_STATUS A2D_ParsM24Info(tA2D_M24_CIE *p_ie, const uint8_t *p_info, BOOLEAN for_caps) {
  if (p_ie == nullptr || p_info == nullptr) return A2D_INVALID_PARAMS;
  if (p_info[0] != A2D_M24_INFO_LEN) return A2D_WRONG_CODEC;
  if (p_info[2] != A2D_MEDIA_CT_M24) return A2D_WRONG_CODEC;
  p_ie->obj_type = p_info[3];
  p_ie->samp_freq = static_cast<uint16_t>((p_info[4] << 8) | (p_info[5] & 0xF0));
  p_ie->chnl = p_info[5] & 0x0C;
  p_ie->vbr = (p_info[6] & 0x80) ? 1 : 0;
  p_ie->bitrate = (static_cast<uint32_t>(p_info[6] & 0x7F) << 16) |
                  (static_cast<uint32_t>(p_info[7]) << 8) | p_info[8];
  if (for_caps) return A2D_SUCCESS;
  // Here the bit rate is a number, not a mask, so 0x01F400 passes with several bits set and only
  // zero is refused.
  if (p_ie->bitrate == 0) return A2D_BAD_BIT_RATE;
  if (A2D_BitsSet(p_ie->chnl) != 1) return A2D_BAD_CHANNEL;
  if (!one_bit(p_ie->samp_freq)) return A2D_BAD_SAMP_FREQ;
  if (A2D_BitsSet(p_ie->obj_type) != 1) return A2D_BAD_OBJ_TYPE;
  return A2D_SUCCESS;
}

// Only the low four bits of num are kept, so 17 is written as 1. A fragmented first packet with
// num 3 gives 0x80 | 0x40 | 0x03 = 0xC3.
void A2D_BldSbcMplHdr(uint8_t *p_dst, BOOLEAN frag, BOOLEAN start, BOOLEAN last, uint8_t num) {
  if (p_dst == nullptr) return;
  *p_dst = static_cast<uint8_t>((frag ? 0x80 : 0) | (start ? 0x40 : 0) | (last ? 0x20 : 0) |
                                (num & 0x0F));
}

void A2D_ParsSbcMplHdr(const uint8_t *p_src, BOOLEAN *p_frag, BOOLEAN *p_start, BOOLEAN *p_last,
                       uint8_t *p_num) {
  // One null pointer is enough to leave the other outputs unwritten.
  if (p_src == nullptr || p_frag == nullptr || p_start == nullptr || p_last == nullptr ||
      p_num == nullptr)
    return;
  *p_frag = (*p_src & 0x80) ? TRUE : FALSE;
  *p_start = (*p_src & 0x40) ? TRUE : FALSE;
  *p_last = (*p_src & 0x20) ? TRUE : FALSE;
  *p_num = *p_src & 0x0F;
}
