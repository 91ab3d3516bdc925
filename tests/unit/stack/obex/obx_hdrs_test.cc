// The header toolkit: packet sizing, each adder's bytes, and the readers over the peer's
// packets, including headers whose sizes do not fit their class or the packet.
#include <functional>
#include <string>

#include "kit_hex.h"
#include "obx_fixture.h"
#include "pcsync_obex_packets.h"

using obxtest::data_of;
using obxtest::ExactPkt;
using obxtest::rx_pkt;

namespace {

class ObxHdrs : public obxtest::ObxTest {};

// Handle 0 stands for no session, so the minimum MTU of 255 applies whatever size is asked for.
// The field layer_specific holds the room left for headers: 255 - 18 = 237 for both requests.
TEST_F(ObxHdrs, HdrInitForNoSessionSizesForTheMinimumMtu) {
  for (uint16_t req : {uint16_t(255), uint16_t(8106)}) {
    BT_HDR *p = OBX_HdrInit(0, req);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(GKI_get_buf_size(p), 281);
    EXPECT_EQ(p->offset, 18);
    EXPECT_EQ(p->len, 0);
    EXPECT_EQ(p->event, 0);
    EXPECT_EQ(p->layer_specific, 237) << req;
    GKI_freebuf(p);
  }
}

TEST_F(ObxHdrs, HdrInitUsesTheSessionsMtuAndTheLargePool) {
  // Plants a session in the first slot by hand. A handle and the two MTUs are all that the sizing
  // needs, and no port is opened.
  obx_cb.ccb[0].ll_cb.handle = 0x81;
  obx_cb.ccb[0].ll_cb.tx_mtu = 8080;
  obx_cb.ccb[0].ll_cb.rx_mtu = 1024;
  EXPECT_EQ(OBX_HandleToMtu(0x81), 8080);
  EXPECT_EQ(OBX_HandleToMtu(0x81 | OBX_HANDLE_RX_MTU_MASK), 1024);
  EXPECT_EQ(OBX_HandleToMtu(0x82), 255);  // no such session
  BT_HDR *p = OBX_HdrInit(0x81, 8106);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(GKI_get_buf_size(p), GKI_BUF4_SIZE);
  // The request of 8106 is cut to the session's MTU less the 18-byte offset: 8062 for sending, and
  // 1006 when the mask in the handle selects the receive MTU.
  EXPECT_EQ(p->layer_specific, 8080 - 18);
  GKI_freebuf(p);
  p = OBX_HdrInit(0x81 | OBX_HANDLE_RX_MTU_MASK, 8106);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->layer_specific, 1024 - 18);
  GKI_freebuf(p);
}

// One adder call on a fresh packet. When bytes is NULL the data is not compared, for cases where
// just the result and the room matter.
struct AddCase {
  const char *what;
  std::function<BOOLEAN(BT_HDR *)> add;
  bool ok;
  const char *bytes;  // the packet's data afterwards
};

