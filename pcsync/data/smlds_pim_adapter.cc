// PIM adapter, contacts side: phone and SIM contacts, groups, batches, sync ids and
// states, and the count, id-list and delete requests shared with the other adapters.
#include "smlds_pim_adapter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mxc_log.h"
#include "smlds_java_call.h"
#include "smlds_pim_internal.h"

namespace {

// 1 between smldsPimAdapterPhonebookDBStart and smldsPimAdapterPhonebookDBEnd. Here only the two
// count-info calls, for contacts and for groups, test it; the other requests go out whatever its
// value. It is a flag and not a counter, so one end closes it after several starts.
int g_phonebook_open = 0;

// Wraps a heap copy of the text, because the batch path edits raw_text in place and the caller's
// string is const. The caller releases the card with smldsVitemApiFreeVCardData. Null text and a
// failed allocation both give nullptr, which the callers turn into status 2.
VCardData *card_of(const char *text) {
  if (text == nullptr) return nullptr;
  auto *card = static_cast<VCardData *>(std::calloc(1, sizeof(VCardData)));
  if (card == nullptr) return nullptr;
  card->raw_text = strdup(text);
  if (card->raw_text == nullptr) {
    std::free(card);
    return nullptr;
  }
  return card;
}

std::string num(uint32_t v) { return std::to_string(v); }

}  // namespace

// --- shared helpers of the PIM adapter files ---

int smlds_pim_add_request(int code, const std::string &args, uint32_t *new_index) {
  JavaCall c(code, args);
  if (!c.exchanged()) return c.rc();
  int64_t v = 0;
  if (c.status() == '0') {
    // A success status without an index line counts as failure, since the caller would have no id
    // for the new entry.
    if (!c.number(1, &v)) return 2;
    if (new_index) *new_index = static_cast<uint32_t>(v);
    return 0;
  }
  return c.status() == '7' ? 7 : 2;
}

// Serves requests whose reply is only a status. One refusal digit is let through as its number and
// other refusals become 2: with passed_on '5', a reply of '5' returns 5 and a reply of '7' returns
// 2.
int smlds_pim_replace_request(int code, const std::string &args, char passed_on) {
  JavaCall c(code, args);
  if (!c.exchanged()) return c.rc();
  if (c.status() == '0') return 0;
  return c.status() == passed_on ? passed_on - '0' : 2;
}

int smlds_pim_fetch_ids(int code, std::vector<uint32_t> *ids) {
  JavaCall c(code, "");
  if (!c.exchanged()) return c.rc();
  if (c.status() != '0') return 2;
  const char *list = c.line(2);
  // A successful reply without a list line means no ids; the vector is left as the caller passed
  // it.
  if (list == nullptr) return 0;
  size_t commas = 0;
  for (const char *p = list; *p; ++p) commas += *p == ',';
  // Each id ends with a comma, so the commas give the size needed: "12,7,40," has three. The
  // second resize trims the vector to what the parser really stored.
  ids->resize(commas);
  ids->resize(smlds_parse_id_list(list, ids->data(), static_cast<uint32_t>(commas)));
  return 0;
}

// Fetches the ids first, then removes them one by one through the callback. The first non-zero
// result ends the loop and is returned; entries removed before it stay removed, and the later ones
// are not tried.
uint8_t smlds_pim_delete_all(int list_code, uint8_t (*remove)(uint32_t index)) {
  std::vector<uint32_t> ids;
  int rc = smlds_pim_fetch_ids(list_code, &ids);
  // The negative code travels as its low byte, so -4 becomes 252 and -1 becomes 255, clear of the
  // small status digits.
  if (rc < 0) return smlds_low_byte(rc);
  if (rc != 0) return 2;
  for (uint32_t id : ids) {
    uint8_t r = remove(id);
    if (r != 0) {
      MXC_LOG("delete all: %d of %u ends it with %d", static_cast<int>(id),
              static_cast<unsigned>(ids.size()), r);
      return r;
    }
  }
  return 0;
}

// Folds every failure into 2, including negative exchange codes, where other operations pass on
// the low byte.
uint8_t smlds_pim_text_result(int rc) { return rc == 0 ? 0 : 2; }

// --- shared requests ---

