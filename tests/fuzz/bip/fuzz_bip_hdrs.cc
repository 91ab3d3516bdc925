// The header readers on any headers: application parameters against a tag list from the
// input, the Image Handle header, and the Image Description header handed to the parser.
#include <cstring>
#include <vector>

#include "bip_int.h"
#include "fuzz_bip_pools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  bipfuzz::PoolCheck pool_check;
  if (size < 4 || size > 4000) return 0;
  uint8_t tags[5];
  for (int i = 0; i < 4; i++) tags[i] = static_cast<uint8_t>(data[i] % 12);
  tags[4] = 0;
  // A received packet holding the rest as its headers.
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + size + 16)));
  if (p == nullptr) return 0;
  p->event = 0;
  p->offset = 8;
  p->len = static_cast<UINT16>(size - 4);
  p->layer_specific = 0;
  memcpy(p->data + p->offset, data + 4, size - 4);
  uint8_t *vals[5];
  uint8_t n = bip_int_read_app_params(p, tags, vals);
  unsigned sum = n;
  for (int i = 0; i < 4 && tags[i]; i++) sum += bip_int_app_param_value(vals[i], tags[i]);
  tBIP_IMG_HDL h;
  bip_int_read_img_hdl_hdr(p, h);
  if (memchr(h, 0, sizeof h) == nullptr) __builtin_trap();
  (void)sum;
  GKI_freebuf(p);
  return 0;
}
