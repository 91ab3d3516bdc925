// The stream state machine's actions: configuration, opening and closing of the transport
// channels, the stream signals and their answers, and the media and reporting transport.
#include <cstring>

#include "avdt_ccb_act.h"
#include "avdt_scb_act.h"
#include "btu.h"

namespace {

tAVDT_MSG *msg_of(void *p) { return static_cast<tAVDT_MSG *>(p); }

// Reads byte by byte, so p needs no alignment and the result doesn't depend on the host's byte
// order: bytes 0x03 0xF4 give 0x03F4, which is 1012.
inline UINT16 rd_be16(const UINT8 *p) { return static_cast<UINT16>((p[0] << 8) | p[1]); }
inline UINT32 rd_be32(const UINT8 *p) {
  return (static_cast<UINT32>(p[0]) << 24) | (static_cast<UINT32>(p[1]) << 16) | (static_cast<UINT32>(p[2]) << 8) | p[3];
}
// The cursor is taken by reference and left just past the written bytes, so consecutive calls
// append fields. The caller must have made room for them beforehand.
inline void be16(UINT8 *&p, UINT16 v) {
  *p++ = static_cast<UINT8>(v >> 8);
  *p++ = static_cast<UINT8>(v);
}
inline void be32(UINT8 *&p, UINT32 v) {
  *p++ = static_cast<UINT8>(v >> 24);
  *p++ = static_cast<UINT8>(v >> 16);
  *p++ = static_cast<UINT8>(v >> 8);
  *p++ = static_cast<UINT8>(v);
}

// The user's callback with the stream's handle and, as address, its link (or none).
void cback(tAVDT_SCB *p_scb, const UINT8 *p_addr, UINT8 event, tAVDT_CTRL *p_data) {
  // A stream without a control callback drops its events here, so the actions can report without
  // testing for it first.
  if (p_scb->cs.p_ctrl_cback == nullptr) return;
  BD_ADDR addr;
  UINT8 *pa = nullptr;
  if (p_addr != nullptr) {
    // The user gets a pointer to this local copy, not into the link block. It is valid only while
    // the callback runs, so a user who needs the address later must copy it.
    std::memcpy(addr, p_addr, BD_ADDR_LEN);
    pa = addr;
  }
  p_scb->cs.p_ctrl_cback(avdt_scb_to_hdl(p_scb), pa, event, p_data);
}
// Returns null once avdt_scb_clr_vars has taken the link away, so events that carry the address
// must be raised before that, or the address saved as in avdt_scb_hdl_tc_close.
const UINT8 *link_addr(const tAVDT_SCB *p_scb) { return p_scb->p_ccb != nullptr ? p_scb->p_ccb->peer_addr : nullptr; }

void cback_hdr(tAVDT_SCB *p_scb, const UINT8 *p_addr, UINT8 event, const tAVDT_EVT_HDR &hdr) {
  tAVDT_CTRL c{};
  c.hdr = hdr;
  cback(p_scb, p_addr, event, &c);
}

// Tells the writer how its packet ended: 0 after it was handed on, an error code when it was
// dropped. avdt_scb_chk_snd_pkt, avdt_scb_free_pkt and avdt_scb_clr_pkt report through here.
void write_cfm(tAVDT_SCB *p_scb, UINT8 err) {
  tAVDT_EVT_HDR h{};
  h.err_code = err;
  cback_hdr(p_scb, link_addr(p_scb), AVDT_WRITE_CFM_EVT, h);
}

// The SSRC of our media and reports: the media-type byte OR'ed with the codec type.
UINT32 ssrc_of(const tAVDT_SCB *p_scb) {
  return static_cast<UINT32>(p_scb->curr_cfg.codec_info[1] | p_scb->curr_cfg.codec_info[2]);
}

// A command to the peer's end point on the stream's link.
void send_cmd(tAVDT_SCB *p_scb, UINT8 sig, tAVDT_MSG *p_msg) {
  // Without a link the command is silently skipped and the caller isn't told.
  if (p_scb->p_ccb == nullptr) return;
  p_msg->hdr.seid = p_scb->peer_seid;
  avdt_msg_send_cmd(p_scb->p_ccb, p_scb, sig, p_msg);
}

// The link named in a received command's record.
tAVDT_CCB *ccb_of(const tAVDT_MSG *p_msg) { return avdt_ccb_by_idx(p_msg->hdr.ccb_idx); }

// Answers a received command with an error, reusing the command's own record so that its signal
// and header fields go back to the sender. The link comes from the record, not from the stream,
// because the stream may be unconnected or in use on another link.
void reject(void *p_data, UINT8 err) {
  tAVDT_MSG *m = msg_of(p_data);
  tAVDT_CCB *p_ccb = ccb_of(m);
  if (p_ccb == nullptr || !p_ccb->allocated) return;
  m->hdr.err_code = err;
  m->hdr.err_param = 0;
  avdt_msg_send_rej(p_ccb, m->hdr.sig_id, m);
}

// The queue owns its buffers, so emptying it means freeing each one; an empty queue is fine.
void free_frags(tGKI_QUEUE *p_q) {
  while (void *p = GKI_dequeue(p_q)) GKI_freebuf(p);
}

// Codec and content protection of the requested configuration come into force.
void move_reconfig(tAVDT_SCB *p_scb) {
  // A count of 0 means that the request didn't name this part, and the value in force stays. A
  // request carrying only a codec therefore leaves content protection as it was.
  if (p_scb->req_cfg.num_codec != 0) {
    p_scb->curr_cfg.num_codec = p_scb->req_cfg.num_codec;
    std::memcpy(p_scb->curr_cfg.codec_info, p_scb->req_cfg.codec_info, AVDT_CODEC_SIZE);
  }
  if (p_scb->req_cfg.num_protect != 0) {
    p_scb->curr_cfg.num_protect = p_scb->req_cfg.num_protect;
    std::memcpy(p_scb->curr_cfg.protect_info, p_scb->req_cfg.protect_info, AVDT_PROTECT_SIZE);
  }
}

// Length of an RTP header (CSRC list and extension included) at p, or 0 when the len bytes
// cannot hold it or its padding; *p_pad gets the padding count.
UINT32 rtp_hdr_len(const UINT8 *p, UINT32 len, UINT32 *p_pad) {
  // Valid headers are at least AVDT_MEDIA_HDR_SIZE long, so 0 can serve as the failure value. The
  // check also guarantees that p[0] and p[len - 1] below can be read.
  if (len < AVDT_MEDIA_HDR_SIZE) return 0;
  // The low four bits count CSRC entries of four bytes each. With a first byte of 0xB2 there are
  // two, so the header grows from 12 to 20 bytes before the extension is looked at.
  UINT32 hdr = AVDT_MEDIA_HDR_SIZE + 4u * (p[0] & 0x0F);
  if (p[0] & 0x10) {
    // The extension's own four-byte header must lie within the packet before its length field is
    // read. That field counts 32-bit words: continuing with 20 bytes and a field of 3, the total
    // is 20 + 4 + 12 = 36.
    if (len < hdr + 4) return 0;
    hdr += 4 + 4u * rd_be16(p + hdr + 2);
  }
  // With the padding bit set, the last byte of the packet tells how many bytes at its end are
  // padding, that byte included.
  const UINT32 pad = (p[0] & 0x20) ? p[len - 1] : 0;
  // The order matters: len < hdr is tested first, so the unsigned subtraction can't wrap. With len
  // 50, hdr 36 and pad 4, 14 bytes remain, of which 10 are payload.
  if (len < hdr || len - hdr < pad) return 0;
  *p_pad = pad;
  return hdr;
}

// Handles a buffer that holds one whole RTP packet. It owns p_buf: the buffer goes either to the
// data callback, which takes it over, or to GKI_freebuf, on each path exactly once.
void hdl_pkt_no_frag(tAVDT_SCB *p_scb, BT_HDR *p_buf) {
  const UINT8 *p = p_buf->data + p_buf->offset;
  UINT32 pad = 0;
  const UINT32 hdr = rtp_hdr_len(p, p_buf->len, &pad);
  if (hdr == 0) {
    AVDT_TRACE_WARNING("Got bad media packet");
    GKI_freebuf(p_buf);
    return;
  }
  const UINT8 m_pt = p[1];
  const UINT16 seq = rd_be16(p + 2);
  const UINT32 ts = rd_be32(p + 4);
  // Moving the offset strips the header without copying, and the shortened length also cuts the
  // padding off the end.
  p_buf->offset = static_cast<UINT16>(p_buf->offset + hdr);
  p_buf->len = static_cast<UINT16>(p_buf->len - hdr - pad);
  // The data callback wins over the media callback when both are set. It gets the buffer itself,
  // with the sequence number in layer_specific and the marker bit still in m_pt, and there must be
  // no free after it.
  if (p_scb->cs.p_data_cback != nullptr) {
    p_buf->layer_specific = seq;
    p_scb->cs.p_data_cback(avdt_scb_to_hdl(p_scb), p_buf, ts, m_pt);
    return;
  }
  // A payload that doesn't fit is discarded without a callback. The comparison is strict, so a
  // payload exactly as long as the media buffer is discarded too.
  if (p_scb->cs.p_media_cback != nullptr && p_scb->p_media_buf != nullptr && p_buf->len < p_scb->media_buf_len) {
    std::memcpy(p_scb->p_media_buf, p_buf->data + p_buf->offset, p_buf->len);
    // The payload's own length: the buffer's size would let the user read past it.
    p_scb->cs.p_media_cback(avdt_scb_to_hdl(p_scb), p_scb->p_media_buf, p_buf->len, ts, seq,
                            static_cast<UINT8>(m_pt & 0x7F), static_cast<UINT8>(m_pt >> 7));
  }
  GKI_freebuf(p_buf);
}

// One reassembled RTP packet in the media buffer to the user; false on a bad header.
bool deliver_reassembled(tAVDT_SCB *p_scb) {
  // The whole packet, header included, was collected in p_media_buf, so the user gets a pointer
  // into that buffer past the header. The next packet overwrites it. The caller has already
  // checked that p_media_cback is set.
  const UINT8 *p = p_scb->p_media_buf;
  UINT32 pad = 0;
  const UINT32 hdr = rtp_hdr_len(p, p_scb->frag_org_len, &pad);
  if (hdr == 0) {
    AVDT_TRACE_WARNING("length check frag_off:%d p_media_buf:%d p_payload:%d", p_scb->frag_off, p_scb->media_buf_len,
                       p_scb->frag_org_len);
    return false;
  }
  const UINT32 len = p_scb->frag_org_len - hdr - pad;
  AVDT_TRACE_DEBUG("Received last fragment header=%d len=%d", hdr, len);
  p_scb->cs.p_media_cback(avdt_scb_to_hdl(p_scb), p_scb->p_media_buf + hdr, len, rd_be32(p + 4), rd_be16(p + 2),
                          static_cast<UINT8>(p[1] & 0x7F), static_cast<UINT8>(p[1] >> 7));
  return true;
}

// Adaptation-layer units of a multiplexed stream, one after the other.
void hdl_pkt_frag(tAVDT_SCB *p_scb, BT_HDR *p_buf) {
  // Each unit starts with an adaptation header: the stream's tsid, a continuation flag and a
  // length code. For media, frag_org_len holds the packet's full length and frag_off the bytes
  // collected so far, both kept in the stream between calls. A failed check leaves p short of end,
  // which triggers the warning below, and the buffer is freed in any case.
  const UINT8 *p = p_buf->data + p_buf->offset;
  const UINT8 *const end = p + p_buf->len;
  const tAVDT_CFG &cfg = p_scb->curr_cfg;
  while (p < end) {
    // Four bytes cover the longest header read below: the first byte, an extra tsid byte and a
    // two-byte length.
    if (end - p < 4) {
      AVDT_TRACE_WARNING("p_end: 0x%x - p:0x%x < 4", static_cast<unsigned>(end - p_buf->data),
                         static_cast<unsigned>(p - p_buf->data));
      break;
    }
    const UINT8 *const unit_start = p;
    UINT8 tsid = static_cast<UINT8>(p[0] >> 3);
    const bool cont = (p[0] & 0x04) != 0;
    const UINT8 lcode = p[0] & 0x03;
    ++p;
    // A tsid of 0 in the first byte means that the real one follows in the upper five bits of the
    // next byte.
    if (tsid == 0) tsid = static_cast<UINT8>(*p++ >> 3);
    // The length code chooses the form: 0 means the rest of the buffer, 1 a 16-bit length, 2 one
    // byte, and 3 one byte plus 256, so that code 3 with byte 0x10 gives 272.
    UINT32 al_len;
    if (lcode == 0) {
      al_len = static_cast<UINT32>(end - p);
    } else if (lcode == 1) {
      if (end - p < 2) break;
      al_len = rd_be16(p);
      p += 2;
    } else {
      if (end - p < 1) break;
      al_len = *p++ + (lcode == 3 ? 256u : 0u);
    }
    const UINT32 left = static_cast<UINT32>(end - p);
    // A length beyond this buffer means that the unit goes on in later ones, so only the bytes
    // present are taken now.
    const UINT32 unit = al_len < left ? al_len : left;
    if (tsid == cfg.mux_tsid_media) {
      if (p_scb->p_media_buf == nullptr || p_scb->cs.p_media_cback == nullptr) {
        AVDT_TRACE_WARNING("NULL p_media_buf or p_media_cback");
        p = unit_start;
        break;
      }
      // A unit without the continuation flag starts a new packet and overwrites the state of one
      // left unfinished. Its length covers the whole packet, header included.
      if (!cont) {
        p_scb->frag_off = 0;
        p_scb->frag_org_len = al_len;
        AVDT_TRACE_DEBUG("al:%d media:%d", al_len, p_scb->media_buf_len);
        if (al_len < AVDT_MEDIA_HDR_SIZE) {
          AVDT_TRACE_WARNING("bad al_len: %d(<12)", al_len);
          p = unit_start;
          break;
        }
        // The packet must fit the media buffer and must not end before this buffer does, so
        // nothing may follow a starting media unit. With 612 bytes left, a length of 1012 is a
        // first fragment and 612 a complete packet, while 600 is refused.
        if (al_len > p_scb->media_buf_len || al_len < left) {
          AVDT_TRACE_WARNING("bad al_len: %d(>%d)", al_len, p_scb->media_buf_len);
          p = unit_start;
          break;
        }
      } else {
        AVDT_TRACE_DEBUG("al:%d media:%d frag_org_len:%d frag_off:%d", al_len, p_scb->media_buf_len,
                         p_scb->frag_org_len, p_scb->frag_off);
        // A continuation states what is still missing, its own bytes included. After 612 of 1012
        // bytes it must say 400; another value means that a fragment was lost or belongs to
        // another packet.
        if (al_len != p_scb->frag_org_len - p_scb->frag_off) {
          AVDT_TRACE_WARNING("al_len:%d != (frag_org_len:%d - frag_off:%d) %d", al_len, p_scb->frag_org_len,
                             p_scb->frag_off, p_scb->frag_org_len - p_scb->frag_off);
          p = unit_start;
          break;
        }
        // No start has been collected, or the last packet was already completed and the offset
        // reset, so there is nothing to continue.
        if (p_scb->frag_off == 0) {
          AVDT_TRACE_WARNING("frag_off=0");
          p = unit_start;
          break;
        }
      }
      // Last bound before the copy, for both kinds of unit: the packet must be shorter than the
      // media buffer, and this piece must not run past the packet's stated length.
      if (p_scb->frag_org_len >= p_scb->media_buf_len || p_scb->frag_off + unit > p_scb->frag_org_len) {
        AVDT_TRACE_WARNING("common sanity frag_off:%d frag_org_len:%d media_buf_len:%d", p_scb->frag_off,
                           p_scb->frag_org_len, p_scb->media_buf_len);
        p = unit_start;
        break;
      }
      AVDT_TRACE_DEBUG("Received fragment org_len=%d off=%d al_len=%d frag_len=%d", p_scb->frag_org_len,
                       p_scb->frag_off, al_len, unit);
      std::memcpy(p_scb->p_media_buf + p_scb->frag_off, p, unit);
      p_scb->frag_off += unit;
      p += unit;
      if (p_scb->frag_off == p_scb->frag_org_len) {
        // Reset before delivery, so that a stray continuation after a complete packet is refused
        // by the check for frag_off being 0.
        p_scb->frag_off = 0;
        if (!deliver_reassembled(p_scb)) break;
      }
    } else if (tsid == cfg.mux_tsid_report && (cfg.psc_mask & AVDT_PSC_REPORT)) {
      // Reports aren't reassembled: the bytes present are parsed at once. The call returns the end
      // of the unit whatever it found, so the loop goes on with the next one.
      p = avdt_scb_hdl_report(p_scb, p, unit);
    } else {
      AVDT_TRACE_WARNING("bad tsid: %d, mux_tsid_media:%d", tsid, cfg.mux_tsid_media);
      p = unit_start;
      break;
    }
  }
  if (p != end) AVDT_TRACE_WARNING("*** Got bad media packet");
  GKI_freebuf(p_buf);
}

// A fragment buffer of the peer's MTU: header room in front of the payload.
UINT16 media_peer_mtu(tAVDT_SCB *p_scb) {
  const tAVDT_TC_TBL *p_tbl =
      p_scb->p_ccb != nullptr ? avdt_ad_tc_tbl_by_type(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb) : nullptr;
  // Without a link or a channel entry the default MTU is used, so the caller always has a size to
  // calculate with.
  return p_tbl != nullptr ? p_tbl->peer_mtu : AVDT_DEFAULT_MTU;
}

// Returns 0 when there is no link or no media channel entry. Callers test for 0 before they touch
// L2CAP.
UINT16 media_lcid(tAVDT_SCB *p_scb) {
  const tAVDT_TC_TBL *p_tbl =
      p_scb->p_ccb != nullptr ? avdt_ad_tc_tbl_by_type(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb) : nullptr;
  return p_tbl != nullptr ? p_tbl->lcid : 0;
}

// Puts the RTP header in front of the payload in place and parks the packet in p_pkt, which
// avdt_scb_chk_snd_pkt sends later. The writer must have left at least AVDT_MEDIA_HDR_SIZE bytes
// of offset in the buffer. The stream owns the buffer from here on.
void hdl_write_req_no_frag(tAVDT_SCB *p_scb, tAVDT_SCB_APIWRITE *w) {
  // Only one packet is held. If the last one is still waiting, the newer one replaces it, and the
  // old buffer must be freed here or it would leak.
  if (p_scb->p_pkt != nullptr) {
    GKI_freebuf(p_scb->p_pkt);
    AVDT_TRACE_WARNING("Dropped media packet; congested");
  }
  BT_HDR *p_buf = w->p_buf;
  p_buf->offset = static_cast<UINT16>(p_buf->offset - AVDT_MEDIA_HDR_SIZE);
  p_buf->len = static_cast<UINT16>(p_buf->len + AVDT_MEDIA_HDR_SIZE);
  UINT8 *p = p_buf->data + p_buf->offset;
  *p++ = 0x80;
  *p++ = w->m_pt;
  be16(p, p_scb->media_seq);
  be32(p, w->time_stamp);
  be32(p, ssrc_of(p_scb));
  p_scb->media_seq++;
  p_scb->p_pkt = p_buf;
}

// Takes over the fragments already cut into w->frag_q, adds their headers and moves them to the
// stream's queue. They were cut by avdt_scb_queue_frags with first set, which leaves header room
// in front and puts the remaining payload length into layer_specific.
void hdl_write_req_frag(tAVDT_SCB *p_scb, tAVDT_SCB_APIWRITE *w) {
  if (!GKI_queue_is_empty(&p_scb->frag_q)) {
    AVDT_TRACE_WARNING("*** Dropped media packet; congested");
    // Leftover fragments of the previous packet must go before new ones are queued, since mixing
    // two packets would break the lengths the receiver checks.
    free_frags(&p_scb->frag_q);
  }
  // When sending, frag_off counts the payload bytes not yet cut into fragments, and p_next_frag
  // points at them. avdt_scb_chk_snd_pkt fetches them later, so the writer's data must stay valid
  // until the confirmation.
  p_scb->frag_off = w->data_len;
  p_scb->p_next_frag = w->p_data;
  const UINT8 tsid = p_scb->curr_cfg.mux_tsid_media;
  bool first = true;
  while (auto *p_frag = static_cast<BT_HDR *>(GKI_dequeue(&w->frag_q))) {
    if (first) {
      // The whole packet's length and its RTP header lead the first fragment.
      p_frag->offset = static_cast<UINT16>(p_frag->offset - AVDT_MEDIA_HDR_SIZE - AVDT_AL_HDR_SIZE);
      p_frag->len = static_cast<UINT16>(p_frag->len + AVDT_MEDIA_HDR_SIZE + AVDT_AL_HDR_SIZE);
      UINT8 *p = p_frag->data + p_frag->offset;
      *p++ = static_cast<UINT8>((tsid << 3) | 0x01);
      // The stated length covers all of the packet from its RTP header on, not just this fragment:
      // 1500 bytes of payload give 1512.
      be16(p, static_cast<UINT16>(p_frag->layer_specific + AVDT_MEDIA_HDR_SIZE));
      *p++ = 0x80;
      *p++ = w->m_pt;
      be16(p, p_scb->media_seq);
      be32(p, w->time_stamp);
      be32(p, ssrc_of(p_scb));
      p_scb->media_seq++;
      first = false;
    } else {
      // Later fragments carry only the adaptation header, whose length is the payload still
      // outstanding with this fragment included.
      p_frag->offset = static_cast<UINT16>(p_frag->offset - AVDT_AL_HDR_SIZE);
      p_frag->len = static_cast<UINT16>(p_frag->len + AVDT_AL_HDR_SIZE);
      UINT8 *p = p_frag->data + p_frag->offset;
      *p++ = static_cast<UINT8>((tsid << 3) | 0x05);
      be16(p, p_frag->layer_specific);
    }
    GKI_enqueue(&p_scb->frag_q, p_frag);
  }
}

}  // namespace

