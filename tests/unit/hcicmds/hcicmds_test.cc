// Every HCI command builder: arguments -> the bytes it queues (opcode, length, parameters)
// and its buffer's length; the members that differ; and a sample written into a btsnoop
// file that an independent dissector (tshark, btmon) reads back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

#include "btu.h"
#include "gki.h"
#include "hcicmds.h"
#include "hcicmds_capture.h"
#include "platform_tree.h"

namespace hcicmds_test {
namespace {

// HCI sends multi-byte values least significant byte first, so the builders must reverse the
// address. Its six bytes all differ, so a partly reversed or shifted copy cannot match WA.
const BD_ADDR A = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};  // stack order
#define WA "55 44 33 22 11 00"                           // on the wire
// Each byte equals its index, so a wrong byte in a failed comparison tells which key byte landed
// there. Byte 15 leads on the wire and byte 0 ends it.
const LINK_KEY K = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                    0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
#define WK "0F 0E 0D 0C 0B 0A 09 08 07 06 05 04 03 02 01 00"
// Held most significant byte first, like the address: 0x9E8B33 goes out as 33 8B 9E.
const LAP GIAC = {0x9E, 0x8B, 0x33};
// Class of device 0x5A020C, also reversed on the wire to 0C 02 5A.
const DEV_CLASS COD = {0x5A, 0x02, 0x0C};
// The two bytes differ, so a handle written high byte first would give 01 23 and fail against WH.
constexpr UINT16 H = 0x0123;
#define WH "23 01"

// One row of the table: a deferred builder call and the command it must queue. The call has to
// wait for the test body, because the builders take their buffers from GKI, which is not up while
// the table is being initialized.
struct Case {
  const char *name;
  // Returns the builder's own result, which is TRUE once the command has been queued.
  std::function<BOOLEAN()> call;
  // Upper case hex with single spaces, since it is compared as text with what hex() prints. It
  // starts with the opcode, low byte first, then the parameter length: "01 04 05" is opcode 0x0401
  // with five parameter bytes.
  const char *bytes;
  // Must equal Sent::how. The capture reports "page" when the device manager's paging flag was set
  // by the time the command arrived, and "cmd" otherwise.
  const char *how = "cmd";
};

// Gives each test a fresh GKI and empty capture logs, so buffers and commands from one test do not
// reach the next.
class Builders : public ::testing::Test {
 protected:
  void SetUp() override {
    // GKI has to be up first, because capture_start puts its stepped task into the BTU slot.
    GKI_init();
    capture_start();
  }
  // Shuts GKI down and lets the slot make a last pass before it is destroyed. This runs while
  // tree_ still exists, as members are destroyed after TearDown.
  void TearDown() override { capture_stop(); }
  // Supplies the directory that the btsnoop sample is written to.
  PlatformTree tree_;
};

// Opens a Case and leaves its brace open, so it must be followed by B or P. The commas inside a
// braced array argument split it into several macro arguments, and __VA_ARGS__ joins them again
// unchanged. The lambda captures nothing, so arguments have to be literals or names at namespace
// scope.
#define C(fn, ...) Case{#fn, [] { return fn(__VA_ARGS__); },
// Closes the Case and keeps the default how. Its argument may be several literals in a row, such
// as "06 04 03 " WH " 13", which the compiler joins into one string.
#define B(bytes) bytes}
// Closes the Case for the two commands that page a remote device: create connection and remote
// name request.
#define P(bytes) bytes, "page"}

// Some rows need working out. Passkey 123456 is 0x0001E240, sent as 40 E2 01 00, and a power of -4
// is sent as FC. set_afh_channels clears the bits of its range: 8 to 17 empties byte 1 and the two
// low bits of byte 2, giving FF 00 FC. Channels end at 78, so the last byte is at most 7F. A range
// that runs backwards (10, 5) or past the end (0, 79) leaves every channel on. Event filter type 0
// sends its type alone, without the condition type, so its length is 1.
const Case kCases[] = {
    // Link control
    C(btsnd_hcic_inquiry, GIAC, 8, 0) B("01 04 05 33 8B 9E 08 00"),
    C(btsnd_hcic_inq_cancel) B("02 04 00"),
    C(btsnd_hcic_per_inq_mode, 0x0020, 0x0010, GIAC, 8, 5) B("03 04 09 20 00 10 00 33 8B 9E 08 05"),
    C(btsnd_hcic_exit_per_inq) B("04 04 00"),
    C(btsnd_hcic_create_conn, A, 0xCC18, 1, 0, 0x8123, 1) P("05 04 0D " WA " 18 CC 01 00 23 81 01"),
    C(btsnd_hcic_disconnect, H, 0x13) B("06 04 03 " WH " 13"),
    C(btsnd_hcic_add_SCO_conn, H, 0x00A0) B("07 04 04 " WH " A0 00"),
    C(btsnd_hcic_create_conn_cancel, A) B("08 04 06 " WA),
    C(btsnd_hcic_accept_conn, A, 1) B("09 04 07 " WA " 01"),
    C(btsnd_hcic_reject_conn, A, 0x0D) B("0A 04 07 " WA " 0D"),
    C(btsnd_hcic_link_key_req_reply, A, K) B("0B 04 16 " WA " " WK),
    C(btsnd_hcic_link_key_neg_reply, A) B("0C 04 06 " WA),
    C(btsnd_hcic_pin_code_req_reply, A, 4, reinterpret_cast<const UINT8 *>("1234"))
        B("0D 04 17 " WA " 04 31 32 33 34 00 00 00 00 00 00 00 00 00 00 00 00"),
    C(btsnd_hcic_pin_code_neg_reply, A) B("0E 04 06 " WA),
    C(btsnd_hcic_change_conn_type, H, 0xCC18) B("0F 04 04 " WH " 18 CC"),
    C(btsnd_hcic_auth_request, H) B("11 04 02 " WH),
    C(btsnd_hcic_set_conn_encrypt, H, TRUE) B("13 04 03 " WH " 01"),
    C(btsnd_hcic_change_link_key, H) B("15 04 02 " WH),
    C(btsnd_hcic_master_link_key, TRUE) B("17 04 01 01"),
    C(btsnd_hcic_rmt_name_req, A, 1, 0, 0x8123) P("19 04 0A " WA " 01 00 23 81"),
    C(btsnd_hcic_rmt_name_req_cancel, A) B("1A 04 06 " WA),
    C(btsnd_hcic_rmt_features_req, H) B("1B 04 02 " WH),
    C(btsnd_hcic_rmt_ext_features, H, 1) B("1C 04 03 " WH " 01"),
    C(btsnd_hcic_rmt_ver_req, H) B("1D 04 02 " WH),
    C(btsnd_hcic_read_rmt_clk_offset, H) B("1F 04 02 " WH),
    C(btsnd_hcic_read_lmp_handle, H) B("20 04 02 " WH),
    C(btsnd_hcic_setup_esco_conn, H, 8000, 8000, 0x000A, 0x0060, 1, 0x003F)
        B("28 04 11 " WH " 40 1F 00 00 40 1F 00 00 0A 00 60 00 01 3F 00"),
    C(btsnd_hcic_accept_esco_conn, A, 8000, 8000, 0x000A, 0x0060, 1, 0x003F)
        B("29 04 15 " WA " 40 1F 00 00 40 1F 00 00 0A 00 60 00 01 3F 00"),
    C(btsnd_hcic_reject_esco_conn, A, 0x0D) B("2A 04 07 " WA " 0D"),
    C(btsnd_hcic_io_cap_req_reply, A, 1, 0, 3) B("2B 04 09 " WA " 01 00 03"),
    C(btsnd_hcic_user_conf_reply, A, TRUE) B("2C 04 06 " WA),
    C(btsnd_hcic_user_conf_reply, A, FALSE) B("2D 04 06 " WA),
    C(btsnd_hcic_user_passkey_reply, A, 123456) B("2E 04 0A " WA " 40 E2 01 00"),
    C(btsnd_hcic_user_passkey_neg_reply, A) B("2F 04 06 " WA),
    C(btsnd_hcic_rem_oob_reply, A, K, K) B("30 04 26 " WA " " WK " " WK),
    C(btsnd_hcic_rem_oob_neg_reply, A) B("33 04 06 " WA),
    C(btsnd_hcic_io_cap_req_neg_reply, A, 0x18) B("34 04 07 " WA " 18"),
    // Link policy
    C(btsnd_hcic_hold_mode, H, 0x0100, 0x0010) B("01 08 06 " WH " 00 01 10 00"),
    C(btsnd_hcic_sniff_mode, H, 800, 400, 4, 1) B("03 08 0A " WH " 20 03 90 01 04 00 01 00"),
    C(btsnd_hcic_exit_sniff_mode, H) B("04 08 02 " WH),
    C(btsnd_hcic_park_mode, H, 0x0100, 0x0010) B("05 08 06 " WH " 00 01 10 00"),
    C(btsnd_hcic_exit_park_mode, H) B("06 08 02 " WH),
    C(btsnd_hcic_qos_setup, H, 0, 1, 0x11223344, 2, 3, 4)
        B("07 08 14 " WH " 00 01 44 33 22 11 02 00 00 00 03 00 00 00 04 00 00 00"),
    C(btsnd_hcic_role_discovery, H) B("09 08 02 " WH),
    C(btsnd_hcic_switch_role, A, 0) B("0B 08 07 " WA " 00"),
    C(btsnd_hcic_read_policy_set, H) B("0C 08 02 " WH),
    C(btsnd_hcic_write_policy_set, H, 0x0005) B("0D 08 04 " WH " 05 00"),
    C(btsnd_hcic_read_def_policy_set) B("0E 08 00"),
    C(btsnd_hcic_write_def_policy_set, 0x0007) B("0F 08 02 07 00"),
    C(btsnd_hcic_flow_specification, H, 0, 1, 2, 1, 2, 3, 4)
        B("10 08 15 " WH " 00 01 02 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00"),
    C(btsnd_hcic_sniff_sub_rate, H, 1, 2, 3) B("11 08 08 " WH " 01 00 02 00 03 00"),
    // Controller and baseband
    C(btsnd_hcic_set_event_mask, 0, (const UINT8[]){0x00, 0x00, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})
        B("01 0C 08 FF FF FF FF FF 1F 00 00"),
    C(btsnd_hcic_reset) B("03 0C 00"),
    C(btsnd_hcic_set_event_filter, 0, 0, nullptr, 0) B("05 0C 01 00"),
    C(btsnd_hcic_set_event_filter, 1, 1, (const UINT8[]){0x5A, 0x02, 0x0C, 0xFF, 0xFF, 0x00}, 6)
        B("05 0C 08 01 01 0C 02 5A 00 FF FF"),
    C(btsnd_hcic_set_event_filter, 2, 2, (const UINT8[]){0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02}, 7)
        B("05 0C 09 02 02 " WA " 02"),
    C(btsnd_hcic_set_event_filter, 2, 0, (const UINT8[]){0x02}, 1) B("05 0C 03 02 00 02"),
    C(btsnd_hcic_set_event_filter, 1, 1, (const UINT8[]){0x5A, 0x02}, 2) B("05 0C 04 01 01 02 5A"),
    C(btsnd_hcic_flush, H) B("08 0C 02 " WH),
    C(btsnd_hcic_read_pin_type) B("09 0C 00"),
    C(btsnd_hcic_write_pin_type, 1) B("0A 0C 01 01"),
    C(btsnd_hcic_new_unit_key) B("0B 0C 00"),
    C(btsnd_hcic_read_stored_key, A, FALSE) B("0D 0C 07 " WA " 00"),
    C(btsnd_hcic_write_stored_key, 1, &A, &K) B("11 0C 17 01 " WA " " WK),
    C(btsnd_hcic_delete_stored_key, A, TRUE) B("12 0C 07 " WA " 01"),
    C(btsnd_hcic_read_name) B("14 0C 00"),
    C(btsnd_hcic_read_conn_acc_tout) B("15 0C 00"),
    C(btsnd_hcic_write_conn_acc_tout, 0x1FA0) B("16 0C 02 A0 1F"),
    C(btsnd_hcic_read_page_tout) B("17 0C 00"),
    C(btsnd_hcic_write_page_tout, 0x2000) B("18 0C 02 00 20"),
    C(btsnd_hcic_read_scan_enable) B("19 0C 00"),
    C(btsnd_hcic_write_scan_enable, 3) B("1A 0C 01 03"),
    C(btsnd_hcic_read_pagescan_cfg) B("1B 0C 00"),
    C(btsnd_hcic_write_pagescan_cfg, 0x0800, 0x0012) B("1C 0C 04 00 08 12 00"),
    C(btsnd_hcic_read_inqscan_cfg) B("1D 0C 00"),
    C(btsnd_hcic_write_inqscan_cfg, 0x1000, 0x0012) B("1E 0C 04 00 10 12 00"),
    C(btsnd_hcic_read_auth_enable) B("1F 0C 00"),
    C(btsnd_hcic_write_auth_enable, 1) B("20 0C 01 01"),
    C(btsnd_hcic_read_encr_mode) B("21 0C 00"),
    C(btsnd_hcic_write_encr_mode, 1) B("22 0C 01 01"),
    C(btsnd_hcic_read_dev_class) B("23 0C 00"),
    C(btsnd_hcic_write_dev_class, COD) B("24 0C 03 0C 02 5A"),
    C(btsnd_hcic_read_voice_settings) B("25 0C 00"),
    C(btsnd_hcic_write_voice_settings, 0x0060) B("26 0C 02 60 00"),
    C(btsnd_hcic_read_auto_flush_tout, H) B("27 0C 02 " WH),
    C(btsnd_hcic_write_auto_flush_tout, H, 0x0010) B("28 0C 04 " WH " 10 00"),
    C(btsnd_hcic_read_num_bcast_xmit) B("29 0C 00"),
    C(btsnd_hcic_write_num_bcast_xmit, 2) B("2A 0C 01 02"),
    C(btsnd_hcic_read_hold_mode_act) B("2B 0C 00"),
    C(btsnd_hcic_write_hold_mode_act, 1) B("2C 0C 01 01"),
    C(btsnd_hcic_read_tx_power, H, 1) B("2D 0C 03 " WH " 01"),
    C(btsnd_hcic_read_sco_flow_enable) B("2E 0C 00"),
    C(btsnd_hcic_write_sco_flow_enable, 1) B("2F 0C 01 01"),
    C(btsnd_hcic_set_host_flow_ctrl, 1) B("31 0C 01 01"),
    C(btsnd_hcic_set_host_buf_size, 1691, 255, 20, 10) B("33 0C 07 9B 06 FF 14 00 0A 00"),
    C(btsnd_hcic_host_num_xmitted_pkts, 2, (const UINT16[]){0x0001, 0x0002}, (const UINT16[]){3, 4})
        B("35 0C 09 02 01 00 03 00 02 00 04 00"),
    C(btsnd_hcic_read_link_super_tout, H) B("36 0C 02 " WH),
    C(btsnd_hcic_write_link_super_tout, H, 0x7D00) B("37 0C 04 " WH " 00 7D"),
    C(btsnd_hcic_read_max_iac) B("38 0C 00"),
    C(btsnd_hcic_read_cur_iac_lap) B("39 0C 00"),
    C(btsnd_hcic_write_cur_iac_lap, 2, (const LAP[]){{0x9E, 0x8B, 0x33}, {0x9E, 0x8B, 0x00}})
        B("3A 0C 07 02 33 8B 9E 00 8B 9E"),
    C(btsnd_hcic_read_page_scan_per) B("3B 0C 00"),
    C(btsnd_hcic_write_page_scan_per, 1) B("3C 0C 01 01"),
    C(btsnd_hcic_read_page_scan_mode) B("3D 0C 00"),
    C(btsnd_hcic_write_page_scan_mode, 1) B("3E 0C 01 01"),
    C(btsnd_hcic_set_afh_host_channel_class, (const UINT8[]){0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00})
        B("3F 0C 0A 00 FF FF FF FF FF FF FF FF 7F"),
    C(btsnd_hcic_set_afh_channels, 0, 78) B("3F 0C 0A 00 00 00 00 00 00 00 00 00 00"),
    C(btsnd_hcic_set_afh_channels, 10, 5) B("3F 0C 0A FF FF FF FF FF FF FF FF FF 7F"),
    C(btsnd_hcic_set_afh_channels, 0, 79) B("3F 0C 0A FF FF FF FF FF FF FF FF FF 7F"),
    C(btsnd_hcic_set_afh_channels, 8, 17) B("3F 0C 0A FF 00 FC FF FF FF FF FF FF 7F"),
    C(btsnd_hcic_read_inqscan_type) B("42 0C 00"),
    C(btsnd_hcic_write_inqscan_type, 1) B("43 0C 01 01"),
    C(btsnd_hcic_read_inquiry_mode) B("44 0C 00"),
    C(btsnd_hcic_write_inquiry_mode, 2) B("45 0C 01 02"),
    C(btsnd_hcic_read_pagescan_type) B("46 0C 00"),
    C(btsnd_hcic_write_pagescan_type, 1) B("47 0C 01 01"),
    C(btsnd_hcic_read_afh_channel_assessment_mode) B("48 0C 00"),
    C(btsnd_hcic_write_afh_channel_assessment_mode, 1) B("49 0C 01 01"),
    C(btsnd_hcic_read_ext_inquiry_response) B("51 0C 00"),
    C(btsnd_hcic_refresh_encryption_key, H) B("53 0C 02 " WH),
    C(btsnd_hcic_read_simple_pairing_mode) B("55 0C 00"),
    C(btsnd_hcic_write_simple_pairing_mode, 1) B("56 0C 01 01"),
    C(btsnd_hcic_read_local_oob_data) B("57 0C 00"),
    C(btsnd_hcic_read_inq_tx_power) B("58 0C 00"),
    C(btsnd_hcic_write_inq_tx_power, -4) B("59 0C 01 FC"),
    C(btsnd_hcic_write_default_erroneous_data_rpt, 1) B("5B 0C 01 01"),
    C(btsnd_hcic_enhanced_flush, H, 0) B("5F 0C 03 " WH " 00"),
    C(btsnd_hcic_send_keypress_notif, A, 2) B("60 0C 07 " WA " 02"),
    C(btsnd_hcic_set_event_mask_page_2, 0, (const UINT8[]){0, 0, 0, 0, 0, 0, 0, 0x01}) B("63 0C 08 01 00 00 00 00 00 00 00"),
    // Informational, status and testing
    C(btsnd_hcic_read_local_ver) B("01 10 00"),
    C(btsnd_hcic_read_local_supported_cmds) B("02 10 00"),
    C(btsnd_hcic_read_local_features) B("03 10 00"),
    C(btsnd_hcic_read_local_ext_features, 1) B("04 10 01 01"),
    C(btsnd_hcic_read_buffer_size) B("05 10 00"),
    C(btsnd_hcic_read_country_code) B("07 10 00"),
    C(btsnd_hcic_read_bd_addr) B("09 10 00"),
    C(btsnd_hcic_read_fail_contact_count, H) B("01 14 02 " WH),
    C(btsnd_hcic_reset_fail_contact_count, H) B("02 14 02 " WH),
    C(btsnd_hcic_get_link_quality, H) B("03 14 02 " WH),
    C(btsnd_hcic_read_rssi, H) B("05 14 02 " WH),
    C(btsnd_hcic_read_afh_channel_map, H) B("06 14 02 " WH),
    C(btsnd_hcic_read_clock, H, 1) B("07 14 03 " WH " 01"),
    C(btsnd_hcic_read_loopback_mode) B("01 18 00"),
    C(btsnd_hcic_write_loopback_mode, 1) B("02 18 01 01"),
    C(btsnd_hcic_enable_test_mode) B("03 18 00"),
    C(btsnd_hcic_write_simp_pair_debug_mode, 1) B("04 18 01 01"),
    C(btsnd_hcic_nop) B("00 00 00"),
};

// Runs the rows one after another on the same capture. A failed EXPECT goes on to the next check,
// but a failed ASSERT ends the whole test, so the rows after it are not tried.
TEST_F(Builders, EveryBuilderWritesItsCommand) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.call());
    // Steps the slot and empties the log, so what comes back belongs to this row alone.
    std::vector<Sent> s = take();
    // Guards the s[0] accesses below, and also catches a builder that queues a second command.
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].how, c.how);
    EXPECT_EQ(s[0].controller, 0);
    // An ordinary command starts at the front of the buffer's data. Vendor commands, which keep a
    // callback pointer there, are tested separately.
    EXPECT_EQ(s[0].offset, 0);
    EXPECT_EQ(hex(s[0].bytes), c.bytes);
    std::vector<UINT8> want = unhex(c.bytes);
    ASSERT_GE(want.size(), 3u);
    // Checks the table row itself, since the builder's bytes were compared above. For inquiry,
    // want[2] is 5 and the row has 3 + 5 = 8 bytes.
    EXPECT_EQ(want.size(), 3u + want[2]) << "parameter length matches the bytes";
  }
}

