/*
 * Checks the digests of mxcAuthMakeDigestMD5 against fixed reference values, then checks the
 * inputs for which it must return null. The tests share one user, password, nonce and body, so the
 * expected strings hold just for these constants and must be recomputed if one of them changes.
 * Text results pass through take(), which frees them, while the raw MAC is compared as bytes and
 * freed by its test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "syncml_auth.h"

namespace {

// Expected values computed with Python's hashlib and base64 modules.
const char kUser[] = "Bruce";
const char kPassword[] = "OhBehave";
const uint8_t kNonce[] = {'N', 'o', 'n', 'c', 'e'};
const char kBody[] = "<SyncML>body</SyncML>";

// Takes ownership of s and frees it. Null becomes "(none)", so a missing digest shows up as a
// plain string mismatch. It needs NUL-terminated text, which is why the raw MAC does not go
// through here.
std::string take(char* s) {
  std::string out = s ? s : "(none)";
  free(s);
  return out;
}

const uint8_t* body() { return reinterpret_cast<const uint8_t*>(kBody); }

TEST(SyncmlAuth, DigestsMatchReference) {
  struct Case {
    const char* what;
    int type;
    const char* password;
    const char* want;
  };
  Case cases[] = {
      {"basic", MXC_AUTH_BASIC, kPassword, "QnE1M1O8Y2vABLgbrzO="},
      {"basic, empty password keeps the colon", MXC_AUTH_BASIC, "", "QnJ1Y2U6"},
      {"md5", MXC_AUTH_MD5, kPassword, "K7F/k3FAytwvQVMufPCV1O=="},
      {"MAC", MXC_AUTH_MAC, kPassword, "YOfF8Vu7DQK7wgK6k5O6gy=="},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(take(mxcAuthMakeDigestMD5(c.type, kUser, c.password, kNonce, sizeof(kNonce), body(),
                                        strlen(kBody))),
              c.want);
  }
}

TEST(SyncmlAuth, RawMacIsTheDigestBytes) {
  char* raw = mxcAuthMakeDigestMD5(MXC_AUTH_MAC_RAW, kUser, kPassword, kNonce, sizeof(kNonce),
                                   body(), strlen(kBody));
  ASSERT_NE(raw, nullptr);
  // The same 16 bytes that the MAC case above expects in base64 form.
  const uint8_t want[16] = {0x60, 0xe7, 0x0c, 0xf0, 0x5c, 0x7b, 0x5d, 0x11,
                            0x37, 0x79, 0xc6, 0x7d, 0x73, 0xa1, 0xf8, 0x92};
  EXPECT_EQ(memcmp(raw, want, 16), 0);
  free(raw);
}

TEST(SyncmlAuth, MissingInputsGiveNone) {
  // One byte over the accepted length. The table passes all 65 bytes, and the last check passes 64
  // of the same array.
  uint8_t longNonce[65] = {};
  struct Case {
    const char* what;
    int type;
    const char* user;
    const char* password;
    const uint8_t* nonce;
    uint32_t nonceLength;
    const uint8_t* body;
    uint32_t bodyLength;
  };
  // Some rows pass a valid pointer with length 0, such as kNonce in the md5 row and body() in the
  // raw MAC row: the length alone must be enough to make the input count as missing.
  Case cases[] = {
      {"no user", MXC_AUTH_BASIC, nullptr, kPassword, nullptr, 0, nullptr, 0},
      {"no password", MXC_AUTH_BASIC, kUser, nullptr, nullptr, 0, nullptr, 0},
      {"md5 before any challenge", MXC_AUTH_MD5, kUser, kPassword, kNonce, 0, nullptr, 0},
      {"MAC without a body", MXC_AUTH_MAC, kUser, kPassword, kNonce, 5, nullptr, 0},
      {"raw MAC without a body", MXC_AUTH_MAC_RAW, kUser, kPassword, kNonce, 5, body(), 0},
      {"nonce over 64 bytes", MXC_AUTH_MD5, kUser, kPassword, longNonce, 65, nullptr, 0},
      {"unknown type", 4, kUser, kPassword, kNonce, 5, body(), 5},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mxcAuthMakeDigestMD5(c.type, c.user, c.password, c.nonce, c.nonceLength, c.body,
                                   c.bodyLength),
              nullptr);
  }
  // 64 bytes is still taken.
  EXPECT_NE(take(mxcAuthMakeDigestMD5(MXC_AUTH_MD5, kUser, kPassword, longNonce, 64, nullptr, 0)),
            "(none)");
}

}  // namespace
