// The baud-rate vendor command of the controller bring-up.
#pragma once
#include "bt_types.h"

typedef void(tHCIUTIL_CBACK)(UINT8 status);

// Sends the controller's UART speed command; FALSE when it could not be sent.
BOOLEAN HCIUTIL_UpdateBaudRate(UINT8 baud, UINT32 clock, tHCIUTIL_CBACK *p_cback);

// The host UART's speed change once the controller confirms; nullptr restores
// USERIAL_Ioctl (a test records the call instead of reopening a port).
typedef void(tHCIUTIL_IOCTL)(UINT8 port, UINT8 op, UINT16 *p_data);
void HCIUTIL_SetUartIoctl(tHCIUTIL_IOCTL *p_ioctl);
