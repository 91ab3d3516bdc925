// File-system call-outs on the POSIX file system under the platform path: access follows
// the Bluetooth user's identity (owner bits for its files, "other" bits for the rest, FAT
// always open); open, read, write and the folder read answer before they return.
#include "bta_fs_co.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "bta_fs_ci.h"
#include "bta_fs_co_sys.h"
#include "bta_sys.h"
#include "platform_path.h"

namespace {
// Carries out file requests by path or descriptor and reports the outcome in one of two ways:
// open, read, write and the folder read fill an answer that goes through answer() to the stack's
// call-in functions, while the others return a status or nothing. Each request is first shown to
// an optional seam, which may replace the work with a status of its own. Paths are mapped to the
// host and, for the served application id, mostly held inside a root guarded by a mutex. A folder
// listing lives across calls in the caller's entry, next to one shared browse list.
const tBTA_FS_CO_SEAM *seam = nullptr;

int real_statfs(const char *p, struct statfs *b) { return ::statfs(p, b); }
int real_fchown(int fd, uid_t u, gid_t g) { return ::fchown(fd, u, g); }
// The two system calls that can be swapped out, through bta_fs_co_set_sys, so the FAT test and the
// change of owner can be driven without a real FAT volume or the right to change owners.
const tBTA_FS_CO_SYS kRealSys = {real_statfs, real_fchown};
const tBTA_FS_CO_SYS *sys = &kRealSys;

// The served tree: set from the socket-server thread, read on the BTU task.
std::mutex serve_mu;
// These three belong together and are read and written under serve_mu; a new id seen with an old
// root would check paths against the wrong tree.
UINT8 serve_app = 0;
bool serving = false;
std::string serve_root;  // resolved host path

// The browse list of the listing under way (one at a time, BTU task only).
std::array<char, BTA_FS_CO_BROWSE_SIZE> browse_buf;
size_t browse_len = 0;  // bytes behind the leading newline; 0: no list

// Takes the call by value, so whatever the hook changes in it is lost on return. bta_fs_co_read
// calls the hook directly because it needs one such change back.
UINT16 seam_call(tBTA_FS_CO_CALL c) { return seam != nullptr && seam->call != nullptr ? seam->call(&c) : BTA_FS_CO_DO_WORK; }

void answer(const tBTA_FS_CO_ANSWER &a) {
  // A hook that returns false keeps the answer from the stack; bta_fs_co_post can still deliver it
  // later, as it does not pass through the hook.
  if (seam != nullptr && seam->answer != nullptr && !seam->answer(&a)) return;
  bta_fs_co_post(&a);
}

int host_oflags(int oflags) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for its other end, which would stall the task
  // before bta_fs_co_open can see that it is no regular file. O_CLOEXEC keeps the descriptor out
  // of programs started later.
  int f = O_CLOEXEC | O_NONBLOCK;
  if (oflags & BTA_FS_O_RDWR) f |= O_RDWR;
  else if (oflags & BTA_FS_O_WRONLY) f |= O_WRONLY;
  else f |= O_RDONLY;
  if (oflags & BTA_FS_O_CREAT) f |= O_CREAT;
  if (oflags & BTA_FS_O_EXCL) f |= O_EXCL;
  if (oflags & BTA_FS_O_TRUNC) f |= O_TRUNC;
  return f;
}

// The root of the served tree for this application id, empty when it is not served.
std::string served_root(UINT8 app_id) {
  std::lock_guard<std::mutex> lock(serve_mu);
  // Returns a copy, so callers can go on using the root after the lock is gone even if the served
  // tree changes meanwhile.
  return serving && serve_app == app_id ? serve_root : std::string();
}

bool beneath(const std::string &root, const char *p_real) {
  const size_t n = root.size();
  // A bare prefix match is not enough: with root "/a/b", "/a/bc" matches the prefix but has 'c' at
  // index 4 and is refused, while "/a/b" and "/a/b/c" pass. Root "/" needs its own case, since the
  // character after it is already part of a name.
  return strncmp(p_real, root.c_str(), n) == 0 && (p_real[n] == '\0' || p_real[n] == '/' || root == "/");
}

