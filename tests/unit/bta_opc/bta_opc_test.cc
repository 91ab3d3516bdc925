// The object push client on the BTA rig: the peer's OBEX responses go in through the
// client's callback, its requests come out of the fake OBEX client (tests/rig/ops_rig), and
// the files are real under a platform tree. The conversation reads "we send X, the peer
// answers Y".
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bta_fs_co.h"
#include "bta_opc_int.h"
#include "bta_rig.h"
#include "fs_backend.h"
#include "kit_hex.h"
#include "obx_req.h"
#include "opc_fake_obx.h"
#include "platform_tree.h"

namespace {

using ops_rig::Bytes;
using V = std::vector<std::string>;
// A file-level list because the client takes a plain function pointer, which cannot carry a
// fixture along. SetUp empties it, as it outlives each test.
std::vector<std::string> events;

// Writes each event as one line of text, so that a test can compare order and contents in a single
// list. Each case reads just the part of the parameter that belongs to its event.
void cback(tBTA_OPC_EVT evt, tBTA_OPC *p) {
  char b[400];
  switch (evt) {
    case BTA_OPC_ENABLE_EVT: snprintf(b, sizeof(b), "enable"); break;
    case BTA_OPC_OPEN_EVT: snprintf(b, sizeof(b), "open"); break;
    case BTA_OPC_CLOSE_EVT: snprintf(b, sizeof(b), "close %u", p->status); break;
    case BTA_OPC_PROGRESS_EVT:
      // The object size is printed in hex so that a size the peer did not give stands out as
      // 0xFFFFFFFF; the byte count belongs to this one packet and is not a running total.
      snprintf(b, sizeof(b), "progress size=0x%X bytes=%u oper=%u", p->prog.obj_size, p->prog.bytes, p->prog.operation);
      break;
    case BTA_OPC_OBJECT_EVT: snprintf(b, sizeof(b), "object %s %u", p->object.p_name, p->object.status); break;
    case BTA_OPC_PSHD_EVT: snprintf(b, sizeof(b), "pushed %s %u", p->object.p_name, p->object.status); break;
    // An event without a case still leaves a line, so an unexpected one breaks the list comparison
    // instead of passing unseen.
    default: snprintf(b, sizeof(b), "event %u", evt); break;
  }
  events.emplace_back(b);
}

using ops_rig::body_hdr;
using ops_rig::cat;
using ops_rig::len_hdr;
using ops_rig::name_hdr;
std::string hex(const Bytes &b) { return kit::hex(b.data(), b.size(), ""); }

// Shows up as 001BDC0F0203 in the search line of the fake client.
const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x02, 0x03};

