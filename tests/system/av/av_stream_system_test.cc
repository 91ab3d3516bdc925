// Streaming from the AV module (shell A, application-layer mode, its test source encoding
// docs/sbc.md's tones with our SBC encoder) to a sink on the layers themselves (shell B):
// the media packets as B receives them and as tshark reads A's capture, the SBC stream that
// sbcinfo and sbcdec read back, stopping and suspending, and a reconfiguration.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kit_process.h"
#include "kit_sbc.h"
#include "kit_shell_pair.h"
#include "shell_crc32.h"

using kit::field;

namespace {

constexpr std::chrono::seconds kTone{40};  // a paced 10 s tone on a loaded machine

unsigned num(const std::string &line, const std::string &key) {
  return static_cast<unsigned>(std::strtoul(field(line, key).c_str(), nullptr, 0));
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

std::vector<uint8_t> unhex(const std::string &h) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i + 1 < h.size(); i += 2) {
    if (h[i] == ':') ++i;
    v.push_back(static_cast<uint8_t>(std::strtoul(h.substr(i, 2).c_str(), nullptr, 16)));
  }
  return v;
}

// The media payloads A sent (after the RTP header) as tshark reads A's capture, in hex.
std::vector<std::string> payloads_sent(const std::string &cap) {
  // With the SBC dissector off, the bytes after the RTP header are plain data.
  std::string text;
  run_command("tshark -r " + cap + " --disable-protocol sbc -Y 'rtp && hci_h4.direction == 0' -T fields -e data.data 2>/dev/null",
              &text);
  return lines_of(text);
}

// The SBC frames of payloads [from, to) (each after its one-byte payload header) as a file.
void write_sbc(const std::vector<std::string> &payloads, size_t from, size_t to, const std::string &path) {
  std::ofstream f(path, std::ios::binary);
  for (size_t k = from; k < to && k < payloads.size(); ++k) {
    const std::vector<uint8_t> b = unhex(payloads[k]);
    if (b.size() > 1) f.write(reinterpret_cast<const char *>(b.data() + 1), static_cast<std::streamsize>(b.size() - 1));
  }
}

// "SENT|RECV label message-type signal" per AVDTP signal, from the decoder's lines in a
// shell's log, and the same from tshark's fields of its capture.
std::string avdt_log_lines(const std::string &log_path) {
  static const std::regex re(R"(AVDTP (SENT|RECV) CTRL msg - label: 0x([0-9a-f]+), [^(]*\(\d\) pkt, [^(]*\((\d)\) msg, [^(]*\((\d+)\) signal id)");
  std::ifstream f(log_path);
  std::string out;
  std::smatch m;
  for (std::string l; std::getline(f, l);) {
    if (!std::regex_search(l, m, re)) continue;
    out += m[1].str() + " " + std::to_string(std::stoul(m[2].str(), nullptr, 16)) + " " + m[3].str() + " " + m[4].str() + "\n";
  }
  return out;
}
std::string avdt_tshark_lines(const std::string &cap) {
  std::string text;
  run_command("tshark -r " + cap + " -Y btavdtp.signal_id -T fields -E separator=/t -e hci_h4.direction" +
                  " -e btavdtp.transaction -e btavdtp.message_type -e btavdtp.signal_id 2>/dev/null",
              &text);
  std::string out;
  for (const std::string &l : lines_of(text)) {
    std::istringstream in(l);
    std::string v[4];
    for (std::string &x : v) std::getline(in, x, '\t');
    out += std::string(std::stoul(v[0], nullptr, 0) == 0 ? "SENT" : "RECV") + " " + std::to_string(std::stoul(v[1], nullptr, 0)) + " " +
           std::to_string(std::stoul(v[2], nullptr, 0)) + " " + std::to_string(std::stoul(v[3], nullptr, 0)) + "\n";
  }
  return out;
}

struct Step {
  const char *line, *prefix, *want;
};

// One line to a shell (or none) and the line awaited: no line, only the prefix awaited; no
// want, any line with the prefix.
struct ShellStep {
  kit::StackShell *shell;
  std::string line, prefix, want;
};
template <size_t N>
void run_steps(const ShellStep (&steps)[N]) {
  for (const ShellStep &st : steps) {
    const std::string got = st.line.empty() ? st.shell->expect(st.prefix) : st.shell->cmd(st.line, st.prefix);
    if (st.want.empty())
      EXPECT_NE(got, "") << st.prefix;
    else
      EXPECT_EQ(got, st.want);
  }
}

// Each shell connectable with page scan on before any pages; A the source with `features`
// (no remote control by default), with `channels` audio channels (0x41, 0x42);
// `codec` lines ("cap HEX", "pref HEX") set A's end point before it registers.
void bring_up(kit::ShellPair &p, const std::vector<kit::StackShell *> &shells, int channels = 1,
              const std::vector<std::string> &codec = {}, unsigned features = 0) {
  const Step up[] = {{"dm visible 2 1", "dm visible", "dm visible posted"},
                     {"dm up", "dm up", "dm up=1"},
                     {"sync", "sync started", "sync started status=1"},
                     {"", "sync done", "sync done"}};
  for (kit::StackShell *s : shells)
    for (const Step &st : up) EXPECT_EQ(*st.line ? s->cmd(st.line, st.prefix) : s->expect(st.prefix), st.want);
  char enable[48], enabled[48];
  std::snprintf(enable, sizeof(enable), "av enable 0 %x", features);
  std::snprintf(enabled, sizeof(enabled), "av cb event=ENABLE features=0x%04x", features);
  EXPECT_EQ(p.a->cmd(enable, "av cb event=ENABLE"), enabled);
  for (const std::string &c : codec) EXPECT_EQ(field(p.a->cmd("av " + c, "av " + c.substr(0, c.find(' '))), "status"), "0") << c;
  for (int i = 0; i < channels; ++i)
    EXPECT_EQ(p.a->cmd("av register 40 Audio-Source 7", "av cb event=REGISTER"),
              "av cb event=REGISTER chnl=0x40 hndl=0x4" + std::to_string(i + 1) + " app_id=7 status=0");
}

