// Start-up and the security events: the BTU-task bookkeeping and repost, the APPL task's
// signals byte for byte, the held DM_AUTH_COMP and the timed confirmation request.
#include <gtest/gtest.h>

#include <cstring>

#include "btapp_fake.h"
#include "kit_hex.h"
#include "platform_tree.h"

namespace {

using btapp_fake::Fake;
using V = std::vector<std::string>;
using Ids = std::vector<UINT16>;

// kPeer is the device most tests bond with, and kOther is a second one that must be told apart
// from it.
const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x01};
const BD_ADDR kOther = {0x00, 0x11, 0x22, 0x33, 0x44, 0x02};
const UINT8 kClass[3] = {0x5A, 0x02, 0x0C};

// Events enter through btui_security_cback, as on the BTU task. What the glue posts from there
// waits until fake_.appl() runs the APPL task. Signals towards the framework are read with
// take_sigs() and requests to the stack with take(), two separate logs that a test has to empty
// one by one.
class DmGlue : public ::testing::Test {
 protected:
  void TearDown() override {
    // Both tasks run once more before the pools are compared, so messages a test left waiting are
    // handled and freed first.
    fake_.appl();
    fake_.run_btu();
    EXPECT_TRUE(fake_.pools_as_found()) << "every posted message was freed";
  }
  // One security event as the device manager raises it on the BTU task, then the APPL task.
  void sec(tBTA_DM_SEC_EVT e, const tBTA_DM_SEC &d) {
    // The callback takes a pointer to data it may change, so it gets a copy and the caller's event
    // can be used again.
    tBTA_DM_SEC copy = d;
    btui_security_cback(e, &copy);
    fake_.appl();
  }
  void link_up(const BD_ADDR a) {
    tBTA_DM_SEC d{};
    std::memcpy(d.link_up.bd_addr, a, 6);
    sec(BTA_DM_LINK_UP_EVT, d);
  }
  void link_down(const BD_ADDR a, UINT8 reason) {
    tBTA_DM_SEC d{};
    std::memcpy(d.link_down.bd_addr, a, 6);
    // The reason travels in the status field and comes out as the last byte of the link down
    // signal.
    d.link_down.status = reason;
    sec(BTA_DM_LINK_DOWN_EVT, d);
  }
  void auth(const BD_ADDR a, bool ok, UINT8 reason = 0) {
    tBTA_DM_SEC d{};
    std::memcpy(d.auth_cmpl.bd_addr, a, 6);
    d.auth_cmpl.success = ok;
    d.auth_cmpl.fail_reason = reason;
    // Key presence follows the outcome. The key bytes are filled in either way, so a failed event
    // carries bytes that do not count.
    d.auth_cmpl.key_present = ok;
    d.auth_cmpl.key_type = 4;
    // Rising values from A0 to AF, so a shifted or shortened key shows up in the comparisons.
    for (int i = 0; i < 16; ++i) d.auth_cmpl.key[i] = static_cast<UINT8>(0xA0 + i);
    sec(BTA_DM_AUTH_CMPL_EVT, d);
  }
  // Starts a bonding the way the framework does, through the method call with the address and two
  // more bytes. run_btu() lets the BTU task do its part, and take() drops what that recorded, so
  // tests see only what follows.
  void bonding(const BD_ADDR a) {
    std::vector<UINT8> p(a, a + 6);
    p.push_back(0x0C);
    p.push_back(0x02);
    btapp_fake::call(DTUN_METHOD_DM_CREATE_BONDING, p);
    fake_.run_btu();
    fake_.take();
  }
  PlatformTree tree_;
  Fake fake_;
};

// The steps run in the order the tests's process would need: tunnel and server first, then the
// device manager, then Bluetooth itself.
TEST(DmStartup, StartsTheTunnelAndTheServerAndRegistersDm) {
  PlatformTree tree;
  Fake fake;
  btapp_startup();
  EXPECT_EQ(fake.take(), (V{"dtun_server_register_interface 0", "dtun_server_start", "VEX_IF_ServerInit"}));
  EXPECT_TRUE(tree.log_contains("Starting DTUN [DM] Interface"));
  btapp_dm_init();
  EXPECT_TRUE(tree.log_contains("btapp_dm_cmd_init: result = 0, vex_if_handle = 19"));
  EXPECT_EQ(btapp_dm_cb.pairable, 1);
  btapp_dm_enable_bt();
  // The log was last emptied after btapp_startup, so this exact match also shows that
  // btapp_dm_init asked nothing of the stack.
  EXPECT_EQ(fake.take(), V{"BTA_EnableBluetooth"});
}

