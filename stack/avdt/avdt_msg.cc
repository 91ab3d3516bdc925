// AVDTP signalling messages: builders and parsers of the thirteen signals, fragmentation of
// long messages, reassembly, label matching and dispatch to the link and stream machines.
// Every multi-byte field on the air is big endian.
#include <cstring>

#include "avdt_int.h"
#include "av_hooks.h"
#include "btu.h"
#include "l2c_api.h"

namespace {

// Advances the caller's pointer by two: 0x0096 is written as 00 then 96.
inline void be16(UINT8 *&p, UINT16 v) {
  *p++ = static_cast<UINT8>(v >> 8);
  *p++ = static_cast<UINT8>(v);
}
// Reads two bytes unconditionally, so the caller checks the length first.
inline UINT16 rd_be16(const UINT8 *p) { return static_cast<UINT16>((p[0] << 8) | p[1]); }

// Minimum packet lengths by packet type: single, start, continue, end.
constexpr UINT8 kMinLen[4] = {2, 3, 1, 1};

// Capability element lengths (LOSC) by category and the error a known element breaking
// them gets.
struct ElemLimit {
  // Both bounds are inclusive, and equal bounds fix the length.
  UINT8 min;
  UINT8 max;
  UINT8 err;
};
// Indexed by category. Entry 0 is a filler, because avdt_msg_prs_cfg treats category 0 as unknown.
// The minimums also protect the parser's fixed reads: recovery reads three bytes and header
// compression one.
constexpr ElemLimit kElemLimit[AVDT_CAT_MAX_CUR + 1] = {
    {0, 0, 0},
    {0, 0, AVDT_ERR_MEDIA_TRANS},  // media transport
    {0, 0, AVDT_ERR_LENGTH},       // reporting
    {3, 3, AVDT_ERR_RECOV_FMT},    // recovery
    {2, 255, AVDT_ERR_CP_FMT},     // content protection
    {1, 1, AVDT_ERR_ROHC_FMT},     // header compression
    {3, 7, AVDT_ERR_MUX_FMT},      // multiplexing
    {2, 255, AVDT_ERR_SERVICE},    // media codec
    {0, 0, AVDT_ERR_SERVICE},      // delay reporting
};

// Signal id - 1 to state-machine event; AVDT_CCB_MKR marks a CCB event, 0 none.
constexpr UINT8 C(UINT8 e) { return static_cast<UINT8>(AVDT_CCB_MKR | e); }
// The marker decides which machine gets the event: the link's with it, a stream's without it. Both
// capability commands share one event, so the handler must look at the signal id to tell them
// apart.
constexpr UINT8 avdt_msg_cmd_2_evt[AVDT_SIG_MAX] = {
    C(AVDT_CCB_MSG_DISCOVER_CMD_EVT), C(AVDT_CCB_MSG_GETCAP_CMD_EVT), AVDT_SCB_MSG_SETCONFIG_CMD_EVT,
    AVDT_SCB_MSG_GETCONFIG_CMD_EVT,   AVDT_SCB_MSG_RECONFIG_CMD_EVT,  AVDT_SCB_MSG_OPEN_CMD_EVT,
    C(AVDT_CCB_MSG_START_CMD_EVT),    AVDT_SCB_MSG_CLOSE_CMD_EVT,     C(AVDT_CCB_MSG_SUSPEND_CMD_EVT),
    AVDT_SCB_MSG_ABORT_CMD_EVT,       AVDT_SCB_MSG_SECURITY_CMD_EVT,  C(AVDT_CCB_MSG_GETCAP_CMD_EVT),
    AVDT_SCB_MSG_DELAY_RPT_CMD_EVT};
constexpr UINT8 avdt_msg_rsp_2_evt[AVDT_SIG_MAX] = {
    C(AVDT_CCB_MSG_DISCOVER_RSP_EVT), C(AVDT_CCB_MSG_GETCAP_RSP_EVT), AVDT_SCB_MSG_SETCONFIG_RSP_EVT,
    AVDT_SCB_MSG_GETCONFIG_RSP_EVT,   AVDT_SCB_MSG_RECONFIG_RSP_EVT,  AVDT_SCB_MSG_OPEN_RSP_EVT,
    C(AVDT_CCB_MSG_START_RSP_EVT),    AVDT_SCB_MSG_CLOSE_RSP_EVT,     C(AVDT_CCB_MSG_SUSPEND_RSP_EVT),
    AVDT_SCB_MSG_ABORT_RSP_EVT,       AVDT_SCB_MSG_SECURITY_RSP_EVT,  C(AVDT_CCB_MSG_GETCAP_RSP_EVT),
    AVDT_SCB_MSG_DELAY_RPT_RSP_EVT};
// Only Set Configuration and Open have reject events of their own. The other signals reuse the
// response event, where err_code tells the outcome, and a rejected delay report raises no event.
constexpr UINT8 avdt_msg_rej_2_evt[AVDT_SIG_MAX] = {
    C(AVDT_CCB_MSG_DISCOVER_RSP_EVT), C(AVDT_CCB_MSG_GETCAP_RSP_EVT), AVDT_SCB_MSG_SETCONFIG_REJ_EVT,
    AVDT_SCB_MSG_GETCONFIG_RSP_EVT,   AVDT_SCB_MSG_RECONFIG_RSP_EVT,  AVDT_SCB_MSG_OPEN_REJ_EVT,
    C(AVDT_CCB_MSG_START_RSP_EVT),    AVDT_SCB_MSG_CLOSE_RSP_EVT,     C(AVDT_CCB_MSG_SUSPEND_RSP_EVT),
    AVDT_SCB_MSG_ABORT_RSP_EVT,       AVDT_SCB_MSG_SECURITY_RSP_EVT,  C(AVDT_CCB_MSG_GETCAP_RSP_EVT),
    0};

// ---- Builders: each writes the payload after the signal id at p and advances it.

void bld_single(UINT8 *&p, tAVDT_MSG *m) { *p++ = static_cast<UINT8>(m->single.hdr.seid << 2); }

// The peer's SEID comes first, then our own. A SEID fills the upper six bits of its byte, so SEID
// 5 is sent as 0x14.
void bld_setconfig_cmd(UINT8 *&p, tAVDT_MSG *m) {
  *p++ = static_cast<UINT8>(m->config_cmd.hdr.seid << 2);
  *p++ = static_cast<UINT8>(m->config_cmd.int_seid << 2);
  avdt_msg_bld_cfg(p, m->config_cmd.p_cfg);
}

void bld_reconfig_cmd(UINT8 *&p, tAVDT_MSG *m) {
  *p++ = static_cast<UINT8>(m->reconfig_cmd.hdr.seid << 2);
  // A reconfiguration carries codec and content protection only.
  tAVDT_CFG cfg = *m->reconfig_cmd.p_cfg;
  // Clearing the mask on a copy leaves the caller's configuration intact, while codec and
  // protection are still written because avdt_msg_bld_cfg goes by their counts.
  cfg.psc_mask = 0;
  avdt_msg_bld_cfg(p, &cfg);
}

// The cap matches the one in avdt_msg_send_cmd, which stores at most AVDT_NUM_SEPS handles for the
// same command.
void bld_multi(UINT8 *&p, tAVDT_MSG *m) {
  for (UINT8 i = 0; i < m->multi.num_seps && i < AVDT_NUM_SEPS; ++i)
    *p++ = static_cast<UINT8>(m->multi.seid_list[i] << 2);
}

void bld_security_cmd(UINT8 *&p, tAVDT_MSG *m) {
  *p++ = static_cast<UINT8>(m->security_cmd.hdr.seid << 2);
  // With no data the pointer may be null, so the copy is skipped and only the SEID is sent.
  if (m->security_cmd.len > 0) std::memcpy(p, m->security_cmd.p_data, m->security_cmd.len);
  p += m->security_cmd.len;
}

void bld_security_rsp(UINT8 *&p, tAVDT_MSG *m) {
  if (m->security_rsp.len > 0) std::memcpy(p, m->security_rsp.p_data, m->security_rsp.len);
  p += m->security_rsp.len;
}

void bld_delay_rpt(UINT8 *&p, tAVDT_MSG *m) {
  *p++ = static_cast<UINT8>(m->delay_rpt_cmd.hdr.seid << 2);
  be16(p, m->delay_rpt_cmd.delay);
}

// Each endpoint takes two bytes. SEID 1 in use gives 0x06, and media type 0 with tsep 1 gives
// 0x08.
void bld_discover_rsp(UINT8 *&p, tAVDT_MSG *m) {
  for (UINT8 i = 0; i < m->discover_rsp.num_seps; ++i) {
    const tAVDT_SEP_INFO &s = m->discover_rsp.p_sep_info[i];
    *p++ = static_cast<UINT8>((s.seid << 2) | ((s.in_use & 1) << 1));
    *p++ = static_cast<UINT8>((s.media_type << 4) | ((s.tsep & 1) << 3));
  }
}

void bld_svccap(UINT8 *&p, tAVDT_MSG *m) {
  // Delay reporting is announced only in the Get All Capabilities response.
  tAVDT_CFG cfg = *m->svccap.p_cfg;
  // Done on a copy, so the stream's own configuration keeps the bit for bld_all_svccap.
  cfg.psc_mask &= static_cast<UINT16>(~AVDT_PSC_DELAY_RPT);
  avdt_msg_bld_cfg(p, &cfg);
}

void bld_all_svccap(UINT8 *&p, tAVDT_MSG *m) { avdt_msg_bld_cfg(p, m->svccap.p_cfg); }

typedef void (*tAVDT_MSG_BLD)(UINT8 *&p, tAVDT_MSG *m);
// Indexed by signal id minus one. Discover has no builder because its command carries no payload.
constexpr tAVDT_MSG_BLD avdt_msg_bld_cmd[AVDT_SIG_MAX] = {
    nullptr,    bld_single,        bld_setconfig_cmd, bld_single,
    bld_reconfig_cmd, bld_single,  bld_multi,         bld_single,
    bld_multi,  bld_single,        bld_security_cmd,  bld_single,
    bld_delay_rpt};
// A null entry sends a response with an empty payload. Get Configuration shares bld_all_svccap, so
// its answer can include delay reporting.
constexpr tAVDT_MSG_BLD avdt_msg_bld_rsp[AVDT_SIG_MAX] = {
    bld_discover_rsp, bld_svccap, nullptr, bld_all_svccap, nullptr, nullptr, nullptr,
    nullptr,          nullptr,    nullptr, bld_security_rsp, bld_all_svccap, nullptr};

// ---- Parsers of received payloads: 0 or the error code.

bool seid_allocated(UINT8 seid) {
  // A local SEID doubles as the stream's handle, which avdt_msg_send_cmd computes as array index
  // plus one.
  const tAVDT_SCB *p_scb = avdt_scb_by_hdl(seid);
  return p_scb != nullptr && p_scb->allocated;
}

UINT8 prs_single(tAVDT_MSG *m, const UINT8 *p, UINT16 len, UINT8) {
  if (len != 1) return AVDT_ERR_LENGTH;
  m->single.hdr.seid = static_cast<UINT8>(p[0] >> 2);
  if (!seid_allocated(m->single.hdr.seid)) return AVDT_ERR_SEID;
  return 0;
}

// Stops at the first SEID that is not allocated and leaves it unshifted in err_param;
// avdt_msg_send_rej shifts it back into place for the reject.
UINT8 prs_multi(tAVDT_MSG *m, const UINT8 *p, UINT16 len, UINT8) {
  // The upper limit keeps every write to seid_list below AVDT_NUM_SEPS entries.
  if (len < 1 || len > AVDT_NUM_SEPS) return AVDT_ERR_LENGTH;
  m->multi.num_seps = 0;
  for (UINT16 i = 0; i < len; ++i) {
    UINT8 seid = static_cast<UINT8>(p[i] >> 2);
    if (!seid_allocated(seid)) {
      m->hdr.err_param = seid;
      return AVDT_ERR_SEID;
    }
    m->multi.seid_list[m->multi.num_seps++] = seid;
  }
  return 0;
}

UINT8 prs_setconfig_cmd(tAVDT_MSG *m, const UINT8 *p, UINT16 len, UINT8 sig_id) {
  // A failure before any capability element is read is reported with category 0; later the parser
  // puts the last category here.
  m->hdr.err_param = 0;
  if (len < 2) return AVDT_ERR_LENGTH;
  m->config_cmd.hdr.seid = static_cast<UINT8>(p[0] >> 2);
  m->config_cmd.int_seid = static_cast<UINT8>(p[1] >> 2);
  // The first SEID is ours and must name an allocated stream. The second belongs to the peer, so
  // only its range can be checked.
  if (!seid_allocated(m->config_cmd.hdr.seid) || m->config_cmd.int_seid < AVDT_SEID_MIN ||
      m->config_cmd.int_seid > AVDT_SEID_MAX)
    return AVDT_ERR_SEID;
  tAVDT_CFG *cfg = m->config_cmd.p_cfg;
  UINT8 err = avdt_msg_prs_cfg(cfg, p + 2, static_cast<UINT16>(len - 2), &m->hdr.err_param, sig_id);
  if (err != 0) return err;
  constexpr UINT16 allowed = AVDT_PSC_TRANS | AVDT_PSC_REPORT | AVDT_PSC_MUX | AVDT_PSC_DELAY_RPT;
  // The parser has already cleared the codec and protection bits, so the mask holds only the other
  // categories. Recovery and header compression are refused here even when well formed, and so is
  // a configuration without a codec.
  if ((cfg->psc_mask & ~allowed) != 0 || cfg->num_codec == 0) return AVDT_ERR_INVALID_CAP;
  return 0;
}

UINT8 prs_reconfig_cmd(tAVDT_MSG *m, const UINT8 *p, UINT16 len, UINT8 sig_id) {
  m->hdr.err_param = 0;
  if (len < 1) return AVDT_ERR_LENGTH;
  m->reconfig_cmd.hdr.seid = static_cast<UINT8>(p[0] >> 2);
  if (!seid_allocated(m->reconfig_cmd.hdr.seid)) return AVDT_ERR_SEID;
  tAVDT_CFG *cfg = m->reconfig_cmd.p_cfg;
  UINT8 err = avdt_msg_prs_cfg(cfg, p + 1, static_cast<UINT16>(len - 1), &m->hdr.err_param, sig_id);
  if (err != 0) return err;
  AVDT_TRACE_DEBUG("avdt_msg_prs_reconfig_cmd psc_mask=0x%x/0x%x", cfg->psc_mask, 366);
  // Codec and protection leave no bit in the mask, so any bit still set is a category that cannot
  // be reconfigured.
  if (cfg->psc_mask != 0 || cfg->num_codec == 0) return AVDT_ERR_INVALID_CAP;
  return 0;
}

UINT8 prs_security_cmd(tAVDT_MSG *m, const UINT8 *p, UINT16 len, UINT8) {
  if (len < 1) return AVDT_ERR_LENGTH;
  m->security_cmd.hdr.seid = static_cast<UINT8>(p[0] >> 2);
  if (!seid_allocated(m->security_cmd.hdr.seid)) return AVDT_ERR_SEID;
  // Points into the received buffer without copying. It is valid only until avdt_msg_ind frees
  // that buffer after the event.
  m->security_cmd.p_data = const_cast<UINT8 *>(p + 1);
  m->security_cmd.len = static_cast<UINT16>(len - 1);
  return 0;
}

// The payload is one SEID byte and a two-byte delay: 14 00 96 means SEID 5 and a delay of 150.
UINT8 prs_delay_rpt(tAVDT_MSG *m, const UINT8 *p, UINT16 len, UINT8) {
  if (len != 3) {
    AVDT_TRACE_WARNING("avdt_msg_prs_delay_rpt expected len: %u  got: %u", 3u, len);
    return AVDT_ERR_LENGTH;
  }
  m->delay_rpt_cmd.hdr.seid = static_cast<UINT8>(p[0] >> 2);
  if (!seid_allocated(m->delay_rpt_cmd.hdr.seid)) return AVDT_ERR_SEID;
  m->delay_rpt_cmd.delay = rd_be16(p + 1);
  AVDT_TRACE_DEBUG("avdt_msg_prs_delay_rpt delay: %u", m->delay_rpt_cmd.delay);
  return 0;
}

// num_seps arrives as the capacity of the caller's array and leaves as the number of entries
// parsed. With room for 4, a 10-byte payload yields 4 entries and a 5-byte one yields 2, ignoring
// the odd byte.
UINT8 prs_discover_rsp(tAVDT_MSG *m, const UINT8 *p, UINT16 len, UINT8) {
  // avdt_msg_ind passes null here when no Discover of ours is outstanding.
  if (m->discover_rsp.p_sep_info == nullptr) return AVDT_ERR_BAD_STATE;
  UINT8 n = m->discover_rsp.num_seps;
  if (len / 2 < n) n = static_cast<UINT8>(len / 2);
  m->discover_rsp.num_seps = n;
  for (UINT8 i = 0; i < n; ++i, p += 2) {
    tAVDT_SEP_INFO &s = m->discover_rsp.p_sep_info[i];
    s.seid = static_cast<UINT8>(p[0] >> 2);
    s.in_use = static_cast<UINT8>((p[0] >> 1) & 1);
    s.media_type = static_cast<UINT8>(p[1] >> 4);
    s.tsep = static_cast<UINT8>((p[1] >> 3) & 1);
    // Checked after the entry is stored, so on failure the caller's array already holds this entry
    // and the ones before it.
    if (s.seid < AVDT_SEID_MIN || s.seid > AVDT_SEID_MAX) return AVDT_ERR_SEID;
  }
  return 0;
}

UINT8 prs_svccap(tAVDT_MSG *m, const UINT8 *p, UINT16 len, UINT8 sig_id) {
  UINT8 err = avdt_msg_prs_cfg(m->svccap.p_cfg, p, len, &m->hdr.err_param, sig_id);
  // Bits are numbered by category, so 0x46 keeps bits 1, 2 and 6: media transport, reporting and
  // multiplexing. It is applied even when parsing failed partway.
  if (m->svccap.p_cfg != nullptr) m->svccap.p_cfg->psc_mask &= 0x46;
  return err;
}

UINT8 prs_all_svccap(tAVDT_MSG *m, const UINT8 *p, UINT16 len, UINT8 sig_id) {
  UINT8 err = avdt_msg_prs_cfg(m->svccap.p_cfg, p, len, &m->hdr.err_param, sig_id);
  // Keeps bits 1, 2, 3, 5, 6 and 8, so recovery, header compression and delay reporting pass here
  // in addition to what prs_svccap lets through.
  if (m->svccap.p_cfg != nullptr) m->svccap.p_cfg->psc_mask &= 0x16E;
  return err;
}

UINT8 prs_security_rsp(tAVDT_MSG *m, const UINT8 *p, UINT16 len, UINT8) {
  // Like the security command, this borrows the received buffer and must be consumed during the
  // event.
  m->security_rsp.p_data = const_cast<UINT8 *>(p);
  m->security_rsp.len = len;
  return 0;
}

typedef UINT8 (*tAVDT_MSG_PRS)(tAVDT_MSG *m, const UINT8 *p, UINT16 len, UINT8 sig_id);
constexpr tAVDT_MSG_PRS avdt_msg_prs_cmd_tbl[AVDT_SIG_MAX] = {
    nullptr,          prs_single, prs_setconfig_cmd, prs_single,       prs_reconfig_cmd,
    prs_single,       prs_multi,  prs_single,        prs_multi,        prs_single,
    prs_security_cmd, prs_single, prs_delay_rpt};
// Signals without a parser have no fields to read, and avdt_msg_prs_rsp accepts them whatever
// their payload.
constexpr tAVDT_MSG_PRS avdt_msg_prs_rsp_tbl[AVDT_SIG_MAX] = {
    prs_discover_rsp, prs_svccap, nullptr, prs_all_svccap,   nullptr,       nullptr, nullptr,
    nullptr,          nullptr,    nullptr, prs_security_rsp, prs_all_svccap, nullptr};

// A fresh signalling buffer with the payload at AVDT_MSG_OFFSET.
BT_HDR *msg_buf() {
  auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
  if (p != nullptr) {
    // The space below the offset is kept for the packet header, which avdt_msg_send writes in
    // front of the payload, and for the stream handles of a command.
    p->offset = AVDT_MSG_OFFSET;
    p->len = 0;
    p->layer_specific = 0;
  }
  return p;
}

// The signal id travels in event, and label and message type are packed into layer_specific, where
// avdt_msg_send unpacks them. Label 3 with type 2 becomes 0x32. The buffer must be in the queue
// before the event is raised, because the event carries no message.
void queue_rsp(tAVDT_CCB *p_ccb, BT_HDR *p_buf, UINT8 sig_id, UINT8 label, UINT8 msg_type) {
  p_buf->event = sig_id;
  p_buf->layer_specific = static_cast<UINT16>((label << 4) | msg_type);
  GKI_enqueue(&p_ccb->rsp_q, p_buf);
  avdt_ccb_event(p_ccb, AVDT_CCB_SENDMSG_EVT, nullptr);
}

// Without a signalling entry the default MTU applies.
UINT16 sig_peer_mtu(tAVDT_CCB *p_ccb) {
  const tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_type(AVDT_CHAN_SIG, p_ccb, nullptr);
  return p_tbl != nullptr ? p_tbl->peer_mtu : AVDT_DEFAULT_MTU;
}

}  // namespace

