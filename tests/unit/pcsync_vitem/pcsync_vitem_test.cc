// The vItem parser: property list, value decoding and vCalendar decoding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform_tree.h"
#include "smlds_vitem.h"

namespace {

// Copy of one parsed property. The defaulted comparison lets a whole list be checked against a
// table row, order included.
struct Prop {
  uint32_t tag;
  std::string param, value;
  bool operator==(const Prop &) const = default;
};

// Takes the text by value because the parser wants a writable buffer, so the table's own strings
// stay unchanged. A null list gives an empty vector.
std::vector<Prop> props_of(std::string text, std::span<const VItemTag> table) {
  std::vector<Prop> out;
  ListInfo *list = smldsVItemGetList(text.data(), table);
  for (ListNode *n = list ? list->first : nullptr; n; n = n->next) {
    auto *p = static_cast<VItemProperty *>(n->element);
    out.push_back({p->tag, p->param, p->value});
  }
  // Freed after the loop, since tag, param and value have been copied into out by then.
  mxcListFree(list, MXC_LIST_FREE);
  return out;
}

// Copies up to the terminating zero into a type that compares with u"" literals. A null pointer
// gives an empty string, so a field that was not decoded shows up as a mismatch instead of a
// crash.
std::u16string ucs2(const uint16_t *s) {
  std::u16string o;
  while (s && *s) o.push_back(static_cast<char16_t>(*s++));
  return o;
}

// Gives each test a fresh platform tree, through which it can look for the parser's log lines.
class VItem : public ::testing::Test {
 protected:
  PlatformTree tree;
};

// The numbers in the expected rows are tags from the table passed in. In the first row the line
// break and one of the two blanks go, and the other blank remains as the space in "Team meeting".
// The parameter text keeps its case, as "summary" shows, although the lookup ignores case.
TEST_F(VItem, PropertyListTable) {
  struct Case {
    const char *name;
    std::string text;
    std::vector<Prop> want;
  } cases[] = {
      {"fold drops the break and one blank", "SUMMARY:Team\r\n  meeting\r\nLOCATION:Room 4\r\n",
       {{3, "SUMMARY", "Team meeting"}, {14, "LOCATION", "Room 4"}}},
      {"fold with a tab and bare LF", "DESCRIPTION:a\n\tb\nDUE:20260101\n",
       {{10, "DESCRIPTION", "ab"}, {13, "DUE", "20260101"}}},
      {"QP soft break inside an encoded word",
       "DESCRIPTION;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Caf=\r\n=C3=A9\r\nEND:VEVENT",
       {{10, "DESCRIPTION;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8", "Caf=C3=A9"}, {2, "END", "VEVENT"}}},
      {"a soft break without QP stays a line end", "SUMMARY:a=\r\nDTEND:x",
       {{3, "SUMMARY", "a="}, {5, "DTEND", "x"}}},
      {"unknown tag dropped, case ignored", "X-FOO;A=B:1\r\nsummary:lower\r\n",
       {{3, "summary", "lower"}}},
      {"value keeps later colons", "DTSTART:20260101T101010\r\nX-ALLDAY:a:b", {{4, "DTSTART", "20260101T101010"}, {18, "X-ALLDAY", "a:b"}}},
      {"line without a colon is dropped", "garbage\r\nSTATUS:DRAFT", {{12, "STATUS", "DRAFT"}}},
      {"empty text", "", {}},
  };
  for (const auto &c : cases) EXPECT_EQ(props_of(c.text, kVCalTagTable), c.want) << c.name;
  EXPECT_TRUE(tree.log_contains("[smldsVItemGetList]Discard by not supported tag[X-FOO]"));
  // A null text gives no list at all, which props_of would report in the same way as an empty one.
  EXPECT_EQ(smldsVItemGetList(nullptr, kVCalTagTable), nullptr);
  // The vCard table knows X-ACCOUNT-N and X-ACCOUNT as two tags.
  EXPECT_EQ(props_of("X-ACCOUNT-N:a\nX-ACCOUNT:b\nTEL;CELL:1", kVCardTagTable),
            (std::vector<Prop>{{36, "X-ACCOUNT-N", "a"}, {38, "X-ACCOUNT", "b"}, {10, "TEL;CELL", "1"}}));
}

// A charset of 0 means that the property names none, and the default applies. Bytes that cannot be
// decoded become one blank each: the four bytes F0 9F 98 80 give four blanks, and E2 82 cut off by
// the end gives two. Under Shift_JIS a backslash right after a lead byte such as 83 belongs to the
// character, so it is kept; elsewhere it is dropped as an escape.
TEST_F(VItem, DecodingTable) {
  struct Case {
    const char *name;
    std::string value;
    uint32_t charset, default_charset, encoding;
    std::u16string want;
  } cases[] = {
      {"QP UTF-8", "Caf=C3=A9", VITEM_CS_UTF8, 0, VITEM_ENC_QP, u"Caf\u00e9"},
      {"QP Latin-1", "Caf=E9", VITEM_CS_ISO_8859_1, 0, VITEM_ENC_QP, u"Caf\u00e9"},
      {"default charset used", "\xC3\xA9t\xC3\xA9", 0, VITEM_CS_UTF8, 0, u"\u00e9t\u00e9"},
      {"three-byte UTF-8", "\xE2\x82\xAC", VITEM_CS_UTF8, 0, 0, u"\u20ac"},
      {"four-byte lead is a blank", "a\xF0\x9F\x98\x80", VITEM_CS_UTF8, 0, 0, u"a    "},
      {"sequence cut by the end", "Caf\xC3", VITEM_CS_UTF8, 0, 0, u"Caf "},
      {"three-byte cut after two", "x\xE2\x82", VITEM_CS_UTF8, 0, 0, u"x  "},
      {"base64 UTF-8", "w6lsw6h2ZQ==", VITEM_CS_UTF8, 0, VITEM_ENC_BASE64, u"\u00e9l\u00e8ve"},
      {"escapes dropped", "a\\,b\\;c\\\\d", VITEM_CS_UTF8, 0, 0, u"a,b;c\\d"},
      {"trailing backslash dropped", "ab\\", VITEM_CS_UTF8, 0, 0, u"ab"},
      {"Shift_JIS: backslash after a lead byte is data", "\x83\\n", VITEM_CS_SHIFT_JIS, 0, 0,
       u"\u0083\\n"},
      {"Shift_JIS: backslash after ASCII escapes", "a\\n", VITEM_CS_SHIFT_JIS, 0, 0, u"an"},
      {"Shift_JIS through QP: the encoded byte counts", "=83\\x", VITEM_CS_SHIFT_JIS, 0, VITEM_ENC_QP,
       u"\u0083\\x"},
      {"no Shift_JIS: the backslash escapes", "\x83\\n", VITEM_CS_ISO_8859_1, 0, 0, u"\u0083n"},
  };
  for (const auto &c : cases) {
    // No row needs more than one unit per input byte plus the terminator: "Caf=C3=A9" has 9 bytes
    // and gives 4 units. The non-zero fill means that the ending zero must come from the decoder.
    std::vector<uint16_t> out(c.value.size() + 1, 0xAAAA);
    // Stops at the first failed call, because reading the output makes sense only after a result
    // of 1.
    ASSERT_EQ(smldsDecodingValue(c.value.data(), static_cast<uint32_t>(c.value.size()), out.data(),
                                 static_cast<uint32_t>(out.size()), c.charset, c.default_charset, c.encoding),
              1)
        << c.name;
    EXPECT_EQ(ucs2(out.data()), c.want) << c.name;
  }
  uint16_t out[4];
  // A null value or a zero length is refused with 0, even when the other argument looks usable.
  EXPECT_EQ(smldsDecodingValue(nullptr, 3, out, 4, 0, 0, 0), 0);
  EXPECT_EQ(smldsDecodingValue("abc", 0, out, 4, 0, 0, 0), 0);
}

TEST_F(VItem, DecodingStaysInsideValueAndOutput) {
  // The length bounds the read (no NUL needed after the value) and the capacity the write.
  const char value[] = {'a', 'b', 'c', 'd', 'e', 'f'};
  // One unit more than the capacity of 4 passed below, so out[4] keeps its fill value unless the
  // decoder writes too far.
  std::vector<uint16_t> out(5, 0xBBBB);
  ASSERT_EQ(smldsDecodingValue(value, 3, out.data(), 4, VITEM_CS_UTF8, 0, 0), 1);
  EXPECT_EQ(ucs2(out.data()), u"abc");
  // Six characters do not fit into four units: three are kept, the fourth unit is the terminator,
  // and the call still reports success.
  ASSERT_EQ(smldsDecodingValue(value, 6, out.data(), 4, VITEM_CS_UTF8, 0, 0), 1);
  EXPECT_EQ(ucs2(out.data()), u"abc");
  EXPECT_EQ(out[4], 0xBBBB);
  // Through the property: the buffer is sized from the value; an empty value fails.
  char param[] = "SUMMARY;CHARSET=ISO-8859-1", empty[] = "";
  char v[] = "\xE9t\xE9";
  VItemProperty p{3, param, v};
  uint16_t *buf = nullptr;
  // The property's own ISO-8859-1 must win over the UTF-8 default passed here. Read as UTF-8, the
  // byte E9 would start a three-byte sequence and not give an e with an accent.
  ASSERT_EQ(smldsVItemGetString(&p, &buf, 0, VITEM_CS_UTF8), MXC_OK);
  EXPECT_EQ(ucs2(buf), u"\u00e9t\u00e9");
  std::free(buf);
  // Cleared so that the check after the failed call shows that no buffer was handed out, and not a
  // stale pointer from the call before.
  buf = nullptr;
  VItemProperty e{3, param, empty};
  EXPECT_EQ(smldsVItemGetString(&e, &buf, 0, VITEM_CS_UTF8), SML_VITEM_DECODING_FAILED);
  EXPECT_EQ(buf, nullptr);
  EXPECT_TRUE(tree.log_contains("[smldsVItemGetString]DecodingValue failed at  pTag=SUMMARY"));
}

// Decodes one item for the length of a scope. The record starts zeroed, so a null field means that
// nothing was decoded into it. It owns its text as a heap copy, because the release function frees
// both. Do not copy a Cal: both copies would release the same record.
struct Cal {
  VCalData *d;
  explicit Cal(const std::string &text, uint32_t kind = VITEM_KIND_CALENDAR) {
    d = static_cast<VCalData *>(std::calloc(1, sizeof(VCalData)));
    d->raw_text = strdup(text.c_str());
    // MXC_OK is expected even for items with a malformed property. Such a property costs its own
    // field, not the item, so tests look at the field or the log to see the failure.
    EXPECT_EQ(smldsVitemApiDecodevCal(kind, d), MXC_OK);
  }
  ~Cal() { smldsVitemApiFreeVCalData(d); }
};

// Wraps the body in a complete event. The body must end with its own line break, or its last
// property would run into END:VEVENT.
std::string event(const std::string &body) {
  return "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\n" + body + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// duration comes from the part after '#': "#10" gives 10, "#0" gives -1, and a rule without a
// count gives -2. Weekdays are bits, with MO 0x01, WE 0x04 and FR 0x10, so "MO WE" is 0x05. In an
// "MP" rule, "2-" is stored as 2 with the from-end bit 0x80, hence 0x82.
TEST_F(VItem, RecurrenceTable) {
  struct Case {
    const char *rule;
    bool valid;
    uint32_t freq, interval;
    int32_t duration;
    std::vector<uint8_t> occurrences;
    uint32_t weekdays1;  // weekday set of the second occurrence ("MP")
  } cases[] = {
      {"W1 MO WE #10", true, VCAL_FREQ_WEEKLY, 1, 10, {0x05}, 0},
      {"D2 #0", true, VCAL_FREQ_DAILY, 2, -1, {}, 0},
      {"D1", true, VCAL_FREQ_DAILY, 1, -2, {}, 0},
      {"md1 1 15- #3", true, VCAL_FREQ_MONTHLY_DAY, 1, 3, {1, 15}, 0},
      {"MP1 1+ 2- FR #5", true, VCAL_FREQ_MONTHLY_POS, 1, 5, {1, 0x82}, 0x10},
      {"YM1 6 7", true, VCAL_FREQ_YEARLY_MONTH, 1, -2, {6, 7}, 0},
      {"D1 #999", true, VCAL_FREQ_DAILY, 1, 999, {}, 0},
      {"D1 #1000", false, 0, 0, 0, {}, 0},
      {"X1 #2", false, 0, 0, 0, {}, 0},
      {"W1 3", false, 0, 0, 0, {}, 0},
      {"D1 20260230T000000", false, 0, 0, 0, {}, 0},
      {"D1 #x", false, 0, 0, 0, {}, 0},
      {"YD1 200", false, 0, 0, 0, {}, 0},  // would not fit its slot beside the from-end bit
      {"MD1 127", true, VCAL_FREQ_MONTHLY_DAY, 1, -2, {127}, 0},
  };
  for (const auto &c : cases) {
    Cal cal(event(std::string("RRULE:") + c.rule + "\r\n"));
    // A refused rule leaves no rrule, so the remaining columns of such a row mean nothing and the
    // loop moves on before it would follow a null pointer.
    if (!c.valid) {
      EXPECT_EQ(cal.d->rrule, nullptr) << c.rule;
      continue;
    }
    ASSERT_NE(cal.d->rrule, nullptr) << c.rule;
    const VCalRRuleDetail &d = *cal.d->rrule->detail;
    EXPECT_EQ(cal.d->rrule->frequency, c.freq) << c.rule;
    EXPECT_EQ(d.interval, c.interval) << c.rule;
    EXPECT_EQ(d.duration, c.duration) << c.rule;
    // A weekly rule keeps its weekday set in the first slot, so that slot is compared alone. The
    // other kinds compare as many slots as occurrence_count says.
    if (c.freq == VCAL_FREQ_WEEKLY) {
      EXPECT_EQ(d.occurrences[0], c.occurrences[0]) << c.rule;
    } else {
      EXPECT_EQ(std::vector<uint8_t>(d.occurrences, d.occurrences + d.occurrence_count), c.occurrences) << c.rule;
    }
    EXPECT_EQ(d.weekdays[1], c.weekdays1) << c.rule;
  }
  EXPECT_TRUE(tree.log_contains("[smldsVCalGetRRULE] rc is SML_VITEM_INVALID_FORMAT"));
  // The item decoder reports the same failure a second time, by tag number and error code, and
  // goes on with the next property.
  EXPECT_TRUE(tree.log_contains("[smldsVitemApiDecodevCal] decoding Tag=6, Error=4117"));
}

TEST_F(VItem, RecurrenceEndDateAndSlotLimit) {
  Cal end(event("RRULE:W1 TU 20261231T235959\r\n"));
  ASSERT_NE(end.d->rrule, nullptr);
  // The flag tells whether end_date was filled in. The rule here ends by date and has no '#'
  // count.
  EXPECT_EQ(end.d->rrule->detail->has_end_date, 1);
  EXPECT_EQ(end.d->rrule->detail->end_date.year, 2026);
  EXPECT_EQ(end.d->rrule->detail->end_date.second, 59);
  // Fourteen day numbers: twelve slots filled, the rest dropped with a log line.
  Cal many(event("RRULE:MD1 1 2 3 4 5 6 7 8 9 10 11 12 13 14 #2\r\n"));
  ASSERT_NE(many.d->rrule, nullptr);
  const VCalRRuleDetail &d = *many.d->rrule->detail;
  EXPECT_EQ(d.occurrence_count, kVCalOccurrenceSlots);
  EXPECT_EQ(d.occurrences[11], 12);
  // The count after the two dropped numbers is still read, so running out of slots does not end
  // the parsing of the rule.
  EXPECT_EQ(d.duration, 2);
  EXPECT_TRUE(tree.log_contains("occurrence 13 dropped"));
  // Weekdays of a dropped "MP" occurrence do not land on the last kept one.
  Cal mp(event("RRULE:MP1 1+ MO 2+ 3+ 4+ 5+ 1- 2- 3- 4- 5- 1+ 2+ TU 3+ WE\r\n"));
  ASSERT_NE(mp.d->rrule, nullptr);
  EXPECT_EQ(mp.d->rrule->detail->weekdays[0], 0x01u);
  // The twelfth occurrence is "2+ TU", bit 0x02. The thirteenth, "3+ WE", has no slot; if its
  // weekday were added to the last kept one, this would be 0x06.
  EXPECT_EQ(mp.d->rrule->detail->weekdays[11], 0x02u);
}

// One event with a sample of most field kinds, good and bad mixed, to show that the properties are
// decoded independently of each other.
TEST_F(VItem, CalendarFieldsTable) {
  Cal cal(event("SUMMARY;CHARSET=UTF-8:Caf\xC3\xA9\r\n"
                "DESCRIPTION;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Caf=\r\n=C3=A9 au lait\r\n"
                "LOCATION:Hall\\, 2\r\n"
                "DTSTART:20260214T093000Z\r\nDTEND:20260230T100000\r\n"
                "CATEGORIES:BUSINESS;MEETING\r\nSTATUS:NEEDS ACTION\r\nCLASS:PRIVATE\r\n"
                "PRIORITY:2\r\n"
                "AALARM:20260214T091500;PT5M;2;\r\nAALARM:20260214T092000\r\n"
                "DALARM;CHARSET=UTF-8:20260214T092500;P1DT2H;1;Wake up\r\n"
                "ATTENDEE:someone\r\nX-UNKNOWN:dropped\r\n"));
  VCalData &d = *cal.d;
  EXPECT_EQ(d.item_type, 0u);
  EXPECT_EQ(ucs2(d.summary), u"Caf\u00e9");
  EXPECT_EQ(ucs2(d.description), u"Caf\u00e9 au lait");
  EXPECT_EQ(ucs2(d.location), u"Hall, 2");
  ASSERT_NE(d.dtstart, nullptr);
  EXPECT_EQ(d.dtstart->year, 2026);
  EXPECT_EQ(d.dtstart->month, 2);
  EXPECT_EQ(d.dtstart->day, 14);
  EXPECT_EQ(d.dtstart->hour, 9);
  EXPECT_EQ(d.dtstart->minute, 30);
  EXPECT_EQ(d.dtstart->utc, 1);
  // The day is out of range, so the field stays null while the start date before it and the fields
  // after it are kept. Two log lines follow: one for the failed decoding and one for the missing
  // end.
  EXPECT_EQ(d.dtend, nullptr);  // 30 February
  EXPECT_TRUE(tree.log_contains("[smldsVitemApiDecodevCal] decoding Tag=5, Error=4115"));
  EXPECT_TRUE(tree.log_contains("[smldsVCalGetDTEND]!!!Warning!!! There is no DTEND"));
  ASSERT_NE(d.categories, nullptr);
  // Both names in the list are kept as bits of one value: 0x12 has two bits set, one for each
  // category.
  EXPECT_EQ(*d.categories, 0x12u);
  EXPECT_EQ(*d.status, 0x8u);
  EXPECT_EQ(*d.class_, 0x2u);
  EXPECT_EQ(*d.priority, 2u);  // a calendar item keeps its priority
  ASSERT_NE(d.aalarm, nullptr);
  // Repeated AALARM lines collect in a list in text order, whereas dalarm is a single record.
  ASSERT_EQ(mxcListGetCount(d.aalarm), 2u);
  auto *a = static_cast<VCalAlarm *>(d.aalarm->first->element);
  EXPECT_EQ(a->run_time.minute, 15);
  EXPECT_EQ(a->snooze[VCAL_SNOOZE_MINUTES], 5u);
  // In "PT5M" the M stands after the T and so counts as minutes. This check makes sure that it did
  // not land in the months as well.
  EXPECT_EQ(a->snooze[VCAL_SNOOZE_MONTHS], 0u);
  EXPECT_EQ(a->repeat, 2u);
  ASSERT_NE(d.dalarm, nullptr);
  // "P1DT2H" has a part on each side of the T: one day before it and two hours after it.
  EXPECT_EQ(d.dalarm->snooze[VCAL_SNOOZE_DAYS], 1u);
  EXPECT_EQ(d.dalarm->snooze[VCAL_SNOOZE_HOURS], 2u);
  EXPECT_EQ(ucs2(d.dalarm->text), u"Wake up");
  EXPECT_TRUE(tree.log_contains("[smldsVitemApiDecodevCal] end of while"));
}

// Rows sit on both sides of a limit: 29 February is accepted in 2026 and the 30th is not, hour 24
// is accepted and 25 is not. Month 13, day 0, year 0 and minute 60 are refused, as are a date of
// seven digits and one with the letter O in place of a zero.
TEST_F(VItem, DateValidityTable) {
  struct Case {
    const char *date;
    bool valid;
  } cases[] = {
      {"20260229", true},  {"20260230", false}, {"20260131T240000", true}, {"20260131T250000", false},
      {"20261301", false}, {"00000101", false}, {"20260100", false},       {"20260101T006000", false},
      {"2026011", false},  {"2026O101", false}, {"99991231T235959", true},
  };
  for (const auto &c : cases) {
    Cal cal(event(std::string("DTSTART:") + c.date + "\r\n"));
    // There is no separate error to read here: a refused date is seen by the pointer staying null.
    EXPECT_EQ(cal.d->dtstart != nullptr, c.valid) << c.date;
  }
}

// For a task 2 and 3 change places, 1 stays, and the values outside that range, 0 and 9, become 2.
// A calendar item keeps the number as written.
TEST_F(VItem, TaskPriorityMapAndItemType) {
  struct Case {
    const char *value;
    uint32_t task, calendar;
  } cases[] = {{"1", 1, 1}, {"2", 3, 2}, {"3", 2, 3}, {"0", 2, 0}, {"9", 2, 9}};
  for (const auto &c : cases) {
    std::string todo = std::string("BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nPRIORITY:") + c.value +
                       "\r\nDUE:20260301\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
    // The same text is decoded under both kinds, so a difference in priority can come from the
    // kind argument alone.
    Cal task(todo, VITEM_KIND_TASK), cal(todo, VITEM_KIND_CALENDAR);
    EXPECT_EQ(task.d->item_type, 3u);
    ASSERT_NE(task.d->priority, nullptr);
    EXPECT_EQ(*task.d->priority, c.task) << c.value;
    EXPECT_EQ(*cal.d->priority, c.calendar) << c.value;
    ASSERT_NE(task.d->due, nullptr);
    EXPECT_EQ(task.d->due->month, 3);
  }
}

// Release accepts null for all three record types. The records below are built by hand with calloc
// and strdup, because the release functions free each part as well as the record itself.
TEST_F(VItem, ReleaseAndCardRecords) {
  smldsVitemApiFreeVCalData(nullptr);
  smldsVitemApiFreeVCardData(nullptr);
  smldsVitemApiFreeVNoteData(nullptr);
  EXPECT_EQ(smldsVitemApiDecodevCard(1, nullptr), SML_VITEM_NO_RECORD);
  auto *card = static_cast<VCardData *>(std::calloc(1, sizeof(VCardData)));
  card->raw_text = strdup("BEGIN:VCARD\r\nFN:A\r\nEND:VCARD");
  card->name = static_cast<VCardName *>(std::calloc(1, sizeof(VCardName)));
  card->name->parts[0] = strdup("A");
  card->group_ids = static_cast<uint32_t *>(std::calloc(3, sizeof(uint32_t)));
  EXPECT_EQ(smldsVitemApiDecodevCard(1, card), MXC_OK);
  // Card decoding succeeds without altering the text, so the caller can still read the original
  // from the record afterwards.
  EXPECT_STREQ(card->raw_text, "BEGIN:VCARD\r\nFN:A\r\nEND:VCARD");  // kept as it is
  smldsVitemApiFreeVCardData(card);  // ASan: every owned part released
  auto *note = static_cast<VNoteData *>(std::calloc(1, sizeof(VNoteData)));
  note->raw_text = strdup("BEGIN:VNOTE");
  // A slot in the middle of the record, with those before it left null, so the release has to look
  // past empty slots to find it.
  note->texts[4] = strdup("x");
  smldsVitemApiFreeVNoteData(note);
}

}  // namespace