// A full SBC sink on `sink`, opened by A's channel `hndl`; the MTU A's source got.
unsigned open_sink(kit::ShellPair &p, kit::StackShell &sink, const std::string &addr, const std::string &hndl) {
  EXPECT_EQ(sink.cmd("avdt reg 672 4 4 10 0", "avdt reg"), "avdt reg status=0");
  EXPECT_EQ(sink.cmd("avdt sep snk", "avdt sep"), "avdt sep handle=1 status=0");
  EXPECT_EQ(field(sink.cmd("a2d record 110B 0001 Sink Maker", "a2d record"), "status"), "0");
  EXPECT_EQ(p.a->cmd("av open " + addr + " " + hndl + " 0 0", "av open"), "av open");
  EXPECT_NE(p.a->expect("dm SP_CFM_REQ addr=" + addr), "");
  EXPECT_NE(sink.expect("dm SP_CFM_REQ addr=" + p.addr_a), "");
  EXPECT_NE(p.a->cmd("dm confirm " + addr + " yes", "dm confirm"), "");
  EXPECT_NE(sink.cmd("dm confirm " + p.addr_a + " yes", "dm confirm"), "");
  EXPECT_NE(sink.expect("avdt cfg handle=1"), "");
  EXPECT_EQ(sink.cmd("avdt answer config 1 accept", "avdt answer"), "avdt answer status=0");
  EXPECT_EQ(field(p.a->expect("av cb event=OPEN hndl=0x" + hndl), "status"), "0");
  EXPECT_NE(sink.expect("avdt open handle=1"), "");
  return num(p.a->expect("av co open hndl=0x" + hndl), "mtu");
}

class AvStream : public ::testing::Test {
 protected:
  // Both up, A's source registered, B a full SBC sink, A opened to B.
  void SetUp() override {
    ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
    ASSERT_TRUE(p.start_app_layer());
    bring_up(p, {p.a.get(), p.b.get()}, 1);
    mtu = open_sink(p, *p.b, p.addr_b, "41");
    src = p.a->expect("av src hndl=0x41");
    EXPECT_EQ(field(src, "rate"), "44100") << src;
    EXPECT_EQ(field(src, "bitpool"), "53") << src;
  }

  // Starts A's stream to the end of the tone; B's media lines.
  std::vector<std::string> stream_tone(double seconds) {
    EXPECT_EQ(p.a->cmd("av source tone 1000 7000 " + std::to_string(seconds), "av source"), "av source tone status=0");
    EXPECT_EQ(p.a->cmd("av start", "av start"), "av start");
    EXPECT_EQ(p.a->expect("av cb event=START"), "av cb event=START hndl=0x41 status=0 initiator=1 suspending=0");
    const std::string done = p.a->expect("av src done", kTone);
    EXPECT_NE(done, "");
    const unsigned packets = num(done, "packets");
    std::vector<std::string> media;
    for (unsigned k = 0; k < packets; ++k) {
      const std::string m = p.b->expect("avdt media handle=1");
      if (m.empty()) break;
      media.push_back(m);
    }
    EXPECT_EQ(media.size(), packets);
    last_frames = num(done, "frames");
    return media;
  }

  kit::ShellPair p;
  std::string src;
  unsigned mtu = 0;
  unsigned last_frames = 0;
};

