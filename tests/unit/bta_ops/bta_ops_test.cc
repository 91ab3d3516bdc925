// The object push server on the BTA rig over a recording fake OBEX server and security
// (its ops table), the file call-outs' scripted platform side under a platform tree, and
// the real SDP database (tests/rig/ops_rig): the conversation reads "the peer sends X, we
// answer Y".
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bta_fs_co.h"
#include "bta_ops_int.h"
#include "bta_rig.h"
#include "fs_backend.h"
#include "kit_hex.h"
#include "obx_req.h"
#include "ops_fake_obx.h"
#include "platform_tree.h"
#include "sdp_api.h"

namespace {

using ops_rig::Bytes;
// cback() appends here and take_events() empties it, so each expectation covers just what happened
// since the previous take.
std::vector<std::string> events;

// Each event is turned into text during the callback, so no pointer out of p is kept after it
// returns.
void cback(tBTA_OPS_EVT evt, tBTA_OPS *p) {
  char b[400];
  switch (evt) {
    case BTA_OPS_ENABLE_EVT: snprintf(b, sizeof(b), "enable"); break;
    // One byte is enough to tell the peer: connect() uses an address ending in 6, which prints as
    // 06.
    case BTA_OPS_OPEN_EVT: snprintf(b, sizeof(b), "open %02X", p->bd_addr[5]); break;
    case BTA_OPS_CLOSE_EVT: snprintf(b, sizeof(b), "close %02X", p->bd_addr[5]); break;
    case BTA_OPS_PROGRESS_EVT:
      snprintf(b, sizeof(b), "progress size=0x%X bytes=%u oper=%u", p->prog.obj_size, p->prog.bytes, p->prog.operation);
      break;
    // The field called status carries the format code here: a pushed .VCF gives fmt=1.
    case BTA_OPS_OBJECT_EVT: snprintf(b, sizeof(b), "object %s fmt=%u", p->object.p_name, p->object.status); break;
    case BTA_OPS_ACCESS_EVT:
      // The type can be null, for example when the request has no Type header. Passing null to %s
      // is undefined, hence the substitute text.
      snprintf(b, sizeof(b), "access oper=%u name='%s' type=%s size=0x%X fmt=0x%02X dev=%s", p->access.oper,
               p->access.p_name, p->access.p_type ? p->access.p_type : "NULL", p->access.size, p->access.format,
               p->access.dev_name);
      break;
    default: snprintf(b, sizeof(b), "event %u", evt); break;
  }
  events.emplace_back(b);
}

using namespace ops_rig;  // the request header builders
// The tests play both neighbours of the server. peer(), connect() and indicate() call its OBEX
// callback, and answer() speaks for the application. What the server does in return is collected
// by the fake OBEX side, the file backend's log and cback().
class Ops : public ::testing::Test {
 protected:
  void SetUp() override { events.clear(); }
  // The order matters. Disabling can be left waiting for a call-out a test still holds, so the
  // held answer is released and settled before the flag and the pools are checked. Deleting handle
  // 0 removes every SDP record, including those a test made for itself.
  void TearDown() override {
    rig_.on_btu([] {
      bta_ops_internal_disable();
      SDP_DeleteRecord(0);
    });
    fs_.release();
    rig_.settle();
    EXPECT_FALSE(bta_ops_cb.disabling);
    EXPECT_TRUE(rig_.pools_as_found());
  }
  // The default 0x7F sets all seven format bits, so every name has an accepted format unless a
  // test narrows the mask.
  void enable(UINT8 formats = 0x7F) {
    rig_.on_btu([formats] { BTA_OpsEnable(0, formats, "Object Push", cback, 1, 0); });
  }
  // The peer's request: OBEX event ev with these headers.
  void peer(tOBX_EVENT ev, const Bytes &hdrs, bool final = true) {
    // The code for the request's first byte, before the final bit is added below. A Put is 0x02
    // and goes out as 0x82 when final; an abort, 0x7F, becomes 0xFF. An event not named here gets
    // 0x01.
    const UINT8 op = ev == OBX_PUT_REQ_EVT ? 0x02 : ev == OBX_GET_REQ_EVT ? 0x03 : ev == OBX_ABORT_REQ_EVT ? 0x7F
                     : ev == OBX_SETPATH_REQ_EVT ? 0x05 : 0x01;
    // A SetPath request carries two more bytes between the length and the headers, so its headers
    // start at byte 5 and not at byte 3.
    const size_t extra = ev == OBX_SETPATH_REQ_EVT ? 2 : 0;
    const size_t len = 3 + extra + hdrs.size();
    auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + len)));
    // A failed ASSERT leaves only this helper. The calling test would go on without its request
    // having been sent.
    ASSERT_NE(p, nullptr);
    p->event = ev;
    p->offset = 0;
    p->len = static_cast<UINT16>(len);
    p->layer_specific = 0;
    p->data[0] = static_cast<UINT8>(op | (final ? 0x80 : 0));
    // The length is big-endian and counts the prefix too: 8 bytes of headers on a Put give 11,
    // sent as 00 0B.
    p->data[1] = static_cast<UINT8>(len >> 8);
    p->data[2] = static_cast<UINT8>(len);
    if (extra) p->data[3] = p->data[4] = 0;
    if (!hdrs.empty()) memcpy(p->data + 3 + extra, hdrs.data(), hdrs.size());
    tOBX_EVT_PARAM param{};
    // The final flag is given both in the packet's first byte and in the parameter, so the two
    // agree whichever one the server reads.
    param.put.final = final;
    // The packet belongs to the callback from here on and is not freed by the test, so TearDown's
    // pool check would show a leak. Capturing by reference needs on_btu to finish the work before
    // it returns.
    rig_.on_btu([&] { bta_ops_obx_cback(0x21, ev, param, p); });
  }
  void connect() {
    tOBX_EVT_PARAM param{};
    const BD_ADDR peer_addr = {1, 2, 3, 4, 5, 6};
    memcpy(param.conn.peer_addr, peer_addr, 6);
    param.conn.mtu = 0x1000;
    auto *p = static_cast<BT_HDR *>(GKI_getbuf(64));
    p->event = OBX_CONNECT_REQ_EVT;
    p->len = 0;
    p->offset = 0;
    rig_.on_btu([&] { bta_ops_obx_cback(0x21, OBX_CONNECT_REQ_EVT, param, p); });
  }
  // For indications that come without a packet; the server has to cope with the null pointer.
  void indicate(tOBX_EVENT ev) {
    tOBX_EVT_PARAM param{};
    rig_.on_btu([&] { bta_ops_obx_cback(0x21, ev, param, nullptr); });
  }
  void answer(tBTA_OP_OPER oper, tBTA_OP_ACCESS access, const std::string &path) {
    // The pointer from c_str() is good only while path lives, which again depends on on_btu
    // running the call to its end.
    rig_.on_btu([&] { BTA_OpsAccessRsp(oper, access, path.c_str()); });
  }
  std::string dir() const { return "/data/inbox"; }
  void start_connected(UINT8 formats = 0x7F) {
    // Writing a file puts the inbox folder in place, so that a later push can create its own file
    // there.
    tree_.write_file(dir() + "/.keep", "");
    enable(formats);
    connect();
    // The traces of enabling and connecting are dropped from all three logs, so a test's first
    // expectation starts at its own first request.
    obx_.calls.clear();
    events.clear();
    fs_.take();
  }
  std::vector<std::string> take_obx() { return obx_.take(); }
  std::vector<std::string> take_events() {
    std::vector<std::string> v;
    // Swapping hands over the lines and leaves the global list empty in one step.
    v.swap(events);
    return v;
  }
  using V = std::vector<std::string>;

  // These are destroyed from the bottom up, after TearDown has run, so the rig and the tree
  // outlast both fakes.
  PlatformTree tree_;
  bta_rig::Rig rig_;
  fs_backend::Backend fs_;
  ops_rig::FakeObx obx_;
};

