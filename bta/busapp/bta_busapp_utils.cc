// The picture-push exchange's protocol: the application hash, the inquiry-response item,
// the search that recognises a peer, who connects, and the find-and-connect message.
#include <cstring>

#include "bta_busapp_int.h"
#include "utl.h"

namespace {
// The hash, application data, callback and peer details used below all live in this one control
// block, so these functions work on a single exchange at a time rather than on state kept per
// handle.
tBTA_BUSAPP_CB &cb = bta_busapp_cb;
const tBTA_BUSAPP_OPS &o() { return bta_busapp_ops(); }

// Each byte is widened to UINT32 before its shift, because a plain UINT8 promotes to signed int
// and a top byte of 0x80 or more shifted by 24 would not fit. Bytes 78 56 34 12 give 0x12345678.
UINT32 le32(const UINT8 *p) {
  return static_cast<UINT32>(p[0]) | static_cast<UINT32>(p[1]) << 8 | static_cast<UINT32>(p[2]) << 16 |
         static_cast<UINT32>(p[3]) << 24;
}
UINT32 be32(const UINT8 *p) {
  return static_cast<UINT32>(p[0]) << 24 | static_cast<UINT32>(p[1]) << 16 | static_cast<UINT32>(p[2]) << 8 |
         static_cast<UINT32>(p[3]);
}
UINT16 be16(const UINT8 *p) { return static_cast<UINT16>(p[0] << 8 | p[1]); }
void put_be16(UINT8 *p, UINT16 v) {
  p[0] = static_cast<UINT8>(v >> 8);
  p[1] = static_cast<UINT8>(v);
}

// Each line uses values the line before has just changed, and the arithmetic relies on unsigned
// wraparound. Reordering a step or altering a shift changes every hash, and peers holding the old
// result would no longer match.
void mix(UINT32 &a, UINT32 &b, UINT32 &c) {
  a -= b; a -= c; a ^= c >> 13;
  b -= c; b -= a; b ^= a << 8;
  c -= a; c -= b; c ^= b >> 13;
  a -= b; a -= c; a ^= c >> 12;
  b -= c; b -= a; b ^= a << 16;
  c -= a; c -= b; c ^= b >> 5;
  a -= b; a -= c; a ^= c >> 3;
  b -= c; b -= a; b ^= a << 10;
  c -= a; c -= b; c ^= b >> 15;
}

// Here max counts characters without the terminator, so p_dst must have room for max + 1 bytes.
void copy_name(char *p_dst, const char *p_src, size_t max) {
  size_t n = 0;
  while (n < max && p_src[n] != '\0') ++n;
  memcpy(p_dst, p_src, n);
  p_dst[n] = '\0';
}
}  // namespace

UINT32 bta_busapp_calculate_hash(UINT32 initval, const UINT8 *p, UINT32 len) {
  UINT32 a = 0x9E3779B9, b = 0x9E3779B9, c = initval;
  UINT32 left = len;
  // Whole 12-byte blocks are mixed here and the switch takes the 0 to 11 bytes left. For 30 bytes,
  // two blocks are mixed and left is 6, so entry is at case 6 and falls through to case 1.
  while (left >= 12) {
    a += le32(p);
    b += le32(p + 4);
    c += le32(p + 8);
    mix(a, b, c);
    p += 12;
    left -= 12;
  }
  // The full length goes in, not the remainder, so inputs that differ only in trailing zero bytes
  // still feed different values to the last mix.
  c += len;
  // The low byte of c holds the length: the tail's bytes 8 to 10 go above it.
  switch (left) {
    case 11: c += static_cast<UINT32>(p[10]) << 24; [[fallthrough]];
    case 10: c += static_cast<UINT32>(p[9]) << 16; [[fallthrough]];
    case 9: c += static_cast<UINT32>(p[8]) << 8; [[fallthrough]];
    case 8: b += static_cast<UINT32>(p[7]) << 24; [[fallthrough]];
    case 7: b += static_cast<UINT32>(p[6]) << 16; [[fallthrough]];
    case 6: b += static_cast<UINT32>(p[5]) << 8; [[fallthrough]];
    case 5: b += p[4]; [[fallthrough]];
    case 4: a += static_cast<UINT32>(p[3]) << 24; [[fallthrough]];
    case 3: a += static_cast<UINT32>(p[2]) << 16; [[fallthrough]];
    case 2: a += static_cast<UINT32>(p[1]) << 8; [[fallthrough]];
    case 1: a += p[0]; break;
    default: break;
  }
  mix(a, b, c);
  return c;
}

