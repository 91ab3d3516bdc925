// The data gateway on the BTA rig: its record choice over any records (service, channel, a
// name attribute of any length and bytes, sized exactly) and any requested name; then any
// requests, port events, peer actions and data path call-ins. No crash, no read past a
// record's name, the pools as found once the module lets its blocks go.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bta_dg_int.h"
#include "bta_rig_dg.h"
#include "../fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzin::In in{data, size};
  {
    bta_rig::Rig rig;
    bta_rig::DgRig dg;
    dg.enable();
    const uint8_t n = in.u8() % 6;
    for (uint8_t i = 0; i < n; ++i) {
      const uint8_t kind = in.u8();
      dg.records.push_back({bta_dg_uuid[1 + kind % 4], static_cast<UINT8>(in.u8() % 4), in.bytes(in.u8() % 40)});
    }
    std::vector<uint8_t> want = in.bytes(in.u8() % 36);
    want.push_back(0);
    tBTA_DG_SCB scb = {};
    scb.service = static_cast<UINT8>(1 + in.u8() % 4);
    bta_dg_pick_record(&scb, nullptr, reinterpret_cast<const char *>(want.data()));

    for (int step = 0; in.n > 0 && step < 48; ++step) {
      const uint8_t op = in.u8();
      const UINT16 h = in.u8() % 8;
      BD_ADDR a = {0, 1, 2, 3, 4, 5};
      dg.data_cfg = static_cast<UINT8>((in.u8() % 3) | ((in.u8() % 3) << 4));
      switch (op % 12) {
        case 0: BTA_DgListen(in.u8() % 6, in.u8(), (op & 0x10) ? "Serial Port" : "", in.u8()); break;
        case 1: BTA_DgOpen(a, in.u8() % 6, in.u8(), (op & 0x10) ? "Dial-up" : nullptr, in.u8()); break;
        case 2: dg.search_done((op & 0x10) ? BTA_DG_SDP_DB_FULL : in.u8() % 3); break;
        case 3: dg.port.peer_connect(h, a); break;
        case 4: dg.port.peer_send(h, in.bytes(in.u8() % 20)); break;
        case 5: (op & 0x10) ? dg.port.peer_close(h) : dg.port.finish_close(h); break;
        case 6: dg.port.report(h, static_cast<UINT32>(in.u16()) << (op & 0x10 ? 2 : 0)); break;
        case 7: (op & 0x10) ? BTA_DgClose(in.u8() % 7) : BTA_DgShutdown(in.u8() % 7); break;
        case 8: {
          BT_HDR *p = bta_sys_get_msg(0, 16);
          if (p != nullptr) p->len = in.u8() % 16;
          bta_dg_ci_rx_writebuf(h, p);
          break;
        }
        case 9: bta_dg_ci_control(h, in.u8(), in.u8()); break;
        case 10: (op & 0x10) ? bta_dg_ci_tx_flow(h, in.u8() & 1) : bta_dg_ci_tx_ready(h); break;
        default: (op & 0x10) ? BTA_DgDisable() : dg.port.tx_empty(h); break;
      }
      if (!rig.settle()) std::abort();
      rig.take();
      dg.port.take_calls();
    }
    for (UINT16 h = 1; h <= 8; ++h) dg.port.take_written(h);
    for (auto &s : bta_dg_cb.scb)
      if (s.p_disc != nullptr) GKI_freebuf(s.p_disc);
    std::memset(&bta_dg_cb, 0, sizeof(bta_dg_cb));
    if (!rig.pools_as_found()) std::abort();
  }
  return 0;
}
