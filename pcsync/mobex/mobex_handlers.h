// The m-obex command handlers and the tables that route a PUT or GET Type to them.
// Every handler takes the request body and App-Parameters and the out body and out
// parameters, in that order; some take one argument more, passed first (final flag,
// Name) or after the inputs (total length), or a trailing backup flag.
#pragma once
#include <cstdint>
#include <span>

#include "mxc_bytebuffer.h"

// The message store's delete calls that the SMS and MMS delete handlers make. Production
// keeps the data adapters (smldsSmsAdapterDelete, smldsMmsAdapterDelete); a test installs
// its own results, and nullptr restores the adapters.
struct MObexMsgStore {
  uint8_t (*sms_delete)(uint32_t location, uint32_t message_id);
  uint8_t (*mms_delete)(uint32_t location, uint32_t message_id);
};
void smldsMObexSetMsgStore(const MObexMsgStore *store);
const MObexMsgStore &smldsMObexMsgStore();

// Contacts, groups, accounts, calendar (PIM).
void smldsMObexHandlerContactsCreate(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerContactsWrite(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerContactsDelete(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerContactsDeleteAll(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerContactsBatchCreate(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerContactsBatchDelete(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerContactsSession(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerContactsInfo(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerContactsCount(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerContactsLoad(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params, int backup);
void smldsMObexHandlerContactsRead(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerContactsSyncSetID(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerContactsSyncGetID(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerContactsSyncCount(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerContactsSyncLoad(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerGroupCreate(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerGroupWrite(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerGroupDelete(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerGroupInfo(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerGroupCount(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerGroupLoad(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params, int backup);
void smldsMObexHandlerGroupRead(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerAccountCount(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerAccountLoad(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerCalendarCreate(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerCalendarWrite(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerCalendarDelete(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerCalendarDeleteAll(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerCalendarInfo(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerCalendarCount(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerCalendarLoad(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerCalendarRead(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerCalendarSyncSetID(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerCalendarSyncGetID(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerCalendarSyncCount(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerCalendarSyncLoad(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);

// Backup, restore, security items.
void smldsMObexHandlerBackupReady(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerBackupFinish(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerBackupCancel(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerRestoreReady(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerRestoreFinish(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerRestoreCancel(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerRestoreStart(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerRestoreCheck(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerRestoreContactsReady(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerRestoreGroupSave(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerRestoreContactsSave(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerRestoreContactsFinish(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerSecurityAuthPass(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerSecurityConfirmCertKey(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerSecurityCertKey(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerSecurityPrivacylock(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerSecurityFdnMode(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
// Checks of the phone-lock password allowed in one OBEX session.
inline constexpr uint32_t kMObexAuthPassLimit = 5;
void smldsMObexSecuritySessionStart();  // the check count back to 0
// The privacy-lock word of the system as the PC reads it.
uint16_t smldsMObexPrivacyLockRemap(uint16_t source);

// Files and profiles.
void smldsMObexHandlerFileCopy(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerFileMove(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerFileDelete(const char *name, ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerFileRename(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerFileWrite(int final_flag, const char *name, ByteBuffer *body, ByteBuffer *params, ByteBuffer *out,
                                ByteBuffer *out_params);
void smldsMObexHandlerFileFolderCopy(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerFileFolderMove(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerFileFolderDelete(const char *name, ByteBuffer *body, ByteBuffer *params, ByteBuffer *out,
                                       ByteBuffer *out_params);
void smldsMObexHandlerFileFolderRename(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerFileFolderCreate(const char *name, ByteBuffer *body, ByteBuffer *params, ByteBuffer *out,
                                       ByteBuffer *out_params);
void smldsMObexHandlerFsPrivacylock(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerFileInfo(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerFileMemSize(const char *name, ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerFileListing(const char *name, ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerFileRead(const char *name, ByteBuffer *body, ByteBuffer *params, uint32_t *total, ByteBuffer *out,
                               ByteBuffer *out_params);
void smldsMObexHandlerFileFolderListing(const char *name, ByteBuffer *body, ByteBuffer *params, ByteBuffer *out,
                                        ByteBuffer *out_params);
void smldsMObexHandlerProfileRead(const char *name, ByteBuffer *body, ByteBuffer *params, uint32_t *total, ByteBuffer *out,
                                  ByteBuffer *out_params);

// SMS and MMS.
void smldsMObexHandlerMmsMsgCHIF(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerMmsMsgWrite(int final_flag, ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerMmsMsgSend(int final_flag, ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerMmsMsgDelete(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerMmsTransCtrl(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerMmsInfo(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerMmsHdrInfo(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerMmsHdrList(ByteBuffer *body, ByteBuffer *params, uint32_t *total, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerMmsMsgRead(ByteBuffer *body, ByteBuffer *params, uint32_t *total, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerSmsCreate(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerSmsModify(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerSmsDelete(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerSmsSetRead(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerSmsSend(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerSmsSendAgain(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerSmsInfo(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerSmsCount(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerSmsLoad(ByteBuffer *body, ByteBuffer *params, uint32_t *total, ByteBuffer *out, ByteBuffer *out_params);
void smldsMObexHandlerSmsGetSent(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out, ByteBuffer *out_params);

void smldsMObexHandlerDBEnd();

// The tables. A row's extra argument, besides the common four.
enum class MObexExtra : uint8_t {
  kNone,
  kBackupFlag,   // trailing 0 or 1, the row's value
  kFinalFlag,    // the final flag, first
  kFinalName,    // final flag and Name, first (file write)
  kName,         // the request's Name, first
  kTotalLength,  // total length after the inputs; the handler sets it
  kNameTotal,    // Name first and the total length (file and profile reads)
};

using MObexPlain = void (*)(ByteBuffer *, ByteBuffer *, ByteBuffer *, ByteBuffer *);
using MObexFlagged = void (*)(ByteBuffer *, ByteBuffer *, ByteBuffer *, ByteBuffer *, int);
using MObexFinal = void (*)(int, ByteBuffer *, ByteBuffer *, ByteBuffer *, ByteBuffer *);
using MObexFinalName = void (*)(int, const char *, ByteBuffer *, ByteBuffer *, ByteBuffer *, ByteBuffer *);
using MObexNamed = void (*)(const char *, ByteBuffer *, ByteBuffer *, ByteBuffer *, ByteBuffer *);
using MObexTotal = void (*)(ByteBuffer *, ByteBuffer *, uint32_t *, ByteBuffer *, ByteBuffer *);
using MObexNameTotal = void (*)(const char *, ByteBuffer *, ByteBuffer *, uint32_t *, ByteBuffer *, ByteBuffer *);

struct MObexRow {
  const char *type;
  MObexExtra extra;
  int flag;  // kBackupFlag's value
  MObexPlain plain;
  MObexFlagged flagged;
  MObexFinal final_;
  MObexFinalName final_name;
  MObexNamed named;
  MObexTotal total;
  MObexNameTotal name_total;
};

struct MObexCategory {
  const char *prefix;  // or the whole Type when exact
  bool exact;
  const char *log_format;  // logs the Type with this once more before its rows, or nullptr
  std::span<const MObexRow> rows;
};

struct MObexHandlerTable {
  std::span<const MObexCategory> categories;
};

extern const MObexHandlerTable kMObexPutTable;
extern const MObexHandlerTable kMObexGetTable;

// ASCII case folding: A-Z compare as a-z, other bytes as they are.
bool smldsMObexTypeEquals(const char *type, const char *entry);
bool smldsMObexTypeHasPrefix(const char *type, const char *prefix);
// The row that a Type selects in a table, or nullptr.
const MObexRow *smldsMObexFindRow(const MObexHandlerTable &table, const char *type);
