// SDP's shared encoding: data element headers, UUID comparison through the Bluetooth base
// UUID, attribute entries whole and in slices, the parsers of the two sequences a server
// receives, the attribute id list a client sends, the Error Response, the connection
// blocks and the response sizing of the server.
#include <algorithm>
#include <cstring>

#include "btu.h"
#include "l2c_sdp_hooks.h"
#include "sdp_int.h"

// Bytes 0 to 3 are the slot a short UUID is laid into; the other twelve are the same for each UUID
// derived from the base. All values here are big-endian, as on the wire.
const UINT8 sdp_base_uuid[16] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

namespace {
// An entry is built whole before a slice of it is copied; the largest entry is a full
// value area with its id and a 2-byte length.
constexpr size_t SDP_ENTRY_SCRATCH = SDP_MAX_PAD_LEN + 6;

// These types carry an explicit length even when the value is 1, 2, 4, 8 or 16 bytes long: a
// 4-byte text gets header 0x25 and length 0x04, not a size index. The builder and the length
// calculation both ask here, so their results agree.
bool is_var_len_type(UINT8 type) {
  return type == TEXT_STR_DESC_TYPE || type == DATA_ELE_SEQ_DESC_TYPE || type == DATA_ELE_ALT_DESC_TYPE ||
         type == URL_DESC_TYPE;
}

// Returns -1 for a length with no size index of its own, 0 included; such values are then written
// with an explicit length.
int fixed_size_index(UINT32 len) {
  switch (len) {
    case 1: return SIZE_ONE_BYTE;
    case 2: return SIZE_TWO_BYTES;
    case 4: return SIZE_FOUR_BYTES;
    case 8: return SIZE_EIGHT_BYTES;
    case 16: return SIZE_SIXTEEN_BYTES;
    default: return -1;
  }
}
}  // namespace

// Expects p just past the header byte and returns the first byte of the value. There is no end
// pointer, so the caller must already know that the length field, up to 4 bytes, is readable.
const UINT8 *sdpu_get_len_from_type(const UINT8 *p, UINT8 type_size, UINT32 *p_len) {
  switch (type_size & 7) {
    case SIZE_ONE_BYTE: *p_len = 1; break;
    case SIZE_TWO_BYTES: *p_len = 2; break;
    case SIZE_FOUR_BYTES: *p_len = 4; break;
    case SIZE_EIGHT_BYTES: *p_len = 8; break;
    case SIZE_SIXTEEN_BYTES: *p_len = 16; break;
    case SIZE_IN_NEXT_BYTE: *p_len = *p++; break;
    case SIZE_IN_NEXT_WORD: *p_len = sdpu_be16(p); p += 2; break;
    default:
      // Lengths are 16-bit values throughout SDP: only the low half of a 4-byte length counts.
      *p_len = sdpu_be32(p) & 0xFFFF;
      p += 4;
      break;
  }
  return p;
}

// Reads only the header and leaves the reader at the value, whose presence the caller still checks
// with take(). Unlike sdpu_get_len_from_type it is bounded by the reader and keeps all 32 bits of
// a long length. For example 0x19 gives type 3, index 1 and length 2, while 0x35 0x05 gives type
// 6, index 5 and length 5. The outputs mean something only when it returns true.
bool sdpu_read_elem_hdr(tSDP_READER &r, UINT8 *p_type, UINT32 *p_len, UINT8 *p_size_index) {
  UINT8 hdr = r.u8();
  if (!r.ok) return false;
  *p_type = hdr >> 3;
  UINT8 idx = hdr & 7;
  if (p_size_index != nullptr) *p_size_index = idx;
  switch (idx) {
    case SIZE_IN_NEXT_BYTE: *p_len = r.u8(); break;
    case SIZE_IN_NEXT_WORD: *p_len = r.be16(); break;
    case SIZE_IN_NEXT_LONG: *p_len = r.be32(); break;
    default: *p_len = UINT32{1} << idx; break;  // 1, 2, 4, 8, 16
  }
  return r.ok;
}

