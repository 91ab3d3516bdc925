// OBEX decoder: codes, operation fields, headers and encodings, dumps, the
// connection map across packets, and the parameter triplets.
#include "obxdisp.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "trace_disp_capture.h"

namespace {

// Both targets are 16 bytes long, so a header carrying one has length 00 13, that is 19: the id,
// two length bytes and the value.
const std::string kPbap = "79 61 35 f0 f0 c5 11 d8 09 66 08 00 20 0c 9a 66";
const std::string kImagePush = "e3 3d 95 45 83 74 4a d7 9e c5 c1 6b e3 1e de 8e";

// A packet from opcode and header hex; the packet length field is filled in.
std::vector<uint8_t> packet(uint8_t code, const std::string &fields, const std::string &headers) {
  // The total counts the opcode and the two length bytes too and is stored high byte first. The
  // connect request below gives 3 + 4 + 19 = 26, shown as 0x001a.
  std::vector<uint8_t> f = hex_bytes(fields), h = hex_bytes(headers);
  const size_t total = 3 + f.size() + h.size();
  std::vector<uint8_t> out = {code, static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total)};
  out.resize(total);
  std::copy(f.begin(), f.end(), out.begin() + 3);
  std::copy(h.begin(), h.end(), out.begin() + 3 + f.size());
  return out;
}

// One packet and the display type passed along with it. In the expected lines a type with bit 0x80
// set prints as RECV and one without it as SEND, whatever the opcode is.
struct Step {
  std::vector<uint8_t> pkt;
  uint8_t disp_type;
};

// The steps run against one connection map, so a later packet can use what an earlier one taught
// the decoder, and the lines of all steps come back in one list. Pass false for reset to keep the
// map from before the call.
std::vector<std::string> run(const std::vector<Step> &steps, bool reset = true) {
  if (reset) obxdisp_reset();
  DispCapture cap;
  for (const Step &s : steps) {
    auto b = make_buf(s.pkt, 1);
    RPC_DispObxMsg(b.get(), s.disp_type);
  }
  return cap.lines;
}

bool has(const std::vector<std::string> &lines, const std::string &want) {
  return std::find(lines.begin(), lines.end(), want) != lines.end();
}
// The wanted lines must follow one another with nothing between them. Tests use this to show that
// a line is absent at a certain place, not only that others are present.
bool has_run(const std::vector<std::string> &lines, const std::vector<std::string> &want) {
  return std::search(lines.begin(), lines.end(), want.begin(), want.end()) != lines.end();
}
// Matches inside a line, unlike has, which needs the whole line to be equal. The digest checks use
// it to show that no line holds the given bytes in any position.
bool mentions(const std::vector<std::string> &lines, const std::string &needle) {
  for (const auto &l : lines)
    if (l.find(needle) != std::string::npos) return true;
  return false;
}

std::string G(const char *label, const std::string &v) { return F(label, v, 20); }

// A header-dump line as the decoder writes it.
std::string dump_line(int off, const std::vector<uint8_t> &b) {
  // One line covers ten bytes. The offset takes 4 characters and each byte 3, so the hex part is
  // 34 characters long and is then right-aligned in 53. Entries of b past the tenth are ignored.
  char hex[64], text[16];
  int n = snprintf(hex, sizeof(hex), "%02d: ", off);
  for (size_t i = 0; i < 10; ++i) {
    if (i < b.size())
      n += snprintf(hex + n, sizeof(hex) - n, "%02X ", b[i]);
    else
      n += snprintf(hex + n, sizeof(hex) - n, "   ");
    // Bytes outside 0x20 to 0x7e show as a dot, and missing bytes as a blank in both columns, so
    // short lines keep their width. For {0x61, 0x62} the text is "ab" followed by eight blanks.
    text[i] = i < b.size() ? ((b[i] >= 0x20 && b[i] <= 0x7e) ? b[i] : '.') : ' ';
  }
  text[10] = 0;
  char line[128];
  snprintf(line, sizeof(line), "%53s  %10s", hex, text);
  return line;
}

