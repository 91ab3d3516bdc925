// The FM register-access decoder inside the HCI decoders: commands, completions and the
// interrupt event, and every prefix of each in an exactly sized buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fmdisp.h"
#include "hcidisp.h"
#include "kit_hex.h"

namespace {

std::string g_out;
const TraceDispSink kSink = {[](void *, const char *t) { g_out += std::string(t) + "\n"; },
                             [](void *, const uint8_t *, const char *, int) {}, nullptr};

// The packet (without its H4 type) in a buffer of exactly its size.
std::string decode(bool cmd, const std::vector<uint8_t> &pkt) {
  g_out.clear();
  auto *b = static_cast<BT_HDR *>(std::malloc(sizeof(BT_HDR) + pkt.size() + 1));
  b->event = 0;
  b->offset = 0;
  b->len = static_cast<uint16_t>(pkt.size());
  b->layer_specific = 0;
  if (!pkt.empty()) std::memcpy(b->data, pkt.data(), pkt.size());
  if (cmd) RPC_DispHciCmd(b);
  else RPC_DispHciEvt(b);
  std::free(b);
  return g_out;
}

class FmDisp : public ::testing::Test {
 protected:
  void SetUp() override {
    fmdisp_register();
    fmdisp_register();  // a second registration changes nothing
    prev_ = trace_disp_set_sink(&kSink);
  }
  void TearDown() override {
    trace_disp_set_sink(prev_);
  }
  const TraceDispSink *prev_ = nullptr;
};

TEST_F(FmDisp, NamesRegisterDirectionAndValue) {
  struct Case {
    bool cmd;
    const char *pkt;
    std::vector<std::string> lines;
  } cases[] = {
      {true, "15 FC 04 0A 00 24 5E",
       {"FM_Register_Access", "FM Register : I2C_FM_REG_FM_FREQ (0x0a)", "FM Access : write",
        "FM Value : 24100 (0x5e24)"}},
      {true, "15 FC 03 0F 01 01", {"FM Register : I2C_FM_REG_RSSI (0x0f)", "FM Access : read", "FM Read Count : 1"}},
      {true, "15 FC 03 FD 00 32", {"FM Register : ??? Uknown register ??? (0xfd)", "FM Value : 50 (0x32)"}},
      {true, "15 FC 0A F9 00 0A 14 1E 28 00 32 05 28", {"FM Register : I2C_FM_REG_BLEND_MUTE (0xf9)", "FM Value"}},
      {false, "0E 07 01 15 FC 00 0F 01 46",
       {"Cmd Code : 0xfc15  (FM_Register_Access)", "Status : Success (0x00)", "FM Register : I2C_FM_REG_RSSI (0x0f)",
        "FM Access : read", "FM Data : 70 (0x46)"}},
      {false, "0E 04 01 15 FC 12", {"FM_Register_Access", "Status : "}},
      {false, "FF 01 08", {"FM Event : interrupt (0x08)"}},
      {false, "FF 02 07 01", {"HCI_Vendor_Specific"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pkt);
    std::string out = decode(c.cmd, kit::unhex(c.pkt));
    size_t pos = 0;
    for (const auto &l : c.lines) {
      size_t at = out.find(l, pos);
      EXPECT_NE(at, std::string::npos) << l << "\n" << out;
      if (at != std::string::npos) pos = at;
    }
  }
  EXPECT_EQ(decode(false, kit::unhex("FF 02 07 01")).find("FM Event"), std::string::npos) << "another vendor event";
}

// Every prefix of each packet, with its length byte left as it claims: nothing read past
// the buffer (the sanitizers watch), a cut field said so.
TEST_F(FmDisp, PrefixSweep) {
  const char *pkts[] = {"15 FC 04 0A 00 24 5E", "15 FC 03 80 01 F0", "0E 08 01 15 FC 00 0A 01 24 5E", "FF 01 08"};
  for (const char *p : pkts) {
    std::vector<uint8_t> full = kit::unhex(p);
    for (size_t n = 0; n <= full.size(); ++n) {
      std::vector<uint8_t> part(full.begin(), full.begin() + static_cast<long>(n));
      bool cmd = full[0] == 0x15;
      std::string out = decode(cmd, part);
      EXPECT_FALSE(out.empty()) << p << " cut at " << n;
    }
  }
}

}  // namespace
