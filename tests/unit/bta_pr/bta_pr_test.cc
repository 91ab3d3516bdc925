// The printing client on the BTA rig: the printer's answers go in through the client's
// OBEX callback, the SDP completion and the BPP sender's callback; its requests come out of
// the recording fake (pr_fake.h); the files are real under a platform tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bta_fs_co.h"
#include "bta_pr_int.h"
#include "bta_rig.h"
#include "fs_backend.h"
#include "obx_req.h"
#include "opc_fake_obx.h"
#include "platform_tree.h"
#include "pr_fake.h"

namespace {

using V = std::vector<std::string>;
using pr_rig::Attr;
using pr_rig::Record;
using pr_rig::text_attr;
std::vector<std::string> events;

void cback(tBTA_PR_EVT evt, tBTA_PR *p) {
  char b[400];
  switch (evt) {
    case BTA_PR_ENABLE_EVT: snprintf(b, sizeof(b), "enable"); break;
    case BTA_PR_OPEN_EVT: snprintf(b, sizeof(b), "open %u", p->service); break;
    case BTA_PR_CLOSE_EVT: snprintf(b, sizeof(b), "close %u", p->status); break;
    case BTA_PR_PROGRESS_EVT: snprintf(b, sizeof(b), "progress %u/%u", p->prog.bytes, p->prog.obj_size); break;
    case BTA_PR_AUTH_EVT: snprintf(b, sizeof(b), "auth uid=%u", p->auth.userid_required); break;
    case BTA_PR_BP_DOC_CMPL_EVT: snprintf(b, sizeof(b), "doc_cmpl %u", p->status); break;
    case BTA_PR_BP_JOB_STATUS_EVT:
      snprintf(b, sizeof(b), "job %u %u %u", p->job.job_state, p->job.pr_state, p->job.pr_state_reason);
      break;
    case BTA_PR_GETCAPS_EVT: {
      const tBTA_PR_CAPS &c = p->caps;
      snprintf(b, sizeof(b), "caps svc=0x%X bpp=0x%X opp=0x%X attr=%s", c.services, c.bpp_formats, c.opp_formats,
               c.p_bp_attr ? (std::to_string(c.p_bp_attr->max_copies) + "/" + c.p_bp_attr->id_1284.str).c_str()
                           : "-");
      break;
    }
    default: snprintf(b, sizeof(b), "event %u", evt); break;
  }
  events.emplace_back(b);
}

const BD_ADDR kPrinter = {0x00, 0x1B, 0xDC, 0x0F, 0x02, 0x03};

Record bpp_record() {
  Record r{0x1118, 3, 5, {}};
  r.attrs[0x0350] = text_attr("application/pdf,text/plain");
  r.attrs[0x0354] = text_attr("image/jpeg,image/gif:87a");
  r.attrs[0x0358] = text_attr(std::string("\x00\x08MFG:VEX;", 10));
  return r;
}
Record opp_record(std::vector<UINT8> fmts = {0xFF}) {
  Record r{0x1105, 9, 0, {}};
  r.attrs[0x0303] = Attr{DATA_ELE_SEQ_DESC_TYPE, fmts};
  return r;
}

class Pr : public ::testing::Test {
 protected:
  void SetUp() override {
    events.clear();
    tree_.write_file("/data/doc.txt", "hello");
    tree_.write_file("/data/doc.pdf", std::string(100, 'P'));
    tree_.write_file("/data/new.gif", "GIF89a......");
    tree_.write_file("/data/old.gif", "GIF87a......");
    fake_.set_records({bpp_record(), opp_record()});
    rig_.on_btu([] { BTA_PrEnable(0, cback, 3); });
    EXPECT_EQ(take_events(), V{"enable"});
  }
  void TearDown() override {
    rig_.on_btu([] { BTA_PrDisable(); });
    indicate(OBX_CLOSE_IND_EVT);
    fs_.release();
    rig_.settle();
    EXPECT_FALSE(bta_pr_cb.enabled);
    EXPECT_TRUE(rig_.pools_as_found());
  }
  void peer(tOBX_EVENT ev, UINT8 code, const std::vector<UINT8> &hdrs = {}) {
    BT_HDR *p = ops_rig::obx_response(ev, code, hdrs);
    ASSERT_NE(p, nullptr);
    tOBX_EVT_PARAM param{};
    rig_.on_btu([&] { bta_pr_obx_cback(pr_rig::PrFake::kHandle, ev, code, param, p); });
  }
  void indicate(tOBX_EVENT ev) {
    tOBX_EVT_PARAM param{};
    rig_.on_btu([&] { bta_pr_obx_cback(pr_rig::PrFake::kHandle, ev, 0, param, nullptr); });
  }
  void sdp_done(UINT16 status = SDP_SUCCESS) {
    ASSERT_NE(fake_.sdp_cb, nullptr);
    tSDP_DISC_CMPL_CB *cb = fake_.sdp_cb;
    fake_.sdp_cb = nullptr;
    rig_.on_btu([&] { cb(status); });
  }
  void bpp(UINT8 chnl, UINT8 event, void *p_data = nullptr) {
    rig_.on_btu([&] { bta_pr_bpc_cback(BPP_SENDER_HANDLE, chnl, event, p_data); });
  }
  void print(UINT32 mask, tBTA_PR_FORMAT fmt, const char *p_path, const char *p_mime = nullptr,
             const tBTA_PR_BP_PARAMS *p_job = nullptr) {
    rig_.on_btu([&] { BTA_PrPrint(kPrinter, mask, fmt, p_mime, p_path, nullptr, p_job); });
  }
  // An Object Push of a file: search, connect, open; the first Put is out.
  void opp_open(const char *p_path, tBTA_PR_FORMAT fmt) {
    print(BTA_PR_OPP_SERVICE_MASK, fmt, p_path);
    sdp_done();
    peer(OBX_CONNECT_RSP_EVT, OBX_RSP_OK);
  }
  // A BPP print up to the document being sent (job 5).
  void bpp_sending(UINT32 mask = BTA_PR_BPP_SERVICE_MASK) {
    print(mask, BTA_PR_PDF_FMT, "/data/doc.pdf");
    sdp_done();
    bpp(BPP_JOB_CHANNEL, BPP_SND_CON_EVT);
    bpp(BPP_STATUS_CHANNEL, BPP_SND_CON_EVT);
    tBPP_JOB_RSP rsp{5, 0};
    bpp(BPP_JOB_CHANNEL, BPP_SND_CREATE_JOB_EVT, &rsp);
  }
  void channels_close() {
    bpp(BPP_STATUS_CHANNEL, BPP_SND_CLOSE_EVT);
    bpp(BPP_JOB_CHANNEL, BPP_SND_CLOSE_EVT);
  }
  void job_event(UINT16 job_state, UINT16 pr_state, UINT16 op_status = 0) {
    tBPP_EVENT_RSP e{5, job_state, pr_state, 1, op_status};
    bpp(BPP_STATUS_CHANNEL, BPP_SND_GET_EVENT_EVT, &e);
  }
  V take_calls() {
    V v = fake_.take();
    V out;
    for (auto &s : v)
      if (s.rfind("sdp_init", 0) != 0 && s.rfind("security", 0) != 0) out.push_back(s);
    return out;
  }
  V take_events() {
    V v;
    v.swap(events);
    return v;
  }

