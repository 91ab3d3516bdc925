// The APPL task: brings Bluetooth up once the stack is initialised, starts and stops the
// profile modules of the glue as the framework's activation property says, runs the
// glue's handlers for the messages of its mailbox 0, hands HCI copies to the HCI
// utilities, and takes Bluetooth down at shutdown.
#include "zor_appl.h"

#include <sched.h>

#include "android_log.h"
#include "properties.h"
#include "bt_trace.h"
#include "btapp_glue.h"
#include "gki.h"
#include "hcisu_h4.h"
#include "vex_cfg.h"
#include "zor_hcisu.h"
#include "zor_main.h"

namespace {

constexpr UINT32 kTrc = TRACE_LAYER_NONE | TRACE_ORG_APPL;

#define APPL_TRACE(type, ...)                                                     \
  do {                                                                            \
    if (bt_trace_enabled(appl_trace_level, (type))) LogMsg(kTrc | (type), __VA_ARGS__); \
  } while (0)

// Module ids of the application layer that the table acts on.
constexpr UINT8 BTA_ID_DM = 1;
constexpr UINT8 BTA_ID_FM = 31;
constexpr UINT8 BTA_ID_FMTX = 32;
constexpr UINT8 BTA_ID_VORPO = 38;
constexpr UINT8 BTA_ID_MAX_EXAMINED = 40;

struct tBTAPP_MODULE {
  UINT8 id;
  void (*enable)();
  void (*disable)();
  bool fm_only;  // acted on only when the FM argument is set
};

void opc_disable() { BTA_OpcDisable(); }
void ops_disable() { BTA_OpsDisable(); }
void pr_disable() { BTA_PrDisable(); }
void av_on() { btapp_av_enable(TRUE); }
void av_off() { btapp_av_enable(FALSE); }
void dm_on() { APPL_TRACE(TRACE_TYPE_DEBUG, "BTAPP_enable_bta(): BTA_ID_DM"); }
void dm_off() { APPL_TRACE(TRACE_TYPE_DEBUG, "BTAPP_disable_bta(): BTA_ID_DM"); }
void bts_off() { APPL_TRACE(TRACE_TYPE_API, "btapp_bts_disable not implemented"); }
void vorpo_on() {
  LogMsg(kTrc | TRACE_TYPE_WARNING, "Vorpo Init");
  btapp_vorpo_init();
}
void nothing() {}

// For each id, what enabling and disabling it does; ids absent here are unsupported.
constexpr tBTAPP_MODULE btapp_module_tbl[] = {
    {BTA_ID_DM, dm_on, dm_off, false},
    {4, btapp_dg_init, btapp_dg_disable, false},
    {5, btapp_ag_enable, btapp_ag_disable, false},
    {6, btapp_opc_init, opc_disable, false},
    {7, btapp_ops_init, ops_disable, false},
    {8, btapp_fts_init, btapp_fts_disable, false},
    {12, btapp_pr_init, pr_disable, false},
    {17, btapp_sc_init, btapp_sc_disable, false},
    {18, av_on, av_off, false},
    {23, btapp_hh_init, btapp_hh_disable, false},
    {24, nothing, nothing, false},
    {26, btapp_bts_init, bts_off, false},
    {28, nothing, nothing, false},
    {BTA_ID_FM, btapp_fm_init, btapp_fm_disable, true},
    {BTA_ID_FMTX, btapp_fmtx_init, btapp_fmtx_disable, true},
    {BTA_ID_VORPO, vorpo_on, nullptr, false},
};

const tBTAPP_MODULE *find_module(UINT8 id) {
  for (const tBTAPP_MODULE &m : btapp_module_tbl)
    if (m.id == id) return &m;
  return nullptr;
}

bool bit_set(const UINT32 mask[2], UINT8 id) { return (mask[id / 32] >> (id % 32)) & 1u; }

void walk(const UINT32 mask[2], BOOLEAN fm, bool enable) {
  for (UINT8 id = 1; id <= BTA_ID_MAX_EXAMINED; ++id) {
    if (!bit_set(mask, id)) continue;
    const tBTAPP_MODULE *m = find_module(id);
    void (*fn)() = m == nullptr ? nullptr : (enable ? m->enable : m->disable);
    if (fn == nullptr) {
      LogMsg(kTrc | TRACE_TYPE_WARNING, enable ? "BTAPP_enable_bta(): unsupported id: %d" : "BTAPP_disable_bta(): unsupported id: %d",
             id);
      continue;
    }
    if (m->fm_only && !fm) continue;
    fn();
  }
}

bool shutdown_flag;
// The shutdown event disabled the device manager (a soft switch-on enables it again).
bool bt_switched_off;

constexpr tZOR_APPL_MSG_OPS kGlueMsgOps = {BTAPP_DmHandleEvents,      BTAPP_AgHandleEvents,
                                           BTAPP_AvHandleEvents,      VEX_TstHandleTestModeEvent,
                                           ZOR_TstHandleHciCbackEvent, btapp_hciutils_sendhcievent,
                                           btapp_hciutils_sendhcicommand};
const tZOR_APPL_MSG_OPS *p_msg_ops = &kGlueMsgOps;

// Mailbox 0: the glue's messages and test-mode requests.
void handle_mbox0(BT_HDR *p_msg) {
  UINT8 free_it = 1;
  const UINT16 evt = p_msg->event;
  switch (evt) {
    case ZOR_APPL_DM_EVT_1:
    case ZOR_APPL_DM_EVT_2: free_it = p_msg_ops->dm(p_msg); break;
    case ZOR_APPL_AG_EVT: free_it = p_msg_ops->ag(p_msg); break;
    case ZOR_APPL_AV_EVT: free_it = p_msg_ops->av(p_msg); break;
    case ZOR_APPL_TEST_EVT: free_it = p_msg_ops->test(p_msg, &btapp_dm_testmode_cb); break;
    case ZOR_APPL_TEST_HCI_EVT: free_it = p_msg_ops->test_hci(p_msg); break;
    default:
      if (evt >= 0x0200 && evt <= 0x02FF)
        LogMsg(kTrc | TRACE_TYPE_WARNING, "[btapp] Unknown BTAPP_APPL_MAIL_EVT event: x%x with layer: x%x", evt,
               p_msg->layer_specific);
      else if (!(evt >= 0x0802 && evt <= 0x08FF))
        LogMsg(kTrc | TRACE_TYPE_WARNING, "[btapp] Unknown MBOX0 event: x%x with layer: x%x", evt,
               p_msg->layer_specific);
      break;
  }
  if (free_it != 0) GKI_freebuf(p_msg);
}

// Mailbox 1: copies of HCI events and of completed commands from the BTU task.
void handle_mbox1(BT_HDR *p_msg) {
  UINT8 *p = p_msg->data + p_msg->offset;
  if ((p_msg->event & 0xFF00) == 0x1000) {
    // {event code, parameter length, parameters}; the length is kept to what arrived.
    if (p_msg->len >= 2) {
      UINT8 plen = p[1];
      if (plen > p_msg->len - 2) plen = static_cast<UINT8>(p_msg->len - 2);
      p_msg_ops->hci_event(p[0], p + 2, plen);
    }
  } else if ((p_msg->event & 0xFF00) == 0x2000) {
    // {opcode, parameter length, parameters}; the length is kept to what arrived.
    if (p_msg->len >= 3) {
      UINT8 plen = p[2];
      if (plen > p_msg->len - 3) plen = static_cast<UINT8>(p_msg->len - 3);
      p_msg_ops->hci_command(static_cast<UINT16>(p[0] | (p[1] << 8)), p + 3, plen);
    }
  } else {
    LogMsg(kTrc | TRACE_TYPE_WARNING, "ZOR_appl_task():TASK_MBOX_1: unhandled event: x%x", p_msg->event);
  }
  GKI_freebuf(p_msg);
}

}  // namespace

