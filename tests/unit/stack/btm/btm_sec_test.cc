// The security manager on the device-manager fixture: the service registry, the access
// checks and their procedure, authorization, encryption and collisions, PIN pairing,
// Secure Simple Pairing, link keys and bonding. "The controller sends X, we answer Y".
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dm_fixture.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcicmds.h"
#include "l2c_int.h"

using namespace btm_test;

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x01};
const BD_ADDR kOther = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x02};
constexpr UINT16 kH = 0x0001;

// Opcodes the security manager sends.
constexpr UINT16 kLinkKeyReply = 0x040B, kLinkKeyNeg = 0x040C, kPinReply = 0x040D, kPinNeg = 0x040E,
                 kAuthReq = 0x0411, kSetEnc = 0x0413, kRmtName = 0x0419, kIoCapReply = 0x042B,
                 kConfReply = 0x042C, kConfNeg = 0x042D, kPasskeyNeg = 0x042F, kIoCapNeg = 0x0434,
                 kDisconnect = 0x0406, kReject = 0x040A, kWriteAuthEnable = 0x0C20;

std::vector<std::string> g_ev;
char g_ref_a, g_ref_b;  // two callers' references

void result_cb(BD_ADDR, void *ref, UINT8 res) {
  g_ev.push_back(std::string(ref == &g_ref_b ? "b" : "a") + " result=" + std::to_string(res));
}

tBTM_STATUS g_authorize_ret = BTM_CMD_STARTED;
tBTM_STATUS authorize_cb(BD_ADDR, const UINT8 *, const UINT8 *, const UINT8 *sname, UINT8 id, BOOLEAN) {
  g_ev.push_back("authorize id=" + std::to_string(id) + " service=" + (sname ? reinterpret_cast<const char *>(sname) : "-"));
  return g_authorize_ret;
}
tBTM_STATUS pin_cb(BD_ADDR, const UINT8 *, const UINT8 *) {
  g_ev.push_back("pin");
  return BTM_SUCCESS;
}
tBTM_STATUS key_cb(BD_ADDR, const UINT8 *, const UINT8 *, const UINT8 *, UINT8 type) {
  g_ev.push_back("key type=" + std::to_string(type));
  return BTM_SUCCESS;
}
bool g_key_req_called;
tBTM_STATUS key_req_cb(BD_ADDR, UINT8 *) {
  g_key_req_called = true;
  return BTM_NOT_AUTHORIZED;
}
tBTM_STATUS auth_cb(BD_ADDR, const UINT8 *, const UINT8 *, int result) {
  g_ev.push_back("auth=" + std::to_string(result));
  return BTM_SUCCESS;
}
void cancel_cb(tBTM_STATUS r) { g_ev.push_back("cancel=" + std::to_string(r)); }
tBTM_STATUS g_sp_ret = BTM_SUCCESS;
tBTM_SP_EVT_DATA g_sp_last;
tBTM_STATUS sp_cb(tBTM_SP_EVT evt, tBTM_SP_EVT_DATA *d) {
  g_ev.push_back("sp" + std::to_string(evt));
  g_sp_last = *d;
  return g_sp_ret;
}
const tBTM_APPL_INFO kApp = {authorize_cb, pin_cb, key_cb, key_req_cb, auth_cb, nullptr, cancel_cb, sp_cb};

std::vector<UINT8> cat(std::vector<UINT8> a, const std::vector<UINT8> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<UINT8> wire(const BD_ADDR a) { return bda_wire(a); }

class Sec : public BtmTest {
 protected:
  void SetUp() override {
    BtmTest::SetUp();
    g_ev.clear();
    g_authorize_ret = BTM_CMD_STARTED;
    g_sp_ret = BTM_SUCCESS;
    g_key_req_called = false;
    device_up();
    on_btu([] {
      btm_sec_dev_reset();  // as the reset does once the local features are read
      BTM_SecRegister(&kApp);
      l2c_link_processs_num_bufs(100);
    });
    seconds(0);
    cmds();
  }
  // A device record with a link up (handle kH), as the link events leave it.
  tBTM_SEC_DEV_REC *dev(const BD_ADDR a = kPeer, UINT8 sm4 = BTM_SM4_KNOWN, UINT8 flags = BTM_SEC_NAME_KNOWN) {
    tBTM_SEC_DEV_REC *p = nullptr;
    on_btu([&] {
      p = btm_find_or_alloc_dev(a);
      p->hci_handle = kH;
      p->sm4 = sm4;
      p->sec_flags = static_cast<UINT8>(BTM_SEC_IN_USE | flags);
      p->sec_state = BTM_SEC_STATE_IDLE;
    });
    return p;
  }
  void level(BOOLEAN orig, UINT8 id, UINT16 flags, UINT16 psm, const char *name = "svc") {
    on_btu([&] { ASSERT_TRUE(BTM_SetSecurityLevel(orig, name, id, flags, psm, BTM_SEC_PROTO_L2CAP, 0)); });
  }
  UINT8 check(UINT16 psm, BOOLEAN orig, void *ref = &g_ref_a) {
    UINT8 r = 0xFF;
    on_btu([&] { r = btm_sec_l2cap_access_req(kPeer, psm, kH, orig, result_cb, ref); });
    return r;
  }
  std::vector<std::string> events() {
    auto e = g_ev;
    g_ev.clear();
    return e;
  }
  void enc_change(UINT8 status, UINT8 on) { event(0x08, {status, kH & 0xFF, kH >> 8, on}); }
  void auth_complete(UINT8 status) { event(0x06, {status, kH & 0xFF, kH >> 8}); }
};

}  // namespace

// ---- Registry