// Writes the elements in a fixed order and advances p past them. The caller's buffer must have
// room, since no limit is passed in. Recovery gets no element of its own and only affects the
// length of the multiplexing element.
void avdt_msg_bld_cfg(UINT8 *&p, const tAVDT_CFG *p_cfg) {
  if (p_cfg->psc_mask & AVDT_PSC_TRANS) {
    *p++ = AVDT_CAT_TRANS;
    *p++ = 0;
  }
  if (p_cfg->psc_mask & AVDT_PSC_REPORT) {
    *p++ = AVDT_CAT_REPORT;
    *p++ = 0;
  }
  if (p_cfg->num_codec != 0) {
    *p++ = AVDT_CAT_CODEC;
    // The stored codec information begins with its own length byte, hence the extra one. The cap
    // is needed because avdt_msg_prs_cfg keeps the announced length even when it stored fewer
    // bytes.
    size_t n = static_cast<size_t>(p_cfg->codec_info[0]) + 1;
    if (n > AVDT_CODEC_SIZE) n = AVDT_CODEC_SIZE;
    std::memcpy(p, p_cfg->codec_info, n);
    p += n;
  }
  if (p_cfg->num_protect != 0) {
    *p++ = AVDT_CAT_PROTECT;
    size_t n = static_cast<size_t>(p_cfg->protect_info[0]) + 1;
    if (n > AVDT_PROTECT_SIZE) n = AVDT_PROTECT_SIZE;
    std::memcpy(p, p_cfg->protect_info, n);
    p += n;
  }
  if (p_cfg->psc_mask & AVDT_PSC_MUX) {
    *p++ = AVDT_CAT_MUX;
    // Three bytes are the fragmentation flag and the media pair; reporting adds a pair for 5, and
    // the recovery pair brings it to 7.
    UINT8 losc = (p_cfg->psc_mask & AVDT_PSC_RECOV) ? 7 : (p_cfg->psc_mask & AVDT_PSC_REPORT) ? 5 : 3;
    *p++ = losc;
    *p++ = (p_cfg->mux_mask & AVDT_MUX_FRAG) ? 0x80 : 0;
    *p++ = static_cast<UINT8>(p_cfg->mux_tsid_media << 3);
    *p++ = static_cast<UINT8>(p_cfg->mux_tcid_media << 3);
    if (losc >= 5) {
      *p++ = static_cast<UINT8>(p_cfg->mux_tsid_report << 3);
      *p++ = static_cast<UINT8>(p_cfg->mux_tcid_report << 3);
    }
    if (losc == 7) {
      *p++ = static_cast<UINT8>(p_cfg->mux_tsid_recov << 3);
      *p++ = static_cast<UINT8>(p_cfg->mux_tcid_recov << 3);
    }
  }
  if (p_cfg->psc_mask & AVDT_PSC_DELAY_RPT) {
    *p++ = AVDT_CAT_DELAY_RPT;
    *p++ = 0;
  }
}

