/*
 * Checks the wire format in both directions, then the service manager client that speaks it over a
 * socket. Codec cases compare encoded bytes with hand-built ones and feed broken messages to the
 * decoder. Client cases make a PlatformTree, start a ScriptedManager on its socket and only then
 * ask for the default manager. The scripted side never looks at a request: each one received uses
 * up the next canned reply, so replies must be listed in the order of the client's calls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "binder_service_manager.h"
#include "binder_wire.h"
#include "platform_path.h"
#include "platform_tree.h"

using binder::WireMessage;

namespace {

// Lays each word out low byte first whatever the host's byte order: 0xFFFFFFFB becomes FB FF FF
// FF.
std::vector<uint8_t> le32s(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> b;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return b;
}

TEST(Wire, EncodingIsFrozenAndDecodesBack) {
  WireMessage m;
  m.op = binder::kWireTransact;
  m.code = 7;
  m.flags = 1;
  m.status = -5;
  m.name = u"ab";
  m.data = std::vector<uint8_t>(16, 0);
  m.objects = {0};
  std::vector<uint8_t> out;
  ASSERT_EQ(binder::wire_encode(m, &out), binder::OK);
  // Seven header words: op, code, flags, status, name length in UTF-16 units, data length in
  // bytes, object count. Name, data and object offsets follow, so this message takes 28 + 4 + 16 +
  // 4 = 52 bytes.
  std::vector<uint8_t> want = le32s({3, 7, 1, 0xFFFFFFFBu, 2, 16, 1});
  want.insert(want.end(), {'a', 0, 'b', 0});
  want.insert(want.end(), 16, 0);
  want.insert(want.end(), {0, 0, 0, 0});
  EXPECT_EQ(out, want);

  WireMessage d;
  ASSERT_EQ(binder::wire_decode(out.data(), out.size(), &d), binder::OK);
  EXPECT_EQ(d.op, m.op);
  EXPECT_EQ(d.code, 7u);
  EXPECT_EQ(d.flags, 1u);
  EXPECT_EQ(d.status, -5);
  EXPECT_EQ(d.name, u"ab");
  EXPECT_EQ(d.data, m.data);
  EXPECT_EQ(d.objects, m.objects);
}

TEST(Wire, MalformedMessagesAreRefused) {
  // The reason is compared too, so a row must pass every check made before the one it names.
  // "short name" promises 3 units (6 bytes) but only 4 bytes follow.
  struct Case {
    const char *why;
    std::vector<uint8_t> msg;
  } cases[] = {
      {"short header", le32s({4, 0, 0, 0, 0, 0})},
      {"unknown op", le32s({9, 0, 0, 0, 0, 0, 0})},
      {"unknown op", le32s({0, 0, 0, 0, 0, 0, 0})},
      {"name too long", le32s({2, 0, 0, 0, 5000, 0, 0})},
      {"short name", le32s({2, 0, 0, 0, 3, 0, 0, 0})},
      {"data length not a multiple of 4", le32s({4, 0, 0, 0, 0, 3, 0, 0})},
      {"short data", le32s({4, 0, 0, 0, 0, 8, 0, 0})},
      {"short object table", le32s({4, 0, 0, 0, 0, 0, 0xFFFFFFFFu})},
      {"trailing bytes", le32s({4, 0, 0, 0, 0, 0, 0, 0})},
      {"bad object offsets", le32s({4, 0, 0, 0, 0, 4, 1, 0, 0})},
  };
  for (const Case &c : cases) {
    WireMessage m;
    const char *why = "";
    EXPECT_EQ(binder::wire_decode(c.msg.data(), c.msg.size(), &m, &why), binder::BAD_VALUE);
    EXPECT_STREQ(why, c.why);
  }
  std::vector<uint8_t> big(binder::kWireMaxMessage + 1, 0);
  WireMessage m;
  EXPECT_EQ(binder::wire_decode(big.data(), big.size(), &m), binder::BAD_VALUE);
}

TEST(Wire, EncodeRefusesWhatCouldNotBeSent) {
  WireMessage m;
  m.op = binder::kWireTransact;
  m.data.resize(binder::kWireMaxMessage);
  std::vector<uint8_t> out;
  EXPECT_EQ(binder::wire_encode(m, &out), binder::BAD_VALUE);
  m.data.resize(6);
  EXPECT_EQ(binder::wire_encode(m, &out), binder::BAD_VALUE);
  // Eight bytes satisfy the multiple-of-4 rule but cannot hold an object at offset 0; the 16 bytes
  // in the first test can.
  m.data.resize(8);
  m.objects = {0};
  EXPECT_EQ(binder::wire_encode(m, &out), binder::BAD_VALUE);
}

TEST(ServiceManagerClient, NoManagerWithoutADaemon) {
  PlatformTree tree;
  EXPECT_EQ(binder::defaultServiceManager(), nullptr);
}

// A scripted manager on the tree's socket: answers each request with the next reply.
class ScriptedManager {
 public:
  explicit ScriptedManager(std::vector<std::vector<uint8_t>> replies)
      : replies_(std::move(replies)) {
    std::string path = binder::wire_socket_path();
    platform_mkdirs("/dev");
    // SOCK_SEQPACKET keeps message boundaries, so one recv() takes one whole request and one
    // send() is one whole reply.
    lfd_ = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    ::bind(lfd_, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    ::listen(lfd_, 1);
    // Started only after listen(), so a client that connects at once waits in the backlog instead
    // of being refused.
    thread_ = std::thread([this] {
      int c = ::accept(lfd_, nullptr, nullptr);
      if (c < 0) return;
      std::vector<uint8_t> buf(binder::kWireMaxMessage);
      for (const auto &r : replies_) {
        if (::recv(c, buf.data(), buf.size(), 0) <= 0) break;
        ::send(c, r.data(), r.size(), MSG_NOSIGNAL);
      }
      ::close(c);
    });
  }
  ~ScriptedManager() {
    ::shutdown(lfd_, SHUT_RDWR);  // wakes accept() when no client ever came
    // The thread uses replies_ and lfd_, so it must end before they go. The shutdown does not
    // reach an accepted connection: while replies are left, the client has to close first or this
    // join waits.
    thread_.join();
    ::close(lfd_);
  }

 private:
  std::vector<std::vector<uint8_t>> replies_;
  int lfd_;
  std::thread thread_;
};

std::vector<uint8_t> reply(int32_t status, std::vector<uint8_t> data = {}) {
  WireMessage m;
  m.op = binder::kWireReply;
  m.status = status;
  m.data = std::move(data);
  std::vector<uint8_t> out;
  binder::wire_encode(m, &out);
  return out;
}

TEST(ServiceManagerClient, MalformedRepliesAreTransactionFailures) {
  std::vector<uint8_t> wrong_op = reply(0);
  wrong_op[0] = binder::kWireTransact;
  std::vector<uint8_t> with_name = le32s({binder::kWireReply, 0, 0, 0, 1, 0, 0});
  with_name.insert(with_name.end(), {'n', 0});
  for (const auto &bad : {std::vector<uint8_t>{1, 2, 3}, wrong_op, with_name}) {
    PlatformTree tree;
    // The first reply answers checkService(), the bad one the first transact().
    ScriptedManager sm({reply(binder::OK), bad});
    auto m = binder::defaultServiceManager();
    ASSERT_NE(m, nullptr);
    auto svc = m->checkService(binder::String16("x"));
    ASSERT_NE(svc, nullptr);
    binder::Parcel data, out;
    EXPECT_EQ(svc->transact(1, data, &out, 0), binder::FAILED_TRANSACTION);
    EXPECT_EQ(out.dataSize(), 0u);
    // The connection is dropped after a bad reply: later requests fail cleanly.
    EXPECT_EQ(svc->transact(1, data, &out, 0), binder::DEAD_OBJECT);
    EXPECT_EQ(m->checkService(binder::String16("x")), nullptr);
    EXPECT_TRUE(m->listServices().empty());
  }
}

TEST(ServiceManagerClient, ListReplyIsReadWithBounds) {
  auto list = [](std::vector<uint8_t> d, std::vector<binder::String16> *names) {
    binder::Parcel p;
    if (p.setData(d.data(), d.size(), nullptr, 0) != binder::OK) return false;
    return binder::sm_read_service_list(p, names);
  };
  std::vector<binder::String16> names;
  // Count 2, then a length and the text for each name: the word 'a' holds one UTF-16 unit and its
  // zero terminator.
  EXPECT_TRUE(list(le32s({2, 1, 'a', 1, 'b'}), &names));
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], binder::String16("b"));
  EXPECT_FALSE(list(le32s({0x7FFFFFFF, 0, 0}), &names));     // count past the data
  EXPECT_FALSE(list(le32s({1, 0xFFFFFFFFu}), &names));       // a null name
  EXPECT_FALSE(list(le32s({0xFFFFFFFFu}), &names));
  // The successful read left two names here, so a failed one has to clear the list.
  EXPECT_TRUE(names.empty());
}

}  // namespace
