// Tagged fields: reading off the front of a body, and writing.
#include <gtest/gtest.h>

#include "mobex_tag.h"
#include "mobex_test_util.h"

using namespace mobextest;

namespace {

// Owns one ByteBuffer from construction to destruction, so a failed expectation cannot leak it.
struct Buf {
  explicit Buf(const Bytes &b = {}) {
    // 16 is only the starting capacity: WrittenFieldsReadBack puts 48 bytes into such a buffer, so
    // it has to grow.
    mxcBufferCreate(&buf, 16);
    if (!b.empty()) mxcBufferAppend(buf, b.data(), static_cast<uint32_t>(b.size()));
  }
  ~Buf() { mxcBufferFree(buf); }
  Bytes bytes() const {
    const uint8_t *p = mxcBufferGetData(buf, 0);
    return p ? Bytes(p, p + mxcBufferGetSize(buf)) : Bytes{};
  }
  ByteBuffer *buf = nullptr;
};

// The low half of a tag is the id and the high half its type: 0x8108 for a u32, 0x8104 for a u16,
// 0x8102 for a byte, 0x8101 for text and 0x8100 for raw data. An id that is not in the table gives
// 0.
TEST(MObexTag, TableGivesEachIdItsTag) {
  EXPECT_EQ(smldsMObexTagOf(0x0201), 0x81080201u);
  EXPECT_EQ(smldsMObexTagOf(0x0215), 0x81000215u);
  EXPECT_EQ(smldsMObexTagOf(0x0221), 0x81010221u);
  EXPECT_EQ(smldsMObexTagOf(0x7F04), 0x81027F04u);
  EXPECT_EQ(smldsMObexTagOf(0x0212), 0x81040212u);
  EXPECT_EQ(smldsMObexTagOf(0x0216), 0u);
  // Compares each pair once. A repeated id would leave its tag ambiguous.
  for (size_t i = 0; i < kMObexTags.size(); ++i)
    for (size_t j = i + 1; j < kMObexTags.size(); ++j) EXPECT_NE(kMObexTags[i].id, kMObexTags[j].id);
}

struct ReadCase {
  const char *what;
  uint16_t id;
  Bytes body;
  MObexTagRead result;
  uint32_t number;
  std::string text;
  // Shows what the read consumed: the whole field after kRead (for raw data just its header),
  // nothing after kAbsent or kMalformed.
  size_t left;  // bytes left in the body afterwards
};

TEST(MObexTag, ReadTable) {
  // In the first row 9 bytes come in, tag and value take 8, and 1 is left. A text length L covers
  // two bytes ahead of the text, so L = 5 leaves 3 for "abc". With L = 6 and "a", zero, "bc", the
  // text ends at the zero but all 6 bytes are consumed.
  const ReadCase cases[] = {
      {"u32", 0x0201, Fields().u32(0x81080201).u32(501).u8(9), MObexTagRead::kRead, 501, "", 1},
      {"byte", 0x7F04, Fields().u32(0x81027F04).u8(3), MObexTagRead::kRead, 3, "", 0},
      {"u16", 0x0212, Fields().u32(0x81040212).u16(0xBEEF), MObexTagRead::kRead, 0xBEEF, "", 0},
      {"other tag first", 0x0202, Fields().u32(0x81080201).u32(1), MObexTagRead::kAbsent, 0, "", 8},
      {"empty body", 0x0202, {}, MObexTagRead::kAbsent, 0, "", 0},
      {"text", 0x0221, Fields().u32(0x81010221).u32(5).u16(2).text("hi").u8(0).u8(7),
       MObexTagRead::kRead, 0, "hi", 1},
      {"length 3 is an empty text", 0x0221, Fields().u32(0x81010221).u32(3).u16(2).u8(0),
       MObexTagRead::kRead, 0, "", 0},
      {"text stops at its NUL", 0x0206, Fields().u32(0x81010206).u32(6).u16(2).text("a").u8(0).text("bc"),
       MObexTagRead::kRead, 0, "a", 0},
      {"text without NUL keeps L - 2 bytes", 0x0206, Fields().u32(0x81010206).u32(5).u16(2).text("abc"),
       MObexTagRead::kRead, 0, "abc", 0},
      {"length 2", 0x0221, Fields().u32(0x81010221).u32(2).u16(2), MObexTagRead::kMalformed, 0, "", 10},
      {"text past the body", 0x0221, Fields().u32(0x81010221).u32(40).u16(2).text("short"),
       MObexTagRead::kMalformed, 0, "", 15},
      {"huge length", 0x0221, Fields().u32(0x81010221).u32(0xFFFFFFFF).u16(2),
       MObexTagRead::kMalformed, 0, "", 10},
      {"u32 cut", 0x0201, Fields().u32(0x81080201).u16(1), MObexTagRead::kMalformed, 0, "", 6},
      {"raw leaves the data", 0x0215, Fields().u32(0x81000215).u32(3).text("xyz"), MObexTagRead::kRead, 3, "", 3},
  };
  for (const ReadCase &c : cases) {
    Buf b(c.body);
    // Fresh outputs for each row: a value from the row before cannot pass for a result, and a
    // failed read must leave them at 0 and empty.
    uint32_t number = 0;
    std::string text;
    EXPECT_EQ(smldsMObexTagRead(b.buf, c.id, &number, &text), c.result) << c.what;
    EXPECT_EQ(number, c.number) << c.what;
    EXPECT_EQ(text, c.text) << c.what;
    EXPECT_EQ(mxcBufferGetSize(b.buf), c.left) << c.what;
  }
}

TEST(MObexTag, WrittenFieldsReadBack) {
  Buf out;
  smldsMObexTagPutNumber(out.buf, 0x0218, 1);
  smldsMObexTagPutNumber(out.buf, 0x0201, 777);
  smldsMObexTagPutText(out.buf, 0x0221, "hello");
  // A null text is written like an empty one, with length 3: the two-byte 2 and the closing zero.
  smldsMObexTagPutText(out.buf, 0x0205, nullptr);
  // Writes just the tag and the length 2; the data itself would be appended by the caller.
  smldsMObexTagPutRawHeader(out.buf, 0x0215, 2);
  EXPECT_EQ(out.bytes(), (Bytes(Fields()
                                    .u32(0x81020218).u8(1)
                                    .u32(0x81080201).u32(777)
                                    .u32(0x81010221).u32(8).u16(2).text("hello").u8(0)
                                    .u32(0x81010205).u32(3).u16(2).u8(0)
                                    .u32(0x81000215).u32(2))));
  uint32_t n = 0;
  std::string t;
  // Fields are read in the order they were written, since a read looks only at the front of the
  // buffer.
  EXPECT_EQ(smldsMObexTagRead(out.buf, 0x0218, &n), MObexTagRead::kRead);
  EXPECT_EQ(smldsMObexTagRead(out.buf, 0x0201, &n), MObexTagRead::kRead);
  EXPECT_EQ(n, 777u);
  EXPECT_EQ(smldsMObexTagRead(out.buf, 0x0221, nullptr, &t), MObexTagRead::kRead);
  EXPECT_EQ(t, "hello");
  // t still holds "hello" here, so the empty result proves that the read overwrites it.
  EXPECT_EQ(smldsMObexTagRead(out.buf, 0x0205, nullptr, &t), MObexTagRead::kRead);
  EXPECT_EQ(t, "");
}

}  // namespace
