// The picture-push exchange fed by peers that send anything: any bytes on the listening and
// the opened "BUS" channel, any inquiry result with any inquiry-response data, channel
// events in any order, and the application's requests, in each state. Nothing may be read
// outside the bytes given, nothing may crash, and after deregistering every buffer is back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "../fuzz_input.h"
#include "bta_busapp_int.h"
#include "bta_opc_int.h"
#include "bta_ops_int.h"
#include "bta_rig.h"
#include "fs_backend.h"
#include "opc_fake_obx.h"
#include "ops_fake_obx.h"
#include "sdp_api.h"

namespace {
using fuzzin::In;

std::deque<std::vector<uint8_t>> reads;
UINT16 next_handle = 1;
BD_ADDR rem = {0, 0x1B, 0xDC, 0x0F, 0x02, 0x03};

UINT16 conn_open(const char *, UINT8, BOOLEAN, const BD_ADDR, UINT16, const tL2CAP_CFG_INFO *, UINT16, UINT8,
                 tGAP_CONN_CALLBACK *) {
  return next_handle++;
}
UINT16 conn_close(UINT16) { return GAP_SUCCESS; }
UINT16 conn_read(UINT16, UINT8 *p, UINT16 max, UINT16 *p_len) {
  if (reads.empty()) return GAP_NO_DATA_AVAIL;
  // Exactly what the peer sent, in a buffer of its size: an over-read shows.
  const std::vector<uint8_t> b = reads.front();
  reads.pop_front();
  *p_len = static_cast<UINT16>(b.size() < max ? b.size() : max);
  if (*p_len > 0) memcpy(p, b.data(), *p_len);
  return GAP_SUCCESS;
}
UINT16 conn_write(UINT16, const UINT8 *, UINT16 len, UINT16 *p_len) {
  *p_len = len;
  return GAP_SUCCESS;
}
UINT8 *remote(UINT16) { return rem; }
UINT16 rname(const BD_ADDR, tGAP_CALLBACK *) { return GAP_CMD_INITIATED; }
char *read_name(const BD_ADDR) { return nullptr; }
void local_addr(BD_ADDR a) { memset(a, 0x01, 6); }
void search(const tBTM_INQ_PARMS *, tBTA_SERVICE_MASK, tBTA_DM_SEARCH_CBACK *) {}
void cancel() {}
BOOLEAN eir(UINT8, UINT8, const UINT8 *) { return TRUE; }
void jw() {}
constexpr tBTA_BUSAPP_OPS kFake = {conn_open, conn_close, conn_read, conn_write, remote, rname, read_name,
                                   local_addr, search,    cancel,    eir,        eir,    jw,    jw};

void nop(tBTA_BUSAPP_EVT, tBTA_BUSAPP *) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string root = [] {
    char tmpl[] = "/tmp/fuzz_busapp.XXXXXX";
    const char *d = mkdtemp(tmpl);
    std::string r = d != nullptr ? d : "/tmp";
    setenv("PLATFORM_ROOT", r.c_str(), 1);
    return r;
  }();
  In in{data, size};
  reads.clear();
  next_handle = 1;
  {
    bta_rig::Rig rig;
    fs_backend::Backend fs;
    ops_rig::FakeObx ops;
    ops_rig::FakeObxClient opc;
    ops.record = opc.record = false;
    bta_busapp_set_ops(&kFake);
    rig.on_btu([] { BTA_BusAppRegister(3, nop, "photo-swap", "/swap", 0); });
    for (int step = 0; in.n > 0 && step < 40; ++step) {
      const uint8_t op = in.u8();
      switch (op % 10) {
        case 0:
        case 1: {  // bytes on a channel, then its data event
          reads.push_back(in.bytes(in.u8() % 90));
          const UINT16 h = static_cast<UINT16>(1 + in.u8() % 3);
          rig.on_btu([h] { bta_busapp_gap_conn_cback(h, GAP_EVT_CONN_DATA_AVAIL); });
          break;
        }
        case 2: {  // an inquiry result with any response data
          UINT8 eir_data[240] = {};
          const std::vector<uint8_t> b = in.bytes(in.u8());
          if (!b.empty()) memcpy(eir_data, b.data(), b.size() < sizeof(eir_data) ? b.size() : sizeof(eir_data));
          tBTA_DM_SEARCH r{};
          memcpy(r.inq_res.bd_addr, rem, 6);
          r.inq_res.p_eir = (op & 0x10) ? nullptr : eir_data;
          rig.on_btu([&] { bta_busapp_search_cback((op & 0x20) ? BTA_DM_INQ_CMPL_EVT : BTA_DM_INQ_RES_EVT, &r); });
          break;
        }
        case 3: {
          const UINT16 h = static_cast<UINT16>(1 + in.u8() % 3);
          const UINT16 ev = static_cast<UINT16>(GAP_EVT_CONN_OPENED + in.u8() % 5);
          rig.on_btu([h, ev] { bta_busapp_gap_conn_cback(h, ev); });
          break;
        }
        case 4: rig.on_btu([op] { BTA_BusAppActiveConnect(3, op); }); break;
        case 5: rig.on_btu([op] { op & 0x10 ? BTA_BusAppEnableServer(3) : BTA_BusAppDisableServer(3); }); break;
        case 6: rig.on_btu([] { BTA_BusAppDisconnect(3); }); break;
        case 7: {  // a well-formed message with the right hash: the exchange goes on past it
          UINT8 msg[BTA_BUSAPP_MSG_MAX];
          const UINT16 n = bta_busapp_build_find_and_connect_msg((op & 0x10) ? 0x80 : 0x06, msg);
          reads.emplace_back(msg, msg + n);
          const UINT16 h = static_cast<UINT16>(1 + in.u8() % 3);
          rig.on_btu([h] { bta_busapp_gap_conn_cback(h, GAP_EVT_CONN_DATA_AVAIL); });
          break;
        }
        case 8: {  // the borrowed client or server reports anything, for the peer or another device
          const std::vector<uint8_t> nb = in.bytes(in.u8() % 40);
          std::string name(nb.begin(), nb.end());  // a terminated name, any bytes before it
          const UINT8 ev = in.u8();
          BD_ADDR other = {0, 0x1B, 0xDC, 0x0F, 0x02, 0x04};
          rig.on_btu([&] {
            if (ev & 0x80) {
              tBTA_OPC d{};
              d.object.p_name = name.data();
              d.object.status = in.u8();
              bta_busapp_opc_cback(static_cast<tBTA_OPC_EVT>(ev % 6), &d);
            } else {
              tBTA_OPS d{};
              if (ev % 6 == BTA_OPS_ACCESS_EVT) {
                d.access.p_name = name.data();
                d.access.oper = in.u8() % 3;
                d.access.format = in.u8();
                memcpy(d.access.bd_addr, (ev & 0x40) ? other : rem, 6);
              } else if (ev % 6 == BTA_OPS_OPEN_EVT || ev % 6 == BTA_OPS_CLOSE_EVT) {
                memcpy(d.bd_addr, (ev & 0x40) ? other : rem, 6);
              } else {
                d.object.p_name = name.data();
              }
              bta_busapp_ops_cback(static_cast<tBTA_OPS_EVT>(ev % 6), &d);
            }
          });
          break;
        }
        default: rig.tick(in.u8() % 30); break;
      }
    }
    rig.on_btu([] {
      bta_busapp_disable();
      bta_opc_internal_disable();
      if (bta_opc_cb.sdp_pending) bta_opc_sdp_cback(1);
      bta_ops_internal_disable();
      SDP_DeleteRecord(0);
    });
    rig.settle();
    bta_busapp_set_ops(nullptr);
    if (!rig.pools_as_found()) std::abort();
  }
  return 0;
}
