// The HID host module on the BTA rig: any HID layer events (open, close reasons, reports,
// answers of any length, handshakes) for any handle in every state, any SDP answers and API
// calls, and the boot report parser on any bytes in an exactly sized copy. No crash, no read
// past a packet, the pools as found once the blocks are cleared.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bta_hh_int.h"
#include "bta_rig_hh.h"
#include "../fuzz_input.h"

namespace {
void any_boot_report(fuzzin::In &in) {
  std::vector<uint8_t> b = in.bytes(in.u8() % 16);
  auto *buf = static_cast<uint8_t *>(std::malloc(b.size() + 1));
  if (!b.empty()) std::memcpy(buf, b.data(), b.size());
  tBTA_HH_BOOT_RPT r;
  BTA_HhParseBootRpt(&r, b.empty() ? nullptr : buf, static_cast<UINT16>(b.size()));
  std::free(buf);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzin::In in{data, size};
  {
    bta_rig::Rig rig;
    bta_rig::HhRig hh;
    hh.enable(in.u8());
    for (int step = 0; in.n > 0 && step < 64; ++step) {
      const uint8_t op = in.u8();
      const UINT8 h = in.u8() % 9;
      BD_ADDR a = {0, 0, 0, 0, 0, static_cast<UINT8>(in.u8() % 4)};
      switch (op % 12) {
        case 0: BTA_HhOpen(a, in.u8() & 1, in.u8()); break;
        case 1: hh.hid(h, in.u8() % 10, in.u16() | (op & 0x80 ? 0x100u : 0u), in.bytes(in.u8() % 12)); break;
        case 2: hh.di_done(in.u8() % 3); break;
        case 3: hh.sdp_done(in.u8() % 3, in.u16(), in.u8(), in.bytes(in.u8() % 40)); break;
        case 4: BTA_HhClose(h); break;
        case 5: BTA_HhGetReport(h, in.u8(), in.u8(), in.u16()); break;
        case 6: {
          const uint8_t w = in.u8() % 6;
          if (w == 0) BTA_HhGetIdle(h);
          else if (w == 1) BTA_HhSetIdle(h, in.u16());
          else if (w == 2) BTA_HhGetProtoMode(h);
          else if (w == 3) BTA_HhSetProtoMode(h, in.u8());
          else if (w == 4) BTA_HhSendCtrl(h, in.u8());
          else BTA_HhGetDscpInfo(h);
          break;
        }
        case 7: {
          std::vector<uint8_t> d = in.bytes(in.u8() % 40);
          tBTA_HH_DEV_DSCP_INFO info = {in.u16(), in.u16(), in.u16(), 0, static_cast<UINT16>(d.size()),
                                        d.empty() ? nullptr : d.data()};
          BTA_HhAddDev(a, in.u16(), in.u8(), in.u8() % 4, info);
          break;
        }
        case 8: BTA_HhRemoveDev(h); break;
        case 9: {
          BT_HDR *p = bta_sys_get_msg(0, 8);
          if (p != nullptr) p->len = in.u8() % 8;
          (op & 0x10) ? BTA_HhSendData(h, p) : BTA_HhSetReport(h, in.u8(), p);
          break;
        }
        case 10: (op & 0x10) ? BTA_HhDisable() : hh.enable(in.u8()); break;
        default: any_boot_report(in); break;
      }
      hh.write_result = (op & 0x40) ? 1 : 0;
      hh.add_result = (op & 0x20) && (op & 0x08) ? 3 : 0;
      if (!rig.settle()) std::abort();
      rig.take();
    }
    // What the blocks still hold (descriptors, a running search's database) goes back.
    for (auto &k : bta_hh_cb.kdev)
      if (k.dscp_info.dsc_list != nullptr) GKI_freebuf(k.dscp_info.dsc_list);
    if (bta_hh_cb.p_disc_db != nullptr) GKI_freebuf(bta_hh_cb.p_disc_db);
    std::memset(&bta_hh_cb, 0, sizeof(bta_hh_cb));
    if (!rig.pools_as_found()) std::abort();
  }
  return 0;
}
