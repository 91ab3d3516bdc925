// The vCard builder and parser against card texts written down by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "bta_op_api.h"
#include "bta_op_fmt.h"

namespace {

// The begin text is 26 bytes and the end text 11, so a card without properties takes 37. That sum
// is the bare 37 in the size tests below, and changing either text means changing it there too.
const std::string kBegin21 = "BEGIN:VCARD\r\nVERSION:2.1\r\n";
const std::string kBegin30 = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
const std::string kEnd = "END:VCARD\r\n";

// A property as a test writes it; `props` turns a list of them into the codec's array.
struct Prop {
  // The id, parameter word, value and raw parameter text are the four things a codec property
  // carries. The last three default to zero or empty, so a case names only what it sets.
  UINT16 id;
  UINT32 params = 0;
  std::string value;
  std::string raw = {};
};

// The codec's array holds bare pointers, so this type keeps the strings they point into. A deque
// leaves its elements in place when it grows at the end; a vector would move them, and a short
// string that keeps its characters inside the object would then leave its pointer dangling. A
// copied Props would still point into the original's text, so pass it by reference.
struct Props {
  std::deque<std::string> text;  // stable storage for the pointers
  std::vector<tBTA_OP_PROP> v;
  // Each property takes two deque entries, value then raw text, and the pointers are taken from
  // those copies and not from `in`, which may be a temporary list that is gone when the codec
  // runs.
  explicit Props(const std::vector<Prop> &in) {
    for (const Prop &p : in) {
      std::string &val = text.emplace_back(p.value);
      std::string &raw = text.emplace_back(p.raw);
      // An empty raw text becomes a null pointer with length 0, which is how a property without
      // raw parameters looks to the builder. Both lengths are cut to 16 bits, so test strings have
      // to stay below 65536 bytes.
      v.push_back({reinterpret_cast<UINT8 *>(val.data()), p.params, p.id, static_cast<UINT16>(val.size()),
                   p.raw.empty() ? nullptr : reinterpret_cast<UINT8 *>(raw.data()),
                   static_cast<UINT16>(raw.size())});
    }
  }
};

// The text is whatever length the builder reported, kept on failure too, because a failed build
// may still leave a closed, shorter card that the tests compare.
struct Built {
  tBTA_OP_STATUS result;
  std::string text;
};

// Builds into a heap buffer of exactly `size` bytes.
Built build(UINT8 format, const std::vector<Prop> &in, UINT16 size = 1024, int num = -1) {
  // This has to live until the builder returns, since the array passed below points into its
  // strings.
  Props p(in);
  std::vector<UINT8> buf(size);
  // The length goes in as the room available and comes back as the bytes written, so it must be
  // set again before each build.
  UINT16 len = size;
  // A negative `num` stands for the whole list; any other value is passed on as the count.
  const UINT8 n = static_cast<UINT8>(num < 0 ? p.v.size() : num);
  // A size of 0 is passed as an explicit null pointer, since `data()` of an empty vector need not
  // be null. The builder then has to refuse on the length alone.
  const tBTA_OP_STATUS r = BTA_OpBuildCard(size ? buf.data() : nullptr, &len, format, p.v.data(), n);
  EXPECT_LE(len, size);
  return {r, std::string(reinterpret_cast<char *>(buf.data()), len)};
}

// The properties are copied out as strings, because the parser's pointers refer to a buffer that
// ends with `parse`.
struct Parsed {
  tBTA_OP_STATUS result;
  std::vector<Prop> props;
};

// Parses a heap copy of exactly the text's length.
Parsed parse(const std::string &text, UINT8 capacity = 20) {
  // The copy has no terminator and no spare bytes, so a parser that reads one byte too far leaves
  // the allocation instead of quietly hitting a zero.
  std::vector<UINT8> buf(text.begin(), text.end());
  std::vector<tBTA_OP_PROP> out(capacity);
  // The count is the capacity on the way in and the number of properties found on the way out; the
  // loop below trusts it only as far as the array goes if the check on it holds.
  UINT8 n = capacity;
  const tBTA_OP_STATUS r = BTA_OpParseCard(out.data(), &n, buf.data(), static_cast<UINT16>(buf.size()));
  Parsed res{r, {}};
  EXPECT_LE(n, capacity);
  // The half-open range of the text. The parser returns positions inside the caller's buffer, so
  // each value and raw text is checked to begin and end within it.
  const UINT8 *lo = buf.data();
  const UINT8 *hi = buf.data() + buf.size();
  for (UINT8 i = 0; i < n; ++i) {
    const tBTA_OP_PROP &p = out[i];
    EXPECT_TRUE(p.p_data >= lo && p.p_data + p.len <= hi);
    std::string raw;
    // A null parameter pointer turns into an empty string, the mirror of what Props does, so
    // parsed and hand-written properties compare alike.
    if (p.p_param != nullptr) {
      EXPECT_TRUE(p.p_param >= lo && p.p_param + p.param_len <= hi);
      raw.assign(reinterpret_cast<const char *>(p.p_param), p.param_len);
    }
    res.props.push_back({p.name, p.parameters, std::string(reinterpret_cast<const char *>(p.p_data), p.len), raw});
  }
  return res;
}

// Turns a list into one line per property, so that a single string comparison checks ids,
// parameters, values, raw texts, count and order together, and a mismatch prints readably. Id 16
// with value "x" and nothing else gives "{16 0x0000 x | }".
std::string show(const std::vector<Prop> &v) {
  std::string s;
  for (const Prop &p : v) {
    char head[48];
    std::snprintf(head, sizeof(head), "{%u 0x%04X ", p.id, static_cast<unsigned>(p.params));
    s += head + p.value + " | " + p.raw + "}\n";
  }
  return s;
}

// The filter mask is set by a call of its own and stays in force for later builds. Clearing it on
// both sides keeps a masked case, even one that stops early, from changing what another test
// builds.
class VcardTest : public ::testing::Test {
 protected:
  void SetUp() override { BTA_OpSetCardPropFilterMask(0); }
  void TearDown() override { BTA_OpSetCardPropFilterMask(0); }
};

// One build and what it must give. The expected result and the expected lines are independent: a
// failing case still lists the properties written before the failure.
struct BuildCase {
  const char *what;
  UINT8 format;
  std::vector<Prop> props;
  // Zero filters nothing out; otherwise only properties whose bit is set are written.
  UINT32 mask;
  tBTA_OP_STATUS result;
  std::string lines;  // between the begin and end texts
};

constexpr UINT32 kQp = BTA_OP_ENC_QUOTED_PRINTABLE;

// The parameter word has the encoding index in its low bits, the charset index from bit 3 and the
// type bits from bit 8. So the plain 5 is an encoding index, 31 << 3 a charset index, and 0xFF00
// sets all eight TEL types. Types come out in the order of the codec's table, not in the order a
// case combines them. In 3.0 a charset or quoted-printable drops the whole property, not just the
// parameter, and the build still succeeds.
const std::vector<BuildCase> kBuildCases = {
    {"no properties", 1, {}, 0, BTA_OP_OK, ""},
    {"plain values", 1, {{BTA_OP_VCARD_N, 0, "Doe;John"}, {BTA_OP_VCARD_FN, 0, "John Doe"}}, 0, BTA_OP_OK,
     "N:Doe;John\r\nFN:John Doe\r\n"},
    {"TEL 2.1 types", 1, {{BTA_OP_VCARD_TEL, BTA_OP_TEL_HOME | BTA_OP_TEL_CELL, "123"}}, 0, BTA_OP_OK,
     "TEL;HOME;CELL:123\r\n"},
    {"TEL 3.0 types", 2, {{BTA_OP_VCARD_TEL, BTA_OP_TEL_HOME | BTA_OP_TEL_CELL, "123"}}, 0, BTA_OP_OK,
     "TEL;TYPE=HOME,CELL:123\r\n"},
    {"TEL every type in table order", 1, {{BTA_OP_VCARD_TEL, 0xFF00, "1"}}, 0, BTA_OP_OK,
     "TEL;PREF;WORK;HOME;VOICE;FAX;MSG;CELL;PAGER:1\r\n"},
    {"EMAIL 3.0", 2, {{BTA_OP_VCARD_EMAIL, BTA_OP_EMAIL_PREF | BTA_OP_EMAIL_INTERNET, "a@b.c"}}, 0, BTA_OP_OK,
     "EMAIL;TYPE=PREF,INTERNET:a@b.c\r\n"},
    {"ADR bits past its table are ignored", 1, {{BTA_OP_VCARD_ADR, BTA_OP_ADR_WORK | 0xC000, ";;Main St"}}, 0,
     BTA_OP_OK, "ADR;WORK:;;Main St\r\n"},
    {"2.1 encoding and charset before the types", 1,
     {{BTA_OP_VCARD_TEL, kQp | BTA_OP_CHAR_UTF_8 | BTA_OP_TEL_WORK, "1"}}, 0, BTA_OP_OK,
     "TEL;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8;WORK:1\r\n"},
    {"3.0 CHARSET is left out", 2,
     {{BTA_OP_VCARD_NOTE, BTA_OP_CHAR_UTF_8, "x"}, {BTA_OP_VCARD_FN, 0, "F"}}, 0, BTA_OP_OK, "FN:F\r\n"},
    {"3.0 quoted-printable is left out", 2, {{BTA_OP_VCARD_NOTE, kQp, "x"}}, 0, BTA_OP_OK, ""},
    {"3.0 ENCODING=b is kept", 2, {{BTA_OP_VCARD_NOTE, BTA_OP_ENC_B, "eA=="}}, 0, BTA_OP_OK,
     "NOTE;ENCODING=b:eA==\r\n"},
    {"2.1 CHARSET is kept", 1, {{BTA_OP_VCARD_NOTE, BTA_OP_CHAR_ISO_8859_1, "x"}}, 0, BTA_OP_OK,
     "NOTE;CHARSET=ISO-8859-1:x\r\n"},
    {"encoding index past the table is not written", 1, {{BTA_OP_VCARD_NOTE, 5, "x"}}, 0, BTA_OP_OK,
     "NOTE:x\r\n"},
    {"charset index past the table is not written", 1, {{BTA_OP_VCARD_NOTE, 31 << 3, "x"}}, 0, BTA_OP_OK,
     "NOTE:x\r\n"},
    {"2.1 PHOTO BASE64 JPEG", 1, {{BTA_OP_VCARD_PHOTO, BTA_OP_ENC_BASE64 | BTA_OP_PHOTO_JPEG, "/9j/"}}, 0,
     BTA_OP_OK, "PHOTO;ENCODING=BASE64;TYPE=JPEG:/9j/\r\n"},
    {"3.0 PHOTO b JPEG", 2, {{BTA_OP_VCARD_PHOTO, BTA_OP_ENC_B | BTA_OP_PHOTO_JPEG, "/9j/"}}, 0, BTA_OP_OK,
     "PHOTO;ENCODING=b;TYPE=JPEG:/9j/\r\n"},
    {"PHOTO VALUE=URI wins over the rest", 1,
     {{BTA_OP_VCARD_PHOTO, BTA_OP_PHOTO_VALUE_URI | BTA_OP_PHOTO_JPEG, "http://x/p.jpg"}}, 0, BTA_OP_OK,
     "PHOTO;VALUE=URI:http://x/p.jpg\r\n"},
    {"PHOTO lowest entry from 2 on", 1,
     {{BTA_OP_VCARD_PHOTO, BTA_OP_PHOTO_VALUE_URL | BTA_OP_PHOTO_GIF, "http://x"}}, 0, BTA_OP_OK,
     "PHOTO;VALUE=URL:http://x\r\n"},
    {"media rule writes no charset", 1, {{BTA_OP_VCARD_SOUND, BTA_OP_CHAR_UTF_8 | BTA_OP_SOUND_WAVE, "w"}}, 0,
     BTA_OP_OK, "SOUND;TYPE=WAVE:w\r\n"},
    {"raw parameter text", 1, {{BTA_OP_VCARD_NOTE, 0, "x", "LANGUAGE=en"}}, 0, BTA_OP_OK,
     "NOTE;LANGUAGE=en:x\r\n"},
    {"raw text is not written beside parameters", 1, {{BTA_OP_VCARD_NOTE, kQp, "x", "LANGUAGE=en"}}, 0,
     BTA_OP_OK, "NOTE;ENCODING=QUOTED-PRINTABLE:x\r\n"},
    {"call history value holds its type", 1, {{BTA_OP_VCARD_CALL, 0, "RECEIVED:20050102T030405"}}, 0,
     BTA_OP_OK, "X-IRMC-CALL-DATETIME;RECEIVED:20050102T030405\r\n"},
    {"id 16 stops the build", 1, {{BTA_OP_VCARD_FN, 0, "A"}, {16, 0, "x"}, {BTA_OP_VCARD_N, 0, "B"}}, 0,
     BTA_OP_FAIL, "FN:A\r\n"},
    {"id 0 before the count stops the build", 1, {{BTA_OP_VCARD_FN, 0, "A"}, {0, 0, "x"}}, 0, BTA_OP_FAIL,
     "FN:A\r\n"},
    {"filter 0x80 keeps only TEL", 1,
     {{BTA_OP_VCARD_N, 0, "D"}, {BTA_OP_VCARD_TEL, 0, "1"}, {BTA_OP_VCARD_EMAIL, 0, "e"}}, 0x80, BTA_OP_OK,
     "TEL:1\r\n"},
    {"filter N|PHOTO", 1,
     {{BTA_OP_VCARD_N, 0, "D"}, {BTA_OP_VCARD_TEL, 0, "1"}, {BTA_OP_VCARD_PHOTO, 0, "p"}}, 0x4 | 0x8, BTA_OP_OK,
     "N:D\r\nPHOTO:p\r\n"},
    {"filter UID bit keeps X-IRMC-LUID", 1, {{BTA_OP_VCARD_LUID, 0, "7"}, {BTA_OP_VCARD_FN, 0, "F"}}, 0x200000,
     BTA_OP_OK, "X-IRMC-LUID:7\r\n"},
};

TEST_F(VcardTest, BuildTable) {
  for (const BuildCase &c : kBuildCases) {
    SCOPED_TRACE(c.what);
    // Set for every case, zero included, so that the mask of the case before does not carry over.
    BTA_OpSetCardPropFilterMask(c.mask);
    const Built b = build(c.format, c.props);
    EXPECT_EQ(b.result, c.result);
    // The end text is expected for failing cases too. With id 16 in second place the card is the
    // begin text, "FN:A" and the end text, 26 + 6 + 11 = 43 bytes: the build stops there but still
    // closes the card.
    EXPECT_EQ(b.text, (c.format == 1 ? kBegin21 : kBegin30) + c.lines + kEnd);
  }
}

TEST_F(VcardTest, BuildRefusals) {
  // Exactly enough for the begin and end texts, so the smallest successful build.
  Built b = build(1, {}, 37);
  EXPECT_EQ(b.result, BTA_OP_OK);
  EXPECT_EQ(b.text.size(), 37u);
  // One byte less. The 26-byte begin text alone would fit in 36, but a card that cannot be closed
  // must not be started, so the length comes back as 0.
  b = build(1, {}, 36);
  EXPECT_EQ(b.result, BTA_OP_MEM_FAIL);
  EXPECT_EQ(b.text, "");
  // Null buffer and no room, with a property to write: the refusal has to come before the first
  // write.
  b = build(2, {{BTA_OP_VCARD_FN, 0, "A"}}, 0);
  EXPECT_EQ(b.result, BTA_OP_MEM_FAIL);
  EXPECT_EQ(b.text, "");
  // Only 1 and 2 name a format. The room is ample here, so the result is a plain failure and not
  // the memory one, again with length 0.
  for (UINT8 format : {0, 3, 0xFF}) {
    b = build(format, {{BTA_OP_VCARD_FN, 0, "A"}});
    EXPECT_EQ(b.result, BTA_OP_FAIL);
    EXPECT_EQ(b.text, "");
  }
}

// Property lists whose every byte must be counted: 3.0 "TYPE=", raw parameter text, the
// media rule writing fewer parameters than are set.
const std::vector<std::vector<Prop>> kTightSets = {
    {{BTA_OP_VCARD_TEL, BTA_OP_TEL_HOME | BTA_OP_TEL_CELL | BTA_OP_TEL_VOICE, "+1 555 0100"},
     {BTA_OP_VCARD_EMAIL, BTA_OP_EMAIL_INTERNET, "j@example.org"},
     {BTA_OP_VCARD_NOTE, 0, "note", "LANGUAGE=en;X-A=1"}},
    {{BTA_OP_VCARD_PHOTO, BTA_OP_ENC_B | BTA_OP_PHOTO_VALUE_URL | BTA_OP_PHOTO_JPEG | BTA_OP_PHOTO_GIF, "u"},
     {BTA_OP_VCARD_SOUND, BTA_OP_ENC_B | BTA_OP_SOUND_BASIC | BTA_OP_SOUND_WAVE, "s"},
     {BTA_OP_VCARD_CALL, 0, "DIALED:20240101T000000"}},
    {{BTA_OP_VCARD_N, 0, "Doe;John"},
     {BTA_OP_VCARD_NOTE, kQp | BTA_OP_CHAR_UTF_8, "a=\r\nb"},
     {BTA_OP_VCARD_ADR, BTA_OP_ADR_HOME | BTA_OP_ADR_POSTAL, ";;1 Road;Town"}},
};

// Every buffer size from 0 to past the need: a short buffer gives result 2 and a card of the
// whole properties that fit, never a byte past the buffer.
TEST_F(VcardTest, EveryBufferSize) {
  // The same sets need different sizes in the two formats, since 3.0 adds "TYPE=" and leaves out
  // the NOTE of the third set, so every expected size is taken from a build and not written down.
  for (UINT8 format : {1, 2}) {
    for (const auto &set : kTightSets) {
      const Built full = build(format, set);
      // Asserted, not just expected: the loops below take their sizes from this text, and a failed
      // build would make them check the wrong range.
      ASSERT_EQ(full.result, BTA_OP_OK) << show(set);
      // One entry more than the set has properties, beginning with the empty 37-byte card. Sizes
      // never shrink along the list; where a property is left out, two neighbours are equal.
      std::vector<std::string> cards;  // the cards of the first k properties
      for (size_t k = 0; k <= set.size(); ++k)
        cards.push_back(build(format, std::vector<Prop>(set.begin(), set.begin() + k)).text);
      // Goes one byte past the exact need, so that a build with room to spare is covered as well
      // as the exact fit.
      for (size_t size = 0; size <= full.text.size() + 1; ++size) {
        SCOPED_TRACE("format " + std::to_string(format) + " size " + std::to_string(size));
        const Built b = build(format, set, static_cast<UINT16>(size));
        if (size < 37) {
          EXPECT_EQ(b.result, BTA_OP_MEM_FAIL);
          EXPECT_EQ(b.text, "");
        } else if (size >= full.text.size()) {
          EXPECT_EQ(b.result, BTA_OP_OK);
          EXPECT_EQ(b.text, full.text);
        } else {
          EXPECT_EQ(b.result, BTA_OP_MEM_FAIL);
          // The longest card of whole lines that fits.
          std::string want;
          // The list is in rising order of size, so the last one that fits is the longest.
          for (const std::string &c : cards)
            if (c.size() <= size) want = c;
          EXPECT_EQ(b.text, want);
        }
      }
    }
  }
}

// A property the build leaves out (filter, 3.0 conflict) takes no room: the card that fits
// the kept ones exactly is built whole.
TEST_F(VcardTest, LeftOutPropertiesTakeNoRoom) {
  // Far longer than the whole expected card, so counting either left-out property against the room
  // would fail the build at once.
  const std::string big(300, 'x');
  // The property to keep stands between the two that go, so a build that gives up at a left-out
  // one would lose FN.
  const std::vector<Prop> set = {{BTA_OP_VCARD_NOTE, BTA_OP_CHAR_UTF_8, big}, {BTA_OP_VCARD_FN, 0, "F"},
                                 {BTA_OP_VCARD_URL, 0, big}};
  const std::string want = kBegin30 + "FN:F\r\n" + kEnd;
  BTA_OpSetCardPropFilterMask(0x2 | 0x20000);  // FN and NOTE: URL is filtered, NOTE conflicts
  // The room is 26 + 6 + 11 = 43 bytes, not one to spare.
  const Built b = build(2, set, static_cast<UINT16>(want.size()));
  EXPECT_EQ(b.result, BTA_OP_OK);
  EXPECT_EQ(b.text, want);
}

// The length the builder checks against the room is what it writes, for each property alone.
TEST_F(VcardTest, PropertyLengthIsExact) {
  // The two builder tables are used directly, below the public call that picks one by format
  // number.
  for (const tBTA_OP_OBJ_TBL *obj : {&bta_op_vcard_21_bld, &bta_op_vcard_30_bld}) {
    for (const auto &set : kTightSets) {
      Props p(set);
      for (const tBTA_OP_PROP &prop : p.v) {
        std::vector<UINT8> buf(1024);
        UINT16 len = 1024;
        // Each property is built into a card of its own, so its line is the only thing beyond the
        // fixed texts. The mask is zero from SetUp, so no filter plays a part.
        ASSERT_EQ(bta_op_build_obj(obj, buf.data(), &len, &prop, 1), BTA_OP_OK);
        // Taking 37 off the card leaves the bytes of this one line. For a property the format
        // leaves out, the card stays at 37 and the computed length must therefore be 0.
        EXPECT_EQ(bta_op_prop_len(obj, &prop), len - 37u) << "id " << prop.name;
      }
    }
  }
}

// The expected properties stand in the order of their lines, as the comparison through `show`
// depends on order.
struct ParseCase {
  const char *what;
  std::string lines;  // after the 2.1 begin text, before the end text
  std::vector<Prop> want;
};

// For properties with a parameter table, such as TEL, unknown parameters are dropped. For those
// without one, such as NOTE, a parameter the parser does not know makes it return the entire
// parameter text raw, including a CHARSET it has also decoded; when all are known there is no raw
// text. Soft breaks and folds are not undone: the value keeps its line ends. The call history line
// gives its type as raw text and the time as value, whereas the builder cases above put both into
// the value.
const std::vector<ParseCase> kParseCases = {
    {"plain", "N:Doe;John\r\nFN:John Doe\r\n", {{BTA_OP_VCARD_N, 0, "Doe;John"}, {BTA_OP_VCARD_FN, 0, "John Doe"}}},
    {"group prefix", "item1.TEL;TYPE=CELL:123\r\n", {{BTA_OP_VCARD_TEL, BTA_OP_TEL_CELL, "123"}}},
    {"NOTE before N", "NOTE:n\r\nNICKNAME:k\r\nN:x\r\n",
     {{BTA_OP_VCARD_NOTE, 0, "n"}, {BTA_OP_VCARD_NICKNAME, 0, "k"}, {BTA_OP_VCARD_N, 0, "x"}}},
    {"a longer name is not a table name", "NAME:x\r\nNOTES:y\r\nTELX;CELL:1\r\nFN:f\r\n",
     {{BTA_OP_VCARD_FN, 0, "f"}}},
    {"names and parameters ignore case", "tel;type=cell;Home:1\r\n",
     {{BTA_OP_VCARD_TEL, BTA_OP_TEL_CELL | BTA_OP_TEL_HOME, "1"}}},
    {"2.1 types", "TEL;HOME;CELL;VOICE:1\r\n",
     {{BTA_OP_VCARD_TEL, BTA_OP_TEL_HOME | BTA_OP_TEL_CELL | BTA_OP_TEL_VOICE, "1"}}},
    {"3.0 type list", "TEL;TYPE=HOME,CELL:1\r\nEMAIL;TYPE=INTERNET;TYPE=PREF:e\r\n",
     {{BTA_OP_VCARD_TEL, BTA_OP_TEL_HOME | BTA_OP_TEL_CELL, "1"},
      {BTA_OP_VCARD_EMAIL, BTA_OP_EMAIL_INTERNET | BTA_OP_EMAIL_PREF, "e"}}},
    {"unknown parameters of a table property", "TEL;X-FOO=1;PAGERS;CELL:1\r\n",
     {{BTA_OP_VCARD_TEL, BTA_OP_TEL_CELL, "1"}}},
    {"encodings are whole tokens", "PHOTO;ENCODING=BASE64;TYPE=JPEG:AA\r\nPHOTO;ENCODING=b;TYPE=GIF:BB\r\n",
     {{BTA_OP_VCARD_PHOTO, BTA_OP_ENC_BASE64 | BTA_OP_PHOTO_JPEG, "AA"},
      {BTA_OP_VCARD_PHOTO, BTA_OP_ENC_B | BTA_OP_PHOTO_GIF, "BB"}}},
    {"media VALUE=URI", "SOUND;VALUE=URI:http://s\r\n", {{BTA_OP_VCARD_SOUND, BTA_OP_SOUND_VALUE_URI, "http://s"}}},
    {"charset", "FN;CHARSET=SHIFT_JIS:x\r\nN;CHARSET=UTF-8:y\r\n",
     {{BTA_OP_VCARD_FN, BTA_OP_CHAR_SHIFT_JIS, "x"}, {BTA_OP_VCARD_N, BTA_OP_CHAR_UTF_8, "y"}}},
    {"raw parameter text of a property without a table",
     "NOTE;LANGUAGE=en;CHARSET=UTF-8;X-A=1:v\r\nORG;X-B:o\r\n",
     {{BTA_OP_VCARD_NOTE, BTA_OP_CHAR_UTF_8, "v", "LANGUAGE=en;CHARSET=UTF-8;X-A=1"},
      {BTA_OP_VCARD_ORG, 0, "o", "X-B"}}},
    {"call history", "X-IRMC-CALL-DATETIME;RECEIVED:20050102T030405\r\n",
     {{BTA_OP_VCARD_CALL, 0, "20050102T030405", "RECEIVED"}}},
    {"quoted-printable soft break stays in the value", "NOTE;ENCODING=QUOTED-PRINTABLE:a=\r\nb\r\nFN:f\r\n",
     {{BTA_OP_VCARD_NOTE, kQp, "a=\r\nb"}, {BTA_OP_VCARD_FN, 0, "f"}}},
    {"without quoted-printable '=' ends nothing", "NOTE:a=\r\nb:c\r\nFN:f\r\n",
     {{BTA_OP_VCARD_NOTE, 0, "a="}, {BTA_OP_VCARD_FN, 0, "f"}}},
    {"folded lines stay in the value", "NOTE:ab\r\n cd\r\n\tef\r\nFN:f\r\n",
     {{BTA_OP_VCARD_NOTE, 0, "ab\r\n cd\r\n\tef"}, {BTA_OP_VCARD_FN, 0, "f"}}},
    {"empty values are not counted", "TEL:\r\nFN:f\r\nN:\r\n", {{BTA_OP_VCARD_FN, 0, "f"}}},
    {"unknown lines are skipped", "X-FOO;A=1:x\r\nREV:2020\r\n\r\nFN:f\r\n", {{BTA_OP_VCARD_FN, 0, "f"}}},
    {"a line without a separator", "JUNK\r\nFN:f\r\n", {{BTA_OP_VCARD_FN, 0, "f"}}},
};

TEST_F(VcardTest, ParseTable) {
  for (const ParseCase &c : kParseCases) {
    SCOPED_TRACE(c.what);
    // The 2.1 begin text is used for all cases, so the 3.0 type lists also show that the parser
    // takes the "TYPE=" form under a 2.1 header.
    const Parsed p = parse(kBegin21 + c.lines + kEnd);
    EXPECT_EQ(p.result, BTA_OP_OK);
    EXPECT_EQ(show(p.props), show(c.want));
  }
}

// Covers where parsing begins and stops: the begin text, the capacity, and texts cut off in the
// middle of a line.
TEST_F(VcardTest, ParseEnds) {
  struct Case {
    const char *what;
    std::string text;
    UINT8 capacity;
    tBTA_OP_STATUS result;
    std::vector<Prop> want;
  };
  // An unknown property longer than 37 bytes by itself. It lifts short texts over the minimum
  // length, so that a case fails or passes for its own reason; "shorter than 37 bytes" goes
  // without it and has 26 + 6 = 32.
  const std::string pad = "X-PAD:0123456789012345678901234567890123456789\r\n";
  // The loop stops at 65472 bytes, 21824 lines. With the begin text, "FN:f" and the end text that
  // makes 65515, still within the 16-bit length the parser takes; without the margin of 64 the
  // cast in `parse` could wrap.
  std::string bare;  // lines without a separator up to the length limit: each is skipped alone
  while (bare.size() < UINT16_MAX - 64) bare += "A\r\n";
  // A full array is no error: parsing stops and reports success, even with capacity 0. A cut-off
  // line counts only if its value has begun, so "NOTE:last" is returned while "TEL;CELL;HOME"
  // without a colon is not.
  const std::vector<Case> cases = {
      {"shorter than 37 bytes", "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:f\r\n", 20, BTA_OP_FAIL, {}},
      {"no begin text", "BEGIN:VCARD\r\nVERSION:4.0\r\n" + pad + "FN:f\r\n" + kEnd, 20, BTA_OP_FAIL, {}},
      {"begin not at a line start", "X:BEGIN:VCARD\r\nVERSION:2.1\r\n" + pad + "FN:f\r\n", 20, BTA_OP_FAIL, {}},
      {"begin after other lines", "X-A:1\r\n" + kBegin21 + "FN:f\r\n" + kEnd, 20, BTA_OP_OK,
       {{BTA_OP_VCARD_FN, 0, "f"}}},
      {"3.0 begin", kBegin30 + "FN:f\r\n" + kEnd, 20, BTA_OP_OK, {{BTA_OP_VCARD_FN, 0, "f"}}},
      {"capacity reached", kBegin21 + "FN:a\r\nN:b\r\nORG:c\r\n" + kEnd, 2, BTA_OP_OK,
       {{BTA_OP_VCARD_FN, 0, "a"}, {BTA_OP_VCARD_N, 0, "b"}}},
      {"capacity 0", kBegin21 + "FN:a\r\n" + kEnd, 0, BTA_OP_OK, {}},
      {"value runs to the end of the text", kBegin21 + pad + "NOTE:last", 20, BTA_OP_OK,
       {{BTA_OP_VCARD_NOTE, 0, "last"}}},
      {"parameters run to the end of the text", kBegin21 + "FN:a\r\n" + pad + "TEL;CELL;HOME", 20, BTA_OP_OK,
       {{BTA_OP_VCARD_FN, 0, "a"}}},
      {"group prefix at the end of the text", kBegin21 + pad + "FN:a\r\nitem1.", 20, BTA_OP_OK,
       {{BTA_OP_VCARD_FN, 0, "a"}}},
      {"soft break at the end of the text", kBegin21 + pad + "NOTE;ENCODING=QUOTED-PRINTABLE:a=\r\n", 20,
       BTA_OP_OK, {{BTA_OP_VCARD_NOTE, kQp, "a=\r\n"}}},
      {"lines without a separator up to the text's limit", kBegin21 + bare + "FN:f\r\n" + kEnd, 20, BTA_OP_OK,
       {{BTA_OP_VCARD_FN, 0, "f"}}},
      {"a folded line without a separator", kBegin21 + "JUNK\r\n more\r\n\r\nFN:f\r\n" + kEnd, 20, BTA_OP_OK,
       {{BTA_OP_VCARD_FN, 0, "f"}}},
      // The two limits docs/vcard.md tells callers about.
      {"a second card adds its properties", kBegin21 + "FN:a\r\n" + kEnd + kBegin30 + "N:b\r\n" + kEnd, 20,
       BTA_OP_OK, {{BTA_OP_VCARD_FN, 0, "a"}, {BTA_OP_VCARD_N, 0, "b"}}},
      {"a bare QUOTED-PRINTABLE is raw text", kBegin21 + "NOTE;QUOTED-PRINTABLE:a=\r\nb:c\r\n" + kEnd, 20,
       BTA_OP_OK, {{BTA_OP_VCARD_NOTE, 0, "a=", "QUOTED-PRINTABLE"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Parsed p = parse(c.text, c.capacity);
    EXPECT_EQ(p.result, c.result);
    // The failing cases expect an empty list, so on failure the parser must also set the count to
    // 0 and not leave the capacity in it.
    EXPECT_EQ(show(p.props), show(c.want));
  }
}

// The parser table is picked from the begin lines, and the test compares table addresses.
TEST_F(VcardTest, VersionOfTheBeginLines) {
  const std::string body = "FN:f\r\n" + kEnd;
  const std::string t21 = kBegin21 + body, t30 = kBegin30 + body, both = kBegin30 + body + kBegin21 + body;
  // The returned pointer is to a table and not into the text, so handing in a temporary string is
  // fine.
  auto obj = [](const std::string &t) {
    return bta_op_vcard_prs_obj(reinterpret_cast<const UINT8 *>(t.data()), static_cast<UINT16>(t.size()));
  };
  EXPECT_EQ(obj(t21), &bta_op_vcard_21_prs);
  EXPECT_EQ(obj(t30), &bta_op_vcard_30_prs);
  EXPECT_EQ(obj(both), &bta_op_vcard_21_prs);  // 2.1 is looked for first
  // A version that is neither 2.1 nor 3.0 has no table, and the null pointer is the caller's sign
  // to fail.
  EXPECT_EQ(obj("BEGIN:VCARD\r\nVERSION:4.0\r\n" + body), nullptr);
}

// Every prefix of a card in an exactly sized buffer: values and parameter texts stay inside it.
TEST_F(VcardTest, EveryPrefix) {
  // Five properties that bring in the parser's look-ahead paths: a group prefix, a soft break, a
  // fold, an empty line and a raw parameter text. Cutting at every byte ends the text inside each
  // of them once.
  const std::string text = kBegin21 +
                           "item1.TEL;TYPE=CELL:123\r\nNOTE;ENCODING=QUOTED-PRINTABLE;X-Y:a=\r\nb\r\n"
                           "PHOTO;ENCODING=BASE64;TYPE=JPEG:AAAA\r\n BBBB\r\n\r\nX-IRMC-CALL-DATETIME;MISSED:1\r\n"
                           "ADR;HOME,WORK:;;x\r\n" +
                           kEnd;
  size_t most = 0;
  // The bounds are checked inside `parse`; the loop only has to supply the cuts, from the empty
  // text up to the whole card.
  for (size_t n = 0; n <= text.size(); ++n) most = std::max(most, parse(text.substr(0, n)).props.size());
  // Guards against an empty pass: a parser that returned nothing would satisfy every bounds check,
  // so at least one prefix has to yield all five.
  EXPECT_EQ(most, 5u);
}

TEST_F(VcardTest, RoundTrip) {
  // Only properties that both formats write in full and the parser gives back unchanged. A charset
  // or quoted-printable would vanish in 3.0, and a call history entry would come back split into
  // value and raw text.
  const std::vector<Prop> set = {
      {BTA_OP_VCARD_N, 0, "Doe;John;;;"},
      {BTA_OP_VCARD_TEL, BTA_OP_TEL_WORK | BTA_OP_TEL_VOICE, "+1 555 0100"},
      {BTA_OP_VCARD_EMAIL, BTA_OP_EMAIL_PREF, "j@example.org"},
      {BTA_OP_VCARD_ADR, BTA_OP_ADR_DOM | BTA_OP_ADR_PARCEL, ";;Main St;Town;;;"},
      {BTA_OP_VCARD_PHOTO, BTA_OP_ENC_B | BTA_OP_PHOTO_GIF, "R0lG"},
      {BTA_OP_VCARD_URL, 0, "http://example.org/"},
      {BTA_OP_VCARD_BDAY, 0, "1970-01-01"},
      {BTA_OP_VCARD_TITLE, 0, "Engineer", "LANGUAGE=en"},
  };
  for (UINT8 format : {1, 2}) {
    SCOPED_TRACE(format);
    const Built b = build(format, set);
    // A failed build would leave a partial card, and comparing its parse would only hide the real
    // cause.
    ASSERT_EQ(b.result, BTA_OP_OK);
    const Parsed p = parse(b.text);
    EXPECT_EQ(p.result, BTA_OP_OK);
    EXPECT_EQ(show(p.props), show(set));
  }
}

// Looks up a value by property name in an array already parsed.
TEST_F(VcardTest, GetCardProperty) {
  // Id 16 lies past the name table and ends the search, so ORG behind it is not found even with a
  // count of 5, while the three entries before it are.
  Props p({{BTA_OP_VCARD_N, 0, "Doe"}, {BTA_OP_VCARD_NOTE, 0, "a note"}, {BTA_OP_VCARD_TEL, 0, "123"},
           {16, 0, "past"}, {BTA_OP_VCARD_ORG, 0, "Org"}});
  // `num` is how many entries the lookup may see and `room` the size of the output buffer.
  struct Case {
    const char *name;
    UINT8 num;
    UINT16 room;
    tBTA_OP_STATUS result;
    std::string value;
  };
  // TEL is the third entry, so a count of 2 hides it. Names match whole and without regard to
  // case: "note" is found, "NAME" does not match N. "a note" has 6 bytes and fits a room of 6, so
  // no terminator is written; a room of 5 fails and copies nothing.
  const Case cases[] = {
      {"N", 5, 64, BTA_OP_OK, "Doe"},       {"note", 5, 64, BTA_OP_OK, "a note"},
      {"TEL", 5, 64, BTA_OP_OK, "123"},     {"TEL", 2, 64, BTA_OP_FAIL, ""},
      {"ORG", 5, 64, BTA_OP_FAIL, ""},      {"NAME", 5, 64, BTA_OP_FAIL, ""},
      {"", 5, 64, BTA_OP_FAIL, ""},         {"N", 0, 64, BTA_OP_FAIL, ""},
      {"NOTE", 5, 6, BTA_OP_OK, "a note"},  {"NOTE", 5, 5, BTA_OP_MEM_FAIL, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + std::to_string(c.num) + "/" + std::to_string(c.room));
    std::vector<UINT8> out(c.room);
    UINT16 len = c.room;
    EXPECT_EQ(BTA_OpGetCardProperty(out.data(), &len, p.v.data(), c.num, c.name), c.result);
    // The length is used on failure as well, so a failed lookup has to set it to 0; otherwise the
    // zero bytes of the buffer would show up here.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data()), len), c.value);
  }
}

TEST_F(VcardTest, Strnicmp) {
  // The bound of 3 keeps the semicolon out of the comparison, which is what matching a name in
  // front of its parameters needs.
  EXPECT_EQ(bta_op_strnicmp("tel", "TEL;", 3), 0);
  // The second string ends first, so its terminator is compared with "L" and differs.
  EXPECT_NE(bta_op_strnicmp("TEL", "TE", 3), 0);
  EXPECT_EQ(bta_op_strnicmp("N", "N", 5), 0);  // stops at the end of the first string
  // The sign counts too, not only equal or different.
  EXPECT_LT(bta_op_strnicmp("A", "b", 1), 0);
}

}  // namespace
