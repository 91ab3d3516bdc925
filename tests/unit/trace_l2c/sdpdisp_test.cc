// SDP decoder: PDU sequences with the state carried between them, the
// attribute-specific displays, the length rules, and the attribute names.
#include "sdpdisp.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "trace_disp_capture.h"
#include "sdpdisp_names.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Joins the parts in order into one byte string. A braced list such as {0x00} converts to Bytes,
// so raw bytes can stand beside the element builders below.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Data element builders. The first byte holds the type in its high five bits and a size code in
// its low three: 0x08 is type 1 (unsigned) with one byte, 0x09 two bytes, 0x0A four bytes. Values
// follow high byte first.
Bytes u8e(uint8_t v) { return {0x08, v}; }
Bytes u16e(uint16_t v) { return {0x09, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
Bytes u32e(uint32_t v) {
  return {0x0A, static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
// 0x19 is type 3 (UUID) with size code 1, so two bytes of value follow.
Bytes uuid16(uint16_t v) {
  return {0x19, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
// Size code 5 in 0x35 means that one length byte follows. The body must therefore stay at 255
// bytes or fewer; a longer one would have its length cut to the low eight bits.
Bytes seq(std::initializer_list<Bytes> items) {
  Bytes body = cat(items);
  Bytes out = {0x35, static_cast<uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
// Type 4 (text) with the same one-byte length as seq, so raw is limited to 255 bytes too.
Bytes text(const Bytes &raw) {
  Bytes out = {0x25, static_cast<uint8_t>(raw.size())};
  out.insert(out.end(), raw.begin(), raw.end());
  return out;
}

// SDP PDU: id, transaction and parameter length, both high byte first, then the parameters. A plen
// of zero or more replaces only the length written in the header; the parameter bytes stay as
// given. With 254 bytes of params and plen 255 the header claims one byte more than is there.
Bytes pdu(uint8_t id, uint16_t trans, const Bytes &params, int plen = -1) {
  uint16_t l = plen < 0 ? params.size() : plen;
  Bytes out = {id, static_cast<uint8_t>(trans >> 8), static_cast<uint8_t>(trans),
               static_cast<uint8_t>(l >> 8), static_cast<uint8_t>(l)};
  // The five header bytes are kept and the vector grows first, because std::copy writes into
  // existing elements and doesn't append.
  out.resize(5 + params.size());
  std::copy(params.begin(), params.end(), out.begin() + 5);
  return out;
}
Bytes be16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

// An attribute response (id 5) carrying list, complete (no continuation).
Bytes attr_rsp(uint16_t trans, const Bytes &list) {
  // The parameters are the list's byte count in two bytes, the list itself, and a zero
  // continuation length.
  return pdu(5, trans, cat({be16(list.size()), list, {0x00}}));
}

// One PDU to decode. The defaults stand for a received PDU with a complete list, so a test that
// gives only the bytes gets rx 1 and partial 0.
struct Step {
  Bytes pdu;
  uint8_t rx = 1;
  uint8_t partial = 0;
};

// Decodes the steps in order and returns the lines written. The decoder state is reset once,
// before the first step, and not between steps: tests with several PDUs depend on what an earlier
// PDU leaves behind, while separate calls to run start fresh.
std::vector<std::string> run(const std::vector<Step> &steps) {
  sdpdisp_reset();
  DispCapture cap;
  for (const Step &s : steps) {
    auto b = make_buf(s.pdu, 2);
    RPC_DispSdp(b.get(), s.rx, s.partial);
  }
  return cap.lines;
}

// True when want appears in lines as one unbroken stretch in the same order. An extra line in
// between makes it fail, unlike separate calls to has.
bool has_run(const std::vector<std::string> &lines, const std::vector<std::string> &want) {
  return std::search(lines.begin(), lines.end(), want.begin(), want.end()) != lines.end();
}
// Compares whole lines, so a line that carries an additional name after the value doesn't match.
bool has(const std::vector<std::string> &lines, const std::string &want) {
  return std::find(lines.begin(), lines.end(), want) != lines.end();
}

// The label is nesting level, then position within that sequence: "1.3" is the third element of
// the outer list, "3.2" the second element of a sequence two levels further in.
std::string entry(const char *n) { return F("Sequence entry", n, 20); }
// Expected descriptor lines, with the byte split into type and size code: 0x35 >> 3 is 6 and 0x35
// & 7 is 5; 0x19 gives 3 and 1.
const std::string kSeq1 = F("Data Descriptor(Type/Size)",
                            "0x35 [Data_Ele_Seq (0x06)/In next byte (0x05)]");
const std::string kU16 = F("Data Descriptor(Type/Size)", "0x09 [Uint (0x01)/2 bytes (0x01)]");
const std::string kU8 = F("Data Descriptor(Type/Size)", "0x08 [Uint (0x01)/1 byte (0x00)]");
const std::string kUuid16 = F("Data Descriptor(Type/Size)", "0x19 [UUID (0x03)/2 bytes (0x01)]");
// Length line in decimal and hex: 3 gives "3 (0x03)".
std::string len8(unsigned n) {
  char b[32];
  snprintf(b, sizeof(b), "%u (0x%02x)", n, n);
  return F("Length", b);
}

TEST(SdpDisp, SearchRequestForPublicBrowseGroup) {
  // The parameter length of 8 is 5 for the sequence (2 header bytes and a 3-byte UUID), 2 for the
  // record count and 1 for the continuation length. Comparing the whole vector also rules out
  // extra lines.
  auto lines = run({{pdu(2, 1, cat({seq({uuid16(0x1002)}), be16(16), {0x00}})), 1}});
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "--",
                "Rcvd SDP message.  PDU Id: SERVICE_SEARCH_REQ  (Hex: 0x02) Trans: 1 Param Len: 8",
                "Service Search Pattern:", kSeq1, len8(3), entry("1.1"), kUuid16,
                F("UUID value", "4098 (0x1002) SERVCLASS_PUBLIC_BROWSE_GROUP"),
                F("Max Service Record Count", "16 (0x0010)"),
                F("Continuation State Len", "0 (0x00)"), "--"}));
}

// Fifteen handles are sent, 0x00010000 to 0x0001000e, and the display stops after index 11, which
// is 65536 + 11 = 65547. The next handle begins with 0x00, so the continuation length shows as 0.
TEST(SdpDisp, SearchResponseShowsTwelveHandles) {
  Bytes handles;
  for (int i = 0; i < 15; ++i) {
    Bytes h = {0x00, 0x01, 0x00, static_cast<uint8_t>(i)};
    handles.insert(handles.end(), h.begin(), h.end());
  }
  auto lines = run({{pdu(3, 7, cat({be16(15), be16(15), handles, {0x00}}))}});
  EXPECT_TRUE(has(lines, F("Handle: 11", "65547 (0x0001000b)")));
  EXPECT_FALSE(has(lines, F("Handle: 12", "65548 (0x0001000c)")));
  // The continuation length is read where the thirteenth handle starts.
  EXPECT_EQ(lines[lines.size() - 2], F("Continuation State Len", "0 (0x00)"));
}

TEST(SdpDisp, PartialAttributeListShowsListData) {
  Bytes list = seq({u16e(0x0000), u32e(0x00010000), u16e(0x0001), seq({uuid16(0x1101)})});
  auto lines = run({{pdu(5, 3, cat({be16(list.size()), list, {0x00}})), 1, 1}});
  // The list is 18 bytes: a 2-byte header and a body of 3 + 5 + 3 + 5 = 16. This line holds the
  // first 16 of them. With partial set they appear as raw hex and no sequence entries are written.
  EXPECT_EQ(lines[3], F("List Data ...", "35 10 09 00 00 0a 00 01 00 00 09 00 01 35 03 19 "));
  EXPECT_FALSE(has(lines, entry("1.1")));
}

TEST(SdpDisp, ObexClassNamesThePsmAttribute) {
  // The class UUID 0x1105 has to come before 0x0200 in the list, since the name of 0x0200 depends
  // on the class already captured. The value 0x1005 after it is a plain number without a name.
  auto lines = run({{attr_rsp(2, seq({u16e(0x0001), seq({uuid16(0x1105)}), u16e(0x0200),
                                      u16e(0x1005)}))}});
  EXPECT_TRUE(has_run(lines, {entry("1.3"), kU16,
                              F("UINT value", "512 (0x0200) ATTR_ID_OBX_OVR_L2CAP_PSM"),
                              entry("1.4"), kU16, F("UINT value", "4101 (0x1005)")}));
}

TEST(SdpDisp, ProfileListVersionThenAttributeLines) {
  auto lines = run({{attr_rsp(2, seq({u16e(0x0009), seq({seq({uuid16(0x1101), u16e(0x0102)}),
                                                        seq({uuid16(0x1103), u16e(0x0100)})})}))}});
  // Level 1 is the attribute list, level 2 the profile list and level 3 one profile, so the first
  // version is entry 3.2. 0x0102 is shown as high byte, dot, low byte.
  EXPECT_TRUE(has_run(lines, {entry("3.2"), kU16, F("Version", "(01.02) ")}));
  // The first nested walk cleared the version mark: the second profile's version
  // shows as an attribute line.
  EXPECT_TRUE(has(lines, F("UINT value", "256 (0x0100) ATTR_ID_SERVICE_NAME")));
}

TEST(SdpDisp, ServiceVersionAttributeShowsVersion) {
  // 0x0300 marks the next number as a version only once a class is known. Without the 0x1101 entry
  // the lookup gives a combined name and no version mark, as the rows in LookupFlags show.
  auto lines = run({{attr_rsp(2, seq({u16e(0x0001), seq({uuid16(0x1101)}), u16e(0x0300),
                                      u16e(0x0102)}))}});
  EXPECT_TRUE(has_run(lines, {F("UINT value", "768 (0x0300) ATTR_ID_SERVICE_VERSION"),
                              entry("1.4"), kU16, F("Version", "(01.02) ")}));
}

TEST(SdpDisp, HidDescriptorListShowsReportDescriptor) {
  Bytes desc;
  for (int i = 0; i < 25; ++i) desc.push_back(static_cast<uint8_t>(i));
  // Descriptor type 0x22 followed by 25 bytes of text, two sequences deep. The later 0x0201 checks
  // that the HID class still holds after the nested walk, as its HID name and the version display
  // depend on it.
  auto lines = run({{attr_rsp(4, seq({u16e(0x0001), seq({uuid16(0x1124)}), u16e(0x0206),
                                      seq({seq({u8e(0x22), text(desc)})}), u16e(0x0201),
                                      u16e(0x0111)}))}});
  EXPECT_TRUE(has(lines, F("UINT value", "34 (0x22) (Report)")));
  // Twenty bytes go on a line; the remaining five, 0x14 to 0x18, continue on a second line with an
  // empty label.
  EXPECT_TRUE(has_run(
      lines, {F("Report Desc", "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 "),
              F("", "14 15 16 17 18 ")}));
  EXPECT_TRUE(has(lines, F("UINT value", "513 (0x0201) HID_PARSER_VERSION")));
  EXPECT_TRUE(has(lines, F("Version", "(01.11) ")));
}

TEST(SdpDisp, LanguageBaseList) {
  // The list is read in groups of three 16-bit numbers: language, encoding, base attribute ID.
  // 0x656e is the ASCII pair "en" and 0x006a is 106, shown as UTF-8.
  auto lines = run({{attr_rsp(5, seq({u16e(0x0006), seq({u16e(0x656e), u16e(0x006a),
                                                        u16e(0x0100)})}))}});
  EXPECT_TRUE(has_run(lines, {entry("2.1"), kU16, F("Language", "en"), entry("2.2"), kU16,
                              F("Character encoding", "UTF-8"), entry("2.3"), kU16,
                              F("UINT value", "256 (0x0100) PRIMARY_LANGUAGE_BASE_ID")}));
  // The extra byte makes the body 3 + 3 + 3 + 1 = 10, which is no multiple of the 9 bytes of a
  // group. The list is refused before its first entry, so no language is shown.
  lines = run({{attr_rsp(5, seq({u16e(0x0006), seq({u16e(0x656e), u16e(0x0004), u16e(0x0100),
                                                   {0x00}})}))}});
  EXPECT_TRUE(has_run(lines, {kSeq1, len8(10), "Bad sequence length"}));
  EXPECT_FALSE(has(lines, F("Language", "en")));
}

TEST(SdpDisp, ClassAndFlagsCarryAcrossPdus) {
  // A request names 0x0001 in its ID list; the class is captured from the first
  // 16-bit UUID of the next PDU and cleared again at the start of the one after.
  auto lines = run({
      {pdu(4, 1, cat({{0, 1, 0, 0}, be16(100), seq({u16e(0x0001)}), {0x00}})), 0},
      {attr_rsp(1, seq({u16e(0x0002), seq({uuid16(0x1124)}), u16e(0x0200), u16e(0x0100)}))},
      {attr_rsp(2, seq({u16e(0x0200), u16e(0x0100)}))},
  });
  // Both responses contain 0x0200. The HID name can only come from the second PDU, and the
  // combined name, which is the one for class 0, shows that the third started without a class.
  EXPECT_TRUE(has(lines, F("UINT value", "512 (0x0200) HID_DEVICE_RELNUM")));
  EXPECT_TRUE(has(lines, F("UINT value",
                           "512 (0x0200) ATTR_ID_GROUP_ID, IP_SUBNET, VER_NUM_LIST, SPEC_ID, or "
                           "HID_DEVICE_RELNUM")));
}

TEST(SdpDisp, BrowseGroupDescriptorRecord) {
  // A search for the browse-group descriptor class marks the record: 0x0200 of a
  // later response shows no version.
  auto lines = run({
      {pdu(2, 1, cat({seq({uuid16(0x1001)}), be16(5), {0x00}})), 0},
      {attr_rsp(1, seq({u16e(0x0200), u16e(0x1002)}))},
  });
  EXPECT_TRUE(has(lines, F("UINT value", "4098 (0x1002)")));
  EXPECT_FALSE(has(lines, F("Version", "(10.02) ")));
  // The same response after a reset and without the search request: 0x1002 now shows as version
  // 10.02, so the difference above comes from the state the request left.
  lines = run({{attr_rsp(1, seq({u16e(0x0200), u16e(0x1002)}))}});
  EXPECT_TRUE(has(lines, F("Version", "(10.02) ")));
}

TEST(SdpDisp, ParameterLength) {
  // 254 bytes of parameters that are present are decoded in full.
  Bytes s = {0x35, 249};
  // 83 elements of 3 bytes fill the 249-byte body. With its 2-byte header, the 2-byte count and
  // the continuation length that makes 2 + 251 + 1 = 254 bytes of parameters.
  for (int i = 0; i < 83; ++i) {
    Bytes e = u16e(0x1000 + i);
    s.insert(s.end(), e.begin(), e.end());
  }
  Bytes params = cat({be16(s.size()), s, {0x00}});
  ASSERT_EQ(params.size(), 254u);
  auto lines = run({{pdu(5, 9, params)}});
  EXPECT_FALSE(has(lines, "Bad param length"));
  EXPECT_TRUE(has(lines, entry("1.83")));
  EXPECT_EQ(lines[lines.size() - 2], F("Continuation State Len", "0 (0x00)"));
  // A length above the bytes present writes the header and "Bad param length" only.
  lines = run({{pdu(5, 9, params, 255)}});
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "--",
                       "Rcvd SDP message.  PDU Id: SERVICE_ATTR_RSP  (Hex: 0x05) Trans: 9 Param "
                       "Len: 255",
                       "Bad param length"}));
  // An unknown PDU id ends the output after the header line, without the closing "--" that decoded
  // PDUs get.
  lines = run({{pdu(9, 9, {})}});
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "--", "Rcvd SDP message.  INVALID PDU Id: 9  Trans: 9 Param Len: 0"}));
}

