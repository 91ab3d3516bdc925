// Test mode over the real APPL task (stepped): requests enter through the TEST control
// callback as the server thread calls it, run on the APPL task's mailbox, and reach the
// device manager, the module switch, the capture writer and the socket server through a
// recording double of the test-mode interface's calls out.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "btapp_glue.h"
#include "gki.h"
#include "kit_step.h"
#include "platform_tree.h"
#include "vex_cfg.h"
#include "vex_testmode.h"
#include "vexif_msg.h"
#include "vexif_proto.h"
#include "zor_appl.h"

namespace {

using Calls = std::vector<std::string>;

// Bytes are joined by single spaces with none at the end, and n = 0 gives an empty string. The
// buffer of four holds a space, two digits and the terminator.
std::string hex(const uint8_t *p, int n) {
  std::string s;
  char b[4];
  for (int i = 0; i < n; ++i) {
    snprintf(b, sizeof b, i == 0 ? "%02X" : " %02X", p[i]);
    s += b;
  }
  return s;
}

// What the calls out did, as lines a reader checks against the design.
struct Double {
  Calls calls;
  Calls replies;  // "ID: bytes"
  // The results the double hands back; a test sets them before its request to play a failing
  // device manager.
  tBTM_STATUS enable_dut = BTM_SUCCESS;
  tBTM_STATUS afh = BTM_SUCCESS;
  UINT8 loopback_now = 0;  // the glue's "send at once" byte
  int loopback_flag = 0;
  int snoop_open = 0;
  UINT8 layer_level = 3;  // the level the layer's setter reports
  // Callbacks the code under test registered. The tests call them to play the controller and the
  // client, so they must be checked for null first.
  tBTM_DEV_STATUS_CB *dev_cb = nullptr;
  tBTM_VS_EVT_CB *vs_cb = nullptr;
  tBTM_VSC_CMPL_CB *vsc_cb = nullptr;
  void (*ctrl_cb)(int, uint16_t, uint8_t *, int) = nullptr;
};
// A global, because the table below holds plain function pointers: lambdas that capture nothing
// can reach no other state.
Double d;

char line[64];
// The result points into one shared buffer and lasts until the next call, so callers copy it into
// a string at once.
const char *fmt_id(uint16_t id) {
  snprintf(line, sizeof line, "%04X", id);
  return line;
}

// The entries are matched to the members of tVEX_TST_OPS by position. One that is added, removed
// or moved there must be changed here in the same place.
constexpr tVEX_TST_OPS kDoubleOps = {
    [] { return 0; },
    [](int *h, int sub, void (*cb)(int, uint16_t, uint8_t *, int)) {
      *h = sub;
      // The handle given out is the sub id itself, the same value request() passes back in as the
      // handle.
      d.ctrl_cb = cb;
      return 0;
    },
    [](int, int sub, uint16_t id, const uint8_t *p, int n) {
      // A reply sent to another sub gets a suffix, which makes the comparison of the whole line
      // fail.
      d.replies.push_back(std::string(fmt_id(id)) + ": " + hex(p, n) + (sub == SUB_TEST ? "" : " (wrong sub)"));
      return 0;
    },
    [] {
      d.calls.push_back("enable DUT");
      return d.enable_dut;
    },
    [] {
      d.calls.push_back("reset");
      // Started, not finished: the reset ends when a test calls device_status() with
      // BTM_DEV_STATUS_UP.
      return BTM_CMD_STARTED;
    },
    [](tBTM_DEV_STATUS_CB *cb) {
      d.calls.push_back(cb != nullptr ? "status cb on" : "status cb off");
      // The previous callback is returned, and a null argument withdraws the registration.
      tBTM_DEV_STATUS_CB *old = d.dev_cb;
      d.dev_cb = cb;
      return old;
    },
    [](tBTM_VS_EVT_CB *cb, BOOLEAN reg) {
      d.calls.push_back(reg ? "vs events on" : "vs events off");
      d.vs_cb = reg ? cb : nullptr;
      return BTM_SUCCESS;
    },
    [](uint16_t opcode, uint8_t n, uint8_t *p, tBTM_VSC_CMPL_CB *cb) {
      d.calls.push_back(std::string("vsc ") + fmt_id(opcode) + ": " + hex(p, n));
      // Overwritten by each vendor command, with null too, so complete() answers the latest one.
      d.vsc_cb = cb;
      return cb != nullptr ? BTM_CMD_STARTED : BTM_SUCCESS;
    },
    [](UINT8 first, UINT8 last) {
      d.calls.push_back("afh " + std::to_string(first) + "-" + std::to_string(last));
      return d.afh;
    },
    [](UINT8 mode) { d.calls.push_back("security mode " + std::to_string(mode)); },
    [](tBTTRC_LEVEL *p) {
      // The list ends at trace id 0. Writing layer_level over the requested level lets a test tell
      // the level reported from the level asked for.
      for (; p->trace_id != 0; ++p) {
        d.calls.push_back("trace " + std::to_string(p->trace_id) + " " + std::to_string(p->level));
        p->level = d.layer_level;
      }
    },
    [](const UINT32 *, BOOLEAN) -> UINT8 {
      d.calls.push_back("modules on");
      return 0;
    },
    [](const UINT32 *, BOOLEAN) -> UINT8 {
      d.calls.push_back("modules off");
      return 0;
    },
    [](UINT8 mode, tHCISU_RECFG_CBACK *) -> UINT8 {
      d.calls.push_back("low power " + std::to_string(mode));
      return 1;
    },
    [] { return d.snoop_open = 1; },
    [] { return d.snoop_open = 0; },
    [] { return d.snoop_open; },
    [](BOOLEAN on, int *prev) {
      // The old flag has to be read out before it is overwritten; callers may pass null if they do
      // not need it.
      if (prev != nullptr) *prev = d.loopback_flag;
      d.loopback_flag = on ? 1 : 0;
      return d.loopback_now;
    },
};

// Request words travel low byte first, so 0x01000C3F becomes 3F 0C 00 01.
std::vector<uint8_t> u32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// A test sends a request, lets the APPL task run, then compares the recorded calls and replies.
// Since the task is stepped by settle(), nothing happens between two steps of a test.
class TestMode : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    appl_ = std::make_unique<kit::StepTask>(GKI_TASK_APPL, "APPL", zor_appl_handle_events);
    ASSERT_TRUE(appl_->ok());
    zor_appl_set_msg_ops(nullptr);
    vex_cfg_init_defaults();
    // With low power configured, leaving a test shows up as "low power 1" in the calls.
    zor_appl_cfg.lpm_mode = 1;
    // The double must be cleared before VEX_TestmodeInit, which stores the control callback in it.
    d = Double{};
    btapp_dm_testmode_cb = 0;
    vex_testmode_set_ops(&kDoubleOps);
    // Init registers once, so without this reset the second test would get no control callback.
    vex_testmode_reset_for_test();
    ASSERT_EQ(VEX_TestmodeInit(), 0);
    ASSERT_NE(d.ctrl_cb, nullptr);
  }
  void TearDown() override {
    vex_testmode_set_ops(nullptr);
    GKI_shutdown();
  }
  // The client's request as the server thread hands it over, then the APPL task's turn.
  void request(uint16_t id, const std::vector<uint8_t> &params) {
    // The callback takes a pointer to writable bytes, so it gets a copy; an empty request goes in
    // as null with length 0.
    std::vector<uint8_t> copy = params;
    d.ctrl_cb(SUB_TEST, id, copy.empty() ? nullptr : copy.data(), static_cast<int>(copy.size()));
    settle();
  }
  void settle() { ASSERT_TRUE(kit::settle({appl_.get()})); }
  void set_mode(uint32_t mode) { request(VEXIF_TST_SET_TESTMODE, u32(mode)); }
  // The controller completes the last vendor command with these return parameters.
  void complete(uint16_t opcode, std::vector<uint8_t> ret) {
    tBTM_VSC_CMPL c{opcode, static_cast<uint16_t>(ret.size()), ret.data()};
    // A failed ASSERT leaves this helper, not the calling test, which then goes on to its own
    // checks.
    ASSERT_NE(d.vsc_cb, nullptr);
    d.vsc_cb(&c);
    settle();
  }
  void device_status(tBTM_DEV_STATUS s) {
    ASSERT_NE(d.dev_cb, nullptr);
    d.dev_cb(s);
    settle();
  }
  // A tx/rx request: mode, carrier-off byte, address, R, P0-P7, L.
  static std::vector<uint8_t> txrx(uint32_t mode, uint8_t carrier_off, std::vector<uint8_t> p, uint16_t r = 0x0102,
                                   uint16_t l = 0x0339) {
    // The layout is 4 + 1 + 6 + 2 + 8 + 2 = 23 bytes, with the two-byte values low byte first.
    std::vector<uint8_t> b = u32(mode);
    b.push_back(carrier_off);
    for (uint8_t a : {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}) b.push_back(a);
    b.push_back(uint8_t(r));
    b.push_back(uint8_t(r >> 8));
    // Missing parameters are filled with zeros and any past the eighth are cut, so a test lists
    // just those it needs.
    p.resize(8);
    b.insert(b.end(), p.begin(), p.end());
    b.push_back(uint8_t(l));
    b.push_back(uint8_t(l >> 8));
    return b;
  }
  // Taking also empties the list, so each check covers what happened since the one before.
  Calls take_calls() { return std::exchange(d.calls, {}); }
  Calls take_replies() { return std::exchange(d.replies, {}); }
  // Brings the state from off to idle, checks the reply, and drops the calls so that tests start
  // with an empty list.
  void enable() {
    set_mode(1);
    ASSERT_EQ(take_replies(), Calls{"11EB: 01 00 00 00"});
    take_calls();
  }
  // Declared before the task, so it is destroyed after it.
  PlatformTree tree_;
  std::unique_ptr<kit::StepTask> appl_;
};

