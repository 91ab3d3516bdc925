// GAP between stack shells on btvirt. Three shells: B searches by name among A
// "alpha-phone" and C "beta-phone". Two shells: A serves a PSM of L2CAP's allocation, B
// connects through GAP handles; B's 2000 bytes go in MTU-sized frames and A reads them in
// 10-byte pieces on its reader thread; a megabyte each way at once arrives whole; each
// congestion ends; closing A's last block takes its PSM away, so B's next open is refused.
// With security asked on both sides, the channel opens only after numeric comparison.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "kit_process.h"
#include "kit_shell_pair.h"

using kit::field;
using kit::StackShell;

namespace {

constexpr auto kBulk = std::chrono::seconds(180);  // a megabyte each way through the emulator
constexpr auto kSearch = std::chrono::seconds(60);  // an inquiry and a name per device

TEST(GapSystem, FindAddrByName) {
  PlatformTree tree;
  kit::Btvirt btvirt;
  ASSERT_TRUE(btvirt.ok()) << "btvirt is needed";
  std::vector<std::unique_ptr<kit::Bridge>> bridges;
  std::vector<std::unique_ptr<StackShell>> shells;
  std::vector<std::string> addrs;
  for (const char *side : {"A", "B", "C"}) {
    std::filesystem::create_directories(tree.root() + "/" + side + "/mnt/sdcard");
    bridges.push_back(std::make_unique<kit::Bridge>(btvirt.socket_path(), tree.root() + "/tty" + side));
    ASSERT_TRUE(bridges.back()->ok());
    shells.push_back(std::make_unique<StackShell>(bridges.back()->link(), tree.root() + "/" + side));
    ASSERT_NE(shells.back()->expect("ready"), "");
    shells.back()->send("reset");
    addrs.push_back(field(shells.back()->expect("device up"), "addr"));
    ASSERT_NE(shells.back()->expect("reset done"), "");
  }
  StackShell &a = *shells[0], &b = *shells[1], &c = *shells[2];
  EXPECT_EQ(a.cmd("name alpha-phone", "name status"), "name status=1");
  EXPECT_EQ(c.cmd("name beta-phone", "name status"), "name status=1");
  for (StackShell *s : {&a, &c}) {
    EXPECT_EQ(s->cmd("connectable 1", "connectable"), "connectable status=0");
    EXPECT_EQ(s->cmd("discoverable 1", "discoverable"), "discoverable status=0");
    EXPECT_EQ(s->cmd("sync", "sync started"), "sync started status=1");
    ASSERT_NE(s->expect("sync done"), "");
  }
  // A second search while one runs is busy; "beta" is the start of C's name.
  b.send("gapfind beta 4");
  b.send("gapfind gamma 4");
  EXPECT_EQ(b.expect("gapfind status"), "gapfind status=0x010B");
  EXPECT_EQ(b.expect("gapfind status"), "gapfind status=0x0103");
  EXPECT_EQ(b.expect("gap find", kSearch), "gap find event=5 status=0x0000 addr=" + addrs[2]);
  EXPECT_EQ(b.cmd("gapfind gamma 4", "gapfind status"), "gapfind status=0x010B");
  EXPECT_EQ(b.expect("gap find", kSearch), "gap find event=5 status=0x0102 addr=00:00:00:00:00:00");
}

TEST(GapSystem, ChannelDataAndThePsmGoneWithItsLastBlock) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start());
  StackShell &a = *p.a, &b = *p.b;
  const std::string opened_a = a.cmd("gapopen server alloc any 0 672", "gapopen");
  const std::string ha = field(opened_a, "handle"), psm = field(opened_a, "psm");
  ASSERT_EQ(ha, "0");
  const std::string opened_b = b.cmd("gapopen client " + psm + " " + p.addr_a + " 0 672", "gapopen");
  const std::string hb = field(opened_b, "handle");
  ASSERT_EQ(hb, "0");
  EXPECT_EQ(a.expect("gap opened", kBulk), "gap opened handle=0 mtu=672");
  EXPECT_EQ(b.expect("gap opened", kBulk), "gap opened handle=0 mtu=672");

  // 2000 bytes in frames of the peer's MTU, read in 10-byte pieces.
  EXPECT_EQ(a.cmd("gapread 0 10 2000", "gapread started"), "gapread started handle=0");
  EXPECT_EQ(b.cmd("gapwrite 0 2000 7", "gapwrite started"), "gapwrite started handle=0");
  const std::string sent = b.expect("gapwrite done", kBulk), got = a.expect("gapread done", kBulk);
  EXPECT_EQ(field(sent, "bytes"), "2000");
  EXPECT_EQ(field(got, "bytes"), "2000");
  EXPECT_EQ(field(got, "crc"), field(sent, "crc"));

  // A megabyte each way at once, read in 4 KiB pieces.
  const std::string mib = std::to_string(1 << 20);
  for (StackShell *s : {&a, &b}) EXPECT_EQ(s->cmd("gapread 0 4096 " + mib, "gapread started"), "gapread started handle=0");
  a.send("gapwrite 0 " + mib + " 11");
  b.send("gapwrite 0 " + mib + " 13");
  const std::string sent_a = a.expect("gapwrite done", kBulk), sent_b = b.expect("gapwrite done", kBulk);
  const std::string got_a = a.expect("gapread done", kBulk), got_b = b.expect("gapread done", kBulk);
  EXPECT_EQ(field(sent_a, "bytes"), mib);
  EXPECT_EQ(field(got_b, "bytes"), mib);
  EXPECT_EQ(field(got_b, "crc"), field(sent_a, "crc"));
  EXPECT_EQ(field(sent_b, "bytes"), mib);
  EXPECT_EQ(field(got_a, "bytes"), mib);
  EXPECT_EQ(field(got_a, "crc"), field(sent_b, "crc"));
  // Each congestion ends before the next begins, and the last one ended.
  for (StackShell *s : {&a, &b}) {
    bool congested = false;
    for (const std::string &l : s->seen()) {
      if (l.rfind("gap congested", 0) == 0) {
        EXPECT_FALSE(congested) << l;
        congested = true;
      } else if (l.rfind("gap uncongested", 0) == 0) {
        EXPECT_TRUE(congested) << l;
        congested = false;
      }
    }
    EXPECT_FALSE(congested);
  }

  // Closing A's only block takes the PSM away: B hears the close, and its next open is
  // refused with "PSM not supported".
  EXPECT_EQ(a.cmd("gapclose 0", "gapclose"), "gapclose status=0x0000");
  EXPECT_EQ(b.expect("gap closed"), "gap closed handle=0");
  EXPECT_EQ(field(b.cmd("gapopen client " + psm + " " + p.addr_a + " 0", "gapopen"), "handle"), "0");
  EXPECT_EQ(b.expect("gap closed", kBulk), "gap closed handle=0");

  p.expect_clean_captures();
  const std::string &cap_a = p.caps[0], &cap_b = p.caps[1];
  // B's first data frames on its channel: 672, 672 and 656 bytes.
  const std::string frames = kit::ShellPair::fields(cap_b, "btl2cap.cid >= 0x0040 && hci_h4.direction == 0", "btl2cap.length");
  EXPECT_EQ(frames.substr(0, 12), "672\n672\n656\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_a, "btl2cap.cmd_code == 0x03 && btl2cap.result == 2", "btl2cap.result"),
            "0x0002\n");
}

