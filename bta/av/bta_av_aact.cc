// The stream actions: opening as initiator and as acceptor, closing, content protection
// and delay reports.
#include <cstring>

#include "bta_ar_api.h"
#include "bta_av_int.h"
#include "btm_api.h"

namespace {
// Carries a media stream from the open request to its close, as actions on a stream block. An
// outgoing open checks link roles, searches the peer's record, connects, discovers end points and
// asks each candidate sink for capabilities until the call-outs accept one; an incoming open
// starts from the peer's configuration and collects capabilities afterwards. Starting may be
// postponed by bits in wait, which later role, timer or capability events clear. The queue field
// q_info holds either a postponed open request or media packets, and q_tag says which, so the tag
// must be checked before the field is used. The counters and masks in bta_av_cb tie the streams
// together: they affect MTU, flush timeouts, link policy and packet copies.
constexpr UINT16 kUuidSink = 0x110B;
constexpr UINT8 kCtrlRoleBit = 0x01;  // the role-switch policy bit
constexpr UINT8 kRoleMaster = 0;
constexpr UINT8 kRoleSlave = 1;
// Taken off the peer's MTU in bta_av_str_opened: 672 leaves 660 for the stream.
constexpr UINT8 kMaxStreamMtuHdr = 12;
// The search parameters pass the number 3 along with this table, so the two must change together.
UINT16 a2d_sdp_attrs[] = {0x0001, 0x0004, 0x0009};

template <typename T>
const T *body(const BT_HDR *p) {
  // An unchecked cast: the event of the message has to guarantee that its body is a T.
  return reinterpret_cast<const T *>(p->data);
}
// Gives null for a missing message, so actions can also be called directly without one.
const tBTA_AV_STR_MSG *str_msg(const BT_HDR *p) { return p != nullptr ? body<tBTA_AV_STR_MSG>(p) : nullptr; }

// A message built on the stack for running an event on a block at once.
template <typename T>
struct LocalMsg {
  // Zero-filled and aligned for header and body. It lives on the caller's stack, so it suits
  // handlers that run at once; it must not be posted or freed.
  alignas(8) UINT8 buf[sizeof(BT_HDR) + sizeof(T)] = {};
  LocalMsg(UINT16 event, UINT16 hndl) {
    hdr()->event = event;
    hdr()->layer_specific = hndl;
  }
  BT_HDR *hdr() { return reinterpret_cast<BT_HDR *>(buf); }
  T *body() { return reinterpret_cast<T *>(hdr()->data); }
};

// Goes through the mailbox, so the event is handled after the current action has finished rather
// than inside it.
void post_event(const tBTA_AV_SCB *p_scb, UINT16 event) {
  BT_HDR *p = bta_sys_get_msg(event, 0);
  if (p == nullptr) return;
  p->layer_specific = p_scb->hndl;
  bta_sys_sendmsg(p);
}

void save_addr(tBTA_AV_SCB *p_scb, const BD_ADDR addr) {
  APPL_TRACE_DEBUG("bta_av_save_addr r:%d, s:%d", p_scb->recfg_sup, p_scb->suspend_sup);
  // Support for reconfigure and suspend is learned from a peer's rejections, so another address
  // starts again with both assumed. The same peer keeps what was learned.
  if (std::memcmp(p_scb->peer_addr, addr, BD_ADDR_LEN) != 0) {
    APPL_TRACE_DEBUG("reset flags");
    p_scb->recfg_sup = TRUE;
    p_scb->suspend_sup = TRUE;
  }
  std::memcpy(p_scb->peer_addr, addr, BD_ADDR_LEN);
}

// Selects the local end point registered for the current codec type. Without a match sep_idx and
// avdt_handle keep their values, so a caller may set a fallback handle first.
void adjust_seps_idx(tBTA_AV_SCB *p_scb) {
  APPL_TRACE_DEBUG("bta_av_adjust_seps_idx codec_type: %d", p_scb->codec_type);
  for (UINT8 i = 0; i < BTA_AV_MAX_SEPS; ++i) {
    APPL_TRACE_DEBUG("av_handle: %d codec_type: %d", p_scb->seps[i].av_handle, p_scb->seps[i].codec_type);
    // A zero handle marks an unused entry.
    if (p_scb->seps[i].av_handle != 0 && p_scb->seps[i].codec_type == p_scb->codec_type) {
      p_scb->sep_idx = i;
      p_scb->avdt_handle = p_scb->seps[i].av_handle;
      return;
    }
  }
}

bool usable_sink(const tBTA_AV_SCB *p_scb, UINT8 i) {
  const tAVDT_SEP_INFO &s = p_scb->sep_info[i];
  // A sink already in use by another stream, or one of another media type, cannot be opened.
  return !s.in_use && s.tsep == AVDT_TSEP_SNK && s.media_type == p_scb->media_type;
}

// kNoneLeft and kNoBuffer are separate because for bta_av_save_caps running out of sinks is the
// normal end, while a missing buffer is a failure.
enum class Next { kAsked, kNoneLeft, kNoBuffer };
// Asks for the capabilities of the next usable peer sink from sep_info_idx on.
Next next_getcap(tBTA_AV_SCB *p_scb) {
  // The search includes the current index, so a caller that is done with an end point must advance
  // sep_info_idx first or it gets the same one again.
  UINT8 i = p_scb->sep_info_idx;
  while (i < p_scb->num_seps && !usable_sink(p_scb, i)) ++i;
  if (i >= p_scb->num_seps) return Next::kNoneLeft;
  p_scb->sep_info_idx = i;
  // One buffer serves successive requests and stays with the block until it is freed after the
  // choice or in cleanup.
  if (p_scb->p_cap == nullptr) p_scb->p_cap = static_cast<tAVDT_CFG *>(GKI_getbuf(sizeof(tAVDT_CFG)));
  if (p_scb->p_cap == nullptr) return Next::kNoBuffer;
  // Cleared so that nothing of the previous end point's capabilities remains in the next answer.
  std::memset(p_scb->p_cap, 0, sizeof(tAVDT_CFG));
  const tAVDT_CTRL_CBACK cb = bta_av_dt_cback[p_scb->hdi];
  // Get All Capabilities exists from AVDTP 1.3 on; older peers, and those whose version is unknown
  // and stored as 0, get the basic request.
  if (p_scb->avdt_version >= 0x0103)
    bta_av_ops().avdt_get_all_cap_req(p_scb->peer_addr, p_scb->sep_info[i].seid, p_scb->p_cap, cb);
  else
    bta_av_ops().avdt_get_cap_req(p_scb->peer_addr, p_scb->sep_info[i].seid, p_scb->p_cap, cb);
  return Next::kAsked;
}

// The number of end points of a Discover result, cut to the table AVDTP filled.
UINT8 bounded_seps(UINT8 num) {
  if (num > BTA_AV_NUM_SEPS) {
    APPL_TRACE_WARNING("bta_av num_seps %d cut to %d", num, BTA_AV_NUM_SEPS);
    return BTA_AV_NUM_SEPS;
  }
  return num;
}

// Reports the sinks found and asks for the capabilities of the first usable one.
void disc_done(tBTA_AV_SCB *p_scb, UINT8 snks) {
  // The call-out hears the counts even when there are none. No end points at all counts as a
  // failed discovery; end points without a usable sink count as failed capabilities.
  p_scb->p_cos->disc_res(p_scb->hndl, p_scb->num_seps, snks, p_scb->peer_addr);
  p_scb->num_disc_snks = snks;
  if (p_scb->num_seps == 0) {
    bta_av_ssm_execute(p_scb, BTA_AV_STR_DISC_FAIL_EVT, nullptr);
    return;
  }
  p_scb->sep_info_idx = 0;
  if (next_getcap(p_scb) != Next::kAsked) bta_av_ssm_execute(p_scb, BTA_AV_STR_GETCAP_FAIL_EVT, nullptr);
}

void conn_chg(const tBTA_AV_SCB *p_scb, bool up) {
  // The message is built on the stack and handled by a direct call, so the change has taken effect
  // when this returns.
  alignas(8) UINT8 buf[sizeof(BT_HDR) + sizeof(tBTA_AV_CONN_CHG)] = {};
  auto *p = reinterpret_cast<BT_HDR *>(buf);
  p->event = BTA_AV_CONN_CHG_EVT;
  p->layer_specific = p_scb->hndl;
  auto *c = reinterpret_cast<tBTA_AV_CONN_CHG *>(p->data);
  std::memcpy(c->peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
  c->is_up = up ? TRUE : FALSE;
  bta_av_conn_chg(p);
}

template <typename T>
void free_buf(T *&p) {
  // Takes the pointer by reference and clears it, so a repeated call does nothing.
  if (p != nullptr) GKI_freebuf(p);
  p = nullptr;
}

// The lowest service category of `asked` beyond `ours`, or 7 without a codec element.
UINT8 refused_category(UINT16 asked, UINT16 ours, UINT8 num_codec) {
  if (num_codec == 0) return AVDT_CAT_CODEC;
  // Bits the peer asked for and this side lacks. Asked 0x0A against ours 0x02 leaves 0x08, so
  // category 3 is returned. Bit 0 is not examined.
  const UINT16 beyond = static_cast<UINT16>(asked & ~ours & 0xFF);
  for (UINT8 cat = 1; cat < 8; ++cat) {
    if (beyond & (1 << cat)) return cat;
  }
  return AVDT_CAT_CODEC;
}
}  // namespace

// Gives the configured audio MTU, lowered to the smallest stream MTU among the other connected
// audio streams once at least two are open, because they send copies of the same packets. A
// configured 1000 with another stream at 660 gives 660. The block's own MTU is left out, so
// bta_av_str_opened applies that limit itself.
UINT16 bta_av_chk_mtu(const tBTA_AV_SCB *p_scb, UINT16) {
  UINT16 ret = p_bta_av_cfg->audio_mtu;
  if (p_scb->chnl != BTA_AV_CHNL_AUDIO) return ret;
  if (bta_av_cb.audio_open_cnt >= 2) {
    for (UINT8 i = 0; i < BTA_AV_NUM_STRS; ++i) {
      const tBTA_AV_SCB *p_o = bta_av_cb.p_scb[i];
      const UINT8 mask = static_cast<UINT8>(1 << i);
      if (p_o == nullptr || p_o == p_scb || p_o->chnl != BTA_AV_CHNL_AUDIO || !(bta_av_cb.conn_audio & mask))
        continue;
      APPL_TRACE_DEBUG("[%d] mtu: %d, mask:0x%x", i, p_o->stream_mtu, mask);
      if (p_o->stream_mtu < ret) ret = p_o->stream_mtu;
    }
  }
  APPL_TRACE_DEBUG("bta_av_chk_mtu audio count:%d, conn_audio:0x%x, ret:%d", bta_av_cb.audio_open_cnt,
                   bta_av_cb.conn_audio, ret);
  return ret;
}

// The callback gets no handle, so the block is found through bta_av_cb.handle, which
// bta_av_do_disc_a2d stored.
void bta_av_a2d_sdp_cback(BOOLEAN found, tA2D_SERVICE *p_service) {
  tBTA_AV_SCB *p_scb = bta_av_hndl_to_scb(bta_av_cb.handle);
  if (p_scb == nullptr) {
    APPL_TRACE_ERROR("bta_av_a2d_sdp_cback: no scb found for handle(0x%x)", bta_av_cb.handle);
    return;
  }
  // Version 0 stands for unknown and leads to the basic capability request later.
  p_scb->avdt_version = (found && p_service != nullptr) ? p_service->avdt_version : 0;
  post_event(p_scb, found ? BTA_AV_SDP_DISC_OK_EVT : BTA_AV_SDP_DISC_FAIL_EVT);
}

// Begins an outgoing open. switch_res says how far the role question has come: not asked,
// switched, failed, or settled. If a switch is needed the request is parked and comes back through
// bta_av_switch_role; otherwise the search for the peer's sink record starts.
void bta_av_do_disc_a2d(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg) {
  if (p_msg == nullptr) return;
  const tBTA_AV_API_OPEN *p_open = body<tBTA_AV_API_OPEN>(p_msg);
  APPL_TRACE_EVENT("bta_av_do_disc_a2d use_rc: %d rs:%d, oc:%d", p_open->use_rc, p_open->switch_res,
                   bta_av_cb.audio_open_cnt);
  // Kept so that the request can be repeated later without the original message.
  p_scb->open_api = *p_open;
  // The role checks below read the link to the peer this open names.
  save_addr(p_scb, p_open->bd_addr);
  bool ok_continue = false;
  switch (p_open->switch_res) {
    case BTA_AV_RS_NONE:
      // Links of the other streams are examined first; the link to this peer is checked only when
      // none of them needs a switch.
      if (bta_av_switch_if_needed(p_scb) || !bta_av_link_role_ok(p_scb, 2)) {
        // Waiting for a role switch: the request waits in the queue field.
        p_scb->q_info.open = *p_open;
        // From here the queue field holds the request instead of packets, and the tag tells both
        // this code and bta_av_free_a2d_queue.
        p_scb->q_tag = BTA_AV_Q_TAG_OPEN;
        p_scb->wait |= BTA_AV_WAIT_ROLE_SW_RES_OPEN;
      } else {
        ok_continue = true;
      }
      break;
    case BTA_AV_RS_OK:
      // Checked again, as the role may have changed back. No copy goes into the queue field;
      // open_api already holds the request.
      if (bta_av_link_role_ok(p_scb, 2)) ok_continue = true;
      else p_scb->wait |= BTA_AV_WAIT_ROLE_SW_RES_OPEN;
      break;
    case BTA_AV_RS_FAIL:
      // Set before the event, so that bta_av_sdp_failed keeps this reason and the open is reported
      // as a role failure.
      p_scb->open_status = BTA_AV_FAIL_ROLE;
      bta_av_ssm_execute(p_scb, BTA_AV_SDP_DISC_FAIL_EVT, nullptr);
      return;
    default:
      // Reached with BTA_AV_RS_DONE from bta_av_switch_role, which has just done the same checks.
      ok_continue = true;
      break;
  }
  APPL_TRACE_EVENT("ok_continue: %d wait:x%x, q_tag: %d", ok_continue, p_scb->wait, p_scb->q_tag);
  if (!ok_continue) return;

  p_scb->wait &= static_cast<UINT8>(~BTA_AV_WAIT_ROLE_SW_BITS);
  // The remote-control check was postponed while a role switch used the block's timer; now the
  // timer is free for it.
  if (p_scb->wait & BTA_AV_WAIT_CHECK_RC) {
    p_scb->wait &= static_cast<UINT8>(~BTA_AV_WAIT_CHECK_RC);
    bta_sys_start_timer(&p_scb->timer, BTA_AV_AVRC_TIMER_EVT, BTA_AV_RC_DISC_TIME_VAL);
  }
  if (bta_av_cb.features & BTA_AV_FEAT_MASTER) {
    bta_av_ops().l2ca_set_desire_role(0x40);  // no role switch on new links
    // With one audio stream already open, new links also lose the default permission to switch
    // roles.
    if (bta_av_cb.audio_open_cnt == 1) bta_sys_clear_default_policy(BTA_ID_AV, kCtrlRoleBit);
  }
  p_scb->sec_mask = p_open->sec_mask;
  p_scb->use_rc = p_open->use_rc;
  bta_sys_app_open(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);

  // A database left from an earlier attempt is used again instead of allocating a second one.
  if (p_scb->p_disc_db == nullptr)
    p_scb->p_disc_db = static_cast<tSDP_DISCOVERY_DB *>(GKI_getbuf(BTA_AV_DISC_BUF_SIZE));
  tA2D_SDP_DB_PARAMS db = {BTA_AV_DISC_BUF_SIZE, 3, p_scb->p_disc_db, a2d_sdp_attrs};
  if (p_scb->p_disc_db != nullptr &&
      bta_av_ops().a2d_find_service(kUuidSink, p_scb->peer_addr, &db, bta_av_a2d_sdp_cback) == A2D_SUCCESS) {
    // Read by the search callback to find this block.
    bta_av_cb.handle = p_scb->hndl;
    return;
  }
  p_scb->avdt_version = 0;
  // No callback will come, so the failure is posted here and takes the same path as an
  // unsuccessful search.
  post_event(p_scb, BTA_AV_SDP_DISC_FAIL_EVT);
}

void bta_av_free_sdb(tBTA_AV_SCB *p_scb, const BT_HDR *) {
  free_buf(p_scb->p_disc_db);
}

void bta_av_connect_req(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg) {
  // The search is over and its results have been taken, so the database can go before the
  // connection starts.
  bta_av_free_sdb(p_scb, p_msg);
  if (p_scb->coll_mask & BTA_AV_COLL_INC_TMR) {
    // An incoming link is still being resolved: the collision timer goes on from here.
    APPL_TRACE_EVENT("bta_av_connect_req: coll_mask = 0x%2X", p_scb->coll_mask);
    return;
  }
  bta_av_ops().avdt_connect_req(p_scb->peer_addr, p_scb->sec_mask, bta_av_dt_cback[p_scb->hdi]);
}

void bta_av_discover_req(tBTA_AV_SCB *p_scb, const BT_HDR *) {
  // AVDTP writes the end points straight into the block's table, at most BTA_AV_NUM_SEPS of them;
  // the results action then reads the table.
  bta_av_ops().avdt_discover_req(p_scb->peer_addr, p_scb->sep_info, BTA_AV_NUM_SEPS, bta_av_dt_cback[p_scb->hdi]);
}

void bta_av_disc_results(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg) {
  const tBTA_AV_STR_MSG *p = str_msg(p_msg);
  // A missing message counts as no end points and so ends in the discovery failure.
  p_scb->num_seps = bounded_seps(p != nullptr ? p->msg.discover_cfm.num_seps : 0);
  UINT8 snks = 0;
  for (UINT8 i = 0; i < p_scb->num_seps; ++i) {
    if (usable_sink(p_scb, i)) ++snks;
  }
  disc_done(p_scb, snks);
}

// Discovery for a stream the peer opened. It differs from bta_av_disc_results in how it treats
// sinks marked in use.
void bta_av_disc_res_as_acp(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg) {
  const tBTA_AV_STR_MSG *p = str_msg(p_msg);
  p_scb->num_seps = bounded_seps(p != nullptr ? p->msg.discover_cfm.num_seps : 0);
  UINT8 snks = 0;
  for (UINT8 i = 0; i < p_scb->num_seps; ++i) {
    tAVDT_SEP_INFO &s = p_scb->sep_info[i];
    if (s.tsep == AVDT_TSEP_SNK && s.media_type == p_scb->media_type) {
      // The peer may report its sink as taken by the very stream being set up; left so,
      // usable_sink would pass it over.
      s.in_use = FALSE;
      ++snks;
    }
  }
  disc_done(p_scb, snks);
}

// Judges the capabilities of one sink. If the call-out accepts, the stream is opened with the
// combined configuration; if not, the next sink is asked, until none is left and the capability
// failure is raised.
void bta_av_getcap_results(tBTA_AV_SCB *p_scb, const BT_HDR *) {
  const tAVDT_CFG *p_cap = p_scb->p_cap;
  if (p_cap == nullptr || p_scb->sep_info_idx >= BTA_AV_NUM_SEPS) {
    bta_av_ssm_execute(p_scb, BTA_AV_STR_GETCAP_FAIL_EVT, nullptr);
    return;
  }
  // Worked on as a copy, so a refused sink leaves the block's own configuration unchanged.
  tAVDT_CFG cfg = p_scb->cfg;
  cfg.num_codec = 1;
  std::memcpy(cfg.codec_info, p_cap->codec_info, AVDT_CODEC_SIZE);
  // The count comes from the peer and is limited to the array size before it is passed on.
  cfg.num_protect = p_cap->num_protect > AVDT_PROTECT_SIZE ? AVDT_PROTECT_SIZE : p_cap->num_protect;
  std::memcpy(cfg.protect_info, p_cap->protect_info, AVDT_PROTECT_SIZE);
  // The media type sits in the upper four bits of the second codec byte, so 0x10 gives 1. The
  // codec type is the third byte.
  const UINT8 media_type = static_cast<UINT8>(p_cap->codec_info[1] >> 4);
  APPL_TRACE_DEBUG("num_codec %d", p_cap->num_codec);
  APPL_TRACE_DEBUG("media type x%x, x%x", media_type, p_scb->media_type);
  APPL_TRACE_DEBUG("mux x%x, x%x", cfg.mux_mask, p_cap->mux_mask);

  UINT8 idx = p_scb->sep_info_idx;
  const UINT8 seid = p_scb->sep_info[idx].seid;
  // The order matters: the call-out runs only for a sink with a codec of the right media type. It
  // returns 0 to accept and may rewrite the codec and protection data in cfg. It gets a copy of
  // the index, so the search position does not move.
  bool chosen = p_cap->num_codec != 0 && media_type == p_scb->media_type &&
                p_scb->p_cos->getcfg(p_scb->hndl, p_cap->codec_info[2], cfg.codec_info, &idx, seid,
                                     &cfg.num_protect, cfg.protect_info) == 0;
  // Limited again, because the call-out may have changed the count.
  if (cfg.num_protect > AVDT_PROTECT_SIZE) cfg.num_protect = AVDT_PROTECT_SIZE;
  if (!chosen) {
    // Steps past the refused sink; next_getcap would otherwise ask it again.
    p_scb->sep_info_idx++;
    if (next_getcap(p_scb) != Next::kAsked) bta_av_ssm_execute(p_scb, BTA_AV_STR_GETCAP_FAIL_EVT, nullptr);
    return;
  }
  cfg.mux_mask &= p_cap->mux_mask;
  APPL_TRACE_DEBUG("mux_mask used x%x", cfg.mux_mask);
  p_scb->codec_type = cfg.codec_info[2];
  // Saved before the service mask is narrowed: the block's cfg keeps the full local mask for later
  // negotiations, while cur_psc_mask gets what both sides support.
  p_scb->cfg = cfg;
  // Must come before the open request, which uses the handle chosen here.
  adjust_seps_idx(p_scb);
  cfg.psc_mask &= p_cap->psc_mask;
  p_scb->cur_psc_mask = cfg.psc_mask;
  tAVDT_CFG open_cfg = cfg;
  bta_av_ops().avdt_open_req(p_scb->avdt_handle, p_scb->peer_addr, seid, &open_cfg);
  // During a reconfiguration the buffer is still needed for the reopen and is released in
  // bta_av_rcfg_str_ok.
  if (!bta_av_is_rcfg_sst(p_scb)) {
    free_buf(p_scb->p_cap);
  }
}

// Prepares the block for media once the stream channel is open, then reports the open and, if
// other audio is already playing, starts this stream as well.
void bta_av_str_opened(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg) {
  const tBTA_AV_STR_MSG *p = str_msg(p_msg);
  conn_chg(p_scb, true);
  p_scb->l2c_cid = bta_av_ops().avdt_get_l2cap_channel(p_scb->avdt_handle);
  // Keeps the data path shut until bta_av_start_ok opens it.
  p_scb->cong = TRUE;
  const UINT16 peer_mtu = p != nullptr ? p->msg.open_cfm.peer_mtu : 0;
  // A peer MTU of 12 or less gives 0 instead of wrapping around to a huge value.
  p_scb->stream_mtu = peer_mtu > kMaxStreamMtuHdr ? static_cast<UINT16>(peer_mtu - kMaxStreamMtuHdr) : 0;
  UINT16 mtu = bta_av_chk_mtu(p_scb, p_scb->stream_mtu);
  // The shared limit does not consider this stream, so its own MTU is applied here.
  if (mtu > p_scb->stream_mtu) mtu = p_scb->stream_mtu;
  APPL_TRACE_DEBUG("bta_av_str_opened l2c_cid: 0x%x stream_mtu: %d mtu: %d", p_scb->l2c_cid, p_scb->stream_mtu,
                   mtu);
  bta_av_ops().l2ca_set_tx_priority(p_scb->l2c_cid, 1);
  bta_av_ops().l2ca_set_chnl_flushability(p_scb->l2c_cid, TRUE);
  bta_sys_conn_open(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
  // Packets are released while the tag still marks the field as a queue; clearing the field first
  // would lose their buffers.
  bta_av_free_a2d_queue(p_scb);
  std::memset(&p_scb->q_info, 0, sizeof(p_scb->q_info));
  p_scb->q_tag = BTA_AV_Q_TAG_NONE;
  p_scb->l2c_bufs = 0;
  p_scb->p_cos->open(p_scb->hndl, p_scb->codec_type, p_scb->cfg.codec_info, mtu);

  tBTA_AV data{};
  data.open.chnl = p_scb->chnl;
  data.open.hndl = p_scb->hndl;
  std::memcpy(data.open.bd_addr, p_scb->peer_addr, BD_ADDR_LEN);
  data.open.status = BTA_AV_SUCCESS;
  // Also brings the flush timeouts of the running streams in line with the new count.
  data.open.starting = bta_av_chk_start(p_scb);
  const UINT8 *feat = bta_av_ops().btm_read_remote_features(p_scb->peer_addr);
  if (feat != nullptr) {
    // Bits 1 and 2 of this feature byte are the 2 and 3 Mb/s packet support; they become 0x01 and
    // 0x02 in the report. Without known features edr stays 0.
    if (feat[3] & 0x02) data.open.edr |= 0x01;
    if (feat[3] & 0x04) data.open.edr |= 0x02;
  }
  bta_ar_avdt_conn(BTA_ID_AV, p_scb->peer_addr);
  bta_av_report(BTA_AV_OPEN_EVT, &data);
  // Started after the report, so the application sees the open before the start.
  if (data.open.starting) bta_av_ssm_execute(p_scb, BTA_AV_AP_START_EVT, nullptr);
}

void bta_av_st_rc_timer(tBTA_AV_SCB *p_scb, const BT_HDR *) {
  APPL_TRACE_DEBUG("bta_av_st_rc_timer rc_handle:%d, use_rc: %d", p_scb->rc_handle, p_scb->use_rc);
  // No check is due when remote control is connected already, or when neither the application
  // asked for it nor the peer opened the stream.
  if (p_scb->rc_handle != BTA_AV_RC_HANDLE_NONE) return;
  if (!p_scb->use_rc && !(p_scb->role & BTA_AV_ROLE_AD_ACP)) return;
  // A pending role switch may be using the same timer, so the wish is noted; bta_av_do_disc_a2d or
  // a later timer run takes it up.
  if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_BITS) p_scb->wait |= BTA_AV_WAIT_CHECK_RC;
  else bta_sys_start_timer(&p_scb->timer, BTA_AV_AVRC_TIMER_EVT, BTA_AV_RC_DISC_TIME_VAL);
}

// The application opens a stream while the peer is connecting too. During the collision timer the
// request is merely recorded; otherwise the block returns to its initial state and the request is
// posted anew.
void bta_av_open_at_inc(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg) {
  if (p_msg == nullptr) return;
  p_scb->open_api = *body<tBTA_AV_API_OPEN>(p_msg);
  if (p_scb->coll_mask & BTA_AV_COLL_INC_TMR) {
    // The collision timer re-posts the request when it expires.
    p_scb->coll_mask |= BTA_AV_COLL_API_CALLED;
    return;
  }
  p_scb->coll_mask = 0;
  // The reset precedes the post, so the repeated request is handled as a fresh open.
  bta_av_set_scb_sst_init(p_scb);
  BT_HDR *p = bta_sys_get_msg(BTA_AV_API_OPEN_EVT, sizeof(tBTA_AV_API_OPEN));
  if (p == nullptr) return;
  p->layer_specific = p_scb->hndl;
  *bta_sys_body<tBTA_AV_API_OPEN>(p) = p_scb->open_api;
  bta_sys_sendmsg(p);
}

// Takes the peer's proposed configuration. Services this side lacks, or a missing codec, are
// refused at once; otherwise the codec call-out is asked, and its answer arrives in
// bta_av_setconfig_rsp.
void bta_av_config_ind(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg) {
  const tBTA_AV_STR_MSG *p = str_msg(p_msg);
  if (p == nullptr) return;
  const tAVDT_CFG &prop = p->cfg;
  // The answer must carry the label of this request, and it is sent from a later action.
  p_scb->avdt_label = p->msg.hdr.label;
  std::memcpy(p_scb->cfg.codec_info, prop.codec_info, AVDT_CODEC_SIZE);
  p_scb->codec_type = prop.codec_info[2];
  save_addr(p_scb, p->bd_addr);
  p_scb->coll_mask = 0;
  bta_sys_stop_timer(&bta_av_cb.acp_sig_tmr);
  // Until an end point is chosen by codec type, answers go to the one the peer addressed.
  p_scb->avdt_handle = p->handle;

  const UINT16 local = p_scb->cfg.psc_mask;
  const UINT16 merged = static_cast<UINT16>((local | prop.psc_mask) & 0xFF);
  // The proposal must add nothing to the local services. Local 0x02 with a proposed 0x02 merges to
  // 0x02 and passes; a proposed 0x0A merges to 0x0A and is refused with category 3. The second
  // comparison accepts a local mask whose delay-report bit was lost in the cut to eight bits.
  const bool accept = prop.num_codec != 0 && (merged == local || merged == (local & ~AVDT_PSC_DELAY_RPT));
  if (!accept) {
    // The refusal runs through the state machine, so the state changes along with the answer.
    LocalMsg<tBTA_AV_CI_SETCONFIG> m(BTA_AV_CI_SETCONFIG_FAIL_EVT, p_scb->hndl);
    m.body()->err_code = AVDT_ERR_UNSUP_CFG;
    m.body()->category = refused_category(prop.psc_mask, local, prop.num_codec);
    bta_av_ssm_execute(p_scb, BTA_AV_CI_SETCONFIG_FAIL_EVT, m.hdr());
    return;
  }
  const UINT8 seid = p->msg.config_ind.int_seid;
  // Entry 0 is the peer's end point that sent the configuration; further ones are added from entry
  // 1 on in bta_av_setconfig_rsp.
  p_scb->sep_info[0] = tAVDT_SEP_INFO{FALSE, seid, p_scb->media_type, AVDT_TSEP_SNK};
  p_scb->role |= BTA_AV_ROLE_AD_ACP;
  p_scb->num_seps = 1;
  p_scb->sep_info_idx = 0;
  p_scb->cur_psc_mask = prop.psc_mask;
  APPL_TRACE_DEBUG("bta_av_config_ind: SEID: %d use_rc: %d cur_psc_mask:0x%x", seid, p_scb->use_rc,
                   p_scb->cur_psc_mask);
  const UINT8 num_protect = prop.num_protect > AVDT_PROTECT_SIZE ? AVDT_PROTECT_SIZE : prop.num_protect;
  p_scb->p_cos->setcfg(p_scb->hndl, p_scb->codec_type, prop.codec_info, seid, p_scb->peer_addr, num_protect,
                       prop.protect_info);
}

// Sends the codec call-out's verdict to the peer. On acceptance it goes on to collect the
// capabilities of the peer's other sinks, which a later reconfiguration may need.
void bta_av_setconfig_rsp(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg) {
  if (p_msg == nullptr) return;
  const auto *ci = body<tBTA_AV_CI_SETCONFIG>(p_msg);
  // A count without a list is treated as an empty list.
  UINT8 num_seid = ci->p_seid != nullptr ? ci->num_seid : 0;
  if (num_seid > BTA_AV_NUM_SEPS - 1) {
    // The listed SEIDs fill entries 1 .. 19 of the end-point table.
    APPL_TRACE_WARNING("bta_av_setconfig_rsp: %d SEIDs cut to %d", num_seid, BTA_AV_NUM_SEPS - 1);
    num_seid = BTA_AV_NUM_SEPS - 1;
  }
  // Chosen before the answer, which goes out on this handle.
  adjust_seps_idx(p_scb);
  APPL_TRACE_DEBUG("bta_av_setconfig_rsp: sep_idx: %d cur_psc_mask:0x%x", p_scb->sep_idx, p_scb->cur_psc_mask);
  bta_av_ops().avdt_config_rsp(p_scb->avdt_handle, p_scb->avdt_label, ci->err_code, ci->category);
  bta_sys_stop_timer(&bta_av_cb.sig_tmr);
  if (ci->err_code != 0) return;

  // A start that arrives from now on is held back until bta_av_save_caps has gone through the
  // sinks. The assignment also drops earlier wait bits.
  p_scb->wait = BTA_AV_WAIT_ACP_CAPS_ON;
  // Makes bta_av_start_ok suspend the stream right after the peer starts it, to leave room for the
  // reconfiguration.
  if (ci->recfg_needed) p_scb->role |= BTA_AV_ROLE_SUSPEND_OPT;
  // The configuring end point counts too: three listed SEIDs make four entries.
  const UINT8 num = static_cast<UINT8>(num_seid + 1);
  APPL_TRACE_ERROR("bta_av_setconfig_rsp recfg_needed:%d role:x%x num:%d", ci->recfg_needed, p_scb->role, num);
  p_scb->num_seps = num;
  // Delay reporting came with AVDTP 1.3, so a peer that proposes it can be asked for all
  // capabilities.
  if (p_scb->cur_psc_mask & AVDT_PSC_DELAY_RPT) p_scb->avdt_version = 0x0103;
  // With the mandatory SBC codec, or with a list from the call-out, the end points are known well
  // enough to ask directly. For other codecs without a list the peer is discovered first.
  if (p_scb->codec_type == A2D_MEDIA_CT_SBC || num_seid > 0) {
    p_scb->p_cos->disc_res(p_scb->hndl, num, num, p_scb->peer_addr);
    for (UINT8 i = 1; i < num; ++i) {
      p_scb->sep_info[i] = tAVDT_SEP_INFO{FALSE, ci->p_seid[i - 1], p_scb->media_type, AVDT_TSEP_SNK};
      APPL_TRACE_DEBUG("sep_info[%d] SEID: %d", i, p_scb->sep_info[i].seid);
    }
    if (next_getcap(p_scb) != Next::kAsked) bta_av_ssm_execute(p_scb, BTA_AV_STR_GETCAP_FAIL_EVT, nullptr);
  } else {
    bta_av_discover_req(p_scb, nullptr);
  }
}

// Runs once per capability answer on an accepted stream: hand the result to the call-out, move to
// the next sink, and finish when there are no more.
void bta_av_save_caps(tBTA_AV_SCB *p_scb, const BT_HDR *) {
  APPL_TRACE_DEBUG("bta_av_save_caps num_seps:%d sep_info_idx:%d wait:x%x", p_scb->num_seps,
                   p_scb->sep_info_idx, p_scb->wait);
  if (p_scb->p_cap != nullptr && p_scb->sep_info_idx < BTA_AV_NUM_SEPS) {
    // The call-out only records the peer's sinks here; its choice is not used.
    tAVDT_CFG copy = *p_scb->p_cap;
    UINT8 idx = p_scb->sep_info_idx;
    if (copy.num_protect > AVDT_PROTECT_SIZE) copy.num_protect = AVDT_PROTECT_SIZE;
    p_scb->p_cos->getcfg(p_scb->hndl, copy.codec_info[2], copy.codec_info, &idx,
                         p_scb->sep_info[p_scb->sep_info_idx].seid, &copy.num_protect, copy.protect_info);
  }
  // next_getcap starts at the current index, so the sink just handled must be passed.
  p_scb->sep_info_idx++;
  const Next next = next_getcap(p_scb);
  if (next == Next::kAsked) return;
  if (next == Next::kNoBuffer) {
    bta_av_ssm_execute(p_scb, BTA_AV_STR_GETCAP_FAIL_EVT, nullptr);
    return;
  }
  const bool start = p_scb->wait & BTA_AV_WAIT_ACP_CAPS_STARTED;
  // Cleared before the start below, because bta_av_start_ok does not start while a wait bit is
  // set.
  p_scb->wait &= static_cast<UINT8>(~(BTA_AV_WAIT_ACP_CAPS_ON | BTA_AV_WAIT_ACP_CAPS_STARTED));
  // Back to entry 0, the end point the stream is actually configured with.
  p_scb->sep_info_idx = 0;
  if (start) bta_av_start_ok(p_scb, nullptr);
}

void bta_av_setconfig_rej(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg) {
  const tBTA_AV_STR_MSG *p = str_msg(p_msg);
  if (p == nullptr) return;
  APPL_TRACE_EVENT("bta_av_setconfig_rej");
  // Handle and label come from the message, so the values stored for the block's present stream
  // stay untouched.
  bta_av_ops().avdt_config_rsp(p->handle, p->msg.hdr.label, AVDT_ERR_BAD_STATE, 0);
  tBTA_AV data{};
  std::memcpy(data.reject.bd_addr, p->bd_addr, BD_ADDR_LEN);
  data.reject.hndl = p_scb->hndl;
  bta_av_report(BTA_AV_REJECT_EVT, &data);
}

// Stops media, drops what L2CAP still holds and asks the peer to close the stream.
void bta_av_do_close(tBTA_AV_SCB *p_scb, const BT_HDR *) {
  // The codec is stopped while the stream still exists, and the application gets its stop report
  // before the close.
  if (p_scb->co_started) bta_av_str_stopped(p_scb, nullptr);
  bta_sys_stop_timer(&bta_av_cb.sig_tmr);
  p_scb->started = FALSE;
  bta_av_ops().l2ca_flush_channel(p_scb->l2c_cid, 0xFFFF);
  bta_av_ops().avdt_close_req(p_scb->avdt_handle);
  // An unconfirmed close ends with a signalling disconnect (0x120A in CLOSING).
  bta_sys_start_timer(&p_scb->timer, BTA_AV_API_CLOSE_EVT, BTA_AV_CLOSE_REQ_TIME_VAL);
}

void bta_av_disconnect_req(tBTA_AV_SCB *p_scb, const BT_HDR *) {
  APPL_TRACE_DEBUG("bta_av_disconnect_req conn_lcb: 0x%x", bta_av_cb.conn_lcb);
  bta_sys_stop_timer(&bta_av_cb.sig_tmr);
  bta_sys_stop_timer(&p_scb->timer);
  // Without a signalling link no disconnect confirmation would come, so the event is raised
  // directly.
  if (bta_av_cb.conn_lcb) {
    // Remote control to this peer goes down first; its entry is found by the block number counted
    // from 1.
    bta_av_del_rc(bta_av_get_rcb_by_shdl(static_cast<UINT8>(p_scb->hdi + 1)));
    bta_av_ops().avdt_disconnect_req(p_scb->peer_addr, bta_av_dt_cback[p_scb->hdi]);
  } else {
    bta_av_ssm_execute(p_scb, BTA_AV_AVDT_DISCONNECT_EVT, nullptr);
  }
}

// Common end of closed streams and failed opens. open_status decides: with an error the
// application gets an open event carrying it, otherwise a close event.
void bta_av_str_closed(tBTA_AV_SCB *p_scb, const BT_HDR *) {
  // 5 allows sniff and role switch, 4 sniff alone. Role switches stay barred when this side must
  // be master, unless exactly one audio stream is open.
  const UINT16 policy = ((bta_av_cb.features & BTA_AV_FEAT_MASTER) && bta_av_cb.audio_open_cnt != 1) ? 4 : 5;
  bta_sys_set_policy(BTA_ID_AV, policy, p_scb->peer_addr);
  if (bta_av_cb.audio_open_cnt <= 1) bta_av_ops().l2ca_set_desire_role(0x80);  // role switches allowed again
  tBTA_AV data{};
  if (p_scb->open_status != BTA_AV_SUCCESS) {
    data.open.chnl = p_scb->chnl;
    data.open.hndl = p_scb->hndl;
    std::memcpy(data.open.bd_addr, p_scb->peer_addr, BD_ADDR_LEN);
    data.open.status = p_scb->open_status;
    bta_av_report(BTA_AV_OPEN_EVT, &data);
    // Back to success once reported, so the same failure cannot be reported for a later attempt.
    p_scb->open_status = BTA_AV_SUCCESS;
    bta_sys_conn_close(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
    bta_av_cleanup(p_scb, nullptr);
    return;
  }
  if (p_scb->co_started) bta_av_str_stopped(p_scb, nullptr);
  // The call-out gets the MTU that holds for the remaining streams.
  p_scb->p_cos->close(p_scb->hndl, p_scb->codec_type, bta_av_chk_mtu(p_scb, 0));
  bta_sys_conn_close(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
  data.close.chnl = p_scb->chnl;
  data.close.hndl = p_scb->hndl;
  bta_av_cleanup(p_scb, nullptr);
  // The event data was filled in before the cleanup, and the report goes out when the block is
  // already reset.
  bta_av_report(BTA_AV_CLOSE_EVT, &data);
}

// Notes the reason and disconnects; the application is told when the disconnection leads to
// bta_av_str_closed.
void bta_av_open_failed(tBTA_AV_SCB *p_scb, const BT_HDR *) {
  p_scb->open_status = BTA_AV_FAIL_STREAM;
  p_scb->p_cos->close(p_scb->hndl, p_scb->codec_type, bta_av_chk_mtu(p_scb, 0));
  bta_av_ops().avdt_disconnect_req(p_scb->peer_addr, bta_av_dt_cback[p_scb->hdi]);
}

void bta_av_conn_failed(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg) {
  p_scb->open_status = BTA_AV_FAIL_STREAM;
  // There is no signalling link to take down, so the failure is reported right away.
  bta_av_str_closed(p_scb, p_msg);
}

void bta_av_sdp_failed(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg) {
  // An earlier reason, such as a failed role switch, is kept rather than replaced by the general
  // search failure.
  if (p_scb->open_status == BTA_AV_SUCCESS) p_scb->open_status = BTA_AV_FAIL_SDP;
  bta_av_free_sdb(p_scb, p_msg);
  bta_av_str_closed(p_scb, p_msg);
}

void bta_av_cco_close(tBTA_AV_SCB *p_scb, const BT_HDR *) {
  p_scb->p_cos->close(p_scb->hndl, p_scb->codec_type, bta_av_chk_mtu(p_scb, 0));
}

// Returns the block to its idle values. For a deregistering block it also removes the local end
// points and posts the completion.
void bta_av_cleanup(tBTA_AV_SCB *p_scb, const BT_HDR *) {
  APPL_TRACE_DEBUG("bta_av_cleanup");
  // Must run before the tag is reset, since the tag is what says that the field holds packets.
  bta_av_free_a2d_queue(p_scb);
  p_scb->q_tag = BTA_AV_Q_TAG_NONE;
  free_buf(p_scb->p_cap);
  bta_av_free_sdb(p_scb, nullptr);
  p_scb->cur_psc_mask = 0;
  p_scb->avdt_version = 0;
  p_scb->open_status = BTA_AV_SUCCESS;
  p_scb->started = FALSE;
  p_scb->cong = FALSE;
  p_scb->role = 0;
  p_scb->wait = 0;
  p_scb->num_disc_snks = 0;
  bta_sys_stop_timer(&p_scb->timer);
  if (p_scb->deregistring) {
    for (tBTA_AV_SEP &sep : p_scb->seps) {
      if (sep.av_handle != 0) bta_av_ops().avdt_remove_stream(sep.av_handle);
      sep = tBTA_AV_SEP{};
    }
    // Completed through the mailbox: the block is freed only after the running machine.
    post_event(p_scb, BTA_AV_DEREG_COMP_EVT);
  } else {
    conn_chg(p_scb, false);
  }
}

void bta_av_security_req(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg) {
  // Without the protection feature the request is dropped and the peer is not asked.
  if (p_msg == nullptr || !(bta_av_cb.features & BTA_AV_FEAT_PROTECT)) return;
  const auto *p = body<tBTA_AV_API_PROTECT_REQ>(p_msg);
  bta_av_ops().avdt_security_req(p_scb->avdt_handle, p->p_data, p->len);
}

// Answers the request whose label bta_av_security_ind stored. Without the feature the
// application's data is ignored and "not supported" is sent.
void bta_av_security_rsp(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg) {
  if (p_msg == nullptr) return;
  const auto *p = body<tBTA_AV_API_PROTECT_RSP>(p_msg);
  if (bta_av_cb.features & BTA_AV_FEAT_PROTECT)
    bta_av_ops().avdt_security_rsp(p_scb->avdt_handle, p_scb->avdt_label, p->error_code, p->p_data, p->len);
  else
    bta_av_ops().avdt_security_rsp(p_scb->avdt_handle, p_scb->avdt_label, AVDT_ERR_NSC, nullptr, 0);
}

void bta_av_security_ind(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg) {
  const tBTA_AV_STR_MSG *p = str_msg(p_msg);
  if (p == nullptr) return;
  // Stored because the application answers later, through bta_av_security_rsp.
  p_scb->avdt_label = p->msg.hdr.label;
  if (bta_av_cb.features & BTA_AV_FEAT_PROTECT) {
    tBTA_AV data{};
    data.protect_req.chnl = p_scb->chnl;
    data.protect_req.hndl = p_scb->hndl;
    // Passed on as a pointer into the message, so the application has to use or copy the data
    // during the report.
    data.protect_req.p_data = p->msg.security_ind.p_data;
    data.protect_req.len = p->msg.security_ind.len;
    bta_av_report(BTA_AV_PROTECT_REQ_EVT, &data);
  } else {
    bta_av_ops().avdt_security_rsp(p->handle, p->msg.hdr.label, AVDT_ERR_NSC, nullptr, 0);
  }
}

void bta_av_security_rej(tBTA_AV_SCB *, const BT_HDR *p_msg) {
  const tBTA_AV_STR_MSG *p = str_msg(p_msg);
  if (p == nullptr) return;
  // Answers with the handle and label of the message, because the block is in no state to handle
  // the request.
  bta_av_ops().avdt_security_rsp(p->handle, p->msg.hdr.label, AVDT_ERR_BAD_STATE, nullptr, 0);
}

void bta_av_security_cfm(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg) {
  const tBTA_AV_STR_MSG *p = str_msg(p_msg);
  if (p == nullptr || !(bta_av_cb.features & BTA_AV_FEAT_PROTECT)) return;
  tBTA_AV data{};
  data.protect_rsp.chnl = p_scb->chnl;
  data.protect_rsp.hndl = p_scb->hndl;
  data.protect_rsp.p_data = p->msg.security_cfm.p_data;
  data.protect_rsp.len = p->msg.security_cfm.len;
  // The peer's error code is passed on unchanged, so a refusal reaches the application as a
  // response too.
  data.protect_rsp.err_code = p->msg.hdr.err_code;
  bta_av_report(BTA_AV_PROTECT_RSP_EVT, &data);
}

void bta_av_delay_co(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg) {
  const tBTA_AV_STR_MSG *p = str_msg(p_msg);
  if (p == nullptr) return;
  p_scb->p_cos->delay(p_scb->hndl, p->msg.delay_rpt_cmd.delay);
}

// ---- Roles around opening, and the streaming slots.

BOOLEAN bta_av_link_role_ok(tBTA_AV_SCB *p_scb, UINT8 bits) {
  UINT8 role = 0;
  // When the role cannot be read there is nothing to switch, so the caller may go on.
  if (bta_av_ops().btm_get_role(p_scb->peer_addr, &role) != BTM_SUCCESS) return TRUE;
  APPL_TRACE_ERROR("bta_av_link_role_ok hndl:x%x role:%d, conn_audio:x%x, bits:%d, features:x%x", p_scb->hndl,
                   role, bta_av_cb.conn_audio, bits, bta_av_cb.features);
  // Being master is fine for any number of streams; the checks below concern the slave role.
  if (role != kRoleSlave) return TRUE;
  // As slave, up to `bits` connected audio streams are tolerated unless the configuration demands
  // master. With conn_audio 0x03, two streams, an open with bits 2 passes and a start with bits 1
  // does not.
  if (bits >= A2D_BitsSet(bta_av_cb.conn_audio) && !(bta_av_cb.features & BTA_AV_FEAT_MASTER)) return TRUE;
  if (bta_av_cb.features & BTA_AV_FEAT_MASTER) bta_sys_clear_policy(BTA_ID_AV, kCtrlRoleBit, p_scb->peer_addr);
  bta_av_ops().btm_switch_role(p_scb->peer_addr, kRoleMaster);
  // The caller must postpone its work on FALSE; the result of the switch comes back as a role
  // event.
  p_scb->wait |= BTA_AV_WAIT_ROLE_SW_RES_START;
  // The role hook releases only the waiting block's held open: name this one.
  bta_av_cb.rs_idx = static_cast<UINT8>(p_scb->hdi + 1);
  return FALSE;
}

BOOLEAN bta_av_switch_if_needed(tBTA_AV_SCB *p_scb) {
  for (UINT8 i = 0; i < BTA_AV_NUM_STRS; ++i) {
    const UINT8 mask = static_cast<UINT8>(1 << i);
    tBTA_AV_SCB *p_o = bta_av_cb.p_scb[i];
    // Looks at the other connected streams; this block's own link is checked by
    // bta_av_link_role_ok.
    if (p_o == nullptr || p_o == p_scb || !((bta_av_cb.conn_audio | bta_av_cb.conn_video) & mask)) continue;
    UINT8 role = 0;
    if (bta_av_ops().btm_get_role(p_o->peer_addr, &role) != BTM_SUCCESS || role != kRoleSlave) continue;
    if (bta_av_cb.features & BTA_AV_FEAT_MASTER) bta_sys_clear_policy(BTA_ID_AV, kCtrlRoleBit, p_o->peer_addr);
    if (bta_av_ops().btm_switch_role(p_o->peer_addr, kRoleMaster) != BTM_CMD_STARTED)
      bta_sys_start_timer(&p_scb->timer, BTA_AV_AVRC_TIMER_EVT, BTA_AV_RS_TIME_VAL);
    // The role result is meant for this waiting block, not for the one whose link is switched.
    bta_av_cb.rs_idx = static_cast<UINT8>(p_scb->hdi + 1);
    // One switch at a time: after its result bta_av_switch_role calls this again and finds the
    // next link, if there is one.
    return TRUE;
  }
  return FALSE;
}

// Resumes a parked open after a role switch or its timeout. The roles are checked again, and the
// request stays parked while another switch is needed; otherwise it is handed back to
// bta_av_do_disc_a2d with the result.
void bta_av_switch_role(tBTA_AV_SCB *p_scb, const BT_HDR *) {
  APPL_TRACE_DEBUG("bta_av_switch_role wait:x%x", p_scb->wait);
  if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_RES_START) p_scb->wait |= BTA_AV_WAIT_ROLE_SW_RETRY;
  p_scb->wait &= static_cast<UINT8>(~(BTA_AV_WAIT_ROLE_SW_RES_OPEN | BTA_AV_WAIT_ROLE_SW_RES_START));
  UINT8 res = BTA_AV_RS_FAIL;
  if (p_scb->q_tag == BTA_AV_Q_TAG_OPEN) {
    if (bta_av_switch_if_needed(p_scb) || !bta_av_link_role_ok(p_scb, 2)) {
      p_scb->wait |= BTA_AV_WAIT_ROLE_SW_RES_OPEN;
      return;
    }
    // Roles are settled, and this value makes the open skip further checks. For a request that was
    // not in the queue field the result stays a failure.
    res = BTA_AV_RS_DONE;
  }
  // Cleared only when it names this block, as another one may be waiting for its own switch.
  if (bta_av_cb.rs_idx == p_scb->hdi + 1) bta_av_cb.rs_idx = 0;
  // Copied by value before the tag is reset, because the open may overwrite the field it came
  // from.
  const tBTA_AV_API_OPEN held = p_scb->q_tag == BTA_AV_Q_TAG_OPEN ? p_scb->q_info.open : p_scb->open_api;
  p_scb->q_tag = BTA_AV_Q_TAG_NONE;
  p_scb->wait &= static_cast<UINT8>(~BTA_AV_WAIT_ROLE_SW_RETRY);
  alignas(8) UINT8 buf[sizeof(BT_HDR) + sizeof(tBTA_AV_API_OPEN)] = {};
  auto *h = reinterpret_cast<BT_HDR *>(buf);
  h->event = BTA_AV_API_OPEN_EVT;
  h->layer_specific = p_scb->hndl;
  auto *o = reinterpret_cast<tBTA_AV_API_OPEN *>(h->data);
  *o = held;
  o->switch_res = res;
  bta_av_do_disc_a2d(p_scb, h);
}

// Tells whether a newly opened audio stream should start at once because another one is playing.
// It also adjusts the running streams: co_started holds the number of streams their flush timeout
// was chosen for. When a second stream opens, a first one with 1 is moved to 2 and gets table
// entry 1.
BOOLEAN bta_av_chk_start(tBTA_AV_SCB *p_scb) {
  BOOLEAN start = FALSE;
  if (p_scb->chnl != BTA_AV_CHNL_AUDIO || bta_av_cb.audio_open_cnt < 2 || (p_scb->role & BTA_AV_ROLE_AD_ACP))
    return FALSE;
  // The timeout table is read at cnt - 1, so the limit of 5 keeps the index at 4 or below.
  const UINT8 cnt = bta_av_cb.audio_open_cnt > 5 ? 5 : bta_av_cb.audio_open_cnt;
  for (tBTA_AV_SCB *p_o : bta_av_cb.p_scb) {
    if (p_o == nullptr || p_o->chnl != BTA_AV_CHNL_AUDIO || p_o->co_started == 0) continue;
    start = TRUE;
    if (p_o->co_started != cnt) {
      p_o->co_started = cnt;
      bta_av_ops().l2ca_set_flush_timeout(p_o->peer_addr, p_bta_av_cfg->p_audio_flush_to[cnt - 1]);
    }
  }
  return start;
}

namespace {
// The link may sleep (and, unless this side holds two streams as master, switch roles) again,
// and a started codec is stopped.
void stream_idle(tBTA_AV_SCB *p_scb) {
  bta_sys_idle(BTA_ID_AV, bta_av_cb.audio_open_cnt, p_scb->peer_addr);
  const UINT16 policy = ((bta_av_cb.features & BTA_AV_FEAT_MASTER) && bta_av_cb.audio_open_cnt != 1) ? 4 : 5;
  bta_sys_set_policy(BTA_ID_AV, policy, p_scb->peer_addr);
  // Guards the codec stop, so a second call for a stream that is already idle does not stop it
  // again.
  if (p_scb->co_started) {
    bta_av_stream_chg(p_scb, FALSE);
    p_scb->co_started = 0;
    p_scb->p_cos->stop(p_scb->hndl, p_scb->codec_type);
    bta_av_ops().l2ca_set_flush_timeout(p_scb->peer_addr, 0xFFFF);
  }
}
}  // namespace

// Stops the codec and then either suspends the stream at the peer or just reports a stop. A null
// message means a plain stop without flush.
void bta_av_str_stopped(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg) {
  const tBTA_AV_API_STOP *p_stop = p_msg != nullptr ? body<tBTA_AV_API_STOP>(p_msg) : nullptr;
  APPL_TRACE_ERROR("bta_av_str_stopped:audio_open_cnt=%d", bta_av_cb.audio_open_cnt);
  stream_idle(p_scb);
  if (p_scb->chnl == BTA_AV_CHNL_AUDIO) {
    bta_av_free_a2d_queue(p_scb);
    if (p_stop != nullptr && p_stop->flush) bta_av_ops().l2ca_flush_channel(p_scb->l2c_cid, 0xFFFF);
  }
  tBTA_AV data{};
  data.suspend.chnl = p_scb->chnl;
  data.suspend.hndl = p_scb->hndl;
  data.suspend.initiator = TRUE;
  data.suspend.status = BTA_AV_SUCCESS;
  if (p_stop != nullptr && p_stop->suspend) {
    APPL_TRACE_DEBUG("suspending: %d, sup:%d", p_scb->started, p_scb->suspend_sup);
    // If the peer was asked, bta_av_suspend_cfm reports the result. A stream that is not started,
    // or a peer without suspend support, is reported as suspended at once.
    if (p_scb->started && p_scb->suspend_sup) {
      p_scb->l2c_bufs = 0;
      // Cleared when the request is sent, so a further suspend does not ask the peer twice.
      p_scb->started = FALSE;
      bta_av_ops().avdt_suspend_req(&p_scb->avdt_handle, 1);
    } else {
      bta_av_report(BTA_AV_SUSPEND_EVT, &data);
    }
    return;
  }
  // The peer is not told of a plain stop and started stays set, so the next bta_av_do_start goes
  // on without a new start request.
  bta_av_report(BTA_AV_STOP_EVT, &data);
}

void bta_av_set_use_rc(tBTA_AV_SCB *p_scb, const BT_HDR *) { p_scb->use_rc = TRUE; }

void bta_av_clr_cong(tBTA_AV_SCB *p_scb, const BT_HDR *) {
  // A confirmation that arrives after the codec has stopped must not reopen the data path.
  if (p_scb->co_started) p_scb->cong = FALSE;
}

namespace {
constexpr UINT8 kPolicySniffRole = 5;  // sniff (0x04) and role switch (0x01)
constexpr UINT8 kPolicySniff = 4;

void report_start(tBTA_AV_SCB *p_scb, tBTA_AV_STATUS status, BOOLEAN initiator, BOOLEAN suspending) {
  tBTA_AV data{};
  data.start.chnl = p_scb->chnl;
  data.start.hndl = p_scb->hndl;
  data.start.status = status;
  data.start.initiator = initiator;
  data.start.suspending = suspending;
  bta_av_report(BTA_AV_START_EVT, &data);
}

// The role result travels in the offset field of the header; without a message no role question
// was asked.
UINT8 rs_result(const BT_HDR *p_msg) { return p_msg != nullptr ? static_cast<UINT8>(p_msg->offset) : BTA_AV_RS_NONE; }
}  // namespace

// Keeps one bit per playing stream in the audio or video mask, and raises or lowers the priority
// of the link to the peer accordingly.
void bta_av_stream_chg(tBTA_AV_SCB *p_scb, BOOLEAN started) {
  const UINT8 mask = static_cast<UINT8>(1 << p_scb->hdi);
  UINT8 &streams = p_scb->chnl == BTA_AV_CHNL_AUDIO ? bta_av_cb.audio_streams : bta_av_cb.video_streams;
  APPL_TRACE_DEBUG("bta_av_stream_chg started:%d started_msk:x%x chnl:x%x", started, mask, p_scb->chnl);
  if (started) {
    bta_av_ops().l2ca_set_acl_priority(p_scb->peer_addr, 1);
    streams |= mask;
    return;
  }
  streams &= static_cast<UINT8>(~mask);
  BOOLEAN no_streams = FALSE;
  if (p_scb->chnl == BTA_AV_CHNL_AUDIO) {
    // For an audio stream the priority is kept while a video stream plays, whichever peer it
    // belongs to.
    no_streams = bta_av_cb.video_streams == 0;
  } else {
    no_streams = TRUE;
    for (UINT8 i = 0; i < 2; ++i) {
      const tBTA_AV_SCB *p_o = bta_av_cb.p_scb[i];
      // For a video stream the priority is kept when an audio stream of the first two blocks goes
      // to the same peer.
      if (p_o != nullptr && (bta_av_cb.audio_streams & (1 << i)) && std::memcmp(p_o->peer_addr, p_scb->peer_addr, BD_ADDR_LEN) == 0)
        no_streams = FALSE;
    }
  }
  APPL_TRACE_DEBUG("no_streams:%d i:%d, audio_streams:x%x, video_streams:x%x", no_streams, p_scb->hdi,
                   bta_av_cb.audio_streams, bta_av_cb.video_streams);
  if (no_streams) bta_av_ops().l2ca_set_acl_priority(p_scb->peer_addr, 0);
}

// Starts the stream from this side. START_INT marks a request that has been sent, so the peer is
// asked once even if the action runs again.
void bta_av_do_start(tBTA_AV_SCB *p_scb, const BT_HDR *) {
  UINT8 role = kRoleSlave;
  APPL_TRACE_EVENT("bta_av_do_start sco_occupied:%d, role:x%x, started:%d", bta_av_cb.sco_occupied, p_scb->role,
                   p_scb->started);
  const bool master = bta_av_ops().btm_get_role(p_scb->peer_addr, &role) == BTM_SUCCESS && role == kRoleMaster;
  // Sniff is barred while streaming. Role switches are barred as well when this side is master
  // already; as slave they stay allowed so that it can still become master.
  bta_sys_clear_policy(BTA_ID_AV, master ? kPolicySniffRole : kPolicySniff, p_scb->peer_addr);
  if (!p_scb->started && !(p_scb->role & BTA_AV_ROLE_START_INT)) {
    p_scb->role |= BTA_AV_ROLE_START_INT;
    bta_sys_busy(BTA_ID_AV, bta_av_cb.audio_open_cnt, p_scb->peer_addr);
    bta_av_ops().avdt_start_req(&p_scb->avdt_handle, 1);
  } else {
    // The stream is started at AVDTP level or a request is pending, so just the local part
    // remains.
    bta_av_start_ok(p_scb, nullptr);
  }
  APPL_TRACE_EVENT("role:x%x", p_scb->role);
}

// The single place where media begins, for starts from either side. It first settles role results
// and waits, and if something is still open it returns without a report; the role, timer or
// capability actions call it again.
void bta_av_start_ok(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg) {
  const BOOLEAN initiator = (p_scb->role & BTA_AV_ROLE_START_INT) ? TRUE : FALSE;
  BOOLEAN suspend = FALSE;
  UINT8 res = rs_result(p_msg);
  APPL_TRACE_EVENT("bta_av_start_ok wait:x%x, role:x%x", p_scb->wait, p_scb->role);
  p_scb->sco_suspend = FALSE;
  if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_FAILED) {
    p_scb->wait &= static_cast<UINT8>(~BTA_AV_WAIT_ROLE_SW_FAILED);
    // The role result came before the start did, and bta_av_role_res left it as a flag.
    res = BTA_AV_RS_FAIL;
  }
  p_scb->started = TRUE;
  APPL_TRACE_EVENT("wait:x%x", p_scb->wait);
  if (res != BTA_AV_RS_NONE) {
    // A result ends the role wait whether it is good or bad; otherwise the test on wait below
    // would hold the start back again.
    p_scb->wait &= static_cast<UINT8>(~BTA_AV_WAIT_ROLE_SW_BITS);
    if (res == BTA_AV_RS_FAIL) {
      bta_sys_idle(BTA_ID_AV, bta_av_cb.audio_open_cnt, p_scb->peer_addr);
      report_start(p_scb, BTA_AV_FAIL_ROLE, initiator, FALSE);
      return;
    }
  }
  // The queue field stops holding packets once a start is postponed.
  if (!bta_av_link_role_ok(p_scb, 1)) {
    // Packets are released before the tag changes; under another tag bta_av_free_a2d_queue would
    // leave them alone.
    bta_av_free_a2d_queue(p_scb);
    p_scb->q_tag = BTA_AV_Q_TAG_START;
  }
  if (p_scb->wait & (BTA_AV_WAIT_ROLE_SW_RES_OPEN | BTA_AV_WAIT_ROLE_SW_RES_START)) {
    bta_av_free_a2d_queue(p_scb);
    p_scb->q_tag = BTA_AV_Q_TAG_START;
    // Tells bta_av_role_res that a start is really waiting for the result.
    p_scb->wait |= BTA_AV_WAIT_ROLE_SW_STARTED;
  }
  // Lets bta_av_save_caps know that it has to start the stream when it is done.
  if (p_scb->wait & BTA_AV_WAIT_ACP_CAPS_ON) p_scb->wait |= BTA_AV_WAIT_ACP_CAPS_STARTED;
  // A bit that remains postpones the start. The stream counts as started at AVDTP level, but
  // codec, flush timeout and report are still to come.
  if (p_scb->wait) {
    APPL_TRACE_ERROR("wait:x%x q_tag:%d- not started", p_scb->wait, p_scb->q_tag);
    return;
  }
  bta_sys_conn_open(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
  bta_sys_busy(BTA_ID_AV, bta_av_cb.audio_open_cnt, p_scb->peer_addr);
  if (p_scb->chnl == BTA_AV_CHNL_AUDIO) {
    // Limited to 1..5 so that the table index is 0..4: with two open streams co_started becomes 2
    // and entry 1 is used.
    const UINT8 cnt = bta_av_cb.audio_open_cnt == 0 ? 1 : (bta_av_cb.audio_open_cnt > 5 ? 5 : bta_av_cb.audio_open_cnt);
    bta_av_ops().l2ca_set_flush_timeout(p_scb->peer_addr, p_bta_av_cfg->p_audio_flush_to[cnt - 1]);
    p_scb->co_started = cnt;
  } else {
    bta_av_ops().l2ca_set_flush_timeout(p_scb->peer_addr, p_bta_av_cfg->video_flush_to);
    p_scb->co_started = 1;
  }
  p_scb->cong = FALSE;
  if (p_scb->role & BTA_AV_ROLE_START_INT) {
    p_scb->role &= static_cast<UINT8>(~BTA_AV_ROLE_START_INT);
  } else if ((p_scb->role & BTA_AV_ROLE_AD_ACP) && (p_scb->role & BTA_AV_ROLE_SUSPEND_OPT)) {
    // The peer started a stream that still needs a reconfiguration, so the packet queue is not set
    // up and the stream is suspended below.
    suspend = TRUE;
  }
  if (!suspend) {
    // A queue in use is kept, since initialising it again would lose its packets.
    if (p_scb->q_tag != BTA_AV_Q_TAG_STREAM) GKI_init_q(&p_scb->q_info.a2d);
    p_scb->q_tag = BTA_AV_Q_TAG_STREAM;
    bta_av_stream_chg(p_scb, TRUE);
  }
  p_scb->role &= static_cast<UINT8>(~(BTA_AV_ROLE_AD_ACP | BTA_AV_ROLE_SUSPEND_OPT));
  p_scb->p_cos->start(p_scb->hndl, p_scb->codec_type);
  APPL_TRACE_DEBUG("bta_av_start_ok suspending: %d, role:x%x", suspend, p_scb->role);
  report_start(p_scb, BTA_AV_SUCCESS, initiator, suspend);
  if (suspend) {
    // The peer started a stream that must be reconfigured: suspend it again at once.
    p_scb->role |= BTA_AV_ROLE_SUSPEND;
    p_scb->cong = TRUE;
    p_scb->p_cos->stop(p_scb->hndl, p_scb->codec_type);
    // The codec was stopped on the line above; with 0 here the stop action does not stop it a
    // second time.
    p_scb->co_started = 0;
    LocalMsg<tBTA_AV_API_STOP> m(BTA_AV_AP_STOP_EVT, p_scb->hndl);
    m.body()->suspend = TRUE;
    m.body()->flush = FALSE;
    bta_av_ssm_execute(p_scb, BTA_AV_AP_STOP_EVT, m.hdr());
  }
}

void bta_av_start_failed(tBTA_AV_SCB *p_scb, const BT_HDR *) {
  // A stream that is already running is not reported as failed.
  if (!p_scb->started && !p_scb->co_started) {
    bta_sys_idle(BTA_ID_AV, bta_av_cb.audio_open_cnt, p_scb->peer_addr);
    report_start(p_scb, BTA_AV_FAIL, TRUE, FALSE);
  }
  // Gives back the sniff and role-switch permissions that bta_av_do_start took away.
  bta_sys_set_policy(BTA_ID_AV, kPolicySniffRole, p_scb->peer_addr);
  p_scb->sco_suspend = FALSE;
}

// Finishes a suspension from either side. The codec is stopped and the link may idle whether or
// not the peer agreed; the report carries the difference.
void bta_av_suspend_cfm(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg) {
  const tBTA_AV_STR_MSG *p = str_msg(p_msg);
  APPL_TRACE_DEBUG("bta_av_suspend_cfm:audio_open_cnt=%d", bta_av_cb.audio_open_cnt);
  tBTA_AV data{};
  data.suspend.chnl = p_scb->chnl;
  data.suspend.hndl = p_scb->hndl;
  data.suspend.initiator = p != nullptr ? p->initiator : TRUE;
  data.suspend.status = BTA_AV_SUCCESS;
  if (p != nullptr && p->msg.hdr.err_code != 0) {
    // Remembered for this peer: later suspends are then handled locally, and reconfigurations go
    // by way of close and open.
    p_scb->suspend_sup = FALSE;
    data.suspend.status = BTA_AV_FAIL;
  } else {
    p_scb->started = FALSE;
  }
  if (p_scb->role & BTA_AV_ROLE_SUSPEND) {
    p_scb->role &= static_cast<UINT8>(~BTA_AV_ROLE_SUSPEND);
    p_scb->cong = FALSE;
  }
  stream_idle(p_scb);
  bta_av_report(BTA_AV_SUSPEND_EVT, &data);
}

// Delivers the result of a role switch to a start that was held back, which then either continues
// or is reported as failed.
void bta_av_role_res(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg) {
  APPL_TRACE_DEBUG("bta_av_role_res q_tag:%d, wait:x%x, role:x%x", p_scb->q_tag, p_scb->wait, p_scb->role);
  if (p_scb->q_tag == BTA_AV_Q_TAG_START) {
    if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_STARTED) {
      const BOOLEAN initiator = (p_scb->role & BTA_AV_ROLE_START_INT) ? TRUE : FALSE;
      // The waits end before bta_av_start_ok is called, since it would hold the start again.
      p_scb->wait &= static_cast<UINT8>(~BTA_AV_WAIT_ROLE_SW_BITS);
      p_scb->role &= static_cast<UINT8>(~BTA_AV_ROLE_START_INT);
      const tBTA_AV_ROLE_RES *p_res = p_msg != nullptr ? body<tBTA_AV_ROLE_RES>(p_msg) : nullptr;
      // A missing result is treated like a failed switch.
      if (p_res == nullptr || p_res->hci_status != 0) {
        bta_sys_idle(BTA_ID_AV, bta_av_cb.audio_open_cnt, p_scb->peer_addr);
        report_start(p_scb, BTA_AV_FAIL_ROLE, initiator, FALSE);
      } else {
        alignas(8) UINT8 buf[sizeof(BT_HDR)] = {};
        auto *h = reinterpret_cast<BT_HDR *>(buf);
        h->offset = BTA_AV_RS_OK;
        bta_av_start_ok(p_scb, h);
      }
    }
  } else if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_RES_START) {
    p_scb->wait |= BTA_AV_WAIT_ROLE_SW_FAILED;
  }
  APPL_TRACE_DEBUG("wait:x%x, role:x%x", p_scb->wait, p_scb->role);
}