// Steps: start, 10 s of tones, the RTP fields and frame counts at B and in A's capture; the
// payloads' CRC-32 and the SBC stream end to end (sbcinfo, sbcdec, SNR); stop and suspend.
TEST_F(AvStream, TonesEndToEndThenStopAndSuspend) {
  const std::vector<std::string> media = stream_tone(10);
  ASSERT_FALSE(media.empty());
  const unsigned frame_len = num(src, "frame_len");
  ASSERT_EQ(frame_len, 119u);  // 44.1 kHz joint stereo 16/8 at bitpool 53
  unsigned frames = 0;
  for (size_t k = 0; k < media.size(); ++k) {
    const std::string &m = media[k];
    EXPECT_EQ(field(m, "pt"), "96") << m;
    EXPECT_EQ(field(m, "m"), "0") << m;
    const unsigned len = num(m, "len");
    EXPECT_LE(len, mtu) << m;
    EXPECT_EQ((len - 1) % frame_len, 0u) << m;
    EXPECT_EQ(num(m, "ts"), frames * 128) << m;  // 128 samples a frame
    if (k > 0) {
      EXPECT_EQ(num(m, "seq"), (num(media[k - 1], "seq") + 1) & 0xFFFF) << m;
    }
    frames += (len - 1) / frame_len;
  }
  EXPECT_EQ(frames, last_frames);
  EXPECT_EQ(frames, (441000u + 127) / 128);  // every sample, the last frame filled up

  // Stop (suspend 0): STOP_EVT, no signal; B hears nothing more.
  EXPECT_EQ(p.a->cmd("av stop 0", "av cb event=STOP"), "av cb event=STOP hndl=0x41 initiator=1 status=0");
  // Start again and suspend (suspend 1): Suspend, SUSPEND_EVT.
  // The stream is still started at AVDTP: the start is done here, without a signal.
  EXPECT_EQ(p.a->cmd("av source tone 1000 7000 0.2", "av source"), "av source tone status=0");
  EXPECT_EQ(p.a->cmd("av start", "av cb event=START"), "av cb event=START hndl=0x41 status=0 initiator=0 suspending=0");
  EXPECT_EQ(p.a->cmd("av stop 1", "av cb event=SUSPEND"), "av cb event=SUSPEND hndl=0x41 initiator=1 status=0");
  EXPECT_NE(p.b->expect("avdt cb handle=1 event=SUSPEND_IND"), "");
  // B starts and suspends: A reports the peer's suspend (initiator 0).
  EXPECT_EQ(p.b->cmd("avdt start 1", "avdt start"), "avdt start status=0");
  EXPECT_EQ(p.a->expect("av cb event=START"), "av cb event=START hndl=0x41 status=0 initiator=0 suspending=0");
  // B suspends once its start is confirmed (before that A would refuse it, bad state).
  EXPECT_NE(p.b->expect("avdt cb handle=1 event=START_CFM err=0x00"), "");
  EXPECT_EQ(p.b->cmd("avdt suspend 1", "avdt suspend"), "avdt suspend status=0");
  EXPECT_EQ(p.a->expect("av cb event=SUSPEND"), "av cb event=SUSPEND hndl=0x41 initiator=0 status=0");

  // Another module's voice link (the SCO hook, module 6) suspends the started stream; its
  // end starts it again and the media resumes (a run of 0.5 s: its last packet 3 frames).
  const ShellStep sco[] = {
      {p.a.get(), "av source tone 1000 7000 0.5", "av source", "av source tone status=0"},
      {p.a.get(), "av start", "av cb event=START", "av cb event=START hndl=0x41 status=0 initiator=1 suspending=0"},
      {p.b.get(), "", "avdt cb handle=1 event=START_IND", ""},
      {p.a.get(), "dm hook sco_open 6 0 " + p.addr_b, "dm hook", "dm hook sco_open id=6 app=0"},
      {p.b.get(), "", "avdt cb handle=1 event=SUSPEND_IND", ""},
      {p.a.get(), "", "av cb event=SUSPEND", "av cb event=SUSPEND hndl=0x41 initiator=1 status=0"},
      {p.a.get(), "dm hook sco_close 6 0 " + p.addr_b, "dm hook", "dm hook sco_close id=6 app=0"},
      {p.b.get(), "", "avdt cb handle=1 event=START_IND", ""},
      {p.a.get(), "", "av cb event=START hndl=0x41 status=0", ""},
  };
  run_steps(sco);
  const std::string sco_done = p.a->expect("av src done", kTone);
  ASSERT_NE(sco_done, "");
  const std::string last_ts = std::to_string((num(sco_done, "packets") - 1) * 640);
  bool resumed = false;
  for (int k = 0; k < 400 && !resumed; ++k) {
    const std::string m = p.b->expect("avdt media handle=1");
    if (m.empty()) break;
    resumed = field(m, "ts") == last_ts && field(m, "len") == "358";
  }
  EXPECT_TRUE(resumed) << "the media after the voice link's end";
  EXPECT_EQ(p.a->cmd("av close 41", "av cb event=CLOSE"), "av cb event=CLOSE hndl=0x41");

  // Enabled again with 0x8000: the voice link leaves the stream alone, the run plays out.
  const ShellStep no_sco[] = {
      {p.a.get(), "av disable", "av disable", "av disable"},
      {p.a.get(), "av enable 0 8000", "av cb event=ENABLE", "av cb event=ENABLE features=0x8000"},
      {p.a.get(), "av register 40 Audio-Source 7", "av cb event=REGISTER",
       "av cb event=REGISTER chnl=0x40 hndl=0x41 app_id=7 status=0"},
      {p.a.get(), "av open " + p.addr_b + " 41 0 0", "av open", "av open"},
      {p.b.get(), "", "avdt cfg handle=1", ""},
      {p.b.get(), "avdt answer config 1 accept", "avdt answer", "avdt answer status=0"},
      {p.a.get(), "", "av cb event=OPEN hndl=0x41", ""},
      {p.a.get(), "av source tone 1000 7000 0.5", "av source", "av source tone status=0"},
      {p.a.get(), "av start", "av cb event=START", "av cb event=START hndl=0x41 status=0 initiator=1 suspending=0"},
      {p.a.get(), "dm hook sco_open 6 0 " + p.addr_b, "dm hook", "dm hook sco_open id=6 app=0"},
      {p.a.get(), "", "av src done", ""},
      {p.a.get(), "dm hook sco_close 6 0 " + p.addr_b, "dm hook", "dm hook sco_close id=6 app=0"},
      {p.a.get(), "av close 41", "av cb event=CLOSE", "av cb event=CLOSE hndl=0x41"},
  };
  run_steps(no_sco);
  EXPECT_EQ(p.a->cmd("av drops", "av drops"), "av drops none");

  p.expect_clean_captures();
  // The payloads tshark reads from A's capture, after the RTP header, make B's stream.
  const std::string cap_a = p.caps[0];
  const std::string rtp = "rtp && hci_h4.direction == 0";
  const std::vector<std::string> payloads = payloads_sent(cap_a);
  ASSERT_GE(payloads.size(), media.size());
  uint32_t crc = 0;
  std::vector<uint8_t> sbc;
  for (size_t k = 0; k < media.size(); ++k) {
    const std::vector<uint8_t> b = unhex(payloads[k]);
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b[0] & 0x0F, static_cast<int>((b.size() - 1) / frame_len)) << "the payload header's frame count";
    crc = crc32_add(crc, b.data(), b.size());
    sbc.insert(sbc.end(), b.begin() + 1, b.end());
  }
  char want[16];
  std::snprintf(want, sizeof(want), "%08X", crc);
  EXPECT_EQ(field(media.back(), "crc"), want);
  // RTP {payload type, sequence, time stamp, marker} as tshark reads them are B's.
  for (const char *f : {"rtp.p_type", "rtp.seq", "rtp.timestamp", "rtp.marker"}) {
    const std::vector<std::string> v = lines_of(kit::ShellPair::fields(cap_a, rtp, f));
    ASSERT_GE(v.size(), media.size()) << f;
    const char *key = f[4] == 'p' ? "pt" : f[4] == 's' ? "seq" : f[4] == 't' ? "ts" : "m";
    for (size_t k = 0; k < media.size(); ++k)
      ASSERT_EQ(std::strtoul(v[k].c_str(), nullptr, 0), num(media[k], key)) << f << " of packet " << k;
  }
  // Every AVDTP signal of A's decoder lines is the one tshark reads, in order.
  const std::string ours = avdt_log_lines(p.tree.root() + "/A/log");
  EXPECT_NE(ours, "");
  EXPECT_EQ(ours, avdt_tshark_lines(cap_a));

  const std::string dir = p.tree.root();
  {
    std::ofstream f(dir + "/a.sbc", std::ios::binary);
    f.write(reinterpret_cast<const char *>(sbc.data()), static_cast<std::streamsize>(sbc.size()));
  }
  std::string info;
  ASSERT_EQ(run_command("sbcinfo " + dir + "/a.sbc 2>&1", &info), 0) << info;
  // The negotiated settings, read back by an SBC implementation of its own.
  for (const std::string &want_info :
       {std::string("Sampling frequency\t44.1 kHz\n"), std::string("Channel mode\t\tJoint Stereo\n"),
        std::string("Block length\t\t16\n"), std::string("Subbands\t\t8\n"),
        std::string("Allocation method\tLoudness\n"), std::string("Bitpool\t\t\t53\n"),
        "Number of frames\t" + std::to_string(frames) + "\n"})
    EXPECT_NE(info.find(want_info), std::string::npos) << want_info << "\n" << info;
  std::string dec;
  ASSERT_EQ(run_command("sbcdec -f " + dir + "/a.au " + dir + "/a.sbc 2>&1", &dec), 0) << dec;
  const std::vector<int16_t> out = kit::read_au(dir + "/a.au");
  EXPECT_EQ(out.size(), size_t(frames) * 128 * 2) << "the full sample count";
  const double snr = kit::sbc_snr_db(kit::sbc_tones(10, 44100), out, 44100);
  std::printf("SNR of the streamed tones at bitpool 53: %.2f dB\n", snr);
  EXPECT_GE(snr, 64.56 - 0.5);
}

