// The imaging XML objects: the builders' texts byte for byte, body objects continued over
// packets of many rooms, and the parser reading them back, cut at every offset, into
// equal records. xmllint checks every text from outside.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bip_rig.h"
#include "obx_api.h"

namespace {

// Runs one text builder over a 1024-byte stack buffer and returns what it left there, with the
// builder's own result in *res. The string is taken up to the first NUL, so a builder has to
// terminate the buffer even when it fails; the bad-object cases depend on that when they compare
// the text with "".
std::string txt(uint8_t (*f)(char *, char *, const tBIP_IMAGE_DESC *, uint8_t), const tBIP_IMAGE_DESC *d,
                uint8_t opt, uint8_t *res) {
  char buf[1024];
  *res = f(buf, buf + sizeof buf, d, opt);
  return buf;
}

// Starts from a zeroed record, so two descriptions made from the same values agree in each field.
// The encoding goes through snprintf, which cuts a longer text to the field and keeps the
// terminator.
tBIP_IMAGE_DESC desc(const char *enc, UINT16 w, UINT16 h, UINT16 w2, UINT16 h2, UINT32 size, UINT8 trans) {
  tBIP_IMAGE_DESC d{};
  d.size = size;
  d.width = w;
  d.height = h;
  d.width2 = w2;
  d.height2 = h2;
  snprintf(d.encoding, sizeof d.encoding, "%s", enc);
  d.transformation = trans;
  return d;
}

// The objects' grammar as a DTD, written from the parser's allowed-children table: each
// element's element children in any order and number, its attributes optional text.
const char kBipDtd[] =
    "<!ELEMENT attachment-descriptor (attachment)*>\n"
    "<!ATTLIST attachment-descriptor version CDATA #IMPLIED>\n"
    "<!ELEMENT imaging-capabilities (preferred-format|image-formats|attachment-formats|filtering-parameters|"
    "DPOF-options)*>\n"
    "<!ATTLIST imaging-capabilities version CDATA #IMPLIED>\n"
    "<!ELEMENT image-descriptor (image)*>\n"
    "<!ATTLIST image-descriptor version CDATA #IMPLIED>\n"
    "<!ELEMENT image-handles-descriptor (filtering-parameters)*>\n"
    "<!ATTLIST image-handles-descriptor version CDATA #IMPLIED>\n"
    "<!ELEMENT image-properties (native|variant|attachment)*>\n"
    "<!ATTLIST image-properties version CDATA #IMPLIED handle CDATA #IMPLIED friendly-name CDATA #IMPLIED>\n"
    "<!ELEMENT images-listing (image)*>\n"
    "<!ATTLIST images-listing version CDATA #IMPLIED>\n"
    "<!ELEMENT attachment EMPTY>\n"
    "<!ATTLIST attachment name CDATA #IMPLIED charset CDATA #IMPLIED content-type CDATA #IMPLIED "
    "created CDATA #IMPLIED size CDATA #IMPLIED modified CDATA #IMPLIED>\n"
    "<!ELEMENT attachment-formats EMPTY>\n"
    "<!ATTLIST attachment-formats charset CDATA #IMPLIED content-type CDATA #IMPLIED>\n"
    "<!ELEMENT image EMPTY>\n"
    "<!ATTLIST image handle CDATA #IMPLIED created CDATA #IMPLIED modified CDATA #IMPLIED encoding CDATA #IMPLIED "
    "pixel CDATA #IMPLIED size CDATA #IMPLIED maxsize CDATA #IMPLIED transformation CDATA #IMPLIED>\n"
    "<!ELEMENT image-formats EMPTY>\n"
    "<!ATTLIST image-formats encoding CDATA #IMPLIED pixel CDATA #IMPLIED maxsize CDATA #IMPLIED>\n"
    "<!ELEMENT native EMPTY>\n"
    "<!ATTLIST native encoding CDATA #IMPLIED pixel CDATA #IMPLIED size CDATA #IMPLIED>\n"
    "<!ELEMENT variant EMPTY>\n"
    "<!ATTLIST variant encoding CDATA #IMPLIED pixel CDATA #IMPLIED maxsize CDATA #IMPLIED "
    "transformation CDATA #IMPLIED>\n"
    "<!ELEMENT DPOF-options EMPTY>\n"
    "<!ATTLIST DPOF-options standard-print CDATA #IMPLIED index-print CDATA #IMPLIED "
    "multiple-image-print CDATA #IMPLIED specific-size-print CDATA #IMPLIED number-sets CDATA #IMPLIED "
    "character-stamp CDATA #IMPLIED trimming CDATA #IMPLIED>\n"
    "<!ELEMENT filtering-parameters EMPTY>\n"
    "<!ATTLIST filtering-parameters created CDATA #IMPLIED modified CDATA #IMPLIED encoding CDATA #IMPLIED "
    "pixel CDATA #IMPLIED>\n"
    "<!ELEMENT preferred-format EMPTY>\n"
    "<!ATTLIST preferred-format encoding CDATA #IMPLIED pixel CDATA #IMPLIED transformation CDATA #IMPLIED "
    "maxsize CDATA #IMPLIED>\n";

// Writes text to a new file and returns its path, or an empty string when mkstemp cannot create
// one. The file belongs to the caller, who has to unlink it.
std::string temp_file(const std::string &text) {
  // A writable array and not a literal, because mkstemp replaces the six X characters in place
  // with the unique part of the name.
  char path[] = "/tmp/bip_xml_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  FILE *f = fdopen(fd, "w");
  fwrite(text.data(), 1, text.size(), f);
  // Closing flushes the stream and also closes fd, so xmllint, a separate process, sees the whole
  // text.
  fclose(f);
  return path;
}

// Well formed (--noout) and valid against the objects' DTD (--dtdvalid).
bool xmllint_ok(const std::string &text) {
  // Written on the first call and shared by later ones, which is why only the text's own file is
  // unlinked below.
  static const std::string dtd = temp_file(kBipDtd);
  const std::string path = temp_file(text);
  if (path.empty() || dtd.empty()) return false;
  // Two runs joined by &&: the first looks at well-formedness alone, the second adds the DTD. The
  // shell's status is zero only when both succeed, so a machine without xmllint gives false as
  // well.
  std::string cmd = "xmllint --noout " + path + " 2>/dev/null && xmllint --noout --dtdvalid " + dtd + " " + path +
                    " >/dev/null 2>&1";
  int rc = system(cmd.c_str());
  unlink(path.c_str());
  return rc == 0;
}

using BipBuild = BipTest;

// One table drives the builder over combinations of fields and opt. The cases fix how the same
// fields come out differently: under opt 9 the size is written as size and a second width and
// height are dropped, while under opt 3 the size becomes maxsize and the range stays. A size of
// zero leaves the attribute out. A pixel of 0 by 0 gives pixel="" under opt 7 but a bad object
// under opt 9.
TEST_F(BipBuild, ImageDescriptorTexts) {
  const char *head = "<image-descriptor version=\"1.0\">\n";
  const char *tail = "</image-descriptor>\n";
  struct Case {
    const char *what;
    tBIP_IMAGE_DESC d;
    uint8_t opt;
    uint8_t res;
    const char *image;  // the image element, or null for a bad object
  } cases[] = {
      {"put image 640x480", desc("JPEG", 640, 480, 0, 0, 50000, 0), 9, BIP_BLD_DONE,
       "<image encoding=\"JPEG\" pixel=\"640*480\" size=\"50000\"/>\n"},
      {"get image, no wanted size", desc("JPEG", 0, 0, 0, 0, 0, 0), 7, BIP_BLD_DONE,
       "<image encoding=\"JPEG\" pixel=\"\"/>\n"},
      {"range with fixed aspect", desc("JPEG", 160, 0, 640, 480, 0, 2), 7, BIP_BLD_DONE,
       "<image encoding=\"JPEG\" pixel=\"160**-640*480\" transformation=\"fill\"/>\n"},
      {"range", desc("GIF", 80, 60, 640, 480, 9, 3), 3, BIP_BLD_DONE,
       "<image encoding=\"GIF\" pixel=\"80*60-640*480\" maxsize=\"9\" transformation=\"crop\"/>\n"},
      {"range not allowed", desc("GIF", 80, 60, 640, 480, 0, 0), 9, BIP_BLD_DONE,
       "<image encoding=\"GIF\" pixel=\"80*60\"/>\n"},
      {"escaped encoding", desc("a&<>\"'", 1, 1, 0, 0, 0, 0), 9, BIP_BLD_DONE,
       "<image encoding=\"a&amp;&lt;&gt;&quot;&apos;\" pixel=\"1*1\"/>\n"},
      {"no encoding", desc("", 640, 480, 0, 0, 0, 0), 9, BIP_BLD_BAD_OBJECT, nullptr},
      {"pixel required", desc("JPEG", 0, 0, 0, 0, 0, 0), 9, BIP_BLD_BAD_OBJECT, nullptr},
      {"bad pixel", desc("JPEG", 640, 0, 0, 0, 0, 0), 9, BIP_BLD_BAD_OBJECT, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t r;
    std::string t = txt(bip_txt_img_descriptor, &c.d, c.opt, &r);
    EXPECT_EQ(r, c.res);
    // For a bad object the text has to be empty, not merely the result different: the builder must
    // not leave the opening line behind.
    if (c.image) {
      EXPECT_EQ(t, std::string(head) + c.image + tail);
      EXPECT_TRUE(xmllint_ok(t));
    } else {
      EXPECT_EQ(t, "");
    }
  }
  // The DTD bites: a child or an attribute the table does not allow there.
  EXPECT_FALSE(xmllint_ok("<image-descriptor version=\"1.0\">\n<variant encoding=\"JPEG\"/>\n</image-descriptor>\n"));
  EXPECT_FALSE(xmllint_ok("<image-descriptor version=\"1.0\">\n<image handle2=\"1\"/>\n</image-descriptor>\n"));
}

// The same records are filled further from step to step, so each expected text depends on the
// fields set before it. A record with no flags and no values is not an error: the result is done
// and the text empty.
TEST_F(BipBuild, HandlesAndAttachmentDescriptors) {
  tBIP_IMG_HDL_DESC h{};
  char buf[1024];
  ASSERT_EQ(bip_txt_img_hdl_desc(buf, buf + sizeof buf, &h), BIP_BLD_DONE);
  EXPECT_STREQ(buf, "");
  h.filter = BIP_FILTER_CREATED;
  strcpy(h.created_from, "20000101T000000Z");
  strcpy(h.created_to, "20001231T235959Z");
  ASSERT_EQ(bip_txt_img_hdl_desc(buf, buf + sizeof buf, &h), BIP_BLD_DONE);
  EXPECT_STREQ(buf,
               "<image-handles-descriptor version=\"1.0\">\n"
               "<filtering-parameters created=\"20000101T000000Z-20001231T235959Z\"/>\n"
               "</image-handles-descriptor>\n");
  // The created bit is gone, but both created strings are still filled. They do not appear in the
  // expected text, so the filter bits decide what is written, not the strings.
  h.filter = BIP_FILTER_MODIFIED | BIP_FILTER_ENCODING | BIP_FILTER_PIXEL;
  // modified_to stays empty, so the attribute holds the start alone, with no dash after it.
  strcpy(h.modified_from, "20010101T000000");
  strcpy(h.encoding, "JPEG");
  // The height stays 0 while the second pair is set, which is the fixed-aspect form: 160, 0, 640
  // and 480 are written as 160**-640*480.
  h.width = 160;
  h.width2 = 640;
  h.height2 = 480;
  ASSERT_EQ(bip_txt_img_hdl_desc(buf, buf + sizeof buf, &h), BIP_BLD_DONE);
  EXPECT_STREQ(buf,
               "<image-handles-descriptor version=\"1.0\">\n"
               "<filtering-parameters modified=\"20010101T000000\" encoding=\"JPEG\" pixel=\"160**-640*480\"/>\n"
               "</image-handles-descriptor>\n");

  tBIP_ATTACH_DESC a{};
  ASSERT_EQ(bip_txt_att_desc(buf, buf + sizeof buf, &a), BIP_BLD_DONE);
  EXPECT_STREQ(buf, "");
  a.present = BIP_ATT_NAME | BIP_ATT_CONTENT_TYPE;
  strcpy(a.content_type, "text/plain");
  strcpy(a.name, "a<b>.txt");
  // The size has no bit in present and is still expected in the text, because it is not zero. The
  // created date further down is likewise expected without its bit, because its string is not
  // empty.
  a.size = 12;
  ASSERT_EQ(bip_txt_att_desc(buf, buf + sizeof buf, &a), BIP_BLD_DONE);
  EXPECT_STREQ(buf,
               "<attachment-descriptor version=\"1.0\">\n"
               "<attachment content-type=\"text/plain\" name=\"a&lt;b&gt;.txt\" size=\"12\"/>\n"
               "</attachment-descriptor>\n");
  strcpy(a.created, "20020202T020202Z");
  ASSERT_EQ(bip_txt_att_desc(buf, buf + sizeof buf, &a), BIP_BLD_DONE);
  EXPECT_NE(strstr(buf, "size=\"12\" created=\"20020202T020202Z\"/>\n"), nullptr);
  // A room too small for the whole object: nothing, a bad object.
  EXPECT_EQ(bip_txt_att_desc(buf, buf + 60, &a), BIP_BLD_BAD_OBJECT);
  EXPECT_STREQ(buf, "");
}

// Checks that the packet version of the builder puts the same text into the header as the plain
// text version, which is run separately for comparison.
TEST_F(BipBuild, HeaderGoesIntoThePacket) {
  tBIP_IMAGE_DESC d = desc("JPEG", 640, 480, 0, 0, 1, 0);
  BT_HDR *p = OBX_HdrInit(0, 1024);
  ASSERT_NE(p, nullptr);
  p->event = 0;
  ASSERT_EQ(bip_bld_img_descriptor(p, &d, 9), BIP_BLD_DONE);
  uint8_t *v;
  UINT16 n;
  ASSERT_TRUE(OBX_ReadByteStrHdr(p, BIP_HI_IMG_DESC, &v, &n, 0));
  char want[1024];
  bip_txt_img_descriptor(want, want + sizeof want, &d, 9);
  // Compared by the header's length, so a terminator counted into the header would fail here. It
  // comes before GKI_freebuf, while the packet that was read is still held.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(v), n), want);
  GKI_freebuf(p);
}

// ---- Body objects over packets --------------------------------------------------------------

struct Fixture {
  // These vectors own the records, while props and caps hold plain pointers into them. Growing a
  // vector after construction can leave those pointers dangling, and a copied Fixture would still
  // point into the one it was copied from.
  std::vector<tBIP_IMAGE_LIST_ENTRY> list;
  std::vector<tBIP_IMAGE_DESC> variants;
  std::vector<tBIP_ATTACH_ITEM> atts;
  std::vector<tBIP_ATTACH_FMT> att_fmts;
  tBIP_IMAGE_PROPS props{};
  tBIP_IMAGING_CAPS caps{};

  // Fills the records from the loop index, so that neighbouring entries differ in which fields
  // they have. n_var serves the variants and the image formats, n_att the attachments and the
  // attachment formats. Apart from the list, the counts end up in UINT8 fields, so they must not
  // exceed 255. name_len has to be at least 1, since the first and last characters are
  // overwritten.
  Fixture(int n_list, int n_var, int n_att, size_t name_len = 200) {
    for (int i = 0; i < n_list; i++) {
      tBIP_IMAGE_LIST_ENTRY e{};
      snprintf(e.handle, sizeof e.handle, "%07d", 1000000 + i);
      // The digits after the year are the index and not a calendar date: entry 1 gets
      // 20260001T120000Z. Entries whose index is a multiple of 3 have no created date, even ones
      // no modified date, so entry 0 and each sixth one after it have neither.
      if (i % 3) snprintf(e.created, sizeof e.created, "2026%04dT120000Z", i % 10000);
      if (i % 2) snprintf(e.modified, sizeof e.modified, "2027%04dT120000Z", i % 10000);
      list.push_back(e);
    }
    // Every shape the writers take: ranges, fixed aspect ratios, sizes and transformations.
    for (int i = 0; i < n_var; i++) {
      bool aspect = i % 4 == 0;
      // Gives three shapes. Index 0 is a fixed aspect ratio, 1 by 0 up to 65535 by 480. Index 1 is
      // a full range, 2 by 1 up to 65535 by 65535. Index 5 has h2 0 and so no range, just 6 by 5.
      UINT16 h2 = aspect ? 480 : (i % 5 ? 65535 : 0);
      // The even encodings hold the five characters that need escaping, and a size of 0xFFFFFFFF
      // needs all ten digits, so the widest values are covered as well as absent ones.
      variants.push_back(desc(i % 2 ? "JPEG" : "GIF&<>\"'", static_cast<UINT16>(i + 1), static_cast<UINT16>(aspect ? 0 : i),
                              static_cast<UINT16>(h2 ? 65535 : 0), h2, i % 3 ? 0xFFFFFFFFu : 0,
                              static_cast<UINT8>(i % 4)));
    }
    for (int i = 0; i < n_att; i++) {
      tBIP_ATTACH_ITEM a{};
      a.size = static_cast<UINT32>(i * 1000);
      snprintf(a.content_type, sizeof a.content_type, "text/x-&<>\"'%08d", i);
      if (i % 2) snprintf(a.charset, sizeof a.charset, "UTF-8'\"&<>");
      // A character to be escaped at each end of the name, so the escaping is tried on the first
      // and on the last character of a long value.
      std::string nm(name_len, 'n');
      nm[0] = '<';
      nm[name_len - 1] = '&';
      snprintf(a.name, sizeof a.name, "%s", nm.c_str());
      if (i % 3) snprintf(a.created, sizeof a.created, "20260101T000000Z");
      if (i % 2) snprintf(a.modified, sizeof a.modified, "20260102T000000Z");
      atts.push_back(a);
    }
    props.native = desc("JPEG", 640, 480, 0, 0, 123456, 0);
    snprintf(props.handle, sizeof props.handle, "1000001");
    snprintf(props.friendly_name, sizeof props.friendly_name, "My <&> \"pic\" '1'!!!!");
    // The pointers are taken only now, after the last push_back, because a growing vector moves
    // its elements.
    props.p_variants = variants.data();
    props.num_variants = static_cast<UINT8>(variants.size());
    props.p_attachments = atts.data();
    props.num_attachments = static_cast<UINT8>(atts.size());

    caps.preferred = desc("JPEG", 1280, 960, 0, 0, 4000000, 1);
    // Image and attachment formats have no bit here; their counts below say whether there are any.
    caps.present = BIP_CAPS_PREF_FMT | BIP_CAPS_FILTER | BIP_CAPS_DPOF;
    caps.p_img_fmts = variants.data();
    caps.num_img_fmts = static_cast<UINT8>(variants.size());
    for (int i = 0; i < n_att; i++) {
      tBIP_ATTACH_FMT f{};
      snprintf(f.content_type, sizeof f.content_type, "audio/&<>\"'%09d", i);
      if (i % 2) snprintf(f.charset, sizeof f.charset, "ISO&<>\"'-1");
      att_fmts.push_back(f);
    }
    caps.p_att_fmts = att_fmts.data();
    caps.num_att_fmts = static_cast<UINT8>(att_fmts.size());
    // Two of the four filter flags and three of the DPOF flags are set. The round trip relies on
    // this exact choice for its sums 9 and 41.
    caps.filter_created = caps.filter_pixel = 1;
    caps.dpof_standard = caps.dpof_specific_size = caps.dpof_trimming = 1;
    caps.dpof_number_sets = 255;
  }
};

// Every piece of a body object at `room`, until complete; an empty vector when it fails.
template <typename F>
std::vector<std::string> pieces(UINT16 room, F build) {
  std::vector<std::string> out;
  // A zeroed continuation means the start of the object. It is kept outside the loop because it
  // carries the position from one packet to the next.
  tBIP_BLD_CONT c{};
  std::vector<char> buf(room);
  // A builder that keeps answering continue without getting further ends in a failure here instead
  // of hanging the test.
  for (int guard = 0; guard < 5000; guard++) {
    // Preset to a value no piece can have, so a builder that does not set the length fails the
    // check against room.
    UINT16 len = 0xFFFF;
    uint8_t r = build(&c, buf.data(), buf.data() + room, &len);
    // The pieces collected so far are dropped, so callers can tell a failed build by the empty
    // vector.
    if (r == BIP_BLD_BAD_OBJECT) return {};
    // Strictly less, because the terminator needs a byte of the room too.
    EXPECT_LT(len, room);
    EXPECT_EQ(strlen(buf.data()), len);
    out.emplace_back(buf.data(), len);
    if (r == BIP_BLD_DONE) return out;
    EXPECT_EQ(r, BIP_BLD_CONTINUE);
  }
  ADD_FAILURE() << "no end";
  return {};
}

// Puts the pieces together with nothing in between; equality with the one-packet text then shows
// that no byte was lost or repeated at a packet's end.
std::string joined(const std::vector<std::string> &v) {
  std::string s;
  for (const auto &p : v) s += p;
  return s;
}

using BipBody = BipTest;

// Builds the list once in a room that takes it whole, and measures the builds in smaller rooms
// against that text.
TEST_F(BipBody, ListPiecesEndAtElementsAndJoinToTheWhole) {
  Fixture fx(300, 0, 0);
  auto list = [&](tBIP_BLD_CONT *c, char *p, char *e, UINT16 *n) {
    return bip_txt_img_list(c, p, e, fx.list.data(), static_cast<UINT16>(fx.list.size()), n);
  };
  // An entry with both dates takes 81 bytes, so 300 of them stay under 24300 and fit into one
  // piece of 60000.
  std::string whole = joined(pieces(60000, list));
  ASSERT_FALSE(whole.empty());
  // The closing tag with its newline is 18 bytes, so this places it at the very end of the text.
  EXPECT_EQ(whole.rfind("</images-listing>\n"), whole.size() - 18);
  EXPECT_TRUE(xmllint_ok(whole));
  for (UINT16 room : {255, 256, 300, 1000, 4000, 8080}) {
    SCOPED_TRACE(room);
    auto v = pieces(room, list);
    ASSERT_GT(v.size(), 1u);
    EXPECT_EQ(joined(v), whole);
    for (size_t i = 0; i + 1 < v.size(); i++) EXPECT_EQ(v[i].back(), '\n');  // no half element
    EXPECT_EQ(v.back().find("</images-listing>"), v.back().size() - 18);
  }
  // An entry too long for an empty packet is a bad object, not an endless continue.
  EXPECT_TRUE(pieces(40, list).empty());
}

// The ends of the range: a list without entries is still a complete object, while properties
// without a handle give no text at all and yet count as done.
TEST_F(BipBody, EmptyListAndPropsWithoutHandle) {
  char buf[256];
  UINT16 n;
  tBIP_BLD_CONT c{};
  EXPECT_EQ(bip_txt_img_list(&c, buf, buf + sizeof buf, nullptr, 0, &n), BIP_BLD_DONE);
  EXPECT_STREQ(buf, "<images-listing version=\"1.0\">\n</images-listing>\n");
  tBIP_IMAGE_PROPS pr{};
  // Each object needs a fresh continuation; the one used before stands at the end of the list.
  c = {};
  EXPECT_EQ(bip_txt_img_props(&c, buf, buf + sizeof buf, &pr, &n), BIP_BLD_DONE);
  EXPECT_EQ(n, 0);
  // A native format without a pixel cannot be written.
  snprintf(pr.handle, sizeof pr.handle, "1");
  snprintf(pr.native.encoding, sizeof pr.native.encoding, "JPEG");
  c = {};
  EXPECT_EQ(bip_txt_img_props(&c, buf, buf + sizeof buf, &pr, &n), BIP_BLD_BAD_OBJECT);
}

// With no image or attachment formats in the fixture, the object has just three elements, which
// makes the place of the packet's end easy to choose.
TEST_F(BipBody, CapabilitiesContinueWhereTheyStopped) {
  Fixture fx(0, 0, 0);
  std::string whole = joined(pieces(4000, [&](tBIP_BLD_CONT *c, char *p, char *e, UINT16 *n) {
    return bip_txt_img_caps(c, p, e, &fx.caps, n);
  }));
  EXPECT_EQ(whole,
            "<imaging-capabilities version=\"1.0\">\n"
            "<preferred-format encoding=\"JPEG\" pixel=\"1280*960\" maxsize=\"4000000\" transformation=\"stretch\"/>\n"
            "<filtering-parameters created=\"1\" pixel=\"1\"/>\n"
            "<DPOF-options standard-print=\"1\" specific-size-print=\"1\" number-sets=\"255\" trimming=\"1\"/>\n"
            "</imaging-capabilities>\n");
  // Filtering parameters fit, the DPOF options do not: they come in the next packet, and the
  // filtering parameters once.
  size_t dpof = whole.find("<DPOF");
  // The room covers everything before the DPOF element and 10 bytes more, too few for the element
  // itself. The builder must end the packet in front of it and not write its beginning.
  auto v = pieces(static_cast<UINT16>(dpof + 10), [&](tBIP_BLD_CONT *c, char *p, char *e, UINT16 *n) {
    return bip_txt_img_caps(c, p, e, &fx.caps, n);
  });
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0], whole.substr(0, dpof));
  EXPECT_EQ(joined(v), whole);
}

