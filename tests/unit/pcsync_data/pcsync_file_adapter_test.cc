// The phone file adapter on a private file root: results, listings, reads at an offset,
// modes, and the confinement of every name beneath the root.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

#include "platform_tree.h"
#include "smlds_file_adapter.h"

namespace {

namespace fs = std::filesystem;

// One listed item copied into strings of its own, so it stays valid after the adapter's array has
// been freed. All four fields take part in the comparison.
struct Entry {
  std::string name, size, attributes, modified;
  bool operator==(const Entry &o) const {
    return name == o.name && size == o.size && attributes == o.attributes && modified == o.modified;
  }
};

// A listing as sorted entries; the adapter's array is freed as a caller must.
uint8_t list(const char *name, bool folders, std::vector<Entry> *out) {
  // The junk pointer and count prove that the adapter sets both outputs itself: a failure has to
  // turn them into null and zero.
  FileListInfo *array = reinterpret_cast<FileListInfo *>(0x1);
  uint32_t count = 99;
  uint8_t rc = folders ? smldsMultimediaFileAdapterGetFolderList(name, &array, &count)
                       : smldsMultimediaFileAdapterGetFileList(name, &array, &count);
  out->clear();
  if (rc != 0) {
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(count, 0u);
    return rc;
  }
  // This holds for an empty folder too: success with a count of 0 still hands back an array, which
  // is freed like any other.
  EXPECT_NE(array, nullptr);
  for (uint32_t i = 0; i < count; ++i)
    out->push_back({array[i].name, array[i].size, array[i].attributes, array[i].modified});
  smldsFileListFree(array, count);
  // Directory order is not fixed, so sorting by name lets callers compare against a literal list.
  std::sort(out->begin(), out->end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
  return rc;
}

// For listings that must succeed: a nonzero result fails the test with the folder's name, and only
// the sorted item names are returned.
std::vector<std::string> names(const char *name, bool folders) {
  std::vector<Entry> entries;
  EXPECT_EQ(list(name, folders, &entries), 0) << name;
  std::vector<std::string> out;
  for (const Entry &e : entries) out.push_back(e.name);
  return out;
}

// An empty string still passes a non-null data pointer with size 0, which is a different case from
// the null data the write test passes directly. `first` selects between starting the file afresh
// and appending to it.
uint8_t write(const std::string &name, const std::string &data, bool first) {
  return smldsMultimediaFileAdapterFileWrite(
      name.c_str(), reinterpret_cast<const uint8_t *>(data.data()),
      static_cast<uint32_t>(data.size()), first);
}

// Gives each test its own platform tree with the adapter's root at data/_OrvaneBnR_ and a sibling
// folder "outside" that no operation may reach. The helpers take names relative to the root and
// use plain system calls, so what the adapter did is checked without going through the adapter.
class FileAdapter : public ::testing::Test {
 protected:
  // The mkdir results are not checked, so a folder that is already there does no harm. Parents
  // come before children because mkdir makes a single level.
  void SetUp() override {
    ::mkdir((tree.root() + "/data").c_str(), 0755);
    ::mkdir(root().c_str(), 0770);
    ::mkdir((tree.root() + "/outside").c_str(), 0755);
    ::mkdir((tree.root() + "/outside/inner").c_str(), 0755);
    // Tests read this text back at the end to show that nothing wrote through a link or a ".."
    // into the outside folder.
    put_abs(tree.root() + "/outside/secret", "canary");
  }
  // The switch is global to the process, so it is put back after every test; otherwise a
  // parameterized run would force the component walk on the tests that follow it.
  void TearDown() override { smldsFileAdapterForceComponentWalk(false); }

  std::string root() const { return tree.root() + "/data/_OrvaneBnR_"; }
  std::string at(const std::string &rel) const { return root() + "/" + rel; }
  static void put_abs(const std::string &path, const std::string &content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }
  void put(const std::string &rel, const std::string &content) const { put_abs(at(rel), content); }
  // A fatal assertion here leaves only this helper, not the calling test, which carries on with
  // the folder missing.
  void folder(const std::string &rel) const { ASSERT_EQ(::mkdir(at(rel).c_str(), 0770), 0) << rel; }
  // The target is stored as given and need not exist; a relative one resolves from the folder that
  // holds the link, not from the working directory.
  void link(const std::string &target, const std::string &rel) const {
    ASSERT_EQ(::symlink(target.c_str(), at(rel).c_str()), 0) << rel;
  }
  std::string content(const std::string &rel) const { return read_file_abs(at(rel)); }
  // lstat does not follow links, so a dangling link counts as existing and a copied link cannot
  // pass unnoticed.
  bool exists(const std::string &rel) const {
    struct stat st;
    return ::lstat(at(rel).c_str(), &st) == 0;
  }
  // Keeps the permission bits with setuid, setgid and sticky, without the file type. A missing
  // name yields 0, which no expected mode equals.
  mode_t mode(const std::string &rel) const {
    struct stat st;
    return ::lstat(at(rel).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  // Everything in the platform tree but the log: type, mode, size, time, content, link.
  std::map<std::string, std::string> snapshot() const {
    // Keyed by full path, so two snapshots are equal only if the same names exist in the same
    // state. The directory iterator does not enter linked folders, so a link is recorded as a link
    // and its target only under its own path.
    std::map<std::string, std::string> shot;
    auto note = [&](const fs::path &p) {
      struct stat st;
      if (::lstat(p.c_str(), &st) != 0) return;
      // The nanosecond time of a folder changes when an entry is added or removed, so even a file
      // that was created and then deleted again tends to show up in its parent's line.
      std::string d = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                      std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
      // Only regular files are read: opening a FIFO here would wait for a writer.
      if (S_ISREG(st.st_mode)) d += " " + read_file_abs(p);
      if (S_ISLNK(st.st_mode)) d += " -> " + fs::read_symlink(p).string();
      shot[p.string()] = d;
    };
    // The tree's own folder holds the log, which every operation writes.
    for (const auto &e : fs::recursive_directory_iterator(tree.root()))
      if (e.path() != tree.log_file()) note(e.path());
    return shot;
  }

  // GoogleTest builds a new fixture object for each test, so each starts with a fresh tree; as a
  // member it is still alive while TearDown runs.
  PlatformTree tree;
};

// Fills the root with one item of every kind, then checks that files and folders each appear in
// their own listing and that links and the FIFO appear in neither.
TEST_F(FileAdapter, ListingsOfTheRootKeepFoldersAndRegularFilesOnly) {
  folder("docs");
  folder("docs/inner");
  put("a.txt", "hello");
  put("docs/b.bin", std::string(12345, 'b'));
  // A fixed time makes the listed text predictable: 1234567890 seconds after the epoch is 13
  // February 2009, 23:31:30 UTC.
  struct timespec times[2] = {{1234567890, 0}, {1234567890, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, at("a.txt").c_str(), times, 0), 0);
  // A link to a folder inside the root, one to a folder outside it and one to a file: none may be
  // listed, wherever it leads.
  link("docs", "dirlink");
  link(tree.root() + "/outside", "outlink");
  link("a.txt", "filelink");
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0660), 0);

  std::vector<Entry> entries;
  ASSERT_EQ(list("/", false, &entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  // The size arrives as decimal text, "5" for "hello", and the date is separated by colons just
  // like the time.
  EXPECT_EQ(entries[0], (Entry{"a.txt", "5", "111111000", "2009:02:13 23:31:30"}));
  EXPECT_EQ(names("/", true), std::vector<std::string>{"docs"});
  // The log shows the path as the phone sees it, without the temporary folder that the tree puts
  // in front.
  EXPECT_TRUE(tree.log_contains("smldsMultimediaFileAdapterGetFolderList:/data/_OrvaneBnR_/ total:"));
  EXPECT_TRUE(tree.log_contains("foldercnt=0"));
  EXPECT_TRUE(tree.log_contains("filecnt=0"));
  EXPECT_TRUE(tree.log_contains("End Folder list"));
  EXPECT_TRUE(tree.log_contains("End file list"));

  // A PC may send leading, doubled or trailing slashes.
  for (const char *name : {"docs", "/docs", "docs/", "//docs//"}) {
    EXPECT_EQ(names(name, false), std::vector<std::string>{"b.bin"}) << name;
    EXPECT_EQ(names(name, true), std::vector<std::string>{"inner"}) << name;
  }
  // An empty folder is a listing of nothing, not a failure.
  EXPECT_TRUE(names("docs/inner", true).empty());
  EXPECT_TRUE(names("docs/inner", false).empty());

  tree.clear_log();
  // A missing folder, a regular file and an empty name all give 2. The empty name is not another
  // way to write "/", which lists the root.
  for (const char *name : {"missing", "a.txt", ""}) {
    EXPECT_EQ(list(name, true, &entries), 2) << name;
    EXPECT_EQ(list(name, false, &entries), 2) << name;
  }
  EXPECT_TRUE(tree.log_contains("ERROR : opendir fail:/data/_OrvaneBnR_/"));
  FileListInfo *array = nullptr;
  uint32_t count = 0;
  // Any one null argument is enough for a refusal: the count, the array or the name.
  EXPECT_EQ(smldsMultimediaFileAdapterGetFolderList("/", &array, nullptr), 2);
  EXPECT_EQ(smldsMultimediaFileAdapterGetFileList("/", nullptr, &count), 2);
  EXPECT_EQ(smldsMultimediaFileAdapterGetFileList(nullptr, &array, &count), 2);
}

// These calls take the new name first and the old one second, so FileRename("b", "a") asks for a
// to become b. An occupied destination of the same kind gives 4, and other failures give 2.
TEST_F(FileAdapter, RenameAndMoveOntoAnExistingNameChangeNothing) {
  put("a", "first");
  put("b", "second");
  folder("d1");
  put("d1/in", "one");
  folder("d2");
  // Taken once: all six calls below must fail, so a single state serves to check them together.
  auto before = snapshot();
  EXPECT_EQ(smldsMultimediaFileAdapterFileRename("b", "a"), 4);
  EXPECT_EQ(smldsMultimediaFileAdapterFileMove("b", "a"), 4);
  EXPECT_EQ(smldsMultimediaFileAdapterFolderRename("d2", "d1"), 4);
  // Not the same kind: refused by the rename itself, and nothing is replaced.
  EXPECT_EQ(smldsMultimediaFileAdapterFolderRename("b", "d1"), 2);
  EXPECT_EQ(smldsMultimediaFileAdapterFileRename("d2", "a"), 2);
  EXPECT_EQ(smldsMultimediaFileAdapterFileRename("c", "missing"), 2);
  EXPECT_EQ(snapshot(), before);

  EXPECT_EQ(smldsMultimediaFileAdapterFileRename("c", "a"), 0);
  EXPECT_FALSE(exists("a"));
  EXPECT_EQ(content("c"), "first");
  // A move may change the folder as well as the name, and the content must arrive with it.
  EXPECT_EQ(smldsMultimediaFileAdapterFileMove("d2/c", "c"), 0);
  EXPECT_EQ(content("d2/c"), "first");
  // A folder is renamed with what it holds, so d1/in must now be found as d3/in.
  EXPECT_EQ(smldsMultimediaFileAdapterFolderRename("d3", "d1"), 0);
  EXPECT_EQ(content("d3/in"), "one");
  EXPECT_FALSE(exists("d1"));
}

// Separates a folder that already exists, which gives 4, from all other failures, which give 2.
TEST_F(FileAdapter, FolderCreate) {
  EXPECT_EQ(smldsMultimediaFileAdapterFolderCreate("new"), 0);
  EXPECT_EQ(smldsMultimediaFileAdapterFolderCreate("new"), 4);
  // Leading and trailing slashes are ignored, and the parent made just above is used.
  EXPECT_EQ(smldsMultimediaFileAdapterFolderCreate("/new/sub/"), 0);
  struct stat st;
  ASSERT_EQ(::lstat(at("new/sub").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  put("file", "x");
  // A regular file holds the name, so the result is 2 and not 4, although mkdir reports the same
  // error for both: 17 is EEXIST on Linux.
  EXPECT_EQ(smldsMultimediaFileAdapterFolderCreate("file"), 2);
  EXPECT_TRUE(tree.log_contains("ERROR : mkdir error=17"));
  // Missing parents are not created along the way.
  EXPECT_EQ(smldsMultimediaFileAdapterFolderCreate("no/parent"), 2);
  EXPECT_EQ(smldsMultimediaFileAdapterFolderCreate(nullptr), 2);
  // The root has no last component that could be created.
  EXPECT_EQ(smldsMultimediaFileAdapterFolderCreate("/"), 2);
}

// The tree mixes nested folders, files at each depth and a FIFO, so the delete has to empty every
// level before it can remove the folder above it.
TEST_F(FileAdapter, FolderDeleteRemovesATwoLevelTree) {
  folder("t");
  folder("t/a");
  folder("t/a/b");
  folder("t/c");
  put("t/top.txt", "1");
  put("t/a/mid.txt", "2");
  put("t/a/b/low.txt", "3");
  // Deleting a folder removes a FIFO inside it, whereas the file deletes refuse one that is named
  // directly.
  ASSERT_EQ(::mkfifo(at("t/a/pipe").c_str(), 0660), 0);
  put("keep.txt", "stays");
  EXPECT_EQ(smldsMultimediaFileAdapterFolderDelete("t"), 0);
  EXPECT_FALSE(exists("t"));
  EXPECT_EQ(content("keep.txt"), "stays");

  // A regular file, a missing name and a missing parent all count as nothing to delete and give 5;
  // null and the root are bad arguments and give 2.
  EXPECT_EQ(smldsMultimediaFileAdapterFolderDelete("keep.txt"), 5);
  EXPECT_EQ(smldsMultimediaFileAdapterFolderDelete("missing"), 5);
  EXPECT_EQ(smldsMultimediaFileAdapterFolderDelete("missing/deeper"), 5);
  EXPECT_EQ(smldsMultimediaFileAdapterFolderDelete(nullptr), 2);
  // The root has no component: it cannot be deleted.
  for (const char *name : {"/", "", "//"}) EXPECT_EQ(smldsMultimediaFileAdapterFolderDelete(name), 2);
  EXPECT_EQ(content("keep.txt"), "stays");
}

// Copy and move also take the destination first. The test goes from plain copies to destinations
// inside the source, then to moves, with "src" kept until the successful move consumes it.
TEST_F(FileAdapter, FolderCopyMoveAndTheirOwnSubfolder) {
  folder("src");
  folder("src/sub");
  folder("src/sub/deep");
  folder("src/empty");
  put("src/f1", "one");
  put("src/sub/f2", std::string(20000, 'z'));  // more than one copy block
  // An empty file, like the empty folder above, has no data to carry it over, so its presence in
  // the copy is checked by name.
  put("src/sub/deep/f3", "");

  EXPECT_EQ(smldsMultimediaFileAdapterFolderCopy("dst", "src"), 0);
  EXPECT_EQ(content("dst/f1"), "one");
  EXPECT_EQ(content("dst/sub/f2"), std::string(20000, 'z'));
  EXPECT_TRUE(exists("dst/sub/deep/f3"));
  EXPECT_TRUE(exists("dst/empty"));
  // The destination exists: the folder create fails.
  EXPECT_EQ(smldsMultimediaFileAdapterFolderCopy("dst", "src"), 1);
  // "srcx" starts with the source's text but does not lie below it.
  EXPECT_EQ(smldsMultimediaFileAdapterFolderCopy("srcx", "src"), 0);

  // Taken after the good copies, so the refused calls below must leave both the source and its
  // copies as they are.
  auto before = snapshot();
  // Destination first, then source: the same folder, the same folder spelled with slashes, and
  // names one or more levels below the source. Copying a folder into itself would let the walk
  // meet its own output, so the check has to compare names with slashes normalized.
  const std::pair<const char *, const char *> inside[] = {
      {"src", "src"}, {"/src/", "src"}, {"src/sub/copy", "src"}, {"src/new", "/src"},
      {"src/sub", "src/sub"}};
  for (const auto &[dest, source] : inside) {
    EXPECT_EQ(smldsMultimediaFileAdapterFolderCopy(dest, source), 2) << dest;
    EXPECT_EQ(smldsMultimediaFileAdapterFolderMove(dest, source), 2) << dest;
  }
  EXPECT_EQ(smldsMultimediaFileAdapterFolderCopy(nullptr, "src"), 2);
  EXPECT_EQ(smldsMultimediaFileAdapterFolderCopy("x", nullptr), 2);
  EXPECT_EQ(snapshot(), before);

  // The source disappears only once its whole tree stands at the destination.
  EXPECT_EQ(smldsMultimediaFileAdapterFolderMove("moved", "src"), 0);
  EXPECT_FALSE(exists("src"));
  EXPECT_EQ(content("moved/sub/f2"), std::string(20000, 'z'));
  // A failed copy keeps the source.
  EXPECT_EQ(smldsMultimediaFileAdapterFolderMove("dst", "moved"), 1);
  EXPECT_TRUE(exists("moved/f1"));
}

// Copy takes the destination first and never replaces a file. The two delete calls differ in how
// they report a failure: FileDelete answers 5 and LocalFileDelete answers 2.
TEST_F(FileAdapter, FileCopyAndDelete) {
  put("a", "alpha");
  put("b", "beta");
  EXPECT_EQ(smldsMultimediaFileAdapterFileCopy("b", "a"), 4);
  EXPECT_EQ(content("b"), "beta");
  // A file copied onto itself is caught by the same rule, since its destination exists; opening it
  // for truncation would have emptied the source.
  EXPECT_EQ(smldsMultimediaFileAdapterFileCopy("a", "a"), 4);
  EXPECT_EQ(smldsMultimediaFileAdapterFileCopy("c", "a"), 0);
  EXPECT_EQ(content("c"), "alpha");
  folder("d");
  EXPECT_EQ(smldsMultimediaFileAdapterFileCopy("d", "a"), 2) << "a folder is no file to write";
  EXPECT_EQ(smldsMultimediaFileAdapterFileCopy("e", "d"), 2) << "a folder is no file to read";
  // A copy whose source cannot be read must not leave an empty destination behind.
  EXPECT_FALSE(exists("e"));

  EXPECT_EQ(smldsMultimediaFileAdapterFileDelete("c"), 0);
  EXPECT_FALSE(exists("c"));
  EXPECT_EQ(smldsMultimediaFileAdapterFileDelete("c"), 5);
  EXPECT_EQ(smldsMultimediaFileAdapterFileDelete("d"), 5);
  EXPECT_EQ(smldsMultimediaFileAdapterFileDelete(nullptr), 2);
  EXPECT_EQ(smldsMultimediaFileAdapterLocalFileDelete("b"), 0);
  EXPECT_FALSE(exists("b"));
  EXPECT_EQ(smldsMultimediaFileAdapterLocalFileDelete("b"), 2);
  EXPECT_EQ(smldsMultimediaFileAdapterLocalFileDelete("d"), 2);
  EXPECT_TRUE(exists("d"));
}

// Follows a file sent in parts: the first part replaces what was there, later ones go at the end.
// All failures give 2.
TEST_F(FileAdapter, WriteFirstPartCreatesOrTruncatesLaterPartsAppend) {
  EXPECT_EQ(write("f", "a long first version", true), 0);
  EXPECT_EQ(write("f", "short", true), 0);
  EXPECT_EQ(content("f"), "short");
  EXPECT_EQ(write("f", " more", false), 0);
  EXPECT_EQ(content("f"), "short more");
  EXPECT_EQ(write("f", "", true), 0) << "an empty first part leaves an empty file";
  EXPECT_TRUE(exists("f"));
  EXPECT_EQ(content("f"), "");
  // Only a first part may be empty, because it still has the effect of creating or emptying the
  // file; an empty later part is refused.
  EXPECT_EQ(write("f", "", false), 2);
  EXPECT_EQ(write("appended", "x", false), 0) << "a later part creates a missing file";
  EXPECT_EQ(content("appended"), "x");
  // Null data with a nonzero length is refused before the file is opened, so "g" must not exist
  // afterwards, whichever part it was.
  EXPECT_EQ(smldsMultimediaFileAdapterFileWrite("g", nullptr, 3, true), 2);
  EXPECT_EQ(smldsMultimediaFileAdapterFileWrite("g", nullptr, 3, false), 2);
  EXPECT_EQ(smldsMultimediaFileAdapterFileWrite(nullptr, reinterpret_cast<const uint8_t *>("x"), 1,
                                                true), 2);
  EXPECT_FALSE(exists("g"));
  folder("d");
  EXPECT_EQ(write("d", "x", true), 2);
  EXPECT_EQ(write("no/parent", "x", true), 2);
}

// Runs one table through both read calls, which share a signature but name their files
// differently: one relative to the root, the other by full path in the store folder.
TEST_F(FileAdapter, ReadsAtAnOffset) {
  std::string hundred;
  // Letters repeat every 26 bytes, so a read that starts at a slightly wrong offset returns
  // different text.
  for (int i = 0; i < 100; ++i) hundred.push_back(static_cast<char>('A' + i % 26));
  put("f", hundred);
  tree.write_file("/data/Syncml/profile.dat", hundred);
  put("empty", "");
  struct Case {
    uint32_t offset, max, length;
  };
  // Offset, requested size, expected length. With 100 bytes, offset 96 leaves 4 of the 100
  // requested; offsets 100 and 250 succeed with nothing, so reaching or passing the end is no
  // error; a request for 1000 is cut to 100.
  const Case cases[] = {{96, 100, 4}, {100, 100, 0}, {250, 100, 0}, {0, 10, 10}, {0, 1000, 100},
                        {50, 0, 0}};
  using Read = uint8_t (*)(const char *, uint32_t, uint32_t, uint32_t *, uint8_t *, uint32_t *);
  const std::pair<Read, const char *> reads[] = {
      {smldsMultimediaFileAdapterFileRead, "f"},
      {smldsMultimediaFileAdapterMobexProfileRead, "/data/Syncml/profile.dat"}};
  for (const auto &[read, name] : reads) {
    for (const Case &c : cases) {
      // The fill byte lies outside the letters of the file, so a byte written past the returned
      // length is noticed.
      std::vector<uint8_t> buffer(1000, 0xEE);
      uint32_t length = 77, total = 77;
      EXPECT_EQ(read(name, c.offset, c.max, &length, buffer.data(), &total), 0) << name << c.offset;
      // The total is the size of the whole file, whatever the offset and the requested size, even
      // when no byte is returned.
      EXPECT_EQ(total, 100u);
      ASSERT_EQ(length, c.length) << name << " at " << c.offset;
      // substr throws when it starts past the end, so offset 250 is brought back to 100, where the
      // expected text is empty.
      EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + length), hundred.substr(std::min(c.offset, 100u), length));
      EXPECT_EQ(buffer[length], 0xEE) << "nothing beyond the bytes read";
    }
    uint8_t buffer[8];
    uint32_t length = 0, total = 0;
    EXPECT_EQ(read(nullptr, 0, 8, &length, buffer, &total), 2);
    EXPECT_EQ(read(name, 0, 8, &length, nullptr, &total), 2);
  }
  uint8_t buffer[8];
  uint32_t length = 9, total = 9;
  // An empty file reads successfully, and both outputs are overwritten with 0 instead of keeping
  // their 9.
  EXPECT_EQ(smldsMultimediaFileAdapterFileRead("empty", 0, 8, &length, buffer, &total), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(total, 0u);
  folder("d");
  for (const char *name : {"missing", "d", "missing/f"})
    EXPECT_EQ(smldsMultimediaFileAdapterFileRead(name, 0, 8, &length, buffer, &total), 5) << name;
  // Profiles are full paths in the store folder; anything else is no profile.
  for (const char *name : {"/data/Syncml/missing.dat", "profile.dat", "/data/_OrvaneBnR_/f",
                           "/data/Syncml/", "data/Syncml/profile.dat"})
    EXPECT_EQ(smldsMultimediaFileAdapterMobexProfileRead(name, 0, 8, &length, buffer, &total), 5)
        << name;
}

// Puts names full of shell syntax through every kind of operation. If one ever reached a shell, it
// would be split or expanded, or would run a command; here it must come back byte for byte.
TEST_F(FileAdapter, NamesWithShellCharactersAreJustNames) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
  // A command such as "touch x" would create its file in the working directory, so the test moves
  // into the tree, where the checks at the end look for it.
  ASSERT_EQ(::chdir(tree.root().c_str()), 0);
  const char *odd[] = {"my file.txt", "(1) copy", "it's \"quoted\"", "$(touch x);", "`touch y`",
                       "a;b|c&d>e", "*?[a]", "-rf", "~", "tab\there", "new\nline", "$HOME"};
  for (const char *n : odd) {
    // For "~" this gives the file "~/~" and the copy "~/~ (copy)", so the odd characters occur in
    // folder and file names alike.
    std::string name = n, file = name + "/" + name, copy = name + "/" + name + " (copy)";
    EXPECT_EQ(smldsMultimediaFileAdapterFolderCreate(name.c_str()), 0) << name;
    EXPECT_EQ(write(file, name, true), 0) << name;
    EXPECT_EQ(write(file, "!", false), 0) << name;
    EXPECT_EQ(smldsMultimediaFileAdapterFileCopy(copy.c_str(), file.c_str()), 0) << name;
    // The plain name is a prefix of the copy's name and therefore sorts first.
    EXPECT_EQ(names(name.c_str(), false), (std::vector<std::string>{name, name + " (copy)"}));
    uint8_t buffer[64];
    uint32_t length = 0, total = 0;
    EXPECT_EQ(smldsMultimediaFileAdapterFileRead(copy.c_str(), 0, 64, &length, buffer, &total), 0);
    // The copy was made after the second write, so it holds the name followed by "!".
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), length), name + "!");
    // Copy to a second folder, delete the first, then rename the second back: the content must
    // survive the round trip, and only the original name remains for the final listing.
    EXPECT_EQ(smldsMultimediaFileAdapterFolderCopy((name + "2").c_str(), name.c_str()), 0) << name;
    EXPECT_EQ(smldsMultimediaFileAdapterFolderDelete(name.c_str()), 0) << name;
    EXPECT_EQ(smldsMultimediaFileAdapterFolderRename(name.c_str(), (name + "2").c_str()), 0);
    EXPECT_EQ(content(file), name + "!");
  }
  // The working directory belongs to the whole process, so it is restored for the tests that
  // follow.
  EXPECT_EQ(::chdir(cwd), 0);
  std::vector<std::string> expected(std::begin(odd), std::end(odd));
  std::sort(expected.begin(), expected.end());
  // The exact list also shows that no folder with the suffix "2" was left behind and that no name
  // was split in two.
  EXPECT_EQ(names("/", true), expected);
  EXPECT_FALSE(fs::exists(tree.root() + "/x"));
  EXPECT_FALSE(fs::exists(tree.root() + "/y"));
  EXPECT_FALSE(fs::exists(at("x")));
}

// Checks that folders end up as 0770 and files as 0660 through the adapter's own doing, whichever
// call creates them.
TEST_F(FileAdapter, ModesWithAnOpenUmask) {
  // With a umask of 0 nothing is masked out, so any mode that is too wide comes straight from the
  // adapter. It is process-wide and is set back further down.
  mode_t old = ::umask(0);
  ::rmdir(root().c_str());
  EXPECT_EQ(smldsMultimediaFileAdapterFolderCreate("a"), 0) << "the root is made when missing";
  // An empty relative name makes the helper look at the root folder itself.
  EXPECT_EQ(mode(""), 0770u);
  EXPECT_EQ(write("a/f", "x", true), 0);
  EXPECT_EQ(write("a/g", "x", false), 0);
  EXPECT_EQ(smldsMultimediaFileAdapterFileCopy("a/h", "a/f"), 0);
  EXPECT_EQ(smldsMultimediaFileAdapterFolderCopy("b", "a"), 0);
  // A file that was world-writable is written and is no longer.
  ASSERT_EQ(::close(::open(at("old").c_str(), O_CREAT | O_WRONLY, 0666)), 0);
  // Appending to a file that already exists also narrows it from 0666 to 0660, so the mode is not
  // just a matter of creation.
  EXPECT_EQ(write("old", "x", false), 0);
  // A write makes a missing root too.
  ASSERT_EQ(::rename(root().c_str(), (root() + ".keep").c_str()), 0);
  EXPECT_EQ(write("w", "x", true), 0);
  EXPECT_EQ(mode(""), 0770u);
  EXPECT_EQ(mode("w"), 0660u);
  ::umask(old);
  // Removes the root that the write just made, file first because rmdir needs an empty folder, so
  // that the set-aside root can take its name back.
  ASSERT_EQ(::unlink(at("w").c_str()), 0);
  ASSERT_EQ(::rmdir(root().c_str()), 0);
  ASSERT_EQ(::rename((root() + ".keep").c_str(), root().c_str()), 0);

  // Modes are stored with the files, so checking them after the umask is restored changes nothing.
  // The files under "b" show that a folder copy applies the same modes.
  for (const char *d : {"", "a", "b"}) EXPECT_EQ(mode(d), 0770u) << d;
  for (const char *f : {"a/f", "a/g", "a/h", "b/f", "b/g", "b/h", "old"}) EXPECT_EQ(mode(f), 0660u) << f;
}

// Calls every listed operation on a missing name and compares the whole tree after each one, so a
// lookup that creates something is pinned to the operation that did it.
TEST_F(FileAdapter, FailedLookupsCreateNothing) {
  put("a", "alpha");
  folder("d");
  uint8_t buffer[8];
  uint32_t length, total;
  FileListInfo *array;
  uint32_t count;
  // The order matters twice: each entry pairs with the code at the same index in `expected`, and
  // the last two are the calls that may create a root, which the second loop leaves out by
  // stopping two short. New entries belong before them.
  const std::pair<const char *, std::function<uint8_t()>> ops[] = {
      {"FileDelete", [] { return smldsMultimediaFileAdapterFileDelete("none"); }},
      {"FolderDelete", [] { return smldsMultimediaFileAdapterFolderDelete("none"); }},
      {"FileRename", [] { return smldsMultimediaFileAdapterFileRename("new", "none"); }},
      {"FileMove", [] { return smldsMultimediaFileAdapterFileMove("d/new", "none"); }},
      {"FolderRename", [] { return smldsMultimediaFileAdapterFolderRename("new", "none"); }},
      {"FileCopy", [] { return smldsMultimediaFileAdapterFileCopy("new", "none"); }},
      {"FileCopy onto a file", [] { return smldsMultimediaFileAdapterFileCopy("a", "d/none"); }},
      {"LocalFileDelete", [] { return smldsMultimediaFileAdapterLocalFileDelete("none"); }},
      {"FileRead", [&] { return smldsMultimediaFileAdapterFileRead("none", 0, 8, &length, buffer, &total); }},
      {"FolderList", [&] { return smldsMultimediaFileAdapterGetFolderList("none", &array, &count); }},
      {"FileList", [&] { return smldsMultimediaFileAdapterGetFileList("none", &array, &count); }},
      {"FolderCreate deeper", [] { return smldsMultimediaFileAdapterFolderCreate("none/x"); }},
      {"FileWrite deeper", [] { return write("none/x", "x", true); }},
  };
  // Missing names give 5 from delete and read and 2 from most others. The single 4 is the copy
  // onto "a": the existing destination decides the result although the source is missing too.
  const uint8_t expected[] = {5, 5, 2, 2, 2, 2, 4, 2, 5, 2, 2, 2, 2};
  auto before = snapshot();
  for (size_t i = 0; i < std::size(ops); ++i) {
    EXPECT_EQ(ops[i].second(), expected[i]) << ops[i].first;
    EXPECT_EQ(snapshot(), before) << ops[i].first;
  }
  // Without a root, only folder create and file write make one.
  ASSERT_EQ(::rename(root().c_str(), (root() + ".keep").c_str()), 0);
  // The root now has another name, so a new reference state is needed.
  before = snapshot();
  for (size_t i = 0; i < std::size(ops) - 2; ++i) {
    // Only failure is required here, not a particular code; the point is that the tree stays
    // unchanged.
    EXPECT_NE(ops[i].second(), 0) << ops[i].first;
    EXPECT_EQ(snapshot(), before) << ops[i].first << " without a root";
  }
  EXPECT_EQ(smldsMultimediaFileAdapterFolderDelete("x"), 5);
  std::vector<Entry> entries;
  EXPECT_EQ(list("/", true, &entries), 2);
  EXPECT_EQ(snapshot(), before);
  ASSERT_EQ(::rename((root() + ".keep").c_str(), root().c_str()), 0);
}

// Opening a FIFO normally waits for the other end, so a wrong open would hang this test instead of
// failing it. Read, copy and write must all return and refuse it, with and without a reader.
TEST_F(FileAdapter, AFifoNeverBlocks) {
  put("a", "alpha");
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0660), 0);
  uint8_t buffer[8];
  uint32_t length = 0, total = 0;
  EXPECT_EQ(smldsMultimediaFileAdapterFileRead("pipe", 0, 8, &length, buffer, &total), 5);
  // The FIFO is tried as source here and as destination below; neither may create a file or pass
  // data.
  EXPECT_EQ(smldsMultimediaFileAdapterFileCopy("c", "pipe"), 2);
  EXPECT_FALSE(exists("c"));
  EXPECT_EQ(smldsMultimediaFileAdapterFileCopy("pipe", "a"), 2);
  EXPECT_EQ(write("pipe", "x", true), 2) << "no reader";
  EXPECT_EQ(write("pipe", "x", false), 2);
  // With a reader the open succeeds, but it is no regular file: nothing is written.
  int reader = ::open(at("pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(write("pipe", "x", true), 2);
  EXPECT_EQ(write("pipe", "x", false), 2);
  char got;
  // Both 0 (no writer) and -1 (nothing to read yet) mean that the pipe is empty; a byte that had
  // been written would give 1.
  EXPECT_LE(::read(reader, &got, 1), 0) << "nothing was written into the FIFO";
  ::close(reader);
  // Direct file deletes accept regular files only, each with its own failure code, and the FIFO
  // stays.
  EXPECT_EQ(smldsMultimediaFileAdapterFileDelete("pipe"), 5);
  EXPECT_EQ(smldsMultimediaFileAdapterLocalFileDelete("pipe"), 2);
  EXPECT_TRUE(exists("pipe"));
}

// Pins the length limit from both sides. The length counted is that of the phone path, 18
// characters of root plus the name, without the temporary folder in front of it.
TEST_F(FileAdapter, FullPathOf511IsAcceptedAnd512Refused) {
  // Root "/data/_OrvaneBnR_/" (18) + 200 + "/" + 200 + "/" + leaf.
  std::string a(200, 'a'), b = a + "/" + std::string(200, 'b');
  ASSERT_EQ(smldsMultimediaFileAdapterFolderCreate(a.c_str()), 0);
  ASSERT_EQ(smldsMultimediaFileAdapterFolderCreate(b.c_str()), 0);
  // 18 + 200 + 1 + 200 + 1 + 91 = 511, and one more letter makes 512. No single component exceeds
  // 200 characters, so the limit of 255 per file name on common Linux file systems does not
  // interfere.
  std::string fits = b + "/" + std::string(91, 'c'), over = b + "/" + std::string(92, 'c');
  ASSERT_EQ(18 + fits.size(), 511u);
  EXPECT_EQ(write(fits, "x", true), 0);
  EXPECT_EQ(content(fits), "x");
  uint8_t buffer[4];
  uint32_t length = 0, total = 0;
  EXPECT_EQ(smldsMultimediaFileAdapterFileRead(fits.c_str(), 0, 4, &length, buffer, &total), 0);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(write(over, "x", true), 2);
  EXPECT_FALSE(exists(over));
  EXPECT_EQ(smldsMultimediaFileAdapterFolderCreate(over.c_str()), 2);
  // The long name is the destination here and the source is valid, so the refusal can only come
  // from the length.
  EXPECT_EQ(smldsMultimediaFileAdapterFileRename(over.c_str(), fits.c_str()), 2);
  EXPECT_EQ(smldsMultimediaFileAdapterFileCopy(over.c_str(), fits.c_str()), 2);
  // Leading slashes count: the name is measured as the PC sent it.
  EXPECT_EQ(write("/" + fits, "y", true), 2);
  EXPECT_EQ(content(fits), "x");
}

// The reference value for free space, in units of 1024 bytes: 1000 free blocks of 4096 bytes give
// 4000. The product is formed in 128 bits and capped at the 32-bit maximum, and a path that cannot
// be queried counts as 0.
uint32_t statfs_free_kb(const std::string &path) {
  struct statfs fs;
  if (::statfs(path.c_str(), &fs) != 0) return 0;
  unsigned __int128 kb = static_cast<unsigned __int128>(fs.f_bsize) * fs.f_bfree / 1024;
  return kb > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(kb);
}

// Checks free space against the system's own figures, then takes folders away to find out which
// one each storage number looks at, and finally checks the information record with and without a
// root.
TEST_F(FileAdapter, FreeMemoryAndInformation) {
  auto mem = [](uint8_t storage) {
    // The preset shows that the output is written each time; the result is 0 even when the folder
    // is missing and the size comes back as 0.
    uint32_t kb = 12345;
    EXPECT_EQ(smldsMultimediaFileAdapterGetMemSize(storage, &kb), 0);
    return kb;
  };
  // Storage 3 reads the root's file system. Other processes write to it all the time (a
  // loaded machine builds beside the tests): a reading agrees when it lies between the free
  // space seen just before and just after it, and rounds are taken until all three agree.
  auto within = [&](uint8_t storage) {
    uint32_t before = statfs_free_kb(root());
    uint32_t got = mem(storage);
    uint32_t after = statfs_free_kb(root());
    // Free space can rise or fall between the two samples, so the bounds are sorted first.
    return got >= std::min(before, after) && got <= std::max(before, after);
  };
  bool agreed = false;
  // The && stops a round at its first miss, and the next round starts over with storage 1. After
  // 50 rounds without agreement the test fails.
  for (int round = 0; round < 50 && !agreed; ++round) agreed = within(1) && within(3) && within(0);
  EXPECT_TRUE(agreed);
  EXPECT_TRUE(tree.log_contains("nStorageType:3 GetFreeMemSize="));
  // A null output is accepted with result 0, unlike the information call below, which answers 2.
  EXPECT_EQ(smldsMultimediaFileAdapterGetMemSize(1, nullptr), 0);
  // Which folder is asked shows when only one of the two exists.
  EXPECT_EQ(mem(2), 0u) << "no memory card";
  // With a card folder present and the root moved away, storage 2 must have space while 1 and 3
  // report 0, so neither side falls back on the other.
  ASSERT_EQ(::mkdir((tree.root() + "/sdcard").c_str(), 0770), 0);
  ASSERT_EQ(::rename(root().c_str(), (root() + ".keep").c_str()), 0);
  EXPECT_GT(mem(2), 0u);
  EXPECT_EQ(mem(1), 0u);
  EXPECT_EQ(mem(3), 0u);
  FileInfo info;
  // Filling the record with 0xAB makes a field that the call forgets to set stand out.
  std::memset(&info, 0xAB, sizeof(info));
  EXPECT_EQ(smldsMultimediaFileAdapterGetInfo(&info), 0);
  EXPECT_EQ(info.total_kb, 0u) << "no root, no size";
  ASSERT_EQ(::rename((root() + ".keep").c_str(), root().c_str()), 0);

  // Filled again, so the values below must come from this second call and not from the one made
  // without a root.
  std::memset(&info, 0xAB, sizeof(info));
  EXPECT_EQ(smldsMultimediaFileAdapterGetInfo(&info), 0);
  // Inside this test `fs` is this structure and hides the namespace alias of the same name.
  struct statfs fs;
  ASSERT_EQ(::statfs(root().c_str(), &fs), 0);
  EXPECT_EQ(info.total_kb, static_cast<uint32_t>(static_cast<unsigned __int128>(fs.f_bsize) *
                                                 fs.f_blocks / 1024));
  EXPECT_EQ(info.value_255, 255u);
  EXPECT_STREQ(info.text1, " (),");
  EXPECT_EQ(info.value_1, 1);
  EXPECT_EQ(info.value_0, 0);
  EXPECT_EQ(info.value_200, 200);
  EXPECT_EQ(info.value_255b, 255u);
  EXPECT_STREQ(info.text2, " (),");
  EXPECT_EQ(smldsMultimediaFileAdapterGetInfo(nullptr), 2);
  EXPECT_TRUE(tree.log_contains("ptFileInfo = NULL"));
}

// Most calls pass null and are refused, yet each name listed below must be in the log, so an
// operation logs itself before it checks its arguments.
TEST_F(FileAdapter, EachOperationLogsItsName) {
  uint32_t n = 0;
  smldsPhoneFileAdapterFileDBStart();
  smldsPhoneFileAdapterFileDBEnd();
  smldsMultimediaFileAdapterFolderCreate(nullptr);
  smldsMultimediaFileAdapterFolderRename(nullptr, nullptr);
  smldsMultimediaFileAdapterFolderCopy(nullptr, nullptr);
  smldsMultimediaFileAdapterFolderMove(nullptr, nullptr);
  smldsMultimediaFileAdapterFolderDelete(nullptr);
  smldsMultimediaFileAdapterGetFolderList(nullptr, nullptr, nullptr);
  smldsMultimediaFileAdapterGetFileList(nullptr, nullptr, nullptr);
  smldsMultimediaFileAdapterFileWrite(nullptr, nullptr, 0);
  smldsMultimediaFileAdapterFileRename(nullptr, nullptr);
  smldsMultimediaFileAdapterFileMove(nullptr, nullptr);
  smldsMultimediaFileAdapterFileCopy(nullptr, nullptr);
  smldsMultimediaFileAdapterFileDelete(nullptr);
  smldsMultimediaFileAdapterLocalFileDelete(nullptr);
  smldsMultimediaFileAdapterFileRead(nullptr, 0, 0, &n, nullptr, &n);
  smldsMultimediaFileAdapterMobexProfileRead(nullptr, 0, 0, &n, nullptr, &n);
  smldsMultimediaFileAdapterGetMemSize(1, &n);
  smldsMultimediaFileAdapterGetInfo(nullptr);
  // The search text begins with the end of the log prefix and closes with a newline, so the name
  // must be the whole message: a line for LocalFileDelete cannot stand in for FileDelete.
  for (const char *name :
       {"smldsPhoneFileAdapterFileDBStart", "smldsPhoneFileAdapterFileDBEnd",
        "smldsMultimediaFileAdapterFolderCreate", "smldsMultimediaFileAdapterFolderRename",
        "smldsMultimediaFileAdapterFolderCopy", "smldsMultimediaFileAdapterFolderDelete",
        "smldsMultimediaFileAdapterGetFolderList", "smldsMultimediaFileAdapterGetFileList",
        "smldsMultimediaFileAdapterFileWrite", "smldsMultimediaFileAdapterFileRename",
        "smldsMultimediaFileAdapterFileMove", "smldsMultimediaFileAdapterFileCopy",
        "smldsMultimediaFileAdapterFileDelete", "smldsMultimediaFileAdapterLocalFileDelete",
        "smldsMultimediaFileAdapterFileRead", "smldsMultimediaFileAdapterMobexProfileRead",
        "smldsMultimediaFileAdapterGetMemSize", "smldsMultimediaFileAdapterGetInfo"})
    EXPECT_TRUE(tree.log_contains(std::string("): ") + name + "\n")) << name;
  // The folder move was called above as well, but it leaves no line with its own name, which is
  // why the list omits it.
  EXPECT_FALSE(tree.log_contains("FolderMove"));
}

// The same tables with openat2 (where the kernel has it) and with the component walk.
class Confinement : public FileAdapter, public ::testing::WithParamInterface<bool> {
 protected:
  // The base setup has to run first because the helpers need the root to exist. The parameter then
  // selects how names are resolved, before the test body makes its first adapter call.
  void SetUp() override {
    FileAdapter::SetUp();
    smldsFileAdapterForceComponentWalk(GetParam());
    folder("folder");
    put("folder/f.txt", "inside");
    put("file.txt", "file");
    link(tree.root() + "/outside", "out");
    link(tree.root() + "/outside/secret", "outfile");
    // The target does not exist, so a create or write that followed this link would make a new
    // file in the outside folder, which the snapshot would show.
    link(tree.root() + "/outside/new", "dangling");
    // Read from the root folder, two levels up is the top of the tree, so this relative link
    // reaches the same outside folder as the absolute one.
    link("../../outside", "rel");
    // This link stays inside the root and is refused all the same: the rule is that no link is
    // followed, not merely that none may lead out.
    link("folder", "in");
  }
};

// Tries every hostile name in every name position of every operation. Each must give 2, change
// nothing in the tree and leave the outputs empty.
TEST_P(Confinement, HostileNamesAreRefusedByEveryOperation) {
  // Includes names that would end up at a good file, such as "./file.txt" and "folder/./f.txt":
  // dot components are refused wherever they lead. A lone "/" is missing because the listings
  // accept it as the root, while "//" is refused even there.
  const char *hostile[] = {
      "../outside/secret", "folder/../../outside/secret", "../../outside", "..", ".", "./file.txt",
      "folder/./f.txt", "folder/..", "out", "out/secret", "out/inner", "out/new", "out/inner/x",
      "outfile", "dangling", "rel", "rel/secret", "in", "in/f.txt", "folder/../in/f.txt", "", "//",
      "/../outside/secret"};
  std::vector<uint8_t> buffer(64, 0xEE);
  uint32_t length = 0, total = 0, count = 0;
  FileListInfo *array = nullptr;
  const std::uint8_t data[] = "payload";
  using Op = std::function<uint8_t(const char *)>;
  // Operations with two names appear twice, once with the hostile name on each side and a good
  // name on the other. The labels are more than text for messages: those containing "List" or
  // "Read" turn on the output checks in the loop.
  const std::pair<const char *, Op> ops[] = {
      {"FolderCreate", [](const char *h) { return smldsMultimediaFileAdapterFolderCreate(h); }},
      {"FolderRename new", [](const char *h) { return smldsMultimediaFileAdapterFolderRename(h, "folder"); }},
      {"FolderRename old", [](const char *h) { return smldsMultimediaFileAdapterFolderRename("renamed", h); }},
      {"FolderCopy dest", [](const char *h) { return smldsMultimediaFileAdapterFolderCopy(h, "folder"); }},
      {"FolderCopy source", [](const char *h) { return smldsMultimediaFileAdapterFolderCopy("copied", h); }},
      {"FolderMove dest", [](const char *h) { return smldsMultimediaFileAdapterFolderMove(h, "folder"); }},
      {"FolderMove source", [](const char *h) { return smldsMultimediaFileAdapterFolderMove("moved", h); }},
      {"FolderDelete", [](const char *h) { return smldsMultimediaFileAdapterFolderDelete(h); }},
      {"GetFolderList", [&](const char *h) { return smldsMultimediaFileAdapterGetFolderList(h, &array, &count); }},
      {"GetFileList", [&](const char *h) { return smldsMultimediaFileAdapterGetFileList(h, &array, &count); }},
      {"FileWrite first", [&](const char *h) { return smldsMultimediaFileAdapterFileWrite(h, data, 7, true); }},
      {"FileWrite later", [&](const char *h) { return smldsMultimediaFileAdapterFileWrite(h, data, 7, false); }},
      {"FileRename new", [](const char *h) { return smldsMultimediaFileAdapterFileRename(h, "file.txt"); }},
      {"FileRename old", [](const char *h) { return smldsMultimediaFileAdapterFileRename("renamed", h); }},
      {"FileMove dest", [](const char *h) { return smldsMultimediaFileAdapterFileMove(h, "file.txt"); }},
      {"FileMove source", [](const char *h) { return smldsMultimediaFileAdapterFileMove("moved", h); }},
      {"FileCopy dest", [](const char *h) { return smldsMultimediaFileAdapterFileCopy(h, "file.txt"); }},
      {"FileCopy source", [](const char *h) { return smldsMultimediaFileAdapterFileCopy("copied", h); }},
      {"FileDelete", [](const char *h) { return smldsMultimediaFileAdapterFileDelete(h); }},
      {"LocalFileDelete", [](const char *h) { return smldsMultimediaFileAdapterLocalFileDelete(h); }},
      {"FileRead", [&](const char *h) {
         return smldsMultimediaFileAdapterFileRead(h, 0, 64, &length, buffer.data(), &total);
       }},
  };
  // One snapshot serves the whole table, since no call may succeed; after a first change, all
  // later comparisons would fail as well.
  const auto before = snapshot();
  for (const auto &[op_name, op] : ops) {
    for (const char *h : hostile) {
      // Reset for each call, so that cleared outputs are the work of this call and not of the one
      // before.
      array = reinterpret_cast<FileListInfo *>(0x1);
      count = 7;
      length = total = 7;
      // Delete and read answer 5 for a name that is merely missing, so a 2 here shows that the
      // name itself was refused.
      EXPECT_EQ(op(h), 2) << op_name << " \"" << h << "\"";
      EXPECT_EQ(snapshot(), before) << op_name << " \"" << h << "\"";
      if (std::strstr(op_name, "List")) {
        EXPECT_EQ(array, nullptr) << op_name << " \"" << h << "\"";
        EXPECT_EQ(count, 0u);
      }
      if (std::strstr(op_name, "Read")) {
        EXPECT_EQ(length, 0u);
        // The buffer is never refilled, so a single stray byte from any refused read would show.
        EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xEE)) << h;
      }
    }
  }
  // The good names of the table work, so the refusals above are the hostile side's.
  EXPECT_EQ(smldsMultimediaFileAdapterFolderCopy("copied", "folder"), 0);
  EXPECT_EQ(smldsMultimediaFileAdapterFileCopy("copied/g.txt", "file.txt"), 0);
  EXPECT_EQ(content("copied/f.txt"), "inside");
  EXPECT_EQ(read_file_abs(tree.root() + "/outside/secret"), "canary");
}

