// Search and service discovery on the BTA rig: the inquiry, the name requests and the SDP
// searches are recording fakes whose completions the test hands back, so each case reads as
// "the stack asks X, the peer answers Y, the application sees Z".
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bta_dm_int.h"
#include "bta_rig.h"
#include "bta_rig_dm.h"
#include "kit_hex.h"
#include "platform_tree.h"

namespace {

using bta_rig::DmFakes;
using bta_rig::Rig;
using V = std::vector<std::string>;

const BD_ADDR kPeer1 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x01};
const BD_ADDR kPeer2 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x02};
const UINT8 kPhone[3] = {0x40, 0x02, 0x0C};
const UINT8 kLimited[3] = {0x40, 0x22, 0x0C};  // limited-discoverable bit set
const std::string kName1 = "BTM_ReadRemoteDeviceName 00 11 22 33 44 01";
const std::string kName2 = "BTM_ReadRemoteDeviceName 00 11 22 33 44 02";
// The trailing space is deliberate: tests append the "uuid=... attrs=..." part directly.
const std::string kSdp1 = "SDP_ServiceSearchAttributeRequest 00 11 22 33 44 01 ";

void sec_cb(tBTA_DM_SEC_EVT, tBTA_DM_SEC *) {}

// Application events go into the same list as the calls recorded by the fakes, so one take() shows
// both in the order they happened. That is how the tests can check that a result is reported
// before the next device is asked. Being a plain function, it reaches the list through the global
// rig pointer, so a Rig must be alive whenever an event arrives.
void search_cb(tBTA_DM_SEARCH_EVT e, tBTA_DM_SEARCH *p) {
  char t[400];
  switch (e) {
    case BTA_DM_INQ_RES_EVT:
      // The strings returned by kit::hex are temporaries that live until the end of the snprintf
      // call, so their c_str() must not be kept beyond it.
      std::snprintf(t, sizeof(t), "INQ_RES %s class=%s limited=%u", kit::hex(p->inq_res.bd_addr, 6).c_str(),
                    kit::hex(p->inq_res.dev_class, 3, "").c_str(), p->inq_res.is_limited);
      break;
    case BTA_DM_INQ_CMPL_EVT: std::snprintf(t, sizeof(t), "INQ_CMPL %u", p->inq_cmpl.num_resps); break;
    case BTA_DM_DISC_RES_EVT:
      std::snprintf(t, sizeof(t), "DISC_RES %s name=%s services=%08X result=%u", kit::hex(p->disc_res.bd_addr, 6).c_str(),
                    reinterpret_cast<const char *>(p->disc_res.bd_name), p->disc_res.services, p->disc_res.result);
      break;
    case BTA_DM_DISC_CMPL_EVT: std::snprintf(t, sizeof(t), "DISC_CMPL"); break;
    case BTA_DM_DI_DISC_CMPL_EVT:
      std::snprintf(t, sizeof(t), "DI_DISC_CMPL num=%u result=%u", p->di_disc.num_record, p->di_disc.result);
      break;
    case BTA_DM_SEARCH_CANCEL_CMPL_EVT: std::snprintf(t, sizeof(t), "SEARCH_CANCEL_CMPL"); break;
    // An event no test expects is still recorded as text, so it breaks the next exact comparison
    // instead of passing unseen.
    default: std::snprintf(t, sizeof(t), "search event %u", e);
  }
  bta_rig::rig->calls.push_back(t);
}

// Everything but the duration is zero. Tests pick different durations to tell which request
// reached the stack, since the recorded call prints it.
tBTM_INQ_PARMS inq(UINT8 duration) {
  tBTM_INQ_PARMS p{};
  p.duration = duration;
  return p;
}

