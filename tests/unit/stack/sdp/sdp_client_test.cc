// The SDP client against the scripted peer: searches into the discovery database with
// continuation, the limits on what a peer announces, UUID folding and nesting, a full
// database, and the statuses of every way a channel closes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "sdp_fixture.h"

namespace sdp_test {
namespace {

using kit::unhex;
namespace sp = sdp_peer;

// A stored value longer than 4 bytes runs on past the node's union.
const UINT8 *value_bytes(const tSDP_DISC_ATTR *a) {
  // The offset skips the node's header fields and lands on the first value byte, which lies inside
  // the union. Only bytes below the length in attr_len_type belong to the value, so the tests
  // check that length before they index.
  return reinterpret_cast<const UINT8 *>(a) + offsetof(tSDP_DISC_ATTR, attr_value);
}

// An int rather than a UINT16, so -1 can't equal any status the client reports: it means that no
// callback has come.
int g_status = -1;
int g_calls = 0;
// The search calls take a plain function pointer, which can't carry a test's state, so the result
// goes through the two globals above.
void cmpl(UINT16 status) {
  g_status = status;
  ++g_calls;
}

// A serial-port record: the 128-bit form of 0x1101, L2CAP and RFCOMM on channel scn, a name.
sp::Record serial_record(uint32_t handle, uint8_t scn, const std::string &name = "Serial") {
  // Attribute ids are listed in ascending order, as SDP orders them in an attribute list. The
  // protocol list is a sequence of sequences: L2CAP has no parameter, RFCOMM has the channel as
  // its only one.
  return {handle, sp::attr_list({{0x0000, sp::u32(handle)},
                                 {0x0001, sp::seq({sp::uuid128_of(0x1101)})},
                                 {0x0004, sp::seq({sp::seq({sp::uuid16(0x0100)}), sp::seq({sp::uuid16(0x0003), sp::u8(scn)})})},
                                 {0x0100, sp::text(name)}})};
}

// Fixture that plays the peer's side of a client search. A test prepares db_ with init_db, then
// run() opens the channel through start() and feeds each request the client sends to a peer
// function until the client sends no more. The callback leaves the status in the globals, and the
// records stay in db_ for the test to look up.
class SdpClient : public SdpTest {
 protected:
  // The globals outlive a test, so they are set back here before each one. The base set-up runs
  // first, because init_db already calls into the stack.
  void SetUp() override {
    SdpTest::SetUp();
    g_status = -1;
    g_calls = 0;
    db_ = reinterpret_cast<tSDP_DISCOVERY_DB *>(mem_);
    init_db(sizeof(mem_));
  }
  // A len below sizeof(mem_) makes a small database, as the full-database test does. The search is
  // for one 16-bit UUID, with no attribute filter. ASSERT_TRUE leaves only this helper, not the
  // test that called it.
  void init_db(UINT32 len, UINT16 uuid = UUID_SERVCLASS_SERIAL_PORT) {
    tSDP_UUID u{};
    u.len = 2;
    u.uu.uuid16 = uuid;
    ASSERT_TRUE(SDP_InitDiscoveryDb(db_, len, 1, &u, 0, nullptr));
  }
  // Starts a search and opens its channel; returns the channel id (0: refused).
  UINT16 start(bool attr_search) {
    // Written inside the lambda and read right after it, so on_btu must have run the lambda by the
    // time it returns.
    BOOLEAN ok = FALSE;
    on_btu([&] {
      ok = attr_search ? SDP_ServiceSearchAttributeRequest(kPeer, db_, cmpl) : SDP_ServiceSearchRequest(kPeer, db_, cmpl);
    });
    if (!ok) return 0;
    // The database pointer identifies the search: the control block that holds it also holds the
    // channel id.
    const UINT16 cid = sdpu_find_ccb_by_db(db_)->connection_id;
    // The channel is usable once both directions are configured: the peer's own configuration
    // request arrives, and the client's request is confirmed. Only then does the client send its
    // first request.
    on_btu([&] {
      fake_->connect_cfm(cid, L2CAP_CONN_OK);
      fake_->config_ind(cid, cfg(672));
      fake_->config_cfm(cid, cfg(0));
    });
    return cid;
  }
  // The peer answers every request until the client closes; the close is confirmed.
  int run(const std::function<Bytes(const Bytes &)> &peer, bool attr_search, std::vector<Bytes> *requests = nullptr) {
    // Returns -2 for a search that did not start, -1 for one whose callback never came, and
    // otherwise the status the callback reported.
    const UINT16 cid = start(attr_search);
    if (cid == 0) return -2;
    // The limit on rounds stops a peer that offers continuation without end from hanging the test.
    for (int i = 0; i < 200; ++i) {
      // No new request after an answer means the client is done, with success or failure, and is
      // closing the channel.
      auto sdus = fake_->take_sdus(cid);
      if (sdus.empty()) break;
      for (const Bytes &req : sdus) {
        if (requests != nullptr) requests->push_back(req);
        on_btu([&] { fake_->data(cid, peer(req)); });
      }
    }
    // A control block that still exists is waiting for its close to be confirmed. If it has
    // already gone, there is no channel left to confirm.
    if (sdpu_find_ccb_by_cid(cid) != nullptr) on_btu([&] { fake_->disconnect_cfm(cid, 0); });
    return g_status;
  }
  // Adapts the scripted server to the function form. Capturing the server by reference is enough,
  // because the whole exchange ends before run returns.
  int run(const sp::Server &peer, bool attr_search, std::vector<Bytes> *requests = nullptr) {
    return run([&](const Bytes &r) { return peer.answer(r); }, attr_search, requests);
  }
  int records() const {
    int n = 0;
    for (tSDP_DISC_REC *r = db_->p_first_rec; r != nullptr; r = r->p_next_rec) ++n;
    return n;
  }


