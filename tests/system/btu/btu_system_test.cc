// The HCI rig (real HCI and BTU tasks) against an independent controller emulator
// (btvirt) and against a silent controller (a pty nobody answers).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_controller.h"
#include "kit_process.h"
#include "platform_tree.h"

namespace {

// Splits at newlines and drops them. A last line without a newline is still kept, and empty input
// gives an empty vector.
std::vector<std::string> lines_of(const std::string &s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  std::string l;
  while (std::getline(in, l)) v.push_back(l);
  return v;
}

// A substring match on single lines, so a needle may be just the stable start of a line; it says
// nothing about the order of lines.
bool has(const std::vector<std::string> &v, const std::string &needle) {
  return std::any_of(v.begin(), v.end(), [&](const std::string &l) { return l.find(needle) != std::string::npos; });
}

// Runs the rig on tty with a script on stdin; returns its stdout.
std::string run_rig(const PlatformTree &tree, const std::string &tty, const std::string &script) {
  std::string in = tree.root() + "/rig_script.txt";
  std::ofstream(in) << script;
  std::string out;
  // The timeout ends a rig that hangs after 180 seconds, so the waits in a script have to fit
  // within that.
  int rc = run_command("timeout 180 " + build_path("tests/rig/btu_rig/btu_rig") + " -hp " + tty + " < " + in +
                           " 2>" + tree.root() + "/rig_err.txt",
                       &out);
  // EXPECT rather than ASSERT, since a function that returns a value can't use ASSERT; the caller
  // still gets the output and goes on with its own checks.
  EXPECT_EQ(rc, 0) << out << tree.read_file("/rig_err.txt").substr(0, 4000);
  return out;
}

unsigned hexbyte(const std::string &s, size_t at) { return std::stoul(s.substr(at, 2), nullptr, 16); }

TEST(BtuSystem, BatchOnBtvirtIsPacedAndRouted) {
  PlatformTree tree;
  kit::Btvirt btvirt;
  ASSERT_TRUE(btvirt.ok()) << "btvirt (bluez-test-tools) is needed";
  kit::Bridge bridge(btvirt.socket_path(), tree.root() + "/ttyBT0");
  ASSERT_TRUE(bridge.ok()) << "socat is needed";
  // The batch hands over six commands at once, which gives the pacing something to hold back. The
  // sync stands before queues so that the counts are printed after the traffic has drained.
  std::string out = run_rig(tree, bridge.link(),
                            "reset\n"
                            "batch read_local_ver read_bd_addr read_buffer_size read_name write_scan_enable inquiry\n"
                            "vsc 0x6e 01 02\n"
                            "sync 60000\n"
                            "queues\n"
                            "quit\n");
  std::vector<std::string> v = lines_of(out);
  // The commands leave in order.
  std::vector<std::string> sent;
  // The prefix is 21 characters long, so the six that follow are the opcode, such as 0x0C03.
  for (auto &l : v)
    if (l.rfind("command sent: opcode ", 0) == 0) sent.push_back(l.substr(21, 6));
  EXPECT_EQ(sent, (std::vector<std::string>{"0x0C03", "0x1001", "0x1009", "0x1005", "0x0C14", "0x0C1A", "0x0401",
                                            "0xFC6E"}))
      << out;
  // Never more in flight than the window of the last completion (1 at start; Reset's
  // completion counts too, although the queue keeps no copy of it).
  int window = 1, in_flight = 0, worst = 0;
  for (auto &l : v) {
    if (l.rfind("command sent:", 0) == 0) {
      ++in_flight;
      // Positive only if a command left with the window full: a second command before the first
      // completion gives 2 - 1 = 1.
      worst = std::max(worst, in_flight - window);
    } else if (l.rfind("event received: code 0x0E", 0) == 0 || l.rfind("event received: code 0x0F", 0) == 0) {
      // The search starts at 20 to pass the ": " after "received", at index 14.
      size_t at = l.find(": ", 20) + 2;  // the event bytes
      bool status = l.find("code 0x0F") != std::string::npos;
      // Each byte takes three characters. Command Complete (0E 04 01 ...) has its command credit
      // in byte 2, while Command Status has the status there and the credit in byte 3.
      window = static_cast<int>(hexbyte(l, at + 3 * (status ? 3 : 2)));
      // Held at 0, so that an event answering no counted command can't hide a later excess.
      in_flight = std::max(0, in_flight - 1);
    }
  }
  EXPECT_LE(worst, 0) << out;
  // The needles ending in "[00" check just the success status, as the bytes behind it depend on
  // the controller. The vendor command is expected to fail with status 1 and still reach its
  // callback.
  for (const char *h : {"handler: btm_reset_complete()", "handler: btm_read_local_version_complete([00",
                        "handler: btm_read_local_addr_complete([00", "handler: btm_read_hci_buf_size_complete([00",
                        "handler: btm_read_local_name_complete([00", "handler: btm_vsc_complete(0xFC6E,[01],1,set)",
                        "vsc callback: opcode 0xFC6E status 1", "sync: idle",
                        "queues: window 1 waiting 0 awaiting 0 guard off"}) {
    EXPECT_TRUE(has(v, h)) << h << "\n" << out;
  }
  EXPECT_FALSE(has(v, "btm_report_device_status(2)")) << out;  // nothing timed out
  EXPECT_FALSE(tree.log_contains("command timeout"));
}

TEST(BtuSystem, SilentControllerTimesOutAndTheQueueMovesOn) {
  PlatformTree tree;
  // A controller that takes every command and never answers.
  fakectl::FakeController fc;
  std::string err;
  // Only these two opcodes are silenced, and the rules are in place before the pty opens.
  auto rules = fakectl::parse_script("on 1001\nanswer silence\non 1009\nanswer silence\n", &err);
  ASSERT_TRUE(rules) << err;
  fc.add_rules(std::move(*rules));
  ASSERT_TRUE(fc.open_pty());
  // The two timeouts run one after the other, so the sync has to outlast both.
  std::string out = run_rig(tree, fc.tty_path(), "batch read_local_ver read_bd_addr\nsync 90000\nqueues\nquit\n");
  fc.stop();
  std::vector<std::string> v = lines_of(out);
  // A timed-out command still reaches its usual completion handler, with a single status byte 1F
  // in place of a reply.
  EXPECT_TRUE(has(v, "handler: btm_read_local_version_complete([1F],1)")) << out;
  EXPECT_TRUE(has(v, "handler: btm_read_local_addr_complete([1F],1)")) << out;
  EXPECT_TRUE(has(v, "handler: btm_report_device_status(2)")) << out;
  EXPECT_TRUE(tree.log_contains("# WARNING : BTU HCI(id=0) command timeout. opcode=0x1001")) << tree.log();
  EXPECT_TRUE(tree.log_contains("# WARNING : BTU HCI(id=0) command timeout. opcode=0x1009")) << tree.log();
  // Both commands reached the controller, the second only after the first timed out.
  std::vector<uint16_t> ops;
  for (auto &c : fc.commands()) ops.push_back(c.opcode);
  // The exact comparison also rules out a repeat of either command.
  EXPECT_EQ(ops, (std::vector<uint16_t>{0x1001, 0x1009}));
  // This is the second command's line, matched whole; 09 10 is opcode 0x1009 with its low byte
  // first, and 00 the parameter length.
  auto first_sent = std::find(v.begin(), v.end(), "command sent: opcode 0x1009 plen 0: 09 10 00");
  auto timeout_seen = std::find_if(v.begin(), v.end(), [](const std::string &s) {
    return s.find("btm_read_local_version_complete([1F],1)") != std::string::npos;
  });
  // If the timeout line is missing, its position is v.size(), which is below no other position, so
  // the check fails.
  EXPECT_LT(timeout_seen - v.begin(), first_sent - v.begin());
}

}  // namespace
