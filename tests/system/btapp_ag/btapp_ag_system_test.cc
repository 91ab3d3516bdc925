// The audio gateway glue in vexd A on btvirt, driven only by vexctl in A's network namespace;
// stack shell B plays the hands-free peer (vexd has no hands-free role). The framework
// listens on channel 30; B finds A's hands-free gateway record, pairs (A's framework client
// confirms), connects its channel and writes its first AT line at once. A's client gets
// CONNECT_IND with B's address and channel 30, accepts it on its data listener, and the line
// arrives (queued when it came before the data channel); the client's answer and 4000 bytes of
// lines reach B. Then SCO with the loopback property on: up, up again at once, down; A's
// disconnect; a connect request to a peer without the record; B connects again and closes.
// A's capture agrees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kit_process.h"
#include "kit_shell_pair.h"
#include "kit_wait.h"
#include "platform_tree.h"
#include "vexd_peer_rig.h"

namespace {

using btapp_ag_rig::lower;
using btapp_ag_rig::upper;

using std::chrono::seconds;

std::vector<std::string> vexctl_argv(pid_t vexd, const std::string &args) {
  std::vector<std::string> v{"nsenter", "-t", std::to_string(vexd), "-n", build_path("tools/vexctl/vexctl")};
  std::istringstream in(args);
  for (std::string w; in >> w;) v.push_back(w);
  return v;
}

// vexctl run to its end; its output in *out.
int run_vexctl(pid_t vexd, const std::string &args, std::string *out) {
  std::string cmd;
  for (const auto &w : vexctl_argv(vexd, args)) cmd += "'" + w + "' ";
  return run_command(cmd + "2>&1", out);
}


std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(BtappAgSystem, HandsFreePeerReachesTheFrameworkThroughTheGateway) {
  btapp_ag_rig::VexdPeer r;
  if (!r.bt.ok()) GTEST_SKIP() << "btvirt is needed";
  // The media path's SCO line is a debug line of the application layer; the loopback
  // property puts the chip's SCO loopback on while the audio is open.
  ASSERT_NO_FATAL_FAILURE(r.start({{"service.zelk.bt.activation", "1"},
                                   {"service.zelk.bt.TRC_BTAPP", "5"},
                                   {"service.zelk.bt.audioloopback", "1"}}));
  kit::Vexd &a = *r.a;
  kit::StackShell &b = *r.b;
  PlatformTree &tree = r.tree;
  const std::string addr_b = r.addr_b;
  ASSERT_TRUE(a.wait_log("btapp_ag_enable: features=", seconds(30))) << a.log();

  std::string out;
  ASSERT_EQ(run_vexctl(a.pid(), "-t 30000 local-info wait LOCAL_INFO unregister DTUN", &out), 0) << out;
  const size_t at = out.find("addr=");
  ASSERT_NE(at, std::string::npos) << out;
  // vexctl prints addresses in lower case, the shell in upper case.
  const std::string addr_a = upper(out.substr(at + 5, 17));
  ASSERT_EQ(run_vexctl(a.pid(), "-t 30000 attach TEST send 0x1165 01 00 00 00 wait 0x11ED 1 unregister TEST", &out), 0)
      << out;

  // The framework's data listener first, then its control client: visible, the listener on
  // channel 30, confirmations answered, the incoming connection accepted.
  kit::Process data;
  kit::Process::Spec ds;
  ds.argv = vexctl_argv(a.pid(), "-t 60000 data-listen AG:30");
  ds.out_file = tree.root() + "/data.out";
  ds.err_file = tree.root() + "/data.err";
  ds.stdin_pipe = true;
  ASSERT_TRUE(data.start(ds));
  ASSERT_TRUE(kit::wait_file_contains(ds.err_file, "LISTENING", seconds(20)));
  kit::Process ctl;
  kit::Process::Spec cs;
  cs.argv = vexctl_argv(a.pid(), "-t 30000 shell");
  cs.err_file = tree.root() + "/ctl.err";
  cs.lines = true;
  cs.stdin_pipe = true;
  ASSERT_TRUE(ctl.start(cs));
  auto expect = [&](const std::string &prefix) {
    const std::string l = ctl.expect(prefix, seconds(30));
    EXPECT_NE(l, "") << "vexctl said no " << prefix << "\n" << a.log();
    return l;
  };
  ctl.send("framework ssp=accept");
  ctl.send("ag-listen 30");
  EXPECT_NE(expect("REGISTER AG status 0"), "");
  ASSERT_TRUE(a.wait_log("VEXIF_LISTEN_REQ: rfcomm channel 30", seconds(20))) << a.log();
  ctl.send("mode 2");

  // The listen request leaves A connectable only; mode 2 after it makes A discoverable, and
  // B's search finds it before B pages it.
  std::string h, scn;
  ASSERT_NO_FATAL_FAILURE(r.find_and_connect("111F", "111E", addr_a, &h, &scn));
  ASSERT_FALSE(b.expect("port mgmt handle=" + h + " code=0", seconds(40)).empty()) << a.log();
  EXPECT_EQ(kit::field(b.cmd("port at " + h + " AT+BRSF=127", "port at handle"), "result"), "0");

  const std::string ind = expect("EVT AG CONNECT_IND");
  EXPECT_EQ(ind, "EVT AG CONNECT_IND addr=" + lower(addr_b) + " channel=30");
  ctl.send("ag-accept " + lower(addr_b) + " 30");
  ASSERT_TRUE(kit::wait_file_contains(ds.out_file, "AT+BRSF=127\r", seconds(30))) << a.log();
  data.send("\r\n+BRSF: 495\r\n\r\nOK\r");
  const std::string rx_prefix = "port at rx handle=" + h + " line=";
  const std::string rx = b.expect(rx_prefix, seconds(30));
  EXPECT_NE(rx.find("+BRSF: 495"), std::string::npos) << rx;
  EXPECT_EQ(b.expect(rx_prefix, seconds(30)), rx_prefix + "OK");
  EXPECT_EQ(slurp(ds.out_file), "AT+BRSF=127\r") << "B's line, whole and alone, on the framework's data channel";
  EXPECT_TRUE(a.wait_log("BTAPP_AgHandleEvents: AT text, 12 bytes to the framework", seconds(5)) ||
              a.wait_log("Data channel not up yet. Enqueuing...", seconds(5)))
      << "A's log gives the line's length, never its text";
  EXPECT_EQ(a.log().find("AT+BRSF=127"), std::string::npos);

  // 4000 bytes of the framework's lines in one write reach B whole and in order; A hands
  // them to the gateway in pieces of at most 1703 bytes. The socket server reads the data
  // channel 2048 bytes at a time; each piece ends at a line feed or where a read ended.
  const size_t pieces_before = a.log_count("btapp_ag_on_rx_data: ");
  std::string burst;
  std::vector<std::string> burst_lines;
  for (int i = 0; burst.size() < 4000; ++i) {
    char l[40];
    std::snprintf(l, sizeof(l), "+CLIP: \"%04d\",129", i);
    burst_lines.push_back(l);
    burst += std::string("\r\n") + l + "\r\n";
  }
  burst.pop_back();  // send() ends the text with the last line feed
  data.send(burst);
  for (const std::string &l : burst_lines) {
    if (b.expect(rx_prefix, seconds(30)) != rx_prefix + l) {
      ADD_FAILURE() << "B missed or reordered " << l;
      break;
    }
  }
  ASSERT_TRUE(a.wait_log_count("btapp_ag_on_rx_data: ", pieces_before + 3, seconds(10))) << a.log();
  {
    std::istringstream log(a.log());
    std::vector<size_t> sizes;
    for (std::string line; std::getline(log, line);) {
      const size_t p = line.find("btapp_ag_on_rx_data: ");
      if (p != std::string::npos) sizes.push_back(std::strtoul(line.c_str() + p + 21, nullptr, 10));
    }
    // The burst's pieces are the last ones logged, their sizes adding up to its length.
    const std::string sent = burst + "\n";
    size_t total = 0, first = sizes.size();
    while (first > 0 && total < sent.size()) total += sizes[--first];
    ASSERT_EQ(total, sent.size());
    EXPECT_GE(sizes.size() - first, 3u) << "4000 bytes take more than two pieces";
    for (size_t i = first, end = 0; i < sizes.size(); ++i) {
      EXPECT_LE(sizes[i], 1703u) << i;
      end += sizes[i];
      EXPECT_TRUE(sent[end - 1] == '\n' || end % 2048 == 0 || end == sent.size()) << "piece " << i << " ends inside a line";
    }
  }

  // The framework says the service-level connection is up.
  ctl.send("ag-slc " + lower(addr_b));
  EXPECT_TRUE(a.wait_log("bta_ag_rcvd_slc_ready: handle = ", seconds(10))) << a.log();

  // SCO on its own subsystem: A opens the audio (btvirt completes it for the initiator),
  // asks again (up at once) and closes it; the loopback goes on at the open, off at the close.
  ctl.send("ag-audio-on " + lower(addr_b));
  EXPECT_EQ(expect("EVT SCO"), "EVT SCO UP");
  EXPECT_TRUE(a.wait_log("SCO LINK IS UP", seconds(5))) << "the media path is told";
  EXPECT_TRUE(a.wait_log("BTA_AG_AUDIO_OPEN sco loopback begin", seconds(5)));
  ctl.send("ag-audio-on " + lower(addr_b));
  EXPECT_EQ(expect("EVT SCO"), "EVT SCO UP");
  ctl.send("ag-audio-off");
  EXPECT_EQ(expect("EVT SCO"), "EVT SCO DOWN");
  EXPECT_TRUE(a.wait_log("SCO LINK IS DOWN", seconds(5)));
  EXPECT_TRUE(a.wait_log("BTA_AG_AUDIO_CLOSE sco loopback end", seconds(5)));

  // A's disconnect request: the response names the channel; B's port goes down.
  ctl.send("ag-disconnect " + lower(addr_b));
  EXPECT_EQ(expect("EVT AG DISCONNECT"), "EVT AG DISCONNECT_RSP channel=30");
  EXPECT_FALSE(b.expect("port mgmt handle=" + h, seconds(30)).empty());
  data.wait(std::chrono::milliseconds(10000));

  // A connect request to B, which has no hands-free record: the response's status is 3.
  ctl.send("ag-connect " + lower(addr_b) + " 30");
  EXPECT_EQ(expect("EVT AG CONNECT_RSP"), "EVT AG CONNECT_RSP status=3");

  // B connects again (bonded: no confirmation) and the framework accepts on a new data
  // listener; B closes its port: the framework's indication names the channel.
  kit::Process data2;
  ds.out_file = tree.root() + "/data2.out";
  ds.err_file = tree.root() + "/data2.err";
  ASSERT_TRUE(data2.start(ds));
  ASSERT_TRUE(kit::wait_file_contains(ds.err_file, "LISTENING", seconds(20)));
  const std::string again = b.cmd("dun connect 111E " + addr_a + " " + scn + " 0", "dun connect");
  const std::string h2 = kit::field(again, "handle");
  ASSERT_EQ(kit::field(again, "result"), "0") << again;
  EXPECT_EQ(expect("EVT AG CONNECT_IND"), "EVT AG CONNECT_IND addr=" + lower(addr_b) + " channel=30");
  ctl.send("ag-accept " + lower(addr_b) + " 30");
  ASSERT_FALSE(b.expect("port mgmt handle=" + h2 + " code=0", seconds(40)).empty()) << a.log();
  EXPECT_EQ(kit::field(b.cmd("port close " + h2, "port close"), "result"), "0");
  EXPECT_EQ(expect("EVT AG DISCONNECT"), "EVT AG DISCONNECT_IND channel=30");
  data2.wait(std::chrono::milliseconds(10000));
  ctl.send("quit");

  ASSERT_EQ(run_vexctl(a.pid(), "-t 30000 attach TEST send 0x1165 00 00 00 00 wait 0x11ED 1 unregister TEST", &out), 0)
      << out;
  std::string cap;
  for (const auto &e : std::filesystem::directory_iterator(tree.root() + "/A/mnt/sdcard"))
    if (e.path().extension() == ".cfa") cap = e.path().string();
  ASSERT_NE(cap, "");
  ASSERT_EQ(run_command("tshark -r '" + cap + "' -V -Y _ws.malformed 2>/dev/null", &out), 0);
  EXPECT_EQ(out, "");
  ASSERT_EQ(run_command("btmon -r '" + cap + "' 2>&1", &out), 0);
  EXPECT_EQ(out.find("alformed"), std::string::npos);
  EXPECT_EQ(out.find("invalid"), std::string::npos);
  const auto f = [&](const std::string &filter, const std::string &field) {
    return kit::ShellPair::fields(cap, filter, field);
  };
  // One setup for both opens; the second found the link up.
  const std::string setup = "bthci_cmd.opcode == 0x0428";
  EXPECT_EQ(f(setup, "bthci_cmd.tx_bandwidth"), "8000\n");
  EXPECT_EQ(f(setup, "bthci_cmd.rx_bandwidth"), "8000\n");
  EXPECT_EQ(f(setup, "bthci_cmd.max_latency_ms"), "10\n");
  // The peer's version is unknown (it connected to A, no record read): a SCO link, no
  // retransmissions, the SCO packet types BTM offers on this controller.
  EXPECT_EQ(f(setup, "bthci_cmd.retransmission_effort"), "0\n");
  EXPECT_EQ(f(setup, "bthci_cmd.sco_packet_type"), "0x03c1\n");
  // Voice setting 0x0060: linear input, 2's complement, 16-bit samples, CVSD on the air.
  for (const auto &[v, want] : std::vector<std::pair<const char *, const char *>>{
           {"input_coding", "0"}, {"input_data_format", "1"}, {"input_sample_size", "1"}, {"air_coding_format", "0"}})
    EXPECT_EQ(f(setup, std::string("bthci_cmd.voice.") + v), std::string(want) + "\n") << v;
  // The SCO link's handle is the one A's disconnect names, with reason 0x13.
  const std::string sco = f("bthci_evt.code == 0x2c && bthci_evt.status == 0", "bthci_evt.connection_handle");
  ASSERT_FALSE(sco.empty());
  EXPECT_EQ(f("bthci_cmd.opcode == 0x0406 && bthci_cmd.connection_handle == " + sco.substr(0, sco.find('\n')),
              "bthci_cmd.reason"),
            "0x13\n");
  // The chip's loopback: 0x41 at the open, 0x00 at the close.
  // The chip's loopback as btmon reads it: 0x41 at the open, 0x00 at the close, after the
  // SCO link's disconnect; btvirt refuses both.
  {
    std::istringstream mon(out);
    std::vector<std::string> params;
    for (std::string line; std::getline(mon, line);)
      if (line.find("HCI Command: Vendor (0x3f|0x0024) plen 1") != std::string::npos && std::getline(mon, line)) {
        std::istringstream w(line);
        std::string hex;
        w >> hex;
        params.push_back(hex);
      }
    EXPECT_EQ(params, (std::vector<std::string>{"41", "00"}));
  }
  // B's line and the framework's answers, as tshark reads the hands-free dialogue.
  const std::string cmds = f("bthfp", "bthfp.at_cmd");
  for (const char *c : {"+BRSF", "+CLIP"}) EXPECT_NE(cmds.find(c), std::string::npos) << c << " in\n" << cmds;
  EXPECT_EQ(f("bthfp.brsf.hs.features", "bthfp.brsf.hs.features"), "127\n");
  EXPECT_EQ(f("bthfp.brsf.ag.features", "bthfp.brsf.ag.features"), "495\n");
  // The channel's frames carry the framework's text as it gave it.
  const std::string dlci = f("btrfcomm && bthfp", "btrfcomm.channel");
  EXPECT_FALSE(dlci.empty());
  EXPECT_EQ(dlci.find_first_not_of("1\n"), std::string::npos) << dlci;
  // Each frame's length field is its AT text's: B's line (12 bytes with its CR) and the
  // framework's answer (19 bytes and the line feed the data channel's writer adds).
  EXPECT_EQ(f("btrfcomm && frame contains \"AT+BRSF=127\"", "btrfcomm.len"), "12\n");
  EXPECT_EQ(f("btrfcomm && frame contains \"+BRSF: 495\"", "btrfcomm.len"), "20\n");
}

}  // namespace

