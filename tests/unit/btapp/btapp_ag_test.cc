// The audio-gateway glue over recorders of the module, the socket server and the tunnel, with
// the APPL task stepped: connections requested and incoming, the dual hands-free signals,
// AT text both ways, SCO, loopback and the audio routing.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bta_ag_co.h"
#include "btapp_ag.h"
#include "btapp_fake.h"
#include "kit_hex.h"
#include "vex_cfg.h"
#include "vexif_api.h"

namespace {

using Bytes = std::vector<UINT8>;
using V = std::vector<std::string>;

// What the glue did, in the order it did it. Byte blocks and text are copied here, so an
// expectation can look at them after the glue has released its own buffers.
struct Rec {
  V calls;
  struct Msg {
    int sub;
    uint16_t id;
    Bytes params;
  };
  std::vector<Msg> msgs;
  // The handle tells which path the text took: 55 is the one the tests announce themselves, 77 the
  // one connect_datapath hands out.
  std::vector<std::pair<int, std::string>> data;  // data handle, text
  std::vector<std::string> rx;                     // pieces given to the module
  std::vector<std::pair<uint16_t, Bytes>> sigs;
  std::vector<std::pair<uint16_t, Bytes>> vsc;
  std::map<std::string, std::string> props;
  // Input, not a record: the answer the glue gets when it asks whether audio is still being
  // opened.
  BOOLEAN opening = FALSE;
  // Kept so that a test can run a command's completion by hand; nothing here calls it by itself.
  tBTM_VSC_CMPL_CB *last_cb = nullptr;
};
// The lambdas below must convert to plain function pointers and so can capture nothing; they reach
// the current test's recorder through this pointer. It has to be set before the glue makes its
// first call.
Rec *rec = nullptr;

std::string s(int v) { return std::to_string(v); }
std::string addr(const BD_ADDR a) { return kit::hex(a, 6, ""); }

// The table is filled by position, so the order must follow the fields of tBTAPP_AG_OPS. Several
// entries share a signature, for instance those taking a single UINT16, and swapping two of them
// would still compile.
const tBTAPP_AG_OPS kOps = {
    [](int *h, int sub, void (*)(int, uint8_t *, int), void (*)(int, uint16_t, uint8_t *, int)) {
      *h = sub;
      rec->calls.push_back("register " + s(sub));
      return 0;
    },
    [](int, int sub, uint16_t id, const uint8_t *p, int len) {
      rec->msgs.push_back({sub, id, Bytes(p, p + len)});
      return 0;
    },
    [](int dhdl, const uint8_t *b, int len) {
      rec->data.emplace_back(dhdl, std::string(reinterpret_cast<const char *>(b), len));
      return 0;
    },
    [](int, int *dhdl, int sub, int port) {
      *dhdl = 77;
      rec->calls.push_back("connect_datapath " + s(sub) + " " + s(port));
      return 0;
    },
    [](int, int sub, int port) {
      rec->calls.push_back("listener " + s(sub) + " " + s(port));
      return 0;
    },
    [](int dhdl) {
      rec->calls.push_back("disconnect_datapath " + s(dhdl));
      return 0;
    },
    [](const tDTUN_MSG *m) {
      rec->sigs.emplace_back(m->id, Bytes(m->params, m->params + m->len));
      return 0;
    },
    [](UINT8 mode, tBTA_AG_CBACK *) { rec->calls.push_back("AgEnable " + s(mode)); },
    [] { rec->calls.push_back("AgDisable"); },
    [](UINT32 svc, UINT8 sec, tBTA_AG_FEAT f, const char *n[2], UINT8 app) {
      char b[120];
      std::snprintf(b, sizeof(b), "AgRegister 0x%x 0x%x 0x%x %s/%s %d", svc, sec, f, n[0], n[1], app);
      rec->calls.push_back(b);
    },
    [](UINT16 h) { rec->calls.push_back("AgDeregister " + s(h)); },
    [](UINT16 h, const BD_ADDR a, UINT8 sec, UINT32 svc) {
      rec->calls.push_back("AgOpen " + s(h) + " " + addr(a) + " " + s(sec) + " " + s(svc));
    },
    [](UINT16 h) { rec->calls.push_back("AgClose " + s(h)); },
    [](UINT16 h) { rec->calls.push_back("AgAudioOpen " + s(h)); },
    [](UINT16 h) { rec->calls.push_back("AgAudioClose " + s(h)); },
    [](UINT16 h, tBTA_AG_RES r, const tBTA_AG_RES_DATA *d) {
      // Both fields are written whatever the result code is, so an expected string has four
      // numbers: handle, result, num, state.
      rec->calls.push_back("AgResult " + s(h) + " " + s(r) + " " + s(d->num) + " " + s(d->state));
    },
    [](UINT16, const char *p, UINT16 n) { rec->rx.emplace_back(p, n); },
    [](UINT16 h) { rec->calls.push_back("slc_ready " + s(h)); },
    [](UINT16) { return rec->opening; },
    [](UINT8 d, UINT8 c) { rec->calls.push_back("visibility " + s(d) + " " + s(c)); },
    [](uint16_t op, uint8_t len, uint8_t *p, tBTM_VSC_CMPL_CB *cb) -> tBTM_STATUS {
      rec->vsc.emplace_back(op, Bytes(p, p + len));
      rec->last_cb = cb;
      return 1;
    },
    [](UINT16 v) -> tBTM_STATUS {
      rec->calls.push_back("voice " + s(v));
      return 1;
    },
    [](const BD_ADDR a, UINT16 t) -> BOOLEAN {
      rec->calls.push_back("idle " + addr(a) + " " + s(t));
      return TRUE;
    },
    [](const BD_ADDR a) { rec->calls.push_back("pm_active " + addr(a)); },
    [](UINT8 up) { rec->calls.push_back("sco_status " + s(up)); },
    [](BT_HDR *p) { GKI_send_msg(GKI_TASK_APPL, TASK_MBOX_0, p); },
    [](const char *name, char *buf, const char *def) {
      // A property the test has not set yields the caller's default, which must therefore be a
      // real string. The copy is cut to 91 characters and a terminator, and the length returned is
      // that of the cut text.
      auto it = rec->props.find(name);
      std::snprintf(buf, 92, "%s", it != rec->props.end() ? it->second.c_str() : def);
      return static_cast<int>(std::strlen(buf));
    },
};

// The two peers differ in the last byte alone, 07 against 08, so a reversed address shows the
// difference in its first byte.
const BD_ADDR kB = {0x00, 0x1B, 0xDC, 0x0F, 0x42, 0x07};
const BD_ADDR kC = {0x00, 0x1B, 0xDC, 0x0F, 0x42, 0x08};
// Most framework requests carry the address last byte first. rev(kB, u16(30)) gives 07 42 0F DC 1B
// 00 followed by 1E 00, eight bytes in all.
Bytes rev(const BD_ADDR a, Bytes tail = {}) {
  Bytes b;
  for (int i = 5; i >= 0; --i) b.push_back(a[i]);
  for (UINT8 t : tail) b.push_back(t);
  return b;
}
// Low byte first: 30 becomes 1E 00. Bits above the sixteenth are lost.
Bytes u16(int v) { return {static_cast<UINT8>(v), static_cast<UINT8>(v >> 8)}; }
Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Starts each test with the gateway enabled and app 0 registered under handle kH0. Module events
// go straight into the callback, framework messages straight into the receive functions, and work
// that the glue posts runs when fake_.appl() steps the task.
class Ag : public ::testing::Test {
 protected:
  // The recorder comes first because btapp_ag_enable already calls through the table. The posted
  // events are run before clear(), so a test does not see the calls of the start-up.
  void SetUp() override {
    rec = &r_;
    btapp_ag_set_ops(&kOps);
    btapp_ag_enable();
    ev_hdr(BTA_AG_ENABLE_EVT, 0, 0);
    ev_hdr(BTA_AG_REGISTER_EVT, kH0, 0);
    fake_.appl();
    clear();
  }
  // The queue is drained before the pools are checked, or a message still waiting would count as a
  // leak. The loopback flag is held by the glue and would otherwise carry over into the next test.
  void TearDown() override {
    fake_.appl();
    EXPECT_TRUE(fake_.pools_as_found()) << "every posted message was freed";
    btapp_ag_set_ops(nullptr);
    btui_ag_setloopback(FALSE, nullptr);
    rec = nullptr;
  }
  // Leaves props, opening and last_cb as they are, so a test may set its conditions first and
  // clear afterwards.
  void clear() {
    r_.calls.clear();
    r_.msgs.clear();
    r_.data.clear();
    r_.rx.clear();
    r_.sigs.clear();
    r_.vsc.clear();
  }
  // Hands over the calls and leaves the list empty, so each expectation covers just what happened
  // since the previous take() or clear().
  V take() {
    V v;
    v.swap(r_.calls);
    return v;
  }
  // Messages sent on a subsystem as "id: hex".
  V msgs() {
    V v;
    // The id is printed low byte first, so 0x1006 reads "06 10". A message without parameters ends
    // at the colon, as in "SCO 06 10:".
    for (auto &m : r_.msgs) v.push_back((m.sub == SUB_SCO ? "SCO " : "AG ") + kit::hex(u16(m.id)) + ":" +
                                        (m.params.empty() ? "" : " " + kit::hex(m.params)));
    r_.msgs.clear();
    return v;
  }
  // Does not step the task. A caller can thus queue several events, or look at what the callback
  // changed by itself, before calling fake_.appl().
  void ev_hdr(tBTA_AG_EVT e, UINT16 h, UINT8 app) {
    tBTA_AG d{};
    d.hdr.handle = h;
    d.hdr.app_id = app;
    btui_ag_cback(e, &d);
  }
  // Both outcomes of an open come through here; a status other than the default 0 reports a failed
  // one.
  void open(UINT16 h, UINT8 app, const BD_ADDR a, UINT8 svc, UINT8 status = 0) {
    tBTA_AG d{};
    d.open.hdr.handle = h;
    d.open.hdr.app_id = app;
    std::memcpy(d.open.bd_addr, a, 6);
    d.open.service_id = svc;
    d.open.status = status;
    btui_ag_cback(BTA_AG_OPEN_EVT, &d);
    fake_.appl();
  }
  void closed(UINT16 h, UINT8 app) {
    ev_hdr(BTA_AG_CLOSE_EVT, h, app);
    fake_.appl();
  }
  // Takes the bytes by value because the receive function wants a writable pointer. The glue runs
  // inside this call, so answers it gives directly need no step of the task.
  void ctrl(uint16_t id, Bytes p) { btapp_ag_on_rx_ctrl(SUB_AG, id, p.data(), static_cast<int>(p.size())); }
  void sco(uint16_t id, Bytes p) { btapp_ag_on_rx_sco_ctrl(SUB_SCO, id, p.data(), static_cast<int>(p.size())); }
  // The framework's notice that the data channel for this port is there under the handle dhdl.
  // Text queued for the connection is sent at this point.
  void data_chan(int port, int dhdl) {
    UINT8 e[VEXIF_DATA_EVT_LEN];
    vexif_build_data_evt(e, static_cast<uint16_t>(port), dhdl);
    btapp_ag_on_rx_ctrl(SUB_AG, VEXIF_DATA_CHAN_IND, e, sizeof(e));
  }
  // Text from the peer on its way to the framework. It passes through the task's mailbox, hence
  // the step before returning.
  void at(UINT16 h, const std::string &t) {
    bta_ag_co_tx_write(h, reinterpret_cast<UINT8 *>(const_cast<char *>(t.data())), static_cast<UINT16>(t.size()));
    fake_.appl();
  }
  // The framework's connect request for B on channel 30 and the module's open.
  void connected() {
    // The data channel is still missing afterwards; a test that exchanges text must call
    // data_chan() as well.
    ctrl(VEXIF_CONNECT_REQ, rev(kB, u16(30)));
    open(kH0, 0, kB, BTA_HFP_SERVICE_ID);
    clear();
  }
  static constexpr UINT16 kH0 = 1, kH1 = 2;
  btapp_fake::Fake fake_;
  Rec r_;
};

// Does without the fixture, which has already registered a gateway. Here no register event is
// delivered, so the glue holds no handle when it is disabled. The feature masks differ in the
// lowest bit, 0x101e7 with three-way calling and 0x101e6 without; the service mask 0x60 is the 96
// seen in AgOpen.
TEST(AgEnable, RegistersSubsystemsAndTheGateway) {
  btapp_fake::Fake fake;
  Rec r;
  rec = &r;
  btapp_ag_set_ops(&kOps);
  for (UINT8 three_way : {0, 1}) {
    zor_appl_cfg.three_way_calling = three_way;
    btapp_ag_enable();
    const V want = {"register 3", "register 7", "AgEnable 1",
                    three_way ? "AgRegister 0x60 0x36 0x101e7 Headset Gateway/Handsfree Gateway 0"
                              : "AgRegister 0x60 0x36 0x101e6 Headset Gateway/Handsfree Gateway 0"};
    EXPECT_EQ(r.calls, want);
    r.calls.clear();
  }
  // The configuration is global and outlives the test, so the setting is put back.
  zor_appl_cfg.three_way_calling = 0;
  btapp_ag_disable();
  EXPECT_EQ(r.calls, V{"AgDisable"}) << "no gateway registered: nothing to deregister";
  btapp_ag_set_ops(nullptr);
  rec = nullptr;
}

// Follows one requested connection through its steps: open, listener and status answer, data
// channel, service level. The four status bytes are zero for success; the failure tests expect 03
// in the first.
TEST_F(Ag, RequestedConnectionQueuesPeerTextUntilTheDataChannel) {
  ctrl(VEXIF_CONNECT_REQ, rev(kB, u16(30)));
  EXPECT_EQ(take(), V{"AgOpen 1 001BDC0F4207 0 96"}) << "address back in display order";
  open(kH0, 0, kB, BTA_HFP_SERVICE_ID);
  EXPECT_EQ(take(), (V{"sco_status 0", "listener 3 30"}));
  EXPECT_EQ(msgs(), V{"AG 06 10: 00 00 00 00"});
  EXPECT_TRUE(btapp_ag_service_connected(kB, BTA_HFP_SERVICE_ID));
  EXPECT_FALSE(btapp_ag_service_connected(kB, BTA_HSP_SERVICE_ID));
  at(kH0, "AT+BRSF=127\r");
  at(kH0, "AT+CIND=?\r");
  EXPECT_TRUE(r_.data.empty()) << "queued";
  // Both waiting lines must leave first and in order; the line written after this goes straight
  // out on 55.
  data_chan(30, 55);
  at(kH0, "AT+CMER=3,0,0,1\r");
  using D = std::vector<std::pair<int, std::string>>;
  EXPECT_EQ(r_.data, (D{{55, "AT+BRSF=127\r"}, {55, "AT+CIND=?\r"}, {55, "AT+CMER=3,0,0,1\r"}}));
  ctrl(VEXIF_NOTIFY_SLC_ESTABLISHED, rev(kB));
  EXPECT_EQ(take(), V{"slc_ready 1"});
  EXPECT_TRUE(r_.sigs.empty()) << "one connection: no dual hands-free signal";
}

// Pieces given to the module hold at most 1703 bytes and end after the last line feed within that
// limit, or at the limit if there is none. 4000 bytes without a line feed give 1703 + 1703 + 594.
TEST_F(Ag, FrameworkTextIsSplitAtLineFeeds) {
  connected();
  data_chan(30, 55);
  struct Case {
    const char *name;
    std::string text;
    std::vector<size_t> pieces;
  };
  std::string lf1703(4000, 'A');
  // Index 1702 is byte 1703, so the line feed is the last byte that still fits and the sizes equal
  // those of the text without one.
  lf1703[1702] = '\n';
  std::string lines;
  while (lines.size() < 4000) lines += "\r\n+CIEV: 2,1\r\n";
  // A line is 14 bytes, and 121 of them make 1694. The next line's leading CR LF also fits, so the
  // first cut falls after byte 1696, not at 1703.
  lines.resize(4000);
  std::vector<size_t> line_pieces;
  for (int n : btapp_ag_split(reinterpret_cast<const UINT8 *>(lines.data()), 4000)) line_pieces.push_back(n);
  const std::vector<Case> cases = {
      {"no line feed", std::string(4000, 'A'), {1703, 1703, 594}},
      {"line feed at byte 1703", lf1703, {1703, 1703, 594}},
      {"exactly 1703", std::string(1703, 'A'), {1703}},
      {"1704", std::string(1704, 'A'), {1703, 1}},
      {"short", "\r\nOK\r\n", {6}},
  };
  std::string lf100(2000, 'A');
  // Cut after byte 100, which leaves 1900 bytes with no line feed: 1703 and then 197, three pieces
  // in total.
  lf100[99] = '\n';
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    r_.rx.clear();
    btapp_ag_on_rx_data(55, reinterpret_cast<uint8_t *>(const_cast<char *>(c.text.data())),
                        static_cast<int>(c.text.size()));
    std::vector<size_t> got;
    std::string all;
    for (auto &p : r_.rx) {
      got.push_back(p.size());
      all += p;
    }
    EXPECT_EQ(got, c.pieces);
    EXPECT_EQ(all, c.text);
  }
  r_.rx.clear();
  btapp_ag_on_rx_data(55, reinterpret_cast<uint8_t *>(lf100.data()), 2000);
  ASSERT_EQ(r_.rx.size(), 3u);
  EXPECT_EQ(r_.rx[0].size(), 100u) << "the last line feed within the first 1703 bytes";
  EXPECT_EQ(r_.rx[1].size(), 1703u);
  r_.rx.clear();
  btapp_ag_on_rx_data(55, reinterpret_cast<uint8_t *>(lines.data()), 4000);
  std::string all;
  for (auto &p : r_.rx) {
    EXPECT_LE(p.size(), 1703u);
    // The last piece is exempt, since the text was cut to 4000 bytes in the middle of a line.
    if (&p != &r_.rx.back()) {
      EXPECT_EQ(p.back(), '\n');
    }
    all += p;
  }
  EXPECT_EQ(all, lines);
  EXPECT_GE(r_.rx.size(), 3u);
  r_.rx.clear();
  btapp_ag_on_rx_data(99, reinterpret_cast<uint8_t *>(lines.data()), 10);
  EXPECT_TRUE(r_.rx.empty()) << "a data channel of no connection";
}

