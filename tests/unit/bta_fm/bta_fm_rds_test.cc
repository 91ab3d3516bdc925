// The RDS decoder fed with groups made by the test encoder and named by the chip model's
// syndrome check; each event becomes one line.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bta_fm_co.h"
#include "bta_fm_rds_api.h"
#include "fm_chip.h"
#include "rds_encoder.h"

namespace {

using V = std::vector<std::string>;
using Blocks = std::vector<std::array<uint8_t, 3>>;

// The decoder takes a plain function as its callback, which can capture nothing, so the results
// and the two switches below are globals; start() and TearDown() put them back between tests.
V events;
// Statistics arrive with every feed. They are dropped unless a test asks, so that exact
// comparisons of the event list hold.
bool keep_stats = false;
// Runs after an event has been recorded and lets a test act from inside the decoder's callback.
void (*on_event)(UINT8 evt) = nullptr;

// The attribute has the compiler check the arguments against the format string. Output beyond 255
// characters would be cut; the longest text here, 64 characters of radio text, fits.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof(buf), f, ap);
  va_end(ap);
  return buf;
}

// The loop is bound by the reported count and by the array size, so a wrong count shows in "n="
// without a read past the list. An empty tag leaves a leading space, which is what the "eon D301 1
// m=0" lines rely on.
std::string af_line(const char *tag, const tBTA_FM_AF_LIST *af) {
  std::string s = fmt("%s m=%u n=%u:", tag, af->method, af->num);
  for (int i = 0; i < af->num && i < BTA_FM_AF_MAX; ++i) s += fmt(" %u", af->freq[i]);
  return s;
}

void rds_cb(UINT8 evt, tBTA_FM_RDS *d, UINT8) {
  std::string s;
  switch (evt) {
    case BTA_RDS_REG_EVT: s = fmt("reg %u", d->reg_result); break;
    case BTA_RDS_PI_EVT: s = fmt("pi %04X", d->pi); break;
    // The precision limits the read to eight characters, so the name needs no terminator.
    case BTA_RDS_TPY_EVT: s = fmt("pty %u '%.8s'", d->pty.pty, d->pty.p_name); break;
    case BTA_RDS_TP_EVT: s = fmt("tp %02X", d->tp_ta); break;
    case BTA_RDS_DI_EVT: s = fmt("di %u", d->di); break;
    case BTA_RDS_MS_EVT: s = fmt("ms %u", d->ms); break;
    case BTA_RDS_AF_EVT: s = af_line("af", d->p_af); break;
    case BTA_RDS_PS_EVT: s = fmt("ps '%s'", d->p_ps); break;
    case BTA_RDS_TPYN_EVT: s = fmt("ptyn '%.8s'", d->p_ptyn); break;
    case BTA_RDS_RT_EVT: s = fmt("rt %02X %u '%s'", d->rt.grp_type, d->rt.complete, d->rt.p_text); break;
    case BTA_RDS_PIN_EVT: s = fmt("pin %u %u:%02u", d->pin.day, d->pin.hour, d->pin.minute); break;
    case BTA_RDS_CT_EVT:
      // The sign is a separate flag and the offset a magnitude, so an offset of -2 arrives as flag
      // set and 2.
      s = fmt("ct %u %u:%02u %c%u", d->ct.mjd, d->ct.hour, d->ct.minute, d->ct.sign ? '-' : '+', d->ct.offset);
      break;
    // Both events use the same oda member; they differ in the word printed and in the application
    // id they carry.
    case BTA_RDS_ODA_EVT:
    case BTA_RDS_TMC_EVT:
      s = fmt("%s %04X %02X %u %04X %04X", evt == BTA_RDS_ODA_EVT ? "oda" : "tmc", d->oda.aid, d->oda.grp_type,
              d->oda.seg, d->oda.blk_c, d->oda.blk_d);
      break;
    case BTA_RDS_TDC_EVT:
      s = fmt("tdc %u %u", d->tdc.chnl, d->tdc.len);
      for (int i = 0; i < d->tdc.len; ++i) s += fmt(" %02X", d->tdc.data[i]);
      break;
    case BTA_RDS_EWS_EVT: s = fmt("ews %u %04X %04X", d->ews.b_bits, d->ews.blk_c, d->ews.blk_d); break;
    case BTA_RDS_SLC_EVT: s = fmt("slc %u %02X %02X", d->slc.variant, d->slc.data[0], d->slc.data[1]); break;
    case BTA_RDS_CODE_TBL_EVT: s = fmt("code %u", d->code_tbl); break;
    case BTA_RDS_EON_EVT: {
      const tBTA_FM_EON &e = d->eon;
      s = fmt("eon %04X %u", e.pi, e.kind);
      // Kinds 0 and 4 share the name field: the first carries the other network's service name,
      // the second its programme type name. Which member is valid depends on the kind, so no other
      // may be read.
      if (e.kind == 0 || e.kind == 4) s += fmt(" '%.8s'", e.p_name);
      else if (e.kind == 1) s += af_line("", e.p_af);
      else if (e.kind == 2) s += fmt(" %u %u", e.mf.tuned, e.mf.mapped);
      else if (e.kind == 3) s += fmt(" %u %u:%02u", e.pin.day, e.pin.hour, e.pin.minute);
      else if (e.kind == 5) s += fmt(" %u", e.ta);
      else if (e.kind == 6) s += fmt(" %02X", e.tp_ta);
      else s += fmt(" %u %u %u %X %02X", e.link.la, e.link.eg, e.link.ils, e.link.lsn_hi, e.link.lsn_lo);
      break;
    }
    case BTA_RDS_RTP_EVT: {
      s = fmt("rtp run=%u tog=%u n=%u", d->p_rtp->running, d->p_rtp->toggle, d->p_rtp->num_tags);
      // Walks the whole tag array and skips empty slots instead of stopping at num_tags, so a
      // count that disagrees with the filled slots is visible in the line.
      for (const auto &t : d->p_rtp->tag)
        if (t.content_type) s += fmt(" %u:%u:%u", t.content_type, t.start, t.len);
      break;
    }
    case BTA_RDS_STATS_EVT:
      // Leaves before the push and before the hook, so on_event does not see dropped statistics
      // either.
      if (!keep_stats) return;
      s = fmt("stats %u %u %u %u", d->p_stats[0], d->p_stats[1], d->p_stats[2], d->p_stats[3]);
      break;
    default: s = fmt("evt %u", evt); break;
  }
  // Recorded before the hook runs, so a hook that resets the decoder cannot lose the event that
  // triggered it.
  events.push_back(s);
  if (on_event) on_event(evt);
}

