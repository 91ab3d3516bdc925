// vexd under a burst of controller events, on the scripted fake controller's pty: 10,000
// vendor events written as fast as the line takes them, with runs of garbage bytes among
// them. Every event must reach the stack (BTM logs each vendor event at its debug level),
// and the receive path must log a bounded number of lines: one per run of garbage and a
// pair per run of failed buffer allocations, never one per byte or per event.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fake_controller.h"
#include "kit_process.h"
#include "platform_tree.h"

namespace {

using namespace std::chrono_literals;

constexpr int kEvents = 10000;
constexpr int kGarbageRuns = 5;     // runs of garbage bytes inside the burst
constexpr int kGarbageLen = 10000;  // bytes per run (none of them an H4 packet type)

// The lines counted, in the order of Count.
enum Count {
  kVendor,
  kAlloc,
  kFreed,
  kJunkFirst,
  kJunkRun,
  kReader,
  kReaderWait,
  kReaderFree,
  kInvalid,
  kCounts
};
const std::array<std::string, kCounts> kNeedles = {
    "BTM Event: Vendor Specific event from controller",
    "HCIS: Unable to allocate buffer",
    "HCIS: receive buffer free again",
    "[hcis] Unknown HCI message type drop this byte",
    "[hcis] Unknown HCI message types: skipped " + std::to_string(kGarbageLen) + " bytes",
    "userial_read_thread()",
    "userial_read_thread(): GKI_getbuf",
    "userial_read_thread(): buffers free again",
    "HCIS: Invalid length",
};

// Counts the lines of a growing log that hold each needle, reading only what was added
// since the last look (the log of the burst is long, and a wait looks at every change).
class LogCounts {
 public:
  explicit LogCounts(std::string path) : path_(std::move(path)) {}
  const std::array<int, kCounts> &update() {
    std::ifstream f(path_, std::ios::binary);
    f.seekg(std::streamoff(offset_));
    std::string chunk((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    offset_ += chunk.size();
    partial_ += chunk;
    size_t start = 0, nl;
    while ((nl = partial_.find('\n', start)) != std::string::npos) {
      std::string_view line(partial_.data() + start, nl - start);
      for (size_t i = 0; i < kCounts; ++i)
        if (line.find(kNeedles[i]) != std::string_view::npos) ++n_[i];
      start = nl + 1;
    }
    partial_.erase(0, start);
    return n_;
  }

 private:
  std::string path_;
  size_t offset_ = 0;
  std::string partial_;  // a line not ended yet
  std::array<int, kCounts> n_{};
};

std::vector<uint8_t> burst_bytes() {
  std::vector<uint8_t> garbage;
  for (int i = 0; i < kGarbageLen / 4; ++i) garbage.insert(garbage.end(), {0xFF, 0x00, 0x09, 0x55});
  std::vector<uint8_t> out;
  for (int i = 0; i < kEvents; ++i) {
    if (i % (kEvents / kGarbageRuns) == kEvents / (2 * kGarbageRuns))
      out.insert(out.end(), garbage.begin(), garbage.end());
    out.insert(out.end(), {fakectl::kH4Evt, 0xFF, 3, 0x7A, uint8_t(i), uint8_t(i >> 8)});
  }
  return out;
}

TEST(HciBurstFakeController, EveryEventReachesTheStackWithBoundedLogging) {
  PlatformTree tree;
  kit::lay_vexd_tree(tree.root());
  for (auto [k, v] : {std::pair{"ril.bt_macaddr", "00:11:22:33:44:55"},
                      std::pair{"service.zelk.bt.TRC_BTAPP", "2"},
                      std::pair{"service.zelk.bt.TRC_BTM", "5"}})
    tree.write_file(std::string("/dev/__properties__/") + k, v);
  fakectl::FakeController fc;
  ASSERT_TRUE(fc.open_pty());
  kit::Vexd::Options opt;
  opt.root = tree.root();
  opt.tty = fc.tty_path();
  kit::Vexd vexd(opt);
  ASSERT_TRUE(vexd.started());
  ASSERT_TRUE(vexd.wait_prop("service.zelk.bt.srv_active", "1", 30s)) << vexd.log();

  LogCounts counts(vexd.log_path());
  const int before = counts.update()[kVendor];
  const std::string dir = tree.root();
  fc.send_raw(burst_bytes());
  bool got = kit::wait_in_dir(dir, [&] { return counts.update()[kVendor] - before >= kEvents; }, 120s);
  // The count line of a run of waits comes once the line is quiet again.
  bool closed = kit::wait_in_dir(dir, [&] {
    auto &n = counts.update();
    return n[kAlloc] == n[kFreed] && n[kReaderWait] == n[kReaderFree];
  }, 30s);
  auto n = counts.update();
  std::printf("allocation failures: %d lines, recoveries: %d, garbage: %d + %d, read thread: %d\n", n[kAlloc],
              n[kFreed], n[kJunkFirst], n[kJunkRun], n[kReader]);
  EXPECT_TRUE(closed) << "every run of waits was closed with its count: allocation " << n[kAlloc] << "/"
                      << n[kFreed] << ", read thread " << n[kReaderWait] << "/" << n[kReaderFree];
  EXPECT_TRUE(got && n[kVendor] - before == kEvents)
      << "every event reached the stack (" << n[kVendor] - before << " of " << kEvents << ")";
  EXPECT_EQ(n[kJunkFirst], kGarbageRuns) << "one line at the start of each garbage run";
  EXPECT_EQ(n[kJunkRun], kGarbageRuns) << "one line with the count of each garbage run";
  // A run of failures lasts until the pool is half free again: the burst gives a few runs
  // at most, whatever the timing.
  EXPECT_EQ(n[kAlloc], n[kFreed]) << "each run of failed allocations gives one line and one with its count";
  EXPECT_LE(n[kAlloc], 10);
  EXPECT_EQ(n[kReader] % 2, 0) << "the read thread logs a pair per run of waits";
  EXPECT_LE(n[kReader], 20);
  EXPECT_EQ(n[kInvalid], 0) << "no packet was cut";
  EXPECT_EQ(vexd.stop(SIGTERM, 20s), 0) << "vexd exits 0 after the burst";
}

}  // namespace