// TRUE when the host path (links followed) stays in the served tree; a path not there yet
// is judged by its folder.
bool inside(const std::string &root, const std::string &host) {
  // No root means the application id is not served, so no limit applies.
  if (root.empty()) return true;
  char real[PATH_MAX];
  if (realpath(host.c_str(), real) != nullptr) return beneath(root, real);
  // Only a missing path falls back to its folder; any other failure to resolve, such as a folder
  // that may not be searched, counts as outside.
  if (errno != ENOENT) return false;
  const size_t cut = host.rfind('/');
  if (cut == std::string::npos) return false;
  const std::string folder = cut == 0 ? std::string("/") : host.substr(0, cut);
  return realpath(folder.c_str(), real) != nullptr && beneath(root, real);
}

// Files of the process's own effective user count as ours too, so the owner bits also apply when
// it runs under another user than the Bluetooth one.
bool ours(uid_t uid) { return uid == BTA_FS_CO_BT_UID || uid == geteuid(); }

// Read (mode 4) or read-write (mode 6) by the owner/other bits; other modes pass.
bool bits_allow(int mode, const struct stat &st) {
  const bool own = ours(st.st_uid);
  // Group bits play no part. For another user's file with mode 0644, a read passes on S_IROTH but
  // read-write fails for lack of S_IWOTH.
  const mode_t r = own ? S_IRUSR : S_IROTH, w = own ? S_IWUSR : S_IWOTH;
  if (mode == BTA_FS_ACC_READ) return (st.st_mode & r) != 0;
  if (mode == BTA_FS_ACC_RDWR) return (st.st_mode & r) != 0 && (st.st_mode & w) != 0;
  return true;
}

// The parent folder of a delete must be on FAT or readable and writable for us.
tBTA_FS_CO_STATUS parent_test(const std::string &host) {
  const size_t cut = host.rfind('/');
  if (cut == std::string::npos) return BTA_FS_CO_FAIL;
  // For a name directly under the root, such as "/x", the cut is at 0 and the folder would come
  // out empty, hence the explicit "/".
  const std::string folder = cut == 0 ? std::string("/") : host.substr(0, cut);
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) {
    APPL_TRACE_WARNING("bta_fs_co_rmdir()::stat(dirName) failed");
    return BTA_FS_CO_FAIL;
  }
  return bta_fs_co_get_access(BTA_FS_ACC_RDWR, &st, folder.c_str());
}

// Removes the folder `name` of parent_fd and all it holds; links are removed, never
// followed. The first failure stops the walk with errno set.
int del_at(int parent_fd, const char *name) {
  const int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  DIR *d = fdopendir(fd);
  if (d == nullptr) {
    const int e = errno;
    // fdopendir takes over the descriptor only on success; here it is still ours to close. errno
    // is saved first because close may overwrite it, and bta_fs_co_rmdir picks its status from it.
    close(fd);
    errno = e;
    return -1;
  }
  while (const dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW makes a link to a folder look like a link, so it goes to unlinkat and
    // the folder it points to is not entered.
    const int rc = fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ? -1
                   : S_ISDIR(st.st_mode)                                  ? del_at(dirfd(d), e->d_name)
                                                                          : unlinkat(dirfd(d), e->d_name, 0);
    if (rc != 0) {
      const int err = errno;
      closedir(d);
      errno = err;
      return -1;
    }
  }
  closedir(d);
  // The folder can only go once it is empty, so this comes after the walk.
  return unlinkat(parent_fd, name, AT_REMOVEDIR);
}

int del_path(const std::string &host) {
  const size_t cut = host.rfind('/');
  // A path with no slash or with nothing after the last one has no name to remove. "/data/x"
  // splits into the folder "/data" and the name "x".
  if (cut == std::string::npos || cut + 1 >= host.size()) {
    errno = EINVAL;
    return -1;
  }
  const std::string folder = cut == 0 ? std::string("/") : host.substr(0, cut);
  const int pfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (pfd < 0) return -1;
  const int rc = del_at(pfd, host.c_str() + cut + 1);
  const int err = errno;
  close(pfd);
  errno = err;
  return rc;
}

void free_browse_list() { browse_len = 0; }

