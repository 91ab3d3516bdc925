// The SIM access module between two stacks on btvirt. A enables it for sizes 100 to 300
// with the shell's fake SIM behind its call-outs; B finds the record 0x112D, connects a
// plain port and plays the client with `port hex`: sizes 50 (too small), 400 (too big) and
// 200 (the SIM reset, then CONNECT_RESP 0 and STATUS_IND 1), the ATR, a VERIFY with a marker
// PIN, an answer longer than the client takes (result 1), power off (an APDU then answered 3)
// and on, the reader's trouble (STATUS_IND 2) and DISCONNECT. The captures' SIM access fields
// agree with the shells; the link is paired and encrypted before A accepts the channel;
// the PIN and the link key are in no log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <string>
#include <vector>

#include "kit_hid_device.h"
#include "kit_port_hex.h"
#include "kit_secrets.h"
#include "kit_shell_pair.h"

using kit::field;
using kit::StackShell;

namespace {

const char *const kVerify = kit::kSapVerify;
std::string rx(StackShell &b, const std::string &h, size_t len) { return kit::port_hex_rx(b, h, len); }
using kit::nospace;

constexpr unsigned long kAuthEnc = 0x06;      // a service's inbound authentication and encryption
constexpr unsigned long kLinkAuthEnc = 0x06;  // a device's link authenticated and encrypted

unsigned long hexnum(const std::string &s) { return std::strtoul(s.c_str(), nullptr, 16); }

std::string first_line(const std::string &s) { return s.substr(0, s.find('\n')); }

// The number of the first frame the display filter keeps, 0 for none.
int first_frame(const std::string &cap, const std::string &filter) {
  const std::string n = first_line(kit::ShellPair::fields(cap, filter, "frame.number"));
  return n.empty() ? 0 : std::stoi(n);
}


TEST(BtaChannelsSystem, SimAccessModuleAgainstARawClient) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start(3));
  StackShell &a = *p.a, &b = *p.b;

  // The server asks for authentication and encryption both ways (0x36).
  a.cmd("sc enable 100 300 SIMAccess 36", "sc enable");
  const std::string en = a.expect("sc event ENABLE");
  const std::string scn = field(en, "scn");
  ASSERT_NE(scn, "") << en;
  ASSERT_NE(scn, "0") << en;
  // Its security record: RFCOMM's PSM and the server's channel, authenticated and encrypted.
  const std::string rec = a.cmd("secserv 40", "secserv id=");
  EXPECT_EQ(field(rec, "psm"), "0x0003") << rec;
  EXPECT_EQ(field(rec, "chan"), scn) << rec;
  EXPECT_EQ(hexnum(field(rec, "flags")) & kAuthEnc, kAuthEnc) << rec;
  EXPECT_EQ(a.expect("secserv count"), "secserv count=1");
  EXPECT_EQ(b.cmd("dun find 112D " + p.addr_a, "dun find"), "dun find result=0");
  EXPECT_EQ(b.expect("dun found"), "dun found found=1 scn=" + scn + " name=SIMAccess len=9 options=0x0000");

  const std::string conn = b.cmd("dun connect 112D " + p.addr_a + " " + scn + " 0", "dun connect");
  const std::string h = field(conn, "handle");
  ASSERT_EQ(field(conn, "result"), "0") << conn;
  ASSERT_NE(b.expect("port mgmt handle=" + h + " code=0"), "");
  EXPECT_EQ(a.expect("sc event OPEN"), "sc event OPEN addr=" + p.addr_b);
  EXPECT_EQ(a.expect("sc co"), "sc co open");
  // B's connect paired the two; before any CONNECT_REQ, A's record of B says the link is
  // authenticated and encrypted.
  EXPECT_NE(a.expect("sec link_key addr=" + p.addr_b), "");
  EXPECT_NE(b.expect("sec link_key addr=" + p.addr_a), "");
  const std::string flags = a.cmd("secflags " + p.addr_b, "secflags");
  EXPECT_EQ(field(flags, "known"), "1") << flags;
  EXPECT_EQ(hexnum(field(flags, "flags")) & kLinkAuthEnc, kLinkAuthEnc) << flags;
  auto send = [&](const std::string &hex) { kit::port_hex_send(b, h, hex); };

  // The sizes: 50 is below the minimum (3, 100), 400 above the maximum (2, 300), 200 taken.
  send("00010000 00000002 00320000");
  EXPECT_EQ(rx(b, h, 20), "0102000001000001030000000000000200640000");
  send("00010000 00000002 01900000");
  EXPECT_EQ(rx(b, h, 20), "01020000010000010200000000000002012C0000");
  send("00010000 00000002 00C80000");
  EXPECT_EQ(a.expect("sc co"), "sc co reset");
  EXPECT_EQ(rx(b, h, 24), "010100000100000100000000" "110100000800000101000000");

  // The ATR and the VERIFY (only its length and CRC printed), then an answer too long for 200.
  const struct {
    std::string req, co, rsp;
  } sim[] = {
      {"07000000", "sc co atr", "080200000200000100000000060000043B021450"},
      {kVerify, "sc co apdu len=13", "0602000002000001000000000500000290000000"},
  };
  for (const auto &c : sim) {
    SCOPED_TRACE(c.co);
    send(c.req);
    EXPECT_EQ(a.expect("sc co").rfind(c.co, 0), 0u);
    EXPECT_EQ(rx(b, h, nospace(c.rsp).size() / 2), c.rsp);
  }
  EXPECT_EQ(a.cmd("sc sim long 201", "sc sim"), "sc sim long 201");
  send(kVerify);
  EXPECT_EQ(a.expect("sc co").rfind("sc co apdu len=13", 0), 0u);
  EXPECT_EQ(rx(b, h, 12), "060100000200000101000000");

  // Powered off: an APDU is answered 3 (card already off) without the SIM; on again.
  send("09000000");
  EXPECT_EQ(a.expect("sc co"), "sc co off");
  EXPECT_EQ(rx(b, h, 12), "0A0100000200000100000000");
  send(kVerify);
  EXPECT_EQ(rx(b, h, 12), "060100000200000103000000");
  send("0B000000");
  EXPECT_EQ(a.expect("sc co"), "sc co on");
  EXPECT_EQ(rx(b, h, 12), "0C0100000200000100000000");

  // The reader's trouble: the card is not accessible.
  EXPECT_EQ(a.cmd("sc reader 1", "sc reader"), "sc reader 1");
  EXPECT_EQ(rx(b, h, 12), "110100000800000102000000");

  send("02000000");
  EXPECT_EQ(rx(b, h, 4), "03000000");
  EXPECT_EQ(a.expect("sc event CLOSE"), "sc event CLOSE");
  EXPECT_EQ(a.cmd("sc disable", "sc disable"), "sc disable");
  EXPECT_EQ(a.expect("sc event DISABLE"), "sc event DISABLE");

  // The captures: nothing malformed at either side; what A sent, as tshark reads it.
  p.expect_clean_captures();
  const std::string cap = p.caps[0];
  auto from_a = [](const std::string &f) { return "hci_h4.direction == 0 && " + f; };
  EXPECT_EQ(kit::ShellPair::fields(cap, from_a("btsap.msg_id == 0x01"), "btsap.parameter.connection_status"),
            "0x03\n0x02\n0x00\n");
  EXPECT_EQ(kit::ShellPair::fields(cap, from_a("btsap.msg_id == 0x01"), "btsap.parameter.max_msg_size"),
            "100\n300\n\n");
  EXPECT_EQ(kit::ShellPair::fields(cap, from_a("btsap.msg_id == 0x06"), "btsap.parameter.result_code"),
            "0x00\n0x01\n0x03\n");
  EXPECT_EQ(kit::ShellPair::fields(cap, from_a("btsap.msg_id == 0x11"), "btsap.parameter.status_change"),
            "0x01\n0x02\n");
  // On the air, at A: the pairing's key and the link's encryption come before RFCOMM's L2CAP
  // channel is asked for and before A accepts the SIM access channel (its UA on that DLCI),
  // which comes before A's first CONNECT_RESP.
  const std::string dlci = first_line(kit::ShellPair::fields(cap, "btsap.msg_id == 0x00", "btrfcomm.dlci"));
  ASSERT_NE(dlci, "");
  const int notify = first_frame(cap, "bthci_evt.code == 0x18"), sp = first_frame(cap, "bthci_evt.code == 0x36 && bthci_evt.status == 0");
  const int enc = first_frame(cap, "bthci_evt.code == 0x08 && bthci_evt.status == 0 && bthci_evt.encryption_enable != 0");
  const int ua = first_frame(cap, from_a("btrfcomm.dlci == " + dlci + " && btrfcomm.frame_type == 0x63"));
  const int rsp = first_frame(cap, from_a("btsap.msg_id == 0x01"));
  const int l2 = first_frame(cap, "btl2cap.cmd_code == 0x02 && btl2cap.psm == 0x0003");
  for (int f : {notify, sp, enc, l2, ua, rsp})
    ASSERT_GT(f, 0) << notify << " " << sp << " " << enc << " " << l2 << " " << ua << " " << rsp;
  EXPECT_LT(sp, enc);
  EXPECT_LT(notify, enc);
  EXPECT_LT(enc, l2);
  EXPECT_LT(enc, ua);
  EXPECT_LT(ua, rsp);

  // The marker PIN and the link key are in no log, no stderr and no line of either shell, and
  // the key not in either capture (the controller's key events carry it blanked).
  const std::string key = kit::stored_link_key(p.tree.root() + "/A", p.addr_b);
  ASSERT_EQ(key.size(), 32u) << key;
  EXPECT_EQ(kit::stored_link_key(p.tree.root() + "/B", p.addr_a), key);
  for (char side : {'A', 'B'}) {
    StackShell &s = side == 'A' ? a : b;
    std::string lines;
    for (const std::string &l : s.seen()) lines += l + "\n";
    const std::string root = p.tree.root() + "/" + side;
    for (const std::string &text : {p.log(side), read_file_abs(root + "/stderr"), lines}) {
      kit::expect_pin_in_no_log(text, side);
      kit::expect_key_in_no_text(text, key, std::string(1, side));
    }
  }
  for (const std::string &c : p.caps) {
    kit::expect_key_in_no_text(read_file_abs(c), key, c);
    const std::string seen = kit::ShellPair::fields(c, "bthci_evt.link_key", "bthci_evt.link_key");
    EXPECT_EQ(seen.find_first_not_of("0:\n"), std::string::npos) << c << " " << seen;
  }
}