TEST_F(Ag, FailedAndMismatchedOpens) {
  ctrl(VEXIF_CONNECT_REQ, rev(kB, u16(30)));
  open(kH0, 0, kB, BTA_HFP_SERVICE_ID, BTA_AG_FAIL_SDP);
  EXPECT_EQ(msgs(), V{"AG 06 10: 03 00 00 00"});
  EXPECT_FALSE(btapp_ag_service_connected(kB, BTA_HFP_SERVICE_ID));
  take();
  // The same request again must reach AgOpen on handle 1. An entry still held by the failed
  // attempt would change the outcome.
  ctrl(VEXIF_CONNECT_REQ, rev(kB, u16(30)));
  EXPECT_EQ(take(), V{"AgOpen 1 001BDC0F4207 0 96"}) << "the entry was let go";
  // A hands-free open for a request on the headset channel: cancelled, then incoming.
  open(kH0, 0, kB, BTA_HFP_SERVICE_ID, BTA_AG_FAIL_RFCOMM);
  // Without this listener the hands-free open below would have nowhere to go and would be closed,
  // not reported as incoming on channel 30.
  ctrl(VEXIF_LISTEN_REQ, u16(30));
  ctrl(VEXIF_CONNECT_REQ, rev(kB, u16(8)));
  clear();
  open(kH0, 0, kB, BTA_HFP_SERVICE_ID);
  EXPECT_EQ(msgs(), (V{"AG 06 10: 03 00 00 00", "AG 07 10: 07 42 0F DC 1B 00 1E 00"}));
}

