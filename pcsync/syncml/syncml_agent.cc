/*
 * Runs a SyncML session as a state machine on the task loop. A run request is stored, the sync
 * state is set, and the workspace and transport are built. Transport events then become agent
 * events that decode the server's message and send the next one, chosen by packageState in the
 * global workspace. Errors and completion both lead to SMLDS_EVT_END, which saves the results in
 * the profile before the workspace is deleted. A nonzero sync state means that a session runs.
 */
#include "syncml_agent.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mxc_credential.h"
#include "mxc_file.h"
#include "mxc_log.h"
#include "mxc_obex_calls.h"
#include "mxc_task.h"
#include "syncml_build.h"
#include "syncml_handle.h"
#include "syncml_log.h"
#include "syncml_update.h"

namespace {

// Filled only while no sync runs, so a request that arrives during a session can't change its
// profile, mode or start type.
SyncRunRequest g_run{};

// Copies a text cut to the field, always terminated.
void copyText(char* out, size_t size, const char* in) {
  size_t n = strnlen(in, size - 1);
  std::memcpy(out, in, n);
  out[n] = '\0';
}

void post(uint32_t event, uint32_t param) { mxcMessagePost(MXC_MSG_SYNC_AGENT, event, param); }

// Gives the parameter of SMLDS_EVT_END as the distance from SMLDS_ERR_GENERAL: that error itself
// gives 0, the code three above it gives 3. Lower codes also give 0.
uint32_t abortFor(MXC_ERROR e) { return e >= SMLDS_ERR_GENERAL ? static_cast<uint32_t>(e - SMLDS_ERR_GENERAL) : 0; }

// Returns null only when memory runs out. A slot out of range or a failed read gives a zero-filled
// profile; the memset drops bytes that a broken read may have left.
SyncProfile* newProfile(uint8_t slot) {
  auto* p = static_cast<SyncProfile*>(std::calloc(1, sizeof(SyncProfile)));
  if (p != nullptr && slot < kSyncProfileSlots && smldsAgentReadProfile(slot, p) != MXC_OK)
    std::memset(p, 0, sizeof(SyncProfile));
  return p;
}

// A decoder failure: the position and the bytes not decoded.
MXC_ERROR decodeFailed(WorkSpace* ws) {
  uint32_t pos = mxcWbxmlDecoderGetPosition(ws->decoder);
  MXC_LOG("ERROR : wbxml Handle error : position = %u", pos);
  ByteBuffer* b = ws->decoder->buffer;
  uint32_t size = mxcBufferGetSize(b);
  if (pos < size) mxcLogHexDump("smldsagent", mxcBufferGetData(b, pos), size - pos);
  return SMLDS_ERR_GENERAL;
}

// A message counts as handled only if the decoder succeeds and decodeFault is still 0. The flag is
// cleared first so that a fault from an earlier message can't fail this one.
MXC_ERROR runDecoder(WorkSpace* ws, ByteBuffer* message) {
  ws->decodeFault = 0;
  if (mxcWbxmlDecoderStructInit(ws->decoder, message) != MXC_OK) return decodeFailed(ws);
  if (mxcWbxmlDecoder(ws->decoder) != MXC_OK) return decodeFailed(ws);
  if (ws->decodeFault) {
    MXC_LOG("ERROR : wbxml Handle error : a server field does not fit");
    return SMLDS_ERR_GENERAL;
  }
  return MXC_OK;
}

// Block numbers start at 1. An end time goes into every block, another field only into enabled
// ones. Only the profile in memory changes; smldsAgentSyncEnd writes it to the store.
void stampBlocks(SyncProfile* p, uint32_t field) {
  char now[kSbTimeSize];
  smldsBuildLocalTime(now, sizeof(now));
  for (uint8_t t = 1; t <= kSmldsDbCount; ++t) {
    uint32_t b = smldsProfileBlock(t);
    if (field == SB_END_TIME || smldsProfileGetU32(p, b + SB_ENABLED) == 1)
      smldsProfileSetText(p, b + field, kSbTimeSize, now);
  }
}

MXC_ERROR encodeMessage(WorkSpace* ws) {
  if (mxcWbxmlEncoderStructInit(ws->encoder) != MXC_OK || mxcWbxmlEncoder(ws->encoder) != MXC_OK) {
    MXC_LOG("ERROR : wbxml build error");
    return SMLDS_ERR_GENERAL;
  }
  return MXC_OK;
}

}  // namespace

