// A device's HID record read through the real SDP client from the scripted SDP peer: the
// mask, names, numbers and descriptor of a good record, and the results for no record (12)
// and a record whose descriptor list is not as the profile writes it (13).
#include <cstring>

#include "hid_fixture.h"
#include "sdp_int.h"
#include "sdp_peer.h"

using namespace hid_test;
namespace sp = sdp_peer;

namespace {

// Keeps the callback's arguments after it has returned. The defaults, called false and result
// 0xFFFF, keep a callback that never ran from looking like an answer.
struct SdpResult {
  bool called = false;
  UINT16 result = 0xFFFF;
  UINT16 mask = 0;
  tHID_DEV_SDP_INFO info{};
  std::vector<UINT8> descriptor;
};
SdpResult g_sdp;

// The descriptor bytes are copied out because info carries only a pointer and a length for them.
// With a null info, the info and descriptor in g_sdp keep their defaults.
void sdp_cb(UINT16 result, UINT16 mask, tHID_DEV_SDP_INFO *info) {
  g_sdp.called = true;
  g_sdp.result = result;
  g_sdp.mask = mask;
  if (info != nullptr) {
    g_sdp.info = *info;
    g_sdp.descriptor.assign(info->dscp_info.dsc_list, info->dscp_info.dsc_list + info->dscp_info.dl_len);
  }
}

const sp::Bytes kDescriptor = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0};

// dl goes unchanged into attribute 0x0206, so a caller can spoil the descriptor list while the
// rest of the record stays good. The true booleans 0x0204, 0x0205, 0x0209 and 0x020D and the
// presence of 0x020C account for the five mask bits the good case expects; 0x0208 is false and
// adds none.
std::vector<std::pair<uint16_t, sp::Bytes>> hid_attrs(const sp::Bytes &dl) {
  return {{0x0000, sp::u32(0x10001)},
          {0x0001, sp::seq({sp::uuid16(0x1124)})},
          {0x0100, sp::text("Vex Keyboard with a name longer than the field")},
          {0x0101, sp::text("Keys")},
          {0x0102, sp::text("Vex")},
          {0x0200, sp::u16(0x0100)},
          {0x0201, sp::u16(0x0111)},
          {0x0202, sp::u8(0x40)},
          {0x0203, sp::u8(0x21)},
          {0x0204, sp::boolean(true)},
          {0x0205, sp::boolean(true)},
          {0x0206, dl},
          {0x0208, sp::boolean(false)},
          {0x0209, sp::boolean(true)},
          {0x020C, sp::u16(0x0C80)},
          {0x020D, sp::boolean(true)}};
}

class HidSdpTest : public HidTest {
 protected:
  void SetUp() override {
    HidTest::SetUp();
    g_sdp = SdpResult{};
    on_btu([] { sdp_init(); });
    // Drops the calls recorded so far, because search() takes calls[0] to be the connect request.
    l2_->take_calls();
  }

  // Runs the search against `server` until the HID callback has its answer.
  void search(const sp::Server &server) {
    tHID_STATUS st = 0xFF;
    on_btu([&] { st = HID_HostGetSDPRecord(kDev, reinterpret_cast<tSDP_DISCOVERY_DB *>(db_), sizeof(db_), sdp_cb); });
    // An ASSERT here leaves search() only. The test body goes on, and then compares against
    // whatever g_sdp holds.
    ASSERT_EQ(st, HID_SUCCESS);
    // The first search is still waiting for its channel, so a second one must be turned away
    // without disturbing it.
    on_btu([&] { EXPECT_EQ(HID_HostGetSDPRecord(kDev, reinterpret_cast<tSDP_DISCOVERY_DB *>(db_), sizeof(db_), sdp_cb), HID_ERR_SDP_BUSY); });
    auto calls = l2_->take_calls();
    ASSERT_FALSE(calls.empty());
    unsigned cid = 0;
    // The fake hands out the CID, so it is read back from the recorded call and used for the rest
    // of the exchange.
    ASSERT_EQ(std::sscanf(calls[0].c_str(), "connect psm=0x0001 cid=0x%x", &cid), 1) << calls[0];
    on_btu([&] {
      l2_->connect_cfm(static_cast<UINT16>(cid), 0);
      l2_->config_ind(static_cast<UINT16>(cid), cfg(672));
      l2_->config_cfm(static_cast<UINT16>(cid), cfg(0));
    });
    // An answer may lead the client to send another request, so requests are served until a round
    // brings none. The limit of 20 keeps a client that never stops from hanging the test.
    for (int round = 0; round < 20; ++round) {
      auto reqs = l2_->take_sdus(static_cast<UINT16>(cid));
      if (reqs.empty()) break;
      for (const auto &r : reqs) on_btu([&] { l2_->data(static_cast<UINT16>(cid), server.answer(r)); });
    }
    // The client reports once its channel is closed.
    if (sdpu_find_ccb_by_cid(static_cast<UINT16>(cid)) != nullptr)
      on_btu([&] { l2_->disconnect_cfm(static_cast<UINT16>(cid), 0); });
    ASSERT_TRUE(g_sdp.called);
  }

