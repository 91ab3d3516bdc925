// The agent's tables: alert codes, map update types, local LUIDs, the update and notify
// lists, the Final rule, the large-object split and the message limits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agent_rig.h"
#include "mxc_file.h"
#include "syncml_build.h"
#include "syncml_update.h"

// The profile is SP_DB_BLOCKS bytes followed by exactly four database blocks, so a change to
// either size stops the build here.
static_assert(kSyncProfileSize == SP_DB_BLOCKS + 4 * kSyncDbBlockSize);
static_assert(SB_START_TIME + 27 == kSyncDbBlockSize);

// The mapping is not one to one. Codes 206 to 210 share an index with 200 to 205, so "206" gives
// index 2 and index 2 gives back "200". An unknown, empty or overlong code gives index 0.
TEST(SyncmlAgentTables, AlertCodes) {
  const struct {
    const char* code;
    uint8_t index;
    const char* sent;
  } rows[] = {{"100", 1, "100"}, {"200", 2, "200"}, {"206", 2, "200"}, {"201", 3, "201"},
              {"202", 4, "202"}, {"207", 4, "202"}, {"203", 5, "203"}, {"208", 5, "203"},
              {"204", 6, "204"}, {"209", 6, "204"}, {"205", 7, "205"}, {"210", 7, "205"},
              {"222", 8, "222"}, {"223", 9, "223"}, {"224", 10, "224"}, {"225", 11, "225"},
              {"211", 0, nullptr}, {"", 0, nullptr}, {"2000", 0, nullptr}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(smldsGlobalGetAlertIndex(r.code), r.index);
    const char* back = smldsGlobalGetAlertCode(r.index);
    // Rows without a sent code have index 0, whose null result is checked after the loop.
    if (r.sent) {
      ASSERT_NE(back, nullptr);
      EXPECT_STREQ(back, r.sent);
    }
  }
  // Null counts as an unknown code. Index 12 is one past the last entry, 11, so both ends of the
  // reverse lookup are covered.
  EXPECT_EQ(smldsGlobalGetAlertIndex(nullptr), 0);
  EXPECT_EQ(smldsGlobalGetAlertCode(0), nullptr);
  EXPECT_EQ(smldsGlobalGetAlertCode(12), nullptr);
}

// Argument order matters: (1,0) gives 1 but (0,1) gives 2. Equal arguments do not share one result
// either: (1,1) gives 0, while (0,0) and (4,4) give 1.
TEST(SyncmlAgentTables, TimeMode) {
  const uint32_t rows[][3] = {{1, 1, 0}, {1, 0, 1}, {1, 5, 3}, {0, 1, 2}, {0, 0, 1}, {4, 4, 1}};
  for (const auto& r : rows) EXPECT_EQ(smldsGlobalTimeMode(r[0], r[1]), r[2]) << r[0] << "," << r[1];
}

namespace {
// The marks string needs at least six digits, one per profile slot; del goes into all six delete
// marks.
SyncMapEntry entry(uint32_t local, uint32_t pim, const char* marks, uint32_t del = 0) {
  SyncMapEntry e{};
  e.localLuid = local;
  e.pimLuid = pim;
  for (int i = 0; i < 6; ++i) {
    e.changeMark[i] = static_cast<uint8_t>(marks[i] - '0');
    e.deleteMark[i] = del;
  }
  return e;
}
// Renders the six change marks as digits, then D or a dash for each delete mark, as in
// "101111/------". The value of a delete mark is lost; what shows is whether it is zero.
std::string marks(const SyncMapEntry& e) {
  std::string s;
  for (uint8_t m : e.changeMark) s += static_cast<char>('0' + m);
  s += '/';
  for (uint32_t d : e.deleteMark) s += d ? 'D' : '-';
  return s;
}
}  // namespace

