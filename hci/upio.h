// Board lines of the controller: power and wake.
#pragma once
#include "bt_types.h"

constexpr UINT8 UPIO_GENERAL = 4;  // the only line type acted on
constexpr UINT8 HCILP_BT_WAKE_GPIO = 1;
constexpr UINT8 HCILP_HOST_WAKE_GPIO = 2;
constexpr UINT8 HCILP_BT_POWER_GPIO = 4;
constexpr UINT8 UPIO_OFF = 0;
constexpr UINT8 UPIO_ON = 1;

void UPIO_Init(void *p_cfg);
void UPIO_Set(UINT8 type, UINT8 pio, UINT8 state);
