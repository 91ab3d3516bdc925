// m-obex SMS handlers: tagged fields in, tagged fields or "ERROR:%d" out.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mobex_fields.h"
#include "mobex_handlers.h"
#include "mobex_state.h"
#include "mobex_tag.h"
#include "mxc_log.h"
#include "mxc_sms_adapter.h"

// This is a macro because __func__ has to expand inside the handler for the log to show that
// handler's name.
#define MOBEX_ENTRY() MXC_LOG("%s", __func__)

namespace {

// The code tells the PC which step failed: in a send, 206 means the message could not be stored
// and 10 that it was stored but not sent.
enum : int {
  kErrGeneral = 1,
  kErrSend = 10,
  kErrStore = 206,
  kErrNotFound = 259,
  kErrCreate = 263,
};
constexpr uint32_t kSmsPerReply = 100;
// Compared with the size of out before a record is appended, so a reply can pass 7167 bytes by the
// length of one record.
constexpr uint32_t kSmsBodyBound = 0x1BFF;
// A listing with more messages is refused, which also keeps count + 1 far from wrapping when the
// id array is allocated.
constexpr uint32_t kSmsListingMax = 0xFFFF;

// The longest result is "ERROR:" plus an 11-character int and the NUL, 18 bytes in all, so the
// text is never cut.
void error_text(ByteBuffer *out_params, int code) {
  char text[24];
  std::snprintf(text, sizeof(text), "ERROR:%d", code);
  mxcBufferAppendString(out_params, text);
}

// The request's fields in their order; a malformed field stops the reading and the
// handler answers "ERROR:1".
struct SmsFields {
  // Once set it stays set: later reads do nothing and their has flags keep false, so a handler
  // need check it only once, after its last read.
  bool malformed = false;
  bool has_location = false, has_id = false;
  uint32_t location = 0, message_id = 0;
  std::string text, recipient, sender;
  bool has_text = false, has_recipient = false, has_sender = false;

  // Takes the field only if it is at the front of the body. An absent one leaves *v and the body
  // untouched, so the next call can try its own id there; has may be null when the caller does not
  // need the answer.
  bool number(ByteBuffer *body, uint16_t id, uint32_t *v, bool *has) {
    if (malformed) return false;
    MObexTagRead r = smldsMObexTagRead(body, id, v);
    if (r == MObexTagRead::kMalformed) malformed = true;
    if (has) *has = r == MObexTagRead::kRead;
    return r == MObexTagRead::kRead;
  }
  void string(ByteBuffer *body, uint16_t id, std::string *v, bool *has) {
    if (malformed) return;
    MObexTagRead r = smldsMObexTagRead(body, id, nullptr, v);
    if (r == MObexTagRead::kMalformed) malformed = true;
    *has = r == MObexTagRead::kRead;
  }
  // The order is part of the protocol. If the id came first, the location would count as absent,
  // the id would be read, and the location field would then stay at the front and hide whatever
  // follows it.
  void location_and_id(ByteBuffer *body) {
    number(body, 0x0202, &location, &has_location);
    number(body, 0x0201, &message_id, &has_id);
  }
  void texts(ByteBuffer *body) {
    string(body, 0x0221, &text, &has_text);
    string(body, 0x0206, &recipient, &has_recipient);
    string(body, 0x0205, &sender, &has_sender);
  }
  // Keeps an absent text (null) apart from one that was sent empty (""). The pointer belongs to
  // the string in SmsFields and lasts only as long as that string is unchanged.
  const char *c(const std::string &s, bool has) const { return has ? s.c_str() : nullptr; }
};

// Runs after failed adapter calls too, so a record must start zeroed: free ignores null. Clearing
// the pointers makes a second call harmless.
void free_record(SmsRecord *r) {
  std::free(r->text);
  std::free(r->sender);
  std::free(r->recipient);
  r->text = r->sender = r->recipient = nullptr;
}

// One SMS record; the listing adds the end byte, get_sent the location and no sender.
void put_record(ByteBuffer *out, const SmsRecord &r, bool sent_reply) {
  smldsMObexTagPutNumber(out, 0x0218, r.filled);
  if (sent_reply) smldsMObexTagPutNumber(out, 0x0202, r.location);
  smldsMObexTagPutNumber(out, 0x0201, r.message_id);
  // A null string is left out altogether, so the PC sees a missing field and not an empty text.
  if (r.text) smldsMObexTagPutText(out, 0x0221, r.text);
  smldsMObexTagPutNumber(out, 0x0222, static_cast<uint32_t>(r.status));
  if (r.recipient) smldsMObexTagPutText(out, 0x0206, r.recipient);
  if (r.sender && !sent_reply) smldsMObexTagPutText(out, 0x0205, r.sender);
  // Field 0x0209 is 32 bits wide, so only the low half of the time goes out.
  smldsMObexTagPutNumber(out, 0x0209, static_cast<uint32_t>(r.time & 0xFFFFFFFF));
}

}  // namespace

