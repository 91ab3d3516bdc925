/*
 * Turns the commands the decoder finds in a server message into session state and queued answers.
 * smldsHandleInstallSlots hooks the handlers into the decoder; a Sync selects currentDb, and the
 * Add, Replace and Delete that follow are checked, joined from chunks and put on the received
 * lists. The phone's database is not touched at that point: smldsApplyReceivedItems later takes
 * one item per call, stores it, updates the map and queues its Status. Status commands from the
 * server close the Actions sent earlier. A text too long for its field sets decodeFault, after
 * which the handlers of a normal session queue nothing more.
 */
#include "syncml_handle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mxc_base64.h"
#include "mxc_log.h"
#include "mxc_task.h"
#include "mxc_transport.h"
#include "syncml_auth.h"
#include "syncml_build.h"
#include "syncml_log.h"
#include "syncml_update.h"

namespace {

char* dup(const char* s) { return s ? strdup(s) : nullptr; }

// Creates the list on first use, so it also works on a record whose optional list is still null.
void append(ListInfo** list, void* element) {
  if (*list == nullptr && mxcListCreate(list, nullptr) != MXC_OK) return;
  mxcListAppend(*list, element);
}

// A server text copied into a fixed field: a value that does not fit fails the message.
bool copyField(WorkSpace* ws, char* field, size_t size, const char* text, const char* name) {
  if (text == nullptr) text = "";
  // strnlen stops at size, so an overlong text is not read to its end. A 20-byte cmdId takes 19
  // characters; a 20th leaves no room for the end mark and sets decodeFault.
  size_t n = strnlen(text, size);
  if (n >= size) {
    MXC_LOG("ERROR : server %s of %zu bytes or more does not fit (%zu)", name, n, size - 1);
    ws->decodeFault = 1;
    return false;
  }
  std::memcpy(field, text, n + 1);
  return true;
}

// Gives 0 for null, empty text, trailing characters or a value above 4294967295, so "12x" and "0"
// look the same to callers.
uint32_t decimal(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  if (*end != '\0' || v > 0xFFFFFFFFul) return 0;
  return static_cast<uint32_t>(v);
}

const char* locOf(const Target* t) { return t ? t->locURI : nullptr; }
const char* locOf(const Source* s) { return s ? s->locURI : nullptr; }

// Takes the Status over in every case: it ends up in the list or is deleted, so callers must not
// touch it afterwards. With noResp set the server wants no answer and the record is dropped.
void queueStatus(WorkSpace* ws, Status* s, uint32_t noResp) {
  if (s == nullptr) return;
  if (noResp || mxcListAppend(ws->statuses, s) != MXC_OK) mxcWbxmlDeleteStatus(s);
}

// An empty reference is left out of the Status altogether.
void addRef(ListInfo** list, const char* text) {
  if (text && *text) append(list, strdup(text));
}

// Needs the full URI to match, unlike smldsHandleCmdSync, which accepts a source that merely
// begins with it.
SyncDBInfo* dbByServerUri(WorkSpace* ws, const char* uri) {
  if (uri == nullptr) return nullptr;
  for (ListNode* n = ws->databases->first; n; n = n->next) {
    auto* db = static_cast<SyncDBInfo*>(n->element);
    if (db->serverURI && std::strcmp(db->serverURI, uri) == 0) return db;
  }
  return nullptr;
}

void progress(uint32_t code) { mxcMessagePost(MXC_MSG_SYNC_PROGRESS, code, 0); }

uint32_t serverProgressCode(uint8_t dbType) {
  switch (dbType) {
    case 1: return 15;
    case 2: return 16;
    case 3: return 17;
    default: return 18;
  }
}

// inLargeType is left in place: handleAddLayout reads it after the last chunk has closed the
// object. The next first chunk or the end of the session frees it.
void closeLargeObject(WorkSpace* ws) {
  if (ws->inLargeData) mxcBufferFree(ws->inLargeData);
  ws->inLargeData = nullptr;
  std::free(ws->inLargeLuid);
  ws->inLargeLuid = nullptr;
  ws->inLargeObject = 0;
  ws->inLargeSize = 0;
}

// Names the item a chunk belongs to: the source id if given, else the target. Both may be missing;
// smldsHandleLargeObject compares that null too.
const char* itemKey(const Item* it) {
  const char* s = locOf(it->source);
  return s ? s : locOf(it->target);
}

uint8_t* copyBytes(const uint8_t* bytes, uint32_t length) {
  // One byte more than asked, for a closing zero, as the adapter reads the data as a C string. A
  // length of 0 gives an empty text and not null, and bytes may be null then.
  auto* p = static_cast<uint8_t*>(std::malloc(length + 1));
  if (p == nullptr) return nullptr;
  if (length) std::memcpy(p, bytes, length);
  p[length] = 0;
  return p;
}

}  // namespace

int smldsHandleNoOp(WorkSpace*) { return 0; }

namespace {
// Accepts a command without acting on it; no Status is queued for it.
template <typename R>
int handleNone(WorkSpace*, R*) {
  return 0;
}
}  // namespace

