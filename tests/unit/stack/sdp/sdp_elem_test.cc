// Data elements and the local database: the byte tables of the entry encoder, the UUID
// comparison, the request-sequence parsers, the record builders and the record limits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdp_fixture.h"

namespace sdp_test {
namespace {

using kit::unhex;

// Encodes one attribute and trims the scratch buffer to the end pointer the builder returns. It
// also checks that the separate length function predicts the same size, so each caller tests both.
// The largest value used is 300 bytes, which with its 3-byte ID, descriptor and 2-byte length
// makes 306 of the 400 bytes. The const_cast is needed because the attribute holds a non-const
// pointer.
Bytes entry(UINT16 id, UINT8 type, const Bytes &value) {
  tSDP_ATTRIBUTE a{static_cast<UINT32>(value.size()), const_cast<UINT8 *>(value.data()), id, type};
  Bytes out(400);
  UINT8 *end = sdpu_build_attrib_entry(out.data(), &a);
  out.resize(static_cast<size_t>(end - out.data()));
  EXPECT_EQ(out.size(), sdpu_get_attrib_entry_len(&a));
  return out;
}

TEST(SdpElem, AttributeEntries) {
  const Bytes ten(10, 'a');
  struct Case {
    UINT16 id;
    UINT8 type;
    Bytes value;
    // The head is the ID as a 16-bit unsigned integer (09 and two bytes), then a descriptor of
    // type << 3 | size index, then a length if the index calls for one. Text is type 4, so 4 << 3
    // | 5 = 0x25 with one length byte. Two integer bytes have their own index, 1 << 3 | 1 = 0x09.
    // Three bytes have none and fall back to the explicit form, 0D 03.
    std::string head;  // the entry's bytes before the value
  } cases[] = {
      {0x0100, TEXT_STR_DESC_TYPE, ten, "09 01 00 25 0A"},
      {0x0201, UINT_DESC_TYPE, {0x12, 0x34}, "09 02 01 09"},
      {0x0201, UINT_DESC_TYPE, {1, 2, 3}, "09 02 01 0D 03"},
      {0x0000, UINT_DESC_TYPE, {0, 1, 0, 0}, "09 00 00 0A"},
      {0x0003, UUID_DESC_TYPE, Bytes(16, 7), "09 00 03 1C"},
      {0x0204, BOOLEAN_DESC_TYPE, {1}, "09 02 04 28"},
      {0x0004, DATA_ELE_SEQ_DESC_TYPE, {0x19, 0x01, 0x00}, "09 00 04 35 03"},
      {0x000A, URL_DESC_TYPE, {'u'}, "09 00 0A 45 01"},
      // Above 255 bytes a one-byte length cannot describe the value: a 2-byte one does.
      {0x0101, TEXT_STR_DESC_TYPE, Bytes(300, 'x'), "09 01 01 26 01 2C"},
      {0x0101, UINT_DESC_TYPE, Bytes(300, 1), "09 01 01 0E 01 2C"},
  };
  for (const Case &c : cases) {
    // The value follows the head unchanged, so the table only spells out the bytes the encoder has
    // to work out itself. Comparing hex strings makes a mismatch readable in the failure output.
    Bytes want = unhex(c.head);
    want.insert(want.end(), c.value.begin(), c.value.end());
    EXPECT_EQ(kit::hex(entry(c.id, c.type, c.value)), kit::hex(want)) << c.head;
  }
}

TEST(SdpElem, PartialEntriesJoinToTheWhole) {
  const Bytes v(40, 'q');
  tSDP_ATTRIBUTE a{40, const_cast<UINT8 *>(v.data()), 0x0100, TEXT_STR_DESC_TYPE};
  const Bytes whole = entry(0x0100, TEXT_STR_DESC_TYPE, v);
  Bytes joined;
  // The builder reads and advances this offset, which counts entry bytes already written. It is
  // the loop's only progress: a call that left it unchanged would repeat forever.
  UINT16 offset = 0;
  while (offset < whole.size()) {
    // The whole entry is 5 head bytes and 40 value bytes, 45 in all, so it comes out as six pieces
    // of 7 and one of 3. The first piece holds the head and two value bytes, which puts every
    // later cut inside the value.
    UINT8 out[7];
    UINT8 *end = sdpu_build_partial_attrib_entry(out, &a, sizeof(out), &offset);
    joined.insert(joined.end(), out, end);
  }
  EXPECT_EQ(joined, whole);
}

TEST(SdpElem, LengthFromType) {
  struct Case {
    std::string bytes;
    UINT32 len;
    // Counted from the descriptor byte itself. For 25 0A that is 2: the descriptor, one length
    // byte, then the data. For 36 01 2C it is 3, and the length is 0x012C = 300.
    int data_at;
  } cases[] = {{"37 00 01 00 05", 5, 5}, {"08", 1, 1}, {"00", 1, 1}, {"1C", 16, 1}, {"25 0A", 10, 2}, {"36 01 2C", 300, 3}};
  for (const Case &c : cases) {
    const Bytes b = unhex(c.bytes + " 00 00 00 00");
    UINT32 len = 0;
    // The descriptor is passed by value and the pointer starts just behind it. The returned
    // pointer has moved over the length bytes only, so a descriptor with a fixed size, such as 1C
    // (index 4, 1 << 4 = 16 bytes), leaves it where it was.
    const UINT8 *p = sdpu_get_len_from_type(b.data() + 1, b[0], &len);
    EXPECT_EQ(len, c.len) << c.bytes;
    EXPECT_EQ(p - b.data(), c.data_at) << c.bytes;
  }
}

TEST(SdpElem, UuidComparison) {
  // A short UUID stands for the 128-bit one that has it in the first four bytes and the Bluetooth
  // base UUID in the other twelve. So 11 01, 00 00 11 01 and the 16 bytes of full are one UUID, in
  // either argument order.
  const Bytes s16 = unhex("11 01"), s32 = unhex("00 00 11 01");
  const Bytes full = unhex("00 00 11 01 00 00 10 00 80 00 00 80 5F 9B 34 FB");
  // Differs from full in the last byte only, so a comparison that looked at just the leading four
  // bytes would wrongly match it.
  const Bytes other = unhex("00 00 11 01 00 00 10 00 80 00 00 80 5F 9B 34 FC");
  // The low half is 0x1101 again but the upper half is 0x0001. Matching s16 or full against it
  // must fail, which catches code that compares only the low 16 bits.
  const Bytes l32 = unhex("00 01 11 01"), full32 = unhex("00 01 11 01 00 00 10 00 80 00 00 80 5F 9B 34 FB");
  struct Case {
    const Bytes &a, &b;
    bool same;
  } cases[] = {{s16, s32, true},  {s16, full, true},  {full, s16, true}, {s16, other, false},
               {s32, full, true}, {l32, full32, true}, {l32, full, false}, {s16, l32, false}};
  for (const Case &c : cases)
    EXPECT_EQ(sdpu_compare_uuid_arrays(c.a.data(), c.a.size(), c.b.data(), static_cast<UINT16>(c.b.size())) != 0,
              c.same)
        << kit::hex(c.a) << " / " << kit::hex(c.b);
  // This second comparison does not bring the two sides to a common form: 0x1101 with length 2 and
  // the same UUID with length 16 count as different. Code that needs them equal has to use the
  // array comparison above.
  tSDP_UUID u16{}, u128{};
  u16.len = 2;
  u16.uu.uuid16 = 0x1101;
  u128.len = 16;
  std::memcpy(u128.uu.uuid128, full.data(), 16);
  EXPECT_FALSE(sdpu_compare_bt_uuids(&u16, &u128));
  EXPECT_TRUE(sdpu_compare_bt_uuids(&u16, &u16));
}

// Wraps n copies of one element in a sequence. The default element is the 16-bit UUID 0x1101, and
// the attribute list test passes ID and range elements instead.
Bytes uuid_pattern(int n, Bytes elem = unhex("19 11 01")) {
  Bytes content;
  for (int i = 0; i < n; ++i) content.insert(content.end(), elem.begin(), elem.end());
  return sdp_peer::seq_of(content);
}

TEST(SdpElem, UuidPatternParser) {
  struct Case {
    Bytes pattern;
    // Fifteen UUIDs are accepted and sixteen refused. The whole pattern is refused then, not cut
    // to the first fifteen.
    int count;  // -1 refused
  } cases[] = {
      {uuid_pattern(15), 15},
      {uuid_pattern(16), -1},
      {uuid_pattern(1, unhex("1A 00 00 11 01")), 1},
      {uuid_pattern(1, sdp_peer::uuid128_of(0x1101)), 1},
      {uuid_pattern(1, unhex("1D 04 00 00 11 01")), 1},  // explicit length 4
      {uuid_pattern(1, unhex("09 11 01")), -1},          // an unsigned integer
      {uuid_pattern(1, unhex("1D 03 00 11 01")), -1},    // explicit length 3
      {unhex("31 19 11"), -1},                           // size index 1 gives 2 bytes, not 3
      {unhex("35 05 19 11 01"), -1},                     // elements end before the sequence
      {unhex("35 FF 19 11 01"), -1},                     // sequence past the data
      {unhex("30 19"), -1},                              // size index 0
      {unhex("0D 03 19 11 01"), -1},                     // not a sequence
  };
  for (const Case &c : cases) {
    Bytes req = c.pattern;
    // These bytes also matter to the malformed cases. A sequence that claims 5 bytes but brings 3
    // takes in 00 10 from here, so it lies inside the data and fails because 00 does not start a
    // UUID. The claim of 255 bytes still runs past the end.
    req.insert(req.end(), {0x00, 0x10, 0x00});  // count and continuation follow
    tSDP_UUID_SEQ seq;
    const UINT8 *p = sdpu_extract_uid_seq(req.data(), static_cast<UINT16>(req.size()), &seq, req.data() + req.size());
    if (c.count < 0) {
      EXPECT_EQ(p, nullptr) << kit::hex(c.pattern);
    } else {
      // Leaves the test on null, so the pointer subtraction below is not reached without a valid
      // result.
      ASSERT_NE(p, nullptr) << kit::hex(c.pattern);
      EXPECT_EQ(seq.num_uids, c.count);
      // The returned pointer must stand on the byte after the pattern, since the caller goes on
      // reading the maximum count from there.
      EXPECT_EQ(p - req.data(), static_cast<long>(c.pattern.size()));
    }
  }
}

TEST(SdpElem, AttributeIdListParser) {
  tSDP_ATTR_SEQ seq;
  // The list is 3 bytes for a single ID and 5 for a range, 8 in all, so with its 2-byte header it
  // ends at offset 10. The eleventh byte is the continuation state and must be left unread.
  Bytes b = unhex("35 08 09 00 01 0A 00 04 00 06 00");
  const UINT8 *p = sdpu_extract_attr_seq(b.data(), static_cast<UINT16>(b.size()), &seq, b.data() + b.size());
  ASSERT_EQ(p, b.data() + 10);
  ASSERT_EQ(seq.num_attr, 2);
  // A single ID is stored as a range whose start and end are equal, so users of the list handle
  // one form only.
  EXPECT_EQ(seq.attr_entry[0].start, 0x0001);
  EXPECT_EQ(seq.attr_entry[0].end, 0x0001);
  EXPECT_EQ(seq.attr_entry[1].start, 0x0004);
  EXPECT_EQ(seq.attr_entry[1].end, 0x0006);

  struct Case {
    Bytes list;
    // There are two ways to fail: a null pointer, or a valid pointer with a count of 0. A caller
    // that checks only for null would go on with an empty list.
    int count;  // -1 refused (null)
  } cases[] = {
      {uuid_pattern(15, unhex("0A 00 00 FF FF")), 15},
      {uuid_pattern(16, unhex("09 00 01")), -1},
      {unhex("35 03 0D 03 00 00 01"), -1},  // explicit length 3
      {unhex("35 02 09 00"), -1},           // value past the list
      {unhex("31 09 00"), 0},               // size index 1: count 0
      {unhex("35 7F 09 00 01"), 0},         // list past the parameters: count 0
  };
  for (const Case &c : cases) {
    const UINT8 *q = sdpu_extract_attr_seq(c.list.data(), static_cast<UINT16>(c.list.size()), &seq,
                                           c.list.data() + c.list.size());
    if (c.count < 0) {
      EXPECT_EQ(q, nullptr) << kit::hex(c.list);
    } else {
      ASSERT_NE(q, nullptr) << kit::hex(c.list);
      EXPECT_EQ(seq.num_attr, c.count) << kit::hex(c.list);
    }
  }
}

TEST(SdpElem, AttributeIdListBuilder) {
  UINT8 out[400];
  // With no IDs given the builder asks for everything, as the single range 0x0000 to 0xFFFF.
  EXPECT_EQ(kit::hex(out, static_cast<size_t>(sdpu_build_attrib_seq(out, nullptr, 0) - out)), "35 05 0A 00 00 FF FF");
  UINT16 ids[100];
  for (int i = 0; i < 100; ++i) ids[i] = static_cast<UINT16>(i);
  UINT8 *end = sdpu_build_attrib_seq(out, ids, 100);
  // 100 IDs of 3 bytes make 300, too many for a one-byte length. The header therefore grows to 36
  // 01 2C and the total to 303. Two IDs below take 6 bytes and the short header 35 06.
  EXPECT_EQ(end - out, 303);
  EXPECT_EQ(kit::hex(out, 6), "36 01 2C 09 00 00");
  const UINT16 two[] = {0x0001, 0x0100};
  EXPECT_EQ(kit::hex(out, static_cast<size_t>(sdpu_build_attrib_seq(out, two, 2) - out)), "35 06 09 00 01 09 01 00");
}

// ---- The local database

class SdpDb : public SdpTest {
 protected:
  // Returns a copy of the stored value, so it stays usable after later calls that move or replace
  // attributes. An unknown handle, a missing attribute and a zero-length value all come back as
  // empty.
  static Bytes value_of(UINT32 handle, UINT16 id) {
    const tSDP_RECORD *r = sdp_db_find_record(handle);
    const tSDP_ATTRIBUTE *a = r != nullptr ? sdp_db_find_attr_in_rec(r, id, id) : nullptr;
    return a != nullptr ? Bytes(a->value_ptr, a->value_ptr + a->len) : Bytes{};
  }
  // Lists the IDs in the order the record stores them, which is what the sorting checks rely on.
  // An unknown handle gives an empty list.
  static std::vector<UINT16> ids_of(UINT32 handle) {
    std::vector<UINT16> v;
    const tSDP_RECORD *r = sdp_db_find_record(handle);
    for (UINT16 i = 0; r != nullptr && i < r->num_attributes; ++i) v.push_back(r->attribute[i].id);
    return v;
  }
};

TEST_F(SdpDb, BuildersStoreTheirBytes) {
  const UINT32 h = SDP_CreateRecord();
  ASSERT_EQ(h, 0x00010000u);
  EXPECT_EQ(kit::hex(value_of(h, 0x0000)), "00 01 00 00");
  tSDP_PROTOCOL_ELEM proto[2] = {{UUID_PROTOCOL_L2CAP, 0, {}}, {UUID_PROTOCOL_RFCOMM, 1, {3}}};
  ASSERT_TRUE(SDP_AddProtocolList(h, 2, proto));
  ASSERT_TRUE(SDP_AddProfileDescriptorList(h, 0x1108, 0x0100));
  ASSERT_TRUE(SDP_AddLanguageBaseAttrIDList(h, 0x656E, 0x006A, 0x0100));
  const UINT16 classes[] = {0x1108, 0x1203};
  ASSERT_TRUE(SDP_AddServiceClassIdList(h, 2, classes));
  tSDP_PROTO_LIST_ELEM add{1, {{UUID_PROTOCOL_L2CAP, 1, {0x0017}}}};
  ASSERT_TRUE(SDP_AddAdditionProtoLists(h, 1, &add));
  // Stored values leave out the outer sequence header, which the entry encoder adds. L2CAP without
  // a parameter takes 3 bytes (35 03). RFCOMM with channel 3 takes 5 (35 05), because its
  // parameter is written as a one-byte integer, 08 03.
  EXPECT_EQ(kit::hex(value_of(h, 0x0004)), "35 03 19 01 00 35 05 19 00 03 08 03");
  EXPECT_EQ(kit::hex(value_of(h, 0x0009)), "35 06 19 11 08 09 01 00");
  EXPECT_EQ(kit::hex(value_of(h, 0x0006)), "09 65 6E 09 00 6A 09 01 00");
  EXPECT_EQ(kit::hex(value_of(h, 0x0001)), "19 11 08 19 12 03");
  // The L2CAP parameter is written as a two-byte integer here, 09 00 17, unlike the RFCOMM channel
  // above. The inner list is 6 bytes, and with its header it makes the 8 of the outer one.
  EXPECT_EQ(kit::hex(value_of(h, 0x000D)), "35 08 35 06 19 01 00 09 00 17");
  // The builders ran in the order 4, 9, 6, 1, D, so this order comes from sorted insertion.
  EXPECT_EQ(ids_of(h), (std::vector<UINT16>{0x0000, 0x0001, 0x0004, 0x0006, 0x0009, 0x000D}));
}

TEST_F(SdpDb, SequencesAreCutAtTheirLimits) {
  const UINT32 h = SDP_CreateRecord();
  const Bytes sixty(60, 't'), big(120, 't');
  const UINT8 types[] = {TEXT_STR_DESC_TYPE, TEXT_STR_DESC_TYPE};
  const UINT8 lens[] = {60, 60};
  const UINT8 *vals[] = {sixty.data(), sixty.data()};
  // Each element costs its 60 bytes and a 2-byte header. The second would bring the value to 124
  // bytes and is dropped, yet the call still reports success, so the return value does not tell a
  // caller about the cut.
  EXPECT_TRUE(SDP_AddSequence(h, 0x0300, 2, types, lens, vals));
  EXPECT_EQ(value_of(h, 0x0300).size(), 62u);  // the first element only
  const UINT8 big_len[] = {120};
  const UINT8 *big_val[] = {big.data()};
  // When not even the first element fits there is nothing to store, and the call fails instead of
  // adding an empty attribute.
  EXPECT_FALSE(SDP_AddSequence(h, 0x0301, 1, types, big_len, big_val));
  UINT16 uuids[40];
  for (UINT16 i = 0; i < 40; ++i) uuids[i] = static_cast<UINT16>(0x1100 + i);
  EXPECT_TRUE(SDP_AddUuidSequence(h, 0x0302, 40, uuids));
  // Of 40 UUIDs at 3 bytes each, 32 are kept: 96 bytes of 120. Again the call succeeds.
  EXPECT_EQ(value_of(h, 0x0302).size(), 32u * 3);
}

TEST_F(SdpDb, AttributesSortReplaceAndFill) {
  const UINT32 h = SDP_CreateRecord();
  const UINT8 one[] = {1}, two[] = {1, 2};
  ASSERT_TRUE(SDP_AddAttribute(h, 0x0100, TEXT_STR_DESC_TYPE, 2, two));
  ASSERT_TRUE(SDP_AddAttribute(h, 0x0001, DATA_ELE_SEQ_DESC_TYPE, 1, one));
  ASSERT_TRUE(SDP_AddAttribute(h, 0x0009, DATA_ELE_SEQ_DESC_TYPE, 1, one));
  EXPECT_EQ(ids_of(h), (std::vector<UINT16>{0x0000, 0x0001, 0x0009, 0x0100}));
  // The record has used 8 value bytes here: 4 for the handle, 2 for 0x0100 and 1 each for 0x0001
  // and 0x0009. The replacement gives back 1 and takes 2, which leaves 9.
  const UINT32 used = sdp_db_find_record(h)->free_pad_ptr;
  ASSERT_TRUE(SDP_AddAttribute(h, 0x0001, DATA_ELE_SEQ_DESC_TYPE, 2, two));  // replaces, frees the old byte
  EXPECT_EQ(sdp_db_find_record(h)->free_pad_ptr, used + 1);
  EXPECT_EQ(value_of(h, 0x0001), (Bytes{1, 2}));
  EXPECT_EQ(value_of(h, 0x0100), (Bytes{1, 2}));  // a value after the deleted one moved down intact
  EXPECT_FALSE(SDP_AddAttribute(h, 0x0200, UINT_DESC_TYPE, 1, nullptr));
  // Four attributes are present, so nine more, 0x0200 to 0x0208, fill the record. The assertion is
  // also the way out if an add fails, since the count would then stop growing.
  for (UINT16 id = 0x0200; sdp_db_find_record(h)->num_attributes < SDP_MAX_REC_ATTR; ++id)
    ASSERT_TRUE(SDP_AddAttribute(h, id, UINT_DESC_TYPE, 1, one));
  EXPECT_FALSE(SDP_AddAttribute(h, 0x0300, UINT_DESC_TYPE, 1, one));  // a 14th
  EXPECT_TRUE(SDP_AddAttribute(h, 0x0200, UINT_DESC_TYPE, 2, two));   // replacing one of 13

  // Value area: a long text is cut to what is left, any other long value refused.
  const UINT32 h2 = SDP_CreateRecord();
  const Bytes sixteen(16, 's'), long_text(400, 'L');
  ASSERT_TRUE(SDP_AddAttribute(h2, 0x0101, TEXT_STR_DESC_TYPE, 16, sixteen.data()));
  // 4 handle bytes and 16 text bytes. The refused sequence below must not use up space, because
  // the long text then gets all that is left: 330 bytes, which ends the area at 350.
  ASSERT_EQ(sdp_db_find_record(h2)->free_pad_ptr, 20u);
  EXPECT_FALSE(SDP_AddAttribute(h2, 0x0102, DATA_ELE_SEQ_DESC_TYPE, 400, long_text.data()));
  EXPECT_TRUE(SDP_AddAttribute(h2, 0x0100, TEXT_STR_DESC_TYPE, 400, long_text.data()));
  EXPECT_EQ(value_of(h2, 0x0100).size(), 330u);
}

TEST_F(SdpDb, RecordHandlesAndLimits) {
  UINT32 last = 0;
  // Zero is the failure value, so each handle must be non-zero. The last one is kept for the reuse
  // checks.
  for (int i = 0; i < SDP_MAX_RECORDS; ++i) ASSERT_NE(last = SDP_CreateRecord(), 0u);
  EXPECT_EQ(SDP_CreateRecord(), 0u);
  EXPECT_TRUE(SDP_DeleteRecord(last));
  EXPECT_EQ(SDP_CreateRecord(), last);  // the last handle again
  EXPECT_TRUE(SDP_DeleteRecord(0x00010000));
  // New handles continue from the highest one in the table and do not fill gaps. With 0x00010000
  // gone the next is last + 1, while deleting the last record above made its handle available
  // again.
  EXPECT_EQ(SDP_CreateRecord(), last + 1);
  EXPECT_FALSE(SDP_DeleteRecord(0x00010000));
  // Records moved down keep their values.
  EXPECT_EQ(kit::hex(value_of(0x00010001, 0x0000)), "00 01 00 01");
  // Handle 0 deletes all records at once.
  EXPECT_TRUE(SDP_DeleteRecord(0));
  EXPECT_EQ(sdp_cb.server_db.num_records, 0);
}

TEST_F(SdpDb, ReadRecord) {
  const UINT32 h = SDP_CreateRecord();  // handle entry: 8 bytes
  const Bytes text(37, 'r');            // entry 42: 50 bytes in all
  ASSERT_TRUE(SDP_AddAttribute(h, 0x0100, TEXT_STR_DESC_TYPE, 37, text.data()));
  UINT8 buf[400];
  // On input this is the buffer size and on output the length of the data, so it has to be set
  // again before the next call.
  int len = sizeof(buf);
  // The result is the offset at which the data starts, or -1 on failure. The list needs only a
  // 2-byte header here and begins at buf + 1, which is why the comparison below does not start at
  // buf. The length is 2 + 50 = 52.
  ASSERT_EQ(SDP_ReadRecord(h, buf, &len), 1);
  EXPECT_EQ(len, 52);
  EXPECT_EQ(kit::hex(buf + 1, 6), "35 32 09 00 00 0A");
  len = sizeof(buf);
  EXPECT_EQ(SDP_ReadRecord(0x1234, buf, &len), -1);
  EXPECT_EQ(SDP_ReadRecord(h, buf, nullptr), -1);
}

TEST_F(SdpDb, ServiceSearchMatchesEveryUuidForm) {
  const UINT32 a = SDP_CreateRecord(), b = SDP_CreateRecord(), c = SDP_CreateRecord();
  tSDP_PROTOCOL_ELEM proto[2] = {{UUID_PROTOCOL_L2CAP, 0, {}}, {UUID_PROTOCOL_RFCOMM, 1, {3}}};
  SDP_AddProtocolList(a, 2, proto);
  const Bytes u128 = unhex("00 00 11 01 00 00 10 00 80 00 00 80 5F 9B 34 FB");
  // One-element arrays: the addresses of t, l and v serve as the type, length and value tables for
  // a count of 1.
  const UINT8 t = UUID_DESC_TYPE, l = 16;
  const UINT8 *v = u128.data();
  SDP_AddSequence(b, ATTR_ID_SERVICE_CLASS_ID_LIST, 1, &t, &l, &v);
  // Four levels of nesting below the attribute: too deep for the search.
  const Bytes deep = unhex("35 0B 35 09 35 07 35 05 19 01 00");
  SDP_AddAttribute(c, 0x0300, DATA_ELE_SEQ_DESC_TYPE, static_cast<UINT32>(deep.size()), deep.data());
  // Parses the pattern as the server would, then walks the matches. Null starts the search, each
  // record found is passed back to get the next, and null ends it, so the handles come out in
  // table order.
  auto search = [](const Bytes &pattern) {
    tSDP_UUID_SEQ seq;
    Bytes req = pattern;
    req.push_back(0);
    req.push_back(0);
    EXPECT_NE(sdpu_extract_uid_seq(req.data(), static_cast<UINT16>(req.size()), &seq, req.data() + req.size()), nullptr);
    std::vector<UINT32> found;
    for (const tSDP_RECORD *r = sdp_db_service_search(nullptr, &seq); r; r = sdp_db_service_search(r, &seq))
      found.push_back(r->record_handle);
    return found;
  };
  EXPECT_EQ(search(unhex("35 03 19 01 00")), std::vector<UINT32>{a});
  EXPECT_EQ(search(unhex("35 03 19 11 01")), std::vector<UINT32>{b});
  EXPECT_EQ(search(unhex("35 05 1A 00 00 11 01")), std::vector<UINT32>{b});
  // All UUIDs of a pattern must be in the same record. Record a holds both L2CAP and RFCOMM, the
  // second inside a nested sequence. In the next search L2CAP is in a and 0x1101 in b, so nothing
  // matches.
  EXPECT_EQ(search(unhex("35 06 19 01 00 19 00 03")), std::vector<UINT32>{a});
  EXPECT_EQ(search(unhex("35 06 19 01 00 19 11 01")), std::vector<UINT32>{});
  (void)c;
}

TEST_F(SdpDb, TextValuesAreTracedWithTheirLength) {
  // Must come before the attribute is added, since the lines checked below are written during that
  // call.
  SDP_SetTraceLevel(BT_TRACE_LEVEL_DEBUG);
  const UINT32 h = SDP_CreateRecord();
  // Stored values carry no terminator: the trace stops at the value's length.
  const char value[] = {'N', 'a', 'm', 'e', 'X', 'Y', 'Z'};
  ASSERT_TRUE(SDP_AddAttribute(h, 0x0100, TEXT_STR_DESC_TYPE, 4, reinterpret_cast<const UINT8 *>(value)));
  EXPECT_TRUE(tree_.log_contains("type:4, len:4"));
  // Requires a line end straight after the fourth character. Either line ending is accepted.
  EXPECT_TRUE(tree_.log_contains("*p_val:Name\n") || tree_.log_contains("*p_val:Name\r"));
  EXPECT_FALSE(tree_.log_contains("NameX"));
}

}  // namespace
}  // namespace sdp_test
