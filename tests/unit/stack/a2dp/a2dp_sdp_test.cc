// A2DP's service record over the real SDP layer (the kit's fake L2CAP beneath it): the record
// as a peer reads it from our server, and the search against the scripted SDP peer.
#include <gtest/gtest.h>

#include <string>

#include "a2d_int.h"
#include "sdp_fixture.h"

namespace sdp_test {
namespace {

namespace sp = sdp_peer;

std::string nul(const std::string &s) { return s + '\0'; }

// ---- The record

class A2dRecord : public SdpTest {
 protected:
  void SetUp() override {
    SdpTest::SetUp();
    on_btu([] { A2D_Init(); });
  }
  // What a peer's ServiceSearchAttribute for the class reads of our database.
  Bytes peer_reads(UINT16 uuid) {
    const UINT16 cid = open_server(672);
    Bytes rsp = ask(cid, sp::ssa_req(1, sp::seq({sp::uuid16(uuid)}), 0xFFFF, sp::seq({sp::u32(0x0000FFFF)})));
    on_btu([&] { fake_->disconnect_ind(cid, true); });
    return rsp;
  }
};

TEST_F(A2dRecord, AttributesAsAPeerReadsThem) {
  struct Row {
    UINT16 uuid, features;
    const char *service, *provider;
  } rows[] = {{0x110A, 0x000F, "Audio Source", "Vex"}, {0x110B, 0x0000, nullptr, nullptr}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.uuid);
    UINT32 h = 0;
    tA2D_STATUS st = 0xFF;
    on_btu([&] {
      h = SDP_CreateRecord();
      st = A2D_AddRecord(r.uuid, r.service, r.provider, r.features, h);
    });
    ASSERT_EQ(st, A2D_SUCCESS);
    std::vector<std::pair<uint16_t, Bytes>> attrs = {
        {0x0000, sp::u32(h)},
        {0x0001, sp::seq({sp::uuid16(r.uuid)})},
        {0x0004, sp::seq({sp::seq({sp::uuid16(0x0100), sp::u16(0x0019)}), sp::seq({sp::uuid16(0x0019), sp::u16(0x0102)})})},
        {0x0005, sp::seq({sp::uuid16(0x1002)})},
        {0x0009, sp::seq({sp::seq({sp::uuid16(0x110D), sp::u16(0x0102)})})}};
    // Names carry their terminating zero; features 0 add no attribute.
    if (r.service != nullptr) attrs.push_back({0x0100, sp::text(nul(r.service))});
    if (r.provider != nullptr) attrs.push_back({0x0102, sp::text(nul(r.provider))});
    if (r.features != 0) attrs.push_back({0x0311, sp::u16(r.features)});
    // Our server writes each record's list with a two-byte length.
    const Bytes one = sp::attr_list(attrs);
    Bytes rec{0x36, 0x00, static_cast<uint8_t>(one.size() - 2)};
    rec.insert(rec.end(), one.begin() + 2, one.end());
    const Bytes list = sp::seq({rec});
    EXPECT_EQ(hexs(peer_reads(r.uuid)), hexs(sp::attr_rsp(0x07, 1, list)));
    on_btu([&] { SDP_DeleteRecord(h); });
  }
}

TEST_F(A2dRecord, RefusalsAndAFailedAddition) {
  UINT32 h = 0;
  on_btu([&] { h = SDP_CreateRecord(); });
  struct Row {
    UINT16 uuid;
    UINT32 handle;
    tA2D_STATUS want;
  } rows[] = {{0x1101, h, A2D_INVALID_PARAMS}, {0x110A, 0, A2D_INVALID_PARAMS}, {0x110A, h + 0x100, A2D_FAIL}};
  for (const Row &r : rows) {
    tA2D_STATUS st = 0xFF;
    on_btu([&] { st = A2D_AddRecord(r.uuid, "n", "p", 1, r.handle); });
    EXPECT_EQ(st, r.want) << std::hex << r.uuid << " " << r.handle;
  }
  // Another AVDTP version set beforehand is what the record advertises.
  tA2D_STATUS st = 0xFF;
  on_btu([&] {
    a2d_set_avdt_sdp_ver(0x0103);
    st = A2D_AddRecord(0x110B, nullptr, nullptr, 0, h);
  });
  EXPECT_EQ(st, A2D_SUCCESS);
  EXPECT_NE(hexs(peer_reads(0x110B)).find(hexs(sp::seq({sp::uuid16(0x0019), sp::u16(0x0103)}))), std::string::npos);
  on_btu([&] { SDP_DeleteRecord(h); });
}

// ---- The search

bool g_found;
int g_calls;
tA2D_SERVICE g_svc;
std::string g_service, g_provider;  // copied during the call: the pointers go with the database
void found_cb(BOOLEAN found, tA2D_SERVICE *p) {
  g_found = found;
  ++g_calls;
  g_svc = *p;
  g_service = p->p_service_name ? std::string(p->p_service_name, p->service_len) : "";
  g_provider = p->p_provider_name ? std::string(p->p_provider_name, p->provider_len) : "";
}

sp::Record sink(uint32_t handle, const Bytes &features, const Bytes &name) {
  return {handle, sp::attr_list({{0x0000, sp::u32(handle)},
                                 {0x0001, sp::seq({sp::uuid16(0x110B)})},
                                 {0x0004, sp::seq({sp::seq({sp::uuid16(0x0100), sp::u16(0x0019)}),
                                                   sp::seq({sp::uuid16(0x0019), sp::u16(0x0103)})})},
                                 {0x0009, sp::seq({sp::seq({sp::uuid16(0x110D), sp::u16(0x0102)})})},
                                 {0x0100, name},
                                 {0x0102, sp::text("Maker")},
                                 {0x0311, features}})};
}

class A2dFind : public SdpTest {
 protected:
  void SetUp() override {
    SdpTest::SetUp();
    on_btu([] { A2D_Init(); });
    g_found = false;
    g_calls = 0;
    g_svc = {};
    params_ = {sizeof(mem_), 0, reinterpret_cast<tSDP_DISCOVERY_DB *>(mem_), nullptr};
  }
  tA2D_STATUS find(UINT16 uuid, tA2D_SDP_DB_PARAMS *p, tA2D_FIND_CBACK *cb = found_cb) {
    tA2D_STATUS st = 0xFF;
    on_btu([&] { st = A2D_FindService(uuid, kPeer, p, cb); });
    return st;
  }
  // The peer's server answers every request of the running search until it closes.
  std::vector<Bytes> serve(const sp::Server &peer) {
    std::vector<Bytes> reqs;
    tCONN_CB *ccb = sdpu_find_ccb_by_db(params_.p_db);
    if (ccb == nullptr) return reqs;
    const UINT16 cid = ccb->connection_id;
    on_btu([&] {
      fake_->connect_cfm(cid, L2CAP_CONN_OK);
      fake_->config_ind(cid, cfg(672));
      fake_->config_cfm(cid, cfg(0));
    });
    for (int i = 0; i < 50; ++i) {
      auto sdus = fake_->take_sdus(cid);
      if (sdus.empty()) break;
      for (const Bytes &req : sdus) {
        reqs.push_back(req);
        on_btu([&] { fake_->data(cid, peer.answer(req)); });
      }
    }
    if (sdpu_find_ccb_by_cid(cid) != nullptr) on_btu([&] { fake_->disconnect_cfm(cid, 0); });
    return reqs;
  }
  alignas(8) UINT8 mem_[2000];
  tA2D_SDP_DB_PARAMS params_;
};

TEST_F(A2dFind, FoundRecordGivesNamesFeaturesAndVersion) {
  ASSERT_EQ(find(0x110B, &params_), A2D_SUCCESS);
  EXPECT_EQ(find(0x110B, &params_), A2D_BUSY);  // one search at a time
  auto reqs = serve(sp::Server({sink(0x10001, sp::u16(0x000F), sp::text(nul("Speaker")))}));
  ASSERT_FALSE(reqs.empty());
  // Without an attribute list the built-in one is asked for (ascending, as the database keeps it).
  const Bytes ids = sp::seq({sp::u16(0x0001), sp::u16(0x0004), sp::u16(0x0009), sp::u16(0x0100), sp::u16(0x0102),
                             sp::u16(0x0311)});
  EXPECT_NE(hexs(reqs[0]).find(hexs(ids)), std::string::npos) << hexs(reqs[0]);
  ASSERT_EQ(g_calls, 1);
  EXPECT_TRUE(g_found);
  EXPECT_EQ(g_service, nul("Speaker"));  // the stored length, terminator and all
  EXPECT_EQ(g_provider, "Maker");        // no terminator sent, none read
  EXPECT_EQ(g_svc.features, 0x000F);
  EXPECT_EQ(g_svc.avdt_version, 0x0103);
  // The search is over: another may start.
  EXPECT_EQ(find(0x110B, &params_), A2D_SUCCESS);
  serve(sp::Server({}));
}

TEST_F(A2dFind, AbsentOrMistypedValuesReadAsZero) {
  struct Row {
    const char *what;
    std::vector<sp::Record> records;
    bool found;
    UINT16 features;
    size_t service_len;
  } rows[] = {
      {"no record", {}, false, 0, 0},
      {"features as u8, name as URL", {sink(0x10001, sp::u8(0x0F), sp::url("x"))}, true, 0, 0},
      {"features as u32", {sink(0x10001, sp::u32(0x0F), sp::text("S"))}, true, 0, 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    g_calls = 0;
    ASSERT_EQ(find(0x110B, &params_), A2D_SUCCESS);
    serve(sp::Server(r.records));
    ASSERT_EQ(g_calls, 1);
    EXPECT_EQ(g_found, r.found);
    EXPECT_EQ(g_svc.features, r.features);
    EXPECT_EQ(g_svc.service_len, r.service_len);
    if (!r.found) {
      EXPECT_EQ(g_svc.avdt_version, 0);
    }
  }
}

TEST_F(A2dFind, RefusedSearches) {
  tA2D_SDP_DB_PARAMS no_db = params_;
  no_db.p_db = nullptr;
  tA2D_SDP_DB_PARAMS tiny = params_;
  tiny.db_len = 8;  // no room for the database's header
  EXPECT_EQ(find(0x1101, &params_), A2D_INVALID_PARAMS);
  EXPECT_EQ(find(0x110A, nullptr), A2D_INVALID_PARAMS);
  EXPECT_EQ(find(0x110A, &no_db), A2D_INVALID_PARAMS);
  EXPECT_EQ(find(0x110A, &params_, nullptr), A2D_INVALID_PARAMS);
  EXPECT_EQ(find(0x110A, &tiny), A2D_FAIL);
  // SDP refusing the search leaves none running.
  fake_->refuse_next_connect();
  EXPECT_EQ(find(0x110A, &params_), A2D_FAIL);
  EXPECT_EQ(a2d_cb.uuid_to_find, 0);
  EXPECT_EQ(g_calls, 0);
}

}  // namespace
}  // namespace sdp_test