int smldsHandleCmdSyncHeader(WorkSpace* ws, SyncHdr* h) {
  MXC_LOG("smldsHandleCmdSyncHeader");
  if (ws->decodeFault) return 0;
  if (!copyField(ws, ws->serverMsgId, sizeof(ws->serverMsgId), h->msgID, "MsgID")) return 0;
  if (h->respURI) {
    // The new address is copied before the transport check, so one that does not fit never gets
    // that far.
    if (!copyField(ws, ws->targetURI, sizeof(ws->targetURI), h->respURI, "RespURI")) return 0;
    if (ws->networkFlag) mxcTransportReConnectCheck(1, ws->targetURI);
  }
  // The header has no CmdID in SyncML, and a Status refers to it as command 0. The references are
  // crossed: the phone's own address is the target, the server's the source.
  Status* s = smldsBuildMakeStatus(ws, "0", "SyncHdr", "200");
  if (s) {
    addRef(&s->targetRef, ws->sourceURI);
    addRef(&s->sourceRef, locOf(h->source));
  }
  // noResp is fixed at 0, so the header is answered even when nothing else is;
  // smldsHandleSyncBodyEnd counts on this one Status.
  queueStatus(ws, s, 0);
  return 0;
}

namespace {

// Takes two things from the server's answer to our header: the login result in ws->headerStatus,
// where 0 means go on, and the authentication type and nonce for the profile.
void headerStatus(WorkSpace* ws, Status* st, uint32_t code) {
  uint8_t c;
  switch (code) {
    case 200:
    case 212: c = 0; break;
    case 401: c = 2; break;
    case 101: c = 6; break;
    case 407: c = 3; break;
    case 417: c = 5; break;
    case 402: c = 4; break;
    default: c = 1; break;
  }
  // A 401 that brings a challenge gives 12 in place of 2, except for serverType 3 with networkFlag
  // set.
  if (code == 401 && st->chal && !(ws->serverType == 3 && ws->networkFlag)) c = 12;
  // Runs after the general mapping and overrides it for this server type: a 500 is 1 for others
  // but 10 here. Codes not listed keep the value from above.
  if (ws->serverType == 3) {
    switch (code) {
      case 500: c = 10; break;
      case 303: c = 7; break;
      case 403: c = 8; break;
      case 510: c = 11; break;
      case 513: c = 9; break;
      case 503: c = 6; break;
      default: break;
    }
  }
  ws->headerStatus = c;
  if (st->chal == nullptr || st->chal->type == nullptr) return;
  if (std::strcmp(st->chal->type, "syncml:auth-md5") == 0) {
    ws->profile->bytes[SP_AUTH_TYPE] = 1;
    uint8_t* nonce = nullptr;
    uint32_t length = 0;
    // Cleared before decoding, so a challenge without a usable nonce leaves length 0 and none of
    // the old bytes.
    std::memset(ws->profile->bytes + SP_NONCE, 0, kSpNonceSize);
    if (st->chal->nextNonce && mxcBase64Decode(st->chal->nextNonce, &nonce, &length) == 1) {
      if (length <= kMxcAuthNonceMax) {
        // Stored as a length byte and the raw bytes: a 16-byte nonce fills offsets 57 to 73.
        ws->profile->bytes[SP_NONCE] = static_cast<uint8_t>(length);
        std::memcpy(ws->profile->bytes + SP_NONCE + 1, nonce, length);
      } else {
        // A nonce the profile cannot hold cannot be answered: the login fails.
        MXC_LOG("ERROR : server nonce of %u bytes refused", length);
        ws->headerStatus = 2;
      }
    }
    std::free(nonce);
  } else if (std::strcmp(st->chal->type, "syncml:auth-basic") == 0) {
    ws->profile->bytes[SP_AUTH_TYPE] = 0;
  }
}

void itemStatus(WorkSpace* ws, Status* st, uint32_t code) {
  // A Status for a command not in the list is ignored. As the Action is deleted at the end, a
  // repeated Status finds nothing and cannot be counted twice.
  Action* a = smldsGlobalFindAction(ws, st->msgRef, st->cmdRef);
  if (a == nullptr) return;
  uint8_t c;
  switch (code) {
    // 404 counts as done along with 200, 201 and 207, so the map entry is settled and the item
    // counted.
    case 200:
    case 201:
    case 207:
    case 404: c = 0; break;
    case 420: c = 2; break;
    case 418: c = 3; break;
    case 510: c = 5; break;
    default: c = 1; break;
  }
  if (ws->serverType == 3) {
    if (code == 211) c = 1;
    if (code == 208 || code == 213 || code == 409) c = 0;
  }
  ws->itemStatus = c;
  if (c == 2 && a->db) a->db->deviceFull = 1;
  if (c == 0 && a->db) {
    uint32_t b = smldsProfileBlock(a->db->dbType);
    uint32_t counter = 0;
    // The command name comes from the Action, which records what was sent, and a->index is handed
    // on to mark the map entry.
    if (std::strcmp(a->cmd, "Add") == 0) {
      smldsUpdateMapAddDone(a->db->dbType, a->index);
      counter = SB_CLIENT_ADDS;
    } else if (std::strcmp(a->cmd, "Replace") == 0) {
      smldsUpdateMapReplaceDone(a->db->dbType, a->index);
      counter = SB_CLIENT_REPLACES;
    } else if (std::strcmp(a->cmd, "Delete") == 0) {
      smldsUpdateMapDeleteDone(a->db->dbType, a->index);
      counter = SB_CLIENT_DELETES;
    }
    if (counter)
      smldsProfileSetU32(ws->profile, b + counter, smldsProfileGetU32(ws->profile, b + counter) + 1);
  }
  // Frees a, so this has to stay the last step.
  mxcListDelete(ws->actions, a, smldsGlobalDeleteAction);
}

}  // namespace

