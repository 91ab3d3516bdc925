// AVDTP's public functions: registration, Discover, Get (All) Capabilities, Connect and
// Disconnect, channel lookups, the stream operations, media writes and reports; the layer's
// control block and trace level.
#include <cstring>
#include <initializer_list>

#include "avdt_ccb_act.h"
#include "avdt_scb_act.h"
#include "btm_api.h"

// Built by a function so that the trace level is already set before AVDT_Register is called.
tAVDT_CB avdt_cb = [] {
  tAVDT_CB cb{};
  cb.trace_level = BT_TRACE_LEVEL_WARNING;
  return cb;
}();

uint8_t AVDT_SetTraceLevel(uint8_t level) {
  // The read level changes nothing, so a caller can ask for the current level with it.
  if (level != BT_TRACE_LEVEL_READ) avdt_cb.trace_level = level;
  return avdt_cb.trace_level;
}

void AVDT_Register(const tAVDT_REG *p_reg, tAVDT_CTRL_CBACK p_cback) {
  L2CA_Register(AVDT_PSM, &avdt_l2c_appl);
  // The signalling channel with the registered security; media and reporting with none.
  BTM_SetSecurityLevel(TRUE, "", BTM_SEC_SERVICE_AVDTP, p_reg->sec_mask, AVDT_PSM, BTM_SEC_PROTO_AVDT, 0);
  BTM_SetSecurityLevel(FALSE, "", BTM_SEC_SERVICE_AVDTP, p_reg->sec_mask, AVDT_PSM, BTM_SEC_PROTO_AVDT, 0);
  // Channels 1 and 2 are media and reporting. Each is set twice, once for connections made from
  // here and once for those accepted.
  for (UINT32 chan : {1u, 2u}) {
    BTM_SetSecurityLevel(TRUE, "", BTM_SEC_SERVICE_AVDTP_NOSEC, 0, AVDT_PSM, BTM_SEC_PROTO_AVDT, chan);
    BTM_SetSecurityLevel(FALSE, "", BTM_SEC_SERVICE_AVDTP_NOSEC, 0, AVDT_PSM, BTM_SEC_PROTO_AVDT, chan);
  }
  // The stream, link and channel tables are reset here, so registering again drops whatever they
  // held.
  avdt_scb_init();
  avdt_ccb_init();
  avdt_ad_init();
  avdt_cb.trace_level = BT_TRACE_LEVEL_WARNING;
  // Stored by value, so the caller's structure need not outlive the call.
  avdt_cb.rcb = *p_reg;
  avdt_cb.p_conn_cback = p_cback;
}

// Only the L2CAP registration ends here; the control block keeps its contents.
void AVDT_Deregister() { L2CA_Deregister(AVDT_PSM); }

namespace {

// Writes the high byte first and leaves p behind the value, so that calls can follow one another.
inline void be16(UINT8 *&p, UINT16 v) {
  *p++ = static_cast<UINT8>(v >> 8);
  *p++ = static_cast<UINT8>(v);
}
inline void be32(UINT8 *&p, UINT32 v) {
  // Splits the value into halves: 0x01020304 goes out as 01 02 03 04.
  be16(p, static_cast<UINT16>(v >> 16));
  be16(p, static_cast<UINT16>(v));
}

// The link to the peer, allocated when there is none; nullptr when none is free.
tAVDT_CCB *ccb_for(const BD_ADDR bd_addr) {
  tAVDT_CCB *p_ccb = avdt_ccb_by_bd(bd_addr);
  return p_ccb != nullptr ? p_ccb : avdt_ccb_alloc(bd_addr);
}

// Shared by both capability requests, which differ only in the signal id. AVDT_SUCCESS means the
// request was handed to the link; the answer comes later through p_cback.
UINT16 getcap(const BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG *p_cfg, tAVDT_CTRL_CBACK p_cback, UINT8 sig) {
  // Checked before ccb_for, so that a bad SEID does not allocate a link.
  if (seid < AVDT_SEID_MIN || seid > AVDT_SEID_MAX) {
    AVDT_TRACE_ERROR("seid: %d", seid);
    return AVDT_BAD_PARAMS;
  }
  tAVDT_CCB *p_ccb = ccb_for(bd_addr);
  if (p_ccb == nullptr) return AVDT_NO_RESOURCES;
  // A link runs one such procedure at a time, so a second request is refused instead of queued.
  if (p_ccb->proc_busy) return AVDT_BUSY;
  tAVDT_CCB_EVT e{};
  e.getcap.single.seid = seid;
  e.getcap.single.sig_id = sig;
  // Only the pointer is handed on, so the caller's structure has to stay valid until the callback.
  e.getcap.p_cfg = p_cfg;
  e.getcap.p_cback = p_cback;
  avdt_ccb_event(p_ccb, AVDT_CCB_API_GETCAP_REQ_EVT, &e);
  return AVDT_SUCCESS;
}

}  // namespace

