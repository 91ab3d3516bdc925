// The picture-push exchange between two stacks on btvirt: A and B register the same
// application name and both look for a partner; B finds A by the name's hash in A's
// extended inquiry answer and, having the greater address, connects; the two exchange the
// hash, each side sends the other a picture that arrives byte for byte in the receiver's
// exchange folder, and A's disconnect is reported on both.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "kit_files.h"
#include "kit_shell_pair.h"

using kit::field;
using kit::read_all;
using kit::write_all;
using kit::StackShell;

namespace {

const std::chrono::milliseconds kBound{60000};

// The application's item in an extended inquiry answer: tag 0, length 4, the name's hash
// least significant byte first ("0xC0BB8B1F" -> "00041F8BBBC0").
std::string hash_item(const std::string &hash) {
  std::string item = "0004";
  for (int i = 8; i >= 2; i -= 2) item += hash.substr(static_cast<size_t>(i), 2);
  return item;
}

// Runs inquiries at `from` until `peer`'s answer carries `item` in its manufacturer data:
// btvirt answers an inquiry at its start, so a peer must have written its answer before the
// other side looks. At most five rounds.
bool sees_item(StackShell &from, const std::string &peer, const std::string &item) {
  for (int round = 0; round < 5; ++round) {
    from.cmd("inquiry 1 0", "inquiry status");
    if (from.expect("inq complete", kBound).empty()) return false;
    const std::string data = field(from.cmd("eirmaker " + peer, "eirmaker"), "data");
    if (data.find(item) != std::string::npos) return true;
  }
  return false;
}

TEST(BusSystem, TwoPhonesFindEachOtherAndSwapPictures) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start_app_layer(3));
  StackShell &a = *p.a, &b = *p.b;
  for (StackShell *s : {&a, &b}) {
    EXPECT_EQ(s->cmd("dm visible 2 1", "dm visible"), "dm visible posted");
    EXPECT_EQ(s->cmd("dm up", "dm up"), "dm up=1");
  }
  const std::string ra = a.cmd("bus register photo-swap /data/swap", "bus register");
  const std::string rb = b.cmd("bus register photo-swap /data/swap", "bus register");
  ASSERT_EQ(field(ra, "result"), "0");
  ASSERT_EQ(field(ra, "hash"), field(rb, "hash"));
  const std::string item = hash_item(field(ra, "hash"));

  // 1. A looks first; its answer carries the hash while it looks. B, looking after it, finds
  // A by the hash; B's address is the greater, so B connects.
  a.cmd("bus active 20", "bus active");
  a.expect("bus event SEARCH_START", kBound);
  ASSERT_TRUE(sees_item(b, p.addr_a, item)) << "A's answer never carried " << item;
  b.cmd("bus active 10", "bus active");
  // The first link pairs with "just works" (the exchange asks no protection from a man in
  // the middle); the security application on each side confirms.
  EXPECT_EQ(field(a.expect("dm SP_CFM_REQ addr=" + p.addr_b, kBound), "just_works"), "1");
  EXPECT_EQ(field(b.expect("dm SP_CFM_REQ addr=" + p.addr_a, kBound), "just_works"), "1");
  a.cmd("dm confirm " + p.addr_b + " yes", "dm confirm");
  b.cmd("dm confirm " + p.addr_a + " yes", "dm confirm");
  const std::string cb = b.expect("bus event CONNECTED", kBound);
  const std::string ca = a.expect("bus event CONNECTED", kBound);
  ASSERT_FALSE(ca.empty());
  EXPECT_EQ(field(ca, "addr"), p.addr_b);
  EXPECT_EQ(field(cb, "addr"), p.addr_a);

  // 2. Each side sends a picture; it arrives whole in the other's exchange folder.
  const std::string ta = p.tree.root() + "/A", tb = p.tree.root() + "/B";
  std::string pa(150000, '\0'), pb(90000, '\0');
  std::mt19937 rng(3);
  for (char &c : pa) c = static_cast<char>(rng());
  for (char &c : pb) c = static_cast<char>(rng());
  write_all(ta + "/data/swap/from_a.jpg", pa);
  write_all(tb + "/data/swap/from_b.jpg", pb);
  a.cmd("bus send /data/swap/from_a.jpg FF", "bus send");
  EXPECT_EQ(field(a.expect("bus event SENT", kBound), "status"), "0");
  EXPECT_EQ(field(b.expect("bus event RECEIVED", kBound), "name"), "from_a.jpg");
  EXPECT_TRUE(read_all(tb + "/data/swap/from_a.jpg") == pa) << "A's picture differs at B";
  b.cmd("bus send /data/swap/from_b.jpg FF", "bus send");
  EXPECT_EQ(field(b.expect("bus event SENT", kBound), "status"), "0");
  EXPECT_EQ(field(a.expect("bus event RECEIVED", kBound), "name"), "from_b.jpg");
  EXPECT_TRUE(read_all(ta + "/data/swap/from_b.jpg") == pb) << "B's picture differs at A";

  // 3. A disconnects: both report it.
  a.cmd("bus disconnect", "bus disconnect");
  a.expect("bus event DISCONNECTED", kBound);
  b.expect("bus event DISCONNECTED", kBound);
  p.expect_clean_captures();
}

}  // namespace
