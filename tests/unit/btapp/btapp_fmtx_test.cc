// FM transmitter glue over a recorder of its calls: the last attached client gets the
// events, requests are checked and converted, refusals answer with a failure event.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "btapp_fmtx.h"
#include "btapp_glue.h"

namespace {

// Drives the glue from both ends and compares the result with literal expectations. Calls into the
// FM module become short strings in calls, while messages to clients are copied into sent with
// their target, id and bytes. The fixture clears both lists and installs the recording table
// before each test. Client requests then enter through vexif_fmtx_api_ctrl_cb and module events
// through fmtx_api_cback. A client has to be attached before an event can be expected in sent.
struct Sent {
  int to;
  uint16_t id;
  std::vector<uint8_t> p;
};
std::vector<std::string> calls;
std::vector<Sent> sent;

// A negative number stands for an absent argument, so a real 0 is still printed: str("mute", 0)
// gives "mute 0", not "mute".
std::string str(const char *name, int a = -1, int b = -1) {
  std::string s = name;
  if (a >= 0) s += " " + std::to_string(a);
  if (b >= 0) s += " " + std::to_string(b);
  return s;
}

// The entries are positional, so their order has to follow the fields of tBTAPP_FMTX_OPS.
const tBTAPP_FMTX_OPS kRec = {
    [](int sub, tVEXIF_DATA_CBACK, tVEXIF_CTRL_CBACK cb) {
      // The second number is 1 only if the glue registers its own control callback, hence
      // "register 6 1" in the first test.
      calls.push_back(str("register", sub, cb == vexif_fmtx_api_ctrl_cb));
      return 0;
    },
    [](int to, int sub, uint16_t id, const uint8_t *p, int len) {
      EXPECT_EQ(sub, SUB_FMTX);
      // The bytes are copied, so a test can compare them after the sender's buffer has gone.
      sent.push_back({to, id, std::vector<uint8_t>(p, p + len)});
      return 0;
    },
    [](tBTA_FMTX_CBACK *) -> UINT8 {
      calls.push_back("enable");
      return 0;
    },
    [] { calls.push_back("disable"); },
    [](UINT8 on) { calls.push_back(str("power", on)); },
    [](UINT16 f) { calls.push_back(str("freq", f)); },
    [](UINT8 t, UINT8 v) { calls.push_back(str("config", t, v)); },
    [](UINT8 m) { calls.push_back(str("mute", m)); },
    [](UINT8 f) { calls.push_back(str("intf", f)); },
    [](UINT8 n, UINT8 o) { calls.push_back(str("best", n, o)); },
    [] { calls.push_back("abort"); },
    [](UINT8 mode, const UINT16 *v) {
      std::string s = str("chirp", mode);
      // A null array is recorded differently from an array of zeros, because a chirp request with
      // no value bytes must arrive as null.
      if (v == nullptr) s += " null";
      else
        for (int i = 0; i < BTAPP_FMTX_CHIRP_VALUES; ++i) s += " " + std::to_string(v[i]);
      calls.push_back(s);
    },
};

class FmtxGlue : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    sent.clear();
    btapp_fmtx_set_ops(&kRec);
  }
  void TearDown() override { btapp_fmtx_set_ops(nullptr); }
  static void attach(int fd) { client(VEXIF_SUBSYSTEM_ATTACHED, fd); }
  static void detach(int fd) { client(VEXIF_SUBSYSTEM_DETACHED, fd); }
  static void client(uint16_t id, int fd) {
    uint8_t p[VEXIF_CLIENT_EVT_LEN];
    vexif_build_client_evt(p, fd);
    vexif_fmtx_api_ctrl_cb(fd, id, p, sizeof(p));
  }
  static void req(uint16_t id, std::vector<uint8_t> p) {
    // An empty vector goes in as a null pointer with length 0, so the handler has to check the
    // length before it reads.
    vexif_fmtx_api_ctrl_cb(7, id, p.empty() ? nullptr : p.data(), static_cast<int>(p.size()));
  }
  static void config(UINT8 item, INT32 v) {
    // The cast to unsigned makes the shifts plain bit moves for negative values. For -24 the
    // message is the item followed by E8 FF FF FF, low byte first.
    const auto u = static_cast<UINT32>(v);
    req(VEXIF_FMTX_CONFIG, {item, static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                            static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)});
  }
  static void event(tBTA_FMTX_EVT e, UINT8 status = 0) {
    tBTA_FMTX d{};
    d.status = status;
    fmtx_api_cback(e, &d);
  }
};

