/*
 * Builds credential values for SyncML authentication from a user name, password, nonce and message
 * body. Small helpers hash, encode as Base64 and copy, and the public function chains them as the
 * type requires. The result is a new block that the caller must free.
 */
#include "syncml_auth.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "mxc_base64.h"
#include "mxc_md5.h"
#include "syncml_log.h"

namespace {

void md5(const void* data, size_t n, uint8_t digest[16]) {
  MxcMd5Context ctx;
  mxcMd5Init(&ctx);
  mxcMd5Update(&ctx, data, static_cast<uint32_t>(n));
  mxcMd5Final(digest, &ctx);
}

// Base64 text of bytes as a std::string (empty on failure).
bool b64(const void* bytes, size_t n, std::string* out) {
  char* text = nullptr;
  if (!mxcBase64Encode(static_cast<const uint8_t*>(bytes), static_cast<uint32_t>(n), &text) ||
      text == nullptr)
    return false;
  out->assign(text);
  std::free(text);
  return true;
}

char* dupBytes(const void* bytes, size_t n) {
  // The extra zero byte ends text results; raw bytes are copied as they are.
  char* out = static_cast<char*>(std::calloc(n + 1, 1));
  if (out != nullptr) std::memcpy(out, bytes, n);
  return out;
}

// Wipes a secret-bearing string before it is released.
void wipe(std::string* s) {
  // volatile keeps the compiler from dropping these writes as useless just before the string is
  // released.
  volatile char* p = s->data();
  for (size_t i = 0; i < s->size(); ++i) p[i] = 0;
  s->clear();
}

}  // namespace

// Basic is the Base64 text of user:password, so a:b gives YTpi. The other types take MD5 over
// B64(MD5(user:password)):nonce, and the MAC types first add a colon and B64(MD5(body)). The
// result is Base64 text except for the raw type. Null means bad arguments or a failed step.
char* mxcAuthMakeDigestMD5(int type, const char* userName, const char* password,
                           const uint8_t* nonce, uint32_t nonceLength, const uint8_t* body,
                           uint32_t bodyLength) {
  SYNCML_TRACE();
  if (type < MXC_AUTH_BASIC || type > MXC_AUTH_MAC_RAW) return nullptr;
  if (userName == nullptr || password == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, SYNCML_LOG_TAG,
                        "[SMLAUTH] Error mxcAuthMakeDigestMD5 : pUserName or pPassword is NULL ");
    return nullptr;
  }
  bool needNonce = type != MXC_AUTH_BASIC;
  bool needBody = type == MXC_AUTH_MAC || type == MXC_AUTH_MAC_RAW;
  if ((needNonce && (nonce == nullptr || nonceLength == 0)) ||
      (needBody && (body == nullptr || bodyLength == 0))) {
    __android_log_print(
        ANDROID_LOG_ERROR, SYNCML_LOG_TAG,
        "[SMLAUTH] Error mxcAuthMakeDigestMD5 : pUserName or pPassword or pNonce or  is NULL ");
    return nullptr;
  }
  if (needNonce && nonceLength > kMxcAuthNonceMax) return nullptr;

  std::string secret = std::string(userName) + ":" + password;
  char* result = nullptr;
  if (type == MXC_AUTH_BASIC) {
    std::string text;
    if (b64(secret.data(), secret.size(), &text)) result = dupBytes(text.data(), text.size());
    wipe(&text);
    wipe(&secret);
    return result;
  }

  uint8_t digest[16];
  md5(secret.data(), secret.size(), digest);
  wipe(&secret);
  std::string material;
  if (!b64(digest, sizeof(digest), &material)) return nullptr;
  material += ':';
  // Appended by length, so zero bytes inside the nonce count too.
  material.append(reinterpret_cast<const char*>(nonce), nonceLength);
  if (needBody) {
    uint8_t bodyDigest[16];
    md5(body, bodyLength, bodyDigest);
    std::string bodyText;
    if (!b64(bodyDigest, sizeof(bodyDigest), &bodyText)) {
      wipe(&material);
      return nullptr;
    }
    material += ':';
    material += bodyText;
  }
  md5(material.data(), material.size(), digest);
  wipe(&material);
  // The raw digest is 16 bytes and may contain zeros, so strlen can't give its length.
  if (type == MXC_AUTH_MAC_RAW) return dupBytes(digest, sizeof(digest));
  std::string text;
  if (b64(digest, sizeof(digest), &text)) result = dupBytes(text.data(), text.size());
  return result;
}
