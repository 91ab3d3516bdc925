// A device-manager signal as the daemon could send it: the first byte picks the id among
// 39..58 (or any id), the rest is the parameters, read field by field, printed and matched.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vexctl_dm.h"

namespace {
volatile size_t sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint16_t id = data[0] < 200 ? static_cast<uint16_t>(39 + data[0] % 20) : data[0];
  std::vector<uint8_t> params(data + 1, data + size);  // exactly sized: an over-read is caught
  vexctl::Signal s = vexctl::read_signal(id, params.data(), params.size());
  std::string line = vexctl::signal_line(s);
  bool m = vexctl::matches(s, {{"addr", "11:22:33:44:55:66"}, {"status", "0"}});
  sink = line.size() + (m ? 1 : 0) + (s.has_key ? s.key.type : 0);
  return 0;
}
