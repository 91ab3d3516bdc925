// m-obex backup, restore and security handlers. Every handler ends with the u16 status in
// the out parameters, except restore check, which answers nothing. No password, key,
// check result or flag value is ever logged.
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "mobex_fields.h"
#include "mobex_handlers.h"
#include "mobex_pim_int.h"
#include "mxc_log.h"
#include "mxc_system_api.h"
#include "platform_path.h"
#include "smlds_pim_adapter.h"

// Decodes backup, restore and security requests from byte buffers, calls the PIM adapter or the
// system API, and writes the answer in the same binary form. Item lists travel as an ItemList: the
// adapter fills it and put_item_list writes it, while restore ready first reads one from the body
// in the same field order. Adapter results become protocol status through small tables. Each read
// moves on through the body, so the order of the reads is the wire format. Between requests only
// the number of password checks is kept, which smldsMObexSecuritySessionStart clears.
#define MOBEX_ENTRY() MXC_LOG("%s", __func__)

namespace {

using Row = std::pair<uint8_t, uint16_t>;

// Adapter result -> status; unlisted failures are status 1.
constexpr std::array<Row, 2> kReadyRows = {{{0, 0}, {2, 1}}};
// Results 1 and 2 change places here: adapter result 1 is answered as 2, and 2 as 1.
constexpr std::array<Row, 3> kFinishRows = {{{0, 0}, {1, 2}, {2, 1}}};
constexpr std::array<Row, 4> kRestoreReadyRows = {{{0, 0}, {2, 1}, {3, 6}, {6, 7}}};
// Differs from the restore-ready rows only for result 2, answered as 7.
// smldsPimAdapterRestoreGroup returns 0 or 2, so a group that fails to save ends up as status 7.
constexpr std::array<Row, 4> kGroupSaveRows = {{{0, 0}, {2, 7}, {3, 6}, {6, 7}}};
// The maps keep pointers into the row arrays, so the arrays must live as long as the maps do. The
// last value is the status for results without a row.
constexpr MObexStatusMap kReadyMap{kReadyRows.data(), kReadyRows.size(), 1};
constexpr MObexStatusMap kFinishMap{kFinishRows.data(), kFinishRows.size(), 1};
constexpr MObexStatusMap kRestoreReadyMap{kRestoreReadyRows.data(), kRestoreReadyRows.size(), 1};
constexpr MObexStatusMap kGroupSaveMap{kGroupSaveRows.data(), kGroupSaveRows.size(), 1};

// Size of the item array and the capacity passed to each adapter call; a change affects both the
// restore limit and the longest answer.
constexpr uint32_t kItemMax = 13;

// The initialisers make a fresh list all zero, which the handlers use to turn a failed call into
// an empty list.
struct ItemList {
  BackupInfo header{};
  std::array<BackupItemInfo, kItemMax> items{};
};

// Header, then the items it counts, at most 13 (a longer list is cut and logged, and the
// header then counts what is sent).
void put_item_list(ByteBuffer *out, const ItemList &list) {
  uint16_t n = list.header.item_count;
  // The adapter stores the count as the service reports it, even when it wrote fewer items, so the
  // count has to be cut before it is used as an index limit.
  if (n > kItemMax) {
    MXC_LOG("backup item list of %d items: the first %u are answered", n, kItemMax);
    n = kItemMax;
  }
  smldsMObexPutU16(out, n);
  smldsMObexPutU16(out, list.header.item_text_length);
  // Each item takes 24 bytes after the 4 of the header, so a full list of 13 is 316 bytes.
  // smldsMObexHandlerRestoreReady reads the fields in this same order, and the two must change
  // together.
  for (uint16_t i = 0; i < n; ++i) {
    const BackupItemInfo &it = list.items[i];
    smldsMObexPutU32(out, it.kind);
    smldsMObexPutU16(out, it.reserved);
    smldsMObexPutU16(out, it.count);
    smldsMObexPutU32(out, it.word2);
    smldsMObexPutU32(out, it.word3);
    smldsMObexPutU32(out, it.word4);
    smldsMObexPutU32(out, it.word5);
  }
}

// Makes the entries of the backup folder reachable to the data service's group. Each
// entry is opened without following links, relative to the folder: regular files get
// 0660, folders 0770, anything else (links among them) is left alone.
void open_backup_entries() {
  std::string path = platform_path(kPimBackupSubFolder);
  // The folder descriptor anchors all later lookups, so they stay in this folder even if its path
  // is renamed meanwhile. A missing folder ends the call quietly.
  int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  // fdopendir takes over the descriptor it is given and closedir closes it. The duplicate leaves
  // dir usable for fstatat and openat, with a close of its own at the end.
  int walk = ::dup(dir);
  DIR *d = walk >= 0 ? ::fdopendir(walk) : nullptr;
  if (d == nullptr) {
    if (walk >= 0) ::close(walk);
    ::close(dir);
    return;
  }
  while (dirent *e = ::readdir(d)) {
    // Skips "." and "..", and with them every other name that starts with a dot.
    if (e->d_name[0] == '.') continue;
    struct stat st {};
    if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Sorted out before the open, because opening a device or a pipe can have effects of its own.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    // O_NONBLOCK keeps the open from hanging if the entry has become a pipe since the check above.
    int fd = ::openat(dir, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // Checked again on the descriptor: the entry may have been swapped since.
    if (::fstat(fd, &st) == 0) {
      if (S_ISREG(st.st_mode)) ::fchmod(fd, 0660);
      else if (S_ISDIR(st.st_mode)) ::fchmod(fd, 0770);
    }
    ::close(fd);
  }
  ::closedir(d);
  ::close(dir);
}

// Password checks made in the current session, right or wrong.
uint32_t g_auth_checks = 0;

}  // namespace

void smldsMObexHandlerBackupReady(ByteBuffer *body, ByteBuffer *, ByteBuffer *out,
                                  ByteBuffer *out_params) {
  MOBEX_ENTRY();
  ItemList list;
  uint32_t kinds = smldsMObexReadU32(body);
  uint8_t r = smldsConvertVcardToAppBackup(kinds, &list.header, list.items.data(), kItemMax);
  // A failed call may have filled part of the list; clearing it makes the answer a count and a
  // length of 0.
  if (r != 0) list = ItemList{};
  put_item_list(out, list);
  // Comes after the adapter call, since that call creates the folder if it is missing. It runs
  // whatever the result was.
  open_backup_entries();
  smldsMObexPutStatus(out_params, smldsMObexMapStatus(kReadyMap, r));
}

void smldsMObexHandlerBackupFinish(ByteBuffer *, ByteBuffer *, ByteBuffer *,
                                   ByteBuffer *out_params) {
  MOBEX_ENTRY();
  // The adapter is asked first and its result mapped; no list goes into the answer.
  smldsMObexPutStatus(out_params, smldsMObexMapStatus(kFinishMap, smldsConvertVcardToAppBackups()));
}

void smldsMObexHandlerBackupCancel(ByteBuffer *, ByteBuffer *, ByteBuffer *,
                                   ByteBuffer *out_params) {
  MOBEX_ENTRY();
  smldsMObexPutStatus(out_params, 0);
}

void smldsMObexHandlerRestoreReady(ByteBuffer *body, ByteBuffer *, ByteBuffer *out,
                                   ByteBuffer *out_params) {
  MOBEX_ENTRY();
  ItemList list;
  list.header.item_count = smldsMObexReadU16(body);
  list.header.item_text_length = smldsMObexReadU16(body);
  // Checked before the loop, which would otherwise write past the 13 items. Nothing goes to the
  // service in that case.
  if (list.header.item_count > kItemMax) {
    MXC_LOG("ERROR : restore item count=%d", list.header.item_count);
    return smldsMObexPutStatus(out_params, 1);
  }
  for (uint16_t i = 0; i < list.header.item_count; ++i) {
    BackupItemInfo &it = list.items[i];
    it.kind = smldsMObexReadU32(body);
    it.reserved = smldsMObexReadU16(body);
    it.count = smldsMObexReadU16(body);
    it.word2 = smldsMObexReadU32(body);
    it.word3 = smldsMObexReadU32(body);
    it.word4 = smldsMObexReadU32(body);
    it.word5 = smldsMObexReadU32(body);
  }
  // The list is input and output at once: the service's reply replaces the items read above.
  uint8_t r = smldsConvertVcardToAppRestoreReady(&list.header, list.items.data(), kItemMax);
  // On failure no list is written at all, unlike backup ready and restore finish, which then
  // answer an empty one.
  if (r == 0) put_item_list(out, list);
  smldsMObexPutStatus(out_params, smldsMObexMapStatus(kRestoreReadyMap, r));
}

void smldsMObexHandlerRestoreFinish(ByteBuffer *, ByteBuffer *, ByteBuffer *out,
                                    ByteBuffer *out_params) {
  MOBEX_ENTRY();
  ItemList list;
  uint8_t r = smldsConvertVcardToAppRestoreFinish(&list.header, list.items.data(), kItemMax);
  if (r != 0) list = ItemList{};
  put_item_list(out, list);
  smldsMObexPutStatus(out_params, smldsMObexMapStatus(kFinishMap, r));
}

void smldsMObexHandlerRestoreCancel(ByteBuffer *, ByteBuffer *, ByteBuffer *,
                                    ByteBuffer *out_params) {
  MOBEX_ENTRY();
  smldsMObexPutStatus(out_params, 0);
}

void smldsMObexHandlerRestoreStart(ByteBuffer *, ByteBuffer *, ByteBuffer *,
                                   ByteBuffer *out_params) {
  MOBEX_ENTRY();
  smldsMObexPutStatus(out_params, smldsMObexMapStatus(kReadyMap, smldsPimAdapterRestoreStart()));
}

void smldsMObexHandlerRestoreCheck(ByteBuffer *, ByteBuffer *, ByteBuffer *, ByteBuffer *) {
  MOBEX_ENTRY();
}

void smldsMObexHandlerRestoreContactsReady(ByteBuffer *body, ByteBuffer *, ByteBuffer *,
                                           ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint32_t number = smldsMObexReadU32(body);
  smldsMObexPutStatus(out_params,
                      smldsMObexMapStatus(kReadyMap, smldsPimAdapterRestoreContactsReady(number)));
}

// Restores the groups one after another and stops at the first that fails, with that failure as
// the status. A count of 0 skips the loop and answers 0.
void smldsMObexHandlerRestoreGroupSave(ByteBuffer *body, ByteBuffer *, ByteBuffer *,
                                       ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint32_t count = smldsMObexReadU32(body);
  uint16_t status = 0;
  uint32_t index = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // The body must hold the group's index, length and text; what it lacks ends the
    // restore here, keeping the groups before it.
    if (smldsMObexLeft(body) < 8) {
      MXC_LOG("ERROR : group %u of %u missing", i + 1, count);
      status = 1;
      break;
    }
    index = smldsMObexReadU32(body);
    uint32_t length = smldsMObexReadU32(body);
    // Compared with what is left before anything is allocated, so a length can never ask for more
    // memory than the body itself justifies.
    if (length > smldsMObexLeft(body)) {
      MXC_LOG("ERROR : group length=%u beyond the body", length);
      status = 1;
      break;
    }
    // The extra zero byte ends the text, which the adapter takes as a C string.
    std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
    mxcBufferRead(body, text.data(), length);
    // index is overwritten with the id the adapter returns, so the log line after the loop shows
    // the last one handled.
    uint8_t r = smldsPimAdapterRestoreGroup(&index, text.data());
    if (r != 0) {
      status = smldsMObexMapStatus(kGroupSaveMap, r);
      break;
    }
  }
  MXC_LOG("smldsPimAdapterAddGroup After nDBIndex=%d", static_cast<int>(index));
  smldsMObexPutStatus(out_params, status);
}

