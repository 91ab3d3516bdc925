// interim: the device manager's discovery database is not built yet.
#include "btm_int.h"
#include "btu_ext.h"

void btm_discovery_db_init(void) {}
void btm_discovery_timeout(void) {}
void btm_discovery_db_reset(void) {}
