// OBEX packet allocation and the header toolkit: adders for outgoing packets and bounded
// readers of received ones.
#include <cstring>

#include "obx_int.h"

namespace {

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
void put_be16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void put_be32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

uint8_t *pkt_start(BT_HDR *p_pkt) { return p_pkt->data + p_pkt->offset; }
uint8_t *pkt_end(BT_HDR *p_pkt) { return p_pkt->data + p_pkt->offset + p_pkt->len; }

// The headers of a packet: [first, end). For a received packet the end is the length field,
// never past the bytes held; a packet being built (event 0) is all headers.
bool hdr_range(BT_HDR *p_pkt, uint8_t **p_first, uint8_t **p_end) {
  if (p_pkt == nullptr) return false;
  uint8_t *p = pkt_start(p_pkt);
  if (p_pkt->event == 0) {
    *p_first = p;
    *p_end = p + p_pkt->len;
    return true;
  }
  if (p_pkt->event > OBX_MAX_PKT_EVT || p_pkt->len < 3) return false;
  uint16_t total = be16(p + 1);
  if (total > p_pkt->len) total = p_pkt->len;
  uint8_t start = obx_hdr_start_offset[p_pkt->event];
  if (total <= start) return false;
  *p_first = p + start;
  *p_end = p + total;
  return true;
}

// Steps through the headers from `from` (NULL: the first) and returns the first with that id
// at or after `at`; a header whose size does not fit its class ends the scan with a warning.
uint8_t *find_hdr(BT_HDR *p_pkt, uint8_t id, const uint8_t *at) {
  uint8_t *p, *end;
  if (!hdr_range(p_pkt, &p, &end)) return nullptr;
  while (p < end) {
    uint16_t size = obx_hdr_size(p, static_cast<int>(end - p));
    if (size == 0) {
      OBX_TRACE_WARNING("OBX bad header 0x%x at %d, %d bytes left", p[0],
                        static_cast<int>(p - pkt_start(p_pkt)), static_cast<int>(end - p));
      return nullptr;
    }
    if (p[0] == id && (at == nullptr || p >= at)) return p;
    p += size;
  }
  return nullptr;
}

bool add_hdr_room(BT_HDR *p_pkt, uint8_t id, uint8_t cls, uint32_t size) {
  if (p_pkt == nullptr || (id & OBX_HI_TYPE_MASK) != cls) return false;
  return size <= 0xFFFF && size <= p_pkt->layer_specific;
}

void commit_hdr(BT_HDR *p_pkt, uint16_t size) {
  p_pkt->len = static_cast<uint16_t>(p_pkt->len + size);
  p_pkt->layer_specific = static_cast<uint16_t>(p_pkt->layer_specific - size);
}

BOOLEAN add_utf8_hdr(BT_HDR *p_pkt, uint8_t id, const char *p_text, bool empty_on_fail) {
  if (p_pkt == nullptr) return FALSE;
  size_t n = p_text ? std::strlen(p_text) + 1 : 0;
  uint16_t *tmp = nullptr;
  if (n && n * 2 <= 0xFFFF) tmp = static_cast<uint16_t *>(GKI_getbuf(static_cast<uint16_t>(n * 2)));
  if (tmp == nullptr) {
    if (!empty_on_fail) return FALSE;
    return OBX_AddUnicodeHdr(p_pkt, id, nullptr, 0);
  }
  uint16_t units = utfc_8_to_16(tmp, static_cast<uint16_t>(n), reinterpret_cast<const uint8_t *>(p_text));
  BOOLEAN ok = OBX_AddUnicodeHdr(p_pkt, id, tmp, units);
  GKI_freebuf(tmp);
  return ok;
}

BOOLEAN read_utf8_hdr(BT_HDR *p_pkt, uint8_t id, uint8_t *p_out, uint16_t max_len) {
  if (p_out == nullptr || max_len == 0) return FALSE;
  uint32_t tmp_size = (static_cast<uint32_t>(max_len) + 1) * 2;
  if (tmp_size > 0xFFFF) return FALSE;
  auto *tmp = static_cast<uint16_t *>(GKI_getbuf(static_cast<uint16_t>(tmp_size)));
  if (tmp == nullptr) return FALSE;
  uint16_t units = max_len;
  BOOLEAN ok = OBX_ReadUnicodeHdr(p_pkt, id, tmp, &units);
  if (ok)
    utfc_16_to_8(p_out, max_len, tmp, units);
  else
    p_out[0] = 0;
  GKI_freebuf(tmp);
  return ok;
}

}  // namespace