int smldsHandleCmdStatus(WorkSpace* ws, Status* st) {
  SYNCML_TRACE();
  if (ws->decodeFault || st->cmd == nullptr) return 0;
  // Missing or malformed data becomes 0 and takes the default branches.
  uint32_t code = decimal(st->data);
  const char* cmd = st->cmd;
  if (std::strcmp(cmd, "SyncHdr") == 0) {
    headerStatus(ws, st, code);
  } else if (!std::strcmp(cmd, "Add") || !std::strcmp(cmd, "Replace") ||
             !std::strcmp(cmd, "Delete")) {
    itemStatus(ws, st, code);
  } else if (std::strcmp(cmd, "Sync") == 0) {
    // For other server types a Sync Status changes nothing.
    if (ws->serverType == 3) {
      switch (code) {
        case 506: ws->syncStatus = 2; break;
        case 412: ws->syncStatus = 1; break;
        case 500: ws->syncStatus = 5; break;
        case 508: ws->syncStatus = 3; break;
        case 512: ws->syncStatus = 4; break;
        default: ws->syncStatus = 0; break;
      }
    }
  } else if (std::strcmp(cmd, "Alert") == 0) {
    if (ws->serverType == 3) {
      switch (code) {
        case 500: ws->alertStatus = 2; break;
        case 510: ws->alertStatus = 3; break;
        case 406: ws->alertStatus = 1; break;
        default: ws->alertStatus = 0; break;
      }
    } else if (ws->serverType == 7) {
      // There is no default here: other codes leave the alertStatus from before in place.
      if (code == 404) ws->alertStatus = 4;
      if (code == 511) ws->alertStatus = 5;
    }
  }
  return 0;
}

int smldsHandleCmdAlert(WorkSpace* ws, Alert* alert) {
  if (ws->decodeFault) return 0;
  uint8_t index = smldsGlobalGetAlertIndex(alert->data);
  MXC_LOG("smldsHandleCmdAlert nAlertTypeTemp=%d", index);
  // Index 8 is alert 222, the request for the next message. It concerns no database, so it is
  // answered before the item checks.
  if (index == 8) {
    queueStatus(ws, smldsBuildMakeStatus(ws, alert->cmdID, "Alert", "200"), alert->noResp);
    return 0;
  }
  void* first = nullptr;
  if (alert->item == nullptr || mxcListGetFirst(alert->item, &first) != MXC_OK || !first) {
    MXC_LOG("ERROR : not found Alert Item");
    return 0;
  }
  auto* item = static_cast<Item*>(first);
  if (locOf(item->source) == nullptr) return 0;
  // The Source of a server Alert is the server's own database, so it is matched with serverURI.
  SyncDBInfo* db = dbByServerUri(ws, locOf(item->source));
  if (db == nullptr) {
    queueStatus(ws, smldsBuildMakeStatus(ws, alert->cmdID, "Alert", "404"), alert->noResp);
    return 0;
  }
  // Index 3 is alert 201, slow sync: the server can force it whatever type the profile gave. The
  // zero anchor takes 16 characters and the end mark, 17 of the 18 bytes.
  if (index == 3) {
    db->syncType = 3;
    std::snprintf(db->lastAnchor, sizeof(db->lastAnchor), "%s", "00000000T000000Z");
  }
  Status* s = nullptr;
  // While an object is still arriving in chunks the Alert is only acknowledged;
  // smldsUpdateSyncInit and the anchor echo of the last branch are left out.
  if (ws->inLargeObject) {
    s = smldsBuildMakeStatus(ws, alert->cmdID, "Alert", "200");
    if (s) {
      addRef(&s->targetRef, locOf(item->target));
      addRef(&s->sourceRef, locOf(item->source));
    }
  } else if (db->syncType == 0) {
    // syncType 0 means that the profile gave no type in 2..7, so there is no sync to agree to.
    s = smldsBuildMakeStatus(ws, alert->cmdID, "Alert", "500");
  } else {
    s = smldsBuildMakeStatus(ws, alert->cmdID, "Alert", "200");
    if (s) {
      addRef(&s->targetRef, locOf(item->target));
      addRef(&s->sourceRef, locOf(item->source));
      // SyncML has the receiver echo the Next anchor in its Status, here as an Item whose data is
      // an Anchor. The three parts are linked only when all were allocated; otherwise all are
      // freed and the Status goes without the anchor.
      if (item->meta && item->meta->anchor && item->meta->anchor->next) {
        auto* ai = static_cast<Item*>(std::calloc(1, sizeof(Item)));
        auto* pc = static_cast<Pcdata*>(std::calloc(1, sizeof(Pcdata)));
        auto* an = static_cast<MetaAnchor*>(std::calloc(1, sizeof(MetaAnchor)));
        if (ai && pc && an) {
          an->next = dup(item->meta->anchor->next);
          pc->kind = MXC_PCDATA_EXTENSION;
          pc->anchor = an;
          ai->data = pc;
          append(&s->item, ai);
        } else {
          std::free(ai);
          std::free(pc);
          std::free(an);
        }
      }
    }
    smldsUpdateSyncInit(db, ws->profileIndex);
    db->alerted = 1;
  }
  queueStatus(ws, s, alert->noResp);
  // Carries the outcome into the profile: a database refused with 500 and not alerted before is
  // switched off there.
  smldsProfileSetU32(ws->profile, smldsProfileBlock(db->dbType) + SB_ENABLED, db->alerted);
  return 0;
}

