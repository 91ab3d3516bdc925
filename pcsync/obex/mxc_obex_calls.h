// Functions of the m-obex dispatch and the SyncML agent that the OBEX adapter calls.
#pragma once
#include <cstdint>

#include "mxc_bytebuffer.h"
#include "mxc_error.h"

int smldsMObexHandlerPut(int final_flag, const char *type, const char *name, ByteBuffer *body,
                         ByteBuffer *params, ByteBuffer *out_body, ByteBuffer *out_params);
int smldsMObexHandlerGet(const char *type, const char *name, ByteBuffer *body, ByteBuffer *params,
                         uint32_t *total_length, ByteBuffer *out_body, ByteBuffer *out_params);
int smldsMObexHandlerAbout(const char *type, const char *name);
int smldsMObexHandlerDisconnect(char *type, char *name);
void smldsMObexHandlerDBStart();

MXC_ERROR smldsAgentHandleZeroPacket(ByteBuffer *body, int profile_index);

// The same calls as the adapter makes them; the default table is the functions above, a
// test or a rig installs its own (nullptr restores the default).
struct MxcObexAdapterCalls {
  int (*put)(int final_flag, const char *type, const char *name, ByteBuffer *body, ByteBuffer *params,
             ByteBuffer *out_body, ByteBuffer *out_params);
  int (*get)(const char *type, const char *name, ByteBuffer *body, ByteBuffer *params, uint32_t *total_length,
             ByteBuffer *out_body, ByteBuffer *out_params);
  int (*abort)(const char *type, const char *name);
  int (*disconnect)(char *type, char *name);
  void (*db_start)();
  MXC_ERROR (*zero_packet)(ByteBuffer *body, int profile_index);
};
const MxcObexAdapterCalls &mxcObexAdapterDefaultCalls();
void mxcObexAdapterSetCalls(const MxcObexAdapterCalls *calls);