TEST(SdpDisp, NestedSequencePastTheEndEndsEveryWalk) {
  // The outer body is 8 bytes long, but the inner sequence at entry 1.2 claims 32 with only 3
  // left. The walk stops at both levels and the continuation length is not read, yet the closing
  // "--" is still written.
  Bytes list = {0x35, 0x08, 0x09, 0x00, 0x04, 0x35, 0x20, 0x19, 0x01, 0x00};
  auto lines = run({{pdu(7, 3, cat({be16(list.size()), list, {0x00}}))}});
  EXPECT_TRUE(has_run(lines, {entry("1.2"), kSeq1, len8(32), F("Data_Ele_Seq", "(truncated)"),
                              "--"}));
  EXPECT_EQ(lines.back(), "--");
  EXPECT_FALSE(has(lines, F("Continuation State Len", "0 (0x00)")));
  // A text element longer than the list.
  list = {0x35, 0x05, 0x09, 0x01, 0x00, 0x25, 0x30};
  lines = run({{pdu(7, 3, cat({be16(list.size()), list, {0x00}}))}});
  EXPECT_TRUE(has(lines, F("Text_String value", "(truncated)")));
}

TEST(SdpDisp, ErrorAndSearchAttributeRequest) {
  // The first two parameter bytes are the error code; the rest is shown as hex, not as characters.
  auto lines = run({{pdu(1, 4, {0x00, 0x03, 0x41, 0x42}), 0}});
  EXPECT_TRUE(has_run(lines, {F("Error code", "3 (0x0003)"), F("Error text", "41 42 "), "--"}));
  lines = run({{pdu(6, 5, cat({seq({uuid16(0x1105)}), be16(0x0400), seq({u32e(0x0000ffff)}),
                               {0x00}})),
                0}});
  // For this PDU the pattern heading comes after the sequence's descriptor and length, whereas a
  // plain search request (id 2) writes it before them. The attribute ID list below has its heading
  // first.
  EXPECT_TRUE(has_run(lines, {kSeq1, len8(3), "Service Search Pattern:", entry("1.1")}));
  EXPECT_TRUE(has_run(lines, {F("Max Attribute Byte Count", "1024 (0x0400)"),
                              "Requested Attribute ID List:", kSeq1, len8(5), entry("1.1")}));
  // A bare UUID stands where the search pattern sequence is expected. Decoding stops there and
  // shows the bytes that follow the 0x19.
  lines = run({{pdu(6, 5, cat({{0x19, 0x11, 0x05}, be16(0x0400)})), 0}});
  EXPECT_TRUE(has_run(lines, {"Wrong descriptor type", F("Next few bytes", "11 05 04 00 ")}));
}

