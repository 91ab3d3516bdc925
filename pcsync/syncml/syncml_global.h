// Process-wide state of the SyncML DS agent: the session's WorkSpace, the sync profile
// record, the per-database SyncDBInfo list, sent commands awaiting a Status (Action), the
// alert-code table and the database glue towards the PIM adapter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mxc_bytebuffer.h"
#include "mxc_error.h"
#include "mxc_list.h"
#include "syncml_decoder.h"
#include "syncml_encoder.h"
#include "syncml_records.h"

// ---- error codes of the agent (0x20xx) ----
enum : MXC_ERROR {
  SMLDS_ERR_GENERAL = 0x2001,
  SMLDS_ERR_TRANSPORT_SEND = 0x2004,
  SMLDS_ERR_TRANSPORT_RECEIVE = 0x2005,
  SMLDS_ERR_NO_DATABASE = 0x2006,
  SMLDS_ERR_AUTH = 0x2007,
  SMLDS_ERR_CRED_MISSING = 0x2008,
  SMLDS_ERR_PAYMENT = 0x2009,
  SMLDS_ERR_RETRY_LATER = 0x200a,
  SMLDS_ERR_BUSY = 0x200b,
  SMLDS_ERR_FINISHED = 0x200e,
  SMLDS_ERR_SERVER = 0x2010,
  SMLDS_ERR_DATASTORE = 0x2011,
  SMLDS_ERR_NOT_SUPPORTED = 0x2012,
  SMLDS_ERR_ALERT_511 = 0x2013,
};

// ---- the sync profile: 1748 bytes, little endian, the whole of one sync-info store file ----
constexpr uint32_t kSyncProfileSize = 1748;
constexpr uint32_t kSyncProfileSlots = 6;

enum SyncProfileOffset : uint32_t {
  SP_VERSION = 0,
  SP_OBEX_USER = 1,
  SP_OBEX_PASSWORD = 28,
  SP_CONNECTION = 55,
  SP_AUTH_TYPE = 56,
  SP_NONCE = 57,  // length byte, then up to 64 bytes
  SP_NET_USER = 219,
  SP_NET_PASSWORD = 246,
  SP_SERVER_URI = 276,
  SP_SERVER_TYPE = 792,
  SP_TIME_FLAG_A = 796,
  SP_TIME_FLAG_B = 800,
  SP_SUMMARY = 898,
  SP_DB_BLOCKS = 900,
};
constexpr uint32_t kSpUserSize = 27;
constexpr uint32_t kSpNetPasswordSize = 30;
constexpr uint32_t kSpServerUriSize = 516;
constexpr uint32_t kSpServerUriMax = 256;
constexpr uint32_t kSpNonceSize = 65;

constexpr uint32_t kSyncDbBlockSize = 212;
enum SyncDbBlockOffset : uint32_t {
  SB_ENABLED = 0,
  SB_NEXT_SYNC_TYPE = 4,
  SB_LAST_RESULT = 5,
  SB_SERVER_ADDS = 8,
  SB_SERVER_REPLACES = 12,
  SB_SERVER_DELETES = 16,
  SB_SERVER_CHANGES = 20,
  SB_CLIENT_ADDS = 24,
  SB_CLIENT_REPLACES = 28,
  SB_CLIENT_DELETES = 32,
  SB_CLIENT_CHANGES = 36,
  SB_SERVER_URI = 40,
  SB_LAST_ANCHOR = 141,
  SB_END_TIME = 159,
  SB_START_TIME = 185,
};
constexpr uint32_t kSbServerUriSize = 101;
constexpr uint32_t kSbAnchorSize = 18;
constexpr uint32_t kSbTimeSize = 26;

struct SyncProfile {
  uint8_t bytes[kSyncProfileSize];
};

uint32_t smldsProfileGetU32(const SyncProfile* p, uint32_t offset);
void smldsProfileSetU32(SyncProfile* p, uint32_t offset, uint32_t value);
// A NUL-terminated text field; the copy out always ends inside out (size bytes).
void smldsProfileGetText(const SyncProfile* p, uint32_t offset, uint32_t field, char* out,
                         size_t size);
// Writes text into a field, cut to field - 1 bytes, the rest zeroed.
void smldsProfileSetText(SyncProfile* p, uint32_t offset, uint32_t field, const char* text);
// Offset of database type 1..4's block.
inline uint32_t smldsProfileBlock(uint8_t dbType) {
  return SP_DB_BLOCKS + (static_cast<uint32_t>(dbType) - 1) * kSyncDbBlockSize;
}