// p_sep_info must have room for max_seps entries and stay valid until the callback, since only its
// address goes into the event.
UINT16 AVDT_DiscoverReq(const BD_ADDR bd_addr, tAVDT_SEP_INFO *p_sep_info, UINT8 max_seps,
                        tAVDT_CTRL_CBACK p_cback) {
  tAVDT_CCB *p_ccb = ccb_for(bd_addr);
  if (p_ccb == nullptr) return AVDT_NO_RESOURCES;
  if (p_ccb->proc_busy) return AVDT_BUSY;
  tAVDT_CCB_EVT e{};
  e.discover.p_sep_info = p_sep_info;
  e.discover.num_seps = max_seps;
  e.discover.p_cback = p_cback;
  avdt_ccb_event(p_ccb, AVDT_CCB_API_DISCOVER_REQ_EVT, &e);
  return AVDT_SUCCESS;
}

UINT16 AVDT_GetCapReq(const BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG *p_cfg, tAVDT_CTRL_CBACK p_cback) {
  return getcap(bd_addr, seid, p_cfg, p_cback, AVDT_SIG_GETCAP);
}

UINT16 AVDT_GetAllCapReq(const BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG *p_cfg, tAVDT_CTRL_CBACK p_cback) {
  return getcap(bd_addr, seid, p_cfg, p_cback, AVDT_SIG_GET_ALLCAP);
}

UINT16 AVDT_ConnectReq(const BD_ADDR bd_addr, UINT8 sec_mask, tAVDT_CTRL_CBACK p_cback) {
  tAVDT_CCB *p_ccb = avdt_ccb_by_bd(bd_addr);
  if (p_ccb == nullptr) {
    p_ccb = avdt_ccb_alloc(bd_addr);
    if (p_ccb == nullptr) return AVDT_NO_RESOURCES;
  } else if (!p_ccb->ll_opened) {
    AVDT_TRACE_WARNING("AVDT_ConnectReq: CCB LL is in the middle of opening");
    return AVDT_BUSY;
  }
  tAVDT_CCB_EVT e{};
  e.connect.p_cback = p_cback;
  e.connect.sec_mask = sec_mask;
  avdt_ccb_event(p_ccb, AVDT_CCB_API_CONNECT_REQ_EVT, &e);
  return AVDT_SUCCESS;
}

UINT16 AVDT_DisconnectReq(const BD_ADDR bd_addr, tAVDT_CTRL_CBACK p_cback) {
  tAVDT_CCB *p_ccb = avdt_ccb_by_bd(bd_addr);
  // Unlike the requests above, this one never allocates a link: with no link to the peer there is
  // nothing to disconnect.
  if (p_ccb == nullptr) return AVDT_BAD_PARAMS;
  tAVDT_CCB_EVT e{};
  e.disconnect.p_cback = p_cback;
  avdt_ccb_event(p_ccb, AVDT_CCB_API_DISCONNECT_REQ_EVT, &e);
  return AVDT_SUCCESS;
}

