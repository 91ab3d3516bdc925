// The H4 receiver: bytes queued as the UART leaves them, packets posted to BTU mailbox 0.
#include <gtest/gtest.h>

#include "btu_int.h"
#include "hci_fakes.h"
#include "hci_rig.h"
#include "hci_test_util.h"
#include "hcisu_h4.h"
#include "userial.h"

namespace {

class H4Rx : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes_reset();
    GKI_init();
    USERIAL_Init(nullptr);
    HciSink::start();
    hcisu_h4_init(GKI_TASK_BTU, GKI_TASK_HCI, HCIS_SERIAL_EVT);
    hcisu_h4_open(&zor_hcisu_h4_cfg);  // no device in the tree: the UART stays closed
  }
  void TearDown() override {
    fakes_restore();
    USERIAL_Close(0);
    GKI_shutdown();
    hci_settle();
  }
  // Feeds chunks, one receiver run each, then a sentinel event; returns what reached
  // BTU before the sentinel (reading the sink steps it).
  std::vector<HciSinkMsg> run(const std::vector<std::vector<uint8_t>> &chunks) {
    for (auto &c : chunks) {
      queue_rx(c);
      hcisu_h4_receive_msg();
    }
    queue_rx(bytes_of("04 FF 01 5A"));
    hcisu_h4_receive_msg();
    auto m = HciSink::msgs();
    EXPECT_TRUE(!m.empty() && m.back().event == BT_MSG_HCI_EVT && m.back().payload == bytes_of("FF 01 5A"));
    if (!m.empty()) m.pop_back();
    return m;
  }
  PlatformTree tree_;
};

struct RxCase {
  const char *name;
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> expect;
};

std::vector<uint8_t> acl_oversize() {
  // 4 + 8 + 1701 bytes do not fit a pool-3 buffer: dropped, payload skipped.
  std::vector<uint8_t> v = bytes_of("02 01 20 A5 06");
  v.resize(v.size() + 1701, 0x77);
  return v;
}

TEST_F(H4Rx, StreamCases) {
  const std::vector<RxCase> cases = {
      {"command complete", {bytes_of("04 0E 04 01 03 0C 00")},
       {{BT_MSG_HCI_EVT, bytes_of("0E 04 01 03 0C 00")}}},
      {"resync after unknown types", {bytes_of("05 01 04 0E 04 01 03 0C 00")},
       {{BT_MSG_HCI_EVT, bytes_of("0E 04 01 03 0C 00")}}},
      {"zero-length event", {bytes_of("04 13 00")}, {{BT_MSG_HCI_EVT, bytes_of("13 00")}}},
      {"split over two serial events", {bytes_of("04 0E 04 01"), bytes_of("03 0C 00")},
       {{BT_MSG_HCI_EVT, bytes_of("0E 04 01 03 0C 00")}}},
      {"header split byte by byte", {bytes_of("02"), bytes_of("2A"), bytes_of("20"), bytes_of("02"),
                                     bytes_of("00"), bytes_of("AA BB")},
       {{BT_MSG_ACL_IN, bytes_of("2A 20 02 00 AA BB")}}},
      {"sco", {bytes_of("03 06 00 02 AA BB")}, {{BT_MSG_SCO_IN, bytes_of("06 00 02 AA BB")}}},
      {"oversize acl dropped, next parses", {acl_oversize(), bytes_of("04 0E 04 01 03 0C 00")},
       {{BT_MSG_HCI_EVT, bytes_of("0E 04 01 03 0C 00")}}},
      {"diagnostic packet is not posted",
       {[] {
          std::vector<uint8_t> v = {7};
          v.resize(64, 0x42);
          return v;
        }()},
       {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    HciSink::clear();
    auto got = run(c.chunks);
    ASSERT_EQ(got.size(), c.expect.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].event, c.expect[i].first);
      EXPECT_EQ(got[i].payload, c.expect[i].second);
    }
    EXPECT_EQ(hcisu_h4_cb.rcv_state, H4_RX_IDLE);
  }
  EXPECT_TRUE(tree_.log_contains("[hcis] Unknown HCI message type drop this byte 0x5"));
  // The 0x01 after it is in the same run of unknown bytes: counted, not logged by itself.
  EXPECT_FALSE(tree_.log_contains("[hcis] Unknown HCI message type drop this byte 0x1"));
  EXPECT_TRUE(tree_.log_contains("[hcis] Unknown HCI message types: skipped 2 bytes"));
  EXPECT_TRUE(tree_.log_contains("HCIS: Invalid length for incoming HCI message."));
}

