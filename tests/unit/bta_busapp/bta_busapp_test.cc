// The picture-push exchange on the BTA rig: GAP's channels and the device manager's search,
// inquiry-response block and just-works switch are recording fakes behind the exchange's
// ops table; the object push client and server it borrows are the real modules over their
// own fakes (tests/rig/ops_rig). The peer's BUS bytes are scripted reads.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "bta_busapp_int.h"
#include "bta_opc_int.h"
#include "bta_ops_int.h"
#include "bta_rig.h"
#include "bta_sys_int.h"
#include "fs_backend.h"
#include "kit_hex.h"
#include "opc_fake_obx.h"
#include "ops_fake_obx.h"
#include "platform_tree.h"
#include "sdp_api.h"

namespace {

using Bytes = std::vector<UINT8>;
using V = std::vector<std::string>;

V calls;                   // the fakes' calls
V events;                  // the application's events
std::deque<Bytes> reads;   // what the next GAP_ConnReadData calls give
// Counts from 1 in each test. The listening channel is opened first and gets 1, and a client
// channel opened after it gets 2, which is why the tests drive gap(1) for the acceptor and gap(2)
// for the initiator.
UINT16 next_handle = 1;
// Smaller than rem_addr: the first four bytes agree and 0x01 is below 0x02 in the fifth. By
// default this side therefore waits for the peer. It can be changed, and SetUp doesn't restore it.
BD_ADDR local = {0x00, 0x1B, 0xDC, 0x0F, 0x01, 0x02};
// The peer behind every fake channel, whatever its handle. It isn't const because remote() hands
// out a plain pointer to it.
BD_ADDR rem_addr = {0x00, 0x1B, 0xDC, 0x0F, 0x02, 0x03};
bool open_ok = true;

std::string hex(const UINT8 *p, size_t n) { return kit::hex(p, n, ""); }

UINT16 conn_open(const char *p_name, UINT8 id, BOOLEAN is_server, const BD_ADDR p_rem, UINT16 psm,
                 const tL2CAP_CFG_INFO *p_cfg, UINT16 security, UINT8 mode, tGAP_CONN_CALLBACK *) {
  char b[160];
  snprintf(b, sizeof(b), "open %s id=%u %s psm=0x%04X cfg=%s sec=%u mode=%u", p_name, id,
           is_server ? "server" : ("client " + hex(p_rem, 6)).c_str(), psm, p_cfg ? "set" : "none", security, mode);
  calls.emplace_back(b);
  return open_ok ? next_handle++ : GAP_INVALID_HANDLE;
}
UINT16 conn_close(UINT16 h) {
  calls.push_back("close " + std::to_string(h));
  return GAP_SUCCESS;
}
// One call consumes one scripted message. With none left it reports no data and leaves *p_len
// alone, which ends a reader that loops. Bytes beyond max are dropped, not kept for the next call.
UINT16 conn_read(UINT16, UINT8 *p, UINT16 max, UINT16 *p_len) {
  if (reads.empty()) return GAP_NO_DATA_AVAIL;
  const Bytes b = reads.front();
  reads.pop_front();
  *p_len = static_cast<UINT16>(b.size() < max ? b.size() : max);
  memcpy(p, b.data(), *p_len);
  return GAP_SUCCESS;
}
UINT16 conn_write(UINT16 h, const UINT8 *p, UINT16 len, UINT16 *p_len) {
  calls.push_back("write " + std::to_string(h) + " " + hex(p, len));
  *p_len = len;
  return GAP_SUCCESS;
}
UINT8 *remote(UINT16) { return rem_addr; }
// The request is accepted but its callback isn't called, so a name asked for this way doesn't
// arrive; read_name gives "peer-phone" at once instead.
UINT16 rname(const BD_ADDR, tGAP_CALLBACK *) { return GAP_CMD_INITIATED; }
char dev_name[] = "peer-phone";
char *read_name(const BD_ADDR) { return dev_name; }
void local_addr(BD_ADDR a) { memcpy(a, local, 6); }
// Records the start and gives no results. The tests play the results and the end of the search by
// calling bta_busapp_search_cback.
void search(const tBTM_INQ_PARMS *p, tBTA_SERVICE_MASK, tBTA_DM_SEARCH_CBACK *) {
  calls.push_back("search duration=" + std::to_string(p->duration) + " dup=" + std::to_string(p->report_dup));
}
void cancel() { calls.emplace_back("cancel"); }
BOOLEAN eir_add(UINT8 tag, UINT8 len, const UINT8 *p) {
  calls.push_back("eir_add " + std::to_string(tag) + " " + std::to_string(len) + " " + hex(p, len));
  return TRUE;
}
BOOLEAN eir_remove(UINT8 tag, UINT8 len, const UINT8 *p) {
  calls.push_back("eir_remove " + std::to_string(tag) + " " + std::to_string(len) + " " + hex(p, len));
  return TRUE;
}
void jw_set() { calls.emplace_back("just_works on"); }
void jw_reset() { calls.emplace_back("just_works off"); }
// Filled by position, so the functions must stay in the order of the struct's members.
constexpr tBTA_BUSAPP_OPS kFake = {conn_open,  conn_close, conn_read, conn_write, remote,  rname,   read_name,
                                   local_addr, search,     cancel,    eir_add,    eir_remove, jw_set, jw_reset};

// Turns the application's events into text. The three peer events share one member and one format,
// so "peer4 beta 001BDC0F0203" is event 4 with the peer's name and address.
void cback(tBTA_BUSAPP_EVT evt, tBTA_BUSAPP *p) {
  char b[300];
  switch (evt) {
    case BTA_BUSAPP_FOUND_EVT:
    case BTA_BUSAPP_CONNECTING_EVT:
    case BTA_BUSAPP_CONNECTED_EVT:
      snprintf(b, sizeof(b), "peer%u %s %s", evt, p->peer.name, hex(p->peer.bd_addr, 6).c_str());
      break;
    case BTA_BUSAPP_ERROR_EVT: snprintf(b, sizeof(b), "error %u", p->error); break;
    case BTA_BUSAPP_APP_DATA_EVT:
      snprintf(b, sizeof(b), "app_data %s", hex(p->app_data.p_data, p->app_data.len).c_str());
      break;
    case BTA_BUSAPP_SENT_EVT: snprintf(b, sizeof(b), "sent %s %u", p->obj.name, p->obj.status); break;
    case BTA_BUSAPP_RECEIVED_EVT: snprintf(b, sizeof(b), "received %s", p->obj.name); break;
    // Progress events return before the list is written, so no check depends on how many a
    // transfer gives.
    case BTA_BUSAPP_CL_PROGRESS_EVT:
    case BTA_BUSAPP_SR_PROGRESS_EVT: return;
    default: snprintf(b, sizeof(b), "event %u", evt); break;
  }
  events.emplace_back(b);
}
// These two do nothing; it is their addresses that count. A test compares them with the modules'
// callbacks to see that the client and server went back to their users.
void user_ops_cback(tBTA_OPS_EVT, tBTA_OPS *) {}
void user_opc_cback(tBTA_OPC_EVT, tBTA_OPC *) {}

// The find-and-connect message as a peer sends it.
Bytes msg(UINT8 type, UINT32 hash, const Bytes &data = {}) {
  // Type, two length bytes, then the hash item (tag 6, length 4, most significant byte first) and,
  // if there is data, a second item with tag 7. The length leaves out the first three bytes: 7
  // without data, and with 3 bytes of data 7 + 3 + 3 = 13. It is put in one byte, so data may be
  // 245 bytes at most.
  Bytes b;
  b.reserve(13 + data.size());
  for (UINT8 v : {type, UINT8(0), UINT8(data.empty() ? 7 : 10 + data.size()), UINT8(6), UINT8(0), UINT8(4),
                  UINT8(hash >> 24), UINT8(hash >> 16), UINT8(hash >> 8), UINT8(hash)})
    b.push_back(v);
  if (!data.empty()) {
    for (UINT8 v : {UINT8(7), UINT8(0), UINT8(data.size())}) b.push_back(v);
    for (UINT8 v : data) b.push_back(v);
  }
  return b;
}

// Each test starts unregistered, over empty lists, with the exchange's ops table replaced and the
// object push modules running on their fakes. The recording lists are globals, since the fakes are
// plain functions without a context.
class BusApp : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    events.clear();
    reads.clear();
    next_handle = 1;
    open_ok = true;
    bta_busapp_set_ops(&kFake);
    opc_.records = {{9, 0x0100}};
  }
  void TearDown() override {
    rig_.on_btu([] {
      // A test may have deregistered already, and then there is nothing left to disable.
      if (bta_busapp_cb.state != BTA_BUSAPP_NONE_ST) bta_busapp_disable();
      bta_opc_internal_disable();
      // A client still waiting for its service search is given the search's end, so that the
      // disable above can finish and the pools can come back to where they were.
      if (bta_opc_cb.sdp_pending) bta_opc_sdp_cback(1);  // the search the client waits for
      bta_ops_internal_disable();
      SDP_DeleteRecord(0);
    });
    // Queued work is run out while the fake table is still in place, because it may still close
    // channels or reset the switch through it. Only then is the table removed and the pool count
    // compared.
    rig_.settle();
    bta_busapp_set_ops(nullptr);
    // Any buffer a test takes out of a mailbox must be freed by that test, or this check fails.
    EXPECT_TRUE(rig_.pools_as_found());
  }
  // The users of the client and server, as the glue enables them.
  void users() {
    rig_.on_btu([] {
      // 0x7F, "Object Push" and the client's TRUE are the settings the tests look for again after
      // the exchange has borrowed both modules and handed them back.
      BTA_OpsEnable(0, 0x7F, "Object Push", user_ops_cback, 1, 0);
      BTA_OpcEnable(0, user_opc_cback, TRUE, 1, 0);
    });
  }
  void reg(const char *name = "photo-swap") {
    // Registers under application id 3, which the other calls must then use. The name is what the
    // hash is made from, and "/data/swap" is the folder for received files.
    rig_.on_btu([name] { EXPECT_EQ(BTA_BusAppRegister(3, cback, name, "/data/swap", 0), 0); });
  }
  void gap(UINT16 h, UINT16 ev) {
    rig_.on_btu([=] { bta_busapp_gap_conn_cback(h, ev); });
  }
  // Plays one inquiry result for a device that advertises the given hash and is called "beta". The
  // unused rest of the block stays zero, which ends it.
  void found(const BD_ADDR bd, UINT32 hash) {
    UINT8 eir[240] = {};
    // Length 13 covers the type byte, 2 company bytes, a 4-byte item to be stepped over (tag 1)
    // and the 6-byte hash item. The hash is least significant byte first here, the reverse of its
    // order in msg().
    const UINT8 item[] = {13, 0xFF, 0xFF, 0xFF, 1, 2, 0xAA, 0xBB, 0, 4, UINT8(hash), UINT8(hash >> 8),
                          UINT8(hash >> 16), UINT8(hash >> 24)};
    memcpy(eir, item, sizeof(item));
    // Length 5 is the name's type byte and the four letters.
    const UINT8 name[] = {5, 0x09, 'b', 'e', 't', 'a'};
    memcpy(eir + sizeof(item), name, sizeof(name));
    tBTA_DM_SEARCH r{};
    memcpy(r.inq_res.bd_addr, bd, 6);
    r.inq_res.rssi = -40;
    r.inq_res.p_eir = eir;
    rig_.on_btu([&] { bta_busapp_search_cback(BTA_DM_INQ_RES_EVT, &r); });
  }
  static V take(V &from) {
    V v;
    v.swap(from);
    return v;
  }
  V take_calls() { return take(calls); }
  V take_events() { return take(events); }

  PlatformTree tree_;
  bta_rig::Rig rig_;
  fs_backend::Backend fs_;
  ops_rig::FakeObx ops_;
  ops_rig::FakeObxClient opc_;
};