const std::string kNoHeaders = G("--- No Headers", "").substr(0, 20) + " ---";
const std::string kHeaders = "         --- Headers ---";

TEST(ObxDisp, ConnectRequestWithTarget) {
  // Of the four field bytes, 10 is version 1.0 and 1f fe is the MTU 8190, while the flags byte
  // between them prints no line. The target header is 19 bytes long but shows length 16, because
  // its id and length bytes are taken off, and its value fills one dump line of ten bytes and one
  // of six.
  auto lines = run({{packet(0x80, "10 00 1f fe", "46 00 13 " + kPbap), OBX_DISP_CONNECT_REQ}});
  auto t = hex_bytes(kPbap);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "DispObxMsg with type 1(connect_req)",
                       "OBX SEND OBX_CONNECT Request (0x80)", G("Connect pkt length", "26 (0x001a)"),
                       G("OBX Protocol Version", "1.0"), G("OBX MTU", "8190 (0x1ffe)"), kHeaders,
                       G("TARGET", "length 16"),
                       dump_line(0, std::vector<uint8_t>(t.begin(), t.begin() + 10)),
                       dump_line(10, std::vector<uint8_t>(t.begin() + 10, t.end()))}));
}

TEST(ObxDisp, CodesAndClasses) {
  struct Row {
    uint8_t code;
    uint8_t type;
    std::string line;
  };
  // The final bit 0x80 is part of some opcodes and a flag on others: 0x82 prints as "Final
  // OBX_PUT", while 0xFF and 0x87 print no "Final". 0xE2 is a response code without a name, so it
  // is reported as bad.
  const Row rows[] = {
      {0xB3, 0x8C, "OBX RECV Response code OBX_RSP_SEE_OTHER  (0xb3)"},
      {0x90, 0x8C, "OBX RECV Response code OBX_RSP_CONTINUE  (0x90)"},
      {0xE2, 0x8C, "OBX RECV Bad or corrupt (0xe2)"},
      {0xC1, 0x89, "OBX RECV Response code OBX_RSP_UNAUTHORIZED  (0xc1)"},
      {0x82, 0x04, "OBX SEND Final OBX_PUT Request (0x82)"},
      {0x03, 0x05, "OBX SEND OBX_GET Request (0x03)"},
      {0xFF, 0x07, "OBX SEND OBX_ABORT Request (0xff)"},
      {0x87, 0x02, "OBX SEND OBX_SESSION Request (0x87)"},
      {0x06, 0x08, "OBX SEND OBX_ACTION Request (0x06)"},
  };
  for (const Row &r : rows) {
    // Only the second line is compared, because the first one announces the display type. The size
    // check stops the test before an index past the end.
    auto lines = run({{packet(r.code, "", ""), r.type}});
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], r.line);
  }
  // A response code not in the table: no fields, no headers.
  auto lines = run({{packet(0xE2, "", "cb 00 00 00 01"), 0x8C}});
  // The packet does carry a Connection ID header, so this line shows that the decoder did not go
  // on to the headers after an unknown code. The three lines are the type, the code and this one.
  EXPECT_EQ(lines.back(), "      --- No Headers ---");
  EXPECT_EQ(lines.size(), 3u);
  // A response outside the response display types shows nothing after its name.
  lines = run({{packet(0xA0, "", "cb 00 00 00 01"), 0x85}});
  EXPECT_EQ(lines.size(), 3u);
  // 0x06 is a request without fields.
  lines = run({{packet(0x06, "", "cb 00 00 00 01"), 0x08}});
  EXPECT_EQ(lines.back(), "      --- No Headers ---");
}