constexpr auto kLink = std::chrono::seconds(60);  // a page, both searches and two channels

// B's keyboard record: (attribute id, element type, value in hex); subclass 0x40 and a boot
// keyboard descriptor.
const std::vector<kit::HidAttr> kKeyboard = {
    {"0001", 6, "191124"},
    {"0004", 6, "3506190100090011" "3503190011"},
    {"0100", 4, "56657820426F6F74"},  // "Vex Boot"
    {"0200", 1, "0100"},
    {"0202", 1, "40"},
    {"0203", 1, "21"},
    {"0204", 5, "01"},
    {"0206", 6, "350B" "0822" "2507" "05010906A101C0"},
    {"020D", 5, "01"},
};

// The HID host module opens B, a keyboard that A has never seen, in boot mode: Device
// Identification, then the HID record, both channels, SET_PROTOCOL and its handshake; then
// B's report, the answers to GET_REPORT, SET_IDLE and GET_PROTOCOL; B drops its channels and
// opens to A itself (the host takes it back in boot mode); B's virtual cable unplug; opened again with subclass 0x00, B is refused with status 10.
TEST(BtaChannelsSystem, HidHostModuleOpensABootKeyboard) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start(3));
  StackShell &a = *p.a, &b = *p.b;

  EXPECT_EQ(field(b.cmd("sdpdi 046D 0002 C52B 0111 1 - VexKeys -", "sdpdi"), "status"), "0");
  const std::string rec = kit::hid_device_up(b, kKeyboard);
  ASSERT_NE(rec, "");

  a.cmd("hh enable 0", "hh enable");
  EXPECT_EQ(a.expect("hh event ENABLE"), "hh event ENABLE status=0");
  a.cmd("hh open " + p.addr_b + " 1 0", "hh open");
  std::string ctrl, intr;
  for (int i = 0; i < 2; ++i) {
    const std::string l = b.expect("rawpsm open", kLink);
    (field(l, "psm") == "0x0011" ? ctrl : intr) = field(l, "cid");
  }
  ASSERT_NE(ctrl, "");
  ASSERT_NE(intr, "");
  const std::string h = field(a.expect("hh co open", kLink), "handle");
  EXPECT_EQ(a.seen().back(), "hh co open handle=" + h + " sub=0x40 mask=0x0003 app=2");
  std::string l = b.expect("rawpsm rx", kLink);  // SET_PROTOCOL, boot
  EXPECT_EQ(field(l, "psm") + " " + field(l, "head"), "0x0011 70");
  b.cmd("rawpsm send " + ctrl + " 00", "rawpsm sent");
  EXPECT_EQ(a.expect("hh event OPEN", kLink), "hh event OPEN status=0 handle=" + h + " addr=" + p.addr_b);
  a.cmd("hh dscp " + h, "hh dscp");
  EXPECT_EQ(a.expect("hh event GET_DSCP"), "hh event GET_DSCP vendor=0x046D product=0xC52B version=0x0111 dscp_len=7");

  // A boot report with shift and 'a': to the platform as its length and CRC; parsed.
  b.cmd("rawpsm send " + intr + " A1 01 02 00 04 00 00 00 00 00", "rawpsm sent");
  EXPECT_EQ(field(a.expect("hh co data", kLink), "len"), "9");
  EXPECT_EQ(a.cmd("hh parse 01 02 00 04 00 00 00 00 00", "hh parse"),
            "hh parse type=1 keys=04 ctrl=0 shift=1 alt=0 gui=0 caps=0");

  // The transactions and B's answers.
  a.cmd("hh getrpt " + h + " 1 0 0", "hh getrpt");
  EXPECT_EQ(field(b.expect("rawpsm rx", kLink), "head"), "41");
  b.cmd("rawpsm send " + ctrl + " A1 01 00 00 05 00 00 00 00 00", "rawpsm sent");
  EXPECT_EQ(a.expect("hh event GET_RPT", kLink), "hh event GET_RPT status=0 handle=" + h + " data=0100000500000000");
  a.cmd("hh setidle " + h + " 0", "hh setidle");
  EXPECT_EQ(field(b.expect("rawpsm rx", kLink), "head").substr(0, 2), "90");
  b.cmd("rawpsm send " + ctrl + " 00", "rawpsm sent");
  EXPECT_EQ(a.expect("hh event SET_IDLE", kLink), "hh event SET_IDLE status=0 handle=" + h);
  a.cmd("hh getproto " + h, "hh getproto");
  EXPECT_EQ(field(b.expect("rawpsm rx", kLink), "head"), "60");
  b.cmd("rawpsm send " + ctrl + " A0 00", "rawpsm sent");
  EXPECT_EQ(a.expect("hh event GET_PROTO", kLink), "hh event GET_PROTO status=0 handle=" + h + " value=1");

  // B drops both channels, then opens to A itself: A takes the device it knows back, on the
  // same handle.
  b.cmd("rawpsm disc " + intr, "rawpsm disc");
  b.cmd("rawpsm disc " + ctrl, "rawpsm disc");
  EXPECT_EQ(a.expect("hh event CLOSE", kLink), "hh event CLOSE status=0 handle=" + h);
  for (const char *psm : {"0011", "0013"}) {
    SCOPED_TRACE(psm);
    b.cmd(std::string("rawpsm conn ") + p.addr_a + " " + psm, "rawpsm conn");
    const std::string o = b.expect("rawpsm open", kLink);
    EXPECT_EQ(field(o, "psm"), std::string("0x") + psm) << o;
    (psm[3] == '1' ? ctrl : intr) = field(o, "cid");
  }
  l = b.expect("rawpsm rx", kLink);  // the boot protocol set again on the reopened link
  EXPECT_EQ(field(l, "psm") + " " + field(l, "head"), "0x0011 70");
  b.cmd("rawpsm send " + ctrl + " 00", "rawpsm sent");
  EXPECT_EQ(a.expect("hh event OPEN", kLink), "hh event OPEN status=0 handle=" + h + " addr=" + p.addr_b);

  // B unplugs its virtual cable: A closes and forgets it.
  b.cmd("rawpsm send " + ctrl + " 15", "rawpsm sent");
  EXPECT_EQ(a.expect("hh event VC_UNPLUG", kLink), "hh event VC_UNPLUG status=0 handle=" + h);
  // Forgotten, B is unknown again; now of subclass 0x00, which the host does not serve.
  EXPECT_EQ(field(b.cmd("sdpattr " + rec + " 0202 1 00", "sdpattr add"), "ok"), "1");
  a.cmd("hh open " + p.addr_b + " 0 0", "hh open");
  EXPECT_EQ(a.expect("hh event OPEN", kLink), "hh event OPEN status=10 handle=255 addr=" + p.addr_b);
  a.cmd("hh disable", "hh disable");
  EXPECT_EQ(a.expect("hh event DISABLE", kLink), "hh event DISABLE status=0");

  // Clean but for GET_PROTOCOL, a header without payload as the profile has it, which
  // tshark's dissector takes for malformed.
  for (const std::string &c : p.caps)
    EXPECT_EQ(kit::ShellPair::fields(c, "(_ws.malformed || _ws.expert.severity >= 8388608) && !(bthid && btl2cap.length <= 1)",
                                     "frame.number"),
              "")
        << c;
  const std::string cap = p.caps[0];
  EXPECT_EQ(kit::ShellPair::fields(cap, "hci_h4.direction == 0 && bthid", "bthid.transaction_type"),
            "0x07\n0x04\n0x09\n0x06\n0x07\n");
}

