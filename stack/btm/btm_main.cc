// interim: btm_init: the device manager's control block is not built yet; nothing is set up.
#include "btu_ext.h"

void btm_init(void) {}
