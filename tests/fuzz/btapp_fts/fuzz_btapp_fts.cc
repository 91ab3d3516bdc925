// The file-transfer server glue and the file call-outs fed what a framework and a browse
// list may hold: any request with parameters in a buffer of exactly the bytes received,
// server events with any names, and any browse-list text behind a listing of a served
// tree. Nothing may be read outside what was given.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bta_fs_co.h"
#include "bta_fs_co_sys.h"
#include "btapp_fts.h"
#include "../fuzz_input.h"

namespace {

using fuzzin::In;

// Stub operations that do no work but read what they are handed: the send entry walks all len
// bytes and another runs strlen over its path, so a wrong length or a missing terminator shows.
const tBTAPP_FTS_OPS kQuiet = {
    [] { return 0; },
    [](int *h, int sub, tVEXIF_CTRL_CBACK) { return *h = sub, 0; },
    [](int, int, uint16_t, const uint8_t *p, int len) {
      volatile uint8_t sink = 0;
      for (int i = 0; i < len; ++i) sink = sink ^ p[i];
      return 0;
    },
    [](UINT8, const char *, const char *, BOOLEAN, UINT8, const UINT8 *, tBTA_FTS_CBACK *, UINT8) {},
    [] {},
    [] {},
    [](const char *, const char *) {},
    [](tBTA_FT_OPER, tBTA_FT_ACCESS, const char *p) { volatile size_t n = strlen(p); (void)n; },
    [](tBTA_FS_CO_STATUS, UINT16) {},
    [] { return static_cast<UINT32>(0); },
};

std::vector<tBTA_FS_CO_ANSWER> answers;
UINT16 on_call(tBTA_FS_CO_CALL *) { return BTA_FS_CO_DO_WORK; }
BOOLEAN on_answer(const tBTA_FS_CO_ANSWER *p) { return answers.push_back(*p), FALSE; }
const tBTA_FS_CO_SEAM kSeam = {on_call, on_answer};

// Builds the served tree on the first call and returns the same root afterwards, so all inputs in
// a process share one directory. If mkdtemp fails, /tmp itself becomes the root.
std::string tree() {
  static std::string root;
  if (root.empty()) {
    char t[] = "/tmp/fuzz-btapp-fts-XXXXXX";
    root = mkdtemp(t) != nullptr ? t : "/tmp";
    setenv("PLATFORM_ROOT", root.c_str(), 1);
    for (const char *d : {"/data", "/data/misc", "/data/misc/bluetoothd", "/sd", "/sd/sub"})
      mkdir((root + d).c_str(), 0755);
    for (const char *f : {"/sd/a", "/sd/ab", "/sd/b.txt"}) close(open((root + f).c_str(), O_CREAT | O_WRONLY, 0644));
  }
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string root = tree();
  In in{data, size};
  btapp_fts_set_ops(&kQuiet);
  bta_fs_co_set_seam(&kSeam);
  for (int step = 0; in.n > 0 && step < 16; ++step) {
    const uint8_t op = in.u8();
    // The top bit of op adds 0x100 to the length asked for: a length byte of 0x20 asks for 32
    // bytes, or 288 with the bit set.
    const std::vector<uint8_t> body = in.bytes(in.u8() | (op & 0x80 ? 0x100 : 0));
    // Exactly the bytes received: a copy the sanitizer bounds.
    uint8_t *p = static_cast<uint8_t *>(std::malloc(body.empty() ? 1 : body.size()));
    if (!body.empty()) std::memcpy(p, body.data(), body.size());
    // The low two bits choose the path, 2 and 3 both being the listing, and higher bits choose the
    // id. Op 0x0C takes path 0 with id 0x1143 + 3 = 0x1146.
    switch (op & 0x3) {
      case 0:
        btapp_fts_on_rx_ctrl(10, static_cast<uint16_t>(0x1143 + (op >> 2 & 0x7)), body.empty() ? nullptr : p,
                             static_cast<int>(body.size()));
        break;
      case 1: {
        std::string name(reinterpret_cast<const char *>(body.data()), body.size());
        name = name.substr(0, strnlen(name.c_str(), name.size()));
        tBTA_FTS d{};
        d.access.p_name = name.data();
        d.obj.p_name = name.data();
        // The copy is capped at the field and the last byte is then zeroed, so the device name is
        // terminated however long the body is.
        memcpy(d.access.dev_name, body.data(), body.size() < sizeof(d.access.dev_name) ? body.size() : sizeof(d.access.dev_name));
        d.access.dev_name[sizeof(d.access.dev_name) - 1] = 0;
        const tBTA_FTS_EVT evt = static_cast<tBTA_FTS_EVT>(op >> 2 & 0xF);
        if (evt == BTA_FTS_ACCESS_EVT || evt == BTA_FTS_PUT_CMPL_EVT || evt == BTA_FTS_GET_CMPL_EVT ||
            evt == BTA_FTS_DEL_CMPL_EVT || evt == BTA_FTS_PROGRESS_EVT || evt == BTA_FTS_OPEN_EVT)
          btui_fts_cback(evt, &d);
        else btui_fts_cback(evt, nullptr);
        break;
      }
      default: {
        const std::string list = root + "/data/misc/bluetoothd/browselist.txt";
        // O_TRUNC drops an earlier step's list, whose tail would otherwise remain behind a shorter
        // one.
        const int fd = open(list.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        if (fd >= 0) {
          if (!body.empty() && write(fd, body.data(), body.size()) < 0) {}
          close(fd);
        }
        bta_fs_co_serve(4, "/sd");
        // One block holds the entry and, right behind it, the 257 bytes p_name points to, so both
        // live equally long.
        std::vector<char> buf(sizeof(tBTA_FS_DIRENTRY) + 257);
        auto *e = reinterpret_cast<tBTA_FS_DIRENTRY *>(buf.data());
        e->p_name = buf.data() + sizeof(tBTA_FS_DIRENTRY);
        bta_fs_co_getdirentry("/sd", TRUE, e, 0x0807, 4);
        // The clear discards the first call's answer, then up to eight more entries are asked for.
        // An answer must arrive through on_answer before the call returns, since none at all ends
        // the loop just as a status other than OK does.
        for (int i = 0; i < 8; ++i) {
          answers.clear();
          bta_fs_co_getdirentry("/sd", FALSE, e, 0x0807, 4);
          if (answers.empty() || answers[0].status != BTA_FS_CO_OK) break;
        }
        bta_fs_co_enddir(e);
        bta_fs_co_serve(4, nullptr);
        break;
      }
    }
    std::free(p);
  }
  bta_fs_co_set_seam(nullptr);
  btapp_fts_set_ops(nullptr);
  return 0;
}
