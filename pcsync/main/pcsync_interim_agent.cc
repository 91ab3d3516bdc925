// interim: the SyncML agent lives in pcsync/syncml/ once it is built; remove this file then.
#include <cstdint>

#include "mxc_log.h"

void smldsAgentSyncHandler(uint32_t event, uint32_t param) {
  MXC_LOG("smldsAgentSyncHandler %d %d (no SyncML agent)", static_cast<int>(event),
          static_cast<int>(param));
}
