// interim: the SyncML agent lives in pcsync/syncml/ once it is built; remove this file then.
// It refuses every zero package and ignores its events.
#include <cstdint>

#include "mxc_log.h"
#include "mxc_obex_calls.h"

void smldsAgentSyncHandler(uint32_t event, uint32_t param) {
  MXC_LOG("smldsAgentSyncHandler %d %d (no SyncML agent)", static_cast<int>(event),
          static_cast<int>(param));
}

MXC_ERROR smldsAgentHandleZeroPacket(ByteBuffer *, int) {
  MXC_LOG("smldsAgentHandleZeroPacket");
  return MXC_ERR_DS_BASE + 1;
}
