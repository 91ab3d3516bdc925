// Any text through BTA_OpParseCard (a heap copy of exactly its length) at several capacities;
// each result built as 2.1 and 3.0 into a large, an exactly sized and short buffers. A short
// buffer must give result 2 and a whole card of the lines that fit, the exact one the same
// bytes as the large one.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bta_op_api.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void build_into(UINT8 format, const std::vector<tBTA_OP_PROP> &props, UINT8 n) {
  std::vector<UINT8> large(UINT16_MAX);
  UINT16 full = UINT16_MAX;
  const tBTA_OP_STATUS r = BTA_OpBuildCard(large.data(), &full, format, props.data(), n);
  check(r == BTA_OP_OK || r == BTA_OP_MEM_FAIL);
  if (r != BTA_OP_OK) return;
  for (UINT16 size : {full, static_cast<UINT16>(full - 1), static_cast<UINT16>(full / 2), UINT16{37}, UINT16{36}}) {
    std::vector<UINT8> buf(size);
    UINT16 len = size;
    const tBTA_OP_STATUS s = BTA_OpBuildCard(buf.data(), &len, format, props.data(), n);
    check(len <= size);
    if (size == full) {
      check(s == BTA_OP_OK && len == full && std::memcmp(buf.data(), large.data(), full) == 0);
    } else if (size < 37) {
      check(s == BTA_OP_MEM_FAIL && len == 0);
    } else if (size < full) {
      // A whole card: the full card's begin text and first lines, then the end text.
      constexpr UINT16 kEnd = 11;
      const UINT16 body = static_cast<UINT16>(len - kEnd);
      check(s == BTA_OP_MEM_FAIL && len >= 37 && std::memcmp(buf.data(), large.data(), body) == 0);
      check(std::memcmp(buf.data() + body, large.data() + full - kEnd, kEnd) == 0);
      check(body == 26 || (large[body - 2] == '\r' && large[body - 1] == '\n'));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > UINT16_MAX) return 0;
  const uint8_t control = data[0];
  // Filter masks: none, TEL only, N|FN|TEL|EMAIL, everything but PHOTO.
  const UINT32 masks[] = {0, 0x80, 0x186, 0xFFFFFFF7};
  BTA_OpSetCardPropFilterMask(masks[control & 3]);
  std::vector<UINT8> text(data + 1, data + size);
  for (UINT8 capacity : {UINT8{0}, UINT8{1}, UINT8{4}, UINT8{255}}) {
    std::vector<tBTA_OP_PROP> props(capacity);
    UINT8 n = capacity;
    const tBTA_OP_STATUS r = BTA_OpParseCard(props.data(), &n, text.data(), static_cast<UINT16>(text.size()));
    check((r == BTA_OP_OK || r == BTA_OP_FAIL) && n <= capacity);
    const UINT8 *lo = text.data(), *hi = text.data() + text.size();
    for (UINT8 i = 0; i < n; ++i) {
      check(props[i].p_data >= lo && props[i].p_data + props[i].len <= hi && props[i].len != 0);
      check(props[i].p_param == nullptr || (props[i].p_param >= lo && props[i].p_param + props[i].param_len <= hi));
    }
    build_into(BTA_OP_VCARD21_FMT, props, n);
    build_into(BTA_OP_VCARD30_FMT, props, n);
    for (const char *name : {"TEL", "N", "NOTE", "PHOTO"}) {
      UINT8 value[8];
      UINT16 len = sizeof(value);
      BTA_OpGetCardProperty(value, &len, props.data(), n, name);
      check(len <= sizeof(value));
    }
  }
  BTA_OpSetCardPropFilterMask(0);
  return 0;
}