int32_t smldsPimAdapterGetCount(int code) {
  // A failed exchange, a refusal and a missing number all give 0, so callers can't tell them from
  // an empty store.
  JavaCall c(code, "");
  MXC_LOG("smldsConvertVcardToAppAddPhonebook ret=%d", c.rc());
  int64_t v = 0;
  if (c.ok() && c.number(1, &v)) return static_cast<int32_t>(v);
  return 0;
}

int smldsPimAdapterGetXXXIndexArray(int code, uint32_t *count, uint32_t *ids, uint32_t capacity) {
  MXC_LOG("smldsPimAdapterGetXXXIndexArray");
  JavaCall c(code, "");
  if (!c.exchanged()) return c.rc();
  int64_t n = 0;
  if (c.status() != '0' || !c.number(1, &n)) return 2;
  // The count is what the array holds: a caller walking count ids stays inside it.
  uint32_t stored = smlds_parse_id_list(c.line(2), ids, capacity);
  // The reported count is held between 0 and capacity, even when ids is null. A reply of 5 with
  // capacity 3 reports 3, and a caller that passes capacity 0 gets 0.
  if (count) *count = n < 0 ? 0 : static_cast<uint32_t>(n) < capacity ? static_cast<uint32_t>(n) : capacity;
  // The list may hold fewer ids than the count line says. With a count of 5, capacity 10 and the
  // list "12,7,40,", three ids are stored and slots 3 and 4 are set to 0, so the caller never
  // reads unset entries.
  if (count && *count > stored && ids) {
    for (uint32_t i = stored; i < *count; ++i) ids[i] = 0;
  }
  MXC_LOG("smldsPimAdapterGetXXXIndexArray size = %d", static_cast<int>(n));
  return 0;
}

uint8_t smldsPimAdapterDeletePhonebook(int code, uint32_t index) {
  // A delete has the same reply form as a replace, so it shares that helper, with 5 as the digit
  // passed on. Group deletion and the sync reset come through here too, with their own codes.
  int rc = smlds_pim_replace_request(code, num(index), '5');
  uint8_t r = rc < 0 ? smlds_low_byte(rc) : static_cast<uint8_t>(rc);
  MXC_LOG("smldsPimAdapterDeletePhonebook ret=%d", r);
  return r;
}

// --- contacts ---

uint8_t smldsPimAdapterPhonebookDBStart() {
  g_phonebook_open = 1;
  return 0;
}

uint8_t smldsPimAdapterPhonebookDBEnd() {
  g_phonebook_open = 0;
  return 0;
}

uint8_t smldsPimAdapterAddPhonebook(uint32_t storage, uint32_t *new_index, const char *vcard) {
  MXC_LOG("smldsPimAdapterAddPhonebook");
  // Other storage values report success with index 0, and no request is sent.
  if (storage != PIM_STORAGE_PHONE && storage != PIM_STORAGE_SIM) {
    if (new_index) *new_index = 0;
    return 0;
  }
  VCardData *card = card_of(vcard);
  if (card == nullptr) return 2;
  uint32_t index = 0;
  // Both calls set index only when they return 0, which is why it is copied out to the caller only
  // in that case. The card is released before the result is examined, so no return path below can
  // leak it.
  int rc = storage == PIM_STORAGE_PHONE ? smldsConvertVcardToAppAddPhonebook(card, &index)
                                        : jaddSimContact(card, &index);
  smldsVitemApiFreeVCardData(card);
  if (rc < 0) return smlds_low_byte(rc);
  if (rc == 0) {
    MXC_LOG("contact_get_empty_contact_index  nPimDBLuid=%d", static_cast<int>(index));
    if (new_index) *new_index = index;
  }
  return static_cast<uint8_t>(rc);
}

