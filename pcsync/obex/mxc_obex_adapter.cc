#include "mxc_obex_adapter.h"

#include "mxc_log.h"
#include "mxc_task.h"

void mxcObexAdapterRunObexMsg() {
  MXC_LOG("mxcObexAdapterRunObexMsg");
  mxcMessagePost(MXC_MSG_OBEX_ADAPTER, OBEX_ADAPTER_EVT_START, 0);
}

// interim: the OBEX adapter is not built yet; events are logged and dropped.
void mxcObexAdapterEventHandler(uint32_t event, uint32_t param) {
  MXC_LOG("mxcObexAdapterEventHandler param1:%d param2:%d", static_cast<int>(event),
          static_cast<int>(param));
}
