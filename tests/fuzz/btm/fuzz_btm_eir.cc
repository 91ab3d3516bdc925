// The EIR operations over any 240-byte block: the field walk, the UUID lists of every
// size and the peer service mask. Nothing may read outside the block.
#include <cstdint>
#include <cstring>
#include <vector>

#include "btm_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  // The block is exactly 240 bytes on the heap so any overrun is caught.
  std::vector<UINT8> eir(BTM_EIR_LEN, 0);
  std::memcpy(eir.data(), data + 1, size - 1 < BTM_EIR_LEN ? size - 1 : BTM_EIR_LEN);
  UINT8 len = 0;
  UINT8 *p = BTM_CheckEirData(eir.data(), data[0], &len);
  if (p != nullptr && len > 0) {
    volatile UINT8 last = p[len - 1];
    (void)last;
  }
  UINT8 n = 0;
  UINT8 list[16 * 20];
  for (UINT8 sz : {2, 4, 16, 3}) BTM_GetEirUuidList(eir.data(), sz, &n, list, 20);
  tBTM_INQ_RESULTS res{};
  btm_set_eir_uuid(eir.data(), &res);
  UINT8 out[2 * BTM_EIR_MAX_SERVICES];
  UINT8 *cur = out;
  BTM_GetEirSupportedServices(res.eir_uuid, &cur, BTM_EIR_MAX_SERVICES, &n);
  return 0;
}
