/*
 * Checks a scripted access check that answers the security manager's calls by granting, holding or
 * refusing them. Requests go in through btm_sec_mx_access_request, and results come back through a
 * callback that collects them in an Answers object. A held request gets its result only when the
 * test calls answer(), and a log of the calls is compared at the end.
 */
#include "fake_mx_access.h"

#include <gtest/gtest.h>

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x55, 0x01};
const BD_ADDR kOther = {0x00, 0x1B, 0xDC, 0x0F, 0x55, 0x02};

struct Answers {
  std::vector<int> results;
  // Static so that it fits a plain function pointer; ref brings the object back.
  static void cb(BD_ADDR, void *ref, UINT8 result) { static_cast<Answers *>(ref)->results.push_back(result); }
};

// The multiplexers reach the scripted check through the security manager's own entry points.
TEST(FakeMxAccess, GrantsHoldsAndRefusesThroughTheSecurityManagersEntryPoints) {
  kit::FakeMxAccess mx;
  Answers a;
  EXPECT_EQ(btm_sec_mx_access_request(kPeer, 3, TRUE, BTM_SEC_PROTO_RFCOMM, 2, Answers::cb, &a), BTM_SUCCESS);
  // A granted request is answered before the call returns.
  EXPECT_EQ(a.results, std::vector<int>{BTM_SUCCESS});

  mx.set_mode(kit::FakeMxAccess::Mode::kHold);
  EXPECT_EQ(btm_sec_mx_access_request(kPeer, 3, FALSE, BTM_SEC_PROTO_RFCOMM, 4, Answers::cb, &a), BTM_CMD_STARTED);
  EXPECT_EQ(mx.held(), 1u);
  EXPECT_TRUE(mx.answer(BTM_SUCCESS));
  // The one held check was already answered, so nothing is left.
  EXPECT_FALSE(mx.answer());

  mx.set_mode(kit::FakeMxAccess::Mode::kRefuse);
  EXPECT_EQ(btm_sec_mx_access_request(kPeer, 3, TRUE, BTM_SEC_PROTO_RFCOMM, 6, Answers::cb, &a), BTM_NOT_AUTHORIZED);
  EXPECT_EQ(a.results, (std::vector<int>{BTM_SUCCESS, BTM_SUCCESS, BTM_NOT_AUTHORIZED}));
  EXPECT_EQ(mx.take_calls(), (std::vector<std::string>{"access orig=1 psm=0x0003 proto=3 chan=2 -> grant",
                                                       "access orig=0 psm=0x0003 proto=3 chan=4 -> hold",
                                                       "access orig=1 psm=0x0003 proto=3 chan=6 -> refuse"}));
}

TEST(FakeMxAccess, AbortDropsOnlyThatPeersHeldChecks) {
  kit::FakeMxAccess mx;
  mx.set_mode(kit::FakeMxAccess::Mode::kHold);
  Answers a;
  btm_sec_mx_access_request(kPeer, 25, TRUE, 0, 0, Answers::cb, &a);
  btm_sec_mx_access_request(kOther, 25, TRUE, 0, 0, Answers::cb, &a);
  btm_sec_abort_access_req(kPeer);
  EXPECT_EQ(mx.held(), 1u);
  EXPECT_TRUE(mx.answer(7));
  // Only kOther's check was left to receive the 7.
  EXPECT_EQ(a.results, std::vector<int>{7});
  EXPECT_EQ(mx.take_calls().back(), "abort");
}

}  // namespace
