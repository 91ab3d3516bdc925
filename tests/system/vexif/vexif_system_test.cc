// End-to-end tests of the socket server over real abstract sockets: the rig process runs the
// server with test modules; the test is the framework, through the client library and vexctl.
// Each test runs in its own network namespace (ctest starts it under `unshare -n`).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fw_client.h"
#include "kit_process.h"
#include "platform_tree.h"
#include "vexif_msg.h"
#include "vexif_rig_proto.h"

namespace {

// Runs a socket server in a separate rig process and checks it from both ends. The test acts as
// its clients, while a connection registered as SUB_DBG carries commands to the rig and brings
// back events that tell what the server's modules received. rig() sends a command and waits for
// its response, and wait_event() waits for a matching event. Both read through pump_dbg(), which
// queues events in events_, so an event that arrives during a command is kept for later. SetUp
// starts a rig for each test and TearDown kills it.
constexpr int kGuardMs = 30000;  // a hang guard only; nothing here measures time

// One event as the rig reports it. bytes holds what follows the fixed event header, while len and
// sum are sent as separate fields, which the tests with larger payloads compare instead.
struct Evt {
  uint16_t sub;
  uint8_t kind;
  int32_t handle;
  uint16_t msg_id;
  uint16_t len;
  uint32_t sum;
  std::string bytes;
};

// The meaning of out and extra depends on the command: out is a channel handle for
// RIG_CONNECT_DATAPATH but a port number for RIG_ALLOC_PORT.
struct Rsp {
  int32_t result, out;
  uint32_t extra;
};

// The sum depends on byte order and wraps at 32 bits: "ab" gives 97 * 31 + 98 = 3105. The bytes
// must be taken as unsigned, or values from 0x80 up would change the result.
uint32_t sum_bytes(const std::string &s) {
  uint32_t v = 0;
  for (unsigned char c : s) v = v * 31 + c;
  return v;
}

// Seed 5 gives 5, 18, 31 and so on. As 13 is odd, the sequence repeats only after 256 bytes, so a
// shifted or missing piece changes the sum.
std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + seed) & 0xFF);
  return s;
}

std::string bytes_of(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

// The length field is passed separately so that a test can make it disagree with the bytes sent. A
// correct value counts the two subsystem bytes plus the parameters: 2 for none, 6 for "abcd".
std::string msg_bytes(uint16_t id, uint16_t len_field, uint16_t sub, const std::string &params) {
  std::string s(6, '\0');
  uint8_t *p = reinterpret_cast<uint8_t *>(s.data());
  vexif_put_u16(p, id);
  vexif_put_u16(p + 2, len_field);
  vexif_put_u16(p + 4, sub);
  return s + params;
}

void send_raw(int fd, const std::string &s) {
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(fw_send_raw(fd, reinterpret_cast<const uint8_t *>(s.data()), s.size()), 0);
}

// Reads exactly n raw bytes (guarded).
std::string read_raw(int fd, size_t n) {
  std::string s;
  while (s.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kGuardMs) <= 0) break;
    char b[4096];
    // Asking for no more than is missing leaves the bytes of a following message in the socket. On
    // a time-out, close or error the caller gets a short string, which fails its comparison.
    ssize_t r = ::recv(fd, b, std::min(sizeof(b), n - s.size()), 0);
    if (r <= 0) break;
    s.append(b, r);
  }
  return s;
}

// True when the peer closed fd (after draining whatever was still queued).
bool peer_closed(int fd) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kGuardMs) <= 0) return false;
    char b[4096];
    ssize_t r = ::recv(fd, b, sizeof(b), 0);
    if (r == 0) return true;
    // On Linux a Unix socket reports ECONNRESET when the peer closed with some of our bytes still
    // unread, so that counts as closed too.
    if (r < 0) return errno == ECONNRESET;
  }
}

std::string ss_listeners() {
  std::string out;
  run_command("ss -xl", &out);
  return out;
}

class VexifSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_log_ = tree_.root() + "/rig.log";
    rig_pid_ = ::fork();
    if (rig_pid_ == 0) {
      int fd = ::open(rig_log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      // Set in the child only, so the limit does not leak into the environment of the test process
      // or of later rigs.
      if (limit_ms_ != nullptr) ::setenv("VEXIF_RIG_CLIENT_LIMIT_MS", limit_ms_, 1);
      std::string rig = build_path("tests/rig/vexif_rig/vexif_rig");
      ::execl(rig.c_str(), rig.c_str(), static_cast<char *>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(rig_pid_, 0);
    ASSERT_TRUE(attach_dbg());
  }

  void TearDown() override {
    if (dbg_ >= 0) ::close(dbg_);
    // Each descriptor in open_ is closed here, so a test that closes one early must go through
    // forget(). Otherwise the number would be closed twice, perhaps after it was reused.
    for (int fd : open_) ::close(fd);
    if (rig_pid_ > 0) {
      ::kill(rig_pid_, SIGKILL);
      ::waitpid(rig_pid_, nullptr, 0);
    }
    // Printed after the rig has been reaped, so its last output is included.
    if (HasFailure()) std::fprintf(stderr, "---- rig log ----\n%s\n", read_file_abs(rig_log_).c_str());
  }

  // Attaches the rig's command channel once the rig has said "RIG READY" (again, after a
  // restart of the server).
  bool attach_dbg() {
    // The log is appended to across server restarts, so an old "RIG READY" stays in it. Counting
    // the lines makes the second call wait for the second one.
    ++readies_;
    bool ready = kit::wait_in_dir(tree_.root(), [&] {
      std::string log = read_file_abs(rig_log_);
      int n = 0;
      for (size_t at = log.find("RIG READY"); at != std::string::npos; at = log.find("RIG READY", at + 1)) ++n;
      return n >= readies_;
    }, std::chrono::seconds(30));
    if (!ready) return false;
    uint16_t st = 0;
    int fd = fw_attach(SUB_DBG, &st);
    if (fd < 0) return false;
    dbg_ = fd;
    // Events queued from before a restart must not satisfy a wait that is meant for the new
    // server.
    events_.clear();
    return true;
  }

  // A control connection registered to sub; returns the socket (kept for tear-down).
  int attach(uint16_t sub, uint16_t *status = nullptr) {
    // 0xFFFF stands for no answer, so a failed registration is not mistaken for status 0. A
    // refused socket is still returned, which lets the test check that the server closes it. If
    // the connect itself fails, *status is left as it was.
    uint16_t st = 0xFFFF;
    int fd = fw_ctrl_connect();
    if (fd < 0) return -1;
    open_.push_back(fd);
    if (fw_register(fd, sub, &st, kGuardMs) != 0) st = 0xFFFF;
    if (status != nullptr) *status = st;
    return fd;
  }

  int attach_ok(uint16_t sub) {
    uint16_t st = 0xFFFF;
    int fd = attach(sub, &st);
    EXPECT_EQ(st, 0) << "attach " << vexif_sub_name(sub);
    return fd;
  }

  void forget(int fd) {
    for (auto it = open_.begin(); it != open_.end(); ++it)
      if (*it == fd) {
        open_.erase(it);
        break;
      }
    ::close(fd);
  }

  // Reads one message of the command channel into the event list or as the response.
  bool pump_dbg(std::function<bool(const fw_msg &)> want_rsp, Rsp *rsp) {
    // False means that nothing could be read. True means only that one message was consumed,
    // whether or not it was the one wanted, so callers loop. rsp is written only after want_rsp
    // accepts a message, so both may be null together.
    int r = fw_read_msg(dbg_, m_.get(), kGuardMs);
    if (r != 1) return false;
    const fw_msg &m = *m_;
    if (m.id == RIG_EVT && m.plen >= RIG_EVT_HDR) {
      Evt e;
      e.sub = vexif_get_u16(m.params);
      e.kind = m.params[2];
      // The event fields are packed without padding, which puts this 32-bit value at the odd
      // offset 3; it is read bytewise through the helper's offsets, not through a struct.
      e.handle = static_cast<int32_t>(vexif_get_u32(m.params + 3));
      e.msg_id = vexif_get_u16(m.params + 7);
      e.len = vexif_get_u16(m.params + 9);
      e.sum = vexif_get_u32(m.params + 11);
      e.bytes.assign(reinterpret_cast<const char *>(m.params + RIG_EVT_HDR), m.plen - RIG_EVT_HDR);
      events_.push_back(e);
    } else if (m.id == RIG_RSP && m.plen >= 16 && want_rsp && want_rsp(m)) {
      rsp->result = static_cast<int32_t>(vexif_get_u32(m.params + 4));
      rsp->out = static_cast<int32_t>(vexif_get_u32(m.params + 8));
      rsp->extra = vexif_get_u32(m.params + 12);
      return true;
    }
    return true;
  }

  Rsp rig(RigOp op, std::initializer_list<int32_t> args = {}) {
    // Four bytes for the sequence number and the operation, then room for six 32-bit arguments. A
    // call must not pass more than six.
    uint8_t p[4 + 24] = {};
    uint16_t seq = ++seq_;
    vexif_put_u16(p, seq);
    vexif_put_u16(p + 2, op);
    int i = 0;
    for (int32_t a : args) vexif_put_u32(p + 4 + 4 * i++, static_cast<uint32_t>(a));
    Rsp rsp{-99, -99, 0};
    EXPECT_EQ(fw_send(dbg_, RIG_CMD, SUB_DBG, p, 4 + 4 * i), 0);
    bool got = false;
    // A response with another sequence number is skipped, so a late answer to an earlier command
    // cannot be taken for this one.
    auto match = [&](const fw_msg &m) {
      got = vexif_get_u16(m.params) == seq;
      return got;
    };
    while (!got)
      if (!pump_dbg(match, &rsp)) {
        ADD_FAILURE() << "rig command " << op << " got no answer";
        break;
      }
    return rsp;
  }

  // Takes the first event that matches, waiting for it; events before it stay queued.
  Evt wait_event(std::function<bool(const Evt &)> pred, const char *what) {
    // The queue is searched before anything is read, since the event may have arrived during an
    // earlier command. After a failed read the test is marked failed and an empty event is
    // returned, so the caller still runs on.
    for (;;) {
      for (auto it = events_.begin(); it != events_.end(); ++it)
        if (pred(*it)) {
          Evt e = *it;
          events_.erase(it);
          return e;
        }
      if (!pump_dbg(nullptr, nullptr)) {
        ADD_FAILURE() << "no event: " << what;
        return Evt{};
      }
    }
  }

  Evt wait_ctrl(uint16_t sub, uint16_t msg_id) {
    return wait_event([=](const Evt &e) { return e.kind == RIG_KIND_CTRL && e.sub == sub && e.msg_id == msg_id; },
                      dump_msg_id(msg_id));
  }

  // The events of subsystem sub seen so far (in order), after a round trip to the rig.
  std::vector<Evt> events_of(uint16_t sub) {
    // Looks only at the queue, reads nothing and removes nothing. The caller must first do a rig()
    // call or a wait that pulls the events in.
    std::vector<Evt> v;
    for (const Evt &e : events_)
      if (e.sub == sub) v.push_back(e);
    return v;
  }

  // Sends a control message on fd and waits until the module has it: the marker.
  void marker(int fd, uint16_t sub, uint16_t id) {
    // This only sends. The wait is the wait_ctrl() for the same id that follows each use, and
    // together they show that the server has handled the connection up to this message.
    ASSERT_EQ(fw_send(fd, id, sub, reinterpret_cast<const uint8_t *>("mk"), 2), 0);
  }

  // SetUp reads this when it forks the rig, so a derived fixture has to set it in its constructor.
  const char *limit_ms_ = nullptr;  // the rig's limit for stalled clients, when set
  PlatformTree tree_;
  std::string rig_log_;
  pid_t rig_pid_ = -1;
  int dbg_ = -1;
  int readies_ = 0;  // "RIG READY" lines attach_dbg has waited for
  uint16_t seq_ = 0;
  std::vector<int> open_;
  std::deque<Evt> events_;
  // One buffer shared by the tests and pump_dbg(). A rig() call or an event wait that reads from
  // the channel overwrites it, so use the message, and pointers into it, before that.
  std::unique_ptr<fw_msg> m_{new fw_msg};
};

// The payload of a data channel indication starts with the sub-port in two bytes, followed by the
// handle in four. Both helpers need an event that carries these bytes.
int32_t evt_handle(const Evt &e) { return static_cast<int32_t>(vexif_get_u32(reinterpret_cast<const uint8_t *>(e.bytes.data()) + 2)); }
uint16_t evt_subport(const Evt &e) { return vexif_get_u16(reinterpret_cast<const uint8_t *>(e.bytes.data())); }

// ---- registration ----

TEST_F(VexifSystem, ControlSocketListensAndRepliesAreEightBytesFromCtrl) {
  EXPECT_NE(ss_listeners().find("@zelk.bt.vexif.9000"), std::string::npos);
  int fd = fw_ctrl_connect();
  ASSERT_GE(fd, 0);
  open_.push_back(fd);
  send_raw(fd, msg_bytes(VEXIF_REGISTER_SUBSYS_REQ, 2, SUB_AG, ""));
  // Low byte first: id 0x1002, length 4, subsystem 1, status 0. The length covers the subsystem
  // and the status, two bytes each.
  EXPECT_EQ(read_raw(fd, 8), bytes_of({0x02, 0x10, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00}));
  // A refusal has the same shape, whatever subsystem was named.
  int fd2 = fw_ctrl_connect();
  open_.push_back(fd2);
  send_raw(fd2, msg_bytes(VEXIF_REGISTER_SUBSYS_REQ, 2, SUB_AV, ""));
  EXPECT_EQ(read_raw(fd2, 8), bytes_of({0x02, 0x10, 0x04, 0x00, 0x01, 0x00, 0x07, 0x00}));
  EXPECT_TRUE(peer_closed(fd2));
}

TEST_F(VexifSystem, RefusedRegistrationsGetTheirStatusAndAreClosed) {
  int first = attach_ok(SUB_AG);
  uint16_t st;
  int second = attach(SUB_AG, &st);
  EXPECT_EQ(st, VEXIF_REG_BUSY);
  EXPECT_TRUE(peer_closed(second));

  std::vector<int> bts;
  for (int i = 0; i < VEXIF_MAX_CLIENTS; ++i) bts.push_back(attach_ok(SUB_BTS));
  // Each wait removes one event from the queue, so this passes only if every client produced its
  // own.
  for (int i = 0; i < VEXIF_MAX_CLIENTS; ++i) wait_ctrl(SUB_BTS, VEXIF_SUBSYSTEM_ATTACHED);
  int eleventh = attach(SUB_BTS, &st);
  EXPECT_EQ(st, VEXIF_REG_BUSY);
  EXPECT_TRUE(peer_closed(eleventh));

  // The first two cases open with a message that is not a registration; that is a protocol error
  // even for a subsystem the rig does serve. The others register, but for a subsystem without a
  // module or with an unknown number.
  struct Case {
    uint16_t msg_id, sub, status;
  } cases[] = {{VEXIF_UNREGISTER_SUBSYS_REQ, SUB_AG, VEXIF_REG_PROTOCOL_ERROR},
               {VEXIF_CONNECT_REQ, SUB_SCO, VEXIF_REG_PROTOCOL_ERROR},
               {VEXIF_REGISTER_SUBSYS_REQ, SUB_AV, VEXIF_REG_NOT_REGISTERED},
               {VEXIF_REGISTER_SUBSYS_REQ, 23, VEXIF_REG_INVALID_SUBSYSTEM},
               {VEXIF_REGISTER_SUBSYS_REQ, 0xFFFF, VEXIF_REG_INVALID_SUBSYSTEM}};
  for (const Case &c : cases) {
    int fd = fw_ctrl_connect();
    ASSERT_GE(fd, 0);
    open_.push_back(fd);
    ASSERT_EQ(fw_send(fd, c.msg_id, c.sub, nullptr, 0), 0);
    ASSERT_EQ(fw_read_msg(fd, m_.get(), kGuardMs), 1);
    EXPECT_EQ(m_->id, VEXIF_REGISTER_SUBSYS_RSP);
    EXPECT_EQ(m_->sub, SUB_CTRL);
    ASSERT_EQ(m_->plen, 2u);
    EXPECT_EQ(vexif_get_u16(m_->params), c.status) << dump_msg_id(c.msg_id) << " sub " << c.sub;
    EXPECT_TRUE(peer_closed(fd));
  }
  // The first AG client and the ten BTS clients are unaffected.
  marker(first, SUB_AG, VEXIF_CONNECT_REQ);
  // For a subsystem with a single client the handle is the subsystem number itself. Clients of
  // SUB_BTS get individual handles instead.
  EXPECT_EQ(wait_ctrl(SUB_AG, VEXIF_CONNECT_REQ).handle, SUB_AG);
  marker(bts[9], SUB_BTS, VEXIF_BTS_RFC_BIND_REQ);
  wait_ctrl(SUB_BTS, VEXIF_BTS_RFC_BIND_REQ);
}

TEST_F(VexifSystem, Unregistration) {
  int ag = attach_ok(SUB_AG);
  int sco = attach_ok(SUB_SCO);
  int bts = attach_ok(SUB_BTS);
  wait_ctrl(SUB_BTS, VEXIF_SUBSYSTEM_ATTACHED);
  uint16_t st = 0;
  // Naming another subsystem, a multi-client one, or one above 22 changes nothing.
  ASSERT_EQ(fw_unregister(ag, SUB_SCO, &st, kGuardMs), 0);
  EXPECT_EQ(st, VEXIF_REG_NOT_ATTACHED);
  ASSERT_EQ(fw_unregister(bts, SUB_BTS, &st, kGuardMs), 0);
  EXPECT_EQ(st, VEXIF_REG_NOT_ATTACHED);
  ASSERT_EQ(fw_unregister(ag, 40, &st, kGuardMs), 0);
  EXPECT_EQ(st, VEXIF_REG_INVALID_SUBSYSTEM);
  // A marker through each connection shows that the three refused requests detached nobody.
  for (auto [fd, sub, id] : {std::tuple{ag, SUB_AG, VEXIF_CONNECT_REQ}, std::tuple{sco, SUB_SCO, VEXIF_CONNECT_REQ},
                             std::tuple{bts, SUB_BTS, VEXIF_BTS_RFC_BIND_REQ}}) {
    marker(fd, sub, id);
    wait_ctrl(sub, id);
  }
  ASSERT_EQ(fw_unregister(ag, SUB_AG, &st, kGuardMs), 0);
  EXPECT_EQ(st, VEXIF_REG_SUCCESS);
  EXPECT_TRUE(peer_closed(ag));
  Evt e = wait_ctrl(SUB_AG, VEXIF_SUBSYSTEM_DETACHED);
  EXPECT_EQ(e.handle, SUB_AG);
  EXPECT_EQ(e.len, 4);
  // The slot is free again.
  attach_ok(SUB_AG);
}

TEST_F(VexifSystem, MessageLengthsOversizeShortAndZero) {
  int ag = attach_ok(SUB_AG);
  std::string big = pattern(2998, 5);
  // The length of 3000 is the 2998 pattern bytes plus the subsystem field.
  send_raw(ag, msg_bytes(VEXIF_CONNECT_REQ, 3000, SUB_AG, big));
  send_raw(ag, msg_bytes(VEXIF_CONNECT_RSP, 6, SUB_AG, "abcd"));
  Evt cut = wait_ctrl(SUB_AG, VEXIF_CONNECT_REQ);
  EXPECT_EQ(cut.len, 2087);  // 2089 body bytes less the subsystem field
  EXPECT_EQ(cut.sum, sum_bytes(big.substr(0, 2087)));
  // Arrives intact only if the server also read and discarded the 911 bytes it cut off (2998 -
  // 2087); otherwise they would be taken for the next header.
  Evt next = wait_ctrl(SUB_AG, VEXIF_CONNECT_RSP);
  EXPECT_EQ(next.bytes, "abcd");

  // len 1 is read and dropped; the connection goes on.
  send_raw(ag, bytes_of({0x07, 0x10, 0x01, 0x00, 0x03}));
  send_raw(ag, msg_bytes(VEXIF_DISCONNECT_REQ, 3, SUB_AG, "z"));
  // Accepts whatever comes next for AG, so a len 1 message that did reach the module would be
  // found first and fail the id check.
  Evt after = wait_event([](const Evt &e) { return e.sub == SUB_AG; }, "message after len 1");
  EXPECT_EQ(after.msg_id, VEXIF_DISCONNECT_REQ);
  EXPECT_EQ(after.bytes, "z");

  // len 0 ends the connection.
  send_raw(ag, bytes_of({0x05, 0x10, 0x00, 0x00}));
  EXPECT_TRUE(peer_closed(ag));
  wait_ctrl(SUB_AG, VEXIF_SUBSYSTEM_DETACHED);
}

// ---- stalled clients ----

// Clients that stall at each point of a message: connected and silent, two header bytes, a
// header promising more than follows, and an attached client stopping inside a message.
struct Stalled {
  // Clients that never finished registering. The attached one is kept apart because its close also
  // produces a detach event.
  std::vector<int> fds;
  int attached = -1;
};

class VexifStalledSystem : public VexifSystem {
 protected:
  Stalled stall() {
    Stalled st;
    for (const std::string &sent : {std::string(), bytes_of({0x01, 0x10}),
                                    msg_bytes(VEXIF_REGISTER_SUBSYS_REQ, 40, SUB_SCO, "half")}) {
      int fd = fw_ctrl_connect();
      EXPECT_GE(fd, 0);
      open_.push_back(fd);
      if (!sent.empty()) send_raw(fd, sent);
      st.fds.push_back(fd);
    }
    st.attached = attach_ok(SUB_AG);
    // The length of 100 promises 98 parameter bytes after the subsystem field. Only 4 are sent, so
    // 94 are still owed.
    send_raw(st.attached, msg_bytes(VEXIF_CONNECT_REQ, 100, SUB_AG, "part"));
    return st;
  }
};

class VexifStalledKept : public VexifStalledSystem {
 protected:
  // The base SetUp forks the rig after construction, so this is early enough to reach its
  // environment.
  VexifStalledKept() { limit_ms_ = "600000"; }  // the stalled clients outlive the test
};

class VexifStalledClosed : public VexifStalledSystem {
 protected:
  VexifStalledClosed() { limit_ms_ = "20"; }
};

TEST_F(VexifStalledKept, HealthyClientsKeepGettingAnswers) {
  Stalled st = stall();
  // New clients register, and attached ones are served, while the stalled ones wait.
  int bts = attach_ok(SUB_BTS);
  wait_ctrl(SUB_BTS, VEXIF_SUBSYSTEM_ATTACHED);
  // Each round uses both kinds of traffic, a client message passed to a module and a rig command
  // with an answer, to show that neither waits for a stalled client.
  for (int i = 0; i < 3; ++i) {
    marker(bts, SUB_BTS, VEXIF_CONNECT_REQ);
    EXPECT_EQ(wait_ctrl(SUB_BTS, VEXIF_CONNECT_REQ).bytes, "mk");
    EXPECT_EQ(rig(RIG_ALLOC_PORT, {SUB_BTS, 3}).result, 0);
  }
  attach_ok(SUB_SCO);
  // The stalled AG client finishes its message late: it is delivered whole.
  send_raw(st.attached, std::string(94, 'r'));
  Evt late = wait_ctrl(SUB_AG, VEXIF_CONNECT_REQ);
  // The 4 bytes sent before the stall plus the 94 sent now.
  EXPECT_EQ(late.len, 98);
  EXPECT_EQ(late.bytes.substr(0, 4), "part");
}

TEST_F(VexifStalledClosed, StalledClientsAreClosedNamingTheirUid) {
  Stalled st = stall();
  for (int fd : st.fds) EXPECT_TRUE(peer_closed(fd));
  EXPECT_TRUE(peer_closed(st.attached));
  wait_ctrl(SUB_AG, VEXIF_SUBSYSTEM_DETACHED);
  // The server still serves: a new client attaches and is answered.
  int bts = attach_ok(SUB_BTS);
  marker(bts, SUB_BTS, VEXIF_CONNECT_REQ);
  EXPECT_EQ(wait_ctrl(SUB_BTS, VEXIF_CONNECT_REQ).bytes, "mk");
  std::string log = read_file_abs(rig_log_);
  std::string uid = "client uid " + std::to_string(::getuid()) + " ";
  // Three texts cover four clients: the one with two header bytes and the one with half a request
  // both count as no whole registration.
  for (const char *what : {"sent nothing", "sent no whole registration", "left a message incomplete"})
    EXPECT_NE(log.find(uid + what + " within 20 ms, closing"), std::string::npos) << what;
}

// ---- data channels ----

TEST_F(VexifSystem, ConnectToClientListenerAndEcho) {
  attach_ok(SUB_AG);
  // AG data ports are 9007 plus the sub-port, so 5 is 9012 and 2 is 9009.
  int lfd = fw_data_listen(9012);  // AG sub-port 5
  ASSERT_GE(lfd, 0);
  open_.push_back(lfd);
  // The connection completes in the listener's backlog, so the rig can answer before the accept
  // below has run.
  Rsp r = rig(RIG_CONNECT_DATAPATH, {SUB_AG, 5, SUB_AG});
  ASSERT_EQ(r.result, 0);
  int d = fw_data_accept(lfd, kGuardMs);
  ASSERT_GE(d, 0);
  open_.push_back(d);
  send_raw(d, "hello");
  Evt e = wait_event([](const Evt &x) { return x.kind == RIG_KIND_DATA; }, "data");
  EXPECT_EQ(e.handle, r.out);
  EXPECT_EQ(e.bytes, "hello");
  EXPECT_EQ(read_raw(d, 5), "hello");
  // Ended by the module: the peer sees the end, the module hears no DATA_CH_DISC_IND.
  EXPECT_EQ(rig(RIG_DISCONNECT, {r.out}).result, 0);
  EXPECT_TRUE(peer_closed(d));
  // The handle is gone after the first disconnect, so a second one reports 1 and not success.
  EXPECT_EQ(rig(RIG_DISCONNECT, {r.out}).result, 1);
  int ag2 = attach(SUB_SCO);
  marker(ag2, SUB_SCO, VEXIF_CONNECT_REQ);
  // Checking that something did not arrive needs a later event as a fence: once this one is read,
  // an earlier disconnect indication would already be in the queue.
  wait_ctrl(SUB_SCO, VEXIF_CONNECT_REQ);
  for (const Evt &x : events_of(SUB_AG)) EXPECT_NE(x.msg_id, VEXIF_DATA_CH_DISC_IND);
  // No listener: the connect fails.
  EXPECT_EQ(rig(RIG_CONNECT_DATAPATH, {SUB_AG, 6, SUB_AG}).result, 1);
}

TEST_F(VexifSystem, TwoListenersEndedByOneAccept) {
  attach_ok(SUB_AG);
  ASSERT_EQ(rig(RIG_SETUP_LISTENER, {SUB_AG, 2, SUB_AG}).result, 0);
  ASSERT_EQ(rig(RIG_SETUP_LISTENER, {SUB_AG, 3, SUB_AG}).result, 0);
  std::string ss = ss_listeners();
  EXPECT_NE(ss.find("@zelk.bt.vexif.9009"), std::string::npos) << ss;
  EXPECT_NE(ss.find("@zelk.bt.vexif.9010"), std::string::npos) << ss;
  int d = fw_data_connect(9009);
  ASSERT_GE(d, 0);
  open_.push_back(d);
  // Wait for the indication before listing the sockets again, because the connect can return while
  // the server has yet to accept it.
  Evt ind = wait_ctrl(SUB_AG, VEXIF_DATA_CHAN_IND);
  EXPECT_EQ(ind.handle, SUB_AG);
  EXPECT_EQ(evt_subport(ind), 2);
  ss = ss_listeners();
  EXPECT_EQ(ss.find("@zelk.bt.vexif.9009"), std::string::npos) << ss;
  EXPECT_EQ(ss.find("@zelk.bt.vexif.9010"), std::string::npos) << ss;
  // Only 9009 was connected to, but the accept ended the listener on the other AG sub-port as
  // well.
  EXPECT_LT(fw_data_connect(9010), 0);
  send_raw(d, "x");
  Evt data = wait_event([](const Evt &x) { return x.kind == RIG_KIND_DATA; }, "data");
  EXPECT_EQ(data.handle, evt_handle(ind));
}

TEST_F(VexifSystem, PeerClosesWithAndWithoutPendingBuffer) {
  attach_ok(SUB_AG);
  for (bool pending : {true, false}) {
    ASSERT_EQ(rig(RIG_SETUP_LISTENER, {SUB_AG, 4, SUB_AG}).result, 0);
    int d = fw_data_connect(9011);
    ASSERT_GE(d, 0);
    int h = evt_handle(wait_ctrl(SUB_AG, VEXIF_DATA_CHAN_IND));
    if (pending) {
      // Asks for 100 bytes that never come, so the close finds this buffer still pending.
      ASSERT_EQ(rig(RIG_RX_BUF, {h, 100}).result, 0);
    }
    ::close(d);
    Evt disc = wait_ctrl(SUB_AG, VEXIF_DATA_CH_DISC_IND);
    EXPECT_EQ(evt_subport(disc), 4);
    EXPECT_EQ(evt_handle(disc), h);
    std::vector<Evt> before;
    // The wait reads one message at a time and stops at the disconnect, so what is left in the
    // queue was received before it.
    for (const Evt &x : events_of(SUB_AG)) before.push_back(x);
    // Whatever the module heard of this channel before the disconnect came first.
    bool saw_pending = false;
    for (const Evt &x : before)
      if (x.msg_id == VEXIF_DISC_RX_BUF_PENDING) {
        saw_pending = true;
        EXPECT_EQ(static_cast<int32_t>(vexif_get_u32(reinterpret_cast<const uint8_t *>(x.bytes.data()))), h);
        EXPECT_EQ(vexif_get_u32(reinterpret_cast<const uint8_t *>(x.bytes.data()) + 4), 100u);
      }
    EXPECT_EQ(saw_pending, pending);
    // Without this the pending notice of the first round would still be queued and fail the
    // second, which expects none.
    events_.clear();
  }
}

TEST_F(VexifSystem, SizeZeroBufferKeepsTheChannelOpen) {
  attach_ok(SUB_AG);
  ASSERT_EQ(rig(RIG_AG_ECHO, {0}).result, 0);
  ASSERT_EQ(rig(RIG_SETUP_LISTENER, {SUB_AG, 1, SUB_AG}).result, 0);
  int d = fw_data_connect(9008);
  ASSERT_GE(d, 0);
  open_.push_back(d);
  int h = evt_handle(wait_ctrl(SUB_AG, VEXIF_DATA_CHAN_IND));
  // A receive into zero bytes returns 0, the same value as the end of the stream. The server must
  // not take that for a close while data is waiting.
  ASSERT_EQ(rig(RIG_RX_BUF, {h, 0}).result, 0);
  send_raw(d, "waiting bytes");
  // A round trip on the command channel: the server has seen the bytes by now, and kept them.
  EXPECT_EQ(rig(RIG_DATA_STATS, {h}).result, 1);
  // Giving the channel room again must deliver the bytes that were held back, without the peer
  // sending more.
  ASSERT_EQ(rig(RIG_RX_BUF, {h, 4096}).result, 0);
  Evt data = wait_event([](const Evt &x) { return x.kind == RIG_KIND_DATA; }, "data after room");
  EXPECT_EQ(data.bytes, "waiting bytes");
  for (const Evt &x : events_of(SUB_AG)) EXPECT_NE(x.msg_id, VEXIF_DATA_CH_DISC_IND);
}

TEST_F(VexifSystem, AttachedPipeIsReadAndEnds) {
  attach_ok(SUB_AG);
  ASSERT_EQ(rig(RIG_AG_ECHO, {0}).result, 0);
  Rsp p = rig(RIG_PIPE_IN, {SUB_AG, 4});
  ASSERT_EQ(p.result, 0);
  Evt ind = wait_ctrl(SUB_AG, VEXIF_DATA_CHAN_IND);
  EXPECT_EQ(evt_subport(ind), 4);
  EXPECT_EQ(evt_handle(ind), p.out);
  // out is the channel handle, which also selects the pipe to write to. extra brings back the
  // checksum of the 100 bytes written, for comparison with what the module got.
  Rsp w = rig(RIG_PIPE_WRITE, {p.out, 100});
  ASSERT_EQ(w.result, 0);
  Evt data = wait_event([](const Evt &x) { return x.kind == RIG_KIND_DATA; }, "pipe data");
  EXPECT_EQ(data.handle, p.out);
  EXPECT_EQ(data.len, 100);
  EXPECT_EQ(data.sum, w.extra);
  ASSERT_EQ(rig(RIG_PIPE_CLOSE, {p.out}).result, 0);
  Evt disc = wait_ctrl(SUB_AG, VEXIF_DATA_CH_DISC_IND);
  EXPECT_EQ(evt_handle(disc), p.out);
}

TEST_F(VexifSystem, SendDataOfOneMebibyteIntoNonBlockingPipe) {
  // One mebibyte is far more than a Linux pipe holds by default (64 KiB), so the send meets a full
  // pipe and has to carry on once the reader makes room.
  Rsp r = rig(RIG_PIPE_OUT, {SUB_FMTX, 0, 1 << 20});
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.out, 1 << 20);
  EXPECT_EQ(r.extra, 1u);  // the reader's checksum matched
}

