// The device manager's reset sequence and local configuration with the real BTU task and
// command builders over the fake controller at the HCI boundary: each test plays the
// controller by answering the commands the host sent, and plays the platform's bring-up
// step after Reset Complete through the device manager's post-reset call-back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "dm_fixture.h"
#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "btu_int.h"
#include "hcicmds.h"

namespace {

// The call-backs are plain function pointers and cannot capture the fixture, so what they record
// lives in globals that SetUp puts back before each test.
int reset_cb_calls;
void *reset_cb_arg;
void reset_cb(void *p) {
  ++reset_cb_calls;
  reset_cb_arg = p;
}
UINT8 other_cb_status = 0xEE;
// Reads a status byte through p, so it fits only a call that passes one, as a refused reset does.
// A finished reset passes null.
void other_cb(void *p) { other_cb_status = *static_cast<UINT8 *>(p); }
std::vector<tBTM_DEV_STATUS> dev_status;
void status_cb(tBTM_DEV_STATUS s) { dev_status.push_back(s); }
int post_reset_calls;
void post_reset() { ++post_reset_calls; }

// An HCI opcode holds the command group in its top six bits and the command in the low ten: 0x0C03
// is group 3, command 3, and 0x1005 is group 4, command 5.
constexpr UINT16 kReset = 0x0C03, kBufSize = 0x1005, kHostBuf = 0x0C33, kVer = 0x1001, kAddr = 0x1009,
                 kFeat = 0x1003, kClass = 0x0C24, kName = 0x0C13, kReadName = 0x0C14;

// Adds to the base fixture a running log of sent commands, canned controller replies and helpers
// that step the reset sequence. A test normally goes through device_reset, reset_complete,
// continue_reset, buf_size_ok, version_ok and features, in that order, since each one answers or
// starts what the previous one led to.
class BtmDevctl : public btm_test::BtmTest {
 protected:
  void SetUp() override {
    btm_test::BtmTest::SetUp();
    // Taken before any buffer size reply can change it; the test of unusable replies compares
    // against this value.
    default_pkt_size_ = btu_cb.acl_pkt_size;
    btm_set_post_reset_cback(post_reset);
    post_reset_calls = 0;
    reset_cb_calls = 0;
    // Any non-null value will do: it lets a test see that the call-back was really given null.
    reset_cb_arg = reinterpret_cast<void *>(1);
    other_cb_status = 0xEE;
    dev_status.clear();
    log_.clear();
    on_btu([] { BTM_RegisterForDeviceStatusNotif(status_cb); });
  }
  void TearDown() override {
    btm_set_post_reset_cback(nullptr);
    btm_test::BtmTest::TearDown();
  }

