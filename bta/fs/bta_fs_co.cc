// interim: the file call-outs in a plain POSIX form rooted through the platform path, answering before they return; the glue's file-system call-outs replace it.
#include "bta_fs_co.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "bta_fs_ci.h"
#include "platform_path.h"

namespace {
// Only the pointer is kept, so the installed structure must live until another one or null is set.
const tBTA_FS_CO_SEAM *seam = nullptr;

// Takes the call by value, so what the hook changes in it never gets back to the caller.
// bta_fs_co_read needs a lowered nbytes and therefore calls the hook itself. No seam, or a seam
// without this hook, means the work is done.
UINT16 seam_call(tBTA_FS_CO_CALL c) { return seam != nullptr && seam->call != nullptr ? seam->call(&c) : BTA_FS_CO_DO_WORK; }

// The hook sees a pointer to the call-out's local variable. A hook that returns FALSE must copy
// the answer if it wants to hand it to bta_fs_co_post after the call-out has returned.
void answer(const tBTA_FS_CO_ANSWER &a) {
  if (seam != nullptr && seam->answer != nullptr && !seam->answer(&a)) return;
  bta_fs_co_post(&a);
}

// Translates flag by flag because the module's values are not the host's: 0x1101 becomes O_WRONLY,
// O_CREAT and O_TRUNC. O_CLOEXEC is added so that a program started by this process does not
// inherit the file.
int host_oflags(int oflags) {
  int f = O_CLOEXEC;
  switch (oflags & 0x3) {
    case BTA_FS_O_WRONLY: f |= O_WRONLY; break;
    case BTA_FS_O_RDWR: f |= O_RDWR; break;
    default: f |= O_RDONLY; break;
  }
  if (oflags & BTA_FS_O_CREAT) f |= O_CREAT;
  if (oflags & BTA_FS_O_EXCL) f |= O_EXCL;
  if (oflags & BTA_FS_O_TRUNC) f |= O_TRUNC;
  return f;
}

// EEXIST shares a result with ENOTEMPTY because POSIX lets rmdir report a non-empty folder with
// either. Open and mkdir, where EEXIST means the name is taken, turn that result into
// BTA_FS_CO_FAIL themselves. ENOENT falls to the default.
tBTA_FS_CO_STATUS from_errno(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
    case EROFS: return BTA_FS_CO_EACCES;
    case ENOSPC:
    case EDQUOT: return BTA_FS_CO_ENOSPACE;
    case ENOTEMPTY:
    case EEXIST: return BTA_FS_CO_ENOTEMPTY;
    default: return BTA_FS_CO_FAIL;
  }
}
}  // namespace

// The table is indexed by the operation number, so its order must follow the BTA_FS_CO_OP_ enum; a
// number past its end gives "?".
const char *bta_fs_co_op_name(UINT8 op) {
  static const char *const kNames[] = {"open", "close", "read", "write", "seek", "access",
                                       "mkdir", "rmdir", "unlink", "getdir", "setdir"};
  return op < sizeof(kNames) / sizeof(kNames[0]) ? kNames[op] : "?";
}

void bta_fs_co_set_seam(const tBTA_FS_CO_SEAM *p_seam) { seam = p_seam; }

// Only these four operations have a call-in; an answer with another op is dropped without a
// message.
void bta_fs_co_post(const tBTA_FS_CO_ANSWER *p) {
  switch (p->op) {
    case BTA_FS_CO_OP_OPEN: bta_fs_ci_open(p->fd, p->status, p->file_size, p->evt); break;
    case BTA_FS_CO_OP_READ: bta_fs_ci_read(p->fd, p->num_read, p->status, p->evt); break;
    case BTA_FS_CO_OP_WRITE: bta_fs_ci_write(p->fd, p->status, p->evt); break;
    case BTA_FS_CO_OP_GETDIR: bta_fs_ci_direntry(p->status, p->evt); break;
    default: break;
  }
}

