// The glue's file call-outs on a private platform tree: the owner/other/FAT access rules,
// the errno map, the recursive folder delete, listings with and without the browse list,
// and the served tree that links cannot leave. Answers are caught at the seam.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "bta_fs_co.h"
#include "bta_fs_co_sys.h"
#include "platform_path.h"
#include "platform_tree.h"

namespace {

// An owner that is not the Bluetooth user, so a file given to it is judged by the mode's other
// bits.
constexpr uid_t kOther = 4242;
// Serving is per application: TearDown ends it for this id only, so a test that serves a tree for
// another id must end that itself.
constexpr UINT8 kApp = 4;

// These three sit at file scope because the hooks below are plain functions with no context
// argument. SetUp resets them, and a test clears answers again before it counts a new batch.
std::vector<tBTA_FS_CO_ANSWER> answers;
bool fat = false;
std::vector<std::string> chowns;

// The tests read answers straight after each call-out with nothing to wait for, which relies on
// the work being done within the call.
UINT16 on_call(tBTA_FS_CO_CALL *) { return BTA_FS_CO_DO_WORK; }
// The answer is copied, so a test can still look at it once the call-out has returned.
BOOLEAN on_answer(const tBTA_FS_CO_ANSWER *p) {
  answers.push_back(*p);
  return FALSE;
}
const tBTA_FS_CO_SEAM kSeam = {on_call, on_answer};

// The real call runs first, so a missing path still fails as usual. Only the file system type is
// replaced, and only on success while fat is set.
int fake_statfs(const char *p, struct statfs *b) {
  const int rc = ::statfs(p, b);
  if (rc == 0 && fat) b->f_type = BTA_FS_CO_FAT_MAGIC;
  return rc;
}
// The request is noted before the real call, so it is seen even when a run without root is refused
// the change of owner.
int fake_fchown(int fd, uid_t u, gid_t g) {
  chowns.push_back(std::to_string(u) + ":" + std::to_string(g));
  return ::fchown(fd, u, g);
}
const tBTA_FS_CO_SYS kSys = {fake_statfs, fake_fchown};

class FsCo : public ::testing::Test {
 protected:
  // The tree is a fixture member and so exists before this runs. Both hook tables must be in place
  // before the first call-out, and the umask is fixed because tests compare exact mode bits such
  // as 0644 and 0755.
  void SetUp() override {
    answers.clear();
    chowns.clear();
    fat = false;
    bta_fs_co_set_seam(&kSeam);
    bta_fs_co_set_sys(&kSys);
    umask(022);
    mk("/sd");
  }
  void TearDown() override {
    bta_fs_co_serve(kApp, nullptr);
    bta_fs_co_set_sys(nullptr);
    bta_fs_co_set_seam(nullptr);
  }
  std::string host(const std::string &p) const { return platform_path(p); }
  // The mode is set a second time with chmod because mkdir's own argument is cut by the umask, and
  // because a folder that is already there would keep its old bits.
  void mk(const std::string &p, mode_t m = 0755) const {
    mkdir(host(p).c_str(), m);
    chmod(host(p).c_str(), m);
  }
  void file(const std::string &p, const std::string &data = "x", mode_t m = 0644) const {
    tree_.write_file(p, data);
    chmod(host(p).c_str(), m);
  }
  // Changing owners needs root, so callers skip first. A failed assertion here leaves only this
  // helper, and the calling test runs on.
  void own(const std::string &p, uid_t u) const { ASSERT_EQ(lchown(host(p).c_str(), u, u), 0); }
  static bool root_user() { return geteuid() == 0; }

