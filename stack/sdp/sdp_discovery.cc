// The SDP client: the discovery database in the caller's memory, the requests, the
// response parser that stores records and attributes as a tree in that database, and the
// lookups over it. Every count, byte count and continuation length a response announces
// is bounded by the received PDU as well as by the client's own limits.
#include <cstddef>
#include <cstring>

#include "btu.h"
#include "l2c_sdp_hooks.h"
#include "sdp_int.h"

namespace {

constexpr size_t kAlign = alignof(tSDP_DISC_ATTR);
// Bytes of a node in front of its value. The value is the last part that may grow, so a long text
// extends past the declared union into storage reserved by node_size.
constexpr size_t kAttrHdr = offsetof(tSDP_DISC_ATTR, attr_value);

static_assert(sizeof(tSDP_DISCOVERY_DB) % kAlign == 0, "the storage after the header starts aligned");

// Rounds up to the next multiple of kAlign: with an alignment of 8, 13 becomes (13 + 7) / 8 * 8 =
// 16, and 16 stays 16.
size_t round_up(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

// A bump allocator over the caller's memory: nodes are never freed singly, and the space comes
// back only when SDP_InitDiscoveryDb runs again. Sizes are rounded so that the next node starts
// aligned too. The zero fill matters, since the link pointers of a new node must be null to end
// its lists.
void *take_mem(tSDP_DISCOVERY_DB *p_db, size_t size) {
  size = round_up(size);
  if (p_db->mem_free < size) return nullptr;
  void *p = p_db->p_free_mem;
  p_db->p_free_mem += size;
  p_db->mem_free -= static_cast<UINT32>(size);
  std::memset(p, 0, size);
  return p;
}

// Even a one-byte value gets the full union, because the code writes and reads its members
// directly. Only values larger than the union make the node grow.
size_t node_size(UINT16 value_len) {
  const size_t v = value_len > sizeof(tSDP_DISC_ATTR::attr_value) ? value_len : sizeof(tSDP_DISC_ATTR::attr_value);
  return round_up(kAttrHdr + v);
}

// Appends at the tail, which keeps the order of the response. The lookups need that order:
// protocol parameters and profile versions are found as the siblings after their UUID. A parent
// must be a sequence or alternative node, because the head of its child list shares the union with
// plain values.
void link_attr(tSDP_DISC_REC *p_rec, tSDP_DISC_ATTR *p_parent, tSDP_DISC_ATTR *p_attr) {
  tSDP_DISC_ATTR **pp = p_parent != nullptr ? &p_parent->attr_value.p_sub_attr : &p_rec->p_first_attr;
  while (*pp != nullptr) pp = &(*pp)->p_next_attr;
  *pp = p_attr;
}

// Packs type and length into one word, the type above the length bits. SDP_DISC_ATTR_TYPE and
// SDP_DISC_ATTR_LEN take it apart again.
UINT16 len_type(UINT8 type, UINT32 len) {
  return static_cast<UINT16>((UINT16{type} << SDP_DISC_ATTR_TYPE_SHIFT) | (len & SDP_DISC_ATTR_LEN_MASK));
}

// ---- Requests

UINT8 *put_uuid_pattern(UINT8 *p, const tSDP_DISCOVERY_DB *p_db) {
  // The length byte is skipped here and filled in at the end, once the content is known. One
  // 2-byte and one 16-byte UUID give 3 + 17 = 20. It is a single byte, so the content has to stay
  // below 256 bytes.
  UINT8 *p_len = p + 1;
  p = sdpu_put8(p, (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_BYTE);
  p++;
  UINT8 *content = p;
  for (UINT16 i = 0; i < p_db->num_uuid_filters; i++) {
    const tSDP_UUID &u = p_db->uuid_filters[i];
    if (u.len == 2) {
      p = sdpu_put8(p, (UUID_DESC_TYPE << 3) | SIZE_TWO_BYTES);
      p = sdpu_put16(p, u.uu.uuid16);
    } else if (u.len == 4) {
      p = sdpu_put8(p, (UUID_DESC_TYPE << 3) | SIZE_FOUR_BYTES);
      p = sdpu_put32(p, u.uu.uuid32);
    } else {
      p = sdpu_put8(p, (UUID_DESC_TYPE << 3) | SIZE_SIXTEEN_BYTES);
      std::memcpy(p, u.uu.uuid128, 16);
      p += 16;
    }
  }
  *p_len = static_cast<UINT8>(p - content);
  return p;
}

// Sends the request of the client state with the continuation state (length 0: none).
void send_request(tCONN_CB *p_ccb, UINT8 pdu_id, const UINT8 *p_cont, UINT8 cont_len) {
  auto *p_buf = static_cast<BT_HDR *>(GKI_getpoolbuf(SDP_POOL_ID));
  if (p_buf == nullptr) {
    SDP_TRACE_ERROR("SDP - no buf for request");
    // Without a request no response would ever arrive to move the search on, so it ends here.
    sdp_disconnect(p_ccb, SDP_NO_RESOURCES);
    return;
  }
  p_buf->offset = SDP_DATA_BUF_OFFSET;
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  tSDP_DISCOVERY_DB *p_db = p_ccb->p_db;
  UINT8 *start = p_buf->data + p_buf->offset;
  UINT8 *p = start + SDP_PDU_HDR_LEN;
  // With no filters, null is passed together with a count of 0 to sdpu_build_attrib_seq.
  const UINT16 *attrs = p_db->num_attr_filters > 0 ? p_db->attr_filters : nullptr;
  switch (pdu_id) {
    case SDP_PDU_SERVICE_SEARCH_REQ:
      p = put_uuid_pattern(p, p_db);
      p = sdpu_put16(p, sdp_cb.max_recs_per_search);
      // Each case also sets the state that sdp_disc_server_rsp compares with the response type, so
      // the request and the state it waits in must stay paired.
      p_ccb->disc_state = SDP_DISC_WAIT_HANDLES;
      break;
    case SDP_PDU_SERVICE_ATTR_REQ:
      // cur_handle advances only after a record's list is complete, so a continued request names
      // the same handle as the one before it.
      p = sdpu_put32(p, p_ccb->handles[p_ccb->cur_handle]);
      p = sdpu_put16(p, sdp_cb.max_attr_list_size);
      p = sdpu_build_attrib_seq(p, attrs, p_db->num_attr_filters);
      p_ccb->disc_state = SDP_DISC_WAIT_ATTR;
      break;
    default:
      p = put_uuid_pattern(p, p_db);
      p = sdpu_put16(p, sdp_cb.max_attr_list_size);
      p = sdpu_build_attrib_seq(p, attrs, p_db->num_attr_filters);
      p_ccb->disc_state = SDP_DISC_WAIT_SEARCH_ATTR;
      break;
  }
  p = sdpu_put8(p, cont_len);
  if (cont_len > 0) {
    std::memcpy(p, p_cont, cont_len);
    p += cont_len;
  }
  // The header is written last because its parameter length is known only now. That length leaves
  // out the header itself, whereas p_buf->len includes it.
  UINT8 *h = start;
  h = sdpu_put8(h, pdu_id);
  h = sdpu_put16(h, p_ccb->transaction_id++);
  sdpu_put16(h, static_cast<UINT16>(p - start - SDP_PDU_HDR_LEN));
  p_buf->len = static_cast<UINT16>(p - start);
  DispSdp(p_buf, 0, cont_len > 0 ? 1 : 0);
  L2CA_DataWrite(p_ccb->connection_id, p_buf);
  // The timer covers the wait for this one response. sdp_disc_server_rsp stops it, and the next
  // request starts it afresh.
  btu_start_timer(&p_ccb->timer_entry, BTU_TMR_SDP, SDP_INACT_TIMEOUT);
}

// ---- Storing

tSDP_DISC_REC *add_record(tSDP_DISCOVERY_DB *p_db, const BD_ADDR bda) {
  if (p_db->mem_free < round_up(sizeof(tSDP_DISC_REC))) return nullptr;
  auto *p_rec = static_cast<tSDP_DISC_REC *>(take_mem(p_db, sizeof(tSDP_DISC_REC)));
  std::memcpy(p_rec->remote_bd_addr, bda, BD_ADDR_LEN);
  tSDP_DISC_REC **pp = &p_db->p_first_rec;
  while (*pp != nullptr) pp = &(*pp)->p_next_rec;
  *pp = p_rec;
  return p_rec;
}

// Declared ahead because add_seq_elems and add_attr_at call each other for nested sequences.
const UINT8 *add_attr_at(const UINT8 *p, const UINT8 *p_end, tSDP_DISCOVERY_DB *p_db, tSDP_DISC_REC *p_rec,
                         UINT16 attr_id, tSDP_DISC_ATTR *p_parent, UINT8 nest_level, bool in_add_proto);

// The elements of a sequence or alternative, stored under p_attr.
const UINT8 *add_seq_elems(const UINT8 *p, const UINT8 *seq_end, tSDP_DISCOVERY_DB *p_db, tSDP_DISC_REC *p_rec,
                           tSDP_DISC_ATTR *p_attr, UINT8 nest_level, bool in_add_proto) {
  while (p < seq_end) {
    const UINT8 *elem = p;
    // Elements inside a sequence have no attribute id of their own and are stored under id 0. The
    // bound is seq_end, not the end of the whole list, so an element cannot reach beyond its own
    // sequence.
    p = add_attr_at(p, seq_end, p_db, p_rec, 0, p_attr, static_cast<UINT8>(nest_level + 1), in_add_proto);
    if (p == nullptr) return nullptr;
    // Inside the additional protocol descriptor lists an attribute id 0x0004 names the
    // element after it: that element is kept under the id 4 (as a sibling, since the
    // integer's node holds its value).
    if (in_add_proto && elem[0] == ((UINT_DESC_TYPE << 3) | SIZE_TWO_BYTES) && seq_end - elem >= 3 &&
        sdpu_be16(elem + 1) == ATTR_ID_PROTOCOL_DESC_LIST && p < seq_end) {
      p = add_attr_at(p, seq_end, p_db, p_rec, ATTR_ID_PROTOCOL_DESC_LIST, p_attr,
                      static_cast<UINT8>(nest_level + 1), in_add_proto);
      if (p == nullptr) return nullptr;
    }
  }
  return seq_end;
}

// Stores one element and returns the position after it, or null when the element is malformed or
// the memory is used up. Callers cannot tell these two apart and stop in both cases. An element
// that is merely unusable, such as a UUID of 3 bytes, is skipped: no node is made, but the
// position after it is returned.
const UINT8 *add_attr_at(const UINT8 *p, const UINT8 *p_end, tSDP_DISCOVERY_DB *p_db, tSDP_DISC_REC *p_rec,
                         UINT16 attr_id, tSDP_DISC_ATTR *p_parent, UINT8 nest_level, bool in_add_proto) {
  tSDP_READER r{p, p_end};
  UINT8 type;
  UINT32 len;
  if (!sdpu_read_elem_hdr(r, &type, &len)) {
    SDP_TRACE_WARNING("SDP - element header past the list end");
    return nullptr;
  }
  const UINT8 *data = r.p;
  if (type > URL_DESC_TYPE) {
    // A reserved type: a node without value, reading goes on at its data.
    auto *a = static_cast<tSDP_DISC_ATTR *>(take_mem(p_db, node_size(0)));
    if (a == nullptr) return nullptr;
    a->attr_id = attr_id;
    a->attr_len_type = len_type(type, 0);
    link_attr(p_rec, p_parent, a);
    return data;
  }
  if (r.take(len) == nullptr) {
    SDP_TRACE_WARNING("SDP - attr len %u past the list end", static_cast<unsigned>(len));
    return nullptr;
  }
  // The step uses the full length while the stored value uses the masked one, so parsing stays in
  // step with the data even if the node's length bits cannot hold the length.
  const UINT8 *next = data + len;
  const UINT16 vlen = static_cast<UINT16>(len & SDP_DISC_ATTR_LEN_MASK);
  switch (type) {
    case UUID_DESC_TYPE:
      if (len != 2 && len != 4 && len != 16) {
        SDP_TRACE_WARNING("SDP - bad len in UUID attr: %d", static_cast<int>(len));
        return next;
      }
      break;
    case BOOLEAN_DESC_TYPE:
      if (len != 1) {
        SDP_TRACE_WARNING("SDP - bad len in boolean attr: %d", static_cast<int>(len));
        return next;
      }
      break;
    case DATA_ELE_SEQ_DESC_TYPE:
    case DATA_ELE_ALT_DESC_TYPE: {
      // The level bounds the recursion, which the peer's data would otherwise control. A value
      // directly under a record has level 0. A sequence beyond the limit is left out with all its
      // content, and its later siblings are still read.
      if (nest_level > SDP_MAX_SEQ_NESTING) {
        SDP_TRACE_ERROR("SDP - attr nesting too deep");
        return next;
      }
      // The node is linked before its elements are parsed, as they attach to it. Its length is the
      // encoded byte count, not the number of elements. If an element fails later, the part of the
      // tree built so far stays in the database.
      auto *a = static_cast<tSDP_DISC_ATTR *>(take_mem(p_db, sizeof(tSDP_DISC_ATTR)));
      if (a == nullptr) return nullptr;
      a->attr_id = attr_id;
      a->attr_len_type = len_type(type, len);
      link_attr(p_rec, p_parent, a);
      // Only a value directly under the record can switch this mode on; everything nested below
      // inherits it.
      const bool add_proto = in_add_proto || (p_parent == nullptr && attr_id == ATTR_ID_ADDITION_PROTO_DESC_LISTS);
      return add_seq_elems(data, next, p_db, p_rec, a, nest_level, add_proto);
    }
    default:
      break;
  }
  UINT16 stored_len = vlen;
  size_t size = node_size(vlen);
  if (type == UUID_DESC_TYPE) size = node_size(static_cast<UINT16>(len));
  auto *a = static_cast<tSDP_DISC_ATTR *>(take_mem(p_db, size));
  if (a == nullptr) return nullptr;
  a->attr_id = attr_id;
  switch (type) {
    case UINT_DESC_TYPE:
    case TWO_COMP_INT_DESC_TYPE:
      // Values of 1, 2 and 4 bytes are converted to host order. Other sizes, such as 8 or 16
      // bytes, stay in array in the order they were received.
      if (len == 1)
        a->attr_value.u8 = data[0];
      else if (len == 2)
        a->attr_value.u16 = sdpu_be16(data);
      else if (len == 4)
        a->attr_value.u32 = sdpu_be32(data);
      else
        std::memcpy(a->attr_value.array, data, vlen);
      break;
    case UUID_DESC_TYPE:
      if (len == 2) {
        a->attr_value.u16 = sdpu_be16(data);
      } else if (len == 4) {
        const UINT32 v = sdpu_be32(data);
        // UUIDs are stored in their shortest form, so that lookups by 16-bit UUID match however
        // the peer encoded them. The 4-byte value 0x00001200 becomes u16 0x1200 with length 2.
        // Without this, is_uuid16 and SDP_FindServiceInDb, which insist on length 2, would miss
        // it.
        if (v < 0x10000) {
          a->attr_value.u16 = static_cast<UINT16>(v);
          stored_len = 2;
        } else {
          a->attr_value.u32 = v;
        }
      } else if (sdpu_is_base_uuid(data)) {
        // In a UUID built on the Bluetooth base, the first four bytes carry the short value. Bytes
        // 00 00 12 00 give the 16-bit UUID 0x1200, while a nonzero upper half keeps all 32 bits.
        if (data[0] == 0 && data[1] == 0) {
          a->attr_value.u16 = sdpu_be16(data + 2);
          stored_len = 2;
        } else {
          a->attr_value.u32 = sdpu_be32(data);
          stored_len = 4;
        }
      } else {
        std::memcpy(a->attr_value.array, data, 16);
      }
      break;
    case BOOLEAN_DESC_TYPE:
      a->attr_value.u8 = data[0];
      break;
    case NULL_DESC_TYPE:
      stored_len = 0;
      break;
    default:  // text and URL
      std::memcpy(a->attr_value.array, data, vlen);
      break;
  }
  // Set after the switch because the UUID and null cases may have changed stored_len.
  a->attr_len_type = len_type(type, stored_len);
  link_attr(p_rec, p_parent, a);
  return next;
}

// One record's attribute list: a sequence of (attribute id, value) pairs.
const UINT8 *save_attr_seq(tCONN_CB *p_ccb, const UINT8 *p, const UINT8 *p_end) {
  tSDP_READER r{p, p_end};
  UINT8 type;
  UINT32 seq_len;
  const UINT8 hdr = p < p_end ? *p : 0;
  if (!sdpu_read_elem_hdr(r, &type, &seq_len) || type != DATA_ELE_SEQ_DESC_TYPE) {
    SDP_TRACE_WARNING("SDP - Wrong type: 0x%02x in attr_rsp", hdr);
    return nullptr;
  }
  if (seq_len > r.left()) {
    SDP_TRACE_WARNING("SDP - Bad len in attr_rsp %d", static_cast<int>(seq_len));
    return nullptr;
  }
  const UINT8 *seq_end = r.p + seq_len;
  // The record joins the database before its attributes are read. An empty sequence therefore
  // gives a record without attributes, and an error further on leaves a partly filled one.
  tSDP_DISC_REC *p_rec = add_record(p_ccb->p_db, p_ccb->device_address);
  if (p_rec == nullptr) {
    SDP_TRACE_WARNING("SDP - DB full");
    return nullptr;
  }
  tSDP_READER e{r.p, seq_end};
  while (e.left() > 0) {
    const UINT8 id_hdr = *e.p;
    UINT8 id_type, idx;
    UINT32 id_len;
    // An attribute id has to be an unsigned integer of exactly two bytes. Anything else means the
    // pairs are out of step, and there is no way to find the next id, so parsing stops.
    if (!sdpu_read_elem_hdr(e, &id_type, &id_len, &idx) || id_type != UINT_DESC_TYPE || idx != SIZE_TWO_BYTES ||
        e.left() < 2) {
      SDP_TRACE_WARNING("SDP - Bad type: 0x%02x or len: %d in attr_rsp", id_hdr, static_cast<int>(id_len));
      return nullptr;
    }
    const UINT16 attr_id = e.be16();
    // A value may run at most to the end of this record's sequence, which keeps it from swallowing
    // the start of the next record.
    const UINT8 *next = add_attr_at(e.p, seq_end, p_ccb->p_db, p_rec, attr_id, nullptr, 0, false);
    if (next == nullptr) {
      SDP_TRACE_WARNING("SDP - DB full");
      return nullptr;
    }
    e.p = next;
  }
  return seq_end;
}

// ---- Responses

// A response's continuation state: its length and bytes (null when it is over 16 bytes
// or runs past the PDU).
UINT8 read_cont(tSDP_READER &r, const UINT8 **pp_cont) {
  const UINT8 len = r.u8();
  *pp_cont = r.ok ? r.take(len) : nullptr;
  if (len > SDP_MAX_CONTINUATION_LEN) *pp_cont = nullptr;
  if (*pp_cont == nullptr) SDP_TRACE_WARNING("SDP - continuation state of %d bytes refused", len);
  return len;
}

void process_service_search_rsp(tCONN_CB *p_ccb, tSDP_READER &r) {
  r.be16();  // the total record count is not used
  const UINT16 cur = r.be16();
  // Each handle takes four bytes, and one more is needed for the continuation length: 3 handles
  // need 13 bytes. The check covers the whole loop below, which reads without testing again.
  if (!r.ok || r.left() < size_t{cur} * 4 + 1) {
    SDP_TRACE_WARNING("SDP - ServiceSearchRsp count %d past the PDU", cur);
    sdp_disconnect(p_ccb, SDP_GENERIC_ERROR);
    return;
  }
  // Handles add up over continued responses, so "no matches" is reported only if none came earlier
  // either.
  UINT32 total = UINT32{p_ccb->num_handles} + cur;
  if (total == 0) {
    SDP_TRACE_WARNING("SDP - Rcvd ServiceSearchRsp, no matches");
    sdp_disconnect(p_ccb, SDP_NO_RECS_MATCH);
    return;
  }
  if (total > SDP_MAX_DISC_SERVER_RECS) total = SDP_MAX_DISC_SERVER_RECS;
  // Handles over the limit are still read, since the continuation state follows them. With room
  // for 21, 20 already stored and 5 arriving, one is kept and four are dropped.
  for (UINT16 i = 0; i < cur; i++) {
    const UINT32 h = r.be32();
    if (p_ccb->num_handles < total) p_ccb->handles[p_ccb->num_handles++] = h;
  }
  const UINT8 *cont = nullptr;
  const UINT8 cont_len = read_cont(r, &cont);
  if (cont == nullptr) {
    sdp_disconnect(p_ccb, SDP_INVALID_CONT_STATE);
    return;
  }
  if (cont_len > 0) {
    send_request(p_ccb, SDP_PDU_SERVICE_SEARCH_REQ, cont, cont_len);
    return;
  }
  // All handles are known now. The attributes are fetched one handle at a time, beginning with the
  // first.
  p_ccb->cur_handle = 0;
  send_request(p_ccb, SDP_PDU_SERVICE_ATTR_REQ, nullptr, 0);
}

// Keeps a copy of the received bytes if the caller supplied a buffer. SDP_InitDiscoveryDb clears
// the whole header, so raw_data and raw_size have to be set after it. A full buffer is no error:
// with 90 of 100 bytes used, 10 of the next 30 are copied.
void copy_raw(tSDP_DISCOVERY_DB *p_db, const UINT8 *p, size_t len) {
  if (p_db->raw_data == nullptr || p_db->raw_used >= p_db->raw_size) return;
  const size_t n = len < p_db->raw_size - p_db->raw_used ? len : p_db->raw_size - p_db->raw_used;
  std::memcpy(p_db->raw_data + p_db->raw_used, p, n);
  p_db->raw_used += static_cast<UINT32>(n);
}

// Serves both kinds of attribute response. Fragments are joined in rsp_list, and nothing is parsed
// until a response without continuation state arrives, because a fragment may end in the middle of
// an element.
void process_attr_rsp(tCONN_CB *p_ccb, UINT8 pdu_id, tSDP_READER &r) {
  const UINT16 byte_count = r.be16();
  if (!r.ok || byte_count > r.left()) {
    SDP_TRACE_WARNING("SDP - attribute byte count %d past the PDU", byte_count);
    sdp_disconnect(p_ccb, SDP_GENERIC_ERROR);
    return;
  }
  // The limit is also the size of the data area allocated below, so this test is what keeps the
  // copy inside it. The sum is taken in 32 bits to avoid wrapping.
  if (UINT32{p_ccb->list_len} + byte_count > SDP_MAX_LIST_BYTE_COUNT) {
    SDP_TRACE_WARNING("SDP - response list of %d bytes over %d", p_ccb->list_len + byte_count, SDP_MAX_LIST_BYTE_COUNT);
    sdp_disconnect(p_ccb, SDP_INVALID_PDU_SIZE);
    return;
  }
  // Allocated with the first fragment and then reused for further fragments and further handles;
  // setting list_len to 0 is what starts a new list.
  if (p_ccb->rsp_list == nullptr) {
    p_ccb->rsp_list = static_cast<BT_HDR *>(GKI_getbuf(sizeof(BT_HDR) + SDP_MAX_LIST_BYTE_COUNT));
    if (p_ccb->rsp_list == nullptr) {
      SDP_TRACE_ERROR("SDP - no gki buf to save rsp");
      sdp_disconnect(p_ccb, SDP_NO_RESOURCES);
      return;
    }
    p_ccb->rsp_list_size = SDP_MAX_LIST_BYTE_COUNT;
  }
  UINT8 *list = p_ccb->rsp_list->data;
  std::memcpy(list + p_ccb->list_len, r.take(byte_count), byte_count);
  p_ccb->list_len = static_cast<UINT16>(p_ccb->list_len + byte_count);
  p_ccb->rsp_pdus++;

  const UINT8 *cont = nullptr;
  const UINT8 cont_len = read_cont(r, &cont);
  if (cont == nullptr) {
    sdp_disconnect(p_ccb, SDP_INVALID_CONT_STATE);
    return;
  }
  if (cont_len > 0) {
    // The follow-up must be the same kind of request as the one just answered, with the server's
    // continuation bytes returned unchanged.
    send_request(p_ccb, pdu_id == SDP_PDU_SERVICE_ATTR_RSP ? SDP_PDU_SERVICE_ATTR_REQ : SDP_PDU_SERVICE_SEARCH_ATTR_REQ,
                 cont, cont_len);
    return;
  }
  if (p_ccb->rsp_pdus > 1) DispSdpFullList(list, p_ccb->list_len, 1);
  const UINT8 *list_end = list + p_ccb->list_len;
  tSDP_DISCOVERY_DB *p_db = p_ccb->p_db;

  if (pdu_id == SDP_PDU_SERVICE_ATTR_RSP) {
    SDP_TRACE_WARNING("process_service_attr_rsp");
    copy_raw(p_db, list, p_ccb->list_len);
    const UINT8 *ok = save_attr_seq(p_ccb, list, list_end);
    // Reset before the next request goes out, or the next handle's list would be appended to this
    // one.
    p_ccb->list_len = 0;
    p_ccb->rsp_pdus = 0;
    if (ok == nullptr) {
      sdp_disconnect(p_ccb, SDP_DB_FULL);
      return;
    }
    // With two handles, the first list moves cur_handle to 1 and requests the second. The second
    // list moves it to 2, which ends the search successfully.
    if (++p_ccb->cur_handle < p_ccb->num_handles) {
      send_request(p_ccb, SDP_PDU_SERVICE_ATTR_REQ, nullptr, 0);
      return;
    }
    sdp_disconnect(p_ccb, SDP_SUCCESS);
    return;
  }

  SDP_TRACE_WARNING("process_service_search_attr_rsp");
  tSDP_READER l{list, list_end};
  UINT8 type;
  UINT32 seq_len;
  const UINT8 hdr = p_ccb->list_len > 0 ? list[0] : 0;
  if (!sdpu_read_elem_hdr(l, &type, &seq_len) || type != DATA_ELE_SEQ_DESC_TYPE) {
    SDP_TRACE_WARNING("SDP - Wrong type: 0x%02x in attr_rsp", hdr);
    sdp_disconnect(p_ccb, SDP_INVALID_CONT_STATE);
    return;
  }
  // The outer sequence has to fill the joined list exactly: a shorter one would leave stray bytes
  // for the record loop, a longer one means data is missing.
  if (seq_len != l.left()) {
    SDP_TRACE_WARNING("SDP - Bad len in attr_rsp %d", static_cast<int>(seq_len));
    sdp_disconnect(p_ccb, SDP_INVALID_CONT_STATE);
    return;
  }
  // The outer header is left out, so the raw copy holds the records back to back, each with its
  // own sequence header, just as the handle-by-handle path leaves them.
  copy_raw(p_db, l.p, seq_len);
  const UINT8 *p = l.p;
  while (p != nullptr && p < list_end) p = save_attr_seq(p_ccb, p, list_end);
  p_ccb->list_len = 0;
  p_ccb->rsp_pdus = 0;
  sdp_disconnect(p_ccb, p == nullptr ? SDP_DB_FULL : SDP_SUCCESS);
}

// ---- Lookups

const tSDP_DISC_ATTR *find_uuid_seq_attr(const tSDP_DISC_REC *p_rec, UINT16 attr_id) {
  for (const tSDP_DISC_ATTR *a = p_rec->p_first_attr; a != nullptr; a = a->p_next_attr)
    if (a->attr_id == attr_id) return a;
  return nullptr;
}

bool is_type(const tSDP_DISC_ATTR *a, UINT8 type) { return SDP_DISC_ATTR_TYPE(a->attr_len_type) == type; }

bool is_uuid16(const tSDP_DISC_ATTR *a, UINT16 uuid) {
  return is_type(a, UUID_DESC_TYPE) && SDP_DISC_ATTR_LEN(a->attr_len_type) == 2 && a->attr_value.u16 == uuid;
}

// One protocol descriptor (a sequence): its UUID and up to two integer parameters.
bool find_protocol_in_desc(const tSDP_DISC_ATTR *p_desc, UINT16 layer_uuid, tSDP_PROTOCOL_ELEM *p_elem) {
  for (const tSDP_DISC_ATTR *s = p_desc->attr_value.p_sub_attr; s != nullptr; s = s->p_next_attr) {
    if (!is_uuid16(s, layer_uuid)) continue;
    p_elem->protocol_uuid = layer_uuid;
    p_elem->num_params = 0;
    for (const tSDP_DISC_ATTR *q = s->p_next_attr; q != nullptr && p_elem->num_params < SDP_MAX_PROTOCOL_PARAMS;
         q = q->p_next_attr) {
      if (!is_type(q, UINT_DESC_TYPE)) break;
      p_elem->params[p_elem->num_params++] =
          SDP_DISC_ATTR_LEN(q->attr_len_type) == 2 ? q->attr_value.u16 : q->attr_value.u8;
    }
    return true;
  }
  return false;
}

template <typename Match>
tSDP_DISC_REC *find_service(tSDP_DISCOVERY_DB *p_db, tSDP_DISC_REC *p_start_rec, Match match) {
  if (p_db == nullptr) return nullptr;
  // The start record itself is excluded, so passing the previous result back in walks through all
  // matches, and null begins at the first record.
  for (tSDP_DISC_REC *r = p_start_rec != nullptr ? p_start_rec->p_next_rec : p_db->p_first_rec; r != nullptr;
       r = r->p_next_rec) {
    for (const tSDP_DISC_ATTR *a = r->p_first_attr; a != nullptr; a = a->p_next_attr) {
      if (a->attr_id == ATTR_ID_SERVICE_CLASS_ID_LIST && is_type(a, DATA_ELE_SEQ_DESC_TYPE)) {
        for (const tSDP_DISC_ATTR *s = a->attr_value.p_sub_attr; s != nullptr; s = s->p_next_attr)
          if (is_type(s, UUID_DESC_TYPE) && match(s)) return r;
      } else if (a->attr_id == ATTR_ID_SERVICE_ID && is_type(a, UUID_DESC_TYPE) && match(a)) {
        return r;
      }
    }
  }
  return nullptr;
}

}  // namespace

// Entry for callers outside this unit. Having no enclosing sequence to inherit from, it derives
// the additional-protocol mode from the attribute id alone.
const UINT8 *add_attr(const UINT8 *p, const UINT8 *p_end, tSDP_DISCOVERY_DB *p_db, tSDP_DISC_REC *p_rec,
                      UINT16 attr_id, tSDP_DISC_ATTR *p_parent_attr, UINT8 nest_level) {
  return add_attr_at(p, p_end, p_db, p_rec, attr_id, p_parent_attr, nest_level,
                     attr_id == ATTR_ID_ADDITION_PROTO_DESC_LISTS);
}

BOOLEAN SDP_InitDiscoveryDb(tSDP_DISCOVERY_DB *p_db, UINT32 len, UINT16 num_uuid, const tSDP_UUID *p_uuid_list,
                            UINT16 num_attr, const UINT16 *p_attr_list) {
  // len covers the header and the node storage together, so it must at least hold the header. On a
  // refusal the caller's memory is left unchanged.
  if (p_db == nullptr || len < sizeof(tSDP_DISCOVERY_DB) || num_uuid > SDP_MAX_UUID_FILTERS ||
      num_attr > SDP_MAX_ATTR_FILTERS || (num_uuid > 0 && p_uuid_list == nullptr) ||
      (num_attr > 0 && p_attr_list == nullptr)) {
    SDP_TRACE_ERROR("SDP_InitDiscoveryDb Illegal param: p_db 0x%x, len %d, num_uuid %d, num_attr %d",
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(p_db)), static_cast<int>(len), num_uuid,
                    num_attr);
    return FALSE;
  }
  // This clears the storage as well as the header, so record and attribute pointers from an
  // earlier search in the same memory must no longer be used.
  std::memset(p_db, 0, len);
  p_db->mem_size = static_cast<UINT32>(len - sizeof(tSDP_DISCOVERY_DB));
  p_db->mem_free = p_db->mem_size;
  p_db->p_first_rec = nullptr;
  p_db->p_free_mem = reinterpret_cast<UINT8 *>(p_db + 1);
  for (UINT16 i = 0; i < num_uuid; i++) p_db->uuid_filters[i] = p_uuid_list[i];
  p_db->num_uuid_filters = num_uuid;
  for (UINT16 i = 0; i < num_attr; i++) p_db->attr_filters[i] = p_attr_list[i];
  p_db->num_attr_filters = num_attr;
  sdpu_sort_attr_list(num_attr, p_db);
  return TRUE;
}

static BOOLEAN start_search(const BD_ADDR p_bd_addr, tSDP_DISCOVERY_DB *p_db, tSDP_DISC_CMPL_CB *p_cb,
                            bool attr_search) {
  if (p_bd_addr == nullptr || p_db == nullptr) return FALSE;
  tCONN_CB *p_ccb = sdp_conn_originate(p_bd_addr);
  if (p_ccb == nullptr) return FALSE;
  // Nothing is sent yet. sdp_disc_connected picks the first request from these fields once the
  // connection is up. Only the pointer to the database is kept, so it has to stay valid until the
  // search has ended.
  p_ccb->disc_state = SDP_DISC_WAIT_CONN;
  p_ccb->p_db = p_db;
  p_ccb->p_cb = p_cb;
  p_ccb->is_attr_search = attr_search ? TRUE : FALSE;
  return TRUE;
}

// Asks for the matching handles first and then for each record's attributes in a separate request.
BOOLEAN SDP_ServiceSearchRequest(const BD_ADDR p_bd_addr, tSDP_DISCOVERY_DB *p_db, tSDP_DISC_CMPL_CB *p_cb) {
  return start_search(p_bd_addr, p_db, p_cb, false);
}

// Asks for handles and attributes together, so all matching records come back in one list,
// possibly split over several responses.
BOOLEAN SDP_ServiceSearchAttributeRequest(const BD_ADDR p_bd_addr, tSDP_DISCOVERY_DB *p_db,
                                          tSDP_DISC_CMPL_CB *p_cb) {
  return start_search(p_bd_addr, p_db, p_cb, true);
}

BOOLEAN SDP_CancelServiceSearch(tSDP_DISCOVERY_DB *p_db) {
  tCONN_CB *p_ccb = sdpu_find_ccb_by_db(p_db);
  if (p_ccb == nullptr) return FALSE;
  // Read before sdp_disconnect, which may change the connection's state. Only a connection past
  // setup is marked as cancelled, so that a response still on its way is ignored.
  const bool open = p_ccb->con_state != SDP_STATE_CONN_SETUP;
  sdp_disconnect(p_ccb, SDP_CANCEL);
  if (open) p_ccb->disc_state = SDP_DISC_WAIT_CANCEL;
  return TRUE;
}

void sdp_disc_connected(tCONN_CB *p_ccb) {
  if (p_ccb->is_attr_search) {
    send_request(p_ccb, SDP_PDU_SERVICE_SEARCH_ATTR_REQ, nullptr, 0);
  } else {
    // Responses add to this count, so it has to start at 0 or old handles would be queried again.
    p_ccb->num_handles = 0;
    send_request(p_ccb, SDP_PDU_SERVICE_SEARCH_REQ, nullptr, 0);
  }
}

void sdp_disc_server_rsp(tCONN_CB *p_ccb, BT_HDR *p_msg) {
  DispSdp(p_msg, 1, p_ccb->list_len > 0 ? 1 : 0);
  btu_stop_timer(&p_ccb->timer_entry);
  // After a cancel the close is under way; a late response changes nothing.
  if (p_ccb->disc_state == SDP_DISC_WAIT_CANCEL || p_ccb->close_started) return;
  const UINT8 *p = p_msg->data + p_msg->offset;
  tSDP_READER r{p, p + p_msg->len};
  const UINT8 pdu_id = r.u8();
  r.be16();  // transaction id
  const UINT16 param_len = r.be16();
  if (!r.ok || param_len > r.left()) {
    SDP_TRACE_WARNING("SDP - Rcvd PDU parameter length %d past the data", param_len);
    sdp_disconnect(p_ccb, SDP_GENERIC_ERROR);
    return;
  }
  // Parsing is confined to the announced parameters; bytes after them in the packet are ignored.
  tSDP_READER params{r.p, r.p + param_len};
  // A response counts only in the state its request set. Every other PDU, an error response
  // included, ends the search.
  if (pdu_id == SDP_PDU_SERVICE_SEARCH_RSP && p_ccb->disc_state == SDP_DISC_WAIT_HANDLES) {
    process_service_search_rsp(p_ccb, params);
  } else if (pdu_id == SDP_PDU_SERVICE_ATTR_RSP && p_ccb->disc_state == SDP_DISC_WAIT_ATTR) {
    process_attr_rsp(p_ccb, pdu_id, params);
  } else if (pdu_id == SDP_PDU_SERVICE_SEARCH_ATTR_RSP && p_ccb->disc_state == SDP_DISC_WAIT_SEARCH_ATTR) {
    process_attr_rsp(p_ccb, pdu_id, params);
  } else {
    SDP_TRACE_WARNING("SDP - Unexp. PDU: %d in state: %d", pdu_id, p_ccb->disc_state);
    sdp_disconnect(p_ccb, SDP_GENERIC_ERROR);
  }
}

// The search begins after p_start_rec, so passing the last result back in finds the next record
// that has the attribute.
tSDP_DISC_REC *SDP_FindAttributeInDb(tSDP_DISCOVERY_DB *p_db, UINT16 attr_id, tSDP_DISC_REC *p_start_rec) {
  if (p_db == nullptr) return nullptr;
  for (tSDP_DISC_REC *r = p_start_rec != nullptr ? p_start_rec->p_next_rec : p_db->p_first_rec; r != nullptr;
       r = r->p_next_rec)
    if (find_uuid_seq_attr(r, attr_id) != nullptr) return r;
  return nullptr;
}

tSDP_DISC_ATTR *SDP_FindAttributeInRec(tSDP_DISC_REC *p_rec, UINT16 attr_id) {
  if (p_rec == nullptr) return nullptr;
  return const_cast<tSDP_DISC_ATTR *>(find_uuid_seq_attr(p_rec, attr_id));
}

// Comparing only 16-bit values is enough because the parser has already shortened longer encodings
// of the same UUID.
tSDP_DISC_REC *SDP_FindServiceInDb(tSDP_DISCOVERY_DB *p_db, UINT16 service_uuid, tSDP_DISC_REC *p_start_rec) {
  return find_service(p_db, p_start_rec, [service_uuid](const tSDP_DISC_ATTR *a) {
    return SDP_DISC_ATTR_LEN(a->attr_len_type) == 2 && a->attr_value.u16 == service_uuid;
  });
}

tSDP_DISC_REC *SDP_FindServiceUUIDInDb(tSDP_DISCOVERY_DB *p_db, const tSDP_UUID *p_uuid,
                                       tSDP_DISC_REC *p_start_rec) {
  if (p_uuid == nullptr) return nullptr;
  return find_service(p_db, p_start_rec,
                      [p_uuid](const tSDP_DISC_ATTR *a) { return sdpu_compare_uuid_with_attr(p_uuid, a) != FALSE; });
}

// Only the first protocol list is examined. An element in it that is not a descriptor sequence
// ends the search as not found.
BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC *p_rec, UINT16 layer_uuid, tSDP_PROTOCOL_ELEM *p_elem) {
  if (p_rec == nullptr || p_elem == nullptr) return FALSE;
  for (const tSDP_DISC_ATTR *a = p_rec->p_first_attr; a != nullptr; a = a->p_next_attr) {
    if (a->attr_id != ATTR_ID_PROTOCOL_DESC_LIST || !is_type(a, DATA_ELE_SEQ_DESC_TYPE)) continue;
    for (const tSDP_DISC_ATTR *d = a->attr_value.p_sub_attr; d != nullptr; d = d->p_next_attr) {
      if (!is_type(d, DATA_ELE_SEQ_DESC_TYPE)) return FALSE;
      if (find_protocol_in_desc(d, layer_uuid, p_elem)) return TRUE;
    }
    return FALSE;
  }
  return FALSE;
}

