// The imaging client and server modules on the BTA rig, over a recording fake of the
// imaging core's calls (the modules' ops table); the core's events go in through the
// modules' callbacks as the core would give them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bta_bi_int.h"
#include "bta_rig.h"
#include "obx_api.h"

namespace {

using V = std::vector<std::string>;
// Text of the application events, in arrival order. The list outlives a test, so SetUp clears it.
// take_events empties it, so a check covers just what came since the last take.
V events;
// The fake core's calls as text, kept apart from the events. A test can therefore compare both
// lists but not the order between a call and an event.
V calls;
const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x02, 0x03};

// Takes unsigned values only, so a format may hold at most two integer conversions and no %s. A
// format that uses fewer simply ignores the rest. Strings are appended by the callers.
std::string str(const char *f, unsigned a = 0, unsigned b = 0) {
  char s[200];
  snprintf(s, sizeof s, f, a, b);
  return s;
}

// Turns an event into one line of text. Which member of p is valid depends on evt, so each case
// reads its own member and the default prints the number without touching p.
void bic_cback(UINT8 evt, tBTA_BIC *p) {
  switch (evt) {
    case BTA_BIC_REGISTER_EVT: events.push_back(str("register %u", p->handle)); break;
    case BTA_BIC_CLOSE_EVT: events.push_back(str("close %u", p->close_status)); break;
    case BTA_BIC_PUT_RSP_EVT: events.push_back(str("put_rsp 0x%x", p->put_rsp.rsp_code)); break;
    case BTA_BIC_THUMBNAIL_EVT: events.push_back(std::string("thumbnail ") + p->thumb_handle); break;
    case BTA_BIC_CAPABILITIES_EVT:
      // Reads the first and the last format, so the record must hold at least one. With JPEG, GIF,
      // BMP it prints "JPEG,BMP", which shows the order of the list as well as its length.
      events.push_back(str("caps formats=%u present=0x%x", p->p_caps->num_img_fmts, p->p_caps->present) + " " +
                       p->p_caps->p_img_fmts[0].encoding + "," + p->p_caps->p_img_fmts[p->p_caps->num_img_fmts - 1].encoding);
      break;
    default: events.push_back(str("event %u", evt)); break;
  }
}
// Same text as bic_cback but a different function address, so a slot can be taken again by a user
// with another callback.
void bic_cback2(UINT8 evt, tBTA_BIC *p) { bic_cback(evt, p); }
void bis_cback(UINT8 evt, void *) { events.push_back(str("bis %u", evt)); }