// ---- UUIDs

BOOLEAN sdpu_is_base_uuid(const UINT8 *p_uuid) {
  // The first four bytes are left out because they hold the short value, so any 16-bit or 32-bit
  // UUID in its 128-bit form passes.
  return std::memcmp(p_uuid + 4, sdp_base_uuid + 4, 12) == 0 ? TRUE : FALSE;
}

// Compares by value across sizes, so 0x1101 matches both 0x00001101 and its 128-bit form. Both
// arrays are big-endian, and a length other than 2, 4 or 16 on either side never matches.
BOOLEAN sdpu_compare_uuid_arrays(const UINT8 *p_uuid1, UINT32 len1, const UINT8 *p_uuid2, UINT16 len2) {
  if (len1 != 2 && len1 != 4 && len1 != 16) return FALSE;
  if (len2 != 2 && len2 != 4 && len2 != 16) return FALSE;
  if (len1 == len2) return std::memcmp(p_uuid1, p_uuid2, len1) == 0 ? TRUE : FALSE;
  // Order the pair so the first is the shorter one.
  if (len1 > len2) {
    std::swap(p_uuid1, p_uuid2);
    UINT32 t = len1;
    len1 = len2;
    len2 = static_cast<UINT16>(t);
  }
  // A 2-byte UUID equals a 4-byte one only when the upper half of the longer is zero; no expansion
  // is needed for that.
  if (len1 == 2 && len2 == 4)
    return p_uuid2[0] == 0 && p_uuid2[1] == 0 && p_uuid2[2] == p_uuid1[0] && p_uuid2[3] == p_uuid1[1] ? TRUE
                                                                                                    : FALSE;
  UINT8 full[16];
  std::memcpy(full, sdp_base_uuid, 16);
  // Only a 16-byte second operand gets here. A 2-byte value goes to bytes 2 and 3, a 4-byte one to
  // bytes 0 to 3: 0x1101 makes the expanded form start 00 00 11 01, followed by the base tail.
  std::memcpy(len1 == 2 ? full + 2 : full, p_uuid1, len1);
  return std::memcmp(full, p_uuid2, 16) == 0 ? TRUE : FALSE;
}

// Strict comparison without widening: the same service number held once in 2 bytes and once in 4
// is unequal here. Use sdpu_compare_uuid_arrays when the sizes may differ.
BOOLEAN sdpu_compare_bt_uuids(const tSDP_UUID *p_uuid1, const tSDP_UUID *p_uuid2) {
  if (p_uuid1->len != p_uuid2->len) return FALSE;
  switch (p_uuid1->len) {
    case 2: return p_uuid1->uu.uuid16 == p_uuid2->uu.uuid16 ? TRUE : FALSE;
    case 4: return p_uuid1->uu.uuid32 == p_uuid2->uu.uuid32 ? TRUE : FALSE;
    case 16: return std::memcmp(p_uuid1->uu.uuid128, p_uuid2->uu.uuid128, 16) == 0 ? TRUE : FALSE;
    default: return FALSE;
  }
}

// As strict on size as sdpu_compare_bt_uuids. The length is taken out of the combined length and
// type field; the type part is not examined, so the caller must know that the attribute holds a
// UUID.
BOOLEAN sdpu_compare_uuid_with_attr(const tSDP_UUID *p_btuuid, const tSDP_DISC_ATTR *p_attr) {
  UINT16 len = SDP_DISC_ATTR_LEN(p_attr->attr_len_type);
  if (p_btuuid->len != len) return FALSE;
  switch (len) {
    case 2: return p_btuuid->uu.uuid16 == p_attr->attr_value.u16 ? TRUE : FALSE;
    case 4: return p_btuuid->uu.uuid32 == p_attr->attr_value.u32 ? TRUE : FALSE;
    case 16: return std::memcmp(p_btuuid->uu.uuid128, p_attr->attr_value.array, 16) == 0 ? TRUE : FALSE;
    default: return FALSE;
  }
}