// Two entries are all there is, so a third request has to displace something. What happens depends
// on whether the first entry is open or still waiting.
TEST_F(Ag, ConnectRequestOnATakenEntry) {
  ev_hdr(BTA_AG_REGISTER_EVT, kH1, 1);
  // Both entries taken: app 0 open, app 1 still opening.
  connected();
  ctrl(VEXIF_CONNECT_REQ, rev(kC, u16(31)));
  EXPECT_EQ(take(), V{"AgOpen 2 001BDC0F4208 0 96"}) << "the second entry";
  // No AgOpen follows in this case: the open connection gets its close, and the framework is
  // answered with status 03.
  ctrl(VEXIF_CONNECT_REQ, rev(kC, u16(30)));
  EXPECT_EQ(take(), V{"AgClose 1"}) << "the open connection is closed first";
  EXPECT_EQ(msgs(), V{"AG 06 10: 03 00 00 00"});

  // Not open: the waiting request is dropped for the new one.
  closed(kH0, 0);
  // This entry never got as far as open; the close event frees it all the same.
  closed(kH1, 1);
  ctrl(VEXIF_CONNECT_REQ, rev(kB, u16(30)));
  ctrl(VEXIF_CONNECT_REQ, rev(kC, u16(30)));
  take();
  // With both entries waiting, the new request lands on the first one, and AgOpen is called at
  // once with no AgClose before it.
  ctrl(VEXIF_CONNECT_REQ, rev(kB, u16(31)));
  EXPECT_EQ(take(), V{"AgOpen 1 001BDC0F4207 0 96"});
  msgs();
  // Too short for address and channel.
  ctrl(VEXIF_CONNECT_REQ, {1, 2, 3});
  EXPECT_EQ(msgs(), V{"AG 06 10: 03 00 00 00"});
}

