// A search while audio/video streams run: with avoid-scatternet set, the stream's link is
// first asked for master and the search waits for that switch to end, so that the inquiry
// never turns the phone into a slave of two piconets.
#include "dm_pm_fixture.h"

namespace {

using namespace dm_pm_test;

void search_cb(tBTA_DM_SEARCH_EVT e, tBTA_DM_SEARCH *p) {
  std::string s;
  switch (e) {
    case BTA_DM_INQ_CMPL_EVT: s = "INQ_CMPL " + std::to_string(p->inq_cmpl.num_resps); break;
    case BTA_DM_DISC_CMPL_EVT: s = "DISC_CMPL"; break;
    case BTA_DM_SEARCH_CANCEL_CMPL_EVT: s = "SEARCH_CANCEL_CMPL"; break;
    default: s = "search event " + std::to_string(e); break;
  }
  bta_rig::rig->calls.push_back(s);
}

constexpr tBTA_DM_CFG cfg_with(BOOLEAN avoid_scatter) {
  tBTA_DM_CFG c = {{0x40, 0x02, 0x0C}, 0x000F, 8192, 8000, FALSE};
  c.avoid_scatter = avoid_scatter;
  return c;
}
constexpr tBTA_DM_CFG kAvoid = cfg_with(TRUE), kAllow = cfg_with(FALSE);

class DmSearchRs : public DmPm {
 protected:
  void SetUp() override {
    DmPm::SetUp();
    saved_cfg_ = p_bta_dm_cfg;
    link(kPeer1);
    fakes_.role_change(kPeer1, HCI_ROLE_SLAVE);  // the peer made itself master of the link
    rig_.take();
  }
  void TearDown() override {
    p_bta_dm_cfg = saved_cfg_;
    DmPm::TearDown();
  }
  void stream(bool on) {
    report(on ? bta_sys_busy : bta_sys_idle, BTA_ID_AV, on ? 1 : 0, kPeer1);
    rig_.take();
  }
  V search() {
    tBTM_INQ_PARMS p{};
    p.duration = 8;
    BTA_DmSearch(&p, 0, search_cb);
    EXPECT_TRUE(rig_.settle());
    return calls();
  }
  // The search's and the role switch's calls since the last take().
  V calls() {
    return take({"BTM_SwitchRole", "BTM_SetLinkPolicy", "BTM_ClearInqDb", "BTM_StartInquiry", "INQ_CMPL", "DISC_CMPL",
                 "SEARCH_CANCEL_CMPL"});
  }
  // The inquiry ends with no device found: the search is over.
  void finish() {
    dm_.inquiry_done(0);
    EXPECT_EQ(calls(), (V{"INQ_CMPL 0", "DISC_CMPL"}));
    EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_IDLE);
  }
  const tBTA_DM_CFG *saved_cfg_ = nullptr;
};

const std::string kSwitch = "BTM_SwitchRole " + kA1 + " 0 cb";
const std::string kNoRoleSwitch = "BTM_SetLinkPolicy " + kA1 + " 0x000E";
const V kInquiry = {"BTM_ClearInqDb", "BTM_StartInquiry duration=8"};

TEST_F(DmSearchRs, TheStreamsLinkIsAskedForMasterBeforeASearchOnlyWhenAvoidingAScatternet) {
  struct Row {
    const char *name;
    const tBTA_DM_CFG *cfg;
    bool stream;
    tBTM_STATUS switch_result;
    V calls;
    bool held;
  };
  const Row rows[] = {
      {"switch started: the search waits", &kAvoid, true, BTM_CMD_STARTED, {kSwitch, kNoRoleSwitch}, true},
      {"switch cannot start: the search goes on", &kAvoid, true, BTM_MODE_UNSUPPORTED,
       {kSwitch, kNoRoleSwitch, kInquiry[0], kInquiry[1]}, false},
      {"busy with another switch: the search goes on", &kAvoid, true, BTM_BUSY,
       {kSwitch, kNoRoleSwitch, kInquiry[0], kInquiry[1]}, false},
      {"scatternet allowed", &kAllow, true, BTM_CMD_STARTED, kInquiry, false},
      {"no stream", &kAvoid, false, BTM_CMD_STARTED, kInquiry, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    p_bta_dm_cfg = r.cfg;
    fakes_.switch_result = r.switch_result;
    stream(r.stream);
    EXPECT_EQ(search(), r.calls);
    EXPECT_EQ(bta_dm_cb.rs_event, r.held ? BTA_DM_API_SEARCH_EVT : 0);
    if (r.held) {
      fakes_.switch_done(kPeer1, 0);
      EXPECT_EQ(calls(), kInquiry);
    }
    finish();
    stream(false);
  }
}

// Whatever the switch's outcome (done, refused by the peer, link gone), the held search runs
// once, with its done byte set so that it does not ask again.
TEST_F(DmSearchRs, AHeldSearchRunsWhenTheRoleSwitchEnds) {
  stream(true);
  for (UINT8 hci_status : {UINT8{0x00}, UINT8{0x23}, UINT8{0x02}}) {
    SCOPED_TRACE(int(hci_status));
    EXPECT_EQ(search(), (V{kSwitch, kNoRoleSwitch}));
    EXPECT_FALSE(bta_dm_cb.search_msg.rs_res);
    EXPECT_EQ(search(), V{}) << "a second search meets the running one";
    fakes_.switch_done(kPeer1, hci_status);
    EXPECT_EQ(calls(), kInquiry) << "no second switch";
    EXPECT_TRUE(bta_dm_cb.search_msg.rs_res);
    EXPECT_EQ(bta_dm_cb.rs_event, 0);
    finish();
  }
  EXPECT_TRUE(logged("bta_dm_check_av:1"));
  EXPECT_TRUE(logged("bta_dm_rs_cback:512"));
}

// Nothing runs while the search waits, so its cancel ends it; a late end of the switch (or
// one another caller asked for) starts no search.
TEST_F(DmSearchRs, CancellingAHeldSearchEndsItAndTheLateSwitchStartsNothing) {
  stream(true);
  search();
  BTA_DmSearchCancel();
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(calls(), V{"SEARCH_CANCEL_CMPL"});
  EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_IDLE);
  EXPECT_EQ(bta_dm_cb.rs_event, 0);
  fakes_.switch_done(kPeer1, 0);
  EXPECT_EQ(calls(), V{});
  EXPECT_EQ(search(), (V{kSwitch, kNoRoleSwitch})) << "the next search asks again";
  fakes_.switch_done(kPeer1, 0);
  EXPECT_EQ(calls(), kInquiry);
  finish();
}

}  // namespace
