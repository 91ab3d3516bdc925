/*
 * Powers the shared controller up for its first user and down after its last. Messages enter
 * bta_sys_sm_execute, which looks up the state and event in a table, sets the next state and runs
 * up to two actions. A normal start goes from an enable to the platform call-out, its enabled
 * answer, a device reset and the stack's report, on which the registered modules are told "on".
 * The active mask holds the modules using the power, and the queued mask those waiting for a
 * power-down to end before the next power-up.
 */
#include "bta_sys_int.h"

namespace {
constexpr UINT8 OFF = BTA_SYS_HW_OFF, STARTING = BTA_SYS_HW_STARTING, ON = BTA_SYS_HW_ON,
                STOPPING = BTA_SYS_HW_STOPPING;
constexpr UINT8 API_EN = BTA_SYS_HW_API_ENABLE, EVT_EN = BTA_SYS_HW_EVT_ENABLED,
                STACK_EN = BTA_SYS_HW_EVT_STACK_ENABLED, API_DIS = BTA_SYS_HW_API_DISABLE,
                EVT_DIS = BTA_SYS_HW_EVT_DISABLED, HW_ERR = BTA_SYS_HW_ERROR, IGN = BTA_SYS_IGNORE,
                ADD = BTA_SYS_HW_ADD_MODULE, QUEUE = BTA_SYS_HW_QUEUE_ENABLE;

// Rows by event: API_ENABLE, EVT_ENABLED, EVT_STACK_ENABLED, API_DISABLE, EVT_DISABLED, ERROR.
// An enable while powered (or powering) adds the module; one while powering down is queued.
// A disable while starting is carried out (the last one powers down), never lost.
constexpr tBTA_SYS_ST_TBL bta_sys_hw_off = {
    {API_EN, IGN, STARTING}, {IGN, IGN, STARTING}, {IGN, IGN, ON},
    {EVT_DIS, IGN, OFF},     {IGN, IGN, OFF},      {IGN, IGN, OFF},
};
// A disabled event here ends a power-down that an enable interrupted: evt_disabled tells the
// modules not queued, then api_enable powers up for the queued ones. The stack's report is what
// leads to ON.
constexpr tBTA_SYS_ST_TBL bta_sys_hw_starting = {
    {ADD, IGN, STARTING},    {EVT_EN, IGN, STARTING},     {STACK_EN, IGN, ON},
    {API_DIS, IGN, STARTING}, {EVT_DIS, API_EN, STARTING}, {HW_ERR, IGN, ON},
};
// An enable here brings no new reset and so no stack report, so the second action gives the "on"
// notice at once. It goes to every registered callback, including modules already running. A
// disabled event nobody asked for is handled as a hardware error.
constexpr tBTA_SYS_ST_TBL bta_sys_hw_on = {
    {ADD, STACK_EN, ON},  {IGN, IGN, ON},    {IGN, IGN, ON},
    {API_DIS, IGN, ON},   {HW_ERR, IGN, ON}, {HW_ERR, IGN, ON},
};
// An enable moves to STARTING although the platform is still powering down; the queued mask
// records that the power-up has yet to be requested.
constexpr tBTA_SYS_ST_TBL bta_sys_hw_stopping = {
    {QUEUE, IGN, STARTING},  {EVT_EN, IGN, STOPPING},  {STACK_EN, API_DIS, STOPPING},
    {IGN, IGN, STOPPING},    {EVT_DIS, IGN, OFF},      {API_DIS, IGN, STOPPING},
};

// Module 1 gives 2 and module 4 gives 16. Ids from 32 up give 0, as shifting that far would be
// undefined.
constexpr UINT32 bit(tBTA_SYS_HW_MODULE m) { return m < 32 ? 1u << m : 0; }

void post(UINT16 event, tBTA_SYS_HW_MODULE module) {
  BT_HDR *p = bta_sys_get_msg(event, sizeof(tBTA_SYS_HW_MSG));
  if (p == nullptr) return;  // the state machine then waits
  bta_sys_body<tBTA_SYS_HW_MSG>(p)->hw_module = module;
  bta_sys_sendmsg(p);
}

void notify_all(tBTA_SYS_HW_EVT evt, UINT32 skip_mask) {
  for (UINT8 m = 0; m < BTA_SYS_MAX_HW_MODULES; ++m)
    if (bta_sys_cb.sys_hw_cback[m] != nullptr && !(skip_mask & bit(m))) bta_sys_cb.sys_hw_cback[m](evt);
}

// Runs for a first enable, and as the second action after a power-down. Say module 1 went down
// while module 2 was queued: want is 4, the message still names 1, so the search settles on 2,
// active becomes 4 and the call-out is made for 2.
void api_enable(tBTA_SYS_HW_MSG *p_msg) {
  tBTA_SYS_CB &cb = bta_sys_cb;
  // After a power-down that others asked to undo, the power-up is theirs.
  const UINT32 want = cb.sys_hw_module_queued != 0 ? cb.sys_hw_module_queued : bit(p_msg->hw_module);
  cb.sys_hw_module_queued = 0;
  tBTA_SYS_HW_MODULE module = p_msg->hw_module;
  if (!(want & bit(module)))
    for (module = BTA_SYS_HW_BLUETOOTH; module < BTA_SYS_MAX_HW_MODULES && !(want & bit(module)); ++module) {
    }
  APPL_TRACE_EVENT("bta_sys_hw_api_enable for %i", module);
  if (cb.sys_hw_module_active == 0) {
    cb.sys_hw_module_active = want;
    bta_sys_ops().hw_co_enable(module);
  } else {
    cb.sys_hw_module_active |= want;
    // Power is already in use, so no call-out is made; the enabled answer is posted in the
    // platform's place to keep the start sequence going.
    bta_sys_hw_ci_enabled(module);
  }
  APPL_TRACE_EVENT("bta_sys_hw_api_enable: active modules %i", static_cast<int>(cb.sys_hw_module_active));
}

void add_module(tBTA_SYS_HW_MSG *p_msg) {
  APPL_TRACE_EVENT("bta_sys_hw_api_enable for %i", p_msg->hw_module);
  // While a queued power-up waits for the power-down, the module joins the queue.
  if (bta_sys_cb.sys_hw_module_queued != 0) bta_sys_cb.sys_hw_module_queued |= bit(p_msg->hw_module);
  else bta_sys_cb.sys_hw_module_active |= bit(p_msg->hw_module);
  APPL_TRACE_EVENT("bta_sys_hw_api_enable: active modules %i", static_cast<int>(bta_sys_cb.sys_hw_module_active));
}

void queue_enable(tBTA_SYS_HW_MSG *p_msg) {
  APPL_TRACE_EVENT("bta_sys_hw_api_enable for %i", p_msg->hw_module);
  bta_sys_cb.sys_hw_module_queued |= bit(p_msg->hw_module);
}

void evt_enabled(tBTA_SYS_HW_MSG *p_msg) {
  APPL_TRACE_EVENT("bta_sys_hw_evt_enabled for %i", p_msg->hw_module);
  // The start goes on when the stack's status report comes in through bta_sys_hw_btm_cback.
  bta_sys_ops().device_reset();
}

void evt_stack_enabled(tBTA_SYS_HW_MSG *) {
  APPL_TRACE_DEBUG(" bta_sys_hw_evt_stack_enabled!notify the callers");
  notify_all(BTA_SYS_HW_ON_EVT, 0);
}

void api_disable(tBTA_SYS_HW_MSG *p_msg) {
  tBTA_SYS_CB &cb = bta_sys_cb;
  APPL_TRACE_DEBUG("bta_sys_hw_api_disable 0x%X, active modules: 0x%X", p_msg->hw_module,
                   static_cast<unsigned>(cb.sys_hw_module_active));
  bta_sys_disable(p_msg->hw_module);
  cb.sys_hw_module_active &= ~bit(p_msg->hw_module);
  if (cb.sys_hw_module_active == 0) {
    // Overrides the next state taken from the table, which is STARTING or ON in the rows for a
    // disable while powered. The "off" notice then waits for the platform's disabled answer.
    cb.state = BTA_SYS_HW_STOPPING;
    bta_sys_ops().hw_co_disable(p_msg->hw_module);
  } else if (p_msg->hw_module < BTA_SYS_MAX_HW_MODULES && cb.sys_hw_cback[p_msg->hw_module] != nullptr) {
    // Others still need the power, so only this module is told "off" and the hardware stays up.
    cb.sys_hw_cback[p_msg->hw_module](BTA_SYS_HW_OFF_EVT);
  }
}

void evt_disabled(tBTA_SYS_HW_MSG *p_msg) {
  APPL_TRACE_DEBUG("bta_sys_hw_evt_disabled - module 0x%X", p_msg->hw_module);
  // Modules waiting to power up again are not told "off".
  notify_all(BTA_SYS_HW_OFF_EVT, bta_sys_cb.sys_hw_module_queued);
}

// Restarts by a full power cycle, which needs the active mask to reach 0. With modules 1 and 2
// active (mask 6), disabling both gives 4, then 0. Enabling 1 again before disabling 2 would give
// 4, 6, 2, and the power would never go off.
void hw_error(tBTA_SYS_HW_MSG *) {
  const tBTA_SYS_OPS &ops = bta_sys_ops();
  // Every disable is posted ahead of every enable.
  const UINT32 mask = bta_sys_cb.sys_hw_module_active;
  if (mask & bit(BTA_SYS_HW_BLUETOOTH)) ops.bt_disable();
  if (mask & bit(BTA_SYS_HW_FMRX)) ops.fm_disable();
  if (mask & bit(BTA_SYS_HW_FMTX)) ops.fmtx_disable();
  if (mask & bit(BTA_SYS_HW_GPS)) ops.gps_disable();
  const UINT32 again = bta_sys_cb.sys_hw_module_active;
  if (again & bit(BTA_SYS_HW_BLUETOOTH)) ops.bt_enable();
  if (again & bit(BTA_SYS_HW_FMRX)) ops.fm_enable();
  if (again & bit(BTA_SYS_HW_FMTX)) ops.fmtx_enable();
  if (again & bit(BTA_SYS_HW_GPS)) ops.gps_enable();
}

typedef void (*tBTA_SYS_ACTION)(tBTA_SYS_HW_MSG *p_msg);
// Indexed by action code, so the order must match the codes. The null entry must be the ignore
// code, which bta_sys_sm_execute tests for before each call.
constexpr tBTA_SYS_ACTION bta_sys_action[BTA_SYS_NUM_ACTIONS] = {
    api_enable, evt_enabled, evt_stack_enabled, api_disable, evt_disabled, hw_error, nullptr, add_module,
    queue_enable,
};
}  // namespace