  // The names a whole listing delivers, "." first when it is answered.
  std::vector<std::string> list(const std::string &folder, bool *p_first_answered = nullptr) {
    // One zeroed block holds the entry and, right behind it, room for a 255-byte name with its
    // NUL. The zeroes matter: refdata must start as 0, since a non-zero value stands for an open
    // folder.
    std::vector<char> buf(sizeof(tBTA_FS_DIRENTRY) + 257);
    auto *e = reinterpret_cast<tBTA_FS_DIRENTRY *>(buf.data());
    e->p_name = buf.data() + sizeof(tBTA_FS_DIRENTRY);
    std::vector<std::string> names;
    answers.clear();
    bta_fs_co_getdirentry(folder.c_str(), TRUE, e, 0x0807, kApp);
    // Only the first call may go unanswered, which happens when the application has a served tree.
    // The caller learns which it was, and the walk goes on either way.
    if (p_first_answered != nullptr) *p_first_answered = !answers.empty();
    // The limit stops a listing that never ends. In that case the last answer is still OK rather
    // than EODIR, so the check after the loop fails instead of the test hanging.
    for (int i = 0; i < 100; ++i) {
      answers.clear();
      bta_fs_co_getdirentry(folder.c_str(), FALSE, e, 0x0807, kApp);
      if (answers.size() != 1 || answers[0].status != BTA_FS_CO_OK) break;
      const std::string n = e->p_name;
      if (n == "." || n == "..") continue;
      names.push_back(n);
      // The copy's p_name still points into buf, which is gone once this method returns. Tests may
      // use the plain fields of last_, such as mode, but not the name.
      last_ = *e;
    }
    EXPECT_EQ(answers.size(), 1u);
    if (!answers.empty()) {
      EXPECT_EQ(answers.back().status, BTA_FS_CO_EODIR);
    }
    EXPECT_EQ(e->refdata, 0u) << "the folder is closed at the end";
    return names;
  }
  // A folder is read in no promised order, so listings with several names are compared as sets.
  static std::set<std::string> as_set(const std::vector<std::string> &v) { return {v.begin(), v.end()}; }

  PlatformTree tree_;
  tBTA_FS_DIRENTRY last_{};
};

// Root passes the kernel's own permission checks, so an EACCES here has to come from the
// call-out's reading of owner and bits. For example, 0604 under another owner leaves 4 for others:
// reading passes, read-write does not.
TEST_F(FsCo, AccessByOwnerOtherModeAndFat) {
  if (!root_user()) GTEST_SKIP() << "owners are set with chown";
  struct Case {
    uid_t owner;
    mode_t bits;
    bool on_fat;
    int mode;
    tBTA_FS_CO_STATUS want;
  } cases[] = {
      {BTA_FS_CO_BT_UID, 0600, false, BTA_FS_ACC_RDWR, BTA_FS_CO_OK},
      {BTA_FS_CO_BT_UID, 0400, false, BTA_FS_ACC_RDWR, BTA_FS_CO_EACCES},
      {BTA_FS_CO_BT_UID, 0400, false, BTA_FS_ACC_READ, BTA_FS_CO_OK},
      {BTA_FS_CO_BT_UID, 0066, false, BTA_FS_ACC_READ, BTA_FS_CO_EACCES},  // others' bits do not count
      {kOther, 0600, false, BTA_FS_ACC_READ, BTA_FS_CO_EACCES},            // owner bits do not count
      {kOther, 0604, false, BTA_FS_ACC_READ, BTA_FS_CO_OK},
      {kOther, 0604, false, BTA_FS_ACC_RDWR, BTA_FS_CO_EACCES},
      {kOther, 0606, false, BTA_FS_ACC_RDWR, BTA_FS_CO_OK},
      {kOther, 0000, false, BTA_FS_ACC_EXIST, BTA_FS_CO_OK},
      {kOther, 0000, true, BTA_FS_ACC_RDWR, BTA_FS_CO_OK},  // FAT: always
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.owner << " " << std::oct << c.bits << " fat=" << c.on_fat << " mode=" << c.mode);
    file("/sd/f", "x", c.bits);
    own("/sd/f", c.owner);
    fat = c.on_fat;
    // Preset to the opposite of the expected value, so the check below proves that the call wrote
    // it, even when access is refused.
    BOOLEAN is_dir = TRUE;
    EXPECT_EQ(bta_fs_co_access("/sd/f", c.mode, &is_dir, kApp), c.want);
    EXPECT_FALSE(is_dir);
  }
  BOOLEAN is_dir = FALSE;
  EXPECT_EQ(bta_fs_co_access("/sd", BTA_FS_ACC_EXIST, &is_dir, kApp), BTA_FS_CO_OK);
  EXPECT_TRUE(is_dir);
  EXPECT_EQ(bta_fs_co_access("/sd/none", BTA_FS_ACC_EXIST, &is_dir, kApp), BTA_FS_CO_FAIL);
  is_dir = FALSE;
  // The path does not exist, yet the answer is OK and is_dir turns TRUE, so the file is not
  // consulted for this application.
  EXPECT_EQ(bta_fs_co_access("/sd/none", BTA_FS_ACC_RDWR, &is_dir, 18), BTA_FS_CO_OK) << "application 18 is not checked";
  EXPECT_TRUE(is_dir);
}

