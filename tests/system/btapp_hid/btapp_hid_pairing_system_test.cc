// The HID host glue in vexd against a stack shell playing a keyboard on btvirt: vexd A (HH
// in its module mask, the recorder at "/dev/bthid") is driven only by vexctl in its network
// namespace; shell B builds its Device Identification and HID records and opens PSMs 0x11
// and 0x13 raw, the test answering its handshakes. A pairs, opens the control then the
// interrupt channel and sets idle 0; the recorder holds the node's name, identification and
// descriptor in order, and then B's reports byte for byte. A's output and data reports reach
// B; a protocol mode the host has not got sends nothing; A's virtual cable unplug reaches B,
// B drops its channels, then VUP_EVT, and a close of a device no longer connected answers 0x0020.
// Then the node refusing the name, no node at all, a re-added keyboard whose descriptor is
// too long for the node, and a mouse.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit_hid_device.h"
#include "kit_process.h"
#include "kit_shell_pair.h"
#include "platform_tree.h"

using kit::field;
using kit::StackShell;

namespace {

constexpr auto kLink = std::chrono::seconds(30);  // a page, pairing and two channels
constexpr int kCtlMs = 30000;

// A boot keyboard's reports (report id 1): shift and 'a' pressed, then released. Its bytes must never appear in vexd's log.
const std::string kReport = "010200040000000000";
const std::string kRelease = "010000000000000000";

// B's keyboard descriptor: input report 1 of the modifier bits, a reserved byte and six
// key codes, as its reports are.
const std::string kDescriptor =
    "05010906A1018501050719E029E71500250175019508810295017508810195067508150025650507190029658100C0";

// B's keyboard record: (attribute id, element type, value in hex); subclass 0x40, country
// 0x21, the descriptor above (47 bytes).
const std::vector<kit::HidAttr> kKeyboard = {
    {"0001", 6, "191124"},
    {"0004", 6, "3506190100090011" "3503190011"},
    {"0100", 4, "5665784B657973"},  // "VexKeys"
    {"0200", 1, "0100"},
    {"020C", 1, "0C80"},
    {"0202", 1, "40"},
    {"0203", 1, "21"},
    {"0204", 5, "01"},
    {"0206", 6, "3533" "0822" "252F" + kDescriptor},
    {"020D", 5, "01"},
};

std::vector<std::string> lines_of(const std::string &s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

std::string lower(const std::string &s) {
  std::string l;
  for (char c : s) l += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return l;
}

// How A's tree differs from the plain one: the recorder's failing ioctl, no node at all; and
// whether A's controller is reached through a relay, which outlives vexd's tty so that vexd
// can restart on the same controller.
struct Tree {
  const char *fail_ioctl = nullptr;
  bool node = true;
  bool relay = false;
};

class HidPairingSystem : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(btvirt_.ok()) << "btvirt (bluez-test-tools) is needed"; }
  void bring_up(const Tree &t = {}) {
    root_a_ = tree_.root() + "/A";
    const std::string dir_b = tree_.root() + "/B";
    kit::lay_vexd_tree(root_a_);
    std::filesystem::create_directories(dir_b + "/mnt/sdcard");
    const std::string props = root_a_ + "/dev/__properties__/";
    std::ofstream(props + "service.zelk.bt.activation") << "1";
    std::ofstream(props + "service.zelk.bt.module_mask") << "0x058401E2 0x00000040";
    if (t.fail_ioctl != nullptr) std::ofstream(props + "service.zelk.bt.hid_fail_ioctl") << t.fail_ioctl;
    if (!t.node) std::filesystem::remove(root_a_ + "/dev/bthid");
    if (t.relay) {
      relay_a_ = std::make_unique<kit::RelayBridge>(btvirt_.socket_path(), root_a_ + "/ttyBT");
      ASSERT_TRUE(relay_a_->ok());
    } else {
      bridge_a_ = std::make_unique<kit::Bridge>(btvirt_.socket_path(), root_a_ + "/ttyBT");
      ASSERT_TRUE(bridge_a_->ok());
    }
    bridge_b_ = std::make_unique<kit::Bridge>(btvirt_.socket_path(), tree_.root() + "/ttyB");
    ASSERT_TRUE(bridge_b_->ok());

    // B: the keyboard, connectable, its page scan on before A pages it.
    b_ = std::make_unique<StackShell>(tree_.root() + "/ttyB", dir_b);
    ASSERT_NE(b_->expect("ready", std::chrono::seconds(60)), "");
    b_->send("reset");
    addr_b_ = field(b_->expect("device up", std::chrono::seconds(60)), "addr");
    ASSERT_NE(b_->expect("reset done", std::chrono::seconds(60)), "");
    ASSERT_EQ(addr_b_.size(), 17u);
    cap_b_ = field(b_->cmd("capture on", "capture"), "path");
    EXPECT_NE(b_->cmd("name VexKeys", "name"), "");
    EXPECT_EQ(field(b_->cmd("sdpdi 046D 0002 C52B 0111 1 - VexKeys -", "sdpdi"), "status"), "0");
    ASSERT_NE(kit::hid_device_up(*b_, kKeyboard), "");
    EXPECT_EQ(b_->cmd("connectable 1", "connectable"), "connectable status=0");
    EXPECT_EQ(b_->cmd("sync", "sync started"), "sync started status=1");
    ASSERT_NE(b_->expect("sync done"), "");

    ASSERT_NO_FATAL_FAILURE(launch_a());
  }
  // vexd A on its tree; a restart appends to the same log, so A is up once its HID host glue
  // has started once more than before.
  void launch_a() {
    const size_t runs = a_ ? a_->log_count("btapp_hh_init: result = 0") : 0;
    if (a_) a_->set_prop("service.zelk.bt.srv_active", "0");
    kit::Vexd::Options opt;
    opt.root = root_a_;
    opt.tty = root_a_ + "/ttyBT";
    opt.args = {"-hb", "921600"};
    a_ = std::make_unique<kit::Vexd>(opt);
    ASSERT_TRUE(a_->wait_prop("service.zelk.bt.srv_active", "1", std::chrono::seconds(60))) << a_->log();
    ASSERT_TRUE(a_->wait_log_count("btapp_hh_init: result = 0", runs + 1, std::chrono::seconds(60))) << a_->log();
  }
  void TearDown() override {
    if (a_) {
      EXPECT_EQ(a_->stop(SIGTERM), 0) << a_->log();
    }
  }

