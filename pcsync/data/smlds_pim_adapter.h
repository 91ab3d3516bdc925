// PIM adapter: contacts (phone memory and SIM), groups, calendar items, notes, tasks,
// accounts, sync ids and states, backup and restore, carried as vCard/vCalendar/note text
// to the Java-side data service. Results are status bytes: 0 success, 2 failure, the
// service's digits 3, 5 and 7 where passed on, and the low byte of the exchange's negative
// code (252 to 255) where an operation says so. Every id array comes with its capacity.
#pragma once
#include <cstdint>

#include "smlds_vitem.h"

enum PimStorage : uint32_t { PIM_STORAGE_PHONE = 1, PIM_STORAGE_SIM = 2 };
enum PimCalendarType : uint32_t { PIM_CALENDAR_SCHEDULE = 1, PIM_CALENDAR_MEMO = 8 };
inline constexpr uint32_t kPimNoteFormat = 9;  // the format the callers pass for note text
inline constexpr uint32_t kPimTaskIndexNone = 0xFFFF;
inline constexpr const char *kPimBackupFolder = "/data/_OrvaneBnR_";
inline constexpr const char *kPimBackupSubFolder = "/data/_OrvaneBnR_/BR";

struct PhonebookInfo {
  uint16_t fields[29];
};
struct GroupInfo {
  uint16_t first, second;
};
// Two values of a count command: (maximum or availability, count), accounts (count, -1).
struct PimCountInfo {
  int32_t first;
  int32_t second;
};
struct SimContactInfo {
  uint8_t first;
  uint16_t words[6];
  uint8_t last;
};
struct SimContactCount {
  int32_t used;
  int32_t total;
};
struct CalendarInfo {
  uint8_t types[32];      // 1, 8, then the caller's bytes
  uint8_t sync_types[32]; // 1, 8, then the caller's bytes
  uint16_t max_schedule;  // 0xFFFF
  uint16_t max_memo;      // 0xFFFF
  uint16_t max_task;      // 0xFFFF
  uint16_t first_year;    // 1902
  uint16_t last_year;     // 2037
  uint8_t text_limit;     // 65
  uint16_t note_limit;    // 540
  uint8_t last;           // 0
};
struct BackupInfo {
  uint16_t item_count;
  uint16_t item_text_length;
};
struct BackupItemInfo {
  uint32_t kind;
  uint16_t reserved;
  uint16_t count;
  uint32_t word2;
  uint32_t word3;
  uint32_t word4;  // 1 in what the service reports
  uint32_t word5;
};
inline constexpr uint32_t kBackupItemTextLength = 24;

// Shared requests.
int32_t smldsPimAdapterGetCount(int code);
// 0, 2, or the exchange's negative code.
int smldsPimAdapterGetXXXIndexArray(int code, uint32_t *count, uint32_t *ids, uint32_t capacity);
uint8_t smldsPimAdapterDeletePhonebook(int code, uint32_t index);

// Contacts.
uint8_t smldsPimAdapterPhonebookDBStart();
uint8_t smldsPimAdapterPhonebookDBEnd();
uint8_t smldsPimAdapterAddPhonebook(uint32_t storage, uint32_t *new_index, const char *vcard);
uint8_t smldsPimAdapterReplacePhonebook(uint32_t storage, uint32_t index, const char *vcard);
uint8_t smldsPimAdapterDeleteContact(uint32_t storage, uint32_t index);
uint8_t smldsPimAdapterDeleteAllPhonebook(uint32_t storage);
uint8_t smldsPimAdapterGetPhonebook(uint32_t storage, uint32_t index, char **text);
uint8_t smldsPimAdapterGetPhonebookInfo(PhonebookInfo *info);
int32_t smldsPimAdapterGetCurrentPhonebookSize(uint32_t backup);
int32_t smldsPimAdapterGetMaxPhonebookSize();
uint8_t smldsPimAdapterGetPhonebookCountInfo(PimCountInfo *info, uint32_t backup);
uint8_t smldsPimAdapterGetPhonebookIndexArray(uint32_t storage, uint32_t *ids, uint32_t capacity,
                                              uint32_t *count, uint32_t backup);
