// Feeds arbitrary bytes as the content of property files, as another process or a
// damaged store may leave them, through the property reader and the configuration.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>

#include "../fuzz_memroot.h"
#include "bt_trace.h"
#include "bta_sys_trace.h"
#include "platform_path.h"
#include "properties.h"
#include "vex_cfg.h"

namespace {

// The properties live in memory: the reader sees each name's bytes as a file would give
// them, without a file per execution.
std::map<std::string, std::string> props;

int store_read(const char *key, char *buf, int cap) {
  auto it = props.find(key);
  if (it == props.end()) return -1;
  int n = static_cast<int>(std::min<size_t>(it->second.size(), static_cast<size_t>(cap)));
  std::memcpy(buf, it->second.data(), static_cast<size_t>(n));
  return n;
}
int store_write(const char *key, const char *value) {
  props[key] = value;
  return 0;
}
const PropertyStore kStore = {store_read, store_write};

void write_prop_file(const char *name, const uint8_t *data, size_t size) {
  props[name].assign(reinterpret_cast<const char *>(data), size);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzroot::make("fuzz_prop");
  property_set_store(&kStore);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  props.clear();
  const char *names[] = {"ril.bt_macaddr", "persist.service.zelk.bt.mac",
                         "service.zelk.bt.host_wake_polar", "service.zelk.bt.INQ_FILTER_BDA",
                         "service.zelk.fm.start_rssi", "service.zelk.bt.TRC_BTAPP",
                         "service.zelk.bt.TRC_L2CAP", "service.zelk.bt.hwtun_port"};
  for (const char *n : names) write_prop_file(n, data, size);

  char value[PROPERTY_VALUE_MAX + 8];
  std::memset(value, 0x5A, sizeof(value));
  int n = property_get("service.zelk.bt.hwtun_port", value, "d");
  if (n < 0 || n >= PROPERTY_VALUE_MAX || value[PROPERTY_VALUE_MAX] != 0x5A) std::abort();

  vex_cfg_init_defaults();
  vex_cfg_getproperties();
  BD_ADDR a;
  vex_cfg_getBDAFilterCond(a);
  vex_cfg_get_hwtun_port();
  uint8_t rec[VEX_CFG_FM_BLNDMUTE_LEN];
  vex_cfg_get_fm_blndmute_config(rec);
  uint8_t appl = appl_trace_level, l2c = L2CA_SetTraceLevel(255);
  vex_cfg_get_trace_prop();
  appl_trace_level = appl;
  L2CA_SetTraceLevel(l2c);
  return 0;
}