  // vexctl in A's namespace, run in the background; its lines through expect().
  void start_ctl(kit::Process &ctl, const std::string &words) {
    kit::Process::Spec spec;
    spec.argv = {"nsenter", "-t", std::to_string(a_->pid()), "-n", build_path("tools/vexctl/vexctl"),
                 "-t", std::to_string(kCtlMs)};
    std::istringstream in(words);
    for (std::string w; in >> w;) spec.argv.push_back(w);
    spec.lines = true;
    ASSERT_TRUE(ctl.start(spec));
  }
  // vexctl to its end: its output.
  std::string ctl(const std::string &words) {
    kit::Process p;
    start_ctl(p, words);
    EXPECT_EQ(p.wait(std::chrono::milliseconds(kCtlMs + 10000)), 0) << a_->log();
    std::string out;
    for (const auto &l : p.seen()) out += l + "\n";
    return out;
  }
  std::string dump(const kit::Process &p) const {
    std::string s;
    for (const auto &l : p.seen()) s += l + "\n";
    const std::string log = a_->log();
    return s + log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  }
  // B's two channels open, control first: their CIDs.
  void channels(const kit::Process &ctl, std::string *ctrl, std::string *intr) {
    for (int i = 0; i < 2; ++i) {
      const std::string l = b_->expect("rawpsm open", kLink);
      ASSERT_NE(l, "") << dump(ctl);
      (field(l, "psm") == "0x0011" ? *ctrl : *intr) = field(l, "cid");
      EXPECT_EQ(field(l, "psm"), i == 0 ? "0x0011" : "0x0013") << l;
    }
  }
  std::string recorder() const { return read_file_abs(root_a_ + "/dev/bthid"); }

