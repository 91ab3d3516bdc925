// PIM adapter, calendar side: calendar items, notes, tasks, accounts, the calendar sync
// requests, and backup and restore.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "mxc_log.h"
#include "platform_path.h"
#include "smlds_java_call.h"
#include "smlds_pim_adapter.h"
#include "smlds_pim_internal.h"

namespace {

// Turns calls on calendar items, notes, tasks, accounts, sync and backup into numbered requests to
// the Java side and reduces the replies to a status byte, mostly 0 for done, 2 for failed and 7
// when the calendar answers so. Adds and replaces wrap the text in a heap struct, pass it to a
// wrapper near the end that builds the request, then free it. Deletes, counts and id lists go
// through helpers shared with the phonebook half. The backup and restore calls that return item
// lists share one reply reader. This flag is the state kept between calls: the two calendar count
// queries refuse unless it is 1.
int g_calendar_open = 0;

// Copies the text into a zeroed struct that the caller owns and must release with
// smldsVitemApiFreeVCalData. Null text and failed allocation both give nullptr, so callers report
// either one as "Memory Not Enough".
VCalData *cal_of(const char *text) {
  if (text == nullptr) return nullptr;
  auto *cal = static_cast<VCalData *>(std::calloc(1, sizeof(VCalData)));
  if (cal == nullptr) return nullptr;
  // If the copy fails, the half-built struct is freed here, since the caller gets only nullptr and
  // could not release it.
  if ((cal->raw_text = strdup(text)) == nullptr) {
    std::free(cal);
    return nullptr;
  }
  return cal;
}

// The note twin of cal_of; the result is released with smldsVitemApiFreeVNoteData.
VNoteData *note_of(const char *text) {
  if (text == nullptr) return nullptr;
  auto *note = static_cast<VNoteData *>(std::calloc(1, sizeof(VNoteData)));
  if (note == nullptr) return nullptr;
  if ((note->raw_text = strdup(text)) == nullptr) {
    std::free(note);
    return nullptr;
  }
  return note;
}

std::string num(uint32_t v) { return std::to_string(v); }

// Results of 0 and above are kept as they are, so 7 stays 7; the negative codes of a failed
// exchange are squeezed into the byte by smlds_low_byte.
uint8_t status_byte(int rc) { return rc < 0 ? smlds_low_byte(rc) : static_cast<uint8_t>(rc); }

// Binds request 45 to the shared delete call, which gives the one-argument form that
// smlds_pim_delete_all takes as its callback.
uint8_t delete_calendar(uint32_t index) { return smldsPimAdapterDeletePhonebook(45, index); }
uint8_t delete_note(uint32_t index) { return smldsPimAdapterDeletePhonebook(51, index); }

}  // namespace

// Closes the calendar as smldsPimAdapterCalendarDBEnd does, so the count queries answer 2 until
// the next start.
void smlds_pim_reset_calendar() { g_calendar_open = 0; }

void smldsPimAdapterReset() {
  smlds_pim_reset_phonebook();
  smlds_pim_reset_calendar();
}

// --- calendar and notes ---

uint8_t smldsPimAdapterCalendarDBStart() {
  // A flag and not a counter: after two starts, a single end closes the calendar.
  g_calendar_open = 1;
  return 0;
}
uint8_t smldsPimAdapterCalendarDBEnd() {
  g_calendar_open = 0;
  return 0;
}
uint8_t smldsPimAdapterNoteDBStart() { return 0; }
uint8_t smldsPimAdapterNoteDBEnd() { return 0; }
uint8_t smldsPimAdapterTaskDBStart() { return 0; }
uint8_t smldsPimAdapterTaskDBEnd() { return 0; }

// On success *new_index receives the id the service assigned; on failure it is left alone.
// new_index may be null when the caller has no use for the id.
uint8_t smldsPimAdapterAddCalendar(uint32_t *new_index, const char *vcal) {
  MXC_LOG("smldsPimAdapterAddCalendar");
  VCalData *cal = cal_of(vcal);
  if (cal == nullptr) {
    MXC_LOG("smldsPimAdapterAddCalendar Memory Not Enough");
    return 2;
  }
  uint32_t index = 0;
  int rc = smldsConvertVcalendarToAppAddCalendar(cal, &index);
  // The struct is freed before the result is looked at, so each path below leaves nothing behind.
  smldsVitemApiFreeVCalData(cal);
  if (rc == 0) {
    MXC_LOG("calendar_get_empty_calendar_index  nPimDBLuid=%d", static_cast<int>(index));
    if (new_index) *new_index = index;
    return 0;
  }
  // Only 7 keeps its meaning for the caller; every other failure becomes 2.
  return rc == 7 ? 7 : 2;
}

