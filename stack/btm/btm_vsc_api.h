// The device manager's vendor-specific command interface.
#pragma once
#include <cstdint>

#include "bt_types.h"

typedef uint8_t tBTM_STATUS;
constexpr tBTM_STATUS BTM_SUCCESS = 0;
constexpr tBTM_STATUS BTM_CMD_STARTED = 1;
constexpr tBTM_STATUS BTM_BUSY = 2;
constexpr tBTM_STATUS BTM_NO_RESOURCES = 3;

// Completion record of a vendor-specific command; p_param_buf[0] is the HCI status.
struct tBTM_VSC_CMPL {
  uint16_t opcode;
  uint16_t param_len;
  uint8_t *p_param_buf;
};
typedef void(tBTM_VSC_CMPL_CB)(tBTM_VSC_CMPL *p);

// 1 (started) when a callback was given, 0 without one, 3 when the command could not be built.
tBTM_STATUS BTM_VendorSpecificCommand(uint16_t opcode, uint8_t param_len, uint8_t *p_param_buf,
                                      tBTM_VSC_CMPL_CB *p_cb);
