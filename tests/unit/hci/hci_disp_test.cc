// The HCI trace hook on the send path: secrets never reach the capture.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "bt_trace.h"
#include "btsnoopdisp.h"
#include "hci_fakes.h"
#include "hci_test_util.h"
#include "platform_path.h"
#include "zor_disp.h"

namespace {

class HciDisp : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes_reset();
    GKI_init();
    mode_ = zor_target_mode;
    mask_ = zor_proto_trace_mask;
  }
  void TearDown() override {
    fakes_restore();
    zor_target_mode = mode_;
    zor_proto_trace_mask = mask_;
    DispBtSnoopClose();
    GKI_shutdown();
  }
  uint8_t mode_;
  uint32_t mask_;
  PlatformTree tree_;
};

TEST_F(HciDisp, PinReplyIsCapturedWithThePinZeroed) {
  platform_mkdirs("/mnt/sdcard");
  ASSERT_EQ(DispBtSnoopOpen(), 1);
  // PIN Code Request Reply: address, PIN length 4, PIN "1234" padded to 16 bytes.
  std::vector<uint8_t> cmd = bytes_of("0D 04 17 66 55 44 33 22 11 04 31 32 33 34");
  cmd.resize(3 + 23, 0);
  BT_HDR *m = make_msg(0x2000, 8, cmd);
  DispHciCmd(m);
  EXPECT_EQ(m->data[8 + 10], 0x31);  // the caller's buffer keeps its bytes
  GKI_freebuf(m);
  std::string path = DispBtSnoopPath();
  DispBtSnoopClose();
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 16-byte file header, 24-byte record header, type byte, then the command.
  ASSERT_EQ(file.size(), 16u + 24u + 1u + cmd.size());
  std::vector<uint8_t> rec(file.begin() + 41, file.end());
  EXPECT_EQ(std::vector<uint8_t>(rec.begin(), rec.begin() + 10),
            std::vector<uint8_t>(cmd.begin(), cmd.begin() + 10));  // opcode, length, address, PIN length
  EXPECT_EQ(std::vector<uint8_t>(rec.begin() + 10, rec.end()), std::vector<uint8_t>(16, 0));
}

}  // namespace
