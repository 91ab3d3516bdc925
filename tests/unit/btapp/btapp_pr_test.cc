// The printing glue between the framework's codec and vexd's: every request shape built by
// the one and read by the other, events the other way, golden bytes, bounds and cuts, and
// the digest of a printer's capabilities.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "android_log.h"
#include "btapp_glue.h"
#include "btapp_pr.h"
#include "fw_pr_codec.h"
#include "kit_hex.h"
#include "vexif_msg.h"
#include "vexif_proto.h"

namespace {

using Bytes = std::vector<UINT8>;
using V = std::vector<std::string>;

// One line of text for each call the glue makes into the client table. Tests compare whole
// vectors, so a missing, extra or reordered call fails as surely as a wrong argument.
V calls;
std::vector<std::pair<uint16_t, Bytes>> sent;  // events: id, parameters

// Keeps null apart from an empty string: null gives a bare -, an empty string gives two quotes,
// and a real "-" would appear quoted.
std::string s_or(const char *s) { return s == nullptr ? "-" : std::string("\"") + s + "\""; }
std::string addr(const BD_ADDR a) { return kit::hex(a, BD_ADDR_LEN, ""); }

// The entries are matched to the members of tBTAPP_PR_OPS by position, so they must stay in that
// struct's order. Lambdas convert to plain function pointers only without captures, which is why
// calls and sent are globals.
const tBTAPP_PR_OPS kOps = {
    [] { return 0; },
    [](int *h, int sub, void (*)(int, uint16_t, uint8_t *, int)) {
      *h = 40 + sub;
      // The handle is 40 + sub and not sub itself, so glue that mixed up the handle and the sub id
      // would fail the two checks in the send entry below.
      return 0;
    },
    [](int h, int sub, uint16_t id, const uint8_t *p, int len) {
      EXPECT_EQ(h, 40 + SUB_PR);
      EXPECT_EQ(sub, SUB_PR);
      EXPECT_LE(static_cast<size_t>(len), VEXIF_TX_MAX_PARAMS);
      // The bytes are copied so that a test can look at them after the event call has returned.
      sent.push_back({id, Bytes(p, p + len)});
      return 0;
    },
    [](UINT8 sec, tBTA_PR_CBACK *cb, UINT8 app) {
      // Checked here because evt() calls btui_pr_cback_lists directly and so would not notice a
      // wrong callback being registered.
      EXPECT_EQ(cb, btui_pr_cback);
      calls.push_back("enable " + std::to_string(sec) + " " + std::to_string(app));
    },
    [] { calls.push_back("disable"); },
    [](const BD_ADDR a, UINT32 s) { calls.push_back("caps " + addr(a) + " " + std::to_string(s)); },
    [](const char *pw, const char *user) { calls.push_back("auth " + s_or(pw) + " " + s_or(user)); },
    [](const BD_ADDR a, UINT32 s, tBTA_PR_FORMAT f, const char *mime, const char *path, const tBTA_PR_IMAGE_PARMS *img,
       const tBTA_PR_BP_PARAMS *job) {
      // Folds the whole job into one line. The int() casts print small fields as numbers, where a
      // char-sized type would be streamed as a character.
      std::ostringstream o;
      o << "print " << addr(a) << " " << s << " " << int(f) << " " << s_or(mime) << " " << s_or(path);
      // A null block adds no text at all, so an expected line without img{ or job{ proves that the
      // glue passed a null pointer and not a zeroed struct.
      if (img != nullptr)
        o << " img{" << img->size << "," << img->width << "x" << img->height << "," << img->width2 << "x"
          << img->height2 << "," << int(img->encoding) << "," << int(img->transform) << "}";
      if (job != nullptr)
        o << " job{" << job->copies << "," << job->number_up << "," << job->media_size << "," << job->media_type << ","
          << job->orientation << "," << job->sides << "," << job->quality << "," << int(job->use_ref_obj) << ","
          << int(job->precise_job) << "}";
      calls.push_back(o.str());
    },
    [](const char *p) { calls.push_back("partial " + s_or(p)); },
    [](const char *p) { calls.push_back("refobj " + s_or(p)); },
    [] { calls.push_back("abort"); },
    [] { calls.push_back("cancel"); },
};

// Stored in the order it is printed, so addr() gives 001BDC0F1234. A reversed copy anywhere on the
// way would show.
const uint8_t kAddr[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x12, 0x34};

// A request with its optional parts present; tests reset what they want absent. The two service
// masks together are 0x1080, which the expected text shows as 4224.
fw_pr_print_req full_print() {
  fw_pr_print_req r;
  std::memcpy(r.addr, kAddr, 6);
  r.services = BTA_PR_OPP_SERVICE_MASK | BTA_PR_BPP_SERVICE_MASK;
  r.format = BTA_PR_PLAIN_TEXT_FMT;
  r.mime = "text/plain";
  r.path = "/sdcard/note.txt";
  r.image = fw_pr_image_parms{4096, 640, 480, 1280, 960, 2, 3};
  // The masks 0x20, 0x10 and 0x40 come out as 32, 16 and 64 in the recorded line. They differ from
  // each other so that swapped fields are caught.
  r.job = fw_pr_job_parms{2, 4, "iso_a4_210x297mm", 5, 0x20, 0x10, 0x40, 1, 0};
  return r;
}

// Runs the glue against the recording table. Requests go in through req() and are checked with
// take(); events go in through evt(), which returns the bytes sent.
class Pr : public ::testing::Test {
 protected:
  // The table has to be in place before the init, which may already call into it. The recorders
  // are cleared last so that a test starts from empty ones.
  void SetUp() override {
    btapp_pr_set_ops(&kOps);
    btapp_pr_init();
    calls.clear();
    sent.clear();
  }
  void TearDown() override { btapp_pr_set_ops(nullptr); }
  // Enters the receiver directly with the handle that the register entry hands out for SUB_PR.
  // Without parameters the length is 0 and the pointer may be null.
  void req(uint16_t id, Bytes p = {}) { btapp_pr_on_rx_ctrl(40 + SUB_PR, id, p.data(), static_cast<int>(p.size())); }
  // Moves the record out and leaves it empty, so the next take() sees only what happened since
  // this one.
  V take() {
    V v;
    v.swap(calls);
    return v;
  }
  // Raises an event and returns the parameters of the one message it must produce. A want of 0
  // leaves the id unchecked. The count uses EXPECT because ASSERT cannot be used in a function
  // that returns a value, hence the separate return before sent[0] is read.
  Bytes evt(tBTA_PR_EVT e, tBTA_PR *d, const tBTAPP_PR_LISTS *lists = nullptr, uint16_t want = 0) {
    sent.clear();
    btui_pr_cback_lists(e, d, lists);
    EXPECT_EQ(sent.size(), 1u);
    if (sent.empty()) return {};
    if (want != 0) {
      EXPECT_EQ(sent[0].first, want);
    }
    return sent[0].second;
  }
};

// Encodes with the framework's codec and lets the glue decode, so both must agree on the layout.
// The print rows cover both optional blocks, either one, neither, and neither with null strings as
// well.
TEST_F(Pr, EveryRequestShapeFromTheFrameworkCodecReachesTheClient) {
  const std::string img = " img{4096,640x480,1280x960,2,3}";
  const std::string job = " job{2,4,iso_a4_210x297mm,5,32,16,64,1,0}";
  const std::string head = "print 001BDC0F1234 4224 6 \"text/plain\" \"/sdcard/note.txt\"";
  fw_pr_print_req none = full_print(), only_img = full_print(), only_job = full_print(), bare = full_print();
  none.image.reset();
  none.job.reset();
  only_img.job.reset();
  only_job.image.reset();
  bare.mime.reset();
  bare.path.reset();
  bare.image.reset();
  bare.job.reset();
  struct Case {
    uint16_t id;
    Bytes params;
    std::string call;
  } cases[] = {
      {VEXIF_PR_ENABLE, {}, "enable 0 0"},
      {VEXIF_PR_DISABLE, {}, "disable"},
      {VEXIF_PR_GET_CAPS, fw_pr_enc_get_caps(kAddr, 0x1080), "caps 001BDC0F1234 4224"},
      {VEXIF_PR_AUTH_RSP, fw_pr_enc_auth_rsp("s3cret", "joe"), "auth \"s3cret\" \"joe\""},
      {VEXIF_PR_AUTH_RSP, fw_pr_enc_auth_rsp(std::nullopt, std::nullopt), "auth - -"},
      {VEXIF_PR_PRINT, fw_pr_enc_print(full_print()), head + img + job},
      {VEXIF_PR_PRINT, fw_pr_enc_print(none), head},
      {VEXIF_PR_PRINT, fw_pr_enc_print(only_img), head + img},
      {VEXIF_PR_PRINT, fw_pr_enc_print(only_job), head + job},
      {VEXIF_PR_PRINT, fw_pr_enc_print(bare), "print 001BDC0F1234 4224 6 - -"},
      {VEXIF_PR_PARTIAL_IMAGE_RSP, fw_pr_enc_path("/sdcard/p.jpg"), "partial \"/sdcard/p.jpg\""},
      {VEXIF_PR_REF_OBJ_RSP, fw_pr_enc_path(std::nullopt), "refobj -"},
      {VEXIF_PR_ABORT, {}, "abort"},
      {VEXIF_PR_CANCEL_BP_STATUS, {}, "cancel"},
      {VEXIF_PR_CARD_TO_XHTML, {}, ""},
      {0x11FF, {}, ""},
  };
  // An empty expected text means that no call may be made at all, as for the XHTML request and the
  // unknown id 0x11FF.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.call);
    req(c.id, c.params);
    EXPECT_EQ(take(), c.call.empty() ? V{} : V{c.call});
  }
  EXPECT_TRUE(sent.empty());
}

