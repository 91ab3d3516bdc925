// interim: btapp_hh_init, btapp_hh_disable and btapp_hh_remove_device only record the call in a trace line; the glue module is not built yet.
#include "btapp_glue.h"

void btapp_hh_init(void) { btapp_interim_trace("btapp_hh_init"); }
void btapp_hh_disable(void) { btapp_interim_trace("btapp_hh_disable"); }

void btapp_hh_remove_device(const BD_ADDR) { btapp_interim_trace("btapp_hh_remove_device"); }
