/*
 * Switches the controller's UART sleep mode by vendor command and, while a host-driven mode is in
 * force, tells the controller through a GPIO line when it may sleep. HCILP_Enable and
 * HCILP_Disable only record a request; hcilp_vs_cback makes it the state in force once the
 * controller accepts it. From then on sleep_state goes from awake, through asked if data is still
 * being sent, to timer and then asleep, and HCILP_WakeupBTDevice brings it back to awake from any
 * of these. HCILP_Init sets the defaults and comes first.
 */
#include "hcilp.h"

#include <cstring>

#include "bt_trace.h"
#include "btm_vsc_api.h"
#include "upio.h"
#include "zor_hcisu.h"

namespace {

constexpr uint32_t kDebug = TRACE_LAYER_HCI | TRACE_ORG_APPL | TRACE_TYPE_DEBUG;
bool debug_on() { return bt_trace_enabled(appl_trace_level, kDebug); }

// The state is part of btu_cb, so the memset in ZOR_Init wipes it too; HCILP_Init has to run after
// that for its defaults to hold.
tHCILP_CB &lp() { return btu_cb.hcilp_cb; }

// Modes in which the host drives BT_WAKE.
bool host_drives_wake(uint8_t mode) { return mode == 1 || mode == 2 || mode == 7; }

bool active() { return lp().enabled && host_drives_wake(lp().params.sleep_mode); }

// A non-zero polarity means active high: wake is 1 and sleep is 0. With polarity 0 the two levels
// swap.
uint8_t wake_level() { return lp().params.bt_wake_polarity != 0 ? 1 : 0; }
uint8_t sleep_level() { return lp().params.bt_wake_polarity == 0 ? 1 : 0; }

bool timer_listed() { return lp().allow_sleep_tle.in_use != 0; }

// The idle time is three quick-timer ticks per threshold unit, so the default threshold of 2 gives
// 6 ticks.
void start_allow_sleep_timer() {
  zor_hcisu_start_quick_timer(&lp().allow_sleep_tle, BTU_TMR_HCILP,
                              3 * static_cast<INT32>(lp().params.host_stack_idle_threshold));
}

void hcilp_vs_cback(tBTM_VSC_CMPL *p) {
  uint8_t status = (p != nullptr && p->param_len > 0 && p->p_param_buf != nullptr)
                       ? p->p_param_buf[0]
                       : 0xFF;  // a completion without its status byte counts as refused
  if (status != 0) {
    // A refused command changes nothing: the controller stays in its previous mode.
    if (lp().p_cback != nullptr) {
      tHCILP_CMPL_CBACK *cb = lp().p_cback;
      lp().p_cback = nullptr;
      cb(1);
    }
    lp().requested = lp().enabled;
  } else {
    lp().enabled = lp().requested;
  }
  // With the mode off, a pending idle timer has no purpose, so it is taken off the list here.
  if (!lp().enabled && timer_listed()) zor_hcisu_stop_quick_timer(&lp().allow_sleep_tle);
  if (debug_on()) LogMsg(kDebug, "HCIS: hciu_lp - hcilp_vs_cback");
  if (lp().p_cback != nullptr) {
    tHCILP_CMPL_CBACK *cb = lp().p_cback;
    // Cleared before the call, so a callback that issues a new command can store its own without
    // losing it.
    lp().p_cback = nullptr;
    cb(0);
  }
}

BOOLEAN send_sleep_mode(const uint8_t bytes[HCILP_SLEEP_MODE_CMD_LEN]) {
  uint8_t buf[HCILP_SLEEP_MODE_CMD_LEN];
  std::memcpy(buf, bytes, sizeof(buf));
  tBTM_STATUS st =
      BTM_VendorSpecificCommand(HCI_VSC_SET_SLEEP_MODE, HCILP_SLEEP_MODE_CMD_LEN, buf, hcilp_vs_cback);
  return (st == BTM_SUCCESS || st == BTM_CMD_STARTED) ? TRUE : FALSE;
}

}  // namespace

