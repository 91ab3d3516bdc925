/*
 * Gates upper-protocol messages on their way to the RPC decoders: trace mode must be on and,
 * except for HID, the protocol's mask bit set. The HID hook passes a blanked stack copy where the
 * others pass the caller's buffer.
 */
#include <cstring>

#include "bt_trace.h"
#include "zor_disp.h"

namespace {
inline bool tracing() { return zor_target_mode == ZOR_TARGET_MODE_TRACE; }
inline bool traced(uint32_t bit) { return tracing() && (zor_proto_trace_mask & bit) != 0; }
}  // namespace

void DispAvdtMsg(BT_HDR *p_msg, uint8_t is_rcvd) {
  if (p_msg == nullptr || p_msg->len > ZOR_TRACE_AVDT_MAX_LEN) return;
  if (traced(ZOR_TRACE_AVDT_AVCT)) RPC_DispAvdtMsg(p_msg, is_rcvd);
}

void DispAvct(BT_HDR *p_msg, uint8_t is_rcvd) {
  if (p_msg != nullptr && traced(ZOR_TRACE_AVDT_AVCT)) RPC_DispAvct(p_msg, is_rcvd);
}

void DispBnep(BT_HDR *p_msg, uint8_t is_rcvd) {
  if (p_msg != nullptr && traced(ZOR_TRACE_BNEP)) RPC_DispBnep(p_msg, is_rcvd);
}

// Keeps report contents out of the trace: the decoder gets the length, capped, and the first byte,
// with zeros for the rest. A 9-byte frame at offset 4 becomes data[4] and eight zeros if the cap
// allows nine.
void DispHidFrame(BT_HDR *p_msg, uint8_t is_rcvd, uint8_t is_ctrl) {
  if (p_msg == nullptr || !tracing()) return;
  alignas(BT_HDR) uint8_t copy[BT_HDR_SIZE + ZOR_TRACE_HID_MAX_LEN];
  auto *p = reinterpret_cast<BT_HDR *>(copy);
  uint16_t len = p_msg->len < ZOR_TRACE_HID_MAX_LEN ? p_msg->len : ZOR_TRACE_HID_MAX_LEN;
  p->event = p_msg->event;
  p->len = len;
  p->offset = 0;
  p->layer_specific = p_msg->layer_specific;
  std::memset(p->data, 0, len);
  // An empty frame has no header byte to read.
  if (len > 0) p->data[0] = p_msg->data[p_msg->offset];  // the transaction header
  RPC_DispHidFrame(p, is_rcvd, is_ctrl);
}

void DispTcsMsg(BT_HDR *p_msg, uint8_t is_rcvd) {
  if (p_msg != nullptr && traced(ZOR_TRACE_TCS)) RPC_DispTcsMsg(p_msg, is_rcvd);
}

void DispAMPFrame(BT_HDR *p_msg, uint8_t is_rcvd, uint8_t arg) {
  if (p_msg != nullptr && traced(ZOR_TRACE_AMP)) RPC_DispAMPFrame(p_msg, is_rcvd, arg);
}

void DispLMDiagEvent(BT_HDR *) {}