// With no buffer to be had, a builder must return FALSE and queue nothing.
TEST_F(Builders, NoBufferSendsNothing) {
  // Take every buffer a pool-2 request could fall back to.
  std::vector<void *> held;
  while (void *p = GKI_getbuf(GKI_BUF2_SIZE)) held.push_back(p);
  // Three shapes of command are tried: one without parameters, one with a few fixed ones, and one
  // whose length depends on a count.
  EXPECT_FALSE(btsnd_hcic_reset());
  EXPECT_FALSE(btsnd_hcic_inquiry(GIAC, 8, 0));
  EXPECT_FALSE(btsnd_hcic_write_stored_key(1, &A, &K));
  EXPECT_TRUE(take().empty());
  // The test owns these buffers and has to return them itself, as the slot frees just what arrives
  // in its mailbox.
  for (void *p : held) GKI_freebuf(p);
}

// The PIN field of the command is always 16 bytes wide, so a longer length must be cut down and
// not carried into the command.
TEST_F(Builders, PinLengthIsClampedToTheField) {
  // As large as the length passed below, so that reading all 32 bytes would stay inside the array
  // and the result shows up in the command's size instead.
  UINT8 pin[32];
  std::memset(pin, '7', sizeof(pin));
  EXPECT_TRUE(btsnd_hcic_pin_code_req_reply(A, 32, pin));
  std::vector<Sent> s = take();
  ASSERT_EQ(s.size(), 1u);
  // 3 bytes of opcode and length, 6 of address, 1 for the PIN length and 16 of PIN make 26.
  ASSERT_EQ(s[0].bytes.size(), 26u);
  // Index 9 follows the 3 header bytes and the 6 address bytes.
  EXPECT_EQ(s[0].bytes[9], 16);  // length written is 16
}

