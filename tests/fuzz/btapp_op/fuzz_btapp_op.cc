// The object push glue fed by a framework and modules that say anything: methods 26 .. 36
// with any parameters in a buffer of exactly the bytes received, the client's and the
// server's events with any names and values, and received card files of any bytes stored
// (and split). Nothing may be read outside what was given, and the pools end as found.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "btapp_fake.h"
#include "btapp_op.h"
#include "../fuzz_input.h"
#include "../fuzz_memroot.h"

namespace {

using fuzzin::In;

// The modules and the vCard store answer nothing and post nothing.
const tBTAPP_OP_OPS kQuiet = {
    [](UINT8, tBTA_OPC_CBACK *, BOOLEAN, UINT8, UINT8) {},
    [] {},
    [](const BD_ADDR, tBTA_OP_FMT, const char *p) { (void)std::strlen(p); },
    [](const BD_ADDR, const char *p) { (void)std::strlen(p); },
    [](const BD_ADDR, const char *s, const char *r) { (void)(std::strlen(s) + std::strlen(r)); },
    [](UINT8, UINT8, const char *, tBTA_OPS_CBACK *, UINT8, UINT8) {},
    [] {},
    [](tBTA_OP_OPER, tBTA_OP_ACCESS, const char *p) { (void)std::strlen(p); },
    [] { return static_cast<UINT32>(0); },
    [](const char *r, const char *p) { return static_cast<UINT8>((std::strlen(r) + std::strlen(p)) & 1); },
    [](const char *p, UINT8 mode, tBTAPP_OP_STORE_RESULT *out) {
      *out = tBTAPP_OP_STORE_RESULT{};
      out->status = mode;
      std::memset(out->name, 'n', sizeof(out->name) - 1);  // a name as long as its field
      out->row_id = static_cast<UINT32>(std::strlen(p));
    },
};

void method(UINT16 id, const std::vector<UINT8> &p) {
  const size_t size = offsetof(tDTUN_MSG, params) + p.size();
  auto *m = static_cast<tDTUN_MSG *>(std::malloc(size < sizeof(UINT32) ? sizeof(UINT32) : size));
  m->id = id;
  m->len = static_cast<uint16_t>(p.size());
  if (!p.empty()) std::memcpy(m->params, p.data(), p.size());
  dtun_method_tbl.entry[id - 1](m);
  std::free(m);
}

std::string text(In &in, size_t max) {
  std::vector<UINT8> b = in.bytes(in.u8() % max);
  std::string s(b.begin(), b.end());
  s.erase(std::find(s.begin(), s.end(), '\0'), s.end());
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &root = fuzzroot::make("fuzz_btapp_op");
  std::filesystem::create_directories(root + "/x.y");
  In in{data, size};
  btapp_fake::Fake fake;
  btapp_op_set_ops(&kQuiet);
  btapp_ops_init();
  for (int step = 0; in.n > 0 && step < 48; ++step) {
    const uint8_t op = in.u8();
    switch (op % 6) {
      case 0: {  // a method 26..36 of any bytes
        const UINT16 id = static_cast<UINT16>(DTUN_METHOD_OPC_ENABLE + in.u8() % 11);
        const size_t n = (op & 0x80) ? 500 + in.u8() % 40 : in.u8() % 64;
        method(id, in.bytes(n));
        break;
      }
      case 1: {  // a client event
        tBTA_OPC d{};
        std::string name = text(in, 255);
        const UINT8 e = in.u8() % 7;
        if (e == BTA_OPC_OBJECT_EVT || e == BTA_OPC_PSHD_EVT) {
          d.object.p_name = (op & 0x10) ? nullptr : name.data();
          d.object.status = in.u8();
        } else if (e == BTA_OPC_PROGRESS_EVT) {
          d.prog = {static_cast<UINT32>(in.u16()) << 16 | in.u16(), in.u16(), in.u8()};
        } else {
          d.status = in.u8();
        }
        btui_opc_cback(e, (op & 0x20) ? nullptr : &d);
        break;
      }
      case 2: {  // a server event, an access request with any name
        tBTA_OPS d{};
        std::string name = text(in, 255);
        const UINT8 e = in.u8() % 7;
        if (e == BTA_OPS_ACCESS_EVT) {
          d.access.p_name = (op & 0x10) ? nullptr : name.data();
          std::vector<UINT8> dev = in.bytes(sizeof(d.access.dev_name));
          std::memcpy(d.access.dev_name, dev.data(), dev.size());  // maybe unterminated
          d.access.size = in.u16();
          d.access.oper = in.u8() % 4;
          d.access.format = in.u8();
        } else if (e == BTA_OPS_OBJECT_EVT) {
          d.object.p_name = (op & 0x10) ? nullptr : name.data();
          d.object.status = in.u8();
        } else if (e == BTA_OPS_PROGRESS_EVT) {
          d.prog = {in.u16(), in.u16(), in.u8()};
        }
        bta_ops_cback(e, (op & 0x20) ? nullptr : &d);
        break;
      }
      case 3: {  // a received card file of any bytes, stored by any mode
        std::vector<UINT8> body = in.bytes(in.u16() % 2048);
        std::ofstream(root + "/in.vcf", std::ios::binary).write(reinterpret_cast<const char *>(body.data()),
                                                              static_cast<std::streamsize>(body.size()));
        std::vector<UINT8> m(514, 0);
        std::memcpy(m.data(), "/in.vcf", 7);
        m[513] = in.u8();
        method(DTUN_METHOD_OP_STORE_VCARD, m);
        break;
      }
      case 4: {  // cards that mark their lines
        std::string body;
        for (int k = in.u8() % 5; k > 0; --k) body += "BEGIN:VCARD\r\n" + text(in, 200) + "\r\nEND:VCARD\r\n";
        std::ofstream(root + "/x.y/in", std::ios::binary) << body;
        std::vector<UINT8> m(514, 0);
        std::memcpy(m.data(), "/x.y/in", 7);
        method(DTUN_METHOD_OP_STORE_VCARD, m);
        break;
      }
      default: {  // the split's names
        char out[BTUI_OP_PATH_LEN];
        const std::string p = text(in, 255) + text(in, 255) + text(in, 255);
        btapp_op_part_name(p.c_str(), in.u8(), out, 1 + in.u8() % sizeof(out));
        break;
      }
    }
  }
  btapp_op_set_ops(nullptr);
  if (!fake.pools_as_found()) std::abort();
  return 0;
}
