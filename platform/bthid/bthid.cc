// The HID node: the kernel's device where there is one, else the recorder on a plain file.
#include "bthid.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "bthid_uhid.h"
#include "platform_path.h"
#include "properties.h"

namespace {

// Descriptors that are recorders (a plain file), and the ioctl each is to fail.
constexpr int kMaxRec = 16;
// A slot with fd -1 is free; the table is read and changed under rec_mutex.
struct tREC {
  int fd = -1;
  unsigned long fail = 0;
};
std::mutex rec_mutex;
tREC recs[kMaxRec];

// The caller holds rec_mutex, and the slot returned may be used only while it does. Passing -1
// finds a free slot.
tREC *find_rec(int fd) {
  for (auto &r : recs)
    if (r.fd == fd) return &r;
  return nullptr;
}

// The line is built first so that one write carries it. The bytes 0a ff under "write" give "write
// 0aff"; without bytes the word stands alone.
void append(int fd, const char *what, const uint8_t *p, size_t len) {
  static const char kHex[] = "0123456789abcdef";
  std::string line = what;
  if (p != nullptr && len != 0) {
    line += ' ';
    for (size_t i = 0; i < len; ++i) {
      line += kHex[p[i] >> 4];
      line += kHex[p[i] & 15];
    }
  }
  line += '\n';
  // The recorder's file is opened for appending: each line lands whole at the end.
  if (::write(fd, line.data(), line.size()) < 0) std::perror("bthid recorder");
}

// Tries the uhid bridge when its property is "1", then the node's own path; a regular file found
// there is opened again as a recorder.
int node_open() {
  char u[92] = {};
  property_get(BTHID_UHID_PROPERTY, u, "0");
  if (std::strcmp(u, "1") == 0) {
    const int ufd = bthid_uhid_ops.open();
    if (ufd >= 0) return ufd;
    std::fprintf(stderr, "bthid: %s does not open, the HID node is %s\n", BTHID_UHID_PATH, BTHID_PATH);
  }
  const int fd = platform_open(BTHID_PATH, O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fd;
  ::close(fd);
  const int rfd = platform_open(BTHID_PATH, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (rfd < 0) return -1;
  char v[92] = {};
  property_get(BTHID_FAIL_IOCTL_PROPERTY, v, "0");
  std::lock_guard<std::mutex> g(rec_mutex);
  tREC *r = find_rec(-1);
  if (r == nullptr) {
    ::close(rfd);
    return -1;
  }
  r->fd = rfd;
  // Base 0 accepts decimal and hex: "5" and "0x5" both make the name ioctl fail.
  r->fail = std::strtoul(v, nullptr, 0);
  append(rfd, "open", nullptr, 0);
  return rfd;
}

int node_ioctl(int fd, unsigned long req, const uint8_t *arg, size_t len) {
  if (bthid_uhid_owns(fd)) return bthid_uhid_ops.ioctl(fd, req, arg, len);
  {
    // The lock covers the table and the recorded line, but not the real ioctl below, which may
    // block.
    std::lock_guard<std::mutex> g(rec_mutex);
    if (tREC *r = find_rec(fd); r != nullptr) {
      const std::string what = "ioctl " + std::to_string(req);
      append(fd, what.c_str(), arg, len);
      // The call is recorded even when it is the one set to fail.
      return r->fail == req ? -1 : 0;
    }
  }
  return ::ioctl(fd, req, arg);
}

long node_write(int fd, const uint8_t *p, size_t len) {
  if (bthid_uhid_owns(fd)) return bthid_uhid_ops.write(fd, p, len);
  {
    std::lock_guard<std::mutex> g(rec_mutex);
    if (find_rec(fd) != nullptr) {
      append(fd, "write", p, len);
      return static_cast<long>(len);
    }
  }
  return ::write(fd, p, len);
}

void node_close(int fd) {
  if (fd < 0) return;
  if (bthid_uhid_owns(fd)) return bthid_uhid_ops.close(fd);
  {
    std::lock_guard<std::mutex> g(rec_mutex);
    // The slot is freed before the descriptor is closed: after the close its number may go to
    // another open, which would then be taken for a recorder.
    if (tREC *r = find_rec(fd); r != nullptr) {
      append(fd, "close", nullptr, 0);
      *r = tREC{};
    }
  }
  ::close(fd);
}

// Atomic, so that the table can be swapped while other threads load it; a table set here must
// outlive its use.
std::atomic<const tBTHID_OPS *> p_ops{&bthid_node_ops};

}  // namespace

const tBTHID_OPS bthid_node_ops = {node_open, node_ioctl, node_write, node_close};
const tBTHID_OPS &bthid_ops(void) { return *p_ops.load(); }
void bthid_set_ops(const tBTHID_OPS *p) { p_ops.store(p != nullptr ? p : &bthid_node_ops); }