uint8_t smldsPimAdapterReplacePhonebook(uint32_t storage, uint32_t index, const char *vcard) {
  MXC_LOG("smldsPimAdapterReplacePhonebook");
  MXC_LOG("contact_get_contact. nPimDBLuid = %d", static_cast<int>(index));
  // An unknown storage is a success without a request, as in the add call.
  if (storage != PIM_STORAGE_PHONE && storage != PIM_STORAGE_SIM) return 0;
  VCardData *card = card_of(vcard);
  if (card == nullptr) {
    MXC_LOG("smldsPimAdapterReplacePhonebook Memory Not Enough");
    return 2;
  }
  int rc = storage == PIM_STORAGE_PHONE ? smldsConvertVcardToAppReplacePhonebook(card, index)
                                        : jreplaceSimContact(card, index);
  smldsVitemApiFreeVCardData(card);
  return rc < 0 ? smlds_low_byte(rc) : static_cast<uint8_t>(rc);
}

namespace {
// These two give phone and SIM deletion the one-argument form that smlds_pim_delete_all expects.
// The phone one can return 5 or the low byte of an exchange code; the SIM one reduces every
// failure to 2.
uint8_t delete_phone_contact(uint32_t index) { return smldsPimAdapterDeletePhonebook(42, index); }
uint8_t delete_sim_contact(uint32_t index) { return jdeleteSimContact(index) == 0 ? 0 : 2; }
}  // namespace

uint8_t smldsPimAdapterDeleteContact(uint32_t storage, uint32_t index) {
  if (storage == PIM_STORAGE_SIM) return delete_sim_contact(index);
  if (storage == PIM_STORAGE_PHONE) return delete_phone_contact(index);
  return 0;
}

// Deleting all is one delete per id of the store's id list.
uint8_t smldsPimAdapterDeleteAllPhonebook(uint32_t storage) {
  MXC_LOG("[smldsPimAdapterDeleteAllPhonebook] All contacts data deleted In all contacts table");
  // Codes 72 and 82 are the same id-list requests that smldsPimAdapterGetPhonebookIndexArray sends
  // for the phone store, when backup is not 1, and for the SIM.
  if (storage == PIM_STORAGE_PHONE) return smlds_pim_delete_all(72, delete_phone_contact);
  if (storage == PIM_STORAGE_SIM) return smlds_pim_delete_all(82, delete_sim_contact);
  return 0;
}

uint8_t smldsPimAdapterGetPhonebook(uint32_t storage, uint32_t index, char **text) {
  // For any storage other than these two, the result is 0 and *text is not touched, so a caller
  // should set it beforehand.
  if (storage == PIM_STORAGE_PHONE) return smlds_pim_text_result(smldsVitemApiGetItemText(70, text, index));
  if (storage == PIM_STORAGE_SIM) return smlds_pim_text_result(smldsVitemApiGetItemText(80, text, index));
  return 0;
}

uint8_t smldsPimAdapterGetPhonebookInfo(PhonebookInfo *info) {
  if (info == nullptr) {
    MXC_LOG("ptPhonebookInfo = NULL");
    return 2;
  }
  MXC_LOG("CmdCheckPeltoStatus");
  {
    JavaCall c(53, "");
    if (!c.exchanged()) return 2;
    MXC_LOG("check PELTO status ret=%s", c.line(1) ? c.line(1) : "");
  }
  MXC_LOG("smldsPimAdapterGetPhonebookInfo");
  // The values are fixed here and do not come from the reply. The fill must come first, as the
  // four assignments after it override single entries.
  for (int i = 0; i < 29; ++i) info->fields[i] = 0xFFFF;
  info->fields[13] = 1;
  info->fields[26] = 0;
  info->fields[27] = 2037;
  info->fields[28] = 1902;
  return 0;
}

int32_t smldsPimAdapterGetCurrentPhonebookSize(uint32_t backup) {
  MXC_LOG("smldsPimAdapterGetCurrentPhonebookSize");
  int32_t n = smldsPimAdapterGetCount(backup == 1 ? 73 : 71);
  MXC_LOG("nRecordCount: %d", n);
  return n;
}

int32_t smldsPimAdapterGetMaxPhonebookSize() { return 0xFFFF; }

uint8_t smldsPimAdapterGetPhonebookCountInfo(PimCountInfo *info, uint32_t backup) {
  MXC_LOG("smldsPimAdapterGetPhonebookCountInfo");
  // smldsPimAdapterPhonebookDBStart has to come before this call, otherwise it returns 2 and
  // leaves info unwritten. A failed count request further down does not show as an error: second
  // is then 0.
  if (info == nullptr || g_phonebook_open != 1) return 2;
  info->first = smldsPimAdapterGetMaxPhonebookSize();
  info->second = smldsPimAdapterGetCurrentPhonebookSize(backup);
  return 0;
}

