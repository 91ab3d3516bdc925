// The device manager's EIR code: a peer's 240-byte response of any content read for its
// services and fields, then the local builder driven with names of any length, UUID
// registrations and vendor items of any size. Nothing may be read or written outside the
// response or the builder's buffers, and the pools end as found.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bta_dm_int.h"
#include "bta_rig.h"
#include "bta_rig_dm.h"
#include "../fuzz_input.h"

namespace {
using fuzzin::In;
volatile size_t g_sink = 0;
void nop(tBTA_DM_SEC_EVT, tBTA_DM_SEC *) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  In in{data, size};
  // A peer's response always arrives as 240 bytes.
  std::vector<uint8_t> peer(240, 0);
  const size_t take = std::min<size_t>(in.n, peer.size());
  std::copy(in.p, in.p + take, peer.begin());
  in.p += take;
  in.n -= take;
  UINT32 mask = 0;
  BTA_GetEirService(peer.data(), &mask);
  g_sink += mask;
  for (UINT8 type : {0x01, 0x02, 0x03, 0x08, 0x09, 0xFF}) {
    UINT8 len = 0;
    const UINT8 *f = BTA_CheckEirData(peer.data(), type, &len);
    if (f == nullptr) continue;
    for (UINT8 i = 0; i < len; ++i) g_sink += f[i];
  }

  {
    bta_rig::Rig rig;
    bta_rig::DmFakes dm;
    dm.ext_record = (in.u8() & 1) != 0;
    if (BTA_EnableBluetooth(nop) != 0) std::abort();
    rig.settle();
    rig.status(0);
    for (int step = 0; in.n > 0 && step < 32; ++step) {
      const uint8_t op = in.u8();
      switch (op % 6) {
        case 0: {  // a name of any length from the core stack
          size_t len = in.u8() + (op & 0x40 ? 100u : 0u);
          len = std::min(len, in.n);
          dm.local_name.assign(reinterpret_cast<const char *>(in.p), len);
          in.p += len;
          in.n -= len;
          rig.on_btu([] { bta_dm_set_eir(nullptr); });
          break;
        }
        case 1: {
          const UINT16 uuid = static_cast<UINT16>(in.u8() << 8 | in.u8());
          rig.on_btu([&] { bta_sys_add_uuid(uuid); });
          break;
        }
        case 2: {
          const UINT16 uuid = static_cast<UINT16>(in.u8() << 8 | in.u8());
          rig.on_btu([&] { bta_sys_remove_uuid(uuid); });
          break;
        }
        case 3:
        case 4: {
          const UINT8 tag = in.u8();
          UINT8 len = in.u8();
          std::vector<UINT8> item(len);
          for (auto &b : item) b = in.u8();
          rig.on_btu([&] {
            if (op % 6 == 3) bta_dm_eir_add_zelk_spec(tag, len, item.data());
            else bta_dm_eir_remove_zelk_spec(tag, len, item.data());
          });
          break;
        }
        default: rig.tick(10); break;
      }
    }
    rig.settle();
    for (const auto &e : dm.eirs)
      for (uint8_t b : e) g_sink += b;
    rig.on_btu(bta_dm_reset_cb);
    if (!rig.pools_as_found()) std::abort();
  }
  return 0;
}