MXC_ERROR smldsAgentReadProfile(uint8_t slot, SyncProfile* p) {
  if (slot >= kSyncProfileSlots) return MXC_ERR_FILE_NOT_EXIST;
  return smldsFileRead(SYNCML_FILE_SYNCINFO_FIRST + slot, -1, p->bytes, kSyncProfileSize);
}

MXC_ERROR smldsAgentWriteProfile(uint8_t slot, const SyncProfile* p) {
  if (slot >= kSyncProfileSlots) return MXC_ERR_FILE_NOT_EXIST;
  return smldsFileWrite(SYNCML_FILE_SYNCINFO_FIRST + slot, -1, p->bytes, kSyncProfileSize);
}

SyncRunRequest smldsAgentGetRunRequest() { return g_run; }

// Decodes a body outside a session, in a temporary workspace around the slot's profile. As the
// workspace is global, this is refused while a sync runs. The profile is stored whatever the
// decoder returned.
MXC_ERROR smldsAgentHandleZeroPacket(ByteBuffer* body, int profileIndex) {
  MXC_LOG("smldsAgentHandleZeroPacket");
  if (profileIndex < 0 || profileIndex >= static_cast<int>(kSyncProfileSlots))
    return SMLDS_ERR_GENERAL;
  uint8_t slot = static_cast<uint8_t>(profileIndex);
  if (smldsGlobalGetSyncState() != 0) {
    MXC_LOG("smldsAgentHandleZeroPacket : a sync runs");
    return SMLDS_ERR_GENERAL;
  }
  SyncProfile* p = newProfile(slot);
  if (p == nullptr) return SMLDS_ERR_GENERAL;
  WorkSpace* ws = smldsGlobalCreateWorkSpace(p);
  if (ws == nullptr) return SMLDS_ERR_GENERAL;
  ws->profileIndex = slot;
  smldsHandleInstallSlots(ws->decoder, true);
  MXC_ERROR rc = runDecoder(ws, body);
  smldsAgentWriteProfile(slot, ws->profile);
  smldsGlobalDeleteWorkSpace();
  return rc;
}

// The state must be set before the post, because SMLDS_EVT_INIT is dropped while the state is 0. A
// syncMode of 0 therefore starts no session.
void smldsAgentRunSync(uint16_t profileIndex, uint8_t startType, uint8_t syncMode) {
  MXC_LOG("smldsAgentRunSync nProfileIndex=%d, nSyncStartType=%d, nSyncMode=%d", profileIndex,
          startType, syncMode);
  smldsGlobalSetSyncProgress(0);
  smldsGlobalSetSyncState(syncMode);
  if (startType >= 1 && startType <= 4) post(SMLDS_EVT_INIT, 0);
}

// Passed to mxcTransportStructCreate as the initialiser. It takes the connection type from the
// global workspace, so smldsAgentInit must create that first; without one the type is 0.
void smldsAgentInitTransportInfo(TransportInfo* t) {
  SYNCML_TRACE();
  WorkSpace* ws = smldsGlobalGetWorkSpace();
  uint8_t kind = ws ? ws->profile->bytes[SP_CONNECTION] : 0;
  t->app_type = kSmldsAppType;
  t->network_type = kind;
  mxcBufferCreate(&t->send, 1024);
  mxcBufferCreate(&t->receive, 1024);
  t->timeout_ticks = kind == MXC_NETWORK_OBEX ? 600 : 1200;
  t->retry_count = 1;
  t->retry_limit = 1;
  t->initial_connect = 1;
  t->bIsHeadReceive = 0;
  t->notify = smldsAgentNetworkHandler;
}