// The same list through real OBEX packets: the bodies read from them, put together, have to equal
// the plain text.
TEST_F(BipBody, PacketsCarryBodyThenEndOfBody) {
  Fixture fx(300, 0, 0);
  std::string whole = joined(pieces(60000, [&](tBIP_BLD_CONT *c, char *p, char *e, UINT16 *n) {
    return bip_txt_img_list(c, p, e, fx.list.data(), 300, n);
  }));
  std::string got;
  tBIP_BLD_CONT c{};
  // The list has less than 24400 bytes, so packets of 1000 are done well before 100; the bound
  // only ends a build that makes no progress.
  for (int i = 0; i < 100; i++) {
    BT_HDR *p = OBX_HdrInit(0, 1000);
    ASSERT_NE(p, nullptr);
    p->event = 0;
    uint8_t r = bip_bld_img_list(p, &c, fx.list.data(), 300);
    uint8_t *body;
    UINT16 len;
    BOOLEAN end = FALSE;
    ASSERT_NE(OBX_ReadBodyHdr(p, &body, &len, &end), 0);
    // Copied out before the packet is freed, and by length, so a terminator that got into the body
    // would show up in the final comparison.
    got.append(reinterpret_cast<char *>(body), len);
    GKI_freebuf(p);
    // The end-of-body header has to come with the last piece and not earlier, since it is what
    // tells the receiver that the object is complete.
    EXPECT_EQ(end != FALSE, r == BIP_BLD_DONE);
    if (r != BIP_BLD_CONTINUE) break;
  }
  EXPECT_EQ(got, whole);
}

