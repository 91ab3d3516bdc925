/*
 * Links each database's phone item ids (pimLuid) to the local LUIDs used in sync, and marks per
 * profile which Adds, Replaces and Deletes are still due. A table is loaded on first use through
 * table(); later entry changes go through smldsUpdateWriteMapEntry, which keeps memory, indexes
 * and file in step, while smldsUpdateApplyType decides how an event alters the marks. Events come
 * from phone notifications, from sync results, or from smldsUpdateReconcile, which compares the
 * table with the database. Notifications that arrive during a sync wait in the workspace's
 * notifyList until smldsUpdateSaveNotifyMapTable replays them. smldsUpdateSyncInit prepares the
 * marks and counts for one profile at the start of a sync.
 */
#include "syncml_update.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mxc_file.h"
#include "mxc_log.h"
#include "mxc_md5.h"
#include "platform_path.h"
#include "syncml_log.h"

namespace {

using Digest = std::array<uint8_t, 16>;

// One database's table: the in-memory copy, its indexes and the open files.
struct Table {
  bool loaded = false;
  // Last number handed out by smldsUpdateNextLocalLuid, without the category bits that a caller
  // may add to it.
  uint32_t lastLuid = 0;
  std::vector<SyncMapEntry> entries;  // size = the map-table size of store file 8
  // MD5 of each item's text at the same index as in entries, so both vectors must grow together.
  std::vector<Digest> digests;
  // Both maps lead to an index in entries. Empty entries (localLuid 0) are left out, and of two
  // entries with the same key the lower index is kept.
  std::unordered_map<uint32_t, uint32_t> byLocal;
  std::unordered_map<uint64_t, uint32_t> byPim;
  // -1 means not open; the table then lives in memory alone and smldsUpdateWriteMapEntry returns
  // false.
  int fd = -1;
  int digestFd = -1;
};

// Indexed by dbType - 1, since database types start at 1.
Table g_tables[kSmldsDbCount];

// Fixed little-endian order keeps the files independent of the processor: 0x01020304 is stored as
// 04 03 02 01.
void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The bytes are widened to uint32_t before shifting, because a byte of 0x80 or more shifted left
// by 24 would not fit a signed int.
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool validType(uint8_t dbType) { return dbType >= 1 && dbType <= kSmldsDbCount; }

// Joins the phone id with the category, the top four bits of the local LUID, so that one phone id
// can exist once per category. For pimLuid 5 and localLuid 0x10000003 the key is 5 << 4 | 1 =
// 0x51.
uint64_t pimKey(uint32_t pimLuid, uint32_t localLuid) {
  return static_cast<uint64_t>(pimLuid) << 4 | (localLuid >> 28);
}

// Must run while the entry still holds its old ids, as the keys are computed from them. The index
// comparison protects a key that belongs to another entry with the same id.
void unindex(Table& t, uint32_t index) {
  const SyncMapEntry& e = t.entries[index];
  if (e.localLuid == 0) return;
  auto l = t.byLocal.find(e.localLuid);
  if (l != t.byLocal.end() && l->second == index) t.byLocal.erase(l);
  auto p = t.byPim.find(pimKey(e.pimLuid, e.localLuid));
  if (p != t.byPim.end() && p->second == index) t.byPim.erase(p);
}

// A second entry with the same key takes over only if its index is lower, so a lookup gives the
// same answer as a search from the start of the table.
void index(Table& t, uint32_t i) {
  const SyncMapEntry& e = t.entries[i];
  if (e.localLuid == 0) return;
  auto l = t.byLocal.emplace(e.localLuid, i);
  if (!l.second && i < l.first->second) l.first->second = i;
  auto p = t.byPim.emplace(pimKey(e.pimLuid, e.localLuid), i);
  if (!p.second && i < p.first->second) p.first->second = i;
}

// Opens the entry file or the digest file of a database, creating it when absent. Returns -1 when
// the path check or the open fails.
int openFile(uint8_t dbType, bool digests) {
  char path[64];
  smldsUpdateTablePath(dbType, digests, path, sizeof(path));
  char mapped[4096];
  if (!mxcFileCheckPath(path, kMxcStoreFolder, mapped, sizeof(mapped))) return -1;
  std::string folder = platform_path(kMxcStoreFolder);
  ::mkdir(folder.c_str(), 0700);
  // The tables tell which items exist on the phone: owner-only, never through a link.
  int fd = ::open(mapped, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) MXC_LOG("ERROR : map table %s open errno=%d", path, errno);
  return fd;
}

// Continues after short reads and interrupted calls. Reaching the end of the file before n bytes
// counts as failure, so callers limit n to the file size first.
bool preadAll(int fd, void* buf, size_t n, off_t off) {
  auto* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    ssize_t r = ::pread(fd, p, n, off);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
    off += r;
  }
  return true;
}