TEST(SdpDisp, SplitListAndFullList) {
  Bytes list = seq({u16e(0x0000), u32e(0x00010001), u16e(0x0001), seq({uuid16(0x1101)})});
  // The cut after 8 bytes falls inside the 32-bit record handle, so neither piece can be walked as
  // a list by itself.
  Bytes first(list.begin(), list.begin() + 8), second(list.begin() + 8, list.end());
  sdpdisp_reset();
  DispCapture cap;
  // Here partial is 0, and the nonzero continuation length alone makes the decoder show raw list
  // data. The second piece has no continuation state and needs partial set to 1 instead.
  auto b1 = make_buf(pdu(7, 1, cat({be16(first.size()), first, {0x01, 0xaa}})));
  RPC_DispSdp(b1.get(), 1, 0);
  EXPECT_TRUE(has(cap.lines, F("List Data ...", "35 10 09 00 00 0a 00 01 ")));
  EXPECT_TRUE(has(cap.lines, F("Cont. State Data", "aa ")));
  auto b2 = make_buf(pdu(7, 2, cat({be16(second.size()), second, {0x00}})));
  RPC_DispSdp(b2.get(), 1, 1);
  // Drops the lines of both pieces, so that the checks by index below see only the output of the
  // full-list call.
  cap.clear();
  Bytes exact(list);
  RPC_DispSdpFullList(exact.data(), static_cast<uint16_t>(exact.size()), 1);
  EXPECT_EQ(cap.lines[0], "--");
  EXPECT_EQ(cap.lines[1], "Full Attribute List:");
  EXPECT_TRUE(has(cap.lines, F("UUID value", "4353 (0x1101) SERVCLASS_SERIAL_PORT")));
  EXPECT_EQ(cap.lines.back(), "--");
  cap.clear();
  // Ten bytes leave 8 after the sequence header, which states 16.
  RPC_DispSdpFullList(exact.data(), 10, 1);
  EXPECT_TRUE(has(cap.lines, "Bad sequence length"));
}

