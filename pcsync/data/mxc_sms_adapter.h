// SMS and MMS adapters: the message commands of the m-obex handlers carried to the
// Java-side data service. Results: 0 success, 2 failure unless a function says otherwise.
#pragma once
#include <cstdint>

inline constexpr uint32_t BEGIN_SMS_INDEX = 500;  // m-obex SMS ids start here
inline constexpr uint32_t kSmsMaxCount = 1000;
inline constexpr const char *kMmsTempFile = "/tmp/syncml-mms.tmp";

enum SmsLocation : uint32_t {
  SMS_LOC_INBOX = 1, SMS_LOC_OUTBOX = 2, SMS_LOC_DRAFTS = 4, SMS_LOC_SENT = 8, SMS_LOC_NONE = 16,
};

struct SmsInfo {
  uint8_t values[6];  // 2, 10, 0, 0, 0, 0
};

struct SmsRecord {
  uint8_t filled;  // 1 after a read
  uint32_t location;
  uint32_t message_id;  // set by the caller
  char *text;           // heap strings: the caller's after a read
  int32_t status;
  char *sender;     // box 1
  char *recipient;  // the other boxes
  int64_t time;
};

// Only the last five fields are set by the adapter; the rest are the caller's.
struct MmsInfo {
  uint32_t caller_words[4];
  uint32_t max_size;     // 120
  uint16_t width;        // 176
  uint16_t height;       // 220
  uint8_t flag_a;        // 1
  uint8_t flag_b;        // 2
};

struct MmsHeader {
  uint32_t message_id;
  uint32_t location;
  char *texts[6];  // lines 1-6 of the reply, the caller's
  int32_t numbers[3];
  uint8_t bytes[6];
  uint16_t word;
  uint8_t byte;
  int32_t last;
};

// Location -> Java-side box (1 inbox, 4 outbox, 3 drafts, 2 sent, 10 none).
uint32_t smldsSmsAdapterLocationToBox(uint32_t location);
// Replaces, in place, every ',' by 0x01 and every line feed by 0x02.
void smldsSmsAdapterEscapeText(char *text);

uint8_t smldsSmsAdapterSmsDBStart();
uint8_t smldsSmsAdapterSmsDBEnd();
uint8_t smldsSmsAdapterGetSmsInfo(SmsInfo *info);
uint8_t smldsSmsAdapterGetSmsCount(uint32_t location, uint32_t *count, uint32_t *maximum);
uint8_t smldsSmsAdapterGetMsgIdArray(uint32_t location, uint32_t *count, uint32_t *ids,
                                     uint32_t capacity);
uint8_t smldsSmsAdapterRead(uint32_t location, uint32_t message_id, SmsRecord *record);
uint8_t smldsSmsAdapterDelete(uint32_t location, uint32_t message_id);
// No request stores an SMS: 2, no id assigned.
uint8_t smldsSmsAdapterCreate(uint32_t location, uint32_t *message_id, const char *text,
                              const char *number, uint32_t further);
uint8_t smldsSmsAdapterReplace(uint32_t location, uint32_t message_id, const char *text,
                               const char *number, uint32_t further);
uint8_t smldsSmsAdapterLocationChange(uint32_t message_id, uint32_t location);
uint8_t smldsSmsAdapterDirect(uint32_t location, uint32_t message_id, const char *text,
                              const char *number, uint32_t further);
uint8_t smldsSmsAdapterSendAgain(uint32_t location, uint32_t message_id);
uint8_t smldsSmsAdapterGetSent(SmsRecord *record, uint32_t *message_id);
uint8_t smldsSmsAdapterGetSimSmsCount(uint32_t *count, uint32_t *maximum);

uint8_t smldsMmsAdapterMmsDBStart();
uint8_t smldsMmsAdapterMmsDBEnd();
uint8_t smldsMmsAdapterGetInfo(MmsInfo *info);
// *ids (malloc, count + 10 slots, the caller's) or nullptr for an empty box.
uint8_t smldsMmsAdapterGetMsgIdArray(uint32_t location, uint32_t *count, uint32_t **ids);
uint8_t smldsMmsAdapterGetHeader(uint32_t location, uint32_t message_id, MmsHeader *header);
// 0; 2; 5 when there is nothing to read.
uint8_t smldsMmsAdapterRead(uint32_t location, uint32_t message_id, uint32_t offset,
                            uint32_t maximum, uint32_t *length, uint8_t *buffer, uint32_t *total);
uint8_t smldsMmsAdapterWrite(uint32_t location, uint32_t *message_id, uint8_t final_piece,
                             uint32_t length, const uint8_t *data);
uint8_t smldsMmsAdapterSend(uint32_t message_id);
uint8_t smldsMmsAdapterTransCtrl(uint32_t *status);
uint8_t smldsMmsAdapterChangeInfo(uint32_t message_id, uint32_t location);
uint8_t smldsMmsAdapterDelete(uint32_t location, uint32_t message_id);
uint8_t smldsMmsAdapterTempFileDelete();
// Drops the MMS read cache and any pending write (session end, tests).
void smldsMmsAdapterReset();

// Java-side wrappers: 0, -1 for a status other than "0" or a missing line, else the
// exchange's negative code (jreadSms: 1 for a status other than "0").
int jreadSms(int code, uint32_t message_id, SmsRecord *record);
int jdeleteSms(uint32_t message_id);
int jsendSms(uint32_t id, const char *number, const char *text);
int jgetSentSms(uint32_t *id);
int jgetMmsIdArray(const char *box, uint32_t **ids, int32_t *count);
int jreadMms(uint32_t message_id, uint8_t **data, uint32_t *size);
int jwriteMms(const char *box, const uint8_t *data, uint32_t length, uint32_t *new_id);
int jsendMms(uint32_t message_id);
int jgetMmsHeader(uint32_t location, uint32_t message_id, MmsHeader *header);
int jmmsTransCtrl(int32_t *value);
