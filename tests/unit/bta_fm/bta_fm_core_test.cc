// The FM receiver module over the real BTU task and device manager: its register accesses
// leave as HCI vendor commands at the HCI boundary, the FM chip model answers them there
// with Command Complete (or Command Status, or nothing) and its interrupt events, and the
// answers come back through BTU's event handling and the device manager's vendor
// callbacks. Tasks are stepped; the kernel clock is ticked by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bta_fm_co.h"
#include "bta_fm_int.h"
#include "btu.h"
#include "btu_int.h"
#include "dm_fixture.h"
#include "fm_chip.h"
#include "kit_hex.h"

namespace {

using V = std::vector<std::string>;

V *g_reports = nullptr;
void fm_cb(UINT8 event, tBTA_FM *p) {
  UINT16 f = static_cast<UINT16>(p->bytes[2] | (p->bytes[3] << 8));
  std::string s = std::to_string(event) + " " + std::to_string(p->status);
  if (event == BTA_FM_SEARCH_EVT) s = "17 " + std::to_string(f);
  if (event == BTA_FM_TUNE_EVT || event == BTA_FM_SEARCH_CMPL_EVT) s += " " + std::to_string(f);
  g_reports->push_back(s);
}

class BtaFmCore : public btm_test::BtmTest {
 protected:
  void SetUp() override {
    BtmTest::SetUp();
    device_up();
    on_btu([] { btm_cb.devcb.local_version.lmp_subversion = 0x410B; });
    pools_ = pool_free();
    std::memset(&bta_fm_cb, 0, sizeof(bta_fm_cb));
    bta_fm_set_ops(nullptr);  // the real device manager
    g_reports = &reports_;
    chip_.set_band(fakectl::parse_fm_band("88.10 70 25 0 1 C201\n98.10 60 25 0 0 C202\n", nullptr).value());
  }
  void TearDown() override {
    pump();
    EXPECT_EQ(pool_free(), pools_) << "GKI pools end as found";
    g_reports = nullptr;
    BtmTest::TearDown();
  }
  // The chip answers every vendor command the stack sent, until none is left.
  void pump() {
    for (int round = 0; round < 2000; ++round) {
      settle();
      std::vector<btm_test::Cmd> sent = cmds();
      if (sent.empty()) return;
      for (const auto &c : sent) {
        if (c.opcode != fakectl::kFmRegOpcode) continue;
        ++accesses_;
        auto r = chip_.command(c.opcode, c.params);
        ASSERT_TRUE(r.has_value());
        if (r->answer == fakectl::Answer::kComplete) command_complete(c.opcode, r->ret);
        else if (r->answer == fakectl::Answer::kCmdStatus) command_status(r->status, c.opcode);
        for (const auto &ev : r->then) event(ev.code, ev.params);
      }
    }
    FAIL() << "the module kept sending";
  }
  // Ticks the kernel clock without forgetting awaited commands, so BTU's guard runs.
  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(kit::tick({btu_.get(), appl_.get()}, 1));
      pump();
    }
  }
  void enable(UINT8 features) {
    BTA_FmEnable(features, fm_cb, 1);
    pump();
    ticks(10);  // the application timers age on whole seconds
  }
  fakectl::FmChip chip_;
  V reports_;
  size_t accesses_ = 0;
  std::vector<UINT16> pools_;
};

// Enable, tune with the chip's interrupt through the vendor-event callback, a seek and a
// scan, disable: the callback is gone after it, so a later interrupt reads nothing.
TEST_F(BtaFmCore, EnableTuneSearchDisable) {
  enable(0x10);
  BTA_FmTuneFreq(8810);
  pump();
  BTA_FmSearchFreq(BTA_FM_SCAN_UP, 0, nullptr);
  pump();
  BTA_FmSearchFreq(BTA_FM_SCAN_FULL, 0, nullptr);
  pump();
  BTA_FmDisable();
  pump();
  EXPECT_EQ(reports_, (V{"0 0", "4 0 8810", "17 9810", "3 0 9810", "17 8810", "17 9810", "3 0 10800", "1 0"}));
  EXPECT_EQ(chip_.reg(0x00), 0u);
  size_t n = accesses_;
  event(0xFF, {0x08});
  pump();
  EXPECT_EQ(accesses_, n) << "no flag read after disable";
}

// Answers the chip gives through the real stack: a Command Status reaches the module as a
// 1-byte completion, silence as the command guard's 0x1F after 8 s; either fails the
// request with 9 and flushes the queue.
TEST_F(BtaFmCore, CommandStatusAndSilenceFailTheRequest) {
  struct Case {
    const char *what;
    fakectl::FmFaultRule fault;
    int wait_ticks;
  } cases[] = {
      {"command status", {0x4D, {}, {}, fakectl::FmFault::kCmdStatus, 0x01}, 0},
      {"silence", {0x4D, {}, {}, fakectl::FmFault::kSilence}, 90},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    reports_.clear();
    chip_.add_fault(c.fault);
    enable(0);
    ticks(c.wait_ticks);
    EXPECT_EQ(reports_, V{"0 9"});
    EXPECT_TRUE(bta_fm_vcmd_empty());
    BTA_FmDisable();
    pump();
    EXPECT_EQ(reports_.back(), "1 0");
  }
}