TEST_F(ObxHdrs, AddersWriteTheirHeaders) {
  // Static, so that the lambda in the triplets case can use it without a capture.
  static const uint8_t seven = 7;
  const AddCase cases[] = {
      {"1-byte", [](BT_HDR *p) { return OBX_Add1ByteHdr(p, 0x97, 5); }, true, "97 05"},
      {"1-byte id of another class", [](BT_HDR *p) { return OBX_Add1ByteHdr(p, 0x42, 5); }, false, ""},
      {"4-byte", [](BT_HDR *p) { return OBX_Add4ByteHdr(p, 0xCB, 0x01020304); }, true,
       "CB 01 02 03 04"},
      {"4-byte id of another class", [](BT_HDR *p) { return OBX_Add4ByteHdr(p, 0x97, 1); }, false, ""},
      {"byte sequence",
       [](BT_HDR *p) { return OBX_AddByteStrHdr(p, 0x42, (const uint8_t *)"ab", 2); }, true,
       "42 00 05 61 62"},
      {"byte sequence with a text id",
       [](BT_HDR *p) { return OBX_AddByteStrHdr(p, 0x01, (const uint8_t *)"ab", 2); }, false, ""},
      {"unicode",
       [](BT_HDR *p) {
         // The count of 3 includes the terminating zero, and the units are written high byte
         // first: 3 + 3 * 2 = 9.
         const uint16_t t[] = {0x41, 0x142, 0};
         return OBX_AddUnicodeHdr(p, 0x01, t, 3);
       },
       true, "01 00 09 00 41 01 42 00 00"},
      {"unicode with a byte-sequence id",
       [](BT_HDR *p) {
         const uint16_t t[] = {0};
         return OBX_AddUnicodeHdr(p, 0x42, t, 1);
       },
       false, ""},
      {"triplets",
       [](BT_HDR *p) {
         // The header length covers both triplets: 3 + (2 + 1) + (2 + 0) = 8. A triplet of length
         // 0 needs no value pointer.
         tOBX_TRIPLET t[] = {{1, 1, const_cast<uint8_t *>(&seven)}, {2, 0, nullptr}};
         return OBX_AddAppParamHdr(p, t, 2);
       },
       true, "4C 00 08 01 01 07 02 00"},
      {"type", [](BT_HDR *p) { return OBX_AddTypeHdr(p, "x/y"); }, true, "42 00 07 78 2F 79 00"},
      {"body", [](BT_HDR *p) { return OBX_AddBodyHdr(p, (const uint8_t *)"hi", 2, FALSE); }, true,
       "48 00 05 68 69"},
      {"end of body", [](BT_HDR *p) { return OBX_AddBodyHdr(p, nullptr, 0, TRUE); }, true,
       "49 00 03"},
      {"length", [](BT_HDR *p) { return OBX_AddLengthHdr(p, 1000); }, true, "C3 00 00 03 E8"},
      {"permissions", [](BT_HDR *p) { return OBX_AddPermissionHdr(p, 1, 2, 3); }, true,
       "D6 00 01 02 03"},
      {"who", [](BT_HDR *p) { return OBX_AddWhoHdr(p, (const uint8_t *)"\x01\x02", 2); }, true,
       "4A 00 05 01 02"},
      {"target first",
       [](BT_HDR *p) { return OBX_AddTargetHdr(p, (const uint8_t *)"\xF9\xEC", 2); }, true,
       "46 00 05 F9 EC"},
      {"target after another header",
       [](BT_HDR *p) {
         // A target must be the first header. The refused call leaves the header before it in
         // place, so 97 01 remains.
         OBX_Add1ByteHdr(p, 0x97, 1);
         return OBX_AddTargetHdr(p, (const uint8_t *)"\xF9", 1);
       },
       false, "97 01"},
      {"utf-8 name", [](BT_HDR *p) { return OBX_AddUtf8NameHdr(p, "a\xC3\xA9"); }, true,
       "01 00 09 00 61 00 E9 00 00"},
      {"utf-8 name of NULL", [](BT_HDR *p) { return OBX_AddUtf8NameHdr(p, nullptr); }, true,
       "01 00 03"},
      {"utf-8 description", [](BT_HDR *p) { return OBX_AddUtf8DescrHdr(p, "d"); }, true,
       "05 00 07 00 64 00 00"},
      {"utf-8 description of NULL", [](BT_HDR *p) { return OBX_AddUtf8DescrHdr(p, nullptr); },
       false, ""},
      {"utf-8 destination name", [](BT_HDR *p) { return OBX_AddUtf8DestNameHdr(p, "e"); }, true,
       "15 00 07 00 65 00 00"},
      {"byte sequence that fills the room",
       [](BT_HDR *p) { return OBX_AddByteStrHdr(p, 0x42, nullptr, 234); }, true, nullptr},
      {"byte sequence one past the room",
       [](BT_HDR *p) { return OBX_AddByteStrHdr(p, 0x42, nullptr, 235); }, false, ""},
  };
  for (const AddCase &c : cases) {
    BT_HDR *p = OBX_HdrInit(0, 255);
    ASSERT_NE(p, nullptr);
    // The room is 237 here. This is why a byte sequence of 234 with its 3-byte header just fits,
    // and one of 235 is refused.
    uint16_t room = p->layer_specific;
    EXPECT_EQ(bool(c.add(p)), c.ok) << c.what;
    if (c.bytes) {
      EXPECT_EQ(kit::hex(data_of(p)), c.bytes) << c.what;
    }
    // The rule the adders share: bytes move from the room to the length, so their sum stays the
    // same. It holds for refused headers too, which must leave both numbers alone.
    EXPECT_EQ(p->layer_specific + p->len, room) << c.what;
    GKI_freebuf(p);
  }
  EXPECT_FALSE(OBX_Add1ByteHdr(nullptr, 0x97, 1));
}

