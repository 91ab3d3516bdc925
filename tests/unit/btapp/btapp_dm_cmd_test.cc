// The tunnel methods: discovery bookkeeping as a table, inquiry results, bonding, bond
// removal, PIN replies, the DM socket subsystem and methods too short for their fields.
#include <gtest/gtest.h>

#include <cstring>

#include "btapp_fake.h"
#include "kit_hex.h"
#include "platform_tree.h"
#include "properties.h"
#include "sdp_api.h"
#include "vexif_api.h"

namespace {

using btapp_fake::call;
using btapp_fake::Fake;
using V = std::vector<std::string>;
using Ids = std::vector<UINT16>;
using Bytes = std::vector<UINT8>;

// The address that discovery, bonding, PIN and device id methods act on; inq() uses 00 22
// addresses, so inquiry results never collide with it.
const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x01};
// Builds method parameters that begin with the peer address; the tail holds whatever follows, such
// as class bytes, a PIN length with its digits, or a link key.
Bytes peer(Bytes tail = {}) {
  Bytes b(kPeer, kPeer + 6);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// Each test drives the handlers by hand: call() plays the framework, the helpers below play the
// stack's callbacks, and fake_ records outgoing calls and signals. Nothing posted to a task runs
// until appl() or run_btu() is called, so a test can also check what must not have happened yet.
class DmCmd : public ::testing::Test {
 protected:
  // Both queues are drained before the pool check, because a message still waiting would otherwise
  // count as a leak.
  void TearDown() override {
    fake_.appl();
    fake_.run_btu();
    EXPECT_TRUE(fake_.pools_as_found()) << "every posted message was freed";
  }
  // A search or discovery event as the device manager reports it, then the APPL task.
  void search(tBTA_DM_SEARCH_EVT e, tBTA_DM_SEARCH *d = nullptr) {
    btui_search_cb(e, d);
    fake_.appl();
  }
  void discover(tBTA_DM_SEARCH_EVT e, tBTA_DM_SEARCH *d = nullptr) {
    btui_discover_cb(e, d);
    fake_.appl();
  }
  // Reports a discovery answer for kPeer. The event is zeroed first, so it carries no name.
  void disc_res(UINT8 result, UINT32 services) {
    tBTA_DM_SEARCH d{};
    std::memcpy(d.disc_res.bd_addr, kPeer, 6);
    d.disc_res.result = result;
    d.disc_res.services = services;
    discover(BTA_DM_DISC_RES_EVT, &d);
  }
  // Reports one inquiry result from address 00 22 00 00 00 last. The major class is the middle
  // class byte and the other two are fixed, so tests vary only what the filter and the sorting
  // look at.
  void inq(UINT8 last, UINT8 major, INT8 rssi, UINT8 *eir = nullptr, bool limited = false) {
    tBTA_DM_SEARCH d{};
    const BD_ADDR a = {0x00, 0x22, 0x00, 0x00, 0x00, last};
    std::memcpy(d.inq_res.bd_addr, a, 6);
    d.inq_res.dev_class[0] = 0x5A;
    d.inq_res.dev_class[1] = major;
    d.inq_res.dev_class[2] = 0x0C;
    d.inq_res.rssi = rssi;
    d.inq_res.is_limited = limited;
    d.inq_res.p_eir = eir;
    search(BTA_DM_INQ_RES_EVT, &d);
  }
  PlatformTree tree_;
  Fake fake_;
};

// Parameters of a channel request: 01 11 is UUID 0x1101 with its low byte first, and the peer
// address comes last.
const Bytes kScnCall = {0, 0, 0x01, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x11, 0x22, 0x33, 0x44, 0x01};

TEST_F(DmCmd, DiscoveryBookkeeping) {
  // One row of the table: the action, then the exact stack calls, the signal ids and the state
  // expected after it. The rows form one continuous session, each starting from the state the
  // previous one left, so they cannot be reordered or run alone. In the states seen here 0 is
  // idle, 1 an inquiry, 2 a channel search and 3 a service discovery.
  struct Step {
    const char *what;
    std::function<void()> act;
    V calls;
    Ids sigs;
    UINT8 state;
  };
  const std::string kSearch = "BTA_DmSearch mode=0 dur=10 max=25 dup=1 filter=0 services=0";
  // 4353 is 0x1101 in decimal, the UUID from kScnCall.
  const std::string kScn = "BTA_DmDiscoverUUID 00 11 22 33 44 01 len=2 4353 sdp=1";
  Step steps[] = {
      {"start: an inquiry", [] { call(DTUN_METHOD_DM_START_DISCOVERY, {}); }, {kSearch}, {DTUN_SIG_DM_DISCOVERY_STARTED}, 1},
      {"a channel search cancels it", [] { call(DTUN_METHOD_DM_GET_REMOTE_SERVICE_CHANNEL, kScnCall); },
       {"BTA_DmSearchCancel"}, {}, 1},
      {"the cancel runs the channel search, nothing signalled", [&] { search(BTA_DM_SEARCH_CANCEL_CMPL_EVT); },
       {kScn}, {}, 2},
      {"services during it: busy at once", [] { call(DTUN_METHOD_DM_GET_REMOTE_SERVICES, peer()); }, {},
       {DTUN_SIG_DM_RMT_SERVICES}, 2},
      {"a discovery waits", [] { call(DTUN_METHOD_DM_START_DISCOVERY, {}); }, {}, {}, 2},
      {"the channel answer", [&] { disc_res(3 + 5, 0x2); }, {}, {DTUN_SIG_DM_RMT_SERVICE_CHANNEL}, 2},
      {"its completion starts the waiting discovery", [&] { discover(BTA_DM_DISC_CMPL_EVT); }, {kSearch},
       {DTUN_SIG_DM_DISCOVERY_STARTED}, 1},
      {"inquiry complete", [&] { search(BTA_DM_DISC_CMPL_EVT); }, {}, {DTUN_SIG_DM_DISCOVERY_COMPLETE}, 0},
      {"services", [] { call(DTUN_METHOD_DM_GET_ALL_REMOTE_SERVICES, peer()); },
       {"BTA_DmDiscover 00 11 22 33 44 01 0x1FFFFFFF sdp=1"}, {}, 3},
      {"their answer", [&] { disc_res(0, 0x40); }, {}, {DTUN_SIG_DM_RMT_SERVICES}, 3},
      {"their completion", [&] { discover(BTA_DM_DISC_CMPL_EVT); }, {}, {}, 0},
      {"start and cancel", [] {
         // The state drops to 0 as soon as the cancel is requested, while DISCOVERY_COMPLETE waits
         // for the stack to confirm it in the next row.
         call(DTUN_METHOD_DM_START_DISCOVERY, {});
         call(DTUN_METHOD_DM_CANCEL_DISCOVERY, {});
       }, {kSearch, "BTA_DmSearchCancel"}, {DTUN_SIG_DM_DISCOVERY_STARTED}, 0},
      {"the cancel's end completes it", [&] { search(BTA_DM_SEARCH_CANCEL_CMPL_EVT); }, {},
       {DTUN_SIG_DM_DISCOVERY_COMPLETE}, 0},
  };
  for (Step &s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    // take() and take_sig_ids() also empty the record, so each row sees only what its own action
    // caused.
    EXPECT_EQ(fake_.take(), s.calls);
    EXPECT_EQ(fake_.take_sig_ids(), s.sigs);
    EXPECT_EQ(btapp_dm_discovery_in_progress, s.state);
  }
  // Neither a waiting request nor a remembered cancel may survive the session, or a later
  // completion would act on it.
  EXPECT_EQ(btapp_dm_pending.code, 0u);
  EXPECT_EQ(btapp_possible_cancel.code, 0u);
}

// The channel search takes over from the running inquiry, which starts anew once the search has
// completed. The framework therefore sees STARTED twice with the channel answer in between.
TEST_F(DmCmd, AChannelSearchDuringAnInquiryRestartsTheInquiryAfterItsAnswer) {
  call(DTUN_METHOD_DM_START_DISCOVERY, {});
  call(DTUN_METHOD_DM_GET_REMOTE_SERVICE_CHANNEL, kScnCall);
  search(BTA_DM_SEARCH_CANCEL_CMPL_EVT);
  disc_res(1, 0);
  // The answer alone does not restart the inquiry; that waits for this completion event.
  discover(BTA_DM_DISC_CMPL_EVT);
  auto s = fake_.take_sigs();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].id, DTUN_SIG_DM_DISCOVERY_STARTED);
  EXPECT_EQ(s[1].id, DTUN_SIG_DM_RMT_SERVICE_CHANNEL);
  EXPECT_EQ(kit::hex(s[1].params), "01 00 00 00 00 00 00 00 00");
  EXPECT_EQ(s[2].id, DTUN_SIG_DM_DISCOVERY_STARTED) << "no DISCOVERY_COMPLETE for the cancelled one";
  EXPECT_EQ(btapp_dm_discovery_in_progress, 1);
}