// Filled by position, so the lambdas must stay in the order of the struct's members. They capture
// nothing, which lets them become plain function pointers, and they write to the file's lists.
// Each status-returning one reports success at once; the completion has to come from the test as
// an event.
const tBTA_BI_BIP_OPS fake = {
    [](const tBIP_IP_START *s) -> tBIP_STATUS {
      calls.push_back(str("start_initiator service=%u scn=%u", s->service, s->scn));
      return BIP_SUCCESS;
    },
    []() -> tBIP_STATUS {
      calls.push_back("stop_initiator");
      return BIP_SUCCESS;
    },
    [](UINT8, tBIP_OPER op, const void *) -> tBIP_STATUS {
      calls.push_back(str("get op=%u", op));
      return BIP_SUCCESS;
    },
    [](UINT8, tBIP_OPER op, const void *rec) -> tBIP_STATUS {
      std::string extra;
      // The type behind rec depends on op, so the cast is made only for the op that carries it. A
      // put of another kind is recorded by its op alone.
      if (op == BIP_OP_PUT_IMAGE) extra = std::string(" name=") + static_cast<const tBIP_PUT_IMG_REQ *>(rec)->img_name;
      if (op == BIP_OP_START_PRINT) extra = str(" sid15=%u", static_cast<const tBIP_PRINT_REQ *>(rec)->service_id[15]);
      calls.push_back(str("put op=0x%x", op) + extra);
      return BIP_SUCCESS;
    },
    [](UINT8) -> tBIP_STATUS { return BIP_SUCCESS; },
    [](UINT8, const tBIP_AUTH *a) -> tBIP_STATUS {
      calls.push_back(str("auth pwd=%u uid=%u", a->password_len, a->userid_len));
      return BIP_SUCCESS;
    },
    [](const tBIP_IS_START *s) -> tBIP_STATUS {
      calls.push_back(str("start_ref service=%u fns=0x%x", s->service, s->fns));
      return BIP_SUCCESS;
    },
    []() -> tBIP_STATUS {
      calls.push_back("stop_ref");
      return BIP_SUCCESS;
    },
    [](const tBIP_RP_START *) -> tBIP_STATUS { return BIP_SUCCESS; },
    []() -> tBIP_STATUS { return BIP_SUCCESS; },
    [](UINT8, tBIP_OPER op, const void *rec) -> tBIP_STATUS {
      // Only op 1 has rec read as a capabilities record. For another op, such as the 7 of a
      // partial image, the text ends after the number.
      calls.push_back(str("get_response op=%u", op) +
                      (op == 1 ? str(" formats=%u", static_cast<const tBIP_IMAGING_CAPS *>(rec)->num_img_fmts) : ""));
      return BIP_SUCCESS;
    },
    [](UINT8, tBIP_OPER op, const void *) -> tBIP_STATUS {
      calls.push_back(str("put_response op=0x%x", op));
      return BIP_SUCCESS;
    },
    [](UINT8) -> tBIP_STATUS { return BIP_SUCCESS; },
    [](UINT8) -> tBIP_SERVICE { return BIP_SVC_REF_OBJECTS; },
};

// Runs the modules on the rig and gives the tests short forms of three steps: run something in the
// task's context, play a core event, and take what was recorded.
class BtaBi : public ::testing::Test {
 protected:
  void SetUp() override {
    events.clear();
    calls.clear();
    // The fake goes in before the modules are initialised and used, so their calls to the core are
    // recorded from the start.
    bta_bi_set_bip_ops(&fake);
    rig_.on_btu([] {
      BTA_BicInit();
      BIP_Init();
    });
  }
  // The ops table and the BIC registration are global and outlive the fixture, so both are taken
  // back here for the next test.
  void TearDown() override {
    bta_bi_set_bip_ops(nullptr);
    rig_.on_btu([] { bta_sys_deregister(BTA_ID_BIC); });
  }
  void btu(const std::function<void()> &fn) { rig_.on_btu(fn); }
  V take_events() {
    V v;
    v.swap(events);
    return v;
  }
  V take_calls() {
    V v;
    v.swap(calls);
    return v;
  }
  // The core's event as its callback gives it.
  void ip(UINT8 evt, void *data = nullptr, tBIP_STATUS st = BIP_SUCCESS) {
    // The lambda holds references to this function's arguments, so it relies on on_btu running it
    // before it returns. The same holds for data that tests keep in local variables.
    btu([&] { bta_bic_ip_cback(evt, data, st); });
  }
  // Leaves user 0 registered, connected and owning the module, with both lists empty. A failed
  // ASSERT here leaves only this helper; the calling test still goes on.
  void push_connected() {
    btu([] { BTA_BicRegister(bic_cback, 1); });
    ASSERT_EQ(take_events(), V{"register 0"});
    btu([] { BTA_BicImagePush(0, 0x12, kPeer, 3); });
    ASSERT_EQ(take_calls(), V{"start_initiator service=1 scn=3"});
    // The start event carries a pointer to the core's handle, and it has to come before the
    // connection event, which carries the peer's address.
    UINT8 h = BIP_HANDLE_IP;
    ip(BIP_IP_START_EVT, &h);
    ip(BIP_IP_CONN_EVT, const_cast<UINT8 *>(kPeer));
    // The open event has no case of its own in bic_cback, so it shows up as "event 1". Nothing was
    // reported for the start event before it.
    ASSERT_EQ(take_events(), V{"event 1"});
  }
  bta_rig::Rig rig_;
};

