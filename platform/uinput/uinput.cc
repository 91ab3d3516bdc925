/*
 * Drives a virtual input device through the first node that opens, be it the kernel's uinput or a
 * plain file used as a recorder. uinput_open puts descriptors that are not character devices into
 * recorders, and the later calls look there to choose between logging or appending a record and
 * going through p_ops. The kernel expects the event bits, key bits and device description before
 * uinput_dev_create, and events only after it. Descriptors must be closed with uinput_close, which
 * also removes them from the set.
 */
#include "uinput.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "android_log.h"
#include "platform_path.h"

const char *const uinput_nodes[UINPUT_NUM_NODES] = {"/dev/uinput", "/dev/input/uinput", "/dev/misc/uinput"};

namespace {

constexpr const char *kTag = "VEX-UINPUT";
// Guards recorders, which the set-up and event calls consult on each use.
std::mutex recorders_lock;
std::set<int> recorders;  // descriptors opened on a plain file

void note(int fd, const char *step, int value) {
  __android_log_print(ANDROID_LOG_INFO, kTag, "uinput recorder fd=%d: %s %d", fd, step, value);
}

void put_le16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

bool real_is_char_device(int fd) {
  struct stat st {};
  // A failed fstat counts as a character device, so only a descriptor known to be something else
  // becomes a recorder.
  return fstat(fd, &st) != 0 || S_ISCHR(st.st_mode);
}
// ioctl is variadic, so this wrapper gives it the fixed signature the table needs.
int real_ioctl(int fd, unsigned long request, int arg) { return ioctl(fd, request, arg); }
ssize_t real_write(int fd, const void *buf, size_t n) { return write(fd, buf, n); }

}  // namespace

const tUINPUT_OPS uinput_real_ops = {real_is_char_device, real_ioctl, real_write};

namespace {

const tUINPUT_OPS *p_ops = &uinput_real_ops;

// Resumes after short writes until n bytes are out. The default write_fn is the real write, so
// recorder output does not pass through a swapped p_ops.
bool write_all(int fd, const void *p, size_t n, ssize_t (*write_fn)(int, const void *, size_t) = real_write) {
  const auto *b = static_cast<const uint8_t *>(p);
  while (n > 0) {
    ssize_t w = write_fn(fd, b, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    b += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

// Takes effect at once, also for descriptors already open, because p_ops is read at each call.
void uinput_set_ops(const tUINPUT_OPS *ops) { p_ops = ops != nullptr ? ops : &uinput_real_ops; }

void uinput_rec_build(uint8_t out[UINPUT_REC_LEN], uint16_t type, uint16_t code, int32_t value) {
  std::memset(out, 0, UINPUT_REC_LEN);
  put_le16(out + 8, type);
  put_le16(out + 10, code);
  // Going through unsigned keeps the two's complement bits: -2 becomes 0xFFFFFFFE and is stored as
  // FE FF FF FF.
  const auto v = static_cast<uint32_t>(value);
  put_le16(out + 12, static_cast<uint16_t>(v));
  put_le16(out + 14, static_cast<uint16_t>(v >> 16));
}

int uinput_probe(void) {
  for (const char *n : uinput_nodes) {
    // Tests write permission only, whereas uinput_open asks for read and write, so 0 here does not
    // promise that opening succeeds.
    if (access(platform_path(n).c_str(), W_OK) == 0) return 0;
  }
  return -1;
}

int uinput_open(void) {
  for (const char *n : uinput_nodes) {
    // Appending keeps the records of earlier devices in the recorder; the kernel's node
    // ignores the flag.
    int fd = platform_open(n, O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0) continue;
    if (!p_ops->is_char_device(fd)) {
      std::lock_guard<std::mutex> g(recorders_lock);
      recorders.insert(fd);
      note(fd, "opened", 0);
    }
    return fd;
  }
  return -1;
}

bool uinput_is_recorder(int fd) {
  std::lock_guard<std::mutex> g(recorders_lock);
  return recorders.count(fd) != 0;
}

int uinput_write_dev(int fd, const char *name, uint16_t bustype, uint16_t vendor, uint16_t product,
                     uint16_t version) {
  if (fd < 0) return -1;
  if (uinput_is_recorder(fd)) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "uinput recorder fd=%d: device \"%s\" bus %u ids %u %u %u", fd, name,
                        bustype, vendor, product, version);
    return 0;
  }
  uinput_user_dev dev;
  // Zeroing clears the fields not set below and supplies the name's terminator, since strncpy
  // copies at most UINPUT_MAX_NAME_SIZE - 1 bytes and adds none when it cuts.
  std::memset(&dev, 0, sizeof(dev));
  std::strncpy(dev.name, name, UINPUT_MAX_NAME_SIZE - 1);
  dev.id.bustype = bustype;
  dev.id.vendor = vendor;
  dev.id.product = product;
  dev.id.version = version;
  return write_all(fd, &dev, sizeof(dev), p_ops->write) ? 0 : -1;
}

int uinput_set_evbit(int fd, int type) {
  if (fd < 0) return -1;
  if (uinput_is_recorder(fd)) {
    note(fd, "UI_SET_EVBIT", type);
    return 0;
  }
  return p_ops->ioctl(fd, UI_SET_EVBIT, type) < 0 ? -1 : 0;
}

int uinput_set_keybit(int fd, int code) {
  if (fd < 0) return -1;
  // 511 key bits are set at every creation: one summary line is logged instead of each.
  if (uinput_is_recorder(fd)) {
    // Only codes 0 and 510 are logged; the others succeed silently.
    if (code == 0 || code == 510) note(fd, "UI_SET_KEYBIT", code);
    return 0;
  }
  return p_ops->ioctl(fd, UI_SET_KEYBIT, code) < 0 ? -1 : 0;
}

int uinput_dev_create(int fd) {
  if (fd < 0) return -1;
  if (uinput_is_recorder(fd)) {
    note(fd, "UI_DEV_CREATE", 0);
    return 0;
  }
  return p_ops->ioctl(fd, UI_DEV_CREATE, 0) < 0 ? -1 : 0;
}

// Leaves the descriptor open; uinput_close is still needed.
int uinput_dev_destroy(int fd) {
  if (fd < 0) return -1;
  if (uinput_is_recorder(fd)) {
    note(fd, "UI_DEV_DESTROY", 0);
    return 0;
  }
  return p_ops->ioctl(fd, UI_DEV_DESTROY, 0) < 0 ? -1 : 0;
}

int uinput_write_event(int fd, uint16_t type, uint16_t code, int32_t value) {
  if (fd < 0) return -1;
  if (uinput_is_recorder(fd)) {
    uint8_t rec[UINPUT_REC_LEN];
    uinput_rec_build(rec, type, code, value);
    return write_all(fd, rec, sizeof(rec)) ? 0 : -1;
  }
  // The kernel takes its own struct in the host's layout, unlike the fixed record above.
  input_event ev;
  std::memset(&ev, 0, sizeof(ev));
  ev.type = type;
  ev.code = code;
  ev.value = value;
  return write_all(fd, &ev, sizeof(ev), p_ops->write) ? 0 : -1;
}

void uinput_close(int fd) {
  if (fd < 0) return;
  {
    std::lock_guard<std::mutex> g(recorders_lock);
    // Erased before close: once closed, the number can be handed out again, and a late erase could
    // drop the entry of a newly opened recorder.
    recorders.erase(fd);
  }
  close(fd);
}