// ---- Parsing back ----------------------------------------------------------------------------

// Parses `text` cut at `cuts` with `max_tokens` into the target; the last result.
tXML_RESULT parse(const std::string &text, const std::vector<size_t> &cuts, uint8_t max_tokens, tBIP_XP_TARGET *tg) {
  // Allocated by bip_xp_init and given back by bip_xp_free below. One state serves all packets of
  // the text, because a statement cut by a packet's end is finished from the next one.
  tBIP_XP_STATE *st = nullptr;
  EXPECT_NE(bip_xp_init(&st), nullptr);
  std::vector<tBIP_XML_TOKEN> toks(max_tokens);
  // Holds each packet in an allocation of its own until the parser is freed. When the outer vector
  // grows, the inner ones are moved and their bytes stay where they are, so pointers into earlier
  // packets remain valid.
  std::vector<std::vector<char>> bufs;
  tXML_RESULT r = XML_SUCCESS;
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  // The end of the text closes the last packet, so callers give only the inner cuts: {a} means two
  // packets, from 0 to a and from a to the end.
  ends.push_back(text.size());
  for (size_t c : ends) {
    // Cuts are expected in rising order and inside the text. One that does not advance is skipped,
    // and an empty last packet is not handed to the parser. A packet's length must fit a UINT16.
    if (c <= from && c != text.size()) continue;
    bufs.emplace_back(text.begin() + static_cast<long>(from), text.begin() + static_cast<long>(c));
    if (!bufs.back().empty())
      r = bip_xp_parse(st, bufs.back().data(), static_cast<UINT16>(bufs.back().size()), toks.data(), max_tokens, tg);
    from = c;
  }
  bip_xp_free(&st);
  return r;
}

