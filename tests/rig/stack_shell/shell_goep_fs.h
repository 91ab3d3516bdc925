// File call-outs on the host's files for the object-exchange cores that take their answers
// through GOEP (printing, imaging): each answers at once with the event it was given.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "goep_api.h"

namespace shell {

// Flags: 1 write, 0x100 create, 0x1000 truncate. Returns the descriptor (-1: failed).
inline int goep_fs_open(const char *path, int oflags, UINT16 evt) {
  int fl = (oflags & 1) ? O_WRONLY : O_RDONLY;
  if (oflags & 0x100) fl |= O_CREAT;
  if (oflags & 0x1000) fl |= O_TRUNC;
  int fd = ::open(path, fl | O_CLOEXEC, 0644);
  UINT32 size = 0;
  if (fd >= 0) {
    off_t end = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, 0, SEEK_SET);
    size = end > 0 ? static_cast<UINT32>(end) : 0;
  }
  GOEP_OpenRsp(fd, fd >= 0 ? 0 : 1, size, evt);
  return fd;
}
inline UINT8 goep_fs_close(int fd, UINT8) { return ::close(fd) == 0 ? 0 : 1; }
// A short read is the end of the file (4).
inline void goep_fs_read(int fd, UINT8 *buf, UINT16 len, UINT16 evt, UINT8) {
  ssize_t n = ::read(fd, buf, len);
  GOEP_ReadRsp(fd, n < 0 ? 1 : (n < len ? 4 : 0), n < 0 ? 0 : static_cast<UINT16>(n), evt);
}
// No room is 6, any other failure 1.
inline void goep_fs_write(int fd, const UINT8 *p, UINT16 len, UINT16 evt, UINT8) {
  ssize_t n = ::write(fd, p, len);
  GOEP_WriteRsp(fd, n == len ? 0 : (errno == ENOSPC ? 6 : 1), evt);
}
inline void goep_fs_seek(int fd, INT32 off, INT16 origin, UINT8) { ::lseek(fd, off, origin == 0 ? SEEK_SET : SEEK_CUR); }

}  // namespace shell