// Sets up the profile, workspace, credentials and handlers before the transport, whose connected
// event leads to the first message. On failure the workspace may remain; the handler then posts
// SMLDS_EVT_END, which deletes it.
MXC_ERROR smldsAgentInit(uint8_t profileIndex) {
  SYNCML_TRACE();
  SyncProfile* p = newProfile(profileIndex);
  if (p == nullptr) return SMLDS_ERR_GENERAL;
  WorkSpace* ws = smldsGlobalCreateWorkSpace(p);
  if (ws == nullptr) return SMLDS_ERR_GENERAL;
  ws->profileIndex = profileIndex < kSyncProfileSlots ? profileIndex : 0;
  SyncDeviceInfo info{};
  const SyncPimOps* ops = smldsDBGetPimOps();
  if (ops->deviceInfo && ops->deviceInfo(&info) == 0)
    std::snprintf(ws->sourceURI, sizeof(ws->sourceURI), "%s", info.deviceId);
  uint8_t kind = p->bytes[SP_CONNECTION];
  char plain[kMxcCredentialMax + 1];
  char stored[kSpServerUriSize];
  if (kind == MXC_NETWORK_OBEX || kind == MXC_NETWORK_NAME_QUERY || kind == MXC_NETWORK_DIRECT) {
    bool obex = kind == MXC_NETWORK_OBEX;
    ws->maxMsgSize = obex ? 7168 : 5120;
    smldsProfileGetText(p, obex ? SP_OBEX_USER : SP_NET_USER, kSpUserSize, stored, sizeof(stored));
    mxcUtilDecodeCredential(stored, plain);
    copyText(ws->userName, sizeof(ws->userName), plain);
    smldsProfileGetText(p, obex ? SP_OBEX_PASSWORD : SP_NET_PASSWORD,
                        obex ? kSpUserSize : kSpNetPasswordSize, stored, sizeof(stored));
    mxcUtilDecodeCredential(stored, plain);
    copyText(ws->password, sizeof(ws->password), plain);
    std::memset(plain, 0, sizeof(plain));
    std::memset(stored, 0, sizeof(stored));
    if (obex) {
      std::snprintf(ws->targetURI, sizeof(ws->targetURI), "%s", "OBEX://:80");
    } else {
      smldsProfileGetText(p, SP_SERVER_URI, kSpServerUriMax + 1, ws->targetURI,
                          sizeof(ws->targetURI));
    }
    ws->networkFlag = obex ? 0 : 1;
  }
  char now[20];
  smldsBuildLocalTime(now, sizeof(now));
  std::snprintf(ws->sessionId, sizeof(ws->sessionId), "%s%s", ws->userName, now);
  smldsHandleInstallSlots(ws->decoder, false);
  smldsBuildInstallSlots(ws->encoder);
  MXC_ERROR rc = mxcTransportStructCreate(smldsAgentInitTransportInfo);
  if (rc == MXC_OK) rc = mxcTransportInit(kSmldsAppType);
  mxcErrorLog(rc);
  return rc;
}

// Changes a copy read from the store, not ws->profile. The handler marks type 3 before the first
// message, so a session that never reaches smldsAgentSyncEnd leaves 3 in the file; a normal end
// overwrites it.
void smldsAgentMarkSyncType(uint8_t syncType) {
  WorkSpace* ws = smldsGlobalGetWorkSpace();
  if (ws == nullptr) return;
  SyncProfile stored{};
  if (smldsAgentReadProfile(ws->profileIndex, &stored) != MXC_OK) return;
  for (uint8_t t = 1; t <= kSmldsDbCount; ++t) {
    uint32_t b = smldsProfileBlock(t);
    if (smldsProfileGetU32(&stored, b + SB_ENABLED) == 1) stored.bytes[b + SB_NEXT_SYNC_TYPE] = syncType;
  }
  smldsAgentWriteProfile(ws->profileIndex, &stored);
  std::memset(&stored, 0, sizeof(stored));
}