// ---- The protocol

TEST(BusAppHash, EqualsTheDefinitionsScriptForNamesOf0To128Characters) {
  std::string input;
  std::vector<std::string> names;
  // Goes on to 130, two past the 128 of the test's name, so lengths beyond that limit are compared
  // with the script as well.
  for (size_t n = 0; n <= 130; ++n) {
    std::string s;
    // Mixes letters with bytes from 0xA0 to 0xF9, so a hash that treats char as signed would
    // differ. No byte can be a newline, which separates the names in the file.
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i % 3 == 0 ? 'a' + i % 26 : 0xA0 + i % 90));
    names.push_back(s);
  }
  names.push_back("photo-swap");
  const std::string tmp = ::testing::TempDir() + "busapp_names.txt";
  // Opened as binary so the bytes reach the script unchanged. The first name is empty and makes a
  // blank line, which needs an answer line of its own.
  FILE *f = fopen(tmp.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (const std::string &s : names) fprintf(f, "%s\n", s.c_str());
  fclose(f);
  std::string out;
  ASSERT_EQ(run_command(std::string("python3 ") + BUSAPP_HASH_SCRIPT + " < " + tmp, &out), 0);
  std::vector<std::string> want;
  for (size_t at = 0; at < out.size();) {
    const size_t nl = out.find('\n', at);
    want.push_back(out.substr(at, nl - at));
    at = nl + 1;
  }
  // 131 built names and "photo-swap" need as many answers. An ASSERT, because the loop below
  // indexes both lists together.
  ASSERT_EQ(want.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    char got[9];
    snprintf(got, sizeof(got), "%08X", bta_busapp_get_hash(names[i].c_str()));
    EXPECT_EQ(got, want[i]) << "name of " << names[i].size() << " characters";
  }
  // A null name has a fixed value of its own and isn't read.
  EXPECT_EQ(bta_busapp_get_hash(nullptr), 0xDEADBEEFu);
}