TEST_F(TestMode, StateQueryFollowsTheEnable) {
  request(VEXIF_TST_GET_TST_STATE, u32(0xFFFFFFFF));
  EXPECT_EQ(take_replies(), Calls{"11EC: 00 00 00 00"});
  set_mode(1);
  EXPECT_EQ(take_replies(), Calls{"11EB: 01 00 00 00"});
  EXPECT_EQ(btapp_dm_testmode_cb, 1);
  EXPECT_EQ(VEX_GetTestmodeState(), VEX_TST_IDLE);
  request(VEXIF_TST_GET_TST_STATE, u32(0xFFFFFFFF));
  EXPECT_EQ(take_replies(), Calls{"11EC: 01 00 00 00"});
  // Idle to off needs no reset.
  set_mode(0);
  EXPECT_EQ(take_replies(), Calls{"11EB: 00 00 00 00"});
  EXPECT_EQ(VEX_GetTestmodeState(), VEX_TST_OFF);
  EXPECT_EQ(take_calls(), Calls{});
}

TEST_F(TestMode, DeviceUnderTestNeedsTheEnableAndSwitchesModulesOff) {
  // Refused while test mode is off: the reply carries mode 0 and no module or device call is made.
  set_mode(0x11);
  EXPECT_EQ(take_replies(), Calls{"11EB: 00 00 00 00"});
  EXPECT_EQ(take_calls(), Calls{});
  enable();
  set_mode(0x11);
  EXPECT_EQ(take_replies(), Calls{"11EB: 11 00 00 00"});
  // Low power goes off first, then the modules, and the device enters the mode last.
  EXPECT_EQ(take_calls(), (Calls{"low power 0", "modules off", "enable DUT"}));
  EXPECT_TRUE(tree_.log_contains("Device Under Test enabled"));
  EXPECT_EQ(VEX_GetTestmodeState(), VEX_TST_DUT);

  // Back to idle: a reset, no reply; idle and the modules only once the device is up.
  set_mode(1);
  EXPECT_EQ(take_replies(), Calls{});
  EXPECT_EQ(take_calls(), (Calls{"status cb on", "reset"}));
  // Until the device reports that it is up, the state stays where it was, so a query in between
  // still shows the running test.
  EXPECT_EQ(VEX_GetTestmodeState(), VEX_TST_DUT);
  device_status(BTM_DEV_STATUS_CMD_TOUT);  // not up: nothing changes
  EXPECT_EQ(VEX_GetTestmodeState(), VEX_TST_DUT);
  device_status(BTM_DEV_STATUS_UP);
  EXPECT_EQ(VEX_GetTestmodeState(), VEX_TST_IDLE);
  EXPECT_EQ(take_calls(), Calls{"status cb off"});  // the modules stay off while idle in test mode
}

