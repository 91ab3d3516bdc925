// The HID host between stack shells on btvirt. B plays the device: its HID record built
// from raw attributes, its two channels raw L2CAP on PSMs 0x11 and 0x13 (MTU 640). A reads
// the record (mask, names, descriptor), opens with pairing and encryption, and sends the
// transactions, split to B's MTU; B's DATA, DATC and HANDSHAKE reach A and its empty SDU
// is dropped; B's virtual cable unplug closes. B opens toward A: the interrupt channel
// first is refused with 4. The relay in front of A then turns a disconnection into a link
// lost with reason 0x08: A pages B again and reopens. A third device C that A does not know
// is refused with 3, as is B once A has removed it.
// The captures agree with the shells, and the keystroke report's bytes are in no log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "kit_hid_device.h"
#include "kit_process.h"
#include "kit_shell_pair.h"

using kit::field;
using kit::StackShell;

namespace {

constexpr auto kLink = std::chrono::seconds(60);  // a page, pairing and two channels

// A keystroke report: its bytes must never appear in a log, as text or in hex.
const std::string kMarker = "KEYMARK7";
const std::string kMarkerHex = "4B45594D41524B37";

std::string hex_of(const std::string &s) {
  static const char *d = "0123456789ABCDEF";
  std::string h;
  for (unsigned char c : s) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

// B's HID record: (attribute id, element type, value bytes in hex); twelve attributes and
// the handle fill a local record. No reconnect-initiate attribute: it reads as false.
std::vector<kit::HidAttr> hid_record() {
  return {
      {"0001", 6, "191124"},
      {"0004", 6, "3506190100090011" "3503190011"},
      {"0100", 4, hex_of("Vex Keyboard")},
      {"0101", 4, hex_of("Keys")},
      {"0102", 4, hex_of("Vex")},
      {"0200", 1, "0100"},
      {"0202", 1, "40"},
      {"0203", 1, "21"},
      {"0204", 5, "01"},
      {"0206", 6, "350B" "0822" "2507" "05010906A101C0"},
      {"020C", 1, "0C80"},
      {"020D", 5, "01"},
  };
}

std::vector<std::string> lines_of(const std::string &s) {
  std::vector<std::string> v;
  size_t p = 0;
  while (p < s.size()) {
    size_t e = s.find('\n', p);
    if (e == std::string::npos) e = s.size();
    v.push_back(s.substr(p, e - p));
    p = e + 1;
  }
  return v;
}

// B's channels once open: the CIDs of the control and interrupt channel.
struct Chans {
  std::string ctrl, intr;
};

// Waits for B's two channels to open (in either order) and returns their CIDs.
Chans b_opened(StackShell &b) {
  Chans c;
  for (int i = 0; i < 2; ++i) {
    const std::string l = b.expect("rawpsm open", kLink);
    EXPECT_EQ(field(l, "peer_mtu"), "640") << l;
    (field(l, "psm") == "0x0011" ? c.ctrl : c.intr) = field(l, "cid");
  }
  EXPECT_NE(c.ctrl, "");
  EXPECT_NE(c.intr, "");
  return c;
}

TEST(HidSystem, DeviceRecordChannelsTransactionsAndRepage) {
  kit::ShellTrio p({"--filter", "linkloss"}, {});
  ASSERT_TRUE(p.ok()) << "btvirt and hci_relay are needed";
  ASSERT_TRUE(p.start());
  StackShell &a = *p.a, &b = *p.b, &third = *p.c;

  // B, the device: its record and its two PSMs.
  ASSERT_NE(kit::hid_device_up(b, hid_record()), "");

  // A reads the record.
  EXPECT_EQ(a.cmd("hid register", "hid register"), "hid register status=0");
  EXPECT_EQ(a.cmd("hid seclevel 0", "hid seclevel"), "hid seclevel status=0");
  EXPECT_EQ(a.cmd("hid sdp " + p.addr_b, "hid sdp status"), "hid sdp status=0");
  const std::string rec = a.expect("hid sdp result", kLink);
  // The descriptor's CRC-32 is that of its 7 bytes 05 01 09 06 A1 01 C0.
  EXPECT_EQ(rec,
            "hid sdp result=0 mask=0x0043 name=Vex_Keyboard descr=Keys provider=Vex rel=0x0100 parser=0x0000 "
            "subclass=0x40 country=0x21 suptout=0x0C80 dscp_len=7 dscp_crc=0x76B6DA77");

  // A opens: pairing, encryption, both channels with B's MTU.
  EXPECT_EQ(a.cmd("hid add " + p.addr_b + " 8043", "hid add"), "hid add status=0 handle=0");
  EXPECT_EQ(a.cmd("hid open 0", "hid open status"), "hid open status=0");
  Chans c = b_opened(b);
  ASSERT_EQ(a.expect("hid open handle", kLink), "hid open handle=0");
  EXPECT_NE(a.expect("sec sp event=2", kLink), "");

  // The transactions reach B split to its MTU.
  EXPECT_EQ(field(a.cmd("hid write 0 A 2 0 0 1000", "hid write"), "status"), "0");
  std::string l = b.expect("rawpsm rx", kLink);
  EXPECT_EQ(field(l, "psm") + " " + field(l, "len") + " " + field(l, "head").substr(0, 2), "0x0013 640 A2");
  l = b.expect("rawpsm rx", kLink);
  EXPECT_EQ(field(l, "psm") + " " + field(l, "len") + " " + field(l, "head").substr(0, 2), "0x0013 362 B2");
  EXPECT_EQ(field(a.cmd("hid write 0 A 2 0 0 639", "hid write"), "status"), "0");
  l = b.expect("rawpsm rx", kLink);
  EXPECT_EQ(field(l, "len") + " " + field(l, "head").substr(0, 2), "640 A2");
  l = b.expect("rawpsm rx", kLink);
  EXPECT_EQ(field(l, "len") + " " + field(l, "head"), "1 B2");
  EXPECT_EQ(field(a.cmd("hid write 0 4 9 C8 3", "hid write"), "status"), "0");
  l = b.expect("rawpsm rx", kLink);
  EXPECT_EQ(field(l, "psm") + " " + field(l, "head"), "0x0011 4903C800");

  // B's reports, a partial report, a handshake and an empty SDU reach A.
  b.cmd("rawpsm send " + c.intr + " A1 " + kMarkerHex, "rawpsm sent");
  EXPECT_EQ(a.expect("hid rx", kLink).substr(0, 51), "hid rx handle=0 chan=intr kind=data rtype=1 len=8 c");
  b.cmd("rawpsm send " + c.ctrl + " B3 01 02", "rawpsm sent");
  EXPECT_EQ(a.expect("hid rx", kLink).substr(0, 51), "hid rx handle=0 chan=ctrl kind=datc rtype=3 len=2 c");
  b.cmd("rawpsm send " + c.intr + " -", "rawpsm sent");
  b.cmd("rawpsm send " + c.ctrl + " 03", "rawpsm sent");
  EXPECT_EQ(a.expect("hid handshake", kLink), "hid handshake handle=0 result=3");

  // B's virtual cable unplug: A closes both channels.
  b.cmd("rawpsm send " + c.ctrl + " 15", "rawpsm sent");
  EXPECT_EQ(a.expect("hid unplug", kLink), "hid unplug handle=0");
  EXPECT_EQ(a.expect("hid close", kLink), "hid close handle=0 reason=0x0000");
  for (int i = 0; i < 2; ++i) EXPECT_NE(b.expect("rawpsm closed", kLink), "");

  // B opens toward A: the interrupt channel first is refused with 4; then control, interrupt.
  EXPECT_NE(field(b.cmd("rawpsm conn " + p.addr_a + " 13", "rawpsm conn cid"), "cid"), "0x0000");
  EXPECT_EQ(field(b.expect("rawpsm connect_cfm", kLink), "result"), "4");
  EXPECT_NE(field(b.cmd("rawpsm conn " + p.addr_a + " 11", "rawpsm conn cid"), "cid"), "0x0000");
  EXPECT_EQ(field(b.expect("rawpsm connect_cfm", kLink), "result"), "0");
  EXPECT_NE(b.expect("rawpsm open", kLink), "");
  EXPECT_NE(field(b.cmd("rawpsm conn " + p.addr_a + " 13", "rawpsm conn cid"), "cid"), "0x0000");
  EXPECT_EQ(field(b.expect("rawpsm connect_cfm", kLink), "result"), "0");
  EXPECT_NE(b.expect("rawpsm open", kLink), "");
  EXPECT_EQ(a.expect("hid open handle", kLink), "hid open handle=0");

  // The link lost with reason 0x08: no close, A pages again and reopens.
  kit::RelayBridge &relay = *p.relay('A');
  ASSERT_TRUE(relay.send("linkloss"));
  EXPECT_NE(relay.expect("linkloss reason=0x08"), "");
  EXPECT_EQ(a.expect("hid retrying", kLink), "hid retrying handle=0 attempt=1");
  c = b_opened(b);
  EXPECT_EQ(a.expect("hid open handle", kLink), "hid open handle=0");
  for (const std::string &s : a.seen()) EXPECT_NE(s.rfind("hid close", 0) == 0 && s != "hid close handle=0 reason=0x0000", true) << s;

  // A third device C that A does not know opens the control channel: refused with 3, and
  // A's connection with B goes on (its next transaction reaches B).
  EXPECT_NE(third.cmd("seclevel orig hid11 50 0 11 0 0", "seclevel"), "");
  EXPECT_EQ(third.cmd("rawpsm on 11", "rawpsm on"), "rawpsm on psm=0x0011 ok=1");
  // A pairs with C first: btvirt keeps the pairing state per controller, and with A paired
  // to B before, C's own pairing toward A would have its completion reported to A.
  // The link waits for the pairing and the channel without an idle time-out.
  for (StackShell *s : {&a, &third}) EXPECT_EQ(s->cmd("l2idle 600", "l2idle"), "l2idle secs=600");
  EXPECT_EQ(a.cmd("connect " + p.addr_c, "connect"), "connect sent=1");
  EXPECT_NE(a.expect("link up addr=" + p.addr_c, kLink), "");
  EXPECT_NE(third.expect("link up addr=" + p.addr_a, kLink), "");
  EXPECT_EQ(a.cmd("bond " + p.addr_c, "bond"), "bond status=1");
  EXPECT_EQ(a.expect("sec auth_complete addr=" + p.addr_c, kLink), "sec auth_complete addr=" + p.addr_c + " name=- result=0x00");
  EXPECT_NE(a.expect("sec link_key addr=" + p.addr_c, kLink), "");
  EXPECT_NE(third.expect("sec link_key addr=" + p.addr_a, kLink), "");
  EXPECT_NE(field(third.cmd("rawpsm conn " + p.addr_a + " 11", "rawpsm conn cid"), "cid"), "0x0000");
  EXPECT_EQ(field(third.expect("rawpsm connect_cfm", kLink), "result"), "3");
  EXPECT_EQ(field(a.cmd("hid write 0 A 2 0 0 100", "hid write"), "status"), "0");
  l = b.expect("rawpsm rx", kLink);
  EXPECT_EQ(field(l, "psm") + " " + field(l, "len") + " " + field(l, "head").substr(0, 2), "0x0013 101 A2");

  // A device A knew no longer: removed, its address is refused with 3 as well.
  EXPECT_EQ(a.cmd("hid close 0", "hid close status"), "hid close status=0");
  EXPECT_EQ(a.expect("hid close handle", kLink), "hid close handle=0 reason=0x0000");
  EXPECT_EQ(a.cmd("hid remove 0", "hid remove"), "hid remove status=0");
  EXPECT_NE(field(b.cmd("rawpsm conn " + p.addr_a + " 11", "rawpsm conn cid"), "cid"), "0x0000");
  EXPECT_EQ(field(b.expect("rawpsm connect_cfm", kLink), "result"), "3");

  // The captures: clean, and the HID fields agree with what the shells did.
  // The captures are clean but for the HID packets without a byte of report: the empty
  // DATC that ends a transaction filling the MTU and B's empty SDU, which the HID profile
  // allows and tshark's dissector takes for malformed.
  for (const std::string &cap : p.caps) {
    SCOPED_TRACE(cap);
    EXPECT_EQ(kit::ShellPair::fields(cap, "(_ws.malformed || _ws.expert.severity >= 8388608) && !(bthid && btl2cap.length <= 1)",
                                     "frame.number"),
              "");
    EXPECT_EQ(kit::ShellPair::fields(cap, "_ws.malformed && bthid", "btl2cap.length"), cap == p.caps[2] ? "" : "1\n0\n");
    std::string out;
    ASSERT_EQ(run_command("btmon -r " + cap + " 2>&1", &out), 0);
    EXPECT_EQ(out.find("alformed"), std::string::npos);
    EXPECT_EQ(out.find("invalid"), std::string::npos);
  }
  const std::string &cap_a = p.caps[0];
  // Every field read below is one this tshark knows.
  std::string names;
  ASSERT_EQ(run_command("tshark -G fields 2>/dev/null | cut -f3", &names), 0);
  const auto known = lines_of(names);
  for (const char *f : {"bthid.transaction_type", "bthid.parameter.report_type", "bthid.parameter.size",
                        "bthid.report_id", "bthid.buffer_size", "bthid.result_code", "bthid.control_operation",
                        "btl2cap.length", "btl2cap.option_mtu", "btl2cap.cmd_code", "btl2cap.psm", "btl2cap.result"})
    EXPECT_NE(std::find(known.begin(), known.end(), f), known.end()) << f;
  // B's configuration asks for MTU 640 on both channels each of the three times they open.
  const auto mtus = lines_of(kit::ShellPair::fields(cap_a, "btl2cap.cmd_code == 0x04 && hci_h4.direction == 1", "btl2cap.option_mtu"));
  EXPECT_EQ(std::count(mtus.begin(), mtus.end(), "640"), 6);
  const std::string sent = kit::ShellPair::fields(cap_a, "bthid && hci_h4.direction == 0",
                                                  "bthid.transaction_type");
  const auto types = lines_of(sent);
  ASSERT_GE(types.size(), 5u) << sent;
  // DATA, DATC (the 1000 bytes), DATA, DATC (639 and the empty one), GET_REPORT.
  EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + 5),
            (std::vector<std::string>{"0x0a", "0x0b", "0x0a", "0x0b", "0x04"}));
  EXPECT_EQ(kit::ShellPair::fields(cap_a, "bthid.transaction_type == 4", "bthid.report_id"), "0x03\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_a, "bthid.transaction_type == 4", "bthid.buffer_size"), "0x00c8\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_a, "bthid.transaction_type == 4", "bthid.parameter.size"), "0x01\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_a, "bthid.transaction_type == 4", "bthid.parameter.report_type"), "0x01\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_a, "bthid.transaction_type == 0 && hci_h4.direction == 1", "bthid.result_code"),
            "0x03\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_a, "bthid.transaction_type == 1", "bthid.control_operation"), "0x05\n");
  const std::string lens =
      kit::ShellPair::fields(cap_a, "bthid.transaction_type == 0x0a && hci_h4.direction == 0", "btl2cap.length");
  EXPECT_EQ(lens.substr(0, 8), "640\n640\n");
  // B's DATA (a header and 8 report bytes) and DATC (2 bytes).
  EXPECT_EQ(kit::ShellPair::fields(cap_a, "bthid.transaction_type >= 0x0a && hci_h4.direction == 1", "btl2cap.length"),
            "9\n3\n");

  // C's capture: its one connection request on PSM 0x11, answered with 3 (security block).
  const std::string &cap_c = p.caps[2];
  EXPECT_EQ(kit::ShellPair::fields(cap_c, "btl2cap.cmd_code == 0x02 && hci_h4.direction == 0", "btl2cap.psm"), "0x0011\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_c, "btl2cap.cmd_code == 0x03 && hci_h4.direction == 1", "btl2cap.result"), "0x0003\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_c, "bthid", "frame.number"), "");

  // The keystroke report is in no log, in A's lines, nor as text anywhere.
  for (char side : {'A', 'B', 'C'}) {
    std::string log = p.log(side);
    std::string flat;
    for (char ch : log)
      if (ch != ' ' && ch != ':') flat += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(log.find(kMarker), std::string::npos) << side;
    EXPECT_EQ(flat.find(kMarkerHex), std::string::npos) << side;
  }
  for (const std::string &s : a.seen()) EXPECT_EQ(s.find(kMarkerHex), std::string::npos) << s;
  // The empty SDU was dropped with a warning.
  EXPECT_NE(p.log('A').find("Rcvd empty packet"), std::string::npos);
}

}  // namespace