// Groups of the encoder named by syndrome, as the chip hands them over.
Blocks encode(const std::string &json) {
  std::vector<uint32_t> w = rdsenc::encode(json);
  // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void; after a
  // failure the empty list is passed on.
  EXPECT_FALSE(w.empty()) << "encoder failed on " << json;
  return fakectl::name_rds_blocks(w);
}

// Flattens the blocks into the byte stream the decoder reads: three bytes a block, the name and
// error level first, then the two data bytes, high byte first.
std::vector<UINT8> bytes(const Blocks &b) {
  std::vector<UINT8> out;
  for (const auto &x : b) out.insert(out.end(), x.begin(), x.end());
  return out;
}

// Only the events of one kind (their first word).
V only(const std::string &kind) {
  V out;
  // The space is part of the comparison, so "pi" does not also pick up "pin", nor "rt" the "rtp"
  // lines.
  for (const auto &e : events)
    if (e.compare(0, kind.size() + 1, kind + " ") == 0) out.push_back(e);
  return out;
}

class Rds : public ::testing::Test {
 protected:
  void SetUp() override { start(0, 0xFFFFFFFF); }
  void TearDown() override {
    on_event = nullptr;
    keep_stats = false;
  }
  // Brings the decoder to a fresh state for application 1; tests also call it midway to start
  // over. The second clear removes the "reg" line, so the tests see decoded events alone. It
  // leaves keep_stats as it is, so a test can set that first.
  void start(UINT8 rbds, UINT32 mask) {
    events.clear();
    BTA_FmRDSInitDecoder();
    ASSERT_EQ(BTA_FmRDSRegister(rbds, mask, rds_cb, 1), 0);
    ASSERT_EQ(BTA_FmRDSResetDecoder(1), 0);
    events.clear();
  }
  // Hands everything over in one call; tests that need a feed split at a chosen byte call the
  // decoder directly.
  void feed(const Blocks &b) {
    auto v = bytes(b);
    ASSERT_EQ(BTA_FmRDSDecode(1, v.data(), static_cast<UINT16>(v.size())), 0);
  }
  void feed(const std::string &json) { feed(encode(json)); }
};

