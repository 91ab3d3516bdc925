// The file-transfer server on the BTA rig over a recording fake OBEX server (its ops
// table), the file call-outs' scripted platform side under a platform tree, and the real
// SDP database: "the peer sends X, we answer Y".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bta_fs_co.h"
#include "bta_fts_int.h"
#include "bta_rig.h"
#include "fs_backend.h"
#include "kit_hex.h"
#include "obx_req.h"
#include "ops_fake_obx.h"
#include "platform_tree.h"
#include "sdp_api.h"

namespace {

using Bytes = std::vector<UINT8>;
using V = std::vector<std::string>;
// The application's side of the record: cback appends, take_events drains, and SetUp empties what
// an earlier test left.
std::vector<std::string> events;

// Writes an event as one line of text for comparison with whole vectors. Of an address just the
// last byte is kept, so the peer of connect() shows as 06, and a state forced without a connect
// shows as 00.
void cback(tBTA_FTS_EVT evt, tBTA_FTS *p) {
  char b[600];
  switch (evt) {
    case BTA_FTS_ENABLE_EVT: snprintf(b, sizeof(b), "enable"); break;
    case BTA_FTS_DISABLE_EVT: snprintf(b, sizeof(b), "disable"); break;
    case BTA_FTS_OPEN_EVT: snprintf(b, sizeof(b), "open %02X", p->bd_addr[5]); break;
    case BTA_FTS_CLOSE_EVT:
      // A close asked for while no peer is connected comes with a null pointer, so this is tested
      // before the address is read.
      if (p == nullptr) snprintf(b, sizeof(b), "close NULL");
      else snprintf(b, sizeof(b), "close %02X", p->bd_addr[5]);
      break;
    case BTA_FTS_AUTH_EVT:
      // The user id is printed by its length, with an empty string for a null pointer.
      snprintf(b, sizeof(b), "auth userid=%.*s required=%u", p->auth.userid_len,
               p->auth.p_userid ? reinterpret_cast<const char *>(p->auth.p_userid) : "", p->auth.userid_required);
      break;
    case BTA_FTS_ACCESS_EVT:
      snprintf(b, sizeof(b), "access oper=%u name=%s size=0x%X dev=%s", p->access.oper, p->access.p_name,
               p->access.size, p->access.dev_name);
      break;
    case BTA_FTS_PROGRESS_EVT: snprintf(b, sizeof(b), "progress size=0x%X bytes=%u", p->prog.file_size, p->prog.bytes); break;
    case BTA_FTS_PUT_CMPL_EVT: snprintf(b, sizeof(b), "put_cmpl %s %u", p->obj.p_name, p->obj.status); break;
    case BTA_FTS_GET_CMPL_EVT: snprintf(b, sizeof(b), "get_cmpl %s %u", p->obj.p_name, p->obj.status); break;
    case BTA_FTS_DEL_CMPL_EVT: snprintf(b, sizeof(b), "del_cmpl %s %u", p->obj.p_name, p->obj.status); break;
    default: snprintf(b, sizeof(b), "event %u", evt); break;
  }
  events.emplace_back(b);
}

using namespace ops_rig;  // the request header builders
// A Name header with nothing after its own three bytes. The server tells it from no Name at all:
// with the up flag the first goes to the root, the second one level up.
Bytes empty_name() { return {0x01, 0x00, 0x03}; }
Bytes list_type() { return type_hdr("x-obex/folder-listing"); }

// A recorded answer "get_rsp 0x10 HEX": its code, and the bytes of its Body headers.
struct Rsp {
  std::string what;
  // -1 cannot be mistaken for a real response code.
  int code = -1;
  std::string body;
  bool end = false;   // an End-of-Body came
  // -1 means that no Length header came. An empty file does send one, with the value 0.
  long length = -1;   // the Length header
};
// Takes a recorded answer apart. In "get_rsp 0x10 HEX" the blank is at 7, the code is the four
// characters from 8, and the headers start at 13. Shorter lines have a code but no headers.
Rsp parse(const std::string &line) {
  Rsp r;
  const size_t sp = line.find(' ');
  r.what = line.substr(0, sp);
  r.code = std::stoi(line.substr(sp + 1, 4), nullptr, 16);
  if (line.size() <= sp + 6) return r;
  const Bytes b = kit::unhex(line.substr(sp + 6));
  size_t i = 0;
  while (i < b.size()) {
    // The top two bits of a header id give its size: 0xC0 is five bytes with a four-byte value,
    // 0x80 is two bytes, and the others carry a 16-bit length that includes their own three bytes.
    const UINT8 id = b[i];
    size_t n;
    if ((id & 0xC0) == 0xC0) n = 5;
    else if ((id & 0xC0) == 0x80) n = 2;
    else n = i + 2 < b.size() ? (size_t(b[i + 1]) << 8 | b[i + 2]) : b.size();
    // Stops at a header that runs past the end, or whose size would not move the walk forward.
    if (n < 2 || i + n > b.size()) break;
    // 0x48 is Body and 0x49 End-of-Body. Their data is joined, as an answer may hold both.
    if (id == 0x48 || id == 0x49) {
      r.body.append(reinterpret_cast<const char *>(&b[i + 3]), n - 3);
      r.end = r.end || id == 0x49;
    }
    // High byte first: 00 00 02 58 gives 600.
    if (id == 0xC3) r.length = long(b[i + 1]) << 24 | b[i + 2] << 16 | b[i + 3] << 8 | b[i + 4];
    i += n;
  }
  return r;
}

// The creation time is the file's own: written down as "T".
std::string strip_created(std::string s) {
  // The time is 16 characters long, like 20260101T120000Z, and a quote has to follow it. A line
  // that does not fit this form is returned unchanged, so the comparison shows it as it is.
  const std::string key = " created=\"";
  const size_t at = s.find(key);
  if (at == std::string::npos || at + key.size() + 17 > s.size() || s[at + key.size() + 16] != '"') return s;
  return s.replace(at + key.size(), 16, "T");
}
// The lines of a listing body between header and end tag, sorted (the platform's order is its own).
V entries(const std::string &xml) {
  V v;
  size_t pos = 0;
  while (pos < xml.size()) {
    // The last line may have no newline; the end of the text ends it then.
    size_t nl = xml.find('\n', pos);
    if (nl == std::string::npos) nl = xml.size();
    const std::string line = xml.substr(pos, nl - pos);
    // Entry lines start with a blank before the bracket. The lines of kHead and the end tag do
    // not, so they drop out here.
    if (line.rfind(" <", 0) == 0) v.push_back(strip_created(line));
    pos = nl + 1;
  }
  std::sort(v.begin(), v.end());
  return v;
}

const std::string kHead =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n<folder-listing "
    "version=\"1.0\">\n";
const std::string kEnd = "</folder-listing>";

// Fixture for the server. peer(), connect() and indicate() play the OBEX side, answer() plays the
// application, and the calls to the peer and the events are read back as text.
class Fts : public ::testing::Test {
 protected:
  void SetUp() override { events.clear(); }
  // Ends a server that is still running, lets held platform calls finish, and then checks that the
  // root path is released and the buffer pools are as they were.
  void TearDown() override {
    rig_.on_btu([] {
      // Feeds the last event of a disable directly, so the test need not have closed its
      // connection. An idle server is left alone.
      if (bta_fts_cb.state != BTA_FTS_IDLE_ST) bta_fts_sm_internal(BTA_FTS_DISABLE_CMPL_EVT);
    });
    while (fs_.release()) rig_.settle();
    rig_.settle();
    EXPECT_EQ(bta_fts_cb.p_rootpath, nullptr);
    EXPECT_TRUE(rig_.pools_as_found());
  }
  std::string root() const { return "/sdcard"; }
  std::string host(const std::string &p) const { return tree_.root() + p; }
  // Writes a file into the root first, so the shared folder exists. That file shows up as ".keep"
  // in listings of the root.
  void enable(BOOLEAN auth = FALSE) {
    tree_.write_file(root() + "/.keep", "");
    rig_.on_btu([auth] {
      // 0x37 is the security level, recorded by the fake as 55, and 5 is the length of "realm".
      BTA_FtsEnable(0x37, "OBEX File Transfer", "/sdcard", auth, 5, reinterpret_cast<const UINT8 *>("realm"),
                    cback, 4);
    });
  }
  // Builds a request packet and hands it to the server's OBEX callback. The buffer goes with the
  // call and is not freed here.
  void peer(tOBX_EVENT ev, const Bytes &hdrs, bool final = true, UINT8 sp_flag = 0, UINT8 put_type = 0) {
    // The opcode without its final bit, which is added below: a get becomes 0x83, an abort 0xFF,
    // and a put that has more to come stays 0x02. Events without a case of their own are a
    // disconnect.
    const UINT8 op = ev == OBX_PUT_REQ_EVT ? 0x02 : ev == OBX_GET_REQ_EVT ? 0x03 : ev == OBX_ABORT_REQ_EVT ? 0x7F
                     : ev == OBX_SETPATH_REQ_EVT ? 0x05 : 0x01;
    // The password event hands on the peer's Connect request.
    const bool conn = ev == OBX_PASSWORD_EVT;
    // Fixed bytes between the length and the headers: flags and a constant for SetPath, and
    // version, flags and packet size for Connect.
    const size_t extra = ev == OBX_SETPATH_REQ_EVT ? 2 : conn ? 4 : 0;
    const size_t len = 3 + extra + hdrs.size();
    auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + len)));
    ASSERT_NE(p, nullptr);
    p->event = conn ? OBX_CONNECT_REQ_EVT : ev;
    p->offset = 0;
    p->len = static_cast<UINT16>(len);
    p->layer_specific = 0;
    p->data[0] = static_cast<UINT8>(conn ? 0x80 : op | (final ? 0x80 : 0));
    p->data[1] = static_cast<UINT8>(len >> 8);
    p->data[2] = static_cast<UINT8>(len);
    if (extra) memset(p->data + 3, 0, extra);
    // The flag is put into the packet and again into the event parameter below, so both agree.
    if (ev == OBX_SETPATH_REQ_EVT) p->data[3] = sp_flag;
    if (!hdrs.empty()) memcpy(p->data + 3 + extra, hdrs.data(), hdrs.size());
    tOBX_EVT_PARAM param{};
    // The server is told of the path flag, or of the final mark and the kind of put, through the
    // parameter, as the OBEX layer would after reading the packet.
    if (ev == OBX_SETPATH_REQ_EVT) param.sp.flag = sp_flag;
    else {
      param.put.final = final;
      param.put.type = put_type;
    }
    rig_.on_btu([&] { bta_fts_obx_cback(ops_rig::FakeObx::kHandle, ev, param, p); });
  }
  void get(const Bytes &hdrs) { peer(OBX_GET_REQ_EVT, hdrs); }
  void setpath(const Bytes &hdrs, UINT8 flag) { peer(OBX_SETPATH_REQ_EVT, hdrs, true, flag); }
  // A delete is a put with a Name and no body. The test states the kind itself; it is not worked
  // out from the headers.
  void del(const std::string &name) { peer(OBX_PUT_REQ_EVT, name_hdr(name), true, 0, OBX_PT_DELETE); }
  // Separate from peer() because a connect also has to bring the peer's address and packet size.
  // The last address byte, 6, is what the open and close events show.
  void connect() {
    tOBX_EVT_PARAM param{};
    const BD_ADDR peer_addr = {1, 2, 3, 4, 5, 6};
    memcpy(param.conn.peer_addr, peer_addr, 6);
    param.conn.mtu = 0x1000;
    auto *p = static_cast<BT_HDR *>(GKI_getbuf(64));
    p->event = OBX_CONNECT_REQ_EVT;
    p->len = 0;
    p->offset = 0;
    rig_.on_btu([&] { bta_fts_obx_cback(ops_rig::FakeObx::kHandle, OBX_CONNECT_REQ_EVT, param, p); });
  }
  // For events that come without a packet, such as the loss of the connection.
  void indicate(tOBX_EVENT ev) {
    tOBX_EVT_PARAM param{};
    rig_.on_btu([&] { bta_fts_obx_cback(ops_rig::FakeObx::kHandle, ev, param, nullptr); });
  }
  // The application's reply to an access question. The operation has to be the one the server is
  // waiting for. The path matters for a put, where it names the file to write.
  void answer(tBTA_FT_OPER oper, tBTA_FT_ACCESS access, const std::string &path = "") {
    rig_.on_btu([&] { BTA_FtsAccessRsp(oper, access, path.c_str()); });
  }
  // Clears both recordings, so a test sees neither the start of the server nor the open event.
  void start_connected() {
    enable();
    connect();
    obx_.calls.clear();
    events.clear();
    fs_.take();
  }
  V take_obx() { return obx_.take(); }
  V take_events() { return take_all(events); }
  // The peer asks for the listing until the last part; the parts' answers in order.
  std::vector<Rsp> list_all(const Bytes &first) {
    std::vector<Rsp> parts;
    get(first);
    // The limit keeps a server that answers Continue for ever from hanging the test.
    for (int i = 0; i < 200; ++i) {
      const V ob = take_obx();
      if (ob.size() != 1) {
        // A function that returns a value cannot use the fatal assertions of gtest, so the failure
        // is noted and the loop is left by hand.
        ADD_FAILURE() << "expected one answer, got " << ob.size();
        break;
      }
      parts.push_back(parse(ob[0]));
      // 0x10 is Continue. Other codes end the loop, so a refusal is returned as the last part.
      if (parts.back().code != 0x10) break;
      get({});
    }
    return parts;
  }

  // Declared first and so destroyed last: the files stay in place while the fake, the backend and
  // the rig are taken down.
  PlatformTree tree_;
  bta_rig::Rig rig_;
  fs_backend::Backend fs_;
  ops_rig::FakeObx obx_;
};