// Loads the browse list behind a leading newline; without one no file is listed.
void load_browse_list() {
  free_browse_list();
  const std::string name = std::string(BTA_FS_CO_BROWSE_DIR) + "/" + BTA_FS_CO_BROWSE_FILE;
  const int fd = platform_open(name.c_str(), O_RDONLY | O_CLOEXEC);
  ssize_t got = 0;
  if (fd >= 0) {
    // The newline in front lets the first name match the same "\nname\n" pattern as the rest. It
    // takes one byte, so at most size - 1 bytes of the file are read and the remainder of a longer
    // list is ignored.
    browse_buf[0] = '\n';
    size_t total = 0;
    while (total < browse_buf.size() - 1) {
      const ssize_t r = read(fd, browse_buf.data() + 1 + total, browse_buf.size() - 1 - total);
      // The read may be cut short by a signal or return less than asked, so the loop runs until
      // end of file, an error or a full buffer.
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      total += static_cast<size_t>(r);
    }
    got = static_cast<ssize_t>(total);
    close(fd);
  }
  if (got <= 0) {
    APPL_TRACE_DEBUG("bta_fs_co_get_browselist open %s error. or NO browse list for this directory.", name.c_str());
    return;
  }
  browse_len = static_cast<size_t>(got);
}

// Only the bytes read are searched: the list need not end in a NUL.
bool browse_lists(const char *p_name) {
  if (browse_len == 0) return false;
  const size_t n = strlen(p_name);
  // A match needs the name and its closing newline, n + 1 bytes behind the leading one. The list
  // "a.txt\n" has length 6, just enough for the 5 characters of "a.txt".
  if (browse_len <= n) return false;
  const std::string_view text(browse_buf.data(), browse_len + 1);
  std::string needle;
  needle.reserve(n + 2);
  // Newlines on both sides force a whole-line match, so "a.txt" is not found in a line "aa.txt".
  needle.append(1, '\n').append(p_name, n).append(1, '\n');
  return text.find(needle) != std::string_view::npos;
}

void end_listing(tBTA_FS_DIRENTRY *p_entry) {
  // refdata holds the open DIR pointer as an integer between calls. Setting it to 0 after the
  // close makes a second call harmless; a caller must start with 0 there, as any other value is
  // closed as a folder.
  if (p_entry != nullptr && p_entry->refdata != 0) closedir(reinterpret_cast<DIR *>(p_entry->refdata));
  if (p_entry != nullptr) p_entry->refdata = 0;
  free_browse_list();
}
}  // namespace

// Null puts the real system calls back. The table is not copied, so it must outlive its use.
void bta_fs_co_set_sys(const tBTA_FS_CO_SYS *p_sys) { sys = p_sys != nullptr ? p_sys : &kRealSys; }

void bta_fs_co_serve(UINT8 app_id, const char *p_root) {
  std::string real;
  if (p_root != nullptr) {
    char buf[PATH_MAX];
    const std::string host = platform_path(p_root);
    // The root is resolved because inside() compares it with resolved paths; an unresolved link in
    // it would make every file look foreign. This is done before the lock is taken, so file-system
    // work does not hold up served_root().
    real = realpath(host.c_str(), buf) != nullptr ? std::string(buf) : host;
  }
  std::lock_guard<std::mutex> lock(serve_mu);
  serving = p_root != nullptr;
  serve_app = app_id;
  serve_root = real;
}

tBTA_FS_CO_STATUS bta_fs_co_get_access(int mode, const struct stat *p_st, const char *p_path) {
  struct statfs fs {};
  // A failed statfs gives a general failure rather than a refusal, since neither the FAT case nor
  // the mode bits have been judged.
  if (p_st == nullptr || p_path == nullptr || sys->statfs(p_path, &fs) != 0) return BTA_FS_CO_FAIL;
  if (fs.f_type == BTA_FS_CO_FAT_MAGIC || bits_allow(mode, *p_st)) return BTA_FS_CO_OK;
  return BTA_FS_CO_EACCES;
}

const char *bta_fs_co_op_name(UINT8 op) {
  // Indexed by operation code, so the order must follow the BTA_FS_CO_OP values.
  static const char *const kNames[] = {"open", "close", "read", "write", "seek", "access",
                                       "mkdir", "rmdir", "unlink", "getdir", "setdir"};
  return op < sizeof(kNames) / sizeof(kNames[0]) ? kNames[op] : "?";
}

