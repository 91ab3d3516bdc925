// The audio-gateway glue fed by a framework, a module and properties that say anything: AG
// and SCO messages of any id and length (in buffers of exactly the bytes received), module
// events in any order, AT text of any length both ways and any routing property values.
// Nothing may be read outside what was given, and the pools end as found.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bta_ag_co.h"
#include "btapp_ag.h"
#include "btapp_fake.h"
#include "vexif_api.h"
#include "../fuzz_input.h"

namespace {

using fuzzin::In;

std::string g_prop;  // the value every routing property reads
BOOLEAN g_opening = FALSE;

const tBTAPP_AG_OPS kOps = {
    [](int *h, int sub, void (*)(int, uint8_t *, int), void (*)(int, uint16_t, uint8_t *, int)) {
      *h = sub;
      return 0;
    },
    [](int, int, uint16_t, const uint8_t *p, int len) { return len > 0 && p[len - 1] == 0xEE ? 1 : 0; },
    [](int, const uint8_t *b, int len) { return len > 0 && b[len - 1] == 0xEE ? 1 : 0; },
    [](int, int *dhdl, int, int port) {
      *dhdl = port;
      return 0;
    },
    [](int, int, int) { return 0; },
    [](int) { return 0; },
    [](const tDTUN_MSG *) { return 0; },
    [](UINT8, tBTA_AG_CBACK *) {},
    [] {},
    [](UINT32, UINT8, tBTA_AG_FEAT, const char *[2], UINT8) {},
    [](UINT16) {},
    [](UINT16, const BD_ADDR, UINT8, UINT32) {},
    [](UINT16) {},
    [](UINT16) {},
    [](UINT16) {},
    [](UINT16, tBTA_AG_RES, const tBTA_AG_RES_DATA *) {},
    [](UINT16, const char *p, UINT16 n) {
      volatile char sink = 0;
      for (UINT16 i = 0; i < n; ++i) sink = static_cast<char>(sink ^ p[i]);
    },
    [](UINT16) {},
    [](UINT16) { return g_opening; },
    [](UINT8, UINT8) {},
    [](uint16_t op, uint8_t len, uint8_t *p, tBTM_VSC_CMPL_CB *cb) -> tBTM_STATUS {
      if (cb != nullptr) {
        UINT8 status = len > 0 ? p[len - 1] : 0;
        tBTM_VSC_CMPL c{op, 1, &status};
        cb(&c);
      }
      return 1;
    },
    [](UINT16) -> tBTM_STATUS { return 1; },
    [](const BD_ADDR, UINT16) -> BOOLEAN { return TRUE; },
    [](const BD_ADDR) {},
    [](UINT8) {},
    [](BT_HDR *p) { GKI_send_msg(GKI_TASK_APPL, TASK_MBOX_0, p); },
    [](const char *, char *buf, const char *) {
      std::snprintf(buf, 92, "%s", g_prop.c_str());
      return static_cast<int>(std::strlen(buf));
    },
};

const BD_ADDR g_peers[2] = {{0, 0x1B, 0xDC, 0x0F, 0x42, 0x07}, {0, 0x1B, 0xDC, 0x0F, 0x42, 0x08}};

void exact(void (*fn)(int, uint16_t, uint8_t *, int), int h, uint16_t id, const std::vector<uint8_t> &p) {
  auto *b = static_cast<uint8_t *>(std::malloc(p.empty() ? 1 : p.size()));
  if (!p.empty()) std::memcpy(b, p.data(), p.size());
  fn(h, id, p.empty() ? nullptr : b, static_cast<int>(p.size()));
  std::free(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  In in{data, size};
  btapp_fake::Fake fake;
  btapp_ag_set_ops(&kOps);
  btapp_ag_enable();
  tBTA_AG d{};
  d.hdr.handle = 1;
  btui_ag_cback(BTA_AG_REGISTER_EVT, &d);
  d.hdr.handle = 2;
  d.hdr.app_id = 1;
  btui_ag_cback(BTA_AG_REGISTER_EVT, &d);
  for (int step = 0; in.n > 0 && step < 64; ++step) {
    const uint8_t op = in.u8();
    const UINT8 *peer = g_peers[(op >> 4) & 1];
    switch (op % 7) {
      case 0:
      case 1: {  // an AG or SCO message of any id, exactly sized
        static const uint16_t ids[] = {VEXIF_CONNECT_REQ, VEXIF_DISCONNECT_REQ, VEXIF_LISTEN_REQ,
                                       VEXIF_DATA_CHAN_IND, VEXIF_CONNECT_IND_ACK, VEXIF_NOTIFY_SLC_ESTABLISHED,
                                       VEXIF_SUBSYSTEM_DETACHED};
        const uint8_t k = in.u8();
        const uint16_t id = k < 200 ? ids[k % 7] : in.u16();
        std::vector<uint8_t> p = in.bytes(in.u8() % 16);
        if (in.u8() & 1) p.insert(p.begin(), peer, peer + 6);
        exact(op % 7 == 0 ? btapp_ag_on_rx_ctrl : btapp_ag_on_rx_sco_ctrl, op % 7 == 0 ? SUB_AG : SUB_SCO, id, p);
        break;
      }
      case 2: {  // a module event
        tBTA_AG e{};
        const uint8_t ev = in.u8() % 8;
        e.open.hdr.handle = static_cast<UINT16>(in.u8() % 4);
        e.open.hdr.app_id = in.u8() % 3;
        std::memcpy(e.open.bd_addr, peer, 6);
        e.open.service_id = in.u8() % 8;
        e.open.status = in.u8() % 3;
        btui_ag_cback(ev, &e);
        break;
      }
      case 3: {  // AT text from the peer
        std::vector<uint8_t> t = in.bytes(in.u16() % 2100);
        bta_ag_co_tx_write(static_cast<UINT16>(in.u8() % 4), t.empty() ? nullptr : t.data(),
                           static_cast<UINT16>(t.size()));
        break;
      }
      case 4: {  // AT text from the framework, exactly sized
        std::vector<uint8_t> t = in.bytes(in.u16() % 5000);
        auto *b = static_cast<uint8_t *>(std::malloc(t.empty() ? 1 : t.size()));
        if (!t.empty()) std::memcpy(b, t.data(), t.size());
        btapp_ag_on_rx_data(in.u8() % 4, b, static_cast<int>(t.size()));
        std::free(b);
        break;
      }
      case 5: {  // routing with any property value
        std::vector<uint8_t> v = in.bytes(in.u8() % 100);
        g_prop.assign(v.begin(), v.end());
        g_prop = g_prop.c_str();
        bta_ag_co_init();
        break;
      }
      default:
        g_opening = in.u8() & 1;
        btui_ag_setloopback(in.u8() & 1, nullptr);
        fake.appl();
        break;
    }
  }
  fake.appl();
  btapp_ag_on_skt_disconnect();
  btapp_ag_set_ops(nullptr);
  if (!fake.pools_as_found()) std::abort();
  return 0;
}
