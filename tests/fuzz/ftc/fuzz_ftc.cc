// The file-transfer client fed by a peer that answers anything: connect, get, put,
// set-path and abort responses with any code, Body and End-of-Body splits, Length and
// application parameters (or any bytes at all), to each request the client makes, with the
// file call-outs answering at once, late, or with any status. Nothing may be read outside
// a packet, nothing may crash, and at the end every buffer is back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../fuzz_input.h"
#include "../fuzz_obx.h"
#include "bta_ftc_int.h"
#include "bta_fts_api.h"
#include "bta_rig.h"
#include "fs_backend.h"
#include "ftc_test_api.h"
#include "ops_fake_obx.h"

namespace {
using fuzzin::In;

void nop(tBTA_FTC_EVT, tBTA_FTC *) {}
const BD_ADDR kPeer = {1, 2, 3, 4, 5, 6};
tBTA_FT_CFG cfg = {nullptr, 1, 1, "PBAP PCE", 7000, 2000, 0, 0, 0};

// The top two bits of an id choose its shape in add_obx_hdr: 0xC3 is followed by up to four value
// bytes, the others by a two-byte length and a value.
const uint8_t kIds[] = {0x48, 0x49, 0xC3, 0x4C, 0x4D, 0x01, 0x42};

// Builds one response from the input and hands it to the client's callback, which then owns the
// buffer; the pool check at the end of the run relies on that.
void rsp(bta_rig::Rig &rig, In &in, tOBX_EVENT ev) {
  std::vector<uint8_t> hdrs;
  const uint8_t n = in.u8() % 5;
  for (uint8_t i = 0; i < n; ++i) fuzzin::add_obx_hdr(in, hdrs, kIds, sizeof(kIds));
  static const uint8_t codes[] = {0x10, 0x20, 0x41, 0x44, 0x4A, 0x50, 0x53, 0x60, 0x40};
  const uint8_t code = codes[in.u8() % sizeof(codes)];
  // A connect response has four more fixed bytes after its code and length, so its headers start
  // at 7 instead of 3.
  const size_t start = ev == OBX_CONNECT_RSP_EVT || ev == OBX_PASSWORD_EVT ? 7 : 3;
  const size_t len = start + hdrs.size();
  BT_HDR *p = nullptr;
  // One value in sixteen sends the event with no packet, as does input that has run out, since it
  // reads as 0.
  if ((in.u8() & 15) != 0) {
    p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + len)));
    if (p == nullptr) return;
    // The packet is tagged as a connect response while the callback still receives the password
    // event.
    p->event = ev == OBX_PASSWORD_EVT ? OBX_CONNECT_RSP_EVT : ev;
    p->offset = 0;
    p->len = static_cast<UINT16>(len);
    p->layer_specific = 0;
    memset(p->data, 0, start);
    // The packet carries the code with its top bit set, 0x20 as 0xA0, while the callback gets the
    // bare 0x20.
    p->data[0] = static_cast<uint8_t>(code | 0x80);
    // One time in eight the length written in the packet comes from the input; p->len stays true,
    // so it is the bound a reader must keep to.
    const uint16_t said = (in.u8() & 7) == 0 ? in.u16() : static_cast<uint16_t>(len);
    p->data[1] = static_cast<uint8_t>(said >> 8);
    p->data[2] = static_cast<uint8_t>(said);
    for (size_t i = 0; i < hdrs.size(); ++i) p->data[start + i] = hdrs[i];
  }
  tOBX_EVT_PARAM param{};
  param.conn.mtu = in.u16();
  rig.on_btu([&] { bta_ftc_obx_cback(ops_rig::FakeObx::kClientHandle, ev, code, param, p); });
}