// ---- The media path: one owner per buffer. A packet goes to AVDTP (which then owns it), back
// to this block's queue, or is dropped and freed; a second stream gets its own copy.

namespace {
constexpr UINT8 kL2capBufsMax = 5;  // write only while L2CAP holds fewer for the channel
constexpr UINT16 kRequeueMax = 3;   // a packet taken from a fuller queue is dropped

UINT32 stored_ts(const BT_HDR *p) {
  // Copied bytewise because the packet data need not be aligned for a 32-bit read. The timestamp
  // stays in the packet, so one that waits in the queue keeps its own time.
  UINT32 ts = 0;
  std::memcpy(&ts, p->data, sizeof(ts));
  return ts;
}
void store_ts(BT_HDR *p, UINT32 ts) { std::memcpy(p->data, &ts, sizeof(ts)); }

void drop_pkt(tBTA_AV_SCB *p_scb, BT_HDR *p) {
  // Counted before the buffer goes, so the call-out knows about each packet dropped here.
  bta_av_ops().co_audio_drop(p_scb->hndl);
  GKI_freebuf(p);
}

// A block whose queue field holds packets (or may, once started).
bool holds_queue(const tBTA_AV_SCB *p_scb) { return p_scb->q_tag == BTA_AV_Q_TAG_STREAM; }
}  // namespace

