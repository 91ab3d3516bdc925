// Security and bonding on the BTA rig: the core stack's security callbacks are driven as the
// core stack would (on the BTU task), the application's events and the answers handed back
// land in one call list, so each case reads as "the core stack asks X, the application sees
// Y, the core stack is told Z".
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bta_dm_co.h"
#include "bta_dm_int.h"
#include "bta_rig.h"
#include "bta_rig_dm.h"
#include "kit_hex.h"
#include "platform_tree.h"

namespace {

using bta_rig::DmFakes;
using bta_rig::Rig;
using V = std::vector<std::string>;

// The call list prints this address as 00 11 22 33 44 01, so a change here must be carried into
// the expected strings.
BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x01};
const UINT8 kClass[3] = {0x5A, 0x02, 0x0C};
// Sixteen different nonzero bytes, so that a short, shifted or zero-filled copy of the key shows
// up in the printed hex.
const UINT8 kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::string name_of(const UINT8 *n) { return std::string(reinterpret_cast<const char *>(n)); }

// Turns one application event into one line of text and appends it to the list the fakes write to,
// which is what lets a case check events and core-stack calls in one order. The enable event is
// dropped because it belongs to the setup. An event without a case of its own is recorded by its
// number, so an unexpected one makes the list comparison fail instead of going unnoticed.
void sec_cb(tBTA_DM_SEC_EVT e, tBTA_DM_SEC *p) {
  std::string s;
  switch (e) {
    case BTA_DM_ENABLE_EVT: return;
    case BTA_DM_PIN_REQ_EVT:
      s = "PIN_REQ " + kit::hex(p->pin_req.bd_addr, 6) + " name=" + name_of(p->pin_req.bd_name) +
          " class=" + kit::hex(p->pin_req.dev_class, 3);
      break;
    case BTA_DM_AUTH_CMPL_EVT:
      s = "AUTH_CMPL name=" + name_of(p->auth_cmpl.bd_name) + " key_present=" + std::to_string(p->auth_cmpl.key_present) +
          " type=" + std::to_string(p->auth_cmpl.key_type) + " success=" + std::to_string(p->auth_cmpl.success) +
          " reason=" + std::to_string(p->auth_cmpl.fail_reason);
      // The key is printed only when the event says it carries one; the results built without a
      // key therefore end at the reason field.
      if (p->auth_cmpl.key_present) s += " key=" + kit::hex(p->auth_cmpl.key, 16, "");
      break;
    case BTA_DM_AUTHORIZE_EVT:
      s = "AUTHORIZE service=" + std::to_string(p->authorize.service) + " name=" + name_of(p->authorize.bd_name);
      break;
    case BTA_DM_BOND_CANCEL_CMPL_EVT: s = "BOND_CANCEL_CMPL " + std::to_string(p->bond_cancel_cmpl.result); break;
    case BTA_DM_SP_CFM_REQ_EVT:
      s = "SP_CFM_REQ name=" + name_of(p->cfm_req.bd_name) + " value=" + std::to_string(p->cfm_req.num_val) +
          " just_works=" + std::to_string(p->cfm_req.just_works);
      break;
    case BTA_DM_SP_KEY_NOTIF_EVT:
      s = "SP_KEY_NOTIF name=" + name_of(p->key_notif.bd_name) + " passkey=" + std::to_string(p->key_notif.passkey);
      break;
    case BTA_DM_SP_KEYPRESS_EVT: s = "SP_KEYPRESS " + std::to_string(p->key_press.notif_type); break;
    case BTA_DM_EXT_KEY_EVT:
      // All 32 bytes are printed, 64 hex digits, so the unused half of the field is checked as
      // well.
      s = "EXT_KEY type=" + std::to_string(p->ext_key.key_type) + " key=" + kit::hex(p->ext_key.key, 32, "");
      break;
    default: s = "event " + std::to_string(e);
  }
  // The callback is a plain function pointer and cannot carry the fixture, so it reaches the list
  // through the global rig. It may run only while a Rig exists.
  bta_rig::rig->calls.push_back(s);
}