 public:
  // The buffer is used as a tSDP_DISCOVERY_DB, so it needs that type's alignment. Records are
  // stored in the same block behind the header.
  alignas(tSDP_DISCOVERY_DB) UINT8 mem_[4000];
  // Public because the lambdas in CloseStatuses reach it through an SdpClient reference, which C++
  // does not allow a derived test class to do with a protected member.
  tSDP_DISCOVERY_DB *db_ = nullptr;
};

// With false the client asks for handles and then for each record's attributes; with true one
// combined request does both. Both ways must leave the same database.
TEST_F(SdpClient, BothSearchesStoreThePeersRecords) {
  sp::Server peer({serial_record(0x10000, 5), serial_record(0x10001, 7, "Second")});
  for (bool attr_search : {false, true}) {
    // Starts each pass with an empty database, so the count of 2 below comes from this search
    // alone.
    init_db(sizeof(mem_));
    EXPECT_EQ(run(peer, attr_search), SDP_SUCCESS) << attr_search;
    EXPECT_EQ(records(), 2);
    // The 128-bit base form of 0x1101 is stored as the 16-bit UUID.
    tSDP_DISC_REC *r = SDP_FindServiceInDb(db_, UUID_SERVCLASS_SERIAL_PORT, nullptr);
    ASSERT_NE(r, nullptr);
    // Channel 5 belongs to the first record, so params[0] also shows that the lookup returned the
    // records in the peer's order.
    tSDP_PROTOCOL_ELEM e{};
    ASSERT_TRUE(SDP_FindProtocolListElemInRec(r, UUID_PROTOCOL_RFCOMM, &e));
    EXPECT_EQ(e.num_params, 1);
    EXPECT_EQ(e.params[0], 5);
    EXPECT_FALSE(SDP_FindProtocolListElemInRec(r, 0x000F, &e));
    // The third argument is the record to continue after, and null starts at the beginning.
    // Continuing after the first record finds the second, and continuing after the second finds
    // nothing.
    ASSERT_NE(SDP_FindServiceInDb(db_, UUID_SERVCLASS_SERIAL_PORT, r), nullptr);
    EXPECT_EQ(SDP_FindServiceInDb(db_, UUID_SERVCLASS_SERIAL_PORT, SDP_FindServiceInDb(db_, 0x1101, r)), nullptr);
    // The name is read with its stored length and not as a C string: its six characters run past
    // the union, and nothing here relies on a terminator.
    tSDP_DISC_ATTR *name = SDP_FindAttributeInRec(r, ATTR_ID_SERVICE_NAME);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(name->attr_value.array), SDP_DISC_ATTR_LEN(name->attr_len_type)),
              "Serial");
    EXPECT_EQ(std::memcmp(r->remote_bd_addr, kPeer, BD_ADDR_LEN), 0);
    EXPECT_NE(SDP_FindAttributeInDb(db_, ATTR_ID_SERVICE_NAME, nullptr), nullptr);
  }
}