TEST_F(DmGlue, EnableTellsTheApplTaskAndAddsTheStoredDevices) {
  tBTUI_DEV_RECORD r{};
  std::memcpy(r.bd_addr, kPeer, 6);
  r.link_key_present = 1;
  r.key_type = 5;
  r.io_cap = 1;
  std::memset(r.link_key, 0x11, 16);
  ASSERT_TRUE(btui_store_device(&r));
  // The first device has a key and no trust, this one has trust and no key. Either is enough to be
  // handed to the stack when Bluetooth comes on.
  tBTUI_DEV_RECORD t{};
  std::memcpy(t.bd_addr, kOther, 6);
  t.is_trusted = 1;
  t.trusted_mask = 0x20;
  ASSERT_TRUE(btui_store_device(&t));
  tBTA_DM_SEC d{};
  std::memcpy(d.enable.bd_addr, kOther, 6);
  // Set to 0 so that the 4 checked below must come from handling the enable event.
  btui_cfg.sp_auth_req = 0;
  sec(BTA_DM_ENABLE_EVT, d);
  // The local name comes first, then the devices in the order they were stored, then the message
  // for the APPL task. A record without a key is passed on as key=-, and tm=32 is the mask 0x20.
  EXPECT_EQ(fake_.take(), (V{"BTA_DmSetDeviceName ZELK Bluetooth",
                             "BTA_DmAddDevice 00 11 22 33 44 01 class=000000 key=11111111111111111111111111111111 tm=0 "
                             "trusted=0 type=5 io=1",
                             "BTA_DmAddDevice 00 11 22 33 44 02 class=000000 key=- tm=32 trusted=1 type=0 io=0",
                             "APPL 0x1000"}));
  EXPECT_EQ(btui_cfg.sp_auth_req, 4);
  EXPECT_EQ(std::memcmp(btui_cb.local_bd_addr, kOther, 6), 0);
  // The event is otherwise unchanged, so the status alone stops the name, the devices and the APPL
  // message from being sent again.
  d.enable.status = BTA_FAILURE;
  sec(BTA_DM_ENABLE_EVT, d);
  EXPECT_EQ(fake_.take(), V{}) << "a refused enable is not Bluetooth on";
  sec(BTA_DM_DISABLE_EVT, d);
  // Disabling releases the shutdown semaphore as its one recorded request and clears bt_enabled.
  EXPECT_EQ(fake_.take(), V{"shutdown semaphore"});
  EXPECT_EQ(btui_device_db.bt_enabled, 0);
}

