// OBEX between stack shells on btvirt: A serves a temporary folder on channel 4 with a target
// and two sessions and publishes a record; B connects with the target, puts a megabyte, gets it
// back, deletes and creates, walks folders, and disconnects; B and a third shell C connect to
// A's server with authentication both ways. tshark and btmon read the captures, whose OBEX
// fields agree with each side's trace. B as a raw peer sends what A must refuse; obexftp and
// obexftpd talk to the shells through B's TCP relay.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kit_hex.h"
#include "kit_shell_pair.h"

using kit::field;
using kit::StackShell;

namespace {

const std::string kTarget = "F9EC7BC4953C11D2984E525400DC9E09";

std::string run(const std::string &cmd) {
  std::string out;
  run_command(cmd + " 2>/dev/null", &out);
  return out;
}

std::vector<std::string> lines_of(const std::string &s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  std::string l;
  while (std::getline(in, l))
    if (!l.empty()) v.push_back(l);
  return v;
}

bool same_file(const std::string &a, const std::string &b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::string da((std::istreambuf_iterator<char>(fa)), std::istreambuf_iterator<char>());
  std::string db((std::istreambuf_iterator<char>(fb)), std::istreambuf_iterator<char>());
  return fa.good() || fa.eof() ? (!da.empty() && da == db) : false;
}

std::string random_file(const std::string &path, size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string data(n, '\0');
  for (char &c : data) c = static_cast<char>(rng());
  std::ofstream(path, std::ios::binary) << data;
  return data;
}

// One OBEX packet as a line: direction (S sent, R received), the first byte, the length,
// the Connect fields, the SetPath flags, each header's id (with its value's length for
// byte-sequence and text headers), the Connection Id and the authentication tags.
struct ObexRow {
  char dir = '?';
  unsigned code = 0, len = 0;
  std::string connect, setpath, headers, conn_id, auth;
  std::string line() const {
    char b[32];
    std::snprintf(b, sizeof(b), "%c 0x%02X len=%u", dir, code, len);
    return std::string(b) + (connect.empty() ? "" : " connect=" + connect) +
           (setpath.empty() ? "" : " setpath=" + setpath) + " headers=" + headers +
           (conn_id.empty() ? "" : " id=" + conn_id) + (auth.empty() ? "" : " auth=" + auth);
  }
};

std::string hex2(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof(b), "%02X", v);
  return b;
}

// The packets our trace shows in a shell's log (its DispObxMsg blocks).
std::vector<ObexRow> disp_rows(const std::string &log) {
  static const std::pair<const char *, unsigned> kIds[] = {
      {"NAME", 0x01},   {"TYPE", 0x42},          {"LENGTH", 0xC3},        {"TARGET", 0x46},
      {"BODY", 0x48},   {"END BODY", 0x49},      {"WHO", 0x4A},           {"CONNECTION ID", 0xCB},
      {"COUNT", 0xC0},  {"AUTH CHALLENGE", 0x4D}, {"AUTH RESPONSE", 0x4E}, {"DESCRIPTION", 0x05}};
  const std::regex stamp(R"(^[A-Z]/\(\d+\): \S+ )");
  const std::regex first(R"(^OBX (SEND|RECV) .*\(0x([0-9a-f]{2})\)$)");
  const std::regex length(R"(^ *(Connect |Connect Response )?(Packet length|pkt length) : (\d+) )");
  const std::regex header(R"(^ *([A-Z][A-Z ]*[A-Z]) : (length (\d+)|(\d+) \(0x[0-9a-f]+\))$)");
  const std::regex tag(R"(^ *\(\d+\): Tag : +(\d+) )");
  const std::regex flag(R"(^ *(Backup|Don't create) : (TRUE|FALSE)$)");
  std::vector<ObexRow> rows;
  std::istringstream in(log);
  std::string l, version, mtu, pending_auth;
  bool in_block = false;
  auto flush_auth = [&] {
    if (!rows.empty() && !pending_auth.empty()) rows.back().auth += (rows.back().auth.empty() ? "" : ";") + pending_auth;
    pending_auth.clear();
  };
  while (std::getline(in, l)) {
    l = std::regex_replace(l, stamp, "");
    std::smatch m;
    if (l.rfind("DispObxMsg with type", 0) == 0) {
      flush_auth();
      in_block = true;
      continue;
    }
    if (!in_block) continue;
    if (l == "--" || l.rfind("RFCOMM ", 0) == 0) {
      flush_auth();
      in_block = false;
      continue;
    }
    if (std::regex_match(l, m, first)) {
      ObexRow r;
      r.dir = m[1] == "SEND" ? 'S' : 'R';
      r.code = static_cast<unsigned>(std::stoul(m[2], nullptr, 16));
      rows.push_back(r);
    } else if (rows.empty()) {
      continue;
    } else if (std::regex_search(l, m, length)) {
      rows.back().len = static_cast<unsigned>(std::stoul(m[3]));
    } else if (l.find("OBX Protocol Version : ") != std::string::npos) {
      rows.back().connect = l.substr(l.find(" : ") + 3);
    } else if (l.find("OBX MTU : ") != std::string::npos) {
      rows.back().connect += "/" + std::to_string(std::stoul(l.substr(l.find(" : ") + 3)));
    } else if (std::regex_match(l, m, flag)) {
      rows.back().setpath += m[2] == "TRUE" ? "1" : "0";
    } else if (std::regex_search(l, m, tag)) {
      pending_auth += (pending_auth.empty() || pending_auth.back() == ':' ? "" : ",") + hex2(std::stoul(m[1]));
    } else if (std::regex_match(l, m, header)) {
      flush_auth();
      unsigned id = 0x100;
      for (auto &k : kIds)
        if (m[1] == k.first) id = k.second;
      ObexRow &r = rows.back();
      if (!r.headers.empty()) r.headers += ",";
      r.headers += id > 0xFF ? "?" + m[1].str() : hex2(id);
      // The trace gives each header's value length; tshark the whole header's.
      if (m[3].matched) r.headers += ":" + std::to_string(std::stoul(m[3]) + 3);
      if (id == 0xCB && m[4].matched) r.conn_id = m[4];
      if (id == 0x4D || id == 0x4E) pending_auth = (id == 0x4D ? "C:" : "R:");
    }
  }
  flush_auth();
  return rows;
}