TEST(BusAppMsg, RequestAndResponseBytes) {
  // These tests run without the fixture, so the global block is reset by hand; otherwise an
  // earlier test's application data would end up in the message.
  bta_busapp_cb = tBTA_BUSAPP_CB{};
  bta_busapp_cb.hash = 0x11223344;
  UINT8 b[BTA_BUSAPP_MSG_MAX];
  UINT16 n = bta_busapp_build_find_and_connect_msg(6, b);
  // Type 06, length 0007, then tag 06, length 0004 and the hash with its most significant byte
  // first.
  EXPECT_EQ(hex(b, n), "06000706000411223344");
  bta_busapp_cb.app_data_len = 3;
  memcpy(bta_busapp_cb.app_data, "\xA1\xA2\xA3", 3);
  n = bta_busapp_build_find_and_connect_msg(0x80, b);
  // The data item adds 3 bytes of header and 3 of data to the 7, giving 0x0D. The type given to
  // the builder is the first byte.
  EXPECT_EQ(hex(b, n), "80000D06000411223344070003A1A2A3");
}

// Each message either passes with its data or is refused whole.
TEST(BusAppMsg, ReaderChecksTypeLengthHashAndData) {
  bta_busapp_cb = tBTA_BUSAPP_CB{};
  bta_busapp_cb.hash = 0x11223344;
  // Where ok is FALSE the data must stay empty too: a caller may not be left with a pointer into a
  // refused message. The lengths are wrong both ways: 20 is announced where 7 bytes follow, and 7
  // where 11 do. In the last but one, the data item announces 9 bytes and has 1.
  const struct {
    const char *what;
    Bytes m;
    BOOLEAN ok;
    const char *data;
  } cases[] = {
      {"right, no data", msg(6, 0x11223344), TRUE, ""},
      {"right, data", msg(6, 0x11223344, {1, 2, 3}), TRUE, "010203"},
      {"wrong hash", msg(6, 0x11223345, {1, 2, 3}), FALSE, ""},
      {"other type", msg(0x80, 0x11223344), FALSE, ""},
      {"short", {6, 0, 7, 6, 0, 4, 0x11, 0x22, 0x33}, FALSE, ""},
      {"length past the bytes", {6, 0, 20, 6, 0, 4, 0x11, 0x22, 0x33, 0x44}, FALSE, ""},
      {"length short of the bytes", {6, 0, 7, 6, 0, 4, 0x11, 0x22, 0x33, 0x44, 7, 0, 1, 9}, FALSE, ""},
      {"hash item length 5", {6, 0, 7, 6, 0, 5, 0x11, 0x22, 0x33, 0x44}, FALSE, ""},
      {"data length past its item", {6, 0, 11, 6, 0, 4, 0x11, 0x22, 0x33, 0x44, 7, 0, 9, 1}, FALSE, ""},
      {"data of another tag", {6, 0, 11, 6, 0, 4, 0x11, 0x22, 0x33, 0x44, 8, 0, 1, 1}, FALSE, ""},
  };
  for (const auto &c : cases) {
    const UINT8 *p = nullptr;
    UINT16 n = 0;
    EXPECT_EQ(bta_busapp_parse_find_and_connect_msg(c.m.data(), UINT16(c.m.size()), 6, &p, &n), c.ok) << c.what;
    EXPECT_EQ(p != nullptr ? hex(p, n) : "", c.data) << c.what;
  }
  // Every prefix of a message with data, in a buffer of exactly its size.
  const Bytes full = msg(6, 0x11223344, Bytes(64, 0x5A));
  for (size_t len = 0; len < full.size(); ++len) {
    std::vector<UINT8> exact(full.begin(), full.begin() + long(len));
    const UINT8 *p = nullptr;
    UINT16 n = 0;
    EXPECT_FALSE(bta_busapp_parse_find_and_connect_msg(exact.data(), UINT16(len), 6, &p, &n)) << len;
  }
}