// Enable claims a channel, a security entry and an SDP record; disable has to give back all three.
// The channel shows as chan=9 and scn=9 at the start and as free_scn 9 at the end.
TEST_F(Fts, EnableStartsTheFolderBrowsingServiceAndDisableGivesAllBack) {
  enable(TRUE);
  EXPECT_EQ(take_obx(),
            (V{"security orig=0 name='OBEX File Transfer' id=7 level=55 psm=3 proto=3 chan=9",
               "start mtu=8080 scn=9 target=F9EC7BC4953C11D2984E525400DC9E09 auth=1 option=0 realm=realm sessions=0"}));
  EXPECT_EQ(take_events(), V{"enable"});
  EXPECT_EQ(bta_fts_cb.state, BTA_FTS_LISTEN_ST);
  ASSERT_NE(bta_fts_cb.sdp_handle, 0u);
  UINT8 b[400];
  int len = sizeof(b);
  // The result doubles as an offset: with 1 the record begins at the second byte of the buffer.
  const int r = SDP_ReadRecord(bta_fts_cb.sdp_handle, b, &len);
  ASSERT_GE(r, 0);
  const std::string rec = kit::hex(b + (r == 1 ? 1 : 0), static_cast<size_t>(len), "");
  EXPECT_NE(rec.find("0900013503191106"), std::string::npos) << rec;          // class 0x1106
  EXPECT_NE(rec.find("0900093508350619110609" "0100"), std::string::npos) << rec;  // profile 0x1106 v1.0
  rig_.on_btu([] { BTA_FtsDisable(); });
  EXPECT_EQ(bta_fts_cb.state, BTA_FTS_IDLE_ST);
  // The OBEX server is stopped before its channel and its security entry are released.
  EXPECT_EQ(take_obx(), (V{"stop", "free_scn 9", "sec_clr 7"}));
  EXPECT_EQ(take_events(), V{"disable"});
  EXPECT_EQ(bta_fts_cb.sdp_handle, 0u);
}

