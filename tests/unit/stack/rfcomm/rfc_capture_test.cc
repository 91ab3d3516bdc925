// The frames of one session, ours as L2CAP wrote them and the scripted peer's, wrapped as
// ACL behind L2CAP signalling for PSM 3 and played through the trace rig into a btsnoop
// file: tshark and btmon must read every RFCOMM frame cleanly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform_tree.h"
#include "rfc_fixture.h"

namespace rfc_test {
namespace {

// Keeps the session as text lines for the frame player, R for the peer's frames and S for ours, on
// ACL handle 02a and channel 0040. Order in the list is order in the capture.
class RfcCapture : public RfcTest {
 protected:
  // A peer frame and what we wrote in answer, in order.
  void exchange(const Bytes &in) {
    // Logged before it is delivered, so that whatever we write in answer lands behind it.
    lines_.push_back("R l2cap 02a 0040 " + hx(in));
    peer(in);
    for (auto &s : sent()) lines_.push_back("S l2cap 02a 0040 " + hx(s));
  }
  // Collects frames that one of our own requests caused. Call it before the next exchange(), or
  // they are logged after the peer's frame as if they answered it.
  void ours() {
    for (auto &s : sent()) lines_.push_back("S l2cap 02a 0040 " + hx(s));
  }
  std::vector<std::string> lines_;
};

TEST_F(RfcCapture, TsharkAndBtmonReadTheSession) {
  // Written by hand, since the fixture logs only RFCOMM frames. Without the connect for PSM 3, the
  // tools could not tell that channel 0x0040 carries RFCOMM. The frame count at the end subtracts
  // these seven lines.
  lines_ = {
      "R evt 03 0B 00 2A 00 11 22 33 44 55 66 01 00",
      "S l2cap 02a 0001 02 01 04 00 03 00 40 00",                    // connect request PSM 3
      "R l2cap 02a 0001 03 01 08 00 40 00 40 00 00 00 00 00",        // connect response
      "S l2cap 02a 0001 04 02 08 00 40 00 00 00 01 02 9B 06",        // configure MTU 1691
      "R l2cap 02a 0001 05 02 06 00 40 00 00 00 00 00",
      "R l2cap 02a 0001 04 03 08 00 40 00 00 00 01 02 9B 06",
      "S l2cap 02a 0001 05 03 06 00 40 00 00 00 00 00",
  };
  tRFC_MCB *m = nullptr;
  on_btu([&] {
    m = rfc_alloc_multiplexer_channel(kPeer, TRUE);
    RFCOMM_StartReq(m);
  });
  cid_ = m->lcid;
  on_btu([&] {
    l2c_->connect_cfm(cid_, 0);
    l2c_->config_ind(cid_, cfg(1691));
    l2c_->config_cfm(cid_, cfg(0));
  });
  ours();  // SABME
  exchange(peer_.ua(0));
  tPORT *p = port_on(m, 2);
  p->state = PORT_STATE_OPENED;
  on_btu([&] { RFCOMM_ParNegReq(m, 2, 1685); });
  ours();
  // The peer lowers the 1685 we asked for to 1000, hence the 1000 in the establish request that
  // follows.
  exchange(peer_.mx(Peer::pn(2, false, 0xE0, 1000, 7)));
  on_btu([&] { RFCOMM_DlcEstablishReq(m, 2, 1000); });
  ours();
  exchange(peer_.ua(2));
  // Set before the peer's data frame below, which carries a credit octet of 5.
  m->flow = PORT_FC_CREDIT;
  tPORT_CTRL ctrl{PORT_DTRDSR_ON | PORT_CTSRTS_ON | PORT_DCD_ON, 0, 0, 0, FALSE};
  on_btu([&] { RFCOMM_ControlReq(m, 2, &ctrl); });
  ours();
  exchange(peer_.mx(Peer::msc(2, false, 0x8D)));
  exchange(peer_.mx(Peer::msc(2, true, 0x8D)));
  exchange(peer_.uih(2, {0x41, 0x54, 0x0D}, 5));
  on_btu([&] {
    BT_HDR *b = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_3));
    // Five bytes of headroom for the longest RFCOMM header: address, control, two length octets
    // (200 is above 127) and a credit octet.
    b->offset = L2CAP_MIN_OFFSET + 5;
    b->len = 200;
    memset(b->data + b->offset, 0x4F, 200);
    RFCOMM_DataReq(m, 2, b);
  });
  ours();
  exchange(peer_.mx(Peer::rpn(2, true, 0x0C, 0x3F7F)));
  exchange(peer_.mx(Peer::rls(2, true, 0x05)));
  // 150 bytes of test data also exceed 127, so the length takes two octets.
  exchange(peer_.mx(Peer::test(true, Bytes(150, 0x5A))));
  exchange(peer_.mx(Peer::fcoff(true)));
  exchange(peer_.mx(Peer::fcon(true)));
  exchange(peer_.mx(Peer::msg(0xFC, true, {})));  // answered with NSC
  on_btu([&] { RFCOMM_DlcReleaseReq(m, 2); });
  ours();
  exchange(peer_.ua(2));
  exchange(peer_.ua(0));
  calls();

  const std::string dir = tree_.root();
  std::filesystem::create_directories(dir + "/mnt/sdcard");  // where the capture goes
  {
    // The inner scope closes the file, so its lines are on disk before the player reads them.
    std::ofstream f(dir + "/rfc.frames");
    for (auto &l : lines_) f << l << "\n";
  }
  std::string path;
  ASSERT_EQ(run_command(std::string(FRAME_PLAY) + " " + dir + "/rfc.frames --acl-size 1021 --rx-whole 2>/dev/null", &path), 0) << path;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  ASSERT_FALSE(path.empty());
  std::string out;
  // The filter passes only malformed or error-level packets, so empty output is success.
  ASSERT_EQ(run_command("tshark -r " + path + " -Y '_ws.malformed || _ws.expert.severity == error' 2>/dev/null", &out), 0);
  EXPECT_EQ(out, "");
  ASSERT_EQ(run_command("tshark -r " + path + " -Y btrfcomm -T fields -e btrfcomm.dlci 2>/dev/null", &out), 0);
  size_t frames = 0;
  for (char c : out) frames += c == '\n';
  // One output line per RFCOMM packet: a frame decoded as something else raises no error above but
  // leaves this count short.
  EXPECT_EQ(frames, lines_.size() - 7) << out;
  ASSERT_EQ(run_command("btmon -r " + path + " 2>&1", &out), 0);
  EXPECT_EQ(out.find("malformed"), std::string::npos) << out;
  EXPECT_EQ(out.find("invalid"), std::string::npos) << out;
  // Guards the two searches above, which empty output would also pass.
  EXPECT_NE(out.find("RFCOMM"), std::string::npos) << out;
  m->port_inx[2] = 0;
}

}  // namespace
}  // namespace rfc_test