  kit::Btvirt btvirt_;
  PlatformTree tree_;
  std::string root_a_, addr_b_, cap_b_;
  std::unique_ptr<kit::Bridge> bridge_a_, bridge_b_;
  std::unique_ptr<kit::RelayBridge> relay_a_;
  std::unique_ptr<StackShell> b_;
  std::unique_ptr<kit::Vexd> a_;
};

TEST_F(HidPairingSystem, PairOpenReportsAndUnplugThroughVexctl) {
  ASSERT_NO_FATAL_FAILURE(bring_up());
  StackShell &b = *b_;
  kit::Process open;
  start_ctl(open, "framework ssp=accept attach DTUN hid enable wait 0x11E3 hid connect " + addr_b_ +
                          " wait 0x11E8 unregister DTUN");
  ASSERT_NE(open.expect("EVT HH ENABLE", kLink), "");
  EXPECT_EQ(open.seen().back(), "EVT HH ENABLE addr=00:00:00:00:00:00 status=0x0000");

  // Control channel first, then interrupt.
  std::string ctrl, intr;
  ASSERT_NO_FATAL_FAILURE(channels(open, &ctrl, &intr));
  // SET_IDLE 0 on the control channel, answered successful.
  std::string l = b.expect("rawpsm rx", kLink);
  EXPECT_EQ(field(l, "psm") + " " + field(l, "head"), "0x0011 9000") << l;
  b.cmd("rawpsm send " + ctrl + " 00", "rawpsm sent");
  ASSERT_NE(open.expect("EVT HH HID_INFO", kLink), "") << a_->log();
  EXPECT_EQ(open.wait(std::chrono::milliseconds(kCtlMs)), 0);
  std::string seen;
  for (const auto &s : open.seen()) seen += s + "\n";
  const std::string addr_lc = lower(addr_b_);
  // The pairing came first (an authenticated key), then the open and the node's set-up.
  const size_t opened = seen.find("EVT HH OPEN addr=" + addr_lc + " status=0x0000");
  EXPECT_NE(opened, std::string::npos) << seen;
  EXPECT_LT(seen.find("SIG AUTH_COMP status=0 key_present=1 key_type=5 addr=" + addr_lc), opened) << seen;
  EXPECT_NE(seen.find("EVT HH HID_INFO addr=" + addr_lc +
                      " attr=0x8043 sub_class=0x40 app_id=2 vendor=0x046d product=0xc52b version=0x0111 country=33 "
                      "dscp_len=47"),
            std::string::npos)
      << seen;

  // The node: opened, its name (NUL-terminated), identification and descriptor, in order.
  EXPECT_EQ(recorder(), "open\n"
                        "ioctl 5 5665784b65797300\n"
                        "ioctl 3 6d042bc5110121\n"
                        "ioctl 1 2f000000" + lower(kDescriptor) + "\n");

  // B's reports reach the node byte for byte, without their DATA header.
  b.cmd("rawpsm send " + intr + " A1 " + kReport, "rawpsm sent");
  b.cmd("rawpsm send " + intr + " A1 " + kRelease, "rawpsm sent");
  ASSERT_TRUE(kit::wait_file_contains(root_a_ + "/dev/bthid", "write " + kRelease, kLink)) << recorder();
  EXPECT_NE(recorder().find("write " + kReport + "\nwrite " + kRelease + "\n"), std::string::npos) << recorder();

  // Output report, data, and a protocol mode that is neither report nor boot (nothing sent).
  ctl("hid report " + addr_b_ + " 2 0a0B hid proto " + addr_b_ + " 2 hid send " + addr_b_ + " a10004");
  l = b.expect("rawpsm rx", kLink);
  EXPECT_EQ(field(l, "psm") + " " + field(l, "head"), "0x0011 520A0B") << l;
  b.cmd("rawpsm send " + ctrl + " 00", "rawpsm sent");
  l = b.expect("rawpsm rx", kLink);
  EXPECT_EQ(field(l, "psm") + " " + field(l, "head").substr(0, 2), "0x0013 A2") << l;

  // A's virtual cable unplug: B sees it on the control channel, then VUP_EVT; a close of the
  // device no longer connected answers 0x0020.
  kit::Process vup;
  start_ctl(vup, "hid unplug " + addr_b_ + " wait 0x11E7");
  l = b.expect("rawpsm rx", kLink);
  EXPECT_EQ(field(l, "psm") + " " + field(l, "head"), "0x0011 15") << l;
  // The keyboard drops its channels, interrupt first: the close is the unplug's.
  b.cmd("rawpsm disc " + intr, "rawpsm closed");
  b.cmd("rawpsm disc " + ctrl, "rawpsm closed");
  ASSERT_NE(vup.expect("EVT HH VUP", kLink), "") << dump(vup);
  EXPECT_EQ(vup.seen().back(), "EVT HH VUP addr=" + addr_lc + " status=0x0000");
  EXPECT_EQ(vup.wait(std::chrono::milliseconds(kCtlMs)), 0);
  // The unplugged channels' own close may still reach a client that attaches at once; the
  // close asked for then comes to a second try.
  const std::string not_conn = "EVT HH CLOSE addr=" + addr_lc + " status=0x0020";
  std::string closed = ctl("hid disconnect " + addr_b_ + " wait 0x11E6");
  if (closed.find(not_conn) == std::string::npos && closed.find("EVT HH CLOSE ") != std::string::npos)
    closed += ctl("hid disconnect " + addr_b_ + " wait 0x11E6");
  EXPECT_NE(closed.find(not_conn), std::string::npos) << closed;
  EXPECT_NE(recorder().find("\nclose\n"), std::string::npos) << recorder();

  // B's capture: the channels on PSMs 0x11 and 0x13; SET_IDLE, SET_REPORT of an output report
  // and A's DATA; B's reports (id and length); the unplug. No report byte in vexd's log.
  EXPECT_EQ(kit::ShellPair::fields(cap_b_, "btl2cap.cmd_code == 0x02 && hci_h4.direction == 1", "btl2cap.psm"),
            "0x0001\n0x0001\n0x0011\n0x0013\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_b_, "bthid && hci_h4.direction == 1", "bthid.transaction_type"),
            "0x09\n0x05\n0x0a\n0x01\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_b_, "bthid.transaction_type == 5", "bthid.parameter.report_type"), "0x02\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_b_, "bthid.transaction_type == 1", "bthid.control_operation"), "0x05\n");
  // B's input reports: report id 1 (tshark names the first byte the protocol code) and
  // length 10 (header and nine bytes); the output report A set: header, id and one byte.
  const char kInput[] = "bthid.transaction_type == 0x0a && bthid.parameter.report_type == 1";
  EXPECT_EQ(kit::ShellPair::fields(cap_b_, kInput, "bthid.data.protocol_code"), "0x01\n0x01\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_b_, kInput, "btl2cap.length"), "10\n10\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_b_, "bthid.transaction_type == 5", "btl2cap.length"), "3\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_b_, "(_ws.malformed || _ws.expert.severity >= 8388608) && !(bthid && btl2cap.length <= 1)",
                                   "frame.number"),
            "")