void bta_av_free_a2d_queue(tBTA_AV_SCB *p_scb) {
  // Under another tag the field holds an open request or nothing, and reading it as a queue would
  // be wrong.
  if (!holds_queue(p_scb)) return;
  while (void *p = GKI_dequeue(&p_scb->q_info.a2d)) GKI_freebuf(p);
}

// Gives the other playing audio streams their own copy of a new packet, since each buffer is freed
// by whoever sends it. The original stays with the caller.
void bta_av_dup_audio_buf(tBTA_AV_SCB *p_scb, const BT_HDR *p_buf) {
  if (A2D_BitsSet(bta_av_cb.conn_audio) < 2) return;
  const UINT16 size = GKI_get_buf_size(const_cast<BT_HDR *>(p_buf));
  for (UINT8 i = 0; i < BTA_AV_NUM_STRS; ++i) {
    tBTA_AV_SCB *p_o = bta_av_cb.p_scb[i];
    // Connected is not enough: the codec must be started and the field must be a queue, or the
    // copy would have no one to send it.
    if (p_o == nullptr || p_o == p_scb || p_o->chnl != BTA_AV_CHNL_AUDIO || !(bta_av_cb.conn_audio & (1 << i)) ||
        !p_o->co_started || !holds_queue(p_o))
      continue;
    auto *p_new = static_cast<BT_HDR *>(GKI_getbuf(size));
    if (p_new == nullptr) {
      // The other stream misses this packet, which is counted as a drop; the remaining streams are
      // still served.
      bta_av_ops().co_audio_drop(p_o->hndl);
      continue;
    }
    // Header, offset area and data: the copy is the whole buffer.
    std::memcpy(p_new, p_buf, size);
    GKI_enqueue(&p_o->q_info.a2d, p_new);
    // Limits the delay of a slow stream: with audio_mqs at 5 a sixth packet pushes out the oldest.
    if (p_o->q_info.a2d.count > p_bta_av_cfg->audio_mqs) {
      APPL_TRACE_DEBUG("bta_av_dup_audio_buf hndl:x%x queue %d, oldest dropped", p_o->hndl, p_o->q_info.a2d.count);
      drop_pkt(p_o, static_cast<BT_HDR *>(GKI_dequeue(&p_o->q_info.a2d)));
    }
  }
}

