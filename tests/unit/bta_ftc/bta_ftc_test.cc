// The file-transfer client on the BTA rig over a recording fake OBEX client and SDP search
// (its ops table), the file call-outs' scripted platform side under a platform tree, and
// the test-only message API: "we ask X, the peer answers Y".
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bta_fs_co.h"
#include "bta_ftc_int.h"
#include "bta_fts_api.h"
#include "bta_rig.h"
#include "fs_backend.h"
#include "ftc_test_api.h"
#include "kit_hex.h"
#include "obx_req.h"
#include "ops_fake_obx.h"
#include "platform_tree.h"
#include "sdp_api.h"

namespace {

using namespace ops_rig;  // the header builders
using V = std::vector<std::string>;
// cback appends here and take_events drains it. It outlives the fixture, so SetUp empties it;
// otherwise lines left by one test would show up in the next.
V events;

// Turns an application event into one line of text, so a test can compare a whole sequence as a
// vector. The event code decides which part of p is read, and enable does not touch p. An event
// without a case becomes "event N", so an unexpected one breaks the comparison instead of
// vanishing.
void cback(tBTA_FTC_EVT evt, tBTA_FTC *p) {
  char b[400];
  switch (evt) {
    case BTA_FTC_ENABLE_EVT: snprintf(b, sizeof(b), "enable"); break;
    case BTA_FTC_OPEN_EVT: snprintf(b, sizeof(b), "open service=%u version=0x%04X", p->open.service, p->open.version); break;
    case BTA_FTC_CLOSE_EVT: snprintf(b, sizeof(b), "close %u", p->status); break;
    case BTA_FTC_AUTH_EVT:
      // The realm is printed by its length and needs no terminator. A null pointer becomes an
      // empty string.
      snprintf(b, sizeof(b), "auth realm=%.*s charset=%u userid=%u", p->auth.realm_len,
               p->auth.p_realm ? reinterpret_cast<const char *>(p->auth.p_realm) : "", p->auth.realm_charset,
               p->auth.userid_required);
      break;
    case BTA_FTC_LIST_EVT:
      // The data is cut to p->list.len in the same way. The suffix " param" appears when p_param
      // is set, so an expected line without it also checks that the pointer is null.
      snprintf(b, sizeof(b), "list '%.*s' final=%u status=%u%s", p->list.len,
               p->list.data ? reinterpret_cast<const char *>(p->list.data) : "", p->list.final, p->list.status,
               p->list.p_param ? " param" : "");
      break;
    case BTA_FTC_PROGRESS_EVT: snprintf(b, sizeof(b), "progress size=0x%X bytes=%u", p->prog.file_size, p->prog.bytes); break;
    case BTA_FTC_PUTFILE_EVT: snprintf(b, sizeof(b), "putfile %u", p->status); break;
    case BTA_FTC_GETFILE_EVT: snprintf(b, sizeof(b), "getfile %u", p->status); break;
    case BTA_FTC_CHDIR_EVT: snprintf(b, sizeof(b), "chdir %u", p->status); break;
    case BTA_FTC_MKDIR_EVT: snprintf(b, sizeof(b), "mkdir %u", p->status); break;
    case BTA_FTC_REMOVE_EVT: snprintf(b, sizeof(b), "remove %u", p->status); break;
    case BTA_FTC_PHONEBOOK_EVT:
      snprintf(b, sizeof(b), "phonebook size=0x%04X/%u missed=%u/%u", p->pb.pb_size, p->pb.pb_size_present,
               p->pb.new_missed_calls, p->pb.nmc_present);
      break;
    default: snprintf(b, sizeof(b), "event %u", evt); break;
  }
  events.emplace_back(b);
}

// A phonebook-client record, no automatic listing.
tBTA_FT_CFG test_cfg = {nullptr, 0, 1, "PBAP PCE", 7000, 2000, 0, 0, 0};
const BD_ADDR kPeer = {1, 2, 3, 4, 5, 6};

// Fixture for the client. A test calls the API through ftc_rig on the BTU side, plays the peer
// with rsp() and the search with found(), then compares what obx_ and events recorded.
class Ftc : public ::testing::Test {
 protected:
  // The configuration is reached through a global pointer, so the old value is kept for TearDown
  // to put back.
  void SetUp() override {
    events.clear();
    saved_ = p_bta_ft_cfg;
    p_bta_ft_cfg = &test_cfg;
  }
  // Tests may stop in any state, even with an operation running or a platform call held. The
  // client is therefore ended by hand first, then held calls are let out, and the buffer pools are
  // compared last, when nothing is on its way any more.
  void TearDown() override {
    // Setting disabling and calling bta_ftc_initialize ends the client without the peer's close
    // event, which a test that stops half way never delivers. The state is set to idle by hand
    // afterwards.
    rig_.on_btu([] {
      if (bta_ftc_cb.is_enabled) {
        bta_ftc_cb.disabling = TRUE;
        bta_ftc_cb.fop_pending = FALSE;
        bta_ftc_initialize(nullptr);
        bta_ftc_cb.state = BTA_FTC_IDLE_ST;
      }
    });
    while (fs_.release()) rig_.settle();
    // The loop settles only after a successful release, so this call covers the case where nothing
    // was held.
    rig_.settle();
    p_bta_ft_cfg = saved_;
    // A buffer that the client or a helper did not give back fails the test here, whatever the
    // test itself checked.
    EXPECT_TRUE(rig_.pools_as_found());
  }
  void enable() {
    rig_.on_btu([] { ftc_rig::Enable(cback, 3); });
  }
  // The peer's answer: OBEX event ev, response code, headers.
  void rsp(tOBX_EVENT ev, UINT8 code, const Bytes &hdrs, UINT16 mtu = 0x1000) {
    // Offset of the first header. A Connect response has four more fixed bytes after opcode and
    // length, so its headers start at 7, others at 3. The 31-byte challenge of the state table
    // thus makes a packet of 7 + 31 = 38 bytes.
    const size_t start = ev == OBX_CONNECT_RSP_EVT || ev == OBX_PASSWORD_EVT ? 7 : 3;
    const size_t len = start + hdrs.size();
    // The buffer goes to the client with the callback below and is not freed here; the pool check
    // in TearDown would show one that stayed behind.
    auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + len)));
    ASSERT_NE(p, nullptr);
    // The password event hands on the Connect response that carries the challenge.
    p->event = ev == OBX_PASSWORD_EVT ? OBX_CONNECT_RSP_EVT : ev;
    p->offset = 0;
    p->len = static_cast<UINT16>(len);
    p->layer_specific = 0;
    // Clears the fixed part, so the Connect fields in the packet are zero. The peer's packet size
    // reaches the client through param.conn.mtu instead.
    memset(p->data, 0, start);
    // The top bit is the final bit of an OBEX packet: code 0x20 is stored as 0xA0. The callback
    // gets the code without that bit.
    p->data[0] = static_cast<UINT8>(code | 0x80);
    // The length covers the whole packet, high byte first: 38 is stored as 0x00 0x26.
    p->data[1] = static_cast<UINT8>(len >> 8);
    p->data[2] = static_cast<UINT8>(len);
    // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
    if (!hdrs.empty()) memcpy(p->data + start, hdrs.data(), hdrs.size());
    tOBX_EVT_PARAM param{};
    param.conn.mtu = mtu;
    rig_.on_btu([&] { bta_ftc_obx_cback(FakeObx::kClientHandle, ev, code, param, p); });
  }
  // Posts the message of a successful search with channel and version, so most tests need no
  // discovery record. AFullDatabaseIsNotAFoundService goes through bta_ftc_sdp_cback and a real
  // record instead.
  void found(UINT8 scn = 5, UINT16 version = 0x0100) {
    rig_.on_btu([&] {
      BT_HDR *p = bta_sys_get_msg(BTA_FTC_SDP_OK_EVT, sizeof(tBTA_FTC_SDP_OK));
      bta_sys_body<tBTA_FTC_SDP_OK>(p)->scn = scn;
      bta_sys_body<tBTA_FTC_SDP_OK>(p)->version = version;
      bta_sys_sendmsg(p);
    });
  }
  // Enabled, searched, connected to the service of the mask.
  void connected(UINT32 services = BTA_FTP_SERVICE_MASK) {
    // Writing a placeholder makes the folder /data/ftc exist, so that a later get has somewhere to
    // put its local file.
    tree_.write_file(local(".keep"), "");
    enable();
    rig_.on_btu([&] { ftc_rig::Open(kPeer, services, 0x12); });
    found();
    rsp(OBX_CONNECT_RSP_EVT, OBX_RSP_OK, {});
    // The tests that use this helper start from the connected state, so a failed open is reported
    // here and not as a puzzling mismatch later.
    ASSERT_EQ(bta_ftc_cb.state, BTA_FTC_CONN_ST);
    // Drops what the search, the connect and the open event recorded, so a test lists just its own
    // traffic.
    obx_.calls.clear();
    events.clear();
    fs_.take();
  }
  V take_obx() { return obx_.take(); }
  V take_events() { return take_all(events); }
  // The path as the client is given it. host() puts the tree's root before it for direct stat()
  // calls.
  std::string local(const std::string &n) const { return "/data/ftc/" + n; }
  std::string host(const std::string &p) const { return tree_.root() + p; }

  // Members are destroyed in reverse order, so the tree with its files is still there while the
  // fake, the backend and the rig go down.
  PlatformTree tree_;
  bta_rig::Rig rig_;
  fs_backend::Backend fs_;
  FakeObx obx_;
  const tBTA_FT_CFG *saved_ = nullptr;
};

