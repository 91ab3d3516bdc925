/*
 * Passes a frame to its decoder only when the buffer is non-null, the target mode is 5 and the
 * protocol's mask bit is set.
 */
#include "rfc_obx_hooks.h"

#include "obxdisp.h"
#include "rfcdisp.h"
#include "trace_deps.h"

namespace {
inline bool traced(uint32_t bit) {
  return zor_target_mode == 5 && (zor_proto_trace_mask & bit) != 0;
}
}  // namespace

void DispRFCOMMFrame(BT_HDR *p_buf, uint8_t is_rcvd) {
  if (p_buf != nullptr && traced(ZOR_TRACE_RFCOMM)) RPC_DispRFCOMMFrame(p_buf, is_rcvd);
}

void DispObxMsg(BT_HDR *p_buf, uint8_t disp_type) {
  if (p_buf != nullptr && traced(ZOR_TRACE_OBEX)) RPC_DispObxMsg(p_buf, disp_type);
}