;
  std::string out;
  ASSERT_EQ(run_command("btmon -r " + cap_b_ + " 2>&1", &out), 0);
  EXPECT_EQ(out.find("alformed"), std::string::npos);
  const std::string log = a_->log();
  std::string flat;
  for (char ch : log)
    if (ch != ' ' && ch != ':') flat += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(flat.find(kReport), std::string::npos) << "a report byte in the log";
}

// The node's failures, a descriptor too long for it, and a pointing device. A name ioctl
// refused: the node is closed, HID_INFO_EVT still comes (without a descriptor), the link
// stays and B's reports are dropped. A keyboard the framework re-added (`hid info`) with a
// 1021-byte descriptor opens without a service search: the node gets its name and
// identification but no descriptor (ioctl 1), HID_INFO_EVT carries all 1021 bytes and B's
// reports reach the node. (A service search could not carry it: the SDP client collects at
// most 1000 bytes of attributes.) No node: OPEN_EVT 0x0022 and no SET_IDLE (B's first
// transaction is A's DATA), and no HID_INFO before the link's close; the link stays. A
// mouse's class asks no security of the glue, yet it pairs (the HID layer asks for it) and
// its reports reach the node.
struct NodeCase {
  const char *name;
  Tree tree;
  const char *cls;         // hid connect's CLASS ("" none)
  bool long_dscp;          // re-added by hid info with the 1021-byte descriptor first
  const char *open_status;
  const char *node;        // what the recorder holds after the open ("" no node)
  const char *dscp_len;    // HID_INFO_EVT's descriptor length (nullptr: no node, no event)
  bool written;            // B's report reaches the node
};