// Step: reconfigure to bitpool 35 while streaming (Suspend, Reconfigure, the stream read
// back at 35 after the start); then B refuses Reconfigure: Close, Set Configuration, Open.
TEST_F(AvStream, ReconfigureWhileStreamingThenRefused) {
  const std::vector<std::string> before = stream_tone(1);
  ASSERT_FALSE(before.empty());
  const std::string bp35 = "06000021150223";
  EXPECT_EQ(p.a->cmd("av reconfig 41 1 0 " + bp35, "av reconfig"), "av reconfig");
  EXPECT_NE(p.b->expect("avdt cb handle=1 event=SUSPEND_IND"), "");
  EXPECT_EQ(p.b->expect("avdt cfg handle=1"), "avdt cfg handle=1 psc=0x0000 codec=" + bp35);
  EXPECT_EQ(p.b->cmd("avdt answer reconfig 1 accept", "avdt answer"), "avdt answer status=0");
  EXPECT_EQ(p.a->expect("av cb event=RECONFIG"), "av cb event=RECONFIG hndl=0x41 status=0");
  EXPECT_EQ(field(p.a->expect("av src hndl=0x41"), "bitpool"), "35");
  const std::vector<std::string> after = stream_tone(10);
  ASSERT_FALSE(after.empty());

  // B refuses the next Reconfigure: A closes, configures and opens the stream again.
  EXPECT_EQ(p.a->cmd("av stop 1", "av cb event=SUSPEND"), "av cb event=SUSPEND hndl=0x41 initiator=1 status=0");
  EXPECT_EQ(p.a->cmd("av reconfig 41 1 0 06000021150235", "av reconfig"), "av reconfig");
  EXPECT_NE(p.b->expect("avdt cb handle=1 event=RECONFIG_IND"), "");
  EXPECT_EQ(p.b->expect("avdt cfg handle=1"), "avdt cfg handle=1 psc=0x0000 codec=06000021150235");
  EXPECT_EQ(p.b->cmd("avdt answer reconfig 1 0x13 4", "avdt answer"), "avdt answer status=0");
  EXPECT_NE(p.b->expect("avdt cb handle=1 event=CLOSE_IND"), "");
  EXPECT_NE(p.b->expect("avdt cb handle=1 event=CONFIG_IND"), "");
  EXPECT_EQ(p.b->expect("avdt cfg handle=1"), "avdt cfg handle=1 psc=0x0002 codec=06000021150235");
  EXPECT_EQ(p.b->cmd("avdt answer config 1 accept", "avdt answer"), "avdt answer status=0");
  EXPECT_NE(p.b->expect("avdt cb handle=1 event=OPEN_IND"), "");
  EXPECT_EQ(p.a->expect("av cb event=RECONFIG"), "av cb event=RECONFIG hndl=0x41 status=0");
  EXPECT_EQ(p.a->cmd("av close 41", "av cb event=CLOSE"), "av cb event=CLOSE hndl=0x41");

  p.expect_clean_captures();
  const std::vector<std::string> payloads = payloads_sent(p.caps[0]);
  ASSERT_GE(payloads.size(), before.size() + after.size());
  const std::string dir = p.tree.root();
  write_sbc(payloads, before.size(), before.size() + after.size(), dir + "/b.sbc");
  std::string info;
  ASSERT_EQ(run_command("sbcinfo " + dir + "/b.sbc 2>&1", &info), 0) << info;
  EXPECT_NE(info.find("Bitpool\t\t\t35\n"), std::string::npos) << info;
  EXPECT_EQ(info.find("Bitpool\t\t\t53\n"), std::string::npos) << info;
  std::string dec;
  ASSERT_EQ(run_command("sbcdec -f " + dir + "/b.au " + dir + "/b.sbc 2>&1", &dec), 0) << dec;
  const double snr = kit::sbc_snr_db(kit::sbc_tones(10, 44100), kit::read_au(dir + "/b.au"), 44100);
  std::printf("SNR of the streamed tones at bitpool 35: %.2f dB\n", snr);
  EXPECT_GE(snr, 53.25 - 0.5);
  // A's signals: Suspend, Reconfigure (twice), Close, Set Configuration and Open after the refusal.
  const std::string sent = kit::ShellPair::fields(p.caps[0], "btavdtp.message_type == 0 && hci_h4.direction == 0",
                                                  "btavdtp.signal_id");
  EXPECT_NE(sent.find("0x09\n0x05\n0x07\n0x09\n0x05\n0x08\n0x03\n0x06\n"), std::string::npos) << sent;
}

