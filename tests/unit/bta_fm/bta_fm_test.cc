// The FM receiver module on the BTA rig: the register accesses it makes reach the FM chip
// model through a runtime ops table; the model's completions and interrupt events come back
// as the device manager would hand them over.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bta_fm_co.h"
#include "bta_fm_int.h"
#include "bta_rig.h"
#include "fm_chip.h"
#include "kit_hex.h"
#include "platform_tree.h"

namespace {

using V = std::vector<std::string>;

struct Env {
  fakectl::FmChip chip;
  std::optional<uint16_t> subversion = 0x410B;  // nullopt: the version cannot be read
  tBTM_VS_EVT_CB *vse = nullptr;
  V reports;
  V calls;
};
Env *env = nullptr;

tBTM_STATUS fake_vsc(UINT16 opcode, UINT8 len, UINT8 *p, tBTM_VSC_CMPL_CB *p_cb) {
  auto r = env->chip.command(opcode, std::span<const uint8_t>(p, len));
  if (!r) return BTM_NO_RESOURCES;
  if (r->answer == fakectl::Answer::kComplete) {
    tBTM_VSC_CMPL c{opcode, static_cast<uint16_t>(r->ret.size()), r->ret.data()};
    p_cb(&c);
  } else if (r->answer == fakectl::Answer::kCmdStatus) {
    UINT8 st = r->status;  // the device manager hands over only the status
    tBTM_VSC_CMPL c{opcode, 1, &st};
    p_cb(&c);
  }
  for (auto &ev : r->then)
    if (env->vse) env->vse(static_cast<UINT8>(ev.params.size()), ev.params.data());
  return BTM_CMD_STARTED;
}
tBTM_STATUS fake_vse(tBTM_VS_EVT_CB *p_cb, BOOLEAN reg) {
  env->calls.push_back(reg ? "vse on" : "vse off");
  env->vse = reg ? p_cb : nullptr;
  return BTM_SUCCESS;
}
tBTM_STATUS fake_version(tBTM_VERSION_INFO *p) {
  if (!env->subversion) return 2;
  p->lmp_subversion = *env->subversion;
  return BTM_SUCCESS;
}
const tBTA_FM_OPS kOps = {fake_vsc, fake_vse, fake_version};

void fm_cb(UINT8 event, tBTA_FM *p) {
  std::string s = std::to_string(event) + " " + std::to_string(p->status);
  if (event == BTA_FM_VOLUME_EVT) s += " " + std::to_string(p->bytes[2] | (p->bytes[3] << 8));
  if (event == BTA_FM_MUTE_AUD_EVT) s += " " + std::to_string(p->bytes[1]);
  UINT16 f = static_cast<UINT16>(p->bytes[2] | (p->bytes[3] << 8));
  switch (event) {
    case BTA_FM_SEARCH_EVT:  // no status: RSSI, frequency, COS
      s = "17 " + std::to_string(f) + " r" + std::to_string(p->bytes[0]);
      if (p->bytes[4] != 0) s += " c" + std::to_string(INT8(p->bytes[4]));
      break;
    case BTA_FM_SEARCH_CMPL_EVT: s += " " + std::to_string(f); break;
    case BTA_FM_AUD_MODE_EVT:
    case BTA_FM_SCAN_STEP_EVT:
    case BTA_FM_AUD_PATH_EVT:
    case BTA_FM_SET_DEEMPH_EVT:
    case BTA_FM_SET_REGION_EVT:
    case BTA_FM_RDS_TYPE_EVT:
    case BTA_FM_NFL_EVT: s += " " + std::to_string(p->bytes[1]); break;
    case BTA_FM_RDS_MODE_EVT: s += " " + std::to_string(p->bytes[1]) + std::to_string(p->bytes[2]); break;
    case BTA_FM_AUD_DATA_EVT:
      s += " r" + std::to_string(p->bytes[1]) + " m" + std::to_string(p->bytes[2]);
      break;
    case BTA_FM_AF_JMP_EVT: s += " r" + std::to_string(p->bytes[1]) + " " + std::to_string(f); break;
    default: break;
  }
  env->reports.push_back(s);
}

// "W05 5D 00" for a write, "R4D 01" for a read.
V accesses(const fakectl::FmChip &chip, size_t from = 0) {
  V v;
  for (size_t i = from; i < chip.accesses().size(); ++i) {
    const auto &a = chip.accesses()[i];
    char reg[8];
    std::snprintf(reg, sizeof(reg), "%c%02X", a.read ? 'R' : 'W', a.reg);
    v.push_back(std::string(reg) + " " + kit::hex(a.data));
  }
  return v;
}

class BtaFm : public ::testing::Test {
 protected:
  void SetUp() override {
    env = &env_;
    std::memset(&bta_fm_cb, 0, sizeof(bta_fm_cb));
    bta_fm_co_rec = {};
    bta_fm_set_ops(&kOps);
  }
  void TearDown() override {
    ASSERT_TRUE(rig_.settle());
    EXPECT_TRUE(rig_.pools_as_found());
    bta_fm_set_ops(nullptr);
    env = nullptr;
  }
  // Enable and let the 100 ms delay pass (the timer service ages on 1000 ms updates).
  void enable(UINT8 features) {
    BTA_FmEnable(features, fm_cb, 1);
    ASSERT_TRUE(rig_.settle());
    ASSERT_TRUE(rig_.tick(10));
  }
  PlatformTree tree_;
  bta_rig::Rig rig_;
  Env env_;
};

// Enable: power (3 with RDS or RBDS, else 1), then after the delay the RDS type, the band
// by chip version and region, the PCM route read and the audio control with its report.
TEST_F(BtaFm, EnableByChipAndRegion) {
  struct Case {
    const char *what;
    std::optional<uint16_t> chip;
    UINT8 features;
    V seq;
  } cases[] = {
      {"0x410B region 0 RDS", 0x410B, 0x10, {"W00 03", "W02 02", "W01 02", "R4D 01", "W05 5D 00"}},
      {"0x410B region 1", 0x410B, 0x01, {"W00 01", "W02 02", "W01 02", "R4D 01", "W05 1D 00"}},
      {"0x2222 region 2", 0x2222, 0x02, {"W00 01", "W02 02", "W01 03", "R4D 01", "W05 1D 00"}},
      {"other region 0 RBDS", 0x1234, 0x20, {"W00 03", "W02 03", "WFB 00 00 00 00", "W01 02", "R4D 01", "W05 5D 00"}},
      {"other region 2", 0x1234, 0x02, {"W00 01", "W02 02", "WFB 00 00 00 00", "W01 03", "R4D 01", "W05 1D 00"}},
      {"other region 3", 0x1234, 0x03, {"W00 01", "W02 02", "WFB E0 AB 08 07", "R4D 01", "W05 5D 00"}},
      {"other region 4 RDS", 0x1234, 0x14, {"W00 03", "W02 02", "WFB E0 AB E0 2E", "R4D 01", "W05 5D 00"}},
      {"no version: other", std::nullopt, 0x04, {"W00 01", "W02 02", "WFB E0 AB E0 2E", "R4D 01", "W05 5D 00"}},
      {"region 7 taken as 0", 0x410B, 0x07, {"W00 01", "W02 02", "W01 02", "R4D 01", "W05 5D 00"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    env_ = Env{};
    env_.subversion = c.chip;
    std::memset(&bta_fm_cb, 0, sizeof(bta_fm_cb));
    BTA_FmEnable(c.features, fm_cb, 1);
    ASSERT_TRUE(rig_.settle());
    EXPECT_EQ(accesses(env_.chip), V{"W00 " + c.seq[0].substr(4)}) << "only power before the delay";
    EXPECT_EQ(bta_fm_cb.state, BTA_FM_BUSY_ST);
    ASSERT_TRUE(rig_.tick(10));
    EXPECT_EQ(accesses(env_.chip), c.seq);
    EXPECT_EQ(env_.reports, V{"0 0"});
    EXPECT_EQ(env_.calls, V{"vse on"});
    EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
    EXPECT_EQ(bta_fm_cb.pending_evt, 0xFF);
  }
}

// Disable: the PCM route bit cleared only when set, audio muted, power off, the report,
// the vendor-event callback gone and the control block back to idle.
TEST_F(BtaFm, DisableClearsPcmRouteWhenSet) {
  for (UINT8 pcm : {UINT8(0x81), UINT8(0x01)}) {
    SCOPED_TRACE(pcm);
    env_ = Env{};
    std::memset(&bta_fm_cb, 0, sizeof(bta_fm_cb));
    UINT8 w[] = {0x4D, 0x00, pcm};
    env_.chip.command(0xFC15, w);
    enable(0);
    size_t from = env_.chip.accesses().size();
    BTA_FmDisable();
    ASSERT_TRUE(rig_.settle());
    V want = pcm & 0x80 ? V{"W4D 01", "W05 02 00", "W00 00"} : V{"W05 02 00", "W00 00"};
    EXPECT_EQ(accesses(env_.chip, from), want);
    EXPECT_EQ(env_.reports, (V{"0 0", "1 0"}));
    EXPECT_EQ(env_.calls, (V{"vse on", "vse off"}));
    EXPECT_EQ(bta_fm_cb.state, BTA_FM_IDLE_ST);
    EXPECT_EQ(bta_fm_cb.enabled, 0);
  }
}

// A failed access flushes the queue and the request reports 9; an unchecked write is not
// examined, a failed write of 0xFC is ignored.
TEST_F(BtaFm, FailedAccessFlushesAndReportsNine) {
  struct Case {
    const char *what;
    fakectl::FmFaultRule fault;
    const char *report;
    size_t accesses;  // made in all
  } cases[] = {
      {"wrong echo on the last", {0x05, {}, {}, fakectl::FmFault::kWrongReg}, "0 9", 5},
      {"timeout status", {0x02, {}, {}, fakectl::FmFault::kStatus, 0x1F}, "0 9", 2},
      {"other status, unchecked", {0x02, {}, {}, fakectl::FmFault::kStatus, 0x0C}, "0 9", 2},
      {"command status answer", {0x4D, {}, {}, fakectl::FmFault::kCmdStatus, 0x01}, "0 9", 4},
      {"direction echo on a read", {0x4D, {}, {}, fakectl::FmFault::kWrongDir}, "0 9", 4},
      {"direction echo unchecked", {0x02, {}, {}, fakectl::FmFault::kWrongDir}, "0 0", 5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    env_ = Env{};
    std::memset(&bta_fm_cb, 0, sizeof(bta_fm_cb));
    env_.chip.add_fault(c.fault);
    enable(0);
    EXPECT_EQ(env_.reports, V{c.report});
    EXPECT_EQ(env_.chip.accesses().size(), c.accesses);
    EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
    EXPECT_TRUE(bta_fm_vcmd_empty());
  }
}

// Busy answers and the one deferral slot: during enable a second enable is busy; the
// first request is deferred and runs after, the next one while it waits gets 10; a
// disable replaces the waiting request.
TEST_F(BtaFm, DeferralKeepsTheLastRequest) {
  BTA_FmEnable(0, fm_cb, 1);
  ASSERT_TRUE(rig_.settle());
  BTA_FmEnable(0, fm_cb, 1);
  BTA_FmVolumeControl(100);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_QUEUE_ST);
  BTA_FmMute(TRUE);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(env_.reports, (V{"0 10", "6 10 0"})) << "in QUEUE only a disable is deferred";
  env_.reports.clear();
  ASSERT_TRUE(rig_.tick(10));
  EXPECT_EQ(env_.reports, (V{"0 0", "16 0 100"}));
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
  // A disable in QUEUE replaces the waiting request.
  env_.reports.clear();
  BTA_FmMute(TRUE);
  BTA_FmVolumeControl(7);
  BTA_FmDisable();
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(env_.reports, (V{"6 0 1", "1 0"})) << "the replaced volume request is gone";
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_IDLE_ST);
}

// Volume: 256 is written and read back, 257 is refused at once; mute to the same value
// reports at once.
TEST_F(BtaFm, VolumeAndMute) {
  enable(0);
  env_.reports.clear();
  size_t from = env_.chip.accesses().size();
  BTA_FmVolumeControl(256);
  ASSERT_TRUE(rig_.settle());
  BTA_FmVolumeControl(257);
  ASSERT_TRUE(rig_.settle());
  BTA_FmMute(FALSE);
  ASSERT_TRUE(rig_.settle());
  BTA_FmMute(TRUE);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(env_.reports, (V{"16 0 256", "16 5 256", "6 0 0", "6 0 1"}));
  EXPECT_EQ(accesses(env_.chip, from), (V{"WF8 00 01", "RF8 02", "W05 5F 00"}));
}

// Completions the module must read within their length, and vendor events it must ignore.
TEST_F(BtaFm, ShortCompletionsAndEmptyEvents) {
  enable(0);
  env_.reports.clear();
  struct Case {
    const char *what;
    std::vector<UINT8> params;
  } cases[] = {{"nothing", {}}, {"status only", {0x00}}, {"two bytes", {0x00, 0xF8}}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    BTA_FmVolumeControl(3);
    ASSERT_TRUE(rig_.settle());
    // The chip answered the write; a stray short completion now meets the read.
    rig_.on_btu([&] {
      tBTM_VSC_CMPL cm{0xFC15, static_cast<UINT16>(c.params.size()), c.params.data()};
      bta_fm_i2c_cback(&cm);
    });
    EXPECT_TRUE(bta_fm_vcmd_empty());
  }
  rig_.on_btu([] {
    bta_fm_i2c_cback(nullptr);
    bta_fm_rcv_intrp_cback(0, nullptr);
    UINT8 other = 0x07;
    bta_fm_rcv_intrp_cback(1, &other);
  });
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
}

TEST(BtaFmNames, RegisterAndEventNames) {
  EXPECT_STREQ(bta_fm_dbg_reg_code(0x0F), "I2C_FM_REG_RSSI");
  EXPECT_STREQ(bta_fm_dbg_reg_code(0xFD), "??? Uknown register ???");
  EXPECT_STREQ(bta_fm_evt_code(BTA_FM_VSC_EVT), "BTA_FM_VSC_EVT");
  EXPECT_STREQ(bta_fm_evt_code(0x1F25), "unknown FM event code");
  EXPECT_STREQ(bta_fm_state_code(7), "unknown FM state code");
  EXPECT_EQ(bta_fm_to_chip(8750), 23500);
  EXPECT_EQ(bta_fm_to_api(44000), 10800);
}

}  // namespace

namespace {

std::vector<fakectl::FmStation> one_station() {
  std::string err;
  auto b = fakectl::parse_fm_band("88.10 70 25 0 1 C201\n", &err);
  return b ? *b : std::vector<fakectl::FmStation>{};
}

// Tune: the frequency, the interrupt mask with the 15 s guard, the start; the interrupt
// read, the mask restored, RSSI and frequency read and reported.
TEST_F(BtaFm, TuneReportsRssiAndFrequency) {
  env_.chip.set_band(one_station());
  enable(0);
  env_.reports.clear();
  size_t from = env_.chip.accesses().size();
  BTA_FmTuneFreq(8810);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(accesses(env_.chip, from), (V{"W0A 24 5E", "R12 02", "W10 03 00", "W09 01", "R12 02", "W10 00 00",
                                          "R0F 01", "R0A 02"}));
  EXPECT_EQ(env_.reports, V{"4 0"});
  EXPECT_EQ(bta_fm_cb.rssi, 58);
  EXPECT_EQ(bta_fm_cb.cur_freq, 24100);
  EXPECT_EQ(bta_fm_cb.flags & 0x10, 0x10) << "tuned";
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
}

// Outside the band, or below 64 MHz: status 8 at once, no access, the frequency kept.
TEST_F(BtaFm, TuneOutOfBandIsRefused) {
  struct Case {
    UINT8 region;
    UINT16 freq;
  } cases[] = {{0, 6399}, {0, 8740}, {0, 10810}, {2, 9010}, {3, 6570}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.freq);
    env_ = Env{};
    std::memset(&bta_fm_cb, 0, sizeof(bta_fm_cb));
    enable(c.region);
    env_.reports.clear();
    size_t from = env_.chip.accesses().size();
    BTA_FmTuneFreq(c.freq);
    ASSERT_TRUE(rig_.settle());
    EXPECT_EQ(accesses(env_.chip, from), V{});
    EXPECT_EQ(env_.reports, V{"4 8"});
  }
  // The band's own limits are inside it.
  for (UINT16 f : {UINT16(6580), UINT16(10800)}) {
    env_.reports.clear();
    BTA_FmTuneFreq(f);
    ASSERT_TRUE(rig_.settle());
    EXPECT_EQ(env_.reports, V{"4 0"}) << f;
  }
}

// No interrupt: after the 15 s guard the tune reports 7 with what the chip reads.
TEST_F(BtaFm, TuneWithoutInterruptTimesOut) {
  env_.chip.set_band(one_station());
  env_.chip.add_fault({0x09, {}, {}, fakectl::FmFault::kNoIntr});
  enable(0);
  env_.reports.clear();
  BTA_FmTuneFreq(8810);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(env_.reports, V{});
  ASSERT_TRUE(rig_.tick(140));
  EXPECT_EQ(env_.reports, V{}) << "not before 15 s";
  ASSERT_TRUE(rig_.tick(20));
  EXPECT_EQ(env_.reports, V{"4 7"});
  EXPECT_EQ(bta_fm_cb.flags & 0x10, 0) << "not tuned";
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
}

}  // namespace

