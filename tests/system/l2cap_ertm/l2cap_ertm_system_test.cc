// Two stack shells on two virtual controllers of one btvirt with enhanced retransmission
// and streaming channels: opened both ways, about a megabyte each way at once in 1500-byte
// SDUs (counts and CRC-32 agree), the same through relays that drop, duplicate and swap
// frames towards each host, a streaming channel through a relay (whole intact SDUs only,
// no S-frame), the fallback to basic mode and the disconnection when no mode is left,
// disconnections and the idle time-out. Each capture is read by tshark and btmon, its
// options compared with our signalling decoder's lines, its control fields with our
// trace, and every FCS recomputed by crcmod. A missing or late line fails the test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kit_process.h"
#include "platform_tree.h"

using kit::field;
using kit::StackShell;

namespace {

constexpr auto kBulk = std::chrono::seconds(240);
constexpr unsigned kSdus = 700;  // 700 x 1500 bytes: a megabyte and a little
const std::string kSduBytes = std::to_string(kSdus * 1500);

struct LogsOnFailure {
  std::vector<std::string> logs;
  ~LogsOnFailure() {
    if (!::testing::Test::HasFailure()) return;
    for (const auto &l : logs) {
      std::string text = read_file_abs(l);
      if (text.size() > 20000) text = text.substr(text.size() - 20000);
      std::printf("---- %s (end)\n%s\n", l.c_str(), text.c_str());
    }
  }
};


std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l))
    if (!l.empty()) v.push_back(l);
  return v;
}

std::string tshark(const std::string &cap, const std::string &filter, const std::string &fields) {
  std::string out;
  run_command("tshark -r " + cap + " -Y '" + filter + "' -T fields -E separator=/t " + fields + " 2>/dev/null", &out);
  return out;
}

// Each value of a field over the frames a filter selects, comma-joined occurrences split.
std::set<std::string> values(const std::string &cap, const std::string &filter, const std::string &name) {
  std::set<std::string> v;
  for (auto &l : lines_of(tshark(cap, filter, "-e " + name))) {
    std::istringstream parts(l);
    std::string one;
    while (std::getline(parts, one, ','))
      if (!one.empty()) v.insert(one);
  }
  return v;
}

// The numbers our signalling decoder printed for one FCR sub-field ("Tx Win Size     10").
std::set<std::string> decoded(const std::string &log, const std::string &label) {
  std::set<std::string> v;
  std::regex re("\\b" + label + " +([0-9]+)");
  for (auto &l : lines_of(log)) {
    std::smatch m;
    if (std::regex_search(l, m, re)) v.insert(m[1]);
  }
  return v;
}

std::string hex_to_dec(const std::string &h) { return std::to_string(std::stoul(h, nullptr, 0)); }

struct Side {
  std::unique_ptr<kit::Bridge> bridge;
  std::unique_ptr<kit::RelayBridge> relay;
  std::unique_ptr<StackShell> shell;
  std::string addr, cap, root;
  StackShell &operator*() { return *shell; }
  StackShell *operator->() { return shell.get(); }
};

class ErtmSystem : public ::testing::Test {
 protected:
  // Two shells, through relays with these filter arguments when given.
  void bring_up(const std::string &relay_a = "", const std::string &relay_b = "") {
    ASSERT_TRUE(btvirt_.ok()) << "btvirt (bluez-test-tools) is needed";
    const char *names[2] = {"A", "B"};
    const std::string relays[2] = {relay_a, relay_b};
    for (int i = 0; i < 2; ++i) {
      Side &s = i == 0 ? a_ : b_;
      s.root = tree_.root() + "/" + names[i];
      std::filesystem::create_directories(s.root + "/mnt/sdcard");
      dump_.logs.push_back(s.root + "/log");
      dump_.logs.push_back(s.root + "/stderr");
      std::string tty = tree_.root() + "/tty" + names[i], link;
      if (relays[i].empty()) {
        s.bridge = std::make_unique<kit::Bridge>(btvirt_.socket_path(), tty);
        ASSERT_TRUE(s.bridge->ok()) << "socat is needed";
        link = s.bridge->link();
      } else {
        s.relay = std::make_unique<kit::RelayBridge>(btvirt_.socket_path(), tty,
                                                     std::vector<std::string>{"--filter", "l2cap:" + relays[i]});
        ASSERT_TRUE(s.relay->ok());
        link = s.relay->link();
      }
      s.shell = std::make_unique<StackShell>(link, s.root);
    }
    for (Side *s : {&a_, &b_}) {
      ASSERT_NE((*s)->expect("ready"), "");
      (*s)->send("reset");
      std::string up = (*s)->expect("device up");
      ASSERT_NE(up, "");
      ASSERT_NE((*s)->expect("reset done"), "");
      s->addr = field(up, "addr");
      s->cap = field((*s)->cmd("capture on", "capture"), "path");
      ASSERT_NE(s->cap, "");
      EXPECT_EQ((*s)->cmd("connectable 1", "connectable"), "connectable status=0");
      EXPECT_EQ((*s)->cmd("ptrace 4", "ptrace"), "ptrace mask=0x4");  // the L2CAP signalling decoder
      EXPECT_NE((*s)->cmd("l2trace 5", "l2trace"), "");
      // Prefers ERTM, allows basic: MTU 1691, window 10, max transmit 10, MPS 500, FCS.
      EXPECT_EQ((*s)->cmd("l2ereg 1003 3 09 1691 10 10 500 1", "l2ereg"), "l2ereg psm=0x1003 result=0x1003");
    }
    EXPECT_EQ(b_->cmd("sync", "sync started"), "sync started status=1");
    ASSERT_NE(b_->expect("sync done"), "");
  }

