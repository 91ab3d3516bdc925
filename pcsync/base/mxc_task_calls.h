// Handlers of the upper layers that the message loop calls by message id.
#pragma once
#include <cstdint>

void mxcObexAdapterEventHandler(uint32_t event, uint32_t param);   // 0x1004
void mxcTransportEventHandler(uint32_t app_type, uint32_t event);  // 0x1002
void smldsAgentSyncHandler(uint32_t event, uint32_t param);        // 0x2001
