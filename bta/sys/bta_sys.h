// The application layer's system manager: module registry and message routing, the
// timer service, the hardware-module manager and the connection hooks.
#pragma once
#include "bt_types.h"
#include "bta_sys_api.h"
#include "bta_sys_ci.h"
#include "gki.h"

// Module ids: a module's events are (id << 8) | local event.
constexpr UINT8 BTA_ID_SYS = 0;
constexpr UINT8 BTA_ID_DM = 1;
constexpr UINT8 BTA_ID_DM_SEARCH = 2;
constexpr UINT8 BTA_ID_DG = 4;
constexpr UINT8 BTA_ID_AG = 5;
constexpr UINT8 BTA_ID_OPC = 6;
constexpr UINT8 BTA_ID_OPS = 7;
constexpr UINT8 BTA_ID_FTS = 8;
constexpr UINT8 BTA_ID_FTC = 10;
constexpr UINT8 BTA_ID_PAN = 14;  // no such module here; the role table names it
constexpr UINT8 BTA_ID_AV = 18;
constexpr UINT8 BTA_ID_HH = 23;
constexpr UINT8 BTA_ID_FM = 31;
constexpr UINT8 BTA_ID_FMTX = 32;
constexpr UINT8 BTA_ID_GPS = 34;
constexpr UINT8 BTA_ID_PRM = 35;
constexpr UINT8 BTA_ID_JV_PM1 = 39;  // the socket API's two power-management profiles
constexpr UINT8 BTA_ID_JV_PM2 = 40;
constexpr UINT8 BTA_ID_MAX = 40;  // highest id
constexpr UINT8 BTA_ID_COUNT = BTA_ID_MAX + 1;
constexpr UINT16 BTA_SYS_EVT_START(UINT8 id) { return static_cast<UINT16>(id << 8); }

// TRUE: the system manager frees the buffer; FALSE: the handler kept it.
typedef BOOLEAN(tBTA_SYS_EVT_HDLR)(BT_HDR *p_msg);
typedef void(tBTA_SYS_DISABLE)(void);
struct tBTA_SYS_REG {
  tBTA_SYS_EVT_HDLR *evt_hdlr;
  tBTA_SYS_DISABLE *disable;  // may be null
};

struct tBTA_SYS_CFG {
  UINT16 mbox_evt;
  UINT8 mbox;
  UINT8 timer;
  UINT8 trace_level;
};
extern const tBTA_SYS_CFG *p_bta_sys_cfg;

// A message of the layer: BT_HDR with the event, then a zeroed body of body_len bytes at
// data; null when no buffer.
inline BT_HDR *bta_sys_get_msg(UINT16 event, UINT16 body_len) {
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + body_len)));
  if (p == nullptr) return nullptr;
  p->event = event;
  p->len = 0;
  p->offset = 0;
  p->layer_specific = 0;
  for (UINT16 i = 0; i < body_len; ++i) p->data[i] = 0;
  return p;
}
template <typename T>
T *bta_sys_body(BT_HDR *p) {
  return reinterpret_cast<T *>(p->data);
}

void bta_sys_register(UINT8 id, const tBTA_SYS_REG *p_reg);
void bta_sys_deregister(UINT8 id);
BOOLEAN bta_sys_is_register(UINT8 id);
void bta_sys_sendmsg(void *p_msg);  // takes the buffer; any task
void bta_sys_start_timer(tGKI_TIMER_ENTRY *p_tle, UINT16 type, INT32 timeout_ms);
void bta_sys_stop_timer(tGKI_TIMER_ENTRY *p_tle);
void bta_sys_disable_timers(void);
void bta_sys_set_trace_level(UINT8 level);
void bta_sys_disable(tBTA_SYS_HW_MODULE module);

