// The SIM access server of vexd A on btvirt, with the SIM on the framework's side: A is
// driven only by a vexctl shell in its network namespace (pairing and authorization
// answered, the radio's replies typed as the RIL would give them). Stack shell B is the
// client: it finds A's 0x112D record, connects a plain port and writes the SIM access
// messages byte by byte. CONNECT_REQ, the ATR, a VERIFY APDU carrying a marker PIN answered
// by the framework, a failed ATR, the card's and the radio's status, DISCONNECT; then B
// connects again and the framework disconnects it at once; a second ENABLE does nothing.
// A's capture reads the same in tshark and btmon, nothing malformed; the PIN is in no log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "kit_port_hex.h"
#include "kit_secrets.h"
#include "kit_process.h"
#include "kit_shell_pair.h"
#include "kit_wait.h"
#include "platform_tree.h"
#include "vexd_peer_rig.h"

namespace {

using btapp_ag_rig::lower;
using btapp_ag_rig::upper;

using std::chrono::seconds;


TEST(BtappSapSystem, SimAccessClientReachesTheFrameworksSim) {
  btapp_ag_rig::VexdPeer r;
  if (!r.bt.ok()) GTEST_SKIP() << "btvirt is needed";
  // SIM access (module 17) is off by default.
  ASSERT_NO_FATAL_FAILURE(
      r.start({{"service.zelk.bt.activation", "1"}, {"service.zelk.bt.module_mask", "0x050601E2 0x00000040"}}));
  kit::Vexd &a = *r.a;
  kit::StackShell &b = *r.b;
  const std::string &addr_b = r.addr_b;
  ASSERT_TRUE(a.wait_log("btapp_sc_init: result = 0", seconds(30))) << a.log();

  // A's btsnoop capture, asked for as a test-mode client does.
  const std::string once = "nsenter -t " + std::to_string(a.pid()) + " -n '" + build_path("tools/vexctl/vexctl") +
                           "' -t 30000 attach TEST send 0x1165 ";
  std::string out;
  ASSERT_EQ(run_command(once + "01 00 00 00 wait 0x11ED 1 unregister TEST 2>&1", &out), 0) << out;

  // A's framework: one vexctl shell answering pairing and the SIM access authorization.
  kit::Process ctl;
  kit::Process::Spec cs;
  cs.argv = {"nsenter", "-t", std::to_string(a.pid()), "-n", build_path("tools/vexctl/vexctl"), "-t", "30000", "shell"};
  cs.err_file = r.tree.root() + "/ctl.err";
  cs.lines = true;
  cs.stdin_pipe = true;
  ASSERT_TRUE(ctl.start(cs));
  auto expect = [&](const std::string &prefix) {
    const std::string l = ctl.expect(prefix, seconds(30));
    EXPECT_NE(l, "") << "vexctl said no " << prefix << "\n" << a.log();
    return l;
  };
  ctl.send("local-info");
  const std::string info = expect("SIG LOCAL_INFO");
  const size_t at = info.find("addr=");
  ASSERT_NE(at, std::string::npos) << info;
  const std::string addr_a = upper(info.substr(at + 5, 17));
  ctl.send("framework ssp=accept authorize=accept");
  ctl.send("sap-on");
  EXPECT_NE(expect("EVT SAP ENABLE_EVT"), "");
  // A second ENABLE is taken and does nothing: the server is not started again.
  ctl.send("sap-on");
  EXPECT_TRUE(a.wait_log_count("btapp_sc_enable: sap_state = ", 2, seconds(10))) << a.log();
  ctl.send("mode 2");

  std::string h, scn;
  ASSERT_NO_FATAL_FAILURE(r.find_and_connect("112D", "112D", addr_a, &h, &scn));
  EXPECT_NE(expect("ANSWER AUTHORIZE_REQ"), "");
  ASSERT_FALSE(b.expect("port mgmt handle=" + h + " code=0", seconds(40)).empty()) << a.log();
  EXPECT_EQ(expect("EVT SAP OPEN_EVT"), "EVT SAP OPEN_EVT addr=" + lower(addr_b));
  EXPECT_NE(expect("EVT SAP SIM_OPEN_EVT"), "");
  auto rx = [&](size_t len) { return kit::port_hex_rx(b, h, len); };
  auto send = [&](const std::string &hex) { kit::port_hex_send(b, h, hex); };

  // CONNECT_REQ (maximum size 300): the module resets the SIM; the framework's answer gives
  // CONNECT_RESP OK and the card's status.
  send("00010000 00000002 012C0000");
  EXPECT_NE(expect("EVT SAP SIM_RESET_EVT"), "");
  ctl.send("sap-reset-result 0");
  EXPECT_EQ(rx(12), "010100000100000100000000");
  EXPECT_EQ(rx(12).substr(0, 16), "1101000008000001");

  // The ATR and a VERIFY APDU, answered by the framework; the APDU event gives its length
  // and the client's maximum size, never its bytes.
  send("07000000");
  EXPECT_NE(expect("EVT SAP ATR_EVT"), "");
  ctl.send("sap-atr 0 3B021450");
  EXPECT_EQ(rx(20), "080200000200000100000000060000043B021450");
  send(kit::kSapVerify);
  EXPECT_EQ(expect("EVT SAP APDU_EVT"), "EVT SAP APDU_EVT length=13 type=300 (bytes withheld)");
  ctl.send("sap-apdu 0 9000");
  EXPECT_EQ(rx(20), "0602000002000001000000000500000290000000");
  // A failed ATR reaches the client as its result code without data.
  send("07000000");
  EXPECT_NE(expect("EVT SAP ATR_EVT"), "");
  ctl.send("sap-atr 2 00");
  EXPECT_EQ(rx(12), "080100000200000102000000");

  // The radio's card status "recovered" reaches the client as "inserted"; its SIM status
  // NO_SIM asks the client to disconnect gracefully, which it does.
  ctl.send("sap-card 5");
  EXPECT_EQ(rx(12), "110100000800000104000000");
  ctl.send("sap-status 1");
  EXPECT_EQ(rx(12), "040100000300000100000000");

  // DISCONNECT_REQ: the response, then A drops the channel.
  send("02000000");
  EXPECT_EQ(rx(4), "03000000");
  EXPECT_NE(expect("EVT SAP CLOSE_EVT"), "");
  EXPECT_FALSE(b.expect("port mgmt handle=" + h, seconds(30)).empty());

  // B connects again (bonded; the framework authorizes once more); the framework's
  // immediate disconnect reaches B as DISCONNECT_IND type 1 and A drops the channel.
  const std::string again = b.cmd("dun connect 112D " + addr_a + " " + scn + " 0", "dun connect");
  const std::string h2 = kit::field(again, "handle");
  ASSERT_EQ(kit::field(again, "result"), "0") << again;
  ASSERT_FALSE(b.expect("port mgmt handle=" + h2 + " code=0", seconds(40)).empty()) << a.log();
  EXPECT_NE(expect("EVT SAP OPEN_EVT"), "");
  kit::port_hex_send(b, h2, "00010000 00000002 012C0000");
  EXPECT_NE(expect("EVT SAP SIM_RESET_EVT"), "");
  ctl.send("sap-reset-result 0");
  EXPECT_EQ(kit::port_hex_rx(b, h2, 12), "010100000100000100000000");
  EXPECT_EQ(kit::port_hex_rx(b, h2, 12).substr(0, 16), "1101000008000001");
  ctl.send("sap-disconnect 1");
  EXPECT_EQ(kit::port_hex_rx(b, h2, 12), "040100000300000101000000");
  EXPECT_NE(expect("EVT SAP CLOSE_EVT"), "");
  EXPECT_FALSE(b.expect("port mgmt handle=" + h2, seconds(30)).empty());
  // The server was started once.
  EXPECT_EQ(a.log_count("SIM ACCESS SERVER enabled"), 1u);
  ctl.send("quit");

  ASSERT_EQ(run_command(once + "00 00 00 00 wait 0x11ED 1 unregister TEST 2>&1", &out), 0) << out;
  std::string cap;
  for (const auto &e : std::filesystem::directory_iterator(r.tree.root() + "/A/mnt/sdcard"))
    if (e.path().extension() == ".cfa") cap = e.path().string();
  ASSERT_NE(cap, "");
  ASSERT_EQ(run_command("tshark -r '" + cap + "' -V -Y _ws.malformed 2>/dev/null", &out), 0);
  EXPECT_EQ(out, "");
  // tshark reads the same exchange: message id, result code, status change, disconnection
  // type, connection status of each SIM access message.
  ASSERT_EQ(run_command("tshark -r '" + cap + "' -Y btsap -T fields -E separator=, -e btsap.msg_id"
                        " -e btsap.parameter.result_code -e btsap.parameter.status_change"
                        " -e btsap.parameter.disconnection_type -e btsap.parameter.connection_status 2>/dev/null",
                        &out),
            0);
  EXPECT_EQ(out,
            "0x00,,,,\n0x01,,,,0x00\n0x11,,0x01,,\n0x07,,,,\n0x08,0x00,,,\n0x05,,,,\n0x06,0x00,,,\n0x07,,,,\n"
            "0x08,0x02,,,\n0x11,,0x04,,\n0x04,,,0x00,\n0x02,,,,\n0x03,,,,\n"
            "0x00,,,,\n0x01,,,,0x00\n0x11,,0x01,,\n0x04,,,0x01,\n");
  ASSERT_EQ(run_command("btmon -r '" + cap + "' 2>&1", &out), 0);
  EXPECT_EQ(out.find("alformed"), std::string::npos);

  std::string said;
  for (const auto &l : ctl.seen()) said += l + "\n";
  kit::expect_pin_in_no_log(a.log(), 'A');
  kit::expect_pin_in_no_log(said, 'F');
  // Nor is the link key of the pairing (as B stored it) in either side's log or lines, or in
  // A's capture.
  const std::string key = kit::stored_link_key(r.tree.root() + "/B", addr_a, kit::kDmKeys);
  ASSERT_EQ(key.size(), 32u) << key;
  std::string b_said;
  for (const auto &l : b.seen()) b_said += l + "\n";
  for (const auto &[what, text] : std::vector<std::pair<std::string, std::string>>{
           {"A", a.log()}, {"F", said}, {"B", b_said}, {"B log", read_file_abs(r.tree.root() + "/B/log")},
           {"B stderr", read_file_abs(r.tree.root() + "/B/stderr")}, {"capture", read_file_abs(cap)}}) {
    kit::expect_key_in_no_text(text, key, what);
    if (what.rfind("B", 0) == 0) kit::expect_pin_in_no_log(text, 'B');
  }
}

}  // namespace
