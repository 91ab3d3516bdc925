// The picture-push glue over recorders of the app exchange and the real device-management
// tunnel methods (their neighbours faked): requests, events to bytes, the scan mode held
// for an exchange and given back at its end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "btapp_dm.h"
#include "btapp_fake.h"
#include "btapp_glue.h"
#include "btapp_vorpo.h"
#include "dtun_api.h"
#include "fw_pr_codec.h"
#include "kit_hex.h"
#include "vexif_msg.h"
#include "vexif_proto.h"

namespace {

using Bytes = std::vector<UINT8>;
using V = std::vector<std::string>;

// One message the glue sent up the tunnel. The bytes are copied out of the send op's pointer, so a
// test can still read them after the call has returned.
struct Sent {
  uint16_t id;
  Bytes params;
};
std::vector<Sent> sent;
// Answer of the register op. Zero lets the enable go on; a test puts an error here to have the
// registration refused, and SetUp puts zero back.
UINT8 reg_result = 0;
std::string folder_text = "/data/data/com.zelkor.bt.app.opp/";

// Writes into the same list as the faked neighbours, so one take() shows op calls and BTA_Dm calls
// in the order they really happened.
void rec(const std::string &s) { btapp_fake::fake->calls.push_back(s); }

// The entries are matched to tBTAPP_VORPO_OPS by position, so their order must follow that struct.
// The lambdas capture nothing, which lets them convert to plain function pointers; that is why
// their state sits at namespace scope. The scan mode recovery is the real function, so its effect
// shows up as a BTA_DmSetVisibility record.
const tBTAPP_VORPO_OPS kOps = {
    [] { return 0; },
    [](int *h, int sub, void (*)(int, uint16_t, uint8_t *, int)) {
      *h = 70 + sub;
      return 0;
    },
    [](int h, int sub, uint16_t id, const uint8_t *p, int len) {
      // The connect op handed out 70 plus the sub-channel, so this proves that the glue sends on
      // the handle it was given.
      EXPECT_EQ(h, 70 + SUB_VORPO);
      EXPECT_EQ(sub, SUB_VORPO);
      sent.push_back({id, Bytes(p, p + len)});
      // The id is printed byte by byte as it lies in memory: 0x1229 comes out as "2912" on a
      // little-endian host.
      rec("send " + kit::hex(reinterpret_cast<const uint8_t *>(&id), 2, ""));
      return 0;
    },
    [](UINT8 id, tBTA_BUSAPP_CBACK *cb, const char *name, const char *path, UINT8 sec) -> UINT8 {
      // The tests below call btapp_vorpo_cback directly. This check ties those calls to the
      // function that is really registered.
      EXPECT_EQ(cb, btapp_vorpo_cback);
      rec("register " + std::to_string(id) + " " + name + " " + path + " " + std::to_string(sec));
      return reg_result;
    },
    [](UINT8 id) -> UINT8 {
      rec("deregister " + std::to_string(id));
      return 0;
    },
    [](UINT8 id, const UINT8 *p, UINT16 n) -> UINT8 {
      rec("appinfo " + std::to_string(id) + " " + kit::hex(p, n, ""));
      return 0;
    },
    [](UINT8 id, UINT16 d) -> UINT8 {
      rec("connect " + std::to_string(id) + " " + std::to_string(d));
      return 0;
    },
    [](UINT8 id, UINT8 f, const char *p) -> UINT8 {
      rec("sendobj " + std::to_string(id) + " " + std::to_string(f) + " " + p);
      return 0;
    },
    [](UINT8 d, UINT8 c) { rec("vis " + std::to_string(d) + " " + std::to_string(c)); },
    [](UINT8 m) { rec("switch " + std::to_string(m)); },
    btapp_dm_RecoverScanMode,
    [](char *out, size_t cap) { snprintf(out, cap, "%s", folder_text.c_str()); },
};

// The tunnel's ids as the recorder prints them (little-endian hex).
const std::string kFinished = "send 2912", kStarted = "send 2712", kConnected = "send 2812";

class Vorpo : public ::testing::Test {
 protected:
  // The ops go in before the init, so whatever the init calls lands in the recorder, and the final
  // take() drops it. Scan mode 1 is the starting value that the end-of-exchange test expects to
  // come back as "0 1".
  void SetUp() override {
    btapp_vorpo_set_ops(&kOps);
    btapp_vorpo_init();
    reg_result = 0;
    folder_text = "/data/data/com.zelkor.bt.app.opp/";
    btapp_dm_discovery_in_progress = 0;
    btapp_curr_set_mode = 1;
    sent.clear();
    fake_.take();
  }
  // The ops pointer and the discovery state are globals that outlive the fixture, so both are put
  // back for the next test.
  void TearDown() override {
    btapp_vorpo_set_ops(nullptr);
    btapp_dm_discovery_in_progress = 0;
  }
  // An empty parameter list is passed as a null pointer with length 0, which makes the "no bytes"
  // case also a null-pointer case.
  void req(uint16_t id, Bytes p = {}) {
    btapp_vorpo_on_rx_ctrl(5, id, p.empty() ? nullptr : p.data(), static_cast<int>(p.size()));
  }
  // Gives an empty list both when nothing was sent and when the message had no parameters; check
  // the id in sent as well where that matters.
  Bytes last() { return sent.empty() ? Bytes{} : sent.back().params; }
  btapp_fake::Fake fake_;
};

TEST_F(Vorpo, EnableRegistersAndHoldsTheScanMode) {
  req(VEXIF_VORPO_ENABLE_REQ);
  EXPECT_EQ(fake_.take(), (V{"register 31 com.zelkor.btvorpo /data/data/com.zelkor.bt.app.opp/ 0", "vis 2 1",
                             "appinfo 31 42005400200056006F00720070006F00", "connect 31 30"}));
  EXPECT_EQ(btapp_dm_discovery_in_progress, BTAPP_VORPO_DISC_STATE);
  // A mode asked meanwhile is recorded, not applied, and re-applied at the end.
  btapp_fake::call(DTUN_METHOD_DM_SET_MODE, {0});
  // Of the two modes asked during the exchange the later one counts: mode 2 comes back as
  // "BTA_DmSetVisibility 2 1" on disable.
  btapp_fake::call(DTUN_METHOD_DM_SET_MODE, {2});
  EXPECT_EQ(fake_.take(), V{});
  req(VEXIF_VORPO_DISABLE_REQ);
  EXPECT_EQ(fake_.take(), (V{"BTA_DmSetVisibility 2 1", "deregister 31", "switch 0", kFinished}));
  EXPECT_EQ(btapp_dm_discovery_in_progress, 0);
  // With the state back at 0 the same request goes straight through, which shows that the hold has
  // ended.
  btapp_fake::call(DTUN_METHOD_DM_SET_MODE, {0});
  EXPECT_EQ(fake_.take(), V{"BTA_DmSetVisibility 0 0"});
}

TEST_F(Vorpo, ARefusedRegistrationChangesNothing) {
  reg_result = BTA_BUSAPP_NO_RESOURCE;
  btapp_dm_discovery_in_progress = 1;
  req(VEXIF_VORPO_ENABLE_REQ);
  // The one record is the register call itself; visibility, application info and connect must not
  // follow a refusal.
  EXPECT_EQ(fake_.take().size(), 1u);
  // The value 1 was set before the request, so this catches both a hold taken too early and a
  // reset to 0.
  EXPECT_EQ(btapp_dm_discovery_in_progress, 1);
}

TEST_F(Vorpo, EndsOfAnExchangeRestoreTheMode) {
  struct Case {
    tBTA_BUSAPP_EVT event;
    V after;
  } cases[] = {
      {BTA_BUSAPP_SEARCH_COMP_EVT, {"BTA_DmSetVisibility 0 1", kFinished, "deregister 31"}},
      {BTA_BUSAPP_DISCONNECTED_EVT, {"BTA_DmSetVisibility 0 1", kFinished, "deregister 31", "switch 0"}},
      {BTA_BUSAPP_ERROR_EVT, {"BTA_DmSetVisibility 0 1", kFinished, "deregister 31", "switch 0"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.event));
    // Each case needs a fresh enable, because the event before it has already ended the exchange
    // and released the scan mode.
    req(VEXIF_VORPO_ENABLE_REQ);
    fake_.take();
    // These three events are handled without their data, so a null pointer must be accepted here.
    btapp_vorpo_cback(c.event, nullptr);
    EXPECT_EQ(fake_.take(), c.after);
    EXPECT_EQ(btapp_dm_discovery_in_progress, 0);
  }
  // A discovery that took the state since is left alone.
  btapp_dm_discovery_in_progress = 2;
  btapp_vorpo_cback(BTA_BUSAPP_SEARCH_COMP_EVT, nullptr);
  EXPECT_EQ(btapp_dm_discovery_in_progress, 2);
}

TEST_F(Vorpo, EventsToBytes) {
  tBTA_BUSAPP d{};
  btapp_vorpo_cback(BTA_BUSAPP_SEARCH_START_EVT, &d);
  EXPECT_EQ(sent.back().id, VEXIF_VORPO_SEARCH_STARTED_EVT);
  EXPECT_EQ(last(), Bytes{});

  std::memcpy(d.peer.bd_addr, "\x00\x1B\xDC\x0F\x12\x34", 6);
  std::memset(d.peer.name, 'n', sizeof d.peer.name);  // a full name without its NUL
  fake_.take();
  btapp_vorpo_cback(BTA_BUSAPP_CONNECTED_EVT, &d);
  EXPECT_EQ(fake_.take(), (V{kConnected, "switch 1"}));
  fw_vorpo_connected c;
  ASSERT_TRUE(fw_vorpo_dec_connected(last().data(), last().size(), &c));
  EXPECT_EQ(kit::hex(c.addr, 6), "00 1B DC 0F 12 34");
  // The address takes 6 bytes and the name 247, so the closing NUL is at index 253 even though the
  // source name had none.
  EXPECT_EQ(c.name, std::string(247, 'n'));
  EXPECT_EQ(last()[253], 0);

  d = {};
  // 204800 is 0x32000, sent least significant byte first as 00 20 03 00 from index 4; 0x1234
  // becomes 34 12 at index 0.
  d.prog = {204800, 0x1234, 0};
  btapp_vorpo_cback(BTA_BUSAPP_CL_PROGRESS_EVT, &d);
  Bytes want(266, 0);
  want[0] = 0x34;
  want[1] = 0x12;
  want[4] = 0x00;
  want[5] = 0x20;
  want[6] = 0x03;
  EXPECT_EQ(sent.back().id, VEXIF_VORPO_TXRX_STATUS_EVT);
  EXPECT_EQ(last(), want);
  btapp_vorpo_cback(BTA_BUSAPP_SR_PROGRESS_EVT, &d);
  // The server's progress differs from the client's in the kind byte at index 8 alone.
  want[8] = 1;
  EXPECT_EQ(last(), want);

  struct Short {
    tBTA_BUSAPP_EVT event;
    UINT8 value;
    const char *bytes;
  } shorts[] = {
      {BTA_BUSAPP_SENT_EVT, 3, "00 00 00 00 00 00 00 00 02 03 00"},
      {BTA_BUSAPP_CL_MOVE_CH_EVT, 6, "00 00 00 00 00 00 00 00 04 06 00"},
      {BTA_BUSAPP_SR_MOVE_CH_EVT, 0, "00 00 00 00 00 00 00 00 05 00 00"},
  };
  // These messages stop after 11 bytes: eight zero bytes, the kind, the value and one zero byte,
  // with no path area behind them.
  for (const Short &s : shorts) {
    d = {};
    if (s.event == BTA_BUSAPP_SENT_EVT)
      d.obj.status = s.value;
    else
      d.move_ch = s.value;
    btapp_vorpo_cback(s.event, &d);
    EXPECT_EQ(kit::hex(last()), s.bytes);
  }
  // Emptied first, so that an unknown event which sent something could not hide behind the earlier
  // messages.
  sent.clear();
  btapp_vorpo_cback(99, &d);
  EXPECT_TRUE(sent.empty());
}

TEST_F(Vorpo, AReceivedObjectNamesItsPathInTheExchangeFolder) {
  struct Case {
    std::string folder, name, path;
  } cases[] = {
      {"/data/opp/", "pic.jpg", "/data/opp/pic.jpg"},
      {"/data/opp", "pic.jpg", "/data/opp/pic.jpg"},  // a "/" put between
      {"/" + std::string(300, 'f') + "/", "pic.jpg", ("/" + std::string(300, 'f')).substr(0, 254)},
      {"/" + std::string(240, 'f'), std::string(63, 'x'), ("/" + std::string(240, 'f') + "/" + std::string(63, 'x')).substr(0, 254)},
  };
  // The message has 266 bytes and its path starts at index 11, leaving 255 bytes: at most 254
  // characters and a NUL. The last case would need 1 + 240 + 1 + 63 = 305 characters and is cut to
  // 254.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    folder_text = c.folder;
    tBTA_BUSAPP d{};
    // Copies no terminator; the zeroed structure supplies it when the name is shorter than the
    // field.
    std::memcpy(d.obj.name, c.name.data(), std::min(c.name.size(), sizeof d.obj.name));
    d.obj.status = 0;
    btapp_vorpo_cback(BTA_BUSAPP_RECEIVED_EVT, &d);
    ASSERT_EQ(last().size(), 266u);
    fw_vorpo_status s;
    ASSERT_TRUE(fw_vorpo_dec_status(last().data(), last().size(), &s));
    EXPECT_EQ(s.kind, 3);
    EXPECT_EQ(s.path, c.path);
    EXPECT_EQ(last()[265], 0);
  }
}

TEST_F(Vorpo, SendRequestsNeedATerminatedPath) {
  const std::string p = "/sdcard/DCIM/a.jpg";
  Bytes ok(p.begin(), p.end());
  ok.push_back(0);
  req(VEXIF_VORPO_SEND_REQ, ok);
  EXPECT_EQ(fake_.take(), V{"sendobj 31 255 " + p});
  struct Case {
    const char *what;
    Bytes params;
  } cases[] = {
      {"no bytes", {}},
      {"unterminated", Bytes(p.begin(), p.end())},
      {"empty path", {0}},
      {"longer than a path", Bytes(600, 'a')},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    req(VEXIF_VORPO_SEND_REQ, c.params);
    EXPECT_EQ(fake_.take(), V{});
  }
  // This path does end in a NUL, so it is the length of 600 that must stop it, not the missing
  // terminator tested above.
  Bytes long_path(600, 'a');
  long_path.push_back(0);
  req(VEXIF_VORPO_SEND_REQ, long_path);
  // A request id without an action must pass silently; the check below covers it together with the
  // long path.
  req(0x11BF);
  EXPECT_EQ(fake_.take(), V{});
}

}  // namespace