TEST(BusAppEir, WalkerFindsTheOwnHashOnlyInsideTheBlock) {
  bta_busapp_cb = tBTA_BUSAPP_CB{};
  bta_busapp_cb.hash = 0x11223344;
  // A block is two company bytes and then items of tag, length and value, with the hash least
  // significant byte first. The smallest match is 2 + 2 + 4 = 8 bytes, so 7 must fail. Items that
  // don't match are stepped over by their length, even one of length 0.
  const struct {
    const char *what;
    Bytes block;
    BOOLEAN match;
  } cases[] = {
      {"own item", {0xFF, 0xFF, 0, 4, 0x44, 0x33, 0x22, 0x11}, TRUE},
      {"after {1, 2}", {0xFF, 0xFF, 1, 2, 9, 9, 0, 4, 0x44, 0x33, 0x22, 0x11}, TRUE},
      {"after another hash", {0xFF, 0xFF, 0, 4, 1, 2, 3, 4, 0, 4, 0x44, 0x33, 0x22, 0x11}, TRUE},
      {"exactly 7 bytes", {0xFF, 0xFF, 0, 4, 0x44, 0x33, 0x22}, FALSE},
      {"other company", {0x0F, 0x00, 0, 4, 0x44, 0x33, 0x22, 0x11}, FALSE},
      {"other hash", {0xFF, 0xFF, 0, 4, 0x45, 0x33, 0x22, 0x11}, FALSE},
      {"tag 0 of length 5", {0xFF, 0xFF, 0, 5, 0x44, 0x33, 0x22, 0x11, 0}, FALSE},
      {"item past the block", {0xFF, 0xFF, 1, 9, 0, 4, 0x44, 0x33, 0x22, 0x11}, FALSE},
      {"hash cut by the block", {0xFF, 0xFF, 1, 0, 0, 4, 0x44, 0x33, 0x22}, FALSE},
  };
  for (const auto &c : cases) {
    std::vector<UINT8> exact = c.block;  // exactly sized: an over-read shows under the sanitizers
    EXPECT_EQ(bta_busapp_search_zelk_aware(exact.data(), UINT8(exact.size())), c.match) << c.what;
  }
}

