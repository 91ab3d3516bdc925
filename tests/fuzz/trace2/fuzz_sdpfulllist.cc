#include "fuzz_common.h"
#include "sdpdisp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_silence();
  if (size < 1 || size > 0xFFFF) return 0;
  sdpdisp_reset();
  // The class flags of a previous PDU may be set when a full list arrives.
  sdp_disp_cb.SdpDisp_ServiceClassIdAttr = data[0] & 1;
  sdp_disp_cb.SdpDisp_HidReportDescAttr = (data[0] >> 1) & 1;
  sdp_disp_cb.VerNumItem = (data[0] >> 2) & 1;
  uint8_t *list = static_cast<uint8_t *>(std::malloc(size - 1 ? size - 1 : 1));
  std::memcpy(list, data + 1, size - 1);
  RPC_DispSdpFullList(list, static_cast<uint16_t>(size - 1), 1);
  std::free(list);
  return 0;
}