// Clears the masks and counts, then walks the elements until the end or the first error. On an
// error the configuration stays partly filled, so callers must go by the return value. p_elem
// receives the last category read, which a reject reports back to the peer.
UINT8 avdt_msg_prs_cfg(tAVDT_CFG *p_cfg, const UINT8 *p, UINT16 len, UINT8 *p_elem, UINT8 sig_id) {
  if (p_cfg == nullptr) {
    AVDT_TRACE_ERROR("not expecting this cfg");
    return AVDT_ERR_BAD_STATE;
  }
  p_cfg->psc_mask = 0;
  p_cfg->mux_mask = 0;
  p_cfg->num_codec = 0;
  p_cfg->num_protect = 0;
  UINT8 err = 0;
  UINT8 elem = 0;
  size_t protect_used = 0;
  const UINT8 *end = p + len;
  while (p < end && err == 0) {
    // An element needs at least its category and length bytes.
    if (end - p < 2) {
      err = AVDT_ERR_PAYLOAD;
      break;
    }
    elem = *p++;
    UINT8 elem_len = *p++;
    const bool known = elem >= AVDT_CAT_TRANS && elem <= AVDT_CAT_MAX_CUR;
    if (!known) {
      // A configuration must be understood in full, so an unknown category fails it. In a
      // capability answer the element is stepped over instead.
      if (sig_id == AVDT_SIG_SETCONFIG || sig_id == AVDT_SIG_RECONFIG) {
        err = AVDT_ERR_CATEGORY;
        break;
      }
      AVDT_TRACE_DEBUG("skipping unknown service category=%d len: %d", elem, elem_len);
      if (end - p < elem_len) {
        err = AVDT_ERR_PAYLOAD;
        break;
      }
      p += elem_len;
      continue;
    }
    // Checked ahead of the switch, whose cases then read their fixed bytes without further tests.
    if (elem_len < kElemLimit[elem].min || elem_len > kElemLimit[elem].max) {
      err = kElemLimit[elem].err;
      break;
    }
    // The element must lie inside the message before any of its bytes is read.
    if (end - p < elem_len) {
      err = AVDT_ERR_PAYLOAD;
      break;
    }
    // Seen before this element: the multiplexing element's length depends on them.
    const UINT16 seen = p_cfg->psc_mask;
    // Known categories end at 8, delay reporting, so the highest bit is 0x100 and fits the 16-bit
    // mask.
    p_cfg->psc_mask = static_cast<UINT16>(p_cfg->psc_mask | (1 << elem));
    AVDT_TRACE_DEBUG("elem=%d elem_len: %d psc_mask=0x%x", elem, elem_len, p_cfg->psc_mask);
    switch (elem) {
      case AVDT_CAT_RECOV:
        p_cfg->recov_type = p[0];
        p_cfg->recov_mrws = p[1];
        p_cfg->recov_mrmp = p[2];
        // Only recovery type 1 is accepted, with window and parity values from 1 to 24.
        if (p_cfg->recov_type != 1)
          err = AVDT_ERR_RECOV_TYPE;
        else if (p_cfg->recov_mrws < 1 || p_cfg->recov_mrws > 24 || p_cfg->recov_mrmp < 1 ||
                 p_cfg->recov_mrmp > 24)
          err = AVDT_ERR_RECOV_FMT;
        break;
      case AVDT_CAT_PROTECT:
        // Protection is tracked by num_protect; its bit would make prs_setconfig_cmd and
        // prs_reconfig_cmd refuse the configuration.
        p_cfg->psc_mask &= static_cast<UINT16>(~AVDT_PSC_PROTECT);
        // Elements are packed one after another, each with its length byte. Lengths 2 and 4 start
        // at offsets 0 and 3 and bring protect_used to 8. An element that no longer fits is left
        // out without an error.
        if (elem_len + protect_used <= AVDT_PROTECT_MAX_STORED) {
          p_cfg->protect_info[protect_used] = elem_len;
          std::memcpy(&p_cfg->protect_info[protect_used + 1], p, elem_len);
          protect_used += static_cast<size_t>(elem_len) + 1;
          p_cfg->num_protect++;
        }
        break;
      case AVDT_CAT_HDRCMP:
        p_cfg->hdrcmp_mask = p[0];
        break;
      case AVDT_CAT_MUX: {
        AVDT_TRACE_WARNING("psc_mask=0x%x elem_len=%d", p_cfg->psc_mask, elem_len);
        const bool rep = seen & AVDT_PSC_REPORT, rec = seen & AVDT_PSC_RECOV;
        const UINT8 want = (rep && rec) ? 0 : rec ? 7 : rep ? 5 : 3;
        if (elem_len != want) {
          err = AVDT_ERR_MUX_FMT;
          break;
        }
        p_cfg->mux_mask = static_cast<UINT8>(p[0] & AVDT_MUX_FRAG);
        UINT8 *ids[6] = {&p_cfg->mux_tsid_media,  &p_cfg->mux_tcid_media, &p_cfg->mux_tsid_report,
                         &p_cfg->mux_tcid_report, &p_cfg->mux_tsid_recov, &p_cfg->mux_tcid_recov};
        // Byte 0 held the flag, so byte i fills target i - 1. The length limit of 7 keeps the
        // index within the six targets.
        for (UINT8 i = 1; i < elem_len; ++i) *ids[i - 1] = static_cast<UINT8>(p[i] >> 3);
        break;
      }
      case AVDT_CAT_CODEC: {
        // Like protection, the codec is tracked by its count instead of a mask bit.
        p_cfg->psc_mask &= static_cast<UINT16>(~AVDT_PSC_CODEC);
        // The announced length is kept even if the copy below is cut short, so readers of
        // codec_info must cap it themselves. A second codec element overwrites the first.
        p_cfg->codec_info[0] = elem_len;
        UINT8 n = elem_len < AVDT_CODEC_MAX_CONTENT ? elem_len : AVDT_CODEC_MAX_CONTENT;
        std::memcpy(&p_cfg->codec_info[1], p, n);
        p_cfg->num_codec++;
        break;
      }
      // Transport, reporting and delay reporting have no content; the mask bit alone records them.
      default:
        break;
    }
    // Steps by the announced length, however much of the element a case used.
    p += elem_len;
  }
  *p_elem = elem;
  AVDT_TRACE_DEBUG("err=0x%x, elem:0x%x psc_mask=0x%x", err, elem, p_cfg->psc_mask);
  return err;
}

