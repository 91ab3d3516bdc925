// vexd's A2DP source against a sink on the layers themselves: vexd A (its own namespace,
// driven only through vexctl) opens a stream to stack shell B (an AVDTP sink with every SBC
// option, bit pool 2-53, and its A2DP sink record): B is asked the configuration the call-outs
// chose, and the framework gets signal 60 with the PCM socket's path; a disconnect closes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kit_process.h"
#include "platform_tree.h"

using kit::field;

namespace {

constexpr int kStepMs = 40000;

TEST(A2dpVexdSystem, OpenSignalsThePcmSocketAndDisconnectCloses) {
  kit::Btvirt btvirt;
  ASSERT_TRUE(btvirt.ok()) << "btvirt (bluez-test-tools) is needed";
  PlatformTree tree;
  const std::string root_a = tree.root() + "/A", dir_b = tree.root() + "/B";
  kit::lay_vexd_tree(root_a);
  std::filesystem::create_directories(root_a + "/mnt/sdcard");
  std::filesystem::create_directories(dir_b + "/mnt/sdcard");
  std::ofstream(root_a + "/dev/__properties__/service.zelk.bt.activation") << "1";
  std::ofstream(root_a + "/dev/uinput") << "";
  kit::Bridge bridge_a(btvirt.socket_path(), root_a + "/ttyBT");
  kit::Bridge bridge_b(btvirt.socket_path(), tree.root() + "/ttyB");
  ASSERT_TRUE(bridge_a.ok() && bridge_b.ok());

  // B: application-layer mode for the pairing, the sink on AVDTP itself.
  kit::StackShell b(tree.root() + "/ttyB", dir_b);
  ASSERT_NE(b.expect("ready", std::chrono::seconds(60)), "");
  EXPECT_EQ(b.cmd("dm enable", "dm enable"), "dm enable status=0");
  const std::string addr_b = field(b.expect("dm ENABLE", std::chrono::seconds(60)), "addr");
  ASSERT_EQ(addr_b.size(), 17u);
  std::string peer = addr_b;  // as vexctl prints it
  for (char &c : peer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(b.cmd("dm visible 2 1", "dm visible"), "dm visible posted");
  EXPECT_EQ(b.cmd("avdt reg 672 4 4 10 0", "avdt reg"), "avdt reg status=0");
  EXPECT_EQ(b.cmd("avdt sep snk", "avdt sep"), "avdt sep handle=1 status=0");
  EXPECT_EQ(field(b.cmd("a2d record 110B 0001 Sink Maker", "a2d record"), "status"), "0");
  EXPECT_EQ(b.cmd("sync", "sync started"), "sync started status=1");
  ASSERT_NE(b.expect("sync done"), "");

  kit::Vexd::Options opt;
  opt.root = root_a;
  opt.tty = root_a + "/ttyBT";
  opt.args = {"-hb", "921600"};
  kit::Vexd a(opt);
  ASSERT_TRUE(a.wait_prop("service.zelk.bt.srv_active", "1", std::chrono::seconds(60))) << a.log();
  ASSERT_TRUE(a.wait_log("Advanced Audio enabled", std::chrono::seconds(60))) << a.log();
  ASSERT_TRUE(a.wait_log("AVRCP enabled")) << "the plain file at /dev/uinput is the recorder";

  auto argv = [&](const std::string &args) {
    std::vector<std::string> v{"nsenter", "-t", std::to_string(a.pid()), "-n",
                               build_path("tools/vexctl/vexctl"), "-t", std::to_string(kStepMs)};
    std::istringstream in(args);
    for (std::string w; in >> w;) v.push_back(w);
    return v;
  };
  kit::Process ctl;
  kit::Process::Spec spec;
  spec.argv = argv("framework ssp=accept av-open " + addr_b + " wait AV_EVENT event=2 1 unregister DTUN");
  spec.lines = true;
  ASSERT_TRUE(ctl.start(spec));
  // B confirms the pairing and accepts the configuration A's call-outs chose.
  const std::string cfm = b.expect("dm SP_CFM_REQ", std::chrono::seconds(40));
  if (!cfm.empty()) b.cmd("dm confirm " + field(cfm, "addr") + " yes", "dm confirm");
  EXPECT_EQ(b.expect("avdt cfg handle=1", std::chrono::seconds(40)),
            "avdt cfg handle=1 psc=0x0002 codec=06000021150235");
  EXPECT_EQ(b.cmd("avdt answer config 1 accept", "avdt answer"), "avdt answer status=0");
  EXPECT_NE(b.expect("avdt open handle=1", std::chrono::seconds(40)), "");
  EXPECT_EQ(ctl.wait(std::chrono::milliseconds(kStepMs + 10000)), 0);
  ctl.expect("\x01", std::chrono::milliseconds(5000));
  std::string out;
  for (const auto &l : ctl.seen()) out += l + "\n";
  EXPECT_NE(out.find("SIG AV_EVENT addr=" + peer + " event=2 what=open status=0 path=\"/data/inc_data_path\""),
            std::string::npos)
      << out << a.log().substr(a.log().size() > 6000 ? a.log().size() - 6000 : 0);
  struct stat st {};
  EXPECT_EQ(stat((root_a + "/data/inc_data_path").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));

  // A writer on the PCM socket: the stream starts (signal 4); its close suspends it (15).
  {
    const std::string pcm = tree.root() + "/tone.raw";
    std::ofstream f(pcm, std::ios::binary);
    for (int i = 0; i < 44100; ++i) {
      const auto l = static_cast<int16_t>(16384 * std::sin(2 * M_PI * 1000 * i / 44100.0));
      const auto r = static_cast<int16_t>(16384 * std::sin(2 * M_PI * 7000 * i / 44100.0));
      f.write(reinterpret_cast<const char *>(&l), 2);
      f.write(reinterpret_cast<const char *>(&r), 2);
    }
    f.close();
    kit::Process play;
    spec.err_file = tree.root() + "/play.err";
    spec.env = {{"PLATFORM_ROOT", root_a}};  // the socket lives in A's tree
    spec.argv = argv("attach DTUN pcm " + pcm + " wait AV_EVENT event=4 1 wait AV_EVENT event=15 1 unregister DTUN");
    ASSERT_TRUE(play.start(spec));
    EXPECT_NE(b.expect("avdt cb handle=1 event=START_IND", std::chrono::seconds(40)), "");
    // The encoded tone goes on the air: the sink receives media packets.
    const std::string media = b.expect("avdt media handle=1", std::chrono::seconds(40));
    EXPECT_NE(media, "") << "no media packet reached the sink";
    EXPECT_EQ(field(media, "pt"), "96") << media;
    EXPECT_NE(b.expect("avdt cb handle=1 event=SUSPEND_IND", std::chrono::seconds(40)), "");
    EXPECT_EQ(play.wait(std::chrono::milliseconds(kStepMs + 10000)), 0);
    play.expect("\x01", std::chrono::milliseconds(5000));
    std::string o;
    for (const auto &l : play.seen()) o += l + "\n";
    std::ifstream ef(tree.root() + "/play.err");
    const std::string err((std::istreambuf_iterator<char>(ef)), std::istreambuf_iterator<char>());
    const std::string log = a.log();
    EXPECT_NE(o.find("PCM 176400 bytes written to /data/inc_data_path, closed"), std::string::npos)
        << o << err << log.substr(log.size() > 5000 ? log.size() - 5000 : 0);
    EXPECT_NE(o.find("SIG AV_EVENT addr=" + peer + " event=4 what=start status=0"), std::string::npos) << o;
    EXPECT_NE(o.find("SIG AV_EVENT addr=" + peer + " event=15 what=suspend status=0"), std::string::npos) << o;
  }

  // The framework's disconnect: B sees the close, the framework signal 3.
  kit::Process disc;
  spec.argv = argv("av-disc " + addr_b + " wait AV_EVENT event=3 1 unregister DTUN");
  ASSERT_TRUE(disc.start(spec));
  EXPECT_NE(b.expect("avdt cb handle=1 event=CLOSE_IND", std::chrono::seconds(40)), "");
  EXPECT_EQ(disc.wait(std::chrono::milliseconds(kStepMs + 10000)), 0);
  disc.expect("\x01", std::chrono::milliseconds(5000));
  std::string out2;
  for (const auto &l : disc.seen()) out2 += l + "\n";
  EXPECT_NE(out2.find("SIG AV_EVENT addr=" + peer + " event=3 what=close status=0"), std::string::npos) << out2;
  EXPECT_EQ(a.stop(SIGTERM), 0) << a.log();
}

}  // namespace
