// The file-transfer server fed by a peer that sends anything: connect, put, get, set path,
// abort, password, disconnect and close in any order, with any Name, Type, Length, Body
// and authentication headers (or any bytes at all) and any flags, the application's
// answers of any kind, and the file call-outs answering at once, late, or with any status.
// Every listing line is also joined from a name of any bytes. Nothing may be read outside
// a packet, nothing may crash, nothing may be touched outside the root, and after disable
// every buffer is back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../fuzz_input.h"
#include "../fuzz_obx.h"
#include "bta_fts_int.h"
#include "bta_rig.h"
#include "fs_backend.h"
#include "ops_fake_obx.h"
#include "sdp_api.h"

namespace {
using fuzzin::In;

void nop(tBTA_FTS_EVT, tBTA_FTS *) {}

const uint8_t kIds[] = {0x01, 0x42, 0xC3, 0x48, 0x49, 0xCB, 0x46, 0x4D, 0x4E};
const std::vector<uint8_t> kListType = [] {
  static const char t[] = "x-obex/folder-listing";
  return std::vector<uint8_t>(t, t + sizeof(t));
}();

void peer(bta_rig::Rig &rig, In &in, tOBX_EVENT ev) {
  std::vector<uint8_t> hdrs;
  const uint8_t n = in.u8() % 6;
  for (uint8_t i = 0; i < n; ++i) fuzzin::add_obx_hdr(in, hdrs, kIds, sizeof(kIds), &kListType);
  const uint8_t flags = in.u8();
  const bool final = (flags & 1) != 0;
  const size_t start = ev == OBX_SETPATH_REQ_EVT ? 5 : ev == OBX_CONNECT_REQ_EVT || ev == OBX_PASSWORD_EVT ? 7 : 3;
  const size_t len = start + hdrs.size();
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + len)));
  if (p == nullptr) return;
  p->event = ev == OBX_PASSWORD_EVT ? OBX_CONNECT_REQ_EVT : ev;
  p->offset = 0;
  p->len = static_cast<UINT16>(len);
  p->layer_specific = 0;
  memset(p->data, 0, start);
  p->data[0] = static_cast<uint8_t>(0x02 | (final ? 0x80 : 0));
  const uint16_t said = (in.u8() & 7) == 0 ? in.u16() : static_cast<uint16_t>(len);
  p->data[1] = static_cast<uint8_t>(said >> 8);
  p->data[2] = static_cast<uint8_t>(said);
  if (ev == OBX_SETPATH_REQ_EVT) p->data[3] = flags >> 1;
  for (size_t i = 0; i < hdrs.size(); ++i) p->data[start + i] = hdrs[i];
  tOBX_EVT_PARAM param{};
  if (ev == OBX_SETPATH_REQ_EVT) {
    param.sp.flag = static_cast<uint8_t>(flags >> 1);
  } else if (ev == OBX_CONNECT_REQ_EVT) {
    param.conn.mtu = in.u16();
  } else {
    param.put.final = final;
    param.put.type = (flags & 2) ? OBX_PT_DELETE : OBX_PT_PUT;
  }
  const tOBX_HANDLE h = (flags & 0x80) ? 0x77 : ops_rig::FakeObx::kHandle;  // sometimes another session
  rig.on_btu([&] { bta_fts_obx_cback(h, ev, param, p); });
}

