/*
 * Carries SMS and MMS operations to the Java-side data service, turning a message location into a
 * box and the box into a request code or MMS box name. The adapter functions check arguments and
 * ids, then call the j-prefixed wrappers, which make one JavaCall each, parse the reply lines and
 * return a result that the adapters mostly reduce to 0 or 2. SMS calls keep no message data
 * between them, while MMS transfers run in pieces through two file-level buffers. A piecewise read
 * must therefore start at offset 0, and a piecewise write sends nothing until its final piece.
 */
#include "mxc_sms_adapter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mxc_bytebuffer.h"
#include "mxc_file.h"
#include "mxc_log.h"
#include "smlds_java_call.h"
#include "smlds_pim_adapter.h"

namespace {

struct BoxRow {
  uint32_t box;
  int count_code, list_code, read_code;
  const char *mms_box;
};
// Java-side box -> its requests and MMS box name.
constexpr BoxRow kBoxes[] = {
    {1, 121, 127, 132, "inbox"},
    {4, 123, 129, 134, "outbox"},
    {3, 122, 128, 133, "drafts"},
    {2, 120, 126, 131, "sent"},
};
constexpr uint32_t kNoBox = 10;
// Indexed by location - 1. Location 2 reads entry 1 and gives box 4, whose row holds codes 123,
// 129 and 134 and the name "outbox"; location 16 gives kNoBox. Locations without a box of their
// own, such as 3 or 5, count as the inbox.
constexpr uint32_t kLocationToBox[16] = {1, 4, 1, 3, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 10};
constexpr uint32_t kMaxMmsIds = 1u << 16;  // a reported id count beyond this is refused

// An unknown box falls back to the inbox row. kNoBox has no row, so callers must test for it first
// or they would query the inbox instead.
const BoxRow &row_of(uint32_t box) {
  for (const auto &r : kBoxes)
    if (r.box == box) return r;
  return kBoxes[0];
}

int g_sms_open = 0;  // set and cleared; nothing consults it
// The pieces of one MMS write, collected until the final one. There is a single buffer for the
// process, so one write can be in progress at a time.
ByteBuffer *g_mms_pending = nullptr;
// The body of the MMS being read, on the heap and owned here. Null means no read is in progress;
// later pieces are served from it without another request.
uint8_t *g_mms_cache = nullptr;
uint32_t g_mms_cache_size = 0;

// Pointer and size are reset together, so a later read sees that nothing is cached and a second
// call is harmless.
void drop_cache() {
  std::free(g_mms_cache);
  g_mms_cache = nullptr;
  g_mms_cache_size = 0;
}

void drop_pending() {
  if (g_mms_pending) mxcBufferFree(g_mms_pending);
  g_mms_pending = nullptr;
}

std::string num(uint32_t v) { return std::to_string(v); }

}  // namespace

// The range check keeps the index within the 16 entries; 0 and anything above 16 map to box 1, the
// inbox.
uint32_t smldsSmsAdapterLocationToBox(uint32_t location) {
  return location >= 1 && location <= 16 ? kLocationToBox[location - 1] : 1;
}

// Each replacement is one byte for one byte, so the text keeps its length and fits in place.
void smldsSmsAdapterEscapeText(char *text) {
  if (text == nullptr) return;
  for (char *p = text; *p; ++p) {
    if (*p == ',') *p = 0x01;
    else if (*p == '\n') *p = 0x02;
  }
}

// --- SMS ---

uint8_t smldsSmsAdapterSmsDBStart() {
  MXC_LOG("smldsSmsAdapterSmsDBStart");
  g_sms_open = 1;
  return 0;
}

uint8_t smldsSmsAdapterSmsDBEnd() {
  MXC_LOG("smldsSmsAdapterSmsDBEnd");
  g_sms_open = 0;
  return 0;
}

uint8_t smldsSmsAdapterGetSmsInfo(SmsInfo *info) {
  MXC_LOG("smldsSmsAdapterGetSmsInfo");
  if (info == nullptr) {
    MXC_LOG("ptSmsInfo = NULL");
    return 2;
  }
  static constexpr uint8_t kInfo[6] = {2, 10, 0, 0, 0, 0};
  std::memcpy(info->values, kInfo, sizeof(kInfo));
  return 0;
}

