/*
 * Turns the session state in a WorkSpace into the records of an outgoing SyncML message.
 * smldsBuildInstallSlots hands the encoder a set of callbacks, and a command callback passes a
 * record out through its pointer, leaves it null when there is nothing to send, or returns 1 when
 * the message has no room left. Statuses, Alerts and Maps wait in queues filled earlier, while
 * Sync, Add, Replace and Delete are made on demand from the change counts of a database. The Sync
 * callback has to run before those three, because it sets the currentDb they read. Their counts
 * and clientSyncDone in turn decide whether the package is final.
 */
#include "syncml_build.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "mxc_log.h"
#include "mxc_obex_adapter.h"
#include "mxc_task.h"
#include "mxc_transport.h"
#include "syncml_auth.h"
#include "syncml_log.h"
#include "syncml_update.h"

namespace {

// The block is zeroed, so pointer fields nobody sets stay null and the builders only fill in what
// applies. No constructor runs, so T has to be a plain struct.
template <typename T>
T* make() {
  return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// Null stays null, which lets an optional text be passed on without a test at the call.
char* dup(const char* s) { return s ? strdup(s) : nullptr; }

// The largest value, 4294967295, takes 10 digits and a NUL, so 16 bytes are enough. The result is
// a heap copy that belongs to the record it is put in.
char* number(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof(b), "%u", v);
  return strdup(b);
}

Target* target(const char* uri) {
  auto* t = make<Target>();
  if (t) t->locURI = dup(uri);
  return t;
}

// An empty name counts as no name. The header passes the user name here; the other callers leave
// it out.
Source* source(const char* uri, const char* name = nullptr) {
  auto* s = make<Source>();
  if (s) {
    s->locURI = dup(uri);
    if (name && *name) s->locName = dup(name);
  }
  return s;
}

// The list is created with its first element, so a record without elements keeps a null list
// pointer.
void append(ListInfo** list, void* element) {
  if (*list == nullptr && mxcListCreate(list, nullptr) != MXC_OK) return;
  mxcListAppend(*list, element);
}

// Copies the bytes, so the caller keeps its own block. One NUL is added behind the data but not
// counted in length, which lets text also be read as a C string. With length 0 the bytes pointer
// is not touched.
Pcdata* opaque(const uint8_t* bytes, uint32_t length) {
  auto* p = make<Pcdata>();
  if (p == nullptr) return nullptr;
  p->kind = MXC_PCDATA_OPAQUE;
  p->data = static_cast<char*>(std::malloc(length + 1));
  if (p->data == nullptr) {
    std::free(p);
    return nullptr;
  }
  if (length) std::memcpy(p->data, bytes, length);
  p->data[length] = '\0';
  p->length = length;
  return p;
}

// With maxMsgSize 4096 and the reserve of 100, a message is full once size passes 3996. The
// subtraction is unsigned, so maxMsgSize must not be below the reserve. A suspended session counts
// as full, which stops further changes from going out.
bool full(const WorkSpace* ws, uint32_t size) {
  return size > ws->maxMsgSize - kSmldsSizeReserve || ws->suspend ||
         ws->commandCount >= kSmldsMaxCommands;
}

void progress(uint32_t code) { mxcMessagePost(MXC_MSG_SYNC_PROGRESS, code, 0); }

// Adds are left out while deviceFull is set, so the NumberOfChanges sent covers only the replaces
// and deletes.
uint32_t changeCount(const SyncDBInfo* db) {
  return (db->deviceFull ? 0 : db->addCount) + db->replaceCount + db->deleteCount;
}

}  // namespace