namespace {

// The vendor commands (0xFC..) and the voice-setting write a vexd sent, in order, from its
// decoded HCI lines: "0xfc1c 01 03 01 00 00", "0x0c26 0060".
std::vector<std::string> routing_commands(const std::string &log) {
  std::vector<std::string> v;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const size_t p = line.find("SENT Command to HCI. Name: ");
    const size_t code = line.find("(Hex Code: 0x");
    if (p == std::string::npos || code == std::string::npos) continue;
    const std::string op = line.substr(code + 11, 6);
    if (op == "0x0c26") {
      v.push_back(op);
    } else if (op.compare(0, 4, "0xfc") == 0) {
      // Its parameters' line follows, unless other tasks' lines came between them; a look
      // ahead that does not consume, so the next command's line is still read as one.
      std::string params;
      const std::streampos at = in.tellg();
      std::string ahead;
      for (int k = 0; k < 16 && std::getline(in, ahead); ++k) {
        if (ahead.find("SENT Command to HCI. Name: ") != std::string::npos) break;
        const size_t q = ahead.find("Vendor Specific Params : ");
        if (q == std::string::npos) continue;
        params = ahead.substr(q + 25);
        break;
      }
      in.clear();
      in.seekg(at);
      while (!params.empty() && params.back() == ' ') params.pop_back();
      v.push_back(op + " " + params);
    }
  }
  return v;
}

