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
