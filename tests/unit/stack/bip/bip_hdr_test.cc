// Application parameters and the Image Handle header, read from packets as a peer sends them.
#include <algorithm>
#include <cstring>
#include <string>

#include "bip_rig.h"
#include "obx_api.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A headers-only packet (event 0) holding `hdrs`.
struct Pkt {
  BT_HDR *p;
  explicit Pkt(const Bytes &hdrs) {
    // The 32 extra bytes cover the offset of 16 in front of the headers and leave as much spare
    // room behind them.
    p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + hdrs.size() + 32)));
    p->event = 0;
    p->offset = 16;
    p->len = static_cast<UINT16>(hdrs.size());
    p->layer_specific = 0;
    if (!hdrs.empty()) memcpy(p->data + p->offset, hdrs.data(), hdrs.size());
  }
  // The packet owns its buffer and returns it here, before the fixture's tear-down compares the
  // free counts of the pools.
  ~Pkt() { GKI_freebuf(p); }
};

// Wraps tag, length, value items in an Application Parameters header, whose two-byte length counts
// its own three bytes too: {1, 2, 0, 5} becomes 4C 00 07 01 02 00 05.
Bytes app_hdr(const Bytes &items) {
  Bytes b(3 + items.size());
  b[0] = 0x4C;
  std::copy(items.begin(), items.end(), b.begin() + 3);
  b[1] = static_cast<uint8_t>(b.size() >> 8);
  b[2] = static_cast<uint8_t>(b.size());
  return b;
}

using BipAppParams = BipTest;

TEST_F(BipAppParams, ValuesGoByTagWhateverTheOrderAndJunk) {
  // items is what the peer sent, tags the list asked for, and want the value for each asked tag at
  // the same index. found counts the asked tags that had a usable item.
  struct Case {
    const char *what;
    Bytes items;
    Bytes tags;
    std::vector<long> want;  // -1: absent
    uint8_t found;
  } cases[] = {
      // The tag-3 item is LatestCapturedImages, not a ListStartOffset in its place.
      {"returned handles and latest", {1, 2, 0, 5, 3, 1, 1}, {1, 2, 3}, {5, -1, 1}, 2},
      {"items out of order", {7, 1, 1, 6, 4, 0, 1, 2, 3}, {6, 7}, {0x10203, 1}, 2},
      {"wrong length skipped", {1, 1, 9, 2, 2, 0, 7}, {1, 2}, {-1, 7}, 1},
      {"unknown tags skipped", {0, 1, 9, 11, 2, 1, 1, 12, 1, 3, 3, 1, 0}, {3}, {0}, 1},
      {"item past the header ends the walk", {1, 2, 0, 5, 2, 9, 1}, {1, 2}, {5, -1}, 1},
      {"length byte alone", {1}, {1}, {-1}, 0},
      {"empty header", {}, {1}, {-1}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Pkt pkt(app_hdr(c.items));
    Bytes tags = c.tags;
    // The reader takes a list ended by a zero tag, not a count.
    tags.push_back(0);
    // Left without a value on purpose: the checks for null below hold only if the reader itself
    // writes a null for each tag it did not find.
    uint8_t *vals[8];
    EXPECT_EQ(bip_int_read_app_params(pkt.p, tags.data(), vals), c.found);
    for (size_t i = 0; i < c.want.size(); i++) {
      if (c.want[i] < 0) {
        EXPECT_EQ(vals[i], nullptr) << i;
      } else {
        ASSERT_NE(vals[i], nullptr) << i;
        // The tag decides how many bytes are read, high byte first: tag 6 turns 0, 1, 2, 3 into
        // 0x10203, while tag 7 takes a single byte.
        EXPECT_EQ(bip_int_app_param_value(vals[i], c.tags[i]), static_cast<uint32_t>(c.want[i]));
      }
    }
  }
}

TEST_F(BipAppParams, NoHeaderOrNoTags) {
  // A packet with only a Length header. The reader must still reset the entry for the asked tag,
  // since nothing else gives it a value.
  Pkt none(Bytes{0xC3, 0, 0, 0, 1});
  uint8_t tags[] = {1, 0}, empty[] = {0};
  uint8_t *vals[2];
  EXPECT_EQ(bip_int_read_app_params(none.p, tags, vals), 0);
  EXPECT_EQ(vals[0], nullptr);
  Pkt some(app_hdr({1, 2, 0, 5}));
  EXPECT_EQ(bip_int_read_app_params(some.p, empty, vals), 0);
}

using BipImgHandle = BipTest;

// Builds the Image Handle header as two-byte characters, high byte first. Only the low length byte
// is written, so the whole header has to stay under 256 bytes; "1000001" with its terminator takes
// 3 + 14 + 2 = 19.
Bytes unicode_hdr(const std::string &s, bool nul) {
  Bytes b{0x30, 0, 0};
  for (char c : s) {
    b.push_back(0);
    b.push_back(static_cast<uint8_t>(c));
  }
  if (nul) b.insert(b.end(), {0, 0});
  b[2] = static_cast<uint8_t>(b.size());
  return b;
}

TEST_F(BipImgHandle, PeerTextsAreCutAndEnded) {
  struct Case {
    Bytes hdr;
    const char *want;
  } cases[] = {
      {unicode_hdr("1000001", true), "1000001"},
      {unicode_hdr("1000001", false), "1000001"},
      {unicode_hdr("123456789012", true), "1234567"},
      {unicode_hdr("", true), ""},
      {Bytes{0x01, 0, 3}, ""},  // a Name header, no handle
  };
  for (const Case &c : cases) {
    Pkt pkt(c.hdr);
    tBIP_IMG_HDL h;
    // Fills the handle with a visible character, so a text that was not terminated, or not written
    // at all, cannot pass for the expected string.
    memset(h, 'x', sizeof h);
    bip_int_read_img_hdl_hdr(pkt.p, h);
    EXPECT_STREQ(h, c.want);
  }
}

TEST_F(BipImgHandle, AddedHeaders) {
  // Null and the empty text both give a header that holds just the terminator, and an eighth
  // character is cut off. Reading the header back must give the same cut text.
  for (const char *h : {static_cast<const char *>(nullptr), "", "1000001", "12345678"}) {
    BT_HDR *p = OBX_HdrInit(0, 255);
    ASSERT_NE(p, nullptr);
    p->event = 0;
    ASSERT_TRUE(bip_int_add_img_hdl_hdr(p, h));
    Bytes got(p->data + p->offset, p->data + p->offset + p->len);
    std::string want = h ? std::string(h).substr(0, 7) : "";
    EXPECT_EQ(got, unicode_hdr(want, true)) << (h ? h : "null");
    tBIP_IMG_HDL back;
    bip_int_read_img_hdl_hdr(p, back);
    EXPECT_EQ(back, want);
    GKI_freebuf(p);
  }
}

}  // namespace