// A continuation state may have at most 16 bytes. Sixteen must be echoed correctly over many small
// responses, and one more must end the search.
TEST_F(SdpClient, ContinuationWithTheLongestState) {
  std::vector<sp::Record> recs;
  for (uint32_t i = 0; i < 3; ++i) recs.push_back(serial_record(0x10000 + i, static_cast<uint8_t>(i + 1)));
  sp::Server peer(recs);
  peer.set_bytes_per_pdu(17);
  peer.set_handles_per_pdu(1);
  peer.set_cont_len(16);
  for (bool attr_search : {false, true}) {
    init_db(sizeof(mem_));
    std::vector<Bytes> reqs;
    EXPECT_EQ(run(peer, attr_search, &reqs), SDP_SUCCESS);
    EXPECT_EQ(records(), 3);
    // At one handle per response, three handles take three requests. Each record holds a 17-byte
    // UUID element besides its other attributes, so it needs at least two slices of 17 bytes: nine
    // requests or more for the two-step search.
    EXPECT_GT(reqs.size(), 6u);
    // Transaction ids grow by one per request.
    for (size_t i = 0; i < reqs.size(); ++i) EXPECT_EQ(reqs[i][1] << 8 | reqs[i][2], static_cast<int>(i));
  }
  // One byte over the limit. The list is still cut into slices, so the first response already
  // carries a state that the client must refuse.
  peer.set_cont_len(17);
  init_db(sizeof(mem_));
  EXPECT_EQ(run(peer, true), SDP_INVALID_CONT_STATE);
}

// The peer has 25 records and hands out ten handles at a time, so the limit of 21 is reached in
// the middle of the third batch. The client then sends one attribute request for each handle it
// kept.
TEST_F(SdpClient, KeepsTwentyOneHandles) {
  std::vector<sp::Record> recs;
  for (uint32_t i = 0; i < 25; ++i) recs.push_back({0x10000 + i, sp::attr_list({{0x0000, sp::u32(0x10000 + i)}})});
  sp::Server peer(recs);
  peer.set_handles_per_pdu(10);
  std::vector<Bytes> reqs;
  EXPECT_EQ(run(peer, false, &reqs), SDP_SUCCESS);
  int attr_reqs = 0;
  // The first byte is the PDU id, and 0x04 is a Service Attribute Request. The comparison adds 1
  // or 0.
  for (const Bytes &r : reqs) attr_reqs += r[0] == 0x04;
  EXPECT_EQ(attr_reqs, 21);
  EXPECT_EQ(records(), 21);
  // The request asks for 21 records and 240 attribute bytes.
  EXPECT_EQ(kit::hex(Bytes(reqs[0].begin() + 5, reqs[0].end())), "35 03 19 11 01 00 15 00");
  // An attribute request has a 5-byte header (id, transaction, length) and a 4-byte handle, so the
  // maximum byte count is at offset 9. 00 F0 is 240.
  EXPECT_EQ(kit::hex(Bytes(reqs.back().begin() + 9, reqs.back().begin() + 11)), "00 F0");
}

// The status tells which layer refused the response. Broken framing, such as 64 list bytes
// announced and five sent, gives SDP_GENERIC_ERROR. A bad continuation state or outer sequence
// gives SDP_INVALID_CONT_STATE. A malformed record inside a sound list gives SDP_DB_FULL, the same
// status as a database without room.
TEST_F(SdpClient, WhatThePeerAnnouncesIsBounded) {
  struct Case {
    const char *what;
    bool attr_search;
    // Receives the request, but the cases ignore it and give the same answer each time. The last
    // case depends on this: every answer offers continuation, so the list grows by 240 bytes until
    // 960 + 240 passes the limit.
    std::function<Bytes(const Bytes &)> peer;
    int status;
  } cases[] = {
      {"no records", false, [](const Bytes &) { return sp::ss_rsp(0, 0, {}); }, SDP_NO_RECS_MATCH},
      {"an Error Response", false, [](const Bytes &) { return sp::error_rsp(0, 3); }, SDP_GENERIC_ERROR},
      {"a response of another kind", true, [](const Bytes &) { return sp::ss_rsp(0, 1, {1}); }, SDP_GENERIC_ERROR},
      {"handle count past the PDU", false, [](const Bytes &) { return unhex("03 00 00 00 09 00 05 00 05 00 01 00 00 00"); },
       SDP_GENERIC_ERROR},
      {"byte count past the PDU", true, [](const Bytes &) { return unhex("07 00 00 00 06 00 40 35 02 09 00 00"); },
       SDP_GENERIC_ERROR},
      {"parameter length past the data", true, [](const Bytes &) { return unhex("07 00 00 00 40 00 02"); },
       SDP_GENERIC_ERROR},
      {"continuation state past the PDU", true,
       [](const Bytes &) { return unhex("07 00 00 00 07 00 02 35 00 05 01 02"); }, SDP_INVALID_CONT_STATE},
      {"continuation state of 17 bytes", true, [](const Bytes &) { return sp::attr_rsp(0x07, 0, {0x35}, Bytes(17, 1)); },
       SDP_INVALID_CONT_STATE},
      {"outer element not a sequence", true, [](const Bytes &) { return sp::attr_rsp(0x07, 0, unhex("09 00 01")); },
       SDP_INVALID_CONT_STATE},
      {"outer sequence longer than the list", true, [](const Bytes &) { return sp::attr_rsp(0x07, 0, unhex("35 09 35 00")); },
       SDP_INVALID_CONT_STATE},
      {"record list that is not a sequence", true, [](const Bytes &) { return sp::attr_rsp(0x07, 0, unhex("35 03 09 00 01")); },
       SDP_DB_FULL},
      {"attribute id of 1 byte", true, [](const Bytes &) { return sp::attr_rsp(0x07, 0, unhex("35 06 35 04 08 01 08 01")); },
       SDP_DB_FULL},
      {"value past its record", true, [](const Bytes &) { return sp::attr_rsp(0x07, 0, unhex("35 07 35 05 09 00 01 25 09")); },
       SDP_DB_FULL},
      // Slices of 240 bytes: the fifth would pass 1000 bytes.
      {"list over 1000 bytes", true,
       [](const Bytes &) { return sp::attr_rsp(0x07, 0, Bytes(240, 0x35), {0x00, 0x01}); }, SDP_INVALID_PDU_SIZE},
  };
  for (const Case &c : cases) {
    init_db(sizeof(mem_));
    // Without this, a case whose callback never came would pass on the status of the case before
    // it.
    g_status = -1;
    // The log keeps the lines of earlier cases, so only growth past this count shows that the
    // present case left a trace.
    const size_t lines = tree_.log_lines().size();
    EXPECT_EQ(run(c.peer, c.attr_search), c.status) << c.what;
    EXPECT_GT(tree_.log_lines().size(), lines) << c.what << ": a trace line for the refusal";
  }
}

