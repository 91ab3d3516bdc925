/*
 * Walks a btsnoop capture held in memory and hands each record to a callback. The 16-byte file
 * header is checked first, then every record is validated before the callback sees it. The walk
 * ends at the end of the data, at the first bad record or when the callback returns false.
 */
#include "btsnoop_read.h"

#include <cstdio>
#include <cstring>

namespace {

uint32_t be32(const uint8_t *p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace

BtSnoopReadStatus btsnoop_read(const uint8_t *p, size_t len, BtSnoopRecordFn fn, void *ctx,
                               size_t *n_records, char *err, size_t err_len) {
  size_t n = 0;
  // Also reports how many records were delivered before the failure; err and n_records are both
  // optional.
  auto fail = [&](BtSnoopReadStatus st, const char *fmt, auto... args) {
    if (err != nullptr && err_len > 0) std::snprintf(err, err_len, fmt, args...);
    if (n_records) *n_records = n;
    return st;
  };
  if (p == nullptr || len < 16) return fail(BTSNOOP_READ_BAD_HEADER, "%s", "file header cut short");
  if (std::memcmp(p, "btsnoop\0", 8) != 0)
    return fail(BTSNOOP_READ_BAD_HEADER, "%s", "not a btsnoop file (bad identification pattern)");
  if (be32(p + 8) != 1) return fail(BTSNOOP_READ_BAD_HEADER, "unsupported version %u", be32(p + 8));
  if (be32(p + 12) != 1002)
    return fail(BTSNOOP_READ_BAD_DATALINK, "datalink %u is not HCI UART (1002)", be32(p + 12));
  size_t off = 16;
  while (off < len) {
    if (len - off < 24)
      return fail(BTSNOOP_READ_CUT_RECORD, "record %zu at offset %zu: header cut short (%zu of 24 bytes)",
                  n + 1, off, len - off);
    BtSnoopRecord r;
    const uint8_t *h = p + off;
    r.orig_len = be32(h);
    r.incl_len = be32(h + 4);
    r.flags = be32(h + 8);
    r.drops = be32(h + 12);
    r.timestamp_us = (static_cast<uint64_t>(be32(h + 16)) << 32) | be32(h + 20);
    r.offset = off;
    // Testing for zero first keeps incl_len - 1 from wrapping; the largest accepted length is
    // kBtSnoopMaxPacket + 1.
    if (r.incl_len == 0 || r.incl_len > r.orig_len || r.incl_len - 1 > kBtSnoopMaxPacket)
      return fail(BTSNOOP_READ_BAD_RECORD, "record %zu at offset %zu: bad lengths (original %u, included %u)",
                  n + 1, off, r.orig_len, r.incl_len);
    if (len - off - 24 < r.incl_len)
      return fail(BTSNOOP_READ_CUT_RECORD, "record %zu at offset %zu: cut short (%zu of %u bytes)", n + 1,
                  off, len - off - 24, r.incl_len);
    // Points into the caller's buffer without copying, so it is valid only as long as that buffer.
    r.data = h + 24;
    off += 24 + r.incl_len;
    // A record at which the callback stops is not counted.
    if (fn != nullptr && !fn(ctx, r)) {
      if (n_records) *n_records = n;
      return BTSNOOP_READ_STOPPED;
    }
    ++n;
  }
  if (n_records) *n_records = n;
  return BTSNOOP_READ_OK;
}
