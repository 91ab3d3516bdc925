/*
 * Plays the layers above the HCI task for the transport tests: it picks vendor commands out of
 * what the sink recorded, completes the last one through its own call-back, drains the buffer
 * pools, and joins ACL fragments for one link. The start hook sets p_rx_pdu and rx_on_link and the
 * end hook reads them, so for a packet they work in that order. fakes_reset installs both hooks
 * with no link yet, and fakes_restore takes them out.
 */
#include "hci_fakes.h"

#include <cstring>

#include "btu.h"
#include "gki.h"
#include "hci_rig.h"
#include "l2c_hci_rx.h"

std::vector<FakeVsc> fake_vscs() {
  std::vector<FakeVsc> out;
  std::vector<HciSinkMsg> msgs = HciSink::msgs();
  for (const HciSinkMsg &m : msgs) {
    if ((m.event & BT_EVT_MASK) != BT_MSG_HCI_CMD_TO_BTU || m.payload.size() < 3) continue;
    const uint16_t opcode = static_cast<uint16_t>(m.payload[0] | (m.payload[1] << 8));
    // The top six bits of an opcode are its group; all ones, as in 0xFC27, marks a vendor command.
    if ((opcode & 0xFC00) != 0xFC00) continue;
    tBTM_VSC_CMPL_CB *cb = nullptr;
    // The call-back pointer is carried in the bytes ahead of the payload; a head too short for it
    // leaves cb null, and fake_vsc_complete then does nothing.
    if (m.head.size() >= sizeof(cb)) std::memcpy(&cb, m.head.data(), sizeof(cb));
    out.push_back({opcode, std::vector<uint8_t>(m.payload.begin() + 3, m.payload.end()), cb});
  }
  return out;
}

void fake_vsc_complete(uint8_t status) {
  std::vector<FakeVsc> v = fake_vscs();
  if (v.empty() || v.back().cb == nullptr) return;
  uint8_t ret[1] = {status};
  tBTM_VSC_CMPL c{v.back().opcode, 1, ret};
  v.back().cb(&c);
}

PoolsEmpty::PoolsEmpty() {
  while (void *p = GKI_getbuf(1)) held_.push_back(p);
}

PoolsEmpty::~PoolsEmpty() {
  for (void *p : held_) GKI_freebuf(p);
}

// ---- One fake link ----------------------------------------------------------------------
int fake_link_handle = -1;
namespace {
BT_HDR *p_rx_pdu = nullptr;
bool rx_on_link = false;
}  // namespace

void fake_link_reset() {
  fake_link_handle = -1;
  p_rx_pdu = nullptr;  // owned by the GKI pools, freed with the kernel's reset
  rx_on_link = false;
}

namespace {
BT_HDR *fake_chk_pkt_start(BT_HDR *p_msg) {
  if (p_msg == nullptr) return nullptr;
  p_msg->layer_specific = 0;
  rx_on_link = false;
  const uint8_t *p = p_msg->data + p_msg->offset;
  uint16_t hdl = static_cast<uint16_t>(p[0] | (p[1] << 8));
  uint16_t acl_len = static_cast<uint16_t>(p[2] | (p[3] << 8));
  if (fake_link_handle < 0 || (hdl & 0x0FFF) != fake_link_handle) return p_msg;
  if (((hdl >> 12) & 3) == 2) {
    if (p_rx_pdu != nullptr) GKI_freebuf(p_rx_pdu);
    p_rx_pdu = p_msg;
    rx_on_link = true;
    return p_msg;
  }
  if (p_rx_pdu == nullptr) {
    GKI_freebuf(p_msg);
    return nullptr;
  }
  uint8_t *q = p_rx_pdu->data + p_rx_pdu->offset;
  uint16_t total = static_cast<uint16_t>(q[2] | (q[3] << 8));
  if (total + acl_len >= 0x6A0) {
    GKI_freebuf(p_msg);
    GKI_freebuf(p_rx_pdu);
    p_rx_pdu = nullptr;
    return nullptr;
  }
  rx_on_link = true;
  uint16_t extra = static_cast<uint16_t>(p_msg->len - 4);
  std::memcpy(q + p_rx_pdu->len, p + 4, extra);
  p_rx_pdu->len = static_cast<uint16_t>(p_rx_pdu->len + extra);
  GKI_freebuf(p_msg);
  total = static_cast<uint16_t>(total + acl_len);
  q[2] = static_cast<uint8_t>(total);
  q[3] = static_cast<uint8_t>(total >> 8);
  return p_rx_pdu;
}

BOOLEAN fake_chk_pkt_end(void) {
  if (!rx_on_link || p_rx_pdu == nullptr) return TRUE;
  const uint8_t *q = p_rx_pdu->data + p_rx_pdu->offset;
  uint16_t l2len = static_cast<uint16_t>(q[4] | (q[5] << 8));
  // len includes the 4-byte ACL and 4-byte L2CAP headers, so the PDU is whole once len - 8 reaches
  // l2len. For length 10, 14 bytes give 7, not above 10, and 18 give 11, which is. The pointer is
  // then dropped because the buffer now belongs to the caller.
  if (p_rx_pdu->len - 7 > l2len) {
    p_rx_pdu = nullptr;
    return TRUE;
  }
  return FALSE;
}

const tL2C_HCI_RX_OPS kFakeLinkOps = {fake_chk_pkt_start, fake_chk_pkt_end};
}  // namespace

void fakes_reset() {
  fake_link_reset();
  l2c_set_hci_rx_ops(&kFakeLinkOps);
}

void fakes_restore() { l2c_set_hci_rx_ops(nullptr); }