// Compares field by field and not with memcmp, because the bytes behind the encoding's terminator
// may differ between equal descriptions.
bool same_desc(const tBIP_IMAGE_DESC &a, const tBIP_IMAGE_DESC &b) {
  return a.size == b.size && a.width == b.width && a.height == b.height && a.width2 == b.width2 &&
         a.height2 == b.height2 && strcmp(a.encoding, b.encoding) == 0 && a.transformation == b.transformation;
}

// What a variant reads back as: a range the builder did not write is not there.
tBIP_IMAGE_DESC as_written(const tBIP_IMAGE_DESC &d, bool range) {
  tBIP_IMAGE_DESC w = d;
  // A range counts as written when the second height is set and either the second width is set or
  // the first width is zero. For 1 by 0 up to 65535 by 480 it is kept; with a second height of 0
  // both second values are expected back as 0.
  if (!(d.height2 != 0 && range && (d.width == 0 || d.width2 != 0))) w.width2 = w.height2 = 0;
  return w;
}

// The parser's target together with the storage it points to. Because tg holds addresses of this
// object's own members, a Props has to stay where it was made and not be copied.
struct Props {
  tBIP_IMAGE_PROPS rec{};
  std::vector<tBIP_IMAGE_DESC> v;
  std::vector<tBIP_ATTACH_ITEM> a;
  tBIP_XP_TARGET tg{};
  // nv and na are the room the parser may use; how many records it filled is told by the counts in
  // rec.
  Props(uint8_t nv, uint8_t na) : v(nv), a(na) {
    tg.p_rec = &rec;
    tg.p_descs = v.data();
    tg.max_descs = nv;
    tg.p_items = a.data();
    tg.max_items = na;
  }
};