TEST_F(DmCmd, ServiceAnswersAndBusy) {
  call(DTUN_METHOD_DM_GET_REMOTE_SERVICES, peer());
  // This request searches for a chosen set of services, unlike GET_ALL_REMOTE_SERVICES, whose mask
  // is 0x1FFFFFFF.
  EXPECT_EQ(fake_.take(), V{"BTA_DmDiscover 00 11 22 33 44 01 0x00140060 sdp=1"});
  // The second request finds the first still running. It is answered as busy without a new
  // discovery, so its signal precedes the real answer.
  call(DTUN_METHOD_DM_GET_REMOTE_SERVICES, peer());
  disc_res(0, 0x00100020);
  auto s = fake_.take_sigs();
  ASSERT_EQ(s.size(), 2u);
  // Busy gives 00 01, a real answer 01 00 followed by the service mask with its low byte first:
  // 0x00100020 becomes 20 00 10 00.
  EXPECT_EQ(kit::hex(s[0].params), "00 01 00 00 00 00 00 00 00 00");
  EXPECT_EQ(kit::hex(s[1].params), "01 00 20 00 10 00 00 00 00 00");
}

TEST_F(DmCmd, InquiryResults) {
  call(DTUN_METHOD_DM_START_DISCOVERY, {});
  fake_.take_sigs();
  inq(1, 0x02, -60);
  auto s = fake_.take_sigs();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].id, DTUN_SIG_DM_DEVICE_FOUND);
  // After the address comes the RSSI as a signed 16-bit value, low byte first: -60 is FFC4, sent
  // as C4 FF. The class bytes follow in reverse order, 0C 02 5A, and then a zero.
  EXPECT_EQ(kit::hex(s[0].params), "00 22 00 00 00 01 C4 FF 0C 02 5A 00");
  // Keyboards and mice, by a bit test of the major class: dropped.
  for (UINT8 major : {0x05, 0x07, 0x0D, 0x1F, 0x25}) {
    // Each of these values has both bits of 0x05 set; 0x0D is 1101 and 0x25 is 100101. The values
    // 0x02 and 0x04 used elsewhere lack at least one of them and pass.
    inq(2, major, -50);
    EXPECT_TRUE(fake_.take_sigs().empty()) << int(major);
  }
  // The address is the one just dropped. A signal here also shows that dropped results are not
  // stored, since a known peer would be silent.
  inq(2, 0x04, -50);  // 0x04 alone is audio
  EXPECT_EQ(fake_.take_sig_ids(), Ids{DTUN_SIG_DM_DEVICE_FOUND});
  // A second result from a known peer re-sorts it, nothing is signalled.
  inq(1, 0x02, -40);
  EXPECT_TRUE(fake_.take_sigs().empty());
  // Peer 1 came in at -60, behind peer 2 at -50; its new -40 moves it to the front. The count
  // stays at 2 because the record is moved, not added again.
  EXPECT_EQ(btui_inq_db.remote_device[0].bd_addr[5], 1);
  EXPECT_EQ(btui_inq_db.rem_index, 2);
  // EIR: the complete name wins over the shortened one; names keep 147 bytes and the NUL.
  UINT8 eir[240] = {};
  std::string longname(200, 'n');
  // An EIR field is a length, a type and the data, where the length covers the type byte: 1 + 3
  // gives 4 for "sho". The next field thus starts at index 5.
  eir[0] = 4;
  eir[1] = 0x08;
  std::memcpy(eir + 2, "sho", 3);
  // 200 characters plus the type byte give 201, which still fits the one-byte length.
  eir[5] = static_cast<UINT8>(longname.size() + 1);
  eir[6] = 0x09;
  std::memcpy(eir + 7, longname.data(), longname.size());
  inq(3, 0x02, -70, eir);
  s = fake_.take_sigs();
  ASSERT_EQ(s.size(), 2u);
  // The name is signalled ahead of the device it belongs to.
  EXPECT_EQ(s[0].id, DTUN_SIG_DM_RMT_NAME);
  // The name follows the six address bytes. The bounded strnlen keeps the check inside the name
  // field even if the terminator were lost.
  EXPECT_EQ(strnlen(reinterpret_cast<const char *>(s[0].params.data() + 6), 248), 147u);
  EXPECT_EQ(s[1].id, DTUN_SIG_DM_DEVICE_FOUND);
  tBTUI_DEV_RECORD r{};
  const BD_ADDR a3 = {0x00, 0x22, 0x00, 0x00, 0x00, 3};
  ASSERT_TRUE(btui_copy_inquiry_record(a3, &r));
  EXPECT_EQ(strnlen(r.name, sizeof(r.name)), 147u);
  // The 26th new device of one inquiry is signalled but not stored.
  for (UINT8 i = 4; i <= 25; ++i) inq(i, 0x02, -80);
  // Peers 1, 2 and 3 plus the 22 from 4 to 25 fill the table exactly.
  EXPECT_EQ(btui_inq_db.rem_index, 25);
  fake_.take_sigs();
  inq(26, 0x02, -80);
  EXPECT_EQ(fake_.take_sig_ids(), Ids{DTUN_SIG_DM_DEVICE_FOUND});
  EXPECT_EQ(btui_inq_db.rem_index, 25);
  // A name discovered during the search reaches the record and the framework.
  tBTA_DM_SEARCH d{};
  std::memcpy(d.disc_res.bd_addr, a3, 6);
  // Only the ten characters are copied; the zeroed event supplies the terminator.
  std::memcpy(d.disc_res.bd_name, "peer-phone", 10);
  search(BTA_DM_DISC_RES_EVT, &d);
  s = fake_.take_sigs();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(s[0].params.data() + 6)), "peer-phone");
}