// The name field is a fixed 248 bytes: a short name is padded with zeros and a long one is cut.
TEST_F(Builders, LocalNameIsCutAtTheTerminatorOr248Bytes) {
  // The literal goes on after its embedded zero, so a plain copy of 248 bytes would carry
  // "garbage" into the command.
  EXPECT_TRUE(btsnd_hcic_change_name(reinterpret_cast<const UINT8 *>("vexd\0garbage")));
  std::vector<Sent> s = take();
  ASSERT_EQ(s[0].bytes.size(), 3u + 248u);
  EXPECT_EQ(std::string(s[0].bytes.begin() + 3, s[0].bytes.begin() + 7), "vexd");
  // From index 7, just past "vexd", up to the end at 250 there must be nothing but zeros.
  for (size_t i = 7; i < s[0].bytes.size(); ++i) ASSERT_EQ(s[0].bytes[i], 0) << i;
  // The terminator sits at index 400, well past the field, so the limit of 248 has to stop the
  // copy.
  std::vector<UINT8> longname(400, 'n');
  longname.push_back(0);
  EXPECT_TRUE(btsnd_hcic_change_name(longname.data()));
  s = take();
  ASSERT_EQ(s[0].bytes.size(), 3u + 248u);
  EXPECT_EQ(s[0].bytes[2], 248);
  // A name that fills the field goes out without a terminating zero.
  EXPECT_EQ(s[0].bytes.back(), 'n');
}