TEST_F(Ops, EnableWritesTheRecordAndDisableTakesOnlyItsOwn) {
  UINT32 other = 0;
  // A record made by someone else comes first, so the test can tell deleting one handle from
  // deleting everything.
  rig_.on_btu([&] { other = SDP_CreateRecord(); });
  enable();
  EXPECT_EQ(take_obx(), (V{"security orig=0 name='' id=6 level=0 psm=3 proto=3 chan=9",
                           "start mtu=8080 scn=9 target=none auth=0 sessions=0"}));
  EXPECT_EQ(take_events(), V{"enable"});
  EXPECT_EQ(bta_ops_cb.state, BTA_OPS_LISTEN_ST);
  ASSERT_NE(bta_ops_cb.sdp_handle, 0u);
  UINT8 b[400];
  // len is the buffer's size going in and the list's length coming out, which is why it is set
  // again before the next read.
  int len = sizeof(b);
  const int r = SDP_ReadRecord(bta_ops_cb.sdp_handle, b, &len);
  ASSERT_GE(r, 0);
  // The formats list: 0x01 to 0x06 and 0xFF as one-byte unsigned elements.
  const std::string rec = kit::hex(b + (r == 1 ? 1 : 0), static_cast<size_t>(len), "");
  // After attribute 0x0303 comes a sequence of 0x0E bytes: seven formats of two bytes each, one
  // for each bit of the default mask 0x7F.
  EXPECT_NE(rec.find("090303350E080108020803080408050806" "08FF"), std::string::npos) << rec;
  rig_.on_btu([] { BTA_OpsDisable(); });
  EXPECT_EQ(bta_ops_cb.state, BTA_OPS_IDLE_ST);
  // The channel given back is the 9 that was registered and started above, and the security entry
  // is the same id 6.
  EXPECT_EQ(take_obx(), (V{"stop", "free_scn 9", "sec_clr 6"}));
  EXPECT_EQ(bta_ops_cb.sdp_handle, 0u);
  len = sizeof(b);
  EXPECT_GE(SDP_ReadRecord(other, b, &len), 0) << "the other record stays";
  EXPECT_TRUE(take_events().empty()) << "disable sends no event";
}

