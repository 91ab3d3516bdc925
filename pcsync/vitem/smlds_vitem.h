// The vItem parser: the records that carry contacts, calendar items, tasks and notes
// between the m-obex handlers, the SyncML client and the PIM adapters, the vCalendar 1.0
// decoder (events and to-dos), and the reader of one item's text from the data service.
// Texts of decoded values are UCS-2 (uint16_t units, NUL-terminated).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "mxc_error.h"
#include "mxc_list.h"
#include "mxc_util.h"

inline constexpr MXC_ERROR SML_VITEM_NO_VALUE = 0x1013;        // value missing or unreadable
inline constexpr MXC_ERROR SML_VITEM_NO_RECORD = 0x1014;
inline constexpr MXC_ERROR SML_VITEM_INVALID_FORMAT = 0x1015;
inline constexpr MXC_ERROR SML_VITEM_DECODING_FAILED = 0x1016;

struct VItemTag {
  const char *name;
  uint32_t id;
};
struct VItemKeyword {
  const char *name;
  uint32_t bit;
};

enum VCalTag : uint32_t {
  VCAL_BEGIN = 1, VCAL_END = 2, VCAL_SUMMARY = 3, VCAL_DTSTART = 4, VCAL_DTEND = 5,
  VCAL_RRULE = 6, VCAL_DALARM = 7, VCAL_CATEGORIES = 8, VCAL_CLASS = 9, VCAL_DESCRIPTION = 10,
  VCAL_PRIORITY = 11, VCAL_STATUS = 12, VCAL_DUE = 13, VCAL_LOCATION = 14, VCAL_AALARM = 15,
  VCAL_ATTENDEE = 17, VCAL_X_ALLDAY = 18,
};

inline constexpr VItemTag kVCalTagTable[] = {
    {"BEGIN", 1},       {"END", 2},        {"SUMMARY", 3},   {"DTSTART", 4},
    {"DTEND", 5},       {"RRULE", 6},      {"DALARM", 7},    {"AALARM", 15},
    {"CATEGORIES", 8},  {"LOCATION", 14},  {"DESCRIPTION", 10}, {"PRIORITY", 11},
    {"STATUS", 12},     {"DUE", 13},       {"CLASS", 9},     {"ATTENDEE", 17},
    {"X-ALLDAY", 18},
};

inline constexpr VItemTag kVCardTagTable[] = {
    {"BEGIN", 1},        {"END", 2},          {"FN", 3},           {"N", 4},
    {"NICKNAME", 5},     {"PHOTO", 6},        {"BDAY", 7},         {"ADR", 8},
    {"LABEL", 9},        {"TEL", 10},         {"EMAIL", 11},       {"MAILER", 12},
    {"TZ", 13},          {"GEO", 14},         {"TITLE", 15},       {"ROLE", 16},
    {"LOGO", 17},        {"AGENT", 18},       {"ORG", 19},         {"CATEGORIES", 20},
    {"NOTE", 21},        {"PRODID", 22},      {"REV", 23},         {"SORT-STRING", 24},
    {"SOUND", 25},       {"UID", 26},         {"URL", 27},         {"VERSION", 28},
    {"CLASS", 29},       {"KEY", 30},         {"X-BLOOD", 31},     {"X-GROUP", 32},
    {"GN", 34},          {"GT", 35},          {"X-ACCOUNT-N", 36}, {"X-ACCOUNT-TYPE", 37},
    {"X-ACCOUNT", 38},   {"X-IM", 39},
};