TEST_F(Sec, RegistrationMergesDirectionsAndAddsTheImpliedBits) {
  struct Step {
    BOOLEAN orig;
    const char *name;
    UINT16 level, psm;
    UINT16 want;  // the record's flags afterwards
  } steps[] = {
      // mode 4: encryption brings authentication; MITM follows the caller's own
      // authentication bit only, and never on PSM 3.
      {FALSE, "a", BTM_SEC_IN_ENCRYPT, 0x1001, 0x0086},
      {TRUE, "a", BTM_SEC_OUT_AUTHENTICATE, 0x1001, 0x2096},  // same record, outgoing half
      {FALSE, "a", BTM_SEC_IN_AUTHENTICATE, 0x1001, 0x3092},  // incoming half replaced
      {FALSE, "b", BTM_SEC_IN_AUTHENTICATE, 0x0003, 0x0082},  // other name and PSM: new record
      {TRUE, "b", BTM_SEC_OUT_ENCRYPT, 0x0003, 0x00B2},
  };
  for (const Step &s : steps) {
    level(s.orig, 7, s.level, s.psm, s.name);
    on_btu([&] {
      const tBTM_SEC_SERV_REC *r = nullptr;
      for (auto &x : btm_cb.serv_recs)
        if ((x.security_flags & BTM_SEC_SERV_IN_USE) && x.psm == s.psm) r = &x;
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->security_flags, s.want) << s.name << " " << s.level;
    });
  }
  on_btu([] {
    int used = 0;
    for (auto &x : btm_cb.serv_recs) used += (x.security_flags & BTM_SEC_SERV_IN_USE) != 0;
    EXPECT_EQ(used, 4);  // with the reset's RFC_MUX record and SDP's from start-up
  });
}

TEST_F(Sec, TwentyFifthServiceIsRefusedAndClearingKeepsServiceDiscovery) {
  on_btu([] {
    BTM_SecClrService(0);
    btm_sec_clr_service_by_psm(1);  // SDP's own record from start-up
    ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "sdp", 0, 0, 1, 0, 0));
    for (int i = 1; i < BTM_SEC_MAX_SERVICE_RECORDS; ++i)
      ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "s", static_cast<UINT8>(i), 0, static_cast<UINT16>(0x1001 + 2 * i), 0, 0));
    EXPECT_FALSE(BTM_SetSecurityLevel(FALSE, "s", 90, 0, 0x3001, 0, 0));
    EXPECT_EQ(BTM_SecClrService(0), BTM_SEC_MAX_SERVICE_RECORDS - 1);  // all but SDP's
    EXPECT_TRUE(BTM_SetSecurityLevel(FALSE, "s", 90, 0, 0x3001, 0, 0));
    btm_sec_clr_service_by_psm(1);  // a released PSM frees SDP's too
    int used = 0;
    for (auto &x : btm_cb.serv_recs) used += (x.security_flags & BTM_SEC_SERV_IN_USE) != 0;
    EXPECT_EQ(used, 1);
  });
}

// ---- The L2CAP check: one row per decision