// Each database entry gets an alert with its own sync type. A single entry up to SMLDS_DB_TASKS
// with sync type 3 is enough to add a Put.
MXC_ERROR smldsAgentBuildFirstPacket() {
  SYNCML_TRACE();
  WorkSpace* ws = smldsGlobalGetWorkSpace();
  if (ws == nullptr) return SMLDS_ERR_GENERAL;
  // Message 1 may be built again after a challenge: start from the profile each time.
  mxcListClear(ws->databases, smldsGlobalDeleteSyncDbInfo);
  mxcListClear(ws->alerts, mxcWbxmlDeleteAlert);
  // currentDb may point into the list just cleared, so it is reset too.
  ws->currentDb = nullptr;
  smldsDBMakeSyncDBInfo(ws->databases);
  mxcWbxmlDeletePut(ws->pendingPut);
  ws->pendingPut = nullptr;
  bool slow = false;
  for (ListNode* n = ws->databases->first; n; n = n->next) {
    auto* db = static_cast<SyncDBInfo*>(n->element);
    if (db->dbType <= SMLDS_DB_TASKS && db->syncType == 3) slow = true;
  }
  if (slow) ws->pendingPut = smldsBuildMakePut(ws);
  for (ListNode* n = ws->databases->first; n; n = n->next) {
    auto* db = static_cast<SyncDBInfo*>(n->element);
    Alert* a = smldsBuildMakeAlert(ws, db, db->syncType);
    if (a && mxcListAppend(ws->alerts, a) != MXC_OK) mxcWbxmlDeleteAlert(a);
  }
  ws->suspend = 0;
  ws->commandCount = 0;
  ws->chunk = 0;
  return encodeMessage(ws);
}

// Unlike smldsAgentEncode, this leaves messageId as it is. The start time is stamped even if the
// send fails, but not if building does.
MXC_ERROR smldsAgentSendFirstPacket() {
  SYNCML_TRACE();
  MXC_ERROR rc = smldsAgentBuildFirstPacket();
  WorkSpace* ws = smldsGlobalGetWorkSpace();
  if (rc == MXC_OK && ws != nullptr) {
    if (mxcTransportSend(kSmldsAppType, mxcWbxmlEncoderGetBuffer(ws->encoder)) != MXC_OK)
      rc = SMLDS_ERR_TRANSPORT_SEND;
    stampBlocks(ws->profile, SB_START_TIME);
  }
  mxcErrorLog(rc);
  return rc;
}

MXC_ERROR smldsAgentBuildPacket() {
  SYNCML_TRACE();
  WorkSpace* ws = smldsGlobalGetWorkSpace();
  if (ws == nullptr) return SMLDS_ERR_GENERAL;
  ws->suspend = 0;
  ws->commandCount = 0;
  ws->chunk = 0;
  MXC_ERROR rc = encodeMessage(ws);
  if (rc != MXC_OK) return rc;
  // Tested after encoding, so the message just built still belongs to the client modifications and
  // the next one to SERVER_MODS. One unfinished database is enough to hold the state back.
  if (ws->packageState == SMLDS_PKG_CLIENT_MODS) {
    bool done = true;
    for (ListNode* n = ws->databases->first; n; n = n->next)
      done = done && static_cast<SyncDBInfo*>(n->element)->clientSyncDone;
    if (done) ws->packageState = SMLDS_PKG_SERVER_MODS;
  }
  return MXC_OK;
}

// The number is raised before building, so the encoder sees the new one. INIT at this point means
// that message 1 is built again after a challenge. A successful MAPPING message sets FINISHED, so
// the next call sends nothing and returns SMLDS_ERR_FINISHED, the error by which the handler
// learns that the session is over.
MXC_ERROR smldsAgentEncode() {
  MXC_LOG("smldsAgentEncode");
  WorkSpace* ws = smldsGlobalGetWorkSpace();
  if (ws == nullptr) return SMLDS_ERR_GENERAL;
  ws->messageId = static_cast<uint16_t>(ws->messageId + 1);
  MXC_ERROR rc = MXC_OK;
  switch (ws->packageState) {
    case SMLDS_PKG_FINISHED:
      rc = SMLDS_ERR_FINISHED;
      break;
    case SMLDS_PKG_INIT:
      rc = smldsAgentBuildFirstPacket();
      break;
    case SMLDS_PKG_MAPPING:
      rc = smldsAgentBuildPacket();
      if (rc == MXC_OK) ws->packageState = SMLDS_PKG_FINISHED;
      break;
    default:
      rc = smldsAgentBuildPacket();
      break;
  }
  if (rc == MXC_OK &&
      mxcTransportSend(kSmldsAppType, mxcWbxmlEncoderGetBuffer(ws->encoder)) != MXC_OK)
    rc = SMLDS_ERR_TRANSPORT_SEND;
  mxcErrorLog(rc);
  return rc;
}

