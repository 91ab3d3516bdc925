// Device records, ACL links, link queries, role switch, the page queue and power modes.
#include <cstring>

#include "dm_fixture.h"
#include "btu.h"
#include "hcicmds.h"

using namespace btm_test;

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x01};
const BD_ADDR kPeer2 = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x02};
// A peer with 3- and 5-slot packets, role switch, sniff, park and both EDR rates.
const UINT8 kPeerFull[8] = {0xFF, 0xFF, 0x8F, 0xFE, 0x9B, 0xFF, 0x51, 0x83};

std::vector<std::string> g_events;
void bl_cb(tBTM_BL_EVENT_DATA *p) {
  char b[64];
  if (p->event == BTM_BL_ROLE_CHG_EVT)
    std::snprintf(b, sizeof(b), "bl3 role=%u st=0x%02X", p->new_role, p->hci_status);
  else if (p->event == BTM_BL_UPDATE_EVT)
    std::snprintf(b, sizeof(b), "bl2 level=%u", p->busy_level);
  else
    std::snprintf(b, sizeof(b), "bl%u", p->event);
  g_events.push_back(b);
}
void rs_cb(void *p) {
  auto *r = static_cast<tBTM_ROLE_SWITCH_CMPL *>(p);
  char b[64];
  std::snprintf(b, sizeof(b), "rs st=0x%02X role=%u", r->hci_status, r->new_role);
  g_events.push_back(b);
}
void status_cb(void *p) {
  char b[32];
  std::snprintf(b, sizeof(b), "status=%u", *static_cast<UINT8 *>(p));
  g_events.push_back(b);
}
void pm_cb(const BD_ADDR, UINT8 st, UINT16 value, UINT8 hci) {
  char b[64];
  std::snprintf(b, sizeof(b), "pm ev=%u val=%u hci=0x%02X", st, value, hci);
  g_events.push_back(b);
}

class Link : public BtmTest {
 protected:
  void SetUp() override {
    BtmTest::SetUp();
    g_events.clear();
    device_up();
  }
};


}  // namespace

// ---- Device records

TEST_F(Link, FullTableReplacesTheOldestRecordWithoutALinkKey) {
  on_btu([] {
    UINT8 key[16] = {};
    for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS; ++i) {
      BD_ADDR a = {0x10, 0, 0, 0, 0, static_cast<UINT8>(i)};
      // Every record holds a key except the newest one.
      ASSERT_TRUE(BTM_SecAddDevice(a, nullptr, "n", nullptr, nullptr, i == 99 ? nullptr : key, 0, 0));
    }
    BD_ADDR extra = {0x10, 0, 0, 0, 1, 0};
    EXPECT_FALSE(BTM_SecAddDevice(extra, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0));
    EXPECT_EQ(btm_find_dev(extra), nullptr);
    tBTM_SEC_DEV_REC *p = btm_sec_alloc_dev(extra);
    EXPECT_EQ(p, &btm_cb.sec_dev_rec[99]);
    BD_ADDR gone = {0x10, 0, 0, 0, 0, 99};
    EXPECT_EQ(btm_find_dev(gone), nullptr);
    // Now every record has a key but the new one; give it one: the oldest (record 0) goes.
    p->sec_flags |= BTM_SEC_LINK_KEY_KNOWN;
    BD_ADDR extra2 = {0x10, 0, 0, 0, 2, 0};
    EXPECT_EQ(btm_sec_alloc_dev(extra2), &btm_cb.sec_dev_rec[0]);
    EXPECT_EQ(btm_find_dev(nullptr), nullptr);
  });
}