// Unlike the add, this hands on the wrapper's result through status_byte, so the status digit that
// the replace request lets through reaches the caller instead of being folded into 2.
uint8_t smldsPimAdapterReplaceCalendar(uint32_t index, const char *vcal) {
  MXC_LOG("smldsPimAdapterReplaceCalendar");
  MXC_LOG("calenar_get_calenar nPimDBLuid = %d", static_cast<int>(index));
  VCalData *cal = cal_of(vcal);
  if (cal == nullptr) {
    MXC_LOG("smldsPimAdapterReplaceCalendar Memory Not Enough");
    return 2;
  }
  int rc = smldsConvertVcalendarToAppReplaceCalendar(cal, index);
  smldsVitemApiFreeVCalData(cal);
  return status_byte(rc);
}

uint8_t smldsPimAdapterDeleteCalendar(uint32_t index) { return delete_calendar(index); }

uint8_t smldsPimAdapterDeleteAllCalendar() {
  MXC_LOG("[smldsPimAdapterDeleteAllCalendar] All calendar data deleted In all calendar table");
  // Request 92 lists the ids, the same list that smldsPimAdapterGetCalendarIndexArray reads for
  // schedules. Items go one by one, so a failure halfway leaves the earlier ones deleted and the
  // rest in place.
  return smlds_pim_delete_all(92, delete_calendar);
}

uint8_t smldsPimAdapterGetCalendar(uint32_t index, char **text) {
  MXC_LOG("smldsPimAdapterGetCalendar");
  return smlds_pim_text_result(smldsVitemApiGetItemText(90, text, index));
}

// The format argument is ignored here, while the replace and get calls test theirs. Any failure is
// reported as 2, a 7 from the service included.
uint8_t smldsPimAdapterAddNote(uint32_t *new_index, const char *text, uint32_t) {
  MXC_LOG("smldsPimAdapterAddNote");
  VNoteData *note = note_of(text);
  if (note == nullptr) {
    MXC_LOG("smldsPimAdapterAddTask Memory Not Enough");
    return 2;
  }
  uint32_t index = 0;
  int rc = smldsConvertVnoteToAppAddNote(note, &index);
  smldsVitemApiFreeVNoteData(note);
  if (rc != 0) return 2;
  MXC_LOG("note_get_empty_note_index  nPimDBLuid=%d", static_cast<int>(index));
  if (new_index) *new_index = index;
  return 0;
}

uint8_t smldsPimAdapterReplaceNote(uint32_t index, const char *text, uint32_t format) {
  MXC_LOG("smldsPimAdapterReplaceNote");
  if (format != kPimNoteFormat) return 0;
  MXC_LOG("note_get_note nPimDBLuid = %d", static_cast<int>(index));
  VNoteData *note = note_of(text);
  if (note == nullptr) {
    MXC_LOG("smldsPimAdapterReplaceNote Memory Not Enough");
    return 2;
  }
  int rc = smldsConvertVnoteToAppReplaceNote(note, index);
  smldsVitemApiFreeVNoteData(note);
  // Folds every failure into 2, also the status digit that smldsPimAdapterReplaceCalendar would
  // pass on.
  return rc == 0 ? 0 : 2;
}

uint8_t smldsPimAdapterDeleteNote(uint32_t index) { return delete_note(index); }

uint8_t smldsPimAdapterDeleteAllNote() {
  MXC_LOG("[smldsPimAdapterDeleteAllNote] All memo data deleted In all memo table");
  return smlds_pim_delete_all(101, delete_note);
}

uint8_t smldsPimAdapterGetNote(uint32_t index, char **text, uint32_t format) {
  MXC_LOG("smldsPimAdapterGetNote");
  // Cleared before the format test, so the early return below never leaves an old pointer in
  // *text. A caller has to test the pointer as well as the status, because another format gives 0
  // with no text.
  if (text) *text = nullptr;
  if (format != kPimNoteFormat) return 0;
  return smlds_pim_text_result(smldsVitemApiGetItemText(100, text, index));
}