BOOLEAN SDP_FindAddProtoListsElemInRec(tSDP_DISC_REC *p_rec, UINT16 layer_uuid, tSDP_PROTOCOL_ELEM *p_elem) {
  if (p_rec == nullptr || p_elem == nullptr) return FALSE;
  for (const tSDP_DISC_ATTR *a = p_rec->p_first_attr; a != nullptr; a = a->p_next_attr) {
    if (a->attr_id != ATTR_ID_ADDITION_PROTO_DESC_LISTS || !is_type(a, DATA_ELE_SEQ_DESC_TYPE)) continue;
    // There is one more level here than in the plain protocol list: the attribute holds lists, and
    // each list holds descriptors. An element that is not a list is passed over, and a bad
    // descriptor abandons only its own list, so the remaining lists are still searched.
    for (const tSDP_DISC_ATTR *list = a->attr_value.p_sub_attr; list != nullptr; list = list->p_next_attr) {
      if (!is_type(list, DATA_ELE_SEQ_DESC_TYPE)) continue;
      for (const tSDP_DISC_ATTR *d = list->attr_value.p_sub_attr; d != nullptr; d = d->p_next_attr) {
        if (!is_type(d, DATA_ELE_SEQ_DESC_TYPE)) break;
        if (find_protocol_in_desc(d, layer_uuid, p_elem)) return TRUE;
      }
    }
    return FALSE;
  }
  return FALSE;
}

