// The vexd process shell.
#include "zor_main.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "android_log.h"
#include "bt_trace.h"
#include "gki.h"
#include "platform_path.h"
#include "properties.h"
#include "scru.h"
#include "upio.h"
#include "userial.h"
#include "vex_cfg.h"
#include "vexif_api.h"
#include "zor_hcisu.h"
#include "zor_tasks.h"

tZOR_APPL_CB zor_appl_cb;
// Atomic because the signal thread polls it without a lock in some places. It is the predicate
// behind shutdown_semaphore: wait_bta_disabled tests it before and after every sleep, and
// vex_shutdown clears it on the way out.
std::atomic<UINT8> bBtaDisabled{FALSE};

namespace {

constexpr const char *kTag = "VEX-SERVER";
constexpr const char kZorVersion[] = "ZOR 1.0.0";
constexpr const char kVexdVersion[] = "vexd 1.0.0";
constexpr const char kPropSrvActive[] = "service.zelk.bt.srv_active";
constexpr const char kPropVexdPid[] = "service.zelk.bt.vexd_pid";
constexpr const char kBtHidNode[] = "/dev/bthid";
// set_aid_and_cap compares the number of entries with what getgroups returns into a 32-entry
// buffer, so the list must hold distinct ids and stay within 32.
constexpr gid_t kBtGroups[] = {3002, 3003, 3001, 1000, 9998, 1015};
// The 0 ends the list for zor_create_signal_handler. Each signal must lie in 1..32 to have a bit
// in the 32-bit signal_mask.
constexpr int kSignalHandleList[] = {SIGUSR2, SIGTERM, SIGSEGV, 0};
constexpr int kSignalThreadPriority = 89;
constexpr UINT32 kShutdownWaitMs = 5000;

constexpr uint32_t kApplError = TRACE_LAYER_NONE | TRACE_ORG_APPL | TRACE_TYPE_ERROR;
constexpr uint32_t kApplWarning = TRACE_LAYER_NONE | TRACE_ORG_APPL | TRACE_TYPE_WARNING;
constexpr uint32_t kApplDebug = TRACE_LAYER_NONE | TRACE_ORG_APPL | TRACE_TYPE_DEBUG;

bool appl_debug() { return appl_trace_level > BT_TRACE_LEVEL_EVENT; }

struct tZOR_CMDLINE_ROW {
  const char *name;
  int id;
};

// Looked up in this order.
constexpr tZOR_CMDLINE_ROW vexd_cmdline_option_tbl[] = {
    {"pf", ZOR_OPT_PATCHFILE}, {"pa", ZOR_OPT_PATCHADDR},  {"hp", ZOR_OPT_HCI_PORT},
    {"hb", ZOR_OPT_HCI_BAUD},  {"hclk", ZOR_OPT_HCI_CLOCK}, {"snk", ZOR_OPT_SNK_BDADDR},
    {"hwtun", ZOR_OPT_HWTUN},  {"hwtport", ZOR_OPT_HWTUN_PORT}, {"lpm", ZOR_OPT_LPM},
};

// A control block the stack loader obtains at start: {address of its pointer, size}.
struct tZOR_LOAD_ROW {
  void **pp_cb;
  size_t size;
};
// Empty in this daemon: every control block is static.
tZOR_LOAD_ROW zor_load_table[] = {{nullptr, 0}};

// Decimal text into a u32; FALSE for anything else (empty, signs, junk, overflow).
bool parse_u32(const char *text, UINT32 max, UINT32 *out) {
  // strtoul would skip leading blanks and accept a sign, turning "-1" into a huge value, so the
  // first character has to be a digit.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  // strtoul reports overflow only through errno and does not clear it on success; a stale value
  // would reject a good number.
  errno = 0;
  char *end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  // "80x" stops with end at the 'x' and is refused, and so is 70000 with a max of 65535. *out is
  // written only after all three tests pass.
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = static_cast<UINT32>(v);
  return true;
}

// Text longer than the destination is cut without an error; the result is always terminated.
// Callers pass sizeof of the array itself, so dst must not decay to a pointer at the call.
void copy_cut(char *dst, size_t dst_len, const char *src) {
  std::snprintf(dst, dst_len, "%s", src);
}

// Applies one option with its value; FALSE for a value it cannot take.
bool apply_option(int id, const char *value) {
  UINT32 n = 0;
  switch (id) {
    case ZOR_OPT_PATCHFILE:
      copy_cut(zor_appl_cfg.patch_file, sizeof(zor_appl_cfg.patch_file), value);
      if (appl_debug()) LogMsg(kApplDebug, "Patchram file specified: %s", zor_appl_cfg.patch_file);
      return true;
    case ZOR_OPT_HCI_PORT:
      copy_cut(userial_dev, sizeof(userial_dev), value);
      return true;
    case ZOR_OPT_HCI_BAUD:
      if (!parse_u32(value, UINT32_MAX, &n)) return false;
      zor_appl_cfg.baud = n;
      if (appl_debug()) LogMsg(kApplDebug, "Baud reconfig specified: %i", static_cast<int>(n));
      return true;
    case ZOR_OPT_HCI_CLOCK:
      if (!parse_u32(value, UINT32_MAX, &n)) return false;
      zor_appl_cfg.uart_clock = n;
      if (appl_debug()) LogMsg(kApplDebug, "Clock rate specified: %i", static_cast<int>(n));
      return true;
    case ZOR_OPT_SNK_BDADDR: {
      BD_ADDR a;
      // Parsed into a local first, so a malformed address leaves the configured sink address as it
      // was.
      if (!scru_ascii_2_bdaddr(value, a)) return false;
      std::memcpy(zor_appl_cfg.sink_bd_addr, a, BD_ADDR_LEN);
      if (appl_debug())
        LogMsg(kApplDebug, "Remote SNK bd addr is : %02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1],
               a[2], a[3], a[4], a[5]);
      return true;
    }
    case ZOR_OPT_HWTUN: {
      in_addr ia;
      // Used only as a syntax check for a dotted IPv4 address; the text form is what gets stored.
      // It comes before both copies, so a bad address changes neither the device nor the peer.
      if (inet_pton(AF_INET, value, &ia) != 1) return false;
      // Shares userial_dev with -hp, and options are applied in order, so whichever of -hp and
      // -hwtun comes last decides the device.
      copy_cut(userial_dev, sizeof(userial_dev), "hwtun");
      copy_cut(bthwtun_addr, sizeof(bthwtun_addr), value);
      return true;
    }
    case ZOR_OPT_HWTUN_PORT:
      if (!parse_u32(value, 65535, &n)) return false;
      bthwtun_port = static_cast<int>(n);
      std::printf("bthwtun_port : %d\n", bthwtun_port);
      return true;
    case ZOR_OPT_LPM:
      if (!parse_u32(value, 255, &n)) return false;
      zor_appl_cfg.lpm_mode = static_cast<UINT8>(n);
      return true;
    default:
      return false;  // "pa" has no handler
  }
}

void *signal_handler_thread(void *arg);

// Last step of termination. The running flag has to be cleared before the exit, since
// zor_main_vexd_running reads it on the next start.
[[noreturn]] void vex_shutdown() {
  GKI_shutdown();
  bBtaDisabled = FALSE;
  vex_cfg_set_vexd_status(FALSE);
  __android_log_print(ANDROID_LOG_INFO, kTag, "### shutdown done ###\n");
  property_set(kPropSrvActive, "0");
  std::fflush(stdout);
  std::exit(0);
}

// Runs on the signal thread after sigwait has returned, not as an asynchronous handler, so it may
// log, lock and wait. It takes the same path as SIGTERM; the number is passed on only for the log.
[[noreturn]] void zor_main_sigsegv_handler(int sig) {
  __android_log_print(ANDROID_LOG_INFO, kTag, "@@ Got signal %d @@\n", sig);
  __android_log_print(ANDROID_LOG_INFO, kTag, "Fake SIGTERM");
  zor_main_terminate_handler(sig);
  std::exit(0);  // not reached: the terminate path exits
}

// Takes the handled signals one at a time, so their handlers never overlap. While one handler
// waits, a further signal stays pending until the loop gets back to sigwait.
void *signal_handler_thread(void *arg) {
  auto *cb = static_cast<tZOR_APPL_CB *>(arg);
  sigset_t set;
  sigemptyset(&set);
  // Rebuilds the signal set from the mask. On ARM and x86 Linux, SIGSEGV 11, SIGUSR2 12 and
  // SIGTERM 15 give bits 10, 11 and 14, so the mask is 0x4C00.
  for (int s = 1; s <= 32; ++s)
    if (cb->signal_mask & (1u << (s - 1))) sigaddset(&set, s);
  __android_log_print(ANDROID_LOG_DEBUG, kTag, "signal_handler_thread( sigset x%lx )",
                      static_cast<unsigned long>(cb->signal_mask));
  for (;;) {
    int sig = 0;
    // sigwait needs these signals blocked in every thread; zor_create_signal_handler blocks them
    // before this thread exists.
    if (sigwait(&set, &sig) != 0) {
      LogMsg(kApplError, "bad result from sigwait");
      continue;
    }
    if (appl_debug()) LogMsg(kApplDebug, "signal_handler_thread(): rcvd_sig: %d", sig);
    switch (sig) {
      case SIGTERM:
        zor_main_terminate_handler(sig);
        return nullptr;
      case SIGSEGV:
        // No break is needed: the handler is declared noreturn, so control cannot fall into the
        // SIGUSR2 case.
        zor_main_sigsegv_handler(sig);
      case SIGUSR2:
        zor_main_soft_onoff_handler();
        break;
      default:
        LogMsg(kApplWarning, "signal_handler_thread(): unhandled signal: %d", sig);
        break;
    }
  }
}

// Reads a capability word pair of this process.
bool read_caps(__user_cap_data_struct data[2]) {
  // Version 3 of the capability interface uses two 32-bit words per set, hence the two-element
  // array. Pid 0 means the calling thread.
  __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(SYS_capget, &hdr, data) == 0;
}

// Written for --help (stdout) and after a command-line error (stderr).
void print_usage(FILE *out) {
  std::fprintf(out,
               "usage: vexd [OPTION VALUE]... [onrestart]\n"
               "  -hp PATH        controller tty (default /dev/ttyHS0 in the platform tree),\n"
               "                  or \"hwtun\" for the HCI-over-TCP tunnel\n"
               "  -hb BAUD        UART speed after bring-up (default 921600)\n"
               "  -hclk HZ        UART clock (default 24000000)\n"
               "  -pf FILE        patch file to download at bring-up\n"
               "  -snk BDADDR     remote sink address, 12 hexadecimal digits\n"
               "  -hwtun ADDR     IPv4 address of the HCI tunnel peer (0.0.0.0: wait for one)\n"
               "  -hwtport PORT   port of the HCI tunnel\n"
               "  -lpm MODE       low-power mode (0..255)\n"
               "  --help          this text\n"
               "Settings are read from properties under $PLATFORM_ROOT; the log goes to stderr\n"
               "or $PLATFORM_LOG. Exit: 0 after SIGTERM, 1 another vexd runs, 2 command line or\n"
               "privilege drop, 3 the controller tty cannot be opened.\n");
}

// Looks at every argument, including those in a value position, so "-pf --help" prints the help
// rather than naming a patch file.
bool wants_help(int argc, char **argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  return false;
}

// The tty is opened here once, as the Bluetooth user, so that a path the daemon cannot
// open ends the start with its reason instead of a transport that never comes up.
int check_uart(void) {
  if (std::strcmp(userial_dev, USERIAL_HWTUN_DEV) == 0) return 0;
  char path[512];
  const char *p = userial_dev;
  // Only the default device is mapped into the platform tree; a path given with -hp is opened
  // exactly as written.
  if (std::strcmp(userial_dev, USERIAL_DEFAULT_DEV) == 0) {
    p = platform_path_buf(userial_dev, path, sizeof(path));
    if (p == nullptr) return ENAMETOOLONG;
  }
  // O_NONBLOCK keeps the open from waiting for a carrier on the line, and O_NOCTTY keeps the tty
  // from becoming the daemon's controlling terminal.
  int fd = open(p, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because the logging calls below may change errno before it is returned.
    int err = errno;
    __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot open the UART %s: %s (errno %d)", p,
                        std::strerror(err), err);
    std::fprintf(stderr, "vexd: cannot open the UART %s: %s (errno %d)\n", p, std::strerror(err),
                 err);
    return err;
  }
  close(fd);
  return 0;
}