bool pwriteAll(int fd, const void* buf, size_t n, off_t off) {
  auto* p = static_cast<const uint8_t*>(buf);
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    off += w;
  }
  return true;
}

// Store file 8: u32 size, u32 last local LUID per database type.
bool readCounters(uint8_t dbType, uint32_t* size, uint32_t* last) {
  // Each type has eight bytes at (dbType - 1) * 8, so type 2 starts at offset 8.
  uint8_t b[8] = {};
  if (smldsFileRead(SYNCML_FILE_DB_INFO, (dbType - 1) * 8, b, 8) != MXC_OK) return false;
  *size = get32(b);
  *last = get32(b + 4);
  return true;
}

bool writeCounters(uint8_t dbType, uint32_t size, uint32_t last) {
  uint8_t b[8];
  put32(b, size);
  put32(b + 4, last);
  return smldsFileWrite(SYNCML_FILE_DB_INFO, (dbType - 1) * 8, b, 8) == MXC_OK;
}

// Returns the table of a type, loading it on the first call, or nullptr for an invalid type. The
// size comes from the stored counters and not from the file length; entries that the file does not
// reach stay zero, which means empty.
Table* table(uint8_t dbType) {
  if (!validType(dbType)) return nullptr;
  Table& t = g_tables[dbType - 1];
  if (t.loaded) return &t;
  uint32_t size = 0, last = 0;
  // Without readable counters the table starts empty and LUID numbering starts again at 1.
  if (!readCounters(dbType, &size, &last)) size = last = 0;
  if (size > kSyncMapCapacity) size = kSyncMapCapacity;
  t.lastLuid = last;
  t.fd = openFile(dbType, false);
  t.digestFd = openFile(dbType, true);
  t.entries.assign(size, SyncMapEntry{});
  t.digests.assign(size, Digest{});
  if (t.fd >= 0 && size > 0) {
    std::vector<uint8_t> raw(static_cast<size_t>(size) * kSyncMapEntrySize);
    struct stat st;
    size_t have = ::fstat(t.fd, &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    // Rounds down to whole entries, so a partly written last record is not unpacked.
    size_t n = std::min(have, raw.size()) / kSyncMapEntrySize * kSyncMapEntrySize;
    if (n > 0 && preadAll(t.fd, raw.data(), n, 0))
      for (size_t i = 0; i < n / kSyncMapEntrySize; ++i)
        smldsUpdateUnpackEntry(raw.data() + i * kSyncMapEntrySize, &t.entries[i]);
  }
  if (t.digestFd >= 0 && size > 0) {
    struct stat st;
    size_t have = ::fstat(t.digestFd, &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    // Digests are 16 bytes each: a 40-byte file yields two, and the remaining entries keep an
    // all-zero digest.
    size_t n = std::min<size_t>(have / 16, size);
    if (n > 0) preadAll(t.digestFd, t.digests.data(), n * 16, 0);
  }
  // The indexes are not stored, so they are rebuilt once all entries are in memory.
  for (uint32_t i = 0; i < size; ++i) index(t, i);
  t.loaded = true;
  return &t;
}

WorkSpace* workspaceOrLog() {
  WorkSpace* ws = smldsGlobalGetWorkSpace();
  if (ws == nullptr) MXC_LOG("ERROR : ptWorkSpace is NULL");
  return ws;
}

// Lets a changed text be noticed without keeping the text itself.
Digest digestOf(const void* text, uint32_t length) {
  MxcMd5Context c;
  mxcMd5Init(&c);
  mxcMd5Update(&c, text, length);
  Digest d;
  mxcMd5Final(d.data(), &c);
  return d;
}

// The counter value may have been stored plain or with either set of calendar category bits, so
// all three forms are looked up.
bool luidInUse(const Table& t, uint32_t luid) {
  return t.byLocal.count(luid) || t.byLocal.count(luid | 0x10000000u) ||
         t.byLocal.count(luid | 0xF0000000u);
}

}  // namespace

// Layout: local LUID at 0, phone id at 4, delete marks from 8, change marks from 32, parent LUID
// at 40. smldsUpdateUnpackEntry must mirror it, and existing files depend on these offsets. The
// memset gives unused bytes a defined value.
void smldsUpdatePackEntry(const SyncMapEntry* e, uint8_t out[kSyncMapEntrySize]) {
  std::memset(out, 0, kSyncMapEntrySize);
  put32(out, e->localLuid);
  put32(out + 4, e->pimLuid);
  for (uint32_t i = 0; i < kSyncMapProfiles; ++i) put32(out + 8 + 4 * i, e->deleteMark[i]);
  std::memcpy(out + 32, e->changeMark, kSyncMapProfiles);
  put32(out + 40, e->parentLuid);
}

void smldsUpdateUnpackEntry(const uint8_t in[kSyncMapEntrySize], SyncMapEntry* e) {
  e->localLuid = get32(in);
  e->pimLuid = get32(in + 4);
  for (uint32_t i = 0; i < kSyncMapProfiles; ++i) e->deleteMark[i] = get32(in + 8 + 4 * i);
  std::memcpy(e->changeMark, in + 32, kSyncMapProfiles);
  e->parentLuid = get32(in + 40);
}

void smldsUpdateTablePath(uint8_t dbType, bool digests, char* out, uint32_t size) {
  std::snprintf(out, size, "/data/Syncml/SyncMLMap%u.%s", static_cast<unsigned>(dbType),
                digests ? "md5" : "dat");
}

// Applies one event to an entry in memory; the caller stores it if the result is true. For each
// profile, changeMark is 0 when nothing is due, 1 when an Add is due and 2 when a Replace is due.
// A nonzero deleteMark is the LUID of an item whose Delete is due, and it outlives the item's ids.
// False means the event does not fit the entry, such as an add to an occupied one.
bool smldsUpdateApplyType(SyncMapEntry* e, uint8_t type, uint8_t p, uint32_t localLuid,
                          uint32_t pimLuid, uint32_t parentLuid) {
  // Types below SMLDS_MAP_DELETE_DONE are phone events that concern all profiles and ignore p;
  // from there on p is used as an array index.
  if (p >= kSyncMapProfiles && type >= SMLDS_MAP_DELETE_DONE) return false;
  auto setIds = [&] {
    e->localLuid = localLuid;
    e->pimLuid = pimLuid;
    e->parentLuid = parentLuid;
  };
  auto clearIds = [&] { e->localLuid = e->pimLuid = e->parentLuid = 0; };
  // Example with LUID 9 and change marks 0, 1, 2: the first and third profiles get deleteMark 9,
  // the second gets none because its Add was still due. The marks must be set before clearIds,
  // which wipes the LUID they copy.
  auto phoneDelete = [&](int except) {
    for (int s = 0; s < static_cast<int>(kSyncMapProfiles); ++s) {
      if (s == except) continue;
      // An item the profile never received needs no Delete.
      if (e->changeMark[s] == 0 || e->changeMark[s] == 2) e->deleteMark[s] = e->localLuid;
    }
    std::memset(e->changeMark, 0, sizeof(e->changeMark));
    clearIds();
  };
  switch (type) {
    case SMLDS_MAP_PHONE_ADD:
      if (e->localLuid != 0) return false;
      std::memset(e->changeMark, 1, sizeof(e->changeMark));
      setIds();
      return true;
    case SMLDS_MAP_PHONE_REPLACE:
      if (e->localLuid == 0) return false;
      // A profile whose Add is still due keeps mark 1, since it does not have the item yet and a
      // Replace would refer to something unknown to it.
      for (uint8_t& m : e->changeMark)
        if (m == 0) m = 2;
      return true;
    case SMLDS_MAP_PHONE_DELETE:
      if (e->localLuid == 0) return false;
      phoneDelete(-1);
      return true;
    case SMLDS_MAP_DELETE_DONE:
      e->deleteMark[p] = 0;
      return true;
    case SMLDS_MAP_ADD_DONE:
      // Only the matching mark is cleared, so finishing an Add does not drop a Replace that is
      // due, and the other way round below.
      if (e->changeMark[p] == 1) e->changeMark[p] = 0;
      return true;
    case SMLDS_MAP_REPLACE_DONE:
      if (e->changeMark[p] == 2) e->changeMark[p] = 0;
      return true;
    case SMLDS_MAP_SYNC_ADD:
      if (e->localLuid != 0) return false;
      // The profile that sent the item already has it; the others get an Add.
      for (uint32_t s = 0; s < kSyncMapProfiles; ++s) e->changeMark[s] = s == p ? 0 : 1;
      setIds();
      return true;
    case SMLDS_MAP_SYNC_REPLACE:
      if (e->localLuid == 0) return false;
      // The sending profile's own mark is left as it is. Of the others, those with nothing due now
      // need a Replace, while a due Add or Replace stands.
      for (uint32_t s = 0; s < kSyncMapProfiles; ++s)
        if (s != p && e->changeMark[s] == 0) e->changeMark[s] = 2;
      return true;
    case SMLDS_MAP_SYNC_DELETE:
      if (e->localLuid == 0) return false;
      // The sending profile is passed as the exception, so it is not asked to delete what it has
      // just deleted itself.
      phoneDelete(p);
      return true;
    default:
      return false;
  }
}

uint32_t smldsUpdateGetMapSize(uint8_t dbType) {
  Table* t = table(dbType);
  return t ? static_cast<uint32_t>(t->entries.size()) : 0;
}

// Returns the next free number, or 0 for an invalid type. Zero marks an empty entry, so after
// kSyncLocalLuidMax the count restarts at 1. If the last number was 7 and 8 is in use with or
// without category bits, the result is 9. The result carries no category bits.
uint32_t smldsUpdateNextLocalLuid(uint8_t dbType) {
  SYNCML_TRACE();
  Table* t = table(dbType);
  if (t == nullptr) return 0;
  uint32_t last = t->lastLuid;
  // After a wrap the counter meets LUIDs still in use: those are skipped.
  for (uint32_t tries = 0; tries <= kSyncLocalLuidMax; ++tries) {
    last = last >= kSyncLocalLuidMax ? 1 : last + 1;
    if (!luidInUse(*t, last)) break;
  }
  if (writeCounters(dbType, static_cast<uint32_t>(t->entries.size()), last)) t->lastLuid = last;
  return last;
}

// An empty table gives first 0 and last 0, the same as a table with one entry, so callers must
// check size before looping. Five entries give 0, 4 and 5.
void smldsUpdateGetMapRange(uint8_t dbType, uint32_t* first, uint32_t* last, uint32_t* size) {
  uint32_t n = smldsUpdateGetMapSize(dbType);
  if (first) *first = 0;
  if (last) *last = n ? n - 1 : 0;
  if (size) *size = n;
}

// The output is zeroed even on failure, so a caller that ignores the result sees an empty entry.
bool smldsUpdateReadMapEntry(uint8_t dbType, uint32_t i, SyncMapEntry* entry) {
  Table* t = table(dbType);
  *entry = SyncMapEntry{};
  if (t == nullptr || i >= t->entries.size()) return false;
  *entry = t->entries[i];
  return true;
}

// Memory and indexes are updated before the file, so a false result after a failed write still
// leaves the new value in effect until the cache is reset.
bool smldsUpdateWriteMapEntry(uint8_t dbType, uint32_t i, const SyncMapEntry* entry) {
  Table* t = table(dbType);
  if (t == nullptr || i >= t->entries.size()) return false;
  // The old keys have to go before the entry is overwritten, and the new ones are added after it.
  unindex(*t, i);
  t->entries[i] = *entry;
  index(*t, i);
  if (t->fd < 0) return false;
  uint8_t raw[kSyncMapEntrySize];
  smldsUpdatePackEntry(entry, raw);
  if (!pwriteAll(t->fd, raw, sizeof(raw), static_cast<off_t>(i) * kSyncMapEntrySize)) {
    MXC_LOG("ERROR : map table write failed. nDBType = %d, index = %u", dbType, i);
    return false;
  }
  return true;
}

// Returns the first reusable entry, or adds one at the end; -1 means the table is full or the new
// size could not be stored.
int32_t smldsUpdateFindEmptyMapTableIndex(uint8_t dbType) {
  SYNCML_TRACE();
  Table* t = table(dbType);
  if (t == nullptr) return -1;
  for (uint32_t i = 0; i < t->entries.size(); ++i) {
    const SyncMapEntry& e = t->entries[i];
    if (e.localLuid != 0) continue;
    bool pending = false;
    // A deleted item still holds the LUID of each Delete that is due. Reusing the entry now would
    // mix those Deletes with another item's marks.
    for (uint32_t d : e.deleteMark) pending |= d != 0;
    if (!pending) return static_cast<int32_t>(i);
  }
  // A full table grows by one entry.
  uint32_t n = static_cast<uint32_t>(t->entries.size());
  // The stored size is raised first because loading reads only that many entries. Should the entry
  // itself not reach the file, it loads as empty.
  if (n >= kSyncMapCapacity || !writeCounters(dbType, n + 1, t->lastLuid)) {
    MXC_LOG("ERROR : DB(%d) is Full Data", dbType);
    return -1;
  }
  t->entries.push_back(SyncMapEntry{});
  t->digests.push_back(Digest{});
  SyncMapEntry zero{};
  smldsUpdateWriteMapEntry(dbType, n, &zero);
  return static_cast<int32_t>(n);
}

int32_t smldsUpdateFindMapIndexByLocalLuid(uint8_t dbType, uint32_t localLuid) {
  Table* t = table(dbType);
  if (t != nullptr && localLuid != 0) {
    auto it = t->byLocal.find(localLuid);
    if (it != t->byLocal.end()) return static_cast<int32_t>(it->second);
  }
  MXC_LOG("ERROR : not found item. nDBType = %d, nLocalLuid= %u", dbType, localLuid);
  return -1;
}

int32_t smldsUpdateFindMapIndexByPimDBLuid(uint8_t dbType, uint32_t pimLuid, uint8_t category) {
  Table* t = table(dbType);
  if (t != nullptr) {
    auto it = t->byPim.find(pimKey(pimLuid, smldsUpdateGetCategoryBits(dbType, category)));
    if (it != t->byPim.end()) return static_cast<int32_t>(it->second);
  }
  MXC_LOG("ERROR : not found item. nDBType = %d, nPimDBLuid= %x, nAdditionType=%d", dbType,
          pimLuid, category);
  return -1;
}

// Only calendar LUIDs carry a category, in their top four bits: 0x10000003 gives 1, 0xF0000003
// gives 2, anything else 0. smldsUpdateGetCategoryBits is the reverse.
uint8_t smldsUpdateGetCategory(uint8_t dbType, uint32_t localLuid) {
  if (dbType != SMLDS_DB_CALENDAR) return 0;
  uint32_t top = localLuid & 0xF0000000u;
  if (top == 0x10000000u) return 1;
  if (top == 0xF0000000u) return 2;
  return 0;
}

uint32_t smldsUpdateGetCategoryBits(uint8_t dbType, uint8_t category) {
  if (dbType != SMLDS_DB_CALENDAR) return 0;
  if (category == 1) return 0x10000000u;
  if (category == 2) return 0xF0000000u;
  return 0;
}

// Reads entry i, applies the event and writes it back if it fitted. The three ids matter only to
// the two add events; other callers pass zeros.
void smldsUpdateSaveMapInfo(uint8_t dbType, uint32_t parentLuid, uint32_t localLuid,
                            uint32_t pimLuid, uint32_t i, uint8_t updateType) {
  SYNCML_TRACE();
  SYNCML_LOG("nLocalLuid=%x, nPimDBLuid=%x, nTableIndex=%u, nUpdateType=%d", localLuid, pimLuid,
             i, updateType);
  uint8_t p = 0;
  // Phone events need no profile, so they are recorded even when there is no workspace.
  if (updateType >= SMLDS_MAP_DELETE_DONE) {
    WorkSpace* ws = workspaceOrLog();
    if (ws == nullptr) return;
    p = ws->profileIndex;
  }
  SyncMapEntry e;
  if (!smldsUpdateReadMapEntry(dbType, i, &e)) return;
  if (smldsUpdateApplyType(&e, updateType, p, localLuid, pimLuid, parentLuid))
    smldsUpdateWriteMapEntry(dbType, i, &e);
}

void smldsUpdateMapAddDone(uint8_t dbType, uint32_t i) {
  smldsUpdateSaveMapInfo(dbType, 0, 0, 0, i, SMLDS_MAP_ADD_DONE);
}
void smldsUpdateMapReplaceDone(uint8_t dbType, uint32_t i) {
  smldsUpdateSaveMapInfo(dbType, 0, 0, 0, i, SMLDS_MAP_REPLACE_DONE);
}
void smldsUpdateMapDeleteDone(uint8_t dbType, uint32_t i) {
  smldsUpdateSaveMapInfo(dbType, 0, 0, 0, i, SMLDS_MAP_DELETE_DONE);
}

// Should follow each text that is accepted as current; otherwise the next smldsUpdateReconcile
// sees a difference and marks a Replace.
void smldsUpdateSetDigest(uint8_t dbType, uint32_t i, const void* text, uint32_t length) {
  Table* t = table(dbType);
  if (t == nullptr || i >= t->digests.size()) return;
  t->digests[i] = digestOf(text, length);
  if (t->digestFd >= 0) pwriteAll(t->digestFd, t->digests[i].data(), 16, static_cast<off_t>(i) * 16);
}

bool smldsUpdateDigestEquals(uint8_t dbType, uint32_t i, const void* text, uint32_t length) {
  Table* t = table(dbType);
  if (t == nullptr || i >= t->digests.size()) return false;
  return t->digests[i] == digestOf(text, length);
}

// Finds changes by comparing the table with the database's id list. The first pass marks deleted
// and changed items, the second adds ids that have no entry. Returns 0 when done, 2 for an invalid
// type, or the error of the id list.
int smldsUpdateReconcile(uint8_t dbType) {
  SYNCML_TRACE();
  Table* t = table(dbType);
  if (t == nullptr) return 2;
  uint32_t* ids = nullptr;
  uint32_t count = 0;
  int rc = smldsDBGetIdList(dbType, &ids, &count);
  // Stops before touching any mark: an incomplete list would make existing items look deleted.
  if (rc != 0) {
    std::free(ids);
    MXC_LOG("smldsUpdateReconcile nDBType=%d id list ret=%d", dbType, rc);
    return rc;
  }
  std::unordered_set<uint32_t> present(ids, ids + count);
  std::unordered_set<uint32_t> mapped;
  uint32_t added = 0, replaced = 0, deleted = 0;
  WorkSpace* ws = smldsGlobalGetWorkSpace();
  for (uint32_t i = 0; i < t->entries.size(); ++i) {
    // Works on a copy, because smldsUpdateSaveMapInfo rewrites the entry in the table.
    SyncMapEntry e = t->entries[i];
    if (e.localLuid == 0) continue;
    // A second entry for an id already seen is also removed, so each phone id keeps only its
    // lowest entry.
    if (!present.count(e.pimLuid) || mapped.count(e.pimLuid)) {
      smldsUpdateSaveMapInfo(dbType, 0, 0, 0, i, SMLDS_MAP_PHONE_DELETE);
      ++deleted;
      continue;
    }
    mapped.insert(e.pimLuid);
    char* text = nullptr;
    uint32_t length = 0;
    // An item whose text cannot be read stays mapped and unmarked, with its old digest, so a later
    // run can compare it again.
    if (smldsDBGetItem(ws, dbType, e.pimLuid, &text, &length) == 0 && text != nullptr) {
      if (!smldsUpdateDigestEquals(dbType, i, text, length)) {
        smldsUpdateSaveMapInfo(dbType, 0, 0, 0, i, SMLDS_MAP_PHONE_REPLACE);
        smldsUpdateSetDigest(dbType, i, text, length);
        ++replaced;
      }
    }
    std::free(text);
  }
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t id = ids[k];
    // Skips ids that have an entry, and also repeats within the list itself.
    if (mapped.count(id)) continue;
    mapped.insert(id);
    int32_t i = smldsUpdateFindEmptyMapTableIndex(dbType);
    // The table has no room left; the remaining ids stay unmapped and are tried again by the next
    // run.
    if (i < 0) break;
    uint32_t luid = smldsUpdateNextLocalLuid(dbType);
    smldsUpdateSaveMapInfo(dbType, 0, luid, id, static_cast<uint32_t>(i), SMLDS_MAP_PHONE_ADD);
    char* text = nullptr;
    uint32_t length = 0;
    if (smldsDBGetItem(ws, dbType, id, &text, &length) == 0 && text != nullptr)
      smldsUpdateSetDigest(dbType, static_cast<uint32_t>(i), text, length);
    std::free(text);
    ++added;
  }
  std::free(ids);
  MXC_LOG("smldsUpdateReconcile nDBType=%d add=%u replace=%u delete=%u", dbType, added, replaced,
          deleted);
  return 0;
}

