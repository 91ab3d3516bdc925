// The device table, the inquiry sort, the remote-name UTF-8 check and the authentication
// requirement rule of the IO-capability reply.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "btapp_fake.h"
#include "kit_hex.h"
#include "platform_tree.h"

namespace {

using btapp_fake::Fake;

// Builds a record whose name and address both carry n, so a test can tell from any copy whether
// the two still belong together.
tBTUI_DEV_RECORD dev(UINT8 n) {
  tBTUI_DEV_RECORD r{};
  r.in_use = 1;
  const BD_ADDR a = {0x00, 0x11, 0x22, 0x33, 0x44, n};
  std::memcpy(r.bd_addr, a, 6);
  std::snprintf(r.name, sizeof(r.name), "dev%u", n);
  return r;
}

// The device table's addresses' last bytes, slot by slot, up to the first free one.
std::string slots() {
  // Stopping at the first free slot means a gap left by a delete would cut the string short and
  // fail the comparison.
  std::string s;
  for (const tBTUI_DEV_RECORD &r : btui_device_db.device) {
    if (!r.in_use) break;
    s += std::to_string(r.bd_addr[5]) + " ";
  }
  return s;
}

// Members are built in this order and destroyed in reverse, so the file tree exists for the whole
// life of the fake.
class DeviceTable : public ::testing::Test {
 protected:
  PlatformTree tree_;
  Fake fake_;
};

// The test runs no init of its own; it checks the values in place once the fixture has been built.
TEST_F(DeviceTable, InitSetsTheDefaults) {
  EXPECT_EQ(btui_device_db.bt_enabled, 1);
  EXPECT_EQ(btui_device_db.visibility, 1);
  EXPECT_STREQ(btui_device_db.local_name, "ZELK Bluetooth");
  EXPECT_EQ(slots(), "");
}

TEST_F(DeviceTable, The26thDeviceIsNeitherStoredNorAllocated) {
  for (UINT8 i = 1; i <= 25; ++i) {
    tBTUI_DEV_RECORD r = dev(i);
    ASSERT_TRUE(btui_store_device(&r));
  }
  tBTUI_DEV_RECORD extra = dev(26);
  EXPECT_FALSE(btui_store_device(&extra));
  // Allocation has to refuse as well, otherwise a full table could still be overrun by a caller
  // that fills in the record itself.
  EXPECT_EQ(btui_alloc_device_record(extra.bd_addr), nullptr);
  EXPECT_EQ(btui_get_device_record(extra.bd_addr), nullptr);
  // A known device is still stored over its own slot.
  tBTUI_DEV_RECORD again = dev(7);
  // Device 7 went into slot 6, as the slots fill in order from 0. Storing the same address again
  // must change that slot even though the table is full.
  again.key_type = 4;
  EXPECT_TRUE(btui_store_device(&again));
  EXPECT_EQ(btui_get_device_record(again.bd_addr)->key_type, 4);
  EXPECT_EQ(btui_get_device_record(again.bd_addr), &btui_device_db.device[6]);
}

TEST_F(DeviceTable, DeleteMovesTheLaterDevicesUpAndCopiesStayTrue) {
  struct Row {
    const char *name;
    int stored;
    UINT8 removed;
    const char *left;
  } rows[] = {
      {"first", 3, 1, "2 3 "},
      {"middle", 3, 2, "1 3 "},
      {"last", 3, 3, "1 2 "},
      {"unknown", 3, 9, "1 2 3 "},
      {"full table, middle", 25, 13, nullptr},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // Starts each row from an empty table, so the slots listed in a row do not depend on the rows
    // before it.
    btui_init_device_db();
    for (int i = 1; i <= r.stored; ++i) {
      tBTUI_DEV_RECORD d = dev(static_cast<UINT8>(i));
      ASSERT_TRUE(btui_store_device(&d));
    }
    // Taken before the delete: records move between slots, so a pointer kept across it could name
    // another device, while a copy keeps its own.
    tBTUI_DEV_RECORD copy_of_last{};
    ASSERT_TRUE(btui_copy_device_record(dev(static_cast<UINT8>(r.stored)).bd_addr, &copy_of_last));
    const BD_ADDR gone = {0x00, 0x11, 0x22, 0x33, 0x44, r.removed};
    btui_delete_device(gone);
    if (r.left != nullptr) {
      EXPECT_EQ(slots(), r.left);
    } else {
      // With 25 stored and 13 removed, slot 12 now holds device 14 and slot 23 device 25, which
      // leaves slot 24 free.
      EXPECT_EQ(btui_device_db.device[12].bd_addr[5], 14);
      EXPECT_EQ(btui_device_db.device[23].bd_addr[5], 25);
      EXPECT_EQ(btui_device_db.device[24].in_use, 0) << "the last slot is cleared";
    }
    EXPECT_EQ(btui_get_device_record(gone), nullptr);
    // A lookup by address finds the device wherever it moved; the copy still names it.
    if (r.removed != r.stored) {
      // Skipped when the copied device is itself the one removed, since there is then nothing left
      // to find.
      tBTUI_DEV_RECORD *now = btui_get_device_record(copy_of_last.bd_addr);
      ASSERT_NE(now, nullptr);
      EXPECT_STREQ(now->name, copy_of_last.name);
    }
  }
}

// Each new record moves up past weaker ones, compared by RSSI plus bonus: -70 with a bonus of 30
// counts as -40 and passes -50. An equal value does not pass. An RSSI of 127 is not treated as
// strong: it stays behind -50, and even -90 moves ahead of it.
TEST_F(DeviceTable, InquirySortByRssiAndBonusTiesKeepTheEarlierFirst) {
  struct Rec {
    INT8 rssi, bonus;
  };
  struct Row {
    const char *name;
    std::vector<Rec> recs;  // inserted in order, each sorted in as it comes
    std::string order;      // the records' indexes (insertion order) from slot 0
  } rows[] = {
      {"strongest first", {{-70, 0}, {-50, 0}, {-60, 0}}, "1 2 0 "},
      {"ties keep the earlier", {{-60, 0}, {-60, 0}, {-60, 0}}, "0 1 2 "},
      {"limited bonus lifts", {{-50, 0}, {-70, 30}}, "1 0 "},
      {"127 stays where it lands", {{-50, 0}, {127, 0}, {-90, 0}}, "0 2 1 "},
      {"a value passes 127", {{127, 0}, {-90, 0}}, "1 0 "},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::memset(&btui_inq_db, 0, sizeof(btui_inq_db));
    for (size_t i = 0; i < r.recs.size(); ++i) {
      tBTUI_DEV_RECORD d = dev(static_cast<UINT8>(i));
      d.rssi = r.recs[i].rssi;
      d.sort_bonus = r.recs[i].bonus;
      btui_inq_db.remote_device[i] = d;
      // The count must already include the new record when the sort runs, as the sort is given
      // that record's own index.
      btui_inq_db.rem_index = static_cast<UINT8>(i + 1);
      btapp_dm_sort_inq_db(static_cast<int>(i));
    }
    std::string got;
    for (size_t i = 0; i < r.recs.size(); ++i) got += std::to_string(btui_inq_db.remote_device[i].bd_addr[5]) + " ";
    EXPECT_EQ(got, r.order);
  }
  // A result from a stored peer updates its RSSI and moves it.
  tBTA_DM_INQ_RES res{};
  // The last row left the -90 record in slot 0 and the 127 record in slot 1. Updating the latter
  // to -10 must therefore move it to slot 0.
  std::memcpy(res.bd_addr, btui_inq_db.remote_device[1].bd_addr, 6);
  res.rssi = -10;
  EXPECT_TRUE(btapp_dm_chk_inq_db(&res));
  EXPECT_EQ(btui_inq_db.remote_device[0].rssi, -10);
  // No record was made with a last byte of 77, so the result must be reported as a new peer.
  res.bd_addr[5] = 77;
  EXPECT_FALSE(btapp_dm_chk_inq_db(&res));
}

TEST_F(DeviceTable, NamesAreCutAtTheFirstByteThatBreaksUtf8) {
  struct Row {
    const char *name;
    std::string in;
    int length;
    std::string out;
  } rows[] = {
      {"ascii", "abc", 10, "abc"},
      {"two-byte kept", "a\xC3\xA9", 10, "a\xC3\xA9"},
      {"lead at the length", "ab\xC3\xA9", 3, "ab"},
      {"three-byte cut by the length", "ab\xE2\x82\xAC", 4, "ab"},
      {"lone continuation", "abc\x80zz", 10, "abc"},
      {"11111xxx lead", "ab\xF8\x80\x80\x80", 10, "ab"},
      {"four-byte kept", "\xF0\x9F\x98\x80!", 10, "\xF0\x9F\x98\x80!"},
      {"missing continuation", "a\xE2\x82Z", 10, "a"},
  };
  // The length bounds the check as well as the buffer. With "ab", C3, A9 and length 3 the lead
  // byte is inside but its continuation is not, so the name ends at "ab".
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    char b[32] = {};
    std::memcpy(b, r.in.data(), r.in.size());
    vex_util_rname_simple_check(b, r.length);
    // A name that fills its length need not have a NUL there, so the comparison stops at the
    // length too.
    EXPECT_EQ(std::string(b, strnlen(b, r.length)), r.out);
  }
}