TEST_F(Ops, AFailedStartLeavesNoHandleAndDisableDeletesNoOtherRecord) {
  UINT32 other = 0;
  rig_.on_btu([&] { other = SDP_CreateRecord(); });
  // With the OBEX start failing, enable must end with handle 0. The application still gets its
  // enable event, so that event does not prove the server is listening.
  obx_.start_ok = false;
  enable();
  EXPECT_EQ(bta_ops_cb.sdp_handle, 0u);
  EXPECT_EQ(take_events(), V{"enable"});
  rig_.on_btu([] { BTA_OpsDisable(); });
  UINT8 b[400];
  int len = sizeof(b);
  EXPECT_GE(SDP_ReadRecord(other, b, &len), 0) << "SDP_DeleteRecord(0) would take every record";
}

TEST_F(Ops, PushOfACardIsShownStoredAndAnswered) {
  start_connected();
  // The whole object comes in one final packet, and the Length header agrees with the 11 bytes of
  // text. The upper-case extension must still be recognised as format 1.
  peer(OBX_PUT_REQ_EVT, cat({name_hdr("card.VCF"), type_hdr("text/x-vcard"), len_hdr(11), body_hdr("BEGIN:VCARD", true)}));
  EXPECT_EQ(take_events(), V{"access oper=1 name='card.VCF' type=text/x-vcard size=0xB fmt=0x01 dev=peer-phone"});
  EXPECT_TRUE(take_obx().empty()) << "nothing is answered before the application";
  // The application supplies the full path. The server opens that path, not one built from the
  // peer's name.
  answer(BTA_OP_OPER_PUSH, BTA_OP_ACCESS_ALLOW, dir() + "/card.VCF");
  EXPECT_EQ(take_events(), (V{"progress size=0xB bytes=11 oper=1", "object card.VCF fmt=1"}));
  EXPECT_EQ(take_obx(), V{"put_rsp 0x20"});
  EXPECT_EQ(tree_.read_file(dir() + "/card.VCF"), "BEGIN:VCARD");
  const V calls = fs_.take();
  ASSERT_EQ(calls.size(), 3u);
  // The size handed to the open is the Length header's 0xb, and 0x0703 is the event on which the
  // server wants the answer.
  EXPECT_EQ(calls[0], "open /data/inbox/card.VCF flags=0x1102 size=0xb evt=0x0703");
  // The descriptor differs between runs, so only the start of the line is compared: rfind with
  // position 0 can match nowhere else.
  EXPECT_EQ(calls[1].rfind("write fd=", 0), 0u);
  EXPECT_EQ(calls[2].rfind("close fd=", 0), 0u);
  EXPECT_EQ(bta_ops_cb.obx_oper, BTA_OPS_OPER_NONE);
}

