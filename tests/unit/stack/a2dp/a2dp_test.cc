// A2DP: start-up state, trace level, the search types' layout, and codec element edges.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "a2d_int.h"

namespace {

// Checks the A2DP layer's global state and its codec element code. The first tests work on the
// shared control block a2d_cb, so each runs A2D_Init before it checks a value. The static_asserts
// pin the layout of two structs at build time. The codec tests need no set-up: they hand literal
// fields or bytes to the builders and parsers and compare the status and the output.
TEST(A2dInit, ClearsTheSearchAndSetsLevelAndVersion) {
  int dummy_db;
  a2d_cb.find_cback = [](BOOLEAN, tA2D_SERVICE *) {};
  a2d_cb.p_db = reinterpret_cast<tSDP_DISCOVERY_DB *>(&dummy_db);
  a2d_cb.uuid_to_find = 0x110B;
  a2d_cb.trace_level = 5;
  a2d_cb.avdt_sdp_ver = 0x0100;
  A2D_Init();
  EXPECT_EQ(a2d_cb.find_cback, nullptr);
  EXPECT_EQ(a2d_cb.p_db, nullptr);
  EXPECT_EQ(a2d_cb.uuid_to_find, 0);
  EXPECT_EQ(a2d_cb.trace_level, 2);
  EXPECT_EQ(a2d_cb.avdt_sdp_ver, 0x0102);
}

TEST(A2dTrace, LevelLivesInTheControlBlockAnd255ReadsIt) {
  A2D_Init();
  EXPECT_EQ(A2D_SetTraceLevel(255), 2);
  EXPECT_EQ(A2D_SetTraceLevel(5), 5);
  EXPECT_EQ(a2d_cb.trace_level, 5);
  EXPECT_EQ(A2D_SetTraceLevel(255), 5);
  // Zero is a level to set, not a query; 255 reads the level back without being stored.
  EXPECT_EQ(A2D_SetTraceLevel(0), 0);
  EXPECT_EQ(TRACE_GET_LAYER(TRACE_LAYER_A2D), 0x21u);
}

TEST(A2dSdpVersion, LaterRecordsAdvertiseTheVersionSet) {
  A2D_Init();
  a2d_set_avdt_sdp_ver(0x0103);
  EXPECT_EQ(a2d_cb.avdt_sdp_ver, 0x0103);
  // A second A2D_Init puts 0x0102 back, so a version set before initialising is lost.
  A2D_Init();
  EXPECT_EQ(a2d_cb.avdt_sdp_ver, 0x0102);
}

// The search's records in their order: the count before the database pointer.
static_assert(offsetof(tA2D_SDP_DB_PARAMS, db_len) < offsetof(tA2D_SDP_DB_PARAMS, num_attr));
// Neighbours are compared pair by pair, so each chain fixes the order of the whole struct.
static_assert(offsetof(tA2D_SDP_DB_PARAMS, num_attr) < offsetof(tA2D_SDP_DB_PARAMS, p_db));
static_assert(offsetof(tA2D_SDP_DB_PARAMS, p_db) < offsetof(tA2D_SDP_DB_PARAMS, p_attrs));
static_assert(offsetof(tA2D_SERVICE, service_len) < offsetof(tA2D_SERVICE, provider_len));
static_assert(offsetof(tA2D_SERVICE, provider_len) < offsetof(tA2D_SERVICE, p_service_name));
static_assert(offsetof(tA2D_SERVICE, p_service_name) < offsetof(tA2D_SERVICE, p_provider_name));
static_assert(offsetof(tA2D_SERVICE, p_provider_name) < offsetof(tA2D_SERVICE, features));
static_assert(offsetof(tA2D_SERVICE, features) < offsetof(tA2D_SERVICE, avdt_version));

TEST(A2dCodec, BuilderFieldLimits) {
  // Nine bytes hold the longest element built here: a length byte of 8 and the 8 bytes it counts.
  uint8_t out[9];
  struct {
    const char *name;
    tA2D_M12_CIE m12;
    tA2D_STATUS want;
  } m12[] = {
      {"all fields at their widest", {0xE0, 1, 0x0F, 1, 0x3F, 1, 0x7FFF}, A2D_SUCCESS},
      {"mode above 0x0F", {0x20, 0, 0x10, 0, 0x01, 0, 1}, A2D_INVALID_PARAMS},
      {"frequency above 0x3F", {0x20, 0, 0x01, 0, 0x40, 0, 1}, A2D_INVALID_PARAMS},
  };
  for (const auto &r : m12) EXPECT_EQ(A2D_BldM12Info(0, &r.m12, out), r.want) << r.name;
  EXPECT_EQ(A2D_BldM12Info(0, nullptr, out), A2D_INVALID_PARAMS);
  EXPECT_EQ(A2D_BldM12Info(0, &m12[0].m12, nullptr), A2D_INVALID_PARAMS);

  struct {
    const char *name;
    tA2D_M24_CIE m24;
    tA2D_STATUS want;
  } m24[] = {
      {"all fields at their widest", {0xF0, 0xFFF0, 0x0C, 1, 0x7FFFFF}, A2D_SUCCESS},
      {"channel bit outside 0x0C", {0x80, 0x0800, 0x02, 0, 1}, A2D_INVALID_PARAMS},
  };
  for (const auto &r : m24) EXPECT_EQ(A2D_BldM24Info(0, &r.m24, out), r.want) << r.name;
  EXPECT_EQ(A2D_BldM24Info(0, nullptr, out), A2D_INVALID_PARAMS);
  // 0xFFF0 fills the fifth byte and the high half of the sixth, where 0x0C joins it: 0xF0 | 0x0C =
  // 0xFC. The flag 1 becomes the top bit above the 23-bit 0x7FFFFF, giving the last three 0xFF
  // bytes.
  const uint8_t widest[9] = {8, 0, 2, 0xF0, 0xFF, 0xFC, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(A2D_BldM24Info(0, &m24[0].m24, out), A2D_SUCCESS);
  EXPECT_EQ(0, std::memcmp(out, widest, 9));
}

TEST(A2dCodec, ParserEdges) {
  // The last two bytes of each row are the minimum and maximum bitpool. With 251 and 250 the
  // maximum is below the minimum, and that fault is returned although 251 is out of range too, so
  // the maximum is judged first.
  struct {
    const char *name;
    uint8_t elem[7];
    BOOLEAN caps;
    tA2D_STATUS want;
  } sbc[] = {
      {"max below min is a max-bitpool fault", {6, 0, 0, 0x21, 0x15, 40, 30}, FALSE, A2D_BAD_MAX_BITPOOL},
      {"both bitpools out: the max is reported", {6, 0, 0, 0x21, 0x15, 1, 251}, FALSE, A2D_BAD_MAX_BITPOOL},
      {"min 251 with max 250", {6, 0, 0, 0x21, 0x15, 251, 250}, TRUE, A2D_BAD_MAX_BITPOOL},
      {"bitpool fault after every field passes", {6, 0, 0, 0x21, 0x15, 1, 50}, TRUE, A2D_BAD_MIN_BITPOOL},
      {"no subband bit", {6, 0, 0, 0x21, 0x11, 2, 50}, FALSE, A2D_BAD_SUBBANDS},
  };
  for (const auto &r : sbc) {
    tA2D_SBC_CIE c{};
    EXPECT_EQ(A2D_ParsSbcInfo(&c, r.elem, r.caps), r.want) << r.name;
  }
  const uint8_t m12_wrong[7] = {6, 0, 0, 0x22, 0x02, 0x00, 0x01};
  tA2D_M12_CIE m{};
  EXPECT_EQ(A2D_ParsM12Info(&m, m12_wrong, TRUE), A2D_WRONG_CODEC);
  // The element is still the wrong codec, so this result shows that the null pointer is checked
  // first.
  EXPECT_EQ(A2D_ParsM12Info(nullptr, m12_wrong, TRUE), A2D_INVALID_PARAMS);
  // Here the codec byte 2 is right and the length is 6 instead of 8; a wrong length gives the same
  // status as a wrong codec.
  const uint8_t m24_wrong[9] = {6, 0, 2, 0x80, 0x08, 0x04, 0x01, 0x00, 0x00};
  tA2D_M24_CIE a{};
  EXPECT_EQ(A2D_ParsM24Info(&a, m24_wrong, TRUE), A2D_WRONG_CODEC);
  EXPECT_EQ(A2D_ParsM24Info(&a, nullptr, TRUE), A2D_INVALID_PARAMS);
}

TEST(A2dCodec, PayloadHeaderFillsNothingWithoutEveryPointer) {
  const uint8_t h = 0x80 | 0x40 | 0x20 | 0x0F;
  // 7 is neither TRUE, FALSE nor the count 15, so any write shows.
  BOOLEAN frag = 7, start = 7, last = 7;
  uint8_t num = 7;
  A2D_ParsSbcMplHdr(&h, &frag, &start, nullptr, &num);
  EXPECT_EQ(frag, 7);
  EXPECT_EQ(start, 7);
  EXPECT_EQ(num, 7);
  A2D_ParsSbcMplHdr(nullptr, &frag, &start, &last, &num);
  EXPECT_EQ(frag, 7);
  A2D_ParsSbcMplHdr(&h, &frag, &start, &last, &num);
  EXPECT_EQ(frag, TRUE);
  EXPECT_EQ(start, TRUE);
  EXPECT_EQ(last, TRUE);
  EXPECT_EQ(num, 15);
  uint8_t out = 0;
  A2D_BldSbcMplHdr(&out, FALSE, TRUE, FALSE, 16);  // 16 frames do not fit in four bits
  // 16 is 0x10, whose low four bits are 0, so just the start flag 0x40 remains; unmasked, the
  // result would be 0x50.
  EXPECT_EQ(out, 0x40);
}

}  // namespace
