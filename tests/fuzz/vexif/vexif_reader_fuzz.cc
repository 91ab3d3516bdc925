// Feeds an arbitrary byte stream, as a client would send it, to the socket server's reader:
// the registration of a new connection, then every control message until the stream ends
// (headers, bodies, truncation, unregistration, tunnel method calls).
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "dtun_api.h"
#include "vexif_int.h"

namespace {

volatile uint32_t sink;

void touch(const uint8_t *p, int len) {
  uint32_t s = 0;
  for (int i = 0; i < len; ++i) s += p[i];
  sink = s;
}
void ctrl_cb(int, uint16_t, uint8_t *params, int len) { touch(params, len); }
void method(tDTUN_MSG *m) { touch(m->params, m->len); }

tDTUN_METHOD_TBL tbl = [] {
  tDTUN_METHOD_TBL t{};
  for (int i = 0; i < DTUN_METHOD_TBL_SIZE; i += 2) t.entry[i] = method;
  return t;
}();

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  vexif_diag_quiet = true;
  dtun_server_register_interface(DTUN_INTERFACE_DM, &tbl);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 32768) return 0;  // stays within one socket buffer: no writer thread needed
  vexif_reset_for_test();
  int h;
  VEX_IF_RegisterSubSystem(&h, SUB_AG, nullptr, ctrl_cb);
  VEX_IF_RegisterSubSystem(&h, SUB_SCO, nullptr, nullptr);
  VEX_IF_RegisterSubSystemMultiClnt(SUB_BTS, nullptr, ctrl_cb);
  VEX_IF_RegisterSubSystem(&h, SUB_DTUN, nullptr, dtun_receive_msg);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  size_t off = 0;
  while (off < size) {
    ssize_t w = write(sv[1], data + off, size - off);
    if (w <= 0) break;
    off += static_cast<size_t>(w);
  }
  shutdown(sv[1], SHUT_WR);
  if (vexif_ctrl_register_client(sv[0])) {
    // Every message until the end of the stream detaches (and closes) the client.
    int sub;
    while ((sub = vexif_ctrl_find_client(sv[0])) >= 0) vexif_ctrl_read_msg(sub, sv[0]);
  } else {
    close(sv[0]);
  }
  close(sv[1]);
  return 0;
}