// Fills in fixed capabilities without asking the service, so it works whether or not the calendar
// is open.
uint8_t smldsPimAdapterGetCalendarInfo(CalendarInfo *info) {
  if (info == nullptr) {
    MXC_LOG("ptCalendarInfo = NULL");
    return 2;
  }
  MXC_LOG("smldsPimAdapterGetCalendarInfo");
  info->types[0] = 1;
  info->types[1] = 8;
  info->sync_types[0] = 1;
  info->sync_types[1] = 8;
  info->max_schedule = info->max_memo = info->max_task = 0xFFFF;
  info->first_year = 1902;
  info->last_year = 2037;
  info->text_limit = 65;
  info->note_limit = 540;
  info->last = 0;
  return 0;
}

// Returns either a capacity or an error in one value: 0xFFFF when request 93 succeeds, 7 when it
// does not. smldsPimAdapterGetCalendarCountInfo relies on 7 never being a real capacity.
uint32_t smldsPimAdapterCheckCalendar() {
  JavaCall c(93, "");
  uint32_t r = c.ok() ? 0xFFFF : 7;
  if (r == 7) MXC_LOG("smldsConvertVcalendarToAppAddCalendar calendar isn't exist");
  MXC_LOG("smldsConvertVcalendarToAppAddCalendar ret=%d", static_cast<int>(r));
  return r;
}

int32_t smldsPimAdapterGetCurrentScheduleSize() {
  MXC_LOG("smldsPimAdapterGetCurrentScheduleSize");
  int32_t n = smldsPimAdapterGetCount(91);
  MXC_LOG("nRecordCount: %d", n);
  return n;
}

int32_t smldsPimAdapterGetCurrentCalendarSize() { return smldsPimAdapterGetCurrentScheduleSize(); }
int32_t smldsPimAdapterGetMaxScheduleSize() { return 100; }

int32_t smldsPimAdapterGetCurrentNoteSize() {
  MXC_LOG("smldsPimAdapterGetCurrentNoteSize");
  int32_t n = smldsPimAdapterGetCount(102);
  MXC_LOG("nRecordCount: %d", n);
  return n;
}

int32_t smldsPimAdapterGetMaxNoteSize() {
  MXC_LOG("smldsPimAdapterGetMaxNoteSize");
  return 0xFFFF;
}

// Puts the maximum in first and the current number in second. Needs smldsPimAdapterCalendarDBStart
// beforehand; a closed calendar, a null info or a type other than schedule and memo gives 2.
uint8_t smldsPimAdapterGetCalendarCountInfo(uint32_t type, PimCountInfo *info) {
  if (info == nullptr || g_calendar_open != 1) return 2;
  MXC_LOG("smldsPimAdapterGetCalendarCountInfo nCalendarType:%d", static_cast<int>(type));
  if (type == PIM_CALENDAR_SCHEDULE) {
    info->first = static_cast<int32_t>(smldsPimAdapterCheckCalendar());
    info->second = smldsPimAdapterGetCurrentScheduleSize();
    MXC_LOG("GetCalendarCountInfo:APPOINTMENT %d/%d", info->second, info->first);
  } else if (type == PIM_CALENDAR_MEMO) {
    info->first = smldsPimAdapterGetMaxNoteSize();
    info->second = smldsPimAdapterGetCurrentNoteSize();
    MXC_LOG("GetCalendarCountInfo:MEMO %d/%d", info->second, info->first);
  } else {
    return 2;
  }
  // For schedules first may hold the 7 of smldsPimAdapterCheckCalendar, which becomes the status
  // here. The memo maximum is 0xFFFF, so that branch always ends with 0.
  return info->first == 7 ? 7 : 0;
}

// Schedules are listed by request 92 and memos by request 101, the lists the delete-all calls also
// walk. Other types and a null ids give 2.
uint8_t smldsPimAdapterGetCalendarIndexArray(uint32_t type, uint32_t *ids, uint32_t capacity,
                                             uint32_t *count) {
  MXC_LOG("smldsPimAdapterGetCalendarIndexArray");
  if (ids == nullptr) return 2;
  if (type == PIM_CALENDAR_SCHEDULE)
    return smlds_low_byte(smldsPimAdapterGetXXXIndexArray(92, count, ids, capacity));
  if (type == PIM_CALENDAR_MEMO)
    return smlds_low_byte(smldsPimAdapterGetXXXIndexArray(101, count, ids, capacity));
  return 2;
}

