// Device Identification records (local and discovered) and the device manager's discovery
// helpers: the EIR skip, searches over the inquiry database, the simple RFCOMM records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "btm_disc_api.h"
#include "btm_link_int.h"
#include "sdp_fixture.h"

namespace sdp_test {
namespace {

using kit::unhex;
namespace sp = sdp_peer;

// Builds a local record in which only the primary flag and the description vary. Fields not set
// here stay zero, so the client URL is an empty string.
tSDP_DI_RECORD di(bool primary, const std::string &desc) {
  tSDP_DI_RECORD r{};
  r.vendor = 0x000F;
  r.vendor_id_source = 1;
  r.product = 0x1234;
  r.version = 0x0100;
  r.primary_record = primary ? TRUE : FALSE;
  // Copies at most the size of the field. A description that fills it leaves no terminator, which
  // the 100-character case below relies on; strcpy would write past the field instead.
  std::memcpy(r.service_description, desc.data(), std::min(desc.size(), sizeof(r.service_description)));
  std::strcpy(r.documentation_url, "http://doc");
  return r;
}

class SdpDi : public SdpTest {};

TEST_F(SdpDi, LocalRecords) {
  tSDP_DI_GET_RECORD got{};
  UINT32 h = 0;
  EXPECT_EQ(SDP_GetLocalDiRecord(&got, &h), SDP_NO_DI_RECORD_FOUND);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(SDP_SetLocalDiRecord(nullptr, &h), SDP_ILLEGAL_PARAMETER);

  tSDP_DI_RECORD r = di(true, "phone");
  UINT32 h1 = 0, h2 = 0, h3 = 0;
  ASSERT_EQ(SDP_SetLocalDiRecord(&r, &h1), SDP_SUCCESS);
  ASSERT_EQ(SDP_SetLocalDiRecord(&r, &h2), SDP_SUCCESS);  // the primary record again: reused
  EXPECT_EQ(h1, h2);
  EXPECT_EQ(sdp_cb.server_db.num_records, 1);
  tSDP_DI_RECORD second = di(false, "other");
  ASSERT_EQ(SDP_SetLocalDiRecord(&second, &h3), SDP_SUCCESS);
  EXPECT_NE(h3, h1);

  // Cleared so that the comparison with h1 shows the handle was written by this call.
  h = 0;
  ASSERT_EQ(SDP_GetLocalDiRecord(&got, &h), SDP_SUCCESS);
  EXPECT_EQ(h, h1);
  EXPECT_EQ(got.spec_id, 0x0103);
  EXPECT_EQ(got.rec.vendor, 0x000F);
  EXPECT_EQ(got.rec.vendor_id_source, 1);
  EXPECT_EQ(got.rec.product, 0x1234);
  EXPECT_EQ(got.rec.version, 0x0100);
  EXPECT_EQ(got.rec.primary_record, TRUE);
  EXPECT_STREQ(got.rec.service_description, "phone");
  EXPECT_STREQ(got.rec.documentation_url, "http://doc");
  EXPECT_STREQ(got.rec.client_executable_url, "");

  // 99 characters fit with the terminator; 100 do not, and the record goes.
  tSDP_DI_RECORD ok = di(false, std::string(99, 'd'));
  EXPECT_EQ(SDP_SetLocalDiRecord(&ok, &h), SDP_SUCCESS);
  // Taken after the 99-character record was added, so the failed registration must bring the count
  // back to exactly this value.
  const UINT16 before = sdp_cb.server_db.num_records;
  tSDP_DI_RECORD bad = di(false, std::string(100, 'd'));
  EXPECT_EQ(SDP_SetLocalDiRecord(&bad, &h), SDP_DI_REG_FAILED);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(sdp_cb.server_db.num_records, before);

  // Deleting the primary record forgets it.
  EXPECT_TRUE(SDP_DeleteRecord(h1));
  // The secondary records still exist, but this call answers only for the primary one and so finds
  // nothing.
  h = 0;
  EXPECT_EQ(SDP_GetLocalDiRecord(&got, &h), SDP_NO_DI_RECORD_FOUND);
}

// The second call must find the record made by the first, not add another. That record also takes
// the role of primary DI record.
TEST_F(SdpDi, ExtensionRecord) {
  EXPECT_TRUE(TVB_ExtCreateRecord());
  EXPECT_TRUE(TVB_ExtCreateRecord());
  ASSERT_EQ(sdp_cb.server_db.num_records, 1);
  const tSDP_RECORD *r = &sdp_cb.server_db.record[0];
  EXPECT_EQ(sdp_cb.server_db.di_primary_handle, r->record_handle);
  const tSDP_ATTRIBUTE *brand = sdp_db_find_attr_in_rec(r, 0x8001, 0x8001);
  ASSERT_NE(brand, nullptr);
  EXPECT_EQ(kit::hex(brand->value_ptr, brand->len), "00 01");
  const tSDP_ATTRIBUTE *browse = sdp_db_find_attr_in_rec(r, 0x0005, 0x0005);
  ASSERT_NE(browse, nullptr);
  // The stored value is the content of the sequence without its header: 0x19 marks a 16-bit UUID,
  // and 0x1002 is the public browse group.
  EXPECT_EQ(kit::hex(browse->value_ptr, browse->len), "19 10 02");
  EXPECT_TRUE(TVB_ExtAddPinCode());
  EXPECT_NE(sdp_db_find_attr_in_rec(r, 0x8002, 0x8002), nullptr);
}

sp::Record di_record(uint32_t handle, bool with_source) {
  std::vector<std::pair<uint16_t, Bytes>> a = {
      {0x0000, sp::u32(handle)},          {0x0001, sp::seq({sp::uuid16(0x1200)})}, {0x000A, sp::url("http://d")},
      {0x0101, sp::text("desc")},         {0x0200, sp::u16(0x0103)},              {0x0201, sp::u16(0x000F)},
      {0x0202, sp::u16(0x1234)},          {0x0203, sp::u16(0x0100)},              {0x0204, sp::boolean(true)}};
  // Without this attribute the record lacks its vendor id source. It has the highest id, so adding
  // it last keeps the list in ascending order.
  if (with_source) a.push_back({0x0205, sp::u16(1)});
  return {handle, sp::attr_list(a)};
}

// Runs a whole DI discovery against a scripted server. discover() returns the status of the call
// itself if the search is refused, otherwise the one the callback reported, or -1 if none came.
class SdpDiPeer : public SdpTest {
 protected:
  // The API takes a plain function pointer, so the callback is static, and so is the status it
  // writes.
  static void cb(UINT16 s) { status_ = s; }
  int discover(const sp::Server &peer) {
    status_ = -1;
    BD_ADDR a;
    std::memcpy(a, kPeer, BD_ADDR_LEN);
    tSDP_STATUS st = 0;
    on_btu([&] { st = SDP_DiDiscover(a, db(), sizeof(mem_), cb); });
    if (st != SDP_SUCCESS) return st;
    const UINT16 cid = sdpu_find_ccb_by_db(db())->connection_id;
    on_btu([&] {
      fake_->connect_cfm(cid, 0);
      fake_->config_ind(cid, cfg(0));
      fake_->config_cfm(cid, cfg(0));
    });
    for (int i = 0; i < 20; ++i) {
      auto sdus = fake_->take_sdus(cid);
      if (sdus.empty()) break;
      for (const Bytes &q : sdus) on_btu([&] { fake_->data(cid, peer.answer(q)); });
    }
    on_btu([&] { fake_->disconnect_cfm(cid, 0); });
    return status_;
  }
  tSDP_DISCOVERY_DB *db() { return reinterpret_cast<tSDP_DISCOVERY_DB *>(mem_); }
  alignas(tSDP_DISCOVERY_DB) UINT8 mem_[3000];
  static int status_;
};
int SdpDiPeer::status_ = -1;

TEST_F(SdpDiPeer, ReadsThePeersRecords) {
  ASSERT_EQ(discover(sp::Server({di_record(0x10000, true)})), SDP_SUCCESS);
  EXPECT_EQ(SDP_GetNumDiRecords(db()), 1);
  tSDP_DI_GET_RECORD got{};
  ASSERT_EQ(SDP_GetDiRecord(1, &got, db()), SDP_SUCCESS);
  EXPECT_EQ(got.spec_id, 0x0103);
  EXPECT_EQ(got.rec.vendor, 0x000F);
  EXPECT_EQ(got.rec.product, 0x1234);
  EXPECT_EQ(got.rec.version, 0x0100);
  EXPECT_EQ(got.rec.vendor_id_source, 1);
  EXPECT_EQ(got.rec.primary_record, TRUE);
  EXPECT_STREQ(got.rec.service_description, "desc");
  EXPECT_STREQ(got.rec.documentation_url, "http://d");
  // Indexes start at 1, so 2 is already past the only record.
  EXPECT_EQ(SDP_GetDiRecord(2, &got, db()), SDP_NO_DI_RECORD_FOUND);

  ASSERT_EQ(discover(sp::Server({di_record(0x10000, false)})), SDP_SUCCESS);
  // Cleared so that the product read below can't be left over from the first discovery.
  got = {};
  EXPECT_EQ(SDP_GetDiRecord(1, &got, db()), SDP_ERR_ATTR_NOT_PRESENT);
  EXPECT_EQ(got.rec.product, 0x1234);  // the others still filled
  // Ten bytes can't hold even the database header, so the discovery fails before any channel is
  // opened.
  EXPECT_EQ(SDP_DiDiscover(kPeer, db(), 10, cb), SDP_DI_DISC_FAILED);
}

// ---- The device manager's discovery helpers

class BtmDisc : public SdpTest {
 protected:
  // Gives every test a freshly initialised discovery database and resets the static results, which
  // outlive a single test.
  void SetUp() override {
    SdpTest::SetUp();
    on_btu([] { btm_discovery_db_init(); });
    status_ = -1;
    calls_ = 0;
  }
  // This callback gets a pointer to the status and not the status itself, so the value is copied
  // out during the call.
  static void cb(void *p) {
    status_ = *static_cast<UINT16 *>(p);
    ++calls_;
  }
  // Adds an inquiry result whose address differs only in its last byte; the tests use that byte to
  // tell devices apart. complete says whether the EIR list names every service, so that a missing
  // UUID really means a missing service.
  static tINQ_DB_ENT *entry(UINT8 last, std::initializer_list<UINT16> eir, bool complete) {
    const BD_ADDR a = {0x00, 0x1B, 0xDC, 0x00, 0x00, last};
    tINQ_DB_ENT *e = btm_inq_db_new(a);
    for (UINT16 u : eir) BTM_AddEirService(e->inq_info.results.eir_uuid, u);
    e->inq_info.results.eir_complete_list = complete ? TRUE : FALSE;
    return e;
  }
  static tSDP_UUID u16(UINT16 v) {
    tSDP_UUID u{};
    u.len = 2;
    u.uu.uuid16 = v;
    return u;
  }
  static int status_, calls_;
};
int BtmDisc::status_ = -1;
int BtmDisc::calls_ = 0;

// A device is skipped only if its list is complete and contains none of the UUIDs asked for. One
// match is enough to search it, and a 128-bit UUID or the default browse group can't be ruled out
// by the list.
TEST_F(BtmDisc, EirDecidesWhoIsSearched) {
  const tSDP_UUID two[] = {u16(0x110B), u16(0x110E)};
  tSDP_UUID wide{};
  wide.len = 16;
  struct Case {
    const char *what;
    std::initializer_list<UINT16> eir;
    bool complete;
    const tSDP_UUID *uuids;
    UINT16 n;
    bool searched;
  } cases[] = {
      {"complete list without both", {0x1101, 0x1105}, true, two, 2, false},
      {"incomplete list", {0x1101}, false, two, 2, true},
      {"complete list with one of them", {0x110E}, true, two, 2, true},
      {"a 128-bit UUID", {0x1101}, true, &wide, 1, true},
      {"the default public browse group", {0x1101}, true, nullptr, 0, true},
  };
  for (const Case &c : cases) {
    on_btu([&] {
      btm_inq_db_reset();
      btm_discovery_db_init();
      // Without UUIDs the parameters set by btm_discovery_db_init stay in force, which is the
      // default case in the table.
      if (c.uuids != nullptr) BTM_SetDiscoveryParams(c.n, c.uuids, 0, nullptr);
      tINQ_DB_ENT *e = entry(1, c.eir, c.complete);
      calls_ = 0;
      status_ = -1;
      // Both ways: over the inquiry database and for the one address.
      for (const UINT8 *addr : {static_cast<const UINT8 *>(nullptr), static_cast<const UINT8 *>(e->inq_info.results.remote_bd_addr)}) {
        EXPECT_EQ(BTM_StartDiscovery(cb, addr), BTM_CMD_STARTED) << c.what;
        if (c.searched) {
          EXPECT_EQ(calls_, 0) << c.what;
          ASSERT_NE(sdpu_find_ccb_by_db(BTM_GetDiscoveryDb()), nullptr) << c.what;
          // The discovery just started is still waiting for its channel, so a second one is turned
          // away.
          EXPECT_EQ(BTM_StartDiscovery(cb, addr), BTM_BUSY);
          SDP_CancelServiceSearch(BTM_GetDiscoveryDb());  // not yet open: ends at once
          EXPECT_EQ(status_, SDP_CANCEL);
        } else {
          // With nobody to search, the callback has already run, with success, by the time
          // BTM_StartDiscovery returns.
          EXPECT_EQ(calls_, 1) << c.what;
          EXPECT_EQ(status_, SDP_SUCCESS) << c.what;
        }
        // The same case runs a second time with the device's address, so its callbacks are counted
        // from zero again.
        calls_ = 0;
      }
    });
  }
  // A device without an inquiry entry is searched; an empty inquiry database is refused.
  on_btu([&] {
    btm_inq_db_reset();
    BTM_SetDiscoveryParams(2, two, 0, nullptr);
    EXPECT_EQ(BTM_StartDiscovery(cb, nullptr), BTM_UNKNOWN_ADDR);
    EXPECT_EQ(calls_, 0);
    EXPECT_EQ(BTM_StartDiscovery(cb, kPeer), BTM_CMD_STARTED);
    EXPECT_NE(sdpu_find_ccb_by_db(BTM_GetDiscoveryDb()), nullptr);
    // A reset ends the discovery with a failure.
    btm_discovery_db_reset();
    EXPECT_EQ(calls_, 1);
    EXPECT_EQ(status_, SDP_CONN_FAILED);
  });
}

// Of three devices, the first lists the service, the second has a complete list without it, and
// the third has an incomplete list. Devices 1 and 3 are searched one after the other, with a
// single callback at the end.
TEST_F(BtmDisc, SearchesEachDeviceThatMayHaveTheService) {
  const tSDP_UUID serial = u16(UUID_SERVCLASS_SERIAL_PORT);
  sp::Server peer({{0x10000, sp::attr_list({{0x0001, sp::seq({sp::uuid128_of(0x1101)})}})}});
  std::vector<UINT16> cids;
  on_btu([&] {
    btm_inq_db_reset();
    entry(1, {0x1101}, true);
    entry(2, {0x1105}, true);  // skipped
    entry(3, {}, false);
    BTM_SetDiscoveryParams(1, &serial, 0, nullptr);
    EXPECT_EQ(BTM_StartDiscovery(cb, nullptr), BTM_CMD_STARTED);
  });
  for (int dev = 0; dev < 3 && calls_ == 0; ++dev) {
    // All the searches share one database, so this lookup finds the channel to the device whose
    // turn it is.
    tCONN_CB *ccb = sdpu_find_ccb_by_db(BTM_GetDiscoveryDb());
    ASSERT_NE(ccb, nullptr);
    cids.push_back(ccb->connection_id);
    const UINT16 cid = ccb->connection_id;
    EXPECT_NE(ccb->device_address[5], 2);
    on_btu([&] {
      fake_->connect_cfm(cid, 0);
      fake_->config_ind(cid, cfg(0));
      fake_->config_cfm(cid, cfg(0));
    });
    for (int i = 0; i < 10; ++i) {
      auto sdus = fake_->take_sdus(cid);
      if (sdus.empty()) break;
      for (const Bytes &q : sdus) on_btu([&] { fake_->data(cid, peer.answer(q)); });
    }
    // Confirming the close ends this device's search. The next pass of the loop then finds a new
    // channel, or calls_ has become 1 and the loop stops.
    on_btu([&] { fake_->disconnect_cfm(cid, 0); });
  }
  EXPECT_EQ(cids.size(), 2u);
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(status_, SDP_SUCCESS);
  // Records of both searched devices accumulate.
  tSDP_DISC_REC *r = BTM_FindService(UUID_SERVCLASS_SERIAL_PORT, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->remote_bd_addr[5], 1);
  r = BTM_FindService(UUID_SERVCLASS_SERIAL_PORT, r);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->remote_bd_addr[5], 3);
  EXPECT_NE(BTM_FindAttribute(0x0001, nullptr), nullptr);
}

// Checks the stored bytes of a simple record. In the protocol list, 35 03 19 01 00 is L2CAP alone,
// and 35 05 19 00 03 08 03 is RFCOMM with the one-byte channel 3.
TEST_F(BtmDisc, SimpleRecords) {
  const Bytes uuid = unhex("00 00 11 01 00 00 10 00 80 00 00 80 5F 9B 34 FB");
  const UINT32 h = BTM_AddSDPRecord(uuid.data(), "Serial Port", 3);
  ASSERT_NE(h, BTM_SDP_BAD_HANDLE);
  const tSDP_RECORD *r = sdp_db_find_record(h);
  ASSERT_NE(r, nullptr);
  auto value = [&](UINT16 id) {
    const tSDP_ATTRIBUTE *a = sdp_db_find_attr_in_rec(r, id, id);
    return a != nullptr ? kit::hex(a->value_ptr, a->len) : std::string("none");
  };
  EXPECT_EQ(value(0x0004), "35 03 19 01 00 35 05 19 00 03 08 03");
  EXPECT_EQ(value(0x0001), "1C " + kit::hex(uuid));
  // Twelve bytes for eleven characters: the terminator is stored as part of the name.
  EXPECT_EQ(value(0x0100), kit::hex(reinterpret_cast<const UINT8 *>("Serial Port"), 12));
  EXPECT_EQ(value(0x0005), "19 10 02");

  // A name that fills the value area: the browse group cannot follow, and the half-built
  // record is not left behind.
  const UINT16 before = sdp_cb.server_db.num_records;
  const std::string long_name(340, 'x');
  EXPECT_EQ(BTM_AddSDPRecord(uuid.data(), long_name.c_str(), 3), BTM_SDP_BAD_HANDLE);
  EXPECT_EQ(sdp_cb.server_db.num_records, before);

  // The bad handle comes back as the result, and no record is removed.
  EXPECT_EQ(BTM_DelSDPRecord(BTM_SDP_BAD_HANDLE), BTM_SDP_BAD_HANDLE);
  EXPECT_EQ(sdp_cb.server_db.num_records, before);
  BTM_AddSDPRecord(uuid.data(), "Another", 4);
  EXPECT_EQ(BTM_DelSDPRecord(h), 1u);
  // Handle 0 stands for all records, which here is only the one named "Another".
  EXPECT_EQ(BTM_DelSDPRecord(0), 1u);
  EXPECT_EQ(sdp_cb.server_db.num_records, 0);
}

}  // namespace
}  // namespace sdp_test