TEST(BusAppRace, TheGreaterAddressConnectsAndEqualWaits) {
  // a and b differ in their last two bytes in opposite ways: 01 02 against 02 01. The fifth byte
  // decides for b; a comparison starting from the last byte would pick a.
  const BD_ADDR a = {0, 0x1B, 0xDC, 0x0F, 0x01, 0x02}, b = {0, 0x1B, 0xDC, 0x0F, 0x02, 0x01},
                c = {0x10, 0, 0, 0, 0, 0};
  EXPECT_FALSE(bta_busapp_local_wins(a, b));
  EXPECT_TRUE(bta_busapp_local_wins(b, a));
  EXPECT_TRUE(bta_busapp_local_wins(c, b)) << "most significant byte first";
  // With equal addresses neither side may claim the connection, or both would.
  EXPECT_FALSE(bta_busapp_local_wins(a, a)) << "equal waits";
}

// ---- The states

TEST_F(BusApp, RegisterTwiceAndOtherAppIdsAreRefused) {
  reg();
  rig_.on_btu([] {
    // A second registration is refused while the first stands, with or without a callback. The
    // hash check below shows that the refused name "x" didn't replace "photo-swap".
    EXPECT_EQ(BTA_BusAppRegister(4, cback, "x", "/x", 0), 1);
    EXPECT_EQ(BTA_BusAppRegister(4, nullptr, "x", "/x", 0), 1);
    EXPECT_EQ(BTA_BusAppEnableServer(4), 1);
    // 65 characters are refused although the application id is right. The same id with 2 bytes is
    // accepted further down, so the length is the reason.
    EXPECT_EQ(BTA_BusAppSetAppInfo(3, reinterpret_cast<const UINT8 *>("0123456789012345678901234567890123456789"
                                                                     "0123456789012345678901234"),
                                   65),
              1);
    EXPECT_EQ(BTA_BusAppSetAppInfo(4, reinterpret_cast<const UINT8 *>("ab"), 2), 1);
    EXPECT_EQ(BTA_BusAppSetAppInfo(3, reinterpret_cast<const UINT8 *>("ab"), 2), 0);
  });
  EXPECT_EQ(bta_busapp_cb.app_data_len, 2);
  EXPECT_EQ(bta_busapp_cb.hash, bta_busapp_get_hash("photo-swap"));
  rig_.on_btu([] { EXPECT_EQ(BTA_BusAppDeregister(3), 0); });
  EXPECT_EQ(bta_busapp_cb.state, BTA_BUSAPP_NONE_ST);
}

TEST_F(BusApp, ActiveConnectWithoutAPeerHandsBothModulesBackWithTheirSettings) {
  users();
  reg();
  // Registering and enabling leave records of their own; both are dropped so that the next check
  // sees the connect alone.
  take_calls();
  ops_.take();
  rig_.on_btu([] { BTA_BusAppActiveConnect(3, 10); });
  // Hex of the hash as it lies in memory. That equals the order in the inquiry response only where
  // the least significant byte is stored first.
  const std::string h = kit::hex(reinterpret_cast<const UINT8 *>(&bta_busapp_cb.hash), 4, "");  // little-endian host
  // The order is part of the check: pairing is relaxed and the channel is listening before the
  // hash is advertised and the search begins, so a peer that finds this device can connect at
  // once.
  EXPECT_EQ(take_calls(), (V{"just_works on", "open BUS id=51 server psm=0x5AE1 cfg=none sec=0 mode=1",
                             "eir_add 0 4 " + h, "search duration=7 dup=1"}));
  EXPECT_EQ(take_events(), V{"event 1"}) << "search start";
  EXPECT_EQ(bta_busapp_cb.state, BTA_BUSAPP_ACTIVE_SEARCH_ST);
  // The borrowed server takes any file under the application's name.
  EXPECT_EQ(bta_ops_cb.formats, BTA_OP_ANY_MASK);
  EXPECT_STREQ(bta_ops_cb.service_name, "photo-swap");
  // The search ends without a match, which ends the whole attempt and returns the exchange to its
  // registered state.
  rig_.on_btu([] { bta_busapp_search_cback(BTA_DM_INQ_CMPL_EVT, nullptr); });
  EXPECT_EQ(take_events(), V{"event 3"}) << "search complete";
  EXPECT_EQ(bta_busapp_cb.state, BTA_BUSAPP_REGISTERED_ST);
  const V back = take_calls();
  // Looked up anywhere in the list, since other calls may come with it; only the switch-off of
  // just-works is tied to the last place.
  EXPECT_NE(std::find(back.begin(), back.end(), "eir_remove 0 4 " + h), back.end());
  EXPECT_EQ(back.back(), "just_works off");
  EXPECT_EQ(bta_ops_cb.formats, 0x7F);
  EXPECT_STREQ(bta_ops_cb.service_name, "Object Push");
  // The callbacks are compared by address, together with the settings given in users(), to show
  // that each module is back with its own user.
  EXPECT_EQ(bta_ops_cb.p_cback, user_ops_cback);
  EXPECT_EQ(bta_opc_cb.p_cback, user_opc_cback);
  EXPECT_EQ(bta_opc_cb.single_op, TRUE);
  EXPECT_EQ(bta_busapp_cb.opc_state, 0);
  EXPECT_EQ(bta_busapp_cb.ops_state, 0);
}