TEST_F(Sec, L2capCheckDecisionTable) {
  struct Case {
    const char *what;
    UINT8 mode;
    UINT8 sm4;
    UINT8 flags;       // the link's sec_flags
    UINT16 psm;
    BOOLEAN orig;
    UINT16 level;      // registered for the direction of the check (0xFFFF: no record)
    bool second_rec;   // another record on the same PSM
    bool pairing;      // a pairing with another device is in progress
    UINT8 want_ret;
    const char *want_cb;  // "" when no callback yet
    UINT16 want_cmd;      // 0: none
  } cases[] = {
      {"sdp", 4, BTM_SM4_TRUE, 0x08, 0x0001, FALSE, 0, false, false, 0, "a result=17", 0},
      {"no record", 4, BTM_SM4_TRUE, 0x08, 0x1001, FALSE, 0xFFFF, false, false, 4, "a result=4", 0},
      {"features unknown", 4, 0, 0x08, 0x1001, TRUE, 0, false, false, 1, "", 0},
      {"legacy originated dynamic PSM", 4, BTM_SM4_KNOWN, 0x08, 0x1001, TRUE, BTM_SEC_OUT_AUTHENTICATE, false, false, 0,
       "a result=0", 0},
      {"legacy accepted dynamic PSM", 4, BTM_SM4_KNOWN, 0x08, 0x1001, FALSE, BTM_SEC_IN_AUTHENTICATE, false, false, 1, "",
       kAuthReq},
      {"multiplexer above", 2, BTM_SM4_KNOWN, 0x08, 0x0003, FALSE, BTM_SEC_IN_AUTHENTICATE, true, false, 0, "a result=0", 0},
      {"ssp acceptor waits for the originator", 4, BTM_SM4_TRUE, 0x08, 0x1001, FALSE, 0, false, false, 0, "a result=15", 0},
      {"ssp acceptor already encrypted", 4, BTM_SM4_TRUE, 0x0E, 0x1001, FALSE, 0, false, false, 0, "a result=0", 0},
      {"ssp originator secures", 4, BTM_SM4_TRUE, 0x08, 0x1001, TRUE, 0, false, false, 1, "", kAuthReq},
      {"authenticated, encryption next", 2, BTM_SM4_KNOWN, 0x0A, 0x0019, TRUE, BTM_SEC_OUT_ENCRYPT, false, false, 1, "",
       kSetEnc},
      {"name first", 2, BTM_SM4_KNOWN, 0x00, 0x0019, TRUE, BTM_SEC_OUT_AUTHENTICATE, false, false, 1, "", kRmtName},
      {"nothing needed", 2, BTM_SM4_KNOWN, 0x08, 0x0019, TRUE, 0, false, false, 0, "a result=0", 0},
      {"busy, satisfied", 2, BTM_SM4_KNOWN, 0x0A, 0x0019, FALSE, BTM_SEC_IN_AUTHENTICATE, false, true, 0, "a result=0", 0},
      {"busy, not satisfied", 2, BTM_SM4_KNOWN, 0x08, 0x0019, FALSE, BTM_SEC_IN_AUTHENTICATE, false, true, 1, "", 0},
      {"busy, ssp peer", 4, BTM_SM4_TRUE, 0x0E, 0x1001, FALSE, 0, false, true, 1, "", 0},
      // The device-wide authorized bit may be another service's: it does not count.
      {"busy, authorized elsewhere", 2, BTM_SM4_KNOWN, 0x0F, 0x0019, FALSE, 0x0007, false, true, 1, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    on_btu([&] {
      BTM_SecClrService(0);
      btm_sec_clr_service_by_psm(1);
      btm_cb.security_mode = c.mode;
      btm_cb.l2c_checks_postponed = FALSE;
      if (c.pairing) {
        std::memcpy(btm_cb.pairing_addr, kOther, 6);
        btm_cb.pairing_state = BTM_PAIR_STATE_WAIT_AUTH_COMPLETE;
      }
    });
    tBTM_SEC_DEV_REC *p = dev(kPeer, c.sm4, c.flags);
    if (c.level != 0xFFFF) level(c.orig, 40, c.level, c.psm);
    if (c.second_rec) level(c.orig, 41, c.level, c.psm, "other");
    cmds();
    EXPECT_EQ(check(c.psm, c.orig), c.want_ret);
    std::vector<std::string> want;
    if (c.want_cb[0] != 0) want.push_back(c.want_cb);
    EXPECT_EQ(events(), want);
    auto ops = opcodes();
    if (c.want_cmd == 0) {
      EXPECT_TRUE(ops.empty()) << std::hex << (ops.empty() ? 0 : ops[0]);
    } else {
      EXPECT_EQ(ops, std::vector<UINT16>{c.want_cmd});
    }
    on_btu([&] {
      EXPECT_EQ(btm_cb.l2c_checks_postponed, c.pairing && c.want_ret == 1);
      if (std::string(c.what) == "features unknown") {
        EXPECT_TRUE(p->sm4 & BTM_SM4_REQ_PEND);
      }
      // Reset what this row left behind.
      p->p_callback = nullptr;
      p->sec_state = 0;
      btm_cb.pairing_state = BTM_PAIR_STATE_IDLE;
      std::memset(btm_cb.pairing_addr, 0xFF, 6);
    });
  }
}

TEST_F(Sec, ProcedureRunsAuthenticationThenEncryptionThenAuthorization) {
  on_btu([] { btm_cb.security_mode = BTM_SEC_MODE_SERVICE; });
  dev();
  level(FALSE, 52, BTM_SEC_IN_AUTHENTICATE | BTM_SEC_IN_ENCRYPT | BTM_SEC_IN_AUTHORIZE, 0x1005, "sock");
  EXPECT_EQ(check(0x1005, FALSE), BTM_CMD_STARTED);
  EXPECT_EQ(opcodes(), std::vector<UINT16>{kAuthReq});
  auth_complete(0);
  EXPECT_EQ(opcodes(), std::vector<UINT16>{kSetEnc});
  enc_change(0, 1);
  EXPECT_EQ(events(), (std::vector<std::string>{"authorize id=52 service=sock"}));
  on_btu([] { BTM_DeviceAuthorized(kPeer, BTM_SUCCESS, nullptr); });
  EXPECT_EQ(events(), (std::vector<std::string>{"a result=0"}));
}

TEST_F(Sec, AuthorizationAnswersTrustAndIdsThatNeverAsk) {
  on_btu([] { btm_cb.security_mode = BTM_SEC_MODE_SERVICE; });
  dev(kPeer, BTM_SM4_KNOWN, BTM_SEC_NAME_KNOWN | BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED);
  level(FALSE, 52, BTM_SEC_IN_AUTHORIZE, 0x1005);
  level(FALSE, 65, BTM_SEC_IN_AUTHORIZE, 0x1007);
  // Refused: the application's status ends the check.
  check(0x1005, FALSE);
  on_btu([] { BTM_DeviceAuthorized(kPeer, BTM_NOT_AUTHORIZED, nullptr); });
  EXPECT_EQ(events(), (std::vector<std::string>{"authorize id=52 service=svc", "a result=11"}));
  // Accepted with the service's trusted bit: the next check does not ask.
  check(0x1005, FALSE);
  on_btu([] {
    UINT32 mask[3] = {0, 1u << (52 - 32), 0};
    BTM_DeviceAuthorized(kPeer, BTM_SUCCESS, mask);
  });
  EXPECT_EQ(events(), (std::vector<std::string>{"authorize id=52 service=svc", "a result=0"}));
  EXPECT_EQ(check(0x1005, FALSE), BTM_SUCCESS);
  EXPECT_EQ(events(), (std::vector<std::string>{"a result=0"}));
  // Ids above 64 never ask.
  EXPECT_EQ(check(0x1007, FALSE), BTM_SUCCESS);
  EXPECT_EQ(events(), (std::vector<std::string>{"a result=0"}));
  // An answer given at once in the callback.
  g_authorize_ret = BTM_SUCCESS;
  on_btu([] { std::memset(btm_find_dev(kPeer)->trusted_mask, 0, 12); });
  EXPECT_EQ(check(0x1005, FALSE), BTM_SUCCESS);
  EXPECT_EQ(events(), (std::vector<std::string>{"authorize id=52 service=svc", "a result=0"}));
}

// A caller giving up while encrypting hears nothing more; a new check with the same
// reference ends once, on the Encryption Change.
TEST_F(Sec, AbortWhileEncryptingThenANewCheckEndsOnce) {
  on_btu([] { btm_cb.security_mode = BTM_SEC_MODE_SERVICE; });
  dev(kPeer, BTM_SM4_KNOWN, BTM_SEC_NAME_KNOWN | BTM_SEC_AUTHENTICATED);
  level(TRUE, 40, BTM_SEC_OUT_ENCRYPT, 0x0019);
  EXPECT_EQ(check(0x0019, TRUE), BTM_CMD_STARTED);
  EXPECT_EQ(opcodes(), std::vector<UINT16>{kSetEnc});
  on_btu([] { btm_sec_abort_access_req(kPeer); });
  EXPECT_EQ(check(0x0019, TRUE), BTM_CMD_STARTED);
  EXPECT_TRUE(opcodes().empty());  // the running step is not started again
  enc_change(0, 1);
  EXPECT_EQ(events(), (std::vector<std::string>{"a result=0"}));
  // Aborted with nobody asking again: the change completes the step alone.
  on_btu([] { btm_find_dev(kPeer)->sec_flags &= ~BTM_SEC_ENCRYPTED; });
  check(0x0019, TRUE);
  on_btu([] { btm_sec_abort_access_req(kPeer); });
  enc_change(0, 1);
  EXPECT_TRUE(events().empty());
  on_btu([] { EXPECT_EQ(btm_find_dev(kPeer)->sec_state, BTM_SEC_STATE_IDLE); });
}

TEST_F(Sec, EncryptionCollisionsRetriedForFiveSeconds) {
  on_btu([] { btm_cb.security_mode = BTM_SEC_MODE_SERVICE; });
  dev(kPeer, BTM_SM4_KNOWN, BTM_SEC_NAME_KNOWN | BTM_SEC_AUTHENTICATED);
  level(TRUE, 40, BTM_SEC_OUT_ENCRYPT, 0x0019);
  check(0x0019, TRUE);
  EXPECT_EQ(opcodes(), std::vector<UINT16>{kSetEnc});
  enc_change(0x23, 0);  // at 0 s
  seconds(2);
  EXPECT_EQ(opcodes(), std::vector<UINT16>{kSetEnc});
  seconds(2);
  enc_change(0x2A, 0);  // at 4 s: still inside the window
  seconds(2);
  EXPECT_EQ(opcodes(), std::vector<UINT16>{kSetEnc});
  EXPECT_TRUE(events().empty());
  enc_change(0x23, 0);  // at 6 s: a plain failure
  EXPECT_EQ(events(), (std::vector<std::string>{"a result=10"}));
  seconds(3);
  EXPECT_TRUE(opcodes().empty());
}

TEST_F(Sec, PeerTakenForLegacyIsCheckedAgainOnceItsHostFeaturesShowSimplePairing) {
  // A name request found no host-features notification: the peer was taken for legacy.
  on_btu([] {
    btm_find_or_alloc_dev(kPeer)->sm4 = BTM_SM4_KNOWN;
    // A serial port client: its RFCOMM record makes a legacy peer's PSM 3 check wait for RFCOMM's.
    ASSERT_TRUE(BTM_SetSecurityLevel(TRUE, "", 1, BTM_SEC_OUT_AUTHENTICATE, 3, BTM_SEC_PROTO_RFCOMM, 2));
  });
  UINT8 feats[8];
  std::memcpy(feats, kAllFeatures, 8);
  feats[6] |= 0x08;  // the controller pairs simply: its host features are read
  connect(kPeer, kH, true, feats);
  bool asked = false;
  for (auto &c : cmds()) asked |= c.opcode == 0x041C;
  ASSERT_TRUE(asked);
  // The RFCOMM channel's check waits for them rather than letting the request out.
  EXPECT_EQ(check(3, TRUE), BTM_CMD_STARTED);
  EXPECT_TRUE(events().empty());
  // Page 1: the host supports Simple Pairing; the check then asks for security first.
  event(0x23, {0x00, kH & 0xFF, kH >> 8, 0x01, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0});
  on_btu([] { EXPECT_EQ(btm_find_dev(kPeer)->sm4 & BTM_SM4_TRUE, BTM_SM4_TRUE); });
  EXPECT_EQ(check(3, TRUE), BTM_CMD_STARTED);
  EXPECT_TRUE(events().empty());
}

TEST_F(Sec, SspAcceptorIsResubmittedByTheEncryptionChange) {
  dev(kPeer, BTM_SM4_TRUE);
  level(FALSE, 40, 0, 0x1001);
  EXPECT_EQ(check(0x1001, FALSE), BTM_SUCCESS);
  EXPECT_EQ(events(), (std::vector<std::string>{"a result=15"}));
  enc_change(0, 1);
  on_btu([] {
    tBTM_SEC_DEV_REC *p = btm_find_dev(kPeer);
    EXPECT_EQ(p->sec_state, BTM_SEC_STATE_IDLE);
    EXPECT_EQ(p->p_callback, nullptr);
    EXPECT_EQ(p->sec_flags & 0x06, 0x06);
  });
  EXPECT_EQ(check(0x1001, FALSE), BTM_SUCCESS);
  EXPECT_EQ(events(), (std::vector<std::string>{"a result=0"}));
}

TEST_F(Sec, MultiplexerCheckWaitsForThePairingAndRunsWhileTheLinkLasts) {
  on_btu([] { btm_cb.security_mode = BTM_SEC_MODE_SERVICE; });
  connect(kPeer, kH, false, kAllFeatures);
  dev(kPeer, BTM_SM4_KNOWN, BTM_SEC_NAME_KNOWN | BTM_SEC_AUTHENTICATED);
  on_btu([] {
    ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "rfc", 1, BTM_SEC_IN_AUTHENTICATE, 3, BTM_SEC_PROTO_RFCOMM, 2));
    std::memcpy(btm_cb.pairing_addr, kOther, 6);
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
    EXPECT_EQ(btm_sec_mx_access_request(kPeer, 3, FALSE, BTM_SEC_PROTO_RFCOMM, 2, result_cb, &g_ref_a), BTM_CMD_STARTED);
    EXPECT_EQ(btm_sec_mx_access_request(kPeer, 3, FALSE, BTM_SEC_PROTO_RFCOMM, 9, result_cb, &g_ref_b), BTM_NO_RESOURCES);
  });
  EXPECT_EQ(events(), (std::vector<std::string>{"b result=4"}));
  on_btu([] { btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE); });
  EXPECT_EQ(events(), (std::vector<std::string>{"a result=0"}));
}