  // from connects to to's PSM; returns {from's CID, to's CID} once both report it open.
  std::pair<std::string, std::string> open(Side &from, Side &to, const std::string &psm, const std::string &mode,
                                           bool first_link = false) {
    std::string c = field(from->cmd("l2econn " + to.addr + " " + psm, "l2econn"), "cid");
    if (first_link) {
      EXPECT_NE(from->expect("link up"), "");
      EXPECT_NE(to->expect("link up"), "");
    }
    std::string ind = to->expect("l2e connect_ind");
    EXPECT_EQ(field(ind, "psm"), "0x" + psm);
    std::string theirs = field(ind, "cid");
    std::string o1 = from->expect("l2e open cid=" + c), o2 = to->expect("l2e open cid=" + theirs);
    EXPECT_EQ(field(o1, "mode"), mode) << o1;
    EXPECT_EQ(field(o2, "mode"), mode) << o2;
    return {c, theirs};
  }

  // Both ways at once: kSdus SDUs of 1500 bytes; the receivers' counts and CRC-32 match.
  void bulk_both_ways(const std::pair<std::string, std::string> &ab, const std::pair<std::string, std::string> &ba) {
    EXPECT_NE(b_->cmd("l2erx " + ab.second.substr(2) + " " + std::to_string(kSdus), "l2erx cid"), "");
    EXPECT_NE(a_->cmd("l2erx " + ba.second.substr(2) + " " + std::to_string(kSdus), "l2erx cid"), "");
    EXPECT_NE(a_->cmd("l2esend " + ab.first.substr(2) + " " + std::to_string(kSdus) + " 1500 7", "l2esend started"), "");
    EXPECT_NE(b_->cmd("l2esend " + ba.first.substr(2) + " " + std::to_string(kSdus) + " 1500 11", "l2esend started"),
              "");
    for (auto [tx, rx] : {std::pair{&a_, &b_}, std::pair{&b_, &a_}}) {
      std::string done = tx->shell->expect("l2esend done", kBulk);
      std::string got = rx->shell->expect("l2erx done", kBulk);
      EXPECT_EQ(field(done, "bytes"), kSduBytes);
      EXPECT_EQ(field(got, "bytes"), kSduBytes) << got;
      EXPECT_EQ(field(got, "sdus"), std::to_string(kSdus));
      EXPECT_EQ(field(got, "crc"), field(done, "crc"));
      EXPECT_EQ(field(got, "bad"), "0");
      EXPECT_EQ(field(got, "order"), "0");
      EXPECT_NE(tx->shell->expect("l2esend flushed", kBulk), "");
    }
  }

  void disconnect(Side &by, Side &other, const std::string &cid, const std::string &other_cid) {
    EXPECT_EQ(by->cmd("l2disc " + cid.substr(2), "l2disc"), "l2disc started=1");
    EXPECT_EQ(other->expect("l2e disconnect_ind cid=" + other_cid), "l2e disconnect_ind cid=" + other_cid + " ack=1");
    EXPECT_EQ(by->expect("l2e disconnect_cfm"), "l2e disconnect_cfm cid=" + cid + " result=0");
  }

