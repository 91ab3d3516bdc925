// Board lines of the controller: power through the rfkill switch of type "bluetooth",
// the wake line (BT_WAKE) through a second rfkill switch or the UART driver's requests.
#pragma once
#include "bt_types.h"

constexpr UINT8 UPIO_GENERAL = 4;  // the only line type acted on
constexpr UINT8 HCILP_BT_WAKE_GPIO = 1;
constexpr UINT8 HCILP_HOST_WAKE_GPIO = 2;
constexpr UINT8 HCILP_BT_POWER_GPIO = 4;
constexpr UINT8 UPIO_OFF = 0;
constexpr UINT8 UPIO_ON = 1;

constexpr const char UPIO_RFKILL_BT_WAKE_PATH[] = "/sys/class/rfkill/rfkill1/state";

void UPIO_Init(void *p_cfg);
void UPIO_Set(UINT8 type, UINT8 pio, UINT8 state);
UINT8 UPIO_Read(UINT8 type, UINT8 pio);
void UPIO_Config(UINT8 type, UINT8 pio);
BOOLEAN bt_is_enabled(void);

// Power switch: 0 done, -1 failed.
int set_bluetooth_power(int on);
// 1 on, 0 off, -1 unknown.
int check_bluetooth_power(void);
// Wake line at the rfkill or UART level: 0 done, -1 failed.
int set_bt_wake_state(int v);
int get_bt_wake_state(void);

// For tests: forgets the power switch found and the emulator's kept state, so a new
// platform tree is searched again.
void upio_reset_for_test(void);
// 1 when the wake line is driven through rfkill (found at UPIO_Init).
int upio_lpm_through_rfkill(void);