// Without a register event there is no handle to open with. The framework must still get its
// answer, status 03, or it would wait for one.
TEST(AgUnregistered, ConnectRequestFails) {
  btapp_fake::Fake fake;
  Rec r;
  rec = &r;
  btapp_ag_set_ops(&kOps);
  btapp_ag_enable();
  Bytes p = rev(kB, u16(30));
  btapp_ag_on_rx_ctrl(SUB_AG, VEXIF_CONNECT_REQ, p.data(), static_cast<int>(p.size()));
  ASSERT_EQ(r.msgs.size(), 1u);
  EXPECT_EQ(kit::hex(r.msgs[0].params), "03 00 00 00");
  btapp_ag_set_ops(nullptr);
  rec = nullptr;
}

// One listener serves one connection: while B holds channel 30, a further hands-free peer is
// closed again without any message to the framework.
TEST_F(Ag, IncomingOnListenersAndABusyOne) {
  ev_hdr(BTA_AG_REGISTER_EVT, kH1, 1);
  ctrl(VEXIF_LISTEN_REQ, u16(30));
  EXPECT_EQ(take(), V{"visibility 0 1"});
  open(kH0, 0, kB, BTA_HFP_SERVICE_ID);
  EXPECT_EQ(msgs(), V{"AG 07 10: 07 42 0F DC 1B 00 1E 00"}) << "reversed address and channel";
  take();
  open(kH1, 1, kC, BTA_HFP_SERVICE_ID);
  EXPECT_EQ(take(), (V{"sco_status 0", "AgClose 2"})) << "the hands-free listener is in use";
  EXPECT_TRUE(msgs().empty());
  open(kH1, 1, kC, BTA_HSP_SERVICE_ID);
  EXPECT_EQ(take(), (V{"sco_status 0", "AgClose 2"})) << "no headset listener";
  // The acknowledgement connects the data path; its address is in order.
  at(kH0, "AT+BRSF=1\r");
  Bytes ack(kC, kC + 6);
  ctrl(VEXIF_CONNECT_IND_ACK, cat(ack, u16(30)));
  EXPECT_TRUE(take().empty()) << "no connection with C";
  Bytes ackb(kB, kB + 6);
  ctrl(VEXIF_CONNECT_IND_ACK, cat(ackb, u16(30)));
  EXPECT_EQ(take(), V{"connect_datapath 3 30"});
  ASSERT_EQ(r_.data.size(), 1u);
  EXPECT_EQ(r_.data[0].first, 77);
  EXPECT_EQ(r_.data[0].second, "AT+BRSF=1\r");
  // The peer closes: the listener is free again.
  closed(kH0, 0);
  EXPECT_EQ(msgs(), V{"AG 0A 10: 1E 00 00 00 00 00 00 00"});
  EXPECT_EQ(take(), (V{"sco_status 0", "pm_active 001BDC0F4207", "disconnect_datapath 77"}));
  open(kH0, 0, kC, BTA_HFP_SERVICE_ID);
  EXPECT_EQ(msgs(), V{"AG 07 10: 08 42 0F DC 1B 00 1E 00"});
}