uint8_t smldsSmsAdapterGetSmsCount(uint32_t location, uint32_t *count, uint32_t *maximum) {
  MXC_LOG("smldsSmsAdapterGetSmsCount");
  if (count == nullptr || maximum == nullptr) return 2;
  uint32_t box = smldsSmsAdapterLocationToBox(location);
  *maximum = kSmsMaxCount;
  if (box == kNoBox) {
    *count = 0;
    return 0;
  }
  // Only -1 is reported as a failure; other negative results become a count of 0. *maximum has
  // already been set by then, even when 2 is returned.
  int32_t n = smldsPimAdapterGetCount(row_of(box).count_code);
  if (n == -1) return 2;
  *count = n < 0 ? 0 : static_cast<uint32_t>(n);
  // The SIM share is added to the inbox alone. It is 0 for both values at present, so the inbox
  // totals stay as the service gave them.
  if (location == SMS_LOC_INBOX) {
    uint32_t sim = 0, sim_max = 0;
    smldsSmsAdapterGetSimSmsCount(&sim, &sim_max);
    *count += sim;
    *maximum += sim_max;
  }
  return 0;
}

uint8_t smldsSmsAdapterGetMsgIdArray(uint32_t location, uint32_t *count, uint32_t *ids, uint32_t capacity) {
  MXC_LOG("smldsSmsAdapterGetMsgIdArray");
  uint32_t box = smldsSmsAdapterLocationToBox(location);
  // A location without a box is an empty list and a success, with no request made; ids is left
  // untouched.
  if (box == kNoBox) {
    if (count) *count = 0;
    return 0;
  }
  return smlds_low_byte(smldsPimAdapterGetXXXIndexArray(row_of(box).list_code, count, ids, capacity));
}

uint8_t smldsSmsAdapterRead(uint32_t location, uint32_t message_id, SmsRecord *record) {
  MXC_LOG("smldsSmsAdapterRead");
  if (record == nullptr) return 2;
  uint32_t box = smldsSmsAdapterLocationToBox(location);
  uint8_t r = 0;
  // For kNoBox no request is made and r stays 0, so the record is marked filled while its text,
  // address and time keep what the caller put there.
  if (box != kNoBox) r = static_cast<uint8_t>(jreadSms(row_of(box).read_code, message_id, record));
  if (r == 0) {
    record->filled = 1;
    record->location = location;
  }
  return r;
}

uint8_t smldsSmsAdapterDelete(uint32_t, uint32_t message_id) {
  MXC_LOG("smldsSmsAdapterDelete");
  // Ids from BEGIN_SMS_INDEX up are reported as deleted without a request; only lower ids, such as
  // 499, reach the service.
  if (message_id >= BEGIN_SMS_INDEX) return 0;
  return jdeleteSms(message_id) == 0 ? 0 : 2;
}

// No request of the service stores an SMS, so a create cannot succeed.
uint8_t smldsSmsAdapterCreate(uint32_t, uint32_t *, const char *, const char *, uint32_t) {
  MXC_LOG("smldsSmsAdapterCreate");
  MXC_LOG("smldsSmsAdapterCreate: no request stores an SMS; refused");
  return 2;
}

uint8_t smldsSmsAdapterReplace(uint32_t, uint32_t message_id, const char *, const char *, uint32_t) {
  MXC_LOG("smldsSmsAdapterReplace");
  // No request is made here: the id alone decides, so 499 gives 2 and 500 gives 0.
  return message_id >= BEGIN_SMS_INDEX ? 0 : 2;
}

uint8_t smldsSmsAdapterLocationChange(uint32_t message_id, uint32_t) {
  MXC_LOG("smldsSmsAdapterLocationChange");
  return message_id >= BEGIN_SMS_INDEX ? 0 : 2;
}

uint8_t smldsSmsAdapterDirect(uint32_t, uint32_t message_id, const char *text, const char *number, uint32_t) {
  if (message_id < BEGIN_SMS_INDEX) {
    MXC_LOG("smldsSmsAdapterDirect Error: MsgId<BEGIN_SMS_INDEX %d\n", static_cast<int>(message_id));
    return 2;
  }
  // The service gets the id without the m-obex offset, so 503 is sent as 3. Note the order:
  // jsendSms takes the number before the text.
  return jsendSms(message_id - BEGIN_SMS_INDEX, number, text) == 0 ? 0 : 2;
}

