// The serial port nodes through platform paths.
#include "btport_dev.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform_path.h"

namespace {

// Nodes served by a fake driver: {node, control} pairs.
constexpr int kSockNodes = 4;
// Entry i of both arrays belongs together: the data connection here, its control connection in
// sock_ctl. A -1 here marks the pair as free.
std::atomic<int> sock_node[kSockNodes] = {-1, -1, -1, -1};
std::atomic<int> sock_ctl[kSockNodes] = {-1, -1, -1, -1};

// The control connection of a node served over sockets, or -1 for a real node; the callers choose
// between socket and ioctl by this.
int ctl_of(int fd) {
  for (int i = 0; i < kSockNodes; ++i)
    if (fd >= 0 && sock_node[i].load() == fd) return sock_ctl[i].load();
  return -1;
}

int sock_connect(const std::string &path, int type) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // A path that fills the whole field is refused, so the zeroed address keeps a terminating NUL.
  if (path.size() >= sizeof(a.sun_path)) return -1;
  std::memcpy(a.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A socket at the path means a fake driver: its data is a stream, while its events and answers go
// over a second socket at the same path plus ".ctl". Anything else opens as a device, without
// becoming the controlling terminal. Both connections and a free slot are needed, else what was
// opened is closed again.
int node_open(const char *path) {
  const std::string p = platform_path(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return platform_open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  const int fd = sock_connect(p, SOCK_STREAM);
  if (fd < 0) return -1;
  const int ctl = sock_connect(p + ".ctl", SOCK_SEQPACKET);
  for (int i = 0; ctl >= 0 && i < kSockNodes; ++i) {
    // Set afresh on each turn, because a failed exchange overwrites it with the slot's present
    // value.
    int free_slot = -1;
    if (sock_node[i].compare_exchange_strong(free_slot, fd)) {
      sock_ctl[i].store(ctl);
      return fd;
    }
  }
  if (ctl >= 0) ::close(ctl);
  ::close(fd);
  return -1;
}

int node_get_event(int fd, uint8_t rec[BTPORT_EVENT_LEN]) {
  uint8_t buf[8] = {};  // the driver's record, padded as the kernel lays it
  if (const int ctl = ctl_of(fd); ctl >= 0) {
    // Does not wait: with no record pending the call fails. Records of 6 bytes and padded ones of
    // 8 both pass, and only the first 6 bytes are handed on.
    if (::recv(ctl, buf, sizeof(buf), MSG_DONTWAIT) < static_cast<ssize_t>(BTPORT_EVENT_LEN)) return -1;
  } else if (::ioctl(fd, BTPORT_IOCTL_GET_EVENT, buf) < 0) {
    return -1;
  }
  std::memcpy(rec, buf, BTPORT_EVENT_LEN);
  return 0;
}

int node_answer(int fd, const uint8_t rec[BTPORT_ANSWER_LEN]) {
  uint8_t buf[BTPORT_ANSWER_LEN];
  // The ioctl takes a writable pointer, so the caller's const record is copied.
  std::memcpy(buf, rec, sizeof(buf));
  if (const int ctl = ctl_of(fd); ctl >= 0)
    return ::send(ctl, buf, sizeof(buf), MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(buf)) ? 0 : -1;
  return ::ioctl(fd, BTPORT_IOCTL_ANSWER, buf) < 0 ? -1 : 0;
}

int node_set_async(int fd, int signo) {
  if (const int ctl = ctl_of(fd); ctl >= 0) fd = ctl;  // the driver's records raise the signal
  // The owner is set before O_ASYNC so that there is a process to signal once input arrives. With
  // F_SETSIG the signal's siginfo names the descriptor that raised it, which for a fake driver is
  // the control connection; btport_node_fd maps that back to the node.
  if (::fcntl(fd, F_SETOWN, ::getpid()) < 0) return -1;
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_ASYNC) < 0) return -1;
  return ::fcntl(fd, F_SETSIG, signo) < 0 ? -1 : 0;
}

int node_mknod(const char *path, int major, int minor) {
  const std::string p = platform_path(path);
  if (::mknod(p.c_str(), S_IFCHR | 0600, makedev(static_cast<unsigned>(major), static_cast<unsigned>(minor))) != 0)
    return -1;
  return ::chown(p.c_str(), 0, 0) != 0 ? -1 : 0;
}

int node_read_devices(char *buf, size_t cap) {
  const int fd = platform_open(BTPORT_PROC_DEVICES, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t got = 0;
  // One read may return less than was asked, so reading goes on to the end of the file or a full
  // buffer. The text gets no terminating NUL; the count returned bounds it.
  while (got < cap) {
    const ssize_t n = ::read(fd, buf + got, cap - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return static_cast<int>(got);
}

// Closes the control connection but leaves the node's descriptor to its owner. The control entry
// is emptied before the node entry, since a node entry of -1 lets node_open claim the slot.
void node_release(int fd) {
  for (int i = 0; i < kSockNodes; ++i)
    if (fd >= 0 && sock_node[i].load() == fd) {
      const int ctl = sock_ctl[i].exchange(-1);
      if (ctl >= 0) ::close(ctl);
      sock_node[i].store(-1);
    }
}

void node_close(int fd) {
  // Released first, while the number still belongs to this node; after the close another open
  // could receive it.
  node_release(fd);
  ::close(fd);
}

std::atomic<const tBTPORT_OPS *> cur{&btport_node_ops};

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

const tBTPORT_OPS btport_node_ops = {node_open,  node_get_event,    node_answer, node_set_async,
                                     node_mknod, node_read_devices, node_close,  node_release};

int btport_node_fd(int fd) {
  for (int i = 0; i < kSockNodes; ++i)
    if (fd >= 0 && sock_ctl[i].load() == fd) return sock_node[i].load();
  return fd;
}
const tBTPORT_OPS &btport_ops(void) { return *cur.load(); }
void btport_set_ops(const tBTPORT_OPS *p_ops) { cur.store(p_ops != nullptr ? p_ops : &btport_node_ops); }

// For "Character devices:", "  4 tty", "254 BtPort" the heading switches the section on, "tty"
// does not match, and 254 is returned. The same name under "Block devices:" is passed over.
int btport_parse_major(const char *text, size_t len) {
  constexpr size_t kPiece = 79, kName = 31;
  bool in_char = false;
  size_t i = 0;
  while (i < len) {
    // One piece: up to the line's end or 79 bytes; the rest of a longer line is skipped.
    const size_t start = i;
    while (i < len && text[i] != '\n' && i - start < kPiece) ++i;
    const size_t end = i;
    while (i < len && text[i] != '\n') ++i;
    if (i < len) ++i;
    const char *p = text + start;
    const size_t n = end - start;
    static constexpr char kChar[] = "Character devices:";
    static constexpr char kBlock[] = "Block devices:";
    if (n >= sizeof(kChar) - 1 && std::memcmp(p, kChar, sizeof(kChar) - 1) == 0) {
      in_char = true;
      continue;
    }
    if (n >= sizeof(kBlock) - 1 && std::memcmp(p, kBlock, sizeof(kBlock) - 1) == 0) {
      in_char = false;
      continue;
    }
    if (!in_char) continue;
    size_t k = 0;
    while (k < n && p[k] == ' ') ++k;
    long major = 0;
    size_t digits = 0;
    // Nine digits at most keep the number within an int. A tenth digit then stands where a space
    // is required, so the line is skipped.
    while (k < n && digit(p[k]) && digits < 9) {
      major = major * 10 + (p[k] - '0');
      ++k;
      ++digits;
    }
    if (digits == 0 || k >= n || p[k] != ' ') continue;
    while (k < n && p[k] == ' ') ++k;
    size_t name_len = 0;
    while (k + name_len < n && p[k + name_len] != ' ' && p[k + name_len] != '\r' && name_len <= kName) ++name_len;
    // The scan stops at 32 characters, one past the limit, which is how a name that is too long
    // shows itself.
    if (name_len > kName) continue;
    // Length and bytes must both agree, so a longer name that merely begins with the driver's does
    // not match.
    if (name_len == sizeof(BTPORT_DRIVER_NAME) - 1 && std::memcmp(p + k, BTPORT_DRIVER_NAME, name_len) == 0)
      return static_cast<int>(major);
  }
  return -1;
}

int btport_get_major(void) {
  char buf[4096];
  const int n = btport_ops().read_devices(buf, sizeof(buf));
  if (n <= 0) return -1;
  return btport_parse_major(buf, static_cast<size_t>(n));
}

// Bytes 05 00 00 00 03 01 give type 5 and bits 0x0103. Bytes after the sixth are ignored, and a
// short record leaves the outputs untouched.
bool btport_decode_event(const uint8_t *p, size_t len, uint32_t *p_type, uint16_t *p_bits) {
  if (p == nullptr || len < BTPORT_EVENT_LEN) return false;
  *p_type = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
            static_cast<uint32_t>(p[3]) << 24;
  *p_bits = static_cast<uint16_t>(p[4] | p[5] << 8);
  return true;
}

void btport_encode_answer(uint8_t out[BTPORT_ANSWER_LEN], uint32_t status, uint32_t value) {
  // Least significant byte first: status 0 and value 0x0102 become 00 00 00 00 02 01 00 00.
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<uint8_t>(status >> (8 * i));
    out[4 + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}