// The parameter length is one byte, so it cannot exceed 255. Each key takes 22 bytes (6 of
// address, 16 of key) after a count byte: eleven need 1 + 11 * 22 = 243, while twelve would need
// 265. The builder sends the first eleven and still returns TRUE.
TEST_F(Builders, TwelveStoredKeysWriteEleven) {
  BD_ADDR addrs[12];
  LINK_KEY keys[12];
  for (int i = 0; i < 12; ++i) {
    std::memcpy(addrs[i], A, 6);
    // Marks each address with its index, so that the order of the records can be read back from
    // the command.
    addrs[i][5] = static_cast<UINT8>(i);
    std::memcpy(keys[i], K, 16);
  }
  EXPECT_TRUE(btsnd_hcic_write_stored_key(12, addrs, keys));
  std::vector<Sent> s = take();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].bytes[2], 243);
  // The count byte must give the number of keys written, not the twelve asked for, or it would
  // disagree with the length.
  EXPECT_EQ(s[0].bytes[3], 11);
  EXPECT_EQ(s[0].bytes.size(), 3u + 243u);
  EXPECT_EQ(s[0].bytes[4], 0);  // first key's address, reversed: its last byte first
  // Records start at index 4 and are 22 bytes apart, so the eleventh starts at 224 and opens with
  // its index, 10.
  EXPECT_EQ(s[0].bytes[4 + 22 * 10], 10);
}