void avdt_scb_hdl_abort_cmd(tAVDT_SCB *p_scb, void *p_data) {
  // role records which side acted and steers the later events: 0 when the peer ends the stream, 1
  // when we close or abort, 2 when we accept an Open, 3 when we asked for it. avdt_scb_hdl_tc_open
  // and avdt_scb_hdl_tc_close read it.
  p_scb->role = 0;
  avdt_scb_event(p_scb, AVDT_SCB_API_ABORT_RSP_EVT, p_data);
}

void avdt_scb_hdl_abort_rsp(tAVDT_SCB *, void *) {}

void avdt_scb_hdl_close_cmd(tAVDT_SCB *p_scb, void *p_data) {
  p_scb->role = 0;
  avdt_scb_event(p_scb, AVDT_SCB_API_CLOSE_RSP_EVT, p_data);
}

// Kept until the transport channel is down, when avdt_scb_hdl_tc_close hands it to the user with
// the close event.
void avdt_scb_hdl_close_rsp(tAVDT_SCB *p_scb, void *p_data) { p_scb->close_code = msg_of(p_data)->hdr.err_code; }

void avdt_scb_hdl_getconfig_cmd(tAVDT_SCB *p_scb, void *p_data) {
  // The received record doubles as the answer: only the pointer to the configuration in force is
  // added, then the record goes through the state machine to avdt_scb_snd_getconfig_rsp.
  msg_of(p_data)->svccap.p_cfg = &p_scb->curr_cfg;
  avdt_scb_event(p_scb, AVDT_SCB_API_GETCONFIG_RSP_EVT, p_data);
}

