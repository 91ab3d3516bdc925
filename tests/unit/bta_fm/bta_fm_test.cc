// The FM receiver module on the BTA rig: the register accesses it makes reach the FM chip
// model through a runtime ops table; the model's completions and interrupt events come back
// as the device manager would hand them over.
#include <gtest/gtest.h>

#include <cstring>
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