TEST(ObxDisp, SetPathAndResponseLength) {
  // The flags byte 03 has both low bits set, giving TRUE for both fields. The 00 after it prints
  // no line, since the headers follow directly. The length is 3 + 2 + 5 = 10, and the name header
  // of 5 bytes leaves 2 for the name.
  auto lines = run({{packet(0x85, "03 00", "01 00 05 00 61"), OBX_DISP_SETPATH_REQ}});
  EXPECT_TRUE(has_run(lines, {G("Packet length", "10 (0x000a)"), G("Backup", "TRUE"),
                              G("Don't create", "TRUE"), kHeaders, G("NAME", "length 2")}));
  lines = run({{packet(0xA0, "", "c3 00 00 01 00"), 0x80 | OBX_DISP_RSP}});
  EXPECT_TRUE(has_run(lines, {G("Packet length", "8 (0x0008)"), kHeaders,
                              G("LENGTH", "256 (0x00000100)")}));
}

TEST(ObxDisp, HeaderEncodingsAndForms) {
  struct Row {
    const char *name;
    std::string headers;
    std::vector<std::string> tail;  // lines after "--- Headers"
  };
  // The header length 0x012f is 303, the 3 bytes of id and length plus 300 of body. Only the first
  // 100 bytes are dumped, in ten lines at offsets 0 to 90. The COUNT header appended later is
  // found only if the decoder skips the whole body and not just the part it shows.
  std::string body300 = "48 01 2f";
  for (int i = 0; i < 300; ++i) body300 += " 41";
  std::vector<std::string> body_lines = {G("BODY", "length 300")};
  for (int off = 0; off < 100; off += 10)
    body_lines.push_back(dump_line(off, std::vector<uint8_t>(10, 0x41)));
  body_lines.push_back(G("COUNT", "2 (0x00000002)"));
  // The top two bits of a header id give its encoding: 0 Unicode text, 1 byte sequence, 2 one
  // byte, 3 four bytes. So 0x41 is NAME (0x01) as a byte sequence, which is refused. Rows that
  // must end the decoding carry a further COUNT header, which would add a line if decoding went
  // on. A sequence length includes its own 3 bytes, so a length of 2 shows as -1.
  const Row rows[] = {
      {"NAME in the wrong encoding ends the headers", "41 00 05 00 61 c0 00 00 00 01",
       {"NAME Header is in wrong encoding 1. Should be of type UNI Code"}},
      {"bad header id", "20 00 00 c0 00 00 00 01", {"       BAD HEADER ID: 0x20"}},
      {"four-byte TIME", "c4 00 00 00 07", {G("TIME", "7 (0x00000007)")}},
      {"byte-sequence TIME", "44 00 04 31", {G("TIME", "length 1"), dump_line(0, {0x31})}},
      {"TIME as one byte", "84 01",
       {"TIME Header is in wrong encoding 2. Should be either Byte Sequence or 4 byte"}},
      {"body of 300 bytes: 100 shown, decoding goes on after it", body300 + " c0 00 00 00 02",
       body_lines},
      {"SESS_SN, SRM, SRM_PARAM, ACTION_ID", "93 05 97 01 98 07 94 01",
       {G("SESS_SN", "5 (0x05)"), G("SRM", "(0x01) Enable"), G("SRM_PARAM", "(0x07) Unknown"),
        G("ACTION_ID", "(0x01) Move/Rename")}},
      {"permission", "d6 00 03 05 81",
       {G("PERMISSION", "(0x00) Reserved"), G("PERMISSION", "User (0x03): RW"),
        G("PERMISSION", "Group (0x05): RD"), G("PERMISSION", "Other (0x81): RM")}},
      {"user-defined headers", "70 00 05 01 02 b1 09 f2 00 00 00 2a",
       {"            USER (1) : BYTE SEQ", G("id: 0x70", "length 2"), dump_line(0, {1, 2}),
        "            USER (2) : UINT8", G("id: 0xB1", "9 (0x09)"), "            USER (3) : UINT32",
        G("id: 0xF2", "42 (0x0000002a)")}},
      {"sequence with a length below 3 ends the headers", "42 00 02 c0 00 00 00 01",
       {G("TYPE", "length -1")}},
      {"sequence past the packet end", "42 00 10 61 62",
       {G("TYPE", "length 13"), dump_line(0, {0x61, 0x62}), G("TYPE", "(truncated)")}},
      {"four-byte header cut", "c0 00 00", {G("COUNT", "(truncated)")}},
      {"CONNECTION ID in the wrong encoding", "4b 00 05 00",
       {"CONNECTION ID Header is in wrong encoding 1. Should be of type 4 byte"}},
  };
  for (const Row &r : rows) {
    auto lines = run({{packet(0x02, "", r.headers), OBX_DISP_PUT_REQ}});
    // The first four lines are the type, the opcode, the packet length and the headers title. Each
    // row has at least one header byte, so all four are there to skip.
    std::vector<std::string> got(lines.begin() + 4, lines.end());
    EXPECT_EQ(got, r.tail) << r.name;
  }
}