// ---- PIN pairing

TEST_F(Sec, PinRequestAsksTheNameFirstThenTheApplicationThenTimesOut) {
  on_btu([] { btm_find_or_alloc_dev(kPeer); });
  event(0x16, wire(kPeer));
  EXPECT_EQ(opcodes(), std::vector<UINT16>{kRmtName});
  EXPECT_TRUE(events().empty());
  event(0x07, cat(cat({0x00}, wire(kPeer)), std::vector<UINT8>(248, 0x41)));
  EXPECT_EQ(events(), (std::vector<std::string>{"pin"}));
  seconds(34);
  EXPECT_TRUE(opcodes().empty());
  seconds(2);
  EXPECT_EQ(opcodes(), std::vector<UINT16>{kPinNeg});
  EXPECT_EQ(events(), (std::vector<std::string>{"auth=8"}));
  on_btu([] { EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_IDLE); });
}

// Our bonding asks for the PIN before the link exists; when nobody answers, the pairing
// ends with one time-out result and no negative reply to a request that never came. A
// request that did come is still refused at its time-out (the test above).
TEST_F(Sec, PrefetchedPinTimingOutSendsNoNegativeReply) {
  on_btu([] {
    tBTM_SEC_DEV_REC *p = btm_find_or_alloc_dev(kPeer);
    p->sm4 = BTM_SM4_KNOWN;
    p->sec_flags = static_cast<UINT8>(BTM_SEC_IN_USE | BTM_SEC_NAME_KNOWN);
    EXPECT_EQ(BTM_SecBond(kPeer, 0, nullptr, nullptr), BTM_CMD_STARTED);
    EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_WAIT_LOCAL_PIN);
  });
  EXPECT_EQ(events(), (std::vector<std::string>{"pin"}));
  cmds();
  seconds(36);
  const auto ops = opcodes();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), kPinNeg), 0);
  EXPECT_EQ(events(), (std::vector<std::string>{"auth=8"}));
  on_btu([] { EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_IDLE); });
}