int drop_failed(const char *call, int err) {
  __android_log_print(ANDROID_LOG_ERROR, kTag, "set_aid_and_cap: %s failed: %s (errno %d)", call,
                      std::strerror(err), err);
  return -1;
}

}  // namespace

// ---- Semaphore ------------------------------------------------------------------------------

void zor_create_semaphore(tZOR_SEMAPHORE *sem) {
  pthread_mutex_init(&sem->mutex, nullptr);
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  // Timed waits on this condition must use deadlines from CLOCK_MONOTONIC, as zor_wait_semaphore
  // and wait_bta_disabled do. In return, a change of the wall clock cannot stretch or shorten
  // them.
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  pthread_cond_init(&sem->cond, &ca);
  pthread_condattr_destroy(&ca);
}

void zor_destroy_semaphore(tZOR_SEMAPHORE *sem) {
  pthread_cond_destroy(&sem->cond);
  pthread_mutex_destroy(&sem->mutex);
}

// Holding the mutex keeps the signal from falling between a waiter's test of its flag and its
// sleep. For that to work, the flag has to be set before this call.
void zor_signal_semaphore(tZOR_SEMAPHORE *sem) {
  pthread_mutex_lock(&sem->mutex);
  pthread_cond_signal(&sem->cond);
  pthread_mutex_unlock(&sem->mutex);
}