TEST_F(Ops, PushInSeveralPacketsContinuesAndKeepsTheName) {
  start_connected();
  // The first packet has no body. Once allowed, it is answered with 0x10 and makes no progress
  // event, which is why three answers face only two progress lines below.
  peer(OBX_PUT_REQ_EVT, cat({name_hdr("x.vcs"), len_hdr(6)}), false);
  answer(BTA_OP_OPER_PUSH, BTA_OP_ACCESS_ALLOW, dir() + "/x.vcs");
  peer(OBX_PUT_REQ_EVT, body_hdr("abc", false), false);
  peer(OBX_PUT_REQ_EVT, body_hdr("def", true), true);
  EXPECT_EQ(take_obx(), (V{"put_rsp 0x10", "put_rsp 0x10", "put_rsp 0x20"}));
  // The bytes value counts one packet and is not a running total: 3 and 3 for the 6 bytes. The
  // name came only in the first packet and must still be there for the object event.
  EXPECT_EQ(take_events(), (V{"access oper=1 name='x.vcs' type=NULL size=0x6 fmt=0x03 dev=peer-phone",
                              "progress size=0x6 bytes=3 oper=1", "progress size=0x6 bytes=3 oper=1",
                              "object x.vcs fmt=3"}));
  EXPECT_EQ(tree_.read_file(dir() + "/x.vcs"), "abcdef");
}

TEST_F(Ops, FormatsAgainstTheMask) {
  const struct {
    const char *name;
    UINT8 mask;
    // Formats 1 to 6 each need bit (format - 1) of the mask, so .vcs, format 3, needs 0x04 and is
    // refused with 0 under 0x7B. Everything else is 0xFF and needs 0x40; that includes no
    // extension, an empty one, and a longer one such as .vcdx, which must not pass for .vcd.
    tBTA_OP_FMT fmt;
  } cases[] = {{"card.VCF", 0x7F, 1}, {"a.vcd", 0x02, 2},    {"a.vcdx", 0x7F, 0xFF}, {"x.vcs", 0x7B, 0},
               {"x.vcs", 0x04, 3},    {"c.ICS", 0x08, 4},    {"n.vnt", 0x10, 5},     {"m.vmg", 0x20, 6},
               {"photo.jpg", 0x7F, 0xFF}, {"photo.jpg", 0x3F, 0}, {"noext", 0x40, 0xFF}, {"noext", 0x3F, 0},
               {"a.", 0x40, 0xFF}};
  for (const auto &c : cases) EXPECT_EQ(bta_ops_fmt_supported(c.name, c.mask), c.fmt) << c.name << " " << int(c.mask);
}

TEST_F(Ops, PeerNamesAreOnePathComponentOrRefused) {
  // 0x3F leaves out the bit for other formats, so photo.jpg is refused for its format with 0x4F,
  // while the unusable names get 0x40.
  start_connected(0x3F);
  const struct {
    Bytes hdrs;
    const char *result;  // the access event's name, or the answer
  } cases[] = {
      {name_hdr("../x.vcf"), "x.vcf"},
      {name_hdr("/sdcard/a/b.vcf"), "b.vcf"},
      {name_hdr(".."), "put_rsp 0x40"},
      {name_hdr("."), "put_rsp 0x40"},
      {name_hdr(""), "put_rsp 0x40"},
      {name_hdr("dir/"), "put_rsp 0x40"},
      {name_hdr(std::string("a\0b.vcf", 7)), "put_rsp 0x40"},
      {type_hdr("text/x-vcard"), "put_rsp 0x40"},  // no Name
      {name_hdr("photo.jpg"), "put_rsp 0x4F"},
  };
  for (const auto &c : cases) {
    peer(OBX_PUT_REQ_EVT, cat({c.hdrs, body_hdr("x", true)}));
    const V ev = take_events();
    const V ob = take_obx();
    // No event means the server refused the push by itself, without asking the application; result
    // is then the OBEX answer and not a name.
    if (ev.empty()) {
      EXPECT_EQ(ob, V{c.result});
    } else {
      ASSERT_EQ(ev.size(), 1u);
      // The quotes are part of the search, so a leftover path such as '../x.vcf' would not match
      // 'x.vcf'.
      EXPECT_NE(ev[0].find(std::string("name='") + c.result + "'"), std::string::npos) << ev[0];
      // An accepted name leaves the server waiting for the application. Refusing it ends the
      // operation, so the next case starts fresh.
      answer(BTA_OP_OPER_PUSH, BTA_OP_ACCESS_FORBID, "");
      EXPECT_EQ(take_obx(), V{"put_rsp 0x41"});
    }
  }
  EXPECT_TRUE(fs_.take().empty()) << "no refused push reaches the files";
}

