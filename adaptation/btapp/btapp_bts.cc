// interim: btapp_bts_init records the call; btapp_bts_convert_rc_chan_to_scn finds no channel (-1) and the record builders make none (0); the socket service is not built yet.
#include "btapp_glue.h"

void btapp_bts_init(void) { btapp_interim_trace("btapp_bts_init"); }
// No socket service converts framework channels yet: -1, so no record is made.
int btapp_bts_convert_rc_chan_to_scn(UINT16) { return -1; }
UINT32 bts_register_sdp_ops(UINT8, const char *) { return 0; }
UINT32 bts_register_sdp_pbs(UINT8, const char *) { return 0; }