UINT8 BTAPP_enable_bta(const UINT32 mask[2], BOOLEAN fm) {
  APPL_TRACE(TRACE_TYPE_DEBUG, "bta_module_state[%d]: x%08x", 0, mask[0]);
  APPL_TRACE(TRACE_TYPE_DEBUG, "bta_module_state[%d]: x%08x", 1, mask[1]);
  walk(mask, fm, true);
  int r = VEX_TestmodeInit();
  if (r != 0) LogMsg(kTrc | TRACE_TYPE_WARNING, "VEX_TestModeInit() failed: %d", r);
  return 0;
}

UINT8 BTAPP_disable_bta(const UINT32 mask[2], BOOLEAN fm) {
  APPL_TRACE(TRACE_TYPE_DEBUG, "bta_module_state[%d]: x%08x", 0, mask[0]);
  APPL_TRACE(TRACE_TYPE_DEBUG, "bta_module_state[%d]: x%08x", 1, mask[1]);
  walk(mask, fm, false);
  return 0;
}

UINT8 btapp_HCILP_Enable(UINT8 mode, tHCISU_RECFG_CBACK *p_cb) {
  UINT8 block[HCISU_RECFG_PARAM_LEN] = {};
  block[0] = hcisu_h4_cb.port;
  block[1] = mode == 1 ? 1 : 0;
  block[2] = 2;
  block[3] = 2;
  block[4] = zor_appl_cfg.bt_wake_polarity;
  block[5] = zor_appl_cfg.host_wake_polarity;
  block[6] = 1;
  block[7] = 1;
  if (mode == 0) zor_hcisu_lp_disable(p_cb);
  else zor_hcisu_lp_enable(block, p_cb);
  return 1;
}

