// The FM transmitter module on the BTA rig: its register commands reach the transmitter
// chip model through a runtime ops table and complete later, one at a time, as the device
// manager hands them over; the hardware-module manager is the real one.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "bta_fmtx_co.h"
#include "bta_fmtx_int.h"
#include "bta_rig.h"
#include "bta_sys_int.h"
#include "fmtx_chip.h"
#include "gki_step.h"
#include "kit_hex.h"
#include "platform_tree.h"

namespace {

using V = std::vector<std::string>;

struct Env {
  fakectl::FmtxChip chip;
  std::deque<fakectl::Rule> pending;  // answers not yet handed over
  tBTM_VS_EVT_CB *vse = nullptr;
  bool refuse = false;  // the device manager has no buffer for a command
  V reports;
  V calls;
  size_t max_param = 0;
};
Env *env = nullptr;

tBTM_STATUS fake_vsc(UINT16 opcode, UINT8 len, UINT8 *p, tBTM_VSC_CMPL_CB *) {
  if (env->refuse) return BTM_NO_RESOURCES;
  env->max_param = std::max<size_t>(env->max_param, len);
  auto r = env->chip.command(opcode, std::span<const uint8_t>(p, len));
  if (r) env->pending.push_back(*r);
  return BTM_CMD_STARTED;
}
tBTM_STATUS fake_vse(tBTM_VS_EVT_CB *p_cb, BOOLEAN reg) {
  env->calls.push_back(reg ? "vse on" : "vse off");
  env->vse = reg ? p_cb : nullptr;
  return BTM_SUCCESS;
}
const tBTA_FMTX_OPS kOps = {fake_vsc, fake_vse};

void fmtx_cb(tBTA_FMTX_EVT event, tBTA_FMTX *p) {
  std::string s = std::to_string(event) + " " + std::to_string(p->status);
  switch (event) {
    case BTA_FMTX_POWER_EVT: s += " on=" + std::to_string(p->on); break;
    case BTA_FMTX_SET_FREQ_EVT: s += " f=" + std::to_string(p->freq); break;
    case BTA_FMTX_CFG_EVT:
    case BTA_FMTX_RDS_INIT_EVT:
    case BTA_FMTX_RDS_UPD_EVT: s += " t=" + std::to_string(p->sub_type); break;
    case BTA_FMTX_INTF_EVT:
      s += " r=" + std::to_string(p->intf.rssi) + " a=" + std::to_string(p->intf.aud_detect);
      break;
    case BTA_FMTX_BCHNL_EVT:
      s += " n=" + std::to_string(p->num_chnl);
      for (UINT16 i = 0; p->p_chnl_list != nullptr && i < p->num_chnl; ++i)
        s += " " + std::to_string(p->p_chnl_list[i].freq) + ":" + std::to_string(p->p_chnl_list[i].rssi);
      break;
    default: break;
  }
  env->reports.push_back(s);
}

// "W6D 01" for a write, "RBF 02" for a read.
V accesses(const fakectl::FmtxChip &chip, size_t from = 0) {
  V v;
  auto all = chip.accesses();
  for (size_t i = from; i < all.size(); ++i) {
    char reg[8];
    std::snprintf(reg, sizeof(reg), "%c%02X", all[i].read ? 'R' : 'W', all[i].reg);
    v.push_back(std::string(reg) + " " + kit::hex(all[i].data));
  }
  return v;
}

tBTA_SYS_OPS g_sys_ops;

class BtaFmtx : public ::testing::Test {
 protected:
  void SetUp() override {
    env = &env_;
    std::memset(&bta_fmtx_cb, 0, sizeof(bta_fmtx_cb));
    bta_fmtx_init_fm_cb = nullptr;
    bta_fmtx_last_cback = nullptr;
    bta_fmtx_enable_waiting = 0;
    bta_fmtx_co_rec = {};
    bta_fmtx_set_ops(&kOps);
    // The error restart reaches the real transmitter module, as in production.
    g_sys_ops = bta_sys_ops();
    g_sys_ops.fmtx_enable = [] {
      env->calls.push_back("BTA_FmtxEnable");
      bta_sys_default_ops.fmtx_enable();
    };
    g_sys_ops.fmtx_disable = [] {
      env->calls.push_back("BTA_FmtxDisable");
      bta_sys_default_ops.fmtx_disable();
    };
    bta_sys_set_ops(&g_sys_ops);
  }
  void TearDown() override {
    pump();
    // Nothing may stay behind: a disable returns every buffer and timer.
    if (bta_fmtx_cb.enabled) {
      BTA_FmtxDisable();
      pump();
    }
    EXPECT_TRUE(rig_.pools_as_found());
    bta_fmtx_set_ops(nullptr);
    env = nullptr;
  }
  // Settles the task, then hands over the chip's answers one by one, each with its events.
  void pump() {
    for (;;) {
      ASSERT_TRUE(rig_.settle());
      if (env_.pending.empty()) return;
      fakectl::Rule r = env_.pending.front();
      env_.pending.pop_front();
      rig_.on_btu([&] {
        if (r.answer == fakectl::Answer::kComplete) {
          tBTM_VSC_CMPL c{fakectl::kFmtxRegOpcode, static_cast<UINT16>(r.ret.size()), r.ret.data()};
          bta_fmtx_i2c_cback(&c);
        } else if (r.answer == fakectl::Answer::kCmdStatus) {
          UINT8 st = r.status;
          tBTM_VSC_CMPL c{fakectl::kFmtxRegOpcode, 1, &st};
          bta_fmtx_i2c_cback(&c);
        }
        for (auto &ev : r.then)
          if (env_.vse) env_.vse(static_cast<UINT8>(ev.params.size()), ev.params.data());
      });
    }
  }
  void tick(int ticks) {
    for (int i = 0; i < ticks; ++i) {
      ASSERT_TRUE(rig_.tick(1));
      pump();
    }
  }
  void event(const std::optional<fakectl::Event> &ev) {
    ASSERT_TRUE(ev.has_value());
    rig_.on_btu([&] { env_.vse(static_cast<UINT8>(ev->params.size()), const_cast<UINT8 *>(ev->params.data())); });
    pump();
  }
  // Enable: the controller comes up, the settle time passes, the defaults are written.
  void enable() {
    BTA_FmtxEnable(fmtx_cb);
    pump();
    rig_.status(0);
    pump();
    tick(30);
    ASSERT_EQ(env_.reports, V{"0 0"});
    env_.reports.clear();
  }
  void rds_init(UINT8 mode) {
    BTA_FmtxRdsInit(mode, nullptr);
    pump();
    ASSERT_EQ(env_.reports, V{"8 0 t=" + std::to_string(mode)});
    env_.reports.clear();
  }
  size_t mark() const { return env_.chip.accesses().size(); }