void avdt_scb_hdl_getconfig_rsp(tAVDT_SCB *, void *) {}

void avdt_scb_hdl_open_cmd(tAVDT_SCB *p_scb, void *p_data) {
  avdt_scb_event(p_scb, AVDT_SCB_API_OPEN_RSP_EVT, p_data);
}

void avdt_scb_hdl_open_rej(tAVDT_SCB *p_scb, void *p_data) {
  // The link is saved first because avdt_scb_clr_vars sets p_ccb to null, and the link must still
  // hear that this stream has let go of it. The user's event then carries no address.
  tAVDT_CCB *p_ccb = p_scb->p_ccb;
  avdt_scb_clr_vars(p_scb, p_data);
  if (p_ccb != nullptr) avdt_ccb_event(p_ccb, AVDT_CCB_UL_CLOSE_EVT, nullptr);
  tAVDT_CTRL c{};
  c.hdr = msg_of(p_data)->hdr;
  cback(p_scb, nullptr, AVDT_OPEN_CFM_EVT, &c);
}

void avdt_scb_hdl_open_rsp(tAVDT_SCB *p_scb, void *) {
  p_scb->role = 3;
  if (p_scb->p_ccb != nullptr) avdt_ad_open_req(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb, 0);
  // The channel may have been refused at once, taking the stream back to IDLE.
  if (p_scb->state == AVDT_SCB_OPENING_ST)
    btu_start_timer(&p_scb->timer_entry, BTU_TTYPE_AVDT_SCB_TC, AVDT_SCB_TC_TOUT);
}

