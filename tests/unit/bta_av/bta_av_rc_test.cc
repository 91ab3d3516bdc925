// The remote-control side of the AV module: channels bound to streams or to the rc-only
// link, the peer's features from its SDP records, the frames a peer sends and the requests
// of the application, over recording fakes of AVRCP's senders and search.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <set>

#include "bta_av_fixture.h"
#include "kit_hex.h"
#include "sdp_int.h"

namespace av_test {
namespace {

class AvRcTest;
AvRcTest *g_t = nullptr;

// Formats up to five numbers, each passed as unsigned, so only conversions such as %u and %x fit.
// Text such as a hex dump has to be appended outside the call. Unused arguments stay 0 and
// snprintf ignores them. A result longer than 199 characters is cut, which is why payload bytes
// never go through here.
std::string f(const char *fmt, unsigned a = 0, unsigned b = 0, unsigned c = 0, unsigned d = 0, unsigned e = 0) {
  char t[200];
  std::snprintf(t, sizeof(t), fmt, a, b, c, d, e);
  return t;
}
// Requests to AVRCP and events to the application go into the same list of the rig, so a test can
// check their order against each other as well as their content.
void rec(const std::string &s) { bta_rig::rig->calls.push_back(s); }

// SDP records of a peer: attribute id and the value's data element, as a search stores them.
struct Attr {
  UINT16 id;
  std::vector<UINT8> elem;
};
using Record = std::vector<Attr>;
// The two class lists differ only in their last byte. The one ending in 0x11, 0x0E matches the
// 0x110e that the module passes to its search.
const Attr kClassCt = {0x0001, {0x35, 0x03, 0x19, 0x11, 0x0E}};
const Attr kClassTg = {0x0001, {0x35, 0x03, 0x19, 0x11, 0x0C}};
// Puts the version in big-endian order at the end of the element: 0x0103 becomes the bytes 0x01,
// 0x03. The length bytes in front are fixed, so the value has to stay 16 bits wide.
Attr profile(UINT16 version) {
  return {0x0009, {0x35, 0x08, 0x35, 0x06, 0x19, 0x11, 0x0E, 0x09, UINT8(version >> 8), UINT8(version)}};
}
// The same byte order as in profile(): 0x0041 gives the element 09 00 41.
Attr supported(UINT16 bits) { return {0x0311, {0x09, UINT8(bits >> 8), UINT8(bits)}}; }

// The callback and database of the search in progress, kept by find_service() until sdp_done()
// answers it. A null callback means that no search is waiting for an answer.
tAVRC_FIND_CBACK *g_find_cb = nullptr;
tSDP_DISCOVERY_DB *g_find_db = nullptr;
// Set to anything but AVRC_SUCCESS, this makes find_service() refuse the search, and no callback
// follows.
UINT16 g_find_result = AVRC_SUCCESS;
UINT16 g_msg_req_result = AVRC_SUCCESS;

UINT16 pass_cmd(UINT8 h, UINT8 label, tAVRC_MSG_PASS *p) {
  rec(f("AVRC_PassCmd %u label %u ctype %u op 0x%02x state %u", h, label, p->hdr.ctype, p->op_id, p->state));
  return AVRC_SUCCESS;
}
UINT16 pass_rsp(UINT8 h, UINT8 label, tAVRC_MSG_PASS *p) {
  rec(f("AVRC_PassRsp %u label %u ctype %u op 0x%02x state %u", h, label, p->hdr.ctype, p->op_id, p->state));
  return AVRC_SUCCESS;
}
// Turns the vendor bytes into text during the call, so the recorded line stays right when the
// buffer behind p_vendor_data is freed or overwritten afterwards.
std::string vendor_str(const char *what, UINT8 h, UINT8 label, const tAVRC_MSG_VENDOR *p) {
  return what + f(" %u label %u ctype %u company 0x%06x", h, label, p->hdr.ctype, p->company_id) + " data " +
         kit::hex(p->p_vendor_data, p->vendor_len);
}
UINT16 vendor_cmd(UINT8 h, UINT8 label, tAVRC_MSG_VENDOR *p) {
  rec(vendor_str("AVRC_VendorCmd", h, label, p));
  return AVRC_SUCCESS;
}
UINT16 vendor_rsp(UINT8 h, UINT8 label, tAVRC_MSG_VENDOR *p) {
  rec(vendor_str("AVRC_VendorRsp", h, label, p));
  return AVRC_SUCCESS;
}
// The length is recorded before the packet is freed, since p_pkt must not be read after that. The
// packet is freed whatever result is returned, so the caller gives it up in either case.
UINT16 msg_req(UINT8 h, UINT8 label, UINT8 ctype, BT_HDR *p_pkt) {
  rec(f("AVRC_MsgReq %u label %u ctype %u len %u", h, label, ctype, p_pkt->len));
  GKI_freebuf(p_pkt);  // AVRCP takes the packet over
  return g_msg_req_result;
}
// Stands in for the asynchronous search: it records the request, prepares the module's database
// and returns at once. Nothing is found until a test calls sdp_done(). The request is recorded
// before the refusal check, so a refused search shows up in the calls as well.
UINT16 find_service(UINT16 uuid, const BD_ADDR a, tAVRC_SDP_DB_PARAMS *p_db, tAVRC_FIND_CBACK *cb) {
  std::string attrs;
  for (UINT16 i = 0; i < p_db->num_attr; ++i) attrs += f(" 0x%04x", p_db->p_attrs[i]);
  rec(f("AVRC_FindService 0x%04x ", uuid) + kit::hex(a, BD_ADDR_LEN) + f(" db %u", p_db->db_len) + attrs);
  // On refusal the callback and database are not stored, so a later sdp_done() fails its first
  // assertion instead of answering a search that never began.
  if (g_find_result != AVRC_SUCCESS) return g_find_result;
  const tSDP_UUID u = {2, {uuid}};
  // The database is initialised with the module's own buffer, size and attribute list, because
  // sdp_done() later has SDP's add_attr() store attribute values in it.
  SDP_InitDiscoveryDb(p_db->p_db, p_db->db_len, 1, &u, p_db->num_attr, p_db->p_attrs);
  g_find_cb = cb;
  g_find_db = p_db->p_db;
  return AVRC_SUCCESS;
}
// The entries are positional and must follow the member order of tBTA_AV_RC_OPS. pass_cmd and
// pass_rsp have the same signature, as do vendor_cmd and vendor_rsp, so swapping either pair would
// still compile and only show up as wrong names in the recorded calls.
constexpr tBTA_AV_RC_OPS kRcOps = {pass_cmd, pass_rsp, vendor_cmd, vendor_rsp, msg_req, find_service};

// The application's events: the remote-control ones in full, the rest as the rig prints them.
void app_cback(tBTA_AV_EVT event, tBTA_AV *p) {
  switch (event) {
    case BTA_AV_RC_OPEN_EVT:
      rec(f("RC_OPEN_EVT rc %u features 0x%04x status %u ", p->rc_open.rc_handle, p->rc_open.peer_features,
            p->rc_open.status) +
          kit::hex(p->rc_open.peer_addr, BD_ADDR_LEN));
      break;
    case BTA_AV_RC_CLOSE_EVT:
      rec(f("RC_CLOSE_EVT rc %u ", p->rc_close.rc_handle) + kit::hex(p->rc_close.peer_addr, BD_ADDR_LEN));
      break;
    case BTA_AV_RC_FEAT_EVT:
      rec(f("RC_FEAT_EVT rc %u features 0x%04x", p->rc_feat.rc_handle, p->rc_feat.peer_features));
      break;
    case BTA_AV_REMOTE_CMD_EVT:
      // Two calls of f() are joined because one takes five numbers at most and this event has
      // eight, followed by its data.
      rec(f("REMOTE_CMD_EVT rc %u op 0x%02x state %u label %u", p->remote_cmd.rc_handle, p->remote_cmd.rc_id,
            p->remote_cmd.key_state, p->remote_cmd.label) +
          f(" hdr %u %u %u 0x%02x", p->remote_cmd.hdr.ctype, p->remote_cmd.hdr.subunit_type,
            p->remote_cmd.hdr.subunit_id, p->remote_cmd.hdr.opcode) +
          " data " + kit::hex(p->remote_cmd.p_data, p->remote_cmd.len));
      break;
    case BTA_AV_REMOTE_RSP_EVT:
      rec(f("REMOTE_RSP_EVT rc %u op 0x%02x state %u code %u label %u", p->remote_rsp.rc_handle,
            p->remote_rsp.rc_id, p->remote_rsp.key_state, p->remote_rsp.rsp_code, p->remote_rsp.label));
      break;
    case BTA_AV_VENDOR_CMD_EVT:
    case BTA_AV_VENDOR_RSP_EVT:
      // Both events are read through the vendor_cmd member, and only the name in the format
      // differs. Changing the fields of one event in the union therefore affects how the other is
      // printed.
      rec(f(event == BTA_AV_VENDOR_CMD_EVT ? "VENDOR_CMD_EVT rc %u label %u code %u company 0x%06x"
                                           : "VENDOR_RSP_EVT rc %u label %u code %u company 0x%06x",
            p->vendor_cmd.rc_handle, p->vendor_cmd.label, p->vendor_cmd.code, p->vendor_cmd.company_id) +
          " data " + kit::hex(p->vendor_cmd.p_data, p->vendor_cmd.len));
      break;
    default:
      bta_rig::AvFakes::app_cback(event, p);
  }
}

// Only the remote-control calls and events.
V rc_only(const V &calls) {
  V out;
  for (const std::string &c : calls)
    if (c.rfind("AVRC_", 0) == 0 || c.rfind("RC_", 0) == 0 || c.rfind("REMOTE_", 0) == 0 ||
        c.rfind("VENDOR_", 0) == 0)
      out.push_back(c);
  return out;
}

// Plays the peer and AVRCP towards the module. A test calls rc_ready(), connects a channel with
// rc_event(), answers the search with sdp_done(), then sends frames or makes requests and compares
// what rig_.take() returns. The helpers enter the module through rig_.on_btu() and then let
// rig_.settle() finish the work that follows.
class AvRcTest : public AvTest {
 protected:
  void SetUp() override {
    AvTest::SetUp();
    g_t = this;
    g_find_cb = nullptr;
    g_find_db = nullptr;
    g_find_result = AVRC_SUCCESS;
    g_msg_req_result = AVRC_SUCCESS;
    // Routes the module's AVRCP requests to the recording functions. This has to be in place
    // before rc_ready(), since the first connection already starts a search.
    bta_av_set_rc_ops(&kRcOps);
  }
  // Some tests point the configuration and the two operation tables at their own local variables,
  // which no longer exist when this runs. Without the reset the next test would read dead stack
  // memory. The base fixture is torn down after the module has its defaults back.
  void TearDown() override {
    bta_av_set_rc_ops(nullptr);
    p_bta_av_cfg = &bta_av_cfg;
    p_bta_av_rc_id = bta_av_rc_id;
    p_bta_av_rc_id_ac = nullptr;
    AvTest::TearDown();
    g_t = nullptr;
  }
  // Enabled with these features and one audio channel; with 0x0001 the rc-only acceptor
  // holds AVRCP handle 0.
  void rc_ready(tBTA_AV_FEAT features) {
    av_.next_avdt_handle = 1;
    av_.next_rc_handle = 0;
    BTA_AvEnable(0, features | BTA_AV_FEAT_NO_SCO_SSPD, app_cback);
    ASSERT_TRUE(rig_.settle());
    reg();
    rig_.take();
  }
  // Delivers a connection event as AVRCP would. The parameter addr has decayed to a pointer, so a
  // real BD_ADDR array is built for the callback to point at; it lives only for the callback.
  void rc_event(UINT8 handle, UINT8 event, const BD_ADDR addr = kPeer) {
    rig_.on_btu([&] {
      BD_ADDR a;
      std::memcpy(a, addr, BD_ADDR_LEN);
      bta_av_rc_ctrl_cback(handle, event, 0, &a);
    });
    ASSERT_TRUE(rig_.settle());
  }
  // The opcode argument is taken from the frame's own header, so the two cannot disagree. msg is a
  // copy on the stack, and its address is good only until this function returns.
  void rc_frame(UINT8 handle, UINT8 label, tAVRC_MSG msg) {
    rig_.on_btu([&] { bta_av_rc_msg_cback(handle, label, msg.hdr.opcode, &msg); });
    ASSERT_TRUE(rig_.settle());
  }
  // The message starts zeroed, so it carries no data, and the expected REMOTE_CMD_EVT lines end
  // right after "data ". The default label 4 and the press state (0) are the numbers seen in the
  // expected strings.
  void pass(UINT8 handle, UINT8 ctype, UINT8 op, UINT8 state = AVRC_STATE_PRESS, UINT8 label = 4) {
    tAVRC_MSG m{};
    m.pass.hdr = {ctype, AVRC_SUB_PANEL, 0, AVRC_OP_PASS_THRU};
    m.pass.op_id = op;
    m.pass.state = state;
    rc_frame(handle, label, m);
  }
  // An empty vector is sent as a null pointer with length 0. The length field has 16 bits, so
  // 65535 bytes is the most a test can ask for.
  void vendor(UINT8 handle, UINT8 ctype, std::vector<UINT8> data, UINT8 label = 5) {
    tAVRC_MSG m{};
    m.vendor.hdr = {ctype, AVRC_SUB_PANEL, 0, AVRC_OP_VENDOR};
    m.vendor.company_id = 0x001958;
    m.vendor.p_vendor_data = data.empty() ? nullptr : data.data();
    m.vendor.vendor_len = static_cast<UINT16>(data.size());
    rc_frame(handle, label, m);
    std::fill(data.begin(), data.end(), 0xEE);  // the module must hold its own copy by now
  }
  // The search started by an open ends with these records stored.
  void sdp_done(const std::vector<Record> &records, UINT16 status = 0) {
    ASSERT_NE(g_find_cb, nullptr);
    rig_.on_btu([&] {
      for (const Record &r : records) {
        // The database links records by address, so they must not move while more are added. A
        // deque keeps its elements in place on emplace_back, whereas a growing vector would leave
        // p_next_rec pointing at freed memory.
        recs_.emplace_back();
        tSDP_DISC_REC *p_rec = &recs_.back();
        *p_rec = tSDP_DISC_REC{};
        // Walks to the null link at the end, so the records appear in the order in which the test
        // lists them.
        tSDP_DISC_REC **pp = &g_find_db->p_first_rec;
        while (*pp != nullptr) pp = &(*pp)->p_next_rec;
        *pp = p_rec;
        for (const Attr &a : r) {
          ASSERT_NE(add_attr(a.elem.data(), a.elem.data() + a.elem.size(), g_find_db, p_rec, a.id, nullptr, 0),
                    nullptr);
        }
      }
      // The pointer is cleared before the call, not after it. If the callback started another
      // search, find_service() would store a new pointer, and clearing afterwards would lose it.
      tAVRC_FIND_CBACK *cb = g_find_cb;
      g_find_cb = nullptr;
      cb(status);
    });
    ASSERT_TRUE(rig_.settle());
  }
  // The rc-only acceptor (handle 0) connected by kPeer, its search answered with records.
  void rc_only_open(const std::vector<Record> &records) {
    rc_event(0, AVRC_OPEN_IND_EVT);
    sdp_done(records);
    rig_.take();
  }
  // Owns the records linked into the module's database; they have to outlive the callback that
  // reads them.
  std::deque<tSDP_DISC_REC> recs_;
};

// A single controller record of version 1.3. The module reads it as features 0x004a, which is
// 0x0002 + 0x0008 + 0x0040.
const std::vector<Record> kCtRecord13 = {{kClassCt, profile(0x0103)}};

TEST_F(AvRcTest, RcOnlyPeerGetsTheLinkAndItsFeatures) {
  rc_ready(BTA_AV_FEAT_RCTG);
  EXPECT_EQ(bta_av_cb.rc_acp_handle, 0);
  rc_event(0, AVRC_OPEN_IND_EVT);
  // The open event comes before any record has been read and reports 0x0002 only. The full 0x004a
  // follows in a separate RC_FEAT_EVT once the search has ended.
  EXPECT_EQ(rc_only(rig_.take()),
            (V{"AVRC_FindService 0x110e " + kPeerHex + " db 1000 0x0001 0x0009 0x0311",
               "RC_OPEN_EVT rc 0 features 0x0002 status 0 " + kPeerHex}));
  EXPECT_EQ(bta_av_cb.state, BTA_AV_OPEN_ST);
  // disc is non-zero while a search runs and names whom it is for: 0xC0 here for the rc-only
  // channel, 0x41 in the tests where a stream owns the search. It has to return to 0 at the end,
  // or later searches would not start.
  EXPECT_EQ(bta_av_cb.disc, 0xC0);
  // Link indexes count from 1, with 0 for none, so lidx 3 is the array element lcb[2].
  const tBTA_AV_LCB &lcb = bta_av_cb.lcb[2];
  EXPECT_EQ(lcb.lidx, 3);
  EXPECT_EQ(lcb.conn_msk, 1);
  EXPECT_EQ(kit::hex(lcb.addr, BD_ADDR_LEN), kPeerHex);
  EXPECT_EQ(bta_av_cb.rcb[0].status, BTA_AV_RC_ROLE_ACP | BTA_AV_RC_CONN_MASK);
  EXPECT_EQ(bta_av_cb.rcb[0].lidx, 3);
  sdp_done(kCtRecord13);
  EXPECT_EQ(rc_only(rig_.take()), V{"RC_FEAT_EVT rc 0 features 0x004a"});
  EXPECT_EQ(bta_av_cb.rcb[0].peer_features, 0x004a);
  EXPECT_EQ(bta_av_cb.disc, 0);
  EXPECT_EQ(bta_av_cb.p_disc_db, nullptr);
}

TEST_F(AvRcTest, SearchRefusedOrRunningStartsNoOther) {
  rc_ready(BTA_AV_FEAT_RCTG);
  g_find_result = AVRC_FAIL;
  rc_event(0, AVRC_OPEN_IND_EVT);
  // A refused search must clear disc. Otherwise the calls below would find a search apparently
  // running and start nothing.
  EXPECT_EQ(bta_av_cb.disc, 0);
  rig_.take();
  // A search already running: a second target waits for nothing.
  g_find_result = AVRC_SUCCESS;
  // Both calls come before any answer. Only the first reaches AVRCP, and the 0x41 of the second is
  // not remembered, as the single event after sdp_done() shows.
  rig_.on_btu([] { bta_av_rc_disc(0xC0); });
  rig_.on_btu([] { bta_av_rc_disc(0x41); });
  EXPECT_EQ(rc_only(rig_.take()), V{"AVRC_FindService 0x110e " + kPeerHex + " db 1000 0x0001 0x0009 0x0311"});
  sdp_done({});
  // No records: features 0, still reported for the channel.
  EXPECT_EQ(rc_only(rig_.take()), V{"RC_FEAT_EVT rc 0 features 0x0000"});
}

TEST_F(AvRcTest, PeerFeaturesFromItsRecords) {
  struct Row {
    const char *what;
    tBTA_AV_FEAT module;
    std::vector<Record> records;
    tBTA_AV_FEAT want;
  };
  // The expected values add up by bits. A 1.0 controller gives 0x0002, version 1.3 adds 0x0048 and
  // 1.4 another 0x0200. Bit 0x0040 of the supported features adds 0x0010, so 0x0041 ends in 0x025a
  // while 0x0001 stays at 0x024a. A target record beside a controller record adds 0x0001. In the
  // last row the controller gives 0x004a, and the 1.4 target adds 0x0001 and 0x0200, making
  // 0x024b.
  const Row rows[] = {
      {"AVRCP 1.0 controller", BTA_AV_FEAT_RCTG, {{kClassCt, profile(0x0100)}}, 0x0002},
      {"1.0 controller and target", BTA_AV_FEAT_RCTG, {{kClassCt, profile(0x0100)}, {kClassTg}}, 0x0003},
      {"1.3", BTA_AV_FEAT_RCTG, kCtRecord13, 0x004a},
      {"1.4 without browsing", BTA_AV_FEAT_RCTG, {{kClassCt, profile(0x0104), supported(0x0001)}}, 0x024a},
      {"1.4 with browsing", BTA_AV_FEAT_RCTG, {{kClassCt, profile(0x0104), supported(0x0041)}}, 0x025a},
      // The features attribute read only as the 16-bit integer it must be.
      {"1.4, features of the wrong type", BTA_AV_FEAT_RCTG,
       {{kClassCt, profile(0x0104), {0x0311, {0x08, 0x40}}}}, 0x024a},
      {"no profile list", BTA_AV_FEAT_RCTG, {{kClassCt}}, 0x0002},
      {"only a target record, without 0x0200", BTA_AV_FEAT_RCTG, {{kClassTg, profile(0x0103)}}, 0x0000},
      // With 0x0200 a 1.3 controller also has its target record read.
      {"target record with 0x0200", BTA_AV_FEAT_RCTG | BTA_AV_FEAT_ADV_CTRL,
       {{kClassCt, profile(0x0103)}, {kClassTg, profile(0x0104)}}, 0x024b},
  };
  for (const Row &r : rows) {
    rc_ready(r.module);
    rc_event(0, AVRC_OPEN_IND_EVT);
    // Drops the search request and the open event, so that the feature event is the only line left
    // to compare.
    rig_.take();
    sdp_done(r.records);
    EXPECT_EQ(rc_only(rig_.take()), V{f("RC_FEAT_EVT rc 0 features 0x%04x", r.want)}) << r.what;
  }
}

TEST_F(AvRcTest, PassThroughCommandsAnsweredByTheTable) {
  rc_ready(BTA_AV_FEAT_RCTG);
  rc_only_open(kCtRecord13);
  // Written out from the configuration, not from the table under test.
  const std::set<UINT8> accepted = {0x00, 0x01, 0x02, 0x03, 0x04, 0x09, 0x30, 0x31,
                                    0x44, 0x45, 0x46, 0x48, 0x49, 0x4B, 0x4C};
  // Runs through all 128 seven-bit operation ids. An accepted one such as 0x44 is answered with 9
  // and then reported; a refused one such as 0x05 is answered with 8 and the application hears
  // nothing. The expected order also fixes that the answer is sent before the event.
  for (unsigned op = 0; op < 0x80; ++op) {
    pass(0, AVRC_CMD_CTRL, static_cast<UINT8>(op), AVRC_STATE_RELEASE);
    V want = {f("AVRC_PassRsp 0 label 4 ctype %u op 0x%02x state 1", accepted.count(op) ? 9 : 8, op)};
    if (accepted.count(op))
      want.push_back(f("REMOTE_CMD_EVT rc 0 op 0x%02x state 1 label 4 hdr 9 9 0 0x7c data ", op));
    EXPECT_EQ(rc_only(rig_.take()), want) << f("op 0x%02x", op);
  }
  // A vendor-unique operation is never accepted, whatever the table says.
  const UINT16 all[BTA_AV_RC_ID_WORDS] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  // Eight words of 16 bits hold one bit for each of the 128 operations, and here all are set.
  // Operation 0x40, refused in the loop above, is now accepted, which proves the new table is
  // read, while 0x7e is still answered with 8. The pointer is read for each frame, so the swap
  // works on an open channel.
  p_bta_av_rc_id = all;
  pass(0, AVRC_CMD_CTRL, AVRC_ID_VENDOR);
  pass(0, AVRC_CMD_CTRL, 0x40);
  EXPECT_EQ(rc_only(rig_.take()), (V{"AVRC_PassRsp 0 label 4 ctype 8 op 0x7e state 0",
                                     "AVRC_PassRsp 0 label 4 ctype 9 op 0x40 state 0",
                                     "REMOTE_CMD_EVT rc 0 op 0x40 state 0 label 4 hdr 9 9 0 0x7c data "}));
  p_bta_av_rc_id = nullptr;  // no table: nothing is accepted
  pass(0, AVRC_CMD_CTRL, 0x44);
  EXPECT_EQ(rc_only(rig_.take()), V{"AVRC_PassRsp 0 label 4 ctype 8 op 0x44 state 0"});
}

TEST_F(AvRcTest, PassThroughTypesAndResponses) {
  rc_ready(BTA_AV_FEAT_RCTG | BTA_AV_FEAT_RCCT);
  rc_only_open(kCtRecord13);
  // Of the command types only 0, AVRC_CMD_CTRL, is carried out. Types 1 to 8 are answered with 10
  // and not reported, even though 0x44 is an accepted operation.
  for (UINT8 ctype = 1; ctype <= 8; ++ctype) {
    pass(0, ctype, 0x44);
    EXPECT_EQ(rc_only(rig_.take()), V{f("AVRC_PassRsp 0 label 4 ctype 10 op 0x44 state 0")}) << int(ctype);
  }
  // Codes 9 to 15 count as responses to a command of ours. They are reported with code and label
  // unchanged, and nothing is sent back. The label 7 differs from the default 4 to show that it is
  // passed through.
  for (UINT8 code = 9; code <= 15; ++code) {
    pass(0, code, 0x46, AVRC_STATE_RELEASE, 7);
    EXPECT_EQ(rc_only(rig_.take()), V{f("REMOTE_RSP_EVT rc 0 op 0x46 state 1 code %u label 7", code)}) << int(code);
  }
}

TEST_F(AvRcTest, InterimAnswerIsLeftToTheApplication) {
  // A copy is changed, so the shared default configuration stays as it is for the other tests.
  tBTA_AV_CFG cfg = bta_av_cfg;
  cfg.rc_pass_rsp = AVRC_RSP_INTERIM;
  // Operation 0x40 is word 4, bit 0: 0x40 / 16 = 4 with remainder 0. Only that bit is set, so
  // 0x41, its neighbour in the same word, is still refused.
  const UINT16 ac[BTA_AV_RC_ID_WORDS] = {0, 0, 0, 0, 0x0001 /* 0x40 */, 0, 0, 0};
  rc_ready(BTA_AV_FEAT_RCTG);
  rc_only_open(kCtRecord13);
  p_bta_av_cfg = &cfg;
  p_bta_av_rc_id_ac = ac;
  pass(0, AVRC_CMD_CTRL, 0x40);  // only in the second table: no answer sent, reported INTERIM
  pass(0, AVRC_CMD_CTRL, 0x44);  // the first table wins
  pass(0, AVRC_CMD_CTRL, 0x41);  // in neither
  // The first number after "hdr" tells the application what has been done: 15 means the final
  // answer is still its to send, 9 means the command has already been accepted.
  EXPECT_EQ(rc_only(rig_.take()), (V{"REMOTE_CMD_EVT rc 0 op 0x40 state 0 label 4 hdr 15 9 0 0x7c data ",
                                     "AVRC_PassRsp 0 label 4 ctype 9 op 0x44 state 0",
                                     "REMOTE_CMD_EVT rc 0 op 0x44 state 0 label 4 hdr 9 9 0 0x7c data ",
                                     "AVRC_PassRsp 0 label 4 ctype 8 op 0x41 state 0"}));
  // The default response 8: the second table is not read.
  p_bta_av_cfg = &bta_av_cfg;
  pass(0, AVRC_CMD_CTRL, 0x40);
  EXPECT_EQ(rc_only(rig_.take()), V{"AVRC_PassRsp 0 label 4 ctype 8 op 0x40 state 0"});
}

TEST_F(AvRcTest, PassThroughDataCopiedByLength) {
  rc_ready(BTA_AV_FEAT_RCTG);
  rc_only_open(kCtRecord13);
  std::vector<UINT8> data = {0x01, 0x02, 0x03};
  tAVRC_MSG m{};
  m.pass.hdr = {AVRC_CMD_CTRL, AVRC_SUB_PANEL, 0, AVRC_OP_PASS_THRU};
  m.pass.op_id = 0x44;
  m.pass.p_pass_data = data.data();
  m.pass.pass_len = 3;
  // Calls the callback directly instead of using pass(), which sends no data and settles before it
  // returns. Here the data have to be overwritten between the callback and settle().
  rig_.on_btu([&] { bta_av_rc_msg_cback(0, 1, AVRC_OP_PASS_THRU, &m); });
  data.assign(3, 0xEE);  // the frame's data live only for the callback
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(rc_only(rig_.take()), (V{"AVRC_PassRsp 0 label 1 ctype 9 op 0x44 state 0",
                                     "REMOTE_CMD_EVT rc 0 op 0x44 state 0 label 1 hdr 9 9 0 0x7c data 01 02 03"}));
}

TEST_F(AvRcTest, VendorDependentWithAndWithoutTheFeature) {
  struct Row {
    tBTA_AV_FEAT features;
    UINT8 ctype;
    V want;
  };
  const std::string cid = "company 0x001958";
  // Without the feature, the command types 0, 1 and 4 are answered with 8 and the peer's own
  // company and data. With it they go to the application, and the module sends no answer itself.
  // Types 5 and 6 are dropped without an answer. Code 8, AVRC_RSP_NOT_IMPL, is dropped as well, so
  // responses are reported from 9 upwards.
  const Row rows[] = {
      {BTA_AV_FEAT_RCTG, AVRC_CMD_CTRL, {"AVRC_VendorRsp 0 label 5 ctype 8 " + cid + " data 10 20 30"}},
      {BTA_AV_FEAT_RCTG, AVRC_CMD_STATUS, {"AVRC_VendorRsp 0 label 5 ctype 8 " + cid + " data 10 20 30"}},
      {BTA_AV_FEAT_RCTG, AVRC_CMD_GEN_INQ, {"AVRC_VendorRsp 0 label 5 ctype 8 " + cid + " data 10 20 30"}},
      {BTA_AV_FEAT_RCTG, 6, {}},
      {BTA_AV_FEAT_RCTG, AVRC_RSP_ACCEPT, {}},  // a response without the feature: ignored
      {BTA_AV_FEAT_RCTG | BTA_AV_FEAT_VENDOR, AVRC_CMD_CTRL, {"VENDOR_CMD_EVT rc 0 label 5 code 0 " + cid + " data 10 20 30"}},
      {BTA_AV_FEAT_RCTG | BTA_AV_FEAT_VENDOR, AVRC_CMD_GEN_INQ, {"VENDOR_CMD_EVT rc 0 label 5 code 4 " + cid + " data 10 20 30"}},
      {BTA_AV_FEAT_RCTG | BTA_AV_FEAT_VENDOR, 5, {}},
      {BTA_AV_FEAT_RCTG | BTA_AV_FEAT_VENDOR, AVRC_RSP_NOT_IMPL, {}},
      {BTA_AV_FEAT_RCTG | BTA_AV_FEAT_VENDOR, AVRC_RSP_ACCEPT, {"VENDOR_RSP_EVT rc 0 label 5 code 9 " + cid + " data 10 20 30"}},
      {BTA_AV_FEAT_RCTG | BTA_AV_FEAT_VENDOR, AVRC_RSP_INTERIM, {"VENDOR_RSP_EVT rc 0 label 5 code 15 " + cid + " data 10 20 30"}},
  };
  for (const Row &r : rows) {
    rc_ready(r.features);
    rc_only_open(kCtRecord13);
    vendor(0, r.ctype, {0x10, 0x20, 0x30});
    EXPECT_EQ(rc_only(rig_.take()), r.want) << r.features << "/" << int(r.ctype);
  }
}

TEST_F(AvRcTest, VendorFramesCopiedWholeOrDropped) {
  rc_ready(BTA_AV_FEAT_RCTG | BTA_AV_FEAT_VENDOR);
  rc_only_open(kCtRecord13);
  struct Row {
    size_t len;
    bool delivered;
  };
  // The largest AVCTP message fits a buffer; one past every pool is dropped with a trace,
  // and a length that would wrap the message size never reaches the allocator.
  const Row rows[] = {{0, true}, {1, true}, {259, true}, {1500, true}, {20000, false}, {65535, false}};
  for (const Row &r : rows) {
    std::vector<UINT8> data(r.len);
    // The values count up and start again after 255, so a lost, shifted or repeated byte shows in
    // the comparison, which covers the whole frame and not just its length.
    for (size_t i = 0; i < r.len; ++i) data[i] = static_cast<UINT8>(i);
    const std::string hex = kit::hex(data.data(), data.size());
    vendor(0, AVRC_CMD_CTRL, data);
    // A dropped frame leaves no trace in the calls: there is neither an event nor an answer to the
    // peer. An empty frame is still delivered, with nothing after "data ".
    const V want = r.delivered ? V{"VENDOR_CMD_EVT rc 0 label 5 code 0 company 0x001958 data " + hex} : V{};
    EXPECT_EQ(rc_only(rig_.take()), want) << r.len;
  }
}

TEST_F(AvRcTest, FramesInInitAreDropped) {
  // All three features are on and handle 0 is the waiting acceptor, so neither a missing feature
  // nor an unknown handle explains the silence. What remains is the INIT state, which the
  // assertion below confirms first.
  rc_ready(BTA_AV_FEAT_RCTG | BTA_AV_FEAT_RCCT | BTA_AV_FEAT_VENDOR);
  ASSERT_EQ(bta_av_cb.state, BTA_AV_INIT_ST);
  pass(0, AVRC_CMD_CTRL, 0x44);
  vendor(0, AVRC_CMD_CTRL, {1, 2});
  BTA_AvRemoteCmd(0, 1, 0x44, AVRC_STATE_PRESS);
  BTA_AvVendorCmd(0, 1, AVRC_CMD_CTRL, nullptr, 0);
  BTA_AvCloseRc(0);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(rc_only(rig_.take()), V{});
}

TEST_F(AvRcTest, RequestsOfTheApplication) {
  struct Row {
    const char *what;
    tBTA_AV_FEAT features;
    std::function<void()> request;
    V want;
  };
  const std::vector<UINT8> data = {0xAA, 0xBB};
  const std::vector<UINT8> big(0xFFFF, 0x5A);
  const tBTA_AV_FEAT all = BTA_AV_FEAT_RCTG | BTA_AV_FEAT_RCCT | BTA_AV_FEAT_VENDOR;
  // Only handle 0 is open in each row. Handle 1 is a closed block, while 4 and 9 lie past the
  // blocks. A refused request simply has no effect: the row expects no call to AVRCP. A command
  // carries the module's own company 0x020000, and so does a response given company 0. A null data
  // pointer sends an empty frame even with a length of 9.
  const Row rows[] = {
      {"remote", BTA_AV_FEAT_RCTG | BTA_AV_FEAT_RCCT, [] { BTA_AvRemoteCmd(0, 3, 0x44, AVRC_STATE_PRESS); },
       {"AVRC_PassCmd 0 label 3 ctype 0 op 0x44 state 0"}},
      {"remote without 0x0002", BTA_AV_FEAT_RCTG, [] { BTA_AvRemoteCmd(0, 3, 0x44, AVRC_STATE_PRESS); }, {}},
      {"remote to a closed block", all, [] { BTA_AvRemoteCmd(1, 3, 0x44, AVRC_STATE_PRESS); }, {}},
      {"remote to handle 4", all, [] { BTA_AvRemoteCmd(4, 3, 0x44, AVRC_STATE_PRESS); }, {}},
      {"vendor", all, [&] { BTA_AvVendorCmd(0, 2, AVRC_CMD_STATUS, data.data(), 2); },
       {"AVRC_VendorCmd 0 label 2 ctype 1 company 0x020000 data AA BB"}},
      {"vendor without 0x0008", BTA_AV_FEAT_RCTG | BTA_AV_FEAT_RCCT,
       [&] { BTA_AvVendorCmd(0, 2, AVRC_CMD_STATUS, data.data(), 2); }, {}},
      {"vendor to handle 4", all, [&] { BTA_AvVendorCmd(4, 2, AVRC_CMD_STATUS, data.data(), 2); }, {}},
      // A length no message can hold is dropped at the call (its size would wrap).
      {"vendor of 65535 bytes", all, [&] { BTA_AvVendorCmd(0, 2, AVRC_CMD_STATUS, big.data(), 0xFFFF); }, {}},
      {"vendor without data", all, [&] { BTA_AvVendorCmd(0, 2, AVRC_CMD_STATUS, nullptr, 9); },
       {"AVRC_VendorCmd 0 label 2 ctype 1 company 0x020000 data "}},
      {"vendor response, company 0: ours", all, [&] { BTA_AvVendorRsp(0, 2, AVRC_RSP_ACCEPT, data.data(), 2, 0); },
       {"AVRC_VendorRsp 0 label 2 ctype 9 company 0x020000 data AA BB"}},
      {"vendor response, its company", all,
       [&] { BTA_AvVendorRsp(0, 2, AVRC_RSP_ACCEPT, data.data(), 2, 0x001958); },
       {"AVRC_VendorRsp 0 label 2 ctype 9 company 0x001958 data AA BB"}},
      {"vendor response without 0x0001", BTA_AV_FEAT_RCCT | BTA_AV_FEAT_VENDOR,
       [&] { BTA_AvVendorRsp(0, 2, AVRC_RSP_ACCEPT, data.data(), 2, 0); }, {}},
      {"close", all, [] { BTA_AvCloseRc(0); }, {"AVRC_Close 0"}},
      {"close a free block", all, [] { BTA_AvCloseRc(2); }, {}},
      {"close handle 9", all, [] { BTA_AvCloseRc(9); }, {}},
  };
  for (const Row &r : rows) {
    rc_ready(r.features);
    // Without BTA_AV_FEAT_RCTG, enabling creates no acceptor, and the open event for handle 0
    // would meet a free block. The block is created by hand and receives handle 0, because
    // rc_ready() has reset the counter.
    if (!(r.features & BTA_AV_FEAT_RCTG)) {
      // No acceptor of our own: a channel opened as the rig's handle 0.
      rig_.on_btu([] { bta_av_rc_create(&bta_av_cb, AVCT_ACP, 0, BTA_AV_RC_LIDX); });
    }
    rc_only_open(kCtRecord13);
    r.request();
    ASSERT_TRUE(rig_.settle());
    V got;
    // Compares only what went down to AVRCP; events to the application are left out here, unlike
    // in rc_only().
    for (const std::string &c : rig_.take())
      if (c.rfind("AVRC_", 0) == 0) got.push_back(c);
    EXPECT_EQ(got, r.want) << r.what;
  }
}

TEST_F(AvRcTest, MetadataGatedAndThePacketAlwaysFreed) {
  struct Row {
    tBTA_AV_FEAT features;
    bool rsp;
    bool sent;
  };
  const Row rows[] = {
      {BTA_AV_FEAT_RCTG | BTA_AV_FEAT_METADATA, true, true},
      {BTA_AV_FEAT_RCTG | BTA_AV_FEAT_METADATA, false, false},  // a command needs 0x0002
      {BTA_AV_FEAT_RCTG | BTA_AV_FEAT_RCCT | BTA_AV_FEAT_METADATA, false, true},
      {BTA_AV_FEAT_RCTG | BTA_AV_FEAT_RCCT, true, false},  // no 0x0040
  };
  // The packet belongs to the module as soon as it is passed in, and the test never frees it. When
  // it is sent, msg_req() frees it in AVRCP's place; on each path where it is not sent, the module
  // has to free it.
  for (const Row &r : rows) {
    rc_ready(r.features);
    // In INIT the packet is freed unsent.
    BT_HDR *p0 = static_cast<BT_HDR *>(GKI_getbuf(64));
    ASSERT_NE(p0, nullptr);
    BTA_AvMetaRsp(0, 1, AVRC_RSP_IMPL_STBL, p0);
    ASSERT_TRUE(rig_.settle());
    rc_only_open(kCtRecord13);
    BT_HDR *p = static_cast<BT_HDR *>(GKI_getbuf(64));
    ASSERT_NE(p, nullptr);
    p->len = 12;
    if (r.rsp) BTA_AvMetaRsp(0, 6, AVRC_RSP_IMPL_STBL, p);
    else BTA_AvMetaCmd(0, 6, AVRC_CMD_STATUS, p);
    ASSERT_TRUE(rig_.settle());
    // The two twelves are unrelated: ctype 12 is AVRC_RSP_IMPL_STBL, while len 12 is the length
    // set above. A command shows ctype 1, AVRC_CMD_STATUS.
    const V want = r.sent ? V{f("AVRC_MsgReq 0 label 6 ctype %u len 12", r.rsp ? 12 : 1)} : V{};
    EXPECT_EQ(rc_only(rig_.take()), want) << r.features << "/" << r.rsp;
    BTA_AvMetaRsp(9, 6, AVRC_RSP_IMPL_STBL, static_cast<BT_HDR *>(GKI_getbuf(64)));  // handle past the blocks
    ASSERT_TRUE(rig_.settle());
    EXPECT_EQ(rc_only(rig_.take()), V{});
  }
}

TEST_F(AvRcTest, CloseOfTheRcOnlyAcceptorCreatesANewOne) {
  rc_ready(BTA_AV_FEAT_RCTG);
  rc_only_open(kCtRecord13);
  // This must be set before the close event, because the module opens the new acceptor while it is
  // still handling that event.
  av_.next_rc_handle = 0;  // AVRCP gives the freed slot again
  rc_event(0, AVRC_CLOSE_IND_EVT);
  EXPECT_EQ(rc_only(rig_.take()),
            (V{"AVRC_Close 0", "AVRC_Open role 1 control 0x1", "RC_CLOSE_EVT rc 0 " + kPeerHex}));
  EXPECT_EQ(bta_av_cb.state, BTA_AV_INIT_ST);
  EXPECT_EQ(bta_av_cb.rc_acp_handle, 0);
  // The role stays and the connected bit is gone: the block is waiting again. Its features are
  // back at 0, so the next peer does not inherit those of the last one.
  EXPECT_EQ(bta_av_cb.rcb[0].status, BTA_AV_RC_ROLE_ACP);
  EXPECT_EQ(bta_av_cb.rcb[0].lidx, 3);
  EXPECT_EQ(bta_av_cb.rcb[0].peer_features, 0);
  EXPECT_EQ(bta_av_cb.lcb[2].conn_msk, 0);
  EXPECT_EQ(bta_av_cb.lcb[2].lidx, 0);
  // The next peer finds it waiting.
  rc_event(0, AVRC_OPEN_IND_EVT, kPeer2);
  // Only the last line is compared, since the search request for the new peer comes before it.
  EXPECT_EQ(rc_only(rig_.take()).back(), "RC_OPEN_EVT rc 0 features 0x0002 status 0 00 11 22 33 44 02");
  // Then remote commands after the last close are ignored.
  sdp_done({});
  // The search for the second peer was ended just above, so this close comes with no search
  // pending.
  rc_event(0, AVRC_CLOSE_IND_EVT, kPeer2);
  rig_.take();
  BTA_AvRemoteCmd(0, 1, 0x44, AVRC_STATE_PRESS);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(rc_only(rig_.take()), V{});
}

TEST_F(AvRcTest, EventsForAFreeBlockOrAnUnknownHandle) {
  rc_ready(BTA_AV_FEAT_RCTG);
  rc_event(2, AVRC_OPEN_IND_EVT);  // block 2 is free
  rc_event(7, AVRC_OPEN_IND_EVT);  // beyond the blocks
  EXPECT_EQ(rc_only(rig_.take()), V{});
  // An open on an unknown handle is ignored, but a close is still reported. No block holds an
  // address for handle 7, so the one delivered with the event is used.
  rc_event(7, AVRC_CLOSE_IND_EVT, kPeer2);
  EXPECT_EQ(rc_only(rig_.take()), V{"RC_CLOSE_EVT rc 7 00 11 22 33 44 02"});
  EXPECT_EQ(bta_av_cb.rc_acp_handle, 0);  // the waiting acceptor is untouched
}

// The peer's remote control comes in on the rc-only acceptor while its stream has its own
// block on the signalling link: the blocks swap, the other waits on the rc-only link.
TEST_F(AvRcTest, ChannelOnTheRcOnlyAcceptorSwapsWithTheStreamsBlock) {
  struct Row {
    BOOLEAN use_rc;
    V want;
    UINT8 rc_handle;
    V after_sdp;
  };
  const Row rows[] = {
      {TRUE,
       {"AVRC_FindService 0x110e " + kPeerHex + " db 1000 0x0001 0x0009 0x0311",
        "RC_OPEN_EVT rc 0 features 0x0002 status 0 " + kPeerHex},
       0,
       {"RC_FEAT_EVT rc 0 features 0x004a"}},
      // A stream that wants no channel closes it; the search then finds a controller and
      // opens one as initiator.
      {FALSE,
       {"AVRC_Close 0", "AVRC_FindService 0x110e " + kPeerHex + " db 1000 0x0001 0x0009 0x0311",
        "RC_OPEN_EVT rc 0 features 0x0002 status 0 " + kPeerHex},
       BTA_AV_RC_HANDLE_NONE,
       {"AVRC_Open role 0 control 0x1"}},
  };
  for (const Row &r : rows) {
    rc_ready(BTA_AV_FEAT_RCTG);
    // rc_ready() has used handle 0 for the rc-only acceptor, so the acceptor for this link gets 1.
    // Both blocks now wait, and the peer is about to connect on the one that does not belong to
    // its stream.
    link(AVDT_CONNECT_IND_EVT, 0);  // the signalling link's own acceptor: handle 1, link 1
    ASSERT_TRUE(rig_.settle());
    open_stream();
    ASSERT_EQ(bta_av_cb.rcb[1].shdl, 1);
    ASSERT_EQ(bta_av_cb.rcb[1].lidx, 1);
    // Set directly after the stream has opened, so that it decides only what happens to the
    // channel arriving next.
    scb()->use_rc = r.use_rc;
    rc_event(0, AVRC_OPEN_IND_EVT);
    EXPECT_EQ(rc_only(rig_.take()), r.want) << int(r.use_rc);
    // The handle counts from 0 and the index from 1, so 1 and 2 name the same block, rcb[1]. It
    // takes over the rc-only role with lidx 3 and no stream, while rcb[0] moves to link 1 and
    // stream 1. If only one side changed, two blocks would claim the same link.
    EXPECT_EQ(bta_av_cb.rc_acp_handle, 1);
    EXPECT_EQ(bta_av_cb.rc_acp_idx, 2);
    EXPECT_EQ(bta_av_cb.rcb[1].lidx, 3);
    EXPECT_EQ(bta_av_cb.rcb[1].shdl, 0);
    EXPECT_EQ(bta_av_cb.rcb[0].lidx, 1);
    EXPECT_EQ(bta_av_cb.rcb[0].shdl, 1);
    // The blocks swap in both rows, but a stream that wants no channel is not given the handle.
    EXPECT_EQ(scb()->rc_handle, r.rc_handle);
    EXPECT_EQ(bta_av_cb.disc, 0x41);  // the search is the stream's
    // The connection now counts on the stream's link, so the rc-only link must not show one. A bit
    // left here would keep it looking occupied.
    EXPECT_EQ(bta_av_cb.lcb[2].conn_msk, 0);
    sdp_done(kCtRecord13);
    EXPECT_EQ(rc_only(rig_.take()), r.after_sdp) << int(r.use_rc);
  }
}

// The peer's remote control came first, on the rc-only link; its stream then connects and
// takes the channel, and the signalling link's block waits on the rc-only link.
TEST_F(AvRcTest, StreamTakesTheRcOnlyChannel) {
  rc_ready(BTA_AV_FEAT_RCTG);
  rc_only_open(kCtRecord13);
  link(AVDT_CONNECT_IND_EVT, 0);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(bta_av_cb.rcb[1].lidx, 1);
  open_stream();
  // The stream takes over the channel that is already open, without a new connection: the block
  // keeps its handle and its connected bit, and only its stream and link change.
  EXPECT_EQ(scb()->rc_handle, 0);
  EXPECT_EQ(bta_av_cb.rcb[0].shdl, 1);
  EXPECT_EQ(bta_av_cb.rcb[0].lidx, 1);
  EXPECT_EQ(bta_av_cb.rcb[0].status, BTA_AV_RC_ROLE_ACP | BTA_AV_RC_CONN_MASK);
  EXPECT_EQ(bta_av_cb.rcb[1].lidx, 3);
  EXPECT_EQ(bta_av_cb.rc_acp_handle, 1);
  EXPECT_EQ(bta_av_cb.lcb[2].conn_msk, 0);
  // Commands still reach the application, now on the stream's channel.
  pass(0, AVRC_CMD_CTRL, 0x44);
  EXPECT_EQ(rc_only(rig_.take()), (V{"AVRC_PassRsp 0 label 4 ctype 9 op 0x44 state 0",
                                     "REMOTE_CMD_EVT rc 0 op 0x44 state 0 label 4 hdr 9 9 0 0x7c data "}));
  // Its close reports the stream's peer and leaves the stream without a channel.
  rc_event(0, AVRC_CLOSE_IND_EVT, kPeer2);
  V calls = rc_only(rig_.take());
  ASSERT_FALSE(calls.empty());
  // The event carried the address of kPeer2, yet kPeer is reported, so the address comes from the
  // stream and not from AVRCP's event.
  EXPECT_EQ(calls.back(), "RC_CLOSE_EVT rc 0 " + kPeerHex);
  EXPECT_EQ(scb()->rc_handle, BTA_AV_RC_HANDLE_NONE);
  // The state goes back to INIT although the test has not closed the stream.
  EXPECT_EQ(bta_av_cb.state, BTA_AV_INIT_ST);
}

TEST_F(AvRcTest, SearchForAStreamWithoutAChannel) {
  struct Row {
    const char *what;
    tBTA_AV_FEAT module;
    std::vector<Record> records;
    bool have_link;
    V want;
  };
  const Row rows[] = {
      {"target meets a controller", BTA_AV_FEAT_RCTG, kCtRecord13, true, {"AVRC_Open role 0 control 0x1"}},
      // The search reads the peer's controller records: a target shows there too.
      {"controller meets a target", BTA_AV_FEAT_RCCT, {{kClassCt, profile(0x0103)}, {kClassTg}}, true,
       {"AVRC_Open role 0 control 0x2"}},
      {"no link block", BTA_AV_FEAT_RCTG, kCtRecord13, false, {}},
      {"no match, the stream wanted one", BTA_AV_FEAT_RCCT, kCtRecord13, true,
       {"RC_OPEN_EVT rc 255 features 0x0000 status 2 " + kPeerHex}},
  };
  for (const Row &r : rows) {
    rc_ready(r.module);
    link(AVDT_CONNECT_IND_EVT, 0);
    ASSERT_TRUE(rig_.settle());
    open_stream();
    scb()->use_rc = TRUE;
    // Whatever acceptor the link made is not the stream's channel.
    rig_.on_btu([&] {
      // Detaches each block from the stream, so the search begins with a stream that has no
      // channel. Clearing conn_lcb also takes away the link on which a channel could be opened.
      // The search is then started by hand for 0x41, the first stream.
      for (tBTA_AV_RCB &rcb : bta_av_cb.rcb) rcb.shdl = 0;
      if (!r.have_link) bta_av_cb.conn_lcb = 0;
      bta_av_rc_disc(0x41);
    });
    rig_.take();
    sdp_done(r.records);
    EXPECT_EQ(rc_only(rig_.take()), r.want) << r.what;
    // Selects the rows that opened a channel. The new block is found by its stream handle, which
    // counts from 1, and already holds the features from the search: 0x004a from the controller
    // record alone, 0x004b when a target record adds 0x0001.
    if (r.want.size() == 1 && r.want[0].rfind("AVRC_Open", 0) == 0) {
      const tBTA_AV_RCB *p = bta_av_get_rcb_by_shdl(1);
      ASSERT_NE(p, nullptr) << r.what;
      EXPECT_EQ(p->peer_features, r.module == BTA_AV_FEAT_RCTG ? 0x004a : 0x004b) << r.what;
      EXPECT_EQ(p->lidx, 1) << r.what;
    }
    // The conditional operator binds more loosely than &&, so the whole comparison is its
    // condition. Only the row that reported the failed open to the application clears use_rc. With
    // no link block nothing is reported, and the wish for a channel stays.
    EXPECT_EQ(scb()->use_rc, r.want.size() == 1 && r.want[0].rfind("RC_OPEN", 0) == 0 ? FALSE : TRUE) << r.what;
  }
}

TEST_F(AvRcTest, SearchDoneForAStreamGoneEndsIt) {
  rc_ready(BTA_AV_FEAT_RCTG);
  rig_.on_btu([] {
    // Sets up by hand the state of a running search. The buffer comes from GKI_getbuf() because
    // the module gives the database back when the search ends. Only one channel was registered, so
    // 0x42 matches no stream.
    bta_av_cb.p_disc_db = static_cast<tSDP_DISCOVERY_DB *>(GKI_getbuf(BTA_AV_DISC_BUF_SIZE));
    bta_av_cb.disc = 0x42;  // no second stream block
  });
  rig_.on_btu([] { bta_av_rc_disc_done(nullptr); });
  // Even with nobody left to tell, the end of the search has to release the database and clear
  // disc, or no later search could start.
  EXPECT_EQ(bta_av_cb.disc, 0);
  EXPECT_EQ(bta_av_cb.p_disc_db, nullptr);
  EXPECT_EQ(rc_only(rig_.take()), V{});
}

}  // namespace
}  // namespace av_test