void request(bta_rig::Rig &rig, In &in) {
  const uint8_t k = in.u8();
  // Both parameter sets are read even when unused, so a request takes ten bytes whatever its kind.
  // Braced lists evaluate left to right, which keeps the byte order fixed. A first byte of 0x12
  // gives 0x12000012, filling both ends of the word.
  const tBTA_FTC_PB_PARAMS pb = {in.u8() * 0x01000001u, static_cast<UINT16>(in.u8() & 3), in.u8(), in.u8()};
  const tBTA_FTC_LST_PARAMS lp = {(k & 0x80) ? "name" : nullptr, in.u16(), in.u8(), in.u8(), in.u8()};
  rig.on_btu([&] {
    switch (k % 8) {
      case 0: ftc_rig::GetFile("f", "/loc/f", (k & 0x40) ? &pb : nullptr, (k & 0x20) ? BTA_FTC_GET_PB : BTA_FTC_GET_FILE); break;
      case 1: ftc_rig::PutFile((k & 0x40) ? "/loc/up" : "nosep"); break;
      case 2: ftc_rig::ListDir((k & 0x40) ? nullptr : "sub", (k & 0x20) ? &lp : nullptr); break;
      case 3: ftc_rig::ChDir("sub", k & 1); break;
      case 4: ftc_rig::MkDir((k & 0x40) ? "" : "new"); break;
      case 5: ftc_rig::Remove("f"); break;
      case 6: ftc_rig::Abort(); break;
      default: ftc_rig::AuthRsp("pw", nullptr); break;
    }
  });
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Made by the first run and shared by later ones; /loc/up is the file that PutFile sends.
  static const std::string root = [] {
    char tmpl[] = "/tmp/fuzz_ftc.XXXXXX";
    const char *d = mkdtemp(tmpl);
    std::string r = d != nullptr ? d : "/tmp";
    setenv("PLATFORM_ROOT", r.c_str(), 1);
    std::string cmd = "mkdir -p " + r + "/loc && echo data > " + r + "/loc/up";
    if (system(cmd.c_str()) != 0) std::abort();
    return r;
  }();
  In in{data, size};
  p_bta_ft_cfg = &cfg;
  {
    bta_rig::Rig rig;
    ops_rig::FakeObx obx;
    obx.record = false;
    fs_backend::Backend fs;
    rig.on_btu([] { ftc_rig::Enable(nop, 1); });
    const UINT32 services = (in.u8() & 1) ? BTA_PBAP_SERVICE_MASK : BTA_FTP_SERVICE_MASK;
    rig.on_btu([services] { ftc_rig::Open(kPeer, services, 0); });
    // The service search is answered by hand, so the open can go on without a real one.
    rig.on_btu([] {
      BT_HDR *p = bta_sys_get_msg(BTA_FTC_SDP_OK_EVT, sizeof(tBTA_FTC_SDP_OK));
      if (p == nullptr) return;
      bta_sys_body<tBTA_FTC_SDP_OK>(p)->scn = 5;
      bta_sys_sendmsg(p);
    });
    // The step limit bounds the time of a run on long input.
    for (int step = 0; in.n > 0 && step < 48; ++step) {
      // The remainder picks the event and bit 0x10 its variant: 4 is an abort response, 24 (0x18)
      // a set-path response.
      const uint8_t op = in.u8();
      switch (op % 10) {
        case 0:
        case 1:
        case 2: rsp(rig, in, OBX_GET_RSP_EVT); break;
        case 3: rsp(rig, in, OBX_PUT_RSP_EVT); break;
        case 4: rsp(rig, in, op & 0x10 ? OBX_SETPATH_RSP_EVT : OBX_ABORT_RSP_EVT); break;
        case 5: rsp(rig, in, op & 0x10 ? OBX_CONNECT_RSP_EVT : OBX_PASSWORD_EVT); break;
        case 6: request(rig, in); break;
        case 7: {
          // The high nibble picks the call-out and the low bits what happens to it: 0x91 gives 9 %
          // 6 = 3, the third after open, and holds it.
          const uint8_t k = in.u8(), call = static_cast<uint8_t>(BTA_FS_CO_OP_OPEN + (k >> 4) % 6);
          if (k & 1) fs.hold(call);
          else if (k & 2) fs.inject(call, static_cast<tBTA_FS_CO_STATUS>(in.u8() % 7));
          else rig.on_btu([&] { fs.release(); });
          break;
        }
        case 8: rig.on_btu([] { bta_ftc_sm_internal(BTA_FTC_RSP_TOUT_EVT); }); break;
        default: rsp(rig, in, op & 0x10 ? OBX_CLOSE_IND_EVT : OBX_TIMEOUT_EVT); break;
      }
    }
    // Held answers are let go only after the disable, so file results also reach a client that is
    // shutting down.
    rig.on_btu([] { ftc_rig::Disable(); });
    while (fs.held() > 0) rig.on_btu([&] { fs.release(); });
    rig.settle();
    tOBX_EVT_PARAM param{};
    rig.on_btu([&] { bta_ftc_obx_cback(ops_rig::FakeObx::kClientHandle, OBX_CLOSE_IND_EVT, 0, param, nullptr); });
    rig.settle();
    rig.on_btu([] {
      // A client still enabled after the close is taken down by force. bta_ftc_cb is global, so
      // its state would otherwise carry over into the next run.
      if (bta_ftc_cb.is_enabled) {
        bta_ftc_cb.disabling = TRUE;
        bta_ftc_cb.fop_pending = FALSE;
        bta_ftc_initialize(nullptr);
        bta_ftc_cb.state = BTA_FTC_IDLE_ST;
      }
    });
    rig.settle();
    if (!rig.pools_as_found()) std::abort();
  }
  return 0;
}
