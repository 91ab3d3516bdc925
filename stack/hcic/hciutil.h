// The baud-rate vendor command of the controller bring-up.
#pragma once
#include "bt_types.h"

typedef void(tHCIUTIL_CBACK)(UINT8 status);

// Sends the controller's UART speed command; FALSE when it could not be sent.
BOOLEAN HCIUTIL_UpdateBaudRate(UINT8 baud, UINT32 clock, tHCIUTIL_CBACK *p_cback);