TEST_F(Ops, TypeIsPassedAsABoundedTerminatedCopy) {
  start_connected();
  peer(OBX_PUT_REQ_EVT, cat({name_hdr("a.vcf"), type_hdr("text/x-vcard", false), body_hdr("x", true)}));
  // Without a Length header the size is reported as 0xFFFFFFFF, which stands for unknown and not
  // for a real size.
  EXPECT_EQ(take_events(), V{"access oper=1 name='a.vcf' type=text/x-vcard size=0xFFFFFFFF fmt=0x01 dev=peer-phone"});
  answer(BTA_OP_OPER_PUSH, BTA_OP_ACCESS_NONSUP, "");
  EXPECT_EQ(take_obx(), V{"put_rsp 0x4F"});
  peer(OBX_PUT_REQ_EVT, cat({name_hdr("b.vcf"), type_hdr(std::string(300, 't')), body_hdr("x", true)}));
  const V ev = take_events();
  ASSERT_EQ(ev.size(), 1u);
  // The space after the 64 letters is what proves the cut: with the 300 sent, or with 65, the text
  // would not match.
  EXPECT_NE(ev[0].find("type=" + std::string(64, 't') + " "), std::string::npos) << ev[0];
  // An answer for the other operation is dropped; the awaited one is used.
  answer(BTA_OP_OPER_PULL, BTA_OP_ACCESS_ALLOW, "/x");
  // The wrong answer must also leave the push waiting, or the refusal that follows would find
  // nothing to answer.
  EXPECT_TRUE(take_obx().empty());
  answer(BTA_OP_OPER_PUSH, BTA_OP_ACCESS_FORBID, "");
  EXPECT_EQ(take_obx(), V{"put_rsp 0x41"});
}

TEST_F(Ops, FileFailuresBecomeResponseCodesAndLeaveNoPartialFile) {
  start_connected();
  const struct {
    UINT8 op;
    tBTA_FS_CO_STATUS status;
    // The response depends on the file status and not on the step that failed: no space gives 0x60
    // and a general failure 0x50, for open and write alike.
    const char *rsp;
  } cases[] = {{BTA_FS_CO_OP_OPEN, BTA_FS_CO_EACCES, "put_rsp 0x41"},
               {BTA_FS_CO_OP_OPEN, BTA_FS_CO_ENOSPACE, "put_rsp 0x60"},
               {BTA_FS_CO_OP_OPEN, BTA_FS_CO_FAIL, "put_rsp 0x50"},
               {BTA_FS_CO_OP_WRITE, BTA_FS_CO_ENOSPACE, "put_rsp 0x60"},
               {BTA_FS_CO_OP_WRITE, BTA_FS_CO_FAIL, "put_rsp 0x50"}};
  for (const auto &c : cases) {
    // An injected status serves one call, so it is set anew each round, and before the
    // application's answer, which is what starts the file calls.
    fs_.inject(c.op, c.status);
    peer(OBX_PUT_REQ_EVT, cat({name_hdr("f.vcf"), body_hdr("data", true)}));
    answer(BTA_OP_OPER_PUSH, BTA_OP_ACCESS_ALLOW, dir() + "/f.vcf");
    EXPECT_EQ(take_obx(), V{c.rsp});
    BOOLEAN is_dir = FALSE;
    // This matters most for the write cases: there the open had already created the file, so the
    // server has to delete it again.
    EXPECT_EQ(bta_fs_co_access((dir() + "/f.vcf").c_str(), BTA_FS_ACC_EXIST, &is_dir, 0), BTA_FS_CO_FAIL) << c.rsp;
  }
  // A file that was already there is not deleted when this push could not open it.
  tree_.write_file(dir() + "/keep.vcf", "mine");
  // Cleaning up must therefore depend on this push having opened the file, not just on its having
  // failed.
  fs_.inject(BTA_FS_CO_OP_OPEN, BTA_FS_CO_EACCES);
  peer(OBX_PUT_REQ_EVT, cat({name_hdr("keep.vcf"), body_hdr("data", true)}));
  answer(BTA_OP_OPER_PUSH, BTA_OP_ACCESS_ALLOW, dir() + "/keep.vcf");
  EXPECT_EQ(take_obx(), V{"put_rsp 0x41"});
  EXPECT_EQ(tree_.read_file(dir() + "/keep.vcf"), "mine");
}