TEST_F(SdpClient, ValuesAreFoldedAndNestingIsBounded) {
  // Six levels of sequences: the sixth level's content is skipped, the levels above stay.
  Bytes nested = sp::seq({sp::uuid16(0x1234)});
  // The innermost sequence plus five wrappers makes six levels.
  for (int i = 0; i < 5; ++i) nested = sp::seq({nested});
  // A 128-bit UUID on the Bluetooth base shrinks to the shortest form that holds it: 0x110A to 2
  // bytes, 0x0001110A to 4. The 32-bit 0x110B shrinks to 2, and a UUID off the base keeps 16. In
  // the raw elements the upper five bits of the first byte are the type and the lower three the
  // size: 0x2D is type 5, boolean, with a length byte following, and 0x0B is an unsigned integer
  // of 8 bytes.
  sp::Server peer({{0x10000, sp::attr_list({{0x0001, sp::seq({sp::uuid128_of(0x110A), sp::uuid128_of(0x0001110A),
                                                                sp::uuid32(0x0000110B), sp::uuid128(Bytes(16, 0xAB))})},
                                            {0x0300, nested},
                                            {0x0301, sp::boolean(true)},
                                            {0x0302, unhex("2D 02 01 01")},  // a boolean of 2 bytes: skipped
                                            {0x0303, unhex("1D 03 01 02 03")},  // a UUID of 3 bytes: skipped
                                            {0x0304, unhex("0B 01 02 03 04 05 06 07 08")}})}});
  EXPECT_EQ(run(peer, true), SDP_SUCCESS);
  tSDP_DISC_REC *r = db_->p_first_rec;
  ASSERT_NE(r, nullptr);
  // A sequence node holds no data of its own: p_sub_attr points to its first element, and the
  // elements are chained through p_next_attr in the order the peer sent them.
  const tSDP_DISC_ATTR *cls = SDP_FindAttributeInRec(r, 0x0001)->attr_value.p_sub_attr;
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(SDP_DISC_ATTR_LEN(cls->attr_len_type), 2);
  EXPECT_EQ(cls->attr_value.u16, 0x110A);
  cls = cls->p_next_attr;
  EXPECT_EQ(SDP_DISC_ATTR_LEN(cls->attr_len_type), 4);
  EXPECT_EQ(cls->attr_value.u32, 0x0001110Au);
  cls = cls->p_next_attr;
  EXPECT_EQ(SDP_DISC_ATTR_LEN(cls->attr_len_type), 2);
  EXPECT_EQ(cls->attr_value.u16, 0x110B);
  cls = cls->p_next_attr;
  EXPECT_EQ(SDP_DISC_ATTR_LEN(cls->attr_len_type), 16);
  EXPECT_EQ(value_bytes(cls)[15], 0xAB);
  int depth = 0;
  // Goes down through the first child of each level. The break matters because p_sub_attr shares a
  // union with the plain values and is a pointer only in a sequence node.
  for (const tSDP_DISC_ATTR *a = SDP_FindAttributeInRec(r, 0x0300); a != nullptr; a = a->attr_value.p_sub_attr) {
    ++depth;
    if (SDP_DISC_ATTR_TYPE(a->attr_len_type) != DATA_ELE_SEQ_DESC_TYPE) break;
  }
  EXPECT_EQ(depth, 5);  // the attribute and four nested levels
  EXPECT_TRUE(tree_.log_contains("SDP - attr nesting too deep"));
  // The attributes around the malformed ones are stored: a bad length costs only that attribute,
  // not the record or the search.
  EXPECT_NE(SDP_FindAttributeInRec(r, 0x0301), nullptr);
  EXPECT_EQ(SDP_FindAttributeInRec(r, 0x0302), nullptr);
  EXPECT_EQ(SDP_FindAttributeInRec(r, 0x0303), nullptr);
  EXPECT_TRUE(tree_.log_contains("SDP - bad len in boolean attr: 2"));
  EXPECT_TRUE(tree_.log_contains("SDP - bad len in UUID attr: 3"));
  // Eight bytes don't fit the union's integer members, so the value stays as bytes in the order
  // received, and the last one, 0x08, is at index 7.
  const tSDP_DISC_ATTR *wide = SDP_FindAttributeInRec(r, 0x0304);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(SDP_DISC_ATTR_LEN(wide->attr_len_type), 8);
  EXPECT_EQ(value_bytes(wide)[7], 0x08);
}

