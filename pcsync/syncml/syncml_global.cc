/*
 * Owns the one sync session of the process and what hangs from it. Creating a WorkSpace takes over
 * the profile record, builds the lists and both codecs and publishes the result through
 * g_workspace, which the flag setters and the database glue read; deleting it frees the whole
 * tree. The profile is a flat little-endian byte record read and written by offset. Sent commands
 * are kept as Action records until a Status with the same message and command number finds them.
 * The smldsDB functions pass item work on to the table in g_ops, and smldsDBMakeSyncDBInfo needs a
 * WorkSpace to exist first.
 */
#include "syncml_global.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mxc_log.h"
#include "syncml_log.h"
#include "syncml_update.h"

namespace {

// At most one session exists: creating a new one first deletes the old, so pointers taken from the
// old WorkSpace are dead afterwards.
WorkSpace* g_workspace = nullptr;
// State and progress live outside the WorkSpace, so deleting the session does not reset them.
uint8_t g_sync_state = 0;
uint16_t g_sync_progress = 0;
// smldsDBSetPimOps(nullptr) puts the adapter table back, so the glue tests single table entries
// but not the table pointer.
const SyncPimOps* g_ops = &kSmldsAdapterPimOps;

char* dup(const char* s) { return s ? strdup(s) : nullptr; }

// Fits the notify and update lists because a SyncUpdateEntry holds no pointers of its own.
void freeEntry(void* e) { std::free(e); }

}  // namespace

// ---- profile ----