// Update types 1 to 9 for profile slot 1 (types 4 to 9 act on that slot only).
TEST(SyncmlAgentTables, MapUpdateTypes) {
  // A row that does not apply must leave the LUID and all marks as they were. In "phone delete",
  // slot 1 had change mark 1 and gets no delete mark, while the other five slots do: "010200"
  // becomes "D-DDDD".
  const struct {
    const char* name;
    SyncMapEntry before;
    uint8_t type;
    bool applies;
    uint32_t local;  // local LUID after
    const char* after;
  } rows[] = {
      {"phone add, free", entry(0, 0, "000000"), 1, true, 7, "111111/------"},
      {"phone add, used", entry(5, 9, "000000"), 1, false, 5, "000000/------"},
      {"phone replace", entry(5, 9, "010200"), 2, true, 5, "212222/------"},
      {"phone replace, free", entry(0, 0, "000000"), 2, false, 0, "000000/------"},
      {"phone delete", entry(5, 9, "010200"), 3, true, 0, "000000/D-DDDD"},
      {"server took delete", entry(0, 0, "000000", 5), 4, true, 0, "000000/D-DDDD"},
      {"server took add", entry(5, 9, "111111"), 5, true, 5, "101111/------"},
      {"server took add, mark 2", entry(5, 9, "222222"), 5, true, 5, "222222/------"},
      {"server took replace", entry(5, 9, "222222"), 6, true, 5, "202222/------"},
      {"sync add", entry(0, 0, "000000"), 7, true, 7, "101111/------"},
      {"sync add, used", entry(5, 9, "000000"), 7, false, 5, "000000/------"},
      {"sync replace", entry(5, 9, "010010"), 8, true, 5, "212212/------"},
      {"sync delete", entry(5, 9, "020100"), 9, true, 0, "000000/D-D-DD"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    SyncMapEntry e = r.before;
    // The third argument is the profile slot, counted from 0, so types 4 to 9 treat the second
    // digit apart. An add takes local LUID 7; a used entry keeps its 5.
    EXPECT_EQ(smldsUpdateApplyType(&e, r.type, 1, 7, 70, 0), r.applies);
    EXPECT_EQ(e.localLuid, r.local);
    EXPECT_EQ(marks(e), r.after);
  }
}

TEST(SyncmlAgentTables, EntryBytesAreLittleEndianAtTheirOffsets) {
  SyncMapEntry e = entry(0x10000002, 0x0A0B0C0D, "012000", 0);
  e.deleteMark[5] = 0x01020304;
  e.parentLuid = 0x55;
  uint8_t raw[kSyncMapEntrySize];
  smldsUpdatePackEntry(&e, raw);
  EXPECT_EQ(raw[0], 0x02);
  EXPECT_EQ(raw[3], 0x10);
  EXPECT_EQ(raw[4], 0x0D);
  // Delete marks start at byte 8 with four bytes each, so mark 5 starts at 8 + 20 = 28. The
  // one-byte change marks follow from byte 32.
  EXPECT_EQ(raw[8 + 20], 0x04);
  EXPECT_EQ(raw[33], 1);
  EXPECT_EQ(raw[34], 2);
  EXPECT_EQ(raw[40], 0x55);
  SyncMapEntry back{};
  smldsUpdateUnpackEntry(raw, &back);
  // A field lost in the round trip shows up here only if its value was not zero, which is why the
  // test fills fields of every kind.
  EXPECT_EQ(std::memcmp(&back, &e, sizeof(e)), 0);
}

TEST(SyncmlAgentTables, LocalLuidWrapsToOneAndSkipsLuidsInUse) {
  AgentRig rig;
  // Category 3 owns the eight bytes from offset 16: the entry count in the first four, the last
  // local LUID in the next four, low byte first.
  uint8_t counters[32] = {};
  counters[16 + 4] = 0xFE;  // tasks: last local LUID 0x0FFFFFFE
  counters[16 + 5] = 0xFF;
  counters[16 + 6] = 0xFF;
  counters[16 + 7] = 0x0F;
  ASSERT_EQ(smldsFileWrite(SYNCML_FILE_DB_INFO, -1, counters, sizeof(counters)), MXC_OK);
  EXPECT_EQ(smldsUpdateNextLocalLuid(3), 0x0FFFFFFFu);
  // LUID 1 is still held by an item: the counter passes it.
  int32_t i = smldsUpdateFindEmptyMapTableIndex(3);
  ASSERT_EQ(i, 0);
  smldsUpdateSaveMapInfo(3, 0, 1, 500, 0, SMLDS_MAP_PHONE_ADD);
  // The counter stood at 0x0FFFFFFF, so the next value wraps to 1. That is taken by the item just
  // saved, which leaves 2.
  EXPECT_EQ(smldsUpdateNextLocalLuid(3), 2u);
  uint8_t stored[8];
  ASSERT_EQ(smldsFileRead(SYNCML_FILE_DB_INFO, 16, stored, 8), MXC_OK);
  EXPECT_EQ(stored[0], 1);  // one entry held
  EXPECT_EQ(stored[4], 2);  // last local LUID
}

TEST(SyncmlAgentTables, UpdateAndNotifyEntriesCancelWhicheverComesFirst) {
  AgentRig rig;
  ASSERT_NE(smldsGlobalCreateWorkSpace(static_cast<SyncProfile*>(calloc(1, sizeof(SyncProfile)))),
            nullptr);
  WorkSpace* ws = smldsGlobalGetWorkSpace();
  // Equal keys on the two lists remove each other, here with the update first. The second half of
  // the test has the notify entry first.
  smldsUpdateSaveUpdateList(0, 1, 42, 0);
  smldsUpdateSaveNotifyList(0, 1, 42, 0);
  EXPECT_EQ(mxcListGetCount(ws->updateList), 0u);
  EXPECT_EQ(mxcListGetCount(ws->notifyList), 0u);
  smldsUpdateSaveNotifyList(1, 2, 7, 1);
  smldsUpdateSaveUpdateList(1, 2, 7, 0);  // another category: no match
  EXPECT_EQ(mxcListGetCount(ws->notifyList), 1u);
  EXPECT_EQ(mxcListGetCount(ws->updateList), 1u);
  // This matches the waiting notify entry in all four values and is not stored itself. The update
  // left over is the one of category 0.
  smldsUpdateSaveUpdateList(1, 2, 7, 1);
  EXPECT_EQ(mxcListGetCount(ws->notifyList), 0u);
  EXPECT_EQ(mxcListGetCount(ws->updateList), 1u);
  smldsGlobalDeleteWorkSpace();
  smldsGlobalDeleteWorkSpace();  // twice is harmless
}

namespace {
// The workspace is global, so each caller has to end with smldsGlobalDeleteWorkSpace before it
// builds another.
WorkSpace* bareWorkspace(uint32_t maxMsgSize) {
  auto* p = static_cast<SyncProfile*>(calloc(1, sizeof(SyncProfile)));
  p->bytes[SP_VERSION] = 3;
  WorkSpace* ws = smldsGlobalCreateWorkSpace(p);
  ws->maxMsgSize = maxMsgSize;
  return ws;
}
Item* itemOf(size_t n) {
  auto* it = static_cast<Item*>(calloc(1, sizeof(Item)));
  // The extra byte keeps the data zero-terminated and gives a real buffer for n = 0 too. The
  // caller releases the whole item with mxcWbxmlDeleteItem.
  auto* pc = static_cast<Pcdata*>(calloc(1, sizeof(Pcdata)));
  pc->kind = MXC_PCDATA_OPAQUE;
  pc->data = static_cast<char*>(calloc(n + 1, 1));
  memset(pc->data, 'a', n);
  pc->length = static_cast<uint32_t>(n);
  it->data = pc;
  return it;
}
}  // namespace

TEST(SyncmlAgentTables, SplitNeedsAtLeast1024FreeBytes) {
  AgentRig rig;
  const uint32_t max = 7168;
  const uint32_t base = max - kSmldsSizeReserve;  // free = base - size
  // The 1024 minimum matters when the object does not fit: 3000 bytes go whole into exactly 3000
  // free, but 10000 bytes with 1023 free send nothing.
  const struct {
    const char* name;
    size_t length;
    uint32_t free;
    int result;
    uint32_t sent;
  } rows[] = {
      {"fits", 3000, 3000, SMLDS_SPLIT_WHOLE, 3000},
      {"1024 free", 10000, 1024, SMLDS_SPLIT_FIRST, 1024},
      {"1023 free", 10000, 1023, SMLDS_SPLIT_NO_ROOM, 0},
      {"no room at all", 10000, 0, SMLDS_SPLIT_NO_ROOM, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    WorkSpace* ws = bareWorkspace(max);
    Item* it = itemOf(r.length);
    EXPECT_EQ(smldsBuildSplitItem(ws, it, base - r.free), r.result);
    if (r.result != SMLDS_SPLIT_NO_ROOM) {
      EXPECT_EQ(it->data->length, r.sent);
      EXPECT_EQ(it->moreData, r.result == SMLDS_SPLIT_FIRST ? 1u : 0u);
    }
    mxcWbxmlDeleteItem(it);
    // A split leaves an open object in the workspace, so the next row needs a new one.
    smldsGlobalDeleteWorkSpace();
  }
  // An open object: middle chunks of the free room, then the rest; never below 1024.
  WorkSpace* ws = bareWorkspace(max);
  Item* it = itemOf(10000);
  // Of 10000 bytes the first chunk takes 4000 and leaves 6000 in the workspace. The middle chunk
  // takes 3000, and the last 3000 fit exactly.
  ASSERT_EQ(smldsBuildSplitItem(ws, it, base - 4000), SMLDS_SPLIT_FIRST);
  mxcWbxmlDeleteItem(it);
  // Later chunks are filled in from the workspace, so an empty item is enough.
  it = itemOf(0);
  // The refusal uses up nothing: the next two chunks still add up to the 6000 bytes left.
  EXPECT_EQ(smldsBuildSplitItem(ws, it, base - 1000), SMLDS_SPLIT_NO_ROOM);
  EXPECT_EQ(smldsBuildSplitItem(ws, it, base - 3000), SMLDS_SPLIT_MIDDLE);
  EXPECT_EQ(it->data->length, 3000u);
  EXPECT_EQ(smldsBuildSplitItem(ws, it, base - 3000), SMLDS_SPLIT_LAST);
  EXPECT_EQ(it->data->length, 3000u);
  EXPECT_EQ(it->moreData, 1u);  // the flag is the builder's to clear on a fresh item
  EXPECT_EQ(ws->outLargeObject, 0u);
  mxcWbxmlDeleteItem(it);
  smldsGlobalDeleteWorkSpace();
}

TEST(SyncmlAgentTables, FinalRule) {
  AgentRig rig;
  // State 1 needs a suspend or a finished client sync; state 2 needs the server's final, and a
  // finished client sync does not replace it. States 0, 3 and 4 are final with no flag set.
  const struct {
    uint8_t state;
    uint32_t suspend, done, serverFinal, final;
  } rows[] = {
      {0, 0, 0, 0, 1}, {1, 0, 0, 0, 0}, {1, 1, 0, 0, 1}, {1, 0, 1, 0, 1},
      {2, 0, 1, 0, 0}, {2, 0, 0, 1, 1}, {3, 0, 0, 0, 1}, {4, 0, 0, 0, 1},
  };
  for (const auto& r : rows) {
    WorkSpace* ws = bareWorkspace(7168);
    auto* db = static_cast<SyncDBInfo*>(calloc(1, sizeof(SyncDBInfo)));
    db->clientSyncDone = r.done;
    mxcListAppend(ws->databases, db);
    ws->packageState = r.state;
    ws->suspend = r.suspend;
    ws->serverFinal = r.serverFinal;
    // Starting at 1 makes the rows that expect 0 prove that the flag is cleared.
    uint32_t flag = 1;
    smldsBuildCheckFinal(ws, &flag);
    EXPECT_EQ(flag, r.final) << "state " << int(r.state) << " suspend " << r.suspend << " done "
                             << r.done << " server final " << r.serverFinal;
    smldsGlobalDeleteWorkSpace();
  }
}
