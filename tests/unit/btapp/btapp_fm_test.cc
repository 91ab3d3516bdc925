// FM receiver glue over a recorder of its calls, with its BTU timers fired by the test:
// the enable sequence, the tune pauses in order, search, RDS texts and the AF list.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bta_fm_co.h"
#include "btapp_fm.h"
#include "btapp_glue.h"
#include "platform_tree.h"
#include "properties.h"

namespace {

using Bytes = std::vector<uint8_t>;
using V = std::vector<std::string>;

// One message sent to the framework side. The bytes are copied, so they stay valid after the send
// call returns.
struct Sent {
  uint16_t id;
  Bytes p;
};
// The recorder's logs are globals because the lambdas in kRec capture nothing and so convert to
// plain function pointers. They outlive a test, which is why SetUp() empties them.
V calls;
std::vector<Sent> sent;
// Timers that were started and have not fired yet, oldest first. Nothing fires until a test calls
// fire().
std::vector<std::pair<tGKI_TIMER_ENTRY *, tGKI_TIMER_CBACK>> timers;
std::vector<INT32> timer_ms;
Bytes last_af_param;
// What the criteria call returns. A test sets it to 5 to play a failure, and SetUp() puts it back
// to 0.
UINT8 crit_result = 0;

std::string n(const char *s, long a) { return std::string(s) + " " + std::to_string(a); }

// Filled in by position, so the entries have to follow the order of the members of tBTAPP_FM_OPS.
// Each one writes its name and arguments to calls as text, which lets a test compare a whole
// sequence at once.
const tBTAPP_FM_OPS kRec = {
    [] { return 0; },
    [](int *h, int sub, tVEXIF_DATA_CBACK, tVEXIF_CTRL_CBACK) {
      *h = sub;
      return 0;
    },
    [](int, int sub, uint16_t id, const uint8_t *p, int len) {
      EXPECT_EQ(sub, SUB_FM);
      sent.push_back({id, Bytes(p, p + len)});
      return 0;
    },
    [](UINT8 f, tBTA_FM_CBACK *, UINT8 app) -> UINT8 {
      calls.push_back(n("enable", f) + " " + std::to_string(app));
      return 0;
    },
    [] { calls.push_back("disable"); },
    [](UINT16 f) { calls.push_back(n("tune", f)); },
    [](BOOLEAN m) { calls.push_back(n("mute", m)); },
    [](UINT8 mode, UINT8 rssi, const UINT8 *c) {
      std::string s = n("search", mode) + " " + std::to_string(rssi);
      // A null condition is recorded as "none", so the tests can tell a search without a condition
      // from one whose condition is zero.
      s += c ? " cond " + std::to_string(c[0]) + "/" + std::to_string(c[1]) : " none";
      calls.push_back(s);
    },
    [] { calls.push_back("abort"); },
    [](BOOLEAN rds, BOOLEAN af, const UINT8 *p) {
      calls.push_back(n("rds_mode", rds) + " " + std::to_string(af) + (p ? " rec" : " none"));
      // The parameter record is copied whole for the AF test, which checks single fields at their
      // offsets. The text in calls says only whether one was given.
      last_af_param = p ? Bytes(p, p + BTAPP_FM_AF_PARAM_LEN) : Bytes{};
    },
    [](UINT8 t) { calls.push_back(n("rbds", t)); },
    [](UINT8 m) { calls.push_back(n("aud_mode", m)); },
    [](UINT8 p) { calls.push_back(n("aud_path", p)); },
    [](UINT8 s) { calls.push_back(n("scan_step", s)); },
    [](UINT8 r) { calls.push_back(n("region", r)); },
    [](UINT8 d) { calls.push_back(n("deemph", d)); },
    [](UINT8 l) { calls.push_back(n("nfl", l)); },
    [](BOOLEAN on) { calls.push_back(n("quality", on)); },
    [](INT32 ms) -> UINT8 {
      calls.push_back(n("notif", ms));
      return 0;
    },
    [](UINT16 v) { calls.push_back(n("volume", v)); },
    [](const UINT8 *) -> UINT8 {
      calls.push_back("blend");
      return 0;
    },
    [](UINT8 t, const UINT8 *v) -> UINT8 {
      calls.push_back(n("criteria", t) + " " + std::to_string(*v));
      return crit_result;
    },
    [](INT32 a, INT32 b, INT32 c) { calls.push_back(n("margin", a) + " " + std::to_string(b) + " " + std::to_string(c)); },
    [](UINT8 app) -> UINT8 {
      calls.push_back(n("rds_reset", app));
      return 0;
    },
    [](UINT32 addr, UINT32 v) -> UINT32 {
      calls.push_back(n("poke", addr) + " " + std::to_string(v));
      return 0;
    },
    [](tGKI_TIMER_ENTRY *t, INT32 ms, tGKI_TIMER_CBACK fn) {
      // The length goes into calls among the other requests, so the order of pauses and commands
      // can be checked. The callback is kept for fire().
      calls.push_back(n("timer", ms));
      timers.push_back({t, fn});
    },
};

// A request enters through req() as a control message from the socket, and an answer of the stack
// enters through evt(). What the glue does in return lands in calls, in sent or in timers, so a
// test plays both sides and decides when time passes.
class FmGlue : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    sent.clear();
    timers.clear();
    crit_result = 0;
    // The recorder has to be in place before btapp_fm_init(), so that anything the start asks for
    // reaches it. Tests with several cases call SetUp() again to begin each one from a new state.
    btapp_fm_set_ops(&kRec);
    btapp_fm_init();
  }
  void TearDown() override { btapp_fm_set_ops(nullptr); }
  static void fire() {
    ASSERT_FALSE(timers.empty());
    auto t = timers.front();
    // The entry is copied and taken out before its callback runs, since that callback may start
    // the next timer and so change the list.
    timers.erase(timers.begin());
    t.second(t.first);
  }
  static void req(uint16_t id, Bytes p) {
    // A request without parameters is passed as a null pointer with length 0.
    btapp_fm_on_rx_ctrl(SUB_FM, id, p.empty() ? nullptr : p.data(), static_cast<int>(p.size()));
  }
  // Lays an event out as raw bytes over the union, the rest being zero. For a tune, {0, 45, 0x7E,
  // 0x27} is status 0, RSSI 45 and the frequency 0x277E, which is 10110.
  static void evt(UINT8 e, std::initializer_list<UINT8> bytes) {
    tBTA_FM d{};
    int i = 0;
    for (UINT8 b : bytes) d.bytes[i++] = b;
    btui_fm_cback(e, &d);
  }
  // Messages to the framework are built from 32-bit numbers, lowest byte first: 10110 becomes 7E
  // 27 00 00.
  static Bytes words(std::initializer_list<UINT32> w) {
    Bytes b;
    for (UINT32 x : w)
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(x >> (8 * i)));
    return b;
  }
  // Plays the request and the stack's three answers in the order the enable sequence waits for
  // them.
  static void enable() {
    req(VEXIF_FM_ENABLE, {0x11});
    evt(BTA_FM_ENABLE_EVT, {0});
    evt(BTA_FM_BLEND_MUTE_EVT, {0});
    evt(BTA_FM_SCAN_STEP_EVT, {0, 0});
  }
  static void rds(UINT8 e, tBTA_FM_RDS d) { btapp_fm_rdsp_cback(e, &d, 1); }
  PlatformTree tree_;
};

