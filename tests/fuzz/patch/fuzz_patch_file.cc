// The patch-file feeder and the loader on arbitrary file contents, into a sink that
// records each vendor command and completes it. Every record that goes out must be
// bytes of the file at the position the reader has reached; a download that fails
// never reports success.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "../fuzz_memroot.h"
#include "bta_prm_api.h"
#include "btm_api.h"
#include "kxc7700_prm.h"

namespace {
struct Sent {
  UINT16 opcode;
  std::vector<UINT8> params;
  tBTM_VSC_CMPL_CB *cb;
};
std::deque<Sent> pending;
std::vector<Sent> sent;
int result = -1;
void done(UINT8 status) { result = status; }

std::string dir() {
  static std::string d = [] {
    std::string root = fuzzroot::make("fuzz-patch");
    std::string bin = root + "/system";
    mkdir(bin.c_str(), 0755);
    bin += "/bin";
    mkdir(bin.c_str(), 0755);
    return root;
  }();
  return d;
}
}  // namespace

tBTM_STATUS BTM_VendorSpecificCommand(UINT16 opcode, UINT8 len, UINT8 *p, tBTM_VSC_CMPL_CB *cb) {
  Sent s{static_cast<UINT16>(opcode | 0xFC00), std::vector<UINT8>(p, p + (p ? len : 0)), cb};
  sent.push_back(s);
  pending.push_back(s);
  return BTM_CMD_STARTED;
}
void GKI_delay(UINT32) {}
uint8_t appl_trace_level = 0;
void LogMsg(uint32_t, const char *, ...) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const bool hcd = data[0] & 1;
  const UINT8 fail_at = data[0] >> 1;  // the completion that gets a failure status (0: none)
  const std::string name = hcd ? "/system/bin/p.hcd" : "/system/bin/p.bin";
  const std::string path = dir() + name;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 0;
  if (size > 1 && write(fd, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) std::abort();
  close(fd);
  const UINT8 *file = data + 1;
  const size_t file_len = size - 1;

  pending.clear();
  sent.clear();
  result = -1;
  BTA_PatchRam(done, name.c_str(), 20, 0);
  size_t cursor = 0;
  int n = 0;
  while (!pending.empty()) {
    Sent s = pending.front();
    pending.pop_front();
    if (hcd && s.opcode != 0xFC2E && !(s.opcode == 0xFC4E && s.params == std::vector<UINT8>(4, 0xFF) && cursor == file_len)) {
      // A record from the file: its header and parameters are the file's next bytes.
      if (cursor + 3 + s.params.size() > file_len) std::abort();
      // The device manager forces the vendor group onto every opcode.
      if (static_cast<UINT16>(0xFC00 | file[cursor] | (file[cursor + 1] << 8)) != s.opcode) std::abort();
      if (file[cursor + 2] != s.params.size()) std::abort();
      if (!s.params.empty() && std::memcmp(file + cursor + 3, s.params.data(), s.params.size()) != 0) std::abort();
      cursor += 3 + s.params.size();
    }
    UINT8 status = (fail_at != 0 && ++n == fail_at) ? 0x1F : 0;
    UINT8 ret[1] = {status};
    tBTM_VSC_CMPL c{s.opcode, 1, ret};
    if (s.cb) s.cb(&c);
    if (sent.size() > 100000) std::abort();  // the download must end
  }
  if (result != 0 && result != 1) std::abort();  // every download reports once
  if (fail_at != 0 && n >= fail_at && result == 0) std::abort();
  return 0;
}
