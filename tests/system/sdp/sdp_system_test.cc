// Two stack shells on two virtual controllers of one btvirt, captures on and protocol
// tracing at 3: records built on both sides, searched both ways (ServiceSearch then
// ServiceAttribute, and ServiceSearchAttribute) with and without continuation, the
// discovered records printed equal to the served ones, Device Identification, the device
// manager's discovery with its EIR skip, a deleted record; then a raw SDP peer in B against
// A's server and A's client with bad PDUs. tshark and btmon read the captures; tracecat
// prints from A's capture the SDP blocks of A's live log.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kit_process.h"
#include "platform_tree.h"

using kit::field;
using kit::StackShell;

namespace {

struct Rig {
  Rig() {
    btvirt = std::make_unique<kit::Btvirt>();
    if (!btvirt->ok()) return;
    bridge_a = std::make_unique<kit::Bridge>(btvirt->socket_path(), tree.root() + "/ttyA");
    bridge_b = std::make_unique<kit::Bridge>(btvirt->socket_path(), tree.root() + "/ttyB");
    ok = bridge_a->ok() && bridge_b->ok();
  }
  ~Rig() {
    if (::testing::Test::HasFailure()) {
      for (StackShell *s : {a.get(), b.get()})
        if (s != nullptr)
          for (auto &l : s->seen()) std::printf("%s: %s\n", s == a.get() ? "A" : "B", l.c_str());
      for (const char *f : {"/A/log", "/B/log", "/A/stderr", "/B/stderr"}) {
        std::string text = read_file_abs(tree.root() + f);
        if (text.size() > 30000) text = text.substr(text.size() - 30000);
        std::printf("---- %s (end)\n%s\n", f, text.c_str());
      }
    }
  }
  void start() {
    for (const char *side : {"/A", "/B"}) std::filesystem::create_directories(tree.root() + side + "/mnt/sdcard");
    a = std::make_unique<StackShell>(bridge_a->link(), tree.root() + "/A");
    b = std::make_unique<StackShell>(bridge_b->link(), tree.root() + "/B");
    for (StackShell *s : {a.get(), b.get()}) {
      ASSERT_NE(s->expect("ready"), "");
      s->send("reset");
    }
    std::string up_a = a->expect("device up"), up_b = b->expect("device up");
    ASSERT_NE(a->expect("reset done"), "");
    ASSERT_NE(b->expect("reset done"), "");
    addr_a = field(up_a, "addr");
    addr_b = field(up_b, "addr");
    ASSERT_NE(addr_a, "");
    for (StackShell *s : {a.get(), b.get()}) {
      caps.push_back(field(s->cmd("capture on", "capture"), "path"));
      EXPECT_EQ(s->cmd("prototrace 3", "prototrace"), "prototrace level=3");
      EXPECT_EQ(s->cmd("connectable 1", "connectable"), "connectable status=0");
    }
    // Page scan is on at both controllers before either pages.
    for (StackShell *s : {a.get(), b.get()}) {
      EXPECT_EQ(s->cmd("sync", "sync started"), "sync started status=1");
      ASSERT_NE(s->expect("sync done"), "");
    }
  }
  std::string log_a() const { return read_file_abs(tree.root() + "/A/log"); }

  PlatformTree tree;
  std::unique_ptr<kit::Btvirt> btvirt;
  std::unique_ptr<kit::Bridge> bridge_a, bridge_b;
  std::unique_ptr<StackShell> a, b;
  std::string addr_a, addr_b;
  std::vector<std::string> caps;
  bool ok = false;
};

// A printout ("rec ..." lines up to "rec end"): per record its attribute lines.
using Records = std::vector<std::vector<std::string>>;
Records records(StackShell &s, const std::string &cmd) {
  s.send(cmd);
  Records recs;
  for (;;) {
    std::string l = s.expect("rec ");
    if (l.empty() || l.rfind("rec end", 0) == 0) break;
    if (l.rfind("rec attr ", 0) == 0) {
      if (!recs.empty()) recs.back().push_back(l);
    } else {
      recs.emplace_back();
    }
  }
  return recs;
}
// The records of a printout that hold an attribute line with this text.
Records holding(const Records &all, const std::string &text) {
  Records v;
  for (const auto &r : all)
    for (const auto &l : r)
      if (l.find(text) != std::string::npos) {
        v.push_back(r);
        break;
      }
  return v;
}
const std::string kInBrowseGroup = "id=0x0005 value={UUID16:0x1002}";

// tshark's fields of the SDP frames of a capture, one row per frame, tab-separated.
std::vector<std::vector<std::string>> sdp_rows(const std::string &cap, const std::vector<std::string> &names,
                                               const std::string &filter = "btsdp") {
  std::string cmd = "tshark -r " + cap + " -Y '" + filter + "' -T fields";
  for (const auto &n : names) cmd += " -e " + n;
  std::string out;
  run_command(cmd + " 2>/dev/null", &out);
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> row;
    std::istringstream cols(line);
    std::string c;
    while (std::getline(cols, c, '\t')) row.push_back(c);
    row.resize(names.size());
    rows.push_back(row);
  }
  return rows;
}