// The JSON object is left open on purpose: station() adds extra members and the group sequence,
// then closes it.
constexpr const char *kStation = R"({"pi": "C201", "pty": 10, "tp": 1, "ta": 1, "ms": 1, "di": 9,
  "ps": "VEX FM", "rt": "HELLO", "af": [9810, 9950, 10170])";

std::string station(const std::string &seq, const std::string &extra = "") {
  return std::string(kStation) + extra + ", \"seq\": [" + seq + "]}";
}

TEST_F(Rds, PiIsReportedOnceAfterThreeReceptionsInARow) {
  Blocks g = encode(station("\"0A\""));
  // The "0A" entry makes four groups of four blocks, one per name segment, so eight blocks are the
  // first two receptions of the PI.
  Blocks two(g.begin(), g.begin() + 8);
  feed(two);
  Blocks lost(g.begin() + 8, g.end());
  for (size_t i = 0; i < lost.size(); i += 4) lost[i][0] = 0x0C;  // block A uncorrectable
  feed(lost);
  EXPECT_EQ(only("pi"), V{}) << "twice, then lost";
  start(0, 0xFFFFFFFF);
  // Eight receptions in a row still give one report, since the PI does not change.
  feed(g);
  feed(g);
  EXPECT_EQ(only("pi"), V{"pi C201"});
}

TEST_F(Rds, ProgrammeTypeNameByStandard) {
  struct {
    UINT8 rbds;
    const char *want;
  } cases[] = {{0, "pty 10 'Pop_M   '"}, {1, "pty 10 'Country '"}};
  for (const auto &c : cases) {
    start(c.rbds, 0xFFFFFFFF);
    feed(station("\"0A\""));
    EXPECT_EQ(only("pty"), V{c.want}) << int(c.rbds);
  }
  // The table holds two names per programme type, the RDS one at twice the code and the RBDS one
  // right after it. Type 10 is thus at 20 ("Pop_M") and 21 ("Country"), and type 31 at 62 and 63.
  EXPECT_STREQ(ptystr[31 * 2], "Alarm_! ");
  EXPECT_STREQ(ptystr[31 * 2 + 1], "ALERT_! ");
  EXPECT_STREQ(ptystr[24 * 2 + 1], "        ");
}

TEST_F(Rds, TrafficDecoderIdentificationAndMusic) {
  feed(station("\"0A\", \"0A\", \"0A\""));
  // The byte keeps the flags at their places in block B: 0x04 for TP and 0x10 for TA, so both give
  // 14 and TP alone gives 04. Three rounds with the same flags give one report.
  EXPECT_EQ(only("tp"), V{"tp 14"});
  EXPECT_EQ(only("di"), V{"di 9"});
  // The value is the transmitted bit plus one: 2 for music, 1 for speech.
  EXPECT_EQ(only("ms"), V{"ms 2"});
  start(0, 0xFFFFFFFF);
  feed(R"({"pi": "C201", "tp": 1, "ta": 0, "ms": 0, "seq": ["0A", "0A"]})");
  EXPECT_EQ(only("tp"), V{"tp 04"});
  EXPECT_EQ(only("ms"), V{"ms 1"});
}

TEST_F(Rds, Group15BCarriesTheSameFlags) {
  feed(station("\"15B\", \"15B\", \"15B\""));
  EXPECT_EQ(only("tp"), V{"tp 14"});
  EXPECT_EQ(only("di"), V{"di 9"});
  EXPECT_EQ(only("ms"), V{"ms 2"});
}