// The first connection is reported over the socket, the second by tunnel signals. A notify signal
// has 11 bytes: 01 for up or 00 for down, the address in display order, and four zeros. The
// service-level signal lacks the leading state byte and has 10.
TEST_F(Ag, SecondConnectionIsSignalledAndDisconnectGoesByAddress) {
  ev_hdr(BTA_AG_REGISTER_EVT, kH1, 1);
  connected();
  ctrl(VEXIF_CONNECT_REQ, rev(kC, u16(30)));
  open(kH1, 1, kC, BTA_HFP_SERVICE_ID);
  EXPECT_TRUE(msgs().empty()) << "no socket answer for the second";
  ASSERT_EQ(r_.sigs.size(), 1u);
  EXPECT_EQ(r_.sigs[0].first, BTAPP_AG_SIG_DUALHF_NOTIFY_APP);
  EXPECT_EQ(kit::hex(r_.sigs[0].second), "01 00 1B DC 0F 42 08 00 00 00 00");
  ctrl(VEXIF_NOTIFY_SLC_ESTABLISHED, rev(kC));
  ASSERT_EQ(r_.sigs.size(), 2u);
  EXPECT_EQ(r_.sigs[1].first, BTAPP_AG_SIG_DUALHF_SLC_UP);
  EXPECT_EQ(kit::hex(r_.sigs[1].second), "00 1B DC 0F 42 08 00 00 00 00");
  take();
  // Two bytes come before the reversed address in this request. With two connections bound, the
  // address decides which one is closed.
  ctrl(VEXIF_DISCONNECT_REQ, cat(u16(0), rev(kC)));
  EXPECT_EQ(take(), (V{"idle 001BDC0F4208 0", "AgClose 2"}));
  closed(kH1, 1);
  ASSERT_EQ(r_.sigs.size(), 3u);
  EXPECT_EQ(kit::hex(r_.sigs[2].second), "00 00 1B DC 0F 42 08 00 00 00 00");
  EXPECT_TRUE(msgs().empty());
  take();
  // The request still names C, which is gone. With a single connection left the address is not
  // compared, and B is closed.
  ctrl(VEXIF_DISCONNECT_REQ, cat(u16(0), rev(kC)));
  EXPECT_EQ(take(), (V{"idle 001BDC0F4207 0", "AgClose 1"})) << "one bound: that one";
  closed(kH0, 0);
  EXPECT_EQ(msgs(), V{"AG 09 10: 1E 00 00 00 00 00 00 00"});
  take();
  ctrl(VEXIF_DISCONNECT_REQ, cat(u16(0), rev(kC)));
  EXPECT_TRUE(take().empty()) << "none bound";
}