TEST_F(TestMode, FailedDeviceUnderTestFallsBackToIdleWithModulesOn) {
  enable();
  d.enable_dut = BTM_NO_RESOURCES;
  set_mode(0x11);
  EXPECT_EQ(take_replies(), Calls{"11EB: 01 00 00 00"});  // the mode value of idle
  // The modules were already off when the enable failed, so the failure path has to undo both
  // steps.
  EXPECT_EQ(take_calls(), (Calls{"low power 0", "modules off", "enable DUT", "low power 1", "modules on"}));
  EXPECT_EQ(VEX_GetTestmodeState(), VEX_TST_IDLE);
}

TEST_F(TestMode, DisablingDuringATestWaitsForTheResetBeforeModulesComeBack) {
  enable();
  request(VEXIF_TST_TX_RX_TEST, txrx(0x31, 0, {0, 0, 0}));
  take_calls();
  set_mode(0);
  // The request is answered neither now nor by a failure: it is pending on the reset.
  EXPECT_EQ(take_replies(), Calls{});
  EXPECT_EQ(take_calls(), (Calls{"status cb on", "reset"}));
  // The flag falls together with the state, after the reset, not at the request.
  EXPECT_EQ(btapp_dm_testmode_cb, 1);
  device_status(BTM_DEV_STATUS_UP);
  // The status callback is withdrawn first; then low power and the modules return, which they do
  // not when the target is idle.
  EXPECT_EQ(take_calls(), (Calls{"status cb off", "low power 1", "modules on"}));
  EXPECT_EQ(VEX_GetTestmodeState(), VEX_TST_OFF);
  EXPECT_EQ(btapp_dm_testmode_cb, 0);
  request(VEXIF_TST_GET_TST_STATE, u32(0xFFFFFFFF));
  EXPECT_EQ(take_replies(), Calls{"11EC: 00 00 00 00"});
}