// Adds to the counts in db without resetting them; smldsUpdateSyncInit zeroes them first.
void smldsUpdateGetUpdateCount(SyncDBInfo* db, uint8_t p) {
  SYNCML_TRACE();
  Table* t = table(db->dbType);
  if (t == nullptr || p >= kSyncMapProfiles) return;
  for (const SyncMapEntry& e : t->entries) {
    // Tested before the empty check, because an entry with a due Delete no longer has a local
    // LUID.
    if (e.deleteMark[p] != 0) ++db->deleteCount;
    if (e.localLuid == 0) continue;
    if (e.changeMark[p] == 2) ++db->replaceCount;
    if (e.changeMark[p] == 1) ++db->addCount;
  }
  MXC_LOG("smldsUpdateGetUpdateCount : nUpdateDeleteItemCount =%u", db->deleteCount);
  MXC_LOG("smldsUpdateGetUpdateCount : nUpdateReplaceItemCount =%u", db->replaceCount);
  MXC_LOG("smldsUpdateGetUpdateCount : nUpdateAddItemCount =%u", db->addCount);
}

// Marks each existing item as an Add for profile p and drops its due Deletes, so that the whole
// database is offered again. Other profiles' marks are untouched.
void smldsUpdateClearUpdateAndGetAddCount(SyncDBInfo* db, uint8_t p) {
  SYNCML_TRACE();
  Table* t = table(db->dbType);
  if (t == nullptr || p >= kSyncMapProfiles) return;
  for (uint32_t i = 0; i < t->entries.size(); ++i) {
    SyncMapEntry e = t->entries[i];
    e.deleteMark[p] = 0;
    if (e.localLuid != 0) {
      e.changeMark[p] = 1;
      ++db->addCount;
    }
    smldsUpdateWriteMapEntry(db->dbType, i, &e);
  }
  MXC_LOG("smldsUpdateClearUpdateAndGetAddCount : nUpdateAddItemCount =%u", db->addCount);
}

