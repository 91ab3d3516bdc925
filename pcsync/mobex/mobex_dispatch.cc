// m-obex dispatch: the PUT and GET Type tables, the two dispatchers, the clean-up on
// ABORT and DISCONNECT, and the opening and closing of the data adapters.
#include <array>
#include <cstdlib>
#include <cstring>

#include "mobex_fs.h"
#include "mobex_handlers.h"
#include "mobex_state.h"
#include "mxc_log.h"
#include "mxc_obex_calls.h"
#include "mxc_sms_adapter.h"
#include "smlds_file_adapter.h"
#include "smlds_pim_adapter.h"

namespace {

// The row overloads let the function type of the handler choose the call form: each sets one
// pointer, leaves the other six null and records the matching extra. That pairing is what call()
// relies on when it picks the pointer by extra alone. Changing a handler's signature to another
// listed form therefore moves its row to the other overload without an edit to the table.
constexpr MObexRow row(const char *type, MObexPlain f) {
  return {type, MObexExtra::kNone, 0, f, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}
// The flag is fixed in the table, not read from the request, so one load handler can serve a plain
// Type with 0 and a backup Type with 1.
constexpr MObexRow row(const char *type, MObexFlagged f, int flag) {
  return {type, MObexExtra::kBackupFlag, flag, nullptr, f, nullptr, nullptr, nullptr, nullptr,
          nullptr};
}
// For handlers that must tell a part of the body from its end but do not need the Name.
constexpr MObexRow row(const char *type, MObexFinal f) {
  return {type, MObexExtra::kFinalFlag, 0, nullptr, nullptr, f, nullptr, nullptr, nullptr, nullptr};
}
// The form smldsMObexHandlerFileWrite takes: it needs the final flag to know when the transfer
// ends and the Name to know which file a part belongs to.
constexpr MObexRow row(const char *type, MObexFinalName f) {
  return {type, MObexExtra::kFinalName, 0, nullptr, nullptr, nullptr, f, nullptr, nullptr, nullptr};
}
// The Name is handed on as received and may be null, since neither dispatcher checks it.
constexpr MObexRow row(const char *type, MObexNamed f) {
  return {type, MObexExtra::kName, 0, nullptr, nullptr, nullptr, nullptr, f, nullptr, nullptr};
}
// A handler of this form sets the total length itself; smldsMObexHandlerGet then leaves that value
// alone.
constexpr MObexRow row(const char *type, MObexTotal f) {
  return {type, MObexExtra::kTotalLength, 0, nullptr, nullptr, nullptr, nullptr, nullptr, f,
          nullptr};
}
// Used by the chunked reads of files and profiles, where the total is the size of the whole file
// and not of the chunk in the reply.
constexpr MObexRow row(const char *type, MObexNameTotal f) {
  return {type, MObexExtra::kNameTotal, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, f};
}

// PUT table, in matching order.
constexpr std::array kPutContacts = {
    row("m-obex/contacts/create", smldsMObexHandlerContactsCreate),
    row("m-obex/contacts/write", smldsMObexHandlerContactsWrite),
    row("m-obex/contacts/delete", smldsMObexHandlerContactsDelete),
    row("m-obex/contacts/deleteall", smldsMObexHandlerContactsDeleteAll),
    row("m-obex/contacts/batch_create", smldsMObexHandlerContactsBatchCreate),
    row("m-obex/contacts/batch_delete", smldsMObexHandlerContactsBatchDelete),
    row("m-obex/contacts/sync/setid", smldsMObexHandlerContactsSyncSetID),
    row("m-obex/contacts/start_session", smldsMObexHandlerContactsSession),
    row("m-obex/contacts/end_session", smldsMObexHandlerContactsSession),
};
constexpr std::array kPutGroup = {
    row("m-obex/group/create", smldsMObexHandlerGroupCreate),
    row("m-obex/group/write", smldsMObexHandlerGroupWrite),
    row("m-obex/group/delete", smldsMObexHandlerGroupDelete),
};
constexpr std::array kPutCalendar = {
    row("m-obex/calendar/create", smldsMObexHandlerCalendarCreate),
    row("m-obex/calendar/write", smldsMObexHandlerCalendarWrite),
    row("m-obex/calendar/delete", smldsMObexHandlerCalendarDelete),
    row("m-obex/calendar/deleteall", smldsMObexHandlerCalendarDeleteAll),
    row("m-obex/calendar/sync/setid", smldsMObexHandlerCalendarSyncSetID),
};
constexpr std::array kPutSecurity = {
    row("m-obex/security/auth_pass", smldsMObexHandlerSecurityAuthPass),
    row("m-obex/security/confirmcertkey", smldsMObexHandlerSecurityConfirmCertKey),
};
// The call form differs by row here: copy, move and rename take both paths from the body, delete
// and folder_create take the Name, and file_write takes the final flag as well.
constexpr std::array kPutFs = {
    row("m-obex/fs/file_copy", smldsMObexHandlerFileCopy),
    row("m-obex/fs/file_move", smldsMObexHandlerFileMove),
    row("m-obex/fs/file_delete", smldsMObexHandlerFileDelete),
    row("m-obex/fs/file_rename", smldsMObexHandlerFileRename),
    row("m-obex/fs/file_write", smldsMObexHandlerFileWrite),
    row("m-obex/fs/folder_copy", smldsMObexHandlerFileFolderCopy),
    row("m-obex/fs/folder_move", smldsMObexHandlerFileFolderMove),
    row("m-obex/fs/folder_delete", smldsMObexHandlerFileFolderDelete),
    row("m-obex/fs/folder_rename", smldsMObexHandlerFileFolderRename),
    row("m-obex/fs/folder_create", smldsMObexHandlerFileFolderCreate),
};
constexpr std::array kPutMms = {
    row("m-obex/mms/msgchif", smldsMObexHandlerMmsMsgCHIF),
    row("m-obex/mms/msgwrite", smldsMObexHandlerMmsMsgWrite),
    row("m-obex/mms/msgsend", smldsMObexHandlerMmsMsgSend),
    row("m-obex/mms/msgdel", smldsMObexHandlerMmsMsgDelete),
    row("m-obex/mms/transctrl", smldsMObexHandlerMmsTransCtrl),
};
constexpr std::array kPutSms = {
    row("m-obex/sms/create", smldsMObexHandlerSmsCreate),
    row("m-obex/sms/modify", smldsMObexHandlerSmsModify),
    row("m-obex/sms/delete", smldsMObexHandlerSmsDelete),
    // Its own handler: marking a message read must not delete it.
    row("m-obex/sms/set_read", smldsMObexHandlerSmsSetRead),
    row("m-obex/sms/send", smldsMObexHandlerSmsSend),
    row("m-obex/sms/send_again", smldsMObexHandlerSmsSendAgain),
};
constexpr std::array kPutBackup = {
    row("m-obex/system/backup/ready", smldsMObexHandlerBackupReady),
    row("m-obex/system/backup/finish", smldsMObexHandlerBackupFinish),
    row("m-obex/system/backup/cancel", smldsMObexHandlerBackupCancel),
};
// The handler for restore/start is also listed in kGetRestore, so that Type is answered for PUT
// and for GET alike.
constexpr std::array kPutRestore = {
    row("m-obex/system/restore/ready", smldsMObexHandlerRestoreReady),
    row("m-obex/system/restore/finish", smldsMObexHandlerRestoreFinish),
    row("m-obex/system/restore/cancel", smldsMObexHandlerRestoreCancel),
    row("m-obex/system/restore/start", smldsMObexHandlerRestoreStart),
    row("m-obex/system/restore/check", smldsMObexHandlerRestoreCheck),
    row("m-obex/system/restore/contacts/ready", smldsMObexHandlerRestoreContactsReady),
    row("m-obex/system/restore/contacts/group/save", smldsMObexHandlerRestoreGroupSave),
    row("m-obex/system/restore/contacts/save", smldsMObexHandlerRestoreContactsSave),
    row("m-obex/system/restore/contacts/finish", smldsMObexHandlerRestoreContactsFinish),
};

// Each entry gives the prefix, whether it must match exactly, an optional log format and the rows.
// No prefix here begins another, so a Type can fall into one category at most. A new, longer
// prefix such as one below m-obex/fs would have to stand before the shorter one.
constexpr std::array kPutCategories = {
    MObexCategory{"m-obex/contacts", false, nullptr, kPutContacts},
    MObexCategory{"m-obex/group", false, nullptr, kPutGroup},
    MObexCategory{"m-obex/calendar", false, nullptr, kPutCalendar},
    MObexCategory{"m-obex/security", false, "szHeadType: %s", kPutSecurity},
    MObexCategory{"m-obex/fs", false, nullptr, kPutFs},
    MObexCategory{"m-obex/mms", false, nullptr, kPutMms},
    MObexCategory{"m-obex/sms", false, nullptr, kPutSms},
    MObexCategory{"m-obex/system/backup", false, nullptr, kPutBackup},
    MObexCategory{"m-obex/system/restore", false, nullptr, kPutRestore},
};

// GET table, in matching order.
constexpr std::array kGetContacts = {
    row("m-obex/contacts/info", smldsMObexHandlerContactsInfo),
    row("m-obex/contacts/count", smldsMObexHandlerContactsCount),
    row("m-obex/contacts/load", smldsMObexHandlerContactsLoad, 0),
    row("m-obex/contacts/read", smldsMObexHandlerContactsRead),
    row("m-obex/contacts/sync/getid", smldsMObexHandlerContactsSyncGetID),
    row("m-obex/contacts/sync/count", smldsMObexHandlerContactsSyncCount),
    row("m-obex/contacts/sync/load", smldsMObexHandlerContactsSyncLoad),
};
// These rows reuse the load handlers of kGetContacts and kGetGroup with flag 1 in place of 0.
constexpr std::array kGetBackupContacts = {
    row("m-obex/system/backup/contacts/load", smldsMObexHandlerContactsLoad, 1),
    row("m-obex/system/backup/contacts/group/load", smldsMObexHandlerGroupLoad, 1),
};
constexpr std::array kGetGroup = {
    row("m-obex/group/info", smldsMObexHandlerGroupInfo),
    row("m-obex/group/count", smldsMObexHandlerGroupCount),
    row("m-obex/group/load", smldsMObexHandlerGroupLoad, 0),
    row("m-obex/group/read", smldsMObexHandlerGroupRead),
};
constexpr std::array kGetAccount = {
    row("m-obex/account/count", smldsMObexHandlerAccountCount),
    row("m-obex/account/load", smldsMObexHandlerAccountLoad),
};
constexpr std::array kGetCalendar = {
    row("m-obex/calendar/info", smldsMObexHandlerCalendarInfo),
    row("m-obex/calendar/count", smldsMObexHandlerCalendarCount),
    row("m-obex/calendar/load", smldsMObexHandlerCalendarLoad),
    row("m-obex/calendar/read", smldsMObexHandlerCalendarRead),
    row("m-obex/calendar/sync/getid", smldsMObexHandlerCalendarSyncGetID),
    row("m-obex/calendar/sync/count", smldsMObexHandlerCalendarSyncCount),
    row("m-obex/calendar/sync/load", smldsMObexHandlerCalendarSyncLoad),
};
constexpr std::array kGetSecurity = {
    row("m-obex/security/privacylock", smldsMObexHandlerSecurityPrivacylock),
    row("m-obex/security/fdnmode", smldsMObexHandlerSecurityFdnMode),
    row("m-obex/security/certkey", smldsMObexHandlerSecurityCertKey),
};
constexpr std::array kGetRestore = {
    row("m-obex/system/restore/start", smldsMObexHandlerRestoreStart),
};
// A table of its own, because its category matches exactly and is tried before m-obex/fs.
constexpr std::array kGetFsPrivacyLock = {
    row("m-obex/fs/privacy_lock", smldsMObexHandlerFsPrivacylock),
};
// file_read is the row here that reports its own total; for the listings, mem_size and info the
// dispatcher takes the total from the reply's size.
constexpr std::array kGetFs = {
    row("m-obex/fs/info", smldsMObexHandlerFileInfo),
    row("m-obex/fs/mem_size", smldsMObexHandlerFileMemSize),
    row("m-obex/fs/file_listing", smldsMObexHandlerFileListing),
    row("m-obex/fs/file_read", smldsMObexHandlerFileRead),
    row("m-obex/fs/folder_listing", smldsMObexHandlerFileFolderListing),
};
constexpr std::array kGetMms = {
    row("m-obex/mms/info", smldsMObexHandlerMmsInfo),
    row("m-obex/mms/hdrinfo", smldsMObexHandlerMmsHdrInfo),
    row("m-obex/mms/hdrlist", smldsMObexHandlerMmsHdrList),
    row("m-obex/mms/msgread", smldsMObexHandlerMmsMsgRead),
};
constexpr std::array kGetSms = {
    row("m-obex/sms/info", smldsMObexHandlerSmsInfo),
    row("m-obex/sms/count", smldsMObexHandlerSmsCount),
    row("m-obex/sms/load", smldsMObexHandlerSmsLoad),
    row("m-obex/sms/get_sent", smldsMObexHandlerSmsGetSent),
};
constexpr std::array kGetProfileRead = {
    row("m-obex/profile/read", smldsMObexHandlerProfileRead),
};

// Order matters for m-obex/fs/privacy_lock: it also begins with m-obex/fs, and the first matching
// category ends the search. Placed after m-obex/fs it would be looked up in kGetFs, which has no
// such row, and go unanswered.
constexpr std::array kGetCategories = {
    MObexCategory{"m-obex/contacts", false, nullptr, kGetContacts},
    MObexCategory{"m-obex/system/backup/contacts", false, nullptr, kGetBackupContacts},
    MObexCategory{"m-obex/group", false, nullptr, kGetGroup},
    MObexCategory{"m-obex/account", false, nullptr, kGetAccount},
    MObexCategory{"m-obex/calendar", false, nullptr, kGetCalendar},
    MObexCategory{"m-obex/security", false, nullptr, kGetSecurity},
    MObexCategory{"m-obex/system/restore", false, nullptr, kGetRestore},
    MObexCategory{"m-obex/fs/privacy_lock", true, "%s", kGetFsPrivacyLock},
    MObexCategory{"m-obex/fs", false, nullptr, kGetFs},
    MObexCategory{"m-obex/mms", false, nullptr, kGetMms},
    MObexCategory{"m-obex/sms", false, nullptr, kGetSms},
    MObexCategory{"m-obex/profile/read", true, nullptr, kGetProfileRead},
};

// Adds up the rows of all categories at compile time, for the checks below.
template <size_t N>
constexpr size_t row_count(const std::array<MObexCategory, N> &cats) {
  size_t n = 0;
  for (const auto &c : cats) n += c.rows.size();
  return n;
}
// 9 + 3 + 5 + 2 + 10 + 5 + 6 + 3 + 9 rows. Adding or removing a row stops the build until the
// number is changed too, which catches a row lost by accident or a table left out of the
// categories.
static_assert(row_count(kPutCategories) == 52);
// 7 + 2 + 4 + 2 + 7 + 3 + 1 + 1 + 5 + 4 + 4 + 1 rows.
static_assert(row_count(kGetCategories) == 41);

// Clean-up of the state that an aborted operation or the end of a session leaves behind.
enum class MObexReset : uint8_t {
  // An action names the state to clear, not the Type: the three m-obex/mms message transfers share
  // kMmsTransfer.
  kContacts, kGroups, kAccounts, kCalendar, kReadOffset, kPartialFile, kMmsTransfer,
  kMmsHeaders, kSms, kProfile,
};
// Ties a Type to its clean-up and says which of the two events triggers it.
struct MObexResetRow {
  const char *type;
  MObexReset action;
  bool on_abort;
  bool on_disconnect;
};
// Types are compared in full here, not by prefix, and a Type without a row needs no entry:
// clean_up then does nothing. The first four loads outlive an ABORT and are closed at DISCONNECT;
// the other eight rows act on both events.
constexpr std::array<MObexResetRow, 12> kMObexResetTable = {{
    {"m-obex/contacts/load", MObexReset::kContacts, false, true},
    {"m-obex/group/load", MObexReset::kGroups, false, true},
    {"m-obex/account/load", MObexReset::kAccounts, false, true},
    {"m-obex/calendar/load", MObexReset::kCalendar, false, true},
    {"m-obex/fs/file_read", MObexReset::kReadOffset, true, true},
    {"m-obex/fs/file_write", MObexReset::kPartialFile, true, true},
    {"m-obex/mms/msgread", MObexReset::kMmsTransfer, true, true},
    {"m-obex/mms/msgwrite", MObexReset::kMmsTransfer, true, true},
    {"m-obex/mms/msgsend", MObexReset::kMmsTransfer, true, true},
    {"m-obex/mms/hdrlist", MObexReset::kMmsHeaders, true, true},
    {"m-obex/sms/load", MObexReset::kSms, true, true},
    {"m-obex/profile/read", MObexReset::kProfile, true, true},
}};

// Clears the state behind one action. The name matters to kPartialFile alone; the other actions
// work on globals or adapter state and ignore it.
void run_reset(MObexReset action, const char *name) {
  switch (action) {
    case MObexReset::kContacts: smldsMObexLoadClose(&g_tContactLoad); break;
    case MObexReset::kGroups: smldsMObexLoadClose(&g_tGroupLoad); break;
    case MObexReset::kAccounts: smldsMObexLoadClose(&g_tAccountLoad); break;
    case MObexReset::kCalendar: smldsMObexLoadClose(&g_tCalendarLoad); break;
    // The same offset serves file_read and profile/read, so the next read of either kind starts at
    // byte 0.
    case MObexReset::kReadOffset: g_nFileReadOffset = 0; break;
    case MObexReset::kPartialFile:
      // Only an upload still in progress leaves a partial file; a finished one stays.
      smldsMObexFileWriteAbandon(name);
      break;
    case MObexReset::kMmsTransfer:
      // Back to the start, so that the next message transfer does not go on from the position of
      // the aborted one.
      g_nMmsTransferOffset = 0;
      smldsMmsAdapterTempFileDelete();
      // The adapter's read cache and pending write belong to the aborted transfer too.
      smldsMmsAdapterReset();
      break;
    case MObexReset::kMmsHeaders: smldsMObexLoadClose(&g_tMmsHdrLoad); break;
    case MObexReset::kSms: smldsMObexLoadClose(&g_tSmsLoad); break;
    case MObexReset::kProfile:
      // Offset 0 is what makes smldsMObexHandlerProfileRead take a new name from the parameters; a
      // leftover offset would make it go on without one.
      g_nFileReadOffset = 0;
      std::free(g_szProfileName);
      // The profile handler frees this pointer again when its next transfer starts, so it must not
      // keep the old address.
      g_szProfileName = nullptr;
      break;
  }
}

// Finds the row for the Type of the operation that was under way and runs its action if the row
// asks for it on this event. For example, contacts/load with abort true finds its row, sees
// on_abort false and leaves the load open.
void clean_up(const char *type, const char *name, bool abort) {
  for (const MObexResetRow &r : kMObexResetTable) {
    if (!smldsMObexTypeEquals(type, r.type)) continue;
    if (abort ? r.on_abort : r.on_disconnect) run_reset(r.action, name);
    return;
  }
}

// Lower-cases ASCII letters without regard to the locale: 'M' is 77, and 77 - 65 + 97 gives 109,
// 'm'. Other bytes pass unchanged.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Calls the row's handler with the arguments its form takes and drops the rest. total must point
// to a real variable, since handlers such as smldsMObexHandlerFileRead write through it without a
// check.
void call(const MObexRow &r, int final_flag, const char *name, ByteBuffer *body,
          ByteBuffer *params, uint32_t *total, ByteBuffer *out, ByteBuffer *out_params) {
  // The extra decides which pointer is set; calling through another one would be a call through
  // null.
  switch (r.extra) {
    case MObexExtra::kNone: r.plain(body, params, out, out_params); break;
    case MObexExtra::kBackupFlag: r.flagged(body, params, out, out_params, r.flag); break;
    case MObexExtra::kFinalFlag: r.final_(final_flag, body, params, out, out_params); break;
    case MObexExtra::kFinalName:
      r.final_name(final_flag, name, body, params, out, out_params);
      break;
    case MObexExtra::kName: r.named(name, body, params, out, out_params); break;
    case MObexExtra::kTotalLength: r.total(body, params, total, out, out_params); break;
    case MObexExtra::kNameTotal: r.name_total(name, body, params, total, out, out_params); break;
  }
}

// Handlers append to the out body, so bytes left from an earlier reply would go out ahead of the
// new one and be counted in the GET total. The out parameters are not touched here.
void empty_out_body(ByteBuffer *out) {
  if (mxcBufferGetSize(out) != 0) {
    // Logged before the reset, while the size can still be read.
    MXC_LOG("ERROR: sendbuffer not null(size=%d)", static_cast<int>(mxcBufferGetSize(out)));
    mxcBufferReset(out);
  }
}

}  // namespace

// PUT and GET have separate tables, so a Type is known per direction: m-obex/contacts/load is
// found for GET, while a PUT with it matches the contacts category but no row.
const MObexHandlerTable kMObexPutTable{kPutCategories};
const MObexHandlerTable kMObexGetTable{kGetCategories};

// Compares without regard to ASCII case. Null on either side is no match, so callers may pass a
// missing Type.
bool smldsMObexTypeEquals(const char *type, const char *entry) {
  if (type == nullptr || entry == nullptr) return false;
  for (; *type && *entry; ++type, ++entry)
    if (fold(*type) != fold(*entry)) return false;
  // At least one string has ended here, so the two are equal only if both have: "sms/send" does
  // not match "sms/send_again".
  return *type == *entry;
}

// True if the Type starts with the prefix, in any ASCII case. The match need not end at a slash:
// "m-obex/smsx" passes for "m-obex/sms" and is then turned away because no row equals it.
bool smldsMObexTypeHasPrefix(const char *type, const char *prefix) {
  if (type == nullptr || prefix == nullptr) return false;
  for (; *prefix; ++type, ++prefix)
    if (*type == '\0' || fold(*type) != fold(*prefix)) return false;
  return true;
}

// Looks up in two steps, first the category and then the full Type among its rows. The result
// points into the constant tables, so it stays valid and the caller must not free it. Null means
// that the Type is unknown or missing.
const MObexRow *smldsMObexFindRow(const MObexHandlerTable &table, const char *type) {
  for (const MObexCategory &c : table.categories) {
    bool match = c.exact ? smldsMObexTypeEquals(type, c.prefix)
                         : smldsMObexTypeHasPrefix(type, c.prefix);
    if (!match) continue;
    // The format comes from the table and gets the Type as its one argument, so it must hold
    // exactly one %s. The line is logged even if no row matches afterwards.
    if (c.log_format) MXC_LOG(c.log_format, type);
    for (const MObexRow &r : c.rows)
      if (smldsMObexTypeEquals(type, r.type)) return &r;
    return nullptr;  // the first matching category decides
  }
  return nullptr;
}

// Runs the handler for a PUT. 0 is returned for a missing Type alone; an unknown Type gives 1 with
// an empty out body, and a handler's failure shows in the reply, not in the return value.
int smldsMObexHandlerPut(int final_flag, const char *type, const char *name, ByteBuffer *body,
                         ByteBuffer *params, ByteBuffer *out_body, ByteBuffer *out_params) {
  if (type == nullptr) return 0;
  MXC_LOG("smldsMObexHandlerPut szHeadType=%s", type);
  empty_out_body(out_body);
  if (const MObexRow *r = smldsMObexFindRow(kMObexPutTable, type)) {
    // PUT has no total to report, but call() needs somewhere for it to go.
    uint32_t unused = 0;
    call(*r, final_flag, name, body, params, &unused, out_body, out_params);
  }
  return 1;
}

// Runs the handler for a GET and settles the total length of the reply. The return value follows
// the same rule as for PUT.
int smldsMObexHandlerGet(const char *type, const char *name, ByteBuffer *body, ByteBuffer *params,
                         uint32_t *total_length, ByteBuffer *out_body, ByteBuffer *out_params) {
  if (type == nullptr) return 0;
  MXC_LOG("smldsMObexHandlerGet szHeadType=%s", type);
  empty_out_body(out_body);
  uint32_t unused = 0;
  // A caller that does not want the total may pass null; handlers still get a valid pointer.
  uint32_t *total = total_length ? total_length : &unused;
  const MObexRow *r = smldsMObexFindRow(kMObexGetTable, type);
  // A GET has no parts, so the final flag is fixed at 3, a value that the file write handler
  // treats as the last call.
  if (r) call(*r, 3, name, body, params, total, out_body, out_params);
  // These handlers have set the total already. A file of 25000 bytes is sent as 10240, 10240 and
  // 4520 bytes with a total of 25000 each time; taking the body size would turn that into 10240 on
  // the first call. For the other forms the total is the size of the out body, which is 0 for an
  // unknown Type.
  if (r && (r->extra == MObexExtra::kTotalLength || r->extra == MObexExtra::kNameTotal)) return 1;
  *total = mxcBufferGetSize(out_body);
  return 1;
}

// Handles ABORT: drops the state of the given operation but leaves the data adapters open, as the
// session goes on. It returns 1 in every case.
int smldsMObexHandlerAbout(const char *type, const char *name) {
  if (type == nullptr) return 1;
  MXC_LOG("smldsMObexHandlerAbout szHeadType=%s", type);
  clean_up(type, name, true);
  return 1;
}

int smldsMObexHandlerDisconnect(char *type, char *name) {
  if (type == nullptr) return 1;
  MXC_LOG("smldsMObexHandlerDisconnect szHeadType=%s", type);
  // Must come before the adapters are closed, because the clean-up may still delete a partial file
  // or reset the MMS adapter through them.
  clean_up(type, name, false);
  smldsMObexHandlerDBEnd();
  return 1;
}

// Opens the data adapters for a session; smldsMObexHandlerDBEnd closes the same six in the same
// order. An adapter added here needs its end call there.
void smldsMObexHandlerDBStart() {
  MXC_LOG("smldsMObexHandlerDBStart");
  // The security state is set up before any data adapter is opened.
  smldsMObexSecuritySessionStart();
  smldsPimAdapterPhonebookDBStart();
  smldsPimAdapterCalendarDBStart();
  smldsPimAdapterNoteDBStart();
  smldsPhoneFileAdapterFileDBStart();
  smldsSmsAdapterSmsDBStart();
  smldsMmsAdapterMmsDBStart();
}

// Called at the end of smldsMObexHandlerDisconnect, after the clean-up; an ABORT does not come
// here.
void smldsMObexHandlerDBEnd() {
  MXC_LOG("smldsMObexHandlerDBEnd");
  smldsPimAdapterPhonebookDBEnd();
  smldsPimAdapterCalendarDBEnd();
  smldsPimAdapterNoteDBEnd();
  smldsPhoneFileAdapterFileDBEnd();
  smldsSmsAdapterSmsDBEnd();
  smldsMmsAdapterMmsDBEnd();
}
