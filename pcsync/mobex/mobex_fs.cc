// m-obex file-system handlers built so far.
#include "mobex_fields.h"
#include "mobex_handlers.h"
#include "mxc_log.h"

// No privacy lock applies to the file system: "NO", two zero bytes, status 0.
void smldsMObexHandlerFsPrivacylock(ByteBuffer *, ByteBuffer *, ByteBuffer *out,
                                    ByteBuffer *out_params) {
  MXC_LOG("smldsMObexHandlerFsPrivacylock");
  static constexpr uint8_t kNo[] = {'N', 'O', 0, 0};
  mxcBufferAppend(out, kNo, sizeof(kNo));
  smldsMObexPutStatus(out_params, 0);
}