TEST_F(DmGlue, EventsBecomeSignalsByteForByte) {
  tBTA_DM_SEC d{};
  std::memcpy(d.pin_req.bd_addr, kPeer, 6);
  // Four bytes without a terminator. The zeroed event supplies it.
  std::memcpy(d.pin_req.bd_name, "beta", 4);
  std::memcpy(d.pin_req.dev_class, kClass, 3);
  sec(BTA_DM_PIN_REQ_EVT, d);
  auto s = fake_.take_sigs();
  // One event becomes two signals, with the name ahead of the request it belongs to.
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].id, DTUN_SIG_DM_RMT_NAME);
  // Six address bytes and a name field of 248 bytes, always sent at full length.
  ASSERT_EQ(s[0].params.size(), 254u);
  EXPECT_EQ(kit::hex(s[0].params.data(), 11), "00 11 22 33 44 01 62 65 74 61 00");
  EXPECT_EQ(s[1].id, DTUN_SIG_DM_PIN_REQ);
  // The class bytes 5A 02 0C are read as the number 0x5A020C and sent as four bytes, lowest first:
  // 0C 02 5A 00.
  EXPECT_EQ(kit::hex(s[1].params), "00 11 22 33 44 01 0C 02 5A 00");
  // An unnamed peer: only the request.
  d.pin_req.bd_name[0] = 0;
  sec(BTA_DM_PIN_REQ_EVT, d);
  EXPECT_EQ(fake_.take_sig_ids(), Ids{DTUN_SIG_DM_PIN_REQ});

  tBTA_DM_SEC a{};
  std::memcpy(a.authorize.bd_addr, kPeer, 6);
  std::memcpy(a.authorize.bd_name, "gam\xC3", 4);  // cut by the UTF-8 rule
  a.authorize.service = 6;
  std::memcpy(a.authorize.dev_class, kClass, 3);
  sec(BTA_DM_AUTHORIZE_EVT, a);
  s = fake_.take_sigs();
  ASSERT_EQ(s.size(), 1u);
  // Here the name travels inside the request: 6 address bytes, 248 for the name, 1 for the service
  // and 4 for the class make 259. The service therefore sits at offset 254.
  ASSERT_EQ(s[0].params.size(), 259u);
  // C3 opens a two-byte character whose second byte is absent, so the name ends after "gam".
  EXPECT_EQ(kit::hex(s[0].params.data(), 10), "00 11 22 33 44 01 67 61 6D 00");
  EXPECT_EQ(kit::hex(s[0].params.data() + 254, 5), "06 0C 02 5A 00");

  link_down(kPeer, 0x13);
  s = fake_.take_sigs();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].id, DTUN_SIG_DM_LINK_DOWN);
  EXPECT_EQ(kit::hex(s[0].params), "00 11 22 33 44 01 13");
  // The link down also sets an idle timeout of 4 for that address.
  EXPECT_EQ(fake_.take(), V{"L2CA_SetIdleTimeoutByBdAddr 00 11 22 33 44 01 4"});

  // A passkey notification goes out from the BTU task at once, without a name.
  tBTA_DM_SEC k{};
  std::memcpy(k.key_notif.bd_addr, kPeer, 6);
  std::memcpy(k.key_notif.dev_class, kClass, 3);
  std::memcpy(k.key_notif.bd_name, "beta", 4);
  k.key_notif.passkey = 123456;
  // Calls the callback directly and not through sec(), which would run the APPL task as well and
  // hide which of the two sent the signal.
  btui_security_cback(BTA_DM_SP_KEY_NOTIF_EVT, &k);
  s = fake_.take_sigs();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].id, DTUN_SIG_DM_SSP_KEY_NOTIF);
  // The passkey 123456 is 0x0001E240 and goes out lowest byte first: 40 E2 01 00.
  EXPECT_EQ(kit::hex(s[0].params), "00 11 22 33 44 01 0C 02 5A 00 40 E2 01 00");
  fake_.appl();
  EXPECT_TRUE(fake_.take_sigs().empty()) << "nothing was posted";
}

TEST_F(DmGlue, AFailedAuthenticationIsAnsweredAtOnceWithReason11As8) {
  struct Row {
    UINT8 reason, status;
  } rows[] = {{11, 8}, {5, 5}, {0x18, 0x18}, {0, 5}};
  for (const Row &r : rows) {
    // Each failure ends the bonding, so every row has to start a new one.
    bonding(kPeer);
    auth(kPeer, false, r.reason);
    auto s = fake_.take_sigs();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].id, DTUN_SIG_DM_AUTH_COMP);
    // The first nine bytes are the status, 0 for no key, key type 4 and the address. The key bytes
    // behind them are not compared.
    EXPECT_EQ(kit::hex(s[0].params.data(), 9), kit::hex(std::vector<UINT8>{r.status, 0, 4, 0, 0x11, 0x22, 0x33, 0x44, 1}));
    EXPECT_EQ(btapp_dm_cb.bond_in_progress, 0);
    EXPECT_EQ(fake_.take(), V{"BTM_SetPairableMode 1 0"});
  }
}