// A's RTP packets by connection handle, as tshark reads A's capture: handle -> (time stamp,
// payload after the RTP header in hex), in sending order.
std::map<std::string, std::vector<std::pair<std::string, std::string>>> rtp_by_handle(const std::string &cap) {
  std::string text;
  run_command("tshark -r " + cap + " --disable-protocol sbc -Y 'rtp && hci_h4.direction == 0' -T fields -E separator=/t" +
                  " -e bthci_acl.chandle -e rtp.timestamp -e data.data 2>/dev/null",
              &text);
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> out;
  for (const std::string &l : lines_of(text)) {
    std::istringstream in(l);
    std::string h, ts, data;
    std::getline(in, h, '\t');
    std::getline(in, ts, '\t');
    std::getline(in, data, '\t');
    out[h].emplace_back(ts, data);
  }
  return out;
}

// B's (or C's) media lines of one run of A's source: `packets` lines, each checked as the
// next of an unbroken stream from time stamp 0 (sequence +1, 5 frames of 128 a packet).
std::vector<std::string> unbroken_run(kit::StackShell &sink, unsigned packets) {
  std::vector<std::string> media;
  for (unsigned k = 0; k < packets; ++k) {
    const std::string m = sink.expect("avdt media handle=1");
    if (m.empty()) break;
    EXPECT_EQ(num(m, "ts"), k * 640) << m;
    if (!media.empty()) {
      EXPECT_EQ(num(m, "seq"), (num(media.back(), "seq") + 1) & 0xFFFF) << m;
    }
    media.push_back(m);
  }
  EXPECT_EQ(media.size(), packets);
  return media;
}

// The strongest spectral line of one channel of 16-bit stereo PCM, on a 50 Hz grid up to 20 kHz.
unsigned peak_hz(const std::vector<int16_t> &pcm, unsigned rate, int channel) {
  const size_t n = std::min<size_t>(pcm.size() / 2, rate / 5), from = pcm.size() / 2 > n * 2 ? n : 0;
  unsigned best_f = 0;
  double best = -1;
  for (unsigned f = 50; f <= 20000; f += 50) {
    const double w = 2 * M_PI * f / rate;
    double re = 0, im = 0;
    for (size_t t = 0; t < n; ++t) {
      const double x = pcm[(from + t) * 2 + static_cast<size_t>(channel)];
      re += x * std::cos(w * double(t));
      im += x * std::sin(w * double(t));
    }
    if (re * re + im * im > best) {
      best = re * re + im * im;
      best_f = f;
    }
  }
  return best_f;
}