uint8_t smldsSmsAdapterSendAgain(uint32_t location, uint32_t message_id) {
  // Zero-initialised because jreadSms fills only one of sender and recipient, and nothing on
  // failure; the frees below then meet either a heap string or null.
  SmsRecord rec{};
  rec.message_id = message_id;
  uint8_t r = smldsSmsAdapterRead(location, message_id, &rec);
  if (r == 0) r = jsendSms(message_id, rec.recipient, rec.text) == 0 ? 0 : 2;
  std::free(rec.text);
  std::free(rec.sender);
  std::free(rec.recipient);
  return r;
}

uint8_t smldsSmsAdapterGetSent(SmsRecord *record, uint32_t *message_id) {
  uint32_t id = 0;
  if (jgetSentSms(&id) != 0) return 2;
  // The caller gets the id in the m-obex range, so 7 becomes 507, while the read below needs the
  // service's own id. *message_id is written before that read and stays set if the read fails.
  if (message_id) *message_id = id + BEGIN_SMS_INDEX;
  return smldsSmsAdapterRead(SMS_LOC_SENT, id, record);
}

uint8_t smldsSmsAdapterGetSimSmsCount(uint32_t *count, uint32_t *maximum) {
  if (count) *count = 0;
  if (maximum) *maximum = 0;
  return 0;
}

// --- MMS ---

uint8_t smldsMmsAdapterMmsDBStart() { return 0; }

uint8_t smldsMmsAdapterMmsDBEnd() {
  MXC_LOG("smldsMmsAdapterMmsDBEnd");
  return 0;
}

uint8_t smldsMmsAdapterGetInfo(MmsInfo *info) {
  MXC_LOG("smldsMmsAdapterGetInfo");
  if (info == nullptr) {
    MXC_LOG("ptMmsInfo = NULL");
    return 2;
  }
  info->max_size = 120;
  info->width = 176;
  info->height = 220;
  info->flag_a = 1;
  info->flag_b = 2;
  return 0;
}

uint8_t smldsMmsAdapterGetMsgIdArray(uint32_t location, uint32_t *count, uint32_t **ids) {
  MXC_LOG("smldsMmsAdapterGetMsgIdArray");
  if (count == nullptr) {
    MXC_LOG("pnCount = NULL");
    return 2;
  }
  // Cleared first, so that the caller holds null after an empty box or an early failure. A null
  // ids is accepted only for a location without a box.
  if (ids) *ids = nullptr;
  uint32_t box = smldsSmsAdapterLocationToBox(location);
  if (box == kNoBox) {
    *count = 0;
    return 0;
  }
  if (ids == nullptr) return 2;
  int32_t n = 0;
  if (jgetMmsIdArray(row_of(box).mms_box, ids, &n) != 0) return 2;
  *count = static_cast<uint32_t>(n);
  return 0;
}

uint8_t smldsMmsAdapterGetHeader(uint32_t location, uint32_t message_id, MmsHeader *header) {
  return jgetMmsHeader(location, message_id, header) == 0 ? 0 : 2;
}

uint8_t smldsMmsAdapterRead(uint32_t, uint32_t message_id, uint32_t offset, uint32_t maximum,
                            uint32_t *length, uint8_t *buffer, uint32_t *total) {
  MXC_LOG("smldsMmsAdapterRead");
  // Offset 0 starts a transfer: the old body is dropped and the whole message fetched. At other
  // offsets message_id is not looked at, and the cached body is used whichever message it belongs
  // to.
  if (offset == 0) {
    drop_cache();
    if (jreadMms(message_id, &g_mms_cache, &g_mms_cache_size) != 0) {
      drop_cache();
      return 2;
    }
  }
  if (g_mms_cache == nullptr) return 5;
  if (total) *total = g_mms_cache_size;
  if (g_mms_cache_size == 0) {
    if (length) *length = 0;
    return 5;
  }
  // An offset at or past the end gives n = 0 rather than wrapping below zero in unsigned
  // arithmetic.
  uint32_t n = offset < g_mms_cache_size ? g_mms_cache_size - offset : 0;
  if (n > maximum) n = maximum;
  if (n > 0 && buffer == nullptr) return 2;
  if (n > 0) std::memcpy(buffer, g_mms_cache + offset, n);
  if (length) *length = n;
  // A piece shorter than maximum marks the end. With 1000 bytes and maximum 400, offsets 0, 400
  // and 800 give 400, 400 and 200, and the last drops the cache. With 800 bytes the second piece
  // is full, so the cache stays until a read at offset 800 returns 0 bytes.
  if (n < maximum) drop_cache();  // the transfer is complete
  return 0;
}