void smldsMObexHandlerRestoreContactsSave(ByteBuffer *body, ByteBuffer *params, ByteBuffer *out,
                                          ByteBuffer *out_params) {
  MOBEX_ENTRY();
  // The storage comes from the parameters and the count from the body. Only 1 and 2 are accepted,
  // and a wrong storage is answered before the body is touched.
  uint8_t storage = smldsMObexReadU8(params);
  if (storage != 1 && storage != 2) {
    MXC_LOG("ERROR : nStorage=%d", storage);
    return smldsMObexPutStatus(out_params, 1);
  }
  uint32_t count = smldsMObexReadU32(body);
  // With nothing to create, the answer is a zero count and status 0, and no batch is started.
  if (count == 0) {
    smldsMObexPutU32(out, 0);
    return smldsMObexPutStatus(out_params, 0);
  }
  // The batch reads on from just after the count in the same body and writes its results to out.
  smldsMObexPutStatus(out_params, smldsMObexBatchCreate(storage, count, body, out));
}

void smldsMObexHandlerRestoreContactsFinish(ByteBuffer *, ByteBuffer *, ByteBuffer *,
                                            ByteBuffer *out_params) {
  MOBEX_ENTRY();
  smldsMObexPutStatus(out_params, 0);
}

// ---- Security items ----

