// AVDTP signalling between two stacks with a control MTU of 48: A discovers B's sink and
// reads its capabilities (60 bytes of content protection, so B's answer is fragmented),
// then A's idle time-out drops the channel and both are told. tshark decodes the messages
// and agrees with what the shells printed; neither capture holds anything malformed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kit_shell_pair.h"

using kit::field;

namespace {

// "SENT|RECV label pkt msg" per signalling packet, from the AVDTP decoder's lines in a log.
std::string our_lines(const std::string &log) {
  static const std::regex re(R"(AVDTP (SENT|RECV) CTRL msg - label: 0x([0-9a-f]+),? [^(]*\((\d)\) pkt, [^(]*\((\d)\) msg)");
  std::string out;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator(); ++it)
    out += (*it)[1].str() + " " + std::to_string(std::stoi((*it)[2].str(), nullptr, 16)) + " " + (*it)[3].str() + " " +
           (*it)[4].str() + "\n";
  return out;
}

// The same from tshark's fields of a capture.
std::string tshark_lines(const std::string &cap) {
  auto col = [&](const char *f) {
    std::istringstream in(kit::ShellPair::fields(cap, "btavdtp", f));
    std::vector<unsigned> v;
    std::string l;
    while (std::getline(in, l))
      if (!l.empty()) v.push_back(static_cast<unsigned>(std::stoul(l, nullptr, 0)));
    return v;
  };
  const auto dir = col("hci_h4.direction"), lbl = col("btavdtp.transaction"), pkt = col("btavdtp.packet_type"),
             msg = col("btavdtp.message_type");
  std::string out;
  for (size_t i = 0; i < dir.size() && i < lbl.size() && i < pkt.size() && i < msg.size(); ++i)
    out += std::string(dir[i] == 0 ? "SENT" : "RECV") + " " + std::to_string(lbl[i]) + " " + std::to_string(pkt[i]) +
           " " + std::to_string(msg[i]) + "\n";
  return out;
}

