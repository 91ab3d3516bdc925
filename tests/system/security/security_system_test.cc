// Two stack shells with the test security application on btvirt's virtual controllers,
// fresh shells and key files per run unless said: Simple Pairing by numeric comparison
// and just works, shells restarted with their keys, authorization, and legacy pairing with
// B behind the relay that hides its controller's Simple Pairing. Captures and full tracing
// are on; no PIN or key appears in a log, output or capture, and tshark and btmon read
// every capture cleanly with the values the shells report.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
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

// btvirt's link key, in the order it is sent, and the other way round.
const char *const kKeyHex[] = {"00010203040506070809000102030405", "05040302010009080706050403020100"};
const std::string kPin = "Qz7#Lp9!Vw2$Rk4&";  // 16 distinctive bytes

std::string slurp(const std::string &path) { return read_file_abs(path); }

std::string fields_of(const std::string &cap, const std::string &filter, const std::string &name) {
  std::string out;
  run_command("tshark -r " + cap + " -Y '" + filter + "' -T fields -e " + name + " 2>/dev/null", &out);
  return out;
}
std::set<std::string> values(const std::string &cap, const std::string &name) {
  std::set<std::string> v;
  std::istringstream in(fields_of(cap, name, name));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream parts(line);
    std::string one;
    while (std::getline(parts, one, ','))
      if (!one.empty()) v.insert(one);
  }
  return v;
}
std::string lower_hex(const std::string &bytes) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// One run: btvirt, A on a plain bridge, B on a plain bridge or behind "ssp-off".
struct Rig {
  explicit Rig(bool b_legacy, const std::string &root = "") {
    tree = std::make_unique<PlatformTree>();
    base = root.empty() ? tree->root() : root;
    btvirt = std::make_unique<kit::Btvirt>();
    if (!btvirt->ok()) return;
    bridge_a = std::make_unique<kit::Bridge>(btvirt->socket_path(), tree->root() + "/ttyA");
    if (b_legacy)
      relay_b = std::make_unique<kit::RelayBridge>(btvirt->socket_path(), tree->root() + "/ttyB",
                                                   std::vector<std::string>{"--filter", "ssp-off"});
    else
      bridge_b = std::make_unique<kit::Bridge>(btvirt->socket_path(), tree->root() + "/ttyB");
    ok = bridge_a->ok() && (b_legacy ? relay_b->ok() : bridge_b->ok());
  }
  void start() {
    for (const char *side : {"/A", "/B"}) std::filesystem::create_directories(base + side + "/mnt/sdcard");
    a = std::make_unique<StackShell>(bridge_a->link(), base + "/A");
    b = std::make_unique<StackShell>(relay_b ? relay_b->link() : bridge_b->link(), base + "/B");
    for (StackShell *s : {a.get(), b.get()}) {
      ASSERT_NE(s->expect("ready"), "");
      s->send("reset");
      ASSERT_NE(s->expect("sec app started"), "");
    }
    std::string up_a = a->expect("device up"), up_b = b->expect("device up");
    ASSERT_NE(a->expect("reset done"), "");
    ASSERT_NE(b->expect("reset done"), "");
    addr_a = field(up_a, "addr");
    addr_b = field(up_b, "addr");
    for (StackShell *s : {a.get(), b.get()}) {
      caps.push_back(field(s->cmd("capture on", "capture"), "path"));
      EXPECT_EQ(s->cmd("sectrace 5", "sectrace"), "sectrace level=5");
      EXPECT_NE(s->cmd("prototrace 5", "prototrace"), "");
      EXPECT_NE(s->cmd("l2trace 5", "l2trace"), "");
      EXPECT_EQ(s->cmd("connectable 1", "connectable"), "connectable status=0");
    }
    EXPECT_EQ(b->cmd("sync", "sync started"), "sync started status=1");
    ASSERT_NE(b->expect("sync done"), "");
  }
  void stop() {
    if (::testing::Test::HasFailure())
      for (StackShell *s : {a.get(), b.get()})
        if (s != nullptr)
          for (auto &l : s->seen()) std::printf("%s: %s\n", s == a.get() ? "A" : "B", l.c_str());
    for (StackShell *s : {a.get(), b.get()})
      if (s != nullptr) s->cmd("capture off", "capture");
    a.reset();
    b.reset();
  }
  // 6 and 7: no secret anywhere, every capture read cleanly by tshark and btmon, and the
  // pairing values the controller carried.
  void check_outputs(const std::vector<std::string> &more_secrets = {}) {
    stop();
    std::vector<std::string> secrets = {kPin, kKeyHex[0], kKeyHex[1], lower_hex(kPin)};
    secrets.insert(secrets.end(), more_secrets.begin(), more_secrets.end());
    std::string raw_key, raw_key_rev;
    for (int i = 0; i < 16; ++i) raw_key += static_cast<char>(i < 10 ? i : i - 10);
    raw_key_rev.assign(raw_key.rbegin(), raw_key.rend());
    secrets.push_back(raw_key);
    secrets.push_back(raw_key_rev);
    for (const char *side : {"/A", "/B"}) {
      for (const char *f : {"/log", "/stderr"}) {
        std::string text = slurp(base + side + f);
        for (auto &s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << side << f;
      }
    }
    for (auto &cap : caps) {
      SCOPED_TRACE(cap);
      std::string bytes = slurp(cap);
      for (auto &s : secrets) EXPECT_EQ(bytes.find(s), std::string::npos);
      std::string out;
      ASSERT_EQ(run_command("tshark -r " + cap + " -Y _ws.malformed 2>/dev/null", &out), 0);
      EXPECT_EQ(out, "");
      ASSERT_EQ(run_command("btmon -r " + cap + " 2>&1", &out), 0);
      EXPECT_EQ(out.find("alformed"), std::string::npos);
      EXPECT_EQ(out.find("invalid"), std::string::npos);
      for (const char *f : {"bthci_cmd.pin_code", "bthci_cmd.link_key", "bthci_evt.link_key"})
        for (auto &v : values(cap, f)) EXPECT_EQ(v.find_first_not_of("0:"), std::string::npos) << f << "=" << v;
    }
  }
  std::vector<std::string> shell_lines(StackShell &s, const std::string &prefix) {
    std::vector<std::string> v;
    for (auto &l : s.seen())
      if (l.rfind(prefix, 0) == 0) v.push_back(l);
    return v;
  }

  std::unique_ptr<PlatformTree> tree;
  std::string base;
  std::unique_ptr<kit::Btvirt> btvirt;
  std::unique_ptr<kit::Bridge> bridge_a, bridge_b;
  std::unique_ptr<kit::RelayBridge> relay_b;
  std::unique_ptr<StackShell> a, b;
  std::string addr_a, addr_b;
  std::vector<std::string> caps;
  bool ok = false;
};

std::string key_file(const std::string &root) { return root + "/data/misc/vexsec/link_keys"; }

}  // namespace

