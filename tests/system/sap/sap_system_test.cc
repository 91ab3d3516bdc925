// The SIM access server between two stacks on btvirt. A starts the server on channel 8 and
// publishes its record; B finds it by SDP and connects a plain port, then plays the client
// byte by byte with `port hex`: an APDU while negotiating, CONNECT_REQ in two writes, the
// ATR, a VERIFY APDU carrying a marker PIN, power, reset and reader status, a request
// while one is pending, malformed messages, and a disconnection in which B keeps the
// channel until A drops it. Then an immediate DISCONNECT_IND and the server stopped. The
// captures' SIM access fields agree with what the shells printed; the PIN is in no log.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kit_port_hex.h"
#include "kit_shell_pair.h"

using kit::field;
using kit::StackShell;

namespace {

const char *const kVerify = kit::kSapVerify;
std::string rx(StackShell &b, const std::string &h, size_t len) { return kit::port_hex_rx(b, h, len); }
using kit::nospace;

TEST(SapSystem, SimAccessServerAgainstARawClient) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start(3));
  StackShell &a = *p.a, &b = *p.b;

  const std::string started = a.cmd("sap start 8", "sap start");
  ASSERT_EQ(field(started, "result"), "0") << started;
  EXPECT_EQ(field(a.cmd("sap record 8 SIMAccess", "sap record"), "result"), "0");
  EXPECT_EQ(b.cmd("dun find 112D " + p.addr_a, "dun find"), "dun find result=0");
  EXPECT_EQ(b.expect("dun found"), "dun found found=1 scn=8 name=SIMAccess len=9 options=0x0000");

  // B's port registers the outgoing security of the service, as a client's would.
  const std::string conn = b.cmd("dun connect 112D " + p.addr_a + " 8 0", "dun connect");
  const std::string h = field(conn, "handle");
  ASSERT_EQ(field(conn, "result"), "0") << conn;
  ASSERT_NE(b.expect("port mgmt handle=" + h + " code=0"), "");
  ASSERT_EQ(a.expect("sap open"), "sap open addr=" + p.addr_b);
  auto send = [&](const std::string &hex) { kit::port_hex_send(b, h, hex); };

  // An APDU while negotiating: refused with result code "error", no callback.
  send(kVerify);
  EXPECT_EQ(rx(b, h, 12), "060100000200000101000000");

  // CONNECT_REQ in two writes; the response, then the card status.
  send("00010000 0000");
  send("0002012C 0000");
  EXPECT_EQ(a.expect("sap req"), "sap req CONNECT_REQ max=300");
  EXPECT_EQ(a.cmd("sap connrsp 0 300 1", "sap connrsp"), "sap connrsp status=0");
  EXPECT_EQ(rx(b, h, 24), "010100000100000100000000" "110100000800000101000000");

  // Answered as a SIM would: ATR, the VERIFY APDU (only its length and CRC are printed),
  // power off and on, reset, reader status.
  EXPECT_EQ(a.cmd("sap auto on", "sap auto"), "sap auto on");
  const struct {
    const char *req;
    const char *line;
    const char *rsp;
  } sim[] = {
      {"07000000", "sap req TRANSFER_ATR_REQ", "080200000200000100000000060000043B021450"},
      {kVerify, "sap req TRANSFER_APDU_REQ len=13", "0602000002000001000000000500000290000000"},
      {"09000000", "sap req POWER_SIM_OFF_REQ", "0A0100000200000100000000"},
      {"0B000000", "sap req POWER_SIM_ON_REQ", "0C0100000200000100000000"},
      {"0D000000", "sap req RESET_SIM_REQ", "0E0100000200000100000000"},
      {"0F000000", "sap req TRANSFER_CARD_READER_STATUS_REQ",
       "10020000020000010000000007000001D3000000"},
  };
  for (const auto &c : sim) {
    SCOPED_TRACE(c.line);
    send(c.req);
    EXPECT_EQ(a.expect("sap req").rfind(c.line, 0), 0u);
    EXPECT_EQ(rx(b, h, nospace(c.rsp).size() / 2), c.rsp);
  }

  // A request while one is pending is refused at once; the pending one is answered after.
  EXPECT_EQ(a.cmd("sap auto off", "sap auto"), "sap auto off");
  send("07000000");
  EXPECT_EQ(a.expect("sap req"), "sap req TRANSFER_ATR_REQ");
  send("0F000000");
  EXPECT_EQ(rx(b, h, 12), "100100000200000101000000");
  EXPECT_EQ(a.cmd("sap atrrsp 0 3B021450", "sap atrrsp"), "sap atrrsp result=0 len=4");
  EXPECT_EQ(rx(b, h, 20), "080200000200000100000000060000043B021450");

  // Malformed and server-only messages: ERROR_RESP.
  for (const char *bad : {"00000000", "0F030000", "01010000 01000001 00000000", "13000000"}) {
    SCOPED_TRACE(bad);
    send(bad);
    EXPECT_EQ(rx(b, h, 4), "12000000");
  }

  // DISCONNECT_REQ and its response; B keeps the channel and A drops it after 2 s.
  send("02000000");
  EXPECT_EQ(a.expect("sap req"), "sap req DISCONNECT_REQ");
  EXPECT_EQ(a.cmd("sap discrsp", "sap discrsp"), "sap discrsp");
  EXPECT_EQ(rx(b, h, 4), "03000000");
  EXPECT_EQ(a.expect("sap close"), "sap close");
  EXPECT_NE(b.expect("port mgmt handle=" + h), "");
  // The last DLC gone, the link follows; B connects again on a new one.
  EXPECT_NE(b.expect("link down"), "");
  EXPECT_NE(a.expect("link down"), "");

  // Again, then an immediate DISCONNECT_IND: A drops the channel itself; the server stops.
  const std::string conn2 = b.cmd("dun connect 112D " + p.addr_a + " 8 0", "dun connect");
  const std::string h2 = field(conn2, "handle");
  ASSERT_NE(b.expect("port mgmt handle=" + h2 + " code=0"), "");
  ASSERT_EQ(a.expect("sap open"), "sap open addr=" + p.addr_b);
  EXPECT_EQ(a.cmd("sap auto on", "sap auto"), "sap auto on");
  EXPECT_EQ(b.cmd("port hex " + h2 + " 00010000 0000 0002 0100 0000", "port hex handle"),
            "port hex handle=" + h2 + " result=0 bytes=12 written=12");
  EXPECT_EQ(rx(b, h2, 24), "010100000100000100000000" "110100000800000101000000");
  EXPECT_EQ(a.cmd("sap discind 1", "sap discind"), "sap discind type=1");
  EXPECT_EQ(rx(b, h2, 12), "040100000300000101000000");
  EXPECT_EQ(a.expect("sap close"), "sap close");
  EXPECT_EQ(a.cmd("sap stop", "sap stop"), "sap stop");

  // The captures: B's deliberately split and malformed messages (the two halves of the
  // first CONNECT_REQ, the three-parameter one) are the only malformed frames, received at
  // A and sent by B; btmon finds nothing invalid.
  const struct {
    std::string cap;
    std::string good_dir, bad_dir;  // direction 0: sent by the capture's own side
  } sides[] = {{p.caps[0], "0", "1"}, {p.caps[1], "1", "0"}};
  for (const auto &sd : sides) {
    SCOPED_TRACE(sd.cap);
    const std::string &good_dir = sd.good_dir, &bad_dir = sd.bad_dir;
    EXPECT_EQ(kit::ShellPair::fields(sd.cap, "_ws.malformed && hci_h4.direction == " + good_dir, "frame.number"), "");
    EXPECT_EQ(kit::ShellPair::fields(sd.cap, "_ws.malformed && hci_h4.direction == " + bad_dir, "btsap.msg_id"),
              "0x00\n0x00\n0x0f\n");
    std::string out;
    ASSERT_EQ(run_command("btmon -r " + sd.cap + " 2>&1", &out), 0);
    EXPECT_EQ(out.find("alformed"), std::string::npos);
    EXPECT_EQ(out.find("invalid"), std::string::npos);
  }
  // The SIM access fields as sent (their names checked first).
  std::string known;
  run_command("tshark -G fields 2>/dev/null | cut -f3", &known);
  const std::vector<std::string> names = {
      "btsap.msg_id", "btsap.number_of_parameters", "btsap.parameter_id", "btsap.parameter.length",
      "btsap.parameter.connection_status", "btsap.parameter.result_code", "btsap.parameter.max_msg_size",
      "btsap.parameter.status_change", "btsap.parameter.disconnection_type"};
  for (const std::string &n : names) EXPECT_NE(known.find("\n" + n + "\n"), std::string::npos) << n;
  const std::string cap = p.caps[0];
  auto from_b = [](const std::string &f) { return "hci_h4.direction == 1 && " + f; };
  auto from_a = [](const std::string &f) { return "hci_h4.direction == 0 && " + f; };
  EXPECT_EQ(kit::ShellPair::fields(cap, from_b("btsap.parameter.max_msg_size"), "btsap.parameter.max_msg_size"),
            "256\n");
  EXPECT_EQ(kit::ShellPair::fields(cap, from_b("btsap.msg_id == 0x05"), "btsap.parameter.length"), "13\n13\n");
  EXPECT_EQ(kit::ShellPair::fields(cap, from_a("btsap.msg_id == 0x01"), "btsap.parameter.connection_status"),
            "0x00\n0x00\n");
  EXPECT_EQ(kit::ShellPair::fields(cap, from_a("btsap.msg_id == 0x11"), "btsap.parameter.status_change"),
            "0x01\n0x01\n");
  EXPECT_EQ(kit::ShellPair::fields(cap, from_a("btsap.msg_id == 0x06"), "btsap.parameter.result_code"),
            "0x01\n0x00\n");
  EXPECT_EQ(kit::ShellPair::fields(cap, from_a("btsap.msg_id == 0x10"), "btsap.parameter.result_code"),
            "0x00\n0x01\n");
  EXPECT_EQ(kit::ShellPair::fields(cap, from_a("btsap.msg_id == 0x10"), "btsap.parameter_id"), "0x02,0x07\n0x02\n");
  EXPECT_EQ(kit::ShellPair::fields(cap, from_a("btsap.msg_id == 0x04"), "btsap.parameter.disconnection_type"),
            "0x01\n");
  EXPECT_EQ(kit::ShellPair::fields(cap, from_a("btsap.msg_id == 0x12"), "btsap.number_of_parameters"),
            "0x00\n0x00\n0x00\n0x00\n");

  for (char side : {'A', 'B'}) kit::expect_pin_in_no_log(p.log(side), side);
}

}  // namespace
