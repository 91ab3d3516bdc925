// The SyncML DS agent: one session at a time with the phone as client, driven by task-loop
// message 0x2001 (SyncAgentEvent in p1, its parameter in p2).
#pragma once

#include <cstdint>

#include "mxc_bytebuffer.h"
#include "mxc_transport.h"
#include "syncml_global.h"

enum SyncAgentEvent : uint32_t {
  SMLDS_EVT_INIT = 0,
  SMLDS_EVT_CONNECTED = 1,
  SMLDS_EVT_DATA_RECEIVED = 2,
  SMLDS_EVT_END = 3,
  SMLDS_EVT_APPLY_ITEMS = 4,
  SMLDS_EVT_SET_RUN_REQUEST = 5,
  SMLDS_EVT_RUN = 6,
};

// Abort codes (parameter of event 3) that do not come from an agent error.
enum : uint32_t {
  SMLDS_ABORT_CONNECT = 1,
  SMLDS_ABORT_NETWORK_CLOSED = 2,
  SMLDS_ABORT_SEND = 3,
  SMLDS_ABORT_RECEIVE = 4,
  SMLDS_ABORT_OBEX_ABORT = 12,
  SMLDS_ABORT_COMPLETED = 13,
  SMLDS_ABORT_TIMEOUT = 19,
};

constexpr uint8_t kSmldsAppType = 1;

struct SyncRunRequest {
  uint16_t profileIndex;
  uint8_t syncMode;
  uint8_t startType;
};

void smldsAgentSyncHandler(uint32_t event, uint32_t param);
MXC_ERROR smldsAgentHandleZeroPacket(ByteBuffer* body, int profileIndex);
void smldsAgentNetworkHandler(TransportInfo* info, uint8_t event);
void smldsAgentInitTransportInfo(TransportInfo* info);
void smldsAgentRunSync(uint16_t profileIndex, uint8_t startType, uint8_t syncMode);
MXC_ERROR smldsAgentInit(uint8_t profileIndex);
void smldsAgentMarkSyncType(uint8_t syncType);
MXC_ERROR smldsAgentSendFirstPacket();
MXC_ERROR smldsAgentBuildFirstPacket();
MXC_ERROR smldsAgentBuildPacket();
MXC_ERROR smldsAgentEncode();
MXC_ERROR smldsAgentDecode();
MXC_ERROR smldsAgentHandleFirstPacket(ByteBuffer* message);
MXC_ERROR smldsAgentHandlePacket(ByteBuffer* message);
void smldsAgentSaveSyncResult(SyncDBInfo* db, uint32_t abortCode, const char* nextAnchor,
                              uint8_t packageState);
int smldsAgentSyncEnd(uint32_t abortCode);

SyncRunRequest smldsAgentGetRunRequest();
// Reads and writes a profile slot's store file (id = slot + 2); 0 or the file error.
MXC_ERROR smldsAgentReadProfile(uint8_t slot, SyncProfile* profile);
MXC_ERROR smldsAgentWriteProfile(uint8_t slot, const SyncProfile* profile);