// Enabling twice gives two events, but one disable is enough to remove the record: the handle read
// after the first two calls is unknown afterwards.
TEST_F(Ftc, EnableRegistersThePhonebookClientRecordOnceAndDisableDeletesIt) {
  enable();
  enable();
  EXPECT_EQ(take_events(), (V{"enable", "enable"}));
  const UINT32 h = bta_ftc_cb.sdp_handle;
  ASSERT_NE(h, 0u);
  // SDP_ReadRecord takes the buffer size in len and leaves the record's length there, so len is
  // set again before the second read.
  UINT8 b[300];
  int len = sizeof(b);
  const int r = SDP_ReadRecord(h, b, &len);
  ASSERT_GE(r, 0);
  // A result of 1 means that the record starts one byte into the buffer, so that byte is skipped.
  const std::string rec = kit::hex(b + (r == 1 ? 1 : 0), static_cast<size_t>(len), "");
  EXPECT_NE(rec.find("0900013503" "19112E"), std::string::npos) << rec;
  // The name is compared as 9 bytes: the eight characters of "PBAP PCE" and the terminating zero,
  // which is part of the record.
  EXPECT_NE(rec.find("0901002509" + kit::hex(reinterpret_cast<const UINT8 *>("PBAP PCE"), 9, "")), std::string::npos)
      << rec;
  rig_.on_btu([] { ftc_rig::Disable(); });
  EXPECT_FALSE(bta_ftc_cb.is_enabled);
  len = sizeof(b);
  EXPECT_LT(SDP_ReadRecord(h, b, &len), 0);
  // An open after the disable must not reach the search; an "sdp_search" line in the fake would
  // show that it did.
  rig_.on_btu([] { ftc_rig::Open(kPeer, BTA_FTP_SERVICE_MASK, 0); });
  EXPECT_TRUE(take_obx().empty()) << "no event is taken once disabled";
}

