// The map table's store and the change reconciliation with the data service, and the
// message limits that the table's changes run into.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>

#include "agent_rig.h"
#include "syncml_build.h"
#include "syncml_rig.h"
#include "syncml_update.h"

namespace {

// Reads through the rig's tree, so a test sees the bytes the agent really wrote, not its cached
// table.
std::string fileBytes(AgentRig& rig, const char* name) {
  return rig.tree.read_file(std::string("/data/Syncml/") + name);
}

// Counts the entries where profile slot p has exactly this mark. The tests below read 1 as a
// pending Add and 2 as a pending Replace. Entries with local LUID 0 hold no item, so whatever
// marks they carry are left out.
uint32_t pendingMarks(uint8_t dbType, uint8_t p, uint8_t mark) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < smldsUpdateGetMapSize(dbType); ++i) {
    SyncMapEntry e;
    smldsUpdateReadMapEntry(dbType, i, &e);
    n += e.localLuid != 0 && e.changeMark[p] == mark;
  }
  return n;
}

// Unlike pendingMarks, this doesn't look at the local LUID: an entry counts as soon as slot p has
// a delete mark.
uint32_t pendingDeletes(uint8_t dbType, uint8_t p) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < smldsUpdateGetMapSize(dbType); ++i) {
    SyncMapEntry e;
    smldsUpdateReadMapEntry(dbType, i, &e);
    n += e.deleteMark[p] != 0;
  }
  return n;
}

}  // namespace