namespace {

// Flags already up when a tune starts are read by the mask write's own read and dropped
// once; a stray interrupt while nothing runs reads the flags and changes nothing.
TEST_F(BtaFm, StaleFlagsAndStrayInterrupts) {
  env_.chip.set_band(one_station());
  enable(0);
  env_.reports.clear();
  env_.chip.raise(fakectl::kFmFlagFail);  // masked: no event, the flag waits
  BTA_FmTuneFreq(8810);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(env_.reports, V{"4 0"}) << "the stale fail flag was not taken for this tune";
  size_t from = env_.chip.accesses().size();
  rig_.on_btu([] {
    UINT8 ev[] = {0x08};
    env->vse(1, ev);
  });
  EXPECT_EQ(accesses(env_.chip, from), V{"R12 02"});
  EXPECT_EQ(env_.reports, V{"4 0"});
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
}

}  // namespace

namespace {

// The ring holds 31 accesses; one more fails the request with 9 and the request still
// reports once the queued ones are answered.
TEST_F(BtaFm, FullRingFailsTheRequest) {
  enable(0);
  env_.reports.clear();
  size_t from = env_.chip.accesses().size();
  rig_.on_btu([] {
    bta_fm_cb.state = BTA_FM_BUSY_ST;
    bta_fm_cb.pending_evt = BTA_FM_VOLUME_EVT;
    for (int i = 0; i < 39; ++i) bta_fm_vnd_cmd_write_1b(0x14, static_cast<UINT8>(i), 0);
    bta_fm_vnd_cmd_write_1b(0x14, 39, BTA_FM_CHECKED_REPORT);
  });
  EXPECT_EQ(env_.chip.accesses().size() - from, 31u);
  EXPECT_EQ(env_.chip.reg(0x14), 30u) << "the last one that fitted";
  EXPECT_EQ(env_.reports, V{"16 9 0"});
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
}

}  // namespace

