/*
 * Converts numbers to and from big-endian bytes one byte at a time, so the host's byte order plays
 * no part. Reads advance the request buffer and writes append to the reply, so the order of a
 * handler's calls must follow the message layout.
 */
#include "mobex_fields.h"

#include <cstring>


uint8_t smldsMObexReadU8(ByteBuffer *buf, uint8_t fallback) {
  uint8_t v = 0;
  if (buf == nullptr || buf->length < 1 || mxcBufferRead(buf, &v, 1) != MXC_OK) return fallback;
  return v;
}

uint16_t smldsMObexReadU16(ByteBuffer *buf, uint16_t fallback) {
  uint8_t b[2];
  if (buf == nullptr || buf->length < 2 || mxcBufferRead(buf, b, 2) != MXC_OK) return fallback;
  return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

uint32_t smldsMObexReadU32(ByteBuffer *buf, uint32_t fallback) {
  uint8_t b[4];
  if (buf == nullptr || buf->length < 4 || mxcBufferRead(buf, b, 4) != MXC_OK) return fallback;
  // The casts keep a high first byte from being shifted into the sign bit of an int. Bytes 00 01
  // 02 03 give 66051.
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[2]) << 8 | b[3];
}

uint32_t smldsMObexLeft(const ByteBuffer *buf) { return buf ? buf->length : 0; }

std::string smldsMObexRestText(const ByteBuffer *buf) {
  if (buf == nullptr || buf->length == 0) return {};
  const char *p = reinterpret_cast<const char *>(buf->read_pos);
  // The buffer need not hold a NUL, so the scan is bounded by its length.
  return std::string(p, strnlen(p, buf->length));
}

void smldsMObexPutU8(ByteBuffer *out, uint8_t v) { mxcBufferAppend(out, &v, 1); }

void smldsMObexPutU16(ByteBuffer *out, uint16_t v) {
  uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  mxcBufferAppend(out, b, 2);
}

void smldsMObexPutU32(ByteBuffer *out, uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  mxcBufferAppend(out, b, 4);
}

void smldsMObexPutStatus(ByteBuffer *out_params, uint16_t status) {
  smldsMObexPutU16(out_params, status);
}

uint16_t smldsMObexMapStatus(const MObexStatusMap &map, uint8_t result) {
  // The first row for a result wins.
  for (uint32_t i = 0; i < map.count; ++i)
    if (map.rows[i].first == result) return map.rows[i].second;
  return result == 0 ? 0 : map.other;
}