// The FM call-outs register the decoder for application 1 with PI, AF, PS and RT only.
TEST_F(Rds, CallOutsFeedTheDecoderWithTheGlueMask) {
  // The call-outs pass events on through this pointer, so it is set before the init, whose
  // registration result is the first event.
  bta_fm_co_rds_cback = rds_cb;
  bta_fm_co_init(0);
  EXPECT_EQ(events, V{"reg 0"});
  events.clear();
  auto v = bytes(encode(station("\"0A\", \"0A\"")));
  bta_fm_co_rds_data(v.data(), static_cast<UINT16>(v.size()));
  EXPECT_EQ(events, (V{"pi C201", "af m=1 n=3: 9950 10170 9810", "ps 'VEX FM  '"})) << "no TP, PTY, DI or MS";
  bta_fm_co_close();
  bta_fm_co_rds_data(v.data(), static_cast<UINT16>(v.size()));
  // Two lines because events was not cleared. The decoder still answers after the close, so what
  // the close drops is the received state and not the registration.
  EXPECT_EQ(only("pi").size(), 2u) << "the close reset the decoder: the PI is new again";
  // The pointer is a global of the call-outs; cleared so that it does not outlast this test.
  bta_fm_co_rds_cback = nullptr;
}

TEST_F(Rds, ServiceNameInAnyOrderOnceUntilItChanges) {
  for (const char *order : {"0,1,2,3", "3,1,0,2", "2,3,0,1"}) {
    start(0, 0xFFFFFFFF);
    std::string seq;
    // Turns "3,1,0,2" into four single-segment 0B groups. A name must come out once, whichever
    // segment arrives last.
    for (const char *p = order; *p; ++p)
      if (*p != ',') seq += std::string(seq.empty() ? "" : ", ") + "{\"g\": \"0B\", \"seg\": " + *p + "}";
    feed(station(seq));
    EXPECT_EQ(only("ps"), V{"ps 'VEX FM  '"}) << order;
  }
  // No start() here: the decoder still knows the name from the last order, which is why the count
  // stays at one.
  feed(station("\"0B\""));
  EXPECT_EQ(only("ps").size(), 1u) << "the same name again is not reported";
  // The names differ in the last segment alone, "2 " in place of two spaces. That segment is sent
  // twice, yet the change is reported once.
  feed(R"({"pi": "C201", "ps": "VEX FM2", "seq": [{"g": "0B", "seg": 3}, "0B"]})");
  EXPECT_EQ(only("ps"), (V{"ps 'VEX FM  '", "ps 'VEX FM2 '"}));
}

TEST_F(Rds, RadioTextEndsAtTheCarriageReturn) {
  feed(station("\"2A\""));
  V rt = only("rt");
  // A 2A segment has four characters, two in block C and two in D. HELLO and its carriage return
  // need segments 0 and 1, hence four reports: HE, HELL, then HELLO twice, first unfinished and
  // then complete.
  ASSERT_EQ(rt.size(), 4u) << "a report for each half of segments 0 and 1";
  EXPECT_EQ(rt[0], "rt 2A 0 'HE" + std::string(62, ' ') + "'");
  EXPECT_EQ(rt[2], "rt 2A 0 'HELLO'") << "the carriage return ends the text; segment 1's D is still due";
  EXPECT_EQ(rt[3], "rt 2A 1 'HELLO'") << "complete once every segment is known";
}

TEST_F(Rds, RadioTextVersionB) {
  feed(R"({"pi": "C201", "rt_b": "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "seq": ["2B"]})");
  // Version B carries two characters a group, so 32 characters take 16 groups with one report
  // each. The text buffer keeps its 64 characters, the rest blank.
  V rt = only("rt");
  ASSERT_EQ(rt.size(), 16u);
  EXPECT_EQ(rt.back(), "rt 2B 1 'ABCDEFGHIJKLMNOPQRSTUVWXYZ012345" + std::string(32, ' ') + "'");
}

TEST_F(Rds, TextAbFlipClearsTheText) {
  feed(R"({"pi": "C201", "rt": "FIRST TEXT", "seq": ["2A"]})");
  // Three letters and the carriage return fill segment 0, so this one group makes the text
  // complete.
  feed(R"({"pi": "C201", "rt": "NEW", "rt_ab": 1, "seq": [{"g": "2A", "seg": 0}]})");
  EXPECT_EQ(only("rt").back(), "rt 2A 1 'NEW'") << "nothing of the old text is left";
}

TEST_F(Rds, ProgrammeTypeName) {
  feed(R"({"pi": "C201", "ptyn": "FOOTBALL", "seq": ["10A", "10A"]})");
  // Eight characters take two segments; the second round brings the same name and no second
  // report.
  EXPECT_EQ(only("ptyn"), V{"ptyn 'FOOTBALL'"});
}