TEST(ObxDisp, EveryHeaderIdAndItsWrongEncoding) {
  // The last member is used as a printf format with one int argument, so each text must hold
  // exactly one %d and no other conversion.
  struct Row {
    uint8_t id;  // with its right encoding
    const char *value;
    std::string first_line;
    const char *wrong;  // message for the wrong encoding, %d the encoding
  };
  const Row rows[] = {
      {0xC0, "00 00 00 05", G("COUNT", "5 (0x00000005)"),
       "COUNT Header is in wrong encoding %d. Should be of type 4 byte"},
      {0x01, "00 05 00 61", G("NAME", "length 2"),
       "NAME Header is in wrong encoding %d. Should be of type UNI Code"},
      {0x42, "00 04 61", G("TYPE", "length 1"),
       "TYPE Header is in wrong encoding %d. Should be of type Byte Sequence"},
      {0xC3, "00 00 00 09", G("LENGTH", "9 (0x00000009)"),
       "LENGTH Header is in wrong encoding %d. Should be of type 4 byte"},
      {0x05, "00 05 00 61", G("DESCRIPTION", "length 2"),
       "DESCRIPTION Header is in wrong encoding %d. Should be of type UNI Code"},
      {0x46, "00 04 61", G("TARGET", "length 1"),
       "TARGET Header is in wrong encoding %d. Should be of type Byte Sequence"},
      {0x47, "00 04 61", G("HTTP", "length 1"),
       "HTTP Header is in wrong encoding %d. Should be of type Byte Sequence"},
      {0x48, "00 04 61", G("BODY", "length 1"),
       "BODY Header is in wrong encoding %d. Should be of type Byte Sequence"},
      {0x49, "00 04 61", G("END BODY", "length 1"),
       "END of BODY Header is in wrong encoding %d. Should be of type Byte Sequence"},
      {0x4A, "00 04 61", G("WHO", "length 1"),
       "WHO Header is in wrong encoding %d. Should be of type Byte Sequence"},
      {0xCB, "00 00 00 07", G("CONNECTION ID", "7 (0x00000007)"),
       "CONNECTION ID Header is in wrong encoding %d. Should be of type 4 byte"},
      {0x4C, "00 06 01 01 00", G("APP PARAMS", "length 3"),
       "APP PARAMS Header is in wrong encoding %d. Should be of type Byte Sequence"},
      {0x4D, "00 06 01 01 00", G("AUTH CHALLENGE", "length 3"),
       "AUTH CHALLENGE Header is in wrong encoding %d. Should be of type Byte Sequence"},
      {0x4E, "00 06 01 01 00", G("AUTH RESPONSE", "length 3"),
       "AUTH RESPONSE Header is in wrong encoding %d. Should be of type Byte Sequence"},
      {0xCF, "00 00 00 01", G("CREATOR_ID", "1 (0x00000001)"),
       "CREATOR_ID Header is in wrong encoding %d. Should be of type 4 byte"},
      {0x50, "00 04 61", G("WAN_UUID", "length 1"),
       "WAN_UUID Header is in wrong encoding %d. Should be of type Byte Sequence"},
      {0x51, "00 04 61", G("OBJECT CLASS", "length 1"),
       "OBJECT CLASS Header is in wrong encoding %d. Should be of type Byte Sequence"},
      {0x52, "00 06 01 01 00", G("SESS_PARAM", "length 3"),
       "SESS_PARAM Header is in wrong encoding %d. Should be of type Byte Sequence"},
      {0x93, "02", G("SESS_SN", "2 (0x02)"),
       "SESS_SN Header is in wrong encoding %d. Should be of type 1 byte"},
      {0x94, "02", G("ACTION_ID", "(0x02) SetPermission"),
       "ACTION_ID Header is in wrong encoding %d. Should be of type 1 byte"},
      {0x15, "00 05 00 61", G("DEST_NAME", "length 2"),
       "DEST_NAME Header is in wrong encoding %d. Should be of type UNI Code"},
      {0xD6, "00 01 02 04", G("PERMISSION", "(0x00) Reserved"),
       "PERMISSION Header is in wrong encoding %d. Should be of type 4 byte"},
      {0x97, "02", G("SRM", "(0x02) Support"),
       "SRM Header is in wrong encoding %d. Should be of type 1 byte"},
      {0x98, "02", G("SRM_PARAM", "(0x02) MoreNWait"),
       "SRM_PARAM Header is in wrong encoding %d. Should be of type 1 byte"},
  };
  for (const Row &r : rows) {
    char hex[8];
    snprintf(hex, sizeof(hex), "%02x ", r.id);
    auto lines = run({{packet(0x02, "", std::string(hex) + r.value), OBX_DISP_PUT_REQ}});
    ASSERT_GT(lines.size(), 4u);
    EXPECT_EQ(lines[4], r.first_line) << std::hex << int(r.id);
    // The same id in the next encoding: the message, and nothing after it.
    const int wrong = ((r.id >> 6) + 1) % 4;
    // TIME aside, every id has one right encoding.
    snprintf(hex, sizeof(hex), "%02x ", (r.id & 0x3F) | (wrong << 6));
    // The wrong encoding is the right one plus 1, wrapping from 3 to 0: 0xC0 becomes 0x00 and 0x42
    // becomes 0x82. The bytes after the id stay the same for all rows, since the decoder must stop
    // at the id. With the message as the last line, the COUNT header at the end was not decoded.
    lines = run({{packet(0x02, "", std::string(hex) + "00 04 61 c0 00 00 00 01"),
                  OBX_DISP_PUT_REQ}});
    char msg[160];
    snprintf(msg, sizeof(msg), r.wrong, wrong);
    EXPECT_EQ(lines.back(), msg) << std::hex << int(r.id);
  }
}