// --- tasks: the service has no request that stores one, so adds and replaces fail
// rather than lose the task while reporting success.

uint8_t smldsPimAdapterAddTask(uint32_t *, const char *vcal, uint32_t) {
  // Both paths return 2 and only the log line differs; the index argument is unnamed and never
  // written.
  MXC_LOG("smldsPimAdapterAddTask");
  if (vcal == nullptr) {
    MXC_LOG("smldsPimAdapterAddTask Memory Not Enough");
    return 2;
  }
  MXC_LOG("smldsPimAdapterAddTask: no request stores a task; refused");
  return 2;
}

uint8_t smldsPimAdapterReplaceTask(uint32_t index, const char *vcal, uint32_t) {
  MXC_LOG("smldsPimAdapterReplaceTask");
  if (vcal == nullptr) {
    MXC_LOG("smldsPimAdapterReplaceTask Memory Not Enough");
    return 2;
  }
  MXC_LOG("task_get_task nPimDBLuid = %d", static_cast<int>(index));
  MXC_LOG("smldsPimAdapterReplaceTask: no request stores a task; refused");
  return 2;
}

uint8_t smldsPimAdapterDeleteTask(uint32_t index) {
  MXC_LOG("smldsPimAdapterDeleteTask");
  // Deleting does have a request, 48, unlike storing a task.
  return smldsPimAdapterDeletePhonebook(48, index);
}

uint8_t smldsPimAdapterDeleteAllTask() {
  MXC_LOG("[smldsPimAdapterDeleteAllTask] no id list of tasks: nothing deleted");
  return 2;
}

uint8_t smldsPimAdapterGetTask(uint32_t index, char **text) {
  MXC_LOG("smldsPimAdapterGetTask");
  return smlds_pim_text_result(smldsVitemApiGetItemText(110, text, index));
}

// Answers 0 without a request, which fits smldsPimAdapterDeleteAllTask having no id list to work
// from.
int32_t smldsPimAdapterGetCurrentTaskSize() {
  MXC_LOG("nRecordCount: %d", 0);
  return 0;
}

int32_t smldsPimAdapterGetMaxTaskSize() { return 100; }

// --- accounts ---

int32_t smldsPimAdapterGetCurrentAccountSize() {
  MXC_LOG("smldsPimAdapterGetCurrentAccountSize");
  // One account is counted on top of what request 141 reports: an answer of 2 gives 3.
  int32_t n = smldsPimAdapterGetCount(141) + 1;
  MXC_LOG("nRecordCount: %d", n);
  return n;
}

uint8_t smldsPimAdapterGetAccountCountInfo(PimCountInfo *info) {
  MXC_LOG("smldsPimAdapterGetAccountCountInfo");
  if (info == nullptr) return 2;
  // second is set to -1 and not to a count; the number of accounts is in first.
  info->second = -1;
  info->first = smldsPimAdapterGetCurrentAccountSize();
  return 0;
}

uint8_t smldsPimAdapterGetAccountIndexArray(uint32_t *ids, uint32_t capacity, uint32_t count) {
  if (ids == nullptr) return 2;
  // Account ids are simply 1, 2, 3 and so on, made up here without a request. A count of 3 with a
  // capacity of 2 writes 1 and 2 and still returns 0.
  for (uint32_t i = 0; i < count && i < capacity; ++i) ids[i] = i + 1;
  return 0;
}

uint8_t smldsPimAdapterGetAccount(uint32_t index, char **text) {
  MXC_LOG("smldsPimAdapterGetAccount");
  return smlds_pim_text_result(smldsVitemApiGetItemText(140, text, index));
}

// --- calendar sync ---

uint8_t smldsPimAdapterCheckCalendarSync() {
  JavaCall c(93, "");
  uint8_t r = c.ok() ? 0 : 7;
  MXC_LOG("smldsPimAdapterPhonebookInitSyncInfo ret = %d", r);
  return r;
}

uint8_t smldsPimAdapterCalendarInitSyncInfo() {
  uint8_t r = status_byte(smlds_pim_replace_request(414, "", '5'));
  MXC_LOG("smldsPimAdapterPhonebookInitSyncInfo ret = %d", r);
  return r;
}

// The sync id is set through smldsPimAdapterSetSyncID only after request 413 has succeeded; if
// that fails, its status is returned and the id is left as it was.
uint8_t smldsPimAdapterResetCalendarSync() {
  uint8_t r = smldsPimAdapterDeletePhonebook(413, 0);
  if (r != 0) return r;
  return smldsPimAdapterSetSyncID(2, nullptr);
}