void smldsMObexHandlerSmsInfo(ByteBuffer *, ByteBuffer *, ByteBuffer *out, ByteBuffer *out_params) {
  MOBEX_ENTRY();
  SmsInfo info{};
  if (smldsSmsAdapterGetSmsInfo(&info) != 0) return error_text(out_params, kErrGeneral);
  // Paired by index with info.values; kMObexTags gives all six ids the byte type, so each value is
  // sent as one byte.
  static constexpr uint16_t kIds[6] = {0x0107, 0x0219, 0x021A, 0x021B, 0x021C, 0x021D};
  for (int i = 0; i < 6; ++i) smldsMObexTagPutNumber(out, kIds[i], info.values[i]);
}

// A request without a location is counted with location 0, the default in SmsFields.
void smldsMObexHandlerSmsCount(ByteBuffer *body, ByteBuffer *, ByteBuffer *out,
                               ByteBuffer *out_params) {
  MOBEX_ENTRY();
  SmsFields f;
  f.number(body, 0x0202, &f.location, &f.has_location);
  if (f.malformed) return error_text(out_params, kErrGeneral);
  uint32_t count = 0, maximum = 0;
  if (smldsSmsAdapterGetSmsCount(f.location, &count, &maximum) != 0)
    return error_text(out_params, kErrGeneral);
  smldsMObexTagPutNumber(out, 0x021E, count);
  // Exactly one maximum is sent: as 0x021F for the inbox and the sent messages, as 0x0220 for any
  // other location.
  bool own_maximum = f.location == SMS_LOC_INBOX || f.location == SMS_LOC_SENT;
  smldsMObexTagPutNumber(out, own_maximum ? 0x021F : 0x0220, maximum);
}

// Sends a listing in portions, with g_tSmsLoad holding the ids and the position between calls.
// With 250 short messages the calls send 100, 100 and 50 records; the first two set *total to
// 0xFFFFFFFF, the third closes the listing and sets the size of out. The location is read only by
// the call that opens the listing; later ones use the stored one.
void smldsMObexHandlerSmsLoad(ByteBuffer *body, ByteBuffer *, uint32_t *total, ByteBuffer *out,
                              ByteBuffer *out_params) {
  MOBEX_ENTRY();
  *total = 0;
  MObexLoadState *s = &g_tSmsLoad;
  if (!smldsMObexLoadIsOpen(s)) {
    SmsFields f;
    f.number(body, 0x0202, &f.location, &f.has_location);
    if (f.malformed) return error_text(out_params, kErrGeneral);
    uint32_t count = 0, maximum = 0;
    if (smldsSmsAdapterGetSmsCount(f.location, &count, &maximum) != 0 || count > kSmsListingMax)
      return error_text(out_params, kErrGeneral);
    if (count == 0) return;  // an empty object
    // One slot more than the count leaves room for a message that arrives between the two adapter
    // calls.
    auto *ids = static_cast<uint32_t *>(std::calloc(count + 1u, sizeof(uint32_t)));
    if (ids == nullptr) return error_text(out_params, kErrGeneral);
    uint32_t n = count;
    if (smldsSmsAdapterGetMsgIdArray(f.location, &n, ids, count + 1u) != 0) {
      std::free(ids);
      return error_text(out_params, kErrGeneral);
    }
    // n comes back from the adapter; holding it to the capacity keeps the loop below from reading
    // past the array.
    if (n > count + 1u) n = count + 1u;
    // The location may have been emptied since the count. The state is not touched yet, so the
    // array is freed here and no listing is opened.
    if (n == 0) {
      std::free(ids);
      return;
    }
    // From here the state owns the array and smldsMObexLoadClose frees it; a non-null pointer is
    // also what marks the listing as open.
    s->pnIndexArray = ids;
    s->nIndexArraySize = n;
    s->nIndexArrayCur = 0;
    s->nLocation = f.location;
  }
  for (uint32_t sent = 0; sent < kSmsPerReply && s->nIndexArrayCur < s->nIndexArraySize; ++sent) {
    SmsRecord r{};
    r.message_id = s->pnIndexArray[s->nIndexArrayCur++];
    // One unreadable message ends the whole listing: the next request starts again with fresh ids.
    // Records already in out stay there and *total gives their size, beside the error text.
    if (smldsSmsAdapterRead(s->nLocation, r.message_id, &r) != 0) {
      free_record(&r);
      smldsMObexLoadClose(s);
      *total = mxcBufferGetSize(out);
      return error_text(out_params, kErrGeneral);
    }
    // The record has been read but does not go into this reply, so the position steps back and the
    // next call reads it again. When out starts empty the first record always passes this test, so
    // every call makes progress.
    if (mxcBufferGetSize(out) > kSmsBodyBound) {
      --s->nIndexArrayCur;
      free_record(&r);
      break;
    }
    put_record(out, r, false);
    free_record(&r);
    // The position has already moved on, so this is true just for the final id of the listing.
    // With two ids the end bytes are 2, then 3; the last record of a partial reply still gets 2.
    bool last = s->nIndexArrayCur >= s->nIndexArraySize;
    smldsMObexTagPutNumber(out, 0x7F04, last ? 3 : 2);
  }
  if (s->nIndexArrayCur < s->nIndexArraySize) {
    *total = 0xFFFFFFFF;  // Continue: the PC asks again within this GET
    return;
  }
  smldsMObexLoadClose(s);
  *total = mxcBufferGetSize(out);
}

