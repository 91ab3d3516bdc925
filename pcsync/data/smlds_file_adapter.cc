/*
 * Carries out folder and file commands on a tree below one root, without letting a name lead
 * outside it. A name is split into components, the folder that holds the last one is opened as a
 * descriptor, and the work is then done relative to that descriptor, so renaming or swapping a
 * folder on the path afterwards cannot redirect it. Listings and chunked reads open their target
 * directly beneath the root instead. Recursive copy and delete list a folder and call the public
 * functions again with longer names, so each level is resolved afresh. The one piece of state kept
 * between calls is the switch that forces the component walk.
 */
#include "smlds_file_adapter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <linux/openat2.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "mxc_file.h"
#include "mxc_log.h"
#include "platform_path.h"

namespace {

constexpr uint8_t kOk = 0;
constexpr uint8_t kPartFailed = 1;
constexpr uint8_t kFail = 2;
constexpr uint8_t kExists = 4;
constexpr uint8_t kMissing = 5;

constexpr mode_t kFolderMode = 0770;
constexpr mode_t kFileMode = 0660;
constexpr size_t kCopyBlock = 8192;

// Read by open_beneath without a lock, so set it before names are resolved on other threads.
bool g_force_walk = false;

// Sole owner of one descriptor, with -1 for none. It can be moved but not copied, since two owners
// would close the same number twice, and the second close could hit a descriptor opened in
// between.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  Fd(Fd &&other) noexcept : fd_(other.release()) {}
  Fd &operator=(Fd &&other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Gives up ownership without closing, for callers that check the result of close themselves or
  // hand the descriptor to a DIR.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // The old descriptor is closed only here, after the caller has obtained the new one; the
  // component walk depends on that order.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A PC's name as its components: empty components are skipped (a PC may send "/folder" or
// "a//b"), "." and ".." refuse the name. No component at all is the root, which only the
// listings accept, and only as exactly "/".
bool parse_name(const char *name, bool allow_root, std::vector<std::string> *parts) {
  if (name == nullptr) return false;
  // The raw length counts, skipped slashes included. With the 18-character root named in the
  // header, 493 characters are left for the name. Recursion lengthens names, so this also bounds
  // how deep a folder copy or delete can go.
  if (std::strlen(kMxcFileRoot) + std::strlen(name) > kFileAdapterPathMax) return false;
  parts->clear();
  // "/a//b" gives an empty piece, "a", another empty piece and "b", so the parts are {"a", "b"}.
  for (const char *p = name; *p;) {
    const char *slash = std::strchr(p, '/');
    size_t n = slash ? static_cast<size_t>(slash - p) : std::strlen(p);
    if (n > 0) {
      std::string part(p, n);
      if (part == "." || part == "..") return false;
      parts->push_back(std::move(part));
    }
    p += n;
    if (*p == '/') ++p;
  }
  // An empty name and "//" also end up without components, but neither equals "/", so both are
  // refused even for a listing.
  if (parts->empty()) return allow_root && std::strcmp(name, "/") == 0;
  return true;
}

std::string root_path() {
  // Without the trailing "/": a trailing slash would make open follow a link there.
  std::string path = platform_path(kMxcFileRoot);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The file root as a folder descriptor. With create, a missing root is made (0770).
Fd open_root(bool create, bool log_mkdir) {
  std::string path = root_path();
  Fd root(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // Only a root that is missing leads on to mkdir; any other failure is handed back as an empty
  // Fd.
  if (root.ok() || errno != ENOENT || !create) return root;
  if (::mkdir(path.c_str(), kFolderMode) != 0) {
    // Another process or thread made the folder between the open and the mkdir. It is used as it
    // is, with its mode left alone.
    if (errno == EEXIST) return Fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (log_mkdir) MXC_LOG("ERROR : mkdir error=%d", errno);
    return Fd();
  }
  // Opened for reading rather than with O_PATH, because fchmod fails on an O_PATH descriptor. The
  // fchmod is needed since the umask narrows the mode given to mkdir: with 022, 0770 would become
  // 0750.
  Fd made(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made.ok() || ::fchmod(made.get(), kFolderMode) != 0) return Fd();
  return made;
}

// ELOOP stands for a symbolic link; EXDEV is how openat2 reports a path that would leave the
// starting folder. Other errors mean the place could not be reached.
bool is_refusal(int err) { return err == ELOOP || err == EXDEV; }

// errno of a failed open of dirfd/leaf with O_NOFOLLOW; ELOOP when the leaf is a link
// (a link opened with O_DIRECTORY | O_NOFOLLOW reports ENOTDIR).
int link_or(int dirfd, const std::string &leaf, int err) {
  // err comes in as a value because this fstatat may overwrite errno.
  struct stat st;
  if (::fstatat(dirfd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return ELOOP;
  return err;
}

// Opens the first count components beneath root: 0 or an errno, ELOOP when a symbolic link
// is on the way, the last component included.
int open_beneath(int root, const std::vector<std::string> &parts, size_t count, int flags,
                 mode_t mode, Fd *out) {
  flags |= O_CLOEXEC;
  // This is the usual case for a name directly below the root, whose holding folder is the root
  // itself. Reopening "." gives the caller a descriptor of its own with the flags it asked for.
  if (count == 0) {
    int fd = ::openat(root, ".", flags);
    if (fd < 0) return errno;
    out->reset(fd);
    return 0;
  }
  if (!g_force_walk) {
    std::string rel = parts[0];
    for (size_t i = 1; i < count; ++i) rel += "/" + parts[i];
    struct open_how how;
    std::memset(&how, 0, sizeof(how));
    how.flags = static_cast<uint64_t>(flags);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    // The kernel checks the whole path in one call: BENEATH stops it from leaving root,
    // NO_SYMLINKS fails on a link in any component, the last one included.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    long fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof(how));
    if (fd >= 0) {
      out->reset(static_cast<int>(fd));
      return 0;
    }
    // Without openat2 (an older kernel, or a filter that forbids it) walk instead.
    if (errno != ENOSYS && errno != EPERM && errno != E2BIG) return errno;
  }
  // The walk opens one folder at a time relative to the one before, with O_NOFOLLOW at each step.
  // For "a/b/c" it opens a from root, b from a, and then c from b with the caller's flags.
  Fd folder;
  int at = root;
  for (size_t i = 0; i + 1 < count; ++i) {
    int fd = ::openat(at, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return link_or(at, parts[i], errno);
    // reset closes the previous folder, which at still named until now, so it has to follow the
    // openat above. at only borrows the number that folder owns.
    folder.reset(fd);
    at = fd;
  }
  int fd = ::openat(at, parts[count - 1].c_str(), flags | O_NOFOLLOW, mode);
  if (fd < 0) return link_or(at, parts[count - 1], errno);
  out->reset(fd);
  return 0;
}

// Refusal and unreachability are kept apart because the deletes and the folder copy answer them
// with different results.
enum class Lookup { kFound, kRefused, kUnreachable };

// A name resolved to the folder that holds it and its last component, with the status of
// that component (taken without following it).
struct Place {
  std::vector<std::string> parts;
  Fd root;
  Fd parent;
  std::string leaf;
  // Stays false whenever the leaf's status could not be taken, whatever the reason; st is
  // meaningful only when this is true.
  bool exists = false;
  struct stat st {};
  int dir() const { return parent.get(); }
  const char *name() const { return leaf.c_str(); }
};

// Bits for the how argument of locate; they may be combined.
constexpr int kCreateRoot = 1;
constexpr int kLogMkdir = 2;

// kRefused: a bad name or a symbolic link on the way or as the leaf. kUnreachable: the root
// or a folder on the way is missing or is no folder.
Lookup locate(const char *name, int how, Place *place) {
  if (!parse_name(name, false, &place->parts)) return Lookup::kRefused;
  place->root = open_root(how & kCreateRoot, how & kLogMkdir);
  if (!place->root.ok()) return Lookup::kUnreachable;
  // parse_name without allow_root yields at least one component, so size() - 1 cannot wrap. For
  // "a/b/c" the parent is a/b and the leaf c; a missing leaf is no error here, since creators need
  // just that.
  int err = open_beneath(place->root.get(), place->parts, place->parts.size() - 1,
                         O_PATH | O_DIRECTORY, 0, &place->parent);
  if (err != 0) return is_refusal(err) ? Lookup::kRefused : Lookup::kUnreachable;
  place->leaf = place->parts.back();
  if (::fstatat(place->dir(), place->name(), &place->st, AT_SYMLINK_NOFOLLOW) == 0) {
    // O_NOFOLLOW on a later open would not cover renames and deletes, so a link as the leaf is
    // turned away here for all callers.
    if (S_ISLNK(place->st.st_mode)) return Lookup::kRefused;
    place->exists = true;
  }
  return Lookup::kFound;
}

// Nothing is ever replaced: where the file system cannot refuse an existing target itself,
// the caller's existence test stands.
int rename_noreplace(const Place &from, const Place &to) {
  if (::renameat2(from.dir(), from.name(), to.dir(), to.name(), RENAME_NOREPLACE) == 0) return 0;
  // These two errors mean that the file system does not support the flag or the kernel lacks the
  // call. Any other error, such as EEXIST for a target that exists, is final.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  return ::renameat(from.dir(), from.name(), to.dir(), to.name());
}

uint8_t rename_entry(const char *new_name, const char *old_name, bool folder) {
  Place to, from;
  if (locate(new_name, 0, &to) != Lookup::kFound) return kFail;
  if (locate(old_name, 0, &from) != Lookup::kFound) return kFail;
  // Only a target of the same kind gives 4. A file in the way of a folder rename goes on to the
  // rename, where RENAME_NOREPLACE refuses it, and the result is 2.
  if (to.exists && (folder ? S_ISDIR(to.st.st_mode) : S_ISREG(to.st.st_mode))) return kExists;
  // A missing source is 2 for renames and moves, not the 5 that a delete or read gives.
  if (!from.exists || rename_noreplace(from, to) != 0) return kFail;
  return kOk;
}

void fill_entry(FileListInfo *entry, const struct stat &st) {
  unsigned long long size = st.st_size < 0 ? 0 : static_cast<unsigned long long>(st.st_size);
  // The size field holds 10 digits and a terminator, and 4294967295 has exactly 10 digits. Larger
  // files are listed with that value.
  if (size > 0xFFFFFFFFull) size = 0xFFFFFFFFull;
  std::snprintf(entry->size, sizeof(entry->size), "%llu", size);
  std::snprintf(entry->attributes, sizeof(entry->attributes), "%s", "111111000");
  struct tm tm;
  // If gmtime_r cannot convert the time, the zeros are printed instead, as "1900:01:00 00:00:00".
  std::memset(&tm, 0, sizeof(tm));
  time_t mtime = st.st_mtim.tv_sec;
  gmtime_r(&mtime, &tm);
  char text[80];  // room for any year; the field keeps what fits
  std::snprintf(text, sizeof(text), "%4d:%02d:%02d %02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // An ordinary time takes 19 characters. At most 22 are copied, which leaves the last byte of the
  // field for the terminator.
  size_t n = ::strnlen(text, sizeof(entry->modified) - 1);
  std::memcpy(entry->modified, text, n);
  entry->modified[n] = '\0';
}

// A folder below the root (the root itself for no components) opened for reading its
// entries; null when it cannot be.
DIR *open_folder(const std::vector<std::string> &parts) {
  Fd root = open_root(false, false);
  Fd folder;
  if (!root.ok() || open_beneath(root.get(), parts, parts.size(),
                                 O_RDONLY | O_DIRECTORY | O_NONBLOCK, 0, &folder) != 0)
    return nullptr;
  DIR *dir = ::fdopendir(folder.get());
  // A successful fdopendir takes over the descriptor and closedir will close it, so Fd must let
  // go. After a failure Fd still owns it and closes it.
  if (dir != nullptr) folder.release();
  return dir;
}

// The folders (folders set) or the regular files of a folder.
uint8_t list_entries(const char *name, bool folders, FileListInfo **list, uint32_t *count) {
  if (list == nullptr || count == nullptr) return kFail;
  *list = nullptr;
  *count = 0;
  std::vector<std::string> parts;
  if (!parse_name(name, true, &parts)) return kFail;
  DIR *dir = open_folder(parts);
  if (dir == nullptr) {
    if (folders) MXC_LOG("ERROR : opendir fail:%s", kMxcFileRoot);
    return kFail;
  }
  // The first pass counts every entry, "." and ".." and the other kinds included, so the array may
  // be larger than needed but is sized before any name is copied.
  uint32_t total = 0;
  while (total < UINT32_MAX && ::readdir(dir) != nullptr) ++total;
  if (folders) MXC_LOG("smldsMultimediaFileAdapterGetFolderList:%s total:%d", kMxcFileRoot, total);
  // At least one element is requested, because calloc may return null for zero elements and that
  // would look like a lack of memory.
  auto *entries = static_cast<FileListInfo *>(std::calloc(total ? total : 1, sizeof(FileListInfo)));
  if (entries == nullptr) {
    ::closedir(dir);
    return kFail;
  }
  ::rewinddir(dir);
  uint32_t kept = 0;
  // Bounding the second pass by total keeps entries added since the count from running past the
  // array. kept grows by at most one a round, so it stays below total when it is used as an index.
  for (uint32_t seen = 0; seen < total; ++seen) {
    struct dirent *e = ::readdir(dir);
    if (e == nullptr) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    // An entry that vanished since readdir returned it is left out, and the listing goes on.
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (folders ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) continue;
    entries[kept].name = ::strdup(e->d_name);
    if (entries[kept].name == nullptr) {
      // Only the first kept slots own a name. The output pointers were cleared at the start and
      // are set only at the end, so the caller sees no half-built list.
      smldsFileListFree(entries, kept);
      ::closedir(dir);
      return kFail;
    }
    fill_entry(&entries[kept], st);
    if (folders) {
      MXC_LOG("foldercnt=%d", kept);
    } else {
      MXC_LOG("filecnt=%d", kept);
    }
    ++kept;
  }
  ::closedir(dir);
  if (folders) {
    MXC_LOG("End Folder list");
  } else {
    MXC_LOG("End file list");
  }
  *list = entries;
  *count = kept;
  return kOk;
}

// The clean-up of a folder delete: unlinks what is neither a folder nor a regular file
// (links go, their targets stay).
bool unlink_others(const std::vector<std::string> &parts) {
  DIR *dir = open_folder(parts);
  if (dir == nullptr) return false;
  // Names are gathered first and unlinked afterwards, so the folder does not change while readdir
  // is going through it. dir stays open for the unlinkat calls, which work relative to it.
  std::vector<std::string> others;
  while (struct dirent *e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) others.emplace_back(e->d_name);
  }
  // One failure does not stop the loop; the remaining entries are still tried and the result is
  // false.
  bool ok = true;
  for (const std::string &other : others)
    if (::unlinkat(::dirfd(dir), other.c_str(), 0) != 0) ok = false;
  ::closedir(dir);
  return ok;
}

std::string child_name(const char *folder, const char *entry) {
  // A folder name that ends in "/" gives a double slash, as in "music//a", which parse_name skips.
  return std::string(folder) + "/" + entry;
}

// Hands every sub-folder (folders) or regular file of a folder to step by its entry name.
// False when the listing or a step fails; with stop_at_failure the entries after a failed
// step are not handed over.
bool for_each_entry(const char *folder, bool folders, bool stop_at_failure,
                    const std::function<bool(const char *)> &step) {
  // The listing is complete before the first step runs, so a step may delete the entry it is given
  // without disturbing the iteration.
  FileListInfo *list = nullptr;
  uint32_t count = 0;
  uint8_t rc = folders ? smldsMultimediaFileAdapterGetFolderList(folder, &list, &count)
                       : smldsMultimediaFileAdapterGetFileList(folder, &list, &count);
  if (rc != kOk) return false;
  bool failed = false;
  for (uint32_t i = 0; i < count && !(failed && stop_at_failure); ++i)
    if (!step(list[i].name)) failed = true;
  smldsFileListFree(list, count);
  return !failed;
}

uint32_t kb_of(unsigned long long block_size, unsigned long long blocks) {
  // The product can exceed 64 bits, so it is formed in 128 before the division. 1000 blocks of
  // 4096 bytes give 4000 KB; results that do not fit in 32 bits become 0xFFFFFFFF.
  unsigned __int128 kb = static_cast<unsigned __int128>(block_size) * blocks / 1024;
  return kb > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(kb);
}

// Checks shared by the two reads; false when the arguments are absent.
bool read_args(const char *name, uint32_t *length, const uint8_t *buffer, uint32_t *total) {
  // With a null argument nothing is written. Otherwise both outputs start at 0, so a later early
  // return leaves defined values behind.
  if (name == nullptr || buffer == nullptr || length == nullptr || total == nullptr) return false;
  *length = 0;
  *total = 0;
  return true;
}

uint32_t read_count(uint32_t size, uint32_t offset, uint32_t max) {
  // Testing this first keeps the subtraction from wrapping. With size 100 and max 64, offset 90
  // gives 10, offset 20 gives 64 and offset 100 gives 0.
  if (offset >= size) return 0;
  uint32_t rest = size - offset;
  return rest < max ? rest : max;
}

}  // namespace

void smldsFileAdapterForceComponentWalk(bool on) { g_force_walk = on; }

void smldsPhoneFileAdapterFileDBStart() { MXC_LOG("smldsPhoneFileAdapterFileDBStart"); }

void smldsPhoneFileAdapterFileDBEnd() { MXC_LOG("smldsPhoneFileAdapterFileDBEnd"); }

uint8_t smldsMultimediaFileAdapterFolderCreate(const char *name) {
  MXC_LOG("smldsMultimediaFileAdapterFolderCreate");
  Place place;
  // Only the root is created on demand. A missing folder further down the name makes this fail, so
  // parents have to be created first, one call each.
  if (locate(name, kCreateRoot | kLogMkdir, &place) != Lookup::kFound) return kFail;
  if (place.exists && S_ISDIR(place.st.st_mode)) return kExists;
  // A file that already has this name makes mkdirat fail, so it gives 2 and not 4.
  if (::mkdirat(place.dir(), place.name(), kFolderMode) != 0) {
    MXC_LOG("ERROR : mkdir error=%d", errno);
    return kFail;
  }
  // The mode is set on what was made, never through a name that may have been swapped.
  Fd made(::openat(place.dir(), place.name(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // The umask may have narrowed the mode given to mkdirat. If this fails the result is 2, although
  // the new folder stays.
  if (!made.ok() || ::fchmod(made.get(), kFolderMode) != 0) return kFail;
  return kOk;
}

uint8_t smldsMultimediaFileAdapterFolderRename(const char *new_name, const char *old_name) {
  MXC_LOG("smldsMultimediaFileAdapterFolderRename");
  return rename_entry(new_name, old_name, true);
}

uint8_t smldsMultimediaFileAdapterFolderCopy(const char *dest, const char *source) {
  MXC_LOG("smldsMultimediaFileAdapterFolderCopy");
  Place to, from;
  // Only a refusal stops the copy with 2 here. An unreachable place still has its parts filled in
  // for the comparison below, and then fails at the create or the listing with 1. Comparing
  // components rather than text means source "a" rules out "a/b" and "a" itself, but not "ab".
  if (locate(dest, 0, &to) == Lookup::kRefused || locate(source, 0, &from) == Lookup::kRefused)
    return kFail;
  // A destination inside the source would be copied into itself until the path limit.
  if (to.parts.size() >= from.parts.size() &&
      std::equal(from.parts.begin(), from.parts.end(), to.parts.begin()))
    return kFail;
  // An existing destination folder also ends here with 1: copies are not merged into it. The same
  // holds for each sub-folder, since the recursion comes through this line.
  if (smldsMultimediaFileAdapterFolderCreate(dest) != kOk) return kPartFailed;

  auto copy_with = [&](uint8_t (*op)(const char *, const char *)) {
    // op is captured by value because it is a parameter of the outer lambda and is gone by the
    // time the returned one runs. dest and source belong to the enclosing function and outlive
    // both.
    return [&, op](const char *entry) {
      return op(child_name(dest, entry).c_str(), child_name(source, entry).c_str()) == kOk;
    };
  };
  // Sub-folders go first, and a failed one does not keep its siblings from being copied. It does
  // end this level before its files are copied.
  if (!for_each_entry(source, true, false, copy_with(smldsMultimediaFileAdapterFolderCopy)))
    return kPartFailed;
  if (!for_each_entry(source, false, false, copy_with(smldsMultimediaFileAdapterFileCopy)))
    return kPartFailed;
  return kOk;
}

uint8_t smldsMultimediaFileAdapterFolderMove(const char *dest, const char *source) {
  uint8_t rc = smldsMultimediaFileAdapterFolderCopy(dest, source);
  // The source is deleted only after a complete copy. A failure leaves the source whole and
  // whatever was copied so far at the destination.
  if (rc != kOk) return rc;
  return smldsMultimediaFileAdapterFolderDelete(source);
}

uint8_t smldsMultimediaFileAdapterFolderDelete(const char *name) {
  MXC_LOG("smldsMultimediaFileAdapterFolderDelete");
  Place place;
  Lookup found = locate(name, 0, &place);
  if (found == Lookup::kRefused) return kFail;
  // A name that exists but is no folder counts as missing, like one whose parent is absent.
  if (found == Lookup::kUnreachable || !place.exists || !S_ISDIR(place.st.st_mode))
    return kMissing;

  // Each entry is deleted by its name, so it is resolved beneath the root again.
  auto delete_with = [&](uint8_t (*op)(const char *)) {
    return [&, op](const char *entry) { return op(child_name(name, entry).c_str()) == kOk; };
  };
  // The order is sub-folders, files, then the rest, because the final removal works only on an
  // empty folder. The first failure ends the pass, and what was deleted before it stays deleted.
  if (!for_each_entry(name, true, true, delete_with(smldsMultimediaFileAdapterFolderDelete)) ||
      !for_each_entry(name, false, true, delete_with(smldsMultimediaFileAdapterFileDelete)))
    return kPartFailed;

  if (!unlink_others(place.parts)) return kPartFailed;
  if (::unlinkat(place.dir(), place.name(), AT_REMOVEDIR) != 0) return kPartFailed;
  return kOk;
}

uint8_t smldsMultimediaFileAdapterGetFolderList(const char *name, FileListInfo **list,
                                                uint32_t *count) {
  MXC_LOG("smldsMultimediaFileAdapterGetFolderList");
  return list_entries(name, true, list, count);
}

uint8_t smldsMultimediaFileAdapterGetFileList(const char *name, FileListInfo **list,
                                              uint32_t *count) {
  MXC_LOG("smldsMultimediaFileAdapterGetFileList");
  return list_entries(name, false, list, count);
}

void smldsFileListFree(FileListInfo *list, uint32_t count) {
  if (list == nullptr) return;
  // count must be the one returned with the list: a larger number would read past the entries, a
  // smaller one would leak names.
  for (uint32_t i = 0; i < count; ++i) std::free(list[i].name);
  std::free(list);
}

uint8_t smldsMultimediaFileAdapterFileWrite(const char *name, const uint8_t *data, uint32_t length,
                                            bool first_part) {
  MXC_LOG("smldsMultimediaFileAdapterFileWrite");
  if (length > 0 && data == nullptr) return kFail;
  // An empty first part is meaningful, as it creates or empties the file; an empty later part
  // would change nothing.
  if (!first_part && length == 0) return kFail;
  Place place;
  if (locate(name, kCreateRoot, &place) != Lookup::kFound) return kFail;
  // The leaf may have been swapped since locate looked at it. O_NOFOLLOW refuses a link, and
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no reader; the fstat below then
  // admits regular files only.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  // Later parts carry no offset and land at the end of the file, so a transfer has to send its
  // parts in order.
  flags |= first_part ? O_TRUNC : O_APPEND;
  Fd file(::openat(place.dir(), place.name(), flags, kFileMode));
  struct stat st;
  if (!file.ok() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kFail;
  // Applied to files that already existed as well, so each write leaves the mode at 0660 whatever
  // the umask or the earlier mode.
  if (::fchmod(file.get(), kFileMode) != 0) return kFail;
  if (!mxcFileWriteFully(file.get(), data, length)) return kFail;
  // close can report a write error that was held back, so its result counts. release keeps the
  // destructor from closing the number again. On Linux the descriptor is already gone after EINTR,
  // so that is no failure.
  if (::close(file.release()) != 0 && errno != EINTR) return kFail;
  return kOk;
}

uint8_t smldsMultimediaFileAdapterFileRename(const char *new_name, const char *old_name) {
  MXC_LOG("smldsMultimediaFileAdapterFileRename");
  return rename_entry(new_name, old_name, false);
}

uint8_t smldsMultimediaFileAdapterFileMove(const char *dest, const char *source) {
  MXC_LOG("smldsMultimediaFileAdapterFileMove");
  // A move is a rename, so no data is copied and it cannot cross from one file system to another.
  return rename_entry(dest, source, false);
}

uint8_t smldsMultimediaFileAdapterFileCopy(const char *dest, const char *source) {
  MXC_LOG("smldsMultimediaFileAdapterFileCopy");
  Place to, from;
  if (locate(dest, 0, &to) != Lookup::kFound || locate(source, 0, &from) != Lookup::kFound)
    return kFail;
  // Only a regular file gives 4; a folder with the target's name fails at the exclusive create
  // below with 2.
  if (to.exists && S_ISREG(to.st.st_mode)) return kExists;
  Fd in(::openat(from.dir(), from.name(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!in.ok() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kFail;
  // O_EXCL makes the kernel refuse a target that appeared after locate looked, so an existing file
  // is never overwritten.
  Fd out(::openat(to.dir(), to.name(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  kFileMode));
  if (!out.ok() || ::fchmod(out.get(), kFileMode) != 0) return kFail;
  uint8_t block[kCopyBlock];
  for (;;) {
    ssize_t r = ::read(in.get(), block, sizeof(block));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return kFail;  // what was copied so far stays
    if (r == 0) break;
    // A failed write also leaves the partial target in place, and a second copy to that name then
    // answers 4.
    if (!mxcFileWriteFully(out.get(), block, static_cast<size_t>(r))) return kFail;
  }
  if (::close(out.release()) != 0 && errno != EINTR) return kFail;
  return kOk;
}

uint8_t smldsMultimediaFileAdapterFileDelete(const char *name) {
  MXC_LOG("smldsMultimediaFileAdapterFileDelete");
  Place place;
  Lookup found = locate(name, 0, &place);
  if (found == Lookup::kRefused) return kFail;
  // Here a missing file is told apart with 5, while the local delete below answers 2 for it.
  if (found == Lookup::kUnreachable || !place.exists || !S_ISREG(place.st.st_mode))
    return kMissing;
  if (::unlinkat(place.dir(), place.name(), 0) != 0) return kFail;
  return kOk;
}

uint8_t smldsMultimediaFileAdapterLocalFileDelete(const char *name) {
  MXC_LOG("smldsMultimediaFileAdapterLocalFileDelete");
  Place place;
  if (locate(name, 0, &place) != Lookup::kFound) return kFail;
  if (!place.exists || !S_ISREG(place.st.st_mode)) return kFail;
  if (::unlinkat(place.dir(), place.name(), 0) != 0) return kFail;
  return kOk;
}

uint8_t smldsMultimediaFileAdapterFileRead(const char *name, uint32_t offset, uint32_t max,
                                           uint32_t *length, uint8_t *buffer, uint32_t *total) {
  MXC_LOG("smldsMultimediaFileAdapterFileRead");
  if (!read_args(name, length, buffer, total)) return kFail;
  // The file itself is opened beneath the root in one step: a read is asked for chunk by
  // chunk, so it stays close to a plain open.
  std::vector<std::string> parts;
  if (!parse_name(name, false, &parts)) return kFail;
  Fd root = open_root(false, false);
  if (!root.ok()) return kMissing;
  Fd file;
  int err = open_beneath(root.get(), parts, parts.size(), O_RDONLY | O_NONBLOCK, 0, &file);
  // A link on the way is a refusal and gives 2; any other failure to open gives 5, even when the
  // file is there but may not be read.
  if (err != 0) return is_refusal(err) ? kFail : kMissing;
  struct stat st;
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kMissing;
  // Offsets and *total are 32 bits wide, so a file beyond 4294967295 bytes is refused rather than
  // reported with a wrapped size.
  if (st.st_size > 0xFFFFFFFF) return kFail;
  uint32_t size = static_cast<uint32_t>(st.st_size);
  *total = size;
  // An offset at or past the end is no error: the result is 0 with *length 0 and *total set, which
  // tells the caller that the file is finished.
  uint32_t want = read_count(size, offset, max);
  uint32_t got = 0;
  while (got < want) {
    // pread may return fewer bytes than asked for, so the loop goes on from offset + got until
    // want is reached.
    ssize_t r = ::pread(file.get(), buffer + got, want - got, static_cast<off_t>(offset) + got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      MXC_LOG("ERROR : mxcFileReadOffset");
      // *length is still 0 here even if some bytes have already reached the buffer.
      return kFail;
    }
    if (r == 0) break;  // the file shrank since its size was taken
    got += static_cast<uint32_t>(r);
  }
  *length = got;
  return kOk;
}

uint8_t smldsMultimediaFileAdapterMobexProfileRead(const char *name, uint32_t offset, uint32_t max,
                                                   uint32_t *length, uint8_t *buffer,
                                                   uint32_t *total) {
  MXC_LOG("smldsMultimediaFileAdapterMobexProfileRead");
  if (!read_args(name, length, buffer, total)) return kFail;
  uint32_t size = 0;
  // The name is handed on whole together with the store folder; it does not pass through
  // parse_name and is not relative to the file root.
  if (mxcFileGetSize(0, name, &size, kMxcStoreFolder) != MXC_OK) return kMissing;
  *total = size;
  uint32_t want = read_count(size, offset, max);
  // A want of 0 skips the read and still succeeds. *length is set to want itself, so success here
  // means the full count, where the plain file read may report less.
  if (want > 0 && mxcFileReadOffset(0, name, offset, buffer, want, kMxcStoreFolder) != MXC_OK) {
    MXC_LOG("ERROR : mxcFileReadOffset");
    return kFail;
  }
  *length = want;
  return kOk;
}

uint8_t smldsMultimediaFileAdapterGetMemSize(uint8_t storage, uint32_t *free_kb) {
  MXC_LOG("smldsMultimediaFileAdapterGetMemSize");
  std::string path = storage == kFileStorageCard ? platform_path("/sdcard") : root_path();
  uint32_t kb = 0;
  struct statfs fs;
  if (::statfs(path.c_str(), &fs) == 0)
    kb = kb_of(static_cast<unsigned long long>(fs.f_bsize), fs.f_bfree);
  MXC_LOG("nStorageType:%d GetFreeMemSize=%d", storage, kb);
  if (free_kb) *free_kb = kb;
  return kOk;
}

uint8_t smldsMultimediaFileAdapterGetInfo(FileInfo *info) {
  MXC_LOG("smldsMultimediaFileAdapterGetInfo");
  if (info == nullptr) {
    MXC_LOG("ptFileInfo = NULL");
    return kFail;
  }
  // Clears the padding too, since the record is used as 80 raw bytes: the fields up to value_200
  // end at 41, padding leads to value_255b at 44, text2 ends at 78 and two more bytes fill it up.
  std::memset(info, 0, sizeof(*info));
  struct statfs fs;
  // If the file system cannot be queried, total_kb stays 0 and the call still returns 0.
  if (::statfs(root_path().c_str(), &fs) == 0)
    info->total_kb = kb_of(static_cast<unsigned long long>(fs.f_bsize), fs.f_blocks);
  info->value_255 = 255;
  std::snprintf(info->text1, sizeof(info->text1), "%s", " (),");
  info->value_1 = 1;
  info->value_0 = 0;
  info->value_200 = 200;
  info->value_255b = 255;
  std::snprintf(info->text2, sizeof(info->text2), "%s", " (),");
  return kOk;
}
