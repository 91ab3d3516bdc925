// m-obex PIM handlers: contacts (phone and SIM), groups, accounts, calendar items and
// memos, and the sync commands. Every handler ends with the u16 status in the out
// parameters, except the sync loads that refuse a field: they answer nothing at all.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mobex_fields.h"
#include "mobex_handlers.h"
#include "mobex_pim_int.h"
#include "mobex_state.h"
#include "mxc_log.h"
#include "smlds_pim_adapter.h"

// A macro rather than a function, because __func__ has to expand inside the handler for the log to
// carry the handler's own name.
#define MOBEX_ENTRY() MXC_LOG("%s", __func__)

namespace {

using Row = std::pair<uint8_t, uint16_t>;

// Adapter result -> status. An unlisted non-zero result (an exchange failure, 252 to
// 255, among them) is a failure: status 1.
constexpr std::array<Row, 5> kCreateRows = {{{0, 0}, {2, 7}, {3, 6}, {6, 7}, {7, 15}}};
// Unlike the other create rows, these have none for result 7, so a group create that returns 7
// takes the fallback status 1 and not 15.
constexpr std::array<Row, 4> kGroupCreateRows = {{{0, 0}, {2, 7}, {3, 6}, {6, 7}}};
// The same adapter result does not mean the same status everywhere: 2 becomes 7 on a write but 3
// on a delete, while 5 becomes 4 in both. Pick the table by the kind of command, not by the
// adapter function called.
constexpr std::array<Row, 4> kWriteRows = {{{0, 0}, {2, 7}, {5, 4}, {6, 7}}};
constexpr std::array<Row, 3> kDeleteRows = {{{0, 0}, {2, 3}, {5, 4}}};
// Differs from kDeleteRows only for result 2: a calendar delete answers 1 where contact and group
// deletes answer 3.
constexpr std::array<Row, 3> kCalendarDeleteRows = {{{0, 0}, {2, 1}, {5, 4}}};
constexpr std::array<Row, 2> kDeleteAllRows = {{{0, 0}, {2, 1}}};
constexpr std::array<Row, 2> kReadRows = {{{0, 0}, {5, 4}}};

}  // namespace

// Stays outside the unnamed namespace, unlike the maps below it. In this file the contact, batch
// contact and calendar creates all use it. The last value is the status for a result that has no
// row.
const MObexStatusMap kMObexCreateMap{kCreateRows.data(), kCreateRows.size(), 1};

