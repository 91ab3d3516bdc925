// The relay's "l2cap" filter by its class: whole frames of dynamic channels (all their ACL
// fragments) dropped, doubled or swapped towards the host; everything else untouched.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "relay_filter.h"

namespace {

using relay::Packet;

// An L2CAP frame on cid of total payload n, as ACL fragments of at most d bytes.
std::vector<Packet> frame(uint16_t cid, size_t n, uint8_t tag, size_t d = 64) {
  std::vector<uint8_t> l2{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(cid),
                          static_cast<uint8_t>(cid >> 8)};
  for (size_t i = 0; i < n; ++i) l2.push_back(tag);
  std::vector<Packet> out;
  for (size_t at = 0; at < l2.size(); at += d) {
    size_t k = std::min(d, l2.size() - at);
    uint16_t hf = static_cast<uint16_t>(0x002A | (at == 0 ? 0x2000 : 0x1000));
    Packet p{0x02, static_cast<uint8_t>(hf), static_cast<uint8_t>(hf >> 8), static_cast<uint8_t>(k),
             static_cast<uint8_t>(k >> 8)};
    p.insert(p.end(), l2.begin() + static_cast<long>(at), l2.begin() + static_cast<long>(at + k));
    out.push_back(p);
  }
  return out;
}
const Packet kEvent{0x04, 0x13, 0x05, 0x01, 0x2A, 0x00, 0x01, 0x00};

// The tags of the whole frames that came out, in order; -1 for an event.
std::vector<int> tags(const std::vector<Packet> &out) {
  std::vector<int> v;
  for (const Packet &p : out) {
    if (p[0] == 0x04) v.push_back(-1);
    else if (((p[2] >> 4) & 3) == 2) v.push_back(p.size() > 9 ? p[9] : 0);
  }
  return v;
}

TEST(RelayFilterL2cap, ActsOnWholeFramesOfDynamicChannelsOnly) {
  FILE *log = std::tmpfile();
  struct Case {
    const char *args;
    unsigned dropped_max;  // what may go missing
    bool all_kept;
  } cases[] = {
      {"", 0, true},
      {"swap=2,seed=3", 0, true},
      {"dup=2,seed=4", 0, true},
      {"drop=3,seed=5", 100, false},
      {"drop=50,dup=100,swap=100,seed=7", 100, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    auto f = relay::make_filter(std::string("l2cap:") + c.args, log);
    ASSERT_NE(f, nullptr);
    std::vector<Packet> out;
    std::map<int, int> seen;
    for (int i = 0; i < 200; ++i) {
      // Signalling and a fixed channel pass as they are, between dynamic frames.
      for (auto &p : frame(i % 2 ? 0x0040 : 0x0041, 150, static_cast<uint8_t>(i))) f->to_host(p, out);
      if (i % 10 == 0)
        for (auto &p : frame(0x0001, 100, 0xEE)) f->to_host(p, out);
      if (i % 7 == 0) f->to_host(kEvent, out);
    }
    f->to_host(kEvent, out);  // lets a held frame go
    // Every fragment that came out belongs to a whole frame: a start, then exactly its rest.
    size_t frags_left = 0;
    for (const Packet &p : out) {
      if (p[0] != 0x02) continue;
      bool start = ((p[2] >> 4) & 3) == 2;
      if (start) {
        EXPECT_EQ(frags_left, 0u);
        frags_left = (static_cast<size_t>(p[5] | (p[6] << 8)) + 4 + 63) / 64 - 1;
      } else {
        ASSERT_GT(frags_left, 0u);
        --frags_left;
      }
    }
    EXPECT_EQ(frags_left, 0u);
    int signalling = 0, events = 0;
    for (int t : tags(out)) {
      if (t == -1) ++events;
      else if (t == 0xEE) ++signalling;
      else ++seen[t];
    }
    EXPECT_EQ(signalling, 20);
    EXPECT_EQ(events, 30);
    unsigned missing = 0;
    for (int i = 0; i < 200; ++i) missing += seen.count(i) == 0;
    if (c.all_kept) {
      EXPECT_EQ(missing, 0u);
    } else {
      EXPECT_GT(missing, 0u);
      EXPECT_LE(missing, c.dropped_max);
    }
  }
  std::fclose(log);
  EXPECT_EQ(relay::make_filter("l2cap:drop=x", stdout), nullptr);
  EXPECT_EQ(relay::make_filter("l2cap:bogus=1", stdout), nullptr);
}

TEST(RelayFilterL2cap, TowardsTheControllerEverythingPasses) {
  auto f = relay::make_filter("l2cap:drop=1,seed=1", stdout);
  std::vector<Packet> out;
  for (auto &p : frame(0x0040, 150, 1)) f->to_controller(p, out);
  EXPECT_EQ(out.size(), 3u);
}

}  // namespace
