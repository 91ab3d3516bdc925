// The database glue's binding to the PIM adapter and the system API (pcsync/data).
#include <cstdlib>
#include <cstring>

#include "mxc_log.h"
#include "mxc_system_api.h"
#include "smlds_pim_adapter.h"
#include "smlds_vitem.h"
#include "syncml_global.h"

namespace {

// The type numbers are the same throughout these switches: 1 phonebook, 2 calendar, 3 tasks, and
// anything else is treated as notes.
int start(uint8_t t) {
  switch (t) {
    case 1: return smldsPimAdapterPhonebookDBStart();
    case 2: return smldsPimAdapterCalendarDBStart();
    case 3: return smldsPimAdapterTaskDBStart();
    default: return smldsPimAdapterNoteDBStart();
  }
}

int end(uint8_t t) {
  switch (t) {
    case 1: return smldsPimAdapterPhonebookDBEnd();
    case 2: return smldsPimAdapterCalendarDBEnd();
    case 3: return smldsPimAdapterTaskDBEnd();
    default: return smldsPimAdapterNoteDBEnd();
  }
}

// The adapter writes the id of the new item to luid; for tasks it is left untouched.
int add(uint8_t t, const char* text, uint32_t, uint32_t* luid) {
  switch (t) {
    case 1: return smldsPimAdapterAddPhonebook(PIM_STORAGE_PHONE, luid, text);
    case 2: return smldsPimAdapterAddCalendar(luid, text);
    // The phone keeps no tasks: an Add that stores nothing must not be answered "201".
    case 3: return 2;
    default: return smldsPimAdapterAddNote(luid, text, kPimNoteFormat);
  }
}

// Tasks return an error without reaching the adapter, in step with add and remove.
int replace(uint8_t t, uint32_t luid, const char* text, uint32_t) {
  switch (t) {
    case 1: return smldsPimAdapterReplacePhonebook(PIM_STORAGE_PHONE, luid, text);
    case 2: return smldsPimAdapterReplaceCalendar(luid, text);
    case 3: return 5;
    default: return smldsPimAdapterReplaceNote(luid, text, kPimNoteFormat);
  }
}

int remove(uint8_t t, uint32_t luid) {
  switch (t) {
    case 1: return smldsPimAdapterDeleteContact(PIM_STORAGE_PHONE, luid);
    case 2: return smldsPimAdapterDeleteCalendar(luid);
    case 3: return 5;
    default: return smldsPimAdapterDeleteNote(luid);
  }
}

// On success the caller receives the text and releases it with free.
int get(uint8_t t, uint32_t luid, uint32_t, char** text) {
  switch (t) {
    case 1: return smldsPimAdapterGetPhonebook(PIM_STORAGE_PHONE, luid, text);
    case 2: return smldsPimAdapterGetCalendar(luid, text);
    case 3: return 2;
    default: return smldsPimAdapterGetNote(luid, text, kPimNoteFormat);
  }
}

uint32_t freeIds(uint8_t t) {
  int32_t max = 0, cur = 0;
  switch (t) {
    case 1: max = smldsPimAdapterGetMaxPhonebookSize(); cur = smldsPimAdapterGetCurrentPhonebookSize(0); break;
    case 2: max = smldsPimAdapterGetMaxScheduleSize(); cur = smldsPimAdapterGetCurrentCalendarSize(); break;
    case 3: max = smldsPimAdapterGetMaxTaskSize(); cur = smldsPimAdapterGetCurrentTaskSize(); break;
    default: max = smldsPimAdapterGetMaxNoteSize(); cur = smldsPimAdapterGetCurrentNoteSize(); break;
  }
  // A store holding more than its maximum reports 0 instead of wrapping to a huge number. A
  // maximum of 500 with 480 in use gives 20.
  return max > cur ? static_cast<uint32_t>(max - cur) : 0;
}

// The caller frees the list whatever the result, since it can be allocated even when the adapter
// call fails. For tasks the result is success with a null list and a count of 0.
int idList(uint8_t t, uint32_t** ids, uint32_t* count) {
  *ids = nullptr;
  *count = 0;
  if (t == 3) return 0;  // no task store
  int32_t n = t == 1 ? smldsPimAdapterGetCurrentPhonebookSize(0)
              : t == 2 ? smldsPimAdapterGetCurrentScheduleSize()
                       : smldsPimAdapterGetCurrentNoteSize();
  // A negative size from the adapter is treated as an empty store, so the capacity is never below
  // 64.
  if (n < 0) n = 0;
  // Room for items added between the count and the list.
  uint32_t capacity = static_cast<uint32_t>(n) + 64;
  *ids = static_cast<uint32_t*>(std::calloc(capacity, sizeof(uint32_t)));
  if (*ids == nullptr) return 2;
  int rc = t == 1 ? smldsPimAdapterGetPhonebookIndexArray(PIM_STORAGE_PHONE, *ids, capacity, count, 0)
           : t == 2 ? smldsPimAdapterGetCalendarIndexArray(PIM_CALENDAR_SCHEDULE, *ids, capacity, count)
                    : smldsPimAdapterGetCalendarIndexArray(PIM_CALENDAR_MEMO, *ids, capacity, count);
  // Callers loop up to count, so it must not exceed what was allocated.
  if (*count > capacity) *count = capacity;
  return rc;
}

// The adapter's delete-all operations only log: the items are deleted one by one.
int removeAll(uint8_t t) {
  switch (t) {
    case 1: smldsPimAdapterDeleteAllPhonebook(PIM_STORAGE_PHONE); break;
    case 2: smldsPimAdapterDeleteAllCalendar(); break;
    case 3: smldsPimAdapterDeleteAllTask(); break;
    default: smldsPimAdapterDeleteAllNote(); break;
  }
  uint32_t* ids = nullptr;
  uint32_t count = 0;
  // The ids are collected before the first removal, so deleting cannot disturb the listing. The
  // result reports only whether the listing worked; a single item that fails to delete does not
  // stop the loop. Tasks yield no ids, so nothing is removed for them here.
  int rc = idList(t, &ids, &count);
  for (uint32_t i = 0; rc == 0 && i < count; ++i) remove(t, ids[i]);
  std::free(ids);
  return rc;
}

// Returns the first category word of a calendar text, 0 when it has none, or -1 when memory or
// decoding fails. Masking the top bit keeps a real word from being negative and so from looking
// like the error: 0x80000005 gives 5. The decoder works on a copy of the text.
int calendarCategory(const char* text) {
  auto* d = static_cast<VCalData*>(std::calloc(1, sizeof(VCalData)));
  if (d == nullptr || (d->raw_text = strdup(text)) == nullptr) {
    std::free(d);
    return -1;
  }
  int word = -1;
  if (smldsVitemApiDecodevCal(VITEM_KIND_CALENDAR, d) == MXC_OK)
    word = d->categories ? static_cast<int>(d->categories[0] & 0x7FFFFFFF) : 0;
  smldsVitemApiFreeVCalData(d);
  return word;
}

// Takes over the text and frees it. Longer texts are cut to fit, so a field of 8 bytes keeps 7
// characters and a NUL. A null text leaves the field as it was.
void copyOut(char* field, size_t size, char* text) {
  if (text) {
    size_t n = strnlen(text, size - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
  }
  std::free(text);
}

int deviceInfo(SyncDeviceInfo* info) {
  *info = SyncDeviceInfo{};
  copyOut(info->deviceId, sizeof(info->deviceId), mxcSystemApiGetDeviceId());
  copyOut(info->maker, sizeof(info->maker), mxcSystemApiGetManufacturer());
  copyOut(info->model, sizeof(info->model), mxcSystemApiGetModel());
  copyOut(info->oem, sizeof(info->oem), mxcSystemApiGetOem());
  copyOut(info->software, sizeof(info->software), mxcSystemApiGetSoftwareVersion());
  // Without a device id the whole call fails, even if the other texts were found; fillHead then
  // drops those as well.
  return info->deviceId[0] ? 0 : 2;
}

}  // namespace

// The entries are matched by position, so their order has to follow the members of SyncPimOps.
const SyncPimOps kSmldsAdapterPimOps = {start,   end,       add,     replace,          remove,
                                         get,     removeAll, freeIds, idList, calendarCategory,
                                         deviceInfo, smldsPimAdapterCalendarSyncDone};
