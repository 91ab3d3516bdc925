// SCO and eSCO links: creation, deferral behind sniff and role switch, incoming requests,
// changes, removal and the voice data path, against the controller at the HCI boundary.
#include <cstring>

#include "dm_fixture.h"
#include "btu.h"
#include "btu_ext.h"

using namespace btm_test;

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x01};
const BD_ADDR kOther = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x02};
// Connected in Hv3OnlyCarKitIsMovedToHv3 with the same features and controller types as kPeer gets
// elsewhere, so the address alone sets this device apart.
const BD_ADDR kHv3Kit = {0x00, 0x14, 0x9A, 0x01, 0x02, 0x03};
// A peer with sniff, role switch and both EDR eSCO rates (byte 5 bits 5 and 6).
const UINT8 kPeerFull[8] = {0xFF, 0xFF, 0x8F, 0xFE, 0x9B, 0xFF, 0x51, 0x83};
// Handles travel low byte first. In the raw events below {0x00, 0x01, 0x00, ...} is status 0 for
// the ACL link and {0x00, 0x01, 0x01, ...} is status 0 for the voice link; only the high byte
// differs.
constexpr UINT16 kAcl = 0x0001;
constexpr UINT16 kSco = 0x0101;

// Callbacks in the order they arrive. Tests mostly compare the whole vector, so an extra or
// repeated callback fails them as surely as a missing one.
std::vector<std::string> g_ev;
void up_cb(UINT16 i) { g_ev.push_back("up " + std::to_string(i)); }
void down_cb(UINT16 i) { g_ev.push_back("down " + std::to_string(i)); }
void ind_cb(UINT16 i) { g_ev.push_back("ind " + std::to_string(i)); }
// Only logs. It never answers a connection request, so the request stays pending until the test
// itself calls BTM_EScoConnRsp.
void esco_cb(UINT8 event, tBTM_ESCO_EVT_DATA *p) {
  char b[96];
  if (event == BTM_ESCO_CHG_EVT)
    std::snprintf(b, sizeof(b), "chg st=0x%02X rx=%u tx=%u ti=%u rw=%u", p->chg_evt.hci_status, p->chg_evt.rx_pkt_len,
                  p->chg_evt.tx_pkt_len, p->chg_evt.tx_interval, p->chg_evt.retrans_window);
  else
    std::snprintf(b, sizeof(b), "req lt=%u dc=%02X%02X%02X", p->conn_evt.link_type, p->conn_evt.dev_class[0],
                  p->conn_evt.dev_class[1], p->conn_evt.dev_class[2]);
  g_ev.push_back(b);
}

class Sco : public BtmTest {
 protected:
  // Table-driven tests also call this by hand, after TearDown, to start a case with a fresh stack
  // and an empty log.
  void SetUp() override {
    BtmTest::SetUp();
    g_ev.clear();
    device_up();
  }
  // The controller's synchronous types as the reset derives them.
  void controller(UINT16 types, bool esco) {
    // Overwrites what device_up left behind, so a test must call this after its last device_up and
    // before create(), which picks its packet types from these fields. Bits 0-2 are HV1-HV3, bits
    // 3-5 are EV3-EV5, and bits 6-9 exclude an EDR type when set.
    on_btu([=] {
      btm_cb.devcb.btm_sco_pkt_types_supported = types;
      btm_cb.devcb.esco_supported = esco;
    });
  }
  // Originates a link when orig is true and listens for one when it is false. The packet type
  // argument is 0, so the types sent follow from the defaults, the controller and the peer. The
  // index is handed back on failure too, which lets a test check for BTM_INVALID_SCO_INDEX.
  tBTM_STATUS create(const BD_ADDR peer, bool orig, UINT16 *inx = nullptr) {
    tBTM_STATUS st = 0;
    UINT16 i = 0;
    on_btu([&] { st = BTM_CreateSco(peer, orig, 0, &i, up_cb, down_cb); });
    if (inx) *inx = i;
    return st;
  }
  // Synchronous Connection Complete as the controller would send it. The fixed tail reads:
  // interval 6, retransmission window 2, 0x001E = 30 bytes in each direction, air mode 2 (CVSD).
  // Tests that read the link record back expect these numbers.
  void sync_complete(UINT8 status, const BD_ADDR peer, UINT8 link_type, UINT16 handle = kSco) {
    std::vector<UINT8> e{status, static_cast<UINT8>(handle), static_cast<UINT8>(handle >> 8)};
    auto w = bda_wire(peer);
    e.insert(e.end(), w.begin(), w.end());
    e.insert(e.end(), {link_type, 0x06, 0x02, 0x1E, 0x00, 0x1E, 0x00, 0x02});
    event(HCI_ESCO_CONNECTION_COMP_EVT, e);
  }
  void conn_request(const BD_ADDR peer, UINT8 link_type) {
    std::vector<UINT8> e = bda_wire(peer);
    e.insert(e.end(), {0x04, 0x02, 0x20, link_type});  // class 0x200204 (hands-free), wire order
    event(HCI_CONNECTION_REQUEST_EVT, e);
  }
  // An originated eSCO link up on kPeer.
  void esco_up() {
    // The test calls controller() before this. The helper returns void because ASSERT_* cannot be
    // used in a function with a return value. Commands are drained before create() so that the
    // opcode check sees the setup alone, and g_ev is cleared at the end so that the test sees just
    // its own callbacks.
    connect(kPeer, kAcl, true, kPeerFull);
    cmds();
    ASSERT_EQ(create(kPeer, TRUE), BTM_CMD_STARTED);
    ASSERT_EQ(opcodes(), (std::vector<UINT16>{HCI_SETUP_ESCO_CONNECTION}));
    sync_complete(0x00, kPeer, BTM_LINK_TYPE_ESCO);
    ASSERT_EQ(g_ev, (std::vector<std::string>{"up 0"}));
    g_ev.clear();
  }
  UINT8 num_links() {
    // 9 is a count no test expects, so a value that was never written cannot pass for a real one.
    UINT8 n = 9;
    on_btu([&] { n = BTM_GetNumScoLinks(); });
    return n;
  }
};

}  // namespace

