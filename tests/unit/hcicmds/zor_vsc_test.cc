// The vendor-specific packers through the real device manager, seen where their commands
// reach the BTU task.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "gki.h"
#include "hcicmds_capture.h"
#include "zor_vsc.h"

namespace hcicmds_test {
namespace {

// Passed only to have a callback that is not null. The tests look at the pointer that travels with
// the command and at the status returned.
void cb(tBTM_VSC_CMPL *) {}

class VendorPackers : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    capture_start();
  }
  void TearDown() override { capture_stop(); }
};

// params leaves out the opcode and the length byte, as the capture strips both. with_cb states
// whether a callback travels with the command, and so which status is due.
struct VCase {
  const char *name;
  std::function<tBTM_STATUS()> call;
  UINT16 opcode;
  const char *params;
  bool with_cb;
};

// Byte i holds i modulo 256, so a value read back from a command tells its position in the source.
std::vector<UINT8> ram(size_t n) {
  std::vector<UINT8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<UINT8>(i);
  return v;
}

TEST_F(VendorPackers, EachPacksItsParameters) {
  // This and the tables below are static because the lambdas capture nothing and can use only
  // objects of static storage.
  static const std::vector<UINT8> big = ram(300);
  static const UINT8 feats[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // A count of 2 and two pairs. The 0xEE behind them must not be sent.
  static const UINT8 reprog[] = {2, 0x11, 0x12, 0x21, 0x22, 0xEE};
  static UINT8 atten[34];
  // Two counts, then two blocks of 16 bytes at indexes 2 and 18. With counts 2 and 1, two pairs
  // come from the first block (A2 to A5) and one from the second, which starts at 0xA0 + 18 = B2.
  for (int i = 0; i < 34; ++i) atten[i] = static_cast<UINT8>(0xA0 + i);
  atten[0] = 2;
  atten[1] = 1;
  const VCase cases[] = {
      {"peek_bluerf", [] { return zor_vsc_super_peek_bluerf(0x42, cb); }, 0xFC0A, "01 42", true},
      {"poke_bluerf", [] { return zor_vsc_super_poke_bluerf(0x42, 0x99, cb); }, 0xFC0A, "02 42 99", true},
      {"peek_armmem", [] { return zor_vsc_super_peek_armmem(0x00201234, cb); }, 0xFC0A, "04 34 12 20 00", true},
      {"poke_armmem", [] { return zor_vsc_super_poke_armmem(0x00201234, 0xDEADBEEF, cb); }, 0xFC0A,
       "05 34 12 20 00 EF BE AD DE", true},
      {"read_ram", [] { return zor_vsc_read_ram(0x00085D00, 16, cb); }, 0xFC4D, "00 5D 08 00 10", true},
      {"write_ram small", [] { return zor_vsc_write_ram(0x00085D00, 3, big.data(), cb); }, 0xFC4C,
       "00 5D 08 00 00 01 02", true},
      {"local_features", [] { return zor_vsc_write_local_features(feats, nullptr); }, 0xFC0B,
       "01 02 03 04 05 06 07 08", false},
      {"pcm_mute TT", [] { return KXC77XX_set_pcm_mute(TRUE, TRUE); }, 0xFC5E, "03", false},
      {"pcm_mute FF", [] { return KXC77XX_set_pcm_mute(FALSE, FALSE); }, 0xFC5E, "00", false},
      {"pcm_mute FT", [] { return KXC77XX_set_pcm_mute(FALSE, TRUE); }, 0xFC5E, "02", false},
      {"tx_carrier", [] { return KXC77XX_set_tx_carrier_frequency(feats, cb); }, 0xFC14, "01 02 03 04 05", true},
      {"key_size", [] { return KXC77XX_set_encryption_key_size(0x0110, cb); }, 0xFC16, "10 01", true},
      {"uart_clock 2", [] { return KXC77XX_write_uart_clock_setting(2, cb); }, 0xFC45, "02", true},
      {"uart_clock 3", [] { return KXC77XX_write_uart_clock_setting(3, cb); }, 0xFC45, "01", true},
      {"bd_addr", [] { return KXC77XX_set_bd_addr(feats, cb); }, 0xFC01, "01 02 03 04 05 06", true},
      {"reprog", [] { return KXC77XX_write_rf_reprogramming_table(reprog, cb); }, 0xFC3C, "02 11 12 21 22", true},
      {"atten", [] { return KXC77XX_write_rf_attenuation_table(atten, cb); }, 0xFC43, "02 01 A2 A3 A4 A5 B2 B3", true},
  };
  for (const VCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Drops anything still queued, so that the count below covers this case alone.
    take_vsc();
    tBTM_STATUS st = c.call();
    std::vector<Vsc> v = take_vsc();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].opcode, c.opcode);
    EXPECT_EQ(hex(v[0].params), c.params);
    EXPECT_EQ(v[0].cb != nullptr, c.with_cb);
    EXPECT_EQ(st, c.with_cb ? BTM_CMD_STARTED : BTM_SUCCESS);  // the device manager's status
  }
}

// The parameter length is limited to 255 bytes and the address takes 4, which leaves 251 for data.
TEST_F(VendorPackers, WriteRamSendsAtMost251Bytes) {
  std::vector<UINT8> big = ram(300);
  take_vsc();
  zor_vsc_write_ram(0x00085D00, 300, big.data(), cb);
  std::vector<Vsc> v = take_vsc();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].params.size(), 255u);
  EXPECT_EQ(v[0].params[4], 0);
  // Index 254 is data byte 254 - 4 = 250, the last that fits.
  EXPECT_EQ(v[0].params[254], 250);
}

// A null source gives an error status and queues no command, even though a callback was passed.
TEST_F(VendorPackers, MissingBytesAreRefused) {
  take_vsc();
  EXPECT_EQ(zor_vsc_write_local_features(nullptr, cb), BTM_ILLEGAL_VALUE);
  EXPECT_TRUE(take_vsc().empty());
}

// Each block has room for 8 pairs, so counts of 200 and 9 both become 8, and the counts sent must
// be the reduced ones.
TEST_F(VendorPackers, AttenuationCountsAreCutToTheTable) {
  UINT8 t[34];
  for (int i = 0; i < 34; ++i) t[i] = static_cast<UINT8>(i);
  t[0] = 200;
  t[1] = 9;
  take_vsc();
  KXC77XX_write_rf_attenuation_table(t, cb);
  std::vector<Vsc> v = take_vsc();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].params.size(), 2u + 16u + 16u);
  EXPECT_EQ(v[0].params[0], 8);
  EXPECT_EQ(v[0].params[1], 8);
  EXPECT_EQ(v[0].params.back(), 33);  // the last byte of the table, nothing beyond
}

}  // namespace
}  // namespace hcicmds_test
