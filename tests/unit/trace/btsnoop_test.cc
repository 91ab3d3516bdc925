// The btsnoop writer in a private platform tree with an injected clock.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "android_log.h"
#include "bt_trace.h"
#include "btsnoopdisp.h"
#include "platform_path.h"
#include "platform_tree.h"
#include "trace_test_util.h"
#include "zor_disp.h"

namespace {

// Time that fake_clock hands to the writer. The value at open decides the file name, and the value
// at each display call decides that record's timestamp, so a test sets these before the call it
// wants to affect.
long g_now_sec = 0;
long g_now_usec = 0;
// When true, fake_clock returns -1 and leaves *tv unwritten, which drives the writer to its
// no_time name.
bool g_clock_fails = false;

int fake_clock(struct timeval *tv) {
  if (g_clock_fails) return -1;
  tv->tv_sec = g_now_sec;
  tv->tv_usec = g_now_usec;
  return 0;
}

// One parsed record. The first four fields are the 32-bit header words in file order; ts is the
// 64-bit timestamp that follows them.
struct Record {
  uint32_t orig, incl, flags, drops;
  uint64_t ts;
  std::vector<uint8_t> data;  // H4 type byte and packet
};

// Reads a big-endian word. Each char goes through uint8_t first, because a signed char such as
// 0xdc would sign-extend and set the upper bits. There is no bounds check: o + 4 must not pass the
// end of s.
uint32_t be32(const std::string &s, size_t o) {
  return (uint32_t(uint8_t(s[o])) << 24) | (uint32_t(uint8_t(s[o + 1])) << 16) |
         (uint32_t(uint8_t(s[o + 2])) << 8) | uint32_t(uint8_t(s[o + 3]));
}

// Parses a whole capture; false when a record is cut.
bool parse_capture(const std::string &file, std::vector<Record> *out) {
  // The 16-byte file header is skipped without looking at its content, so a file of exactly 16
  // bytes parses as zero records.
  if (file.size() < 16) return false;
  size_t o = 16;
  while (o < file.size()) {
    // The loop condition keeps o below the size, so this unsigned subtraction cannot wrap. A
    // record header is 24 bytes: four words and the timestamp.
    if (file.size() - o < 24) return false;
    Record r;
    r.orig = be32(file, o);
    r.incl = be32(file, o + 4);
    r.flags = be32(file, o + 8);
    r.drops = be32(file, o + 12);
    r.ts = (uint64_t(be32(file, o + 16)) << 32) | be32(file, o + 20);
    o += 24;
    // Must precede the assign, or a too-large incl would push the end iterator past the file.
    // Records parsed before a cut stay in *out even though the result is false.
    if (file.size() - o < r.incl) return false;
    r.data.assign(file.begin() + long(o), file.begin() + long(o + r.incl));
    o += r.incl;
    out->push_back(r);
  }
  return true;
}

// Returns the names sorted, since readdir promises no order, and without dot entries. A missing
// directory gives the same empty list as an empty one.
std::vector<std::string> dir_entries(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

class BtSnoop : public ::testing::Test {
 protected:
  void SetUp() override {
    // File names carry a broken-down time, so the zone is pinned: second 0 must become
    // 1970-01-01-00-00-00 on every host. tzset makes the C library pick up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    g_now_sec = 0;
    g_now_usec = 0;
    g_clock_fails = false;
    DispBtSnoopSetClock(fake_clock);
    ASSERT_EQ(0, platform_mkdirs("/mnt/sdcard"));
    dir_ = tree_.root() + "/mnt/sdcard";
    // Saved because a test may switch the global mode; TearDown puts it back for later tests.
    mode_ = zor_target_mode;
  }
  void TearDown() override {
    // Closes whatever a test left open, as NoTimeName does, before the fake clock is taken away.
    DispBtSnoopClose();
    DispBtSnoopSetClock(nullptr);
    zor_target_mode = mode_;
  }
  // Sends one packet through the display function for its kind. A present below the size cuts the
  // packet while its own length byte still declares the full length; the default is clamped to the
  // whole packet.
  void play(TraceKind kind, uint8_t is_rcvd, const std::vector<uint8_t> &bytes,
            size_t present = SIZE_MAX) {
    if (present > bytes.size()) present = bytes.size();
    TraceMsg m = trace_make_msg(kind, is_rcvd, bytes.data(), present);
    switch (kind) {
      case TraceKind::Cmd: DispHciCmd(m.get()); break;
      case TraceKind::Evt: DispHciEvt(m.get()); break;
      case TraceKind::Acl: DispHciAclData(m.get(), is_rcvd); break;
      case TraceKind::Sco: DispHciScoData(m.get(), is_rcvd); break;
    }
  }
  // A cut file fails the test here, but the records read so far are still returned, so the
  // caller's own checks also report.
  std::vector<Record> records(const std::string &name) {
    std::vector<Record> r;
    EXPECT_TRUE(parse_capture(read_file_abs(dir_ + "/" + name), &r));
    return r;
  }
  PlatformTree tree_;
  std::string dir_;
  uint8_t mode_;
};

const char *kFirst = "1970-01-01-00-00-00.cfa";

TEST_F(BtSnoop, HeaderAndRecordsExactBytes) {
  zor_target_mode = ZOR_TARGET_MODE_OFF;  // text tracing off: the capture still records
  ASSERT_EQ(1, DispBtSnoopOpen());
  EXPECT_EQ(1, DispBtSnoopIsOpen());
  EXPECT_EQ(dir_ + "/" + kFirst, DispBtSnoopPath());
  play(TraceKind::Cmd, 0, Bytes().h("03 0c 00"));
  // Moves the clock by 5 us, so the second record's timestamp ends in 8005 where the first ends in
  // 8000.
  g_now_usec = 5;
  play(TraceKind::Evt, 1, Bytes().h("0e 04 01 03 0c 00"));
  play(TraceKind::Acl, 1, Bytes().h("01 20 03 00 aa bb cc"));
  play(TraceKind::Acl, 0, Bytes().h("01 00 01 00 dd"));
  play(TraceKind::Sco, 0, Bytes().h("01 01 02 ee ff"));
  DispBtSnoopClose();
  EXPECT_EQ(0, DispBtSnoopIsOpen());

  std::string file = read_file_abs(dir_ + "/" + kFirst);
  // The explicit length 16 is needed because the literal holds zero bytes; without it the string
  // would stop after "btsnoop".
  std::string expect_header("btsnoop\0\0\0\0\x01\0\0\x03\xea", 16);
  ASSERT_GE(file.size(), 16u);
  EXPECT_EQ(expect_header, file.substr(0, 16));
  // HCI_Reset: length 4, flags 2, timestamp of 0 s 0 us.
  std::string reset_rec("\0\0\0\x04\0\0\0\x04\0\0\0\x02\0\0\0\0\x00\xdc\xdd\xb3\x0f\x2f\x80\x00\x01\x03\x0c\x00", 28);
  // 28 bytes are the 24-byte record header plus the type byte 01 and the three command bytes.
  EXPECT_EQ(reset_rec, file.substr(16, 28));

  auto r = records(kFirst);
  ASSERT_EQ(5u, r.size());
  EXPECT_EQ(0x00DCDDB30F2F8000ULL, r[0].ts);
  // The temporary Record serves only for its data; the other fields are compared one by one below.
  EXPECT_EQ((Record{7, 7, 3, 0, 0x00DCDDB30F2F8005ULL, Bytes().h("04 0e 04 01 03 0c 00")}).data, r[1].data);
  EXPECT_EQ(7u, r[1].orig);
  // Bit 0 marks received and bit 1 marks a command or event: sent command 2, received event 3,
  // received ACL 1, sent ACL or SCO 0.
  EXPECT_EQ(3u, r[1].flags);
  EXPECT_EQ(0x00DCDDB30F2F8005ULL, r[1].ts);
  // Type byte 1 + ACL header 4 + data 3 = 8.
  EXPECT_EQ(8u, r[2].orig);
  EXPECT_EQ(8u, r[2].incl);
  EXPECT_EQ(1u, r[2].flags);
  EXPECT_EQ(std::vector<uint8_t>(Bytes().h("02 01 20 03 00 aa bb cc")), r[2].data);
  EXPECT_EQ(0u, r[3].flags);
  EXPECT_EQ(std::vector<uint8_t>(Bytes().h("02 01 00 01 00 dd")), r[3].data);
  EXPECT_EQ(0u, r[4].flags);
  EXPECT_EQ(std::vector<uint8_t>(Bytes().h("03 01 01 02 ee ff")), r[4].data);
  for (const auto &rec : r) EXPECT_EQ(0u, rec.drops);

  struct stat st;
  ASSERT_EQ(0, ::stat((dir_ + "/" + kFirst).c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_TRUE(tree_.log_contains("E/BTSNOOP-DISP"));
  EXPECT_TRUE(tree_.log_contains("DispBtSnoopOpen: snoop log file = " + dir_ + "/" + kFirst));
  EXPECT_TRUE(tree_.log_contains("DispBtSnoopClose: Closing snoop log file"));
}

// Key and PIN bytes are replaced by zeros one for one, so lengths and the bytes around them stay
// as sent.
TEST_F(BtSnoop, SecretsZeroedLengthsKept) {
  ASSERT_EQ(1, DispBtSnoopOpen());
  const char *key = "a1 b2 c3 d4 e5 f6 a7 b8 c9 da eb fc 0d 1e 2f 30";
  const char *addr = "01 02 03 04 05 06";
  play(TraceKind::Evt, 1, Bytes().h("18 17").h(addr).h(key).h("05"));
  play(TraceKind::Cmd, 0, Bytes().h("11 0c 2d 02").h(addr).h(key).h(addr).h(key));
  // The PIN field is 16 bytes whatever the PIN length says: four digits and 12 zeros. The length
  // byte 04 itself is kept.
  play(TraceKind::Cmd, 0, Bytes().h("0d 04 17").h(addr).h("04").s("1234").fill(12));
  // 14 bytes are header 3, address 6 and the first 5 key bytes. Those 5 must be zeroed although
  // the key is incomplete.
  play(TraceKind::Cmd, 0, Bytes().h("0b 04 16").h(addr).h(key), 14);  // key cut short
  play(TraceKind::Cmd, 0, Bytes().h("11 0c 2d 05").h(addr).h(key));   // count beyond the packet
  play(TraceKind::Evt, 1, Bytes().h("0e 24 01 57 0c 00").h(key).h(key));
  play(TraceKind::Cmd, 0, Bytes().h("36 04 08 01 05 03 a1 b2 c3 d4 e5"));
  DispBtSnoopClose();
  auto r = records(kFirst);
  ASSERT_EQ(7u, r.size());
  EXPECT_EQ(std::vector<uint8_t>(Bytes().h("04 18 17").h(addr).fill(16).h("05")), r[0].data);
  EXPECT_EQ(std::vector<uint8_t>(Bytes().h("01 11 0c 2d 02").h(addr).fill(16).h(addr).fill(16)),
            r[1].data);
  EXPECT_EQ(std::vector<uint8_t>(Bytes().h("01 0d 04 17").h(addr).h("04").fill(16)), r[2].data);
  // Cut: declared 22 parameters (original 26), 11 present (included 15).
  EXPECT_EQ(26u, r[3].orig);
  EXPECT_EQ(15u, r[3].incl);
  EXPECT_EQ(std::vector<uint8_t>(Bytes().h("01 0b 04 16").h(addr).fill(5)), r[3].data);
  // Count beyond the packet: at least every key byte present is zero.
  ASSERT_EQ(27u, r[4].data.size());
  // Offset 11 skips type 1, header 3, count 1 and address 6, leaving the 16 key bytes.
  EXPECT_EQ(std::vector<uint8_t>(16, 0), std::vector<uint8_t>(r[4].data.begin() + 11, r[4].data.end()));
  EXPECT_EQ(std::vector<uint8_t>(Bytes().h("04 0e 24 01 57 0c 00").fill(32)), r[5].data);
  EXPECT_EQ(std::vector<uint8_t>(Bytes().h("01 36 04 08 01 05 03").fill(5)), r[6].data);
  std::string file = read_file_abs(dir_ + "/" + kFirst);
  EXPECT_EQ(std::string::npos, file.find("\xa1\xb2\xc3"));
  EXPECT_EQ(std::string::npos, file.find("1234"));
}

TEST_F(BtSnoop, OverstatedLengthCopiesOnlyWhatIsPresent) {
  ASSERT_EQ(1, DispBtSnoopOpen());
  // Original length is 1 + 4 + 100 = 105; included length is 1 + 4 + 5 = 10.
  play(TraceKind::Acl, 1, Bytes().h("01 20 64 00 aa bb cc dd ee"));  // says 100, has 5
  // The length byte is absent, so both lengths fall back to what exists: type byte plus one byte.
  play(TraceKind::Evt, 1, Bytes().h("0e"));                           // header cut
  DispBtSnoopClose();
  auto r = records(kFirst);
  ASSERT_EQ(2u, r.size());
  EXPECT_EQ(105u, r[0].orig);
  EXPECT_EQ(10u, r[0].incl);
  EXPECT_EQ(2u, r[1].orig);
  EXPECT_EQ(2u, r[1].incl);
}

// The first name is taken by a file and the "-1" name by a link. The writer must move on to "-2"
// rather than truncate the file or write through the link.
TEST_F(BtSnoop, ExistingFileAndLinkUntouched) {
  tree_.write_file("/mnt/sdcard/1970-01-01-00-00-00.cfa", "keep");
  tree_.write_file("/mnt/sdcard/target", "target");
  ASSERT_EQ(0, ::symlink((dir_ + "/target").c_str(), (dir_ + "/1970-01-01-00-00-00-1.cfa").c_str()));
  ASSERT_EQ(1, DispBtSnoopOpen());
  EXPECT_EQ(dir_ + "/1970-01-01-00-00-00-2.cfa", DispBtSnoopPath());
  play(TraceKind::Cmd, 0, Bytes().h("03 0c 00"));
  DispBtSnoopClose();
  EXPECT_EQ("keep", read_file_abs(dir_ + "/" + kFirst));
  EXPECT_EQ("target", read_file_abs(dir_ + "/target"));
  EXPECT_EQ(1u, records("1970-01-01-00-00-00-2.cfa").size());
}

TEST_F(BtSnoop, TwoOpensInOneSecondMakeTwoFiles) {
  ASSERT_EQ(1, DispBtSnoopOpen());
  play(TraceKind::Cmd, 0, Bytes().h("03 0c 00"));
  ASSERT_EQ(1, DispBtSnoopOpen());  // closes the first
  play(TraceKind::Cmd, 0, Bytes().h("01 10 00"));
  play(TraceKind::Cmd, 0, Bytes().h("09 10 00"));
  g_now_sec = 1;
  ASSERT_EQ(1, DispBtSnoopOpen());
  DispBtSnoopClose();
  // '-' sorts before '.', so the "-1" name comes ahead of the plain one.
  EXPECT_EQ((std::vector<std::string>{"1970-01-01-00-00-00-1.cfa", kFirst, "1970-01-01-00-00-01.cfa"}),
            dir_entries(dir_));
  EXPECT_EQ(1u, records(kFirst).size());
  EXPECT_EQ(2u, records("1970-01-01-00-00-00-1.cfa").size());
  EXPECT_EQ(0u, records("1970-01-01-00-00-01.cfa").size());
}

TEST_F(BtSnoop, NoTimeName) {
  g_clock_fails = true;
  ASSERT_EQ(1, DispBtSnoopOpen());
  EXPECT_EQ(dir_ + "/no_time.cfa", DispBtSnoopPath());
}

TEST_F(BtSnoop, ClosedWritesNothing) {
  play(TraceKind::Cmd, 0, Bytes().h("03 0c 00"));
  play(TraceKind::Evt, 1, Bytes().h("0e 04 01 03 0c 00"));
  EXPECT_TRUE(dir_entries(dir_).empty());
  EXPECT_EQ(0, DispBtSnoopIsOpen());
  EXPECT_EQ(0, DispBtSnoopClose());
}

TEST_F(BtSnoop, OpenFailures) {
  ::rmdir(dir_.c_str());  // no memory card
  EXPECT_EQ(0, DispBtSnoopOpen());
  EXPECT_EQ(0, DispBtSnoopIsOpen());
  EXPECT_TRUE(tree_.log_contains("DispBtSnoopOpen: Unable to open snoop log file"));
  // A root too long for a path: the open fails, nothing is cut.
  std::string old = std::getenv("PLATFORM_ROOT");
  // Longer than a Linux path may be. The old root is restored right after, because TearDown still
  // runs in this tree.
  setenv("PLATFORM_ROOT", std::string(5000, 'r').c_str(), 1);
  EXPECT_EQ(0, DispBtSnoopOpen());
  setenv("PLATFORM_ROOT", old.c_str(), 1);
}

TEST_F(BtSnoop, WriteFailureLeavesWholeRecordsAndCloses) {
  // In a child: a file size limit that a record will cross part-way.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The default action of SIGXFSZ ends the process; ignored, the write fails with an error the
    // writer can handle.
    signal(SIGXFSZ, SIG_IGN);
    // 16 + 84 + 10 = 110 bytes: three records fit and the fourth, ending at 128, crosses the limit
    // after 10 bytes.
    struct rlimit rl = {16 + 28 * 3 + 10, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &rl);
    if (DispBtSnoopOpen() != 1) _exit(10);
    // The size limit holds for the log too: a fresh log keeps the line's start.
    setenv("PLATFORM_LOG", (tree_.root() + "/child.log").c_str(), 1);
    android_log_reopen();
    for (int i = 0; i < 10; ++i) {
      TraceMsg m = trace_make_msg(TraceKind::Cmd, 0, Bytes().h("03 0c 00").v.data(), 3);
      DispHciCmd(m.get());
    }
    // _exit skips TearDown, destructors and the gtest report, which belong to the parent. Code 10
    // means the open failed, 11 that the capture stayed open.
    _exit(DispBtSnoopIsOpen() == 0 ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  std::string file = read_file_abs(dir_ + "/" + kFirst);
  // Exactly 100 bytes: the 10 bytes of the fourth record that fitted must be gone again.
  EXPECT_EQ(16u + 28u * 3u, file.size());
  EXPECT_EQ(3u, records(kFirst).size());
  EXPECT_NE(std::string::npos,
            read_file_abs(tree_.root() + "/child.log").find("capture closed after 100 bytes"));
  std::string out;
  EXPECT_EQ(0, run_command("btmon -r " + dir_ + "/" + kFirst + " 2>&1", &out)) << out;
  EXPECT_EQ(3, [&] {
    int n = 0;
    // ++p steps past the start of the last match, so find makes progress and each Reset counts
    // once.
    for (size_t p = 0; (p = out.find("Reset (0x03|0x0003)", p)) != std::string::npos; ++p) ++n;
    return n;
  }()) << out;
}

}  // namespace