// ---- Creating

TEST_F(Sco, SetupTypesFollowTheControllerAndThePeersEdrEsco) {
  // The EDR bits work in reverse: a set bit forbids the type. Without peer feature bit 5 (2 Mb/s)
  // the stack adds 0x0040 and 0x0100, giving 0x003F | 0x0140 = 0x017F. Without bit 6 (3 Mb/s) it
  // adds 0x0080 and 0x0200, giving 0x02BF. Without both it adds 0x03C0, giving 0x03FF. A
  // controller that already excludes all four keeps its 0x03C9 even with a fully capable peer.
  struct Case {
    const char *what;
    UINT16 ctrl;
    UINT8 peer_byte5;
    UINT16 types;
  };
  const Case cases[] = {
      {"peer with both EDR rates", 0x003F, 0xFF, 0x003F},
      {"peer without EDR eSCO", 0x003F, 0x9F, 0x03FF},
      {"peer without 2 Mb/s", 0x003F, 0xDF, 0x017F},
      {"peer without 3 Mb/s", 0x003F, 0xBF, 0x02BF},
      {"controller HV1, EV3, no EDR eSCO", 0x03C9, 0xFF, 0x03C9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // There is room for one voice link, so the link of the previous case has to go before create()
    // can succeed again. The framework's own TearDown then closes the last case.
    TearDown();
    SetUp();
    controller(c.ctrl, true);
    UINT8 pf[8];
    std::memcpy(pf, kPeerFull, 8);
    pf[5] = c.peer_byte5;
    connect(kPeer, kAcl, true, pf);
    cmds();
    UINT16 inx = 9;
    EXPECT_EQ(create(kPeer, TRUE, &inx), BTM_CMD_STARTED);
    EXPECT_EQ(inx, 0);
    auto v = cmds();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].opcode, HCI_SETUP_ESCO_CONNECTION);
    // ACL handle, bandwidths 8000, latency 10, voice 0x0060, effort 1, the types.
    char t[5];
    // The types go out low byte first: 0x017F becomes "7F01". The buffer holds four hex digits and
    // the terminator.
    std::snprintf(t, sizeof(t), "%02X%02X", c.types & 0xFF, c.types >> 8);
    EXPECT_EQ(hex(v[0].params), std::string("0100401F0000401F00000A00600001") + t);
    EXPECT_EQ(num_links(), 1);
  }
}