TEST_F(FmGlue, EnableSequenceAndTheSettingsThatSkipAStep) {
  struct Case {
    const char *blend, *step;
    V calls;
  };
  // Blend mute "0" leaves that step out, and scan step "8" leaves out the other. With both
  // skipped, the enable event alone finishes the sequence. The 0x11 of the request shows up as 17.
  const Case cases[] = {
      {"1", "16", {"enable 17 1", "poke 2102940 48500", "blend", "scan_step 16"}},
      {"0", "0", {"enable 17 1", "poke 2102940 48500", "scan_step 0"}},
      {"1", "8", {"enable 17 1", "poke 2102940 48500", "blend"}},
      {"0", "8", {"enable 17 1", "poke 2102940 48500"}},
  };
  for (const auto &c : cases) {
    SetUp();
    property_set("service.zelk.fm.set_blndmute", c.blend);
    property_set("service.zelk.fm.scan_step", c.step);
    req(VEXIF_FM_ENABLE, {0x11});
    evt(BTA_FM_ENABLE_EVT, {0});
    if (std::string(c.blend) == "1") {
      // While a step is still open the framework must not hear that the radio is on. The message
      // comes after the last answer.
      EXPECT_TRUE(sent.empty());
      evt(BTA_FM_BLEND_MUTE_EVT, {0});
    }
    if (std::string(c.step) != "8") {
      EXPECT_TRUE(sent.empty());
      evt(BTA_FM_SCAN_STEP_EVT, {0, static_cast<UINT8>(std::stoi(c.step))});
    }
    EXPECT_EQ(calls, c.calls) << c.blend << " " << c.step;
    ASSERT_EQ(sent.size(), 1u) << c.blend << " " << c.step << ": the enable message always comes";
    EXPECT_EQ(sent[0].id, VEXIF_FM_ENABLE);
    EXPECT_EQ(sent[0].p, words({0}));
    EXPECT_EQ(btapp_fm_snapshot().cb.enable_step, 0);
    EXPECT_EQ(btapp_fm_snapshot().cb.enabled, 1);
  }
  // A later scan-step event is its own message; a failed enable sends nothing.
  sent.clear();
  evt(BTA_FM_SCAN_STEP_EVT, {0, 16});
  // With the sequence over, the same event that finished it is now reported under its own id, with
  // the step as its value.
  EXPECT_EQ(sent[0].id, VEXIF_FM_SCAN_STEP);
  EXPECT_EQ(sent[0].p, words({16}));
  SetUp();
  req(VEXIF_FM_ENABLE, {0x11});
  evt(BTA_FM_ENABLE_EVT, {5});
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(btapp_fm_snapshot().cb.enabled, 0);
}

