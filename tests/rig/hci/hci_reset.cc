// Steps the real kernel and HCI task on a tty (or "hwtun"), sends HCI Reset with
// zor_hcisu_send and prints what reached the BTU slot. Exit 0 when the Command Complete
// of the Reset arrived.   hci_reset TTY
#include <cstdio>
#include <string>

#include "btu.h"
#include "gki.h"
#include "hci_rig.h"
#include "zor_hcisu.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hci_reset TTY\n");
    return 2;
  }
  HciHarness harness(argv[1]);
  if (!harness.started()) {
    std::printf("the HCI task did not start\n");
    return 1;
  }
  std::printf("BTU slot woke with event 0x%04x\n", HciSink::events().front());
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(64));
  p->offset = 8;
  p->len = 3;
  p->layer_specific = 0;
  p->data[8] = 0x03;
  p->data[9] = 0x0C;
  p->data[10] = 0x00;
  std::printf("sent HCI Reset: 01 03 0C 00\n");
  zor_hcisu_send(p, BT_MSG_HCI_CMD_OUT);
  bool ok = hci_wait_for([] {
    for (auto &m : HciSink::msgs())
      if (m.event == BT_MSG_HCI_EVT && m.payload == std::vector<uint8_t>{0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00})
        return true;
    return false;
  });
  for (auto &m : HciSink::msgs()) {
    std::printf("BTU mailbox 0: event 0x%04x len %u:", m.event, m.len);
    for (uint8_t b : m.payload) std::printf(" %02X", b);
    std::printf("\n");
  }
  harness.stop();
  return ok ? 0 : 1;
}