// The profile read takes full paths, but only for files directly in its store folder. Climbing
// out, a linked file, a linked folder and a dot component are all refused, with 5 here instead of
// the 2 used for names under the root.
TEST_F(FileAdapter, ProfileReadTakesOnlyStoreFiles) {
  ::mkdir((tree.root() + "/data/Syncml").c_str(), 0700);
  tree.write_file("/data/Syncml/p.dat", "profile");
  ASSERT_EQ(::symlink((tree.root() + "/outside/secret").c_str(),
                      (tree.root() + "/data/Syncml/link.dat").c_str()), 0);
  ASSERT_EQ(::symlink((tree.root() + "/outside").c_str(), (tree.root() + "/data/Syncml/dir").c_str()),
            0);
  const auto before = snapshot();
  for (const char *name : {"/data/Syncml/../../outside/secret", "/data/Syncml/link.dat",
                           "/data/Syncml/dir/secret", "/outside/secret", "/data/Syncml/./p.dat",
                           "../outside/secret"}) {
    std::vector<uint8_t> buffer(16, 0xEE);
    uint32_t length = 7, total = 7;
    EXPECT_EQ(smldsMultimediaFileAdapterMobexProfileRead(name, 0, 16, &length, buffer.data(),
                                                         &total), 5) << name;
    // A refused read still clears the length, so a caller that ignores the result finds no bytes
    // to use.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(16, 0xEE)) << name;
  }
  EXPECT_EQ(snapshot(), before);
  uint8_t buffer[16];
  uint32_t length = 0, total = 0;
  // The good path works, so the refusals above are due to the names: offset 3 into the 7 bytes of
  // "profile" leaves the 4 bytes "file".
  EXPECT_EQ(smldsMultimediaFileAdapterMobexProfileRead("/data/Syncml/p.dat", 3, 16, &length,
                                                       buffer, &total), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), length), "file");
}