uint32_t smldsProfileGetU32(const SyncProfile* p, uint32_t o) {
  // The last offset that passes is 1744, since 1744 + 4 = 1748; beyond it the result is 0. Reading
  // byte by byte needs no alignment and no particular host byte order: 01 02 00 00 gives 1 + 2 *
  // 256 = 513.
  if (o + 4 > kSyncProfileSize) return 0;
  const uint8_t* b = p->bytes + o;
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

void smldsProfileSetU32(SyncProfile* p, uint32_t o, uint32_t v) {
  // A write past the end is ignored, and the caller is not told.
  if (o + 4 > kSyncProfileSize) return;
  uint8_t* b = p->bytes + o;
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
  b[2] = static_cast<uint8_t>(v >> 16);
  b[3] = static_cast<uint8_t>(v >> 24);
}

void smldsProfileGetText(const SyncProfile* p, uint32_t o, uint32_t field, char* out,
                         size_t size) {
  if (size == 0) return;
  // Set before the range check, so a caller with a bad offset still gets an empty, terminated
  // string.
  out[0] = '\0';
  if (o + field > kSyncProfileSize) return;
  // Looks at field - 1 bytes at most, so a field filled to its last byte does not lead the read
  // into the next one. A 101-byte URI field yields up to 100 characters, fewer if out is smaller.
  size_t n = strnlen(reinterpret_cast<const char*>(p->bytes + o), field - 1);
  if (n >= size) n = size - 1;
  std::memcpy(out, p->bytes + o, n);
  out[n] = '\0';
}

void smldsProfileSetText(SyncProfile* p, uint32_t o, uint32_t field, const char* text) {
  if (o + field > kSyncProfileSize) return;
  // The whole field is zeroed first: otherwise a shorter new text would leave the tail of the old
  // one in the record. Null text therefore clears the field.
  std::memset(p->bytes + o, 0, field);
  if (text == nullptr) return;
  size_t n = strnlen(text, field - 1);
  std::memcpy(p->bytes + o, text, n);
}

// ---- global state ----

WorkSpace* smldsGlobalGetWorkSpace() {
  if (g_workspace == nullptr) MXC_LOG("WARNING : Workspace is NULL");
  return g_workspace;
}

// Folds two profile flags into one mode: (1,1) gives 0, (1,0) and (0,0) give 1, (0,1) gives 2.
// With a at 1 and b neither 0 nor 1 the mode is 3; what is left falls to 1.
uint32_t smldsGlobalTimeMode(uint32_t a, uint32_t b) {
  if (a == 1 && b == 1) return 0;
  if (a == 1 && b == 0) return 1;
  if (a == 1) return 3;
  if (a == 0 && b == 1) return 2;
  return 1;
}

// Takes ownership of profile whatever the outcome: the failure paths free it too. It must not be
// the record of the current session, because that one is wiped and freed before the new WorkSpace
// is built.
WorkSpace* smldsGlobalCreateWorkSpace(SyncProfile* profile) {
  MXC_LOG("smldsGlobalCreateWorkSpace");
  smldsGlobalDeleteWorkSpace();
  auto* ws = static_cast<WorkSpace*>(std::calloc(1, sizeof(WorkSpace)));
  if (ws == nullptr) {
    std::free(profile);
    return nullptr;
  }
  ListInfo** lists[] = {&ws->databases,       &ws->actions, &ws->receivedAdds,
                        &ws->receivedReplaces, &ws->receivedDeletes, &ws->alerts,
                        &ws->statuses,        &ws->maps,    &ws->notifyList,
                        &ws->updateList};
  bool ok = true;
  // Stops creating at the first failure; calloc has left the remaining list pointers null.
  for (ListInfo** l : lists) ok = ok && mxcListCreate(l, nullptr) == MXC_OK;
  ws->profile = profile;
  ws->version = profile ? profile->bytes[SP_VERSION] : 0;
  // Published before the codecs are made, because the cleanup below and the flag setters work on
  // g_workspace and not on ws.
  g_workspace = ws;
  ok = ok && mxcWbxmlDecoderStructCreate(&ws->decoder, ws, ws->version) == MXC_OK;
  ok = ok && mxcWbxmlEncoderStructCreate(&ws->encoder, ws, ws->version) == MXC_OK;
  if (!ok || profile == nullptr) {
    smldsGlobalDeleteWorkSpace();
    return nullptr;
  }
  // Stays non-zero until the server's Status for SyncHdr is handled; smldsHandleSyncBodyEnd needs
  // a 0 here to move the package state on.
  ws->headerStatus = 1;
  ws->receivedItems = 0;
  smldsGlobalLoadSyncFlags(profile);
  ws->packageState = SMLDS_PKG_INIT;
  ws->messageId = 1;
  ws->commandId = 1;
  ws->commandCount = 0;
  ws->serverType = smldsProfileGetU32(profile, SP_SERVER_TYPE);
  ws->timeMode = smldsGlobalTimeMode(smldsProfileGetU32(profile, SP_TIME_FLAG_A),
                                     smldsProfileGetU32(profile, SP_TIME_FLAG_B));
  return ws;
}

// Frees by owner: a list frees its records and what they own, while links between records are only
// borrowed. SyncDBInfo.pendingMap, for one, belongs to the Map list, so
// smldsGlobalDeleteSyncDbInfo leaves it alone to keep it from being freed twice. Without a session
// the call does nothing.
void smldsGlobalDeleteWorkSpace() {
  WorkSpace* ws = g_workspace;
  if (ws == nullptr) return;
  MXC_LOG("smldsGlobalDeleteWorkSpace");
  mxcListFree(ws->databases, smldsGlobalDeleteSyncDbInfo);
  mxcListFree(ws->actions, smldsGlobalDeleteAction);
  mxcListFree(ws->receivedAdds, smldsGlobalDeleteSyncItemInfo);
  mxcListFree(ws->receivedReplaces, smldsGlobalDeleteSyncItemInfo);
  mxcListFree(ws->receivedDeletes, smldsGlobalDeleteSyncItemInfo);
  mxcListFree(ws->alerts, mxcWbxmlDeleteAlert);
  mxcListFree(ws->statuses, mxcWbxmlDeleteStatus);
  mxcListFree(ws->maps, mxcWbxmlDeleteMap);
  mxcListFree(ws->notifyList, freeEntry);
  mxcListFree(ws->updateList, freeEntry);
  if (ws->profile) {
    // The profile holds the scrambled credentials and the nonce: wipe before freeing.
    std::memset(ws->profile, 0, sizeof(SyncProfile));
    std::free(ws->profile);
  }
  mxcWbxmlDeleteResults(ws->pendingResults);
  mxcWbxmlDeletePut(ws->pendingPut);
  if (ws->decoder) mxcWbxmlDecoderStructDelete(ws->decoder);
  if (ws->encoder) mxcWbxmlEncoderStructDelete(ws->encoder);
  if (ws->inLargeData) mxcBufferFree(ws->inLargeData);
  std::free(ws->inLargeLuid);
  std::free(ws->inLargeType);
  std::free(ws->outLargeData);
  std::memset(ws->password, 0, sizeof(ws->password));
  std::free(ws);
  g_workspace = nullptr;
}

void smldsGlobalSetSyncState(uint8_t s) { g_sync_state = s; }
uint8_t smldsGlobalGetSyncState() { return g_sync_state; }
void smldsGlobalSetSyncProgress(uint16_t s) { g_sync_progress = s; }
uint16_t smldsGlobalGetSyncProgress() { return g_sync_progress; }

// With no session the flag is dropped, and the getter then reports 0.
void smldsGlobalSetNetworkFlag(uint32_t f) {
  if (g_workspace) g_workspace->networkFlag = f;
}
uint32_t smldsGlobalGetNetworkFlag() { return g_workspace ? g_workspace->networkFlag : 0; }

void smldsGlobalSetPhonebookSync(uint32_t f) {
  // dbSelected is indexed by database type minus 1, so contacts (1) use slot 0 and notes (4) slot
  // 3.
  if (g_workspace) g_workspace->dbSelected[0] = f;
}
void smldsGlobalSetCalendarSync(uint32_t f) {
  if (g_workspace) g_workspace->dbSelected[1] = f;
}
void smldsGlobalSetTaskSync(uint32_t f) {
  if (g_workspace) g_workspace->dbSelected[2] = f;
}
void smldsGlobalSetNoteSync(uint32_t f) {
  if (g_workspace) g_workspace->dbSelected[3] = f;
}

// Needs g_workspace to be set already, since the setters drop their value without it.
void smldsGlobalLoadSyncFlags(const SyncProfile* p) {
  if (p == nullptr) return;
  smldsGlobalSetPhonebookSync(smldsProfileGetU32(p, smldsProfileBlock(1) + SB_ENABLED));
  smldsGlobalSetCalendarSync(smldsProfileGetU32(p, smldsProfileBlock(2) + SB_ENABLED));
  smldsGlobalSetTaskSync(smldsProfileGetU32(p, smldsProfileBlock(3) + SB_ENABLED));
  smldsGlobalSetNoteSync(smldsProfileGetU32(p, smldsProfileBlock(4) + SB_ENABLED));
}

// Leaves g_sync_progress as it is; the state, the network flag and the selections go back to 0.
void smldsGlobalClearSyncState() {
  g_sync_state = 0;
  smldsGlobalSetNetworkFlag(0);
  for (int i = 0; i < kSmldsDbCount; ++i)
    if (g_workspace) g_workspace->dbSelected[i] = 0;
}

// ---- alert codes ----

namespace {
struct AlertCode {
  uint8_t index;
  const char* code;
};
// The codes sent; the second table maps the SyncML 1.2 server-initiated forms to the same
// indexes.
constexpr AlertCode kAlertCodes[] = {
    {1, "100"}, {2, "200"}, {3, "201"},  {4, "202"},  {5, "203"},  {6, "204"},
    {7, "205"}, {8, "222"}, {9, "223"}, {10, "224"}, {11, "225"},
};
// An alias does not survive a round trip: "206" gives index 2, and index 2 gives back "200".
constexpr AlertCode kAlertAliases[] = {
    {2, "206"}, {4, "207"}, {5, "208"}, {6, "209"}, {7, "210"},
};
}  // namespace

const char* smldsGlobalGetAlertCode(uint8_t index) {
  for (const AlertCode& a : kAlertCodes)
    if (a.index == index) return a.code;
  return nullptr;
}

// Zero stands for null or unknown text and has no code of its own.
uint8_t smldsGlobalGetAlertIndex(const char* code) {
  if (code == nullptr) return 0;
  for (const AlertCode& a : kAlertCodes)
    if (std::strcmp(a.code, code) == 0) return a.index;
  for (const AlertCode& a : kAlertAliases)
    if (std::strcmp(a.code, code) == 0) return a.index;
  return 0;
}

// ---- actions, records ----

Action* smldsGlobalCreateAction(WorkSpace* ws, const char* cmd) {
  if (ws == nullptr) return nullptr;
  auto* a = static_cast<Action*>(std::calloc(1, sizeof(Action)));
  if (a == nullptr) return nullptr;
  a->msgId = ws->messageId;
  // The command number has already been moved on when the Action is made: with commandId at 5 the
  // Action is filed under 4, the number a Status must name to find it.
  a->cmdId = static_cast<uint16_t>(ws->commandId - 1);
  std::snprintf(a->cmd, sizeof(a->cmd), "%s", cmd ? cmd : "");
  // The list owns the Action from here on; the caller's pointer is borrowed and dies once the
  // matching Status is handled.
  if (mxcListAppend(ws->actions, a) != MXC_OK) {
    std::free(a);
    return nullptr;
  }
  return a;
}

// Both references must be numbers to their last character, so "12x" or an empty text finds
// nothing. Values are compared, not texts, so "007" matches 7. The Action returned still belongs
// to the list.
Action* smldsGlobalFindAction(WorkSpace* ws, const char* msgRef, const char* cmdRef) {
  if (ws != nullptr && msgRef != nullptr && cmdRef != nullptr && ws->actions != nullptr) {
    char* end1 = nullptr;
    char* end2 = nullptr;
    unsigned long m = std::strtoul(msgRef, &end1, 10);
    unsigned long c = std::strtoul(cmdRef, &end2, 10);
    if (*msgRef && *cmdRef && *end1 == '\0' && *end2 == '\0') {
      for (ListNode* n = ws->actions->first; n; n = n->next) {
        auto* a = static_cast<Action*>(n->element);
        if (a->msgId == m && a->cmdId == c) return a;
      }
    }
  }
  MXC_LOG("ERROR : Not Found Action");
  return nullptr;
}

void smldsGlobalDeleteAction(void* a) { std::free(a); }

void smldsGlobalDeleteSyncDbInfo(void* p) {
  auto* db = static_cast<SyncDBInfo*>(p);
  if (db == nullptr) return;
  std::free(db->localURI);
  std::free(db->serverURI);
  std::free(db);
}

// The db pointer is borrowed from the databases list and is not freed here.
void smldsGlobalDeleteSyncItemInfo(void* p) {
  auto* it = static_cast<SyncItemInfo*>(p);
  if (it == nullptr) return;
  std::free(it->sourceParent);
  std::free(it->data);
  std::free(it->serverLuid);
  std::free(it);
}

SyncDBInfo* smldsGlobalFindDb(WorkSpace* ws, uint8_t dbType) {
  if (ws == nullptr || ws->databases == nullptr) return nullptr;
  for (ListNode* n = ws->databases->first; n; n = n->next) {
    auto* db = static_cast<SyncDBInfo*>(n->element);
    if (db->dbType == dbType) return db;
  }
  return nullptr;
}

// ---- database glue ----

void smldsDBSetPimOps(const SyncPimOps* ops) { g_ops = ops ? ops : &kSmldsAdapterPimOps; }
const SyncPimOps* smldsDBGetPimOps() { return g_ops; }

const char* smldsDBLocalUri(uint8_t t) {
  switch (t) {
    case 1: return "./Phonebook";
    case 2: return "./Calendar";
    case 3: return "./Task";
    case 4: return "./Note";
    default: return nullptr;
  }
}

// Tasks and calendar share one type, so the MIME type alone cannot tell them apart. The strings
// are static: SyncDBInfo points at them and must not free them.
const char* smldsDBMimeType(uint8_t t) {
  switch (t) {
    case 1: return "text/x-vcard";
    case 2:
    case 3: return "text/x-vcalendar";
    case 4: return "text/plain";
    default: return nullptr;
  }
}

// Out-of-range types and a missing table entry count as 0; the result is logged and goes no
// further.
void smldsDBStart(uint8_t t) {
  int rc = (t >= 1 && t <= 4 && g_ops->start) ? g_ops->start(t) : 0;
  MXC_LOG("smldsDBStart nDBType=%d nRet=%d", t, rc);
}

void smldsDBEnd(uint8_t t) {
  int rc = (t >= 1 && t <= 4 && g_ops->end) ? g_ops->end(t) : 0;
  MXC_LOG("smldsDBEnd nDBType=%d nRet=%d", t, rc);
}

// Any other index leaves the old value in place, which is why smldsDBMakeSyncDBInfo sets 0 first.
// A database still at 0 gets a 500 when the server alerts it.
void smldsDBSetSyncType(SyncDBInfo* db, uint8_t index) {
  if (db != nullptr && index >= 2 && index <= 7) db->syncType = index;
}

void smldsDBMakeSyncDBInfo(ListInfo* list) {
  MXC_LOG("smldsDBMakeSyncDBInfo");
  WorkSpace* ws = smldsGlobalGetWorkSpace();
  if (ws == nullptr || list == nullptr) return;
  SyncProfile* p = ws->profile;
  for (uint8_t t = 1; t <= kSmldsDbCount; ++t) {
    uint32_t b = smldsProfileBlock(t);
    if (smldsProfileGetU32(p, b + SB_ENABLED) != 1) continue;
    smldsDBStart(t);
    auto* db = static_cast<SyncDBInfo*>(std::calloc(1, sizeof(SyncDBInfo)));
    if (db == nullptr) continue;
    char uri[kSbServerUriSize];
    smldsProfileGetText(p, b + SB_SERVER_URI, kSbServerUriSize, uri, sizeof(uri));
    db->dbType = t;
    db->localURI = dup(smldsDBLocalUri(t));
    db->serverURI = dup(uri);
    db->sendType = db->receiveType = smldsDBMimeType(t);
    db->mapSize = smldsUpdateGetMapSize(t);
    uint32_t freeIds = g_ops->freeIds ? g_ops->freeIds(t) : 0;
    // Clamped, not cut: 70000 free ids become 65535, where a plain cast would give 4464.
    db->freeIds = static_cast<uint16_t>(freeIds > 0xFFFF ? 0xFFFF : freeIds);
    db->freeMem = 0xFFFF;
    if (mxcListAppend(list, db) != MXC_OK) smldsGlobalDeleteSyncDbInfo(db);
  }
  // Runs over the whole list, so entries that were there before the call are reset for the new
  // session as well.
  for (ListNode* n = list->first; n; n = n->next) {
    auto* db = static_cast<SyncDBInfo*>(n->element);
    uint32_t b = smldsProfileBlock(db->dbType);
    smldsProfileGetText(p, b + SB_LAST_ANCHOR, kSbAnchorSize, db->lastAnchor,
                        sizeof(db->lastAnchor));
    db->syncType = 0;
    smldsDBSetSyncType(db, p->bytes[b + SB_NEXT_SYNC_TYPE]);
    // Clears the eight counters at offsets 8 to 36, which the handlers then count up from 0.
    for (uint32_t o = SB_SERVER_ADDS; o <= SB_CLIENT_CHANGES; o += 4) smldsProfileSetU32(p, b + o, 0);
    db->alerted = db->clientSyncDone = db->deviceFull = 0;
  }
}

// Returns the adapter's result, but also 0 when the type, the item or the table entry rules the
// call out; pimLuid then stays as it was.
int smldsDBAddItem(WorkSpace* ws, uint8_t t, SyncItemInfo* item) {
  if (t < 1 || t > 4 || item == nullptr || g_ops->add == nullptr) return 0;
  // The adapter gets a C string, so data must end in a zero byte; copyBytes in the handlers adds
  // it.
  const char* text = item->data ? reinterpret_cast<const char*>(item->data) : "";
  uint32_t luid = 0;
  int rc = g_ops->add(t, text, ws ? ws->serverType : 0, &luid);
  if (rc == 0) item->pimLuid = luid;
  MXC_LOG("Add Item Return = %d  nPimDBLuid = %u", rc, item->pimLuid);
  return rc;
}

int smldsDBReplaceItem(WorkSpace* ws, uint8_t t, SyncItemInfo* item) {
  if (t < 1 || t > 4 || item == nullptr || g_ops->replace == nullptr) return 0;
  const char* text = item->data ? reinterpret_cast<const char*>(item->data) : "";
  // Addresses the item by pimLuid, so the caller has to fill that from the map entry first.
  int rc = g_ops->replace(t, item->pimLuid, text, ws ? ws->serverType : 0);
  MXC_LOG("Replace Item Return = %d  nLocalLuid = %u", rc, item->localLuid);
  return rc;
}

int smldsDBDeleteItem(WorkSpace*, uint8_t t, SyncItemInfo* item) {
  if (t < 1 || t > 4 || item == nullptr || g_ops->remove == nullptr) return 0;
  int rc = g_ops->remove(t, item->pimLuid);
  MXC_LOG("Delete Item Return = %d  nLocalLuid = %u", rc, item->localLuid);
  return rc;
}

// On success the caller owns *text. A 0 can also come with a null text, when the type or the table
// entry rules the call out, so callers test both, as keepDigest does.
int smldsDBGetItem(WorkSpace* ws, uint8_t t, uint32_t pimLuid, char** text, uint32_t* length) {
  *text = nullptr;
  *length = 0;
  if (t < 1 || t > 4 || g_ops->get == nullptr) return 0;
  char* out = nullptr;
  int rc = g_ops->get(t, pimLuid, ws ? ws->serverType : 0, &out);
  if (rc != 0) {
    std::free(out);
    return rc;
  }
  if (out == nullptr) return 2;
  *text = out;
  *length = static_cast<uint32_t>(std::strlen(out));
  return 0;
}

int smldsDBDeleteAllItem(uint8_t t, uint8_t) {
  if (t < 1 || t > 4) return 0;
  if (g_ops->removeAll) g_ops->removeAll(t);
  // One entry of kind 3 stands for the whole database, with no item id or category.
  smldsUpdateSaveUpdateList(3, t, 0, 0);
  return 0;
}

int smldsDBGetIdList(uint8_t t, uint32_t** ids, uint32_t* count) {
  *ids = nullptr;
  *count = 0;
  // A failure and not 0, because an empty list with success would read as an empty database.
  if (t < 1 || t > 4 || g_ops->idList == nullptr) return 2;
  return g_ops->idList(t, ids, count);
}

// Decides whether a calendar item can be replaced in place. 0 means no answer (no data, no table
// entry, unreadable category), 1 stay in place, given only for category 2 with word 0x40, 2
// deleted and added anew, 3 the delete failed, 4 the add failed after the delete. After a 2
// item->pimLuid holds the new id, so the caller must update the map entry.
int smldsDBIsDifferentCalendarCategory(WorkSpace* ws, uint8_t t, SyncItemInfo* item) {
  if (item == nullptr || item->data == nullptr || g_ops->calendarCategory == nullptr) return 0;
  int word = g_ops->calendarCategory(reinterpret_cast<const char*>(item->data));
  if (word < 0) return 0;
  if (item->category == 2 && word == 0x40) return 1;
  if (smldsDBDeleteItem(ws, t, item) != 0) return 3;
  return smldsDBAddItem(ws, t, item) == 0 ? 2 : 4;
}