uint8_t smldsMmsAdapterWrite(uint32_t location, uint32_t *message_id, uint8_t final_piece,
                             uint32_t length, const uint8_t *data) {
  MXC_LOG("smldsMmsAdapterWrite");
  // Null data abandons the whole write, including the pieces already collected.
  if (data == nullptr) {
    MXC_LOG("pData = NULL");
    drop_pending();
    return 2;
  }
  if (g_mms_pending == nullptr && mxcBufferCreate(&g_mms_pending, 256) != MXC_OK) {
    g_mms_pending = nullptr;
    return 2;
  }
  if (length > 0 && mxcBufferAppend(g_mms_pending, data, length) != MXC_OK) {
    drop_pending();
    return 2;
  }
  // Earlier pieces only add to the buffer; *message_id is not set until the final piece has been
  // stored.
  if (!final_piece) return 0;
  uint32_t box = smldsSmsAdapterLocationToBox(location);
  // The location of the final piece alone picks the box, and one without a box is stored under
  // "inbox".
  const char *name = box == kNoBox ? "inbox" : row_of(box).mms_box;
  uint32_t id = 0;
  int rc = jwriteMms(name, mxcBufferGetData(g_mms_pending, 0), mxcBufferGetSize(g_mms_pending), &id);
  // Dropped whether or not the request succeeded, so after a failure the caller must send the
  // message again from its first piece. It has to come after jwriteMms, which reads from this
  // buffer.
  drop_pending();
  if (rc != 0) return 2;
  if (message_id) *message_id = id;
  return 0;
}

uint8_t smldsMmsAdapterSend(uint32_t message_id) { return jsendMms(message_id) == 0 ? 0 : 2; }

uint8_t smldsMmsAdapterTransCtrl(uint32_t *status) {
  int32_t value = 0;
  int rc = jmmsTransCtrl(&value);
  // The outcome is reported through *status, 0 or 2; the function itself returns 0 even if the
  // request failed, and the value received is not passed on.
  if (status) *status = rc == 0 ? 0 : 2;
  return 0;
}

uint8_t smldsMmsAdapterChangeInfo(uint32_t, uint32_t) { return 0; }
uint8_t smldsMmsAdapterDelete(uint32_t, uint32_t) { return 0; }

uint8_t smldsMmsAdapterTempFileDelete() {
  MXC_LOG("smldsMmsAdapterTempFileDelete");
  return mxcFileDelete(0, kMmsTempFile, "/tmp/") == MXC_OK ? 0 : 2;
}

void smldsMmsAdapterReset() {
  drop_cache();
  drop_pending();
}

// --- Java-side wrappers ---

int jreadSms(int code, uint32_t message_id, SmsRecord *record) {
  JavaCall c(code, num(message_id));
  int rc = c.rc();
  MXC_LOG("smldsConvertVcardToAppAddPhonebook ret=%d", rc);
  if (!c.exchanged()) return smlds_low_byte(rc);
  // Five lines are needed: 0 the status, 1 the text, 2 the message status, 3 the address and 4 the
  // time.
  if (c.status() != '0' || c.count() < 5 || record == nullptr) return 1;
  int64_t status = 0, time = 0;
  c.number(2, &status);
  c.number(4, &time);
  char *text = static_cast<char *>(std::malloc(static_cast<size_t>(c.length(1)) + 1));
  char *address = strdup(c.line(3));
  // Both copies are checked before the record is touched, so a failed allocation leaves it
  // unchanged and leaks neither.
  if (text == nullptr || address == nullptr) {
    std::free(text);
    std::free(address);
    return 1;
  }
  std::memcpy(text, c.line(1), static_cast<size_t>(c.length(1)));
  text[c.length(1)] = '\0';
  record->text = text;
  record->status = static_cast<int32_t>(status);
  // Code 132 is the inbox read, where the address is the sender; for the other boxes it is the
  // recipient. The field not chosen keeps its old value, so a caller that frees both must clear
  // the record first.
  if (code == 132) record->sender = address;
  else record->recipient = address;
  record->time = time;
  return 0;
}

int jdeleteSms(uint32_t message_id) {
  JavaCall c(26, num(message_id));
  if (!c.exchanged()) return c.rc();
  return c.status() == '0' ? 0 : -1;
}