uint16_t obx_hdr_size(const uint8_t *p, int left) {
  if (left < 1) return 0;
  switch (p[0] & OBX_HI_TYPE_MASK) {
    case OBX_HI_TYPE_BYTE:
      return left >= 2 ? 2 : 0;
    case OBX_HI_TYPE_INT:
      return left >= 5 ? 5 : 0;
    default: {
      if (left < 3) return 0;
      uint16_t len = be16(p + 1);
      return (len >= 3 && len <= left) ? len : 0;
    }
  }
}

BT_HDR *OBX_HdrInit(tOBX_HANDLE handle, uint16_t pkt_size) {
  uint16_t mtu = OBX_HandleToMtu(handle);
  int want = pkt_size > 8 ? pkt_size - 8 : 0;
  int size = (want < mtu ? want : mtu) + BT_HDR_SIZE + OBX_HDR_OFFSET;
  OBX_TRACE_DEBUG("OBX_HdrInit: checking req_size %d, pkt_size:%d, max:%d, offset:%d", pkt_size,
                  size, mtu, OBX_HDR_OFFSET);
  BT_HDR *p_pkt = nullptr;
  if (size >= OBX_LRG_DATA_POOL_SIZE) {
    p_pkt = static_cast<BT_HDR *>(GKI_getpoolbuf(OBX_LRG_DATA_POOL_ID));
    if (p_pkt == nullptr) {
      OBX_TRACE_DEBUG("Out of Large buffers. Trying pkt_size:%d", size);
      p_pkt = static_cast<BT_HDR *>(GKI_getbuf(OBX_LRG_DATA_POOL_SIZE));
    }
  } else {
    p_pkt = static_cast<BT_HDR *>(GKI_getbuf(static_cast<uint16_t>(size)));
  }
  if (p_pkt == nullptr) {
    OBX_TRACE_ERROR("OBX_HdrInit: No buffers for size (%d)", size);
    return nullptr;
  }
  uint16_t gki_size = GKI_get_buf_size(p_pkt);
  int usable = gki_size - static_cast<int>(BT_HDR_SIZE);
  int room = (usable < mtu ? usable : mtu) - OBX_HDR_OFFSET;
  if (room < 0) room = 0;
  p_pkt->event = 0;
  p_pkt->len = 0;
  p_pkt->offset = OBX_HDR_OFFSET;
  p_pkt->layer_specific = static_cast<uint16_t>(room);
  OBX_TRACE_DEBUG("OBX_HdrInit: req_size %d, pkt_size = %d, gki_size %d, buf_size %d", pkt_size,
                  size, gki_size, usable);
  OBX_TRACE_DEBUG("buf size: %d, ls:%d", usable, room);
  return p_pkt;
}

BT_HDR *obx_dup_pkt(BT_HDR *p_pkt) {
  if (p_pkt == nullptr) return nullptr;
  size_t need = BT_HDR_SIZE + p_pkt->offset + p_pkt->len;
  BT_HDR *p_new = nullptr;
  if (GKI_get_pool_bufsize(OBX_LRG_DATA_POOL_ID) >= OBX_LRG_DATA_POOL_SIZE &&
      need <= GKI_get_pool_bufsize(OBX_LRG_DATA_POOL_ID))
    p_new = static_cast<BT_HDR *>(GKI_getpoolbuf(OBX_LRG_DATA_POOL_ID));
  else if (need <= OBX_LRG_DATA_POOL_SIZE)
    p_new = static_cast<BT_HDR *>(GKI_getbuf(OBX_LRG_DATA_POOL_SIZE));
  if (p_new == nullptr || need > GKI_get_buf_size(p_new)) {
    if (p_new) GKI_freebuf(p_new);
    return nullptr;
  }
  std::memcpy(p_new, p_pkt, need);
  return p_new;
}

BOOLEAN OBX_Add1ByteHdr(BT_HDR *p_pkt, uint8_t id, uint8_t data) {
  if (!add_hdr_room(p_pkt, id, OBX_HI_TYPE_BYTE, 2)) return FALSE;
  uint8_t *p = pkt_end(p_pkt);
  p[0] = id;
  p[1] = data;
  commit_hdr(p_pkt, 2);
  return TRUE;
}