// A writer stores and deletes while a reader copies: every copy is one whole record (its name
// belongs to its address), as the lock makes it.
TEST_F(DeviceTable, CopiesTakenWhileAnotherThreadWritesAreWhole) {
  std::thread writer([] {
    for (int round = 0; round < 2000; ++round) {
      // Rounds cycle through devices 1 to 5, and every third round deletes one, often another than
      // it stored: round 3 stores 4 and deletes 2. Slots thus keep moving under the reader.
      const UINT8 n = static_cast<UINT8>(1 + round % 5);
      tBTUI_DEV_RECORD d = dev(n);
      btui_store_device(&d);
      if (round % 3 == 0) btui_delete_device(dev(static_cast<UINT8>(1 + (round / 3) % 5)).bd_addr);
    }
  });
  for (int round = 0; round < 2000; ++round) {
    for (UINT8 n = 1; n <= 5; ++n) {
      tBTUI_DEV_RECORD c{};
      // A device may just have been deleted, so a failed copy is normal here and is not counted as
      // an error.
      if (!btui_copy_device_record(dev(n).bd_addr, &c)) continue;
      ASSERT_EQ(std::string(c.name), "dev" + std::to_string(c.bd_addr[5]));
    }
  }
  writer.join();
}

// Settings 0 and 1 force their own value. Settings 2 and 3 keep the proposed one, except that a
// dedicated bond gives 2. Setting 4 with a record keeps the MITM bit and adds 4, so 1 becomes 5;
// with a dedicated bond as well it gives 3. Without a record it keeps what was proposed.
TEST(AuthReqRule, OverEveryConfigurationRecordAndDedicatedBond) {
  // proposed 0x05 (general bonding with MITM) / 0x04 from the core stack.
  struct Row {
    UINT8 cfg;
    bool record, dd;
    UINT8 proposed, want;
  } rows[] = {
      {0, false, false, 5, 0}, {0, true, true, 5, 0},  {1, false, false, 4, 1}, {1, true, true, 4, 1},
      {2, false, false, 5, 5}, {2, true, false, 5, 5}, {2, true, false, 4, 4}, {2, true, true, 4, 2},
      {3, false, false, 4, 4}, {3, true, false, 4, 4}, {3, false, true, 4, 2}, {3, true, true, 5, 2},
      {4, false, false, 1, 1}, {4, true, false, 1, 5}, {4, true, false, 0, 4}, {4, true, true, 0, 3},
      {4, false, true, 0, 0},  {5, false, false, 0, 0}, {5, true, false, 2, 2}, {5, false, true, 0, 3},
  };
  for (const Row &r : rows)
    EXPECT_EQ(btapp_dm_auth_req_rule(r.cfg, r.proposed, r.record, r.dd), r.want)
        << "cfg " << int(r.cfg) << " record " << r.record << " dd " << r.dd << " proposed " << int(r.proposed);
}

