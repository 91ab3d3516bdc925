/*
 * Passes AVDTP and AVCTP packets to their decoders when the target mode is 5 and their shared mask
 * bit is set, after dropping null buffers and overlong AVDTP messages.
 */
#include "av_hooks.h"

#include "avctdisp.h"
#include "avdtdisp.h"
#include "trace_deps.h"

namespace {
inline bool traced(uint32_t bit) {
  return zor_target_mode == 5 && (zor_proto_trace_mask & bit) != 0;
}
}  // namespace

void DispAvdtMsg(BT_HDR *p_msg, uint8_t is_rcvd) {
  if (p_msg == nullptr || p_msg->len > DISP_AVDT_MAX_LEN) return;
  if (traced(ZOR_TRACE_AVCT_AVDT)) RPC_DispAvdtMsg(p_msg, is_rcvd);
}

void DispAvct(BT_HDR *p_msg, uint8_t is_rcvd) {
  if (p_msg != nullptr && traced(ZOR_TRACE_AVCT_AVDT)) RPC_DispAvct(p_msg, is_rcvd);
}
