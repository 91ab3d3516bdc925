// Field reading and reply writing shared by the m-obex handlers: request fields come off
// the front of the App-Parameters or body (big-endian, a short read leaves the default
// and consumes nothing); numbers go out big-endian, text without its NUL.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "mxc_bytebuffer.h"

uint8_t smldsMObexReadU8(ByteBuffer *buf, uint8_t fallback = 0);
uint16_t smldsMObexReadU16(ByteBuffer *buf, uint16_t fallback = 0);
uint32_t smldsMObexReadU32(ByteBuffer *buf, uint32_t fallback = 0);
// Bytes left to read.
uint32_t smldsMObexLeft(const ByteBuffer *buf);
// The unread rest as text (an embedded NUL ends what the adapters see); consumes nothing.
std::string smldsMObexRestText(const ByteBuffer *buf);

void smldsMObexPutU8(ByteBuffer *out, uint8_t v);
void smldsMObexPutU16(ByteBuffer *out, uint16_t v);
void smldsMObexPutU32(ByteBuffer *out, uint32_t v);
// The u16 status, big-endian, as the last item of the out parameters.
void smldsMObexPutStatus(ByteBuffer *out_params, uint16_t status);

// Adapter result -> reply status. Results not in the table: `other` (0 stays 0 unless the
// table says otherwise).
struct MObexStatusMap {
  const std::pair<uint8_t, uint16_t> *rows;
  uint32_t count;
  uint16_t other;
};
uint16_t smldsMObexMapStatus(const MObexStatusMap &map, uint8_t result);