// ---- Hardware-module manager (module id 0)
constexpr tBTA_SYS_HW_MODULE BTA_SYS_HW_BLUETOOTH = 1;
constexpr tBTA_SYS_HW_MODULE BTA_SYS_HW_FMRX = 2;
constexpr tBTA_SYS_HW_MODULE BTA_SYS_HW_FMTX = 3;
constexpr tBTA_SYS_HW_MODULE BTA_SYS_HW_GPS = 4;
constexpr UINT8 BTA_SYS_MAX_HW_MODULES = 6;  // callback slots 0 .. 5

typedef UINT8 tBTA_SYS_HW_EVT;
constexpr tBTA_SYS_HW_EVT BTA_SYS_HW_OFF_EVT = 0;
constexpr tBTA_SYS_HW_EVT BTA_SYS_HW_ON_EVT = 1;
typedef void(tBTA_SYS_HW_CBACK)(tBTA_SYS_HW_EVT status);

constexpr UINT16 BTA_SYS_API_ENABLE_EVT = 0x0000;
constexpr UINT16 BTA_SYS_EVT_ENABLED_EVT = 0x0001;
constexpr UINT16 BTA_SYS_EVT_STACK_ENABLED_EVT = 0x0002;
constexpr UINT16 BTA_SYS_API_DISABLE_EVT = 0x0003;
constexpr UINT16 BTA_SYS_EVT_DISABLED_EVT = 0x0004;
constexpr UINT16 BTA_SYS_ERROR_EVT = 0x0005;
constexpr UINT16 BTA_SYS_MAX_EVT = 0x0006;

// The body of the manager's messages, behind the BT_HDR (10 bytes in all).
struct tBTA_SYS_HW_MSG {
  tBTA_SYS_HW_MODULE hw_module;
};

void bta_sys_hw_register(tBTA_SYS_HW_MODULE module, tBTA_SYS_HW_CBACK *cback);
void bta_sys_hw_unregister(tBTA_SYS_HW_MODULE module);
void bta_sys_hw_btm_cback(UINT8 status);  // the core stack's device status
BOOLEAN bta_sys_sm_execute(BT_HDR *p_msg);
// Posts API_ENABLE / API_DISABLE for a module (what every user of the controller sends).
void bta_sys_hw_send(UINT16 event, tBTA_SYS_HW_MODULE module);

// ---- Connection and power-state hooks
typedef UINT8 tBTA_SYS_CONN_STATUS;
constexpr tBTA_SYS_CONN_STATUS BTA_SYS_CONN_OPEN = 0;
constexpr tBTA_SYS_CONN_STATUS BTA_SYS_CONN_CLOSE = 1;
constexpr tBTA_SYS_CONN_STATUS BTA_SYS_APP_OPEN = 2;
constexpr tBTA_SYS_CONN_STATUS BTA_SYS_APP_CLOSE = 3;
constexpr tBTA_SYS_CONN_STATUS BTA_SYS_SCO_OPEN = 4;
constexpr tBTA_SYS_CONN_STATUS BTA_SYS_SCO_CLOSE = 5;
constexpr tBTA_SYS_CONN_STATUS BTA_SYS_CONN_IDLE = 6;
constexpr tBTA_SYS_CONN_STATUS BTA_SYS_CONN_BUSY = 7;
constexpr tBTA_SYS_CONN_STATUS BTA_SYS_PLCY_SET = 16;
constexpr tBTA_SYS_CONN_STATUS BTA_SYS_PLCY_CLR = 17;
constexpr tBTA_SYS_CONN_STATUS BTA_SYS_PLCY_DEF_SET = 18;
constexpr tBTA_SYS_CONN_STATUS BTA_SYS_PLCY_DEF_CLR = 19;
constexpr tBTA_SYS_CONN_STATUS BTA_SYS_ROLE_CHANGE = 20;

typedef void(tBTA_SYS_CONN_CBACK)(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT8 app_id, const BD_ADDR peer);
typedef void(tBTA_SYS_CONN_SCO_CBACK)(tBTA_SYS_CONN_STATUS status, UINT8 num_sco_links, UINT8 app_id,
                                      const BD_ADDR peer);
