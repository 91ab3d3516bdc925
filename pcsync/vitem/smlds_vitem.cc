/*
 * Turns vCalendar text into the fields of a VCalData record, and also frees calendar, card and
 * note records and fetches an item's text through the android_javatqs exchange.
 * smldsVitemApiDecodevCal copies the raw text, smldsVItemGetList cuts that copy in place into
 * tagged properties, and decode_property sends each one to the parser for its field. Escapes and
 * transfer encoding are undone by smldsVItemDecodeBytes, on top of which smldsDecodingValue builds
 * 16-bit text. The properties point into the copy, so it has to outlive the list, while decoded
 * fields are separate heap blocks owned by the record.
 */
#include "smlds_vitem.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "android_javatqs.h"
#include "mxc_base64.h"
#include "mxc_log.h"
#include "mxc_qp.h"

namespace {

// The first string comes with a length because callers pass slices of a longer line that have no
// terminator of their own. The casts matter because toupper is undefined for negative char values.
bool equal_nocase(const char *a, size_t alen, const char *b) {
  size_t blen = std::strlen(b);
  if (alen != blen) return false;
  for (size_t i = 0; i < alen; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Finds the needle anywhere in the text. An empty haystack gives nullptr even for an empty needle,
// since the loop body does not run.
const char *find_nocase(const char *hay, const char *needle) {
  size_t n = std::strlen(needle);
  for (const char *p = hay; *p; ++p) {
    size_t i = 0;
    while (i < n && p[i] &&
           std::toupper(static_cast<unsigned char>(p[i])) == std::toupper(static_cast<unsigned char>(needle[i])))
      ++i;
    if (i == n) return p;
  }
  return nullptr;
}

// The first table entry found anywhere in the parameter text wins, so table order decides when one
// keyword is contained in another. 0 means that none was named.
uint32_t keyword_scan(const char *param, std::span<const VItemKeyword> table) {
  if (param == nullptr) return 0;
  for (const auto &k : table)
    if (find_nocase(param, k.name)) return k.bit;
  return 0;
}

// -1 marks a character that is no hex digit, so byte_before can tell a real "=XX" from a plain
// '='.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Lead bytes of a Shift_JIS double-byte character after which a backslash is data.
bool sjis_lead(uint8_t b) {
  // The katakana 0x83 0x5C, for example, has a backslash code as its second byte. 0x82 and 0x88
  // are not in the set, so a backslash after them counts as an escape.
  return b == 0x81 || b == 0x83 || b == 0x84 || b == 0x87 || (b >= 0x89 && b <= 0x9F) ||
         (b >= 0xE0 && b <= 0xEA) || b == 0xED || b == 0xEE || b == 0xFA || b == 0xFB;
}

// The data byte before position i of an encoded value: with quoted-printable an "=XX"
// right before stands for its byte.
int byte_before(const char *v, uint32_t i, uint32_t encoding) {
  // -1 says that nothing precedes. For the quoted-printable text "=83\" and i = 3, the three
  // characters before the backslash give 0x83, which sjis_lead accepts; without this step the byte
  // seen would be '3'.
  if (i == 0) return -1;
  if (encoding == VITEM_ENC_QP && i >= 3 && v[i - 3] == '=') {
    int hi = hex_value(v[i - 2]), lo = hex_value(v[i - 1]);
    if (hi >= 0 && lo >= 0) return hi << 4 | lo;
  }
  return static_cast<uint8_t>(v[i - 1]);
}

// Takes void* so that it can also serve as the element destructor that mxcListFree calls for the
// aalarm list.
void free_alarm(void *p) {
  auto *a = static_cast<VCalAlarm *>(p);
  if (a == nullptr) return;
  std::free(a->text);
  std::free(a);
}

void free_rrule(VCalRRule *r) {
  if (r == nullptr) return;
  std::free(r->detail);
  std::free(r);
}

template <typename T>
void replace_field(T **field, T *value) {
  // Releasing the old value first means that a property occurring twice leaves its last value and
  // no leak. The field must hold null or a heap block.
  std::free(*field);
  *field = value;
}

// The value's bytes after escapes and encoding, as a std::string (false on failure).
bool value_bytes(const VItemProperty *p, std::string *out) {
  // An empty value counts as a failure. The bytes stay in their own charset, which is enough for
  // the dates, numbers and keywords read through here.
  uint32_t len = static_cast<uint32_t>(std::strlen(p->value));
  if (len == 0) return false;
  uint32_t n = 0;
  uint8_t *b = smldsVItemDecodeBytes(p->value, len, smldsVItemGetCharset(p->param),
                                     smldsVItemGetEncoding(p->param), &n);
  if (b == nullptr) return false;
  out->assign(reinterpret_cast<char *>(b), n);
  std::free(b);
  return true;
}

bool parse_time(const std::string &text, TimeInfo *t) {
  *t = TimeInfo{};
  // Whether the text was a time is judged by the range check on the freshly reset struct, not by a
  // result of the conversion.
  mxcUtilStringToTime(text.c_str(), t);
  return smldsVItemIsValidTime(*t);
}

// Cuts the value at ';' or ',', trims blanks and ORs the bits of pieces that equal a keyword as a
// whole; unknown pieces add nothing. For "A, B" the pieces are "A" and, after trimming, "B".
uint32_t keyword_bits(const std::string &v, std::span<const VItemKeyword> table) {
  uint32_t bits = 0;
  size_t pos = 0;
  // The bound includes v.size(), so an empty last piece is still visited. After the last piece pos
  // becomes size + 1, which ends the loop.
  while (pos <= v.size()) {
    size_t end = v.find_first_of(";,", pos);
    if (end == std::string::npos) end = v.size();
    size_t a = pos, b = end;
    while (a < b && std::isspace(static_cast<unsigned char>(v[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(v[b - 1]))) --b;
    for (const auto &k : table)
      if (equal_nocase(v.data() + a, b - a, k.name)) bits |= k.bit;
    pos = end + 1;
  }
  return bits;
}

// Empty text is refused, so a bare "#" or "MP" number part cannot pass as a number. The check also
// keeps signs and blanks away from atoi.
bool all_digits(const std::string &s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// vCalendar 1.0 recurrence rule, e.g. "W1 MO WE #10" or "MP1 1+ 2- FR 20261231T000000".
MXC_ERROR parse_rrule(const std::string &value, VCalRRule **out) {
  MXC_LOG("smldsVCalGetRRULE");
  // Shared exit for a malformed rule. The output pointer is untouched on this path, so the
  // caller's previous rule survives.
  auto fail = [&]() {
    MXC_LOG("[smldsVCalGetRRULE] rc is SML_VITEM_INVALID_FORMAT");
    MXC_LOG("[smldsVCalGetRRULE] Result RRULE is NULL");
    return SML_VITEM_INVALID_FORMAT;
  };
  std::vector<std::string> tokens;
  for (size_t pos = 0; pos < value.size();) {
    size_t a = value.find_first_not_of(" \t", pos);
    if (a == std::string::npos) break;
    size_t b = value.find_first_of(" \t", a);
    if (b == std::string::npos) b = value.size();
    tokens.push_back(value.substr(a, b - a));
    pos = b;
  }
  if (tokens.empty()) return fail();
  const std::string &first = tokens[0];
  uint32_t freq = 0;
  size_t letters = 0;
  char c0 = static_cast<char>(std::toupper(static_cast<unsigned char>(first[0])));
  char c1 = first.size() > 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(first[1]))) : 0;
  if (c0 == 'D') freq = VCAL_FREQ_DAILY, letters = 1;
  else if (c0 == 'W') freq = VCAL_FREQ_WEEKLY, letters = 1;
  else if (c0 == 'M' && c1 == 'P') freq = VCAL_FREQ_MONTHLY_POS, letters = 2;
  else if (c0 == 'M' && c1 == 'D') freq = VCAL_FREQ_MONTHLY_DAY, letters = 2;
  else if (c0 == 'Y' && c1 == 'M') freq = VCAL_FREQ_YEARLY_MONTH, letters = 2;
  else if (c0 == 'Y' && c1 == 'D') freq = VCAL_FREQ_YEARLY_DAY, letters = 2;
  else return fail();
  std::string interval = first.substr(letters);
  // Six digits keep atoi well inside int range. A missing interval is not an error and is stored
  // as 0, not as 1.
  if (!interval.empty() && (!all_digits(interval) || interval.size() > 6)) return fail();

  VCalRRuleDetail d{};
  d.interval = interval.empty() ? 0 : static_cast<uint32_t>(std::atoi(interval.c_str()));
  // -2 stays in place when the rule has no '#' part. "#0" is stored as -1 and "#10" as 10, so the
  // three cases remain distinct.
  d.duration = -2;
  // Set when an occurrence found no free slot, so that the weekdays after it are not added to the
  // last slot that was kept.
  bool last_dropped = false;
  for (size_t i = 1; i < tokens.size(); ++i) {
    const std::string &t = tokens[i];
    if (t[0] == '#') {
      std::string n = t.substr(1);
      if (!all_digits(n) || n.size() > 4) return fail();
      int count = std::atoi(n.c_str());
      if (count > 999) return fail();
      d.duration = count == 0 ? -1 : count;
    } else if (t.size() >= 4) {
      if (!parse_time(t, &d.end_date)) return fail();
      d.has_end_date = 1;
    } else if (std::isdigit(static_cast<unsigned char>(t[0]))) {
      if (freq == VCAL_FREQ_DAILY || freq == VCAL_FREQ_WEEKLY) return fail();
      std::string num = t;
      uint8_t mark = 0;
      char last = num.back();
      // The sign is cut off before the digit check. In an MP rule "2-" is stored as 2 |
      // kVCalFromEnd, and "1+" as plain 1.
      if (last == '-' || last == '+') {
        if (last == '-' && freq == VCAL_FREQ_MONTHLY_POS) mark = kVCalFromEnd;
        num.pop_back();
      }
      if (!all_digits(num)) return fail();
      int number = std::atoi(num.c_str());
      if (number > 0x7F) return fail();  // a slot holds seven bits beside the from-end mark
      // Running out of slots does not reject the rule; the occurrences already stored are kept.
      if (d.occurrence_count >= kVCalOccurrenceSlots) {
        MXC_LOG("[smldsVCalGetRRULE] occurrence %s dropped: %u slots in use", t.c_str(),
                kVCalOccurrenceSlots);
        last_dropped = true;
        continue;
      }
      d.occurrences[d.occurrence_count++] = static_cast<uint8_t>(number | mark);
      last_dropped = false;
    } else {
      uint32_t bit = 0;
      for (const auto &k : kVItemWeekdays)
        if (equal_nocase(t.data(), t.size(), k.name)) bit = k.bit;
      // Weekly rules gather their days in slot 0: "W1 MO WE #10" leaves the bits of MO and WE
      // together in occurrences[0]. A word that is no weekday has bit 0 and changes nothing.
      if (freq == VCAL_FREQ_WEEKLY) {
        d.occurrences[0] |= static_cast<uint8_t>(bit);
      } else if (freq == VCAL_FREQ_MONTHLY_POS && !last_dropped) {
        // A weekday belongs to the latest occurrence. In "MP1 1+ MO 2- FR", MO goes to slot 0 and
        // FR to slot 1. A weekday before the first occurrence goes to slot 0.
        d.weekdays[d.occurrence_count ? d.occurrence_count - 1 : 0] |= bit;
      }
    }
  }
  auto *rule = static_cast<VCalRRule *>(std::calloc(1, sizeof(VCalRRule)));
  auto *detail = static_cast<VCalRRuleDetail *>(std::malloc(sizeof(VCalRRuleDetail)));
  // Either allocation may have failed; free accepts null, so both can be released without a
  // further test.
  if (rule == nullptr || detail == nullptr) {
    std::free(rule);
    std::free(detail);
    return SML_VITEM_NO_VALUE;
  }
  *detail = d;
  // From here the rule owns its detail block, and free_rrule releases the two together.
  rule->frequency = freq;
  rule->detail = detail;
  *out = rule;
  return MXC_OK;
}

// "P1W2DT3H4M5S"-style durations: digits then a unit letter; 'T' turns M into minutes.
void parse_snooze(const std::string &s, uint32_t *words) {
  // In "PT10M" the 'T' sets time, so 10 lands in minutes; in "P10M" it lands in months. The words
  // are not cleared here, so the caller must pass them zeroed, and digits without a unit letter
  // have no effect.
  uint32_t n = 0;
  bool time = false;
  for (char c : s) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      n = n * 10 + static_cast<uint32_t>(c - '0');
      // The cap keeps the next multiplication by ten inside 32 bits however many digits follow.
      if (n > 1000000) n = 1000000;
      continue;
    }
    switch (c) {
      case 'W': case 'w': words[VCAL_SNOOZE_WEEKS] = n; break;
      case 'Y': case 'y': words[VCAL_SNOOZE_YEARS] = n; break;
      case 'M': case 'm': words[time ? VCAL_SNOOZE_MINUTES : VCAL_SNOOZE_MONTHS] = n; break;
      case 'D': case 'd': words[VCAL_SNOOZE_DAYS] = n; break;
      case 'H': case 'h': words[VCAL_SNOOZE_HOURS] = n; break;
      case 'S': case 's': words[VCAL_SNOOZE_SECONDS] = n; break;
      case 'T': case 't': time = true; break;
      default: break;
    }
    n = 0;
  }
}

// Splits at ';' that no backslash escapes.
std::vector<std::string> split_fields(const char *v) {
  // Starts with one field, so callers may read element 0 even for empty text.
  std::vector<std::string> out(1);
  for (const char *p = v; *p; ++p) {
    if (*p == '\\' && p[1]) {
      // Both characters of an escape are kept, because the text decoder removes the backslash
      // later. "a\;b;c" gives "a\;b" and "c".
      out.back().push_back(*p++);
      out.back().push_back(*p);
    } else if (*p == ';') {
      out.emplace_back();
    } else {
      out.back().push_back(*p);
    }
  }
  return out;
}

// The fields are, in order, run time, snooze duration, repeat count and text, and missing ones
// stay zero from calloc. An unreadable run time just leaves has_run_time at 0.
MXC_ERROR parse_alarm(const VItemProperty *p, VCalAlarm **out) {
  auto fields = split_fields(p->value);
  auto *a = static_cast<VCalAlarm *>(std::calloc(1, sizeof(VCalAlarm)));
  if (a == nullptr) return SML_VITEM_NO_VALUE;
  TimeInfo t{};
  if (!fields[0].empty() && parse_time(fields[0], &t)) {
    a->run_time = t;
    a->has_run_time = 1;
  }
  if (fields.size() > 1) parse_snooze(fields[1], a->snooze);
  if (fields.size() > 2) a->repeat = static_cast<uint32_t>(std::strtoul(fields[2].c_str(), nullptr, 10));
  // Empty text is skipped because smldsDecodingValue reports length 0 as a failure, which would
  // discard the whole alarm.
  if (fields.size() > 3 && !fields[3].empty()) {
    const std::string &text = fields[3];
    // One unit per input byte plus the terminator is enough, since removing escapes, transfer
    // encoding or UTF-8 sequences cannot yield more units than there were bytes.
    uint32_t units = static_cast<uint32_t>(text.size()) + 1;
    a->text = static_cast<uint16_t *>(std::calloc(units, sizeof(uint16_t)));
    if (a->text == nullptr ||
        !smldsDecodingValue(text.c_str(), static_cast<uint32_t>(text.size()), a->text, units,
                            smldsVItemGetCharset(p->param), VITEM_CS_UTF8,
                            smldsVItemGetEncoding(p->param))) {
      free_alarm(a);
      return SML_VITEM_NO_VALUE;
    }
  }
  *out = a;
  return MXC_OK;
}

// Optional fields of the record are pointers, with null meaning absent, so a plain value is moved
// to the heap. Returns null when memory runs out.
template <typename T>
T *boxed(T v) {
  auto *p = static_cast<T *>(std::malloc(sizeof(T)));
  if (p) *p = v;
  return p;
}

MXC_ERROR decode_time_field(const VItemProperty *p, TimeInfo **field, const char *warning) {
  std::string v;
  TimeInfo t{};
  // On failure the field keeps the value it had, since it is replaced only after a valid time has
  // been boxed.
  if (!value_bytes(p, &v) || !parse_time(v, &t)) {
    MXC_LOG("%s", warning);
    return SML_VITEM_NO_VALUE;
  }
  TimeInfo *b = boxed(t);
  if (b == nullptr) return SML_VITEM_NO_VALUE;
  replace_field(field, b);
  return MXC_OK;
}

MXC_ERROR decode_text_field(const VItemProperty *p, uint16_t **field) {
  // A null buffer asks smldsVItemGetString to allocate one; on success the field takes ownership
  // of it.
  uint16_t *buf = nullptr;
  MXC_ERROR rc = smldsVItemGetString(p, &buf, 0, VITEM_CS_UTF8);
  if (rc != MXC_OK) return rc;
  replace_field(field, buf);
  return MXC_OK;
}

MXC_ERROR decode_property(uint32_t kind, const VItemProperty *p, VCalData *d) {
  std::string v;
  switch (p->tag) {
    case VCAL_SUMMARY: return decode_text_field(p, &d->summary);
    case VCAL_DESCRIPTION: return decode_text_field(p, &d->description);
    case VCAL_LOCATION: return decode_text_field(p, &d->location);
    case VCAL_DTSTART:
      return decode_time_field(p, &d->dtstart, "[smldsVCalGetDTSTART]!!!Warning!!! There is no DTSTART");
    case VCAL_DTEND:
      return decode_time_field(p, &d->dtend, "[smldsVCalGetDTEND]!!!Warning!!! There is no DTEND");
    case VCAL_DUE:
      return decode_time_field(p, &d->due, "[smldsVCalGetDTEND]!!!Warning!!! There is no DUE");
    case VCAL_RRULE: {
      if (!value_bytes(p, &v)) return SML_VITEM_NO_VALUE;
      VCalRRule *rule = nullptr;
      MXC_ERROR rc = parse_rrule(v, &rule);
      if (rc != MXC_OK) return rc;
      // The old rule goes only after the new one has parsed, so a malformed second RRULE leaves
      // the first in place.
      free_rrule(d->rrule);
      d->rrule = rule;
      return MXC_OK;
    }
    case VCAL_DALARM: case VCAL_AALARM: {
      VCalAlarm *a = nullptr;
      MXC_ERROR rc = parse_alarm(p, &a);
      if (rc != MXC_OK) return rc;
      // The record has room for one display alarm, so a later one replaces it; audio alarms are
      // collected in a list that is created at the first of them.
      if (p->tag == VCAL_DALARM) {
        free_alarm(d->dalarm);
        d->dalarm = a;
        return MXC_OK;
      }
      if (d->aalarm == nullptr && mxcListCreate(&d->aalarm, nullptr) != MXC_OK) {
        free_alarm(a);
        return SML_VITEM_NO_VALUE;
      }
      if (mxcListAppend(d->aalarm, a) != MXC_OK) {
        free_alarm(a);
        return SML_VITEM_NO_VALUE;
      }
      return MXC_OK;
    }
    case VCAL_PRIORITY: {
      if (!value_bytes(p, &v)) return SML_VITEM_NO_VALUE;
      uint32_t prio = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
      // For tasks 1 stays 1, 2 becomes 3 and anything else, including text without a number,
      // becomes 2. Other kinds keep the number as read.
      if (kind == VITEM_KIND_TASK) prio = prio == 1 ? 1 : prio == 2 ? 3 : 2;
      uint32_t *b = boxed(prio);
      if (b == nullptr) return SML_VITEM_NO_VALUE;
      replace_field(&d->priority, b);
      return MXC_OK;
    }
    case VCAL_CATEGORIES: case VCAL_STATUS: case VCAL_CLASS: {
      if (!value_bytes(p, &v)) {
        if (p->tag == VCAL_STATUS) MXC_LOG("[smldsVCalGetSTATUS]!!!Warning!!! There is no STATUS");
        return SML_VITEM_NO_VALUE;
      }
      uint32_t bits = p->tag == VCAL_CATEGORIES ? keyword_bits(v, kVItemCategories)
                      : p->tag == VCAL_STATUS   ? keyword_bits(v, kVItemStatus)
                                                : keyword_bits(v, kVItemClass);
      // The bits are stored even when they are 0, so a null field means that no usable property
      // came, and a zero that none of its words was known.
      uint32_t *b = boxed(bits);
      if (b == nullptr) return SML_VITEM_NO_VALUE;
      uint32_t **field = p->tag == VCAL_CATEGORIES ? &d->categories
                         : p->tag == VCAL_STATUS   ? &d->status
                                                   : &d->class_;
      replace_field(field, b);
      return MXC_OK;
    }
    default: return MXC_OK;  // BEGIN, END, ATTENDEE, X-ALLDAY
  }
}

}  // namespace

// Checks ranges rather than the calendar: 30 February is refused, while 29 February passes in any
// year, as do 31 April and hour 24.
bool smldsVItemIsValidTime(const TimeInfo &t) {
  if (t.month < 1 || t.month > 12 || t.year < 1 || t.year > 9999) return false;
  if (t.day < 1 || t.day > (t.month == 2 ? 29 : 31)) return false;
  return t.hour >= 0 && t.hour <= 24 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 &&
         t.second <= 59;
}

uint32_t smldsVItemGetEncoding(const char *param) { return keyword_scan(param, kVItemEncodings); }
uint32_t smldsVItemGetCharset(const char *param) { return keyword_scan(param, kVItemCharsets); }

// Cuts the text in place, so it must be writable and must outlive the list, whose properties point
// into it. Null is returned for null text or when no list can be created; running out of memory
// later returns the properties gathered so far.
ListInfo *smldsVItemGetList(char *text, std::span<const VItemTag> table) {
  MXC_LOG("smldsVItemGetList");
  if (text == nullptr) return nullptr;
  ListInfo *list = nullptr;
  if (mxcListCreate(&list, nullptr) != MXC_OK) return nullptr;
  char *p = text;
  for (;;) {
    while (*p == '\t' || *p == ' ' || *p == '\r' || *p == '\n') ++p;
    if (*p == '\0') break;
    char *param = p;
    // Name and parameters end at the first ':'; a line that ends first has no value.
    while (*p && *p != ':') {
      if (*p == '\r' || *p == '\n') {
        size_t brk = (*p == '\r' && p[1] == '\n') ? 2 : 1;
        // A break followed by a blank continues the same line, so the scan for ':' goes on across
        // it.
        if (p[brk] != ' ' && p[brk] != '\t') break;
        p += brk;
      } else {
        ++p;
      }
    }
    if (*p != ':') {
      // Ends the rejected line for the log and steps past its break, so parsing resumes on the
      // next line.
      if (*p) *p++ = '\0';
      MXC_LOG("[smldsVItemGetList]Discard by not supported tag[%.64s]\n", param);
      continue;
    }
    *p++ = '\0';
    char *value = p;
    // Soft breaks are joined for quoted-printable alone, because in base64 a '=' at the end of a
    // line is padding that has to stay.
    bool qp = std::strstr(param, "QUOTED-PRINTABLE") != nullptr;
    // The write position trails the read position, so joined lines can be compacted in the same
    // buffer without overwriting text still to be read.
    char *w = p;
    for (;;) {
      char c = *p;
      if (c == '\0') break;
      if (qp && c == '=' && (p[1] == '\n' || (p[1] == '\r' && p[2] == '\n'))) {
        p += p[1] == '\n' ? 2 : 3;  // soft line break
        continue;
      }
      if (c == '\r' || c == '\n') {
        size_t brk = (c == '\r' && p[1] == '\n') ? 2 : 1;
        // "SUMMARY:ab", a break and " cd" give the value "abcd".
        if (p[brk] == ' ' || p[brk] == '\t') {
          p += brk + 1;  // folded line: the break and one blank are dropped
          continue;
        }
        p += brk;
        break;
      }
      *w++ = *p++;
    }
    *w = '\0';
    size_t name_len = std::strcspn(param, "; ");
    // 0 stands for an unknown name, so ids in the tag table must not be 0. The search does not
    // stop at a hit, so of two equal names the later one counts.
    uint32_t id = 0;
    for (const auto &t : table)
      if (equal_nocase(param, name_len, t.name)) id = t.id;
    if (id == 0) {
      MXC_LOG("[smldsVItemGetList]Discard by not supported tag[%.*s]\n",
              static_cast<int>(name_len > 64 ? 64 : name_len), param);
      continue;
    }
    auto *prop = static_cast<VItemProperty *>(std::malloc(sizeof(VItemProperty)));
    if (prop == nullptr) break;
    *prop = VItemProperty{id, param, value};
    if (mxcListAppend(list, prop) != MXC_OK) {
      std::free(prop);
      break;
    }
  }
  return list;
}

// Returns a heap block that the caller frees, or null on failure. Escapes are removed before the
// transfer encoding is undone, which is why the Shift_JIS test has to look through "=XX"
// sequences.
uint8_t *smldsVItemDecodeBytes(const char *value, uint32_t length, uint32_t charset,
                               uint32_t encoding, uint32_t *out_length) {
  if (value == nullptr) return nullptr;
  // Escapes removed; the Shift_JIS rule keeps a backslash after a lead byte as data.
  char *plain = static_cast<char *>(std::malloc(length + 1));
  if (plain == nullptr) return nullptr;
  uint32_t n = 0;
  for (uint32_t i = 0; i < length && value[i]; ++i) {
    if (value[i] == '\\') {
      int before = byte_before(value, i, encoding);
      bool data = charset == VITEM_CS_SHIFT_JIS && before >= 0 && sjis_lead(static_cast<uint8_t>(before));
      if (!data) {
        // An escape yields the character after it, so "\;" becomes ";". A lone backslash at the
        // end of the value is dropped.
        if (i + 1 < length && value[i + 1]) plain[n++] = value[++i];
        continue;
      }
    }
    plain[n++] = value[i];
  }
  // The base64 and quoted-printable decoders get no length, so the text must be terminated.
  plain[n] = '\0';
  if (encoding == VITEM_ENC_BASE64) {
    uint8_t *out = nullptr;
    uint32_t count = 0;
    int ok = mxcBase64Decode(plain, &out, &count);
    std::free(plain);
    if (!ok || out == nullptr) return nullptr;
    if (out_length) *out_length = count;
    return out;
  }
  if (encoding == VITEM_ENC_QP) {
    char *out = nullptr;
    uint32_t count = 0;
    MXC_ERROR rc = mxcQuotedPrintableDecode(plain, &out, &count);
    std::free(plain);
    if (rc != MXC_OK || out == nullptr) return nullptr;
    if (out_length) *out_length = count;
    return reinterpret_cast<uint8_t *>(out);
  }
  // Without a transfer encoding the unescaped buffer is itself the result and passes to the
  // caller.
  if (out_length) *out_length = n;
  return reinterpret_cast<uint8_t *>(plain);
}

int smldsDecodingValue(const char *value, uint32_t length, uint16_t *output, uint32_t output_units,
                       uint32_t charset, uint32_t default_charset, uint32_t encoding) {
  // output_units must be at least 1, or the subtraction that reserves the terminator would wrap
  // around.
  if (value == nullptr || length == 0 || output == nullptr || output_units == 0) return 0;
  // The default is applied before decoding, so the backslash rule for Shift_JIS also holds when
  // the charset comes from the default.
  uint32_t cs = charset ? charset : default_charset;
  uint32_t n = 0;
  uint8_t *b = smldsVItemDecodeBytes(value, length, cs, encoding, &n);
  if (b == nullptr) return 0;
  uint32_t o = 0, i = 0;
  const uint32_t room = output_units - 1;
  if (cs == VITEM_CS_UTF8) {
    // Stops at a zero byte or when the output is full. Text that does not fit is cut and still
    // reported as success.
    while (i < n && b[i] && o < room) {
      uint8_t c = b[i];
      // Number of continuation bytes that the lead byte calls for.
      uint32_t need = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : 3;
      // The loop advances one byte here, so a four-byte character turns into four spaces: one for
      // its lead and one for each continuation byte.
      if (need == 3 || (c >= 0x80 && c < 0xC0)) {  // four-byte lead or stray continuation
        output[o++] = ' ';
        ++i;
        continue;
      }
      // The last continuation byte must still lie inside the value: with need = 2 at i = 4, n has
      // to be at least 7.
      bool whole = i + need < n;
      for (uint32_t k = 1; whole && k <= need; ++k)
        if ((b[i + k] & 0xC0) != 0x80) whole = false;
      // Only the lead is consumed, so a valid character directly after a broken one is still
      // decoded.
      if (!whole) {  // cut by the end of the value, or broken
        output[o++] = ' ';
        ++i;
        continue;
      }
      // 0xC3 0xA9 gives 3 << 6 | 0x29 = 0xE9, and 0xE2 0x82 0xAC gives 0x20AC.
      uint32_t u = need == 0 ? c : need == 1 ? (c & 0x1Fu) << 6 | (b[i + 1] & 0x3Fu)
                                             : (c & 0x0Fu) << 12 | (b[i + 1] & 0x3Fu) << 6 | (b[i + 2] & 0x3Fu);
      output[o++] = static_cast<uint16_t>(u);
      i += need + 1;
    }
  } else {
    // ISO-8859-1: each byte is one unit; other charsets are copied byte by byte.
    while (i < n && o < room) output[o++] = b[i++];
  }
  output[o] = 0;
  std::free(b);
  return 1;
}

// With *buffer null a buffer is allocated, capacity is ignored and the caller must free the
// result. Otherwise the caller's buffer is filled up to capacity units. An empty value is reported
// as a decoding failure.
MXC_ERROR smldsVItemGetString(const VItemProperty *property, uint16_t **buffer, uint32_t capacity,
                              uint32_t default_charset) {
  if (property == nullptr || buffer == nullptr || property->value == nullptr) return SML_VITEM_DECODING_FAILED;
  uint32_t len = static_cast<uint32_t>(std::strlen(property->value));
  bool own = *buffer == nullptr;
  if (own) {
    capacity = len + 1;
    *buffer = static_cast<uint16_t *>(std::calloc(capacity, sizeof(uint16_t)));
    if (*buffer == nullptr) return SML_VITEM_DECODING_FAILED;
  }
  if (!smldsDecodingValue(property->value, len, *buffer, capacity, smldsVItemGetCharset(property->param),
                          default_charset, smldsVItemGetEncoding(property->param))) {
    MXC_LOG("[smldsVItemGetString]DecodingValue failed at  pTag=%.64s\n", property->param);
    // A buffer supplied by the caller is left alone on failure; only one allocated here is
    // released and reset to null.
    if (own) {
      std::free(*buffer);
      *buffer = nullptr;
    }
    return SML_VITEM_DECODING_FAILED;
  }
  return MXC_OK;
}

MXC_ERROR smldsVitemApiDecodevCal(uint32_t kind, VCalData *data) {
  MXC_LOG("smldsVitemApiDecodevCal");
  if (data == nullptr) return SML_VITEM_NO_RECORD;
  if (data->raw_text == nullptr) return MXC_OK;
  // Splitting writes terminators into the text, so it works on a copy and raw_text stays intact.
  char *copy = strdup(data->raw_text);
  if (copy == nullptr) return SML_VITEM_NO_VALUE;
  ListInfo *list = smldsVItemGetList(copy, kVCalTagTable);
  data->item_type = 0;
  for (ListNode *n = list ? list->first : nullptr; n; n = n->next) {
    auto *p = static_cast<VItemProperty *>(n->element);
    // item_type becomes 3 if any BEGIN names VTODO and stays 0 otherwise.
    if (p->tag == VCAL_BEGIN && equal_nocase(p->value, std::strlen(p->value), "VTODO")) data->item_type = 3;
  }
  for (ListNode *n = list ? list->first : nullptr; n; n = n->next) {
    auto *p = static_cast<VItemProperty *>(n->element);
    MXC_ERROR rc = decode_property(kind, p, data);
    // A property that fails is logged and passed over, so one bad line does not cost the rest of
    // the item, and the function still returns MXC_OK.
    if (rc != MXC_OK) MXC_LOG("[smldsVitemApiDecodevCal] decoding Tag=%d, Error=%d", static_cast<int>(p->tag), rc);
  }
  MXC_LOG("[smldsVitemApiDecodevCal] end of while");
  // This releases the property structs but not their strings, which lie inside the copy freed
  // next.
  mxcListFree(list, MXC_LIST_FREE);
  std::free(copy);
  return MXC_OK;
}

MXC_ERROR smldsVitemApiDecodevCard(uint32_t, VCardData *data) {
  MXC_LOG("smldsVitemApiDecodevCard");
  return data == nullptr ? SML_VITEM_NO_RECORD : MXC_OK;
}

// The record owns everything it points to, itself included, so each pointer must be null or a
// separate heap block. The audio alarms need free_alarm because their text is a further
// allocation.
void smldsVitemApiFreeVCalData(VCalData *d) {
  if (d == nullptr) return;
  std::free(d->description);
  std::free(d->summary);
  std::free(d->location);
  free_rrule(d->rrule);
  if (d->aalarm) mxcListFree(d->aalarm, free_alarm);
  free_alarm(d->dalarm);
  std::free(d->priority);
  std::free(d->categories);
  std::free(d->class_);
  std::free(d->status);
  std::free(d->dtstart);
  std::free(d->dtend);
  std::free(d->due);
  std::free(d->owned_text);
  std::free(d->raw_text);
  for (char *t : d->owned_texts) std::free(t);
  std::free(d);
}

void smldsVitemApiFreeVCardData(VCardData *d) {
  if (d == nullptr) return;
  std::free(d->raw_text);
  // Both names are released in the same way and must not share a block, or it would be freed
  // twice.
  for (VCardName *name : {d->name, d->second}) {
    if (name == nullptr) continue;
    for (char *t : name->parts) std::free(t);
    std::free(name);
  }
  if (d->address) {
    for (char *t : d->address->parts) std::free(t);
    std::free(d->address);
  }
  std::free(d->group_type);
  std::free(d->group_ids);
  for (char *t : d->texts) std::free(t);
  std::free(d);
}

void smldsVitemApiFreeVNoteData(VNoteData *d) {
  if (d == nullptr) return;
  std::free(d->raw_text);
  for (char *t : d->texts) std::free(t);
  std::free(d);
}

// Returns 0 with a text the caller must free, -1 for a null argument or lack of memory, 1 for a
// reply in the wrong form, or the error of the exchange. *text is null in the last three cases,
// unless text itself was null.
int smldsVitemApiGetItemText(int code, char **text, uint32_t index) {
  MXC_LOG("smldsVitemApiGetItemText");
  if (text == nullptr) return -1;
  *text = nullptr;
  char request[32];
  // The code is padded to three digits and the index follows directly: code 12 with index 7 gives
  // "0127" before the line ends.
  std::snprintf(request, sizeof(request), "%03d%u\r\n\n", code, index);
  auto *r = static_cast<JavaResult *>(std::calloc(1, sizeof(JavaResult)));
  if (r == nullptr) return -1;
  int rc = android_javatqs_exchange()(code, request, nullptr, 0, r);
  if (rc == 0) {
    // A good reply has a first line starting with '0' and the item text as its second line.
    if (r->count < 2 || r->lines[0] == nullptr || r->lines[0][0] != '0' || r->lines[1] == nullptr) {
      rc = 1;
    } else {
      *text = r->lines[1];
      // The text now belongs to the caller; clearing the slot keeps android_javatqs_free_result
      // from releasing it.
      r->lines[1] = nullptr;
    }
  }
  android_javatqs_free_result(r);
  std::free(r);
  return rc;
}