// Pairs of OBEX response code and client status. 0x4D and 0x60 share status 4, and codes without a
// mapping of their own give 1, even 0x21, which lies right beside the success code 0x20.
TEST_F(Ftc, StatusMap) {
  const std::pair<UINT8, UINT8> map[] = {{0x10, 0}, {0x20, 0}, {0x41, 2}, {0x44, 3}, {0x4A, 6}, {0x4D, 4},
                                         {0x60, 4}, {0x53, 7}, {0x40, 1}, {0x50, 1}, {0x08, 1}, {0x21, 1}};
  for (const auto &m : map) EXPECT_EQ(bta_ftc_convert_obx_to_ftc_status(m.first), m.second) << int(m.first);
}

// One open may search for several service classes in turn. sdp_service holds the class being
// searched, and each failed search either starts the next one or ends the open.
TEST_F(Ftc, SearchOrderAndItsEnds) {
  enable();
  take_events();
  // File transfer and phonebook: file transfer first; its failure ends the open with 7.
  rig_.on_btu([] { ftc_rig::Open(kPeer, BTA_FTP_SERVICE_MASK | BTA_PBAP_SERVICE_MASK, 0); });
  EXPECT_EQ(bta_ftc_cb.sdp_service, 0x1106);
  EXPECT_EQ(take_obx(), V{"sdp_search"});
  // With both bits set the failure of the first search ends the open, so the phonebook class is
  // not tried after file transfer.
  rig_.on_btu([] { bta_ftc_sdp_cback(1); });
  EXPECT_EQ(take_events(), V{"close 7"});
  EXPECT_EQ(bta_ftc_cb.state, BTA_FTC_IDLE_ST);
  // With object push left, a failed search tries it next.
  rig_.on_btu([] { ftc_rig::Open(kPeer, BTA_PBAP_SERVICE_MASK | BTA_OPP_SERVICE_MASK, 0); });
  EXPECT_EQ(bta_ftc_cb.sdp_service, 0x112F);
  rig_.on_btu([] { bta_ftc_sdp_cback(0); });  // nothing of the class in the database
  EXPECT_EQ(bta_ftc_cb.sdp_service, 0x1105);
  EXPECT_EQ(take_obx(), (V{"sdp_search", "sdp_search"}));
  // Object push was the last class of the mask, so this miss ends the open. The two searches
  // together give one close event.
  rig_.on_btu([] { bta_ftc_sdp_cback(0); });
  EXPECT_EQ(take_events(), V{"close 7"});
  // No known service; a search that cannot start.
  rig_.on_btu([] { ftc_rig::Open(kPeer, 0x1, 0); });
  EXPECT_EQ(take_events(), V{"close 7"});
  // The fake now refuses to start a search. That ends with 8, so the application can tell it from
  // a service that was not found, which is 7.
  obx_.sdp_ok = false;
  rig_.on_btu([] { ftc_rig::Open(kPeer, BTA_FTP_SERVICE_MASK, 0); });
  EXPECT_EQ(take_events(), V{"close 8"});
}

// A file-transfer record as the search parses it: class 0x1106, RFCOMM channel 5.
struct FtpRecord {
  // The attributes point at each other inside this object, so it has to be used where it was
  // built; a copy would still point into the first one.
  tSDP_DISC_ATTR cls{}, cls_uuid{}, proto{}, l2c{}, l2c_uuid{}, rfc{}, rfc_uuid{}, rfc_scn{};
  tSDP_DISC_REC rec{};
  // Packs the element type above the length in one 16-bit value, the form in which the discovery
  // database keeps both.
  static UINT16 lt(UINT8 type, UINT16 len) { return static_cast<UINT16>((type << SDP_DISC_ATTR_TYPE_SHIFT) | len); }
  // Builds two top-level attributes: the class list, linked by its next pointer to the protocol
  // list. The protocol list holds an L2CAP entry followed by an RFCOMM entry, whose second item is
  // the channel.
  FtpRecord() {
    cls = {&proto, ATTR_ID_SERVICE_CLASS_ID_LIST, lt(DATA_ELE_SEQ_DESC_TYPE, 3), {}};
    cls.attr_value.p_sub_attr = &cls_uuid;
    cls_uuid.attr_len_type = lt(UUID_DESC_TYPE, 2);
    cls_uuid.attr_value.u16 = 0x1106;
    // The 12 bytes are the two inner sequences with their two-byte heads: 2 + 3 for L2CAP and 2 +
    // 5 for RFCOMM. The 5 in turn is a three-byte UUID element and a two-byte channel element.
    proto = {nullptr, ATTR_ID_PROTOCOL_DESC_LIST, lt(DATA_ELE_SEQ_DESC_TYPE, 12), {}};
    proto.attr_value.p_sub_attr = &l2c;
    l2c = {&rfc, 0, lt(DATA_ELE_SEQ_DESC_TYPE, 3), {}};
    l2c.attr_value.p_sub_attr = &l2c_uuid;
    l2c_uuid.attr_len_type = lt(UUID_DESC_TYPE, 2);
    l2c_uuid.attr_value.u16 = UUID_PROTOCOL_L2CAP;
    rfc = {nullptr, 0, lt(DATA_ELE_SEQ_DESC_TYPE, 5), {}};
    rfc.attr_value.p_sub_attr = &rfc_uuid;
    rfc_uuid = {&rfc_scn, 0, lt(UUID_DESC_TYPE, 2), {}};
    rfc_uuid.attr_value.u16 = UUID_PROTOCOL_RFCOMM;
    rfc_scn.attr_len_type = lt(UINT_DESC_TYPE, 1);
    rfc_scn.attr_value.u8 = 5;
    rec.p_first_attr = &cls;
  }
};