// With ms 0 it waits without limit; otherwise it returns ETIMEDOUT once the time is up. A 0 says
// only that the thread woke, so a caller that needs a condition to hold must test it, as
// wait_bta_disabled does.
int zor_wait_semaphore(tZOR_SEMAPHORE *sem, UINT32 ms) {
  pthread_mutex_lock(&sem->mutex);
  int rc;
  if (ms == 0) {
    rc = pthread_cond_wait(&sem->cond, &sem->mutex);
  } else {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Builds an absolute deadline and carries excess nanoseconds. For ms 1500 at 10 s + 700000000
    // ns, the sum is 11 s + 1200000000 ns, which becomes 12 s + 200000000 ns; a tv_nsec of a full
    // second or more would be refused with EINVAL.
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
      ts.tv_sec += ts.tv_nsec / 1000000000L;
      ts.tv_nsec %= 1000000000L;
    }
    // The deadline is absolute, so a retry does not lengthen the wait.
    do rc = pthread_cond_timedwait(&sem->cond, &sem->mutex, &ts);
    while (rc == EINTR);
  }
  pthread_mutex_unlock(&sem->mutex);
  return rc;
}

// ---- Start ------------------------------------------------------------------------------------

int set_aid_and_cap(void) {
  // Changing the node's owner needs root, so it comes before setuid. A failure is only logged and
  // the start goes on.
  char node[512];
  if (platform_path_buf(kBtHidNode, node, sizeof(node)) == nullptr ||
      chown(node, ZOR_AID_BLUETOOTH, ZOR_AID_BLUETOOTH) != 0 || chmod(node, 0660) != 0)
    __android_log_print(ANDROID_LOG_WARN, kTag, "set_aid_and_cap: cannot hand %s to %u: %s",
                        kBtHidNode, ZOR_AID_BLUETOOTH, std::strerror(errno));
  __android_log_print(ANDROID_LOG_DEBUG, kTag, "in set_aid_and_cap() pid:%d",
                      static_cast<int>(getpid()));
  const char *keep = std::getenv(ZOR_KEEP_ROOT_ENV);
  if (keep != nullptr && std::strcmp(keep, "1") == 0) {
    __android_log_print(ANDROID_LOG_WARN, kTag,
                        "set_aid_and_cap: %s=1: privilege drop skipped, running as uid %d",
                        ZOR_KEEP_ROOT_ENV, static_cast<int>(getuid()));
    return 0;
  }
  // Without this flag, the change from root to an ordinary user would empty the permitted set, and
  // the capset below would have nothing left to grant.
  if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return drop_failed("prctl(PR_SET_KEEPCAPS)", errno);
  // Called as root, setuid changes the real, effective and saved ids together, so there is no way
  // back. The effective capabilities are cleared even with PR_SET_KEEPCAPS; capset raises them
  // again.
  if (setuid(ZOR_AID_BLUETOOTH) != 0) return drop_failed("setuid", errno);
  __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  // data[0] covers capabilities 0 to 31. data[1] stays zero, which drops those from 32 up.
  data[0].effective = data[0].permitted = data[0].inheritable = ZOR_BT_CAPS;
  if (syscall(SYS_capset, &hdr, data) != 0) return drop_failed("capset", errno);
  // This comes after the drop, so it depends on CAP_SETGID being among the kept capabilities: bit
  // 6, value 0x40, which ZOR_BT_CAPS contains. Removing that bit would make every normal start
  // fail here.
  if (setgroups(sizeof(kBtGroups) / sizeof(kBtGroups[0]), kBtGroups) != 0)
    return drop_failed("setgroups", errno);

  // Verify what the kernel now holds.
  uid_t r, e, s;
  if (getresuid(&r, &e, &s) != 0) return drop_failed("getresuid", errno);
  // A mismatch is not a failed call and sets no errno, so EPERM is reported in its place here and
  // in the checks below.
  if (r != ZOR_AID_BLUETOOTH || e != ZOR_AID_BLUETOOTH || s != ZOR_AID_BLUETOOTH)
    return drop_failed("setuid (verify)", EPERM);
  __user_cap_data_struct now[2] = {};
  if (!read_caps(now)) return drop_failed("capget", errno);
  if (now[0].effective != ZOR_BT_CAPS || now[0].permitted != ZOR_BT_CAPS ||
      now[0].inheritable != ZOR_BT_CAPS || now[1].effective != 0 || now[1].permitted != 0 ||
      now[1].inheritable != 0)
    return drop_failed("capset (verify)", EPERM);
  gid_t groups[32];
  int n = getgroups(32, groups);
  // Compares the number of groups, not their ids. More than 32 groups would make getgroups itself
  // fail, and n is then -1.
  if (n != static_cast<int>(sizeof(kBtGroups) / sizeof(kBtGroups[0])))
    return drop_failed("setgroups (verify)", n < 0 ? errno : EPERM);
  return 0;
}

