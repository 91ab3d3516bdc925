// The patch download module on the BTA rig, over the fake loader and in-memory files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bta_prm_int.h"
#include "bta_rig.h"
#include "platform_tree.h"

namespace {

using bta_rig::Rig;
using Bytes = std::vector<UINT8>;

// Runs patch downloads against a fake loader that asks for pieces, takes them and reports the
// launch, while the rig serves the file contents from memory. BTA_PatchRam starts a download,
// drive plays the loader's side until nothing moves, and the callbacks cb1 and cb2 collect the
// final status in a list of their own, so a test can tell which download was answered and how
// often. The rig's calls and loaded lists show what was asked and which bytes were handed over.
std::vector<int> done1, done2;
void cb1(UINT8 s) { done1.push_back(s); }
void cb2(UINT8 s) { done2.push_back(s); }

// Builds a record as a 3-byte header, opcode low byte first and then the parameter length,
// followed by the parameters. Opcode 0xFC4C with 10 parameter bytes starts 4C FC 0A and is 13
// bytes long. The length has one byte, so params must stay below 256.
std::string rec(UINT16 opcode, const std::string &params) {
  std::string r;
  r += static_cast<char>(opcode & 0xFF);
  r += static_cast<char>(opcode >> 8);
  r += static_cast<char>(params.size());
  return r + params;
}
Bytes b(const std::string &s) { return Bytes(s.begin(), s.end()); }

// The explicit length 4 is needed because the literal contains zero bytes, at which a plain
// conversion to a string would stop.
const std::string w1 = rec(0xFC4C, std::string("\x00\x5D\x08\x00", 4) + "abcdef");
const std::string w2 = rec(0xFC4C, std::string("\x06\x5D\x08\x00", 4) + "gh");
const std::string launch = rec(0xFC4E, "\xFF\xFF\xFF\xFF");
const std::string noparams = rec(0xFC2F, "");
std::string raw(size_t n) {
  std::string s;
  // The i / 250 term shifts the pattern from one piece to the next: byte 0 is 0 but byte 250 is
  // 1751 mod 256 = 215, so a piece sent twice or out of order shows up in the comparison.
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(i * 7 + i / 250);
  return s;
}

class BtaPrm : public ::testing::Test {
 protected:
  void SetUp() override {
    done1.clear();
    done2.clear();
  }
  void TearDown() override {
    ASSERT_TRUE(rig_.settle());
    EXPECT_TRUE(rig_.open_fds.empty()) << "a file was left open";
    EXPECT_TRUE(rig_.pools_as_found());
  }
  // Plays the controller's loader: it wants the next piece after its start and each piece,
  // reports the launch after a launch record or PrmLaunchRam. Held file answers are given
  // one at a time. Stops when nothing moves.
  void drive(int bound = 2000) {
    size_t seen = rig_.calls.size();
    for (int i = 0; i < bound; ++i) {
      ASSERT_TRUE(rig_.settle());
      // No new call means that the download may be waiting for a held file answer. After giving
      // one, the loop goes round without touching seen, so that the call it leads to is noticed.
      if (rig_.calls.size() == seen) {
        if (!rig_.fs_answer()) return;
        continue;
      }
      const std::string last = rig_.calls.back();
      seen = rig_.calls.size();
      if (last.starts_with("PrmInit internal=0")) {
        rig_.loader(KXC7700_PRM_STS_CONTINUE);
      } else if (last.starts_with("PrmLoadData") && rig_.load_ok) {
        const Bytes &piece = rig_.loaded.back();
        const bool launch_rec = piece.size() >= 2 && piece[0] == 0x4E && piece[1] == 0xFC;
        rig_.loader(launch_rec ? KXC7700_PRM_STS_COMPLETE : KXC7700_PRM_STS_CONTINUE);
      } else if (last == "PrmLaunchRam" && rig_.launch_ok) {
        rig_.loader(KXC7700_PRM_STS_COMPLETE);
      }
    }
    FAIL() << "the download never settled";
  }
  size_t count(const std::string &prefix) const {
    size_t n = 0;
    for (const std::string &c : rig_.calls) n += c.starts_with(prefix);
    return n;
  }
  PlatformTree tree_;
  Rig rig_;
};

// One file, how the loader and the reads behave for it, and the expected result. A fail_read_at of
// -1 lets the reads succeed; the failing case uses 13 + 2 = 15, within the header of the second
// record, so just the first is loaded.
struct Case {
  const char *what;
  const char *name;  // null: the built-in patch
  std::string content;
  std::vector<std::string> pieces;  // what the loader is handed, in order
  int status;
  bool launch_call;  // PrmLaunchRam was asked
  bool load_ok = true, launch_ok = true;
  int fail_read_at = -1;
};

// The broken files are cut at different places: two bytes of a 3-byte header, or 6 of the 9 bytes
// of w2, whose header promises 6 parameters where 3 are left. Both still hand over w1, then end
// with status 1 and without a launch.
const std::vector<Case> &cases() {
  static const std::vector<Case> c = {
      {"records with their own launch", "/p/a.hcd", w1 + w2 + launch, {w1, w2, launch}, 0, false},
      {"records launched at end of file", "/p/b.hcd", w1 + w2, {w1, w2}, 0, true},
      {"a record without parameters is handed over unread", "/p/c.hcd", noparams + w1, {noparams, w1}, 0, true},
      {"raw 500: two pieces, launched without a further read", "/p/d.bin", raw(500),
       {raw(500).substr(0, 250), raw(500).substr(250)}, 0, true},
      {"raw 600: the last piece of 100", "/p/e.bin", raw(600),
       {raw(600).substr(0, 250), raw(600).substr(250, 250), raw(600).substr(500)}, 0, true},
      {"short name is raw", "/p", raw(10), {raw(10)}, 0, true},
      {"truncated header", "/p/f.hcd", w1 + "\x4C\xFC", {w1}, 1, false},
      {"record past the end of the file", "/p/g.hcd", w1 + w2.substr(0, 6), {w1}, 1, false},
      {"read error", "/p/h.hcd", w1 + w2, {w1}, 1, false, true, true, static_cast<int>(w1.size() + 2)},
      {"empty file: the loader refuses the launch", "/p/i.bin", "", {}, 1, true, true, false},
      {"the loader refuses a piece", "/p/j.hcd", w1 + w2, {w1}, 1, false, false, true},
  };
  return c;
}

TEST_F(BtaPrm, FilesAreFedRecordByRecordOrInPieces) {
  // The cases run once with file answers given at once and once with answers held until drive
  // releases them; the results must not differ.
  for (bool later : {false, true}) {
    for (const Case &c : cases()) {
      const std::string what = std::string(c.what) + (later ? " (answers later)" : "");
      done1.clear();
      rig_.calls.clear();
      rig_.loaded.clear();
      rig_.files = {{c.name, c.content}};
      rig_.fs_later = later;
      rig_.load_ok = c.load_ok;
      rig_.launch_ok = c.launch_ok;
      rig_.fail_read_at = c.fail_read_at;
      BTA_PatchRam(cb1, c.name, 20, 0);
      drive();
      EXPECT_EQ(done1, std::vector<int>{c.status}) << what;
      std::vector<Bytes> want;
      for (const std::string &p : c.pieces) want.push_back(b(p));
      EXPECT_EQ(rig_.loaded, want) << what;
      EXPECT_EQ(count("PrmLaunchRam"), c.launch_call ? 1u : 0u) << what;
      EXPECT_EQ(count("fs_read 0"), 0u) << what << ": a read of nothing stalls the download";
      EXPECT_EQ(count("fs_close"), 1u) << what;
      EXPECT_TRUE(rig_.open_fds.empty()) << what;
      const std::string fmt = std::string(c.name).ends_with(".hcd") ? "1" : "0";
      // Index 1, because the file is opened first; the loader is started before anything is read.
      EXPECT_EQ(rig_.calls.at(1), "PrmInit internal=0 addr=0x0 format=" + fmt) << what;
    }
  }
}

TEST_F(BtaPrm, BuiltInPatchMakesNoFileCallAndKeepsTheAddress) {
  BTA_PatchRam(cb1, nullptr, 20, 0x85D00);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(rig_.calls, std::vector<std::string>{"PrmInit internal=1 addr=0x85D00 format=0"});
  rig_.loader(KXC7700_PRM_STS_CONTINUE);  // the built-in image runs by itself
  rig_.loader(KXC7700_PRM_STS_COMPLETE);
  EXPECT_EQ(done1, std::vector<int>{0});
  // Still the one call: the built-in patch is neither loaded in pieces nor launched from here.
  EXPECT_EQ(rig_.calls.size(), 1u);
}

TEST_F(BtaPrm, OpenFailureAndLoaderFailure) {
  BTA_PatchRam(cb1, "/p/missing.hcd", 20, 0);
  drive();
  EXPECT_EQ(done1, std::vector<int>{1});
  EXPECT_EQ(count("PrmInit"), 0u);

  done1.clear();
  rig_.files = {{"/p/a.hcd", w1 + w2}};
  BTA_PatchRam(cb1, "/p/a.hcd", 20, 0);
  ASSERT_TRUE(rig_.settle());
  rig_.loader(KXC7700_PRM_STS_CONTINUE);
  // The abort arrives while the file is open, so it has to close the file as well as report status
  // 1.
  rig_.loader(KXC7700_PRM_STS_ABORT);
  EXPECT_EQ(done1, std::vector<int>{1});
  EXPECT_TRUE(rig_.open_fds.empty());
  rig_.loader(KXC7700_PRM_STS_ABORT);  // late reports of a finished download: nobody is told
  rig_.loader(KXC7700_PRM_STS_CONTINUE);
  EXPECT_EQ(done1, std::vector<int>{1});
}

TEST_F(BtaPrm, ASecondDownloadReplacesTheFirst) {
  rig_.files = {{"/p/a.hcd", w1 + w2 + launch}, {"/p/b.bin", raw(300)}};
  rig_.fs_later = true;  // the first download's read answer is still out when the second starts
  BTA_PatchRam(cb1, "/p/a.hcd", 20, 0);
  ASSERT_TRUE(rig_.settle());
  ASSERT_TRUE(rig_.fs_answer());  // opened
  rig_.loader(KXC7700_PRM_STS_CONTINUE);
  // The header of the first record has been asked for and its answer is held, so it is given out
  // after the second download has started.
  ASSERT_EQ(rig_.calls.back(), "fs_read 3");
  BTA_PatchRam(cb2, "/p/b.bin", 20, 0);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(rig_.open_fds.size(), 1u) << "the first file is closed before the second opens";
  rig_.loaded.clear();
  // The held answers are released in here, the first download's read among them. It must not be
  // taken for data of the second, which loads exactly its own 250 and 50 bytes.
  drive();
  EXPECT_EQ(done1, std::vector<int>{}) << "the replaced download is not answered";
  EXPECT_EQ(done2, std::vector<int>{0});
  EXPECT_EQ(rig_.loaded, (std::vector<Bytes>{b(raw(300).substr(0, 250)), b(raw(300).substr(250))}));
}

}  // namespace
