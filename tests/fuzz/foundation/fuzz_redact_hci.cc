#include <cstdlib>
#include <cstring>
#include <memory>

#include "bt_redact.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  uint8_t h4 = (data[0] & 1) ? VEX_H4_EVENT : VEX_H4_COMMAND;
  size_t len = size - 1;
  // Exact-size copies: a read or write past len is caught by the sanitizer.
  std::unique_ptr<uint8_t[]> in(new uint8_t[len ? len : 1]);
  std::unique_ptr<uint8_t[]> out(new uint8_t[len ? len : 1]);
  if (len) std::memcpy(in.get(), data + 1, len);
  bool secret = vex_redact_hci(h4, in.get(), len, out.get());
  bool changed = false;
  for (size_t i = 0; i < len; ++i) {
    if (out[i] != in[i]) {
      if (out[i] != 0) std::abort();  // redaction only ever zeroes
      changed = true;
    }
  }
  if (changed && !secret) std::abort();
  // Redacting a redacted copy changes nothing more.
  std::unique_ptr<uint8_t[]> again(new uint8_t[len ? len : 1]);
  vex_redact_hci(h4, out.get(), len, again.get());
  if (len && std::memcmp(again.get(), out.get(), len) != 0) std::abort();
  return 0;
}