TEST_F(Ops, AbortWhileAWriteIsHeldIsAnsweredOnItsReturn) {
  start_connected();
  peer(OBX_PUT_REQ_EVT, cat({name_hdr("big.jpg"), body_hdr("part one", false)}), false);
  // The hold must be in place before the answer: allowing the push opens the file and at once
  // writes the body that came with the first packet.
  fs_.hold(BTA_FS_CO_OP_WRITE);
  answer(BTA_OP_OPER_PUSH, BTA_OP_ACCESS_ALLOW, dir() + "/big.jpg");
  ASSERT_EQ(fs_.held(), 1u);
  peer(OBX_ABORT_REQ_EVT, {});
  EXPECT_TRUE(take_obx().empty()) << "the abort waits for the write";
  ASSERT_TRUE(fs_.release());
  ASSERT_TRUE(rig_.settle());
  // The list has just one entry, so the write that came back late did not also produce a Put
  // answer.
  EXPECT_EQ(take_obx(), V{"abort_rsp 0x20"});
  BOOLEAN is_dir = FALSE;
  // The partly written file must be gone once the abort has been answered.
  EXPECT_EQ(bta_fs_co_access((dir() + "/big.jpg").c_str(), BTA_FS_ACC_EXIST, &is_dir, 0), BTA_FS_CO_FAIL);
  // With nothing outstanding the abort is answered at once.
  peer(OBX_PUT_REQ_EVT, cat({name_hdr("a.vcf")}), false);
  // Here the push still waits for the application and no file call is under way, so there is
  // nothing to wait for.
  peer(OBX_ABORT_REQ_EVT, {});
  EXPECT_EQ(take_obx(), V{"abort_rsp 0x20"});
  answer(BTA_OP_OPER_PUSH, BTA_OP_ACCESS_ALLOW, dir() + "/a.vcf");
  EXPECT_TRUE(take_obx().empty()) << "a late answer for an aborted push is dropped";
}

