#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "mxc_data_service.h"
#include "platform_tree.h"

namespace {

TEST(ObexFramer, CompletesPacketsHoweverTheBytesAreSplit) {
  struct Case {
    std::vector<std::vector<uint8_t>> batches;
    std::vector<uint32_t> completed;  // per batch
  } cases[] = {
      {{{0x82, 0x00}, {0x0A, 0x42, 0x00, 0x04, 'k', 0x49, 0x00, 0x03}}, {0, 1}},
      {{{0x82, 0x00, 0x0A, 0x42}, {0x00, 0x04, 'k', 0x49, 0x00}, {0x03}}, {0, 0, 1}},
      // A packet and the first bytes of the next, then only the last two bytes.
      {{{0x82, 0x00, 0x0A, 0x42, 0x00, 0x04, 'k', 0x49, 0x00, 0x03, 0x82, 0x00, 0x0A, 0x42, 0x00,
         0x04, 'k', 0x49},
        {0x00, 0x03}},
       {1, 1}},
      // 0x41 ('A') or 0x7E completes at once whatever its length field says.
      {{{0x41, 0x54, 0x0D}}, {1}},
      {{{0x7E, 0x7E, 0x7E}}, {1}},
      // 0xC1 and 0xFE are ordinary packets: taken by their length field.
      {{{0xFE, 0x00, 0x04, 0x55, 0x83, 0x00, 0x03}}, {2}},
      {{{0xC1, 0x00, 0x05, 0x55}, {0x55}}, {0, 1}},
      // Bad lengths complete so the engine can refuse them.
      {{{0x82, 0x00, 0x01}}, {1}},
      {{{0x81, 0x00, 0x03, 0x81, 0x00, 0x03}}, {2}},
  };
  for (const Case &c : cases) {
    MxcObexFramer f;
    mxcObexFramerReset(&f);
    for (size_t i = 0; i < c.batches.size(); ++i)
      EXPECT_EQ(mxcObexFramerFeed(&f, c.batches[i].data(), c.batches[i].size()), c.completed[i])
          << "batch " << i;
  }
}

TEST(DataServiceSend, ChunksOf4024AndFailures) {
  PlatformTree tree;
  int sv[2];
  // Sequenced packets keep each send(2) apart, so the chunks can be seen.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
  std::vector<uint8_t> data(10000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  int sndbuf = 1 << 20;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf));
  ASSERT_EQ(mxcDataServiceSocketSend(sv[0], data.data(), 10000), 0);
  std::vector<size_t> sizes;
  std::vector<uint8_t> got;
  uint8_t buf[8192];
  while (got.size() < data.size()) {
    ssize_t r = recv(sv[1], buf, sizeof(buf), MSG_DONTWAIT);
    if (r <= 0) break;
    sizes.push_back(static_cast<size_t>(r));
    got.insert(got.end(), buf, buf + r);
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{4024, 4024, 1952}));
  EXPECT_EQ(got, data);
  EXPECT_TRUE(tree.log_contains("sendok"));

  // A closed peer fails at once, without SIGPIPE.
  close(sv[1]);
  tree.clear_log();
  EXPECT_EQ(mxcDataServiceSocketSend(sv[0], data.data(), 100), -1);
  EXPECT_FALSE(tree.log_contains("ERROR:socket send cnt:1"));
  close(sv[0]);

  // A send that fails on every try is given up after 11 tries.
  tree.clear_log();
  EXPECT_EQ(mxcDataServiceSocketSend(sv[0], data.data(), 100), -1);
  EXPECT_TRUE(tree.log_contains("ERROR:socket send cnt:11"));
  EXPECT_FALSE(tree.log_contains("ERROR:socket send cnt:12"));
}

TEST(DataService, NoListenerIsAConnectError) {
  PlatformTree tree;
  EXPECT_EQ(mxcDataServiceStart(), 0);
  EXPECT_TRUE(tree.log_contains("connect error"));
  EXPECT_FALSE(mxcDataServiceConnected());
  mxcDataServiceEnd();
  // A path too long for sun_path is a logged connect error too.
  std::string deep = tree.root() + "/" + std::string(120, 'd');
  setenv("PLATFORM_ROOT", deep.c_str(), 1);
  tree.clear_log();
  EXPECT_EQ(mxcDataServiceConnect(), 0);
  EXPECT_TRUE(tree.log_contains("connect error"));
  setenv("PLATFORM_ROOT", tree.root().c_str(), 1);
}

}  // namespace