// A request goes in through the rig, the fake client records the search, connect, put and get
// calls it causes, and the test plays the other side with `sdp_done`, `peer` and `indicate`.
// Results are read from three places: the events, the recorded calls, and the file tree with its
// log of file calls.
class Opc : public ::testing::Test {
 protected:
  void SetUp() override {
    events.clear();
    // 13 + 11 = 24 bytes, the Length 24 and size 0x18 that the push tests expect.
    tree_.write_file("/data/out/card.vcf", "BEGIN:VCARD\r\nEND:VCARD\r\n");
    tree_.write_file("/data/in/.keep", "");
    // One search record with channel 9, the channel the connect call must then use. Tests of a
    // missing service replace it.
    obx_.records = {{9, 0x0100}};
  }
  // Brings the client down from whatever state the test left. Disabling asks for the close, the
  // indication completes it, and releasing and settling let a held file call finish. Only then can
  // the state be disabled and the buffers be back; checking earlier would report work that is
  // merely pending.
  void TearDown() override {
    rig_.on_btu([] { bta_opc_internal_disable(); });
    indicate(OBX_CLOSE_IND_EVT);
    fs_.release();
    rig_.settle();
    EXPECT_EQ(bta_opc_cb.state, BTA_OPC_DISABLED_ST);
    EXPECT_TRUE(rig_.pools_as_found());
  }
  void enable(bool single = false) {
    rig_.on_btu([single] { BTA_OpcEnable(0, cback, single, 1, 0); });
  }
  // The peer's response to our last request.
  void peer(tOBX_EVENT ev, UINT8 code, const Bytes &hdrs = {}) {
    // The packet is handed to the client and not freed here. The pool check in TearDown fails if
    // the client keeps it, in states that ignore the response as well.
    BT_HDR *p = ops_rig::obx_response(ev, code, hdrs);
    // Leaves only this helper, not the calling test.
    ASSERT_NE(p, nullptr);
    tOBX_EVT_PARAM param{};
    param.conn.mtu = 0x1000;
    // The lambda refers to locals of this function, so it relies on `on_btu` having run it before
    // it returns.
    rig_.on_btu([&] { bta_opc_obx_cback(ops_rig::FakeObxClient::kHandle, ev, code, param, p); });
  }
  // For events that carry no packet, such as the link closing or a password request; the client
  // gets a null pointer and must not read it.
  void indicate(tOBX_EVENT ev) {
    tOBX_EVT_PARAM param{};
    rig_.on_btu([&] { bta_opc_obx_cback(ops_rig::FakeObxClient::kHandle, ev, 0, param, nullptr); });
  }
  void sdp_done(UINT16 status = SDP_SUCCESS) {
    // The callback is there only after a search was started, so this catches a request that never
    // got as far as searching.
    ASSERT_NE(obx_.sdp_cb, nullptr);
    rig_.on_btu([&] { obx_.sdp_cb(status); });
  }
  // Enabled, a request made, the search answered and the session opened.
  void connected(const std::function<void()> &request, bool single = false) {
    // On return the client has already acted on the request, so its first put or get is among the
    // recorded calls and "enable" and "open" are still waiting in the event list. Tests that do
    // not want them take them first.
    enable(single);
    rig_.on_btu(request);
    sdp_done();
    peer(OBX_CONNECT_RSP_EVT, OBX_RSP_OK);
  }
  V take_obx() { return obx_.take(); }
  V take_events() {
    V v;
    // Swapping empties the list, so each call returns only what came since the last one.
    v.swap(events);
    return v;
  }

  // Members are built in this order and destroyed in reverse, so the file tree is there before the
  // rest and goes last.
  PlatformTree tree_;
  bta_rig::Rig rig_;
  fs_backend::Backend fs_;
  ops_rig::FakeObxClient obx_;
};