uint8_t smldsPimAdapterGetPhonebookIndexArray(uint32_t storage, uint32_t *ids, uint32_t capacity,
                                              uint32_t *count, uint32_t backup) {
  MXC_LOG("smldsPimAdapterGetPhonebookIndexArray");
  // SIM storage takes precedence, so backup matters only for the other storage values.
  int code = storage == PIM_STORAGE_SIM ? 82 : backup == 1 ? 74 : 72;
  // The low byte leaves 0 and 2 as they are and turns a negative exchange code such as -1 into
  // 255.
  return smlds_low_byte(smldsPimAdapterGetXXXIndexArray(code, count, ids, capacity));
}

uint8_t smldsPimAdapterBatchCreatePhonebook(uint32_t storage, uint32_t *new_ids, uint32_t capacity,
                                            const char *text) {
  MXC_LOG("smldsPimAdapterBatchCreatePhonebook");
  // Batches go to the phone store only; other storage values return 0 with new_ids untouched.
  if (storage != PIM_STORAGE_PHONE) return 0;
  VCardData *card = card_of(text);
  if (card == nullptr) return 2;
  int rc = smldsConvertVcardToAppBatchPhonebook(card, new_ids, capacity);
  smldsVitemApiFreeVCardData(card);
  return rc < 0 ? smlds_low_byte(rc) : static_cast<uint8_t>(rc);
}

uint8_t smldsPimAdapterBatchDeletePhonebook(uint32_t n, const uint32_t *ids) {
  MXC_LOG("smldsPimAdapterBatchDeletePhonebook");
  // A null array is accepted when n is 0; the request is then sent with an empty list.
  if (ids == nullptr && n > 0) return 2;
  std::string list;
  list.reserve(512);
  // Every id gets a trailing comma, the form the id lists in replies have too. Ids 12 and 7 make
  // the list "12,7,", sent as "05912,7," plus the request's line ends.
  for (uint32_t i = 0; i < n; ++i) list += num(ids[i]) + ",";
  int rc = smlds_pim_replace_request(59, list, '5');
  uint8_t r = rc < 0 ? smlds_low_byte(rc) : static_cast<uint8_t>(rc);
  MXC_LOG("smldsPimAdapterBatchDeletePhonebook ret=%d", r);
  return r;
}

// --- groups ---

uint8_t smldsPimAdapterAddGroup(uint32_t *new_index, const char *vcard) {
  MXC_LOG("smldsPimAdapterAddGroup");
  VCardData *card = card_of(vcard);
  if (card == nullptr) return 2;
  uint32_t index = 0;
  int rc = smldsConvertVcardToAppAddGroup(card, &index);
  smldsVitemApiFreeVCardData(card);
  // Unlike the contact calls, the group calls reduce 7, 5 and the negative exchange codes to 2.
  if (rc != 0) return 2;
  MXC_LOG("smldsPimAdapterAddGroup  nPimDBLuid=%d", static_cast<int>(index));
  if (new_index) *new_index = index;
  return 0;
}

uint8_t smldsPimAdapterReplaceGroup(uint32_t index, const char *vcard) {
  MXC_LOG("smldsPimAdapterReplaceGroup");
  VCardData *card = card_of(vcard);
  if (card == nullptr) {
    MXC_LOG("smldsPimAdapterReplacePhonebook Memory Not Enough");
    return 2;
  }
  int rc = smldsConvertVcardToAppReplaceGroup(card, index);
  smldsVitemApiFreeVCardData(card);
  return rc == 0 ? 0 : 2;
}

// Goes through the shared delete, so 5 and the low byte of an exchange code do reach the caller
// here, unlike in the group add and replace.
uint8_t smldsPimAdapterDeleteGroup(uint32_t index) { return smldsPimAdapterDeletePhonebook(62, index); }

uint8_t smldsPimAdapterGetGroup(uint32_t index, char **text) {
  MXC_LOG("smldsPimAdapterGetGroup");
  return smlds_pim_text_result(smldsVitemApiGetItemText(150, text, index));
}