TEST_F(Sec, PinAnswersFixedRepeatedRefusedAndKeyboards) {
  dev(kPeer, 0, BTM_SEC_NAME_KNOWN);
  // The application's PIN, then the controller asks again: the same PIN, no new callback.
  event(0x16, wire(kPeer));
  EXPECT_EQ(events(), (std::vector<std::string>{"pin"}));
  on_btu([] { BTM_PINCodeReply(kPeer, BTM_SUCCESS, 4, reinterpret_cast<const UINT8 *>("1234"), nullptr); });
  event(0x16, wire(kPeer));
  auto c = cmds();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].opcode, kPinReply);
  EXPECT_EQ(hex(c[0].params), hex(c[1].params));
  EXPECT_TRUE(events().empty());
  auth_complete(0);
  // Another device's request while one pairing runs is refused.
  on_btu([] {
    std::memcpy(btm_cb.pairing_addr, kPeer, 6);
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_LOCAL_PIN);
  });
  event(0x16, wire(kOther));
  EXPECT_EQ(opcodes(), std::vector<UINT16>{kPinNeg});
  on_btu([] { btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE); });
  // Fixed PIN: answered at once.
  on_btu([] { BTM_SetPinType(1, reinterpret_cast<const UINT8 *>("0000"), 4); });
  cmds();
  event(0x16, wire(kPeer));
  EXPECT_EQ(opcodes(), std::vector<UINT16>{kPinReply});
  EXPECT_TRUE(events().empty());
  on_btu([] {
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    BTM_SetPinType(0, nullptr, 0);
    // An incoming pairing from a keyboard is refused.
    tBTM_SEC_DEV_REC *p = btm_find_dev(kPeer);
    p->dev_class[1] = 0x05;
    p->dev_class[2] = 0x40;
    p->is_originator = FALSE;
  });
  cmds();
  event(0x16, wire(kPeer));
  EXPECT_EQ(opcodes(), std::vector<UINT16>{kPinNeg});
  EXPECT_TRUE(events().empty());
}

TEST_F(Sec, BondWithAConnectedLegacyDeviceAndCancelPerState) {
  dev(kPeer, BTM_SM4_KNOWN);
  tBTM_STATUS st = 0;
  on_btu([&] { st = BTM_SecBond(kPeer, 4, reinterpret_cast<const UINT8 *>("1234"), nullptr); });
  EXPECT_EQ(st, BTM_CMD_STARTED);
  EXPECT_EQ(opcodes(), (std::vector<UINT16>{0x0C12, kAuthReq}));  // the controller's key goes first
  on_btu([&] { st = BTM_SecBond(kOther, 0, nullptr, nullptr); });
  EXPECT_EQ(st, BTM_WRONG_MODE);
  // The bonding PIN answers the controller without asking the application.
  event(0x16, wire(kPeer));
  EXPECT_EQ(opcodes(), std::vector<UINT16>{kPinReply});
  EXPECT_TRUE(events().empty());
  // Cancel: not the device being bonded, then on a link we did not create.
  on_btu([&] { EXPECT_EQ(BTM_SecBondCancel(kOther), BTM_UNKNOWN_ADDR); });
  on_btu([&] { EXPECT_EQ(BTM_SecBondCancel(kPeer), BTM_NOT_AUTHORIZED); });
  UINT8 key[16] = {1};
  std::vector<UINT8> kn = wire(kPeer);
  kn.insert(kn.end(), key, key + 16);
  kn.push_back(0);
  event(0x18, kn);
  auth_complete(0);
  // Our own bonding: the key first, then the authentication result.
  EXPECT_EQ(events(), (std::vector<std::string>{"key type=0", "auth=0"}));
  on_btu([&] {
    EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_IDLE);
    EXPECT_EQ(BTM_SecBondCancel(kPeer), BTM_UNKNOWN_ADDR);
    // A bonding waiting for the local PIN is cancelled at once.
    btm_find_dev(kPeer)->hci_handle = BTM_INVALID_HANDLE;
    btm_find_dev(kPeer)->sec_flags &= ~BTM_SEC_AUTHENTICATED;
    EXPECT_EQ(BTM_SecBond(kPeer, 0, nullptr, nullptr), BTM_CMD_STARTED);
    EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_WAIT_LOCAL_PIN);
    EXPECT_EQ(BTM_SecBondCancel(kPeer), BTM_SUCCESS);
  });
  EXPECT_EQ(events(), (std::vector<std::string>{"pin", "cancel=0"}));
}