// The same complete record is taken only from a finished search: a full database holds a
// cut answer, so the open ends as a failed search.
TEST_F(Ftc, AFullDatabaseIsNotAFoundService) {
  // Both rows use the same record, so the search status alone makes the difference between going
  // on to connect and closing with 7.
  const struct {
    UINT16 status;
    V obx;
    V app;
  } cases[] = {
      {SDP_SUCCESS, {"security orig=1 name='BTA_FTC' id=7 level=18 psm=3 proto=3 chan=5",
                     "connect_req scn=5 mtu=8080 460013F9EC7BC4953C11D2984E525400DC9E09"}, {}},
      {SDP_DB_FULL, {}, {"close 7"}},
  };
  enable();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.status);
    take_events();
    rig_.on_btu([] { ftc_rig::Open(kPeer, BTA_FTP_SERVICE_MASK, 0x12); });
    EXPECT_EQ(take_obx(), V{"sdp_search"});
    // The client must hold its own database by now, since the record is hung into it below.
    ASSERT_NE(bta_ftc_cb.p_db, nullptr);
    FtpRecord r;
    // Stands in for the parsed answer. The record lives on this stack frame, so it has to stay
    // until the callback has read it and dropped the database.
    bta_ftc_cb.p_db->p_first_rec = &r.rec;
    rig_.on_btu([&] { bta_ftc_sdp_cback(c.status); });
    EXPECT_EQ(bta_ftc_cb.p_db, nullptr) << "the database is let go";
    EXPECT_EQ(take_obx(), c.obx);
    EXPECT_EQ(take_events(), c.app);
    // Just the successful row gets here. The peer's close comes before any connect answer, so it
    // is reported as 1 and not as 0.
    if (bta_ftc_cb.state == BTA_FTC_W4_CONN_ST) {
      rsp(OBX_CLOSE_IND_EVT, 0, {});
      EXPECT_EQ(take_events(), V{"close 1"});
    }
    EXPECT_EQ(bta_ftc_cb.state, BTA_FTC_IDLE_ST);
  }
}

// With no buffer for the discovery database the open ends with 8 instead of waiting for a
// search that never started.
TEST_F(Ftc, AnOpenWithoutADatabaseBufferEnds) {
  enable();
  take_events();
  std::vector<void *> held;
  // Takes buffers until the pool is empty, so the open's request for a database fails. They go
  // back right after the open, or the pool check in TearDown would count them as lost.
  for (void *b; (b = GKI_getpoolbuf(GKI_POOL_ID_3)) != nullptr;) held.push_back(b);
  rig_.on_btu([] { ftc_rig::Open(kPeer, BTA_FTP_SERVICE_MASK, 0); });
  for (void *b : held) GKI_freebuf(b);
  EXPECT_EQ(take_obx(), V{});
  EXPECT_EQ(take_events(), V{"close 8"});
  EXPECT_EQ(bta_ftc_cb.state, BTA_FTC_IDLE_ST);
}

// Runs search, connect and close for each service. The Target header differs: 0x13 is its length,
// 3 bytes of header and 16 of UUID, and object push sends none.
TEST_F(Ftc, ConnectWithTheTargetOfTheService) {
  const struct {
    UINT32 mask;
    const char *target;
    const char *open;
  } cases[] = {
      {BTA_FTP_SERVICE_MASK, "460013F9EC7BC4953C11D2984E525400DC9E09", "open service=8 version=0x0100"},
      {BTA_PBAP_SERVICE_MASK, "460013796135F0F0C511D809660800200C9A66", "open service=22 version=0x0100"},
      {BTA_OPP_SERVICE_MASK, "", "open service=7 version=0x0100"},
  };
  enable();
  for (const auto &c : cases) {
    take_events();
    rig_.on_btu([&] { ftc_rig::Open(kPeer, c.mask, 0x12); });
    // Removes the "sdp_search" line, so the next comparison holds just the security request and
    // the connect, in that order.
    take_obx();
    found(5);
    EXPECT_EQ(take_obx(), (V{"security orig=1 name='BTA_FTC' id=7 level=18 psm=3 proto=3 chan=5",
                             std::string("connect_req scn=5 mtu=8080") + (c.target[0] ? " " : "") + c.target}));
    rsp(OBX_CONNECT_RSP_EVT, OBX_RSP_OK, {});
    EXPECT_EQ(take_events(), V{c.open});
    rig_.on_btu([] { ftc_rig::Close(); });
    // The disconnect request alone gives no event; the close is reported once the peer's close
    // indication arrives.
    EXPECT_EQ(take_obx(), V{"disconnect_req"});
    rsp(OBX_CLOSE_IND_EVT, 0, {});
    EXPECT_EQ(take_events(), V{"close 0"});
    EXPECT_EQ(bta_ftc_cb.state, BTA_FTC_IDLE_ST);
  }
  // A bad connect answer is dropped; the close that follows is no success.
  rig_.on_btu([] { ftc_rig::Open(kPeer, BTA_FTP_SERVICE_MASK, 0); });
  found();
  rsp(OBX_CONNECT_RSP_EVT, OBX_RSP_UNAUTHORIZED, {});
  // The refusal changes no state. The client goes on waiting for the transport to close, and that
  // close ends the open with 1.
  EXPECT_EQ(bta_ftc_cb.state, BTA_FTC_W4_CONN_ST);
  rsp(OBX_CLOSE_IND_EVT, 0, {});
  EXPECT_EQ(take_events(), V{"close 1"});
}

