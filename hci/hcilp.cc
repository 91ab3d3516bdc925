// interim: the controller low-power layer is not built yet; the allow-sleep timer does nothing.
#include "btu_ext.h"

void hcilp_do_allow_dev_sleep(void) {}