BOOLEAN OBX_Add4ByteHdr(BT_HDR *p_pkt, uint8_t id, uint32_t data) {
  if (!add_hdr_room(p_pkt, id, OBX_HI_TYPE_INT, 5)) return FALSE;
  uint8_t *p = pkt_end(p_pkt);
  p[0] = id;
  put_be32(p + 1, data);
  commit_hdr(p_pkt, 5);
  return TRUE;
}

BOOLEAN OBX_AddByteStrHdr(BT_HDR *p_pkt, uint8_t id, const uint8_t *p_data, uint16_t len) {
  uint32_t size = 3u + len;
  if (!add_hdr_room(p_pkt, id, OBX_HI_TYPE_ARRAY, size)) return FALSE;
  uint8_t *p = pkt_end(p_pkt);
  p[0] = id;
  put_be16(p + 1, static_cast<uint16_t>(size));
  if (p_data && len) std::memmove(p + 3, p_data, len);
  commit_hdr(p_pkt, static_cast<uint16_t>(size));
  return TRUE;
}

BOOLEAN OBX_AddUnicodeHdr(BT_HDR *p_pkt, uint8_t id, const uint16_t *p_data, uint16_t len) {
  uint32_t size = 3u + 2u * len;
  if (p_pkt)
    OBX_TRACE_DEBUG("OBX_AddUnicodeHdr len: %d, size: %d, left: %d, id: 0x%x", len, size,
                    p_pkt->layer_specific, id);
  if (!add_hdr_room(p_pkt, id, OBX_HI_TYPE_UNIC, size) || (len && p_data == nullptr)) return FALSE;
  uint8_t *p = pkt_end(p_pkt);
  p[0] = id;
  put_be16(p + 1, static_cast<uint16_t>(size));
  for (uint16_t i = 0; i < len; ++i) put_be16(p + 3 + 2 * i, p_data[i]);
  commit_hdr(p_pkt, static_cast<uint16_t>(size));
  return TRUE;
}

BOOLEAN OBX_AddTriplet(BT_HDR *p_pkt, uint8_t id, const tOBX_TRIPLET *p_triplet, uint8_t num) {
  uint32_t size = 3;
  for (uint8_t i = 0; i < num; ++i) size += p_triplet[i].len + 2u;
  if (!add_hdr_room(p_pkt, id, OBX_HI_TYPE_ARRAY, size)) return FALSE;
  uint8_t *p = pkt_end(p_pkt);
  p[0] = id;
  put_be16(p + 1, static_cast<uint16_t>(size));
  p += 3;
  for (uint8_t i = 0; i < num; ++i) {
    *p++ = p_triplet[i].tag;
    *p++ = p_triplet[i].len;
    if (p_triplet[i].len) std::memcpy(p, p_triplet[i].p_array, p_triplet[i].len);
    p += p_triplet[i].len;
  }
  commit_hdr(p_pkt, static_cast<uint16_t>(size));
  return TRUE;
}

BOOLEAN OBX_AddTargetHdr(BT_HDR *p_pkt, const uint8_t *p_target, uint16_t len) {
  if (p_pkt == nullptr) return FALSE;
  if (p_pkt->len != 0) {
    OBX_TRACE_ERROR("Target header must be the first:%d", p_pkt->len);
    return FALSE;
  }
  return OBX_AddByteStrHdr(p_pkt, OBX_HI_TARGET, p_target, len);
}

BOOLEAN OBX_AddWhoHdr(BT_HDR *p_pkt, const uint8_t *p_who, uint16_t len) {
  return OBX_AddByteStrHdr(p_pkt, OBX_HI_WHO, p_who, len);
}

BOOLEAN OBX_AddTypeHdr(BT_HDR *p_pkt, const char *p_type) {
  if (p_type == nullptr) return FALSE;
  size_t n = std::strlen(p_type) + 1;
  if (n > 0xFFFF - 3) return FALSE;
  return OBX_AddByteStrHdr(p_pkt, OBX_HI_TYPE, reinterpret_cast<const uint8_t *>(p_type),
                           static_cast<uint16_t>(n));
}