// The SCO answer to the framework waits for the module's audio event, not for the request.
// btui_ag_setloopback serves as a probe: it returns whether SCO is up and stores the previous flag
// in prev.
TEST_F(Ag, ScoUpDownAndADisconnectWhileOpening) {
  connected();
  sco(VEXIF_CONNECT_REQ, rev(kC, u16(30)));
  EXPECT_TRUE(take().empty()) << "no connection with C";
  sco(VEXIF_CONNECT_REQ, rev(kB, u16(30)));
  EXPECT_EQ(take(), V{"AgAudioOpen 1"});
  ev_hdr(BTA_AG_AUDIO_OPEN_EVT, kH0, 0);
  fake_.appl();
  EXPECT_EQ(msgs(), V{"SCO 06 10:"});
  EXPECT_EQ(take(), V{"sco_status 1"});
  int prev = -1;
  EXPECT_NE(btui_ag_setloopback(TRUE, &prev), 0) << "SCO is up";
  EXPECT_EQ(prev, 0);
  // Switched off again before the audio closes, so that the close sends no loopback command.
  EXPECT_EQ(btui_ag_setloopback(FALSE, &prev), 1);
  EXPECT_EQ(prev, 1);
  // The take() after the disconnect finds AgAudioClose alone, which shows that this repeated
  // request did not open the audio a second time.
  sco(VEXIF_CONNECT_REQ, rev(kB, u16(30)));
  EXPECT_EQ(msgs(), V{"SCO 06 10:"}) << "already up: at once";
  sco(VEXIF_DISCONNECT_REQ, {});
  EXPECT_EQ(take(), V{"AgAudioClose 1"});
  ev_hdr(BTA_AG_AUDIO_CLOSE_EVT, kH0, 0);
  fake_.appl();
  EXPECT_EQ(msgs(), V{"SCO 0A 10:"});
  EXPECT_EQ(btui_ag_setloopback(FALSE, nullptr), 0) << "SCO is down";
  EXPECT_TRUE(r_.vsc.empty()) << "no loopback asked";

  // Disconnect while opening: the audio closes as soon as it opens.
  take();
  // Stays TRUE to the end of the test, so the second disconnect below is deferred like the first.
  r_.opening = TRUE;
  sco(VEXIF_DISCONNECT_REQ, {});
  EXPECT_EQ(sco_disc_pending, 1);
  ev_hdr(BTA_AG_AUDIO_OPEN_EVT, kH0, 0);
  fake_.appl();
  EXPECT_EQ(take(), (V{"sco_status 1", "AgAudioClose 1"}));
  EXPECT_TRUE(msgs().empty()) << "no SCO up for the framework";
  ev_hdr(BTA_AG_AUDIO_CLOSE_EVT, kH0, 0);
  fake_.appl();
  msgs();
  sco(VEXIF_DISCONNECT_REQ, {});
  EXPECT_EQ(sco_disc_pending, 1);
  // The task is not stepped before the check: the callback itself must clear the flag, or a later
  // connection's audio would be closed as soon as it opened. TearDown runs the message left in the
  // queue.
  ev_hdr(BTA_AG_CLOSE_EVT, kH0, 0);
  EXPECT_EQ(sco_disc_pending, 0) << "a close clears it";
}

