// The SDP server: ServiceSearch, ServiceAttribute and ServiceSearchAttribute answered from
// the local database, with continuation when an answer exceeds what the peer accepts in
// one PDU. Every field of a request is read through a bounded reader over the received
// bytes; a request that ends before one of its fields gets Error 0x0003.
#include <cstring>

#include "btu.h"
#include "l2c_sdp_hooks.h"
#include "sdp_int.h"

namespace {

constexpr UINT16 SDP_CONT_STATE_LEN = 2;  // this server's continuation state: a u16 offset

BT_HDR *new_rsp_buf() {
  auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(SDP_POOL_ID));
  if (p == nullptr) return nullptr;
  p->offset = SDP_DATA_BUF_OFFSET;
  p->event = 0;
  p->layer_specific = 0;
  p->len = 0;
  return p;
}

void send_rsp(tCONN_CB *p_ccb, BT_HDR *p_buf, UINT8 *p_end, bool partial) {
  p_buf->len = static_cast<UINT16>(p_end - (p_buf->data + p_buf->offset));
  DispSdp(p_buf, 0, partial ? 1 : 0);
  L2CA_DataWrite(p_ccb->connection_id, p_buf);
}

// The continuation state of a request: 0 no continuation (*p_cont false); otherwise it
// must be 2 bytes equal to the offset written last. Returns the error to send, or 0.
UINT16 read_cont_state(tSDP_READER &r, const tCONN_CB *p_ccb, bool *p_cont) {
  const UINT8 len = r.u8();
  if (!r.ok) return SDP_INVALID_REQ_SYNTAX;
  *p_cont = len != 0;
  if (len == 0) return 0;
  if (len != SDP_CONT_STATE_LEN) return SDP_INVALID_CONT_STATE;
  const UINT16 offset = r.be16();
  if (!r.ok) return SDP_INVALID_REQ_SYNTAX;
  return offset == p_ccb->cont_offset ? 0 : SDP_INVALID_CONT_STATE;
}

// The scratch buffer holds one response's attribute bytes: the byte count plus the 3
// bytes of a list header. A later request on the channel may ask for more than the first.
bool ensure_scratch(tCONN_CB *p_ccb, UINT16 max_list_len) {
  const UINT16 need = static_cast<UINT16>(max_list_len + 3);
  if (p_ccb->rsp_list != nullptr && p_ccb->rsp_list_size >= need) return true;
  if (p_ccb->rsp_list != nullptr) GKI_freebuf(p_ccb->rsp_list);
  p_ccb->rsp_list = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + need)));
  p_ccb->rsp_list_size = p_ccb->rsp_list != nullptr ? need : 0;
  return p_ccb->rsp_list != nullptr;
}

UINT16 max_byte_count(const tCONN_CB *p_ccb, UINT16 asked) {
  const int mtu = p_ccb->rem_mtu_size;
  return asked >= mtu - 9 ? static_cast<UINT16>(mtu > 10 ? mtu - 10 : 0) : asked;
}

enum class Fill { kDone, kFull, kTooBig };