namespace {

constexpr MObexStatusMap kGroupCreateMap{kGroupCreateRows.data(), kGroupCreateRows.size(), 1};
constexpr MObexStatusMap kWriteMap{kWriteRows.data(), kWriteRows.size(), 1};
constexpr MObexStatusMap kDeleteMap{kDeleteRows.data(), kDeleteRows.size(), 1};
constexpr MObexStatusMap kCalendarDeleteMap{kCalendarDeleteRows.data(),
                                            kCalendarDeleteRows.size(), 1};
constexpr MObexStatusMap kDeleteAllMap{kDeleteAllRows.data(), kDeleteAllRows.size(), 1};
// The fallback is 3 here, not 1: a read whose adapter result is neither 0 nor 5 answers 3.
constexpr MObexStatusMap kReadMap{kReadRows.data(), kReadRows.size(), 3};

// These are the statuses the handlers choose themselves, without a map. 2 comes only from
// run_batch and tells the PC to ask again. 15 is the same status kCreateRows gives for adapter
// result 7, and the calendar counts answer it for that result too.
enum : uint16_t {
  kStatusOk = 0,
  kStatusFail = 1,
  kStatusMore = 2,
  kStatusNoCount = 3,
  kStatusNoCalendar = 15,
};

bool storage_ok(uint8_t storage) {
  if (storage == PIM_STORAGE_PHONE || storage == PIM_STORAGE_SIM) return true;
  MXC_LOG("ERROR : nStorage=%d", storage);
  return false;
}

bool calendar_type_ok(uint8_t type) {
  if (type == PIM_CALENDAR_SCHEDULE || type == PIM_CALENDAR_MEMO) return true;
  MXC_LOG("ERROR : nCalendarType=%d", type);
  return false;
}

// The adapter's heap text, appended without its NUL and freed.
void append_text(ByteBuffer *out, char *text) {
  // Takes ownership of the text: a caller must not touch or free the pointer afterwards. A null
  // pointer appends nothing, and freeing it does nothing.
  if (text) mxcBufferAppend(out, text, static_cast<uint32_t>(std::strlen(text)));
  std::free(text);
}

// ---- Listings ----

enum class Bound : uint8_t {
  kNone,
  kBodyAtMost,  // a record is added while the out body holds at most `limit` bytes
  kSumAtMost,   // a record is added if out body + record length is at most `limit`
};

// Fixed description of one kind of listing, while the progress lives in the state it points to.
// That state outlasts the request: one request opens it and later ones carry on from its cursor.
// Two kinds that shared a state would close each other's listing.
struct ListingKind {
  MObexLoadState *state;
  const char *size_log;  // nullptr: none
  uint32_t per_reply;
  Bound bound;
  uint32_t limit;
  uint32_t spare;  // entries allocated beyond the count
  uint8_t stop_mask;  // 0xFF: the low byte decides (sync), else the whole counter
};

// The bounds are inclusive byte counts of the out body: 0xEFFF is 61439 for contacts, and
// kGroupsBound below is 10239 for groups and accounts.
constexpr uint32_t kContactsBound = 0xEFFF;
constexpr int64_t kMObexListingMax = 0xFFFF;
constexpr uint32_t kGroupsBound = 0x27FF;

// Counter meaning of a kind: start, stop, or continue.
enum class Step : uint8_t { kStart, kStop, kContinue };
// Sync counters look at the low byte alone: 0x0100 starts again, 0x01FF stops and 0x0102
// continues. Other counters use all 16 bits, so there 0x0100 continues. Without has_stop, as for
// groups and accounts, 0xFFFF is just another request to continue.
Step step_of(uint16_t counter, bool sync, bool has_stop) {
  if (sync) {
    if ((counter & 0xFF) == 0) return Step::kStart;
    if ((counter & 0xFF) == 0xFF) return Step::kStop;
    return Step::kContinue;
  }
  if (counter == 0) return Step::kStart;
  if (has_stop && counter == 0xFFFF) return Step::kStop;
  return Step::kContinue;
}

// Opens a listing: an array for count (+ spare) ids filled by the id list. Returns the
// status to answer when the listing cannot go on (0 for an empty list), or -1 when a
// batch follows.
template <class CountFn, class IdsFn>
int open_listing(const ListingKind &k, CountFn count_fn, IdsFn ids_fn) {
  // A start always drops whatever listing was open on this state, before the count is asked. If a
  // later step fails, the old ids are gone as well and the PC has to begin again with a start.
  smldsMObexLoadClose(k.state);
  int64_t count = 0;
  // Status 3 is kept for a failed count; a failure of the id list further down answers 1.
  if (!count_fn(&count)) return kStatusNoCount;
  if (count < 0) count = 0;
  // No store holds more than 0xFFFF records: a larger count from the service is refused
  // before anything is allocated, fetched or logged per id.
  if (count > kMObexListingMax) {
    MXC_LOG("ERROR : listing count=%lld", static_cast<long long>(count));
    return kStatusFail;
  }
  // The count was capped at 0xFFFF above, so adding the spare cannot overflow. With a spare of 1,
  // a count of 5 gives room for 6 ids, and the id list may deliver all 6.
  uint32_t capacity = static_cast<uint32_t>(count) + k.spare;
  // At least one element is requested, because calloc with a size of zero may return null and an
  // empty store would then be answered as a failure.
  auto *ids = static_cast<uint32_t *>(std::calloc(capacity ? capacity : 1, sizeof(uint32_t)));
  if (ids == nullptr) return kStatusFail;
  // From here the state holds the array, so each exit that does not leave the listing open has to
  // go through smldsMObexLoadClose rather than free ids itself.
  k.state->pnIndexArray = ids;
  k.state->nIndexArraySize = static_cast<uint32_t>(count);
  k.state->nIndexArrayCur = 0;
  uint32_t delivered = 0;
  if (!ids_fn(ids, capacity, &delivered)) {
    smldsMObexLoadClose(k.state);
    return kStatusFail;
  }
  // The delivered number replaces the count, since the two calls can disagree: with a count of 5
  // and 3 ids delivered, 3 are listed. The minimum keeps the cursor inside the array if more is
  // reported than was allocated.
  k.state->nIndexArraySize = std::min(delivered, capacity);
  if (k.size_log) MXC_LOG(k.size_log, static_cast<int>(k.state->nIndexArraySize));
  if (k.state->nIndexArraySize == 0) {
    smldsMObexLoadClose(k.state);
    return kStatusOk;
  }
  // No batch has been built yet; -1 lies outside the status values, so listing() can tell it from
  // status 0, which means an empty list.
  return -1;
}

// One batch of an open listing. record_fn(id, &text) gives an adapter result; a null
// record_fn makes an id-only listing.
template <class RecordFn>
uint16_t run_batch(const ListingKind &k, RecordFn record_fn, bool ids_only, ByteBuffer *out) {
  // The cursor in the state is the only record of progress. With 100 per reply and 250 ids, three
  // requests give 100 records with status 2, 100 with status 2, then 50 with status 0. Exactly 100
  // ids take a single reply, with status 0 and no empty reply after it.
  MObexLoadState *s = k.state;
  uint32_t sent = 0;
  while (sent < k.per_reply && s->nIndexArrayCur < s->nIndexArraySize) {
    // The cursor moves on before the record is fetched, so the branch that holds a record back for
    // the next reply has to step it back.
    uint32_t id = s->pnIndexArray[s->nIndexArrayCur++];
    if (ids_only) {
      // An id-only entry is the id alone, with no length or text after it. The size bound is not
      // tested on this path and record_fn is not called.
      smldsMObexPutU32(out, id);
      ++sent;
      continue;
    }
    char *text = nullptr;
    // One record that cannot be read ends the whole listing. Records already put in this reply are
    // thrown away, so the PC gets status 1 with an empty body and cannot continue; it has to start
    // over.
    if (record_fn(id, &text) != 0) {
      std::free(text);
      mxcBufferReset(out);
      smldsMObexLoadClose(s);
      return kStatusFail;
    }
    // The length goes out ahead of the text because the text is appended without its NUL, so the
    // reader has no other mark for where a record ends. A null text is sent as length 0.
    uint32_t len = text ? static_cast<uint32_t>(std::strlen(text)) : 0;
    uint32_t have = mxcBufferGetSize(out);
    // With kBodyAtMost the test looks only at what is already there, so a reply may pass the limit
    // by one record: at 61000 bytes a 2000-byte contact is still added, and the next one waits.
    // With kSumAtMost the new text counts too: at 10000 bytes a text of 239 fits the 10239 limit
    // and one of 240 waits. The eight bytes of id and length are not part of that sum.
    bool breaks = (k.bound == Bound::kBodyAtMost && have > k.limit) ||
                  (k.bound == Bound::kSumAtMost && static_cast<uint64_t>(have) + len > k.limit);
    // A record larger than the bound on its own still goes out alone, or the listing
    // would never move past it.
    if (breaks && sent > 0) {
      // Steps back so that this id is the first of the next reply. The cursor is then below the
      // size again, which makes the code after the loop answer status 2. The text is freed here
      // and fetched again on the next request.
      --s->nIndexArrayCur;
      std::free(text);
      break;
    }
    smldsMObexPutU32(out, id);
    smldsMObexPutU32(out, len);
    append_text(out, text);
    ++sent;
  }
  if (s->nIndexArrayCur < s->nIndexArraySize) return kStatusMore;
  // The last batch closes the listing itself, so the PC needs no stop after status 0.
  smldsMObexLoadClose(s);
  return kStatusOk;
}

// The whole listing step for one request. Returns the status to answer.
template <class CountFn, class IdsFn, class RecordFn>
uint16_t listing(const ListingKind &k, Step step, bool ids_only, CountFn count_fn, IdsFn ids_fn,
                 RecordFn record_fn, ByteBuffer *out) {
  // count_fn and ids_fn run only on a start; a continue uses record_fn alone, on the ids saved
  // earlier. Records are therefore read when they are sent, not when the listing was opened.
  switch (step) {
    case Step::kStop: smldsMObexLoadClose(k.state); return kStatusOk;
    case Step::kStart: {
      int r = open_listing(k, count_fn, ids_fn);
      if (r >= 0) return static_cast<uint16_t>(r);
      break;
    }
    case Step::kContinue:
      // The counter value is not compared with the cursor: any continuing counter yields the next
      // batch, so repeating a request does not repeat its records. A continue with nothing open,
      // for instance after the final status 0, answers 1.
      if (!smldsMObexLoadIsOpen(k.state)) return kStatusFail;
      break;
  }
  return run_batch(k, record_fn, ids_only, out);
}

// One spare entry lets the id list deliver one more contact than was counted. The group and
// account kinds have no spare, so they list at most the counted number.
const ListingKind kContactsKind{&g_tContactLoad, "g_nContactLoadIndexArraySize : %d", 100,
                                Bound::kBodyAtMost, kContactsBound, 1, 0};
const ListingKind kGroupsKind{&g_tGroupLoad, "g_nGroupLoadIndexArraySize : %d", 30,
                              Bound::kSumAtMost, kGroupsBound, 0, 0};
const ListingKind kAccountsKind{&g_tAccountLoad, "g_nAccountLoadIndexArraySize : %d", 30,
                                Bound::kSumAtMost, kGroupsBound, 0, 0};
// Calendar records have no size bound; only the ten records per reply limit the body.
const ListingKind kCalendarKind{&g_tCalendarLoad, "g_nCalendarLoadIndexArraySize : %d", 10,
                                Bound::kNone, 0, 1, 0};
// Sync kinds are built for each request because the action changes them: action 2 sends bare ids,
// 50 to a reply and unbounded, and action 0 sends full records. No size_log is set, so opening one
// does not log its size.
ListingKind sync_kind(MObexLoadState *state, uint8_t action, bool contacts_bound,
                      uint32_t data_per_reply) {
  if (action == 2) return {state, nullptr, 50, Bound::kNone, 0, 0, 0xFF};
  // The value 30 does double duty: it is the groups' batch size and also what selects the sum
  // bound. Changing the groups' batch size here or at the caller would silently drop their bound,
  // as for calendars, which pass 10 and get none.
  return {state,
          nullptr,
          data_per_reply,
          contacts_bound ? Bound::kBodyAtMost : (data_per_reply == 30 ? Bound::kSumAtMost
                                                                      : Bound::kNone),
          contacts_bound ? kContactsBound : kGroupsBound,
          0,
          0xFF};
}

// Chooses between schedule and memo for both a single read and a listing. The read handler has
// checked the type beforehand, but the load handler has not, so the last branch is what refuses an
// unknown type there; run_batch turns its 2 into status 1.
uint8_t calendar_record(uint8_t type, uint32_t id, char **text) {
  if (type == PIM_CALENDAR_SCHEDULE) return smldsPimAdapterGetCalendar(id, text);
  if (type == PIM_CALENDAR_MEMO) return smldsPimAdapterGetNote(id, text, kPimNoteFormat);
  MXC_LOG("ERROR : nCalendarType=%d", type);
  return 2;
}

// Reads storage, category and action of a sync command; false (logged) when refused.
bool sync_fields_ok(uint8_t storage, uint8_t category, uint8_t action, bool calendar) {
  if (storage != PIM_STORAGE_PHONE) {
    MXC_LOG("ERROR : nStorage=%d", storage);
    return false;
  }
  // Category 0 selects groups and 1 contacts. For a calendar the category is a calendar type and
  // is not checked here.
  if (!calendar && category != 0 && category != 1) {
    MXC_LOG("ERROR : nCategory=%d", category);
    return false;
  }
  // Only actions 0 and 2 pass. The format is picked by category, so a refused action is logged as
  // a group or a contact one, and calendar refusals use the group wording.
  if (action != 0 && action != 2) {
    MXC_LOG(calendar || category == 0 ? "ERROR : Group nAction=%d" : "ERROR : Contact nAction=%d",
            action);
    return false;
  }
  return true;
}

std::string body_text(ByteBuffer *body) { return smldsMObexRestText(body); }

}  // namespace