// The peer pages us while we bond with it: its request is refused with 0x0F, and our
// own page goes out right after its Connection Complete.
TEST_F(Sec, PeerConnectingDuringOurBondIsRefusedThenWePage) {
  on_btu([] {
    btm_cb.security_mode = BTM_SEC_MODE_SERVICE;
    tBTM_SEC_DEV_REC *p = btm_find_or_alloc_dev(kPeer);
    p->sm4 = BTM_SM4_KNOWN;
    p->sec_flags |= BTM_SEC_NAME_KNOWN;
    std::memcpy(btm_cb.pairing_addr, kPeer, 6);
    btm_cb.pairing_flags = BTM_PAIR_FLAGS_WE_STARTED_DD;
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_PIN_REQ);
  });
  event(0x04, cat(wire(kPeer), {0x0C, 0x02, 0x5A, 0x01}));
  auto c = cmds();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].opcode, kReject);
  EXPECT_EQ(c[0].params.back(), 0x0F);
  event(0x03, cat(cat({0x0F, 0xFF, 0x0F}, wire(kPeer)), {0x01, 0x00}));
  seconds(1);
  EXPECT_EQ(opcodes(), std::vector<UINT16>{0x0405});
}

// ---- Secure Simple Pairing

TEST_F(Sec, IoCapabilityRequestAnswers) {
  struct Case {
    const char *what;
    UINT8 state;
    const UINT8 *pairing;
    UINT8 flags;
    BOOLEAN refused;
    UINT16 want_op;
    UINT8 want_last;  // the reason of a negative reply, or the requirement of the reply
  } cases[] = {
      {"idle, no service", BTM_PAIR_STATE_IDLE, nullptr, 0, FALSE, kIoCapReply, BTM_AUTH_SP_NO},
      {"our dedicated bonding", BTM_PAIR_STATE_WAIT_PIN_REQ, kPeer, BTM_PAIR_FLAGS_WE_STARTED_DD, FALSE, kIoCapReply,
       BTM_AUTH_AP_YES},
      {"busy with another device", BTM_PAIR_STATE_WAIT_PIN_REQ, kOther, BTM_PAIR_FLAGS_WE_STARTED_DD, FALSE, kIoCapNeg,
       0x38},
      {"pairing off", BTM_PAIR_STATE_IDLE, nullptr, 0, TRUE, kIoCapNeg, 0x18},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    on_btu([&] {
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      BTM_SetPairableMode(!c.refused, FALSE);
      if (c.pairing != nullptr) {
        std::memcpy(btm_cb.pairing_addr, c.pairing, 6);
        btm_sec_change_pairing_state(c.state);
        btm_cb.pairing_flags = c.flags;
      }
    });
    cmds();
    event(0x31, wire(kPeer));
    auto cm = cmds();
    ASSERT_EQ(cm.size(), 1u);
    EXPECT_EQ(cm[0].opcode, c.want_op);
    EXPECT_EQ(cm[0].params.back(), c.want_last);
    events();
  }
}