// Writes a record's entries that attr_seq selects, from the stored position on, while
// they fit in [p_start, p_start + max_len); a cut entry goes on in the next PDU.
Fill write_entries(tCONN_CB *p_ccb, const tSDP_RECORD *p_rec, tSDP_ATTR_SEQ &attr_seq, UINT8 *p_start,
                   UINT16 max_len, UINT8 **pp_rsp) {
  UINT8 *p_rsp = *pp_rsp;
  for (; p_ccb->cont_info_attr_index < attr_seq.num_attr; p_ccb->cont_info_attr_index++) {
    auto &range = attr_seq.attr_entry[p_ccb->cont_info_attr_index];
    const tSDP_ATTRIBUTE *p_attr = sdp_db_find_attr_in_rec(p_rec, range.start, range.end);
    while (p_attr != nullptr) {
      const int rem_len = max_len - static_cast<int>(p_rsp - p_start);
      if (rem_len <= 0) {
        p_ccb->cont_info_next_attr = p_attr->id;
        *pp_rsp = p_rsp;
        return Fill::kFull;
      }
      const UINT16 entry_len = sdpu_get_attrib_entry_len(p_attr);
      if (p_ccb->cont_info_attr_offset != 0) {
        p_rsp = sdpu_build_partial_attrib_entry(p_rsp, p_attr, static_cast<UINT16>(rem_len),
                                                &p_ccb->cont_info_attr_offset);
        if (p_ccb->cont_info_attr_offset < entry_len) {
          p_ccb->cont_info_next_attr = p_attr->id;
          *pp_rsp = p_rsp;
          return Fill::kFull;
        }
        p_ccb->cont_info_attr_offset = 0;
      } else if (entry_len <= rem_len) {
        p_rsp = sdpu_build_attrib_entry(p_rsp, p_attr);
      } else if (entry_len > 255) {
        SDP_TRACE_ERROR("SDP attr too big: max_list_len=%d,attr_len=%d", max_len, entry_len);
        return Fill::kTooBig;
      } else {
        p_rsp = sdpu_build_partial_attrib_entry(p_rsp, p_attr, static_cast<UINT16>(rem_len),
                                                &p_ccb->cont_info_attr_offset);
        p_ccb->cont_info_next_attr = p_attr->id;
        *pp_rsp = p_rsp;
        return Fill::kFull;
      }
      if (p_attr->id >= range.end) break;
      p_attr = sdp_db_find_attr_in_rec(p_rec, static_cast<UINT16>(p_attr->id + 1), range.end);
    }
  }
  p_ccb->cont_info_attr_index = 0;
  *pp_rsp = p_rsp;
  return Fill::kDone;
}

// On a continuation, the range in progress resumes at the stored attribute id.
void resume_range(const tCONN_CB *p_ccb, tSDP_ATTR_SEQ &attr_seq) {
  if (p_ccb->cont_info_attr_index < attr_seq.num_attr)
    attr_seq.attr_entry[p_ccb->cont_info_attr_index].start = p_ccb->cont_info_next_attr;
}

