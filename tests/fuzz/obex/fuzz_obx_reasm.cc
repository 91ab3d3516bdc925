// The peer's bytes in random pieces on the scripted port, to a server and a client session:
// the first byte picks the side and the receive MTU, then each piece is a length byte and
// bytes. Every complete packet is checked against its length field and read by the
// authentication readers; at the end every buffer must come back.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "../fuzz_input.h"
#include "../fuzz_memroot.h"
#include "fake_port.h"
#include "gki.h"
#include "obx_int.h"

#define OBX_FUZZ_CHECK(cond)                                \
  do {                                                      \
    if (!(cond)) {                                          \
      std::fprintf(stderr, "fuzz_obx_reasm: %s\n", #cond);  \
      __builtin_trap();                                     \
    }                                                       \
  } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = [] {
    fuzzroot::make("fuzz_obx_reasm");  // the layer's log lines go to /dev/null
    GKI_init();
    return true;
  }();
  (void)once;
  fuzzin::In in{data, size};
  OBX_Init();
  obx_cb.sess_tout_val = 0;
  uint8_t mode = in.u8();
  bool client = mode & 1;
  static const uint16_t mtus[4] = {255, 1024, 4096, 8080};
  tOBX_PORT_CB *pcb;
  if (client) {
    pcb = &obx_cb.ccb[0].ll_cb;
    pcb->handle = 0x81;
  } else {
    obx_cb.server[0].sess[0] = 1;
    pcb = &obx_cb.sr_sess[0].ll_cb;
    pcb->handle = 1;
  }
  pcb->rx_mtu = mtus[(mode >> 1) & 3];
  uint16_t free_before[GKI_NUM_TOTAL_BUF_POOLS];
  for (uint8_t i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; ++i) free_before[i] = GKI_poolfreecount(i);
  {
    kit::FakePort port;
    static const BD_ADDR peer = {1, 2, 3, 4, 5, 6};
    OBX_FUZZ_CHECK(obx_open_port(pcb, peer, 3) == OBX_SUCCESS);
    uint16_t h = pcb->port_handle;
    port.peer_connect(h, peer);
    port.split_reads(mode >> 3);
    tOBX_VERIFY_OPCODE *verify = client ? obx_verify_response : obx_verify_request;
    while (in.n) {
      std::vector<uint8_t> piece = in.bytes(in.u8());
      if (piece.empty()) break;
      port.peer_send(h, piece);
      while (BT_HDR *p = obx_read_data(pcb, verify)) {
        OBX_FUZZ_CHECK(p->len >= 3 && p->len <= pcb->rx_mtu);
        uint8_t *b = p->data + p->offset;
        OBX_FUZZ_CHECK(((b[1] << 8) | b[2]) == p->len);
        tOBX_RX_SCRATCH s = obx_rx_scratch(p);
        OBX_FUZZ_CHECK(s.sm_evt != OBX_BAD_SM_EVT && s.code == b[0]);
        p->event = client ? OBX_PUT_RSP_EVT : static_cast<uint16_t>(s.sm_evt + 1);
        uint8_t *uid, len, opt, cs, *realm;
        BOOLEAN chal;
        OBX_ReadAuthParams(p, &uid, &len, &chal, &opt);
        OBX_ReadChallenge(p, &cs, &realm, &len, &opt);
        GKI_freebuf(p);
      }
      if (!port.exists(h)) break;  // the session was dropped
    }
    obx_free_buf(pcb);
  }
  for (uint8_t i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; ++i) OBX_FUZZ_CHECK(GKI_poolfreecount(i) == free_before[i]);
  return 0;
}