// Returns the L2CAP channel id of the signalling channel, or 0 when there is none.
UINT16 AVDT_GetSignalChannel(UINT8 handle, const BD_ADDR bd_addr) {
  tAVDT_CCB *p_ccb = nullptr;
  if (const tAVDT_SCB *p_scb = avdt_scb_by_hdl(handle); p_scb != nullptr && p_scb->allocated)
    p_ccb = p_scb->p_ccb;
  // The stream's own link comes first; the address is used only when the handle is unknown or the
  // stream has no link.
  if (p_ccb == nullptr) p_ccb = avdt_ccb_by_bd(bd_addr);
  if (p_ccb == nullptr) return 0;
  const tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_type(AVDT_CHAN_SIG, p_ccb, nullptr);
  return p_tbl != nullptr ? p_tbl->lcid : 0;
}

// Returns the id of the stream's media channel, or 0 when the stream has no link or no such
// channel.
UINT16 AVDT_GetL2CapChannel(UINT8 handle) {
  tAVDT_SCB *p_scb = avdt_scb_by_hdl(handle);
  if (p_scb == nullptr || !p_scb->allocated || p_scb->p_ccb == nullptr) return 0;
  const tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_type(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb);
  return p_tbl != nullptr ? p_tbl->lcid : 0;
}

UINT16 AVDT_CreateStream(UINT8 *p_handle, const tAVDT_CS *p_cs) {
  // Recovery and header compression are not offered.
  constexpr UINT16 offered = AVDT_PSC_TRANS | AVDT_PSC_REPORT | AVDT_PSC_MUX | AVDT_PSC_DELAY_RPT;
  // One bit outside the offered services is enough to refuse the stream. The control callback is
  // required.
  if ((p_cs->cfg.psc_mask & ~offered) != 0 || p_cs->p_ctrl_cback == nullptr) return AVDT_BAD_PARAMS;
  tAVDT_SCB *p_scb = avdt_scb_alloc(p_cs);
  if (p_scb == nullptr) return AVDT_NO_RESOURCES;
  *p_handle = static_cast<UINT8>(p_scb - avdt_cb.scb + 1);
  return AVDT_SUCCESS;
}

namespace {

tAVDT_SCB *scb_of(UINT8 handle) { return avdt_scb_by_hdl(handle); }

// Common path of the stream calls that need only a valid handle. AVDT_SUCCESS says that the event
// was delivered, not that the stream's state allowed the operation.
UINT16 scb_msg_event(UINT8 handle, UINT8 event, tAVDT_MSG *p_msg) {
  tAVDT_SCB *p_scb = scb_of(handle);
  if (p_scb == nullptr) return AVDT_BAD_HANDLE;
  avdt_scb_event(p_scb, event, p_msg);
  return AVDT_SUCCESS;
}

// Starts or suspends several streams with one request on one link.
UINT16 start_suspend(const UINT8 *p_handles, UINT8 num, UINT8 event) {
  // The upper bound keeps the copy into seid_list within limits, and the lower one makes sure that
  // the loop sets p_scb.
  if (p_handles == nullptr || num < 1 || num > AVDT_NUM_SEPS) return AVDT_BAD_PARAMS;
  tAVDT_SCB *p_scb = nullptr;
  // All handles are checked before anything is sent, so one bad handle stops the whole request.
  // p_scb ends up as the last stream, and its link carries the request.
  for (UINT8 i = 0; i < num; ++i) {
    p_scb = scb_of(p_handles[i]);
    if (p_scb == nullptr) return AVDT_BAD_HANDLE;
  }
  if (p_scb->p_ccb == nullptr) return AVDT_BAD_HANDLE;
  tAVDT_CCB_EVT e{};
  // The list holds this side's handles, not the peer's SEIDs.
  std::memcpy(e.msg.multi.seid_list, p_handles, num);
  e.msg.multi.num_seps = num;
  avdt_ccb_event(p_scb->p_ccb, event, &e);
  return AVDT_SUCCESS;
}

}  // namespace