TEST_F(BtaBi, AFourthUserGetsNoHandleAndABusyModuleRefuses) {
  btu([] {
    // All four attempts are answered with a register event, numbered 0 to 3 in the order of the
    // calls.
    for (int i = 0; i < 4; i++) BTA_BicRegister(bic_cback, static_cast<UINT8>(i));
  });
  EXPECT_EQ(take_events(), (V{"register 0", "register 1", "register 2", "register 3"}));
  btu([] { BTA_BicImagePush(0, 0, kPeer, 3); });
  btu([] { BTA_BicImagePush(1, 0, kPeer, 3); });   // another user while 0 owns it
  btu([] { BTA_BicImagingCapabilities(2); });      // not the owner
  // Both refusals arrive as a put response with code 0x8, even the one for the capabilities
  // request. Neither reaches the core, as the single start_initiator in the last check shows.
  EXPECT_EQ(take_events(), (V{"put_rsp 0x8", "put_rsp 0x8"}));
  btu([] { BTA_BicClose(1); });
  // A close from a user who isn't the owner is answered with status 2 and leaves the owner's
  // connection alone: no stop_initiator is recorded.
  EXPECT_EQ(take_events(), V{"close 2"});
  EXPECT_EQ(take_calls(), V{"start_initiator service=1 scn=3"});
}

TEST_F(BtaBi, PutImageThumbnailRequestAndCapabilitiesMerged) {
  push_connected();
  tBIP_IMAGE_DESC d{};
  strcpy(d.encoding, "JPEG");
  // The core is given the last path component as the image name, so "/sdcard/DCIM/a.jpg" must come
  // out as "a.jpg".
  btu([&] { BTA_BicPutImage(0, "/sdcard/DCIM/a.jpg", &d); });
  EXPECT_EQ(take_calls(), V{"put op=0x80 name=a.jpg"});
  // The responder wants the linked thumbnail (0x26): not a put response.
  tBIP_PUT_RSP_EVT r{};
  strcpy(r.handle, "1000007");
  r.p_handle = r.handle;
  r.rsp_code = OBX_RSP_PARTIAL_CONTENT;
  ip(BIP_IP_PUT_RSP_EVT, &r);
  EXPECT_EQ(take_events(), V{"thumbnail 1000007"});
  // The same image handle with an OK code now ends the put, so this time the user gets the
  // response code and not a thumbnail request.
  r.rsp_code = OBX_RSP_OK;
  ip(BIP_IP_PUT_RSP_EVT, &r);
  EXPECT_EQ(take_events(), V{"put_rsp 0x20"});

  // Capabilities in two parts: one record whose list holds both parts' formats.
  btu([] { BTA_BicImagingCapabilities(0); });
  EXPECT_EQ(take_calls(), V{"get op=1"});
  tBIP_IMAGE_DESC f1[2]{}, f2[1]{};
  strcpy(f1[0].encoding, "JPEG");
  strcpy(f1[1].encoding, "GIF");
  strcpy(f2[0].encoding, "BMP");
  tBIP_IMAGING_CAPS c1{}, c2{};
  // Only the first part has the preferred format and its present bit. The merged record must still
  // show present=0x1 after the second part, whose mask is 0.
  c1.present = BIP_CAPS_PREF_FMT;
  strcpy(c1.preferred.encoding, "JPEG");
  c1.p_img_fmts = f1;
  c1.num_img_fmts = 2;
  c2.p_img_fmts = f2;
  c2.num_img_fmts = 1;
  ip(10, &c1);
  ip(10, &c2);
  // The parts are held back until the final event; a user told after the first part would see 2
  // formats, not 3.
  EXPECT_TRUE(take_events().empty());
  UINT8 code = OBX_RSP_OK;
  ip(BIP_IP_GET_FINAL_EVT, &code);
  // 2 formats from the first part and 1 from the second make 3. JPEG comes from the first part and
  // BMP, the last, from the second, so the parts are joined in order of arrival.
  EXPECT_EQ(take_events(), V{"caps formats=3 present=0x1 JPEG,BMP"});
}

