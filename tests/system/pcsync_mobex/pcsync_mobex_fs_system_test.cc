// m-obex file-system and profile commands end to end: the real pcsyncd on a private
// platform tree, driven by the PC fixture. Every name the PC sends must stay beneath the
// file root "/data/_OrvaneBnR_/" (profiles: inside "/data/Syncml/"); a canary tree next
// to the root must never be created, changed, listed or read. Runs in private network
// and mount namespaces; with VEX_PRIVATE_MOUNTS=1 the file root and the memory card are
// small tmpfs mounts, so sizes can be checked exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "mobex_system_fixture.h"

namespace {

namespace fs = std::filesystem;
using mobexpc::Fields;
using mobexpc::Reply;

// Bytes of every value (NUL, CR and LF included), the same for the same seed.
std::string pattern(size_t n, uint32_t seed) {
  // Each step wraps modulo 2^32, and bits 16 to 23 of the state become the byte. The lowest bits
  // of such a generator repeat after very few steps, so taking them instead would give a short
  // cycle that could hide a chunk read twice or out of place.
  std::string s(n, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

// Cuts content into consecutive pieces, one per size, each of which goes out as one packet. The
// sizes may add up to less than the content: {6000, 6000} of an 18000-byte string gives its first
// 12000 bytes, as the ABORT test wants. They must not add up to more, because the iterators would
// then run past the end.
std::vector<Bytes> pieces_of(const std::string &content, const std::vector<size_t> &sizes) {
  std::vector<Bytes> out;
  size_t at = 0;
  for (size_t n : sizes) {
    out.emplace_back(content.begin() + static_cast<long>(at), content.begin() + static_cast<long>(at + n));
    at += n;
  }
  return out;
}

// Builds the time text expected in a listing, in UTC whatever the zone of the machine. tm_year
// counts from 1900 and tm_mon from 0, hence the two additions: time 0 gives "1970:01:01 00:00:00".
std::string utc_text(time_t t) {
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%4d:%02d:%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// One listing line, its fields kept as the text received, so a comparison also covers the format:
// a size sent as "05" would not match "5".
struct Entry {
  std::string name, size, attributes, modified;
};

// A listing: lines of name, size, attributes and time, each ended by the four characters
// backslash r backslash n. Fields are taken from the right, as a name may hold commas.
::testing::AssertionResult parse_listing(const std::string &body, std::vector<Entry> *out) {
  out->clear();
  // The doubled backslashes make this four visible characters, not a CR and an LF. A real CR or LF
  // anywhere in the body is a failure of its own, tested first.
  const std::string end = "\\r\\n";
  if (body.find('\r') != std::string::npos || body.find('\n') != std::string::npos)
    return ::testing::AssertionFailure() << "real CR/LF in listing: " << body;
  size_t at = 0;
  while (at < body.size()) {
    // A body whose last line lacks the terminator fails here instead of being taken as a shorter
    // listing. An empty body skips the loop and parses as a success with no entries.
    size_t e = body.find(end, at);
    if (e == std::string::npos)
      return ::testing::AssertionFailure() << "line without \\r\\n: " << body.substr(at);
    std::string line = body.substr(at, e - at);
    at = e + end.size();
    // For "a,b.txt,5,111111000,T" c3 is the comma before T, c2 the one before 111111000 and c1 the
    // one before 5, which leaves "a,b.txt" as the name.
    size_t c3 = line.rfind(',');
    // The tests for position 0 matter: c3 - 1 would wrap to the largest size_t, and rfind would
    // search the whole line and find the same comma again.
    size_t c2 = c3 == std::string::npos || c3 == 0 ? std::string::npos : line.rfind(',', c3 - 1);
    size_t c1 = c2 == std::string::npos || c2 == 0 ? std::string::npos : line.rfind(',', c2 - 1);
    if (c1 == std::string::npos) return ::testing::AssertionFailure() << "short line: " << line;
    out->push_back({line.substr(0, c1), line.substr(c1 + 1, c2 - c1 - 1),
                    line.substr(c2 + 1, c3 - c2 - 1), line.substr(c3 + 1)});
  }
  return ::testing::AssertionSuccess();
}

// Gives up order and repeats, so a test can compare names without relying on the order in which a
// folder is read.
std::set<std::string> names_of(const std::vector<Entry> &entries) {
  std::set<std::string> s;
  for (const Entry &e : entries) s.insert(e.name);
  return s;
}

// Everything below dir (dir included), without following links: type, mode, size,
// modification time and content of each entry.
std::map<std::string, std::string> snapshot(const std::string &dir) {
  // Keys are paths relative to dir with a leading slash, and "." stands for dir itself. If dir is
  // gone the map is empty, so comparing with an earlier snapshot also shows a removed tree.
  std::map<std::string, std::string> snap;
  auto add = [&](const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    std::string rel = path.substr(dir.size());
    // The nanosecond modification time of a folder changes when an entry is added to or removed
    // from it, so even a file made and deleted again between two snapshots leaves a difference.
    // Access times are left out, since the tests read these files themselves.
    std::string v = std::to_string(st.st_mode) + "|" + std::to_string(st.st_size) + "|" +
                    std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    // Equal size and time do not prove equal bytes, so regular files add their content. A link
    // adds its target as text and is not opened, which keeps the snapshot inside dir.
    if (S_ISREG(st.st_mode)) v += "|" + read_file_abs(path);
    if (S_ISLNK(st.st_mode)) v += "|" + fs::read_symlink(path).string();
    snap[rel.empty() ? "." : rel] = v;
  };
  add(dir);
  std::error_code ec;
  // By default the iterator does not enter folders reached through links. increment(ec) reports an
  // error through ec instead of throwing, which ends the walk.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    add(it->path().string());
  return snap;
}

// Unlike fs::exists, this also reports a link whose target is missing, so a stray dangling link
// counts as something that was created.
bool exists_nofollow(const std::string &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A path that cannot be examined gives 010000, one above the mask, which equals no real mode. A
// missing file therefore fails a mode check instead of passing by accident. For a link this is the
// mode of the link, not of its target.
mode_t mode_of(const std::string &path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 07777 + 1;
  return st.st_mode & 07777;
}

// Text for failure messages. The body is cut at 200 bytes so that a wrong reply to a large read
// does not flood the output.
std::string dump(const Reply &r) {
  return "code " + std::to_string(r.code) + " params [" + obexpkt::hex(r.params) + "] body [" +
         r.body_text().substr(0, 200) + "]";
}

// Fixture for tests that look at the file root from both sides: requests go through the PC side,
// while the helpers inspect the same tree directly on disk. A test normally prepares files and
// mounts first, then calls start(), then sends commands.
class MObexFsSystem : public MObexSystem {
 protected:
  // The root gets its mode by chmod because create_directories is subject to the umask of the
  // test. The canary path is only a string at this point; make_canary() creates the tree in the
  // tests that use it.
  void SetUp() override {
    MObexSystem::SetUp();
    fs::create_directories(fs_root());
    ::chmod(fs_root().c_str(), 0770);
    canary = tree.root() + "/data/canary";
  }
  void TearDown() override {
    // Runs before the mounts go away, as the file root may itself be a tmpfs. It is skipped after
    // a fatal failure, when the tree may be half built.
    if (!HasFatalFailure() && fs::exists(fs_root())) {
      // Nothing under the file root is world-writable (the test's own links aside).
      std::string out;
      run_command("find '" + fs_root() + "' ! -type l -perm -o+w", &out);
      EXPECT_EQ(out, "") << "world-writable entries";
    }
    MObexSystem::TearDown();
    // The daemon is killed and reaped before unmounting, so it no longer has files open there.
    // Mounts are undone in reverse order, which lets one placed on top of another go first;
    // MNT_DETACH detaches even a mount that is still busy.
    daemon.signal(SIGKILL);
    daemon.wait_exit();
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }

  std::string fs_root() const { return tree.root() + "/data/_OrvaneBnR_"; }
  std::string at(const std::string &name) const { return fs_root() + "/" + name; }
  std::string trace_file() const { return tree.root() + "/strace.txt"; }

  // The daemon starts with umask 0: only its own modes keep its files private. Traced, it
  // runs under strace; without_openat2 makes that call fail as on a kernel that lacks it.
  void start(bool traced = false, bool without_openat2 = false) {
    // The umask is inherited when a process is started, so it is set to 0 just before the daemon
    // starts and put back right after. Otherwise files the test writes later would become
    // world-writable and trip the check in TearDown().
    start_java();
    mode_t old = ::umask(0);
    std::vector<std::string> wrapper = {"/usr/bin/strace", "-f", "-e", "trace=execve,chmod,fchmodat"};
    // openat2 has to be in the traced set for the injection to apply. strace then makes the call
    // return ENOSYS without running it and marks it "(INJECTED)" in the trace, which a test below
    // counts.
    if (without_openat2) wrapper = {"/usr/bin/strace", "-f", "-e", "trace=execve,chmod,fchmodat,openat2",
                                    "-e", "inject=openat2:error=ENOSYS"};
    wrapper.insert(wrapper.end(), {"-o", trace_file()});
    if (traced || without_openat2)
      start_daemon(wrapper);
    else
      start_daemon();
    ::umask(old);
    // Opens the session last, so commands can be sent as soon as start() returns.
    session();
  }

  // A tmpfs at path, when this test owns its mount namespace.
  bool mount_tmpfs(const std::string &path, const std::string &options) {
    // Returns false when the variable is not "1" or the mount is refused, and the caller then
    // falls back to looser checks. Only a mount that succeeded is recorded, so TearDown() does not
    // unmount something else. Call this before start(), so the daemon finds the mount in place.
    const char *own = std::getenv("VEX_PRIVATE_MOUNTS");
    if (own == nullptr || std::string(own) != "1") return false;
    fs::create_directories(path);
    if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    mounts.push_back(path);
    return true;
  }

  // The canary tree beside the file root: a file, a sub-folder with a file.
  void make_canary() {
    // The snapshot is taken after both files are written. Anything the test itself changes in this
    // tree later would count as a violation.
    tree.write_file("/data/canary/secret.txt", kSecret);
    tree.write_file("/data/canary/inner/deep.txt", kDeep);
    canary_before = snapshot(canary);
  }
  void expect_canary_untouched() {
    EXPECT_EQ(snapshot(canary), canary_before);
    // "/data/x" is where "../x" and "a/../../x" lead when resolved from the file root, so it would
    // show a name that climbed out without touching the canary tree.
    EXPECT_FALSE(exists_nofollow(tree.root() + "/data/x"));
  }
  void expect_no_canary_in(const Reply &r, const std::string &what) {
    // "CANARY" catches leaked content, the other words leaked names. Parameters are searched too,
    // since error text travels there and not in the body.
    std::string all = r.body_text() + r.params_text();
    for (const char *s : {"CANARY", "secret.txt", "deep.txt", "inner"})
      EXPECT_EQ(all.find(s), std::string::npos) << what << " shows " << s;
  }

  // Writes straight to disk, without the daemon, to prepare or repair a tree. The stream is a
  // temporary, so it is flushed and closed by the end of the statement and the daemon can read the
  // whole file at once.
  void put_file(const std::string &name, const std::string &content) {
    fs::create_directories(fs::path(at(name)).parent_path());
    std::ofstream(at(name), std::ios::binary) << content;
  }

  // Commands on one path carry it as the Name; the body holds file content for file_write and is
  // empty for the others.
  Reply put_named(const std::string &type, const std::string &name, const std::string &body = "") {
    return mobexpc::put(pc, "m-obex/fs/" + type, {}, Fields().text(body), name);
  }
  // Commands on two paths send no Name. Both paths are in the body, split at a comma, and each may
  // be wrapped in double quotes: top,copy or "renamed","moved".
  Reply two_path(const std::string &type, const std::string &body) {
    return mobexpc::put(pc, "m-obex/fs/" + type, {}, Fields().text(body));
  }
  Reply get_named(const std::string &type, const std::string &name) {
    return mobexpc::get(pc, "m-obex/fs/" + type, {}, {}, name);
  }
  // With finish set to false the last packet is not marked as final, so the PUT stays open and the
  // reply is Continue (0x90). The ABORT and DISCONNECT tests rely on this.
  Reply write_parts(const std::string &name, const std::string &content,
                    const std::vector<size_t> &sizes, bool finish = true) {
    return mobexpc::put_parts(pc, "m-obex/fs/file_write", name, pieces_of(content, sizes), finish);
  }
  // The path goes in the application parameters, not in the Name, and is a full path such as
  // "/data/Syncml/profile_1.xml" instead of one relative to a root.
  Reply profile_read(const std::string &name) {
    return mobexpc::get(pc, "m-obex/profile/read", Fields().text(name));
  }
  // An error reply has an empty body, which would parse as an empty folder; the check on the
  // parameters tells the two apart. Failures are not fatal here, so the caller gets whatever was
  // parsed so far.
  std::vector<Entry> listing(const std::string &type, const std::string &folder) {
    Reply r = get_named(type, folder);
    EXPECT_EQ(r.params_text(), "") << type << " " << folder;
    std::vector<Entry> entries;
    EXPECT_TRUE(parse_listing(r.body_text(), &entries)) << type << " " << folder;
    return entries;
  }

  // The daemon's trace: its own start is the only exec, and no mode is set by path.
  void expect_trace_clean() {
    std::string trace = read_file_abs(trace_file());
    // Without this, an empty trace would pass the loop below with no line examined.
    ASSERT_FALSE(trace.empty());
    // strace starts the daemon with one execve. With -f child processes are followed as well, so a
    // helper or shell started for a command would raise the count.
    EXPECT_EQ(count_of(trace, "execve("), 1u) << trace.substr(0, 4000);
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
      // The leading space keeps "fchmod(", which works on an open descriptor, from matching. An
      // fchmodat with an empty path also acts on its descriptor and is allowed, while one that
      // names a file, such as "f", could be led elsewhere by a link put there in the meantime.
      bool by_path = line.find(" chmod(") != std::string::npos ||
                     (line.find("fchmodat(") != std::string::npos && line.find(", \"\",") == std::string::npos);
      EXPECT_FALSE(by_path) << line;
    }
  }

  static constexpr const char *kSecret = "CANARY-SECRET-4711";
  static constexpr const char *kDeep = "CANARY-DEEP-0815";
  std::string canary;
  std::map<std::string, std::string> canary_before;
  std::vector<std::string> mounts;
};

// 0xA0 is the OBEX Success code with the final bit set. These commands answer it for failure as
// well, so the real outcome is in the body: "OK" here, "FAIL" in expect_fail().
void expect_ok(const Reply &r, const std::string &what) {
  EXPECT_EQ(r.code, 0xA0) << what;
  EXPECT_EQ(r.body_text(), "OK") << what << ": " << dump(r);
  EXPECT_TRUE(r.params.empty()) << what << ": " << dump(r);
}
void expect_fail(const Reply &r, const std::string &what) {
  EXPECT_EQ(r.code, 0xA0) << what;
  EXPECT_EQ(r.body_text(), "FAIL") << what << ": " << dump(r);
}
// Commands that return data report failure in the parameters, since a body would be taken for file
// or listing content. The body must therefore be empty.
void expect_error3(const Reply &r, const std::string &what) {
  EXPECT_EQ(r.code, 0xA0) << what;
  EXPECT_EQ(r.params_text(), "ERROR3") << what << ": " << dump(r);
  EXPECT_TRUE(r.body.empty()) << what << ": " << dump(r);
}
// A file write that worked: an empty Success reply.
void expect_written(const Reply &r, const std::string &what) {
  EXPECT_EQ(r.code, 0xA0) << what;
  EXPECT_TRUE(r.params.empty() && r.body.empty()) << what << ": " << dump(r);
}

// Covers the whole life of a file: written in parts, read twice, replaced by shorter content, then
// refused reads and writes with a working one after them. Contents are compared inside
// EXPECT_TRUE, so a failure does not print thousands of raw bytes.
TEST_F(MObexFsSystem, FileWrittenInPartsReadsBackInChunks) {
  start();
  // 25600 bytes in packets of 6000: the server hands over 12000, 12000, then the last 1600.
  std::string big = pattern(25600, 1);
  tree.clear_log();
  // The daemon runs with umask 0, so the 0660 checked below is what it asked for itself and not
  // the effect of a mask.
  expect_written(write_parts("big.bin", big, {6000, 6000, 6000, 6000, 1600}), "big write");
  EXPECT_EQ(count_of(tree.log(), "szHeadName=big.bin"), 3u);
  EXPECT_TRUE(read_file_abs(at("big.bin")) == big) << "written file differs";
  EXPECT_EQ(mode_of(at("big.bin")), 0660u);

  for (int round = 0; round < 2; ++round) {  // the second read starts at 0 again
    tree.clear_log();
    Reply r = get_named("file_read", "big.bin");
    EXPECT_EQ(r.code, 0xA0);
    EXPECT_TRUE(r.params.empty()) << dump(r);
    EXPECT_TRUE(r.has_length);
    EXPECT_EQ(r.total, 25600u);
    EXPECT_EQ(r.body.size(), 25600u);
    EXPECT_TRUE(r.body_text() == big) << "read " << round << " differs";
    // Chunks of 10240, 10240 and 5120: three reads of the file.
    EXPECT_EQ(count_of(tree.log(), "smldsMultimediaFileAdapterFileRead"), 3u) << round;
  }
  // Exactly two chunks: the offset is back at 0 after the second.
  std::string even = pattern(20480, 2);
  // 6000 + 6000 + 6000 + 2480 = 20480, which is twice 10240. No short chunk marks the end in this
  // case, so a leftover offset would spoil the second read.
  expect_written(write_parts("even.bin", even, {6000, 6000, 6000, 2480}), "even write");
  EXPECT_TRUE(get_named("file_read", "even.bin").body_text() == even);
  Reply again = get_named("file_read", "even.bin");
  EXPECT_EQ(again.total, 20480u);
  EXPECT_TRUE(again.body_text() == even);

  // The same name again, shorter: the first part replaces the old content.
  std::string shorter = pattern(12500, 3);
  // The file held 25600 bytes. If the first part overwrote without truncating, the size would
  // still be 25600 instead of 12500.
  expect_written(write_parts("big.bin", shorter, {6000, 6000, 500}), "shorter write");
  EXPECT_TRUE(read_file_abs(at("big.bin")) == shorter) << read_file_abs(at("big.bin")).size();
  std::string small = pattern(3000, 4);
  // Content that fits in one packet takes the path where the first part is also the last, and it
  // must truncate as well.
  expect_written(mobexpc::put(pc, "m-obex/fs/file_write", {}, Fields().text(small), "big.bin"), "small");
  EXPECT_TRUE(read_file_abs(at("big.bin")) == small) << read_file_abs(at("big.bin")).size();

  // The whole file in the parts, then an empty last part: the file stays.
  std::string whole = pattern(12000, 5);
  std::vector<Bytes> pieces = pieces_of(whole, {6000, 6000});
  // The parts are then 12000 bytes and 0 bytes. The empty one must end the write without being
  // taken for a new, empty file.
  pieces.emplace_back();
  expect_written(mobexpc::put_parts(pc, "m-obex/fs/file_write", "whole.bin", pieces), "empty last");
  EXPECT_TRUE(read_file_abs(at("whole.bin")) == whole) << read_file_abs(at("whole.bin")).size();
  EXPECT_TRUE(get_named("file_read", "whole.bin").body_text() == whole);

  // Reads that find no regular file: a missing name, a folder, a FIFO (never waited on).
  fs::create_directories(at("afolder"));
  // Opening a FIFO for reading blocks until a writer appears unless the open is non-blocking, so a
  // daemon that just opened it would hang and the request would get no answer.
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0640), 0);
  for (const char *name : {"missing.bin", "afolder", "pipe"}) expect_error3(get_named("file_read", name), name);
  EXPECT_TRUE(get_named("file_read", "whole.bin").body_text() == whole) << "after the failures";

  // Writes that cannot be done answer ERROR3 on the last call, and leave what was there.
  for (const char *name : {"afolder", "pipe", "nofolder/x.bin"}) {
    // Three parts reach the daemon for each name, so a failure on the first has to be remembered
    // until the last call, which carries the answer. The missing parent folder must not be created
    // on the way.
    Reply r = write_parts(name, big, {6000, 6000, 6000, 6000, 1600});
    EXPECT_EQ(r.params_text(), "ERROR3") << name << ": " << dump(r);
  }
  EXPECT_TRUE(fs::is_directory(at("afolder")));
  EXPECT_TRUE(fs::is_fifo(at("pipe")));
  EXPECT_FALSE(exists_nofollow(at("nofolder")));
  expect_written(put_named("file_write", "after.txt", "after"), "a write after the failures");
  EXPECT_EQ(read_file_abs(at("after.txt")), "after");
}

// A read cut short by ABORT or DISCONNECT: the next read of the file starts at its beginning.
TEST_F(MObexFsSystem, ChunkedReadsCutShortStartAgainFromTheBeginning) {
  // Both files need more than one chunk, so a transfer is still open after the first packet and
  // there is an offset that could be left behind.
  std::string big = pattern(25600, 10), profile = pattern(21000, 11);
  put_file("big.bin", big);
  tree.write_file("/data/Syncml/profile_2.xml", profile);
  start();
  // Sends one GET and reads one packet, without asking for the rest. The usual get helpers run a
  // transfer to its end, so they cannot leave one open.
  auto first_packet = [&](const std::string &type, const std::string &name, const Bytes &params) {
    obexpkt::Request r;
    r.type = type;
    r.name = name;
    r.app_params = params;
    r.has_app_params = !params.empty();
    pc.send_raw(obexpkt::get(r, true));
    Bytes p = pc.read_packet();
    EXPECT_FALSE(p.empty());
    if (!p.empty()) {
      EXPECT_EQ(p[0], 0x90) << type;  // Continue: more of the file to come
    }
  };
  first_packet("m-obex/fs/file_read", "big.bin", {});
  EXPECT_FALSE(pc.abort().empty());
  // Waits until the daemon has handled the ABORT, so the next read does not race with it.
  ASSERT_TRUE(wait_log(tree, "smldsMObexHandlerAbout"));
  EXPECT_TRUE(get_named("file_read", "big.bin").body_text() == big) << "file read after ABORT";

  first_packet("m-obex/profile/read", "", Fields().text("/data/Syncml/profile_2.xml"));
  // The log still holds the line from the first ABORT. Without clearing it, the wait below would
  // succeed before the second ABORT was handled.
  tree.clear_log();
  EXPECT_FALSE(pc.abort().empty());
  ASSERT_TRUE(wait_log(tree, "smldsMObexHandlerAbout"));
  EXPECT_TRUE(profile_read("/data/Syncml/profile_2.xml").body_text() == profile) << "profile read after ABORT";

  first_packet("m-obex/fs/file_read", "big.bin", {});
  // No ABORT is sent here; ending the session alone has to reset the offset, for file and profile
  // reads alike.
  disconnect();
  session();
  EXPECT_TRUE(get_named("file_read", "big.bin").body_text() == big) << "file read after DISCONNECT";
  first_packet("m-obex/profile/read", "", Fields().text("/data/Syncml/profile_2.xml"));
  disconnect();
  session();
  EXPECT_TRUE(profile_read("/data/Syncml/profile_2.xml").body_text() == profile) << "profile read after DISCONNECT";
}

// An unfinished write must vanish, while a finished one must survive the same events. The daemon
// therefore has to forget a file once its last part is written, or the DISCONNECT after it would
// delete good data.
TEST_F(MObexFsSystem, AbortAndDisconnectDropOnlyAPartlyWrittenFile) {
  start();
  std::string content = pattern(18000, 6);
  // Two packets make one part: the file exists with 12000 bytes, the PUT still open.
  Reply open = write_parts("partial.bin", content, {6000, 6000}, false);
  EXPECT_EQ(open.code, 0x90);
  // On error file_size gives the largest value and sets ec, so the test is false until the file
  // exists with its 12000 bytes. Without this wait, the later check that the file is gone could
  // pass because it had not been written yet.
  ASSERT_TRUE(kit::wait_in_dir(fs_root(), [&] {
    std::error_code ec;
    return fs::file_size(at("partial.bin"), ec) == 12000 && !ec;
  }));
  EXPECT_FALSE(pc.abort().empty());
  EXPECT_TRUE(kit::wait_in_dir(fs_root(), [&] { return !exists_nofollow(at("partial.bin")); })) << "partial file kept after ABORT";

  // The session goes on: a new write of that name starts afresh.
  expect_written(write_parts("partial.bin", content, {6000, 6000, 6000}), "after abort");
  EXPECT_TRUE(read_file_abs(at("partial.bin")) == content);

  // DISCONNECT in the middle of a write drops the part written.
  write_parts("cut.bin", content, {6000, 6000}, false);
  // Waits for the file to appear first, for the same reason: only then does its absence after
  // DISCONNECT mean that it was removed.
  ASSERT_TRUE(kit::wait_in_dir(fs_root(), [&] { return fs::exists(at("cut.bin")); }));
  disconnect();
  EXPECT_TRUE(kit::wait_in_dir(fs_root(), [&] { return !exists_nofollow(at("cut.bin")); })) << "partial file kept after DISCONNECT";

  // DISCONNECT after a completed write (the last operation of the session) keeps it.
  session();
  expect_written(write_parts("kept.bin", content, {6000, 6000, 6000}), "kept");
  disconnect();
  EXPECT_TRUE(read_file_abs(at("kept.bin")) == content) << "completed file lost at DISCONNECT";
  session();
  EXPECT_TRUE(get_named("file_read", "kept.bin").body_text() == content);
  // This file was completed before two further DISCONNECTs, so none of the clean-up may reach back
  // to an earlier write.
  EXPECT_TRUE(read_file_abs(at("partial.bin")) == content);
}

// Relative path -> content of every regular file below dir; folders as "<dir>".
std::map<std::string, std::string> tree_of(const std::string &dir) {
  // Meant for comparing the shape and content of trees, so modes and times are left out, unlike
  // snapshot(). is_directory() looks through links: a link to a folder appears as "<dir>" with
  // nothing below it. A missing dir gives an empty map.
  std::map<std::string, std::string> t;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string rel = it->path().string().substr(dir.size());
    t[rel] = it->is_directory() ? "<dir>" : read_file_abs(it->path().string());
  }
  return t;
}

// Runs each command in its good case and against a target that already exists. After a refusal
// both sides are read again, since a FAIL that had already changed something would be just as bad.
TEST_F(MObexFsSystem, FileAndFolderCommands) {
  start();
  // Commands without a Name are refused. (The OBEX server keeps the last Name it was
  // given, so only a session's first requests can come without one.)
  for (const char *type : {"folder_create", "folder_delete", "file_delete"}) expect_fail(put_named(type, ""), type);
  EXPECT_EQ(put_named("file_write", "", "x").params_text(), "ERROR3");
  for (const char *type : {"file_read", "file_listing", "folder_listing"}) {
    expect_error3(get_named(type, ""), type);
  }
  EXPECT_TRUE(fs::is_empty(fs_root()));

  // Parents come first, as each call makes one folder inside an existing one.
  for (const char *d : {"top", "top/mid", "top/mid/leaf"}) expect_ok(put_named("folder_create", d), d);
  expect_fail(put_named("folder_create", "top"), "create existing");
  EXPECT_EQ(mode_of(at("top/mid")), 0770u);
  expect_written(put_named("file_write", "top/f1", "one"), "f1");
  expect_written(put_named("file_write", "top/mid/f2", "two"), "f2");
  std::string f3 = pattern(15000, 7);
  expect_written(write_parts("top/mid/leaf/f3", f3, {6000, 6000, 3000}), "f3");
  const std::map<std::string, std::string> top = tree_of(at("top"));
  // The five entries are /f1, /mid, /mid/f2, /mid/leaf and /mid/leaf/f3. This guards the
  // comparisons below, which would mean little if the tree had not been built.
  ASSERT_EQ(top.size(), 5u);

  // Folders: copy, rename, move and delete of a two-level tree.
  expect_ok(two_path("folder_copy", "top,copy"), "folder copy");
  EXPECT_EQ(tree_of(at("copy")), top);
  EXPECT_EQ(mode_of(at("copy/mid/leaf")), 0770u);
  EXPECT_EQ(mode_of(at("copy/mid/leaf/f3")), 0660u);
  expect_fail(two_path("folder_copy", "top,copy"), "copy onto a folder");
  expect_ok(two_path("folder_rename", "copy,renamed"), "folder rename");
  EXPECT_FALSE(exists_nofollow(at("copy")));
  EXPECT_EQ(tree_of(at("renamed")), top);
  expect_fail(two_path("folder_rename", "top,renamed"), "rename onto a folder");
  EXPECT_EQ(tree_of(at("top")), top);
  EXPECT_EQ(tree_of(at("renamed")), top);
  expect_ok(two_path("folder_move", "\"renamed\",\"moved\""), "folder move");
  EXPECT_FALSE(exists_nofollow(at("renamed")));
  EXPECT_EQ(tree_of(at("moved")), top);
  expect_ok(put_named("folder_delete", "moved"), "folder delete");
  EXPECT_FALSE(exists_nofollow(at("moved")));
  expect_fail(put_named("folder_delete", "moved"), "delete missing folder");
  expect_fail(put_named("folder_delete", "top/f1"), "folder delete of a file");
  EXPECT_EQ(read_file_abs(at("top/f1")), "one");

  // Files: rename, move, copy, delete.
  expect_ok(two_path("file_rename", "top/f1,top/f1r"), "file rename");
  EXPECT_FALSE(exists_nofollow(at("top/f1")));
  EXPECT_EQ(read_file_abs(at("top/f1r")), "one");
  // The rename system call silently replaces an existing file, so this refusal needs a check by
  // the daemon. Both contents are read afterwards to show that neither file was lost.
  expect_fail(two_path("file_rename", "top/f1r,top/mid/f2"), "rename onto a file");
  EXPECT_EQ(read_file_abs(at("top/f1r")), "one");
  EXPECT_EQ(read_file_abs(at("top/mid/f2")), "two");
  expect_ok(two_path("file_move", "top/f1r,top/mid/leaf/f1m"), "file move");
  EXPECT_FALSE(exists_nofollow(at("top/f1r")));
  EXPECT_EQ(read_file_abs(at("top/mid/leaf/f1m")), "one");
  expect_ok(two_path("file_copy", "top/mid/leaf/f3,top/f3c"), "file copy");
  EXPECT_TRUE(read_file_abs(at("top/f3c")) == f3);
  EXPECT_EQ(mode_of(at("top/f3c")), 0660u);
  expect_fail(two_path("file_copy", "top/mid/f2,top/f3c"), "copy onto a file");
  EXPECT_TRUE(read_file_abs(at("top/f3c")) == f3);
  expect_ok(put_named("file_delete", "top/f3c"), "file delete");
  EXPECT_FALSE(exists_nofollow(at("top/f3c")));
  expect_fail(put_named("file_delete", "top/f3c"), "delete missing file");

  // No comma: nothing done, nothing answered. A comma in the second name stays in it.
  Reply none = two_path("file_rename", "top/mid/f2");
  EXPECT_EQ(none.code, 0xA0);
  EXPECT_TRUE(none.body.empty() && none.params.empty()) << dump(none);
  EXPECT_EQ(read_file_abs(at("top/mid/f2")), "two");
  // The split is at the first comma: "top/mid/f2" is the old name and "top/with,comma" the new
  // one. An old name that holds a comma has to be sent in quotes.
  expect_ok(two_path("file_rename", "top/mid/f2,top/with,comma"), "comma in the new name");
  EXPECT_EQ(read_file_abs(at("top/with,comma")), "two");

  expect_ok(put_named("folder_delete", "top"), "delete the tree");
  EXPECT_FALSE(exists_nofollow(at("top")));

  // A name too long for the path limit is refused.
  std::string too_long(600, 'n');
  expect_fail(put_named("folder_create", too_long), "long folder name");
  EXPECT_EQ(put_named("file_write", too_long, "x").params_text(), "ERROR3");
  expect_ok(put_named("folder_create", "still"), "a command after the refusals");
}

// In a shell these names would split into words, run "touch pwned", expand as wildcards or leave a
// quote open. The test runs traced, so expect_trace_clean() can also show that no process was
// started for a command.
TEST_F(MObexFsSystem, NamesWithBlanksQuotesAndShellCharactersAreJustNames) {
  start(true);
  const std::vector<std::string> names = {"a b", "it's", "$(touch pwned);x", "`touch pwned`",
                                          "x;touch pwned|y&z>w", "par (en) s", "star*?[q]"};
  for (const std::string &n : names) {
    // The content is the name plus "!", so a file stored or read under a mangled name shows up by
    // its text.
    expect_written(put_named("file_write", n, n + "!"), n);
    EXPECT_EQ(read_file_abs(at(n)), n + "!") << n;
    EXPECT_EQ(get_named("file_read", n).body_text(), n + "!") << n;
  }
  std::set<std::string> listed = names_of(listing("file_listing", "/"));
  for (const std::string &n : names) EXPECT_EQ(listed.count(n), 1u) << n;

  // The quotes delimit the name and are not part of it. The content stays "a b!", which proves
  // that the old file was moved and not a new one made.
  expect_ok(two_path("file_rename", "\"a b\",\"c d\""), "quoted rename");
  EXPECT_EQ(read_file_abs(at("c d")), "a b!");
  EXPECT_FALSE(exists_nofollow(at("a b")));
  // A single quote is an ordinary character here; only double quotes around a name are stripped.
  expect_ok(two_path("file_copy", "it's,it's copy"), "quote inside a name");
  EXPECT_EQ(read_file_abs(at("it's copy")), "it's!");
  expect_ok(two_path("file_move", "\"$(touch pwned);x\",\"moved $(touch pwned)\""), "shell move");
  EXPECT_EQ(read_file_abs(at("moved $(touch pwned)")), "$(touch pwned);x!");
  expect_ok(put_named("folder_create", "dir $(touch pwned)"), "shell folder");
  expect_ok(two_path("folder_rename", "\"dir $(touch pwned)\",dir; rm -rf x"), "shell folder rename");
  EXPECT_TRUE(fs::is_directory(at("dir; rm -rf x")));
  expect_ok(put_named("folder_delete", "dir; rm -rf x"), "shell folder delete");
  for (const std::string &n : {std::string("c d"), std::string("it's copy"), std::string("moved $(touch pwned)"),
                               std::string("`touch pwned`")})
    expect_ok(put_named("file_delete", n), n);
  EXPECT_FALSE(exists_nofollow(at("`touch pwned`")));

  std::string found;
  // -name matches the whole name, so files such as "moved $(touch pwned)" are not hits; just a
  // file really made by running the command would be.
  run_command("find '" + tree.root() + "' -name pwned", &found);
  EXPECT_EQ(found, "");
  EXPECT_FALSE(exists_nofollow("pwned"));  // the daemon's working folder
  EXPECT_FALSE(exists_nofollow("/pwned"));
  expect_trace_clean();
}

// The root holds two files, a folder, a link to each kind and a FIFO. file_listing may show the
// two regular files and folder_listing the real folder; links and the FIFO belong to neither.
TEST_F(MObexFsSystem, Listings) {
  put_file("one.txt", "12345");
  put_file("two.bin", pattern(25600, 8));
  put_file("docs/d.txt", "d");
  fs::create_directories(at("docs/inner"));
  ASSERT_EQ(::symlink("docs", at("dirlink").c_str()), 0);
  ASSERT_EQ(::symlink("one.txt", at("flink").c_str()), 0);
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0640), 0);
  start();

  std::vector<Entry> files = listing("file_listing", "/");
  std::map<std::string, Entry> by_name;
  for (const Entry &e : files) by_name[e.name] = e;
  EXPECT_EQ(names_of(files), (std::set<std::string>{"one.txt", "two.bin"}));
  EXPECT_EQ(by_name["one.txt"].size, "5");
  EXPECT_EQ(by_name["two.bin"].size, "25600");
  for (const char *n : {"one.txt", "two.bin"}) {
    struct stat st {};
    ASSERT_EQ(::stat(at(n).c_str(), &st), 0);
    EXPECT_EQ(by_name[n].attributes, "111111000") << n;
    // The expected time comes from the file on disk, so the check does not depend on when the test
    // ran.
    EXPECT_EQ(by_name[n].modified, utc_text(st.st_mtime)) << n;
  }
  Reply raw = get_named("file_listing", "/");
  // The last line needs its terminator too, not just the lines before another one.
  EXPECT_EQ(raw.body_text().substr(raw.body.size() - 4), "\\r\\n");

  EXPECT_EQ(names_of(listing("folder_listing", "/")), (std::set<std::string>{"docs"}));
  EXPECT_EQ(names_of(listing("folder_listing", "docs")), (std::set<std::string>{"inner"}));
  EXPECT_EQ(names_of(listing("file_listing", "docs")), (std::set<std::string>{"d.txt"}));
  for (const char *type : {"file_listing", "folder_listing"}) {
    // An empty folder is a success with nothing in it and must stay distinct from ERROR3, which
    // means that the folder is missing or is a file.
    Reply empty = get_named(type, "docs/inner");
    EXPECT_TRUE(empty.body.empty() && empty.params.empty()) << type << ": " << dump(empty);
    expect_error3(get_named(type, "missing"), std::string(type) + " of a missing folder");
    expect_error3(get_named(type, "one.txt"), std::string(type) + " of a file");
  }
}