// With no user of the object push modules (nothing enabled them through their API), the
// exchange's borrowed client and server still get their own OBEX events back through the
// task's router: before, the server's events found no handler and a peer's Connect went
// unanswered.
TEST_F(BusApp, BorrowedModulesWithoutUsersAreRouted) {
  // Takes away whatever registration the two modules have, and users() isn't called, so being
  // registered at the end can come only from the borrowing.
  rig_.on_btu([] {
    bta_sys_deregister(BTA_ID_OPS);
    bta_sys_deregister(BTA_ID_OPC);
  });
  reg();
  rig_.on_btu([] { BTA_BusAppActiveConnect(3, 10); });
  rig_.settle();
  EXPECT_EQ(bta_busapp_cb.state, BTA_BUSAPP_ACTIVE_SEARCH_ST);
  EXPECT_TRUE(bta_sys_cb.is_reg[BTA_ID_OPS]);
  EXPECT_TRUE(bta_sys_cb.is_reg[BTA_ID_OPC]);
}

// This side's address is the smaller: it waits 2 s for the peer, then connects itself.
TEST_F(BusApp, TheSmallerAddressWaitsThenConnectsAndExchangesTheHash) {
  users();
  reg();
  rig_.on_btu([] { BTA_BusAppSetAppInfo(3, reinterpret_cast<const UINT8 *>("\x01\x02"), 2); });
  rig_.on_btu([] { BTA_BusAppActiveConnect(3, 10); });
  take_calls();
  take_events();
  // The device found carries the own hash, so the search is stopped and the state moves on at
  // once, though no channel to the peer is opened yet.
  found(rem_addr, bta_busapp_cb.hash);
  EXPECT_EQ(bta_busapp_cb.state, BTA_BUSAPP_EXCHANGING_HASH_ST);
  EXPECT_TRUE(take_events().empty()) << "no connecting before the timer";
  // A tick is 100 ms: 19 make 1.9 s, just short of the wait, and 2 more make 2.1 s.
  rig_.tick(19);
  EXPECT_EQ(take_calls().size(), 2u) << "cancel and eir_remove only";
  rig_.tick(2);
  // The client channel takes handle 2, since the listening one opened by ActiveConnect has 1.
  EXPECT_EQ(take_calls(), V{"open BUS id=51 client 001BDC0F0203 psm=0x5AE1 cfg=none sec=0 mode=1"});
  EXPECT_EQ(take_events(), V{"peer4 beta 001BDC0F0203"});
  gap(2, GAP_EVT_CONN_OPENED);
  char req[64];
  // Length 0x0C is 7 for the hash item and 3 + 2 for the data item. Just-works is switched off
  // once the channel is open, before the request is written.
  snprintf(req, sizeof(req), "write 2 06000C060004%08X0700020102", bta_busapp_cb.hash);
  EXPECT_EQ(take_calls(), (V{"just_works off", req}));
  reads.push_back(msg(0x80, bta_busapp_cb.hash, {0xC0, 0xDE}));
  gap(2, GAP_EVT_CONN_DATA_AVAIL);
  EXPECT_EQ(take_events(), V{"app_data C0DE"});
  // The exchange channel is closed as soon as the right response is read. What follows goes over
  // the object push connection.
  EXPECT_EQ(take_calls(), V{"close 2"});
  EXPECT_EQ(bta_busapp_cb.state, BTA_BUSAPP_W4_CONN_ST);
  EXPECT_EQ(opc_.take(), V{"sdp_search 001BDC0F0203"}) << "the client connects to the peer";
}

TEST_F(BusApp, AWrongResponseFailsTheExchangeAndHandsBack) {
  users();
  reg();
  // 0x09 is above the peer's 0x02 in the same place, so no tick is needed before the client
  // channel exists.
  local[4] = 0x09;  // the greater: connects at once
  rig_.on_btu([] { BTA_BusAppActiveConnect(3, 10); });
  found(rem_addr, bta_busapp_cb.hash);
  // Put back here because the address is a global that SetUp doesn't reset; left at 0x09 it would
  // turn later tests into the connecting side. The comparison was already made in found().
  local[4] = 0x01;
  gap(2, GAP_EVT_CONN_OPENED);
  take_calls();
  take_events();
  // The right type and form with one bit of the hash flipped, so the refusal can come only from
  // the hash.
  reads.push_back(msg(0x80, bta_busapp_cb.hash ^ 1));
  gap(2, GAP_EVT_CONN_DATA_AVAIL);
  EXPECT_EQ(take_events(), V{"error 4"});
  EXPECT_EQ(bta_busapp_cb.state, BTA_BUSAPP_REGISTERED_ST);
  EXPECT_EQ(bta_ops_cb.formats, 0x7F) << "handed back";
}