// Sorts received buffers. With multiplexing, media and reports share buffers and are told apart by
// tsid; otherwise layer_specific names the channel they came from. The report parser doesn't free
// its input, so that branch does it here.
void avdt_scb_hdl_pkt(tAVDT_SCB *p_scb, void *p_data) {
  auto *p_buf = static_cast<BT_HDR *>(p_data);
  if (p_scb->curr_cfg.psc_mask & AVDT_PSC_MUX) {
    hdl_pkt_frag(p_scb, p_buf);
  } else if (p_buf->layer_specific == AVDT_CHAN_REPORT) {
    avdt_scb_hdl_report(p_scb, p_buf->data + p_buf->offset, p_buf->len);
    GKI_freebuf(p_buf);
  } else {
    hdl_pkt_no_frag(p_scb, p_buf);
  }
}

void avdt_scb_drop_pkt(tAVDT_SCB *, void *p_data) {
  AVDT_TRACE_WARNING("Dropped incoming media packet");
  GKI_freebuf(p_data);
}

void avdt_scb_hdl_reconfig_cmd(tAVDT_SCB *p_scb, void *p_data) {
  tAVDT_MSG *m = msg_of(p_data);
  if (p_scb->cs.nsc_mask & AVDT_NSC_RECONFIG) {
    // End points that don't support reconfiguration refuse it without asking the user. The error
    // code makes avdt_scb_snd_reconfig_rsp send a reject.
    m->hdr.err_code = AVDT_ERR_NSC;
    m->hdr.err_param = 0;
    avdt_scb_event(p_scb, AVDT_SCB_API_RECONFIG_RSP_EVT, p_data);
    return;
  }
  // The request is copied into the stream because the user answers later, and
  // avdt_scb_snd_reconfig_rsp applies req_cfg only then.
  p_scb->req_cfg = *m->reconfig_cmd.p_cfg;
  tAVDT_CTRL c{};
  c.reconfig_ind.hdr = m->hdr;
  c.reconfig_ind.p_cfg = &p_scb->req_cfg;
  cback(p_scb, link_addr(p_scb), AVDT_RECONFIG_IND_EVT, &c);
}

void avdt_scb_hdl_reconfig_rsp(tAVDT_SCB *p_scb, void *p_data) {
  tAVDT_MSG *m = msg_of(p_data);
  // A refused request leaves the configuration in force untouched, and the confirmation reports
  // curr_cfg either way.
  if (m->hdr.err_code == 0) move_reconfig(p_scb);
  tAVDT_CTRL c{};
  c.reconfig_cfm.hdr = m->hdr;
  c.reconfig_cfm.p_cfg = &p_scb->curr_cfg;
  cback(p_scb, link_addr(p_scb), AVDT_RECONFIG_CFM_EVT, &c);
}

void avdt_scb_hdl_security_cmd(tAVDT_SCB *p_scb, void *p_data) {
  tAVDT_MSG *m = msg_of(p_data);
  if (p_scb->cs.nsc_mask & AVDT_NSC_SECURITY) {
    m->hdr.err_code = AVDT_ERR_NSC;
    avdt_scb_event(p_scb, AVDT_SCB_API_SECURITY_RSP_EVT, p_data);
    return;
  }
  tAVDT_CTRL c{};
  c.security_ind.hdr = m->hdr;
  c.security_ind.p_data = m->security_cmd.p_data;
  c.security_ind.len = m->security_cmd.len;
  cback(p_scb, link_addr(p_scb), AVDT_SECURITY_IND_EVT, &c);
}

void avdt_scb_hdl_security_rsp(tAVDT_SCB *p_scb, void *p_data) {
  tAVDT_MSG *m = msg_of(p_data);
  tAVDT_CTRL c{};
  c.security_cfm.hdr = m->hdr;
  // A reject carries no security data, so the user gets null and length 0 rather than fields that
  // weren't filled in.
  c.security_cfm.p_data = m->hdr.err_code == 0 ? m->security_rsp.p_data : nullptr;
  c.security_cfm.len = m->hdr.err_code == 0 ? m->security_rsp.len : 0;
  cback(p_scb, nullptr, AVDT_SECURITY_CFM_EVT, &c);
}

void avdt_scb_hdl_setconfig_cmd(tAVDT_SCB *p_scb, void *p_data) {
  tAVDT_MSG *m = msg_of(p_data);
  if (p_scb->in_use) {
    avdt_scb_rej_in_use(p_scb, p_data);
    return;
  }
  const tAVDT_CFG *p_cfg = m->config_cmd.p_cfg;
  // Compared before anything in the stream changes, so a refused request leaves the end point free
  // for another one.
  if (p_cfg->codec_info[2] != p_scb->cs.cfg.codec_info[2]) {
    // Another codec type than the end point's: refused without asking the user.
    tAVDT_CCB *p_ccb = ccb_of(m);
    if (p_ccb == nullptr) return;
    m->hdr.err_code = AVDT_ERR_UNSUP_CFG;
    m->hdr.err_param = 0;
    avdt_msg_send_rej(p_ccb, AVDT_SIG_SETCONFIG, m);
    return;
  }
  p_scb->in_use = TRUE;
  p_scb->p_ccb = ccb_of(m);
  // int_seid is the peer's own end point, the address for every later command we send through
  // send_cmd. The header's seid in turn names ours and is replaced with our handle for the user.
  p_scb->peer_seid = m->config_cmd.int_seid;
  // The link has a stream now: an idle timer left from an earlier Discover must not close it.
  if (p_scb->p_ccb != nullptr) avdt_ccb_chk_timer(p_scb->p_ccb, nullptr);
  p_scb->req_cfg = *p_cfg;
  tAVDT_CTRL c{};
  c.config_ind.hdr = m->hdr;
  c.config_ind.hdr.seid = avdt_scb_to_hdl(p_scb);
  c.config_ind.p_cfg = &p_scb->req_cfg;
  c.config_ind.int_seid = m->config_cmd.int_seid;
  cback(p_scb, link_addr(p_scb), AVDT_CONFIG_IND_EVT, &c);
}