TEST_F(FsCo, OpenCreateGivesTheFileToTheBluetoothUser) {
  bta_fs_co_open("/sd/new", BTA_FS_O_RDWR | BTA_FS_O_CREAT | BTA_FS_O_TRUNC, BTA_FS_LEN_UNKNOWN, 0x0703, kApp);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, BTA_FS_CO_OK);
  // Exactly one change of owner, user and group alike, for one created file.
  EXPECT_EQ(chowns, std::vector<std::string>{"1002:1002"});
  bta_fs_co_close(answers[0].fd, kApp);
  struct stat st {};
  ASSERT_EQ(stat(host("/sd/new").c_str(), &st), 0);
  // Without root the change of owner cannot take effect, yet the open must still answer OK, so the
  // owner on disk is checked only for root.
  if (root_user()) {
    EXPECT_EQ(st.st_uid, BTA_FS_CO_BT_UID);
  }
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "0666 under the umask";

  // Opening to read an existing file keeps its owner; a folder or a missing file fails.
  file("/sd/old", "12345");
  chowns.clear();
  answers.clear();
  // Four opens give four answers in call order, so index 0 is the good one and 1 to 3 are the
  // folder, the missing file and the exclusive create of a file that exists.
  bta_fs_co_open("/sd/old", BTA_FS_O_RDONLY, 0, 0x0806, kApp);
  bta_fs_co_open("/sd", BTA_FS_O_RDONLY, 0, 0x0806, kApp);
  bta_fs_co_open("/sd/none", BTA_FS_O_RDONLY, 0, 0x0806, kApp);
  bta_fs_co_open("/sd/old", BTA_FS_O_WRONLY | BTA_FS_O_CREAT | BTA_FS_O_EXCL, 0, 0x0806, kApp);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0].status, BTA_FS_CO_OK);
  EXPECT_EQ(answers[0].file_size, 5u);
  EXPECT_EQ(answers[0].evt, 0x0806);
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(answers[i].status, BTA_FS_CO_FAIL) << i;
    EXPECT_EQ(answers[i].fd, BTA_FS_INVALID_FD) << i;
  }
  EXPECT_TRUE(chowns.empty());
  bta_fs_co_close(answers[0].fd, kApp);
}

TEST_F(FsCo, ReadEndsOnTheBlockAfterTheLastAndWriteReportsAFullDisk) {
  file("/sd/four", "abcd");
  bta_fs_co_open("/sd/four", BTA_FS_O_RDONLY, 0, 1, kApp);
  const int fd = answers.at(0).fd;
  UINT8 buf[4];
  answers.clear();
  // The file is exactly one 4-byte block, so the first read is full and still OK. Only the second,
  // which gets 0 bytes, reports the end.
  bta_fs_co_read(fd, buf, 4, 2, 0, kApp);
  bta_fs_co_read(fd, buf, 4, 2, 0, kApp);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].status, BTA_FS_CO_OK);
  EXPECT_EQ(answers[0].num_read, 4);
  EXPECT_EQ(answers[1].status, BTA_FS_CO_EOF);
  EXPECT_EQ(answers[1].num_read, 0);
  bta_fs_co_close(fd, kApp);

  // Writes to this device fail with ENOSPC, which gives a full disk without filling one. The skip
  // comes after the read half, so that part is checked everywhere.
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  answers.clear();
  bta_fs_co_write(full, buf, 4, 3, 0, kApp);
  // A bad descriptor is a different error and must map to the general failure, not to a full disk.
  bta_fs_co_write(-1, buf, 4, 3, 0, kApp);
  close(full);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].status, BTA_FS_CO_ENOSPACE);
  EXPECT_EQ(answers[1].status, BTA_FS_CO_FAIL);
}