TEST_F(Link, AddDeviceKeepsNameFlagAndKeyWhenNotGiven) {
  on_btu([] {
    UINT8 key[16] = {1, 2, 3};
    UINT8 feat[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_TRUE(BTM_SecAddDevice(kPeer, nullptr, "phone", feat, nullptr, key, 4, 1));
    ASSERT_TRUE(BTM_SecAddDevice(kPeer, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 2));
    tBTM_SEC_DEV_REC *p = btm_find_dev(kPeer);
    EXPECT_EQ(p->sec_bd_name[0], 0);
    EXPECT_TRUE(p->sec_flags & BTM_SEC_NAME_KNOWN);
    EXPECT_TRUE(p->sec_flags & BTM_SEC_LINK_KEY_KNOWN);
    EXPECT_EQ(p->link_key_type, 4);
    EXPECT_EQ(p->features[0], 0);
    EXPECT_EQ(p->rmt_io_caps, 2);
  });
}

TEST_F(Link, DeleteDeviceRefusedWhileConnected) {
  connect(kPeer, 0x0001, true, kPeerFull);
  cmds();
  bool ok = true;
  on_btu([&] { ok = BTM_SecDeleteDevice(kPeer); });
  EXPECT_FALSE(ok);
  event(0x05, {0x00, 0x01, 0x00, 0x13});
  on_btu([&] { ok = BTM_SecDeleteDevice(kPeer); });
  EXPECT_TRUE(ok);
  auto c = cmds();
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c.back().opcode, 0x0C12);
  EXPECT_EQ(hex(c.back().params), hex(bda_wire(kPeer)) + "00");
}

// ---- Link up, packet types, payload

