// Command builders of the SyncML agent: the encoder's slots, and the records that the
// handlers queue (Status, continuation Alerts, MapItems, Results) and the DevInf documents.
#pragma once

#include <cstdint>

#include "syncml_global.h"

// Room kept for the closing tags of a message.
constexpr uint32_t kSmldsSizeReserve = 100;
// Fewer than this many Sync, Add, Replace and Delete commands go into one message.
constexpr uint8_t kSmldsMaxCommands = 50;
// Smallest chunk of a large object.
constexpr uint32_t kSmldsMinChunk = 1024;

enum SyncSplitResult : int {
  SMLDS_SPLIT_WHOLE = 0,
  SMLDS_SPLIT_FIRST = 1,
  SMLDS_SPLIT_MIDDLE = 2,
  SMLDS_SPLIT_NO_ROOM = 3,
  SMLDS_SPLIT_LAST = 4,
};

// Fills an encoder's slot table with the builders.
void smldsBuildInstallSlots(WbxmlEncoder* encoder);

// "%04d%02d%02dT%02d%02d%02d" of the current local time into out (at least 16 bytes).
void smldsBuildLocalTime(char* out, uint32_t size);

char* smldsBuildNextCmdId(WorkSpace* ws);
Status* smldsBuildMakeStatus(WorkSpace* ws, const char* cmdRef, const char* cmd,
                             const char* data);
Alert* smldsBuildMakeAlert(WorkSpace* ws, SyncDBInfo* db, uint8_t alertIndex);
Results* smldsBuildMakeResults(WorkSpace* ws, const char* cmdRef, uint8_t* devinf,
                               uint32_t length);
Put* smldsBuildMakePut(WorkSpace* ws);
void smldsBuildAddMapItem(WorkSpace* ws, SyncDBInfo* db, const char* localLuid,
                          const char* serverLuid);
Devinf11* smldsBuildMakeDevInf11(WorkSpace* ws);
Devinf12* smldsBuildMakeDevInf12(WorkSpace* ws);
// Encodes the DevInf of the session's version; 0 with a new block owned by the caller.
MXC_ERROR smldsBuildEncodeDevInf(WorkSpace* ws, uint8_t** data, uint32_t* length);
// The item's Data holds the whole text (or nothing while an outgoing object is open);
// the item leaves with the part that fits and MoreData when more follows.
int smldsBuildSplitItem(WorkSpace* ws, Item* item, uint32_t size);

// Slots.
void smldsBuildNoOp(WorkSpace* ws);
int smldsBuildSyncHeader(WorkSpace* ws, SyncHdr** out);
void smldsBuildCheckFinal(WorkSpace* ws, uint32_t* flag);
int smldsBuildCmdSync(WorkSpace* ws, Sync** out, uint32_t size);
int smldsBuildCmdStatus(WorkSpace* ws, Status** out, uint32_t size);
int smldsBuildCmdAlert(WorkSpace* ws, Alert** out, uint32_t size);
int smldsBuildCmdMap(WorkSpace* ws, Map** out, uint32_t size);
int smldsBuildCmdAdd(WorkSpace* ws, Add** out, uint32_t size);
int smldsBuildCmdReplace(WorkSpace* ws, Replace** out, uint32_t size);
int smldsBuildCmdDelete(WorkSpace* ws, Delete** out, uint32_t size);
int smldsBuildCmdPut(WorkSpace* ws, Put** out, uint32_t size);
int smldsBuildCmdResults(WorkSpace* ws, Results** out, uint32_t size);