// Step: B offers only 48 kHz. A (44.1 and 48 kHz, preferring 48) streams a 44.1 kHz 16-bit
// stereo source and then a 22.05 kHz 8-bit mono one through the up-sampler: both decode at
// 48 kHz with the tones where they were, the sample counts in the rates' ratio.
TEST(AvStream48k, UpSampledSourcesDecodeAt48k) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start_app_layer());
  bring_up(p, {p.a.get(), p.b.get()}, 1, {"cap 06000031150235", "pref 06000011150235"});
  EXPECT_EQ(p.b->cmd("avdt reg 672 4 4 10 0", "avdt reg"), "avdt reg status=0");
  EXPECT_EQ(p.b->cmd("avdt sep snk codec 0600001FFF0235", "avdt sep"), "avdt sep handle=1 status=0");
  EXPECT_EQ(field(p.b->cmd("a2d record 110B 0001 Sink Maker", "a2d record"), "status"), "0");
  EXPECT_EQ(p.a->cmd("av open " + p.addr_b + " 41 0 0", "av open"), "av open");
  EXPECT_NE(p.a->expect("dm SP_CFM_REQ addr=" + p.addr_b), "");
  EXPECT_NE(p.b->expect("dm SP_CFM_REQ addr=" + p.addr_a), "");
  EXPECT_NE(p.a->cmd("dm confirm " + p.addr_b + " yes", "dm confirm"), "");
  EXPECT_NE(p.b->cmd("dm confirm " + p.addr_a + " yes", "dm confirm"), "");
  EXPECT_EQ(p.b->expect("avdt cfg handle=1"), "avdt cfg handle=1 psc=0x0002 codec=06000011150235");
  EXPECT_EQ(p.b->cmd("avdt answer config 1 accept", "avdt answer"), "avdt answer status=0");
  EXPECT_EQ(field(p.a->expect("av cb event=OPEN hndl=0x41"), "status"), "0");
  EXPECT_EQ(field(p.a->expect("av src hndl=0x41"), "rate"), "48000");

  struct Run {
    const char *source;  // av source tone FL FR SECONDS RATE BITS CHANNELS
    unsigned rate, left_hz, right_hz;
  } const runs[] = {{"tone 1000 7000 1 44100 16 2", 44100, 1000, 7000}, {"tone 2000 2000 1 22050 8 1", 22050, 2000, 2000}};
  std::vector<unsigned> packets;
  for (size_t r = 0; r < 2; ++r) {
    if (r > 0) {
      EXPECT_EQ(p.a->cmd("av stop 0", "av cb event=STOP"), "av cb event=STOP hndl=0x41 initiator=1 status=0");
    }
    EXPECT_EQ(p.a->cmd(std::string("av source ") + runs[r].source, "av source"), "av source tone status=0");
    EXPECT_NE(p.a->cmd("av start", "av cb event=START hndl=0x41 status=0"), "");
    const std::string done = p.a->expect("av src done", kTone);
    ASSERT_NE(done, "");
    packets.push_back(num(done, "packets"));
  }
  const std::vector<std::string> payloads = payloads_sent(p.caps[0]);
  ASSERT_EQ(payloads.size(), size_t(packets[0]) + packets[1]);
  const std::string dir = p.tree.root();
  size_t from = 0;
  for (size_t r = 0; r < 2; ++r) {
    const std::string sbc = dir + "/r" + std::to_string(r) + ".sbc", au = dir + "/r" + std::to_string(r) + ".au";
    write_sbc(payloads, from, from + packets[r], sbc);
    from += packets[r];
    std::string info, dec;
    ASSERT_EQ(run_command("sbcinfo " + sbc + " 2>&1", &info), 0) << info;
    EXPECT_NE(info.find("Sampling frequency\t48 kHz\n"), std::string::npos) << info;
    ASSERT_EQ(run_command("sbcdec -f " + au + " " + sbc + " 2>&1", &dec), 0) << dec;
    const std::vector<int16_t> out = kit::read_au(au);
    // One second of source: 48000 samples a channel, the last frame filled up.
    EXPECT_NEAR(static_cast<double>(out.size() / 2), 48000.0, 128.0) << runs[r].source;
    EXPECT_EQ(peak_hz(out, 48000, 0), runs[r].left_hz) << runs[r].source;
    EXPECT_EQ(peak_hz(out, 48000, 1), runs[r].right_hz) << runs[r].source;
  }
  EXPECT_EQ(p.a->cmd("av close 41", "av cb event=CLOSE"), "av cb event=CLOSE hndl=0x41");
  p.expect_clean_captures();
}

