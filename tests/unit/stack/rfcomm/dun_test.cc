// The serial-port profile core: records it writes, read back through the real SDP client
// from a scripted server serving those very bytes; a peer's record without a name; the
// security service ids its ports register; failures reported as 1.
#include <gtest/gtest.h>

#include <cstring>

#include "dun_api.h"
#include "port_fixture.h"
#include "sdp_int.h"
#include "sdp_peer.h"

namespace rfc_test {
namespace {

namespace sp = sdp_peer;

struct Found {
  int calls = 0;
  BOOLEAN found = FALSE;
  UINT8 scn = 0xFF;
  std::string name;
  UINT16 name_len = 0xFFFF;
  UINT16 options = 0xFFFF;
};
Found g_found;
void find_cb(BOOLEAN found, UINT8 scn, char *p_name, UINT16 len, UINT16 options) {
  g_found.calls++;
  g_found.found = found;
  g_found.scn = scn;
  g_found.name.assign(p_name, len);
  g_found.name_len = len;
  g_found.options = options;
}

class Dun : public PortTest {
 public:
  void SetUp() override {
    PortTest::SetUp();
    on_btu([] {
      sdp_init();
      DUN_Init();
    });
    l2c_->take_calls();
    pools_ = pool_free();
    g_found = Found{};
  }
  void TearDown() override {
    on_btu([] {
      for (auto &ccb : sdp_cb.ccb)
        if (ccb.con_state != SDP_STATE_IDLE) sdpu_release_ccb(&ccb);
      SDP_DeleteRecord(0);
    });
    reset_all();
    PortTest::TearDown();
  }
  // The local record's whole attribute list, as the SDP server would send it.
  Bytes read_record(UINT32 handle) {
    UINT8 b[600];
    int len = sizeof(b);
    int r = -1;
    on_btu([&] { r = SDP_ReadRecord(handle, b, &len); });
    // A list under 256 bytes starts one byte in (a one-byte sequence length).
    const UINT8 *p = r == 1 ? b + 1 : b;
    return Bytes(p, p + len);
  }
  // DUN_FindService against a scripted server holding these records.
  void find(UINT16 uuid, const std::vector<sp::Record> &records) {
    sp::Server server(records);
    UINT8 r = 0xFF;
    on_btu([&] { r = DUN_FindService(uuid, kPeer, db_, sizeof(mem_), find_cb); });
    ASSERT_EQ(r, DUN_SUCCESS);
    const UINT16 cid = sdpu_find_ccb_by_db(db_)->connection_id;
    on_btu([&] {
      l2c_->connect_cfm(cid, L2CAP_CONN_OK);
      l2c_->config_ind(cid, cfg(672));
      l2c_->config_cfm(cid, cfg(0));
    });
    for (int i = 0; i < 50; ++i) {
      auto sdus = l2c_->take_sdus(cid);
      if (sdus.empty()) break;
      for (const Bytes &req : sdus) on_btu([&] { l2c_->data(cid, server.answer(req)); });
    }
    if (sdpu_find_ccb_by_cid(cid) != nullptr) on_btu([&] { l2c_->disconnect_cfm(cid, 0); });
  }
  const tSDP_ATTRIBUTE *local_attr(UINT32 handle, UINT16 id) {
    return sdp_db_find_attr_in_rec(sdp_db_find_record(handle), id, id);
  }