TEST_F(Fts, AFailedStartStaysIdleAndStillReportsEnable) {
  // Makes the fake refuse the start. The application still gets its enable event, so the state and
  // the missing record are what show that nothing runs.
  obx_.start_ok = false;
  enable();
  EXPECT_EQ(bta_fts_cb.state, BTA_FTS_IDLE_ST);
  EXPECT_EQ(bta_fts_cb.sdp_handle, 0u);
  EXPECT_EQ(take_events(), V{"enable"});
  EXPECT_EQ(bta_fts_cb.p_rootpath, nullptr) << "nothing kept for a server that does not run";
}

// The state table: one row per (state, event) with what reaches the peer and the application.
TEST_F(Fts, StateTableRows) {
  struct Row {
    UINT8 state;
    const char *event;
    UINT8 next;
    V obx;
    V app;
  };
  const UINT8 L = BTA_FTS_LISTEN_ST, A = BTA_FTS_W4_AUTH_ST, C = BTA_FTS_CONN_ST, X = BTA_FTS_CLOSING_ST;
  // An accepted password goes back to listening, as the connection itself comes with a later
  // Connect. A second Connect in another state is answered 0x40 and leaves the state as it is. A
  // finished read counts only while closing, where it completes the close.
  const Row rows[] = {
      {L, "api_close", L, {}, {"close NULL"}},
      {A, "api_close", X, {"disconnect_rsp 0x53"}, {}},
      {C, "api_close", X, {"disconnect_rsp 0x53"}, {}},
      {X, "api_close", X, {}, {}},
      {L, "authrsp", L, {}, {}},
      {A, "authrsp", L, {"password len=2 userid=me"}, {}},
      {C, "authrsp", C, {}, {}},
      {L, "obx_conn", C, {"connect_rsp 0x20"}, {"open 06"}},
      {A, "obx_conn", A, {"connect_rsp 0x40"}, {}},
      {C, "obx_conn", C, {"connect_rsp 0x40"}, {}},
      {X, "obx_conn", X, {"connect_rsp 0x40"}, {}},
      {L, "obx_disc", L, {}, {}},
      {A, "obx_disc", A, {"disconnect_rsp 0x20"}, {}},
      {C, "obx_disc", X, {"disconnect_rsp 0x20"}, {}},
      {X, "obx_disc", X, {}, {}},
      {L, "obx_abort", L, {}, {}},
      {C, "obx_abort", C, {"abort_rsp 0x40"}, {}},
      {X, "obx_abort", X, {"abort_rsp 0x40"}, {}},
      {L, "password", A, {}, {"auth userid=bob required=0"}},
      {C, "password", A, {}, {}},
      {X, "password", X, {}, {}},
      {L, "obx_close", L, {}, {}},
      {A, "obx_close", L, {}, {"close 00"}},
      {C, "obx_close", L, {}, {"close 00"}},
      {L, "setpath", L, {}, {}},
      {A, "setpath", A, {}, {}},
      {X, "setpath", X, {}, {}},
      {A, "get", A, {}, {}},
      {X, "put", X, {}, {}},
      {L, "ci_read", L, {}, {}},
      {C, "ci_read", C, {}, {}},
      {X, "ci_read", L, {}, {"close 00"}},
      {L, "api_disable", BTA_FTS_IDLE_ST, {"stop", "free_scn 9", "sec_clr 7"}, {"disable"}},
      {A, "api_disable", BTA_FTS_IDLE_ST, {"stop", "free_scn 9", "sec_clr 7"}, {"disable"}},
      {C, "api_disable", BTA_FTS_IDLE_ST, {"stop", "free_scn 9", "sec_clr 7"}, {"disable"}},
      {X, "api_disable", BTA_FTS_IDLE_ST, {"stop", "free_scn 9", "sec_clr 7"}, {"disable"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.event) + " in state " + std::to_string(row.state));
    enable();
    take_obx();
    take_events();
    rig_.on_btu([&] { bta_fts_cb.state = row.state; });
    // While listening there is no peer, so the fake must not know one; in the forced states it
    // must, as no connect has run.
    obx_.peer_known = row.state != L;
    const std::string ev = row.event;
    // Turns the row's word into a call or a packet. The authentication header of "password" is
    // 0x1A = 26 bytes: 3 for itself, 18 for the digest item, and 5 for the user id "bob".
    if (ev == "api_close") rig_.on_btu([] { BTA_FtsClose(); });
    else if (ev == "authrsp") rig_.on_btu([] { BTA_FtsAuthRsp("pw", "me"); });
    else if (ev == "obx_conn") connect();
    else if (ev == "obx_disc") peer(OBX_DISCONNECT_REQ_EVT, {});
    else if (ev == "obx_abort") peer(OBX_ABORT_REQ_EVT, {});
    else if (ev == "password") {
      // An authenticate-response header with user id "bob".
      peer(OBX_PASSWORD_EVT, {0x4E, 0x00, 0x1A, 0x00, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                              0x01, 0x03, 'b', 'o', 'b'});
    } else if (ev == "obx_close") indicate(OBX_CLOSE_IND_EVT);
    else if (ev == "setpath") setpath(name_hdr("x"), 2);
    else if (ev == "get") get(name_hdr("x"));
    else if (ev == "put") peer(OBX_PUT_REQ_EVT, name_hdr("x"));
    else if (ev == "ci_read") rig_.on_btu([] { bta_fs_ci_read(3, 0, BTA_FS_CO_EOF, BTA_FTS_CI_READ_EVT); });
    else if (ev == "api_disable") rig_.on_btu([] { BTA_FtsDisable(); });
    EXPECT_EQ(bta_fts_cb.state, row.next);
    EXPECT_EQ(take_obx(), row.obx);
    EXPECT_EQ(take_events(), row.app);
    // Ends the server, so the next row can enable it afresh. Rows that disabled it themselves are
    // already idle.
    rig_.on_btu([] {
      if (bta_fts_cb.state != BTA_FTS_IDLE_ST) bta_fts_sm_internal(BTA_FTS_DISABLE_CMPL_EVT);
    });
    take_obx();
    take_events();
  }
}