void expect_props(const Fixture &fx, const Props &got) {
  EXPECT_STREQ(got.rec.handle, fx.props.handle);
  EXPECT_STREQ(got.rec.friendly_name, fx.props.friendly_name);
  EXPECT_TRUE(same_desc(got.rec.native, fx.props.native));
  // Asserted before the loop, so a wrong count stops here and unfilled records are not compared.
  // The assertion leaves only this function, which is why callers look at HasFailure themselves.
  ASSERT_EQ(got.rec.num_variants, fx.variants.size());
  for (size_t i = 0; i < fx.variants.size(); i++)
    EXPECT_TRUE(same_desc(got.v[i], as_written(fx.variants[i], true))) << "variant " << i;
  ASSERT_EQ(got.rec.num_attachments, fx.atts.size());
  for (size_t i = 0; i < fx.atts.size(); i++) {
    const tBIP_ATTACH_ITEM &w = fx.atts[i], &g = got.a[i];
    EXPECT_TRUE(w.size == g.size && !strcmp(w.content_type, g.content_type) && !strcmp(w.charset, g.charset) &&
                !strcmp(w.name, g.name) && !strcmp(w.created, g.created) && !strcmp(w.modified, g.modified))
        << "attachment " << i;
  }
  EXPECT_EQ(got.rec.truncated, 0);
}