void avdt_scb_hdl_setconfig_rej(tAVDT_SCB *p_scb, void *p_data) { avdt_scb_hdl_open_rej(p_scb, p_data); }

void avdt_scb_hdl_setconfig_rsp(tAVDT_SCB *p_scb, void *p_data) {
  // The peer accepted what avdt_scb_snd_setconfig_req stored in req_cfg, so it comes into force
  // before the Open follows automatically. The user hears nothing yet; the confirmation comes with
  // the open channel or a reject.
  p_scb->curr_cfg = p_scb->req_cfg;
  tAVDT_MSG m{};
  m.hdr = msg_of(p_data)->hdr;
  avdt_scb_event(p_scb, AVDT_SCB_API_OPEN_REQ_EVT, &m);
}

void avdt_scb_hdl_start_cmd(tAVDT_SCB *p_scb, void *) {
  cback_hdr(p_scb, link_addr(p_scb), AVDT_START_IND_EVT, tAVDT_EVT_HDR{});
}

void avdt_scb_hdl_start_rsp(tAVDT_SCB *p_scb, void *p_data) {
  cback_hdr(p_scb, link_addr(p_scb), AVDT_START_CFM_EVT, msg_of(p_data)->hdr);
}

void avdt_scb_hdl_suspend_cmd(tAVDT_SCB *p_scb, void *) {
  cback_hdr(p_scb, link_addr(p_scb), AVDT_SUSPEND_IND_EVT, tAVDT_EVT_HDR{});
}

void avdt_scb_hdl_suspend_rsp(tAVDT_SCB *p_scb, void *p_data) {
  cback_hdr(p_scb, link_addr(p_scb), AVDT_SUSPEND_CFM_EVT, msg_of(p_data)->hdr);
}

void avdt_scb_hdl_tc_close(tAVDT_SCB *p_scb, void *) {
  BD_ADDR addr{};
  const bool had_link = p_scb->p_ccb != nullptr;
  // The address must be copied before avdt_scb_clr_vars, which drops the link it is read from.
  if (had_link) std::memcpy(addr, p_scb->p_ccb->peer_addr, BD_ADDR_LEN);
  tAVDT_CCB *p_ccb = p_scb->p_ccb;
  tAVDT_CTRL c{};
  c.close_cfm.err_code = p_scb->close_code;
  avdt_scb_clr_vars(p_scb, nullptr);
  p_scb->media_seq = 0;
  p_scb->cong = FALSE;
  if (p_scb->p_pkt != nullptr) {
    GKI_freebuf(p_scb->p_pkt);
    p_scb->p_pkt = nullptr;
  }
  btu_stop_timer(&p_scb->timer_entry);
  // The link is told to close only if this side opened the stream or closed it; when the peer
  // acted, the link is left alone.
  if ((p_scb->role == 1 || p_scb->role == 3) && p_ccb != nullptr) avdt_ccb_event(p_ccb, AVDT_CCB_UL_CLOSE_EVT, nullptr);
  const UINT8 event = p_scb->role == 1 ? AVDT_CLOSE_CFM_EVT : AVDT_CLOSE_IND_EVT;
  p_scb->role = 0;
  // The callback and handle are fetched before a possible avdt_scb_dealloc, after which the
  // stream's fields can't be relied on. The user is called last, when the stream is already free
  // for a new use.
  const tAVDT_CTRL_CBACK p_cback = p_scb->cs.p_ctrl_cback;
  const UINT8 hdl = avdt_scb_to_hdl(p_scb);
  if (p_scb->remove) avdt_scb_dealloc(p_scb, nullptr);
  if (p_cback != nullptr) p_cback(hdl, had_link ? addr : nullptr, event, &c);
}

void avdt_scb_hdl_tc_close_sto(tAVDT_SCB *p_scb, void *p_data) {
  const auto *p_close = static_cast<const tAVDT_SCB_TC_CLOSE *>(p_data);
  // Losing the media channel ends the stream: the state machine gets an abort response first, then
  // the normal cleanup runs. For the reporting channel the stream lives on, and the user is told
  // only if that channel had really been open.
  if (p_close == nullptr || p_close->type == AVDT_CHAN_MEDIA) {
    avdt_scb_event(p_scb, AVDT_SCB_MSG_ABORT_RSP_EVT, nullptr);
    avdt_scb_hdl_tc_close(p_scb, p_data);
  } else if (p_close->old_tc_state == AVDT_AD_ST_OPEN) {
    tAVDT_EVT_HDR h{};
    cback_hdr(p_scb, link_addr(p_scb), AVDT_REPORT_DISCONN_EVT, h);
  }
}

void avdt_scb_hdl_tc_open(tAVDT_SCB *p_scb, void *p_data) {
  const auto *p_open = static_cast<const tAVDT_SCB_TC_OPEN *>(p_data);
  btu_stop_timer(&p_scb->timer_entry);
  AVDT_TRACE_DEBUG("psc_mask: cfg: 0x%x, req:0x%x, cur: 0x%x", p_scb->cs.cfg.psc_mask, p_scb->req_cfg.psc_mask,
                   p_scb->curr_cfg.psc_mask);
  // Reporting gets its own channel only after media is up. The side that asked for the stream also
  // initiates this channel (0), the other side waits for it (1).
  if ((p_scb->curr_cfg.psc_mask & AVDT_PSC_REPORT) && p_scb->p_ccb != nullptr)
    avdt_ad_open_req(AVDT_CHAN_REPORT, p_scb->p_ccb, p_scb, p_scb->role == 3 ? 0 : 1);
  tAVDT_CTRL c{};
  c.open_cfm.peer_mtu = p_open->peer_mtu;
  c.open_cfm.lcid = p_open->lcid;
  cback(p_scb, link_addr(p_scb), p_scb->role == 3 ? AVDT_OPEN_CFM_EVT : AVDT_OPEN_IND_EVT, &c);
}

void avdt_scb_hdl_tc_open_sto(tAVDT_SCB *p_scb, void *p_data) {
  const auto *p_open = static_cast<const tAVDT_SCB_TC_OPEN *>(p_data);
  // err_code in this record is compared with a channel type, not an error: only the reporting
  // channel raises an event here.
  if (p_open->hdr.err_code != AVDT_CHAN_REPORT) return;
  tAVDT_EVT_HDR h{};
  h.err_param = 1;
  cback_hdr(p_scb, link_addr(p_scb), AVDT_REPORT_CONN_EVT, h);
}

void avdt_scb_snd_delay_rpt_req(tAVDT_SCB *p_scb, void *p_data) {
  tAVDT_MSG *m = msg_of(p_data);
  if (p_scb->p_ccb == nullptr) return;
  // The caller names the peer's end point.
  avdt_msg_send_cmd(p_scb->p_ccb, p_scb, AVDT_SIG_DELAY_RPT, m);
}

void avdt_scb_hdl_delay_rpt_cmd(tAVDT_SCB *p_scb, void *p_data) {
  tAVDT_MSG *m = msg_of(p_data);
  tAVDT_CTRL c{};
  c.delay_rpt_cmd.hdr = m->hdr;
  c.delay_rpt_cmd.delay = m->delay_rpt_cmd.delay;
  // The user is told before the answer goes out, and the link is looked at again after the
  // callback. If it has gone by then, the command is refused on the link named in the record.
  cback(p_scb, link_addr(p_scb), AVDT_DELAY_REPORT_EVT, &c);
  if (p_scb->p_ccb != nullptr)
    avdt_msg_send_rsp(p_scb->p_ccb, AVDT_SIG_DELAY_RPT, m);
  else
    reject(p_data, AVDT_ERR_NOT_IN_USE);
}