// Sends at most one packet per call. Queued packets go first to keep the order; if there are none
// a new one is fetched from the codec and copied to the other streams. When L2CAP holds too many,
// the packet is put back or dropped.
void bta_av_data_path(tBTA_AV_SCB *p_scb, const BT_HDR *) {
  if (p_scb->cong || !holds_queue(p_scb)) return;
  // Called with 0 to read how many buffers the channel holds; the number is cut to fit the 8-bit
  // field.
  const UINT16 held = bta_av_ops().l2ca_flush_channel(p_scb->l2c_cid, 0);
  p_scb->l2c_bufs = static_cast<UINT8>(held > 0xFF ? 0xFF : held);
  bool from_queue = true;
  // Taken before the packet is removed, so the limit below counts this packet too.
  const UINT16 queued = p_scb->q_info.a2d.count;  // before the take
  auto *p_buf = static_cast<BT_HDR *>(GKI_dequeue(&p_scb->q_info.a2d));
  UINT32 ts = 0;
  if (p_buf != nullptr) {
    ts = stored_ts(p_buf);
  } else {
    from_queue = false;
    UINT32 len = 0;
    p_buf = p_scb->p_cos->data(p_scb->codec_type, &len, &ts);
    if (p_buf == nullptr) return;
    // Written before the copies are made, so they carry the same timestamp.
    store_ts(p_buf, ts);
    bta_av_dup_audio_buf(p_scb, p_buf);
  }
  if (p_scb->l2c_bufs < kL2capBufsMax) {
    // AVDTP owns the packet either way. A refused one gets no confirmation to wait for: it
    // counts as dropped and the path stays open for the next.
    if (bta_av_ops().avdt_write_req(p_scb->avdt_handle, p_buf, ts, static_cast<UINT8>(0x60 | p_scb->codec_type)) ==
        AVDT_SUCCESS) {
      // Closed until the write is confirmed and bta_av_clr_cong opens the path.
      p_scb->cong = TRUE;
    } else {
      APPL_TRACE_WARNING("bta_av_data_path hndl:x%x write refused", p_scb->hndl);
      bta_av_ops().co_audio_drop(p_scb->hndl);
    }
    return;
  }
  if (!from_queue) {
    // A new packet was fetched because the queue was empty, so the tail is the right place for it.
    GKI_enqueue(&p_scb->q_info.a2d, p_buf);
  } else if (queued < kRequeueMax) {
    // Back to the front, or it would be sent after younger packets. With 2 packets queued it
    // returns; with 3 it is dropped, so the backlog shrinks.
    GKI_enqueue_head(&p_scb->q_info.a2d, p_buf);
  } else {
    APPL_TRACE_DEBUG("bta_av_data_path hndl:x%x l2c_bufs:%d queue:%d, dropped", p_scb->hndl, p_scb->l2c_bufs,
                     p_scb->q_info.a2d.count);
    drop_pkt(p_scb, p_buf);
  }
}

