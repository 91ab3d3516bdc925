// The loop's upper-layer handlers, which these tests replace through mxcTaskSetHandlers.
#include <cstdint>

void mxcObexAdapterEventHandler(uint32_t, uint32_t) {}
void mxcTransportEventHandler(uint32_t, uint32_t) {}
void smldsAgentSyncHandler(uint32_t, uint32_t) {}
