/*
 * Switches the controller's power and wake line and reads them back. UPIO_Set and UPIO_Read pick
 * the line by pio; power goes to a sysfs rfkill state file, or to a plain variable on the
 * emulator, while wake goes to a second state file or, when that can't be opened, to
 * USERIAL_Ioctl. UPIO_Init has to run before the wake calls, because it powers the controller on
 * and then picks the wake route they all follow. The power switch is searched for on first use and
 * its path is kept in file-level state.
 */
#include "upio.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "android_log.h"
#include "bt_trace.h"
#include "platform_path.h"
#include "properties.h"
#include "userial.h"

namespace {

constexpr uint32_t kDebug = TRACE_LAYER_NONE | TRACE_ORG_APPL | TRACE_TYPE_DEBUG;
constexpr uint32_t kError = TRACE_LAYER_NONE | TRACE_ORG_APPL | TRACE_TYPE_ERROR;
bool debug_on() { return bt_trace_enabled(appl_trace_level, kDebug); }
// The arguments are evaluated only while debug tracing is on, so they must have no side effects.
#define UPIO_DEBUG(...) \
  do {                  \
    if (debug_on()) LogMsg(kDebug, __VA_ARGS__); \
  } while (0)

// -1 until the power switch is found; rfkill_state_path is valid only once this is 0 or more.
int rfkill_id = -1;
std::string rfkill_state_path;
std::string rfkill_bt_wake_state_path;
// Stays 0 until UPIO_Init has probed the wake file, so earlier wake calls take the UART route.
int lpm_through_rfkill = 0;
int bt_emul_enable = 0;

bool is_emulator_context() {
  char v[PROPERTY_VALUE_MAX];
  property_get("ro.kernel.qemu", v, "0");
  UPIO_DEBUG("UPIO: [%s] is_emulator_context : %s\n", "is_emulator_context", v);
  return std::strcmp(v, "1") == 0;
}

bool is_rfkill_disabled() {
  char v[PROPERTY_VALUE_MAX];
  property_get("ro.rfkilldisabled", v, "0");
  UPIO_DEBUG("UPIO: is_rfkill_disabled ? [%s]\n", v);
  return std::strcmp(v, "1") == 0;
}

// Tries rfkill0, rfkill1 and so on until a type file can't be opened, so a gap in the numbering
// ends the search with -1. On a match it stores the index and the state path, and callers then
// skip the search; after a failure the next call searches again.
int init_rfkill() {
  char path[64];
  for (int n = 0;; ++n) {
    std::snprintf(path, sizeof(path), "/sys/class/rfkill/rfkill%d/type", n);
    int fd = platform_open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      int e = errno;
      UPIO_DEBUG("UPIO init_rfkill : open(%s) failed: %s (%d)\n", path, std::strerror(e), e);
      return -1;
    }
    char buf[16];
    ssize_t sz = read(fd, buf, sizeof(buf));
    close(fd);
    // read() adds no terminator, so the length is tested first: "bluetooth" is 9 bytes, and a
    // shorter read must not be compared against stale buffer contents. A trailing newline does no
    // harm, as only the first 9 bytes count.
    if (sz > 8 && std::memcmp(buf, "bluetooth", 9) == 0) {
      rfkill_id = n;
      std::snprintf(path, sizeof(path), "/sys/class/rfkill/rfkill%d/state", n);
      rfkill_state_path = path;
      return 0;
    }
  }
}

// Reads one character of a platform file: the character, or -1.
int read_char(const std::string &path, const char *open_fmt, const char *read_fmt) {
  int fd = platform_open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    UPIO_DEBUG(open_fmt, path.c_str(), std::strerror(e), e);
    return -1;
  }
  char c;
  ssize_t sz = read(fd, &c, 1);
  // errno is saved before close() can overwrite it.
  int e = errno;
  close(fd);
  if (sz != 1) {
    UPIO_DEBUG(read_fmt, path.c_str(), std::strerror(e), e);
    return -1;
  }
  // The unsigned cast keeps a 0xFF byte at 255, distinct from the -1 that means failure.
  return static_cast<unsigned char>(c);
}

}  // namespace

