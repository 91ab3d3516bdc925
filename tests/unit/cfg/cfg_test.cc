/*
 * Checks how text properties become Bluetooth and FM settings: the start-up record zor_appl_cfg,
 * single getters and setters, and trace levels. A test sets properties through the fixture, calls
 * the reader, then compares the returned value or record and often the log line. Properties must
 * be set before the reader runs, since each call works from the values present at that moment. The
 * record and the trace levels are process-wide, so the fixtures put them back around each test.
 * Much of the work is in bad input: malformed, out-of-range or missing text has to end in a known
 * default or the next source.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bt_trace.h"
#include "bta_sys_trace.h"
#include "platform_tree.h"
#include "properties.h"
#include "scru.h"
#include "vex_cfg.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An unset property and one set to empty text both come back as "", which is why the tests can use
// set(name, "") to mean unset.
std::string prop(const char *name) {
  char v[PROPERTY_VALUE_MAX];
  property_get(name, v, "");
  return v;
}

// The defaults are restored both before and after a test, because zor_appl_cfg outlives the
// fixture and a changed field would otherwise reach the next test.
class CfgTest : public ::testing::Test {
 protected:
  void SetUp() override { vex_cfg_init_defaults(); }
  void TearDown() override { vex_cfg_init_defaults(); }
  // ASSERT_EQ returns from this helper only; the calling test is marked failed but carries on.
  void set(const char *name, const std::string &value) {
    ASSERT_EQ(property_set(name, value.c_str()), 0) << name;
  }
  // The 0xEE fill makes a byte the reader did not write show up in the comparison. The copy into a
  // vector gives value equality and readable failure output.
  Bytes address() {
    BD_ADDR a = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    vex_cfg_get_bdaddr(a);
    return Bytes(a, a + 6);
  }
  // As a member it is built before SetUp and destroyed after TearDown, so both resets run while
  // the tree exists.
  PlatformTree tree_;
};

TEST_F(CfgTest, AddressFromTheRadioPropertyLeavesTheStoredOneAlone) {
  set("ril.bt_macaddr", "00:11:22:33:44:55");
  EXPECT_EQ(address(), (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
  // A radio address is used as it is. Writing it to the persistent property would make it outlive
  // the radio's own setting.
  EXPECT_EQ(prop("persist.service.zelk.bt.mac"), "");
  EXPECT_TRUE(tree_.log_contains("D/VEX_CFG("));
  EXPECT_TRUE(tree_.log_contains("vex_cfg_get_bdaddr: BDA=00:11:22:33:44:55"));
}

TEST_F(CfgTest, GeneratedAddressIsStoredAndReadBack) {
  Bytes a = address();
  EXPECT_EQ(a[0], 0x43);
  EXPECT_EQ(a[1], 0x25);
  // Six bytes at two hex digits each, plus the terminator: 12 + 1 = 13. The stored form has no
  // colons.
  char text[13];
  scru_bdaddr_2_ascii(a.data(), text);
  EXPECT_EQ(prop("persist.service.zelk.bt.mac"), text);
  EXPECT_TRUE(tree_.log_contains(std::string("No preset BDA. Generating BDA: ") + text +
                                 " for prop persist.service.zelk.bt.mac"));
  // With the radio property unset, the second call has to take the stored text; generating again
  // would store and return another address.
  EXPECT_EQ(address(), a);
  EXPECT_TRUE(tree_.log_contains(std::string("vex_cfg_get_bdaddr: auto BDA=") + text));
}

// Each run of the tool is a separate process, so the address can only carry over through the
// stored property, not through memory.
TEST_F(CfgTest, SecondProcessBootsWithTheGeneratedAddress) {
  std::string tool = build_path("tools/vexcfg/vexcfg");
  std::string first, second;
  ASSERT_EQ(run_command(tool, &first), 0);
  ASSERT_EQ(run_command(tool, &second), 0);
  // Cuts from the label up to the line end and gives an empty string if the label is missing. The
  // prefix assertion below keeps two empty results from passing as equal.
  auto addr_line = [](const std::string &out) {
    size_t p = out.find("local_bd_addr: ");
    return p == std::string::npos ? std::string() : out.substr(p, out.find('\n', p) - p);
  };
  ASSERT_EQ(addr_line(first).rfind("local_bd_addr: 43:25:", 0), 0u) << first;
  EXPECT_EQ(addr_line(second), addr_line(first));
  // The second start found the stored address and generated none.
  EXPECT_EQ(tree_.log().find("Generating BDA"), tree_.log().rfind("Generating BDA"));
}

// The sources are tried in order: radio property, stored property, generated address. A bad value
// in one moves on to the next.
TEST_F(CfgTest, MalformedAddressesFallBackToTheNextSource) {
  struct Case {
    const char *radio;
    const char *stored;
    std::optional<Bytes> want;  // nullopt: a generated 43:25 address
    const char *error_names;    // the property named by the error line, if any
  };
  // "12345" is too short and "0011223344ZZ" has the right length but two non-hex digits; both log
  // an error. The all-zero address is well formed, so it is passed over without an error line.
  // Colons are optional in either property.
  const Case cases[] = {
      {"12345", "0A0B0C0D0E0F", Bytes{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}, "ril.bt_macaddr"},
      {"0011223344ZZ", "0A0B0C0D0E0F", Bytes{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}, "ril.bt_macaddr"},
      {"12345", nullptr, std::nullopt, "ril.bt_macaddr"},
      {"00:00:00:00:00:00", "0A0B0C0D0E0F", Bytes{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}, nullptr},
      {nullptr, "0011223344ZZ", std::nullopt, "persist.service.zelk.bt.mac"},
      {nullptr, "00:11:22:33:44:55", Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.radio ? c.radio : "-") + " / " + (c.stored ? c.stored : "-"));
    set("ril.bt_macaddr", c.radio ? c.radio : "");
    set("persist.service.zelk.bt.mac", c.stored ? c.stored : "");
    // Without this, an error line from an earlier case would satisfy the search below.
    tree_.clear_log();
    Bytes a = address();
    if (c.want) {
      EXPECT_EQ(a, *c.want);
    } else {
      EXPECT_EQ(a[0], 0x43);
      EXPECT_EQ(a[1], 0x25);
      char text[13];
      scru_bdaddr_2_ascii(a.data(), text);
      // The generated address replaces whatever was stored, including the malformed text of the
      // fourth property pair tried without a radio address.
      EXPECT_EQ(prop("persist.service.zelk.bt.mac"), text);
    }
    bool error_logged = false;
    // Tag and message must be on the same line; two separate log_contains calls could match them
    // on different lines.
    for (const auto &l : tree_.log_lines())
      if (l.rfind("E/VEX_CFG(", 0) == 0 && c.error_names &&
          l.find(std::string(c.error_names) + " holds no valid address") != std::string::npos)
        error_logged = true;
    // Checked both ways: a case with no property named must log no such error.
    EXPECT_EQ(error_logged, c.error_names != nullptr) << tree_.log();
  }
}

TEST_F(CfgTest, StartUpReaderFillsTheRecord) {
  set("ril.bt_macaddr", "001122334455");
  set("service.zelk.bt.patchfile", "/system/etc/firmware/KXC7700.hcd");
  set("service.zelk.bt.3way_support", "false");
  set("service.zelk.bt.bt_wake_polar", "0");
  set("service.zelk.bt.pcm_clk", "12");
  set("service.zelk.bt.pcm_ms_role", "1");
  set("service.zelk.bt.contacts_db", "/data/contacts.db");
  vex_cfg_getproperties();
  const tZOR_APPL_CFG &c = zor_appl_cfg;
  EXPECT_EQ(Bytes(c.local_bd_addr, c.local_bd_addr + 6), (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
  EXPECT_STREQ(c.patch_file, "/system/etc/firmware/KXC7700.hcd");
  EXPECT_EQ(c.three_way_calling, 0);
  EXPECT_EQ(c.bt_wake_polarity, 0);
  // The host wake property is not set here, so it keeps 1 while the other polarity became 0; the
  // two are read independently.
  EXPECT_EQ(c.host_wake_polarity, 1);
  // The clock text "12" is read as decimal and lands in the second byte. Parameters with no
  // property set keep their defaults.
  EXPECT_EQ(Bytes(c.sco_pcm_params, c.sco_pcm_params + 5), (Bytes{0, 12, 0, 1, 1}));
  EXPECT_STREQ(c.contacts_db, "/data/contacts.db");
  // No property was set for the speed, the clock or the module mask, so these are the defaults
  // surviving a full read.
  EXPECT_EQ(c.baud, 921600u);
  EXPECT_EQ(c.uart_clock, 24000000u);
  EXPECT_EQ(c.module_mask[0], 0x050401E2u);
  EXPECT_TRUE(tree_.log_contains("vex_cfg_get_lpm_params: service.zelk.bt.bt_wake_polar=0"));
}

TEST_F(CfgTest, WakePolaritiesAreDecimal) {
  struct Case {
    const char *value;  // nullptr: unset
    uint8_t want;
    bool error;
  };
  // The value must fit a byte: 255 is kept, while 256 falls back to 1 instead of wrapping to 0. A
  // hex prefix, a sign or a trailing space also makes the whole text invalid.
  const Case cases[] = {
      {nullptr, 1, false}, {"0", 0, false}, {"10", 10, false}, {"255", 255, false},
      {"256", 1, true},    {"0x1", 1, true}, {"-1", 1, true},  {"1 ", 1, true},
  };
  for (const Case &c : cases) {
    set("service.zelk.bt.host_wake_polar", c.value ? c.value : "");
    tree_.clear_log();
    // 7 is a result no case expects, so an output left unwritten fails the check.
    uint8_t bt = 7, host = 7;
    vex_cfg_get_lpm_params(&bt, &host);
    EXPECT_EQ(host, c.want) << (c.value ? c.value : "unset");
    EXPECT_EQ(bt, 1);
    EXPECT_EQ(tree_.log_contains("E/VEX_CFG("), c.error) << tree_.log();
  }
}

// Each default is read before its property is set, and properties stay set for the rest of the
// test, so the order of these steps matters.
TEST_F(CfgTest, Switches) {
  EXPECT_FALSE(vex_cfg_get_vexd_status());
  vex_cfg_set_vexd_status(TRUE);
  EXPECT_EQ(prop("service.zelk.bt.vexd"), "1");
  EXPECT_TRUE(vex_cfg_get_vexd_status());
  EXPECT_EQ(vex_cfg_set_vexd_pid(4321), 0);
  EXPECT_EQ(prop("service.zelk.bt.vexd_pid"), "4321");
  EXPECT_TRUE(tree_.log_contains("vex_cfg_set_vexd_pid success : service.zelk.bt.vexd_pid = 4321, ret = 0"));

  EXPECT_FALSE(vex_cfg_get_android_bt_status());
  set("service.zelk.bt.activation", "1");
  EXPECT_TRUE(vex_cfg_get_android_bt_status());
  EXPECT_EQ(vex_cfg_is_soft_onoff_enabled(), 0);
  set("service.zelk.bt.soft_onoff", "2");
  // The number itself is returned, not just on or off, so "2" must not collapse to 1.
  EXPECT_EQ(vex_cfg_is_soft_onoff_enabled(), 2);
  // Unlike the activation and call switches, this one is on when unset, as is the amp switch
  // below.
  EXPECT_TRUE(vex_cfg_get_avrcp_pass_thru_status());
  set("service.zelk.bt.avrcp_pass_thru", "0");
  EXPECT_FALSE(vex_cfg_get_avrcp_pass_thru_status());
  EXPECT_FALSE(vex_cfg_get_call_active_status());
  set("service.zelk.bt.call_active", "1");
  EXPECT_TRUE(vex_cfg_get_call_active_status());
  EXPECT_FALSE(vex_cfg_get_btport_redirection_enable());
  set("service.zelk.bt.btport_redir_on", "1");
  EXPECT_TRUE(vex_cfg_get_btport_redirection_enable());
  EXPECT_TRUE(vex_cfg_get_amp_usage());
  set("service.zelk.bt.use_amp", "false");
  EXPECT_FALSE(vex_cfg_get_amp_usage());
  uint8_t three = 9;
  vex_cfg_get_3way_conf_support(&three);
  EXPECT_EQ(three, 1);
  EXPECT_EQ(vex_cfg_get_hwtun_port(), 10000);
  set("service.zelk.bt.hwtun_port", "12345");
  EXPECT_EQ(vex_cfg_get_hwtun_port(), 12345);
  set("service.zelk.bt.hwtun_port", "70000");
  // 70000 does not fit 16 bits. It gives the default port, not the truncated 70000 - 65536 = 4464.
  EXPECT_EQ(vex_cfg_get_hwtun_port(), 10000);
}

TEST_F(CfgTest, InquiryFilterAddress) {
  BD_ADDR a = {1, 1, 1, 1, 1, 1};
  EXPECT_FALSE(vex_cfg_getBDAFilterCond(a));
  set("service.zelk.bt.INQ_FILTER_BDA", "00:1a:2b:3c:4d:5e");
  EXPECT_TRUE(vex_cfg_getBDAFilterCond(a));
  EXPECT_EQ(Bytes(a, a + 6), (Bytes{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
  set("service.zelk.bt.INQ_FILTER_BDA", "00:1a:2b:3c");
  // Four of six bytes are given. The reader must fail without writing the part it could parse, so
  // the caller's bytes stay all 1.
  BD_ADDR b = {1, 1, 1, 1, 1, 1};
  EXPECT_FALSE(vex_cfg_getBDAFilterCond(b));
  EXPECT_EQ(Bytes(b, b + 6), (Bytes{1, 1, 1, 1, 1, 1}));
  EXPECT_TRUE(tree_.log_contains("-vex_cfg_getBDAFilterCond bdaddr=00:1a:2b:3c, nRet=0"));
}

TEST_F(CfgTest, GuardedReaders) {
  char buf[VEX_CFG_VALUE_MAX];
  // 32 characters is the shortest name refused, as the length must be below 32.
  std::string long_name(32, 'n');
  EXPECT_EQ(get_property_by_name(long_name.c_str(), buf, "x"), 0);
  EXPECT_TRUE(tree_.log_contains("E/VEX_CFG(") &&
              tree_.log_contains("property [" + long_name + "] name is too long (32), must be < 32"));
  // A refused name returns false but still fills the buffer with the default, so a caller may use
  // the buffer either way.
  EXPECT_FALSE(vex_cfg_get_property(long_name.c_str(), buf, "dflt"));
  EXPECT_STREQ(buf, "dflt");
  EXPECT_EQ(get_property_by_key(11, buf, "x"), 0);
  EXPECT_TRUE(tree_.log_contains("invalid property key"));
  EXPECT_EQ(get_property_by_key(-1, buf, "x"), 0);
  tree_.clear_log();
  // With no default and an unset property there is nothing to copy, so the length is 0 and a
  // warning is logged.
  EXPECT_EQ(get_property_by_key(VEX_CFG_PROP_HWTUN_PORT, buf, nullptr), 0);
  EXPECT_TRUE(tree_.log_contains("WARNING : [service.zelk.bt.hwtun_port] property_get failed (0)"));
  // The return value is the length of the text: "10000" gives 5, not the number.
  EXPECT_EQ(get_property_by_key(VEX_CFG_PROP_HWTUN_PORT, buf, "10000"), 5);
  EXPECT_STREQ(buf, "10000");
}

TEST_F(CfgTest, FmRules) {
  struct Case {
    const char *prop;
    const char *value;  // nullptr: unset
    // Lambdas without captures convert to this pointer type. Widening each result to int lets
    // signed and unsigned getters share one table.
    int (*get)();
    int want;
  };
  // The timeout is the setting times 9700: 1 gives 9700, 20 gives 194000, and 0 or 21 falls back
  // to 5, giving 48500. The SNR tolerance keeps the low byte, 258 - 256 = 2. For snr_thresh, unset
  // (127), out of range (32) and non-numeric (0) give three different results.
  const Case cases[] = {
      {"service.zelk.fm.pi_timeout_cnt", nullptr, [] { return int(VEX_CfgGetFmPiMatchTimeout()); }, 48500},
      {"service.zelk.fm.pi_timeout_cnt", "20", [] { return int(VEX_CfgGetFmPiMatchTimeout()); }, 194000},
      {"service.zelk.fm.pi_timeout_cnt", "1", [] { return int(VEX_CfgGetFmPiMatchTimeout()); }, 9700},
      {"service.zelk.fm.pi_timeout_cnt", "21", [] { return int(VEX_CfgGetFmPiMatchTimeout()); }, 48500},
      {"service.zelk.fm.pi_timeout_cnt", "0", [] { return int(VEX_CfgGetFmPiMatchTimeout()); }, 48500},
      {"service.zelk.fm.af_snrtolerance", nullptr, [] { return int(VEX_CfgGetFmAfSnrTolerance()); }, 0},
      {"service.zelk.fm.af_snrtolerance", "258", [] { return int(VEX_CfgGetFmAfSnrTolerance()); }, 2},
      {"service.zelk.fm.af_snrthresh", nullptr, [] { return int(VEX_CfgGetFmAfSnrThresh()); }, 16},
      {"service.zelk.fm.af_snrthresh", "-20", [] { return int(VEX_CfgGetFmAfSnrThresh()); }, -20},
      {"service.zelk.fm.scan_step", "1", [] { return int(VEX_CfgGetFmScanStep()); }, 1},
      {"service.zelk.fm.af_rssithresh", nullptr, [] { return int(VEX_CfgGetFmAfRssiThresh()); }, 105},
      {"service.zelk.fm.af_rssithresh", "100", [] { return int(VEX_CfgGetFmAfRssiThresh()); }, 100},
      {"service.zelk.fm.af_rssithresh", "200", [] { return int(VEX_CfgGetFmAfRssiThresh()); }, 105},
      {"service.zelk.fm.snr_thresh", nullptr, [] { return int(VEX_CfgGetFmSnrThresh()); }, 127},
      {"service.zelk.fm.snr_thresh", "200", [] { return int(VEX_CfgGetFmSnrThresh()); }, 32},
      {"service.zelk.fm.snr_thresh", "40", [] { return int(VEX_CfgGetFmSnrThresh()); }, 40},
      {"service.zelk.fm.snr_thresh", "junk", [] { return int(VEX_CfgGetFmSnrThresh()); }, 0},
  };
  for (const Case &c : cases) {
    set(c.prop, c.value ? c.value : "");
    EXPECT_EQ(c.get(), c.want) << c.prop << "=" << (c.value ? c.value : "unset");
  }
  set("service.zelk.fm.pi_timeout_cnt", "21");
  // The table loop has already logged these texts, so the log is emptied to tie the match to the
  // single call below.
  tree_.clear_log();
  VEX_CfgGetFmPiMatchTimeout();
  EXPECT_TRUE(tree_.log_contains("Out of range: 21, Keep default value 5 = 1500ms => 48500cnt"));
  EXPECT_TRUE(tree_.log_contains("vex_cfg_get_fm_property: service.zelk.fm.pi_timeout_cnt=21"));
}

TEST_F(CfgTest, FmBlendAndSoftMuteRecord) {
  uint8_t rec[8];
  // The fill shows that a "0" switch leaves the record untouched, not merely that the call returns
  // 0.
  std::memset(rec, 0xEE, sizeof(rec));
  set("service.zelk.fm.set_blndmute", "0");
  EXPECT_EQ(VEX_CfgGetFmBlndmuteIfNeeded(rec), 0);
  EXPECT_EQ(rec[0], 0xEE);

  set("service.zelk.fm.set_blndmute", "");
  // An unset switch counts as on: the record is filled and 1 is returned.
  EXPECT_EQ(VEX_CfgGetFmBlndmuteIfNeeded(rec), 1);
  EXPECT_EQ(Bytes(rec, rec + 8), (Bytes{50, 35, uint8_t(-56), uint8_t(-85), 14, 15, 5, uint8_t(-89)}));

  set("service.zelk.fm.start_snr", "64");    // out of range: default 50
  set("service.zelk.fm.stop_snr", "63");
  set("service.zelk.fm.start_rssi", "-200"); // out of range: default -56
  set("service.zelk.fm.stop_rssi", "127");
  set("service.zelk.fm.start_mute", "-1");   // low byte 255: kept
  set("service.zelk.fm.stop_atten", "128");  // out of range: default 15
  set("service.zelk.fm.mute_rate", "320");   // low byte 64: default 5
  set("service.zelk.fm.snr40", "-128");
  vex_cfg_get_fm_blndmute_config(rec);
  // The mute fields are cut to a byte before the range check: -1 becomes 255 and stays, 320
  // becomes 64 and is refused. The RSSI fields are checked first: -200 cut to a byte would be 56
  // and pass, yet the default -56 is used. Negative values appear as two's complement bytes.
  EXPECT_EQ(Bytes(rec, rec + 8), (Bytes{50, 63, uint8_t(-56), 127, 255, 15, 5, uint8_t(-128)}));
}

// Trace levels are globals that vex_cfg_init_defaults is not relied on to restore, so this fixture
// saves and restores them itself.
class TracePropTest : public CfgTest {
 protected:
  void SetUp() override {
    CfgTest::SetUp();
    // 255 is a query: it returns the current level and changes nothing.
    l2c_ = L2CA_SetTraceLevel(255);
    appl_ = appl_trace_level;
    btm_ = BTM_SetTraceLevel(255);
  }
  void TearDown() override {
    L2CA_SetTraceLevel(l2c_);
    BTM_SetTraceLevel(btm_);
    appl_trace_level = appl_;
    ZOR_SetProtocolTrace(3);
    ZOR_SetProtocolTrace(0);
    CfgTest::TearDown();
  }
  uint8_t l2c_ = 0, appl_ = 0, btm_ = 0;
};

TEST_F(TracePropTest, AppliedOnlyWithTheApplicationProperty) {
  // A known starting level makes it visible whether the property value 5 was applied.
  L2CA_SetTraceLevel(2);
  set("service.zelk.bt.TRC_L2CAP", "5");
  EXPECT_FALSE(vex_cfg_get_trace_prop());
  // The L2CAP property alone changes nothing; the level is still 2 until TRC_BTAPP is also set.
  EXPECT_EQ(L2CA_SetTraceLevel(255), 2);

  set("service.zelk.bt.TRC_BTAPP", "4");
  set("service.zelk.bt.TRC_BTM", "x5");  // not a number: skipped with an error
  set("service.zelk.bt.TRC_PROTOCOL", "1");
  tree_.clear_log();
  EXPECT_TRUE(vex_cfg_get_trace_prop());
  // The 5 set before the first, refused call takes effect now, since the properties are read
  // again.
  EXPECT_EQ(L2CA_SetTraceLevel(255), 5);
  EXPECT_EQ(appl_trace_level, 4);
  EXPECT_EQ(BTM_SetTraceLevel(255), btm_);
  EXPECT_EQ(zor_target_mode, ZOR_TARGET_MODE_TRACE);
  EXPECT_EQ(zor_proto_trace_mask, ZOR_PROTO_MASK_HCI);
  EXPECT_TRUE(tree_.log_contains("I/VEX_CFG("));
  // The three are L2CAP, BTAPP and PROTOCOL; the unreadable BTM value is not counted, and its
  // level stays as saved.
  EXPECT_TRUE(tree_.log_contains("[bttrc] Set Trace Levels for 3 modules. map size: 22"));
  EXPECT_TRUE(tree_.log_contains("service.zelk.bt.TRC_BTM=[x5] is not a decimal number"));
}

}  // namespace

// The module masks: two hexadecimal words; anything else keeps the mask with an error line.
TEST_F(CfgTest, ModuleMasksAreTwoHexWords) {
  struct Case {
    const char *value;  // "" : unset
    uint32_t want0, want1;
    bool error;
  };
  // The 0x prefix is optional and spaces or tabs may surround the words. One word, three words, a
  // bare "0x", a sign, a stray letter or nine hex digits (more than 32 bits) rejects the whole
  // value, so a good first word is not applied alone.
  const Case cases[] = {
      {"", 0x050401E2, 0x00000040, false},
      {"0x050401E2 0x00020040", 0x050401E2, 0x00020040, false},
      {"FFFFFFFF 0", 0xFFFFFFFF, 0, false},
      {"  0x1\t0x2  ", 1, 2, false},
      {"0x050401E2", 0x050401E2, 0x00000040, true},
      {"0x1 0x2 0x3", 0x050401E2, 0x00000040, true},
      {"0x123456789 0", 0x050401E2, 0x00000040, true},
      {"0x 0x1", 0x050401E2, 0x00000040, true},
      {"12g 1", 0x050401E2, 0x00000040, true},
      {"-1 1", 0x050401E2, 0x00000040, true},
  };
  for (const Case &c : cases) {
    // A rejected value keeps the mask already in the record. Without this reset, the case after
    // "0x1 0x2" would keep 1 and 2 instead of the defaults.
    vex_cfg_init_defaults();
    set("service.zelk.bt.module_mask", c.value);
    tree_.clear_log();
    vex_cfg_getproperties();
    EXPECT_EQ(zor_appl_cfg.module_mask[0], c.want0) << "[" << c.value << "]";
    EXPECT_EQ(zor_appl_cfg.module_mask[1], c.want1) << "[" << c.value << "]";
    EXPECT_EQ(tree_.log_contains("is not two hexadecimal words"), c.error) << "[" << c.value << "]";
  }
  // The FM mask: FM receiver (31) on, the transmitter (32) off unless set.
  vex_cfg_init_defaults();
  // Module n is bit n % 32 of word n / 32: 31 is the top bit of word 0, and 32 is bit 0 of word 1.
  EXPECT_EQ(zor_appl_cfg.fm_module_mask[0], 0x80000000u);
  EXPECT_EQ(zor_appl_cfg.fm_module_mask[1], 0u);
  set("service.zelk.bt.fm_module_mask", "0x80000000 0x00000001");
  vex_cfg_getproperties();
  EXPECT_EQ(zor_appl_cfg.fm_module_mask[1], 1u);
}