TEST_F(VexifSystem, StreamWhileRxFlowTogglesLosesNothing) {
  attach_ok(SUB_AG);
  // Stops the data events, which a 6 MiB stream would otherwise pile up on the command channel.
  // The totals are read from RIG_DATA_STATS at the end.
  ASSERT_EQ(rig(RIG_REPORT_DATA, {0}).result, 0);
  std::string out = tree_.root() + "/stream.out", err = tree_.root() + "/vexctl.err";
  std::string data(6 << 20, '\0');
  // The fixed seed gives the same bytes in every run.
  std::mt19937 gen(7);
  for (char &c : data) c = static_cast<char>(gen());
  int in[2];
  // The pipe becomes the standard input of vexctl. It sees the end of input only when every copy
  // of the write end is closed, so the child closes its own and the parent closes the last after
  // writing.
  ASSERT_EQ(::pipe(in), 0);
  std::string cmd = build_path("tools/vexctl/vexctl") + " data-listen AG:6 >" + out + " 2>" + err;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::close(in[0]);
    ::close(in[1]);
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  // vexctl says when it listens.
  ASSERT_TRUE(kit::wait_file_contains(err, "LISTENING", std::chrono::seconds(30))) << read_file_abs(err);
  Rsp c = rig(RIG_CONNECT_DATAPATH, {SUB_AG, 6, SUB_AG});
  ASSERT_EQ(c.result, 0);
  // Flow goes off before the first byte and is turned off and on while the stream runs.
  ASSERT_EQ(rig(RIG_FLOW_TOGGLE, {c.out, 100000}).result, 0);
  for (size_t off = 0; off < data.size();) {
    // A write may take fewer bytes than asked, so the offset advances by what was written.
    ssize_t w = ::write(in[1], data.data() + off, std::min<size_t>(data.size() - off, 65536));
    ASSERT_GT(w, 0);
    off += static_cast<size_t>(w);
  }
  ::close(in[1]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << read_file_abs(err);
  Rsp t = rig(RIG_FLOW_TOGGLE_WAIT);
  // Flow was off before the first byte, so at least the first round met the stream.
  EXPECT_GE(t.out, 1);
  RecordProperty("flow_rounds", t.out);
  // vexctl has been reaped by now, so the file is complete. The module echoes the stream, so it
  // must come back with the same length and checksum.
  std::string back = read_file_abs(out);
  EXPECT_EQ(back.size(), data.size());
  EXPECT_EQ(sum_bytes(back), sum_bytes(data));
  Rsp s = rig(RIG_DATA_STATS, {c.out});
  EXPECT_EQ(static_cast<size_t>(s.out), data.size());
  EXPECT_EQ(s.extra, sum_bytes(data));
}

// ---- dynamic ports ----

TEST_F(VexifSystem, BtsDynamicPorts) {
  // Sixty-four ports, 9049 to 9112, handed out in rising order. The next request finds none left
  // and gets -1.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(rig(RIG_ALLOC_PORT, {SUB_BTS, i + 1}).out, 9049 + i);
  EXPECT_EQ(rig(RIG_ALLOC_PORT, {SUB_BTS, 70}).out, -1);
  rig(RIG_FREE_PORT, {SUB_BTS, 9060});
  // All the others are taken, so the port just freed is the only one it can return.
  EXPECT_EQ(rig(RIG_ALLOC_PORT, {SUB_BTS, 71}).out, 9060);
  // AG is given no dynamic ports.
  EXPECT_EQ(rig(RIG_ALLOC_PORT, {SUB_AG, 1}).out, -1);
}

// ---- tunnel ----

TEST_F(VexifSystem, TunnelMethodsAndSignals) {
  int dt = attach_ok(SUB_DTUN);
  std::string params = "0123456789";
  // The length of 16 is 2 for the subsystem, 4 for the method id and parameter length, and 10 for
  // the parameters. With the 4 header bytes before it the message is 20 bytes.
  std::string call = msg_bytes(VEXIF_DTUN_METHOD_CALL, 16, SUB_DTUN, bytes_of({0x02, 0x00, 0x0A, 0x00}) + params);
  ASSERT_EQ(call.size(), 20u);
  send_raw(dt, call);
  ASSERT_EQ(fw_read_msg(dt, m_.get(), kGuardMs), 1);
  uint16_t id, n;
  const uint8_t *p;
  ASSERT_TRUE(fw_parse_signal(*m_, &id, &p, &n));
  EXPECT_EQ(m_->sub, SUB_CTRL);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), n), params);

  // None of these reaches a handler: the next signal is the one of the call after them.
  for (uint16_t bad : {0, 37, 38, 40, 75, 77, 0x0102}) ASSERT_EQ(fw_tunnel_call(dt, bad, nullptr, 0), 0);
  // Claims 50 parameter bytes (0x32) while only 4 follow. The message after it stops behind the
  // method id and has no parameter length at all.
  send_raw(dt, msg_bytes(VEXIF_DTUN_METHOD_CALL, 10, SUB_DTUN, bytes_of({0x03, 0x00, 0x32, 0x00, 1, 2, 3, 4})));
  send_raw(dt, msg_bytes(VEXIF_DTUN_METHOD_CALL, 4, SUB_DTUN, bytes_of({0x03, 0x00})));
  ASSERT_EQ(fw_tunnel_call(dt, 5, reinterpret_cast<const uint8_t *>("k"), 1), 0);
  ASSERT_EQ(fw_read_msg(dt, m_.get(), kGuardMs), 1);
  ASSERT_TRUE(fw_parse_signal(*m_, &id, &p, &n));
  // Signals come back in call order, so seeing 5 first shows that the calls before it were dropped
  // and the connection survived them.
  EXPECT_EQ(id, 5);

  EXPECT_EQ(rig(RIG_SEND_SIGNAL_ID, {40}).result, 0);
  // Low byte first: id 0x1103, length 6, subsystem 1, signal 40 (0x28), parameter length 0.
  EXPECT_EQ(read_raw(dt, 10), bytes_of({0x03, 0x11, 0x06, 0x00, 0x01, 0x00, 0x28, 0x00, 0x00, 0x00}));
  EXPECT_NE(rig(RIG_SEND_SIGNAL_ID, {77}).result, 0);
  forget(dt);
  // Nobody attached: the signal is lost and the send says so.
  EXPECT_NE(rig(RIG_SEND_SIGNAL_ID, {40}).result, 0);
}