// The data gateway between two stacks, both through the shells' pulling data path: A listens
// for the serial port by name twice (the second sharing the first's record and channel) and
// for dial-up networking by name; B opens the serial port: OPEN on both sides, a megabyte each
// way at once with equal CRCs; B's DTR and RTS reach A's control call-out, A's RI B's; B opens
// dial-up networking by name on its own channel. A name not agreeing is OPENING, then CLOSE.
// The connected server shut down: CLOSE on both sides; the record stays for the second
// listen, which B's next open reaches on the same channel.
TEST(BtaChannelsSystem, DataGatewayServerAndClient) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start(3));
  StackShell &a = *p.a, &b = *p.b;
  for (StackShell *s : {&a, &b}) {
    s->cmd("dg enable", "dg enable");
    EXPECT_EQ(s->expect("dg event ENABLE"), "dg event ENABLE");
  }
  a.cmd("dg listen 1 0 Serial 1", "dg listen");
  EXPECT_EQ(a.expect("dg event LISTEN"), "dg event LISTEN handle=1 app=1");
  a.cmd("dg listen 1 0 Serial 3", "dg listen");
  EXPECT_EQ(a.expect("dg event LISTEN"), "dg event LISTEN handle=2 app=3");
  a.cmd("dg listen 2 0 Dialup 2", "dg listen");
  EXPECT_EQ(a.expect("dg event LISTEN"), "dg event LISTEN handle=3 app=2");

  // A name that does not agree with the record's: the search finds nothing to open.
  b.cmd("dg open " + p.addr_a + " 1 0 Modem 6", "dg open");
  EXPECT_EQ(b.expect("dg event OPENING", kLink), "dg event OPENING handle=1 app=6");
  EXPECT_EQ(b.expect("dg event CLOSE", kLink), "dg event CLOSE handle=1 app=6");

  b.cmd("dg open " + p.addr_a + " 1 0 Serial 5", "dg open");
  EXPECT_EQ(b.expect("dg event OPENING", kLink), "dg event OPENING handle=1 app=5");
  const std::string pb = field(b.expect("dg co open", kLink), "port");
  EXPECT_EQ(b.expect("dg event OPEN", kLink), "dg event OPEN handle=1 service=1 app=5 addr=" + p.addr_a);
  const std::string pa = field(a.expect("dg co open", kLink), "port");
  EXPECT_EQ(a.expect("dg event OPEN", kLink), "dg event OPEN handle=1 service=1 app=1 addr=" + p.addr_b);

  // A megabyte each way at once.
  const unsigned kBytes = 1u << 20;
  a.cmd("dg send " + pa + " " + std::to_string(kBytes) + " 11", "dg send");
  b.cmd("dg send " + pb + " " + std::to_string(kBytes) + " 22", "dg send");
  const std::string sent_a = a.expect("dg sent", kLink), sent_b = b.expect("dg sent", kLink);
  EXPECT_EQ(field(sent_a, "bytes"), std::to_string(kBytes));
  EXPECT_EQ(field(sent_b, "bytes"), std::to_string(kBytes));
  auto got_all = [&](StackShell &s) {
    std::string l;
    while (field(l, "bytes") != std::to_string(kBytes)) {
      l = s.expect("dg got", kLink);
      if (l.empty()) break;
    }
    return l;
  };
  EXPECT_EQ(field(got_all(a), "crc"), field(sent_b, "crc"));
  EXPECT_EQ(field(got_all(b), "crc"), field(sent_a, "crc"));

  // Modem signals: B's DTR and RTS set, A's RI.
  // (each side's first modem status from the peer reports its signals as well: the lines
  // asked for are waited for)
  b.cmd("dg ctl " + pb + " 3 3", "dg ctl");
  EXPECT_NE(a.expect("dg co control port=" + pa + " signals=0x03 values=0x03", kLink), "");
  a.cmd("dg ctl " + pa + " 4 4", "dg ctl");
  EXPECT_NE(b.expect("dg co control port=" + pb + " signals=0x04 values=0x04", kLink), "");

  // Dial-up networking by name, beside the serial port.
  b.cmd("dg open " + p.addr_a + " 2 0 Dialup 7", "dg open");
  EXPECT_EQ(b.expect("dg event OPENING", kLink), "dg event OPENING handle=2 app=7");
  EXPECT_EQ(b.expect("dg event OPEN", kLink), "dg event OPEN handle=2 service=2 app=7 addr=" + p.addr_a);
  EXPECT_EQ(a.expect("dg event OPEN", kLink), "dg event OPEN handle=3 service=2 app=2 addr=" + p.addr_b);

  // The connected server shut down: closed at once on A, and the peer hears it.
  a.cmd("dg shutdown 1", "dg shutdown");
  EXPECT_EQ(a.expect("dg event CLOSE", kLink), "dg event CLOSE handle=1 app=1");
  EXPECT_EQ(b.expect("dg event CLOSE", kLink), "dg event CLOSE handle=1 app=5");

  // The second serial listen kept the shared record: B finds it again and reaches that listen.
  b.cmd("dg open " + p.addr_a + " 1 0 Serial 8", "dg open");
  EXPECT_EQ(b.expect("dg event OPENING", kLink), "dg event OPENING handle=1 app=8");
  EXPECT_EQ(b.expect("dg event OPEN", kLink), "dg event OPEN handle=1 service=1 app=8 addr=" + p.addr_a);
  EXPECT_EQ(a.expect("dg event OPEN", kLink), "dg event OPEN handle=2 service=1 app=3 addr=" + p.addr_b);
  p.expect_clean_captures();
  // The DLCs B opened on A, as tshark reads A's capture: serial, dial-up, then serial again on
  // the first one's channel.
  const std::string chans = kit::ShellPair::fields(
      p.caps[0], "hci_h4.direction == 1 && btrfcomm.frame_type == 0x2f && btrfcomm.dlci != 0", "btrfcomm.channel");
  std::vector<std::string> ch;
  for (size_t at = 0, nl; (nl = chans.find('\n', at)) != std::string::npos; at = nl + 1) ch.push_back(chans.substr(at, nl - at));
  ASSERT_EQ(ch.size(), 3u) << chans;
  EXPECT_NE(ch[0], ch[1]) << chans;
  EXPECT_EQ(ch[0], ch[2]) << chans;
}

}  // namespace
