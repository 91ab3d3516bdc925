/*
 * Holds one process-wide route observer and formats the report lines for it, along with the hex
 * text those lines use.
 */
#include "btu_route.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<tBTU_ROUTE_OBSERVER *> p_route_observer{nullptr};
}  // namespace

void btu_set_route_observer(tBTU_ROUTE_OBSERVER *p_cb) { p_route_observer = p_cb; }

bool btu_route_observed(void) { return p_route_observer.load(std::memory_order_relaxed) != nullptr; }

void btu_route_report(const char *fmt, ...) {
  // Loaded once, so an observer cleared meanwhile cannot turn the later call into a call through
  // null.
  tBTU_ROUTE_OBSERVER *cb = p_route_observer.load();
  if (cb == nullptr) return;
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof(line), fmt, ap);
  va_end(ap);
  cb(line);
}

std::string btu_route_hex(const UINT8 *p, size_t n) {
  if (p == nullptr) return "none";
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  // Room for two digits and a separator per byte.
  s.reserve(n * 3);
  for (size_t i = 0; i < n; ++i) {
    if (i != 0) s += ' ';
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 0x0F];
  }
  return s;
}