// ---- databases ----
enum SyncDbType : uint8_t {
  SMLDS_DB_CONTACTS = 1,
  SMLDS_DB_CALENDAR = 2,
  SMLDS_DB_TASKS = 3,
  SMLDS_DB_NOTES = 4,
};
constexpr uint8_t kSmldsDbCount = 4;

struct SyncDBInfo {
  uint8_t dbType;
  uint8_t syncType;  // alert index 2..7, 0 when none
  char* localURI;
  char* serverURI;
  char lastAnchor[18];
  char nextAnchor[18];
  const char* sendType;
  const char* receiveType;
  uint16_t freeIds;
  uint16_t freeMem;
  uint32_t mapSize;
  uint32_t addCount;
  uint32_t replaceCount;
  uint32_t deleteCount;
  uint32_t addCursor;
  uint32_t replaceCursor;
  uint32_t deleteCursor;
  Map* pendingMap;  // the Map of the message being prepared (owned by the Map list)
  uint32_t alerted;
  uint32_t clientSyncDone;
  uint32_t deviceFull;
};

struct Action {
  uint16_t msgId;
  uint16_t cmdId;
  char cmd[20];
  SyncDBInfo* db;
  uint32_t index;
};

struct SyncItemInfo {
  uint32_t pimLuid;
  uint32_t targetParent;
  char* sourceParent;
  uint32_t mapIndex;
  uint32_t localLuid;
  uint8_t category;
  uint32_t noResp;
  char type[68];
  uint8_t* data;
  uint32_t length;
  char* serverLuid;
  char cmdId[20];
  SyncDBInfo* db;
};

// Update and notify list entries (change tracking).
struct SyncUpdateEntry {
  uint8_t kind;  // 0 add, 1 replace, 2 delete, 3 delete all
  uint8_t dbType;
  uint32_t pimLuid;
  uint8_t category;
};

enum SyncPackageState : uint8_t {
  SMLDS_PKG_INIT = 0,
  SMLDS_PKG_CLIENT_MODS = 1,
  SMLDS_PKG_SERVER_MODS = 2,
  SMLDS_PKG_MAPPING = 3,
  SMLDS_PKG_FINISHED = 4,
};

constexpr uint32_t kSmldsUserMax = 27;
constexpr uint32_t kSmldsPasswordMax = 92;
constexpr uint32_t kSmldsSessionIdMax = 65;
constexpr uint32_t kSmldsSourceUriMax = 33;
constexpr uint32_t kSmldsTargetUriMax = 257;
constexpr uint32_t kSmldsMsgIdMax = 34;

struct WorkSpace {
  uint8_t version;
  uint8_t headerStatus;
  uint8_t alertStatus;
  uint8_t syncStatus;
  uint8_t itemStatus;
  uint8_t packageState;
  uint32_t receivedItems;
  uint32_t serverFinal;
  uint32_t serverType;
  uint32_t timeMode;
  uint32_t dbSelected[kSmldsDbCount];
  uint32_t networkFlag;
  uint32_t suspend;
  uint8_t commandCount;
  uint32_t chunk;
  char userName[kSmldsUserMax];
  char password[kSmldsPasswordMax];
  char sessionId[kSmldsSessionIdMax];
  char sourceURI[kSmldsSourceUriMax];
  char targetURI[kSmldsTargetUriMax];
  uint16_t messageId;
  uint16_t commandId;
  char serverMsgId[kSmldsMsgIdMax];
  uint32_t maxMsgSize;
  Results* pendingResults;
  Put* pendingPut;
  uint8_t profileIndex;
  SyncProfile* profile;
  ListInfo* databases;  // SyncDBInfo
  SyncDBInfo* currentDb;
  ListInfo* actions;  // Action
  ListInfo* receivedAdds;
  ListInfo* receivedReplaces;
  ListInfo* receivedDeletes;
  ListInfo* alerts;
  ListInfo* statuses;
  ListInfo* maps;
  WbxmlDecoder* decoder;
  WbxmlEncoder* encoder;
  // incoming large object
  uint32_t inLargeObject;
  char* inLargeLuid;
  char* inLargeType;
  uint32_t inLargeSize;
  ByteBuffer* inLargeData;
  // outgoing large object
  uint32_t outLargeObject;
  uint8_t* outLargeData;
  uint32_t outLargeSent;
  uint32_t outLargeTotal;
  ListInfo* notifyList;  // SyncUpdateEntry
  ListInfo* updateList;  // SyncUpdateEntry
  // Set by a handler that met a field it cannot hold; the decode then fails (0x2001).
  uint32_t decodeFault;
};

