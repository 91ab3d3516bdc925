// The kernel's Bluetooth serial port driver as the data gateway redirects to it: the
// driver registers "BtPort" in the Character section of "/proc/devices", its nodes
// "/dev/BtPort0" (dial-up networking) and "/dev/BtPort1" (serial port) carry the data, and
// two ioctls carry the modem lines: 0x1001 reads an event {u32 type, u16 line bits},
// 0x1002 answers it {u32 status, u32 value}. Input on a node raises a signal.
#pragma once
#include <cstddef>
#include <cstdint>

#define BTPORT_DUN_PATH "/dev/BtPort0"
#define BTPORT_SPP_PATH "/dev/BtPort1"
#define BTPORT_PROC_DEVICES "/proc/devices"
#define BTPORT_DRIVER_NAME "BtPort"
constexpr unsigned long BTPORT_IOCTL_GET_EVENT = 0x1001;
constexpr unsigned long BTPORT_IOCTL_ANSWER = 0x1002;
constexpr uint32_t BTPORT_EVT_LOCAL_LINES = 5;  // the local side changed its modem lines
constexpr uint32_t BTPORT_EVT_PEER_STATUS = 6;  // the driver asks for the peer's lines
constexpr size_t BTPORT_EVENT_LEN = 6;          // u32 type, u16 bits, little endian
constexpr size_t BTPORT_ANSWER_LEN = 8;         // u32 status, u32 value

struct tBTPORT_OPS {
  int (*open)(const char *path);                                // read-write, no controlling tty; -1
  int (*get_event)(int fd, uint8_t rec[BTPORT_EVENT_LEN]);      // 0, or -1
  int (*answer)(int fd, const uint8_t rec[BTPORT_ANSWER_LEN]);  // 0, or -1
  int (*set_async)(int fd, int signo);                          // input raises signo at this process; 0
  int (*mknod)(const char *path, int major, int minor);         // a character node, mode 0600, owner 0; 0
  int (*read_devices)(char *buf, size_t cap);                   // "/proc/devices" bytes read, or -1
  void (*close)(int fd);
  void (*release)(int fd);  // forgets a node whose descriptor the socket server closes
};
extern const tBTPORT_OPS btport_node_ops;
const tBTPORT_OPS &btport_ops(void);
// nullptr restores the nodes.
void btport_set_ops(const tBTPORT_OPS *p_ops);

// The node descriptor a signal's descriptor stands for (a fake driver's control
// connection names its node); fd itself otherwise.
int btport_node_fd(int fd);

// The major number at the start of the "BtPort" line of the Character section; -1 when
// there is none. Lines are taken in pieces of at most 79 bytes, names of at most 31.
int btport_parse_major(const char *text, size_t len);
int btport_get_major(void);

// The 0x1001 record; false when it is short.
bool btport_decode_event(const uint8_t *p, size_t len, uint32_t *p_type, uint16_t *p_bits);
void btport_encode_answer(uint8_t out[BTPORT_ANSWER_LEN], uint32_t status, uint32_t value);