class DmSec : public ::testing::Test {
 protected:
  // Takes the device manager to the enabled state. The enable request is queued, so settle must
  // run before status(0) reports the result for it. A tick is 100 ms, so tick(10) gives the
  // one-second timer list time to fire. The final take throws away the calls made so far, and a
  // case starts from an empty list.
  void SetUp() override {
    ASSERT_EQ(BTA_EnableBluetooth(sec_cb), 0);
    ASSERT_TRUE(rig_.settle());
    rig_.status(0);
    ASSERT_TRUE(rig_.tick(10));
    rig_.take();
    // A fatal check, because the cases call through this pointer without testing it again.
    ASSERT_NE(dm_.appl, nullptr) << "the device manager registered its security callbacks";
  }
  // The call-out configuration is a global that outlives the fixture, so a value set by one case
  // has to be put back here. Queued messages are handled before the control block is reset, and
  // the buffer pools are compared last, when both have finished.
  void TearDown() override {
    bta_dm_co_cfg.auth_req = BTA_DM_CO_KEEP_AUTH_REQ;
    ASSERT_TRUE(rig_.settle());
    rig_.on_btu(bta_dm_reset_cb);
    EXPECT_TRUE(rig_.pools_as_found());
  }
  // Runs one core-stack callback on the BTU task and hands back its answer.
  template <typename F>
  tBTM_STATUS core(F f) {
    // A start value that no case expects: if the callback did not run, the comparison fails. The
    // lambda writes through a reference to this local, so on_btu has to return only after the
    // lambda has run.
    tBTM_STATUS st = 0xEE;
    rig_.on_btu([&] { st = f(); });
    return st;
  }
  // The event data is passed by reference because it is also the answer: the callback writes
  // fields such as io_req.auth_req back into it and the caller reads them afterwards.
  tBTM_STATUS sp(tBTM_SP_EVT e, tBTM_SP_EVT_DATA &d) {
    return core([&] { return dm_.appl->p_sp_callback(e, &d); });
  }
  // The members are built in this order and destroyed in reverse, so the fakes go before the rig
  // and the rig before the tree.
  PlatformTree tree_;
  Rig rig_;
  DmFakes dm_;
};

