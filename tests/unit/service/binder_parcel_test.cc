/*
 * Fixes the byte layout of Parcel and the text forms of Parcel and String16 by comparing them with
 * literal values. Parcels are filled by the write calls or by setData, which takes raw bytes and
 * the offsets of binder records, and are then checked through their bytes, reads and position.
 * Malformed parcels must be refused without moving the position or keeping data. The String16
 * tests convert between UTF-8 and UTF-16 in both directions, broken sequences included.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binder_parcel.h"
#include "binder_service_manager.h"
#include "binder_string16.h"
#include "binder_text_output.h"
#include "service_cmd.h"

using binder::Parcel;
using binder::String16;

namespace {

std::vector<uint8_t> bytes_of(const Parcel &p) { return {p.data(), p.data() + p.dataSize()}; }

TEST(Parcel, EncodingIsFrozen) {
  Parcel p;
  ASSERT_EQ(p.writeInterfaceToken(String16("a.I")), binder::OK);
  ASSERT_EQ(p.writeInt32(-2), binder::OK);
  ASSERT_EQ(p.writeString16(String16("")), binder::OK);
  ASSERT_EQ(p.writeNullString16(), binder::OK);
  ASSERT_EQ(p.writeStrongBinder(nullptr), binder::OK);
  ASSERT_EQ(p.writeString16(String16("xy")), binder::OK);
  const std::vector<uint8_t> want = {
      0, 0, 0, 0,                                  // token: int32 0
      3, 0, 0, 0, 'a', 0, '.', 0, 'I', 0, 0, 0,    // "a.I", 0 unit (already aligned)
      0xFE, 0xFF, 0xFF, 0xFF,                      // -2
      0, 0, 0, 0, 0, 0, 0, 0,                      // "": count 0, 0 unit, padding
      0xFF, 0xFF, 0xFF, 0xFF,                      // null string
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // null binder record
      2, 0, 0, 0, 'x', 0, 'y', 0, 0, 0, 0, 0,      // "xy", 0 unit, padding
  };
  EXPECT_EQ(bytes_of(p), want);
  // The binder record starts after 4 + 12 + 4 + 8 + 4 = 32 bytes: the token's int and string, -2,
  // the empty string and the null string.
  EXPECT_EQ(p.objects(), std::vector<uint32_t>{32});
  EXPECT_EQ(p.dataSize() % 4, 0u);
}

TEST(Parcel, ReadsBackWhatWasWritten) {
  Parcel p;
  p.writeInterfaceToken(String16("d"));
  p.writeString16(String16(""));
  p.writeNullString16();
  p.writeInt32(42);
  Parcel q;
  // The second parcel gets only the raw bytes, so nothing but the encoding carries the values
  // over. The interface token reads back as a plain int 0 followed by a string.
  ASSERT_EQ(q.setData(p.data(), p.dataSize(), nullptr, 0), binder::OK);
  EXPECT_EQ(q.readInt32(), 0);
  EXPECT_EQ(q.readString16(), String16("d"));
  String16 s;
  // Starts as true so that the false expected for the empty string has to come from the call.
  bool is_null = true;
  ASSERT_EQ(q.readString16(&s, &is_null), binder::OK);
  EXPECT_FALSE(is_null);
  ASSERT_EQ(q.readString16(&s, &is_null), binder::OK);
  EXPECT_TRUE(is_null);
  EXPECT_EQ(q.readInt32(), 42);
  int32_t v;
  EXPECT_EQ(q.readInt32(&v), binder::NOT_ENOUGH_DATA);
}

// Raw parcel bytes that do not hold a readable string at position 0.
struct BadString {
  const char *what;
  std::vector<uint8_t> data;
};

// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes.
void PrintTo(const BadString &c, std::ostream *os) { *os << c.what; }

class ReadString16Bad : public ::testing::TestWithParam<BadString> {};

TEST_P(ReadString16Bad, FailsAndKeepsPosition) {
  Parcel p;
  ASSERT_EQ(p.setData(GetParam().data.data(), GetParam().data.size(), nullptr, 0), binder::OK);
  String16 s;
  EXPECT_NE(p.readString16(&s), binder::OK);
  EXPECT_EQ(p.dataPosition(), 0u);
  // The form that returns the string has no status to give, so the same bad bytes yield an empty
  // string.
  EXPECT_TRUE(p.readString16().empty());
}

// NegativeCount uses -2 because -1 is the valid null string. For HugeCount, adding the zero unit
// and doubling, (0x7FFFFFFF + 1) * 2, would wrap to 0 in 32 bits and slip past a size check. In
// NoRoomForZeroUnit the two units fill the data exactly, leaving no place for the zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadString16Bad,
    ::testing::Values(BadString{"Empty", {}},
                      BadString{"NegativeCount", {0xFE, 0xFF, 0xFF, 0xFF}},
                      BadString{"CountPastEnd", {2, 0, 0, 0, 'a', 0, 0, 0}},
                      BadString{"HugeCount", {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}},
                      BadString{"NoZeroUnit", {1, 0, 0, 0, 'a', 0, 'b', 0}},
                      BadString{"NoRoomForZeroUnit", {2, 0, 0, 0, 'a', 0, 'b', 0}}),
    [](const auto &info) { return info.param.what; });

TEST(Parcel, SetDataRefusesBadShapes) {
  std::vector<uint8_t> d(48, 0);
  // A binder record takes 16 bytes, so offset 36 would end at 52 of 48 and offsets 0 and 8
  // overlap. Offset 0xFFFFFFF0 plus 16 wraps to 0 in 32 bits, which a plain end check would
  // accept.
  struct Case {
    size_t size;
    std::vector<uint32_t> objects;
  } cases[] = {
      {47, {}},        // not a multiple of 4
      {48, {2}},       // unaligned object
      {48, {36}},      // record runs past the end
      {48, {0, 8}},    // overlapping records
      {48, {16, 0}},   // out of order
      {48, {0xFFFFFFF0u}},
  };
  for (const Case &c : cases) {
    Parcel p;
    EXPECT_EQ(p.setData(d.data(), c.size, c.objects.data(), c.objects.size()), binder::BAD_VALUE)
        << c.size << " " << (c.objects.empty() ? 0 : c.objects[0]);
    EXPECT_EQ(p.dataSize(), 0u);
  }
  Parcel ok;
  // Records may touch: three of 16 bytes fill the 48 exactly.
  std::vector<uint32_t> objs = {0, 16, 32};
  EXPECT_EQ(ok.setData(d.data(), d.size(), objs.data(), objs.size()), binder::OK);
}

TEST(Parcel, OnlyANullBinderCanBeWritten) {
  struct Dummy : binder::IBinder {
    binder::status_t transact(uint32_t, const Parcel &, Parcel *, uint32_t) override {
      return binder::OK;
    }
  };
  Parcel p;
  EXPECT_EQ(p.writeStrongBinder(std::make_shared<Dummy>()), binder::INVALID_OPERATION);
  // The refusal comes before anything is written, so the parcel is still empty.
  EXPECT_EQ(p.dataSize(), 0u);
}

TEST(ParcelText, FormIsFrozen) {
  EXPECT_EQ(Parcel().toText(), "Parcel(empty)");
  Parcel p;
  p.writeInterfaceToken(String16("a.I"));
  p.writeInt32(0x12345678);
  p.writeStrongBinder(nullptr);
  // Words are printed as 32-bit values but the text column follows byte order, so 0x12345678 reads
  // 'xV4.'. The object offset is 4 + 12 + 4 = 20, or 0x14.
  EXPECT_EQ(p.toText(),
            "Parcel(\n"
            "  0x00000000: 00000000 00000003 002e0061 00000049 '........a...I...'\n"
            "  0x00000010: 12345678 00000000 00000000 00000000 'xV4.............'\n"
            "  0x00000020: 00000000                            '....'\n"
            "  objects: 0x00000014\n"
            ")");
  binder::BufferTextOutput out;
  out << "Result: " << Parcel() << "\n";
  EXPECT_EQ(out.str(), "Result: Parcel(empty)\n");
}

// In the overlong, surrogate and out-of-range cases there is one U+FFFD per byte, so ED A0 80
// gives three. The pair D83D DE00 stands for U+1F600: less 0x10000 that is 0xF600, whose upper ten
// bits are 0x3D and lower ten 0x200.
TEST(String16, FromUtf8) {
  struct Case {
    const char *text;
    std::u16string units;
  } cases[] = {
      {"hi", u"hi"},
      {"caf\xC3\xA9", u"caf\u00e9"},
      {"\xE2\x82\xAC", u"\u20ac"},
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},            // outside the BMP: a surrogate pair
      {"a\xC3", u"a\xFFFD"},                           // cut short
      {"\xC0\x80", u"\xFFFD\xFFFD"},                   // overlong
      {"\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},         // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},  // past U+10FFFF
      {"\xFF" "a", u"\xFFFD" "a"},
  };
  for (const Case &c : cases) EXPECT_EQ(String16(c.text).units(), c.units) << c.text;
}

TEST(String16, ToUtf8) {
  EXPECT_EQ(String16(u"caf\u00e9 \u20ac \xD83D\xDE00").toUtf8(),
            "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
  // A surrogate without its partner becomes U+FFFD, which is EF BF BD in UTF-8, and the unit after
  // it is kept.
  EXPECT_EQ(String16(std::u16string(u"\xD800x")).toUtf8(), "\xEF\xBF\xBDx");
  EXPECT_EQ(String16(std::u16string(u"\xDC00")).toUtf8(), "\xEF\xBF\xBD");
}

// Units above 7F are dropped without a replacement, so both halves of the surrogate pair vanish.
// The expected literal is split because b would otherwise be read as another hex digit of the
// escape.
TEST(String16, ToolTextKeepsOnlyUnitsUpTo7F) {
  EXPECT_EQ(service_text_from16(String16(std::u16string(u"a\u007f\u0080\u00c9b\xD83D\xDE00"))),
            "a\x7f" "b");
}

}  // namespace