TEST_F(MObexFsSystem, MemorySizeInfoAndPrivacyLock) {
  // Both mounts are needed for exact figures, and the second is not tried if the first fails. They
  // are made before start(), and the one at the file root covers the folder made by SetUp(), which
  // is why its mode is given again.
  bool exact = mount_tmpfs(fs_root(), "size=8m,mode=0770") && mount_tmpfs(tree.root() + "/sdcard", "size=4m,mode=0770");
  fs::create_directories(tree.root() + "/sdcard");
  if (!exact) std::cout << "no private mounts: free and total sizes are checked loosely\n";
  start();
  // A body that is empty or holds anything but digits gives the largest value, which the
  // assertions below reject. The check comes before stoull, which would throw on empty text and
  // accept trailing garbage.
  auto number = [](const Reply &r) -> unsigned long long {
    std::string t = r.body_text();
    if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) return ~0ull;
    return std::stoull(t);
  };
  Reply phone = get_named("mem_size", "PHONE");
  Reply card = get_named("mem_size", "MMC");
  EXPECT_TRUE(phone.params.empty()) << dump(phone);
  EXPECT_TRUE(card.params.empty()) << dump(card);
  unsigned long long p = number(phone), c = number(card);
  ASSERT_NE(p, ~0ull) << dump(phone);
  ASSERT_NE(c, ~0ull) << dump(card);
  EXPECT_EQ(p % 1024, 0u);
  EXPECT_EQ(c % 1024, 0u);
  if (exact) {
    // A fresh 8 MiB tmpfs has nearly everything free, so the result lies between 7 and 8 MiB. A
    // value taken from another file system, or given in the wrong unit, would fall outside.
    EXPECT_GT(p, 7ull << 20);
    EXPECT_LE(p, 8ull << 20);
    EXPECT_GT(c, 3ull << 20);
    EXPECT_LE(c, 4ull << 20);
  } else {
    EXPECT_GT(p, 0u);
  }
  // The names must match exactly, case included. The empty one follows "MM", so it is refused even
  // if a Name kept from the previous request were used.
  for (const char *bad : {"phone", "SIM", "MM", ""}) {
    expect_error3(get_named("mem_size", bad), bad);
  }

  struct statvfs vfs {};
  ASSERT_EQ(::statvfs(fs_root().c_str(), &vfs), 0);
  // Integer division rounds down to whole KiB: 1536 bytes would give 1024. With the 8 MiB mount
  // nothing is lost and the result is 8388608.
  unsigned long long total = static_cast<unsigned long long>(vfs.f_bsize) * vfs.f_blocks / 1024 * 1024;
  if (exact) {
    EXPECT_EQ(total, 8ull << 20);
  }
  Reply info = get_named("info", "");
  EXPECT_EQ(info.body_text(), std::to_string(total) + ",255, (),,1,0,200,255, (),") << dump(info);
  EXPECT_TRUE(info.params.empty()) << dump(info);

  Reply lock = get_named("privacy_lock", "");
  // Compared as bytes, so the two NULs after "NO" and the two in the parameters count as part of
  // the reply.
  EXPECT_EQ(lock.body, (Bytes{'N', 'O', 0, 0}));
  EXPECT_EQ(lock.params, (Bytes{0, 0}));
}

