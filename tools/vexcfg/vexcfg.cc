// vexcfg: prints the configuration vexd would boot with, read from the properties the
// same way the daemon reads them at start-up (the local address, the patch file, the
// wake-line polarities, the SCO PCM settings and the trace levels). Like the daemon, it
// generates and stores a local address when none is set, so a second run shows it kept.
#include <cstdio>
#include <cstring>

#include "bt_trace.h"
#include "bta_sys_trace.h"
#include "vex_cfg.h"

int main(int argc, char **argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s\n(reads the properties under PLATFORM_ROOT)\n", argv[0]);
    return 2;
  }
  vex_cfg_getproperties();
  const tZOR_APPL_CFG &c = zor_appl_cfg;
  const uint8_t *a = c.local_bd_addr;
  std::printf("local_bd_addr: %02X:%02X:%02X:%02X:%02X:%02X\n", a[0], a[1], a[2], a[3], a[4], a[5]);
  std::printf("patch_file: %s\n", c.patch_file[0] ? c.patch_file : "(none: built-in choice)");
  std::printf("bt_wake_polarity: %u\n", c.bt_wake_polarity);
  std::printf("host_wake_polarity: %u\n", c.host_wake_polarity);
  std::printf("three_way_calling: %u\n", c.three_way_calling);
  std::printf("sco_pcm_params: %u %u %u %u %u\n", c.sco_pcm_params[0], c.sco_pcm_params[1],
              c.sco_pcm_params[2], c.sco_pcm_params[3], c.sco_pcm_params[4]);
  std::printf("contacts_db: %s\n", c.contacts_db);
  std::printf("hwtun_port: %d\n", vex_cfg_get_hwtun_port());
  std::printf("module_mask: 0x%08X 0x%08X\n", c.module_mask[0], c.module_mask[1]);
  std::printf("fm_module_mask: 0x%08X 0x%08X\n", c.fm_module_mask[0], c.fm_module_mask[1]);

  // The BTU task's start-up step: applies the trace properties when the application
  // trace property is set.
  ZOR_InitTraceLevels();
  char btapp[VEX_CFG_VALUE_MAX];
  vex_cfg_get_property("service.zelk.bt.TRC_BTAPP", btapp, "");
  std::printf("trace properties: %s\n", btapp[0] ? "applied" : "not set, built-in levels");
  for (const tBTTRC_FUNC_MAP *row = bttrc_set_level_map; row->trc_name != nullptr; ++row) {
    if (row->p_f == nullptr || row->p_f == ZOR_SetProtocolTrace) continue;
    std::printf("trace level %s: %u\n", row->trc_name, row->p_f(BT_TRACE_LEVEL_READ));
  }
  std::printf("protocol trace: %s, mask 0x%08X\n",
              zor_target_mode == ZOR_TARGET_MODE_TRACE ? "on" : "off", zor_proto_trace_mask);
  return 0;
}