TEST_F(Sco, EscoCompleteReachesTheUpCallbackAndFillsTheLinkRecord) {
  controller(0x003F, true);
  esco_up();
  tBTM_ESCO_DATA d{};
  tBTM_STATUS st = 9;
  UINT16 handle = 0;
  UINT8 *addr = nullptr;
  on_btu([&] {
    st = BTM_ReadEScoLinkParms(0, &d);
    handle = BTM_ReadScoHandle(0);
    addr = BTM_ReadScoBdAddr(0);
  });
  EXPECT_EQ(st, BTM_SUCCESS);
  EXPECT_EQ(handle, kSco);
  EXPECT_EQ(d.link_type, BTM_LINK_TYPE_ESCO);
  // 6 and 30 are the interval and length from sync_complete. The setup command carries neither, so
  // the record must have been filled from the event.
  EXPECT_EQ(d.tx_interval, 6);
  EXPECT_EQ(d.rx_pkt_len, 30);
  ASSERT_NE(addr, nullptr);
  EXPECT_EQ(std::memcmp(addr, kPeer, 6), 0);
  bool by_addr = false, by_handle = false;
  on_btu([&] {
    by_addr = btm_is_sco_active_by_bdaddr(kPeer);
    by_handle = btm_is_sco_active(kSco);
  });
  EXPECT_TRUE(by_addr);
  EXPECT_TRUE(by_handle);
}

TEST_F(Sco, CreateTowardsASniffingLinkWaitsForActiveMode) {
  controller(0x003F, true);
  connect(kPeer, kAcl, true, kPeerFull);
  event(0x14, {0x00, 0x01, 0x00, 0x02, 0x20, 0x03});  // the link sniffs
  cmds();
  // BTM_CMD_STARTED covers the deferred case as well: the caller cannot tell from the status that
  // the setup command has not gone out yet.
  EXPECT_EQ(create(kPeer, TRUE), BTM_CMD_STARTED);
  EXPECT_EQ(opcodes(), (std::vector<UINT16>{0x0804}));  // Exit Sniff Mode
  // A link waiting for active mode is counted, unlike one waiting for a role switch, which
  // CreateDuringARoleSwitchGoesOutAfterTheRoleChange finds at 0.
  EXPECT_EQ(num_links(), 1);
  command_status(0x00, 0x0804);
  event(0x14, {0x00, 0x01, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(opcodes(), (std::vector<UINT16>{HCI_SETUP_ESCO_CONNECTION}));
}

TEST_F(Sco, RemovedBeforeTheLinkWentActiveIsDroppedWithoutCallback) {
  controller(0x003F, true);
  connect(kPeer, kAcl, true, kPeerFull);
  event(0x14, {0x00, 0x01, 0x00, 0x02, 0x20, 0x03});
  create(kPeer, TRUE);
  cmds();
  tBTM_STATUS st = 9;
  on_btu([&] { st = BTM_RemoveSco(0); });
  // BTM_SUCCESS rather than BTM_CMD_STARTED: the link has no handle yet, so there is nothing to
  // disconnect and the record is released at once. The return value is all the caller gets, as
  // down_cb stays silent.
  EXPECT_EQ(st, BTM_SUCCESS);
  command_status(0x00, 0x0804);
  // The mode change asked for earlier still arrives and must not revive the dropped request.
  event(0x14, {0x00, 0x01, 0x00, 0x00, 0x00, 0x00});
  EXPECT_TRUE(opcodes().empty());
  EXPECT_TRUE(g_ev.empty());
  EXPECT_EQ(num_links(), 0);
}

TEST_F(Sco, CreateDuringARoleSwitchGoesOutAfterTheRoleChange) {
  controller(0x003F, true);
  connect(kPeer, kAcl, true, kPeerFull);
  cmds();
  on_btu([] { BTM_SwitchRole(kPeer, HCI_ROLE_SLAVE, nullptr); });
  EXPECT_EQ(opcodes(), (std::vector<UINT16>{0x080B}));
  EXPECT_EQ(create(kPeer, TRUE), BTM_CMD_STARTED);
  EXPECT_TRUE(opcodes().empty());
  EXPECT_EQ(num_links(), 0);  // waiting for a role switch is not counted
  std::vector<UINT8> rc{0x00};
  auto w = bda_wire(kPeer);
  rc.insert(rc.end(), w.begin(), w.end());
  rc.push_back(HCI_ROLE_SLAVE);
  // Role Change carries the status, the address and the new role. It releases the waiting setup,
  // and from then on the link is counted.
  event(0x12, rc);
  EXPECT_EQ(opcodes(), (std::vector<UINT16>{HCI_SETUP_ESCO_CONNECTION}));
  EXPECT_EQ(num_links(), 1);
}

TEST_F(Sco, FailedCompleteOnAnOriginatedLink) {
  controller(0x003F, true);
  connect(kPeer, kAcl, true, kPeerFull);
  create(kPeer, TRUE);
  cmds();
  // LMP transaction collision: nothing changes.
  sync_complete(0x23, kPeer, BTM_LINK_TYPE_ESCO);
  EXPECT_TRUE(g_ev.empty());
  EXPECT_EQ(num_links(), 1);
  // Role switch pending: the request goes out again after the role change.
  sync_complete(0x32, kPeer, BTM_LINK_TYPE_ESCO);
  EXPECT_TRUE(g_ev.empty());
  // The record is kept but has gone back to waiting for a role switch, a state that
  // BTM_GetNumScoLinks leaves out.
  EXPECT_EQ(num_links(), 0);
  std::vector<UINT8> rc{0x00};
  auto w = bda_wire(kPeer);
  rc.insert(rc.end(), w.begin(), w.end());
  // The reported role is the one an originated link starts with, so the retry is set off by the
  // event itself and does not need the role to differ.
  rc.push_back(HCI_ROLE_MASTER);
  event(0x12, rc);
  EXPECT_EQ(opcodes().back(), HCI_SETUP_ESCO_CONNECTION);
  // Any other status ends the link.
  sync_complete(0x04, kPeer, BTM_LINK_TYPE_ESCO);
  EXPECT_EQ(g_ev, (std::vector<std::string>{"down 0"}));
  EXPECT_EQ(num_links(), 0);
  UINT16 reason = 0;
  on_btu([&] { reason = BTM_ReadScoDiscReason(); });
  // The status of the failed setup is stored as the disconnect reason, as if the link had been up.
  EXPECT_EQ(reason, 0x04);
}

TEST_F(Sco, OneLinkOnly) {
  controller(0x003F, true);
  connect(kPeer, kAcl, true, kPeerFull);
  // kOther gets an ACL link so that its refusal below can come only from the voice link already in
  // use, and not from a missing ACL link.
  connect(kOther, 0x0002, true, kPeerFull);
  create(kPeer, TRUE);
  cmds();
  UINT16 inx = 0;
  // The attempt is still in setup here, and asking again for the same peer gives BTM_BUSY. Once
  // the link is up, other requests get BTM_NO_RESOURCES.
  EXPECT_EQ(create(kPeer, TRUE, &inx), BTM_BUSY);  // the same peer again
  EXPECT_EQ(inx, BTM_INVALID_SCO_INDEX);
  sync_complete(0x00, kPeer, BTM_LINK_TYPE_ESCO);
  EXPECT_EQ(create(kOther, TRUE, &inx), BTM_NO_RESOURCES);
  EXPECT_EQ(inx, BTM_INVALID_SCO_INDEX);
  // A null address is allowed when listening, so this too is refused for want of a free record and
  // not for its address.
  EXPECT_EQ(create(nullptr, FALSE), BTM_NO_RESOURCES);
  EXPECT_EQ(create(kOther, FALSE), BTM_NO_RESOURCES);
  // A request from another peer meanwhile is refused and the link stays up.
  conn_request(kOther, BTM_LINK_TYPE_ESCO);
  auto v = cmds();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].opcode, HCI_REJECT_ESCO_CONN);
  EXPECT_EQ(hex(v[0].params), hex(bda_wire(kOther)) + "0D");
  UINT16 handle = 0;
  on_btu([&] { handle = BTM_ReadScoHandle(0); });
  EXPECT_EQ(handle, kSco);
  // Originating needs an ACL link.
  const BD_ADDR none = {0x00, 0x00, 0x00, 0x00, 0x00, 0x09};
  // The voice link is still up, yet the status is not BTM_NO_RESOURCES: the ACL link is looked up
  // before a free record is.
  EXPECT_EQ(create(none, TRUE), BTM_UNKNOWN_ADDR);
  EXPECT_EQ(create(nullptr, TRUE), BTM_UNKNOWN_ADDR);
}

