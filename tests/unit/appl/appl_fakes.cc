// Fakes of the glue, the application layer, the test-mode interface, the kernel calls
// and the transport under the APPL task: each call is recorded in order.
#include "appl_fakes.h"

#include <cstdarg>
#include <cstdio>

#include "btapp_glue.h"
#include "gki.h"
#include "hcisu_h4.h"
#include "vex_cfg.h"
#include "zor_hcisu.h"
#include "zor_main.h"

// Shared record of the fakes. They never empty calls or freed, so entries pile up until the test
// resets them.
ApplFakes afk;
tZOR_APPL_CFG zor_appl_cfg;
tZOR_APPL_CB zor_appl_cb;
tHCISU_H4_CB hcisu_h4_cb;
std::atomic<UINT8> bBtaDisabled;
std::atomic<UINT32> POLL_INTERVAL_NSEC{58049846};
UINT8 btapp_dm_testmode_cb;
uint8_t appl_trace_level = 2;

void btapp_dg_init(void) { afk.calls.push_back("btapp_dg_init"); }
void btapp_dg_disable(void) { afk.calls.push_back("btapp_dg_disable"); }
void btapp_ag_enable(void) { afk.calls.push_back("btapp_ag_enable"); }
void btapp_ag_disable(void) { afk.calls.push_back("btapp_ag_disable"); }
// The return value tells the caller who owns the message: 1 lets it free the message, 0 (with
// keep_ag set) leaves the message with the handler.
UINT8 BTAPP_AgHandleEvents(tBTAPP_APPL_MSG *) { afk.calls.push_back("BTAPP_AgHandleEvents"); return afk.keep_ag ? 0 : 1; }
void btapp_opc_init(void) { afk.calls.push_back("btapp_opc_init"); }
void btapp_ops_init(void) { afk.calls.push_back("btapp_ops_init"); }
void btapp_fts_init(void) { afk.calls.push_back("btapp_fts_init"); }
void btapp_fts_disable(void) { afk.calls.push_back("btapp_fts_disable"); }
void btapp_pr_init(void) { afk.calls.push_back("btapp_pr_init"); }
void btapp_sc_init(void) { afk.calls.push_back("btapp_sc_init"); }
void btapp_sc_disable(void) { afk.calls.push_back("btapp_sc_disable"); }
void btapp_hh_init(void) { afk.calls.push_back("btapp_hh_init"); }
void btapp_hh_disable(void) { afk.calls.push_back("btapp_hh_disable"); }
void btapp_bts_init(void) { afk.calls.push_back("btapp_bts_init"); }
void btapp_fm_init(void) { afk.calls.push_back("btapp_fm_init"); }
void btapp_fm_disable(void) { afk.calls.push_back("btapp_fm_disable"); }
void btapp_fmtx_init(void) { afk.calls.push_back("btapp_fmtx_init"); }
void btapp_fmtx_disable(void) { afk.calls.push_back("btapp_fmtx_disable"); }
void btapp_vorpo_init(void) { afk.calls.push_back("btapp_vorpo_init"); }
void btapp_startup(void) { afk.calls.push_back("btapp_startup"); }
void btapp_dm_init(void) { afk.calls.push_back("btapp_dm_init"); }
void btapp_dm_enable_bt(void) { afk.calls.push_back("btapp_dm_enable_bt"); }
void btapp_dm_disable_bt(void) { afk.calls.push_back("btapp_dm_disable_bt"); }
UINT8 BTAPP_DmHandleEvents(tBTAPP_APPL_MSG *) { afk.calls.push_back("BTAPP_DmHandleEvents"); return 1; }
void btapp_hciutils_init(void) { afk.calls.push_back("btapp_hciutils_init"); }
// Code and length are logged in decimal, so code 0x0E with length 2 reads "hcievent 14 2". The
// parameter bytes are left out of the record.
void btapp_hciutils_sendhcievent(UINT8 code, UINT8 *, UINT8 len) {
  afk.calls.push_back("hcievent " + std::to_string(code) + " " + std::to_string(len));
}
// The opcode is joined low byte first: bytes 03 0C give 0x0C03, logged as "hcicommand 3075". The
// pointer must therefore lead to at least two readable bytes.
void btapp_hciutils_sendhcicommand(UINT8 *p) { afk.calls.push_back("hcicommand " + std::to_string(p[0] | (p[1] << 8))); }
void btapp_av_enable(BOOLEAN e) { afk.calls.push_back(e ? "btapp_av_enable(1)" : "btapp_av_enable(0)"); }
UINT8 BTAPP_AvHandleEvents(tBTAPP_APPL_MSG *) { afk.calls.push_back("BTAPP_AvHandleEvents"); return 1; }
void BTA_DmSetVisibility(UINT8 d, UINT8 c) {
  afk.calls.push_back("BTA_DmSetVisibility(" + std::to_string(d) + ", " + std::to_string(c) + ")");
}
void BTA_OpcDisable(void) { afk.calls.push_back("BTA_OpcDisable"); }
void BTA_OpsDisable(void) { afk.calls.push_back("BTA_OpsDisable"); }
void BTA_PrDisable(void) { afk.calls.push_back("BTA_PrDisable"); }
// Reports -1 and, unlike the event handlers below, leaves no entry in calls.
int VEX_TestmodeInit(void) { return -1; }
UINT8 VEX_TstHandleTestModeEvent(BT_HDR *, UINT8 *) { afk.calls.push_back("VEX_TstHandleTestModeEvent"); return 1; }
UINT8 ZOR_TstHandleHciCbackEvent(BT_HDR *) { afk.calls.push_back("ZOR_TstHandleHciCbackEvent"); return 1; }

// Read afresh on each call, so a test can flip the switch between two wake-ups.
BOOLEAN vex_cfg_get_android_bt_status() { return afk.activation; }
int vex_cfg_is_soft_onoff_enabled() { return afk.soft; }

// Keeps the pointer without releasing the memory, so the buffer still belongs to the test; freeing
// it twice shows as two entries.
void GKI_freebuf(void *p) { afk.freed.push_back(p); }
// Each mailbox reads as empty, so a loop draining one ends at once.
void *GKI_read_mbox(UINT8) { return nullptr; }
// Never blocks: a task loop waiting here gets the shutdown event on its first pass.
UINT16 GKI_wait(UINT16, UINT32) { return GKI_EVT_SHUTDOWN; }
void zor_hcisu_lp_enable(const void *p, tHCISU_RECFG_CBACK *) {
  // The block is copied at once, so the record outlives the caller's buffer, which must hold
  // HCISU_RECFG_PARAM_LEN bytes. The callback is not called.
  afk.lp_block.assign(static_cast<const UINT8 *>(p), static_cast<const UINT8 *>(p) + HCISU_RECFG_PARAM_LEN);
  afk.calls.push_back("lp_enable");
}
void zor_hcisu_lp_disable(tHCISU_RECFG_CBACK *) { afk.calls.push_back("lp_disable"); }

void LogMsg(uint32_t, const char *fmt, ...) {
  // vsnprintf stops at 255 characters plus the terminator, so a longer trace is cut in the log.
  // The prefix added below tells traces from call names in the same list.
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof(line), fmt, ap);
  va_end(ap);
  afk.calls.push_back(std::string("trace: ") + line);
}

