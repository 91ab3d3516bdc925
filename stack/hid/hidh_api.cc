// interim: HID_HostInit has no layer to set up yet; it does nothing.
#include "zor_tasks.h"

void HID_HostInit(void) {}