// ---- peer check ----

TEST_F(VexifSystem, PeerCheckRefusesForeignUids) {
  std::string vexctl = build_path("tools/vexctl/vexctl");
  std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  std::string out;
  // Exit status 3 is the refusal. The same command without the change of user must end with 0,
  // which shows that the uid alone makes the difference.
  EXPECT_EQ(run_command(nobody + vexctl + " -t 20000 attach AG 2>&1", &out), 3) << out;
  EXPECT_EQ(run_command(vexctl + " -t 20000 attach AG 2>&1", &out), 0) << out;
  EXPECT_NE(out.find("REGISTER AG status 0"), std::string::npos) << out;
  // The refused client took no slot; the admitted one left it when it ended.
  wait_ctrl(SUB_AG, VEXIF_SUBSYSTEM_DETACHED);
  int ag = attach_ok(SUB_AG);

  // The daemon does not connect to a foreign listener.
  std::string err = tree_.root() + "/nobody.err";
  std::string cmd = nobody + vexctl + " -t 20000 data-listen AG:7 </dev/null >/dev/null 2>" + err;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
    ::_exit(127);
  }
  // Wait until it listens, or the failed connect below would prove only that there was no
  // listener.
  ASSERT_TRUE(kit::wait_file_contains(err, "LISTENING", std::chrono::seconds(30))) << read_file_abs(err);
  EXPECT_EQ(rig(RIG_CONNECT_DATAPATH, {SUB_AG, 7, SUB_AG}).result, 1);
  ::waitpid(pid, nullptr, 0);

  // A foreign peer on the daemon's listener is closed; the listener stays for a permitted one.
  ASSERT_EQ(rig(RIG_SETUP_LISTENER, {SUB_AG, 8, SUB_AG}).result, 0);
  // 127 would mean the shell could not run the command. Other statuses are accepted here; the
  // refusal shows in the listener check that follows.
  EXPECT_NE(run_command(nobody + vexctl + " data-connect AG:8 </dev/null >/dev/null 2>&1", &out), 127);
  marker(ag, SUB_AG, VEXIF_CONNECT_REQ);
  wait_ctrl(SUB_AG, VEXIF_CONNECT_REQ);
  // A permitted peer would have ended the listener on accept, so its presence shows that the
  // foreign one was turned away.
  EXPECT_NE(ss_listeners().find("@zelk.bt.vexif.9015"), std::string::npos);
  int d = fw_data_connect(9015);
  ASSERT_GE(d, 0);
  open_.push_back(d);
  wait_ctrl(SUB_AG, VEXIF_DATA_CHAN_IND);
}

