// vexd's A2DP source against a sink on the layers themselves: vexd A (its own namespace,
// driven only through vexctl) opens a stream to stack shell B (an AVDTP sink with every SBC
// option, bit pool 2-53, and its A2DP sink record): B is asked the configuration the call-outs
// chose, and the framework gets signal 60 with the PCM socket's path; 10 s of tones through
// the socket reach B as an SBC stream (A's capture, B's CRC-32, sbcinfo, sbcdec and SNR); the
// writer's close suspends; suspend by command 2 and by B, a new writer's start; a disconnect
// closes. tshark and btmon read A's capture: nothing malformed, AVDTP and RTP as B saw them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kit_capture.h"
#include "kit_hex.h"
#include "kit_process.h"
#include "kit_sbc.h"
#include "platform_tree.h"
#include "shell_crc32.h"

using kit::field;

namespace {

unsigned num(const std::string &line, const std::string &key) {
  return static_cast<unsigned>(std::strtoul(field(line, key).c_str(), nullptr, 0));
}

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
  // A's btsnoop capture, asked for as a test-mode client does.
  const std::string capture = "nsenter -t " + std::to_string(a.pid()) + " -n '" + build_path("tools/vexctl/vexctl") +
                              "' -t 30000 attach TEST send 0x1165 ";
  std::string said;
  ASSERT_EQ(run_command(capture + "01 00 00 00 wait 0x11ED 1 unregister TEST 2>&1", &said), 0) << said;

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