// The design's table, cell by cell; every cell not listed has no action and keeps the
// state, except DISABLE_CMPL, which leads to disabled from everywhere.
TEST(OpcTable, CellsAreTheDesignsRows) {
  // The values are the state numbers handed to the table, so the order matters; `names` is indexed
  // by the same numbers.
  enum { D, I, W, C, X };
  const char *const names[] = {"disabled", "idle", "w4-conn", "connected", "closing"};
  // `actions` holds the names in the order they run, joined with " + ".
  struct Cell {
    int state;
    UINT16 event;
    const char *actions;
    int next;
  };
  // The same event can mean different work by state. 0x060B runs `ci_open` while connected, but
  // `close_complete` while closing: a file answer that arrives late finishes the close, which is
  // what the test with a held open goes through.
  const Cell rows[] = {
      {D, 0x0600, "enable", I},
      {D, 0x060C, "ignore_obx", D}, {D, 0x060D, "ignore_obx", D}, {D, 0x060E, "ignore_obx", D},
      {D, 0x060F, "ignore_obx", D}, {D, 0x0610, "ignore_obx", D},
      {I, 0x0601, "initialize", D},
      {I, 0x0603, "init_push + find_service", W},
      {I, 0x0604, "init_pull + find_service", W},
      {I, 0x0605, "init_exch + find_service", W},
      {I, 0x0606, "init_conn + find_service", W},
      {I, 0x060C, "ignore_obx", I}, {I, 0x060D, "ignore_obx", I}, {I, 0x060E, "ignore_obx", I},
      {I, 0x060F, "ignore_obx", I}, {I, 0x0610, "ignore_obx", I},
      {W, 0x0601, "set_disable + stop_client", X},
      {W, 0x0602, "stop_client", X},
      {W, 0x0607, "free_db + start_client", W},
      {W, 0x0608, "free_db + close_complete", I},
      {W, 0x060C, "obx_conn_rsp", C},
      {W, 0x060D, "ignore_obx + stop_client", W},
      {W, 0x060E, "ignore_obx + close", X},
      {W, 0x060F, "ignore_obx", W}, {W, 0x0610, "ignore_obx", W},
      {W, 0x0611, "trans_cmpl + stop_client", X},
      {W, 0x0612, "close_complete", I},
      {C, 0x0601, "set_disable + stop_client", X},
      {C, 0x0602, "stop_client", X},
      {C, 0x0603, "init_push + do_push", C},
      {C, 0x0604, "init_pull + do_pull", C},
      {C, 0x0605, "init_exch + do_push", C},
      {C, 0x0609, "ci_write", C}, {C, 0x060A, "ci_read", C}, {C, 0x060B, "ci_open", C},
      {C, 0x060C, "ignore_obx", C},
      {C, 0x060D, "ignore_obx + stop_client", X},
      {C, 0x060E, "ignore_obx + close", X},
      {C, 0x060F, "obx_put_rsp", C}, {C, 0x0610, "obx_get_rsp", C},
      {C, 0x0611, "trans_cmpl + chk_close", C},
      {X, 0x0601, "set_disable", X},
      {X, 0x0607, "free_db + close", X}, {X, 0x0608, "free_db + close", X},
      {X, 0x0609, "close_complete", I}, {X, 0x060A, "close_complete", I}, {X, 0x060B, "close_complete", I},
      {X, 0x060C, "ignore_obx + stop_client", X},
      {X, 0x060D, "ignore_obx", X},
      {X, 0x060E, "ignore_obx + close", X},
      {X, 0x060F, "ignore_obx", X}, {X, 0x0610, "ignore_obx", X},
      {X, 0x0612, "close_complete", I},
  };
  for (int s = D; s <= X; ++s) {
    // Five states by twenty events, 100 cells, so an action added to an unlisted cell fails too.
    for (UINT16 e = 0x0600; e <= 0x0613; ++e) {
      const char *want_actions = "";
      int want_next = e == 0x0613 ? D : s;
      for (const Cell &c : rows)
        if (c.state == s && c.event == e) {
          want_actions = c.actions;
          want_next = c.next;
        }
      std::string actions;
      // The table is indexed by the low byte: event 0x060C is looked up as 0x0C.
      const UINT8 next = bta_opc_sm_cell(static_cast<UINT8>(s), static_cast<UINT8>(e & 0xFF), &actions);
      EXPECT_EQ(actions, want_actions) << names[s] << " 0x" << std::hex << e;
      EXPECT_EQ(next, want_next) << names[s] << " 0x" << std::hex << e;
    }
  }
}

TEST(OpcStatus, ResponseCodesConvert) {
  // Pairs of response code and client status. The statuses 3, 7 and 2 are the ones the refused
  // exchanges and pulls below report; the last three pairs show codes without a status of their
  // own ending as the general failure 1.
  const std::pair<UINT8, UINT8> cases[] = {{0x10, 0}, {0x20, 0}, {0x41, 3}, {0x43, 7}, {0x44, 2},
                                           {0x46, 8}, {0x53, 4}, {0x08, 1}, {0x40, 1}, {0x50, 1}};
  for (auto [code, status] : cases) EXPECT_EQ(bta_opc_convert_obx_to_opc_status(code), status) << int(code);
}