// The adapter returns the id separately, so it is copied into the record before put_record writes
// it.
void smldsMObexHandlerSmsGetSent(ByteBuffer *, ByteBuffer *, ByteBuffer *out,
                                 ByteBuffer *out_params) {
  MOBEX_ENTRY();
  SmsRecord r{};
  uint32_t id = 0;
  if (smldsSmsAdapterGetSent(&r, &id) != 0) {
    free_record(&r);
    return error_text(out_params, kErrSend);
  }
  r.message_id = id;
  put_record(out, r, true);
  free_record(&r);
}

// New messages go to the drafts, and the new id is returned in out_params, not in out. The sender
// is taken off the body but not passed on.
void smldsMObexHandlerSmsCreate(ByteBuffer *body, ByteBuffer *, ByteBuffer *,
                                ByteBuffer *out_params) {
  MOBEX_ENTRY();
  SmsFields f;
  f.texts(body);
  if (f.malformed) return error_text(out_params, kErrGeneral);
  uint32_t id = 0;
  uint8_t r = smldsSmsAdapterCreate(SMS_LOC_DRAFTS, &id, f.c(f.text, f.has_text),
                                    f.c(f.recipient, f.has_recipient), 0);
  if (r == 0) return smldsMObexTagPutNumber(out_params, 0x0201, id);
  error_text(out_params, r == 3 ? kErrCreate : kErrGeneral);
}

// No data-service request stores a changed SMS: a modify is refused rather than
// reported as done.
void smldsMObexHandlerSmsModify(ByteBuffer *body, ByteBuffer *, ByteBuffer *,
                                ByteBuffer *out_params) {
  MOBEX_ENTRY();
  SmsFields f;
  f.location_and_id(body);
  f.texts(body);
  MXC_LOG("smldsMObexHandlerSmsModify: no request stores an SMS; refused");
  error_text(out_params, kErrGeneral);
}

void smldsMObexHandlerSmsDelete(ByteBuffer *body, ByteBuffer *, ByteBuffer *,
                                ByteBuffer *out_params) {
  MOBEX_ENTRY();
  SmsFields f;
  f.location_and_id(body);
  if (f.malformed) return error_text(out_params, kErrGeneral);
  // Goes through the replaceable store rather than straight to the adapter, so a store set with
  // smldsMObexSetMsgStore sees the call. Its result 5 becomes "ERROR:259"; success writes nothing.
  uint8_t r = smldsMObexMsgStore().sms_delete(f.location, f.message_id);
  if (r == 0) return;
  error_text(out_params, r == 5 ? kErrNotFound : kErrGeneral);
}

// Marking a message read changes nothing the data service keeps: no request, and the
// answer of a successful delete (nothing).
void smldsMObexHandlerSmsSetRead(ByteBuffer *, ByteBuffer *, ByteBuffer *, ByteBuffer *) {
  MOBEX_ENTRY();
}

// Stores the message first and then sends it under the same location and id. Success is answered
// with "ERROR:0", where the delete and send-again handlers write nothing.
void smldsMObexHandlerSmsSend(ByteBuffer *body, ByteBuffer *, ByteBuffer *,
                              ByteBuffer *out_params) {
  MOBEX_ENTRY();
  SmsFields f;
  f.location_and_id(body);
  f.texts(body);
  if (f.malformed) return error_text(out_params, kErrGeneral);
  const char *text = f.c(f.text, f.has_text), *recipient = f.c(f.recipient, f.has_recipient);
  uint8_t r;
  // Only a request with neither field creates a message, in the outbox, and the adapter fills in
  // its id. If just one is present, the replace runs with the other as 0.
  if (!f.has_location && !f.has_id) {
    f.location = SMS_LOC_OUTBOX;
    r = smldsSmsAdapterCreate(f.location, &f.message_id, text, recipient, 0);
  } else {
    r = smldsSmsAdapterReplace(f.location, f.message_id, text, recipient, 0);
  }
  if (r != 0) return error_text(out_params, kErrStore);
  r = smldsSmsAdapterDirect(f.location, f.message_id, text, recipient, 0);
  error_text(out_params, r == 0 ? 0 : kErrSend);
}

// Needs only the location and id, since the adapter works from the stored message; nothing is
// written on success.
void smldsMObexHandlerSmsSendAgain(ByteBuffer *body, ByteBuffer *, ByteBuffer *,
                                   ByteBuffer *out_params) {
  MOBEX_ENTRY();
  SmsFields f;
  f.location_and_id(body);
  if (f.malformed) return error_text(out_params, kErrGeneral);
  if (smldsSmsAdapterSendAgain(f.location, f.message_id) != 0) error_text(out_params, kErrSend);
}