UINT32 bta_busapp_get_hash(const char *p_name) {
  // A null name yields the bare seed, whereas an empty name still goes through the final mix with
  // length 0.
  if (p_name == nullptr) return BTA_BUSAPP_HASH_SEED;
  constexpr size_t kMaxChars = 128;
  UINT8 wide[2 * kMaxChars];
  size_t n = 0;
  // Every character becomes two bytes, low byte first with a zero above it, so "AB" is hashed as
  // 41 00 42 00 with length 4. Characters past the 128th are ignored, so names that agree up to
  // there share a hash.
  while (n < kMaxChars && p_name[n] != '\0') {
    wide[2 * n] = static_cast<UINT8>(p_name[n]);
    wide[2 * n + 1] = 0;
    ++n;
  }
  return bta_busapp_calculate_hash(BTA_BUSAPP_HASH_SEED, wide, static_cast<UINT32>(2 * n));
}

BOOLEAN bta_busapp_search_zelk_aware(const UINT8 *p_block, UINT8 len) {
  // The shortest useful block is 8 bytes: 2 of company id, 2 of item header and 4 of hash.
  if (p_block == nullptr || len <= 7) return FALSE;
  if (static_cast<UINT16>(p_block[0] | p_block[1] << 8) != BTA_BUSAPP_COMPANY_ID) return FALSE;
  // Each item {tag, length, data} counts only when it lies inside the block.
  size_t at = 2;
  while (at + 2 <= len) {
    const UINT8 tag = p_block[at];
    const UINT8 ilen = p_block[at + 1];
    if (at + 2 + ilen > len) break;
    if (tag == BTA_BUSAPP_EIR_TAG && ilen == 4) {
      // The hash is little-endian in the inquiry response but big-endian in the find-and-connect
      // message, so the two readers are not interchangeable.
      const UINT32 hash = le32(p_block + at + 2);
      if (hash == cb.hash) {
        APPL_TRACE_DEBUG("bta_busapp_search_zelk_aware(): Found hash:0x%08X", hash);
        return TRUE;
      }
    }
    // Items with another tag, length or hash are stepped over, so a matching hash may come later
    // in the block. An empty item still advances by its 2 header bytes, which keeps the loop
    // moving.
    at += 2 + static_cast<size_t>(ilen);
  }
  return FALSE;
}

// Bytes compare as unsigned values from index 0, so two devices with different addresses reach
// opposite answers without negotiating. Equal addresses give FALSE.
BOOLEAN bta_busapp_local_wins(const BD_ADDR local, const BD_ADDR peer) {
  return memcmp(local, peer, BD_ADDR_LEN) > 0 ? TRUE : FALSE;
}