namespace {

TEST(BipTables, OperationsOutsideTheTablesHaveNoRow) {
  // Walks through all byte values, so the gaps around the two ranges, 1 to 9 and 0x80 to 0x86, are
  // covered as well: 0, 10, 0x7F and 0x87 have no row.
  for (int op = 0; op < 256; op++) {
    bool get = op >= 1 && op <= 9, put = op >= 0x80 && op <= 0x86;
    EXPECT_EQ(bip_get_op(static_cast<tBIP_OPER>(op)) != nullptr, get) << op;
    EXPECT_EQ(bip_put_op(static_cast<tBIP_OPER>(op)) != nullptr, put) << op;
    if (get) {
      EXPECT_NE(bip_get_op(static_cast<tBIP_OPER>(op))->type, nullptr);
    }
  }
  // Delete image is a bodiless put of the image type.
  EXPECT_STREQ(bip_put_op(BIP_OP_DELETE_IMAGE)->type, bip_put_op(BIP_OP_PUT_IMAGE)->type);
  // Each service's mask allows only what its role column supports.
  EXPECT_EQ(bip_get_op(BIP_OP_GET_PARTIAL)->ip_evt, BIP_EVT_NONE);
  EXPECT_EQ(bip_ir_max_funcs[BIP_SVC_IMAGE_PUSH - 1] & BIP_FN_GET_PARTIAL, 0u);
}

// The low five bits choose the name and the bits above them tell the role: 0x6350 and 0x6310 are
// both the SDP result. An unused number gives an empty string, not null, so the result can be
// printed directly.
TEST(BipTables, EventNames) {
  struct Case {
    uint16_t evt;
    const char *name;
  } cases[] = {{0x6301, "CI_OPEN"}, {0x63C9, "API_START"}, {0x6350, "SDP_RESULT"}, {0x6391, ""},
               {0x631F, ""},        {0x6300, ""},          {0x638E, "API_ABORT"}};
  for (const Case &c : cases) EXPECT_STREQ(bip_sm_evt_name(c.evt), c.name) << std::hex << c.evt;
}

}  // namespace

namespace {

TEST(BipFeatures, ResponderCombinations) {
  // A count of 0 means the combination is refused. For the accepted ones it is the number of
  // feature bits set: 0x31 has three, 0x21 two.
  struct Case {
    uint16_t features;
    uint32_t fns;
    uint8_t caps;
    uint8_t count;
  } cases[] = {
      {0x03, 0x3, 0x01, 0},          // two push variants
      {0x31, 0x109EB, 0x05, 3},      // push, pull and printing
      {0x10, 0x1E1, 0x01, 1},
      {0x10, 0x9E1, 0x01, 0},        // start print without printing
      {0x21, 0x10803, 0x04, 2},
      {0x20, 0x10801, 0x04, 0},      // printing capability without a push feature
      {0x01, 0x1, 0x01, 0},          // push without PutImage
      {0x100, 0x33, 0x08, 1},
      {0x100, 0x33, 0x02, 0},        // capturing without remote camera
      {0x201, 0x3, 0x01, 0},         // an undefined feature bit
      {0x0, 0x0, 0x0, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(bip_validate_features(c.fns, c.caps, c.features), c.count) << std::hex << c.features << " " << c.fns;
}

}  // namespace
