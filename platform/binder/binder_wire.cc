/*
 * Encodes, decodes and carries the messages of the service manager socket: seven little-endian
 * 32-bit header words, then the name units, the parcel data and the object offsets. wire_send()
 * and wire_recv() move one message per datagram and build on wire_encode() and wire_decode(),
 * which apply the same limits. The decoder checks each length against the bytes that are left
 * before it reads or allocates by it.
 */
#include "binder_wire.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/un.h>

#include "platform_path.h"

namespace binder {
namespace {

void put_u32(std::vector<uint8_t> &b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v >> 16));
  b.push_back(static_cast<uint8_t>(v >> 24));
}

// A bounded reader: every field is checked against what is left.
class Reader {
 public:
  Reader(const uint8_t *p, size_t n) : p_(p), left_(n) {}
  bool u32(uint32_t *v) {
    if (left_ < 4) return false;
    *v = static_cast<uint32_t>(p_[0]) | static_cast<uint32_t>(p_[1]) << 8 |
         static_cast<uint32_t>(p_[2]) << 16 | static_cast<uint32_t>(p_[3]) << 24;
    p_ += 4;
    left_ -= 4;
    return true;
  }
  // Hands out a pointer into the caller's buffer, not a copy, so it is valid only as long as that
  // buffer.
  bool bytes(size_t n, const uint8_t **out) {
    if (left_ < n) return false;
    *out = p_;
    p_ += n;
    left_ -= n;
    return true;
  }
  size_t left() const { return left_; }

 private:
  const uint8_t *p_;
  size_t left_;
};

}  // namespace

status_t wire_encode(const WireMessage &msg, std::vector<uint8_t> *out) {
  out->clear();
  // All checks come before the first byte is appended, so a refusal leaves out empty.
  if (msg.op < kWireList || msg.op > kWireReply || msg.name.size() > kWireMaxName ||
      msg.data.size() % 4 != 0 ||
      !parcel_objects_valid(msg.data.size(), msg.objects.data(), msg.objects.size()))
    return BAD_VALUE;
  // The name is not padded: after the 28 header bytes, a name of 3 units puts the data at offset
  // 34. Fields are therefore put together byte by byte and not read as aligned words.
  size_t total = kWireHeaderSize + msg.name.size() * 2 + msg.data.size() + msg.objects.size() * 4;
  if (total > kWireMaxMessage) return BAD_VALUE;
  out->reserve(total);
  put_u32(*out, msg.op);
  put_u32(*out, msg.code);
  put_u32(*out, msg.flags);
  put_u32(*out, static_cast<uint32_t>(msg.status));
  put_u32(*out, static_cast<uint32_t>(msg.name.size()));
  put_u32(*out, static_cast<uint32_t>(msg.data.size()));
  put_u32(*out, static_cast<uint32_t>(msg.objects.size()));
  for (char16_t u : msg.name) {
    out->push_back(static_cast<uint8_t>(u));
    out->push_back(static_cast<uint8_t>(u >> 8));
  }
  out->insert(out->end(), msg.data.begin(), msg.data.end());
  for (uint32_t off : msg.objects) put_u32(*out, off);
  return OK;
}