// The two bytes after the address are the minor and major class, and major 0x05 selects the mouse
// path. The handler reads the remote name and, when the name arrives, reports the bond itself;
// BTA_DmBond is never called.
TEST_F(DmCmd, BondingAMouseReportsTheConfiguredKeyWithoutPairing) {
  call(DTUN_METHOD_DM_CREATE_BONDING, peer({0x80, 0x05}));
  fake_.run_btu();
  EXPECT_EQ(fake_.take(), V{"BTM_ReadRemoteDeviceName 00 11 22 33 44 01"});
  fake_.name("mouse");
  auto s = fake_.take_sigs();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].id, DTUN_SIG_DM_RMT_NAME);
  // A successful result is 00 01 00, the peer address and the 16 key characters. With the property
  // unset, the built-in default key is reported.
  EXPECT_EQ(kit::hex(s[1].params), "00 01 00 00 11 22 33 44 01 " + kit::hex(reinterpret_cast<const UINT8 *>("9037614285092736"), 16));
  // The property is changed between two bonds in the same run, so its value has to be read for
  // each bond and not cached.
  ASSERT_EQ(property_set(BTAPP_DM_MOUSE_KEY_PROPERTY, "ABCDEFGHIJKLMNOP"), 0);
  call(DTUN_METHOD_DM_CREATE_BONDING, peer({0x80, 0x05}));
  fake_.run_btu();
  fake_.name("");
  s = fake_.take_sigs();
  ASSERT_EQ(s.size(), 1u) << "no name: no RMT_NAME";
  // The key starts at offset 9, after three result bytes and six address bytes.
  EXPECT_EQ(std::string(s[0].params.begin() + 9, s[0].params.end()), "ABCDEFGHIJKLMNOP");
  call(DTUN_METHOD_DM_CREATE_BONDING, peer({0x80, 0x05}));
  fake_.run_btu();
  // A failed name read ends the bond: its status 4 becomes the first result byte, and the second
  // byte is 0 instead of 1.
  fake_.name("", 4);
  s = fake_.take_sigs();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(kit::hex(s[0].params.data(), 3), "04 00 00");
}