void smldsMObexSecuritySessionStart() { g_auth_checks = 0; }

void smldsMObexHandlerSecurityAuthPass(ByteBuffer *body, ByteBuffer *, ByteBuffer *,
                                       ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint16_t result = 0;
  // The phone-lock password may be tried a few times per OBEX session only.
  if (g_auth_checks >= kMObexAuthPassLimit) {
    MXC_LOG("smldsMObexHandlerSecurityAuthPass: check limit of the session reached");
    // Past the limit the answer is the preset 0 and the system is not asked.
    return smldsMObexPutU16(out_params, result);
  }
  // Counted before the check, so each attempt uses up one whatever its outcome. With a limit of 3,
  // the fourth request would be refused.
  ++g_auth_checks;
  std::string password = smldsMObexRestText(body);
  mxcSystemApPutCheckPassword(password.c_str(), &result);
  std::fill(password.begin(), password.end(), '\0');
  smldsMObexPutU16(out_params, result);
}

void smldsMObexHandlerSecurityConfirmCertKey(ByteBuffer *body, ByteBuffer *, ByteBuffer *,
                                             ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint32_t key = smldsMObexReadU32(body);
  // Preset so that there is a defined answer if the system call does not write one.
  uint16_t result = 1;
  mxcSystemApPutConfirmCertKey(key, &result);
  smldsMObexPutU16(out_params, result);
}

