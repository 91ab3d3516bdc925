// The device manager's search, discovery and bonding between two stacks on btvirt, both
// shells in application-layer mode with captures on: A searches B's services and names,
// discovers B's serial port with its RFCOMM channel and B's Device Identification record,
// bonds by numeric comparison (refused, then confirmed) and, with B behind the relay that
// hides its Simple Pairing, by PIN (different, then the same). tshark and btmon read the
// captures; no PIN or key shows in a log, the shells' output or a capture.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "kit_shell_pair.h"

using kit::field;

namespace {

const std::string kPinA = "Xq4!Tz8#Mw";   // distinctive, so a leak is found
const std::string kPinB = "Xq4!Tz8#Mv";

std::string key_file(const kit::ShellPair &p, char side) {
  return p.tree.root() + (side == 'A' ? "/A" : "/B") + "/data/misc/vexdm/link_keys";
}
// "ADDR TYPE KEY" of the file's one line, without the address.
std::string key_of(const std::string &file) {
  const std::string text = read_file_abs(file);
  const size_t sp = text.find(' ');
  return sp == std::string::npos ? "" : text.substr(sp + 1);
}

// No PIN and no key of the key files in any log, output or capture.
void expect_no_secrets(const kit::ShellPair &p, std::vector<std::string> secrets) {
  for (char side : {'A', 'B'}) {
    const std::string k = key_of(key_file(p, side));
    if (k.size() > 34) secrets.push_back(k.substr(k.find(' ') + 1, 32));
  }
  std::vector<std::string> texts;
  for (const char *f : {"/A/log", "/B/log", "/A/stderr", "/B/stderr"}) texts.push_back(read_file_abs(p.tree.root() + f));
  for (const auto &c : p.caps) texts.push_back(read_file_abs(c));
  for (auto *s : {p.a.get(), p.b.get()})
    for (const auto &l : s->seen()) texts.push_back(l);
  for (const auto &t : texts)
    for (const auto &s : secrets) EXPECT_EQ(t.find(s), std::string::npos) << s;
}

// B: named, a serial-port record on channel 3 and its UUID, a vendor item, visible.
void set_up_b(kit::ShellPair &p) {
  EXPECT_EQ(p.b->cmd("dm name beta-phone", "dm name"), "dm name posted");
  EXPECT_NE(p.b->cmd("sdpadd 00001101-0000-1000-8000-00805F9B34FB 3 serial", "sdpadd"), "");
  EXPECT_EQ(p.b->cmd("dm uuid add 1101", "dm uuid"), "dm uuid add 0x1101");
  EXPECT_EQ(p.b->cmd("dm vendor add 01 AABBCC", "dm vendor"), "dm vendor add ok=1");
  EXPECT_EQ(p.b->cmd("dm visible 2 1", "dm visible"), "dm visible posted");
  EXPECT_EQ(p.b->cmd("dm up", "dm up"), "dm up=1") << "the settings are made before A searches";
  EXPECT_EQ(p.a->cmd("dm name alpha-phone", "dm name"), "dm name posted");
}

// A finds B by a search for names only: B's scans are on before A pages it.
void find_b(kit::ShellPair &p) {
  EXPECT_EQ(p.a->cmd("dm search 0 2", "dm search"), "dm search posted");
  EXPECT_EQ(field(p.a->expect("dm DISC_RES addr=" + p.addr_b), "name"), "beta-phone");
  EXPECT_EQ(p.a->expect("dm DISC_CMPL"), "dm DISC_CMPL");
}

TEST(DmSearchSystem, SearchDiscoveryAndDeviceIdentification) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start_app_layer());
  set_up_b(p);

  // All services: B's class in the inquiry result, then its name and the services of its
  // records: Device Identification (with its maker attribute) and the serial port.
  EXPECT_EQ(p.a->cmd("dm search 1FFFFFFF 4", "dm search"), "dm search posted");
  EXPECT_EQ(field(p.a->expect("dm INQ_RES addr=" + p.addr_b), "class"), "40020C");
  EXPECT_NE(p.a->expect("dm INQ_CMPL"), "");
  const std::string res = p.a->expect("dm DISC_RES addr=" + p.addr_b);
  EXPECT_EQ(field(res, "name"), "beta-phone");
  EXPECT_EQ(field(res, "services"), "00000003");
  EXPECT_EQ(field(res, "result"), "0");
  EXPECT_EQ(p.a->expect("dm DISC_CMPL"), "dm DISC_CMPL");

  // No services: names only.
  EXPECT_EQ(p.a->cmd("dm search 0 4", "dm search"), "dm search posted");
  const std::string names = p.a->expect("dm DISC_RES addr=" + p.addr_b);
  EXPECT_EQ(field(names, "name"), "beta-phone");
  EXPECT_EQ(field(names, "services"), "00000000");
  EXPECT_EQ(p.a->expect("dm DISC_CMPL"), "dm DISC_CMPL");

  // One UUID: the result carries B's RFCOMM channel (3 + 3).
  EXPECT_EQ(p.a->cmd("dm discover-uuid " + p.addr_b + " 1101", "dm discover-uuid"), "dm discover-uuid posted");
  const std::string uuid = p.a->expect("dm DISC_RES addr=" + p.addr_b);
  EXPECT_EQ(field(uuid, "result"), "6");
  EXPECT_EQ(field(uuid, "services"), "10000000");
  EXPECT_EQ(p.a->expect("dm DISC_CMPL"), "dm DISC_CMPL");

  // Device Identification: B's one record, the stack's vendor id and product 0.
  EXPECT_EQ(p.a->cmd("dm di " + p.addr_b, "dm di"), "dm di status=0");
  const std::string di = p.a->expect("dm DI_DISC_CMPL");
  EXPECT_EQ(field(di, "num"), "1");
  EXPECT_EQ(field(di, "result"), "0");
  const std::string rec = p.a->expect("dm DI_RECORD");
  EXPECT_EQ(field(rec, "vendor"), "0x000F");
  EXPECT_EQ(field(rec, "product"), "0x0000");

  p.expect_clean_captures();
  // A's requests as tshark reads them: 0x1200 with 0x0001 and 0x8001, all records through
  // the L2CAP UUID, and 0x1101 with 0x0001 and 0x0004; B's reply names RFCOMM channel 3.
  const std::string &cap = p.caps[0];
  std::string out;
  ASSERT_EQ(run_command("tshark -r " + cap + " -Y 'btsdp.pdu == 0x06' -V 2>/dev/null", &out), 0);
  EXPECT_NE(out.find("PnP Information"), std::string::npos) << "0x1200 asked for";
  EXPECT_NE(out.find("0x8001"), std::string::npos);
  EXPECT_NE(out.find("L2CAP"), std::string::npos) << "0x0100 for all records";
  EXPECT_NE(out.find("Serial Port"), std::string::npos);
  EXPECT_NE(out.find("Protocol Descriptor List"), std::string::npos) << "0x0004 with the caller's UUID";
  ASSERT_EQ(run_command("tshark -r " + cap + " -Y 'btsdp.pdu == 0x07' -V 2>/dev/null", &out), 0);
  EXPECT_NE(out.find("RFCOMM"), std::string::npos);
  EXPECT_NE(out.find("Channel: 3"), std::string::npos) << "B's serial port on channel 3";
  ASSERT_EQ(run_command("tshark -r " + cap + " -Y _ws.malformed 2>/dev/null", &out), 0);
  EXPECT_EQ(out, "");
}