  // Raw bytes used as a tSDP_DISCOVERY_DB, hence the alignment; sizeof gives the client its full
  // 3000 bytes.
  alignas(tSDP_DISCOVERY_DB) UINT8 db_[3000];
};

}  // namespace

TEST_F(HidSdpTest, RecordGivesMaskNamesNumbersAndDescriptor) {
  sp::Server server({{0x10001, sp::attr_list(hid_attrs(sp::seq({sp::seq({sp::u8(0x22), sp::text(std::string(kDescriptor.begin(), kDescriptor.end()))})})))}});
  search(server);
  EXPECT_EQ(g_sdp.result, HID_SUCCESS);
  EXPECT_EQ(g_sdp.mask, HID_VIRTUAL_CABLE | HID_RECONN_INIT | HID_NORMALLY_CONNECTABLE | HID_BATTERY_POWER |
                            HID_SUP_TOUT_AVLBL);
  EXPECT_STREQ(g_sdp.info.svc_name, "Vex Keyboard with a name longer");  // 31 characters
  EXPECT_STREQ(g_sdp.info.svc_descr, "Keys");
  EXPECT_STREQ(g_sdp.info.prov_name, "Vex");
  EXPECT_EQ(g_sdp.info.rel_num, 0x0100);
  EXPECT_EQ(g_sdp.info.hpars_ver, 0x0111);
  EXPECT_EQ(g_sdp.info.sub_class, 0x40);
  EXPECT_EQ(g_sdp.info.ctry_code, 0x21);
  EXPECT_EQ(g_sdp.info.sup_timeout, 0x0C80);
  EXPECT_EQ(g_sdp.descriptor, kDescriptor);
  // The busy flag is cleared: a second search may start.
  EXPECT_FALSE(hh_cb.sdp_busy);
}

struct BadCase {
  const char *name;
  std::vector<std::pair<uint16_t, sp::Bytes>> attrs;
  UINT16 result;
};
class HidSdpBadTest : public HidSdpTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(HidSdpBadTest, Result) {
  sp::Server server({{0x10001, sp::attr_list(GetParam().attrs)}});
  search(server);
  EXPECT_EQ(g_sdp.result, GetParam().result);
  EXPECT_EQ(g_sdp.mask, 0);
}

// The first row has another service class, 0x1101, so no HID record is found. The other six carry
// 0x1124 and are found, but their descriptor list is absent or malformed.
INSTANTIATE_TEST_SUITE_P(
    Records, HidSdpBadTest,
    ::testing::Values(
        BadCase{"NotAnHidRecord", {{0x0000, sp::u32(0x10001)}, {0x0001, sp::seq({sp::uuid16(0x1101)})}}, HID_ERR_NO_RECORD},
        BadCase{"NoDescriptorList", {{0x0000, sp::u32(0x10001)}, {0x0001, sp::seq({sp::uuid16(0x1124)})}}, HID_ERR_BAD_RECORD},
        BadCase{"DescriptorListText", hid_attrs(sp::text("abc")), HID_ERR_BAD_RECORD},
        BadCase{"DescriptorNotInASequence", hid_attrs(sp::seq({sp::u8(0x22), sp::text("abc")})), HID_ERR_BAD_RECORD},
        BadCase{"DescriptorOnlyType", hid_attrs(sp::seq({sp::seq({sp::u8(0x22)})})), HID_ERR_BAD_RECORD},
        BadCase{"DescriptorNotText", hid_attrs(sp::seq({sp::seq({sp::u8(0x22), sp::u16(5)})})), HID_ERR_BAD_RECORD},
        BadCase{"EmptyDescriptorList", hid_attrs(sp::seq({})), HID_ERR_BAD_RECORD}),
    [](const auto &i) { return std::string(i.param.name); });