BOOLEAN OBX_AddBodyHdr(BT_HDR *p_pkt, const uint8_t *p_body, uint16_t len, BOOLEAN end) {
  return OBX_AddByteStrHdr(p_pkt, end ? OBX_HI_BODY_END : OBX_HI_BODY, p_body, len);
}

BOOLEAN OBX_AddLengthHdr(BT_HDR *p_pkt, uint32_t len) {
  return OBX_Add4ByteHdr(p_pkt, OBX_HI_LENGTH, len);
}

BOOLEAN OBX_AddPermissionHdr(BT_HDR *p_pkt, uint8_t user, uint8_t group, uint8_t other) {
  return OBX_Add4ByteHdr(p_pkt, OBX_HI_PERMISSION,
                         (static_cast<uint32_t>(user) << 16) | (group << 8) | other);
}

BOOLEAN OBX_AddAppParamHdr(BT_HDR *p_pkt, const tOBX_TRIPLET *p_triplet, uint8_t num) {
  return OBX_AddTriplet(p_pkt, OBX_HI_APP_PARMS, p_triplet, num);
}

BOOLEAN OBX_AddUtf8NameHdr(BT_HDR *p_pkt, const char *p_name) {
  return add_utf8_hdr(p_pkt, OBX_HI_NAME, p_name, true);
}
BOOLEAN OBX_AddUtf8DescrHdr(BT_HDR *p_pkt, const char *p_descr) {
  if (p_descr == nullptr) return FALSE;
  return add_utf8_hdr(p_pkt, OBX_HI_DESCRIPTION, p_descr, false);
}
BOOLEAN OBX_AddUtf8DestNameHdr(BT_HDR *p_pkt, const char *p_dest) {
  if (p_dest == nullptr) return FALSE;
  return add_utf8_hdr(p_pkt, OBX_HI_DEST_NAME, p_dest, false);
}

uint8_t *OBX_AddByteStrStart(BT_HDR *p_pkt, uint16_t *p_len) {
  if (p_pkt == nullptr || p_len == nullptr) return nullptr;
  uint16_t room = p_pkt->layer_specific;
  // Less than a header's id and length left: nothing can be written in place.
  if (room < 3) {
    *p_len = 0;
    return nullptr;
  }
  if (*p_len == 0 || *p_len >= room - 2) *p_len = static_cast<uint16_t>(room - 3);
  return pkt_end(p_pkt) + 3;
}

uint8_t *OBX_AddBodyStart(BT_HDR *p_pkt, uint16_t *p_len) { return OBX_AddByteStrStart(p_pkt, p_len); }

void OBX_AddBodyEnd(BT_HDR *p_pkt, uint8_t *, uint16_t len, BOOLEAN end) {
  if (p_pkt == nullptr) return;
  uint32_t size = 3u + len;
  if (size > p_pkt->layer_specific) {
    OBX_TRACE_ERROR("OBX_AddBodyEnd: %d bytes do not fit in %d", len, p_pkt->layer_specific);
    return;
  }
  uint8_t *p = pkt_end(p_pkt);
  p[0] = end ? OBX_HI_BODY_END : OBX_HI_BODY;
  put_be16(p + 1, static_cast<uint16_t>(size));
  commit_hdr(p_pkt, static_cast<uint16_t>(size));
}

uint8_t *OBX_CheckHdr(BT_HDR *p_pkt, uint8_t id) { return find_hdr(p_pkt, id, nullptr); }

uint8_t *OBX_CheckNext(BT_HDR *p_pkt, uint8_t *p_start, uint8_t id) {
  if (p_pkt) OBX_TRACE_DEBUG("OBX_CheckNext: remain: %d len:%d", 0, p_pkt->len);
  return find_hdr(p_pkt, id, p_start);
}

uint16_t OBX_ReadHdrLen(BT_HDR *p_pkt, uint8_t id) {
  uint8_t *p = OBX_CheckHdr(p_pkt, id);
  if (p == nullptr) return 0xFFFF;
  uint8_t *first, *end;
  hdr_range(p_pkt, &first, &end);
  return obx_hdr_size(p, static_cast<int>(end - p));
}

BOOLEAN OBX_Read1ByteHdr(BT_HDR *p_pkt, uint8_t id, uint8_t *p_data) {
  if ((id & OBX_HI_TYPE_MASK) != OBX_HI_TYPE_BYTE || p_data == nullptr) return FALSE;
  uint8_t *p = OBX_CheckHdr(p_pkt, id);
  if (p == nullptr) return FALSE;
  *p_data = p[1];
  return TRUE;
}