// Empties the mapping after the database was cleared for profile p. Other profiles that hold the
// items get Deletes, while p ends with nothing due. The counts are only logged.
void smldsUpdateClearMapAndUpdate(SyncDBInfo* db, uint8_t p) {
  SYNCML_TRACE();
  Table* t = table(db->dbType);
  if (t == nullptr || p >= kSyncMapProfiles) return;
  for (uint32_t i = 0; i < t->entries.size(); ++i) {
    SyncMapEntry e = t->entries[i];
    if (e.localLuid == 0 && e.deleteMark[p] == 0) continue;
    // Must come before p's marks are reset, and is skipped for entries that hold nothing but a due
    // Delete.
    if (e.localLuid != 0) smldsUpdateApplyType(&e, SMLDS_MAP_SYNC_DELETE, p, 0, 0, 0);
    e.changeMark[p] = 0;
    e.deleteMark[p] = 0;
    smldsUpdateWriteMapEntry(db->dbType, i, &e);
  }
  MXC_LOG("smldsUpdateGetUpdateCount : nUpdateDeleteItemCount =%u", db->deleteCount);
  MXC_LOG("smldsUpdateGetUpdateCount : nUpdateReplaceItemCount =%u", db->replaceCount);
  MXC_LOG("smldsUpdateGetUpdateCount : nUpdateAddItemCount =%u", db->addCount);
}

