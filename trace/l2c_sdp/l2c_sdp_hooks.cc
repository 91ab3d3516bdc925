/*
 * Passes L2CAP and SDP data to the decoders only while zor_target_mode is 5 and the protocol's
 * mask bit is set; null pointers are dropped first, so the decoders get a non-null argument from
 * here.
 */
#include "l2c_sdp_hooks.h"

#include "l2cdisp.h"
#include "sdpdisp.h"
#include "trace_deps.h"

namespace {
inline bool traced(uint32_t bit) {
  return zor_target_mode == 5 && (zor_proto_trace_mask & bit) != 0;
}
}  // namespace

void DispL2CCmd(BT_HDR *p_buf, uint8_t is_rcvd) {
  if (p_buf != nullptr && traced(ZOR_TRACE_L2CAP)) RPC_DispL2CCmd(p_buf, is_rcvd);
}

void DispSdp(BT_HDR *p_buf, uint8_t is_rcvd, uint8_t is_partial) {
  if (p_buf != nullptr && traced(ZOR_TRACE_SDP)) RPC_DispSdp(p_buf, is_rcvd, is_partial);
}

void DispSdpFullList(const uint8_t *p_list, uint16_t list_len, uint8_t is_rcvd) {
  if (p_list != nullptr && traced(ZOR_TRACE_SDP)) RPC_DispSdpFullList(p_list, list_len, is_rcvd);
}