BOOLEAN SDP_FindProfileVersionInRec(tSDP_DISC_REC *p_rec, UINT16 profile_uuid, UINT16 *p_version) {
  if (p_rec == nullptr || p_version == nullptr) return FALSE;
  const tSDP_DISC_ATTR *a = find_uuid_seq_attr(p_rec, ATTR_ID_BT_PROFILE_DESC_LIST);
  if (a == nullptr || !is_type(a, DATA_ELE_SEQ_DESC_TYPE)) return FALSE;
  for (const tSDP_DISC_ATTR *d = a->attr_value.p_sub_attr; d != nullptr; d = d->p_next_attr) {
    if (!is_type(d, DATA_ELE_SEQ_DESC_TYPE)) return FALSE;
    for (const tSDP_DISC_ATTR *s = d->attr_value.p_sub_attr; s != nullptr; s = s->p_next_attr) {
      if (!is_uuid16(s, profile_uuid)) continue;
      // The version is the element right after the profile's UUID. A descriptor of 0x110D and
      // 0x0103 yields 0x0103. If that element is missing or is not a two-byte integer, the answer
      // is FALSE and *p_version keeps its value.
      const tSDP_DISC_ATTR *v = s->p_next_attr;
      if (v != nullptr && is_type(v, UINT_DESC_TYPE) && SDP_DISC_ATTR_LEN(v->attr_len_type) == 2) {
        *p_version = v->attr_value.u16;
        return TRUE;
      }
      return FALSE;
    }
  }
  return FALSE;
}