void HCILP_Init(uint8_t port) {
  if (debug_on()) LogMsg(kDebug, "HCILP_Init() port = %d", port);
  tHCILP_CB &c = lp();
  bool listed = timer_listed();
  // The entry lies inside the block cleared next; clearing it while still listed would wipe its
  // in_use mark under the timer list.
  if (listed) zor_hcisu_stop_quick_timer(&c.allow_sleep_tle);
  c = tHCILP_CB{};
  c.params.port = port;
  c.params.sleep_mode = 0;
  c.params.host_stack_idle_threshold = 2;
  c.params.host_controller_idle_threshold = 2;
  c.params.bt_wake_polarity = 1;
  c.params.host_wake_polarity = 1;
  c.params.allow_host_sleep_during_sco = 1;
  c.params.combine_sleep_mode_and_lpm = 1;
  GKI_init_timer_list_entry(&c.allow_sleep_tle);
}

BOOLEAN HCILP_Enable(const tHCILP_SLEEP_PARAMS *p_params, tHCILP_CMPL_CBACK *p_cback) {
  tHCILP_CB &c = lp();
  // Null keeps the stored parameters, so a call after HCILP_Disable can bring back the last mode
  // used.
  if (p_params != nullptr) c.params = *p_params;
  c.requested = c.params.sleep_mode != 0 ? 1 : 0;
  if (debug_on()) LogMsg(kDebug, "HCILP_Enable sleep_mode = %d", c.params.sleep_mode);
  c.p_cback = p_cback;
  const tHCILP_SLEEP_PARAMS &p = c.params;
  const uint8_t bytes[HCILP_SLEEP_MODE_CMD_LEN] = {
      p.sleep_mode,         p.host_stack_idle_threshold,   p.host_controller_idle_threshold,
      p.bt_wake_polarity,   p.host_wake_polarity,          p.allow_host_sleep_during_sco,
      p.combine_sleep_mode_and_lpm, p.enable_uart_txd_tri_state, p.sleep_guard_time,
      p.wakeup_guard_time};
  return send_sleep_mode(bytes);
}

BOOLEAN HCILP_Disable(tHCILP_CMPL_CBACK *p_cback) {
  if (debug_on()) LogMsg(kDebug, "HCILP_Disable");
  lp().requested = 0;
  lp().p_cback = p_cback;
  const uint8_t bytes[HCILP_SLEEP_MODE_CMD_LEN] = {};
  return send_sleep_mode(bytes);
}

BOOLEAN HCILP_WakeupBTDevice(void) {
  if (active()) {
    UPIO_Set(UPIO_GENERAL, HCILP_BT_WAKE_GPIO, wake_level());
    if (timer_listed()) zor_hcisu_stop_quick_timer(&lp().allow_sleep_tle);
  }
  lp().sleep_state = HCILP_SLEEP_AWAKE;
  lp().tx_done = FALSE;
  return TRUE;
}

void HCILP_IsTxDoneCplted(BOOLEAN done) {
  lp().tx_done = done;
  if (lp().sleep_state == HCILP_SLEEP_ASKED && done) {
    lp().sleep_state = HCILP_SLEEP_TIMER;
    start_allow_sleep_timer();
  }
}

void HCILP_AllowBTDeviceSleep(void) {
  if (!active() || lp().sleep_state != HCILP_SLEEP_AWAKE) return;
  if (lp().tx_done) {
    lp().sleep_state = HCILP_SLEEP_TIMER;
    start_allow_sleep_timer();
  } else {
    lp().sleep_state = HCILP_SLEEP_ASKED;
  }
}

void hcilp_do_allow_dev_sleep(void) {
  if (debug_on()) LogMsg(kDebug, "hcilp_do_allow_dev_sleep");
  // HCILP_WakeupBTDevice clears tx_done, so an expiry that comes after a new transmission has
  // begun leaves the line alone.
  if (lp().enabled && lp().tx_done) {
    UPIO_Set(UPIO_GENERAL, HCILP_BT_WAKE_GPIO, sleep_level());
    lp().sleep_state = HCILP_SLEEP_ASLEEP;
  }
}

// Drops the line at once, without the idle timer, and leaves sleep_state as it was.
void HCILP_AppSleeping(void) {
  if (active()) UPIO_Set(UPIO_GENERAL, HCILP_BT_WAKE_GPIO, sleep_level());
}

void HCILP_WakeupHost(void) {}

BOOLEAN HCILP_IsEnabled(void) { return lp().enabled; }

BOOLEAN HCILP_IsSleepState(void) {
  if (!active()) return FALSE;
  uint8_t host_wake = UPIO_Read(UPIO_GENERAL, HCILP_HOST_WAKE_GPIO);
  return host_wake == (lp().params.bt_wake_polarity != 0 ? 0 : 1) ? TRUE : FALSE;
}
