// The printing client's imaging path on the BTA rig: the real imaging client and server
// modules under it over a recording fake of the imaging core's calls, the client's search
// over the recording fake of its ops table; the core's events go in through the modules'
// callbacks as the core would give them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bi_fake.h"
#include "bta_bi_int.h"
#include "bta_pr_int.h"
#include "bta_rig.h"
#include "obx_api.h"
#include "platform_tree.h"
#include "pr_fake.h"

namespace {

using V = std::vector<std::string>;
V events;
const BD_ADDR kPrinter = {0x00, 0x1B, 0xDC, 0x0F, 0x02, 0x03};

std::string fmt(const char *f, unsigned a = 0, unsigned b = 0, unsigned c = 0) {
  char s[300];
  snprintf(s, sizeof s, f, a, b, c);
  return s;
}

void cback(tBTA_PR_EVT evt, tBTA_PR *p) {
  switch (evt) {
    case BTA_PR_ENABLE_EVT: return;
    case BTA_PR_OPEN_EVT: events.push_back(fmt("open %u", p->service)); break;
    case BTA_PR_CLOSE_EVT: events.push_back(fmt("close %u", p->status)); break;
    case BTA_PR_AUTH_EVT: events.push_back(fmt("auth uid=%u", p->auth.userid_required)); break;
    case BTA_PR_PROGRESS_EVT: events.push_back(fmt("progress %u/%u", p->prog.bytes, p->prog.obj_size)); break;
    case BTA_PR_THUMBNAIL_EVT: events.push_back(std::string("thumbnail ") + p->p_name); break;
    case BTA_PR_PARTIAL_IMAGE_EVT: events.push_back(std::string("partial ") + p->p_name); break;
    case BTA_PR_GETCAPS_EVT: {
      auto *c = static_cast<const tBIP_IMAGING_CAPS *>(p->caps.p_bi_caps);
      events.push_back(fmt("caps svc=0x%X bip=0x%X formats=%u", p->caps.services, p->caps.bi_features,
                           c ? c->num_img_fmts : 0));
      break;
    }
    default: events.push_back(fmt("event %u", evt)); break;
  }
}
void other_user(UINT8, tBTA_BIC *) {}

pr_rig::Record bip_record(UINT16 features) {
  pr_rig::Record r{0x111B, 11, 0, {}};
  r.attrs[0x0311] = pr_rig::Attr{UINT_DESC_TYPE, {static_cast<UINT8>(features), static_cast<UINT8>(features >> 8)}};
  return r;
}
pr_rig::Record opp_record() {
  pr_rig::Record r{0x1105, 9, 0, {}};
  r.attrs[0x0303] = pr_rig::Attr{DATA_ELE_SEQ_DESC_TYPE, {0xFF}};
  return r;
}

class PrImaging : public ::testing::Test {
 protected:
  void SetUp() override {
    events.clear();
    tree_.write_file("/data/a.jpg", "\xFF\xD8\xFF\xE0 jpeg");
    tree_.write_file("/data/order.dpof", "[HDR]\n");
    fake_.set_records({bip_record(0x21), opp_record()});
    btu([] {
      BTA_BicInit();
      BIP_Init();
      BTA_PrEnable(0x12, cback, 3);
    });
  }
  void TearDown() override {
    btu([] { BTA_PrDisable(); });
    btu([] {
      if (bta_bic_cb.state != BTA_BIC_NONE_ST && bta_bic_cb.state != BTA_BIC_IDLE_ST)
        bta_bic_ip_cback(BIP_IP_CLOSE_EVT, nullptr, BIP_SUCCESS);
    });
    rig_.settle();
    btu([] {
      for (UINT8 i = 0; i < BTA_BIC_MAX_USERS; i++)
        if (bta_bic_cb.users[i].p_cback != nullptr) BTA_BicDeRegister(i);
    });
    rig_.settle();
    btu([] { bta_sys_deregister(BTA_ID_BIC); });
    EXPECT_FALSE(bta_pr_cb.enabled);
    EXPECT_TRUE(rig_.pools_as_found());
  }
  void btu(const std::function<void()> &fn) { rig_.on_btu(fn); }
  void ip(UINT8 evt, void *data = nullptr, tBIP_STATUS st = BIP_SUCCESS) {
    btu([&] { bta_bic_ip_cback(evt, data, st); });
  }
  void is(UINT8 evt, void *data = nullptr) {
    btu([&] { bta_bi_is_cback(evt, data, BIP_SUCCESS); });
  }
  void sdp_done() {
    ASSERT_NE(fake_.sdp_cb, nullptr);
    tSDP_DISC_CMPL_CB *cb = fake_.sdp_cb;
    fake_.sdp_cb = nullptr;
    btu([&] { cb(SDP_SUCCESS); });
  }
  V take(V &v) {
    V r;
    r.swap(v);
    return r;
  }
  // The initiator started and connected.
  void connect() {
    UINT8 h = BIP_HANDLE_IP;
    ip(BIP_IP_START_EVT, &h);
    ip(BIP_IP_CONN_EVT, const_cast<UINT8 *>(kPrinter));
  }
  void put_rsp(UINT8 code, const char *handle = "") {
    tBIP_PUT_RSP_EVT r = pr_rig::BiFake::put_rsp(code, handle);
    ip(BIP_IP_PUT_RSP_EVT, &r);
  }
  // An image print over imaging up to the image's put.
  void image_put(UINT32 mask = BTA_PR_BIP_SERVICE_MASK) {
    tBTA_PR_IMAGE_PARMS img{};
    img.width = 640, img.height = 480, img.encoding = BTA_PR_IMG_JPEG;
    btu([&] { BTA_PrPrint(kPrinter, mask, BTA_PR_IMAGE_FMT, nullptr, "/data/a.jpg", &img, nullptr); });
    sdp_done();
    ASSERT_EQ(bi_.take(), V{"start_initiator service=1 scn=11 sec=0x12"});
    connect();
    ASSERT_EQ(take(events), V{"open 13"});
    ASSERT_EQ(bi_.take(), V{"put op=0x80 /data/a.jpg JPEG 640x480"});
  }