class DmSearch : public ::testing::Test {
 protected:
  // The ten ticks let the work that enabling leaves on a timer happen now, and take() then drops
  // it, so each test starts with an empty list and no late call from start-up.
  void SetUp() override {
    ASSERT_EQ(BTA_EnableBluetooth(sec_cb), 0);
    ASSERT_TRUE(rig_.settle());
    rig_.status(0);
    ASSERT_TRUE(rig_.tick(10));
    rig_.take();
  }
  void TearDown() override {
    ASSERT_TRUE(rig_.settle());
    rig_.on_btu(bta_dm_reset_cb);
    EXPECT_TRUE(rig_.pools_as_found());
  }
  // A search whose inquiry found the peers given; up to the first name request.
  void search(tBTA_SERVICE_MASK services, std::initializer_list<const UINT8 *> peers) {
    // The inquiry results are discarded here, but what inquiry_done() causes is left in the list:
    // callers begin by taking "INQ_CMPL n" and the first name request. A failed ASSERT returns
    // from this helper only, and the calling test goes on.
    const tBTM_INQ_PARMS p = inq(8);
    BTA_DmSearch(&p, services, search_cb);
    ASSERT_TRUE(rig_.settle());
    ASSERT_EQ(rig_.take(), (V{"BTM_ClearInqDb", "BTM_StartInquiry duration=8"}));
    for (const UINT8 *bd : peers) dm_.found(bd, kPhone);
    rig_.take();
    dm_.inquiry_done(static_cast<UINT8>(peers.size()));
  }
  void step_name(const std::string &name) { dm_.name(name); }
  void step_sdp(UINT16 result = SDP_SUCCESS) { dm_.sdp_done(result); }
  PlatformTree tree_;
  Rig rig_;
  DmFakes dm_;
};

// The service mask is 0, so once the inquiry ends only names are requested.
TEST_F(DmSearch, InquiryResultsCarryTheClassAndTheLimitedBit) {
  const tBTM_INQ_PARMS p = inq(4);
  BTA_DmSearch(&p, 0, search_cb);
  ASSERT_TRUE(rig_.settle());
  rig_.take();
  dm_.found(kPeer1, kPhone);
  dm_.found(kPeer2, kLimited);
  EXPECT_EQ(rig_.take(), (V{"INQ_RES 00 11 22 33 44 01 class=40020C limited=0",
                           "INQ_RES 00 11 22 33 44 02 class=40220C limited=1"}));
  dm_.inquiry_done(2);
  EXPECT_EQ(rig_.take(), (V{"INQ_CMPL 2", kName1}));
  // One empty answer for each of the two peers runs the search to its end, so nothing is pending
  // when TearDown checks the pools.
  step_name("");
  step_name("");
  ASSERT_TRUE(rig_.settle());
  rig_.take();
}

