// The kernel's Bluetooth HID device node "/dev/bthid": one descriptor per connected device,
// told its name (ioctl 5), identification (3) and report descriptor (1), then written the
// input reports raw. Where the path is a plain file (a laid test tree) the node is a
// recorder: each call appended to that file as one line with its bytes in hex.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr unsigned long BTHID_IOCTL_DSCP = 1;
constexpr unsigned long BTHID_IOCTL_DI = 3;
constexpr unsigned long BTHID_IOCTL_NAME = 5;
constexpr int BTHID_MAX_DSCP = 1020;
#define BTHID_PATH "/dev/bthid"
// The recorder's ioctl that fails (a number; unset or 0: none fails).
#define BTHID_FAIL_IOCTL_PROPERTY "service.zelk.bt.hid_fail_ioctl"

struct tBTHID_OPS {
  int (*open)(void);                                                     // a descriptor, or -1
  int (*ioctl)(int fd, unsigned long req, const uint8_t *arg, size_t len);  // 0, or negative
  long (*write)(int fd, const uint8_t *p, size_t len);                   // bytes written, or -1
  void (*close)(int fd);
};
extern const tBTHID_OPS bthid_node_ops;
const tBTHID_OPS &bthid_ops(void);
// nullptr restores the node.
void bthid_set_ops(const tBTHID_OPS *p_ops);