  PlatformTree tree_;
  bta_rig::Rig rig_;
  pr_rig::BiFake bi_;
  pr_rig::PrFake fake_;
};

// The image goes with its descriptor; the printer's thumbnail request is answered with the
// path and the handle it gave; the put's answer decides the close.
TEST_F(PrImaging, ImagePushThumbnailAndThePutsAnswer) {
  const struct {
    UINT8 rsp;
    const char *close;
  } cases[] = {{OBX_RSP_OK, "close 0"}, {OBX_RSP_FORBIDDEN, "close 1"}, {OBX_RSP_INTERNAL_SERVER_ERROR, "close 1"}};
  bool first = true;
  for (const auto &c : cases) {
    image_put();
    if (first) {
      put_rsp(OBX_RSP_PARTIAL_CONTENT, "1000001");
      EXPECT_EQ(take(events), V{"thumbnail 1000001"});
      EXPECT_EQ(bi_.take(), V{"put op=0x81 /data/a.jpg 1000001"});
      first = false;
    }
    put_rsp(c.rsp);
    EXPECT_EQ(bi_.take(), V{"stop_initiator"}) << int(c.rsp);
    ip(BIP_IP_CLOSE_EVT);
    EXPECT_EQ(take(events), V{c.close}) << int(c.rsp);
    EXPECT_EQ(bta_pr_cb.state, BTA_PR_IDLE_ST);
    EXPECT_EQ(bta_pr_cb.bic_handle, BTA_PR_BIC_NONE);
    EXPECT_EQ(bta_pr_cb.p_image, nullptr);
  }
}

// A DPOF order: the referenced-object server runs beside the initiator; after the start-print
// answer the connection stays until the printer closes the object channel. The partial-image
// answer goes with its path (0x20) or as Not Found; a late answer in IDLE is dropped.
TEST_F(PrImaging, DpofOrderServesPartialImagesUntilThePrinterCloses) {
  btu([] { BTA_PrPrint(kPrinter, BTA_PR_BIP_SERVICE_MASK, BTA_PR_DPOF_FMT, nullptr, "/data/order.dpof", nullptr, nullptr); });
  sdp_done();
  EXPECT_EQ(bi_.take(), (V{"start_initiator service=3 scn=11 sec=0x12", "start_ref service=7"}));
  connect();
  UINT8 is_h = BIP_HANDLE_IS;
  is(BIP_RP_START_EVT, &is_h);
  EXPECT_EQ(take(events), V{"open 13"});
  EXPECT_EQ(bta_pr_cb.bis_handle, BTA_BIS_HANDLE_IS);
  EXPECT_EQ(bi_.take(), V{"put op=0x85 /data/order.dpof"});
  put_rsp(OBX_RSP_OK);
  EXPECT_TRUE(bi_.take().empty()) << "the printer now fetches the images";
  EXPECT_EQ(bta_pr_cb.state, BTA_PR_W4_CONN_ST);

  is(BIP_RP_CONN_EVT, const_cast<UINT8 *>(kPrinter));
  tBIP_PARTIAL_REQ_EVT req{};
  strcpy(req.img_name, "a.jpg");
  req.len = 0xFFFFFFFF;
  is(14, &req);
  EXPECT_EQ(take(events), V{"partial a.jpg"});
  btu([] { BTA_PrPartialImageRsp("/data/a.jpg"); });
  EXPECT_EQ(bi_.take(), V{"get_response op=7 rsp=0x20 /data/a.jpg"});
  is(14, &req);
  take(events);
  btu([] { BTA_PrPartialImageRsp(nullptr); });
  EXPECT_EQ(bi_.take(), V{"get_response op=7 rsp=0x44 "});

  // A print request that arrives now takes the W4_CONN row, but is no partial-image answer.
  btu([] { BTA_PrPrint(kPrinter, BTA_PR_BIP_SERVICE_MASK, BTA_PR_IMAGE_FMT, nullptr, "/data/a.jpg", nullptr, nullptr); });
  EXPECT_TRUE(bi_.take().empty());

  is(BIP_RP_CLOSE_EVT);
  EXPECT_EQ(bi_.take(), V{"stop_initiator"});
  ip(BIP_IP_CLOSE_EVT);
  EXPECT_EQ(bi_.take(), V{"stop_ref"});
  EXPECT_EQ(take(events), V{"close 0"});
  btu([] { BTA_PrPartialImageRsp("/data/a.jpg"); });
  EXPECT_TRUE(bi_.take().empty()) << "a late answer in IDLE";
}

// Capabilities: a printer offering advanced printing (0x20) is read through it, one without
// only through image push; the record taken reaches the report.
TEST_F(PrImaging, CapabilitiesThroughTheServiceTheFeaturesOffer) {
  const struct {
    UINT16 features;
    const char *start;
  } cases[] = {{0x21, "start_initiator service=3 scn=11 sec=0x12"}, {0x01, "start_initiator service=1 scn=11 sec=0x12"}};
  for (const auto &c : cases) {
    fake_.set_records({bip_record(c.features)});
    btu([] { BTA_PrGetCaps(kPrinter, BTA_PR_BIP_SERVICE_MASK); });
    sdp_done();
    V got = bi_.take();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], c.start);
    connect();
    if (c.features & 0x20) {
      UINT8 is_h = BIP_HANDLE_IS;
      is(BIP_RP_START_EVT, &is_h);
    }
    EXPECT_EQ(take(events), V{"open 13"});
    EXPECT_EQ(bi_.take(), V{"get op=1"});
    tBIP_IMAGE_DESC f[2]{};
    strcpy(f[0].encoding, "JPEG");
    strcpy(f[1].encoding, "GIF");
    tBIP_IMAGING_CAPS caps{};
    caps.p_img_fmts = f;
    caps.num_img_fmts = 2;
    ip(10, &caps);
    UINT8 code = OBX_RSP_OK;
    ip(BIP_IP_GET_FINAL_EVT, &code);
    EXPECT_NE(bta_pr_cb.p_bi_caps, nullptr);
    bi_.take();
    ip(BIP_IP_CLOSE_EVT);
    bi_.take();
    EXPECT_EQ(take(events), V{fmt("caps svc=0x2000 bip=0x%X formats=2", c.features)});
    EXPECT_EQ(bta_pr_cb.p_bi_caps, nullptr) << "freed when the operation ends";
  }
}

