// The BTU control block: the fields the HCI transport and the low-power code share with
// the BTU task (the quick-timer processing, the controller's ACL size, the trace level
// and the low-power state).
#pragma once
#include <cstdint>

#include "btu.h"
#include "gki.h"

// The 14-byte sleep-mode parameter block; bytes 1..10 are sent in vendor command 0xFC27.
struct tHCILP_SLEEP_PARAMS {
  uint8_t port;
  uint8_t sleep_mode;
  uint8_t host_stack_idle_threshold;
  uint8_t host_controller_idle_threshold;
  uint8_t bt_wake_polarity;
  uint8_t host_wake_polarity;
  uint8_t allow_host_sleep_during_sco;
  uint8_t combine_sleep_mode_and_lpm;
  uint8_t enable_uart_txd_tri_state;
  uint8_t sleep_guard_time;
  uint8_t wakeup_guard_time;
  uint8_t reserved[3];
};
static_assert(sizeof(tHCILP_SLEEP_PARAMS) == 14);
constexpr size_t HCILP_SLEEP_PARAMS_LEN = 14;

// Completion of a low-power or reconfiguration request: 0 done, 1 failed.
typedef void(tHCILP_CMPL_CBACK)(uint8_t status);

// Sleep states.
constexpr uint8_t HCILP_SLEEP_AWAKE = 0;
constexpr uint8_t HCILP_SLEEP_ASKED = 1;     // allow-sleep asked, transmission in progress
constexpr uint8_t HCILP_SLEEP_TIMER = 2;     // allow-sleep timer running
constexpr uint8_t HCILP_SLEEP_ASLEEP = 3;    // BT_WAKE at sleep level

struct tHCILP_CB {
  uint8_t enabled;    // confirmed by the last completed 0xFC27
  uint8_t requested;  // asked for by the command in flight
  uint8_t tx_done;
  uint8_t sleep_state;
  tGKI_TIMER_ENTRY allow_sleep_tle;  // on the HCI task's quick list, type BTU_TMR_HCILP
  tHCILP_CMPL_CBACK *p_cback;
  tHCILP_SLEEP_PARAMS params;
};

struct tBTU_CB {
  tGKI_TIMER_LIST quick_timer_queue;  // 100 ms ticks
  tGKI_TIMER_LIST timer_queue;        // seconds
  uint16_t acl_data_size;             // 0 until the controller reports it
  uint16_t acl_pkt_size;              // acl_data_size + 4
  uint8_t trace_level;
  tHCILP_CB hcilp_cb;
};
extern tBTU_CB btu_cb;

// Ages a quick list by one tick and hands each expired entry to its owner by its type:
// 3 and 78 to L2CAP, 74 to the low-power code; other types are dropped. The list is
// changed under the GKI lock; owners are called without it.
void process_quick_timer_evt(tGKI_TIMER_LIST *p_tlq);