// ---- Changes and removal

TEST_F(Sco, LinkChangedEventAndParameterChanges) {
  controller(0x003F, true);
  esco_up();
  // Status 0, handle 0x0101, interval 0x0C = 12, retransmission window 4, then 0x003C = 60 bytes
  // received and sent.
  const std::vector<UINT8> changed{0x00, 0x01, 0x01, 0x0C, 0x04, 0x3C, 0x00, 0x3C, 0x00};
  event(HCI_ESCO_CONNECTION_CHANGED_EVT, changed);  // no eSCO callback yet: nothing
  EXPECT_TRUE(g_ev.empty());
  tBTM_STATUS st = 9;
  on_btu([&] { st = BTM_RegForEScoEvts(0, esco_cb); });
  EXPECT_EQ(st, BTM_SUCCESS);
  event(HCI_ESCO_CONNECTION_CHANGED_EVT, changed);
  EXPECT_EQ(g_ev, (std::vector<std::string>{"chg st=0x00 rx=60 tx=60 ti=12 rw=4"}));
  tBTM_ESCO_DATA d{};
  on_btu([&] { BTM_ReadEScoLinkParms(0, &d); });
  EXPECT_EQ(d.tx_interval, 12);
  EXPECT_EQ(d.tx_pkt_len, 60);

  // In order: latency 0x0020, packet types 0x0008 (EV3), retransmission effort 2. The command
  // built from them starts with the voice handle 0x0101, where a first setup has the ACL handle,
  // and repeats the bandwidth of 8000 and the voice setting 0x0060.
  tBTM_CHG_ESCO_PARAMS r{0x0020, 0x0008, 2};
  on_btu([&] { st = BTM_ChangeEScoLinkParms(0, &r); });
  EXPECT_EQ(st, BTM_CMD_STARTED);
  auto v = cmds();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].opcode, HCI_SETUP_ESCO_CONNECTION);
  EXPECT_EQ(hex(v[0].params), "0101401F0000401F00002000600002" "0800");
  UINT16 types = 0;
  on_btu([&] { types = BTM_ReadScoPacketTypes(0); });
  // The new types are readable as soon as the command is sent, with no completion event needed.
  EXPECT_EQ(types, 0x0008);
  // Not connected / other index.
  on_btu([&] { st = BTM_ChangeEScoLinkParms(1, &r); });
  EXPECT_EQ(st, BTM_WRONG_MODE);
  on_btu([&] { st = BTM_SetScoPacketTypes(1, 0x0004); });
  EXPECT_EQ(st, BTM_UNKNOWN_ADDR);
}

