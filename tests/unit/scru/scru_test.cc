/*
 * Pins down exact results of the scru helpers that turn hex text into numbers, addresses and bytes
 * and back, expand escapes, reverse addresses and dump bytes to the log. Many tests walk a table,
 * passing text through exact() and filling the output with a marker beforehand, so that untouched
 * and overrun bytes can be told apart. The dump tests have no output buffer: they read the lines
 * back from a PlatformTree through texts().
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform_tree.h"
#include "scru.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A heap copy of the text of exactly its length, so the sanitizer build catches a read
// past the terminator.
std::unique_ptr<char[]> exact(const char *s) {
  size_t n = std::strlen(s) + 1;
  std::unique_ptr<char[]> p(new char[n]);
  std::memcpy(p.get(), s, n);
  return p;
}

// Sizes 1, 2 and 4 store that many low bytes of the parsed number; sizes 0 and 3 store nothing.
// Nine digits keep the last eight, so "123456789" gives 0x23456789. The expected words assume a
// little-endian machine.
TEST(Scru, AsciiToUintStoresBySize) {
  struct Case {
    const char *text;
    int size;
    uint32_t want;  // in the low `size` bytes; the rest of the 0xAAAAAAAA fill stays
  };
  const Case cases[] = {
      {"1a2B", 2, 0xAAAA1A2B}, {"1a2B", 1, 0xAAAAAA2B}, {"1a2B", 3, 0xAAAAAAAA},
      {"1a2B", 4, 0x00001A2B}, {"DEADbeef", 4, 0xDEADBEEF}, {"", 4, 0},
      {nullptr, 2, 0xAAAA0000}, {"123456789", 4, 0x23456789}, {"ff", 0, 0xAAAAAAAA},
  };
  for (const Case &c : cases) {
    uint32_t v = 0xAAAAAAAA;
    if (c.text) {
      auto t = exact(c.text);
      scru_ascii_2_uint(t.get(), c.size, &v);
    } else {
      // Null text is passed directly because exact() takes its length; it parses as zero, and only
      // the two low bytes are cleared.
      scru_ascii_2_uint(nullptr, c.size, &v);
    }
    EXPECT_EQ(v, c.want) << (c.text ? c.text : "(null)") << " size " << c.size;
  }
}

TEST(Scru, AddressFromTextAcceptsExactlyTwelveHexDigits) {
  BD_ADDR a;
  auto good = exact("0012ABcd3456");
  ASSERT_TRUE(scru_ascii_2_bdaddr(good.get(), a));
  EXPECT_EQ(Bytes(a, a + 6), (Bytes{0x00, 0x12, 0xAB, 0xCD, 0x34, 0x56}));
  char text[13];
  // Both letter cases are read but capitals are written, so "ABcd" comes back as "ABCD". The 13
  // bytes hold 12 digits and the terminator.
  scru_bdaddr_2_ascii(a, text);
  EXPECT_STREQ(text, "0012ABCD3456");

  // Some of these are exactly 12 characters long, such as the ones with a space, so a length check
  // alone does not reject them.
  const char *bad[] = {"12345", "0011223344ZZ", "0011223344556", "", "00:11:22:33:44",
                       "001122 33445", " 00112233445", "00112233445g"};
  for (const char *b : bad) {
    BD_ADDR out = {1, 2, 3, 4, 5, 6};
    auto t = exact(b);
    EXPECT_FALSE(scru_ascii_2_bdaddr(t.get(), out)) << b;
    // A refused text leaves the output as it was, even for "0011223344ZZ", where five good pairs
    // come before the bad one.
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{1, 2, 3, 4, 5, 6})) << b;
  }
  BD_ADDR out = {1, 2, 3, 4, 5, 6};
  EXPECT_FALSE(scru_ascii_2_bdaddr(nullptr, out));

  uint8_t cod[3] = {9, 9, 9};
  EXPECT_TRUE(scru_ascii_2_dev_class("5a020C", cod));
  EXPECT_EQ(Bytes(cod, cod + 3), (Bytes{0x5A, 0x02, 0x0C}));
  EXPECT_FALSE(scru_ascii_2_dev_class("5a02", cod));
  EXPECT_EQ(Bytes(cod, cod + 3), (Bytes{0x5A, 0x02, 0x0C}));
}

// A lone last digit becomes the high half of its byte: "A1B" gives A1 B0. The maximum counts
// output bytes, and zero or a negative maximum writes nothing.
TEST(Scru, AsciiToHexPairsAndOddTail) {
  struct Case {
    const char *text;
    int max;
    Bytes want;
  };
  const Case cases[] = {
      {"A1B", 4, {0xA1, 0xB0}}, {"A1B", 1, {0xA1}}, {"a1b2", 2, {0xA1, 0xB2}},
      {"a1b2", 0, {}}, {"a1b2", -3, {}}, {"", 4, {}}, {"0", 4, {0x00}},
  };
  for (const Case &c : cases) {
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof(out));
    auto t = exact(c.text);
    int n = scru_ascii_2_hex(t.get(), c.max, out);
    ASSERT_EQ(n, static_cast<int>(c.want.size())) << c.text << " max " << c.max;
    EXPECT_EQ(Bytes(out, out + n), c.want) << c.text;
    EXPECT_EQ(out[n], 0xEE) << "wrote past the result: " << c.text;
  }
}

TEST(Scru, HexToTextForms) {
  const uint8_t b[] = {0x00, 0x7F, 0xA5};
  // Sizes are exact for three bytes: two characters per byte plus terminator makes 7, four per
  // byte plus terminator makes 13.
  char ascii[7], str[13];
  scru_hex_2_ascii(b, 3, ascii);
  EXPECT_STREQ(ascii, "007FA5");
  scru_hex_2_string(b, 3, str);
  EXPECT_STREQ(str, "\\x00\\x7F\\xA5");
  scru_hex_2_ascii(b, 0, ascii);
  EXPECT_STREQ(ascii, "");
}

// A numeric escape takes at most two digits, hex after x and decimal otherwise, so "\123" is 12
// followed by '3'. In these cases the terminator is written and counted when the text is empty or
// some character is copied literally; text made only of numeric escapes gets none. A failed \X
// escape stays as text, with a small x.
TEST(Scru, TranslateEscapes) {
  struct Case {
    const char *text;
    Bytes want;  // including the terminator when one is written
  };
  const Case cases[] = {
      {"\\x41\\x42", {0x41, 0x42}},
      {"a\\x41", {'a', 'A', 0}},
      {"", {0}},
      {"\\65", {65}},
      {"\\6x", {6, 'x', 0}},
      {"\\123", {12, '3', 0}},
      {"\\x4", {0x04}},
      {"\\X4g", {0x04, 'g', 0}},
      {"\\xZab", {'\\', 'x', 'Z', 'a', 'b', 0}},
      {"\\XZa", {'\\', 'x', 'Z', 'a', 0}},
      {"\\xZ", {'\\', 'x', 'Z', 0}},
      {"\\x", {'\\', 'x', 0}},
      {"\\q", {'\\', 'q', 0}},
      {"ab\\", {'a', 'b', '\\', 0}},
      {"\\\\", {'\\', '\\', 0}},
      {"plain", {'p', 'l', 'a', 'i', 'n', 0}},
  };
  for (const Case &c : cases) {
    auto t = exact(c.text);
    // The longest result is the text plus its terminator; one more byte holds the marker that is
    // checked at out[n].
    std::vector<uint8_t> out(std::strlen(c.text) + 1 + 1, 0xEE);
    uint16_t n = scru_translate_and_copy_string(t.get(), out.data());
    ASSERT_EQ(n, c.want.size()) << c.text;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), c.want) << c.text;
    EXPECT_EQ(out[n], 0xEE) << c.text;
  }
  uint8_t out[2] = {0xEE, 0xEE};
  EXPECT_EQ(scru_translate_and_copy_string(nullptr, out), 1);
  EXPECT_EQ(out[0], 0);
}

TEST(Scru, FlipAddressAlsoInPlace) {
  const BD_ADDR in = {1, 2, 3, 4, 5, 6};
  BD_ADDR out;
  scru_flip_bda(out, in);
  EXPECT_EQ(Bytes(out, out + 6), (Bytes{6, 5, 4, 3, 2, 1}));
  // Source and destination are the same array here. Copying one byte at a time from the far end
  // would give 1 2 3 3 2 1, so the bytes have to be swapped or saved first.
  scru_flip_bda(out, out);
  EXPECT_EQ(Bytes(out, out + 6), (Bytes{1, 2, 3, 4, 5, 6}));
}

std::vector<std::string> texts(const PlatformTree &tree) {
  std::vector<std::string> out;
  for (const auto &l : tree.log_lines()) {
    EXPECT_EQ(l.rfind("D/(", 0), 0u) << l;
    size_t p = l.find("): ");
    // A line without the separator is kept whole, so it shows up in the comparison instead of
    // vanishing.
    out.push_back(p == std::string::npos ? l : l.substr(p + 3));
  }
  return out;
}

TEST(Scru, DumpOfTwentyBytes) {
  PlatformTree tree;
  uint8_t b[20];
  for (int i = 0; i < 20; ++i) b[i] = static_cast<uint8_t>(0x3E + i);
  b[1] = 0x00;
  b[17] = 0x7F;
  scru_dump_hex(b, "ACL rx", 20);
  // The bytes 00 and 7F print as dots. The second row has 4 of 16 bytes, and 12 missing ones at
  // three columns apiece make the 36 blanks that keep the text column aligned.
  std::vector<std::string> want = {
      "ACL rx",
      "      00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ",
      "0000: 3e 00 40 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d >.@ABCDEFGHIJKLM",
      "0010: 4e 7f 50 51 " + std::string(36, ' ') + "N.PQ",
  };
  // The log stand-in keeps trailing blanks of a line.
  EXPECT_EQ(texts(tree), want);
}

TEST(Scru, DumpEdges) {
  PlatformTree tree;
  uint8_t b[32] = {};
  dumpbin(b, 0);
  dumpbin(b, -1);
  scru_dump_hex(b, "", 0);
  scru_dump_hex(b, nullptr, 0);
  EXPECT_TRUE(tree.log_lines().empty());
  dumpbin(b, 32);
  auto t = texts(tree);
  // 32 bytes give the column header and two full rows, with no empty third row after the exact
  // multiple of 16.
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[2].substr(0, 6), "0010: ");
}

}  // namespace