// Handles the answer to message 1. Databases whose alerted flag is still 0 after decoding are
// ended and dropped, so they take no part in later messages.
MXC_ERROR smldsAgentHandleFirstPacket(ByteBuffer* message) {
  SYNCML_TRACE();
  WorkSpace* ws = smldsGlobalGetWorkSpace();
  if (ws == nullptr) return SMLDS_ERR_GENERAL;
  smldsGlobalLoadSyncFlags(ws->profile);
  for (ListNode* n = ws->databases->first; n; n = n->next)
    static_cast<SyncDBInfo*>(n->element)->alerted = 0;
  MXC_ERROR rc = runDecoder(ws, message);
  if (rc != MXC_OK) return rc;
  for (ListNode* n = ws->databases->first; n;) {
    auto* db = static_cast<SyncDBInfo*>(n->element);
    // Step on before the delete, which takes away the node that n would still point at.
    n = n->next;
    if (db->alerted) continue;
    smldsDBEnd(db->dbType);
    mxcListDelete(ws->databases, db, smldsGlobalDeleteSyncDbInfo);
  }
  // While a header status is set, the state stays at INIT, so message 1 can be built again. With
  // no database left, alert status 5 passes so that smldsAgentDecode reports SMLDS_ERR_ALERT_511
  // instead of SMLDS_ERR_NO_DATABASE.
  if (ws->headerStatus == 0) {
    if (mxcListGetCount(ws->databases) == 0) {
      if (ws->alertStatus != 5) return SMLDS_ERR_NO_DATABASE;
    } else {
      ws->packageState = SMLDS_PKG_CLIENT_MODS;
    }
  }
  return MXC_OK;
}

MXC_ERROR smldsAgentHandlePacket(ByteBuffer* message) {
  SYNCML_TRACE();
  WorkSpace* ws = smldsGlobalGetWorkSpace();
  if (ws == nullptr) return SMLDS_ERR_GENERAL;
  for (ListNode* n = ws->databases->first; n; n = n->next)
    static_cast<SyncDBInfo*>(n->element)->pendingMap = nullptr;
  return runDecoder(ws, message);
}