UINT16 AVDT_RemoveStream(UINT8 handle) {
  tAVDT_MSG m{};
  return scb_msg_event(handle, AVDT_SCB_API_REMOVE_EVT, &m);
}

UINT16 AVDT_OpenReq(UINT8 handle, const BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG *p_cfg) {
  if (seid < AVDT_SEID_MIN || seid > AVDT_SEID_MAX || p_cfg == nullptr) return AVDT_BAD_PARAMS;
  // The handle is checked before ccb_for, so that a bad one does not allocate a link.
  tAVDT_SCB *p_scb = scb_of(handle);
  if (p_scb == nullptr) return AVDT_BAD_HANDLE;
  tAVDT_CCB *p_ccb = ccb_for(bd_addr);
  if (p_ccb == nullptr) return AVDT_NO_RESOURCES;
  tAVDT_MSG m{};
  m.config_cmd.hdr.seid = seid;
  // The stream is told its link by index, since it may not be attached to one yet.
  m.config_cmd.hdr.ccb_idx = avdt_ccb_to_idx(p_ccb);
  // seid names the peer's stream endpoint, while the internal one is this side's own handle.
  m.config_cmd.int_seid = handle;
  m.config_cmd.p_cfg = p_cfg;
  avdt_scb_event(p_scb, AVDT_SCB_API_SETCONFIG_REQ_EVT, &m);
  return AVDT_SUCCESS;
}

UINT16 AVDT_ConfigRsp(UINT8 handle, UINT8 label, UINT8 error_code, UINT8 category) {
  tAVDT_SCB *p_scb = scb_of(handle);
  // Only a stream that is in use can have a configuration waiting for an answer.
  if (p_scb == nullptr || !p_scb->in_use) return AVDT_BAD_HANDLE;
  tAVDT_MSG m{};
  m.hdr.label = label;
  m.hdr.err_code = error_code;
  m.hdr.err_param = category;
  // A non-zero error code turns the answer into a reject, with category naming the service at
  // fault; zero accepts.
  avdt_scb_event(p_scb, error_code != 0 ? AVDT_SCB_API_SETCONFIG_REJ_EVT : AVDT_SCB_API_SETCONFIG_RSP_EVT, &m);
  return AVDT_SUCCESS;
}

UINT16 AVDT_StartReq(const UINT8 *p_handles, UINT8 num_handles) {
  return start_suspend(p_handles, num_handles, AVDT_CCB_API_START_REQ_EVT);
}

UINT16 AVDT_SuspendReq(const UINT8 *p_handles, UINT8 num_handles) {
  return start_suspend(p_handles, num_handles, AVDT_CCB_API_SUSPEND_REQ_EVT);
}

UINT16 AVDT_CloseReq(UINT8 handle) {
  tAVDT_MSG m{};
  return scb_msg_event(handle, AVDT_SCB_API_CLOSE_REQ_EVT, &m);
}

UINT16 AVDT_AbortReq(UINT8 handle) {
  tAVDT_MSG m{};
  return scb_msg_event(handle, AVDT_SCB_API_ABORT_REQ_EVT, &m);
}

// Changes the caller's structure as well: its psc_mask is cleared before the request goes on.
UINT16 AVDT_ReconfigReq(UINT8 handle, tAVDT_CFG *p_cfg) {
  if (p_cfg == nullptr) return AVDT_BAD_PARAMS;
  // A reconfiguration carries only codec and content protection.
  p_cfg->psc_mask = 0;
  tAVDT_MSG m{};
  m.reconfig_cmd.p_cfg = p_cfg;
  return scb_msg_event(handle, AVDT_SCB_API_RECONFIG_REQ_EVT, &m);
}

// Unlike AVDT_ConfigRsp, the same event carries acceptance and refusal, and err_code tells them
// apart.
UINT16 AVDT_ReconfigRsp(UINT8 handle, UINT8 label, UINT8 error_code, UINT8 category) {
  tAVDT_MSG m{};
  m.hdr.label = label;
  m.hdr.err_code = error_code;
  m.hdr.err_param = category;
  return scb_msg_event(handle, AVDT_SCB_API_RECONFIG_RSP_EVT, &m);
}

