// The stand-in's transport: one Unix SOCK_SEQPACKET message per request or reply.
//
//   header (28 bytes, little endian): u32 op, u32 code, u32 flags, i32 status,
//          u32 name length (UTF-16 units), u32 data length (bytes), u32 object count
//   then the name (UTF-16LE), the parcel data, the object offsets (u32 each)
//
// The message must be exactly that long and at most kWireMaxMessage bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "binder_parcel.h"
#include "binder_status.h"

namespace binder {

enum WireOp : uint32_t {
  kWireList = 1,      // -> REPLY, data: int32 count, then count String16 names
  kWireCheck = 2,     // name -> REPLY, status OK when the service exists
  kWireTransact = 3,  // name, code, flags, data, objects -> REPLY with status, data, objects
  kWireReply = 4,
};

inline constexpr size_t kWireHeaderSize = 28;
inline constexpr size_t kWireMaxMessage = 128 * 1024;
inline constexpr size_t kWireMaxName = 1024;  // units
// Where the service manager listens (a platform path).
inline constexpr const char *kServiceManagerSocket = "/dev/binder-sm";

struct WireMessage {
  uint32_t op = 0;
  uint32_t code = 0;
  uint32_t flags = 0;
  int32_t status = OK;
  std::u16string name;
  std::vector<uint8_t> data;
  std::vector<uint32_t> objects;
};

// Encodes msg into *out. BAD_VALUE when it breaks a limit (it is never sent).
status_t wire_encode(const WireMessage &msg, std::vector<uint8_t> *out);
// Decodes one whole message. BAD_VALUE on anything malformed; *msg is then unspecified.
// *why (when given) names the fault for logs.
status_t wire_decode(const uint8_t *buf, size_t len, WireMessage *msg, const char **why = nullptr);

// Sends one message (never raises SIGPIPE).
status_t wire_send(int fd, const WireMessage &msg);
// Receives one raw message into *buf. DEAD_OBJECT when the peer has closed, BAD_VALUE
// when the message was longer than kWireMaxMessage (it is discarded), TIMED_OUT when the
// socket's receive timeout ran out.
status_t wire_recv_raw(int fd, std::vector<uint8_t> *buf);
status_t wire_recv(int fd, WireMessage *msg);

// Puts a message's data and objects into a parcel (BAD_VALUE when they do not fit one).
status_t wire_to_parcel(const WireMessage &msg, Parcel *p);
void wire_from_parcel(const Parcel &p, WireMessage *msg);

// Full platform path of the service manager's socket, or "" when it is too long for a
// socket address.
std::string wire_socket_path();

}  // namespace binder