BOOLEAN zor_main_vexd_running(void) {
  if (!vex_cfg_get_vexd_status()) return FALSE;
  char value[PROPERTY_VALUE_MAX];
  property_get(kPropVexdPid, value, "0");
  UINT32 pid = 0;
  bool live = false;
  // The default "0" and malformed text count as no pid. Our own pid is excluded because a recorded
  // number can be reused, even by this very process after a restart.
  if (parse_u32(value, 0x7FFFFFFF, &pid) && pid > 0 && static_cast<pid_t>(pid) != getpid()) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%u/comm", pid);
    if (FILE *f = std::fopen(path, "r")) {
      char comm[32] = {};
      if (std::fgets(comm, sizeof(comm), f) != nullptr) {
        // The kernel ends the name in comm with a newline, which has to go before the exact
        // comparison.
        comm[std::strcspn(comm, "\n")] = '\0';
        live = std::strcmp(comm, "vexd") == 0;
      }
      std::fclose(f);
    }
  }
  if (!live)
    __android_log_print(ANDROID_LOG_WARN, kTag,
                        "VEXD flag was stale (%s=%s names no running vexd), starting", kPropVexdPid,
                        value);
  return live ? TRUE : FALSE;
}

int zor_main_get_cmdline_option(const char *text) {
  if (text == nullptr) return ZOR_OPT_UNKNOWN;
  // Removes a single dash: "-hp" and "hp" both match, while "--hp" is looked up as "-hp" and is
  // unknown.
  if (*text == '-') ++text;
  for (const auto &row : vexd_cmdline_option_tbl)
    if (std::strcmp(text, row.name) == 0) return row.id;
  return ZOR_OPT_UNKNOWN;
}