// Decodes the received message, then turns the statuses left in the workspace into one error.
// Header status outranks alert status, which outranks sync status: header 5 with alert 2 gives
// SMLDS_ERR_RETRY_LATER.
MXC_ERROR smldsAgentDecode() {
  MXC_LOG("smldsAgentDecode");
  WorkSpace* ws = smldsGlobalGetWorkSpace();
  if (ws == nullptr) return SMLDS_ERR_GENERAL;
  ByteBuffer* message = nullptr;
  if (mxcBufferCreate(&message, 1024) != MXC_OK) return SMLDS_ERR_TRANSPORT_RECEIVE;
  if (mxcTransportReceive(kSmldsAppType, message) != MXC_OK) {
    mxcBufferFree(message);
    return SMLDS_ERR_TRANSPORT_RECEIVE;
  }
  MXC_ERROR rc;
  if (ws->packageState == SMLDS_PKG_INIT) {
    rc = smldsAgentHandleFirstPacket(message);
    // A challenge is answered only once. Status 12 for message 1 falls to the default case below,
    // and the message is built again as number 2. A second 12 then becomes 2, which gives
    // SMLDS_ERR_AUTH.
    if (ws->headerStatus == 12 && ws->messageId > 1) ws->headerStatus = 2;
  } else {
    rc = smldsAgentHandlePacket(message);
  }
  mxcBufferFree(message);
  if (rc != MXC_OK) {
    mxcErrorLog(rc);
    return rc;
  }
  if (ws->itemStatus == 2) {
    mxcMessagePost(MXC_MSG_SYNC_RESULT, static_cast<uint32_t>(smldsGlobalGetSyncState()) << 16 | 8, 0);
    ws->itemStatus = 0;
  }
  if (ws->headerStatus != 0) {
    MXC_LOG("ERROR : Syncml Head error = %d", ws->headerStatus);
    switch (ws->headerStatus) {
      case 1: rc = SMLDS_ERR_GENERAL; break;
      case 2:
      case 7:
      case 8: rc = SMLDS_ERR_AUTH; break;
      case 3: rc = SMLDS_ERR_CRED_MISSING; break;
      case 4: rc = SMLDS_ERR_PAYMENT; break;
      case 5: rc = SMLDS_ERR_RETRY_LATER; break;
      case 6: rc = SMLDS_ERR_BUSY; break;
      case 10: rc = SMLDS_ERR_SERVER; break;
      case 11: rc = SMLDS_ERR_DATASTORE; break;
      default: rc = MXC_OK; break;  // 9, and 12: message 1 goes again with credentials
    }
  } else if (ws->alertStatus != 0) {
    MXC_LOG("ERROR : Syncml Alert error = %d", ws->alertStatus);
    switch (ws->alertStatus) {
      case 1: rc = SMLDS_ERR_NOT_SUPPORTED; break;
      case 2: rc = SMLDS_ERR_SERVER; break;
      case 3: rc = SMLDS_ERR_DATASTORE; break;
      case 4: rc = SMLDS_ERR_NO_DATABASE; break;
      case 5: rc = SMLDS_ERR_ALERT_511; break;
      default: break;
    }
  } else if (ws->syncStatus != 0) {
    MXC_LOG("ERROR : Syncml Sync error = %d", ws->syncStatus);
    if (ws->syncStatus == 5) rc = SMLDS_ERR_SERVER;
  }
  mxcErrorLog(rc);
  return rc;
}

// Records one database's outcome in its profile block. If the session never left INIT, only the
// end time changes, and the old anchor and sync type stay.
void smldsAgentSaveSyncResult(SyncDBInfo* db, uint32_t abortCode, const char* nextAnchor,
                              uint8_t packageState) {
  MXC_LOG("smldsAgentSaveSyncResult");
  WorkSpace* ws = smldsGlobalGetWorkSpace();
  if (ws == nullptr || db == nullptr || db->dbType < 1 || db->dbType > kSmldsDbCount) return;
  SyncProfile* p = ws->profile;
  uint32_t b = smldsProfileBlock(db->dbType);
  const SyncPimOps* ops = smldsDBGetPimOps();
  if (db->dbType == SMLDS_DB_CALENDAR && ops->calendarSyncDone) ops->calendarSyncDone();
  if (packageState != SMLDS_PKG_INIT) {
    MXC_LOG("smldsAgentSaveSyncResult : nAbortCode =%u", abortCode);
    const char* reset = "00000000T000000Z";
    // The defaults reset the anchor and ask for type 3 next time. Completion (13) after sync type
    // 3 stores next type 2 and result 2; after another type the block's next type is kept. A
    // time-out (19) with serverType 3 stores the new anchor but leaves the result at 1.
    const char* anchor = reset;
    uint8_t next = 3;
    uint8_t result = 1;
    if (abortCode == 11 || abortCode == SMLDS_ABORT_OBEX_ABORT) {
      result = 3;
    } else if (abortCode == SMLDS_ABORT_COMPLETED) {
      anchor = nextAnchor;
      next = db->syncType == 3 ? 2 : p->bytes[b + SB_NEXT_SYNC_TYPE];
      result = 2;
    } else if (abortCode == SMLDS_ABORT_TIMEOUT && ws->serverType == 3) {
      anchor = nextAnchor;
      next = 2;
    }
    smldsProfileSetText(p, b + SB_LAST_ANCHOR, kSbAnchorSize, anchor ? anchor : reset);
    p->bytes[b + SB_NEXT_SYNC_TYPE] = next;
    p->bytes[b + SB_LAST_RESULT] = result;
    p->bytes[SP_SUMMARY] = next;
  }
  char now[kSbTimeSize];
  smldsBuildLocalTime(now, sizeof(now));
  smldsProfileSetText(p, b + SB_END_TIME, kSbTimeSize, now);
}