TEST_F(Rds, AlternativeFrequenciesMethodA) {
  feed(station("\"0A\""));
  // The first pair goes by while the method is still unknown; its frequency comes last.
  EXPECT_EQ(only("af"), V{"af m=1 n=3: 9950 10170 9810"});
  // 26 frequencies offered under the largest count (25): the list holds 25.
  std::string list;
  // 26 frequencies from 8760 to 9010 in steps of 10.
  for (int i = 0; i < 26; ++i) list += (i ? ", " : "") + std::to_string(8760 + 10 * i);
  start(0, 0xFFFFFFFF);
  Blocks g = encode(R"({"pi": "C201", "af": [)" + list + R"(], "seq": ["0A", "0A"]})");
  // Looks at block C of each group, where the first byte after the name is the count code, 224
  // plus the count: 250 becomes 249. The blocks were already named, so the changed data is not
  // taken for a reception error.
  for (size_t i = 2; i < g.size(); i += 4)
    if (g[i][1] == 250) g[i][1] = 249;  // the count code of 25
  feed(g);
  // The first cycle's list misses the frequency that went by unknown; the second, taken
  // from its count code on, stops at 25 and leaves the 26th (9010) out.
  std::string want = "af m=1 n=25:";
  for (int i = 0; i < 25; ++i) want += " " + std::to_string(8760 + 10 * i);
  V af = only("af");
  // One report per cycle; the lists differ, so the second is reported too.
  ASSERT_EQ(af.size(), 2u);
  EXPECT_EQ(af[1], want);
}

TEST_F(Rds, AlternativeFrequenciesMethodBTunedFirst) {
  feed(R"({"pi": "C201", "af": [9950, 9810, 10170], "af_method": "B", "seq": ["0A", "0A"]})");
  // In method B the tuned frequency heads the list, so 9950 stays ahead of the lower 9810.
  EXPECT_EQ(only("af"), V{"af m=2 n=3: 9950 9810 10170"});
}

TEST_F(Rds, ClockTimeAsEncoded) {
  feed(R"({"pi": "C201", "date": "2026-12-19", "hour": 19, "minute": 5, "offset": -2, "seq": ["4A"]})");
  // The offset is reported beside the time and is not added to it: 19:05 stays 19:05.
  EXPECT_EQ(only("ct"), V{"ct 61393 19:05 -2"});  // 2026-12-19 is MJD 61393
}

TEST_F(Rds, ProgrammeItemAndSlowLabelling) {
  feed(R"({"pi": "C201", "pin": [19, 20, 30], "slc": [0, 3, 1234], "seq": ["1A", "1A"]})");
  EXPECT_EQ(only("pin"), V{"pin 19 20:30"}) << "an unchanged number is not reported again";
  // 1234 is 0x04D2, and the low byte comes first. Unlike the item number, the labelling code is
  // reported for both groups although it is the same.
  EXPECT_EQ(only("slc"), (V{"slc 3 D2 04", "slc 3 D2 04"}));
}

TEST_F(Rds, OtherNetworks) {
  feed(R"({"pi": "C201", "eon": {"pi": "D301", "ps": "OTHER", "af": [9000, 9100], "pty": 1, "ta": 1, "tp": 1,
           "mapped": [[9810, 9000]], "pin": [3, 4, 5], "linkage": [1, 0, 1, 291]},
           "seq": ["14A", {"g": "14A", "variant": 5}, {"g": "14A", "variant": 13}, {"g": "14A", "variant": 14},
                   {"g": "14A", "variant": 12}, "14B", "14B", "14B"]})");
  V eon = only("eon");
  // Guards the fixed indexes and the step back of six from the end.
  ASSERT_GE(eon.size(), 9u);
  EXPECT_EQ(eon[3], "eon D301 0 'OTHER   '");
  EXPECT_EQ(eon[4], "eon D301 1 m=0 n=2: 9000 9100");
  V rest(eon.end() - 6, eon.end());
  // Mapped frequencies are in units of 100 kHz, so 9810 and 9000 give 981 and 900. Variant 13
  // yields two events, the type name and TA. The linkage number 291 is 0x123, split into 1 and 23.
  // Three 14B groups end in a single kind 6 line.
  EXPECT_EQ(rest, (V{"eon D301 2 981 900", "eon D301 4 'News    '", "eon D301 5 1", "eon D301 3 3 4:05",
                     "eon D301 7 1 0 1 1 23", "eon D301 6 11"}));
}