// Checks the whole text of a listing: head, escaped names, permissions, the parent line and the
// end tag.
TEST_F(Fts, ListingOfRootAndSubfolder) {
  tree_.write_file(root() + "/a&b<c>\"d'e", "12345");
  tree_.write_file(root() + "/sub/ro.txt", "abc");
  // Read-only for everyone, so the entry has to say "R" where the other files say "RWD".
  chmod(host(root() + "/sub/ro.txt").c_str(), 0444);
  start_connected();
  std::vector<Rsp> parts = list_all(list_type());
  ASSERT_FALSE(parts.empty());
  // The application is told of the listing, but the parts above came without an answer from it,
  // unlike a get or a put.
  EXPECT_EQ(take_events(), V{"access oper=0 name=/sdcard size=0xFFFFFFFF dev=peer-phone"});
  std::string all;
  for (const Rsp &r : parts) all += r.body;
  EXPECT_EQ(parts.back().code, 0x20);
  EXPECT_TRUE(parts.back().end);
  // The head comes first and the end tag last in the joined text, however the packets were cut.
  EXPECT_EQ(all.rfind(kHead, 0), 0u);
  EXPECT_EQ(all.substr(all.size() - kEnd.size()), kEnd);
  EXPECT_EQ(all.find("parent-folder"), std::string::npos) << "the root has no parent";
  // The five special characters of the name come out as XML entities, while the size is the one of
  // the file.
  EXPECT_EQ(entries(all), (V{" <file name=\".keep\" size=\"0\" user-perm=\"RWD\" created=\"T\"/>",
                             " <file name=\"a&amp;b&lt;c&gt;&quot;d&apos;e\" size=\"5\" user-perm=\"RWD\" created=\"T\"/>",
                             " <folder name=\"sub\"/>"}));
  parts = list_all(cat({list_type(), name_hdr("sub")}));
  all.clear();
  for (const Rsp &r : parts) all += r.body;
  EXPECT_EQ(all.rfind(kHead + " <parent-folder/>\n", 0), 0u) << "the parent line follows the header";
  EXPECT_EQ(entries(all), (V{" <file name=\"ro.txt\" size=\"3\" user-perm=\"R\" created=\"T\"/>",
                             " <parent-folder/>"}));
  EXPECT_EQ(bta_fts_cb.obx_oper, FTS_OP_NONE);
}

// Calls the line formatter directly, to reach names, sizes and times that are hard to set up on a
// file system.
TEST_F(Fts, EntryLinesLeaveOutDotsAndKnowFoldersAndPermissions) {
  char name[300];
  tBTA_FS_DIRENTRY e{};
  e.p_name = name;
  char line[BTA_FTS_LINE_LEN];
  const struct {
    const char *name;
    UINT8 mode;
    UINT32 size;
    const char *crtime;
    const char *line;
  } cases[] = {
      {".", BTA_FS_A_DIR, 0, "", ""},
      {"..", BTA_FS_A_DIR, 0, "", ""},
      {"..x", BTA_FS_A_DIR, 0, "", " <folder name=\"..x\"/>\n"},
      {"f", BTA_FS_A_RDONLY, 7, "", " <file name=\"f\" size=\"7\" user-perm=\"R\"/>\n"},
      {"f", 0, 4294967295u, "20260101T120000Z",
       " <file name=\"f\" size=\"4294967295\" user-perm=\"RWD\" created=\"20260101T120000Z\"/>\n"},
  };
  // "." and ".." give no line, but "..x" is a real name and does. Without a creation time the
  // attribute is left out, and 4294967295 checks that the size is printed as unsigned.
  for (const auto &c : cases) {
    strcpy(name, c.name);
    e.mode = c.mode;
    e.filesize = c.size;
    strcpy(e.crtime, c.crtime);
    // A result of 0 or less means that there is no text, so the buffer is not read then.
    const int n = bta_fts_fmt_entry(&e, line, sizeof(line));
    EXPECT_EQ(std::string(line, n > 0 ? size_t(n) : 0), c.line) << c.name;
  }
  // The worst name: 256 quotes, six bytes each, still fits the scratch line.
  memset(name, '"', 256);
  name[256] = '\0';
  e.mode = 0;
  EXPECT_GT(bta_fts_fmt_entry(&e, line, sizeof(line)), 6 * 256);
  EXPECT_EQ(bta_fts_fmt_entry(&e, line, 100), -1) << "a line that does not fit is told";
}

TEST_F(Fts, ListingInSeveralPacketsOpensEachWithTheEntryThatDidNotFit) {
  V names;
  // Thirty long names need more than two packets. Counting from 100 keeps the names the same
  // length.
  for (int i = 0; i < 30; ++i) {
    const std::string n = "file-with-a-longer-name-" + std::to_string(100 + i);
    tree_.write_file(root() + "/d/" + n, "");
    names.push_back(n);
  }
  start_connected();
  const std::vector<Rsp> parts = list_all(cat({list_type(), name_hdr("d")}));
  ASSERT_GT(parts.size(), 2u);
  std::string all;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The last part alone has the code 0x20, an End-of-Body and the end tag; the parts before it
    // say Continue.
    const bool last = i + 1 == parts.size();
    EXPECT_EQ(parts[i].code, last ? 0x20 : 0x10) << i;
    EXPECT_EQ(parts[i].end, last) << i;
    EXPECT_EQ(parts[i].body.find(kEnd) != std::string::npos, last) << i;
    // Every packet holds whole lines; the first one's room is the body less the 129-byte reserve.
    if (i > 0) {
      // A packet starts with a complete entry: one that did not fit is held back and sent first in
      // the next packet, not cut in two.
      EXPECT_EQ(parts[i].body.rfind(" <file", 0), 0u) << i;
    }
    all += parts[i].body;
  }
  // The room for body bytes that the server worked out for this connection; the first packet has
  // to stay within it.
  const UINT16 room = static_cast<UINT16>(bta_fts_cb.list_room);
  EXPECT_LE(parts[0].body.size(), static_cast<size_t>(room));
  V got = entries(all);
  EXPECT_EQ(got.size(), 31u) << "30 files and the parent line, none lost or doubled";
  // Counted apart, because a doubled parent line and a lost file would still add up to 31.
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string &l) { return l == " <parent-folder/>"; }), 1);
}

