#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "kit_hex.h"
#include "kit_process.h"
#include "kit_wait.h"

namespace {

TEST(KitHex, FormatsAndParsesBack) {
  const std::vector<uint8_t> b{0x01, 0x04, 0x05, 0xAB, 0x00};
  EXPECT_EQ(kit::hex(b), "01 04 05 AB 00");
  EXPECT_EQ(kit::hex(b, ""), "010405AB00");
  EXPECT_EQ(kit::hex(b, ":", false), "01:04:05:ab:00");
  EXPECT_EQ(kit::hex(std::vector<uint8_t>{}), "");
  EXPECT_EQ(kit::unhex("01 04 05 ab 00"), b);
  EXPECT_EQ(kit::unhex("010405AB00"), b);
}

TEST(KitHex, MalformedTextIsRefused) {
  for (const char *bad : {"0", "012", "0 1", "zz", "01 0x02", "01-02"})
    EXPECT_FALSE(kit::parse_hex(bad).has_value()) << bad;
  EXPECT_TRUE(kit::parse_hex("").has_value());
}

TEST(KitWait, WaitsForWhatAnotherThreadSignals) {
  kit::Signal sig;
  int value = 0;
  std::thread t([&] { sig.update([&] { value = 7; }); });
  EXPECT_TRUE(sig.wait([&] { return value == 7; }));
  t.join();
  EXPECT_FALSE(sig.wait([&] { return value == 8; }, std::chrono::milliseconds(1)));
}

// A line to a child that already ended (a shell that never started, then told to quit)
// fails; it must not raise SIGPIPE, which would end this program before the destructors
// that stop btvirt and the bridges run.
TEST(KitProcess, SendToAnEndedChildFailsWithoutSigpipe) {
  kit::Process::Spec spec;
  spec.argv = {"true"};
  spec.lines = true;
  spec.stdin_pipe = true;
  kit::Process p(spec);
  ASSERT_EQ(p.wait(), 0);
  EXPECT_FALSE(p.send("quit"));
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  // A child that never started gives no line, and no wait for one.
  kit::Process none;
  EXPECT_EQ(none.expect("ready"), "");
  EXPECT_FALSE(none.send("quit"));
}

}  // namespace
