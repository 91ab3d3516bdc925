/*
 * Packs the outcome of a file operation into a message and posts it to the module that asked. The
 * four functions share one path: ci_msg allocates the buffer under the caller's event number, the
 * function fills the body that belongs to its operation, and bta_sys_sendmsg takes it from there.
 * A failed allocation ends the path after the trace.
 */
#include "bta_fs_ci.h"

#include "bta_sys.h"

namespace {
// No buffer: nothing is posted and the waiting module stays busy until its connection
// closes; the line says which answer was lost.
BT_HDR *ci_msg(const char *p_what, UINT16 evt, UINT16 body_len) {
  BT_HDR *p_msg = bta_sys_get_msg(evt, body_len);
  if (p_msg == nullptr) APPL_TRACE_ERROR("bta_fs_ci_%s: no buffer, answer for event 0x%04x lost", p_what, evt);
  return p_msg;
}
}  // namespace

void bta_fs_ci_open(int fd, tBTA_FS_CO_STATUS status, UINT32 file_size, UINT16 evt) {
  BT_HDR *p_msg = ci_msg("open", evt, sizeof(tBTA_FS_CI_OPEN_EVT));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_FS_CI_OPEN_EVT>(p_msg);
  p->status = status;
  p->file_size = file_size;
  p->fd = fd;
  p->reserved = 0;
  bta_sys_sendmsg(p_msg);
}

void bta_fs_ci_read(int fd, UINT16 num_bytes_read, tBTA_FS_CO_STATUS status, UINT16 evt) {
  BT_HDR *p_msg = ci_msg("read", evt, sizeof(tBTA_FS_CI_READ_EVT));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_FS_CI_READ_EVT>(p_msg);
  p->status = status;
  p->fd = fd;
  p->num_read = num_bytes_read;
  bta_sys_sendmsg(p_msg);
}

void bta_fs_ci_write(int fd, tBTA_FS_CO_STATUS status, UINT16 evt) {
  BT_HDR *p_msg = ci_msg("write", evt, sizeof(tBTA_FS_CI_WRITE_EVT));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_FS_CI_WRITE_EVT>(p_msg);
  p->status = status;
  p->fd = fd;
  bta_sys_sendmsg(p_msg);
}

void bta_fs_ci_direntry(tBTA_FS_CO_STATUS status, UINT16 evt) {
  // Replaced before ci_msg runs, so both the message and a lost-answer trace carry the real event:
  // 0xFFFF goes out as 0x0807, other values unchanged.
  if (evt == BTA_FS_CI_DIRENTRY_OUTSIDE) evt = BTA_FTS_CI_DIRENTRY_EVT;
  BT_HDR *p_msg = ci_msg("direntry", evt, sizeof(tBTA_FS_CI_GETDIR_EVT));
  if (p_msg == nullptr) return;
  bta_sys_body<tBTA_FS_CI_GETDIR_EVT>(p_msg)->status = status;
  bta_sys_sendmsg(p_msg);
}