TEST_F(FmGlue, TuneMutesPausesTunesThenUnmutesOnTimers) {
  enable();
  calls.clear();
  sent.clear();
  req(VEXIF_FM_TUNE, {0x7E, 0x27});
  // The pause is a timer, so the request returns before the frequency is set. The tune command
  // follows when the timer fires.
  EXPECT_EQ(calls, (V{"mute 1", "timer 400"})) << "nothing waits on the socket thread";
  fire();
  EXPECT_EQ(calls.back(), "tune 10110");
  EXPECT_EQ(btapp_fm_snapshot().tuning, 1);
  calls.clear();
  evt(BTA_FM_TUNE_EVT, {0, 45, 0x7E, 0x27});
  // The answer of the stack starts the second half: a pause of 200, the unmuting, another 200, and
  // only then the message.
  EXPECT_EQ(calls, V{"timer 200"});
  fire();
  EXPECT_EQ(calls, (V{"timer 200", "mute 0", "timer 200"}));
  EXPECT_TRUE(sent.empty()) << "the message after the last pause";
  fire();
  // The signal notification is set after the last pause, just as the message goes out.
  EXPECT_EQ(calls, (V{"timer 200", "mute 0", "timer 200", "notif 3000"}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, VEXIF_FM_TUNE);
  EXPECT_EQ(sent[0].p, words({0, 45, 10110}));
  EXPECT_EQ(btapp_fm_snapshot().cb.cur_freq, 10110);
  EXPECT_EQ(btapp_fm_snapshot().tuning, 0);
  // Status 10 (busy) skips the post-tune work; a second tune while one runs does not mute.
  calls.clear();
  req(VEXIF_FM_TUNE, {0x10, 0x27});
  fire();
  // The first tune is already with the stack and the sound is still off, so this one goes straight
  // to its pause.
  req(VEXIF_FM_TUNE, {0x10, 0x27});
  EXPECT_EQ(calls, (V{"mute 1", "timer 400", "tune 10000", "timer 400"}));
  fire();
  calls.clear();
  evt(BTA_FM_TUNE_EVT, {BTA_FM_STATUS_BUSY, 0, 0x10, 0x27});
  fire();
  fire();
  EXPECT_EQ(calls, (V{"timer 200", "mute 0", "timer 200"}));
  // 0x2710 is 10000, but the busy answer leaves the current frequency at 10110, and no
  // notification is set either.
  EXPECT_EQ(btapp_fm_snapshot().cb.cur_freq, 10110);
}

TEST_F(FmGlue, SearchCriteriaRepeatAndAbort) {
  struct Case {
    const char *snr;
    V calls;
  };
  // An SNR threshold of 127 sends no criterion, while 0 is a real value and is sent.
  const Case cases[] = {
      {"127", {"search 128 90 none"}},
      {"30", {"criteria 1 30", "search 128 90 none"}},
      {"0", {"criteria 1 0", "search 128 90 none"}},
  };
  for (const auto &c : cases) {
    SetUp();
    property_set("service.zelk.fm.snr_thresh", c.snr);
    // Four numbers: mode 0x80, which is 128, RSSI 90, then the condition's type and value. A
    // condition type of 0 means none.
    req(VEXIF_FM_SEARCH, words({0x80, 90, 0, 0}));
    EXPECT_EQ(calls, c.calls) << c.snr;
  }
  calls.clear();
  crit_result = 5;  // a failed criterion is only logged
  property_set("service.zelk.fm.snr_thresh", "20");
  req(VEXIF_FM_SEARCH, words({0x82, 70, 1, 10}));
  // Audio data arriving during a search starts it again with the same mode, RSSI and condition.
  // The criterion is not sent a second time.
  evt(BTA_FM_AUD_DATA_EVT, {0, 60, 1});
  EXPECT_EQ(calls, (V{"criteria 1 20", "search 130 70 cond 1/10", "search 130 70 cond 1/10"}));
  evt(BTA_FM_SEARCH_EVT, {66, 0, 0x74, 0x27});
  evt(BTA_FM_AUD_DATA_EVT, {0, 60, 1});
  EXPECT_EQ(calls.size(), 3u) << "a result ends the repeats";
  // The audio quality is reported both times, also after the result has ended the repeats.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].id, VEXIF_FM_GET_AUDIO_QUALITY);
  EXPECT_EQ(sent[0].p, words({0, 60, 1}));
  EXPECT_EQ(sent[1].id, VEXIF_FM_SEARCH);
  EXPECT_EQ(sent[1].p, words({66, 10100}));
  evt(BTA_FM_SEARCH_CMPL_EVT, {0, 50, 0x74, 0x27});
  // The end of a search is reported under the abort id, whether or not the framework asked for an
  // abort.
  EXPECT_EQ(sent.back().id, VEXIF_FM_SEARCH_ABORT);
  EXPECT_EQ(sent.back().p, words({0, 50, 10100}));
  req(VEXIF_FM_SEARCH_ABORT, {});
  EXPECT_EQ(calls.back(), "abort");
  EXPECT_EQ(btapp_fm_snapshot().searching, 0);
}

TEST_F(FmGlue, RequestsAudioPathVolumeAndShortOnes) {
  // Paths 1 and 2 both lead to the stack's path 1, and 3 leads to 2. Path 7 reaches the stack with
  // no call at all, so five requests leave four entries.
  for (UINT32 path : {0u, 1u, 2u, 3u, 7u}) req(VEXIF_FM_AUDIO_PATH, words({path}));
  req(VEXIF_FM_SET_VOLUME, {0x00, 0x01});
  req(VEXIF_FM_SET_RDS_RBDS, {1});
  req(VEXIF_FM_MUTE, {1});
  EXPECT_EQ(calls, (V{"aud_path 0", "aud_path 1", "aud_path 1", "aud_path 2", "volume 256", "rbds 1", "mute 1"}));
  evt(BTA_FM_AUD_PATH_EVT, {0, 2});
  // The event says 2, yet 7 is reported: the answer uses the path last asked for and not the one
  // in the event.
  EXPECT_EQ(sent.back().p, words({0, 7})) << "the remembered path";
  evt(BTA_FM_VOLUME_EVT, {0, 0, 0x00, 0x01});
  EXPECT_EQ(sent.back().p, words({0, 256}));
  evt(BTA_FM_VOLUME_EVT, {5, 0, 0x20, 0x00});
  EXPECT_EQ(sent.back().id, VEXIF_FM_SET_VOLUME_EVT);
  // The failed event carries 0x20, but the framework is told 256, the volume of the last event
  // that succeeded.
  EXPECT_EQ(sent.back().p, words({5, 256})) << "a failed volume reports the last good one";
  evt(BTA_FM_MUTE_AUD_EVT, {0, 1});
  // The status is a 32-bit number here and the mute state a single byte, five bytes together.
  EXPECT_EQ(sent.back().p, (Bytes{0, 0, 0, 0, 1}));
  evt(BTA_FM_NFL_EVT, {0, 33});
  EXPECT_EQ(sent.back().p, words({33}));
  calls.clear();
  sent.clear();
  for (uint16_t id : {VEXIF_FM_ENABLE, VEXIF_FM_TUNE, VEXIF_FM_MUTE, VEXIF_FM_SEARCH, VEXIF_FM_SET_RDS_MODE,
                      VEXIF_FM_AUDIO_PATH, VEXIF_FM_SET_VOLUME, VEXIF_FM_CONFIGURE_SIGNAL_NOTIFICATION})
    req(id, {1});
  // An id sent without any data causes neither a call nor a message.
  req(0x1120, {});
  EXPECT_EQ(calls, (V{"enable 1 1", "mute 1"})) << "only the one-byte requests had their parameters";
  EXPECT_TRUE(sent.empty());
}

TEST_F(FmGlue, RdsTextsBoundedAndRadioTextEveryTenth) {
  tBTA_FM_RDS d{};
  d.p_ps = "VEX FM  and more";  // more than the 8 bytes of a name
  rds(BTA_RDS_PS_EVT, d);
  d = {};
  d.pty.pty = 10;
  d.pty.p_name = "Pop";
  rds(BTA_RDS_TPY_EVT, d);
  ASSERT_EQ(sent.size(), 2u);
  const Bytes &ps = sent[0].p;
  ASSERT_EQ(ps.size(), static_cast<size_t>(BTAPP_FM_RDS_UPDATE_LEN));
  EXPECT_EQ(sent[0].id, VEXIF_FM_RDS_UPDATE);
  // Three numbers stand ahead of the text: 0, the event and a value. The text starts at offset 12.
  EXPECT_EQ(Bytes(ps.begin(), ps.begin() + 12), words({0, 7, 0}));
  EXPECT_EQ(std::string(ps.begin() + 12, ps.begin() + 20), "VEX FM  ");
  EXPECT_EQ(ps[20], 0) << "cut at 8";
  // For the programme type the third number is the type itself, 10, and the event number is 2.
  EXPECT_EQ(Bytes(sent[1].p.begin(), sent[1].p.begin() + 12), words({0, 2, 10}));
  sent.clear();
  const std::string longtext(100, 'r');
  for (int i = 1; i <= 20; ++i) {
    d = {};
    d.rt.p_text = longtext.c_str();
    d.rt.grp_type = 2;
    rds(BTA_RDS_RT_EVT, d);
    // Integer division gives the expected count: 0 up to the ninth text, 1 from the tenth and 2 at
    // the twentieth.
    EXPECT_EQ(sent.size(), static_cast<size_t>(i / 10)) << i;
  }
  const Bytes &rt = sent[0].p;
  EXPECT_EQ(Bytes(rt.begin(), rt.begin() + 12), words({0, 9, 2}));
  // The 100 characters are cut to 64, so the terminator sits at 12 + 64 = 76.
  EXPECT_EQ(std::string(rt.begin() + 12, rt.begin() + 76), std::string(64, 'r'));
  EXPECT_EQ(rt[76], 0);
}

TEST_F(FmGlue, AfListMethodsAndClearOnTune) {
  // The lines up to the last fire() make 10110 the current frequency, which the AF lists below are
  // measured against.
  enable();
  req(VEXIF_FM_TUNE, {0x7E, 0x27});
  fire();
  evt(BTA_FM_TUNE_EVT, {0, 45, 0x7E, 0x27});
  fire();
  fire();
  req(VEXIF_FM_SET_RDS_MODE, {1, 1});
  // AF handling counts as on once the stack confirms the mode.
  evt(BTA_FM_RDS_MODE_EVT, {0, 1, 1});
  calls.clear();
  tBTA_FM_AF_LIST a{};
  a.method = 1;
  a.num = 3;
  a.freq[0] = 10110, a.freq[1] = 9870, a.freq[2] = 10500;
  a.type[0] = a.type[1] = a.type[2] = BTA_FM_AF_VHF;
  tBTA_FM_RDS d{};
  d.p_af = &a;
  rds(BTA_RDS_AF_EVT, d);
  EXPECT_EQ(btapp_fm_snapshot().af_num, 3);
  EXPECT_EQ(calls, V{"rds_mode 1 1 rec"}) << "margin set once, before";
  // The PI code arrives: taken, and the mode set again with it.
  d = {};
  d.pi = 0xC201;
  rds(BTA_RDS_PI_EVT, d);
  ASSERT_EQ(last_af_param.size(), static_cast<size_t>(BTAPP_FM_AF_PARAM_LEN));
  // The parameter record begins with the PI code and the number of frequencies, two bytes each,
  // lowest first.
  EXPECT_EQ(last_af_param[0] | (last_af_param[1] << 8), 0xC201);
  EXPECT_EQ(last_af_param[2] | (last_af_param[3] << 8), 3);
  EXPECT_EQ(last_af_param[80], 105) << "AF RSSI threshold";
  // Method B for another frequency changes nothing; for the current one appends new ones only.
  tBTA_FM_AF_LIST b{};
  b.method = 2;
  b.num = 3;
  b.freq[0] = 9000, b.freq[1] = 9100, b.freq[2] = 9200;
  d = {};
  d.p_af = &b;
  calls.clear();
  rds(BTA_RDS_AF_EVT, d);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(btapp_fm_snapshot().af_num, 3);
  // The list now opens with the current 10110. 9870 is already known, so 9300 is the one entry
  // added, as the fourth.
  b.freq[0] = 10110, b.freq[1] = 9870, b.freq[2] = 9300;
  rds(BTA_RDS_AF_EVT, d);
  auto s = btapp_fm_snapshot();
  EXPECT_EQ(s.af_num, 4);
  EXPECT_EQ(s.af_freq[3], 9300);
  EXPECT_EQ(calls, V{"rds_mode 1 1 rec"});
  // Past 25 entries an append is dropped.
  tBTA_FM_AF_LIST big{};
  big.method = 2;
  big.num = 25;
  big.freq[0] = 10110;
  // The frequencies run from 8810 to 9040 and none is known yet, so 4 + 24 would make 28 and the
  // list stops at its limit.
  for (int i = 1; i < 25; ++i) big.freq[i] = static_cast<UINT16>(8800 + 10 * i);
  d.p_af = &big;
  rds(BTA_RDS_AF_EVT, d);
  EXPECT_EQ(btapp_fm_snapshot().af_num, BTA_FM_AF_MAX);
  // A method-A list longer than 25 is cut.
  big.method = 1;
  // Claims 200 entries although 25 were filled in, so the count in the list must not be trusted
  // for the copy.
  big.num = 200;
  rds(BTA_RDS_AF_EVT, d);
  EXPECT_EQ(btapp_fm_snapshot().af_num, BTA_FM_AF_MAX);
  // An AF jump moves the current frequency and reports {status, frequency, RSSI}.
  sent.clear();
  evt(BTA_FM_AF_JMP_EVT, {0, 52, 0x8E, 0x26});
  EXPECT_EQ(sent[0].id, VEXIF_FM_AF_JMP_EVT);
  // 0x268E is 9870. The event has the RSSI ahead of the frequency, and the message has them the
  // other way round.
  EXPECT_EQ(sent[0].p, words({0, 9870, 52}));
  // A new tune clears the AF information and sets the mode again (AF on kept).
  calls.clear();
  req(VEXIF_FM_TUNE, {0x10, 0x27});
  fire();
  evt(BTA_FM_TUNE_EVT, {0, 40, 0x10, 0x27});
  fire();
  fire();
  s = btapp_fm_snapshot();
  EXPECT_EQ(s.af_num, 0);
  EXPECT_EQ(s.cb.af_list_valid, 0);
  EXPECT_EQ(s.cb.pi_code, 0);
  EXPECT_EQ(s.cb.af_on, 1);
  // Compared with a plain tune, two calls are added at the end: the mode with its new parameter
  // record, and the reset of the RDS decoder. The old frequency's list and PI code must not be
  // used at the new one.
  EXPECT_EQ(calls, (V{"mute 1", "timer 400", "tune 10000", "timer 200", "mute 0", "timer 200", "notif 3000",
                      "rds_mode 1 1 rec", "rds_reset 1"}));
}

// "service.zelk.fm.rds_mask" picks the decoder's events when RDS goes on: with the name bit
// (0x080) a programme type name reaches the framework; unset, or not a 32-bit mask, the
// default 0x161 leaves it out.
TEST_F(FmGlue, RdsMaskSettingPicksTheDecodersEvents) {
  const struct {
    const char *mask;
    bool name;
  } cases[] = {{"", false},          {"0x1E3", true}, {"483", true}, {"0x1E3z", false},
               {"-1", false},        {"0x1FFFFFFFF", false}};
  // Two 10A groups (PI D301) carrying "NEWSDESK", then the first again to close the second.
  const auto grp = [](UINT8 seg, const char *four) {
    // Four blocks of three bytes, each led by a tag byte of 0x00, 0x10, 0x20 or 0x30 and followed
    // by two data bytes. The A0 in the second block is group type 10, version A, and seg says
    // which half of the name the four characters fill.
    return Bytes{0x00, 0xD3, 0x01, 0x10, 0xA0, seg, 0x20, UINT8(four[0]), UINT8(four[1]), 0x30, UINT8(four[2]),
                 UINT8(four[3])};
  };
  Bytes feed = grp(0, "NEWS");
  for (const Bytes &g : {grp(1, "DESK"), grp(0, "NEWS")}) feed.insert(feed.end(), g.begin(), g.end());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mask);
    property_set("service.zelk.fm.rds_mask", c.mask);
    sent.clear();
    // The mask is set before the decoder starts, and bta_fm_co_close() ends each case so the next
    // one starts with its own mask.
    bta_fm_co_init(0);
    bta_fm_co_rds_data(feed.data(), static_cast<UINT16>(feed.size()));
    bool name = false;
    for (const auto &m : sent)
      if (m.id == VEXIF_FM_RDS_UPDATE && m.p.size() == BTAPP_FM_RDS_UPDATE_LEN && m.p[4] == BTA_RDS_TPYN_EVT) {
        // Compares nine bytes, the name and its terminator. The length is given on both sides
        // because the zero would otherwise end the expected string.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(m.p.data() + 12), 9), std::string("NEWSDESK\0", 9));
        name = true;
      }
    EXPECT_EQ(name, c.name);
    bta_fm_co_close();
  }
}

}  // namespace