int set_bluetooth_power(int on) {
  if (is_emulator_context()) {
    // Only a change of state succeeds here: from 0, a call with 1 returns 0 and a second call with
    // 1 returns -1.
    if (on != bt_emul_enable) {
      UPIO_DEBUG("UPIO: set_bluetooth_power [emul] %d\n", on);
      bt_emul_enable = on;
      return 0;
    }
    return -1;
  }
  // With rfkill disabled nothing is written and success is reported; check_bluetooth_power matches
  // this by answering 1.
  if (is_rfkill_disabled()) {
    if (appl_trace_level != BT_TRACE_LEVEL_NONE) LogMsg(kError, "UPIO: is_rfkill_disabled TRUE");
    return 0;
  }
  if (rfkill_id == -1 && init_rfkill() != 0) return -1;
  int fd = platform_open(rfkill_state_path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    UPIO_DEBUG("UPIO - set_bluetooth_power : open(%s) for write failed: %s (%d)",
               rfkill_state_path.c_str(), std::strerror(e), e);
    return -1;
  }
  char c = on ? '1' : '0';
  ssize_t sz = write(fd, &c, 1);
  int e = errno;
  close(fd);
  if (sz != 1) {
    UPIO_DEBUG("UPIO - set_bluetooth_power : write(%s) failed: %s (%d)", rfkill_state_path.c_str(),
               std::strerror(e), e);
    return -1;
  }
  return 0;
}

int check_bluetooth_power(void) {
  if (is_rfkill_disabled()) return 1;
  if (rfkill_id == -1 && init_rfkill() != 0) return -1;
  int c = read_char(rfkill_state_path, "UPIO - check_bluetooth_power : open(%s) failed: %s (%d)",
                    "UPIO - check_bluetooth_power : read(%s) failed: %s (%d)");
  if (c == '0') return 0;
  if (c == '1') return 1;
  return -1;
}

// UPIO_Set passes only 0 or 1, values for which both routes agree: 1 asserts the line or writes
// '1', 0 deasserts it or writes '0'.
int set_bt_wake_state(int v) {
  UPIO_DEBUG("UPIO - set_bt_wake_state on [%d] , rfkill state = [%c]\n", v, v == 1 ? '1' : '0');
  if (!lpm_through_rfkill) {
    UPIO_DEBUG("%s: lpm_through_rfkill=%d", "set_bt_wake_state", 0);
    // USERIAL_Ioctl returns nothing, so this route reports 0 whatever the driver answered.
    USERIAL_Ioctl(USERIAL_PORT_1, v != 0 ? USERIAL_IO_BT_WAKE_ASSERT : USERIAL_IO_BT_WAKE_DEASSERT,
                  nullptr);
    return 0;
  }
  int fd = platform_open(rfkill_bt_wake_state_path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    UPIO_DEBUG("UPIO: open(%s) for write failed: %s (%d)", rfkill_bt_wake_state_path.c_str(),
               std::strerror(e), e);
    return -1;
  }
  char c = v == 1 ? '1' : '0';
  ssize_t sz = write(fd, &c, 1);
  int e = errno;
  close(fd);
  if (sz != 1) {
    UPIO_DEBUG("UPIO: write(%s) failed: %s (%d)", rfkill_bt_wake_state_path.c_str(),
               std::strerror(e), e);
    return -1;
  }
  return 0;
}

int get_bt_wake_state(void) {
  if (!lpm_through_rfkill) {
    UINT16 st = 0;
    // Yields the driver's answer, or the state the UART code last kept when the request fails.
    USERIAL_Ioctl(USERIAL_PORT_1, USERIAL_IO_BT_WAKE_GET_ST, &st);
    __android_log_print(ANDROID_LOG_INFO, USERIAL_TAG, "##### get_bt_wake_state () %d ####\n", st);
    return st;
  }
  int c = read_char(rfkill_bt_wake_state_path, "UPIO - get_bt_wake_state : open(%s) failed: %s (%d)",
                    "UPIO - get_bt_wake_state : read(%s) failed: %s (%d)");
  if (c < 0) return -1;
  return c == '1' ? 1 : 0;
}

// An unknown power state (-1) counts as off.
BOOLEAN bt_is_enabled(void) {
  __android_log_print(ANDROID_LOG_VERBOSE, USERIAL_TAG, "bt_is_enabled");
  if (is_emulator_context()) return bt_emul_enable ? TRUE : FALSE;
  return check_bluetooth_power() == 1 ? TRUE : FALSE;
}

