// interim: the m-obex dispatch lives in pcsync/mobex/ once it is built; remove this file then.
// Every request is answered as for an unknown Type: PUT Success with nothing, GET an
// empty reply.
#include "mxc_log.h"
#include "mxc_obex_calls.h"

int smldsMObexHandlerPut(int, const char *type, const char *, ByteBuffer *, ByteBuffer *,
                         ByteBuffer *out_body, ByteBuffer *) {
  if (type == nullptr) return 0;
  MXC_LOG("smldsMObexHandlerPut szHeadType=%s", type);
  mxcBufferReset(out_body);
  return 1;
}

int smldsMObexHandlerGet(const char *type, const char *, ByteBuffer *, ByteBuffer *,
                         uint32_t *total_length, ByteBuffer *out_body, ByteBuffer *) {
  if (type == nullptr) return 0;
  MXC_LOG("smldsMObexHandlerGet szHeadType=%s", type);
  mxcBufferReset(out_body);
  if (total_length) *total_length = mxcBufferGetSize(out_body);
  return 1;
}

int smldsMObexHandlerAbout(const char *, const char *) { return 1; }
int smldsMObexHandlerDisconnect(char *, char *) { return 1; }
void smldsMObexHandlerDBStart() {}