TEST_F(Ops, PullOfTheDefaultCard) {
  start_connected();
  tree_.write_file("/data/card.vcf", "BEGIN:VCARD\r\nEND:VCARD\r\n");
  // A Get that carries a Name is refused even when its type is right; only the default card can be
  // pulled.
  peer(OBX_GET_REQ_EVT, cat({type_hdr("text/x-vcard"), name_hdr("a.vcf")}));
  EXPECT_EQ(take_obx(), V{"get_rsp 0x43"});
  peer(OBX_GET_REQ_EVT, type_hdr("image/jpeg"));
  EXPECT_EQ(take_obx(), V{"get_rsp 0x43"});
  // The type is compared without regard to case. The single event checked next also shows that the
  // two refused requests never reached the application.
  peer(OBX_GET_REQ_EVT, type_hdr("TEXT/X-VCARD"));
  EXPECT_EQ(take_events(), V{"access oper=2 name='' type=NULL size=0xFFFFFFFF fmt=0x01 dev=peer-phone"});
  // The reply's Name header has length 0x15: 3 bytes of header, 8 characters of two bytes and a
  // two-byte terminator make 21. The Length header's 0x18 is the file's 24 bytes.
  answer(BTA_OP_OPER_PULL, BTA_OP_ACCESS_ALLOW, "/data/card.vcf");
  // Name "card.vcf" and Length 24, then the body on the next Get.
  EXPECT_EQ(take_obx(), V{"get_rsp 0x10 0100150063006100720064002E0076006300660000C300000018"});
  peer(OBX_GET_REQ_EVT, {});
  // 0x49 marks the last body part, and its length 0x1B is 27: the 3 header bytes plus the 24 of
  // the card. As that is the whole file, the answer is already 0x20.
  EXPECT_EQ(take_obx(), V{"get_rsp 0x20 49001B" + kit::hex(reinterpret_cast<const UINT8 *>(
                                                            "BEGIN:VCARD\r\nEND:VCARD\r\n"), 24, "")});
  EXPECT_EQ(take_events(), V{"progress size=0x18 bytes=24 oper=2"});

  // An empty file: one 0x20 with Name and Length 0.
  tree_.write_file("/data/empty.vcf", "");
  peer(OBX_GET_REQ_EVT, type_hdr("text/x-vcard"));
  // With no body to send there is no second Get. The Name length 0x17 is 23: 3 + 9 * 2 + 2 for the
  // nine characters.
  answer(BTA_OP_OPER_PULL, BTA_OP_ACCESS_ALLOW, "/data/empty.vcf");
  EXPECT_EQ(take_obx(), V{"get_rsp 0x20 0100170065006D007000740079002E0076006300660000C300000000"});
  peer(OBX_GET_REQ_EVT, type_hdr("text/x-vcard"));
  answer(BTA_OP_OPER_PULL, BTA_OP_ACCESS_FORBID, "");
  peer(OBX_GET_REQ_EVT, type_hdr("text/x-vcard"));
  // Allowed but absent, the file gives 0x44, distinct from the 0x41 of the application's refusal.
  // Each answer ends its operation, or the next Get would not be taken.
  answer(BTA_OP_OPER_PULL, BTA_OP_ACCESS_ALLOW, "/data/missing.vcf");
  EXPECT_EQ(take_obx(), (V{"get_rsp 0x41", "get_rsp 0x44"}));
}

TEST_F(Ops, SetPathIsRefusedThroughTheDisconnectAnswer) {
  start_connected();
  peer(OBX_SETPATH_REQ_EVT, name_hdr("sub"));
  // The refusal ends the connection too: the server goes to closing and stays there until the
  // close indication, which brings it back to listening and reports the close.
  EXPECT_EQ(take_obx(), V{"disconnect_rsp 0x40"});
  EXPECT_EQ(bta_ops_cb.state, BTA_OPS_CLOSING_ST);
  indicate(OBX_CLOSE_IND_EVT);
  EXPECT_EQ(bta_ops_cb.state, BTA_OPS_LISTEN_ST);
  EXPECT_EQ(take_events(), V{"close 06"});
}

TEST_F(Ops, CloseAndDisableWaitForAnOutstandingCallOut) {
  start_connected();
  fs_.hold(BTA_FS_CO_OP_OPEN);
  peer(OBX_PUT_REQ_EVT, cat({name_hdr("c.vcf"), body_hdr("x", true)}));
  answer(BTA_OP_OPER_PUSH, BTA_OP_ACCESS_ALLOW, dir() + "/c.vcf");
  // The link is gone, but the open has not come back, so the server must stay in closing and keep
  // what the platform still uses.
  indicate(OBX_CLOSE_IND_EVT);
  EXPECT_EQ(bta_ops_cb.state, BTA_OPS_CLOSING_ST);
  // Events up to here are thrown away. Had the close been reported too early it would be lost now,
  // and the check after the release would fail.
  take_events();
  ASSERT_TRUE(fs_.release());
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(bta_ops_cb.state, BTA_OPS_LISTEN_ST);
  EXPECT_EQ(take_events(), V{"close 06"});
  BOOLEAN is_dir = FALSE;
  EXPECT_EQ(bta_fs_co_access((dir() + "/c.vcf").c_str(), BTA_FS_ACC_EXIST, &is_dir, 0), BTA_FS_CO_FAIL)
      << "the open that came back in closing is closed and its file deleted";

  connect();
  fs_.hold(BTA_FS_CO_OP_OPEN);
  peer(OBX_PUT_REQ_EVT, cat({name_hdr("d.vcf"), body_hdr("x", true)}));
  answer(BTA_OP_OPER_PUSH, BTA_OP_ACCESS_ALLOW, dir() + "/d.vcf");
  // Disabling meets the same obstacle: it only sets the flag, and the path and descriptor are
  // reset when the held open returns.
  rig_.on_btu([] { BTA_OpsDisable(); });
  EXPECT_TRUE(bta_ops_cb.disabling);
  EXPECT_NE(bta_ops_cb.p_path, nullptr) << "the path stays while the platform holds it";
  ASSERT_TRUE(fs_.release());
  ASSERT_TRUE(rig_.settle());
  EXPECT_FALSE(bta_ops_cb.disabling);
  EXPECT_EQ(bta_ops_cb.p_path, nullptr);
  EXPECT_EQ(bta_ops_cb.fd, BTA_FS_INVALID_FD);
}