// Either the flag or the property is enough. The command goes out with 41 when the audio opens and
// with 00 when it closes; with neither set, nothing is sent.
TEST_F(Ag, LoopbackByFlagOrProperty) {
  connected();
  struct Case {
    bool flag;
    const char *prop;
    bool sent;
  };
  for (const Case &c : {Case{false, "0", false}, Case{true, "0", true}, Case{false, "1", true}}) {
    r_.vsc.clear();
    btui_ag_setloopback(c.flag, nullptr);
    // Set after the flag but before the audio opens, so the glue has to read the property no
    // earlier than that.
    r_.props["service.zelk.bt.audioloopback"] = c.prop;
    ev_hdr(BTA_AG_AUDIO_OPEN_EVT, kH0, 0);
    ev_hdr(BTA_AG_AUDIO_CLOSE_EVT, kH0, 0);
    fake_.appl();
    using VS = std::vector<std::pair<uint16_t, Bytes>>;
    const VS on = {{0xFC24, {0x41}}, {0xFC24, {0x00}}};
    EXPECT_EQ(r_.vsc, c.sent ? on : VS{});
  }
}

// PCM enabled takes the values from the properties, I2S enabled sends 0xFC6D in place of 0xFC1E,
// and neither sends the configured bytes. In both enabled cases 0xFC1C carries 01, clock, frame
// and then the role twice: clock 3, frame 1, role 0 give 01 03 01 00 00.
TEST_F(Ag, AudioRoutingByProperties) {
  struct Case {
    std::map<std::string, std::string> props;
    std::vector<std::pair<uint16_t, std::string>> want;
  };
  std::memcpy(zor_appl_cfg.sco_pcm_params, "\x00\x04\x00\x01\x01", 5);
  std::memcpy(zor_appl_cfg.sco_settings, "\x00\x00\x03\x03\x00", 5);
  const std::vector<Case> cases = {
      {{{"service.zelk.bt.pcm_enable", "1"},
        {"service.zelk.bt.pcm_clock", "3"},
        {"service.zelk.bt.pcm_frame", "1"},
        {"service.zelk.bt.pcm_role", "0"},
        {"service.zelk.bt.pcm_config_0", "1"},
        {"service.zelk.bt.pcm_config_1", "2"},
        {"service.zelk.bt.pcm_config_2", "3"},
        {"service.zelk.bt.pcm_config_3", "4"},
        {"service.zelk.bt.pcm_config_4", "5"}},
       {{0xFC1C, "01 03 01 00 00"}, {0xFC1E, "01 02 03 04 05"}}},
      {{{"service.zelk.bt.i2s_enable", "1"},
        {"service.zelk.bt.pcm_clock", "2"},
        {"service.zelk.bt.pcm_frame", "0"},
        {"service.zelk.bt.pcm_role", "1"},
        {"service.zelk.bt.i2s_role", "1"},
        {"service.zelk.bt.i2s_sampling", "2"},
        {"service.zelk.bt.i2s_clock", "3"}},
       {{0xFC1C, "01 02 00 01 01"}, {0xFC6D, "01 01 02 03"}}},
      {{}, {{0xFC1C, "00 04 00 01 01"}, {0xFC1E, "00 00 03 03 00"}}},
  };
  for (const Case &c : cases) {
    // The configured bytes are written anew for each case, so the last one, which expects them
    // unchanged, does not depend on what the earlier ones left. The length is explicit because the
    // literals contain zero bytes.
    std::memcpy(zor_appl_cfg.sco_pcm_params, "\x00\x04\x00\x01\x01", 5);
    std::memcpy(zor_appl_cfg.sco_settings, "\x00\x00\x03\x03\x00", 5);
    r_.props = c.props;
    r_.vsc.clear();
    take();
    bta_ag_co_init();
    EXPECT_EQ(take(), V{"voice " + std::to_string(zor_appl_cfg.ag_voice_settings)});
    std::vector<std::pair<uint16_t, std::string>> got;
    for (auto &v : r_.vsc) got.emplace_back(v.first, kit::hex(v.second));
    EXPECT_EQ(got, c.want);
  }
  // A refused command's completion is only logged.
  UINT8 status = 0x01;
  tBTM_VSC_CMPL cmpl{0xFC1E, 1, &status};
  ASSERT_NE(r_.last_cb, nullptr);
  r_.last_cb(&cmpl);
  vex_cfg_init_defaults();
}

