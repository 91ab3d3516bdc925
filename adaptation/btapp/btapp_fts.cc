// interim: btapp_fts_init, btapp_fts_disable and btapp_fts_on_rx_enable only record the call in a trace line; the glue module is not built yet.
#include "btapp_glue.h"

void btapp_fts_init(void) { btapp_interim_trace("btapp_fts_init"); }
void btapp_fts_disable(void) { btapp_interim_trace("btapp_fts_disable"); }
void btapp_fts_on_rx_enable(void) { btapp_interim_trace("btapp_fts_on_rx_enable"); }
