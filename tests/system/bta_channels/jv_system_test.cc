// The socket API's raw channels between two stacks on btvirt, driven by the shells' test
// application: an RFCOMM server on a channel number the module hands out and an L2CAP
// server on a PSM it hands out; B connects to each, a megabyte goes each way at once with
// equal CRCs, and the closes are reported on both sides. A connect to RFCOMM's own PSM is
// refused.
#include <gtest/gtest.h>

#include <string>

#include "kit_shell_pair.h"

using kit::field;
using kit::StackShell;

namespace {

const std::chrono::milliseconds kBound{60000};
constexpr unsigned kBytes = 1u << 20;

void enable(StackShell &s) {
  EXPECT_EQ(s.cmd("jv enable", "jv enable"), "jv enable result=0");
  EXPECT_EQ(s.expect("jv event ENABLE", kBound), "jv event ENABLE status=0");
}

// kBytes each way at once on an open channel, A's handle ha and B's hb; each side's CRC of
// what it sent equals the other's of what it got.
void both_ways(StackShell &a, StackShell &b, const std::string &kind, const std::string &ha, const std::string &hb) {
  const std::string n = std::to_string(kBytes);
  a.cmd("jv recv " + kind + " " + ha + " " + n, "jv recv armed");
  b.cmd("jv recv " + kind + " " + hb + " " + n, "jv recv armed");
  a.cmd("jv send " + kind + " " + ha + " " + n + " 7", "jv send started");
  b.cmd("jv send " + kind + " " + hb + " " + n + " 9", "jv send started");
  const std::string sa = a.expect("jv sent", kBound), sb = b.expect("jv sent", kBound);
  const std::string ga = a.expect("jv got", kBound), gb = b.expect("jv got", kBound);
  EXPECT_EQ(field(sa, "bytes"), n);
  EXPECT_EQ(field(gb, "bytes"), n);
  EXPECT_EQ(field(sa, "crc"), field(gb, "crc"));
  EXPECT_EQ(field(sb, "crc"), field(ga, "crc"));
  EXPECT_NE(field(sa, "crc"), field(sb, "crc"));  // two seeds: the directions did not cross
}

TEST(JvSystem, RfcommServerOnAHandedOutChannel) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start(3));
  StackShell &a = *p.a, &b = *p.b;
  enable(a);
  enable(b);
  a.cmd("jv scn", "jv scn");
  const std::string scn = field(a.expect("jv event GET_SCN", kBound), "scn");
  ASSERT_NE(scn, "0");
  EXPECT_EQ(a.cmd("jv rfc listen " + scn + " 0 2", "jv rfc listen"), "jv rfc listen result=0");
  EXPECT_EQ(field(a.expect("jv event START kind=rfc", kBound), "status"), "0");

  EXPECT_EQ(b.cmd("jv rfc connect " + p.addr_a + " " + scn + " 0", "jv rfc connect"), "jv rfc connect result=0");
  EXPECT_EQ(field(b.expect("jv event CL_INIT kind=rfc", kBound), "status"), "0");
  const std::string ob = b.expect("jv event OPEN kind=rfc", kBound);
  const std::string oa = a.expect("jv event OPEN kind=rfc", kBound);
  ASSERT_EQ(field(ob, "status"), "0");
  ASSERT_EQ(field(oa, "status"), "0");
  EXPECT_EQ(field(ob, "addr"), p.addr_a);
  EXPECT_EQ(field(oa, "addr"), p.addr_b);
  both_ways(a, b, "rfc", field(oa, "handle"), field(ob, "handle"));

  // B closes: both report it; A's server still listens for the next session.
  b.cmd("jv rfc close " + field(ob, "handle"), "jv rfc close");
  EXPECT_EQ(field(b.expect("jv event CLOSE kind=rfc", kBound), "handle"), field(ob, "handle"));
  EXPECT_EQ(field(a.expect("jv event CLOSE kind=rfc", kBound), "handle"), field(oa, "handle"));
  p.expect_clean_captures();
}

TEST(JvSystem, L2capServerOnAHandedOutPsm) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start(3));
  StackShell &a = *p.a, &b = *p.b;
  enable(a);
  enable(b);
  const std::string psm = field(a.cmd("jv psm", "jv psm"), "psm");
  ASSERT_NE(psm, "0x0000");
  EXPECT_EQ(a.cmd("jv l2c listen " + psm + " 0 672", "jv l2c listen"), "jv l2c listen result=0");
  EXPECT_EQ(field(a.expect("jv event START kind=l2c", kBound), "status"), "0");

  b.cmd("jv l2c connect " + p.addr_a + " " + psm + " 0 672", "jv l2c connect");
  EXPECT_EQ(field(b.expect("jv event CL_INIT kind=l2c", kBound), "status"), "0");
  const std::string ob = b.expect("jv event OPEN kind=l2c", kBound);
  const std::string oa = a.expect("jv event OPEN kind=l2c", kBound);
  ASSERT_EQ(field(ob, "status"), "0");
  ASSERT_EQ(field(oa, "status"), "0");
  EXPECT_EQ(field(ob, "tx_mtu"), "672");
  both_ways(a, b, "l2c", field(oa, "handle"), field(ob, "handle"));

  b.cmd("jv l2c close " + field(ob, "handle"), "jv l2c close");
  b.expect("jv event CLOSE kind=l2c", kBound);
  EXPECT_EQ(field(a.expect("jv event CLOSE kind=l2c", kBound), "handle"), field(oa, "handle"));

  // A protocol's own PSM (RFCOMM's) is not the socket API's to open: refused at once.
  b.cmd("jv l2c connect " + p.addr_a + " 3 0 672", "jv l2c connect");
  EXPECT_EQ(field(b.expect("jv event CL_INIT kind=l2c", kBound), "status"), "1");
  p.expect_clean_captures();
}

}  // namespace