// B's server asks incoming authentication, A's client outgoing authentication: both
// open only after numeric comparison, and A's channel request follows the encryption.
TEST(GapSystem, SecurityBeforeOpened) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start());
  StackShell &a = *p.a, &b = *p.b;
  const std::string psm = field(b.cmd("gapopen server alloc any 0002 672", "gapopen"), "psm");
  ASSERT_NE(psm, "");
  EXPECT_EQ(field(a.cmd("gapopen client " + psm + " " + p.addr_b + " 0010 672", "gapopen"), "handle"), "0");
  for (StackShell *s : {&a, &b}) {
    EXPECT_EQ(field(s->expect("sec sp event=2", kBulk), "just_works"), "0");
    EXPECT_EQ(s->expect("gap opened", kBulk), "gap opened handle=0 mtu=672");
  }
  p.expect_clean_captures();
  const std::string &cap_a = p.caps[0];
  const std::string enc = kit::ShellPair::fields(cap_a, "bthci_evt.code == 0x08 && bthci_evt.status == 0", "frame.number");
  const std::string req = kit::ShellPair::fields(cap_a, "btl2cap.cmd_code == 0x02 && hci_h4.direction == 0", "frame.number");
  ASSERT_NE(enc, "");
  ASSERT_NE(req, "");
  EXPECT_LT(std::stoi(enc), std::stoi(req));
}

}  // namespace
