#include "hid_bnep_hooks.h"

#include <cstdlib>
#include <cstring>

#include "ampdisp.h"
#include "bnepdisp.h"
#include "hiddisp.h"
#include "tcsdisp.h"
#include "trace_deps.h"

namespace {

inline bool tracing() { return zor_target_mode == 5; }
inline bool traced(uint32_t bit) { return tracing() && (zor_proto_trace_mask & bit) != 0; }

// Bytes after the HID header that the decoder may show: GET_REPORT's report id and
// buffer size, the idle rate. Everything else (report data) is zeroed in the copy.
size_t hid_shown_bytes(uint8_t header) {
  switch (header >> 4) {
    case 4: return 3;        // GET_REPORT
    case 8: case 9: return 1;  // GET_IDLE, SET_IDLE
    default: return 0;
  }
}

}  // namespace

void DispHidFrame(BT_HDR *p_msg, uint8_t is_rcvd, uint8_t is_ctrl) {
  if (p_msg == nullptr || !tracing()) return;
  const uint8_t *src = p_msg->data + p_msg->offset;
  size_t len = p_msg->len;
  // A copy with the same length: small frames on the stack, others on the heap.
  alignas(BT_HDR) uint8_t local[sizeof(BT_HDR) + 128];
  void *mem = local;
  if (len > 128) {
    mem = std::malloc(sizeof(BT_HDR) + len);
    if (mem == nullptr) return;
  }
  BT_HDR *copy = static_cast<BT_HDR *>(mem);
  copy->event = p_msg->event;
  copy->len = p_msg->len;
  copy->offset = 0;
  copy->layer_specific = p_msg->layer_specific;
  if (len > 0) {
    std::memset(copy->data, 0, len);
    copy->data[0] = src[0];
    size_t keep = hid_shown_bytes(src[0]);
    if (keep > len - 1) keep = len - 1;
    std::memcpy(copy->data + 1, src + 1, keep);
  }
  RPC_DispHidFrame(copy, is_rcvd, is_ctrl);
  if (mem != local) std::free(mem);
}

void DispBnep(BT_HDR *p_msg, uint8_t is_rcvd) {
  if (p_msg != nullptr && traced(ZOR_TRACE_BNEP)) RPC_DispBnep(p_msg, is_rcvd);
}

void DispAMPFrame(BT_HDR *p_msg, uint8_t is_rcvd, const uint8_t *peer) {
  if (p_msg != nullptr && traced(ZOR_TRACE_AMP)) RPC_DispAMPFrame(p_msg, is_rcvd, peer);
}

void DispTcsMsg(BT_HDR *p_msg, uint8_t is_rcvd) {
  if (p_msg != nullptr && traced(ZOR_TRACE_TCS)) RPC_DispTcsMsg(p_msg, is_rcvd);
}