TEST_F(Sco, ScoLinkChangeUsesAclStylePacketTypes) {
  controller(0x003F, true);
  connect(kPeer, kAcl, true, kPeerFull);
  create(kPeer, TRUE);
  cmds();
  // The link was requested with the eSCO setup command but comes up as SCO. The link type in this
  // event decides which command a later change uses.
  sync_complete(0x00, kPeer, BTM_LINK_TYPE_SCO);
  tBTM_STATUS st = 9;
  on_btu([&] { st = BTM_SetScoPacketTypes(0, 0x0006); });  // HV2, HV3
  EXPECT_EQ(st, BTM_CMD_STARTED);
  auto v = cmds();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].opcode, 0x040F);  // Change Connection Packet Type
  // HV1-HV3 sit five bits higher in the ACL-style field: 0x0006 << 5 = 0x00C0, sent as "C000"
  // after the voice handle.
  EXPECT_EQ(hex(v[0].params), "0101C000");
}

TEST_F(Sco, Hv3OnlyCarKitIsMovedToHv3) {
  controller(0x003F, true);
  connect(kHv3Kit, kAcl, true, kPeerFull);
  create(kHv3Kit, TRUE);
  cmds();
  sync_complete(0x00, kHv3Kit, BTM_LINK_TYPE_ESCO);
  auto v = cmds();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].opcode, HCI_SETUP_ESCO_CONNECTION);
  // The packet types are the last two bytes of the command; 0x0004 is HV3 with no other type. This
  // second setup command follows the completion without a call from the user.
  EXPECT_EQ(hex(std::vector<UINT8>(v[0].params.end() - 2, v[0].params.end())), "0400");
}

TEST_F(Sco, MakersVersion3ControllerKeepsAclOnOneSlotDuringTheVoiceLink) {
  device_up(kAllFeatures, 3);
  // Set after device_up and before the link is made, because create() already acts on it.
  on_btu([] { btm_cb.devcb.local_version.manufacturer = 0x000F; });
  controller(0x003F, true);
  connect(kPeer, kAcl, true, kPeerFull);
  cmds();
  create(kPeer, TRUE);
  auto v = cmds();
  ASSERT_EQ(v.size(), 2u);
  // The order matters: the ACL link has to give up its longer packets before the voice link is set
  // up.
  EXPECT_EQ(v[0].opcode, 0x040F);  // the ACL link to 1-slot packets first
  EXPECT_EQ(hex(std::vector<UINT8>(v[0].params.begin(), v[0].params.begin() + 2)), "0100");
  EXPECT_EQ(v[1].opcode, HCI_SETUP_ESCO_CONNECTION);
  sync_complete(0x00, kPeer, BTM_LINK_TYPE_ESCO);
  cmds();
  event(HCI_DISCONNECTION_COMP_EVT, {0x00, 0x01, 0x01, 0x13});
  v = cmds();
  ASSERT_EQ(v.size(), 1u);  // and back to its earlier types
  EXPECT_EQ(v[0].opcode, 0x040F);
}