// The listening side: bad requests get no answer; the right one is answered once.
TEST_F(BusApp, ListenerAnswersOnlyTheRightRequest) {
  users();
  reg();
  rig_.on_btu([] { BTA_BusAppEnableServer(3); });
  EXPECT_EQ(take_events(), V{"event 0"});
  gap(1, GAP_EVT_CONN_OPENED);
  // The listener had no inquiry result to take a name from, so the peer goes by the name read from
  // the device, not "beta".
  EXPECT_EQ(take_events(), V{"peer4 peer-phone 001BDC0F0203"});
  take_calls();
  // A wrong hash, a length past the bytes and a message cut after two bytes. None of them closes
  // the channel or changes the state, so the right request can still come over the same
  // connection.
  for (const Bytes &bad : {msg(6, bta_busapp_cb.hash ^ 0x100), Bytes{6, 0, 20, 6, 0, 4, 1, 2, 3, 4}, Bytes{6, 0}}) {
    reads.push_back(bad);
    gap(1, GAP_EVT_CONN_DATA_AVAIL);
    EXPECT_TRUE(take_calls().empty()) << "no answer";
    EXPECT_TRUE(take_events().empty()) << "no app data";
    EXPECT_EQ(bta_busapp_cb.state, BTA_BUSAPP_EXCHANGING_HASH_ST);
  }
  reads.push_back(msg(6, bta_busapp_cb.hash));
  gap(1, GAP_EVT_CONN_DATA_AVAIL);
  char rsp[40];
  // No application data was set on this side, so the response ends after the hash, with length 7.
  snprintf(rsp, sizeof(rsp), "write 1 800007060004%08X", bta_busapp_cb.hash);
  EXPECT_EQ(take_calls(), V{rsp});
  EXPECT_EQ(bta_busapp_cb.state, BTA_BUSAPP_W4_CONN_ST);
  EXPECT_EQ(opc_.take(), V{"sdp_search 001BDC0F0203"}) << "the listener's client connects to the peer too";
  // 120 s without the peer's connection: the exchange ends and is handed back.
  rig_.tick(1199);
  EXPECT_EQ(bta_busapp_cb.state, BTA_BUSAPP_W4_CONN_ST);
  rig_.tick(2);
  // The client is closed first; its search for the peer's server ends with the close.
  rig_.on_btu([] { bta_opc_sdp_cback(1); });
  rig_.settle();
  EXPECT_EQ(take_events(), V{"event 6"}) << "disconnected";
  EXPECT_EQ(bta_busapp_cb.state, BTA_BUSAPP_REGISTERED_ST);
  EXPECT_EQ(bta_ops_cb.p_cback, user_ops_cback);
  EXPECT_EQ(bta_opc_cb.p_cback, user_opc_cback);
}

TEST_F(BusApp, ListenerClosedBeforeTheHashReportsError4) {
  users();
  reg();
  rig_.on_btu([] { BTA_BusAppEnableServer(3); });
  gap(1, GAP_EVT_CONN_OPENED);
  take_events();
  // The channel goes before any request was read. That is a failed exchange, error 4, unlike the
  // end after a completed hash exchange, which is reported as "event 6".
  gap(1, GAP_EVT_CONN_CLOSED);
  EXPECT_EQ(take_events(), V{"error 4"});
  EXPECT_EQ(bta_busapp_cb.state, BTA_BUSAPP_REGISTERED_ST);
  EXPECT_EQ(bta_ops_cb.p_cback, user_ops_cback);
}

// The server window: pairing without the user only while it lasts.
TEST_F(BusApp, TheServerWindowEndsJustWorks) {
  reg();
  // 3000 ms replace the normal window, so 31 ticks (3.1 s) are enough to pass it. The value
  // outlives the test and is therefore set back on the last line.
  BTA_BusAppSetServerWindow(3000);
  rig_.on_btu([] { BTA_BusAppEnableServer(3); });
  // Taking the calls also empties the list, so the next check can expect the switch-off alone.
  EXPECT_EQ(take_calls()[0], "just_works on");
  rig_.tick(31);
  EXPECT_EQ(take_calls(), V{"just_works off"});
  EXPECT_EQ(bta_busapp_cb.state, BTA_BUSAPP_LISTEN_ST) << "still listening";
  BTA_BusAppSetServerWindow(BTA_BUSAPP_SERVER_WINDOW_MS);
}

