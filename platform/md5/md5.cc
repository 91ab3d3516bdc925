// MD5 message digest (RFC 1321).
#include "md5.h"

#include <cstring>

namespace {

constexpr uint32_t md5_k[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr uint8_t md5_s[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                               5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                               4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                               6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// c must lie in 1 to 31, since shifting a 32-bit value by 32 is undefined; md5_s holds 4 to 23.
uint32_t rotl(uint32_t x, uint8_t c) { return (x << c) | (x >> (32 - c)); }

}  // namespace

void md5_transform(uint32_t st[4], const uint8_t blk[64]) {
  uint32_t m[16];
  // Words are read little-endian whatever the host's byte order; the cast keeps the top byte from
  // being shifted into the sign bit of an int.
  for (int i = 0; i < 16; ++i)
    m[i] = blk[4 * i] | (blk[4 * i + 1] << 8) | (blk[4 * i + 2] << 16) |
           (static_cast<uint32_t>(blk[4 * i + 3]) << 24);
  uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Each round visits all 16 words in its own order; here i = 16, 17, 18 reads words 1, 6, 11.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // Old d is saved before being overwritten, and c takes the old b before b receives the new
    // sum.
    uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + md5_k[i] + m[g], md5_s[i]);
    a = t;
  }
  st[0] += a;
  st[1] += b;
  st[2] += c;
  st[3] += d;
}

void md5_init(tMD5_CTX *ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->count = 0;
}

void md5_update(tMD5_CTX *ctx, const void *p_data, size_t len) {
  const uint8_t *p = static_cast<const uint8_t *>(p_data);
  size_t have = (ctx->count / 8) % 64;
  ctx->count += static_cast<uint64_t>(len) * 8;
  // A block is hashed as soon as the buffer fills, so fewer than 64 bytes are left waiting on
  // return: with 60 held and 10 new, 4 complete a block and 6 stay.
  while (len) {
    size_t take = 64 - have < len ? 64 - have : len;
    std::memcpy(ctx->buffer + have, p, take);
    have += take;
    p += take;
    len -= take;
    if (have == 64) {
      md5_transform(ctx->state, ctx->buffer);
      have = 0;
    }
  }
}

void md5_final(uint8_t digest[16], tMD5_CTX *ctx) {
  // Read before padding, because md5_update adds the padding to count as well.
  uint64_t bits = ctx->count;
  uint8_t pad[72] = {0x80};
  size_t have = (bits / 8) % 64;
  // Padding is 1 to 64 bytes and ends at offset 56 of a block, leaving room for the 8-byte length:
  // 3 bytes held take 53, while 60 held take 60 and spill into another block.
  size_t pad_len = have < 56 ? 56 - have : 120 - have;
  md5_update(ctx, pad, pad_len);
  uint8_t len_le[8];
  for (int i = 0; i < 8; ++i) len_le[i] = static_cast<uint8_t>(bits >> (8 * i));
  md5_update(ctx, len_le, 8);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(ctx->state[i] >> (8 * j));
  std::memset(ctx, 0, sizeof(*ctx));
}
