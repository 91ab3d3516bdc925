// The file-transfer client's imaging path on the BTA rig: the real imaging client module
// under it over a recording fake of the imaging core's calls (the module's ops table), the
// client's own search over the recording fake of its ops table, and the test-only message API.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bi_fake.h"
#include "bta_bi_int.h"
#include "bta_ftc_int.h"
#include "bta_fts_api.h"
#include "bta_rig.h"
#include "ftc_test_api.h"
#include "obx_api.h"
#include "ops_fake_obx.h"

namespace {

using V = std::vector<std::string>;
V events;
const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x02, 0x07};

std::string fmt(const char *f, unsigned a = 0, unsigned b = 0) {
  char s[300];
  snprintf(s, sizeof s, f, a, b);
  return s;
}

void cback(tBTA_FTC_EVT evt, tBTA_FTC *p) {
  switch (evt) {
    case BTA_FTC_ENABLE_EVT: return;
    case BTA_FTC_OPEN_EVT: events.push_back(fmt("open service=%u", p->open.service)); break;
    case BTA_FTC_CLOSE_EVT: events.push_back(fmt("close %u", p->status)); break;
    case BTA_FTC_AUTH_EVT: events.push_back(fmt("auth userid=%u", p->auth.userid_required)); break;
    case BTA_FTC_PUTFILE_EVT: events.push_back(fmt("putfile %u", p->status)); break;
    case BTA_FTC_PROGRESS_EVT: events.push_back(fmt("progress %u/%u", p->prog.bytes, p->prog.file_size)); break;
    case BTA_FTC_THUMBNAIL_EVT:
      events.push_back(std::string("thumbnail ") + (p->thumb.p_name ? p->thumb.p_name : "-") + " " + p->thumb.handle);
      break;
    case BTA_FTC_BI_CAPS_EVT: {
      auto *c = static_cast<const tBIP_IMAGING_CAPS *>(p->p_bi_caps);
      events.push_back(fmt("caps formats=%u", c ? c->num_img_fmts : 0));
      break;
    }
    default: events.push_back(fmt("event %u", evt)); break;
  }
}
void other_user(UINT8, tBTA_BIC *) {}

tBIP_IMAGE_DESC desc(const char *enc, UINT16 w, UINT16 h) {
  tBIP_IMAGE_DESC d{};
  strcpy(d.encoding, enc);
  d.width = w, d.height = h;
  return d;
}