// Starts an opened audio stream when another one is already playing, then sets the running streams
// to the flush timeout for the present count. Streams waiting for a reconfiguration are left out.
void bta_av_chk_2nd_start(tBTA_AV_SCB *p_scb, const BT_HDR *) {
  if (p_scb->chnl != BTA_AV_CHNL_AUDIO || bta_av_cb.audio_open_cnt < 2 || (p_scb->role & BTA_AV_ROLE_SUSPEND_OPT))
    return;
  bool any_started = false;
  // This block is included, so an already playing stream passes too and reaches the timeout
  // update.
  for (const tBTA_AV_SCB *p_o : bta_av_cb.p_scb) {
    if (p_o != nullptr && p_o->chnl == BTA_AV_CHNL_AUDIO && p_o->co_started) any_started = true;
  }
  if (!any_started) return;
  // Only a stream not yet started joins the others (0x1225 comes again with the rc timer).
  if (!p_scb->co_started) bta_av_ssm_execute(p_scb, BTA_AV_AP_START_EVT, nullptr);
  const UINT8 cnt = bta_av_cb.audio_open_cnt > 5 ? 5 : bta_av_cb.audio_open_cnt;
  for (tBTA_AV_SCB *p_o : bta_av_cb.p_scb) {
    if (p_o == nullptr || p_o->chnl != BTA_AV_CHNL_AUDIO || p_o->co_started == 0 || p_o->co_started == cnt) continue;
    p_o->co_started = cnt;
    bta_av_ops().l2ca_set_flush_timeout(p_o->peer_addr, p_bta_av_cfg->p_audio_flush_to[cnt - 1]);
  }
}

