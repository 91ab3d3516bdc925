// The device-identification file as any bytes: long lines, missing newlines, NULs, any
// tokens and numbers. Every record handed on is read whole, so an unterminated text or
// an over-read shows.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "btapp_conf.h"
#include "platform_path.h"

namespace {

UINT8 publish(const tSDP_DI_RECORD *p, UINT32 *h) {
  volatile size_t n = std::strlen(p->client_executable_url) + std::strlen(p->service_description) +
                      std::strlen(p->documentation_url);
  (void)n;
  *h = 1;
  return 0;
}
const tBTAPP_CONF_OPS kOps = {publish};

std::string g_file, g_dir;

// The private tree goes with the process.
void remove_tree() {
  std::remove(g_file.c_str());
  std::remove((g_dir + "/etc/bluetooth").c_str());
  std::remove((g_dir + "/etc").c_str());
  std::remove(g_dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char dir[] = "/tmp/fuzz_did_XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  setenv("PLATFORM_ROOT", dir, 1);
  g_dir = dir;
  std::atexit(remove_tree);
  setenv("PLATFORM_LOG", "/dev/null", 1);
  platform_mkdirs("/etc/bluetooth");
  g_file = platform_path(BTAPP_DID_CONF_FILE);
  btapp_conf_set_ops(&kOps);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FILE *f = std::fopen(g_file.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  btapp_conf_set_local_did();
  for (const auto &p : did_conf_pairs)
    if (std::memchr(p.value, 0, sizeof(p.value)) == nullptr) std::abort();
  return 0;
}