// Results are saved while the database list and its anchors still exist, then the profile is
// written, and the workspace is deleted after that. Without a workspace it returns 1 and saves
// nothing.
int smldsAgentSyncEnd(uint32_t abortCode) {
  MXC_LOG("smldsAgentSyncEnd");
  WorkSpace* ws = smldsGlobalGetWorkSpace();
  if (ws == nullptr) return 1;
  smldsGlobalClearSyncState();
  for (ListNode* n = ws->databases->first; n; n = n->next) {
    auto* db = static_cast<SyncDBInfo*>(n->element);
    smldsAgentSaveSyncResult(db, abortCode, db->nextAnchor, ws->packageState);
    smldsDBEnd(db->dbType);
  }
  smldsGlobalSetSyncState(0);
  smldsUpdateSaveNotifyMapTable();
  // The nonce answers one challenge only.
  std::memset(ws->profile->bytes + SP_NONCE, 0, kSpNonceSize);
  smldsAgentWriteProfile(ws->profileIndex, ws->profile);
  uint8_t kind = ws->profile->bytes[SP_CONNECTION];
  smldsGlobalDeleteWorkSpace();
  // The upper 16 bits hold the connection type, so a completed OBEX session gives 0x10019 (1 and
  // 25).
  mxcMessagePost(MXC_MSG_SYNC_PROGRESS,
                 static_cast<uint32_t>(kind) << 16 | (abortCode == SMLDS_ABORT_COMPLETED ? 25 : 1), 0);
  mxcMessagePost(MXC_MSG_SYNC_RESULT, 7, 0);
  return 0;
}

// Turns transport events into agent events and drops those that come when no sync runs. A failure
// with an error code other than the three tested ends the session with 0.
void smldsAgentNetworkHandler(TransportInfo* info, uint8_t event) {
  MXC_LOG("smldsAgentNetworkHandler");
  MXC_LOG("nNetworkEvent = %d", event);
  if (smldsGlobalGetSyncState() == 0) {
    MXC_LOG("Error : no sync");
    return;
  }
  switch (event) {
    case MXC_TRANSPORT_EVT_FAILURE: {
      uint32_t a = 0;
      if (info->error_code == MXC_ERR_TRANSPORT_CONNECT) a = SMLDS_ABORT_CONNECT;
      if (info->error_code == MXC_ERR_TRANSPORT_SEND) a = SMLDS_ABORT_SEND;
      if (info->error_code == MXC_ERR_TRANSPORT_RECEIVE) a = SMLDS_ABORT_RECEIVE;
      post(SMLDS_EVT_END, a);
      break;
    }
    case MXC_TRANSPORT_EVT_TIMEOUT: post(SMLDS_EVT_END, SMLDS_ABORT_TIMEOUT); break;
    case MXC_TRANSPORT_EVT_CONNECTED: post(SMLDS_EVT_CONNECTED, 0); break;
    case MXC_TRANSPORT_EVT_DATA_RECEIVED: post(SMLDS_EVT_DATA_RECEIVED, 0); break;
    case MXC_TRANSPORT_EVT_CLOSED: {
      MXC_LOG("ptTransportInfo->bIsHeadReceive = %d", info->bIsHeadReceive);
      WorkSpace* ws = smldsGlobalGetWorkSpace();
      // While bIsHeadReceive is 0, a close makes the agent send the message still held in the
      // encoder's buffer again. The session ends here only if that send fails.
      if (info->bIsHeadReceive == 0 && ws != nullptr &&
          mxcTransportSend(kSmldsAppType, mxcWbxmlEncoderGetBuffer(ws->encoder)) != MXC_OK)
        post(SMLDS_EVT_END, SMLDS_ABORT_SEND);
      break;
    }
    case MXC_TRANSPORT_EVT_ABORT: post(SMLDS_EVT_END, SMLDS_ABORT_OBEX_ABORT); break;
    case MXC_TRANSPORT_EVT_NETWORK_CLOSED: post(SMLDS_EVT_END, SMLDS_ABORT_NETWORK_CLOSED); break;
    default: break;
  }
}