using BipRoundTrip = BipTest;

// Varies one thing at a time: first the builder's room, then the size of the token list, then
// packets cut exactly where the builder ended them.
TEST_F(BipRoundTrip, PropertiesAtEveryRoomCutAndTokenLimit) {
  Fixture fx(0, 150, 12);
  auto build = [&](tBIP_BLD_CONT *c, char *p, char *e, UINT16 *n) { return bip_txt_img_props(c, p, e, &fx.props, n); };
  std::string whole = joined(pieces(60000, build));
  EXPECT_TRUE(xmllint_ok(whole));
  // The longest attachment, index 11, takes 394 bytes once escaped, so a room of 400 holds just
  // that one element, with its terminator.
  for (UINT16 room : {400, 1000, 8080}) {
    SCOPED_TRACE(room);
    EXPECT_EQ(joined(pieces(room, build)), whole);
  }
  // A token list shorter than the document must not lose anything. The result only has to differ
  // from XML_ERR; the records show whether the parse was complete.
  for (uint8_t limit : {12, 13, 50, 142}) {
    SCOPED_TRACE(limit);
    Props got(150, 12);
    EXPECT_NE(parse(whole, {}, limit, &got.tg), XML_ERR);
    expect_props(fx, got);
  }
  // Packets as the builder cut them, the token list of a response.
  auto v = pieces(1000, build);
  std::vector<size_t> cuts;
  size_t at = 0;
  // The running sum turns piece lengths into offsets in the whole text: pieces of 990 and 980
  // bytes give the cuts 990 and 1970. The last piece is left out because parse adds the end
  // itself.
  for (size_t i = 0; i + 1 < v.size(); i++) cuts.push_back(at += v[i].size());
  Props got(150, 12);
  parse(whole, cuts, BIP_XML_MAX_TOKENS, &got.tg);
  expect_props(fx, got);
}

// Tries each offset inside the text, so names, values, escapes and tags are all split somewhere.
// The short attachment names keep the statements small enough for this.
TEST_F(BipRoundTrip, SmallObjectsCutAtEveryOffset) {
  Fixture fx(0, 3, 2, 40);  // statements a cut can keep
  std::string props = joined(pieces(8080, [&](tBIP_BLD_CONT *c, char *p, char *e, UINT16 *n) {
    return bip_txt_img_props(c, p, e, &fx.props, n);
  }));
  for (size_t a = 1; a < props.size(); a++) {
    // A new target for each cut, otherwise values left by the previous parse could hide something
    // this one missed.
    Props got(3, 2);
    parse(props, {a}, BIP_XML_MAX_TOKENS, &got.tg);
    SCOPED_TRACE(a);
    expect_props(fx, got);
    // One failing offset is enough; without this the same fault could be reported for hundreds of
    // offsets.
    if (HasFailure()) break;
  }
  // Three pieces, a few pairs of cuts; each statement is cut once at most (one cut twice is
  // not read back yet).
  for (size_t a = 1; a < props.size(); a += 37)
    for (size_t b = props.find('\n', a) + 1; b < props.size(); b += 53) {
      Props got(3, 2);
      parse(props, {a, b}, 20, &got.tg);
      SCOPED_TRACE(testing::Message() << a << "," << b);
      expect_props(fx, got);
      if (HasFailure()) return;
    }
}