TEST_F(Sec, JustWorksWithoutTheApplicationAcceptsWithoutConsent) {
  on_btu([] {
    tBTM_APPL_INFO no_sp = kApp;
    no_sp.p_sp_callback = nullptr;
    BTM_SecRegister(&no_sp);
  });
  dev(kPeer, BTM_SM4_TRUE);
  event(0x32, cat(wire(kPeer), {0x01, 0x00, 0x00}));  // the peer starts: display yes/no, no MITM
  event(0x31, wire(kPeer));
  cmds();
  event(0x33, cat(wire(kPeer), {0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(opcodes(), std::vector<UINT16>{kConfReply});
  UINT8 f = 0;
  on_btu([&] { BTM_GetSecurityFlags(kPeer, &f); });
  EXPECT_EQ(f & BTM_SEC_LINK_KEY_AUTHED, 0);
}

TEST_F(Sec, NumericComparisonAndPasskeyAnswers) {
  dev(kPeer, BTM_SM4_TRUE);
  event(0x32, cat(wire(kPeer), {0x01, 0x00, 0x05}));  // the peer asks for MITM
  event(0x31, wire(kPeer));
  cmds();
  event(0x33, cat(wire(kPeer), {0x40, 0xE2, 0x01, 0x00}));
  EXPECT_FALSE(g_sp_last.cfm_req.just_works);
  EXPECT_EQ(g_sp_last.cfm_req.num_val, 123456u);
  EXPECT_EQ(events(), (std::vector<std::string>{"sp1", "sp0", "sp2"}));
  on_btu([] { BTM_ConfirmReqReply(BTM_SUCCESS, kPeer); });
  EXPECT_EQ(opcodes(), std::vector<UINT16>{kConfReply});
  UINT8 f = 0;
  on_btu([&] { BTM_GetSecurityFlags(kPeer, &f); });
  EXPECT_TRUE(f & BTM_SEC_LINK_KEY_AUTHED);
  // A refusal returned by the callback sends the negative reply at once.
  on_btu([] { btm_sec_change_pairing_state(BTM_PAIR_STATE_INCOMING_SSP); });
  g_sp_ret = BTM_NOT_AUTHORIZED;
  event(0x34, wire(kPeer));
  EXPECT_EQ(opcodes(), std::vector<UINT16>{kPasskeyNeg});
  // A request for a device other than the one being paired.
  event(0x33, cat(wire(kOther), {0, 0, 0, 0}));
  EXPECT_EQ(opcodes(), std::vector<UINT16>{kConfNeg});
}

TEST_F(Sec, PeerRefusingPairingIsDisconnectedTwoSecondsLater) {
  dev(kPeer, BTM_SM4_TRUE);
  event(0x32, cat(wire(kPeer), {0x01, 0x00, 0x00}));
  cmds();
  event(0x36, cat({0x18}, wire(kPeer)));
  EXPECT_EQ(g_sp_last.complt.status, BTM_ERR_PROCESSING);
  seconds(1);
  EXPECT_TRUE(opcodes().empty());
  seconds(2);
  auto c = cmds();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].opcode, kDisconnect);
  EXPECT_EQ(c[0].params.back(), 0x05);
}

TEST_F(Sec, LinkKeysStoredReportedAndRequested) {
  // A key for a phone whose name is unknown waits for the name; a changed key keeps the type.
  tBTM_SEC_DEV_REC *p = dev(kPeer, BTM_SM4_TRUE, 0);
  on_btu([] {
    std::memcpy(btm_cb.pairing_addr, kPeer, 6);
    btm_cb.pairing_flags = BTM_PAIR_FLAGS_WE_STARTED_DD;
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
  });
  std::vector<UINT8> kn = wire(kPeer);
  for (int i = 0; i < 16; ++i) kn.push_back(static_cast<UINT8>(i));
  kn.push_back(5);
  cmds();
  event(0x18, kn);
  EXPECT_EQ(opcodes(), std::vector<UINT16>{kRmtName});
  EXPECT_TRUE(events().empty());
  event(0x07, cat(cat({0x00}, wire(kPeer)), std::vector<UINT8>(248, 0x42)));
  EXPECT_EQ(events(), (std::vector<std::string>{"key type=5", "auth=0"}));
  kn.back() = 6;
  event(0x18, kn);
  EXPECT_EQ(events(), (std::vector<std::string>{"auth=0", "key type=5"}));
  on_btu([&] { EXPECT_EQ(p->link_key[0], 15); });  // stored reversed from the wire
  // The stored key answers the controller.
  cmds();
  event(0x17, wire(kPeer));
  EXPECT_EQ(opcodes(), std::vector<UINT16>{kLinkKeyReply});
  // No key, while pairing with that device: negative, the application is not asked.
  on_btu([] {
    btm_find_dev(kPeer)->sec_flags &= ~BTM_SEC_LINK_KEY_KNOWN;
    std::memcpy(btm_cb.pairing_addr, kPeer, 6);
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
  });
  cmds();
  event(0x17, wire(kPeer));
  EXPECT_EQ(opcodes(), std::vector<UINT16>{kLinkKeyNeg});
  EXPECT_FALSE(g_key_req_called);
}

TEST_F(Sec, MissingKeyOfAnSspPeerIsRetriedOnce) {
  on_btu([] { btm_cb.security_mode = BTM_SEC_MODE_SERVICE; });
  dev(kPeer, BTM_SM4_TRUE, BTM_SEC_NAME_KNOWN | BTM_SEC_LINK_KEY_KNOWN);
  level(TRUE, 40, BTM_SEC_OUT_AUTHENTICATE, 0x0019);
  check(0x0019, TRUE);
  EXPECT_EQ(opcodes(), std::vector<UINT16>{kAuthReq});
  auth_complete(0x06);
  EXPECT_EQ(opcodes(), std::vector<UINT16>{kAuthReq});
  EXPECT_TRUE(events().empty());
  auth_complete(0x06);
  EXPECT_EQ(events(), (std::vector<std::string>{"a result=10"}));
  EXPECT_TRUE(opcodes().empty());
}

TEST_F(Sec, UpgradeQueryAsksMitmAgain) {
  dev(kPeer, BTM_SM4_TRUE, BTM_SEC_NAME_KNOWN | BTM_SEC_LINK_KEY_KNOWN | BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED);
  on_btu([] {
    tBTM_SEC_DEV_REC *p = btm_find_dev(kPeer);
    p->link_key_type = BTM_LKEY_TYPE_UNAUTH_COMB;
    p->rmt_io_caps = BTM_IO_CAP_IO;
    btm_cb.devcb.loc_io_caps = BTM_IO_CAP_IO;
  });
  level(TRUE, 40, BTM_SEC_OUT_AUTHENTICATE, 0x1001);  // mode 4 adds the MITM bit
  EXPECT_EQ(check(0x1001, TRUE), BTM_CMD_STARTED);
  EXPECT_EQ(events(), (std::vector<std::string>{"sp9"}));
  EXPECT_EQ(opcodes(), std::vector<UINT16>{kAuthReq});
  // The next IO capability reply asks for MITM protection.
  event(0x31, wire(kPeer));
  auto c = cmds();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].opcode, kIoCapReply);
  EXPECT_EQ(c[0].params.back(), BTM_AUTH_SPGB_YES);
}

TEST_F(Sec, ConnectionRequestRefusals) {
  on_btu([] { BTM_SetPairableMode(TRUE, TRUE); });
  event(0x04, cat(wire(kPeer), {0x0C, 0x02, 0x5A, 0x01}));
  auto c = cmds();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].opcode, kReject);
  on_btu([] {
    BTM_SetPairableMode(TRUE, FALSE);
    btm_find_or_alloc_dev(kPeer);
  });
  event(0x04, cat(wire(kPeer), {0x0C, 0x02, 0x5A, 0x01}));
  EXPECT_EQ(opcodes(), std::vector<UINT16>{0x0409});  // accepted
  on_btu([] { EXPECT_TRUE(btm_find_dev(kPeer)->sm4 & BTM_SM4_CONN_PEND); });
}

TEST_F(Sec, WriteAuthenticationEnableForTheCarKitBondingIsRestored) {
  on_btu([] {
    tBTM_SEC_DEV_REC *p = btm_find_or_alloc_dev(kPeer);
    p->sm4 = BTM_SM4_KNOWN;
    p->dev_class[1] = 0x04;
    p->dev_class[2] = 0x08;  // hands-free
  });
  tBTM_STATUS st = 0;
  on_btu([&] { st = BTM_SecBond(kPeer, 0, nullptr, nullptr); });
  EXPECT_EQ(st, BTM_CMD_STARTED);
  auto ops = opcodes();
  ASSERT_GE(ops.size(), 3u);
  EXPECT_EQ(ops[1], kWriteAuthEnable);
  EXPECT_EQ(ops[2], 0x0405);
  event(0x03, cat(cat({0x04, 0xFF, 0x0F}, wire(kPeer)), {0x01, 0x00}));  // page timeout
  auto c = cmds();
  bool restored = false;
  for (auto &x : c) restored |= x.opcode == kWriteAuthEnable && x.params == std::vector<UINT8>{0};
  EXPECT_TRUE(restored);
  EXPECT_EQ(events(), (std::vector<std::string>{"auth=4"}));
}