// The first switch holds the events that start a session. Those of the second are dropped while
// the state is 0, so when SMLDS_EVT_END is posted twice, the second has no effect.
void smldsAgentSyncHandler(uint32_t event, uint32_t param) {
  MXC_LOG("smldsAgentSyncHandler");
  bool running = smldsGlobalGetSyncState() != 0;
  switch (event) {
    case SMLDS_EVT_SET_RUN_REQUEST:
      if (running) return;
      // param packs the request: 0x00020103 gives profile 2, start type 1 and mode 3.
      g_run.profileIndex = static_cast<uint16_t>(param >> 16);
      g_run.syncMode = static_cast<uint8_t>(param);
      g_run.startType = static_cast<uint8_t>(param >> 8);
      post(SMLDS_EVT_RUN, param);
      return;
    case SMLDS_EVT_RUN:
      if (param != 0)
        smldsAgentRunSync(static_cast<uint16_t>(param >> 16), static_cast<uint8_t>(param >> 8),
                          static_cast<uint8_t>(param));
      return;
    case SMLDS_EVT_INIT: {
      if (!running) return;
      if (g_run.syncMode == 1) mxcMessagePost(MXC_MSG_SYNC_PROGRESS, 0x20002, 0);
      MXC_ERROR rc = smldsAgentInit(static_cast<uint8_t>(g_run.profileIndex));
      if (rc != MXC_OK)
        post(SMLDS_EVT_END, 0);
      else
        mxcMessagePost(MXC_MSG_SYNC_RESULT, 5, 0x10000u | (g_run.startType == 2 ? 1u : 0u));
      return;
    }
    default: break;
  }
  if (!running) return;
  WorkSpace* ws = smldsGlobalGetWorkSpace();
  switch (event) {
    case SMLDS_EVT_CONNECTED: {
      smldsAgentMarkSyncType(3);
      if (smldsAgentSendFirstPacket() != MXC_OK) post(SMLDS_EVT_END, 0);
      if (g_run.syncMode != 3 && ws)
        mxcMessagePost(MXC_MSG_SYNC_PROGRESS,
                       static_cast<uint32_t>(ws->profile->bytes[SP_CONNECTION]) << 16 | 3, 0);
      break;
    }
    case SMLDS_EVT_DATA_RECEIVED: {
      if (ws == nullptr) {
        post(SMLDS_EVT_END, 0);
        break;
      }
      MXC_ERROR rc = MXC_OK;
      // A message with items to apply passes here twice. At first receivedItems is 0 and the
      // message is decoded. Once SMLDS_EVT_APPLY_ITEMS has finished, this event is posted again,
      // and a nonzero receivedItems now means that the answer is due.
      if (ws->receivedItems == 0) {
        rc = smldsAgentDecode();
        if (rc == MXC_OK) {
          if (ws->receivedItems)
            post(SMLDS_EVT_APPLY_ITEMS, 0);
          else
            rc = smldsAgentEncode();
        }
      } else {
        ws->receivedItems = 0;
        rc = smldsAgentEncode();
      }
      if (rc != MXC_OK) post(SMLDS_EVT_END, abortFor(rc));
      break;
    }
    case SMLDS_EVT_APPLY_ITEMS:
      // The event posts itself again while items remain, so the task loop can handle other
      // messages in between.
      post(smldsApplyReceivedItems() ? SMLDS_EVT_APPLY_ITEMS : SMLDS_EVT_DATA_RECEIVED, 0);
      break;
    case SMLDS_EVT_END:
      mxcMessagePost(MXC_MSG_SYNC_RESULT, 5, g_run.startType == 2 ? 1 : 0);
      // The state must be read here, before smldsAgentSyncEnd sets it to 0.
      mxcMessagePost(MXC_MSG_SYNC_RESULT, static_cast<uint32_t>(smldsGlobalGetSyncState()) << 16 | 6,
                     param);
      mxcTransportNetworkClose(kSmldsAppType);
      smldsAgentSyncEnd(param);
      // Needed when smldsAgentSyncEnd finds no workspace: it then returns before resetting the
      // state, and later run requests would be refused.
      smldsGlobalSetSyncState(0);
      break;
    default: break;
  }
}