void bta_busapp_search_cback(tBTA_DM_SEARCH_EVT event, tBTA_DM_SEARCH *p_data) {
  APPL_TRACE_DEBUG("bta_busapp_search_cback event=%d", event);
  if (event == BTA_DM_INQ_CMPL_EVT) {
    APPL_TRACE_EVENT("BTA_DM_INQ_CMPL_EVT");
    if (BT_HDR *p = bta_sys_get_msg(BTA_BUSAPP_SEARCH_CMPL_EVT, 0)) bta_sys_sendmsg(p);
    return;
  }
  if (event != BTA_DM_INQ_RES_EVT || p_data == nullptr) return;
  const tBTA_DM_INQ_RES &r = p_data->inq_res;
  APPL_TRACE_EVENT("BTA_DM_INQ_RES_EVT: BDADDR:%02X%02X%02X%02X%02X%02X", r.bd_addr[0], r.bd_addr[1], r.bd_addr[2],
                   r.bd_addr[3], r.bd_addr[4], r.bd_addr[5]);
  if (r.p_eir == nullptr) return;
  UINT8 len = 0;
  // 0xFF is the manufacturer-specific EIR type, whose data starts with the company id that the
  // search checks first.
  const UINT8 *p_block = BTA_CheckEirData(r.p_eir, 0xFF, &len);
  if (p_block == nullptr || !bta_busapp_search_zelk_aware(p_block, len)) return;
  APPL_TRACE_EVENT("Found BUSAPP");
  BT_HDR *p_msg = bta_sys_get_msg(BTA_BUSAPP_SEARCH_RES_EVT, sizeof(tBTA_BUSAPP_SEARCH_RES));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_BUSAPP_SEARCH_RES>(p_msg);
  bdcpy(p->bd_addr, r.bd_addr);
  p->rssi = r.rssi;
  UINT8 nlen = 0;
  // The complete local name (0x09) is preferred, with the shortened one (0x08) as fallback. EIR
  // names carry a length and no terminator, hence the clamp and the added '\0'.
  const UINT8 *p_name = BTA_CheckEirData(r.p_eir, 0x09, &nlen);
  if (p_name == nullptr) p_name = BTA_CheckEirData(r.p_eir, 0x08, &nlen);
  if (p_name != nullptr) {
    const size_t n = nlen < BTA_BUSAPP_PEER_NAME_LEN - 1 ? nlen : BTA_BUSAPP_PEER_NAME_LEN - 1;
    memcpy(p->name, p_name, n);
    p->name[n] = '\0';
  }
  APPL_TRACE_DEBUG("Found a device [%s]", p->name);
  bta_sys_sendmsg(p_msg);
}

// Writes a type byte, a two-byte length, the hash item and, if there is application data, a data
// item. p_buf must hold 13 + n bytes, and the return value is the total to send.
UINT16 bta_busapp_build_find_and_connect_msg(UINT8 type, UINT8 *p_buf) {
  const UINT16 n = cb.app_data_len;
  p_buf[0] = type;
  // The length excludes the 3 header bytes. The hash item takes 7 (tag, two length bytes, four of
  // hash) and the data item 3 + n, so 5 data bytes declare 15 and send 18.
  put_be16(p_buf + 1, static_cast<UINT16>(n > 0 ? 10 + n : 7));
  p_buf[3] = BTA_BUSAPP_TAG_HASH;
  put_be16(p_buf + 4, 4);
  for (int i = 0; i < 4; ++i) p_buf[6 + i] = static_cast<UINT8>(cb.hash >> (24 - 8 * i));
  if (n == 0) return 10;
  p_buf[10] = BTA_BUSAPP_TAG_DATA;
  put_be16(p_buf + 11, n);
  memcpy(p_buf + 13, cb.app_data, n);
  return static_cast<UINT16>(13 + n);
}

BOOLEAN bta_busapp_send_find_and_connect_msg(UINT16 handle, UINT8 type) {
  UINT8 buf[BTA_BUSAPP_MSG_MAX];
  const UINT16 len = bta_busapp_build_find_and_connect_msg(type, buf);
  UINT16 written = 0;
  // A partial write counts as failure, since the receiver refuses a message whose declared length
  // differs from the bytes read.
  if (o().conn_write(handle, buf, len, &written) != GAP_SUCCESS || written != len) {
    APPL_TRACE_ERROR("GAP_ConnWriteData failed");
    return FALSE;
  }
  return TRUE;
}

