// Peer texts: UTF-16BE and UTF-32BE to UTF-8, bad units, control characters and
// the 500-byte cut.
#include "avct_text.h"

#include <gtest/gtest.h>

#include "trace3_capture.h"

namespace {

// Checks the conversion of peer text in ASCII, UTF-8, UTF-16BE and UTF-32BE to terminated UTF-8.
// Table rows go through one helper that also verifies the returned length, while the remaining
// tests cover the output limit and a buffer too small for a character. The literal here is split
// before the "e" because a hex escape would otherwise take that letter as another digit.
const std::string kGruesse = "Gr\xC3\xBC\xC3\x9F" "e";
const std::string kNote = "\xF0\x9F\x8E\xB5";  // U+1F3B5
// U+FFFD, the replacement character, stands in the output for each malformed unit.
const std::string kFffd = "\xEF\xBF\xBD";

std::string conv(const std::vector<uint8_t> &in, uint16_t cs) {
  char out[AVCT_TEXT_BUF];
  size_t n = avct_text_to_utf8(in.data(), in.size(), cs, out, sizeof(out));
  // The length excludes the terminator, and equality with strlen also proves that no NUL from the
  // input got into the text.
  EXPECT_EQ(n, std::strlen(out));
  return std::string(out, n);
}

// The pair D83C DFB5 gives 0x10000 + (0x3C << 10) + 0x3B5 = 0x1F3B5. A lone surrogate costs only
// its own unit, so the "A" or "B" after it survives. Leftover bytes of a cut unit yield one
// replacement character, and control characters become dots.
TEST(AvctText, Conversions) {
  struct {
    const char *name;
    const char *hex;
    uint16_t cs;
    std::string want;
  } rows[] = {
      {"UTF-16BE umlauts", "00 47 00 72 00 fc 00 df 00 65", AVCT_CHARSET_UTF16, kGruesse},
      {"UTF-16BE surrogate pair", "d8 3c df b5", AVCT_CHARSET_UTF16, kNote},
      {"UTF-32BE umlauts", "00000047 00000072 000000fc 000000df 00000065", AVCT_CHARSET_UTF32,
       kGruesse},
      {"UTF-32BE beyond the BMP", "0001f3b5", AVCT_CHARSET_UTF32, kNote},
      {"lone high surrogate", "d8 3c 00 41", AVCT_CHARSET_UTF16, kFffd + "A"},
      {"high surrogate at the end", "00 41 d8 3c", AVCT_CHARSET_UTF16, "A" + kFffd},
      {"lone low surrogate", "dc 00 00 42", AVCT_CHARSET_UTF16, kFffd + "B"},
      {"odd byte count", "00 41 00", AVCT_CHARSET_UTF16, "A" + kFffd},
      {"cut UTF-32 unit", "00 00 00 41 00 00", AVCT_CHARSET_UTF32, "A" + kFffd},
      {"UTF-32 above U+10FFFF", "00 11 00 00", AVCT_CHARSET_UTF32, kFffd},
      {"UTF-32 surrogate value", "00 00 d8 00", AVCT_CHARSET_UTF32, kFffd},
      {"UTF-16 NUL and line break", "00 61 00 00 00 0a 00 62", AVCT_CHARSET_UTF16, "a..b"},
      {"ASCII line break", "61 0a 62", AVCT_CHARSET_ASCII, "a.b"},
      {"UTF-8 as it is", "47 72 c3 bc c3 9f 65", AVCT_CHARSET_UTF8, kGruesse},
      {"empty", "", AVCT_CHARSET_UTF16, ""},
  };
  for (const auto &r : rows) EXPECT_EQ(conv(hex_bytes(r.hex), r.cs), r.want) << r.name;
}

TEST(AvctText, CutAt500BytesNeverSplitsACharacter) {
  std::vector<uint8_t> ascii(600, 'x');
  EXPECT_EQ(conv(ascii, AVCT_CHARSET_ASCII), std::string(500, 'x'));

  // U+20AC is 3 bytes of UTF-8: 166 whole characters fit in 500 bytes.
  std::string euro = "\xE2\x82\xAC";
  std::string want;
  // 166 * 3 is 498; another character would need 501 bytes, so two bytes stay unused.
  for (int i = 0; i < 166; ++i) want += euro;
  std::vector<uint8_t> u16, u32, u8;
  // 300 characters would make 900 bytes of UTF-8, so each encoding runs into the cut.
  for (int i = 0; i < 300; ++i) {
    u16.insert(u16.end(), {0x20, 0xAC});
    u32.insert(u32.end(), {0x00, 0x00, 0x20, 0xAC});
    u8.insert(u8.end(), euro.begin(), euro.end());
  }
  EXPECT_EQ(conv(u16, AVCT_CHARSET_UTF16), want);
  EXPECT_EQ(conv(u32, AVCT_CHARSET_UTF32), want);
  EXPECT_EQ(conv(u8, AVCT_CHARSET_UTF8), want);

  // Four-byte characters: 125 fill exactly 500 bytes.
  std::vector<uint8_t> notes;
  for (int i = 0; i < 200; ++i) notes.insert(notes.end(), {0xD8, 0x3C, 0xDF, 0xB5});
  EXPECT_EQ(conv(notes, AVCT_CHARSET_UTF16).size(), 500u);
}

TEST(AvctText, SmallBufferIsTerminated) {
  char out[4];
  std::vector<uint8_t> in = hex_bytes("d8 3c df b5");
  // The character needs four bytes plus the terminator, one more than the buffer holds, so nothing
  // of it is written.
  EXPECT_EQ(avct_text_to_utf8(in.data(), in.size(), AVCT_CHARSET_UTF16, out, sizeof(out)), 0u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(avct_text_to_utf8(nullptr, 5, AVCT_CHARSET_UTF16, out, sizeof(out)), 0u);
}

}  // namespace
