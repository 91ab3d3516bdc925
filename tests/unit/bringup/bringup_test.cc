// The patch loader, the baud command, the patch-file feeder and the bring-up chain,
// against a vendor-command sink that the tests complete.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "bringup_fakes.h"
#include "bta_prm_api.h"
#include "bta_sys_int.h"
#include "gki.h"
#include "hciutil.h"
#include "kit_step.h"
#include "kxc7700_prm.h"
#include "platform_tree.h"
#include "vex_cfg.h"
#include "zor_bringup.h"
#include "zor_main.h"

namespace {

// The callbacks append their arguments, so a test can check how often they ran as well as what
// they were given.
std::vector<std::vector<UINT32>> ldr_calls;
void ldr_cb(UINT8 status, UINT32 addr, UINT32 len) { ldr_calls.push_back({status, addr, len}); }
std::vector<int> prm_status;
void prm_cb(UINT8 status) { prm_status.push_back(status); }
std::vector<int> baud_status;
void baud_cb(UINT8 status) { baud_status.push_back(status); }

std::vector<UINT16> opcodes() {
  std::vector<UINT16> v;
  for (const SentVsc &s : fakes.sent) v.push_back(s.opcode);
  return v;
}

class Bringup : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    // The test body runs as the BTU task, where the device manager's commands go out.
    previous_task_ = GKI_step_enter(GKI_TASK_BTU);
    fakes.clear();
    ldr_calls.clear();
    prm_status.clear();
    baud_status.clear();
    vex_cfg_init_defaults();
    // The configuration and state are globals that outlive a test. A leftover patch_file would act
    // as an override of the file search, and a non-zero state would make the post-reset step
    // continue without any bring-up.
    zor_appl_cfg.patch_file[0] = '\0';
    zor_appl_cb.state = 0;
    // The patch module runs on the BTU task: its messages are stepped through the router.
    btu_ = std::make_unique<kit::StepTask>(GKI_TASK_BTU, "BTU", [](UINT16 evt) {
      // One event bit can stand for several messages, so the mailbox is read until it is empty.
      if (evt & TASK_MBOX_2_EVT_MASK)
        while (auto *p = static_cast<BT_HDR *>(GKI_read_mbox(TASK_MBOX_2))) bta_sys_event(p);
    });
    ASSERT_TRUE(btu_->ok());
    fakes.install();
    btu_->as(bta_sys_start);
    // Runs between completions, because the patch module goes on through messages to the BTU task
    // rather than inside the command callback.
    fakes.settle = [this] { ASSERT_TRUE(kit::settle({btu_.get()})); };
  }
  void TearDown() override {
    // The function holds a pointer to this fixture and survives clear(), so it has to be dropped
    // before the fixture is destroyed.
    fakes.settle = nullptr;
    fakes.remove();
    GKI_step_leave(previous_task_);
  }
  UINT8 previous_task_ = 0;
  std::unique_ptr<kit::StepTask> btu_;
  // Answers the next outstanding command with the given status.
  void complete_next(UINT8 status) {
    // A failed assertion leaves this helper only; the calling test carries on.
    ASSERT_FALSE(fakes.pending.empty());
    size_t i = fakes.pending.front();
    fakes.pending.pop_front();
    UINT8 ret[1] = {status};
    tBTM_VSC_CMPL c{fakes.sent[i].opcode, 1, ret};
    // Unlike complete_all, this does not step the BTU task afterwards, so a test sees the state
    // right after the one callback.
    fakes.sent[i].cb(&c);
  }
  static std::string bin(const std::vector<UINT8> &v) { return std::string(v.begin(), v.end()); }
  PlatformTree tree_;
};

// ---- Loader --------------------------------------------------------------------------------