int32_t smldsPimAdapterGetCalendarTypeSyncCount(uint32_t action) {
  MXC_LOG("smldsPimAdapterGetPhonebookSyncCount");
  int32_t n = 0;
  // Action 0 counts with request 415 and action 2 with 416. Any other action gives 0 without
  // asking the service.
  if (action == 0 || action == 2) n = smldsPimAdapterGetCount(action == 0 ? 415 : 416);
  MXC_LOG("pnCount: %d", n);
  return n;
}

// Checks in order: a closed calendar gives 2 without a request, then a failed probe gives 7, and
// only then is the type looked at. Memos always count 0. count may be null.
uint8_t smldsPimAdapterGetCalendarSyncCount(uint32_t action, uint32_t type, int32_t *count) {
  if (g_calendar_open != 1) return 2;
  if (smldsPimAdapterCheckCalendarSync() == 7) return 7;
  MXC_LOG("smldsPimAdapterGetCalendarSyncCount nCalendarType:%d", static_cast<int>(type));
  if (type == PIM_CALENDAR_SCHEDULE) {
    int32_t n = smldsPimAdapterGetCalendarTypeSyncCount(action);
    if (count) *count = n;
    return 0;
  }
  if (type == PIM_CALENDAR_MEMO) {
    if (count) *count = 0;
    return 0;
  }
  return 2;
}

uint8_t smldsPimAdapterGetCalendarSyncIndexArray(uint32_t action, uint32_t type, uint32_t *ids,
                                                 uint32_t capacity, uint32_t *count) {
  // Only schedules have sync lists. Other types return 0 with ids and *count untouched, so the
  // caller must have set *count itself.
  if (type != PIM_CALENDAR_SCHEDULE) return 0;
  if (action != 0 && action != 2) {
    MXC_LOG("smldsPimAdapterGetCalendarSyncIndexArray ERROR ACTION");
    return 2;
  }
  // Actions 0 and 2 use lists 417 and 418, the partners of the counts 415 and 416.
  return smlds_low_byte(smldsPimAdapterGetXXXIndexArray(action == 0 ? 417 : 418, count, ids, capacity));
}

void smldsPimAdapterCalendarSyncDone() {}

// --- backup and restore ---

namespace {

// The backup folders: group access for the data service, nothing world-writable; an
// existing entry must be a real folder.
bool make_backup_folder(const char *path) {
  // The mapped path is used for the file calls, while the log lines show the path as it was passed
  // in.
  std::string mapped = platform_path(path);
  struct stat st;
  // lstat looks at the entry itself, so a link to a folder is not taken for a folder and is
  // refused. Any lstat failure falls through to mkdir, whose own error is then logged.
  if (::lstat(mapped.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      MXC_LOG("ERROR : %s is not a folder", path);
      return false;
    }
    MXC_LOG("Exist folder = %s", path);
    return true;
  }
  // mkdir applies the umask: with 022 the folder would come out as 0750 and the group could not
  // write, hence the chmod that follows.
  if (::mkdir(mapped.c_str(), 0770) != 0) {
    MXC_LOG("ERROR : mkdir error=%d", errno);
    return false;
  }
  ::chmod(mapped.c_str(), 0770);  // whatever the umask left
  return true;
}

// Status "0" required; then the header and the items from lines 1, 2, 3 + 2i, 4 + 2i.
int read_backup_reply(JavaCall &c, BackupInfo *header, BackupItemInfo *items, uint32_t capacity) {
  // The exchange is tested first, because a status is only there to read once a reply has arrived.
  if (!c.exchanged()) return c.rc();
  if (c.status() != '0') return 2;
  int64_t v = 0;
  if (header) {
    // A line that cannot be read as a number leaves the header field as it was. In restore ready
    // that is the value the request was built from.
    if (c.number(1, &v)) header->item_count = static_cast<uint16_t>(v);
    if (c.number(2, &v)) header->item_text_length = static_cast<uint16_t>(v);
  }
  // Without a header the number of items is unknown, so none are read, even if items is given.
  uint32_t n = header ? header->item_count : 0;
  for (uint32_t i = 0; i < n && i < capacity && items; ++i) {
    int64_t kind = 0, count = 0;
    if (!c.number(3 + 2 * static_cast<int>(i), &kind) || !c.number(4 + 2 * static_cast<int>(i), &count)) break;
    // Cleared first because the reply carries only kind and count; word4 is then set to 1 and the
    // other fields stay zero.
    items[i] = BackupItemInfo{};
    items[i].kind = static_cast<uint32_t>(kind);
    items[i].count = static_cast<uint16_t>(count);
    items[i].word4 = 1;
  }
  return 0;
}

}  // namespace