namespace {
std::vector<std::string> g_mkey;
void mkey_cb(BD_ADDR a, UINT8 status, UINT8 flag) {
  char b[64];
  std::snprintf(b, sizeof(b), "%02X:%02X status=%u flag=%u", a[0], a[5], status, flag);
  g_mkey.push_back(b);
}
void name_a(BD_ADDR, const UINT8 *, const UINT8 *) {}
void name_b(BD_ADDR, const UINT8 *, const UINT8 *) {}
void name_c(BD_ADDR, const UINT8 *, const UINT8 *) {}
}  // namespace

TEST_F(Sec, ApplicationCallsAtTheirEdges) {
  on_btu([] {
    EXPECT_TRUE(BTM_SecAddRmtNameNotifyCallback(name_a));
    EXPECT_TRUE(BTM_SecAddRmtNameNotifyCallback(name_b));
    EXPECT_FALSE(BTM_SecAddRmtNameNotifyCallback(name_c));
    EXPECT_TRUE(BTM_SecDeleteRmtNameNotifyCallback(name_a));
    EXPECT_FALSE(BTM_SecDeleteRmtNameNotifyCallback(name_a));
    EXPECT_TRUE(BTM_SecAddRmtNameNotifyCallback(name_c));
    UINT8 key[16];
    btm_find_or_alloc_dev(kPeer);
    EXPECT_EQ(BTM_SecGetDeviceLinkKey(kPeer, key), BTM_UNKNOWN_ADDR);  // known, no key
    BTM_SetMasterKeyCompCback(mkey_cb);
    btm_sec_mkey_comp_event(0x0ABC, 0, 1);
    // Unknown modes change nothing.
    UINT8 before = BTM_GetSecurityMode();
    BTM_SetSecurityMode(0);
    BTM_SetSecurityMode(6);
    EXPECT_EQ(BTM_GetSecurityMode(), before);
  });
  EXPECT_EQ(g_mkey, (std::vector<std::string>{"FF:FF status=0 flag=1"}));
  // The same PIN type again sends nothing.
  on_btu([] { BTM_SetPinType(0, nullptr, 0); });
  EXPECT_TRUE(opcodes().empty());
  on_btu([] { BTM_SetPinType(1, reinterpret_cast<const UINT8 *>("0000"), 4); });
  EXPECT_EQ(opcodes(), std::vector<UINT16>{0x0C0A});
  // A passkey above 999999 is refused.
  dev(kPeer, BTM_SM4_TRUE);
  on_btu([] {
    std::memcpy(btm_cb.pairing_addr, kPeer, 6);
    btm_sec_change_pairing_state(BTM_PAIR_STATE_KEY_ENTRY);
    BTM_PasskeyReqReply(BTM_SUCCESS, kPeer, 1000000);
  });
  EXPECT_EQ(opcodes(), std::vector<UINT16>{kPasskeyNeg});
}

// ---- Link-up step

TEST_F(Sec, LinkUpMakesOneAclEntryWithL2capsRoleAndNoneForAnUnfollowedLink) {
  event(0x04, cat(wire(kPeer), {0x0C, 0x02, 0x5A, 0x01}));
  cmds();
  event(0x03, cat(cat({0x00, 0x05, 0x00}, wire(kPeer)), {0x01, 0x00}));
  // One set-up: the features are read once; the default policy is not written twice over.
  auto ops = opcodes();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), UINT16{0x041B}), 1);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), UINT16{0x080D}), 0);
  on_btu([] {
    tACL_CONN *a = btm_bda_to_acl(kPeer);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->hci_handle, 0x0005);
    EXPECT_EQ(a->link_role, l2cu_find_lcb_by_bd_addr(kPeer)->link_role);
    EXPECT_EQ(btm_find_dev(kPeer)->hci_handle, 0x0005);
  });
  // A Connection Complete L2CAP never asked for leaves no entry L2CAP would never remove.
  event(0x03, cat(cat({0x00, 0x06, 0x00}, wire(kOther)), {0x01, 0x00}));
  on_btu([] { EXPECT_EQ(btm_bda_to_acl(kOther), nullptr); });
}

TEST_F(Sec, CreateConnectionForTheSecurityManager) {
  on_btu([] {
    tBTM_SEC_DEV_REC *p = btm_find_or_alloc_dev(kPeer);
    p->dev_class[0] = 0x0C;
    p->dev_class[1] = 0x02;
    p->dev_class[2] = 0x5A;
    p->sec_state = BTM_SEC_STATE_AUTHENTICATING;
    btm_cb.acl_disc_reason = 0x13;
    EXPECT_TRUE(btm_sec_create_conn(kPeer, 0xCC18, 1, 0, 0x1234, 1));
    EXPECT_EQ(std::memcmp(btm_cb.connecting_bda, kPeer, 6), 0);
    EXPECT_EQ(btm_cb.connecting_dc[2], 0x5A);
    EXPECT_EQ(btm_cb.acl_disc_reason, 0xFF);
    EXPECT_TRUE(btm_find_dev(kPeer)->role_master);
    EXPECT_EQ(btm_find_dev(kPeer)->sec_state, BTM_SEC_STATE_IDLE);
  });
  auto c = cmds();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].opcode, 0x0405);
  EXPECT_EQ(hex(c[0].params), hex(cat(wire(kPeer), {0x18, 0xCC, 0x01, 0x00, 0x34, 0x12, 0x01})));
}
