// The extended inquiry response the device manager builds, byte for byte, and the two
// readers of a peer's response.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bta_dm_int.h"
#include "bta_rig.h"
#include "bta_rig_dm.h"
#include "kit_hex.h"
#include "platform_tree.h"

namespace {

using bta_rig::DmFakes;
using bta_rig::Rig;
using V = std::vector<std::string>;

// The separator goes before each copy except the first, so rep("6E", 3) gives "6E 6E 6E" and can
// be joined into the longer hex strings that unhex reads.
std::string rep(const char *byte, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(s.empty() ? "" : " ") + byte;
  return s;
}
// The 240-byte area: the given fields, then zeros.
std::string eir(const std::string &fields) {
  // Going through bytes and back gives the expected text the same spelling as last(), so a
  // mismatch prints as two comparable hex strings.
  std::vector<uint8_t> b = kit::unhex(fields);
  b.resize(240, 0);
  return kit::hex(b);
}
void nop(tBTA_DM_SEC_EVT, tBTA_DM_SEC *) {}

// No extended SDP record, so no application-ready timer: every change writes at once.
class Eir : public ::testing::Test {
 protected:
  // ext_record must be cleared before enabling, because the fixture counts on there being no timer
  // from the start. The final take() drops what enabling recorded.
  void SetUp() override {
    dm_.ext_record = false;
    ASSERT_EQ(BTA_EnableBluetooth(nop), 0);
    ASSERT_TRUE(rig_.settle());
    rig_.status(0);
    rig_.take();
  }
  // The pools are compared last, after the queue has drained and the reset has run on the BTU
  // side, so a buffer still out at that point fails the test.
  void TearDown() override {
    ASSERT_TRUE(rig_.settle());
    rig_.on_btu(bta_dm_reset_cb);
    EXPECT_TRUE(rig_.pools_as_found());
  }
  void add(std::initializer_list<UINT16> uuids) {
    rig_.on_btu([&] {
      for (UINT16 u : uuids) bta_sys_add_uuid(u);
    });
  }
  // Changing dm_.local_name writes nothing by itself. A test that changes the name calls this to
  // get a response built from the new name and the current UUID mask.
  void rebuild() { rig_.on_btu([] { bta_dm_set_eir(nullptr); }); }
  // The empty string for "nothing written yet" makes a comparison fail cleanly, where back() on an
  // empty vector would be undefined.
  std::string last() const { return dm_.eirs.empty() ? "" : kit::hex(dm_.eirs.back()); }
  PlatformTree tree_;
  Rig rig_;
  DmFakes dm_;
};

// UUIDs travel low byte first, so 0x1000 reads "00 10". Twenty of them take 40 bytes, and the type
// byte makes the field length 41, or 0x29.
const char *kUuids20 =
    "00 10 01 11 02 11 03 11 04 11 05 11 06 11 07 11 08 11 09 11 "
    "0A 11 0B 11 0C 11 0E 11 10 11 11 11 12 11 15 11 16 11 17 11";

// A field's length byte counts its type byte too. In the first row the name takes 2 + 200 bytes
// and the list 2 + 40, 244 in all, which exceeds 240, so the name drops to 50 characters with type
// 08. In the second row the list takes only 12 bytes, the total is 214, and the full name stays
// with type 09.
TEST_F(Eir, NameAndUuidFields) {
  struct Row {
    const char *what;
    int name_len;
    std::vector<UINT16> uuids;
    std::string fields;
  };
  const Row rows[] = {
      {"200 characters, 20 UUIDs: shortened to 50", 200,
       {0x1000, 0x1101, 0x1102, 0x1103, 0x1104, 0x1105, 0x1106, 0x1107, 0x1108, 0x1109,
        0x110A, 0x110B, 0x110C, 0x110E, 0x1110, 0x1111, 0x1112, 0x1115, 0x1116, 0x1117},
       "33 08 " + rep("6E", 50) + " 29 03 " + kUuids20},
      {"200 characters, 5 UUIDs: complete, UUIDs in table order", 200,
       {0x1200, 0x111F, 0x1101, 0x1106, 0x1105},
       "C9 09 " + rep("6E", 200) + " 0B 03 01 11 05 11 06 11 1F 11 00 12"},
      {"no service: an empty complete list", 50, {}, "33 09 " + rep("6E", 50) + " 01 03"},
      {"no name", 0, {0x1101}, "01 09 03 03 01 11"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    // The rows share one fixture, so UUIDs registered by the row before would otherwise show up in
    // this row's list.
    rig_.on_btu([] { bta_dm_cb.eir_uuid[0] = bta_dm_cb.eir_uuid[1] = 0; });
    for (UINT16 u : r.uuids) add({u});
    // Names above 125 characters come from the core stack (the API cuts them).
    dm_.local_name = std::string(static_cast<size_t>(r.name_len), 'n');
    // The name was set after the UUIDs were added, so the writes made by add() still carry the old
    // one.
    rebuild();
    EXPECT_EQ(last(), eir(r.fields));
  }
}

// A name of 128 takes 130 bytes and the full list 2 + 46 * 2 = 94, together 224. One more
// character makes 225 and the name is cut to 50, so with this list the limit lies below the
// 240-byte area.
TEST_F(Eir, ANameOf128NeverShortensAndOf129DoesWithAllServices) {
  rig_.on_btu([] {
    for (UINT16 u : BTM_EIR_UUID_LKUP_TBL) bta_sys_add_uuid(u);
  });
  dm_.local_name = std::string(128, 'n');
  rebuild();
  ASSERT_EQ(dm_.eirs.back()[0], 129);
  EXPECT_EQ(dm_.eirs.back()[1], 0x09);
  // The name occupies bytes 2 to 129, so the UUID field starts at 130. Its length is 93: the type
  // byte and 92 bytes of UUIDs.
  EXPECT_EQ(dm_.eirs.back()[130], 93) << "all 46 UUIDs fill the rest";
  EXPECT_EQ(dm_.eirs.back()[131], 0x03);
  dm_.local_name = std::string(129, 'n');
  rebuild();
  EXPECT_EQ(dm_.eirs.back()[0], 51);
  EXPECT_EQ(dm_.eirs.back()[1], 0x08);
}

TEST_F(Eir, UuidsOutsideTheTableLeaveTheEirAlone) {
  // A UUID without a place in the table has no mask bit to set, so no write follows.
  add({0x1234});
  EXPECT_TRUE(dm_.eirs.empty());
  add({0x1101});
  EXPECT_EQ(dm_.eirs.size(), 1u);
  rig_.on_btu([] { bta_sys_remove_uuid(0x1101); });
  // Removing the last UUID writes again and leaves the list field in place with no entries, "01
  // 03", rather than dropping it.
  EXPECT_EQ(last(), eir("0C 09 61 6C 70 68 61 2D 70 68 6F 6E 65 01 03"));
}

// Each item is stored as a tag, a length and its data. The field length 0B is 11: one type byte,
// two FF bytes, five for the first item and three for the second. With the first item gone it is 1
// + 2 + 3 = 6.
TEST_F(Eir, VendorItemsTravelInTheManufacturerField) {
  const UINT8 data[] = {0xAA, 0xBB, 0xCC};
  const UINT8 more[] = {0x01};
  rig_.on_btu([&] {
    EXPECT_TRUE(bta_dm_eir_add_zelk_spec(0x01, 3, data));
    EXPECT_TRUE(bta_dm_eir_add_zelk_spec(0x07, 1, more));
  });
  const std::string head = "0C 09 61 6C 70 68 61 2D 70 68 6F 6E 65 01 03";
  EXPECT_EQ(last(), eir(head + " 0B FF FF FF 01 03 AA BB CC 07 01 01"));
  rig_.on_btu([&] {
    EXPECT_FALSE(bta_dm_eir_remove_zelk_spec(0x01, 2, data)) << "the length must match";
    EXPECT_FALSE(bta_dm_eir_remove_zelk_spec(0x02, 3, data));
    EXPECT_TRUE(bta_dm_eir_remove_zelk_spec(0x01, 3, data));
  });
  EXPECT_EQ(last(), eir(head + " 06 FF FF FF 07 01 01")) << "the later item moved forward";
  rig_.on_btu([&] { EXPECT_TRUE(bta_dm_eir_remove_zelk_spec(0x07, 1, more)); });
  EXPECT_EQ(last(), eir(head)) << "the last item takes the field with it";
  EXPECT_EQ(bta_dm_cb.p_zelk_block, nullptr);
  // With the block already released, a removal must report failure rather than read through the
  // null pointer.
  rig_.on_btu([&] { EXPECT_FALSE(bta_dm_eir_remove_zelk_spec(0x07, 1, more)); });
}

// The item takes 2 + 236 = 238 bytes of the block. Adding it succeeds although the response has no
// room: name and empty list use 15 of the 240 bytes, leaving 225. The refused second item triggers
// no write, hence before + 1.
TEST_F(Eir, TheVendorBlockHolds237BytesAndAnItemTooBigForTheEirStaysOut) {
  std::vector<UINT8> big(236, 0x5A);
  const size_t before = dm_.eirs.size();
  rig_.on_btu([&] {
    EXPECT_TRUE(bta_dm_eir_add_zelk_spec(0x03, 236, big.data()));
    EXPECT_FALSE(bta_dm_eir_add_zelk_spec(0x04, 0, nullptr)) << "238 bytes: nothing more";
  });
  EXPECT_EQ(bta_dm_cb.p_zelk_block[0], 238);
  ASSERT_EQ(dm_.eirs.size(), before + 1);
  EXPECT_EQ(last(), eir("0C 09 61 6C 70 68 61 2D 70 68 6F 6E 65 01 03")) << "does not fit: left out";
}

// The name field is still sent with length 1 and type 09, so the UUID list follows at byte 2.
TEST_F(Eir, AnUnreadableNameCountsAsEmpty) {
  dm_.name_readable = false;
  add({0x1105});
  EXPECT_EQ(last(), eir("01 09 03 03 05 11"));
}

// Before the application-ready timer runs out, registrations change only the mask.
TEST(EirTimer, RegistrationsBeforeTheApplicationReadyTimerWriteOnce) {
  // The Eir fixture is not used here because it turns the extended record off, and the timer
  // exists only with it.
  PlatformTree tree;
  Rig rig;
  DmFakes dm;
  ASSERT_EQ(BTA_EnableBluetooth(nop), 0);
  ASSERT_TRUE(rig.settle());
  rig.status(0);
  rig.on_btu([] {
    bta_sys_add_uuid(0x1101);
    bta_sys_add_uuid(0x1105);
  });
  EXPECT_TRUE(dm.eirs.empty());
  ASSERT_TRUE(rig.tick(10));
  ASSERT_EQ(dm.eirs.size(), 1u);
  // The list ends with 0x1200, which this test never registered: it comes from enabling with the
  // extended record on.
  EXPECT_EQ(kit::hex(dm.eirs[0]), eir("0C 09 61 6C 70 68 61 2D 70 68 6F 6E 65 07 03 01 11 05 11 00 12"));
  rig.on_btu(bta_dm_reset_cb);
  EXPECT_TRUE(rig.pools_as_found());
}

TEST(EirRead, ServicesOfAPeersResponse) {
  struct Row {
    const char *what;
    std::string fields;
    UINT32 before, after;
  };
  // The result has bit 0 for 0x1200 and bit 1 for 0x1101; the unknown 0x9934 adds nothing. Bits
  // already in the caller's mask survive, so 0x80000000 becomes 0x800000C0. A length of F0 would
  // reach one byte past the 240-byte area, so that field is not read.
  const Row rows[] = {
      {"complete list", "07 03 01 11 00 12 34 99", 0, 0x00000003},
      {"incomplete list, mask kept", "05 02 05 11 1E 11", 0x80000000, 0x800000C0},
      {"no list", "04 09 61 62 63", 0x10, 0x10},
      {"length past the end", "F0 03 01 11", 0, 0},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<uint8_t> b = kit::unhex(r.fields);
    b.resize(240, 0);
    UINT32 mask = r.before;
    BTA_GetEirService(b.data(), &mask);
    EXPECT_EQ(mask, r.after);
  }
  std::vector<uint8_t> b = kit::unhex("04 09 61 62 63 03 03 01 11");
  b.resize(240, 0);
  UINT8 len = 0;
  UINT8 *p = BTA_CheckEirData(b.data(), 0x03, &len);
  ASSERT_NE(p, nullptr);
  // The name field fills bytes 0 to 4, and the list has its length at 5 and type at 6, so the data
  // starts at 7. The returned length leaves out the type byte: 3 - 1 = 2.
  EXPECT_EQ(p - b.data(), 7);
  EXPECT_EQ(len, 2);
}

}  // namespace
