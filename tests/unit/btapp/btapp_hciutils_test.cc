// The HCI pass-through over a recorder of its outward calls: the filter table (add,
// twice, wildcards, exact remove), what is forwarded and how (263 bytes, secrets zeroed),
// and requests too short for their fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "btapp_hciutils.h"
#include "kit_hex.h"
#include "platform_tree.h"

namespace {

// Checks the pass-through from request to notification. Requests enter through
// btapp_hciutils_on_rx_ctrl and change the filter table or the enabled state; packets enter
// through the two send functions and reach g_sent only if forwarding is on and a filter matches.
// Calls other than sends are noted as text in g_calls. The table itself is read back with
// btapp_hciutils_filters, so a test can tell a filter that was never added from one that did not
// match.
struct Sent {
  int handle, sub;
  uint16_t id;
  std::vector<uint8_t> p;
};
std::vector<std::string> g_calls;
std::vector<Sent> g_sent;

const tBTAPP_HCIUTILS_OPS kRec = {
    [] {
      g_calls.push_back("server_init");
      return 0;
    },
    [](int *h, int sub, tVEXIF_DATA_CBACK, tVEXIF_CTRL_CBACK cb) {
      // The suffix tells whether the glue registered its own control callback.
      g_calls.push_back("register " + std::to_string(sub) + (cb == btapp_hciutils_on_rx_ctrl ? " ctrl" : " other"));
      *h = sub;
      return 0;
    },
    [](int h, int sub, uint16_t id, const uint8_t *p, int len) {
      g_sent.push_back({h, sub, id, std::vector<uint8_t>(p, p + len)});
      return 0;
    },
    [](UINT8 f, UINT8 l) { g_calls.push_back("afh " + std::to_string(f) + " " + std::to_string(l)); },
    [](UINT8 m) { g_calls.push_back("assessment " + std::to_string(m)); },
};

// Six bytes, low byte first: filter(2, 0x2F) is 02 00 00 00 2F 00.
std::vector<uint8_t> filter(UINT32 type, UINT16 op) {
  return {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type >> 16),
          static_cast<uint8_t>(type >> 24), static_cast<uint8_t>(op), static_cast<uint8_t>(op >> 8)};
}

class HciUtils : public ::testing::Test {
 protected:
  // The tests count on starting with no filters and forwarding off.
  // ForwardsOnlyWhenEnabledAndMatched ends with two filters registered, yet the last test expects
  // an empty table, so the setup and teardown around each test must keep resetting that state.
  void SetUp() override {
    g_calls.clear();
    g_sent.clear();
    btapp_hciutils_set_ops(&kRec);
  }
  void TearDown() override { btapp_hciutils_set_ops(nullptr); }
  static void req(uint16_t id, std::vector<uint8_t> p = {}) {
    btapp_hciutils_on_rx_ctrl(SUB_HCIUTILS, id, p.empty() ? nullptr : p.data(), static_cast<int>(p.size()));
  }
  static void add(UINT32 t, UINT16 op) { req(VEXIF_HCIUTILS_ADD_FILTER, filter(t, op)); }
  static void remove(UINT32 t, UINT16 op) { req(VEXIF_HCIUTILS_REMOVE_FILTER, filter(t, op)); }
  static std::string table() {
    tBTAPP_HCIUTILS_FILTER f[8];
    const int n = btapp_hciutils_filters(f, 8);
    std::string s;
    // The opcode is printed as its bytes lie in memory, so 0x2F reads 2F00 on a little endian
    // host.
    for (int i = 0; i < n; ++i) s += (s.empty() ? "" : " ") + std::to_string(f[i].type) + "/" + kit::hex(reinterpret_cast<uint8_t *>(&f[i].opcode), 2, "");
    return s;
  }
  // Feeds one event and one command; returns "E<code>" / "C<opcode>" for each forwarded.
  static std::vector<std::string> traffic(std::vector<std::pair<char, UINT16>> packets) {
    // Cleared on entry, so the result covers this call's packets alone and the same mix can be fed
    // repeatedly.
    g_sent.clear();
    UINT8 params[3] = {0, 1, 2};
    for (auto [kind, code] : packets) {
      if (kind == 'E') btapp_hciutils_sendhcievent(static_cast<UINT8>(code), params, 3);
      else btapp_hciutils_sendhcicommand(code, params, 3);
    }
    std::vector<std::string> out;
    for (const auto &s : g_sent) {
      EXPECT_EQ(s.id, VEXIF_HCIUTILS_NOTIFY_EVT);
      EXPECT_EQ(s.sub, SUB_HCIUTILS);
      EXPECT_EQ(s.p.size(), static_cast<size_t>(BTAPP_HCIUTILS_NOTIFY_LEN));
      // The code is read back from bytes 4 and 5 and printed in decimal: 0x0401 comes out as
      // C1025.
      const UINT16 code = static_cast<UINT16>(s.p[4] | (s.p[5] << 8));
      out.push_back(std::string(s.p[0] == 1 ? "C" : "E") + std::to_string(code));
    }
    return out;
  }
  PlatformTree tree_;
};