// The first argument picks the controller. It travels in the low bits of the buffer's event, from
// which the capture reads it, and not in the command bytes.
TEST_F(Builders, SetEventMaskTakesTheControllerId) {
  const BT_EVENT_MASK m = {0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_TRUE(btsnd_hcic_set_event_mask(0, m));
  std::vector<Sent> s = take();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].controller, 0);
  // The BTU task drives controller 0 only: a command for another is dropped on arrival.
  EXPECT_TRUE(btsnd_hcic_set_event_mask(1, m));
  // The builder returned TRUE for this one as well, so its result does not tell whether the
  // command got through.
  EXPECT_TRUE(take().empty());
}

// Compared as a bit pattern and never called here. Its eight bytes all differ, so a pointer that
// was cut short or shifted on its way cannot compare equal.
tBTM_VSC_CMPL_CB *const kCb = reinterpret_cast<tBTM_VSC_CMPL_CB *>(0x1122334455667788ull);

// A vendor command carries its completion callback in the same buffer, in the bytes before the
// opcode. The capture reads the pointer back from there.
TEST_F(Builders, VendorCommandSitsBehindItsCallBackSlot) {
  // The caller supplies the buffer here. It is handed over with the call and freed by the slot, so
  // the test must not free it.
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(64));
  const UINT8 params[] = {0x05, 0x11, 0x22};
  // The command number 0x000A is combined with the vendor group, 0x3F in the top six bits, which
  // makes opcode 0xFC0A.
  btsnd_hcic_vendor_spec_cmd(p, 0x000A, 3, params, kCb);
  std::vector<Sent> s = take();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].offset, BTU_VSC_CBACK_SLOT);
  EXPECT_EQ(hex(s[0].bytes), "0A FC 03 05 11 22");
  tBTM_VSC_CMPL_CB *cb = nullptr;
  // Has to hold before the copy below, which reads sizeof(cb) bytes from head.
  ASSERT_EQ(s[0].head.size(), sizeof(cb));
  std::memcpy(&cb, s[0].head.data(), sizeof(cb));
  EXPECT_EQ(cb, kCb);  // the whole pointer, not 32 bits of it
}