void avdt_scb_hdl_delay_rpt_rsp(tAVDT_SCB *p_scb, void *p_data) {
  cback_hdr(p_scb, link_addr(p_scb), AVDT_DELAY_REPORT_CFM_EVT, msg_of(p_data)->hdr);
}

void avdt_scb_hdl_write_req(tAVDT_SCB *p_scb, void *p_data) {
  auto *w = static_cast<tAVDT_SCB_APIWRITE *>(p_data);
  if (w->p_buf != nullptr)
    hdl_write_req_no_frag(p_scb, w);
  else
    hdl_write_req_frag(p_scb, w);
}

void avdt_scb_snd_abort_req(tAVDT_SCB *p_scb, void *) {
  if (p_scb->p_ccb == nullptr) return;
  // Marks us as the side that ends the stream, so that the closing channel is reported as a
  // confirmation and not as an indication.
  p_scb->role = 1;
  tAVDT_MSG m{};
  send_cmd(p_scb, AVDT_SIG_ABORT, &m);
}

void avdt_scb_snd_abort_rsp(tAVDT_SCB *, void *p_data) {
  tAVDT_MSG *m = msg_of(p_data);
  if (tAVDT_CCB *p_ccb = ccb_of(m); p_ccb != nullptr && p_ccb->allocated) avdt_msg_send_rsp(p_ccb, AVDT_SIG_ABORT, m);
}

void avdt_scb_snd_close_req(tAVDT_SCB *p_scb, void *) {
  p_scb->role = 1;
  tAVDT_MSG m{};
  send_cmd(p_scb, AVDT_SIG_CLOSE, &m);
}

void avdt_scb_snd_stream_close(tAVDT_SCB *p_scb, void *p_data) {
  AVDT_TRACE_WARNING("avdt_scb_snd_stream_close c:%d, off:%d", p_scb->frag_q.count, p_scb->frag_off);
  // Unsent media is thrown away before the Close goes out. frag_off must be cleared too, since a
  // remainder there would make avdt_scb_chk_snd_pkt cut new fragments.
  free_frags(&p_scb->frag_q);
  p_scb->frag_off = 0;
  if (p_scb->p_pkt != nullptr) {
    GKI_freebuf(p_scb->p_pkt);
    p_scb->p_pkt = nullptr;
  }
  avdt_scb_snd_close_req(p_scb, p_data);
}

void avdt_scb_snd_close_rsp(tAVDT_SCB *p_scb, void *p_data) {
  if (p_scb->p_ccb != nullptr) avdt_msg_send_rsp(p_scb->p_ccb, AVDT_SIG_CLOSE, msg_of(p_data));
}

void avdt_scb_snd_getconfig_req(tAVDT_SCB *p_scb, void *) {
  tAVDT_MSG m{};
  send_cmd(p_scb, AVDT_SIG_GETCONFIG, &m);
}

void avdt_scb_snd_getconfig_rsp(tAVDT_SCB *p_scb, void *p_data) {
  tAVDT_MSG *m = msg_of(p_data);
  // The stream may have no link of its own at this point; the answer then goes to the link the
  // command came from.
  tAVDT_CCB *p_ccb = p_scb->p_ccb != nullptr ? p_scb->p_ccb : ccb_of(m);
  if (p_ccb != nullptr) avdt_msg_send_rsp(p_ccb, AVDT_SIG_GETCONFIG, m);
}

void avdt_scb_snd_open_req(tAVDT_SCB *p_scb, void *) {
  tAVDT_MSG m{};
  send_cmd(p_scb, AVDT_SIG_OPEN, &m);
}

void avdt_scb_snd_open_rsp(tAVDT_SCB *p_scb, void *p_data) {
  p_scb->role = 2;
  if (p_scb->p_ccb == nullptr) return;
  tAVDT_CCB *p_ccb = p_scb->p_ccb;
  // The media channel entry is set up before the Open is accepted, because the peer may connect as
  // soon as it gets the answer.
  avdt_ad_open_req(AVDT_CHAN_MEDIA, p_ccb, p_scb, 1);
  tAVDT_MSG *m = msg_of(p_data);
  if (p_scb->state != AVDT_SCB_OPENING_ST) {
    // No channel entry was free: the stream went back to IDLE and the Open is refused.
    m->hdr.err_code = AVDT_ERR_RESOURCE;
    avdt_msg_send_rej(p_ccb, AVDT_SIG_OPEN, m);
    return;
  }
  avdt_msg_send_rsp(p_ccb, AVDT_SIG_OPEN, m);
  btu_start_timer(&p_scb->timer_entry, BTU_TTYPE_AVDT_SCB_TC, AVDT_SCB_TC_TOUT);
}

void avdt_scb_snd_reconfig_req(tAVDT_SCB *p_scb, void *p_data) {
  // Kept in the stream because the answer doesn't repeat the configuration:
  // avdt_scb_hdl_reconfig_rsp applies it from req_cfg.
  p_scb->req_cfg = *msg_of(p_data)->reconfig_cmd.p_cfg;
  tAVDT_MSG m{};
  m.reconfig_cmd.p_cfg = &p_scb->req_cfg;
  send_cmd(p_scb, AVDT_SIG_RECONFIG, &m);
}

void avdt_scb_snd_reconfig_rsp(tAVDT_SCB *p_scb, void *p_data) {
  tAVDT_MSG *m = msg_of(p_data);
  tAVDT_CCB *p_ccb = p_scb->p_ccb != nullptr ? p_scb->p_ccb : ccb_of(m);
  if (p_ccb == nullptr) return;
  if (m->hdr.err_code != 0) {
    avdt_msg_send_rej(p_ccb, AVDT_SIG_RECONFIG, m);
    return;
  }
  move_reconfig(p_scb);
  avdt_msg_send_rsp(p_ccb, AVDT_SIG_RECONFIG, m);
}

void avdt_scb_snd_security_req(tAVDT_SCB *p_scb, void *p_data) {
  // Works on a copy, since send_cmd overwrites the header's seid with the peer's end point.
  tAVDT_MSG m = *msg_of(p_data);
  send_cmd(p_scb, AVDT_SIG_SECURITY, &m);
}

void avdt_scb_snd_security_rsp(tAVDT_SCB *p_scb, void *p_data) {
  tAVDT_MSG *m = msg_of(p_data);
  tAVDT_CCB *p_ccb = p_scb->p_ccb != nullptr ? p_scb->p_ccb : ccb_of(m);
  if (p_ccb == nullptr) return;
  if (m->hdr.err_code != 0)
    avdt_msg_send_rej(p_ccb, AVDT_SIG_SECURITY, m);
  else
    avdt_msg_send_rsp(p_ccb, AVDT_SIG_SECURITY, m);
}

void avdt_scb_snd_setconfig_req(tAVDT_SCB *p_scb, void *p_data) {
  tAVDT_MSG *m = msg_of(p_data);
  tAVDT_CCB *p_ccb = avdt_ccb_by_idx(m->hdr.ccb_idx);
  if (p_ccb == nullptr) return;
  p_scb->in_use = TRUE;
  p_scb->p_ccb = p_ccb;
  p_scb->peer_seid = m->config_cmd.hdr.seid;
  p_scb->req_cfg = *m->config_cmd.p_cfg;
  tAVDT_CFG &req = p_scb->req_cfg;
  // The multiplexing ids come from our own end point's configuration, whatever the caller passed.
  // Received units are later matched against them in hdl_pkt_frag, once the configuration is in
  // force.
  req.mux_tsid_media = p_scb->cs.cfg.mux_tsid_media;
  req.mux_tcid_media = p_scb->cs.cfg.mux_tcid_media;
  if (req.psc_mask & AVDT_PSC_REPORT) {
    req.mux_tsid_report = p_scb->cs.cfg.mux_tsid_report;
    req.mux_tcid_report = p_scb->cs.cfg.mux_tcid_report;
  }
  tAVDT_MSG cmd{};
  cmd.config_cmd.hdr.seid = p_scb->peer_seid;
  cmd.config_cmd.int_seid = avdt_scb_to_hdl(p_scb);
  cmd.config_cmd.p_cfg = &p_scb->req_cfg;
  avdt_msg_send_cmd(p_ccb, p_scb, AVDT_SIG_SETCONFIG, &cmd);
  avdt_ccb_event(p_ccb, AVDT_CCB_UL_OPEN_EVT, nullptr);
}