// For all services two SDP searches run in turn. The first asks for 0x1200 alone with attribute
// 0x8001, and the second asks for UUID 0x0100, the L2CAP protocol, which matches the remaining
// records together. Bit 0 of the result is set only when the 0x1200 record carries 0x8001: with a
// serial port (bit 1) that gives 3, without the attribute 2.
TEST_F(DmSearch, AnAllServicesSearchCountsDeviceIdentificationOnlyWithItsMakerAttribute) {
  struct Row {
    const char *name;
    std::vector<DmFakes::Record> records;
    const char *services;
  };
  const Row rows[] = {
      {"0x1200 with 0x8001 and a serial port", {{0x1200, true, 0}, {0x1101, false, 3}}, "00000003"},
      {"0x1200 without 0x8001", {{0x1200, false, 0}, {0x1101, false, 3}}, "00000002"},
      {"hands-free and object push", {{0x111E, false, 2}, {0x1105, false, 9}}, "000000C0"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    dm_.records = r.records;
    dm_.acl_up = true;  // the link is up already: no wait for it after the search
    // The rows share one fixture, so each starts its search with an empty fake inquiry database.
    dm_.inq_db.clear();
    search(BTA_ALL_SERVICE_MASK, {kPeer1});
    EXPECT_EQ(rig_.take(), (V{"INQ_CMPL 1", kName1}));
    step_name("beta-phone");
    EXPECT_EQ(rig_.take(), V{kSdp1 + "uuid=1200 attrs=0001 8001"});
    step_sdp();
    EXPECT_EQ(rig_.take(), V{kSdp1 + "uuid=0100 attrs=0001"}) << "then all records at once";
    step_sdp();
    EXPECT_EQ(rig_.take(), (V{"DISC_RES 00 11 22 33 44 01 name=beta-phone services=" + std::string(r.services) + " result=0",
                             "DISC_CMPL"}));
  }
}

TEST_F(DmSearch, ASearchForNoServicesResolvesNamesOnly) {
  // A discovery that found a service first: its result must not carry over.
  dm_.acl_up = true;
  dm_.records = {{0x1101, false, 3}};
  // A discovery goes straight to the given device: no inquiry is recorded, and only the one UUID
  // is searched for.
  BTA_DmDiscover(kPeer1, 1u << BTA_SPP_SERVICE_ID, search_cb, TRUE);
  ASSERT_TRUE(rig_.settle());
  step_name("one");
  step_sdp();
  ASSERT_TRUE(rig_.settle());
  ASSERT_EQ(rig_.take(), (V{kName1, kSdp1 + "uuid=1101 attrs=0001",
                           "DISC_RES 00 11 22 33 44 01 name=one services=00000002 result=0", "DISC_CMPL"}));
  search(0, {kPeer1, kPeer2});
  EXPECT_EQ(rig_.take(), (V{"INQ_CMPL 2", kName1}));
  step_name("one");
  // No SDP request appears between the name and the result, and the second device's name request
  // follows in the same batch, because there is no link to wait for. The mask is back to 0
  // although the discovery before it left 2.
  EXPECT_EQ(rig_.take(), (V{"DISC_RES 00 11 22 33 44 01 name=one services=00000000 result=0", kName2}));
  step_name("two");
  EXPECT_EQ(rig_.take(), (V{"DISC_RES 00 11 22 33 44 02 name=two services=00000000 result=0", "DISC_CMPL"}));
}

// A search leaves out a peer that lacks the requested service and goes straight to DISC_CMPL. A
// discovery differs: it names one device, and its failure is reported with result=1, as the UUID
// test below shows.
TEST_F(DmSearch, ADeviceWithoutTheServicesAskedForIsNotReported) {
  dm_.acl_up = true;
  dm_.records = {{0x1105, false, 9}};
  search(1u << BTA_SPP_SERVICE_ID, {kPeer1});
  EXPECT_EQ(rig_.take(), (V{"INQ_CMPL 1", kName1}));
  step_name("one");
  EXPECT_EQ(rig_.take(), V{kSdp1 + "uuid=1101 attrs=0001"});
  step_sdp(SDP_NO_RECS_MATCH);
  EXPECT_EQ(rig_.take(), V{"DISC_CMPL"});
}

// When the SDP search itself opened the link, the next device is held back until that link drops
// or a timer runs out. A tick is a tenth of a second here, so 49 ticks are 4.9 s and must show
// nothing, while the 11 after them pass the 5 s mark.
TEST_F(DmSearch, AfterOpeningTheLinkTheNextDeviceWaitsForLinkDownOrFiveSeconds) {
  for (bool link_down : {true, false}) {
    SCOPED_TRACE(link_down ? "link down" : "5 s");
    dm_.inq_db.clear();
    dm_.acl_up = false;  // the SDP search opens the link
    dm_.records = {{0x1101, false, 3}};
    search(1u << BTA_SPP_SERVICE_ID, {kPeer1, kPeer2});
    EXPECT_EQ(rig_.take(), (V{"INQ_CMPL 2", kName1}));
    step_name("one");
    rig_.take();
    step_sdp();
    EXPECT_EQ(rig_.take(), V{"DISC_RES 00 11 22 33 44 01 name=one services=00000002 result=0"})
        << "the second device waits";
    if (link_down) {
      ASSERT_TRUE(rig_.tick(10));
      EXPECT_TRUE(rig_.take().empty());
      // The wait is tied to the device just searched, so a link-down for a different address must
      // not release it.
      dm_.link(kPeer2, false);
      EXPECT_TRUE(rig_.take().empty()) << "another peer's link";
      dm_.link(kPeer1, false);
    } else {
      ASSERT_TRUE(rig_.tick(49));
      EXPECT_TRUE(rig_.take().empty()) << "not before 5 s";
      ASSERT_TRUE(rig_.tick(11));
    }
    EXPECT_EQ(rig_.take(), V{kName2});
    step_name("two");
    rig_.take();
    step_sdp(SDP_CONN_FAILED);
    EXPECT_EQ(rig_.take(), V{"DISC_CMPL"}) << "a failed device with nothing found is not reported";
  }
}

// The result field doubles as a carrier for the channel: channel 3 comes back as 6, a record
// without RFCOMM as 0, and a failure as 1. A nonzero result is therefore not by itself an error;
// the services mask tells the cases apart, being 0 in both failing rows.
TEST_F(DmSearch, DiscoveryOfAUuidCarriesThePeersRfcommChannel) {
  struct Row {
    const char *name;
    UINT8 scn;
    UINT16 sdp;
    bool start;
    const char *result;
  };
  const Row rows[] = {
      {"channel 3", 3, SDP_SUCCESS, true, "services=10000000 result=6"},
      {"a record without RFCOMM", 0, SDP_SUCCESS, true, "services=10000000 result=0"},
      {"the connection fails", 3, SDP_CONN_FAILED, true, "services=00000000 result=1"},
      {"the SDP search cannot start", 3, SDP_SUCCESS, false, "services=00000000 result=1"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    dm_.records = {{0x1101, false, r.scn}};
    dm_.sdp_start = r.start;
    dm_.dev_name = "stored";  // the core stack's name serves when ours is empty
    tSDP_UUID uuid{};
    uuid.len = 2;
    uuid.uu.uuid16 = 0x1101;
    BTA_DmDiscoverUUID(kPeer1, &uuid, search_cb, TRUE);
    ASSERT_TRUE(rig_.settle());
    EXPECT_EQ(rig_.take(), V{kName1});
    // The peer answers with an empty name, so "stored" in the expected result can only come from
    // the fallback.
    step_name("");
    V calls = rig_.take();
    ASSERT_FALSE(calls.empty());
    // Attribute 0x0004 is the protocol descriptor list, which holds the RFCOMM channel. Searches
    // by service mask leave it out and ask for 0x0001 alone.
    EXPECT_EQ(calls[0], kSdp1 + "uuid=1101 attrs=0001 0004");
    calls.erase(calls.begin());
    // If the SDP search cannot start, the result is already in the list and there is no completion
    // to hand back. Otherwise the completion is delivered and its events appended, so both paths
    // end in the same comparison.
    if (r.start) {
      step_sdp(r.sdp);
      for (auto &c : rig_.take()) calls.push_back(c);
    }
    EXPECT_EQ(calls, (V{"DISC_RES 00 11 22 33 44 01 name=stored " + std::string(r.result), "DISC_CMPL"}));
  }
}

TEST_F(DmSearch, OnlyTheLastRequestQueuedDuringACancelRuns) {
  const tBTM_INQ_PARMS p = inq(8), later1 = inq(5), later2 = inq(6);
  BTA_DmSearch(&p, 0, search_cb);
  ASSERT_TRUE(rig_.settle());
  rig_.take();
  // The cancel and two new requests arrive before the cancel completes.
  BTA_DmSearchCancel();
  BTA_DmSearch(&later1, 0, search_cb);
  BTA_DmSearch(&later2, 0, search_cb);
  ASSERT_TRUE(rig_.settle());
  // The new inquiry starts only after the cancel has been reported, and its duration 6 identifies
  // later2: a queued request replaces the one before it, so duration 5 never reaches the stack.
  EXPECT_EQ(rig_.take(), (V{"BTM_CancelInquiry", "SEARCH_CANCEL_CMPL", "BTM_ClearInqDb", "BTM_StartInquiry duration=6"}));
  EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_ACTIVE);
  // A second cancel while cancelling drops what was queued.
  BTA_DmSearchCancel();
  BTA_DmSearch(&later1, 0, search_cb);
  BTA_DmSearchCancel();
  ASSERT_TRUE(rig_.settle());
  // There is one inquiry to cancel but two cancel requests, and each gets its own completion
  // event. No BTM_StartInquiry follows, which shows later1 was dropped.
  EXPECT_EQ(rig_.take(), (V{"BTM_CancelInquiry", "SEARCH_CANCEL_CMPL", "SEARCH_CANCEL_CMPL"}));
  EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_IDLE);
}

