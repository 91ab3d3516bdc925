// m-obex file-system and profile handlers over the real phone file adapter, driven through
// the dispatchers as the OBEX adapter calls them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "mobex_fixture.h"
#include "mobex_fs.h"
#include "mobex_handlers.h"
#include "mobex_state.h"

using namespace mobextest;
namespace fs = std::filesystem;

namespace {

Bytes bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// The empty string is refused first, because find_first_not_of would also return npos for it.
bool digits(const std::string &s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// "dddd:dd:dd dd:dd:dd"
bool timestamp(const std::string &s) {
  // A d in the mask stands for one digit and other characters must match literally. The size check
  // comes first so that both strings can be indexed together.
  const std::string mask = "dddd:dd:dd dd:dd:dd";
  if (s.size() != mask.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (mask[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != mask[i])
      return false;
  return true;
}

// A listing body as (name, size) pairs; every line must be "name,size,111111000,time"
// ended by the four characters \r\n. False when a line is malformed.
bool listing(const std::string &body, std::vector<std::pair<std::string, std::string>> *lines) {
  const std::string end = "\\r\\n";
  lines->clear();
  for (size_t at = 0; at < body.size();) {
    size_t stop = body.find(end, at);
    if (stop == std::string::npos) return false;
    std::string line = body.substr(at, stop - at);
    at = stop + end.size();
    // The commas are searched from the right, because a file name may contain some itself: in
    // "a,b.txt,3,111111000,time" the name is still "a,b.txt". With too few commas c1 ends up as
    // npos or 0, and both are refused, 0 also being the case of an empty name.
    size_t c3 = line.rfind(','), c2 = line.rfind(',', c3 - 1), c1 = line.rfind(',', c2 - 1);
    if (c1 == std::string::npos || c1 == 0) return false;
    std::string size = line.substr(c1 + 1, c2 - c1 - 1);
    if (!digits(size) || line.substr(c2 + 1, c3 - c2 - 1) != "111111000" ||
        !timestamp(line.substr(c3 + 1)))
      return false;
    lines->emplace_back(line.substr(0, c1), size);
  }
  return true;
}

// Each byte is 31 higher than the last, modulo 256: seed 7 gives 7, 38, 69 and so on. Since 31 is
// odd, 256 bytes in a row take every value once, NUL, comma and line ends included, so code that
// treats content as text would be caught.
std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return s;
}

class MObexFsTest : public MObexTest {
 protected:
  std::string root() const { return tree.root() + "/data/_OrvaneBnR_"; }
  std::string at(const std::string &name) const { return root() + "/" + name; }
  void make_file(const std::string &name, const std::string &content) const {
    tree.write_file(std::string("/data/_OrvaneBnR_/") + name, content);
  }
  std::string content(const std::string &name) const { return read_file_abs(at(name)); }
  // lstat does not follow links, so a symbolic link counts as existing even when its target is
  // gone.
  bool exists(const std::string &name) const {
    struct stat st;
    return ::lstat(at(name).c_str(), &st) == 0;
  }
  // One file-write part as the OBEX adapter hands it over: 2 for a part, 3 for the end.
  Answer write_part(const char *name, const std::string &data, int final_flag) {
    return put("m-obex/fs/file_write", {}, bytes(data), name, final_flag);
  }
};

// ---- the two-path body text

TEST(MObexSplitPaths, CutsAtTheFirstCommaAndDropsQuotes) {
  // Outside quotes the second name keeps its commas, and spaces are kept in both names. When the
  // second name opens with a quote, the next quote ends it, so a,"b"tail gives b and loses the
  // tail. An empty half is still a successful split; refusing it is left to the commands.
  struct Case {
    const char *text;
    bool split;
    const char *first;
    const char *second;
  } cases[] = {
      {"a.txt,b.txt", true, "a.txt", "b.txt"},
      {"\"my file.txt\",\"new name.txt\"", true, "my file.txt", "new name.txt"},
      {"src,dst,with,commas", true, "src", "dst,with,commas"},
      {"src,\"dst, quoted\"", true, "src", "dst, quoted"},
      // A quoted first name cannot hold a comma: the first comma still separates.
      {"\"a,b\",c", true, "a", "b\",c"},
      {"\"unterminated,x", true, "unterminated", "x"},
      {"a,\"unterminated", true, "a", "unterminated"},
      {"a,\"b\"tail", true, "a", "b"},
      {"\"\",x", true, "", "x"},
      {",b", true, "", "b"},
      {"a,", true, "a", ""},
      {",", true, "", ""},
      {"\",\"", true, "", ""},
      {" a , b ", true, " a ", " b "},
      {"no comma at all", false, nullptr, nullptr},
      {"\"quoted only\"", false, nullptr, nullptr},
      {"", false, nullptr, nullptr},
  };
  for (const Case &c : cases) {
    // The splitter takes writable text, so each case gets its own copy. When it returns false,
    // that copy must be unchanged and the output pointers untouched.
    std::string text = c.text;
    char *first = nullptr, *second = nullptr;
    ASSERT_EQ(smldsMObexSplitPaths(text.data(), &first, &second), c.split) << c.text;
    if (!c.split) {
      EXPECT_EQ(text, c.text) << "the text is left as it was";
      EXPECT_EQ(first, nullptr);
      continue;
    }
    EXPECT_STREQ(first, c.first) << c.text;
    EXPECT_STREQ(second, c.second) << c.text;
  }
  char *first = nullptr, *second = nullptr;
  EXPECT_FALSE(smldsMObexSplitPaths(nullptr, &first, &second));
}

// ---- two-path commands

TEST_F(MObexFsTest, FileRenameTakesOldThenNewName) {
  make_file("old.txt", "abc");
  Answer a = put("m-obex/fs/file_rename", {}, bytes("old.txt,new.txt"));
  // These commands answer in the body, with "OK" or "FAIL", and leave the parameters empty. File
  // write and file read report errors the other way round, as "ERROR3" in the parameters.
  EXPECT_EQ(a.body_text(), "OK");
  EXPECT_TRUE(a.params.empty());
  EXPECT_FALSE(exists("old.txt"));
  EXPECT_EQ(content("new.txt"), "abc");
  // Onto an existing name: refused, both stay.
  make_file("other.txt", "xyz");
  EXPECT_EQ(put("m-obex/fs/file_rename", {}, bytes("new.txt,other.txt")).body_text(), "FAIL");
  EXPECT_EQ(content("new.txt"), "abc");
  EXPECT_EQ(content("other.txt"), "xyz");
}

// The steps build on each other: tree is copied to tree2, renamed to "tree 3" and moved to moved,
// with leaf.txt followed all the way. When an early step fails, the later checks fail with it, so
// read the first failure. The copies also check that the source is still there, the moves that it
// is gone.
TEST_F(MObexFsTest, TwoPathCommandsOnDisk) {
  make_file("My Docs/note one.txt", "note");
  make_file("src.bin", "bytes");
  fs::create_directories(at("tree/sub"));
  make_file("tree/sub/leaf.txt", "leaf");

  // Quotes are not part of the names; the spaces and parentheses inside them are.
  EXPECT_EQ(put("m-obex/fs/file_copy", {}, bytes("\"My Docs/note one.txt\",\"copy (1).txt\"")).body_text(), "OK");
  EXPECT_EQ(content("copy (1).txt"), "note");
  EXPECT_EQ(content("My Docs/note one.txt"), "note");

  // A comma can only stand in the second name.
  EXPECT_EQ(put("m-obex/fs/file_copy", {}, bytes("src.bin,dst,with,commas")).body_text(), "OK");
  EXPECT_EQ(content("dst,with,commas"), "bytes");

  EXPECT_EQ(put("m-obex/fs/file_move", {}, bytes("src.bin,My Docs/moved.bin")).body_text(), "OK");
  EXPECT_FALSE(exists("src.bin"));
  EXPECT_EQ(content("My Docs/moved.bin"), "bytes");

  EXPECT_EQ(put("m-obex/fs/folder_copy", {}, bytes("tree,tree2")).body_text(), "OK");
  EXPECT_EQ(content("tree2/sub/leaf.txt"), "leaf");
  EXPECT_EQ(put("m-obex/fs/folder_rename", {}, bytes("tree2,\"tree 3\"")).body_text(), "OK");
  EXPECT_EQ(content("tree 3/sub/leaf.txt"), "leaf");
  EXPECT_EQ(put("m-obex/fs/folder_move", {}, bytes("\"tree 3\",moved")).body_text(), "OK");
  EXPECT_FALSE(exists("tree 3"));
  EXPECT_EQ(content("moved/sub/leaf.txt"), "leaf");

  // A missing source must not leave an empty destination behind.
  EXPECT_EQ(put("m-obex/fs/file_copy", {}, bytes("missing.txt,x.txt")).body_text(), "FAIL");
  EXPECT_FALSE(exists("x.txt"));
}

TEST_F(MObexFsTest, TwoPathBodiesWithoutAnAnswerOrWithEmptyHalves) {
  make_file("a.txt", "a");
  for (const char *type : {"m-obex/fs/file_copy", "m-obex/fs/file_move", "m-obex/fs/file_rename",
                           "m-obex/fs/folder_copy", "m-obex/fs/folder_move",
                           "m-obex/fs/folder_rename"}) {
    // No comma: nothing done, nothing answered.
    for (const std::string &body : {std::string("a.txt b.txt"), std::string(),
                                    std::string("a.txt\0,b.txt", 12)}) {
      // The third body is 5 + 1 + 6 = 12 bytes, with its comma behind a NUL, so the split must
      // stop at the NUL and find no comma. The length is passed explicitly because the string
      // constructor would otherwise stop there itself.
      Answer a = put(type, {}, bytes(body));
      EXPECT_TRUE(a.body.empty() && a.params.empty()) << type << " " << body;
    }
    // An empty half names nothing and is refused.
    for (const char *body : {",b.txt", "a.txt,", ",", "\"\",\"\""}) {
      EXPECT_EQ(put(type, {}, bytes(body)).body_text(), "FAIL") << type << " " << body;
    }
  }
  EXPECT_EQ(content("a.txt"), "a");
  // Seven bodies for each of six Types have run by now. That a.txt is the only entry left shows
  // that none of them created, moved or removed anything.
  std::vector<std::string> left;
  for (const auto &e : fs::directory_iterator(root())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"a.txt"});
}

// The body need not be NUL-terminated: a buffer whose data fills its storage exactly.
TEST_F(MObexFsTest, TwoPathBodyFillingItsStorageIsReadWithinIt) {
  make_file("a.txt", "a");
  // The bodies are a plain pair, one without a comma that ends in a quote, and one whose two
  // quotes are never closed. The last two tempt the parser to look beyond the final byte for a
  // closing quote. The third again names a.txt and b.txt.
  for (const std::string text : {"a.txt,b.txt", "a.txt\"", "\"a.txt,\"b.txt"}) {
    // The block has exactly as many bytes as the text and no terminator, so reading one byte too
    // many leaves the allocation, where a memory checker can see it.
    auto *mem = static_cast<uint8_t *>(std::malloc(text.size()));
    std::memcpy(mem, text.data(), text.size());
    // The buffer is filled in by hand so that the data ends where the storage ends, without a
    // spare byte. It borrows mem, which is why mem is freed directly instead of through
    // mxcBufferFree.
    ByteBuffer body{mem, mem, mem + text.size(), mem + text.size(),
                    static_cast<uint32_t>(text.size()), static_cast<uint32_t>(text.size()), 1};
    ByteBuffer *params = nullptr, *out = nullptr, *out_params = nullptr;
    for (ByteBuffer **b : {&params, &out, &out_params}) mxcBufferCreate(b, 16);
    smldsMObexHandlerFileCopy(&body, params, out, out_params);
    for (ByteBuffer *b : {params, out, out_params}) mxcBufferFree(b);
    std::free(mem);
  }
  EXPECT_EQ(content("b.txt"), "a");
}

// ---- one-path commands

TEST_F(MObexFsTest, FolderCreateDeleteAndFileDelete) {
  EXPECT_EQ(put("m-obex/fs/folder_create", {}, {}, "Pictures").body_text(), "OK");
  EXPECT_TRUE(fs::is_directory(at("Pictures")));
  EXPECT_EQ(put("m-obex/fs/folder_create", {}, {}, "Pictures").body_text(), "FAIL");
  make_file("Pictures/a/b.jpg", "jpg");
  // The folder holds a nested a/b.jpg, so the delete has to be recursive. Repeating it fails, as
  // does creating a folder that already exists.
  EXPECT_EQ(put("m-obex/fs/folder_delete", {}, {}, "Pictures").body_text(), "OK");
  EXPECT_FALSE(exists("Pictures"));
  EXPECT_EQ(put("m-obex/fs/folder_delete", {}, {}, "Pictures").body_text(), "FAIL");

  make_file("doc.txt", "x");
  EXPECT_EQ(put("m-obex/fs/file_delete", {}, {}, "doc.txt").body_text(), "OK");
  EXPECT_FALSE(exists("doc.txt"));
  EXPECT_EQ(put("m-obex/fs/file_delete", {}, {}, "doc.txt").body_text(), "FAIL");
  for (const char *type : {"m-obex/fs/folder_create", "m-obex/fs/folder_delete",
                           "m-obex/fs/file_delete"})
    EXPECT_EQ(put(type).body_text(), "FAIL") << type << " without a Name";
}

// ---- file write

TEST_F(MObexFsTest, WriteInPartsAppendsEachAndAnswersNothing) {
  // The file has 24600 bytes, sent as parts of 10300, 10300 and 4000. The first two carry flag 2
  // and the last carries 3, which closes the transfer.
  std::string file = pattern(10300 * 2 + 4000, 7);
  tree.clear_log();
  Answer p1 = write_part("big.bin", file.substr(0, 10300), 2);
  Answer p2 = write_part("big.bin", file.substr(10300, 10300), 2);
  EXPECT_TRUE(smldsMObexFileWriteIsOpen("big.bin"));
  Answer last = write_part("big.bin", file.substr(20600), 3);
  // For a file write an entirely empty answer means success; there is no "OK" to look for.
  for (const Answer *a : {&p1, &p2, &last}) EXPECT_TRUE(a->body.empty() && a->params.empty());
  EXPECT_EQ(content("big.bin"), file);
  EXPECT_FALSE(smldsMObexFileWriteIsOpen("big.bin"));
  EXPECT_TRUE(tree.log_contains("szHeadName=big.bin"));
  struct stat st;
  ASSERT_EQ(::stat(at("big.bin").c_str(), &st), 0);
  // Masking with 0777 removes the file type bits, leaving only the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(MObexFsTest, WriteOfAnExistingNameLeavesExactlyTheNewBytes) {
  // The old file is far longer than the new one, so any of its 30000 bytes that survived would
  // show up behind "short".
  make_file("doc.txt", pattern(30000, 1));
  EXPECT_TRUE(write_part("doc.txt", "short", 3).params.empty());
  EXPECT_EQ(content("doc.txt"), "short");
  // In parts too: the first part of the next transfer truncates.
  write_part("doc.txt", pattern(10300, 2), 2);
  write_part("doc.txt", "end", 3);
  EXPECT_EQ(content("doc.txt"), pattern(10300, 2) + "end");
}

// When the data ends exactly with a part, the closing part is empty. It must end the transfer
// without an error and without changing the content. An upload that consists only of an empty last
// part still truncates, so the old text has to go.
TEST_F(MObexFsTest, EmptyLastPartAndEmptyUploadAreSuccess) {
  std::string file = pattern(10240, 3);
  write_part("exact.bin", file, 2);
  Answer last = write_part("exact.bin", "", 3);
  EXPECT_TRUE(last.body.empty() && last.params.empty());
  EXPECT_EQ(content("exact.bin"), file);

  make_file("empty.txt", "old content");
  EXPECT_TRUE(write_part("empty.txt", "", 3).params.empty());
  EXPECT_TRUE(exists("empty.txt"));
  EXPECT_EQ(content("empty.txt"), "");
}

// The failure has to be remembered until the part with flag 3 arrives. After the folder is removed
// the path could be written again, and accepting the next part would leave a file that lacks its
// beginning. So both later parts get "ERROR3" and no file appears; the final part also clears the
// failure.
TEST_F(MObexFsTest, FailingMiddlePartIsNotATruncatedSuccess) {
  write_part("up.bin", pattern(10300, 4), 2);
  // The file turns into a folder: the next append fails.
  fs::remove(at("up.bin"));
  fs::create_directory(at("up.bin"));
  EXPECT_EQ(write_part("up.bin", pattern(10300, 5), 2).params_text(), "ERROR3");
  fs::remove(at("up.bin"));
  // The rest of the transfer is dropped, not written from the middle.
  EXPECT_EQ(write_part("up.bin", pattern(10300, 6), 2).params_text(), "ERROR3");
  EXPECT_EQ(write_part("up.bin", "tail", 3).params_text(), "ERROR3");
  EXPECT_FALSE(exists("up.bin"));
  EXPECT_FALSE(smldsMObexFileWriteIsOpen("up.bin"));
  // The next upload of the name starts afresh.
  EXPECT_TRUE(write_part("up.bin", "again", 3).params.empty());
  EXPECT_EQ(content("up.bin"), "again");
}

// The name belongs to a folder, so opening it for writing fails. The clean-up of a failed write
// must not remove what was there before it. A missing Name gets the same error.
TEST_F(MObexFsTest, FailingFirstPartDeletesNothingElse) {
  fs::create_directories(at("dir"));
  Answer a = write_part("dir", "x", 3);
  EXPECT_EQ(a.params_text(), "ERROR3");
  EXPECT_TRUE(a.body.empty());
  EXPECT_TRUE(fs::is_directory(at("dir")));
  EXPECT_EQ(write_part(nullptr, "x", 3).params_text(), "ERROR3");
}

// Both ways of ending must remove the half-written file and forget the transfer. If the transfer
// stayed open, the later part "new" would be handled as a continuation instead of a fresh file.
TEST_F(MObexFsTest, AbortOrDisconnectDuringAWriteDeletesThePartialFile) {
  for (bool disconnect : {false, true}) {
    write_part("partial.bin", pattern(10300, 8), 2);
    ASSERT_TRUE(exists("partial.bin"));
    // The arrays are writable because the disconnect handler takes a non-const Type.
    char type[] = "m-obex/fs/file_write";
    char name[] = "partial.bin";
    if (disconnect) {
      smldsMObexHandlerDisconnect(type, name);
      smldsMObexHandlerDBStart();
    } else {
      smldsMObexHandlerAbout(type, name);
    }
    EXPECT_FALSE(exists("partial.bin")) << disconnect;
    EXPECT_FALSE(smldsMObexFileWriteIsOpen("partial.bin"));
    // A later part of the same Name begins a new file.
    write_part("partial.bin", "new", 3);
    EXPECT_EQ(content("partial.bin"), "new");
    // The second round has to start without the file, or its first existence check would prove
    // nothing.
    fs::remove(at("partial.bin"));
  }
}

// Type and Name match the finished upload, yet the file must stay: deletion depends on a transfer
// still being open, not on the names alone. This is checked for disconnect first and then for
// abort.
TEST_F(MObexFsTest, CleanUpAfterACompletedWriteKeepsTheFile) {
  std::string file = pattern(10300 + 100, 9);
  write_part("done.bin", file.substr(0, 10300), 2);
  write_part("done.bin", file.substr(10300), 3);
  // The session end names the last operation, long finished.
  char type[] = "m-obex/fs/file_write";
  char name[] = "done.bin";
  smldsMObexHandlerDisconnect(type, name);
  smldsMObexHandlerDBStart();
  EXPECT_EQ(content("done.bin"), file);
  smldsMObexHandlerAbout(type, name);
  EXPECT_EQ(content("done.bin"), file);

  // A clean-up naming another file leaves an open transfer's file alone, but ends it.
  make_file("keep.txt", "keep");
  write_part("open.bin", "part", 2);
  // Two conditions are tested at once. keep.txt is named but has no open transfer, and open.bin
  // has one but is not named, so neither is deleted. The open transfer ends all the same.
  smldsMObexHandlerAbout(type, const_cast<char *>("keep.txt"));
  EXPECT_EQ(content("keep.txt"), "keep");
  EXPECT_EQ(content("open.bin"), "part");
  EXPECT_FALSE(smldsMObexFileWriteIsOpen("open.bin"));
}

// ---- file read

TEST_F(MObexFsTest, FileReadInChunksAnnouncesTheSize) {
  // The size is 2 * 10240 + 777 = 21257 bytes, which takes three requests.
  std::string file = pattern(10240 * 2 + 777, 11);
  make_file("Music/song.mp3", file);
  std::string got;
  size_t sizes[] = {10240, 10240, 777};
  uint32_t offsets[] = {10240, 20480, 0};
  for (int i = 0; i < 3; ++i) {
    Answer a = get("m-obex/fs/file_read", {}, {}, "Music/song.mp3");
    EXPECT_EQ(a.body.size(), sizes[i]);
    // The total is the whole file's size in every answer, not the size of the chunk.
    EXPECT_EQ(a.total, file.size());
    EXPECT_TRUE(a.params.empty());
    // The global offset is what links one request to the next. It goes 10240, 20480 and back to 0
    // after the short last chunk, which is what lets the next read begin again.
    EXPECT_EQ(g_nFileReadOffset, offsets[i]);
    got += a.body_text();
  }
  EXPECT_EQ(got, file);
  // The next read starts again at the beginning.
  EXPECT_EQ(get("m-obex/fs/file_read", {}, {}, "Music/song.mp3").body_text(), file.substr(0, 10240));
}

TEST_F(MObexFsTest, FileReadOfMissingOrEmptyFile) {
  // A leftover offset is planted so that the test can see the failed read set it back to 0.
  g_nFileReadOffset = 10240;
  Answer missing = get("m-obex/fs/file_read", {}, {}, "nothing.txt");
  EXPECT_EQ(missing.params_text(), "ERROR3");
  EXPECT_EQ(missing.total, 0u);
  EXPECT_TRUE(missing.body.empty());
  EXPECT_EQ(g_nFileReadOffset, 0u);

  make_file("empty.txt", "");
  // An empty file and a missing one both give an empty body and total 0. Only the "ERROR3"
  // parameter tells them apart.
  Answer empty = get("m-obex/fs/file_read", {}, {}, "empty.txt");
  EXPECT_TRUE(empty.params.empty());
  EXPECT_TRUE(empty.body.empty());
  EXPECT_EQ(empty.total, 0u);
  EXPECT_EQ(g_nFileReadOffset, 0u);
}

// ---- profile read

class MObexProfileTest : public MObexFsTest {
 protected:
  // The store-file layer reads only while the file root exists.
  void SetUp() override {
    // The base set-up creates the platform tree's data folder and resets the state; the file root
    // is added beneath it afterwards.
    MObexFsTest::SetUp();
    fs::create_directories(root());
  }
  // The profile path travels as the second argument of get(), where other requests put their
  // fields, and not as the Name.
  Answer read(const std::string &profile) { return get("m-obex/profile/read", bytes(profile)); }
};

TEST_F(MObexProfileTest, ReadsAStoreFolderFileInChunks) {
  // 2 * 10240 + 5 = 20485 bytes make three chunks, the last of 5 bytes. The saved name must
  // therefore still exist after rounds 0 and 1 and be gone after round 2.
  std::string file = pattern(10240 * 2 + 5, 12);
  tree.write_file("/data/Syncml/profile.xml", file);
  std::string got;
  for (int i = 0; i < 3; ++i) {
    Answer a = read("/data/Syncml/profile.xml");
    EXPECT_EQ(a.status(), 0);
    // The parameters hold nothing but the two status bytes.
    EXPECT_EQ(a.params.size(), 2u);
    EXPECT_EQ(a.total, file.size());
    got += a.body_text();
    // The name is kept while the transfer runs and freed when it ends.
    EXPECT_EQ(g_szProfileName != nullptr, i < 2);
  }
  EXPECT_EQ(got, file);
  EXPECT_EQ(g_nFileReadOffset, 0u);
}

TEST_F(MObexProfileTest, RefusedNamesAnswerStatusFour) {
  tree.write_file("/data/Syncml/p.dat", "profile");
  make_file("p.dat", "in the file root");
  // "/data/Syncml/" has 13 characters, so 87 more make 100, one too many for a 100-byte buffer
  // that also needs a NUL. The file on disk has the 99-character name, so a handler that silently
  // cut the long name would find it and answer with its content instead of status 4.
  std::string long_name = "/data/Syncml/" + std::string(100 - 13, 'n');
  ASSERT_EQ(long_name.size(), 100u);
  tree.write_file(long_name.substr(0, 99), "ninety-nine");
  for (const std::string &name :
       {std::string("/data/_OrvaneBnR_/p.dat"), std::string("p.dat"),
        std::string("/data/Syncml/../Syncml/p.dat"), std::string("/etc/passwd"),
        std::string("/data/Syncml/missing"), long_name, long_name + "xyz", std::string()}) {
    // Each name must be tried as a new request. With an offset left over it would be taken for a
    // continuation and could be refused for the wrong reason.
    g_nFileReadOffset = 0;
    Answer a = read(name);
    EXPECT_EQ(a.status(), 4) << name;
    EXPECT_TRUE(a.body.empty()) << name;
    EXPECT_EQ(a.total, 0u) << name;
    EXPECT_EQ(g_nFileReadOffset, 0u);
    EXPECT_EQ(g_szProfileName, nullptr);
  }
  // 99 bytes and the NUL fit.
  EXPECT_EQ(read(long_name.substr(0, 99)).body_text(), "ninety-nine");
  EXPECT_EQ(read("/data/Syncml/p.dat").body_text(), "profile");
}

TEST_F(MObexProfileTest, ContinuationWithoutASavedNameFails) {
  // 20000 bytes take two chunks, 10240 and 9760, so after a single read the transfer is still
  // under way when the abort comes.
  tree.write_file("/data/Syncml/p.dat", pattern(20000, 13));
  g_nFileReadOffset = 10240;  // as a file read left it
  Answer a = read("/data/Syncml/p.dat");
  EXPECT_EQ(a.status(), 4);
  EXPECT_EQ(a.total, 0u);
  // The refused continuation also clears the offset, so the next request is treated as a first
  // one.
  EXPECT_EQ(g_nFileReadOffset, 0u);
  // An abort mid-transfer frees the name; the next request starts over.
  EXPECT_EQ(read("/data/Syncml/p.dat").body.size(), 10240u);
  smldsMObexHandlerAbout("m-obex/profile/read", nullptr);
  EXPECT_EQ(g_szProfileName, nullptr);
  EXPECT_EQ(read("/data/Syncml/p.dat").body_text(), pattern(20000, 13).substr(0, 10240));
}

// ---- memory size, information, listings, privacy lock

TEST_F(MObexFsTest, MemSizeByStorageWord) {
  fs::create_directories(root());
  struct Case {
    const char *name;
    bool ok;
  } cases[] = {{"PHONE", true}, {"PHONE_MEMORY", true}, {"MMC", true}, {"MMC1", true},
               {"phone", false}, {"mmc", false}, {"PHON", false}, {"", false}, {nullptr, false}};
  // The words are matched in upper case from the start of the Name: "MMC1" and "PHONE_MEMORY" pass
  // because of how they begin, while "PHON" is too short and "phone" has the wrong case. An empty
  // or missing Name is refused.
  for (const Case &c : cases) {
    // The log is cleared for each case, so the size found in it below belongs to this request and
    // not to an earlier one.
    tree.clear_log();
    Answer a = get("m-obex/fs/mem_size", {}, {}, c.name);
    if (!c.ok) {
      EXPECT_EQ(a.params_text(), "ERROR3") << (c.name ? c.name : "null");
      EXPECT_TRUE(a.body.empty());
      continue;
    }
    EXPECT_TRUE(a.params.empty()) << c.name;
    EXPECT_TRUE(digits(a.body_text())) << a.body_text();
    // The free space differs between machines, so only its form is checked: digits, and a multiple
    // of 1024.
    EXPECT_EQ(std::stoull(a.body_text()) % 1024, 0u);
    EXPECT_TRUE(tree.log_contains("smldsMultimediaFileAdapterGetMemSize : " + a.body_text()));
  }
  EXPECT_NE(get("m-obex/fs/mem_size", {}, {}, "PHONE").body_text(), "0");
}

TEST_F(MObexFsTest, InfoText) {
  fs::create_directories(root());
  tree.clear_log();
  Answer a = get("m-obex/fs/info");
  EXPECT_TRUE(a.params.empty());
  std::string text = a.body_text();
  // Only the size before the first comma varies; everything after it is compared as fixed text.
  std::string size = text.substr(0, text.find(','));
  ASSERT_TRUE(digits(size)) << text;
  EXPECT_EQ(text.substr(size.size()), ",255, (),,1,0,200,255, (),");
  EXPECT_NE(size, "0");
  EXPECT_EQ(std::stoull(size) % 1024, 0u);
  EXPECT_TRUE(tree.log_contains("smldsMObexHandlerFileInfo Size : " + size));
  EXPECT_EQ(a.total, text.size());
}

TEST_F(MObexFsTest, ListingsWriteOneLineEachWithTextEscapes) {
  make_file("Docs/a.txt", "abc");
  make_file("Docs/b b.txt", "");
  fs::create_directories(at("Docs/Sub"));
  fs::create_directories(at("Empty"));
  tree.clear_log();
  Answer files = get("m-obex/fs/file_listing", {}, {}, "Docs");
  EXPECT_TRUE(files.params.empty());
  std::string text = files.body_text();
  // No real CR or LF may appear, because the lines end in the four typed characters that listing()
  // looks for.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  std::vector<std::pair<std::string, std::string>> seen;
  ASSERT_TRUE(listing(text, &seen)) << text;
  // The order of directory entries is not defined, so they are sorted before the comparison.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"a.txt", "3"}, {"b b.txt", "0"}}));
  EXPECT_TRUE(tree.log_contains("szHeadName = Docs"));
  EXPECT_TRUE(tree.log_contains("End smldsMObexHandlerFileListing"));

  Answer folders = get("m-obex/fs/folder_listing", {}, {}, "Docs");
  ASSERT_TRUE(listing(folders.body_text(), &seen)) << folders.body_text();
  // Docs holds two files and one folder, and the folder listing must show only the folder.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "Sub");
  EXPECT_TRUE(tree.log_contains("End smldsMObexHandlerFileFolderListing"));

  // The Name "/" stands for the file root itself, not for the root of the device.
  Answer root_folders = get("m-obex/fs/folder_listing", {}, {}, "/");
  EXPECT_NE(root_folders.body_text().find("Docs,"), std::string::npos);
  EXPECT_NE(root_folders.body_text().find("Empty,"), std::string::npos);

  // An empty folder is a success without content, while a missing folder or a missing Name is an
  // error. The caller can tell them apart only by the parameters.
  for (const char *type : {"m-obex/fs/file_listing", "m-obex/fs/folder_listing"}) {
    Answer empty = get(type, {}, {}, "Empty");
    EXPECT_TRUE(empty.body.empty() && empty.params.empty()) << type;
    EXPECT_EQ(empty.total, 0u);
    EXPECT_EQ(get(type, {}, {}, "Missing").params_text(), "ERROR3") << type;
    EXPECT_EQ(get(type).params_text(), "ERROR3") << type << " without a Name";
  }
}

// The answer is the constant "NO" with two NUL bytes and status 0. The empty log shows that the
// service was not consulted.
TEST_F(MObexFsTest, PrivacyLockAsksNothing) {
  Answer a = get("m-obex/fs/privacy_lock");
  EXPECT_EQ(a.body, (Bytes{'N', 'O', 0, 0}));
  EXPECT_EQ(a.params, (Bytes{0, 0}));
  EXPECT_TRUE(svc().log.empty());
}

// ---- hostile names stay beneath the file root

TEST_F(MObexFsTest, HostileNamesAreRefusedBeforeAnythingIsTouched) {
  fs::create_directories(root());
  // The folder lies beside the file root under /data, so "../outside" from the root really leads
  // there. A name that slipped through would hit an existing file, and the checks at the end would
  // notice.
  std::string outside = tree.root() + "/data/outside";
  fs::create_directories(outside);
  tree.write_file("/data/outside/secret.txt", "secret");
  fs::create_symlink(outside, at("link"));
  make_file("ok.txt", "ok");

  // The names leave the root in different ways: directly upwards, through a symbolic link, upwards
  // after stepping into a folder, and by naming the link itself.
  for (const char *name : {"../outside/secret.txt", "link/secret.txt", "a/../../outside/secret.txt",
                           "link"}) {
    // The trace adds the current name to the message of any failure in this round.
    SCOPED_TRACE(name);
    EXPECT_EQ(put("m-obex/fs/file_delete", {}, {}, name).body_text(), "FAIL");
    EXPECT_EQ(put("m-obex/fs/folder_delete", {}, {}, name).body_text(), "FAIL");
    EXPECT_EQ(get("m-obex/fs/file_read", {}, {}, name).params_text(), "ERROR3");
    EXPECT_EQ(write_part(name, "overwritten", 3).params_text(), "ERROR3");
    // The name is tried as the second path here and as the first path in the rename below, since
    // both halves of a two-path body need the check.
    std::string both = std::string("ok.txt,") + name;
    EXPECT_EQ(put("m-obex/fs/file_copy", {}, bytes(both)).body_text(), "FAIL");
    EXPECT_EQ(put("m-obex/fs/file_rename", {}, bytes(std::string(name) + ",stolen.txt")).body_text(), "FAIL");
    EXPECT_EQ(get("m-obex/fs/file_listing", {}, {}, name).params_text(), "ERROR3");
  }
  EXPECT_EQ(put("m-obex/fs/folder_create", {}, {}, "../made").body_text(), "FAIL");
  // These checks run after all the names, so they cover every command at once. The outside file
  // keeps its text, the link is still a link and was not deleted, and ok.txt was neither
  // overwritten nor moved.
  EXPECT_EQ(read_file_abs(outside + "/secret.txt"), "secret");
  EXPECT_TRUE(fs::is_symlink(at("link")));
  EXPECT_FALSE(fs::exists(tree.root() + "/data/made"));
  EXPECT_FALSE(exists("stolen.txt"));
  EXPECT_EQ(content("ok.txt"), "ok");
}

}  // namespace
