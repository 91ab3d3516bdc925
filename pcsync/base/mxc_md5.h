// MD5 message digest (RFC 1321): pcsyncd's names for the shared digest (md5.h).
#pragma once
#include <cstdint>

#include "md5.h"

typedef tMD5_CTX MxcMd5Context;

void mxcMd5Init(MxcMd5Context *ctx);
void mxcMd5Update(MxcMd5Context *ctx, const void *data, uint32_t length);
// Writes the 16-byte digest (state words little-endian) and re-initialises the context.
void mxcMd5Final(uint8_t digest[16], MxcMd5Context *ctx);
void mxcMd5Transform(uint32_t state[4], const uint8_t block[64]);