// After the first device's SDP search the state machine is only waiting for the link, with no
// inquiry or SDP search running. The cancel therefore completes without any call to the stack.
TEST_F(DmSearch, ACancelWhileWaitingForTheLinkEndsTheSearch) {
  dm_.records = {{0x1101, false, 3}};
  search(1u << BTA_SPP_SERVICE_ID, {kPeer1, kPeer2});
  step_name("one");
  step_sdp();
  rig_.take();
  BTA_DmSearchCancel();
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(rig_.take(), V{"SEARCH_CANCEL_CMPL"});
  EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_IDLE);
  // Sixty ticks pass the 5 s limit. A timer left running would by now have asked for the second
  // device's name.
  ASSERT_TRUE(rig_.tick(60));
  EXPECT_TRUE(rig_.take().empty()) << "the timer went with the search";
}

// The application gets the normal pair of closing events with a count of 0, so it needs no
// separate path for an inquiry that was refused. No name or SDP request is made.
TEST_F(DmSearch, AnInquiryThatDoesNotStartEndsTheSearch) {
  dm_.inq_result = BTM_BUSY;
  const tBTM_INQ_PARMS p = inq(8);
  BTA_DmSearch(&p, BTA_ALL_SERVICE_MASK, search_cb);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(rig_.take(), (V{"BTM_ClearInqDb", "BTM_StartInquiry duration=8", "INQ_CMPL 0", "DISC_CMPL"}));
}