// The same packets as tshark's OBEX dissector reads them from a capture (reassembled ones).
const char *const kObexFields[] = {"hci_h4.direction",         "obex.opcode",          "obex.resp_code",
                                   "obex.final_flag",          "obex.pkt_len",         "obex.version",
                                   "obex.flags",               "obex.max_pkt_len",     "obex.set_path_flags_0",
                                   "obex.set_path_flags_1",    "obex.header.id",       "obex.header.length",
                                   "obex.connection_id",       "obex.authentication.challenge_tag",
                                   "obex.authentication.response_tag"};

std::vector<ObexRow> tshark_rows(const std::string &cap) {
  std::string cmd = "tshark -r " + cap + " -Y obex.pkt_len -T fields -E separator=/t -E occurrence=a -E aggregator=,";
  for (const char *f : kObexFields) cmd += std::string(" -e ") + f;
  std::string out;
  run_command(cmd + " 2>/dev/null", &out);
  std::vector<ObexRow> rows;
  for (const std::string &l : lines_of(out)) {
    std::vector<std::string> f;
    std::string cur;
    for (char c : l + "\t") {
      if (c == '\t') {
        f.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (f.size() < std::size(kObexFields)) continue;
    auto num = [](const std::string &v) { return static_cast<unsigned>(std::stoul(v, nullptr, 0)); };
    auto is_true = [](const std::string &v) { return v == "1" || v == "True"; };
    ObexRow r;
    r.dir = f[0] == "0x00" ? 'S' : 'R';
    r.code = num(f[1].empty() ? f[2] : f[1]) | (is_true(f[3]) ? 0x80 : 0);
    r.len = num(f[4]);
    if (!f[5].empty()) {
      const unsigned v = num(f[5]);
      r.connect = std::to_string(v >> 4) + "." + std::to_string(v & 0x0F) + "/" + std::to_string(num(f[7]));
      EXPECT_EQ(f[6], "0x00") << l;  // Connect flags: none, as ours send them
    }
    if (!f[8].empty()) r.setpath = std::string(is_true(f[8]) ? "1" : "0") + (is_true(f[9]) ? "1" : "0");
    // Header ids with the lengths of the byte-sequence and text headers, in order.
    std::istringstream ids(f[10]), lens(f[11]);
    std::string id, len;
    while (std::getline(ids, id, ',')) {
      const unsigned v = num(id);
      if (!r.headers.empty()) r.headers += ",";
      r.headers += hex2(v);
      if ((v & 0xC0) == 0x00 || (v & 0xC0) == 0x40) {
        std::getline(lens, len, ',');
        r.headers += ":" + len;
      }
      auto tags = [&](const std::string &list, const char *kind) {
        std::string t = kind;
        std::istringstream in(list);
        std::string one;
        bool firstt = true;
        while (std::getline(in, one, ',')) {
          t += (firstt ? "" : ",") + hex2(num(one));
          firstt = false;
        }
        return t;
      };
      if (v == 0x4D) r.auth += (r.auth.empty() ? "" : ";") + tags(f[13], "C:");
      if (v == 0x4E) r.auth += (r.auth.empty() ? "" : ";") + tags(f[14], "R:");
    }
    r.conn_id = f[12];
    rows.push_back(r);
  }
  return rows;
}

// Every field the table reads is one tshark knows by that name.
void expect_obex_fields_known() {
  std::string all;
  run_command("tshark -G fields 2>/dev/null", &all);
  for (const char *f : kObexFields) EXPECT_NE(all.find(std::string("\t") + f + "\t"), std::string::npos) << f;
}

// tshark's table of a capture and our trace's table of the same side's log agree row by row.
// A server traces a Get it merged once more, as one received request after the packets that
// made it: that row has no packet of its own in the capture.
void expect_tables_agree(const std::string &cap, const std::string &log) {
  const std::vector<ObexRow> want = tshark_rows(cap), got = disp_rows(log);
  EXPECT_FALSE(want.empty());
  size_t i = 0, j = 0;
  for (; i < want.size() && j < got.size(); ++i, ++j) {
    const bool merged = want[i].line() != got[j].line() && j > 0 && got[j].dir == 'R' && got[j].code == 0x83 &&
                        got[j - 1].dir == 'R' && got[j - 1].code == 0x83;
    if (merged) ++j;
    if (j >= got.size() || want[i].line() != got[j].line()) {
      ADD_FAILURE() << "packet " << i << ":\n  tshark: " << want[i].line() << "\n  trace:  "
                    << (j < got.size() ? got[j].line() : "(none)");
      return;
    }
  }
  EXPECT_EQ(i, want.size());
  EXPECT_EQ(j, got.size());
}

TEST(ObexSystem, ServerAndClientBetweenTwoStacks) {
  kit::ShellTrio p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start(3));
  StackShell &a = *p.a, &b = *p.b, &c = *p.c;

  // 1. A serves channel 4 with the target and publishes its record; B connects with the
  // target: A hears CONNECT_REQ, B gets 0x20, A's MTU, a Connection Id and Who = the target.
  const std::string srv = a.cmd("obx server 4 target " + kTarget + " sessions 2", "obx server");
  ASSERT_EQ(field(srv, "result"), "0");
  const std::string dir = field(srv, "dir");
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(field(a.cmd("obx record 4", "obx record"), "result"), "0");
  // Step 5's server with authentication on channel 5, published now so B's search finds both.
  ASSERT_EQ(field(a.cmd("obx server 5 auth vex 0 sessions 2", "obx server"), "result"), "0");
  EXPECT_EQ(field(a.cmd("obx record 5", "obx record"), "result"), "0");
  // B reads the record first, so the dissectors know channel 4 carries OBEX.
  EXPECT_EQ(b.cmd("sdpssa " + p.addr_a + " 1106", "sdpssa"), "sdpssa started=1");
  EXPECT_EQ(b.expect("sdp done", std::chrono::milliseconds(30000)), "sdp done status=0x0000");
  EXPECT_EQ(field(b.cmd("obx connect " + p.addr_a + " 4 mtu 4096 target " + kTarget, "obx connect"), "result"),
            "0");
  const std::string creq = a.expect("obx event CONNECT_REQ", std::chrono::milliseconds(30000));
  EXPECT_EQ(field(creq, "mtu"), "4096");
  EXPECT_EQ(field(creq, "target"), kTarget);
  const std::string crsp = b.expect("obx rsp CONNECT_RSP", std::chrono::milliseconds(30000));
  EXPECT_EQ(field(crsp, "code"), "0x20");
  EXPECT_EQ(field(crsp, "mtu"), "8080");
  EXPECT_NE(field(crsp, "id"), "0");
  EXPECT_EQ(field(crsp, "who"), kTarget);

  // 2. A megabyte Put at MTU 4096: stored byte for byte.
  const std::string src = dir + "_src.bin";
  random_file(src, 1 << 20, 7);
  b.cmd("obx put big.bin " + src, "obx put started");
  const std::chrono::milliseconds bulk{120000};
  const std::string put_done = b.expect("obx put done", bulk);
  EXPECT_EQ(field(put_done, "code"), "0x20");
  EXPECT_EQ(field(put_done, "bytes"), "1048576");
  const std::string stored = a.expect("obx put stored", bulk);
  EXPECT_EQ(field(stored, "crc"), field(put_done, "crc"));
  EXPECT_TRUE(same_file(src, dir + "/big.bin"));

  // 3. Get it back, the request in two packets (the Name without the final bit, then the
  // final one): A's layer answers the first with Continue itself, and A's profile hears one
  // GET_REQ with the final bit and the Name; the copy is the same.
  const std::string copy = dir + "_copy.bin";
  b.cmd("obx get big.bin " + copy + " split", "obx get started");
  const std::string greq = a.expect("obx event GET_REQ");
  EXPECT_EQ(field(greq, "name"), "big.bin");
  EXPECT_EQ(field(greq, "final"), "1");
  const std::string get_done = b.expect("obx get done", bulk);
  EXPECT_EQ(field(get_done, "code"), "0x20");
  EXPECT_EQ(field(get_done, "crc"), field(put_done, "crc"));
  EXPECT_TRUE(same_file(src, copy));

  // Delete and create-empty Puts: put types 1 and 2.
  b.cmd("obx delete big.bin", "obx delete started");
  EXPECT_EQ(field(a.expect("obx event PUT_REQ handle=0x1 final=1"), "type"), "1");
  EXPECT_EQ(field(b.expect("obx rsp PUT_RSP"), "code"), "0x20");
  b.cmd("obx create empty.txt", "obx create started");
  EXPECT_EQ(field(a.expect("obx event PUT_REQ handle=0x1 final=1"), "type"), "2");
  EXPECT_EQ(field(b.expect("obx rsp PUT_RSP"), "code"), "0x20");

  // A name that leaves the folder is refused.
  b.cmd("obx get ../x " + copy, "obx get started");
  EXPECT_EQ(field(b.expect("obx get done"), "code"), "0x40");

  // 4. SetPath: create, back up, "do not create" on a missing folder (Not Found).
  b.cmd("obx setpath sub", "obx setpath started");
  EXPECT_EQ(field(b.expect("obx rsp SETPATH_RSP"), "code"), "0x20");
  b.cmd("obx setpath ..", "obx setpath started");
  EXPECT_EQ(field(b.expect("obx rsp SETPATH_RSP"), "code"), "0x20");
  b.cmd("obx setpath none nocreate", "obx setpath started");
  EXPECT_EQ(field(b.expect("obx rsp SETPATH_RSP"), "code"), "0x44");

  // Disconnect: CLOSE_IND both sides.
  b.cmd("obx disconnect", "obx disconnect started");
  EXPECT_EQ(field(b.expect("obx rsp DISCONNECT_RSP"), "code"), "0x20");
  EXPECT_NE(a.expect("obx event CLOSE_IND", std::chrono::milliseconds(30000)), "");
  EXPECT_NE(b.expect("obx rsp CLOSE_IND", std::chrono::milliseconds(30000)), "");

  // 5. A server with authentication and two sessions on channel 5. B connects and is
  // challenged, then C (A's second session listens once the first has a Connect); both
  // answer and challenge A in turn while both challenges are open: both connect, each on the
  // nonce it was given. B's wrong password: a new challenge, no CONNECT_REQ.
  // btvirt numbers each controller's links from 42, lowest free first, and passes ACL data on
  // with the sender's number: A's link to C must be the second at C as at A, so C holds a link
  // to B while it connects to A, and lets it go once connected.
  EXPECT_EQ(c.cmd("connect " + p.addr_b, "connect"), "connect sent=1");
  EXPECT_NE(c.expect("link up addr=" + p.addr_b, std::chrono::milliseconds(30000)), "");
  EXPECT_EQ(c.cmd("sdpssa " + p.addr_a + " 1106", "sdpssa"), "sdpssa started=1");
  EXPECT_EQ(c.expect("sdp done", std::chrono::milliseconds(30000)), "sdp done status=0x0000");
  for (StackShell *s : {&b, &c}) {
    EXPECT_EQ(field(s->cmd("obx connect " + p.addr_a + " 5", "obx connect"), "result"), "0");
    EXPECT_NE(s->expect("obx rsp PASSWORD", std::chrono::milliseconds(30000)), "");
  }
  EXPECT_EQ(c.cmd("disconnect " + p.addr_b, "disconnect"), "disconnect status=0");
  std::vector<std::string> sess;
  for (StackShell *s : {&b, &c}) {
    EXPECT_EQ(s->cmd("obx authrsp secret1 challenge", "obx authrsp"), "obx authrsp result=0");
    sess.push_back(field(a.expect("obx event PASSWORD"), "handle"));
  }
  ASSERT_EQ(sess.size(), 2u);
  EXPECT_NE(sess[0], sess[1]);
  for (const std::string &h : sess)
    EXPECT_EQ(a.cmd("obx password secret1 " + h, "obx password"), "obx password result=0");
  for (StackShell *s : {&b, &c}) {
    EXPECT_EQ(field(s->expect("obx rsp CONNECT_RSP"), "code"), "0x20");
    EXPECT_EQ(field(a.expect("obx event CONNECT_REQ"), "mtu"), "8080");
  }
  for (StackShell *s : {&b, &c}) {
    s->cmd("obx disconnect", "obx disconnect started");
    EXPECT_NE(s->expect("obx rsp CLOSE_IND", std::chrono::milliseconds(30000)), "");
    EXPECT_NE(a.expect("obx event CLOSE_IND", std::chrono::milliseconds(30000)), "");
  }
  EXPECT_EQ(field(b.cmd("obx connect " + p.addr_a + " 5", "obx connect"), "result"), "0");
  EXPECT_NE(b.expect("obx rsp PASSWORD", std::chrono::milliseconds(30000)), "");
  EXPECT_EQ(b.cmd("obx authrsp n0tsecret", "obx authrsp"), "obx authrsp result=0");
  EXPECT_NE(a.expect("obx event PASSWORD"), "");
  EXPECT_EQ(a.cmd("obx password secret1", "obx password"), "obx password result=0");
  EXPECT_NE(b.expect("obx rsp PASSWORD"), "");  // challenged again
  b.cmd("obx disconnect", "obx disconnect started");
  EXPECT_NE(b.expect("obx rsp CLOSE_IND", std::chrono::milliseconds(30000)), "");

  // 8. The captures: no malformed frame for tshark or btmon; per packet, tshark's fields agree
  // with our trace of it on each side; the Connect and its answer as the shells saw them.
  // C's capture holds the frames B's host sent on the helper link at its link-up, which
  // btvirt delivers under B's number, one C does not have yet: tshark's one expert error
  // there. Otherwise C's capture is held to the same checks as A's and B's.
  const std::string cap_c = p.caps[2];
  p.caps.pop_back();
  p.expect_clean_captures();
  p.caps.push_back(cap_c);
  EXPECT_EQ(run("tshark -r " + cap_c + " -V -Y _ws.malformed"), "");
  for (const std::string &l : lines_of(run("tshark -r " + cap_c + " -q -z expert,error"))) {
    const size_t k = l.find_first_not_of(' ');
    if (k != std::string::npos && std::isdigit(static_cast<unsigned char>(l[k]))) {
      EXPECT_NE(l.find("Frame is out of any \"connection handle\" session"), std::string::npos) << l;
    }
  }
  EXPECT_EQ(run("btmon -r " + cap_c).find("alformed"), std::string::npos);
  expect_obex_fields_known();
  for (int side = 0; side < 2; ++side) {
    SCOPED_TRACE(side == 0 ? "A" : "B");
    expect_tables_agree(p.caps[side], p.log(side == 0 ? 'A' : 'B'));
  }
  EXPECT_EQ(lines_of(kit::ShellPair::fields(p.caps[0], "obex.opcode == 0x00 && obex.pkt_len", "obex.max_pkt_len"))[0],
            field(creq, "mtu"));
  EXPECT_EQ(lines_of(kit::ShellPair::fields(p.caps[1], "obex.resp_code == 0x20 && obex.max_pkt_len", "obex.connection_id"))[0],
            field(crsp, "id"));
  const std::string &cap_b = p.caps[1];
  // Five Connects: step 1, and two per authenticated connection of step 5.
  EXPECT_EQ(lines_of(kit::ShellPair::fields(cap_b, "obex.opcode == 0x00", "obex.opcode")).size(), 5u);
  const std::string who = kit::ShellPair::fields(cap_b, "obex", "obex.header.value.byte_sequence");
  EXPECT_NE(who, "");
  EXPECT_NE(kit::ShellPair::fields(cap_b, "obex", "obex.connection_id"), "");
  // The split Get's first packet went without the final bit.
  EXPECT_NE(kit::ShellPair::fields(cap_b, "obex.opcode == 0x03 && obex.final_flag == 0", "obex.pkt_len"), "");
  const std::string mon = run("btmon -r " + cap_b);
  EXPECT_EQ(mon.find("malformed"), std::string::npos);
  // Each digest is MD5 of the nonce it answers, ':' and the password (python3's hashlib): the
  // challenges in capture order, then the answers; no password in any log.
  const std::vector<std::string> nonces =
      lines_of(kit::ShellPair::fields(cap_b, "obex.authentication.challenge_tag == 0", "obex.authentication.key"));
  const std::vector<std::string> digests =
      lines_of(kit::ShellPair::fields(cap_b, "obex.authentication.response_tag == 0", "obex.authentication.result_key"));
  ASSERT_GE(nonces.size(), 3u);
  ASSERT_GE(digests.size(), 3u);
  auto md5 = [](const std::string &nonce_hex, const std::string &pw) {
    std::string n = nonce_hex;
    n.erase(std::remove(n.begin(), n.end(), ':'), n.end());
    std::string out = run("python3 -c \"import hashlib,sys; print(hashlib.md5(bytes.fromhex(sys.argv[1])+b':'+sys.argv[2].encode()).hexdigest())\" " + n + " " + pw);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  auto plain = [](std::string d) {
    d.erase(std::remove(d.begin(), d.end(), ':'), d.end());
    return d;
  };
  // A's first challenge, answered by B with secret1; B's challenge answered by A with secret1.
  EXPECT_EQ(plain(digests[0]), md5(nonces[0], "secret1"));
  EXPECT_EQ(plain(digests[1]), md5(nonces[1], "secret1"));
  // B's wrong answer to the third challenge does not match secret1.
  EXPECT_NE(plain(digests[2]), md5(nonces[2], "secret1"));
  // C's capture the same way: A challenged C with a nonce of its own.
  const std::vector<std::string> nonces_c =
      lines_of(kit::ShellPair::fields(p.caps[2], "obex.authentication.challenge_tag == 0", "obex.authentication.key"));
  const std::vector<std::string> digests_c =
      lines_of(kit::ShellPair::fields(p.caps[2], "obex.authentication.response_tag == 0", "obex.authentication.result_key"));
  ASSERT_GE(nonces_c.size(), 2u);
  ASSERT_GE(digests_c.size(), 2u);
  EXPECT_NE(nonces_c[0], nonces[0]);
  EXPECT_EQ(plain(digests_c[0]), md5(nonces_c[0], "secret1"));
  EXPECT_EQ(plain(digests_c[1]), md5(nonces_c[1], "secret1"));
  for (const std::string &l : a.seen()) EXPECT_EQ(l.find("secret1"), std::string::npos) << l;
  for (char side : {'A', 'B', 'C'})
    for (const char *pw : {"secret1", "n0tsecret"}) EXPECT_EQ(p.log(side).find(pw), std::string::npos) << side << " " << pw;
}

// B's raw port to A: one OBEX packet received, in hex (the port may hand it over in parts).
std::string raw_packet(StackShell &b, const std::string &h) {
  std::string got;
  for (;;) {
    const std::string l = b.expect("port hex rx handle=" + h, std::chrono::milliseconds(30000));
    if (l.empty()) return got;
    got += field(l, "data");
    if (got.size() >= 6 && got.size() >= 2 * std::stoul(got.substr(2, 4), nullptr, 16)) return got;
  }
}

// Opens B's raw port to A's channel; its handle, or "" when it did not connect.
std::string raw_open(StackShell &b, const std::string &addr_a, const std::string &scn) {
  const std::string h = field(b.cmd("port connect " + addr_a + " " + scn, "port connect"), "handle");
  if (field(b.expect("port mgmt handle=" + h, std::chrono::milliseconds(30000)), "code") != "0") return "";
  EXPECT_EQ(field(b.cmd("port hex " + h, "port hex handle"), "result"), "0");
  return h;
}

// B's raw ports to A's channel 4 go without security, as the OBEX client registers it. A
// port on channel 7 stays open throughout, so the multiplexer does not close between one raw
// port and the next (a port opened while it closes fails with "mux closed").
bool hold_mux(StackShell &a, StackShell &b, const std::string &addr_a) {
  EXPECT_NE(b.cmd("seclevel orig obx 28 0 3 3 4", "seclevel"), "");
  EXPECT_NE(b.cmd("seclevel orig hold 31 0 3 3 7", "seclevel"), "");
  EXPECT_NE(a.cmd("seclevel term hold 31 0 3 3 7", "seclevel"), "");
  EXPECT_EQ(field(a.cmd("port server 7", "port server"), "result"), "0");
  return raw_open(b, addr_a, "7") != "";
}

std::string u16hex(size_t v) {
  char b[8];
  std::snprintf(b, sizeof(b), "%04X", static_cast<unsigned>(v));
  return b;
}

// A packet: opcode, its length, the rest.
std::string pkt(const std::string &op, const std::string &rest) { return op + u16hex(3 + rest.size() / 2) + rest; }

// B as a raw peer of A's server: bad lengths, bad headers and a Get merged past its buffer,
// each answered or dropped with a log line at A, which serves a proper client afterwards. A
// target of 17 bytes is refused, both when a server starts with it and in a Connect.
TEST(ObexSystem, RawPeerBadPackets) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start(3));
  StackShell &a = *p.a, &b = *p.b;
  EXPECT_EQ(a.cmd("obx trace 2", "obx trace"), "obx trace level=2");
  ASSERT_EQ(field(a.cmd("obx server 4 target " + kTarget + " sessions 2", "obx server"), "result"), "0");
  const std::string t17 = kTarget + "AA";
  EXPECT_EQ(field(a.cmd("obx server 6 target " + t17, "obx server"), "result"), "1");  // OBX_BAD_PARAMS
  EXPECT_NE(p.log('A').find("OBX_StartServer bad target len:17"), std::string::npos);

  // Packets the layer cannot take: the session is dropped and the port closed.
  struct Bad {
    const char *what, *bytes, *log;
  };
  ASSERT_TRUE(hold_mux(a, b, p.addr_a));
  const Bad bad[] = {
      {"Connect of 3 bytes", "800003", "Received bad packet len -Disconnecting: 3 "},
      {"Connect of 5 bytes", "8000051000", "Received bad packet len -Disconnecting: 5 "},
      {"Put of length 4", "82000400", "Received bad packet len -Disconnecting: 4 "},
      {"length over the MTU", "82FFFF", "Received bad packet len -Disconnecting: 65535 "},
      {"no request", "20000300", "bad opcode:0x20 - Disconnecting"},
  };
  for (const Bad &c : bad) {
    SCOPED_TRACE(c.what);
    const std::string h = raw_open(b, p.addr_a, "4");
    ASSERT_NE(h, "");
    b.cmd(std::string("port hex ") + h + " " + c.bytes, "port hex handle");
    EXPECT_NE(field(b.expect("port mgmt handle=" + h, std::chrono::milliseconds(30000)), "code"), "0");
    EXPECT_NE(p.log('A').find(c.log), std::string::npos);
  }

  // A proper Connect with the target, then headers that do not fit: no name, a warning, and
  // the profile refuses the request (0xC0).
  const std::string h = raw_open(b, p.addr_a, "4");
  ASSERT_NE(h, "");
  b.cmd("port hex " + h + " " + pkt("80", "10001F90" "46" + u16hex(3 + kTarget.size() / 2) + kTarget),
        "port hex handle");
  const std::string crsp = raw_packet(b, h);
  ASSERT_EQ(crsp.substr(0, 2), "A0") << crsp;
  ASSERT_EQ(crsp.substr(14, 2), "CB") << crsp;  // the Connection Id follows the fixed fields
  const std::string cid = "CB" + crsp.substr(16, 8);
  EXPECT_NE(a.expect("obx event CONNECT_REQ"), "");
  struct Hdr {
    const char *what, *name;
  };
  const Hdr hdrs[] = {{"Name of length 1", "010001"}, {"Name past the packet", "010010"}};
  for (const Hdr &c : hdrs) {
    SCOPED_TRACE(c.what);
    b.cmd("port hex " + h + " " + pkt("82", cid + c.name), "port hex handle");
    EXPECT_EQ(raw_packet(b, h).substr(0, 2), "C0");
    EXPECT_EQ(field(a.expect("obx event PUT_REQ"), "name"), "");
    EXPECT_NE(a.expect("obx refused name"), "");
    EXPECT_NE(p.log('A').find("OBX bad header 0x1 at"), std::string::npos);
  }
  // A Get in two packets of 5000 header bytes each: the first is answered Continue by the
  // layer, the second does not fit the merged request's buffer: 0xCD, and the merge ends.
  const std::string big = "4C" + u16hex(5003) + kit::hex(std::vector<uint8_t>(5000, 0x5A), "");  // application parameters
  b.cmd("port hex " + h + " " + pkt("03", cid + big), "port hex handle");
  EXPECT_EQ(raw_packet(b, h).substr(0, 2), "90");
  b.cmd("port hex " + h + " " + pkt("03", big), "port hex handle");
  EXPECT_EQ(raw_packet(b, h).substr(0, 2), "CD");
  EXPECT_NE(p.log('A').find("OBX Get request too large to merge"), std::string::npos);
  // The session goes on: a Get of a missing file is the profile's (Not Found), then Disconnect.
  b.cmd("port hex " + h + " " + pkt("83", cid + "010009" "006E006F0000"), "port hex handle");
  EXPECT_EQ(raw_packet(b, h).substr(0, 2), "C4");
  EXPECT_EQ(field(a.expect("obx event GET_REQ"), "name"), "no");
  b.cmd("port hex " + h + " " + pkt("81", cid), "port hex handle");
  EXPECT_EQ(raw_packet(b, h).substr(0, 2), "A0");
  b.cmd("port close " + h, "port close");
  EXPECT_NE(a.expect("obx event CLOSE_IND", std::chrono::milliseconds(30000)), "");
  EXPECT_NE(b.expect("port mgmt handle=" + h, std::chrono::milliseconds(30000)), "");

  // A Connect whose target is 17 bytes names no service of A's: 0xD3 (the target check's
  // trace says so at the debug level).
  EXPECT_EQ(a.cmd("obx trace 5", "obx trace"), "obx trace level=5");
  const std::string h2 = raw_open(b, p.addr_a, "4");
  ASSERT_NE(h2, "");
  b.cmd("port hex " + h2 + " " + pkt("80", "10001F90" "46" + u16hex(3 + t17.size() / 2) + t17), "port hex handle");
  EXPECT_EQ(raw_packet(b, h2).substr(0, 2), "D3");
  EXPECT_EQ(a.cmd("obx trace 2", "obx trace"), "obx trace level=2");
  EXPECT_NE(p.log('A').find("obx_verify_target rsp: 10, id:0, code:53"), std::string::npos);
  b.cmd("port close " + h2, "port close");
  EXPECT_NE(b.expect("port mgmt handle=" + h2, std::chrono::milliseconds(30000)), "");

  // A keeps serving: B's client connects with the target and puts a file.
  EXPECT_EQ(field(b.cmd("obx connect " + p.addr_a + " 4 target " + kTarget, "obx connect"), "result"), "0");
  EXPECT_EQ(field(b.expect("obx rsp CONNECT_RSP", std::chrono::milliseconds(30000)), "code"), "0x20");
  const std::string src = p.tree.root() + "/small.txt";
  std::ofstream(src) << "still serving\n";
  b.cmd("obx put small.txt " + src, "obx put started");
  EXPECT_EQ(field(b.expect("obx put done", std::chrono::milliseconds(30000)), "code"), "0x20");
  EXPECT_EQ(field(a.expect("obx put stored"), "bytes"), "14");
  b.cmd("obx disconnect", "obx disconnect started");
  EXPECT_NE(b.expect("obx rsp CLOSE_IND", std::chrono::milliseconds(30000)), "");
  p.expect_clean_captures();
}