// Serves the block's timer, which has two uses: giving up on a role switch that holds back a
// start, and looking after the remote-control connection.
void bta_av_open_rc(tBTA_AV_SCB *p_scb, const BT_HDR *) {
  APPL_TRACE_DEBUG("bta_av_open_rc use_rc: %d, wait: x%x role:x%x", p_scb->use_rc, p_scb->wait, p_scb->role);
  if ((p_scb->wait & BTA_AV_WAIT_ROLE_SW_BITS) && p_scb->q_tag == BTA_AV_Q_TAG_START) {
    // The role may have become right without an event; then the start goes on as if the switch had
    // been reported.
    if (bta_av_link_role_ok(p_scb, 1)) {
      bta_av_cb.rs_idx = 0;
      alignas(8) UINT8 buf[sizeof(BT_HDR)] = {};
      auto *h = reinterpret_cast<BT_HDR *>(buf);
      h->offset = BTA_AV_RS_OK;
      bta_av_start_ok(p_scb, h);
    } else {
      APPL_TRACE_ERROR("failed to start streaming for role management reasons!!");
      bta_sys_stop_timer(&p_scb->timer);
      p_scb->wait &= static_cast<UINT8>(~BTA_AV_WAIT_ROLE_SW_BITS);
      bta_av_cb.rs_idx = 0;
      report_start(p_scb, BTA_AV_FAIL_ROLE, TRUE, FALSE);
    }
    return;
  }
  if (p_scb->use_rc || (p_scb->role & BTA_AV_ROLE_AD_ACP)) {
    // One remote-control discovery runs at a time. If another is in progress, the timer is started
    // again to try later.
    if (bta_av_cb.disc == 0) {
      bta_av_rc_disc(static_cast<UINT8>(p_scb->hdi + 1));
    } else if (p_scb->rc_handle == BTA_AV_RC_HANDLE_NONE) {
      if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_BITS) p_scb->wait |= BTA_AV_WAIT_CHECK_RC;
      else bta_sys_start_timer(&p_scb->timer, BTA_AV_AVRC_TIMER_EVT, BTA_AV_RC_DISC_TIME_VAL);
    }
  } else if (p_scb->rc_handle != BTA_AV_RC_HANDLE_NONE) {
    // Remote control is connected, but neither the application nor an incoming stream calls for
    // it.
    bta_av_ops().avrc_close(p_scb->rc_handle);
  }
}