TEST_F(DeviceTable, IoCapabilityCallOutsTellTheFramework) {
  const BD_ADDR peer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x01};
  tBTUI_DEV_RECORD d = dev(1);
  ASSERT_TRUE(btui_store_device(&d));
  UINT8 io = 1, auth = 1;
  BOOLEAN oob = 0;
  // The last argument is read and written: the stack's proposal of 1 goes in and the value to
  // answer with, 5, comes out.
  btapp_dm_proc_io_req(peer, &io, &oob, &auth);
  EXPECT_EQ(auth, 5) << "a peer with a record: its MITM bit kept, general bonding";
  // The peer's 0x03 marks a dedicated bond; the value kept for our own side is 2, and the peer's
  // IO capability goes into its stored record.
  btapp_dm_proc_io_rsp(peer, 3, 0x03);
  EXPECT_EQ(btui_cb.is_dd_bond, 1);
  EXPECT_EQ(btui_cb.dd_bond_auth_req, 2);
  EXPECT_EQ(btui_get_device_record(peer)->io_cap, 3);
  auto s = fake_.take_sigs();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].id, DTUN_SIG_DM_IO_CAP_REQ);
  // Six address bytes, then the IO capability, the out-of-band flag and the requirement already
  // changed to 5, not the 1 that came in.
  EXPECT_EQ(kit::hex(s[0].params), "00 11 22 33 44 01 01 00 05");
  EXPECT_EQ(s[1].id, DTUN_SIG_DM_IO_CAP_RSP);
  EXPECT_EQ(kit::hex(s[1].params), "00 11 22 33 44 01 03 03");
  BOOLEAN up = TRUE;
  btapp_dm_proc_lk_upgrade(peer, &up);
  EXPECT_EQ(up, TRUE);
  // The flag is in and out as well: it stays TRUE under the default setting and is turned to FALSE
  // once the requirement is 0.
  btui_cfg.sp_auth_req = 0;
  btapp_dm_proc_lk_upgrade(peer, &up);
  EXPECT_EQ(up, FALSE);
  UINT8 *buf = nullptr;
  UINT32 size = 0;
  EXPECT_TRUE(bta_dm_co_get_compress_memory(8, &buf, &size));
  EXPECT_EQ(size, 26000u);
  // Memory is given out for id 8 but refused for id 9, so the caller has to check the answer
  // before using the buffer.
  EXPECT_FALSE(bta_dm_co_get_compress_memory(9, &buf, &size));
}

}  // namespace