int jsendSms(uint32_t id, const char *number, const char *text) {
  // Escaping works on copies, leaving the caller's strings alone. Replacing line feeds also keeps
  // "\r\n\n", which ends a request, from appearing inside the number or text.
  std::string n = number ? number : "", t = text ? text : "";
  smldsSmsAdapterEscapeText(n.data());
  smldsSmsAdapterEscapeText(t.data());
  JavaCall c(27, num(id) + n + t);
  if (!c.exchanged()) return c.rc();
  return c.status() == '0' ? 0 : -1;
}

int jgetSentSms(uint32_t *id) {
  JavaCall c(28, "");
  if (!c.exchanged()) return c.rc();
  int64_t v = 0;
  if (c.status() != '0' || !c.number(1, &v)) return -1;
  if (id) *id = static_cast<uint32_t>(v);
  return 0;
}

int jgetMmsIdArray(const char *box, uint32_t **ids, int32_t *count) {
  if (box == nullptr || ids == nullptr || count == nullptr) return -1;
  *ids = nullptr;
  JavaCall c(32, box);
  if (!c.exchanged()) return c.rc();
  int64_t n = 0;
  if (!c.number(0, &n) || n < 0 || n > kMaxMmsIds) return -1;
  size_t slots = static_cast<size_t>(n) + 10;
  auto *a = static_cast<uint32_t *>(std::calloc(slots, sizeof(uint32_t)));
  if (a == nullptr) return -1;
  int64_t v = 0;
  for (size_t i = 0; i < slots && c.number(static_cast<int>(i) + 1, &v); ++i) a[i] = static_cast<uint32_t>(v);
  *ids = a;
  *count = static_cast<int32_t>(n);
  return 0;
}

int jreadMms(uint32_t message_id, uint8_t **data, uint32_t *size) {
  if (data == nullptr || size == nullptr) return -1;
  *data = nullptr;
  *size = 0;
  JavaCall c(33, num(message_id));
  if (!c.exchanged()) return c.rc();
  int64_t n = 0;
  if (!c.number(0, &n) || n < 1 || c.line(1) == nullptr) return -1;
  // The size is the smaller of the announced count and the bytes received: 1000 announced with 900
  // received gives 900, so readers of the cache stay inside the block.
  uint32_t got = static_cast<uint32_t>(c.length(1));
  *size = got < n ? got : static_cast<uint32_t>(n);
  *data = reinterpret_cast<uint8_t *>(c.take(1));
  return 0;
}

int jwriteMms(const char *box, const uint8_t *data, uint32_t length, uint32_t *new_id) {
  if (box == nullptr || data == nullptr) return -1;
  // The arguments are the box name directly followed by the decimal length, as in "inbox300" for
  // 300 bytes; the message itself travels as the raw data after the request line.
  JavaCall c(34, std::string(box) + num(length), data, length);
  if (!c.exchanged()) return c.rc();
  int64_t n = 0, id = 0;
  if (c.status() != '0' || !c.number(0, &n) || n < 1 || !c.number(1, &id)) return -1;
  if (new_id) *new_id = static_cast<uint32_t>(id);
  return 0;
}

int jsendMms(uint32_t message_id) {
  JavaCall c(37, num(message_id));
  if (!c.exchanged()) return c.rc();
  return c.status() == '0' ? 0 : -1;
}

int jgetMmsHeader(uint32_t location, uint32_t message_id, MmsHeader *header) {
  JavaCall c(38, num(message_id));
  if (!c.exchanged()) return c.rc();
  // Checked before any text is taken from the reply, so a refused or short reply leaves the header
  // untouched and gives the caller nothing to free.
  if (c.status() != '0' || c.count() < 19 || header == nullptr) return -1;
  int64_t v[12];
  for (int i = 0; i < 12; ++i) c.number(7 + i, &v[i]);
  header->message_id = message_id;
  header->location = location;
  for (int i = 0; i < 6; ++i) header->texts[i] = c.take(1 + i);
  for (int i = 0; i < 3; ++i) header->numbers[i] = static_cast<int32_t>(v[i]);
  for (int i = 0; i < 6; ++i) header->bytes[i] = static_cast<uint8_t>(v[3 + i]);
  header->word = static_cast<uint16_t>(v[9]);
  header->byte = static_cast<uint8_t>(v[10]);
  header->last = static_cast<int32_t>(v[11]);
  return 0;
}

int jmmsTransCtrl(int32_t *value) {
  JavaCall c(39, "");
  if (!c.exchanged()) return c.rc();
  int64_t v = 0;
  if (c.status() != '0' || !c.number(1, &v)) return -1;
  if (value) *value = static_cast<int32_t>(v);
  return 0;
}