TEST(SyncmlAgentMap, EntriesLiveAtTheirOffsetsAndSurviveARestart) {
  AgentRig rig;
  for (uint32_t k = 0; k < 3; ++k) {
    // The free index grows with the table: 0, 1, 2. Entry k therefore gets local LUID k + 1 and
    // PIM id 100 + k, which the lookups below rely on.
    int32_t i = smldsUpdateFindEmptyMapTableIndex(1);
    ASSERT_EQ(i, static_cast<int32_t>(k));
    smldsUpdateSaveMapInfo(1, 0, smldsUpdateNextLocalLuid(1), 100 + k, k, SMLDS_MAP_PHONE_ADD);
  }
  std::string raw = fileBytes(rig, "SyncMLMap1.dat");
  // The file is nothing but packed entries, so entry i starts at i * kSyncMapEntrySize. The third
  // one must unpack to local LUID 3 and PIM id 102.
  ASSERT_EQ(raw.size(), 3 * kSyncMapEntrySize);
  SyncMapEntry e{};
  smldsUpdateUnpackEntry(reinterpret_cast<const uint8_t*>(raw.data()) + 2 * kSyncMapEntrySize, &e);
  EXPECT_EQ(e.localLuid, 3u);
  EXPECT_EQ(e.pimLuid, 102u);
  struct stat st{};
  ASSERT_EQ(::stat((rig.tree.root() + "/data/Syncml/SyncMLMap1.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string counters = fileBytes(rig, "SyncML8.dat");
  ASSERT_GE(counters.size(), 8u);
  EXPECT_EQ(counters[0], 3);

  smldsUpdateResetCache();  // as a new process would
  // With the cache gone, these answers can come only from the files. The LUID counter also goes on
  // at 4, since restarting at 1 would give two items the same LUID.
  EXPECT_EQ(smldsUpdateGetMapSize(1), 3u);
  EXPECT_EQ(smldsUpdateFindMapIndexByLocalLuid(1, 2), 1);
  EXPECT_EQ(smldsUpdateFindMapIndexByPimDBLuid(1, 102, 0), 2);
  EXPECT_EQ(smldsUpdateFindMapIndexByLocalLuid(1, 99), -1);
  EXPECT_EQ(smldsUpdateNextLocalLuid(1), 4u);
  // A deleted item's entry keeps its pending Delete and is not handed out again.
  ASSERT_NE(smldsGlobalCreateWorkSpace(static_cast<SyncProfile*>(calloc(1, sizeof(SyncProfile)))), nullptr);
  // (An item no profile has received yet needs no Delete: its entry is free at once.)
  smldsUpdateSaveMapInfo(1, 0, 0, 0, 1, SMLDS_MAP_PHONE_DELETE);
  EXPECT_EQ(smldsUpdateFindEmptyMapTableIndex(1), 1);
  smldsUpdateReadMapEntry(1, 0, &e);
  // Clearing the change marks makes entry 0 look received by every profile, so the Delete that
  // follows has to be kept for them.
  memset(e.changeMark, 0, sizeof(e.changeMark));
  smldsUpdateWriteMapEntry(1, 0, &e);
  smldsUpdateSaveMapInfo(1, 0, 0, 0, 0, SMLDS_MAP_PHONE_DELETE);
  EXPECT_EQ(smldsUpdateFindEmptyMapTableIndex(1), 1);
  // Index 1 is filled again while index 0 is held by its Delete, so the next free index is 3, past
  // the end of the table.
  smldsUpdateSaveMapInfo(1, 0, 9, 109, 1, SMLDS_MAP_PHONE_ADD);
  EXPECT_EQ(smldsUpdateFindEmptyMapTableIndex(1), 3);
  smldsUpdateMapDeleteDone(1, 0);  // profile slot 0 took it; others still wait
  EXPECT_EQ(pendingDeletes(1, 0), 0u);
  EXPECT_EQ(pendingDeletes(1, 2), 1u);
}

TEST(SyncmlAgentMap, ReconcileFindsAddedChangedAndDeletedItems) {
  AgentRig rig;
  ASSERT_NE(smldsGlobalCreateWorkSpace(static_cast<SyncProfile*>(calloc(1, sizeof(SyncProfile)))), nullptr);
  uint32_t a = rig.pim.put(1, "A"), b = rig.pim.put(1, "B"), c = rig.pim.put(1, "C");
  ASSERT_EQ(smldsUpdateReconcile(1), 0);
  EXPECT_EQ(smldsUpdateGetMapSize(1), 3u);
  EXPECT_EQ(pendingMarks(1, 0, 1), 3u);
  // The server took them all.
  for (uint32_t i = 0; i < 3; ++i) smldsUpdateMapAddDone(1, i);
  ASSERT_EQ(smldsUpdateReconcile(1), 0);
  EXPECT_EQ(pendingMarks(1, 0, 1) + pendingMarks(1, 0, 2) + pendingDeletes(1, 0), 0u);

  // Editing the rig's store directly stands for the user's changes: B is altered, C removed and D
  // added behind the agent's back, and A stays as it was.
  rig.pim.db[1][b] = "B2";
  rig.pim.db[1].erase(c);
  uint32_t d = rig.pim.put(1, "D");
  ASSERT_EQ(smldsUpdateReconcile(1), 0);
  EXPECT_EQ(pendingMarks(1, 0, 2), 1u);
  EXPECT_EQ(pendingMarks(1, 0, 1), 1u);
  EXPECT_EQ(pendingDeletes(1, 0), 1u);
  EXPECT_GE(smldsUpdateFindMapIndexByPimDBLuid(1, d, 0), 0);
  EXPECT_EQ(smldsUpdateFindMapIndexByPimDBLuid(1, c, 0), -1);
  EXPECT_GE(smldsUpdateFindMapIndexByPimDBLuid(1, a, 0), 0);
  // A failing id list changes nothing.
  rig.pim.idListResult = 2;
  // The store is emptied as well. If the failed list were taken for an empty one, the remaining
  // items would be marked deleted too; the count must stay at C's single Delete.
  rig.pim.db[1].clear();
  EXPECT_EQ(smldsUpdateReconcile(1), 2);
  EXPECT_EQ(pendingDeletes(1, 0), 1u);
}

namespace {

std::string hdr(int ref) {
  return "<Status><CmdID>1</CmdID><MsgRef>" + std::to_string(ref) +
         "</MsgRef><CmdRef>0</CmdRef><Cmd>SyncHdr</Cmd><Data>200</Data></Status>";
}
const std::string kAlert =
    "<Alert><CmdID>2</CmdID><Data>201</Data><Item><Target><LocURI>./Phonebook</LocURI></Target>"
    "<Source><LocURI>card</LocURI></Source></Item></Alert>";

std::string cmdIdOfFirstAdd(const std::string& x) {
  size_t at = x.find("<Add><CmdID>");
  if (at == std::string::npos) return "";
  // Skips the 12 characters of the search text, so at stands on the first digit of the id.
  at += 12;
  return x.substr(at, x.find('<', at) - at);
}

size_t count(const std::string& text, const std::string& needle) { return countOf(text, needle); }

}  // namespace

// The 50th change command goes into the next message, and after "420" no Add follows.
TEST(SyncmlAgentMap, FiftyCommandLimitAndDeviceFull) {
  AgentRig rig;
  // Sixty small contacts exceed the command limit, not the message size: 49 fit beside the Sync
  // and 11 are left over.
  for (int i = 0; i < 60; ++i) rig.pim.put(1, "BEGIN:VCARD\r\nN:P" + std::to_string(i) + "\r\nEND:VCARD\r\n");
  ProfileSpec spec;
  spec.db[1] = {1, 3, "card", ""};
  rig.writeProfile(0, makeProfile(spec));
  ASSERT_FALSE(rig.start(0).empty());
  std::string m = rig.xml(rig.exchange(serverMessage(3, 1, hdr(1) + kAlert)));
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(count(m, "<Add>"), 49u);  // with the Sync, 50 commands
  EXPECT_EQ(m.find("<Final"), std::string::npos);
  std::string first = cmdIdOfFirstAdd(m);
  // The server's store is full.
  std::string full = hdr(2) + "<Status><CmdID>2</CmdID><MsgRef>2</MsgRef><CmdRef>" + first +
                     "</CmdRef><Cmd>Add</Cmd><Data>420</Data></Status>";
  m = rig.xml(rig.exchange(serverMessage(3, 2, full, false)));
  ASSERT_FALSE(m.empty());
  // One refused Add is enough: the 11 contacts still waiting are dropped and the client closes its
  // package.
  EXPECT_EQ(count(m, "<Add>"), 0u) << m;
  EXPECT_NE(m.find("<Final"), std::string::npos);
}