// Writes the server's request into the profile, where smldsDBMakeSyncDBInfo picks up the enabled
// flag and the sync type when the databases are set up. No database is touched here.
int smldsHandleCmdZeroAlert(WorkSpace* ws, Alert* alert) {
  MXC_LOG("smldsHandleCmdZeroAlert");
  MXC_LOG("ptAlert->szData = %s", alert->data ? alert->data : "");
  uint8_t index = smldsGlobalGetAlertIndex(alert->data);
  MXC_LOG("nAlertTypeTemp = %d", index);
  if (alert->item == nullptr || mxcListGetCount(alert->item) == 0) return 0;
  SyncProfile* p = ws->profile;
  // SB_ENABLED is at offset 0 of a block, so this switches every database off; the ones the server
  // names are switched on again below.
  for (uint8_t t = 1; t <= kSmldsDbCount; ++t) smldsProfileSetU32(p, smldsProfileBlock(t), 0);
  static const char* const kLogs[] = {"tPhoneBookInfo sync", "tCalendarInfo sync",
                                      "tTaskInfo sync", "tNoteInfo sync"};
  for (ListNode* n = alert->item->first; n; n = n->next) {
    auto* item = static_cast<Item*>(n->element);
    const char* target = locOf(item->target);
    const char* source = locOf(item->source);
    if (target == nullptr || source == nullptr) continue;
    bool found = false;
    // Does not stop at a hit: if two blocks hold the same server URI, both are enabled.
    for (uint8_t t = 1; t <= kSmldsDbCount; ++t) {
      uint32_t b = smldsProfileBlock(t);
      char uri[kSbServerUriSize];
      smldsProfileGetText(p, b + SB_SERVER_URI, kSbServerUriSize, uri, sizeof(uri));
      if (uri[0] == '\0' || std::strcmp(uri, target) != 0) continue;
      smldsProfileSetU32(p, b + SB_ENABLED, 1);
      // Stored as it comes. smldsDBSetSyncType takes 2 to 7, so another alert leaves syncType at 0
      // later; "206" arrives here as 2.
      p->bytes[b + SB_NEXT_SYNC_TYPE] = index;
      MXC_LOG("%s", kLogs[t - 1]);
      found = true;
    }
    Status* s = smldsBuildMakeStatus(ws, alert->cmdID, "Alert", found ? "200" : "404");
    if (s) {
      addRef(&s->targetRef, target);
      addRef(&s->sourceRef, source);
    }
    queueStatus(ws, s, alert->noResp);
  }
  return 0;
}

int smldsHandleCmdSync(WorkSpace* ws, Sync* sync) {
  SYNCML_TRACE();
  if (ws->decodeFault) return 0;
  uint16_t changes = static_cast<uint16_t>(decimal(sync->numberOfChanges));
  // Cleared first, so that after an unknown Sync its Add, Replace and Delete are skipped instead
  // of landing in the previous database.
  ws->currentDb = nullptr;
  const char* src = locOf(sync->source);
  SyncDBInfo* found = nullptr;
  if (src != nullptr) {
    for (ListNode* n = ws->databases->first; n; n = n->next) {
      auto* db = static_cast<SyncDBInfo*>(n->element);
      size_t len = db->serverURI ? std::strlen(db->serverURI) : 0;
      // The configured URI has to be a prefix of the source: "./card" accepts "./card/dev". The
      // first fit in list order wins. The len test keeps an unset URI from matching everything.
      if (len > 0 && std::strncmp(db->serverURI, src, len) == 0) {
        found = db;
        break;
      }
    }
  }
  if (found) {
    ws->currentDb = found;
    // A missing or unreadable count reads as 0 and leaves the counter alone.
    if (changes)
      smldsProfileSetU32(ws->profile, smldsProfileBlock(found->dbType) + SB_SERVER_CHANGES,
                         changes);
    progress(serverProgressCode(found->dbType));
  }
  Status* s = smldsBuildMakeStatus(ws, sync->cmdID, "Sync", found ? "200" : "500");
  if (s) {
    addRef(&s->targetRef, locOf(sync->target));
    addRef(&s->sourceRef, src);
  }
  queueStatus(ws, s, sync->noResp);
  return 0;
}

// Passes an item through whole or collects its chunks in ws->inLargeData, and tells the caller
// which by an SMLDS_LO code. Only WHOLE and COMPLETE hand out *data, which the caller then owns.
// One object can be open at a time. With a declared size of 10, chunks of 4 and 4 give FIRST and
// MORE; after that a last chunk of 2 gives COMPLETE, a last chunk of 1 TOO_SHORT and a chunk of 3
// TOO_LONG.
int smldsHandleLargeObject(WorkSpace* ws, const Item* item, uint8_t** data, uint32_t* length,
                           const Meta* commandMeta) {
  *data = nullptr;
  *length = 0;
  const uint8_t* bytes = item->data ? reinterpret_cast<const uint8_t*>(item->data->data) : nullptr;
  uint32_t n = item->data && item->data->data ? item->data->length : 0;
  if (!ws->inLargeObject) {
    if (!item->moreData) {
      *data = copyBytes(bytes, n);
      *length = n;
      return SMLDS_LO_WHOLE;
    }
    // The item's own Meta wins over that of the command; the same goes for the type below.
    const char* sizeText = item->meta && item->meta->size ? item->meta->size
                           : commandMeta                   ? commandMeta->size
                                                           : nullptr;
    uint32_t declared = 0;
    if (sizeText == nullptr || *sizeText == '\0') return SMLDS_LO_NO_SIZE;
    if (!mxcWbxmlMetaSizeRead(sizeText, &declared)) {
      // Digits that do not fit the cap are a size too big; anything else is no size.
      bool digits = true;
      for (const char* c = sizeText; *c; ++c) digits = digits && *c >= '0' && *c <= '9';
      return digits ? SMLDS_LO_OVER_CAP : SMLDS_LO_NO_SIZE;
    }
    if (declared == 0) return SMLDS_LO_NO_SIZE;
    if (n > declared) return SMLDS_LO_TOO_LONG;
    // The buffer gets the declared size at once, so a size that cannot be had is refused on the
    // first chunk, before the object is marked open.
    if (mxcBufferCreate(&ws->inLargeData, declared) != MXC_OK) return SMLDS_LO_OVER_CAP;
    mxcBufferAppend(ws->inLargeData, bytes, n);
    ws->inLargeObject = 1;
    ws->inLargeSize = declared;
    ws->inLargeLuid = dup(itemKey(item));
    std::free(ws->inLargeType);
    const char* type = item->meta && item->meta->type ? item->meta->type
                       : commandMeta                  ? commandMeta->type
                                                      : nullptr;
    ws->inLargeType = dup(type);
    return SMLDS_LO_FIRST;
  }
  const char* key = itemKey(item);
  // A chunk for another item means that the open one was not finished. The first test catches a
  // key on one side only, so strcmp never sees null.
  if ((key == nullptr) != (ws->inLargeLuid == nullptr) ||
      (key && std::strcmp(key, ws->inLargeLuid) != 0)) {
    closeLargeObject(ws);
    return SMLDS_LO_OTHER_ITEM;
  }
  uint32_t total = mxcBufferGetSize(ws->inLargeData);
  // total is never above inLargeSize, as each chunk is checked before it is added, so the
  // subtraction cannot wrap. With 10 declared and 7 held, a chunk of 4 fails because 4 > 3.
  if (n > ws->inLargeSize - total) {
    closeLargeObject(ws);
    return SMLDS_LO_TOO_LONG;
  }
  mxcBufferAppend(ws->inLargeData, bytes, n);
  total += n;
  if (item->moreData) return SMLDS_LO_MORE;
  if (total != ws->inLargeSize) {
    closeLargeObject(ws);
    return SMLDS_LO_TOO_SHORT;
  }
  *data = copyBytes(mxcBufferGetData(ws->inLargeData, 0), total);
  *length = total;
  // Only after the copy, as this frees the buffer the bytes come from.
  closeLargeObject(ws);
  return SMLDS_LO_COMPLETE;
}