TEST_F(Opc, PushOfACardSearchesConnectsAndSendsNameLengthTypeThenTheBody) {
  enable();
  EXPECT_EQ(take_events(), V{"enable"});
  rig_.on_btu([] { BTA_OpcPush(kPeer, BTA_OP_VCARD21_FMT, "/data/out/card.vcf"); });
  // The request is only remembered at this point: nothing connects until the search is answered.
  EXPECT_EQ(take_obx(), V{"sdp_search 001BDC0F0203"});
  EXPECT_EQ(bta_opc_cb.state, BTA_OPC_W4_CONN_ST);
  sdp_done();
  const V conn = take_obx();
  // Asserted because the next lines index the list.
  ASSERT_EQ(conn.size(), 2u);
  EXPECT_EQ(conn[0], "security orig=1 name='BTA_OPC' id=6 level=0 psm=3 proto=3 chan=9");
  EXPECT_EQ(conn[1], "connect scn=9 mtu=8080");
  peer(OBX_CONNECT_RSP_EVT, OBX_RSP_OK);
  EXPECT_EQ(take_events(), V{"open"});
  // Name "card.vcf", Length 24, Type "text/x-vcard": a non-final put without a body.
  EXPECT_EQ(take_obx(), V{"put final=0 " + hex(cat({name_hdr("card.vcf"), len_hdr(24)})) +
                          "42001074657874" "2F782D7663617264" "00"});
  peer(OBX_PUT_RSP_EVT, OBX_RSP_CONTINUE);
  // The 24 bytes fit into one packet, so the second put is already the final one and carries the
  // end of the body.
  EXPECT_EQ(take_obx(), V{"put final=1 " + hex(body_hdr("BEGIN:VCARD\r\nEND:VCARD\r\n", true))});
  // Progress is reported when the body goes out, before the peer has accepted it; "pushed" waits
  // for the final answer.
  EXPECT_EQ(take_events(), V{"progress size=0x18 bytes=24 oper=1"});
  peer(OBX_PUT_RSP_EVT, OBX_RSP_OK);
  EXPECT_EQ(take_events(), V{"pushed /data/out/card.vcf 0"});
  EXPECT_EQ(bta_opc_cb.state, BTA_OPC_CONN_ST) << "the connection stays for the next request";
  // Closing only sends the disconnect. The close event and the idle state follow when the link
  // reports that it is down.
  rig_.on_btu([] { BTA_OpcClose(); });
  EXPECT_EQ(take_obx(), V{"disconnect"});
  indicate(OBX_CLOSE_IND_EVT);
  EXPECT_EQ(take_events(), V{"close 0"});
  EXPECT_EQ(bta_opc_cb.state, BTA_OPC_IDLE_ST);
}

TEST_F(Opc, SingleOperationClosesAfterThePushAndTheNextRequestSearchesAgain) {
  connected([] { BTA_OpcPush(kPeer, BTA_OP_VCARD21_FMT, "/data/out/card.vcf"); }, true);
  peer(OBX_PUT_RSP_EVT, OBX_RSP_CONTINUE);
  peer(OBX_PUT_RSP_EVT, OBX_RSP_OK);
  take_obx();
  // Nobody called close: in single operation mode the client starts it by itself once the push is
  // answered.
  EXPECT_EQ(bta_opc_cb.state, BTA_OPC_CLOSING_ST);
  indicate(OBX_CLOSE_IND_EVT);
  EXPECT_EQ(take_events(), (V{"enable", "open", "progress size=0x18 bytes=24 oper=1", "pushed /data/out/card.vcf 0",
                              "close 0"}));
  rig_.on_btu([] { BTA_OpcPush(kPeer, BTA_OP_VCARD21_FMT, "/data/out/card.vcf"); });
  // The channel found earlier is not reused, as the search results are freed after each search.
  EXPECT_EQ(take_obx(), V{"sdp_search 001BDC0F0203"});
}

TEST_F(Opc, PeersWithoutTheServiceCloseWithFailureAndNoOpen) {
  // `starts` is whether the stack accepts the search at all. If not, no callback will come, so
  // `status` has no use in that row.
  const struct {
    const char *what;
    std::vector<ops_rig::FakeObxClient::Record> records;
    bool starts;
    UINT16 status;
  } cases[] = {{"no record", {}, true, SDP_SUCCESS},
               {"a record without a channel", {{0, 0x0100}}, true, SDP_SUCCESS},
               {"a failed search", {{9, 0x0100}}, true, 0x0005},
               {"a search that does not start", {{9, 0x0100}}, false, 0}};
  // Enabled once for all rows, so each row also shows that the failure before it left the client
  // ready for a new request.
  enable();
  take_events();
  for (const auto &c : cases) {
    // Set before the request, because the fake client answers from these.
    obx_.records = c.records;
    obx_.search_starts = c.starts;
    rig_.on_btu([] { BTA_OpcPush(kPeer, BTA_OP_VCARD21_FMT, "/data/out/card.vcf"); });
    if (c.starts) sdp_done(c.status);
    EXPECT_EQ(take_events(), V{"close 1"}) << c.what;
    EXPECT_EQ(bta_opc_cb.state, BTA_OPC_IDLE_ST) << c.what;
    // Drops the recorded search so that it does not reach the next row.
    take_obx();
  }
}

