// The FM receiver's and transmitter's register-access decoders inside the HCI decoders:
// commands, completions and the receiver's interrupt event, and every prefix of each in an
// exactly sized buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fmdisp.h"
#include "fmtxdisp.h"
#include "hcidisp.h"
#include "kit_hex.h"
#include "trace_disp_capture.h"

namespace {

std::string g_out;
const TraceDispSink kSink = {[](void *, const char *t) { g_out += std::string(t) + "\n"; },
                             [](void *, const uint8_t *, const char *, int) {}, nullptr};

// The packet (without its H4 type) in a buffer of exactly its size.
std::string decode(bool cmd, const std::vector<uint8_t> &pkt) {
  g_out.clear();
  BufPtr b = make_buf(pkt);
  if (cmd) RPC_DispHciCmd(b.get());
  else RPC_DispHciEvt(b.get());
  return g_out;
}

// Each expected line appears in the output, in order.
void expect_in_order(const std::string &out, const std::vector<std::string> &lines) {
  size_t pos = 0;
  for (const auto &l : lines) {
    size_t at = out.find(l, pos);
    EXPECT_NE(at, std::string::npos) << l << "\n" << out;
    if (at != std::string::npos) pos = at;
  }
}

// Every prefix of each packet, with its length byte left as it claims: nothing read past
// the buffer (the sanitizers watch), a cut field said so.
void sweep_prefixes(const std::vector<const char *> &pkts, uint8_t cmd_opcode_low) {
  for (const char *p : pkts) {
    std::vector<uint8_t> full = kit::unhex(p);
    for (size_t n = 0; n <= full.size(); ++n) {
      std::vector<uint8_t> part(full.begin(), full.begin() + static_cast<long>(n));
      EXPECT_FALSE(decode(full[0] == cmd_opcode_low, part).empty()) << p << " cut at " << n;
    }
  }
}

// A packet and the lines its decoding shows, in order.
struct DecodeCase {
  bool cmd;
  const char *pkt;
  std::vector<std::string> lines;
};

// The decoder output goes to the test's sink while a test runs.
class SinkTest : public ::testing::Test {
 protected:
  void SetUp() override { prev_ = trace_disp_set_sink(&kSink); }
  void TearDown() override { trace_disp_set_sink(prev_); }
  const TraceDispSink *prev_ = nullptr;
};

class FmDisp : public SinkTest {
 protected:
  FmDisp() {
    fmdisp_register();
    fmdisp_register();  // a second registration changes nothing
  }
};

TEST_F(FmDisp, NamesRegisterDirectionAndValue) {
  const DecodeCase cases[] = {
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
    expect_in_order(decode(c.cmd, kit::unhex(c.pkt)), c.lines);
  }
  EXPECT_EQ(decode(false, kit::unhex("FF 02 07 01")).find("FM Event"), std::string::npos) << "another vendor event";
}

TEST_F(FmDisp, PrefixSweep) {
  sweep_prefixes({"15 FC 04 0A 00 24 5E", "15 FC 03 80 01 F0", "0E 08 01 15 FC 00 0A 01 24 5E", "FF 01 08"}, 0x15);
}

// The capture's other vendor commands come named with the FM decoder; the PI poke field by
// field, cut anywhere without reading past the buffer.
TEST_F(FmDisp, NamesThePokeAndTheStartUpCommands) {
  const DecodeCase cases[] = {
      {true, "0A FC 09 05 9C 16 20 00 74 BD 00 00",
       {"Super_Peek_Poke", "Access Type : 5 (0x05)", "Address : 2102940 (0x0020169c)", "Value : 48500 (0x0000bd74)"}},
      {true, "01 FC 06 55 44 33 22 11 00", {"Write_BD_ADDR", "Parameters"}},
      {true, "18 FC 06 00 00 00 10 0E 00", {"Update_UART_Baud_Rate"}},
      {true, "79 FC 00", {"Read_Verbose_Config_Version_Info"}},
      {false, "0E 04 01 0A FC 00", {"Cmd Code : 0xfc0a  (Super_Peek_Poke)", "Status : Success (0x00)"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pkt);
    const std::string out = decode(c.cmd, kit::unhex(c.pkt));
    expect_in_order(out, c.lines);
    EXPECT_EQ(out.find("?? Unknown ??"), std::string::npos) << out;
  }
  sweep_prefixes({"0A FC 09 05 9C 16 20 00 74 BD 00 00", "0E 06 01 0A FC 00 01 02"}, 0x0A);
}

class FmtxDisp : public SinkTest {
 protected:
  FmtxDisp() {
    fmtxdisp_register();
    fmtxdisp_register();
  }
};

TEST_F(FmtxDisp, NamesRegisterDirectionAndValue) {
  const DecodeCase cases[] = {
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
    expect_in_order(decode(c.cmd, kit::unhex(c.pkt)), c.lines);
  }
}

TEST_F(FmtxDisp, PrefixSweep) {
  sweep_prefixes({"82 FC 04 6B 00 CD 00", "82 FC 03 FF 01 F2", "0E 0A 01 82 FC 00 FF 01 B0 C0 B0 00"}, 0x82);
}

}  // namespace