uint8_t smldsPimAdapterGetGroupInfo(GroupInfo *info) {
  MXC_LOG("smldsPimAdapterGetGroupInfo");
  if (info == nullptr) {
    MXC_LOG("ptGroupInfo = NULL");
    return 2;
  }
  info->first = info->second = 0xFFFF;
  return 0;
}

int32_t smldsPimAdapterGetCurrentGroupSize(uint32_t backup) {
  MXC_LOG("smldsPimAdapterGetCurrentGroupSize");
  int32_t n = smldsPimAdapterGetCount(backup == 1 ? 153 : 151);
  MXC_LOG("nRecordCount: %d", n);
  return n;
}

int32_t smldsPimAdapterGetMaxGroupSize() { return 0xFFFF; }

uint8_t smldsPimAdapterGetGroupCountInfo(PimCountInfo *info) {
  MXC_LOG("smldsPimAdapterGetGroupCountInfo");
  // Groups have no open flag of their own and depend on the phonebook being open.
  if (info == nullptr || g_phonebook_open != 1) return 2;
  info->first = smldsPimAdapterGetMaxGroupSize();
  info->second = smldsPimAdapterGetCurrentGroupSize(0);
  return 0;
}

uint8_t smldsPimAdapterGetGroupIndexArray(uint32_t backup, uint32_t *ids, uint32_t capacity,
                                          uint32_t *count) {
  return smlds_low_byte(smldsPimAdapterGetXXXIndexArray(backup == 1 ? 154 : 152, count, ids, capacity));
}

// --- SIM ---

uint8_t smldsPimAdapterGetPhonebookSimInfo(SimContactInfo *info) {
  // The wrapper's -1 for a refused or incomplete reply and its negative exchange codes both end up
  // as 2.
  return jgetSimContactInfo(info) == 0 ? 0 : 2;
}

uint8_t smldsPimAdapterGetPhonebookCountSimInfo(SimContactCount counts[5]) {
  MXC_LOG("smldsPimAdapterGetPhonebookCountSimInfo");
  return jgetSimContactCount(counts) == 0 ? 0 : 2;
}

// --- Java-side wrappers ---

int smldsConvertVcardToAppAddPhonebook(VCardData *card, uint32_t *new_index) {
  if (card == nullptr || card->raw_text == nullptr) return 2;
  int rc = smlds_pim_add_request(40, card->raw_text, new_index);
  MXC_LOG("smldsConvertVcardToAppAddPhonebook ret=%d", rc);
  return rc;
}

int smldsConvertVcardToAppReplacePhonebook(VCardData *card, uint32_t index) {
  if (card == nullptr || card->raw_text == nullptr) return 2;
  // The index stands in decimal directly before the text, with no separator: index 12 gives a
  // request that starts "04112BEGIN:VCARD".
  int rc = smlds_pim_replace_request(41, num(index) + card->raw_text, '5');
  MXC_LOG("smldsConvertVcardToAppReplacePhonebook ret=%d", rc);
  return rc;
}

int smldsConvertVcardToAppAddGroup(VCardData *card, uint32_t *new_index) {
  if (card == nullptr || card->raw_text == nullptr) return 2;
  int rc = smlds_pim_add_request(60, card->raw_text, new_index);
  MXC_LOG("smldsConvertVcardToAppAddGroup ret=%d", rc);
  return rc;
}

int smldsConvertVcardToAppReplaceGroup(VCardData *card, uint32_t index) {
  if (card == nullptr || card->raw_text == nullptr) return 2;
  int rc = smlds_pim_replace_request(61, num(index) + card->raw_text, '5');
  MXC_LOG("smldsConvertVcardToAppReplaceGroup ret=%d", rc);
  return rc;
}

// Edits in place without moving any text. In "END:VCARD\r\nBEGIN:VCARD" the two line-end
// characters become "--"; cards that already touch need no fill. The text is then cut after the
// last END:VCARD, which also drops a final card that begins but never ends. Text without any
// END:VCARD stays unchanged.
void smldsPimAdapterPrepareBatchText(char *text) {
  if (text == nullptr) return;
  char *pos = text, *end = nullptr;
  while (char *e = std::strstr(pos, "END:VCARD")) {
    // 9 is the length of "END:VCARD", so pos and end stand just past the marker.
    pos = e + 9;
    end = pos;
    char *b = std::strstr(pos, "BEGIN:VCARD");
    if (b == nullptr) break;
    std::memset(pos, '-', static_cast<size_t>(b - pos));
    pos = b;
  }
  if (end) *end = '\0';
}