UINT16 AVDT_SecurityReq(UINT8 handle, UINT8 *p_data, UINT16 len) {
  tAVDT_MSG m{};
  m.security_cmd.p_data = p_data;
  // The length is forced to 0 when there is no data, so the two fields cannot disagree.
  m.security_cmd.len = p_data != nullptr ? len : 0;
  return scb_msg_event(handle, AVDT_SCB_API_SECURITY_REQ_EVT, &m);
}

UINT16 AVDT_SecurityRsp(UINT8 handle, UINT8 label, UINT8 error_code, UINT8 *p_data, UINT16 len) {
  tAVDT_MSG m{};
  m.hdr.label = label;
  m.hdr.err_code = error_code;
  m.security_rsp.p_data = p_data;
  m.security_rsp.len = p_data != nullptr ? len : 0;
  return scb_msg_event(handle, AVDT_SCB_API_SECURITY_RSP_EVT, &m);
}

UINT16 AVDT_DelayReport(UINT8 handle, UINT8 seid, UINT16 delay) {
  tAVDT_MSG m{};
  m.delay_rpt_cmd.hdr.seid = seid;
  m.delay_rpt_cmd.delay = delay;
  return scb_msg_event(handle, AVDT_SCB_API_DELAY_RPT_REQ, &m);
}

// Takes over p_pkt: a refused packet is freed here, so the caller must not free it after an error.
UINT16 AVDT_WriteReq(UINT8 handle, BT_HDR *p_pkt, UINT32 time_stamp, UINT8 m_pt) {
  if (p_pkt == nullptr) return AVDT_BAD_PARAMS;
  tAVDT_SCB *p_scb = scb_of(handle);
  // The RTP header and L2CAP's go in front of the payload: without that room it is refused.
  if (p_scb == nullptr || p_pkt->offset < AVDT_MEDIA_HDR_SIZE + L2CAP_MIN_OFFSET) {
    GKI_freebuf(p_pkt);
    return p_scb == nullptr ? AVDT_BAD_HANDLE : AVDT_BAD_PARAMS;
  }
  tAVDT_SCB_APIWRITE w{};
  w.p_buf = p_pkt;
  w.time_stamp = time_stamp;
  w.m_pt = m_pt;
  // The queue stays empty, because this write passes one whole packet in p_buf. AVDT_WriteDataReq
  // fills the queue instead.
  GKI_init_q(&w.frag_q);
  avdt_scb_event(p_scb, AVDT_SCB_API_WRITE_REQ_EVT, &w);
  return AVDT_SUCCESS;
}

void AVDT_WriteMultiAv() {}

UINT16 AVDT_SetMediaBuf(UINT8 handle, UINT8 *p_buf, UINT32 buf_len) {
  tAVDT_SCB *p_scb = scb_of(handle);
  if (p_scb == nullptr) return AVDT_BAD_HANDLE;
  // A buffer is accepted only if the stream has a media callback to deliver its contents to.
  // Passing null takes the buffer away and needs no callback.
  if (p_buf != nullptr && p_scb->cs.p_media_cback == nullptr) return AVDT_NO_RESOURCES;
  // The caller's memory is used directly, so it must stay valid until it is replaced or removed.
  p_scb->p_media_buf = p_buf;
  p_scb->media_buf_len = p_buf != nullptr ? buf_len : 0;
  return AVDT_SUCCESS;
}

