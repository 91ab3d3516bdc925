// The AV module's audio call-outs for an SBC-only source: configuration choice and checks,
// the peer's sink end points, the media path's codec calls and its packets.
#include <cstring>

#include "android_log.h"
#include "bta_av_api.h"
#include "bta_sys.h"
#include "btapp_av.h"
#include "btapp_glue.h"
#include "vex_av_codec.h"
#include "vex_cfg.h"

// Answers the AV module's audio call-outs for an SBC source. Discovery picks a sink entry for the
// peer, each offered end point is checked against the local SBC capability and recorded there, and
// one answer settles the codec. A configuration set by the peer takes co_setconfig instead, which
// names the peer's other recorded end points in its reply. Opening, starting and reading packets
// then work through the codec state in btui_av_cb. The current sink index and bta_av_co_inc tie
// these calls together, so discovery has to come before the configuration calls.
const tA2D_SBC_CIE bta_av_co_sbc_cap = {0x20, 0x01, 0x10, 0x04, 0x01, 53, 2};
// Working copy of the preferences: bta_av_co_reset restores it from the capability and co_init
// sets its channel mode.
tA2D_SBC_CIE bta_av_co_sbc_pref = {0x20, 0x01, 0x10, 0x04, 0x01, 53, 2};
// Baseline that co_setconfig compares the peer's choice with to decide on a reconfiguration.
const UINT8 default_bta_av_co_current_codec_info[AVDT_CODEC_SIZE] = {6, 0, 0, 0x21, 0x15, 2, 0x20, 0, 0, 0};
const UINT8 default_bta_av_co_peer_sbc_info[AVDT_CODEC_SIZE] = {6, 0, 0, 0xFF, 0xFF, 2, 0x20, 0, 0, 0};
// Handed out as it stands when the preferred codec is A2D_MEDIA_CT_M12; nothing from the peer's
// end point goes into it.
const UINT8 default_bta_av_co_peer_m12_info[AVDT_CODEC_SIZE] = {6, 0, 1, 0x34, 0x02, 0x88, 0, 0, 0, 0};

// One entry per peer. num_good == 0 marks an entry as free, so clearing that count is enough to
// release it.
tBTA_AV_CO_SINK bta_av_co_snk[BTA_AV_CO_NUM_SNK];
UINT8 bta_av_co_snk_idx = 0;
// Zero until co_setconfig sets it to 1; later getconfig and open calls count it up, and close or
// reset clears it. While it is nonzero, discovery keeps the current sink entry.
UINT8 bta_av_co_inc = 0;
tA2D_SBC_CIE bta_av_co_open_cie;

namespace {

// Nonzero once an SBC end point has been examined; co_getconfig settles nothing before that and
// clears it when it does.
UINT8 bta_av_co_sep_info_idx_temp = 0;
// Used twice: co_getconfig returns it while no end point is settled, and co_setconfig refuses a
// codec other than SBC with it.
constexpr UINT8 kStatusNotChosen = 10;
constexpr UINT8 kStatusBadCodec = 13;

const char *codec_name(UINT8 t) {
  switch (t) {
    case 0: return "SBC";
    case 1: return "MPEG-1,2";
    case 2: return "MPEG-2,4";
    case 4: return "ATRAC Family";
    default: return "Unknown Codec Type";
  }
}
void log_codec(const char *fn, UINT8 t) { APPL_TRACE_DEBUG("%s codec_type: %s", fn, codec_name(t)); }

// The modulo keeps the access inside the array whatever the index holds.
tBTA_AV_CO_SINK &cur() { return bta_av_co_snk[bta_av_co_snk_idx % BTA_AV_CO_NUM_SNK]; }

bool lpm_on() { return zor_appl_cfg.lpm_mode == 1; }

}  // namespace

void bta_av_co_reset(void) {
  std::memset(bta_av_co_snk, 0, sizeof(bta_av_co_snk));
  bta_av_co_snk_idx = 0;
  bta_av_co_inc = 0;
  bta_av_co_sep_info_idx_temp = 0;
  bta_av_co_sbc_pref = bta_av_co_sbc_cap;
  std::memset(&bta_av_co_open_cie, 0, sizeof(bta_av_co_open_cie));
}