// 2. Numeric comparison: the channel opens only once the link is encrypted.
TEST(SecuritySystem, NumericComparison) {
  Rig r(false);
  ASSERT_TRUE(r.ok) << "btvirt and socat are needed";
  r.start();
  EXPECT_EQ(r.b->cmd("seclevel term nc 40 0006 1001 0 0", "seclevel"), "seclevel ok=1 flags=0x1086");
  EXPECT_EQ(r.a->cmd("seclevel orig nc 40 0010 1001 0 0", "seclevel"), "seclevel ok=1 flags=0x2090");
  for (StackShell *s : {r.a.get(), r.b.get()}) EXPECT_EQ(s->cmd("l2reg 1001 accept", "l2reg"), "l2reg psm=0x1001 result=0x1001");
  EXPECT_EQ(r.a->cmd("l2conn " + r.addr_b + " 1001", "l2conn"), "l2conn cid=0x0040");
  for (StackShell *s : {r.a.get(), r.b.get()}) {
    std::string cfm = s->expect("sec sp event=2");
    EXPECT_EQ(field(cfm, "just_works"), "0");
    EXPECT_EQ(field(cfm, "value"), "000000");
    EXPECT_EQ(field(s->expect("sec link_key addr"), "type"), "5");
  }
  EXPECT_EQ(r.a->expect("l2 connect_cfm"), "l2 connect_cfm cid=0x0040 result=0");
  EXPECT_NE(r.b->expect("l2 open"), "");
  // Both key files hold the same key for each other.
  std::string ka = slurp(key_file(r.base + "/A")), kb = slurp(key_file(r.base + "/B"));
  ASSERT_NE(ka, "");
  EXPECT_EQ(ka.substr(ka.find(' ')), kb.substr(kb.find(' ')));
  struct stat st{};
  ASSERT_EQ(::stat(key_file(r.base + "/A").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  r.check_outputs();
  // The Encryption Change comes before the connection response that accepts the channel.
  const std::string &cap_a = r.caps[0];
  std::string enc = fields_of(cap_a, "bthci_evt.code == 0x08", "frame.number");
  std::string rsp = fields_of(cap_a, "btl2cap.cmd_code == 0x03 && btl2cap.result == 0x0000", "frame.number");
  ASSERT_NE(enc, "");
  ASSERT_NE(rsp, "");
  EXPECT_LT(std::stoi(enc), std::stoi(rsp));
  // The values the controller carried are the ones the shells reported.
  EXPECT_EQ(values(cap_a, "bthci_evt.numeric_value"), (std::set<std::string>{"0"}));
  EXPECT_EQ(values(cap_a, "bthci_evt.key_type"), (std::set<std::string>{"0x05"}));
  auto joined = [](const std::set<std::string> &v) {
    std::string s;
    for (auto &x : v) s += x + " ";
    return s;
  };
  EXPECT_EQ(joined(values(cap_a, "bthci_evt.io_capability")), "0x01 ");
  EXPECT_EQ(joined(values(cap_a, "bthci_cmd.io_capability")), "1 ");
  EXPECT_EQ(joined(values(cap_a, "bthci_evt.auth_requirements")), "5 ");
  EXPECT_EQ(joined(values(cap_a, "bthci_cmd.auth_requirements")), "5 ");
  // Simple Pairing Complete and Encryption Change succeeded, as the shells reported.
  EXPECT_EQ(fields_of(cap_a, "bthci_evt.code == 0x36 || bthci_evt.code == 0x08", "bthci_evt.status"), "0x00\n0x00\n");
}

// 3. Just works: B confirms, A without the simple-pairing slot accepts by itself, and only
// B marks the pairing as consented.
TEST(SecuritySystem, JustWorks) {
  Rig r(false);
  ASSERT_TRUE(r.ok) << "btvirt and socat are needed";
  r.start();
  EXPECT_EQ(r.b->cmd("seclevel term jw 40 0004 1001 0 0", "seclevel"), "seclevel ok=1 flags=0x0086");
  EXPECT_EQ(r.a->cmd("secsp off", "secsp"), "secsp off");
  for (StackShell *s : {r.a.get(), r.b.get()}) EXPECT_EQ(s->cmd("l2reg 1001 accept", "l2reg"), "l2reg psm=0x1001 result=0x1001");
  EXPECT_EQ(r.a->cmd("l2conn " + r.addr_b + " 1001", "l2conn"), "l2conn cid=0x0040");
  EXPECT_EQ(field(r.b->expect("sec sp event=2"), "just_works"), "1");
  EXPECT_EQ(field(r.a->expect("sec link_key addr"), "type"), "4");
  EXPECT_EQ(field(r.b->expect("sec link_key addr"), "type"), "4");
  EXPECT_EQ(r.a->expect("l2 connect_cfm"), "l2 connect_cfm cid=0x0040 result=0");
  EXPECT_TRUE(r.shell_lines(*r.a, "sec sp").empty());
  auto flags = [](StackShell &s, const std::string &peer) {
    return std::stoul(field(s.cmd("secflags " + peer, "secflags"), "flags"), nullptr, 16);
  };
  EXPECT_TRUE(flags(*r.b, r.addr_a) & 0x20);
  EXPECT_FALSE(flags(*r.a, r.addr_b) & 0x20);
  r.check_outputs();
  EXPECT_EQ(values(r.caps[0], "bthci_evt.key_type"), (std::set<std::string>{"0x04"}));
}

// 1 (a, b). Legacy: B behind the relay stays in mode 2; a channel without security opens
// with no pairing; one needing authentication is refused when B's application refuses the PIN.
TEST(SecuritySystem, LegacyChannelsAndRefusedPin) {
  Rig r(true);
  ASSERT_TRUE(r.ok) << "btvirt, socat and hci_relay are needed";
  r.start();
  EXPECT_NE(r.relay_b->expect("ssp-off cleared"), "");
  EXPECT_EQ(r.b->cmd("secmode 0", "secmode"), "secmode mode=2");
  EXPECT_EQ(r.a->cmd("secmode 0", "secmode"), "secmode mode=4");
  EXPECT_EQ(r.b->cmd("seclevel term auth 41 0002 1003 0 0", "seclevel"), "seclevel ok=1 flags=0x0082");
  EXPECT_EQ(r.b->cmd("secpin -", "secpin"), "secpin len=0");
  EXPECT_EQ(r.a->cmd("secpin " + kPin, "secpin"), "secpin len=16");
  for (StackShell *s : {r.a.get(), r.b.get()}) EXPECT_EQ(s->cmd("l2reg 1001 accept", "l2reg"), "l2reg psm=0x1001 result=0x1001");
  EXPECT_EQ(r.b->cmd("l2reg 1003 accept", "l2reg"), "l2reg psm=0x1003 result=0x1003");
  EXPECT_EQ(r.a->cmd("l2reg 1003 accept", "l2reg"), "l2reg psm=0x1003 result=0x1003");
  // (a) no security: no pairing callback on either side.
  EXPECT_EQ(r.a->cmd("l2conn " + r.addr_b + " 1001", "l2conn"), "l2conn cid=0x0040");
  EXPECT_EQ(r.a->expect("l2 connect_cfm"), "l2 connect_cfm cid=0x0040 result=0");
  EXPECT_NE(r.b->expect("l2 open"), "");
  for (StackShell *s : {r.a.get(), r.b.get()}) {
    EXPECT_TRUE(r.shell_lines(*s, "sec pin_req").empty());
    EXPECT_TRUE(r.shell_lines(*s, "sec sp").empty());
  }
  // (b) authentication needed on B's side, B refuses the PIN.
  EXPECT_EQ(r.a->cmd("l2conn " + r.addr_b + " 1003", "l2conn"), "l2conn cid=0x0041");
  EXPECT_NE(r.b->expect("sec pin_req"), "");
  EXPECT_EQ(field(r.b->expect("sec auth_complete"), "result"), "0x06");
  EXPECT_EQ(r.a->expect("l2 connect_cfm cid=0x0041"), "l2 connect_cfm cid=0x0041 result=3");
  EXPECT_TRUE(r.shell_lines(*r.a, "sec link_key addr").empty());
  EXPECT_TRUE(r.shell_lines(*r.b, "sec link_key addr").empty());
  r.check_outputs();
  // B's controller reported the refused PIN as the shell did.
  EXPECT_EQ(fields_of(r.caps[1], "bthci_evt.code == 0x06", "bthci_evt.status"), "0x06\n");
}

// 4 and 5. Run 2's pairing, then the shells restart with their key files: the key answers
// the controller and no pairing runs; authorization refused, accepted, and accepted with
// the trusted bit; then A's key altered: its channel fails with 5.
TEST(SecuritySystem, KeysAcrossRestartsAndAuthorization) {
  Rig r(false);
  ASSERT_TRUE(r.ok) << "btvirt and socat are needed";
  r.start();
  auto levels = [&] {
    EXPECT_EQ(r.b->cmd("seclevel term nc 40 0006 1001 0 0", "seclevel"), "seclevel ok=1 flags=0x1086");
    EXPECT_EQ(r.a->cmd("seclevel orig nc 40 0010 1001 0 0", "seclevel"), "seclevel ok=1 flags=0x2090");
    EXPECT_EQ(r.b->cmd("seclevel term az 60 0001 1005 0 0", "seclevel"), "seclevel ok=1 flags=0x0081");
    for (StackShell *s : {r.a.get(), r.b.get()}) {
      EXPECT_EQ(s->cmd("l2reg 1001 accept", "l2reg"), "l2reg psm=0x1001 result=0x1001");
      EXPECT_EQ(s->cmd("l2reg 1005 accept", "l2reg"), "l2reg psm=0x1005 result=0x1005");
    }
  };
  levels();
  EXPECT_EQ(r.a->cmd("l2conn " + r.addr_b + " 1001", "l2conn"), "l2conn cid=0x0040");
  EXPECT_NE(r.a->expect("sec link_key addr"), "");
  EXPECT_NE(r.b->expect("sec link_key addr"), "");
  EXPECT_EQ(r.a->expect("l2 connect_cfm"), "l2 connect_cfm cid=0x0040 result=0");
  const std::string addr_a = r.addr_a, addr_b = r.addr_b;

  r.stop();
  r.start();
  ASSERT_EQ(r.addr_a, addr_a);
  ASSERT_EQ(r.addr_b, addr_b);
  levels();
  EXPECT_EQ(r.a->cmd("l2conn " + r.addr_b + " 1001", "l2conn"), "l2conn cid=0x0040");
  EXPECT_EQ(r.a->expect("l2 connect_cfm"), "l2 connect_cfm cid=0x0040 result=0");
  EXPECT_NE(r.b->expect("l2 open"), "");
  for (StackShell *s : {r.a.get(), r.b.get()}) {
    EXPECT_TRUE(r.shell_lines(*s, "sec sp").empty());
    EXPECT_TRUE(r.shell_lines(*s, "sec link_key addr").empty());
  }
  EXPECT_NE(fields_of(r.caps[2], "bthci_cmd.opcode == 0x040b", "frame.number"), "");  // Link Key Request Reply

  // 5. Authorization of service 60 on B.
  EXPECT_EQ(r.b->cmd("secauthorize no", "secauthorize"), "secauthorize no");
  EXPECT_EQ(r.a->cmd("l2conn " + r.addr_b + " 1005", "l2conn"), "l2conn cid=0x0041");
  EXPECT_EQ(field(r.b->expect("sec authorize"), "id"), "60");
  EXPECT_EQ(r.a->expect("l2 connect_cfm cid=0x0041"), "l2 connect_cfm cid=0x0041 result=3");
  EXPECT_EQ(r.b->cmd("secauthorize yes", "secauthorize"), "secauthorize yes");
  EXPECT_EQ(r.a->cmd("l2conn " + r.addr_b + " 1005", "l2conn"), "l2conn cid=0x0042");
  EXPECT_NE(r.b->expect("sec authorize"), "");
  EXPECT_EQ(r.a->expect("l2 connect_cfm cid=0x0042"), "l2 connect_cfm cid=0x0042 result=0");
  EXPECT_EQ(r.b->cmd("secauthorize trusted", "secauthorize"), "secauthorize trusted");
  EXPECT_EQ(r.a->cmd("l2conn " + r.addr_b + " 1005", "l2conn"), "l2conn cid=0x0043");
  EXPECT_NE(r.b->expect("sec authorize"), "");
  EXPECT_EQ(r.a->expect("l2 connect_cfm cid=0x0043"), "l2 connect_cfm cid=0x0043 result=0");
  EXPECT_EQ(r.a->cmd("l2conn " + r.addr_b + " 1005", "l2conn"), "l2conn cid=0x0044");
  EXPECT_EQ(r.a->expect("l2 connect_cfm cid=0x0044"), "l2 connect_cfm cid=0x0044 result=0");
  EXPECT_EQ(r.shell_lines(*r.b, "sec authorize addr").size(), 3u);

  // A's key altered: the controller's authentication fails.
  r.stop();
  std::string keys = slurp(key_file(r.base + "/A"));
  ASSERT_GT(keys.size(), 40u);
  size_t at = keys.size() - 2;  // the key's last digit
  keys[at] = keys[at] == '0' ? '1' : '0';
  {
    FILE *f = std::fopen(key_file(r.base + "/A").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(keys.c_str(), f);
    std::fclose(f);
  }
  r.start();
  levels();
  EXPECT_EQ(r.a->cmd("l2conn " + r.addr_b + " 1001", "l2conn"), "l2conn cid=0x0040");
  EXPECT_EQ(r.a->expect("l2 connect_cfm"), "l2 connect_cfm cid=0x0040 result=5");
  r.check_outputs();
}

// 1 (c). Legacy bonding from A with no link, fresh shells per case: the PIN is asked
// before the dedicated-bonding connection, authentication enable is on for the bonding
// and off again. Different PINs: A gets 0x05 and no key; the same PIN: both keep a key.
TEST(SecuritySystem, LegacyBonding) {
  for (bool same_pin : {false, true}) {
    SCOPED_TRACE(same_pin ? "same PIN" : "different PINs");
    Rig r(true);
    ASSERT_TRUE(r.ok) << "btvirt, socat and hci_relay are needed";
    r.start();
    EXPECT_EQ(r.a->cmd("secpin " + kPin, "secpin"), "secpin len=16");
    EXPECT_EQ(r.b->cmd("secpin " + (same_pin ? kPin : std::string("0000")), "secpin"),
              same_pin ? "secpin len=16" : "secpin len=4");
    EXPECT_EQ(r.a->cmd("bond " + r.addr_b, "bond"), "bond status=1");
    EXPECT_NE(r.a->expect("sec pin_req"), "");  // asked before any link
    std::string a_auth = r.a->expect("sec auth_complete");
    if (!same_pin) {
      EXPECT_EQ(field(a_auth, "result"), "0x05");
      EXPECT_TRUE(r.shell_lines(*r.a, "sec link_key addr").empty());
      EXPECT_EQ(slurp(key_file(r.base + "/A")), "");
    } else {
      EXPECT_EQ(field(a_auth, "result"), "0x00");
      EXPECT_NE(r.b->expect("sec link_key addr"), "");
      EXPECT_EQ(field(r.b->expect("sec auth_complete"), "result"), "0x00");
      std::string ka = slurp(key_file(r.base + "/A")), kb = slurp(key_file(r.base + "/B"));
      ASSERT_NE(ka, "");
      ASSERT_NE(kb, "");
      EXPECT_EQ(ka.substr(ka.find(' ')), kb.substr(kb.find(' ')));
    }
    if (same_pin) {
      EXPECT_FALSE(r.shell_lines(*r.a, "sec link_key addr").empty());
    }
    // Authentication enable goes back to 0 as the authentication completes; that command may
    // still wait for the controller's window when the shell reports it. A command answered
    // after it says it went out before the shells stop.
    EXPECT_EQ(r.a->cmd("sync", "sync started"), "sync started status=1");
    EXPECT_NE(r.a->expect("sync done"), "");
    r.check_outputs();
    // The statuses A's controller reported are the ones its shell printed.
    std::string auth_st = fields_of(r.caps[0], "bthci_evt.code == 0x06 || bthci_evt.code == 0x03", "bthci_evt.status");
    EXPECT_NE(auth_st.find(same_pin ? "0x00" : "0x05"), std::string::npos) << auth_st;
    // Write Authentication Enable: on for the bonding, then off.
    EXPECT_EQ(fields_of(r.caps[0], "bthci_cmd.opcode == 0x0c20", "bthci_cmd.auth_enable"), "0x01\n0x00\n");
    EXPECT_NE(fields_of(r.caps[0], "bthci_cmd.opcode == 0x0405", "frame.number"), "");
  }
}
