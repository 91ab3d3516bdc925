// The file call-outs' POSIX form through the platform path, answering through the call-ins.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bta_fs_ci.h"
#include "bta_fs_co.h"
#include "bta_rig.h"
#include "platform_tree.h"

namespace {

// Opens, reads and closes files through the call-outs, with a handler that turns the answer
// messages into lines of the shared answers list. The event code passed with a call comes back on
// its answer: the high byte of 0x0C00 and 0x0C01 is module 12, where the handler is registered,
// and the low byte tells an open (0) from a read. The test compares the lines after settle has let
// the messages through.
std::vector<std::string> answers;
BOOLEAN on_answer(BT_HDR *p) {
  if ((p->event & 0xFF) == 0) {
    auto *o = bta_sys_body<tBTA_FS_CI_OPEN_EVT>(p);
    answers.push_back("open " + std::to_string(o->status) + " size " + std::to_string(o->file_size) +
                      (o->fd >= 0 ? " fd" : " nofd"));
  } else {
    auto *r = bta_sys_body<tBTA_FS_CI_READ_EVT>(p);
    answers.push_back("read " + std::to_string(r->status) + " n " + std::to_string(r->num_read));
  }
  return TRUE;
}
const tBTA_SYS_REG kReg = {on_answer, nullptr};
int last_fd = -1;
BOOLEAN keep_fd(BT_HDR *p) {
  // The descriptor is kept before on_answer reduces it to "fd" or "nofd", because the reads and
  // the close need its number.
  if ((p->event & 0xFF) == 0) last_fd = bta_sys_body<tBTA_FS_CI_OPEN_EVT>(p)->fd;
  return on_answer(p);
}
const tBTA_SYS_REG kKeepFd = {keep_fd, nullptr};

TEST(BtaFsCallouts, OpenReadAndCloseThroughThePlatformPath) {
  PlatformTree tree;
  bta_rig::Rig rig;
  answers.clear();
  tree.write_file("/data/p.bin", std::string(300, 'x'));
  bta_sys_register(12, &kReg);
  bta_fs_co_open("/data/missing.bin", O_RDONLY, 0, 0x0C00, 1);
  bta_fs_co_open("/data", O_RDONLY, 0, 0x0C00, 1);  // a folder is no patch file
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(answers, (std::vector<std::string>{"open 1 size 0 nofd", "open 1 size 0 nofd"}));

  answers.clear();
  bta_sys_register(12, &kKeepFd);
  bta_fs_co_open("/data/p.bin", O_RDONLY, 0, 0x0C00, 1);
  ASSERT_TRUE(rig.settle());
  ASSERT_GE(last_fd, 0);
  UINT8 buf[250];
  // Of 300 bytes the first read gets 250 with status 0, the second the last 50 with status 4, and
  // the third 0, again with status 4.
  bta_fs_co_read(last_fd, buf, 250, 0x0C01, 0, 1);
  bta_fs_co_read(last_fd, buf, 250, 0x0C01, 0, 1);
  bta_fs_co_read(last_fd, buf, 250, 0x0C01, 0, 1);
  bta_fs_co_close(last_fd, 1);
  bta_fs_co_read(-1, buf, 3, 0x0C01, 0, 1);
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(answers, (std::vector<std::string>{"open 0 size 300 fd", "read 0 n 250", "read 4 n 50", "read 4 n 0",
                                               "read 1 n 0"}));
  EXPECT_TRUE(rig.pools_as_found());
}

}  // namespace