// Covers the three ways a PIN request can get its peer name. A name in the request is used
// directly, an empty one starts a remote name read, and if that read cannot start the event goes
// out without a name. The device class has to survive the wait for the name, since the late event
// prints it too.
TEST_F(DmSec, APinRequestFromAnUnnamedPeerGivesOnePinReqAfterTheName) {
  struct Row {
    const char *name;
    const char *req_name;  // the name the core stack's request carries
    tBTM_STATUS name_result;
    V at_once;
  };
  const std::string read = "BTM_ReadRemoteDeviceName 00 11 22 33 44 01";
  const Row rows[] = {
      {"named: at once", "gamma", BTM_CMD_STARTED, {"PIN_REQ 00 11 22 33 44 01 name=gamma class=5A 02 0C"}},
      {"unnamed: after the name", "", BTM_CMD_STARTED, {read}},
      {"unnamed, no name request: at once, empty", "", BTM_BUSY, {read, "PIN_REQ 00 11 22 33 44 01 name= class=5A 02 0C"}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    dm_.name_result = r.name_result;
    // The answer is the same in all three rows, even when the name read is refused: the core stack
    // is told that the PIN comes later, through a separate reply.
    EXPECT_EQ(core([&] {
                return dm_.appl->p_pin_callback(kPeer, kClass, reinterpret_cast<const UINT8 *>(r.req_name));
              }),
              BTM_CMD_STARTED);
    EXPECT_EQ(rig_.take(), r.at_once);
    // Delivers a name in each row, also where none is awaited. Only the row whose sole immediate
    // call was the name read may raise an event now; in the third row the list held two entries,
    // so a second PIN_REQ would be a duplicate.
    dm_.name("delta-phone");
    EXPECT_EQ(rig_.take(), r.at_once.size() == 1 && r.at_once[0] == read
                               ? V{"PIN_REQ 00 11 22 33 44 01 name=delta-phone class=5A 02 0C"}
                               : V{})
        << "exactly one PIN_REQ";
  }
}

TEST_F(DmSec, AFailedNameReadStillRaisesTheRequestWithAnEmptyName) {
  EXPECT_EQ(core([&] { return dm_.appl->p_pin_callback(kPeer, kClass, reinterpret_cast<const UINT8 *>("")); }),
            BTM_CMD_STARTED);
  // Drops the recorded name read, leaving only what the completion causes.
  rig_.take();
  // The second argument is a failure status. The text passed with it must not reach the
  // application, which gets an empty name.
  dm_.name("ignored", 4);
  EXPECT_EQ(rig_.take(), V{"PIN_REQ 00 11 22 33 44 01 name= class=5A 02 0C"});
}

TEST_F(DmSec, RequestsWithoutAnApplicationCallbackAreRefused) {
  // Done on the BTU task, where the device manager's callbacks run. The reset in TearDown clears
  // the control block afterwards.
  rig_.on_btu([] { bta_dm_cb.p_sec_cback = nullptr; });
  tBTM_SP_EVT_DATA d{};
  // The request carries a name, so no name read stands between it and the application: the refusal
  // can come only from the missing callback.
  EXPECT_EQ(core([&] { return dm_.appl->p_pin_callback(kPeer, kClass, reinterpret_cast<const UINT8 *>("x")); }),
            BTM_NOT_AUTHORIZED);
  EXPECT_EQ(core([&] { return dm_.appl->p_authorize_callback(kPeer, kClass, nullptr, nullptr, 1, FALSE); }),
            BTM_NOT_AUTHORIZED);
  EXPECT_EQ(sp(BTM_SP_IO_REQ_EVT, d), BTM_NOT_AUTHORIZED);
  EXPECT_TRUE(rig_.take().empty());
}

// The override is state of the device manager, while the requirement itself comes from the
// platform call-out. The rows show that the override wins whatever the call-out answers, and that
// the whole field becomes 0, not just its MITM part.
TEST_F(DmSec, TheJustWorksOverrideClearsTheAuthenticationRequirement) {
  struct Row {
    const char *name;
    bool override_set;
    UINT8 co_auth;  // what the platform call-out answers
    UINT8 expect;
  };
  const Row rows[] = {
      {"no override: the platform's MITM bonding", false, BTM_AUTH_SPGB_YES, BTM_AUTH_SPGB_YES},
      {"override: no MITM", true, BTM_AUTH_SPGB_YES, 0},
      {"override over a dedicated-bonding request", true, BTM_AUTH_AP_YES, 0},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    // Set or reset in each row, because the override stays in force until it is reset and would
    // otherwise leak into the next row.
    rig_.on_btu(r.override_set ? bta_dm_set_just_works : bta_dm_reset_just_works);
    bta_dm_co_cfg.auth_req = r.co_auth;
    tBTM_SP_EVT_DATA d{};
    std::memcpy(d.io_req.bd_addr, kPeer, 6);
    // Starts with a capability different from the expected one, so the check below proves that the
    // callback overwrites it.
    d.io_req.io_cap = BTM_IO_CAP_NONE;
    EXPECT_EQ(sp(BTM_SP_IO_REQ_EVT, d), BTM_SUCCESS) << "the core stack uses the values";
    EXPECT_EQ(d.io_req.auth_req, r.expect);
    EXPECT_EQ(d.io_req.io_cap, BTM_IO_CAP_IO) << "display with yes/no";
  }
  rig_.on_btu(bta_dm_reset_just_works);
}

// The core stack names a service by security id and the application by service number, so the
// callback has to translate: id 29 is reported as service 6, id 48 as service 26. Ids 52 to 64
// belong to sockets and are passed on as they are; 51 and 65 are the neighbours on either side and
// are refused.
TEST_F(DmSec, AuthorizationFindsTheServiceOrPassesSocketIdsOrRefuses) {
  struct Row {
    UINT8 sec_id;
    tBTM_STATUS answer;
    std::string event;
  };
  const Row rows[] = {
      {1, BTM_CMD_STARTED, "AUTHORIZE service=1 name=eps"},    // serial port
      {29, BTM_CMD_STARTED, "AUTHORIZE service=6 name=eps"},   // hands-free
      {37, BTM_CMD_STARTED, "AUTHORIZE service=18 name=eps"},  // two services share it: the first
      {48, BTM_CMD_STARTED, "AUTHORIZE service=26 name=eps"},  // the last with a security id
      {52, BTM_CMD_STARTED, "AUTHORIZE service=52 name=eps"},  // socket ids pass unchanged
      {64, BTM_CMD_STARTED, "AUTHORIZE service=64 name=eps"},
      {0, BTM_NOT_AUTHORIZED, ""},   // the SDP server's id is never asked for
      {51, BTM_NOT_AUTHORIZED, ""},
      {65, BTM_NOT_AUTHORIZED, ""},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.sec_id);
    EXPECT_EQ(core([&] {
                return dm_.appl->p_authorize_callback(kPeer, kClass, reinterpret_cast<const UINT8 *>("eps"), nullptr,
                                                      r.sec_id, FALSE);
              }),
              r.answer);
    // An empty event text stands for an empty list: a refusal reaches the core stack without the
    // application hearing of it.
    EXPECT_EQ(rig_.take(), r.event.empty() ? V{} : V{r.event});
  }
}