void zor_appl_handle_events(UINT16 evt) {
  const bool soft = vex_cfg_is_soft_onoff_enabled() != 0;
  if (evt & ZOR_APPL_STARTUP_EVT_) {
    APPL_TRACE(TRACE_TYPE_EVENT, "ZOR_APPL_STARTUP_EVT: Enabling BT...");
    if (!soft) {
      btapp_startup();
      btapp_dm_init();
    }
    btapp_dm_enable_bt();
  }
  if ((evt & ZOR_APPL_BT_ENABLED_EVT) && zor_appl_cb.state == ZOR_APPL_STATE_IDLE && soft && bt_switched_off) {
    // A soft switch-on after a soft switch-off: the device manager was disabled, so it is
    // enabled again (its files read afresh); its own enabled report moves the task on.
    bt_switched_off = false;
    bBtaDisabled = FALSE;
    APPL_TRACE(TRACE_TYPE_EVENT, "ZOR_APPL_BT_ENABLED_EVT: Enabling BT again...");
    btapp_dm_enable_bt();
    evt = static_cast<UINT16>(evt & ~ZOR_APPL_BT_ENABLED_EVT);
  }
  if ((evt & ZOR_APPL_BT_ENABLED_EVT) && zor_appl_cb.state == ZOR_APPL_STATE_IDLE) {
    zor_appl_cb.state = ZOR_APPL_STATE_BT_ENABLED;
    if (!soft) BTAPP_enable_bta(zor_appl_cfg.fm_module_mask, TRUE);
    btapp_hciutils_init();
    property_set(ZOR_PROP_SRV_ACTIVE, "1");
  }
  if (!shutdown_flag) {
    const bool active = vex_cfg_get_android_bt_status() != 0;
    if (active && zor_appl_cb.state == ZOR_APPL_STATE_BT_ENABLED) {
      zor_appl_cb.state = ZOR_APPL_STATE_MODULES_STARTED;
      LogMsg(kTrc | TRACE_TYPE_WARNING, "Starting BTA sub modules");
      BTAPP_enable_bta(zor_appl_cfg.module_mask, FALSE);
      BTA_DmSetVisibility(0, 0);
    } else if (!active && zor_appl_cb.state == ZOR_APPL_STATE_MODULES_STARTED) {
      zor_appl_cb.state = ZOR_APPL_STATE_BT_ENABLED;
      LogMsg(kTrc | TRACE_TYPE_WARNING, "Stop BTA sub modules:: curent_state: %d", zor_appl_cb.state);
      BTA_DmSetVisibility(0, 0);
      BTAPP_disable_bta(zor_appl_cfg.module_mask, FALSE);
    }
  }
  if (evt & ZOR_APPL_SHUTDOWN_EVT) {
    if (!soft) shutdown_flag = true;
    POLL_INTERVAL_NSEC = 58050870;
    APPL_TRACE(TRACE_TYPE_EVENT, "ZOR_APPL_SHUTDOWN_EVT: Disabling BT...");
    BTA_DmSetVisibility(0, 0);
    if (!soft) BTAPP_disable_bta(zor_appl_cfg.fm_module_mask, TRUE);
    BTAPP_disable_bta(zor_appl_cfg.module_mask, FALSE);
    zor_appl_cb.state = ZOR_APPL_STATE_IDLE;
    btapp_dm_disable_bt();
    bt_switched_off = true;
  }
  if (evt & TASK_MBOX_0_EVT_MASK)
    while (auto *p = static_cast<BT_HDR *>(GKI_read_mbox(TASK_MBOX_0))) handle_mbox0(p);
  if (evt & TASK_MBOX_1_EVT_MASK)
    while (auto *p = static_cast<BT_HDR *>(GKI_read_mbox(TASK_MBOX_1))) handle_mbox1(p);
}

void zor_appl_set_msg_ops(const tZOR_APPL_MSG_OPS *p_ops) { p_msg_ops = p_ops != nullptr ? p_ops : &kGlueMsgOps; }

void zor_appl_reset_for_test(void) {
  shutdown_flag = false;
  bt_switched_off = false;
  zor_appl_cb.state = ZOR_APPL_STATE_IDLE;
}

void ZOR_appl_task(UINT32) {
  zor_appl_cb.state = ZOR_APPL_STATE_IDLE;
  for (;;) {
    UINT16 evt = GKI_wait(0xFFFF, 0);
    if (evt & GKI_EVT_SHUTDOWN) break;
    zor_appl_handle_events(evt);
    sched_yield();
  }
  __android_log_print(ANDROID_LOG_INFO, "VEX-ZOR_APPL", "%s is exiting.", "ZOR_appl_task");
}

// The handlers of mailbox messages, reachable for tests that post to the mailboxes.
void zor_appl_handle_msg(UINT8 mbox, BT_HDR *p_msg) {
  if (mbox == TASK_MBOX_0) handle_mbox0(p_msg);
  else handle_mbox1(p_msg);
}