int smldsConvertVcardToAppBatchPhonebook(VCardData *card, uint32_t *new_ids, uint32_t capacity) {
  if (card == nullptr || card->raw_text == nullptr) return 2;
  smldsPimAdapterPrepareBatchText(card->raw_text);
  int rc;
  // The id list is copied out of the reply because the pointer from line() is no longer valid once
  // the inner block ends and the JavaCall is destroyed.
  std::string ids;
  {
    JavaCall c(58, card->raw_text);
    if (!c.exchanged()) {
      rc = c.rc();
    } else if (c.status() == '0') {
      // A success without an id line still counts as success, with an empty list.
      ids = c.line(1) ? c.line(1) : "";
      MXC_LOG("batchResult:%s", ids.c_str());
      rc = 0;
    } else if (c.status() == '7') {
      rc = 7;
    } else if (c.status() == '3') {
      // Status 3 is passed on as a number only by this request; the single add and replace calls
      // turn it into 2.
      MXC_LOG("DB FULL park ::: %s", c.line(0));
      rc = 3;
    } else {
      rc = 2;
    }
  }
  // A null new_ids is handled as capacity 0. The number of ids stored is not returned, and slots
  // beyond it keep their earlier contents.
  if (rc == 0) smlds_parse_id_list(ids.c_str(), new_ids, new_ids ? capacity : 0);
  MXC_LOG("smldsConvertVcardToAppBatchPhonebook ret=%d", rc);
  return rc;
}

int jaddSimContact(VCardData *card, uint32_t *new_index) {
  MXC_LOG("jaddSimContact");
  if (card == nullptr || card->raw_text == nullptr) return 2;
  int rc = smlds_pim_add_request(15, card->raw_text, new_index);
  MXC_LOG("jaddSimContact ret = %d", rc);
  return rc;
}

int jreplaceSimContact(VCardData *card, uint32_t index) {
  MXC_LOG("jreplaceSimContact");
  if (card == nullptr || card->raw_text == nullptr) return 2;
  // For SIM contacts the digit passed on is 7, where the phone replace passes on 5; here a reply
  // of '5' becomes 2.
  return smlds_pim_replace_request(16, num(index) + card->raw_text, '7');
}

int jdeleteSimContact(uint32_t index) {
  MXC_LOG("jreplaceSimContact");
  JavaCall c(17, num(index));
  if (!c.exchanged()) return c.rc();
  // Any refusal becomes -1, the same range as the exchange codes. That is enough for
  // delete_sim_contact, which only tests for 0.
  return c.status() == '0' ? 0 : -1;
}

int jgetSimContactInfo(SimContactInfo *info) {
  JavaCall c(11, "");
  if (!c.exchanged()) return c.rc();
  int64_t v[8];
  if (c.status() != '0') return -1;
  for (int i = 0; i < 8; ++i)
    if (!c.number(i + 1, &v[i])) return -1;
  if (info == nullptr) return -1;
  info->first = static_cast<uint8_t>(v[0]);
  for (int i = 0; i < 6; ++i) info->words[i] = static_cast<uint16_t>(v[i + 1]);
  info->last = static_cast<uint8_t>(v[7]);
  return 0;
}

int jgetSimContactCount(SimContactCount counts[5]) {
  JavaCall c(12, "");
  if (!c.exchanged()) return c.rc();
  int64_t v[10];
  if (c.status() != '0') return -1;
  for (int i = 0; i < 10; ++i)
    if (!c.number(i + 1, &v[i])) return -1;
  if (counts == nullptr) return -1;
  for (int i = 0; i < 5; ++i) {
    counts[i].used = static_cast<int32_t>(v[2 * i]);
    counts[i].total = static_cast<int32_t>(v[2 * i + 1]);
  }
  return 0;
}

// --- sync ids and states ---