// text holds several vCards; a copy of it is prepared and sent.
uint8_t smldsPimAdapterBatchCreatePhonebook(uint32_t storage, uint32_t *new_ids,
                                            uint32_t capacity, const char *text);
uint8_t smldsPimAdapterBatchDeletePhonebook(uint32_t n, const uint32_t *ids);

// Groups.
uint8_t smldsPimAdapterAddGroup(uint32_t *new_index, const char *vcard);
uint8_t smldsPimAdapterReplaceGroup(uint32_t index, const char *vcard);
uint8_t smldsPimAdapterDeleteGroup(uint32_t index);
uint8_t smldsPimAdapterGetGroup(uint32_t index, char **text);
uint8_t smldsPimAdapterGetGroupInfo(GroupInfo *info);
int32_t smldsPimAdapterGetCurrentGroupSize(uint32_t backup);
int32_t smldsPimAdapterGetMaxGroupSize();
uint8_t smldsPimAdapterGetGroupCountInfo(PimCountInfo *info);
uint8_t smldsPimAdapterGetGroupIndexArray(uint32_t backup, uint32_t *ids, uint32_t capacity,
                                          uint32_t *count);

// SIM.
uint8_t smldsPimAdapterGetPhonebookSimInfo(SimContactInfo *info);
uint8_t smldsPimAdapterGetPhonebookCountSimInfo(SimContactCount counts[5]);

// Java-side wrappers of contacts, groups and the SIM.
int smldsConvertVcardToAppAddPhonebook(VCardData *card, uint32_t *new_index);
int smldsConvertVcardToAppReplacePhonebook(VCardData *card, uint32_t index);
int smldsConvertVcardToAppAddGroup(VCardData *card, uint32_t *new_index);
int smldsConvertVcardToAppReplaceGroup(VCardData *card, uint32_t index);
int smldsConvertVcardToAppBatchPhonebook(VCardData *card, uint32_t *new_ids, uint32_t capacity);
// In place: the text between one "END:VCARD" and the next "BEGIN:VCARD" becomes '-', and
// the text ends after the last "END:VCARD".
void smldsPimAdapterPrepareBatchText(char *text);
int jaddSimContact(VCardData *card, uint32_t *new_index);
int jreplaceSimContact(VCardData *card, uint32_t index);
int jdeleteSimContact(uint32_t index);
int jgetSimContactInfo(SimContactInfo *info);
int jgetSimContactCount(SimContactCount counts[5]);

// Sync ids and states.
uint8_t smldsPimAdapterGetSyncID(uint32_t store, char **text);
uint8_t smldsPimAdapterSetSyncID(uint32_t store, const char *text);
uint8_t smldsPimAdapterResetPhonebookSync();
uint8_t smldsPimAdapterPhonebookInitSyncInfo();
uint8_t smldsPimAdapterGetPhonebookSyncCount(uint32_t action, int32_t *count);
uint8_t smldsPimAdapterGetGroupSyncCount(uint32_t action, int32_t *count);
uint8_t smldsPimAdapterGetContactsSyncIndexArray(uint32_t action, uint32_t *ids, uint32_t capacity,
                                                 uint32_t *count);
uint8_t smldsPimAdapterGetGroupSyncIndexArray(uint32_t action, uint32_t *ids, uint32_t capacity,
                                              uint32_t *count);