TEST_F(DmGlue, ASuccessfulBondingBeforeItsLinkIsHeldUntilLinkUp) {
  bonding(kPeer);
  auth(kPeer, true);
  EXPECT_TRUE(fake_.take_sigs().empty()) << "held";
  // State 1 means that a completion is waiting for its link. The timer limits how long it may
  // wait.
  EXPECT_EQ(btapp_dm_cb.held_auth_state, 1);
  EXPECT_EQ(fake_.timers.count(&btapp_dm_cb.held_timer), 1u);
  // The link up lets the completion go, and the completion comes ahead of the link up signal.
  link_up(kPeer);
  auto s = fake_.take_sigs();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].id, DTUN_SIG_DM_AUTH_COMP);
  // Status 0, key present 1 and key type 4, then the address and all sixteen key bytes, 25 bytes
  // together.
  EXPECT_EQ(kit::hex(s[0].params), "00 01 04 00 11 22 33 44 01 A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF");
  EXPECT_EQ(s[1].id, DTUN_SIG_DM_LINK_UP);
  EXPECT_EQ(btapp_dm_cb.held_auth_state, 0);
  EXPECT_EQ(btapp_dm_cb.bond_in_progress, 0);
  // The timer must be stopped with the release, or it would fire later for a completion that has
  // already gone out.
  EXPECT_EQ(fake_.timers.count(&btapp_dm_cb.held_timer), 0u);
  // The key went into no record: no dedicated bond ran and the peer had none.
  EXPECT_EQ(btui_get_device_record(kPeer), nullptr);
  // Link up first: the completion goes out at once.
  bonding(kOther);
  link_up(kOther);
  // State 2 records that the bonding peer's link came up before its authentication finished, so
  // there is nothing to wait for.
  EXPECT_EQ(btapp_dm_cb.held_auth_state, 2);
  fake_.take_sigs();
  auth(kOther, true);
  EXPECT_EQ(fake_.take_sig_ids(), Ids{DTUN_SIG_DM_AUTH_COMP});
}

TEST_F(DmGlue, AHeldCompletionIsLetGoAtLinkDownOrByItsTimer) {
  bonding(kPeer);
  auth(kPeer, true);
  link_down(kPeer, 0x08);
  // Losing the link also ends the wait. The framework hears the outcome of the bonding before it
  // hears that the link is gone.
  EXPECT_EQ(fake_.take_sig_ids(), (Ids{DTUN_SIG_DM_AUTH_COMP, DTUN_SIG_DM_LINK_DOWN}));
  EXPECT_EQ(btapp_dm_cb.held_auth_state, 0);

  // The link table is full: the link up is not remembered, so the completion is held; the
  // timer lets it go.
  for (UINT8 i = 0; i < 7; ++i) {
    // Seven different addresses take up all the room of the link table, so kOther below finds no
    // place.
    const BD_ADDR a = {0x00, 0x99, 0x00, 0x00, 0x00, i};
    link_up(a);
  }
  bonding(kOther);
  link_up(kOther);
  EXPECT_TRUE(tree_.log_contains("btapp_remove_link_up - unable to add record"));
  fake_.take_sigs();
  // held_auth_state 2 says the link came up: the completion goes out.
  auth(kOther, true);
  EXPECT_EQ(fake_.take_sig_ids(), Ids{}) << "not found in the table: held";
  // Without a table entry no link event would release the completion here. The timer does, and it
  // ends the bonding too.
  EXPECT_TRUE(fake_.expire(&btapp_dm_cb.held_timer));
  EXPECT_EQ(fake_.take_sig_ids(), Ids{DTUN_SIG_DM_AUTH_COMP});
  EXPECT_EQ(btapp_dm_cb.bond_in_progress, 0);
}