TEST(SdpNames, AttributeNamesByClass) {
  // The second argument is the service class, with 0 for none known. An ID that several classes
  // use then gets a combined name, and a known class narrows it down.
  EXPECT_EQ(sdpdisp_attr_name(0x0200, 0),
            "ATTR_ID_GROUP_ID, IP_SUBNET, VER_NUM_LIST, SPEC_ID, or HID_DEVICE_RELNUM");
  // Class 8 is a group value, not a UUID: sdpdisp_class_of returns it for several UUIDs, among
  // them 0x1106 and 0x1134, checked below.
  EXPECT_EQ(sdpdisp_attr_name(0x0200, 8), "ATTR_ID_OBX_OVR_L2CAP_PSM");
  EXPECT_EQ(sdpdisp_attr_name(0x0200, 0x1124), "HID_DEVICE_RELNUM");
  EXPECT_EQ(sdpdisp_attr_name(0x0200, 0x1200), "SPEC_ID");
  EXPECT_EQ(sdpdisp_attr_name(0x0200, 0x1101), "ATTR_ID_GROUP_ID, IP_SUBNET, or VER_NUM_LIST");
  EXPECT_EQ(sdpdisp_attr_name(0x0201, 8), "ATTR_ID_SERVICE_DATABASE_STATE");
  EXPECT_EQ(sdpdisp_attr_name(0x0202, 0x1200), "DI_PRODUCT_ID");
  EXPECT_EQ(sdpdisp_attr_name(0x0201, 0x1200), "VENDOR_ID");
  // An ID without a name for the class gives an empty string.
  EXPECT_EQ(sdpdisp_attr_name(0x030F, 0x1101), "");
  EXPECT_EQ(sdpdisp_attr_name(0x0400, 0), "ATTR_ID_PAN_SECURITY");
  EXPECT_EQ(sdpdisp_attr_name(0x0378, 0), "ATTR_ID_PRINTER_ADMIN_RUI_TOP_URL");
  // Health-device records keep their own class and names.
  EXPECT_EQ(sdpdisp_attr_name(0x0200, 0x1401), "SUPPORTED_FEATURES");
  EXPECT_EQ(sdpdisp_attr_name(0x0301, 0x1400), "DATA_EXCH_SPEC");
  EXPECT_EQ(sdpdisp_attr_name(0x0302, 0x1402), "MCAP_SUP_FEAT");
  EXPECT_EQ(sdpdisp_class_of(0x1400), 0x1400);
  EXPECT_EQ(sdpdisp_class_of(0x1106), 8);
  EXPECT_EQ(sdpdisp_class_of(0x1134), 8);
  EXPECT_EQ(sdpdisp_class_of(0x1124), 0x1124);
}