// The framework's streaming state: taken and not used.
void bta_av_co_set_av_streaming(UINT32 state) { APPL_TRACE_DEBUG("bta_av_co_set_av_streaming %u", state); }

namespace {

// Offers a single end point: index 0 succeeds, and a higher index gets FALSE, with the protection
// outputs already cleared.
BOOLEAN co_init(UINT8 *p_codec_type, UINT8 *p_codec_info, UINT8 *p_num_protect, UINT8 *p_protect_info,
                UINT8 index) {
  *p_num_protect = 0;
  if (p_protect_info != nullptr) *p_protect_info = 0;
  if (index != 0) return FALSE;
  bta_av_co_sbc_pref.ch_mode = A2D_SBC_IE_CH_MD_JOINT;
  // Frees the sink entries, so peers found earlier have to be discovered again.
  for (tBTA_AV_CO_SINK &s : bta_av_co_snk) s.num_good = 0;
  *p_codec_type = A2D_MEDIA_CT_SBC;
  tA2D_STATUS st = A2D_BldSbcInfo(BTUI_MEDIA_AUDIO, &bta_av_co_sbc_cap, p_codec_info);
  if (st != A2D_SUCCESS) {
    APPL_TRACE_ERROR("bta_av_co_audio_init ERROR -> A2D_BldSbcInfo failed %d", st);
    return FALSE;
  }
  std::memcpy(btui_av_cb.cfg_codec_info, p_codec_info, AVDT_CODEC_SIZE);
  APPL_TRACE_DEBUG("  bta_av_co_audio_init Codec Info: %0x:%0x:%0x:%0x:%0x:%0x", p_codec_info[1], p_codec_info[2],
                   p_codec_info[3], p_codec_info[4], p_codec_info[5], p_codec_info[6]);
  btui_codec_init();
  return TRUE;
}

void co_disc_res(tBTA_AV_HNDL, UINT8 num_seps, UINT8 num_snk, const BD_ADDR addr) {
  // A configuration is already in progress: the entry co_setconfig selected stays current and only
  // its good count restarts.
  if (bta_av_co_inc) {
    cur().num_good = 0;
    APPL_TRACE_DEBUG("bta_av_co_audio_disc_res in :%d good: %d", bta_av_co_snk_idx, cur().num_good);
    return;
  }
  for (UINT8 i = 0; i < BTA_AV_CO_NUM_SNK; ++i) {
    tBTA_AV_CO_SINK &s = bta_av_co_snk[i];
    // The first entry that is free or already belongs to this address is taken. With entry 0 in
    // use by another peer and entry 1 free, the index becomes 1.
    if (s.num_good == 0 || std::memcmp(s.bd_addr, addr, BD_ADDR_LEN) == 0) {
      bta_av_co_snk_idx = i;
      s.num_seps = num_seps;
      s.num_snk = num_snk;
      s.num_good = 0;
      s.num_rec = 0;
      s.num_rec_prev = 0;
      std::memcpy(s.bd_addr, addr, BD_ADDR_LEN);
      APPL_TRACE_DEBUG("bta_av_co_audio_disc_res out :%d good: %d", i, s.num_good);
      return;
    }
  }
  APPL_TRACE_DEBUG("bta_av_co_audio_disc_res: no free sink entry");
}

UINT8 co_getconfig(tBTA_AV_HNDL, UINT8 codec_type, UINT8 *p_codec_info, UINT8 *p_sep_info_idx, UINT8 seid,
                   UINT8 *p_num_protect, UINT8 *) {
  log_codec("bta_av_co_audio_getconfig", codec_type);
  *p_num_protect = 0;
  tBTA_AV_CO_SINK &s = cur();
  // Two records per peer: a further end point is checked but not stored.
  tBTA_AV_CO_SEP scratch{};
  tBTA_AV_CO_SEP *rec = &scratch;
  if (s.num_rec < BTA_AV_CO_NUM_SEP) {
    rec = &s.sep[s.num_rec];
  } else {
    APPL_TRACE_DEBUG("bta_av_co_audio_getconfig: %d records kept, seid %d checked only", s.num_rec, seid);
  }
  // The check below works on this copy; the caller's p_codec_info is written only once a codec is
  // settled.
  std::memcpy(rec->codec_info, p_codec_info, AVDT_CODEC_SIZE);
  if (codec_type == A2D_MEDIA_CT_SBC) {
    const UINT8 st = bta_av_sbc_cfg_for_cap(rec->codec_info, &bta_av_co_sbc_cap, &bta_av_co_sbc_pref);
    s.num_rec_prev = s.num_rec;
    bta_av_co_sep_info_idx_temp = static_cast<UINT8>(rec->sep_info_idx + 1);
    if (btui_av_cb.pref_codec == A2D_MEDIA_CT_SBC) btui_av_cb.sep_info_idx = *p_sep_info_idx;
    std::memcpy(btui_av_cb.cfg_codec_info, rec->codec_info, AVDT_CODEC_SIZE);
    if (st == 0) {
      // Counts scratch end points too, so num_good can exceed the stored records; readers of sep[]
      // have to clamp it.
      ++s.num_good;
      if (rec != &scratch) ++s.num_rec;
      rec->seid = seid;
      rec->sep_info_idx = *p_sep_info_idx;
      // A usable SBC end point ends the search early by becoming the last one. With num_seps 3 and
      // index 0, num_seps drops to 1, and the test below (0 == 1 - 1) settles the choice in this
      // call.
      if (s.num_seps > 0 && *p_sep_info_idx < s.num_seps - 1) s.num_seps = static_cast<UINT8>(*p_sep_info_idx + 1);
    }
  } else {
    APPL_TRACE_DEBUG("bta_av_co_audio_getconfig  unsuported codec_type %d", codec_type);
  }
  UINT8 result = kStatusNotChosen;
  // Until the last end point is reached the caller gets kStatusNotChosen and p_codec_info stays
  // unchanged.
  if (bta_av_co_sep_info_idx_temp != 0 && s.num_seps > 0 && rec->sep_info_idx == s.num_seps - 1) {
    *p_sep_info_idx = btui_av_cb.sep_info_idx;
    bta_av_co_sep_info_idx_temp = 0;
    APPL_TRACE_DEBUG("bta_av_co_audio_getconfig : Setting codec_type as %s", codec_name(btui_av_cb.pref_codec));
    if (btui_av_cb.pref_codec == A2D_MEDIA_CT_SBC) {
      btui_av_cb.codec_state = 1;
      std::memcpy(btui_av_cb.cur_codec_info, btui_av_cb.cfg_codec_info, AVDT_CODEC_SIZE);
      std::memcpy(p_codec_info, btui_av_cb.cfg_codec_info, AVDT_CODEC_SIZE);
      result = 0;
    } else if (btui_av_cb.pref_codec == A2D_MEDIA_CT_M12) {
      btui_av_cb.codec_state = 3;
      std::memcpy(btui_av_cb.cur_codec_info, default_bta_av_co_peer_m12_info, AVDT_CODEC_SIZE);
      std::memcpy(p_codec_info, default_bta_av_co_peer_m12_info, AVDT_CODEC_SIZE);
      result = 0;
    } else {
      APPL_TRACE_ERROR("bta_av_co_audio_getconfig : Unsupported codec_type!!!");
      result = kStatusBadCodec;
    }
  }
  // Counts only when the peer's configuration has already set it to 1; a zero must stay zero, as
  // discovery reads it as no configuration in progress.
  if (result != kStatusBadCodec && bta_av_co_inc) ++bta_av_co_inc;
  return result;
}

// Judges the configuration the peer chose and replies through ci_setconfig, for a refusal as well
// as for an acceptance.
void co_setconfig(tBTA_AV_HNDL hndl, UINT8 codec_type, const UINT8 *p_codec_info, UINT8 seid, const BD_ADDR addr,
                  UINT8 num_protect, const UINT8 *) {
  log_codec("bta_av_co_audio_setconfig", codec_type);
  UINT8 status = 0, category = 0;
  if (codec_type == A2D_MEDIA_CT_SBC) {
    const UINT8 st = bta_av_sbc_cfg_in_cap(p_codec_info, &bta_av_co_sbc_cap);
    // Content protection is refused first, so its status wins even when the codec check failed
    // too.
    if (num_protect != 0) {
      status = 0xE0;
      category = AVDT_CAT_PROTECT;
    } else if (st != 0) {
      status = st;
      category = AVDT_CAT_CODEC;
    }
  } else {
    status = kStatusNotChosen;
  }
  std::memcpy(btui_av_cb.cur_codec_info, p_codec_info, AVDT_CODEC_SIZE);
  bta_av_co_inc = 1;
  btui_av_cb.cur_codec_idx = 0;
  // Holds the peer's other end points; it cannot overflow because the loop below is clamped to the
  // same size.
  UINT8 seids[BTA_AV_CO_NUM_SEP];
  UINT8 num = 0;
  for (UINT8 i = 0; i < BTA_AV_CO_NUM_SNK; ++i) {
    tBTA_AV_CO_SINK &s = bta_av_co_snk[i];
    if (s.num_good == 0 || std::memcmp(s.bd_addr, addr, BD_ADDR_LEN) != 0) continue;
    bta_av_co_snk_idx = i;
    APPL_TRACE_DEBUG("bta_av_co_audio_getconfig idx: %d", i);
    // Recording starts over, so a following co_getconfig fills the entry from its first record.
    s.num_rec = 0;
    const int good = s.num_good < BTA_AV_CO_NUM_SEP ? s.num_good : BTA_AV_CO_NUM_SEP;
    for (int j = 0; j < good; ++j) {
      // The end point being configured is left out: records with seids 1 and 2 and a request for
      // seid 1 give the list {2}.
      if (s.sep[j].seid == seid) continue;
      seids[num++] = s.sep[j].seid;
      APPL_TRACE_DEBUG("bta_av_co_audio_getconfig seid[%d]: %d", j, s.sep[j].seid);
    }
    break;
  }
  // Compares bytes 1 to 6 and skips the length in byte 0. A byte 6 other than 0x20 is already
  // enough to ask for a reconfiguration.
  const BOOLEAN recfg = std::memcmp(p_codec_info + 1, default_bta_av_co_current_codec_info + 1, 6) != 0;
  btapp_av_ops().ci_setconfig(hndl, status, category, num, num ? seids : nullptr, recfg);
}

void co_open(tBTA_AV_HNDL, UINT8 codec_type, const UINT8 *p_codec_info, UINT16 mtu) {
  log_codec("bta_av_co_audio_open", codec_type);
  APPL_TRACE_DEBUG("bta_av_co_audio_open mtu:%d", mtu);
  APPL_TRACE_DEBUG("bta_av_co_audio_open codec info: %02x %02x %02x %02x %02x %02x", p_codec_info[1],
                   p_codec_info[2], p_codec_info[3], p_codec_info[4], p_codec_info[5], p_codec_info[6]);
  std::memcpy(btui_av_cb.cur_codec_info, p_codec_info, AVDT_CODEC_SIZE);
  if (bta_av_co_inc) ++bta_av_co_inc;
  // Each opened stream counts its timestamps from zero.
  btui_av_cb.media_timestamp = 0;
  if (codec_type == A2D_MEDIA_CT_SBC) btui_av_sbc_codec_init(p_codec_info, mtu);
}

void co_close(tBTA_AV_HNDL, UINT8 codec_type, UINT16) {
  log_codec("bta_av_co_audio_close", codec_type);
  // Lets the next discovery choose a sink entry again.
  bta_av_co_inc = 0;
  btui_codec_close(codec_type);
}

void co_start(tBTA_AV_HNDL, UINT8 codec_type) {
  log_codec("bta_av_co_audio_start", codec_type);
  // Low power mode is woken and switched off before the codec starts; co_stop turns it on again
  // only after the codec has stopped.
  if (lpm_on()) {
    __android_log_print(ANDROID_LOG_WARN, "VEXD", "Disabling LPM");
    btapp_av_ops().lpm_wake();
    btapp_av_ops().lpm_set(FALSE);
  }
  if (codec_type == A2D_MEDIA_CT_SBC) btui_codec_start(0);
}

void co_stop(tBTA_AV_HNDL, UINT8 codec_type) {
  log_codec("bta_av_co_audio_stop", codec_type);
  btui_codec_stop(codec_type);
  if (lpm_on()) {
    __android_log_print(ANDROID_LOG_WARN, "VEXD", "Re-enabling LPM");
    btapp_av_ops().lpm_set(TRUE);
  }
}

// Returns the next encoded packet, or nullptr with both outputs untouched when none is ready. The
// caller gets the buffer itself, not a copy.
BT_HDR *co_src_data_path(UINT8 codec_type, UINT32 *p_len, UINT32 *p_timestamp) {
  BT_HDR *p = btui_codec_readbuf(codec_type);
  if (p == nullptr) return nullptr;
  // The header is built before the length is read, so *p_len covers what it adds.
  bta_av_sbc_bld_hdr(p, p->layer_specific);
  *p_len = p->len;
  *p_timestamp = btui_av_cb.media_timestamp;
  // The packet's event field carries its timestamp step. The packet goes out with the value before
  // the addition: after an open, a first packet with step 640 gets 0 and the second gets 640.
  btui_av_cb.media_timestamp += p->event;
  return p;
}

void co_delay(tBTA_AV_HNDL hndl, UINT16 delay) {
  APPL_TRACE_ERROR("bta_av_co_audio_delay handle: x%x, delay:0x%x", hndl, delay);
}

}  // namespace

