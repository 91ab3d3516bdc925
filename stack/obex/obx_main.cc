// The OBEX control block, its initialisation and the handle-to-session lookups.

#include "obx_int.h"

// The layer's sessions live in this one block, and a handle is just an index into it, so the
// lookups below decode and range-check the handle on each call.
tOBX_CB obx_cb;

void OBX_Init(void) {
  obx_cb = tOBX_CB{};
  obx_cb.trace_level = OBX_INITIAL_TRACE_LEVEL;
  obx_cb.max_cl = OBX_NUM_CL_SESSIONS;
  obx_cb.max_sr = OBX_NUM_SERVERS;
  obx_cb.max_sr_sess = OBX_NUM_SR_SESSIONS;
  obx_cb.max_rx_qcount = OBX_MAX_RX_QUEUE_COUNT;
  obx_cb.next_cid = 1;
  obx_cb.sess_tout_val = OBX_SESS_TIMEOUT_VALUE;
}

uint8_t OBX_SetTraceLevel(uint8_t level) {
  if (level != BT_TRACE_LEVEL_READ) obx_cb.trace_level = level;
  return obx_cb.trace_level;
}

tOBX_PORT_CB *obx_handle_2pcb(tOBX_HANDLE handle) {
  // The receive-MTU bit is a selector, not part of the identity, so it is cleared before decoding.
  handle &= static_cast<tOBX_HANDLE>(~OBX_HANDLE_RX_MTU_MASK);
  if (handle == 0) return nullptr;
  if (handle & OBX_CL_HANDLE_MASK) {
    unsigned n = handle & 0x7F;
    if (n < 1 || n > OBX_NUM_CL_SESSIONS || (handle & 0xFF00)) return nullptr;
    tOBX_PORT_CB *p = &obx_cb.ccb[n - 1].ll_cb;
    return p->handle ? p : nullptr;
  }
  // A server handle has the registration in its low byte and the session slot above it: 0x0102 is
  // registration 2, slot 1. The slot holds a session number counted from 1, so 0 marks an empty
  // slot.
  unsigned reg = handle & 0xFF;
  unsigned slot = (handle >> 8) & 0x7F;
  if (reg < 1 || reg > OBX_NUM_SERVERS || slot >= OBX_MAX_SR_SESSION) return nullptr;
  uint8_t sess = obx_cb.server[reg - 1].sess[slot];
  if (sess < 1 || sess > OBX_NUM_SR_SESSIONS) return nullptr;
  return &obx_cb.sr_sess[sess - 1].ll_cb;
}

uint16_t OBX_HandleToMtu(tOBX_HANDLE handle) {
  bool rx = (handle & OBX_HANDLE_RX_MTU_MASK) != 0;
  uint16_t mtu = OBX_MIN_MTU;
  if (tOBX_PORT_CB *p = obx_handle_2pcb(handle)) mtu = rx ? p->rx_mtu : p->tx_mtu;
  if (mtu < OBX_MIN_MTU) mtu = OBX_MIN_MTU;
  OBX_TRACE_DEBUG("OBX_HandleToMtu handle: 0x%x, rx:%x, mtu:%d", handle, rx, mtu);
  return mtu;
}