// SDPGetAttrDescr does more than return a name: it reads the current class from sdp_disp_cb and
// leaves marks there that steer how the following value is shown.
TEST(SdpNames, LookupFlags) {
  // Inputs id and cls, then the expected name and the marks expected after the lookup: version
  // number, class ID list, HID descriptor list.
  struct Row {
    uint16_t id, cls;
    const char *name;
    uint8_t ver, class_attr, hid;
  };
  const Row rows[] = {
      {0x0300, 0, "ATTR_ID_SERV_VERS_OR_1284ID", 0, 0, 0},
      {0x0300, 0x1101, "ATTR_ID_SERVICE_VERSION", 1, 0, 0},
      {0x0300, 8, "ATTR_ID_SERVICE_VERSION", 1, 0, 0},
      {0x0201, 0x1124, "HID_PARSER_VERSION", 1, 0, 0},
      {0x0201, 0x1200, "VENDOR_ID", 0, 0, 0},
      {0x020B, 0, "ATTR_ID_HID_PROFILE_VERSION", 1, 0, 0},
      {0x0001, 0, "ATTR_ID_SERVICE_CLASS_ID_LIST", 0, 1, 0},
      {0x0206, 0, "ATTR_ID_HID_DESCRIPTOR_LIST", 0, 0, 1},
  };
  for (const Row &r : rows) {
    // The reset comes first so that a mark left by the previous row can't satisfy this one; the
    // class is set after it, and the marks are read only after the lookup.
    sdpdisp_reset();
    sdp_disp_cb.SdpDisp_ServiceClassId = r.cls;
    EXPECT_STREQ(SDPGetAttrDescr(r.id), r.name) << std::hex << r.id << " " << r.cls;
    EXPECT_EQ(sdp_disp_cb.VerNumItem, r.ver) << std::hex << r.id << " " << r.cls;
    EXPECT_EQ(sdp_disp_cb.SdpDisp_ServiceClassIdAttr, r.class_attr) << std::hex << r.id;
    EXPECT_EQ(sdp_disp_cb.SdpDisp_HidReportDescAttr, r.hid) << std::hex << r.id;
  }
}