// Indexed by cb.state, so the tables must stand in the order of the state values.
const tBTA_SYS_ST_TBL *const bta_sys_st_tbl[BTA_SYS_NUM_STATES] = {&bta_sys_hw_off, &bta_sys_hw_starting,
                                                                   &bta_sys_hw_on, &bta_sys_hw_stopping};

void bta_sys_hw_reset_cb(void) {
  bta_sys_cb.state = BTA_SYS_HW_OFF;
  for (auto &c : bta_sys_cb.sys_hw_cback) c = nullptr;
  bta_sys_cb.sys_hw_module_active = 0;
  bta_sys_cb.sys_hw_module_queued = 0;
}

BOOLEAN bta_sys_sm_execute(BT_HDR *p_msg) {
  tBTA_SYS_CB &cb = bta_sys_cb;
  APPL_TRACE_EVENT("bta_sys_sm_execute state:%d, event:0x%x", cb.state, p_msg->event);
  // The low byte is the event's row in the table; the high byte is the module id.
  const UINT8 evt = p_msg->event & 0x00FF;
  if (evt >= BTA_SYS_MAX_EVT || cb.state >= BTA_SYS_NUM_STATES) return TRUE;
  const tBTA_SYS_ST_ROW row = (*bta_sys_st_tbl[cb.state])[evt];
  // Must come before the actions, because api_disable may set STOPPING and a later store would
  // undo it. The state changes even when the row has no action.
  cb.state = row.next_state;
  if (row.action1 == BTA_SYS_IGNORE) return TRUE;  // no action: the second is not run either
  auto *p_hw = bta_sys_body<tBTA_SYS_HW_MSG>(p_msg);
  bta_sys_action[row.action1](p_hw);
  if (row.action2 != BTA_SYS_IGNORE) bta_sys_action[row.action2](p_hw);
  // TRUE on every path: the caller frees the message, so actions must not keep a pointer to its
  // body.
  return TRUE;
}