// Sync types 2 and 4 count the marked changes, 3 and 5 turn all items into Adds, 6 leaves the
// counts at zero, and 7 clears the database and the mapping.
void smldsUpdateSyncInit(SyncDBInfo* db, uint8_t p) {
  SYNCML_TRACE();
  if (db == nullptr) return;
  db->addCount = db->replaceCount = db->deleteCount = 0;
  db->addCursor = db->replaceCursor = db->deleteCursor = 0;
  switch (db->syncType) {
    case 2:
    case 4:
      // Reconciling comes first so that changes made without a notification are marked before
      // counting.
      smldsUpdateReconcile(db->dbType);
      smldsUpdateGetUpdateCount(db, p);
      break;
    case 3:
    case 5:
      smldsUpdateReconcile(db->dbType);
      smldsUpdateClearUpdateAndGetAddCount(db, p);
      break;
    case 6:
      break;
    case 7:
      smldsDBDeleteAllItem(db->dbType, 1);
      smldsUpdateClearMapAndUpdate(db, p);
      break;
    default:
      MXC_LOG("ERROR : sync type undefine");
      break;
  }
  // Read last, because reconciling may have added entries to the table.
  db->mapSize = smldsUpdateGetMapSize(db->dbType);
}

namespace {

bool sameEntry(const SyncUpdateEntry* a, uint8_t kind, uint8_t dbType, uint32_t pimLuid,
               uint8_t category) {
  return a->kind == kind && a->dbType == dbType && a->pimLuid == pimLuid &&
         a->category == category;
}

// Removes an equal entry from cancel, else appends a new one to keep.
int saveList(ListInfo* cancel, ListInfo* keep, uint8_t kind, uint8_t dbType, uint32_t pimLuid,
             uint8_t category) {
  if (cancel != nullptr) {
    // A change reported through both lists cancels out whichever report comes first. All four
    // fields must match, and one call removes one entry.
    for (ListNode* n = cancel->first; n; n = n->next) {
      auto* e = static_cast<SyncUpdateEntry*>(n->element);
      if (sameEntry(e, kind, dbType, pimLuid, category)) {
        mxcListDelete(cancel, e, MXC_LIST_FREE);
        return 1;
      }
    }
  }
  if (keep == nullptr) return 1;
  auto* e = static_cast<SyncUpdateEntry*>(std::calloc(1, sizeof(SyncUpdateEntry)));
  if (e == nullptr) return 1;
  *e = SyncUpdateEntry{kind, dbType, pimLuid, category};
  // The list did not take the entry, so it is freed here.
  if (mxcListAppend(keep, e) != MXC_OK) std::free(e);
  return 1;
}

}  // namespace

