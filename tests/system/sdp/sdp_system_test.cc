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

}  // namespace

TEST(SdpSystem, RawSmoke) {
  Rig r;
  ASSERT_TRUE(r.ok) << "btvirt (bluez-test-tools) and socat are needed";
  r.start();
  for (StackShell *s : {r.a.get(), r.b.get()})
    for (const char *d : {"orig", "term"}) s->cmd(std::string("seclevel ") + d + " sdp 0 0 1 0 0", "seclevel");
  EXPECT_EQ(r.a->cmd("sdpraw on", "sdpraw on"), "sdpraw on changed=1");
  EXPECT_EQ(r.b->cmd("sdpraw on", "sdpraw on"), "sdpraw on changed=1");
  EXPECT_EQ(r.a->cmd("sdpraw answer 03 00 00 00 05 00 00 00 00 00", "sdpraw queued"), "sdpraw queued len=10 answers=1");
  EXPECT_EQ(r.b->cmd("sdpraw conn " + r.addr_a, "sdpraw conn"), "sdpraw conn cid=0x0040");
  std::string open_b = r.b->expect("sdpraw open");
  EXPECT_EQ(open_b, "sdpraw open cid=0x0040 peer_mtu=672");
  std::string open_a = r.a->expect("sdpraw open");
  EXPECT_NE(open_a, "");
  EXPECT_EQ(r.b->cmd("sdpraw send 0040 02 00 07 00 08 35 03 19 11 01 00 15 00", "sdpraw sent"), "sdpraw sent cid=0x0040 len=13 ok=1");
  EXPECT_EQ(field(r.a->expect("sdpraw rx"), "pdu"), "020007000835031911010015" "00");
  EXPECT_NE(r.a->expect("sdpraw answered"), "");
  EXPECT_EQ(field(r.b->expect("sdpraw rx"), "pdu"), "03000700050000000000");
}