uint8_t smldsPimAdapterGetSyncID(uint32_t store, char **text) {
  // Cleared first, so the caller finds nullptr after a failure as well as when no id is set.
  if (text) *text = nullptr;
  uint8_t r = 2;
  {
    JavaCall c(400, num(store));
    if (c.ok()) {
      const char *id = c.line(1);
      // A missing line or the text "0" means that no id is stored. That is a success, and only the
      // null *text tells it apart from a real id.
      if (id == nullptr || std::strcmp(id, "0") == 0) {
        MXC_LOG("smldsPimAdapterGetSyncID ID is NULL");
        // The copy is needed because the reply is freed at the end of the block; the caller owns
        // it. When an id exists but text is null or the copy fails, r stays 2.
        r = 0;
      } else if (text && (*text = strdup(id)) != nullptr) {
        MXC_LOG("smldsPimAdapterGetSyncID len=%d", static_cast<int>(std::strlen(id)));
        r = 0;
      }
    }
  }
  MXC_LOG("smldsPimAdapterGetSyncID ret=%d", r);
  return r;
}

uint8_t smldsPimAdapterSetSyncID(uint32_t store, const char *text) {
  // Store 1 uses 401 and any other value 402. Null text is sent as an empty argument, which
  // smldsPimAdapterResetPhonebookSync relies on.
  JavaCall c(store == 1 ? 401 : 402, text ? text : "");
  uint8_t r = c.ok() ? 0 : 2;
  MXC_LOG("smldsPimAdapterSetSyncID ret=%d", r);
  return r;
}

uint8_t smldsPimAdapterResetPhonebookSync() {
  // The id is written only after request 403 has succeeded. If the second step fails, the first is
  // not undone.
  uint8_t r = smldsPimAdapterDeletePhonebook(403, 0);
  if (r != 0) return r;
  return smldsPimAdapterSetSyncID(1, nullptr);
}

uint8_t smldsPimAdapterPhonebookInitSyncInfo() {
  int rc = smlds_pim_replace_request(404, "", '5');
  uint8_t r = rc < 0 ? smlds_low_byte(rc) : static_cast<uint8_t>(rc);
  MXC_LOG("smldsPimAdapterPhonebookInitSyncInfo ret = %d", r);
  return r;
}

namespace {
// For actions other than 0 and 2 nothing is sent and *count keeps its value. The result is 0 in
// every case, and a failed request shows only as a count of 0.
uint8_t sync_count(uint32_t action, int code0, int code2, int32_t *count) {
  if (action == 0 || action == 2) {
    int32_t n = smldsPimAdapterGetCount(action == 0 ? code0 : code2);
    if (count) *count = n;
  }
  MXC_LOG("pnCount: %d", count ? *count : 0);
  return 0;
}
}  // namespace

uint8_t smldsPimAdapterGetPhonebookSyncCount(uint32_t action, int32_t *count) {
  return sync_count(action, 405, 406, count);
}

uint8_t smldsPimAdapterGetGroupSyncCount(uint32_t action, int32_t *count) {
  return sync_count(action, 407, 408, count);
}

uint8_t smldsPimAdapterGetContactsSyncIndexArray(uint32_t action, uint32_t *ids, uint32_t capacity,
                                                 uint32_t *count) {
  // Other actions return 0 without a request and leave ids and *count as they were, so the caller
  // should initialise both.
  if (action != 0 && action != 2) return 0;
  return smlds_low_byte(smldsPimAdapterGetXXXIndexArray(action == 0 ? 411 : 412, count, ids, capacity));
}

uint8_t smldsPimAdapterGetGroupSyncIndexArray(uint32_t action, uint32_t *ids, uint32_t capacity,
                                              uint32_t *count) {
  if (action != 0 && action != 2) return 0;
  // The list codes are not in the order of the count codes: groups use 409 and 410 and contacts
  // 411 and 412, while for counts contacts come first with 405 and 406.
  return smlds_low_byte(smldsPimAdapterGetXXXIndexArray(action == 0 ? 409 : 410, count, ids, capacity));
}

// After this the count-info calls return 2 until the next smldsPimAdapterPhonebookDBStart.
void smlds_pim_reset_phonebook() { g_phonebook_open = 0; }
