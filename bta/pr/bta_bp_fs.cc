// The BPP sender's file call-outs: each keeps the sender's answer code and passes the call
// to the platform, whose call-in comes back as the module's own event.
#include "bta_fs_co.h"
#include "bta_pr_int.h"

void bta_bp_open(const char *p_path, int oflags, UINT32 size, UINT16 evt, UINT8 app_id) {
  bta_pr_cb.bp.fs_evt = evt;
  bta_fs_co_open(p_path, oflags, size, BTA_PR_BP_CI_OPEN_EVT, app_id);
}

UINT8 bta_bp_close(int fd, UINT8 app_id) { return static_cast<UINT8>(bta_fs_co_close(fd, app_id)); }

void bta_bp_read(int fd, UINT8 *p_buf, UINT16 len, UINT16 evt, UINT8 app_id) {
  bta_pr_cb.bp.fs_evt = evt;
  bta_fs_co_read(fd, p_buf, len, BTA_PR_BP_CI_READ_EVT, 0, app_id);
}

void bta_bp_seek(int fd, INT32 offset, INT16 origin, UINT8 app_id) { bta_fs_co_seek(fd, offset, origin, app_id); }