void UPIO_Init(void *) {
  UPIO_Set(UPIO_GENERAL, HCILP_BT_POWER_GPIO, UPIO_ON);
  rfkill_bt_wake_state_path = UPIO_RFKILL_BT_WAKE_PATH;
  // Opened for reading and writing because the wake calls need both; the descriptor only proves
  // access and is closed, and each later call opens the file again.
  int fd = platform_open(rfkill_bt_wake_state_path.c_str(), O_RDWR | O_CLOEXEC);
  lpm_through_rfkill = fd >= 0 ? 1 : 0;
  if (fd >= 0) close(fd);
  __android_log_print(ANDROID_LOG_INFO, USERIAL_TAG, "#### : lpm_through_rfkill = %d",
                      lpm_through_rfkill);
}

void UPIO_Set(UINT8 type, UINT8 pio, UINT8 state) {
  UPIO_DEBUG("UPIO_Set: type: [%d] , pio: [%d], state [%d] \n", type, pio, state);
  if (type != UPIO_GENERAL) return;
  switch (pio) {
    case HCILP_BT_POWER_GPIO: {
      UPIO_DEBUG("UPIO_Set: HCILP_BT_POWER_GPIO set to state [%d]\n", state);
      int rc = set_bluetooth_power(state != 0 ? 1 : 0);
      UPIO_DEBUG("UPIO_Set: Set BT Power to state [%d] , rc = [%d] \n", state, rc);
      break;
    }
    case HCILP_BT_WAKE_GPIO: {
      UPIO_DEBUG("UPIO_Set: HCILP_BT_WAKE_GPIO set to state [%d]\n", state);
      // For example, state 0 gives v = 1, which asserts BT_WAKE.
      int v = state == 0 ? 1 : 0;  // the line level is the inverse of the state
      int rc = set_bt_wake_state(v);
      UPIO_DEBUG("UPIO_Set: Set HCILP_BT_WAKE_GPIO state [%d] , rfkill state = [%d], rc = [%d] \n",
                 state, v, rc);
      break;
    }
    case HCILP_HOST_WAKE_GPIO:
      UPIO_DEBUG("UPIO_Set: HCILP_HOST_WAKE_GPIO \n");
      break;
    default:
      break;
  }
}

UINT8 UPIO_Read(UINT8 type, UINT8 pio) {
  if (type != UPIO_GENERAL) return 0;
  switch (pio) {
    case HCILP_BT_POWER_GPIO: {
      UPIO_DEBUG("UPIO_Read: HCILP_BT_POWER_GPIO \n");
      int rc = bt_is_enabled();
      UINT8 ret = rc ? 1 : 0;
      UPIO_DEBUG("UPIO_Read: HCILP_BT_POWER_GPIO rc [%d], ret [%d]\n", rc, ret);
      return ret;
    }
    case HCILP_BT_WAKE_GPIO: {
      UPIO_DEBUG("UPIO_Read: HCILP_BT_WAKE_GPIO \n");
      int rc = get_bt_wake_state();
      // Undoes the inversion in UPIO_Set: an asserted line (1) reads as 0. A failed read (-1)
      // gives 1, the same as a deasserted line.
      UINT8 ret = rc != 1 ? 1 : 0;
      UPIO_DEBUG("UPIO_Read: HCILP_BT_WAKE_GPIO rc [%d], ret [%d]\n", rc, ret);
      return ret;
    }
    case HCILP_HOST_WAKE_GPIO:
      UPIO_DEBUG("UPIO_Read: HCILP_HOST_WAKE_GPIO \n");
      return 0;
    default:
      return 0;
  }
}

// Only traces; no line is configured here.
void UPIO_Config(UINT8 type, UINT8 pio) {
  (void)type;
  switch (pio) {
    case HCILP_BT_WAKE_GPIO:
      UPIO_DEBUG("UPIO_Config: HCILP_BT_WAKE_GPIO \n");
      break;
    case HCILP_HOST_WAKE_GPIO:
      UPIO_DEBUG("UPIO_Config: HCILP_HOST_WAKE_GPIO \n");
      break;
    case HCILP_BT_POWER_GPIO:
      UPIO_DEBUG("UPIO_Config: HCILP_BT_POWER_GPIO \n");
      break;
    default:
      break;
  }
}

// Also drops the wake route, so UPIO_Init must run again before rfkill is used for the wake line.
void upio_reset_for_test(void) {
  rfkill_id = -1;
  rfkill_state_path.clear();
  rfkill_bt_wake_state_path.clear();
  lpm_through_rfkill = 0;
  bt_emul_enable = 0;
}

int upio_lpm_through_rfkill(void) { return lpm_through_rfkill; }
