// The codec element parsers, on elements whose LOSC bytes are present (their
// contract), and the builders on what they parsed.
#include "a2d_api.h"
#include "trace3_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  size_t elem_len = size - 1;
  if (elem_len < static_cast<size_t>(data[1]) + 1) return 0;
  uint8_t *p = trace3_bytes(data + 1, elem_len);
  BOOLEAN caps = data[0] & 1;
  uint8_t out[9];
  switch ((data[0] >> 1) % 3) {
    case 0: {
      tA2D_SBC_CIE c;
      if (A2D_ParsSbcInfo(&c, p, caps) == A2D_SUCCESS) A2D_BldSbcInfo(p[1], &c, out);
      break;
    }
    case 1: {
      tA2D_M12_CIE c;
      if (A2D_ParsM12Info(&c, p, caps) == A2D_SUCCESS) A2D_BldM12Info(p[1], &c, out);
      break;
    }
    default: {
      tA2D_M24_CIE c;
      if (A2D_ParsM24Info(&c, p, caps) == A2D_SUCCESS) A2D_BldM24Info(p[1], &c, out);
      break;
    }
  }
  std::free(p);
  return 0;
}