// ---- global state ----
WorkSpace* smldsGlobalGetWorkSpace();
WorkSpace* smldsGlobalCreateWorkSpace(SyncProfile* profile);
void smldsGlobalDeleteWorkSpace();
void smldsGlobalSetSyncState(uint8_t state);
uint8_t smldsGlobalGetSyncState();
void smldsGlobalSetSyncProgress(uint16_t step);
uint16_t smldsGlobalGetSyncProgress();
void smldsGlobalSetNetworkFlag(uint32_t flag);
uint32_t smldsGlobalGetNetworkFlag();
void smldsGlobalSetPhonebookSync(uint32_t flag);
void smldsGlobalSetCalendarSync(uint32_t flag);
void smldsGlobalSetTaskSync(uint32_t flag);
void smldsGlobalSetNoteSync(uint32_t flag);
void smldsGlobalLoadSyncFlags(const SyncProfile* profile);
void smldsGlobalClearSyncState();
uint32_t smldsGlobalTimeMode(uint32_t flagA, uint32_t flagB);

// Alert codes: index 1..11 <-> "100", "200".."205", "222".."225"; 0 for other texts.
const char* smldsGlobalGetAlertCode(uint8_t index);
uint8_t smldsGlobalGetAlertIndex(const char* code);

Action* smldsGlobalCreateAction(WorkSpace* ws, const char* cmd);
Action* smldsGlobalFindAction(WorkSpace* ws, const char* msgRef, const char* cmdRef);
void smldsGlobalDeleteAction(void* action);
void smldsGlobalDeleteSyncDbInfo(void* info);
void smldsGlobalDeleteSyncItemInfo(void* item);

// The database with this type in the session, or nullptr.
SyncDBInfo* smldsGlobalFindDb(WorkSpace* ws, uint8_t dbType);

// ---- database glue ----
void smldsDBMakeSyncDBInfo(ListInfo* list);
void smldsDBStart(uint8_t dbType);
void smldsDBEnd(uint8_t dbType);
int smldsDBAddItem(WorkSpace* ws, uint8_t dbType, SyncItemInfo* item);
int smldsDBReplaceItem(WorkSpace* ws, uint8_t dbType, SyncItemInfo* item);
int smldsDBDeleteItem(WorkSpace* ws, uint8_t dbType, SyncItemInfo* item);
// *text is a new malloc'ed NUL-terminated text owned by the caller on success.
int smldsDBGetItem(WorkSpace* ws, uint8_t dbType, uint32_t pimLuid, char** text,
                   uint32_t* length);
int smldsDBDeleteAllItem(uint8_t dbType, uint8_t storage);
int smldsDBIsDifferentCalendarCategory(WorkSpace* ws, uint8_t dbType, SyncItemInfo* item);
void smldsDBSetSyncType(SyncDBInfo* db, uint8_t index);
// The PIM database's current ids (malloc'ed array owned by the caller); 0 or the PIM error.
int smldsDBGetIdList(uint8_t dbType, uint32_t** ids, uint32_t* count);

const char* smldsDBLocalUri(uint8_t dbType);
const char* smldsDBMimeType(uint8_t dbType);

// The operations of the PIM adapter and the system API that the glue calls, as a table so
// that tests and the fuzz target can put a fake data service under the agent. Results
// follow the adapter: 0 success, 2 failure, 3 device full, 4 exists, 5 not found.
struct SyncDeviceInfo {
  char deviceId[33];  // "IMEI:" and the IMEI
  char maker[64];
  char model[64];
  char oem[64];
  char software[64];
};

struct SyncPimOps {
  int (*start)(uint8_t dbType);
  int (*end)(uint8_t dbType);
  int (*add)(uint8_t dbType, const char* text, uint32_t serverType, uint32_t* pimLuid);
  int (*replace)(uint8_t dbType, uint32_t pimLuid, const char* text, uint32_t serverType);
  int (*remove)(uint8_t dbType, uint32_t pimLuid);
  int (*get)(uint8_t dbType, uint32_t pimLuid, uint32_t serverType, char** text);
  int (*removeAll)(uint8_t dbType);
  // Maximum minus current item count.
  uint32_t (*freeIds)(uint8_t dbType);
  int (*idList)(uint8_t dbType, uint32_t** ids, uint32_t* count);
  // The first category word of a vCalendar text, or -1 when it cannot be decoded.
  int (*calendarCategory)(const char* text);
  int (*deviceInfo)(SyncDeviceInfo* info);
  // Told after the calendar's result is saved.
  void (*calendarSyncDone)();
};

// nullptr restores the adapter binding.
void smldsDBSetPimOps(const SyncPimOps* ops);
const SyncPimOps* smldsDBGetPimOps();
// The binding to the PIM adapter and the system API (syncml_db_pim.cc).
extern const SyncPimOps kSmldsAdapterPimOps;