// The round trips would still pass if both codecs changed in the same way; fixed bytes catch that.
// String lengths count the NUL, so "a" is 02 00 00 00 61 00.
TEST_F(Pr, GoldenRequestBytesOfThePage) {
  fw_pr_print_req r;
  std::memcpy(r.addr, kAddr, 6);
  r.services = 0x80;
  r.format = 6;
  r.mime = "a";
  r.path = "/b";
  // Address as a fixed array, services, format, two strings, the unused integer, then two
  // zero presence flags.
  EXPECT_EQ(kit::hex(fw_pr_enc_print(r)),
            "06 00 00 00 00 1B DC 0F 12 34 80 00 00 00 06 02 00 00 00 61 00 03 00 00 00 2F 62 00 "
            "00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(kit::hex(fw_pr_enc_get_caps(kAddr, 0x1000)), "06 00 00 00 00 1B DC 0F 12 34 00 10 00 00");
  // The same bytes are then read by the glue: 0x80 is printed as 128, and the two zero flags leave
  // out both the image and the job.
  req(VEXIF_PR_PRINT, fw_pr_enc_print(r));
  EXPECT_EQ(take(), V{"print 001BDC0F1234 128 6 \"a\" \"/b\""});
}

TEST_F(Pr, ARequestCutAtAnyByteIsDroppedWhole) {
  const Bytes full = fw_pr_enc_print(full_print());
  // Starts at an empty message and stops one byte short of the full one. ASSERT ends the run at
  // the first cut that gets through and names its position.
  for (size_t n = 0; n < full.size(); ++n) {
    req(VEXIF_PR_PRINT, Bytes(full.begin(), full.begin() + static_cast<long>(n)));
    ASSERT_EQ(take(), V{}) << "cut at " << n;
  }
  const Bytes caps = fw_pr_enc_get_caps(kAddr, 0x80), auth = fw_pr_enc_auth_rsp("pw", "u");
  // Neither loop takes the calls in between, so the single check after them covers the cuts of
  // both requests.
  for (size_t n = 0; n < caps.size(); ++n) req(VEXIF_PR_GET_CAPS, Bytes(caps.begin(), caps.begin() + long(n)));
  for (size_t n = 0; n < auth.size(); ++n) req(VEXIF_PR_AUTH_RSP, Bytes(auth.begin(), auth.begin() + long(n)));
  EXPECT_EQ(take(), V{});
  // The uncut message must still pass, which shows that the drops above came from the cuts and not
  // from the content.
  req(VEXIF_PR_PRINT, full);
  EXPECT_EQ(take().size(), 1u);
}

TEST_F(Pr, MalformedLengthsDropTheRequest) {
  // Overwrites four bytes at the given offset with v, lowest byte first. The buffer is taken by
  // value, so the message it is made from stays intact for the next case.
  auto le = [](Bytes b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<UINT8>(v >> (8 * i));
    return b;
  };
  const Bytes p = fw_pr_enc_print(full_print());
  Bytes five = {5, 0, 0, 0, 0x00, 0x1B, 0xDC, 0x0F, 0x12};  // a 5-byte address, then the rest
  // Skips the original 4-byte length and 6-byte address, so that services and what follows are
  // still well formed and the address length is the one thing wrong.
  five.insert(five.end(), p.begin() + 10, p.end());
  Bytes seven = {7, 0, 0, 0, 0x00, 0x1B, 0xDC, 0x0F, 0x12, 0x34, 0x56};
  seven.insert(seven.end(), p.begin() + 10, p.end());
  // Offset 15: the address length, the address, the services and the one-byte format come before
  // the MIME type's length.
  const size_t mime_len_at = 4 + 6 + 4 + 1;
  Bytes long_path(4, 0);
  // The announced bytes are really there, so the message itself is consistent. What must stop it
  // is the limit of BTAPP_PR_PATH_LEN, one less than this length.
  long_path = le(long_path, 0, BTAPP_PR_PATH_LEN + 1);
  long_path.insert(long_path.end(), BTAPP_PR_PATH_LEN + 1, 'a');
  struct Case {
    const char *what;
    uint16_t id;
    Bytes params;
  } cases[] = {
      {"5-byte address", VEXIF_PR_PRINT, five},
      {"7-byte address", VEXIF_PR_PRINT, seven},
      {"address of length -1", VEXIF_PR_GET_CAPS, le(fw_pr_enc_get_caps(kAddr, 0x80), 0, 0xFFFFFFFF)},
      {"MIME type past the message", VEXIF_PR_PRINT, le(p, mime_len_at, 0x10000)},
      {"negative MIME type length", VEXIF_PR_PRINT, le(p, mime_len_at, 0x80000000)},
      {"path longer than its room", VEXIF_PR_REF_OBJ_RSP, long_path},
      {"password past the message", VEXIF_PR_AUTH_RSP, le(fw_pr_enc_auth_rsp("pw", "u"), 0, 100)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    req(c.id, c.params);
    EXPECT_EQ(take(), V{});
  }
  // The last byte of a string is read as its NUL whatever it holds.
  Bytes unterminated = fw_pr_enc_path("/x");
  // "/x" travels as length 3 with '/', 'x' and NUL. With the NUL changed to 'y' the result is
  // still "/x", so the reader ends the string by its length and does not run on.
  unterminated.back() = 'y';
  req(VEXIF_PR_PARTIAL_IMAGE_RSP, unterminated);
  EXPECT_EQ(take(), V{"partial \"/x\""});
}

TEST_F(Pr, ThePasswordNeverReachesTheLog) {
  const std::string log = ::testing::TempDir() + "pr_auth.log";
  // Removes a file left by an earlier run, whose contents could satisfy or break the searches
  // below.
  std::remove(log.c_str());
  // The variable is set before the reopen so that the log opened next is this file.
  setenv("PLATFORM_LOG", log.c_str(), 1);
  android_log_reopen();
  req(VEXIF_PR_AUTH_RSP, fw_pr_enc_auth_rsp("Pw-7f3e9a", "alice"));
  // Takes the log off the file again before it is read, and keeps later tests from writing to it.
  unsetenv("PLATFORM_LOG");
  android_log_reopen();
  std::ifstream f(log);
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Finding the user name shows that the request was logged into this file. Without it, the
  // missing password would prove nothing.
  EXPECT_NE(text.find("alice"), std::string::npos);
  EXPECT_EQ(text.find("Pw-7f3e9a"), std::string::npos);
  // The password is kept from the log but still has to reach the client unchanged.
  EXPECT_EQ(take(), V{"auth \"Pw-7f3e9a\" \"alice\""});
}

// Walks through the events with short, fixed layouts. The record is zeroed between groups so that
// values set for one event do not carry over into another.
TEST_F(Pr, SmallEventsAsThePageLaysThemOut) {
  tBTA_PR d{};
  EXPECT_EQ(evt(BTA_PR_ENABLE_EVT, nullptr, nullptr, VEXIF_PR_ENABLE_EVT), Bytes{});
  d.service = 7;
  // Bytes{7} is a list with the single value 7, not seven zero bytes; Bytes{3} below works the
  // same way.
  EXPECT_EQ(evt(BTA_PR_OPEN_EVT, &d, nullptr, VEXIF_PR_OPEN_EVT), Bytes{7});
  // Two 32-bit counts, lowest byte first: 0x00012345 becomes 45 23 01 00 and 0x2000 becomes 00 20
  // 00 00.
  d.prog = {0x00012345, 0x2000};
  EXPECT_EQ(kit::hex(evt(BTA_PR_PROGRESS_EVT, &d, nullptr, VEXIF_PR_PROGRESS_EVT)), "45 23 01 00 00 20 00 00");
  d = {};
  d.status = BTA_PR_NO_PERMISSION;
  EXPECT_EQ(evt(BTA_PR_CLOSE_EVT, &d, nullptr, VEXIF_PR_CLOSE_EVT), Bytes{3});
  EXPECT_EQ(evt(BTA_PR_BP_DOC_CMPL_EVT, &d, nullptr, VEXIF_PR_BP_DOC_CMPL_EVT), Bytes{3});
  // Three 16-bit values, so 0x0102 goes out as 02 01. Bytes that differ throughout show both the
  // byte order and the order of the fields.
  d.job = {0x0102, 0x0304, 0x0506};
  EXPECT_EQ(kit::hex(evt(BTA_PR_BP_JOB_STATUS_EVT, &d, nullptr, VEXIF_PR_JOB_STATUS_EVT)), "02 01 04 03 06 05");
  EXPECT_EQ(evt(BTA_PR_THUMBNAIL_EVT, &d, nullptr, VEXIF_PR_THUMBNAIL_EVT), Bytes{});
  // A pointer slot carries 1, never the address.
  d = {};
  d.p_name = "img.jpg";
  Bytes partial = evt(BTA_PR_PARTIAL_IMAGE_EVT, &d, nullptr, VEXIF_PR_PARTIAL_IMAGE_EVT);
  // The message has the full record size with just the first byte set. Comparing it whole would
  // catch any part of the pointer that leaked into the other bytes.
  Bytes want(BTAPP_PR_UNION_LEN, 0);
  want[0] = 1;
  EXPECT_EQ(partial, want);
  d = {};
  const int obj = 0;
  // The target does not matter, only that the pointer is not null: the reader must report an
  // object and yet no name.
  d.p_ref_obj = const_cast<int *>(&obj);
  const Bytes g = evt(BTA_PR_REF_OBJ_EVT, &d, nullptr, VEXIF_PR_GET_OBJ_EVT);
  bool has = false;
  std::optional<std::string> name;
  ASSERT_TRUE(fw_pr_dec_get_obj(g.data(), g.size(), &has, &name));
  EXPECT_TRUE(has);
  EXPECT_FALSE(name.has_value());
  // The printing client's bytes-so-far count is kept.
  d.prog = {100, 60};
  // Of {100, 60} the second number is the one kept, so bytes_printed becomes 60.
  evt(BTA_PR_PROGRESS_EVT, &d);
  EXPECT_EQ(btui_pr_cb.bytes_printed, 60u);
}

TEST_F(Pr, AuthenticationRecordBothWays) {
  const UINT8 realm[] = {'p', 'r', 'i', 'n', 't'};
  struct Case {
    const UINT8 *realm;
    // The cases are a normal realm, a null realm with a stale length of 9, and a present but empty
    // one. Presence follows the pointer and not the length, so the second sends no realm bytes and
    // the third still counts as having a realm.
    UINT8 len;
  } cases[] = {{realm, 5}, {nullptr, 9}, {realm, 0}};
  for (const Case &c : cases) {
    tBTA_PR d{};
    d.auth = {c.realm, c.len, 0x6A, 1};
    const Bytes b = evt(BTA_PR_AUTH_EVT, &d, nullptr, VEXIF_PR_AUTH_EVT);
    fw_pr_auth a;
    ASSERT_TRUE(fw_pr_dec_auth(b.data(), b.size(), &a));
    EXPECT_EQ(a.has_realm, c.realm != nullptr);
    EXPECT_EQ(a.realm, c.realm != nullptr ? Bytes(c.realm, c.realm + c.len) : Bytes{});
    EXPECT_EQ(a.realm_charset, 0x6A);
    EXPECT_EQ(a.userid_required, 1);
    // A 4-byte length follows the fixed part even when there is no realm. The realm goes without a
    // NUL, so "print" adds 4 + 5 bytes.
    EXPECT_EQ(b.size(), BTAPP_PR_UNION_LEN + 4 + a.realm.size());
  }
}

// A printer with imaging capabilities and BPP attributes, all fields distinct.
struct Printer {
  tBIP_IMAGE_DESC img[6];
  tBIP_ATTACH_FMT att[2];
  tBIP_IMAGING_CAPS bi{};
  tBTA_PR_BP_ATTR bp{};
  tBTA_PR d{};
  tBTAPP_PR_LISTS lists;
  // Wires the records to arrays inside this same object. A copied Printer would still point into
  // the one it came from, so tests build a fresh one and change it in place.
  Printer() {
    for (int i = 0; i < 6; ++i) {
      // Size, width and height start at 1000, 10 and 20 and rise with the index, so an entry's
      // values tell its position: entry 3 has size 1003.
      img[i] = tBIP_IMAGE_DESC{1000u + i, UINT16(10 + i), UINT16(20 + i), 0, 0, {}, UINT8(i)};
      snprintf(img[i].encoding, sizeof img[i].encoding, "JPEG%d", i);
    }
    att[0] = {"text/x-vcard", "UTF-8"};
    att[1] = {"text/plain", "ISO-8859-1"};
    bi.preferred = tBIP_IMAGE_DESC{77, 1600, 1200, 1600, 1200, "JPEG", 2};
    bi.p_img_fmts = img;
    bi.p_att_fmts = att;
    bi.filter_created = 1;
    bi.filter_pixel = 1;
    bi.present = 0x1F;
    bi.num_img_fmts = 6;
    bi.num_att_fmts = 2;
    bi.dpof_standard = 1;
    bi.dpof_trimming = 1;
    bp.op_status = 0;
    bp.max_copies = 99;
    bp.max_number_up = 4;
    bp.queued_jobs = 2;
    bp.text_width = 80;
    bp.text_height = 66;
    bp.num_ld_media = 1;
    bp.media_types[0] = 1u << 5;
    bp.media_types[1] = 1u << 1;  // bit 33: the highest
    std::memcpy(bp.char_rep, "\x01\x02\x03", 3);
    // The id is 11 characters copied without a NUL, so readers have to go by len.
    bp.id_1284.len = 11;
    std::memcpy(bp.id_1284.str, "MFG:Zelkor;", 11);
    bp.p_name = "Office";
    bp.p_location = "Room 4";
    bp.ld_media[0][0] = 9;
    bp.state = 3;
    bp.state_reason = 1;
    bp.sides = 0x30;
    bp.qualities = 0x70;
    bp.orientations = 0xF0;
    bp.color = 1;
    bp.enhanced_layout = 1;
    // The ":1.1" on the last type is there for the digest test, which expects the name without
    // that suffix.
    lists.doc_formats = {"application/vnd.pwg-xhtml-print+xml", "image/jpeg", "text/x-vnote:1.1"};
    // The 4x6 index size is deliberately not first, so choosing it as the default cannot be
    // mistaken for taking the head of the list.
    lists.media_sizes = {"iso_a4_210x297mm", "na_index-4x6_4x6in", "na_letter_8.5x11in"};
    lists.image_formats = {"image/jpeg"};
    d.caps.services = BTA_PR_BPP_SERVICE_MASK | BTA_PR_BIP_SERVICE_MASK | BTA_PR_OPP_SERVICE_MASK;
    d.caps.bpp_formats = (1u << BTA_PR_PLAIN_TEXT_FMT) | (1u << BTA_PR_PDF_FMT);
    d.caps.opp_formats = 1u << BTA_PR_VCARD_FMT;
    d.caps.bi_features = 0x0105;
    d.caps.p_bi_caps = &bi;
    d.caps.p_bp_attr = &bp;
  }
};

void expect_desc(const fw_pr_img_fmt &f, const tBIP_IMAGE_DESC &d) {
  EXPECT_EQ(f.size, d.size);
  EXPECT_EQ(f.width, d.width);
  EXPECT_EQ(f.height, d.height);
  EXPECT_EQ(f.width2, d.width2);
  EXPECT_EQ(f.height2, d.height2);
  EXPECT_EQ(f.encoding, d.encoding);
  EXPECT_EQ(f.transformation, d.transformation);
}

// Sends the filled record through the glue's writer and the framework's reader and compares both
// ends, nested lists included.
TEST_F(Pr, CapabilitiesRecordBothWays) {
  Printer pr;
  const Bytes b = evt(BTA_PR_GETCAPS_EVT, &pr.d, &pr.lists, VEXIF_PR_GETCAPS_EVT);
  fw_pr_caps c;
  ASSERT_TRUE(fw_pr_dec_caps(b.data(), b.size(), &c));
  EXPECT_EQ(c.services, pr.d.caps.services);
  EXPECT_EQ(c.bpp_formats, pr.d.caps.bpp_formats);
  EXPECT_EQ(c.opp_formats, pr.d.caps.opp_formats);
  EXPECT_EQ(c.bi_features, 0x0105);
  ASSERT_TRUE(c.bi.has_value());
  expect_desc(c.bi->preferred, pr.bi.preferred);
  EXPECT_EQ(c.bi->present, 0x1F);
  // Named flags arrive as array slots: created and pixel are filter 0 and 3, standard and trimming
  // are dpof 0 and 6. A shift by one place would leave a tested slot without its 1.
  EXPECT_EQ(c.bi->filter[0], 1);
  EXPECT_EQ(c.bi->filter[3], 1);
  EXPECT_EQ(c.bi->dpof[0], 1);
  EXPECT_EQ(c.bi->dpof[6], 1);
  // The size is asserted first because the loop below indexes all six entries.
  ASSERT_EQ(c.bi->img_fmts.size(), 6u);
  for (int i = 0; i < 6; ++i) expect_desc(c.bi->img_fmts[i], pr.img[i]);
  ASSERT_EQ(c.bi->att_fmts.size(), 2u);
  EXPECT_EQ(c.bi->att_fmts[1].content_type, "text/plain");
  EXPECT_EQ(c.bi->att_fmts[1].charset, "ISO-8859-1");
  ASSERT_TRUE(c.bp.has_value());
  const fw_pr_bp_attr &a = *c.bp;
  EXPECT_EQ(a.max_copies, 99u);
  EXPECT_EQ(a.max_number_up, 4u);
  EXPECT_EQ(a.queued_jobs, 2u);
  EXPECT_EQ(a.text_width, 80u);
  EXPECT_EQ(a.text_height, 66u);
  EXPECT_EQ(a.num_ld_media, 1u);
  EXPECT_EQ(a.media_types[1], 2u);
  EXPECT_EQ(a.char_rep[2], 3);
  EXPECT_EQ(a.id_1284, "MFG:Zelkor;");
  EXPECT_EQ(a.ld_media_type[0], 9u);
  EXPECT_EQ(a.name, "Office");
  EXPECT_EQ(a.location, "Room 4");
  EXPECT_EQ(a.state, 3);
  EXPECT_EQ(a.state_reason, 1);
  EXPECT_EQ(a.sides, 0x30);
  EXPECT_EQ(a.qualities, 0x70);
  EXPECT_EQ(a.orientations, 0xF0);
  EXPECT_EQ(a.color, 1);
  EXPECT_EQ(a.enhanced_layout, 1);
  EXPECT_EQ(a.doc_formats, pr.lists.doc_formats);
  EXPECT_EQ(a.media_sizes, pr.lists.media_sizes);
  EXPECT_EQ(a.image_formats, pr.lists.image_formats);
  // The fixed part's slots hold 1, not the record's pointers.
  EXPECT_EQ(kit::hex(Bytes(b.begin() + 16, b.begin() + 24)), "01 00 00 00 01 00 00 00");
}

TEST_F(Pr, CapabilitiesWithoutImagingOrBppCarryOnlyTheirSlots) {
  tBTA_PR d{};
  d.caps.services = BTA_PR_OPP_SERVICE_MASK;
  d.caps.opp_formats = 0x7E;
  // No lists are passed and both capability pointers are null, so nothing may follow the fixed
  // part. Services start at byte 0 and the OPP formats at byte 8.
  const Bytes b = evt(BTA_PR_GETCAPS_EVT, &d);
  Bytes want(BTAPP_PR_UNION_LEN, 0);
  want[0] = 0x80;
  want[8] = 0x7E;
  EXPECT_EQ(b, want);
  fw_pr_caps c;
  ASSERT_TRUE(fw_pr_dec_caps(b.data(), b.size(), &c));
  EXPECT_FALSE(c.bi.has_value());
  EXPECT_FALSE(c.bp.has_value());
  // Bytes beyond the record, or a record cut short, are refused by the framework's reader.
  Bytes more = b;
  more.push_back(0);
  EXPECT_FALSE(fw_pr_dec_caps(more.data(), more.size(), &c));
  EXPECT_FALSE(fw_pr_dec_caps(b.data(), b.size() - 1, &c));
}

TEST_F(Pr, StringsTheDaemonWritesAreCutTo127Characters) {
  Printer pr;
  // The lengths sit on both sides of the limit: 300 and 128 are cut to 127, while exactly 127
  // passes unchanged.
  const std::string long_name(300, 'N'), exact(127, 'L');
  pr.bp.p_name = long_name.c_str();
  pr.bp.p_location = exact.c_str();
  pr.lists.doc_formats = {std::string(128, 'D')};
  const Bytes b = evt(BTA_PR_GETCAPS_EVT, &pr.d, &pr.lists);
  fw_pr_caps c;
  ASSERT_TRUE(fw_pr_dec_caps(b.data(), b.size(), &c));
  EXPECT_EQ(c.bp->name, std::string(127, 'N'));
  EXPECT_EQ(c.bp->location, exact);
  EXPECT_EQ(c.bp->doc_formats, V{std::string(127, 'D')});
  tBTAPP_PR_WRITER w{nullptr, 0, 0, false};
  Bytes buf(200);
  w.p = buf.data();
  w.cap = buf.size();
  btapp_pr_append_string(&w, long_name.c_str());
  // The limit leaves room for the NUL: 127 characters and the NUL make 128, sent as 80 00 00 00
  // and followed by those bytes, 132 in total.
  EXPECT_EQ(w.len, 4u + 128u);
  EXPECT_EQ(kit::hex(buf.data(), 4), "80 00 00 00");
  EXPECT_EQ(buf[4 + 127], 0);
}

TEST_F(Pr, CapabilitiesLargerThanAMessageAreCutAtWholeNodes) {
  Printer pr;
  std::vector<tBIP_IMAGE_DESC> many(255);
  // The size holds the index, so the entries that survive can be shown to be the first ones in
  // their original order.
  for (size_t i = 0; i < many.size(); ++i) many[i].size = static_cast<UINT32>(i);
  pr.bi.p_img_fmts = many.data();
  pr.bi.num_img_fmts = 255;
  const Bytes b = evt(BTA_PR_GETCAPS_EVT, &pr.d, &pr.lists);
  EXPECT_LE(b.size(), VEXIF_TX_MAX_PARAMS);
  fw_pr_caps c;
  ASSERT_TRUE(fw_pr_dec_caps(b.data(), b.size(), &c));
  ASSERT_TRUE(c.bi.has_value());
  // Some formats must fit but not all 255. The exact number is left open because it depends on the
  // space the other parts take.
  EXPECT_GT(c.bi->img_fmts.size(), 0u);
  EXPECT_LT(c.bi->img_fmts.size(), 255u);
  for (size_t i = 0; i < c.bi->img_fmts.size(); ++i) EXPECT_EQ(c.bi->img_fmts[i].size, i);
  EXPECT_EQ(c.bi->truncated, 1);
  EXPECT_TRUE(c.bi->att_fmts.empty());  // after the image formats on the wire: cut
  EXPECT_TRUE(c.bp->doc_formats.empty());
  // The BPP fixed part still arrives although the image formats used up the room, so space for it
  // must be kept aside from the lists.
  EXPECT_EQ(c.bp->name, "Office");

  // Only list nodes too many: a prefix of each list in order, the BPP fixed part whole.
  Printer lists;
  // Forty names of 60 characters are 2400 characters before any lengths. The document formats
  // written ahead of them survive whole, the sizes are cut part way and the image formats behind
  // them are lost.
  lists.lists.media_sizes.assign(40, std::string(60, 'm'));
  const Bytes l = evt(BTA_PR_GETCAPS_EVT, &lists.d, &lists.lists);
  EXPECT_LE(l.size(), VEXIF_TX_MAX_PARAMS);
  ASSERT_TRUE(fw_pr_dec_caps(l.data(), l.size(), &c));
  EXPECT_EQ(c.bi->img_fmts.size(), 6u);
  EXPECT_EQ(c.bp->doc_formats, lists.lists.doc_formats);
  EXPECT_GT(c.bp->media_sizes.size(), 0u);
  EXPECT_LT(c.bp->media_sizes.size(), 40u);
  EXPECT_TRUE(c.bp->image_formats.empty());
}

TEST_F(Pr, TheDigestKeepsDefaultsForTheNextJob) {
  // The request has to come first: capabilities that arrive without one are not digested, as the
  // end of this test shows.
  req(VEXIF_PR_GET_CAPS, fw_pr_enc_get_caps(kAddr, 0x3080));
  Printer pr;
  evt(BTA_PR_GETCAPS_EVT, &pr.d, &pr.lists);
  const tBTAPP_PR_DEFAULTS &d = btui_pr_cb.defaults;
  EXPECT_EQ(d.copies, 1u);
  EXPECT_EQ(d.number_up, 1u);
  // Sides and quality are the lowest bits of the printer's masks, 16 out of 0x30 and out of 0x70.
  // Orientation is 32 out of 0xF0, which is not the lowest.
  EXPECT_EQ(d.sides, 16);
  EXPECT_EQ(d.orientation, 32);
  EXPECT_EQ(d.quality, 16);
  // The highest bit set wins and the stored value is its number less one: bits 5 and 33 give 32,
  // and with bit 5 alone the value is 4.
  EXPECT_EQ(d.media_type, 32);  // bit 33
  EXPECT_STREQ(d.media_size, "na_index-4x6_4x6in");
  EXPECT_EQ(btui_pr_cb.services, pr.d.caps.services);
  EXPECT_TRUE(btui_pr_cb.has_bi_caps);
  // The printer offers six image formats but the digest keeps no more than its own array holds,
  // while both attachment formats fit.
  EXPECT_EQ(btui_pr_cb.bi_caps.num_img_fmts, BTAPP_PR_CAPS_MAX_FMTS);
  EXPECT_EQ(btui_pr_cb.bi_caps.num_att_fmts, 2);
  EXPECT_EQ(btui_pr_cb.img_fmts[3].size, 1003u);
  // The pointer must lead to the digest's own copy, since the printer's array belongs to the
  // caller of the event.
  EXPECT_EQ(btui_pr_cb.bi_caps.p_img_fmts, btui_pr_cb.img_fmts);
  // Formats of the masks, then the vnote of the printer's document-format list.
  V mime;
  for (int i = 0; i < btui_pr_cb.num_mime; ++i) mime.push_back(btui_pr_cb.mime[i]);
  // The first three follow the format masks. From the document list just the vnote is added,
  // without its version suffix, and its format bit is set as well.
  EXPECT_EQ(mime, (V{"text/x-vcard", "text/plain", "application/pdf", "text/x-vnote"}));
  EXPECT_TRUE(btui_pr_cb.formats & (1u << BTA_PR_VNOTE_FMT));

  // Without imaging capabilities the imaging bit goes; without a 4x6 index size the first size.
  req(VEXIF_PR_GET_CAPS, fw_pr_enc_get_caps(kAddr, 0x3080));
  Printer no_bip;
  no_bip.d.caps.p_bi_caps = nullptr;
  no_bip.lists.media_sizes = {"na_letter_8.5x11in", "na_index-3x5_3x5in"};
  // Clears bit 33 so that bit 5 is now the highest media type.
  no_bip.bp.media_types[1] = 0;
  evt(BTA_PR_GETCAPS_EVT, &no_bip.d, &no_bip.lists);
  EXPECT_EQ(btui_pr_cb.services, BTA_PR_BPP_SERVICE_MASK | BTA_PR_OPP_SERVICE_MASK);
  EXPECT_FALSE(btui_pr_cb.has_bi_caps);
  EXPECT_STREQ(btui_pr_cb.defaults.media_size, "na_letter_8.5x11in");
  EXPECT_EQ(btui_pr_cb.defaults.media_type, 4);  // bit 5

  // A failed BPP read keeps no attributes; capabilities nobody asked for are not digested.
  req(VEXIF_PR_GET_CAPS, fw_pr_enc_get_caps(kAddr, 0x1000));
  Printer failed;
  // A nonzero result marks the attribute read as failed. Its other fields are still filled in, so
  // the test shows that they are ignored.
  failed.bp.result = 1;
  evt(BTA_PR_GETCAPS_EVT, &failed.d, &failed.lists);
  EXPECT_FALSE(btui_pr_cb.has_bp_attr);
  EXPECT_STREQ(btui_pr_cb.defaults.media_size, "");
  Printer unasked;
  // Differs from the services of the digest before it, so the comparison below would notice if
  // this unrequested event had been taken in.
  unasked.d.caps.services = 0x80;
  evt(BTA_PR_GETCAPS_EVT, &unasked.d, &unasked.lists);
  EXPECT_EQ(btui_pr_cb.services, failed.d.caps.services);
}

TEST_F(Pr, EnableAndAbortKeepTheirFlags) {
  // A leftover count from an earlier job, which enabling must reset to 0.
  btui_pr_cb.bytes_printed = 5;
  req(VEXIF_PR_ENABLE);
  EXPECT_EQ(btui_pr_cb.enabled, 1);
  EXPECT_EQ(btui_pr_cb.bytes_printed, 0u);
  req(VEXIF_PR_ABORT);
  EXPECT_EQ(btui_pr_cb.abort, 1);
  req(VEXIF_PR_DISABLE);
  EXPECT_EQ(btui_pr_cb.enabled, 0);
  EXPECT_EQ(take(), (V{"enable 0 0", "abort", "disable"}));
}

}  // namespace