namespace {

std::vector<fakectl::FmStation> band_of(const char *text) {
  std::string err;
  auto b = fakectl::parse_fm_band(text, &err);
  EXPECT_TRUE(b.has_value()) << err;
  return b ? *b : std::vector<fakectl::FmStation>{};
}

constexpr const char *kThree = "88.10 70 25 0 1 C201\n98.10 60 25 0 0 C202\n107.90 65 25 0 1 C203\n";

class BtaFmSearch : public BtaFm {
 protected:
  // Enabled and tuned to freq, reports and accesses so far forgotten.
  void start_at(const char *band, UINT16 freq, UINT8 features = 0) {
    env_.chip.set_band(band_of(band));
    enable(features);
    BTA_FmTuneFreq(freq);
    ASSERT_TRUE(rig_.settle());
    env_.reports.clear();
    from_ = env_.chip.accesses().size();
  }
  V made() const { return accesses(env_.chip, from_); }
  size_t from_ = 0;
};

// A seek stops on the next station in its direction; past a band edge it goes on from the
// other edge; finding nothing it stops at the band limit with status 2.
TEST_F(BtaFmSearch, SeekUpAndDownWrapsAtTheEdges) {
  struct Case {
    UINT16 from;
    UINT8 mode;
    V reports;
  } cases[] = {
      {9810, BTA_FM_SCAN_UP, {"17 10790 r63", "3 0 10790"}},
      {9810, BTA_FM_SCAN_DOWN, {"17 8810 r58", "3 0 8810"}},
      {10800, BTA_FM_SCAN_UP, {"17 8810 r58", "3 0 8810"}},
      {8750, BTA_FM_SCAN_DOWN, {"17 10790 r63", "3 0 10790"}},
      {10790, BTA_FM_SCAN_UP, {"3 2 10800"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " mode " + std::to_string(c.mode));
    env_ = Env{};
    std::memset(&bta_fm_cb, 0, sizeof(bta_fm_cb));
    start_at(kThree, c.from);
    BTA_FmSearchFreq(c.mode, 0, nullptr);
    ASSERT_TRUE(rig_.settle());
    EXPECT_EQ(env_.reports, c.reports);
    EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
    EXPECT_EQ(env_.chip.reg(0x05) & 0x0002, 0u) << "unmuted after the search";
  }
}

// The search set-up: muted, single-station method read back, the threshold with the
// direction bit; a threshold of 0 comes from the noise floor (93 - 10, less 9 more in
// audio mode 1); the criteria set beforehand are written.
TEST_F(BtaFmSearch, SetUpRegistersAndThreshold) {
  start_at(kThree, 9810);
  UINT8 snr = 20, cos = 12;
  EXPECT_EQ(BTA_FmSetSchCriteria(1, &snr), 0);
  EXPECT_EQ(BTA_FmSetSchCriteria(2, &cos), 0);
  BTA_FmSearchFreq(BTA_FM_SCAN_UP, 0, nullptr);
  ASSERT_TRUE(rig_.settle());
  V want = {"W05 5F 00", "WFC 00", "RFC 01", "W08 14", "WDE 0C", "W05 5F 00", "WFE 00", "W07 D3",
            "W0A 98 85", "R12 02", "W10 03 00", "W09 02"};
  V got = made();
  got.resize(want.size());
  EXPECT_EQ(got, want);
  BTA_FmSetAudioMode(1);
  ASSERT_TRUE(rig_.settle());
  from_ = env_.chip.accesses().size();
  BTA_FmSearchFreq(BTA_FM_SCAN_UP, 0, nullptr);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(env_.chip.reg(0x07), 0x80u | 74) << "audio mode 1";
  BTA_FmSearchFreq(BTA_FM_SCAN_DOWN, 70, nullptr);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(env_.chip.reg(0x07), 70u) << "a given threshold, downward";
  BTA_FmSearchFreq(BTA_FM_SCAN_DOWN, 0xC5, nullptr);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(env_.chip.reg(0x07), 0x45u) << "a threshold of 8 bits does not turn the search up";
  // Criteria out of range are refused and change nothing.
  UINT8 bad = 32;
  EXPECT_EQ(BTA_FmSetSchCriteria(1, &bad), 5);
  EXPECT_EQ(BTA_FmSetSchCriteria(3, &snr), 5);
  EXPECT_EQ(BTA_FmSetSchCriteria(1, nullptr), 5);
  EXPECT_EQ(bta_fm_cb.snr_crit, 20);
}

// A full scan reports every station in turn, ends at the band's upper limit and completes
// with status 0.
TEST_F(BtaFmSearch, ScanReportsEachStation) {
  start_at(kThree, 9000);
  BTA_FmSearchFreq(BTA_FM_SCAN_FULL, 0, nullptr);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(env_.reports, (V{"17 8810 r58", "17 9810 r68", "17 10790 r63", "3 0 10800"}));
  EXPECT_EQ(env_.chip.freq(), 44000);
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
}

// A multi-channel scan reads the chip's station list: of 60 stations only the first 48
// are taken, even when the chip kept more than asked (0xFE ignored) and refused the SNR
// method (0xFC = 3), so entries are 4 bytes.
TEST_F(BtaFmSearch, StationListKeepsTheFirst48) {
  std::string band;
  for (int i = 0; i < 60; ++i) band += std::to_string(87.6 + 0.3 * i).substr(0, 5) + " 70 25 0 0 C201\n";
  UINT8 saved = p_bta_fm_cfg->preset_max;
  p_bta_fm_cfg->preset_max = 60;
  env_.chip.add_fault({0xFC, false, 3u, fakectl::FmFault::kStatus, 0x12});
  env_.chip.add_fault({0xFE, false, {}, fakectl::FmFault::kIgnore});
  start_at(band.c_str(), 9000);
  BTA_FmSearchFreq(BTA_FM_PRESET_SCAN, 0, nullptr);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(p_bta_fm_cfg->preset_max, 48) << "the cap is kept";
  p_bta_fm_cfg->preset_max = saved;
  ASSERT_EQ(env_.reports.size(), 49u);
  EXPECT_EQ(env_.reports[0], "17 8760 r58");
  EXPECT_EQ(env_.reports[47], "17 10170 r58");
  EXPECT_EQ(env_.reports[48], "3 0 10800");
  bool read240 = false;
  for (const auto &a : made()) read240 = read240 || a == "RFF F0";
  EXPECT_TRUE(read240);
}

// A combined search from 107.9 to 88.1 MHz upward meets the upper limit, goes on from
// 87.5 MHz and stops on the first station before the end.
TEST_F(BtaFmSearch, CombinedSearchWrapsRound) {
  start_at("87.70 70 25 0 0 C201\n98.10 60 25 0 0 C202\n", 9810);
  BTA_FmComboSearch(10790, 8810, 0, 0x80, 0, 0, nullptr);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(env_.reports, (V{"17 8770 r58", "3 0 8770"}));
  V starts;
  for (const auto &a : made())
    if (a.rfind("W0A", 0) == 0) starts.push_back(a);
  EXPECT_EQ(starts, (V{"W0A 7C AB", "W0A CC 5B"})) << "from 107.9, then from 87.5";
}

// A multi-channel combined search whose end lies outside the band reports every station
// in its way and ends once it has gone round the band.
TEST_F(BtaFmSearch, CombinedSearchWithAnEndOffTheBandEnds) {
  start_at(kThree, 9000);
  BTA_FmComboSearch(10900, 7000, 0, 0x00, 0, 1, nullptr);  // the range covers the band
  ASSERT_TRUE(rig_.settle());
  ASSERT_FALSE(env_.reports.empty());
  EXPECT_EQ(env_.reports.front(), "17 10790 r63");
  EXPECT_EQ(env_.reports.back().substr(0, 2), "3 ");
  EXPECT_LE(env_.reports.size(), 8u) << "each station once or twice, no endless round: " << env_.reports.size();
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
}

}  // namespace

namespace {

// Steps a search to its end: RDS blocks from the station tuned (when it sends any), then
// the check's 700 ms, until the completion.
void run_search(bta_rig::Rig &rig, Env &e) {
  for (int round = 0; round < 12; ++round) {
    ASSERT_TRUE(rig.settle());
    for (const auto &r : e.reports)
      if (r.rfind("3 ", 0) == 0) return;
    if (auto ev = e.chip.rds_blocks(1)) rig.on_btu([&] { e.vse(UINT8(ev->params.size()), ev->params.data()); });
    ASSERT_TRUE(rig.tick(8));
  }
  FAIL() << "the search did not end";
}

// An RDS-conditioned seek listens 700 ms on each station found and goes on unless the
// station carries the condition: any RDS, a programme type, the traffic-programme bit.
TEST_F(BtaFmSearch, RdsConditionAcceptsOnlyMatchingStations) {
  // 88.1 sends no RDS; 98.1 programme type 3; 103.0 programme type 10 with traffic.
  const char *band = "88.10 70 25 0 0 C201\n98.10 70 25 0 0 C202 00C202 100060\n"
                     "103.00 70 25 0 0 C203 00C203 100540\n";
  struct Case {
    UINT8 cond[2];
    V regs;  // the condition's registers
    const char *found;
  } cases[] = {
      {{0, 0}, {"W14 01"}, "9810"},
      {{1, 3}, {"W16 60 00", "W18 E0 03"}, "9810"},
      {{1, 10}, {"W16 40 01", "W18 E0 03"}, "10300"},
      {{2, 0}, {"W16 00 04", "W18 00 04"}, "10300"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.cond[0]) + "/" + std::to_string(c.cond[1]));
    env_ = Env{};
    std::memset(&bta_fm_cb, 0, sizeof(bta_fm_cb));
    start_at(band, 8750);
    BTA_FmSearchFreq(BTA_FM_SCAN_UP, 0, c.cond);
    run_search(rig_, env_);
    V got = made();
    got.resize(c.regs.size());
    EXPECT_EQ(got, c.regs);
    EXPECT_EQ(env_.reports, (V{std::string("17 ") + c.found + " r58", std::string("3 0 ") + c.found}));
    EXPECT_EQ(env_.chip.reg(0x14), 8u) << "the waterline back after the search";
    EXPECT_EQ(env_.chip.reg(0x18), 0u);
  }
}

// An abort while the chip searches (its interrupt held back) stops the engine and the
// search completes with status 3 once the guard gives up.
TEST_F(BtaFmSearch, AbortReportsThree) {
  env_.chip.add_fault({0x09, false, 2u, fakectl::FmFault::kNoIntr});
  start_at(kThree, 9000);
  BTA_FmSearchFreq(BTA_FM_SCAN_UP, 0, nullptr);
  ASSERT_TRUE(rig_.settle());
  BTA_FmSearchAbort();
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(made().back(), "W09 00");
  ASSERT_TRUE(rig_.tick(160));
  EXPECT_EQ(env_.reports, V{"3 3 9810"});
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
  // No search running: nothing to abort, nothing sent.
  size_t n = env_.chip.accesses().size();
  BTA_FmSearchAbort();
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(env_.chip.accesses().size(), n);
}

// Chip 0x2222 steps by 100 kHz only: with step 0x10 a seek searches the 50 kHz grid and
// then the 100 kHz grid, and keeps the nearer station, here one off the 100 kHz grid.
TEST_F(BtaFmSearch, SoftwareScanFindsAStationOffTheGrid) {
  env_.subversion = 0x2222;
  start_at("98.15 70 25 0 0 C201\n100.00 70 25 0 0 C202\n", 9800);
  BTA_FmSetScanStep(0x10);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(made(), V{}) << "this chip's step is left as it is";
  BTA_FmSearchFreq(BTA_FM_SCAN_UP, 0, nullptr);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(env_.reports, (V{"7 0 16", "17 9815 r58", "3 0 9815"}));
  EXPECT_EQ(env_.chip.freq(), 34150);
  V starts;
  for (const auto &a : made())
    if (a.rfind("W0A", 0) == 0) starts.push_back(a);
  EXPECT_EQ(starts, (V{"W0A 02 85", "W0A 34 85", "W0A 66 85"})) << "98.05, then 98.10, then back to 98.15";
}

// Region 3 searches by station list; a station below 75 MHz off the grid is reached by
// its COS.
TEST_F(BtaFmSearch, Region3RetunesByTheOffset) {
  start_at("70.03 70 25 0 0 C201\n", 6600, 0x03);
  BTA_FmSearchFreq(BTA_FM_SCAN_UP, 0, nullptr);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(env_.reports, (V{"17 7000 r58 c30", "3 0 7003"}));
  EXPECT_EQ(env_.chip.freq(), 6030);
}

// Deferral around a search: a search asked for during enable keeps its RDS condition;
// a disable during a search aborts it and runs after it.
TEST_F(BtaFmSearch, DeferredSearchAndDisable) {
  env_.chip.set_band(band_of("98.10 70 25 0 0 C202 00C202 100060\n"));
  BTA_FmEnable(0, fm_cb, 1);
  ASSERT_TRUE(rig_.settle());
  UINT8 cond[] = {1, 3};
  BTA_FmSearchFreq(BTA_FM_SCAN_UP, 0, cond);
  cond[1] = 9;  // the caller's copy changes; the request must not
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_QUEUE_ST);
  ASSERT_TRUE(rig_.tick(1));
  run_search(rig_, env_);
  EXPECT_EQ(env_.reports, (V{"0 0", "17 9810 r58", "3 0 9810"}));
  EXPECT_EQ(env_.chip.reg(0x16), 0x60u);

