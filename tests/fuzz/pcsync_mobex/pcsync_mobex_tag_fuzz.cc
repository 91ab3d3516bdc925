// The tagged-field reader: byte 0 picks how many fields are expected, the next bytes
// which ids (indexes into the tag table), the rest is the body read field by field.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mobex_tag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  size_t fields = data[0] % 16;
  if (size < 1 + fields) return 0;
  ByteBuffer *body = nullptr;
  mxcBufferCreate(&body, 16);
  mxcBufferAppend(body, data + 1 + fields, static_cast<uint32_t>(size - 1 - fields));
  for (size_t i = 0; i < fields; ++i) {
    const MObexTag &t = kMObexTags[data[1 + i] % kMObexTags.size()];
    uint32_t before = mxcBufferGetSize(body), number = 0;
    std::string text;
    MObexTagRead r = smldsMObexTagRead(body, t.id, &number, &text);
    uint32_t after = mxcBufferGetSize(body);
    if (after > before || (r != MObexTagRead::kRead && after != before)) std::abort();
    if (text.size() > before) std::abort();
    if (r == MObexTagRead::kMalformed) break;
  }
  mxcBufferFree(body);
  return 0;
}