TEST_F(Bringup, BuiltInImageIsSentRecordByRecordAndLaunchedOnce) {
  // Only the mini-driver request goes out here; the records follow as completions arrive.
  KXC7700_PrmInit(ldr_cb, TRUE, 0, 0);
  EXPECT_EQ(opcodes(), std::vector<UINT16>({0xFC2E}));
  fakes.complete_all();
  ASSERT_EQ(opcodes(), std::vector<UINT16>({0xFC2E, 0xFC4C, 0xFC4C, 0xFC4E}));
  EXPECT_EQ(fakes.sent[1].params.size(), 139u);
  EXPECT_EQ(fakes.sent[2].params.size(), 42u);
  EXPECT_EQ(fakes.sent[3].params, std::vector<UINT8>({0xFF, 0xFF, 0xFF, 0xFF}));
  ASSERT_EQ(ldr_calls.size(), 1u);
  EXPECT_EQ(ldr_calls[0][0], KXC7700_PRM_STS_COMPLETE);
  EXPECT_EQ(KXC7700_PRM_Get_State(), KXC7700_PRM_ST_IDLE);
  // The length counts the three-byte record headers too: 139 + 3, 42 + 3 and 4 + 3 for the launch
  // make 194.
  EXPECT_EQ(kxc7700_patch_ram_length, 194);
}

TEST_F(Bringup, RawPieceIsWrittenIn250ByteCommandsAtTheRunningAddress) {
  KXC7700_PrmInit(ldr_cb, FALSE, 0, KXC7700_PRM_FORMAT_BIN);
  EXPECT_FALSE(KXC7700_PrmLoadData(reinterpret_cast<const UINT8 *>("x"), 1)) << "state 1 refuses data";
  fakes.complete_all();
  ASSERT_EQ(ldr_calls.size(), 1u);
  // The first report carries address 0 and length 0: the mini-driver has answered and no data has
  // been written yet.
  EXPECT_EQ(ldr_calls[0], std::vector<UINT32>({0, 0, 0}));
  std::vector<UINT8> piece(600);
  // The bytes count up and wrap at 256, so the first data byte of a command shows where the piece
  // was cut: 250 for the second command and 500 - 256 = 244 for the third.
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<UINT8>(i);
  ASSERT_TRUE(KXC7700_PrmLoadData(piece.data(), 600));
  EXPECT_FALSE(KXC7700_PrmLaunchRam()) << "state 3 refuses the launch";
  fakes.complete_all();
  ASSERT_EQ(fakes.sent.size(), 4u);
  // Start address 0 given to the init selects 0x85D00. The 600 bytes are split into 250, 250 and
  // 100.
  const UINT32 addr[3] = {0x85D00, 0x85D00 + 250, 0x85D00 + 500};
  const size_t len[3] = {250, 250, 100};
  for (int i = 0; i < 3; ++i) {
    const std::vector<UINT8> &p = fakes.sent[1 + i].params;
    // Each write carries its four-byte address, low byte first, ahead of the data.
    ASSERT_EQ(p.size(), 4 + len[i]);
    EXPECT_EQ(p[0] | (p[1] << 8) | (p[2] << 16) | (p[3] << 24), static_cast<int>(addr[i]));
    EXPECT_EQ(p[4], static_cast<UINT8>(addr[i] - 0x85D00));
  }
  ASSERT_EQ(ldr_calls.size(), 2u);
  // The whole piece is reported once, with its start address and full length, not once per
  // command.
  EXPECT_EQ(ldr_calls[1], std::vector<UINT32>({0, 0x85D00, 600}));
  ASSERT_TRUE(KXC7700_PrmLoadData(piece.data(), 10));
  const std::vector<UINT8> &p = fakes.sent.back().params;
  // The second piece goes on where the first ended: 0x85D00 + 600 is 0x85F58.
  EXPECT_EQ(p[0] | (p[1] << 8) | (p[2] << 16), 0x85D00 + 600);
}

TEST_F(Bringup, FailedOrUnexpectedCompletionAbortsTheDownload) {
  KXC7700_PrmInit(ldr_cb, FALSE, 0x1000, KXC7700_PRM_FORMAT_BIN);
  fakes.complete_all();
  std::vector<UINT8> piece(300);
  KXC7700_PrmLoadData(piece.data(), 300);
  // 300 bytes do not fit in one 250-byte command, so data is still owed when this completion
  // fails. The abort is the second report, after the one that followed the mini-driver.
  complete_next(0x0C);
  ASSERT_EQ(ldr_calls.size(), 2u);
  EXPECT_EQ(ldr_calls[1][0], KXC7700_PRM_STS_ABORT);

  KXC7700_PrmInit(ldr_cb, FALSE, 0, KXC7700_PRM_FORMAT_BIN);
  UINT8 ok = 0;
  // The status is success, so the opcode mismatch alone has to cause the abort.
  tBTM_VSC_CMPL wrong{0xFC4C, 1, &ok};
  fakes.sent.back().cb(&wrong);  // a write-RAM completion while the mini-driver was asked
  EXPECT_EQ(ldr_calls.back()[0], KXC7700_PRM_STS_ABORT);
}

