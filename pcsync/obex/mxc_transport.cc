// interim: the transport state machine is not built yet; events are logged and dropped.
#include <cstdint>

#include "mxc_log.h"

void mxcTransportEventHandler(uint32_t app_type, uint32_t event) {
  MXC_LOG("WARNING : not found Transport info nAppType=%d ,nEvent=%d",
          static_cast<int>(app_type & 0xFF), static_cast<int>(event));
}