// A signal without a parser counts as parsed, leaving the message fields as the caller set them.
UINT8 avdt_msg_prs_cmd(UINT8 sig_id, tAVDT_MSG *p_msg, const UINT8 *p, UINT16 len) {
  if (sig_id < 1 || sig_id > AVDT_SIG_MAX || avdt_msg_prs_cmd_tbl[sig_id - 1] == nullptr) return 0;
  return avdt_msg_prs_cmd_tbl[sig_id - 1](p_msg, p, len, sig_id);
}

UINT8 avdt_msg_prs_rsp(UINT8 sig_id, tAVDT_MSG *p_msg, const UINT8 *p, UINT16 len) {
  if (sig_id < 1 || sig_id > AVDT_SIG_MAX || avdt_msg_prs_rsp_tbl[sig_id - 1] == nullptr) return 0;
  return avdt_msg_prs_rsp_tbl[sig_id - 1](p_msg, p, len, sig_id);
}

// sig_id must lie between 1 and AVDT_SIG_MAX, as it indexes the builder table unchecked. If no
// buffer is available the command is dropped with only a trace, and no event follows.
void avdt_msg_send_cmd(tAVDT_CCB *p_ccb, void *p_scb, UINT8 sig_id, tAVDT_MSG *p_params) {
  BT_HDR *p_buf = msg_buf();
  if (p_buf == nullptr) {
    AVDT_TRACE_ERROR("avdt_msg_send_cmd out of buffer!!");
    return;
  }
  // The sender's stream handles ride ahead of the payload, so the response finds them.
  UINT8 *p_hdl = p_buf->data;
  std::memset(p_hdl, 0, AVDT_NUM_SEPS);
  // For Start and Suspend p_scb is an array of handles, one per stream; for the other signals it
  // is the stream control block itself.
  if (sig_id == AVDT_SIG_START || sig_id == AVDT_SIG_SUSPEND) {
    if (p_scb != nullptr)
      std::memcpy(p_hdl, p_scb, p_params->multi.num_seps < AVDT_NUM_SEPS ? p_params->multi.num_seps
                                                                        : AVDT_NUM_SEPS);
  } else if (p_scb != nullptr) {
    // Handles are array index plus one, so the zero left by the memset means no stream.
    p_hdl[0] = static_cast<UINT8>(static_cast<tAVDT_SCB *>(p_scb) - avdt_cb.scb + 1);
  }
  UINT8 *p_start = p_buf->data + p_buf->offset;
  UINT8 *p = p_start;
  if (avdt_msg_bld_cmd[sig_id - 1] != nullptr) avdt_msg_bld_cmd[sig_id - 1](p, p_params);
  p_buf->len = static_cast<UINT16>(p - p_start);
  p_buf->event = sig_id;
  p_buf->layer_specific = static_cast<UINT16>((p_ccb->label << 4) | AVDT_MSG_TYPE_CMD);
  // Labels run from 0 to 15 and wrap. avdt_msg_ind compares them to pair a response with its
  // command.
  p_ccb->label = static_cast<UINT8>((p_ccb->label + 1) & 0x0F);
  GKI_enqueue(&p_ccb->cmd_q, p_buf);
  avdt_ccb_event(p_ccb, AVDT_CCB_SENDMSG_EVT, nullptr);
}

