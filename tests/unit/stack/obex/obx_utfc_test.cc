// UTF-8 and UTF-16 conversion and the 8-bit text helpers.
#include <cstdio>
#include <string>

#include "kit_hex.h"
#include "obx_fixture.h"

namespace {

using U16 = std::vector<uint16_t>;

// Joins the units as four-digit uppercase hex with single spaces, so {0x61, 0} reads "0061 0000"
// and n of 0 gives an empty string. The longest piece is a space, four digits and the NUL, 6
// bytes, which fits in b.
std::string hex16(const uint16_t *p, size_t n) {
  std::string s;
  char b[8];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%s%04X", i ? " " : "", p[i]);
    s += b;
  }
  return s;
}

// The size counts the terminator, so size 4 leaves room for 3 bytes of "abcd". A code point is
// written whole or not at all: 'a' and the two bytes of 0xE9 need 4 bytes with the terminator, so
// size 3 keeps only "61".
TEST(ObxUtfc, Utf16To8) {
  struct {
    const char *what;
    U16 in;
    uint16_t size;
    const char *out;  // hex of the bytes before the terminator
  } cases[] = {
      {"e acute", {0x00E9}, 16, "C3 A9"},
      {"surrogate pair", {0xD83D, 0xDE00}, 16, "F0 9F 98 80"},
      {"cut at the buffer", {'a', 'b', 'c', 'd'}, 4, "61 62 63"},
      {"a 2-byte code point that does not fit", {'a', 0xE9}, 3, "61"},
      {"a 0 unit ends", {'a', 0, 'b'}, 16, "61"},
      {"high surrogate last", {'a', 0xD800}, 16, "61"},
      {"high surrogate and no low one: both dropped", {0xD800, 'x', 'y'}, 16, "79"},
      {"lone low surrogate: 3 bytes", {0xDC00}, 16, "ED B0 80"},
      {"3-byte code point", {0x20AC}, 16, "E2 82 AC"},
      {"no units", {}, 16, ""},
  };
  for (auto &c : cases) {
    uint8_t out[16];
    // Filled with a non-zero byte so that the check of out[n] proves a terminator was written.
    std::memset(out, 0xEE, sizeof out);
    uint16_t n = utfc_16_to_8(out, c.size, c.in.data(), static_cast<uint16_t>(c.in.size()));
    EXPECT_EQ(kit::hex(out, n), c.out) << c.what;
    EXPECT_EQ(out[n], 0) << c.what;
    EXPECT_LT(n, c.size) << c.what;
  }
  // With size 0 there is no room even for the terminator, so the byte must stay as it was.
  uint8_t none = 0xEE;
  EXPECT_EQ(utfc_16_to_8(&none, 0, U16{'a'}.data(), 1), 0);
  EXPECT_EQ(none, 0xEE);
}

// Unlike utfc_16_to_8, the result here counts the 0 unit. The surrogate pair needs 3 units with
// it, so size 2 yields the 0 unit alone and no half pair.
TEST(ObxUtfc, Utf8To16) {
  struct {
    const char *what;
    // Some inputs are split into two literals because a hex escape takes in every hex digit after
    // it: "\x80A" would be read as one escape.
    const char *in;
    uint16_t size;
    const char *out;  // units written, the 0 unit included
  } cases[] = {
      {"A in 2 units", "A", 2, "0041 0000"},
      {"A in 1 unit", "A", 1, "0000"},
      {"continuation byte skipped", "\x80" "A", 8, "0041 0000"},
      {"sequence past the end", "a\xE2\x82", 8, "0061 0000"},
      {"4-byte code point", "\xF0\x9F\x98\x80", 8, "D83D DE00 0000"},
      {"pair without room", "\xF0\x9F\x98\x80", 2, "0000"},
      {"encoded surrogate dropped", "\xED\xA0\x80" "b", 8, "0062 0000"},
      {"U+10FFFF dropped", "\xF4\x8F\xBF\xBF" "c", 8, "0063 0000"},
      {"euro", "\xE2\x82\xAC", 8, "20AC 0000"},
  };
  for (auto &c : cases) {
    uint16_t out[8];
    uint16_t n = utfc_8_to_16(out, c.size, reinterpret_cast<const uint8_t *>(c.in));
    EXPECT_EQ(hex16(out, n), c.out) << c.what;
  }
  uint16_t none = 0xEEEE;
  EXPECT_EQ(utfc_8_to_16(&none, 0, reinterpret_cast<const uint8_t *>("a")), 0);
  EXPECT_EQ(none, 0xEEEE);
}