// The state table: one row per (state, event) with what goes to the peer and the application.
TEST_F(Ftc, StateTableRows) {
  struct Row {
    UINT8 state;
    const char *event;
    UINT8 next;
    V obx;
    V app;
  };
  const UINT8 I = BTA_FTC_IDLE_ST, W = BTA_FTC_W4_CONN_ST, C = BTA_FTC_CONN_ST, X = BTA_FTC_CLOSING_ST;
  // The close result depends on the state: 1 from the connecting state, 0 from connected and
  // closing. The timer differs as well: connected, it sends a disconnect and stays; closing, it
  // disconnects again and goes idle.
  const Row rows[] = {
      {I, "close", I, {}, {}},
      {W, "close", X, {"disconnect_req"}, {}},
      {C, "close", X, {"disconnect_req"}, {}},
      {X, "close", X, {}, {}},
      {I, "get", I, {}, {}},
      {W, "get", W, {}, {}},
      {X, "get", X, {}, {}},
      {W, "authrsp", W, {"password len=2 userid=me"}, {}},
      {C, "authrsp", C, {"password len=2 userid=me"}, {}},
      {X, "authrsp", X, {}, {}},
      {I, "put_rsp", I, {}, {}},
      {W, "put_rsp", W, {}, {}},
      {X, "get_rsp", X, {}, {}},
      {C, "abort", C, {}, {}},
      {W, "password", W, {}, {"auth realm=home charset=0 userid=1"}},
      {C, "password", C, {}, {"auth realm=home charset=0 userid=1"}},
      {X, "password", X, {}, {}},
      {W, "obx_close", I, {}, {"close 1"}},
      {C, "obx_close", I, {}, {"close 0"}},
      {X, "obx_close", I, {}, {"close 0"}},
      {C, "timer", C, {"disconnect_req"}, {}},
      {X, "timer", I, {"disconnect_req"}, {"close 0"}},
      {C, "disable", X, {"disconnect_req"}, {}},
      {I, "disable", I, {}, {}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.event) + " in state " + std::to_string(row.state));
    enable();
    take_events();
    // The state is forced, so no search has run; the service class that a search would have left
    // is set along with it.
    rig_.on_btu([&] {
      bta_ftc_cb.state = row.state;
      bta_ftc_cb.sdp_service = 0x1106;
    });
    const std::string ev = row.event;
    // Maps the row's word to an API call or a peer answer. The challenge of "password" carries a
    // flag byte of 1 and a realm item of 5 bytes, character set 0 and "home", which become
    // userid=1, charset=0 and realm=home.
    if (ev == "close") rig_.on_btu([] { ftc_rig::Close(); });
    else if (ev == "get") rig_.on_btu([] { ftc_rig::GetFile("x", "/data/x", nullptr, BTA_FTC_GET_FILE); });
    else if (ev == "authrsp") rig_.on_btu([] { ftc_rig::AuthRsp("pw", "me"); });
    else if (ev == "put_rsp") rsp(OBX_PUT_RSP_EVT, OBX_RSP_OK, {});
    else if (ev == "get_rsp") rsp(OBX_GET_RSP_EVT, OBX_RSP_OK, body_hdr("x", true));
    else if (ev == "abort") rig_.on_btu([] { ftc_rig::Abort(); });
    else if (ev == "password")
      rsp(OBX_PASSWORD_EVT, 0x41,
          {0x4D, 0x00, 0x1F, 0x00, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x01, 0x01, 0x01, 0x02,
           0x05, 0x00, 'h', 'o', 'm', 'e'});
    else if (ev == "obx_close") rsp(OBX_CLOSE_IND_EVT, 0, {});
    else if (ev == "timer") rig_.on_btu([] { bta_ftc_sm_internal(BTA_FTC_RSP_TOUT_EVT); });
    else if (ev == "disable") rig_.on_btu([] { ftc_rig::Disable(); });
    EXPECT_EQ(bta_ftc_cb.state, row.next);
    EXPECT_EQ(take_obx(), row.obx);
    EXPECT_EQ(take_events(), row.app);
    // Ends the client as TearDown does, so the enable of the next row starts from scratch.
    rig_.on_btu([] {
      bta_ftc_cb.disabling = TRUE;
      bta_ftc_initialize(nullptr);
      bta_ftc_cb.state = BTA_FTC_IDLE_ST;
    });
    // Ending the client may leave lines in the fake that belong to no row.
    take_obx();
  }
}