inline constexpr VItemKeyword kVItemWeekdays[] = {
    {"MO", 0x01}, {"TU", 0x02}, {"WE", 0x04}, {"TH", 0x08}, {"FR", 0x10}, {"SA", 0x20}, {"SU", 0x40},
};
inline constexpr VItemKeyword kVItemCategories[] = {
    {"APPOINTMENT", 0x1},    {"BUSINESS", 0x2},          {"EDUCATION", 0x4},  {"HOLIDAY", 0x8},
    {"MEETING", 0x10},       {"MISCELLANEOUS", 0x20},    {"PERSONAL", 0x40},  {"PHONE CALL", 0x80},
    {"SICK DAY", 0x100},     {"SPECIAL OCCASION", 0x200}, {"TRAVEL", 0x400},  {"VACATION", 0x800},
    {"ANNIVERSARY", 0x1000}, {"MEMO", 0x8000},           {"BIRTHDAY", 0x10000},
};
inline constexpr VItemKeyword kVItemStatus[] = {
    {"TENTATIVE", 0x1},  {"CONFIRMED", 0x2},   {"CANCELLED", 0x4},  {"NEEDS ACTION", 0x8},
    {"COMPLETED", 0x10}, {"IN PROCESS", 0x20}, {"DRAFT", 0x40},     {"FINAL", 0x80},
    {"ACCEPTED", 0x100}, {"SENT", 0x200},      {"DECLINED", 0x400}, {"DELEGATED", 0x800},
    {"ON GOING", 0x1000},
};
inline constexpr VItemKeyword kVItemClass[] = {
    {"PUBLIC", 0x1}, {"PRIVATE", 0x2}, {"CONFIDENTIAL", 0x4},
};
// TYPE parameters of vCard properties, as the phone's contacts application numbers them.
inline constexpr VItemKeyword kVItemTypeParams[] = {
    {"X-CUSTOM", 0x60},     {"X-ETC", 0x900000},    {"INTERNET", 0x40000}, {"HOME", 0x1},
    {"WORK", 0x4},          {"VOICE", 0x2000},      {"FAX", 0x10},         {"MSG", 0x2},
    {"CELL", 0x20},         {"PREF", 0x8},          {"PAGER", 0x80},       {"BBS", 0x100},
    {"MODEM", 0x200},       {"CAR", 0x400},         {"ISDN", 0x800},       {"VIDEO", 0x40},
    {"PCS", 0x1000},        {"DOM", 0x4000},        {"INTL", 0x8000},      {"POSTAL", 0x10000},
    {"PARCEL", 0x20000},    {"JPEG", 0x80000},      {"BASIC", 0x100000},   {"GIF", 0x200000},
    {"BMP", 0x400000},      {"JPG", 0x800000},      {"AIM", 336},          {"WINDOWSLIVE", 337},
    {"YAHOO", 338},         {"SKYPE", 339},         {"QQ", 340},           {"GOOGLETALK", 341},
    {"ICQ", 342},           {"JABBER", 343},        {"X-CALLBACK", 0x3001}, {"X-MAIN", 0x3002},
    {"X-RADIO", 0x3004},    {"X-TELEX", 0x3008},    {"X-TTYTTD", 0x3010},  {"X-MMS", 0x3020},
    {"X-ASSISTANT", 0x3040},
};

enum VItemEncoding : uint32_t {
  VITEM_ENC_NONE = 0, VITEM_ENC_BASE64 = 1, VITEM_ENC_QP = 2, VITEM_ENC_7BIT = 3, VITEM_ENC_8BIT = 4,
};
enum VItemCharset : uint32_t {
  VITEM_CS_NONE = 0, VITEM_CS_ASCII = 1, VITEM_CS_ISO_8859_1 = 2, VITEM_CS_UTF7 = 3,
  VITEM_CS_UTF8 = 4, VITEM_CS_UCS2 = 6, VITEM_CS_SHIFT_JIS = 7, VITEM_CS_OTHER = 9,
};
// Searched as substrings of the parameter text, without regard to case; first match wins.
inline constexpr VItemKeyword kVItemEncodings[] = {
    {"QUOTED-PRINTABLE", 2}, {"BASE64", 1}, {"7BIT", 3}, {"8BIT", 4},
};
inline constexpr VItemKeyword kVItemCharsets[] = {
    {"UTF-8", 4}, {"ISO-8859-1", 2}, {"ASCII", 1}, {"UTF-7", 3}, {"UCS2", 6}, {"SHIFT_JIS", 7},
    {"CHARSET", 9},
};

struct VItemProperty {
  uint32_t tag;  // never 0
  char *param;   // name and parameters, separated by ';' (points into the working copy)
  char *value;   // points into the working copy
};

enum VCalFrequency : uint32_t {
  VCAL_FREQ_DAILY = 1, VCAL_FREQ_WEEKLY = 2, VCAL_FREQ_MONTHLY_POS = 4, VCAL_FREQ_MONTHLY_DAY = 8,
  VCAL_FREQ_YEARLY_MONTH = 0x10, VCAL_FREQ_YEARLY_DAY = 0x20,
};
inline constexpr uint32_t kVCalOccurrenceSlots = 12;
inline constexpr uint8_t kVCalFromEnd = 0x80;  // "n-": counted from the end