TEST_F(Bringup, RecordsPastTheEndOfTheDataAreNeverSent) {
  const std::vector<std::vector<UINT8>> bad = {
      {0x4C, 0xFC},                    // short header
      {0x4C, 0xFC, 0x08, 1, 2, 3, 4},  // claims 8 parameter bytes, has 4
  };
  for (const auto &data : bad) {
    fakes.clear();
    ldr_calls.clear();
    KXC7700_PrmInit(ldr_cb, FALSE, 0, KXC7700_PRM_FORMAT_HCD);
    fakes.complete_all();
    // The call itself returns true; the bad record is reported through the callback as an abort.
    EXPECT_TRUE(KXC7700_PrmLoadData(data.data(), static_cast<UINT32>(data.size())));
    EXPECT_EQ(opcodes(), std::vector<UINT16>({0xFC2E})) << "nothing of the record went out";
    EXPECT_EQ(ldr_calls.back()[0], KXC7700_PRM_STS_ABORT);
  }
}

// ---- Baud command ------------------------------------------------------------------------

TEST_F(Bringup, BaudCommandSwitchesTheHostUartOnlyWhenTheControllerConfirms) {
  EXPECT_TRUE(HCIUTIL_UpdateBaudRate(10, 24000000, baud_cb));
  ASSERT_EQ(fakes.sent.size(), 1u);
  EXPECT_EQ(fakes.sent[0].opcode, 0xFC18);
  // The last four bytes are the speed, low byte first: 00 10 0E 00 is 0x000E1000, or 921600. The
  // controller gets the speed, while the host UART is given the index 10.
  EXPECT_EQ(fakes.sent[0].params, std::vector<UINT8>({0x00, 0x00, 0x00, 0x10, 0x0E, 0x00}));
  complete_next(0);
  EXPECT_EQ(fakes.events, std::vector<std::string>({"ioctl 0 6 10"}));
  EXPECT_EQ(baud_status, std::vector<int>({0}));

  fakes.events.clear();
  EXPECT_TRUE(HCIUTIL_UpdateBaudRate(15, 0, baud_cb));
  complete_next(0x01);  // "Unknown HCI Command"
  EXPECT_TRUE(fakes.events.empty()) << "the UART stays at its speed";
  EXPECT_EQ(baud_status, std::vector<int>({0, 1}));

  size_t n = fakes.sent.size();
  // Index 15 was accepted above; 16 is refused at the call, before a command is sent.
  EXPECT_FALSE(HCIUTIL_UpdateBaudRate(16, 0, baud_cb));
  EXPECT_EQ(fakes.sent.size(), n);
}

// ---- Feeder --------------------------------------------------------------------------------

struct FeedCase {
  const char *what;
  // The file ending decides how the content is fed: .hcd files as records, .bin files as raw
  // pieces.
  const char *name;
  std::string content;
  std::vector<UINT16> wire;  // after the mini-driver
  int status;
};

// Builds one record: opcode low byte first, one length byte, then the parameters. rec(0xFC4E, four
// FF bytes) gives 4E FC 04 FF FF FF FF. The length has a single byte, so params must stay within
// 255 bytes.
std::string rec(UINT16 op, std::string params) {
  std::string r;
  r += static_cast<char>(op & 0xFF);
  r += static_cast<char>(op >> 8);
  r += static_cast<char>(params.size());
  return r + params;
}