// Goes on after a bad option, so later valid ones are still applied even though the result is -1.
// The caller must therefore not boot on the configuration after a failure.
int zor_main_parse_cmdline(int argc, char **argv, const char **err_arg, int *err_index) {
  bool failed = false;
  auto fail = [&](int i) {
    // Only the first failure is recorded, so the message names the earliest bad argument. With no
    // failure, err_arg and err_index are left untouched.
    if (!failed) {
      *err_arg = argv[i];
      *err_index = i;
    }
    failed = true;
  };
  int i = 1;
  if (i < argc && argv[i][0] == '-') {
    while (i < argc && argv[i][0] == '-') {
      int id = zor_main_get_cmdline_option(argv[i]);
      // Skips just the option, as it is not known to take a value. With "-pa 1000 -hb 115200",
      // index 1 fails, "1000" then ends the option loop, and -hb is never applied; the error still
      // names "-pa".
      if (id == ZOR_OPT_UNKNOWN || id == ZOR_OPT_PATCHADDR) {
        fail(i);
        ++i;
        continue;
      }
      if (i + 1 >= argc) {  // an option without its value
        fail(i);
        return -1;
      }
      // The next argument is taken as the value even if it starts with a dash, so "-hp -hb" makes
      // "-hb" the device. On a refused value the error names the option, not the value.
      if (!apply_option(id, argv[i + 1])) fail(i);
      i += 2;
    }
  }
  // What is left after the options may only be "onrestart".
  if (i < argc) {
    // "-hb 115200 onrestart" passes; anything after "onrestart" is an error, options included.
    if (std::strcmp(argv[i], "onrestart") != 0) fail(i);
    for (int k = i + 1; k < argc; ++k) fail(k);
  }
  return failed ? -1 : 0;
}

// Tests by opening for reading, so a file that exists but is not readable counts as absent.
BOOLEAN zor_main_fexists(const char *path) {
  FILE *f = platform_fopen(path, "r");
  if (f == nullptr) return FALSE;
  std::fclose(f);
  return TRUE;
}