TEST_F(BtaBi, AnUnsupportedGetClosesWithStatusFour) {
  push_connected();
  btu([] {
    tBTA_BIC_API_REQ *r = nullptr;
    // The request is built by hand to carry this op straight to the module. After bta_sys_sendmsg
    // the message belongs to the receiver and isn't touched here again.
    BT_HDR *p = bta_bi_msg(BTA_BIC_API_REQUEST_EVT, 0, &r);
    r->handle = 0;
    r->op = BIP_OP_GET_LINKED_ATT;
    bta_sys_sendmsg(p);
  });
  // No "get" is recorded: the op is turned down before the core sees it. Status 4 is held until
  // the core confirms the close.
  EXPECT_EQ(take_calls(), V{"stop_initiator"});
  ip(BIP_IP_CLOSE_EVT);
  EXPECT_EQ(take_events(), V{"close 4"});
}

TEST_F(BtaBi, DeregisteringTheActiveUserClosesFirst) {
  push_connected();
  btu([] { BTA_BicDeRegister(0); });
  EXPECT_EQ(take_calls(), V{"stop_initiator"});
  ip(BIP_IP_CLOSE_EVT);
  EXPECT_EQ(take_events(), V{"close 0"});
  EXPECT_EQ(bta_bic_cb.users[0].p_cback, nullptr) << "the slot goes after the close";
  // Handle 0 is given out again, now to the other callback, so the freed slot is really reusable.
  btu([] { BTA_BicRegister(bic_cback2, 2); });
  EXPECT_EQ(take_events(), V{"register 0"});
}

// Advanced printing: the referenced-object server starts beside the initiator; the open
// waits for it, then the print order goes with the print service id; the printer's
// capabilities request is answered by the module.
TEST_F(BtaBi, AdvancedPrintRunsTheReferencedObjectServer) {
  btu([] { BTA_BicRegister(bic_cback, 1); });
  take_events();
  btu([] { BTA_BicAdvancedPrint(0, 0x13, kPeer, 4, bis_cback); });
  V c = take_calls();
  // An ASSERT, because the two lines below index the vector and would read past its end if a call
  // were missing.
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0], "start_initiator service=3 scn=4");
  EXPECT_EQ(c[1], "start_ref service=7 fns=0x1000");
  UINT8 h = BIP_HANDLE_IP;
  ip(BIP_IP_START_EVT, &h);
  ip(BIP_IP_CONN_EVT, const_cast<UINT8 *>(kPeer));
  EXPECT_TRUE(take_events().empty()) << "waits for the server";
  UINT8 is_h = BIP_HANDLE_IS;
  btu([&] { bta_bi_is_cback(BIP_RP_START_EVT, &is_h, BIP_SUCCESS); });
  // The initiator was already connected, so the server's start releases the held open. The user's
  // "event 1" comes before the server's own "bis 16".
  EXPECT_EQ(take_events(), (V{"event 1", "bis 16"}));
  btu([] { BTA_BicPrintDpof(0, "/sdcard/order.dpof", bis_cback); });
  EXPECT_EQ(take_calls(), V{"put op=0x85 sid15=1"});
  // The printer connects to the server and asks for its capabilities.
  btu([&] { bta_bi_is_cback(BIP_RP_CONN_EVT, const_cast<UINT8 *>(kPeer), BIP_SUCCESS); });
  // No data comes with this request. The answer lists 2 formats, and the printer's connection and
  // this request together give the application one event, "bis 17".
  btu([&] { bta_bi_is_cback(8, nullptr, BIP_SUCCESS); });
  EXPECT_EQ(take_calls(), V{"get_response op=1 formats=2"});
  EXPECT_EQ(take_events(), V{"bis 17"});
  // A partial-image answer with no name sends an empty one.
  btu([] { BTA_BisPartialImageRsp(BTA_BIS_HANDLE_IS, OBX_RSP_NOT_FOUND, nullptr); });
  EXPECT_EQ(take_calls(), V{"get_response op=7"});
  // The printer's close: the server listens again.
  btu([&] { bta_bi_is_cback(BIP_RP_CLOSE_EVT, nullptr, BIP_SUCCESS); });
  EXPECT_EQ(take_events(), V{"bis 18"});
  EXPECT_EQ(bta_bis_cb.blk[0].state, BTA_BIS_LISTEN_ST);
  // The connection ends: the server is stopped with it.
  btu([] { BTA_BicClose(0); });
  ip(BIP_IP_CLOSE_EVT);
  c = take_calls();
  // Both stops are read after the core's close event, and the initiator's comes first.
  EXPECT_EQ(c, (V{"stop_initiator", "stop_ref"}));
  EXPECT_EQ(take_events(), V{"close 0"});
}