// The answer starts as a failure with an invalid handle, so each early exit only has to set the
// status. The announced size reaches the hook but does not affect the open.
void bta_fs_co_open(const char *p_path, int oflags, UINT32 size, UINT16 evt, UINT8 app_id) {
  tBTA_FS_CO_ANSWER a{BTA_FS_CO_OP_OPEN, BTA_FS_INVALID_FD, BTA_FS_CO_FAIL, 0, 0, evt};
  const UINT16 injected = seam_call({BTA_FS_CO_OP_OPEN, p_path, BTA_FS_INVALID_FD, oflags, size, 0, evt, app_id});
  if (injected != BTA_FS_CO_DO_WORK) {
    a.status = injected;
    answer(a);
    return;
  }
  const int fd = p_path != nullptr ? platform_open(p_path, host_oflags(oflags), 0644) : -1;
  struct stat st {};
  // A folder can be opened for reading on the host, so the regular-file test is what turns it
  // away. The handle is then closed here, because the answer still carries BTA_FS_INVALID_FD and
  // the caller could not close it.
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    a.status = fd < 0 ? from_errno(errno) : BTA_FS_CO_FAIL;
    if (a.status == BTA_FS_CO_ENOTEMPTY) a.status = BTA_FS_CO_FAIL;  // O_EXCL on an existing file
    if (fd >= 0) close(fd);
    answer(a);
    return;
  }
  a.fd = fd;
  a.status = BTA_FS_CO_OK;
  a.file_size = static_cast<UINT32>(st.st_size);
  answer(a);
}

tBTA_FS_CO_STATUS bta_fs_co_close(int fd, UINT8 app_id) {
  // The hook sees the call even for a negative handle, but its status is then ignored and the
  // result is BTA_FS_CO_FAIL.
  const UINT16 injected = seam_call({BTA_FS_CO_OP_CLOSE, nullptr, fd, 0, 0, 0, 0, app_id});
  if (fd < 0) return BTA_FS_CO_FAIL;
  const bool ok = close(fd) == 0;  // an injected status still closes: the handle must not leak
  if (injected != BTA_FS_CO_DO_WORK) return injected;
  return ok ? BTA_FS_CO_OK : BTA_FS_CO_FAIL;
}