void PrintTo(const NodeCase &c, std::ostream *os) { *os << c.name; }

class HidNodeSystem : public HidPairingSystem, public ::testing::WithParamInterface<NodeCase> {};

// 1021 bytes: B's keyboard descriptor, then padding.
std::string long_descriptor() { return kDescriptor + std::string(2 * (1021 - kDescriptor.size() / 2), '0'); }

TEST_P(HidNodeSystem, OpenWithTheNode) {
  const NodeCase &c = GetParam();
  ASSERT_NO_FATAL_FAILURE(bring_up(c.tree));
  StackShell &b = *b_;
  const bool node = c.tree.node;
  std::string words = "framework ssp=accept attach DTUN hid enable wait 0x11E3 ";
  if (c.long_dscp) words += "hid info " + addr_b_ + " 0x8043 0x40 2 0x046d 0xc52b 0x0111 33 " + long_descriptor() + " ";
  // With a node the open ends in HID_INFO_EVT; without one the client sends DATA at the open
  // and reads on until the link's close.
  words += "hid connect " + addr_b_ + " " + c.cls +
           (node ? " wait 0x11E8" : " wait 0x11E5 hid send " + addr_b_ + " a10004 wait 0x11E6") + " unregister DTUN";
  kit::Process open;
  start_ctl(open, words);
  std::string ctrl, intr;
  ASSERT_NO_FATAL_FAILURE(channels(open, &ctrl, &intr));
  const std::string addr_lc = lower(addr_b_);
  auto seen_of = [&] {
    std::string seen;
    for (const auto &l : open.seen()) seen += l + "\n";
    return seen;
  };
  if (!node) {
    // No SET_IDLE: B's first transaction is A's DATA; B's report is dropped; the link stays
    // until B drops it, and no HID_INFO came while it was up.
    std::string l = b.expect("rawpsm rx", kLink);
    EXPECT_EQ(field(l, "psm") + " " + field(l, "head").substr(0, 2), "0x0013 A2") << l;
    b.cmd("rawpsm send " + intr + " A1 " + kReport, "rawpsm sent");
    EXPECT_TRUE(a_->wait_log("no open node; 9 bytes dropped", kLink)) << a_->log();
    b.cmd("rawpsm disc " + intr, "rawpsm closed");
    b.cmd("rawpsm disc " + ctrl, "rawpsm closed");
    EXPECT_EQ(open.wait(std::chrono::milliseconds(kCtlMs)), 0) << dump(open);
    const std::string seen = seen_of();
    EXPECT_NE(seen.find("SIG AUTH_COMP status=0 key_present=1 key_type=5 addr=" + addr_lc), std::string::npos) << seen;
    EXPECT_NE(seen.find("EVT HH OPEN addr=" + addr_lc + " status=" + c.open_status), std::string::npos) << seen;
    EXPECT_NE(seen.find("EVT HH CLOSE addr=" + addr_lc), std::string::npos) << seen;
    EXPECT_EQ(seen.find("EVT HH HID_INFO"), std::string::npos) << seen;
    EXPECT_FALSE(std::filesystem::exists(root_a_ + "/dev/bthid"));
    return;
  }
  std::string l = b.expect("rawpsm rx", kLink);
  EXPECT_EQ(field(l, "psm") + " " + field(l, "head"), "0x0011 9000") << l;
  b.cmd("rawpsm send " + ctrl + " 00", "rawpsm sent");
  EXPECT_EQ(open.wait(std::chrono::milliseconds(kCtlMs)), 0) << dump(open);
  const std::string seen = seen_of();
  EXPECT_NE(seen.find("SIG AUTH_COMP status=0 key_present=1 key_type=5 addr=" + addr_lc), std::string::npos) << seen;
  EXPECT_NE(seen.find("EVT HH OPEN addr=" + addr_lc + " status=" + c.open_status), std::string::npos) << seen;
  const size_t info = seen.find("EVT HH HID_INFO addr=" + addr_lc + " ");
  ASSERT_NE(info, std::string::npos) << seen;
  EXPECT_EQ(seen.substr(info, seen.find('\n', info) - info).substr(seen.find(" dscp_len=", info) - info),
            std::string(" dscp_len=") + c.dscp_len)
      << seen;
  // The event's bytes: its 19 bytes of fields, then the descriptor itself.
  const std::string dscp = c.long_dscp ? long_descriptor() : std::string(c.dscp_len) == "0" ? "" : kDescriptor;
  std::string rx;
  for (const auto &m : open.seen())
    if (m.rfind("RX MSG VEXIF_HH_HID_INFO_EVT", 0) == 0)
      for (char ch : m.substr(m.find(": ") + 2))
        if (ch != ' ') rx += ch;
  EXPECT_EQ(rx.size(), 2 * (19 + dscp.size() / 2)) << rx;
  EXPECT_EQ(rx.substr(2 * 19), lower(dscp)) << rx;
  // HID_INFO_EVT comes after the node's set-up: the recorder holds all of it.
  EXPECT_EQ(recorder().substr(0, std::string(c.node).size()), c.node);
  EXPECT_EQ(recorder().find("ioctl 1") != std::string::npos, std::string(c.node).find("ioctl 1") != std::string::npos)
      << recorder();

  // B's report; then A's DATA reaches B: the link stays.
  b.cmd("rawpsm send " + intr + " A1 " + kReport, "rawpsm sent");
  if (c.written) {
    EXPECT_TRUE(kit::wait_file_contains(root_a_ + "/dev/bthid", "write " + kReport, kLink)) << recorder();
  } else {
    EXPECT_TRUE(a_->wait_log("no open node; 9 bytes dropped", kLink)) << a_->log();
  }
  ctl("hid send " + addr_b_ + " a10004");
  l = b.expect("rawpsm rx", kLink);
  EXPECT_EQ(field(l, "psm") + " " + field(l, "head").substr(0, 2), "0x0013 A2") << l;
  if (!c.written) {
    EXPECT_EQ(recorder().find("write"), std::string::npos) << recorder();
  }
}

