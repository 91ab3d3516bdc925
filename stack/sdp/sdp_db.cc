// The local SDP database: a fixed table of records, each with its attributes sorted by id
// in a value area of its own; the record API and the builders of the common attributes;
// the record search by UUID pattern that the server's searches use.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "sdp_int.h"

namespace {

// Builders encode their arguments as data elements in a local buffer and hand the content to
// SDP_AddAttribute, which copies it into the value area of the record with that handle. The outer
// sequence header is not part of what they store, since the attribute's type and length describe
// it. All state sits in the server_db of sdp_cb, with live records packed at the front of the
// table and found by scanning for the handle. A record has to be created before attributes can be
// added to it. Attribute values are reached through pointers into the record's own bytes, so
// moving a record or closing a gap in its value area means adjusting those pointers.
tSDP_DB &db() { return sdp_cb.server_db; }

// Looks for a UUID in a stored sequence's content, down to SDP_MAX_SEARCH_NESTING levels.
bool find_uuid_in_seq(const UINT8 *p, UINT32 seq_len, const UINT8 *p_uuid, UINT16 uuid_len, int nest_level) {
  // The reader covers just this sequence's content, so a nested length that runs past it makes
  // take return null and ends the search of this level. A malformed nested sequence counts as no
  // match, and the outer level goes on with its next element.
  tSDP_READER r{p, p + seq_len};
  while (r.left() > 0) {
    UINT8 type;
    UINT32 len;
    if (!sdpu_read_elem_hdr(r, &type, &len)) return false;
    const UINT8 *v = r.take(len);
    if (v == nullptr) return false;
    if (type == UUID_DESC_TYPE) {
      if (sdpu_compare_uuid_arrays(v, len, p_uuid, uuid_len)) return true;
    } else if (type == DATA_ELE_SEQ_DESC_TYPE && nest_level < SDP_MAX_SEARCH_NESTING) {
      // Only sequences are entered; a UUID inside an alternative is not found. The level count
      // bounds the recursion, whatever depth the stored value has.
      if (find_uuid_in_seq(v, len, p_uuid, uuid_len, nest_level + 1)) return true;
    }
  }
  return false;
}

// After a struct copy the value pointers still point into the source's attr_pad. Each one is
// rebuilt from its offset there, so the source must still hold its own pointers and must not have
// been overwritten yet.
void rebase_pointers(tSDP_RECORD *to, const tSDP_RECORD *from) {
  for (UINT16 i = 0; i < to->num_attributes; i++)
    to->attribute[i].value_ptr = to->attr_pad + (from->attribute[i].value_ptr - from->attr_pad);
}

// Header of one element of a built sequence: size index 0..4 for 1, 2, 4, 8, 16 bytes,
// else a length byte.
UINT8 *put_elem_hdr(UINT8 *p, UINT8 type, UINT8 len) {
  switch (len) {
    case 1: return sdpu_put8(p, static_cast<UINT8>((type << 3) | SIZE_ONE_BYTE));
    case 2: return sdpu_put8(p, static_cast<UINT8>((type << 3) | SIZE_TWO_BYTES));
    case 4: return sdpu_put8(p, static_cast<UINT8>((type << 3) | SIZE_FOUR_BYTES));
    case 8: return sdpu_put8(p, static_cast<UINT8>((type << 3) | SIZE_EIGHT_BYTES));
    case 16: return sdpu_put8(p, static_cast<UINT8>((type << 3) | SIZE_SIXTEEN_BYTES));
    default:
      p = sdpu_put8(p, static_cast<UINT8>((type << 3) | SIZE_IN_NEXT_BYTE));
      return sdpu_put8(p, len);
  }
}

// One protocol descriptor: 35 len 19 uuid and the parameters. Returns null when it would
// pass p_limit.
UINT8 *put_protocol_elem(UINT8 *p, const UINT8 *p_limit, const tSDP_PROTOCOL_ELEM &e) {
  const UINT16 n = e.num_params > SDP_MAX_PROTOCOL_PARAMS ? SDP_MAX_PROTOCOL_PARAMS : e.num_params;
  const bool rfcomm = e.protocol_uuid == UUID_PROTOCOL_RFCOMM;
  // The 3 is the UUID element, a header byte and two bytes of UUID. An RFCOMM parameter takes 2
  // bytes and any other 3, so RFCOMM with one channel has length 5 and takes 7 bytes in all, while
  // L2CAP with one PSM has length 6 and takes 8.
  const int len = 3 + n * (rfcomm ? 2 : 3);
  // The whole size is checked before the first byte is written, so a refused descriptor leaves the
  // buffer as it was.
  if (p + 2 + len > p_limit) return nullptr;
  p = sdpu_put8(p, (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_BYTE);
  p = sdpu_put8(p, static_cast<UINT8>(len));
  p = sdpu_put8(p, (UUID_DESC_TYPE << 3) | SIZE_TWO_BYTES);
  p = sdpu_put16(p, e.protocol_uuid);
  for (UINT16 i = 0; i < n; i++) {
    if (rfcomm) {
      p = sdpu_put8(p, (UINT_DESC_TYPE << 3) | SIZE_ONE_BYTE);
      // For RFCOMM only the low 8 bits of the parameter go out.
      p = sdpu_put8(p, static_cast<UINT8>(e.params[i]));
    } else {
      p = sdpu_put8(p, (UINT_DESC_TYPE << 3) | SIZE_TWO_BYTES);
      p = sdpu_put16(p, e.params[i]);
    }
  }
  return p;
}

void trace_add_attribute(UINT32 handle, UINT16 attr_id, UINT8 attr_type, UINT32 attr_len, const UINT8 *p_val) {
  // Leaving early spares the hex formatting below when debug tracing is off, and keeps a null
  // value from being read.
  if (!bt_trace_enabled(sdp_cb.trace_level, TRACE_TYPE_DEBUG) || p_val == nullptr) return;
  const void *pv = p_val;
  if (attr_type == BOOLEAN_DESC_TYPE) {
    SDP_TRACE_DEBUG("SDP_AddAttribute: handle:%X, id:%04X, type:%d, len:%d, p_val:%p, *p_val:%d", handle, attr_id,
                    attr_type, static_cast<int>(attr_len), pv, attr_len > 0 ? p_val[0] : 0);
  } else if (attr_type == TEXT_STR_DESC_TYPE || attr_type == URL_DESC_TYPE) {
    // A stored value carries no terminator: print its length, 200 bytes at most.
    const int n = static_cast<int>(attr_len < SDP_MAX_ATTR_LEN ? attr_len : SDP_MAX_ATTR_LEN);
    SDP_TRACE_DEBUG("SDP_AddAttribute: handle:%X, id:%04X, type:%d, len:%d, p_val:%p, *p_val:%.*s", handle, attr_id,
                    attr_type, static_cast<int>(attr_len), pv, n, reinterpret_cast<const char *>(p_val));
  } else {
    char hex[2 * SDP_MAX_ATTR_LEN + 1];
    const UINT32 n = attr_len < SDP_MAX_ATTR_LEN ? attr_len : SDP_MAX_ATTR_LEN;
    // Each call writes two digits and a terminator, and the next call overwrites that terminator.
    // With the 200-byte cap the last one lands at index 400, the final place in the buffer.
    for (UINT32 i = 0; i < n; i++) std::snprintf(hex + 2 * i, 3, "%02X", p_val[i]);
    hex[2 * n] = 0;
    SDP_TRACE_DEBUG("SDP_AddAttribute: handle:%X, id:%04X, type:%d, len:%d, p_val:%p, *p_val:%s", handle, attr_id,
                    attr_type, static_cast<int>(attr_len), pv, hex);
  }
}

}  // namespace

void sdp_db_init(void) { db() = tSDP_DB{}; }

// The pointer refers to a table slot, not to a lasting record: SDP_DeleteRecord moves later
// records down, so look the handle up again after a deletion.
tSDP_RECORD *sdp_db_find_record(UINT32 handle) {
  for (UINT16 i = 0; i < db().num_records; i++)
    if (db().record[i].record_handle == handle) return &db().record[i];
  return nullptr;
}

// Both ends of the range are inclusive. As attributes are kept sorted by id, the first hit is the
// lowest id in the range.
const tSDP_ATTRIBUTE *sdp_db_find_attr_in_rec(const tSDP_RECORD *p_rec, UINT16 start_attr, UINT16 end_attr) {
  for (UINT16 i = 0; i < p_rec->num_attributes; i++) {
    const tSDP_ATTRIBUTE &a = p_rec->attribute[i];
    if (a.id >= start_attr && a.id <= end_attr) return &a;
  }
  return nullptr;
}

// Passing null starts at the first record; passing the previous result continues after it, so
// p_rec must point into the table. A record matches when every UUID of the pattern occurs
// somewhere in its attributes, not necessarily in the same one. An empty pattern matches each
// record.
const tSDP_RECORD *sdp_db_service_search(const tSDP_RECORD *p_rec, const tSDP_UUID_SEQ *p_seq) {
  const tSDP_RECORD *first = db().record;
  const tSDP_RECORD *end = db().record + db().num_records;
  const tSDP_RECORD *p = p_rec == nullptr ? first : p_rec + 1;
  for (; p < end; p++) {
    bool all = true;
    for (UINT16 u = 0; u < p_seq->num_uids && all; u++) {
      const UINT8 *uuid = p_seq->uuid_entry[u].value;
      const UINT16 ulen = p_seq->uuid_entry[u].len;
      bool found = false;
      for (UINT16 i = 0; i < p->num_attributes && !found; i++) {
        const tSDP_ATTRIBUTE &a = p->attribute[i];
        if (a.type == UUID_DESC_TYPE)
          found = sdpu_compare_uuid_arrays(a.value_ptr, a.len, uuid, ulen);
        else if (a.type == DATA_ELE_SEQ_DESC_TYPE)
          found = find_uuid_in_seq(a.value_ptr, a.len, uuid, ulen, 0);
      }
      all = found;
    }
    if (all) return p;
  }
  return nullptr;
}

UINT32 SDP_CreateRecord(void) {
  tSDP_DB &d = db();
  if (d.num_records >= SDP_MAX_RECORDS) {
    SDP_TRACE_ERROR("SDP_CreateRecord fail, exceed maximum records:%d", SDP_MAX_RECORDS);
    return SDP_ILLEGAL_HANDLE;
  }
  // Handles start at 0x00010000 and grow by one from the last record, which keeps the table in
  // ascending handle order. If the last record is deleted, its handle is given out again by the
  // next creation.
  const UINT32 handle = d.num_records == 0 ? 0x00010000 : d.record[d.num_records - 1].record_handle + 1;
  tSDP_RECORD &r = d.record[d.num_records];
  // The slot may still hold a deleted record's data, as deletion only lowers the count.
  r = tSDP_RECORD{};
  r.record_handle = handle;
  // The record must be counted before SDP_AddAttribute is called, because the handle lookup scans
  // only the first num_records slots.
  d.num_records++;
  UINT8 buf[4];
  sdpu_put32(buf, handle);
  SDP_AddAttribute(handle, ATTR_ID_SERVICE_RECORD_HDL, UINT_DESC_TYPE, 4, buf);
  SDP_TRACE_API("SDP_CreateRecord ok, num_records:%d", d.num_records);
  return handle;
}

// Handle 0 empties the table. With no records at all, any handle gives TRUE; otherwise an unknown
// handle gives FALSE.
BOOLEAN SDP_DeleteRecord(UINT32 handle) {
  tSDP_DB &d = db();
  if (handle == 0 || d.num_records == 0) {
    d.num_records = 0;
    d.di_primary_handle = 0;
    return TRUE;
  }
  tSDP_RECORD *p = sdp_db_find_record(handle);
  if (p == nullptr) return FALSE;
  const UINT16 idx = static_cast<UINT16>(p - d.record);
  for (UINT16 i = idx; i + 1 < d.num_records; i++) {
    // Going upwards, each record is copied and rebased while its source is still intact; the
    // source is overwritten only in the next round.
    d.record[i] = d.record[i + 1];
    rebase_pointers(&d.record[i], &d.record[i + 1]);
  }
  d.num_records--;
  if (d.di_primary_handle == handle) d.di_primary_handle = 0;
  SDP_TRACE_DEBUG("SDP_DeleteRecord ok, num_records:%d", d.num_records);
  return TRUE;
}

// Inserts a value in id order, first removing one with the same id. The bytes are copied, so the
// caller's buffer may be a temporary one, as it is in the builders.
BOOLEAN SDP_AddAttribute(UINT32 handle, UINT16 attr_id, UINT8 attr_type, UINT32 attr_len, const UINT8 *p_val) {
  trace_add_attribute(handle, attr_id, attr_type, attr_len, p_val);
  tSDP_RECORD *p_rec = sdp_db_find_record(handle);
  if (p_rec == nullptr) return FALSE;
  // Same id: the new value replaces the old one.
  for (UINT16 i = 0; i < p_rec->num_attributes; i++) {
    if (p_rec->attribute[i].id == attr_id) {
      SDP_DeleteAttribute(handle, attr_id);
      break;
    }
  }
  // Tested after the removal, so a record that already has SDP_MAX_REC_ATTR attributes can still
  // have one of them replaced.
  if (p_rec->num_attributes >= SDP_MAX_REC_ATTR) return FALSE;
  UINT32 len = attr_len;
  // A value that reaches the end of the area is cut if it is text and refused otherwise. With 300
  // bytes used, an 80-byte text is cut to 50, and a 50-byte text is kept whole because the cut
  // equals its length. A 50-byte sequence is refused, so other types can fill at most 349 bytes.
  if (len + p_rec->free_pad_ptr >= SDP_MAX_PAD_LEN) {
    if (attr_type == TEXT_STR_DESC_TYPE) {
      const UINT32 cut = SDP_MAX_PAD_LEN - p_rec->free_pad_ptr;
      SDP_TRACE_WARNING("SDP_AddAttribute: attr_len:%d too long. truncate to (%d)", static_cast<int>(attr_len),
                        static_cast<int>(cut));
      len = cut;
    } else {
      // This value marks the refusal that the next test picks up.
      len = UINT32{0xFFFFFFFF};
    }
  }
  if (p_val == nullptr || len == UINT32{0xFFFFFFFF}) {
    SDP_TRACE_ERROR("SDP_AddAttribute fail, length exceed maximum: ID %d: attr_len:%d ", attr_id,
                    static_cast<int>(attr_len));
    return FALSE;
  }
  // Only the attribute entries are kept in id order; the value bytes are appended in the order
  // they were added.
  UINT16 slot = 0;
  while (slot < p_rec->num_attributes && p_rec->attribute[slot].id < attr_id) slot++;
  for (UINT16 i = p_rec->num_attributes; i > slot; i--) p_rec->attribute[i] = p_rec->attribute[i - 1];
  tSDP_ATTRIBUTE &a = p_rec->attribute[slot];
  a.id = attr_id;
  a.type = attr_type;
  a.len = len;
  a.value_ptr = p_rec->attr_pad + p_rec->free_pad_ptr;
  if (len > 0) std::memcpy(a.value_ptr, p_val, len);
  p_rec->free_pad_ptr += len;
  p_rec->num_attributes++;
  return TRUE;
}

BOOLEAN SDP_DeleteAttribute(UINT32 handle, UINT16 attr_id) {
  tSDP_RECORD *p_rec = sdp_db_find_record(handle);
  if (p_rec == nullptr) return FALSE;
  SDP_TRACE_WARNING("Deleting attr_id 0x%04x for handle 0x%x", attr_id, handle);
  UINT16 i = 0;
  while (i < p_rec->num_attributes && p_rec->attribute[i].id != attr_id) i++;
  if (i == p_rec->num_attributes) return FALSE;
  // Position and length are saved first, since shifting the entries down overwrites this one.
  UINT8 *pad = p_rec->attribute[i].value_ptr;
  const UINT32 len = p_rec->attribute[i].len;
  for (UINT16 j = i; j + 1 < p_rec->num_attributes; j++) p_rec->attribute[j] = p_rec->attribute[j + 1];
  p_rec->num_attributes--;
  if (len > 0) {
    UINT8 *pad_end = p_rec->attr_pad + p_rec->free_pad_ptr;
    // The regions can overlap, hence memmove. With values of 4, 10 and 6 bytes, deleting the
    // second moves 6 bytes from offset 14 to 4, and the used size drops from 20 to 10.
    std::memmove(pad, pad + len, static_cast<size_t>(pad_end - (pad + len)));
    // The strict comparison leaves alone a zero-length value that shares the removed value's start
    // address, as well as those before it.
    for (UINT16 j = 0; j < p_rec->num_attributes; j++)
      if (p_rec->attribute[j].value_ptr > pad) p_rec->attribute[j].value_ptr -= len;
    p_rec->free_pad_ptr -= len;
  }
  return TRUE;
}

// Writes the record as one sequence and returns the offset in p_data where it starts, 1 or 0, or
// -1 on failure. On entry p_data_len holds the room, on return the sequence's length.
int SDP_ReadRecord(UINT32 handle, UINT8 *p_data, int *p_data_len) {
  tSDP_RECORD *p_rec = sdp_db_find_record(handle);
  if (p_rec == nullptr || p_data == nullptr || p_data_len == nullptr) return -1;
  const int room = *p_data_len;
  if (room < 3) return -1;
  // Three bytes are set aside for the longest header used here, as the final size is known only
  // after the attributes are written.
  int total = 3;
  for (UINT16 i = 0; i < p_rec->num_attributes; i++) {
    const tSDP_ATTRIBUTE &a = p_rec->attribute[i];
    // The 6 leaves room for the attribute id and the value's header. At the first attribute that
    // does not fit, the output ends, and the call still succeeds with those written before it.
    if (static_cast<long>(a.len) + 6 > room - total) break;
    total = static_cast<int>(sdpu_build_attrib_entry(p_data + total, &a) - p_data);
  }
  if (total < 256) {
    // The short header needs only two bytes, so it starts at index 1 and the content need not
    // move. A total of 53 gives length byte 50, a reported length of 52 and a return of 1.
    p_data[1] = (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_BYTE;
    p_data[2] = static_cast<UINT8>(total - 3);
    *p_data_len = total - 1;
    return 1;
  }
  p_data[0] = (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_WORD;
  sdpu_put16(p_data + 1, static_cast<UINT16>(total - 3));
  *p_data_len = total;
  return 0;
}

BOOLEAN SDP_AddServiceClassIdList(UINT32 handle, UINT16 num_services, const UINT16 *p_service_uuids) {
  UINT8 buf[SDP_MAX_ATTR_LEN];
  // Three bytes go out per UUID, so 66 of them (198 bytes) fit and 67 are refused rather than cut.
  if (num_services * 3 > SDP_MAX_ATTR_LEN || (num_services > 0 && p_service_uuids == nullptr)) return FALSE;
  UINT8 *p = buf;
  for (UINT16 i = 0; i < num_services; i++) {
    p = sdpu_put8(p, (UUID_DESC_TYPE << 3) | SIZE_TWO_BYTES);
    p = sdpu_put16(p, p_service_uuids[i]);
  }
  return SDP_AddAttribute(handle, ATTR_ID_SERVICE_CLASS_ID_LIST, DATA_ELE_SEQ_DESC_TYPE,
                          static_cast<UINT32>(p - buf), buf);
}

BOOLEAN SDP_AddLanguageBaseAttrIDList(UINT32 handle, UINT16 lang, UINT16 char_enc, UINT16 base_id) {
  // Three elements of 3 bytes fill the buffer exactly. The attribute holds one language entry, and
  // another call replaces it.
  UINT8 buf[9];
  UINT8 *p = buf;
  for (UINT16 v : {lang, char_enc, base_id}) {
    p = sdpu_put8(p, (UINT_DESC_TYPE << 3) | SIZE_TWO_BYTES);
    p = sdpu_put16(p, v);
  }
  return SDP_AddAttribute(handle, ATTR_ID_LANGUAGE_BASE_ATTR_ID_LIST, DATA_ELE_SEQ_DESC_TYPE, sizeof(buf), buf);
}

BOOLEAN SDP_AddProfileDescriptorList(UINT32 handle, UINT16 profile_uuid, UINT16 version) {
  UINT8 buf[8];
  UINT8 *p = buf;
  p = sdpu_put8(p, (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_BYTE);
  // The inner length 6 is a 3-byte UUID element plus a 3-byte version element; with the 2-byte
  // header that makes the 8 of the buffer.
  p = sdpu_put8(p, 6);
  p = sdpu_put8(p, (UUID_DESC_TYPE << 3) | SIZE_TWO_BYTES);
  p = sdpu_put16(p, profile_uuid);
  p = sdpu_put8(p, (UINT_DESC_TYPE << 3) | SIZE_TWO_BYTES);
  sdpu_put16(p, version);
  return SDP_AddAttribute(handle, ATTR_ID_BT_PROFILE_DESC_LIST, DATA_ELE_SEQ_DESC_TYPE, sizeof(buf), buf);
}

BOOLEAN SDP_AddProtocolList(UINT32 handle, UINT16 num_elem, const tSDP_PROTOCOL_ELEM *p_elem_list) {
  UINT8 buf[SDP_MAX_ATTR_LEN];
  if (num_elem > 0 && p_elem_list == nullptr) return FALSE;
  UINT8 *p = buf;
  for (UINT16 i = 0; i < num_elem; i++) {
    p = put_protocol_elem(p, buf + sizeof(buf), p_elem_list[i]);
    if (p == nullptr) return FALSE;
  }
  return SDP_AddAttribute(handle, ATTR_ID_PROTOCOL_DESC_LIST, DATA_ELE_SEQ_DESC_TYPE, static_cast<UINT32>(p - buf),
                          buf);
}

BOOLEAN SDP_AddAdditionProtoLists(UINT32 handle, UINT16 num_elem, const tSDP_PROTO_LIST_ELEM *p_proto_list) {
  UINT8 buf[SDP_MAX_ATTR_LEN];
  if (num_elem > 0 && p_proto_list == nullptr) return FALSE;
  UINT8 *p = buf;
  for (UINT16 i = 0; i < num_elem; i++) {
    if (p + 2 > buf + sizeof(buf)) return FALSE;
    // The length byte is skipped now and filled in once the list's descriptors are written. The
    // 200-byte buffer keeps that length within one byte.
    UINT8 *p_len = p + 1;
    p = sdpu_put8(p, (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_BYTE);
    p++;
    const UINT16 n = p_proto_list[i].num_elems > SDP_MAX_LIST_ELEMS ? SDP_MAX_LIST_ELEMS : p_proto_list[i].num_elems;
    UINT8 *content = p;
    for (UINT16 j = 0; j < n; j++) {
      p = put_protocol_elem(p, buf + sizeof(buf), p_proto_list[i].list_elem[j]);
      if (p == nullptr) return FALSE;
    }
    *p_len = static_cast<UINT8>(p - content);
  }
  return SDP_AddAttribute(handle, ATTR_ID_ADDITION_PROTO_DESC_LISTS, DATA_ELE_SEQ_DESC_TYPE,
                          static_cast<UINT32>(p - buf), buf);
}

BOOLEAN SDP_AddUuidSequence(UINT32 handle, UINT16 attr_id, UINT16 num_uuids, const UINT16 *p_uuids) {
  UINT8 buf[SDP_MAX_ATTR_LEN];
  if (num_uuids > 0 && p_uuids == nullptr) return FALSE;
  UINT16 n = num_uuids;
  // Surplus UUIDs are dropped with a warning and the call goes on; 32 UUIDs take 96 bytes, well
  // inside the buffer.
  if (n > SDP_MAX_UUID_SEQ_LEN) {
    SDP_TRACE_WARNING("SDP_AddUuidSequence - too long, add %d uuids of %d", SDP_MAX_UUID_SEQ_LEN, num_uuids);
    n = SDP_MAX_UUID_SEQ_LEN;
  }
  UINT8 *p = buf;
  for (UINT16 i = 0; i < n; i++) {
    p = sdpu_put8(p, (UUID_DESC_TYPE << 3) | SIZE_TWO_BYTES);
    p = sdpu_put16(p, p_uuids[i]);
  }
  return SDP_AddAttribute(handle, attr_id, DATA_ELE_SEQ_DESC_TYPE, static_cast<UINT32>(p - buf), buf);
}

BOOLEAN SDP_AddSequence(UINT32 handle, UINT16 attr_id, UINT16 num_elem, const UINT8 *type, const UINT8 *len,
                        const UINT8 *const *p_val) {
  UINT8 buf[SDP_MAX_ATTR_LEN];
  if (num_elem > 0 && (type == nullptr || len == nullptr || p_val == nullptr)) return FALSE;
  UINT8 *p = buf;
  UINT16 kept = 0;
  for (; kept < num_elem; kept++) {
    // This header size must agree with what put_elem_hdr writes, or the limit check below would
    // count wrongly.
    const int hdr = (len[kept] == 1 || len[kept] == 2 || len[kept] == 4 || len[kept] == 8 || len[kept] == 16) ? 1 : 2;
    // Elements are kept whole or not at all, and the first that does not fit ends the list. The
    // limit of 100 lies below the buffer's 200 bytes, so it also bounds the writes.
    if ((p - buf) + hdr + len[kept] > SDP_MAX_ATTR_SEQ_CONTENT) break;
    p = put_elem_hdr(p, type[kept], len[kept]);
    if (len[kept] > 0) std::memcpy(p, p_val[kept], len[kept]);
    p += len[kept];
  }
  if (kept < num_elem) {
    // When not even the first element fits, nothing is stored; otherwise the leading elements that
    // fit are added and the result is that of SDP_AddAttribute.
    if (kept == 0) {
      SDP_TRACE_ERROR("SDP_AddSequence - too long(attribute is not added)!!");
      return FALSE;
    }
    SDP_TRACE_ERROR("SDP_AddSequence - too long, add %d elements of %d", kept, num_elem);
  }
  return SDP_AddAttribute(handle, attr_id, DATA_ELE_SEQ_DESC_TYPE, static_cast<UINT32>(p - buf), buf);
}
