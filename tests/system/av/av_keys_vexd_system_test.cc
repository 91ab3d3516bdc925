// A headset's keys reach vexd's uinput stand-in: vexd A (its own namespace, a plain file at
// "/dev/uinput", so the recorder) opens a stream to stack shell B through vexctl; B then
// connects AVRCP as a controller and presses PLAY and PAUSE (and POWER, which A's table
// does not take). The recorder holds each accepted key's press and release with their
// EV_SYN, as 16-byte records; POWER is answered NOT IMPLEMENTED and leaves nothing, and so
// do VOLUME UP and a PLAY while "service.zelk.bt.avrcp_pass_thru" is not "1". With AVRCP
// only, a PLAY at once is held until A has opened A2DP itself (signal 2); a PAUSE drops it.
// A's capture holds each pass-through exchange as B saw it. Where the machine has a writable
// /dev/uinput, a last AVRCP connection runs on the kernel's device, read from its event node.
// Last, the framework's command 1 while streaming stops the packets with no AVDTP message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kit_capture.h"
#include "kit_process.h"
#include "kit_sbc.h"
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

// The input devices' event nodes ("event3", ...) as sysfs lists them.
std::set<std::string> event_nodes() {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator("/sys/class/input", ec))
    if (e.path().filename().string().rfind("event", 0) == 0) out.insert(e.path().filename().string());
  return out;
}

std::string first_line(const std::string &path) {
  std::ifstream f(path);
  std::string l;
  std::getline(f, l);
  return l;
}

// True when the kernel has the uinput driver (built in or loaded: /proc/misc names it).
bool kernel_has_uinput() {
  std::ifstream f("/proc/misc");
  std::string minor, name;
  while (f >> minor >> name)
    if (name == "uinput") return true;
  return false;
}

// The event node of the input device named `name` on bus `bus` that is not in `before`,
// waiting for its /dev/input node (changes there wake the check); "" when none came.
std::string new_event_node(const std::set<std::string> &before, const std::string &name, const std::string &bus) {
  std::string found;
  kit::wait_in_dir("/dev/input", [&] {
    for (const std::string &n : event_nodes()) {
      const std::string dev = "/sys/class/input/" + n + "/device/";
      if (before.count(n) == 0 && first_line(dev + "name") == name && first_line(dev + "id/bustype") == bus &&
          access(("/dev/input/" + n).c_str(), F_OK) == 0)
        found = "/dev/input/" + n;
    }
    return !found.empty();
  });
  return found;
}