// Step: B pages A (its AVDTP signalling link), so A is slave on the link; A, asked to be
// master (feature 0x0100), opens: Switch Role before any signal of its own. btvirt refuses
// the switch (A stays slave): the open ends with OPEN_EVT 5 and A sends no AVDTP signal.
TEST(AvRole, SlaveWithTheMasterFeatureAsksForTheSwitchAndARefusalFailsTheOpen) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start_app_layer());
  bring_up(p, {p.a.get(), p.b.get()}, 1, {}, 0x100);
  const ShellStep page[] = {
      {p.b.get(), "avdt reg 672 4 4 10 0", "avdt reg", "avdt reg status=0"},
      {p.b.get(), "avdt sep snk", "avdt sep", "avdt sep handle=1 status=0"},
      {p.b.get(), "avdt connect " + p.addr_a + " 0", "avdt connect", "avdt connect status=0"},
      {p.a.get(), "", "dm SP_CFM_REQ addr=" + p.addr_b, ""},
      {p.b.get(), "", "dm SP_CFM_REQ addr=" + p.addr_a, ""},
      {p.a.get(), "dm confirm " + p.addr_b + " yes", "dm confirm", ""},
      {p.b.get(), "dm confirm " + p.addr_a + " yes", "dm confirm", ""},
      {p.a.get(), "", "av cb event=PENDING", "av cb event=PENDING addr=" + p.addr_b},
  };
  run_steps(page);
  EXPECT_EQ(p.a->cmd("av open " + p.addr_b + " 41 0 0", "av open"), "av open");
  EXPECT_EQ(p.a->expect("dm ROLE_CHG"), "dm ROLE_CHG addr=" + p.addr_b + " role=1");
  EXPECT_EQ(p.a->expect("av cb event=OPEN"),
            "av cb event=OPEN hndl=0x41 addr=" + p.addr_b + " status=5 starting=0 edr=0");
  p.expect_clean_captures();
  // In A's capture: A accepted B's page as slave, asked to become master, and sent no
  // AVDTP signal.
  const std::string cap = p.caps[0];
  EXPECT_EQ(kit::ShellPair::fields(cap, "bthci_cmd.opcode == 0x0409", "bthci_cmd.acr.role"), "0x01\n");
  EXPECT_EQ(kit::ShellPair::fields(cap, "bthci_cmd.opcode == 0x080b", "bthci_cmd.role"), "0x00\n");
  EXPECT_EQ(kit::ShellPair::fields(cap, "btavdtp && hci_h4.direction == 0", "btavdtp.signal_id"), "");
  // btvirt's answer: the Switch Role's Command Status with an error, no Role Change.
  EXPECT_EQ(kit::ShellPair::fields(cap, "bthci_evt.code == 0x12", "bthci_evt.role"), "");
  std::string btmon;
  run_command("btmon -r " + cap + " 2>&1", &btmon);
  const size_t at = btmon.find("Switch Role (0x02|0x000b)");
  EXPECT_NE(at, std::string::npos) << "btmon reads the Switch Role";
  const std::string status =
      kit::ShellPair::fields(cap, "bthci_evt.code == 0x0f && bthci_evt.opcode == 0x080b", "bthci_evt.status");
  EXPECT_NE(status, "0x00\n");
  std::printf("btvirt's Command Status for Switch Role: %s", status.c_str());
}

// Both streams stopped without a signal, a new tone of `seconds`, both started again at
// once (no signal, initiator 0): A's "av src done" line of that run.
std::string restart_both(kit::ShellPair &p, const std::string &seconds) {
  EXPECT_EQ(p.a->cmd("av stop 0", "av cb event=STOP"), "av cb event=STOP hndl=0x41 initiator=1 status=0");
  EXPECT_EQ(p.a->expect("av cb event=STOP"), "av cb event=STOP hndl=0x42 initiator=1 status=0");
  EXPECT_EQ(p.a->cmd("av source tone 1000 7000 " + seconds, "av source"), "av source tone status=0");
  EXPECT_EQ(p.a->cmd("av start", "av cb event=START"), "av cb event=START hndl=0x41 status=0 initiator=0 suspending=0");
  EXPECT_EQ(p.a->expect("av cb event=START"), "av cb event=START hndl=0x42 status=0 initiator=0 suspending=0");
  return p.a->expect("av src done", kTone);
}

// Step: two sinks (B on 0x41, C on 0x42) started together get the same packets, over a
// controller with a single ACL buffer (btvirt's) that both high-priority links share.
TEST(AvTwoStreams, BothSinksGetTheSamePackets) {
  kit::ShellTrio p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start_app_layer());
  bring_up(p, {p.a.get(), p.b.get(), p.c.get()}, 2);
  ASSERT_GT(open_sink(p, *p.b, p.addr_b, "41"), 0u);
  ASSERT_GT(open_sink(p, *p.c, p.addr_c, "42"), 0u);
  // btvirt's controller has one ACL buffer: fewer than the two streams' high-priority links.
  std::printf("A's %s\n", p.a->cmd("l2credits", "l2credits").c_str());

  // Both started: the source runs from the first start, so C's copies begin with the first
  // packet after its own start.
  EXPECT_EQ(p.a->cmd("av source tone 1000 7000 2", "av source"), "av source tone status=0");
  EXPECT_EQ(p.a->cmd("av start", "av start"), "av start");
  for (const char *h : {"0x41", "0x42"})
    EXPECT_NE(p.a->expect(std::string("av cb event=START hndl=") + h + " status=0"), "");
  const std::string done1 = p.a->expect("av src done", kTone);
  ASSERT_NE(done1, "");
  const std::vector<std::string> b1 = unbroken_run(*p.b, num(done1, "packets"));
  ASSERT_FALSE(b1.empty());
  const std::string last_ts = field(b1.back(), "ts");
  std::string c_last;
  for (size_t k = 0; k < b1.size() && field(c_last, "ts") != last_ts; ++k) c_last = p.c->expect("avdt media handle=1");
  ASSERT_EQ(field(c_last, "ts"), last_ts) << "C got the last packet";
  EXPECT_EQ(p.a->cmd("av drops", "av drops"), "av drops none");

  // Stopped (no signal) and started again, both streams join at once: the whole run to both.
  const std::string done2 = restart_both(p, "1.01");
  ASSERT_NE(done2, "");
  const std::vector<std::string> b2 = unbroken_run(*p.b, num(done2, "packets"));
  ASSERT_FALSE(b2.empty());
  EXPECT_EQ(field(b2.back(), "len"), "358");  // 3 frames: the last of 1.01 s
  for (const std::string &m : unbroken_run(*p.c, num(done2, "packets"))) EXPECT_EQ(field(m, "len"), field(b2[num(m, "ts") / 640], "len"));
  EXPECT_EQ(p.a->cmd("av drops", "av drops"), "av drops none");

  // In A's capture: every packet C got is the one B got with the same time stamp (the
  // copies are whole), and C's packets are the tail of each run.
  p.expect_clean_captures();
  const auto by_handle = rtp_by_handle(p.caps[0]);
  ASSERT_EQ(by_handle.size(), 2u);
  const auto &first = by_handle.begin()->second, &second = std::next(by_handle.begin())->second;
  std::printf("packets to the links: %zu %zu\n", first.size(), second.size());
  // Runs by their time stamp 0: B's (more packets) against C's, run by run.
  auto runs = [](const std::vector<std::pair<std::string, std::string>> &v) {
    std::vector<std::map<std::string, std::string>> r;
    std::string prev;
    for (const auto &e : v) {
      if (r.empty() || std::strtoul(e.first.c_str(), nullptr, 0) < std::strtoul(prev.c_str(), nullptr, 0)) r.emplace_back();
      r.back()[e.first] = e.second;
      prev = e.first;
    }
    return r;
  };
  const auto &bv = first.size() >= second.size() ? first : second;
  const auto &cv = first.size() >= second.size() ? second : first;
  const auto rb = runs(bv), rc = runs(cv);
  ASSERT_EQ(rb.size(), 2u);
  ASSERT_EQ(rc.size(), 2u);
  for (size_t r = 0; r < 2; ++r)
    for (const auto &e : rc[r]) {
      const auto it = rb[r].find(e.first);
      ASSERT_NE(it, rb[r].end()) << "run " << r << " ts " << e.first;
      EXPECT_EQ(it->second, e.second) << "run " << r << " ts " << e.first;
    }
  EXPECT_EQ(rc[1].size(), rb[1].size()) << "the second run whole to both";
}