  PlatformTree tree_;
  bta_rig::Rig rig_;
  fs_backend::Backend fs_;
  pr_rig::PrFake fake_;
};

// The state table, cell by cell against the design's rows (a dash: none).
TEST(PrTable, CellsAreTheDesignsRows) {
  enum { I, W, C, X };
  const char *const ev[] = {"API_DISABLE", "API_CLOSE", "API_GETCAPS", "API_PRINT", "API_AUTHRSP", "SDP_OK",
                            "SDP_NEXT", "SDP_FAIL", "CI_READ", "CI_OPEN", "OBX_CONN_RSP", "OBX_ABORT_RSP",
                            "OBX_TOUT", "OBX_PASSWORD", "OBX_CLOSE", "OBX_PUT_RSP", "OBX_CMPL", "CLOSE_CMPL",
                            "DISABLE_CMPL", "BP_ACTIVE", "BP_INACTIVE"};
  struct Cell {
    const char *actions;
    int next;
  };
  const char *ig = "ignore OBEX";
  const Cell rows[21][4] = {
      {{"set disable + initialize", I}, {"set disable + stop client", X}, {"set disable + stop client", X},
       {"set disable", X}},
      {{"", I}, {"stop client", X}, {"stop client", X}, {"", X}},
      {{"init get-caps + find service", W}, {"", X}, {"", C}, {"", X}},
      {{"init print + find service", W}, {"send partial image", W}, {"", C}, {"", X}},
      {{"", I}, {"send auth response", W}, {"send auth response", C}, {"", X}},
      {{"free database", I}, {"free database + start client", W}, {"free database", C}, {"free database + close", X}},
      {{"free database", I}, {"free database + SDP next", W}, {"free database", C}, {"free database + close", X}},
      {{"free database", I}, {"free database + close complete", I}, {"free database", C}, {"free database + close", X}},
      {{"", I}, {"", W}, {"call-in read", C}, {"close complete", I}},
      {{"", I}, {"", W}, {"call-in open", C}, {"close complete", I}},
      {{ig, I}, {"OBEX connect response", C}, {ig, C}, {"stop client", X}},
      {{ig, I}, {ig, W}, {ig, C}, {"OBEX abort response", X}},
      {{ig, I}, {"OBEX timeout", W}, {"OBEX timeout", C}, {ig, X}},
      {{ig, I}, {"OBEX password", W}, {"OBEX password", C}, {ig, X}},
      {{ig, I}, {"close", X}, {"close", X}, {"close", X}},
      {{ig, I}, {ig, W}, {"OBEX put response", C}, {ig, X}},
      {{"", I}, {"transfer complete + stop client", X}, {"transfer complete + stop client", X}, {"", X}},
      {{"", I}, {"close complete", I}, {"close complete", I}, {"close complete", I}},
      {{"", I}, {"", I}, {"", I}, {"", I}},
      {{"", C}, {"", C}, {"", C}, {"", X}},
      {{"", I}, {"", C}, {"", C}, {"", I}},
  };
  for (int e = 0; e < 21; ++e) {
    for (int s = 0; s < 4; ++s) {
      std::string got;
      const UINT8 next = bta_pr_sm_cell(static_cast<UINT8>(s), static_cast<UINT8>(e), &got);
      EXPECT_EQ(got, rows[e][s].actions) << ev[e] << " in state " << s;
      EXPECT_EQ(next, rows[e][s].next) << ev[e] << " in state " << s;
    }
  }
  std::string none;
  EXPECT_EQ(bta_pr_sm_cell(4, 0, &none), 0xFF);
  EXPECT_EQ(bta_pr_sm_cell(0, 21, &none), 0xFF);
  EXPECT_STREQ(bta_pr_state_name(7), "unknown PR state code");
  EXPECT_STREQ(bta_pr_evt_name(0x0D00), "unknown PR event code");
}

// The BPP document-format list: the MIME prefixes, the image versions and the "+xml" form.
TEST(PrParse, FormatLists) {
  struct Case {
    const char *text;
    UINT32 mask;
    const char *jpeg, *gif;
    bool xml;
  };
  const Case cases[] = {
      {"Application/PDF,image/GIF:89A,text/plain", (1u << 7) | (1u << 25) | (1u << 6), "", "89a", false},
      {"application/vnd.pwg-xhtml-print+xml:0.95", 1u << 0, "", "", true},
      {"application/vnd.pwg-xhtml-print:1.0", 1u << 0, "", "", false},
      {"image/jpeg:1234567890,application/x-foo", (1u << 24) | 0x800, "123456", "", false},
      {"text/x-vcard:2.1, text/x-vcalendar", (1u << 1) | (1u << 2), "", "", false},
      {",,,", 0, "", "", false},
      {"", 0, "", "", false},
      {"image/gif", 1u << 25, "", "", false},
  };
  for (const Case &c : cases) {
    std::string s = c.text;
    EXPECT_EQ(bta_pr_get_xhtml_doc_fmts(&s[0], static_cast<UINT16>(s.size())), c.mask) << c.text;
    EXPECT_STREQ(bta_pr_cb.jpeg_vers, c.jpeg) << c.text;
    EXPECT_STREQ(bta_pr_cb.gif_vers, c.gif) << c.text;
    EXPECT_EQ(bta_pr_cb.xhtml_xml != 0, c.xml) << c.text;
  }
  bta_pr_cb = tBTA_PR_CB{};
}

// The IEEE 1284 device id: the length field against the attribute, cut to 300 characters.
TEST(PrParse, DeviceId) {
  auto with_len = [](UINT16 said, const std::string &text) {
    std::string v;
    v.push_back(static_cast<char>(said >> 8));
    v.push_back(static_cast<char>(said & 0xFF));
    return v + text;
  };
  const std::string long_id(400, 'k');
  struct Case {
    std::string value;
    UINT16 len;
    std::string stored;
  };
  const Case cases[] = {
      {with_len(8, "MFG:VEX;"), 8, "MFG:VEX;"},
      {with_len(400, long_id), 300, long_id.substr(0, 300)},    // over 300: cut
      {with_len(20, "MFG:VEX;"), 8, "MFG:VEX;"},                  // says more: both read what it holds
      {with_len(4, "MFG:VEX;"), 0, ""},                           // says less: the readings differ
      {with_len(500, long_id), 300, long_id.substr(0, 300)},    // both readings cut to 300: agree
      {std::string("\x00", 1), 0, ""},                            // no length field
  };
  for (const Case &c : cases) {
    tBTA_PR_1284_ID rec;
    memset(&rec, 0x55, sizeof(rec));
    bta_pr_parse_1284_str(&rec, reinterpret_cast<const UINT8 *>(c.value.data()), static_cast<UINT16>(c.value.size()));
    EXPECT_EQ(rec.len, c.len);
    EXPECT_EQ(std::string(rec.str), c.stored);
  }
  tBTA_PR_1284_ID rec;
  bta_pr_parse_1284_str(&rec, nullptr, 10);
  EXPECT_EQ(rec.len, 0);
  EXPECT_EQ(rec.str[0], '\0');
}

// The GIF version check compares only the bytes read, as far as the printer's version goes.
TEST(PrParse, GifVersionCheck) {
  struct Case {
    const char *printer;
    std::string file;
    UINT8 format, image_type;
    bool pass;
  };
  const Case cases[] = {
      {"89a", "GIF87a", BTA_PR_IMAGE_FMT, BTA_PR_IMG_GIF, true},
      {"89a", "GIF89a", BTA_PR_IMAGE_FMT, BTA_PR_IMG_GIF, true},
      {"87a", "GIF89a", BTA_PR_IMAGE_FMT, BTA_PR_IMG_GIF, false},
      {"87a", "GIF87A", BTA_PR_IMAGE_FMT, BTA_PR_IMG_GIF, true},  // lower-cased
      {"87a", "GIF9", BTA_PR_IMAGE_FMT, BTA_PR_IMG_GIF, false},   // a short block: what it holds
      {"87a", "GIF", BTA_PR_IMAGE_FMT, BTA_PR_IMG_GIF, true},     // nothing past the signature
      {"8", "GIF89a", BTA_PR_IMAGE_FMT, BTA_PR_IMG_GIF, true},    // a one-character version
      {"", "GIF99a", BTA_PR_IMAGE_FMT, BTA_PR_IMG_GIF, true},     // no printer version
      {"87a", "GIF89a", BTA_PR_IMAGE_FMT, BTA_PR_IMG_JPEG, true}, // not a GIF push
      {"87a", "GIF89a", BTA_PR_PDF_FMT, BTA_PR_IMG_GIF, true},
  };
  for (const Case &c : cases) {
    tBTA_PR_CB cb{};
    strcpy(cb.gif_vers, c.printer);
    cb.format = c.format;
    cb.image_type = c.image_type;
    EXPECT_EQ(bta_pr_chk_fmt_vers(&cb, reinterpret_cast<const UINT8 *>(c.file.data()),
                                  static_cast<UINT16>(c.file.size())) != 0,
              c.pass)
        << c.printer << " " << c.file;
  }
}

// The image type from the extension and the MIME type each path sends.
TEST(PrParse, ImageTypesAndMimeTypes) {
  EXPECT_EQ(bta_pr_image_type("/a/b.JpEg"), BTA_PR_IMG_JPEG);
  EXPECT_EQ(bta_pr_image_type("/a/b.jpg"), BTA_PR_IMG_JPEG);
  EXPECT_EQ(bta_pr_image_type("/a/b.GIF"), BTA_PR_IMG_GIF);
  EXPECT_EQ(bta_pr_image_type("/a/nodot"), BTA_PR_IMG_UNKNOWN);
  EXPECT_EQ(bta_pr_image_type("/a/b.jpg.png"), BTA_PR_IMG_UNKNOWN);
  struct Case {
    UINT8 format, image_type, xml;
    const char *mime;
    bool bpp;
    const char *want;
  };
  const Case cases[] = {
      {BTA_PR_PDF_FMT, 0, 0, nullptr, false, "application/pdf"},
      {BTA_PR_XHTML_PRINT_FMT, 0, 1, nullptr, false, "application/vnd.pwg-xhtml-print+xml"},
      {BTA_PR_XHTML_PRINT_FMT, 0, 0, nullptr, false, "application/vnd.pwg-xhtml-print"},
      {BTA_PR_IMAGE_FMT, BTA_PR_IMG_GIF, 0, nullptr, false, "image/gif"},
      {BTA_PR_IMAGE_FMT, BTA_PR_IMG_UNKNOWN, 0, nullptr, false, nullptr},
      {BTA_PR_OTHER_FMT, 0, 0, nullptr, false, nullptr},
      {BTA_PR_OTHER_FMT, 0, 0, "application/x-mine", true, "application/x-mine"},
      {BTA_PR_DPOF_FMT, 0, 0, nullptr, true, nullptr},
  };
  for (const Case &c : cases) {
    tBTA_PR_CB cb{};
    cb.format = c.format;
    cb.image_type = c.image_type;
    cb.xhtml_xml = c.xml;
    char mime[60] = {};
    if (c.mime) {
      strcpy(mime, c.mime);
      cb.p_mime = mime;
    }
    const char *got = c.bpp ? bta_bp_get_header(&cb) : bta_pr_get_type(&cb, false);
    EXPECT_STREQ(got, c.want) << int(c.format);
  }
}

// The service list a print request builds: BIP (not built here), then BPP, then OPP.
TEST_F(Pr, InitPrintServiceLists) {
  struct Case {
    UINT32 mask;
    UINT8 format;
    const char *mime;
    V svcs;
    UINT8 format_after;
  };
  const Case cases[] = {
      {0x3080, BTA_PR_PDF_FMT, nullptr, {"12", "7"}, BTA_PR_PDF_FMT},
      {0x1080, BTA_PR_OTHER_FMT, nullptr, {"7"}, BTA_PR_OTHER_FMT},  // BPP deselected
      {0x1000, BTA_PR_PDF_FMT, "application/x-mine", {"12"}, BTA_PR_OTHER_FMT},
      {0x0080, BTA_PR_IMAGE_FMT, nullptr, {"7"}, BTA_PR_IMAGE_FMT},
      {0x2000, BTA_PR_IMAGE_FMT, nullptr, {}, BTA_PR_IMAGE_FMT},  // no imaging path: nothing
  };
  fake_.search_starts = false;  // each request ends in its search
  for (const Case &c : cases) {
    print(c.mask, c.format, "/data/doc.txt", c.mime);
    // A search that cannot start ends the request with status 5 (an empty list: none made).
    EXPECT_EQ(take_calls().size(), c.svcs.empty() ? 0u : 1u) << c.mask;
    EXPECT_EQ(take_events(), V{"close 5"}) << c.mask;
  }
  // The list itself, read while the first search runs.
  fake_.search_starts = true;
  print(0x1080, BTA_PR_OTHER_FMT, "/data/doc.txt");
  ASSERT_EQ(bta_pr_cb.svc_size, 1);
  EXPECT_EQ(bta_pr_cb.svc[0].id, BTA_PR_OPP_SERVICE_ID);
  EXPECT_EQ(bta_pr_cb.svc[0].uuid, 0x1105);
  print(0x1080, BTA_PR_PDF_FMT, "/data/doc.txt");  // not idle: dropped
  ASSERT_EQ(bta_pr_cb.svc_size, 1);
  rig_.on_btu([] { BTA_PrAbort(); });
  sdp_done(0x0001);
  EXPECT_EQ(take_events(), V{"close 5"});
  print(0x3080, BTA_PR_PDF_FMT, "/data/doc.txt");
  ASSERT_EQ(bta_pr_cb.svc_size, 2);
  EXPECT_EQ(bta_pr_cb.svc[0].uuid, 0x1118);
  EXPECT_EQ(bta_pr_cb.svc[1].uuid, 0x1105);
  rig_.on_btu([] { BTA_PrAbort(); });
  sdp_done();
  EXPECT_EQ(take_events(), V{"close 1"});
}

// A text file over Object Push: Name, Length, Type, the body in final Puts, the close.
TEST_F(Pr, ObjectPushOfAFile) {
  opp_open("/data/doc.txt", BTA_PR_PLAIN_TEXT_FMT);
  EXPECT_EQ(take_calls(), (V{"sdp_search", "connect scn=9 mtu=8080",
                             "put final=0 name=doc.txt len=5 type=text/plain"}));
  EXPECT_EQ(take_events(), V{"open 7"});
  peer(OBX_PUT_RSP_EVT, OBX_RSP_CONTINUE);
  EXPECT_EQ(take_calls(), V{"put final=1 body=5"});
  EXPECT_EQ(take_events(), V{"progress 5/5"});
  peer(OBX_PUT_RSP_EVT, OBX_RSP_OK);
  EXPECT_EQ(take_calls(), V{"disconnect"});
  indicate(OBX_CLOSE_IND_EVT);
  EXPECT_EQ(take_events(), V{"close 0"});
  EXPECT_EQ(bta_pr_cb.state, BTA_PR_IDLE_ST);
}

// The OPP format list decides whether a record serves the format.
TEST_F(Pr, ObjectPushFormatList) {
  struct Case {
    std::vector<UINT8> fmts;
    UINT8 format;
    bool found;
  };
  const Case cases[] = {
      {{0xFF}, BTA_PR_PDF_FMT, true},
      {{0x01}, BTA_PR_VCARD_FMT, true},
      {{0x01, 0x03}, BTA_PR_VCAL_FMT, true},
      {{0x01}, BTA_PR_PDF_FMT, false},
      {{0x07, 0x80}, BTA_PR_VCARD_FMT, false},
  };
  for (const Case &c : cases) {
    bta_pr_cb.num_found = 0;  // no earlier result reused
    fake_.set_records({opp_record(c.fmts)});
    print(BTA_PR_OPP_SERVICE_MASK, c.format, "/data/doc.txt");
    sdp_done();
    if (c.found) {
      EXPECT_EQ(take_events(), V{});
      indicate(OBX_CLOSE_IND_EVT);  // the printer went away before it answered
      EXPECT_EQ(take_events(), V{"close 1"});
    } else {
      EXPECT_EQ(take_events(), V{"close 5"});
    }
    take_calls();
  }
}

// Each failure of a push reports one close with its status, never success.
TEST_F(Pr, ObjectPushFailures) {
  struct Case {
    const char *name;
    const char *path;
    UINT8 format;
    int fail;  // 0 none, 1 open fails, 2 read fails
    UINT8 put_rsp;
    V calls;
    UINT8 status;
  };
  const Case cases[] = {
      {"forbidden", "/data/doc.txt", BTA_PR_PLAIN_TEXT_FMT, 0, OBX_RSP_FORBIDDEN, {"disconnect"}, 6},
      {"unauthorized", "/data/doc.txt", BTA_PR_PLAIN_TEXT_FMT, 0, OBX_RSP_UNAUTHORIZED, {"disconnect"}, 3},
      {"other", "/data/doc.txt", BTA_PR_PLAIN_TEXT_FMT, 0, OBX_RSP_NOT_ACCEPTABLE, {"disconnect"}, 1},
      {"missing file", "/data/none.txt", BTA_PR_PLAIN_TEXT_FMT, 1, 0, {}, 2},
      {"read fails", "/data/doc.txt", BTA_PR_PLAIN_TEXT_FMT, 2, 0, {"abort"}, 1},
      {"newer gif", "/data/new.gif", BTA_PR_IMAGE_FMT, 0, 0, {"disconnect"}, 6},
  };
  for (const Case &c : cases) {
    bta_pr_cb.num_found = 0;
    strcpy(bta_pr_cb.gif_vers, "87a");
    if (c.fail == 1) fs_.inject(BTA_FS_CO_OP_OPEN, BTA_FS_CO_FAIL);
    opp_open(c.path, c.format);
    const V first = take_calls();
    if (c.fail == 1) {
      EXPECT_EQ(first.back(), "disconnect") << c.name;  // the open failed: no Put
    }
    if (c.fail == 0 || c.fail == 2) {
      if (c.fail == 2) fs_.inject(BTA_FS_CO_OP_READ, BTA_FS_CO_FAIL);
      peer(OBX_PUT_RSP_EVT, c.put_rsp ? c.put_rsp : static_cast<UINT8>(OBX_RSP_CONTINUE));
    }
    EXPECT_EQ(take_calls(), c.calls) << c.name;
    if (c.fail == 2) {
      peer(OBX_ABORT_RSP_EVT, OBX_RSP_OK);
      EXPECT_EQ(take_calls(), V{"disconnect"}) << c.name;
    }
    indicate(OBX_CLOSE_IND_EVT);
    V ev = take_events();
    ASSERT_FALSE(ev.empty()) << c.name;
    EXPECT_EQ(ev.back(), "close " + std::to_string(c.status)) << c.name;
    EXPECT_EQ(std::count_if(ev.begin(), ev.end(), [](const std::string &s) { return s.rfind("close", 0) == 0; }), 1)
        << c.name;
  }
}

// A disable while the search runs, then a close indication: the search's result ends it
// (the database is the search's until then).
TEST_F(Pr, DisableWhileSearching) {
  print(BTA_PR_BPP_SERVICE_MASK, BTA_PR_PDF_FMT, "/data/doc.pdf", "x/y");
  rig_.on_btu([] { BTA_PrDisable(); });
  indicate(OBX_CLOSE_IND_EVT);
  EXPECT_EQ(take_events(), V{});
  sdp_done(0x0001);
  EXPECT_EQ(take_events(), V{"close 5"});
  EXPECT_FALSE(bta_pr_cb.enabled);
  rig_.on_btu([] { BTA_PrEnable(0, cback, 3); });
  EXPECT_EQ(take_events(), V{"enable"});
}

// A close indication while a read is out waits for the read's answer.
TEST_F(Pr, CloseWaitsForTheRead) {
  opp_open("/data/doc.txt", BTA_PR_PLAIN_TEXT_FMT);
  fs_.hold(BTA_FS_CO_OP_READ);
  peer(OBX_PUT_RSP_EVT, OBX_RSP_CONTINUE);
  take_events();
  indicate(OBX_CLOSE_IND_EVT);
  EXPECT_EQ(take_events(), V{});
  fs_.release();
  rig_.settle();
  EXPECT_EQ(take_events(), V{"close 1"});
}

// A BPP print: job and status channels, the job, the document, the job's events, the close.
TEST_F(Pr, BasicPrintingJob) {
  tBTA_PR_BP_PARAMS job{};
  job.copies = 2;
  job.sides = 0x20;
  job.orientation = 0x80;
  job.quality = 0x30;  // two bits: left out
  strcpy(job.media_size, "iso_a4_210x297mm");
  print(BTA_PR_BPP_SERVICE_MASK, BTA_PR_PDF_FMT, "/data/doc.pdf", nullptr, &job);
  sdp_done();
  EXPECT_EQ(take_calls(), (V{"sdp_search", "bpp start scn=3 sec=0"}));
  bpp(BPP_JOB_CHANNEL, BPP_SND_CON_EVT);
  EXPECT_EQ(take_calls(), V{"bpp conn_status"});
  bpp(BPP_STATUS_CHANNEL, BPP_SND_CON_EVT);
  EXPECT_EQ(take_calls(),
            V{"bpp create_job fmt=application/pdf copies=2 sides=2 orien=4 qual=0 media=iso_a4_210x297mm precise=0"});
  EXPECT_EQ(take_events(), V{"open 12"});
  tBPP_JOB_RSP rsp{5, 0};
  bpp(BPP_JOB_CHANNEL, BPP_SND_CREATE_JOB_EVT, &rsp);
  EXPECT_EQ(take_calls(), (V{"bpp get_event job=5", "bpp send_doc job=5 path=/data/doc.pdf type=application/pdf ref=0"}));
  EXPECT_EQ(bta_pr_cb.state, BTA_PR_CONN_ST);
  // Progress: the counter reaches the total once, then starts again.
  tBPP_PROGRESS pr{60, 100};
  bpp(BPP_JOB_CHANNEL, BPP_SND_PROGRESS_EVT, &pr);
  pr.bytes = 40;
  bpp(BPP_JOB_CHANNEL, BPP_SND_PROGRESS_EVT, &pr);
  EXPECT_EQ(bta_pr_cb.bp.bytes_sent, 0u);
  UINT8 ok = 0;
  bpp(BPP_JOB_CHANNEL, BPP_SND_DOC_CMPL_EVT, &ok);
  EXPECT_EQ(take_events(), (V{"progress 60/100", "progress 100/100", "doc_cmpl 0"}));
  EXPECT_EQ(take_calls(), V{});  // the status channel stays for the job's events
  job_event(1, 2);
  EXPECT_EQ(take_events(), V{"job 1 2 1"});
  EXPECT_EQ(take_calls(), V{"bpp get_event job=5"});
  job_event(4, 1);
  EXPECT_EQ(take_events(), V{"job 4 1 1"});
  EXPECT_EQ(take_calls(), (V{"bpp disc_status", "bpp stop"}));
  channels_close();
  EXPECT_EQ(take_events(), V{"close 0"});
  EXPECT_EQ(bta_pr_cb.state, BTA_PR_IDLE_ST);
}

// Job events: which end the job, which report the document, what the close says.
TEST_F(Pr, JobEvents) {
  struct Case {
    const char *name;
    UINT16 job_state, pr_state, op_status;
    V events;
    bool final;
    UINT8 status;
  };
  const Case cases[] = {
      {"printing, printer idle", 1, 1, 0, {"doc_cmpl 8", "job 1 1 1"}, true, 8},
      {"completed", 4, 1, 0, {"doc_cmpl 0", "job 4 1 1"}, true, 0},
      {"aborted", 5, 3, 0, {"doc_cmpl 8", "job 5 3 1"}, true, 8},
      {"cancelled", 6, 1, 0, {"doc_cmpl 8", "job 6 1 1"}, true, 8},
      {"waiting", 2, 2, 0, {"job 2 2 1"}, false, 8},
      {"bad status", 2, 2, 0x0400, {"doc_cmpl 8"}, true, 8},
  };
  for (const Case &c : cases) {
    bpp_sending();
    take_calls();
    take_events();
    job_event(c.job_state, c.pr_state, c.op_status);
    EXPECT_EQ(take_events(), c.events) << c.name;
    V calls = take_calls();
    if (c.final) {
      EXPECT_EQ(calls, (V{"bpp disc_status", "bpp stop"})) << c.name;
    } else {
      EXPECT_EQ(calls, V{"bpp get_event job=5"}) << c.name;
      rig_.on_btu([] { BTA_PrAbort(); });
      EXPECT_EQ(take_calls(), V{"bpp abort_doc job=5 chnl=1"}) << c.name;
      bpp(BPP_JOB_CHANNEL, BPP_SND_CANCEL_JOB_EVT);
      EXPECT_EQ(take_calls(), (V{"bpp disc_status", "bpp stop"})) << c.name;
    }
    channels_close();
    EXPECT_EQ(take_events(), V{"close " + std::to_string(c.status)}) << c.name;
  }
}

// GetJobAttributes answers: the job state reported; a final state ends the job.
TEST_F(Pr, JobAttributes) {
  struct Case {
    UINT16 job_state;
    bool final;
    UINT8 status;
  };
  const Case cases[] = {{4, true, 0}, {5, true, 8}, {6, true, 8}, {2, false, 8}};
  for (const Case &c : cases) {
    bpp_sending();
    UINT8 ok = 0;
    bpp(BPP_JOB_CHANNEL, BPP_SND_DOC_CMPL_EVT, &ok);
    take_calls();
    take_events();
    tBPP_JOB_ATTR_RSP r{};
    r.job_id = 5;
    r.job_state = c.job_state;
    bpp(BPP_JOB_CHANNEL, BPP_SND_GET_JOB_ATTR_EVT, &r);
    EXPECT_EQ(take_events(), V{"job " + std::to_string(c.job_state) + " 0 1"}) << c.job_state;
    if (c.final) {
      EXPECT_EQ(take_calls(), (V{"bpp disc_status", "bpp stop"})) << c.job_state;
    } else {
      EXPECT_EQ(take_calls(), V{}) << c.job_state;
      rig_.on_btu([] { BTA_PrAbort(); });
      EXPECT_EQ(take_calls(), V{"bpp abort_doc job=5 chnl=1"});
      bpp(BPP_JOB_CHANNEL, BPP_SND_CANCEL_JOB_EVT);
      take_calls();
    }
    channels_close();
    EXPECT_EQ(take_events(), V{"close " + std::to_string(c.status)}) << c.job_state;
  }
}

// Ending the job's status: before the document completes, after it, or with no job.
TEST_F(Pr, CancelStatus) {
  // Before: the document's completion then takes the channels down.
  bpp_sending();
  rig_.on_btu([] { BTA_PrCancelBpStatus(); });
  take_calls();
  take_events();
  UINT8 ok = 0;
  bpp(BPP_JOB_CHANNEL, BPP_SND_DOC_CMPL_EVT, &ok);
  EXPECT_EQ(take_events(), V{"doc_cmpl 0"});
  EXPECT_EQ(take_calls(), (V{"bpp disc_status", "bpp stop"}));
  channels_close();
  EXPECT_EQ(take_events(), V{"close 0"});
  // After: the channels go at once.
  bpp_sending();
  bpp(BPP_JOB_CHANNEL, BPP_SND_DOC_CMPL_EVT, &ok);
  take_calls();
  take_events();
  rig_.on_btu([] { BTA_PrCancelBpStatus(); });
  EXPECT_EQ(take_calls(), (V{"bpp disc_status", "bpp stop"}));
  channels_close();
  EXPECT_EQ(take_events(), V{"close 0"});
  // No job: ignored.
  rig_.on_btu([] { BTA_PrCancelBpStatus(); });
  EXPECT_EQ(take_calls(), V{});
  EXPECT_EQ(take_events(), V{});
}

// Job state 4 while a cancel is out neither ends the job nor reports the document.
TEST_F(Pr, CompletedWhileCancelIsOut) {
  bpp_sending();
  rig_.on_btu([] { BTA_PrAbort(); });
  take_calls();
  take_events();
  job_event(4, 1);
  EXPECT_EQ(take_events(), V{});
  EXPECT_EQ(take_calls(), V{});
  bpp(BPP_JOB_CHANNEL, BPP_SND_CANCEL_JOB_EVT);
  EXPECT_EQ(take_calls(), (V{"bpp disc_status", "bpp stop"}));
  channels_close();
  EXPECT_EQ(take_events(), V{"close 8"});
}

// An abort while the job's creation is out sends the cancel once the job exists.
TEST_F(Pr, AbortDuringCreateJob) {
  print(BTA_PR_BPP_SERVICE_MASK, BTA_PR_PDF_FMT, "/data/doc.pdf");
  sdp_done();
  bpp(BPP_JOB_CHANNEL, BPP_SND_CON_EVT);
  bpp(BPP_STATUS_CHANNEL, BPP_SND_CON_EVT);
  take_calls();
  rig_.on_btu([] { BTA_PrAbort(); });
  EXPECT_EQ(take_calls(), V{});
  tBPP_JOB_RSP rsp{7, 0};
  bpp(BPP_JOB_CHANNEL, BPP_SND_CREATE_JOB_EVT, &rsp);
  EXPECT_EQ(take_calls(), V{"bpp abort_doc job=7 chnl=1"});  // no document pushed
  bpp(BPP_JOB_CHANNEL, BPP_SND_CANCEL_JOB_EVT);
  EXPECT_EQ(take_calls(), (V{"bpp disc_status", "bpp stop"}));
  channels_close();
  EXPECT_EQ(take_events(), (V{"open 12", "close 8"}));
}

// The sender's failures: each ends the print once with its status.
TEST_F(Pr, SenderFailures) {
  struct Case {
    const char *name;
    int kind;  // 0 start fails, 1 job refused 0x040A, 2 job refused 0x0401, 3 create not sent,
               // 4 second challenge, 5 a request fails
    UINT8 status;
  };
  const Case cases[] = {{"start", 0, 4},     {"format", 1, 9}, {"refused", 2, 8},
                        {"not sent", 3, 1}, {"auth", 4, 10},  {"request failed", 5, 8}};
  for (const Case &c : cases) {
    print(BTA_PR_BPP_SERVICE_MASK, BTA_PR_PDF_FMT, "/data/doc.pdf");
    sdp_done();
    if (c.kind == 3) fake_.create_job_result = BPP_FAIL;
    if (c.kind == 0) {
      UINT8 st = 1;
      bpp(BPP_JOB_CHANNEL, BPP_SND_START_EVT, &st);
    } else if (c.kind == 4) {
      // The job channel's connect is challenged twice; the sender is stopped.
      tBPP_SND_AUTH_DATA a{};
      bpp(BPP_JOB_CHANNEL, BPP_SND_AUTH_EVT, &a);
      rig_.on_btu([] { BTA_PrAuthRsp("bad", nullptr); });
      bpp(BPP_JOB_CHANNEL, BPP_SND_AUTH_EVT, &a);
      bpp(BPP_JOB_CHANNEL, BPP_SND_CLOSE_EVT);
    } else if (c.kind != 0) {
      bpp(BPP_JOB_CHANNEL, BPP_SND_CON_EVT);
      bpp(BPP_STATUS_CHANNEL, BPP_SND_CON_EVT);
      fake_.create_job_result = BPP_SUCCESS;
      if (c.kind == 1 || c.kind == 2) {
        tBPP_JOB_RSP rsp{0, static_cast<UINT16>(c.kind == 1 ? 0x040A : 0x0401)};
        bpp(BPP_JOB_CHANNEL, BPP_SND_CREATE_JOB_EVT, &rsp);
      }
      if (c.kind == 5) {
        UINT8 st = BPP_FAIL;
        bpp(BPP_JOB_CHANNEL, BPP_SND_FAIL_EVT, &st);
      }
      channels_close();
    }
    V ev = take_events();
    ASSERT_FALSE(ev.empty()) << c.name;
    EXPECT_EQ(ev.back(), "close " + std::to_string(c.status)) << c.name;
    EXPECT_EQ(std::count_if(ev.begin(), ev.end(), [](const std::string &s) { return s.rfind("close", 0) == 0; }), 1)
        << c.name;
    EXPECT_EQ(bta_pr_cb.state, BTA_PR_IDLE_ST) << c.name;
    V calls = take_calls();
    if (c.kind == 4) {
      EXPECT_NE(std::find(calls.begin(), calls.end(), "bpp auth pw=3 uid=0"), calls.end());
    }
  }
}

// Capabilities over BPP and OPP: the printer's attributes, its formats, the device id; then a
// print to the same printer reuses the found channel without a search.
TEST_F(Pr, GetCapabilitiesThenCachedPrint) {
  // A build without the imaging hooks: the imaging bit of the mask is not searched.
  static const tBTA_PR_CFG no_imaging = {nullptr, 1};
  const tBTA_PR_CFG *saved = p_bta_pr_cfg;
  p_bta_pr_cfg = &no_imaging;
  struct Restore {
    const tBTA_PR_CFG *p;
    ~Restore() { p_bta_pr_cfg = p; }
  } restore{saved};
  rig_.on_btu([] { BTA_PrGetCaps(kPrinter, 0x3080); });
  sdp_done();
  EXPECT_EQ(take_calls(), (V{"sdp_search", "bpp start scn=3 sec=0"}));
  bpp(BPP_JOB_CHANNEL, BPP_SND_CON_EVT);
  EXPECT_EQ(take_calls(), V{"bpp get_pr_attrs mask=0x7FFFF0 chnl=1"});
  static tBPP_PR_ATTR attr{};
  attr.max_copies = 9;
  strcpy(attr.name, "Office");
  bpp(BPP_JOB_CHANNEL, BPP_SND_GET_PR_ATTR_EVT, &attr);
  EXPECT_EQ(take_calls(), V{"bpp stop"});
  bpp(BPP_JOB_CHANNEL, BPP_SND_CLOSE_EVT);
  EXPECT_EQ(take_calls(), V{"sdp_search"});
  sdp_done();
  EXPECT_EQ(take_events(), V{"caps svc=0x1080 bpp=0x30000C0 opp=0xFFFFFFFF attr=9/MFG:VEX;"});
  EXPECT_EQ(take_calls(), V{"bpp free_attr"});
  EXPECT_STREQ(bta_pr_cb.gif_vers, "87a");
  // The cached OPP record serves a text print at once.
  print(BTA_PR_OPP_SERVICE_MASK, BTA_PR_PLAIN_TEXT_FMT, "/data/doc.txt");
  EXPECT_EQ(take_calls(), V{"connect scn=9 mtu=8080"});
  indicate(OBX_CLOSE_IND_EVT);
  EXPECT_EQ(take_events(), V{"close 1"});
  // A GIF newer than the printer's version, over OPP after the capabilities: status 6.
  print(BTA_PR_OPP_SERVICE_MASK, BTA_PR_IMAGE_FMT, "/data/new.gif");
  take_calls();
  peer(OBX_CONNECT_RSP_EVT, OBX_RSP_OK);
  peer(OBX_PUT_RSP_EVT, OBX_RSP_CONTINUE);
  EXPECT_EQ(take_calls(), (V{"put final=0 name=new.gif len=12 type=image/gif", "disconnect"}));
  indicate(OBX_CLOSE_IND_EVT);
  EXPECT_EQ(take_events(), (V{"open 7", "close 6"}));
}

// A capabilities request whose searches all fail still reports, with nothing found.
TEST_F(Pr, GetCapabilitiesNothingFound) {
  rig_.on_btu([] { BTA_PrGetCaps(kPrinter, 0x1080); });
  sdp_done(0x0005);
  sdp_done(0x0005);
  EXPECT_EQ(take_events(), V{"caps svc=0x0 bpp=0x0 opp=0x0 attr=-"});
}

// Authentication over OPP: the challenge reaches the user; the answer passes no empty id.
TEST_F(Pr, ObjectPushAuthentication) {
  print(BTA_PR_OPP_SERVICE_MASK, BTA_PR_PLAIN_TEXT_FMT, "/data/doc.txt");
  sdp_done();
  take_calls();
  peer(OBX_PASSWORD_EVT, OBX_RSP_UNAUTHORIZED);
  EXPECT_EQ(take_events(), V{"auth uid=0"});
  rig_.on_btu([] { BTA_PrAuthRsp("secret", ""); });
  EXPECT_EQ(take_calls(), V{"auth pw=6 uid=0"});
  indicate(OBX_CLOSE_IND_EVT);
  EXPECT_EQ(take_events(), V{"close 1"});
}

// Enable twice keeps the block; a late partial-image answer is dropped; disable during a
// transfer reports the close, then nothing is taken.
TEST_F(Pr, EnableTwiceLateAnswersAndDisable) {
  bta_pr_cb.num_found = 2;
  rig_.on_btu([] { BTA_PrEnable(0, cback, 3); });
  EXPECT_EQ(take_events(), V{"enable"});
  EXPECT_EQ(bta_pr_cb.num_found, 2);
  bta_pr_cb.num_found = 0;
  rig_.on_btu([] { BTA_PrPartialImageRsp("/data/doc.txt"); });
  rig_.on_btu([] { BTA_PrRefObjRsp(nullptr); });
  EXPECT_EQ(take_calls(), V{"bpp ref_obj_rsp null"});
  EXPECT_EQ(bta_pr_cb.state, BTA_PR_IDLE_ST);
  opp_open("/data/doc.txt", BTA_PR_PLAIN_TEXT_FMT);
  take_calls();
  take_events();
  rig_.on_btu([] { BTA_PrDisable(); });
  EXPECT_EQ(take_calls(), V{"disconnect"});
  indicate(OBX_CLOSE_IND_EVT);
  EXPECT_EQ(take_events(), V{"close 1"});
  EXPECT_FALSE(bta_pr_cb.enabled);
  print(BTA_PR_OPP_SERVICE_MASK, BTA_PR_PLAIN_TEXT_FMT, "/data/doc.txt");
  EXPECT_EQ(take_calls(), V{});
  rig_.on_btu([] { BTA_PrEnable(0, cback, 3); });
  EXPECT_EQ(take_events(), V{"enable"});
}

}  // namespace