TEST_F(TestMode, LowPowerComesBackOnlyWhenConfigured) {
  zor_appl_cfg.lpm_mode = 0;
  enable();
  set_mode(0x11);
  set_mode(0);
  device_status(BTM_DEV_STATUS_UP);
  // Low power is still switched off on entry. With lpm_mode 0 the "low power 1" before "modules
  // on" is what is missing.
  EXPECT_EQ(take_calls(), (Calls{"low power 0", "modules off", "enable DUT", "status cb on", "reset", "status cb off",
                                 "modules on"}));
}

// Requested state x current state: the result and the state after.
TEST(TestModeStates, RequestedAgainstCurrent) {
  // The same request can end in different ways: state 4 asked for again is "already", state 2
  // asked for again is "done". Going from 4 to 1 is pending, so the state stays 4 and a reset goes
  // out.
  struct Row {
    UINT8 current, requested, result, after;
    bool reset;
  } rows[] = {
      {0, 1, VEX_TST_RES_DONE, 1, false},           {1, 1, VEX_TST_RES_ALREADY, 1, false},
      {4, 1, VEX_TST_RES_PENDING, 4, true},         {1, 2, VEX_TST_RES_DONE, 2, false},
      {2, 2, VEX_TST_RES_DONE, 2, false},           {0, 2, VEX_TST_RES_FAILED, 0, false},
      {3, 2, VEX_TST_RES_FAILED, 3, false},         {1, 4, VEX_TST_RES_DONE, 4, false},
      {4, 4, VEX_TST_RES_ALREADY, 4, false},        {3, 4, VEX_TST_RES_OTHER_ACTIVE, 3, false},
      {0, 5, VEX_TST_RES_OTHER_ACTIVE, 0, false},   {1, 6, VEX_TST_RES_FAILED, 1, false},
      {1, 0, VEX_TST_RES_FAILED, 1, false},
  };
  PlatformTree tree;
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "current " << int(r.current) << " requested " << int(r.requested));
    d = Double{};
    vex_testmode_set_ops(&kDoubleOps);
    vex_testmode_reset_for_test();
    // A test state is reached by way of idle, since a request from off would be refused, as the
    // rows with current 0 show.
    if (r.current >= 1) VEX_SetTestmodeState(1, nullptr);
    if (r.current >= 2) VEX_SetTestmodeState(r.current, nullptr);
    ASSERT_EQ(VEX_GetTestmodeState(), r.current);
    // The calls of the setup are dropped, or a reset from there could be taken for the row's own.
    d.calls.clear();
    EXPECT_EQ(VEX_SetTestmodeState(r.requested, nullptr), r.result);
    EXPECT_EQ(VEX_GetTestmodeState(), r.after);
    bool reset = false;
    for (const std::string &c : d.calls) reset |= c == "reset";
    EXPECT_EQ(reset, r.reset);
  }
  // This test has no fixture to take the double out again.
  vex_testmode_set_ops(nullptr);
}

