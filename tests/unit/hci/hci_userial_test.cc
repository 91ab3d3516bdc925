// The UART driver on a pty, and the HCI-over-TCP tunnel against a loopback peer.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "hci_fakes.h"
#include "hci_rig.h"
#include "hci_test_util.h"
#include "kit_process.h"
#include "kit_step.h"
#include "kit_wait.h"
#include "properties.h"
#include "userial.h"

namespace {

// Guards g_reqs, which the observer may fill from whichever thread issues a request while a test
// reads it.
std::mutex g_req_mutex;
std::vector<std::pair<unsigned long, int>> g_reqs;  // request, errno
void observe(unsigned long req, int, int err) {
  std::lock_guard<std::mutex> l(g_req_mutex);
  g_reqs.emplace_back(req, err);
}
// Returns a copy of the request numbers in the order they were issued, so comparing it with a list
// checks order and count as well as content.
std::vector<unsigned long> requests() {
  std::lock_guard<std::mutex> l(g_req_mutex);
  std::vector<unsigned long> v;
  for (auto &r : g_reqs) v.push_back(r.first);
  return v;
}
void clear_requests() {
  std::lock_guard<std::mutex> l(g_req_mutex);
  g_reqs.clear();
}

// Runs the real driver and its read thread against the slave side of a pty, while the test plays
// the controller on the master side. No HCI transport runs here, so received bytes stay in
// Userial_in_q until a test reads them.
class Userial : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    // The read thread wakes the HCI task for every buffer it queues: an idle task in that
    // slot lets the test wait for those wake-ups.
    hci_ = std::make_unique<kit::StepTask>(GKI_TASK_HCI, "HCI", [](UINT16) {});
    ASSERT_TRUE(hci_->ok());
    USERIAL_Init(nullptr);
    clear_requests();
    // Installed only after the list is cleared, so a test starts without the requests of the
    // previous test's closing.
    userial_set_ioctl_observer(observe);
    std::snprintf(userial_dev, sizeof(userial_dev), "%s", pty_.slave_path().c_str());
  }
  void TearDown() override {
    // The port closes while GKI is still up, because the read thread works with GKI buffers.
    // userial_dev is a global that outlives the fixture, hence its reset below.
    USERIAL_Close(0);
    userial_set_ioctl_observer(nullptr);
    GKI_shutdown();
    std::snprintf(userial_dev, sizeof(userial_dev), "%s", USERIAL_DEFAULT_DEV);
  }
  // True once pred holds, checked again each time the read thread wakes the HCI task.
  static bool after_reads(const std::function<bool()> &pred) {
    const auto until = std::chrono::steady_clock::now() + kit::kWaitBound;
    for (;;) {
      // Events are taken before pred runs, so a wake-up that arrives during the check is still
      // pending for the wait below instead of being lost.
      GKI_step_take(GKI_TASK_HCI, 0xFFFF);
      if (pred()) return true;
      // The remaining time is recomputed each round, so kit::kWaitBound limits the whole wait and
      // not each wake-up. pred runs at least once.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      GKI_step_wait(GKI_TASK_HCI, 0xFFFF, static_cast<UINT32>(left.count()));
    }
  }
  // Reports nothing itself; callers check userial_is_open() for the outcome.
  void open_with(uint8_t baud, uint16_t fmt) {
    tUSERIAL_LINE_CFG cfg{};
    cfg.baud = baud;
    cfg.fmt = fmt;
    USERIAL_Open(0, &cfg, nullptr);
  }
  PlatformTree tree_;
  HciPty pty_;
  std::unique_ptr<kit::StepTask> hci_;
};

TEST_F(Userial, OpenRefusesWhatTheLineCannotDo) {
  for (uint8_t baud : {0, 3, 12}) {
    SCOPED_TRACE(int(baud));
    tree_.clear_log();
    open_with(baud, 0x0209);
    EXPECT_FALSE(userial_is_open());
    EXPECT_TRUE(tree_.log_contains("USERIAL_Open: unsupported baud idx " + std::to_string(baud)));
  }
  // The formats used here differ in their low three bits: 0x0209 is one stop bit and 0x020C two,
  // while 0x0208 sets none of them.
  open_with(7, 0x0208);  // no stop-bit flag
  EXPECT_FALSE(userial_is_open());
  open_with(7, 0x020A);  // 1.5 stop bits
  EXPECT_FALSE(userial_is_open());
  // Index 15 is the last with a speed; 16 is past the end and yields 0.
  EXPECT_EQ(USERIAL_GetLineSpeed(15), 4000000u);
  EXPECT_EQ(USERIAL_GetLineSpeed(16), 0u);
}