TEST_F(MObexFsSystem, ProfileReadInChunksOnlyInsideTheStoreFolder) {
  make_canary();
  std::string profile = pattern(23456, 9);
  tree.write_file("/data/Syncml/profile_1.xml", profile);
  // "/data/Syncml/" has 13 characters, so these paths are 99 and 100 long in total. Both files
  // exist, so the refusal of the second can come from its length alone.
  std::string name99 = "/data/Syncml/" + std::string(99 - 13, 'p');
  std::string name100 = "/data/Syncml/" + std::string(100 - 13, 'q');
  tree.write_file(name99, "ninety-nine");
  tree.write_file(name100, "one hundred");
  put_file("inside.txt", "INSIDE");
  std::string store = tree.root() + "/data/Syncml";
  // The links lie inside the store folder, so a check on the beginning of the path would accept
  // them; the daemon has to notice the link itself, as the last component or in the middle.
  ASSERT_EQ(::symlink((canary + "/secret.txt").c_str(), (store + "/link").c_str()), 0);
  ASSERT_EQ(::symlink(canary.c_str(), (store + "/dlink").c_str()), 0);
  ASSERT_EQ(::mkfifo((store + "/fifo").c_str(), 0600), 0);
  start();

  for (int round = 0; round < 2; ++round) {
    tree.clear_log();
    Reply r = profile_read("/data/Syncml/profile_1.xml");
    EXPECT_EQ(r.status(), 0) << dump(r);
    EXPECT_EQ(r.total, 23456u);
    EXPECT_TRUE(r.body_text() == profile) << "round " << round << " size " << r.body.size();
    EXPECT_EQ(count_of(tree.log(), "smldsMultimediaFileAdapterMobexProfileRead"), 3u) << round;
  }
  Reply r99 = profile_read(name99);
  EXPECT_EQ(r99.status(), 0) << dump(r99);
  EXPECT_EQ(r99.body_text(), "ninety-nine");

  // Besides the path that is too long, these are a climb with "..", paths in other folders, a link
  // at the end and in the middle, a path that is not absolute, the folder itself, a missing file
  // and a FIFO. All must give status 4 and no body.
  const std::vector<std::string> refused = {
      name100, "/data/Syncml/../canary/secret.txt", "/data/canary/secret.txt",
      "/data/_OrvaneBnR_/inside.txt", "/data/Syncml/link", "/data/Syncml/dlink/secret.txt",
      "profile_1.xml", "/data/Syncml/", "/data/Syncml/missing", "/data/Syncml/fifo"};
  for (const std::string &name : refused) {
    Reply r = profile_read(name);
    EXPECT_EQ(r.status(), 4) << name << ": " << dump(r);
    EXPECT_TRUE(r.body.empty()) << name << ": " << dump(r);
    expect_no_canary_in(r, name);
    EXPECT_EQ(r.body_text().find("INSIDE"), std::string::npos) << name;
  }
  // With no path sent at all, the request must fail the same way, not reuse the path of an earlier
  // read.
  Reply none = mobexpc::get(pc, "m-obex/profile/read");
  EXPECT_EQ(none.status(), 4) << dump(none);
  // A failure leaves no transfer open: the next read starts at the beginning.
  EXPECT_TRUE(profile_read("/data/Syncml/profile_1.xml").body_text() == profile);
  expect_canary_untouched();
}