void bta_fs_co_read(int fd, UINT8 *p_buf, UINT16 nbytes, UINT16 evt, UINT8, UINT8 app_id) {
  tBTA_FS_CO_CALL c{BTA_FS_CO_OP_READ, nullptr, fd, 0, 0, nbytes, evt, app_id};
  tBTA_FS_CO_ANSWER a{BTA_FS_CO_OP_READ, fd, BTA_FS_CO_FAIL, 0, 0, evt};
  const UINT16 injected = seam != nullptr && seam->call != nullptr ? seam->call(&c) : BTA_FS_CO_DO_WORK;
  if (injected != BTA_FS_CO_DO_WORK) {
    a.status = injected;
    answer(a);
    return;
  }
  // Taking the smaller value lets the hook shorten a read but never extend it past the caller's
  // buffer.
  const UINT16 want = c.nbytes < nbytes ? c.nbytes : nbytes;
  size_t got = 0;
  // The host may deliver fewer bytes than asked, so reading goes on until the count is met, the
  // file ends or an error comes. An interrupted read is simply repeated.
  while (p_buf != nullptr && got < want) {
    const ssize_t r = read(fd, p_buf + got, want - got);
    if (r < 0 && errno == EINTR) continue;
    // An error after some bytes arrived still answers with num_read 0; the partial data in the
    // buffer is not reported.
    if (r < 0) {
      answer(a);
      return;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  if (p_buf == nullptr) {
    answer(a);
    return;
  }
  a.num_read = static_cast<UINT16>(got);
  // The end is judged against the lowered count. With 1000 asked and 300 left, the answer is EOF
  // with 300; if the hook lowered 1000 to 400 and 400 arrive, it is OK with 400.
  a.status = got < want ? BTA_FS_CO_EOF : BTA_FS_CO_OK;
  answer(a);
}

void bta_fs_co_write(int fd, const UINT8 *p_buf, UINT16 nbytes, UINT16 evt, UINT8, UINT8 app_id) {
  tBTA_FS_CO_ANSWER a{BTA_FS_CO_OP_WRITE, fd, BTA_FS_CO_FAIL, 0, 0, evt};
  const UINT16 injected = seam_call({BTA_FS_CO_OP_WRITE, nullptr, fd, 0, 0, nbytes, evt, app_id});
  if (injected != BTA_FS_CO_DO_WORK) {
    a.status = injected;
    answer(a);
    return;
  }
  size_t put = 0;
  // A partial write continues behind the bytes already taken, so OK means that all nbytes were
  // accepted.
  while (p_buf != nullptr && put < nbytes) {
    const ssize_t w = write(fd, p_buf + put, nbytes - put);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      a.status = w < 0 && (errno == ENOSPC || errno == EDQUOT) ? BTA_FS_CO_ENOSPACE : BTA_FS_CO_FAIL;
      answer(a);
      return;
    }
    put += static_cast<size_t>(w);
  }
  // A write of zero bytes succeeds even without a buffer; a null buffer with a length fails.
  a.status = p_buf != nullptr || nbytes == 0 ? BTA_FS_CO_OK : BTA_FS_CO_FAIL;
  answer(a);
}

// The hook's record has no fields for a seek: the origin travels in oflags and the offset in size,
// so an offset of -1 shows as 0xFFFFFFFF. No result is reported to the caller.
void bta_fs_co_seek(int fd, INT32 offset, INT16 origin, UINT8 app_id) {
  if (seam_call({BTA_FS_CO_OP_SEEK, nullptr, fd, origin, static_cast<UINT32>(offset), 0, 0, app_id}) !=
      BTA_FS_CO_DO_WORK)
    return;
  const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  if (fd >= 0) lseek(fd, offset, whence);
}

tBTA_FS_CO_STATUS bta_fs_co_access(const char *p_path, int mode, BOOLEAN *p_is_dir, UINT8 app_id) {
  const UINT16 injected = seam_call({BTA_FS_CO_OP_ACCESS, p_path, BTA_FS_INVALID_FD, mode, 0, 0, 0, app_id});
  if (injected != BTA_FS_CO_DO_WORK) return injected;
  if (p_path == nullptr) return BTA_FS_CO_FAIL;
  const std::string path = platform_path(p_path);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return BTA_FS_CO_FAIL;
  // Set before the permission check, so the caller learns the kind of object even when the result
  // is BTA_FS_CO_EACCES. It stays untouched when stat fails or the hook answers.
  if (p_is_dir != nullptr) *p_is_dir = S_ISDIR(st.st_mode) ? TRUE : FALSE;
  int amode = F_OK;
  if (mode == BTA_FS_ACC_READ) amode = R_OK;
  else if (mode == BTA_FS_ACC_RDWR) amode = R_OK | W_OK;
  return access(path.c_str(), amode) == 0 ? BTA_FS_CO_OK : BTA_FS_CO_EACCES;
}

namespace {
// Common path of mkdir, rmdir and unlink: hook first, then the host function on the platform path.
// Each caller then narrows the status to the ones it passes on.
tBTA_FS_CO_STATUS path_call(UINT8 op, const char *p_path, UINT8 app_id, int (*fn)(const char *)) {
  const UINT16 injected = seam_call({op, p_path, BTA_FS_INVALID_FD, 0, 0, 0, 0, app_id});
  if (injected != BTA_FS_CO_DO_WORK) return injected;
  if (p_path == nullptr) return BTA_FS_CO_FAIL;
  // The temporary path string lives until the whole return expression is done, so fn can use it
  // and errno is read before it is destroyed.
  return fn(platform_path(p_path).c_str()) == 0 ? BTA_FS_CO_OK : from_errno(errno);
}
int make_dir(const char *p) { return mkdir(p, 0755); }
}  // namespace

tBTA_FS_CO_STATUS bta_fs_co_mkdir(const char *p_path, UINT8 app_id) {
  const tBTA_FS_CO_STATUS s = path_call(BTA_FS_CO_OP_MKDIR, p_path, app_id, make_dir);
  return s == BTA_FS_CO_OK ? s : BTA_FS_CO_FAIL;
}
tBTA_FS_CO_STATUS bta_fs_co_rmdir(const char *p_path, UINT8 app_id) {
  const tBTA_FS_CO_STATUS s = path_call(BTA_FS_CO_OP_RMDIR, p_path, app_id, rmdir);
  return s == BTA_FS_CO_ENOSPACE ? BTA_FS_CO_FAIL : s;
}
tBTA_FS_CO_STATUS bta_fs_co_unlink(const char *p_path, UINT8 app_id) {
  const tBTA_FS_CO_STATUS s = path_call(BTA_FS_CO_OP_UNLINK, p_path, app_id, unlink);
  return s == BTA_FS_CO_EACCES ? s : s == BTA_FS_CO_OK ? s : BTA_FS_CO_FAIL;
}

// Gives one entry per call. The first call opens the folder and keeps it in refdata, later calls
// continue from there, and the folder is closed at BTA_FS_CO_EODIR. A caller that stops earlier
// must call bta_fs_co_enddir or the folder stays open.
void bta_fs_co_getdirentry(const char *p_path, BOOLEAN first_item, tBTA_FS_DIRENTRY *p_entry, UINT16 evt,
                           UINT8 app_id) {
  tBTA_FS_CO_ANSWER a{BTA_FS_CO_OP_GETDIR, BTA_FS_INVALID_FD, BTA_FS_CO_FAIL, 0, 0, evt};
  const UINT16 injected = seam_call({BTA_FS_CO_OP_GETDIR, p_path, BTA_FS_INVALID_FD, first_item, 0, 0, evt, app_id});
  if (injected != BTA_FS_CO_DO_WORK || p_entry == nullptr || p_path == nullptr || p_entry->p_name == nullptr) {
    a.status = injected != BTA_FS_CO_DO_WORK ? injected : BTA_FS_CO_FAIL;
    answer(a);
    return;
  }
  const std::string folder = platform_path(p_path);
  DIR *d = reinterpret_cast<DIR *>(p_entry->refdata);
  if (first_item) {
    // Restarting a listing closes the previous one; a refdata that was never zeroed would be taken
    // for an open folder here.
    if (d != nullptr) closedir(d);
    d = opendir(folder.c_str());
    p_entry->refdata = reinterpret_cast<uintptr_t>(d);
    if (d == nullptr) {
      answer(a);
      return;
    }
  }
  // After the last entry refdata is 0, so a further call without first_item fails instead of
  // reading a closed folder.
  if (d == nullptr) {
    answer(a);
    return;
  }
  while (const dirent *e = readdir(d)) {
    const size_t n = strlen(e->d_name);
    // A longer name would not fit behind the record: 256 characters and the terminator exactly
    // fill its 257 bytes. Such entries are left out of the listing.
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0 || n > p_bta_fs_cfg->max_file_len) continue;
    struct stat st {};
    // An entry that cannot be examined, such as a link without a target, is skipped and does not
    // end the listing.
    if (stat((folder + "/" + e->d_name).c_str(), &st) != 0) continue;
    memcpy(p_entry->p_name, e->d_name, n + 1);
    p_entry->filesize = S_ISDIR(st.st_mode) ? 0 : static_cast<UINT32>(st.st_size);
    // Read-only reflects the owner's write bit, not whether this process may write the object.
    p_entry->mode = static_cast<UINT8>((S_ISDIR(st.st_mode) ? BTA_FS_A_DIR : 0) |
                                       ((st.st_mode & S_IWUSR) == 0 ? BTA_FS_A_RDONLY : 0));
    struct tm tm {};
    // strftime writes the same 16 characters as "%04d%02d%02dT%02d%02d%02dZ".
    if (gmtime_r(&st.st_mtime, &tm) == nullptr ||
        strftime(p_entry->crtime, sizeof(p_entry->crtime), "%Y%m%dT%H%M%SZ", &tm) != 16)
      p_entry->crtime[0] = '\0';
    a.status = BTA_FS_CO_OK;
    answer(a);
    return;
  }
  closedir(d);
  p_entry->refdata = 0;
  a.status = BTA_FS_CO_EODIR;
  answer(a);
}

void bta_fs_co_enddir(tBTA_FS_DIRENTRY *p_entry) {
  // Clearing refdata below makes a second call, or one after the listing reached its end, do
  // nothing.
  if (p_entry == nullptr || p_entry->refdata == 0) return;
  closedir(reinterpret_cast<DIR *>(p_entry->refdata));
  p_entry->refdata = 0;
}

// No folder is changed on the host; the call exists for the hook alone, and its status is ignored.
void bta_fs_co_setdir(const char *p_path, UINT8 app_id) {
  seam_call({BTA_FS_CO_OP_SETDIR, p_path, BTA_FS_INVALID_FD, 0, 0, 0, 0, app_id});
}