  env_.reports.clear();
  env_.chip.add_fault({0x09, false, 2u, fakectl::FmFault::kNoIntr});
  BTA_FmSearchFreq(BTA_FM_SCAN_UP, 0, nullptr);
  ASSERT_TRUE(rig_.settle());
  BTA_FmDisable();
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(env_.chip.accesses().back().reg, 0x09);
  ASSERT_TRUE(rig_.tick(160));
  EXPECT_EQ(env_.reports, (V{"3 3 10800", "1 0"}));
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_IDLE_ST);
}

}  // namespace

namespace {

// Each setting: the registers it writes and its report; a setting at its current value,
// or refused, reports at once without an access.
TEST_F(BtaFm, SettingsWriteTheirRegisters) {
  enable(0x10);  // chip 0x410B, region 0, RDS
  const UINT8 blend[8] = {10, 20, 30, 40, 0xFF, 50, 5, 40};
  const UINT8 bad_blend[8] = {64, 20, 30, 40, 0, 50, 5, 40};
  struct Case {
    const char *what;
    std::function<void()> call;
    V regs;
    const char *report;
  } cases[] = {
      {"audio mode 1", [] { BTA_FmSetAudioMode(1); }, {"W01 0C"}, "5 0 1"},
      {"audio mode again", [] { BTA_FmSetAudioMode(1); }, {}, "5 0 1"},
      {"audio mode 7", [] { BTA_FmSetAudioMode(7); }, {"W01 0A"}, "5 0 7"},
      {"scan step 50 kHz", [] { BTA_FmSetScanStep(0x10); }, {"WFD 32 00"}, "7 0 16"},
      {"scan step 100 kHz", [] { BTA_FmSetScanStep(0); }, {"WFD 64 00"}, "7 0 0"},
      {"path to PCM", [] { BTA_FmConfigAudioPath(4); }, {"W4D 80", "W05 6D 00"}, "9 0 6"},
      {"path again", [] { BTA_FmConfigAudioPath(6); }, {}, "9 0 6"},
      {"path 1 off PCM", [] { BTA_FmConfigAudioPath(1); }, {"W4D 00", "W05 5D 00"}, "9 0 1"},
      {"de-emphasis off", [] { BTA_FmConfigDeemphasis(0); }, {"W05 1D 00"}, "11 0 0"},
      {"de-emphasis off again", [] { BTA_FmConfigDeemphasis(0); }, {}, "11 0 0"},
      {"region 2", [] { BTA_FmSetRegion(2); }, {"W01 03"}, "12 0 2"},
      {"region 2 again", [] { BTA_FmSetRegion(2); }, {}, "12 0 2"},
      {"region 5", [] { BTA_FmSetRegion(5); }, {}, "12 5 2"},
      {"RBDS", [] { BTA_FmSetRdsRbds(1); }, {"W02 03"}, "14 0 1"},
      {"RBDS again", [] { BTA_FmSetRdsRbds(1); }, {}, "14 0 1"},
      {"RDS", [] { BTA_FmSetRdsRbds(0); }, {"W02 02"}, "14 0 0"},
      {"blend, soft mute off", [&] { BTA_FmConfigBlendSoftMuteParams(blend); },
       {"W05 1C 00", "WF9 0A 14 1E 28 00 32 05 28"}, "15 0"},
      {"blend start SNR 64", [&] { BTA_FmConfigBlendSoftMuteParams(bad_blend); }, {}, "15 5"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    env_.reports.clear();
    size_t from = env_.chip.accesses().size();
    c.call();
    ASSERT_TRUE(rig_.settle());
    EXPECT_EQ(accesses(env_.chip, from), c.regs);
    EXPECT_EQ(env_.reports, V{c.report});
    EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
  }
  EXPECT_EQ(BTA_FmConfigBlendSoftMuteParams(nullptr), 0);
  ASSERT_TRUE(rig_.settle());
}

// Without RDS in the features the RDS mode is refused with 6; the region of a chip
// without band bits goes to the search boundary register.
TEST_F(BtaFm, RdsModeWithoutRdsAndRegionByBoundary) {
  env_.subversion = 0x1234;
  enable(0);
  env_.reports.clear();
  size_t from = env_.chip.accesses().size();
  BTA_FmSetRDSMode(TRUE, FALSE, nullptr);
  ASSERT_TRUE(rig_.settle());
  BTA_FmSetRegion(4);
  ASSERT_TRUE(rig_.settle());
  BTA_FmSetRegion(1);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(env_.reports, (V{"8 6 00", "12 0 4", "12 0 1"}));
  EXPECT_EQ(accesses(env_.chip, from), (V{"WFB E0 AB E0 2E", "WFB 00 00 00 00", "W01 02"}));
}

// RDS on: the platform told, waterline 8, the FIFO drained, the waterline interrupt
// unmasked. Crossing the waterline reads the data up to the end marker and hands them
// over; a read asked for while reading is on reports nothing; off tells the platform.
TEST_F(BtaFm, RdsReadingOnWaterlineAndOff) {
  std::string blocks;
  for (int i = 0; i < 9; ++i) blocks += " 10C20" + std::to_string(i);
  env_.chip.set_band(band_of(("98.10 70 25 0 1 C201" + blocks + "\n").c_str()));
  enable(0x10);
  BTA_FmTuneFreq(9810);
  ASSERT_TRUE(rig_.settle());
  env_.reports.clear();
  size_t from = env_.chip.accesses().size();
  BTA_FmSetRDSMode(TRUE, FALSE, nullptr);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(accesses(env_.chip, from), (V{"W14 08", "R80 F0", "W10 00 02"}));
  EXPECT_EQ(env_.reports, V{"8 0 10"});
  EXPECT_EQ(bta_fm_co_rec.inits, 1u);
  EXPECT_EQ(bta_fm_co_rec.last_rbds, 0);
  EXPECT_EQ(bta_fm_co_rec.rds_calls, 0u) << "the switch's own read is not handed over";
  // The chip powers RDS by register 0x00 (enabled with RDS: 3).
  auto ev = env_.chip.rds_blocks(9);
  ASSERT_TRUE(ev.has_value());
  from = env_.chip.accesses().size();
  rig_.on_btu([&] { env->vse(UINT8(ev->params.size()), ev->params.data()); });
  EXPECT_EQ(accesses(env_.chip, from), (V{"R12 02", "R80 F0", "W10 00 02"}));
  EXPECT_EQ(bta_fm_co_rec.rds_calls, 1u);
  EXPECT_EQ(bta_fm_co_rec.rds_len, 27) << "9 blocks before the marker";
  EXPECT_EQ(kit::hex(std::vector<UINT8>(bta_fm_co_rec.rds, bta_fm_co_rec.rds + 3)), "10 C2 00");
  BTA_FmReadRDS();
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(env_.reports, V{"8 0 10"}) << "no RDS_UPD while reading is on";
  EXPECT_EQ(bta_fm_co_rec.rds_calls, 2u);
  // The read timer (10 s) reads again.
  ASSERT_TRUE(rig_.tick(100));
  EXPECT_GE(bta_fm_co_rec.rds_calls, 3u);
  BTA_FmSetRDSMode(FALSE, FALSE, nullptr);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(env_.reports, (V{"8 0 10", "8 0 00"}));
  EXPECT_EQ(bta_fm_co_rec.closes, 1u);
  EXPECT_EQ(env_.chip.reg(0x10), 0u);
  // With reading off a read is reported.
  BTA_FmReadRDS();
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(env_.reports.back(), "2 0");
}

// Signal quality: nothing while the RSSI was never read; once tuned, a report every
// poll interval with RSSI and the mode indication (stereo 1, plus 4 in audio mode 0).
TEST_F(BtaFm, AudioQualityPolledOnceTuned) {
  env_.chip.set_band(one_station());
  enable(0);
  env_.reports.clear();
  BTA_FmReadAudioQuality(TRUE);
  ASSERT_TRUE(rig_.settle());
  ASSERT_TRUE(rig_.tick(30));
  EXPECT_EQ(env_.reports, V{}) << "RSSI still 0, not tuned";
  BTA_FmTuneFreq(8810);
  ASSERT_TRUE(rig_.settle());
  env_.reports.clear();
  size_t from = env_.chip.accesses().size();
  ASSERT_TRUE(rig_.tick(9));
  EXPECT_EQ(env_.reports, V{});
  ASSERT_TRUE(rig_.tick(1));
  EXPECT_EQ(env_.reports, V{"10 0 r58 m5"});
  EXPECT_EQ(accesses(env_.chip, from), (V{"R0F 01", "W10 00 00"}));
  ASSERT_TRUE(rig_.tick(10));
  EXPECT_EQ(env_.reports.size(), 2u);
  BTA_FmReadAudioQuality(FALSE);
  ASSERT_TRUE(rig_.settle());
  ASSERT_TRUE(rig_.tick(30));
  EXPECT_EQ(env_.reports.size(), 2u) << "reporting off";
}

// The margin settings: set by the platform, cleared by the margin-reset requests.
TEST(BtaFmMargin, SetAndClear) {
  BTA_FmsetMargin(5, 0, 0);
  EXPECT_EQ(af_margin_counter, 5);
  EXPECT_EQ(af_margin_disable_inAFFailure, 1);
  BTA_FmsetMargin(7, 3, 4);
  EXPECT_EQ(af_margin_disable_inAFFailure, 0);
  EXPECT_EQ(AF_MARGIN_CNT_2ND_FAIL, 4);
  af_margin = 1;
  af_fail_counter = 2;
  BTA_FMclearMargin();
  EXPECT_EQ(af_margin, 0);
  EXPECT_EQ(af_fail_counter, 0);
  EXPECT_EQ(af_margin_counter, 7);
  BTA_FmsetMargin(10, 10, 180);
}

}  // namespace

namespace {

// The software scan of the whole band goes through both grids in frequency order and
// ends, though each grid's last step fails at the upper limit.
TEST_F(BtaFmSearch, SoftwareScanCoversBothGrids) {
  env_.subversion = 0x2222;
  start_at("88.15 70 25 0 0 C201\n98.10 70 25 0 0 C202\n98.55 70 25 0 0 C203\n", 9000);
  BTA_FmSetScanStep(0x10);
  ASSERT_TRUE(rig_.settle());
  env_.reports.clear();
  BTA_FmSearchFreq(BTA_FM_SCAN_FULL, 0, nullptr);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(env_.reports, (V{"17 8815 r58", "17 9810 r58", "17 9855 r58", "3 0 10800"}));
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
}

// A register access failing in the middle of a scan ends it with status 9, a combined
// multi-channel search too (its range rule alone would go on).
TEST_F(BtaFmSearch, FailedAccessEndsAScan) {
  struct Case {
    const char *what;
    std::function<void()> start;
  } cases[] = {
      {"scan", [] { BTA_FmSearchFreq(BTA_FM_SCAN_FULL, 0, nullptr); }},
      {"combined, multi-channel", [] { BTA_FmComboSearch(10900, 7000, 0, 0x80, 0, 1, nullptr); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    env_ = Env{};
    std::memset(&bta_fm_cb, 0, sizeof(bta_fm_cb));
    start_at(kThree, 9000);
    env_.chip.add_fault({0x0A, true, {}, fakectl::FmFault::kWrongReg, 0, true});  // every read of 0x0A
    c.start();
    ASSERT_TRUE(rig_.settle());
    ASSERT_FALSE(env_.reports.empty());
    EXPECT_EQ(env_.reports.back().substr(0, 4), "3 9 ");
    EXPECT_LE(env_.reports.size(), 2u);
    EXPECT_LT(made().size(), 40u) << "the first failed step ends it";
    EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
    EXPECT_TRUE(bta_fm_vcmd_empty());
  }
}

}  // namespace

namespace {

// Samples in the module's scale (128 - raw, larger is weaker), handed over as raw RSSI.
std::vector<UINT8> raw_of(std::initializer_list<int> m) {
  std::vector<UINT8> v;
  for (int x : m) v.push_back(static_cast<UINT8>(128 - x));
  return v;
}

// A curve's floor: the mean of its plateaus (level after a rise of more than 3 dB) and
// holes (one sample more than 3 dB weaker than both neighbours), candidates of 80 and up
// within 10 dB of the running mean.
TEST(BtaFmNfe, FloorOfCurves) {
  struct Case {
    const char *what;
    std::vector<UINT8> raw;
    UINT8 floor;
  } cases[] = {
      {"flat", raw_of({90, 90, 90, 90, 90, 90}), 93},
      {"slow slope", raw_of({80, 82, 84, 86, 88, 90}), 93},
      {"plateau", raw_of({80, 90, 90, 90, 80}), 90},
      {"hole", raw_of({85, 95, 85}), 95},
      {"plateau and hole", raw_of({80, 90, 90, 90, 80, 96, 80}), 91},
      {"hole below 80 ignored", raw_of({70, 79, 70}), 93},
      {"10 dB stronger rejected", raw_of({85, 95, 85, 75, 85, 75}), 95},
      {"9 dB stronger taken", raw_of({85, 95, 85, 76, 86, 76}), 90},
  };
  for (const auto &c : cases) EXPECT_EQ(bta_fm_start_nfe(c.raw.data(), static_cast<UINT16>(c.raw.size())), c.floor) << c.what;
}

// The samples are the bytes before the first 0; under 50 the floor stays.
TEST(BtaFmNfe, FiftySamplesMakeAnEstimate) {
  struct Case {
    size_t n;
    UINT8 floor;
  } cases[] = {{49, 93}, {50, 95}, {250, 95}};
  for (const auto &c : cases) {
    std::vector<UINT8> v;
    while (v.size() < c.n) {
      auto h = raw_of({85, 95});
      v.insert(v.end(), h.begin(), h.end());
    }
    v.resize(c.n);
    v.push_back(0);
    v.push_back(raw_of({50})[0]);  // after the end: not a sample
    bta_fm_cb.nfloor = 93;
    bta_fm_nfe_samples(v.data(), static_cast<UINT16>(v.size()));
    EXPECT_EQ(bta_fm_cb.nfloor, c.floor) << c.n;
  }
}

// Stations on two grid points of every three: the gaps are holes at the noise level.
std::vector<fakectl::FmStation> comb_band(uint8_t noise_raw) {
  std::vector<fakectl::FmStation> band;
  for (int i = 0; i < 210; ++i)
    if (i % 3 != 1) {
      fakectl::FmStation s;
      s.freq = static_cast<uint16_t>(23500 + 100 * i);
      s.raw_rssi = static_cast<uint8_t>(noise_raw + 7);
      band.push_back(s);
    }
  return band;
}

// An estimate over the band sets the floor (and with it the default search threshold); a
// sweep too short for 50 samples keeps it.
TEST_F(BtaFm, NoiseFloorSetsTheSearchThreshold) {
  env_.chip.set_band(comb_band(33));
  env_.chip.set_noise_rssi(33);
  enable(0);
  env_.reports.clear();
  size_t from = env_.chip.accesses().size();
  BTA_FmEstNoiseFloor(2);
  ASSERT_TRUE(rig_.settle());
  V acc = accesses(env_.chip, from);
  ASSERT_GE(acc.size(), 8u);
  EXPECT_EQ(V(acc.begin(), acc.begin() + 7),
            (V{"WFC 02", "WFE 00", "W07 B2", "W0A CC 5B", "R12 02", "W10 03 00", "W09 02"}));
  EXPECT_NE(std::find(acc.begin(), acc.end(), "RFF C8"), acc.end());
  BTA_FmEstNoiseFloor(0);  // from 500 kHz below the top: 6 samples
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(env_.reports, (V{"13 0 95", "13 0 95"}));
  struct Case {
    UINT8 aud_mode;
    const char *reg07;
  } cases[] = {{0, "W07 D5"}, {1, "W07 CC"}};
  for (const auto &c : cases) {
    BTA_FmSetAudioMode(c.aud_mode);
    ASSERT_TRUE(rig_.settle());
    from = env_.chip.accesses().size();
    BTA_FmSearchFreq(BTA_FM_SCAN_UP, 0, nullptr);
    ASSERT_TRUE(rig_.settle());
    acc = accesses(env_.chip, from);
    EXPECT_NE(std::find(acc.begin(), acc.end(), c.reg07), acc.end()) << int(c.aud_mode);
  }
}

}  // namespace

namespace {

// The AF parameters of the RDS-mode request: PI, the list (VHF entries), thresholds.
std::vector<UINT8> af_param(UINT16 pi, std::vector<UINT16> freqs, UINT8 rssi, UINT8 snr, UINT8 weak) {
  std::vector<UINT8> p(BTA_FM_AF_PARAM_LEN, 0);
  p[0] = static_cast<UINT8>(pi);
  p[1] = static_cast<UINT8>(pi >> 8);
  p[2] = static_cast<UINT8>(freqs.size());
  for (size_t i = 0; i < freqs.size(); ++i) {
    p[4 + i] = 1;
    p[30 + 2 * i] = static_cast<UINT8>(freqs[i]);
    p[31 + 2 * i] = static_cast<UINT8>(freqs[i] >> 8);
  }
  p[80] = rssi;
  p[81] = snr;
  p[82] = weak;
  return p;
}

// Tuned to a weak 98.1 (PI C201); 99.5 carries the same PI, 101.7 another one.
class BtaFmAf : public BtaFm {
 protected:
  void SetUp() override {
    BtaFm::SetUp();
    BTA_FmsetMargin(10, 10, 180);
    env_.chip.set_band(band_of("98.10 40 0 0 1 C201\n99.50 70 0 0 1 C201\n101.70 70 0 0 1 D301\n"));
  }
  void start(const std::vector<UINT8> &prm, BOOLEAN rds = FALSE) {
    enable(0x10);
    BTA_FmTuneFreq(9810);
    ASSERT_TRUE(rig_.settle());
    BTA_FmSetRDSMode(rds, TRUE, prm.data());
    ASSERT_TRUE(rig_.settle());
    env_.reports.clear();
    from_ = env_.chip.accesses().size();
  }
  // Steps the clock a tick at a time; the signal polls (one SNR read each) until the
  // chip is told to jump, or -1.
  int polls_until_jump(int max_polls) {
    int polls = 0;
    for (int t = 0; t < max_polls * 10 + 200; ++t) {
      if (!rig_.tick(1)) return -2;
      V acc = accesses(env_.chip, from_);
      from_ = env_.chip.accesses().size();
      for (const auto &a : acc) {
        if (a == "RDF 01") ++polls;
        if (a == "W09 03") return polls;
      }
      if (polls > max_polls) return -1;
    }
    return -1;
  }
  V since(size_t from) { return accesses(env_.chip, from); }
  static size_t count(const V &v, const std::string &a) { return static_cast<size_t>(std::count(v.begin(), v.end(), a)); }
  size_t from_ = 0;
};

// RSSI mode: the tenth weak poll in a row jumps. The current frequency is skipped, the
// wrong PI fails (code 2) and is ranked behind, the matching one is reached, reported and
// the audio unmuted; after it the margin holds off new jumps for 10 polls.
TEST_F(BtaFmAf, RssiModeJumpsToTheMatchingPi) {
  start(af_param(0xC201, {9810, 10170, 9950}, 80, 0, 0));
  EXPECT_EQ(polls_until_jump(20), 10);
  size_t at = from_;
  ASSERT_TRUE(rig_.tick(20));
  V acc = since(at - 20);
  EXPECT_EQ(count(acc, "W0C 34 85"), 0u) << "98.1 is where we are";
  EXPECT_EQ(count(acc, "W0C 44 93"), 1u) << "101.7 tried";
  EXPECT_EQ(count(acc, "W0C AC 8A"), 1u) << "then 99.5";
  EXPECT_EQ(count(acc, "R90 01"), 1u) << "the failure code read once";
  EXPECT_EQ(count(acc, "W1A 01 C2"), 2u);
  EXPECT_EQ(env_.reports, V{"18 0 r58 9950"});
  EXPECT_EQ(env_.chip.freq(), 35500);
  EXPECT_EQ(env_.chip.reg(0x05) & 0x0002, 0u) << "unmuted";
  EXPECT_EQ(env_.chip.reg(0x1C), 0u) << "PI match off";
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
  // The new station fades too: the margin's 10 polls, then 9 more weak ones.
  env_.chip.fade(35500, 40, 0, 0);
  from_ = env_.chip.accesses().size();
  EXPECT_EQ(polls_until_jump(40), 10 + 9);
}

// Every candidate failing ends the cycle without a report; the margin after the first
// failed cycle is 10 polls, after the next ones 180.
TEST_F(BtaFmAf, FailedCyclesAreNotReportedAndWidenTheMargin) {
  start(af_param(0xC201, {10170}, 80, 0, 0));
  EXPECT_EQ(polls_until_jump(20), 10);
  ASSERT_TRUE(rig_.tick(20));
  EXPECT_EQ(env_.reports, V{}) << "status 5 is not reported";
  EXPECT_EQ(env_.chip.reg(0x05) & 0x0002, 0u);
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
  EXPECT_EQ(af_fail_counter, 1);
  from_ = env_.chip.accesses().size();
  EXPECT_EQ(polls_until_jump(40), 10 + 9);
  ASSERT_TRUE(rig_.tick(20));
  from_ = env_.chip.accesses().size();
  EXPECT_EQ(polls_until_jump(250), 180 + 9);
  EXPECT_EQ(env_.reports, V{});
}

// SNR mode: once the chip gives an SNR, the weak-sample limit (5) decides.
TEST_F(BtaFmAf, SnrModeJumpsAtTheLimit) {
  env_.chip.fade(34100, 70, 10, 0);  // strong, but SNR 10 under the limit 20
  start(af_param(0xC201, {9950}, 80, 20, 5));
  EXPECT_EQ(polls_until_jump(20), 5);
}

// A minute of RDS blocks with errors jumps, whatever the signal poll says.
TEST_F(BtaFmAf, HighBlockErrorRateForAMinuteJumps) {
  std::string blocks;
  for (int i = 0; i < 8; ++i) blocks += " 10C20" + std::to_string(i);
  env_.chip.set_band(band_of(("98.10 70 0 0 1 C201" + blocks + "\n99.50 70 0 0 1 C201\n").c_str()));
  env_.chip.fade(34100, 70, 0, 2);
  start(af_param(0xC201, {9950}, 80, 0, 0), TRUE);
  auto ev = env_.chip.rds_blocks(60);
  ASSERT_TRUE(ev.has_value());
  rig_.on_btu([&] { env->vse(UINT8(ev->params.size()), ev->params.data()); });
  EXPECT_TRUE(bta_fm_cb.ber_timer.in_use);
  from_ = env_.chip.accesses().size();
  for (int t = 0; t < 595; ++t) ASSERT_TRUE(rig_.tick(1));
  EXPECT_EQ(count(since(from_), "W09 03"), 0u);
  ASSERT_TRUE(rig_.tick(10));
  EXPECT_EQ(count(since(from_), "W09 03"), 1u);
  ASSERT_TRUE(rig_.tick(20));
  EXPECT_EQ(env_.reports, V{"18 0 r58 9950"});
}

// A request during a jump aborts it (no further candidate) and runs once the jump ends.
TEST_F(BtaFmAf, RequestDuringAJumpAbortsItAndRunsAfter) {
  start(af_param(0xC201, {10170, 9950}, 80, 0, 0));
  EXPECT_EQ(polls_until_jump(20), 10);
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_JUMP_ST) << "in the failure-read delay";
  BTA_FmSetAudioMode(1);
  ASSERT_TRUE(rig_.settle());
  ASSERT_TRUE(rig_.tick(20));
  EXPECT_EQ(env_.reports, V{"5 0 1"}) << "no jump report";
  EXPECT_EQ(count(since(from_ - 30), "W0C AC 8A"), 0u) << "the second candidate is never tried";
  EXPECT_EQ(env_.chip.reg(0x05) & 0x0002, 0u);
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
}

// The signal filters and the ranking, on their own.
TEST(BtaFmAfFilters, WeakCountsAndMargin) {
  std::memset(&bta_fm_cb, 0, sizeof(bta_fm_cb));
  BTA_FmsetMargin(10, 10, 180);
  BTA_FMclearMargin();
  tBTA_FM_AF_CB &af = bta_fm_cb.af_cb;
  af.rssi_thresh = 80;
  af.weak_limit = 5;
  for (int i = 1; i <= 9; ++i) EXPECT_FALSE(bta_fm_af_jump_decision(100, 0)) << i;
  EXPECT_TRUE(bta_fm_af_jump_decision(100, 0));
  for (int i = 0; i < 30 && af.filtered_rssi > 8000; ++i) bta_fm_af_jump_decision(10, 0);
  EXPECT_EQ(af.weak_cnt, 0) << "strong samples end the run";
  af_margin = 1;
  af_margin_counter = 3;
  EXPECT_FALSE(bta_fm_af_jump_decision(100, 0));
  EXPECT_FALSE(bta_fm_af_jump_decision(100, 0));
  EXPECT_EQ(af_margin, 1);
  bta_fm_af_jump_decision(100, 0);
  EXPECT_EQ(af_margin, 0) << "the third poll ends the margin";
  EXPECT_EQ(af_margin_counter, 10);
  // The error-rate filter: 30 % to start, above 60 % after 36 blocks with errors.
  af.filtered_ber = 2457600;
  std::vector<UINT8> bad;
  for (int i = 0; i < 35; ++i) bad.insert(bad.end(), {0x18, 0, 0});
  EXPECT_FALSE(bta_fm_af_ber_jump(bad.data(), static_cast<UINT16>(bad.size())));
  EXPECT_TRUE(bta_fm_af_ber_jump(bad.data(), 3));
  EXPECT_TRUE(bta_fm_af_ber_jump(bad.data(), 2)) << "a piece of a block changes nothing";
}

}  // namespace