namespace {
// A job with referenced objects: the printer's request reaches the application, whose answer
// goes to the sender; the object channel's start and close do not end the print, and its
// document completion (the printer closed the channel) is the document's.
TEST_F(Pr, ReferencedObjectsOfAJob) {
  tBTA_PR_BP_PARAMS job{};
  job.copies = 1;
  job.use_ref_obj = 1;
  print(BTA_PR_BPP_SERVICE_MASK, BTA_PR_PDF_FMT, "/data/doc.pdf", nullptr, &job);
  sdp_done();
  bpp(BPP_JOB_CHANNEL, BPP_SND_CON_EVT);
  bpp(BPP_STATUS_CHANNEL, BPP_SND_CON_EVT);
  tBPP_JOB_RSP rsp{5, 0};
  bpp(BPP_JOB_CHANNEL, BPP_SND_CREATE_JOB_EVT, &rsp);
  V c = take_calls();
  EXPECT_NE(std::find(c.begin(), c.end(), "bpp send_doc job=5 path=/data/doc.pdf type=application/pdf ref=1"), c.end());
  take_events();
  UINT8 ok = 0;
  bpp(BPP_OBJECT_CHANNEL, BPP_SND_START_EVT, &ok);
  tBPP_REF_OBJ_REQ req{"img1.jpg", 0, 0};
  bpp(BPP_OBJECT_CHANNEL, BPP_SND_GET_REF_OBJ_EVT, &req);
  EXPECT_EQ(take_events(), V{"event 8"});
  rig_.on_btu([] { BTA_PrRefObjRsp("/data/doc.txt"); });
  rig_.on_btu([] { BTA_PrRefObjRsp(nullptr); });
  EXPECT_EQ(take_calls(), (V{"bpp ref_obj_rsp /data/doc.txt", "bpp ref_obj_rsp null"}));
  bpp(BPP_OBJECT_CHANNEL, BPP_SND_DOC_CMPL_EVT, &ok);
  bpp(BPP_OBJECT_CHANNEL, BPP_SND_CLOSE_EVT);
  EXPECT_EQ(take_events(), V{"doc_cmpl 0"});
  EXPECT_EQ(bta_pr_cb.state, BTA_PR_CONN_ST) << "the job's channels are still up";
  job_event(4, 1);
  take_calls();
  channels_close();
  EXPECT_EQ(take_events(), (V{"job 4 1 1", "close 0"}));
}
}  // namespace