// ---- Reconfiguration (state RCFG).

namespace {
void report_reconfig(const tBTA_AV_SCB *p_scb, tBTA_AV_STATUS status) {
  tBTA_AV data{};
  data.reconfig.chnl = p_scb->chnl;
  data.reconfig.hndl = p_scb->hndl;
  data.reconfig.status = status;
  bta_av_report(BTA_AV_RECONFIG_EVT, &data);
}

// Closes the stream so that it is opened again with the new configuration.
void close_for_reopen(tBTA_AV_SCB *p_scb) {
  // The stream counts as not started from here on, so the reopened one needs a new start request.
  p_scb->started = FALSE;
  bta_av_ops().l2ca_flush_channel(p_scb->l2c_cid, 0xFFFF);
  bta_av_ops().avdt_close_req(p_scb->avdt_handle);
}

void reconfig_req(tBTA_AV_SCB *p_scb) {
  if (p_scb->p_cap == nullptr) return;
  // The request gets a copy; p_cap must survive, because bta_av_rcfg_cfm takes the accepted codec
  // data from it.
  tAVDT_CFG cfg = *p_scb->p_cap;
  bta_av_ops().avdt_reconfig_req(p_scb->avdt_handle, &cfg);
}
}  // namespace

// Changes the codec configuration of an open stream, by suspend and reconfigure where possible and
// otherwise by close and reopen. The wanted configuration is kept in p_cap until the outcome is
// known, while cfg still describes the running stream.
void bta_av_reconfig(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg) {
  if (p_msg == nullptr) return;
  const auto *p_rcfg = body<tBTA_AV_API_RCFG>(p_msg);
  APPL_TRACE_DEBUG("bta_av_reconfig r:%d, s:%d idx: %d (o:%d)", p_scb->recfg_sup, p_scb->suspend_sup,
                   p_rcfg->sep_info_idx, p_scb->sep_info_idx);
  p_scb->num_recfg = 0;
  if (p_scb->p_cap == nullptr) p_scb->p_cap = static_cast<tAVDT_CFG *>(GKI_getbuf(sizeof(tAVDT_CFG)));
  if (p_scb->p_cap == nullptr) {
    // No buffer to reconfigure from: the stream stays as it was, open.
    report_reconfig(p_scb, BTA_AV_FAIL_RESOURCES);
    bta_av_ssm_execute(p_scb, BTA_AV_SDP_DISC_OK_EVT, nullptr);
    p_scb->state = BTA_AV_OPEN_SST;
    return;
  }
  bta_sys_stop_timer(&p_scb->timer);
  tAVDT_CFG *p_cfg = p_scb->p_cap;
  *p_cfg = p_scb->cfg;
  std::memcpy(p_cfg->codec_info, p_rcfg->codec_info, AVDT_CODEC_SIZE);
  // A null pointer means no content protection; a larger count is cut to the size of the array.
  const UINT8 num_protect = p_rcfg->p_protect_info != nullptr
                                ? (p_rcfg->num_protect > AVDT_PROTECT_SIZE ? AVDT_PROTECT_SIZE : p_rcfg->num_protect)
                                : 0;
  if (num_protect > 0) std::memcpy(p_cfg->protect_info, p_rcfg->p_protect_info, num_protect);
  p_cfg->num_protect = num_protect;
  // Uses the services negotiated with this peer rather than the full local set.
  p_cfg->psc_mask = p_scb->cur_psc_mask;
  // Kept for bta_av_rcfg_open, which needs the end point after the close.
  p_scb->rcfg_idx = p_rcfg->sep_info_idx;
  // The short way needs the same end point, the caller's consent to a suspend, and a peer that has
  // rejected neither suspend nor reconfigure.
  if (p_rcfg->sep_info_idx == p_scb->sep_info_idx && p_rcfg->suspend && p_scb->recfg_sup && p_scb->suspend_sup) {
    if (p_scb->started) {
      // The reconfiguration goes on at the suspend confirmation.
      LocalMsg<tBTA_AV_API_STOP> m(BTA_AV_AP_STOP_EVT, p_scb->hndl);
      m.body()->suspend = TRUE;
      m.body()->flush = FALSE;
      bta_av_str_stopped(p_scb, m.hdr());
    } else {
      APPL_TRACE_DEBUG("Reconfig");
      reconfig_req(p_scb);
    }
    return;
  }
  APPL_TRACE_DEBUG("close/open num_protect: %d", p_cfg->num_protect);
  // The codec is stopped first, so no packets are written to a channel that is closing.
  if (p_scb->started) bta_av_str_stopped(p_scb, nullptr);
  close_for_reopen(p_scb);
}

