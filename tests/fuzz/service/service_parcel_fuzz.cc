// Parcel reads on untrusted data: the first byte picks the reads, the rest is the parcel.
#include <cstdint>
#include <cstdlib>

#include "binder_parcel.h"
#include "service_cmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  uint8_t pick = data[0];
  binder::Parcel p;
  // Rounds the payload down to whole 4-byte words: an input of 8 bytes leaves 7 after the pick
  // byte, and the parcel gets 4.
  size_t n = (size - 1) & ~static_cast<size_t>(3);
  if (p.setData(data + 1, n, nullptr, 0) != binder::OK) return 0;
  for (int i = 0; i < 64 && p.dataPosition() < p.dataSize(); ++i) {
    size_t before = p.dataPosition();
    if (pick >> (i % 8) & 1) {
      binder::String16 s;
      bool is_null = false;
      if (p.readString16(&s, &is_null) != binder::OK) {
        // A failed read must leave the position untouched. Skipping one word then guarantees
        // progress, and stays within the data because both position and size are multiples of 4.
        if (p.dataPosition() != before) std::abort();
        p.setDataPosition(before + 4);
      } else {
        (void)s.toUtf8();
        (void)service_text_from16(s);
      }
    } else {
      p.readInt32();
    }
    if (p.dataPosition() > p.dataSize() || p.dataPosition() % 4 != 0) std::abort();
  }
  (void)p.toText();
  return 0;
}