// No free user slot: status 4. A close with status 4 moves to the next service when one is
// left (here OPP), any other failure ends with 1. The challenge reaches the user and the
// answer the imaging client.
TEST_F(PrImaging, RegistrationRefusedNextServiceAndAuthentication) {
  btu([] {
    for (UINT8 i = 0; i < BTA_BIC_MAX_USERS; i++) BTA_BicRegister(other_user, i);
  });
  tBTA_PR_IMAGE_PARMS img{};
  img.width = 640, img.height = 480;
  btu([&] { BTA_PrPrint(kPrinter, BTA_PR_BIP_SERVICE_MASK, BTA_PR_IMAGE_FMT, nullptr, "/data/a.jpg", &img, nullptr); });
  sdp_done();
  EXPECT_EQ(take(events), V{"close 4"});
  btu([] {
    for (UINT8 i = 0; i < BTA_BIC_MAX_USERS; i++) BTA_BicDeRegister(i);
  });

  btu([&] {
    BTA_PrPrint(kPrinter, BTA_PR_BIP_SERVICE_MASK | BTA_PR_OPP_SERVICE_MASK, BTA_PR_IMAGE_FMT, nullptr, "/data/a.jpg",
                &img, nullptr);
  });
  sdp_done();
  bi_.take();
  UINT8 h = BIP_HANDLE_IP;
  ip(BIP_IP_START_EVT, &h);
  tBIP_CHALLENGE ch{};
  ch.userid_required = 1;
  ip(BIP_IP_AUTH_EVT, &ch);
  EXPECT_EQ(take(events), V{"auth uid=1"});
  btu([] { BTA_PrAuthRsp("1234", nullptr); });
  EXPECT_EQ(bi_.take(), V{"auth 1234 uid=0"});
  ip(BIP_IP_CONN_EVT, const_cast<UINT8 *>(kPrinter));
  take(events);
  bi_.take();
  // The imaging client ends the connection with 4 (a request the printer does not take).
  btu([] {
    tBTA_BIC d{};
    d.close_status = 4;
    bta_pr_bic_cback(BTA_BIC_CLOSE_EVT, &d);
  });
  EXPECT_TRUE(take(events).empty()) << "not closed: the next service is searched";
  EXPECT_EQ(bta_pr_cb.svc[bta_pr_cb.svc_idx].id, BTA_PR_OPP_SERVICE_ID);
  sdp_done();
  V c = fake_.take();
  EXPECT_NE(std::find(c.begin(), c.end(), "connect scn=9 mtu=8080"), c.end());
  // The imaging client's own state ended with the forced close above.
  btu([] { bta_bic_ip_cback(BIP_IP_CLOSE_EVT, nullptr, BIP_SUCCESS); });
  btu([] { BTA_PrAbort(); });
  btu([] { bta_pr_obx_cback(pr_rig::PrFake::kHandle, OBX_CLOSE_IND_EVT, 0, tOBX_EVT_PARAM{}, nullptr); });
  take(events);
}

}  // namespace
