// A headset's keys reach vexd's uinput stand-in: vexd A (its own namespace, a plain file at
// "/dev/uinput", so the recorder) opens a stream to stack shell B through vexctl; B then
// connects AVRCP as a controller and presses PLAY and PAUSE (and POWER, which A's table
// does not take). The recorder holds each accepted key's press and release with their
// EV_SYN, as 16-byte records; POWER is answered NOT IMPLEMENTED and leaves nothing, and so
// do VOLUME UP and a PLAY while "service.zelk.bt.avrcp_pass_thru" is not "1". With AVRCP
// only, a PLAY at once is held until A has opened A2DP itself (signal 2); a PAUSE drops it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit_process.h"
#include "platform_tree.h"

using kit::field;

namespace {

constexpr int kStepMs = 40000;

// The recorder's records as "type,code,value" (little-endian u16, u16, s32 after 8 zero bytes).
std::vector<std::string> records(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  auto u8 = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(b[i])); };
  for (size_t o = 0; o + 16 <= b.size(); o += 16) {
    bool zero_time = true;
    for (size_t i = 0; i < 8; ++i) zero_time = zero_time && b[o + i] == 0;
    const uint32_t type = u8(o + 8) | u8(o + 9) << 8, code = u8(o + 10) | u8(o + 11) << 8;
    const auto value = static_cast<int32_t>(u8(o + 12) | u8(o + 13) << 8 | u8(o + 14) << 16 | u8(o + 15) << 24);
    out.push_back(std::string(zero_time ? "" : "time! ") + std::to_string(type) + "," + std::to_string(code) + "," +
                  std::to_string(value));
  }
  if (b.size() % 16 != 0) out.push_back("tail of " + std::to_string(b.size() % 16));
  return out;
}

