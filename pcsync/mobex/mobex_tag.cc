/*
 * Reads and writes the tagged fields of the message commands. Both directions look up the field id
 * in kMObexTags, and the type found there decides the width of the value. A read takes a field off
 * the front of the body only after its whole header and value length have been checked, so callers
 * can probe for optional fields in order.
 */
#include "mobex_tag.h"

#include <cstring>

#include "mobex_fields.h"

namespace {

uint32_t be32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

MObexTagType type_of(uint32_t tag) { return static_cast<MObexTagType>((tag >> 16) & 0xFF); }

}  // namespace

MObexTagRead smldsMObexTagRead(ByteBuffer *body, uint16_t id, uint32_t *number,
                               std::string *text) {
  uint32_t tag = smldsMObexTagOf(id);
  uint32_t left = smldsMObexLeft(body);
  // An id outside the table has tag 0 and counts as absent; the length test keeps be32 inside the
  // body.
  if (tag == 0 || left < 4 || be32(body->read_pos) != tag) return MObexTagRead::kAbsent;
  const uint8_t *v = body->read_pos + 4;
  uint32_t room = left - 4;
  uint32_t take = 0;
  switch (type_of(tag)) {
    case MOBEX_TAG_BYTE:
      if (room < 1) return MObexTagRead::kMalformed;
      if (number) *number = v[0];
      take = 4 + 1;
      break;
    case MOBEX_TAG_U16:
      if (room < 2) return MObexTagRead::kMalformed;
      if (number) *number = static_cast<uint32_t>(v[0] << 8 | v[1]);
      take = 4 + 2;
      break;
    case MOBEX_TAG_U32:
      if (room < 4) return MObexTagRead::kMalformed;
      if (number) *number = be32(v);
      take = 4 + 4;
      break;
    case MOBEX_TAG_TEXT: {
      if (room < 4) return MObexTagRead::kMalformed;
      uint32_t length = be32(v);
      // L counts the u16 2 and the text with its NUL: at least 3, and all of it in the body.
      if (length < 3 || length > room - 4) return MObexTagRead::kMalformed;
      const char *chars = reinterpret_cast<const char *>(v + 4 + 2);
      // Stops at the first NUL but never goes past the L - 2 bytes of the value, even if no NUL
      // was sent.
      if (text) text->assign(chars, strnlen(chars, length - 2));
      take = 4 + 4 + length;
      break;
    }
    case MOBEX_TAG_RAW:
      if (room < 4) return MObexTagRead::kMalformed;
      if (number) *number = be32(v);
      take = 4 + 4;  // the data stays in the body
      break;
  }
  // Reached only when every check has passed, so an absent or malformed field leaves the body
  // where it was.
  mxcBufferRead(body, nullptr, take);
  return MObexTagRead::kRead;
}

// The value is cut to the width of the field: 0x123 in a byte field goes out as 0x23.
void smldsMObexTagPutNumber(ByteBuffer *out, uint16_t id, uint32_t value) {
  uint32_t tag = smldsMObexTagOf(id);
  smldsMObexPutU32(out, tag);
  switch (type_of(tag)) {
    case MOBEX_TAG_BYTE: smldsMObexPutU8(out, static_cast<uint8_t>(value)); break;
    case MOBEX_TAG_U16: smldsMObexPutU16(out, static_cast<uint16_t>(value)); break;
    default: smldsMObexPutU32(out, value); break;
  }
}

void smldsMObexTagPutText(ByteBuffer *out, uint16_t id, const char *text) {
  uint32_t n = text ? static_cast<uint32_t>(std::strlen(text)) : 0;
  smldsMObexPutU32(out, smldsMObexTagOf(id));
  // Counts the u16, the text and its NUL: "abc" gives L = 6 and a field of 14 bytes with tag and
  // length. A null text is sent as an empty one with L = 3.
  smldsMObexPutU32(out, n + 3);
  smldsMObexPutU16(out, 2);
  if (n) mxcBufferAppend(out, text, n);
  smldsMObexPutU8(out, 0);
}

void smldsMObexTagPutRawHeader(ByteBuffer *out, uint16_t id, uint32_t length) {
  smldsMObexPutU32(out, smldsMObexTagOf(id));
  smldsMObexPutU32(out, length);
}