// A connect response that teaches the decoder which service a connection id belongs to, with the
// Connection ID placed before Who. The high length byte of the Who header is fixed at 00, so who
// can be at most 252 bytes long. For a 16-byte target the low byte is 0x13.
Step conn_rsp(uint32_t id, const std::string &who) {
  char cid[32];
  snprintf(cid, sizeof(cid), "cb %02x %02x %02x %02x ", id >> 24, (id >> 16) & 0xff,
           (id >> 8) & 0xff, id & 0xff);
  char wl[16];
  snprintf(wl, sizeof(wl), "4a 00 %02x ", static_cast<unsigned>(hex_bytes(who).size() + 3));
  return {packet(0xA0, "10 00 1f fe", std::string(cid) + wl + who), 0x80 | OBX_DISP_CONNECT_RSP};
}
// A GET request whose APP PARAMS header has length 0x0b, 3 bytes of its own plus two triplets of
// 4: tag 4 with value 00 0a and tag 5 with value 00 00. The names of these tags depend on the
// service learned for the id, which makes the packet a probe of the connection map.
Step get_with_params(uint32_t id) {
  char cid[32];
  snprintf(cid, sizeof(cid), "cb %02x %02x %02x %02x ", id >> 24, (id >> 16) & 0xff,
           (id >> 8) & 0xff, id & 0xff);
  return {packet(0x83, "", std::string(cid) + "4c 00 0b 04 02 00 0a 05 02 00 00"),
          OBX_DISP_GET_REQ};
}
const std::string kMaxList = "            (1): Tag :   4 (0x04) (MaxListCount)";
// The line for the same tag when no service is known for the id. It is a prefix of the named line,
// so it must be compared as a whole line and not searched for as a substring.
const std::string kMaxListUnnamed = "            (1): Tag :   4 (0x04)";