// ---- Attribute entries

UINT8 *sdpu_build_attrib_entry(UINT8 *p_out, const tSDP_ATTRIBUTE *p_attr) {
  p_out = sdpu_put8(p_out, (UINT_DESC_TYPE << 3) | SIZE_TWO_BYTES);
  p_out = sdpu_put16(p_out, p_attr->id);
  const UINT8 t = static_cast<UINT8>(p_attr->type << 3);
  // -1 here selects an explicit length, either because the type demands it or because no size
  // index fits.
  const int fixed = is_var_len_type(p_attr->type) ? -1 : fixed_size_index(p_attr->len);
  if (fixed >= 0) {
    p_out = sdpu_put8(p_out, static_cast<UINT8>(t | fixed));
  } else if (p_attr->len <= 0xFF) {
    p_out = sdpu_put8(p_out, t | SIZE_IN_NEXT_BYTE);
    p_out = sdpu_put8(p_out, static_cast<UINT8>(p_attr->len));
  } else {
    // A one-byte length cannot describe such a value: a 2-byte length does.
    p_out = sdpu_put8(p_out, t | SIZE_IN_NEXT_WORD);
    p_out = sdpu_put16(p_out, static_cast<UINT16>(p_attr->len));
  }
  // The test keeps memcpy away from value_ptr when the value is empty, as the pointer may then be
  // null.
  if (p_attr->len > 0) std::memcpy(p_out, p_attr->value_ptr, p_attr->len);
  return p_out + p_attr->len;
}

// Must stay in step with sdpu_build_attrib_entry. The id element takes 3 bytes and the value
// header 1, then come 0, 1 or 2 length bytes: a 2-byte integer makes 6, a 10-byte text 15 and a
// 300-byte text 306.
UINT16 sdpu_get_attrib_entry_len(const tSDP_ATTRIBUTE *p_attr) {
  const UINT32 len = p_attr->len;
  if (!is_var_len_type(p_attr->type) && fixed_size_index(len) >= 0) return static_cast<UINT16>(len + 4);
  return static_cast<UINT16>(len <= 0xFF ? len + 5 : len + 6);
}

// Copies at most len bytes of the entry from *offset on and advances *offset, so repeated calls
// send one entry across several responses. With a 15-byte entry and len 10, the first call copies
// 10 bytes and the second 5. The entry is rebuilt each time, so the attribute must not change
// between slices, and *offset must start at 0 for each new attribute.
UINT8 *sdpu_build_partial_attrib_entry(UINT8 *p_out, const tSDP_ATTRIBUTE *p_attr, UINT16 len, UINT16 *offset) {
  UINT8 scratch[SDP_ENTRY_SCRATCH];
  const UINT16 entry_len = static_cast<UINT16>(sdpu_build_attrib_entry(scratch, p_attr) - scratch);
  // The entry has gone out completely: nothing is written and the offset stays.
  if (*offset >= entry_len) return p_out;
  const UINT16 n = std::min<UINT16>(static_cast<UINT16>(entry_len - *offset), len);
  std::memcpy(p_out, scratch + *offset, n);
  *offset = static_cast<UINT16>(*offset + n);
  return p_out + n;
}

