/*
 * Appends HCI packets to a btsnoop capture file. DispBtSnoopOpen creates a fresh file, writes the
 * 16-byte header and then publishes the descriptor. The four packet hooks differ in H4 type and
 * flags and all pass through write_record, which builds a record in one shared buffer and writes
 * it out. Descriptor, file size, path and that buffer belong together and change between
 * GKI_disable and GKI_enable. A failed write ends the capture, and later packets are dropped until
 * the next open.
 */
#include "btsnoopdisp.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "android_log.h"
#include "platform_path.h"
#include "trace_deps.h"

namespace {

constexpr const char kTag[] = "BTSNOOP-DISP";
constexpr const char kCaptureDir[] = "/mnt/sdcard/";
constexpr size_t kRecordHeader = 24;
// 24 + 1 + 65535 = 65560 bytes, so any packet with a u16 length fits and write_record never meets
// the "out is too small" result.
constexpr size_t kMaxRecord = kRecordHeader + 1 + 65535;

// The descriptor of the open capture, -1 while none is open. Changed only under
// the kernel lock; read once without it for the cheap closed test.
std::atomic<int> hci_btsnoop_fd{-1};
// Size of the file up to the end of the last whole record.
off_t g_size = 0;
// Empty while no capture is open. DispBtSnoopPath returns this buffer itself, so the text a caller
// holds changes with the next open or close.
char g_path[PATH_MAX] = "";
BtSnoopClock g_clock = nullptr;
// One record is built here under the kernel lock, then written with one call.
uint8_t g_record[kMaxRecord];

int read_clock(struct timeval *tv) {
  if (g_clock != nullptr) return g_clock(tv);
  return gettimeofday(tv, nullptr);
}

void put_be32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void put_be64(uint8_t *p, uint64_t v) {
  put_be32(p, static_cast<uint32_t>(v >> 32));
  put_be32(p + 4, static_cast<uint32_t>(v));
}

// Loops because write may take fewer bytes than asked. On false a part of the data may already be
// in the file, and the caller has to undo it. A return of 0 counts as failure, so the loop cannot
// spin.
bool write_all(int fd, const uint8_t *p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Length the packet declares for itself (header plus its length field); the bytes
// present when even the header is not whole.
size_t declared_len(uint8_t h4_type, const uint8_t *p, size_t len) {
  // The header is 3 bytes for commands and SCO, 4 for ACL with a little-endian u16 length, and 2
  // for events. An ACL header with length bytes 1B 00 gives 4 + 27 = 31. With len 0 no case
  // touches p, so p may then be null.
  switch (h4_type) {
    case 0x01: return len >= 3 ? 3u + p[2] : len;
    case 0x02: return len >= 4 ? 4u + (p[2] | (p[3] << 8)) : len;
    case 0x03: return len >= 3 ? 3u + p[2] : len;
    case 0x04: return len >= 2 ? 2u + p[1] : len;
    default: return len;
  }
}

// Forms "/mnt/sdcard/<stamp><suffix>.cfa" mapped under PLATFORM_ROOT; false when
// it does not fit.
bool form_path(const char *stamp, int variant, char *out, size_t out_len) {
  char name[128];
  int n = variant == 0 ? std::snprintf(name, sizeof(name), "%s%s.cfa", kCaptureDir, stamp)
                       : std::snprintf(name, sizeof(name), "%s%s-%d.cfa", kCaptureDir, stamp, variant);
  // snprintf returns the length it wanted to write, so a value of sizeof(name) or more means the
  // name was cut.
  if (n < 0 || static_cast<size_t>(n) >= sizeof(name)) return false;
  return platform_path_buf(name, out, out_len) != nullptr;
}

// The caller must hold the GKI_disable lock. Does nothing when no capture is open, so open and
// close can call it without a test.
void close_locked() {
  int fd = hci_btsnoop_fd.load();
  if (fd < 0) return;
  __android_log_print(ANDROID_LOG_ERROR, kTag, "DispBtSnoopClose: Closing snoop log file\n");
  ::close(fd);
  hci_btsnoop_fd.store(-1);
  g_path[0] = '\0';
  g_size = 0;
}

void write_record(uint8_t h4_type, uint32_t flags, const uint8_t *p, uint16_t len) {
  if (hci_btsnoop_fd.load(std::memory_order_relaxed) < 0 || p == nullptr) return;
  GKI_disable();
  // Loaded again under the lock, because the capture may have been closed since the unlocked test
  // above.
  int fd = hci_btsnoop_fd.load();
  if (fd >= 0) {
    struct timeval tv{};
    // Without a clock the time is zero and the record carries kBtSnoopEpochDelta alone, which is
    // the Unix epoch.
    if (read_clock(&tv) != 0) tv = {};
    uint64_t ts = static_cast<uint64_t>(tv.tv_sec) * 1000000ULL +
                  static_cast<uint64_t>(tv.tv_usec) + kBtSnoopEpochDelta;
    size_t n = btsnoop_build_record(h4_type, flags, p, len, ts, g_record, sizeof(g_record));
    if (n > 0 && write_all(fd, g_record, n)) {
      g_size += static_cast<off_t>(n);
    } else {
      // A partial record would misalign every later one: cut the file back to the
      // last whole record and end the capture.
      int err = errno;
      // g_size counts whole records only: with 1000 good bytes and 10 bytes of a broken record,
      // the file goes back to 1000. If the cut fails too, its error is the one logged.
      if (::ftruncate(fd, g_size) != 0) err = errno;
      __android_log_print(ANDROID_LOG_ERROR, kTag,
                          "DispBtSnoopRecord: capture closed after %lld bytes: write to %s failed "
                          "(%s)",
                          static_cast<long long>(g_size), g_path, std::strerror(err));
      // Comes after the log call, because it clears the path and size printed there.
      close_locked();
    }
  }
  GKI_enable();
}

}  // namespace

// Numbers are big-endian: 1002 is written as 00 00 03 EA.
void btsnoop_file_header(uint8_t out[16]) {
  std::memcpy(out, "btsnoop\0", 8);
  put_be32(out + 8, 1);
  put_be32(out + 12, 1002);
}

// The original length comes from the packet's own length field, the included length from the bytes
// at hand. An event declaring 10 parameter bytes with 8 bytes in the buffer has declared 12 and
// present 8, so the lengths are 13 and 9 with the type byte, and the record takes 33 bytes. Buffer
// bytes beyond the declared length are left out.
size_t btsnoop_build_record(uint8_t h4_type, uint32_t flags, const uint8_t *p, uint16_t len,
                            uint64_t timestamp_us, uint8_t *out, size_t out_len) {
  if (p == nullptr) len = 0;
  size_t declared = declared_len(h4_type, p, len);
  size_t present = declared < len ? declared : len;
  size_t total = kRecordHeader + 1 + present;
  if (out == nullptr || out_len < total) return 0;
  put_be32(out, static_cast<uint32_t>(declared + 1));
  put_be32(out + 4, static_cast<uint32_t>(present + 1));
  put_be32(out + 8, flags);
  put_be32(out + 12, 0);
  put_be64(out + 16, timestamp_us);
  out[24] = h4_type;
  uint8_t *pkt = out + 25;
  if (present > 0) std::memcpy(pkt, p, present);
  // Must follow the memcpy, which would otherwise put the original bytes back. Only the copy in
  // the record is handed over for changing.
  if (h4_type == 0x01 || h4_type == 0x04) vex_redact_hci(h4_type, p, present, pkt);
  return total;
}

void DispBtSnoopSetClock(BtSnoopClock clock) { g_clock = clock; }

const char *DispBtSnoopPath() { return g_path; }

int DispBtSnoopOpen() {
  // The lock is held through file creation, so no record can be written before the file header.
  GKI_disable();
  close_locked();

  char stamp[64];
  struct timeval tv{};
  struct tm tm{};
  time_t t;
  // The comma expression sets t before localtime_r reads it. If the clock or the conversion fails,
  // the name falls back to "no_time".
  if (read_clock(&tv) == 0 && (t = tv.tv_sec, localtime_r(&t, &tm) != nullptr)) {
    std::snprintf(stamp, sizeof(stamp), "%04d-%02d-%02d-%02d-%02d-%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  } else {
    std::snprintf(stamp, sizeof(stamp), "no_time");
  }

  // A fresh file only: an existing file or link under the name is never opened;
  // a taken name gets "-1", "-2", ... before the extension.
  char path[PATH_MAX];
  int fd = -1;
  int err = 0;
  int variant_used = 0;
  for (int variant = 0; variant <= kBtSnoopMaxNameTries; ++variant) {
    if (!form_path(stamp, variant, path, sizeof(path))) {
      err = ENAMETOOLONG;
      break;
    }
    if (variant == 0)
      __android_log_print(ANDROID_LOG_ERROR, kTag, "DispBtSnoopOpen: snoop log file = %s\n", path);
    // O_EXCL makes the call fail with EEXIST when the name exists, even as a link. That error
    // alone moves the loop on to the next variant.
    fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    variant_used = variant;
    if (fd >= 0 || errno != EEXIST) {
      err = errno;
      break;
    }
    err = errno;
  }
  if (fd >= 0) {
    uint8_t hdr[16];
    btsnoop_file_header(hdr);
    // A file without its whole header is useless to a reader, so it is removed and the open fails.
    if (!write_all(fd, hdr, sizeof(hdr))) {
      err = errno;
      ::close(fd);
      ::unlink(path);
      fd = -1;
    }
  }
  if (fd < 0) {
    // close and unlink may have changed errno, and perror prints it.
    errno = err;
    std::perror("open");
    __android_log_print(ANDROID_LOG_ERROR, kTag, "DispBtSnoopOpen: Unable to open snoop log file\n");
    GKI_enable();
    return 0;
  }
  if (variant_used > 0)
    __android_log_print(ANDROID_LOG_ERROR, kTag, "DispBtSnoopOpen: name taken, snoop log file = %s\n",
                        path);
  std::snprintf(g_path, sizeof(g_path), "%s", path);
  g_size = 16;
  // Stored last, when header, path and size are in place, since a set descriptor is what lets
  // write_record proceed.
  hci_btsnoop_fd.store(fd);
  GKI_enable();
  return 1;
}

int DispBtSnoopClose() {
  GKI_disable();
  close_locked();
  GKI_enable();
  return 0;
}

int DispBtSnoopIsOpen() {
  int fd = hci_btsnoop_fd.load();
  __android_log_print(ANDROID_LOG_ERROR, kTag, "DispBtSnoopIsOpen: snoop fd = %d\n", fd);
  return fd != -1 ? 1 : 0;
}

// In the btsnoop flags bit 0 means received and bit 1 means command or event, so a command is 2,
// an event 3, and data is 0 or 1.
void DispBtSnoopCmd(const uint8_t *p, uint16_t len) {
  if (appl_trace_level > 4) LogMsg(0x0504, "DispBtSnoopCmd: fd = %d", hci_btsnoop_fd.load());
  write_record(0x01, 2, p, len);
}

void DispBtSnoopEvt(const uint8_t *p, uint16_t len) {
  if (appl_trace_level > 4) LogMsg(0x0504, "DispBtSnoopEvt: fd = %d", hci_btsnoop_fd.load());
  write_record(0x04, 3, p, len);
}

void DispBtSnoopAclData(const uint8_t *p, uint16_t len, uint8_t is_rcvd) {
  if (appl_trace_level > 4) LogMsg(0x0504, "DispBtSnoopAcldata: fd = %d", hci_btsnoop_fd.load());
  write_record(0x02, is_rcvd ? 1 : 0, p, len);
}

void DispBtSnoopScoData(const uint8_t *p, uint16_t len, uint8_t is_rcvd) {
  if (appl_trace_level > 4) LogMsg(0x0504, "DispBtSnoopScodata: fd = %d", hci_btsnoop_fd.load());
  write_record(0x03, is_rcvd ? 1 : 0, p, len);
}