TEST(ObxDisp, ConnectionMapNamesApplicationParameters) {
  auto lines = run({conn_rsp(1, kPbap), get_with_params(1)});
  EXPECT_TRUE(has(lines, "who"));
  EXPECT_TRUE(has_run(lines, {G("APP PARAMS", "length 8"), kMaxList, G("len", "  2 (0x02)"),
                              dump_line(0, {0x00, 0x0a}),
                              "            (2): Tag :   5 (0x05) (ListStartOffset)"}));
  // The learned pair sits in entry 1, while entry 0 is zero again once a packet is done. A stored
  // connection id in entry 0 after a packet would therefore mean leftover state.
  EXPECT_EQ(obx_disp_cb.obx_disp_map[1].conn_id, 1u);
  EXPECT_EQ(obx_disp_cb.obx_disp_map[1].conn_service, OBX_DISP_SERV_PHONEBOOK);
  // Per-packet state is cleared after each packet.
  EXPECT_EQ(obx_disp_cb.obx_disp_use_conn_id, 0u);
  EXPECT_EQ(obx_disp_cb.obx_disp_map[0].conn_id, 0u);

  // Never learned: no names.
  lines = run({get_with_params(7)});
  EXPECT_TRUE(has(lines, kMaxListUnnamed));

  // Who before Connection ID, imaging target: the bip lines and service 35.
  obxdisp_reset();
  // With Who first, the service is known before the id it belongs to, and the pair must still be
  // learned. The same tag 4 that was MaxListCount for the phonebook is now PartialFileLength, so
  // the name can only come from the new service.
  lines = run({{packet(0xA0, "10 00 1f fe", "4a 00 13 " + kImagePush + " cb 00 00 00 02"),
                0x89},
               get_with_params(2)},
              false);
  EXPECT_TRUE(has(lines, "bip0"));
  EXPECT_FALSE(has(lines, "bip1"));
  EXPECT_TRUE(has(lines, "            (1): Tag :   4 (0x04) (PartialFileLength)"));
}

TEST(ObxDisp, RelearnDisconnectAndTenConnections) {
  // A re-learned id takes its new service.
  auto lines = run({conn_rsp(1, kPbap), conn_rsp(1, kImagePush), get_with_params(1)});
  EXPECT_TRUE(has(lines, "            (1): Tag :   4 (0x04) (PartialFileLength)"));
  // A disconnect request with the id forgets the pair; a reused id 1 is named by
  // its own connection.
  lines = run({conn_rsp(1, kPbap),
               {packet(0x81, "", "cb 00 00 00 01"), OBX_DISP_DISCONNECT_REQ},
               get_with_params(1)});
  EXPECT_TRUE(has(lines, kMaxListUnnamed));
  // Ten connections: the oldest gives way, the tenth is named.
  std::vector<Step> steps;
  // Id 10 is asked for before id 1, so the named line has to come first and the unnamed one after
  // it. The search for the unnamed line starts behind the named one to hold the decoder to that
  // order.
  for (uint32_t id = 1; id <= 10; ++id) steps.push_back(conn_rsp(id, kPbap));
  steps.push_back(get_with_params(10));
  steps.push_back(get_with_params(1));
  lines = run(steps);
  auto first = std::find(lines.begin(), lines.end(), kMaxList);
  ASSERT_NE(first, lines.end());
  EXPECT_NE(std::find(first + 1, lines.end(), kMaxListUnnamed), lines.end());
}