// B relays a new RFCOMM port to A's channel to a TCP listener on the loopback: its port, or
// "" when a step did not come.
std::string relay_listen(StackShell &b, const std::string &addr_a, const std::string &scn, std::string *h) {
  *h = raw_open(b, addr_a, scn);
  if (h->empty()) return "";
  const std::string r = b.cmd("port tcp " + *h + " listen 0", "port tcp handle");
  if (field(r, "result") != "0") return "";
  EXPECT_NE(b.expect("port tcp listening handle=" + *h), "");
  return field(r, "port");
}

// obexftp (folder browsing) through B's TCP relay to A's server, in the test's own network
// namespace with its loopback up (ctest starts it so): a put into a new folder and a get of
// it back, then a delete; and A's client through B's relay to obexftpd.
TEST(ObexSystem, InteropWithObexftp) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start(3));
  StackShell &a = *p.a, &b = *p.b;
  const std::string srv = a.cmd("obx server 4 target " + kTarget + " sessions 2", "obx server");
  ASSERT_EQ(field(srv, "result"), "0");
  const std::string dir = field(srv, "dir");
  ASSERT_TRUE(hold_mux(a, b, p.addr_a));

  const std::string cli = p.tree.root() + "/cli";
  std::filesystem::create_directories(cli);
  const std::string data = random_file(cli + "/up.bin", 100000, 11);
  auto obexftp = [&](const std::string &args) {
    std::string h;
    const std::string port = relay_listen(b, p.addr_a, "4", &h);
    EXPECT_NE(port, "");
    std::string out;
    run_command("cd " + cli + " && timeout 120 obexftp -n 127.0.0.1:" + port + " -U FBS " + args + " 2>&1", &out);
    EXPECT_NE(b.expect("port tcp closed handle=" + h, std::chrono::milliseconds(30000)), "") << out;
    EXPECT_NE(b.expect("port mgmt handle=" + h, std::chrono::milliseconds(30000)), "") << out;
    // obexftp 0.24 exits with 255 whatever the outcome: its report says what happened.
    EXPECT_EQ(out.find("failed"), std::string::npos) << out;
    return out;
  };
  // Put into a new folder (SetPath create), get it back under another name.
  const std::string put = obexftp("-C sub -p up.bin -o got.bin -g up.bin");
  EXPECT_NE(put.find("Sending \"up.bin\""), std::string::npos) << put;
  EXPECT_NE(put.find("Receiving \"up.bin\""), std::string::npos) << put;
  EXPECT_EQ(field(a.expect("obx event SETPATH_REQ"), "name"), "sub");
  EXPECT_EQ(field(a.expect("obx event PUT_REQ"), "name"), "up.bin");
  EXPECT_EQ(field(a.expect("obx put stored"), "bytes"), "100000");
  EXPECT_TRUE(same_file(cli + "/up.bin", dir + "/sub/up.bin"));
  EXPECT_TRUE(same_file(cli + "/up.bin", cli + "/got.bin"));
  EXPECT_NE(a.expect("obx event CLOSE_IND", std::chrono::milliseconds(30000)), "");
  // Delete it: a Put without body (type 1).
  obexftp("-c sub -k up.bin");
  EXPECT_EQ(field(a.expect("obx event PUT_REQ"), "type"), "1");
  EXPECT_FALSE(std::filesystem::exists(dir + "/sub/up.bin"));

  // A's client through B's relay (a server port on channel 8, relayed to obexftpd's TCP
  // port, which is 650 whatever -n says) to obexftpd serving a folder; strace says when it
  // listens, and its pid.
  const std::string far = p.tree.root() + "/far";
  std::filesystem::create_directories(far + "/sub");
  random_file(far + "/there.bin", 30000, 12);
  random_file(far + "/gone.bin", 100, 14);
  kit::Process::Spec spec;
  spec.argv = {"sh", "-c", "cd " + far + " && exec strace -f -e trace=listen -o /dev/stdout obexftpd -n 650 -c " + far};
  spec.lines = true;
  spec.err_file = p.tree.root() + "/obexftpd.err";
  kit::Process ftpd(spec);
  const std::string listening = ftpd.expect("");
  ASSERT_NE(listening.find(" listen("), std::string::npos) << listening;
  const pid_t ftpd_pid = static_cast<pid_t>(std::stol(listening));
  EXPECT_NE(b.cmd("seclevel term relay 32 0 3 3 8", "seclevel"), "");
  const std::string hb = field(b.cmd("port server 8", "port server"), "handle");
  ASSERT_EQ(field(b.cmd("port tcp " + hb + " connect 650", "port tcp handle"), "result"), "0");
  EXPECT_EQ(field(a.cmd("obx connect " + p.addr_b + " 8 target " + kTarget, "obx connect"), "result"), "0");
  const std::string crsp = a.expect("obx rsp CONNECT_RSP", std::chrono::milliseconds(30000));
  EXPECT_EQ(field(crsp, "code"), "0x20");
  a.cmd("obx get there.bin " + far + "/got.bin", "obx get started");
  EXPECT_EQ(field(a.expect("obx get done", std::chrono::milliseconds(60000)), "code"), "0x20");
  EXPECT_TRUE(same_file(far + "/there.bin", far + "/got.bin"));
  // obexftpd 0.24 implements no SetPath (0xD1) and stores no Put: it answers each Put packet,
  // reads the Name and Length, finds no body in any packet and deletes the name instead
  // (obexftp's own Puts fare the same there). The relay carried the Put: obexftpd saw its
  // Length header.
  a.cmd("obx setpath sub nocreate", "obx setpath started");
  EXPECT_EQ(field(a.expect("obx rsp SETPATH_RSP"), "code"), "0x51");
  const std::string mine = p.tree.root() + "/mine.bin";
  random_file(mine, 30000, 13);
  a.cmd("obx put mine.bin " + mine, "obx put started");
  EXPECT_EQ(field(a.expect("obx put done", std::chrono::milliseconds(60000)), "code"), "0x20");
  EXPECT_NE(ftpd.expect("HEADER_LENGTH = 30000"), "");
  a.cmd("obx delete gone.bin", "obx delete started");
  EXPECT_EQ(field(a.expect("obx rsp PUT_RSP"), "code"), "0x20");
  EXPECT_FALSE(std::filesystem::exists(far + "/gone.bin"));
  a.cmd("obx disconnect", "obx disconnect started");
  EXPECT_EQ(field(a.expect("obx rsp DISCONNECT_RSP"), "code"), "0x20");
  EXPECT_NE(a.expect("obx rsp CLOSE_IND", std::chrono::milliseconds(30000)), "");
  EXPECT_NE(b.expect("port tcp closed handle=" + hb, std::chrono::milliseconds(30000)), "");
  // strace's end does not end obexftpd, which holds the line pipe: end it by its pid.
  EXPECT_NE(ftpd.expect("Incoming request 01"), "");  // the Disconnect
  ::kill(ftpd_pid, SIGTERM);
}

}  // namespace