// A setup that fails gives the ACL links their packet types back at once; a pending role
// switch or an LMP collision keeps the attempt, and the 1-slot packets with it.
TEST_F(Sco, MakersVersion3ControllerRestoresAclWhenTheSetupFails) {
  struct Case {
    UINT8 status;
    size_t restores;
  } cases[] = {{0x1A, 1}, {0x32, 0}, {0x23, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.status));
    // Starts each case from a fresh device_up, which is why the manufacturer and the synchronous
    // types are set again every time.
    device_up(kAllFeatures, 3);
    on_btu([] { btm_cb.devcb.local_version.manufacturer = 0x000F; });
    controller(0x003F, true);
    connect(kPeer, kAcl, true, kPeerFull);
    cmds();
    create(kPeer, TRUE);
    // Drops the change to 1-slot packets that create() sent; otherwise it would be counted as a
    // restore below.
    cmds();
    sync_complete(c.status, kPeer, BTM_LINK_TYPE_ESCO, 0);
    size_t n = 0;
    for (const auto &cmd : cmds()) n += cmd.opcode == 0x040F;
    EXPECT_EQ(n, c.restores);
  }
}

TEST_F(Sco, RemoveSendsDisconnectThenReasonOnce) {
  controller(0x003F, true);
  esco_up();
  cmds();
  tBTM_STATUS st = 9;
  on_btu([&] { st = BTM_RemoveSco(0); });
  EXPECT_EQ(st, BTM_CMD_STARTED);
  auto v = cmds();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].opcode, HCI_DISCONNECT);
  // Voice handle 0x0101, low byte first, then reason 0x13.
  EXPECT_EQ(hex(v[0].params), "010113");
  // The link counts until the controller confirms the disconnection; down_cb waits for that as
  // well.
  EXPECT_EQ(num_links(), 1);
  event(HCI_DISCONNECTION_COMP_EVT, {0x00, 0x01, 0x01, 0x16});
  EXPECT_EQ(g_ev, (std::vector<std::string>{"down 0"}));
  UINT16 first = 0, second = 0;
  on_btu([&] {
    // Reading the reason also clears it, so the second call gets the invalid value. The reason
    // comes from the event (0x16), not from the 0x13 sent in the command.
    first = BTM_ReadScoDiscReason();
    second = BTM_ReadScoDiscReason();
    st = BTM_RemoveSco(0);
  });
  EXPECT_EQ(first, 0x16);
  EXPECT_EQ(second, BTM_INVALID_SCO_DISC_REASON);
  EXPECT_EQ(st, BTM_UNKNOWN_ADDR);  // nothing left to remove
  EXPECT_EQ(num_links(), 0);
}

TEST_F(Sco, AclLossEndsTheVoiceLink) {
  controller(0x003F, true);
  esco_up();
  // No event follows for the voice handle 0x0101. The stack has to end the voice link on its own
  // when the ACL link under it disappears.
  event(HCI_DISCONNECTION_COMP_EVT, {0x00, 0x01, 0x00, 0x08});  // the ACL link goes
  EXPECT_EQ(g_ev, (std::vector<std::string>{"down 0"}));
  EXPECT_EQ(num_links(), 0);
}

// ---- Incoming

TEST_F(Sco, IncomingWithEscoCallbackWaitsForTheAnswer) {
  controller(0x003F, true);
  connect(kPeer, kAcl, true, kPeerFull);
  EXPECT_EQ(create(kPeer, FALSE), BTM_CMD_STARTED);
  tBTM_STATUS st = 9;
  on_btu([&] { st = BTM_RegForEScoEvts(0, esco_cb); });
  EXPECT_EQ(st, BTM_SUCCESS);
  cmds();
  conn_request(kPeer, BTM_LINK_TYPE_ESCO);
  // The link type 2 is eSCO. The class arrives as 04 02 20 and is handed to the callback high byte
  // first.
  EXPECT_EQ(g_ev, (std::vector<std::string>{"req lt=2 dc=200204"}));
  EXPECT_TRUE(cmds().empty());
  // A request awaiting its answer counts as a link. A record that is merely listening does not, as
  // the 0 after the rejection shows.
  EXPECT_EQ(num_links(), 1);
  // Rejected: listening again, a second request is asked again.
  on_btu([] { BTM_EScoConnRsp(0, 0x0D, nullptr); });
  auto v = cmds();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].opcode, HCI_REJECT_ESCO_CONN);
  EXPECT_EQ(hex(v[0].params), hex(bda_wire(kPeer)) + "0D");
  EXPECT_EQ(num_links(), 0);
  conn_request(kPeer, BTM_LINK_TYPE_ESCO);
  on_btu([] { BTM_EScoConnRsp(0, 0x00, nullptr); });
  v = cmds();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].opcode, HCI_ACCEPT_ESCO_CONN);
  // The null parameters select the defaults: 8000 each way, latency 10, voice 0x0060, effort 1,
  // types 0x003F. An accept names the peer by address where the setup command uses the ACL handle.
  EXPECT_EQ(hex(v[0].params), hex(bda_wire(kPeer)) + "401F0000401F00000A006000013F00");
  sync_complete(0x00, kPeer, BTM_LINK_TYPE_ESCO);
  EXPECT_EQ(g_ev.back(), "up 0");
  // An answer with nothing pending is ignored.
  on_btu([] { BTM_EScoConnRsp(0, 0x00, nullptr); });
  EXPECT_TRUE(cmds().empty());
}