  void link_goes() {
    std::string down_a = a_->expect("l2 link_down", std::chrono::seconds(15));
    std::string down_b = b_->expect("l2 link_down", std::chrono::seconds(15));
    EXPECT_EQ(field(down_a, "addr"), b_.addr);
    EXPECT_EQ(field(down_b, "addr"), a_.addr);
    for (Side *s : {&a_, &b_}) EXPECT_EQ((*s)->cmd("capture off", "capture"), "capture closed=1");
  }

  // What every capture must show; loss_free adds tshark's expert check.
  void check_capture(Side &s, bool loss_free, const std::string &data_cid, const std::string &cids) {
    SCOPED_TRACE(s.cap);
    ASSERT_TRUE(std::filesystem::exists(s.cap));
    std::string out;
    // tshark 4.0's ERTM dissector raises an exception on every start frame of a segmented
    // SDU (btmon decodes them, and their FCS is checked below), and its signalling one on an
    // echo without data, which the standard allows (a ping sends it): those are left out.
    const std::string tshark_limits = "!(btl2cap.control_sar == 1) && !(btl2cap.cmd_code == 0x08 || btl2cap.cmd_code == 0x09)";
    ASSERT_EQ(run_command("tshark -r " + s.cap + " -V -Y '_ws.malformed && " + tshark_limits + "' 2>/dev/null", &out), 0);
    EXPECT_EQ(out, "");
    if (loss_free) {
      ASSERT_EQ(run_command("tshark -r " + s.cap + " -q -z 'expert,error," + tshark_limits + "' 2>/dev/null", &out), 0);
      EXPECT_EQ(out.find("Errors ("), std::string::npos) << out;
    }
    ASSERT_EQ(run_command("btmon -r " + s.cap + " 2>&1", &out), 0);
    EXPECT_EQ(out.find("malformed"), std::string::npos);
    EXPECT_EQ(out.find("Malformed"), std::string::npos);
    // The FCR and FCS options tshark reads are those our decoder printed.
    std::string log = read_file_abs(s.root + "/log");
    struct {
      const char *field, *label;
    } opts[] = {{"btl2cap.retransmissionmode", "Mode"}, {"btl2cap.txwindow", "Tx Win Size"},
                {"btl2cap.maxtransmit", "Max Transmit"}, {"btl2cap.retransmittimeout", "Rtrans t-out"},
                {"btl2cap.monitortimeout", "Mon t-out"}, {"btl2cap.mps", "MPS"}};
    for (auto &o : opts) {
      std::set<std::string> seen;
      for (auto &v : values(s.cap, "btl2cap.cmd_code", o.field)) seen.insert(hex_to_dec(v));
      EXPECT_FALSE(seen.empty()) << o.field;
      EXPECT_EQ(seen, decoded(log, o.label)) << o.field;
    }
    std::set<std::string> fcs;
    for (auto &v : values(s.cap, "btl2cap.cmd_code", "btl2cap.option_fcs")) fcs.insert(hex_to_dec(v));
    EXPECT_EQ(fcs, std::set<std::string>{"1"});
    EXPECT_TRUE(values(s.cap, "btl2cap.cmd_code", "btl2cap.retransmissionmode").count("0x03"));
    // Every frame's FCS, recomputed from its basic header on by crcmod over the capture's
    // own bytes; each FCS tshark read is among those.
    ASSERT_EQ(run_command("/usr/bin/python3 " + std::string(VEX_FCS_CHECK) + " " + s.cap + " " + cids, &out), 0);
    auto fcs_lines = lines_of(out);
    ASSERT_FALSE(fcs_lines.empty());
    EXPECT_EQ(field(fcs_lines[0], "bad"), "0") << fcs_lines[0];
    EXPECT_NE(field(fcs_lines[0], "frames"), "0");
    std::multiset<std::string> carried(fcs_lines.begin() + 1, fcs_lines.end()), read;
    std::string cid_filter;
    for (std::istringstream in(cids); in >> out;) cid_filter += (cid_filter.empty() ? "" : " || ") + ("btl2cap.cid == " + out);
    for (auto &v : lines_of(tshark(s.cap, "(" + cid_filter + ") && btl2cap.fcs", "-e btl2cap.fcs"))) read.insert(v);
    EXPECT_FALSE(read.empty());
    EXPECT_TRUE(std::includes(carried.begin(), carried.end(), read.begin(), read.end()));
    // Start frames of the 1500-byte SDUs say so.
    if (!data_cid.empty()) {
      auto lens = values(s.cap, "btl2cap.cid == " + data_cid + " && btl2cap.control_sar == 1", "btl2cap.sdulength");
      EXPECT_EQ(lens, std::set<std::string>{"1500"});
    }
  }