TEST_F(Opc, PushOfAFolderPathSendsNoPutAndFails) {
  tree_.write_file("/data/out/dir/x", "");  // the folder exists; the call-out opens no folder
  connected([] { BTA_OpcPush(kPeer, BTA_OP_OTHER_FMT, "/data/out/dir/"); });
  // `rfind` with position 0 matches only at the start of the string, so this says that no recorded
  // call begins with "put".
  for (const std::string &c : take_obx()) EXPECT_EQ(c.rfind("put", 0), std::string::npos) << c;
  indicate(OBX_CLOSE_IND_EVT);
  // The session did open, so "open" is expected, but the failure is reported by the close status
  // alone and without a "pushed" event.
  EXPECT_EQ(take_events(), (V{"enable", "open", "close 1"}));
}

TEST_F(Opc, PushOfAMissingFileClosesWithFailure) {
  connected([] { BTA_OpcPush(kPeer, BTA_OP_OTHER_FMT, "/data/out/none.jpg"); });
  // The client disconnects by itself when the file cannot be opened, without a put and without a
  // close request.
  EXPECT_EQ(take_obx().back(), "disconnect");
  indicate(OBX_CLOSE_IND_EVT);
  EXPECT_EQ(take_events(), (V{"enable", "open", "close 1"}));
}

// The peer's Name is one path component in the receive folder.
TEST_F(Opc, PulledCardsAreStoredUnderTheirLastComponentOrTheDefaultName) {
  // The last row sends no Name header at all, which has to end in the same default name as a Name
  // that leaves no usable component.
  const struct {
    Bytes name;
    const char *stored;
  } cases[] = {{name_hdr("../x.vcf"), "x.vcf"},     {name_hdr("a/b/y.vcf"), "y.vcf"},
               {name_hdr("."), "opc_def_rcv.vcf"},  {name_hdr(".."), "opc_def_rcv.vcf"},
               {name_hdr("dir/"), "opc_def_rcv.vcf"}, {{}, "opc_def_rcv.vcf"}};
  connected([] { BTA_OpcPullCard(kPeer, "/data/in"); });
  take_events();
  for (const auto &c : cases) {
    // The first round uses the pull that `connected` asked for. Later rounds find the client
    // without an operation and ask again on the same connection.
    if (bta_opc_cb.obx_oper == BTA_OPC_OPER_NONE) rig_.on_btu([] { BTA_OpcPullCard(kPeer, "/data/in"); });
    // The Type header counts itself: 3 bytes of header, 12 of text and a terminating zero are 16,
    // the 0010 after the 42.
    EXPECT_EQ(take_obx().back(), "get final=1 42001074657874" "2F782D7663617264" "00") << "Type text/x-vcard, no Name";
    peer(OBX_GET_RSP_EVT, OBX_RSP_CONTINUE, cat({c.name, len_hdr(4), body_hdr("BE", false)}));
    // The follow-up get carries no headers; Type is sent only once.
    EXPECT_EQ(take_obx(), V{"get final=1"});
    peer(OBX_GET_RSP_EVT, OBX_RSP_OK, body_hdr("GI", true));
    // Two packets of 2 bytes give two progress events of 2 each, not 2 and then 4.
    EXPECT_EQ(take_events(), (V{"progress size=0x4 bytes=2 oper=2", "progress size=0x4 bytes=2 oper=2",
                                std::string("object ") + c.stored + " 0"}));
    // The two pieces in order. The default name is used in four rounds, so the content also shows
    // that an existing file is replaced: appending would give "BEGIBEGI" the second time.
    EXPECT_EQ(tree_.read_file(std::string("/data/in/") + c.stored), "BEGI") << c.stored;
  }
  // The place "../x.vcf" would have reached from the receive folder.
  EXPECT_EQ(tree_.read_file("/data/x.vcf"), "") << "nothing outside the folder";
}

TEST_F(Opc, AFailedPullReportsItsCodeAndLeavesNoPartialFile) {
  connected([] { BTA_OpcPullCard(kPeer, "/data/in"); });
  take_obx();
  peer(OBX_GET_RSP_EVT, OBX_RSP_CONTINUE, cat({name_hdr("p.vcf"), body_hdr("BE", false)}));
  // Checks that the partial file really is on disk, so that its removal below means something.
  EXPECT_EQ(tree_.read_file("/data/in/p.vcf"), "BE");
  peer(OBX_GET_RSP_EVT, OBX_RSP_FORBIDDEN);
  EXPECT_EQ(take_events(), (V{"enable", "open", "progress size=0xFFFFFFFF bytes=2 oper=2", "object p.vcf 7"}));
  // Taking the calls also clears them, so the loop at the end sees only those of the second pull.
  const V calls = fs_.take();
  EXPECT_EQ(calls.back(), "unlink /data/in/p.vcf");
  // A refused first get: no file is made.
  rig_.on_btu([] { BTA_OpcPullCard(kPeer, "/data/in"); });
  peer(OBX_GET_RSP_EVT, OBX_RSP_NOT_FOUND);
  // The name is empty because no file was begun, hence the two spaces.
  EXPECT_EQ(take_events(), V{"object  2"});
  for (const std::string &c : fs_.take()) EXPECT_EQ(c.rfind("open", 0), std::string::npos) << c;
}

