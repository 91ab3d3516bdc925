#include "bringup_fakes.h"

#include <cstdio>
#include <cstring>

#include "btu_int.h"
#include "platform_path.h"
#include "userial.h"
#include "zor_hcisu.h"
#include "vex_cfg.h"
#include "zor_main.h"

BringupFakes fakes;
tBTU_CB btu_cb;
tZOR_APPL_CB zor_appl_cb;
uint8_t appl_trace_level = 2;
void LogMsg(uint32_t, const char *, ...) {}

void BringupFakes::complete_all(int limit) {
  if (settle) settle();
  while (!pending.empty() && limit-- > 0) {
    size_t i = pending.front();
    pending.pop_front();
    SentVsc c = sent[i];
    UINT8 ret[1] = {reply_status};
    tBTM_VSC_CMPL cmpl{static_cast<UINT16>(c.opcode | 0xFC00), 1, ret};
    if (c.cb != nullptr) c.cb(&cmpl);
    if (settle) settle();
  }
}

tBTM_STATUS BTM_VendorSpecificCommand(UINT16 opcode, UINT8 len, UINT8 *p, tBTM_VSC_CMPL_CB *cb) {
  fakes.sent.push_back({static_cast<UINT16>(opcode | 0xFC00), std::vector<UINT8>(p, p + (p ? len : 0)), cb});
  if (cb != nullptr) fakes.pending.push_back(fakes.sent.size() - 1);
  return cb != nullptr ? BTM_CMD_STARTED : BTM_SUCCESS;
}
void BTM_ContinueReset(void) {
  ++fakes.continue_calls;
  fakes.events.push_back("continue");
}
tBTM_STATUS BTM_ReadLocalDeviceNameFromController(tBTM_CMPL_CB *cb) {
  fakes.rln_cb = cb;
  fakes.events.push_back("read name");
  return BTM_CMD_STARTED;
}
void zor_hcisu_reconfig(UINT32 cmd, const void *p, tHCISU_RECFG_CBACK *cb) {
  const UINT8 *b = static_cast<const UINT8 *>(p);
  const UINT8 *pc = b + 4;
  char text[64];
  std::snprintf(text, sizeof(text), "reconfig %u idx %u clock %u", static_cast<unsigned>(cmd), b[0],
                static_cast<unsigned>(STREAM_TO_UINT32(pc)));
  fakes.events.push_back(text);
  if (cb != nullptr) cb(0);
}
void USERIAL_Ioctl(UINT8 port, UINT8 op, UINT16 *p) {
  fakes.events.push_back("ioctl " + std::to_string(port) + " " + std::to_string(op) + " " +
                         std::to_string(p ? *p : 0));
}
UINT32 USERIAL_GetLineSpeed(UINT8 baud) {
  static const UINT32 tbl[16] = {300,    600,    1200,   2400,    9600,    19200,   57600,   115200,
                                 230400, 460800, 921600, 1000000, 1500000, 2000000, 3000000, 4000000};
  return baud < 16 ? tbl[baud] : 0;
}
BOOLEAN zor_main_fexists(const char *path) {
  FILE *f = platform_fopen(path, "r");
  if (f == nullptr) return FALSE;
  std::fclose(f);
  return TRUE;
}
void zor_signal_semaphore(tZOR_SEMAPHORE *) { fakes.events.push_back("semaphore"); }

// The configuration record without the property readers.
tZOR_APPL_CFG zor_appl_cfg;
int vex_cfg_is_soft_onoff_enabled() { return 0; }
void vex_cfg_init_defaults() {
  std::memset(&zor_appl_cfg, 0, sizeof(zor_appl_cfg));
  zor_appl_cfg.uart_clock = 24000000;
}