TEST(AvdtpSystem, DiscoverCapabilitiesAndIdleClose) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start());
  for (kit::StackShell *s : {p.a.get(), p.b.get()})
    EXPECT_EQ(s->cmd("avdt reg 48 4 4 2 0", "avdt reg"), "avdt reg status=0");
  EXPECT_EQ(p.b->cmd("avdt sep snk report delay cp 60", "avdt sep"), "avdt sep handle=1 status=0");
  EXPECT_EQ(p.a->cmd("avdt sep src report delay", "avdt sep"), "avdt sep handle=1 status=0");

  EXPECT_EQ(p.a->cmd("avdt discover " + p.addr_b, "avdt discover"), "avdt discover status=0");
  EXPECT_EQ(p.a->expect("avdt cb handle=0 event=CONNECT_IND"), "avdt cb handle=0 event=CONNECT_IND err=0x00 param=0");
  EXPECT_EQ(p.b->expect("avdt cb handle=0 event=CONNECT_IND"), "avdt cb handle=0 event=CONNECT_IND err=0x00 param=1");
  EXPECT_EQ(p.a->expect("avdt cb handle=0 event=DISCOVER_CFM"), "avdt cb handle=0 event=DISCOVER_CFM err=0x00 param=0");
  EXPECT_EQ(p.a->expect("avdt sep "), "avdt sep seid=1 in_use=0 media=0 tsep=1");

  // SBC: all frequencies and channel modes, all block lengths, both subband counts and
  // allocations, bitpool 2 to 53.
  const std::string codec = "060000FFFF0235";
  struct Row {
    const char *cmd;
    const char *psc;
  } rows[] = {{"getcap", "0x0006"}, {"getallcap", "0x0106"}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.cmd);
    EXPECT_EQ(p.a->cmd(std::string("avdt ") + r.cmd + " " + p.addr_b + " 1", "avdt " + std::string(r.cmd)),
              "avdt " + std::string(r.cmd) + " status=0");
    // (err_param of an accepted answer carries the last category the parser examined.)
    EXPECT_NE(p.a->expect("avdt cb handle=0 event=GETCAP_CFM err=0x00 "), "");
    EXPECT_EQ(p.a->expect("avdt caps"), std::string("avdt caps psc=") + r.psc + " codec=" + codec + " protect=1 len=60");
  }
  // No stream on A's link: after the idle time-out (2 s) A closes it; both users are told.
  EXPECT_EQ(p.a->expect("avdt cb handle=0 event=DISCONNECT_IND"), "avdt cb handle=0 event=DISCONNECT_IND err=0x00 param=0");
  EXPECT_EQ(p.b->expect("avdt cb handle=0 event=DISCONNECT_IND"), "avdt cb handle=0 event=DISCONNECT_IND err=0x00 param=0");

  p.expect_clean_captures();
  const std::string &cap_a = p.caps[0];
  // A's view: its three commands and B's answers, per message {direction, label, packet
  // type, message type, signal}; B's Get Capabilities answers come in start and end packets.
  EXPECT_EQ(kit::ShellPair::fields(cap_a, "btavdtp", "hci_h4.direction"),
            "0x00\n0x01\n0x00\n0x01\n0x01\n0x00\n0x01\n0x01\n");
  const std::string sig = kit::ShellPair::fields(cap_a, "btavdtp", "btavdtp.signal_id");
  const std::string pkt = kit::ShellPair::fields(cap_a, "btavdtp", "btavdtp.packet_type");
  const std::string msg = kit::ShellPair::fields(cap_a, "btavdtp", "btavdtp.message_type");
  const std::string lbl = kit::ShellPair::fields(cap_a, "btavdtp", "btavdtp.transaction");
  EXPECT_EQ(sig, "0x01\n0x01\n0x02\n0x02\n\n0x0c\n0x0c\n\n") << pkt << msg;
  EXPECT_EQ(pkt, "0x00\n0x00\n0x00\n0x01\n0x03\n0x00\n0x01\n0x03\n");
  EXPECT_EQ(msg, "0x00\n0x02\n0x00\n0x02\n0x02\n0x00\n0x02\n0x02\n");
  EXPECT_EQ(lbl, "0x00\n0x00\n0x01\n0x01\n0x01\n0x02\n0x02\n0x02\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_a, "btavdtp.signal_id == 0x01 && btavdtp.message_type == 2",
                                   "btavdtp.sep_seid"),
            "1\n");
  // Our decoder's lines (DispAvdtMsg on the real send and receive paths) agree with tshark
  // on both sides.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "A" : "B");
    const std::string ours = our_lines(p.log(i == 0 ? 'A' : 'B'));
    EXPECT_EQ(ours, tshark_lines(p.caps[i]));
    EXPECT_NE(ours, "");
  }
}

// tshark's values of several fields per frame, joined by spaces, one string per frame.
std::vector<std::string> columns(const std::string &cap, const std::string &filter,
                                 const std::vector<std::string> &names) {
  std::vector<std::vector<std::string>> cols;
  for (const std::string &n : names) {
    std::istringstream in(kit::ShellPair::fields(cap, filter, n));
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);) v.push_back(l);
    cols.push_back(v);
  }
  std::vector<std::string> rows(cols.empty() ? 0 : cols[0].size());
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t c = 0; c < cols.size(); ++c) rows[i] += (c ? " " : "") + (i < cols[c].size() ? cols[c][i] : "?");
  return rows;
}

// The RTCP packets of a capture's reporting channels (AVDTP payloads that start with an
// RTCP header of type 200 to 202), handed to tshark as RTCP over UDP through text2pcap.
std::vector<std::string> rtcp_columns(const std::string &cap, const std::string &dir,
                                      const std::vector<std::string> &names) {
  const std::string json = dir + "/rtcp.json", txt = dir + "/rtcp.txt", pcap = dir + "/rtcp.pcap";
  EXPECT_EQ(std::system(("tshark -r " + cap + " -Y btavdtp.data -T json -x > " + json + " 2>/dev/null").c_str()), 0);
  std::ifstream in(json);
  std::ofstream out(txt);
  static const std::regex raw(R"re("btavdtp_raw": \[\s*"(8[01]c[89a][0-9a-f]*)")re");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto it = std::sregex_iterator(text.begin(), text.end(), raw); it != std::sregex_iterator(); ++it) {
    const std::string h = (*it)[1];
    out << "000000";
    for (size_t i = 0; i + 1 < h.size(); i += 2) out << ' ' << h.substr(i, 2);
    out << "\n";
  }
  out.close();
  EXPECT_EQ(std::system(("text2pcap -q -u 5004,5005 " + txt + " " + pcap + " 2>/dev/null").c_str()), 0);
  // tshark's own check of the reports: nothing malformed.
  EXPECT_EQ(kit::ShellPair::fields(pcap, "_ws.malformed", "frame.number"), "");
  std::vector<std::vector<std::string>> cols;
  for (const std::string &n : names) {
    const std::string f = dir + "/rtcp.col";
    std::system(("tshark -r " + pcap + " -d udp.port==5005,rtcp -T fields -e " + n + " > " + f + " 2>/dev/null").c_str());
    std::ifstream c(f);
    std::vector<std::string> v;
    for (std::string l; std::getline(c, l);) v.push_back(l);
    cols.push_back(v);
  }
  std::vector<std::string> rows(cols.empty() ? 0 : cols[0].size());
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t c = 0; c < cols.size(); ++c) {
      const std::string v = i < cols[c].size() ? cols[c][i] : "?";
      rows[i] += (c ? " " : "") + (v.empty() ? std::string("-") : v);
    }
  return rows;
}