class FtcImaging : public ::testing::Test {
 protected:
  void SetUp() override {
    events.clear();
    saved_ = p_bta_ft_cfg;
    bta_ftc_use_bi_hooks(true);
    btu([] {
      BTA_BicInit();
      BIP_Init();
      ftc_rig::Enable(cback, 3);
    });
  }
  void TearDown() override {
    btu([] {
      if (bta_ftc_cb.bic_handle != BTA_FTC_BIC_NONE) BTA_BicDeRegister(bta_ftc_cb.bic_handle);
      bta_ftc_cb.bic_handle = BTA_FTC_BIC_NONE;
      bta_ftc_cb.disabling = TRUE;
      bta_ftc_initialize(nullptr);
      bta_ftc_bi_call(BTA_FTC_BI_FREEXML, nullptr);
      bta_ftc_cb.state = BTA_FTC_IDLE_ST;
    });
    rig_.settle();
    btu([] {
      if (bta_bic_cb.state != BTA_BIC_NONE_ST) bta_bic_ip_cback(BIP_IP_CLOSE_EVT, nullptr, BIP_SUCCESS);
    });
    rig_.settle();
    btu([] {
      bta_sys_deregister(BTA_ID_BIC);
      bta_sys_deregister(BTA_ID_FTC);
    });
    p_bta_ft_cfg = saved_;
    EXPECT_TRUE(rig_.pools_as_found());
  }
  void btu(const std::function<void()> &fn) { rig_.on_btu(fn); }
  void ip(UINT8 evt, void *data = nullptr, tBIP_STATUS st = BIP_SUCCESS) {
    btu([&] { bta_bic_ip_cback(evt, data, st); });
  }
  V take(V &v) {
    V r;
    r.swap(v);
    return r;
  }
  // Open with the imaging mask, the responder found on channel 9, the imaging client connected.
  // The search found the responder on channel 9.
  void found() {
    btu([] {
      BT_HDR *p = bta_sys_get_msg(BTA_FTC_SDP_OK_EVT, sizeof(tBTA_FTC_SDP_OK));
      bta_sys_body<tBTA_FTC_SDP_OK>(p)->scn = 9;
      bta_sys_sendmsg(p);
    });
  }
  // With a challenge: the responder asks for a password before the connection opens.
  void open_imaging(bool challenge = false) {
    btu([] { ftc_rig::Open(kPeer, BTA_BIP_SERVICE_MASK, 0x12); });
    ASSERT_EQ(bta_ftc_cb.sdp_service, 0x111B);
    ASSERT_EQ(obx_.take(), V{"sdp_search"});
    found();
    ASSERT_EQ(bi_.take(), V{"start_initiator service=1 scn=9 sec=0x12"});
    UINT8 h = BIP_HANDLE_IP;
    ip(BIP_IP_START_EVT, &h);
    if (challenge) {
      tBIP_CHALLENGE ch{};
      ch.userid_required = 1;
      ip(BIP_IP_AUTH_EVT, &ch);
      ASSERT_EQ(take(events), V{"auth userid=1"});
      btu([] { ftc_rig::AuthRsp("secret", nullptr); });
      ASSERT_EQ(bi_.take(), V{"auth secret uid=0"});
    }
    ip(BIP_IP_CONN_EVT, const_cast<UINT8 *>(kPeer));
    ASSERT_EQ(take(events), V{"open service=13"});
    ASSERT_EQ(bi_.take(), V{"get op=1"});
    EXPECT_EQ(bta_ftc_cb.state, BTA_FTC_W4_CONN_ST) << "the imaging connection stays in W4_CONN";
    EXPECT_TRUE(obx_.take().empty()) << "no OBEX connection of its own";
  }
  // The responder's capabilities: JPEG from 160x120 to 1200x1200, GIF 640x480 exactly.
  void caps() {
    tBIP_IMAGE_DESC f[2] = {desc("JPEG", 160, 120), desc("GIF", 640, 480)};
    f[0].width2 = f[0].height2 = 1200;
    tBIP_IMAGING_CAPS c{};
    c.p_img_fmts = f;
    c.num_img_fmts = 2;
    ip(10, &c);
    UINT8 code = OBX_RSP_OK;
    ip(BIP_IP_GET_FINAL_EVT, &code);
    ASSERT_EQ(take(events), V{"caps formats=2"});
    ASSERT_NE(bta_ftc_cb.p_bi_caps, nullptr);
  }
  void put_rsp(UINT8 code, const char *handle = "") {
    tBIP_PUT_RSP_EVT r = pr_rig::BiFake::put_rsp(code, handle);
    ip(BIP_IP_PUT_RSP_EVT, &r);
  }

  bta_rig::Rig rig_;
  pr_rig::BiFake bi_;
  ops_rig::FakeObx obx_;
  const tBTA_FT_CFG *saved_ = nullptr;
};

// Each image is checked against the capabilities; a thumbnail request makes the next put the
// thumbnail of the pending handle whatever its descriptor; responses map to statuses.
TEST_F(FtcImaging, PutsCheckedImagesAndAnswersTheThumbnailRequest) {
  open_imaging();
  caps();
  const struct {
    tBIP_IMAGE_DESC d;
    const char *call;  // null: refused here
  } cases[] = {
      {desc("JPEG", 1600, 1200), nullptr},  // above the range's upper bound
      {desc("JPEG", 100, 120), nullptr},    // below its lower bound
      {desc("BMP", 640, 480), nullptr},     // an encoding not announced
      {desc("GIF", 640, 481), nullptr},     // not the one size
      {desc("JPEG", 1200, 1200), "put op=0x80 /sdcard/a.jpg JPEG 1200x1200"},
      {desc("GIF", 640, 480), "put op=0x80 /sdcard/a.jpg GIF 640x480"},
  };
  for (const auto &c : cases) {
    btu([&] { ftc_rig::PutImage("/sdcard/a.jpg", c.d); });
    if (c.call == nullptr) {
      EXPECT_EQ(take(events), V{"putfile 1"}) << c.d.encoding << " " << c.d.width << "x" << c.d.height;
      EXPECT_TRUE(bi_.take().empty());
    } else {
      EXPECT_EQ(bi_.take(), V{c.call});
      put_rsp(OBX_RSP_OK);
      EXPECT_EQ(take(events), V{"putfile 0"});
    }
  }
  btu([] { ftc_rig::PutImage("/sdcard/b.jpg", desc("JPEG", 640, 480)); });
  EXPECT_EQ(bi_.take(), V{"put op=0x80 /sdcard/b.jpg JPEG 640x480"});
  put_rsp(OBX_RSP_PARTIAL_CONTENT, "1000007");
  EXPECT_EQ(take(events), V{"thumbnail /sdcard/b.jpg 1000007"});
  // The thumbnail goes whatever the descriptor says (here one the check refuses).
  btu([] { ftc_rig::PutImage("/sdcard/b_thm.jpg", desc("BMP", 1, 1)); });
  EXPECT_EQ(bi_.take(), V{"put op=0x81 /sdcard/b_thm.jpg 1000007"});
  put_rsp(OBX_RSP_OK);
  EXPECT_EQ(take(events), V{"putfile 0"});
  // The handle was used once: the next put is an image again.
  btu([] { ftc_rig::PutImage("/sdcard/c.jpg", desc("JPEG", 640, 480)); });
  EXPECT_EQ(bi_.take(), V{"put op=0x80 /sdcard/c.jpg JPEG 640x480"});
  put_rsp(OBX_RSP_FORBIDDEN);
  EXPECT_EQ(take(events), V{"putfile 1"});
  // A put without a descriptor is no image to check.
  btu([] { ftc_rig::PutFile("/sdcard/d.txt"); });
  EXPECT_EQ(take(events), V{"putfile 1"});
  EXPECT_TRUE(bi_.take().empty());
}