// The vendor command each tx/rx request builds: address in request order, then the
// parameters the test's options select.
TEST_F(TestMode, TransmitReceiveAndCarrierCommands) {
  // In the first row, P2 = 1 brings P0 (10) into the command and P5 = 9 brings P6 (16) in at the
  // end; with P2 = 0 and P5 = 3 both are left out. L, 0x0339, goes out as 39 03. In the last
  // carrier row, P1 = 2 adds P3 (13) and P5 = 8 adds P6.
  struct Row {
    const char *what;
    std::vector<uint8_t> req;
    const char *cmd;
    uint16_t opcode;
    const char *reply;  // after the completion with status 0
  } rows[] = {
      {"tx, P2 1, P5 9", txrx(0x31, 0, {0x10, 0x11, 1, 0x13, 0x14, 9, 0x16, 0x17}),
       "vsc FC51: A0 A1 A2 A3 A4 A5 01 10 13 14 17 39 03 09 16", 0xFC51, "11EF: 31 00 00 00 00 00 00 00"},
      {"tx, P2 0, P5 3", txrx(0x31, 0, {0x10, 0x11, 0, 0x13, 0x14, 3, 0x16, 0x17}),
       "vsc FC51: A0 A1 A2 A3 A4 A5 00 13 14 17 39 03 03", 0xFC51, "11EF: 31 00 00 00 00 00 00 00"},
      {"rx", txrx(0x41, 0, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}),
       "vsc FC52: A0 A1 A2 A3 A4 A5 02 01 10 13 14 17 39 03", 0xFC52, "11EF: 41 00 00 00 00 00 00 00"},
      {"carrier off 3", txrx(0x21, 3, {0x10, 0x11}), "vsc FC14: 03 02", 0xFC14, "11EF: 21 00 00 00 00 00 00 00"},
      {"carrier, P1 0, P5 3", txrx(0x21, 0, {0x10, 0, 0x12, 0x13, 0x14, 3, 0x16}), "vsc FC14: 00 10 00 03", 0xFC14,
       "11EF: 21 00 00 00 00 00 00 00"},
      {"carrier, P1 2, P5 8", txrx(0x21, 0, {0x10, 2, 0x12, 0x13, 0x14, 8, 0x16}),
       "vsc FC14: 00 10 02 13 08 16", 0xFC14, "11EF: 21 00 00 00 00 00 00 00"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // A row leaves its test running, which would affect the next request, so the fixture is
    // rebuilt by hand to begin from off.
    TearDown();
    SetUp();
    enable();
    request(VEXIF_TST_TX_RX_TEST, r.req);
    EXPECT_EQ(take_calls(), (Calls{"low power 0", "modules off", r.cmd}));
    // The client hears nothing until the controller completes the command.
    EXPECT_EQ(take_replies(), Calls{});
    complete(r.opcode, {0});
    EXPECT_EQ(take_replies(), Calls{r.reply});
  }
}

