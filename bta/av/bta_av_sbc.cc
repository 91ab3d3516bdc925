// SBC configuration checks and the media payload header the audio glue uses.
#include "a2d_api.h"
#include "bta_av_int.h"

namespace {
constexpr UINT8 kNsSampFreq = 0xC4;
constexpr UINT8 kNsChMode = 0xC6;
constexpr UINT8 kNsBlockLen = 0xDD;
constexpr UINT8 kNsSubbands = 0xC8;
constexpr UINT8 kNsAllocMthd = 0xCA;
constexpr UINT8 kNsMaxBitpool = 0xCE;
constexpr UINT8 kNsMinBitpool = 0xCC;
constexpr UINT8 kFail = 10;
}  // namespace

UINT8 bta_av_sbc_cfg_in_cap(const UINT8 *p_cfg, const tA2D_SBC_CIE *p_cap) {
  tA2D_SBC_CIE cfg{};
  const tA2D_STATUS status = A2D_ParsSbcInfo(&cfg, p_cfg, FALSE);
  if (status != A2D_SUCCESS) return status;
  if ((cfg.samp_freq & p_cap->samp_freq) == 0) return kNsSampFreq;
  if ((cfg.ch_mode & p_cap->ch_mode) == 0) return kNsChMode;
  if ((cfg.block_len & p_cap->block_len) == 0) return kNsBlockLen;
  if ((cfg.num_subbands & p_cap->num_subbands) == 0) return kNsSubbands;
  if ((cfg.alloc_mthd & p_cap->alloc_mthd) == 0) return kNsAllocMthd;
  if (cfg.max_bitpool > p_cap->max_bitpool) return kNsMaxBitpool;
  if (cfg.min_bitpool < p_cap->min_bitpool) return kNsMinBitpool;
  return 0;
}

UINT8 bta_av_sbc_cfg_for_cap(UINT8 *p_peer, const tA2D_SBC_CIE *, const tA2D_SBC_CIE *p_pref) {
  tA2D_SBC_CIE peer{};
  const tA2D_STATUS status = A2D_ParsSbcInfo(&peer, p_peer, TRUE);
  if (status != A2D_SUCCESS) return status;
  tA2D_SBC_CIE res = peer;
  struct Field {
    const char *name;
    UINT8 peer;
    UINT8 pref;
    UINT8 *out;
  };
  const Field fields[] = {
      {"ch_mode", peer.ch_mode, p_pref->ch_mode, &res.ch_mode},
      {"samp_freq", peer.samp_freq, p_pref->samp_freq, &res.samp_freq},
      {"block_len", peer.block_len, p_pref->block_len, &res.block_len},
      {"num_subbands", peer.num_subbands, p_pref->num_subbands, &res.num_subbands},
      {"alloc_mthd", peer.alloc_mthd, p_pref->alloc_mthd, &res.alloc_mthd},
  };
  for (const Field &f : fields) {
    if ((f.peer & f.pref) == 0) {
      APPL_TRACE_ERROR("bta_av_sbc_cfg_for_cap: %s(0x%02X) not supported", f.name, f.pref);
      return kFail;
    }
    *f.out = f.pref;
  }
  if (p_pref->max_bitpool != 0 && p_pref->max_bitpool < peer.max_bitpool) res.max_bitpool = p_pref->max_bitpool;
  if (p_pref->min_bitpool != 0 && p_pref->min_bitpool > peer.min_bitpool) res.min_bitpool = p_pref->min_bitpool;
  A2D_BldSbcInfo(0, &res, p_peer);
  return 0;
}

void bta_av_sbc_bld_hdr(BT_HDR *p_buf, UINT16 fr_per_pkt) {
  // The header goes into the byte in front of the payload; without one there is no room.
  if (p_buf == nullptr || p_buf->offset == 0) return;
  p_buf->offset--;
  p_buf->len++;
  A2D_BldSbcMplHdr(p_buf->data + p_buf->offset, FALSE, FALSE, FALSE, static_cast<uint8_t>(fr_per_pkt));
}
