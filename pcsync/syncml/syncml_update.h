// Change tracking and the map table of the SyncML agent.
//
// Per database type (1 contacts, 2 calendar, 3 tasks, 4 notes) the table ties each item's
// local LUID (the id the server sees) to its PIM LUID and keeps, for each of the six sync
// profiles, which items were added, replaced or deleted since that profile's last sync.
// Entry i lives at offset 44 * i of the database's table file in the store folder; a
// 16-byte MD5 digest of the item's text per index lives in a sibling file. Both are held
// in memory and written through one entry at a time.
#pragma once

#include <cstdint>

#include "syncml_global.h"

constexpr uint32_t kSyncMapEntrySize = 44;
constexpr uint32_t kSyncMapProfiles = 6;
// Largest number of entries a table may hold; a server Add beyond it answers "510".
constexpr uint32_t kSyncMapCapacity = 20000;
constexpr uint32_t kSyncLocalLuidMax = 0x0FFFFFFF;

struct SyncMapEntry {
  uint32_t localLuid;  // 0 = free; calendar entries carry the category bits on top
  uint32_t pimLuid;
  uint32_t deleteMark[kSyncMapProfiles];
  uint8_t changeMark[kSyncMapProfiles];  // 0 none, 1 added, 2 replaced
  uint32_t parentLuid;
};

enum SyncMapUpdateType : uint8_t {
  SMLDS_MAP_PHONE_ADD = 1,
  SMLDS_MAP_PHONE_REPLACE = 2,
  SMLDS_MAP_PHONE_DELETE = 3,
  SMLDS_MAP_DELETE_DONE = 4,
  SMLDS_MAP_ADD_DONE = 5,
  SMLDS_MAP_REPLACE_DONE = 6,
  SMLDS_MAP_SYNC_ADD = 7,
  SMLDS_MAP_SYNC_REPLACE = 8,
  SMLDS_MAP_SYNC_DELETE = 9,
};

// Byte form of an entry (little endian).
void smldsUpdatePackEntry(const SyncMapEntry* entry, uint8_t out[kSyncMapEntrySize]);
void smldsUpdateUnpackEntry(const uint8_t in[kSyncMapEntrySize], SyncMapEntry* entry);

// The table files' names in the store folder ("/data/Syncml/SyncMLMap<d>.dat", ".md5").
void smldsUpdateTablePath(uint8_t dbType, bool digests, char* out, uint32_t size);

// Applies one update type to an entry for profile slot p (the pure rule of the table).
// Returns false when the type does not apply to the entry (free / used mismatch).
bool smldsUpdateApplyType(SyncMapEntry* entry, uint8_t type, uint8_t profile,
                          uint32_t localLuid, uint32_t pimLuid, uint32_t parentLuid);

// Counters in store file 8.
uint32_t smldsUpdateGetMapSize(uint8_t dbType);
uint32_t smldsUpdateNextLocalLuid(uint8_t dbType);
void smldsUpdateGetMapRange(uint8_t dbType, uint32_t* first, uint32_t* last, uint32_t* size);

bool smldsUpdateReadMapEntry(uint8_t dbType, uint32_t index, SyncMapEntry* entry);
bool smldsUpdateWriteMapEntry(uint8_t dbType, uint32_t index, const SyncMapEntry* entry);

int32_t smldsUpdateFindEmptyMapTableIndex(uint8_t dbType);
int32_t smldsUpdateFindMapIndexByLocalLuid(uint8_t dbType, uint32_t localLuid);
int32_t smldsUpdateFindMapIndexByPimDBLuid(uint8_t dbType, uint32_t pimLuid, uint8_t category);

uint8_t smldsUpdateGetCategory(uint8_t dbType, uint32_t localLuid);
uint32_t smldsUpdateGetCategoryBits(uint8_t dbType, uint8_t category);

void smldsUpdateSaveMapInfo(uint8_t dbType, uint32_t parentLuid, uint32_t localLuid,
                            uint32_t pimLuid, uint32_t index, uint8_t updateType);
void smldsUpdateMapAddDone(uint8_t dbType, uint32_t index);      // 5
void smldsUpdateMapReplaceDone(uint8_t dbType, uint32_t index);  // 6
void smldsUpdateMapDeleteDone(uint8_t dbType, uint32_t index);   // 4

// Digest of the item text last seen at an index (sent, applied or reconciled).
void smldsUpdateSetDigest(uint8_t dbType, uint32_t index, const void* text, uint32_t length);
bool smldsUpdateDigestEquals(uint8_t dbType, uint32_t index, const void* text, uint32_t length);

void smldsUpdateSyncInit(SyncDBInfo* db, uint8_t profile);
void smldsUpdateGetUpdateCount(SyncDBInfo* db, uint8_t profile);
void smldsUpdateClearUpdateAndGetAddCount(SyncDBInfo* db, uint8_t profile);
void smldsUpdateClearMapAndUpdate(SyncDBInfo* db, uint8_t profile);
// Brings the table in line with the PIM database: new ids (type 1), gone ids (type 3),
// changed texts (type 2). 0, or the PIM error of the id list.
int smldsUpdateReconcile(uint8_t dbType);

int smldsUpdateSaveUpdateList(uint8_t kind, uint8_t dbType, uint32_t pimLuid, uint8_t category);
int smldsUpdateSaveNotifyList(uint8_t kind, uint8_t dbType, uint32_t pimLuid, uint8_t category);
void smldsUpdateNotifyPimAddItem(uint8_t dbType, uint32_t pimLuid, uint8_t category);
void smldsUpdateNotifyPimReplaceItem(uint8_t dbType, uint32_t pimLuid, uint8_t category);
void smldsUpdateNotifyPimDeleteItem(uint8_t dbType, uint32_t pimLuid, uint8_t category);
void smldsUpdateNotifyPimDeleteAllItem(uint8_t dbType, uint8_t category);
void smldsUpdateSaveNotifyMapTable();

// Drops the in-memory copies (tests; the next access reads the files again).
void smldsUpdateResetCache();