TEST_F(Bringup, PatchFileIsFedRecordByRecordOrInPieces) {
  // The explicit length 4 is needed because the address starts with a zero byte, where a plain
  // literal would end. The address reads 0x00085D00, and the next record's is 0x00085D06, just
  // past the six bytes "abcdef".
  const std::string w1 = rec(0xFC4C, std::string("\x00\x5D\x08\x00", 4) + "abcdef");
  const std::string w2 = rec(0xFC4C, std::string("\x06\x5D\x08\x00", 4) + "gh");
  const std::string launch = rec(0xFC4E, "\xFF\xFF\xFF\xFF");
  // The cut record keeps six bytes of w2: a header announcing 4 + 2 = 6 parameter bytes and three
  // of them. Raw content goes out in pieces of up to 250 bytes, so 500 bytes take two writes and
  // 10 bytes take one, each followed by a launch.
  const FeedCase cases[] = {
      {"records with their own launch", "/system/bin/a.hcd", w1 + w2 + launch, {0xFC4C, 0xFC4C, 0xFC4E}, 0},
      {"records launched at end of file", "/system/bin/b.hcd", w1 + w2, {0xFC4C, 0xFC4C, 0xFC4E}, 0},
      {"truncated header", "/system/bin/c.hcd", w1 + "\x4C\xFC", {0xFC4C}, 1},
      {"record longer than the file", "/system/bin/d.hcd", w1 + w2.substr(0, 6), {0xFC4C}, 1},
      {"raw file of 500 bytes", "/system/bin/e.bin", std::string(500, 'r'), {0xFC4C, 0xFC4C, 0xFC4E}, 0},
      {"raw file of 10 bytes", "/system/bin/f.bin", std::string(10, 'r'), {0xFC4C, 0xFC4E}, 0},
  };
  for (const FeedCase &c : cases) {
    fakes.clear();
    prm_status.clear();
    tree_.write_file(c.name, c.content);
    BTA_PatchRam(prm_cb, c.name, 20, 0);
    fakes.complete_all();
    std::vector<UINT16> want = {0xFC2E};
    want.insert(want.end(), c.wire.begin(), c.wire.end());
    EXPECT_EQ(opcodes(), want) << c.what;
    EXPECT_EQ(prm_status, std::vector<int>({c.status})) << c.what;
    // Entry 0 is the mini-driver request, so the first record is entry 1. Skipping the three
    // header bytes of w1 leaves its address and data, which must arrive unchanged.
    if (std::string(c.name).ends_with(".hcd") && c.wire.size() >= 1) {
      EXPECT_EQ(bin(fakes.sent[1].params), w1.substr(3)) << c.what << ": the record's own bytes";
    }
  }
  fakes.clear();
  prm_status.clear();
  // With no file to open, the failure is reported after stepping the task alone; no command is
  // waiting for an answer.
  BTA_PatchRam(prm_cb, "/system/bin/missing.hcd", 20, 0);
  fakes.settle();
  EXPECT_EQ(prm_status, std::vector<int>({1}));
  EXPECT_TRUE(fakes.sent.empty());

  fakes.clear();
  prm_status.clear();
  tree_.write_file("/system/bin/g.hcd", w1);
  BTA_PatchRam(prm_cb, "/system/bin/g.hcd", 20, 0);
  fakes.complete_all();
  fakes.reply_status = 0x01;  // never reached: every command already answered
  EXPECT_EQ(prm_status, std::vector<int>({0}));
}

TEST_F(Bringup, LoaderFailureReportsOne) {
  tree_.write_file("/system/bin/a.hcd", rec(0xFC4C, "1234abcd"));
  BTA_PatchRam(prm_cb, "/system/bin/a.hcd", 20, 0);
  // Every answer from here on is a failure, so the first one, to the mini-driver request, already
  // ends the download and no record follows.
  fakes.reply_status = 0x01;
  fakes.complete_all();
  EXPECT_EQ(prm_status, std::vector<int>({1}));
  EXPECT_EQ(opcodes(), std::vector<UINT16>({0xFC2E}));
}

// ---- Chain -----------------------------------------------------------------------------------