namespace {

// Shared by Add and Replace, which differ in the queue and the command name. Whole items are
// queued without a Status, because their result is known only once smldsApplyReceivedItems has
// stored them; chunks and size errors are answered here.
int handleAddLayout(WorkSpace* ws, Add* cmd, bool replace) {
  if (ws->decodeFault || ws->currentDb == nullptr || cmd->item == nullptr) return 0;
  const char* name = replace ? "Replace" : "Add";
  char cmdId[20];
  if (!copyField(ws, cmdId, sizeof(cmdId), cmd->cmdID, "CmdID")) return 0;
  ListInfo* queue = replace ? ws->receivedReplaces : ws->receivedAdds;
  for (ListNode* n = cmd->item->first; n; n = n->next) {
    auto* item = static_cast<Item*>(n->element);
    const char* type = item->meta && item->meta->type ? item->meta->type
                       : cmd->meta                    ? cmd->meta->type
                                                      : nullptr;
    // Checked before the chunk logic, so a type that does not fit stops the command before this
    // item opens an object or allocates anything.
    char typeField[68] = "";
    if (type && !copyField(ws, typeField, sizeof(typeField), type, "Meta Type")) return 0;
    // A second round follows only SMLDS_LO_OTHER_ITEM, which closes the open object. The next call
    // cannot give that result again, so two rounds are enough.
    for (int again = 0; again < 2; ++again) {
      uint8_t* data = nullptr;
      uint32_t length = 0;
      // Read before the call, because completing an object resets the flag.
      bool wasOpen = ws->inLargeObject != 0;
      int r = smldsHandleLargeObject(ws, item, &data, &length, cmd->meta);
      const char* code = nullptr;
      switch (r) {
        case SMLDS_LO_WHOLE:
        case SMLDS_LO_COMPLETE: {
          auto* it = static_cast<SyncItemInfo*>(std::calloc(1, sizeof(SyncItemInfo)));
          if (it == nullptr) {
            std::free(data);
            break;
          }
          it->data = data;
          it->length = length;
          // Database, noResp and command id are kept in the record, since the Status is built
          // later from it alone.
          it->db = ws->currentDb;
          it->noResp = cmd->noResp;
          std::memcpy(it->cmdId, cmdId, sizeof(cmdId));
          if (typeField[0]) {
            std::memcpy(it->type, typeField, sizeof(typeField));
          } else if (wasOpen && ws->inLargeType) {
            // The last chunk may come without a type, and the one remembered from the first chunk
            // is used. Without the wasOpen test a whole item could pick up the type of an earlier
            // object.
            std::snprintf(it->type, sizeof(it->type), "%s", ws->inLargeType);
          }
          it->serverLuid = dup(locOf(item->source));
          // For a Replace the target is the phone's id, which finds the map entry later. An Add
          // without one gives 0 here and gets its id when it is applied.
          it->localLuid = decimal(locOf(item->target));
          it->targetParent = decimal(item->targetParent);
          it->sourceParent = dup(item->sourceParent);
          if (mxcListAppend(queue, it) != MXC_OK) {
            smldsGlobalDeleteSyncItemInfo(it);
            break;
          }
          ws->receivedItems = 1;
          break;
        }
        case SMLDS_LO_FIRST:
        case SMLDS_LO_MORE: {
          // Index 8 is alert 222, which asks the server for the next message and so for the rest
          // of the object; 213 tells it that this chunk is buffered.
          Alert* a = smldsBuildMakeAlert(ws, ws->currentDb, 8);
          if (a && mxcListAppend(ws->alerts, a) != MXC_OK) mxcWbxmlDeleteAlert(a);
          code = "213";
          break;
        }
        // In SyncML 424 is a size mismatch, 411 a required size that is missing and 416 a size too
        // big.
        case SMLDS_LO_TOO_LONG:
        case SMLDS_LO_TOO_SHORT: code = "424"; break;
        case SMLDS_LO_NO_SIZE: code = "411"; break;
        case SMLDS_LO_OVER_CAP: code = "416"; break;
        case SMLDS_LO_OTHER_ITEM: {
          // Index 9 is alert 223: the end of the earlier object did not arrive.
          Alert* a = smldsBuildMakeAlert(ws, ws->currentDb, 9);
          if (a && mxcListAppend(ws->alerts, a) != MXC_OK) mxcWbxmlDeleteAlert(a);
          continue;  // handle this item again, now with no object open
        }
        default: break;
      }
      if (code) {
        Status* s = smldsBuildMakeStatus(ws, cmdId, name, code);
        if (s) addRef(&s->sourceRef, locOf(item->source));
        queueStatus(ws, s, cmd->noResp);
      }
      break;
    }
  }
  return 0;
}

}  // namespace

