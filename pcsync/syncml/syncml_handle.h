// Command handlers of the SyncML agent: the decoder's slots, large-object joining and the
// application of received items (one per agent event 4).
#pragma once

#include <cstdint>

#include "syncml_global.h"

enum SyncLargeObjectResult : int {
  SMLDS_LO_WHOLE = 0,
  SMLDS_LO_FIRST = 1,
  SMLDS_LO_MORE = 2,
  SMLDS_LO_COMPLETE = 3,
  SMLDS_LO_TOO_LONG = 4,   // "424"
  SMLDS_LO_NO_SIZE = 5,    // "411"
  SMLDS_LO_OTHER_ITEM = 6, // Alert "223"
  SMLDS_LO_TOO_SHORT = 7,  // "424"
  SMLDS_LO_OVER_CAP = 8,   // "416"
};

// Fills a decoder's slot table; zero = the zero-package configuration (SyncHdr, Alert).
void smldsHandleInstallSlots(WbxmlDecoder* decoder, bool zero);

int smldsHandleNoOp(WorkSpace* ws);
int smldsHandleSyncBodyEnd(WorkSpace* ws, uint32_t final);
int smldsHandleCmdSyncHeader(WorkSpace* ws, SyncHdr* hdr);
int smldsHandleCmdStatus(WorkSpace* ws, Status* status);
int smldsHandleCmdAlert(WorkSpace* ws, Alert* alert);
int smldsHandleCmdZeroAlert(WorkSpace* ws, Alert* alert);
int smldsHandleCmdSync(WorkSpace* ws, Sync* sync);
int smldsHandleCmdAdd(WorkSpace* ws, Add* add);
int smldsHandleCmdReplace(WorkSpace* ws, Replace* replace);
int smldsHandleCmdDelete(WorkSpace* ws, Delete* del);
int smldsHandleCmdGet(WorkSpace* ws, Get* get);

// Joins MoreData chunks. On WHOLE and COMPLETE *data is a new block (owned by the caller)
// and *length its real length.
int smldsHandleLargeObject(WorkSpace* ws, const Item* item, uint8_t** data, uint32_t* length,
                           const Meta* commandMeta);

// Applies one received item; 1 when one was applied, 0 when none was left.
int smldsApplyReceivedItems();
void smldsApplyAddItem(WorkSpace* ws, SyncItemInfo* item);
void smldsApplyReplaceItem(WorkSpace* ws, SyncItemInfo* item);
void smldsApplyDeleteItem(WorkSpace* ws, SyncItemInfo* item);