TEST_F(Bringup, ChainRaisesTheSpeedDownloadsAndWritesTheAddress) {
  zor_appl_cfg.baud = 921600;
  const BD_ADDR a = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::memcpy(zor_appl_cfg.local_bd_addr, a, 6);
  // The file name starts with the name reported below. As patch_file is empty, that prefix is what
  // selects the file.
  tree_.write_file("/system/bin/CHIPX_v1.hcd", rec(0xFC4C, "1234abcd"));
  zor_main_post_reset_init();
  // The callback is known without completing any command, because the faked reconfiguration calls
  // back at once and the chain goes straight on to the name.
  ASSERT_NE(fakes.rln_cb, nullptr);
  char name[] = "CHIPX";
  fakes.rln_cb(name);
  fakes.complete_all();
  EXPECT_STREQ(zor_appl_cfg.patch_file, "/system/bin/CHIPX_v1.hcd");
  // The speed is raised twice, before the name is read and again after the download, with the UART
  // call in between. The chain continues as the last step.
  EXPECT_EQ(fakes.events, std::vector<std::string>({"reconfig 256 idx 10 clock 24000000", "read name",
                                                    "ioctl 0 6 7", "reconfig 256 idx 10 clock 24000000",
                                                    "continue"}));
  ASSERT_EQ(fakes.sent.back().opcode, 0xFC01);
  // The address is stored high byte first and sent low byte first, so the bytes appear reversed.
  EXPECT_EQ(fakes.sent.back().params, std::vector<UINT8>({0x55, 0x44, 0x33, 0x22, 0x11, 0x00}));
  EXPECT_EQ(fakes.continue_calls, 1);
}

TEST_F(Bringup, SpeedsAboveThreeMegabaudSwitchTheClockFirstAndUnknownSpeedsAreSkipped) {
  zor_appl_cfg.baud = 4000000;
  zor_main_reconfigure_baud(zor_main_baud_reconfig_cback_1);
  ASSERT_FALSE(fakes.sent.empty());
  // At 4000000 a command of its own goes to the controller before the speed command, and the host
  // side is given a clock of 48000000 instead of the 24000000 used for 921600.
  EXPECT_EQ(fakes.sent[0].opcode, 0xFC45);
  EXPECT_EQ(fakes.sent[0].params, std::vector<UINT8>({1}));
  EXPECT_EQ(fakes.events.at(0), "reconfig 256 idx 15 clock 48000000");

  fakes.clear();
  zor_appl_cfg.baud = 1234;
  zor_main_reconfigure_baud(zor_main_baud_reconfig_cback_1);
  EXPECT_EQ(fakes.events, std::vector<std::string>({"read name"}));
  // A speed without a table entry does not stop the chain: the name is read next and the
  // configured speed is replaced by 0.
  EXPECT_EQ(zor_appl_cfg.baud, 0u);
}

TEST_F(Bringup, PatchChoiceTable) {
  // The directory's own order decides between two matching files.
  tree_.write_file("/system/bin/CHIP_a.hcd", rec(0xFC4E, "\xFF\xFF\xFF\xFF"));
  tree_.write_file("/system/bin/CHIP_b.hcd", rec(0xFC4E, "\xFF\xFF\xFF\xFF"));
  // Matches by name but not by ending, so it must not be chosen.
  tree_.write_file("/system/bin/CHIP.txt", "");
  std::string first;
  // The expected file is worked out by reading the directory here, since readdir promises no
  // sorted order and CHIP_a need not come first.
  DIR *d = opendir((tree_.root() + "/system/bin").c_str());
  while (struct dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n.rfind("CHIP", 0) == 0 && n.ends_with(".hcd")) {
      first = n;
      break;
    }
  }
  closedir(d);
  EXPECT_TRUE(zor_main_findpatch("CHIP"));
  EXPECT_EQ(std::string(zor_appl_cfg.patch_file), "/system/bin/" + first);
  zor_appl_cfg.patch_file[0] = '\0';
  EXPECT_FALSE(zor_main_findpatch("OTHER"));

  struct Case {
    const char *what;
    const char *override_file;
    const char *name;  // null: no name
    const char *want_file;
    bool downloads;
  } cases[] = {
      {"override", "/system/bin/CHIP_b.hcd", "CHIP", "/system/bin/CHIP_b.hcd", true},
      {"no name, default absent", nullptr, nullptr, "/system/bin/patchfile.hcd", false},
      {"no match, default absent", nullptr, "ZZZ", "/system/bin/patchfile.hcd", false},
  };
  for (const Case &c : cases) {
    fakes.clear();
    vex_cfg_init_defaults();
    zor_appl_cfg.patch_file[0] = '\0';
    if (c.override_file) std::snprintf(zor_appl_cfg.patch_file, sizeof(zor_appl_cfg.patch_file), "%s", c.override_file);
    // The address must not be zero: a zero address is not written, and a round without a download
    // could then leave the list of sent commands empty for the check of its last entry.
    const BD_ADDR a = {1, 2, 3, 4, 5, 6};
    std::memcpy(zor_appl_cfg.local_bd_addr, a, 6);
    zor_main_rln_cplt(c.name ? const_cast<char *>(c.name) : nullptr);
    fakes.complete_all();
    EXPECT_STREQ(zor_appl_cfg.patch_file, c.want_file) << c.what;
    // A download opens with the mini-driver request, so the first opcode tells whether one took
    // place.
    EXPECT_EQ(!fakes.sent.empty() && fakes.sent[0].opcode == 0xFC2E, c.downloads) << c.what;
    EXPECT_EQ(fakes.sent.back().opcode, 0xFC01) << c.what << ": the address is still written";
    EXPECT_EQ(fakes.continue_calls, 1) << c.what;
  }
}