TEST_F(FmtxGlue, InitRegistersMultiClientAndEventsGoToTheLastAttached) {
  btapp_fmtx_init();
  EXPECT_EQ(calls, (std::vector<std::string>{"register 6 1"}));
  event(BTA_FMTX_ENABLE_EVT);
  EXPECT_TRUE(sent.empty()) << "nobody attached yet";
  attach(11);
  attach(12);
  event(BTA_FMTX_ENABLE_EVT);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, 12);
  EXPECT_EQ(sent[0].id, VEXIF_FMTX_ENABLE_EVT);
  // The record has a fixed length and unused bytes are zero, so an event with status 0 and no data
  // is all zeros.
  EXPECT_EQ(sent[0].p, std::vector<uint8_t>(BTAPP_FMTX_EVT_LEN, 0));
  // A detach changes nothing: the events still go to the last attached.
  detach(12);
  event(BTA_FMTX_DISABLE_EVT, 2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].to, 12);
  EXPECT_EQ(sent[1].p[0], 2);
  attach(13);
  event(BTA_FMTX_MUTE_EVT);
  EXPECT_EQ(sent.back().to, 13);
  EXPECT_EQ(sent.back().id, VEXIF_FMTX_MUTE_EVT);
}

// Calls the converter directly, at and just past the ends of the accepted ranges. Item 0 takes 0
// down to -24 and its codes do not rise in step (-5 gives 96, -6 gives 18), while item 5 gives 16
// times the value. Item 7 is refused as a whole.
TEST_F(FmtxGlue, ConversionTable) {
  struct Case {
    UINT8 item;
    INT32 value;
    int code;  // -1 refused
  };
  const Case cases[] = {
      {0, 0, 0},   {0, -1, 16},  {0, -5, 96},  {0, -6, 18},  {0, -23, 102}, {0, -24, 255}, {0, -25, -1},
      {0, 1, -1},  {1, 0, 2},    {1, 1, 0},    {1, 2, -1},   {2, 3, 3},     {2, 4, -1},    {2, -1, -1},
      {3, 1, 1},   {3, 2, -1},   {4, 2, 2},    {4, 3, -1},   {5, 0, 0},     {5, 1, 16},    {5, 2, 32},
      {5, 3, -1},  {6, 2, 2},    {6, 3, -1},   {7, 0, -1},
  };
  for (const auto &c : cases) {
    // A filler that no row expects, so a conversion that reports success without writing the code
    // is caught.
    UINT8 code = 0xEE;
    const bool ok = fmtx_cfg_convert(c.item, c.value, &code);
    // The int cast prints the item as a number; a UINT8 would be streamed as a character.
    EXPECT_EQ(ok, c.code >= 0) << int(c.item) << " " << c.value;
    if (ok) {
      EXPECT_EQ(code, c.code) << int(c.item) << " " << c.value;
    }
  }
}

