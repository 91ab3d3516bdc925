// The test relay's H4 framing and its filter registry: lengths from each packet type's own
// header, incomplete headers waiting, a stray type byte reported.
#include <gtest/gtest.h>

#include <vector>

#include "relay_filter.h"

TEST(RelayFilter, H4PacketLengthFromEachHeader) {
  struct Case {
    std::vector<uint8_t> bytes;
    long want;
  } cases[] = {
      {{}, 0},
      {{0x01, 0x03, 0x0C}, 0},                  // command, header incomplete
      {{0x01, 0x03, 0x0C, 0x00}, 4},            // Reset
      {{0x02, 0x0B, 0x20, 0x05}, 0},            // ACL, length byte missing
      {{0x02, 0x0B, 0x20, 0x04, 0x01}, 5 + 260},  // 16-bit length, little-endian
      {{0x03, 0x06, 0x00, 0x30}, 4 + 0x30},
      {{0x04, 0x0E}, 0},
      {{0x04, 0x0E, 0x04}, 7},
      {{0x05}, -1},
      {{0x00, 0x04}, -1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(relay::h4_packet_length(c.bytes.data(), c.bytes.size()), c.want)
        << "first byte " << (c.bytes.empty() ? -1 : c.bytes[0]) << ", " << c.bytes.size() << " bytes";
}

TEST(RelayFilter, RegistryMakesKnownFiltersOnly) {
  FILE *log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  EXPECT_NE(relay::make_filter("trace", log), nullptr);
  EXPECT_NE(relay::make_filter("trace:02", log), nullptr);
  EXPECT_EQ(relay::make_filter("trace:zz", log), nullptr);  // the filter refuses its arguments
  EXPECT_EQ(relay::make_filter("no-such-filter", log), nullptr);
  auto f = relay::make_filter("trace:04", log);
  std::vector<relay::Packet> out;
  f->to_host({0x04, 0x0E, 0x00}, out);
  f->to_controller({0x02, 0x01, 0x00, 0x00, 0x00}, out);
  EXPECT_EQ(out.size(), 2u);  // trace passes everything on
  std::fclose(log);
}

// The hold filter on a stepped clock: ACL data one way is held from "hold MS" and let go in
// order once the time has come; events and the other way pass meanwhile; with "crossed" the
// time counts from the first ACL packet the other way; "release" lets go at once.
TEST(RelayFilter, HoldKeepsOneDirectionsAclThenLetsGoInOrder) {
  using relay::Clock;
  using relay::Packet;
  using std::chrono::milliseconds;
  FILE *log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(relay::make_filter("hold", log), nullptr);
  EXPECT_EQ(relay::make_filter("hold:sideways", log), nullptr);
  const Packet acl1{0x02, 0x01, 0x20, 0x01, 0x00, 0xA1}, acl2{0x02, 0x01, 0x10, 0x01, 0x00, 0xA2};
  const Packet evt{0x04, 0x13, 0x00}, peer{0x02, 0x01, 0x20, 0x01, 0x00, 0xB1};
  struct Case {
    const char *name, *line;
    bool crossed;  // the peer's ACL passes before the held data's time runs
    milliseconds due_after;
  } cases[] = {
      {"clock from the command", "hold 200", false, milliseconds(200)},
      {"clock from the crossing", "hold 200 crossed", true, milliseconds(200)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto f = relay::make_filter("hold:to_controller", log);
    ASSERT_NE(f, nullptr);
    Clock::time_point t{};
    f->set_now(t);
    std::vector<Packet> out, host, ctrl;
    f->to_controller(acl1, out);  // before the hold: passes
    EXPECT_EQ(out.size(), 1u);
    out.clear();
    ASSERT_TRUE(f->control(c.line));
    f->to_host(peer, out);  // nothing held yet: no crossing
    EXPECT_EQ(out, std::vector<Packet>{peer});
    out.clear();
    f->to_controller(acl1, out);
    f->to_controller(evt, out);  // not ACL data: passes
    f->to_controller(acl2, out);
    EXPECT_EQ(out, std::vector<Packet>{evt});
    t += milliseconds(500);
    f->set_now(t);
    if (c.crossed) {
      EXPECT_EQ(f->due(), Clock::time_point::max());  // nothing crossed yet: no time runs
      out.clear();
      f->to_host(peer, out);
      EXPECT_EQ(out, std::vector<Packet>{peer});
      EXPECT_EQ(f->due(), t + c.due_after);
    }
    const Clock::time_point due = f->due();
    f->set_now(due - milliseconds(1));
    f->expire(host, ctrl);
    EXPECT_TRUE(ctrl.empty());
    f->set_now(due);
    f->expire(host, ctrl);
    EXPECT_TRUE(host.empty());
    EXPECT_EQ(ctrl, (std::vector<Packet>{acl1, acl2}));
    out.clear();
    f->to_controller(acl1, out);  // the hold is over
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(f->due(), Clock::time_point::max());
  }
  auto f = relay::make_filter("hold:to_host", log);
  std::vector<Packet> out, host, ctrl;
  EXPECT_FALSE(f->control("drop 3"));  // another filter's line
  EXPECT_TRUE(f->control("hold x"));   // taken and refused: nothing held
  f->to_host(acl1, out);
  EXPECT_EQ(out.size(), 1u);
  ASSERT_TRUE(f->control("hold 60000"));
  EXPECT_TRUE(f->control("hold 10"));  // refused while a hold runs
  out.clear();
  f->to_host(acl1, out);
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(f->control("release"));
  EXPECT_LE(f->due(), Clock::time_point{});
  f->expire(host, ctrl);
  EXPECT_EQ(host, std::vector<Packet>{acl1});
  std::fclose(log);
}

// host-ssp: a successful Remote Name Request Complete is preceded by the peer's host
// features with the simple-pairing bit, for the same address; a failed one and other events
// pass alone; the notification is one that the stack's event parser takes whole.
TEST(RelayFilter, HostSspNotifiesBeforeTheNameComplete) {
  FILE *log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(relay::make_filter("host-ssp:x", log), nullptr);
  auto f = relay::make_filter("host-ssp", log);
  ASSERT_NE(f, nullptr);
  relay::Packet name{0x04, 0x07, 11, 0x00, 0x42, 0x00, 0x00, 0x01, 0xAA, 0x00, 'p', 'h', 0x00};
  relay::Packet failed = name;
  failed[3] = 0x04;  // page timeout
  const relay::Packet other{0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00};
  std::vector<relay::Packet> out;
  f->to_host(name, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (relay::Packet{0x04, 0x3D, 14, 0x42, 0x00, 0x00, 0x01, 0xAA, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(relay::h4_packet_length(out[0].data(), out[0].size()), static_cast<long>(out[0].size()));
  EXPECT_EQ(out[1], name);
  for (const relay::Packet &p : {failed, other}) {
    out.clear();
    f->to_host(p, out);
    EXPECT_EQ(out, std::vector<relay::Packet>{p});
  }
  out.clear();
  f->to_controller(name, out);  // only the host's way
  EXPECT_EQ(out.size(), 1u);
  std::rewind(log);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof(line), log), nullptr);
  EXPECT_STREQ(line, "host-ssp notified 00:aa:01:00:00:42\n");
  std::fclose(log);
}

// "hold ncp ADDR": the completed-packet counts of the link to ADDR (its handle from the
// connection's completion) are kept from the host, the other links' pass in a rewritten
// event; "release" hands the kept count back in one event. An unknown address holds nothing.
TEST(RelayFilter, HoldNcpKeepsOneLinksCompletionsUntilRelease) {
  using relay::Clock;
  using relay::Packet;
  FILE *log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  auto f = relay::make_filter("hold:to_host", log);
  ASSERT_NE(f, nullptr);
  f->set_now(Clock::time_point{});
  std::vector<Packet> out, host, ctrl;
  // Connection Complete: status 0, handle, address (least significant byte first), ACL, no encryption.
  const Packet up_b{0x04, 0x03, 0x0B, 0x00, 0x2A, 0x00, 0x42, 0x00, 0x01, 0x01, 0xAA, 0x00, 0x01, 0x00};
  const Packet up_c{0x04, 0x03, 0x0B, 0x00, 0x2B, 0x00, 0x42, 0x00, 0x02, 0x01, 0xAA, 0x00, 0x01, 0x00};
  f->to_host(up_b, out);
  f->to_host(up_c, out);
  EXPECT_EQ(out, (std::vector<Packet>{up_b, up_c}));
  out.clear();
  const Packet both{0x04, 0x13, 0x09, 0x02, 0x2A, 0x00, 0x03, 0x00, 0x2B, 0x00, 0x02, 0x00};
  EXPECT_TRUE(f->control("hold ncp 11:22:33:44:55:66"));  // no such link: refused
  f->to_host(both, out);
  EXPECT_EQ(out, std::vector<Packet>{both});
  out.clear();
  ASSERT_TRUE(f->control("hold ncp 00:AA:01:02:00:42"));
  f->to_host(both, out);
  f->to_host(Packet{0x04, 0x13, 0x05, 0x01, 0x2B, 0x20, 0x04, 0x00}, out);  // flags in the handle's top bits
  f->to_host(Packet{0x04, 0x13, 0x05, 0x01, 0x2A, 0x00, 0x01, 0x00}, out);
  f->to_host(Packet{0x04, 0x13, 0x03, 0x02, 0x2A}, out);  // cut short: passes as it is
  EXPECT_EQ(out, (std::vector<Packet>{{0x04, 0x13, 0x05, 0x01, 0x2A, 0x00, 0x03, 0x00},
                                      {0x04, 0x13, 0x05, 0x01, 0x2A, 0x00, 0x01, 0x00},
                                      {0x04, 0x13, 0x03, 0x02, 0x2A}}));
  EXPECT_EQ(f->due(), Clock::time_point::max());
  ASSERT_TRUE(f->control("release"));
  EXPECT_EQ(f->due(), Clock::time_point::min());
  f->expire(host, ctrl);
  EXPECT_EQ(host, (std::vector<Packet>{{0x04, 0x13, 0x05, 0x01, 0x2B, 0x00, 0x06, 0x00}}));
  EXPECT_TRUE(ctrl.empty());
  out.clear();
  f->to_host(both, out);  // released: passes whole again
  EXPECT_EQ(out, std::vector<Packet>{both});
  std::fclose(log);
}

// "credits:N": the host reads N buffers; ACL data goes to the controller within its own
// count, the next waiting packet as each completion comes back; a link's disconnection
// returns its buffers and drops what waited for it. Bad counts are refused.
TEST(RelayFilter, CreditsKeepTheControllersCountBehindALargerOne) {
  using relay::Clock;
  using relay::Packet;
  FILE *log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  for (const char *bad : {"credits", "credits:0", "credits:256", "credits:4x"})
    EXPECT_EQ(relay::make_filter(bad, log), nullptr) << bad;
  auto f = relay::make_filter("credits:8", log);
  ASSERT_NE(f, nullptr);
  f->set_now(Clock::time_point{});
  std::vector<Packet> out, host, ctrl;
  const Packet acl_b{0x02, 0x2A, 0x20, 0x01, 0x00, 0xB0};
  const Packet acl_c{0x02, 0x2B, 0x20, 0x01, 0x00, 0xC0};
  f->to_controller(acl_b, out);  // before the count is read everything passes
  EXPECT_EQ(out, std::vector<Packet>{acl_b});
  out.clear();
  // Read Buffer Size complete: ACL length 0x0400, SCO 0x40, one ACL buffer, SCO 0: the host reads 8.
  f->to_host(Packet{0x04, 0x0E, 0x0B, 0x01, 0x05, 0x10, 0x00, 0x00, 0x04, 0x40, 0x01, 0x00, 0x00, 0x00}, out);
  EXPECT_EQ(out, (std::vector<Packet>{{0x04, 0x0E, 0x0B, 0x01, 0x05, 0x10, 0x00, 0x00, 0x04, 0x40, 0x08, 0x00, 0x00, 0x00}}));
  out.clear();
  const Packet c2{0x02, 0x2B, 0x10, 0x01, 0x00, 0xC2};
  for (const Packet &p : {acl_c, acl_b, c2}) f->to_controller(p, out);
  EXPECT_EQ(out, std::vector<Packet>{acl_c});  // the controller's one buffer
  EXPECT_EQ(f->due(), Clock::time_point::max());
  out.clear();
  // A completion for a link with nothing at the controller frees nothing.
  const Packet ncp_b{0x04, 0x13, 0x05, 0x01, 0x2A, 0x00, 0x01, 0x00};
  f->to_host(ncp_b, out);
  EXPECT_EQ(f->due(), Clock::time_point::max());
  const Packet ncp_c{0x04, 0x13, 0x05, 0x01, 0x2B, 0x00, 0x01, 0x00};
  f->to_host(ncp_c, out);
  EXPECT_EQ(out, (std::vector<Packet>{ncp_b, ncp_c}));  // completions pass unchanged
  EXPECT_EQ(f->due(), Clock::time_point::min());
  f->expire(host, ctrl);
  EXPECT_TRUE(host.empty());
  EXPECT_EQ(ctrl, std::vector<Packet>{acl_b});
  // B's link goes: its buffer comes back and C's waiting packet goes on.
  out.clear();
  ctrl.clear();
  f->to_host(Packet{0x04, 0x05, 0x04, 0x00, 0x2A, 0x00, 0x13}, out);
  f->expire(host, ctrl);
  EXPECT_EQ(ctrl, std::vector<Packet>{c2});
  // C's link goes with a packet waiting: dropped.
  out.clear();
  ctrl.clear();
  f->to_controller(acl_c, out);
  EXPECT_TRUE(out.empty());
  f->to_host(Packet{0x04, 0x05, 0x04, 0x00, 0x2B, 0x00, 0x13}, out);
  EXPECT_EQ(f->due(), Clock::time_point::max());  // nothing of the gone link waits
  f->expire(host, ctrl);
  EXPECT_TRUE(ctrl.empty());
  f->to_host(Packet{0x04, 0x13, 0x05, 0x01}, out);  // cut short: passes as it is
  std::fclose(log);
}