// Looks for the counterpart in notifyList and otherwise adds to updateList;
// smldsUpdateSaveNotifyList does the same with the lists swapped. What remains in notifyList is
// later replayed as phone changes.
int smldsUpdateSaveUpdateList(uint8_t kind, uint8_t dbType, uint32_t pimLuid, uint8_t category) {
  SYNCML_TRACE();
  SYNCML_LOG("nNotifyType=%d nDBType=%d  nPimDBLuid=%u nAdditionType=%d", kind, dbType, pimLuid,
             category);
  WorkSpace* ws = smldsGlobalGetWorkSpace();
  if (ws == nullptr) return 1;
  SYNCML_LOG("save ptUpdateReceiveList");
  return saveList(ws->notifyList, ws->updateList, kind, dbType, pimLuid, category);
}

int smldsUpdateSaveNotifyList(uint8_t kind, uint8_t dbType, uint32_t pimLuid, uint8_t category) {
  SYNCML_TRACE();
  SYNCML_LOG("nNotifyType=%d nDBType=%d  nPimDBLuid=%u nAdditionType=%d", kind, dbType, pimLuid,
             category);
  WorkSpace* ws = smldsGlobalGetWorkSpace();
  if (ws == nullptr) return 1;
  SYNCML_LOG("save ptUpdateNotifyList");
  return saveList(ws->updateList, ws->notifyList, kind, dbType, pimLuid, category);
}