// The SDP blocks of a log: from a "Sent SDP message" / "Rcvd SDP message" / "Full Attribute
// List:" line to the next "--", the log's prefix and time stamp cut off. kind "Sent",
// "Rcvd" or "Full".
std::vector<std::string> sdp_blocks(const std::string &log, const std::string &kind) {
  std::vector<std::string> blocks;
  std::istringstream in(log);
  std::string line, block;
  bool inside = false;
  while (std::getline(in, line)) {
    size_t at = line.find("): ");
    std::string text = at == std::string::npos ? line : line.substr(at + 3);
    if (text.size() > 13 && text[2] == ':' && text[5] == ':' && text[8] == '.' && text[12] == ' ') text = text.substr(13);
    if (!inside) {
      if (text.rfind(kind == "Full" ? "Full Attribute List:" : kind + " SDP message", 0) != 0) continue;
      inside = true;
      block.clear();
    }
    if (text == "--") {
      inside = false;
      blocks.push_back(block);
      continue;
    }
    block += text + "\n";
  }
  return blocks;
}

// The (PDU id, transaction id) of each SDP block of one direction, as "0x06 3".
std::vector<std::string> pdu_tids(const std::vector<std::string> &blocks) {
  std::vector<std::string> v;
  for (const auto &b : blocks) {
    size_t h = b.find("(Hex: "), t = b.find("Trans: ");
    if (h == std::string::npos || t == std::string::npos) continue;
    v.push_back(b.substr(h + 6, 4) + " " + b.substr(t + 7, b.find(' ', t + 7) - t - 7));
  }
  return v;
}

