// The vexd process shell: privilege drop, single instance, command line, boot, the
// signal thread with the terminate and soft on/off paths, and the daemon semaphore.
#pragma once
#include <pthread.h>

#include <atomic>

#include "bt_types.h"
#include "bta_sys_ci.h"

// A mutex with one condition variable; it carries no count, so a signal given while
// nobody waits is lost.
struct tZOR_SEMAPHORE {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
};

// The APPL task's record: the signals the signal thread handles, the daemon semaphore
// and the APPL task's state.
struct tZOR_APPL_CB {
  UINT32 signal_mask;  // bit n - 1 for signal n
  tZOR_SEMAPHORE shutdown_semaphore;
  UINT8 state;
};
extern tZOR_APPL_CB zor_appl_cb;

// Set by the device-management glue when the application layer reports itself disabled.
extern std::atomic<UINT8> bBtaDisabled;

// Events the shell sends to the APPL task.
constexpr UINT16 ZOR_APPL_SHUTDOWN_EVT = 0x0200;
constexpr UINT16 ZOR_APPL_BT_ENABLED_EVT = 0x1000;

// Command-line option ids (row order of vexd_cmdline_option_tbl).
enum tZOR_CMDLINE_OPT : int {
  ZOR_OPT_HCI_PORT = 0,    // "hp"
  ZOR_OPT_HCI_BAUD = 1,    // "hb"
  ZOR_OPT_HCI_CLOCK = 2,   // "hclk"
  ZOR_OPT_PATCHFILE = 3,   // "pf"
  ZOR_OPT_PATCHADDR = 4,   // "pa"
  ZOR_OPT_SNK_BDADDR = 5,  // "snk"
  ZOR_OPT_HWTUN = 6,       // "hwtun"
  ZOR_OPT_HWTUN_PORT = 7,  // "hwtport"
  ZOR_OPT_LPM = 8,         // "lpm"
  ZOR_OPT_UNKNOWN = 9,
};

constexpr UINT32 ZOR_DEFAULT_BAUD = 921600;
constexpr UINT32 ZOR_DEFAULT_UART_CLOCK = 24000000;

// The Bluetooth user and what it keeps after the drop.
constexpr unsigned ZOR_AID_BLUETOOTH = 1002;
constexpr UINT32 ZOR_BT_CAPS = 0x00823440;
// Set to "1" to keep running as root (tests that cannot drop); logged when used.
constexpr const char ZOR_KEEP_ROOT_ENV[] = "VEXD_KEEP_ROOT";

// Exit status of a start refused because another daemon runs, and of a failed drop.
constexpr int ZOR_EXIT_ALREADY_RUNNING = 1;
constexpr int ZOR_EXIT_PRIVILEGE_DROP = 2;
// A command-line error (after its line and the usage text), and a controller tty that
// cannot be opened (after a line naming the path and errno).
constexpr int ZOR_EXIT_USAGE = 2;
constexpr int ZOR_EXIT_UART_OPEN = 3;

// The daemon's entry (main calls it). Returns 0 after --help, ZOR_EXIT_USAGE after a
// command-line error, ZOR_EXIT_UART_OPEN when the tty cannot be opened.
int zor_main(int argc, char **argv);

// Drops to the Bluetooth user with the daemon's capabilities and groups; 0 on
// success, else -1 after logging the call that failed.
int set_aid_and_cap(void);

// TRUE when another daemon is running: the running flag is set and the recorded pid
// names a live process (not this one) whose command name is vexd. A stale flag is
// logged and ignored.
BOOLEAN zor_main_vexd_running(void);

// Parses argv[1..]: 0 on success, else -1 with *err_arg/*err_index naming the
// argument at which parsing failed. Applies the options to the configuration.
int zor_main_parse_cmdline(int argc, char **argv, const char **err_arg, int *err_index);
int zor_main_get_cmdline_option(const char *text);
BOOLEAN zor_main_fexists(const char *path);

[[noreturn]] void BootEntry(void);
void ZOR_InitHW(void);
void ZOR_LoadStack(void);
void ZOR_UnloadStack(void);
void ZOR_InitStack(void);
void zor_create_signal_handler(void);
void zor_main_terminate_handler(int sig);
void zor_main_soft_onoff_handler(void);

void zor_create_semaphore(tZOR_SEMAPHORE *sem);
void zor_destroy_semaphore(tZOR_SEMAPHORE *sem);
void zor_signal_semaphore(tZOR_SEMAPHORE *sem);
int zor_wait_semaphore(tZOR_SEMAPHORE *sem, UINT32 ms);

void bta_sys_hw_co_enable(tBTA_SYS_HW_MODULE module);
void bta_sys_hw_co_disable(tBTA_SYS_HW_MODULE module);