void smldsUpdateNotifyPimAddItem(uint8_t dbType, uint32_t pimLuid, uint8_t category) {
  MXC_LOG("smldsUpdateNotifyPimAddItem nDBType=%d nPimDBLuid=%x nAdditionType=%x", dbType,
          pimLuid, category);
  // During a sync the table is left alone and the event is queued with its kind: 0 add, 1 replace,
  // 2 delete, 3 delete all.
  if (smldsGlobalGetSyncState() != 0) {
    smldsUpdateSaveNotifyList(0, dbType, pimLuid, category);
    return;
  }
  int32_t i = smldsUpdateFindEmptyMapTableIndex(dbType);
  if (i < 0) return;
  // The category bits must match those used by smldsUpdateFindMapIndexByPimDBLuid, or later
  // replace and delete events will not find this entry.
  uint32_t luid = smldsUpdateNextLocalLuid(dbType) | smldsUpdateGetCategoryBits(dbType, category);
  MXC_LOG("nLocalLuid : %u", luid);
  smldsUpdateSaveMapInfo(dbType, 0, luid, pimLuid, static_cast<uint32_t>(i), SMLDS_MAP_PHONE_ADD);
}

void smldsUpdateNotifyPimReplaceItem(uint8_t dbType, uint32_t pimLuid, uint8_t category) {
  MXC_LOG("smldsUpdateNotifyPimReplaceItem nDBType=%d nPimDBLuid=%u nAdditionType=%d", dbType,
          pimLuid, category);
  if (smldsGlobalGetSyncState() != 0) {
    smldsUpdateSaveNotifyList(1, dbType, pimLuid, category);
    return;
  }
  int32_t i = smldsUpdateFindMapIndexByPimDBLuid(dbType, pimLuid, category);
  if (i >= 0)
    smldsUpdateSaveMapInfo(dbType, 0, 0, 0, static_cast<uint32_t>(i), SMLDS_MAP_PHONE_REPLACE);
}

