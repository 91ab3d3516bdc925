// The object push client fed by a peer that answers anything: connect, put and get
// responses with any code and any Name, Length and Body headers (or any bytes at all),
// close and password indications, search results of any kind, the application's requests
// in any order and the file call-outs answering at once, late or with any status. Nothing
// may be read outside a packet, nothing may crash, and after disable every buffer is back.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../fuzz_fs_step.h"
#include "../fuzz_input.h"
#include "bta_opc_int.h"
#include "bta_rig.h"
#include "fs_backend.h"
#include "opc_fake_obx.h"

namespace {
using fuzzin::In;

void nop(tBTA_OPC_EVT, tBTA_OPC *) {}
const BD_ADDR kPeer = {1, 2, 3, 4, 5, 6};

void add_hdr(In &in, std::vector<uint8_t> &pkt) {
  static const uint8_t ids[] = {0x01, 0x42, 0xC3, 0x48, 0x49, 0xCB};
  const uint8_t id = ids[in.u8() % sizeof(ids)];
  pkt.push_back(id);
  if ((id & 0xC0) == 0xC0) {
    for (uint8_t b : in.bytes(4)) pkt.push_back(b);
    return;
  }
  std::vector<uint8_t> v = in.bytes(in.u8());
  const uint16_t len = (in.u8() & 7) == 0 ? in.u16() : static_cast<uint16_t>(3 + v.size());
  pkt.push_back(static_cast<uint8_t>(len >> 8));
  pkt.push_back(static_cast<uint8_t>(len));
  pkt.insert(pkt.end(), v.begin(), v.end());
}

void respond(bta_rig::Rig &rig, In &in, tOBX_EVENT ev) {
  static const uint8_t codes[] = {0x10, 0x20, 0x41, 0x43, 0x44, 0x50, 0x53};
  const uint8_t c = in.u8();
  const uint8_t code = (c & 0x80) ? c & 0x7F : codes[c % sizeof(codes)];
  std::vector<uint8_t> hdrs;
  const uint8_t n = in.u8() % 5;
  for (uint8_t i = 0; i < n; ++i) add_hdr(in, hdrs);
  const uint16_t said = (in.u8() & 7) == 0 ? in.u16() : static_cast<uint16_t>(3 + hdrs.size());
  BT_HDR *p = ops_rig::obx_response(ev, code, hdrs);
  if (p == nullptr) return;
  p->data[1] = static_cast<uint8_t>(said >> 8);
  p->data[2] = static_cast<uint8_t>(said);
  tOBX_EVT_PARAM param{};
  param.conn.mtu = in.u16();
  rig.on_btu([&] { bta_opc_obx_cback(ops_rig::FakeObxClient::kHandle, ev, code, param, p); });
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string root = [] {
    char tmpl[] = "/tmp/fuzz_opc.XXXXXX";
    const char *d = mkdtemp(tmpl);
    std::string r = d != nullptr ? d : "/tmp";
    setenv("PLATFORM_ROOT", r.c_str(), 1);
    mkdir((r + "/in").c_str(), 0755);
    if (FILE *f = fopen((r + "/out.vcf").c_str(), "w")) {
      fputs("BEGIN:VCARD\r\nEND:VCARD\r\n", f);
      fclose(f);
    }
    return r;
  }();
  In in{data, size};
  {
    bta_rig::Rig rig;
    fs_backend::Backend fs;
    ops_rig::FakeObxClient obx;
    obx.record = false;
    obx.records = {{9, 0x0100}};
    rig.on_btu([&] { BTA_OpcEnable(0, nop, in.u8() & 1, 1, 0); });
    for (int step = 0; in.n > 0 && step < 48; ++step) {
      const uint8_t op = in.u8();
      switch (op % 10) {
        case 0: rig.on_btu([] { BTA_OpcPush(kPeer, BTA_OP_VCARD21_FMT, "/out.vcf"); }); break;
        case 1: rig.on_btu([] { BTA_OpcPullCard(kPeer, "/in"); }); break;
        case 2: rig.on_btu([] { BTA_OpcExchCard(kPeer, "/out.vcf", "/in"); }); break;
        case 3: {
          const UINT16 status = op & 0x10 ? 0 : in.u16();
          rig.on_btu([status] { bta_opc_sdp_cback(status); });
          break;
        }
        case 4: respond(rig, in, OBX_CONNECT_RSP_EVT); break;
        case 5:
        case 6: respond(rig, in, op & 0x10 ? OBX_GET_RSP_EVT : OBX_PUT_RSP_EVT); break;
        case 7: {
          const tOBX_EVENT ev = op & 0x10 ? OBX_CLOSE_IND_EVT : OBX_PASSWORD_EVT;
          tOBX_EVT_PARAM param{};
          rig.on_btu([&] { bta_opc_obx_cback(ops_rig::FakeObxClient::kHandle, ev, 0, param, nullptr); });
          break;
        }
        case 8: fuzzin::fs_step(in, rig, fs); break;  // the platform: hold, inject or let go
        default:
          rig.on_btu([op] {
            if (op & 0x10) BTA_OpcClose();
            else bta_opc_internal_disable();
          });
          break;
      }
    }
    rig.on_btu([] {
      bta_opc_internal_disable();
      if (bta_opc_cb.sdp_pending) bta_opc_sdp_cback(1);
    });
    tOBX_EVT_PARAM param{};
    rig.on_btu([&] { bta_opc_obx_cback(ops_rig::FakeObxClient::kHandle, OBX_CLOSE_IND_EVT, 0, param, nullptr); });
    while (fs.held() > 0) rig.on_btu([&] { fs.release(); });
    rig.settle();
    if (!rig.pools_as_found()) std::abort();
  }
  return 0;
}