TEST_F(Link, LinkUpReadsFeaturesAndRunsTheSetUp) {
  on_btu([] {
    BTM_RegBusyLevelNotif(bl_cb, nullptr, BTM_BL_UPDATE_MASK | BTM_BL_ROLE_CHG_MASK);
    BTM_SetDefaultLinkPolicy(0x0005);
  });
  connect(kPeer, 0x0001, true, kPeerFull);
  auto ops = opcodes();
  // Create Connection; the security manager's link-up step makes the ACL entry (clock
  // offset, version, features), then asks the unknown name of a peer we paged; packet
  // type, policy, supervision once the features are in.
  std::vector<UINT16> want{0x0405, 0x041F, 0x041D, 0x041B, 0x0419, 0x040F, 0x080D, 0x0C37};
  EXPECT_EQ(ops, want);
  // The page raises the busy level until its Connection Complete.
  EXPECT_EQ(g_events, (std::vector<std::string>{"bl2 level=10", "bl2 level=0", "bl0", "bl2 level=1"}));
  UINT8 role = 9;
  on_btu([&] { BTM_GetRole(kPeer, &role); });
  EXPECT_EQ(role, HCI_ROLE_MASTER);
  // A failed features read leaves the link without its set-up.
  g_events.clear();
  BD_ADDR p2;
  std::memcpy(p2, kPeer2, 6);
  std::vector<UINT8> req = bda_wire(p2);
  req.insert(req.end(), {0x0C, 0x02, 0x5A, 0x01});
  event(0x04, req);
  std::vector<UINT8> cc{0x00, 0x02, 0x00};
  auto w = bda_wire(p2);
  cc.insert(cc.end(), w.begin(), w.end());
  cc.insert(cc.end(), {0x01, 0x00});
  event(0x03, cc);
  cmds();
  event(0x0B, {0x1A, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_TRUE(cmds().empty());
  EXPECT_TRUE(g_events.empty());
  // L2CAP accepted the second link asking to become master (another link exists).
  on_btu([&] { BTM_GetRole(kPeer2, &role); });
  EXPECT_EQ(role, HCI_ROLE_MASTER);
}

TEST_F(Link, PacketTypeRuleAndLargestPayload) {
  // Local HCI version 3 with every slot count and both EDR rates; the peer has none.
  const UINT8 peer[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  device_up(kAllFeatures, 3);
  connect(kPeer, 0x0001, true, peer);
  UINT16 types = 0;
  UINT16 max = 0;
  tBTM_STATUS st = 0;
  on_btu([&] {
    st = BTM_SetPacketTypes(kPeer, 0xCC18);
    types = BTM_ReadPacketTypes(kPeer);
    max = btm_get_max_packet_size(kPeer);
  });
  EXPECT_EQ(st, BTM_CMD_STARTED);
  EXPECT_EQ(types, 0x331E);
  EXPECT_EQ(max, 27);
  struct Row {
    UINT16 types, max;
  } rows[] = {{0x0000, 0},   {0x0000 | 0x3306, 0}, {0xCC18, 1021}, {0xCC18 | 0x2204, 679}, {0xCC18 | 0x3104, 552},
              {0xCC18 | 0x3306, 339}, {0x4418 | 0x3206, 367}, {0x4418 | 0x3306, 224}, {0x0C18 | 0x3306, 183},
              {0x0418 | 0x3306, 121}, {0x0018 | 0x3302, 83}, {0x0018 | 0x3306, 27}, {0x0008 | 0x3306, 17}};
  for (const Row &r : rows) {
    on_btu([&] {
      btm_bda_to_acl(kPeer)->pkt_types_mask = r.types;
      max = btm_get_max_packet_size(kPeer);
    });
    EXPECT_EQ(max, r.max) << std::hex << r.types;
  }
  BD_ADDR unknown = {9, 9, 9, 9, 9, 9};
  BD_ADDR local = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  UINT16 m_unknown = 1, m_local = 0;
  on_btu([&] {
    m_unknown = btm_get_max_packet_size(unknown);
    m_local = btm_get_max_packet_size(local);
  });
  EXPECT_EQ(m_unknown, 0);
  EXPECT_EQ(m_local, 1021);
}

// ---- Link queries

TEST_F(Link, QueryGuardsEndWithStatus10) {
  connect(kPeer, 0x0001, true, kPeerFull);
  cmds();
  tBTM_STATUS a = 0, b = 0, c = 0;
  on_btu([&] {
    a = BTM_ReadLinkQuality(kPeer, status_cb);
    b = BTM_ReadLinkQuality(kPeer, status_cb);
    c = BTM_ReadRSSI(kPeer, status_cb);
  });
  EXPECT_EQ(a, BTM_CMD_STARTED);
  EXPECT_EQ(b, BTM_BUSY);
  EXPECT_EQ(c, BTM_CMD_STARTED);
  command_complete(0x1405, {0x00, 0x01, 0x00, 0xF6});
  EXPECT_EQ(g_events, (std::vector<std::string>{"status=0"}));
  seconds(4);
  EXPECT_EQ(g_events, (std::vector<std::string>{"status=0", "status=10"}));
  on_btu([&] { a = BTM_ReadLinkQuality(kPeer, status_cb); });
  EXPECT_EQ(a, BTM_CMD_STARTED);
  BD_ADDR none = {1, 2, 3, 4, 5, 6};
  on_btu([&] { a = BTM_ReadRSSI(none, status_cb); });
  EXPECT_EQ(a, BTM_UNKNOWN_ADDR);
}

// ---- Role switch

TEST_F(Link, RoleSwitchOnAnEncryptedLinkPausesEncryption) {
  on_btu([] { BTM_RegBusyLevelNotif(bl_cb, nullptr, BTM_BL_ROLE_CHG_MASK); });
  UINT8 peer[8];
  std::memcpy(peer, kPeerFull, 8);
  peer[5] &= static_cast<UINT8>(~0x04);  // the peer cannot pause encryption
  connect(kPeer, 0x0001, true, peer);
  g_events.clear();
  cmds();
  tBTM_STATUS st = 0, same = 9;
  on_btu([&] {
    btm_find_dev(kPeer)->sec_flags |= BTM_SEC_ENCRYPTED;
    same = BTM_SwitchRole(kPeer, HCI_ROLE_MASTER, rs_cb);
    st = BTM_SwitchRole(kPeer, HCI_ROLE_SLAVE, rs_cb);
  });
  EXPECT_EQ(same, BTM_SUCCESS);
  EXPECT_EQ(st, BTM_CMD_STARTED);
  auto c = cmds();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].opcode, 0x0413);
  EXPECT_EQ(hex(c[0].params), "010000");
  event(0x08, {0x00, 0x01, 0x00, 0x00});  // encryption off
  c = cmds();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].opcode, 0x080B);
  EXPECT_EQ(hex(c[0].params), hex(bda_wire(kPeer)) + "01");
  std::vector<UINT8> rc{0x00};
  auto w = bda_wire(kPeer);
  rc.insert(rc.end(), w.begin(), w.end());
  rc.push_back(0x01);
  event(0x12, rc);  // role changed
  c = cmds();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].opcode, 0x0413);
  EXPECT_EQ(hex(c[0].params), "010001");
  EXPECT_TRUE(g_events.empty());
  event(0x08, {0x00, 0x01, 0x00, 0x01});  // encryption back on
  EXPECT_EQ(g_events, (std::vector<std::string>{"rs st=0x00 role=1", "bl3 role=1 st=0x00"}));
  UINT8 role = 9;
  on_btu([&] { BTM_GetRole(kPeer, &role); });
  EXPECT_EQ(role, HCI_ROLE_SLAVE);
}

