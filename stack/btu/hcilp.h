// Controller low-power mode: vendor command HCI_VSC_SET_SLEEP_MODE sets the UART sleep
// mode; the wake line is raised before every transmission and dropped after an idle period
// once the stack allows the controller to sleep.
#pragma once
#include "btu_int.h"
#include "hcidefs.h"

constexpr uint8_t HCILP_SLEEP_MODE_CMD_LEN = 10;  // bytes 1..10 of the parameter block

void HCILP_Init(uint8_t port);
BOOLEAN HCILP_Enable(const tHCILP_SLEEP_PARAMS *p_params, tHCILP_CMPL_CBACK *p_cback);
BOOLEAN HCILP_Disable(tHCILP_CMPL_CBACK *p_cback);
BOOLEAN HCILP_WakeupBTDevice(void);
void HCILP_IsTxDoneCplted(BOOLEAN done);
void HCILP_AllowBTDeviceSleep(void);
void HCILP_AppSleeping(void);
void HCILP_WakeupHost(void);
BOOLEAN HCILP_IsEnabled(void);
BOOLEAN HCILP_IsSleepState(void);
void hcilp_do_allow_dev_sleep(void);