// Each half of an exchange reports its own result; the push half's status is a push's
// (a peer forbidding it: 7, refusing the permission: 3, as for a push alone).
class OpcExchRefused : public Opc, public ::testing::WithParamInterface<std::pair<UINT8, const char *>> {};
TEST_P(OpcExchRefused, ExchangeWhosePushIsRefusedStillPullsAndReportsEachHalf) {
  // One request for both directions: the push goes first and the pull follows on the same
  // connection.
  connected([] { BTA_OpcExchCard(kPeer, "/data/out/card.vcf", "/data/in"); });
  peer(OBX_PUT_RSP_EVT, GetParam().first);
  EXPECT_EQ(take_events(), (V{"enable", "open", std::string("pushed /data/out/card.vcf ") + GetParam().second}));
  // The get is sent without a further request, so a refused push must neither close the connection
  // nor end the exchange.
  EXPECT_EQ(take_obx().back(), "get final=1 42001074657874" "2F782D7663617264" "00");
  // The whole card in one final response, so the file is opened, written and closed without
  // another get.
  peer(OBX_GET_RSP_EVT, OBX_RSP_OK, cat({name_hdr("peer.vcf"), body_hdr("BEGIN", true)}));
  EXPECT_EQ(take_events(), (V{"progress size=0xFFFFFFFF bytes=5 oper=2", "object peer.vcf 0"}));
  EXPECT_EQ(tree_.read_file("/data/in/peer.vcf"), "BEGIN");
}
INSTANTIATE_TEST_SUITE_P(Codes, OpcExchRefused,
                         ::testing::Values(std::make_pair(UINT8{OBX_RSP_FORBIDDEN}, "7"),
                                           std::make_pair(UINT8{OBX_RSP_UNAUTHORIZED}, "3")),
                         [](const auto &info) { return std::string(info.param.first == OBX_RSP_FORBIDDEN ? "Forbidden" : "Unauthorized"); });

TEST_F(Opc, ARequestWhileATransferRunsIsDropped) {
  connected([] { BTA_OpcPullCard(kPeer, "/data/in"); });
  take_obx();
  rig_.on_btu([] { BTA_OpcPush(kPeer, BTA_OP_VCARD21_FMT, "/data/out/card.vcf"); });
  // Nothing is sent for the second request, and it is not queued either: the pull goes on with its
  // own state and ends under its own name.
  EXPECT_TRUE(take_obx().empty());
  peer(OBX_GET_RSP_EVT, OBX_RSP_OK, cat({name_hdr("q.vcf"), body_hdr("Q", true)}));
  EXPECT_EQ(take_events().back(), "object q.vcf 0");
}

TEST_F(Opc, APeerAskingForAPasswordIsDisconnected) {
  enable();
  rig_.on_btu([] { BTA_OpcPush(kPeer, BTA_OP_VCARD21_FMT, "/data/out/card.vcf"); });
  sdp_done();
  take_obx();
  // The request arrives while the client still waits for the connection, so there is no "open"
  // event, only the failing close.
  indicate(OBX_PASSWORD_EVT);
  EXPECT_EQ(take_obx(), V{"disconnect"});
  indicate(OBX_CLOSE_IND_EVT);
  EXPECT_EQ(take_events(), (V{"enable", "close 1"}));
}