// Requests that start no test answer {mode, -1}: test mode off, a mode that selects no
// state, and modes whose state is no tx/rx test (idle, Device Under Test).
TEST_F(TestMode, TxRxRefusals) {
  request(VEXIF_TST_TX_RX_TEST, txrx(0x31, 0, {}));
  EXPECT_EQ(take_replies(), Calls{"11EF: 31 00 00 00 FF FF FF FF"});
  enable();
  struct Row {
    uint32_t mode;
    const char *reply;
    Calls calls;
  } rows[] = {
      {0x51, "11EF: 51 00 00 00 FF FF FF FF", {}},
      {0xFFFFFFFF, "11EF: FF FF FF FF FF FF FF FF", {}},
      {0x01, "11EF: 01 00 00 00 FF FF FF FF", {"low power 0", "modules off"}},
      {0x11, "11EF: 11 00 00 00 FF FF FF FF", {"enable DUT"}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.mode);
    request(VEXIF_TST_TX_RX_TEST, txrx(r.mode, 0, {}));
    EXPECT_EQ(take_replies(), Calls{r.reply});
    EXPECT_EQ(take_calls(), r.calls);
  }
}

TEST_F(TestMode, ReceiverReportsReachTheClientRaw) {
  enable();
  request(VEXIF_TST_TX_RX_TEST, txrx(0x41, 0, {}));
  take_calls();
  // The reply is built from the status byte; the 0xEE after it does not reach the client.
  complete(0xFC52, {0, 0xEE});
  EXPECT_EQ(take_replies(), Calls{"11EF: 41 00 00 00 00 00 00 00"});
  // Reports are asked for once the controller has accepted the receiver test, not at the request.
  EXPECT_EQ(take_calls(), Calls{"vs events on"});
  ASSERT_NE(d.vs_cb, nullptr);
  uint8_t report[] = {7, 1, 2};
  d.vs_cb(3, report);
  uint8_t other[] = {6, 1, 2};
  // The first byte selects what is passed on: 7 reaches the client, 6 is dropped.
  d.vs_cb(3, other);
  settle();
  // After the word FF FF 01 02 comes the length, 4 for the code and three report bytes, then the
  // code FF and the report unchanged.
  EXPECT_EQ(take_replies(), Calls{"11F0: FF FF 01 02 04 00 FF 07 01 02"});
  // Leaving the receiver test withdraws the registration before the reset.
  set_mode(1);
  EXPECT_EQ(take_calls(), (Calls{"vs events off", "status cb on", "reset"}));
}

TEST_F(TestMode, CompletionsOfOtherCommandsAndEmptyOnesAreHandled) {
  enable();
  request(VEXIF_TST_TX_RX_TEST, txrx(0x31, 0, {}));
  // A completion for another opcode is ignored and does not end the wait, so the right one below
  // still gets its answer.
  complete(0xFC99, {0});
  EXPECT_EQ(take_replies(), Calls{});
  complete(0xFC51, {});  // no status byte
  EXPECT_EQ(take_replies(), Calls{"11EF: 31 00 00 00 FF FF FF FF"});
}

TEST_F(TestMode, TraceLevelAndUnsupportedModes) {
  // The low byte is the level, 5, and the next one the layer, 4. The reply repeats the word with
  // the level replaced by the 3 the double reports.
  set_mode(0xFFFF0405);
  EXPECT_EQ(take_calls(), Calls{"trace 4 5"});
  EXPECT_EQ(take_replies(), Calls{"11EB: 03 04 FF FF"});
  set_mode(5);
  EXPECT_EQ(take_replies(), Calls{});
  EXPECT_TRUE(tree_.log_contains("VEX_TstHandleTestModeEvent( mode: x5 ) not supported"));
}