TEST_F(ObxHdrs, InPlaceBodyCutsTheLengthToTheRoom) {
  BT_HDR *p = OBX_HdrInit(0, 255);
  const uint16_t room = p->layer_specific;
  struct {
    // With a room of 237, 3 bytes go to the header. Asking for 234 gives 234, asking for 235 gives
    // 234, 0 means as much as fits and also gives 234, and 10 stays 10.
    uint16_t asked, given;
  } cases[] = {{uint16_t(room - 3), uint16_t(room - 3)},
               {uint16_t(room - 2), uint16_t(room - 3)},
               {0, uint16_t(room - 3)},
               {10, 10}};
  for (auto c : cases) {
    uint16_t len = c.asked;
    // Starting a body does not change the packet, so the same address comes back each time: 3
    // bytes past the data, where the value will follow its header.
    uint8_t *at = OBX_AddBodyStart(p, &len);
    EXPECT_EQ(at, p->data + p->offset + 3);
    EXPECT_EQ(len, c.given) << c.asked;
  }
  uint16_t len = 4;
  uint8_t *at = OBX_AddBodyStart(p, &len);
  std::memcpy(at, "data", 4);
  // The header is written when the body is closed, since the real length and the end flag are
  // known then. It takes 3 + 4 = 7 bytes from the room.
  OBX_AddBodyEnd(p, at, 4, TRUE);
  EXPECT_EQ(kit::hex(data_of(p)), "49 00 07 64 61 74 61");
  EXPECT_EQ(p->layer_specific, room - 7);
  // Closing more than the room holds writes nothing.
  OBX_AddBodyEnd(p, at, p->layer_specific, FALSE);
  EXPECT_EQ(p->len, 7);
  p->layer_specific = 2;
  len = 0;
  // A room of 2 cannot hold even the 3-byte header, so there is no address and the length becomes
  // 0.
  EXPECT_EQ(OBX_AddBodyStart(p, &len), nullptr);
  EXPECT_EQ(len, 0);
  GKI_freebuf(p);
}

// A Put request of the peer's builder with extra headers appended before finishing.
Bytes put_with(const std::function<void(Bytes &)> &more, bool final = true) {
  // The two zero bytes hold the place of the packet length, and the headers follow from byte 3.
  Bytes b = {uint8_t(final ? 0x82 : 0x02), 0, 0};
  more(b);
  return obexpkt::finish(b);
}