BOOLEAN OBX_Read4ByteHdr(BT_HDR *p_pkt, uint8_t id, uint32_t *p_data) {
  if ((id & OBX_HI_TYPE_MASK) != OBX_HI_TYPE_INT || p_data == nullptr) return FALSE;
  uint8_t *p = OBX_CheckHdr(p_pkt, id);
  if (p == nullptr) return FALSE;
  *p_data = (static_cast<uint32_t>(p[1]) << 24) | (p[2] << 16) | (p[3] << 8) | p[4];
  return TRUE;
}

BOOLEAN OBX_ReadLengthHdr(BT_HDR *p_pkt, uint32_t *p_len) {
  return OBX_Read4ByteHdr(p_pkt, OBX_HI_LENGTH, p_len);
}

BOOLEAN OBX_ReadPermissionHdr(BT_HDR *p_pkt, uint8_t *p_user, uint8_t *p_group, uint8_t *p_other) {
  uint32_t v;
  if (!OBX_Read4ByteHdr(p_pkt, OBX_HI_PERMISSION, &v)) return FALSE;
  if (p_user) *p_user = static_cast<uint8_t>(v >> 16);
  if (p_group) *p_group = static_cast<uint8_t>(v >> 8);
  if (p_other) *p_other = static_cast<uint8_t>(v);
  return TRUE;
}

BOOLEAN OBX_ReadByteStrHdr(BT_HDR *p_pkt, uint8_t id, uint8_t **p_data, uint16_t *p_len,
                           uint8_t next) {
  if (p_data == nullptr || p_len == nullptr) return FALSE;
  *p_len = 0;
  *p_data = nullptr;
  if (next == 0xFF || (id & OBX_HI_TYPE_MASK) == OBX_HI_TYPE_BYTE ||
      (id & OBX_HI_TYPE_MASK) == OBX_HI_TYPE_INT)
    return FALSE;
  uint8_t *p = OBX_CheckHdr(p_pkt, id);
  if (p == nullptr) return FALSE;
  uint8_t *first, *end;
  hdr_range(p_pkt, &first, &end);
  uint16_t size = obx_hdr_size(p, static_cast<int>(end - p));
  for (uint8_t i = 0; i < next; ++i) {
    p += size;
    if (p >= end || p[0] != id) return FALSE;
    size = obx_hdr_size(p, static_cast<int>(end - p));
    if (size == 0) return FALSE;
  }
  *p_data = p + 3;
  *p_len = static_cast<uint16_t>(size - 3);
  return TRUE;
}

BOOLEAN OBX_ReadTargetHdr(BT_HDR *p_pkt, uint8_t **p_target, uint16_t *p_len, uint8_t next) {
  return OBX_ReadByteStrHdr(p_pkt, OBX_HI_TARGET, p_target, p_len, next);
}
BOOLEAN OBX_ReadWhoHdr(BT_HDR *p_pkt, uint8_t **p_who, uint16_t *p_len) {
  return OBX_ReadByteStrHdr(p_pkt, OBX_HI_WHO, p_who, p_len, 0);
}
BOOLEAN OBX_ReadTypeHdr(BT_HDR *p_pkt, uint8_t **p_type, uint16_t *p_len) {
  return OBX_ReadByteStrHdr(p_pkt, OBX_HI_TYPE, p_type, p_len, 0);
}

uint8_t OBX_ReadBodyHdr(BT_HDR *p_pkt, uint8_t **p_body, uint16_t *p_len, BOOLEAN *p_end) {
  uint8_t *body = nullptr, *eob = nullptr;
  uint16_t body_len = 0, eob_len = 0;
  uint8_t found = 0;
  if (OBX_ReadByteStrHdr(p_pkt, OBX_HI_BODY, &body, &body_len, 0)) ++found;
  if (OBX_ReadByteStrHdr(p_pkt, OBX_HI_BODY_END, &eob, &eob_len, 0)) ++found;
  bool only_eob = eob && !body;
  if (p_body) *p_body = only_eob ? eob : body;
  if (p_len) *p_len = only_eob ? eob_len : body_len;
  if (p_end) *p_end = only_eob ? TRUE : FALSE;
  return found;
}