TEST_F(FmtxGlue, RequestsReachTheModuleConverted) {
  attach(5);
  config(0, -24);
  config(5, 2);
  // Mute modes are shifted by one on the way to the module: 3 becomes 4 and 0 becomes 1.
  req(VEXIF_FMTX_SETMUTE, {3});
  req(VEXIF_FMTX_SETMUTE, {0});
  // The channel count is capped at 40, so 41 goes through as 40 instead of being refused.
  req(VEXIF_FMTX_SEARCH_BEST_CHANS, {41, 1});
  req(VEXIF_FMTX_SEARCH_BEST_CHANS, {40, 0});
  req(VEXIF_FMTX_INTF_NOTIF, {0});
  req(VEXIF_FMTX_INTF_NOTIF, {0xFF});
  // The frequency is little endian: 0x7E + 0x27 * 256 = 10110.
  req(VEXIF_FMTX_TXFREQ, {0x7E, 0x27});
  req(VEXIF_FMTX_TXPOWER, {1});
  req(VEXIF_FMTX_ABORT_SEARCH, {});
  // Values are 16-bit little endian and a lone last byte counts as a low byte: 01 02 gives 513, 03
  // gives 3, and the other six are zero.
  req(VEXIF_FMTX_AUDIO_CHIRP, {2, 0x01, 0x02, 0x03});
  req(VEXIF_FMTX_AUDIO_CHIRP, {1});
  // Forty value bytes would make 20 values; just the first eight are taken, each 0x0101 = 257.
  std::vector<uint8_t> long_chirp(1 + 40, 0x01);
  long_chirp[0] = 3;
  req(VEXIF_FMTX_AUDIO_CHIRP, long_chirp);
  EXPECT_EQ(calls, (std::vector<std::string>{"config 0 255", "config 5 32", "mute 4", "mute 1", "best 40 1",
                                             "best 40 0", "intf 0", "intf 3", "freq 10110", "power 1",
                                             "abort", "chirp 2 513 3 0 0 0 0 0 0", "chirp 1 null",
                                             "chirp 3 257 257 257 257 257 257 257 257"}));
  // An accepted request gets no direct answer; clients hear of the outcome through the module's
  // events.
  EXPECT_TRUE(sent.empty());
}

TEST_F(FmtxGlue, RefusalsAnswerWithFailureAndShortRequestsAreDropped) {
  attach(5);
  config(0, -25);
  config(0, 1);
  config(9, 0);
  req(VEXIF_FMTX_SETMUTE, {4});
  req(VEXIF_FMTX_INTF_NOTIF, {0x04});
  EXPECT_TRUE(calls.empty()) << "nothing reaches the module";
  const std::vector<uint16_t> want = {VEXIF_FMTX_CFG_EVT, VEXIF_FMTX_CFG_EVT, VEXIF_FMTX_CFG_EVT,
                                      VEXIF_FMTX_MUTE_EVT, VEXIF_FMTX_INTF_EVT};
  ASSERT_EQ(sent.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(sent[i].id, want[i]);
    ASSERT_EQ(sent[i].p.size(), static_cast<size_t>(BTAPP_FMTX_EVT_LEN));
    EXPECT_EQ(sent[i].p[0], BTA_FMTX_ERR_REFUSED);
  }
  EXPECT_EQ(sent[2].p[1], 9) << "the refused item";
  sent.clear();
  // Every request shorter than its parameters: dropped, nothing sent anywhere.
  for (uint16_t id : {VEXIF_FMTX_TXPOWER, VEXIF_FMTX_TXFREQ, VEXIF_FMTX_CONFIG, VEXIF_FMTX_SETMUTE,
                      VEXIF_FMTX_INTF_NOTIF, VEXIF_FMTX_SEARCH_BEST_CHANS, VEXIF_FMTX_AUDIO_CHIRP})
    req(id, {});
  // One byte short: an item and a four-byte value need five.
  req(VEXIF_FMTX_CONFIG, {0, 0, 0, 0});
  req(VEXIF_FMTX_TXFREQ, {1});
  req(0x1130, {1, 2});
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(sent.empty());
}

