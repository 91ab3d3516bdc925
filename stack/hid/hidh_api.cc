// interim: HID_HostInit has no layer to set up yet; it does nothing.
#include "hidh_api.h"

void HID_HostInit(void) {}