// Follows one get through two packets, then one refused half way, then a second get while one is
// running.
TEST_F(Ftc, GetFileIntoALocalFileAndAFailedGetDeletesIt) {
  connected();
  rig_.on_btu([&] { ftc_rig::GetFile("r.txt", local("r.txt").c_str(), nullptr, BTA_FTC_GET_FILE); });
  EXPECT_EQ(take_obx(), V{"get_req final " + kit::hex(name_hdr("r.txt"), "")});
  // The first part carries Length 6 and three bytes of body. Continue makes the client store them
  // and ask again, this time without headers.
  rsp(OBX_GET_RSP_EVT, OBX_RSP_CONTINUE, cat({len_hdr(6), body_hdr("abc", false)}));
  EXPECT_EQ(take_obx(), V{"get_req final"});
  rsp(OBX_GET_RSP_EVT, OBX_RSP_OK, body_hdr("def", true));
  // The progress event counts the bytes of its own part, 3 and 3, not a running total of 6.
  EXPECT_EQ(take_events(), (V{"progress size=0x6 bytes=3", "progress size=0x6 bytes=3", "getfile 0"}));
  EXPECT_EQ(tree_.read_file(local("r.txt")), "abcdef");
  // The second part refused: the local file goes.
  rig_.on_btu([&] { ftc_rig::GetFile("q", local("q").c_str(), nullptr, BTA_FTC_GET_FILE); });
  rsp(OBX_GET_RSP_EVT, OBX_RSP_CONTINUE, body_hdr("abc", false));
  rsp(OBX_GET_RSP_EVT, OBX_RSP_NOT_FOUND, {});
  EXPECT_EQ(take_events().back(), "getfile 3");
  struct stat st {};
  // stat() must fail: the three bytes already written do not stay behind as a short file.
  EXPECT_NE(stat(host(local("q")).c_str(), &st), 0);
  // Busy: a second get while one runs.
  rig_.on_btu([&] { ftc_rig::GetFile("q", local("q").c_str(), nullptr, BTA_FTC_GET_FILE); });
  take_events();
  rig_.on_btu([&] { ftc_rig::GetFile("z", local("z").c_str(), nullptr, BTA_FTC_GET_FILE); });
  // The second call is refused at once with 1, while the first get is still waiting for its
  // answer. TearDown ends that one.
  EXPECT_EQ(take_events(), V{"getfile 1"});
}

// A put starts with the headers alone. The data follows after the peer's Continue, so a refusal
// costs no body.
TEST_F(Ftc, PutFileAndItsRefusals) {
  tree_.write_file(local("up.bin"), "0123456789");
  connected();
  rig_.on_btu([&] { ftc_rig::PutFile(local("up.bin").c_str()); });
  // The Name is the part after the last separator, "up.bin", and the Length is the file's 10
  // bytes. No Body is sent yet, and the packet is not final.
  EXPECT_EQ(take_obx(), V{"put_req " + kit::hex(cat({name_hdr("up.bin"), len_hdr(10)}), "")});
  rsp(OBX_PUT_RSP_EVT, OBX_RSP_CONTINUE, {});
  EXPECT_EQ(take_obx(), V{"put_req final " + kit::hex(body_hdr("0123456789", true), "")});
  rsp(OBX_PUT_RSP_EVT, OBX_RSP_OK, {});
  EXPECT_EQ(take_events(), (V{"progress size=0xA bytes=10", "putfile 0"}));
  // A path without the separator; a missing file; a folder; the peer full.
  rig_.on_btu([] { ftc_rig::PutFile("nosep"); });
  EXPECT_EQ(take_events(), V{"putfile 3"});
  // local("") is the folder's own path, "/data/ftc/", with no file name after the separator.
  rig_.on_btu([&] { ftc_rig::PutFile(local("").c_str()); });
  EXPECT_EQ(take_events(), V{"putfile 2"});
  rig_.on_btu([&] { ftc_rig::PutFile(local("up.bin").c_str()); });
  rsp(OBX_PUT_RSP_EVT, OBX_RSP_DATABASE_FULL, {});
  // The peer's full database is 0x60, which the status map turns into 4.
  EXPECT_EQ(take_events(), V{"putfile 4"});
  EXPECT_EQ(tree_.read_file(local("up.bin")), "0123456789") << "a failed put leaves the local file";
}