void joiner(In &in) {
  std::vector<uint8_t> name = in.bytes(in.u8() + 2u * in.u8());
  name.resize(std::min<size_t>(name.size(), 256));
  std::vector<char> buf(sizeof(tBTA_FS_DIRENTRY) + 257);
  tBTA_FS_DIRENTRY e{};
  e.p_name = buf.data();
  if (!name.empty()) memcpy(e.p_name, name.data(), name.size());
  e.p_name[name.size()] = '\0';
  e.mode = in.u8();
  e.filesize = in.u8() * 0x01010101u;
  std::vector<uint8_t> t = in.bytes(BTA_FS_CRTIME_LEN - 1);
  if (!t.empty()) memcpy(e.crtime, t.data(), t.size());
  const size_t size = 1 + in.u8() * 8u;
  std::vector<char> line(size);
  const int n = bta_fts_fmt_entry(&e, line.data(), line.size());
  if (n >= static_cast<int>(size)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string root = [] {
    char tmpl[] = "/tmp/fuzz_fts.XXXXXX";
    const char *d = mkdtemp(tmpl);
    std::string r = d != nullptr ? d : "/tmp";
    setenv("PLATFORM_ROOT", r.c_str(), 1);
    std::string cmd = "mkdir -p " + r + "/sd/sub && echo data > " + r + "/sd/f && mkdir -p " + r + "/out && echo keep > " +
                      r + "/out/keep";
    if (system(cmd.c_str()) != 0) std::abort();
    return r;
  }();
  In in{data, size};
  joiner(in);
  {
    bta_rig::Rig rig;
    ops_rig::FakeObx obx;
    obx.record = false;
    obx.peer_known = (in.u8() & 1) != 0;
    fs_backend::Backend fs;
    const BOOLEAN auth = (in.u8() & 1) != 0;
    rig.on_btu([auth] { BTA_FtsEnable(0, "OBEX File Transfer", "/sd", auth, 3, reinterpret_cast<const UINT8 *>("abc"), nop, 4); });
    for (int step = 0; in.n > 0 && step < 48; ++step) {
      const uint8_t op = in.u8();
      switch (op % 10) {
        case 0: peer(rig, in, OBX_PUT_REQ_EVT); break;
        case 1: peer(rig, in, OBX_GET_REQ_EVT); break;
        case 2: peer(rig, in, OBX_SETPATH_REQ_EVT); break;
        case 3: peer(rig, in, op & 0x10 ? OBX_CONNECT_REQ_EVT : OBX_ABORT_REQ_EVT); break;
        case 4: peer(rig, in, op & 0x10 ? OBX_PASSWORD_EVT : OBX_DISCONNECT_REQ_EVT); break;
        case 5: {
          tOBX_EVT_PARAM param{};
          rig.on_btu([&] { bta_fts_obx_cback(ops_rig::FakeObx::kHandle, OBX_CLOSE_IND_EVT, param, nullptr); });
          break;
        }
        case 6: {  // the application's answer, to a path inside the root or any
          const uint8_t oper = in.u8() % 8, access = in.u8() % 2;
          const char *path = (op & 0x20) ? "/sd/put.bin" : "/sd/sub/x";
          rig.on_btu([&] { BTA_FtsAccessRsp(oper, access, path); });
          break;
        }
        case 7: {  // the platform: hold, inject or let go
          const uint8_t k = in.u8(), call = static_cast<uint8_t>(BTA_FS_CO_OP_OPEN + (k >> 4) % 10);
          if (k & 1) fs.hold(call);
          else if (k & 2) fs.inject(call, static_cast<tBTA_FS_CO_STATUS>(in.u8() % 7));
          else if (k & 4) fs.short_read(in.u8());
          else rig.on_btu([&] { fs.release(); });
          break;
        }
        case 8: rig.on_btu([] { BTA_FtsAuthRsp("pw", "user"); }); break;
        default:
          rig.on_btu([op] {
            if (op & 0x10) BTA_FtsClose();
            else BTA_FtsDisable();
          });
          break;
      }
    }
    rig.on_btu([] {
      if (bta_fts_cb.state != BTA_FTS_IDLE_ST) BTA_FtsDisable();
    });
    while (fs.held() > 0) rig.on_btu([&] { fs.release(); });
    rig.settle();
    rig.on_btu([] {
      if (bta_fts_cb.state != BTA_FTS_IDLE_ST) bta_fts_sm_internal(BTA_FTS_DISABLE_CMPL_EVT);
    });
    rig.settle();
    if (!rig.pools_as_found()) std::abort();
    // Nothing outside the root was touched.
    std::string keep;
    if (FILE *f = fopen((root + "/out/keep").c_str(), "r")) {
      char b[8] = {};
      keep = fgets(b, sizeof(b), f) != nullptr ? b : "";
      fclose(f);
    }
    if (keep != "keep\n") std::abort();
  }
  return 0;
}