// The borrowed server: a push connection of another device is closed; the peer's pushes go
// into the folder under their last component.
TEST_F(BusApp, OnlyThePeersPushesReachTheFolder) {
  reg();
  // The peer and the connected state are set by hand, which skips the search and the hash
  // exchange; the server is then enabled with the exchange's own callback.
  bta_busapp_cb.peer_known = TRUE;
  memcpy(bta_busapp_cb.peer_bd_addr, rem_addr, 6);
  bta_busapp_cb.state = BTA_BUSAPP_CONNECTED_ST;
  rig_.on_btu([] {
    bta_ops_internal_enable(0, BTA_OP_ANY_MASK, "photo-swap", bta_busapp_ops_cback, 1, 3, FALSE);
  });
  tBTA_OPS open{};
  memcpy(open.bd_addr, "\x00\x1B\xDC\x0F\x09\x09", 6);
  rig_.on_btu([&] { bta_busapp_ops_cback(BTA_OPS_OPEN_EVT, &open); });
  EXPECT_NE(bta_busapp_cb.ops_state, BTA_BUSAPP_OP_CONNECTED);
  tBTA_OPS acc{};
  // A writable array, because the loop below copies other names into it. Those are shorter, so
  // they fit, and p_name goes on pointing at it.
  char name[] = "../../x.jpg";
  acc.access.p_name = name;
  acc.access.oper = BTA_OP_OPER_PUSH;
  memcpy(acc.access.bd_addr, "\x00\x1B\xDC\x0F\x09\x09", 6);
  BT_HDR *p = nullptr;
  rig_.on_btu([&] {
    bta_busapp_ops_cback(BTA_OPS_ACCESS_EVT, &acc);
    // The answer is taken from the mailbox inside the same on_btu call, before the task can handle
    // it. The message then belongs to the test, which has to free it.
    p = static_cast<BT_HDR *>(GKI_read_mbox(p_bta_sys_cfg->mbox));
  });
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(bta_sys_body<tBTA_OPS_API_ACCESSRSP>(p)->access, BTA_OP_ACCESS_FORBID) << "another device's push";
  GKI_freebuf(p);
  memcpy(acc.access.bd_addr, rem_addr, 6);
  rig_.on_btu([&] {
    bta_busapp_ops_cback(BTA_OPS_ACCESS_EVT, &acc);
    p = static_cast<BT_HDR *>(GKI_read_mbox(p_bta_sys_cfg->mbox));
  });
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(bta_sys_body<tBTA_OPS_API_ACCESSRSP>(p)->access, BTA_OP_ACCESS_ALLOW);
  // The folders in "../../x.jpg" are dropped and the last component goes under the registered
  // folder, so a peer's name can't lead out of it.
  EXPECT_STREQ(bta_sys_body<tBTA_OPS_API_ACCESSRSP>(p)->name, "/data/swap/x.jpg");
  GKI_freebuf(p);
  // From the right peer, but with no usable last component: the two dot names stand for folders,
  // and "dir/" has nothing after its slash.
  for (const char *bad : {"..", ".", "dir/"}) {
    strcpy(name, bad);
    rig_.on_btu([&] {
      bta_busapp_ops_cback(BTA_OPS_ACCESS_EVT, &acc);
      p = static_cast<BT_HDR *>(GKI_read_mbox(p_bta_sys_cfg->mbox));
    });
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(bta_sys_body<tBTA_OPS_API_ACCESSRSP>(p)->access, BTA_OP_ACCESS_FORBID) << bad;
    GKI_freebuf(p);
  }
  // Goes back to the idle state, so that TearDown's disable doesn't try to end a connection that
  // was only written into the block.
  bta_busapp_cb.state = BTA_BUSAPP_REGISTERED_ST;
}

}  // namespace

namespace {

// The waiting side's late attempt fails because the peer connected meanwhile (and stopped
// listening): the exchange goes on over the acceptor instead of failing.
TEST_F(BusApp, ALateInitiatorThatFailsLeavesTheAcceptorToCarryTheExchange) {
  users();
  reg();
  rig_.on_btu([] { BTA_BusAppActiveConnect(3, 10); });
  found(rem_addr, bta_busapp_cb.hash);
  // 21 ticks are 2.1 s, past the 2 s wait, so the client channel with handle 2 has been opened
  // beside the listening one.
  rig_.tick(21);
  take_calls();
  take_events();
  gap(2, GAP_EVT_CONN_CLOSED);
  EXPECT_TRUE(take_events().empty()) << "no error";
  EXPECT_EQ(bta_busapp_cb.state, BTA_BUSAPP_EXCHANGING_HASH_ST);
  // The listening channel was kept when the initiator failed, so the peer's request can still be
  // read and answered over handle 1.
  gap(1, GAP_EVT_CONN_OPENED);
  reads.push_back(msg(6, bta_busapp_cb.hash));
  gap(1, GAP_EVT_CONN_DATA_AVAIL);
  char rsp[40];
  snprintf(rsp, sizeof(rsp), "write 1 800007060004%08X", bta_busapp_cb.hash);
  const V c = take_calls();
  // Only the last call is compared, as the failed attempt and the opening may have left others
  // before it.
  EXPECT_EQ(c.back(), rsp);
  EXPECT_EQ(bta_busapp_cb.state, BTA_BUSAPP_W4_CONN_ST);
  EXPECT_EQ(opc_.take(), V{"sdp_search 001BDC0F0203"});
}

}  // namespace