// No interrupt for a tune: the module's 15 s guard reports 7 with what it reads.
TEST_F(BtaFmCore, TuneWithoutInterrupt) {
  enable(0);
  chip_.add_fault({0x09, {}, {}, fakectl::FmFault::kNoIntr});
  BTA_FmTuneFreq(9810);
  pump();
  ticks(140);
  EXPECT_EQ(reports_, V{"0 0"});
  ticks(20);
  EXPECT_EQ(reports_, (V{"0 0", "4 7 9810"}));
  BTA_FmDisable();
  pump();
}

}  // namespace

namespace {

// The chip version comes from the device manager's local version: the band set-up follows
// it, and every access leaves as one 0xFC15 command with its parameters as laid out.
TEST_F(BtaFmCore, EnableByTheLocalVersion) {
  struct Case {
    UINT16 subversion;
    UINT8 features;
    std::vector<std::string> params;
  } cases[] = {
      {0x2222, 0x12, {"000003", "020002", "010003", "4D0101", "05001D00"}},
      {0x1234, 0x03, {"000001", "020002", "FB00E0AB0807", "4D0101", "05005D00"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.subversion);
    on_btu([&] { btm_cb.devcb.local_version.lmp_subversion = c.subversion; });
    std::vector<std::string> seen;
    size_t from = chip_.accesses().size();
    enable(c.features);
    for (size_t i = from; i < chip_.accesses().size(); ++i) {
      const auto &a = chip_.accesses()[i];
      std::vector<UINT8> p(2 + a.data.size());
      p[0] = a.reg;
      p[1] = UINT8(a.read);
      std::copy(a.data.begin(), a.data.end(), p.begin() + 2);
      seen.push_back(btm_test::hex(p));
    }
    EXPECT_EQ(seen, c.params);
    EXPECT_EQ(reports_.back(), "0 0");
    BTA_FmDisable();
    pump();
  }
}

// RDS on over the real stack: the waterline interrupt arrives as a vendor event, the data
// read reaches the platform call-out.
TEST_F(BtaFmCore, RdsWaterlineThroughTheVendorEvent) {
  chip_.set_band(fakectl::parse_fm_band("98.10 70 25 0 1 C201 10C201 20C202 30C203\n", nullptr).value());
  bta_fm_co_rec = {};
  enable(0x10);
  BTA_FmTuneFreq(9810);
  pump();
  BTA_FmSetRDSMode(TRUE, FALSE, nullptr);
  pump();
  EXPECT_EQ(reports_.back(), "8 0");
  auto ev = chip_.rds_blocks(8);
  ASSERT_TRUE(ev.has_value());
  event(ev->code, ev->params);
  pump();
  EXPECT_EQ(bta_fm_co_rec.rds_calls, 1u);
  EXPECT_EQ(bta_fm_co_rec.rds_len, 24);
  BTA_FmDisable();
  pump();
}

}  // namespace

namespace {

// The search kinds over the real stack, each from a tuned station: seeks both ways with
// their wrap at the band edges, the scan, a combined search round the upper edge, and a
// seek asked for during a tune, deferred and run after it.
TEST_F(BtaFmCore, SearchesOverTheRealStack) {
  struct Case {
    const char *what;
    UINT16 from;
    std::function<void()> start;
    V reports;
  } cases[] = {
      {"seek up", 8810, [] { BTA_FmSearchFreq(BTA_FM_SCAN_UP, 0, nullptr); }, {"17 9810", "3 0 9810"}},
      {"seek down to the edge", 8810, [] { BTA_FmSearchFreq(BTA_FM_SCAN_DOWN, 0, nullptr); }, {"3 2 8750"}},
      {"seek down past the edge", 8750, [] { BTA_FmSearchFreq(BTA_FM_SCAN_DOWN, 0, nullptr); },
       {"17 9810", "3 0 9810"}},
      {"seek up past the edge", 10800, [] { BTA_FmSearchFreq(BTA_FM_SCAN_UP, 0, nullptr); },
       {"17 8810", "3 0 8810"}},
      {"scan", 9000, [] { BTA_FmSearchFreq(BTA_FM_SCAN_FULL, 0, nullptr); },
       {"17 8810", "17 9810", "3 0 10800"}},
      {"combined round the edge", 9900, [] { BTA_FmComboSearch(9900, 9000, 0, 0x80, 0, 0, nullptr); },
       {"17 8810", "3 0 8810"}},
      {"deferred behind a tune", 0,
       [] {
         BTA_FmTuneFreq(9000);
         BTA_FmSearchFreq(BTA_FM_SCAN_UP, 0, nullptr);
       },
       {"4 0 9000", "17 9810", "3 0 9810"}},
  };
  enable(0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.from != 0) {
      BTA_FmTuneFreq(c.from);
      pump();
    }
    reports_.clear();
    c.start();
    pump();
    EXPECT_EQ(reports_, c.reports);
    EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
  }
  BTA_FmDisable();
  pump();
}

}  // namespace