TEST_F(Fts, AnEntryLongerThanAPacketIsLeftOutAndTheListingEnds) {
  // Every & turns into the five bytes of &amp;, so the name alone grows to 1000 bytes, more than a
  // packet here can take. Holding the line for the next packet would not help.
  tree_.write_file(root() + "/" + std::string(200, '&'), "");
  tree_.write_file(root() + "/ok", "");
  start_connected();
  const std::vector<Rsp> parts = list_all(list_type());
  ASSERT_FALSE(parts.empty());
  // A server that kept the entry and tried again would answer Continue each time until list_all
  // gives up.
  ASSERT_LT(parts.size(), 5u) << "no Continue for ever";
  std::string all;
  for (const Rsp &r : parts) all += r.body;
  EXPECT_EQ(parts.back().code, 0x20);
  EXPECT_EQ(entries(all), (V{" <file name=\".keep\" size=\"0\" user-perm=\"RWD\" created=\"T\"/>",
                             " <file name=\"ok\" size=\"0\" user-perm=\"RWD\" created=\"T\"/>"}));
  EXPECT_TRUE(tree_.log_contains("longer than a packet"));
}

TEST_F(Fts, ARefusedListingIsEmptyAndAFailedOneIsNotFound) {
  start_connected();
  // The platform says end of folder right away. That is no error: the answer is a success with a
  // head and an end tag and nothing between them.
  fs_.inject(BTA_FS_CO_OP_GETDIR, BTA_FS_CO_EODIR);
  std::vector<Rsp> parts = list_all(list_type());
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].code, 0x20);
  EXPECT_EQ(parts[0].body, kHead + kEnd);
  // A failure of the platform gives 0x44, the same as a folder that does not exist.
  fs_.inject(BTA_FS_CO_OP_GETDIR, BTA_FS_CO_FAIL);
  get(list_type());
  EXPECT_EQ(take_obx(), V{"get_rsp 0x44"});
  get(cat({list_type(), name_hdr("nothere")}));
  EXPECT_EQ(take_obx(), V{"get_rsp 0x44"});
}

// Names that would leave the folder are never joined to it, in any operation.
TEST_F(Fts, NamesThatLeaveTheFolderAreRefusedEverywhere) {
  tree_.write_file("/etc/secret", "x");
  tree_.write_file(root() + "/a/b", "x");
  start_connected();
  // Each name goes through change folder, make folder, get, listing, delete and put. "..x" is
  // refused as well, although a listing would show such an entry.
  for (const char *n : {"../etc", "/etc", "a/b", "..", "..x"}) {
    SCOPED_TRACE(n);
    setpath(name_hdr(n), 2);
    EXPECT_EQ(take_obx(), V{"setpath_rsp 0x44"});
    setpath(name_hdr(n), 0);
    EXPECT_EQ(take_obx(), V{"setpath_rsp 0x44"});
    get(name_hdr(n));
    EXPECT_EQ(take_obx(), V{"get_rsp 0x44"});
    get(cat({list_type(), name_hdr(n)}));
    EXPECT_EQ(take_obx(), V{"get_rsp 0x44"});
    del(n);
    EXPECT_EQ(take_obx(), V{"put_rsp 0x44"});
    peer(OBX_PUT_REQ_EVT, cat({name_hdr(n), body_hdr("x", true)}));
    // A put answers such a name with 0x40, where the other operations say 0x44.
    EXPECT_EQ(take_obx(), V{"put_rsp 0x40"});
  }
  EXPECT_TRUE(take_events().empty()) << "the application is never asked";
  EXPECT_TRUE(tree_.log_contains("FTS: Rejecting invalid chdir request start with / or .."));
  // The refused requests included deletes and puts, so the files are checked as well as the
  // answers.
  EXPECT_EQ(tree_.read_file("/etc/secret"), "x");
  EXPECT_EQ(tree_.read_file(root() + "/a/b"), "x");
  EXPECT_EQ(std::string(bta_fts_cb.p_workingfolder), root());
}

// A get waits for the application, then announces the size, and sends the data in the packets that
// follow.
TEST_F(Fts, GetOfAFileAndOfAnEmptyFile) {
  tree_.write_file(root() + "/f.bin", std::string(600, 'z'));
  tree_.write_file(root() + "/empty", "");
  start_connected();
  get(name_hdr("f.bin"));
  EXPECT_EQ(take_events(), V{"access oper=2 name=/sdcard/f.bin size=0xFFFFFFFF dev=peer-phone"});
  // Nothing goes to the peer until the application has answered.
  EXPECT_TRUE(take_obx().empty());
  answer(BTA_FT_OPER_GET, BTA_FT_ACCESS_ALLOW);
  Rsp r = parse(take_obx().at(0));
  EXPECT_EQ(r.code, 0x10);
  // The first answer brings the Length alone and no data, so the peer has to ask again for the
  // first bytes.
  EXPECT_EQ(r.length, 600);
  EXPECT_TRUE(r.body.empty());
  std::string data;
  // Asks until a code other than Continue comes, with a limit of ten packets.
  for (int i = 0; i < 10 && r.code == 0x10; ++i) {
    get({});
    r = parse(take_obx().at(0));
    data += r.body;
  }
  EXPECT_EQ(r.code, 0x20);
  EXPECT_TRUE(r.end);
  EXPECT_EQ(data, std::string(600, 'z'));
  V ev = take_events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back(), "get_cmpl /sdcard/f.bin 0");

  get(name_hdr("empty"));
  answer(BTA_FT_OPER_GET, BTA_FT_ACCESS_ALLOW);
  r = parse(take_obx().at(0));
  // An empty file is done in one packet: Length 0, an End-of-Body without data, and the final
  // code.
  EXPECT_EQ(r.code, 0x20);
  EXPECT_EQ(r.length, 0);
  EXPECT_TRUE(r.end);
  EXPECT_EQ(take_events().back(), "get_cmpl /sdcard/empty 0");
}