// The label comes from p_params, which must still carry that of the command being answered. As in
// avdt_msg_send_cmd, sig_id has to be in range.
void avdt_msg_send_rsp(tAVDT_CCB *p_ccb, UINT8 sig_id, tAVDT_MSG *p_params) {
  BT_HDR *p_buf = msg_buf();
  if (p_buf == nullptr) return;
  UINT8 *p_start = p_buf->data + p_buf->offset;
  UINT8 *p = p_start;
  if (avdt_msg_bld_rsp[sig_id - 1] != nullptr) avdt_msg_bld_rsp[sig_id - 1](p, p_params);
  p_buf->len = static_cast<UINT16>(p - p_start);
  queue_rsp(p_ccb, p_buf, sig_id, p_params->hdr.label, AVDT_MSG_TYPE_RSP);
}

void avdt_msg_send_rej(tAVDT_CCB *p_ccb, UINT8 sig_id, tAVDT_MSG *p_params) {
  BT_HDR *p_buf = msg_buf();
  if (p_buf == nullptr) return;
  UINT8 *p_start = p_buf->data + p_buf->offset;
  UINT8 *p = p_start;
  // The payload has three forms: category and error for the configuration signals, shifted SEID
  // and error for Start and Suspend, and the error alone for the rest. A Start refused for SEID 5
  // sends 0x14, then the code.
  if (sig_id == AVDT_SIG_SETCONFIG || sig_id == AVDT_SIG_RECONFIG)
    *p++ = p_params->hdr.err_param;
  else if (sig_id == AVDT_SIG_START || sig_id == AVDT_SIG_SUSPEND)
    *p++ = static_cast<UINT8>(p_params->hdr.err_param << 2);
  *p++ = p_params->hdr.err_code;
  p_buf->len = static_cast<UINT16>(p - p_start);
  queue_rsp(p_ccb, p_buf, sig_id, p_params->hdr.label, AVDT_MSG_TYPE_REJ);
}