// Covers the remaining objects, each built, checked by xmllint where it is a small one, and parsed
// into a zeroed record.
TEST_F(BipRoundTrip, CapabilitiesAndListsAndHeaderObjects) {
  Fixture fx(300, 20, 6);
  std::string caps = joined(pieces(255, [&](tBIP_BLD_CONT *c, char *p, char *e, UINT16 *n) {
    return bip_txt_img_caps(c, p, e, &fx.caps, n);
  }));
  EXPECT_TRUE(xmllint_ok(caps));
  for (size_t a = 1; a < caps.size(); a += 7) {
    tBIP_IMAGING_CAPS got{};
    std::vector<tBIP_IMAGE_DESC> d(20);
    std::vector<tBIP_ATTACH_FMT> f(6);
    tBIP_XP_TARGET tg{&got, d.data(), 20, f.data(), 6, 0};
    parse(caps, {a}, 30, &tg);
    SCOPED_TRACE(a);
    EXPECT_TRUE(same_desc(got.preferred, fx.caps.preferred));
    EXPECT_EQ(got.present, fx.caps.present);
    ASSERT_EQ(got.num_img_fmts, 20);
    for (int i = 0; i < 20; i++) {
      tBIP_IMAGE_DESC w = as_written(fx.variants[i], true);
      // Image formats have no transformation attribute, as the DTD shows, so the fixture's value
      // is not written and reads back as 0.
      w.transformation = 0;
      EXPECT_TRUE(same_desc(d[i], w)) << i;
    }
    ASSERT_EQ(got.num_att_fmts, 6);
    for (int i = 0; i < 6; i++)
      EXPECT_TRUE(!strcmp(f[i].content_type, fx.att_fmts[i].content_type) && !strcmp(f[i].charset, fx.att_fmts[i].charset));
    // Gives each flag its own power of two, so a single comparison checks all four: created 1 and
    // pixel 8 make 9. The DPOF flags below work the same way, 1 + 8 + 32 making 41.
    EXPECT_EQ(got.filter_created + got.filter_modified * 2 + got.filter_encoding * 4 + got.filter_pixel * 8, 9);
    EXPECT_EQ(got.dpof_standard + got.dpof_index * 2 + got.dpof_multiple * 4 + got.dpof_specific_size * 8 +
                  got.dpof_char_stamp * 16 + got.dpof_trimming * 32,
              41);
    EXPECT_EQ(got.dpof_number_sets, 255);
    if (HasFailure()) return;
  }

  std::string list = joined(pieces(8080, [&](tBIP_BLD_CONT *c, char *p, char *e, UINT16 *n) {
    return bip_txt_img_list(c, p, e, fx.list.data(), 300, n);
  }));
  std::vector<tBIP_IMAGE_LIST_ENTRY> e(300);
  // The vector could take all 300 entries, but the part offers the parser only 255, so it is this
  // number that stops the list.
  tBIP_IMG_LIST_PART part{0, 255, 0, e.data()};
  tBIP_XP_TARGET tg{&part, nullptr, 0, nullptr, 0, 0};
  parse(list, {1000, 5000}, 142, &tg);
  // The count is a byte: a list of 300 stops at the room and says so.
  ASSERT_EQ(part.num_entries, 255);
  EXPECT_EQ(part.truncated, 1);
  for (int i = 0; i < 255; i++)
    EXPECT_TRUE(!strcmp(e[i].handle, fx.list[i].handle) && !strcmp(e[i].created, fx.list[i].created) &&
                !strcmp(e[i].modified, fx.list[i].modified))
        << i;

  // Header objects.
  char buf[1024];
  tBIP_IMG_HDL_DESC h{};
  // All four filter bits, with modified_to left empty, so one parse covers a date range and a lone
  // start date.
  h.filter = BIP_FILTER_CREATED | BIP_FILTER_MODIFIED | BIP_FILTER_ENCODING | BIP_FILTER_PIXEL;
  strcpy(h.created_from, "20000101T000000Z");
  strcpy(h.created_to, "20001231T235959Z");
  strcpy(h.modified_from, "20010101T000000");
  strcpy(h.encoding, "J&<>\"'PEG");
  h.width = 1, h.height = 2, h.width2 = 65535, h.height2 = 65535;
  ASSERT_EQ(bip_txt_img_hdl_desc(buf, buf + sizeof buf, &h), BIP_BLD_DONE);
  EXPECT_TRUE(xmllint_ok(buf));
  tBIP_IMG_HDL_DESC hg{};
  tBIP_XP_TARGET th{&hg, nullptr, 0, nullptr, 0, 0};
  parse(buf, {}, 142, &th);
  // Comparing whole records works because both start zeroed and strcpy writes nothing behind the
  // terminator. It also demands that the parser leaves unused bytes at zero.
  EXPECT_EQ(memcmp(&hg, &h, sizeof h), 0);

  tBIP_ATTACH_DESC ad{};
  ad.present = BIP_ATT_CONTENT_TYPE | BIP_ATT_CHARSET | BIP_ATT_NAME | BIP_ATT_CREATED;
  ad.size = 0xFFFFFFFFu;
  strcpy(ad.content_type, "12345678901234567&<>");
  strcpy(ad.charset, "\"'&<>12345");
  memset(ad.name, '&', 200);
  strcpy(ad.created, "20020202T020202Z");
  ASSERT_EQ(bip_txt_att_desc(buf, buf + sizeof buf, &ad), BIP_BLD_BAD_OBJECT);  // 1000 bytes of name
  // memset writes no terminator; the zero behind the 200 characters comes from the initialisation
  // of ad. Unlike the ampersands, which grow to five bytes each, these stay one byte long and the
  // object fits.
  memset(ad.name, 'x', 200);
  ASSERT_EQ(bip_txt_att_desc(buf, buf + sizeof buf, &ad), BIP_BLD_DONE);
  EXPECT_TRUE(xmllint_ok(buf));
  tBIP_ATTACH_DESC ag{};
  tBIP_XP_TARGET ta{&ag, nullptr, 0, nullptr, 0, 0};
  parse(buf, {}, 142, &ta);
  EXPECT_EQ(memcmp(&ag, &ad, sizeof ad), 0);
}