TEST_F(Bringup, FailedDownloadGoesStraightToTheAddressAndZeroAddressIsNotWritten) {
  zor_appl_cfg.baud = 921600;
  // The header announces nine parameter bytes and one follows, so the feeder has to give up after
  // the mini-driver.
  tree_.write_file("/system/bin/bad.hcd", "\x4C\xFC\x09\x01");
  std::snprintf(zor_appl_cfg.patch_file, sizeof(zor_appl_cfg.patch_file), "/system/bin/bad.hcd");
  std::memset(zor_appl_cfg.local_bd_addr, 0, 6);
  // The null name does no harm to the choice, because patch_file is already set and takes
  // precedence over the search.
  zor_main_rln_cplt(nullptr);
  fakes.complete_all();
  EXPECT_EQ(opcodes(), std::vector<UINT16>({0xFC2E})) << "no partial record, no address";
  EXPECT_EQ(fakes.events, std::vector<std::string>({"continue"})) << "no second speed change";
}

TEST_F(Bringup, LaterResetsContinueAtOnce) {
  zor_appl_cb.state = 1;
  zor_main_post_reset_init();
  EXPECT_EQ(fakes.events, std::vector<std::string>({"continue"}));
}

TEST_F(Bringup, SlaveExceptionsByCompanyPrefix) {
  // The two addresses differ in the third byte alone, so the result depends on the full three-byte
  // prefix.
  const BD_ADDR yes = {0x00, 0x1C, 0xA4, 0x01, 0x02, 0x03};
  const BD_ADDR no = {0x00, 0x1C, 0xA5, 0x01, 0x02, 0x03};
  EXPECT_TRUE(zor_main_slave_exception(yes));
  EXPECT_FALSE(zor_main_slave_exception(no));
}

}  // namespace

namespace {
std::vector<int> notify_seen;
void notify_cb(uint8_t s) { notify_seen.push_back(s); }

TEST_F(Bringup, ResetCompleteNotifyActsOnlyOnTheFirstSuccess) {
  // The count lives outside the fixture; without the reset, a notification from an earlier test in
  // this process could make the next call a later one.
  zor_main_bringup_reset_notify_count();
  zor_appl_cfg.reset_cmpl_cb = notify_cb;
  zor_main_reset_cmpt_notify(0);
  EXPECT_EQ(notify_seen, std::vector<int>({0}));
  EXPECT_EQ(zor_appl_cfg.reset_cmpl_cb, nullptr);
  // Installed again because the first call cleared it; otherwise the second call would have
  // nothing to call and the check would prove nothing.
  zor_appl_cfg.reset_cmpl_cb = notify_cb;
  zor_main_reset_cmpt_notify(0);  // a later call: logged, nothing called
  EXPECT_EQ(notify_seen, std::vector<int>({0}));
  zor_main_bringup_reset_notify_count();
  // The reset makes this a first call again, so it is the status 3 that keeps the callback from
  // running.
  zor_main_reset_cmpt_notify(3);  // a failure on the first call
  EXPECT_EQ(notify_seen, std::vector<int>({0}));
}
}  // namespace
