// interim: bta_fs_ci_open / bta_fs_ci_read in their posting form; the object-exchange file call-ins replace them.
#include "bta_fs_ci.h"

#include "bta_sys.h"

void bta_fs_ci_open(int fd, UINT16 status, UINT32 file_size, UINT16 evt) {
  BT_HDR *p_msg = bta_sys_get_msg(evt, sizeof(tBTA_FS_CI_OPEN_EVT));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_FS_CI_OPEN_EVT>(p_msg);
  p->status = status;
  p->file_size = file_size;
  p->fd = fd;
  bta_sys_sendmsg(p_msg);
}

void bta_fs_ci_read(int fd, UINT16 num_bytes_read, UINT16 status, UINT16 evt) {
  BT_HDR *p_msg = bta_sys_get_msg(evt, sizeof(tBTA_FS_CI_READ_EVT));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_FS_CI_READ_EVT>(p_msg);
  p->status = status;
  p->fd = fd;
  p->num_read = num_bytes_read;
  bta_sys_sendmsg(p_msg);
}