int count_of(const std::string &text, const std::string &needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(SdpSystem, RecordsSearchesAndDiscovery) {
  Rig r;
  ASSERT_TRUE(r.ok) << "btvirt (bluez-test-tools) and socat are needed";
  r.start();
  StackShell &a = *r.a, &b = *r.b;
  const std::string spp128 = "00001101-0000-1000-8000-00805F9B34FB";

  // 1. A: a serial-port record on channel 3, a primary Device Identification record and the
  // maker's extension; B: a serial-port record on channel 5.
  const std::string spp_a = field(a.cmd("sdpadd " + spp128 + " 3 Serial Port A", "sdpadd"), "handle");
  ASSERT_NE(spp_a, "0xFFFFFFFF");
  std::string di = a.cmd("sdpdi 1234 0001 5678 0100 1 http://vex.example/run VexPhone http://vex.example/doc", "sdpdi");
  EXPECT_EQ(field(di, "status"), "0");
  EXPECT_EQ(a.cmd("sdpext", "sdpext"), "sdpext result=1");
  ASSERT_NE(field(b.cmd("sdpadd " + spp128 + " 5 Serial Port B", "sdpadd"), "handle"), "0xFFFFFFFF");
  const Records local_a = records(a, "sdplocal"), local_b = records(b, "sdplocal");
  const Records spp_rec_a = records(a, "sdplocal " + spp_a);
  ASSERT_EQ(spp_rec_a.size(), 1u);
  // The record as BTM_AddSDPRecord builds it, the 128-bit class folded to its short form.
  EXPECT_EQ(spp_rec_a[0], (std::vector<std::string>{
                              "rec attr id=0x0000 value=U32:" + spp_a,
                              "rec attr id=0x0001 value={UUID16:0x1101}",
                              "rec attr id=0x0004 value={{UUID16:0x0100},{UUID16:0x0003,U8:0x03}}",
                              "rec attr id=0x0005 value={UUID16:0x1002}",
                              "rec attr id=0x0100 value=TEXT:\"Serial Port A\\x00\"",
                          }));

  // 2. Both ways: ServiceSearch then ServiceAttribute for 0x1101 stores the peer's record.
  struct Way {
    StackShell *client, *server;
    std::string server_addr, channel;
    const Records *served;
  };
  const Way ways[] = {{&b, &a, r.addr_a, "3", &local_a}, {&a, &b, r.addr_b, "5", &local_b}};
  for (const Way &w : ways) {
    SCOPED_TRACE(w.server_addr);
    EXPECT_EQ(w.client->cmd("sdpsearch " + w.server_addr + " 1101", "sdpsearch"), "sdpsearch started=1");
    EXPECT_EQ(w.client->expect("sdp done"), "sdp done status=0x0000");
    EXPECT_EQ(records(*w.client, "sdpfind 1101"), holding(*w.served, "id=0x0001 value={UUID16:0x1101}"));
    EXPECT_EQ(w.client->cmd("sdpproto 1101 0003", "sdpproto"),
              "sdpproto found=1 proto=0x0003 params=1 p1=" + w.channel + " p2=0");
  }

  // 3. With both maximum byte counts at 32 every attribute answer takes continuations; the
  // records the client stores print as the server's, attribute for attribute.
  for (StackShell *s : {&a, &b}) EXPECT_EQ(s->cmd("sdpmax 32", "sdpmax"), "sdpmax size=32");
  for (const Way &w : ways) {
    for (const char *search : {"sdpsearch", "sdpssa"}) {
      SCOPED_TRACE(std::string(search) + " " + w.server_addr);
      EXPECT_EQ(w.client->cmd(std::string(search) + " " + w.server_addr + " 1002", search),
                std::string(search) + " started=1");
      EXPECT_EQ(w.client->expect("sdp done"), "sdp done status=0x0000");
      const Records got = records(*w.client, "sdpdb");
      EXPECT_EQ(got, holding(*w.served, kInBrowseGroup));
      EXPECT_FALSE(got.empty());
    }
  }

  // 4. Device Identification from B: A's one record with A's values.
  EXPECT_EQ(b.cmd("didisc " + r.addr_a, "didisc"), "didisc status=0");
  EXPECT_EQ(b.expect("sdp done"), "sdp done status=0x0000");
  EXPECT_EQ(b.cmd("dinum", "dinum"), "dinum count=1");
  const std::string di_values =
      " status=0 spec=0x0103 vendor=0x1234 source=0x0001 product=0x5678 version=0x0100 primary=1 "
      "url=\"http://vex.example/run\" desc=\"VexPhone\" doc=\"http://vex.example/doc\"";
  EXPECT_EQ(b.cmd("diget 1", "diget"), "diget" + di_values);
  EXPECT_EQ(a.cmd("dilocal", "dilocal"), "dilocal" + di_values);
  EXPECT_EQ(field(b.cmd("diget 2", "diget"), "status"), "9");

  // 5. After an inquiry, the device manager's discovery for 0x1101 searches A; once A's EIR
  // lists its 16-bit services completely without 0x1101, A is skipped and the callback
  // comes at once.
  EXPECT_EQ(a.cmd("discoverable 2", "discoverable"), "discoverable status=0");
  EXPECT_EQ(a.cmd("sync", "sync started"), "sync started status=1");
  ASSERT_NE(a.expect("sync done"), "");
  EXPECT_EQ(b.cmd("inquiry 3 1", "inquiry"), "inquiry status=1");
  EXPECT_EQ(field(b.expect("inq result addr=" + r.addr_a), "complete"), "0");
  EXPECT_NE(b.expect("inq complete"), "");
  EXPECT_EQ(b.cmd("btmdisc 1101", "btmdisc status"), "btmdisc status=1");
  EXPECT_EQ(b.expect("btmdisc done"), "btmdisc done status=0x0000");
  EXPECT_EQ(records(b, "btmfind 1101"), spp_rec_a);
  EXPECT_EQ(a.cmd("eir Alpha 110A", "eir"), "eir status=0");
  EXPECT_EQ(a.cmd("sync", "sync started"), "sync started status=1");
  ASSERT_NE(a.expect("sync done"), "");
  EXPECT_EQ(b.cmd("inquiry 3 1", "inquiry"), "inquiry status=1");
  EXPECT_EQ(field(b.expect("inq result addr=" + r.addr_a), "complete"), "1");
  EXPECT_NE(b.expect("inq complete"), "");
  EXPECT_EQ(b.cmd("btmdisc 1101", "btmdisc status"), "btmdisc status=1");
  {
    // The callback's line came before the command's own result line (other lines, such as
    // a link's idle end, may come between).
    std::vector<std::string> disc;
    for (const auto &l : b.seen())
      if (l.rfind("btmdisc", 0) == 0) disc.push_back(l);
    ASSERT_EQ(disc.size(), 4u);
    EXPECT_EQ(disc[2], "btmdisc done status=0x0000");
    EXPECT_EQ(disc[3], "btmdisc status=1");
  }
  EXPECT_EQ(b.expect("btmdisc done"), "btmdisc done status=0x0000");

  // 6. A deletes its serial-port record: B's search finds nothing.
  EXPECT_EQ(a.cmd("sdpdel " + spp_a, "sdpdel"), "sdpdel result=0x1");
  EXPECT_EQ(b.cmd("sdpsearch " + r.addr_a + " 1101", "sdpsearch"), "sdpsearch started=1");
  EXPECT_EQ(b.expect("sdp done"), "sdp done status=0xFFF0");

  for (StackShell *s : {&a, &b}) EXPECT_EQ(s->cmd("capture off", "capture"), "capture closed=1");
  const std::string live_a = r.log_a();

  // 8. tshark and btmon read both captures cleanly.
  for (const std::string &cap : r.caps) {
    SCOPED_TRACE(cap);
    std::string out;
    ASSERT_EQ(run_command("tshark -r " + cap + " -V -Y _ws.malformed 2>/dev/null", &out), 0);
    EXPECT_EQ(out, "");
    ASSERT_EQ(run_command("tshark -r " + cap + " -q -z expert,error 2>/dev/null", &out), 0);
    EXPECT_EQ(out.find("Errors ("), std::string::npos) << out;
    ASSERT_EQ(run_command("btmon -r " + cap + " 2>&1", &out), 0);
    EXPECT_EQ(out.find("alformed"), std::string::npos);
    EXPECT_EQ(out.find("invalid"), std::string::npos);
  }
  const std::string &cap_a = r.caps[0];
  // tshark's PDU ids and transaction ids, per direction, are those of A's live trace.
  const std::vector<std::string> names = {"hci_h4.direction", "btsdp.pdu", "btsdp.tid",
                                          "btsdp.continuation_state.length", "btsdp.attribute_list_byte_count",
                                          "btsdp.maximum_attribute_byte_count"};
  const auto rows = sdp_rows(cap_a, names);
  std::vector<std::string> wire_sent, wire_rcvd;
  std::map<std::string, int> cont_seen;
  std::set<std::string> max_counts;
  for (const auto &row : rows) {
    const bool sent = row[0] == "0x00" || row[0] == "0";
    // tshark gives the transaction id in hex, the live trace in decimal.
    (sent ? wire_sent : wire_rcvd).push_back(row[1] + " " + std::to_string(std::stoul(row[2], nullptr, 16)));
    if (!row[3].empty()) ++cont_seen[std::string(sent ? "sent " : "rcvd ") + row[1] + " " + row[3]];
    if (!row[5].empty()) max_counts.insert(row[5]);
    // Once the counts are 32, no answer carries more attribute bytes.
    if (!row[4].empty() && max_counts.count("32") && max_counts.size() == 2) {
      EXPECT_LE(std::stoi(row[4]), 32) << row[1] << " " << row[2];
    }
  }
  EXPECT_EQ(wire_sent, pdu_tids(sdp_blocks(live_a, "Sent")));
  EXPECT_EQ(wire_rcvd, pdu_tids(sdp_blocks(live_a, "Rcvd")));
  EXPECT_EQ(max_counts, (std::set<std::string>{"240", "32"}));
  // Several continuations in both attribute answers, sent by A's server and received by A's
  // client, and the requests that carried them back.
  for (const char *want : {"sent 0x05 2", "sent 0x07 2", "rcvd 0x05 2", "rcvd 0x07 2", "sent 0x06 2", "rcvd 0x04 2",
                           "sent 0x04 2", "rcvd 0x06 2"})
    EXPECT_GE(cont_seen[want], 2) << want;
  // The Device Identification values tshark read from A's answers.
  for (const char *f : {"btsdp.service.did.vendor_id", "btsdp.service.did.product_id"}) {
    std::set<std::string> v;
    for (const auto &row : sdp_rows(cap_a, {f}, f)) v.insert(row[0]);
    EXPECT_EQ(v, (std::set<std::string>{f == std::string("btsdp.service.did.vendor_id") ? "0x1234" : "0x5678"})) << f;
  }
  // tracecat prints from A's capture the SDP blocks of A's live log, per kind: the partial
  // flags and the full lists included.
  std::string replay;
  ASSERT_EQ(run_command("PLATFORM_LOG= " + build_path("tools/tracecat/tracecat") + " -m 0x11 " + cap_a, &replay), 0);
  for (const char *kind : {"Sent", "Rcvd", "Full"}) {
    SCOPED_TRACE(kind);
    const std::vector<std::string> want = sdp_blocks(live_a, kind);
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(sdp_blocks(replay, kind), want);
  }
}

// 7. B's raw SDP peer against A's server and against A's client.
TEST(SdpSystem, RawPeerAgainstServerAndClient) {
  Rig r;
  ASSERT_TRUE(r.ok) << "btvirt (bluez-test-tools) and socat are needed";
  r.start();
  StackShell &a = *r.a, &b = *r.b;
  const std::string spp = field(a.cmd("sdpadd 00001101-0000-1000-8000-00805F9B34FB 3 Serial Port A", "sdpadd"), "handle");
  ASSERT_EQ(spp.size(), 10u);
  const std::string h = spp.substr(2);  // the handle's 8 hex digits
  EXPECT_EQ(b.cmd("sdpraw on", "sdpraw on"), "sdpraw on changed=1");
  EXPECT_EQ(b.cmd("sdpraw conn " + r.addr_a, "sdpraw conn"), "sdpraw conn cid=0x0040");
  ASSERT_NE(b.expect("sdpraw open cid=0x0040"), "");

  // Each request and the answer A's server gives it (PDU bytes in hex).
  const std::string all = "35050A0000FFFF";
  std::string ranges16 = "3550";
  for (int i = 0; i < 16; ++i) ranges16 += "0A" + std::string(i < 10 ? "000" : "00") + std::to_string(i) + "0100";
  std::string uuids16 = "3530";
  for (int i = 0; i < 16; ++i) uuids16 += "19110" + std::string(1, "0123456789ABCDEF"[i]);
  struct Case {
    const char *what;
    std::string request, answer;  // an answer of "05" is any ServiceAttribute response
  };
  const Case cases[] = {
      // A first attribute request whose answer takes a continuation of 2 bytes...
      {"continued", "040001000E" + h + "0010" + all + "00", "05"},
      // ...then a continuation state of 2 bytes with another offset, and one of 1 byte.
      {"other offset", "0400020010" + h + "0010" + all + "020099", "0100020002" "0005"},
      {"1-byte state", "040003000F" + h + "0010" + all + "0100", "0100030002" "0005"},
      {"length past data", "0200040020" "3503191101" "0005" "00", "0100040002" "0004"},
      {"16 ranges", "0400050059" + h + "0010" + ranges16 + "00", "0100050002" "0003"},
      {"16 UUIDs", "0200060035" + uuids16 + "0005" "00", "0100060002" "0003"},
      {"unknown PDU", "0800070000", "0100070002" "0003"},
      {"unknown handle", "040008000E" "0001FFFF" "0010" + all + "00", "0100080002" "0002"},
      {"next good one", "0200090008" "3503191101" "0005" "00", "0300090009" "00010001" + h + "00"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(b.cmd("sdpraw send 0040 " + c.request, "sdpraw sent"), "");
    const std::string got = field(b.expect("sdpraw rx cid=0x0040"), "pdu");
    if (c.answer == "05") {
      EXPECT_EQ(got.substr(0, 6), "050001");
      EXPECT_EQ(got.substr(got.size() - 6, 2), "02") << got;  // a continuation state of 2 bytes
    } else {
      EXPECT_EQ(got, c.answer);
    }
  }
  const std::string log_a = r.log_a();
  EXPECT_EQ(count_of(log_a, "sdpu_build_n_send_error  code: 0x5 "), 2);
  EXPECT_EQ(count_of(log_a, "sdpu_build_n_send_error  code: 0x4 "), 1);
  EXPECT_EQ(count_of(log_a, "sdpu_build_n_send_error  code: 0x3 "), 3);
  EXPECT_EQ(count_of(log_a, "sdpu_build_n_send_error  code: 0x2 "), 1);
  EXPECT_EQ(count_of(log_a, "SDP - server got unknown PDU: 0x8"), 1);

  // A's client against B's scripted answers: each search ends with its status.
  std::string filler;
  for (int i = 0; i < 240; ++i) filler += "00";
  // 240 attribute bytes and a continuation state: four fill 960 bytes, a fifth passes 1000.
  const std::string big = "07" "0000" "00F5" "00F0" + filler + "020001";
  std::string seventeen = "11";
  for (int i = 0; i < 17; ++i) seventeen += "AB";
  struct Script {
    const char *what;
    std::vector<std::string> answers;
    const char *status;
  };
  const Script scripts[] = {
      {"over 1000 bytes", {big, big, big, big, big}, "0x0004"},
      {"17-byte state", {"0700000016" "0002" "3500" + seventeen}, "0x0005"},
      {"count past the PDU", {"0700000005" "00F0" "3500" "00"}, "0xFFF3"},
  };
  for (const Script &s : scripts) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(b.cmd("sdpraw clear", "sdpraw cleared"), "sdpraw cleared");
    for (const auto &ans : s.answers) EXPECT_NE(b.cmd("sdpraw answer " + ans, "sdpraw queued"), "");
    EXPECT_EQ(a.cmd("sdpssa " + r.addr_b + " 1101", "sdpssa"), "sdpssa started=1");
    EXPECT_EQ(a.expect("sdp done"), std::string("sdp done status=") + s.status);
    const std::string cid = field(b.expect("sdpraw connect_ind"), "cid");
    for (size_t i = 0; i < s.answers.size(); ++i) {
      EXPECT_EQ(field(b.expect("sdpraw rx cid=" + cid), "pdu").substr(0, 2), "06");
      EXPECT_NE(b.expect("sdpraw answered cid=" + cid), "");
    }
    EXPECT_EQ(b.expect("sdpraw closed"), "sdpraw closed cid=" + cid + " by=peer");
  }

  // A line in A's log per refusal of its client.
  const std::string log_client = r.log_a();
  EXPECT_EQ(count_of(log_client, "SDP - response list of 1200 bytes over 1000"), 1);
  EXPECT_EQ(count_of(log_client, "SDP - continuation state of 17 bytes refused"), 1);
  EXPECT_EQ(count_of(log_client, "SDP - attribute byte count 240 past the PDU"), 1);

  // A search B never answers, cancelled once its request is out: the callback comes when
  // A's close is confirmed.
  EXPECT_EQ(b.cmd("sdpraw clear", "sdpraw cleared"), "sdpraw cleared");
  EXPECT_EQ(a.cmd("sdpssa " + r.addr_b + " 1101", "sdpssa"), "sdpssa started=1");
  const std::string cid = field(b.expect("sdpraw connect_ind"), "cid");
  EXPECT_EQ(field(b.expect("sdpraw rx cid=" + cid), "pdu").substr(0, 2), "06");
  EXPECT_EQ(a.cmd("sdpcancel", "sdpcancel"), "sdpcancel result=1");
  EXPECT_EQ(a.expect("sdp done"), "sdp done status=0xFFF8");
  EXPECT_EQ(b.expect("sdpraw closed"), "sdpraw closed cid=" + cid + " by=peer");
  EXPECT_EQ(a.cmd("sdpcancel", "sdpcancel"), "sdpcancel result=0");
  EXPECT_EQ(a.cmd("capture off", "capture"), "capture closed=1");
  // The error codes tshark reads in A's answers, in order.
  std::vector<std::string> codes;
  for (const auto &row : sdp_rows(r.caps[0], {"btsdp.error_code"}, "btsdp.error_code")) codes.push_back(row[0]);
  EXPECT_EQ(codes, (std::vector<std::string>{"0x0005", "0x0005", "0x0004", "0x0003", "0x0003", "0x0003", "0x0002"}));
}
