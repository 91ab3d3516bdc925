/*
 * Prints the direction byte and the trailing value for register-access decoders, taking the bytes
 * from the caller's cursor so that the two calls must follow packet order.
 */
#include "fm_access.h"

#include <cstdio>

bool fm_access_line(DispCursor &c, DispLabel label, uint8_t *dir) {
  if (!c.u8(dir)) {
    disp_field_text(label, "(truncated)");
    return false;
  }
  disp_field_text(label, *dir == 1 ? "read" : *dir == 0 ? "write" : "?? Unknown ??");
  return true;
}

void fm_value_line(DispCursor &c, DispLabel label) {
  size_t n = c.left();
  if (n == 0) return;
  if (n > 4) {
    HCIDispArray1(c, label, static_cast<int>(n));
    return;
  }
  const uint8_t *p = nullptr;
  c.take(n, &p);
  uint32_t v = 0;
  // Bytes 34 12 give 0x1234, printed as "4660 (0x1234)" with two hex digits per byte.
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  char text[48];
  std::snprintf(text, sizeof(text), "%u (0x%0*x)", v, static_cast<int>(2 * n), v);
  disp_field_text(label, text);
}
