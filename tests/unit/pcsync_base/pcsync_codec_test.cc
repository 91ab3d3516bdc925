/*
 * Checks the MD5, Base64, quoted-printable and credential codecs against published vectors, small
 * tables and the coreutils programs. Three helpers turn the C-style calls into functions on
 * std::string, and the two for Base64 also free the buffer the codec allocates. Random data is
 * written to a file in the test's tree so that md5sum and base64 work on the same bytes as the
 * code under test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "mxc_base64.h"
#include "mxc_credential.h"
#include "mxc_md5.h"
#include "mxc_qp.h"
#include "platform_tree.h"

namespace {

// A piece of 0 stands for the whole data in one update; it is replaced before the loop, which
// could not advance by 0.
std::string md5_hex(const std::string &data, size_t piece = 0) {
  MxcMd5Context ctx;
  mxcMd5Init(&ctx);
  if (piece == 0) piece = data.size() ? data.size() : 1;
  for (size_t i = 0; i < data.size(); i += piece)
    mxcMd5Update(&ctx, data.data() + i, static_cast<uint32_t>(std::min(piece, data.size() - i)));
  uint8_t d[16];
  mxcMd5Final(d, &ctx);
  char hex[33];
  // Each call writes two digits and a zero byte that the next call overwrites; the last zero lands
  // in hex[32], hence 33 bytes.
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

std::string b64(const std::string &data) {
  char *out = nullptr;
  EXPECT_EQ(mxcBase64Encode(reinterpret_cast<const uint8_t *>(data.data()),
                            static_cast<uint32_t>(data.size()), &out), 1);
  std::string s = out ? out : "";
  std::free(out);
  return s;
}

// Decoded data may contain zero bytes, so the string is built from the returned length.
std::string unb64(const std::string &text) {
  uint8_t *out = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(mxcBase64Decode(text.c_str(), &out, &n), 1);
  std::string s(reinterpret_cast<char *>(out), n);
  std::free(out);
  return s;
}

TEST(Md5, Rfc1321Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &[in, hex] : vectors) {
    EXPECT_EQ(md5_hex(in), hex) << in;
    EXPECT_EQ(md5_hex(in, 7), hex) << "split updates: " << in;
  }
  // Final re-initialises the context.
  MxcMd5Context ctx;
  mxcMd5Init(&ctx);
  uint8_t d[16];
  mxcMd5Update(&ctx, "junk", 4);
  mxcMd5Final(d, &ctx);
  mxcMd5Update(&ctx, "abc", 3);
  mxcMd5Final(d, &ctx);
  // 0x90 is the first byte of the digest of "abc" alone; leftovers of "junk" in the context would
  // change it.
  EXPECT_EQ(d[0], 0x90);
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
  };
  for (const auto &[in, out] : vectors) {
    EXPECT_EQ(b64(in), out);
    EXPECT_EQ(unb64(out), in);
  }
  // Starts as a non-null dummy, so the check below proves that a failed encode sets the pointer to
  // null. It must never be dereferenced or freed.
  char *out = reinterpret_cast<char *>(1);
  EXPECT_EQ(mxcBase64Encode(nullptr, 3, &out), 0);
  EXPECT_EQ(out, nullptr);
  uint8_t *bytes = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(mxcBase64Decode(nullptr, &bytes, &n), 0);
  EXPECT_EQ(mxcBase64Decode("YWJj", &bytes, nullptr), 0);
  EXPECT_EQ(bytes, nullptr);
}

// White space may fall anywhere, even inside a group of four characters or between the padding
// signs.
TEST(Base64, DecodingSkipsLineBreaksAndStopsAtPadding) {
  EXPECT_EQ(unb64("YW\r\nJj"), "abc");
  EXPECT_EQ(unb64("Zm9v\nYmFy\n"), "foobar");
  EXPECT_EQ(unb64(" Zm 9v Yg = = "), "foob");
  EXPECT_EQ(unb64("Zg==Zm9v"), "f") << "the first padded group ends the data";
}

// Random data of many lengths against coreutils md5sum and base64 -w0.
TEST(Codecs, AgreeWithCoreutils) {
  PlatformTree tree;
  std::mt19937 rng(1108);
  // MD5 padding needs 9 bytes, so 55 is the longest input that fits one 64-byte block and 56 needs
  // a second; 119 and 120 are the same edge one block on. Lengths 1 to 3 give each Base64
  // remainder.
  std::vector<size_t> lengths = {0, 1, 2, 3, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 4099};
  for (size_t len : lengths) {
    std::string data(len, '\0');
    for (char &c : data) c = static_cast<char>(rng());
    tree.write_file("/data.bin", data);
    std::string file = tree.root() + "/data.bin";
    std::string md5_out, b64_out;
    ASSERT_EQ(run_command("md5sum " + file, &md5_out), 0);
    ASSERT_EQ(run_command("base64 -w0 " + file, &b64_out), 0);
    // md5sum prints the file name after the digest, so only the 32 hex digits are compared.
    EXPECT_EQ(md5_hex(data), md5_out.substr(0, 32)) << "length " << len;
    EXPECT_EQ(b64(data), b64_out) << "length " << len;
    EXPECT_EQ(unb64(b64_out), data) << "length " << len;
    // Decoding survives the line breaks that base64 writes by default.
    std::string wrapped;
    // 19 is not a multiple of 4, so the line breaks fall inside groups.
    ASSERT_EQ(run_command("base64 -w 19 " + file, &wrapped), 0);
    EXPECT_EQ(unb64(wrapped), data) << "length " << len;
  }
}

// A soft break, "=" and CR LF, vanishes together with the blanks that open the next line. An
// escape cut off by the end of the text is dropped, while one that is not valid hex, or "=" before
// a bare LF, stays as it is.
TEST(QuotedPrintable, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"a=3Db", "a=b"},          {"ab=\r\n  cd", "abcd"},  {"x=3d=41", "x=A"},
      {"tail=4", "tail"},        {"tail=", "tail"},        {"=\nAB", "=\nAB"},
      {"plain\r\ntext", "plain\r\ntext"}, {"=G1", "=G1"},
  };
  for (const auto &[in, out] : cases) {
    char *text = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(mxcQuotedPrintableDecode(in.c_str(), &text, &n), MXC_OK);
    EXPECT_EQ(std::string(text, n), out) << in;
    EXPECT_EQ(text[n], '\0');
    std::free(text);
  }
  char *text = nullptr;
  EXPECT_EQ(mxcQuotedPrintableDecode(nullptr, &text, nullptr), MXC_ERR_NO_INPUT);
}

// Bytes 1 to 255 give 255 different results and never 0, so a scrambled credential has no early
// zero byte and can be kept as a C string.
TEST(Credential, ScrambleIsABijectionThatNeverYieldsZero) {
  bool seen[256] = {};
  for (int b = 1; b < 256; ++b) {
    uint8_t s = mxcCredentialScrambleByte(static_cast<uint8_t>(b));
    EXPECT_NE(s, 0);
    EXPECT_FALSE(seen[s]) << "two bytes scramble to " << int(s);
    seen[s] = true;
    EXPECT_EQ(mxcCredentialUnscrambleByte(s), b);
  }
  char stored[128], plain[128];
  mxcUtilEncodeCredential("user:secret", stored);
  EXPECT_STRNE(stored, "user:secret");
  mxcUtilDecodeCredential(stored, plain);
  EXPECT_STREQ(plain, "user:secret");
  // Only 127 characters and the zero byte fit in the 128-byte form, so the other 73 are cut.
  std::string longer(200, 'p');
  mxcUtilEncodeCredential(longer.c_str(), stored);
  mxcUtilDecodeCredential(stored, plain);
  EXPECT_EQ(std::string(plain), std::string(127, 'p'));
}

}  // namespace