// Abort statuses map to 6, 1 or 0; the close goes through the imaging client's deregistration
// and frees the capabilities; the password reaches the imaging client.
TEST_F(FtcImaging, AbortAuthAndClose) {
  open_imaging(true);
  caps();
  const struct {
    UINT8 status;
    const char *evt;
  } aborts[] = {{0, "putfile 6"}, {5, "putfile 1"}, {1, "putfile 0"}};
  for (const auto &a : aborts) {
    btu([] { ftc_rig::PutImage("/sdcard/a.jpg", desc("JPEG", 640, 480)); });
    bi_.take();
    btu([] { ftc_rig::Abort(); });
    EXPECT_EQ(bi_.take(), V{"abort"});
    char name[] = "a.jpg";
    ip(BIP_IP_ABORT_EVT, name, a.status);
    EXPECT_EQ(take(events), V{a.evt}) << int(a.status);
  }
  btu([] { ftc_rig::Close(); });
  EXPECT_EQ(bi_.take(), V{"stop_initiator"});
  EXPECT_EQ(bta_ftc_cb.bic_handle, BTA_FTC_BIC_NONE);
  ip(BIP_IP_CLOSE_EVT);
  EXPECT_EQ(take(events), V{"close 0"});
  EXPECT_EQ(bta_ftc_cb.state, BTA_FTC_IDLE_ST);
  EXPECT_EQ(bta_ftc_cb.p_bi_caps, nullptr);
  EXPECT_EQ(bta_bic_cb.users[0].p_cback, nullptr) << "the user slot is given back";
}

// No free user slot: the open ends with a close that is no success; a responder that drops
// the connection before the open also ends it with a failure.
TEST_F(FtcImaging, RefusedRegistrationAndAFailedConnectionCloseWithAFailure) {
  btu([] {
    for (UINT8 i = 0; i < BTA_BIC_MAX_USERS; i++) BTA_BicRegister(other_user, i);
  });
  btu([] { ftc_rig::Open(kPeer, BTA_BIP_SERVICE_MASK, 0); });
  obx_.take();
  found();
  EXPECT_EQ(take(events), V{"close 1"});
  EXPECT_EQ(bta_ftc_cb.state, BTA_FTC_IDLE_ST);
  EXPECT_TRUE(bi_.take().empty());
  btu([] {
    for (UINT8 i = 0; i < BTA_BIC_MAX_USERS; i++) BTA_BicDeRegister(i);
  });

  btu([] { ftc_rig::Open(kPeer, BTA_BIP_SERVICE_MASK, 0); });
  obx_.take();
  found();
  EXPECT_EQ(bi_.take(), V{"start_initiator service=1 scn=9 sec=0x0"});
  UINT8 h = BIP_HANDLE_IP;
  ip(BIP_IP_START_EVT, &h);
  ip(BIP_IP_SDP_EVT, nullptr, BIP_FAIL);
  EXPECT_EQ(take(events), V{"close 1"});
  EXPECT_EQ(bta_ftc_cb.state, BTA_FTC_IDLE_ST);
}

// Without the hooks the imaging service is never searched.
TEST_F(FtcImaging, WithoutTheHooksImagingIsNotSearched) {
  bta_ftc_use_bi_hooks(false);
  btu([] { ftc_rig::Open(kPeer, BTA_BIP_SERVICE_MASK, 0); });
  EXPECT_TRUE(obx_.take().empty());
  EXPECT_EQ(take(events), V{"close 7"});
}

}  // namespace