void avdt_scb_snd_setconfig_rej(tAVDT_SCB *p_scb, void *p_data) {
  // The reject must go out first, since avdt_scb_clr_vars removes the link it is sent on.
  if (p_scb->p_ccb != nullptr) avdt_msg_send_rej(p_scb->p_ccb, AVDT_SIG_SETCONFIG, msg_of(p_data));
  avdt_scb_clr_vars(p_scb, p_data);
}

void avdt_scb_snd_setconfig_rsp(tAVDT_SCB *p_scb, void *p_data) {
  p_scb->curr_cfg = p_scb->req_cfg;
  if (p_scb->p_ccb != nullptr) avdt_msg_send_rsp(p_scb->p_ccb, AVDT_SIG_SETCONFIG, msg_of(p_data));
}

void avdt_scb_snd_tc_close(tAVDT_SCB *p_scb, void *) {
  // The link is remembered so that the test after the first close can tell whether the stream
  // still belongs to it.
  tAVDT_CCB *p_ccb = p_scb->p_ccb;
  if (p_ccb == nullptr) return;
  if (p_scb->curr_cfg.psc_mask & AVDT_PSC_REPORT) avdt_ad_close_req(AVDT_CHAN_REPORT, p_ccb, p_scb);
  // Closing the reporting channel may already have closed the stream.
  if (p_scb->p_ccb == p_ccb) avdt_ad_close_req(AVDT_CHAN_MEDIA, p_ccb, p_scb);
}

void avdt_scb_cb_err(tAVDT_SCB *p_scb, void *) {
  // The confirmation that belongs to the API event 0 to 9 being handled.
  constexpr UINT8 avdt_scb_cback_evt[] = {0,
                                          AVDT_WRITE_CFM_EVT,
                                          0,
                                          0,
                                          AVDT_OPEN_CFM_EVT,
                                          AVDT_OPEN_CFM_EVT,
                                          AVDT_CLOSE_CFM_EVT,
                                          AVDT_RECONFIG_CFM_EVT,
                                          AVDT_SECURITY_CFM_EVT,
                                          0};
  // The table covers only the first ten API events; a later event has no confirmation here and is
  // ignored. The entries are single bytes, so sizeof equals their count.
  if (p_scb->curr_evt >= sizeof(avdt_scb_cback_evt)) return;
  tAVDT_CTRL c{};
  c.hdr.err_code = AVDT_ERR_BAD_STATE;
  cback(p_scb, nullptr, avdt_scb_cback_evt[p_scb->curr_evt], &c);
}

void avdt_scb_cong_state(tAVDT_SCB *p_scb, void *p_data) { p_scb->cong = *static_cast<const BOOLEAN *>(p_data); }

void avdt_scb_rej_state(tAVDT_SCB *, void *p_data) { reject(p_data, AVDT_ERR_BAD_STATE); }

void avdt_scb_rej_in_use(tAVDT_SCB *, void *p_data) { reject(p_data, AVDT_ERR_IN_USE); }

void avdt_scb_rej_not_in_use(tAVDT_SCB *, void *p_data) { reject(p_data, AVDT_ERR_NOT_IN_USE); }

void avdt_scb_set_remove(tAVDT_SCB *p_scb, void *) { p_scb->remove = TRUE; }

void avdt_scb_free_pkt(tAVDT_SCB *p_scb, void *p_data) {
  // Refuses a write that came in the wrong state. The request owns either one buffer or a queue of
  // fragments; whichever it is gets freed, and the writer hears of the failure.
  auto *w = static_cast<tAVDT_SCB_APIWRITE *>(p_data);
  if (w->p_buf != nullptr) GKI_freebuf(w->p_buf);
  free_frags(&w->frag_q);
  AVDT_TRACE_WARNING("Dropped media packet");
  write_cfm(p_scb, AVDT_ERR_BAD_STATE);
}

void avdt_scb_clr_pkt(tAVDT_SCB *p_scb, void *) {
  // 0xFFFF asks L2CAP to drop all it has queued for the channel; without a channel there is
  // nothing to flush.
  if (const UINT16 lcid = media_lcid(p_scb); lcid != 0) L2CA_FlushChannel(lcid, 0xFFFF);
  bool dropped = false;
  if (p_scb->p_pkt != nullptr) {
    GKI_freebuf(p_scb->p_pkt);
    p_scb->p_pkt = nullptr;
    AVDT_TRACE_DEBUG("Dropped stored media packet");
    dropped = true;
  } else if (!GKI_queue_is_empty(&p_scb->frag_q)) {
    AVDT_TRACE_DEBUG("Dropped fragments queue");
    free_frags(&p_scb->frag_q);
    p_scb->frag_off = 0;
    dropped = true;
  }
  // The writer is told only if something held in the stream was dropped; media already handed to
  // L2CAP was confirmed earlier or isn't counted here.
  if (dropped) write_cfm(p_scb, AVDT_ERR_BAD_STATE);
}

// Sends what the stream holds, unless the channel is congested. A single packet goes out whole. A
// fragmented one is sent until L2CAP reports congestion, then refilled from the remainder, and it
// is confirmed only when no fragment and no remainder are left.
void avdt_scb_chk_snd_pkt(tAVDT_SCB *p_scb, void *) {
  if (p_scb->cong) return;
  if (p_scb->p_pkt != nullptr) {
    BT_HDR *p = p_scb->p_pkt;
    // Ownership passes to avdt_ad_write_req, so the field is cleared first. The user may write
    // again from within the confirmation, and a stale pointer would then be freed by
    // hdl_write_req_no_frag.
    p_scb->p_pkt = nullptr;
    avdt_ad_write_req(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb, p);
    write_cfm(p_scb, 0);
    return;
  }
  if (GKI_queue_is_empty(&p_scb->frag_q)) return;
  UINT8 res = L2CAP_DW_SUCCESS;
  while (auto *p = static_cast<BT_HDR *>(GKI_dequeue(&p_scb->frag_q))) {
    AVDT_TRACE_DEBUG("Send fragment len=%d", p->len);
    res = avdt_ad_write_req(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb, p);
    // The fragment that got this answer has been accepted and isn't put back. The rest stay queued
    // until the congestion flag is cleared and this action runs again.
    if (res == L2CAP_DW_CONGESTED) {
      p_scb->cong = TRUE;
      AVDT_TRACE_DEBUG("avdt/l2c congested!!");
      break;
    }
  }
  AVDT_TRACE_DEBUG("res=%d left=%d", res, p_scb->frag_off);
  // A remainder is cut into new fragments only when the queue has run dry, which holds after a
  // success or when the last fragment met congestion. Otherwise the queued ones must go first to
  // keep the order.
  if (p_scb->frag_off != 0) {
    if (res == L2CAP_DW_SUCCESS || GKI_queue_is_empty(&p_scb->frag_q)) {
      avdt_scb_queue_frags(p_scb, &p_scb->p_next_frag, &p_scb->frag_off, &p_scb->frag_q, false);
      if (GKI_queue_is_empty(&p_scb->frag_q)) {
        // No buffer for the rest: the packet cannot be finished; the writer hears at once.
        p_scb->frag_off = 0;
        p_scb->p_next_frag = nullptr;
        write_cfm(p_scb, AVDT_ERR_RESOURCE);
        return;
      }
      // The event repeats the congestion state as it is, so the flag doesn't change, and the new
      // fragments are handled through the state machine. The value is a local copy because the
      // event takes a pointer.
      BOOLEAN cong = p_scb->cong;
      avdt_scb_event(p_scb, AVDT_SCB_TC_CONG_EVT, &cong);
    }
  } else if (GKI_queue_is_empty(&p_scb->frag_q)) {
    write_cfm(p_scb, 0);
  }
}