const char kNodeUp[] = "open\nioctl 5 5665784b65797300\nioctl 3 6d042bc5110121\nioctl 1 2f000000";

// The re-added keyboard's identification has no country: the HID host keeps only the
// vendor, product and version of what is added.
INSTANTIATE_TEST_SUITE_P(
    Cases, HidNodeSystem,
    ::testing::Values(NodeCase{"NameRefused", {"5", true}, "", false, "0x0000", "open\nioctl 5 5665784b65797300\nclose\n",
                               "0", false},
                      NodeCase{"NoNode", {nullptr, false}, "", false, "0x0022", "", nullptr, false},
                      NodeCase{"LongDescriptor", {}, "", true, "0x0000",
                               "open\nioctl 5 5665784b65797300\nioctl 3 6d042bc5110100\n", "1021", true},
                      NodeCase{"Mouse", {}, "0x002580", false, "0x0000", kNodeUp, "47", true}),
    [](const ::testing::TestParamInfo<NodeCase> &i) { return std::string(i.param.name); });

// Known to A, the keyboard reconnects itself: B drops its channels, then opens control and
// interrupt toward A, which accepts, sets idle and sets the node up again. After a restart of
// A the framework gives back the keyboard's key and, by `hid info`, what its HID_INFO_EVT
// said: the keyboard's next reconnect opens and sets the node up once more. `unbond` with
// the keyboard's class removes it from the HID host: once the host's close has ended the
// link, B pages A again and its control channel is refused with 3.
TEST_F(HidPairingSystem, KeyboardReconnectsUntilUnbonded) {
  ASSERT_NO_FATAL_FAILURE(bring_up(Tree{nullptr, true, true}));
  const std::string keys = tree_.root() + "/A.keys";
  StackShell &b = *b_;
  std::string addr_a;
  for (const auto &l : lines_of(ctl("local-info wait LOCAL_INFO mode 1 unregister DTUN")))
    if (l.rfind("SIG LOCAL_INFO", 0) == 0) addr_a = field(l, "addr");
  ASSERT_EQ(addr_a.size(), 17u);
  kit::Process open;
  start_ctl(open, "framework ssp=accept keys " + keys + " attach DTUN hid enable wait 0x11E3 hid connect " + addr_b_ +
                      " wait 0x11E8 unregister DTUN");
  std::string ctrl, intr;
  ASSERT_NO_FATAL_FAILURE(channels(open, &ctrl, &intr));
  std::string l = b.expect("rawpsm rx", kLink);
  EXPECT_EQ(field(l, "head"), "9000") << l;
  b.cmd("rawpsm send " + ctrl + " 00", "rawpsm sent");
  ASSERT_EQ(open.wait(std::chrono::milliseconds(kCtlMs)), 0) << dump(open);
  // What the framework keeps of the keyboard: its HID_INFO_EVT line.
  std::string info;
  for (const auto &s : open.seen())
    if (s.rfind("EVT HH HID_INFO ", 0) == 0) info = s;
  ASSERT_NE(info, "") << dump(open);

  b.cmd("rawpsm disc " + intr, "rawpsm closed");
  b.cmd("rawpsm disc " + ctrl, "rawpsm closed");
  ASSERT_TRUE(a_->wait_log("BTA_HH_CLOSE_EVT status 0", kLink)) << a_->log();
  // The framework answers while the keyboard comes back.
  kit::Process fw;
  start_ctl(fw, "framework ssp=accept authorize=accept attach DTUN monitor");
  ASSERT_NE(fw.expect("REGISTER DTUN", kLink), "");
  for (const char *psm : {"11", "13"}) {
    EXPECT_NE(field(b.cmd("rawpsm conn " + addr_a + " " + psm, "rawpsm conn cid"), "cid"), "0x0000");
    EXPECT_EQ(field(b.expect("rawpsm connect_cfm", kLink), "result"), "0") << psm;
    ASSERT_NE(b.expect("rawpsm open", kLink), "");
  }
  l = b.expect("rawpsm rx", kLink);
  EXPECT_EQ(field(l, "psm") + " " + field(l, "head"), "0x0011 9000") << l;
  ctrl = field(l, "cid");
  b.cmd("rawpsm send " + ctrl + " 00", "rawpsm sent");
  ASSERT_TRUE(a_->wait_log_count("BTA_HH_OPEN_EVT status 0", 2, kLink)) << a_->log() << dump(fw);
  EXPECT_TRUE(kit::wait_in_dir(root_a_ + "/dev", [&] {
    const std::string r = recorder();
    return r.find("ioctl 1") != r.rfind("ioctl 1");
  }, kLink)) << recorder();

  EXPECT_NE(ctl("hid disconnect " + addr_b_ + " wait 0x11E6").find("EVT HH CLOSE addr=" + lower(addr_b_) + " status=0x0000"),
            std::string::npos);
  std::string addr_a_uc;
  for (char ch : addr_a) addr_a_uc += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  // The restart, once the host's close has ended the link.
  ASSERT_NE(b.expect("link down addr=" + addr_a_uc, kLink), "");
  fw.stop(SIGTERM);
  ASSERT_EQ(a_->stop(SIGTERM), 0) << a_->log();
  const size_t added = a_->log_count("BTA_HH_ADD_DEV_EVT status 0");
  ASSERT_NO_FATAL_FAILURE(launch_a());
  // `hid info` takes the event line's fields in their order, then the descriptor.
  std::string readd = "hid info";
  {
    std::istringstream in(info.substr(std::strlen("EVT HH HID_INFO ")));
    for (std::string f; in >> f;)
      if (f.rfind("dscp_len=", 0) != 0) readd += " " + f.substr(f.find('=') + 1);
  }
  kit::Process back;
  start_ctl(back, "framework ssp=accept authorize=accept attach DTUN add-dev " + keys + " mode 1 hid enable wait 0x11E3 " +
                      readd + " " + kDescriptor + " wait 0x11E8 unregister DTUN");
  ASSERT_NE(back.expect("EVT HH ENABLE", kLink), "") << dump(back);
  ASSERT_TRUE(a_->wait_log_count("BTA_HH_ADD_DEV_EVT status 0", added + 1, kLink)) << dump(back);
  for (const char *psm : {"11", "13"}) {
    EXPECT_NE(field(b.cmd("rawpsm conn " + addr_a + " " + psm, "rawpsm conn cid"), "cid"), "0x0000");
    EXPECT_EQ(field(b.expect("rawpsm connect_cfm", kLink), "result"), "0") << psm << dump(back);
    ASSERT_NE(b.expect("rawpsm open", kLink), "") << dump(back);
  }
  l = b.expect("rawpsm rx", kLink);
  EXPECT_EQ(field(l, "psm") + " " + field(l, "head"), "0x0011 9000") << l;
  b.cmd("rawpsm send " + field(l, "cid") + " 00", "rawpsm sent");
  ASSERT_EQ(back.wait(std::chrono::milliseconds(kCtlMs)), 0) << dump(back);
  std::string seen;
  for (const auto &s : back.seen()) seen += s + "\n";
  EXPECT_NE(seen.find("EVT HH OPEN addr=" + lower(addr_b_) + " status=0x0000"), std::string::npos) << seen;
  // The same HID_INFO_EVT, but for the country the HID host does not keep of an added device.
  std::string again = info;
  again.replace(again.find(" country=33 "), 12, " country=0 ");
  EXPECT_NE(seen.find(again + "\n"), std::string::npos) << seen;
  const std::string rec = recorder();
  const size_t third = rec.rfind("ioctl 5 ");
  EXPECT_EQ(rec.substr(third), "ioctl 5 5665784b65797300\nioctl 3 6d042bc5110100\nioctl 1 2f000000" +
                                   lower(kDescriptor) + "\n")
      << rec;
  size_t setups = 0;
  for (size_t at = rec.find("ioctl 1 "); at != std::string::npos; at = rec.find("ioctl 1 ", at + 1)) ++setups;
  EXPECT_EQ(setups, 3u) << rec;
  EXPECT_NE(ctl("hid disconnect " + addr_b_ + " wait 0x11E6").find("EVT HH CLOSE addr=" + lower(addr_b_) + " status=0x0000"),
            std::string::npos);

  ctl("unbond " + addr_b_ + " 0x0540 unregister DTUN");
  // The HID host's answer to the removal (BTA_HH_RMV_DEV_EVT).
  ASSERT_TRUE(a_->wait_log("btapp_hh_cback: event 12 status 0", kLink)) << a_->log();
  // The host's close ended the link: B pages A again.
  ASSERT_NE(b.expect("link down addr=" + addr_a_uc, kLink), "");
  kit::Process fw2;
  start_ctl(fw2, "framework ssp=accept authorize=accept attach DTUN monitor");
  ASSERT_NE(fw2.expect("REGISTER DTUN", kLink), "");
  EXPECT_NE(field(b.cmd("rawpsm conn " + addr_a + " 11", "rawpsm conn cid"), "cid"), "0x0000");
  EXPECT_EQ(field(b.expect("rawpsm connect_cfm", kLink), "result"), "3") << dump(fw2);
}

}  // namespace

namespace {

// A key report through the /dev/uhid bridge to a new input node (evtest: the key's press and
// release) needs a kernel that lets this user make HID devices. Where it does not, the step
// is reported skipped with the reason; the bridge itself is shown by the unit tests
// (UhidBridge.*) over a sink that decodes the events it writes.
TEST(HidUhidSystem, KeyReportOnAnInputNodeThroughUhid) {
  if (::access("/dev/uhid", W_OK) != 0)
    GTEST_SKIP() << "step skipped: /dev/uhid is not writable here (" << std::strerror(errno)
                 << "); the bridge is shown by UhidBridge.* only";
  GTEST_SKIP() << "step skipped: /dev/uhid is writable, but the evtest step is not built yet; the bridge is "
                  "shown by UhidBridge.* only";
}

}  // namespace