TEST_F(Rds, OpenDataApplications) {
  // The 3A groups come first because they tie a group type to an application: 8A to 52550 (0xCD46,
  // traffic messages), 11A to 19415 (radio text plus) and 7A to 4660 (0x1234), for which the
  // decoder has no special handling and reports plain oda events.
  feed(R"({"pi": "C201", "rt": "Artist - Title",
           "oda": [{"group": "11A", "aid": 19415}, {"group": "8A", "aid": 52550, "msg": 100}, {"group": "7A", "aid": 4660}],
           "rtp": {"toggle": 1, "running": 1, "tags": [[4, 0, 5], [1, 9, 4]]},
           "tmc": [5, 4660, 22136], "seq": ["3A", "11A", "8A", "7A"]})");
  EXPECT_EQ(only("tmc"), (V{"tmc CD46 3A 0 0064 0000", "tmc CD46 8A 5 1234 5678"}));
  EXPECT_EQ(only("oda"), (V{"oda 1234 3A 0 0000 0000", "oda 1234 7A 24 800A 0924"}));
  // Tag lengths count the characters after the first: "Artist" is 4:0:5, and "Title", which begins
  // at position 9, is 1:9:4.
  EXPECT_EQ(only("rtp"), V{"rtp run=1 tog=1 n=2 4:0:5 1:9:4"});
}

TEST_F(Rds, TransparentDataAndEmergencyWarning) {
  feed(R"({"pi": "C201", "tdc": [7, [1, 2, 3, 4]], "ews": [9, 43981, 4660], "seq": ["5A", "5B", "9A"]})");
  // Version A carries data in blocks C and D, four bytes; version B has room in D only, two bytes.
  EXPECT_EQ(only("tdc"), (V{"tdc 7 4 01 02 03 04", "tdc 7 2 01 02"}));
  EXPECT_EQ(only("ews"), V{"ews 9 ABCD 1234"});
}

TEST_F(Rds, CodeTableSwitch) {
  std::string ps = R"({"pi": "C201", "ps": "\u000e\u000eABCDEF", "seq": ["0B"]})";
  feed(ps);
  EXPECT_EQ(only("code"), V{"code 1"});
  EXPECT_EQ(only("ps"), V{}) << "the switch pair is not text";
  start(0, 0xFFFFFFFF);
  // A callback that writes 3 keeps the pair as text.
  struct Keep {
    static void cb(UINT8 evt, tBTA_FM_RDS *d, UINT8 id) {
      // The field works both ways: the decoder reads it back after the callback returns. It must
      // be written in the callback itself, while the event is being handled.
      if (evt == BTA_RDS_CODE_TBL_EVT) d->code_tbl = 3;
      rds_cb(evt, d, id);
    }
  };
  // Registering the same application again replaces its callback; the reset then forgets the first
  // pass.
  BTA_FmRDSRegister(0, 0xFFFFFFFF, Keep::cb, 1);
  BTA_FmRDSResetDecoder(1);
  feed(ps);
  // The literal is split because a hex escape takes every hex digit that follows, and A to F would
  // become part of the number.
  EXPECT_EQ(only("ps"), V{"ps '\x0e\x0e" "ABCDEF'"});
}

TEST_F(Rds, StatisticsEveryFeedCountingLevels) {
  keep_stats = true;
  // Mask 0 turns the other events off; statistics come regardless of it. keep_stats is already
  // set, so they are recorded.
  start(0, 0);
  Blocks g = encode(station("\"0A\""));
  g[1][0] |= 0x04;  // level 1
  g[6][0] |= 0x08;  // level 2
  // Rebuilds the 26-bit word from the 16 data bits above ten check bits, spoils the check bits and
  // lets the chip model name the result again.
  g[7] = fakectl::name_rds_block((uint32_t(g[7][1]) << 18 | uint32_t(g[7][2]) << 10) ^ 0x155, 0x20);  // no offset fits
  feed(g);
  feed(Blocks(g.begin(), g.begin() + 2));  // a feed with no whole group
  // The four numbers add up to the 16 blocks: 13 good, one at each correction level and one lost.
  // The two blocks of the second feed are no whole group and leave the counts as they were.
  EXPECT_EQ(events, (V{"stats 13 1 1 1", "stats 13 1 1 1"}));
}