// The first step up reports 8 and the tenth 15, where unlimited counting would reach 17. A step at
// the limit still sends its result. In the recorded text, result 0 is the speaker, 1 the
// microphone and 6 voice recognition.
TEST_F(Ag, VolumeAndVoiceRecognition) {
  for (int i = 0; i < 10; ++i) btapp_ag_change_spk_volume(0, TRUE);
  btapp_ag_change_mic_volume(0, FALSE);
  V c = take();
  EXPECT_EQ(c.front(), "AgResult 1 0 8 0");
  EXPECT_EQ(c[9], "AgResult 1 0 15 0") << "at most 15";
  EXPECT_EQ(c.back(), "AgResult 1 1 6 0");
  btapp_ag_disable_vr(0);
  EXPECT_TRUE(take().empty()) << "voice recognition was off";
  // Written into the glue's state directly, to reach the branch that has something to switch off.
  btui_ag_cb.app[0].vr = 1;
  btapp_ag_disable_vr(0);
  EXPECT_EQ(take(), V{"AgResult 1 6 0 0"});
}

// Each id arrives with no data and with one byte, too little for any request that needs fields.
// The null pointer goes with length 0 and must not be read.
TEST_F(Ag, ShortAndUnknownMessagesAreDropped) {
  connected();
  for (uint16_t id : std::vector<uint16_t>{VEXIF_DISCONNECT_REQ, VEXIF_LISTEN_REQ, VEXIF_DATA_CHAN_IND, VEXIF_CONNECT_IND_ACK,
                      VEXIF_NOTIFY_SLC_ESTABLISHED, static_cast<uint16_t>(0x1234)}) {
    btapp_ag_on_rx_ctrl(SUB_AG, id, nullptr, 0);
    uint8_t one = 1;
    btapp_ag_on_rx_ctrl(SUB_AG, id, &one, 1);
    btapp_ag_on_rx_sco_ctrl(SUB_SCO, id, &one, 1);
  }
  // Long enough to be valid, but channel 12 brings no visibility call, unlike channel 30.
  ctrl(VEXIF_LISTEN_REQ, u16(12));
  // The disconnect acts once for each length. No close event is fed in between, so B stays bound
  // and the second one repeats the same two calls.
  EXPECT_EQ(take(), (V{"idle 001BDC0F4207 0", "AgClose 1", "idle 001BDC0F4207 0", "AgClose 1"}))
      << "only the disconnect, which needs no fields with one bound";
  EXPECT_TRUE(msgs().empty());
}

}  // namespace