TEST_F(ObxHdrs, ReadersFindTheirHeaders) {
  // Four triplets with values of 1, 2, 0 and 1 bytes. The empty third and the extra fourth matter
  // for the limits checked below.
  Bytes app = {1, 1, 0xA1, 2, 2, 0xB1, 0xB2, 3, 0, 4, 1, 0xD1};
  // Nine headers in all, with the Name given twice and both kinds of body. The first Name has no
  // terminating zero and the second has one.
  Bytes bytes = put_with([&](Bytes &b) {
    b.push_back(0xCB);
    obexpkt::put32(b, 0x11223344);
    obexpkt::add_bytes_header(b, 0x01, Bytes{0, 'a', 0, 0xE9});
    obexpkt::add_bytes_header(b, 0x01, Bytes{0, 'b', 0, 0});
    obexpkt::add_bytes_header(b, 0x42, std::string("text/x\0", 7));
    obexpkt::add_bytes_header(b, 0x4C, app);
    b.insert(b.end(), {0x97, 0x42});
    obexpkt::add_u32_header(b, 0xD6, 0x00070503);
    obexpkt::add_bytes_header(b, 0x48, std::string("body"));
    obexpkt::add_bytes_header(b, 0x49, std::string("end"));
  });
  BT_HDR *p = rx_pkt(bytes, OBX_PUT_REQ_EVT);
  uint32_t v = 0;
  EXPECT_TRUE(OBX_Read4ByteHdr(p, OBX_HI_CONN_ID, &v));
  EXPECT_EQ(v, 0x11223344u);
  uint8_t u8 = 0;
  EXPECT_TRUE(OBX_Read1ByteHdr(p, 0x97, &u8));
  EXPECT_EQ(u8, 0x42);
  uint8_t user, group, other;
  EXPECT_TRUE(OBX_ReadPermissionHdr(p, &user, &group, &other));
  // The value 00 07 05 03 holds user, group and other in its last three bytes.
  EXPECT_EQ(user * 100 + group * 10 + other, 753);
  EXPECT_FALSE(OBX_ReadLengthHdr(p, &v));
  // The whole header is counted, 3 + 7 = 10. A header that is not there gives 0xFFFF, not 0.
  EXPECT_EQ(OBX_ReadHdrLen(p, 0x42), 10);
  EXPECT_EQ(OBX_ReadHdrLen(p, 0x46), 0xFFFF);

  uint8_t *d;
  uint16_t len;
  ASSERT_TRUE(OBX_ReadTypeHdr(p, &d, &len));
  EXPECT_EQ(std::string((char *)d, len), std::string("text/x\0", 7));
  // Both Body and End of Body: the Body, end flag FALSE, two found.
  BOOLEAN end = TRUE;
  EXPECT_EQ(OBX_ReadBodyHdr(p, &d, &len, &end), 2);
  EXPECT_EQ(std::string((char *)d, len), "body");
  EXPECT_FALSE(end);

  // The two Name headers read as one text.
  uint16_t units[8];
  // The count goes in as the capacity of the array and comes back as the number of units written.
  uint16_t n = 8;
  ASSERT_TRUE(OBX_ReadUnicodeHdr(p, 0x01, units, &n));
  // Each unit is narrowed to a byte for printing, which loses nothing as all of them are below
  // 0x100.
  EXPECT_EQ(kit::hex(Bytes(units, units + n)), "61 E9 62 00");
  // With a capacity of 3 the terminating zero no longer fits. The read still succeeds, so a caller
  // cannot count on a terminator.
  n = 3;
  ASSERT_TRUE(OBX_ReadUnicodeHdr(p, 0x01, units, &n));
  EXPECT_EQ(n, 3);
  uint8_t utf8[16];
  ASSERT_TRUE(OBX_ReadUtf8NameHdr(p, utf8, sizeof utf8));
  // The literal is split because "b" would otherwise be taken as a further digit of the escape.
  EXPECT_EQ(std::string((char *)utf8), "a\xC3\xA9" "b");
  EXPECT_FALSE(OBX_ReadUtf8DescrHdr(p, utf8, sizeof utf8));

  // Index 1: the second Name directly follows the first; the Type has no second.
  ASSERT_TRUE(OBX_ReadByteStrHdr(p, 0x01, &d, &len, 1));
  EXPECT_EQ(kit::hex(Bytes(d, d + len)), "00 62 00 00");
  EXPECT_FALSE(OBX_ReadByteStrHdr(p, 0x42, &d, &len, 1));
  EXPECT_FALSE(OBX_ReadByteStrHdr(p, 0x01, &d, &len, 255));

  // Application parameters: at most the first three triplets.
  uint8_t tag, tlen;
  // Index 2 is the third triplet, which is present but empty. Index 3 fails although the packet
  // has a fourth; OBX_ReadTriplet below does reach it.
  ASSERT_TRUE(OBX_ReadAppParamHdr(p, &tag, &d, &tlen, 2));
  EXPECT_EQ(tag, 3);
  EXPECT_EQ(tlen, 0);
  EXPECT_FALSE(OBX_ReadAppParamHdr(p, &tag, &d, &tlen, 3));
  tOBX_TRIPLET trip[8];
  // The count is the array's capacity on the way in and the number found on the way out. A
  // capacity of 0 still succeeds and stores nothing.
  uint8_t count = 8;
  ASSERT_TRUE(OBX_ReadTriplet(p, 0x4C, trip, &count));
  EXPECT_EQ(count, 4);
  EXPECT_EQ(trip[1].len, 2);
  EXPECT_EQ(trip[1].p_array[1], 0xB2);
  count = 0;
  EXPECT_TRUE(OBX_ReadTriplet(p, 0x4C, trip, &count));
  EXPECT_EQ(count, 0);

  uint8_t bodies = 0;
  EXPECT_EQ(OBX_ReadNumHdrs(p, &bodies), 9);
  EXPECT_EQ(bodies, 2);
  uint8_t *first = OBX_CheckHdr(p, 0x01);
  ASSERT_NE(first, nullptr);
  // The first Name takes 3 + 4 = 7 bytes, so the second starts at first + 7. The search begins at
  // the given address, so starting one byte past the second finds nothing.
  EXPECT_EQ(OBX_CheckNext(p, first + 1, 0x01), first + 7);
  EXPECT_EQ(OBX_CheckNext(p, first + 8, 0x01), nullptr);
  GKI_freebuf(p);
}