void smldsUpdateNotifyPimDeleteItem(uint8_t dbType, uint32_t pimLuid, uint8_t category) {
  MXC_LOG("smldsUpdateNotifyPimDeleteItem nDBType=%d nPimDBLuid=%u nAdditionType=%d", dbType,
          pimLuid, category);
  if (smldsGlobalGetSyncState() != 0) {
    smldsUpdateSaveNotifyList(2, dbType, pimLuid, category);
    return;
  }
  int32_t i = smldsUpdateFindMapIndexByPimDBLuid(dbType, pimLuid, category);
  if (i >= 0)
    smldsUpdateSaveMapInfo(dbType, 0, 0, 0, static_cast<uint32_t>(i), SMLDS_MAP_PHONE_DELETE);
}

void smldsUpdateNotifyPimDeleteAllItem(uint8_t dbType, uint8_t category) {
  MXC_LOG("smldsUpdateNotifyPimDeleteAllItem");
  if (smldsGlobalGetSyncState() != 0) {
    smldsUpdateSaveNotifyList(3, dbType, 0, category);
    return;
  }
  uint32_t first, last, size;
  smldsUpdateGetMapRange(dbType, &first, &last, &size);
  // The size test matters because an empty table also reports last as 0. Empty entries inside the
  // range are refused by smldsUpdateApplyType and stay unchanged.
  for (uint32_t i = first; size && i <= last; ++i) {
    SyncMapEntry e;
    smldsUpdateReadMapEntry(dbType, i, &e);
    // In the calendar only entries with category bits 0x10000000 are deleted; those with other top
    // bits are kept.
    if (dbType == SMLDS_DB_CALENDAR && (e.localLuid & 0xF0000000u) != 0x10000000u) continue;
    smldsUpdateSaveMapInfo(dbType, 0, 0, 0, i, SMLDS_MAP_PHONE_DELETE);
  }
}

// Replays the queued phone events in list order. The sync state must be 0 before this is called,
// since the notify functions would otherwise queue each event again and the loop would not end.
void smldsUpdateSaveNotifyMapTable() {
  SYNCML_TRACE();
  WorkSpace* ws = smldsGlobalGetWorkSpace();
  if (ws == nullptr || ws->notifyList == nullptr) return;
  void* element = nullptr;
  while (mxcListTakeFirst(ws->notifyList, &element) == MXC_OK && element != nullptr) {
    auto* e = static_cast<SyncUpdateEntry*>(element);
    switch (e->kind) {
      case 0: smldsUpdateNotifyPimAddItem(e->dbType, e->pimLuid, e->category); break;
      case 1: smldsUpdateNotifyPimReplaceItem(e->dbType, e->pimLuid, e->category); break;
      case 2: smldsUpdateNotifyPimDeleteItem(e->dbType, e->pimLuid, e->category); break;
      case 3: smldsUpdateNotifyPimDeleteAllItem(e->dbType, e->category); break;
      default: break;
    }
    // Taking an element from the list hands it to this loop, which frees it after use.
    std::free(e);
    element = nullptr;
  }
}

// Closes the files before the descriptors are overwritten, as Table has no destructor to do so.
// The next table() call loads everything again from the files.
void smldsUpdateResetCache() {
  for (Table& t : g_tables) {
    if (t.fd >= 0) ::close(t.fd);
    if (t.digestFd >= 0) ::close(t.digestFd);
    t = Table{};
  }
}
