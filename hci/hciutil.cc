// interim: HCIUTIL_UpdateBaudRate reports that it could not send the speed command; the bring-up's vendor commands are not built yet.
#include "hciutil.h"

BOOLEAN HCIUTIL_UpdateBaudRate(UINT8, UINT32, tHCIUTIL_CBACK *) { return FALSE; }