TEST_F(SdpClient, FullDatabaseKeepsWhatItStored) {
  std::vector<sp::Record> recs;
  for (uint32_t i = 0; i < 4; ++i) recs.push_back(serial_record(0x10000 + i, 3));
  sp::Server peer(recs);
  // The length given here is the limit the client must respect, although mem_ is larger. The 300
  // bytes behind the header are too few for four records.
  init_db(sizeof(tSDP_DISCOVERY_DB) + 300);
  EXPECT_EQ(run(peer, true), SDP_DB_FULL);
  // Not an exact count, since the number of records that fit depends on the node sizes, which vary
  // with the pointer size.
  EXPECT_GE(records(), 1);
  EXPECT_NE(SDP_FindServiceInDb(db_, UUID_SERVCLASS_SERIAL_PORT, nullptr), nullptr);
  EXPECT_TRUE(tree_.log_contains("SDP - DB full"));
}

TEST_F(SdpClient, RawAttributeLists) {
  sp::Server peer({serial_record(0x10000, 5)});
  UINT8 raw[200] = {};
  for (bool attr_search : {false, true}) {
    init_db(sizeof(mem_));
    // SDP_InitDiscoveryDb has no parameter for the raw buffer, so the fields are set directly once
    // the database has been prepared.
    db_->raw_data = raw;
    db_->raw_size = sizeof(raw);
    EXPECT_EQ(run(peer, attr_search), SDP_SUCCESS);
    // In the combined search the peer wraps the record lists in an outer sequence. The raw copy
    // holds the record's own list in both modes, without that wrapper.
    const Bytes list = serial_record(0x10000, 5).attrs;
    // An assertion that stops the test, because the next line reads list.size() bytes out of raw.
    ASSERT_EQ(db_->raw_used, list.size());
    EXPECT_EQ(Bytes(raw, raw + list.size()), list);
  }
}