// Up to `want` events from an event node as "type,code,value", waiting up to 5 s for each.
std::vector<std::string> read_events(int fd, size_t want) {
  std::vector<std::string> out;
  while (out.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    input_event ev{};
    if (read(fd, &ev, sizeof(ev)) != static_cast<ssize_t>(sizeof(ev))) break;
    out.push_back(std::to_string(ev.type) + "," + std::to_string(ev.code) + "," + std::to_string(ev.value));
  }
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
  // A's btsnoop capture, asked for as a test-mode client does.
  const std::string capture = "nsenter -t " + std::to_string(a.pid()) + " -n '" + build_path("tools/vexctl/vexctl") +
                              "' -t 30000 attach TEST send 0x1165 ";
  std::string said;
  ASSERT_EQ(run_command(capture + "01 00 00 00 wait 0x11ED 1 unregister TEST 2>&1", &said), 0) << said;
  // Each pass-through exchange as B saw it, "direction at A,ctype,operation,state" (1 B's
  // command, 0 A's response), for A's capture.
  std::vector<std::string> exchanges;
  auto exchanged = [&](const std::string &op, const std::string &state, const std::string &msg) {
    auto hex = [](unsigned dir, const std::string &ctype, const std::string &op, const std::string &state) {
      char l[32];  // as tshark prints the fields
      std::snprintf(l, sizeof(l), "0x%02lx,0x%02lx,0x%02lx,0x%02lx", static_cast<unsigned long>(dir),
                    std::strtoul(ctype.c_str(), nullptr, 0), std::strtoul(op.c_str(), nullptr, 16),
                    std::strtoul(state.c_str(), nullptr, 0));
      return std::string(l);
    };
    exchanges.push_back(hex(1, "0", op, state));
    exchanges.push_back(hex(0, field(msg, "ctype"), field(msg, "op"), field(msg, "state")));
  };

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
    exchanged(k.op, k.state, msg);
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
      const std::string msg = b.expect("avrc msg handle=0 label=" + l + " ", std::chrono::seconds(20));
      EXPECT_NE(msg, "");
      exchanged(op, state, msg);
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

  // The kernel's uinput, where this machine has a writable one: the stream and remote
  // control closed, the tree's node becomes the host's, and B's next remote control creates
  // "AVRCP" (bus 5) there; A opens A2DP itself, then PLAY and PAUSE reach the device's
  // event node as press and release, each with EV_SYN.
  std::string skipped;
  if (access("/dev/uinput", F_OK) != 0)
    skipped = kernel_has_uinput() ? "/dev/uinput is absent"
                                  : "/dev/uinput is absent and the kernel has no uinput (/proc/misc lists none)";
  else if (access("/dev/uinput", W_OK) != 0)
    skipped = std::string("/dev/uinput is not writable (") + std::strerror(errno) + ")";
  if (skipped.empty()) {
    SCOPED_TRACE("the kernel's uinput");
    const size_t closed = a.log_count("handle_rc_disconnect");
    fw.send("av-disc " + addr_b);
    EXPECT_NE(b.expect("avdt cb handle=1 event=CLOSE_IND", std::chrono::seconds(40)), "");
    EXPECT_NE(fw.expect("SIG AV_EVENT", std::chrono::seconds(40)).find("event=3 what=close"), std::string::npos);
    EXPECT_EQ(b.expect("avrc event", std::chrono::seconds(40)), "avrc event handle=0 event=1 result=0");
    ASSERT_TRUE(a.wait_log_count("handle_rc_disconnect", closed + 1, std::chrono::seconds(30))) << a.log();
    std::filesystem::remove(recorder);
    std::filesystem::create_symlink("/dev/uinput", recorder);
    const std::set<std::string> before = event_nodes();
    const size_t opened = a.log_count("AVRCP: Initialized uinput for AVRCP");
    EXPECT_EQ(b.cmd("avrc open 0 2 " + addr_a, "avrc open"), "avrc open status=0 handle=0");
    EXPECT_EQ(b.expect("avrc event", std::chrono::seconds(40)), "avrc event handle=0 event=0 result=0");
    ASSERT_TRUE(a.wait_log_count("AVRCP: Initialized uinput for AVRCP", opened + 1, std::chrono::seconds(40)))
        << a.log();
    const std::string node = new_event_node(before, "AVRCP", "0005");
    ASSERT_NE(node, "") << "no new event node named AVRCP on bus 5";
    EXPECT_NE(b.expect("avdt cfg handle=1", std::chrono::seconds(40)), "") << "A opened A2DP itself";
    EXPECT_EQ(b.cmd("avdt answer config 1 accept", "avdt answer"), "avdt answer status=0");
    EXPECT_NE(fw.expect("SIG AV_EVENT", std::chrono::seconds(40)).find("event=2 what=open status=0"),
              std::string::npos);
    const int ev = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (ev < 0) {
      skipped = node + " is not readable (" + std::strerror(errno) + ")";
    } else {
      press("44");
      press("46");
      ASSERT_TRUE(a.wait_log_count("AVRCP: Send key 201 (0)", ++pauses, std::chrono::seconds(20))) << a.log();
      EXPECT_EQ(read_events(ev, play_pause.size()), play_pause);
      close(ev);
    }
  }

  // Command 1 while streaming: the packets stop, with no AVDTP message and no signal. A
  // writer of 10 s of the tones starts the stream; after the stop A's link goes idle (its
  // power-mode timer of 5 s runs out), and a PAUSE exchange before and after that wait
  // marks the quiet stretch in A's capture.
  size_t media_before = 0, media_after = 0, sigs_before = 0, sigs_after = 0;
  {
    const std::vector<int16_t> tone = kit::sbc_tones(10, 44100);
    const std::string pcm = tree.root() + "/tone.raw";
    {
      std::ofstream f(pcm, std::ios::binary);
      for (int16_t v : tone) {
        const char le[2] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
        f.write(le, 2);
      }
    }
    kit::Process w;
    kit::Process::Spec ws;
    ws.argv = {"nsenter", "-t", std::to_string(a.pid()), "-n", build_path("tools/vexctl/vexctl"),
               "-t", std::to_string(kStepMs), "pcm", pcm};
    ws.env = {{"PLATFORM_ROOT", root_a}};  // the socket lives in A's tree
    ws.err_file = tree.root() + "/w1.err";
    ASSERT_TRUE(w.start(ws));
    EXPECT_NE(b.expect("avdt cb handle=1 event=START_IND", std::chrono::seconds(40)), "");
    EXPECT_NE(fw.expect("SIG AV_EVENT", std::chrono::seconds(40)).find("event=4 what=start status=0"),
              std::string::npos);
    EXPECT_NE(b.expect("avdt media handle=1", std::chrono::seconds(20)), "") << "the stream runs";
    auto count = [](const std::vector<std::string> &lines, const std::string &prefix) {
      return size_t(std::count_if(lines.begin(), lines.end(),
                                  [&](const std::string &l) { return l.compare(0, prefix.size(), prefix) == 0; }));
    };
    const size_t stops = a.log_count("bta_av_str_stopped"), idle = a.log_count("proc dm_pm_timer expires");
    sigs_before = count(fw.seen(), "SIG ");
    fw.send("av-startstop 1");
    ASSERT_TRUE(a.wait_log_count("bta_av_str_stopped", stops + 1, std::chrono::seconds(20))) << a.log();
    press("46");
    media_before = count(b.seen(), "avdt media handle=1");
    ASSERT_TRUE(a.wait_log_count("proc dm_pm_timer expires", idle + 1, std::chrono::seconds(20))) << a.log();
    press("46");
    media_after = count(b.seen(), "avdt media handle=1");
    sigs_after = count(fw.seen(), "SIG ");
    w.signal(SIGTERM);
    EXPECT_NE(w.wait(std::chrono::seconds(10)), -1);
  }
  EXPECT_EQ(media_after, media_before) << "B got packets after the stop";
  EXPECT_EQ(sigs_after, sigs_before) << "a signal after command 1";
  fw.close_stdin();
  EXPECT_EQ(fw.wait(std::chrono::seconds(30)), 0);

  // A's capture: every pass-through command B sent and A's response, in order, as B's lines
  // have them (tshark's AVRCP fields), and nothing malformed for tshark or btmon.
  ASSERT_EQ(run_command(capture + "00 00 00 00 wait 0x11ED 1 unregister TEST 2>&1", &said), 0) << said;
  const std::string cap = kit::vexd_capture_file(root_a);
  ASSERT_NE(cap, "") << "A wrote no capture";
  std::string text;
  run_command("tshark -r '" + cap + "' -Y 'btavrcp.opcode == 0x7c' -T fields -E separator=, -e hci_h4.direction "
              "-e btavrcp.ctype -e btavrcp.passthrough.operation -e btavrcp.passthrough.state 2>/dev/null",
              &text);
  std::vector<std::string> seen;
  {
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) seen.push_back(l);
  }
  EXPECT_EQ(seen, exchanges) << text;
  // A's log: the module hands the glue each command it accepted, in the capture's order.
  std::vector<std::string> accepted, handed;
  for (size_t k = 0; k + 1 < seen.size(); k += 2)
    if (seen[k + 1].compare(0, 10, "0x00,0x09,") == 0) accepted.push_back(seen[k].substr(10));
  {
    const std::regex cmd_line("BTA_AV_REMOTE_CMD_EVT  rc_id: x([0-9a-fA-F]+) key_state: ([0-9]+)");
    const std::string log = a.log();
    for (std::sregex_iterator m(log.begin(), log.end(), cmd_line), end; m != end; ++m) {
      char l[16];
      std::snprintf(l, sizeof(l), "0x%02lx,0x%02lx", std::strtoul((*m)[1].str().c_str(), nullptr, 16),
                    std::strtoul((*m)[2].str().c_str(), nullptr, 10));
      handed.push_back(l);
    }
  }
  EXPECT_FALSE(accepted.empty());
  EXPECT_EQ(handed, accepted);
  kit::expect_clean_capture(cap);
  // Command 1 in A's capture: from A's last Start on, its accept and media (the packets
  // already on their way may still pass the first PAUSE exchange); after that exchange only
  // the second one, no media, and no AVDTP message at all after the accept.
  std::string frames;
  run_command("tshark -r '" + cap + "' -Y 'btavdtp || rtp || btavrcp.opcode == 0x7c' -T fields -E separator=, "
              "-e hci_h4.direction -e btavdtp.signal_id -e btavdtp.message_type -e rtp.seq "
              "-e btavrcp.passthrough.operation 2>/dev/null", &frames);
  std::string kinds;  // D an AVDTP message, r a media packet, c an AVRCP pass-through frame
  size_t last_start = std::string::npos;
  {
    std::istringstream in(frames);
    for (std::string l; std::getline(in, l);) {
      if (l.empty()) continue;
      std::vector<std::string> f;
      std::istringstream fl(l);
      for (std::string x; std::getline(fl, x, ',');) f.push_back(x);
      f.resize(5);
      if (f[0] == "0x00" && f[1] == "0x07" && f[2] == "0x00") last_start = kinds.size();
      kinds += !f[4].empty() ? 'c' : !f[3].empty() ? 'r' : 'D';
    }
  }
  ASSERT_NE(last_start, std::string::npos) << frames;
  const std::string tail = kinds.substr(last_start);
  EXPECT_EQ(tail.compare(0, 3, "DDr"), 0) << frames;
  EXPECT_EQ(tail.find('D', 2), std::string::npos) << "an AVDTP message after the Start\n" << frames;
  size_t first_pause = 0;  // the end of the first PAUSE exchange's four frames
  for (int c = 0; c < 4 && first_pause != std::string::npos; ++c) first_pause = tail.find('c', first_pause + (c > 0));
  ASSERT_NE(first_pause, std::string::npos) << frames;
  EXPECT_EQ(tail.substr(first_pause + 1), "cccc") << "media after the stop\n" << frames;

  if (!skipped.empty()) {
    std::printf("real uinput step skipped: %s (the recorder's steps ran)\n", skipped.c_str());
    RecordProperty("real_uinput", "skipped: " + skipped);
  }
}

}  // namespace