// Calendar and notes.
uint8_t smldsPimAdapterCalendarDBStart();
uint8_t smldsPimAdapterCalendarDBEnd();
uint8_t smldsPimAdapterNoteDBStart();
uint8_t smldsPimAdapterNoteDBEnd();
uint8_t smldsPimAdapterTaskDBStart();
uint8_t smldsPimAdapterTaskDBEnd();
uint8_t smldsPimAdapterAddCalendar(uint32_t *new_index, const char *vcal);
uint8_t smldsPimAdapterReplaceCalendar(uint32_t index, const char *vcal);
uint8_t smldsPimAdapterDeleteCalendar(uint32_t index);
uint8_t smldsPimAdapterDeleteAllCalendar();
uint8_t smldsPimAdapterGetCalendar(uint32_t index, char **text);
uint8_t smldsPimAdapterAddNote(uint32_t *new_index, const char *note, uint32_t format);
uint8_t smldsPimAdapterReplaceNote(uint32_t index, const char *note, uint32_t format);
uint8_t smldsPimAdapterDeleteNote(uint32_t index);
uint8_t smldsPimAdapterDeleteAllNote();
uint8_t smldsPimAdapterGetNote(uint32_t index, char **text, uint32_t format);
uint8_t smldsPimAdapterGetCalendarInfo(CalendarInfo *info);
uint32_t smldsPimAdapterCheckCalendar();
int32_t smldsPimAdapterGetCurrentScheduleSize();
int32_t smldsPimAdapterGetCurrentCalendarSize();
int32_t smldsPimAdapterGetMaxScheduleSize();
int32_t smldsPimAdapterGetCurrentNoteSize();
int32_t smldsPimAdapterGetMaxNoteSize();
uint8_t smldsPimAdapterGetCalendarCountInfo(uint32_t type, PimCountInfo *info);
uint8_t smldsPimAdapterGetCalendarIndexArray(uint32_t type, uint32_t *ids, uint32_t capacity,
                                             uint32_t *count);

// Tasks: no request stores one.
uint8_t smldsPimAdapterAddTask(uint32_t *new_index, const char *vcal, uint32_t format);
uint8_t smldsPimAdapterReplaceTask(uint32_t index, const char *vcal, uint32_t format);
uint8_t smldsPimAdapterDeleteTask(uint32_t index);
uint8_t smldsPimAdapterDeleteAllTask();
uint8_t smldsPimAdapterGetTask(uint32_t index, char **text);
int32_t smldsPimAdapterGetCurrentTaskSize();
int32_t smldsPimAdapterGetMaxTaskSize();

// Accounts.
int32_t smldsPimAdapterGetCurrentAccountSize();
uint8_t smldsPimAdapterGetAccountCountInfo(PimCountInfo *info);
uint8_t smldsPimAdapterGetAccountIndexArray(uint32_t *ids, uint32_t capacity, uint32_t count);
uint8_t smldsPimAdapterGetAccount(uint32_t index, char **text);

// Calendar sync.
uint8_t smldsPimAdapterCheckCalendarSync();
uint8_t smldsPimAdapterCalendarInitSyncInfo();
uint8_t smldsPimAdapterResetCalendarSync();
int32_t smldsPimAdapterGetCalendarTypeSyncCount(uint32_t action);
uint8_t smldsPimAdapterGetCalendarSyncCount(uint32_t action, uint32_t type, int32_t *count);
uint8_t smldsPimAdapterGetCalendarSyncIndexArray(uint32_t action, uint32_t type, uint32_t *ids,
                                                 uint32_t capacity, uint32_t *count);
void smldsPimAdapterCalendarSyncDone();

// Backup and restore.
uint8_t smldsConvertVcardToAppBackup(uint32_t number, BackupInfo *header, BackupItemInfo *items,
                                     uint32_t capacity);
uint8_t smldsConvertVcardToAppBackups();
uint8_t smldsConvertVcardToAppRestoreReady(BackupInfo *header, BackupItemInfo *items,
                                           uint32_t capacity);
uint8_t smldsConvertVcardToAppRestoreFinish(BackupInfo *header, BackupItemInfo *items,
                                            uint32_t capacity);
uint8_t smldsPimAdapterRestoreStart();
uint8_t smldsPimAdapterRestoreContactsReady(uint32_t number);
uint8_t smldsPimAdapterRestoreGroup(uint32_t *index, const char *vcard);
int smldsConvertVcardToAppRestoreGroup(VCardData *card, uint32_t *index);

// Java-side wrappers of calendar items and notes.
int smldsConvertVcalendarToAppAddCalendar(VCalData *cal, uint32_t *new_index);
int smldsConvertVcalendarToAppReplaceCalendar(VCalData *cal, uint32_t index);
int smldsConvertVnoteToAppAddNote(VNoteData *note, uint32_t *new_index);
int smldsConvertVnoteToAppReplaceNote(VNoteData *note, uint32_t index);

// The store-open flags back to closed (tests, session end).
void smldsPimAdapterReset();