// Goes the opposite way to the authorization request: the service number is turned back into a
// security id, and that id selects a bit in a mask of three 32-bit words. Service 6 is id 29, so
// 0x20000000 joins 0x00000001 and gives 0x20000001. Service 18 is id 37, which is bit 5 of the
// second word, 0x00000020.
TEST_F(DmSec, AnAuthorizeReplyTrustsTheServiceOnlyWhenAskedTo) {
  struct Row {
    const char *name;
    bool record;
    UINT8 service, response;
    std::string call;
  };
  const std::string p = "BTM_DeviceAuthorized 00 11 22 33 44 01 ";
  const Row rows[] = {
      {"always: the security id's bit joins the mask", true, 6, BTA_DM_AUTH_PERM, p + "res=0 mask=20000001 00000000 00000000"},
      {"a bit in the second word", true, 18, BTA_DM_AUTH_PERM, p + "res=0 mask=00000001 00000020 00000000"},
      {"once: the mask as it was", true, 6, BTA_DM_AUTH_TEMP, p + "res=0 mask=00000001 00000000 00000000"},
      {"refused", true, 6, BTA_DM_AUTH_FAIL, p + "res=11 mask=00000001 00000000 00000000"},
      {"no record: from zeros", false, 1, BTA_DM_AUTH_PERM, p + "res=0 mask=00000002 00000000 00000000"},
      {"a socket id has no bit of its own", true, 52, BTA_DM_AUTH_PERM, p + "res=0 mask=00000001 00000000 00000000"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    // Without a device record the words set below must not be used: service 1 then gives
    // 0x00000002 alone, with no bit 0 from the earlier trust.
    dm_.has_record = r.record;
    dm_.trusted[0] = 0x00000001;  // already trusted: the SDP server
    BTA_DmAuthorizeReply(kPeer, r.service, r.response);
    ASSERT_TRUE(rig_.settle());
    EXPECT_EQ(rig_.take(), V{r.call});
  }
}

TEST_F(DmSec, APinReplyOutsideOneToSixteenBytesGoesOutAsARefusal) {
  // Seventeen bytes, so that the row with length 17 still names readable memory; its refusal comes
  // from the length and not from the content.
  const UINT8 pin[17] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', '3', '4', '5', '6', '7'};
  struct Row {
    BOOLEAN accept;
    UINT8 len;
    std::string call;
  };
  const std::string p = "BTM_PINCodeReply 00 11 22 33 44 01 ";
  const std::string m = " mask=00000000 00000000 00000000";
  // Both limits are covered from each side: 16 is accepted and 17 refused, 4 is accepted and 0
  // refused. In the last row the PIN is valid but the user declined, and it must not be passed on.
  const Row rows[] = {
      {TRUE, 4, p + "res=0 len=4 pin=31 32 33 34" + m},
      {TRUE, 16, p + "res=0 len=16 pin=" + kit::hex(pin, 16) + m},
      {TRUE, 17, p + "res=11 len=0 pin=none" + m},
      {TRUE, 0, p + "res=11 len=0 pin=none" + m},
      {FALSE, 4, p + "res=11 len=0 pin=none" + m},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.len);
    // The reply is queued to the BTU task, so the list may be read only after settle.
    BTA_DmPinReply(kPeer, r.accept, r.len, pin);
    ASSERT_TRUE(rig_.settle());
    EXPECT_EQ(rig_.take(), V{r.call});
  }
}

