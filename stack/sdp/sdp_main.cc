// interim: SDP is not built yet.
#include "btu_ext.h"
#include "sdp_api.h"

void sdp_init(void) {}
void sdp_conn_timeout(tCONN_CB *) {}