TEST_F(ObxHdrs, OnlyEndOfBodyIsReturnedWithTheEndFlag) {
  BT_HDR *p = rx_pkt(put_with([](Bytes &b) { obexpkt::add_bytes_header(b, 0x49, std::string("z")); }),
                     OBX_PUT_REQ_EVT);
  uint8_t *d;
  uint16_t len;
  BOOLEAN end = FALSE;
  // The result is the number of body headers. With an End of Body alone it is 1, and the flag
  // tells the caller that no more data follows.
  EXPECT_EQ(OBX_ReadBodyHdr(p, &d, &len, &end), 1);
  EXPECT_TRUE(end);
  EXPECT_EQ(len, 1);
  GKI_freebuf(p);
}

TEST_F(ObxHdrs, HeadersStartAfterTheFixedFieldsOfTheEvent) {
  // A Connect request from the peer's builder: the target follows the 7-byte fixed part.
  BT_HDR *p = rx_pkt(obexpkt::connect(4096, std::string("\xF9\xEC\x7B\xC4", 4)), OBX_CONNECT_REQ_EVT);
  uint8_t *d;
  uint16_t len;
  ASSERT_TRUE(OBX_ReadTargetHdr(p, &d, &len, 0));
  EXPECT_EQ(kit::hex(Bytes(d, d + len)), "F9 EC 7B C4");
  // Read as a Put, the fixed fields are taken for headers and the scan finds nothing.
  p->event = OBX_PUT_REQ_EVT;
  EXPECT_FALSE(OBX_ReadTargetHdr(p, &d, &len, 0));
  p->event = OBX_CLOSE_IND_EVT;  // no headers for events past 12
  // The pointer for the number of bodies may be NULL when the caller does not want it.
  EXPECT_EQ(OBX_ReadNumHdrs(p, nullptr), 0);
  GKI_freebuf(p);
  // SetPath: flags and constants, headers from byte 5.
  Bytes sp = {0x85, 0, 0, 0x02, 0x00};
  obexpkt::add_bytes_header(sp, 0x01, Bytes{0, 'd', 0, 0});
  p = rx_pkt(obexpkt::finish(sp), OBX_SETPATH_REQ_EVT);
  uint8_t name[8];
  // The fixed part is 5 bytes here, against 7 for Connect and 3 for Put, so the event set in the
  // packet decides where the name is found.
  EXPECT_TRUE(OBX_ReadUtf8NameHdr(p, name, sizeof name));
  EXPECT_STREQ((char *)name, "d");
  GKI_freebuf(p);
}

// A matching header whose size does not fit its class or the packet gives no result (the
// scan would otherwise hand out bytes past the packet).
TEST_F(ObxHdrs, HeadersThatDoNotFitAreNotReturned) {
  struct {
    const char *what;
    const char *pkt;  // a Put request, headers from byte 3
    uint8_t id;
  } cases[] = {
      {"name of length 1", "82 00 06 01 00 01", 0x01},
      {"name of length 2", "82 00 06 01 00 02", 0x01},
      {"name past the packet", "82 00 08 01 00 09 00 41", 0x01},
      {"body past the length field", "82 00 06 48 00 05 61 62", 0x48},
      {"4-byte header cut short", "82 00 06 CB 00 00", 0xCB},
      {"1-byte header cut short", "82 00 04 97", 0x97},
      {"the header after a bad one", "82 00 0A 42 00 00 97 01", 0x97},
      {"length field past the bytes held", "82 00 20 97 01", 0x42},
  };
  // The bound is the smaller of the length field and the bytes held. The body case holds all 8
  // bytes, but its length field says 6, so the header ending at byte 8 is refused. A header of
  // length 0 ends the scan, because nothing tells where the next one starts.
  for (auto &c : cases) {
    ExactPkt x(kit::unhex(c.pkt), OBX_PUT_REQ_EVT);
    EXPECT_EQ(OBX_CheckHdr(x.get(), c.id), nullptr) << c.what;
    EXPECT_EQ(OBX_ReadHdrLen(x.get(), c.id), 0xFFFF) << c.what;
    uint8_t *d = reinterpret_cast<uint8_t *>(1);
    // Starts at 7 so that the check below shows the failed read sets the length to 0.
    uint16_t len = 7;
    EXPECT_FALSE(OBX_ReadByteStrHdr(x.get(), c.id, &d, &len, 0)) << c.what;
    EXPECT_EQ(len, 0) << c.what;
  }
  // A length field past the bytes held still reads what is held.
  ExactPkt held(kit::unhex("82 00 20 97 01"), OBX_PUT_REQ_EVT);
  uint8_t v = 0;
  // The length field says 32 while 5 bytes are held, and the header ends exactly at byte 5.
  EXPECT_TRUE(OBX_Read1ByteHdr(held.get(), 0x97, &v));
  EXPECT_EQ(v, 1);
  // A triplet whose value runs past its header ends the triplets.
  ExactPkt trip(kit::unhex("82 00 0B 4C 00 08 01 01 AA 02 05 BB"), OBX_PUT_REQ_EVT);
  tOBX_TRIPLET t[3];
  uint8_t n = 3;
  EXPECT_TRUE(OBX_ReadTriplet(trip.get(), 0x4C, t, &n));
  EXPECT_EQ(n, 1);
}