TEST_F(Sco, IncomingWithoutEscoCallbackIsAnsweredFromTheDefaults) {
  struct Case {
    const char *what;
    bool sco_mode;  // BTM_SetEScoMode to SCO with HV types only first
    UINT8 link_type;
    UINT16 opcode;
  };
  // A request is refused when the defaults hold no type that suits it. An eSCO request needs an EV
  // type, and 0x0007 offers just HV1-HV3. A SCO request finds HV types in both sets of defaults.
  const Case cases[] = {
      {"eSCO asked, defaults 0x003F", false, BTM_LINK_TYPE_ESCO, HCI_ACCEPT_ESCO_CONN},
      {"SCO asked, defaults 0x003F", false, BTM_LINK_TYPE_SCO, HCI_ACCEPT_ESCO_CONN},
      {"eSCO asked, defaults HV only", true, BTM_LINK_TYPE_ESCO, HCI_REJECT_ESCO_CONN},
      {"SCO asked, defaults HV only", true, BTM_LINK_TYPE_SCO, HCI_ACCEPT_ESCO_CONN},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    controller(0x003F, true);
    connect(kPeer, kAcl, true, kPeerFull);
    if (c.sco_mode) {
      on_btu([] {
        // Must come before create(), so that the listening record is made with these defaults.
        tBTM_ESCO_PARAMS p{8000, 8000, 10, 0x0060, 0x0007, 0};
        BTM_SetEScoMode(BTM_LINK_TYPE_SCO, &p);
      });
    }
    create(kPeer, FALSE);
    cmds();
    conn_request(kPeer, c.link_type);
    auto v = cmds();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].opcode, c.opcode);
    if (c.opcode == HCI_REJECT_ESCO_CONN) {
      EXPECT_EQ(v[0].params.back(), 0x0D);
    }
    // Accepting is not yet a connection: up_cb has to wait for the completion event, which this
    // test does not send.
    EXPECT_TRUE(g_ev.empty());
  }
}

TEST_F(Sco, IncomingWhileNothingListens) {
  controller(0x003F, true);
  connect(kPeer, kAcl, true, kPeerFull);
  cmds();
  // No listener and no indication callback: refused with 0x0D.
  conn_request(kPeer, BTM_LINK_TYPE_ESCO);
  auto v = cmds();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].opcode, HCI_REJECT_ESCO_CONN);
  EXPECT_EQ(v[0].params.back(), 0x0D);
  // With the indication callback the link listens for that peer; the user accepts.
  on_btu([] { btm_set_sco_ind_cback(ind_cb); });
  conn_request(kPeer, BTM_LINK_TYPE_ESCO);
  EXPECT_EQ(g_ev, (std::vector<std::string>{"ind 0"}));
  on_btu([] {
    tBTM_ESCO_PARAMS p{8000, 8000, 10, 0x0060, 0x003F, 1};
    // create() was never called here, so this call is what supplies the up and down callbacks for
    // the link.
    btm_accept_sco_link(0, &p, up_cb, down_cb);
  });
  EXPECT_EQ(opcodes(), (std::vector<UINT16>{HCI_ACCEPT_ESCO_CONN}));
  sync_complete(0x00, kPeer, BTM_LINK_TYPE_ESCO);
  EXPECT_EQ(g_ev.back(), "up 0");
}

// ---- Controller without eSCO

