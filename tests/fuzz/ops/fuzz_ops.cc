// The object push server fed by a peer that sends anything: put, get, abort, set path and
// close in any order, with any Name, Type, Length and Body headers (or any bytes at all),
// the application's answers of any kind, and the file call-outs answering at once, late,
// or with any status. Nothing may be read outside a packet, nothing may crash, and after
// disable every buffer is back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../fuzz_fs_step.h"
#include "../fuzz_input.h"
#include "bta_ops_int.h"
#include "bta_rig.h"
#include "fs_backend.h"
#include "ops_fake_obx.h"
#include "sdp_api.h"

namespace {
using fuzzin::In;

void nop(tBTA_OPS_EVT, tBTA_OPS *) {}

// A header of the class its id names, with a value from the input.
void add_hdr(In &in, std::vector<uint8_t> &pkt) {
  static const uint8_t ids[] = {0x01, 0x42, 0xC3, 0x48, 0x49, 0xCB, 0x46};
  const uint8_t id = ids[in.u8() % sizeof(ids)];
  pkt.push_back(id);
  if ((id & 0xC0) == 0xC0) {
    for (uint8_t b : in.bytes(4)) pkt.push_back(b);
    return;
  }
  std::vector<uint8_t> v = in.bytes(in.u8());
  // Mostly the right length, sometimes any.
  const uint16_t len = (in.u8() & 7) == 0 ? in.u16() : static_cast<uint16_t>(3 + v.size());
  pkt.push_back(static_cast<uint8_t>(len >> 8));
  pkt.push_back(static_cast<uint8_t>(len));
  pkt.insert(pkt.end(), v.begin(), v.end());
}

void peer(bta_rig::Rig &rig, In &in, tOBX_EVENT ev) {
  std::vector<uint8_t> hdrs;
  const uint8_t n = in.u8() % 6;
  for (uint8_t i = 0; i < n; ++i) add_hdr(in, hdrs);
  const bool final = (in.u8() & 1) != 0;
  const size_t len = 3 + hdrs.size();
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + len)));
  if (p == nullptr) return;
  p->event = ev;
  p->offset = 0;
  p->len = static_cast<UINT16>(len);
  p->layer_specific = 0;
  p->data[0] = static_cast<uint8_t>((ev == OBX_GET_REQ_EVT ? 0x03 : 0x02) | (final ? 0x80 : 0));
  const uint16_t said = (in.u8() & 7) == 0 ? in.u16() : static_cast<uint16_t>(len);
  p->data[1] = static_cast<uint8_t>(said >> 8);
  p->data[2] = static_cast<uint8_t>(said);
  for (size_t i = 0; i < hdrs.size(); ++i) p->data[3 + i] = hdrs[i];
  tOBX_EVT_PARAM param{};
  param.put.final = final;
  param.conn.mtu = in.u16();
  rig.on_btu([&] { bta_ops_obx_cback(ops_rig::FakeObx::kHandle, ev, param, p); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string root = [] {
    char tmpl[] = "/tmp/fuzz_ops.XXXXXX";
    const char *d = mkdtemp(tmpl);
    std::string r = d != nullptr ? d : "/tmp";
    setenv("PLATFORM_ROOT", r.c_str(), 1);
    return r;
  }();
  In in{data, size};
  {
    bta_rig::Rig rig;
    ops_rig::FakeObx obx;
    obx.record = false;
    fs_backend::Backend fs;
    rig.on_btu([] { BTA_OpsEnable(0, 0x7F, "Object Push", nop, 1, 0); });
    for (int step = 0; in.n > 0 && step < 48; ++step) {
      const uint8_t op = in.u8();
      switch (op % 9) {
        case 0:
        case 1: peer(rig, in, OBX_PUT_REQ_EVT); break;
        case 2: peer(rig, in, OBX_GET_REQ_EVT); break;
        case 3: peer(rig, in, op & 0x10 ? OBX_CONNECT_REQ_EVT : OBX_ABORT_REQ_EVT); break;
        case 4: peer(rig, in, op & 0x10 ? OBX_SETPATH_REQ_EVT : OBX_DISCONNECT_REQ_EVT); break;
        case 5: {
          tOBX_EVT_PARAM param{};
          rig.on_btu([&] { bta_ops_obx_cback(ops_rig::FakeObx::kHandle, OBX_CLOSE_IND_EVT, param, nullptr); });
          break;
        }
        case 6: {  // the application's answer, to one fixed file
          const uint8_t oper = in.u8() % 4, access = in.u8() % 3;
          rig.on_btu([&] { BTA_OpsAccessRsp(oper, access, "/in.bin"); });
          break;
        }
        case 7: fuzzin::fs_step(in, rig, fs); break;  // the platform: hold, inject or let go
        default:
          rig.on_btu([op] {
            if (op & 0x10) BTA_OpsClose();
            else bta_ops_internal_disable();
          });
          break;
      }
    }
    rig.on_btu([] { bta_ops_internal_disable(); });
    while (fs.held() > 0) rig.on_btu([&] { fs.release(); });
    rig.settle();
    rig.on_btu([] { SDP_DeleteRecord(0); });
    if (!rig.pools_as_found()) std::abort();
  }
  return 0;
}