struct VCalRRuleDetail {
  uint32_t interval;
  int32_t duration;  // -2 not given, -1 forever, else the count
  TimeInfo end_date;
  uint8_t has_end_date;
  uint32_t occurrence_count;                       // slots used
  uint8_t occurrences[kVCalOccurrenceSlots];       // weekly rule: the day set in byte 0
  uint32_t weekdays[kVCalOccurrenceSlots];         // "MP": the days of each occurrence
};
struct VCalRRule {
  uint32_t frequency;
  VCalRRuleDetail *detail;
};

enum VCalSnooze : uint32_t {
  VCAL_SNOOZE_WEEKS = 0, VCAL_SNOOZE_YEARS, VCAL_SNOOZE_MONTHS, VCAL_SNOOZE_DAYS,
  VCAL_SNOOZE_HOURS, VCAL_SNOOZE_MINUTES, VCAL_SNOOZE_SECONDS, VCAL_SNOOZE_WORDS,
};
struct VCalAlarm {
  TimeInfo run_time;
  uint8_t has_run_time;
  uint32_t snooze[VCAL_SNOOZE_WORDS];
  uint32_t repeat;
  uint16_t *text;  // display string or audio content, decoded
};

struct VCalData {
  uint32_t words[3];  // the adapters' own
  uint32_t item_type;  // 3 for a to-do, else 0
  uint16_t *description;
  uint16_t *summary;
  uint16_t *location;
  VCalRRule *rrule;
  ListInfo *aalarm;  // of VCalAlarm
  VCalAlarm *dalarm;
  uint32_t *priority;
  uint32_t *categories;
  uint32_t *class_;
  uint32_t *status;
  TimeInfo *dtstart;
  TimeInfo *dtend;
  TimeInfo *due;
  char *owned_text;
  char *raw_text;
  uint32_t word;
  char *owned_texts[3];
};

struct VCardName {
  char *parts[5];
};
struct VCardAddress {
  char *parts[7];
  uint32_t type_bits;
};
struct VCardGroupType {
  uint32_t bits[10];
};

struct VCardData {
  uint32_t kind;
  char *raw_text;
  VCardName *name;
  VCardName *second;
  VCardAddress *address;
  VCardGroupType *group_type;
  uint32_t *group_ids;
  uint32_t group_id_count;
  char *texts[8];
};

struct VNoteData {
  char *raw_text;
  char *texts[5];
};

enum VItemKind : uint32_t { VITEM_KIND_CALENDAR = 1, VITEM_KIND_TASK = 2 };

// 0; each property that fails is logged with its tag and skipped.
MXC_ERROR smldsVitemApiDecodevCal(uint32_t kind, VCalData *data);
// Keeps the record as it is: 0, or 0x1014 for no record.
MXC_ERROR smldsVitemApiDecodevCard(uint32_t kind, VCardData *data);
void smldsVitemApiFreeVCalData(VCalData *data);
void smldsVitemApiFreeVCardData(VCardData *data);
void smldsVitemApiFreeVNoteData(VNoteData *data);
// Reads item index with the service's read command code: 0 and *text (malloc, the
// caller's); 1 when the status is not "0"; else the exchange's negative code.
int smldsVitemApiGetItemText(int code, char **text, uint32_t index);

// The property list of text (modified in place; the properties point into it). nullptr
// for no text or an empty list. Free with mxcListFree(list, MXC_LIST_FREE).
ListInfo *smldsVItemGetList(char *text, std::span<const VItemTag> table);
// Decodes a property's value into UCS-2. *buffer nullptr: allocated with (value length +
// 1) units and capacity ignored; else capacity is its size in units. 0, or 0x1016.
MXC_ERROR smldsVItemGetString(const VItemProperty *property, uint16_t **buffer, uint32_t capacity,
                              uint32_t default_charset);
// 1 done, 0 for no value or length 0. output_units counts the output's units, NUL included.
int smldsDecodingValue(const char *value, uint32_t length, uint16_t *output, uint32_t output_units,
                       uint32_t charset, uint32_t default_charset, uint32_t encoding);

// Parameter scan of a property: its encoding and charset (0 when none).
uint32_t smldsVItemGetEncoding(const char *param);
uint32_t smldsVItemGetCharset(const char *param);
// A value's escapes removed and its encoding decoded, as bytes (malloc, NUL after them).
// nullptr when decoding failed.
uint8_t *smldsVItemDecodeBytes(const char *value, uint32_t length, uint32_t charset,
                               uint32_t encoding, uint32_t *out_length);
// Valid date: month 1-12, year 1-9999, day 1-31 (29 in February), hour 0-24, minute and
// second 0-59.
bool smldsVItemIsValidTime(const TimeInfo &t);