// Each case starts a search, lets act play the peer or the caller from the pending connection
// onwards, and must end with exactly one callback and no control block left.
TEST_F(SdpClient, CloseStatuses) {
  struct Case {
    const char *what;
    std::function<void(SdpClient &, UINT16)> act;
    int status;
  } cases[] = {
      {"refused for security", [](SdpClient &t, UINT16 c) { t.fake_->connect_cfm(c, 0x05); }, SDP_SECURITY_ERR},
      {"refused for pairing", [](SdpClient &t, UINT16 c) { t.fake_->connect_cfm(c, 0x18); }, SDP_SECURITY_ERR},
      {"rejected", [](SdpClient &t, UINT16 c) { t.fake_->connect_cfm(c, 0x0F); }, SDP_CONN_REJECTED},
      {"no resources", [](SdpClient &t, UINT16 c) { t.fake_->connect_cfm(c, L2CAP_CONN_NO_RESOURCES); },
       SDP_CONN_FAILED},
      {"peer hangs up while configuring",
       [](SdpClient &t, UINT16 c) {
         // The connection is accepted but not yet configured, so no request has gone out when the
         // peer hangs up.
         t.fake_->connect_cfm(c, 0);
         t.fake_->disconnect_ind(c, true);
       },
       SDP_CONN_FAILED},
      // The result is not complete: a failure, not a success.
      {"peer hangs up during the search",
       [](SdpClient &t, UINT16 c) {
         t.fake_->connect_cfm(c, 0);
         t.fake_->config_ind(c, cfg(672));
         t.fake_->config_cfm(c, cfg(0));
         t.fake_->disconnect_ind(c, true);
       },
       SDP_CONN_FAILED},
      {"configuration refused",
       [](SdpClient &t, UINT16 c) {
         // The refusal names no FCR option, so there is nothing to drop and retry. The client
         // closes the channel, and the confirmation of that close ends the search.
         t.fake_->connect_cfm(c, 0);
         t.fake_->config_cfm(c, cfg(0, L2CAP_CFG_UNACCEPTABLE_PARAMS));
         t.fake_->disconnect_cfm(c, 0);
       },
       SDP_CFG_FAILED},
      {"cancelled before the channel is up", [](SdpClient &t, UINT16) { SDP_CancelServiceSearch(t.db_); }, SDP_CANCEL},
      {"cancelled during the search",
       [](SdpClient &t, UINT16 c) {
         t.fake_->connect_cfm(c, 0);
         t.fake_->config_ind(c, cfg(672));
         t.fake_->config_cfm(c, cfg(0));
         SDP_CancelServiceSearch(t.db_);
         // A late response and the peer's own close change nothing.
         t.fake_->data(c, sp::ss_rsp(0, 1, {0x10000}));
         t.fake_->disconnect_ind(c, false);
       },
       SDP_CANCEL},
  };
  for (const Case &c : cases) {
    g_status = -1;
    g_calls = 0;
    UINT16 cid = 0;
    // The assertion leaves only the lambda. act is then skipped and the checks below report the
    // case.
    on_btu([&] {
      ASSERT_TRUE(SDP_ServiceSearchRequest(kPeer, db_, cmpl));
      cid = sdpu_find_ccb_by_db(db_)->connection_id;
      c.act(*this, cid);
    });
    EXPECT_EQ(g_status, c.status) << c.what;
    EXPECT_EQ(g_calls, 1) << c.what;
    // A control block left behind would also use up one of the four there are, and the later cases
    // in this table could not start.
    EXPECT_EQ(sdpu_find_ccb_by_db(db_), nullptr) << c.what;
    // Empties the fake's list of recorded calls, so that nothing from this case is left for the
    // next.
    fake_->take_calls();
  }
  // With no search running on the database, there is nothing to cancel.
  EXPECT_FALSE(SDP_CancelServiceSearch(db_));
}

TEST_F(SdpClient, ConfigurationRetriedWithoutFcr) {
  on_btu([&] { ASSERT_TRUE(SDP_ServiceSearchRequest(kPeer, db_, cmpl)); });
  const UINT16 cid = sdpu_find_ccb_by_db(db_)->connection_id;
  on_btu([&] {
    fake_->connect_cfm(cid, 0);
    // The same refusal as in CloseStatuses, except that it names the FCR option. The client
    // answers with a second configuration request instead of closing.
    tL2CAP_CFG_INFO refused = cfg(0, L2CAP_CFG_UNACCEPTABLE_PARAMS);
    refused.fcr_present = TRUE;
    fake_->config_cfm(cid, refused);
  });
  auto calls = fake_->take_calls();
  int cfg_reqs = 0;
  // rfind with position 0 matches only at the start of the string. The two requests are the first
  // one, sent on connection, and the retry.
  for (const auto &s : calls) cfg_reqs += s.rfind("config_req", 0) == 0;
  EXPECT_EQ(cfg_reqs, 2);
  EXPECT_EQ(g_calls, 0);
}

TEST_F(SdpClient, ResponseLateByThirtySeconds) {
  const UINT16 cid = start(false);
  ASSERT_NE(cid, 0);
  // The channel is open and the first request is out, but the peer stays silent. 31 seconds is
  // just past the 30-second limit.
  seconds(31);
  EXPECT_EQ(g_status, SDP_CONN_FAILED);
  EXPECT_EQ(sdpu_find_ccb_by_db(db_), nullptr);
}

