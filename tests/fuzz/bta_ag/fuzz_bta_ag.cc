// A hands-free or headset peer that sends anything, in chunks of any size, in either parse
// mode, with the application's results, SCO events, ticks and call-ins between; and an
// outgoing open whose search returns records of any shape. Nothing may be read outside
// what was given, and the pools end as found.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../fuzz_input.h"
#include "../fuzz_memroot.h"
#include "bta_ag_int.h"
#include "bta_rig.h"
#include "bta_rig_ag.h"
#include "fake_port.h"

namespace {
using fuzzin::In;
volatile size_t g_sink = 0;
void cback(tBTA_AG_EVT event, tBTA_AG *p) {
  if (p != nullptr && event >= BTA_AG_SPK_EVT) g_sink = g_sink + strnlen(p->val.str, sizeof(p->val.str));
}
const BD_ADDR kPeer = {0, 1, 2, 3, 4, 5};
}  // namespace

// The log goes to /dev/null: the kernel's lines would only slow the run.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzroot::make("fuzz_bta_ag");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  In in{data, size};
  bta_rig::Rig rig;
  kit::FakePort port;
  bta_rig::AgFakes ag;
  const UINT8 mode = in.u8() & 1;
  const UINT32 features = static_cast<UINT32>(in.u16()) | (static_cast<UINT32>(in.u8() & 0x07) << 16);
  const bool hfp = (in.u8() & 1) != 0;
  rig.on_btu([&] { BTA_AgEnable(mode, cback); });
  rig.on_btu([&] { BTA_AgRegister(BTA_HSP_SERVICE_MASK | BTA_HFP_SERVICE_MASK, 0x36, features, nullptr, 1); });
  rig.on_btu([&] { BTA_AgRegister(BTA_HFP_SERVICE_MASK, 0x36, features, nullptr, 2); });
  const UINT16 server = port.server_on(hfp ? 1 : 2);
  if (server != 0) rig.on_btu([&] { port.peer_connect(server, kPeer); });
  ag.sco_peer[0] = std::vector<UINT8>(kPeer, kPeer + 6);
  for (int step = 0; in.n > 0 && step < 64; ++step) {
    const uint8_t op = in.u8();
    switch (op % 8) {
      case 0: {  // the peer's bytes
        const std::vector<uint8_t> b = in.bytes(in.u8());
        rig.on_btu([&] { port.peer_send(server, b); });
        break;
      }
      case 1: {  // an application result
        tBTA_AG_RES_DATA d{};
        const std::vector<uint8_t> s = in.bytes(in.u8() * 3);
        if (!s.empty()) std::memcpy(d.str, s.data(), s.size() < BTA_AG_AT_MAX_LEN ? s.size() : BTA_AG_AT_MAX_LEN);
        d.ind.id = in.u8();
        d.ind.value = in.u8();
        d.num = in.u16();
        d.audio_handle = in.u8() % 3;
        d.errcode = in.u8();
        d.ok_flag = in.u8() % 3;
        d.state = in.u8() & 1;
        const UINT16 h = (op & 0x80) ? BTA_AG_HANDLE_ALL : static_cast<UINT16>(1 + ((op >> 3) & 1));
        const UINT8 res = in.u8() % 23;
        rig.on_btu([&] { BTA_AgResult(h, res, &d); });
        break;
      }
      case 2:
        rig.tick(1 + in.u8() % 60);
        break;
      case 3: {  // audio by the application, or the link's events
        const UINT16 h = static_cast<UINT16>(1 + ((op >> 3) & 1));
        switch ((op >> 4) % 5) {
          case 0: rig.on_btu([h] { BTA_AgAudioOpen(h); }); break;
          case 1: rig.on_btu([h] { BTA_AgAudioClose(h); }); break;
          case 2: ag.sco_up(bta_ag_cb.scb[h - 1].sco_idx); break;
          case 3: ag.sco_down(bta_ag_cb.scb[h - 1].sco_idx); break;
          default: ag.sco_request(bta_ag_cb.scb[h - 1].sco_idx, kPeer, in.u8() & 2); break;
        }
        break;
      }
      case 4: {  // pass-through call-ins
        const std::vector<uint8_t> b = in.bytes(in.u8());
        const std::string t(b.begin(), b.end());
        rig.on_btu([&] { bta_ag_ci_rx_write(1, t.data(), static_cast<UINT16>(t.size())); });
        if (op & 0x10) rig.on_btu([] { bta_ag_ci_slc_ready(1); });
        break;
      }
      case 5: {  // an outgoing open on block 2 and its search's answer over fuzzed records
        ag.peer_records.clear();
        const int n = in.u8() % 3;
        for (int i = 0; i < n; ++i) ag.peer_records.push_back(in.bytes(in.u8()));
        const UINT32 services = (op & 0x10 ? BTA_HFP_SERVICE_MASK : 0) | (op & 0x20 ? BTA_HSP_SERVICE_MASK : 0);
        rig.on_btu([services] { BTA_AgOpen(2, kPeer, 0x36, services); });
        static constexpr UINT16 kStatus[] = {0, 0xFFF4, 0xFFF0, 1};
        ag.sdp_done(kStatus[(op >> 6) & 3]);
        break;
      }
      case 6:  // the peer or the application closes
        if (op & 0x10) {
          rig.on_btu([] { BTA_AgClose(1); });
        } else {
          const UINT16 c = bta_ag_cb.scb[0].conn_handle;
          if (c != 0) rig.on_btu([&] { port.peer_close(c); });
        }
        break;
      default: {  // a finished close, or a new connection on a listening port
        const UINT16 c = bta_ag_cb.scb[0].conn_handle;
        if (c != 0 && (op & 0x10)) {
          rig.on_btu([&] { port.finish_close(c); });
        } else {
          const UINT16 s = port.server_on(hfp ? 1 : 2);
          if (s != 0 && !port.connected(s)) rig.on_btu([&] { port.peer_connect(s, kPeer); });
        }
        break;
      }
    }
  }
  rig.on_btu([] { BTA_AgEnable(BTA_AG_PARSE, nullptr); });
  if (!rig.pools_as_found()) {
    std::fprintf(stderr, "fuzz_bta_ag: pools not as found\n");
    __builtin_trap();
  }
  return 0;
}