// ---- Contacts ----

void smldsMObexHandlerContactsCreate(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out,
                                     ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint8_t storage = smldsMObexReadU8(params);
  smldsMObexReadU32(params);  // read and ignored
  if (!storage_ok(storage)) return smldsMObexPutStatus(out_params, kStatusFail);
  uint32_t index = 0;
  std::string text = body_text(body);
  uint8_t r = smldsPimAdapterAddPhonebook(storage, &index, text.c_str());
  MXC_LOG("nRet:%d", r);
  // The new index goes into the body only on success; after a failure the reply holds nothing but
  // the status.
  if (r == 0) smldsMObexPutU32(out, index);
  smldsMObexPutStatus(out_params, smldsMObexMapStatus(kMObexCreateMap, r));
}

void smldsMObexHandlerContactsWrite(ByteBuffer *body, ByteBuffer *params, ByteBuffer *,
                                    ByteBuffer *out_params) {
  MOBEX_ENTRY();
  // Fields are taken from params in wire order, storage before index, and both are read before the
  // storage is judged.
  uint8_t storage = smldsMObexReadU8(params);
  uint32_t index = smldsMObexReadU32(params);
  if (!storage_ok(storage)) return smldsMObexPutStatus(out_params, kStatusFail);
  std::string text = body_text(body);
  uint8_t r = smldsPimAdapterReplacePhonebook(storage, index, text.c_str());
  smldsMObexPutStatus(out_params, smldsMObexMapStatus(kWriteMap, r));
}

void smldsMObexHandlerContactsDelete(ByteBuffer *, ByteBuffer *params, ByteBuffer *,
                                     ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint8_t storage = smldsMObexReadU8(params);
  uint32_t index = smldsMObexReadU32(params);
  if (!storage_ok(storage)) return smldsMObexPutStatus(out_params, kStatusFail);
  uint8_t r = smldsPimAdapterDeleteContact(storage, index);
  smldsMObexPutStatus(out_params, smldsMObexMapStatus(kDeleteMap, r));
}

void smldsMObexHandlerContactsDeleteAll(ByteBuffer *, ByteBuffer *params, ByteBuffer *,
                                        ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint8_t storage = smldsMObexReadU8(params);
  if (!storage_ok(storage)) return smldsMObexPutStatus(out_params, kStatusFail);
  uint8_t r = smldsPimAdapterDeleteAllPhonebook(storage);
  smldsMObexPutStatus(out_params, smldsMObexMapStatus(kDeleteAllMap, r));
}

// Creates many contacts with one adapter call and answers a table that pairs the PC's ids with the
// new ones. The body must stand just past the count, with the PC ids followed by the text of the
// records. It returns the status rather than writing it, and on failure it leaves out untouched.
uint16_t smldsMObexBatchCreate(uint8_t storage, uint32_t count, ByteBuffer *body, ByteBuffer *out) {
  // Every PC id is four bytes of the body: a count the body cannot hold is refused before
  // anything is allocated or sent.
  if (static_cast<uint64_t>(count) * 4 > smldsMObexLeft(body)) {
    // The product is taken in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32 bits
    // and pass the check. Past this point count + 1 cannot overflow either.
    MXC_LOG("ERROR : nCount=%u", count);
    return kStatusFail;
  }
  // One element more than the count, so the arrays are never empty and data() is a usable pointer
  // even for a count of 0. The adapter is told about the extra element of new_ids through count +
  // 1.
  std::vector<uint32_t> pc_ids(count + 1u, 0), new_ids(count + 1u, 0);
  for (uint32_t i = 0; i < count; ++i) pc_ids[i] = smldsMObexReadU32(body);
  // This has to follow the id loop, since the text is whatever is left of the body after the ids.
  std::string rest = body_text(body);
  // The adapter gets a writable, NUL-terminated copy here, while the calls for a single record
  // pass c_str().
  std::vector<char> text(rest.begin(), rest.end());
  text.push_back('\0');
  uint8_t r = smldsPimAdapterBatchCreatePhonebook(storage, new_ids.data(), count + 1u, text.data());
  if (r == 0) {
    // For two contacts the reply is 20 bytes: the count 2, then PC id and new id for each, in the
    // order the PC sent them.
    smldsMObexPutU32(out, count);
    for (uint32_t i = 0; i < count; ++i) {
      smldsMObexPutU32(out, pc_ids[i]);
      smldsMObexPutU32(out, new_ids[i]);
    }
  }
  return smldsMObexMapStatus(kMObexCreateMap, r);
}