TEST_F(DmCmd, BondingAConnectedPeerIsRefusedWith24) {
  fake_.acl_up = TRUE;
  call(DTUN_METHOD_DM_CREATE_BONDING, peer({0x0C, 0x02}));
  fake_.run_btu();
  auto s = fake_.take_sigs();
  ASSERT_EQ(s.size(), 1u);
  // 0x18 is 24, the refusal code named in the test, followed by two zeros and the address.
  EXPECT_EQ(kit::hex(s[0].params.data(), 9), "18 00 00 00 11 22 33 44 01");
  // A refusal must not leave a bond marked as in progress.
  EXPECT_EQ(btapp_dm_cb.bond_in_progress, 0);
  fake_.acl_up = FALSE;
  fake_.take();
  call(DTUN_METHOD_DM_CREATE_BONDING, peer({0x0C, 0x02}));
  EXPECT_EQ(fake_.take(), V{}) << "core-stack calls wait for the BTU task";
  fake_.run_btu();
  // The order matters: the link check comes first because it can refuse the bond, and pairable
  // mode is switched on before pairing begins.
  EXPECT_EQ(fake_.take(), (V{"BTM_IsAclConnectionUp 00 11 22 33 44 01", "BTM_SetPairableMode 1 1",
                             "BTA_DmBond 00 11 22 33 44 01"}));
}