// Open and write statuses to the peer's answer, for get and put.
TEST_F(Fts, FileStatusesGiveTheirCodes) {
  tree_.write_file(root() + "/f", "data");
  start_connected();
  // A status is injected into one platform call. The same failure can give different codes: a
  // failed open is 0x44 for a get and 0x50 for a put.
  const struct {
    bool put;
    UINT8 op;
    tBTA_FS_CO_STATUS st;
    const char *rsp;
  } cases[] = {
      {false, BTA_FS_CO_OP_OPEN, BTA_FS_CO_EACCES, "get_rsp 0x41"},
      {false, BTA_FS_CO_OP_OPEN, BTA_FS_CO_FAIL, "get_rsp 0x44"},
      {false, BTA_FS_CO_OP_READ, BTA_FS_CO_FAIL, "get_rsp 0x50"},
      {true, BTA_FS_CO_OP_OPEN, BTA_FS_CO_EACCES, "put_rsp 0x41"},
      {true, BTA_FS_CO_OP_OPEN, BTA_FS_CO_ENOSPACE, "put_rsp 0x60"},
      {true, BTA_FS_CO_OP_OPEN, BTA_FS_CO_FAIL, "put_rsp 0x50"},
      {true, BTA_FS_CO_OP_WRITE, BTA_FS_CO_ENOSPACE, "put_rsp 0x60"},
      {true, BTA_FS_CO_OP_WRITE, BTA_FS_CO_FAIL, "put_rsp 0x50"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rsp);
    fs_.inject(c.op, c.st);
    if (c.put) {
      peer(OBX_PUT_REQ_EVT, cat({name_hdr("new"), body_hdr("abc", true)}));
      answer(BTA_FT_OPER_PUT, BTA_FT_ACCESS_ALLOW, root() + "/new");
    } else {
      get(name_hdr("f"));
      answer(BTA_FT_OPER_GET, BTA_FT_ACCESS_ALLOW);
      // The first answer to a get has just the Length, so a read error can show no earlier than in
      // the second request.
      if (c.op == BTA_FS_CO_OP_READ) {
        EXPECT_EQ(parse(take_obx().at(0)).code, 0x10);
        get({});
      }
    }
    EXPECT_EQ(take_obx(), V{c.rsp});
    const V ev = take_events();
    ASSERT_FALSE(ev.empty());
    // The application sees 1 whatever the cause; the exact reason goes to the peer alone.
    EXPECT_EQ(ev.back(), c.put ? "put_cmpl /sdcard/new 1" : "get_cmpl /sdcard/f 1");
    // An unfinished put has to remove its file. Reading a missing file gives an empty string here.
    EXPECT_EQ(tree_.read_file(root() + "/new"), "") << "no partial file is left";
    EXPECT_EQ(bta_fts_cb.obx_oper, FTS_OP_NONE);
    // Operation and file handle are back at their idle values, otherwise the next row would start
    // while the server is still busy.
    EXPECT_EQ(bta_fts_cb.fd, BTA_FS_INVALID_FD);
  }
}

TEST_F(Fts, PutInThreePacketsWithLength) {
  start_connected();
  // The Length, 0x20000, needs more than 16 bits and has to reach the access and progress events
  // whole. It is not held against the data: nine bytes arrive and the put still ends with 0.
  peer(OBX_PUT_REQ_EVT, cat({name_hdr("big"), len_hdr(0x20000), body_hdr("aaa", false)}), false);
  EXPECT_EQ(take_events(), V{"access oper=1 name=/sdcard/big size=0x20000 dev=peer-phone"});
  answer(BTA_FT_OPER_PUT, BTA_FT_ACCESS_ALLOW, root() + "/big");
  peer(OBX_PUT_REQ_EVT, body_hdr("bbb", false), false);
  peer(OBX_PUT_REQ_EVT, body_hdr("ccc", true), true);
  // The first Continue is the answer to the first packet, sent after the application allowed it
  // and the data was written.
  EXPECT_EQ(take_obx(), (V{"put_rsp 0x10", "put_rsp 0x10", "put_rsp 0x20"}));
  // Each progress event counts the bytes of its own packet, 3 at a time.
  EXPECT_EQ(take_events(), (V{"progress size=0x20000 bytes=3", "progress size=0x20000 bytes=3",
                              "progress size=0x20000 bytes=3", "put_cmpl /sdcard/big 0"}));
  EXPECT_EQ(tree_.read_file(root() + "/big"), "aaabbbccc");
}

TEST_F(Fts, PutRefusalsBeforeAndAfterTheApplication) {
  tree_.write_file(root() + "/ro/.keep", "");
  start_connected();
  // Into a read-only folder: refused before the application is asked.
  chmod(host(root() + "/ro").c_str(), 0555);
  setpath(name_hdr("ro"), 2);
  answer(BTA_FT_OPER_CHG_DIR, BTA_FT_ACCESS_ALLOW);
  take_obx();
  take_events();
  // Permission bits do not hold back root, so this part is skipped for that user. The injected
  // status below covers the same refusal for any user.
  if (geteuid() != 0) {
    peer(OBX_PUT_REQ_EVT, cat({name_hdr("x"), body_hdr("abc", true)}));
    EXPECT_EQ(take_obx(), V{"put_rsp 0x41"});
    EXPECT_TRUE(take_events().empty());
  }
  fs_.inject(BTA_FS_CO_OP_ACCESS, BTA_FS_CO_EACCES);
  peer(OBX_PUT_REQ_EVT, cat({name_hdr("x"), body_hdr("abc", true)}));
  EXPECT_EQ(take_obx(), V{"put_rsp 0x41"});
  EXPECT_TRUE(take_events().empty());
  // Goes up again, so the puts that follow are made in the root and not in the read-only folder.
  setpath({}, 3);
  take_obx();
  // The application forbids: 0x41 and a failed put.
  peer(OBX_PUT_REQ_EVT, cat({name_hdr("x"), body_hdr("abc", true)}));
  take_events();
  // The put is over before a file was opened, yet the application still gets its completion event,
  // with 1.
  answer(BTA_FT_OPER_PUT, BTA_FT_ACCESS_FORBID);
  EXPECT_EQ(take_obx(), V{"put_rsp 0x41"});
  EXPECT_EQ(take_events(), V{"put_cmpl /sdcard/x 1"});
  // A path longer than a path may be is refused, not stored under a shortened one.
  peer(OBX_PUT_REQ_EVT, cat({name_hdr("x"), body_hdr("abc", true)}));
  take_events();
  // Max_path_len letters after the eight characters of "/sdcard/" make a path that is eight too
  // long.
  const std::string longpath = root() + "/" + std::string(p_bta_fs_cfg->max_path_len, 'p');
  answer(BTA_FT_OPER_PUT, BTA_FT_ACCESS_ALLOW, longpath);
  EXPECT_EQ(take_obx(), V{"put_rsp 0x50"});
  EXPECT_EQ(take_events(), V{"put_cmpl /sdcard/x 1"});
  // No call recorded since may start with "open": the path is turned down before the platform is
  // asked to create anything.
  for (const std::string &c : fs_.take()) EXPECT_EQ(c.rfind("open", 0), std::string::npos) << c;
  // Both a Body and an End-of-Body in one packet.
  peer(OBX_PUT_REQ_EVT, cat({name_hdr("y"), body_hdr("a", false), body_hdr("b", true)}));
  answer(BTA_FT_OPER_PUT, BTA_FT_ACCESS_ALLOW, root() + "/y");
  // The packet is refused after the application agreed, and no data of either header may reach the
  // file.
  EXPECT_EQ(take_obx(), V{"put_rsp 0x40"});
  EXPECT_EQ(tree_.read_file(root() + "/y"), "");
}

