// The UART driver of the controller: the tty (or the HCI-over-TCP tunnel) in raw mode
// at one of sixteen indexed speeds, a read thread that queues received bytes in GKI
// buffers and wakes the HCI task, block writes, rate changes by close and reopen, and
// the tty driver's private requests for the wake line and SCO routing.
#pragma once
#include <cstddef>

#include "bt_types.h"
#include "gki.h"

constexpr const char USERIAL_TAG[] = "USERIAL_LINUX";

constexpr size_t USERIAL_DEV_LEN = 257;        // path and terminator
constexpr size_t USERIAL_HWTUN_ADDR_LEN = 16;  // dotted IPv4 text and terminator
constexpr int USERIAL_HWTUN_DEFAULT_PORT = 10000;
constexpr const char USERIAL_HWTUN_DEV[] = "hwtun";
constexpr const char USERIAL_DEFAULT_DEV[] = "/dev/ttyHS0";
// Setting naming the local address the tunnel listens on for "0.0.0.0" (default loopback).
constexpr const char USERIAL_HWTUN_LISTEN_PROP[] = "service.zelk.bt.hwtun_listen";
constexpr const char USERIAL_HWTUN_LISTEN_DEFAULT[] = "127.0.0.1";

// The serial device path of port 0; "hwtun" selects the HCI-over-TCP tunnel. A path
// set here (option "hp") is used as given; only the built-in default is mapped through
// PLATFORM_ROOT.
extern char userial_dev[USERIAL_DEV_LEN];
extern char bthwtun_addr[USERIAL_HWTUN_ADDR_LEN];
extern int bthwtun_port;  // option "hwtport": stored and printed only

constexpr UINT8 USERIAL_PORT_1 = 0;
constexpr UINT8 MAX_SERIAL_PORT = 2;

// tUSERIAL_BAUD: speed indexes.
enum tUSERIAL_BAUD : UINT8 {
  USERIAL_BAUD_300 = 0,
  USERIAL_BAUD_600 = 1,
  USERIAL_BAUD_1200 = 2,
  USERIAL_BAUD_2400 = 3,
  USERIAL_BAUD_9600 = 4,
  USERIAL_BAUD_19200 = 5,
  USERIAL_BAUD_57600 = 6,
  USERIAL_BAUD_115200 = 7,
  USERIAL_BAUD_230400 = 8,
  USERIAL_BAUD_460800 = 9,
  USERIAL_BAUD_921600 = 10,
  USERIAL_BAUD_1M = 11,
  USERIAL_BAUD_1_5M = 12,
  USERIAL_BAUD_2M = 13,
  USERIAL_BAUD_3M = 14,
  USERIAL_BAUD_4M = 15,
};
constexpr UINT8 USERIAL_NUM_BAUDS = 16;
extern const UINT32 userial_baud_tbl[USERIAL_NUM_BAUDS];

// Data-format flags: stop bits, parity, data bits.
constexpr UINT16 USERIAL_STOPBITS_1 = 0x0001;
constexpr UINT16 USERIAL_STOPBITS_1_5 = 0x0002;  // not accepted
constexpr UINT16 USERIAL_STOPBITS_2 = 0x0004;
constexpr UINT16 USERIAL_PARITY_NONE = 0x0008;
constexpr UINT16 USERIAL_PARITY_EVEN = 0x0010;
constexpr UINT16 USERIAL_PARITY_ODD = 0x0020;
constexpr UINT16 USERIAL_DATABITS_5 = 0x0040;
constexpr UINT16 USERIAL_DATABITS_6 = 0x0080;
constexpr UINT16 USERIAL_DATABITS_7 = 0x0100;
constexpr UINT16 USERIAL_DATABITS_8 = 0x0200;

struct tUSERIAL_LINE_CFG {
  UINT16 fmt;
  UINT8 baud;  // tUSERIAL_BAUD
  UINT8 fc;    // flow-control flag (hardware flow control is on in any case)
  UINT8 reserved[6];
};