BOOLEAN OBX_ReadTriplet(BT_HDR *p_pkt, uint8_t id, tOBX_TRIPLET *p_triplet, uint8_t *p_num) {
  if (p_num == nullptr) return FALSE;
  uint8_t *data;
  uint16_t len;
  uint8_t max = *p_num;
  *p_num = 0;
  if (!OBX_ReadByteStrHdr(p_pkt, id, &data, &len, 0)) return FALSE;
  uint8_t count = 0;
  uint16_t pos = 0;
  while (count < max && p_triplet && pos + 2 <= len) {
    uint8_t tag = data[pos], tlen = data[pos + 1];
    OBX_TRACE_DEBUG("OBX_ReadTriplet: count: %d, tag: %x, len: %d", count, tag, tlen);
    if (pos + 2 + tlen > len) break;  // the value runs past the header
    p_triplet[count].tag = tag;
    p_triplet[count].len = tlen;
    p_triplet[count].p_array = data + pos + 2;
    ++count;
    pos = static_cast<uint16_t>(pos + 2 + tlen);
  }
  *p_num = count;
  return TRUE;
}

BOOLEAN OBX_ReadAppParamHdr(BT_HDR *p_pkt, uint8_t *p_tag, uint8_t **p_app_param, uint8_t *p_len,
                            uint8_t next) {
  tOBX_TRIPLET trip[3];
  uint8_t num = 3;
  if (!OBX_ReadTriplet(p_pkt, OBX_HI_APP_PARMS, trip, &num) || next >= num) return FALSE;
  OBX_TRACE_DEBUG("OBX_ReadAppParamHdr: next: %d, tag: %x, len: %d", next, trip[next].tag,
                  trip[next].len);
  if (p_tag) *p_tag = trip[next].tag;
  if (p_app_param) *p_app_param = trip[next].p_array;
  if (p_len) *p_len = trip[next].len;
  return TRUE;
}

BOOLEAN OBX_ReadUnicodeHdr(BT_HDR *p_pkt, uint8_t id, uint16_t *p_name, uint16_t *p_len) {
  if (p_name == nullptr || p_len == nullptr || (id & OBX_HI_TYPE_MASK) != OBX_HI_TYPE_UNIC)
    return FALSE;
  uint16_t room = *p_len;
  *p_len = 0;
  uint8_t *p = OBX_CheckHdr(p_pkt, id);
  if (p == nullptr) return FALSE;
  uint8_t *first, *end;
  hdr_range(p_pkt, &first, &end);
  uint16_t copied = 0;
  while (p && copied < room) {
    uint16_t size = obx_hdr_size(p, static_cast<int>(end - p));
    uint16_t units = static_cast<uint16_t>((size - 3) / 2);
    for (uint16_t i = 0; i < units && copied < room; ++i) p_name[copied++] = be16(p + 3 + 2 * i);
    p = OBX_CheckNext(p_pkt, p + size, id);
  }
  *p_len = copied;
  return TRUE;
}

BOOLEAN OBX_ReadUtf8NameHdr(BT_HDR *p_pkt, uint8_t *p_name, uint16_t max_len) {
  return read_utf8_hdr(p_pkt, OBX_HI_NAME, p_name, max_len);
}
BOOLEAN OBX_ReadUtf8DescrHdr(BT_HDR *p_pkt, uint8_t *p_descr, uint16_t max_len) {
  return read_utf8_hdr(p_pkt, OBX_HI_DESCRIPTION, p_descr, max_len);
}
BOOLEAN OBX_ReadUtf8DestNameHdr(BT_HDR *p_pkt, uint8_t *p_dest, uint16_t max_len) {
  return read_utf8_hdr(p_pkt, OBX_HI_DEST_NAME, p_dest, max_len);
}

uint8_t OBX_ReadNumHdrs(BT_HDR *p_pkt, uint8_t *p_num_body) {
  uint8_t num = 0, body = 0;
  uint8_t *p, *end;
  if (hdr_range(p_pkt, &p, &end)) {
    while (p < end && num < 0xFF) {
      uint16_t size = obx_hdr_size(p, static_cast<int>(end - p));
      if (size == 0) break;
      ++num;
      if (p[0] == OBX_HI_BODY || p[0] == OBX_HI_BODY_END) ++body;
      p += size;
    }
  }
  if (p_num_body) *p_num_body = body;
  return num;
}
