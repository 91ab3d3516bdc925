// The triplet walkers on their own: {walker, service, header length u16}, then
// the triplet bytes.
#include "fuzz_common.h"
#include "obxdisp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_silence();
  if (size < 4) return 0;
  obxdisp_reset();
  const uint16_t header_len = static_cast<uint16_t>(data[2] | (data[3] << 8));
  const size_t n = size - 4;
  uint8_t *value = static_cast<uint8_t *>(std::malloc(n ? n : 1));
  std::memcpy(value, data + 4, n);
  // The length the header claims, less 3, independent of the n bytes really there: 10 gives 7, and
  // 3 or less gives 0 instead of wrapping. The cursor gets both, so walkers meet headers that
  // promise too much.
  const size_t declared = header_len > 3 ? header_len - 3u : 0;
  DispCursor c(value, declared, n);
  static constexpr uint8_t kServices[4] = {0, 22, 30, 35};
  // Filled in after the reset, so the walkers find connection 1 with one of four services.
  obx_disp_cb.obx_disp_map[1] = {1, kServices[data[1] & 3], 1};
  obx_disp_cb.obx_disp_use_conn_id = 1;
  switch (data[0] & 3) {
    case 0: disp_obx_header_app_params(1, c, header_len); break;
    case 1: obx_disp_auth_req_header_triplets(c, header_len); break;
    case 2: obx_disp_auth_rsp_header_triplets(c, header_len); break;
    default: obx_disp_sess_param_triplets(c, header_len); break;
  }
  std::free(value);
  return 0;
}
