// The uhid bridge: the node's three set-up ioctls collected per device, then one creation
// event; reports as input events; the close as a destroy event.
#include "bthid_uhid.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform_path.h"

namespace {

int kernel_open() { return platform_open(BTHID_UHID_PATH, O_RDWR | O_CLOEXEC); }
long kernel_write(int fd, const uint8_t *p, size_t len) { return ::write(fd, p, len); }
void kernel_close(int fd) { ::close(fd); }

std::atomic<const tBTHID_UHID_DEV *> p_dev{&bthid_uhid_kernel};
const tBTHID_UHID_DEV &dev() { return *p_dev.load(); }

// What the ioctls told of one device before its creation.
struct tUHID {
  int fd = -1;
  bool created = false;
  char name[sizeof(uhid_create2_req::name)] = {};
  uint16_t vendor = 0, product = 0, version = 0;
  uint8_t country = 0;
};
constexpr int kMaxDev = 16;
std::mutex dev_mutex;
tUHID devs[kMaxDev];

tUHID *find(int fd) {
  tUHID *const end = devs + kMaxDev;
  tUHID *const it = std::find_if(devs, end, [fd](const tUHID &d) { return d.fd == fd; });
  return it != end ? it : nullptr;
}

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The kernel takes whole events in its own byte order.
int send(int fd, const uhid_event &ev) {
  const long n = dev().write(fd, reinterpret_cast<const uint8_t *>(&ev), sizeof(ev));
  return n == static_cast<long>(sizeof(ev)) ? 0 : -1;
}

int uhid_open() {
  const int fd = dev().open();
  if (fd < 0) return -1;
  std::lock_guard<std::mutex> g(dev_mutex);
  tUHID *d = find(-1);
  if (d == nullptr) {
    dev().close(fd);
    return -1;
  }
  *d = tUHID{};
  d->fd = fd;
  return fd;
}

// Ioctl 5: the name (NUL-terminated, cut to the event's field); 3: vendor, product, version
// (16 bits each, least significant byte first) and country; 1: the descriptor's 32-bit
// length, then its bytes, which creates the device. Short or inconsistent arguments fail.
int uhid_ioctl(int fd, unsigned long req, const uint8_t *arg, size_t len) {
  if (fd < 0) return -1;
  std::lock_guard<std::mutex> g(dev_mutex);
  tUHID *d = find(fd);
  if (d == nullptr || (arg == nullptr && len != 0)) return -1;
  if (req == BTHID_IOCTL_NAME) {
    const size_t n = len != 0 ? std::min(strnlen(reinterpret_cast<const char *>(arg), len), sizeof(d->name) - 1) : 0;
    std::memset(d->name, 0, sizeof(d->name));
    if (n != 0) std::memcpy(d->name, arg, n);
    return 0;
  }
  if (req == BTHID_IOCTL_DI) {
    if (len < 7) return -1;
    d->vendor = le16(arg);
    d->product = le16(arg + 2);
    d->version = le16(arg + 4);
    d->country = arg[6];
    return 0;
  }
  if (req != BTHID_IOCTL_DSCP || len < 4 || d->created) return -1;
  const uint32_t n = le32(arg);
  if (n > len - 4 || n > sizeof(uhid_create2_req::rd_data)) return -1;
  uhid_event ev{};
  ev.type = UHID_CREATE2;
  std::memcpy(ev.u.create2.name, d->name, sizeof(d->name));
  std::snprintf(reinterpret_cast<char *>(ev.u.create2.phys), sizeof(ev.u.create2.phys), "vexd-bthid");
  ev.u.create2.rd_size = static_cast<uint16_t>(n);
  ev.u.create2.bus = BUS_BLUETOOTH;
  ev.u.create2.vendor = d->vendor;
  ev.u.create2.product = d->product;
  ev.u.create2.version = d->version;
  ev.u.create2.country = d->country;
  if (n != 0) std::memcpy(ev.u.create2.rd_data, arg + 4, n);
  if (send(fd, ev) != 0) return -1;
  d->created = true;
  return 0;
}

// A report: the device's input, once it is created; at most the event's data field.
long uhid_write(int fd, const uint8_t *p, size_t len) {
  if (fd < 0) return -1;
  std::lock_guard<std::mutex> g(dev_mutex);
  tUHID *d = find(fd);
  if (d == nullptr || !d->created || len > sizeof(uhid_input2_req::data) || (p == nullptr && len != 0)) return -1;
  uhid_event ev{};
  ev.type = UHID_INPUT2;
  ev.u.input2.size = static_cast<uint16_t>(len);
  if (len != 0) std::memcpy(ev.u.input2.data, p, len);
  return send(fd, ev) == 0 ? static_cast<long>(len) : -1;
}

void uhid_close(int fd) {
  if (fd < 0) return;
  std::lock_guard<std::mutex> g(dev_mutex);
  tUHID *d = find(fd);
  if (d == nullptr) return;
  if (d->created) {
    uhid_event ev{};
    ev.type = UHID_DESTROY;
    send(fd, ev);
  }
  *d = tUHID{};
  dev().close(fd);
}

}  // namespace

const tBTHID_UHID_DEV bthid_uhid_kernel = {kernel_open, kernel_write, kernel_close};
void bthid_uhid_set_dev(const tBTHID_UHID_DEV *p) { p_dev.store(p != nullptr ? p : &bthid_uhid_kernel); }
const tBTHID_OPS bthid_uhid_ops = {uhid_open, uhid_ioctl, uhid_write, uhid_close};

bool bthid_uhid_owns(int fd) {
  std::lock_guard<std::mutex> g(dev_mutex);
  return fd >= 0 && find(fd) != nullptr;
}