// Writes the list header of a first response into the scratch buffer; returns where the
// bytes to send start (byte 1 for a short header).
UINT8 *put_list_header(tCONN_CB *p_ccb, UINT8 *p_start, UINT16 content_len) {
  const UINT32 total = UINT32{content_len} + 3;
  if (total < 256) {
    p_start[1] = (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_BYTE;
    p_start[2] = static_cast<UINT8>(content_len);
    p_ccb->list_len = static_cast<UINT16>(total - 1);
    return p_start + 1;
  }
  p_start[0] = (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_WORD;
  sdpu_put16(p_start + 1, content_len);
  p_ccb->list_len = static_cast<UINT16>(total > 0xFFFF ? 0xFFFF : total);
  return p_start;
}

// Sends the attribute bytes [p_from, p_end) of the scratch buffer in a response of pdu_id.
void send_attr_rsp(tCONN_CB *p_ccb, UINT8 pdu_id, UINT16 trans_num, const UINT8 *p_from, const UINT8 *p_end) {
  const UINT16 n = static_cast<UINT16>(p_end - p_from);
  const bool first = p_ccb->cont_offset == 0;
  p_ccb->cont_offset = static_cast<UINT16>(p_ccb->cont_offset + n);
  const bool more = p_ccb->cont_offset < p_ccb->list_len;
  BT_HDR *p_buf = new_rsp_buf();
  if (p_buf == nullptr) {
    SDP_TRACE_ERROR("SDP - no buf for search rsp");
    return;
  }
  UINT8 *p = p_buf->data + p_buf->offset;
  p = sdpu_put8(p, pdu_id);
  p = sdpu_put16(p, trans_num);
  p = sdpu_put16(p, static_cast<UINT16>(2 + n + 1 + (more ? SDP_CONT_STATE_LEN : 0)));
  p = sdpu_put16(p, n);
  std::memcpy(p, p_from, n);
  p += n;
  if (more) {
    p = sdpu_put8(p, SDP_CONT_STATE_LEN);
    p = sdpu_put16(p, p_ccb->cont_offset);
  } else {
    p = sdpu_put8(p, 0);
  }
  // Any slice of a list that took several PDUs is partial, the last one too.
  send_rsp(p_ccb, p_buf, p, more || !first);
}

void process_service_search(tCONN_CB *p_ccb, UINT16 trans_num, UINT16 param_len, const UINT8 *p_req) {
  const UINT8 *p_end = p_req + param_len;
  tSDP_UUID_SEQ uid_seq;
  const UINT8 *p = sdpu_extract_uid_seq(p_req, param_len, &uid_seq, p_end);
  if (p == nullptr || uid_seq.num_uids == 0) {
    sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_REQ_SYNTAX, nullptr);
    return;
  }
  tSDP_READER r{p, p_end};
  UINT16 max_replies = r.be16();
  if (!r.ok) {
    sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_REQ_SYNTAX, nullptr);
    return;
  }
  if (max_replies > SDP_MAX_SERVER_RECS) max_replies = SDP_MAX_SERVER_RECS;

  UINT32 handles[SDP_MAX_SERVER_RECS];
  UINT16 num_handles = 0;
  for (const tSDP_RECORD *p_rec = sdp_db_service_search(nullptr, &uid_seq);
       p_rec != nullptr && num_handles < max_replies; p_rec = sdp_db_service_search(p_rec, &uid_seq))
    handles[num_handles++] = p_rec->record_handle;

  bool cont = false;
  const UINT16 err = read_cont_state(r, p_ccb, &cont);
  // The database may have shrunk since the offset was written.
  if (err != 0 || (cont && p_ccb->cont_offset > num_handles)) {
    sdpu_build_n_send_error(p_ccb, trans_num, err != 0 ? err : SDP_INVALID_CONT_STATE, nullptr);
    return;
  }
  if (!cont) p_ccb->cont_offset = 0;
  const UINT16 start = p_ccb->cont_offset;

  int per_pdu = (static_cast<int>(p_ccb->rem_mtu_size) - 12) / 4;
  if (per_pdu < 1) per_pdu = 1;
  UINT16 count = static_cast<UINT16>(num_handles - start);
  bool more = false;
  if (count > per_pdu) {
    count = static_cast<UINT16>(per_pdu);
    more = true;
    p_ccb->cont_offset = static_cast<UINT16>(start + count);
  }

  BT_HDR *p_buf = new_rsp_buf();
  if (p_buf == nullptr) {
    SDP_TRACE_ERROR("SDP - no buf for search rsp");
    return;
  }
  UINT8 *q = p_buf->data + p_buf->offset;
  q = sdpu_put8(q, SDP_PDU_SERVICE_SEARCH_RSP);
  q = sdpu_put16(q, trans_num);
  q = sdpu_put16(q, static_cast<UINT16>(4 + 4 * count + 1 + (more ? SDP_CONT_STATE_LEN : 0)));
  q = sdpu_put16(q, num_handles);
  q = sdpu_put16(q, count);
  for (UINT16 i = 0; i < count; i++) q = sdpu_put32(q, handles[start + i]);
  if (more) {
    q = sdpu_put8(q, SDP_CONT_STATE_LEN);
    q = sdpu_put16(q, p_ccb->cont_offset);
  } else {
    q = sdpu_put8(q, 0);
  }
  send_rsp(p_ccb, p_buf, q, more);
}

// The byte count and attribute list that end both attribute requests; false when the
// error has been sent.
bool read_attr_list(tCONN_CB *p_ccb, UINT16 trans_num, tSDP_READER &r, UINT16 *p_max_list_len,
                    tSDP_ATTR_SEQ *p_attr_seq) {
  const UINT16 asked = r.be16();
  if (!r.ok) {
    sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_REQ_SYNTAX, nullptr);
    return false;
  }
  *p_max_list_len = max_byte_count(p_ccb, asked);
  const UINT8 *p = sdpu_extract_attr_seq(r.p, static_cast<UINT16>(r.end - r.p), p_attr_seq, r.end);
  if (p == nullptr || p_attr_seq->num_attr == 0 || p > r.end) {
    sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_REQ_SYNTAX, nullptr);
    return false;
  }
  r.p = p;
  return true;
}