int zor_main(int argc, char **argv) {
  // Comes before the platform check and the privilege drop, so help works for any user and without
  // a platform tree.
  if (wants_help(argc, argv)) {
    print_usage(stdout);
    return 0;
  }
  // Without a platform tree the daemon would work on this host's /dev and properties.
  if (!platform_root_required("vexd")) return ZOR_EXIT_USAGE;
  if (appl_debug())
    LogMsg(kApplDebug, "%s:pid:%d, main(): calling set_aid_and_cap", argv[0],
           static_cast<int>(getpid()));
  // Dropping first means that the instance check, the property writes and the tty test all run
  // with the rights the daemon keeps.
  if (set_aid_and_cap() != 0) {
    std::fprintf(stderr, "vexd: cannot drop privileges (see the log)\n");
    return ZOR_EXIT_PRIVILEGE_DROP;
  }

  // Must come before this start writes its own flag and pid, which would overwrite the values
  // being tested.
  if (zor_main_vexd_running()) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "VEXD active already, exit\n");
    std::fprintf(stderr, "##### ERROR : %s:  %s :: VEXD active already, exit \n #####\n", "main",
                 "main");
    std::exit(ZOR_EXIT_ALREADY_RUNNING);
  }

  __android_log_print(ANDROID_LOG_ERROR, kTag, "VEXD starting...\n");
  std::fprintf(stderr, "##### ERROR : %s:  %s :: VEXD starting \n #####\n", "main", "main");
  // From here on the flag and pid claim a running daemon, so each path that gives up below has to
  // reset both.
  vex_cfg_set_vexd_status(TRUE);
  vex_cfg_set_vexd_pid(static_cast<int>(getpid()));

  __android_log_print(ANDROID_LOG_INFO, kTag, "ZOR version %s", kZorVersion);
  __android_log_print(ANDROID_LOG_INFO, kTag, "vexd version %s starting...", kVexdVersion);
  __android_log_print(ANDROID_LOG_INFO, kTag, "Build time: %s %s", __DATE__, __TIME__);

  // Set before parsing, so that options on the command line replace the defaults.
  zor_appl_cfg.baud = ZOR_DEFAULT_BAUD;
  zor_appl_cfg.uart_clock = ZOR_DEFAULT_UART_CLOCK;
  zor_appl_cfg.lpm_mode = 0;

  const char *err_arg = "";
  int err_index = 0;
  if (argc <= 1 || zor_main_parse_cmdline(argc, argv, &err_arg, &err_index) == 0) {
    // Has to follow parsing, because -hp and -hwtun choose the device that is tested.
    if (check_uart() != 0) {
      vex_cfg_set_vexd_pid(0);
      vex_cfg_set_vexd_status(FALSE);
      return ZOR_EXIT_UART_OPEN;
    }
    vex_cfg_getproperties();
    // Does not return, so the code after this block is reached only when parsing failed.
    BootEntry();
  }

  char line[64];
  // For "vexd -hb fast" the line ends in "-hb 1": the option at fault and its index in argv.
  std::snprintf(line, sizeof(line), "vexd: error parsing command line option %s %d\n", err_arg,
                err_index);
  if (appl_trace_level != BT_TRACE_LEVEL_NONE) LogMsg(kApplError, "%s", line);
  std::printf("%s", line);
  std::fflush(stdout);
  vex_cfg_set_vexd_pid(0);
  vex_cfg_set_vexd_status(FALSE);
  if (appl_debug()) LogMsg(kApplDebug, "vexd terminating.");
  // A start that cannot mean what it says is refused loudly, so that a caller (a person or
  // a script) sees it failed instead of a clean exit.
  print_usage(stderr);
  return ZOR_EXIT_USAGE;
}

// ---- Boot ------------------------------------------------------------------------------------

void ZOR_InitHW(void) {
  UPIO_Init(nullptr);
  GKI_delay(200);
  UTIMER_Init(nullptr);
  USERIAL_Init(nullptr);
}

void ZOR_LoadStack(void) {
  // A row with a null pp_cb ends the table. The table starts with that row, so the loop body does
  // not run here, nor in ZOR_UnloadStack.
  for (tZOR_LOAD_ROW *row = zor_load_table; row->pp_cb != nullptr; ++row)
    *row->pp_cb = GKI_os_malloc(row->size);
}

void ZOR_UnloadStack(void) {
  for (tZOR_LOAD_ROW *row = zor_load_table; row->pp_cb != nullptr; ++row) {
    GKI_os_free(*row->pp_cb);
    *row->pp_cb = nullptr;
  }
}