TEST_F(Link, RoleSwitchFromSniffAsksActiveFirst) {
  connect(kPeer, 0x0001, true, kPeerFull);
  event(0x14, {0x00, 0x01, 0x00, 0x02, 0x20, 0x03});  // the link sniffs
  cmds();
  tBTM_STATUS st = 0;
  on_btu([&] { st = BTM_SwitchRole(kPeer, HCI_ROLE_SLAVE, rs_cb); });
  EXPECT_EQ(st, BTM_CMD_STARTED);
  EXPECT_EQ(opcodes(), (std::vector<UINT16>{0x0804}));  // Exit Sniff Mode
  command_status(0x00, 0x0804);
  event(0x14, {0x00, 0x01, 0x00, 0x00, 0x00, 0x00});
  auto c = cmds();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].opcode, 0x080B);
  // A refused Switch Role completes the request with the controller's status.
  command_status(0x01, 0x080B);
  EXPECT_EQ(g_events, (std::vector<std::string>{"rs st=0x01 role=1"}));
}

// ---- Page queue

TEST_F(Link, SecondPageWaitsForTheFirst) {
  on_btu([] {
    btsnd_hcic_create_conn(kPeer, 0xCC18, 1, 0, 0, 1);
    btsnd_hcic_create_conn(kPeer2, 0xCC18, 1, 0, 0, 1);
  });
  auto c = cmds();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(hex(std::vector<UINT8>(c[0].params.begin(), c[0].params.begin() + 6)), hex(bda_wire(kPeer)));
  // The first page fails: the second goes out.
  command_status(0x04, 0x0405);
  c = cmds();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].opcode, 0x0405);
  EXPECT_EQ(hex(std::vector<UINT8>(c[0].params.begin(), c[0].params.begin() + 6)), hex(bda_wire(kPeer2)));
  bool paging = false;
  on_btu([&] { paging = btm_cb.paging; });
  EXPECT_TRUE(paging);
  std::vector<UINT8> cc{0x04, 0x00, 0x00};
  auto w = bda_wire(kPeer2);
  cc.insert(cc.end(), w.begin(), w.end());
  cc.insert(cc.end(), {0x01, 0x00});
  event(0x03, cc);
  on_btu([&] { paging = btm_cb.paging; });
  EXPECT_FALSE(paging);
}