TEST_F(HciUtils, InitRegistersTheSubsystemDisabled) {
  // Sent ahead of init on purpose: init has to put forwarding back to off.
  req(VEXIF_HCIUTILS_ENABLE);
  btapp_hciutils_init();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"server_init", "register 17 ctrl"}));
  EXPECT_FALSE(btapp_hciutils_enabled());
}

TEST_F(HciUtils, FilterTableAddsOnceAndRemovesTheNamedFilterFirst) {
  add(2, 0x2F);
  // The repeat leaves one entry and is logged.
  add(2, 0x2F);
  EXPECT_EQ(table(), "2/2F00");
  EXPECT_TRUE(tree_.log_contains("Filter already registered type = 0x2, opcode = 0x2f"));
  // Type 3 covers both commands (1) and events (2), and opcode 0xFFFF covers all opcodes. It is
  // added because the narrower 2/2F does not cover it.
  add(3, 0xFFFF);
  // A filter the wildcard already covers is not added (the matching rule).
  add(1, 0x0401);
  EXPECT_EQ(table(), "2/2F00 3/FFFF");
  // The wildcard is removed when named, the specific one stays...
  remove(3, 0xFFFF);
  EXPECT_EQ(table(), "2/2F00");
  // ...and a remove naming nothing registered falls back to the matching rule.
  add(3, 0xFFFF);
  // No entry is exactly 1/0C03, so the first one that matches such a command goes: 3/FFFF, as 2/2F
  // is for events.
  remove(1, 0x0C03);
  EXPECT_EQ(table(), "2/2F00");
  // Neither named nor matched by an entry, so the table stays as it is.
  remove(2, 0x0E);
  EXPECT_EQ(table(), "2/2F00");
  remove(2, 0x2F);
  EXPECT_EQ(table(), "");
}

TEST_F(HciUtils, ForwardsOnlyWhenEnabledAndMatched) {
  const std::vector<std::pair<char, UINT16>> mix = {{'C', 0x0401}, {'E', 0x22}, {'E', 0x2F}, {'C', 0x0C1A}, {'E', 0x0E}};
  // Filters can be registered while forwarding is off, and they take effect once it is enabled.
  add(3, 0xFFFF);
  EXPECT_TRUE(traffic(mix).empty()) << "disabled";
  req(VEXIF_HCIUTILS_ENABLE);
  EXPECT_EQ(traffic(mix), (std::vector<std::string>{"C1025", "E34", "E47", "C3098", "E14"}));
  remove(3, 0xFFFF);
  add(2, 0x2F);
  EXPECT_EQ(traffic(mix), (std::vector<std::string>{"E47"}));
  add(1, 0x0C1A);
  EXPECT_EQ(traffic(mix), (std::vector<std::string>{"E47", "C3098"}));
  req(VEXIF_HCIUTILS_DISABLE);
  // Both filters are still registered here; disabling alone stops the traffic.
  EXPECT_TRUE(traffic(mix).empty());
}