int smldsHandleCmdAdd(WorkSpace* ws, Add* add) {
  SYNCML_TRACE();
  return handleAddLayout(ws, add, false);
}

int smldsHandleCmdReplace(WorkSpace* ws, Replace* replace) {
  SYNCML_TRACE();
  return handleAddLayout(ws, replace, true);
}

// Queues as handleAddLayout does, but without data or chunks. The Status waits for
// smldsApplyDeleteItem.
int smldsHandleCmdDelete(WorkSpace* ws, Delete* del) {
  SYNCML_TRACE();
  if (ws->decodeFault || ws->currentDb == nullptr || del->item == nullptr) return 0;
  char cmdId[20];
  if (!copyField(ws, cmdId, sizeof(cmdId), del->cmdID, "CmdID")) return 0;
  for (ListNode* n = del->item->first; n; n = n->next) {
    auto* item = static_cast<Item*>(n->element);
    auto* it = static_cast<SyncItemInfo*>(std::calloc(1, sizeof(SyncItemInfo)));
    if (it == nullptr) return 0;
    it->localLuid = decimal(locOf(item->target));
    it->targetParent = decimal(item->targetParent);
    it->sourceParent = dup(item->sourceParent);
    it->serverLuid = dup(locOf(item->source));
    std::memcpy(it->cmdId, cmdId, sizeof(cmdId));
    it->noResp = del->noResp;
    it->db = ws->currentDb;
    if (mxcListAppend(ws->receivedDeletes, it) != MXC_OK) {
      smldsGlobalDeleteSyncItemInfo(it);
      continue;
    }
    ws->receivedItems = 1;
  }
  return 0;
}

// Serves the device information alone, and only under the name that fits the session: version 2
// goes with devinf11, version 3 with devinf12. Any other target, or a failed encoding, gets 404.
// Items after the first are not looked at.
int smldsHandleCmdGet(WorkSpace* ws, Get* get) {
  SYNCML_TRACE();
  if (ws->decodeFault) return 0;
  void* first = nullptr;
  if (get->item == nullptr || mxcListGetFirst(get->item, &first) != MXC_OK || !first) {
    MXC_LOG("ERROR : Not found GetItem");
    return 0;
  }
  const char* t = locOf(static_cast<Item*>(first)->target);
  const char* code = "404";
  if (t && ((ws->version == 2 && std::strcmp(t, "./devinf11") == 0) ||
            (ws->version == 3 && std::strcmp(t, "./devinf12") == 0))) {
    uint8_t* devinf = nullptr;
    uint32_t length = 0;
    if (smldsBuildEncodeDevInf(ws, &devinf, &length) == MXC_OK) {
      // One Results is held at a time, so an earlier one has to go before the pointer is
      // overwritten.
      mxcWbxmlDeleteResults(ws->pendingResults);
      ws->pendingResults = smldsBuildMakeResults(ws, get->cmdID, devinf, length);
      std::free(devinf);
      code = "200";
    }
  }
  queueStatus(ws, smldsBuildMakeStatus(ws, get->cmdID, "Get", code), get->noResp);
  return 0;
}

int smldsHandleSyncBodyEnd(WorkSpace* ws, uint32_t final) {
  // Recorded even when the decode failed, while the package state below is then left alone.
  ws->serverFinal = final;
  if (ws->decodeFault) return 0;
  if (ws->packageState == SMLDS_PKG_SERVER_MODS && final && ws->headerStatus == 0) {
    bool mapPending = mxcListGetCount(ws->maps) != 0;
    for (ListNode* n = ws->databases->first; n; n = n->next)
      mapPending = mapPending || static_cast<SyncDBInfo*>(n->element)->pendingMap != nullptr;
    // A single Status is the one for SyncHdr, so with no map and no received item there is nothing
    // to report and the session is finished. One item received, or a second Status, is enough to
    // need the mapping package.
    ws->packageState = (mxcListGetCount(ws->statuses) == 1 && !mapPending && !ws->receivedItems)
                           ? SMLDS_PKG_FINISHED
                           : SMLDS_PKG_MAPPING;
  }
  return 0;
}

// ---- applying received items ----