TEST_F(Link, ServerChannelsAndBusyRegistration) {
  on_btu([] {
    EXPECT_FALSE(BTM_TryAllocateSCN(31));
    EXPECT_FALSE(BTM_TryAllocateSCN(1));
    EXPECT_TRUE(BTM_TryAllocateSCN(30));
    EXPECT_FALSE(BTM_TryAllocateSCN(30));
    for (int n = 2; n <= 29; ++n) EXPECT_EQ(BTM_AllocateSCN(), n);
    EXPECT_EQ(BTM_AllocateSCN(), 31);
    EXPECT_EQ(BTM_AllocateSCN(), 0);
    EXPECT_FALSE(BTM_FreeSCN(32));
    EXPECT_TRUE(BTM_FreeSCN(31));
    EXPECT_EQ(BTM_RegBusyLevelNotif(bl_cb, nullptr, 0), BTM_SUCCESS);
    EXPECT_EQ(BTM_RegBusyLevelNotif(bl_cb, nullptr, 0x000C), BTM_BUSY);
    EXPECT_EQ(btm_cb.bl_evt_mask, 0x000C);
  });
}

// ---- Power modes

TEST(PowerModeMerge, MatrixAndIntervals) {
  struct Row {
    tBTM_PM_PWR_MD earlier, later, want;
  } rows[] = {
      // sniff then park: sniff stays
      {{800, 400, 4, 1, 2}, {800, 400, 0, 0, 3}, {800, 400, 4, 1, 2}},
      // park then sniff: sniff is taken
      {{800, 400, 0, 0, 3}, {600, 200, 2, 2, 2}, {600, 200, 2, 2, 2}},
      // hold then sniff: sniff; sniff then hold: sniff
      {{100, 50, 0, 0, 1}, {600, 200, 2, 2, 2}, {600, 200, 2, 2, 2}},
      {{600, 200, 2, 2, 2}, {100, 50, 0, 0, 1}, {600, 200, 2, 2, 2}},
      // park then hold: park
      {{800, 400, 0, 0, 3}, {100, 50, 0, 0, 1}, {800, 400, 0, 0, 3}},
      // two sniffs merge: the smaller max, the larger min, attempt and timeout
      {{800, 400, 4, 1, 2}, {600, 200, 8, 0, 2}, {600, 400, 8, 1, 2}},
      // two holds merge
      {{100, 50, 0, 0, 1}, {90, 60, 0, 0, 1}, {90, 60, 0, 0, 1}},
      // merged max below merged min: active
      {{300, 200, 0, 0, 2}, {150, 100, 0, 0, 2}, {0, 0, 0, 0, 0}},
  };
  for (const Row &r : rows) {
    tBTM_PM_PWR_MD m = btm_pm_compare_modes(r.earlier, r.later);
    EXPECT_EQ(m.mode, r.want.mode);
    EXPECT_EQ(m.max, r.want.max);
    EXPECT_EQ(m.min, r.want.min);
    if (m.mode == 2) {
      EXPECT_EQ(m.attempt, r.want.attempt);
      EXPECT_EQ(m.timeout, r.want.timeout);
    }
  }
}