// Keeps the pointer only: the structure must stay valid until another seam or null is set.
void bta_fs_co_set_seam(const tBTA_FS_CO_SEAM *p_seam) { seam = p_seam; }

void bta_fs_co_post(const tBTA_FS_CO_ANSWER *p) {
  // Only these four operations answer through an event; the others hand their status straight back
  // to the caller and need no case.
  switch (p->op) {
    case BTA_FS_CO_OP_OPEN: bta_fs_ci_open(p->fd, p->status, p->file_size, p->evt); break;
    case BTA_FS_CO_OP_READ: bta_fs_ci_read(p->fd, p->num_read, p->status, p->evt); break;
    case BTA_FS_CO_OP_WRITE: bta_fs_ci_write(p->fd, p->status, p->evt); break;
    case BTA_FS_CO_OP_GETDIR: bta_fs_ci_direntry(p->status, p->evt); break;
    default: break;
  }
}

void bta_fs_co_open(const char *p_path, int oflags, UINT32 size, UINT16 evt, UINT8 app_id) {
  // Starts out as a failure with no descriptor, so an early exit has to set a status only when it
  // has a more exact one.
  tBTA_FS_CO_ANSWER a{BTA_FS_CO_OP_OPEN, BTA_FS_INVALID_FD, BTA_FS_CO_FAIL, 0, 0, evt};
  const UINT16 injected = seam_call({BTA_FS_CO_OP_OPEN, p_path, BTA_FS_INVALID_FD, oflags, size, 0, evt, app_id});
  if (injected != BTA_FS_CO_DO_WORK) {
    a.status = injected;
    answer(a);
    return;
  }
  if (p_path == nullptr) {
    answer(a);
    return;
  }
  const std::string host = platform_path(p_path);
  // Checked before the open, because with the create or truncate flag the open itself would
  // already change the file.
  if (!inside(served_root(app_id), host)) {
    a.status = BTA_FS_CO_EACCES;
    answer(a);
    return;
  }
  const int fd = open(host.c_str(), host_oflags(oflags), 0666);
  if (fd < 0) {
    // An exhausted quota is reported like a full disk.
    a.status = errno == EACCES ? BTA_FS_CO_EACCES : errno == ENOSPC || errno == EDQUOT ? BTA_FS_CO_ENOSPACE
                                                                                       : BTA_FS_CO_FAIL;
    answer(a);
    return;
  }
  struct stat st {};
  if (fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {  // a folder or device is not a file to serve
    close(fd);
    answer(a);
    return;
  }
  // Only the create flag hands the file over: an existing file keeps its owner.
  if ((oflags & BTA_FS_O_CREAT) != 0 && sys->fchown(fd, BTA_FS_CO_BT_UID, BTA_FS_CO_BT_GID) != 0)
    APPL_TRACE_DEBUG("[CO] bta_fs_co_open: fchown error=%d", errno);
  // From here the descriptor belongs to whoever receives the answer, to be given back through
  // bta_fs_co_close.
  a.fd = fd;
  a.status = BTA_FS_CO_OK;
  a.file_size = static_cast<UINT32>(st.st_size);
  answer(a);
}

tBTA_FS_CO_STATUS bta_fs_co_close(int fd, UINT8 app_id) {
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
  // The hook may lower nbytes in c to force a short read; taking the smaller value keeps a raised
  // one from running past the caller's buffer.
  const UINT16 want = c.nbytes < nbytes ? c.nbytes : nbytes;
  size_t got = 0;
  while (p_buf != nullptr && got < want) {
    const ssize_t r = read(fd, p_buf + got, want - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      APPL_TRACE_WARNING("[CO] bta_fs_co_read: handle:%d error=%d app_id:%d", fd, errno, app_id);
      // Bytes read before the error are not reported: num_read is still 0.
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
  // End of file is told by a short count: asking 1000 with 300 bytes left gives 300 and EOF. If
  // exactly 1000 are left the status is OK, and the next read gives 0 and EOF.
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
  // A short write goes on until all is written: reporting it as done would lose data.
  size_t put = 0;
  while (p_buf != nullptr && put < nbytes) {
    const ssize_t w = write(fd, p_buf + put, nbytes - put);
    if (w < 0 && errno == EINTR) continue;
    // Zero is treated as a failure too, as retrying a write that makes no progress could loop
    // forever.
    if (w <= 0) {
      a.status = w < 0 && (errno == ENOSPC || errno == EDQUOT) ? BTA_FS_CO_ENOSPACE : BTA_FS_CO_FAIL;
      answer(a);
      return;
    }
    put += static_cast<size_t>(w);
  }
  // A null buffer is fine only when there was nothing to write.
  a.status = p_buf != nullptr || nbytes == 0 ? BTA_FS_CO_OK : BTA_FS_CO_FAIL;
  answer(a);
}

void bta_fs_co_seek(int fd, INT32 offset, INT16 origin, UINT8 app_id) {
  if (seam_call({BTA_FS_CO_OP_SEEK, nullptr, fd, origin, static_cast<UINT32>(offset), 0, 0, app_id}) !=
      BTA_FS_CO_DO_WORK)
    return;
  // Origins other than 1 and 2 count from the start of the file. Nothing is reported back, so a
  // failed seek goes unnoticed by the caller.
  const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  if (fd >= 0) lseek(fd, offset, whence);
}

tBTA_FS_CO_STATUS bta_fs_co_access(const char *p_path, int mode, BOOLEAN *p_is_dir, UINT8 app_id) {
  const UINT16 injected = seam_call({BTA_FS_CO_OP_ACCESS, p_path, BTA_FS_INVALID_FD, mode, 0, 0, 0, app_id});
  if (injected != BTA_FS_CO_DO_WORK) return injected;
  if (p_path == nullptr) return BTA_FS_CO_FAIL;
  APPL_TRACE_DEBUG("BTA_FS_CO***********CHECKING ACCESS TO = %s", p_path);
  if (app_id == 18) {
    if (p_is_dir != nullptr) *p_is_dir = TRUE;
    APPL_TRACE_DEBUG("BTA_FS_CO***********RETURNING success!");
    return BTA_FS_CO_OK;
  }
  // Set before the first check that can fail, so the caller does not read a stale flag after a
  // failure below.
  if (p_is_dir != nullptr) *p_is_dir = FALSE;
  const std::string host = platform_path(p_path);
  struct stat st {};
  if (stat(host.c_str(), &st) != 0) {
    APPL_TRACE_DEBUG("stat() failed! ");
    return BTA_FS_CO_FAIL;
  }
  // Comes after stat, so a missing path gives a general failure and only an existing one outside
  // the tree gives EACCES.
  if (!inside(served_root(app_id), host)) return BTA_FS_CO_EACCES;
  if (p_is_dir != nullptr) *p_is_dir = S_ISDIR(st.st_mode) ? TRUE : FALSE;
  const tBTA_FS_CO_STATUS s = bta_fs_co_get_access(mode, &st, host.c_str());
  if (s == BTA_FS_CO_EACCES) APPL_TRACE_DEBUG("*************FTP- Access Failed **********");
  return s;
}

tBTA_FS_CO_STATUS bta_fs_co_mkdir(const char *p_path, UINT8 app_id) {
  const UINT16 injected = seam_call({BTA_FS_CO_OP_MKDIR, p_path, BTA_FS_INVALID_FD, 0, 0, 0, 0, app_id});
  if (injected != BTA_FS_CO_DO_WORK) return injected;
  if (p_path == nullptr) return BTA_FS_CO_FAIL;
  const std::string host = platform_path(p_path);
  // 0777 under the umask: a folder made 0666 could not be entered.
  if (!inside(served_root(app_id), host) || mkdir(host.c_str(), 0777) != 0) {
    APPL_TRACE_WARNING("[CO] bta_fs_co_mkdir: error=%d, path [%s] app_id:%d", errno, p_path, app_id);
    return BTA_FS_CO_FAIL;
  }
  return BTA_FS_CO_OK;
}

tBTA_FS_CO_STATUS bta_fs_co_rmdir(const char *p_path, UINT8 app_id) {
  const UINT16 injected = seam_call({BTA_FS_CO_OP_RMDIR, p_path, BTA_FS_INVALID_FD, 0, 0, 0, 0, app_id});
  if (injected != BTA_FS_CO_DO_WORK) return injected;
  if (p_path == nullptr) return BTA_FS_CO_FAIL;
  APPL_TRACE_DEBUG("bta_fs_co_rmdir( app_id: %d ) for path_len: %zu", app_id, strlen(p_path));
  const std::string host = platform_path(p_path);
  // Removing an entry changes its parent, so the parent's rights are tested first and the folder's
  // own further down.
  tBTA_FS_CO_STATUS s = parent_test(host);
  if (s != BTA_FS_CO_OK) {
    APPL_TRACE_WARNING("bta_fs_co_rmdir()::getAccess(dirName) FAILED");
    return s;
  }
  struct stat st {};
  // lstat, not stat: a link to a folder is refused here instead of being taken for the folder.
  if (lstat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    APPL_TRACE_WARNING("bta_fs_co_rmdir()::stat(p_path) FAILED");
    return BTA_FS_CO_FAIL;
  }
  if (!inside(served_root(app_id), host)) return BTA_FS_CO_EACCES;
  s = bta_fs_co_get_access(BTA_FS_ACC_RDWR, &st, host.c_str());
  if (s != BTA_FS_CO_OK) {
    APPL_TRACE_WARNING("bta_fs_co_rmdir()::getAccess(p_path) FAILED");
    return s;
  }
  // Despite the name, a folder that still has contents is removed with all of them. ENOTEMPTY can
  // still come up, for example when something is added during the walk.
  if (del_path(host) == 0) return BTA_FS_CO_OK;
  const int err = errno;
  APPL_TRACE_WARNING("bta_fs_co_rmdir():rmdir/del_path FAILED with err: %d", err);
  return err == EACCES ? BTA_FS_CO_EACCES : err == ENOTEMPTY ? BTA_FS_CO_ENOTEMPTY : BTA_FS_CO_FAIL;
}

tBTA_FS_CO_STATUS bta_fs_co_unlink(const char *p_path, UINT8 app_id) {
  const UINT16 injected = seam_call({BTA_FS_CO_OP_UNLINK, p_path, BTA_FS_INVALID_FD, 0, 0, 0, 0, app_id});
  if (injected != BTA_FS_CO_DO_WORK) return injected;
  if (p_path == nullptr) return BTA_FS_CO_FAIL;
  const std::string host = platform_path(p_path);
  const tBTA_FS_CO_STATUS s = parent_test(host);
  if (s != BTA_FS_CO_OK) return s;
  // The name itself is removed, a link never followed; its folder must be in the tree.
  const size_t cut = host.rfind('/');
  // Passing the host path itself would make inside() follow a link and judge its target. With "/."
  // added, "/data/f" is judged as "/data/.", which resolves to the folder. parent_test() has
  // already ruled out a path without a slash.
  if (!inside(served_root(app_id), host.substr(0, cut == 0 ? 1 : cut) + "/.")) return BTA_FS_CO_EACCES;
  if (unlink(host.c_str()) == 0) return BTA_FS_CO_OK;
  return errno == EACCES ? BTA_FS_CO_EACCES : BTA_FS_CO_FAIL;
}

// Yields one entry per call. The first call gives "." without opening the folder; later ones pass
// the same p_entry, whose refdata carries the open folder, until EODIR closes it. p_name must have
// room for max_file_len characters and a NUL.
void bta_fs_co_getdirentry(const char *p_path, BOOLEAN first_item, tBTA_FS_DIRENTRY *p_entry, UINT16 evt,
                           UINT8 app_id) {
  tBTA_FS_CO_ANSWER a{BTA_FS_CO_OP_GETDIR, BTA_FS_INVALID_FD, BTA_FS_CO_FAIL, 0, 0, evt};
  const UINT16 injected = seam_call({BTA_FS_CO_OP_GETDIR, p_path, BTA_FS_INVALID_FD, first_item, 0, 0, evt, app_id});
  if (injected != BTA_FS_CO_DO_WORK || p_entry == nullptr || p_path == nullptr || p_entry->p_name == nullptr) {
    a.status = injected != BTA_FS_CO_DO_WORK ? injected : BTA_FS_CO_FAIL;
    answer(a);
    return;
  }
  const std::string root = served_root(app_id);
  if (first_item) {
    // A listing left before its end lets go of its folder and list here.
    end_listing(p_entry);
    strcpy(p_entry->p_name, ".");
    p_entry->mode = BTA_FS_A_DIR;
    p_entry->filesize = 0;
    p_entry->crtime[0] = '\0';
    // A served listing waits for the framework's answer (bta_fs_ci_direntry from the glue).
    if (!root.empty()) return;
    a.status = BTA_FS_CO_OK;
    answer(a);
    return;
  }
  const std::string folder = platform_path(p_path);
  DIR *d = reinterpret_cast<DIR *>(p_entry->refdata);
  if (d == nullptr) {
    // A folder outside the tree or one that cannot be opened leaves d null, so the loop is skipped
    // and the caller gets EODIR as if it were empty.
    d = inside(root, folder) ? opendir(folder.c_str()) : nullptr;
    p_entry->refdata = reinterpret_cast<uintptr_t>(d);
    if (d != nullptr && !root.empty()) load_browse_list();
  }
  while (d != nullptr) {
    const dirent *e = readdir(d);
    if (e == nullptr) break;
    const size_t n = strlen(e->d_name);
    // Longer names are skipped rather than cut, since a cut name would not open later.
    if (n > p_bta_fs_cfg->max_file_len) continue;
    const std::string full = folder + "/" + e->d_name;
    struct stat st {};
    // stat follows links, so a link is listed with its target's type and size, and one that leads
    // nowhere is left out.
    if (stat(full.c_str(), &st) != 0) continue;
    const bool dot = strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0;
    // The dot entries are exempt: ".." of the root leads out of the tree.
    if (!root.empty() && !dot) {
      struct stat lst {};
      // A link is shown only when it leads to somewhere in the tree.
      if (lstat(full.c_str(), &lst) != 0 || (S_ISLNK(lst.st_mode) && !inside(root, full))) continue;
      // Folders are shown without being in the browse list; only other entries need a line there.
      if (!S_ISDIR(st.st_mode) && !browse_lists(e->d_name)) {
        APPL_TRACE_DEBUG("%s NOT FOUND from the list. SKIP this file!", e->d_name);
        continue;
      }
      if (!S_ISDIR(st.st_mode)) APPL_TRACE_DEBUG("[FOUND] %s", e->d_name);
    }
    memcpy(p_entry->p_name, e->d_name, n + 1);
    p_entry->filesize = S_ISDIR(st.st_mode) ? 0 : static_cast<UINT32>(st.st_size);
    // A file we may not write is marked read-only, so the peer is not offered to delete it.
    p_entry->mode = S_ISDIR(st.st_mode) ? BTA_FS_A_DIR
                    : bta_fs_co_get_access(BTA_FS_ACC_RDWR, &st, full.c_str()) == BTA_FS_CO_OK ? 0
                                                                                               : BTA_FS_A_RDONLY;
    struct tm tm {};
    // The text must come to exactly 16 characters, as in 20010203T040506Z. A year above 9999 gives
    // 17, and the field is left empty rather than cut.
    if (localtime_r(&st.st_mtime, &tm) == nullptr ||
        snprintf(p_entry->crtime, sizeof(p_entry->crtime), "%04d%02d%02dT%02d%02d%02dZ", tm.tm_year + 1900,
                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec) != 16)
      p_entry->crtime[0] = '\0';
    a.status = BTA_FS_CO_OK;
    answer(a);
    return;
  }
  end_listing(p_entry);
  a.status = BTA_FS_CO_EODIR;
  answer(a);
}

// For a caller that stops before EODIR; otherwise the folder would stay open. After EODIR it has
// nothing left to close.
void bta_fs_co_enddir(tBTA_FS_DIRENTRY *p_entry) { end_listing(p_entry); }

void bta_fs_co_setdir(const char *p_path, UINT8 app_id) {
  // Changing folder needs no work here: the call is only shown to the seam, and the status it
  // returns is ignored.
  seam_call({BTA_FS_CO_OP_SETDIR, p_path, BTA_FS_INVALID_FD, 0, 0, 0, 0, app_id});
  APPL_TRACE_DEBUG("Entered %s. New path: %s", __func__, p_path != nullptr ? p_path : "");
}