TEST_F(TestMode, CommandPassThrough) {
  // A reply repeats the word, then carries length 1 and a status byte, 0 or 1. Test mode is never
  // enabled here, so these commands work while it is off.
  struct Row {
    uint32_t word;
    std::vector<uint8_t> data;
    tBTM_STATUS afh;
    Calls calls;
    const char *reply;  // nullptr: none
  } rows[] = {
      {0x01000C3F, {0, 78}, BTM_SUCCESS, {"afh 0-78"}, "11F0: 3F 0C 00 01 01 00 00"},
      {0x01000C3F, {0, 90}, BTM_ILLEGAL_VALUE, {"afh 0-90"}, "11F0: 3F 0C 00 01 01 00 01"},
      {0x01000C3F, {0}, BTM_SUCCESS, {}, "11F0: 3F 0C 00 01 01 00 01"},  // needs two bytes
      {0x01001804, {5}, BTM_SUCCESS, {"security mode 5"}, "11F0: 04 18 00 01 01 00 00"},
      {0x01001804, {4}, BTM_SUCCESS, {"security mode 4"}, "11F0: 04 18 00 01 01 00 00"},
      {0x01001804, {3}, BTM_SUCCESS, {}, "11F0: 04 18 00 01 01 00 01"},
      {0x01001804, {}, BTM_SUCCESS, {}, "11F0: 04 18 00 01 01 00 01"},  // needs one byte
      {0x01000C03, {}, BTM_SUCCESS, {}, "11F0: 03 0C 00 01 01 00 01"},
      {0x02000C3F, {0, 78}, BTM_SUCCESS, {}, nullptr},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.word << " with " << r.data.size() << " bytes");
    d.afh = r.afh;
    std::vector<uint8_t> req = u32(r.word);
    // The length is two bytes, low byte first; the high byte can stay 0 because the rows are
    // short.
    req.push_back(uint8_t(r.data.size()));
    req.push_back(0);
    req.insert(req.end(), r.data.begin(), r.data.end());
    request(VEXIF_TST_SEND_TST_CMD, req);
    EXPECT_EQ(take_calls(), r.calls);
    EXPECT_EQ(take_replies(), r.reply ? Calls{r.reply} : Calls{});
  }
  EXPECT_TRUE(tree_.log_contains("SSP debug mode on"));
}

// Requests shorter than their fields are dropped with a warning; nothing reaches the task.
TEST_F(TestMode, ShortRequestsAreDropped) {
  std::vector<uint8_t> cmd = u32(0x01000C3F);
  cmd.push_back(10);  // says ten bytes, brings two
  cmd.push_back(0);
  cmd.push_back(0);
  cmd.push_back(78);
  // The tx/rx row has 22 bytes, one less than its 23 fields need. The fifth row stops in the
  // middle of its length field.
  struct Row {
    uint16_t id;
    std::vector<uint8_t> params;
  } rows[] = {
      {VEXIF_TST_SET_TESTMODE, {1, 0, 0}},
      {VEXIF_TST_GET_TST_STATE, {}},
      {VEXIF_TST_SET_BTSNOOP_STATE, {1}},
      {VEXIF_TST_TX_RX_TEST, std::vector<uint8_t>(22, 0x31)},
      {VEXIF_TST_SEND_TST_CMD, {0x3F, 0x0C, 0, 1, 2}},
      {VEXIF_TST_SEND_TST_CMD, cmd},
      {VEXIF_TST_AUDIO_LOOPBACK, {0x61, 0, 0}},
  };
  // With a link to switch, a loopback request that slipped through would show up as a vendor
  // command.
  d.loopback_now = 1;
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.id << " with " << r.params.size() << " bytes");
    // Cleared per row, so that each request has to write its own warning.
    tree_.clear_log();
    request(r.id, r.params);
    EXPECT_EQ(take_calls(), Calls{});
    EXPECT_EQ(take_replies(), Calls{});
    EXPECT_TRUE(tree_.log_contains("short request dropped")) << tree_.log();
  }
}