TEST_F(Link, TwoUsersSniffMergedAndStoredRequestsWait) {
  connect(kPeer, 0x0001, true, kPeerFull);
  connect(kPeer2, 0x0002, true, kPeerFull);
  cmds();
  UINT8 u0 = 9, u1 = 9, u2 = 9;
  tBTM_STATUS r0 = 0, r1 = 0, r2 = 0, r3 = 0;
  on_btu([&] {
    EXPECT_EQ(BTM_PmRegister(BTM_PM_REG_SET | BTM_PM_REG_NOTIF, &u0, pm_cb), BTM_SUCCESS);
    EXPECT_EQ(BTM_PmRegister(BTM_PM_REG_SET, &u1, nullptr), BTM_SUCCESS);
    EXPECT_EQ(BTM_PmRegister(BTM_PM_REG_SET, &u2, nullptr), BTM_NO_RESOURCES);
    UINT8 two = 2;
    EXPECT_EQ(BTM_PmRegister(BTM_PM_DEREG, &two, nullptr), BTM_ILLEGAL_VALUE);
    tBTM_PM_PWR_MD a{800, 400, 4, 1, BTM_PM_MD_SNIFF};
    tBTM_PM_PWR_MD b{600, 200, 2, 2, BTM_PM_MD_SNIFF};
    // User 1 has asked nothing for the link: it counts as asking active.
    r0 = BTM_SetPowerMode(u0, kPeer, &a);
    r1 = BTM_SetPowerMode(u1, kPeer, &b);
  });
  EXPECT_EQ(u0, 0);
  EXPECT_EQ(u1, 1);
  EXPECT_EQ(r0, BTM_CMD_STORED);  // merged with user 1's active: nothing to send
  EXPECT_EQ(r1, BTM_CMD_STARTED);
  auto c = cmds();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].opcode, 0x0803);
  EXPECT_EQ(hex(c[0].params), "0100" "5802" "9001" "0400" "0200");  // max 600, min 400
  // While that command is pending another link's request waits.
  on_btu([&] {
    tBTM_PM_PWR_MD a{800, 400, 4, 1, BTM_PM_MD_SNIFF};
    r2 = BTM_SetPowerMode(u0, kPeer2, &a);
    r3 = BTM_SetPowerMode(u1, kPeer2, &a);
  });
  EXPECT_EQ(r2, BTM_CMD_STORED);
  EXPECT_EQ(r3, BTM_CMD_STORED);
  EXPECT_TRUE(cmds().empty());
  command_status(0x00, 0x0803);
  EXPECT_TRUE(g_events.empty());  // the command was user 1's, who is told nothing
  c = cmds();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].opcode, 0x0803);
  EXPECT_EQ(hex(std::vector<UINT8>(c[0].params.begin(), c[0].params.begin() + 2)), "0200");
  UINT8 mode = 0;
  on_btu([&] { BTM_ReadPowerMode(kPeer, &mode); });
  EXPECT_EQ(mode, BTM_PM_STS_PENDING);
  event(0x14, {0x00, 0x01, 0x00, 0x02, 0x58, 0x02});
  on_btu([&] { BTM_ReadPowerMode(kPeer, &mode); });
  EXPECT_EQ(mode, BTM_PM_MD_SNIFF);
  EXPECT_EQ(g_events.back(), "pm ev=2 val=600 hci=0x00");
}

TEST_F(Link, RefusedSniffReportsErrorAndKeepsTheMode) {
  connect(kPeer, 0x0001, true, kPeerFull);
  cmds();
  UINT8 u0 = 9;
  tBTM_STATUS r = 0;
  tBTM_PM_PWR_MD s{800, 400, 4, 1, BTM_PM_MD_SNIFF | BTM_PM_MD_FORCE};
  on_btu([&] {
    BTM_PmRegister(BTM_PM_REG_SET | BTM_PM_REG_NOTIF, &u0, pm_cb);
    r = BTM_SetPowerMode(u0, kPeer, &s);
  });
  EXPECT_EQ(r, BTM_CMD_STARTED);
  command_status(0x01, 0x0803);
  EXPECT_EQ(g_events, (std::vector<std::string>{"pm ev=6 val=0 hci=0x01"}));
  UINT8 mode = 9;
  on_btu([&] {
    BTM_ReadPowerMode(kPeer, &mode);
    r = BTM_SetPowerMode(u0, kPeer, &s);
  });
  EXPECT_EQ(mode, BTM_PM_MD_ACTIVE);
  EXPECT_EQ(r, BTM_CMD_STARTED);
  // SSR parameters on a parked link wait for the next sniff request.
  event(0x14, {0x00, 0x01, 0x00, 0x03, 0x10, 0x00});
  on_btu([&] { r = BTM_SetSsrParams(kPeer, 10, 20, 30); });
  EXPECT_EQ(r, BTM_CMD_STORED);
}