// One second of two tones, 44.1 kHz stereo, as an AU file for sbcenc.
void write_au(const std::string &path) {
  std::ofstream f(path, std::ios::binary);
  auto be32 = [&](uint32_t v) {
    for (int i = 3; i >= 0; --i) f.put(static_cast<char>(v >> (8 * i)));
  };
  const uint32_t n = 44100;
  f.write(".snd", 4);
  be32(24), be32(n * 4), be32(3), be32(44100), be32(2);
  for (uint32_t i = 0; i < n; ++i)
    for (double hz : {440.0, 660.0}) {
      const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * i / 44100));
      f.put(static_cast<char>(v >> 8)), f.put(static_cast<char>(v));
    }
}

// The value of one "key=" field of the first line with the prefix (both must come).
std::string val(kit::StackShell &s, const std::string &prefix, const std::string &key) {
  const std::string l = s.expect(prefix);
  EXPECT_NE(l, "") << "no line " << prefix;
  return field(l, key);
}

// A as source opens B's sink, streams SBC, exchanges reports, suspends, reconfigures and
// closes; then B initiates to A's sink (a codec A refuses, then a configuration A accepts and
// aborts at once); then a multiplexed stream carries packets above the media MTU.
TEST(AvdtpSystem, StreamsBothWays) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  const std::string dir = p.tree.root();
  write_au(dir + "/tone.au");
  ASSERT_EQ(std::system(("sbcenc -s 8 -b 53 -B 16 -j " + dir + "/tone.au > " + dir + "/tone.sbc").c_str()), 0);
  // Bitpool 2: one frame per packet keeps a media packet short enough for our trace lines.
  ASSERT_EQ(std::system(("sbcenc -s 8 -b 2 -B 16 -j " + dir + "/tone.au > " + dir + "/tone2.sbc").c_str()), 0);
  ASSERT_TRUE(p.start());
  kit::StackShell &a = *p.a, &b = *p.b;
  for (kit::StackShell *s : {&a, &b}) EXPECT_EQ(s->cmd("avdt reg 48 4 4 3 0", "avdt reg"), "avdt reg status=0");
  EXPECT_EQ(b.cmd("avdt sep snk report delay cp 60", "avdt sep"), "avdt sep handle=1 status=0");
  EXPECT_EQ(a.cmd("avdt sep src report delay", "avdt sep"), "avdt sep handle=1 status=0");

  // 1. Discover, capabilities, Set Configuration accepted by B's user, Open.
  EXPECT_EQ(a.cmd("avdt discover " + p.addr_b, "avdt discover"), "avdt discover status=0");
  EXPECT_EQ(a.expect("avdt sep "), "avdt sep seid=1 in_use=0 media=0 tsep=1");
  EXPECT_EQ(a.cmd("avdt getcap " + p.addr_b + " 1", "avdt getcap"), "avdt getcap status=0");
  EXPECT_EQ(a.expect("avdt caps"), "avdt caps psc=0x0006 codec=060000FFFF0235 protect=1 len=60");
  EXPECT_EQ(a.cmd("avdt getallcap " + p.addr_b + " 1", "avdt getallcap"), "avdt getallcap status=0");
  EXPECT_EQ(a.expect("avdt caps"), "avdt caps psc=0x0106 codec=060000FFFF0235 protect=1 len=60");
  // SBC 44.1 kHz joint stereo, 16 blocks, 8 subbands, loudness, bitpool 2-53; 60 bytes of
  // content protection make A's Set Configuration a fragmented message too.
  const std::string sbc53 = "060000211502" "35";
  EXPECT_EQ(a.cmd("avdt open 1 " + p.addr_b + " 1 report delay cp 60", "avdt open status"), "avdt open status=0");
  EXPECT_NE(b.expect("avdt cb handle=1 event=CONFIG_IND err=0x00 "), "");
  EXPECT_EQ(b.expect("avdt cfg handle=1"), "avdt cfg handle=1 psc=0x0106 codec=" + sbc53);
  EXPECT_EQ(b.cmd("avdt answer config 1 accept", "avdt answer"), "avdt answer status=0");
  EXPECT_EQ(a.expect("avdt cb handle=1 event=OPEN_CFM"), "avdt cb handle=1 event=OPEN_CFM err=0x00 param=0");
  EXPECT_EQ(b.expect("avdt cb handle=1 event=OPEN_IND"), "avdt cb handle=1 event=OPEN_IND err=0x00 param=0");
  const std::string mtu = val(a, "avdt open handle=1", "mtu");
  EXPECT_EQ(mtu, "672");
  for (kit::StackShell *s : {&a, &b})
    EXPECT_EQ(s->expect("avdt cb handle=1 event=REPORT_CONN"), "avdt cb handle=1 event=REPORT_CONN err=0x00 param=1");

  // 2. Start; 2000 media packets; B counts them with A's sequence numbers and CRC-32.
  EXPECT_EQ(a.cmd("avdt start 1", "avdt start"), "avdt start status=0");
  EXPECT_NE(a.expect("avdt cb handle=1 event=START_CFM err=0x00"), "");
  EXPECT_NE(b.expect("avdt cb handle=1 event=START_IND err=0x00"), "");
  EXPECT_EQ(a.cmd("avdt send 1 2000 " + dir + "/tone.sbc", "avdt send handle=1 status", std::chrono::minutes(3)),
            "avdt send handle=1 status=0");
  const std::string sent = a.expect("avdt send handle=1 packets=");
  EXPECT_EQ(field(sent, "packets"), "2000");
  const std::string last = b.expect("avdt media handle=1 seq=1999 ");
  EXPECT_EQ(field(last, "crc"), field(sent, "crc"));
  size_t media = 0;
  unsigned next = 0;
  for (const std::string &l : b.seen())
    if (l.rfind("avdt media handle=1 ", 0) == 0) {
      ++media;
      EXPECT_EQ(field(l, "seq"), std::to_string(next++));
    }
  EXPECT_EQ(media, 2000u);
  // Reports and a delay report reach the peer with the values sent.
  EXPECT_EQ(b.cmd("avdt delay 1 1 250", "avdt delay status"), "avdt delay status=0");
  EXPECT_EQ(a.expect("avdt delay handle=1"), "avdt delay handle=1 delay=250");
  EXPECT_NE(b.expect("avdt cb handle=1 event=DELAY_REPORT_CFM err=0x00"), "");
  EXPECT_EQ(a.cmd("avdt report 1 sr", "avdt report"), "avdt report status=0");
  EXPECT_EQ(b.expect("avdt rtcp handle=1"), "avdt rtcp handle=1 type=200 v=305419896,2596069104,44100,2000,1234567");
  EXPECT_EQ(b.cmd("avdt report 1 rr", "avdt report"), "avdt report status=0");
  EXPECT_EQ(a.expect("avdt rtcp handle=1"), "avdt rtcp handle=1 type=201 v=3,7,2000,12,1450744508,655");
  EXPECT_EQ(b.cmd("avdt report 1 sdes", "avdt report"), "avdt report status=0");
  EXPECT_EQ(a.expect("avdt rtcp handle=1"), "avdt rtcp handle=1 type=202 v=vex@stack-shell");

  // 3. Suspend; Reconfigure to bitpool 35; Start; Close; A's idle time-out drops the link.
  EXPECT_EQ(a.cmd("avdt suspend 1", "avdt suspend"), "avdt suspend status=0");
  EXPECT_NE(a.expect("avdt cb handle=1 event=SUSPEND_CFM err=0x00"), "");
  EXPECT_NE(b.expect("avdt cb handle=1 event=SUSPEND_IND err=0x00"), "");
  EXPECT_EQ(a.cmd("avdt reconfig 1 2 35", "avdt reconfig"), "avdt reconfig status=0");
  EXPECT_NE(b.expect("avdt cb handle=1 event=RECONFIG_IND err=0x00"), "");
  const std::string sbc35 = "060000211502" "23";
  EXPECT_EQ(b.expect("avdt cfg handle=1"), "avdt cfg handle=1 psc=0x0000 codec=" + sbc35);
  EXPECT_EQ(b.cmd("avdt answer reconfig 1 accept", "avdt answer"), "avdt answer status=0");
  EXPECT_NE(a.expect("avdt cb handle=1 event=RECONFIG_CFM err=0x00"), "");
  EXPECT_EQ(a.expect("avdt cfg handle=1"), "avdt cfg handle=1 psc=0x0106 codec=" + sbc35);
  EXPECT_EQ(a.cmd("avdt start 1", "avdt start"), "avdt start status=0");
  EXPECT_NE(b.expect("avdt cb handle=1 event=START_IND err=0x00"), "");
  EXPECT_NE(a.expect("avdt cb handle=1 event=START_CFM err=0x00"), "");
  EXPECT_EQ(a.cmd("avdt send 1 3 " + dir + "/tone2.sbc 1", "avdt send handle=1 status"), "avdt send handle=1 status=0");
  EXPECT_NE(b.expect("avdt media handle=1 seq=2002 "), "");
  EXPECT_EQ(a.cmd("avdt close 1", "avdt close"), "avdt close status=0");
  EXPECT_NE(a.expect("avdt cb handle=1 event=CLOSE_CFM err=0x00"), "");
  EXPECT_NE(b.expect("avdt cb handle=1 event=CLOSE_IND err=0x00"), "");
  EXPECT_NE(a.expect("avdt cb handle=0 event=DISCONNECT_IND"), "");
  EXPECT_NE(b.expect("avdt cb handle=0 event=DISCONNECT_IND"), "");

  // 4. Roles swapped: B's source configures A's sink; a codec A does not have is refused
  // with 0x29 without asking A's user; A's accept+close sends Abort: both end idle.
  EXPECT_EQ(a.cmd("avdt sep snk", "avdt sep"), "avdt sep handle=2 status=0");
  EXPECT_EQ(b.cmd("avdt sep src", "avdt sep"), "avdt sep handle=2 status=0");
  EXPECT_EQ(b.cmd("avdt open 2 " + p.addr_a + " 2 codec 0600012F03FFFE", "avdt open status"), "avdt open status=0");
  EXPECT_EQ(b.expect("avdt cb handle=2 event=OPEN_CFM"), "avdt cb handle=2 event=OPEN_CFM err=0x29 param=0");
  EXPECT_EQ(b.cmd("avdt open 2 " + p.addr_a + " 2", "avdt open status"), "avdt open status=0");
  EXPECT_NE(a.expect("avdt cb handle=2 event=CONFIG_IND err=0x00"), "");
  EXPECT_EQ(a.cmd("avdt answer config 2 accept+close", "avdt answer"), "avdt answer status=0");
  EXPECT_NE(b.expect("avdt cb handle=2 event=CLOSE_IND"), "");
  EXPECT_NE(a.expect("avdt cb handle=2 event=CLOSE_"), "");

  // 5. Multiplexing: packets above the media MTU reach B's media buffer whole.
  EXPECT_EQ(a.cmd("avdt sep src mux", "avdt sep"), "avdt sep handle=3 status=0");
  EXPECT_EQ(b.cmd("avdt sep snk mux", "avdt sep"), "avdt sep handle=3 status=0");
  EXPECT_EQ(a.cmd("avdt open 3 " + p.addr_b + " 3 mux", "avdt open status"), "avdt open status=0");
  EXPECT_NE(b.expect("avdt cb handle=3 event=CONFIG_IND err=0x00"), "");
  EXPECT_EQ(b.cmd("avdt answer config 3 accept", "avdt answer"), "avdt answer status=0");
  EXPECT_NE(a.expect("avdt cb handle=3 event=OPEN_CFM err=0x00"), "");
  EXPECT_EQ(a.cmd("avdt start 3", "avdt start"), "avdt start status=0");
  EXPECT_NE(b.expect("avdt cb handle=3 event=START_IND err=0x00"), "");
  EXPECT_NE(a.expect("avdt cb handle=3 event=START_CFM err=0x00"), "");
  // One packet at a time, each once B has it: a packet's first batch of fragments is bounded
  // by what L2CAP still holds of the previous ones.
  std::string sent3, last3;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(a.cmd("avdt senddata 3 1 3000", "avdt senddata handle=3 status"), "avdt senddata handle=3 status=0");
    sent3 = a.expect("avdt send handle=3 packets=");
    last3 = b.expect("avdt media handle=3 seq=" + std::to_string(i) + " ");
    EXPECT_EQ(field(last3, "len"), "3000");
  }
  EXPECT_EQ(field(last3, "crc"), field(sent3, "crc"));

  p.expect_clean_captures();

  // 6. The media part of the captures. Per RTP packet {payload type, marker, sequence, time
  // stamp, SSRC}: tshark's view of what A sent equals what B's user was given, in order.
  std::vector<std::string> ours;
  for (const std::string &l : b.seen())
    if (l.rfind("avdt media handle=1 ", 0) == 0)
      ours.push_back(field(l, "pt") + " " + field(l, "m") + " " + field(l, "seq") + " " + field(l, "ts") + " 0x00000000");
  EXPECT_EQ(ours.size(), 2003u);
  const std::vector<std::string> rtp = columns(p.caps[0], "rtp && hci_h4.direction == 0",
                                               {"rtp.p_type", "rtp.marker", "rtp.seq", "rtp.timestamp", "rtp.ssrc"});
  EXPECT_EQ(rtp, ours);
  // SBC inside: five frames in each full packet, one in the short ones.
  const std::string frames = kit::ShellPair::fields(p.caps[0], "sbc && hci_h4.direction == 0", "sbc.number_of_frames");
  EXPECT_EQ(std::count(frames.begin(), frames.end(), '5'), 2000);
  // Our trace lines of the short media packets (the decoder shows packets up to 100 bytes).
  static const std::regex media_re(
      R"(SENT Media pkt - NO AL hdr\n.*m_pt:0x([0-9a-f]+), marker:(\d)\n.*seq:0x([0-9a-f]+) timestamp:0x([0-9a-f]+) SSRC:(0x[0-9a-f]+))");
  std::vector<std::string> traced;
  const std::string log_a = p.log('A');
  for (auto it = std::sregex_iterator(log_a.begin(), log_a.end(), media_re); it != std::sregex_iterator(); ++it)
    traced.push_back(std::to_string(std::stoul((*it)[1], nullptr, 16)) + " " + (*it)[2].str() + " " +
                     std::to_string(std::stoul((*it)[3], nullptr, 16)) + " " +
                     std::to_string(std::stoul((*it)[4], nullptr, 16)) + " " + (*it)[5].str());
  ASSERT_EQ(traced.size(), 3u);
  EXPECT_EQ(traced, std::vector<std::string>(rtp.end() - 3, rtp.end()));

  // RTCP: tshark reads the reports of A's capture (both directions) from the reporting
  // channel's payloads, handed to it as RTCP over UDP; the values are the ones sent, and our
  // trace lines say the same.
  const std::vector<std::string> rtcp = rtcp_columns(
      p.caps[0], dir, {"rtcp.pt", "rtcp.timestamp.ntp.msw", "rtcp.timestamp.rtp", "rtcp.ssrc.fraction",
                       "rtcp.ssrc.cum_nr", "rtcp.ssrc.ext_high", "rtcp.ssrc.dlsr", "rtcp.sdes.text"});
  EXPECT_EQ(rtcp, (std::vector<std::string>{"200 305419896 44100 - - - - -", "201 - - 3 7 2000 655 -",
                                             "202 - - - - - - vex@stack-shell"}));
  for (const char *l : {"AVDTP  SENT Report pkt - NO AL hdr", " - SR SSRC=0x00000000 rc=0 NTP=305419896.",
                        "AVDTP  RECV Report pkt - NO AL hdr", " - RR SSRC=0x00000000 rc=1 frag=3 pkt=7",
                        " - SDES SSRC=0x00000000 sc=1 cname len=15 vex@stack-shell"})
    EXPECT_NE(log_a.find(l), std::string::npos) << l;
}

}  // namespace