// On success *p_data points into the caller's buffer and lives only as long as it does. It stays
// null when the message carries just the hash.
BOOLEAN bta_busapp_parse_find_and_connect_msg(const UINT8 *p, UINT16 len, UINT8 type, const UINT8 **p_data,
                                              UINT16 *p_data_len) {
  *p_data = nullptr;
  *p_data_len = 0;
  if (len < 10 || p[0] != type) {
    APPL_TRACE_WARNING("BUSAPP: message of %d bytes, type 0x%02x refused", len, len > 0 ? p[0] : 0);
    return FALSE;
  }
  // The declared length must be the bytes read.
  const UINT16 declared = be16(p + 1);
  // The sum is done in unsigned int, so a declared length near 65535 cannot wrap round to match a
  // small len.
  if (declared + 3u != len) {
    APPL_TRACE_WARNING("BUSAPP: length %d against %d bytes read: refused", declared, len);
    return FALSE;
  }
  const UINT32 hash = be32(p + 6);
  APPL_TRACE_DEBUG("BUSAPP received hash:0x%08X", hash);
  if (p[3] != BTA_BUSAPP_TAG_HASH || be16(p + 4) != 4 || hash != cb.hash) {
    APPL_TRACE_WARNING("BUSAPP: wrong hash item (tag %d, length %d, hash 0x%08X)", p[3], be16(p + 4), hash);
    return FALSE;
  }
  if (len == 10) return TRUE;
  APPL_TRACE_DEBUG("BUSAPP received data");
  // With 11 or 12 bytes the item's length field is incomplete, so it is not read and the
  // placeholder 0xFFFF stands in until the check below refuses the message.
  const UINT16 n = len >= 13 ? be16(p + 11) : 0xFFFF;
  if (len < 13 || p[10] != BTA_BUSAPP_TAG_DATA || n > BTA_BUSAPP_DATA_LEN || 13u + n != len) {
    APPL_TRACE_WARNING("BUSAPP: application data item malformed: refused");
    return FALSE;
  }
  *p_data = p + 13;
  *p_data_len = n;
  return TRUE;
}

BOOLEAN bta_busapp_process_find_and_connect_msg(UINT16 handle, UINT8 type) {
  UINT8 buf[BTA_BUSAPP_MSG_MAX];
  UINT16 len = 0;
  if (o().conn_read(handle, buf, sizeof(buf), &len) != GAP_SUCCESS) {
    APPL_TRACE_ERROR("GAP_ConnReadData failed");
    return FALSE;
  }
  const UINT8 *p_data = nullptr;
  UINT16 n = 0;
  if (!bta_busapp_parse_find_and_connect_msg(buf, len, type, &p_data, &n)) return FALSE;
  // A data item of length 0 still has a non-null pointer, so the callback runs with len 0; a
  // hash-only message succeeds without calling it. The pointer refers to the local buf, so the
  // callback must copy whatever it wants to keep.
  if (p_data != nullptr && cb.p_cback != nullptr) {
    tBTA_BUSAPP data{};
    data.app_data.len = n;
    data.app_data.p_data = p_data;
    cb.p_cback(BTA_BUSAPP_APP_DATA_EVT, &data);
  }
  return TRUE;
}

// Completes the name lookup started by bta_busapp_get_rem_bd_addr_and_name when no stored name was
// found. A failed lookup leaves the name empty.
void bta_busapp_gap_name_cback(UINT16, void *p_data) {
  const auto *p = static_cast<const tBTM_REMOTE_DEV_NAME *>(p_data);
  if (p != nullptr && p->status == 0) {
    const size_t n = p->length < BTA_BUSAPP_PEER_NAME_LEN - 1 ? p->length : BTA_BUSAPP_PEER_NAME_LEN - 1;
    memcpy(cb.peer_name, p->remote_bd_name, n);
    cb.peer_name[n] = '\0';
  } else {
    cb.peer_name[0] = '\0';
  }
}

void bta_busapp_get_rem_bd_addr_and_name(UINT16 handle) {
  const UINT8 *p_addr = o().conn_remote_addr(handle);
  if (p_addr == nullptr) {
    APPL_TRACE_ERROR("GAP_ConnGetRemoteAddr failed");
    memset(cb.peer_bd_addr, 0, BD_ADDR_LEN);
    cb.peer_name[0] = '\0';
    return;
  }
  bdcpy(cb.peer_bd_addr, p_addr);
  cb.peer_known = TRUE;
  if (const char *p_name = o().read_dev_name(cb.peer_bd_addr); p_name != nullptr && p_name[0] != '\0') {
    copy_name(cb.peer_name, p_name, BTA_BUSAPP_PEER_NAME_LEN - 1);
    return;
  }
  // Cleared before the request, so an earlier peer's name is not shown while waiting and a name
  // delivered by the callback is not wiped afterwards. If the request is not started, the name
  // stays empty.
  cb.peer_name[0] = '\0';
  if (o().get_remote_name(cb.peer_bd_addr, bta_busapp_gap_name_cback) != GAP_CMD_INITIATED)
    APPL_TRACE_ERROR("GAP_GetRemoteDeviceName failed");
}