// The notification's bytes, and the secrets of pairing zeroed where the framework sees them.
TEST_F(HciUtils, NotificationBytesWithSecretsZeroed) {
  add(3, 0xFFFF);
  req(VEXIF_HCIUTILS_ENABLE);
  const std::string addr = "112233445566";
  struct Row {
    char kind;
    UINT16 code;
    std::string params, forwarded;
  } rows[] = {
      // Inquiry: LAP, length, responses.
      {'C', 0x0401, "338B9E0800", "338B9E0800"},
      // Link Key Notification: the key zeroed, address and type kept.
      {'E', 0x18, addr + "0102030405060708090A0B0C0D0E0F10" + "04", addr + std::string(32, '0') + "04"},
      // PIN Code Request Reply: length kept, the PIN zeroed.
      {'C', 0x040D, addr + "04" + "31323334" + std::string(24, '0'), addr + "04" + std::string(32, '0')},
      // Link Key Request Reply: the key zeroed.
      {'C', 0x040B, addr + "A1A2A3A4A5A6A7A8A9AAABACADAEAFB0", addr + std::string(32, '0')},
  };
  for (const Row &r : rows) {
    g_sent.clear();
    std::vector<uint8_t> p = kit::unhex(r.params);
    if (r.kind == 'E') btapp_hciutils_sendhcievent(static_cast<UINT8>(r.code), p.data(), static_cast<UINT8>(p.size()));
    else btapp_hciutils_sendhcicommand(r.code, p.data(), static_cast<UINT8>(p.size()));
    ASSERT_EQ(g_sent.size(), 1u) << r.params;
    const auto &m = g_sent[0].p;
    ASSERT_EQ(m.size(), 263u);
    const std::string head = kit::hex(m.data(), 7, "");
    char want[32];
    // The head is the kind in four bytes, the code in two, both low byte first, and the length in
    // one. The Link Key Notification has 6 + 16 + 1 = 23 parameter bytes, so its head is
    // 02000000180017.
    std::snprintf(want, sizeof(want), "%02X000000%02X%02X%02X", r.kind == 'C' ? 1 : 2, r.code & 0xFF, r.code >> 8,
                  static_cast<unsigned>(p.size()));
    EXPECT_EQ(head, want);
    EXPECT_EQ(kit::hex(m.data() + 7, p.size(), ""), r.forwarded);
    // The parameter area is 256 bytes whatever the length, and the rest of it must be zero so that
    // nothing from an earlier packet is sent along.
    EXPECT_EQ(kit::hex(m.data() + 7 + p.size(), 256 - p.size(), ""), std::string(2 * (256 - p.size()), '0'));
  }
  // A full 255-byte parameter block still fits.
  std::vector<uint8_t> big(255, 0x5A);
  g_sent.clear();
  btapp_hciutils_sendhcievent(0xFF, big.data(), 255);
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].p[6], 255);
  // Parameters start at byte 7, so the last of 255 is at 7 + 254 = 261, and one zero byte remains.
  EXPECT_EQ(g_sent[0].p[261], 0x5A);
  EXPECT_EQ(g_sent[0].p[262], 0);
}

TEST_F(HciUtils, ShortAndUnknownRequestsAreDroppedWithTheLine) {
  // Each request appears one byte or more too short, and the two channel requests also at their
  // exact length. The five-byte filter lacks the high byte of its opcode.
  struct Row {
    uint16_t id;
    std::vector<uint8_t> p;
    const char *call;  // what the request does when long enough
  } rows[] = {
      {VEXIF_HCIUTILS_SET_AFH_CHANNELS, {10}, nullptr},
      {VEXIF_HCIUTILS_SET_AFH_CHANNELS, {10, 60}, "afh 10 60"},
      {VEXIF_HCIUTILS_SET_AFH_CHANNEL_ASSESSMENT, {}, nullptr},
      {VEXIF_HCIUTILS_SET_AFH_CHANNEL_ASSESSMENT, {1}, "assessment 1"},
      {VEXIF_HCIUTILS_ADD_FILTER, {3, 0, 0, 0, 0xFF}, nullptr},
      {VEXIF_HCIUTILS_REMOVE_FILTER, {3}, nullptr},
      {0x11A7, {}, nullptr},
  };
  for (const Row &r : rows) {
    g_calls.clear();
    // Neighbouring rows can share an id, so a line left by the short request would make the check
    // on the complete one fail.
    tree_.clear_log();
    req(r.id, r.p);
    char line[80];
    std::snprintf(line, sizeof(line), "btapp_hciutils_on_rx_ctrl -- Got unhandled message 0x%x", r.id);
    if (r.call != nullptr) {
      EXPECT_EQ(g_calls, std::vector<std::string>{r.call});
      EXPECT_FALSE(tree_.log_contains(line));
    } else {
      EXPECT_TRUE(g_calls.empty());
      EXPECT_TRUE(tree_.log_contains(line)) << std::hex << r.id << " " << r.p.size();
    }
  }
  // The truncated add must not have registered a filter from the bytes it did have.
  EXPECT_EQ(table(), "");
}

}  // namespace