// Filled by position, so the order must follow the members of tBTA_AV_CO_FUNCTS.
const tBTA_AV_CO_FUNCTS bta_av_a2d_cos = {
    co_init, co_disc_res, co_getconfig, co_setconfig, co_open, co_close, co_start, co_stop, co_src_data_path,
    co_delay,
};

void bta_av_co_audio_drop(tBTA_AV_HNDL hndl) { APPL_TRACE_ERROR("bta_av_co_audio_drop dropped: x%x", hndl); }

// Finds the current peer's first record of this codec type. A result of 0 may mean index 0 or no
// match.
UINT8 bta_av_co_get_sep_info_idx(UINT8 codec_type) {
  const tBTA_AV_CO_SINK &s = cur();
  UINT8 idx = 0;
  const int good = s.num_good < BTA_AV_CO_NUM_SEP ? s.num_good : BTA_AV_CO_NUM_SEP;
  for (int i = 0; i < good; ++i) {
    // Byte 2 of the codec information holds the codec type.
    if (s.sep[i].codec_info[2] == codec_type) {
      idx = s.sep[i].sep_info_idx;
      break;
    }
  }
  APPL_TRACE_DEBUG("bta_av_co_get_sep_info_idx [%d] sep_info_idx: %d", codec_type, idx);
  return idx;
}