// Fills msg as it goes, so after a failure it holds a mix of new and old fields and must not be
// used. why may be null; it is set only on failure, to a string literal.
status_t wire_decode(const uint8_t *buf, size_t len, WireMessage *msg, const char **why) {
  auto fail = [why](const char *reason) {
    if (why) *why = reason;
    return BAD_VALUE;
  };
  if (buf == nullptr && len > 0) return fail("no buffer");
  if (len > kWireMaxMessage) return fail("message too long");
  Reader r(buf, len);
  uint32_t status, name_len, data_len, obj_count;
  if (!r.u32(&msg->op) || !r.u32(&msg->code) || !r.u32(&msg->flags) || !r.u32(&status) ||
      !r.u32(&name_len) || !r.u32(&data_len) || !r.u32(&obj_count))
    return fail("short header");
  msg->status = static_cast<int32_t>(status);
  if (msg->op < kWireList || msg->op > kWireReply) return fail("unknown op");
  if (name_len > kWireMaxName) return fail("name too long");
  if (data_len % 4 != 0) return fail("data length not a multiple of 4");
  const uint8_t *p;
  if (!r.bytes(static_cast<size_t>(name_len) * 2, &p)) return fail("short name");
  msg->name.assign(name_len, u'\0');
  for (size_t i = 0; i < name_len; ++i)
    msg->name[i] = static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8);
  if (!r.bytes(data_len, &p)) return fail("short data");
  msg->data.assign(p, p + data_len);
  // Dividing what is left avoids an overflow and bounds the resize: with 16 bytes left, at most 4
  // offsets are accepted, whatever the header claims.
  if (obj_count > r.left() / 4) return fail("short object table");
  msg->objects.resize(obj_count);
  // These reads cannot fail after the check above, so their results are ignored.
  for (uint32_t &off : msg->objects) r.u32(&off);
  // The lengths must account for the whole message; leftover bytes mean the header does not match
  // it.
  if (r.left() != 0) return fail("trailing bytes");
  if (!parcel_objects_valid(msg->data.size(), msg->objects.data(), msg->objects.size()))
    return fail("bad object offsets");
  return OK;
}

status_t wire_send(int fd, const WireMessage &msg) {
  std::vector<uint8_t> buf;
  if (status_t st = wire_encode(msg, &buf); st != OK) return st;
  for (;;) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE, which by default
    // ends the process.
    ssize_t n = ::send(fd, buf.data(), buf.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? TIMED_OUT : DEAD_OBJECT;
    // The rest of a short send would go out as a separate message, so it is not retried.
    return static_cast<size_t>(n) == buf.size() ? OK : DEAD_OBJECT;
  }
}

status_t wire_recv_raw(int fd, std::vector<uint8_t> *buf) {
  buf->resize(kWireMaxMessage);
  for (;;) {
    // MSG_TRUNC makes recv() return the real length of a message even when it exceeds the buffer.
    // That is how an oversized one is noticed below instead of being decoded cut short.
    ssize_t n = ::recv(fd, buf->data(), buf->size(), MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      buf->clear();
      return errno == EAGAIN || errno == EWOULDBLOCK ? TIMED_OUT : DEAD_OBJECT;
    }
    if (n == 0) {
      // An empty datagram and an orderly close look alike on a seqpacket socket;
      // nothing of ours sends an empty message, so treat it as the close.
      buf->clear();
      return DEAD_OBJECT;
    }
    if (static_cast<size_t>(n) > kWireMaxMessage) {
      buf->clear();
      return BAD_VALUE;
    }
    buf->resize(static_cast<size_t>(n));
    return OK;
  }
}

// BAD_VALUE covers both an oversized message and a malformed one; TIMED_OUT and DEAD_OBJECT come
// from the socket.
status_t wire_recv(int fd, WireMessage *msg) {
  std::vector<uint8_t> buf;
  if (status_t st = wire_recv_raw(fd, &buf); st != OK) return st;
  return wire_decode(buf.data(), buf.size(), msg);
}

// Going through setData() applies the parcel's own checks as well, so data above kParcelMaxSize
// gives BAD_VALUE and an empty p.
status_t wire_to_parcel(const WireMessage &msg, Parcel *p) {
  return p->setData(msg.data.data(), msg.data.size(), msg.objects.data(), msg.objects.size());
}

// Copies the data and the object table only; op, code, flags and name are left for the caller to
// set.
void wire_from_parcel(const Parcel &p, WireMessage *msg) {
  msg->data.assign(p.data(), p.data() + p.dataSize());
  msg->objects = p.objects();
}

std::string wire_socket_path() {
  std::string path = platform_path(kServiceManagerSocket);
  // The extra 1 is the terminating 0 that connect_sm() copies along. With the 108 bytes Linux
  // gives sun_path, 107 characters still fit.
  if (path.size() + 1 > sizeof(sockaddr_un{}.sun_path)) return "";
  return path;
}

}  // namespace binder
