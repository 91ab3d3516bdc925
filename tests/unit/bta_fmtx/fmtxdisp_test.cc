// The transmitter's register-access decoder inside the HCI decoders: commands and
// completions of 0xFC82 by register name, and every prefix of each in an exactly sized
// buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fmtxdisp.h"
#include "hcidisp.h"
#include "kit_hex.h"

namespace {

// Feeds raw HCI packets to the trace decoders and checks the text they print. decode() wraps the
// bytes in a heap BT_HDR, the sink installed by SetUp gathers the text here, and the tests search
// the returned copy. It is a global because the sink's captureless lambdas cannot reach local
// state.
std::string g_out;
const TraceDispSink kSink = {[](void *, const char *t) { g_out += std::string(t) + "\n"; },
                             [](void *, const uint8_t *, const char *, int) {}, nullptr};

std::string decode(bool cmd, const std::vector<uint8_t> &pkt) {
  g_out.clear();
  auto *b = static_cast<BT_HDR *>(std::malloc(sizeof(BT_HDR) + pkt.size() + 1));
  b->event = 0;
  b->offset = 0;
  // The count of bytes really held, not the packet's own length byte, so a cut packet claims more
  // than len covers.
  b->len = static_cast<uint16_t>(pkt.size());
  b->layer_specific = 0;
  // An empty vector's data() may be null, which memcpy must not be given.
  if (!pkt.empty()) std::memcpy(b->data, pkt.data(), pkt.size());
  if (cmd) RPC_DispHciCmd(b);
  else RPC_DispHciEvt(b);
  std::free(b);
  return g_out;
}

class FmtxDisp : public ::testing::Test {
 protected:
  void SetUp() override {
    fmtxdisp_register();
    // The second call makes each test run on a repeated registration.
    fmtxdisp_register();
    prev_ = trace_disp_set_sink(&kSink);
  }
  void TearDown() override { trace_disp_set_sink(prev_); }
  const TraceDispSink *prev_ = nullptr;
};

TEST_F(FmtxDisp, NamesRegisterDirectionAndValue) {
  // Opcode and value come low byte first: in the first case 82 FC is 0xFC82, 04 the length, 6B the
  // register, 00 a write and CD 00 the value 0x00CD, 205.
  struct Case {
    bool cmd;
    const char *pkt;
    std::vector<std::string> lines;
  } cases[] = {
      {true, "82 FC 04 6B 00 CD 00",
       {"FMTX_Register_Access", "FMTX Register : I2C_FMTX_REG_CHNL_SET (0x6b)", "FMTX Access : write",
        "FMTX Value : 205 (0x00cd)"}},
      {true, "82 FC 03 FF 01 F2",
       {"FMTX Register : I2C_FM_REG_PRESET_STA (0xff)", "FMTX Access : read", "FMTX Read Count : 242"}},
      {true, "82 FC 03 4F 00 01", {"FMTX Register : ??? Unknown register ??? (0x4f)", "FMTX Value : 1 (0x01)"}},
      {true, "82 FC 07 80 00 48 45 4C 4C 4F", {"FMTX Register : I2C_FMTX_REG_RDS_DATA (0x80)", "FMTX Value"}},
      {false, "0E 08 01 82 FC 00 BF 01 20 00",
       {"Cmd Code : 0xfc82  (FMTX_Register_Access)", "Status : Success (0x00)",
        "FMTX Register : I2C_FMTX_REG_IRQ_FLAG (0xbf)", "FMTX Access : read", "FMTX Data : 32 (0x0020)"}},
      {false, "0E 04 01 82 FC 12", {"FMTX_Register_Access", "Status : "}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pkt);
    std::string out = decode(c.cmd, kit::unhex(c.pkt));
    size_t pos = 0;
    for (const auto &l : c.lines) {
      size_t at = out.find(l, pos);
      EXPECT_NE(at, std::string::npos) << l << "\n" << out;
      // Searching on from the last match enforces the order; a miss leaves pos alone, so later
      // lines are still checked.
      if (at != std::string::npos) pos = at;
    }
  }
}

// Every prefix, its length byte left as it claims: nothing read past the buffer.
TEST_F(FmtxDisp, PrefixSweep) {
  const char *pkts[] = {"82 FC 04 6B 00 CD 00", "82 FC 03 FF 01 F2", "0E 0A 01 82 FC 00 FF 01 B0 C0 B0 00"};
  for (const char *p : pkts) {
    std::vector<uint8_t> full = kit::unhex(p);
    for (size_t n = 0; n <= full.size(); ++n) {
      std::vector<uint8_t> part(full.begin(), full.begin() + static_cast<long>(n));
      // The direction comes from full because part is empty at n = 0, where some text is still
      // expected.
      EXPECT_FALSE(decode(full[0] == 0x82, part).empty()) << p << " cut at " << n;
    }
  }
}

}  // namespace