  PlatformTree tree_;
  bta_rig::Rig rig_;
  Env env_;
};

// Enable asks the hardware manager for module 3; on "on" the transmitter page, then after
// 2 s the defaults in order, the call-out, and the report.
TEST_F(BtaFmtx, EnableSelectsPageThenWritesDefaultsAfterSettling) {
  BTA_FmtxEnable(fmtx_cb);
  pump();
  EXPECT_EQ(rig_.take(), (V{"co_enable 3", "BTM_DeviceReset"}));
  EXPECT_EQ(accesses(env_.chip), V{}) << "nothing before the controller is up";
  rig_.status(0);
  pump();
  EXPECT_EQ(accesses(env_.chip), V{"WAB 01"});
  tick(10);
  EXPECT_EQ(accesses(env_.chip).size(), 1u) << "not before 2 s";
  tick(20);
  EXPECT_EQ(accesses(env_.chip), (V{"WAB 01", "WA3 05", "W6D 01", "WD4 FF", "WD3 1C", "W72 14", "W63 00"}));
  EXPECT_EQ(env_.reports, V{"0 0"});
  EXPECT_STREQ(bta_fmtx_co_rec.last, "enable 1");
  EXPECT_EQ(env_.calls, V{"vse on"});
  EXPECT_EQ(bta_fmtx_cb.state, BTA_FMTX_ACTIVE_ST);
  // A second enable while enabled changes nothing.
  BTA_FmtxEnable(fmtx_cb);
  pump();
  EXPECT_EQ(env_.reports, V{"0 0"});
}

// Disabling the transmitter or Bluetooth leaves the other's controller powered; the last
// one powers it down.
TEST_F(BtaFmtx, DisablingOneHardwareModuleKeepsTheOtherPowered) {
  static V bt;
  bt.clear();
  rig_.on_btu([] {
    bta_sys_hw_register(BTA_SYS_HW_BLUETOOTH, [](tBTA_SYS_HW_EVT e) { bt.push_back(e ? "on" : "off"); });
    bta_sys_hw_send(BTA_SYS_API_ENABLE_EVT, BTA_SYS_HW_BLUETOOTH);
  });
  rig_.status(0);
  EXPECT_EQ(bt, V{"on"});
  BTA_FmtxEnable(fmtx_cb);
  pump();
  tick(30);
  EXPECT_EQ(env_.reports, V{"0 0"});
  BTA_FmtxDisable();
  pump();
  EXPECT_EQ(env_.reports, (V{"0 0", "1 0"}));
  EXPECT_EQ(accesses(env_.chip, 7), (V{"W63 01", "W72 00", "WA3 00"}));
  EXPECT_STREQ(bta_fmtx_co_rec.last, "disable");
  // Bluetooth goes while the transmitter runs: the transmitter keeps the controller.
  env_.reports.clear();
  BTA_FmtxEnable(fmtx_cb);
  pump();
  tick(30);
  EXPECT_EQ(env_.reports, V{"0 0"});
  rig_.on_btu([] { bta_sys_hw_send(BTA_SYS_API_DISABLE_EVT, BTA_SYS_HW_BLUETOOTH); });
  for (const auto &c : rig_.take()) EXPECT_EQ(c.find("co_disable"), std::string::npos) << c;
  EXPECT_EQ(bta_fmtx_cb.state, BTA_FMTX_ACTIVE_ST);
  BTA_FmtxDisable();
  pump();
  EXPECT_EQ(rig_.take(), V{"co_disable 3"}) << "the last module powers down";
}

// 100 kHz spacing in region 0: a frequency on the grid tunes and reads back, one off the
// grid or outside the band gets status 3 with nothing written.
TEST_F(BtaFmtx, SetFrequencyByBandAndGrid) {
  enable();
  struct Case {
    UINT16 freq;
    const char *report;
    V seq;
  } cases[] = {
      {8750, "3 0 f=8750", {"RBF 02", "WBB 08 00", "W6B 00 00", "RBF 02", "R6B 02"}},
      {10800, "3 0 f=10800", {"RBF 02", "WBB 08 00", "W6B CD 00", "RBF 02", "R6B 02"}},
      {8765, "3 3 f=10800", {}},
      {10810, "3 3 f=10800", {}},
      {8740, "3 3 f=10800", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.freq);
    env_.reports.clear();
    size_t from = mark();
    BTA_FmtxSetFreq(c.freq);
    pump();
    EXPECT_EQ(env_.reports, V{c.report});
    EXPECT_EQ(accesses(env_.chip, from), c.seq);
  }
}

// A request while a tune runs: configuration is busy (5), a second tune waits and runs.
TEST_F(BtaFmtx, ConfigurationIsBusyDuringATuneAndATuneIsQueued) {
  enable();
  BTA_FmtxSetFreq(9000);
  BTA_FmtxConfig(BTA_FMTX_CFG_TP_VOL, 5);
  BTA_FmtxSetFreq(9100);
  BTA_FmtxPower(1);  // in QUEUE: busy too
  pump();
  EXPECT_EQ(env_.reports, (V{"4 5 t=0", "2 5 on=0", "3 0 f=9000", "3 0 f=9100"}));
  EXPECT_EQ(bta_fmtx_cb.state, BTA_FMTX_ACTIVE_ST);
  EXPECT_EQ(env_.chip.reg(0x74), 0u) << "the refused volume was not written";
}

// A request posted during the settle time waits for the enable and then runs.
TEST_F(BtaFmtx, RequestDuringEnableRunsAfterIt) {
  BTA_FmtxEnable(fmtx_cb);
  BTA_FmtxSetFreq(9800);
  pump();
  rig_.status(0);
  pump();
  tick(30);
  EXPECT_EQ(env_.reports, (V{"0 0", "3 0 f=9800"}));
}

// The settings, each reported with its type; values that would index past the module's
// tables are refused (1) with nothing written.
TEST_F(BtaFmtx, ConfigurationTypes) {
  enable();
  struct Case {
    UINT8 type, value;
    const char *report;
    V seq;
  } cases[] = {
      {BTA_FMTX_CFG_TP_PWR, 0x30, "4 0 t=0", {"W72 30"}},
      {BTA_FMTX_CFG_TP_VOL, 9, "4 0 t=2", {"W74 09"}},
      {BTA_FMTX_CFG_TP_BW, 2, "4 0 t=4", {"W6D 02"}},
      {BTA_FMTX_CFG_TP_BW, 3, "4 1 t=4", {}},
      {BTA_FMTX_CFG_TP_AUD_PATH, 2, "4 0 t=6", {"WA3 09"}},
      {BTA_FMTX_CFG_TP_AUD_MODE, 1, "4 0 t=1", {"RA3 01", "WA3 0B"}},
      {BTA_FMTX_CFG_TP_PREEMP, 1, "4 0 t=5", {"RA3 01", "WA3 1B"}},
      {BTA_FMTX_CFG_TP_REG, 1, "4 0 t=3", {"RA3 01", "WA3 5B"}},
      {BTA_FMTX_CFG_TP_REG, 2, "4 1 t=3", {}},
      {7, 0, "4 1 t=7", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.report) + " value " + std::to_string(c.value));
    env_.reports.clear();
    size_t from = mark();
    BTA_FmtxConfig(c.type, c.value);
    pump();
    EXPECT_EQ(env_.reports, V{c.report});
    EXPECT_EQ(accesses(env_.chip, from), c.seq);
  }
  EXPECT_STREQ(bta_fmtx_co_rec.last, "aud_path 2");
  // Region 1 puts the band at 76-90 MHz with the 200 kHz grid kept.
  env_.reports.clear();
  BTA_FmtxSetFreq(7640);
  pump();
  EXPECT_EQ(env_.reports, V{"3 0 f=7640"});
}