// The caller puts the response data in place beforehand, and the builder fills in only what stands
// in front of it.
TEST_F(Builders, ExtendedInquiryResponseUsesTheCallersBuffer) {
  auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
  // The offset leaves room for the opcode, the length and the byte that takes the second argument.
  // Data put anywhere else would not line up with them.
  std::memset(p->data + HCIC_EIR_DATA_OFFSET, 0xAB, HCIC_EIR_LEN);
  btsnd_hcic_write_ext_inquiry_response(p, 1);
  std::vector<Sent> s = take();
  ASSERT_EQ(s.size(), 1u);
  // 3 header bytes and 241 (0xF1) of parameters: the single byte, then 240 of data.
  ASSERT_EQ(s[0].bytes.size(), 244u);
  // AB straight after 01 shows that the data begins at index 4, with no gap and no overlap.
  EXPECT_EQ(hex(std::vector<UINT8>(s[0].bytes.begin(), s[0].bytes.begin() + 5)), "52 0C F1 01 AB");
}

// The four header bytes go into the space before the payload, so the payload is not moved and the
// caller has to leave that space free.
TEST_F(Builders, AclHeaderIsPrependedInFrontOfThePayload) {
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(64));
  // Leaves eight bytes in front of the payload. The header uses the nearer four, so the packet
  // then starts at offset 4.
  p->offset = 8;
  p->len = 3;
  std::memcpy(p->data + 8, "\x01\x02\x03", 3);
  btsnd_hcic_data(p, 3, 0x0001, 2, 0);
  std::vector<Sent> s = take();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].how, "acl");
  EXPECT_EQ(s[0].event, BT_MSG_ACL_OUT);
  EXPECT_EQ(s[0].offset, 4);
  // Handle 0x0001 with the flag value 2 at bit 12 makes 0x2001, sent as 01 20. The length 3
  // follows as 03 00, then the untouched payload.
  EXPECT_EQ(hex(s[0].bytes), "01 20 03 00 01 02 03");
  // No room for the header: the buffer is freed, nothing sent.
  auto *q = static_cast<BT_HDR *>(GKI_getbuf(64));
  // Two bytes are fewer than the four the header needs.
  q->offset = 2;
  q->len = 1;
  btsnd_hcic_data(q, 1, 1, 2, 0);
  EXPECT_TRUE(take().empty());
}