TEST_F(BtaBi, ImageFormatsAgainstCapabilities) {
  tBIP_IMAGE_DESC fmts[2]{};
  strcpy(fmts[0].encoding, "JPEG");
  fmts[0].width = 640, fmts[0].height = 480;
  strcpy(fmts[1].encoding, "GIF");  // 0*0: any size
  tBIP_IMAGING_CAPS caps{};
  caps.p_img_fmts = fmts;
  caps.num_img_fmts = 2;
  // The JPEG entry has one size and no second one, so it must match exactly: 640x480 fits and
  // 320x240 doesn't, though it is smaller. BMP fails on its encoding, whatever the size.
  struct Case {
    const char *enc;
    UINT16 w, h;
    bool fits;
  } cases[] = {{"JPEG", 640, 480, true}, {"JPEG", 320, 240, false}, {"GIF", 10, 10, true}, {"BMP", 640, 480, false}};
  for (const Case &c : cases) {
    tBIP_IMAGE_DESC d{};
    strcpy(d.encoding, c.enc);
    d.width = c.w, d.height = c.h;
    EXPECT_EQ(BTA_BicCheckImageFormat(&caps, &d), c.fits) << c.enc << " " << c.w;
  }
  // Missing capabilities accept anything, even a null image. Once there are capabilities, a null
  // image is refused, so the first argument decides first.
  EXPECT_TRUE(BTA_BicCheckImageFormat(nullptr, nullptr));
  EXPECT_FALSE(BTA_BicCheckImageFormat(&caps, nullptr));
}

// A range fits only between its bounds, both included.
TEST_F(BtaBi, ARangeHoldsBothBounds) {
  tBIP_IMAGE_DESC fmt{};
  strcpy(fmt.encoding, "JPEG");
  fmt.width = 160, fmt.height = 120, fmt.width2 = 1200, fmt.height2 = 1200;
  // There is no format list here, just the preferred format marked by its present bit, so the
  // check must look at that one too.
  tBIP_IMAGING_CAPS caps{};
  caps.present = BIP_CAPS_PREF_FMT;
  caps.preferred = fmt;
  const struct {
    UINT16 w, h;
    bool fits;
  } cases[] = {{160, 120, true}, {1200, 1200, true}, {640, 480, true},  {1600, 1200, false},
               {1200, 1201, false}, {159, 480, false}, {640, 119, false}};
  for (const auto &c : cases) {
    tBIP_IMAGE_DESC d{};
    strcpy(d.encoding, "JPEG");
    d.width = c.w, d.height = c.h;
    EXPECT_EQ(BTA_BicCheckImageFormat(&caps, &d), c.fits) << c.w << "x" << c.h;
  }
}

}  // namespace
