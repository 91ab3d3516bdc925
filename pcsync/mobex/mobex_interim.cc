// interim: the file-system and profile handlers, until they are built here. Each
// touches nothing and answers its category's failure: "FAIL"
// for file PUTs, "ERROR3" for file reads, listings and information, status 4 for a
// profile read.
#include <cstring>

#include "mobex_fields.h"
#include "mobex_handlers.h"
#include "mxc_log.h"

#define MOBEX_ENTRY() MXC_LOG("%s", __func__)

namespace {

void fs_put_failure(ByteBuffer *out) { mxcBufferAppendString(out, "FAIL"); }
void fs_get_failure(ByteBuffer *out_params) { mxcBufferAppendString(out_params, "ERROR3"); }

}  // namespace

void smldsMObexHandlerFileCopy(ByteBuffer *, ByteBuffer *, ByteBuffer *out, ByteBuffer *) {
  MOBEX_ENTRY();
  fs_put_failure(out);
}
void smldsMObexHandlerFileMove(ByteBuffer *, ByteBuffer *, ByteBuffer *out, ByteBuffer *) {
  MOBEX_ENTRY();
  fs_put_failure(out);
}
void smldsMObexHandlerFileDelete(const char *, ByteBuffer *, ByteBuffer *, ByteBuffer *out,
                                 ByteBuffer *) {
  MOBEX_ENTRY();
  fs_put_failure(out);
}
void smldsMObexHandlerFileRename(ByteBuffer *, ByteBuffer *, ByteBuffer *out, ByteBuffer *) {
  MOBEX_ENTRY();
  fs_put_failure(out);
}
void smldsMObexHandlerFileWrite(int final_flag, const char *, ByteBuffer *, ByteBuffer *,
                                ByteBuffer *, ByteBuffer *out_params) {
  MOBEX_ENTRY();
  if (final_flag == 3) fs_get_failure(out_params);
}
void smldsMObexHandlerFileFolderCopy(ByteBuffer *, ByteBuffer *, ByteBuffer *out, ByteBuffer *) {
  MOBEX_ENTRY();
  fs_put_failure(out);
}
void smldsMObexHandlerFileFolderMove(ByteBuffer *, ByteBuffer *, ByteBuffer *out, ByteBuffer *) {
  MOBEX_ENTRY();
  fs_put_failure(out);
}
void smldsMObexHandlerFileFolderDelete(const char *, ByteBuffer *, ByteBuffer *, ByteBuffer *out,
                                       ByteBuffer *) {
  MOBEX_ENTRY();
  fs_put_failure(out);
}
void smldsMObexHandlerFileFolderRename(ByteBuffer *, ByteBuffer *, ByteBuffer *out,
                                       ByteBuffer *) {
  MOBEX_ENTRY();
  fs_put_failure(out);
}
void smldsMObexHandlerFileFolderCreate(const char *, ByteBuffer *, ByteBuffer *, ByteBuffer *out,
                                       ByteBuffer *) {
  MOBEX_ENTRY();
  fs_put_failure(out);
}
void smldsMObexHandlerFileInfo(ByteBuffer *, ByteBuffer *, ByteBuffer *, ByteBuffer *out_params) {
  MOBEX_ENTRY();
  fs_get_failure(out_params);
}
void smldsMObexHandlerFileMemSize(const char *, ByteBuffer *, ByteBuffer *, ByteBuffer *,
                                  ByteBuffer *out_params) {
  MOBEX_ENTRY();
  fs_get_failure(out_params);
}
void smldsMObexHandlerFileListing(const char *, ByteBuffer *, ByteBuffer *, ByteBuffer *,
                                  ByteBuffer *out_params) {
  MOBEX_ENTRY();
  fs_get_failure(out_params);
}
void smldsMObexHandlerFileRead(const char *, ByteBuffer *, ByteBuffer *, uint32_t *total,
                               ByteBuffer *, ByteBuffer *out_params) {
  MOBEX_ENTRY();
  *total = 0;
  fs_get_failure(out_params);
}
void smldsMObexHandlerFileFolderListing(const char *, ByteBuffer *, ByteBuffer *, ByteBuffer *,
                                        ByteBuffer *out_params) {
  MOBEX_ENTRY();
  fs_get_failure(out_params);
}
void smldsMObexHandlerProfileRead(const char *, ByteBuffer *, ByteBuffer *, uint32_t *total,
                                  ByteBuffer *, ByteBuffer *out_params) {
  MOBEX_ENTRY();
  *total = 0;
  smldsMObexPutStatus(out_params, 4);
}