namespace {

void counterUp(WorkSpace* ws, SyncDBInfo* db, uint32_t field) {
  uint32_t o = smldsProfileBlock(db->dbType) + field;
  smldsProfileSetU32(ws->profile, o, smldsProfileGetU32(ws->profile, o) + 1);
}

// targetRef picks the id the server can use: its own id for an Add, as it does not know the
// phone's yet, and for Replace and Delete the local LUID it sent.
void itemStatusQueue(WorkSpace* ws, SyncItemInfo* it, const char* cmd, const char* code,
                     bool targetRef) {
  Status* s = smldsBuildMakeStatus(ws, it->cmdId, cmd, code);
  if (s == nullptr) return;
  if (targetRef) {
    // The largest value, 4294967295, has ten digits, so 16 bytes are enough.
    char luid[16];
    std::snprintf(luid, sizeof(luid), "%u", it->localLuid);
    addRef(&s->targetRef, luid);
  } else {
    addRef(&s->sourceRef, it->serverLuid);
  }
  queueStatus(ws, s, it->noResp);
}

// The text the phone now holds for an item, as the next reconciliation will read it.
void keepDigest(WorkSpace* ws, uint8_t dbType, uint32_t index, SyncItemInfo* it) {
  // The text is read back because the adapter may store it in another form; a digest of the
  // server's text would then differ and look like a change on the phone. If the read fails, the
  // received text has to do.
  char* text = nullptr;
  uint32_t length = 0;
  if (smldsDBGetItem(ws, dbType, it->pimLuid, &text, &length) == 0 && text != nullptr)
    smldsUpdateSetDigest(dbType, index, text, length);
  else if (it->data)
    smldsUpdateSetDigest(dbType, index, it->data, it->length);
  std::free(text);
}

}  // namespace

void smldsApplyAddItem(WorkSpace* ws, SyncItemInfo* it) {
  SYNCML_TRACE();
  SyncDBInfo* db = it->db;
  uint8_t t = db->dbType;
  // The map entry is found before the item is stored, so that a full table never leaves
  // an item on the phone that no entry ties to the server's.
  int32_t index = smldsUpdateFindEmptyMapTableIndex(t);
  // Stays 510 if no free entry was found; the item is then not stored at all.
  const char* code = "510";
  if (index >= 0) {
    int rc = smldsDBAddItem(ws, t, it);
    switch (rc) {
      case 0: {
        // The server is given this local LUID, not the PIM id. The category bits are or-ed in, so
        // that smldsUpdateGetCategory can read the category back from it on a later Replace or
        // Delete.
        uint32_t luid = smldsUpdateNextLocalLuid(t) | smldsUpdateGetCategoryBits(t, it->category);
        it->localLuid = luid;
        it->mapIndex = static_cast<uint32_t>(index);
        smldsUpdateSaveMapInfo(t, it->targetParent, luid, it->pimLuid, it->mapIndex,
                               SMLDS_MAP_SYNC_ADD);
        // Follows the saving of the entry, as the digest belongs to it.
        keepDigest(ws, t, it->mapIndex, it);
        char text[16];
        std::snprintf(text, sizeof(text), "%u", luid);
        // Ties the server's id to the new local LUID, which the server can then name in a later
        // Replace or Delete.
        smldsBuildAddMapItem(ws, db, text, it->serverLuid);
        smldsUpdateSaveUpdateList(0, t, it->pimLuid, it->category);
        counterUp(ws, db, SB_SERVER_ADDS);
        code = "201";
        break;
      }
      case 2: code = "500"; break;
      case 3: code = "420"; break;
      case 4: code = "418"; break;
      default: code = "510"; break;
    }
  }
  itemStatusQueue(ws, it, "Add", code, false);
}

void smldsApplyReplaceItem(WorkSpace* ws, SyncItemInfo* it) {
  SYNCML_TRACE();
  SyncDBInfo* db = it->db;
  uint8_t t = db->dbType;
  // An id without a map entry gets 404; the item is not added in its place.
  int32_t index = smldsUpdateFindMapIndexByLocalLuid(t, it->localLuid);
  if (index < 0) {
    itemStatusQueue(ws, it, "Replace", "404", true);
    return;
  }
  SyncMapEntry e;
  smldsUpdateReadMapEntry(t, static_cast<uint32_t>(index), &e);
  // These values come from the entry: the server sends only the local LUID, while the database
  // calls below need the PIM id.
  it->mapIndex = static_cast<uint32_t>(index);
  it->pimLuid = e.pimLuid;
  it->category = smldsUpdateGetCategory(t, e.localLuid);
  const char* code = nullptr;
  int rc = -1;
  // A 2 means that the item was moved by delete and add, 3 or 4 that this failed. With 0 or 1 code
  // stays null and the plain replace below runs.
  if (t == SMLDS_DB_CALENDAR) {
    int c = smldsDBIsDifferentCalendarCategory(ws, t, it);
    if (c == 2) {
      // Deleted and added again under a new PIM id: the entry follows it.
      e.pimLuid = it->pimLuid;
      smldsUpdateWriteMapEntry(t, it->mapIndex, &e);
      keepDigest(ws, t, it->mapIndex, it);
      code = "200";
    } else if (c == 3 || c == 4) {
      code = "510";
    }
  }
  if (code == nullptr) {
    rc = smldsDBReplaceItem(ws, t, it);
    bool added = false;
    // 5 is not found: the phone no longer has the item under this id, so it is added. On success
    // rc stays 5 and added carries the outcome, hence the tests of added below.
    if (rc == 5) {
      int a = smldsDBAddItem(ws, t, it);
      if (a == 0) {
        added = true;
      } else {
        rc = a == 5 ? 5 : a;
      }
    }
    if (rc == 0 && !added) {
      smldsUpdateSaveMapInfo(t, 0, 0, 0, it->mapIndex, SMLDS_MAP_SYNC_REPLACE);
      smldsUpdateSaveUpdateList(1, t, it->pimLuid, it->category);
      keepDigest(ws, t, it->mapIndex, it);
      code = "200";
    } else if (rc == 1 || added) {
      // The phone had lost the item and stored it anew: the entry keeps the local LUID
      // the server knows and takes the new PIM id.
      smldsUpdateReadMapEntry(t, it->mapIndex, &e);
      e.pimLuid = it->pimLuid;
      smldsUpdateWriteMapEntry(t, it->mapIndex, &e);
      smldsUpdateSaveMapInfo(t, 0, 0, 0, it->mapIndex, SMLDS_MAP_SYNC_REPLACE);
      smldsUpdateSaveUpdateList(0, t, it->pimLuid, it->category);
      keepDigest(ws, t, it->mapIndex, it);
      code = "201";
    } else {
      switch (rc) {
        case 2: code = "500"; break;
        case 3: code = "420"; break;
        case 4: code = "500"; break;
        case 5: code = "404"; break;
        case 6: code = "510"; break;
        default: code = "500"; break;
      }
    }
  }
  // Both codes count as a replace, since that is what the server sent, even when the phone had to
  // add the item.
  if (!std::strcmp(code, "200") || !std::strcmp(code, "201")) counterUp(ws, db, SB_SERVER_REPLACES);
  itemStatusQueue(ws, it, "Replace", code, true);
}

