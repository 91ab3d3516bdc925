// The device manager's public types and calls that the lower layers use.
#pragma once
#include "bt_types.h"
#include "btm_vsc_api.h"

// Result codes of the device manager (0 to 3 with the vendor-command interface).
constexpr tBTM_STATUS BTM_MODE_UNSUPPORTED = 4;
constexpr tBTM_STATUS BTM_ILLEGAL_VALUE = 5;
constexpr tBTM_STATUS BTM_WRONG_MODE = 6;
constexpr tBTM_STATUS BTM_UNKNOWN_ADDR = 7;
constexpr tBTM_STATUS BTM_DEVICE_TIMEOUT = 8;
constexpr tBTM_STATUS BTM_BAD_VALUE_RET = 9;
constexpr tBTM_STATUS BTM_ERR_PROCESSING = 10;
constexpr tBTM_STATUS BTM_NOT_AUTHORIZED = 11;
constexpr tBTM_STATUS BTM_DEV_RESET = 12;
constexpr tBTM_STATUS BTM_CMD_STORED = 13;
constexpr tBTM_STATUS BTM_DELAY_CHECK = 15;
constexpr tBTM_STATUS BTM_SUCCESS_NO_SECURITY = 17;

// Device status given to the device-status call-back.
typedef UINT8 tBTM_DEV_STATUS;
constexpr tBTM_DEV_STATUS BTM_DEV_STATUS_UP = 0;
constexpr tBTM_DEV_STATUS BTM_DEV_STATUS_DOWN = 1;
constexpr tBTM_DEV_STATUS BTM_DEV_STATUS_CMD_TOUT = 2;

typedef void(tBTM_CMPL_CB)(void *p1);

BOOLEAN BTM_IsDeviceUp(void);
tBTM_STATUS BTM_DeviceReset(tBTM_CMPL_CB *p_cb);