UINT8 *sdpu_build_attrib_seq(UINT8 *p_out, const UINT16 *p_attr, UINT16 num_attrs) {
  if (p_attr == nullptr) {
    // Without a list the request asks for all attributes: a 5-byte sequence holding one 4-byte
    // range, 0x0000 to 0xFFFF.
    static const UINT8 kFullRange[] = {0x35, 0x05, 0x0A, 0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(p_out, kFullRange, sizeof(kFullRange));
    return p_out + sizeof(kFullRange);
  }
  // Each id takes a header byte and two value bytes. So 85 ids make 255 bytes and still fit a
  // one-byte length, while 86 make 258 and need the two-byte form.
  const UINT32 content = UINT32{num_attrs} * 3;
  if (content < 256) {
    p_out = sdpu_put8(p_out, (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_BYTE);
    p_out = sdpu_put8(p_out, static_cast<UINT8>(content));
  } else {
    p_out = sdpu_put8(p_out, (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_WORD);
    p_out = sdpu_put16(p_out, static_cast<UINT16>(content));
  }
  for (UINT16 i = 0; i < num_attrs; i++) {
    p_out = sdpu_put8(p_out, (UINT_DESC_TYPE << 3) | SIZE_TWO_BYTES);
    p_out = sdpu_put16(p_out, p_attr[i]);
  }
  return p_out;
}

// ---- Request sequences

const UINT8 *sdpu_extract_uid_seq(const UINT8 *p, UINT16 param_len, tSDP_UUID_SEQ *p_seq, const UINT8 *p_end) {
  p_seq->num_uids = 0;
  if (p == nullptr || p >= p_end) return nullptr;
  tSDP_READER r{p, p_end};
  UINT8 hdr = r.u8();
  if ((hdr >> 3) != DATA_ELE_SEQ_DESC_TYPE) return nullptr;
  UINT32 seq_len;
  switch (hdr & 7) {
    case SIZE_TWO_BYTES: seq_len = 2; break;
    case SIZE_FOUR_BYTES: seq_len = 4; break;
    case SIZE_SIXTEEN_BYTES: seq_len = 16; break;
    case SIZE_IN_NEXT_BYTE: seq_len = r.u8(); break;
    case SIZE_IN_NEXT_WORD: seq_len = r.be16(); break;
    case SIZE_IN_NEXT_LONG: seq_len = r.be32(); break;
    default: return nullptr;
  }
  // The check against r.left() keeps the element reader below inside the received data, whatever
  // length the peer declared.
  if (!r.ok || seq_len >= param_len || seq_len > r.left()) return nullptr;
  const UINT8 *seq_end = r.p + seq_len;
  tSDP_READER e{r.p, seq_end};
  while (e.left() > 0) {
    UINT8 type, idx;
    UINT32 len;
    if (!sdpu_read_elem_hdr(e, &type, &len, &idx)) return nullptr;
    if (type != UUID_DESC_TYPE) return nullptr;
    if (idx != SIZE_TWO_BYTES && idx != SIZE_FOUR_BYTES && idx != SIZE_SIXTEEN_BYTES && idx < SIZE_IN_NEXT_BYTE)
      return nullptr;
    // The length may come from the size index or from an explicit length field: 0x19 and 0x1D 0x02
    // both introduce a 2-byte UUID.
    if (len != 2 && len != 4 && len != 16) return nullptr;
    const UINT8 *v = e.take(len);
    if (v == nullptr) return nullptr;
    // One UUID too many refuses the whole sequence instead of dropping the excess, which would
    // change what is searched for.
    if (p_seq->num_uids >= SDP_MAX_UUID_SEQ - 1) return nullptr;  // at most 15 UUIDs
    p_seq->uuid_entry[p_seq->num_uids].len = static_cast<UINT16>(len);
    std::memcpy(p_seq->uuid_entry[p_seq->num_uids].value, v, len);
    p_seq->num_uids++;
  }
  return seq_end;
}

// Has several outcomes: an unusable list header returns p itself with a count of 0, a malformed
// integer element returns null, and a good list returns its end. The caller therefore has to look
// at both the pointer and num_attr.
const UINT8 *sdpu_extract_attr_seq(const UINT8 *p, UINT16 param_len, tSDP_ATTR_SEQ *p_seq, const UINT8 *p_end) {
  p_seq->num_attr = 0;
  if (p == nullptr || p >= p_end) return p;
  tSDP_READER r{p, p_end};
  UINT8 hdr = r.u8();
  UINT32 list_len = 0;
  switch (hdr & 7) {
    case SIZE_IN_NEXT_BYTE: list_len = r.u8(); break;
    case SIZE_IN_NEXT_WORD: list_len = r.be16(); break;
    case SIZE_IN_NEXT_LONG: list_len = r.be32(); break;
    default: return p;  // count 0: the caller refuses it
  }
  if ((hdr >> 3) != DATA_ELE_SEQ_DESC_TYPE || !r.ok || list_len > param_len || list_len > r.left()) return p;
  const UINT8 *list_end = r.p + list_len;
  tSDP_READER e{r.p, list_end};
  while (e.left() > 0) {
    const UINT8 *elem = e.p;
    UINT8 type, idx;
    UINT32 len;
    if (!sdpu_read_elem_hdr(e, &type, &len, &idx)) return nullptr;
    // An element of another type ends the list after its header byte.
    if (type != UINT_DESC_TYPE) return elem + 1;
    if (len != 2 && len != 4) return nullptr;
    if (idx != SIZE_TWO_BYTES && idx != SIZE_FOUR_BYTES && idx < SIZE_IN_NEXT_BYTE) return nullptr;
    const UINT8 *v = e.take(len);
    if (v == nullptr) return nullptr;
    if (p_seq->num_attr >= SDP_MAX_ATTR_SEQ - 1) return nullptr;  // at most 15 entries
    auto &ent = p_seq->attr_entry[p_seq->num_attr++];
    // A 2-byte element is a single id, stored as a range of one. A 4-byte element holds the first
    // id in its upper half and the last in its lower: 0x00000100 covers 0x0000 to 0x0100. A
    // reversed range is stored as it is and adds nothing in sdpu_get_attrib_seq_len.
    if (len == 2) {
      ent.start = ent.end = sdpu_be16(v);
    } else {
      ent.start = sdpu_be16(v);
      ent.end = sdpu_be16(v + 2);
    }
  }
  return list_end;
}

// ---- Error Response

void sdpu_build_n_send_error(tCONN_CB *p_ccb, UINT16 trans_num, UINT16 error_code, const char *p_error_text) {
  SDP_TRACE_WARNING("SDP - sdpu_build_n_send_error  code: 0x%x  CID: 0x%x", error_code, p_ccb->connection_id);
  auto *p_buf = static_cast<BT_HDR *>(GKI_getpoolbuf(SDP_POOL_ID));
  if (p_buf == nullptr) {
    SDP_TRACE_ERROR("SDP - no buf for err msg");
    return;
  }
  p_buf->offset = SDP_DATA_BUF_OFFSET;
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  UINT8 *p = p_buf->data + p_buf->offset;
  // What is left for the text after the buffer header, the offset, the PDU header and the 2-byte
  // error code; longer text is cut to this.
  const size_t room = GKI_get_buf_size(p_buf) - sizeof(BT_HDR) - p_buf->offset - SDP_PDU_HDR_LEN - 2;
  const size_t text_len = p_error_text != nullptr ? std::min(std::strlen(p_error_text), room) : 0;
  p = sdpu_put8(p, SDP_PDU_ERROR_RESPONSE);
  p = sdpu_put16(p, trans_num);
  // The parameter length covers the error code and the text, which goes out without its NUL: "abc"
  // gives 5.
  p = sdpu_put16(p, static_cast<UINT16>(2 + text_len));
  p = sdpu_put16(p, error_code);
  if (text_len > 0) std::memcpy(p, p_error_text, text_len);
  p_buf->len = static_cast<UINT16>(SDP_PDU_HDR_LEN + 2 + text_len);
  DispSdp(p_buf, 0, 0);
  L2CA_DataWrite(p_ccb->connection_id, p_buf);
}

// ---- Connection blocks

tCONN_CB *sdpu_allocate_ccb(void) {
  for (auto &ccb : sdp_cb.ccb) {
    if (ccb.con_state == SDP_STATE_IDLE) {
      // Clears everything left by the previous connection, so the timer parameter has to be set
      // afterwards. It holds the block's own address, which leads from the timer entry back to the
      // connection.
      ccb = tCONN_CB{};
      ccb.timer_entry.param = reinterpret_cast<uintptr_t>(&ccb);
      return &ccb;
    }
  }
  return nullptr;
}

// Stops the timer first, so it cannot fire for a block that is already idle. Only the fields set
// here are reset; the others keep old values until sdpu_allocate_ccb clears them.
void sdpu_release_ccb(tCONN_CB *p_ccb) {
  btu_stop_timer(&p_ccb->timer_entry);
  p_ccb->con_state = SDP_STATE_IDLE;
  p_ccb->is_attr_search = FALSE;
  if (p_ccb->rsp_list != nullptr) {
    SDP_TRACE_DEBUG("releasing SDP rsp_list");
    GKI_freebuf(p_ccb->rsp_list);
    p_ccb->rsp_list = nullptr;
    p_ccb->rsp_list_size = 0;
  }
}

// The state test matters because a released block still holds its old connection id, which a newer
// connection may be using.
tCONN_CB *sdpu_find_ccb_by_cid(UINT16 cid) {
  for (auto &ccb : sdp_cb.ccb)
    if (ccb.con_state != SDP_STATE_IDLE && ccb.connection_id == cid) return &ccb;
  return nullptr;
}

tCONN_CB *sdpu_find_ccb_by_db(const tSDP_DISCOVERY_DB *p_db) {
  if (p_db == nullptr) return nullptr;
  for (auto &ccb : sdp_cb.ccb)
    if (ccb.con_state != SDP_STATE_IDLE && ccb.p_db == p_db) return &ccb;
  return nullptr;
}

// ---- Response sizing

UINT16 sdpu_get_attrib_seq_len(const tSDP_RECORD *p_rec, const tSDP_ATTR_SEQ *attr_seq) {
  UINT32 total = 0;
  for (UINT16 i = 0; i < attr_seq->num_attr; i++) {
    UINT32 next = attr_seq->attr_entry[i].start;
    const UINT32 end = attr_seq->attr_entry[i].end;
    while (next <= end) {
      const tSDP_ATTRIBUTE *a = sdp_db_find_attr_in_rec(p_rec, static_cast<UINT16>(next), static_cast<UINT16>(end));
      if (a == nullptr) break;
      total += sdpu_get_attrib_entry_len(a);
      // Kept in 32 bits so that after id 0xFFFF the next value is 0x10000 and the loop ends; a
      // 16-bit value would wrap to 0 and start over.
      next = UINT32{a->id} + 1;
    }
  }
  return static_cast<UINT16>(std::min<UINT32>(total, 0xFFFF));
}

UINT16 sdpu_get_list_len(const tSDP_UUID_SEQ *uid_seq, const tSDP_ATTR_SEQ *attr_seq) {
  UINT32 total = 0;
  for (const tSDP_RECORD *p = sdp_db_service_search(nullptr, uid_seq); p != nullptr;
       p = sdp_db_service_search(p, uid_seq)) {
    const UINT16 len = sdpu_get_attrib_seq_len(p, attr_seq);
    // The 3 bytes are the record's own sequence header with a 2-byte length. A record with no
    // requested attribute takes no space at all.
    if (len != 0) total += UINT32{len} + 3;
  }
  return static_cast<UINT16>(std::min<UINT32>(total, 0xFFFF));
}

// Sorts the filters in place, in ascending order, starting over after each swap: 3,1,2 becomes
// 1,3,2 and then 1,2,3. Equal ids are not swapped, or the loop would never end. Lists of 0 or 1
// are left alone.
void sdpu_sort_attr_list(UINT16 num_attr, tSDP_DISCOVERY_DB *p_db) {
  if (num_attr > SDP_MAX_ATTR_FILTERS) num_attr = SDP_MAX_ATTR_FILTERS;
  UINT16 i = 0;
  while (i + 1 < num_attr) {
    if (p_db->attr_filters[i] > p_db->attr_filters[i + 1]) {
      std::swap(p_db->attr_filters[i], p_db->attr_filters[i + 1]);
      i = 0;
    } else {
      i++;
    }
  }
}
