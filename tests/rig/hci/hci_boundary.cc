/*
 * Takes the place of the transport below BTU and joins it to a fake controller. Each outgoing
 * buffer is recorded, passed to the controller as H4 bytes if its class has a packet type, and
 * freed. Nothing comes back until deliver() splits the controller's output into packets and posts
 * them to the BTU mailbox. The static transport functions reach the object through g_installed.
 */
#include "hci_boundary.h"

#include <cstring>

#include "btu.h"

namespace hcib {
namespace {
Boundary *g_installed = nullptr;

// The H4 packet type of what the host sends, by message class.
UINT8 h4_type(UINT16 event) {
  switch (event & BT_EVT_MASK) {
    case BT_MSG_HCI_CMD_OUT: return fakectl::kH4Cmd;
    case BT_MSG_ACL_OUT: return fakectl::kH4Acl;
    case BT_MSG_SCO_OUT: return fakectl::kH4Sco;
    // Zero means no H4 type: send() still records such a buffer but doesn't feed it to the
    // controller.
    default: return 0;
  }
}
}  // namespace

const tBTU_HCI_TRANSPORT Boundary::kTransport = {Boundary::send, Boundary::allow_sleep};

Boundary::Boundary() {
  g_installed = this;
  btu_hcif_set_transport(&kTransport);
}

Boundary::~Boundary() {
  btu_hcif_set_transport(nullptr);
  g_installed = nullptr;
}

void Boundary::send(BT_HDR *p_msg, UINT16 event) {
  Boundary *b = g_installed;
  if (b != nullptr && p_msg != nullptr) {
    Sent s;
    s.event = event;
    s.offset = p_msg->offset;
    s.layer_specific = p_msg->layer_specific;
    // Both parts are copied because the buffer is freed before send() returns.
    s.head.assign(p_msg->data, p_msg->data + p_msg->offset);
    s.bytes.assign(p_msg->data + p_msg->offset, p_msg->data + p_msg->offset + p_msg->len);
    if (UINT8 type = h4_type(event); type != 0) {
      std::vector<uint8_t> h4{type};
      h4.insert(h4.end(), s.bytes.begin(), s.bytes.end());
      b->ctl_.feed(h4);
    }
    b->sent_.push_back(std::move(s));
  }
  // send() owns the buffer it is given, so it frees it even when no boundary is installed.
  if (p_msg != nullptr) GKI_freebuf(p_msg);
}

void Boundary::allow_sleep() {
  if (g_installed != nullptr) ++g_installed->sleeps_;
}

std::vector<fakectl::Command> Boundary::take_commands() {
  std::vector<fakectl::Command> all = ctl_.commands();
  // The controller's list is read whole and seen_ marks how much was already handed out: with 5
  // commands and seen_ at 3, the last two are returned. The min keeps the start inside a list that
  // has become shorter.
  std::vector<fakectl::Command> out(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
  seen_ = all.size();
  return out;
}

std::vector<UINT16> Boundary::take_opcodes() {
  std::vector<UINT16> v;
  // Shares seen_ with take_commands(), so commands taken through one no longer appear in the
  // other.
  for (const fakectl::Command &c : take_commands()) v.push_back(c.opcode);
  return v;
}

std::vector<Sent> Boundary::take_sent() {
  std::vector<Sent> out;
  out.swap(sent_);
  return out;
}

int Boundary::deliver() {
  std::vector<uint8_t> h4 = ctl_.take();
  int n = 0;
  // The fake answers whole packets: events (type, code, length, parameters) and voice data
  // (type, handle, length, samples); a voice packet goes to BTU as the HCI task posts it, so
  // the events after it are not lost.
  for (size_t pos = 0; pos + 3 <= h4.size();) {
    if (h4[pos] == fakectl::kH4Evt) {
      const size_t len = h4[pos + 2];
      if (pos + 3 + len > h4.size()) break;
      post_event(h4[pos + 1], std::vector<UINT8>(h4.begin() + static_cast<long>(pos + 3),
                                                 h4.begin() + static_cast<long>(pos + 3 + len)));
      pos += 3 + len;
      ++n;
    } else if (h4[pos] == fakectl::kH4Sco && pos + 4 <= h4.size()) {
      // The length follows the type and a two-byte handle. With 48 sample bytes, 51 bytes are
      // posted, since the type is left out, and pos moves on by 52. Voice packets count in
      // sco_in_, not in the returned number.
      const size_t len = h4[pos + 3];
      if (pos + 4 + len > h4.size()) break;
      post_sco(std::vector<UINT8>(h4.begin() + static_cast<long>(pos + 1),
                                  h4.begin() + static_cast<long>(pos + 4 + len)));
      pos += 4 + len;
    } else {
      break;
    }
  }
  return n;
}

void Boundary::post_sco(const std::vector<UINT8> &packet) {
  auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_6));
  if (p == nullptr) return;
  p->event = BT_MSG_SCO_IN;
  p->offset = 0;
  p->layer_specific = 0;
  p->len = static_cast<UINT16>(packet.size());
  std::memcpy(p->data, packet.data(), packet.size());
  ++sco_in_;
  GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_0, p);
}

void Boundary::post_event(UINT8 code, const std::vector<UINT8> &params) {
  auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
  if (p == nullptr) return;
  p->event = BT_MSG_HCI_EVT;
  p->offset = 0;
  p->layer_specific = 0;
  // Includes the code and length bytes written below: 4 parameter bytes give a length of 6.
  p->len = static_cast<UINT16>(params.size() + 2);
  p->data[0] = code;
  p->data[1] = static_cast<UINT8>(params.size());
  std::memcpy(p->data + 2, params.data(), params.size());
  GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_0, p);
}

}  // namespace hcib
