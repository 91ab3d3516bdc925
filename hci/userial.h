// The UART driver's entry points used at hardware bring-up, and its device settings.
#pragma once
#include "bt_types.h"

constexpr size_t USERIAL_DEV_LEN = 256;
constexpr size_t USERIAL_HWTUN_ADDR_LEN = 16;  // dotted IPv4 text and terminator
constexpr int USERIAL_HWTUN_DEFAULT_PORT = 10000;

// The serial device path; "hwtun" selects the HCI-over-TCP tunnel.
extern char userial_dev[USERIAL_DEV_LEN];
extern char bthwtun_addr[USERIAL_HWTUN_ADDR_LEN];
extern int bthwtun_port;

void USERIAL_Init(void *p_cfg);
void UTIMER_Init(void *p_cfg);