void avdt_msg_send_grej(tAVDT_CCB *p_ccb, UINT8 sig_id, tAVDT_MSG *p_params) {
  BT_HDR *p_buf = msg_buf();
  if (p_buf == nullptr) return;
  // An empty payload leaves just the header and signal id on the air.
  p_buf->len = 0;
  queue_rsp(p_ccb, p_buf, sig_id, p_params->hdr.label, AVDT_MSG_TYPE_GRJ);
  AVDT_TRACE_DEBUG("avdt_msg_send_grej");
}

// A new message replaces p_curr_msg, so one may be passed only when the previous one is finished;
// null resumes the current one. TRUE means sending is held up: the link is congested, a buffer was
// missing or the MTU is too small.
BOOLEAN avdt_msg_send(tAVDT_CCB *p_ccb, BT_HDR *p_msg) {
  if (p_msg != nullptr) p_ccb->p_curr_msg = p_msg;
  const UINT16 mtu = sig_peer_mtu(p_ccb);
  // The smallest MTU that carries a start packet's three header bytes and progress.
  if (mtu < 4) return TRUE;
  while (!p_ccb->cong && p_ccb->p_curr_msg != nullptr) {
    BT_HDR *p_cur = p_ccb->p_curr_msg;
    const UINT8 sig = static_cast<UINT8>(p_cur->event);
    const UINT8 label = static_cast<UINT8>(p_cur->layer_specific >> 4);
    const UINT8 msg_type = static_cast<UINT8>(p_cur->layer_specific & 0x03);
    BT_HDR *p_pkt;
    UINT8 pkt_type;
    UINT8 hdr_len;
    UINT8 nosp = 0;
    bool done;
    // An untouched offset means nothing has been sent yet. A single packet spends two bytes on its
    // header, so with an MTU of 48 it carries at most 46 bytes of payload.
    if (p_cur->offset == AVDT_MSG_OFFSET && p_cur->len < mtu - 1) {
      pkt_type = AVDT_PKT_TYPE_SINGLE;
      hdr_len = 2;
      p_pkt = p_cur;
      done = true;
    } else if (p_cur->offset == AVDT_MSG_OFFSET) {
      p_pkt = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
      // The message and its offset are unchanged, so a later call with null picks up at the same
      // piece.
      if (p_pkt == nullptr) return TRUE;
      pkt_type = AVDT_PKT_TYPE_START;
      hdr_len = 3;
      const UINT16 take = static_cast<UINT16>(mtu - 3);
      // Counts all packets, rounding up. For 100 bytes at MTU 48 the start takes 45, and 55
      // remain: 1 + (55 + 46) / 47 = 3.
      nosp = static_cast<UINT8>(1 + (p_cur->len - take + (mtu - 2)) / (mtu - 1));
      p_pkt->offset = AVDT_START_OFFSET;
      p_pkt->len = take;
      p_pkt->layer_specific = 0;
      std::memcpy(p_pkt->data + p_pkt->offset, p_cur->data + p_cur->offset, take);
      // Moving the offset off AVDT_MSG_OFFSET is what sends the next pass to a continue or end
      // packet.
      p_cur->offset = static_cast<UINT16>(p_cur->offset + take);
      p_cur->len = static_cast<UINT16>(p_cur->len - take);
      done = false;
    } else if (p_cur->len >= mtu) {
      p_pkt = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
      if (p_pkt == nullptr) return TRUE;
      pkt_type = AVDT_PKT_TYPE_CONT;
      hdr_len = 1;
      const UINT16 take = static_cast<UINT16>(mtu - 1);
      p_pkt->offset = AVDT_CONT_OFFSET;
      p_pkt->len = take;
      p_pkt->layer_specific = 0;
      std::memcpy(p_pkt->data + p_pkt->offset, p_cur->data + p_cur->offset, take);
      p_cur->offset = static_cast<UINT16>(p_cur->offset + take);
      p_cur->len = static_cast<UINT16>(p_cur->len - take);
      done = false;
    } else {
      pkt_type = AVDT_PKT_TYPE_END;
      hdr_len = 1;
      // The last piece goes out in the message's own buffer. Its header overwrites the byte before
      // the offset, which the previous packet has already copied.
      p_pkt = p_cur;
      done = true;
    }
    AVDT_TRACE_DEBUG("avdt_msg_send label:%d, msg:%d, sig:%d", label, msg_type, sig);
    if (done) {
      p_ccb->p_curr_msg = nullptr;
      // Reported once per command, with its last packet; responses and rejects expect no answer.
      if (msg_type == AVDT_MSG_TYPE_CMD) avdt_ccb_cmd_sent(p_ccb, sig);
    }
    p_pkt->offset = static_cast<UINT16>(p_pkt->offset - hdr_len);
    p_pkt->len = static_cast<UINT16>(p_pkt->len + hdr_len);
    UINT8 *p = p_pkt->data + p_pkt->offset;
    *p++ = static_cast<UINT8>((label << 4) | (pkt_type << 2) | msg_type);
    // The packet count sits between header and signal id, and only start packets have it. Continue
    // and end packets carry neither field.
    if (pkt_type == AVDT_PKT_TYPE_START) *p++ = nosp;
    if (pkt_type == AVDT_PKT_TYPE_SINGLE || pkt_type == AVDT_PKT_TYPE_START) *p++ = sig & 0x3F;
    if (avdt_ad_write_req(AVDT_CHAN_SIG, p_ccb, nullptr, p_pkt) == L2CAP_DW_CONGESTED)
      p_ccb->cong = TRUE;
  }
  return p_ccb->cong;
}