TEST(SdpNames, UuidNames) {
  EXPECT_STREQ(SDPGetUUID16Descr(0x0100), "PROTOCOL_L2CAP");
  EXPECT_STREQ(SDPGetUUID16Descr(0x001F), "UUID_PROTOCOL_MCAP_DATA");
  EXPECT_STREQ(SDPGetUUID16Descr(0x0007), "");
  EXPECT_STREQ(SDPGetUUID16Descr(0x1101), "SERVCLASS_SERIAL_PORT");
  EXPECT_STREQ(SDPGetUUID16Descr(0x112F), "SERVCLASS_PHONEBOOK_ACCESS_PSE");
  EXPECT_STREQ(SDPGetUUID16Descr(0x1133), "UUID_SERVCLASS_MESSAGE_NOTIFICATION");
  // 0x1134 has no display name although sdpdisp_class_of places it in class 8; the two lookups are
  // independent. An unknown UUID gives an empty string and not a null pointer, which EXPECT_STREQ
  // would report as a mismatch.
  EXPECT_STREQ(SDPGetUUID16Descr(0x1134), "");
  EXPECT_STREQ(SDPGetUUID16Descr(0x1202), "SERVCLASS_GENERIC_FILE TRANSFER");
  EXPECT_STREQ(SDPGetUUID16Descr(0x1305), "UUID_SERVCLASS_VIDEO_DISTRIBUTION");
  EXPECT_STREQ(SDPGetUUID16Descr(0x1402), "UUID_SERVCLASS_HDP_SINK");
  EXPECT_STREQ(SDPGetUUID16Descr(0x1403), "");
}

}  // namespace