// ---- descriptors above 1024 ----

TEST_F(VexifSystem, ClientsAreServedAboveDescriptor1024) {
  // With 1100 descriptors open in the rig, the next sockets it accepts get numbers above 1024, the
  // usual FD_SETSIZE limit of select().
  Rsp r = rig(RIG_OPEN_FDS, {1100});
  ASSERT_EQ(r.result, 0);
  EXPECT_GT(r.out, 1024);
  int ag = attach_ok(SUB_AG);
  int bts = attach_ok(SUB_BTS);
  Evt at = wait_ctrl(SUB_BTS, VEXIF_SUBSYSTEM_ATTACHED);
  // For a multi-client subsystem the handle is expected to be the socket's descriptor number, so
  // it must be above the limit as well.
  EXPECT_GT(at.handle, 1024);
  marker(ag, SUB_AG, VEXIF_CONNECT_REQ);
  wait_ctrl(SUB_AG, VEXIF_CONNECT_REQ);
  marker(bts, SUB_BTS, VEXIF_BTS_RFC_BIND_REQ);
  EXPECT_EQ(wait_ctrl(SUB_BTS, VEXIF_BTS_RFC_BIND_REQ).handle, at.handle);
}

// ---- shutdown and restart ----

TEST_F(VexifSystem, ShutdownAndRestart) {
  std::string vexctl = build_path("tools/vexctl/vexctl");
  std::string out_file = tree_.root() + "/monitor.out";
  int ag = attach_ok(SUB_AG);
  int dt = attach_ok(SUB_DTUN);
  pid_t pid = ::fork();
  if (pid == 0) {
    std::string cmd = vexctl + " attach BTS monitor >" + out_file + " 2>&1";
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
    ::_exit(127);
  }
  // The monitor has to be attached before the restart, or it would not see its connection close.
  wait_ctrl(SUB_BTS, VEXIF_SUBSYSTEM_ATTACHED);
  // Sent by hand and not through rig(), because the restart also ends the command channel and
  // rig() would fail waiting for an answer. The bytes are sequence number 1, then the operation,
  // low byte first.
  uint8_t p[4] = {1, 0, RIG_RESTART, 0};
  ASSERT_EQ(fw_send(dbg_, RIG_CMD, SUB_DBG, p, sizeof(p)), 0);
  EXPECT_TRUE(peer_closed(ag));
  EXPECT_TRUE(peer_closed(dt));
  int st = 0;
  ::waitpid(pid, &st, 0);
  // vexctl ends with status 4 when the server closes the connection.
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 4) << read_file_abs(out_file);
  EXPECT_NE(read_file_abs(out_file).find("CLOSED"), std::string::npos);
  ::close(dbg_);
  // Keeps TearDown from closing the old number again if attaching fails.
  dbg_ = -1;
  ASSERT_TRUE(attach_dbg());
  uint16_t status;
  attach(SUB_AG, &status);
  // The restarted server answers, but it has no modules for these subsystems until
  // RIG_REGISTER_ALL below.
  EXPECT_EQ(status, VEXIF_REG_NOT_REGISTERED);
  attach(SUB_DTUN, &status);
  EXPECT_EQ(status, VEXIF_REG_NOT_REGISTERED);
  // The results of the restart steps are fetched now because the channel was down while they ran.
  // extra packs two of them: 0x0600 means start gave 0 and a second start gave 6.
  Rsp r = rig(RIG_RESTART_RESULTS);
  EXPECT_EQ(r.result, 0);             // shutdown of the running server
  EXPECT_EQ(r.out, 1);                // shutdown while stopped
  EXPECT_EQ(r.extra & 0xFF, 0u);      // start
  EXPECT_EQ(r.extra >> 8, 6u);        // start while running
  ASSERT_EQ(rig(RIG_REGISTER_ALL).result, 0);
  attach_ok(SUB_AG);
  int dt2 = attach_ok(SUB_DTUN);
  // A complete tunnel call shows that the modules registered anew also receive messages and can
  // answer.
  ASSERT_EQ(fw_tunnel_call(dt2, 7, reinterpret_cast<const uint8_t *>("ab"), 2), 0);
  ASSERT_EQ(fw_read_msg(dt2, m_.get(), kGuardMs), 1);
  uint16_t id, n;
  const uint8_t *sp;
  ASSERT_TRUE(fw_parse_signal(*m_, &id, &sp, &n));
  EXPECT_EQ(id, 7);
  EXPECT_EQ(n, 2);
}

}  // namespace