// Takes over p_buf and returns a complete message, or null when more fragments are needed or the
// packet was dropped. The caller must not touch p_buf after a null.
BT_HDR *avdt_msg_asmbl(tAVDT_CCB *p_ccb, BT_HDR *p_buf) {
  const UINT8 *p = p_buf->data + p_buf->offset;
  // An empty buffer is treated as a single packet, whose minimum of two bytes then rejects it
  // without reading the header.
  const UINT8 pkt_type = p_buf->len > 0 ? static_cast<UINT8>((p[0] >> 2) & 0x03) : 0;
  if (p_buf->len < kMinLen[pkt_type]) {
    GKI_freebuf(p_buf);
    AVDT_TRACE_WARNING("Bad length during reassembly");
    return nullptr;
  }
  if (pkt_type == AVDT_PKT_TYPE_SINGLE) {
    // A new single or start packet means the unfinished message will not be completed, so its
    // buffer is released.
    if (p_ccb->p_rx_msg != nullptr) {
      GKI_freebuf(p_ccb->p_rx_msg);
      p_ccb->p_rx_msg = nullptr;
      AVDT_TRACE_WARNING("Got single during reassembly");
    }
    return p_buf;
  }
  if (pkt_type == AVDT_PKT_TYPE_START) {
    if (p_ccb->p_rx_msg != nullptr) {
      GKI_freebuf(p_ccb->p_rx_msg);
      AVDT_TRACE_WARNING("Got start during reassembly");
    }
    // The header byte moves over NOSP so that header and signal id become adjacent.
    p_buf->data[p_buf->offset + 1] = p_buf->data[p_buf->offset];
    // With the count byte gone, 34 03 07 reads as 34 07, the same layout as a single packet, and
    // avdt_msg_ind can parse both alike.
    p_buf->offset++;
    p_buf->len--;
    p_ccb->p_rx_msg = p_buf;
    return nullptr;
  }
  if (p_ccb->p_rx_msg == nullptr) {
    GKI_freebuf(p_buf);
    AVDT_TRACE_WARNING("Pkt type=%d out of order", pkt_type);
    return nullptr;
  }
  BT_HDR *p_rx = p_ccb->p_rx_msg;
  // Fragments are collected in the start packet's own buffer, so its size limits the whole
  // message.
  const size_t room = GKI_get_buf_size(p_rx) - BT_HDR_SIZE - p_rx->offset - p_rx->len;
  const UINT16 add = static_cast<UINT16>(p_buf->len - 1);
  // An oversized message is abandoned entirely; fragments that still follow are then dropped as
  // out of order.
  if (add > room) {
    GKI_freebuf(p_buf);
    GKI_freebuf(p_rx);
    p_ccb->p_rx_msg = nullptr;
    return nullptr;
  }
  std::memcpy(p_rx->data + p_rx->offset + p_rx->len, p + 1, add);
  p_rx->len = static_cast<UINT16>(p_rx->len + add);
  GKI_freebuf(p_buf);
  if (pkt_type == AVDT_PKT_TYPE_END) {
    p_ccb->p_rx_msg = nullptr;
    return p_rx;
  }
  return nullptr;
}