TEST_F(DmSearch, DeviceIdentificationDiscovery) {
  struct Row {
    const char *name;
    tSDP_STATUS start;
    UINT16 result;
    const char *event;
  };
  // A full database counts as success because the records that did fit can be used: the event has
  // num=1 and result=0. Each of the other failures reports num=0 and result=1.
  const Row rows[] = {
      {"one record", SDP_SUCCESS, SDP_SUCCESS, "DI_DISC_CMPL num=1 result=0"},
      {"database full: still counted", SDP_SUCCESS, SDP_DB_FULL, "DI_DISC_CMPL num=1 result=0"},
      {"failed", SDP_SUCCESS, SDP_CONN_FAILED, "DI_DISC_CMPL num=0 result=1"},
      {"not started", SDP_NO_RESOURCES, 0, "DI_DISC_CMPL num=0 result=1"},
  };
  // The raw bytes are used as a tSDP_DISCOVERY_DB, so they need suitable alignment. The buffer
  // sits outside the loop and so outlives each row's completion callback.
  alignas(8) UINT8 db[512];
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    dm_.di_disc_result = r.start;
    dm_.di_records = 1;
    // Success here means only that the request was accepted. The row whose search cannot start
    // returns it too, and learns of the failure from the event.
    EXPECT_EQ(BTA_DmDiDiscover(kPeer1, reinterpret_cast<tSDP_DISCOVERY_DB *>(db), sizeof(db), search_cb), BTA_SUCCESS);
    ASSERT_TRUE(rig_.settle());
    V calls = rig_.take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "SDP_DiDiscover 00 11 22 33 44 01 len=512");
    // After a successful start nothing but the request may be recorded until the callback runs on
    // the BTU side. When the start is refused, the event is already in the same batch, behind the
    // request.
    if (r.start == SDP_SUCCESS) {
      EXPECT_EQ(calls.size(), 1u);
      rig_.on_btu([&] { dm_.di_cb(r.result); });
      calls = rig_.take();
    } else {
      calls.erase(calls.begin());
    }
    EXPECT_EQ(calls, V{r.event});
    EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_IDLE);
  }
}

// Found by fuzzing: a cancel during an SDP search, then a late inquiry completion, left the
// search idle while its SDP search still held the database; the next discovery took a new
// one and the first was lost.
TEST_F(DmSearch, ADiscoveryWaitsForTheDatabaseAnEarlierSdpSearchStillHolds) {
  dm_.acl_up = true;
  search(BTA_ALL_SERVICE_MASK, {kPeer1});
  step_name("one");
  rig_.take();  // the SDP search for 0x1200 runs
  BTA_DmSearchCancel();
  ASSERT_TRUE(rig_.settle());
  // From here the state says idle while p_sdp_db is still in use, so the state alone does not tell
  // whether a new SDP search may begin.
  dm_.inquiry_done(0);  // late: the search goes idle, the SDP search still runs
  EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_IDLE);
  rig_.take();
  BTA_DmDiscover(kPeer1, 1u << BTA_SPP_SERVICE_ID, search_cb, TRUE);
  ASSERT_TRUE(rig_.settle());
  V calls = rig_.take();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "DISC_CMPL");
  // The discovery fails at once with result=1 and still ends in DISC_CMPL, so the application is
  // not left waiting for the older search.
  EXPECT_EQ(calls[calls.size() - 2], "DISC_RES 00 11 22 33 44 01 name= services=00000000 result=1")
      << "no second SDP search over a database in use";
  step_sdp();  // the first search ends: its database goes back
  ASSERT_TRUE(rig_.settle());
  // The completion of the cancelled search still has to release its database, even though the
  // state is idle and nobody waits for its result.
  EXPECT_EQ(bta_dm_search_cb.p_sdp_db, nullptr);
}

}  // namespace