// The continuation state and the scratch list of an attribute response; false when the
// error has been sent or no scratch buffer was had.
bool start_attr_rsp(tCONN_CB *p_ccb, UINT16 trans_num, tSDP_READER &r, UINT16 max_list_len, bool *p_cont) {
  const UINT16 err = read_cont_state(r, p_ccb, p_cont);
  if (err != 0) {
    sdpu_build_n_send_error(p_ccb, trans_num, err, nullptr);
    return false;
  }
  if (*p_cont && p_ccb->rsp_list == nullptr) {
    sdpu_build_n_send_error(p_ccb, trans_num, SDP_NO_RESOURCES, nullptr);
    return false;
  }
  if (!ensure_scratch(p_ccb, max_list_len)) {
    SDP_TRACE_ERROR("SDP - no scratch buf for search rsp");
    return false;
  }
  if (!*p_cont) {
    p_ccb->cont_offset = 0;
    p_ccb->cont_info_attr_index = 0;
    p_ccb->cont_info_next_attr = 0;
    p_ccb->cont_info_attr_offset = 0;
  }
  return true;
}

void process_service_attr_req(tCONN_CB *p_ccb, UINT16 trans_num, UINT16 param_len, const UINT8 *p_req) {
  const UINT8 *p_end = p_req + param_len;
  if (param_len < 4) {
    sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_SERV_REC_HDL, nullptr);
    return;
  }
  tSDP_READER r{p_req, p_end};
  const UINT32 handle = r.be32();
  UINT16 max_list_len = 0;
  tSDP_ATTR_SEQ attr_seq;
  if (!read_attr_list(p_ccb, trans_num, r, &max_list_len, &attr_seq)) return;
  const tSDP_RECORD *p_rec = sdp_db_find_record(handle);
  if (p_rec == nullptr) {
    sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_SERV_REC_HDL, nullptr);
    return;
  }
  bool cont = false;
  if (!start_attr_rsp(p_ccb, trans_num, r, max_list_len, &cont)) return;
  UINT8 *p_start = p_ccb->rsp_list->data;
  UINT8 *p_rsp = p_start;
  if (!cont)
    p_rsp += 3;
  else
    resume_range(p_ccb, attr_seq);
  const UINT16 content_len = cont ? 0 : sdpu_get_attrib_seq_len(p_rec, &attr_seq);
  if (write_entries(p_ccb, p_rec, attr_seq, p_start, max_list_len, &p_rsp) == Fill::kTooBig) {
    sdpu_build_n_send_error(p_ccb, trans_num, SDP_NO_RESOURCES, nullptr);
    return;
  }
  const UINT8 *p_from = cont ? p_start : put_list_header(p_ccb, p_start, content_len);
  send_attr_rsp(p_ccb, SDP_PDU_SERVICE_ATTR_RSP, trans_num, p_from, p_rsp);
}

