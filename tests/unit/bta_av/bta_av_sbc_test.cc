// The SBC configuration checks against a capability and a preference.
#include <gtest/gtest.h>

#include <vector>

#include "bta_av_api.h"

namespace {

// 44.1 and 48 kHz, every mode, block length, subband count and allocation, bitpool 2-53.
constexpr tA2D_SBC_CIE kCap = {0x30, 0x0F, 0xF0, 0x0C, 0x03, 53, 2};
// 44.1 kHz, joint stereo, 16 blocks, 8 subbands, loudness, bitpool 2-53.
constexpr tA2D_SBC_CIE kPref = {0x20, 0x01, 0x10, 0x04, 0x01, 53, 2};

TEST(SbcCfgInCap, FirstFieldOutsideTheCapabilityGivesTheResult) {
  struct Row {
    std::vector<UINT8> cfg;
    UINT8 result;
  };
  const Row rows[] = {
      {{6, 0, 0, 0x21, 0x15, 2, 53}, 0},
      {{6, 0, 0, 0x28, 0x15, 2, 53}, 0},                   // mono is in the capability
      {{6, 0, 0, 0x81, 0x15, 2, 53}, 0xC4},                // 16 kHz
      {{6, 0, 0, 0x81, 0x15, 2, 60}, 0xC4},                // the frequency before the bitpool
      {{6, 0, 0, 0x21, 0x15, 2, 60}, 0xCE},                // maximum above 53
      {{6, 0, 0, 0x31, 0x15, 2, 53}, A2D_BAD_SAMP_FREQ},   // two frequencies: the parse error
      {{6, 0, 0, 0x21, 0x15, 1, 53}, A2D_BAD_MIN_BITPOOL}, // below the parser's minimum of 2
  };
  for (const Row &r : rows) EXPECT_EQ(bta_av_sbc_cfg_in_cap(r.cfg.data(), &kCap), r.result) << int(r.cfg[3]);
  // Narrow capabilities show the order: channel mode, block length, subbands, allocation, minimum.
  struct Narrow {
    tA2D_SBC_CIE cap;
    UINT8 result;
  };
  const std::vector<UINT8> cfg = {6, 0, 0, 0x21, 0x15, 10, 53};
  const Narrow narrow[] = {
      {{0x20, 0x02, 0x20, 0x08, 0x02, 53, 2}, 0xC6},
      {{0x20, 0x01, 0x20, 0x08, 0x02, 53, 2}, 0xDD},
      {{0x20, 0x01, 0x10, 0x08, 0x02, 53, 2}, 0xC8},
      {{0x20, 0x01, 0x10, 0x04, 0x02, 53, 2}, 0xCA},
      {{0x20, 0x01, 0x10, 0x04, 0x01, 53, 20}, 0xCC},
      {{0x20, 0x01, 0x10, 0x04, 0x01, 53, 10}, 0},
  };
  for (const Narrow &n : narrow) EXPECT_EQ(bta_av_sbc_cfg_in_cap(cfg.data(), &n.cap), n.result);
}

TEST(SbcCfgForCap, PreferenceChosenWithinThePeersBitpools) {
  struct Row {
    UINT8 peer_max;
    UINT8 pref_max;
    UINT8 chosen_max;
  };
  for (const Row r : {Row{250, 53, 53}, Row{250, 0, 250}, Row{40, 53, 40}}) {
    UINT8 info[AVDT_CODEC_SIZE] = {6, 0, 0, 0xFF, 0xFF, 2, r.peer_max};
    tA2D_SBC_CIE pref = kPref;
    pref.max_bitpool = r.pref_max;
    ASSERT_EQ(bta_av_sbc_cfg_for_cap(info, nullptr, &pref), 0);
    const std::vector<UINT8> want = {6, 0, 0, 0x21, 0x15, 2, r.chosen_max};
    EXPECT_EQ(std::vector<UINT8>(info, info + 7), want) << int(r.peer_max) << "/" << int(r.pref_max);
  }
}

TEST(SbcCfgForCap, APeerWithoutThePreferredValueFails) {
  UINT8 info[AVDT_CODEC_SIZE] = {6, 0, 0, 0x1F, 0xFF, 2, 250};  // 48 kHz only
  EXPECT_EQ(bta_av_sbc_cfg_for_cap(info, nullptr, &kPref), 10);
  UINT8 bad[AVDT_CODEC_SIZE] = {5, 0, 0, 0xFF, 0xFF, 2};  // LOSC short: the parse error
  EXPECT_NE(bta_av_sbc_cfg_for_cap(bad, nullptr, &kPref), 0);
  EXPECT_NE(bta_av_sbc_cfg_for_cap(bad, nullptr, &kPref), 10);
}

}  // namespace