TEST_F(Rds, GroupSplitAcrossFeeds) {
  auto v = bytes(encode(station("\"0B\"")));
  // The cuts fall after one, two and three blocks of the first group and after three of the
  // second. The sequence is sent once, so losing the split group would leave the name without a
  // segment and unreported.
  for (size_t cut : {3u, 6u, 9u, 21u}) {
    start(0, 0xFFFFFFFF);
    BTA_FmRDSDecode(1, v.data(), static_cast<UINT16>(cut));
    BTA_FmRDSDecode(1, v.data() + cut, static_cast<UINT16>(v.size() - cut));
    EXPECT_EQ(only("ps"), V{"ps 'VEX FM  '"}) << cut;
  }
}

TEST_F(Rds, LongFeedWithoutGroupStartKeepsOnlyWhatFits) {
  Blocks g = encode(station("\"0B\""));
  // 240 bytes are 80 blocks, none of which can begin a group. They are accepted without an error
  // and must not keep the next feed from being decoded.
  std::vector<UINT8> junk;
  while (junk.size() < 240) junk.insert(junk.end(), {0x10, 0x12, 0x34});
  EXPECT_EQ(BTA_FmRDSDecode(1, junk.data(), static_cast<UINT16>(junk.size())), 0);
  feed(g);
  EXPECT_EQ(only("ps"), V{"ps 'VEX FM  '"}) << "the next feed decodes";
}

TEST_F(Rds, RegistrationResetAndApplicationIds) {
  EXPECT_EQ(BTA_FmRDSRegister(0, 0, nullptr, 1), 1);
  events.clear();
  // SetUp() has registered application 1. The refusal reaches the second caller twice, as the
  // return value and as an event to its own callback.
  EXPECT_EQ(BTA_FmRDSRegister(0, 0, rds_cb, 2), 1) << "another application while one is registered";
  EXPECT_EQ(events, V{"reg 1"});
  UINT8 b[3] = {0, 0, 0};
  // A wrong application id gives 4 from both calls, while an empty feed from the right one counts
  // as success.
  EXPECT_EQ(BTA_FmRDSDecode(2, b, 3), 4);
  EXPECT_EQ(BTA_FmRDSResetDecoder(2), 4);
  EXPECT_EQ(BTA_FmRDSDecode(1, b, 0), 0);
}

TEST_F(Rds, CallbackMayResetTheDecoder) {
  // Resets the decoder while it is still inside the feed, so it must go on with the second round
  // from cleared state. Without the reset the second name would be a repeat and not be reported.
  on_event = [](UINT8 evt) {
    if (evt == BTA_RDS_PS_EVT) BTA_FmRDSResetDecoder(1);
  };
  feed(station("\"0B\", \"0B\""));
  EXPECT_EQ(only("ps"), (V{"ps 'VEX FM  '", "ps 'VEX FM  '"})) << "the reset forgot the name";
}

// Every prefix of a mixed feed, in an exactly sized buffer, under the sanitizers.
TEST_F(Rds, PrefixSweep) {
  auto v = bytes(encode(station(R"("0A", "2A", "1A", "4A", "10A", "14A", "14B", "15B", "3A", "11A", "5A", "9A")",
                                R"(, "date": "2026-01-01", "ptyn": "X", "tdc": [1, [1]], "ews": [1, 1, 1],
                                   "oda": [{"group": "11A", "aid": 19415}], "rtp": {"tags": [[1, 2, 3]]},
                                   "eon": {"pi": 1, "af": [9000]})")));
  // Includes the empty feed and the whole one; most lengths cut a block or a group. The lowest bit
  // of the length alternates between the two name standards.
  for (size_t n = 0; n <= v.size(); ++n) {
    start(static_cast<UINT8>(n & 1), 0xFFFFFFFF);
    // A copy of exactly n bytes, so that reading one byte too far leaves the allocation and the
    // address sanitizer stops the test.
    std::vector<UINT8> exact(v.begin(), v.begin() + static_cast<long>(n));
    BTA_FmRDSDecode(1, exact.data(), static_cast<UINT16>(n));
  }
  // The decoded events are not compared; the test passes if the sweep ends without a sanitizer
  // report.
  SUCCEED();
}

}  // namespace