TEST_F(BtaFmtx, PowerMuteAndChirp) {
  enable();
  size_t from = mark();
  BTA_FmtxPower(1);
  pump();
  BTA_FmtxPower(0);
  pump();
  BTA_FmtxMute(1);
  pump();
  const UINT16 vals[8] = {1, 2, 3, 4, 5, 6, 7, 0x1234};
  BTA_FmtxAudioChirp(1, vals);
  pump();
  BTA_FmtxAudioChirp(2, nullptr);
  pump();
  EXPECT_EQ(env_.reports, (V{"2 0 on=1", "2 0 on=0", "5 0", "11 0", "11 0"}));
  EXPECT_EQ(accesses(env_.chip, from),
            (V{"W72 15", "W72 14", "W63 01", "W4F 01 00", "W51 02 00", "W53 03 00", "W55 04 00", "W57 05 00",
               "W59 06 00", "W5B 07 00", "W5D 34 12", "W75 05", "WD7 20", "W75 02"}));
}

// RDS init in mode 1: PI, PTY and the programme-service block of the record (or the
// defaults without one), the mode, the armed RDS interrupt and the commit.
TEST_F(BtaFmtx, RdsInitAutomatic) {
  enable();
  tBTA_FMTX_RDS_REC rec = {};
  std::memcpy(rec.ps.name, "VEX FM  ", 8);
  rec.ps.len = 8;
  rec.ps.flag = 1;
  rec.ps.scroll_rate = 3;
  rec.ps.disp_mode = 2;
  rec.ps.disp_size = 8;
  rec.pty = 10;
  rec.pi = 0xC201;
  size_t from = mark();
  BTA_FmtxRdsInit(BTA_FMTX_RDS_AUTO, &rec);
  pump();
  EXPECT_EQ(env_.reports, V{"8 0 t=1"});
  EXPECT_EQ(accesses(env_.chip, from),
            (V{"WA4 01 C2", "WA6 28", "WA6 29", "WAD 03", "WD2 02", "WAA 09", "WA9 08", "W80 56 45 58 20 46 4D 20 20",
               "WAA 09", "RBF 02", "WBB 00 01", "WB1 01", "RBF 02"}));
  EXPECT_STREQ(bta_fmtx_co_rec.last, "rds_init 1");
  env_.reports.clear();
  from = mark();
  BTA_FmtxRdsInit(BTA_FMTX_RDS_AUTO, nullptr);
  pump();
  EXPECT_EQ(env_.reports, V{"8 0 t=1"});
  EXPECT_EQ(accesses(env_.chip, from), (V{"WA4 01 00", "WA6 01", "WAA 01", "RBF 02", "WBB 00 01", "WB1 01", "RBF 02"}));
  // A name length beyond the 16 bytes is refused, nothing written.
  env_.reports.clear();
  rec.ps.len = 17;
  from = mark();
  BTA_FmtxRdsInit(BTA_FMTX_RDS_AUTO, &rec);
  pump();
  EXPECT_EQ(env_.reports, V{"8 1 t=1"});
  EXPECT_EQ(accesses(env_.chip, from), V{});
}

