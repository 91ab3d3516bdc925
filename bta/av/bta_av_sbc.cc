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

namespace {
using tUpConv = UINT32 (*)(const UINT8 *, UINT8 *, UINT32, UINT32, UINT32 *);

// The converter serves one stream at a time and runs on the glue's encode thread.
struct tBTA_AV_SBC_UPS_CB {
  INT32 cur_pos;  // accumulator; above 0 the held frame still owes repeats
  INT32 src_sps;
  INT32 dst_sps;
  tUpConv p_act;
  UINT16 bits;
  UINT16 n_channels;
  INT16 cur_l;
  INT16 cur_r;
  UINT8 div;
};

tBTA_AV_SBC_UPS_CB bta_av_sbc_ups_cb;

INT16 rd16(const UINT8 *p) { return static_cast<INT16>(static_cast<UINT16>(p[0] | (p[1] << 8))); }
INT16 rd8(const UINT8 *p) { return static_cast<INT16>((static_cast<int>(p[0]) - 128) * 256); }

// One source frame: 8-bit samples are unsigned, mono is copied to both channels.
template <bool kEight, bool kMono>
struct Src {
  static constexpr UINT32 kUnit = (kEight ? 1 : 2) * (kMono ? 1 : 2);
  static INT16 sample(const UINT8 *p) { return kEight ? rd8(p) : rd16(p); }
  static void read(const UINT8 *p, INT16 *l, INT16 *r) {
    *l = sample(p);
    *r = kMono ? *l : sample(p + kUnit / 2);
  }
};
using Src16s = Src<false, false>;
using Src16m = Src<false, true>;
using Src8s = Src<true, false>;
using Src8m = Src<true, true>;

// Sample and hold: each source frame is emitted until the accumulator, raised by the
// destination rate per frame and lowered by the source rate per output, is spent. Works in
// whole 4-byte output frames, so a destination of any size is never overrun.
template <typename S>
UINT32 up_sample(const UINT8 *p_src, UINT8 *p_dst, UINT32 src_bytes, UINT32 dst_bytes, UINT32 *p_ret) {
  tBTA_AV_SBC_UPS_CB &cb = bta_av_sbc_ups_cb;
  UINT32 room = dst_bytes / 4;
  const UINT32 units = src_bytes / S::kUnit;
  UINT32 out = 0;
  UINT32 taken = 0;
  auto emit = [&]() {
    UINT8 *d = p_dst + 4 * out;
    d[0] = static_cast<UINT8>(cb.cur_l);
    d[1] = static_cast<UINT8>(static_cast<UINT16>(cb.cur_l) >> 8);
    d[2] = static_cast<UINT8>(cb.cur_r);
    d[3] = static_cast<UINT8>(static_cast<UINT16>(cb.cur_r) >> 8);
    out++;
    room--;
    cb.cur_pos -= cb.src_sps;
  };
  while (cb.cur_pos > 0 && room > 0) emit();
  while (cb.cur_pos <= 0 && taken < units && room > 0) {
    S::read(p_src + taken * S::kUnit, &cb.cur_l, &cb.cur_r);
    taken++;
    cb.cur_pos += cb.dst_sps;
    while (cb.cur_pos > 0 && room > 0) emit();
  }
  *p_ret = taken * S::kUnit;
  return out * 4;
}

UINT32 bta_av_sbc_up_sample_16s(const UINT8 *s, UINT8 *d, UINT32 sb, UINT32 db, UINT32 *r) { return up_sample<Src16s>(s, d, sb, db, r); }
UINT32 bta_av_sbc_up_sample_16m(const UINT8 *s, UINT8 *d, UINT32 sb, UINT32 db, UINT32 *r) { return up_sample<Src16m>(s, d, sb, db, r); }
UINT32 bta_av_sbc_up_sample_8s(const UINT8 *s, UINT8 *d, UINT32 sb, UINT32 db, UINT32 *r) { return up_sample<Src8s>(s, d, sb, db, r); }
UINT32 bta_av_sbc_up_sample_8m(const UINT8 *s, UINT8 *d, UINT32 sb, UINT32 db, UINT32 *r) { return up_sample<Src8m>(s, d, sb, db, r); }
}  // namespace

void bta_av_sbc_init_up_sample(UINT32 src_sps, UINT32 dst_sps, UINT16 bits, UINT16 n_channels) {
  tBTA_AV_SBC_UPS_CB &cb = bta_av_sbc_ups_cb;
  cb.cur_pos = -1;
  // Rates beyond INT32 are no PCM rate; cut so the accumulator cannot overflow.
  cb.src_sps = static_cast<INT32>(src_sps > 0x3FFFFFFF ? 0x3FFFFFFF : src_sps);
  cb.dst_sps = static_cast<INT32>(dst_sps > 0x3FFFFFFF ? 0x3FFFFFFF : dst_sps);
  cb.bits = bits;
  cb.n_channels = n_channels;
  if (n_channels == 1) {
    cb.p_act = bits == 8 ? bta_av_sbc_up_sample_8m : bta_av_sbc_up_sample_16m;
    cb.div = bits == 8 ? 1 : 2;
  } else {
    cb.p_act = bits == 8 ? bta_av_sbc_up_sample_8s : bta_av_sbc_up_sample_16s;
    cb.div = bits == 8 ? 2 : 4;
  }
}

UINT32 bta_av_sbc_up_sample(const void *p_src, void *p_dst, UINT32 src_samples, UINT32 dst_samples,
                            UINT32 *p_ret) {
  if (p_ret == nullptr) return 0;
  *p_ret = 0;
  const tBTA_AV_SBC_UPS_CB &cb = bta_av_sbc_ups_cb;
  // Before initialisation, or with a zero source rate that would repeat one frame forever.
  if (cb.p_act == nullptr || cb.src_sps <= 0 || p_src == nullptr || p_dst == nullptr) return 0;
  return cb.p_act(static_cast<const UINT8 *>(p_src), static_cast<UINT8 *>(p_dst), src_samples, dst_samples, p_ret);
}