void smldsMObexHandlerContactsBatchCreate(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out,
                                          ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint8_t storage = smldsMObexReadU8(params);
  if (!storage_ok(storage)) return smldsMObexPutStatus(out_params, kStatusFail);
  // The count comes from the body, not from params, and must be taken first: smldsMObexBatchCreate
  // compares it with the bytes that remain after it.
  uint32_t count = smldsMObexReadU32(body);
  smldsMObexPutStatus(out_params, smldsMObexBatchCreate(storage, count, body, out));
}

void smldsMObexHandlerContactsBatchDelete(ByteBuffer *body, ByteBuffer *params, ByteBuffer *,
                                          ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint8_t storage = smldsMObexReadU8(params);
  if (!storage_ok(storage)) return smldsMObexPutStatus(out_params, kStatusFail);
  uint32_t count = smldsMObexReadU32(body);
  // Same 64-bit check as in the batch create, made after the count is read so that only the bytes
  // of the ids are measured.
  if (static_cast<uint64_t>(count) * 4 > smldsMObexLeft(body)) {
    MXC_LOG("ERROR : nCount=%u", count);
    return smldsMObexPutStatus(out_params, kStatusFail);
  }
  // The extra zero element keeps the array non-empty for a count of 0. The adapter is given the
  // plain count here, without the extra one.
  std::vector<uint32_t> ids(count + 1u, 0);
  for (uint32_t i = 0; i < count; ++i) ids[i] = smldsMObexReadU32(body);
  uint8_t r = smldsPimAdapterBatchDeletePhonebook(count, ids.data());
  smldsMObexPutStatus(out_params, smldsMObexMapStatus(kDeleteMap, r));
}

// Reads nothing and changes nothing; it simply acknowledges the command with status 0.
void smldsMObexHandlerContactsSession(ByteBuffer *, ByteBuffer *, ByteBuffer *,
                                      ByteBuffer *out_params) {
  MOBEX_ENTRY();
  smldsMObexPutStatus(out_params, kStatusOk);
}

void smldsMObexHandlerContactsInfo(ByteBuffer *, ByteBuffer *params, ByteBuffer *out,
                                   ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint8_t storage = smldsMObexReadU8(params);
  if (!storage_ok(storage)) return smldsMObexPutStatus(out_params, kStatusFail);
  if (storage == PIM_STORAGE_PHONE) {
    PhonebookInfo info{};
    if (smldsPimAdapterGetPhonebookInfo(&info) != 0)
      return smldsMObexPutStatus(out_params, kStatusFail);
    // Fields 1 to 27, then 29, then 28 (numbered from 1).
    for (int i = 0; i < 27; ++i) smldsMObexPutU16(out, info.fields[i]);
    // The last two fields trade places on the wire, which is why the loop stops at 27 instead of
    // running to 29. The phone reply is 29 values of two bytes, 58 in all.
    smldsMObexPutU16(out, info.fields[28]);
    smldsMObexPutU16(out, info.fields[27]);
  } else {
    SimContactInfo info{};
    if (smldsPimAdapterGetPhonebookSimInfo(&info) != 0)
      return smldsMObexPutStatus(out_params, kStatusFail);
    smldsMObexPutU8(out, info.first);
    // The SIM reply has another shape: one byte, the 16-bit words in order, then one byte. The PC
    // has to read it according to the storage it asked for.
    for (uint16_t w : info.words) smldsMObexPutU16(out, w);
    smldsMObexPutU8(out, info.last);
  }
  smldsMObexPutStatus(out_params, kStatusOk);
}

void smldsMObexHandlerContactsCount(ByteBuffer *, ByteBuffer *params, ByteBuffer *out,
                                    ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint8_t storage = smldsMObexReadU8(params);
  if (!storage_ok(storage)) return smldsMObexPutStatus(out_params, kStatusFail);
  if (storage == PIM_STORAGE_PHONE) {
    PimCountInfo info{};
    if (smldsPimAdapterGetPhonebookCountInfo(&info, 0) != 0)
      return smldsMObexPutStatus(out_params, kStatusFail);
    // The phone answers one pair of 32-bit values, 8 bytes, and the SIM five pairs, 40 bytes. The
    // second value of the phone pair is the one the contact load uses as its number of records.
    smldsMObexPutU32(out, static_cast<uint32_t>(info.first));
    smldsMObexPutU32(out, static_cast<uint32_t>(info.second));
  } else {
    SimContactCount counts[5]{};
    if (smldsPimAdapterGetPhonebookCountSimInfo(counts) != 0)
      return smldsMObexPutStatus(out_params, kStatusFail);
    for (const SimContactCount &c : counts) {
      smldsMObexPutU32(out, static_cast<uint32_t>(c.used));
      smldsMObexPutU32(out, static_cast<uint32_t>(c.total));
    }
  }
  smldsMObexPutStatus(out_params, kStatusOk);
}

// Lists contacts from phone or SIM over several requests, all sharing g_tContactLoad. The saved
// state supplies the ids, but the storage is read again from each request, so a continuing request
// must name the storage the listing was started with.
void smldsMObexHandlerContactsLoad(ByteBuffer *, ByteBuffer *params, ByteBuffer *out,
                                   ByteBuffer *out_params, int backup) {
  MOBEX_ENTRY();
  uint8_t storage = smldsMObexReadU8(params);
  uint16_t counter = smldsMObexReadU16(params);
  if (!storage_ok(storage)) {
    // A refused storage also ends the listing in progress, so a later continue cannot pick it up.
    smldsMObexLoadClose(&g_tContactLoad);
    return smldsMObexPutStatus(out_params, kStatusFail);
  }
  // Only the value 1 counts as a backup; any other value gives flag 0. The same flag goes to the
  // phone count and to the id list so that both look at the same set of contacts.
  uint32_t flag = backup == 1 ? 1 : 0;
  auto count_fn = [&](int64_t *count) {
    // For the SIM only the first of the five pairs decides the size of the listing; the other four
    // are ignored.
    if (storage == PIM_STORAGE_SIM) {
      SimContactCount counts[5]{};
      if (smldsPimAdapterGetPhonebookCountSimInfo(counts) != 0) return false;
      *count = counts[0].used;
      return true;
    }
    PimCountInfo info{};
    if (smldsPimAdapterGetPhonebookCountInfo(&info, flag) != 0) return false;
    *count = info.second;
    return true;
  };
  auto ids_fn = [&](uint32_t *ids, uint32_t capacity, uint32_t *n) {
    return smldsPimAdapterGetPhonebookIndexArray(storage, ids, capacity, n, flag) == 0;
  };
  auto record_fn = [&](uint32_t id, char **text) {
    return smldsPimAdapterGetPhonebook(storage, id, text);
  };
  uint16_t status = listing(kContactsKind, step_of(counter, false, true), false, count_fn, ids_fn,
                            record_fn, out);
  MXC_LOG("g_nContactLoadIndexArrayCur : %d", static_cast<int>(g_tContactLoad.nIndexArrayCur));
  smldsMObexPutStatus(out_params, status);
}