uint8_t smldsConvertVcardToAppBackup(uint32_t number, BackupInfo *header, BackupItemInfo *items,
                                     uint32_t capacity) {
  // The second folder is tried only if the first one is there, and the service is not asked at all
  // unless both are.
  if (!make_backup_folder(kPimBackupFolder) || !make_backup_folder(kPimBackupSubFolder)) return 2;
  char args[16];
  // The remainder keeps the number within eight digits, so the argument has a fixed width: 5 is
  // sent as 00000005.
  std::snprintf(args, sizeof(args), "%08u", number % 100000000u);
  JavaCall c(170, args);
  uint8_t r = status_byte(read_backup_reply(c, header, items, capacity));
  MXC_LOG("smldsConvertVcardToAppBackup ret=%d", r);
  return r;
}

uint8_t smldsConvertVcardToAppBackups() {
  JavaCall c(171, "");
  // A failed exchange gives the low byte of its code, status '0' gives 0 and any other status
  // gives 2. The two restore start calls below use the same rule.
  uint8_t r = !c.exchanged() ? smlds_low_byte(c.rc()) : c.status() == '0' ? 0 : 2;
  MXC_LOG("smldsConvertVcardToAppBackups ret=%d", r);
  return r;
}

// Sends the items the PC wants restored as one fixed-width text, then reads the reply into the
// same header and items, so the caller's request values are overwritten. A null items is accepted
// only with a count of 0.
uint8_t smldsConvertVcardToAppRestoreReady(BackupInfo *header, BackupItemInfo *items, uint32_t capacity) {
  if (header == nullptr || (items == nullptr && header->item_count > 0)) return 2;
  // Never reads past the caller's array: a count of 20 with a capacity of 13 sends 13 items.
  uint32_t n = header->item_count < capacity ? header->item_count : capacity;
  uint32_t kinds = 0;
  // The text opens with the union of all kinds: kinds 1 and 4 give 5, sent as 00000005.
  for (uint32_t i = 0; i < n; ++i) kinds |= items[i].kind;
  // Every item is 24 characters wide, at 11 + 24 i after the code and the kinds.
  std::string text(8 + n * kBackupItemTextLength, '0');
  char field[32];
  std::snprintf(field, sizeof(field), "%08u", kinds % 100000000u);
  text.replace(0, 8, field);
  for (uint32_t i = 0; i < n; ++i) {
    const BackupItemInfo &it = items[i];
    // The widths in the format below are minimums, so 10000 in a four-digit field would print five
    // digits and push every later item out of its place. Such an item refuses the whole request
    // before anything is sent.
    if (it.kind > 9999 || it.reserved > 99 || it.count > 99 || it.word2 > 9999 || it.word3 > 9999 ||
        it.word4 > 9999 || it.word5 > 9999) {
      MXC_LOG("smldsConvertVcardToAppRestore item %u does not fit its 24 characters", i);
      return 2;
    }
    // Kind 4, count 2 and word4 1 with the rest zero give 000400020000000000010000. field has room
    // for these 24 characters and the terminator.
    std::snprintf(field, sizeof(field), "%04u%02u%02u%04u%04u%04u%04u", it.kind, it.reserved, it.count,
                  it.word2, it.word3, it.word4, it.word5);
    text.replace(8 + i * kBackupItemTextLength, kBackupItemTextLength, field);
  }
  JavaCall c(173, text);
  uint8_t r = status_byte(read_backup_reply(c, header, items, capacity));
  MXC_LOG("smldsConvertVcardToAppRestore ret=%d", r);
  return r;
}

uint8_t smldsConvertVcardToAppRestoreFinish(BackupInfo *header, BackupItemInfo *items, uint32_t capacity) {
  JavaCall c(174, "");
  uint8_t r = status_byte(read_backup_reply(c, header, items, capacity));
  MXC_LOG("smldsConvertVcardToAppRestore ret=%d", r);
  return r;
}