// A delete asks the application with operation 3 for a file and 4 for a folder; the server finds
// out which one it is before it asks.
TEST_F(Fts, DeleteOfFilesAndFolders) {
  tree_.write_file(root() + "/f", "x");
  tree_.write_file(root() + "/full/x", "x");
  mkdir(host(root() + "/empty").c_str(), 0755);
  start_connected();
  del("f");
  EXPECT_EQ(take_events(), V{"access oper=3 name=/sdcard/f size=0xFFFFFFFF dev=peer-phone"});
  answer(BTA_FT_OPER_DEL_FILE, BTA_FT_ACCESS_ALLOW);
  EXPECT_EQ(take_obx(), V{"put_rsp 0x20"});
  EXPECT_EQ(take_events(), V{"del_cmpl /sdcard/f 0"});
  del("full");
  EXPECT_EQ(take_events(), V{"access oper=4 name=/sdcard/full size=0xFFFFFFFF dev=peer-phone"});
  answer(BTA_FT_OPER_DEL_DIR, BTA_FT_ACCESS_ALLOW);
  // The platform's folder delete takes the folder with all it holds.
  EXPECT_EQ(take_obx(), V{"put_rsp 0x20"});
  EXPECT_EQ(take_events(), V{"del_cmpl /sdcard/full 0"});
  EXPECT_NE(access(host(root() + "/full").c_str(), F_OK), 0);
  del("empty");
  answer(BTA_FT_OPER_DEL_DIR, BTA_FT_ACCESS_FORBID);
  EXPECT_EQ(take_obx(), V{"put_rsp 0x41"});
  struct stat st {};
  EXPECT_EQ(stat(host(root() + "/empty").c_str(), &st), 0) << "forbidden: nothing changes";
  del("empty");
  answer(BTA_FT_OPER_DEL_DIR, BTA_FT_ACCESS_ALLOW);
  EXPECT_EQ(take_obx(), V{"put_rsp 0x20"});
  del("nothere");
  // A missing name is answered at once, with no question to the application.
  EXPECT_EQ(take_obx(), V{"put_rsp 0x44"});
  del("");
  EXPECT_EQ(take_obx(), V{"put_rsp 0x44"}) << "an empty name is not the current folder";
  // The status map of delete, remove folder and make folder.
  const std::pair<tBTA_FS_CO_STATUS, UINT8> map[] = {
      {BTA_FS_CO_OK, 0x20}, {BTA_FS_CO_FAIL, 0x50}, {BTA_FS_CO_EACCES, 0x41}, {BTA_FS_CO_ENOTEMPTY, 0x4C},
      {BTA_FS_CO_EOF, 0x50}, {BTA_FS_CO_ENOSPACE, 0x50}};
  for (const auto &m : map) EXPECT_EQ(bta_fts_fs_to_obx(m.first), m.second) << m.first;
}

// Walks one working folder through changes, a new folder and steps back. Going up is answered
// without asking the application; entering or making a folder waits for its answer.
TEST_F(Fts, SetPathChangesMakesAndBacksUp) {
  tree_.write_file(root() + "/a/b/.keep", "");
  start_connected();
  // Flags 3 mean up and do not create; 1 lacks the second bit, so it asks for up and create
  // together, which is refused as a bad request.
  setpath({}, 3);
  EXPECT_EQ(take_obx(), V{"setpath_rsp 0x44"}) << "back up at the root";
  setpath({}, 1);
  EXPECT_EQ(take_obx(), V{"setpath_rsp 0x40"}) << "back up with create";
  setpath(name_hdr("a"), 2);
  EXPECT_EQ(take_events(), V{"access oper=5 name=/sdcard/a size=0xFFFFFFFF dev=peer-phone"});
  answer(BTA_FT_OPER_CHG_DIR, BTA_FT_ACCESS_ALLOW);
  EXPECT_EQ(take_obx(), V{"setpath_rsp 0x20"});
  setpath(name_hdr("b"), 2);
  take_events();
  answer(BTA_FT_OPER_CHG_DIR, BTA_FT_ACCESS_FORBID);
  EXPECT_EQ(take_obx(), V{"setpath_rsp 0x41"});
  // The forbidden change must leave the working folder as it was, since the next name is joined to
  // it.
  EXPECT_EQ(std::string(bta_fts_cb.p_workingfolder), "/sdcard/a");
  setpath(name_hdr("new"), 0);
  EXPECT_EQ(take_events(), V{"access oper=6 name=/sdcard/a/new size=0xFFFFFFFF dev=peer-phone"});
  answer(BTA_FT_OPER_MK_DIR, BTA_FT_ACCESS_ALLOW);
  EXPECT_EQ(take_obx(), V{"setpath_rsp 0x20"});
  // Making a folder also enters it, so no second request is needed.
  EXPECT_EQ(std::string(bta_fts_cb.p_workingfolder), "/sdcard/a/new");
  setpath({}, 3);
  EXPECT_EQ(take_obx(), V{"setpath_rsp 0x20"});
  EXPECT_EQ(std::string(bta_fts_cb.p_workingfolder), "/sdcard/a");
  // The flags ask for a new folder, but "b" is already there, so the application is asked for
  // operation 5, a change, and not for 6.
  setpath(name_hdr("b"), 0);  // exists: a change into it
  EXPECT_EQ(take_events(), V{"access oper=5 name=/sdcard/a/b size=0xFFFFFFFF dev=peer-phone"});
  answer(BTA_FT_OPER_CHG_DIR, BTA_FT_ACCESS_ALLOW);
  EXPECT_EQ(take_obx(), V{"setpath_rsp 0x20"});
  setpath(empty_name(), 3);
  EXPECT_EQ(take_obx(), V{"setpath_rsp 0x20"});
  // From /sdcard/a/b this goes straight to the root, while no Name at all would have led to
  // /sdcard/a.
  EXPECT_EQ(std::string(bta_fts_cb.p_workingfolder), root()) << "back up with an empty name: the root";
  setpath(empty_name(), 0);
  EXPECT_EQ(take_obx(), V{"setpath_rsp 0x40"}) << "make folder without a name";
}

TEST_F(Fts, LateAndForeignAnswersAreIgnored) {
  tree_.write_file(root() + "/f", std::string(300, 'q'));
  start_connected();
  // No operation is waiting, so these two answers have nothing to act on.
  answer(BTA_FT_OPER_GET, BTA_FT_ACCESS_ALLOW);
  answer(BTA_FT_OPER_GET_LIST, BTA_FT_ACCESS_ALLOW);
  EXPECT_TRUE(take_obx().empty());
  get(name_hdr("f"));
  // The get is waiting for answer 2, and an answer for operation 1 is logged and dropped. The
  // right one still works afterwards.
  answer(BTA_FT_OPER_PUT, BTA_FT_ACCESS_ALLOW, root() + "/f");
  EXPECT_TRUE(take_obx().empty()) << "an answer for another operation";
  EXPECT_TRUE(tree_.log_contains("FTS ACCRSP: not match active:2, rsp:1"));
  answer(BTA_FT_OPER_GET, BTA_FT_ACCESS_ALLOW);
  take_obx();
  fs_.hold(BTA_FS_CO_OP_READ);
  get({});
  // The real read is held, so this made-up answer is the first to arrive. Its handle is not the
  // open one, so it must not be taken for the data.
  rig_.on_btu([] { bta_fs_ci_read(bta_fts_cb.fd + 100, 5, BTA_FS_CO_OK, BTA_FTS_CI_READ_EVT); });
  EXPECT_TRUE(take_obx().empty()) << "a read answer for another handle";
  EXPECT_TRUE(fs_.release());
  rig_.settle();
  EXPECT_EQ(parse(take_obx().at(0)).code, 0x10);
}