// Unlike a listing entry, the reply body is the bare text, with no id or length before it, since
// it holds a single record.
void smldsMObexHandlerContactsRead(ByteBuffer *, ByteBuffer *params, ByteBuffer *out,
                                   ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint8_t storage = smldsMObexReadU8(params);
  uint32_t index = smldsMObexReadU32(params);
  if (!storage_ok(storage)) return smldsMObexPutStatus(out_params, kStatusFail);
  char *text = nullptr;
  uint8_t r = smldsPimAdapterGetPhonebook(storage, index, &text);
  if (r == 0) append_text(out, text);
  else std::free(text);
  smldsMObexPutStatus(out_params, smldsMObexMapStatus(kReadMap, r));
}

// ---- Sync ids, counts and loads ----

void smldsMObexHandlerContactsSyncSetID(ByteBuffer *body, ByteBuffer *params, ByteBuffer *,
                                        ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint8_t storage = smldsMObexReadU8(params);
  if (storage != PIM_STORAGE_PHONE) {
    MXC_LOG("ERROR : nStorage=%d", storage);
    return smldsMObexPutStatus(out_params, kStatusFail);
  }
  // The whole body is the sync id, without a length field.
  std::string text = body_text(body);
  MXC_LOG("smldsMObexHandlerContactsSyncSetID DataBuffer=%s", text.c_str());
  const char *id = nullptr;
  // The text "0" stands for no id and reaches the adapter as null, while an empty body is passed
  // on as an empty string. The calendar handler below does it the other way round: empty becomes
  // null and "0" is an ordinary id.
  if (text != "0") {
    MXC_LOG("STRING NOT NULL");
    MXC_LOG("smldsMObexHandlerContactsSyncSetID syncID=%s", text.c_str());
    id = text.c_str();
  }
  // The first argument selects whose id is stored: 1 for contacts here, 2 in the calendar
  // handlers. The id points into text, which must stay alive and unchanged until this call
  // returns.
  if (smldsPimAdapterSetSyncID(1, id) != 0) {
    MXC_LOG("ERROR : SET SYNC ID FAIL");
    return smldsMObexPutStatus(out_params, kStatusFail);
  }
  // The sync data is initialised only after the id has been stored. If this second step fails the
  // answer is 1, although the new id is already set.
  smldsMObexPutStatus(out_params,
                      smldsPimAdapterPhonebookInitSyncInfo() == 0 ? kStatusOk : kStatusFail);
}

void smldsMObexHandlerCalendarSyncSetID(ByteBuffer *body, ByteBuffer *params, ByteBuffer *,
                                        ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint8_t storage = smldsMObexReadU8(params);
  if (storage != PIM_STORAGE_PHONE) {
    MXC_LOG("ERROR : nStorage=%d", storage);
    return smldsMObexPutStatus(out_params, kStatusFail);
  }
  std::string text = body_text(body);
  MXC_LOG("smldsMObexHandlerCalendarSyncSetID DataBuffer=%s", text.c_str());
  const char *id = nullptr;
  // An empty body becomes a null id, and any other text, "0" included, is stored as it is.
  if (!text.empty()) {
    MXC_LOG("STRING NOT NULL");
    MXC_LOG("smldsMObexHandlerCalendarSyncSetID syncID=%s", text.c_str());
    id = text.c_str();
  }
  if (smldsPimAdapterSetSyncID(2, id) != 0) {
    MXC_LOG("ERROR : SET SYNC ID FAIL");
    return smldsMObexPutStatus(out_params, kStatusFail);
  }
  smldsMObexPutStatus(out_params,
                      smldsPimAdapterCalendarInitSyncInfo() == 0 ? kStatusOk : kStatusFail);
}

namespace {

// Writes the flag byte and then the id, and takes ownership of id. Flag 1 with the id "12" gives
// the bytes 01 31 32, with no NUL at the end. A null or empty id gives the flag and a single zero
// byte, so the body is never shorter than two bytes.
void put_sync_id(ByteBuffer *out, uint8_t flag, char *id) {
  smldsMObexPutU8(out, flag);
  if (id && *id) append_text(out, id);
  else {
    std::free(id);
    smldsMObexPutU8(out, 0);
  }
}

}  // namespace

// Answers the stored sync id with a flag: 1 when the changes can be fetched one by one, 0 when
// there are too many. Group and contact changes are added up for this, both asked with action 2.
void smldsMObexHandlerContactsSyncGetID(ByteBuffer *, ByteBuffer *params, ByteBuffer *out,
                                        ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint8_t storage = smldsMObexReadU8(params);
  if (storage != PIM_STORAGE_PHONE) {
    MXC_LOG("ERROR : nStorage=%d", storage);
    return smldsMObexPutStatus(out_params, kStatusFail);
  }
  char *id = nullptr;
  if (smldsPimAdapterGetSyncID(1, &id) != 0) {
    std::free(id);
    MXC_LOG("ERROR : GET SYNC ID FAIL");
    return smldsMObexPutStatus(out_params, kStatusFail);
  }
  // Both start at zero because the results of the two count calls are not checked. The sum is made
  // in 64 bits so that two large counts cannot overflow. 299 changes still give flag 1; 150 groups
  // and 150 contacts make 300 and give flag 0.
  int32_t groups = 0, contacts = 0;
  smldsPimAdapterGetGroupSyncCount(2, &groups);
  smldsPimAdapterGetPhonebookSyncCount(2, &contacts);
  uint8_t flag = 1;
  // Too many changes to send one by one: the PC starts over from a full listing.
  if (static_cast<int64_t>(groups) + contacts > 299) {
    flag = 0;
    // The id was fetched before this reset, so the reply carries the id as it stood before it.
    smldsPimAdapterResetPhonebookSync();
  }
  put_sync_id(out, flag, id);
  smldsMObexPutStatus(out_params, kStatusOk);
}

void smldsMObexHandlerCalendarSyncGetID(ByteBuffer *, ByteBuffer *params, ByteBuffer *out,
                                        ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint8_t storage = smldsMObexReadU8(params);
  if (storage != PIM_STORAGE_PHONE) {
    MXC_LOG("ERROR : nStorage=%d", storage);
    return smldsMObexPutStatus(out_params, kStatusFail);
  }
  char *id = nullptr;
  if (smldsPimAdapterGetSyncID(2, &id) != 0) {
    std::free(id);
    MXC_LOG("ERROR : GET SYNC ID FAIL");
    return smldsMObexPutStatus(out_params, kStatusFail);
  }
  int32_t changes = 0;
  smldsPimAdapterGetCalendarSyncCount(2, PIM_CALENDAR_SCHEDULE, &changes);  // asked, not used
  // The flag is 1 whatever the count says: the calendar has no limit like the 299 changes for
  // contacts, and nothing is reset here.
  put_sync_id(out, 1, id);
  smldsMObexPutStatus(out_params, kStatusOk);
}

