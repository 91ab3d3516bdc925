// The protocol trace hooks with recording decoder fakes, and secrets in the capture.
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

class Disp : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes_reset();
    GKI_init();
    mode_ = zor_target_mode;
    mask_ = zor_proto_trace_mask;
  }
  void TearDown() override {
    zor_target_mode = mode_;
    zor_proto_trace_mask = mask_;
    DispBtSnoopClose();
    GKI_shutdown();
  }
  uint8_t mode_;
  uint32_t mask_;
  PlatformTree tree_;
};

TEST_F(Disp, HooksDecodeByModeAndBit) {
  BT_HDR *m = make_msg(0, 0, std::vector<uint8_t>(20, 0x11));
  struct Case {
    uint8_t mode;
    uint32_t mask;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {1, 0xFFFFFFFF, {}},
      {5, 0x400, {"avdt 1 20", "avct 1 20", "hid 1 20"}},
      {5, 0x200, {"bnep 1 20", "hid 1 20"}},
      {5, 0x120, {"tcs 1 20", "amp 1 20", "hid 1 20"}},
      {5, 0, {"hid 1 20"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mask);
    fake_rpc_calls.clear();
    zor_target_mode = c.mode;
    zor_proto_trace_mask = c.mask;
    DispAvdtMsg(m, 1);
    DispAvct(m, 1);
    DispBnep(m, 1);
    DispTcsMsg(m, 1);
    DispAMPFrame(m, 1, 0);
    DispHidFrame(m, 1, 0);
    DispLMDiagEvent(m);
    EXPECT_EQ(fake_rpc_calls, c.want);
  }
  GKI_freebuf(m);
}

TEST_F(Disp, LongAvdtpMessagesAreNeverDecoded) {
  zor_target_mode = 5;
  zor_proto_trace_mask = 0xFFFFFFFF;
  BT_HDR *m100 = make_msg(0, 0, std::vector<uint8_t>(100, 1));
  BT_HDR *m101 = make_msg(0, 0, std::vector<uint8_t>(101, 1));
  DispAvdtMsg(m101, 0);
  DispAvdtMsg(m100, 0);
  EXPECT_EQ(fake_rpc_calls, (std::vector<std::string>{"avdt 0 100"}));
  GKI_freebuf(m100);
  GKI_freebuf(m101);
}

TEST_F(Disp, HidReportsReachTheDecoderZeroed) {
  zor_target_mode = 5;
  BT_HDR *m = make_msg(0, 3, bytes_of("A1 01 00 00 04 00 00 00 00 00"));  // a keystroke report
  DispHidFrame(m, 1, 0);
  EXPECT_EQ(fake_hid_bytes, bytes_of("A1 00 00 00 00 00 00 00 00 00"));
  // The frame itself is untouched.
  EXPECT_EQ(m->data[3 + 4], 0x04);
  GKI_freebuf(m);
}

TEST_F(Disp, PinReplyIsCapturedWithThePinZeroed) {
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