// Sends media straight from the caller's memory, split into fragments, on a stream with a
// multiplexed media session. Only one such write can be under way: a waiting packet, queued
// fragments or a fragment offset from an earlier write give AVDT_ERR_BAD_STATE.
UINT16 AVDT_WriteDataReq(UINT8 handle, UINT8 *p_data, UINT32 data_len, UINT32 time_stamp, UINT8 m_pt,
                         UINT8 marker) {
  UINT16 result = AVDT_SUCCESS;
  tAVDT_SCB *p_scb = nullptr;
  AVDT_TRACE_WARNING("mux_tsid_media:%d", (p_scb = scb_of(handle)) != nullptr ? p_scb->curr_cfg.mux_tsid_media : 0);
  if (data_len > AVDT_MAX_MEDIA_SIZE || p_data == nullptr || data_len == 0) {
    result = AVDT_BAD_PARAMS;
  } else if (p_scb == nullptr) {
    result = AVDT_BAD_HANDLE;
  } else if (p_scb->p_pkt != nullptr || p_scb->p_ccb == nullptr || !GKI_queue_is_empty(&p_scb->frag_q) ||
             p_scb->frag_off != 0 || p_scb->curr_cfg.mux_tsid_media == 0) {
    AVDT_TRACE_WARNING("p_scb->p_pkt=%x, p_scb->p_ccb=%x, IsQueueEmpty=%x, p_scb->frag_off=%x",
                       p_scb->p_pkt != nullptr, p_scb->p_ccb != nullptr, GKI_queue_is_empty(&p_scb->frag_q),
                       p_scb->frag_off);
    result = AVDT_ERR_BAD_STATE;
  } else {
    tAVDT_SCB_APIWRITE w{};
    GKI_init_q(&w.frag_q);
    UINT8 *p = p_data;
    UINT32 left = data_len;
    // Takes both the position and the remaining length by address; what has not been queued goes
    // along with the event below.
    avdt_scb_queue_frags(p_scb, &p, &left, &w.frag_q, true);
    // No fragment at all means that there was no buffer for the first one, so the stream gets no
    // event.
    if (GKI_queue_is_empty(&w.frag_q)) {
      AVDT_TRACE_WARNING("AVDT_WriteDataReq out of GKI buffers");
      result = AVDT_ERR_RESOURCE;
    } else {
      w.time_stamp = time_stamp;
      // The marker takes the top bit and the payload type the lower seven: marker 1 with type 96
      // gives 0xE0.
      w.m_pt = static_cast<UINT8>((marker << 7) | (m_pt & 0x7F));
      w.p_data = p;
      w.data_len = left;
      avdt_scb_event(p_scb, AVDT_SCB_API_WRITE_REQ_EVT, &w);
    }
  }
  if (result != AVDT_SUCCESS) AVDT_TRACE_WARNING("*** AVDT_WriteDataReq failed result=%d", result);
  return result;
}

