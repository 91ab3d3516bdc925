/*
 * Reaches a service manager over a Unix socket and turns lookups and transactions into pairs of
 * request and reply messages. The manager object and the proxies it hands out share one
 * Connection, so once a fault closes it, later requests from any of them return DEAD_OBJECT.
 * defaultServiceManager() prefers an override, then a shared manager that is still alive, and
 * connects only when there is neither.
 */
#include "binder_service_manager.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "binder_wire.h"

namespace binder {
namespace {

// A reply that does not come within this time fails the request, so a stuck manager
// cannot hang the caller.
constexpr int kReplyTimeoutSeconds = 10;

// Owns the descriptor; copying is deleted because two owners would both close it. Messages carry
// no sequence number, so a reply is matched to its request only by strict alternation.
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection() { close(); }
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  // Sends one request and waits for its reply. After any fault the connection is
  // closed, since a late reply would no longer match its request.
  status_t request(const WireMessage &req, WireMessage *reply) {
    if (fd_ < 0) return DEAD_OBJECT;
    status_t st = wire_send(fd_, req);
    if (st == BAD_VALUE) return st;  // too large to send: nothing went out
    if (st == OK) st = wire_recv(fd_, reply);
    if (st == OK && (reply->op != kWireReply || !reply->name.empty())) st = FAILED_TRANSACTION;
    // A BAD_VALUE from sending has already returned, so this one concerns the reply; the caller
    // must not take it for a fault in its own request.
    if (st == BAD_VALUE) st = FAILED_TRANSACTION;  // a malformed reply
    if (st != OK) close();
    return st;
  }

 private:
  // The -1 lets the destructor run after a fault without closing twice, and is what request()
  // tests.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

// Holds the connection but not the manager object, so it keeps working after that object is
// released.
class ServiceProxy : public IBinder {
 public:
  ServiceProxy(std::shared_ptr<Connection> conn, std::u16string name)
      : conn_(std::move(conn)), name_(std::move(name)) {}

  status_t transact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags) override {
    WireMessage req;
    req.op = kWireTransact;
    req.code = code;
    req.flags = flags;
    req.name = name_;
    wire_from_parcel(data, &req);
    WireMessage rsp;
    // Emptied after data was copied into the request, so both may be the same parcel, and before
    // the exchange, so a failure leaves no earlier reply behind.
    if (reply) reply->freeData();
    status_t st = conn_->request(req, &rsp);
    if (st != OK) return st;
    if (reply && wire_to_parcel(rsp, reply) != OK) return FAILED_TRANSACTION;
    // The service's own status, returned with reply already filled: an error here can still come
    // with data.
    return rsp.status;
  }

 private:
  std::shared_ptr<Connection> conn_;
  std::u16string name_;
};

class SocketServiceManager : public IServiceManager {
 public:
  explicit SocketServiceManager(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}

  std::vector<String16> listServices() override {
    WireMessage req, rsp;
    req.op = kWireList;
    std::vector<String16> names;
    Parcel p;
    // The list reader may have added names before it failed; clearing them keeps a partial list
    // from passing as a whole one.
    if (conn_->request(req, &rsp) != OK || rsp.status != OK || wire_to_parcel(rsp, &p) != OK ||
        !sm_read_service_list(p, &names))
      names.clear();
    return names;
  }

  std::shared_ptr<IBinder> checkService(const String16 &name) override {
    WireMessage req, rsp;
    req.op = kWireCheck;
    req.name = name.units();
    if (name.size() > kWireMaxName) return nullptr;
    // Only the status of the reply is used. The proxy repeats the name in each transaction, and a
    // failed request looks the same as a missing service.
    if (conn_->request(req, &rsp) != OK || rsp.status != OK) return nullptr;
    return std::make_shared<ServiceProxy>(conn_, name.units());
  }

 private:
  std::shared_ptr<Connection> conn_;
};

std::shared_ptr<IServiceManager> &override_sm() {
  static std::shared_ptr<IServiceManager> sm;
  return sm;
}

// Weak, so that this cache does not keep the connection open by itself.
std::weak_ptr<IServiceManager> &shared_sm() {
  static std::weak_ptr<IServiceManager> sm;
  return sm;
}

std::shared_ptr<IServiceManager> connect_sm() {
  std::string path = wire_socket_path();
  if (path.empty()) return nullptr;
  // Seqpacket keeps message boundaries, so one receive yields one whole message.
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path and its terminating 0 fit, since wire_socket_path() returns an empty string for
  // longer ones.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) < 0) {
    ::close(fd);
    return nullptr;
  }
  // An expired timeout surfaces as EAGAIN, which the wire functions report as TIMED_OUT.
  timeval tv{kReplyTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  return std::make_shared<SocketServiceManager>(std::make_shared<Connection>(fd));
}

}  // namespace

std::shared_ptr<IServiceManager> defaultServiceManager() {
  if (override_sm()) return override_sm();
  if (auto sm = shared_sm().lock()) return sm;
  auto sm = connect_sm();
  // After a failed connect this stores an empty pointer, so the next call tries again.
  shared_sm() = sm;
  return sm;
}

void setDefaultServiceManager(std::shared_ptr<IServiceManager> sm) { override_sm() = std::move(sm); }

bool sm_read_service_list(const Parcel &reply, std::vector<String16> *names) {
  names->clear();
  reply.setDataPosition(0);
  int32_t count;
  if (reply.readInt32(&count) != OK || count < 0) return false;
  // Each name takes at least 8 bytes, which bounds the count by what is there.
  if (static_cast<size_t>(count) > (reply.dataSize() - reply.dataPosition()) / 8) return false;
  for (int32_t i = 0; i < count; ++i) {
    String16 s;
    bool is_null = false;
    // A null string takes only 4 bytes, less than the 8 assumed above, and is refused here.
    if (reply.readString16(&s, &is_null) != OK || is_null) return false;
    names->push_back(std::move(s));
  }
  return true;
}

}  // namespace binder