TEST(AvKeysVexdSystem, HeadsetKeysReachTheUinputRecorder) {
  kit::Btvirt btvirt;
  ASSERT_TRUE(btvirt.ok()) << "btvirt (bluez-test-tools) is needed";
  PlatformTree tree;
  const std::string root_a = tree.root() + "/A", dir_b = tree.root() + "/B";
  kit::lay_vexd_tree(root_a);
  std::filesystem::create_directories(root_a + "/mnt/sdcard");
  std::filesystem::create_directories(dir_b + "/mnt/sdcard");
  std::ofstream(root_a + "/dev/__properties__/service.zelk.bt.activation") << "1";
  const std::string recorder = root_a + "/dev/uinput";
  std::ofstream(recorder) << "";
  kit::Bridge bridge_a(btvirt.socket_path(), root_a + "/ttyBT");
  kit::Bridge bridge_b(btvirt.socket_path(), tree.root() + "/ttyB");
  ASSERT_TRUE(bridge_a.ok() && bridge_b.ok());

  // B: the device manager for the pairing, a sink and a controller on the layers.
  kit::StackShell b(tree.root() + "/ttyB", dir_b);
  ASSERT_NE(b.expect("ready", std::chrono::seconds(60)), "");
  EXPECT_EQ(b.cmd("dm enable", "dm enable"), "dm enable status=0");
  const std::string addr_b = field(b.expect("dm ENABLE", std::chrono::seconds(60)), "addr");
  ASSERT_EQ(addr_b.size(), 17u);
  EXPECT_EQ(b.cmd("dm visible 2 1", "dm visible"), "dm visible posted");
  EXPECT_EQ(b.cmd("avdt reg 672 4 4 10 0", "avdt reg"), "avdt reg status=0");
  EXPECT_EQ(b.cmd("avdt sep snk", "avdt sep"), "avdt sep handle=1 status=0");
  EXPECT_EQ(field(b.cmd("a2d record 110B 0001 Sink Maker", "a2d record"), "status"), "0");
  EXPECT_EQ(b.cmd("avct reg 48 335", "avct reg"), "avct reg mtu=48 browse_mtu=335");
  EXPECT_EQ(b.cmd("sync", "sync started"), "sync started status=1");
  ASSERT_NE(b.expect("sync done"), "");

  kit::Vexd::Options opt;
  opt.root = root_a;
  opt.tty = root_a + "/ttyBT";
  opt.args = {"-hb", "921600"};
  kit::Vexd a(opt);
  ASSERT_TRUE(a.wait_prop("service.zelk.bt.srv_active", "1", std::chrono::seconds(60))) << a.log();
  ASSERT_TRUE(a.wait_log("AVRCP enabled", std::chrono::seconds(60))) << a.log();

  // The stream, opened by the framework through vexctl.
  kit::Process ctl;
  kit::Process::Spec spec;
  spec.argv = {"nsenter", "-t", std::to_string(a.pid()), "-n", build_path("tools/vexctl/vexctl"),
               "-t", std::to_string(kStepMs), "framework", "ssp=accept", "av-open", addr_b,
               "wait", "AV_EVENT", "event=2", "1", "unregister", "DTUN"};
  spec.lines = true;
  ASSERT_TRUE(ctl.start(spec));
  const std::string cfm = b.expect("dm SP_CFM_REQ", std::chrono::seconds(40));
  ASSERT_NE(cfm, "");
  b.cmd("dm confirm " + field(cfm, "addr") + " yes", "dm confirm");
  EXPECT_NE(b.expect("avdt cfg handle=1", std::chrono::seconds(40)), "");
  EXPECT_EQ(b.cmd("avdt answer config 1 accept", "avdt answer"), "avdt answer status=0");
  EXPECT_NE(b.expect("avdt open handle=1", std::chrono::seconds(40)), "");
  EXPECT_EQ(ctl.wait(std::chrono::milliseconds(kStepMs + 10000)), 0);
  const std::string addr_a = field(cfm, "addr");

  // B's remote control, a controller, to A's waiting acceptor.
  EXPECT_EQ(b.cmd("avrc open 0 2 " + addr_a, "avrc open"), "avrc open status=0 handle=0");
  EXPECT_EQ(b.expect("avrc event", std::chrono::seconds(40)), "avrc event handle=0 event=0 result=0");
  ASSERT_TRUE(a.wait_log("AVRCP: Initialized uinput for AVRCP", std::chrono::seconds(40))) << a.log();

  struct Key {
    const char *op, *state;
    unsigned answer;
  } keys[] = {{"44", "0", 9}, {"44", "1", 9}, {"40", "0", 8}, {"40", "1", 8}, {"46", "0", 9}, {"46", "1", 9}};
  unsigned label = 1;
  for (const Key &k : keys) {
    SCOPED_TRACE(std::string(k.op) + "/" + k.state);
    const std::string l = std::to_string(label++);
    EXPECT_EQ(b.cmd("avrc pass 0 " + l + " " + k.op + " " + k.state + " -", "avrc pass status"), "avrc pass status=0");
    const std::string msg = b.expect("avrc msg handle=0 label=" + l + " ", std::chrono::seconds(20));
    EXPECT_NE(msg.find("ctype=" + std::to_string(k.answer) + " subunit=9 op=0x" + k.op + " state=" + k.state),
              std::string::npos)
        << msg;
  }
  // PAUSE's release is the last key the recorder takes.
  ASSERT_TRUE(a.wait_log("AVRCP: Send key 201 (0)", std::chrono::seconds(20))) << a.log();
  const std::vector<std::string> play_pause{"1,200,1", "0,0,0", "1,200,0", "0,0,0",
                                            "1,201,1", "0,0,0", "1,201,0", "0,0,0"};
  EXPECT_EQ(records(recorder), play_pause);

  // With "service.zelk.bt.avrcp_pass_thru" "0" a PLAY is taken but writes no key; VOLUME UP
  // (0x41) is no key of A's table. A PAUSE after them (the property "1" again) is the marker:
  // the glue handles keys in order, so the recorder then holds that PAUSE alone.
  const size_t plays = a.log_count("handle_rc_passthrough_cmd: AVRCP: PLAY");
  a.set_prop("service.zelk.bt.avrcp_pass_thru", "0");
  auto press = [&](const char *op) {
    for (const char *state : {"0", "1"}) {
      const std::string l = std::to_string(1 + label++ % 9);  // the shell reads labels as hex digits
      EXPECT_EQ(b.cmd("avrc pass 0 " + l + " " + op + " " + state + " -", "avrc pass status"), "avrc pass status=0");
      EXPECT_NE(b.expect("avrc msg handle=0 label=" + l + " ", std::chrono::seconds(20)), "");
    }
  };
  press("44");
  ASSERT_TRUE(a.wait_log_count("handle_rc_passthrough_cmd: AVRCP: PLAY", plays + 2, std::chrono::seconds(20))) << a.log();
  a.set_prop("service.zelk.bt.avrcp_pass_thru", "1");
  press("41");
  press("46");
  ASSERT_TRUE(a.wait_log_count("AVRCP: Send key 201 (0)", 2, std::chrono::seconds(20))) << a.log();
  std::vector<std::string> want = play_pause;
  want.insert(want.end(), play_pause.begin() + 4, play_pause.end());
  EXPECT_EQ(records(recorder), want);

  // AVRCP only: the stream and with it the remote control closed, B connects its remote
  // control again and presses PLAY at once. A holds the key, opens A2DP itself after 3 s
  // (signal 2) and then writes the held press and release; a PAUSE while PLAY is held drops
  // both. A PAUSE after each open is the marker that the keys are handled.
  kit::Process fw;
  spec.argv = {"nsenter", "-t", std::to_string(a.pid()), "-n", build_path("tools/vexctl/vexctl"),
               "-t", std::to_string(kStepMs), "shell"};
  spec.stdin_pipe = true;
  ASSERT_TRUE(fw.start(spec));
  fw.send("attach DTUN");
  ASSERT_NE(fw.expect("REGISTER DTUN", std::chrono::seconds(30)), "");
  fw.send("framework ssp=accept authorize=accept");
  size_t pauses = 2;
  for (const bool pause_too : {false, true}) {
    SCOPED_TRACE(pause_too ? "PLAY, PAUSE held" : "PLAY held");
    fw.send("av-disc " + addr_b);
    EXPECT_NE(b.expect("avdt cb handle=1 event=CLOSE_IND", std::chrono::seconds(40)), "");
    EXPECT_NE(fw.expect("SIG AV_EVENT", std::chrono::seconds(40)).find("event=3 what=close"), std::string::npos);
    // A's disconnect closes the remote control too.
    EXPECT_EQ(b.expect("avrc event", std::chrono::seconds(40)), "avrc event handle=0 event=1 result=0");
    ASSERT_TRUE(a.wait_log("handle_rc_disconnect", std::chrono::seconds(30))) << a.log();
    const size_t held = a.log_count("AVDT is not open, queuing the PLAY command");
    const size_t opened = a.log_count("AVRCP: Initialized uinput for AVRCP");
    EXPECT_EQ(b.cmd("avrc open 0 2 " + addr_a, "avrc open"), "avrc open status=0 handle=0");
    EXPECT_EQ(b.expect("avrc event", std::chrono::seconds(40)), "avrc event handle=0 event=0 result=0");
    ASSERT_TRUE(a.wait_log_count("AVRCP: Initialized uinput for AVRCP", opened + 1, std::chrono::seconds(40)))
        << a.log();
    press("44");
    ASSERT_TRUE(a.wait_log_count("AVDT is not open, queuing the PLAY command", held + 1, std::chrono::seconds(20)))
        << a.log();
    if (pause_too) press("46");
    const size_t before = records(recorder).size();
    EXPECT_NE(b.expect("avdt cfg handle=1", std::chrono::seconds(40)), "") << "A opened A2DP itself";
    EXPECT_EQ(records(recorder).size(), before) << "no key before the open";
    EXPECT_EQ(b.cmd("avdt answer config 1 accept", "avdt answer"), "avdt answer status=0");
    EXPECT_NE(fw.expect("SIG AV_EVENT", std::chrono::seconds(40)).find("event=2 what=open status=0"),
              std::string::npos);
    press("46");
    ASSERT_TRUE(a.wait_log_count("AVRCP: Send key 201 (0)", ++pauses, std::chrono::seconds(20))) << a.log();
    const std::vector<std::string> now = records(recorder);
    std::vector<std::string> keys(play_pause.begin() + 4, play_pause.end());
    if (!pause_too) keys.insert(keys.begin(), play_pause.begin(), play_pause.begin() + 4);
    EXPECT_EQ(std::vector<std::string>(now.begin() + long(before), now.end()), keys);
  }
  fw.close_stdin();
  EXPECT_EQ(fw.wait(std::chrono::seconds(30)), 0);
}

}  // namespace