// ---- Peer objects the builders would never write ------------------------------------------

using BipPeer = BipTest;

// Values longer than their fields: texts are cut to what the field holds, 7 characters for the
// handle, 20 for the friendly name and 9 for the encoding, and the records after them still read
// right.
TEST_F(BipPeer, LongTextsAreCutAndNumbersStopAtTheValue) {
  std::string doc =
      "<image-properties version=\"1.0\" handle=\"123456789012\" friendly-name=\"" + std::string(300, 'f') +
      "\">\n<native encoding=\"JPEGJPEGJPEG\" pixel=\"640*480\" size=\"99999999999\"/>\n"
      "<variant encoding=\"J\" pixel=\"12\"/>\n<variant encoding=\"J\" pixel=\"1*2-3\"/>\n</image-properties>\n";
  Props got(4, 1);
  parse(doc, {}, 142, &got.tg);
  EXPECT_STREQ(got.rec.handle, "1234567");
  EXPECT_EQ(std::string(got.rec.friendly_name), std::string(20, 'f'));
  EXPECT_STREQ(got.rec.native.encoding, "JPEGJPEGJ");
  // 99999999999 is above the 32-bit maximum and has to stop there; plain wrapping would give
  // 1215752191.
  EXPECT_EQ(got.rec.native.size, 0xFFFFFFFFu);
  ASSERT_EQ(got.rec.num_variants, 2);
  // A pixel text that ends early keeps the numbers it had: "12" sets the width alone, and "1*2-3"
  // the second width without its height.
  EXPECT_EQ(got.v[0].width, 12);
  EXPECT_EQ(got.v[0].height, 0);
  EXPECT_EQ(got.v[1].width2, 3);
  EXPECT_EQ(got.v[1].height2, 0);
}

TEST_F(BipPeer, BadNestingNeverLeavesTheStack) {
  // End tags never opened, elements deeper than the stack, unknown elements, splits inside
  // each: no crash, and the known parts that follow still read right.
  std::string deep;
  // Twenty elements opened one inside the other and then closed in reverse order, so the nesting
  // itself is correct and only its depth is unusual.
  for (int i = 0; i < 20; i++) deep += "<x" + std::to_string(i) + ">";
  for (int i = 19; i >= 0; i--) deep += "</x" + std::to_string(i) + ">";
  std::string doc = "<image-properties version=\"1.0\" handle=\"7\">\n</a></b></c>" + deep +
                    "<foo><variant encoding=\"NO\" pixel=\"1*1\"/></foo>"
                    "<variant encoding=\"OK\" pixel=\"2*2\"/>\n</image-properties>\n</z></z></z>";
  for (size_t a = 1; a < doc.size(); a += 3) {
    Props got(4, 1);
    parse(doc, {a}, 12, &got.tg);
    SCOPED_TRACE(a);
    EXPECT_STREQ(got.rec.handle, "7");
    // The variant inside the unknown element may or may not be counted, so the test asks for at
    // least one and looks at the last, which has to be the known one.
    ASSERT_GE(got.rec.num_variants, 1);
    EXPECT_STREQ(got.v[got.rec.num_variants - 1].encoding, "OK");
    if (HasFailure()) return;
  }
}

// Ten variants and five attachments are offered to a room of three and two. Reaching the limit is
// not an error: the counts stop at the room and truncated is set.
TEST_F(BipPeer, ListsStopAtTheirRoom) {
  Fixture fx(0, 10, 5);
  std::string doc = joined(pieces(8080, [&](tBIP_BLD_CONT *c, char *p, char *e, UINT16 *n) {
    return bip_txt_img_props(c, p, e, &fx.props, n);
  }));
  Props got(3, 2);
  parse(doc, {}, 142, &got.tg);
  EXPECT_EQ(got.rec.num_variants, 3);
  EXPECT_EQ(got.rec.num_attachments, 2);
  EXPECT_EQ(got.rec.truncated, 1);
}

TEST_F(BipPeer, AStatementLongerThanTheTokenListFailsInsteadOfLooping) {
  std::string doc = "<image-descriptor version=\"1.0\">\n<image encoding=\"JPEG\" pixel=\"1*1\" size=\"1\"/>\n</image-descriptor>\n";
  tBIP_IMAGE_DESC d{};
  tBIP_XP_TARGET tg{&d, nullptr, 0, nullptr, 0, 0};
  // The image statement alone has a name and three attributes, more than two tokens can describe.
  // Since a new call would meet the same statement again, the parser has to give up; with six
  // tokens the same text reads through.
  EXPECT_EQ(parse(doc, {}, 2, &tg), XML_ERR);
  tg = {&d, nullptr, 0, nullptr, 0, 0};
  EXPECT_NE(parse(doc, {}, 6, &tg), XML_ERR);
  EXPECT_EQ(d.size, 1u);
  EXPECT_STREQ(d.encoding, "JPEG");
}

}  // namespace