void smldsApplyDeleteItem(WorkSpace* ws, SyncItemInfo* it) {
  SYNCML_TRACE();
  SyncDBInfo* db = it->db;
  uint8_t t = db->dbType;
  int32_t index = smldsUpdateFindMapIndexByLocalLuid(t, it->localLuid);
  if (index < 0) {
    // 211 is SyncML's "item not deleted": without a map entry there is nothing to remove.
    itemStatusQueue(ws, it, "Delete", "211", true);
    return;
  }
  SyncMapEntry e;
  smldsUpdateReadMapEntry(t, static_cast<uint32_t>(index), &e);
  it->pimLuid = e.pimLuid;
  it->category = smldsUpdateGetCategory(t, e.localLuid);
  int rc = smldsDBDeleteItem(ws, t, it);
  // Stays 500 for other results. The map entry is kept then, so that a later Delete can still find
  // the item.
  const char* code = "500";
  if (rc == 0 || rc == 5) {
    // Gone from the phone either way: the entry goes too.
    smldsUpdateSaveMapInfo(t, 0, 0, 0, static_cast<uint32_t>(index), SMLDS_MAP_SYNC_DELETE);
    // Only a delete that took place is counted and put on the update list; an item already missing
    // gets 211.
    if (rc == 0) {
      smldsUpdateSaveUpdateList(2, t, it->pimLuid, it->category);
      counterUp(ws, db, SB_SERVER_DELETES);
      code = "200";
    } else {
      code = "211";
    }
  }
  itemStatusQueue(ws, it, "Delete", code, true);
}

// Handles one item and returns 1, or returns 0 once all three lists are empty, so it is to be
// called again until it gives 0. The list order makes a replace wait for the queued deletes and an
// add for both.
int smldsApplyReceivedItems() {
  WorkSpace* ws = smldsGlobalGetWorkSpace();
  if (ws == nullptr) return 0;
  ListInfo* lists[] = {ws->receivedDeletes, ws->receivedReplaces, ws->receivedAdds};
  for (int k = 0; k < 3; ++k) {
    void* e = nullptr;
    if (mxcListTakeFirst(lists[k], &e) != MXC_OK || e == nullptr) continue;
    auto* it = static_cast<SyncItemInfo*>(e);
    // An item without a database is dropped without a Status, yet still counts as handled.
    if (it->db != nullptr) {
      if (k == 0) smldsApplyDeleteItem(ws, it);
      if (k == 1) smldsApplyReplaceItem(ws, it);
      if (k == 2) smldsApplyAddItem(ws, it);
    }
    // The item is off its list by now, so it has no other owner and is freed here, after its
    // Status has been queued.
    smldsGlobalDeleteSyncItemInfo(it);
    return 1;
  }
  if (ws->currentDb) progress(serverProgressCode(ws->currentDb->dbType));
  return 0;
}

void smldsHandleInstallSlots(WbxmlDecoder* d, bool zero) {
  if (d == nullptr) return;
  WbxmlDecoderCallbacks& c = d->callbacks;
  // Every slot is reset first, so switching between the two modes leaves no handler of the other
  // behind. With zero set, only the header and the Alert are served.
  c = WbxmlDecoderCallbacks{};
  c.syncHdr = smldsHandleCmdSyncHeader;
  if (zero) {
    c.alert = smldsHandleCmdZeroAlert;
    return;
  }
  c.bodyStart = smldsHandleNoOp;
  c.bodyEnd = smldsHandleSyncBodyEnd;
  c.atomicStart = handleNone<Atomic>;
  c.atomicEnd = smldsHandleNoOp;
  c.syncStart = smldsHandleCmdSync;
  // Add, Replace and Delete after the end of a Sync belong to no database.
  c.syncEnd = [](WorkSpace* ws) {
    ws->currentDb = nullptr;
    return 0;
  };
  c.sequenceStart = handleNone<Sequence>;
  c.sequenceEnd = smldsHandleNoOp;
  c.alert = smldsHandleCmdAlert;
  c.status = smldsHandleCmdStatus;
  c.add = smldsHandleCmdAdd;
  c.del = smldsHandleCmdDelete;
  c.replace = smldsHandleCmdReplace;
  c.get = smldsHandleCmdGet;
  c.put = handleNone<Put>;
  c.map = handleNone<Map>;
  c.results = handleNone<Results>;
  c.copy = handleNone<Copy>;
  c.exec = handleNone<Exec>;
  c.move = handleNone<Move>;
  c.search = handleNone<Search>;
}