TEST_F(FmtxGlue, EventRecordsByteExact) {
  attach(5);
  tBTA_FMTX d{};
  d.freq = 10110;
  fmtx_api_cback(BTA_FMTX_SET_FREQ_EVT, &d);
  // Cleared between events so that no field of the last one shows up in the next record.
  d = {};
  d.status = 4;
  d.intf.rssi = 0x30;
  d.intf.aud_detect = 0xFF;
  fmtx_api_cback(BTA_FMTX_INTF_EVT, &d);
  d = {};
  d.sub_type = 6;
  fmtx_api_cback(BTA_FMTX_CFG_EVT, &d);
  d = {};
  d.on = 1;
  fmtx_api_cback(BTA_FMTX_POWER_EVT, &d);
  fmtx_api_cback(BTA_FMTX_RDS_UPD_EVT, &d);  // sends nothing
  fmtx_api_cback(BTA_FMTX_CHIRP_EVT, &d);
  fmtx_api_cback(42, &d);                    // ignored
  // Seven events go in, but the RDS update and the unknown 42 send nothing.
  ASSERT_EQ(sent.size(), 5u);
  auto head = [](const Sent &s, int n) { return std::vector<uint8_t>(s.p.begin(), s.p.begin() + n); };
  EXPECT_EQ(sent[0].id, VEXIF_FMTX_SET_FREQ_EVT);
  EXPECT_EQ(head(sent[0], 4), (std::vector<uint8_t>{0, 0x7E, 0x27, 0}));
  EXPECT_EQ(sent[1].id, VEXIF_FMTX_INTF_EVT);
  EXPECT_EQ(head(sent[1], 4), (std::vector<uint8_t>{4, 0x30, 0xFF, 0}));
  EXPECT_EQ(head(sent[2], 3), (std::vector<uint8_t>{0, 6, 0}));
  EXPECT_EQ(head(sent[3], 3), (std::vector<uint8_t>{0, 1, 0}));
  EXPECT_EQ(sent[4].id, BTAPP_FMTX_CHIRP_EVT);
}

TEST_F(FmtxGlue, BestChannelEventsOfZeroAndFortyOneChannels) {
  attach(5);
  std::vector<tBTA_FMTX_CHNL> list(41);
  // The third member is set to 0xAA so that a raw copy of the structure would show up in bytes
  // expected to be zero.
  for (int i = 0; i < 41; ++i) list[i] = {static_cast<UINT16>(8750 + 10 * i), static_cast<UINT8>(100 - i), 0xAA};
  for (UINT16 n : {0, 41}) {
    tBTA_FMTX d{};
    d.num_chnl = n;
    d.p_chnl_list = list.data();
    fmtx_api_cback(BTA_FMTX_BCHNL_EVT, &d);
  }
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].id, VEXIF_FMTX_BCHNL_EVT);
  EXPECT_EQ(sent[0].p, std::vector<uint8_t>(BTAPP_FMTX_EVT_LEN, 0)) << "n = 0, empty list";
  const auto &p = sent[1].p;
  ASSERT_EQ(p.size(), static_cast<size_t>(BTAPP_FMTX_EVT_LEN));
  // After the status byte comes the count, capped at 40 for 41 channels.
  EXPECT_EQ(p[1] | (p[2] << 8), 40);
  for (int i = 0; i < 40; ++i) {
    // Two arrays of 40 four-byte entries follow, at 3 and at 3 + 4 * 40 = 163. For i = 39 the
    // frequency 9140 starts at byte 159 and the value 61 at byte 319.
    EXPECT_EQ(p[3 + 4 * i] | (p[4 + 4 * i] << 8), 8750 + 10 * i);
    EXPECT_EQ(p[5 + 4 * i] | p[6 + 4 * i], 0);
    EXPECT_EQ(p[163 + 4 * i], 100 - i);
    EXPECT_EQ(p[164 + 4 * i] | p[165 + 4 * i] | p[166 + 4 * i], 0);
  }
}

}  // namespace