  // A writer on the PCM socket: 10 s of docs/sbc.md's tones start the stream (signal 4); its
  // close suspends it (15). B's media packets and A's capture carry the SBC stream.
  const std::vector<int16_t> tone = kit::sbc_tones(10, 44100);
  std::vector<std::string> media;
  {
    const std::string pcm = tree.root() + "/tone.raw";
    std::ofstream f(pcm, std::ios::binary);
    for (int16_t v : tone) {
      const char le[2] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
      f.write(le, 2);
    }
    f.close();
    kit::Process play;
    spec.err_file = tree.root() + "/play.err";
    spec.env = {{"PLATFORM_ROOT", root_a}};  // the socket lives in A's tree
    spec.argv = argv("attach DTUN pcm " + pcm + " wait AV_EVENT event=4 1 wait AV_EVENT event=15 1 unregister DTUN");
    ASSERT_TRUE(play.start(spec));
    EXPECT_NE(b.expect("avdt cb handle=1 event=START_IND", std::chrono::seconds(40)), "");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_NE(b.expect("avdt cb handle=1 event=SUSPEND_IND", std::chrono::seconds(60)), "");
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Every packet B got came before its suspend.
    for (std::string m; !(m = b.expect("avdt media handle=1", std::chrono::seconds(2))).empty();) media.push_back(m);
    std::printf("pace: %.0f ms of PCM sent in %.0f ms from start to suspend, %zu packets\n",
                1000.0 * double(tone.size() / 2) / 44100.0, wall * 1000, media.size());
    EXPECT_EQ(play.wait(std::chrono::milliseconds(kStepMs + 10000)), 0);
    play.expect("\x01", std::chrono::milliseconds(5000));
    std::string o;
    for (const auto &l : play.seen()) o += l + "\n";
    std::ifstream ef(tree.root() + "/play.err");
    const std::string err((std::istreambuf_iterator<char>(ef)), std::istreambuf_iterator<char>());
    const std::string log = a.log();
    EXPECT_NE(o.find("PCM " + std::to_string(tone.size() * 2) + " bytes written to /data/inc_data_path, closed"),
              std::string::npos)
        << o << err << log.substr(log.size() > 5000 ? log.size() - 5000 : 0);
    EXPECT_NE(o.find("SIG AV_EVENT addr=" + peer + " event=4 what=start status=0"), std::string::npos) << o;
    EXPECT_NE(o.find("SIG AV_EVENT addr=" + peer + " event=15 what=suspend status=0"), std::string::npos) << o;
  }
  ASSERT_FALSE(media.empty()) << "no media packet reached the sink";
  // RTP at B: payload type 96, sequence numbers contiguous.
  for (size_t k = 0; k < media.size(); ++k) {
    EXPECT_EQ(field(media[k], "pt"), "96") << media[k];
    if (k > 0) {
      EXPECT_EQ(num(media[k], "seq"), (num(media[k - 1], "seq") + 1) & 0xFFFF) << media[k];
    }
  }
  // The framework in a vexctl shell holding DTUN (its signals printed as they come), each
  // writer a vexctl of its own that only writes the socket.
  kit::Process fw;
  {
    kit::Process::Spec fs = spec;
    fs.argv = argv("shell");
    fs.err_file = tree.root() + "/fw.err";
    fs.stdin_pipe = true;
    ASSERT_TRUE(fw.start(fs));
  }
  fw.send("attach DTUN");
  ASSERT_NE(fw.expect("REGISTER DTUN", std::chrono::seconds(30)), "");
  fw.send("framework ssp=accept authorize=accept");
  const std::string sig = "SIG AV_EVENT addr=" + peer + " event=";
  auto fw_sig = [&](const std::string &what) {
    const std::string l = fw.expect(sig + what, std::chrono::seconds(40));
    EXPECT_NE(l, "") << "the framework got no " << what << "\n" << a.log().substr(a.log().size() > 4000 ? a.log().size() - 4000 : 0);
  };
  const std::string tone1 = tree.root() + "/tone1.raw";
  std::filesystem::copy_file(tree.root() + "/tone.raw", tone1);
  std::filesystem::resize_file(tone1, 176400);  // 1 s
  auto writer = [&](kit::Process &w, const std::string &file, const std::string &name) {
    kit::Process::Spec ws = spec;
    ws.argv = argv("pcm " + file);
    ws.err_file = tree.root() + "/" + name + ".err";
    ASSERT_TRUE(w.start(ws));
  };
  auto err_of = [&](const std::string &name) {
    std::ifstream ef(tree.root() + "/" + name + ".err");
    return std::string((std::istreambuf_iterator<char>(ef)), std::istreambuf_iterator<char>());
  };
  {
    // Command 2 while streaming: Suspend, signal 15, the writer's socket closed.
    kit::Process w;
    writer(w, tree.root() + "/tone.raw", "w2");
    EXPECT_NE(b.expect("avdt cb handle=1 event=START_IND", std::chrono::seconds(40)), "");
    fw_sig("4 what=start status=0");
    fw.send("av-startstop 2");
    EXPECT_NE(b.expect("avdt cb handle=1 event=SUSPEND_IND", std::chrono::seconds(40)), "");
    fw_sig("15 what=suspend status=0");
    EXPECT_EQ(w.wait(std::chrono::seconds(30)), 4) << err_of("w2");
    EXPECT_NE(err_of("w2").find("the daemon closed the socket"), std::string::npos) << err_of("w2");
  }
  {
    // The next writer starts the stream again (Start, signal 4); its close suspends (15).
    kit::Process w;
    writer(w, tone1, "w3");
    EXPECT_NE(b.expect("avdt cb handle=1 event=START_IND", std::chrono::seconds(40)), "");
    fw_sig("4 what=start status=0");
    EXPECT_EQ(w.wait(std::chrono::seconds(30)), 0) << err_of("w3");
    EXPECT_NE(b.expect("avdt cb handle=1 event=SUSPEND_IND", std::chrono::seconds(40)), "");
    fw_sig("15 what=suspend status=0");
  }
  {
    // B suspends a stream: signal 15; a new writer is closed without a start.
    kit::Process w;
    writer(w, tree.root() + "/tone.raw", "w4");
    EXPECT_NE(b.expect("avdt cb handle=1 event=START_IND", std::chrono::seconds(40)), "");
    fw_sig("4 what=start status=0");
    EXPECT_EQ(b.cmd("avdt suspend 1", "avdt suspend"), "avdt suspend status=0");
    fw_sig("15 what=suspend status=0");
    EXPECT_NE(w.wait(std::chrono::seconds(30)), -1) << err_of("w4");
    kit::Process w2;
    writer(w2, tree.root() + "/tone.raw", "w5");
    EXPECT_EQ(w2.wait(std::chrono::seconds(30)), 4) << err_of("w5");
    EXPECT_NE(err_of("w5").find("the daemon closed the socket"), std::string::npos) << err_of("w5");
  }
  // The framework's disconnect: B sees the close, the framework signal 3.
  fw.send("av-disc " + addr_b);
  EXPECT_NE(b.expect("avdt cb handle=1 event=CLOSE_IND", std::chrono::seconds(40)), "");
  fw_sig("3 what=close status=0");
  {
    // The PCM socket is gone: nothing listens at its path after the close.
    const int c = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(c, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    const std::string path = root_a + "/data/inc_data_path";
    ASSERT_LT(path.size(), sizeof(sa.sun_path));
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    EXPECT_NE(connect(c, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0) << "a writer still connects";
    close(c);
  }

  // B's own Set Configuration at 48 kHz, outside A's capability: refused, category 7 (codec),
  // the check's code for the frequency. B pairs again (A's framework accepts).
  const std::string addr_a = field(cfm, "addr");
  ASSERT_EQ(addr_a.size(), 17u) << cfm;
  EXPECT_EQ(b.cmd("avdt discover " + addr_a, "avdt discover"), "avdt discover status=0");
  const std::string again = b.expect("dm SP_CFM_REQ", std::chrono::seconds(40));
  if (!again.empty()) b.cmd("dm confirm " + addr_a + " yes", "dm confirm");
  const std::string src = b.expect("avdt sep seid=", std::chrono::seconds(40));
  EXPECT_EQ(field(src, "tsep"), "0") << "A's end point is a source: " << src;
  EXPECT_EQ(b.cmd("avdt open 1 " + addr_a + " " + field(src, "seid") + " codec 06000011150235", "avdt open"),
            "avdt open status=0");
  EXPECT_EQ(b.expect("avdt cb handle=1 event=OPEN_CFM", std::chrono::seconds(40)),
            "avdt cb handle=1 event=OPEN_CFM err=0xC4 param=7");
  fw.close_stdin();  // the shell unregisters DTUN at its end
  EXPECT_EQ(fw.wait(std::chrono::seconds(30)), 0);

  // A's capture: the SBC payloads it sent, read by tshark (the SBC dissector off: plain data
  // after the RTP header), are B's stream byte for byte and decode to the tones.
  ASSERT_EQ(run_command(capture + "00 00 00 00 wait 0x11ED 1 unregister TEST 2>&1", &said), 0) << said;
  const std::string cap = kit::vexd_capture_file(root_a);
  ASSERT_NE(cap, "") << "A wrote no capture";
  std::string text;
  run_command("tshark -r '" + cap + "' --disable-protocol sbc -Y 'rtp && hci_h4.direction == 0' -T fields -e data.data 2>/dev/null",
              &text);
  std::vector<std::vector<uint8_t>> payloads;
  {
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) payloads.push_back(kit::unhex(l));
  }
  // The first stream's packets come first; the later streams' follow.
  ASSERT_GE(payloads.size(), media.size()) << "A's capture and B's packets";
  // tshark's RTP fields of the first stream are B's.
  {
    std::string rtp;
    run_command("tshark -r '" + cap + "' -Y 'rtp && hci_h4.direction == 0' -T fields -E separator=, -e rtp.seq "
                "-e rtp.timestamp -e rtp.p_type 2>/dev/null", &rtp);
    std::istringstream in(rtp);
    std::string l;
    for (size_t k = 0; k < media.size() && std::getline(in, l); ++k)
      EXPECT_EQ(l, field(media[k], "seq") + "," + field(media[k], "ts") + ",96") << k;
  }
  // Nothing malformed for tshark or btmon; A's AVDTP commands: configuration, open, then the
  // four streams' starts and suspends (the last one B's), and the close.
  kit::expect_clean_capture(cap);
  std::string signals_sent, got;
  run_command("tshark -r '" + cap + "' -Y 'btavdtp.message_type == 0 && hci_h4.direction == 0' -T fields "
              "-e btavdtp.signal_id 2>/dev/null", &signals_sent);
  EXPECT_NE(signals_sent.find("0x03\n0x06\n0x07\n0x09\n0x07\n0x09\n0x07\n0x09\n0x07\n0x08\n"), std::string::npos) << signals_sent;
  run_command("tshark -r '" + cap + "' -Y 'btavdtp.message_type == 0 && hci_h4.direction == 1' -T fields "
              "-e btavdtp.signal_id 2>/dev/null", &got);
  EXPECT_EQ(got, "0x09\n0x01\n0x03\n") << "B's commands: its suspend, then its discovery and configuration";
  // The SEIDs of both Set Configurations: A's names B's sink (as B's answer to A's discovery
  // gives it) and A's source (as B's own discovery printed it); B's names them the other way.
  std::string b_sink, cfg_seids;
  run_command("tshark -r '" + cap + "' -Y 'btavdtp.signal_id == 0x01 && btavdtp.message_type == 2 && "
              "hci_h4.direction == 1' -T fields -e btavdtp.sep_seid 2>/dev/null", &b_sink);
  if (!b_sink.empty() && b_sink.back() == '\n') b_sink.pop_back();
  run_command("tshark -r '" + cap + "' -Y 'btavdtp.signal_id == 0x03 && btavdtp.message_type == 0' -T fields "
              "-E separator=, -e hci_h4.direction -e btavdtp.acp_seid -e btavdtp.int_seid 2>/dev/null", &cfg_seids);
  const std::string a_src = field(src, "seid");
  EXPECT_EQ(cfg_seids, "0x00," + b_sink + "," + a_src + "\n0x01," + a_src + "," + b_sink + "\n")
      << "B's sink " << b_sink << ", A's source " << a_src;
  std::string sbc_fields;
  run_command("tshark -r '" + cap + "' -Y 'btavdtp.signal_id == 0x03 && btavdtp.message_type == 0' -V 2>/dev/null | "
              "grep -E 'Sampling Frequency|Channel Mode|Block Length|Subbands|Allocation Method|Bitpool'", &sbc_fields);
  // The SBC fields of A's Set Configuration as tshark reads them.
  for (const char *want : {"Sampling Frequency 44100 Hz: True", "Channel Mode Joint Stereo: True",
                           "Block Length 16: True", "Subbands 8: True", "Allocation Method Loudness: True",
                           "Minimum Bitpool: 2", "Maximum Bitpool: 53"})
    EXPECT_NE(sbc_fields.find(want), std::string::npos) << want << "\n" << sbc_fields;
  // 20 frames a 10240-byte buffer (the short rest of the PCM is dropped); packets of 7 frames
  // (B's MTU 672 over the 90-byte estimate at bitpool 35), each buffer's rest in one.
  const unsigned frame_len = 83;  // 44.1 kHz joint stereo 16/8 at bitpool 35
  const unsigned want_frames = 20 * unsigned(tone.size() * 2 / 10240);
  uint32_t crc = 0;
  std::vector<uint8_t> sbc;
  unsigned frames = 0, in_buffer = 0;
  const unsigned ts0 = num(media.front(), "ts");
  for (size_t k = 0; k < media.size(); ++k) {
    const std::vector<uint8_t> &pl = payloads[k];
    ASSERT_GT(pl.size(), 1u) << k;
    const unsigned n = pl[0] & 0x0F;
    EXPECT_EQ(n, std::min(7u, 20 - in_buffer)) << "packet " << k;
    EXPECT_EQ(pl.size() - 1, size_t(n) * frame_len) << "packet " << k;
    EXPECT_EQ(num(media[k], "len"), pl.size()) << media[k];
    EXPECT_EQ(num(media[k], "ts") - ts0, frames * 128) << media[k];  // 128 samples a frame
    in_buffer = (in_buffer + n) % 20;
    frames += n;
    crc = crc32_add(crc, pl.data(), pl.size());
    sbc.insert(sbc.end(), pl.begin() + 1, pl.end());
  }
  EXPECT_EQ(frames, want_frames);
  char want_crc[16];
  std::snprintf(want_crc, sizeof(want_crc), "%08X", crc);
  EXPECT_EQ(field(media.back(), "crc"), want_crc) << "B's CRC-32 of the payloads";
  const std::string dir = tree.root();
  {
    std::ofstream f(dir + "/a.sbc", std::ios::binary);
    f.write(reinterpret_cast<const char *>(sbc.data()), static_cast<std::streamsize>(sbc.size()));
  }
  std::string info;
  ASSERT_EQ(run_command("sbcinfo " + dir + "/a.sbc 2>&1", &info), 0) << info;
  EXPECT_EQ(kit::sbcinfo_missing(info, 35, want_frames), std::vector<std::string>{}) << info;
  std::string dec;
  ASSERT_EQ(run_command("sbcdec -f " + dir + "/a.au " + dir + "/a.sbc 2>&1", &dec), 0) << dec;
  const std::vector<int16_t> decoded = kit::read_au(dir + "/a.au");
  EXPECT_EQ(decoded.size(), size_t(want_frames) * 128 * 2);
  const std::vector<int16_t> sent(tone.begin(), tone.begin() + long(want_frames) * 128 * 2);
  const double snr = kit::sbc_snr_db(sent, decoded, 44100);
  std::printf("SNR of vexd's stream of the tones at bitpool 35: %.2f dB\n", snr);
  EXPECT_GE(snr, 53.25 - 0.5);
  EXPECT_EQ(a.stop(SIGTERM), 0) << a.log();
}

}  // namespace
