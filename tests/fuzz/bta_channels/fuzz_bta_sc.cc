// The SIM access module on the BTA rig: any client requests, card and reader reports, and SIM
// answers of any result and length, in any order. No crash, no read past an answer, no
// buffer kept at the end but the pending command APDU.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bta_rig_sc.h"
#include "bta_sc_int.h"
#include "../fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzin::In in{data, size};
  {
    bta_rig::Rig rig;
    bta_rig::ScRig sc;
    sc.sim_answers = false;
    for (int step = 0; in.n > 0 && step < 64; ++step) {
      const uint8_t op = in.u8();
      switch (op % 8) {
        case 0: sc.enable(in.u16(), in.u16(), in.u8(), in.u16()); break;
        case 1: BTA_ScDisable(); break;
        case 2: {
          const uint8_t ev = in.u8() % 12;
          if (ev == SAP_CONNECT_REQ_EVT) {
            UINT16 max = in.u16();
            sc.sap(ev, &max);
          } else if (ev == SAP_TRANSFER_APDU_REQ_EVT) {
            std::vector<uint8_t> b = in.bytes(in.u8());
            BT_HDR *p = SAP_GetMsgBuf(static_cast<UINT16>(b.size()));
            if (p != nullptr && !b.empty()) std::memcpy(p->data + p->offset, b.data(), b.size());
            if (!sc.sap(ev, p) && p != nullptr) GKI_freebuf(p);
          } else if (ev == SAP_RFC_OPEN_EVT) {
            BD_ADDR a = {1, 2, 3, 4, 5, 6};
            sc.sap(ev, a);
          } else {
            sc.sap(ev);
          }
          break;
        }
        case 3: {
          // An answer of any length, in an exactly sized copy.
          const UINT16 len = static_cast<UINT16>(in.u16() % 700);
          std::vector<uint8_t> b = in.bytes(len);
          auto *buf = static_cast<uint8_t *>(std::malloc(b.size() + 1));
          if (!b.empty()) std::memcpy(buf, b.data(), b.size());
          if (op & 0x10)
            bta_sc_ci_apdu(in.u8() % 12, buf, static_cast<UINT16>(b.size()));
          else
            bta_sc_ci_atr(in.u8() % 12, buf, static_cast<UINT16>(b.size()));
          std::free(buf);
          break;
        }
        case 4: bta_sc_ci_sim_reset(in.u8()); break;
        case 5: (op & 0x10) ? bta_sc_ci_sim_on(in.u8()) : bta_sc_ci_sim_off(in.u8()); break;
        case 6: (op & 0x10) ? BTA_ScCardStatus(in.u8()) : BTA_ScReaderStatus(in.u8()); break;
        default: BTA_ScClose(in.u8()); break;
      }
      if (!rig.settle()) std::abort();
      rig.take();
    }
    if (bta_sc_cb.p_cmd_apdu != nullptr) GKI_freebuf(bta_sc_cb.p_cmd_apdu);
    bta_sc_cb.p_cmd_apdu = nullptr;
    if (!rig.pools_as_found()) std::abort();
  }
  return 0;
}