TEST(ObxDisp, AuthenticationTriplets) {
  // Tag 00 and length 10 (16) lead the sixteen value bytes, 18 bytes in all. With the 3-byte
  // options triplet that makes 21, and with the header's own 3 bytes 24, the 00 18 in the packet
  // below.
  const std::string nonce = "00 10 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10";
  auto lines = run({{packet(0xC1, "", "4d 00 18 " + nonce + " 01 01 01"), 0x80 | OBX_DISP_RSP}});
  EXPECT_TRUE(has_run(lines, {G("AUTH CHALLENGE", "length 21"),
                              "            (1): Tag :   0 (0x00) (Nonce)",
                              G("len", " 16 (0x10)"),
                              dump_line(0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
                              dump_line(10, {11, 12, 13, 14, 15, 16}),
                              "            (2): Tag :   1 (0x01) (Options)",
                              G("len", "  1 (0x01)"), dump_line(0, {1})}));

  // The digest is never dumped, whole or cut.
  const std::string digest = "00 10 d1 d2 d3 d4 d5 d6 d7 d8 d9 da db dc dd de df d0";
  lines = run({{packet(0x80, "10 00 1f fe",
                       "4e 00 1f " + digest + " 01 02 75 31 02 03 aa bb cc"),
                OBX_DISP_CONNECT_REQ}});
  // The second triplet follows the digest's length line directly, so no dump line stands between
  // them.
  EXPECT_TRUE(has_run(lines, {"            (1): Tag :   0 (0x00) (Digest)",
                              G("len", " 16 (0x10)"),
                              "            (2): Tag :   1 (0x01) (UserId)"}));
  EXPECT_TRUE(has(lines, "            (3): Tag :   2 (0x02) (Nonce)"));
  // The needle must be in upper case because dump lines print their bytes that way. A lower-case
  // one would never match, and the check would pass even with the digest shown.
  EXPECT_FALSE(mentions(lines, "D1 D2")) << "whole digest";
  lines = run({{packet(0x80, "10 00 1f fe", "4e 00 13 00 10 d1 d2 d3 d4"), OBX_DISP_CONNECT_REQ}});
  EXPECT_TRUE(has(lines, "            (1): Tag :   0 (0x00) (Digest)"));
  EXPECT_FALSE(mentions(lines, "D1")) << "cut digest";
  // The header length 8 leaves 5 bytes for triplets, but the digest claims 0x30, or 48. A digest
  // that runs past its header must stay hidden just like one cut by the packet end.
  lines = run({{packet(0x80, "10 00 1f fe", "4e 00 08 00 30 d1 d2 d3"), OBX_DISP_CONNECT_REQ}});
  EXPECT_FALSE(mentions(lines, "D1")) << "digest length past the header";
}

TEST(ObxDisp, SessionParametersAndShortAppParams) {
  auto lines = run({{packet(0x87, "", "52 00 0b 05 01 00 02 02 ab cd"), OBX_DISP_SESSION_REQ}});
  // The session opcode is printed by value and name in place of a dump line. An unlisted tag in
  // this header gets "(Unknown)", as tag 9 below shows, whereas an application parameter of an
  // unlearned connection gets no name.
  EXPECT_TRUE(has_run(lines, {G("SESS_PARAM", "length 8"),
                              "            (1): Tag :   5 (0x05) (SessionOpcode)",
                              G("len", "  1 (0x01)"), G("00", "00 (CreateSession)"),
                              "            (2): Tag :   2 (0x02) (Session ID)"}));
  lines = run({{packet(0x87, "", "52 00 06 09 01 00"), OBX_DISP_SESSION_REQ}});
  EXPECT_TRUE(has(lines, "            (1): Tag :   9 (0x09) (Unknown)"));
  // An APP PARAMS header of length 3 ends the header decoding.
  lines = run({{packet(0x83, "", "4c 00 03 c0 00 00 00 01"), OBX_DISP_GET_REQ}});
  EXPECT_EQ(lines.back(), G("APP PARAMS", "length 0"));
  // A triplet value cut by the packet end dumps the bytes present.
  lines = run({{packet(0x83, "", "4c 00 0a 04 06 aa bb"), OBX_DISP_GET_REQ}});
  // The triplet announces 6 value bytes and only two are left, so these two are dumped and the
  // truncation line follows.
  EXPECT_TRUE(has_run(lines, {G("len", "  6 (0x06)"), dump_line(0, {0xaa, 0xbb}),
                              G("len", "(truncated)")}));
  lines = run({{packet(0x83, "", "cc 00 05"), OBX_DISP_GET_REQ}});
  EXPECT_EQ(lines.back(),
            "APP PARAMS Header is in wrong encoding 3. Should be of type Byte Sequence");
}

TEST(ObxDisp, CutOperationFields) {
  // These packets are written out byte by byte because the packet helper always adds a complete
  // length field. Here the cut falls inside the length, then before the opcode, and then between
  // the length and the flags, and each time the last line names the first field that could not be
  // read.
  auto lines = run({{{0x80, 0x00}, OBX_DISP_CONNECT_REQ}});
  EXPECT_EQ(lines.back(), G("Connect pkt length", "(truncated)"));
  lines = run({{{}, OBX_DISP_CONNECT_REQ}});
  EXPECT_EQ(lines.back(), G("Opcode", "(truncated)"));
  lines = run({{{0x85, 0x00, 0x03}, OBX_DISP_SETPATH_REQ}});
  EXPECT_EQ(lines.back(), G("Backup", "(truncated)"));
  // Per-packet state is reset on the cut paths too.
  EXPECT_EQ(obx_disp_cb.obx_disp_is_conn_rsp, 0);
}

}  // namespace