namespace {

// Cuts each PDU at every length short of its full size, from zero bytes up. The lines from run are
// not checked, so for that call the test needs only that the decoder returns on input that ends
// anywhere.
TEST(SdpDisp, PrefixSweep) {
  Bytes desc(25, 0x05);
  const std::vector<Bytes> pdus = {
      pdu(2, 1, cat({seq({uuid16(0x1002)}), be16(16), {0x00}})),
      pdu(4, 1, cat({{0, 1, 0, 0}, be16(100), seq({u16e(0x0001), u32e(0x0000ffff)}), {0x00}})),
      attr_rsp(2, seq({u16e(0x0001), seq({uuid16(0x1124)}), u16e(0x0206),
                       seq({seq({u8e(0x22), text(desc)})}), u16e(0x0006),
                       seq({u16e(0x656e), u16e(0x006a), u16e(0x0100)}), u16e(0x0009),
                       seq({seq({uuid16(0x1101), u16e(0x0102)})}), u16e(0x0200),
                       seq({u16e(0x0100)}), u16e(0x0005), seq({uuid16(0x1002)})})),
      pdu(6, 5, cat({seq({uuid16(0x1105)}), be16(0x0400), seq({u32e(0x0000ffff)}), {0x02, 0xab,
                                                                                   0xcd}})),
      pdu(3, 7, cat({be16(2), be16(2), {0, 1, 0, 0, 0, 1, 0, 1}, {0x00}})),
      pdu(1, 4, {0x00, 0x03, 0x41, 0x42}),
  };
  for (const Bytes &whole : pdus) {
    for (size_t n = 0; n < whole.size(); ++n) {
      Bytes prefix(whole.begin(), whole.begin() + n);
      run({{prefix}});
      // The full-list entry over the same bytes (after the PDU header).
      if (n > 7) {
        // Offset 7 is the 5-byte PDU header plus the 2-byte list count, where the list of an
        // attribute response starts. In the other PDUs it falls on arbitrary bytes, and the
        // closing "--" is expected there as well. No reset happens in between, so this call starts
        // with the state the prefix left.
        Bytes list(whole.begin() + 7, whole.begin() + n);
        DispCapture cap;
        RPC_DispSdpFullList(list.data(), static_cast<uint16_t>(list.size()), 1);
        EXPECT_EQ(cap.lines.back(), "--");
      }
    }
  }
}

}  // namespace