// RDS updates in mode 1, by type; lengths past their field and other modes are refused.
TEST_F(BtaFmtx, RdsUpdates) {
  enable();
  auto upd = [](UINT8 type, auto fill) {
    tBTA_FMTX_RDS_UPD d = {};
    fill(d);
    BTA_FmtxRdsAutoUpdate(type, &d);
  };
  upd(BTA_FMTX_RDST_AF, [](auto &d) { d.af = 8760; });
  pump();
  EXPECT_EQ(env_.reports, V{"9 1 t=2"}) << "outside mode 1";
  env_.reports.clear();
  rds_init(BTA_FMTX_RDS_AUTO);
  struct Case {
    const char *what;
    UINT8 type;
    void (*fill)(tBTA_FMTX_RDS_UPD &);
    const char *report;
    V seq;
  } cases[] = {
      {"AF 8760 is code 2", BTA_FMTX_RDST_AF, [](auto &d) { d.af = 8760; }, "9 0 t=2", {"WA6 00", "WA8 02", "WB1 01"}},
      {"AF 8740 writes nothing", BTA_FMTX_RDST_AF, [](auto &d) { d.af = 8740; }, "9 0 t=2", {"WB1 01"}},
      {"RT of five letters, B", BTA_FMTX_RDST_RT,
       [](auto &d) {
         std::memcpy(d.rt.text, "HELLO", 5);
         d.rt.len = 5;
         d.rt.ab_flag = 1;
       },
       "9 0 t=0", {"WA6 03", "WAF 01", "W80 48 45 4C 4C 4F", "WB1 01"}},
      {"RT empty", BTA_FMTX_RDST_RT, [](auto &) {}, "9 0 t=0", {"WB1 02", "WB1 01"}},
      {"RT of 65 bytes", BTA_FMTX_RDST_RT, [](auto &d) { d.rt.len = 65; }, "9 1 t=0", {}},
      {"PS of 17 bytes", BTA_FMTX_RDST_PS, [](auto &d) { d.ps.len = 17; }, "9 1 t=1", {}},
      {"PI", BTA_FMTX_RDST_PI, [](auto &d) { d.pi = 0xD301; }, "9 0 t=3", {"WA4 01 D3", "WB1 01"}},
      {"repertoire", BTA_FMTX_RDST_RPTOR, [](auto &d) { d.rptor = 2; }, "9 0 t=4", {"WB0 02", "WB1 01"}},
      {"PTY keeps the RT selection", BTA_FMTX_RDST_PTY, [](auto &d) { d.pty = 10; }, "9 0 t=5", {"WA6 2B", "WB1 01"}},
      {"type 6", 6, [](auto &) {}, "9 1 t=6", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    env_.reports.clear();
    size_t from = mark();
    upd(c.type, c.fill);
    pump();
    EXPECT_EQ(env_.reports, V{c.report});
    // Each commit raises the RDS flag again under the mask the init left: the host reads it.
    V seq = c.seq;
    if (!seq.empty()) seq.push_back("RBF 02");
    EXPECT_EQ(accesses(env_.chip, from), seq);
  }
}

std::vector<UINT8> ramp(size_t n) {
  std::vector<UINT8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<UINT8>(i * 7 + 1);
  return v;
}

// 300 raw bytes go as 253 (bytes 47-299), then 47 (0-46): no command over 255 parameter
// bytes. Then the commit and, after its interrupt, the report; outside mode 2 refused.
TEST_F(BtaFmtx, RawDataInPiecesLastFirst) {
  enable();
  const auto data = ramp(300);
  BTA_FmtxRdsRawData(300, data.data());
  pump();
  EXPECT_EQ(env_.reports, V{"10 1"}) << "outside mode 2";
  env_.reports.clear();
  rds_init(BTA_FMTX_RDS_RAW);
  size_t from = mark();
  env_.max_param = 0;
  BTA_FmtxRdsRawData(300, data.data());
  pump();
  EXPECT_EQ(env_.reports, V{"10 0"});
  auto acc = env_.chip.accesses();
  ASSERT_EQ(acc.size() - from, 6u);
  EXPECT_EQ(acc[from].data, std::vector<uint8_t>(data.begin() + 47, data.end()));
  EXPECT_EQ(acc[from + 1].data, std::vector<uint8_t>(data.begin(), data.begin() + 47));
  EXPECT_EQ(accesses(env_.chip, from + 2), (V{"RBF 02", "WBB 00 01", "WB1 01", "RBF 02"}));
  EXPECT_EQ(env_.max_param, 255u);
}

// Raw data queued behind a tune keep their bytes until they run.
TEST_F(BtaFmtx, RawDataQueuedBehindATuneIsIntact) {
  enable();
  rds_init(BTA_FMTX_RDS_RAW);
  auto data = ramp(300);
  BTA_FmtxSetFreq(9000);
  BTA_FmtxRdsRawData(300, data.data());
  std::fill(data.begin(), data.end(), 0xEE);  // the caller's copy is gone
  size_t from = mark();
  pump();
  EXPECT_EQ(env_.reports, (V{"3 0 f=9000", "10 0"}));
  const auto want = ramp(300);
  std::vector<uint8_t> got;
  for (const auto &a : env_.chip.accesses())
    if (a.reg == 0x80) got.insert(got.begin(), a.data.begin(), a.data.end());
  (void)from;
  EXPECT_EQ(got, want);
}

// Signal strength every 5 s: a one-channel scan at the frequency, its strength reported.
TEST_F(BtaFmtx, SignalStrengthEveryFiveSeconds) {
  env_.chip.set_air({-100, {{8750, -80}}});
  enable();
  BTA_FmtxGetIntfNotif(BTA_FMTX_NOTIF_RSSI);
  pump();
  EXPECT_EQ(env_.reports, V{"6 0 r=0 a=255"});
  size_t from = mark();
  tick(40);
  EXPECT_EQ(env_.reports.size(), 1u) << "not before 5 s";
  tick(10);
  EXPECT_EQ(env_.reports, (V{"6 0 r=0 a=255", "6 0 r=80 a=255"}));
  EXPECT_EQ(accesses(env_.chip, from),
            (V{"RBF 02", "WBB 20 00", "W77 2E 22", "W79 2E 22", "RBF 02", "R77 01"}));
  tick(50);
  EXPECT_EQ(env_.reports.size(), 3u);
  // Notification off: no more reports.
  BTA_FmtxGetIntfNotif(0);
  pump();
  tick(60);
  EXPECT_EQ(env_.reports.size(), 4u);
}

// Audio detection alone: the interrupt reads the state and reports it, then re-arms.
TEST_F(BtaFmtx, AudioDetectionInterruptReportsTheState) {
  enable();
  size_t from = mark();
  BTA_FmtxGetIntfNotif(BTA_FMTX_NOTIF_AUDIO);
  pump();
  EXPECT_EQ(env_.reports, V{"6 0 r=0 a=255"});
  EXPECT_EQ(accesses(env_.chip, from), (V{"WD7 20", "RBF 02", "WBB 10 00"}));
  event(env_.chip.set_audio(1));
  EXPECT_EQ(env_.reports, (V{"6 0 r=0 a=255", "6 0 r=0 a=1"}));
  event(env_.chip.set_audio(2));
  EXPECT_EQ(env_.reports.back(), "6 0 r=0 a=2");
  EXPECT_EQ(bta_fmtx_cb.state, BTA_FMTX_ACTIVE_ST);
}

// Best 3 of one 242-channel segment: the largest magnitudes (weakest signals), equal
// ones with the lower frequency first; the receiver page for the read, then back.
TEST_F(BtaFmtx, BestChannelsOfOneSegment) {
  env_.chip.set_air({-40, {{8800, -95}, {9000, -95}, {10000, -90}, {10800, -95}}});
  enable();
  size_t from = mark();
  BTA_FmtxBestChnls(3, 0);
  pump();
  EXPECT_EQ(env_.reports, V{"7 0 n=3 8800:95 9000:95 10800:95"});
  EXPECT_EQ(accesses(env_.chip, from),
            (V{"WAB 01", "RBF 02", "WBB 20 00", "W77 2E 22", "W79 30 2A", "RBF 02", "WAB 00", "RFF F2", "WAB 01",
               "W72 14"}));
  EXPECT_EQ(bta_fmtx_cb.sch_active, 0);
}

// 14-channel segments, 1 s apart; an abort makes the next segment end the search with
// the list found so far.
TEST_F(BtaFmtx, ShortSegmentsPauseAndAbortReportsSoFar) {
  env_.chip.set_air({-40, {{8760, -90}, {8950, -99}, {9500, -120}}});
  enable();
  auto scans = [&] {
    size_t n = 0;
    for (const auto &a : env_.chip.accesses()) n += a.reg == 0x77 && !a.read;
    return n;
  };
  BTA_FmtxBestChnls(2, 1);
  pump();
  EXPECT_EQ(scans(), 1u);
  EXPECT_EQ(env_.chip.reg(0x79), 8890u) << "15 channels from 87.50 MHz";
  tick(9);
  EXPECT_EQ(scans(), 1u) << "the pause is 1 s";
  tick(1);
  EXPECT_EQ(scans(), 2u);
  EXPECT_EQ(env_.chip.reg(0x77), 8900u);
  BTA_FmtxAbortChnlScan();
  pump();
  tick(20);
  EXPECT_EQ(env_.reports, V{"7 0 n=2 8950:99 8760:90"});
  EXPECT_EQ(scans(), 2u);
  // A second search while one runs is busy and leaves the first alone.
  env_.reports.clear();
  BTA_FmtxBestChnls(1, 1);
  pump();
  BTA_FmtxBestChnls(1, 1);
  pump();
  EXPECT_EQ(env_.reports, V{"7 5 n=0"});
  BTA_FmtxAbortChnlScan();
  tick(20);
  EXPECT_EQ(env_.reports, (V{"7 5 n=0", "7 0 n=1 8760:90"}));
}

// A failed segment ends the search with its status and frees the list; the next search
// runs.
TEST_F(BtaFmtx, FailedSegmentEndsTheSearch) {
  env_.chip.set_air({-40, {{9000, -95}}});
  env_.chip.add_fault({0xFF, true, fakectl::FmtxFault::kStatus, 0x0C});
  enable();
  BTA_FmtxBestChnls(2, 1);
  pump();
  EXPECT_EQ(env_.reports, V{"7 2 n=0"});
  EXPECT_EQ(bta_fmtx_cb.sch_active, 0);
  EXPECT_EQ(bta_fmtx_cb.p_chnl_list, nullptr);
  EXPECT_EQ(env_.chip.reg(0xAB), 1u) << "back on the transmitter page";
  BTA_FmtxBestChnls(1, 0);
  pump();
  EXPECT_EQ(env_.reports, (V{"7 2 n=0", "7 0 n=1 9000:95"}));
}

// Failed accesses: status 2 in the report, the operation still ends; no interrupt: 4
// after 10 s; a command the device manager refuses is not waited for.
TEST_F(BtaFmtx, FailuresStillEndTheOperation) {
  enable();
  struct Case {
    const char *what;
    fakectl::FmtxFaultRule fault;
    const char *report;
    int ticks;
  } cases[] = {
      {"read of two bytes", {0x6B, true, fakectl::FmtxFault::kShort}, "3 2 f=8750", 0},
      {"error status on the read", {0x6B, true, fakectl::FmtxFault::kStatus, 0x0C}, "3 2 f=8750", 0},
      {"tune refused", {0x6B, false, fakectl::FmtxFault::kCmdStatus, 0x01}, "3 2 f=8750", 0},
      {"mask refused, the old one tells", {0xBB, false, fakectl::FmtxFault::kStatus, 0x0C}, "3 2 f=10000", 0},
      {"no interrupt", {0x6B, false, fakectl::FmtxFault::kNoIntr}, "3 4 f=10000", 100},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    env_.reports.clear();
    env_.chip.add_fault(c.fault);
    BTA_FmtxSetFreq(10000);
    pump();
    if (c.ticks > 0) {
      tick(c.ticks - 10);
      EXPECT_EQ(env_.reports, V{}) << "not before 10 s";
      tick(10);
    }
    EXPECT_EQ(env_.reports, V{c.report});
    EXPECT_EQ(bta_fmtx_cb.state, BTA_FMTX_ACTIVE_ST);
  }
  env_.reports.clear();
  env_.refuse = true;
  BTA_FmtxMute(1);
  pump();
  EXPECT_EQ(env_.reports, V{"5 2"}) << "ends, failed";
  EXPECT_EQ(bta_fmtx_cb.cmd_cnt, 0);
  env_.refuse = false;
}

// A request that lands between the disable's completion and its end cannot strand it.
TEST_F(BtaFmtx, DisableEndsBeforeALaterRequestRuns) {
  enable();
  rig_.take();
  BTA_FmtxDisable();
  ASSERT_TRUE(rig_.settle());
  ASSERT_EQ(env_.pending.size(), 3u);
  while (env_.pending.size() > 1) {
    fakectl::Rule r = env_.pending.front();
    env_.pending.pop_front();
    rig_.on_btu([&] {
      tBTM_VSC_CMPL c{0xFC82, static_cast<UINT16>(r.ret.size()), r.ret.data()};
      bta_fmtx_i2c_cback(&c);
    });
  }
  fakectl::Rule last = env_.pending.front();
  env_.pending.pop_front();
  rig_.btu().as([&] {
    tBTM_VSC_CMPL c{0xFC82, static_cast<UINT16>(last.ret.size()), last.ret.data()};
    bta_fmtx_i2c_cback(&c);  // posts VSC_CMPL
    auto *p = static_cast<BT_HDR *>(GKI_read_mbox(TASK_MBOX_2));
    ASSERT_NE(p, nullptr);
    bta_sys_event(p);  // posts INT_CMPL
    BTA_FmtxPower(1);  // the user's request lands behind it
  });
  pump();
  EXPECT_EQ(env_.reports, V{"1 0"});
  EXPECT_EQ(bta_fmtx_cb.state, BTA_FMTX_IDLE_ST);
  EXPECT_EQ(rig_.take(), (V{"co_disable 3"}));
}

// The chip's interrupt event is shared with the FM receiver, and a flag read may not be
// the awaited one: neither stalls an operation. A read-back that fails ends its step.
TEST_F(BtaFmtx, ForeignInterruptsAndFailedReadBacksEndTheOperation) {
  // An interrupt during the settle time: the enable still goes on after 2 s.
  BTA_FmtxEnable(fmtx_cb);
  pump();
  rig_.status(0);
  pump();
  tick(5);
  event(fakectl::Event{0xFF, {0x08}});
  tick(25);
  EXPECT_EQ(env_.reports, V{"0 0"});
  // While an RDS init waits for its flag, a scan flag or an interrupt with no flag of the
  // transmitter (the receiver's): the guard still ends it after 10 s.
  for (bool scan_flag : {true, false}) {
    SCOPED_TRACE(scan_flag);
    env_.reports.clear();
    env_.chip.add_fault({0xB1, false, fakectl::FmtxFault::kNoIntr});
    BTA_FmtxRdsInit(BTA_FMTX_RDS_RAW, nullptr);
    pump();
    if (scan_flag) env_.chip.raise(fakectl::kFmtxFlagScan);  // masked: the event comes from elsewhere
    event(fakectl::Event{0xFF, {0x08}});
    tick(90);
    EXPECT_EQ(env_.reports, V{}) << "still waiting";
    tick(10);
    EXPECT_EQ(env_.reports, V{"8 4 t=2"});
  }
  // The control register's read-back fails: the configuration ends with 2.
  env_.reports.clear();
  env_.chip.add_fault({0xA3, true, fakectl::FmtxFault::kStatus, 0x0C});
  BTA_FmtxConfig(BTA_FMTX_CFG_TP_AUD_MODE, 1);
  pump();
  EXPECT_EQ(env_.reports, V{"4 2 t=1"});
  env_.reports.clear();
  env_.refuse = true;
  BTA_FmtxConfig(BTA_FMTX_CFG_TP_PREEMP, 1);
  pump();
  env_.refuse = false;
  EXPECT_EQ(env_.reports, V{"4 2 t=5"}) << "a read the device manager refused";
}

// Three writes of one step: VSC_CMPL is posted once, after the third completion.
TEST_F(BtaFmtx, ThreeWritesPostOneCompletionEvent) {
  enable();
  rig_.on_btu([] {
    bta_fmtx_vnd_cmd_write_1b(0x63, 1);
    bta_fmtx_vnd_cmd_write_1b(0x72, 0);
    bta_fmtx_vnd_cmd_write_1b(0xA3, 0);
  });
  ASSERT_EQ(env_.pending.size(), 3u);
  std::vector<int> posted;
  for (int i = 0; i < 3; ++i) {
    fakectl::Rule r = env_.pending.front();
    env_.pending.pop_front();
    int n = 0;
    rig_.btu().as([&] {
      tBTM_VSC_CMPL c{0xFC82, static_cast<UINT16>(r.ret.size()), r.ret.data()};
      bta_fmtx_i2c_cback(&c);
      while (auto *p = static_cast<BT_HDR *>(GKI_read_mbox(TASK_MBOX_2))) {
        n += p->event == BTA_FMTX_VSC_CMPL_EVT;
        GKI_freebuf(p);
      }
    });
    posted.push_back(n);
  }
  EXPECT_EQ(posted, (std::vector<int>{0, 0, 1}));
}

// The interrupt flags read from 0xBF: what each posts, and the read by the arming only
// clears the clear-only flag.
TEST_F(BtaFmtx, InterruptFlagsPostTheirEvents) {
  enable();
  struct Case {
    UINT16 flags;
    bool clear_only;
    std::vector<UINT16> posted;
  } cases[] = {
      {0x0030, false, {BTA_FMTX_AUD_INTP_EVT, BTA_FMTX_SCAN_INTP_EVT}},
      {0x0010, false, {BTA_FMTX_AUD_INTP_EVT, BTA_FMTX_INTP_EVT}},
      {0x0100, false, {BTA_FMTX_INTP_EVT}},
      {0x0008, false, {BTA_FMTX_INTP_EVT}},
      {0x0001, false, {BTA_FMTX_VSC_CMPL_EVT}},
      {0x0020, true, {BTA_FMTX_VSC_CMPL_EVT}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.flags);
    std::vector<UINT16> got;
    rig_.btu().as([&] {
      bta_fmtx_cb.intr_flags = c.clear_only ? 1 : 0;
      UINT8 ret[] = {0, 0xBF, 1, static_cast<UINT8>(c.flags), static_cast<UINT8>(c.flags >> 8)};
      tBTM_VSC_CMPL cm{0xFC82, sizeof(ret), ret};
      bta_fmtx_i2c_cback(&cm);
      while (auto *p = static_cast<BT_HDR *>(GKI_read_mbox(TASK_MBOX_2))) {
        got.push_back(p->event);
        GKI_freebuf(p);
      }
    });
    EXPECT_EQ(got, c.posted);
    EXPECT_EQ(bta_fmtx_cb.intr_flags & 1, 0);
  }
}

// Merging strength bytes into the list: by magnitude, equal ones never displacing, the
// merge ending at a 0 byte or at the scan end.
TEST_F(BtaFmtx, MergeKeepsTheLargestMagnitudes) {
  struct Case {
    const char *what;
    UINT16 end;
    std::vector<UINT8> bytes;
    std::vector<std::pair<UINT16, UINT8>> want;
  } cases[] = {
      {"B0 C0 B0", 8800, {0xB0, 0xC0, 0xB0}, {{8750, 80}, {8770, 80}}},
      {"ends at 0", 8800, {0xC0, 0x00, 0xB0}, {{8750, 64}, {0, 0}}},
      {"ends at the scan end", 8760, {0xC0, 0xC8, 0xB0}, {{8750, 64}, {8760, 56}}},
      {"stronger last", 8800, {0xB0, 0xB8, 0xA0}, {{8770, 96}, {8750, 80}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    tBTA_FMTX_CHNL list[2] = {};
    bta_fmtx_cb.p_chnl_list = list;
    bta_fmtx_cb.chnls_wanted = 2;
    bta_fmtx_cb.bw = 1;
    bta_fmtx_cb.scan_start = 8750;
    bta_fmtx_cb.scan_end = c.end;
    // Exactly sized, so a read past the bytes present is caught under the sanitizers.
    std::vector<UINT8> exact(c.bytes);
    bta_fmtx_merge_scan(exact.data(), static_cast<UINT16>(exact.size()));
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(list[i].freq, c.want[i].first) << i;
      EXPECT_EQ(list[i].rssi, c.want[i].second) << i;
    }
    bta_fmtx_cb.p_chnl_list = nullptr;
  }
}

// The hardware manager's restart after the controller went down: the disable runs, the
// enable without callback waits for it and then runs with the callback given before.
TEST_F(BtaFmtx, RestartAfterDeviceDownEnablesAgainWithTheLastCallback) {
  enable();
  env_.calls.clear();
  rig_.take();
  rig_.status(1);  // device down while on
  pump();
  EXPECT_EQ(env_.calls, (V{"BTA_FmtxDisable", "BTA_FmtxEnable", "vse off", "vse on"}));
  EXPECT_EQ(env_.reports, V{"1 0"});
  rig_.status(0);
  pump();
  tick(30);
  EXPECT_EQ(env_.reports, (V{"1 0", "0 0"}));
  EXPECT_EQ(bta_fmtx_cb.state, BTA_FMTX_ACTIVE_ST);
  EXPECT_EQ(bta_fmtx_cb.pa_reg, 20);
}

TEST(BtaFmtxNames, RegistersEventsAndStates) {
  EXPECT_STREQ(bta_fmtx_dbg_reg_code(0x63), "I2C_FMTX_REG_MUTE (0x63)");
  EXPECT_STREQ(bta_fmtx_dbg_reg_code(0xFF), "I2C_FM_REG_PRESET_STA");
  EXPECT_STREQ(bta_fmtx_dbg_reg_code(0x4F), "??? Unknown register ???");
  EXPECT_STREQ(bta_fmtx_evt_code(BTA_FMTX_INT_DISABLE), "BTA_FMTX_INT_DISABLE");
  EXPECT_STREQ(bta_fmtx_evt_code(BTA_FMTX_AUD_INTP_EVT), "unknown FM event code");
  EXPECT_STREQ(bta_fmtx_state_code(BTA_FMTX_QUEUE_ST), "BTA_FMTX_QUEUE_ST");
}

}  // namespace

namespace {

// The transmitter model's own rules where the tests above lean on them.
TEST(FmtxChip, AirTextAndAccessRules) {
  std::string err;
  auto air = fakectl::parse_fmtx_air("-100,8810:-60,9800:-75", &err);
  ASSERT_TRUE(air) << err;
  EXPECT_EQ(air->noise, -100);
  EXPECT_EQ(air->levels.at(9800), -75);
  for (const char *bad : {"", "0", "-129", "-100,8810", "-100,x:-60", "-100,8810:-60,", "-100,8810:5"}) {
    EXPECT_FALSE(fakectl::parse_fmtx_air(bad, &err)) << bad;
    EXPECT_FALSE(err.empty());
  }
  fakectl::FmtxChip chip;
  chip.set_air(*air);
  auto cmd = [&](std::vector<uint8_t> p) { return kit::hex(chip.command(0xFC82, p)->ret); };
  EXPECT_EQ(cmd(std::vector<uint8_t>(2 + 254, 0x80)).substr(0, 2), "12") << "254 RDS bytes do not fit";
  std::vector<uint8_t> w253(2 + 253, 0x41);
  w253[0] = 0x80;
  w253[1] = 0;
  EXPECT_EQ(cmd(w253), "00 80 00");
  EXPECT_EQ(cmd({0x6B, 0x00, 0x01}), "12 6B 00") << "0x6B takes two bytes";
  EXPECT_EQ(cmd({0x63, 0x02, 0x01}), "12 63 02") << "direction 2";
  cmd({0x77, 0x00, 0x6A, 0x22});  // 8810
  cmd({0x79, 0x00, 0x74, 0x22});  // 8820
  EXPECT_EQ(cmd({0xFF, 0x01, 0x04}), "00 FF 01 00 00 00 00") << "the transmitter page shows no scan";
  cmd({0xAB, 0x00, 0x00});
  EXPECT_EQ(cmd({0xFF, 0x01, 0x04}), "00 FF 01 C4 9C 00 00") << "-60 and the noise, zeros after";
  EXPECT_EQ(cmd({0xBF, 0x01, 0x02}), "00 BF 01 20 00");
  EXPECT_EQ(cmd({0xBF, 0x01, 0x02}), "00 BF 01 00 00") << "read to clear";
}

}  // namespace