// Here the name given is good and the links lie deeper in the tree, where only the recursive walk
// meets them. Copy, delete and move must treat a link as an entry, never as a way into its target.
TEST_P(Confinement, TreeWalksLeaveLinkedFoldersAlone) {
  folder("tree");
  folder("tree/sub");
  put("tree/sub/f", "f");
  link(tree.root() + "/outside", "tree/sub/out");
  link(tree.root() + "/outside/secret", "tree/secret");
  // Resolves from inside "tree" to the neighbouring "folder", so the walk is also tempted by a
  // target within the root.
  link("../folder", "tree/back");
  const std::string outside = tree.root() + "/outside";
  // The operations rightly change the tree they work on, so only the two link targets are
  // compared: entries whose path begins with the outside folder or with "folder" under the root.
  auto outside_state = [&] {
    std::map<std::string, std::string> part;
    for (const auto &[path, state] : snapshot())
      if (path.rfind(outside, 0) == 0 || path.rfind(at("folder"), 0) == 0) part[path] = state;
    return part;
  };
  const auto before = outside_state();

  EXPECT_EQ(smldsMultimediaFileAdapterFolderCopy("copy", "tree"), 0);
  EXPECT_EQ(content("copy/sub/f"), "f");
  // Links are left out of the copy altogether, neither recreated as links nor replaced by what
  // they point to.
  for (const char *gone : {"copy/sub/out", "copy/secret", "copy/back"}) EXPECT_FALSE(exists(gone)) << gone;
  EXPECT_EQ(outside_state(), before);

  // The delete has to remove the links themselves, or their folders would not be empty, while the
  // targets keep their content and times.
  EXPECT_EQ(smldsMultimediaFileAdapterFolderDelete("tree"), 0);
  EXPECT_FALSE(exists("tree"));
  EXPECT_EQ(outside_state(), before);
  EXPECT_EQ(smldsMultimediaFileAdapterFolderMove("moved", "copy"), 0);
  EXPECT_EQ(outside_state(), before);
  EXPECT_EQ(read_file_abs(outside + "/secret"), "canary");
}

// Every test of the suite runs once per value. False leaves the choice of method to the adapter,
// true forces the component walk, and the function turns the value into a readable suffix for the
// test name, which GoogleTest limits to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Resolution, Confinement, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? std::string("ComponentWalk") : std::string("Openat2");
                         });

}  // namespace