void smldsMObexHandlerContactsSyncCount(ByteBuffer *, ByteBuffer *params, ByteBuffer *out,
                                        ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint8_t storage = smldsMObexReadU8(params);
  uint8_t category = smldsMObexReadU8(params);
  uint8_t action = smldsMObexReadU8(params);
  if (!sync_fields_ok(storage, category, action, false))
    return smldsMObexPutStatus(out_params, kStatusFail);
  int32_t count = 0;
  // The category has been checked, so anything other than 1 is 0 here and means groups.
  uint8_t r = category == 1 ? smldsPimAdapterGetPhonebookSyncCount(action, &count)
                            : smldsPimAdapterGetGroupSyncCount(action, &count);
  if (r != 0) return smldsMObexPutStatus(out_params, kStatusFail);
  smldsMObexPutU32(out, static_cast<uint32_t>(count));
  smldsMObexPutStatus(out_params, kStatusOk);
}

void smldsMObexHandlerCalendarSyncCount(ByteBuffer *, ByteBuffer *params, ByteBuffer *out,
                                        ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint8_t storage = smldsMObexReadU8(params);
  uint8_t category = smldsMObexReadU8(params);
  uint8_t action = smldsMObexReadU8(params);
  // 0xFF is turned into the schedule type before anything uses the category, so the adapter does
  // not see 0xFF. The calendar sync load does the same.
  if (category == 0xFF) category = PIM_CALENDAR_SCHEDULE;
  if (!sync_fields_ok(storage, category, action, true))
    return smldsMObexPutStatus(out_params, kStatusFail);
  int32_t count = 0;
  uint8_t r = smldsPimAdapterGetCalendarSyncCount(action, category, &count);
  if (r != 0) {
    mxcBufferReset(out);
    // Adapter result 7 is told apart as status 15. The calendar sync load does not make this
    // distinction: there a failed count answers 3 whatever the result was.
    return smldsMObexPutStatus(out_params, r == 7 ? kStatusNoCalendar : kStatusFail);
  }
  smldsMObexPutU32(out, static_cast<uint32_t>(count));
  smldsMObexPutStatus(out_params, kStatusOk);
}

void smldsMObexHandlerContactsSyncLoad(ByteBuffer *, ByteBuffer *params, ByteBuffer *out,
                                       ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint8_t storage = smldsMObexReadU8(params);
  uint8_t category = smldsMObexReadU8(params);
  uint8_t action = smldsMObexReadU8(params);
  uint16_t counter = smldsMObexReadU16(params);
  MXC_LOG("smldsMObexHandlerContactsSyncLoad nStorage=%d", storage);
  MXC_LOG("smldsMObexHandlerContactsSyncLoad nCategory=%d", category);
  MXC_LOG("smldsMObexHandlerContactsSyncLoad nAction=%d", action);
  // Returns with out_params still empty, so the reply has no status. An open sync listing is not
  // closed either and can still be continued.
  if (!sync_fields_ok(storage, category, action, false)) return;  // no answer at all
  Step step = step_of(counter, true, true);
  uint16_t status;
  if (category == 1) {
    // Contacts and groups keep separate states, so a listing of one can be open while the other is
    // worked through. The category must stay the same in all requests of a listing, because it
    // selects the state.
    ListingKind k = sync_kind(&g_tContactSyncLoad, action, true, 100);
    // For action 2 the ids_only argument is set, so the record callback is never used and no
    // contact is read from the store.
    status = listing(
        k, step, action == 2,
        [&](int64_t *count) {
          int32_t c = 0;
          if (smldsPimAdapterGetPhonebookSyncCount(action, &c) != 0) return false;
          *count = c;
          return true;
        },
        [&](uint32_t *ids, uint32_t capacity, uint32_t *n) {
          return smldsPimAdapterGetContactsSyncIndexArray(action, ids, capacity, n) == 0;
        },
        [](uint32_t id, char **text) {
          return smldsPimAdapterGetPhonebook(PIM_STORAGE_PHONE, id, text);
        },
        out);
  } else {
    // The 30 is also what makes sync_kind choose the sum bound for group records.
    ListingKind k = sync_kind(&g_tGroupSyncLoad, action, false, 30);
    status = listing(
        k, step, action == 2,
        [&](int64_t *count) {
          int32_t c = 0;
          if (smldsPimAdapterGetGroupSyncCount(action, &c) != 0) return false;
          *count = c;
          return true;
        },
        [&](uint32_t *ids, uint32_t capacity, uint32_t *n) {
          return smldsPimAdapterGetGroupSyncIndexArray(action, ids, capacity, n) == 0;
        },
        [](uint32_t id, char **text) { return smldsPimAdapterGetGroup(id, text); }, out);
  }
  smldsMObexPutStatus(out_params, status);
}

void smldsMObexHandlerCalendarSyncLoad(ByteBuffer *, ByteBuffer *params, ByteBuffer *out,
                                       ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint8_t storage = smldsMObexReadU8(params);
  uint8_t category = smldsMObexReadU8(params);
  uint8_t action = smldsMObexReadU8(params);
  uint16_t counter = smldsMObexReadU16(params);
  if (category == 0xFF) category = PIM_CALENDAR_SCHEDULE;
  if (!sync_fields_ok(storage, category, action, true)) return;  // no answer at all
  // Ten records per reply and, because this is not 30, no size bound for them. The listing has its
  // own state, apart from the ordinary calendar load.
  ListingKind k = sync_kind(&g_tCalendarSyncLoad, action, false, 10);
  uint16_t status = listing(
      k, step_of(counter, true, true), action == 2,
      [&](int64_t *count) {
        int32_t c = 0;
        if (smldsPimAdapterGetCalendarSyncCount(action, category, &c) != 0) return false;
        *count = c;
        return true;
      },
      [&](uint32_t *ids, uint32_t capacity, uint32_t *n) {
        return smldsPimAdapterGetCalendarSyncIndexArray(action, category, ids, capacity, n) == 0;
      },
      [&](uint32_t id, char **text) -> uint8_t {
        if (category != PIM_CALENDAR_SCHEDULE) {
          MXC_LOG("ERROR : nCalendarType=%d", category);
          return 2;
        }
        return smldsPimAdapterGetCalendar(id, text);
      },
      out);
  smldsMObexPutStatus(out_params, status);
}

// ---- Groups ----

void smldsMObexHandlerGroupCreate(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out,
                                  ByteBuffer *out_params) {
  MOBEX_ENTRY();
  smldsMObexReadU32(params);  // read and ignored
  uint32_t index = 0;
  std::string text = body_text(body);
  uint8_t r = smldsPimAdapterAddGroup(&index, text.c_str());
  MXC_LOG("smldsPimAdapterAddGroup After nDBIndex=%d", static_cast<int>(index));
  // The index is sent only when the group was created; otherwise the body stays empty.
  if (r == 0) smldsMObexPutU32(out, index);
  smldsMObexPutStatus(out_params, smldsMObexMapStatus(kGroupCreateMap, r));
}

