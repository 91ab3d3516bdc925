// interim: the device manager's discovery database is not built yet.
#include "btu_ext.h"

void btm_discovery_db_init(void) {}
void btm_discovery_timeout(void) {}