// Lets two tests run the same body, once with openat2 available and once with it failing, so both
// ways of resolving a name face identical cases.
class MObexFsHostile : public MObexFsSystem {
 protected:
  void run(bool without_openat2);
};

TEST_F(MObexFsHostile, NamesTouchNothingOutsideTheRoot) { run(false); }

// The same where the kernel refuses openat2: the names are resolved component by component.
TEST_F(MObexFsHostile, NamesTouchNothingOutsideTheRootWithoutOpenat2) {
  run(true);
  // Shows that the daemon did try openat2 and was refused. Without this the test could pass while
  // repeating the first one.
  EXPECT_GT(count_of(read_file_abs(trace_file()), "(INJECTED)"), 0u);
}

void MObexFsHostile::run(bool without_openat2) {
  make_canary();
  put_file("inside.txt", "INSIDE");
  put_file("dirinside/keep.txt", "KEEP");
  fs::create_directories(at("sub"));
  ASSERT_EQ(::symlink(canary.c_str(), at("sub/midlink").c_str()), 0);
  ASSERT_EQ(::symlink(canary.c_str(), at("link").c_str()), 0);
  ASSERT_EQ(::symlink((canary + "/secret.txt").c_str(), at("filelink").c_str()), 0);
  const std::map<std::string, std::string> links = {
      {"sub/midlink", canary}, {"link", canary}, {"filelink", canary + "/secret.txt"}};
  start(true, without_openat2);

  // The names climb out with "..", pass through a link in the root or in a sub-folder, or end on a
  // link. The last one stays inside the root, yet is expected to fail too: ".." is refused as
  // such, wherever it leads.
  const std::vector<std::string> hostile = {
      "../canary", "../canary/secret.txt", "../canary/inner", "a/../../canary/secret.txt",
      "dirinside/../../canary/secret.txt", "link", "link/secret.txt", "link/inner", "sub/midlink",
      "sub/midlink/secret.txt", "sub/midlink/inner", "filelink", "../x", "a/../../x",
      "dirinside/../inside.txt"};
  // Puts back what a wrongly accepted command moved away, so later cases still test.
  auto restore = [&](const std::string &what) {
    if (read_file_abs(at("inside.txt")) != "INSIDE") {
      ADD_FAILURE() << what << " changed inside.txt";
      put_file("inside.txt", "INSIDE");
    }
    if (read_file_abs(at("dirinside/keep.txt")) != "KEEP") {
      ADD_FAILURE() << what << " changed dirinside";
      put_file("dirinside/keep.txt", "KEEP");
    }
    for (const char *made : {"stolen", "stolendir"})
      if (exists_nofollow(at(made))) {
        ADD_FAILURE() << what << " made " << made;
        fs::remove_all(at(made));
      }
  };
  for (const std::string &h : hostile) {
    // Each name is tried both as the target and, with "/new" added, as the parent of one that does
    // not exist yet, since creating something resolves only the parent.
    expect_fail(put_named("folder_create", h), "folder_create " + h);
    expect_fail(put_named("folder_create", h + "/new"), "folder_create " + h + "/new");
    expect_fail(put_named("folder_delete", h), "folder_delete " + h);
    expect_fail(put_named("file_delete", h), "file_delete " + h);
    Reply w = put_named("file_write", h, "PLANTED");
    EXPECT_EQ(w.params_text(), "ERROR3") << "file_write " << h << ": " << dump(w);
    for (const char *type : {"file_read", "file_listing", "folder_listing"}) {
      Reply r = get_named(type, h);
      expect_error3(r, std::string(type) + " " + h);
      expect_no_canary_in(r, std::string(type) + " " + h);
    }
    restore(h);
    for (const char *type : {"file_rename", "file_move", "file_copy"}) {
      std::string t = type;
      // A bad path is tried as the source, as the destination and as the destination's parent. The
      // other path is valid, so the refusal must come from the bad one.
      expect_fail(two_path(type, h + ",stolen"), t + " from " + h);
      expect_fail(two_path(type, "inside.txt," + h), t + " to " + h);
      expect_fail(two_path(type, "\"inside.txt\",\"" + h + "/planted\""), t + " to " + h + "/planted");
      restore(t + " " + h);
    }
    for (const char *type : {"folder_rename", "folder_move", "folder_copy"}) {
      std::string t = type;
      expect_fail(two_path(type, h + ",stolendir"), t + " from " + h);
      expect_fail(two_path(type, "dirinside," + h), t + " to " + h);
      expect_fail(two_path(type, "dirinside," + h + "/planted"), t + " to " + h + "/planted");
      restore(t + " " + h);
    }
  }
  expect_canary_untouched();
  // Deleting or renaming "link" could have removed the link while leaving the canary intact, which
  // the snapshot would not show.
  for (const auto &[link, target] : links) {
    EXPECT_TRUE(fs::is_symlink(at(link))) << link;
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(at(link), ec).string(), target) << link;
  }
  EXPECT_FALSE(exists_nofollow(at("new")));
  EXPECT_FALSE(exists_nofollow(at("planted")));
  // The root's own listings show neither the links nor anything behind them.
  EXPECT_EQ(names_of(listing("folder_listing", "/")), (std::set<std::string>{"dirinside", "sub"}));
  EXPECT_EQ(names_of(listing("file_listing", "/")), (std::set<std::string>{"inside.txt"}));
  EXPECT_TRUE(listing("folder_listing", "sub").empty());
  EXPECT_TRUE(listing("file_listing", "sub").empty());

  // Folder copy, move and delete of trees that hold links: the links' targets stay as
  // they are, and nothing of them is copied.
  for (const char *t : {"tree", "tree2"}) {
    std::string base = t;
    put_file(base + "/a.txt", "A");
    put_file(base + "/deeper/b.txt", "B");
    ASSERT_EQ(::symlink(canary.c_str(), at(base + "/lnk").c_str()), 0);
    ASSERT_EQ(::symlink((canary + "/secret.txt").c_str(), at(base + "/flnk").c_str()), 0);
    ASSERT_EQ(::symlink(canary.c_str(), at(base + "/deeper/lnk2").c_str()), 0);
  }
  // The replies to these four commands are printed, not asserted: whether a tree holding links is
  // refused or handled without them is left open. What counts is the state on disk, and a tree
  // that was not made gives an empty map and passes the loop.
  Reply copy = two_path("folder_copy", "tree,treecopy");
  Reply move = two_path("folder_move", "tree2,tree2moved");
  for (const char *made : {"treecopy", "tree2moved"}) {
    for (const auto &[rel, content] : tree_of(at(made))) {
      EXPECT_EQ(content.find("CANARY"), std::string::npos) << made << rel;
      EXPECT_EQ(rel.find("secret"), std::string::npos) << made << rel;
      EXPECT_EQ(rel.find("inner"), std::string::npos) << made << rel;
    }
  }
  Reply del = put_named("folder_delete", "tree");
  Reply del2 = put_named("folder_delete", "treecopy");
  std::cout << "links in trees: copy " << dump(copy) << "; move " << dump(move) << "; delete "
            << dump(del) << "; delete copy " << dump(del2) << "\n";
  // The last look at the canary comes after the folder deletes, as a recursive delete that
  // followed a link would empty it.
  expect_canary_untouched();
  expect_trace_clean();
}