// The index comes from params and the whole body is the new group text. There is no storage field
// for groups, so nothing has to be checked before the adapter is called.
void smldsMObexHandlerGroupWrite(ByteBuffer *body, ByteBuffer *params, ByteBuffer *,
                                 ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint32_t index = smldsMObexReadU32(params);
  std::string text = body_text(body);
  uint8_t r = smldsPimAdapterReplaceGroup(index, text.c_str());
  smldsMObexPutStatus(out_params, smldsMObexMapStatus(kWriteMap, r));
}

void smldsMObexHandlerGroupDelete(ByteBuffer *, ByteBuffer *params, ByteBuffer *,
                                  ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint32_t index = smldsMObexReadU32(params);
  uint8_t r = smldsPimAdapterDeleteGroup(index);
  smldsMObexPutStatus(out_params, smldsMObexMapStatus(kDeleteMap, r));
}

void smldsMObexHandlerGroupInfo(ByteBuffer *, ByteBuffer *, ByteBuffer *out,
                                ByteBuffer *out_params) {
  MOBEX_ENTRY();
  GroupInfo info{};
  if (smldsPimAdapterGetGroupInfo(&info) != 0) return smldsMObexPutStatus(out_params, kStatusFail);
  smldsMObexPutU16(out, info.first);
  smldsMObexPutU16(out, info.second);
  smldsMObexPutStatus(out_params, kStatusOk);
}

void smldsMObexHandlerGroupCount(ByteBuffer *, ByteBuffer *, ByteBuffer *out,
                                 ByteBuffer *out_params) {
  MOBEX_ENTRY();
  PimCountInfo info{};
  if (smldsPimAdapterGetGroupCountInfo(&info) != 0)
    return smldsMObexPutStatus(out_params, kStatusFail);
  smldsMObexPutU32(out, static_cast<uint32_t>(info.first));
  smldsMObexPutU32(out, static_cast<uint32_t>(info.second));
  smldsMObexPutStatus(out_params, kStatusOk);
}

// Lists groups 30 to a reply. The counter has no stop value here, so 0xFFFF asks for the next
// batch; an unfinished listing stays open until a new start replaces it or its last batch is sent.
void smldsMObexHandlerGroupLoad(ByteBuffer *, ByteBuffer *params, ByteBuffer *out,
                                ByteBuffer *out_params, int backup) {
  MOBEX_ENTRY();
  uint16_t counter = smldsMObexReadU16(params);
  uint32_t flag = backup == 1 ? 1 : 0;
  uint16_t status = listing(
      kGroupsKind, step_of(counter, false, false), false,
      [&](int64_t *count) {
        // Sized from the current group count; the answer is not checked.
        *count = smldsPimAdapterGetCurrentGroupSize(flag);
        return true;
      },
      [&](uint32_t *ids, uint32_t capacity, uint32_t *n) {
        return smldsPimAdapterGetGroupIndexArray(flag, ids, capacity, n) == 0;
      },
      [](uint32_t id, char **text) { return smldsPimAdapterGetGroup(id, text); }, out);
  smldsMObexPutStatus(out_params, status);
}

void smldsMObexHandlerGroupRead(ByteBuffer *, ByteBuffer *params, ByteBuffer *out,
                                ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint32_t index = smldsMObexReadU32(params);
  char *text = nullptr;
  uint8_t r = smldsPimAdapterGetGroup(index, &text);
  if (r == 0) append_text(out, text);
  else std::free(text);
  smldsMObexPutStatus(out_params, smldsMObexMapStatus(kReadMap, r));
}

// ---- Accounts ----

void smldsMObexHandlerAccountCount(ByteBuffer *, ByteBuffer *, ByteBuffer *out,
                                   ByteBuffer *out_params) {
  MOBEX_ENTRY();
  PimCountInfo info{};
  if (smldsPimAdapterGetAccountCountInfo(&info) != 0)
    return smldsMObexPutStatus(out_params, kStatusFail);
  // Accounts are the reverse of phone contacts: the used number is in first, not second, and the
  // pair is swapped on the wire so that the capacity leads. The account load takes its count from
  // first for the same reason.
  smldsMObexPutU32(out, static_cast<uint32_t>(info.second));  // capacity
  smldsMObexPutU32(out, static_cast<uint32_t>(info.first));   // used
  smldsMObexPutStatus(out_params, kStatusOk);
}

void smldsMObexHandlerAccountLoad(ByteBuffer *, ByteBuffer *params, ByteBuffer *out,
                                  ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint16_t counter = smldsMObexReadU16(params);
  // The count is asked on each request, not only at the start, so a failure can also end a listing
  // halfway: the state is closed and the answer is 3. On a continue the numbers themselves are not
  // used, since the ids are already saved.
  PimCountInfo info{};
  if (smldsPimAdapterGetAccountCountInfo(&info) != 0) {
    smldsMObexLoadClose(&g_tAccountLoad);
    return smldsMObexPutStatus(out_params, kStatusNoCount);
  }
  uint16_t status = listing(
      kAccountsKind, step_of(counter, false, false), false,
      [&](int64_t *count) {
        *count = info.first;
        return true;
      },
      [&](uint32_t *ids, uint32_t capacity, uint32_t *n) {
        // This adapter call does not report how many ids it wrote, so the number delivered is
        // worked out here from the used count, limited to the capacity. A negative count is taken
        // as 0 before the cast, which would otherwise turn it into a huge number.
        uint32_t used = info.first > 0 ? static_cast<uint32_t>(info.first) : 0;
        if (smldsPimAdapterGetAccountIndexArray(ids, capacity, used) != 0) return false;
        *n = std::min(used, capacity);
        // One log line for each account; open_listing has refused counts above 0xFFFF before this
        // point, which limits the loop.
        for (uint32_t i = 0; i < *n; ++i)
          MXC_LOG("g_pnAccountLoadIndexArray[%d] : %d", static_cast<int>(i),
                  static_cast<int>(ids[i]));
        return true;
      },
      [](uint32_t id, char **text) { return smldsPimAdapterGetAccount(id, text); }, out);
  smldsMObexPutStatus(out_params, status);
}

// ---- Calendar ----

void smldsMObexHandlerCalendarCreate(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out,
                                     ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint8_t type = smldsMObexReadU8(params);
  if (!calendar_type_ok(type)) return smldsMObexPutStatus(out_params, kStatusFail);
  std::string text = body_text(body);
  uint32_t index = 0;
  // Schedules and memos go through separate adapter calls, and the memo calls also need
  // kPimNoteFormat. The type has been checked, so whatever is not a schedule is a memo.
  uint8_t r = type == PIM_CALENDAR_SCHEDULE
                  ? smldsPimAdapterAddCalendar(&index, text.c_str())
                  : smldsPimAdapterAddNote(&index, text.c_str(), kPimNoteFormat);
  if (r == 0) smldsMObexPutU32(out, index);
  smldsMObexPutStatus(out_params, smldsMObexMapStatus(kMObexCreateMap, r));
}