TEST_F(Sco, ControllerWithoutEsco) {
  controller(0x0007, false);
  connect(kPeer, kAcl, true, kPeerFull);
  tBTM_STATUS st = 9;
  UINT8 mode = 9;
  tBTM_ESCO_PARAMS def{};
  on_btu([&] {
    tBTM_ESCO_PARAMS p{8000, 8000, 10, 0x0060, 0x003F, 1};
    BTM_SetEScoMode(BTM_LINK_TYPE_ESCO, &p);
    mode = btm_read_def_esco_mode(&def);
  });
  // eSCO was requested, but the mode falls back to SCO and the types are cut to what the
  // controller has: 0x003F & 0x0007 = 0x0007.
  EXPECT_EQ(mode, BTM_LINK_TYPE_SCO);
  EXPECT_EQ(def.packet_types, 0x0007);
  cmds();
  EXPECT_EQ(create(kPeer, TRUE), BTM_CMD_STARTED);
  auto v = cmds();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].opcode, HCI_ADD_SCO_CONN);
  // ACL handle 0x0001, then 0x0007 << 5 = 0x00E0, low byte first.
  EXPECT_EQ(hex(v[0].params), "0100E000");  // HV1-HV3 in the ACL-style positions
  on_btu([&] { st = BTM_RegForEScoEvts(0, esco_cb); });
  EXPECT_EQ(st, BTM_MODE_UNSUPPORTED);
  on_btu([&] { BTM_RemoveSco(0); });  // no handle yet: dropped
  // A request nobody takes is refused with the plain Reject Connection Request.
  conn_request(kOther, BTM_LINK_TYPE_SCO);
  v = cmds();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].opcode, HCI_REJECT_CONN);
  EXPECT_EQ(hex(v[0].params), hex(bda_wire(kOther)) + "0D");
}

// ---- Voice data and vendor settings

TEST_F(Sco, ScoDataIsFreedAndNeverSent) {
  // Taken before the first allocation, so that a single buffer not returned shows up in the
  // comparison below.
  const auto before = pool_free();
  for (int i = 0; i < 3; ++i) {
    auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
    ASSERT_NE(p, nullptr);
    p->event = BT_MSG_SCO_IN;
    p->offset = 0;
    p->len = 3;
    // SCO data header: handle 0x0101 low byte first, then a length of 0.
    p->data[0] = 0x01;
    p->data[1] = 0x01;
    p->data[2] = 0x00;
    // Sending passes ownership to the BTU task, so the test must not touch or free the buffer
    // afterwards.
    GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_0, p);
  }
  // The count is meaningful only after the task has worked through its mailbox.
  settle();
  EXPECT_EQ(pool_free(), before);

  auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
  ASSERT_NE(p, nullptr);
  p->offset = 0;
  p->len = 0;
  tBTM_STATUS st = 0, path = 0;
  on_btu([&] {
    st = BTM_WriteScoData(0, p);
    path = BTM_ConfigScoPath(0, nullptr, nullptr, FALSE);
  });
  EXPECT_EQ(st, BTM_NO_RESOURCES);
  EXPECT_EQ(path, BTM_NO_RESOURCES);
  EXPECT_TRUE(cmds().empty());
  EXPECT_TRUE(acl().empty());
  GKI_freebuf(p);  // the caller keeps a refused buffer
}

TEST_F(Sco, CodecVendorCommands) {
  struct Step {
    bool i2s;  // BTM_ConfigI2SPCM, else BTM_SetWBSCodec
    UINT8 codec;
    tBTM_STATUS st;
    std::string sent;  // opcode and parameters, "" for nothing
  };
  // The steps run in one session and depend on their order. Selecting I2S codec 2 twice in a row
  // sends one command, and changing to 0 and back sends one each time. The refused 7 sends
  // nothing, yet the 2 after it goes out again, although 2 was the last codec accepted.
  const Step steps[] = {
      {false, 2, BTM_SUCCESS, "FC7E 010200"}, {false, 0, BTM_SUCCESS, "FC7E 00"},
      {true, 1, BTM_SUCCESS, ""},             {true, 2, BTM_SUCCESS, "FC6D 00010101"},
      {true, 2, BTM_SUCCESS, ""},             {true, 0, BTM_SUCCESS, "FC6D 00010001"},
      {true, 2, BTM_SUCCESS, "FC6D 00010101"}, {true, 7, BTM_ILLEGAL_VALUE, ""},
      {true, 2, BTM_SUCCESS, "FC6D 00010101"},
  };
  for (const Step &s : steps) {
    tBTM_STATUS st = 9;
    on_btu([&] { st = s.i2s ? BTM_ConfigI2SPCM(s.codec) : BTM_SetWBSCodec(s.codec); });
    // The cast makes a failure print the codec as a number; a UINT8 would be streamed as a
    // character.
    EXPECT_EQ(st, s.st) << int(s.codec);
    std::string got;
    for (auto &c : cmds()) {
      char b[8];
      std::snprintf(b, sizeof(b), "%04X ", c.opcode);
      // All commands of a step are joined, so a second, unexpected one makes the comparison fail.
      got += b + hex(c.params);
    }
    EXPECT_EQ(got, s.sent) << int(s.codec);
  }
}
