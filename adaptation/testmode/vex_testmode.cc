// interim: the test-mode interface is not built yet: VEX_TestmodeInit fails (-1), test requests and HCI call-back events are let go (freed).
#include "btapp_glue.h"

int VEX_TestmodeInit(void) { return -1; }
UINT8 VEX_TstHandleTestModeEvent(BT_HDR *, UINT8 *) { return 1; }
UINT8 ZOR_TstHandleHciCbackEvent(BT_HDR *) { return 1; }