void bta_sys_hw_register(tBTA_SYS_HW_MODULE module, tBTA_SYS_HW_CBACK *cback) {
  // Ids past the last slot are ignored, and a second registration replaces the first.
  if (module < BTA_SYS_MAX_HW_MODULES) bta_sys_cb.sys_hw_cback[module] = cback;
}

void bta_sys_hw_unregister(tBTA_SYS_HW_MODULE module) {
  if (module < BTA_SYS_MAX_HW_MODULES) bta_sys_cb.sys_hw_cback[module] = nullptr;
}

void bta_sys_hw_send(UINT16 event, tBTA_SYS_HW_MODULE module) { post(BTA_SYS_EVT_START(BTA_ID_SYS) | event, module); }

void bta_sys_hw_btm_cback(UINT8 status) {
  APPL_TRACE_DEBUG(" bta_sys_hw_btm_cback was called with parameter: %i", status);
  BT_HDR *p = bta_sys_get_msg(0, sizeof(tBTA_SYS_HW_MSG));  // these reports name no module
  if (p == nullptr) {
    APPL_TRACE_DEBUG("ERROR bta_sys_hw_btm_cback couldn't send msg");
    return;
  }
  UINT16 event;
  // Status 0 completes a start and status 1 leads to the error handling. Other values send
  // nothing, so the buffer has to be freed here.
  if (status == 0) event = BTA_SYS_EVT_STACK_ENABLED_EVT;
  else if (status == 1) event = BTA_SYS_ERROR_EVT;
  else {
    GKI_freebuf(p);  // the command time-out and any other status are ignored
    return;
  }
  p->event = event;
  bta_sys_sendmsg(p);
}
