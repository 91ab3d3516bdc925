#include "hcicmds_capture.h"

#include <cstring>
#include <memory>

#include "btm_int.h"
#include "btu.h"
#include "gki.h"
#include "hci_boundary.h"
#include "hcidefs.h"
#include "kit_hex.h"
#include "kit_step.h"

namespace hcicmds_test {
namespace {
std::vector<Sent> g_sent;
std::vector<Vsc> g_vsc;
std::unique_ptr<hcib::Boundary> g_hci;
std::unique_ptr<kit::StepTask> g_btu;

// The BTU slot, stepped but not running the BTU task: it keeps each command the builders
// queued from off the BTU task (class 0x1600 | controller), as the real BTU posting sends it.
void btu_slot_pass(UINT16) {
  while (auto *p = static_cast<BT_HDR *>(GKI_read_mbox(TASK_MBOX_0))) {
    if ((p->event & BT_EVT_MASK) == BT_MSG_HCI_CMD_TO_BTU) {
      Sent s;
      // A page went through the device manager's page state on its way here.
      s.how = btm_cb.paging ? "page" : "cmd";
      btm_cb.paging = FALSE;
      s.controller = static_cast<UINT8>(p->event & BT_SUB_EVT_MASK);
      s.offset = p->offset;
      s.bytes.assign(p->data + p->offset, p->data + p->offset + p->len);
      s.head.assign(p->data, p->data + p->offset);
      const UINT16 opcode = s.bytes.size() >= 2 ? static_cast<UINT16>(s.bytes[0] | (s.bytes[1] << 8)) : 0;
      if (HCI_IS_VENDOR_OPCODE(opcode) && s.bytes.size() >= 3 && s.head.size() == sizeof(void *)) {
        tBTM_VSC_CMPL_CB *cb = nullptr;
        std::memcpy(&cb, s.head.data(), sizeof(cb));
        g_vsc.push_back(Vsc{opcode, std::vector<UINT8>(s.bytes.begin() + 3, s.bytes.end()), cb});
      }
      g_sent.push_back(std::move(s));
    }
    GKI_freebuf(p);
  }
}

void settle() {
  if (g_btu) kit::settle({g_btu.get()});
}
}  // namespace

void capture_start() {
  g_sent.clear();
  g_vsc.clear();
  g_hci = std::make_unique<hcib::Boundary>();
  g_btu = std::make_unique<kit::StepTask>(GKI_TASK_BTU, "BTU", btu_slot_pass);
  btm_cb.paging = FALSE;
}

void capture_stop() {
  GKI_shutdown();
  settle();
  g_btu.reset();
  g_hci.reset();
}

std::vector<Sent> take() {
  settle();
  std::vector<Sent> out;
  out.swap(g_sent);
  if (g_hci) {
    // ACL packets handed straight to the transport.
    for (hcib::Sent &a : g_hci->take_sent()) {
      if ((a.event & BT_EVT_MASK) != BT_MSG_ACL_OUT) continue;
      Sent s;
      s.how = "acl";
      s.event = a.event;
      s.offset = a.offset;
      s.bytes = std::move(a.bytes);
      s.head = std::move(a.head);
      out.push_back(std::move(s));
    }
  }
  return out;
}

std::vector<Vsc> take_vsc() {
  settle();
  std::vector<Vsc> out;
  out.swap(g_vsc);
  return out;
}

std::string hex(const std::vector<UINT8> &v) { return kit::hex(v); }
std::vector<UINT8> unhex(const std::string &s) { return kit::unhex(s); }
}  // namespace hcicmds_test