// The state table as rows of (state, event, next state): each event of 0x0700 to 0x070C
// run in each state with no operation in progress and no packet.
TEST_F(Ops, StateTableRows) {
  enable();
  constexpr UINT8 L = BTA_OPS_LISTEN_ST, C = BTA_OPS_CONN_ST, X = BTA_OPS_CLOSING_ST, I = BTA_OPS_IDLE_ST;
  // Each row gives the state expected after the event when starting from listening, connected and
  // closing, in that order. A file answer arriving in closing leads to listening, because it is
  // what a pending close waits for.
  const struct {
    UINT16 event;
    UINT8 listen, connected, closing;
  } rows[] = {
      {BTA_OPS_API_DISABLE_EVT, I, I, I},   {BTA_OPS_API_ACCESSRSP_EVT, L, C, X}, {BTA_OPS_API_CLOSE_EVT, L, X, X},
      {BTA_OPS_CI_OPEN_EVT, L, C, L},       {BTA_OPS_CI_WRITE_EVT, L, C, L},      {BTA_OPS_CI_READ_EVT, L, C, L},
      {BTA_OPS_OBX_CONN_EVT, C, C, X},      {BTA_OPS_OBX_DISC_EVT, L, X, X},      {BTA_OPS_OBX_ABORT_EVT, L, C, X},
      {BTA_OPS_OBX_CLOSE_EVT, L, L, L},     {BTA_OPS_OBX_PUT_EVT, L, C, X},       {BTA_OPS_OBX_GET_EVT, L, C, X},
      {BTA_OPS_CLOSE_CMPL_EVT, L, C, L},
  };
  for (const auto &r : rows) {
    const UINT8 from[3] = {L, C, X};
    const UINT8 want[3] = {r.listen, r.connected, r.closing};
    for (int i = 0; i < 3; ++i) {
      rig_.on_btu([&] {
        // The state is set directly, without the steps that normally lead to it, so each event can
        // be tried from each state.
        bta_ops_cb.state = from[i];
        BT_HDR *p = bta_sys_get_msg(r.event, 400);
        ASSERT_NE(p, nullptr);
        bta_ops_sm_execute(p);
        // The state machine is called without the system's dispatch around it, so the test frees
        // the message itself.
        GKI_freebuf(p);
      });
      // A close indication goes to closing and, with nothing outstanding, completes at once.
      EXPECT_EQ(bta_ops_cb.state, want[i]) << std::hex << r.event << " from " << int(from[i]);
      // The disable row ends in idle, where the server is shut down. It is enabled again so that
      // the next round has a running one.
      if (bta_ops_cb.state == BTA_OPS_IDLE_ST) enable();
    }
  }
  // Idle ignores everything, and an OBEX message's packet is freed.
  rig_.on_btu([] { bta_ops_internal_disable(); });
  tOBX_EVT_PARAM param{};
  // The test does not free this packet; if the idle server kept it, TearDown's pool check would
  // fail.
  auto *pkt = static_cast<BT_HDR *>(GKI_getbuf(64));
  rig_.on_btu([&] { bta_ops_obx_cback(0x21, OBX_PUT_REQ_EVT, param, pkt); });
  EXPECT_EQ(bta_ops_cb.state, BTA_OPS_IDLE_ST);
  take_obx();
}

}  // namespace