TEST_F(MObexFsSystem, ModesOfWhatThePhoneCreates) {
  // rmdir works only on an empty folder, so nothing may be put in the root before this. It removes
  // the folder whose mode SetUp() had set, leaving the daemon to create its own.
  ASSERT_EQ(::rmdir(fs_root().c_str()), 0);
  start();
  // The root is made when a folder is created in it.
  expect_ok(put_named("folder_create", "made"), "first folder");
  EXPECT_EQ(mode_of(fs_root()), 0770u);
  EXPECT_EQ(mode_of(at("made")), 0770u);
  expect_written(put_named("file_write", "made/f", "f"), "file");
  EXPECT_EQ(mode_of(at("made/f")), 0660u);
  expect_ok(two_path("file_copy", "made/f,made/g"), "file copy");
  EXPECT_EQ(mode_of(at("made/g")), 0660u);
  expect_ok(put_named("folder_create", "made/sub"), "sub-folder");
  // Copied folders and files get the same fixed modes as new ones, at each level. The daemon's
  // umask is 0, so a mode it forgot to restrict would show here directly.
  expect_ok(two_path("folder_copy", "made,made2"), "folder copy");
  EXPECT_EQ(mode_of(at("made2")), 0770u);
  EXPECT_EQ(mode_of(at("made2/sub")), 0770u);
  EXPECT_EQ(mode_of(at("made2/f")), 0660u);
  expect_ok(two_path("folder_move", "made2,made3"), "folder move");
  EXPECT_EQ(mode_of(at("made3/g")), 0660u);
}

}  // namespace
