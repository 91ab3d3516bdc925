// Tagged fields of the SMS and MMS commands: a 32-bit tag (0x81, value type, u16 field id,
// big-endian) and its value. Text values are u32 L, u16 2, then L - 2 bytes (the text and
// its NUL); raw data is u32 length and the bytes.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "mxc_bytebuffer.h"

enum MObexTagType : uint8_t {
  MOBEX_TAG_RAW = 0x00,
  MOBEX_TAG_TEXT = 0x01,
  MOBEX_TAG_BYTE = 0x02,
  MOBEX_TAG_U16 = 0x04,
  MOBEX_TAG_U32 = 0x08,
};

struct MObexTag {
  uint16_t id;
  MObexTagType type;
};

constexpr uint32_t smldsMObexTagValue(MObexTag t) {
  return 0x81000000u | static_cast<uint32_t>(t.type) << 16 | t.id;
}

// The field ids and the type each is sent with.
inline constexpr std::array<MObexTag, 45> kMObexTags = {{
    {0x0101, MOBEX_TAG_TEXT}, {0x0102, MOBEX_TAG_TEXT}, {0x0103, MOBEX_TAG_U32},
    {0x0104, MOBEX_TAG_U16},  {0x0105, MOBEX_TAG_U16},  {0x0106, MOBEX_TAG_BYTE},
    {0x0107, MOBEX_TAG_BYTE}, {0x0201, MOBEX_TAG_U32},  {0x0202, MOBEX_TAG_U32},
    {0x0203, MOBEX_TAG_TEXT}, {0x0204, MOBEX_TAG_TEXT}, {0x0205, MOBEX_TAG_TEXT},
    {0x0206, MOBEX_TAG_TEXT}, {0x0207, MOBEX_TAG_TEXT}, {0x0208, MOBEX_TAG_TEXT},
    {0x0209, MOBEX_TAG_U32},  {0x020A, MOBEX_TAG_U32},  {0x020B, MOBEX_TAG_U32},
    {0x020C, MOBEX_TAG_BYTE}, {0x020D, MOBEX_TAG_BYTE}, {0x020E, MOBEX_TAG_BYTE},
    {0x020F, MOBEX_TAG_BYTE}, {0x0210, MOBEX_TAG_BYTE}, {0x0211, MOBEX_TAG_BYTE},
    {0x0212, MOBEX_TAG_U16},  {0x0213, MOBEX_TAG_BYTE}, {0x0214, MOBEX_TAG_U32},
    {0x0215, MOBEX_TAG_RAW},  {0x0217, MOBEX_TAG_U32},  {0x0218, MOBEX_TAG_BYTE},
    {0x0219, MOBEX_TAG_BYTE}, {0x021A, MOBEX_TAG_BYTE}, {0x021B, MOBEX_TAG_BYTE},
    {0x021C, MOBEX_TAG_BYTE}, {0x021D, MOBEX_TAG_BYTE}, {0x021E, MOBEX_TAG_U32},
    {0x021F, MOBEX_TAG_U32},  {0x0220, MOBEX_TAG_U32},  {0x0221, MOBEX_TAG_TEXT},
    {0x0222, MOBEX_TAG_U32},  {0x7F01, MOBEX_TAG_U32},  {0x7F02, MOBEX_TAG_U32},
    {0x7F04, MOBEX_TAG_BYTE}, {0x7F05, MOBEX_TAG_U32},  {0x8001, MOBEX_TAG_TEXT},
}};

// The tag of a field id, or 0 for an id not in the table.
constexpr uint32_t smldsMObexTagOf(uint16_t id) {
  for (const MObexTag &t : kMObexTags)
    if (t.id == id) return smldsMObexTagValue(t);
  return 0;
}

enum class MObexTagRead : uint8_t {
  kAbsent,     // the body does not start with the tag: nothing consumed
  kRead,       // the field was taken off the front of the body
  kMalformed,  // the tag is there but its value is not (a text length below 3, or past the body)
};

// The expected field at the front of the body. Numbers are widened into *number; a text
// is copied (up to its NUL, at most L - 2 bytes) into *text; raw data leaves its bytes in
// the body and gives their count in *number.
MObexTagRead smldsMObexTagRead(ByteBuffer *body, uint16_t id, uint32_t *number,
                               std::string *text = nullptr);

void smldsMObexTagPutNumber(ByteBuffer *out, uint16_t id, uint32_t value);
void smldsMObexTagPutText(ByteBuffer *out, uint16_t id, const char *text);
// The tag and length of raw data; the caller appends the bytes.
void smldsMObexTagPutRawHeader(ByteBuffer *out, uint16_t id, uint32_t length);
