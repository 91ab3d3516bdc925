// The file call-ins' messages and the call-outs' scripted platform side: the folder-entry
// event stand-in, a read ending on a block boundary, an answer from inside the call-out
// handled after the action, and held, injected and short answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bta_fs_ci.h"
#include "bta_fs_co.h"
#include "bta_rig.h"
#include "fs_backend.h"
#include "platform_tree.h"

namespace {

// record() is registered as a bare function with nowhere to keep results, so it leaves them in
// these globals: the answers as text, the raw event codes, and the descriptor later calls need.
// SetUp clears them because they outlive each fixture object.
std::vector<std::string> got;
std::vector<UINT16> events;
int last_fd = -1;
// Only the low byte of the event picks the body type, so an open answer reads the same under
// either registered id. The function does not free p. The pool checks that close the tests count
// on the buffer being released once the handler has returned.
BOOLEAN record(BT_HDR *p) {
  events.push_back(p->event);
  char b[120];
  switch (p->event & 0xFF) {
    case 0: {
      auto *o = bta_sys_body<tBTA_FS_CI_OPEN_EVT>(p);
      // A failed open leaves the earlier descriptor in place, so last_fd names the latest
      // successful open and not necessarily the latest answer.
      if (o->fd >= 0) last_fd = o->fd;
      // The descriptor's number varies from run to run, so the text says only whether there was
      // one.
      snprintf(b, sizeof(b), "open %u size %u%s reserved %u", o->status, o->file_size, o->fd >= 0 ? " fd" : "",
               o->reserved);
      break;
    }
    case 1: {
      auto *r = bta_sys_body<tBTA_FS_CI_READ_EVT>(p);
      snprintf(b, sizeof(b), "read %u n %u", r->status, r->num_read);
      break;
    }
    case 2: snprintf(b, sizeof(b), "write %u", bta_sys_body<tBTA_FS_CI_WRITE_EVT>(p)->status); break;
    // Any low byte other than 0, 1 or 2 is read as a folder-entry answer. Both 0x0807 and 0x0C03
    // come through here.
    default: snprintf(b, sizeof(b), "dir %u", bta_sys_body<tBTA_FS_CI_GETDIR_EVT>(p)->status); break;
  }
  got.push_back(b);
  return TRUE;
}
const tBTA_SYS_REG kReg = {record, nullptr};

class FsCi : public ::testing::Test {
 protected:
  void SetUp() override {
    got.clear();
    events.clear();
    last_fd = -1;
    bta_sys_register(8, &kReg);   // answers to 0x08xx
    bta_sys_register(12, &kReg);  // answers to 0x0Cxx
  }
  // Members are destroyed in reverse order, so the rig goes first and the file tree outlasts it.
  PlatformTree tree_;
  bta_rig::Rig rig_;
};

TEST_F(FsCi, DirentryOutsideTheCallOutStandsForTheFolderEntryEvent) {
  const struct {
    // The first pair is the special one: 0xFFFF must arrive as 0x0807. The other two codes must
    // arrive unchanged.
    UINT16 evt, posted;
  } cases[] = {{0xFFFF, 0x0807}, {0x0807, 0x0807}, {0x0C03, 0x0C03}};
  for (const auto &c : cases) {
    events.clear();
    bta_fs_ci_direntry(BTA_FS_CO_EODIR, c.evt);
    ASSERT_TRUE(rig_.settle());
    EXPECT_EQ(events, std::vector<UINT16>{c.posted}) << std::hex << c.evt;
  }
  EXPECT_TRUE(rig_.pools_as_found());
}

TEST_F(FsCi, ReadEndingOnABlockBoundaryAnswersOkThenEof) {
  tree_.write_file("/data/b.bin", std::string(200, 'b'));
  bta_fs_co_open("/data/b.bin", BTA_FS_O_RDONLY, 0, 0x0C00, 1);
  ASSERT_TRUE(rig_.settle());
  ASSERT_GE(last_fd, 0);
  UINT8 buf[100];
  // With 200 bytes in the file, the second read ends exactly at its end and still answers status 0
  // with 100 bytes. Only the third read, which finds nothing left, answers status 4 with 0.
  // Sharing buf is fine because the test checks counts and not contents.
  for (int i = 0; i < 3; ++i) bta_fs_co_read(last_fd, buf, 100, 0x0C01, 0, 1);
  EXPECT_EQ(bta_fs_co_close(last_fd, 1), BTA_FS_CO_OK);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(got, (std::vector<std::string>{"open 0 size 200 fd reserved 0", "read 0 n 100", "read 0 n 100",
                                           "read 4 n 0"}));
  EXPECT_TRUE(rig_.pools_as_found());
}

TEST_F(FsCi, WritesCreateAndTruncateWithTheModulesFlags) {
  tree_.write_file("/data/w.bin", "old contents");
  // The 5 is the size handed in by the caller. The answer reports 0, because truncating has
  // removed the 12 old bytes by then.
  bta_fs_co_open("/data/w.bin", BTA_FS_O_RDWR | BTA_FS_O_CREAT | BTA_FS_O_TRUNC, 5, 0x0C00, 1);
  ASSERT_TRUE(rig_.settle());
  const UINT8 data[] = {'h', 'e', 'l', 'l', 'o'};
  bta_fs_co_write(last_fd, data, 5, 0x0C02, 0, 1);
  bta_fs_co_close(last_fd, 1);
  // The folder /data/none was never made, and the create flag makes a file but not its parent, so
  // this open answers status 1 without a descriptor.
  bta_fs_co_open("/data/none/x.bin", BTA_FS_O_RDWR | BTA_FS_O_CREAT, 0, 0x0C00, 1);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(got, (std::vector<std::string>{"open 0 size 0 fd reserved 0", "write 0", "open 1 size 0 reserved 0"}));
  EXPECT_EQ(tree_.read_file("/data/w.bin"), "hello");
  EXPECT_EQ(bta_fs_co_unlink("/data/w.bin", 1), BTA_FS_CO_OK);
  EXPECT_EQ(bta_fs_co_unlink("/data/w.bin", 1), BTA_FS_CO_FAIL);
  // Starting from FALSE shows that the TRUE checked below was written by the call.
  BOOLEAN is_dir = FALSE;
  EXPECT_EQ(bta_fs_co_access("/data", BTA_FS_ACC_EXIST, &is_dir, 1), BTA_FS_CO_OK);
  EXPECT_TRUE(is_dir);
  EXPECT_TRUE(rig_.pools_as_found());
}

// A module's action calls out; the platform answers before returning. The answer is a
// message behind the current one, so the action has finished when it is handled.
std::vector<std::string> order;
BOOLEAN action_then_answer(BT_HDR *p) {
  if (p->event == 0x0C10) {
    order.push_back("action start");
    bta_fs_co_open("/data/a.bin", BTA_FS_O_RDONLY, 0, 0x0C00, 1);
    order.push_back("action end");
  } else {
    order.push_back("answer");
  }
  return TRUE;
}
const tBTA_SYS_REG kOrder = {action_then_answer, nullptr};

TEST_F(FsCi, AnswerFromInsideTheCallOutIsHandledAfterTheAction) {
  tree_.write_file("/data/a.bin", "a");
  order.clear();
  // This takes id 12 over from the kReg entry made in SetUp, so the answer reaches
  // action_then_answer and not record().
  bta_sys_register(12, &kOrder);
  // The check follows without settle(), so it relies on on_btu returning only after the posted
  // message and the answer it causes have both been handled.
  rig_.on_btu([] {
    if (BT_HDR *p = bta_sys_get_msg(0x0C10, 0)) bta_sys_sendmsg(p);
  });
  EXPECT_EQ(order, (std::vector<std::string>{"action start", "action end", "answer"}));
  EXPECT_TRUE(rig_.pools_as_found());
}

TEST_F(FsCi, ScriptedBackendInjectsHoldsAndShortens) {
  fs_backend::Backend be;
  tree_.write_file("/data/s.bin", std::string(50, 's'));
  // An injected status is used once: the first open below answers 2, and the second, with the same
  // arguments, succeeds.
  be.inject(BTA_FS_CO_OP_OPEN, BTA_FS_CO_EACCES);
  bta_fs_co_open("/data/s.bin", BTA_FS_O_RDONLY, 0, 0x0C00, 1);
  bta_fs_co_open("/data/s.bin", BTA_FS_O_RDONLY, 0, 0x0C00, 1);
  ASSERT_TRUE(rig_.settle());
  UINT8 buf[40];
  // The limit of 7 also applies to a single read. The next one continues at byte 7 and gets its
  // full 40, since 43 of the 50 bytes remain.
  be.short_read(7);
  bta_fs_co_read(last_fd, buf, 40, 0x0C01, 0, 1);
  be.hold(BTA_FS_CO_OP_READ);
  bta_fs_co_read(last_fd, buf, 40, 0x0C01, 0, 1);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(be.held(), 1u);
  // This copy is taken while the second read is still held. Comparing it later shows that its
  // answer had not been delivered before release().
  const std::vector<std::string> before = got;
  ASSERT_TRUE(be.release());
  ASSERT_TRUE(rig_.settle());
  // The one held answer is already out, so a second release has nothing to deliver and returns
  // FALSE.
  EXPECT_FALSE(be.release());
  be.inject(BTA_FS_CO_OP_WRITE, BTA_FS_CO_ENOSPACE);
  bta_fs_co_write(last_fd, buf, 1, 0x0C02, 0, 1);
  bta_fs_co_close(last_fd, 1);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(before, (std::vector<std::string>{"open 2 size 0 reserved 0", "open 0 size 50 fd reserved 0",
                                              "read 0 n 7"}));
  EXPECT_EQ(got, (std::vector<std::string>{"open 2 size 0 reserved 0", "open 0 size 50 fd reserved 0", "read 0 n 7",
                                           "read 0 n 40", "write 6"}));
  const std::string fd = std::to_string(last_fd);
  // The log keeps what the caller asked for, so the shortened read still shows n=40. An indented
  // line belongs to the call above it.
  EXPECT_EQ(be.take(), (std::vector<std::string>{
                           "open /data/s.bin flags=0x0000 size=0x0 evt=0x0c00", "  injected eacces",
                           "open /data/s.bin flags=0x0000 size=0x0 evt=0x0c00", "read fd=" + fd + " n=40 evt=0x0c01",
                           "read fd=" + fd + " n=40 evt=0x0c01", "  held read", "write fd=" + fd + " n=1 evt=0x0c02",
                           "  injected enospace", "close fd=" + fd}));
  EXPECT_TRUE(rig_.pools_as_found());
}

TEST_F(FsCi, ACallInWithoutABufferPostsNothingAndSaysSo) {
  // Take every buffer of every pool, then answer.
  std::vector<void *> taken;
  while (void *p = GKI_getbuf(BT_HDR_SIZE + sizeof(tBTA_FS_CI_OPEN_EVT))) taken.push_back(p);
  // Clearing here leaves the log with only what the call-in itself writes.
  tree_.clear_log();
  bta_fs_ci_open(3, BTA_FS_CO_OK, 1, 0x0C00);
  // The buffers must be back before the pool check at the end, which compares the pools with how
  // they were found.
  for (void *p : taken) GKI_freebuf(p);
  ASSERT_TRUE(rig_.settle());
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(tree_.log_contains("bta_fs_ci_open: no buffer, answer for event 0x0c00 lost")) << tree_.log();
  EXPECT_TRUE(rig_.pools_as_found());
}

}  // namespace
