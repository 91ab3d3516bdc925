/*
 * Checks trace output and trace levels: the lines LogMsg and ScrLog leave in the log, the level
 * setters called directly or by id through BTA_SysSetTraceLevel, and the levels taken from
 * properties at start-up. The tests share a fixture holding a PlatformTree, whose log they read
 * back line by line and clear where a test logs more than one round. Levels are process-wide
 * state, so the fixture records them before each test and restores them afterwards. Passing 255 to
 * a level setter reads the level without changing it, which both the fixture and the tests rely
 * on.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bt_trace.h"
#include "bta_sys_trace.h"
#include "platform_tree.h"
#include "properties.h"

namespace {

// The text of a log line after "P/TAG(PID): ".
std::string line_text(const std::string &line) {
  // The first match is the one that ends the prefix. A message may contain the same three
  // characters itself, as "BTA_SysSetTraceLevel( id:4, level:255 ): setting/reading" does, so a
  // search from the end would cut the text.
  size_t p = line.find("): ");
  return p == std::string::npos ? line : line.substr(p + 3);
}

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_appl_ = appl_trace_level;
    saved_mode_ = zor_target_mode;
    saved_mask_ = zor_proto_trace_mask;
    // ZOR_SetProtocolTrace is left out because it returns its argument even for 255 and so gives
    // no level to save. What it changes is covered by the two zor_ globals above.
    for (const tBTTRC_FUNC_MAP *r = bttrc_set_level_map; r->trc_name; ++r)
      if (r->p_f && r->p_f != ZOR_SetProtocolTrace) saved_levels_.push_back(r->p_f(255));
  }
  void TearDown() override {
    // The saved levels carry no key, only their position. This loop must visit the same rows under
    // the same condition as SetUp, or levels go back to the wrong setters.
    size_t i = 0;
    for (const tBTTRC_FUNC_MAP *r = bttrc_set_level_map; r->trc_name; ++r)
      if (r->p_f && r->p_f != ZOR_SetProtocolTrace) r->p_f(saved_levels_[i++]);
    appl_trace_level = saved_appl_;
    zor_target_mode = saved_mode_;
    zor_proto_trace_mask = saved_mask_;
  }
  PlatformTree tree_;
  uint8_t saved_appl_ = 0, saved_mode_ = 0;
  uint32_t saved_mask_ = 0;
  std::vector<uint8_t> saved_levels_;
};

// The low byte alone decides: 0 gives E, 1 gives W, 2 and 3 give I, 4 gives D, and the values
// beyond that tried here (05 and FF) fall back to E. 0x00220501 has 05 in its second byte but ends
// in 01, so W is expected.
TEST_F(TraceTest, PriorityFollowsTheLevelByteOnly) {
  struct Case {
    uint32_t type;
    char prio;
  };
  const Case cases[] = {
      {0x00070000, 'E'}, {0x00070001, 'W'}, {0x00070002, 'I'}, {0x00070003, 'I'},
      {0x00070004, 'D'}, {0x00070005, 'E'}, {0x000D05FF, 'E'}, {0x00000004, 'D'},
      {0x00220501, 'W'},
  };
  for (const Case &c : cases) {
    tree_.clear_log();
    LogMsg(c.type, "type %08x", c.type);
    auto lines = tree_.log_lines();
    ASSERT_EQ(lines.size(), 1u) << std::hex << c.type;
    EXPECT_EQ(lines[0][0], c.prio) << std::hex << c.type;
    // No tag: the line reads "P/(PID): text".
    EXPECT_EQ(lines[0][1], '/');
    EXPECT_EQ(lines[0][2], '(') << lines[0];
    char want[32];
    std::snprintf(want, sizeof(want), "type %08x", c.type);
    EXPECT_EQ(line_text(lines[0]), want);
  }
}

// The limit applies to the text after the prefix, since line_text strips the prefix before the
// comparison.
TEST_F(TraceTest, LongTextIsCutTo1011Characters) {
  std::string text(2000, 'q');
  LogMsg_1(TRACE_LAYER_L2CAP | TRACE_TYPE_EVENT, "%s", text.c_str());
  auto lines = tree_.log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(line_text(lines[0]), std::string(1011, 'q'));
}

TEST_F(TraceTest, LinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // Each thread has its own letter and length, from 300 times 'a' to 650 times 'h', so a line
      // mixed from two threads fails the comparison below. Even the longest text stays under the
      // 1011-character cut.
      std::string pad(300 + t * 50, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) LogMsg_3(TRACE_TYPE_API, "t%d i%d %s", t, i, pad.c_str());
    });
  for (auto &th : threads) th.join();
  auto lines = tree_.log_lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::set<std::pair<int, int>> seen;
  for (const auto &l : lines) {
    ASSERT_EQ(l.rfind("I/(", 0), 0u) << l.substr(0, 80);
    int t = -1, i = -1, used = 0;
    std::string text = line_text(l);
    // The space before %n skips the blank after the line number, so used is the offset of the
    // padding. %n does not count as a conversion, hence the expected result of 2.
    ASSERT_EQ(std::sscanf(text.c_str(), "t%d i%d %n", &t, &i, &used), 2) << text.substr(0, 80);
    ASSERT_TRUE(t >= 0 && t < kThreads) << text.substr(0, 80);
    EXPECT_EQ(text.substr(static_cast<size_t>(used)), std::string(300 + t * 50, static_cast<char>('a' + t)));
    seen.insert({t, i});
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST_F(TraceTest, ScrLogStampsTheLineAndFits1024Bytes) {
  ScrLog(0x00070000, "decoded %s", "frame");
  std::string long_text(2000, 'z');
  ScrLog(0, "%s", long_text.c_str());
  auto lines = tree_.log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("I/(", 0), 0u) << lines[0];
  std::string stamped = line_text(lines[0]);
  ASSERT_EQ(stamped.size(), 13u + 13u) << stamped;
  for (size_t k : {0, 1, 3, 4, 6, 7, 9, 10, 11})
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stamped[k]))) << stamped;
  EXPECT_EQ(stamped.substr(2, 1) + stamped.substr(5, 1) + stamped.substr(8, 1), "::.");
  EXPECT_EQ(stamped.substr(12), " decoded frame");
  std::string t = line_text(lines[1]);
  EXPECT_EQ(t.size(), 1023u);
  EXPECT_EQ(t.substr(13), std::string(1010, 'z'));
}

TEST_F(TraceTest, LevelGateNeedsALevelAboveTheMessage) {
  EXPECT_TRUE(bt_trace_enabled(BT_TRACE_LEVEL_DEBUG, TRACE_TYPE_DEBUG));
  EXPECT_FALSE(bt_trace_enabled(BT_TRACE_LEVEL_EVENT, TRACE_TYPE_DEBUG));
  EXPECT_TRUE(bt_trace_enabled(BT_TRACE_LEVEL_ERROR, TRACE_LAYER_BTM | TRACE_TYPE_ERROR));
  EXPECT_FALSE(bt_trace_enabled(BT_TRACE_LEVEL_NONE, TRACE_TYPE_ERROR));
}

TEST_F(TraceTest, SysSetTraceLevelReadsAndSkipsIdsWithoutSetter) {
  L2CA_SetTraceLevel(4);
  // The 255 is replaced by the level read, here 4. Ids 25 and 8 have no setter, so their levels
  // stay as given and they log nothing. Id 0 ends the list.
  tBTTRC_LEVEL pairs[] = {{4, 255}, {25, 3}, {8, 3}, {0, 0}};
  BTA_SysSetTraceLevel(pairs);
  EXPECT_EQ(pairs[0].level, 4);
  EXPECT_EQ(L2CA_SetTraceLevel(255), 4);
  EXPECT_EQ(pairs[1].level, 3);
  EXPECT_EQ(pairs[2].level, 3);
  auto lines = tree_.log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0][0], 'D');
  EXPECT_EQ(line_text(lines[0]), "BTA_SysSetTraceLevel( id:4, level:255 ): setting/reading");
}

TEST_F(TraceTest, EveryIdReachesItsRowsSetter) {
  // Expected setter per id, written out from the trace-id table; null: no row or no setter.
  auto expected = [](int id) -> tBTTRC_SET_TRACE_LEVEL * {
    if (id >= 2 && id <= 3) return BTU_SetTraceLevel;
    if (id == 4) return L2CA_SetTraceLevel;
    if (id >= 5 && id <= 6) return PORT_SetTraceLevel;
    if (id == 7) return OBX_SetTraceLevel;
    if (id == 9) return AVDT_SetTraceLevel;
    if (id == 10) return AVRC_SetTraceLevel;
    if (id == 13) return A2D_SetTraceLevel;
    if (id == 14) return BIP_SetTraceLevel;
    if (id == 15) return BNEP_SetTraceLevel;
    if (id == 16) return BPP_SetTraceLevel;
    if (id >= 17 && id <= 22) return BTM_SetTraceLevel;
    if (id == 23) return DUN_SetTraceLevel;
    if (id == 28) return GAP_SetTraceLevel;
    if (id == 29) return GOEP_SetTraceLevel;
    if (id == 33) return PAN_SetTraceLevel;
    if (id == 35) return SDP_SetTraceLevel;
    if (id >= 40 && id <= 61) return BTAPP_SetTraceLevel;
    return nullptr;
  };
  for (int id = 1; id <= 70; ++id) {
    if (id == BTTRC_ID_PROTOCOL) continue;
    tBTTRC_SET_TRACE_LEVEL *f = expected(id);
    // Start from 1, a value that want never takes (it runs from 2 to 5), so reading want back
    // proves that this id reached the setter. Neighbouring ids that share a setter also get
    // different levels.
    if (f) f(1);
    uint8_t want = static_cast<uint8_t>(id % 4 + 2);
    tBTTRC_LEVEL pairs[] = {{static_cast<uint8_t>(id), want}, {0, 0}};
    BTA_SysSetTraceLevel(pairs);
    EXPECT_EQ(pairs[0].level, want) << "id " << id;
    if (f) {
      EXPECT_EQ(f(255), want) << "id " << id;
    }
  }
  size_t rows = 0;
  while (bttrc_set_level_map[rows].trc_name != nullptr) ++rows;
  EXPECT_EQ(rows, 21u);
  EXPECT_EQ(rows + 1, BTTRC_MAP_SIZE);
}

TEST_F(TraceTest, ProtocolTraceSwitch) {
  struct Case {
    uint8_t level;
    uint8_t mode;
    uint32_t mask;
  };
  // The rows run in order on the same globals with no reset between them, so the last row expects
  // exactly what the row before it left.
  const Case cases[] = {
      {2, 5, 0x00000003}, {0, 1, 0x00000003}, {1, 5, 0x00000003}, {3, 5, 0xFFFFFFFD},
      {200, 5, 0xFFFFFFFD}, {255, 5, 0xFFFFFFFD},  // 255 changes nothing
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ZOR_SetProtocolTrace(c.level), c.level);
    EXPECT_EQ(zor_target_mode, c.mode) << int(c.level);
    EXPECT_EQ(zor_proto_trace_mask, c.mask) << int(c.level);
  }
  tBTTRC_LEVEL pairs[] = {{62, 0}, {0, 0}};
  BTA_SysSetTraceLevel(pairs);
  EXPECT_EQ(zor_target_mode, 1);
}

TEST_F(TraceTest, SettersKeepTheirLevelAnd255ReadsIt) {
  EXPECT_EQ(BTAPP_SetTraceLevel(5), 5);
  EXPECT_EQ(appl_trace_level, 5);
  EXPECT_EQ(BTAPP_SetTraceLevel(255), 5);
  EXPECT_EQ(BTU_SetTraceLevel(0), 0);
  EXPECT_EQ(BTU_SetTraceLevel(255), 0);
}

TEST_F(TraceTest, InitTraceLevelsKeepsDefaultsWithoutTheApplicationProperty) {
  L2CA_SetTraceLevel(2);
  ASSERT_EQ(property_set("service.zelk.bt.TRC_L2CAP", "5"), 0);
  ZOR_InitTraceLevels();
  EXPECT_EQ(L2CA_SetTraceLevel(255), 2);
  EXPECT_TRUE(tree_.log_contains("D/(")) << tree_.log();
  EXPECT_TRUE(tree_.log_contains("): [bttrc] using compile default trace settings"));

  // The L2CAP property from the first round is still set, so adding the application property is
  // what makes its 5 take effect. The log is cleared because the first round's default message
  // would fail the last check.
  tree_.clear_log();
  ASSERT_EQ(property_set("service.zelk.bt.TRC_BTAPP", "4"), 0);
  ZOR_InitTraceLevels();
  EXPECT_EQ(L2CA_SetTraceLevel(255), 5);
  EXPECT_EQ(appl_trace_level, 4);
  EXPECT_FALSE(tree_.log_contains("using compile default"));
}

}  // namespace