// Serial events handed to the callback (only 0, data received, is defined).
constexpr UINT8 USERIAL_RX_READY_EVT = 0;
typedef void(tUSERIAL_CBACK)(UINT8 port, UINT8 evt);

// The event the read thread sends the HCI task when bytes arrive.
constexpr UINT16 HCIS_SERIAL_EVT = 0x0100;

// USERIAL_Ioctl operations.
constexpr UINT8 USERIAL_OP_BAUD_WR = 6;
constexpr UINT8 USERIAL_OP_SCO_UP = 20;
constexpr UINT8 USERIAL_OP_SCO_DOWN = 21;
constexpr UINT8 USERIAL_IO_BT_WAKE_ASSERT = 22;
constexpr UINT8 USERIAL_IO_BT_WAKE_DEASSERT = 23;
constexpr UINT8 USERIAL_IO_BT_WAKE_GET_ST = 24;

// The tty driver's private requests.
constexpr unsigned long USERIAL_TTY_BT_WAKE_ASSERT = 0x8003;
constexpr unsigned long USERIAL_TTY_BT_WAKE_DEASSERT = 0x8004;
constexpr unsigned long USERIAL_TTY_BT_WAKE_GET_ST = 0x8005;
constexpr unsigned long USERIAL_TTY_SCO_UP = 0x1009;
constexpr unsigned long USERIAL_TTY_SCO_DOWN = 0x100A;

// Largest read of the read thread: the data area of a pool-3 buffer.
constexpr UINT16 USERIAL_READ_MAX = GKI_BUF3_SIZE - BT_HDR_SIZE;

// Received-data buffers (pool 3) waiting for the H4 receiver.
extern tGKI_QUEUE Userial_in_q;

void USERIAL_Init(void *p_cfg);
void USERIAL_Open(UINT8 port, const tUSERIAL_LINE_CFG *p_cfg, tUSERIAL_CBACK *p_cback);
void USERIAL_Close(UINT8 port);
UINT16 USERIAL_Read(UINT8 port, UINT8 *p_data, UINT16 len);
UINT16 USERIAL_Write(UINT8 port, const UINT8 *p_data, UINT16 len);
void USERIAL_Ioctl(UINT8 port, UINT8 op, UINT16 *p_data);
UINT32 USERIAL_GetLineSpeed(UINT8 baud);
UINT8 USERIAL_Feature(UINT8 feature);
void USERIAL_ReadBuf(UINT8 port, BT_HDR **pp_buf);
UINT16 USERIAL_WriteBuf(UINT8 port, BT_HDR *p_buf);
void userial_change_rate(UINT8 baud);
void userial_close_port(void);

// State for tests and the low-power code.
BOOLEAN userial_is_open(void);
int userial_fd(void);
UINT32 userial_bt_wake_state(void);

// Every private tty request goes through one function; an observer (tests) sees each
// request with the result the tty gave and its errno. On a pty they fail with ENOTTY,
// which is logged and tolerated.
typedef void (*tUSERIAL_IOCTL_OBSERVER)(unsigned long request, int result, int err);
void userial_set_ioctl_observer(tUSERIAL_IOCTL_OBSERVER observer);
int userial_tty_request(unsigned long request, void *arg);

// Called by the read thread each time it waits for bytes with a receive buffer in hand
// (tests wait for it before they count that pool's free buffers); none by default.
typedef void (*tUSERIAL_READ_WAIT_OBSERVER)(void);
void userial_set_read_wait_observer(tUSERIAL_READ_WAIT_OBSERVER observer);

// Platform hooks that do nothing in this system.
void UTIMER_Init(void *p_cfg);
void UTIMER_Start(UINT8 id, UINT32 ticks);
void UTIMER_Read(UINT8 id, UINT32 *p_ticks);
void UTIMER_Stop(UINT8 id);
UINT8 UTIMER_Feature(UINT8 feature);
int set_dvfs(int level, int flag);

// HCI-over-TCP tunnel.
int bthw_client_open(const char *addr, int port, UINT32 speed);
int wsock_listen(int port);
int wsock_connect(const char *addr, int port);