// Our UTF-8 to UTF-16 conversion agrees with python3's codecs for well-formed text.
TEST(ObxUtfc, AgreesWithPythonCodecs) {
  const char *texts[] = {"plain.txt", "caf\xC3\xA9", "\xE2\x82\xAC 5", "\xF0\x9F\x98\x80 smile",
                         "\xE6\x96\x87\xE4\xBB\xB6", "mixed \xC3\xBC\xF0\x90\x80\x80z"};
  for (const char *t : texts) {
    // The text travels as hex digits, so the shell has nothing to quote. Naming utf-16-be keeps
    // python from putting a byte order mark in front.
    std::string cmd = "python3 -c \"import sys,codecs; print(codecs.encode(bytes.fromhex(sys.argv[1]).decode('utf-8'), 'utf-16-be').hex())\" " +
                      kit::hex(reinterpret_cast<const uint8_t *>(t), std::strlen(t), "");
    FILE *f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[512] = {};
    ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
    ASSERT_EQ(pclose(f), 0);
    std::string want(buf);
    while (!want.empty() && (want.back() == '\n')) want.pop_back();
    uint16_t out[64];
    uint16_t n = utfc_8_to_16(out, 64, reinterpret_cast<const uint8_t *>(t));
    // Guards the n - 1 below, which would wrap to 65535 if n were 0.
    ASSERT_GE(n, 1);
    Bytes be;
    // Stops before the 0 unit, which python's output does not have.
    for (uint16_t i = 0; i + 1 < n; ++i) {
      // High byte first whatever the host's byte order: 0x20AC becomes 20 AC.
      be.push_back(static_cast<uint8_t>(out[i] >> 8));
      be.push_back(static_cast<uint8_t>(out[i]));
    }
    EXPECT_EQ(kit::hex(be, "", false), want) << t;
    // And back.
    uint8_t back[128];
    uint16_t m = utfc_16_to_8(back, sizeof back, out, static_cast<uint16_t>(n - 1));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(back), m), t);
  }
}

TEST(ObxUtfc, CharToWcharReturnsTheUnitsWritten) {
  struct {
    const char *in;
    uint16_t count;
    uint16_t result;
    const char *out;
  } cases[] = {
      {"ab", 8, 3, "0061 0062 0000"},
      // The count reached first: no 0 unit fits, and the result counts only what was written.
      {"ab", 1, 1, "0061"},
      {"ab", 2, 2, "0061 0062"},
      {"", 4, 1, "0000"},
      {"\xE9", 4, 2, "00E9 0000"},
  };
  for (auto &c : cases) {
    // The fill shows up any write past the result, which the last check in the loop looks for at
    // out[c.result].
    uint16_t out[8] = {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
    EXPECT_EQ(OBX_CharToWchar(out, c.in, c.count), c.result) << c.in << " " << c.count;
    EXPECT_EQ(hex16(out, c.result), c.out) << c.in << " " << c.count;
    EXPECT_EQ(out[c.result], 0xEEEE);
  }
  uint16_t w[2];
  EXPECT_EQ(OBX_CharToWchar(nullptr, "a", 2), 0);
  EXPECT_EQ(OBX_CharToWchar(w, nullptr, 2), 0);
  EXPECT_EQ(OBX_CharToWchar(w, "a", 0), 1);
}

// One unit above 0xFF empties the whole result, wherever it stands. Cutting units to their low
// byte would instead turn {0x41, 0x142} into "AB".
TEST(ObxUtfc, WcharToChar) {
  struct {
    U16 in;
    uint16_t count;
    std::string out;
  } cases[] = {
      {{0x41, 0x142, 0}, 8, ""},
      {{0x141, 0x41, 0}, 8, ""},
      {{0x41, 0x42, 0}, 8, "AB"},
      {{0x41, 0x42, 0x43}, 2, "AB"},  // no terminator at the count
  };
  for (auto &c : cases) {
    char out[8];
    // The last case gets no terminator from the call, so these zeros are what end its string.
    std::memset(out, 0, sizeof out);
    OBX_WcharToChar(out, c.in.data(), c.count);
    EXPECT_EQ(std::string(out), c.out);
  }
  char keep[2] = {'k', 0};
  OBX_WcharToChar(keep, U16{0x41}.data(), 0);
  EXPECT_EQ(keep[0], 'k');
}

}  // namespace