TEST_F(SdpClient, FourChannelsAtMost) {
  // Static because four searches are still open when the test body ends, and their control blocks
  // point to these databases.
  alignas(tSDP_DISCOVERY_DB) static UINT8 more[5][512];
  on_btu([&] {
    for (auto &m : more) {
      auto *db = reinterpret_cast<tSDP_DISCOVERY_DB *>(m);
      ASSERT_TRUE(SDP_InitDiscoveryDb(db, sizeof(m), 0, nullptr, 0, nullptr));
      // True is expected for the first four databases and false for the last, told apart by
      // address.
      EXPECT_EQ(SDP_ServiceSearchRequest(kPeer, db, cmpl), &m != &more[4]);
    }
  });
  EXPECT_TRUE(tree_.log_contains("SDP - no spare CCB for orig"));
}

// Refused are a buffer one byte short of the header, four UUIDs, thirteen attribute ids and a null
// database. The ids of the accepted call are given in descending order and stored ascending, the
// order SDP requires in a request.
TEST_F(SdpClient, DiscoveryDatabaseSetUp) {
  const tSDP_UUID u[4] = {};
  const UINT16 ids[13] = {0x0100, 0x0004, 0x0001};
  EXPECT_FALSE(SDP_InitDiscoveryDb(db_, sizeof(tSDP_DISCOVERY_DB) - 1, 1, u, 0, nullptr));
  EXPECT_FALSE(SDP_InitDiscoveryDb(db_, sizeof(mem_), 4, u, 0, nullptr));
  EXPECT_FALSE(SDP_InitDiscoveryDb(db_, sizeof(mem_), 1, u, 13, ids));
  EXPECT_FALSE(SDP_InitDiscoveryDb(nullptr, sizeof(mem_), 1, u, 0, nullptr));
  ASSERT_TRUE(SDP_InitDiscoveryDb(db_, sizeof(mem_), 1, u, 3, ids));
  EXPECT_EQ(db_->attr_filters[0], 0x0001);
  EXPECT_EQ(db_->attr_filters[1], 0x0004);
  EXPECT_EQ(db_->attr_filters[2], 0x0100);
  // The header is taken out of the buffer first, and the remainder is the room for records.
  EXPECT_EQ(db_->mem_free, sizeof(mem_) - sizeof(tSDP_DISCOVERY_DB));
}

TEST_F(SdpClient, ProfileVersionAndAdditionalProtocols) {
  sp::Server peer({{0x10000, sp::attr_list({{0x0001, sp::seq({sp::uuid16(0x110B)})},
                                            {0x0009, sp::seq({sp::seq({sp::uuid16(0x110D), sp::u16(0x0102)}),
                                                              sp::seq({sp::uuid16(0x1108)})})},
                                            {0x000D, sp::seq({sp::seq({sp::seq({sp::uuid16(0x0100), sp::u16(0x0017)}),
                                                                       sp::seq({sp::uuid16(0x0017), sp::u16(0x0103)})})})}})}});
  // Replaces the serial-port filter from SetUp with the class UUID this record carries.
  init_db(sizeof(mem_), 0x110B);
  ASSERT_EQ(run(peer, true), SDP_SUCCESS);
  tSDP_DISC_REC *r = db_->p_first_rec;
  ASSERT_NE(r, nullptr);
  UINT16 v = 0;
  EXPECT_TRUE(SDP_FindProfileVersionInRec(r, 0x110D, &v));
  EXPECT_EQ(v, 0x0102);
  EXPECT_FALSE(SDP_FindProfileVersionInRec(r, 0x1108, &v));  // the UUID ends its sequence
  tSDP_PROTOCOL_ELEM e{};
  // Attribute 0x000D is a list of protocol lists, one level deeper than attribute 0x0004. The
  // record has no 0x0004, so the ordinary protocol lookup further down must not find the same
  // UUID.
  ASSERT_TRUE(SDP_FindAddProtoListsElemInRec(r, 0x0017, &e));
  EXPECT_EQ(e.num_params, 1);
  EXPECT_EQ(e.params[0], 0x0103);
  EXPECT_FALSE(SDP_FindProtocolListElemInRec(r, 0x0017, &e));
}

// Values above 240 are cut to 240 and smaller ones are kept; the return value is the size in
// force. For the trace level, 0xFF only asks: it returns the current level and leaves it
// unchanged.
TEST_F(SdpClient, Settings) {
  struct Case {
    UINT16 asked, set;
  } cases[] = {{300, 240}, {240, 240}, {241, 240}, {32, 32}};
  for (const Case &c : cases) {
    EXPECT_EQ(sdp_set_max_attr_list_size(c.asked), c.set);
    EXPECT_EQ(sdp_cb.max_attr_list_size, c.set);
  }
  EXPECT_EQ(SDP_SetTraceLevel(4), 4);
  EXPECT_EQ(SDP_SetTraceLevel(0xFF), 4);
}

}  // namespace
}  // namespace sdp_test

