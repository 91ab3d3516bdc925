// The patch download module on the BTA rig with any file bytes and name, file answers
// given at once or held, and a fake loader that refuses a chosen piece or the launch.
// Every piece handed to the loader must be the file's next bytes (a whole record, or a
// raw piece of at most 250); the download ends, reports exactly once, closes its file and
// leaves the buffer pools as found.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bta_prm_int.h"
#include "bta_rig.h"

namespace {
std::vector<int> results;
void done(UINT8 status) { results.push_back(status); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const UINT8 flags = data[0];
  const UINT8 refuse_at = data[1];  // the piece the loader refuses (0: none)
  const UINT8 name_len = data[2];
  data += 3;
  size -= 3;
  std::string name;
  if (flags & 0x10) {  // a name from the input
    const size_t n = std::min<size_t>(name_len, size);
    name.assign(reinterpret_cast<const char *>(data), n);
    name = name.substr(0, name.find('\0'));
    data += n;
    size -= n;
  } else {
    name = (flags & 1) ? "/system/bin/p.hcd" : "/system/bin/p.bin";
  }
  const bool builtin = flags & 0x20;
  const std::string file(reinterpret_cast<const char *>(data), size);
  const bool hcd = name.size() >= 4 && name.compare(name.size() - 4, 4, ".hcd") == 0;

  results.clear();
  {
    bta_rig::Rig rig;
    rig.files[name] = file;
    rig.fs_later = flags & 2;
    rig.launch_ok = !(flags & 4);
    if (flags & 8) rig.fail_read_at = static_cast<int>(refuse_at) * 3;
    rig.load_ok = refuse_at != 1;
    BTA_PatchRam(done, builtin ? nullptr : name.c_str(), 20, 0);
    size_t seen = 0, cursor = 0, pieces = 0;
    bool launched_by_record = false;
    for (int step = 0;; ++step) {
      if (step > 200000) std::abort();  // the download must end
      if (!rig.settle()) std::abort();
      if (rig.calls.size() == seen) {
        if (rig.fs_answer()) continue;
        break;
      }
      seen = rig.calls.size();
      const std::string &last = rig.calls.back();
      if (last.starts_with("PrmInit")) {
        if (!builtin) rig.loader(KXC7700_PRM_STS_CONTINUE);
        else rig.loader(KXC7700_PRM_STS_COMPLETE);
      } else if (last.starts_with("PrmLoadData")) {
        const std::vector<UINT8> &p = rig.loaded.back();
        if (builtin) std::abort();
        if (cursor + p.size() > file.size() || std::memcmp(file.data() + cursor, p.data(), p.size()) != 0)
          std::abort();  // not the file's next bytes
        if (hcd && (p.size() < 3 || p[2] + 3u != p.size())) std::abort();  // not one whole record
        if (!hcd && (p.empty() || p.size() > 250)) std::abort();
        cursor += p.size();
        ++pieces;
        if (pieces == refuse_at) continue;  // refused: the module ends the download itself
        rig.load_ok = pieces + 1 != refuse_at;
        const bool launch_rec = hcd && p[0] == 0x4E && p[1] == 0xFC;
        launched_by_record = launch_rec;
        rig.loader(launch_rec ? KXC7700_PRM_STS_COMPLETE : KXC7700_PRM_STS_CONTINUE);
      } else if (last == "PrmLaunchRam" && rig.launch_ok) {
        if (cursor != file.size()) std::abort();  // launched before the file's end
        rig.loader(KXC7700_PRM_STS_COMPLETE);
      }
    }
    if (!rig.open_fds.empty()) std::abort();
    if (results.size() != 1 || (results[0] != 0 && results[0] != 1)) std::abort();
    // Success means the whole file went out, or a launch record of it ended the download.
    if (results[0] == 0 && !builtin && cursor != file.size() && !launched_by_record) std::abort();
  }
  return 0;
}