// Audio routing at the gateway's start, vexd started anew for each case: the PCM
// properties, the I2S properties, or neither (the configuration's bytes). btvirt refuses
// the vendor commands: A logs the failures and the gateway still listens.
TEST(BtappAgSystem, AudioRoutingPerPropertiesAtStart) {
  struct Case {
    const char *name;
    std::map<std::string, std::string> props;
    std::vector<std::string> sent;      // after the voice setting, in order
    std::vector<const char *> failed;   // A's failure lines (without "property : " in the third)
  };
  const std::map<std::string, std::string> pcm_props = {
      {"service.zelk.bt.pcm_clock", "3"}, {"service.zelk.bt.pcm_frame", "1"}, {"service.zelk.bt.pcm_role", "0"}};
  auto with = [&](std::map<std::string, std::string> m) {
    m.insert(pcm_props.begin(), pcm_props.end());
    return m;
  };
  const Case cases[] = {
      {"pcm",
       with({{"service.zelk.bt.pcm_enable", "1"},
             {"service.zelk.bt.pcm_config_0", "1"},
             {"service.zelk.bt.pcm_config_1", "2"},
             {"service.zelk.bt.pcm_config_2", "3"},
             {"service.zelk.bt.pcm_config_3", "4"},
             {"service.zelk.bt.pcm_config_4", "5"}}),
       {"0xfc1c 01 03 01 00 00", "0xfc1e 01 02 03 04 05"},
       {"property : bta_ag_co_init: Failed to set SCO PCM interface, rc = 1",
        "property : bta_ag_co_init: Failed to set PCM interface configuration, rc = 1"}},
      {"i2s",
       with({{"service.zelk.bt.i2s_enable", "1"},
             {"service.zelk.bt.i2s_role", "1"},
             {"service.zelk.bt.i2s_sampling", "2"},
             {"service.zelk.bt.i2s_clock", "3"}}),
       {"0xfc1c 01 03 01 00 00", "0xfc6d 01 01 02 03"},
       {"property : bta_ag_co_init: Failed to set SCO PCM interface, rc = 1",
        "property : bta_ag_co_init: Failed to set I2S, rc = 1"}},
      // Neither: the configuration's PCM bytes (clock and role from its settings) and its
      // interface configuration.
      {"neither",
       {{"service.zelk.bt.pcm_clk", "2"}, {"service.zelk.bt.pcm_ms_role", "1"}},
       {"0xfc1c 00 02 00 01 01", "0xfc1e 00 00 03 03 00"},
       {"): bta_ag_co_init: Failed to set SCO PCM interface, rc = 1",
        "): bta_ag_co_init: Failed to set PCM interface configuration, rc = 1"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    btapp_ag_rig::VexdPeer r;
    if (!r.bt.ok()) GTEST_SKIP() << "btvirt is needed";
    std::map<std::string, std::string> props = c.props;
    props["service.zelk.bt.activation"] = "1";
    // The HCI commands decoded in A's log (the trace properties apply with TRC_BTAPP set).
    props["service.zelk.bt.TRC_PROTOCOL"] = "2";
    props["service.zelk.bt.TRC_BTAPP"] = "3";
    ASSERT_NO_FATAL_FAILURE(r.start(props, false));
    kit::Vexd &a = *r.a;
    for (const char *line : c.failed) EXPECT_TRUE(a.wait_log(line, seconds(20))) << line << "\n" << a.log();
    // The decoder's lines may be written after the answer's failure line: each command's
    // parameters are waited for before the log is read.
    for (const std::string &cmd : c.sent)
      EXPECT_TRUE(a.wait_log("Vendor Specific Params : " + cmd.substr(7), seconds(20))) << cmd;
    const std::vector<std::string> sent = routing_commands(a.log());
    const auto voice = std::find(sent.begin(), sent.end(), "0x0c26");
    ASSERT_NE(voice, sent.end()) << "Write Voice Setting first";
    std::vector<std::string> after;
    for (auto it = voice + 1; it != sent.end(); ++it)
      if (it->compare(0, 6, "0xfc1c") == 0 || it->compare(0, 6, "0xfc1e") == 0 || it->compare(0, 6, "0xfc6d") == 0)
        after.push_back(*it);
    EXPECT_EQ(after, c.sent);
    // The gateway still takes the framework's listener.
    std::string out;
    EXPECT_EQ(run_vexctl(a.pid(), "-t 10000 ag-listen 30 unregister AG", &out), 0) << out;
    EXPECT_TRUE(a.wait_log("VEXIF_LISTEN_REQ: rfcomm channel 30", seconds(10))) << a.log();
  }
}

}  // namespace
