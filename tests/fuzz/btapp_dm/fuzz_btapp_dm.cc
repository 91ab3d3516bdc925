// The device-management glue fed by a framework and a device manager that say anything:
// any tunnel method with any parameters (in a buffer of exactly the bytes received), any
// VEXIF_DM_CMD, security events with unterminated names and any ids, inquiry results with
// any EIR, discovery results, name answers and timer expiries, in any order. Nothing may be
// read outside what was given, and the pools end as found.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "btapp_fake.h"
#include "vexif_api.h"
#include "../fuzz_input.h"

namespace {

using fuzzin::In;

BD_ADDR g_peers[3] = {{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 6}, {0, 1, 2, 3, 4, 7}};

// A method call whose parameters end where the message ends.
void method(UINT16 id, const std::vector<UINT8> &p) {
  const size_t size = offsetof(tDTUN_MSG, params) + p.size();
  auto *m = static_cast<tDTUN_MSG *>(std::malloc(size < sizeof(UINT32) ? sizeof(UINT32) : size));
  m->id = id;
  m->len = static_cast<uint16_t>(p.size());
  if (!p.empty()) std::memcpy(m->params, p.data(), p.size());
  dtun_method_tbl.entry[id - 1](m);
  std::free(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  In in{data, size};
  btapp_fake::Fake fake;
  for (int step = 0; in.n > 0 && step < 64; ++step) {
    const uint8_t op = in.u8();
    const UINT8 *peer = g_peers[(op >> 5) % 3];
    switch (op % 8) {
      case 0: {  // a tunnel method 1..22
        const UINT16 id = static_cast<UINT16>(1 + in.u8() % 22);
        std::vector<UINT8> p = in.bytes(in.u8() % 40);
        if (in.u8() & 1) p.insert(p.begin(), peer, peer + 6);
        method(id, p);
        break;
      }
      case 1: {  // VEXIF_DM_CMD of any bytes, exactly sized
        std::vector<UINT8> p = in.bytes(in.u8() % 48);
        auto *b = static_cast<UINT8 *>(std::malloc(p.empty() ? 1 : p.size()));
        if (!p.empty()) std::memcpy(b, p.data(), p.size());
        btapp_dm_on_rx_ctrl(SUB_DM, in.u8() & 1 ? VEXIF_DM_CMD : in.u16(), b, static_cast<int>(p.size()));
        std::free(b);
        break;
      }
      case 2: {  // a security event with unterminated names
        tBTA_DM_SEC d;
        std::vector<UINT8> raw = in.bytes(sizeof(d.raw));
        raw.resize(sizeof(d.raw), 0xC3);
        std::memcpy(d.raw, raw.data(), sizeof(d.raw));
        std::memcpy(d.raw, peer, 6);
        btui_security_cback(static_cast<tBTA_DM_SEC_EVT>(in.u8() % 17), &d);
        break;
      }
      case 3: {  // an inquiry result with any EIR
        std::vector<UINT8> eir = in.bytes(240);
        eir.resize(240, 0);
        tBTA_DM_SEARCH s{};
        std::memcpy(s.inq_res.bd_addr, peer, 6);
        s.inq_res.bd_addr[3] = in.u8();
        s.inq_res.dev_class[1] = in.u8();
        s.inq_res.rssi = static_cast<INT8>(in.u8());
        s.inq_res.is_limited = in.u8() & 1;
        s.inq_res.p_eir = (op & 0x10) ? eir.data() : nullptr;
        btui_search_cb(BTA_DM_INQ_RES_EVT, &s);
        break;
      }
      case 4: {  // a discovery result or completion of either call-back
        tBTA_DM_SEARCH s;
        std::vector<UINT8> raw = in.bytes(sizeof(s));
        raw.resize(sizeof(s), 0xE2);
        std::memcpy(&s, raw.data(), sizeof(s));
        std::memcpy(s.disc_res.bd_addr, peer, 6);
        s.inq_res.p_eir = nullptr;
        s.di_disc.num_record = static_cast<UINT8>(s.di_disc.num_record % 4);
        const tBTA_DM_SEARCH_EVT e = static_cast<tBTA_DM_SEARCH_EVT>(2 + in.u8() % 4);
        if (op & 0x10) btui_discover_cb(e, &s);
        else btui_search_cb(e, &s);
        break;
      }
      case 5: {  // a name answer of any length and status
        std::vector<UINT8> n = in.bytes(in.u8());
        fake.name(std::string(n.begin(), n.end()), in.u8() & 3);
        break;
      }
      case 6:  // a timer expires
        if (!fake.timers.empty()) fake.expire(fake.timers.begin()->first);
        break;
      default:
        fake.appl();
        fake.run_btu();
        break;
    }
  }
  fake.appl();
  fake.run_btu();
  fake.appl();
  fake.drop_kept();
  if (!fake.pools_as_found()) std::abort();
  return 0;
}