TEST_F(Userial, OpenSetsTheLineAndToleratesThePrivateRequests) {
  struct Case {
    uint16_t fmt;
    bool two_stop;
  };
  for (Case c : {Case{0x0209, false}, Case{0x020C, true}}) {
    SCOPED_TRACE(c.fmt);
    // The previous round's close left a request in the list, which would break the exact
    // comparison below.
    clear_requests();
    open_with(7, c.fmt);
    ASSERT_TRUE(userial_is_open());
    termios t{};
    ASSERT_EQ(tcgetattr(userial_fd(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ((t.c_cflag & CSIZE), static_cast<tcflag_t>(CS8));
    EXPECT_EQ((t.c_cflag & PARENB), 0u);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
    // Canonical mode would hold input back until a line ends, and echo would send received bytes
    // back to the controller; binary HCI traffic can stand neither.
    EXPECT_EQ((t.c_lflag & (ICANON | ECHO)), 0u);
    // The wake-line requests fail on a pty: tolerated, the state is recorded as asserted.
    EXPECT_EQ(requests(), (std::vector<unsigned long>{0x8003, 0x8005}));
    EXPECT_EQ(g_reqs[0].second, ENOTTY);
    EXPECT_EQ(userial_bt_wake_state(), 1u);
    USERIAL_Close(0);
    EXPECT_EQ(requests().back(), 0x8004u);
  }
}

TEST_F(Userial, ReadsTakeWhatIsQueuedAndKeepTheRest) {
  // The port is never opened here: the buffers go straight into the queue, so no read thread can
  // disturb the counts. Of five bytes the first read takes 01 to 03, the second gets the remaining
  // two although it asks for eight, and the third returns 0 without blocking.
  queue_rx(bytes_of("01 02 03 04 05"));
  uint8_t buf[8] = {};
  EXPECT_EQ(USERIAL_Read(0, buf, 3), 3);
  EXPECT_EQ(buf[2], 3);
  EXPECT_EQ(USERIAL_Read(0, buf, 8), 2);
  EXPECT_EQ(buf[0], 4);
  EXPECT_EQ(USERIAL_Read(0, buf, 8), 0);
  // Across buffers.
  queue_rx(bytes_of("0A 0B"));
  queue_rx(bytes_of("0C"));
  EXPECT_EQ(USERIAL_Read(0, buf, 8), 3);
  EXPECT_EQ(buf[2], 0x0C);
}

TEST_F(Userial, ReadThreadQueuesAndCloseStopsItWhileItWaits) {
  open_with(7, 0x0209);
  ASSERT_TRUE(userial_is_open());
  ASSERT_TRUE(hci_write_all(pty_.master(), bytes_of("04 0E 04 01 03 0C 00")));
  std::vector<uint8_t> got;
  // The seven bytes may arrive split over several buffers, so each check appends what is there and
  // got keeps it between calls.
  ASSERT_TRUE(after_reads([&] {
    uint8_t b[16];
    UINT16 n = USERIAL_Read(0, b, sizeof(b));
    got.insert(got.end(), b, b + n);
    return got.size() >= 7;
  }));
  EXPECT_EQ(got, bytes_of("04 0E 04 01 03 0C 00"));
  // Bytes left queued when the port closes are dropped; the reader is waiting again.
  ASSERT_TRUE(hci_write_all(pty_.master(), bytes_of("AA BB")));
  // Only looks at the count and reads nothing, so that the bytes are still queued when the port
  // closes.
  ASSERT_TRUE(after_reads([] { return Userial_in_q.count > 0; }));
  USERIAL_Close(0);
  EXPECT_FALSE(userial_is_open());
  EXPECT_EQ(userial_bt_wake_state(), 0u);
  EXPECT_EQ(Userial_in_q.count, 0);
  // A reopen gets a working reader again.
  open_with(7, 0x0209);
  ASSERT_TRUE(hci_write_all(pty_.master(), bytes_of("CC")));
  uint8_t b = 0;
  ASSERT_TRUE(after_reads([&] { return USERIAL_Read(0, &b, 1) == 1; }));
  // Had AA or BB survived the close, this one-byte read would have returned it instead.
  EXPECT_EQ(b, 0xCC);
}

TEST_F(Userial, WriteAndWakeRequests) {
  open_with(7, 0x0209);
  std::vector<uint8_t> block(3000);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> seen;
  // Drains the master while the write runs, so the write cannot stall on a full pty buffer. seen
  // belongs to this thread until the join.
  std::thread reader([&] { seen = hci_read_n(pty_.master(), block.size()); });
  EXPECT_EQ(USERIAL_Write(0, block.data(), static_cast<uint16_t>(block.size())), block.size());
  reader.join();
  EXPECT_EQ(seen, block);

  // Opening already asserted the wake line, so the first deassert issues 0x8004 and the repeat
  // nothing; the first assert then issues 0x8003 and its repeat nothing. With the SCO request,
  // five calls leave three entries.
  clear_requests();
  USERIAL_Ioctl(0, USERIAL_IO_BT_WAKE_DEASSERT, nullptr);
  USERIAL_Ioctl(0, USERIAL_IO_BT_WAKE_DEASSERT, nullptr);  // already deasserted
  USERIAL_Ioctl(0, USERIAL_IO_BT_WAKE_ASSERT, nullptr);
  USERIAL_Ioctl(0, USERIAL_IO_BT_WAKE_ASSERT, nullptr);
  UINT16 sco = 0x0102;
  USERIAL_Ioctl(0, USERIAL_OP_SCO_UP, &sco);
  EXPECT_EQ(requests(), (std::vector<unsigned long>{0x8004, 0x8003, 0x1009}));
}

TEST_F(Userial, RateChangeReopensAtTheNewSpeed) {
  open_with(7, 0x0209);
  UINT16 idx = 10;
  USERIAL_Ioctl(0, USERIAL_OP_BAUD_WR, &idx);
  ASSERT_TRUE(userial_is_open());
  termios t{};
  // The descriptor is fetched anew because the rate change closes and reopens the port. Index 10
  // stands for 921600, where the open used index 7, 115200.
  ASSERT_EQ(tcgetattr(userial_fd(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B921600));
  EXPECT_TRUE(tree_.log_contains("userial_change_rate: Attempting to reopen the UART Port at 921600"));
}

TEST_F(Userial, TunnelConnectsAndSendsTheSpeedFirst) {
  TcpPeer peer;
  ASSERT_GT(peer.port(), 0);
  ASSERT_EQ(property_set("service.zelk.bt.hwtun_port", std::to_string(peer.port()).c_str()), 0);
  std::snprintf(userial_dev, sizeof(userial_dev), "%s", USERIAL_HWTUN_DEV);
  std::snprintf(bthwtun_addr, sizeof(bthwtun_addr), "127.0.0.1");
  // The open runs on its own thread, leaving this one free to accept the connection. Port, device
  // and address must be set before it starts.
  std::thread opener([&] { open_with(7, 0x0209); });
  ASSERT_TRUE(peer.accept());
  opener.join();
  ASSERT_TRUE(userial_is_open());
  // The speed goes first as four bytes, least significant first: 00 C2 01 00 is 0x0001C200, or
  // 115200, the speed of index 7. HCI bytes follow it unframed.
  EXPECT_EQ(hci_read_n(peer.fd(), 4), bytes_of("00 C2 01 00"));
  auto cmd = bytes_of("01 03 0C 00");
  USERIAL_Write(0, cmd.data(), 4);
  EXPECT_EQ(hci_read_n(peer.fd(), 4), cmd);
  ASSERT_TRUE(hci_write_all(peer.fd(), bytes_of("04 0E 04 01 03 0C 00")));
  std::vector<uint8_t> got;
  ASSERT_TRUE(after_reads([&] {
    uint8_t b[16];
    UINT16 n = USERIAL_Read(0, b, sizeof(b));
    got.insert(got.end(), b, b + n);
    return got.size() >= 7;
  }));
  EXPECT_EQ(got, bytes_of("04 0E 04 01 03 0C 00"));
  // No private tty request goes to a socket.
  EXPECT_TRUE(requests().empty());
}

TEST_F(Userial, TunnelListensOnLoopbackOnly) {
  int port = hci_free_port();
  ASSERT_EQ(property_set("service.zelk.bt.hwtun_port", std::to_string(port).c_str()), 0);
  std::snprintf(userial_dev, sizeof(userial_dev), "%s", USERIAL_HWTUN_DEV);
  std::snprintf(bthwtun_addr, sizeof(bthwtun_addr), "0.0.0.0");
  std::thread opener([&] { open_with(7, 0x0209); });
  // The line comes after listen() returned: from then on the socket table is settled.
  std::string want = "127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(kit::wait_file_contains(tree_.log_file(), "BT HW tunnel listening on " + want));
  std::string ss;
  run_command("ss -ltnH", &ss);
  EXPECT_NE(ss.find(want + " "), std::string::npos) << ss;
  EXPECT_EQ(ss.find("0.0.0.0:" + std::to_string(port) + " "), std::string::npos) << ss;
  EXPECT_EQ(ss.find("*:" + std::to_string(port) + " "), std::string::npos) << ss;
  // The listener accepts a local client, logs it and sends it the speed.
  int c = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The client connects before the join, since an open still waiting for its peer would never
  // return.
  ASSERT_EQ(connect(c, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
  opener.join();
  EXPECT_EQ(hci_read_n(c, 4), bytes_of("00 C2 01 00"));
  EXPECT_TRUE(tree_.log_contains("BT HW tunnel peer 127.0.0.1:"));
  close(c);
}

}  // namespace