void smldsMObexHandlerCalendarWrite(ByteBuffer *body, ByteBuffer *params, ByteBuffer *,
                                    ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint8_t type = smldsMObexReadU8(params);
  uint32_t index = smldsMObexReadU32(params);
  if (!calendar_type_ok(type)) return smldsMObexPutStatus(out_params, kStatusFail);
  std::string text = body_text(body);
  uint8_t r = type == PIM_CALENDAR_SCHEDULE
                  ? smldsPimAdapterReplaceCalendar(index, text.c_str())
                  : smldsPimAdapterReplaceNote(index, text.c_str(), kPimNoteFormat);
  // Both types share the write map, so a memo and a schedule report the same adapter result in the
  // same way.
  smldsMObexPutStatus(out_params, smldsMObexMapStatus(kWriteMap, r));
}

void smldsMObexHandlerCalendarDelete(ByteBuffer *, ByteBuffer *params, ByteBuffer *,
                                     ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint8_t type = smldsMObexReadU8(params);
  uint32_t index = smldsMObexReadU32(params);
  if (!calendar_type_ok(type)) return smldsMObexPutStatus(out_params, kStatusFail);
  uint8_t r = type == PIM_CALENDAR_SCHEDULE ? smldsPimAdapterDeleteCalendar(index)
                                            : smldsPimAdapterDeleteNote(index);
  // Uses the calendar's own delete map: adapter result 2 answers 1 here and not 3 as for contacts
  // and groups.
  smldsMObexPutStatus(out_params, smldsMObexMapStatus(kCalendarDeleteMap, r));
}

void smldsMObexHandlerCalendarDeleteAll(ByteBuffer *, ByteBuffer *params, ByteBuffer *,
                                        ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint8_t type = smldsMObexReadU8(params);
  if (!calendar_type_ok(type)) return smldsMObexPutStatus(out_params, kStatusFail);
  uint8_t r = type == PIM_CALENDAR_SCHEDULE ? smldsPimAdapterDeleteAllCalendar()
                                            : smldsPimAdapterDeleteAllNote();
  smldsMObexPutStatus(out_params, smldsMObexMapStatus(kDeleteAllMap, r));
}

void smldsMObexHandlerCalendarInfo(ByteBuffer *, ByteBuffer *, ByteBuffer *out,
                                   ByteBuffer *out_params) {
  MOBEX_ENTRY();
  CalendarInfo info{};
  if (smldsPimAdapterGetCalendarInfo(&info) != 0)
    return smldsMObexPutStatus(out_params, kStatusFail);
  // 176 bytes: two 32-byte lists, four u16, u16, u8, u16, u8, then a u16 and byte fields
  // of 16, 16, 32 and 32 that this phone leaves zero.
  std::array<uint8_t, 176> block{};
  // The reply is built at fixed offsets in a zeroed block, so whatever is not written below goes
  // out as zero. The two lists fill bytes 0 to 63.
  std::memcpy(block.data(), info.types, 32);
  std::memcpy(block.data() + 32, info.sync_types, 32);
  // Stores the high byte first: 2037, which is 0x07F5, becomes 07 F5. Writing byte by byte gives
  // the same order on any processor and also works at odd offsets.
  auto put16 = [&](size_t at, uint16_t v) {
    block[at] = static_cast<uint8_t>(v >> 8);
    block[at + 1] = static_cast<uint8_t>(v);
  };
  put16(64, info.max_schedule);
  put16(66, info.max_memo);
  put16(68, info.max_task);
  put16(70, info.first_year);
  put16(72, info.last_year);
  block[74] = info.text_limit;
  // This value starts at the odd offset 75, right after a single byte. The layout is packed, so a
  // plain struct with 16-bit members would put padding there and shift what follows.
  put16(75, info.note_limit);
  // Byte 77 is the last one written; bytes 78 to 175 keep their zeros, and all 176 are sent so
  // that the length does not vary.
  block[77] = info.last;
  mxcBufferAppend(out, block.data(), block.size());
  smldsMObexPutStatus(out_params, kStatusOk);
}

// Answers one pair of counts for the requested type. The type 0xFF asks for both and gives two
// pairs, 16 bytes, schedule before memo, with nothing in the reply to label them.
void smldsMObexHandlerCalendarCount(ByteBuffer *, ByteBuffer *params, ByteBuffer *out,
                                    ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint8_t requested = smldsMObexReadU8(params);
  std::array<uint8_t, 2> types{requested, 0};
  size_t n = 1;
  if (requested == 0xFF) {
    types = {PIM_CALENDAR_SCHEDULE, PIM_CALENDAR_MEMO};
    n = 2;
  }
  for (size_t i = 0; i < n; ++i) {
    PimCountInfo info{};
    uint8_t r = smldsPimAdapterGetCalendarCountInfo(types[i], &info);
    MXC_LOG("nDBCount:%d", info.second);
    MXC_LOG("nDBType:%d", types[i]);
    if (r != 0) {
      // If the second type fails, the pair of the first is already in the body, so it is cleared:
      // the PC gets either all the counts or only a status.
      mxcBufferReset(out);
      return smldsMObexPutStatus(out_params, r == 7 ? kStatusNoCalendar : kStatusFail);
    }
    smldsMObexPutU32(out, static_cast<uint32_t>(info.first));
    smldsMObexPutU32(out, static_cast<uint32_t>(info.second));
  }
  smldsMObexPutStatus(out_params, kStatusOk);
}

// Lists one calendar type, ten records to a reply. The state keeps only the ids, and the type used
// to read them comes from the current request, so all requests of a listing must send the same
// type.
void smldsMObexHandlerCalendarLoad(ByteBuffer *, ByteBuffer *params, ByteBuffer *out,
                                   ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint8_t type = smldsMObexReadU8(params);
  uint16_t counter = smldsMObexReadU16(params);
  // The type is not checked up front. If the adapter cannot count an unknown type the answer is 3,
  // and if it can, calendar_record refuses the first record and the answer is 1. A stop counter is
  // accepted with any type.
  uint16_t status = listing(
      kCalendarKind, step_of(counter, false, true), false,
      [&](int64_t *count) {
        PimCountInfo info{};
        if (smldsPimAdapterGetCalendarCountInfo(type, &info) != 0) return false;
        *count = info.second;
        return true;
      },
      [&](uint32_t *ids, uint32_t capacity, uint32_t *n) {
        return smldsPimAdapterGetCalendarIndexArray(type, ids, capacity, n) == 0;
      },
      [&](uint32_t id, char **text) { return calendar_record(type, id, text); }, out);
  smldsMObexPutStatus(out_params, status);
}

void smldsMObexHandlerCalendarRead(ByteBuffer *, ByteBuffer *params, ByteBuffer *out,
                                   ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint8_t type = smldsMObexReadU8(params);
  uint32_t index = smldsMObexReadU32(params);
  if (!calendar_type_ok(type)) return smldsMObexPutStatus(out_params, kStatusFail);
  char *text = nullptr;
  uint8_t r = calendar_record(type, index, &text);
  // On success append_text frees the text after copying it; on failure it is freed here, and the
  // body stays empty.
  if (r == 0) append_text(out, text);
  else std::free(text);
  smldsMObexPutStatus(out_params, smldsMObexMapStatus(kReadMap, r));
}
