// MD5 message digest (RFC 1321): the one copy both daemons use (OBEX authentication in
// vexd, SyncML credentials in pcsyncd).
#pragma once
#include <cstddef>
#include <cstdint>

struct tMD5_CTX {
  uint32_t state[4];
  uint64_t count;  // bits
  uint8_t buffer[64];
};

void md5_init(tMD5_CTX *ctx);
void md5_update(tMD5_CTX *ctx, const void *p_data, size_t len);
// Writes the 16-byte digest (state words little-endian) and clears the context.
void md5_final(uint8_t digest[16], tMD5_CTX *ctx);
// One 64-byte block into the state.
void md5_transform(uint32_t state[4], const uint8_t block[64]);