TEST_F(FsCo, MkdirMakesAFolderThatCanBeEntered) {
  EXPECT_EQ(bta_fs_co_mkdir("/sd/d", kApp), BTA_FS_CO_OK);
  struct stat st {};
  ASSERT_EQ(stat(host("/sd/d").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // A folder that exists already and a missing parent give the same general failure.
  EXPECT_EQ(bta_fs_co_mkdir("/sd/d", kApp), BTA_FS_CO_FAIL);
  EXPECT_EQ(bta_fs_co_mkdir("/none/d", kApp), BTA_FS_CO_FAIL);
}

TEST_F(FsCo, FolderDeleteTakesTheTreeAndRemovesLinksUnfollowed) {
  mk("/sd/t");
  mk("/sd/t/a");
  mk("/sd/t/a/b");
  file("/sd/t/a/b/f");
  file("/sd/t/g");
  file("/canary", "keep");
  mk("/outside");
  file("/outside/k", "keep");
  // One link to a file and one to a folder, at different depths, so both the recursion and the top
  // level meet a link. Following either would destroy a canary outside the tree.
  ASSERT_EQ(symlink(host("/canary").c_str(), host("/sd/t/a/lf").c_str()), 0);
  ASSERT_EQ(symlink(host("/outside").c_str(), host("/sd/t/ld").c_str()), 0);
  EXPECT_EQ(bta_fs_co_rmdir("/sd/t", kApp), BTA_FS_CO_OK);
  EXPECT_NE(access(host("/sd/t").c_str(), F_OK), 0);
  EXPECT_EQ(tree_.read_file("/canary"), "keep");
  EXPECT_EQ(tree_.read_file("/outside/k"), "keep");

  EXPECT_EQ(bta_fs_co_rmdir("/sd/none", kApp), BTA_FS_CO_FAIL);
  file("/sd/plain");
  EXPECT_EQ(bta_fs_co_rmdir("/sd/plain", kApp), BTA_FS_CO_FAIL) << "not a folder";
  EXPECT_EQ(bta_fs_co_rmdir("/sd/", kApp), BTA_FS_CO_FAIL);
}

TEST_F(FsCo, DeletesNeedAWritableParentUnlessOnFat) {
  if (!root_user()) GTEST_SKIP() << "owners are set with chown";
  struct Case {
    uid_t parent_owner;
    mode_t parent_bits;
    bool on_fat;
    tBTA_FS_CO_STATUS want;
  } cases[] = {
      {kOther, 0755, false, BTA_FS_CO_EACCES},
      {kOther, 0757, false, BTA_FS_CO_OK},
      {BTA_FS_CO_BT_UID, 0700, false, BTA_FS_CO_OK},
      {BTA_FS_CO_BT_UID, 0577, false, BTA_FS_CO_EACCES},
      {kOther, 0000, true, BTA_FS_CO_OK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.parent_owner << " " << std::oct << c.parent_bits << " fat=" << c.on_fat);
    mk("/sd/p");
    // The file has no bits at all, so a delete that succeeds shows that only the parent's owner
    // and mode are weighed.
    file("/sd/p/f", "x", 0000);
    mk("/sd/p/d", 0000);
    // The parent is set last, once its contents exist. In row four the owner digit of 0577 is 5,
    // without write, so the Bluetooth user is refused although others have 7.
    own("/sd/p", c.parent_owner);
    chmod(host("/sd/p").c_str(), c.parent_bits);
    fat = c.on_fat;
    EXPECT_EQ(bta_fs_co_unlink("/sd/p/f", kApp), c.want);
    // The file must be gone exactly when OK was answered; a refusal must leave it in place.
    EXPECT_EQ(access(host("/sd/p/f").c_str(), F_OK) == 0, c.want != BTA_FS_CO_OK);
    // The folder itself must pass the read-write test too (its bits are 0 off FAT).
    EXPECT_EQ(bta_fs_co_rmdir("/sd/p/d", kApp), c.want != BTA_FS_CO_OK ? c.want
                                                : c.on_fat             ? BTA_FS_CO_OK
                                                                       : BTA_FS_CO_EACCES);
    // A refused row leaves its file and folder behind, so each row clears everything by hand and
    // the next starts with a fresh parent. Calls for things already deleted simply fail.
    fat = false;
    chmod(host("/sd/p").c_str(), 0755);
    chmod(host("/sd/p/d").c_str(), 0755);
    rmdir(host("/sd/p/d").c_str());
    unlink(host("/sd/p/f").c_str());
    rmdir(host("/sd/p").c_str());
  }
  EXPECT_EQ(bta_fs_co_unlink("/sd/none", kApp), BTA_FS_CO_FAIL);
}

TEST_F(FsCo, ListingShowsFoldersAndOnlyTheFilesTheBrowseListNames) {
  mk("/sd/sub");
  for (const char *n : {"a.txt", "b", "ab", "long-name.txt", "x.txt"}) file(std::string("/sd/") + n);
  bta_fs_co_serve(kApp, "/sd");
  EXPECT_EQ(as_set(list("/sd")), (std::set<std::string>{"sub"})) << "no browse list: folders only";

  // "b" is only part of "ab"'s line; "long-name.txt" is the whole list text; "x.txt" ends
  // the list without a newline.
  struct Case {
    std::string list;
    std::set<std::string> want;
  } cases[] = {
      {"a.txt\nab\n", {"sub", "a.txt", "ab"}},
      {"long-name.txt", {"sub"}},
      {"a.txt\nx.txt", {"sub", "a.txt"}},
      {"", {"sub"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.list);
    tree_.write_file("/data/misc/bluetoothd/browselist.txt", c.list);
    EXPECT_EQ(as_set(list("/sd")), c.want);
  }
  // A list that fills the whole buffer has no NUL: the name at its very end is still found
  // by the bytes read, and a name beyond them is not.
  std::string big = std::string(8191 - 4, 'z') + "\nab\n";  // exactly the 8191 bytes read
  // The 8187 z's and the 4 bytes of "\nab\n" make 8191, so "x.txt" starts just past what is read
  // and stays hidden, though the file does name it.
  tree_.write_file("/data/misc/bluetoothd/browselist.txt", big + "x.txt\n");
  EXPECT_EQ(as_set(list("/sd")), (std::set<std::string>{"sub", "ab"}));
}

TEST_F(FsCo, ServedFirstEntryWaitsAndAnAbandonedListingLetsGo) {
  mk("/sd/sub");
  bool answered = false;
  list("/sd", &answered);
  EXPECT_TRUE(answered) << "a tree nobody serves answers at once";

  bta_fs_co_serve(kApp, "/sd");
  std::vector<char> buf(sizeof(tBTA_FS_DIRENTRY) + 257);
  auto *e = reinterpret_cast<tBTA_FS_DIRENTRY *>(buf.data());
  e->p_name = buf.data() + sizeof(tBTA_FS_DIRENTRY);
  // Counts the open descriptors below 1024: F_GETFD gives -1 for one that is not open. An equal
  // count before and after means nothing leaked.
  auto fds = [] {
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd) n += fcntl(fd, F_GETFD) != -1;
    return n;
  };
  const int before = fds();
  // Each round restarts the listing while the entry still holds the folder of the round before,
  // which the restart must close. If it did not, two folders would remain after enddir closed the
  // third.
  for (int round = 0; round < 3; ++round) {
    answers.clear();
    bta_fs_co_getdirentry("/sd", TRUE, e, 0x0807, kApp);
    EXPECT_TRUE(answers.empty()) << "the framework releases the first entry";
    EXPECT_STREQ(e->p_name, ".");
    EXPECT_EQ(e->mode, BTA_FS_A_DIR);
    bta_fs_co_getdirentry("/sd", FALSE, e, 0x0807, kApp);  // opens the folder, then left
    EXPECT_NE(e->refdata, 0u);
  }
  bta_fs_co_enddir(e);
  EXPECT_EQ(fds(), before) << "an abandoned listing keeps no folder open";
  EXPECT_EQ(e->refdata, 0u);
}

TEST_F(FsCo, EntryTimeIsLocalWithTwoDigitFields) {
  // With the zone set to UTC, local time equals the timegm value below, so the expected text does
  // not depend on the machine. The setting stays for the rest of the process.
  setenv("TZ", "UTC", 1);
  tzset();
  mk("/sd/jan");
  struct tm tm {};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 5;
  tm.tm_hour = 7;
  tm.tm_min = 8;
  tm.tm_sec = 9;
  // Sets both access and modification time. Nothing may be created inside the folder afterwards,
  // as that would move its modification time.
  const timeval tv[2] = {{timegm(&tm), 0}, {timegm(&tm), 0}};
  ASSERT_EQ(utimes(host("/sd/jan").c_str(), tv), 0);
  EXPECT_EQ(list("/sd"), std::vector<std::string>{"jan"});
  // tm_mon counts from 0, so January must come out as 01, and the day, hour, minute and second 5,
  // 7, 8, 9 each gain a leading zero.
  EXPECT_STREQ(last_.crtime, "20260105T070809Z");
  EXPECT_EQ(last_.mode, BTA_FS_A_DIR);
}

TEST_F(FsCo, ServedTreeRefusesPathsThatLinksLeadOut) {
  mk("/sd/in");
  file("/sd/in/f", "inside");
  file("/secret", "canary");
  mk("/elsewhere");
  // Two links lead out of the served folder and two stay within it, a file and a folder of each
  // kind, so refusing all links would fail as surely as following all of them.
  ASSERT_EQ(symlink(host("/secret").c_str(), host("/sd/out").c_str()), 0);
  ASSERT_EQ(symlink(host("/elsewhere").c_str(), host("/sd/outdir").c_str()), 0);
  ASSERT_EQ(symlink(host("/sd/in/f").c_str(), host("/sd/ok").c_str()), 0);
  ASSERT_EQ(symlink(host("/sd/in").c_str(), host("/sd/okdir").c_str()), 0);
  // "out" is named on purpose: when it is absent from the listing below, the link check hid it and
  // not the browse list.
  tree_.write_file("/data/misc/bluetoothd/browselist.txt", "out\nok\nf\n");
  bta_fs_co_serve(kApp, "/sd");

  BOOLEAN is_dir = FALSE;
  EXPECT_EQ(bta_fs_co_access("/sd/out", BTA_FS_ACC_READ, &is_dir, kApp), BTA_FS_CO_EACCES);
  EXPECT_EQ(bta_fs_co_access("/sd/outdir", BTA_FS_ACC_EXIST, &is_dir, kApp), BTA_FS_CO_EACCES);
  EXPECT_EQ(bta_fs_co_access("/sd/ok", BTA_FS_ACC_READ, &is_dir, kApp), BTA_FS_CO_OK);
  EXPECT_EQ(bta_fs_co_access("/sd/out", BTA_FS_ACC_READ, &is_dir, 9), BTA_FS_CO_OK) << "another application";
  answers.clear();
  bta_fs_co_open("/sd/out", BTA_FS_O_RDONLY, 0, 1, kApp);
  bta_fs_co_open("/sd/outdir/new", BTA_FS_O_RDWR | BTA_FS_O_CREAT, 0, 1, kApp);
  bta_fs_co_open("/sd/ok", BTA_FS_O_RDONLY, 0, 1, kApp);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].status, BTA_FS_CO_EACCES);
  EXPECT_EQ(answers[1].status, BTA_FS_CO_EACCES);
  // The refusal must come before the create, or an empty file would be left outside the tree.
  EXPECT_NE(access(host("/elsewhere/new").c_str(), F_OK), 0);
  EXPECT_EQ(answers[2].status, BTA_FS_CO_OK);
  bta_fs_co_close(answers[2].fd, kApp);
  EXPECT_EQ(bta_fs_co_mkdir("/sd/outdir/m", kApp), BTA_FS_CO_FAIL);
  // Nothing named x exists there, yet the answer is EACCES and not the general failure a missing
  // file gets, so the path is judged before the file is looked for.
  EXPECT_EQ(bta_fs_co_unlink("/sd/outdir/x", kApp), BTA_FS_CO_EACCES);

  // Folders are listed without being named in the browse list, so outdir is missing only because
  // it leads out, while okdir stays.
  EXPECT_EQ(as_set(list("/sd")), (std::set<std::string>{"in", "ok", "okdir"}));
  EXPECT_EQ(as_set(list("/sd/okdir")), (std::set<std::string>{"f"}));
  EXPECT_EQ(bta_fs_co_rmdir("/sd/outdir", kApp), BTA_FS_CO_FAIL) << "a link is no folder to delete";
  EXPECT_EQ(bta_fs_co_unlink("/sd/out", kApp), BTA_FS_CO_OK) << "the link goes, not what it points at";
  EXPECT_EQ(tree_.read_file("/secret"), "canary");
}

}  // namespace