TEST_F(TestMode, LoopbackSendsTheCommandOnlyOnAChange) {
  d.loopback_now = 1;  // a glue that has a link to switch
  request(VEXIF_TST_AUDIO_LOOPBACK, u32(0x61));
  request(VEXIF_TST_AUDIO_LOOPBACK, u32(0x61));
  // Two equal requests, one command: the second finds the flag already set.
  EXPECT_EQ(take_calls(), Calls{"vsc FC24: 41"});
  request(VEXIF_TST_AUDIO_LOOPBACK, u32(0));
  EXPECT_EQ(take_calls(), Calls{"vsc FC24: 00"});
  EXPECT_EQ(take_replies(), Calls{});
  d.loopback_now = 0;  // no link: the flag alone
  request(VEXIF_TST_AUDIO_LOOPBACK, u32(0x61));
  EXPECT_EQ(take_calls(), Calls{});
  EXPECT_EQ(d.loopback_flag, 1);
}

TEST(TestModeGlue, LoopbackInterimKeepsTheFlag) {
  // Starting at -1 proves that the call wrote the old flag. The later calls switch the flag off
  // again for whatever runs next.
  int prev = -1;
  EXPECT_EQ(btui_ag_setloopback(TRUE, &prev), 0);
  EXPECT_EQ(prev, 0);
  EXPECT_EQ(btui_ag_setloopback(FALSE, &prev), 0);
  EXPECT_EQ(prev, 1);
  EXPECT_EQ(btui_ag_setloopback(FALSE, nullptr), 0);
}

TEST_F(TestMode, CaptureSwitch) {
  request(VEXIF_TST_SET_BTSNOOP_STATE, u32(1));
  request(VEXIF_TST_GET_BTSNOOP_STATE, u32(0));
  request(VEXIF_TST_SET_BTSNOOP_STATE, u32(0));
  request(VEXIF_TST_GET_BTSNOOP_STATE, u32(0));
  // Both the set and the get replies carry the state after the request, in the order of the four
  // requests.
  EXPECT_EQ(take_replies(), (Calls{"11ED: 01 00 00 00", "11EE: 01 00 00 00", "11ED: 00 00 00 00", "11EE: 00 00 00 00"}));
  EXPECT_TRUE(tree_.log_contains("btsnoop capture started"));
}

TEST_F(TestMode, UnknownIdsAndLayersAreLogged) {
  request(0x1170, u32(0));
  EXPECT_TRUE(tree_.log_contains("vex_testmode_rx_ctrl(handle: 14, UNKNOWN: id: x1170)"));
  // Posting straight to the mailbox passes by the control callback, which stops unknown ids, and
  // so reaches the task's own check. The buffer belongs to the mailbox once it is sent.
  auto *m = static_cast<BT_HDR *>(GKI_getbuf(BT_HDR_SIZE + 4));
  m->event = VEX_TST_REQ_EVT;
  m->len = 0;
  m->offset = 0;
  m->layer_specific = 0x1170;
  GKI_send_msg(GKI_TASK_APPL, TASK_MBOX_0, m);
  settle();
  EXPECT_TRUE(tree_.log_contains("VEX_TstHandleTestModeEvent(layer: x1170 NOT HANDLED)"));
  EXPECT_EQ(take_replies(), Calls{});
}

TEST_F(TestMode, InitRegistersOnce) {
  void (*first)(int, uint16_t, uint8_t *, int) = d.ctrl_cb;
  // Cleared so that a second registration would be seen; the saved pointer is put back afterwards.
  d.ctrl_cb = nullptr;
  EXPECT_EQ(VEX_TestmodeInit(), 0);
  EXPECT_EQ(d.ctrl_cb, nullptr);
  d.ctrl_cb = first;
}

TEST_F(TestMode, RawEventsAreCapped) {
  std::vector<uint8_t> ev(1200, 0x5A);
  // The return value is the number of event bytes sent, not the number offered.
  EXPECT_EQ(VEX_SendApiRawHCIEvent(0xFF, 1200, ev.data()), 1145);
  ASSERT_EQ(d.replies.size(), 1u);
  // word, length 1146, code, then 1145 bytes
  EXPECT_EQ(d.replies[0].substr(0, 27), "11F0: FF FF 01 02 7A 04 FF ");
  // "11F0: " is 6 characters. The 7 + 1145 bytes take three each, less the space missing after the
  // last, which gives 3461.
  EXPECT_EQ(d.replies[0].size(), 6 + (7 + 1145) * 3 - 1);
}

}  // namespace