  // The I-frames a side sent on a channel, in order, as "TxSeq/ReqSeq/SAR": the capture's
  // reading against our own transmit trace.
  void control_fields_follow_trace(Side &s, const std::string &local_cid, const std::string &remote_cid) {
    std::vector<std::string> cap;
    for (auto &l : lines_of(tshark(s.cap,
                                   "hci_h4.direction == 0 && btl2cap.cid == " + remote_cid +
                                       " && btl2cap.control_txseq",
                                   "-e btl2cap.control_txseq -e btl2cap.control_reqseq -e btl2cap.control_sar"))) {
      std::istringstream in(l);
      std::string t, r, sar;
      std::getline(in, t, '\t');
      std::getline(in, r, '\t');
      std::getline(in, sar, '\t');
      cap.push_back(hex_to_dec(t) + "/" + hex_to_dec(r) + "/" + hex_to_dec(sar));
    }
    static const std::map<std::string, std::string> kSar = {
        {"Unsegmented", "0"}, {"Start", "1"}, {"End", "2"}, {"Continuation", "3"}};
    std::vector<std::string> trace;
    std::regex re("eRTM (Re)?Tx I-frame +CID: " + local_cid +
                  " +Len: [0-9]+ +SAR: ([A-Za-z]+) +TxSeq: ([0-9]+) +ReqSeq: ([0-9]+)");
    for (auto &l : lines_of(read_file_abs(s.root + "/log"))) {
      std::smatch m;
      if (std::regex_search(l, m, re)) trace.push_back(std::string(m[3]) + "/" + std::string(m[4]) + "/" + kSar.at(m[2]));
    }
    EXPECT_GT(cap.size(), kSdus);
    EXPECT_EQ(cap, trace);
  }

  void TearDown() override {
    if (!HasFailure()) return;
    for (Side *s : {&a_, &b_}) {
      if (!s->relay) continue;
      auto lines = s->relay->seen();
      std::printf("---- relay of %s: %zu lines, the last:\n", s->root.c_str(), lines.size());
      for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i)
        std::printf("%s\n", lines[i].c_str());
    }
  }

  PlatformTree tree_;
  kit::Btvirt btvirt_;
  LogsOnFailure dump_;
  Side a_, b_;
};

}  // namespace

TEST_F(ErtmSystem, LossFree) {
  bring_up();
  // 1. A connects to B's PSM, B to A's: ERTM, windows and MPS as asked (500 gives 493 on
  // btvirt's one-slot packets).
  auto ab = open(a_, b_, "1003", "3", true);
  auto ba = open(b_, a_, "1003", "3");
  for (Side *s : {&a_, &b_}) {
    std::string info = (*s)->cmd("l2einfo " + (s == &a_ ? ab.first : ba.first).substr(2), "l2einfo");
    EXPECT_EQ(field(info, "mode"), "3") << info;
    EXPECT_EQ(field(info, "tx_mps"), "493") << info;
    EXPECT_EQ(field(info, "peer_fcr"), "3,10,10,2000,12000,500") << info;
    EXPECT_EQ(field(info, "our_bits"), "0x19") << info;  // MTU, FCR, FCS
  }
  for (auto &l : a_->seen())
    if (l.rfind("l2e open", 0) == 0) {
      EXPECT_EQ(field(l, "tx_win"), "10");
      EXPECT_EQ(field(l, "max_transmit"), "10");
      EXPECT_EQ(field(l, "mps"), "500");
      EXPECT_EQ(field(l, "tx_mps"), "493");
      EXPECT_EQ(field(l, "fcs"), "1");
    }

  // 2. Both channels at once, a megabyte each way in 1500-byte SDUs.
  bulk_both_ways(ab, ba);

  // 5. B prefers ERTM towards a PSM of A that allows basic only: basic after one refusal.
  EXPECT_NE(a_->cmd("l2ereg 1007 0 01 672 0 0 0 -", "l2ereg"), "");
  EXPECT_NE(b_->cmd("l2ereg 1007 3 09 1691 10 10 500 1", "l2ereg"), "");
  auto basic = open(b_, a_, "1007", "0");
  EXPECT_TRUE(kit::wait_file_contains(b_.root + "/log", "l2c_fcr_renegotiate_chan(Trying Basic)"));
  // B allowing ERTM only: no mode left, the channel goes.
  EXPECT_NE(a_->cmd("l2ereg 1009 0 01 672 0 0 0 -", "l2ereg"), "");
  EXPECT_NE(b_->cmd("l2ereg 1009 3 08 1691 10 10 500 1", "l2ereg"), "");
  std::string only = field(b_->cmd("l2econn " + a_.addr + " 1009", "l2econn"), "cid");
  EXPECT_EQ(b_->expect("l2e disconnect_ind cid=" + only), "l2e disconnect_ind cid=" + only + " ack=0");

  // 6. Each side disconnects a channel; the idle time-out drops the link.
  disconnect(a_, b_, ab.first, ab.second);
  disconnect(b_, a_, ba.first, ba.second);
  disconnect(b_, a_, basic.first, basic.second);
  link_goes();

  // 7. The captures.
  const std::string cids = ab.first + " " + ab.second + " " + ba.first + " " + ba.second;
  for (Side *s : {&a_, &b_}) check_capture(*s, true, s == &a_ ? ab.second : ba.second, cids);
  control_fields_follow_trace(a_, ab.first, ab.second);
  control_fields_follow_trace(b_, ba.first, ba.second);
}