TEST_F(DmGlue, ConfirmationFromTheBondingPeerAtOnceFromAnotherOneTimerSecondLater) {
  // Raises a confirmation request that is the same for each peer but for the address, so any
  // difference in timing comes from who is bonding.
  auto cfm = [&](const BD_ADDR a) {
    tBTA_DM_SEC d{};
    std::memcpy(d.cfm_req.bd_addr, a, 6);
    std::memcpy(d.cfm_req.dev_class, kClass, 3);
    std::memcpy(d.cfm_req.bd_name, "beta", 4);
    d.cfm_req.num_val = 654321;
    d.cfm_req.just_works = TRUE;
    d.cfm_req.loc_auth_req = 4;
    d.cfm_req.rmt_auth_req = 5;
    sec(BTA_DM_SP_CFM_REQ_EVT, d);
  };
  bonding(kPeer);
  cfm(kPeer);
  auto s = fake_.take_sigs();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].id, DTUN_SIG_DM_RMT_NAME);
  EXPECT_EQ(s[1].id, DTUN_SIG_DM_SSP_CFM_REQ);
  // After address and class come 654321, which is 0x0009FBF1, as F1 FB 09 00, then just_works as
  // four bytes, then the local and the remote authentication requirements 4 and 5.
  EXPECT_EQ(kit::hex(s[1].params), "00 11 22 33 44 01 0C 02 5A 00 F1 FB 09 00 01 00 00 00 04 05");
  cfm(kOther);
  // The name goes out at once for kOther too; the request itself waits for the timer.
  EXPECT_EQ(fake_.take_sig_ids(), Ids{DTUN_SIG_DM_RMT_NAME});
  EXPECT_EQ(fake_.take(), V{"btu_start_timer type=22 1"});
  EXPECT_TRUE(fake_.expire(&btapp_dm_cb.ssp_timer));
  EXPECT_EQ(fake_.take_sig_ids(), Ids{DTUN_SIG_DM_SSP_CFM_REQ});
  // A failed authentication of that peer cancels a waiting request.
  cfm(kOther);
  fake_.take_sigs();
  auth(kOther, false, 5);
  // expire() returns false because the timer no longer runs, so no request can follow the failed
  // authentication.
  EXPECT_FALSE(fake_.expire(&btapp_dm_cb.ssp_timer));
  EXPECT_EQ(fake_.take_sig_ids(), Ids{DTUN_SIG_DM_AUTH_COMP});
}

TEST_F(DmGlue, ALinkOfARunningServiceDiscoveryIsItsOwn) {
  // Starts a service discovery with kPeer. The link it brings up belongs to the discovery and is
  // not signalled, while a link with another peer is.
  btapp_fake::call(DTUN_METHOD_DM_GET_REMOTE_SERVICES, std::vector<UINT8>(kPeer, kPeer + 6));
  link_up(kPeer);
  EXPECT_EQ(fake_.take_sig_ids(), Ids{});
  link_up(kOther);
  EXPECT_EQ(fake_.take_sig_ids(), Ids{DTUN_SIG_DM_LINK_UP});
  link_down(kPeer, 0x13);
  // Only the link up is kept back. The link down of the same peer is still signalled.
  EXPECT_EQ(fake_.take_sig_ids(), Ids{DTUN_SIG_DM_LINK_DOWN});
}

TEST_F(DmGlue, ALinkUpDuringAnInquiryCancelsItAndARoleSwitchExceptionIsApplied) {
  btapp_fake::call(DTUN_METHOD_DM_START_DISCOVERY, {});
  fake_.take();
  // Makes the fake report a role switch exception for the peer, which the glue answers with a link
  // policy request after cancelling the inquiry.
  fake_.slave_exc = TRUE;
  link_up(kPeer);
  EXPECT_EQ(fake_.take(), (V{"BTA_DmSearchCancel", "BTA_DmLinkPolicy 00 11 22 33 44 01 1 0"}));
}

TEST_F(DmGlue, AKeyOfADedicatedBondingIsStoredWithThePeersIoCapability) {
  // The IO capability response marks a dedicated bonding and brings capability 1. The
  // authentication event set up by auth() gives none, so the value in the record must have been
  // remembered from here.
  btapp_dm_proc_io_rsp(kPeer, 1, 0x02);
  fake_.take_sigs();
  auth(kPeer, true);
  tBTUI_DEV_RECORD r{};
  // In contrast to a bonding started by the method call, the peer gets a record here although it
  // had none.
  ASSERT_TRUE(btui_copy_device_record(kPeer, &r));
  EXPECT_EQ(r.link_key_present, 1);
  EXPECT_EQ(r.key_type, 4);
  EXPECT_EQ(r.io_cap, 1);
  // The last key byte, A0 + 15, shows that the key was copied to its end.
  EXPECT_EQ(r.link_key[15], 0xAF);
  EXPECT_EQ(btui_cb.is_dd_bond, 0);
  EXPECT_FALSE(tree_.log_contains("A0 A1 A2")) << "no key in the log";
}

}  // namespace