namespace sdp_test {
namespace {

TEST_F(SdpClient, HangUpMidSearchKeepsTheRecordsStored) {
  sp::Server peer({serial_record(0x10000, 5), serial_record(0x10001, 6)});
  // Uses the two-step search, where each record has its own request, so the hang-up can fall
  // between two records.
  const UINT16 cid = start(false);
  // The search and the first record's attributes are answered, then the peer hangs up.
  for (int answered = 0; answered < 2;) {
    auto sdus = fake_->take_sdus(cid);
    // Also keeps the loop finite: answered grows only when there is a request to answer.
    ASSERT_FALSE(sdus.empty());
    for (const Bytes &q : sdus) {
      on_btu([&] { fake_->data(cid, peer.answer(q)); });
      ++answered;
    }
  }
  // The client has already asked for the second record at this point, and that request stays
  // unanswered.
  on_btu([&] { fake_->disconnect_ind(cid, true); });
  EXPECT_EQ(g_status, SDP_CONN_FAILED);
  EXPECT_EQ(records(), 1);
  EXPECT_NE(SDP_FindServiceInDb(db_, UUID_SERVCLASS_SERIAL_PORT, nullptr), nullptr);
}

TEST_F(SdpClient, TraceHooksSeeBothDirections) {
  ZOR_SetProtocolTrace(3);
  sp::Server peer({serial_record(0x10000, 5)});
  // Twenty bytes per response split the list over several PDUs, which the check for the full list
  // needs.
  peer.set_bytes_per_pdu(20);
  EXPECT_EQ(run(peer, true), SDP_SUCCESS);
  // The client search has traced one side; a request to the local server now goes through the
  // other.
  const UINT16 cid = open_server(256);
  ask(cid, sp::ss_req(1, unhex("35 03 19 11 01"), 5));
  // Switched off before the checks, so that the trace setting doesn't stay on after this test.
  ZOR_SetProtocolTrace(0);
  EXPECT_TRUE(tree_.log_contains("Sent SDP message.  PDU Id:"));
  EXPECT_TRUE(tree_.log_contains("Rcvd SDP message.  PDU Id:"));
  EXPECT_TRUE(tree_.log_contains("Full Attribute List:"));  // the list took several PDUs
}

}  // namespace
}  // namespace sdp_test

namespace sdp_test {
namespace {

// Every prefix of a good search-attribute response, its parameter length made to match,
// ends the search with one status; only the whole response succeeds.
TEST_F(SdpClient, EveryPrefixOfAResponseEndsTheSearch) {
  const Bytes list = sp::seq_of(serial_record(0x10000, 5).attrs);
  const Bytes full = sp::attr_rsp(0x07, 0, list);
  // Runs from the empty PDU up to and including the whole response.
  for (size_t n = 0; n <= full.size(); ++n) {
    Bytes cut(full.begin(), full.begin() + static_cast<long>(n));
    // The header has 5 bytes, with the parameter length in bytes 3 and 4, high byte first. A
    // 12-byte prefix gets the length 7. Shorter prefixes have no complete length field to correct.
    if (n >= 5) {
      cut[3] = static_cast<UINT8>((n - 5) >> 8);
      cut[4] = static_cast<UINT8>(n - 5);
    }
    init_db(sizeof(mem_));
    g_status = -1;
    g_calls = 0;
    const UINT16 cid = start(true);
    // Discards the client's request, because the answer below goes straight to the response
    // handler and not through the fake.
    fake_->take_sdus(cid);
    // Allocated to the exact size, so a read past the prefix leaves the allocation, where a memory
    // checker can see it. The buffer belongs to mem and is released at the end of the pass; the
    // handler must not free it.
    std::unique_ptr<UINT8[]> mem(new UINT8[sizeof(BT_HDR) + cut.size()]);
    auto *b = reinterpret_cast<BT_HDR *>(mem.get());
    b->offset = 0;
    b->len = static_cast<UINT16>(cut.size());
    std::copy(cut.begin(), cut.end(), b->data);
    on_btu([&] { sdp_disc_server_rsp(sdpu_find_ccb_by_cid(cid), b); });
    if (sdpu_find_ccb_by_cid(cid) != nullptr) on_btu([&] { fake_->disconnect_cfm(cid, 0); });
    EXPECT_EQ(g_calls, 1) << n;
    // Compares two truth values: success for the full length and for no other.
    EXPECT_EQ(g_status == SDP_SUCCESS, n == full.size()) << n << " status " << g_status;
  }
}

}  // namespace
}  // namespace sdp_test