// ---- A btsnoop file read back by independent dissectors

void be32(std::string &s, uint32_t v) {
  // btsnoop is big endian, unlike HCI, so the shifts run 24, 16, 8, 0. For example 1002 (0x3EA)
  // becomes 00 00 03 EA.
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// Builds the file image in memory: a 16 byte file header, then for each command a 24 byte record
// header and the packet.
std::string btsnoop(const std::vector<std::vector<UINT8>> &cmds) {
  // The explicit length keeps the zero that ends the 8 byte magic. Without it the string would
  // stop after seven characters and shift everything behind it.
  std::string f("btsnoop\0", 8);
  be32(f, 1);
  be32(f, 1002);  // HCI UART (H4): the type byte comes first
  uint64_t ts = 0x00E03AB44A676000ull;
  for (const auto &c : cmds) {
    // The original and the stored length are equal because nothing is cut. Both count the type
    // byte, so a 16 byte Create Connection is recorded as 17.
    be32(f, static_cast<uint32_t>(c.size() + 1));
    be32(f, static_cast<uint32_t>(c.size() + 1));
    be32(f, 2);  // sent, command
    be32(f, 0);
    // The 64-bit time stamp goes out as two words, high half first. Each record is 1000 later than
    // the one before, which keeps them in order.
    be32(f, static_cast<uint32_t>(ts >> 32));
    be32(f, static_cast<uint32_t>(ts));
    ts += 1000;
    // The H4 packet type for a command.
    f.push_back(0x01);
    f.append(reinterpret_cast<const char *>(c.data()), c.size());
  }
  return f;
}

// The other tests compare with bytes written by hand in this file. Here tshark and btmon decode
// the commands, so a wrong idea of the layout shared by builder and table would still be found.
// Both programs must be installed, or the test fails.
TEST_F(Builders, SampleReadsBackThroughIndependentDissectors) {
  BD_ADDR addrs[2];
  LINK_KEY keys[2];
  for (int i = 0; i < 2; ++i) {
    std::memcpy(addrs[i], A, 6);
    std::memcpy(keys[i], K, 16);
  }
  btsnd_hcic_create_conn(A, 0xCC18, 1, 0, 0, 1);
  btsnd_hcic_write_dev_class(COD);
  btsnd_hcic_inquiry(GIAC, 8, 0);
  btsnd_hcic_pin_code_req_reply(A, 4, reinterpret_cast<const UINT8 *>("1234"));
  btsnd_hcic_link_key_req_reply(A, K);
  btsnd_hcic_write_stored_key(2, addrs, keys);
  // Turning channels 0 to 39 off leaves 40 to 78, the range btmon is expected to print below.
  btsnd_hcic_set_afh_channels(0, 39);
  btsnd_hcic_set_event_filter(1, 1, (const UINT8[]){0x5A, 0x02, 0x0C, 0xFF, 0xFF, 0x00}, 6);
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(64));
  btsnd_hcic_vendor_spec_cmd(p, 0x000A, 9, (const UINT8[]){5, 0x78, 0x56, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE}, kCb);
  std::vector<std::vector<UINT8>> cmds;
  for (const Sent &s : take()) cmds.push_back(s.bytes);
  // Eight builders and one vendor command. Their results are not checked one by one, so this is
  // what catches a command that was not queued.
  ASSERT_EQ(cmds.size(), 9u);
  std::string path = tree_.root() + "/sample.btsnoop";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before tshark opens it.
  std::ofstream(path, std::ios::binary) << btsnoop(cmds);

  std::string out;
  ASSERT_EQ(run_command("tshark -r " + path + " -V 2>&1", &out), 0) << out;
  // The lengths follow from the arguments: the PIN reply has 6 + 1 + 16 = 23 parameter bytes, and
  // two stored keys take 1 + 2 * 22 = 45.
  for (const char *want : {
           "Create Connection", "00:11:22:33:44:55", "Write Class of Device", "Inquiry",
           "LAP: 0x9e8b33", "PIN Code Request Reply", "PIN Code Length: 4", "Link Key Request Reply",
           "Write Stored Link Key", "Number of Link Keys: 2", "Set AFH Host Channel Classification",
           "Set Event Filter", "Class of Device: 0x5a020c", "Class of Device Mask: 0xffff00", "Vendor", "Parameter Total Length: 9",
           "Parameter Total Length: 23", "Parameter Total Length: 45"}) {
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  }
  std::string malformed;
  // The filter prints just the packets that tshark finds malformed, so empty output means it found
  // none. Its error output is dropped here, because a mere warning would otherwise count as a
  // finding.
  ASSERT_EQ(run_command("tshark -r " + path + " -Y _ws.malformed 2>/dev/null", &malformed), 0);
  EXPECT_EQ(malformed, "");
  std::string mon;
  ASSERT_EQ(run_command("btmon -r " + path + " 2>&1", &mon), 0) << mon;
  // btmon prints an opcode as group and command: 0x0405 appears as 0x01|0x0005 and the vendor
  // opcode 0xFC0A as 0x3f|0x000a.
  for (const char *want : {"Create Connection (0x01|0x0005) plen 13", "Inquiry (0x01|0x0001) plen 5",
                           "PIN Code Request Reply (0x01|0x000d) plen 23", "Write Stored Link Key (0x03|0x0011) plen 45",
                           "(0x03|0x003f) plen 10", "Channel 40-78", "Access code: 0x9e8b33", "Set Event Filter (0x03|0x0005) plen 8",
                           "(0x3f|0x000a) plen 9", "00:11:22:33:44:55"}) {
    EXPECT_NE(mon.find(want), std::string::npos) << want << "\n" << mon;
  }
}

}  // namespace
}  // namespace hcicmds_test
