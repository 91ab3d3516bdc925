/*
 * Forwards to the shared MD5 functions; mxcMd5Final also restarts the context, so it can take a
 * new message immediately.
 */
#include "mxc_md5.h"

void mxcMd5Transform(uint32_t state[4], const uint8_t block[64]) { md5_transform(state, block); }
void mxcMd5Init(MxcMd5Context *ctx) { md5_init(ctx); }
void mxcMd5Update(MxcMd5Context *ctx, const void *data, uint32_t length) { md5_update(ctx, data, length); }
void mxcMd5Final(uint8_t digest[16], MxcMd5Context *ctx) {
  md5_final(digest, ctx);
  md5_init(ctx);
}