TEST_F(DmCmd, RemovingABondOfAConnectedPeerWaitsForItsLinkDown) {
  tBTUI_DEV_RECORD r{};
  std::memcpy(r.bd_addr, kPeer, 6);
  ASSERT_TRUE(btui_store_device(&r));
  // A result of 1 stands for a device that cannot be removed yet because it is connected. The
  // handler then takes the link down and keeps the record, leaving the removal pending.
  fake_.remove_result = 1;
  call(DTUN_METHOD_DM_REMOVE_BONDING, peer({0x0C, 0x02}));
  fake_.run_btu();
  EXPECT_EQ(fake_.take(), (V{"BTA_DmRemoveDevice 00 11 22 33 44 01", "btm_remove_acl 00 11 22 33 44 01"}));
  EXPECT_NE(btui_get_device_record(kPeer), nullptr);
  fake_.remove_result = 0;
  tBTA_DM_SEC d{};
  std::memcpy(d.link_down.bd_addr, kPeer, 6);
  // The callback is called directly and no task runs before the checks, so the record must be gone
  // by the time it returns.
  btui_security_cback(BTA_DM_LINK_DOWN_EVT, &d);
  EXPECT_EQ(btui_get_device_record(kPeer), nullptr);
  EXPECT_EQ(btapp_dm_remove_bonding_pending, 0u);
  fake_.take();
  // A mouse: only the HID device goes.
  call(DTUN_METHOD_DM_REMOVE_BONDING, peer({0x80, 0x05}));
  fake_.run_btu();
  EXPECT_EQ(fake_.take(), V{});
  EXPECT_TRUE(tree_.log_contains("btapp_hh_remove_device: 0 HID host device(s) removed"));
}

