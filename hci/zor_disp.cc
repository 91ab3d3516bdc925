/*
 * Fans HCI packets out to the btsnoop capture and the packet decoders. The capture call comes
 * before the mode and mask test, so a capture works with protocol tracing off. Null packets are
 * dropped, and buffers stay with the caller.
 */
#include "zor_disp.h"

#include "btsnoopdisp.h"
#include "hcidisp.h"
#include "trace_deps.h"

namespace {

inline bool traced(uint32_t bit) {
  return zor_target_mode == ZOR_TARGET_MODE_TRACE && (zor_proto_trace_mask & bit) != 0;
}

// The packet starts offset bytes into data: with offset 8 its first byte is data[8], and len
// counts from there.
inline const uint8_t *payload(const BT_HDR *p_msg) { return p_msg->data + p_msg->offset; }

}  // namespace

void DispHciCmd(BT_HDR *p_msg) {
  if (p_msg == nullptr) return;
  DispBtSnoopCmd(payload(p_msg), p_msg->len);
  if (traced(ZOR_TRACE_HCI_CMD_EVT)) RPC_DispHciCmd(p_msg);
}

void DispHciEvt(BT_HDR *p_msg) {
  if (p_msg == nullptr) return;
  DispBtSnoopEvt(payload(p_msg), p_msg->len);
  if (traced(ZOR_TRACE_HCI_CMD_EVT)) RPC_DispHciEvt(p_msg);
}

void DispHciAclData(BT_HDR *p_msg, uint8_t is_rcvd) {
  if (p_msg == nullptr) return;
  DispBtSnoopAclData(payload(p_msg), p_msg->len, is_rcvd);
  if (traced(ZOR_TRACE_HCI_DATA)) RPC_DispHciAclData(p_msg, is_rcvd);
}

// Leaves out the capture, which gets sent packets through DispHciAclPacket; recording here as well
// would store them twice.
void DispHciAclDecode(BT_HDR *p_msg, uint8_t is_rcvd) {
  if (p_msg != nullptr && traced(ZOR_TRACE_HCI_DATA)) RPC_DispHciAclData(p_msg, is_rcvd);
}

void DispHciAclPacket(const uint8_t *p, uint16_t len, uint8_t is_rcvd) {
  if (p != nullptr) DispBtSnoopAclData(p, len, is_rcvd);
}

void DispHciScoData(BT_HDR *p_msg, uint8_t is_rcvd) {
  if (p_msg == nullptr) return;
  DispBtSnoopScoData(payload(p_msg), p_msg->len, is_rcvd);
  if (traced(ZOR_TRACE_HCI_DATA)) RPC_DispHciScoData(p_msg, is_rcvd);
}

void DispRawFrame(const uint8_t *, uint16_t, uint8_t) {}

void DispSlipPacket(const uint8_t *, uint16_t, uint8_t, uint8_t) {}