typedef void(tBTA_SYS_ROLE_SWITCH_CBACK)(tBTA_SYS_CONN_STATUS status, UINT8 new_role, UINT8 hci_status,
                                         const BD_ADDR peer);
typedef void(tBTA_SYS_PLCY_CBACK)(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT16 policy, const UINT8 *peer);
typedef void(tBTA_SYS_EIR_CBACK)(UINT16 uuid16, BOOLEAN adding);

void bta_sys_rm_register(tBTA_SYS_CONN_CBACK *p_cback);
void bta_sys_pm_register(tBTA_SYS_CONN_CBACK *p_cback);
void bta_sys_policy_register(tBTA_SYS_PLCY_CBACK *p_cback);
void bta_sys_sco_register(tBTA_SYS_CONN_SCO_CBACK *p_cback);
void bta_sys_role_chg_register(tBTA_SYS_ROLE_SWITCH_CBACK *p_cback);
void bta_sys_eir_register(tBTA_SYS_EIR_CBACK *p_cback);

void bta_sys_conn_open(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_conn_close(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_app_open(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_app_close(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_sco_open(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_sco_close(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_sco_use(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_sco_unuse(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_idle(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_busy(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_set_policy(UINT8 id, UINT16 policy, const BD_ADDR peer);
void bta_sys_clear_policy(UINT8 id, UINT16 policy, const BD_ADDR peer);
void bta_sys_set_default_policy(UINT8 id, UINT16 policy);
void bta_sys_clear_default_policy(UINT8 id, UINT16 policy);
void bta_sys_notify_role_chg(const BD_ADDR peer, UINT8 new_role, UINT8 hci_status);
void bta_sys_add_uuid(UINT16 uuid16);
void bta_sys_remove_uuid(UINT16 uuid16);

// ---- Seam: the calls the system manager makes outside the application layer. Production
// runs the defaults; a test installs its own table at run time (null restores them).
typedef void(tBTA_SYS_DEV_STATUS_CB)(UINT8 status);
struct tBTA_SYS_OPS {
  UINT8 (*device_reset)(void);  // BTM_DeviceReset without callback
  void (*register_dev_status)(tBTA_SYS_DEV_STATUS_CB *p_cb);
  const UINT8 *(*read_dev_class)(void);
  UINT8 (*set_dev_class)(const UINT8 dev_class[3]);
  UINT8 (*num_sco_links)(void);
  void (*hw_co_enable)(tBTA_SYS_HW_MODULE module);
  void (*hw_co_disable)(tBTA_SYS_HW_MODULE module);
  void (*bt_enable)(void);  // the module APIs the hardware manager's error restart calls
  void (*bt_disable)(void);
  void (*fm_enable)(void);
  void (*fm_disable)(void);
  void (*fmtx_enable)(void);
  void (*fmtx_disable)(void);
  void (*gps_enable)(void);
  void (*gps_disable)(void);
};
extern const tBTA_SYS_OPS bta_sys_default_ops;
void bta_sys_set_ops(const tBTA_SYS_OPS *p_ops);
const tBTA_SYS_OPS &bta_sys_ops(void);

// Trace lines of the application layer: layer 0, origin 5, gated by appl_trace_level.
#define APPL_TRACE_ERROR(...) bta_sys_trace(0, __VA_ARGS__)
#define APPL_TRACE_WARNING(...) bta_sys_trace(1, __VA_ARGS__)
#define APPL_TRACE_API(...) bta_sys_trace(2, __VA_ARGS__)
#define APPL_TRACE_EVENT(...) bta_sys_trace(3, __VA_ARGS__)
#define APPL_TRACE_DEBUG(...) bta_sys_trace(4, __VA_ARGS__)
void bta_sys_trace(UINT8 level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
