/*
 * Routes messages, timers and shutdown for the application layer's modules, all through the
 * control block bta_sys_cb. A module registers a record under its id; bta_sys_sendmsg posts a
 * buffer to the layer's task, and bta_sys_event hands it to that record's handler. bta_sys_start
 * has to run in the task that is to receive the messages, before any registration, because it
 * notes the caller's task id and empties the registry.
 */
#include <cstdarg>
#include <cstdio>

#include "bt_trace.h"
#include "bta_sys_int.h"

namespace {
constexpr tBTA_SYS_CFG bta_sys_cfg = {TASK_MBOX_2_EVT_MASK, TASK_MBOX_2, TIMER_1, BT_TRACE_LEVEL_WARNING};
constexpr INT32 kBtaSysTimerPeriodMs = 1000;

struct DisableRange {
  tBTA_SYS_HW_MODULE module;
  UINT8 first, last;
};
// Module ids that belong to each hardware module; ids 33 and 35 to 40 belong to none.
constexpr DisableRange kDisableRanges[] = {
    {BTA_SYS_HW_BLUETOOTH, 1, 30},
    {BTA_SYS_HW_FMRX, 31, 31},
    {BTA_SYS_HW_FMTX, 32, 32},
    {BTA_SYS_HW_GPS, 34, 34},
};

}  // namespace

const tBTA_SYS_CFG *p_bta_sys_cfg = &bta_sys_cfg;
tBTA_SYS_CB bta_sys_cb;

void bta_sys_trace(UINT8 level, const char *fmt, ...) {
  // The threshold must be strictly above the message's level: at 2, levels 0 and 1 are logged and
  // 2 is dropped.
  if (appl_trace_level <= level) return;
  char text[LOGMSG_MAX_LINE];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  LogMsg(TRACE_LAYER_NONE | TRACE_ORG_APPL | level, "%s", text);
}

void bta_sys_start(void) {
  tBTA_SYS_CB &cb = bta_sys_cb;
  for (UINT8 id = 0; id < BTA_ID_COUNT; ++id) {
    cb.reg[id] = nullptr;
    cb.is_reg[id] = FALSE;
  }
  cb.timers_disabled = FALSE;
  ptim_init(&cb.ptim_cb, kBtaSysTimerPeriodMs, p_bta_sys_cfg->timer);
  cb.task_id = GKI_get_taskid();
  appl_trace_level = p_bta_sys_cfg->trace_level;
}

void bta_sys_register(UINT8 id, const tBTA_SYS_REG *p_reg) {
  if (id >= BTA_ID_COUNT) return;  // ids are the modules' own constants; a wild one is dropped
  bta_sys_cb.reg[id] = p_reg;
  bta_sys_cb.is_reg[id] = TRUE;
}

void bta_sys_deregister(UINT8 id) {
  // The record stays: a module's own disable message, posted after this, must still arrive.
  if (id < BTA_ID_COUNT) bta_sys_cb.is_reg[id] = FALSE;
}

BOOLEAN bta_sys_is_register(UINT8 id) { return id < BTA_ID_COUNT ? bta_sys_cb.is_reg[id].load() : FALSE; }

void bta_sys_sendmsg(void *p_msg) { GKI_send_msg(bta_sys_cb.task_id, p_bta_sys_cfg->mbox, p_msg); }

void bta_sys_event(BT_HDR *p_msg) {
  APPL_TRACE_DEBUG("BTA got event 0x%x", p_msg->event);
  // The high byte of the event is the module id, so event 0x1203 goes to id 0x12 (18).
  const UINT8 id = static_cast<UINT8>(p_msg->event >> 8);
  const tBTA_SYS_REG *p_reg = id < BTA_ID_COUNT ? bta_sys_cb.reg[id].load() : nullptr;
  if (p_reg != nullptr && p_reg->evt_hdlr != nullptr) {
    // A non-zero result hands the buffer back to be freed here; on zero the handler has kept it
    // and this function must not touch it again.
    if (p_reg->evt_hdlr(p_msg)) GKI_freebuf(p_msg);
    return;
  }
  APPL_TRACE_WARNING("BTA got unregistered event id %d", id);
  GKI_freebuf(p_msg);
}

void bta_sys_timer_update(void) {
  if (!bta_sys_cb.timers_disabled) ptim_timer_update(&bta_sys_cb.ptim_cb);
}

void bta_sys_start_timer(tGKI_TIMER_ENTRY *p_tle, UINT16 type, INT32 timeout_ms) {
  ptim_start_timer(&bta_sys_cb.ptim_cb, p_tle, type, timeout_ms);
}

void bta_sys_stop_timer(tGKI_TIMER_ENTRY *p_tle) { ptim_stop_timer(&bta_sys_cb.ptim_cb, p_tle); }

void bta_sys_disable_timers(void) { bta_sys_cb.timers_disabled = TRUE; }

void bta_sys_set_trace_level(UINT8 level) { appl_trace_level = level; }

void bta_sys_disable(tBTA_SYS_HW_MODULE module) {
  APPL_TRACE_DEBUG("bta_sys_disable: module %i", module);
  for (const DisableRange &r : kDisableRanges) {
    if (r.module != module) continue;
    for (UINT8 id = r.first; id <= r.last; ++id) {
      const tBTA_SYS_REG *p_reg = bta_sys_cb.reg[id];
      // Unlike routing, this also checks is_reg, so a module that has deregistered is not told to
      // disable although its record is still there.
      if (p_reg != nullptr && bta_sys_cb.is_reg[id] && p_reg->disable != nullptr) p_reg->disable();
    }
    return;
  }
  APPL_TRACE_WARNING("bta_sys_disable: unkown module");
}