// Builds one RTCP packet and sends it on the stream's reporting channel. The body is written first
// and the header last, when the length is known.
UINT16 AVDT_SendReport(UINT8 handle, UINT8 type, tAVDT_REPORT_DATA *p_data) {
  tAVDT_SCB *p_scb = scb_of(handle);
  if (p_scb == nullptr || p_scb->p_ccb == nullptr || p_data == nullptr) return AVDT_BAD_PARAMS;
  const bool src = p_scb->cs.tsep == AVDT_TSEP_SRC;
  // A source may send only sender reports and a sink only receiver reports; the source description
  // is open to both.
  if (!((type == AVDT_RTCP_PT_SR && src) || (type == AVDT_RTCP_PT_RR && !src) || type == AVDT_RTCP_PT_SDES))
    return AVDT_BAD_PARAMS;
  const tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_type(AVDT_CHAN_REPORT, p_scb->p_ccb, p_scb);
  if (p_tbl == nullptr || p_tbl->state != AVDT_AD_ST_OPEN) return AVDT_NO_RESOURCES;
  const bool mux = (p_scb->curr_cfg.psc_mask & AVDT_PSC_MUX) != 0;
  // With multiplexing, two more bytes are kept free for the adaptation header that goes in front
  // at the end.
  const UINT16 off = mux ? L2CAP_MIN_OFFSET + 2 : L2CAP_MIN_OFFSET;
  // The largest report (a Source Description with a 28-byte CNAME) is 44 bytes.
  if (p_tbl->peer_mtu < 48) return AVDT_NO_RESOURCES;
  auto *p_buf = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + off + p_tbl->peer_mtu)));
  if (p_buf == nullptr) return AVDT_NO_RESOURCES;
  UINT8 *const start = p_buf->data + off;
  UINT8 *p = start + 4;  // RTCP header, written once the length is known
  const UINT32 ssrc = static_cast<UINT32>(p_scb->curr_cfg.codec_info[1] | p_scb->curr_cfg.codec_info[2]);
  be32(p, ssrc);
  switch (type) {
    case AVDT_RTCP_PT_SR:
      for (UINT32 v : {p_data->sr.ntp_sec, p_data->sr.ntp_frac, p_data->sr.rtp_time, p_data->sr.pkt_count,
                       p_data->sr.octet_count})
        be32(p, v);
      break;
    case AVDT_RTCP_PT_RR: {
      // One report block about the peer's stream (the same SSRC rule on both sides).
      be32(p, ssrc);
      AVDT_TRACE_DEBUG("packet_lost: %d", p_data->rr.packet_lost);
      // The loss count shares its word with the loss fraction in the top byte, so it is cut to 24
      // bits. A fraction of 5 with 0x102 packets lost gives 0x05000102.
      const UINT32 lost = p_data->rr.packet_lost & 0x00FFFFFF;
      AVDT_TRACE_DEBUG("packet_lost: %d", lost);
      be32(p, (static_cast<UINT32>(p_data->rr.frag_lost) << 24) | lost);
      for (UINT32 v : {p_data->rr.seq_num_rcvd, p_data->rr.jitter, p_data->rr.lsr, p_data->rr.dlsr}) be32(p, v);
      break;
    }
    // The type check above leaves only the source description for this case.
    default: {
      // The name need not end in a null byte; the count stops at the size of the field.
      const size_t n = strnlen(reinterpret_cast<const char *>(p_data->cname.cname), AVDT_MAX_CNAME_SIZE);
      *p++ = AVDT_RTCP_SDES_CNAME;
      *p++ = static_cast<UINT8>(n);
      std::memcpy(p, p_data->cname.cname, n);
      // The loop below writes a null before it tests the boundary, so the item list always gets
      // its end mark. A 5-byte name ends at byte 15 and is filled to 16; a 6-byte name ends at 16
      // and is filled to 20.
      p += n;
      // The item list ends with a null item, padded to a 32-bit boundary.
      do *p++ = 0;
      while ((p - start) % 4 != 0);
      break;
    }
  }
  const UINT16 len = static_cast<UINT16>(p - start);
  // The first byte holds version 2 in its top bits and a count in its low ones: 0 report blocks
  // for a sender report, 1 block or chunk for the other two.
  UINT8 *h = start;
  *h++ = type == AVDT_RTCP_PT_SR ? 0x80 : 0x81;
  *h++ = type;
  // RTCP gives the length in 32-bit words, less one: a 28-byte sender report is 7 words and stores
  // 6.
  be16(h, static_cast<UINT16>(len / 4 - 1));
  p_buf->offset = off;
  p_buf->len = len;
  if (mux) {
    p_buf->offset = static_cast<UINT16>(p_buf->offset - 2);
    p_buf->len = static_cast<UINT16>(p_buf->len + 2);
    UINT8 *a = p_buf->data + p_buf->offset;
    // The session id fills the top five bits, and the lowest bit is the ninth bit of the length.
    // Id 3 with 28 bytes gives 0x1A, 0x1C; a length of 300 would set the low bits to 3 and the
    // second byte to 44. The two header bytes are not counted.
    a[0] = static_cast<UINT8>((p_scb->curr_cfg.mux_tsid_report << 3) | (len >= 256 ? 3 : 2));
    a[1] = static_cast<UINT8>(len);
  }
  // The buffer is gone whatever the result, so it is not freed here. A congested channel still
  // counts as success.
  if (avdt_ad_write_req(AVDT_CHAN_REPORT, p_scb->p_ccb, p_scb, p_buf) == L2CAP_DW_FAILED) return AVDT_NO_RESOURCES;
  return AVDT_SUCCESS;
}
