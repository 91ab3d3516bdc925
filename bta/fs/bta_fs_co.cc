// interim: bta_fs_co_open / _read / _close: a small POSIX form through the platform path; the glue's file-system call-outs replace it.
#include "bta_fs_co.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "bta_fs_ci.h"
#include "platform_path.h"

void bta_fs_co_open(const char *p_path, int oflags, UINT32 mode, UINT16 evt, UINT8) {
  const int fd = platform_open(p_path, oflags | O_CLOEXEC, static_cast<mode_t>(mode));
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    bta_fs_ci_open(BTA_FS_INVALID_FD, BTA_FS_CO_FAIL, 0, evt);
    return;
  }
  bta_fs_ci_open(fd, BTA_FS_CO_OK, static_cast<UINT32>(st.st_size), evt);
}

void bta_fs_co_read(int fd, UINT8 *p_buf, UINT16 nbytes, UINT16 evt, UINT8, UINT8) {
  size_t got = 0;
  while (got < nbytes) {
    const ssize_t r = read(fd, p_buf + got, nbytes - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      bta_fs_ci_read(fd, 0, BTA_FS_CO_FAIL, evt);
      return;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  bta_fs_ci_read(fd, static_cast<UINT16>(got), got < nbytes ? BTA_FS_CO_EOF : BTA_FS_CO_OK, evt);
}

void bta_fs_co_close(int fd, UINT8) {
  if (fd >= 0) close(fd);
}