namespace {

TEST(ObxDisp, PrefixSweep) {
  const std::string nonce = "00 10 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10";
  // The packets cover both orders of Who and Connection ID, the triplet headers, the user-defined
  // ones and all four encodings, so the cuts below fall inside each of these forms.
  const std::vector<Step> whole = {
      conn_rsp(1, kPbap),
      {packet(0xA0, "10 00 1f fe", "4a 00 13 " + kImagePush + " cb 00 00 00 02"), 0x89},
      get_with_params(1),
      {packet(0xC1, "", "4d 00 18 " + nonce + " 01 01 01"), 0x8C},
      {packet(0x80, "10 00 1f fe", "4e 00 1f 00 10 d1 d2 d3 d4 d5 d6 d7 d8 d9 da db dc dd de df d0"
                                   " 01 02 75 31 02 03 aa bb cc"), 1},
      {packet(0x87, "", "52 00 0b 05 01 00 02 02 ab cd 93 01 94 02 97 00 98 01"), 2},
      {packet(0x85, "03 00", "01 00 05 00 61 d6 00 03 05 81 70 00 05 01 02 b1 09 f2 00 00 00 2a"), 6},
      {packet(0x02, "", "44 00 04 31 c4 00 00 00 07 48 00 05 41 42 c0 00 00 00 01"), 4},
  };
  for (const Step &s : whole) {
    // The cut runs from the empty packet to one byte short of the whole, while the length field,
    // once present, still states the full size. Each run resets the decoder before its packet and
    // not after it, so the zero values checked here are what the cut packet itself left behind.
    // The printed lines are not compared.
    for (size_t n = 0; n < s.pkt.size(); ++n) {
      run({{std::vector<uint8_t>(s.pkt.begin(), s.pkt.begin() + n), s.disp_type}});
      EXPECT_EQ(obx_disp_cb.obx_disp_use_conn_id, 0u);
      EXPECT_EQ(obx_disp_cb.obx_disp_map[0].conn_id, 0u);
      EXPECT_EQ(obx_disp_cb.obx_disp_cur_service, 0);
    }
  }
}

}  // namespace