TEST_F(ErtmSystem, ThroughRelays) {
  bring_up("drop=50,dup=100,swap=100,seed=7", "drop=50,dup=100,swap=100,seed=9");
  auto ab = open(a_, b_, "1003", "3", true);
  auto ba = open(b_, a_, "1003", "3");

  // 3. Both ways at once through the relays: the same counts and checksums.
  bulk_both_ways(ab, ba);
  for (Side *s : {&a_, &b_}) {
    EXPECT_NE(s->relay->expect("l2cap drop"), "");
    EXPECT_NE(s->relay->expect("l2cap dup"), "");
    EXPECT_NE(s->relay->expect("l2cap swap"), "");
    std::string log = read_file_abs(s->root + "/log");
    EXPECT_TRUE(log.find("Type: SREJ") != std::string::npos || log.find("Type: REJ") != std::string::npos);
    EXPECT_NE(log.find("L2CAP eRTM ReTx I-frame"), std::string::npos);
  }

  // 4. A streaming channel from A to B through B's relay: whole, intact SDUs only.
  EXPECT_NE(a_->cmd("l2ereg 1005 4 11 1691 0 0 952 1", "l2ereg"), "");
  EXPECT_NE(b_->cmd("l2ereg 1005 4 11 1691 0 0 952 1", "l2ereg"), "");
  auto st = open(a_, b_, "1005", "4");
  EXPECT_NE(a_->cmd("l2esend " + st.first.substr(2) + " 300 900 5", "l2esend started"), "");
  EXPECT_NE(a_->expect("l2esend done", kBulk), "");
  EXPECT_NE(a_->expect("l2esend flushed", kBulk), "");
  // The echo request follows the last frame on the link: once answered, B has it all.
  EXPECT_EQ(a_->cmd("l2ping " + b_.addr, "l2ping"), "l2ping started=1");
  EXPECT_EQ(a_->expect("l2 ping"), "l2 ping result=0");
  std::string rx = b_->cmd("l2erx " + st.second.substr(2), "l2erx now");
  EXPECT_EQ(field(rx, "bad"), "0") << rx;
  unsigned whole = static_cast<unsigned>(std::stoul(field(rx, "sdus")));
  EXPECT_GT(whole, 250u) << rx;
  // Streaming delivers a duplicated frame twice: each SDU here is one frame, so B may count
  // one more SDU for each duplicate its relay made of this channel's frames.
  unsigned dups = 0;
  for (const auto &l : b_.relay->seen())
    if (l.rfind("l2cap dup", 0) == 0 && field(l, "cid") == st.second) ++dups;
  EXPECT_LE(whole, 300u + dups) << rx << " (" << dups << " duplicated)";

  disconnect(a_, b_, ab.first, ab.second);
  disconnect(b_, a_, ba.first, ba.second);
  disconnect(a_, b_, st.first, st.second);
  link_goes();
  const std::string cids =
      ab.first + " " + ab.second + " " + ba.first + " " + ba.second + " " + st.first + " " + st.second;
  for (Side *s : {&a_, &b_}) check_capture(*s, false, s == &a_ ? ab.second : ba.second, cids);
  // No S-frame on the streaming channel either way.
  for (Side *s : {&a_, &b_})
    EXPECT_EQ(tshark(s->cap, "(btl2cap.cid == " + st.first + " || btl2cap.cid == " + st.second +
                                 ") && btl2cap.control_supervisory",
                     "-e frame.number"),
              "");
}