// Event 1 tells the AV module that audio data can be fetched; other events are ignored.
void bta_av_audio_codec_callback(UINT8 event) {
  if (event == 1) btapp_av_ops().ci_src_data_ready(BTA_AV_CHNL_AUDIO);
}

// The video call-outs: no video end point is registered.
BOOLEAN bta_av_co_video_init(UINT8 *, UINT8 *, UINT8 *, UINT8 *, UINT8) { return FALSE; }
void bta_av_co_video_disc_res(tBTA_AV_HNDL, UINT8, UINT8, const BD_ADDR) {}
UINT8 bta_av_co_video_getconfig(tBTA_AV_HNDL, UINT8, UINT8 *, UINT8 *, UINT8, UINT8 *, UINT8 *) { return 0; }
void bta_av_co_video_setconfig(tBTA_AV_HNDL, UINT8, const UINT8 *, UINT8, const BD_ADDR, UINT8, const UINT8 *) {}
void bta_av_co_video_open(tBTA_AV_HNDL, UINT8, const UINT8 *, UINT16) {}
void bta_av_co_video_close(tBTA_AV_HNDL, UINT8, UINT16) {}
void bta_av_co_video_start(tBTA_AV_HNDL, UINT8) {}
void bta_av_co_video_stop(tBTA_AV_HNDL, UINT8) {}
BT_HDR *bta_av_co_video_src_data_path(UINT8, UINT32 *, UINT32 *) { return nullptr; }
void bta_av_co_video_report_conn(BOOLEAN, UINT8) {}
void bta_av_co_video_report_rr(UINT32 packet_lost) { APPL_TRACE_DEBUG("bta_av_co_video_report_rr: %d", packet_lost); }
void bta_av_co_video_delay(tBTA_AV_HNDL hndl, UINT16 delay) {
  APPL_TRACE_ERROR("bta_av_co_video_delay handle: x%x, delay:0x%x", hndl, delay);
}
