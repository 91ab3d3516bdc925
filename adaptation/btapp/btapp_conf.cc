// interim: btapp_conf_set_local_did records the call; the device-identification file is not read yet.
#include "btapp_glue.h"

void btapp_conf_set_local_did(void) { btapp_interim_trace("btapp_conf_set_local_did"); }