// Continues a reconfiguration after the peer has answered the suspend request.
void bta_av_suspend_cont(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg) {
  const tBTA_AV_STR_MSG *p = str_msg(p_msg);
  const UINT8 err = p != nullptr ? p->msg.hdr.err_code : 0;
  p_scb->started = FALSE;
  p_scb->cong = FALSE;
  // The connection is lost, so neither a reconfigure nor a close could reach the peer.
  if (err == AVDT_ERR_CONNECT) {
    report_reconfig(p_scb, BTA_AV_FAIL);
    bta_av_ssm_execute(p_scb, BTA_AV_STR_DISC_FAIL_EVT, nullptr);
  } else if (err != 0) {
    APPL_TRACE_ERROR("suspend rejected, try close");
    // Remembered for this peer, so the next reconfiguration goes directly to close and reopen.
    p_scb->suspend_sup = FALSE;
    close_for_reopen(p_scb);
  } else {
    APPL_TRACE_DEBUG("bta_av_suspend_cont calling AVDT_ReconfigReq");
    reconfig_req(p_scb);
  }
}

void bta_av_rcfg_cfm(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg) {
  const tBTA_AV_STR_MSG *p = str_msg(p_msg);
  // A missing message counts as success.
  if (p == nullptr || p->msg.hdr.err_code == 0) {
    // The peer now runs the configuration asked for.
    if (p_scb->p_cap != nullptr) {
      // Taken over only on acceptance; after a refusal cfg still describes the old codec until the
      // stream is reopened.
      std::memcpy(p_scb->cfg.codec_info, p_scb->p_cap->codec_info, AVDT_CODEC_SIZE);
      p_scb->codec_type = p_scb->cfg.codec_info[2];
    }
    bta_av_ssm_execute(p_scb, BTA_AV_STR_OPEN_OK_EVT, p_msg);
    return;
  }
  APPL_TRACE_ERROR("reconfig rejected, try close");
  // Later changes with this peer skip the reconfigure request.
  p_scb->recfg_sup = FALSE;
  close_for_reopen(p_scb);
}

// Connects again during a reconfiguration and counts the attempts, so a peer that keeps failing
// cannot cause an endless loop.
void bta_av_rcfg_connect(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg) {
  p_scb->cong = FALSE;
  p_scb->num_recfg++;
  APPL_TRACE_DEBUG("bta_av_rcfg_connect num_recfg: %d", p_scb->num_recfg);
  if (p_scb->num_recfg > BTA_AV_RECONFIG_RETRY) {
    // The counter is past the limit, so the called action takes its closing branch and does not
    // count further.
    bta_av_rcfg_failed(p_scb, p_msg);
    return;
  }
  bta_av_ops().avdt_connect_req(p_scb->peer_addr, p_scb->sec_mask, bta_av_dt_cback[p_scb->hdi]);
}

// Opens the stream again with the wanted configuration after the old one was closed.
void bta_av_rcfg_open(tBTA_AV_SCB *p_scb, const BT_HDR *) {
  APPL_TRACE_DEBUG("bta_av_rcfg_open, num_disc_snks = %d", p_scb->num_disc_snks);
  // The peer's sinks are not known, or there is no configuration to use, so discovery comes first
  // and bta_av_getcap_results makes the choice anew.
  if (p_scb->num_disc_snks == 0 || p_scb->p_cap == nullptr) {
    p_scb->p_cos->stop(p_scb->hndl, p_scb->codec_type);
    bta_av_discover_req(p_scb, nullptr);
    return;
  }
  std::memcpy(p_scb->cfg.codec_info, p_scb->p_cap->codec_info, AVDT_CODEC_SIZE);
  p_scb->codec_type = p_scb->p_cap->codec_info[2];
  // The codec may have changed, and with it the local end point and the handle for the open
  // request.
  adjust_seps_idx(p_scb);
  // An index beyond the peer's end points keeps the current one.
  if (p_scb->rcfg_idx < p_scb->num_seps) p_scb->sep_info_idx = p_scb->rcfg_idx;
  tAVDT_CFG cfg = *p_scb->p_cap;
  bta_av_ops().avdt_open_req(p_scb->avdt_handle, p_scb->peer_addr, p_scb->sep_info[p_scb->sep_info_idx].seid, &cfg);
}

void bta_av_rcfg_str_ok(tBTA_AV_SCB *p_scb, const BT_HDR *p_msg) {
  // A reopened stream has a new channel, so the old identifier must not be used for flushing or
  // counting.
  p_scb->l2c_cid = bta_av_ops().avdt_get_l2cap_channel(p_scb->avdt_handle);
  APPL_TRACE_DEBUG("bta_av_rcfg_str_ok: l2c_cid: %d", p_scb->l2c_cid);
  bta_av_st_rc_timer(p_scb, p_msg);
  free_buf(p_scb->p_cap);
  // These flags would make the next start suspend the stream for a reconfiguration that is now
  // complete.
  p_scb->role &= static_cast<UINT8>(~(BTA_AV_ROLE_AD_ACP | BTA_AV_ROLE_SUSPEND_OPT));
  report_reconfig(p_scb, BTA_AV_SUCCESS);
}

// Retries after a failed step, or closes the stream once the limit is passed.
void bta_av_rcfg_failed(tBTA_AV_SCB *p_scb, const BT_HDR *) {
  APPL_TRACE_ERROR("bta_av_rcfg_failed num_recfg: %d, conn_lcb:0x%x", p_scb->num_recfg, bta_av_cb.conn_lcb);
  if (p_scb->num_recfg > BTA_AV_RECONFIG_RETRY) {
    p_scb->p_cos->close(p_scb->hndl, p_scb->codec_type, bta_av_chk_mtu(p_scb, 0));
    report_reconfig(p_scb, BTA_AV_FAIL_STREAM);
    bta_av_ssm_execute(p_scb, BTA_AV_API_CLOSE_EVT, nullptr);
    return;
  }
  p_scb->num_recfg++;
  // With a link the retry begins by disconnecting; without one there is nothing to take down and
  // it connects directly.
  if (bta_av_cb.conn_lcb) bta_av_ops().avdt_disconnect_req(p_scb->peer_addr, bta_av_dt_cback[p_scb->hdi]);
  else bta_av_connect_req(p_scb, nullptr);
}

void bta_av_rcfg_discntd(tBTA_AV_SCB *p_scb, const BT_HDR *) {
  APPL_TRACE_DEBUG("bta_av_rcfg_discntd num_recfg: %d", p_scb->num_recfg);
  // The value before the increment is compared: with a limit of 2, counts 0 and 1 connect again
  // and 2 gives up.
  const UINT8 old = p_scb->num_recfg++;
  if (old < BTA_AV_RECONFIG_RETRY) {
    bta_av_ops().avdt_connect_req(p_scb->peer_addr, p_scb->sec_mask, bta_av_dt_cback[p_scb->hdi]);
    return;
  }
  report_reconfig(p_scb, BTA_AV_FAIL_STREAM);
  // Raised after the report, so the application learns of the failed reconfiguration before the
  // stream ends.
  bta_av_ssm_execute(p_scb, BTA_AV_STR_DISC_FAIL_EVT, nullptr);
}