void ZOR_InitStack(void) {
  RFCOMM_Init();
  DUN_Init();
  OBX_Init();
  BIP_Init();
  BTA_BicInit();
  GOEP_Init();
  BPP_Init();
  BNEP_Init();
  PAN_Init();
  A2D_Init();
  AVRC_Init();
  GAP_Init();
  SAP_Init();
  HID_HostInit();
}

// Must run before the tasks are created. New threads inherit the blocked mask; a thread with
// SIGTERM unblocked could receive it with its default action and end the process without the
// orderly shutdown.
void zor_create_signal_handler(void) {
  zor_appl_cb.signal_mask = 0;
  sigset_t set;
  sigemptyset(&set);
  for (const int *s = kSignalHandleList; *s != 0; ++s) {
    sigaddset(&set, *s);
    zor_appl_cb.signal_mask |= 1u << (*s - 1);
    if (appl_debug())
      LogMsg(kApplDebug, "zor_create_signal_handler() added signal: %d to signal set", *s);
  }
  __android_log_print(ANDROID_LOG_INFO, kTag, "zor_create_signal_handler() sigset: x%lx",
                      static_cast<unsigned long>(zor_appl_cb.signal_mask));
  int ret = pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (ret != 0) {
    LogMsg(kApplError, "zor_create_signal_handler()::pthread_sigmask() failed with error status: %d",
           ret);
    return;
  }
  // Initialised before the thread starts, because the thread's handlers wait on it as soon as a
  // signal arrives.
  zor_create_semaphore(&zor_appl_cb.shutdown_semaphore);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // No thread joins the signal thread, so it is detached and frees its own resources if it ends.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t th;
  ret = pthread_create(&th, &attr, signal_handler_thread, &zor_appl_cb);
  pthread_attr_destroy(&attr);
  if (ret == 0) {
    // Real-time scheduling is set after creation. If it is refused, the thread keeps running under
    // its inherited policy and only the warning below shows it.
    sched_param param{};
    param.sched_priority = kSignalThreadPriority;
    ret = pthread_setschedparam(th, SCHED_RR, &param);
  }
  if (ret != 0)
    LogMsg(kApplWarning, "pthread_create/get_schedparam failed for terminate_thread: ret=%d", ret);
}

// Order matters: the kernel layer comes up first, the hardware and control blocks next, then
// signal handling, and only then the tasks, so that they start with the signals already blocked.
void BootEntry(void) {
  GKI_init();
  ZOR_InitHW();
  ZOR_LoadStack();
  ZOR_Init();
  zor_create_signal_handler();
  auto *stack = reinterpret_cast<UINT16 *>(&zor_appl_cb);  // ignored by the kernel
  GKI_create_task(ZOR_appl_task, GKI_TASK_APPL, "APPL", stack, 0);
  GKI_create_task(btu_task, GKI_TASK_BTU, "BTU", stack, 0);
  // Both pointers are set before the HCI task is created, so that it finds its transport and
  // configuration in place.
  p_hcisu_if = &hcisu_h4;
  p_hcisu_cfg = &zor_hcisu_h4_cfg;
  GKI_create_task(zor_hcisu_task, GKI_TASK_HCI, "HCI", stack, 0);
  GKI_create_task(sbc_encode_task, GKI_TASK_SBC, "SBC", stack, 0);
  GKI_create_task(av_src_read_task, GKI_TASK_AVR, "AVR", stack, 0);
  GKI_run(nullptr);
}

// ---- Signals ----------------------------------------------------------------------------------

namespace {
// The semaphore keeps no count: a DISABLE reported before this thread waits would be lost
// and the shutdown would sit out the whole time-out. The flag it sets is the predicate.
int wait_bta_disabled(UINT32 ms) {
  // The deadline is fixed once, before the loop, so repeated or spurious wake-ups do not extend
  // the wait. If the flag is already set, the loop body never runs and the call returns 0 at once.
  tZOR_SEMAPHORE *sem = &zor_appl_cb.shutdown_semaphore;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += ts.tv_nsec / 1000000000L;
    ts.tv_nsec %= 1000000000L;
  }
  int rc = 0;
  pthread_mutex_lock(&sem->mutex);
  while (!bBtaDisabled && rc != ETIMEDOUT) rc = pthread_cond_timedwait(&sem->cond, &sem->mutex, &ts);
  pthread_mutex_unlock(&sem->mutex);
  // The flag decides, not rc: a report that arrives just as the time runs out still counts as
  // success.
  return bBtaDisabled ? 0 : rc;
}