  // Every command sent since the last clear(), in order.
  const std::vector<btm_test::Cmd> &sent() {
    // Moves newly captured commands to the end of log_, so repeated calls add to the history and
    // lose nothing. The reference returned is to log_ itself, so its contents change with the next
    // sent() or clear().
    for (btm_test::Cmd &c : cmds()) log_.push_back(std::move(c));
    return log_;
  }
  // Collects first, because commands captured but not yet fetched would otherwise turn up in the
  // next sent().
  void clear() {
    sent();
    log_.clear();
  }
  std::vector<UINT16> sent_ops() {
    std::vector<UINT16> v;
    for (const btm_test::Cmd &c : sent()) v.push_back(c.opcode);
    return v;
  }
  // The match is exact, so a guard that has already run for part of its time does not pass.
  bool guard_running(UINT32 secs) {
    return btm_cb.devcb.reset_timer.in_use && btu_remaining_time(&btm_cb.devcb.reset_timer) == secs;
  }
  bool guard_stopped() { return !btm_cb.devcb.reset_timer.in_use; }
  // Lets the kernel clock run until the timer expires.
  void expire(tGKI_TIMER_ENTRY *t) {
    ASSERT_TRUE(t->in_use);
    // The wait is whatever the timer has left, so the same helper serves the 4-second reset guard
    // and the 3-second step guard.
    seconds(static_cast<int>(btu_remaining_time(t)));
  }
  void expire_guard() { expire(&btm_cb.devcb.reset_timer); }
  long count(UINT16 op) {
    std::vector<UINT16> ops = sent_ops();
    return std::count(ops.begin(), ops.end(), op);
  }
  // Searches backwards for the newest match since the last clear(). The pointer leads into log_,
  // so use it before more commands are collected or the log is cleared.
  const btm_test::Cmd *last(UINT16 op) {
    const std::vector<btm_test::Cmd> &all = sent();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (it->opcode == op) return &*it;
    return nullptr;
  }
  // Checks first that the command was really sent, which makes every call a check on the order of
  // the chain as well. A failed ASSERT leaves only this helper, not the calling test.
  void answer_vsc(UINT16 op, std::vector<UINT8> ret) {
    ASSERT_NE(last(op), nullptr) << std::hex << op;
    command_complete(op, ret);
  }
  void reset_complete() { command_complete(kReset, {0}); }
  void continue_reset() { on_btu(BTM_ContinueReset); }
  void device_reset(tBTM_CMPL_CB *cb) {
    on_btu([cb] { BTM_DeviceReset(cb); });
  }
  void buf_size_reply(std::vector<UINT8> r) { command_complete(kBufSize, r); }
  // Multi-byte fields go low byte first: 1021 is 0x03FD and is sent as 0xFD, 0x03. The fixed 64 is
  // the SCO packet length and the closing 8, 0 the SCO packet count.
  void buf_size_ok(UINT16 acl_len = 1021, UINT16 acl_num = 8) {
    buf_size_reply({0, UINT8(acl_len), UINT8(acl_len >> 8), 64, UINT8(acl_num), UINT8(acl_num >> 8), 8, 0});
  }
  // After the status and HCI version come the revision 0x1234, the LMP version 4, a two-byte
  // manufacturer field and the subversion 0x5678, each wide field low byte first.
  void version_ok(UINT8 hci_version = 4) { command_complete(kVer, {0, hci_version, 0x34, 0x12, 4, 0x0F, 0x00, 0x78, 0x56}); }
  void features(std::array<UINT8, 8> f, UINT8 status = 0) {
    // Fills all nine bytes with the status and then overwrites the last eight with the features,
    // leaving the status in front.
    std::vector<UINT8> r(1 + f.size(), status);
    std::copy(f.begin(), f.end(), r.begin() + 1);
    command_complete(kFeat, r);
  }
  // From BTM_DeviceReset to device up with every reply a success.
  void run_to_up(tBTM_CMPL_CB *cb, std::array<UINT8, 8> f = {0xFF, 0xFF, 0x8F, 0xFE, 0x9B, 0xFF, 0x59, 0x83}) {
    // The vendor commands are left unanswered, as the device comes up without waiting for them.
    // continue_reset plays the platform; until it runs, no buffer size is asked for.
    device_reset(cb);
    reset_complete();
    continue_reset();
    buf_size_ok();
    version_ok();
    features(f);
  }
  // Runs f as the BTU task and gives its result.
  template <class F>
  auto as_btu(F f) {
    // f writes its result through a reference to this local, so on_btu must not return before f
    // has run. The result type needs a default value, so f cannot return void.
    decltype(f()) r{};
    on_btu([&] { r = f(); });
    return r;
  }
  UINT16 default_pkt_size_ = 0;
  std::vector<btm_test::Cmd> log_;
};

// Follows the whole chain once, checking at each step which commands go out, which guard time runs
// and what has been stored so far.
TEST_F(BtmDevctl, SequenceGoesFromResetToDeviceUpOnce) {
  device_reset(reset_cb);
  EXPECT_EQ(sent_ops(), std::vector<UINT16>({kReset}));
  EXPECT_TRUE(guard_running(4));


  reset_complete();
  EXPECT_EQ(post_reset_calls, 1);
  EXPECT_TRUE(guard_stopped()) << "no guard while the platform works";
  reset_complete();  // a second Reset Complete in the same state runs the chain again only in state 0
  post_reset_calls = 1;

  clear();
  continue_reset();
  // The stored name is empty: no Change Local Name.
  EXPECT_EQ(sent_ops(), std::vector<UINT16>({kBufSize, kClass}));
  EXPECT_TRUE(guard_running(3));

  clear();
  buf_size_ok(1021, 8);
  EXPECT_EQ(btu_cb.acl_data_size, 1021);
  // The packet size is the data length plus the 4-byte HCI ACL header: 1021 + 4 = 1025.
  EXPECT_EQ(btu_cb.acl_pkt_size, 1025);
  ASSERT_EQ(sent_ops(), std::vector<UINT16>({kHostBuf, kVer, kAddr}));
  // The host announces its own limits here, not the controller's: ACL length 0x069B (1691), SCO
  // length 255, 20 ACL packets and 10 SCO packets.
  EXPECT_EQ(sent()[0].params, std::vector<UINT8>({0x9B, 0x06, 255, 20, 0, 10, 0}));

  // The address arrives low byte first behind the status, and is handed out in the reverse order,
  // 11 first.
  UINT8 addr[7] = {0, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  command_complete(kAddr, std::vector<UINT8>(addr, addr + sizeof(addr)));
  BD_ADDR got;
  BTM_GetLocalDeviceAddr(got);
  EXPECT_EQ(std::memcmp(got, "\x11\x22\x33\x44\x55\x66", 6), 0);

  tBTM_VERSION_INFO v{};
  // The version is refused until its reply has been taken in; the same call succeeds right after
  // version_ok.
  EXPECT_EQ(BTM_ReadLocalVersion(&v), BTM_DEV_RESET);
  clear();
  version_ok(4);
  EXPECT_EQ(BTM_ReadLocalVersion(&v), BTM_SUCCESS);
  EXPECT_EQ(v.hci_revision, 0x1234);
  EXPECT_EQ(v.lmp_subversion, 0x5678);
  EXPECT_EQ(sent_ops(), std::vector<UINT16>({0xFC6E, kFeat}));

  // The vendor chain runs beside the features read, each reply starting the next.
  answer_vsc(0xFC6E, {0, 1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(std::memcmp(BTM_ReadZelkFeatures(), "\x01\x02\x03\x04\x05\x06\x07\x08", 8), 0);
  answer_vsc(0xFC1D, {0, 1, 2, 3, 4, 5});
  // A successful reply carrying '-' sets no_inc_ssp; a refused one leaves it clear, as a later
  // test checks.
  answer_vsc(0xFC79, {0, '-'});
  EXPECT_TRUE(btm_cb.no_inc_ssp);
  EXPECT_TRUE(guard_running(3)) << "the features read is still guarded after the vendor chain";

  EXPECT_FALSE(BTM_IsDeviceUp());
  EXPECT_EQ(reset_cb_calls, 0);
  features({0xFF, 0xFF, 0x8F, 0xFE, 0x9B, 0xFF, 0x59, 0x83});
  EXPECT_TRUE(BTM_IsDeviceUp());
  EXPECT_EQ(reset_cb_calls, 1);
  // SetUp stored a non-null value here, so null can only have come from the call.
  EXPECT_EQ(reset_cb_arg, nullptr);
  EXPECT_EQ(dev_status, std::vector<tBTM_DEV_STATUS>({BTM_DEV_STATUS_UP}));
  EXPECT_TRUE(guard_stopped());
  features({0xFF, 0xFF, 0x8F, 0xFE, 0x9B, 0xFF, 0x59, 0x83});  // a late duplicate changes nothing
  EXPECT_EQ(reset_cb_calls, 1);
}

TEST_F(BtmDevctl, ResetDropsCommandsStillWaitingForCredits) {
  run_to_up(reset_cb);
  clear();
  on_btu([] {
    // With no credits the name read is queued instead of sent, as the empty log then shows. The
    // reset itself still goes out, so it does not depend on the credits left over.
    btu_cb.hci_cmd_cb[0].cmd_credits = 0;
    btsnd_hcic_read_name();
  });
  EXPECT_TRUE(sent().empty());
  device_reset(reset_cb);
  EXPECT_EQ(sent_ops(), std::vector<UINT16>({kReset})) << "the waiting command is not sent after the reset";
}

TEST_F(BtmDevctl, SecondResetWithAnotherCallbackIsRefusedAndTheFirstGoesOn) {
  device_reset(reset_cb);
  clear();
  // Without a call-back there is nobody to tell, so the second request just has no effect. The
  // next one is told at once through its own call-back, and neither sends a command.
  device_reset(nullptr);
  device_reset(other_cb);
  EXPECT_EQ(other_cb_status, BTM_ILLEGAL_VALUE);
  EXPECT_TRUE(sent().empty());
  reset_complete();
  continue_reset();
  buf_size_ok();
  version_ok();
  features({});
  EXPECT_EQ(reset_cb_calls, 1);
}

TEST_F(BtmDevctl, BufferSizeTimingOutFourTimesFallsBackToResetAndStillCallsBackOnce) {
  device_reset(reset_cb);
  reset_complete();
  clear();
  continue_reset();
  // The first read plus three repeats make four tries. The fourth expiry no longer repeats the
  // step but starts over from the HCI Reset, back in state 0 with the 4-second guard.
  for (int i = 0; i < 3; ++i) expire_guard();
  EXPECT_EQ(count(kBufSize), 4);
  expire_guard();
  EXPECT_EQ(sent().back().opcode, kReset) << "the fifth event is an HCI Reset";
  EXPECT_EQ(btm_dev_reset_state(), 0);
  EXPECT_TRUE(guard_running(4));

  reset_complete();
  continue_reset();
  buf_size_ok();
  version_ok();
  features({});
  // The caller's call-back outlives the restart and runs once, when the device finally comes up.
  EXPECT_EQ(reset_cb_calls, 1);
  EXPECT_TRUE(BTM_IsDeviceUp());
}

TEST_F(BtmDevctl, ResetThatNeverCompletesIsSentAgainWithoutLimit) {
  device_reset(reset_cb);
  for (int i = 0; i < 10; ++i) expire_guard();
  // One first send and ten repeats. Unlike the later steps, the reset has no limit of four tries,
  // since there is no earlier step to fall back to.
  EXPECT_EQ(count(kReset), 11);
  EXPECT_TRUE(guard_running(4));
}

// A failed or missing features reply repeats the step and, after its fourth try, the
// whole sequence; the call-back is kept until the device is up.
TEST_F(BtmDevctl, FailedOrMissingFeaturesReplyIsRetriedThenReset) {
  device_reset(reset_cb);
  reset_complete();
  continue_reset();
  buf_size_ok();
  version_ok();
  // Drops the first features read from the log, so the three below are all repeats. Together they
  // make the four tries, and the next expiry leads to a reset.
  clear();
  features({}, 0x1F);  // failed
  expire_guard();      // silent
  UINT8 shortr[3] = {0, 1, 2};
  command_complete(kFeat, std::vector<UINT8>(shortr, shortr + sizeof(shortr)));  // short: failed too
  EXPECT_EQ(sent_ops(), std::vector<UINT16>({kFeat, kFeat, kFeat}));
  EXPECT_EQ(reset_cb_calls, 0);
  expire_guard();
  EXPECT_EQ(sent().back().opcode, kReset);
  reset_complete();
  continue_reset();
  buf_size_ok();
  version_ok();
  features({});
  EXPECT_EQ(reset_cb_calls, 1);
}

TEST_F(BtmDevctl, RefusedVendorCommandsAreTracedAndSkipped) {
  device_reset(reset_cb);
  reset_complete();
  continue_reset();
  buf_size_ok();
  version_ok();
  // A controller that knows none of them answers each with a status of its own.
  answer_vsc(0xFC6E, {0x01});
  answer_vsc(0xFC1D, {0x01});
  answer_vsc(0xFC79, {0x01});
  EXPECT_FALSE(btm_cb.no_inc_ssp);
  features({});
  EXPECT_TRUE(BTM_IsDeviceUp());
  EXPECT_EQ(std::memcmp(BTM_ReadZelkFeatures(), "\0\0\0\0\0\0\0\0", 8), 0);
}

TEST_F(BtmDevctl, ShortOrEmptyBufferSizeKeepsTheDefaultsAndSendsNoHostBufferSize) {
  struct Case {
    std::vector<UINT8> reply;
  } cases[] = {{{0, 0, 0, 64, 8, 0, 8, 0}},  // ACL data length 0
               {{0, 0xFD, 0x03, 64}},       // short
               {{0x1F}}};                   // failed
  for (const Case &c : cases) {
    // Restarts the fixture by hand for every case. Tearing down first keeps the calls paired with
    // those the test framework makes before and after the test body, and SetUp reads the default
    // packet size anew.
    TearDown();
    SetUp();
    device_reset(reset_cb);
    reset_complete();
    continue_reset();
    clear();
    buf_size_reply(c.reply);
    EXPECT_EQ(btu_cb.acl_pkt_size, default_pkt_size_);
    EXPECT_EQ(sent_ops(), std::vector<UINT16>({kVer, kAddr})) << "goes on to the version step";
  }
}

struct FeatureCase {
  const char *what;
  UINT8 hci_version;
  std::array<UINT8, 8> f;
  // In this mask the basic-rate bits (0xCC18) mean a type may be used, while the EDR bits (0x3306)
  // mean it must not be, so missing EDR support sets bits.
  UINT16 acl;
  UINT16 sco;
  bool esco;
};

TEST_F(BtmDevctl, PacketTypesFollowTheLocalFeatures) {
  // Feature byte 0 value 0x03 gives 3- and 5-slot packets, so 0x0018 for one slot grows by 0x0C00
  // and 0xC000 to 0xCC18. From HCI version 3 on, absent EDR adds 0x3306; 2 and 3 Mb/s without
  // multi-slot EDR adds only 0x3300, the 3- and 5-slot part. The SCO mask works alike: 0x03C0 bars
  // all EDR eSCO types, and 0x0300 only the longer ones.
  const FeatureCase cases[] = {
      {"1.2, 3- and 5-slot, no EDR", 2, {0x03, 0x38, 0, 0, 0, 0, 0, 0}, 0xCC18, 0x0007, false},
      {"2.0 without any EDR", 3, {0x03, 0x38, 0, 0, 0, 0, 0, 0}, 0xCC18 | 0x3306, 0x0007, false},
      {"2.0 EDR 2 and 3 Mb/s, multi-slot", 3, {0x03, 0x38, 0, 0x06, 0x80, 0x01, 0, 0}, 0xCC18, 0x0007, false},
      {"EDR without multi-slot EDR", 3, {0x03, 0x38, 0, 0x06, 0, 0, 0, 0}, 0xCC18 | 0x3300, 0x0007, false},
      {"EV3 without EDR eSCO", 3, {0x00, 0x08, 0, 0x80, 0, 0, 0, 0}, 0x0018 | 0x3306, 0x0009 | 0x03C0, true},
      {"EV3 with EDR eSCO, no 3-slot", 3, {0x00, 0x08, 0, 0x80, 0, 0x60, 0, 0}, 0x0018 | 0x3306, 0x0009 | 0x0300,
       true},
      {"only 5-slot and SCO HV1", 2, {0x02, 0x08, 0, 0, 0, 0, 0, 0}, 0xC018, 0x0001, false},
  };
  for (const FeatureCase &c : cases) {
    TearDown();
    SetUp();
    device_reset(reset_cb);
    reset_complete();
    continue_reset();
    buf_size_ok();
    version_ok(c.hci_version);
    features(c.f);
    EXPECT_EQ(btm_cb.devcb.btm_acl_pkt_types_supported, c.acl) << c.what;
    EXPECT_EQ(btm_cb.devcb.btm_sco_pkt_types_supported, c.sco) << c.what;
    EXPECT_EQ(btm_cb.devcb.esco_supported, c.esco) << c.what;
  }
}

TEST_F(BtmDevctl, DefaultLinkPolicyFollowsTheFeaturesAndKeepsOtherBits) {
  // Starts with one unrelated bit and park mode. The features offer role switch (0x20) and sniff
  // (0x80) but not park, so park must go while 0x0080 stays.
  btm_cb.btm_def_link_policy = 0x0080 | HCI_ENABLE_PARK_MODE;
  run_to_up(reset_cb, {0x20 | 0x80, 0x00, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(btm_cb.btm_def_link_policy, 0x0080 | HCI_ENABLE_MASTER_SLAVE_SWITCH | HCI_ENABLE_SNIFF_MODE);
}

namespace {
std::string rln_name;
int rln_calls;
bool rln_null;
void rln_cb(void *p) {
  ++rln_calls;
  rln_null = p == nullptr;
  // The assignment reads up to a terminator, so it relies on the device manager having added one.
  // It also makes a copy the test can look at after the call-back returns.
  if (p) rln_name = static_cast<char *>(p);
}
}  // namespace

TEST_F(BtmDevctl, LocalNameReadGivesATerminatedCopyOrNull) {
  // These globals are not part of SetUp, so the count is cleared here.
  rln_calls = 0;
  EXPECT_EQ(as_btu([] { return BTM_ReadLocalDeviceNameFromController(rln_cb); }), BTM_CMD_STARTED);
  EXPECT_EQ(as_btu([] { return BTM_ReadLocalDeviceNameFromController(rln_cb); }), BTM_NO_RESOURCES)
      << "one read at a time";
  EXPECT_EQ(sent_ops(), std::vector<UINT16>({kReadName}));
  // One status byte and 248 name bytes, the full width of the field, which leaves no room for a
  // terminator in the reply.
  std::vector<UINT8> full(249, 'x');
  full[0] = 0;  // status; the 248-byte field has no terminator
  command_complete(kReadName, full);
  EXPECT_EQ(rln_calls, 1);
  EXPECT_EQ(rln_name, std::string(248, 'x'));

  on_btu([] { BTM_ReadLocalDeviceNameFromController(rln_cb); });
  command_complete(kReadName, {0, 'a', 'b', 0, 0});
  EXPECT_TRUE(rln_null) << "a reply shorter than its field is a failed read";

  on_btu([] { BTM_ReadLocalDeviceNameFromController(rln_cb); });
  expire(&btm_cb.devcb.rln_timer);
  // The full reply, the short one and this timeout make three. Each outcome frees the single slot,
  // which is why the next read can start.
  EXPECT_EQ(rln_calls, 3);
  EXPECT_TRUE(rln_null);

  on_btu([] { BTM_ReadLocalDeviceNameFromController(rln_cb); });
  device_reset(nullptr);
  EXPECT_EQ(rln_calls, 4) << "a reset fails the pending read";
  EXPECT_TRUE(rln_null);
}

TEST_F(BtmDevctl, ClassAndNameWritesAreGatedAndBounded) {
  // Writing the class already stored succeeds even before the device is up, because nothing has to
  // be sent. A different class needs a running controller.
  EXPECT_EQ(as_btu([] { return BTM_SetDeviceClass(BTM_ReadDeviceClass()); }), BTM_SUCCESS);
  const UINT8 cls[3] = {0x5A, 0x02, 0x0C};
  EXPECT_EQ(as_btu([&] { return BTM_SetDeviceClass(cls); }), BTM_DEV_RESET);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(as_btu([] { return BTM_SetLocalDeviceName("early"); }), BTM_DEV_RESET);

  run_to_up(reset_cb);
  clear();
  EXPECT_EQ(as_btu([&] { return BTM_SetDeviceClass(cls); }), BTM_SUCCESS);
  EXPECT_EQ(sent_ops(), std::vector<UINT16>({kClass}));
  const std::string too_long(249, 'n'), long_name(40, 'n');
  // 249 characters is one more than the 248-byte name field holds. Null and empty names are
  // refused too, and none of the three reaches the controller.
  EXPECT_EQ(as_btu([&] { return BTM_SetLocalDeviceName(too_long.c_str()); }), BTM_ILLEGAL_VALUE);
  EXPECT_EQ(as_btu([] { return BTM_SetLocalDeviceName(""); }), BTM_ILLEGAL_VALUE);
  EXPECT_EQ(as_btu([] { return BTM_SetLocalDeviceName(nullptr); }), BTM_ILLEGAL_VALUE);
  EXPECT_EQ(count(kName), 0);
  EXPECT_EQ(as_btu([&] { return BTM_SetLocalDeviceName(long_name.c_str()); }), BTM_CMD_STARTED);
  ASSERT_NE(last(kName), nullptr);
  char *name = nullptr;
  BTM_ReadLocalDeviceName(&name);
  // The 40-character name was accepted, but the stored copy is cut to 32, and that copy is the one
  // a later reset writes.
  EXPECT_EQ(std::string(name), std::string(32, 'n'));

  // The next reset writes the stored name again.
  clear();
  device_reset(reset_cb);
  reset_complete();
  continue_reset();
  ASSERT_NE(last(kName), nullptr);
  // The name field is 248 bytes on the wire: the stored 32 and zeros after them.
  EXPECT_EQ(std::string(last(kName)->params.begin(), last(kName)->params.begin() + 33), std::string(32, 'n') + '\0');
}

// A range is accepted only once the device is up, and asking for the current range again succeeds
// without a command. The map has one bit per channel, low bit first, with 0 for bad: 0xFF, 0x03
// leaves channels 0 to 9 usable, and 0xE0 starts again at 21.
TEST_F(BtmDevctl, AfhRangeIsWrittenOnceAndAgainAfterReset) {
  EXPECT_EQ(as_btu([] { return BTM_SetAfhChannels(10, 20); }), BTM_MODE_UNSUPPORTED);
  run_to_up(reset_cb);
  clear();
  EXPECT_EQ(as_btu([] { return BTM_SetAfhChannels(10, 20); }), BTM_SUCCESS);
  EXPECT_EQ(as_btu([] { return BTM_SetAfhChannels(10, 20); }), BTM_SUCCESS);
  EXPECT_EQ(sent_ops(), std::vector<UINT16>({0x0C3F}));
  run_to_up(reset_cb);
  // Channels 10 to 20 are marked bad in the 79-bit map.
  EXPECT_EQ(last(0x0C3F)->params, std::vector<UINT8>({0xFF, 0x03, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}));
  EXPECT_EQ(btm_cb.first_disabled_channel, 10);
}

namespace {
// Slots are told apart by function pointer, so filling them takes several distinct functions, even
// with empty bodies.
void vse1(UINT8, UINT8 *) {}
void vsc_done(tBTM_VSC_CMPL *) {}
void vse2(UINT8, UINT8 *) {}
void vse3(UINT8, UINT8 *) {}
void vse4(UINT8, UINT8 *) {}
std::vector<UINT8> vse_seen;
void vse_rec(UINT8 len, UINT8 *p) { vse_seen.assign(p, p + len); }
}  // namespace

TEST_F(BtmDevctl, VendorEventSlotsAndVendorCommands) {
  EXPECT_EQ(BTM_RegisterForVSEvents(vse1, TRUE), BTM_SUCCESS);
  EXPECT_EQ(BTM_RegisterForVSEvents(vse1, TRUE), BTM_SUCCESS);
  // Slots fill from the highest index down. There are three, so the fourth distinct call-back is
  // refused until vse2 is removed and its place goes to vse_rec.
  EXPECT_EQ(btm_cb.devcb.p_vend_spec_cb[2], vse1);
  EXPECT_EQ(btm_cb.devcb.p_vend_spec_cb[1], nullptr) << "registering twice uses one slot";
  EXPECT_EQ(BTM_RegisterForVSEvents(vse2, TRUE), BTM_SUCCESS);
  EXPECT_EQ(BTM_RegisterForVSEvents(vse3, TRUE), BTM_SUCCESS);
  EXPECT_EQ(BTM_RegisterForVSEvents(vse4, TRUE), BTM_NO_RESOURCES);
  EXPECT_EQ(BTM_RegisterForVSEvents(vse2, FALSE), BTM_SUCCESS);
  EXPECT_EQ(BTM_RegisterForVSEvents(vse_rec, TRUE), BTM_SUCCESS);
  // 0xFF is the HCI event code for vendor events; the call-back gets only the parameters behind
  // it.
  event(0xFF, {7, 8, 9});
  EXPECT_EQ(vse_seen, std::vector<UINT8>({7, 8, 9}));

  clear();
  UINT8 p[2] = {1, 2};
  // The vendor group bits are added to the opcode: 0x0018 goes out as 0xFC18, while 0xFC27 already
  // has them and is unchanged. With a call-back the result is BTM_CMD_STARTED, without one
  // BTM_SUCCESS.
  EXPECT_EQ(as_btu([&] { return BTM_VendorSpecificCommand(0x0018, 2, p, vsc_done); }), BTM_CMD_STARTED);
  EXPECT_EQ(as_btu([&] { return BTM_VendorSpecificCommand(0xFC27, 2, p, nullptr); }), BTM_SUCCESS);
  EXPECT_EQ(sent_ops(), std::vector<UINT16>({0xFC18, 0xFC27}));
  EXPECT_EQ(sent()[0].params, std::vector<UINT8>({1, 2}));
}

namespace {
std::vector<UINT8> key_evt;
// Copies a fixed six bytes, so it suits only results at least that long; byte 0 is the event code
// the test checks.
void key_cb(void *p) { key_evt.assign(static_cast<UINT8 *>(p), static_cast<UINT8 *>(p) + 6); }
}  // namespace

TEST_F(BtmDevctl, StoredKeyRequestsShareOneSlot) {
  EXPECT_EQ(as_btu([] { return BTM_ReadStoredLinkKey(nullptr, key_cb); }), BTM_SUCCESS);
  // The waiting call-back is what marks the slot as taken, so even a request that has none is
  // refused until the read's reply arrives.
  EXPECT_EQ(as_btu([] { return BTM_DeleteStoredLinkKey(nullptr, nullptr); }), BTM_BUSY);
  EXPECT_EQ(sent_ops(), std::vector<UINT16>({0x0C0D}));
  const std::vector<UINT8> r = {0, 11, 0, 3, 0};
  command_complete(0x0C0D, r);
  EXPECT_EQ(key_evt[0], BTM_CB_EVT_READ_STORED_LINK_KEYS);
  EXPECT_EQ(as_btu([] { return BTM_DeleteStoredLinkKey(nullptr, nullptr); }), BTM_SUCCESS);
  command_complete(0x0C12, {0, 3, 0});  // no call-back: ignored
  // With the command pool empty the builder fails and the request leaves nothing pending.
  std::vector<void *> held;
  while (void *b = GKI_getpoolbuf(GKI_POOL_ID_2)) held.push_back(b);
  // The call-back must be dropped again on this failure, or every later stored-key request would
  // find the slot busy.
  EXPECT_EQ(as_btu([] { return BTM_WriteStoredLinkKey(1, nullptr, nullptr, key_cb); }), BTM_NO_RESOURCES);
  // Hands the buffers back before the test ends, since building a command needs one from this
  // pool.
  for (void *b : held) GKI_freebuf(b);
  EXPECT_EQ(btm_cb.devcb.p_stored_link_key_cmpl_cb, nullptr) << "nothing left pending";
}

// 0xFF only asks for the level and changes nothing: it gives 2 at first, then 5 after 5 has been
// set.
TEST_F(BtmDevctl, TraceLevelLivesInTheControlBlock) {
  EXPECT_EQ(BTM_SetTraceLevel(0xFF), 2);
  EXPECT_EQ(BTM_SetTraceLevel(5), 5);
  EXPECT_EQ(btm_cb.trace_level, 5);
  EXPECT_EQ(BTM_SetTraceLevel(0xFF), 5);
}

}  // namespace