// Checks the application parameters of phonebook requests byte by byte, and that the answer's
// parameters reach the application as an event of their own.
TEST_F(Ftc, PhonebookRequestParametersByteExact) {
  connected(BTA_PBAP_SERVICE_MASK);
  const tBTA_FTC_PB_PARAMS pb = {0x00000085, 0x0010, 0x0002, 1};
  rig_.on_btu([&] { ftc_rig::GetFile("telecom/pb.vcf", local("pb.vcf").c_str(), &pb, BTA_FTC_GET_PB); });
  // The header is 0x18 = 24 bytes: 3 for itself, 4 each for count and offset, 10 for the filter,
  // which is widened to eight bytes, and 3 for the format.
  const Bytes want = cat({name_hdr("telecom/pb.vcf"), type_hdr("x-bt/phonebook"),
                          {0x4C, 0x00, 0x18, 4, 2, 0x00, 0x10, 5, 2, 0x00, 0x02, 6, 8, 0, 0, 0, 0, 0x00, 0x00,
                           0x00, 0x85, 7, 1, 1}});
  EXPECT_EQ(take_obx(), V{"get_req final " + kit::hex(want, "")});
  // The server's answer parameters come once, before the data.
  rsp(OBX_GET_RSP_EVT, OBX_RSP_OK, cat({{0x4C, 0x00, 0x0A, 8, 2, 0x01, 0x23, 9, 1, 5}, body_hdr("BEGIN", true)}));
  // Without a Length header the size in the progress event is 0xFFFFFFFF.
  EXPECT_EQ(take_events(), (V{"phonebook size=0x0123/1 missed=5/1", "progress size=0xFFFFFFFF bytes=5", "getfile 0"}));
  // The size query: only count (0) and offset, no local file.
  const tBTA_FTC_PB_PARAMS size_q = {0x85, 0, 0, 1};
  rig_.on_btu([&] { ftc_rig::GetFile("telecom/pb.vcf", local("none").c_str(), &size_q, BTA_FTC_GET_PB); });
  EXPECT_EQ(take_obx(), V{"get_req final " + kit::hex(cat({name_hdr("telecom/pb.vcf"), type_hdr("x-bt/phonebook"),
                                                                  {0x4C, 0x00, 0x07, 4, 2, 0, 0}}),
                                                             "")});
  rsp(OBX_GET_RSP_EVT, OBX_RSP_OK, {0x4C, 0x00, 0x07, 8, 2, 0x00, 0x2A});
  // The answer has no missed-call item, so its presence flag is 0. No progress event comes, as
  // there is no data.
  EXPECT_EQ(take_events(), (V{"phonebook size=0x002A/1 missed=0/0", "getfile 0"}));
  struct stat st {};
  EXPECT_NE(stat(host(local("none")).c_str(), &st), 0);
  // A vCard listing with every parameter.
  const tBTA_FTC_LST_PARAMS lp = {"Ann", 0x0005, 0x0001, 1, 0};
  rig_.on_btu([&] { ftc_rig::ListDir("telecom/pb", &lp); });
  // The items go out in tag order, not in the order of the struct: 3 + 3 + 5 + 3 + 4 + 4 = 22 =
  // 0x16 bytes. The Type header comes before the Name here, the other way round from the phonebook
  // get.
  EXPECT_EQ(take_obx(), V{"get_req final " +
                          kit::hex(cat({type_hdr("x-bt/vcard-listing"), name_hdr("telecom/pb"),
                                        {0x4C, 0x00, 0x16, 1, 1, 1, 2, 3, 'A', 'n', 'n', 3, 1, 0, 4, 2, 0, 5, 5, 2,
                                         0, 1}}),
                                   "")});
}

// The answer parameters: each item stepped by its own length inside the header.
TEST_F(Ftc, AnswerParametersAreWalkedWithinTheHeader) {
  // In the second row tag 1 has length 3, so the walk steps over 8, 2, 0 as its value and reads 9,
  // 1, 7 next: 7 missed calls and no phonebook size.
  const struct {
    Bytes params;
    const char *want;
  } cases[] = {
      {{8, 2, 0x01, 0x23, 9, 1, 5}, "0123/1 5/1"},
      {{1, 3, 8, 2, 0, 9, 1, 7}, "0000/0 7/1"},        // tag 8 inside another item's value is not read
      {{8, 1, 0x01, 9, 2, 0, 5}, "0000/0 0/0"},         // wrong lengths: skipped
      {{9, 1, 5, 8, 200, 0x01, 0x23}, "0000/0 5/1"},    // a cut item ends the walk
      {{8}, "0000/0 0/0"},
      {{}, "0000/0 0/0"},
  };
  for (const auto &c : cases) {
    // The length byte counts the header's own three bytes, so it marks where the walk has to stop.
    Bytes hdr = {0x4C, 0x00, UINT8(3 + c.params.size())};
    hdr.insert(hdr.end(), c.params.begin(), c.params.end());
    // Bytes after the header that a careless walk would read.
    hdr.insert(hdr.end(), {0xC3, 8, 2, 0x7F, 0x7F});
    auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 3 + hdr.size())));
    p->event = OBX_GET_RSP_EVT;
    p->offset = 0;
    p->len = static_cast<UINT16>(3 + hdr.size());
    p->data[0] = 0xA0;
    p->data[1] = 0;
    p->data[2] = static_cast<UINT8>(p->len);
    memcpy(p->data + 3, hdr.data(), hdr.size());
    // Cleared first, so an item that is absent or skipped reads as 0 with its presence flag 0.
    tBTA_FTC_PB_RSP r{};
    bta_ftc_proc_pbap_param(&r, p);
    // bta_ftc_proc_pbap_param only reads the packet; the buffer is still the test's to free.
    GKI_freebuf(p);
    char b[40];
    snprintf(b, sizeof(b), "%04X/%u %u/%u", r.pb_size, r.pb_size_present, r.new_missed_calls, r.nmc_present);
    EXPECT_EQ(std::string(b), c.want) << kit::hex(c.params);
  }
}

// Listing data goes to the application part by part, and final marks the last event. An empty
// End-of-Body still gives that event, with no data.
TEST_F(Ftc, ListingPartsAndTheirEnd) {
  connected();
  rig_.on_btu([] { ftc_rig::ListDir("sub", nullptr); });
  EXPECT_EQ(take_obx(), V{"get_req final " + kit::hex(cat({type_hdr("x-obex/folder-listing"), name_hdr("sub")}), "")});
  rsp(OBX_GET_RSP_EVT, OBX_RSP_CONTINUE, body_hdr("<a/>", false));
  EXPECT_EQ(take_obx(), V{"get_req final"});
  rsp(OBX_GET_RSP_EVT, OBX_RSP_OK, body_hdr("", true));
  EXPECT_EQ(take_events(), (V{"list '<a/>' final=0 status=0", "list '' final=1 status=0"}));
  EXPECT_EQ(bta_ftc_cb.obx_oper, FTC_OP_NONE);
  rig_.on_btu([] { ftc_rig::ListDir(".", nullptr); });
  EXPECT_EQ(take_obx(), V{"get_req final " + kit::hex(type_hdr("x-obex/folder-listing"), "")}) << "no Name for '.'";
  rsp(OBX_GET_RSP_EVT, OBX_RSP_NOT_FOUND, {});
  // A refused listing ends with a final list event too, so the application can wait for final=1 in
  // either case.
  EXPECT_EQ(take_events(), V{"list '' final=1 status=3"});
}

