#include "hci_fakes.h"

#include <cstring>

#include "gki.h"
#include "l2c_hci_rx.h"

std::vector<FakeVsc> fake_vscs;
tBTM_STATUS fake_vsc_result = BTM_CMD_STARTED;

tBTM_STATUS BTM_VendorSpecificCommand(uint16_t opcode, uint8_t len, uint8_t *p, tBTM_VSC_CMPL_CB *cb) {
  if (fake_vsc_result == BTM_NO_RESOURCES) return fake_vsc_result;
  fake_vscs.push_back({opcode, std::vector<uint8_t>(p, p + len), cb});
  return fake_vsc_result;
}

void fake_vsc_complete(uint8_t status) {
  if (fake_vscs.empty() || fake_vscs.back().cb == nullptr) return;
  uint8_t ret[1] = {status};
  tBTM_VSC_CMPL c{fake_vscs.back().opcode, 1, ret};
  fake_vscs.back().cb(&c);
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

BT_HDR *l2cap_link_chk_pkt_start(BT_HDR *p_msg) {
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

BOOLEAN l2cap_link_chk_pkt_end(void) {
  if (!rx_on_link || p_rx_pdu == nullptr) return TRUE;
  const uint8_t *q = p_rx_pdu->data + p_rx_pdu->offset;
  uint16_t l2len = static_cast<uint16_t>(q[4] | (q[5] << 8));
  if (p_rx_pdu->len - 7 > l2len) {
    p_rx_pdu = nullptr;
    return TRUE;
  }
  return FALSE;
}

void l2c_process_timeout(tGKI_TIMER_ENTRY *) {}

void fakes_reset() {
  fake_vscs.clear();
  fake_vsc_result = BTM_CMD_STARTED;
  fake_link_reset();
}