// Covers the split of results between two callbacks: a new key reports success together with the
// key, and the authentication callback reports only failures.
TEST_F(DmSec, NewKeysAndAuthenticationResults) {
  // A key of type 0x80/0x81 fills only half of its 32-byte field: the rest stays zero.
  const std::string key = kit::hex(kKey, 16, "");
  // Sixteen unused bytes print as 32 hex digits.
  const std::string zeros(32, '0');
  struct Row {
    UINT8 type;
    std::string event;
  };
  const Row rows[] = {
      {BTM_LKEY_TYPE_UNAUTH_COMB, "AUTH_CMPL name=eps key_present=1 type=4 success=1 reason=0 key=" + key},
      {0x80, "EXT_KEY type=128 key=" + key + zeros},
      {0x81, "EXT_KEY type=129 key=" + key + zeros},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.type);
    core([&] { return dm_.appl->p_link_key_callback(kPeer, kClass, reinterpret_cast<const UINT8 *>("eps"), kKey, r.type); });
    EXPECT_EQ(rig_.take(), V{r.event});
  }
  UINT8 out[16] = {};
  EXPECT_EQ(core([&] { return dm_.appl->p_link_key_req_callback(kPeer, out); }), BTM_NOT_AUTHORIZED)
      << "the device manager never supplies keys";
  EXPECT_EQ(core([&] { return dm_.appl->p_auth_complete_callback(kPeer, kClass, nullptr, 0); }), BTM_SUCCESS);
  EXPECT_TRUE(rig_.take().empty()) << "success comes with the key";
  // A nonzero result is the case that does raise an event: its value becomes the reason, and no
  // key is marked as present.
  core([&] { return dm_.appl->p_auth_complete_callback(kPeer, kClass, reinterpret_cast<const UINT8 *>("eps"), 5); });
  EXPECT_EQ(rig_.take(), V{"AUTH_CMPL name=eps key_present=0 type=0 success=0 reason=5"});
}

// A bond request is answered at once only when the core stack does not start one. If it starts,
// reporting a result here as well would give the application two answers for one bond.
TEST_F(DmSec, BondAndBondCancel) {
  struct Row {
    const char *name;
    tBTM_STATUS bond;
    V events;
  };
  // A plain bond hands over neither a PIN nor a mask of trusted services.
  const std::string call = "BTM_SecBond 00 11 22 33 44 01 len=0 mask=none";
  // Both immediate answers carry reason 1, so an application has to look at the success field to
  // tell them apart.
  const Row rows[] = {
      {"started: the result follows", BTM_CMD_STARTED, {call}},
      {"already bonded", BTM_SUCCESS, {call, "AUTH_CMPL name=zeta key_present=0 type=0 success=1 reason=1"}},
      {"refused", BTM_NO_RESOURCES, {call, "AUTH_CMPL name=zeta key_present=0 type=0 success=0 reason=1"}},
  };
  // The name in the immediate events comes from this known device name; the expected lists hold no
  // remote name read.
  dm_.dev_name = "zeta";
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    dm_.bond_result = r.bond;
    BTA_DmBond(kPeer);
    ASSERT_TRUE(rig_.settle());
    EXPECT_EQ(rig_.take(), r.events);
  }
  // Cancel: a refusal answers at once; a started cancel answers through the core stack.
  dm_.bond_cancel_result = BTM_WRONG_MODE;
  BTA_DmBondCancel(kPeer);
  ASSERT_TRUE(rig_.settle());
  // Result 1 stands for a failed cancel and 0 for a completed one. The extra parentheses keep the
  // preprocessor from splitting the braced list into macro arguments at its comma.
  EXPECT_EQ(rig_.take(), (V{"BTM_SecBondCancel 00 11 22 33 44 01", "BOND_CANCEL_CMPL 1"}));
  dm_.bond_cancel_result = BTM_CMD_STARTED;
  BTA_DmBondCancel(kPeer);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(rig_.take(), V{"BTM_SecBondCancel 00 11 22 33 44 01"});
  // Plays the core stack's completion of the cancel that was started above; only now may the
  // application hear of it.
  rig_.on_btu([&] { dm_.appl->p_bond_cancel_cmpl_callback(BTM_SUCCESS); });
  EXPECT_EQ(rig_.take(), V{"BOND_CANCEL_CMPL 0"});
}