// The soft path sent a switch-off that no switch-on has followed yet (signal thread only).
bool soft_off_sent = false;
}  // namespace

// Asks the APPL task to shut down, then waits at most kShutdownWaitMs. A time-out is logged but
// does not stop the sequence, so the process ends even if the application layer never reports. It
// does not return.
void zor_main_terminate_handler(int sig) {
  __android_log_print(ANDROID_LOG_INFO, kTag, "## Got signal %d ##\n", sig);
  __android_log_print(ANDROID_LOG_INFO, kTag, "ZOR_APPL_SHUTDOWN_EVT");
  GKI_send_event(GKI_TASK_APPL, ZOR_APPL_SHUTDOWN_EVT);
  int rc = wait_bta_disabled(kShutdownWaitMs);
  __android_log_print(ANDROID_LOG_INFO, kTag,
                      "%s: zor_appl_cb.shutdown_semaphore received for BTAPP termination (%s)",
                      "zor_main_terminate_handler", rc == 0 ? "no error" : std::strerror(rc));
  if (!bBtaDisabled)
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: bBtaDisabled is FALSE",
                        "zor_main_terminate_handler");
  __android_log_print(ANDROID_LOG_INFO, kTag, "VEX_IF_ServerShutdown");
  VEX_IF_ServerShutdown();
  __android_log_print(ANDROID_LOG_INFO, kTag, "vex_cfg_set_vexd_pid");
  vex_cfg_set_vexd_pid(0);
  // Power is cut only after the wait above, which gives the stack its chance to close down while
  // the controller can still answer.
  UPIO_Set(UPIO_GENERAL, HCILP_BT_POWER_GPIO, UPIO_OFF);
  UPIO_Set(UPIO_GENERAL, HCILP_BT_WAKE_GPIO, UPIO_OFF);
  __android_log_print(ANDROID_LOG_INFO, kTag, "vex_shutdown");
  vex_shutdown();
}

void zor_main_soft_onoff_handler(void) {
  // The status is read three times with short delays between; only the last reading decides, so a
  // change within that time is still honoured.
  BOOLEAN on = vex_cfg_get_android_bt_status();
  for (int i = 0; i < 2; ++i) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "vex_cfg_get_android_bt_status:%d", on);
    GKI_delay(5);
    on = vex_cfg_get_android_bt_status();
  }
  if (on) {
    // After a switch-off the device manager is enabled again, which it refuses while its
    // disable is still running: the switch-on waits (bounded) for the disable's report.
    if (soft_off_sent && wait_bta_disabled(kShutdownWaitMs) != 0)
      __android_log_print(ANDROID_LOG_ERROR, kTag, "zor_main_soft_onoff_handler: BTA not reported disabled");
    // Cleared even if the wait timed out: the enable event is sent in either case, and a later
    // switch-on does not wait again for the same switch-off.
    soft_off_sent = false;
    __android_log_print(ANDROID_LOG_DEBUG, kTag,
                        "zor_main_soft_onoff_handler:Sending the bt_enable signal...\n");
    GKI_send_event(GKI_TASK_APPL, ZOR_APPL_BT_ENABLED_EVT);
    return;
  }
  soft_off_sent = true;
  __android_log_print(ANDROID_LOG_DEBUG, kTag,
                      "zor_main_soft_onoff_handler:Sending the bt_disable signal...\n");
  // Counted before the shutdown event goes out, since the shutdown itself can bring links down and
  // lower the number.
  UINT16 links = BTM_GetNumAclLinks();
  GKI_send_event(GKI_TASK_APPL, ZOR_APPL_SHUTDOWN_EVT);
  // Allows one delay of 1000 per link and stops early once the flag is set: three links give at
  // most three delays, none gives no wait. A following switch-on does its own bounded wait through
  // soft_off_sent.
  for (UINT16 s = 0; s < links && !bBtaDisabled; ++s) GKI_delay(1000);
  __android_log_print(ANDROID_LOG_DEBUG, kTag, "zor_main_soft_onoff_handler:BTA Disabled now");
  __android_log_print(ANDROID_LOG_DEBUG, kTag, "Automatically shall enter low power mode");
}

// ---- Hardware call-outs of the application layer ----------------------------------------------

void bta_sys_hw_co_enable(tBTA_SYS_HW_MODULE module) { bta_sys_hw_ci_enabled(module); }

// There is no hardware step here, so completion is reported from within the call itself; the
// caller must be ready for the report before this returns.
void bta_sys_hw_co_disable(tBTA_SYS_HW_MODULE module) { bta_sys_hw_ci_disabled(module); }