void process_service_search_attr_req(tCONN_CB *p_ccb, UINT16 trans_num, UINT16 param_len, const UINT8 *p_req) {
  const UINT8 *p_end = p_req + param_len;
  tSDP_UUID_SEQ uid_seq;
  const UINT8 *p = sdpu_extract_uid_seq(p_req, param_len, &uid_seq, p_end);
  if (p == nullptr || uid_seq.num_uids == 0) {
    sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_REQ_SYNTAX, nullptr);
    return;
  }
  tSDP_READER r{p, p_end};
  UINT16 max_list_len = 0;
  tSDP_ATTR_SEQ attr_seq;
  if (!read_attr_list(p_ccb, trans_num, r, &max_list_len, &attr_seq)) return;
  const tSDP_ATTR_SEQ attr_seq_sav = attr_seq;
  bool cont = false;
  if (!start_attr_rsp(p_ccb, trans_num, r, max_list_len, &cont)) return;
  UINT8 *p_start = p_ccb->rsp_list->data;
  UINT8 *p_rsp = p_start;
  if (!cont) {
    p_ccb->cont_info_prev_sdp_rec = nullptr;
    p_ccb->cont_info_hdr_sent = FALSE;
    p_rsp += 3;
  } else if (p_ccb->cont_info_hdr_sent) {
    resume_range(p_ccb, attr_seq);
  }
  // The record stored last must still be in the table; the search goes on after it.
  const tSDP_RECORD *p_prev = p_ccb->cont_info_prev_sdp_rec;
  const tSDP_RECORD *first = sdp_cb.server_db.record;
  if (p_prev != nullptr && (p_prev < first || p_prev >= first + sdp_cb.server_db.num_records)) {
    sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_CONT_STATE, nullptr);
    return;
  }
  for (const tSDP_RECORD *p_rec = sdp_db_service_search(p_prev, &uid_seq); p_rec != nullptr;
       p_rec = sdp_db_service_search(p_rec, &uid_seq)) {
    if (!p_ccb->cont_info_hdr_sent) {
      const UINT16 seq_len = sdpu_get_attrib_seq_len(p_rec, &attr_seq_sav);
      if (seq_len == 0) {
        p_ccb->cont_info_prev_sdp_rec = p_rec;
        continue;
      }
      // The record's header is never cut: without room for it the record starts the next PDU.
      if (max_list_len - static_cast<int>(p_rsp - p_start) < 3) break;
      p_rsp = sdpu_put8(p_rsp, (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_WORD);
      p_rsp = sdpu_put16(p_rsp, seq_len);
      p_ccb->cont_info_hdr_sent = TRUE;
    }
    const Fill f = write_entries(p_ccb, p_rec, attr_seq, p_start, max_list_len, &p_rsp);
    if (f == Fill::kTooBig) {
      sdpu_build_n_send_error(p_ccb, trans_num, SDP_NO_RESOURCES, nullptr);
      return;
    }
    if (f == Fill::kFull) break;
    attr_seq = attr_seq_sav;
    p_ccb->cont_info_attr_index = 0;
    p_ccb->cont_info_attr_offset = 0;
    p_ccb->cont_info_prev_sdp_rec = p_rec;
    p_ccb->cont_info_hdr_sent = FALSE;
  }
  const UINT8 *p_from = cont ? p_start : put_list_header(p_ccb, p_start, sdpu_get_list_len(&uid_seq, &attr_seq_sav));
  send_attr_rsp(p_ccb, SDP_PDU_SERVICE_SEARCH_ATTR_RSP, trans_num, p_from, p_rsp);
}

}  // namespace

void sdp_server_handle_client_req(tCONN_CB *p_ccb, BT_HDR *p_msg) {
  DispSdp(p_msg, 1, 0);
  btu_start_timer(&p_ccb->timer_entry, BTU_TMR_SDP, SDP_INACT_TIMEOUT);
  const UINT8 *p = p_msg->data + p_msg->offset;
  tSDP_READER r{p, p + p_msg->len};
  const UINT8 pdu_id = r.u8();
  const UINT16 trans_num = r.be16();
  const UINT16 param_len = r.be16();
  if (!r.ok || param_len > r.left()) {
    sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_PDU_SIZE, nullptr);
    return;
  }
  switch (pdu_id) {
    case SDP_PDU_SERVICE_SEARCH_REQ: process_service_search(p_ccb, trans_num, param_len, r.p); break;
    case SDP_PDU_SERVICE_ATTR_REQ: process_service_attr_req(p_ccb, trans_num, param_len, r.p); break;
    case SDP_PDU_SERVICE_SEARCH_ATTR_REQ: process_service_search_attr_req(p_ccb, trans_num, param_len, r.p); break;
    default:
      sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_REQ_SYNTAX, nullptr);
      SDP_TRACE_WARNING("SDP - server got unknown PDU: 0x%x", pdu_id);
      break;
  }
}