// Runs a packet through reassembly, header checks, parsing, matching and dispatch, and owns the
// buffer throughout. An answer to us must match the outstanding command before it reaches a state
// machine.
void avdt_msg_ind(tAVDT_CCB *p_ccb, BT_HDR *p_buf) {
  p_buf = avdt_msg_asmbl(p_ccb, p_buf);
  if (p_buf == nullptr) return;
  const UINT8 *p = p_buf->data + p_buf->offset;
  const UINT8 label = static_cast<UINT8>(p[0] >> 4);
  const UINT8 msg_type = static_cast<UINT8>(p[0] & 0x03);
  UINT8 sig = static_cast<UINT8>(p[1] & 0x3F);
  const UINT8 *p_pl = p + 2;
  // Cannot go below zero: a single packet has at least two bytes, and a start packet has at least
  // two left after losing its count byte.
  const UINT16 pl_len = static_cast<UINT16>(p_buf->len - 2);

  tAVDT_MSG msg;
  // Zeroing matters beyond tidiness: unset configuration pointers stay null, and a command without
  // a SEID gets handle 0.
  std::memset(&msg, 0, sizeof(msg));
  tAVDT_CFG cfg;
  std::memset(&cfg, 0, sizeof(cfg));
  msg.hdr.label = label;
  msg.hdr.sig_id = sig;
  msg.hdr.ccb_idx = avdt_ccb_to_idx(p_ccb);

  if (msg_type == AVDT_MSG_TYPE_GRJ) {
    AVDT_TRACE_WARNING("Dropping msg msg_type=%d", msg_type);
    GKI_freebuf(p_buf);
    return;
  }
  bool gen_rej = false;
  if (msg_type == AVDT_MSG_TYPE_REJ && p_buf->len == 2) {
    // A reject without its error code is a general reject of the outstanding command.
    if (p_ccb->p_curr_cmd == nullptr) {
      AVDT_TRACE_WARNING("Cmd not found for rsp sig=%d label=%d", sig, label);
      GKI_freebuf(p_buf);
      return;
    }
    // The signal id comes from our own command, but the label is still the packet's and must match
    // further down.
    sig = static_cast<UINT8>(p_ccb->p_curr_cmd->event);
    msg.hdr.sig_id = sig;
    msg.hdr.err_code = AVDT_ERR_NSC;
    msg.hdr.err_param = 0;
    gen_rej = true;
  }
  if (sig < 1 || sig > AVDT_SIG_MAX) {
    AVDT_TRACE_WARNING("Dropping msg sig=%d msg_type:%d", sig, msg_type);
    // Only commands are answered; a response with an unknown signal is just dropped.
    if (msg_type == AVDT_MSG_TYPE_CMD) avdt_msg_send_grej(p_ccb, sig, &msg);
    GKI_freebuf(p_buf);
    return;
  }

  UINT8 err = 0;
  if (msg_type == AVDT_MSG_TYPE_CMD) {
    if (sig == AVDT_SIG_SETCONFIG) msg.config_cmd.p_cfg = &cfg;
    if (sig == AVDT_SIG_RECONFIG) msg.reconfig_cmd.p_cfg = &cfg;
    err = avdt_msg_prs_cmd(sig, &msg, p_pl, pl_len);
  } else if (msg_type == AVDT_MSG_TYPE_RSP) {
    // The caller's record is filled only by an answer to the command that gave it: a Get
    // Capabilities answer to our Discover would write a configuration into its entries.
    const bool asked = p_ccb->p_curr_cmd != nullptr && p_ccb->p_curr_cmd->event == sig;
    if (sig == AVDT_SIG_DISCOVER) {
      // Null makes the parser return AVDT_ERR_BAD_STATE, so an unasked answer is dropped below and
      // the caller's array stays untouched.
      msg.discover_rsp.p_sep_info = asked ? static_cast<tAVDT_SEP_INFO *>(p_ccb->p_proc_data) : nullptr;
      msg.discover_rsp.num_seps = p_ccb->proc_param;
    } else if (sig == AVDT_SIG_GETCAP || sig == AVDT_SIG_GET_ALLCAP) {
      msg.svccap.p_cfg = asked ? static_cast<tAVDT_CFG *>(p_ccb->p_proc_data) : nullptr;
    } else if (sig == AVDT_SIG_GETCONFIG) {
      // Parsed into the local copy, so no check against the outstanding command is needed yet; the
      // matching below still drops an unasked answer.
      msg.svccap.p_cfg = &cfg;
    }
    err = avdt_msg_prs_rsp(sig, &msg, p_pl, pl_len);
  } else if (!gen_rej) {
    // Response reject: its fields are read directly; one too short for them is dropped.
    const bool cat = sig == AVDT_SIG_SETCONFIG || sig == AVDT_SIG_RECONFIG;
    const bool seid = sig == AVDT_SIG_START || sig == AVDT_SIG_SUSPEND;
    const UINT16 need = (cat || seid) ? 2 : 1;
    if (pl_len < need) {
      AVDT_TRACE_WARNING("Dropping short reject sig=%d len=%d", sig, pl_len);
      GKI_freebuf(p_buf);
      return;
    }
    if (cat) msg.hdr.err_param = p_pl[0];
    if (seid) msg.hdr.err_param = static_cast<UINT8>(p_pl[0] >> 2);
    // The error code is the last required byte, after the category or SEID if there is one.
    msg.hdr.err_code = p_pl[need - 1];
  }
  if (err != 0) {
    AVDT_TRACE_WARNING("Parsing failed sig=%d err=0x%x", sig, err);
    // A malformed Abort gets no reject. A malformed response is dropped before matching, so our
    // command stays outstanding.
    if (msg_type == AVDT_MSG_TYPE_CMD && sig != AVDT_SIG_ABORT) {
      msg.hdr.err_code = err;
      avdt_msg_send_rej(p_ccb, sig, &msg);
    }
    GKI_freebuf(p_buf);
    return;
  }

  UINT8 evt;
  UINT8 scb_hdl = 0;
  if (msg_type == AVDT_MSG_TYPE_CMD) {
    evt = avdt_msg_cmd_2_evt[sig - 1];
    scb_hdl = msg.hdr.seid;
  } else {
    BT_HDR *p_cmd = p_ccb->p_curr_cmd;
    // Signal and label must both agree, which filters out late answers to an earlier command.
    if (p_cmd == nullptr || p_cmd->event != sig || (p_cmd->layer_specific >> 4) != label) {
      AVDT_TRACE_WARNING("Cmd not found for rsp sig=%d label=%d", sig, label);
      GKI_freebuf(p_buf);
      return;
    }
    avdt_ccb_rsp_matched(p_ccb);
    // Reads back the handle avdt_msg_send_cmd stored at the start of the buffer. One is enough
    // here, because Start and Suspend answers go to the link machine.
    scb_hdl = p_cmd->data[0];
    evt = msg_type == AVDT_MSG_TYPE_RSP ? avdt_msg_rsp_2_evt[sig - 1] : avdt_msg_rej_2_evt[sig - 1];
  }
  if (evt & AVDT_CCB_MKR) {
    avdt_ccb_event(p_ccb, static_cast<UINT8>(evt & ~AVDT_CCB_MKR), &msg);
  } else if (evt != 0) {
    // The stream may have been released since the command was sent; the event is then skipped,
    // while the link still hears that the answer arrived.
    if (tAVDT_SCB *p_scb = avdt_scb_by_hdl(scb_hdl); p_scb != nullptr && p_scb->allocated)
      avdt_scb_event(p_scb, evt, &msg);
  }
  // Freed only after dispatch, because security data in msg points into this buffer.
  GKI_freebuf(p_buf);
  if (msg_type != AVDT_MSG_TYPE_CMD) avdt_ccb_event(p_ccb, AVDT_CCB_RCVRSP_EVT, nullptr);
}

// The result still includes AVDT_CCB_MKR for link events, so the caller must test and strip it. 0
// means no event, either for an id out of range or for a delay report.
UINT8 avdt_msg_rej_evt(UINT8 sig_id) {
  return sig_id >= 1 && sig_id <= AVDT_SIG_MAX ? avdt_msg_rej_2_evt[sig_id - 1] : 0;
}