uint8_t smldsPimAdapterRestoreStart() {
  JavaCall c(176, "");
  uint8_t r = !c.exchanged() ? smlds_low_byte(c.rc()) : c.status() == '0' ? 0 : 2;
  MXC_LOG("smldsPimAdapterRestoreStart ret=%d", r);
  return r;
}

uint8_t smldsPimAdapterRestoreContactsReady(uint32_t number) {
  char args[16];
  std::snprintf(args, sizeof(args), "%08u", number % 100000000u);
  JavaCall c(179, args);
  uint8_t r = !c.exchanged() ? smlds_low_byte(c.rc()) : c.status() == '0' ? 0 : 2;
  MXC_LOG("smldsPimAdapterRestoreContactsReady ret=%d", r);
  return r;
}

// index is both input and output: it goes to the service with the group and is replaced by the id
// that comes back. Every failure gives 2.
uint8_t smldsPimAdapterRestoreGroup(uint32_t *index, const char *vcard) {
  MXC_LOG("smldsPimAdapterAddGroup");
  if (index == nullptr || vcard == nullptr) return 2;
  auto *card = static_cast<VCardData *>(std::calloc(1, sizeof(VCardData)));
  if (card == nullptr || (card->raw_text = strdup(vcard)) == nullptr) {
    // Covers both failures: card is either null, which free accepts, or a struct without text.
    std::free(card);
    return 2;
  }
  // Works on a copy, so the caller's index changes only when the group was stored.
  uint32_t i = *index;
  int rc = smldsConvertVcardToAppRestoreGroup(card, &i);
  smldsVitemApiFreeVCardData(card);
  if (rc != 0) return 2;
  MXC_LOG("smldsPimAdapterAddGroup  nPimDBLuid=%d", static_cast<int>(i));
  *index = i;
  return 0;
}

int smldsConvertVcardToAppRestoreGroup(VCardData *card, uint32_t *index) {
  if (card == nullptr || card->raw_text == nullptr || index == nullptr) return 2;
  // Must run before the text is joined to the index below, since the request takes its own copy of
  // raw_text there.
  smldsPimAdapterPrepareBatchText(card->raw_text);
  char head[8];
  // The index goes in front as exactly four digits: 12 is sent as 0012, followed directly by the
  // card text.
  std::snprintf(head, sizeof(head), "%04u", *index % 10000u);
  int rc = smlds_pim_add_request(178, head + std::string(card->raw_text), index);
  MXC_LOG("smldsConvertVcardToAppAddGroup ret=%d", rc);
  return rc;
}

// --- Java-side wrappers ---

int smldsConvertVcalendarToAppAddCalendar(VCalData *cal, uint32_t *new_index) {
  if (cal == nullptr || cal->raw_text == nullptr) return 2;
  int rc = smlds_pim_add_request(43, cal->raw_text, new_index);
  // Turns a failed exchange into 2, which leaves 0, 2 and 7 as the results that
  // smldsPimAdapterAddCalendar has to sort out.
  if (rc < 0) rc = 2;
  MXC_LOG("smldsConvertVcalendarToAppAddCalendar ret=%d", rc);
  return rc;
}

int smldsConvertVcalendarToAppReplaceCalendar(VCalData *cal, uint32_t index) {
  if (cal == nullptr || cal->raw_text == nullptr) return 2;
  // The id is put straight before the text without padding or separator: id 12 and a text starting
  // with BEGIN are sent as 12BEGIN and so on.
  int rc = smlds_pim_replace_request(44, num(index) + cal->raw_text, '5');
  MXC_LOG("smldsConvertVcalendarToAppReplaceCalendar ret=%d", rc);
  return rc;
}

// Negative codes are returned unchanged here; smldsPimAdapterAddNote makes 2 of anything but 0.
int smldsConvertVnoteToAppAddNote(VNoteData *note, uint32_t *new_index) {
  if (note == nullptr || note->raw_text == nullptr) return 2;
  int rc = smlds_pim_add_request(49, note->raw_text, new_index);
  MXC_LOG("smldsConvertVcardToAppAddPhonebook ret=%d", rc);
  return rc;
}

int smldsConvertVnoteToAppReplaceNote(VNoteData *note, uint32_t index) {
  if (note == nullptr || note->raw_text == nullptr) return 2;
  int rc = smlds_pim_replace_request(50, num(index) + note->raw_text, '5');
  MXC_LOG("smldsConvertVnoteToAppReplaceNote ret=%d", rc);
  return rc;
}
