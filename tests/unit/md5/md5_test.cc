// The shared MD5 on RFC 1321's test suite (appendix A.5), whole and fed in pieces that
// cross the 64-byte blocks.
#include <gtest/gtest.h>

#include <string>

#include "kit_hex.h"
#include "md5.h"

namespace {

// Digests s in calls of at most piece bytes; piece must not be 0, or the loop would never advance.
// An empty s makes no update call, just init and final.
std::string digest(const std::string &s, size_t piece) {
  tMD5_CTX ctx;
  md5_init(&ctx);
  for (size_t i = 0; i < s.size(); i += piece) md5_update(&ctx, s.data() + i, std::min(piece, s.size() - i));
  uint8_t d[16];
  md5_final(d, &ctx);
  return kit::hex(d, sizeof(d), "");
}

TEST(Md5, Rfc1321TestSuite) {
  const struct {
    std::string in;
    const char *out;
  } cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  // A piece of 1000 holds each input whole. With 63, the 80-byte input goes in as 63 and 17 bytes,
  // so the second call must first complete a partly filled block.
  for (const auto &c : cases)
    for (size_t piece : {size_t(1000), size_t(1), size_t(7), size_t(63)}) EXPECT_EQ(digest(c.in, piece), c.out) << c.in << " " << piece;
}

}  // namespace