TEST_F(DmSec, SimplePairingEventsAndAnswers) {
  tBTM_SP_EVT_DATA d{};
  std::memcpy(d.cfm_req.bd_addr, kPeer, 6);
  // Four bytes: the three letters and the terminator that name_of needs.
  std::memcpy(d.cfm_req.bd_name, "eta", 4);
  d.cfm_req.num_val = 123456;
  d.cfm_req.just_works = TRUE;
  EXPECT_EQ(sp(BTM_SP_CFM_REQ_EVT, d), BTM_CMD_STARTED);
  EXPECT_EQ(rig_.take(), V{"SP_CFM_REQ name=eta value=123456 just_works=1"});

  // Unnamed: the name is read first, the value kept until it comes.
  d = tBTM_SP_EVT_DATA{};
  std::memcpy(d.key_notif.bd_addr, kPeer, 6);
  // The name field stays empty, which is what makes the callback read the name first. The passkey
  // must be kept meanwhile, since the completion brings only a name.
  d.key_notif.passkey = 999;
  EXPECT_EQ(sp(BTM_SP_KEY_NOTIF_EVT, d), BTM_CMD_STARTED);
  EXPECT_EQ(rig_.take(), V{"BTM_ReadRemoteDeviceName 00 11 22 33 44 01"});
  dm_.name("theta");
  EXPECT_EQ(rig_.take(), V{"SP_KEY_NOTIF name=theta passkey=999"});

  d = tBTM_SP_EVT_DATA{};
  d.key_press.notif_type = 2;
  EXPECT_EQ(sp(BTM_SP_KEYPRESS_EVT, d), BTM_CMD_STARTED);
  EXPECT_EQ(rig_.take(), V{"SP_KEYPRESS 2"});
  EXPECT_EQ(sp(BTM_SP_KEY_REQ_EVT, d), BTM_NOT_AUTHORIZED) << "no passkey entry";
  // Neither this event nor the upgrade or the passkey request reaches the application: the next
  // take finds only the three replies sent further down.
  EXPECT_EQ(sp(BTM_SP_COMPLT_EVT, d), BTM_CMD_STARTED);
  d = tBTM_SP_EVT_DATA{};
  d.upgrade.upgrade = TRUE;
  EXPECT_EQ(sp(BTM_SP_UPGRADE_EVT, d), BTM_CMD_STARTED);
  EXPECT_EQ(d.upgrade.upgrade, TRUE) << "the glue keeps the upgrade while Simple Pairing bonds";

  // The three replies are queued in this order and handled by one settle. Accepting sends 0 and
  // declining sends 11; a cancelled passkey also goes out as 11, with passkey 0.
  BTA_DmConfirm(kPeer, TRUE);
  BTA_DmConfirm(kPeer, FALSE);
  BTA_DmPasskeyCancel(kPeer);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(rig_.take(), (V{"BTM_ConfirmReqReply 0 00 11 22 33 44 01", "BTM_ConfirmReqReply 11 00 11 22 33 44 01",
                           "BTM_PasskeyReqReply 11 00 11 22 33 44 01 0"}));
}

TEST_F(DmSec, DeviceRecords) {
  // Trusted services become their security ids' bits; an untrusted device gets none.
  const tBTA_SERVICE_MASK spp_and_hfp = (1u << 1) | (1u << 6);
  BTA_DmAddDevice(kPeer, kClass, kKey, spp_and_hfp, TRUE, 4, 3);
  BTA_DmAddDevice(kPeer, nullptr, nullptr, spp_and_hfp, FALSE, 0, 1);
  ASSERT_TRUE(rig_.settle());
  // Service 1 is security id 1 and service 6 is id 29, so the mask is 0x00000002 + 0x20000000 =
  // 0x20000002. The second call passes the same services but is not trusted, and its null class
  // and key are handed on as absent.
  EXPECT_EQ(rig_.take(), (V{"BTM_SecAddDevice 00 11 22 33 44 01 class=5A 02 0C key=16 type=4 io=3 mask=20000002 00000000 00000000",
                           "BTM_SecAddDevice 00 11 22 33 44 01 class=none key=none type=0 io=1 mask=00000000 00000000 00000000"}));

  // The synchronous calls, made on the BTU task as the rig runs it (another task would wait).
  dm_.acl_up = true;
  rig_.on_btu([] { EXPECT_EQ(BTA_DmRemoveDevice(kPeer), BTA_FAILURE) << "not while linked"; });
  EXPECT_TRUE(rig_.take().empty());
  dm_.acl_up = false;
  rig_.on_btu([] { EXPECT_EQ(BTA_DmRemoveDevice(kPeer), BTA_SUCCESS); });
  EXPECT_EQ(rig_.take(), V{"BTM_SecDeleteDevice 00 11 22 33 44 01"});

  // Starts as a pointer that is not null and must not be read, so the check for null proves that
  // the failing call clears it.
  UINT8 *name = reinterpret_cast<UINT8 *>(1);
  rig_.on_btu([&] { EXPECT_EQ(BTA_DmGetCachedRemoteName(kPeer, &name), BTA_FAILURE); });
  EXPECT_EQ(name, nullptr);
  dm_.cached = "iota";
  rig_.on_btu([&] { EXPECT_EQ(BTA_DmGetCachedRemoteName(kPeer, &name), BTA_SUCCESS); });
  ASSERT_NE(name, nullptr);
  dm_.cached = "kappa";  // the record changes: the caller's copy does not
  EXPECT_EQ(name_of(name), "iota");
}

}  // namespace