void avdt_scb_tc_timer(tAVDT_SCB *p_scb, void *) {
  btu_start_timer(&p_scb->timer_entry, BTU_TTYPE_AVDT_SCB_TC, AVDT_SCB_TC_TOUT);
}

void avdt_scb_clr_vars(tAVDT_SCB *p_scb, void *) {
  // Makes the end point free again but keeps its configurations, buffers and role, which
  // avdt_scb_hdl_tc_close still reads afterwards.
  p_scb->in_use = FALSE;
  p_scb->p_ccb = nullptr;
  p_scb->peer_seid = 0;
}

// Cuts payload into buffers and appends them to p_q, moving *pp_data and *p_data_len past what was
// taken. It may stop early, at the fragment limit or without buffers, so the caller must check
// what is left. With first set, only header room is reserved, and hdl_write_req_frag writes the
// headers.
void avdt_scb_queue_frags(tAVDT_SCB *p_scb, UINT8 **pp_data, UINT32 *p_data_len, tGKI_QUEUE *p_q, bool first) {
  UINT16 num_frag = AVDT_MAX_FRAG_COUNT;
  if (first) {
    const UINT16 lcid = media_lcid(p_scb);
    // Asking to flush 0 buffers only returns how many are queued. They count against the limit, so
    // a first batch shrinks as L2CAP falls behind, down to none at all.
    const UINT16 num_q = lcid != 0 ? L2CA_FlushChannel(lcid, 0) : 0;
    AVDT_TRACE_DEBUG("num_q=%d lcid=%d", num_q, lcid);
    num_frag = num_q < AVDT_MAX_FRAG_COUNT ? static_cast<UINT16>(AVDT_MAX_FRAG_COUNT - num_q) : 0;
  }
  const UINT16 peer_mtu = media_peer_mtu(p_scb);
  UINT32 buf_size = static_cast<UINT32>(peer_mtu) + 8 + BT_HDR_SIZE + L2CAP_MIN_OFFSET;
  // With a large peer MTU the buffer is capped, and the fragments then get smaller than the MTU
  // would allow.
  if (buf_size > AVDT_MAX_FRAG_BUF) buf_size = AVDT_MAX_FRAG_BUF;
  AVDT_TRACE_DEBUG("peer_mtu: %d, buf_size: %d num_frag=%d", peer_mtu, buf_size, num_frag);
  bool first_frag = first;
  while (*p_data_len > 0 && num_frag > 0) {
    // Room in front of the payload for L2CAP and our headers, and no SDU above the peer's MTU.
    const UINT16 hdr = first_frag ? AVDT_AL_HDR_SIZE + AVDT_MEDIA_HDR_SIZE : AVDT_AL_HDR_SIZE;
    const UINT16 offset = static_cast<UINT16>(L2CAP_MIN_OFFSET + hdr);
    if (peer_mtu <= hdr || buf_size <= BT_HDR_SIZE + offset) break;
    UINT32 room = buf_size - BT_HDR_SIZE - offset;
    // The headers count towards the peer's MTU. If the buffer isn't capped, an MTU of 672 leaves
    // 672 - 15 = 657 payload bytes in the first fragment and 672 - 3 = 669 in later ones.
    if (room > static_cast<UINT32>(peer_mtu - hdr)) room = peer_mtu - hdr;
    auto *p_frag = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(buf_size)));
    if (p_frag == nullptr) {
      AVDT_TRACE_WARNING("avdt_scb_queue_frags len=%d(out of GKI buffers)", *p_data_len);
      break;
    }
    const UINT32 take = *p_data_len < room ? *p_data_len : room;
    p_frag->offset = offset;
    p_frag->len = static_cast<UINT16>(take);
    p_frag->event = 0;
    // Payload outstanding before this fragment is taken, for the length field of its header. 1500
    // bytes at an MTU of 672 are cut into 657, 669 and 174 bytes, with 1500, 843 and 174 stored
    // here.
    p_frag->layer_specific = static_cast<UINT16>(*p_data_len);
    std::memcpy(p_frag->data + offset, *pp_data, take);
    AVDT_TRACE_DEBUG("Prepared fragment len=%d", take);
    *pp_data += take;
    *p_data_len -= take;
    if (!first) {
      // Fragments of later batches get their continuing header at once.
      p_frag->offset = static_cast<UINT16>(p_frag->offset - AVDT_AL_HDR_SIZE);
      p_frag->len = static_cast<UINT16>(p_frag->len + AVDT_AL_HDR_SIZE);
      UINT8 *p = p_frag->data + p_frag->offset;
      *p++ = static_cast<UINT8>((p_scb->curr_cfg.mux_tsid_media << 3) | 0x05);
      be16(p, p_frag->layer_specific);
    }
    GKI_enqueue(p_q, p_frag);
    first_frag = false;
    --num_frag;
  }
}

// Parses one RTCP packet and hands its values to the report callback. Every exit returns p + len,
// whether the report was used or not, so that hdl_pkt_frag can step over it. The buffer stays with
// the caller.
const UINT8 *avdt_scb_hdl_report(tAVDT_SCB *p_scb, const UINT8 *p, UINT32 len) {
  AVDT_TRACE_DEBUG("avdt_scb_hdl_report");
  const UINT8 *const end = p + len;
  if (p_scb->cs.p_report_cback == nullptr || len < 8) return end;
  const UINT8 pt = p[1];
  const UINT8 *q = p + 8;  // past the RTCP header and the sender's SSRC
  tAVDT_REPORT_DATA r{};
  switch (pt) {
    case AVDT_RTCP_PT_SR:
      // The sender information is five 32-bit words, so 20 bytes must be present before any is
      // read.
      if (end - q < 20) return end;
      r.sr = tAVDT_SENDER_INFO{rd_be32(q), rd_be32(q + 4), rd_be32(q + 8), rd_be32(q + 12), rd_be32(q + 16)};
      break;
    case AVDT_RTCP_PT_RR:
      // One report block: the source's SSRC, then the counts.
      if (end - q < 24) return end;
      q += 4;
      r.rr.frag_lost = q[0];
      // The first word holds two values: the fraction lost in its top byte and the cumulative
      // count in the lower 24 bits. Bytes 0x40 0x00 0x00 0x05 give a fraction of 64, in 256ths,
      // and 5 packets lost.
      r.rr.packet_lost = rd_be32(q) & 0x00FFFFFF;
      r.rr.seq_num_rcvd = rd_be32(q + 4);
      r.rr.jitter = rd_be32(q + 8);
      r.rr.lsr = rd_be32(q + 12);
      r.rr.dlsr = rd_be32(q + 16);
      break;
    case AVDT_RTCP_PT_SDES: {
      if (end - q < 2) return end;
      const UINT8 type = q[0];
      const UINT8 n = q[1];
      // The item's stated length must fit in what follows its type and length bytes; otherwise the
      // report is dropped without a callback.
      if (end - q - 2 < n) return end;
      if (type != AVDT_RTCP_SDES_CNAME) {
        AVDT_TRACE_WARNING(" - SDES SSRC=0x%08x sc=%d %d len=%d %s", rd_be32(p + 4), p[0] & 0x1F, type, n, "");
        return end;
      }
      std::memcpy(r.cname.cname, q + 2, n);
      break;
    }
    default:
      AVDT_TRACE_ERROR("Bad Report pkt - packet type: %d", pt);
      return end;
  }
  p_scb->cs.p_report_cback(avdt_scb_to_hdl(p_scb), pt, &r);
  return end;
}
