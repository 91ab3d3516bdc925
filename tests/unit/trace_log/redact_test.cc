#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bt_redact.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A packet whose every byte is distinct and non-zero, with the given header bytes.
Bytes packet(Bytes head, size_t total) {
  Bytes p = std::move(head);
  while (p.size() < total) p.push_back(static_cast<uint8_t>(0x80 | (p.size() & 0x7F)));
  return p;
}

struct Range {
  size_t from, len;
};

struct Case {
  const char *name;
  uint8_t h4;
  Bytes pkt;
  std::vector<Range> secret;  // byte ranges that must read 0 after redaction
  int count_at = -1;          // key lists: offset of the key count
};

Bytes cmd(uint16_t opcode, size_t param_len) {
  return packet({static_cast<uint8_t>(opcode), static_cast<uint8_t>(opcode >> 8),
                 static_cast<uint8_t>(param_len)},
                3 + param_len);
}
Bytes evt(uint8_t code, size_t param_len) {
  return packet({code, static_cast<uint8_t>(param_len)}, 2 + param_len);
}
Bytes with(Bytes p, size_t at, uint8_t v) {
  p[at] = v;
  return p;
}

// Offsets from the HCI layouts: commands have 3 header bytes, events 2.
std::vector<Case> secret_cases() {
  Bytes cc_oob = packet({0x0E, 37, 0x01, 0x57, 0x0C, 0x00}, 2 + 37);
  return {
      {"PIN Code Request Reply", VEX_H4_COMMAND, cmd(0x040D, 23), {{10, 16}}},
      {"Link Key Request Reply", VEX_H4_COMMAND, cmd(0x040B, 22), {{9, 16}}},
      {"User Passkey Request Reply", VEX_H4_COMMAND, cmd(0x042E, 10), {{9, 4}}},
      {"Remote OOB Data Request Reply", VEX_H4_COMMAND, cmd(0x0430, 38), {{9, 32}}},
      {"Write Stored Link Key x2", VEX_H4_COMMAND, with(cmd(0x0C11, 45), 3, 2), {{10, 16}, {32, 16}}, 3},
      {"Write Stored Link Key count beyond packet", VEX_H4_COMMAND, with(cmd(0x0C11, 45), 3, 3),
       {{4, 44}}, 3},
      {"Create Physical Link", VEX_H4_COMMAND, with(cmd(0x0435, 35), 4, 32), {{6, 32}}},
      {"Accept Physical Link", VEX_H4_COMMAND, with(cmd(0x0436, 19), 4, 16), {{6, 16}}},
      {"Return Link Keys x1", VEX_H4_EVENT, with(evt(0x15, 23), 2, 1), {{9, 16}}, 2},
      {"Return Link Keys count beyond packet", VEX_H4_EVENT, with(evt(0x15, 23), 2, 200), {{3, 22}}, 2},
      {"Link Key Notification", VEX_H4_EVENT, evt(0x18, 23), {{8, 16}}},
      {"User Passkey Notification", VEX_H4_EVENT, evt(0x3B, 10), {{8, 4}}},
      {"Command Complete Read Local OOB Data", VEX_H4_EVENT, cc_oob, {{6, 32}}},
  };
}

// A key list whose count the present bytes cannot hold is hidden after the count byte.
bool in_secret(const Case &c, size_t len, size_t i) {
  if (c.count_at >= 0 && static_cast<size_t>(c.count_at) < len) {
    size_t first = static_cast<size_t>(c.count_at) + 1;
    if (c.pkt[static_cast<size_t>(c.count_at)] * 22u > len - first) return i >= first;
  }
  for (const Range &r : c.secret)
    if (i >= r.from && i < r.from + r.len) return true;
  return false;
}

TEST(Redact, SecretBytesZeroedEverythingElseKeptAtEveryLength) {
  for (const Case &c : secret_cases()) {
    // Every cut of the packet, each in a buffer of exactly its length so that the
    // sanitizer build catches a read or write past it.
    for (size_t len = 0; len <= c.pkt.size(); ++len) {
      std::unique_ptr<uint8_t[]> in(new uint8_t[len ? len : 1]);
      std::unique_ptr<uint8_t[]> out(new uint8_t[len ? len : 1]);
      if (len) std::memcpy(in.get(), c.pkt.data(), len);
      bool secret_present = false;
      for (size_t i = 0; i < len; ++i) secret_present |= in_secret(c, len, i);
      bool got = vex_redact_hci(c.h4, in.get(), len, out.get());
      EXPECT_EQ(got, secret_present) << c.name << " len " << len;
      for (size_t i = 0; i < len; ++i) {
        if (in_secret(c, len, i))
          EXPECT_EQ(out[i], 0) << c.name << " len " << len << " byte " << i;
        else
          EXPECT_EQ(out[i], c.pkt[i]) << c.name << " len " << len << " byte " << i;
      }
    }
  }
}

TEST(Redact, InPlaceAndReportOnly) {
  Bytes p = cmd(0x040B, 22);
  Bytes orig = p;
  EXPECT_TRUE(vex_redact_hci(VEX_H4_COMMAND, p.data(), p.size(), nullptr));
  EXPECT_EQ(p, orig);
  EXPECT_TRUE(vex_redact_hci(VEX_H4_COMMAND, p.data(), p.size(), p.data()));
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 9), Bytes(orig.begin(), orig.begin() + 9));
  EXPECT_EQ(Bytes(p.begin() + 9, p.end()), Bytes(16, 0));
}

TEST(Redact, PacketsWithoutSecretsAreCopiedUnchanged) {
  const std::pair<uint8_t, Bytes> cases[] = {
      {VEX_H4_COMMAND, cmd(0x0401, 5)},                       // Inquiry
      {VEX_H4_COMMAND, cmd(0x040C, 6)},                       // Link Key Request Negative Reply
      {VEX_H4_COMMAND, with(cmd(0x0C11, 1), 3, 0)},           // Write Stored Link Key, no keys
      {VEX_H4_EVENT, evt(0x16, 6)},                           // PIN Code Request
      {VEX_H4_EVENT, evt(0x17, 6)},                           // Link Key Request
      {VEX_H4_EVENT, packet({0x0E, 4, 0x01, 0x03, 0x0C, 0x00}, 6)},  // Command Complete Reset
      {VEX_H4_EVENT, packet({0x0E, 37, 0x01, 0x57, 0x0D}, 39)},       // another opcode
      {0x02, cmd(0x040B, 22)},                                // ACL data is not a command
  };
  for (const auto &[h4, p] : cases) {
    Bytes out(p.size(), 0xEE);
    EXPECT_FALSE(vex_redact_hci(h4, p.data(), p.size(), out.data()));
    EXPECT_EQ(out, p);
  }
  EXPECT_FALSE(vex_redact_hci(VEX_H4_EVENT, nullptr, 0, nullptr));
}

}  // namespace