  alignas(tSDP_DISCOVERY_DB) UINT8 mem_[3000];
  tSDP_DISCOVERY_DB *db_ = reinterpret_cast<tSDP_DISCOVERY_DB *>(mem_);
};

TEST_F(Dun, RecordsReadBackThroughTheSdpClient) {
  struct Case {
    const char *name;
    UINT16 uuid;
    const char *service_name;
    UINT16 options;
    bool profile_list;
    bool audio_attr;
    UINT16 found_options;
  };
  const Case cases[] = {
      {"serial port", 0x1101, "COM1", 0x0F, false, false, 0},
      {"dial-up", 0x1103, "Dial-up", 0x01, true, true, 0x01},
      {"fax 0x0B", 0x1111, "Fax", 0x0B, true, true, 0x0B},
      {"LAN access", 0x1102, nullptr, 0, true, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    UINT32 handle = 0;
    UINT8 r = 0xFF;
    on_btu([&] {
      handle = SDP_CreateRecord();
      r = DUN_AddRecord(c.uuid, const_cast<char *>(c.service_name), 3, c.options, handle);
    });
    EXPECT_EQ(r, DUN_SUCCESS);
    EXPECT_EQ(local_attr(handle, 0x0009) != nullptr, c.profile_list);
    EXPECT_EQ(local_attr(handle, 0x0305) != nullptr, c.audio_attr);
    if (c.uuid == 0x1111) {
      // Fax with options 0x0B: audio 1, class 1 1, class 2.0 0, class 2 1.
      const UINT16 ids[] = {0x0305, 0x0302, 0x0303, 0x0304};
      const UINT8 want[] = {1, 1, 0, 1};
      for (int i = 0; i < 4; ++i) {
        const tSDP_ATTRIBUTE *a = local_attr(handle, ids[i]);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->type, BOOLEAN_DESC_TYPE);
        EXPECT_EQ(a->value_ptr[0], want[i]) << ids[i];
      }
    }
    g_found = Found{};
    find(c.uuid, {{0x10000, read_record(handle)}});
    EXPECT_EQ(g_found.calls, 1);
    EXPECT_TRUE(g_found.found);
    EXPECT_EQ(g_found.scn, 3);
    // The name as stored: with its terminating NUL.
    const std::string want_name = c.service_name ? std::string(c.service_name, strlen(c.service_name) + 1) : "";
    EXPECT_EQ(g_found.name, want_name);
    EXPECT_EQ(g_found.options, c.found_options);
    on_btu([] { SDP_DeleteRecord(0); });
  }
}

TEST_F(Dun, PeerRecordWithoutANameAndFailedSearches) {
  const Bytes attrs = sp::attr_list({{0x0000, sp::u32(0x10001)},
                                     {0x0001, sp::seq({sp::uuid16(0x1101)})},
                                     {0x0004, sp::seq({sp::seq({sp::uuid16(0x0100)}),
                                                       sp::seq({sp::uuid16(0x0003), sp::u8(9)})})}});
  find(0x1101, {{0x10001, attrs}});
  EXPECT_TRUE(g_found.found);
  EXPECT_EQ(g_found.scn, 9);
  EXPECT_EQ(g_found.name_len, 0);
  EXPECT_EQ(g_found.options, 0);
  // A record of the class without RFCOMM is not found.
  g_found = Found{};
  find(0x1101, {{0x10001, sp::attr_list({{0x0000, sp::u32(0x10001)}, {0x0001, sp::seq({sp::uuid16(0x1101)})}})}});
  EXPECT_EQ(g_found.calls, 1);
  EXPECT_FALSE(g_found.found);
  EXPECT_EQ(g_found.scn, 0);
  // Any other status: nothing found.
  g_found = Found{};
  on_btu([] { dun_sdp_cback(0xFFF1); });
  EXPECT_FALSE(g_found.found);
  EXPECT_EQ(g_found.name_len, 0);
  // A database too small to set up: 1, no search.
  on_btu([&] { EXPECT_EQ(DUN_FindService(0x1101, kPeer, db_, 100, find_cb), DUN_FAIL); });
}

TEST_F(Dun, PortsRegisterTheClassSecurityId) {
  struct Case {
    UINT16 uuid;
    bool listen;
    UINT8 scn;
    UINT8 service_id;
  };
  const Case cases[] = {{0x1102, false, 4, 1}, {0x1111, false, 5, 11}, {0x1103, true, 6, 3}, {0x1101, true, 7, 1},
                        {0x1120, true, 8, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.uuid);
    UINT16 h = 0;
    UINT8 r = 0xFF;
    on_btu([&] {
      r = c.listen ? DUN_Listen(c.uuid, const_cast<char *>("Svc"), c.scn, 0, 0x12, &h, PortUser::mgmt)
                   : DUN_Connect(c.uuid, kPeer, c.scn, 0, 0x12, &h, PortUser::mgmt);
    });
    EXPECT_EQ(r, DUN_SUCCESS);
    EXPECT_NE(h, 0);
    const tBTM_SEC_SERV_REC *rec = nullptr;
    for (const auto &x : btm_cb.serv_recs)
      if ((x.security_flags & BTM_SEC_SERV_IN_USE) && x.psm == 3 && x.mx_proto_id == BTM_SEC_PROTO_RFCOMM &&
          (c.listen ? x.term_chan_id : x.orig_chan_id) == c.scn)
        rec = &x;
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->service_id, c.service_id);
    EXPECT_EQ(port(h)->is_server, c.listen);
    on_btu([&] { EXPECT_EQ(c.listen ? DUN_Shutdown(h) : DUN_Close(h), DUN_SUCCESS); });
  }
  // Two listeners of one class on two channels: each keeps its own record and mask (the
  // second once replaced the first, whose channel then refused every connection).
  UINT16 h3 = 0, h5 = 0;
  on_btu([&] {
    EXPECT_EQ(DUN_Listen(0x1101, const_cast<char *>(""), 3, 0, 0x02, &h3, PortUser::mgmt), DUN_SUCCESS);
    EXPECT_EQ(DUN_Listen(0x1101, const_cast<char *>(""), 5, 0, 0x00, &h5, PortUser::mgmt), DUN_SUCCESS);
  });
  std::vector<std::pair<UINT32, UINT16>> recs;
  for (const auto &x : btm_cb.serv_recs)
    if ((x.security_flags & BTM_SEC_SERV_IN_USE) && x.psm == 3 && x.service_id == 1 && (x.term_chan_id == 3 || x.term_chan_id == 5))
      recs.emplace_back(x.term_chan_id, x.security_flags & BTM_SEC_IN_AUTHENTICATE);
  EXPECT_EQ(recs, (std::vector<std::pair<UINT32, UINT16>>{{3, BTM_SEC_IN_AUTHENTICATE}, {5, 0}}));
  on_btu([&] {
    EXPECT_EQ(DUN_Shutdown(h3), DUN_SUCCESS);
    EXPECT_EQ(DUN_Shutdown(h5), DUN_SUCCESS);
  });
  // A failed port creation is only 1.
  UINT16 h = 0;
  on_btu([&] { EXPECT_EQ(DUN_Connect(0x1101, kPeer, 0, 0, 0, &h, PortUser::mgmt), DUN_FAIL); });
  on_btu([&] { EXPECT_EQ(DUN_Close(0), DUN_FAIL); });
  EXPECT_EQ(DUN_SetTraceLevel(255), 2);
}

}  // namespace
}  // namespace rfc_test