TEST_F(Opc, ABadConnectResponseIsOnlyTracedAndTheCloseEndsTheAttempt) {
  enable();
  rig_.on_btu([] { BTA_OpcPush(kPeer, BTA_OP_VCARD21_FMT, "/data/out/card.vcf"); });
  sdp_done();
  peer(OBX_CONNECT_RSP_EVT, OBX_RSP_SERVICE_UNAVAILABLE);
  // The client neither opens nor disconnects on the refusal. It waits for the link to go down, and
  // that indication produces the one close event.
  EXPECT_EQ(bta_opc_cb.state, BTA_OPC_W4_CONN_ST);
  indicate(OBX_CLOSE_IND_EVT);
  EXPECT_EQ(take_events(), (V{"enable", "close 1"}));
}

TEST_F(Opc, DisableWhileConnectedClosesAndEndsDisabled) {
  connected([] { BTA_OpcPush(kPeer, BTA_OP_VCARD21_FMT, "/data/out/card.vcf"); });
  // Called while the push is still unanswered, so the file is open and the close reports 1, unlike
  // the 0 after a finished push.
  rig_.on_btu([] { BTA_OpcDisable(); });
  EXPECT_EQ(take_obx().back(), "disconnect");
  indicate(OBX_CLOSE_IND_EVT);
  EXPECT_EQ(take_events(), (V{"enable", "open", "close 1"}));
  // Checked before TearDown disables the client again, so the state is the result of this disable
  // alone.
  EXPECT_EQ(bta_opc_cb.state, BTA_OPC_DISABLED_ST);
  EXPECT_EQ(fs_.take().back().rfind("close fd=", 0), 0u) << "the open file is closed";
}

TEST_F(Opc, ACloseWhileAFileOpenIsOutstandingClosesItsHandle) {
  // The open call is kept unanswered until it is released, which puts the loss of the link between
  // the call and its answer.
  fs_.hold(BTA_FS_CO_OP_OPEN);
  connected([] { BTA_OpcPush(kPeer, BTA_OP_VCARD21_FMT, "/data/out/card.vcf"); });
  indicate(OBX_CLOSE_IND_EVT);
  // The link is gone but the client may not go idle yet: the answer still to come can bring an
  // open file handle that somebody has to close.
  EXPECT_EQ(bta_opc_cb.state, BTA_OPC_CLOSING_ST);
  // Fails if no call was held, as the test would then not have covered the case it is for.
  ASSERT_TRUE(fs_.release());
  rig_.settle();
  EXPECT_EQ(take_events(), (V{"enable", "open", "close 1"}));
  EXPECT_EQ(fs_.take().back().rfind("close fd=", 0), 0u);
}

// Another user takes the client over for a while: it reads the settings, disables the client,
// enables it with its own and connects.
TEST_F(Opc, BorrowAndRestoreKeepTheUsersSettings) {
  enable(true);
  // Filled with values that differ from the expected ones, so an output the client does not write
  // is noticed.
  UINT8 sec = 0xEE, option = 0xEE, app = 0xEE;
  BOOLEAN single = FALSE;
  tBTA_OPC_CBACK *p_cb = nullptr;
  // All in one call on the BTU side, so no other event can come between the disable and the new
  // enable.
  rig_.on_btu([&] {
    EXPECT_TRUE(bta_opc_is_idle_state());
    // Read before the disable and the second enable, which brings in other settings.
    bta_opc_get_config(&sec, &single, &p_cb, &option, &app);
    bta_opc_internal_disable();
    EXPECT_TRUE(bta_opc_is_disabled_state());
    bta_opc_internal_enable(0x12, FALSE, cback, 1, 3, TRUE);
    bta_opc_internal_connect(kPeer);
  });
  EXPECT_EQ(take_obx(), V{"sdp_search 001BDC0F0203"});
  sdp_done();
  peer(OBX_CONNECT_RSP_EVT, OBX_RSP_OK);
  EXPECT_EQ(take_events(), (V{"enable", "open"})) << "the restore-style enable sends no event";
  EXPECT_EQ(bta_opc_cb.to_do, 0) << "connect only";
  // Level 18 is the 0x12 of the second enable, so the borrowed security setting is in use and not
  // the user's 0.
  EXPECT_EQ(take_obx()[0], "security orig=1 name='BTA_OPC' id=6 level=18 psm=3 proto=3 chan=9");
  // From here on the values are those given to the first enable, as they would be needed to
  // restore it.
  EXPECT_EQ(sec, 0);
  EXPECT_EQ(single, TRUE);
  EXPECT_EQ(p_cb, cback);
  EXPECT_EQ(option, 0);
  EXPECT_EQ(app, 0);
}

}  // namespace
