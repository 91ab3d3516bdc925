// The uinput device of the remote-control glue. A character-device node gets the kernel's
// uinput (ioctls, the host's event layout); a plain file under the platform tree is a
// recorder: every event is appended as a 16-byte record (8 zero bytes of time, u16 type,
// u16 code, s32 value, little-endian) and every set-up step is a log line.
#pragma once
#include <sys/types.h>

#include <cstdint>

// The nodes tried in order (platform paths).
constexpr int UINPUT_NUM_NODES = 3;
extern const char *const uinput_nodes[UINPUT_NUM_NODES];

// 0 when one of the nodes is writable, else -1.
int uinput_probe(void);
// Opens the first node that opens read-write: a descriptor, or -1.
int uinput_open(void);
// The set-up steps; 0 on success, -1 on failure.
int uinput_write_dev(int fd, const char *name, uint16_t bustype, uint16_t vendor, uint16_t product,
                     uint16_t version);
int uinput_set_evbit(int fd, int type);
int uinput_set_keybit(int fd, int code);
int uinput_dev_create(int fd);
int uinput_dev_destroy(int fd);
// One input event; 0 when written whole.
int uinput_write_event(int fd, uint16_t type, uint16_t code, int32_t value);
// Closes the descriptor (nothing for -1).
void uinput_close(int fd);
// True when fd is a recorder (a plain file), false for the kernel's device.
bool uinput_is_recorder(int fd);

// The 16-byte record of the recorder.
constexpr int UINPUT_REC_LEN = 16;
void uinput_rec_build(uint8_t out[UINPUT_REC_LEN], uint16_t type, uint16_t code, int32_t value);

// The calls of the kernel's backend: a unit test swaps them to see that backend's set-up and
// events without a kernel device. is_char_device decides between the backend and the recorder.
struct tUINPUT_OPS {
  bool (*is_char_device)(int fd);
  int (*ioctl)(int fd, unsigned long request, int arg);
  ssize_t (*write)(int fd, const void *buf, size_t n);
};
extern const tUINPUT_OPS uinput_real_ops;
// nullptr puts the real ones back.
void uinput_set_ops(const tUINPUT_OPS *ops);
