/*
 * Reads, writes, creates and deletes files named by a store id or by a path, and refuses a path
 * outside its folder. The file operations first pass their target to resolve, which has
 * mxcFileCheckPath vet it and map it to the path that is then used. write_at and read_at serve
 * both the whole-file and the offset variants, and the smlds functions choose between these by an
 * offset of -1. Descriptors are closed before a call returns. The state kept between calls is
 * g_file_table, which holds the current sync-info slot.
 */
#include "mxc_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "mxc_log.h"
#include "platform_path.h"

namespace {

// Size of the buffers that take a mapped path. resolve passes it on as the size of out, so each
// buffer given to resolve must be at least this large.
constexpr uint32_t kMappedMax = 4096;

struct SyncMLFileEntry {
  uint32_t id;
};
// Second entry: the current sync-info slot. Ends with the id 10.
SyncMLFileEntry g_file_table[] = {{1}, {2}, {8}, {9}, {SYNCML_FILE_END}};

// Logs rc and hands it back, so that one return statement does both. MXC_OK logs nothing.
MXC_ERROR report(MXC_ERROR rc) {
  mxcErrorLog(rc);
  return rc;
}

// Resolves an operation's file: the given path inside folder, or the store file id.
bool resolve(uint32_t id, const char *path, const char *folder, char *out) {
  char store[64];
  // Id 8 becomes /data/Syncml/SyncML8.dat. The caller's folder is replaced as well, because a
  // store file would fail the check against another folder.
  if (path == nullptr) {
    std::snprintf(store, sizeof(store), "/data/Syncml/SyncML%u%s", id, ".dat");
    path = store;
    folder = kMxcStoreFolder;
  }
  return mxcFileCheckPath(path, folder, out, kMappedMax);
}

// Does not close twice: on Linux the descriptor is already released when close reports EINTR, and
// a second call could close one that another thread has just been given.
int retry_close(int fd) {
  int rc = ::close(fd);
  return rc == 0 || errno == EINTR ? 0 : -1;
}

// Reads exactly length bytes; false on an error or a short file.
bool read_all(int fd, uint8_t *p, uint32_t length) {
  while (length > 0) {
    // A read may return fewer bytes than asked for, hence the loop. A result of 0 means that the
    // file ended before length bytes were there.
    ssize_t r = ::read(fd, p, length);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    length -= static_cast<uint32_t>(r);
  }
  return true;
}

// The file root must be a folder; then the file must exist and be writable. Nothing is
// created here.
MXC_ERROR exist_mapped(const char *mapped) {
  // The root is checked whatever folder the file itself lies in, store files included.
  std::string root = platform_path(kMxcFileRoot);
  DIR *dir = ::opendir(root.c_str());
  if (dir == nullptr) {
    MXC_LOG("not Exist folder = %s", kMxcFileRoot);
    return MXC_ERR_FILE_NOT_EXIST;
  }
  ::closedir(dir);
  // Opening for writing tests the permission along with the existence. O_NONBLOCK keeps the open
  // from waiting for a reader when the name is a FIFO.
  int fd = ::open(mapped, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return MXC_ERR_FILE_NOT_EXIST;
  ::close(fd);
  return MXC_OK;
}

// The folder check of mxcFileExist, for operations that create the file.
MXC_ERROR root_exists() {
  std::string root = platform_path(kMxcFileRoot);
  struct stat st;
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    MXC_LOG("not Exist folder = %s", kMxcFileRoot);
    return MXC_ERR_FILE_NOT_EXIST;
  }
  return MXC_OK;
}

// Common part of mxcFileWriteAll and mxcFileWriteOffset; offset is ignored when whole is set.
MXC_ERROR write_at(uint32_t id, const char *path, const char *folder, bool whole,
                   uint32_t offset, const void *bytes, uint32_t length) {
  char mapped[kMappedMax];
  if (!resolve(id, path, folder, mapped)) return report(MXC_ERR_FILE_NOT_EXIST);
  MXC_ERROR rc = root_exists();
  if (rc != MXC_OK) return report(rc);
  // The files hold credentials: owner-only, and never through a symbolic link.
  int fd = ::open(mapped, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return report(MXC_ERR_FILE_OPEN);
  // An offset past the end of the file is allowed. Once bytes are written there, the gap before
  // them reads back as zeros.
  if (::lseek(fd, whole ? 0 : static_cast<off_t>(offset), SEEK_SET) < 0) {
    ::close(fd);
    return report(MXC_ERR_FILE_SEEK);
  }
  // A length of 0 writes nothing but still leaves the file created. Null bytes with a nonzero
  // length count as a write error.
  if (length && (bytes == nullptr || !mxcFileWriteFully(fd, bytes, length))) {
    ::close(fd);
    return report(MXC_ERR_FILE_WRITE);
  }
  // close can report a write error that was delayed until now, so its failure fails the whole
  // operation.
  if (retry_close(fd) != 0) return report(MXC_ERR_FILE_SEEK);
  return MXC_OK;
}

MXC_ERROR read_at(uint32_t id, const char *path, const char *folder, bool whole,
                  uint32_t offset, void *buffer, uint32_t length) {
  char mapped[kMappedMax];
  if (!resolve(id, path, folder, mapped)) return report(MXC_ERR_FILE_NOT_EXIST);
  // This check opens the file for writing, so a read needs write permission too.
  MXC_ERROR rc = exist_mapped(mapped);
  if (rc != MXC_OK) return report(rc);
  int fd = ::open(mapped, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return report(MXC_ERR_FILE_OPEN);
  // A new descriptor already stands at 0, so the whole variant needs no seek. It still reads
  // exactly length bytes: a longer file gives its first part, a shorter one fails.
  if (!whole && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    ::close(fd);
    return report(MXC_ERR_FILE_SEEK);
  }
  if (length && (buffer == nullptr || !read_all(fd, static_cast<uint8_t *>(buffer), length))) {
    ::close(fd);
    return report(MXC_ERR_FILE_READ);
  }
  if (retry_close(fd) != 0) return report(MXC_ERR_FILE_SEEK);
  return MXC_OK;
}

}  // namespace

bool mxcFileWriteFully(int fd, const void *bytes, size_t length) {
  const auto *p = static_cast<const uint8_t *>(bytes);
  while (length > 0) {
    ssize_t w = ::write(fd, p, length);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    length -= static_cast<size_t>(w);
  }
  return true;
}

// Works in two passes: the text of the path is checked first, without touching the disk, and only
// an accepted path is mapped and walked for links. out may already be filled when the walk refuses
// the path, so use it only after true.
bool mxcFileCheckPath(const char *path, const char *folder, char *out, uint32_t out_size) {
  if (path == nullptr || folder == nullptr || out == nullptr) return false;
  size_t len = ::strnlen(path, kMxcPathMax);
  if (len >= kMxcPathMax) return false;
  size_t flen = std::strlen(folder);
  // The prefix test below relies on this slash: without it, /data/Syncml would also match
  // /data/SyncmlOther/x.
  if (flen == 0 || folder[flen - 1] != '/') return false;
  // A file lies strictly below its folder ("/data/Syncml/x", not "/data/Syncml/").
  if (len <= flen || std::strncmp(path, folder, flen) != 0) return false;
  // No ".." or "." part, and no empty part, anywhere below the folder.
  const char *p = path + flen;
  // Only whole parts are compared, so names such as ..a or a.b pass. In a//b the second slash
  // gives a part of length 0 and the path is refused.
  while (*p) {
    const char *slash = std::strchr(p, '/');
    size_t part = slash ? static_cast<size_t>(slash - p) : std::strlen(p);
    if (part == 0 || (part == 1 && p[0] == '.') || (part == 2 && p[0] == '.' && p[1] == '.'))
      return false;
    p += part;
    if (*p == '/') ++p;
  }
  if (platform_path_buf(path, out, out_size) == nullptr) return false;
  // No symbolic link below the folder: each existing part is checked with lstat.
  std::string mapped_folder = platform_path(folder);
  // The walk begins at the mapped folder, so links in the folder's own path are not looked at.
  // O_NOFOLLOW in the opens covers just the last part of a path; this loop also covers the folders
  // between.
  std::string walk = mapped_folder;
  for (const char *q = path + flen; *q;) {
    const char *slash = std::strchr(q, '/');
    size_t part = slash ? static_cast<size_t>(slash - q) : std::strlen(q);
    walk.append(q, part);
    struct stat st;
    if (::lstat(walk.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return false;
    } else {
      break;  // the rest does not exist yet
    }
    q += part;
    if (*q == '/') {
      walk.push_back('/');
      ++q;
    }
  }
  return true;
}

bool mxcFileCheckPathBytes(const char *path, size_t length, const char *folder, char *out,
                           uint32_t out_size) {
  // A length below kMxcPathMax leaves room for the terminator in text. path itself need not be
  // terminated, since only length bytes of it are looked at.
  if (path == nullptr || length >= kMxcPathMax || std::memchr(path, '\0', length) != nullptr)
    return false;
  char text[kMxcPathMax];
  std::memcpy(text, path, length);
  text[length] = '\0';
  return mxcFileCheckPath(text, folder, out, out_size);
}

MXC_ERROR mxcFileExist(uint32_t id, const char *path, const char *folder) {
  MXC_LOG("mxcFileExist");
  char mapped[kMappedMax];
  if (!resolve(id, path, folder, mapped)) return report(MXC_ERR_FILE_NOT_EXIST);
  return report(exist_mapped(mapped));
}

MXC_ERROR mxcFileGetSize(uint32_t id, const char *path, uint32_t *size, const char *folder) {
  char mapped[kMappedMax];
  if (!resolve(id, path, folder, mapped)) return report(MXC_ERR_FILE_NOT_EXIST);
  struct stat st;
  // lstat does not follow a link, so a link, a folder or a device is reported as not existing.
  if (::lstat(mapped, &st) != 0 || !S_ISREG(st.st_mode)) return report(MXC_ERR_FILE_NOT_EXIST);
  // A larger size is capped, not cut to 32 bits, which would make a file of exactly 4 GiB look
  // empty.
  uint32_t value = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
  if (size) *size = value;
  if (path == nullptr) {
    MXC_LOG("mxcFileGetSize : ID[%u] Size[%u]", id, value);
  } else {
    MXC_LOG("mxcFileGetSize : ID[%s]", path);
    MXC_LOG("mxcFileGetSize : Size[%u]", value);
  }
  return MXC_OK;
}

MXC_ERROR mxcFileWriteAll(uint32_t id, const char *path, const void *bytes, uint32_t length,
                          const char *folder) {
  MXC_LOG("mxcFileWriteAll");
  return write_at(id, path, folder, true, 0, bytes, length);
}

MXC_ERROR mxcFileWriteOffset(uint32_t id, const char *path, uint32_t offset, const void *bytes,
                             uint32_t length, const char *folder) {
  MXC_LOG("mxcFileWriteOffset");
  return write_at(id, path, folder, false, offset, bytes, length);
}

MXC_ERROR mxcFileReadAll(uint32_t id, const char *path, void *buffer, uint32_t length,
                         const char *folder) {
  MXC_LOG("mxcFileReadAll");
  return read_at(id, path, folder, true, 0, buffer, length);
}

MXC_ERROR mxcFileReadOffset(uint32_t id, const char *path, uint32_t offset, void *buffer,
                            uint32_t length, const char *folder) {
  MXC_LOG("mxcFileReadOffset");
  return read_at(id, path, folder, false, offset, buffer, length);
}

// Here length comes before bytes, unlike in the write functions. O_APPEND puts each write at the
// current end, so no seek is needed, and a missing file is created. The failures all return the
// same code.
MXC_ERROR mxcFileAppend(uint32_t id, const char *path, uint32_t length, const void *bytes,
                        const char *folder) {
  char mapped[kMappedMax];
  if (!resolve(id, path, folder, mapped)) return report(MXC_ERR_FILE_SEEK);
  int fd = ::open(mapped, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return report(MXC_ERR_FILE_SEEK);
  bool ok = length == 0 || (bytes && mxcFileWriteFully(fd, bytes, length));
  if (retry_close(fd) != 0) ok = false;
  return ok ? MXC_OK : report(MXC_ERR_FILE_SEEK);
}

MXC_ERROR mxcFileCreate(uint32_t id, const char *path, uint32_t size, const void *bytes,
                        const char *folder) {
  MXC_LOG("mxcFileCreate");
  char mapped[kMappedMax];
  if (!resolve(id, path, folder, mapped)) return report(MXC_ERR_FILE_WRITE);
  // Checked before the unlink, so that a refused size leaves the old file in place.
  MXC_ERROR rc = mxcFileCheckFreeSpace(size);
  if (rc != MXC_OK) return report(rc);
  ::unlink(mapped);
  // O_EXCL makes the open fail if the name is still there, which also catches an unlink that
  // failed. The file is therefore a new one, created owner-only, and does not inherit the
  // permissions of the old one.
  int fd = ::open(mapped, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return report(MXC_ERR_FILE_WRITE);
  bool ok = size == 0 || (bytes && mxcFileWriteFully(fd, bytes, size));
  if (retry_close(fd) != 0) ok = false;
  return ok ? MXC_OK : report(MXC_ERR_FILE_WRITE);
}

MXC_ERROR mxcFileDelete(uint32_t id, const char *path, const char *folder) {
  char mapped[kMappedMax];
  if (!resolve(id, path, folder, mapped)) return report(MXC_ERR_FILE_NOT_EXIST);
  struct stat st;
  // On Linux unlink does not remove a folder; that and other failures are returned as a file that
  // does not exist.
  if (::lstat(mapped, &st) != 0 || ::unlink(mapped) != 0) return report(MXC_ERR_FILE_NOT_EXIST);
  return MXC_OK;
}

MXC_ERROR mxcFileGetFreeSpace(uint32_t *size) {
  if (size) *size = 0x7FFFFFFF;
  return MXC_OK;
}

MXC_ERROR mxcFileCheckFreeSpace(uint32_t size) {
  uint32_t free_space = 0;
  if (mxcFileGetFreeSpace(&free_space) != MXC_OK) return MXC_ERR_FILE_SPACE_UNKNOWN;
  if (size >= free_space) return MXC_ERR_FILE_NO_SPACE;
  return MXC_OK;
}

MXC_ERROR smldsFileWrite(uint32_t id, int32_t offset, const void *bytes, uint32_t length) {
  MXC_LOG("smldsFileWrite");
  if (offset == -1) return mxcFileWriteAll(id, nullptr, bytes, length);
  // Must come before the cast, which would turn -2 into the offset 4294967294.
  if (offset < 0) return report(MXC_ERR_FILE_SEEK);
  return mxcFileWriteOffset(id, nullptr, static_cast<uint32_t>(offset), bytes, length);
}

MXC_ERROR smldsFileRead(uint32_t id, int32_t offset, void *buffer, uint32_t length) {
  if (offset == -1) return mxcFileReadAll(id, nullptr, buffer, length);
  if (offset < 0) return report(MXC_ERR_FILE_SEEK);
  return mxcFileReadOffset(id, nullptr, static_cast<uint32_t>(offset), buffer, length);
}

void smldsFileSetCurrentSyncInfoIndex(int32_t index) {
  MXC_LOG("smldsFileSetCurrentSyncInfoIndex");
  if (index < 0 || index > 5) {
    MXC_LOG("ERROR : Set SyncInfo FileID fail");
    return;
  }
  // Slots 0..5 map to the ids 2..7, so index 3 stands for id 5.
  uint32_t id = static_cast<uint32_t>(index) + SYNCML_FILE_SYNCINFO_FIRST;
  for (SyncMLFileEntry &e : g_file_table) {
    if (e.id == SYNCML_FILE_END) break;
    if (e.id == id) return;
    // The entry holds the id of another slot, so it is the current one and is overwritten in
    // place. It starts with id 2, which makes slot 0 current until this function changes it.
    if (e.id >= SYNCML_FILE_SYNCINFO_FIRST && e.id <= SYNCML_FILE_SYNCINFO_LAST) {
      e.id = id;
      return;
    }
  }
  MXC_LOG("ERROR : Set SyncInfo FileID fail");
}

// Finds the table entry whose id lies in the slot range and turns it back into an index: id 5
// gives 3. The result is -2 when no entry holds a slot id.
int32_t smldsFileGetCurrentSyncInfoIndex() {
  MXC_LOG("smldsFileGetCurrentSyncInfoIndex");
  for (const SyncMLFileEntry &e : g_file_table) {
    if (e.id == SYNCML_FILE_END) break;
    if (e.id >= SYNCML_FILE_SYNCINFO_FIRST && e.id <= SYNCML_FILE_SYNCINFO_LAST)
      return static_cast<int32_t>(e.id - SYNCML_FILE_SYNCINFO_FIRST);
  }
  MXC_LOG("ERROR : Get SyncInfo FileID fail");
  return -2;
}