TEST_F(Fts, AbortInEachOperation) {
  tree_.write_file(root() + "/f", std::string(600, 'q'));
  // Enough entries that the listing does not fit one packet, so the abort finds it half sent.
  for (int i = 0; i < 40; ++i) tree_.write_file(root() + "/many-entries-" + std::to_string(i), "");
  start_connected();
  peer(OBX_ABORT_REQ_EVT, {});
  EXPECT_EQ(take_obx(), V{"abort_rsp 0x40"}) << "nothing to abort";
  get(list_type());
  EXPECT_EQ(parse(take_obx().at(0)).code, 0x10);
  peer(OBX_ABORT_REQ_EVT, {});
  EXPECT_EQ(take_obx(), V{"abort_rsp 0x20"});
  get(name_hdr("f"));
  answer(BTA_FT_OPER_GET, BTA_FT_ACCESS_ALLOW);
  take_obx();
  take_events();
  peer(OBX_ABORT_REQ_EVT, {});
  EXPECT_EQ(take_obx(), V{"abort_rsp 0x20"});
  // An aborted get is reported as failed. The listing before it has no completion event of its
  // own.
  EXPECT_EQ(take_events(), V{"get_cmpl /sdcard/f 1"});
  peer(OBX_PUT_REQ_EVT, cat({name_hdr("part"), body_hdr("abc", false)}), false);
  answer(BTA_FT_OPER_PUT, BTA_FT_ACCESS_ALLOW, root() + "/part");
  EXPECT_EQ(take_obx(), V{"put_rsp 0x10"});
  // The data is already on disk, so the missing file further down shows a delete and not a file
  // that was never made.
  EXPECT_EQ(tree_.read_file(root() + "/part"), "abc");
  take_events();
  peer(OBX_ABORT_REQ_EVT, {});
  EXPECT_EQ(take_obx(), V{"abort_rsp 0x20"});
  EXPECT_EQ(take_events(), V{"put_cmpl /sdcard/part 1"});
  struct stat st {};
  EXPECT_NE(stat(host(root() + "/part").c_str(), &st), 0) << "the partial file is deleted";
  // An abort while a write is outstanding is answered when the write is back.
  peer(OBX_PUT_REQ_EVT, cat({name_hdr("part"), body_hdr("abc", false)}), false);
  // Set before the application answers, as it is the answer that starts the write.
  fs_.hold(BTA_FS_CO_OP_WRITE);
  answer(BTA_FT_OPER_PUT, BTA_FT_ACCESS_ALLOW, root() + "/part");
  peer(OBX_ABORT_REQ_EVT, {});
  // The platform still holds the packet, so the abort has to wait; its answer comes after the
  // release.
  EXPECT_TRUE(take_obx().empty());
  EXPECT_TRUE(fs_.release());
  rig_.settle();
  EXPECT_EQ(take_obx(), V{"abort_rsp 0x20"});
  EXPECT_NE(stat(host(root() + "/part").c_str(), &st), 0);
}

// While a read is out the platform has the packet buffer, so the server may not go idle and give
// everything back yet.
TEST_F(Fts, DisableWhileAReadIsOutEndsOnlyAfterItAndDropsIt) {
  tree_.write_file(root() + "/f", std::string(600, 'q'));
  start_connected();
  get(name_hdr("f"));
  answer(BTA_FT_OPER_GET, BTA_FT_ACCESS_ALLOW);
  take_obx();
  fs_.hold(BTA_FS_CO_OP_READ);
  get({});
  take_events();
  rig_.on_btu([] { BTA_FtsDisable(); });
  EXPECT_TRUE(take_events().empty()) << "no disable event while the platform holds the packet";
  EXPECT_NE(bta_fts_cb.state, BTA_FTS_IDLE_ST);
  EXPECT_TRUE(fs_.release());
  rig_.settle();
  // The get is reported as failed first, and disable is the last event.
  EXPECT_EQ(take_events(), (V{"get_cmpl /sdcard/f 1", "disable"}));
  EXPECT_EQ(bta_fts_cb.state, BTA_FTS_IDLE_ST);
  // The data did arrive in the end, but the server is going down, so it must not be sent to the
  // peer.
  for (const std::string &c : take_obx()) EXPECT_EQ(c.rfind("get_rsp", 0), std::string::npos) << "answer dropped";
}

// The peer is gone while the platform still writes. The server stays in the closing state until
// that write is answered, and only then deletes the file and reports.
TEST_F(Fts, CloseWhileAWriteIsOutCompletesOnItsAnswerAndDeletesThePartialFile) {
  start_connected();
  peer(OBX_PUT_REQ_EVT, cat({name_hdr("w"), body_hdr("abc", false)}), false);
  fs_.hold(BTA_FS_CO_OP_WRITE);
  answer(BTA_FT_OPER_PUT, BTA_FT_ACCESS_ALLOW, root() + "/w");
  take_events();
  indicate(OBX_CLOSE_IND_EVT);
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(bta_fts_cb.state, BTA_FTS_CLOSING_ST);
  EXPECT_TRUE(fs_.release());
  rig_.settle();
  // The failed put comes before the close, and the address from the connect is still known.
  EXPECT_EQ(take_events(), (V{"put_cmpl /sdcard/w 1", "close 06"}));
  EXPECT_EQ(bta_fts_cb.state, BTA_FTS_LISTEN_ST);
  struct stat st {};
  EXPECT_NE(stat(host(root() + "/w").c_str(), &st), 0);
}

TEST_F(Fts, AuthenticationReportsTheUserIdAndAnswersWithThePassword) {
  enable(TRUE);
  take_obx();
  take_events();
  // The peer's response with user id "alice" and its own challenge asking for a user id.
  peer(OBX_PASSWORD_EVT, {0x4E, 0x00, 0x1C, 0x00, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                          0x01, 0x05, 'a', 'l', 'i', 'c', 'e',
                          0x4D, 0x00, 0x18, 0x00, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                          0x01, 0x01, 0x01});
  // The user id comes from the peer's response header, 3 + 18 + 7 = 0x1C bytes, and required=1
  // from the flag byte at the end of its challenge.
  EXPECT_EQ(take_events(), V{"auth userid=alice required=1"});
  EXPECT_EQ(bta_fts_cb.state, BTA_FTS_W4_AUTH_ST);
  // A null user id is allowed and goes out empty; the 6 is the length of the password.
  rig_.on_btu([] { BTA_FtsAuthRsp("secret", nullptr); });
  EXPECT_EQ(take_obx(), V{"password len=6 userid="});
  // Back to listening: the password alone makes no connection.
  EXPECT_EQ(bta_fts_cb.state, BTA_FTS_LISTEN_ST);
  // The password must not be written to the log.
  EXPECT_FALSE(tree_.log_contains("secret"));
}

}  // namespace