// Every prefix of a packet with each header class, each in a block of exactly its size: no
// reader may touch a byte past it.
TEST_F(ObxHdrs, PrefixSweep) {
  // A Connect request whose headers start at byte 7. The last one, C3, lacks two of its four value
  // bytes, so a header cut short is met even at full length.
  Bytes full = kit::unhex(
      "80 00 2C 10 00 10 00 46 00 06 F9 EC 7B 01 00 07 00 41 00 00 CB 00 00 00 01 97 05 4C 00 09"
      " 01 01 07 02 01 08 4D 00 05 00 00 C3 00 00");
  // Ties the literal to its own length field, so an edit to one without the other is noticed.
  ASSERT_EQ(full.size(), 0x2Cu);
  // Runs from 0 to 44 bytes. The length field keeps saying 44, so for the shorter prefixes the
  // readers must go by the bytes actually held.
  for (size_t n = 0; n <= full.size(); ++n) {
    // The event sets where the scan starts. Read as a Put it begins at byte 3, inside the
    // Connect's fixed fields, so those bytes are also tried as headers.
    for (uint8_t ev : {uint8_t(0), uint8_t(OBX_CONNECT_REQ_EVT), uint8_t(OBX_PUT_REQ_EVT)}) {
      ExactPkt x(Bytes(full.begin(), full.begin() + n), ev);
      BT_HDR *p = x.get();
      uint8_t *d;
      uint16_t len;
      uint8_t u8, tlen, tag;
      uint32_t u32;
      BOOLEAN end;
      uint16_t units[64];
      uint16_t nu = 64;
      tOBX_TRIPLET t[3];
      uint8_t nt = 3;
      uint8_t text[32];
      // The results are ignored here and below. The check is the sanitizer's: a read past the
      // block ends the test, while without a sanitizer it could go unnoticed.
      for (uint8_t id : {0x46, 0x4C, 0x4D, 0x48, 0x42}) OBX_ReadByteStrHdr(p, id, &d, &len, 0);
      OBX_ReadByteStrHdr(p, 0x46, &d, &len, 1);
      OBX_Read1ByteHdr(p, 0x97, &u8);
      OBX_Read4ByteHdr(p, 0xCB, &u32);
      OBX_ReadLengthHdr(p, &u32);
      OBX_ReadBodyHdr(p, &d, &len, &end);
      OBX_ReadUnicodeHdr(p, 0x01, units, &nu);
      OBX_ReadUtf8NameHdr(p, text, sizeof text);
      OBX_ReadTriplet(p, 0x4C, t, &nt);
      OBX_ReadAppParamHdr(p, &tag, &d, &tlen, 1);
      OBX_ReadNumHdrs(p, &u8);
      OBX_ReadHdrLen(p, 0xC3);
      uint8_t *uid;
      BOOLEAN chal;
      uint8_t *realm;
      // The challenge header holds a single triplet of tag 0 and length 0, and there is no
      // response header, so these two readers also meet an empty nonce and a missing user id.
      OBX_ReadAuthParams(p, &uid, &tlen, &chal, &u8);
      OBX_ReadChallenge(p, &u8, &realm, &tlen, &tag);
    }
  }
}

}  // namespace