void smldsMObexHandlerSecurityCertKey(ByteBuffer *, ByteBuffer *, ByteBuffer *out,
                                      ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint32_t key = 0;
  int ok = mxcSystemApiGetCertKey(&key);
  // The key field is always present, with 0 in it when the system has no key to give, so the
  // answer keeps its length; the status tells the two cases apart.
  smldsMObexPutU32(out, ok ? key : 0);
  smldsMObexPutStatus(out_params, ok ? 0 : 1);
}

namespace {

// Answered bit <- source bit of the system's privacy-lock word.
constexpr std::array<std::pair<uint8_t, uint8_t>, 6> kPrivacyLockBits = {{
    {0, 4}, {2, 0}, {3, 6}, {4, 1}, {5, 3}, {6, 2},
}};

}  // namespace

// Rebuilds the word bit by bit from the table. Source 0x0011 has bits 4 and 0 set, which become
// bits 0 and 2, giving 0x0005. Source bits not in the table, such as 5, are dropped, and answered
// bit 1 is never set.
uint16_t smldsMObexPrivacyLockRemap(uint16_t source) {
  uint16_t answered = 0;
  for (const auto &[to, from] : kPrivacyLockBits)
    if (source & (1u << from)) answered = static_cast<uint16_t>(answered | (1u << to));
  return answered;
}

void smldsMObexHandlerSecurityPrivacylock(ByteBuffer *, ByteBuffer *, ByteBuffer *out,
                                          ByteBuffer *out_params) {
  MOBEX_ENTRY();
  uint16_t flags = 0;
  // If the flags cannot be read, a zero word is still written, so the reader finds the field in
  // either case.
  if (!mxcSystemApiGetPrivacyLock(&flags)) {
    smldsMObexPutU16(out, 0);
    return smldsMObexPutStatus(out_params, 1);
  }
  smldsMObexPutU16(out, smldsMObexPrivacyLockRemap(flags));
  smldsMObexPutStatus(out_params, 0);
}

void smldsMObexHandlerSecurityFdnMode(ByteBuffer *, ByteBuffer *, ByteBuffer *out,
                                      ByteBuffer *out_params) {
  MOBEX_ENTRY();
  // A fixed 0 with status 0; the system is not asked.
  smldsMObexPutU8(out, 0);
  smldsMObexPutStatus(out_params, 0);
}
