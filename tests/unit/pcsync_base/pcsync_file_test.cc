/*
 * Checks the file layer in a private directory tree: numbered store files under /data/Syncml, and
 * files named by path under a second folder. Calls are given device paths such as "/data/...", and
 * the tests look at the result below the tree's root. The fixture creates both folders first,
 * because even access to a store file fails when the second folder is missing. The last test needs
 * no files and follows the index of the current sync info.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "mxc_file.h"
#include "platform_tree.h"

namespace {

class StoreFiles : public ::testing::Test {
 protected:
  // mkdir creates one level at a time, so /data has to come first.
  void SetUp() override {
    ::mkdir((tree.root() + "/data").c_str(), 0755);
    ::mkdir((tree.root() + "/data/Syncml").c_str(), 0755);
    ::mkdir((tree.root() + "/data/_OrvaneBnR_").c_str(), 0755);
  }
  // Takes a device path and looks below the tree's root. access follows symbolic links, so a link
  // whose target is gone counts as missing.
  bool exists(const std::string &p) const { return ::access((tree.root() + p).c_str(), F_OK) == 0; }
  PlatformTree tree;
};

// Slot 3 maps to SyncML3.dat, and an offset of -1 means the whole file from its start. With a null
// path, the slot number alone picks the file.
TEST_F(StoreFiles, SlotRoundTripAndMode) {
  std::vector<uint8_t> profile(1748);
  for (size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(smldsFileWrite(3, -1, profile.data(), 1748), MXC_OK);
  std::vector<uint8_t> back(1748);
  ASSERT_EQ(smldsFileRead(3, -1, back.data(), 1748), MXC_OK);
  EXPECT_EQ(back, profile);
  struct stat st;
  ASSERT_EQ(::stat((tree.root() + "/data/Syncml/SyncML3.dat").c_str(), &st), 0);
  // The mask removes the file type bits; what is left must be read and write for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  uint32_t size = 0;
  EXPECT_EQ(mxcFileGetSize(3, nullptr, &size), MXC_OK);
  EXPECT_EQ(size, 1748u);
}

// Writing 10 bytes at offset 100 into a 50-byte file makes it 110 long. The later write of "zz"
// replaces just the first two bytes, so callers can't use it to shorten a file.
TEST_F(StoreFiles, OffsetWriteExtendsAndWholeWriteKeepsTail) {
  std::string fifty(50, 'a');
  ASSERT_EQ(smldsFileWrite(8, -1, fifty.data(), 50), MXC_OK);
  ASSERT_EQ(smldsFileWrite(8, 100, "0123456789", 10), MXC_OK);
  EXPECT_EQ(tree.read_file("/data/Syncml/SyncML8.dat").size(), 110u);
  ASSERT_EQ(smldsFileWrite(8, -1, "zz", 2), MXC_OK);
  std::string after = tree.read_file("/data/Syncml/SyncML8.dat");
  EXPECT_EQ(after.size(), 110u) << "a whole-file write does not shorten the file";
  EXPECT_EQ(after.substr(0, 3), "zza");
  char buf[4] = {};
  // Offset 102 is the third digit of "0123456789". Three bytes are read, and the zeroed fourth
  // ends the string.
  ASSERT_EQ(smldsFileRead(8, 102, buf, 3), MXC_OK);
  EXPECT_STREQ(buf, "234");
}

// A failed read leaves the caller's buffer as it was, and neither reading nor asking for a file
// creates it.
TEST_F(StoreFiles, MissingFilesAreNotCreated) {
  char buf[8] = "keep";
  EXPECT_EQ(smldsFileRead(4, -1, buf, 4), MXC_ERR_FILE_NOT_EXIST);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(mxcFileExist(5, nullptr), MXC_ERR_FILE_NOT_EXIST);
  EXPECT_FALSE(exists("/data/Syncml/SyncML4.dat"));
  EXPECT_FALSE(exists("/data/Syncml/SyncML5.dat"));
  EXPECT_EQ(mxcFileDelete(5, nullptr), MXC_ERR_FILE_NOT_EXIST);

  // The file root is checked even for store files.
  smldsFileWrite(2, -1, "x", 1);
  EXPECT_EQ(mxcFileExist(2, nullptr), MXC_OK);
  ::rmdir((tree.root() + "/data/_OrvaneBnR_").c_str());
  // Slot 2 still has its file, but the folder just removed makes the same call fail.
  EXPECT_EQ(mxcFileExist(2, nullptr), MXC_ERR_FILE_NOT_EXIST);
}

TEST_F(StoreFiles, PathsOutsideTheirFolderAreRefused) {
  tree.write_file("/data/secret", "top secret");
  ::symlink((tree.root() + "/data/secret").c_str(), (tree.root() + "/data/_OrvaneBnR_/link").c_str());
  ::mkdir((tree.root() + "/data/_OrvaneBnR_/sub").c_str(), 0755);
  ::symlink((tree.root() + "/data").c_str(), (tree.root() + "/data/_OrvaneBnR_/dirlink").c_str());
  // The list covers steps up with "..", a link to a file, a link to a directory on the way, the
  // folder itself, and a sibling whose name merely starts the same. The last entry must also not
  // leave new or new2 behind.
  const char *bad[] = {
      "/data/_OrvaneBnR_/../secret",      "/data/_OrvaneBnR_/sub/../../secret",
      "/data/_OrvaneBnR_/link",           "/data/_OrvaneBnR_/dirlink/secret",
      "/data/secret",                     "/data/_OrvaneBnR_",
      "/data/_OrvaneBnR_/",               "/data/_OrvaneBnR_x/file",
      "/data/_OrvaneBnR_/new/../new2",
  };
  // Each way in is tried with each path, since one that skipped the check would reach the target
  // file. Its contents are compared after the loop.
  for (const char *p : bad) {
    char buf[16] = {};
    EXPECT_EQ(mxcFileReadAll(0, p, buf, 4, kMxcFileRoot), MXC_ERR_FILE_NOT_EXIST) << p;
    EXPECT_EQ(mxcFileWriteAll(0, p, "evil", 4, kMxcFileRoot), MXC_ERR_FILE_NOT_EXIST) << p;
    EXPECT_NE(mxcFileCreate(0, p, 4, "evil", kMxcFileRoot), MXC_OK) << p;
    EXPECT_NE(mxcFileAppend(0, p, 4, "evil", kMxcFileRoot), MXC_OK) << p;
  }
  // The 240-character name is within Linux's limit of 255, but the full path comes to 258
  // characters.
  std::string long_path = "/data/_OrvaneBnR_/" + std::string(240, 'n');
  EXPECT_EQ(mxcFileWriteAll(0, long_path.c_str(), "x", 1, kMxcFileRoot), MXC_ERR_FILE_NOT_EXIST);
  EXPECT_EQ(tree.read_file("/data/secret"), "top secret");
  EXPECT_FALSE(exists("/data/_OrvaneBnR_/new2"));
  EXPECT_FALSE(exists("/data/new2"));
  char mapped[4096];
  // Read as a C string this ends after "a" and looks like a path inside the folder; only the byte
  // count shows what follows the zero byte.
  const char with_nul[] = "/data/_OrvaneBnR_/a\0/../../secret";
  EXPECT_FALSE(mxcFileCheckPathBytes(with_nul, sizeof(with_nul) - 1, kMxcFileRoot, mapped, sizeof(mapped)));
  EXPECT_TRUE(mxcFileCheckPathBytes("/data/_OrvaneBnR_/a.txt", 23, kMxcFileRoot, mapped, sizeof(mapped)));
  // A path inside the folder works.
  EXPECT_EQ(mxcFileWriteAll(0, "/data/_OrvaneBnR_/sub/ok.txt", "fine", 4, kMxcFileRoot), MXC_OK);
  EXPECT_EQ(tree.read_file("/data/_OrvaneBnR_/sub/ok.txt"), "fine");
  // Store files stay inside the store folder by default.
  EXPECT_EQ(mxcFileWriteAll(0, "/data/_OrvaneBnR_/sub/ok.txt", "x", 1), MXC_ERR_FILE_NOT_EXIST);
}

// Unlike a whole-file write, create drops the old contents: 11 bytes become the 3 of "new". Append
// then adds at the end.
TEST_F(StoreFiles, CreateReplacesAndFreeSpace) {
  tree.write_file("/data/Syncml/SyncML9.dat", "old old old");
  ASSERT_EQ(mxcFileCreate(9, nullptr, 3, "new"), MXC_OK);
  EXPECT_EQ(tree.read_file("/data/Syncml/SyncML9.dat"), "new");
  EXPECT_EQ(mxcFileCheckFreeSpace(0x7FFFFFFF), MXC_ERR_FILE_NO_SPACE);
  EXPECT_EQ(mxcFileCheckFreeSpace(100), MXC_OK);
  ASSERT_EQ(mxcFileAppend(9, nullptr, 2, "!!"), MXC_OK);
  EXPECT_EQ(tree.read_file("/data/Syncml/SyncML9.dat"), "new!!");
  EXPECT_EQ(mxcFileDelete(9, nullptr), MXC_OK);
  EXPECT_FALSE(exists("/data/Syncml/SyncML9.dat"));
}

// The index is kept between calls outside any object, so the test expects 0 at its start and sets
// 0 again at its end.
TEST(SyncInfoSlot, SetAndGet) {
  EXPECT_EQ(smldsFileGetCurrentSyncInfoIndex(), 0);
  smldsFileSetCurrentSyncInfoIndex(5);
  EXPECT_EQ(smldsFileGetCurrentSyncInfoIndex(), 5);
  smldsFileSetCurrentSyncInfoIndex(5);
  EXPECT_EQ(smldsFileGetCurrentSyncInfoIndex(), 5);
  smldsFileSetCurrentSyncInfoIndex(9);  // out of range: no change
  EXPECT_EQ(smldsFileGetCurrentSyncInfoIndex(), 5);
  smldsFileSetCurrentSyncInfoIndex(0);
  EXPECT_EQ(smldsFileGetCurrentSyncInfoIndex(), 0);
}

}  // namespace