// Events are collected over the whole test and compared at the end, so their order also shows
// which calls failed without asking the peer.
TEST_F(Ftc, FoldersAndRemove) {
  connected();
  rig_.on_btu([] { ftc_rig::ChDir("sub", 0); });
  // Bit 1 of the flags means do not create, bit 0 means go up one level. A change into "sub" is
  // therefore 2, going up is 3, and making a folder is 0.
  EXPECT_EQ(take_obx(), V{"setpath_req flags=2 " + kit::hex(name_hdr("sub"), "")});
  rsp(OBX_SETPATH_RSP_EVT, OBX_RSP_OK, {});
  rig_.on_btu([] { ftc_rig::ChDir(nullptr, 1); });
  EXPECT_EQ(take_obx(), V{"setpath_req flags=3"});
  // A refused folder change is reported as 1, although the status map has 3 for the same code.
  rsp(OBX_SETPATH_RSP_EVT, OBX_RSP_NOT_FOUND, {});
  rig_.on_btu([] { ftc_rig::MkDir("new"); });
  EXPECT_EQ(take_obx(), V{"setpath_req flags=0 " + kit::hex(name_hdr("new"), "")});
  rsp(OBX_SETPATH_RSP_EVT, OBX_RSP_OK, {});
  // An empty name is turned down with 3 before anything is sent, as the next request in the fake
  // is already the remove.
  rig_.on_btu([] { ftc_rig::MkDir(""); });
  rig_.on_btu([] { ftc_rig::Remove("f"); });
  EXPECT_EQ(take_obx(), V{"put_req final " + kit::hex(name_hdr("f"), "")});
  // "f" is still unanswered, so "g" gets 5 at once. The peer's answer then ends "f" with 1.
  rig_.on_btu([] { ftc_rig::Remove("g"); });
  rsp(OBX_PUT_RSP_EVT, OBX_RSP_PRECONDITION_FAILED, {});
  EXPECT_EQ(take_events(), (V{"chdir 0", "chdir 1", "mkdir 0", "mkdir 3", "remove 5", "remove 1"}));
}

// An abort may meet a local write or a request to the peer that is still out. In both cases the
// get ends once, with 6, and leaves no file.
TEST_F(Ftc, AbortWhileAWriteIsOutEndsAfterItWithAborted) {
  connected();
  rig_.on_btu([&] { ftc_rig::GetFile("r", local("r").c_str(), nullptr, BTA_FTC_GET_FILE); });
  take_obx();
  // Set before the answer arrives, so the write that its body causes stays with the platform.
  fs_.hold(BTA_FS_CO_OP_WRITE);
  rsp(OBX_GET_RSP_EVT, OBX_RSP_CONTINUE, body_hdr("abc", false));
  rig_.on_btu([] { ftc_rig::Abort(); });
  // No request to the peer is open while the write is out, so the abort is sent straight away.
  EXPECT_EQ(take_obx(), V{"abort_req"});
  rsp(OBX_ABORT_RSP_EVT, OBX_RSP_OK, {});
  EXPECT_TRUE(take_events().empty()) << "the write is still out";
  EXPECT_TRUE(fs_.release());
  rig_.settle();
  // The three bytes give no progress event, although the write did finish.
  EXPECT_EQ(take_events(), V{"getfile 6"});
  struct stat st {};
  EXPECT_NE(stat(host(local("r")).c_str(), &st), 0) << "no local file";
  // An abort while a Get is outstanding goes out with the next answer.
  rig_.on_btu([&] { ftc_rig::GetFile("r", local("r").c_str(), nullptr, BTA_FTC_GET_FILE); });
  rsp(OBX_GET_RSP_EVT, OBX_RSP_CONTINUE, body_hdr("abc", false));
  take_obx();
  rig_.on_btu([] { ftc_rig::Abort(); });
  EXPECT_TRUE(take_obx().empty());
  rsp(OBX_GET_RSP_EVT, OBX_RSP_CONTINUE, body_hdr("def", false));
  // The abort takes the place of the next get_req.
  EXPECT_EQ(take_obx(), V{"abort_req"});
  rsp(OBX_ABORT_RSP_EVT, OBX_RSP_OK, {});
  EXPECT_EQ(take_events().back(), "getfile 6");
  EXPECT_NE(stat(host(local("r")).c_str(), &st), 0);
}

// With a connection up, the disable is done in two steps: a disconnect first, and the record and
// the enabled flag go when the peer's close arrives.
TEST_F(Ftc, DisableWhileConnectedDisconnectsAndReportsTheClose) {
  connected();
  rig_.on_btu([] { ftc_rig::Disable(); });
  EXPECT_EQ(take_obx(), V{"disconnect_req"});
  rsp(OBX_CLOSE_IND_EVT, 0, {});
  EXPECT_EQ(take_events(), V{"close 0"});
  EXPECT_FALSE(bta_ftc_cb.is_enabled);
  EXPECT_EQ(bta_ftc_cb.sdp_handle, 0u);
}

}  // namespace
