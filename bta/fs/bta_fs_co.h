// File-system call-outs: the platform opens, reads, writes and lists files for a module.
// Open, read, write and the folder read answer later through the call-ins (bta_fs_ci.h)
// with the caller's event; the others return their status.
#pragma once
#include "bta_fs_api.h"

void bta_fs_co_open(const char *p_path, int oflags, UINT32 size, UINT16 evt, UINT8 app_id);
tBTA_FS_CO_STATUS bta_fs_co_close(int fd, UINT8 app_id);
void bta_fs_co_read(int fd, UINT8 *p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id);
void bta_fs_co_write(int fd, const UINT8 *p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id);
void bta_fs_co_seek(int fd, INT32 offset, INT16 origin, UINT8 app_id);
tBTA_FS_CO_STATUS bta_fs_co_access(const char *p_path, int mode, BOOLEAN *p_is_dir, UINT8 app_id);
tBTA_FS_CO_STATUS bta_fs_co_mkdir(const char *p_path, UINT8 app_id);
tBTA_FS_CO_STATUS bta_fs_co_rmdir(const char *p_path, UINT8 app_id);
tBTA_FS_CO_STATUS bta_fs_co_unlink(const char *p_path, UINT8 app_id);
void bta_fs_co_getdirentry(const char *p_path, BOOLEAN first_item, tBTA_FS_DIRENTRY *p_entry, UINT16 evt,
                           UINT8 app_id);
void bta_fs_co_setdir(const char *p_path, UINT8 app_id);
// Ends a folder read before its last entry: the platform lets go of the open folder.
void bta_fs_co_enddir(tBTA_FS_DIRENTRY *p_entry);

// ---- Seam of the platform side. A test or the stack shell installs one at run time to
// see every call, answer in place of the work (an injected status), shorten a read, or
// hold an answer until it releases it; null restores plain behaviour.
enum : UINT8 {
  BTA_FS_CO_OP_OPEN,
  BTA_FS_CO_OP_CLOSE,
  BTA_FS_CO_OP_READ,
  BTA_FS_CO_OP_WRITE,
  BTA_FS_CO_OP_SEEK,
  BTA_FS_CO_OP_ACCESS,
  BTA_FS_CO_OP_MKDIR,
  BTA_FS_CO_OP_RMDIR,
  BTA_FS_CO_OP_UNLINK,
  BTA_FS_CO_OP_GETDIR,
  BTA_FS_CO_OP_SETDIR,
};
const char *bta_fs_co_op_name(UINT8 op);

struct tBTA_FS_CO_CALL {
  UINT8 op;
  const char *p_path;  // null for the handle-based calls
  int fd;
  int oflags;    // open: BTA_FS_O_ flags; access: the mode
  UINT32 size;   // open: the announced size
  UINT16 nbytes; // read or write
  UINT16 evt;
  UINT8 app_id;
};
struct tBTA_FS_CO_ANSWER {
  UINT8 op;  // open, read, write or getdir
  int fd;
  tBTA_FS_CO_STATUS status;
  UINT32 file_size;  // open
  UINT16 num_read;   // read
  UINT16 evt;
};
constexpr UINT16 BTA_FS_CO_DO_WORK = 0xFFFF;
struct tBTA_FS_CO_SEAM {
  // Before the work: BTA_FS_CO_DO_WORK goes on (a read's nbytes may be lowered: a short
  // read answered OK); any other status is the answer, and nothing is done.
  UINT16 (*call)(tBTA_FS_CO_CALL *p_call);
  // Before the call-in: TRUE posts the answer now; FALSE keeps it for bta_fs_co_post.
  BOOLEAN (*answer)(const tBTA_FS_CO_ANSWER *p_ans);
};
void bta_fs_co_set_seam(const tBTA_FS_CO_SEAM *p_seam);
// Posts an answer through its call-in.
void bta_fs_co_post(const tBTA_FS_CO_ANSWER *p_ans);