TEST_F(DmCmd, PinRepliesAreBoundedBySixteenAndTheMessage) {
  // The byte after the address is the claimed PIN length. It must lie between 1 and 16 and must
  // not exceed the bytes that follow: a claim of 8 with two digits present is refused. An
  // unacceptable length still produces a negative reply, whereas a method without the length byte
  // is dropped entirely.
  struct Row {
    const char *what;
    Bytes params;
    std::string call;
  } rows[] = {
      {"four digits", peer({4, '1', '2', '3', '4'}), "BTA_DmPinReply 00 11 22 33 44 01 accept=1 len=4"},
      {"sixteen", peer({16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
       "BTA_DmPinReply 00 11 22 33 44 01 accept=1 len=16"},
      {"seventeen", peer({17, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}),
       "BTA_DmPinReply 00 11 22 33 44 01 accept=0 len=0"},
      {"zero", peer({0}), "BTA_DmPinReply 00 11 22 33 44 01 accept=0 len=0"},
      {"beyond the message", peer({8, '1', '2'}), "BTA_DmPinReply 00 11 22 33 44 01 accept=0 len=0"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    call(DTUN_METHOD_DM_PIN_REPLY, r.params);
    EXPECT_EQ(fake_.take(), V{r.call});
  }
  // The digits are looked for both as a hex dump and as text.
  EXPECT_FALSE(tree_.log_contains("31 32 33 34")) << "no PIN in the log";
  EXPECT_FALSE(tree_.log_contains("1234"));
}

TEST_F(DmCmd, ARefusedPinIsFollowedByItsLinkDownFromATimer) {
  call(DTUN_METHOD_DM_PIN_NEG_REPLY, peer());
  EXPECT_EQ(fake_.take(), (V{"BTA_DmPinReply 00 11 22 33 44 01 accept=0 len=0", "btu_start_timer type=22 1"}));
  EXPECT_TRUE(fake_.take_sigs().empty()) << "nothing at once: the thread does not block";
  fake_.run_btu();
  // Pairable mode is a core-stack call, so it is switched off only when the BTU task runs.
  EXPECT_EQ(fake_.take(), V{"BTM_SetPairableMode 1 0"});
  EXPECT_TRUE(fake_.expire(&btapp_dm_cb.pin_neg_timer));
  auto s = fake_.take_sigs();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].id, DTUN_SIG_DM_LINK_DOWN);
  EXPECT_EQ(kit::hex(s[0].params), "00 11 22 33 44 01 05");
}

TEST_F(DmCmd, MethodsShorterThanTheirFieldsAreDropped) {
  struct Row {
    UINT16 id;
    // The fewest bytes the method accepts. For example, PIN_REPLY needs 6 address bytes and a
    // length, 7 in all; ADD_DEV needs 6 + 16 key bytes + 1 key type, 23 in all.
    size_t need;
  } rows[] = {
      {DTUN_METHOD_DM_GET_REMOTE_SERVICE_CHANNEL, 24}, {DTUN_METHOD_DM_GET_REMOTE_SERVICES, 6},
      {DTUN_METHOD_DM_CREATE_BONDING, 8},              {DTUN_METHOD_DM_REMOVE_BONDING, 8},
      {DTUN_METHOD_DM_PIN_REPLY, 7},                   {DTUN_METHOD_DM_PIN_NEG_REPLY, 6},
      {DTUN_METHOD_DM_AUTHORIZE_RSP, 8},               {DTUN_METHOD_DM_SET_MODE, 1},
      {DTUN_METHOD_DM_RESOLVE_NAME, 6},                {DTUN_METHOD_DM_ADD_DEV, 23},
      {DTUN_METHOD_DM_SSP_CONFIRM_REPLY, 7},           {DTUN_METHOD_DM_DISC_RMT_DEV, 6},
      {DTUN_METHOD_DM_ADD_SDP_REC, 22},                {DTUN_METHOD_DM_DEL_SDP_REC, 4},
      {DTUN_METHOD_DM_SET_TESTMODE, 4},                {DTUN_METHOD_DM_FETCH_REMOTE_DI_INFO, 6},
      {DTUN_METHOD_DM_SET_AV_STREAMING, 4},
  };
  for (const Row &r : rows) {
    // One byte short is the closest miss, so a limit that is off by one shows up here. The BTU
    // task runs before the checks to catch work that was posted instead of done at once.
    call(r.id, Bytes(r.need - 1, 0x01));
    fake_.run_btu();
    EXPECT_EQ(fake_.take(), V{}) << r.id;
    EXPECT_TRUE(fake_.take_sigs().empty()) << r.id;
  }
  // Names end at the message's end.
  call(DTUN_METHOD_DM_SET_NAME, {'p', 'e', 'e', 'r'});
  EXPECT_EQ(fake_.take(), V{"BTA_DmSetDeviceName peer"});
}

TEST_F(DmCmd, ModesMethodsAndTheAddedDevice) {
  // Modes 0 to 3 each map to a pair of visibility arguments. Mode 9 matches none of them, so five
  // methods give four calls.
  for (UINT8 m : {0, 1, 2, 3, 9}) call(DTUN_METHOD_DM_SET_MODE, {m});
  EXPECT_EQ(fake_.take(), (V{"BTA_DmSetVisibility 0 0", "BTA_DmSetVisibility 0 1", "BTA_DmSetVisibility 2 1",
                             "BTA_DmSetVisibility 1 1"}));
  EXPECT_EQ(btapp_curr_set_mode, 9);
  // Address, 16 key bytes and the key type make exactly the 23-byte minimum.
  Bytes add = peer(Bytes(16, 0x5C));
  add.push_back(4);
  call(DTUN_METHOD_DM_ADD_DEV, add);
  EXPECT_EQ(fake_.take(), V{"BTA_DmAddDevice 00 11 22 33 44 01 class=000000 key=5C5C5C5C5C5C5C5C5C5C5C5C5C5C5C5C tm=0 "
                            "trusted=0 type=4 io=0"});
  EXPECT_TRUE(tree_.log_contains("btapp_dm_AddDev: 00:11:22:33:44:01: key type 4"));
  EXPECT_FALSE(tree_.log_contains("5C 5C")) << "no key in the log";
  EXPECT_FALSE(tree_.log_contains("5C5C"));
  call(DTUN_METHOD_DM_GET_LOCAL_INFO, {});
  fake_.run_btu();
  auto s = fake_.take_sigs();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(kit::hex(s[0].params), "00 AA 01 00 00 42");
  EXPECT_EQ(fake_.take(), V{"BTM_ReadLocalDeviceAddr"});
  // 22 bytes is the minimum length, so the method passes the length check and fails only at the
  // channel lookup.
  Bytes sdp(22, 0);
  call(DTUN_METHOD_DM_ADD_SDP_REC, sdp);
  EXPECT_TRUE(tree_.log_contains("rc chan lookup failed"));
  fake_.run_btu();
  EXPECT_TRUE(fake_.take_sigs().empty()) << "no channel: no answer";
  // The second byte is passed first and the first byte second, hence 9 before 5.
  call(DTUN_METHOD_DM_SET_TESTMODE, {0x05, 0x09, 0xFF, 0xFF});
  EXPECT_EQ(fake_.take(), V{"BTA_SysSetTraceLevel 9 5"});
}

// {u32 length, u16 cmd, u16 sub_cmd, data}
Bytes dm_cmd(UINT32 length, UINT16 cmd, UINT16 sub, Bytes data) {
  // All fields are written low byte first. The length is a separate argument, not derived from the
  // data, so that tests can claim more or less than they send. A truthful length covers cmd,
  // sub_cmd and data, which is 4 plus the data size.
  Bytes b = {static_cast<UINT8>(length), static_cast<UINT8>(length >> 8), static_cast<UINT8>(length >> 16),
             static_cast<UINT8>(length >> 24), static_cast<UINT8>(cmd), static_cast<UINT8>(cmd >> 8),
             static_cast<UINT8>(sub), static_cast<UINT8>(sub >> 8)};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST_F(DmCmd, PeekPokeIsBoundedAndAnsweredOnTheDmSubsystem) {
  // Nine data bytes plus 4 give the length 13.
  Bytes ok = dm_cmd(13, 0x3F, 0x0A, {0x01, 0x00, 0x10, 0x20, 0x00, 0xDE, 0xAD, 0xBE, 0xEF});
  btapp_dm_on_rx_ctrl(SUB_DM, VEXIF_DM_CMD, ok.data(), static_cast<int>(ok.size()));
  fake_.run_btu();
  // The opcode joins cmd as the group and sub_cmd as the command: 0x3F shifted left by 10 is
  // 0xFC00, and adding 0x0A gives 0xFC0A. The data goes out unchanged.
  EXPECT_EQ(fake_.take(), V{"BTM_VendorSpecificCommand 0xFC0A 0100102000DEADBEEF"});
  ASSERT_NE(fake_.vsc_cb, nullptr);
  UINT8 ret[] = {0x00, 0x11, 0x22};
  tBTM_VSC_CMPL c{0xFC0A, 3, ret};
  fake_.vsc_cb(&c);
  ASSERT_EQ(fake_.dm_evts.size(), 1u);
  // The answer repeats cmd and sub_cmd, then gives a 16-bit count and the returned bytes. Its
  // length is 2 + 2 + 2 + 3 = 9.
  EXPECT_EQ(kit::hex(fake_.dm_evts[0]), "09 00 00 00 3F 00 0A 00 03 00 00 11 22");
  fake_.take();
  // Each message breaks one bound. Length 3 cannot even cover cmd and sub_cmd, length 8 leaves
  // only 4 data bytes, and length 40 claims more than was received. Length 300 is truthful, but an
  // HCI command carries at most 255 parameter bytes. The last message ends inside its 8-byte
  // header.
  struct Row {
    const char *what;
    Bytes msg;
  } bad[] = {
      {"length 3", dm_cmd(3, 0x3F, 0x0A, {1, 2, 3})},
      {"length 8", dm_cmd(8, 0x3F, 0x0A, {1, 2, 3, 4})},
      {"beyond the message", dm_cmd(40, 0x3F, 0x0A, {1, 2, 3, 4, 5, 6})},
      {"more than a command carries", dm_cmd(300, 0x3F, 0x0A, Bytes(296, 0))},
      {"header only", Bytes{1, 2, 3}},
  };
  for (const Row &r : bad) {
    SCOPED_TRACE(r.what);
    // The handler takes a writable buffer and the rows are const, so each message is copied.
    Bytes m = r.msg;
    btapp_dm_on_rx_ctrl(SUB_DM, VEXIF_DM_CMD, m.data(), static_cast<int>(m.size()));
    fake_.run_btu();
    EXPECT_EQ(fake_.take(), V{});
  }
  // Here sub_cmd carries the security mode and there is no data, so the length is the bare 4.
  // Modes 3 and 5 pass through, while 6 is turned into 0.
  for (UINT16 mode : {3, 5, 6}) {
    Bytes m = dm_cmd(4, 0x1000, mode, {});
    btapp_dm_on_rx_ctrl(SUB_DM, VEXIF_DM_CMD, m.data(), static_cast<int>(m.size()));
  }
  fake_.run_btu();
  EXPECT_EQ(fake_.take(), (V{"BTM_SetSecurityMode 3", "BTM_SetSecurityMode 5", "BTM_SetSecurityMode 0"}));
}

TEST_F(DmCmd, DeviceIdRecordsAreFetchedAndTheBufferGoesAtLinkDown) {
  call(DTUN_METHOD_DM_FETCH_REMOTE_DI_INFO, peer());
  EXPECT_EQ(fake_.take(), V{"BTA_DmDiDiscover 00 11 22 33 44 01 1024"});
  // The buffer is allocated with the request and stays until the link goes down, not just until
  // the discovery completes.
  ASSERT_NE(btui_cb.di_db, nullptr);
  tSDP_DI_GET_RECORD rec{};
  rec.spec_id = 0x0103;
  rec.rec.vendor = 0x000A;
  rec.rec.primary_record = TRUE;
  std::snprintf(rec.rec.service_description, sizeof(rec.rec.service_description), "%s", "phone");
  // The fake hands out this local record when the handler asks for it, so it must stay in scope
  // until the completion event has been processed.
  fake_.di_answer = &rec;
  tBTA_DM_SEARCH d{};
  std::memcpy(d.di_disc.bd_addr, kPeer, 6);
  d.di_disc.num_record = 1;
  discover(BTA_DM_DI_DISC_CMPL_EVT, &d);
  auto s = fake_.take_sigs();
  // One signal gives the peer and the record count, then one follows for the single record.
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(kit::hex(s[0].params), "00 11 22 33 44 01 01 00 00 00 00 00 00 00");
  ASSERT_EQ(s[1].params.size(), 406u);
  // The record starts at offset 8 with 16-bit values, low byte first: spec id 0x0103 is 03 01 and
  // vendor 0x000A is 0A 00.
  EXPECT_EQ(kit::hex(s[1].params.data(), 12), "01 00 00 00 01 00 00 00 03 01 0A 00");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(s[1].params.data() + 146)), "phone");
  tBTA_DM_SEC l{};
  std::memcpy(l.link_down.bd_addr, kPeer, 6);
  btui_security_cback(BTA_DM_LINK_DOWN_EVT, &l);
  fake_.appl();
  EXPECT_EQ(btui_cb.di_db, nullptr);
}

}  // namespace