size_t lines_with(const PlatformTree &tree, const std::string &needle) {
  size_t n = 0;
  for (const std::string &l : tree.log_lines()) n += l.find(needle) != std::string::npos;
  return n;
}

// A long run of garbage between packets gives two lines, not one per byte.
TEST_F(H4Rx, GarbageRunIsLoggedOnceWithItsLength) {
  std::vector<uint8_t> junk(5000, 0xFF);
  for (size_t i = 0; i < junk.size(); i += 7) junk[i] = 0x09;
  auto got = run({junk, bytes_of("04 13 00"), junk});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, bytes_of("13 00"));
  EXPECT_EQ(lines_with(tree_, "[hcis] Unknown HCI message type"), 4u);
  EXPECT_EQ(lines_with(tree_, "skipped 5000 bytes"), 2u);
}

// With no buffer free the receiver stops and the bytes stay queued; once a buffer is back
// every packet is delivered. A run of failed tries gives one line, and one with its count.
TEST_F(H4Rx, NoBufferStopsReadingUntilOneIsFreed) {
  // Queued first: the UART's pool-3 buffer is freed only once the receiver emptied it.
  queue_rx(bytes_of("04 13 00 04 0E 04 01 03 0C 00"));
  std::vector<void *> held;
  while (void *p = GKI_getpoolbuf(GKI_POOL_ID_2)) held.push_back(p);
  // The first event goes into the receiver's reserve (a Number Of Completed Packets that
  // frees the buffers held would come through); the next one waits for a buffer.
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(hcisu_h4_handle_event(HCIS_SERIAL_EVT), H4_RX_BUF_RETRY_MS);
    EXPECT_EQ(hcisu_h4_cb.rcv_state, H4_RX_WAIT_BUF);
  }
  EXPECT_EQ(lines_with(tree_, "HCIS: Unable to allocate buffer for incoming HCI message."), 1u);
  EXPECT_EQ(lines_with(tree_, "HCIS: no free buffer, event received into the reserve"), 1u);
  ASSERT_TRUE(HciSink::wait_msgs(1));
  EXPECT_EQ(HciSink::msgs()[0].payload, bytes_of("13 00"));
  for (void *p : held) GKI_freebuf(p);
  HciSink::clear();
  EXPECT_EQ(hcisu_h4_handle_event(0), 0u);  // the retry after the wait
  EXPECT_NE(hcisu_h4_cb.p_evt_reserve, nullptr);  // taken again with the next event
  auto got = run({});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, bytes_of("0E 04 01 03 0C 00"));
  EXPECT_TRUE(tree_.log_contains("HCIS: receive buffer free again after 50 failed allocations, nothing lost"));
  EXPECT_EQ(lines_with(tree_, "HCIS: Unable to allocate buffer"), 1u);
}

TEST_F(H4Rx, FragmentsAreJoinedOnTheLink) {
  fake_link_handle = 0x001;
  // L2CAP length 10: 4 bytes of header + 6 in the first fragment, 4 + 4 in the continuation.
  auto first = bytes_of("02 01 20 0A 00 0A 00 40 00 01 02 03 04 05 06");
  auto cont = bytes_of("02 01 10 04 00 07 08 09 0A");
  auto got = run({first, cont});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event, BT_MSG_ACL_IN);
  EXPECT_EQ(got[0].payload, bytes_of("01 20 0E 00 0A 00 40 00 01 02 03 04 05 06 07 08 09 0A"));
  // A continuation with no PDU being assembled is skipped.
  HciSink::clear();
  EXPECT_TRUE(run({cont}).empty());
}

}  // namespace