TEST(DmBondSystem, NumericComparisonRefusedThenConfirmed) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start_app_layer());
  set_up_b(p);

  find_b(p);
  // Bonding over a link that is up: btvirt reports the peer's Simple Pairing support only
  // with the link, so a bonding without one would fall back to a PIN.
  EXPECT_EQ(p.a->cmd("connect " + p.addr_b, "connect"), "connect sent=1");
  ASSERT_TRUE(kit::wait_file_contains(p.tree.root() + "/A/log", "bta_dm_acl_change: link up")) << p.log('A');

  // Refused by B: the failure reaches A, no key anywhere.
  EXPECT_EQ(p.a->cmd("dm bond " + p.addr_b, "dm bond"), "dm bond posted");
  const std::string ca = p.a->expect("dm SP_CFM_REQ addr=" + p.addr_b);
  const std::string cb = p.b->expect("dm SP_CFM_REQ addr=" + p.addr_a);
  EXPECT_EQ(field(ca, "value"), field(cb, "value")) << "one value on both";
  EXPECT_EQ(field(ca, "name"), "beta-phone") << "B's name read first";
  EXPECT_EQ(field(cb, "name"), "alpha-phone");
  EXPECT_EQ(field(ca, "just_works"), "0");
  EXPECT_EQ(p.a->cmd("dm confirm " + p.addr_b + " yes", "dm confirm"), "dm confirm posted accept=1");
  EXPECT_EQ(p.b->cmd("dm confirm " + p.addr_a + " no", "dm confirm"), "dm confirm posted accept=0");
  EXPECT_EQ(field(p.a->expect("dm AUTH_CMPL addr=" + p.addr_b), "success"), "0");
  EXPECT_EQ(field(p.b->expect("dm AUTH_CMPL addr=" + p.addr_a), "success"), "0");
  EXPECT_EQ(key_of(key_file(p, 'A')), "");

  // Confirmed on both: a key on both, the same in both files (mode 0600).
  EXPECT_EQ(p.a->cmd("dm bond " + p.addr_b, "dm bond"), "dm bond posted");
  EXPECT_NE(p.a->expect("dm SP_CFM_REQ addr=" + p.addr_b), "");
  EXPECT_NE(p.b->expect("dm SP_CFM_REQ addr=" + p.addr_a), "");
  EXPECT_NE(p.a->cmd("dm confirm " + p.addr_b + " yes", "dm confirm"), "");
  EXPECT_NE(p.b->cmd("dm confirm " + p.addr_a + " yes", "dm confirm"), "");
  for (auto *s : {p.a.get(), p.b.get()}) {
    const std::string done = s->expect("dm AUTH_CMPL addr=" + (s == p.a.get() ? p.addr_b : p.addr_a));
    EXPECT_EQ(field(done, "success"), "1");
    EXPECT_EQ(field(done, "key_len"), "16");
  }
  const std::string ka = key_of(key_file(p, 'A')), kb = key_of(key_file(p, 'B'));
  EXPECT_NE(ka, "");
  EXPECT_EQ(ka, kb);
  struct stat st{};
  ASSERT_EQ(::stat(key_file(p, 'A').c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(p.a->cmd("dm keys", "dm keys count"), "dm keys count=1");

  p.expect_clean_captures();
  // btmon agrees: both sides answered the IO capability request with display yes/no, and
  // A's Confirmation replies: a positive one each time.
  std::string mon;
  ASSERT_EQ(run_command("btmon -r " + p.caps[0] + " 2>&1", &mon), 0);
  EXPECT_NE(mon.find("IO Capability Request Reply"), std::string::npos);
  EXPECT_NE(mon.find("IO capability: DisplayYesNo (0x01)"), std::string::npos);
  EXPECT_NE(mon.find("User Confirmation Request Reply"), std::string::npos);
  ASSERT_EQ(run_command("btmon -r " + p.caps[1] + " 2>&1", &mon), 0);
  EXPECT_NE(mon.find("User Confirmation Request Neg"), std::string::npos) << "B refused the first";
  expect_no_secrets(p, {});
}

TEST(DmBondSystem, PinBondingBehindTheRelay) {
  // Fresh stacks per case, as a failed legacy pairing leaves the peers' states behind.
  for (bool same_pin : {false, true}) {
    SCOPED_TRACE(same_pin ? "same PIN" : "different PINs");
    kit::ShellPair p({"--filter", "ssp-off"});
    ASSERT_TRUE(p.ok()) << "btvirt, socat and hci_relay are needed";
    ASSERT_TRUE(p.start_app_layer());
    set_up_b(p);
    find_b(p);
    EXPECT_EQ(p.a->cmd("dm bond " + p.addr_b, "dm bond"), "dm bond posted");
    // A is asked before any link, with the name the search read; B once the link is up.
    const std::string ra = p.a->expect("dm PIN_REQ addr=" + p.addr_b);
    EXPECT_EQ(field(ra, "name"), "beta-phone");
    EXPECT_EQ(p.a->cmd("dm pin " + p.addr_b + " " + kPinA, "dm pin"), "dm pin posted len=10");
    const std::string rb = p.b->expect("dm PIN_REQ addr=" + p.addr_a);
    EXPECT_EQ(field(rb, "name"), "alpha-phone");
    EXPECT_EQ(p.b->cmd("dm pin " + p.addr_a + " " + (same_pin ? kPinA : kPinB), "dm pin"), "dm pin posted len=10");
    const std::string done_a = p.a->expect("dm AUTH_CMPL addr=" + p.addr_b);
    if (!same_pin) {
      EXPECT_EQ(field(done_a, "success"), "0");
      EXPECT_EQ(field(done_a, "reason"), "5");
      EXPECT_EQ(key_of(key_file(p, 'A')), "");
    } else {
      EXPECT_EQ(field(done_a, "success"), "1");
      EXPECT_EQ(field(done_a, "key_len"), "16");
      const std::string done_b = p.b->expect("dm AUTH_CMPL addr=" + p.addr_a);
      EXPECT_EQ(field(done_b, "success"), "1");
      EXPECT_NE(key_of(key_file(p, 'A')), "");
      EXPECT_EQ(key_of(key_file(p, 'A')), key_of(key_file(p, 'B')));
    }
    EXPECT_EQ(p.a->cmd("dm up", "dm up"), "dm up=1");  // the last commands are out before the checks
    p.expect_clean_captures();
    expect_no_secrets(p, {kPinA, kPinB});
  }
}

}  // namespace