// Step: C's completions held at A's controller (btvirt behind a relay that shows the host
// 8 buffers, so each stream's link has its own share): C's queue fills and drops on C's
// handle only, B's stream goes on unbroken; once released C hears the next run whole.
TEST(AvTwoStreams, HeldLinkDropsOnlyItsOwn) {
  kit::ShellTrio p({"--filter", "credits:8", "--filter", "hold:to_host"}, {});
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start_app_layer());
  EXPECT_NE(p.relay('A')->expect("credits controller="), "");
  bring_up(p, {p.a.get(), p.b.get(), p.c.get()}, 2);
  ASSERT_GT(open_sink(p, *p.b, p.addr_b, "41"), 0u);
  ASSERT_GT(open_sink(p, *p.c, p.addr_c, "42"), 0u);

  // Both started (the first start runs the source, so C may miss its first packets): a short
  // run; from then on each run starts both at once.
  EXPECT_EQ(p.a->cmd("av source tone 1000 7000 0.1", "av source"), "av source tone status=0");
  EXPECT_EQ(p.a->cmd("av start", "av start"), "av start");
  for (const char *h : {"0x41", "0x42"})
    EXPECT_NE(p.a->expect(std::string("av cb event=START hndl=") + h), "");
  const std::string done0 = p.a->expect("av src done", kTone);
  ASSERT_NE(done0, "");
  const std::string last0 = "ts=" + std::to_string((num(done0, "packets") - 1) * 640) + " ";
  for (kit::StackShell *s : {p.b.get(), p.c.get()}) {
    std::string m;
    for (unsigned k = 0; k < num(done0, "packets") && m.find(last0) == std::string::npos; ++k)
      m = s->expect("avdt media handle=1");
    EXPECT_NE(m.find(last0), std::string::npos) << "the short run's end";
  }

  ASSERT_TRUE(p.relay('A')->send("hold ncp " + p.addr_c));
  EXPECT_NE(p.relay('A')->expect("hold ncp armed addr=" + p.addr_c), "");
  const std::string done = restart_both(p, "3");
  ASSERT_NE(done, "");
  unbroken_run(*p.b, num(done, "packets"));
  const std::string drops = p.a->cmd("av drops", "av drops");
  EXPECT_EQ(drops.find("hndl=0x41"), std::string::npos) << drops;
  EXPECT_NE(drops.find("hndl=0x42 drops="), std::string::npos) << drops;
  EXPECT_GT(num(drops, "drops"), 0u) << drops;
  std::printf("with C's completions held: %s\n", drops.c_str());

  // Released, stopped (the queues freed) and started again: both hear the run to its end.
  ASSERT_TRUE(p.relay('A')->send("release"));
  EXPECT_NE(p.relay('A')->expect("hold ncp released"), "");
  const std::string done2 = restart_both(p, "1.01");
  ASSERT_NE(done2, "");
  const std::vector<std::string> b2 = unbroken_run(*p.b, num(done2, "packets"));
  ASSERT_FALSE(b2.empty());
  EXPECT_EQ(field(b2.back(), "len"), "358");
  bool c_heard = false;
  for (size_t k = 0; k < 2 * num(done, "packets") + b2.size() && !c_heard; ++k) {
    const std::string m = p.c->expect("avdt media handle=1");
    if (m.empty()) break;
    c_heard = field(m, "ts") == field(b2.back(), "ts") && field(m, "len") == "358";
  }
  EXPECT_TRUE(c_heard) << "C hears the run after the release";
  EXPECT_EQ(p.a->cmd("av drops", "av drops"), drops) << "no drop after the release";
  p.expect_clean_captures();
}

}  // namespace
