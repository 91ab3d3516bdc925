// The HID node as a bridge to the kernel's user-space HID device "/dev/uhid", chosen by the
// setting BTHID_UHID_PROPERTY where the kernel offers it: the node's ioctls 5 (name), 3
// (identification) and 1 (descriptor) make one uhid device (its creation sent with the
// descriptor), each report written goes in as its input, and the close destroys it. The
// device itself is reached through a run-time table, so that a test can decode the events.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bthid.h"

#define BTHID_UHID_PATH "/dev/uhid"
// "1": the HID node is the uhid bridge where /dev/uhid opens (else the node as before).
#define BTHID_UHID_PROPERTY "service.zelk.bt.hid_uhid"

struct tBTHID_UHID_DEV {
  int (*open)(void);                                  // a descriptor, or -1
  long (*write)(int fd, const uint8_t *p, size_t len);  // bytes written, or -1
  void (*close)(int fd);
};
extern const tBTHID_UHID_DEV bthid_uhid_kernel;
// nullptr restores the kernel's device.
void bthid_uhid_set_dev(const tBTHID_UHID_DEV *p_dev);
// The bridge as a HID node (what the setting selects).
extern const tBTHID_OPS bthid_uhid_ops;
// True when fd is one of the bridge's open devices.
bool bthid_uhid_owns(int fd);
