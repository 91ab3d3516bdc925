// Credentials of the SyncML representation protocol: the Data of a Cred element.
#pragma once

#include <cstdint>

enum : int {
  MXC_AUTH_BASIC = 0,    // syncml:auth-basic
  MXC_AUTH_MD5 = 1,      // syncml:auth-md5
  MXC_AUTH_MAC = 2,      // syncml:auth-MAC
  MXC_AUTH_MAC_RAW = 3,  // the MAC digest itself, 16 raw bytes
};

// Longest server nonce taken; a longer one gives no credential.
constexpr uint32_t kMxcAuthNonceMax = 64;

// A new malloc'ed credential owned by the caller, or nullptr. Texts are NUL-terminated;
// the raw MAC is 16 bytes (followed by a NUL). User name, password and result are never
// logged.
char* mxcAuthMakeDigestMD5(int type, const char* userName, const char* password,
                           const uint8_t* nonce, uint32_t nonceLength, const uint8_t* body,
                           uint32_t bodyLength);