// Gives 15 characters and a NUL, for example 20240305T090702. tm_year counts from 1900 and tm_mon
// from 0, hence the two corrections.
void smldsBuildLocalTime(char* out, uint32_t size) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::snprintf(out, size, "%04d%02d%02dT%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// All commands draw from this one counter, so ids follow the order in which records are built, not
// the order in which they are sent. The cast wraps the counter to 16 bits: 65535 is followed by 0.
char* smldsBuildNextCmdId(WorkSpace* ws) {
  char* id = number(ws->commandId);
  ws->commandId = static_cast<uint16_t>(ws->commandId + 1);
  return id;
}

// The message reference is copied from serverMsgId at the time of the call, so a Status has to be
// made while the message it answers is still the current one. A null cmdRef becomes "0", which in
// SyncML refers to the message header.
Status* smldsBuildMakeStatus(WorkSpace* ws, const char* cmdRef, const char* cmd,
                             const char* data) {
  auto* s = make<Status>();
  if (s == nullptr) return nullptr;
  s->cmdID = smldsBuildNextCmdId(ws);
  s->msgRef = dup(ws->serverMsgId);
  s->cmdRef = dup(cmdRef ? cmdRef : "0");
  s->cmd = dup(cmd);
  s->data = dup(data);
  return s;
}

// The index picks both the alert code and the shape of the Item: 2 to 7 carry anchors and limits,
// 8 and 9 only the two database addresses, 10 the addresses of the session itself, and 11 anchors
// without limits. Other indexes, or a null db where one is needed, give an Alert without an Item.
// An index without a code returns before a command id is used.
Alert* smldsBuildMakeAlert(WorkSpace* ws, SyncDBInfo* db, uint8_t index) {
  MXC_LOG("smldsBuildMakeAlert");
  const char* code = smldsGlobalGetAlertCode(index);
  if (code == nullptr) return nullptr;
  auto* a = make<Alert>();
  if (a == nullptr) return nullptr;
  a->cmdID = smldsBuildNextCmdId(ws);
  a->data = dup(code);
  Item* item = nullptr;
  if (index >= 2 && index <= 7 && db != nullptr) {
    item = make<Item>();
    item->target = target(db->serverURI);
    item->source = source(db->localURI);
    item->meta = make<Meta>();
    item->meta->anchor = make<MetaAnchor>();
    // Index 3, or a database that has no last anchor yet, sends the all-zero time as its last
    // anchor instead of a stored one.
    bool reset = index == 3 || db->lastAnchor[0] == '\0';
    item->meta->anchor->last = dup(reset ? "00000000T000000Z" : db->lastAnchor);
    // The new anchor is written into the database first and then copied into the Item, so the
    // stored and the sent text are the same.
    smldsBuildLocalTime(db->nextAnchor, sizeof(db->nextAnchor));
    item->meta->anchor->next = dup(db->nextAnchor);
    item->meta->maxObjSize = dup("4096");
    // 0xFFFF in both fields leaves the memory limits out. If only one differs, both are sent,
    // including the one that is 0xFFFF.
    if (db->freeMem != 0xFFFF || db->freeIds != 0xFFFF) {
      item->meta->mem = make<MetaMem>();
      item->meta->mem->freeMem = number(db->freeMem);
      item->meta->mem->freeId = number(db->freeIds);
    }
  } else if ((index == 8 || index == 9) && db != nullptr) {
    item = make<Item>();
    item->target = target(db->serverURI);
    item->source = source(db->localURI);
  } else if (index == 10) {
    item = make<Item>();
    item->target = target(ws->targetURI);
    item->source = source(ws->sourceURI);
  } else if (index == 11 && db != nullptr) {
    item = make<Item>();
    item->target = target(db->serverURI);
    item->source = source(db->localURI);
    item->meta = make<Meta>();
    item->meta->anchor = make<MetaAnchor>();
    item->meta->anchor->last = dup(db->lastAnchor);
    // A local buffer is used here so that db->nextAnchor keeps the value set by an earlier alert
    // with index 2 to 7.
    char now[20];
    smldsBuildLocalTime(now, sizeof(now));
    item->meta->anchor->next = dup(now);
  }
  if (item) append(&a->item, item);
  return a;
}

// Version 3 selects the 1.2 document and any other version the 1.1 document. devinfItem uses the
// same test for its source name, so the two have to change together.
MXC_ERROR smldsBuildEncodeDevInf(WorkSpace* ws, uint8_t** data, uint32_t* length) {
  if (ws->version == 3) return mxcWbxmlEncoderDevinf12(smldsBuildMakeDevInf12(ws), data, length);
  return mxcWbxmlEncoderDevinf(smldsBuildMakeDevInf11(ws), data, length);
}

namespace {

Item* devinfItem(WorkSpace* ws, uint8_t* devinf, uint32_t length) {
  auto* item = make<Item>();
  if (item == nullptr) return nullptr;
  item->source = source(ws->version == 3 ? "./devinf12" : "./devinf11");
  item->data = opaque(devinf, length);
  return item;
}

Meta* devinfMeta() {
  auto* m = make<Meta>();
  if (m) m->type = dup("application/vnd.syncml-devinf+wbxml");
  return m;
}

}  // namespace

// The encoded devinf block is copied into the Item and stays with the caller, who still has to
// free it.
Results* smldsBuildMakeResults(WorkSpace* ws, const char* cmdRef, uint8_t* devinf,
                               uint32_t length) {
  auto* r = make<Results>();
  if (r == nullptr) return nullptr;
  r->cmdID = smldsBuildNextCmdId(ws);
  r->msgRef = dup(ws->serverMsgId);
  r->cmdRef = dup(cmdRef);
  r->meta = devinfMeta();
  append(&r->item, devinfItem(ws, devinf, length));
  return r;
}

Put* smldsBuildMakePut(WorkSpace* ws) {
  MXC_LOG("smldsBuildMakePut");
  uint8_t* devinf = nullptr;
  uint32_t length = 0;
  // Encoding comes first, so a failure neither allocates a Put nor uses up a command id.
  if (smldsBuildEncodeDevInf(ws, &devinf, &length) != MXC_OK) return nullptr;
  auto* p = make<Put>();
  if (p != nullptr) {
    p->cmdID = smldsBuildNextCmdId(ws);
    p->meta = devinfMeta();
    append(&p->item, devinfItem(ws, devinf, length));
  }
  // The Item holds its own copy by now. This also releases the block when the Put could not be
  // allocated.
  std::free(devinf);
  return p;
}

// Collects the id pairs of a database in one open Map. The first pair creates the Map and queues
// it in ws->maps, and later pairs join it through pendingMap until smldsBuildCmdMap takes it out.
// The pair after that opens a new Map.
void smldsBuildAddMapItem(WorkSpace* ws, SyncDBInfo* db, const char* localLuid,
                          const char* serverLuid) {
  if (ws == nullptr || db == nullptr) return;
  if (db->pendingMap == nullptr) {
    auto* m = make<Map>();
    if (m == nullptr) return;
    m->cmdID = smldsBuildNextCmdId(ws);
    m->target = target(db->serverURI);
    m->source = source(db->localURI);
    // The queue owns the Map and pendingMap only points at it, so pendingMap is set after the
    // append has succeeded.
    if (mxcListAppend(ws->maps, m) != MXC_OK) {
      mxcWbxmlDeleteMap(m);
      return;
    }
    db->pendingMap = m;
  }
  auto* mi = make<MapItem>();
  if (mi == nullptr) return;
  mi->target = target(serverLuid ? serverLuid : "");
  mi->source = source(localLuid);
  append(&db->pendingMap->mapItem, mi);
}

// ---- DevInf ----

namespace {

// One database as announced in the DevInf. The two name fields exist because tasks and notes are
// shown under different names in 1.1 and 1.2.
struct StoreRow {
  uint8_t dbType;
  const char* ref;
  const char* name11;
  const char* name12;
  const char* type;
  const char* ver;
};
constexpr StoreRow kStores[] = {
    {1, "./Phonebook", "Address Book", "Address Book", "text/x-vcard", "2.1"},
    {2, "./Calendar", "Calendar", "Calendar", "text/x-vcalendar", "1.0"},
    {3, "./Task", "Task", "Tasks", "text/x-vcalendar", "1.0"},
    {4, "./Note", "Note", "Notes", "text/plain", "1.0"},
};
// fillStore adds one to each value and keeps this order, so a store's syncCap array starts 2, 3,
// 4, 6, 5, 7.
constexpr uint8_t kSyncCaps[] = {1, 2, 3, 5, 4, 6};

// A template because the 1.1 and 1.2 documents are separate types that share these field names.
template <typename D>
void fillHead(WorkSpace* ws, D* d, const char* ver) {
  SyncDeviceInfo info{};
  const SyncPimOps* ops = smldsDBGetPimOps();
  // If the adapter has no deviceInfo or reports an error, whatever it filled in is discarded and
  // the texts go out empty. The device id is unaffected, since it comes from ws->sourceURI and so
  // matches the source in the message header.
  if (ops->deviceInfo == nullptr || ops->deviceInfo(&info) != 0) info = SyncDeviceInfo{};
  d->verDTD = dup(ver);
  d->man = dup(info.maker);
  d->mod = dup(info.model);
  d->oem = dup(info.oem);
  d->fwV = dup("1.0");
  d->swV = dup(info.software);
  d->hwV = dup("1.0");
  d->devID = dup(ws->sourceURI);
  d->devTyp = dup("Phone");
  d->supportLargeObjs = 1;
  d->supportNumberOfChanges = 1;
  d->utc = ws->timeMode == 0 || ws->timeMode == 3;
}

// Receive and transmit preferences are the same type and version. Only the 1.1 form carries a
// maximum GUID size, and v12 also picks the display name.
template <typename S>
void fillStore(S& s, const StoreRow& row, bool v12) {
  mxcWbxmlSetInline(s.sourceRef, row.ref);
  mxcWbxmlSetInline(s.displayName, v12 ? row.name12 : row.name11);
  if (!v12) mxcWbxmlSetInline(s.maxGUIDSize, "200");
  mxcWbxmlSetInline(s.rxPref.ctType, row.type);
  mxcWbxmlSetInline(s.rxPref.verCT, row.ver);
  mxcWbxmlSetInline(s.txPref.ctType, row.type);
  mxcWbxmlSetInline(s.txPref.verCT, row.ver);
  int i = 0;
  for (uint8_t c : kSyncCaps) s.syncCap[i++] = static_cast<uint8_t>(c + 1);
}

bool notesEnabled(WorkSpace* ws) {
  return smldsProfileGetU32(ws->profile, smldsProfileBlock(4) + SB_ENABLED) == 1;
}

// One property of a content type. Slots not listed are null and are skipped. The 1.1 builder
// announces each params entry as a parameter name, whereas the 1.2 builder takes the first as the
// name and the rest as its values.
struct CapProp {
  const char* name;
  const char* values[4];
  const char* params[5];
  const char* dataType;  // 1.2 only
};

// Through caps11 this table becomes 24 entries: the type, 8 names, 8 data types, 3 values and the
// 4 TEL parameters.
constexpr CapProp kVcard11[] = {
    {"BEGIN", {"VCARD"}, {}, nullptr},    {"END", {"VCARD"}, {}, nullptr},
    {"VERSION", {"2.1"}, {}, nullptr},    {"N", {}, {}, nullptr},
    {"FN", {}, {}, nullptr},              {"TEL", {}, {"HOME", "WORK", "CELL", "FAX"}, nullptr},
    {"EMAIL", {}, {}, nullptr},           {"NOTE", {}, {}, nullptr},
};
// Events and tasks share this table because the 1.1 document has one capability list for the whole
// device. It adds 36 entries to the 24 of the vCard table, 60 in total.
constexpr CapProp kVcal11[] = {
    {"BEGIN", {"VCALENDAR", "VEVENT", "VTODO"}, {}, nullptr},
    {"END", {"VCALENDAR", "VEVENT", "VTODO"}, {}, nullptr},
    {"VERSION", {"1.0"}, {}, nullptr},
    {"SUMMARY", {}, {}, nullptr},
    {"DTSTART", {}, {}, nullptr},
    {"DTEND", {}, {}, nullptr},
    {"RRULE", {}, {}, nullptr},
    {"AALARM", {}, {}, nullptr},
    {"CATEGORIES", {}, {}, nullptr},
    {"DESCRIPTION", {}, {}, nullptr},
    {"PRIORITY", {}, {}, nullptr},
    {"STATUS", {}, {}, nullptr},
    {"DUE", {}, {}, nullptr},
    {"LOCATION", {}, {}, nullptr},
};

// DevInf 1.2 CTCaps; "DESCTRIPTION" is the name this phone has always announced.
constexpr CapProp kVcard12[] = {
    {"BEGIN", {"VCARD"}, {}, nullptr},
    {"END", {"VCARD"}, {}, nullptr},
    {"VERSION", {"2.1"}, {}, nullptr},
    {"N", {}, {}, nullptr},
    {"FN", {}, {}, nullptr},
    {"TEL", {}, {"TYPE", "WORK", "HOME", "FAX", "VOICE"}, nullptr},
    {"EMAIL", {}, {"TYPE", "INTERNET", "WORK", "HOME"}, nullptr},
    {"NOTE", {}, {}, nullptr},
};
// In 1.2 each store has its own capabilities, so this table covers events only and kTask12 covers
// tasks.
constexpr CapProp kVcal12[] = {
    {"BEGIN", {"VCALENDAR", "VEVENT"}, {}, nullptr},
    {"END", {"VCALENDAR", "VEVENT"}, {}, nullptr},
    {"VERSION", {"1.0"}, {}, nullptr},
    {"SUMMARY", {}, {}, nullptr},
    {"DESCTRIPTION", {}, {}, nullptr},
    {"LOCATION", {}, {}, nullptr},
    {"DTSTART", {}, {}, "datetime"},
    {"DTEND", {}, {}, "datetime"},
    {"AALARM", {}, {}, nullptr},
    {"AALARM", {}, {}, nullptr},
    {"RRULE", {}, {}, nullptr},
    {"CATEGORIES", {}, {}, nullptr},
};
constexpr CapProp kTask12[] = {
    {"BEGIN", {"VCALENDAR", "VTODO"}, {}, nullptr},
    {"END", {"VCALENDAR", "VTODO"}, {}, nullptr},
    {"VERSION", {"1.0"}, {}, nullptr},
    {"SUMMARY", {}, {}, nullptr},
    {"DESCTRIPTION", {}, {}, nullptr},
    {"DTSTART", {}, {}, "datetime"},
    {"DUE", {}, {}, "datetime"},
    {"PRIORITY", {}, {}, nullptr},
    {"STATUS", {}, {}, nullptr},
    {"AALARM", {}, {}, nullptr},
};

// Entries past the limit are dropped silently, and the last array slot always stays zeroed. The 60
// entries of the present tables therefore need kDevinfMaxCtCapEntries to be at least 61; check
// this when adding a property.
void cap11(Devinf11* d, int* n, uint32_t kind, const char* text) {
  if (*n >= kDevinfMaxCtCapEntries - 1) return;
  d->ctCap[*n].kind = kind;
  mxcWbxmlSetInline(d->ctCap[*n].text, text);
  ++*n;
}

// The list is flat, so order carries the meaning: values, parameters and data type follow the
// property name they belong to. TEL becomes its name, HOME, WORK, CELL, FAX and then "chr", 6
// entries.
template <size_t N>
void caps11(Devinf11* d, int* n, const char* type, const CapProp (&props)[N]) {
  cap11(d, n, DEVINF_CTCAP_CTTYPE, type);
  for (const CapProp& p : props) {
    cap11(d, n, DEVINF_CTCAP_PROPNAME, p.name);
    for (const char* v : p.values)
      if (v) cap11(d, n, DEVINF_CTCAP_VALENUM, v);
    for (const char* v : p.params)
      if (v) cap11(d, n, DEVINF_CTCAP_PARAMNAME, v);
    cap11(d, n, DEVINF_CTCAP_DATATYPE, "chr");
  }
}

// Here the values and parameters hang below their property in lists, which receive heap copies of
// the table texts. TEL gets one parameter, TYPE, with the values WORK, HOME, FAX and VOICE.
// Properties beyond kDevinfMaxProperties are left out.
template <size_t N>
void caps12(DevinfCtCap12& c, const char* type, const char* ver, const CapProp (&props)[N]) {
  mxcWbxmlSetInline(c.ctType, type);
  mxcWbxmlSetInline(c.verCT, ver);
  int i = 0;
  for (const CapProp& p : props) {
    if (i >= kDevinfMaxProperties) break;
    DevinfProperty12& q = c.property[i++];
    mxcWbxmlSetInline(q.propName, p.name);
    if (p.dataType) mxcWbxmlSetInline(q.dataType, p.dataType);
    for (const char* v : p.values)
      if (v) append(&q.valEnum, strdup(v));
    // A first parameter entry names the parameter, the rest are its values.
    if (p.params[0]) {
      auto* pp = make<DevinfPropParam12>();
      mxcWbxmlSetInline(pp->paramName, p.params[0]);
      for (int k = 1; k < 5; ++k)
        if (p.params[k]) append(&pp->valEnum, strdup(p.params[k]));
      append(&q.propParam, pp);
    }
  }
}

}  // namespace

Devinf11* smldsBuildMakeDevInf11(WorkSpace* ws) {
  auto* d = make<Devinf11>();
  if (d == nullptr) return nullptr;
  fillHead(ws, d, "1.1");
  // The index moves only for stores that are announced, so leaving out notes leaves no gap in the
  // array.
  int s = 0;
  for (const StoreRow& row : kStores) {
    if (row.dbType == 4 && !notesEnabled(ws)) continue;
    fillStore(d->dataStore[s++], row, false);
  }
  // Both calls share n, so the calendar entries continue where the vCard entries end.
  int n = 0;
  caps11(d, &n, "text/x-vcard", kVcard11);
  caps11(d, &n, "text/x-vcalendar", kVcal11);
  return d;
}

// The capabilities sit inside each store here. The note store gets none, only its type and version
// from fillStore.
Devinf12* smldsBuildMakeDevInf12(WorkSpace* ws) {
  auto* d = make<Devinf12>();
  if (d == nullptr) return nullptr;
  fillHead(ws, d, "1.2");
  int s = 0;
  for (const StoreRow& row : kStores) {
    if (row.dbType == 4 && !notesEnabled(ws)) continue;
    DevinfDataStore12& ds = d->dataStore[s++];
    fillStore(ds, row, true);
    if (row.dbType == 1) caps12(ds.ctCap, "text/x-vcard", "2.1", kVcard12);
    if (row.dbType == 2) caps12(ds.ctCap, "text/x-vcalendar", "1.0", kVcal12);
    if (row.dbType == 3) caps12(ds.ctCap, "text/x-vcalendar", "1.0", kTask12);
  }
  return d;
}

// ---- large objects ----

int smldsBuildSplitItem(WorkSpace* ws, Item* item, uint32_t size) {
  // Signed 64-bit arithmetic, because size can exceed what is left after the reserve. With
  // maxMsgSize 4096 and size 500 the room is 3496; a negative result becomes 0.
  int64_t room = static_cast<int64_t>(ws->maxMsgSize) - kSmldsSizeReserve - size;
  if (room < 0) room = 0;
  uint32_t free = static_cast<uint32_t>(room);
  // An object is already open, so its next part comes from the saved copy. With 3496 bytes of room
  // per message, a text of 9000 goes out as 3496, 3496 and 2008: first, middle, last.
  if (ws->outLargeObject) {
    uint32_t rest = ws->outLargeTotal - ws->outLargeSent;
    mxcWbxmlDeletePcdata(item->data);
    item->data = nullptr;
    if (rest > free) {
      // Nothing has been counted as sent yet, so the same part can be tried again in the next
      // message.
      if (free < kSmldsMinChunk) return SMLDS_SPLIT_NO_ROOM;
      item->data = opaque(ws->outLargeData + ws->outLargeSent, free);
      item->moreData = 1;
      ws->outLargeSent += free;
      return SMLDS_SPLIT_MIDDLE;
    }
    // A rest that exactly fills the room is still the last part. The Item has its own copy, so the
    // buffer can be freed and the state cleared for the next object.
    item->data = opaque(ws->outLargeData + ws->outLargeSent, rest);
    std::free(ws->outLargeData);
    ws->outLargeData = nullptr;
    ws->outLargeObject = 0;
    ws->outLargeSent = ws->outLargeTotal = 0;
    return SMLDS_SPLIT_LAST;
  }
  Pcdata* whole = item->data;
  uint32_t length = whole ? whole->length : 0;
  if (length <= free) return SMLDS_SPLIT_WHOLE;
  // The minimum applies only to texts that must be split: with 300 bytes of room, a text of 200
  // goes out whole, while one of 5000 waits for the next message.
  if (free < kSmldsMinChunk) return SMLDS_SPLIT_NO_ROOM;
  // The complete text is kept in the WorkSpace, because the Item and its data are gone by the time
  // the later parts are built.
  ws->outLargeData = static_cast<uint8_t*>(std::malloc(length));
  if (ws->outLargeData == nullptr) return SMLDS_SPLIT_NO_ROOM;
  std::memcpy(ws->outLargeData, whole->data, length);
  ws->outLargeObject = 1;
  ws->outLargeTotal = length;
  ws->outLargeSent = free;
  item->data = opaque(ws->outLargeData, free);
  item->moreData = 1;
  mxcWbxmlDeletePcdata(whole);
  return SMLDS_SPLIT_FIRST;
}

// ---- slots ----

void smldsBuildNoOp(WorkSpace*) {}

namespace {
// For commands this client does not send: a null record tells the encoder there is none.
template <typename R>
int buildNone(WorkSpace*, R** out, uint32_t) {
  *out = nullptr;
  return 0;
}
}  // namespace

int smldsBuildSyncHeader(WorkSpace* ws, SyncHdr** out) {
  SYNCML_TRACE();
  *out = nullptr;
  // Without transport information there is no header, which shows as a null record and not as an
  // error result.
  if (mxcTransportGetTransportInfo(1) == nullptr) return 0;
  auto* h = make<SyncHdr>();
  if (h == nullptr) return 0;
  if (ws->version == 2) {
    h->verDTD = dup("1.1");
    h->verProto = dup("SyncML/1.1");
  } else if (ws->version == 3) {
    h->verDTD = dup("1.2");
    h->verProto = dup("SyncML/1.2");
  }
  h->sessionID = dup(ws->sessionId);
  h->msgID = number(ws->messageId);
  h->target = target(ws->targetURI);
  h->source = source(ws->sourceURI, ws->userName);
  h->meta = make<Meta>();
  if (h->meta) h->meta->maxMsgSize = number(ws->maxMsgSize);
  // Credentials are attached only while headerStatus is not 0.
  if (ws->headerStatus != 0) {
    static const char* const kTypes[] = {"syncml:auth-basic", "syncml:auth-md5",
                                         "syncml:auth-MAC"};
    uint8_t auth = ws->profile->bytes[SP_AUTH_TYPE];
    h->cred = make<Cred>();
    if (h->cred) {
      h->cred->meta = make<Meta>();
      if (h->cred->meta) {
        if (auth <= 2) h->cred->meta->type = dup(kTypes[auth]);
        h->cred->meta->format = dup("b64");
      }
      // The nonce is stored with its length in the first byte. A length above 64 is turned into 0,
      // since mxcAuthMakeDigestMD5 gives no credential at all for a nonce that long.
      uint8_t nonceLength = ws->profile->bytes[SP_NONCE];
      if (nonceLength > kMxcAuthNonceMax) nonceLength = 0;
      h->cred->data = mxcAuthMakeDigestMD5(auth, ws->userName, ws->password,
                                           ws->profile->bytes + SP_NONCE + 1, nonceLength,
                                           nullptr, 0);
    }
  }
  *out = h;
  return 0;
}

// While client changes are being sent, the package ends once all databases are done or the session
// is suspended; an empty database list counts as done. For server changes it follows the server's
// own final flag, and other packages fit in one message.
void smldsBuildCheckFinal(WorkSpace* ws, uint32_t* flag) {
  switch (ws->packageState) {
    case SMLDS_PKG_CLIENT_MODS: {
      bool done = true;
      for (ListNode* n = ws->databases->first; n; n = n->next)
        done = done && static_cast<SyncDBInfo*>(n->element)->clientSyncDone;
      *flag = ws->suspend || done;
      break;
    }
    case SMLDS_PKG_SERVER_MODS:
      *flag = ws->serverFinal ? 1 : 0;
      break;
    default:
      *flag = 1;
      break;
  }
}

int smldsBuildCmdSync(WorkSpace* ws, Sync** out, uint32_t size) {
  *out = nullptr;
  if (full(ws, size)) return 1;
  if (ws->packageState != SMLDS_PKG_CLIENT_MODS) return 0;
  SyncDBInfo* db = nullptr;
  for (ListNode* n = ws->databases->first; n; n = n->next) {
    auto* d = static_cast<SyncDBInfo*>(n->element);
    // The second test lets a database without changes still get one empty Sync. It also picks up a
    // database whose last change filled the previous message before it could be marked done.
    if (changeCount(d) != 0 || !d->clientSyncDone) {
      db = d;
      break;
    }
  }
  if (db == nullptr) {
    progress(14);
    return 0;
  }
  auto* s = make<Sync>();
  if (s == nullptr) return 0;
  uint32_t count = changeCount(db);
  s->cmdID = smldsBuildNextCmdId(ws);
  s->target = target(db->serverURI);
  s->source = source(db->localURI);
  s->numberOfChanges = number(count);
  uint32_t b = smldsProfileBlock(db->dbType);
  // Written only while it is 0, so it keeps the first total. If 120 changes are found and 70
  // remain for a later message, that Sync announces 70 but the profile still says 120.
  if (smldsProfileGetU32(ws->profile, b + SB_CLIENT_CHANGES) == 0)
    smldsProfileSetU32(ws->profile, b + SB_CLIENT_CHANGES, count);
  progress(3u + db->dbType);
  // From here on Add, Replace and Delete work on this database. One without changes is marked done
  // at once, so the next call moves on to another.
  ws->currentDb = db;
  if (count == 0) db->clientSyncDone = 1;
  ++ws->commandCount;
  *out = s;
  return 0;
}

// Takes the oldest queued Status and passes its ownership to the caller. The size is ignored, so a
// full message does not hold a Status back.
int smldsBuildCmdStatus(WorkSpace* ws, Status** out, uint32_t) {
  void* e = nullptr;
  *out = mxcListTakeFirst(ws->statuses, &e) == MXC_OK ? static_cast<Status*>(e) : nullptr;
  return 0;
}

int smldsBuildCmdAlert(WorkSpace* ws, Alert** out, uint32_t) {
  void* e = nullptr;
  *out = mxcListTakeFirst(ws->alerts, &e) == MXC_OK ? static_cast<Alert*>(e) : nullptr;
  // 224 is the SyncML suspend alert. Once it goes out, the suspend flag makes full() refuse
  // further changes and smldsBuildCheckFinal end the package.
  if (*out && (*out)->data && std::strcmp((*out)->data, "224") == 0) ws->suspend = 1;
  return 0;
}

int smldsBuildCmdMap(WorkSpace* ws, Map** out, uint32_t) {
  void* e = nullptr;
  *out = mxcListTakeFirst(ws->maps, &e) == MXC_OK ? static_cast<Map*>(e) : nullptr;
  // The Map now belongs to the caller. Without this, smldsBuildAddMapItem would go on adding pairs
  // to a record that has left the queue.
  if (*out)
    for (ListNode* n = ws->databases->first; n; n = n->next) {
      auto* d = static_cast<SyncDBInfo*>(n->element);
      if (d->pendingMap == *out) d->pendingMap = nullptr;
    }
  return 0;
}

namespace {

enum ChangeKind { kAdd, kReplace, kDelete };

// Returns a reference, so buildChange counts down in the database itself.
uint32_t& countOf(SyncDBInfo* db, ChangeKind k) {
  return k == kAdd ? db->addCount : k == kReplace ? db->replaceCount : db->deleteCount;
}
// The cursor outlives the call: a later call goes on at the table row where the last one stopped.
uint32_t& cursorOf(SyncDBInfo* db, ChangeKind k) {
  return k == kAdd ? db->addCursor : k == kReplace ? db->replaceCursor : db->deleteCursor;
}

// Marks are kept per profile, p being the profile index. A changeMark of 1 means Add and 2 means
// Replace. A deleteMark is itself the id that goes out in the Delete.
bool qualifies(const SyncMapEntry& e, ChangeKind k, uint8_t p) {
  if (k == kDelete) return e.deleteMark[p] != 0;
  return e.localLuid != 0 && e.changeMark[p] == (k == kAdd ? 1 : 2);
}

// Builds one Add or Replace (whose layouts are the same) or Delete record. Returns the
// slot result; *out stays empty when nothing is built.
int buildChange(WorkSpace* ws, ChangeKind k, void** out, uint32_t size) {
  static const char* const kNames[] = {"Add", "Replace", "Delete"};
  *out = nullptr;
  // Once a part of a large object is in the message, nothing may follow it, so chunk blocks all
  // three kinds.
  if (full(ws, size) || ws->chunk) return 1;
  if (ws->packageState != SMLDS_PKG_CLIENT_MODS || ws->currentDb == nullptr) return 0;
  SyncDBInfo* db = ws->currentDb;
  if (k == kAdd && db->deviceFull) db->addCount = 0;
  uint32_t& count = countOf(db, k);
  // Only when all three counts are 0 is the database finished; one kind running out just yields no
  // record.
  if (count == 0) {
    if (db->addCount == 0 && db->replaceCount == 0 && db->deleteCount == 0)
      db->clientSyncDone = 1;
    return 0;
  }
  uint8_t p = ws->profileIndex;
  uint32_t& cursor = cursorOf(db, k);
  uint32_t n = smldsUpdateGetMapSize(db->dbType);
  for (; cursor < n; ++cursor) {
    SyncMapEntry e;
    smldsUpdateReadMapEntry(db->dbType, cursor, &e);
    if (!qualifies(e, k, p)) continue;
    if (k == kDelete) {
      auto* d = make<Delete>();
      if (d == nullptr) return 0;
      d->cmdID = smldsBuildNextCmdId(ws);
      auto* item = make<Item>();
      item->source = source(nullptr);
      item->source->locURI = number(e.deleteMark[p]);
      append(&d->item, item);
      // The Action ties the server's later answer to this table row, so its index is set before
      // the cursor moves on.
      Action* a = smldsGlobalCreateAction(ws, "Delete");
      if (a) {
        a->db = db;
        a->index = cursor;
      }
      ++cursor;
      --count;
      ++ws->commandCount;
      *out = d;
      return 0;
    }
    Pcdata* data = nullptr;
    // While an object is open, its text is neither read nor digested again. data stays null and
    // smldsBuildSplitItem supplies the next part.
    if (!ws->outLargeObject) {
      char* text = nullptr;
      uint32_t length = 0;
      if (smldsDBGetItem(ws, db->dbType, e.pimLuid, &text, &length) != 0 || text == nullptr) {
        MXC_LOG("ERROR : Get Item Error. LUID = %u", e.pimLuid);
        std::free(text);
        // An item that cannot be read is given up, not retried, and its count is taken off so that
        // the total still comes out right.
        if (k == kReplace) smldsUpdateMapReplaceDone(db->dbType, cursor);
        --count;
        // The break skips the loop's own increment, so the cursor is moved by hand. The code after
        // the loop then checks whether the database is finished.
        if (count == 0) {
          ++cursor;
          break;
        }
        continue;
      }
      // What goes out is what the server will hold: its digest marks the item unchanged.
      smldsUpdateSetDigest(db->dbType, cursor, text, length);
      data = opaque(reinterpret_cast<uint8_t*>(text), length);
      std::free(text);
    }
    auto* c = make<Add>();
    if (c == nullptr) {
      mxcWbxmlDeletePcdata(data);
      return 0;
    }
    c->cmdID = smldsBuildNextCmdId(ws);
    c->meta = make<Meta>();
    c->meta->type = dup(db->sendType);
    auto* item = make<Item>();
    item->source = source(nullptr);
    item->source->locURI = number(e.localLuid);
    item->data = data;
    if (ws->version == 3 && ws->serverType == 8) {
      item->meta = make<Meta>();
      mxcWbxmlDuplicateMeta(item->meta, c->meta);
    }
    append(&c->item, item);
    // Taken before the split, which shortens the data. Only the first part uses it, to announce
    // the full size.
    uint32_t whole = ws->outLargeObject ? 0 : (data ? data->length : 0);
    int state = smldsBuildSplitItem(ws, item, size);
    SYNCML_LOG("smldsBuildMakeAddItem nLargeObjectState = %d", state);
    switch (state) {
      case SMLDS_SPLIT_WHOLE:
      case SMLDS_SPLIT_LAST: {
        Action* a = smldsGlobalCreateAction(ws, kNames[k]);
        if (a) {
          a->db = db;
          a->index = cursor;
        }
        // The row is finished only with its whole or last part. First and middle parts leave
        // cursor and count alone, so the next message comes back to the same row.
        ++cursor;
        --count;
        break;
      }
      case SMLDS_SPLIT_FIRST:
        c->meta->size = number(whole);
        ws->chunk = 1;
        break;
      case SMLDS_SPLIT_MIDDLE:
        ws->chunk = 1;
        break;
      default:
        // The record is thrown away, but cursor and count have not moved, so the row is tried
        // again in the next message.
        mxcWbxmlDeleteAdd(c);
        return 1;
    }
    ++ws->commandCount;
    *out = c;
    return 0;
  }
  // The counts promised more than the table holds: stop asking for this kind.
  MXC_LOG("ERROR : Not Found %s Update Item", kNames[k]);
  count = 0;
  if (db->addCount == 0 && db->replaceCount == 0 && db->deleteCount == 0) db->clientSyncDone = 1;
  return 0;
}

}  // namespace

int smldsBuildCmdAdd(WorkSpace* ws, Add** out, uint32_t size) {
  void* r = nullptr;
  int rc = buildChange(ws, kAdd, &r, size);
  *out = static_cast<Add*>(r);
  return rc;
}

// buildChange makes an Add record for this kind too; the cast relies on Add and Replace having the
// same layout.
int smldsBuildCmdReplace(WorkSpace* ws, Replace** out, uint32_t size) {
  void* r = nullptr;
  int rc = buildChange(ws, kReplace, &r, size);
  *out = static_cast<Replace*>(r);
  return rc;
}

int smldsBuildCmdDelete(WorkSpace* ws, Delete** out, uint32_t size) {
  void* r = nullptr;
  int rc = buildChange(ws, kDelete, &r, size);
  *out = static_cast<Delete*>(r);
  return rc;
}

// Clearing the pointer hands the record over and makes sure it is sent once.
int smldsBuildCmdPut(WorkSpace* ws, Put** out, uint32_t) {
  *out = ws->pendingPut;
  ws->pendingPut = nullptr;
  return 0;
}

int smldsBuildCmdResults(WorkSpace* ws, Results** out, uint32_t) {
  *out = ws->pendingResults;
  ws->pendingResults = nullptr;
  return 0;
}

void smldsBuildInstallSlots(WbxmlEncoder* e) {
  if (e == nullptr) return;
  WbxmlEncoderCallbacks& c = e->callbacks;
  // Clears slots left from earlier use before the new ones are set.
  c = WbxmlEncoderCallbacks{};
  c.messageStart = smldsBuildNoOp;
  c.messageEnd = smldsBuildNoOp;
  c.bodyStart = smldsBuildNoOp;
  c.syncPrepare = smldsBuildNoOp;
  c.atomicPrepare = smldsBuildNoOp;
  c.sequencePrepare = smldsBuildNoOp;
  c.atomic = buildNone<Atomic>;
  c.sequence = buildNone<Sequence>;
  c.get = buildNone<Get>;
  c.copy = buildNone<Copy>;
  c.exec = buildNone<Exec>;
  c.move = buildNone<Move>;
  c.search = buildNone<Search>;
  c.syncHdr = smldsBuildSyncHeader;
  c.final = smldsBuildCheckFinal;
  c.sync = smldsBuildCmdSync;
  c.status = smldsBuildCmdStatus;
  c.alert = smldsBuildCmdAlert;
  c.map = smldsBuildCmdMap;
  c.add = smldsBuildCmdAdd;
  c.replace = smldsBuildCmdReplace;
  c.del = smldsBuildCmdDelete;
  c.put = smldsBuildCmdPut;
  c.results = smldsBuildCmdResults;
}
