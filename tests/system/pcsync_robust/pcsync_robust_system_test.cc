// pcsyncd end to end against a PC that does what the protocol does not expect: sessions
// started on the heels of a DISCONNECT, requests without Type, Lengths never reached,
// bodies beyond the limit, unknown opcodes and SyncML it cannot parse. The real pcsyncd,
// the Java-side stand-in and the PC fixture; each case is a fault seen once.
#include <gtest/gtest.h>

#include "mobex_system_fixture.h"
#include "pcsync_obex_packets.h"
#include "syncml_server.h"

namespace {

using mobexpc::Fields;
using mobexpc::Reply;
using obexpkt::hex;
using obexpkt::Request;

std::string vcard(const std::string &name) { return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + name + "\r\nEND:VCARD"; }

class PcsyncRobust : public MObexSystem {
 protected:
  // The number of contacts, as the phone reports it.
  uint32_t count() {
    Reply r = mobexpc::get(pc, "m-obex/contacts/count", Fields().u8(1));
    EXPECT_EQ(r.code, 0xA0);
    return r.body.size() >= 8 ? r.u32(4) : 0xFFFFFFFF;
  }
  Bytes create(const std::string &name) {
    Request r;
    r.type = "m-obex/contacts/create";
    r.has_app_params = true;
    r.app_params = Fields().u8(1);
    std::string card = vcard(name);
    r.body.assign(card.begin(), card.end());
    return obexpkt::put(r);
  }
};

// A session started the moment DISCONNECT was answered is not torn down by the end of the
// session before it.
TEST_F(PcsyncRobust, SessionRightAfterDisconnectKeepsWorking) {
  start_all();
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(hex(pc.disconnect()), "A0 00 03");
    ASSERT_EQ(pc.start_session(daemon_pid), "\r\nOK\r\n") << tree.log();
    ASSERT_TRUE(pc.connect(0x2000).valid);
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(mobexpc::put(pc, "m-obex/contacts/create", Fields().u8(1), Fields().text(vcard("S"))).status(), 0);
    EXPECT_EQ(count(), 1u);
    EXPECT_EQ(mobexpc::put(pc, "m-obex/contacts/deleteall", Fields().u8(1)).status(), 0);
  }
}

// A request without Type gets the answer for an unknown Type, never the previous request's.
TEST_F(PcsyncRobust, RequestWithoutTypeIsNotTheRequestBefore) {
  start_all();
  EXPECT_EQ(mobexpc::put(pc, "m-obex/contacts/create", Fields().u8(1), Fields().text(vcard("A"))).status(), 0);
  ASSERT_EQ(rows("contact"), 1);
  struct Case {
    const char *what;
    bool put;
  } cases[] = {{"GET after a PUT", false}, {"PUT after a GET", true}, {"GET after a GET", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = c.put ? mobexpc::put(pc, "", {}, Fields().text(vcard("B"))) : mobexpc::get(pc, "");
    EXPECT_EQ(r.code, 0xA0);
    EXPECT_TRUE(r.body.empty()) << r.body_text();
    EXPECT_TRUE(r.params.empty());
    EXPECT_EQ(rows("contact"), 1) << "nothing was stored";
    EXPECT_EQ(count(), 1u);
  }
}

// A final packet ends its PUT: a body short of its Length is a Bad Request, nothing is
// stored, and the next request is served as itself.
TEST_F(PcsyncRobust, LengthNeverReachedIsABadRequest) {
  start_all();
  for (uint32_t length : {0xFFFFFFFFu, 1000u, 3u}) {
    SCOPED_TRACE(length);
    Request r;
    r.type = "m-obex/contacts/create";
    r.has_app_params = true;
    r.app_params = Fields().u8(1);
    r.has_length = true;
    r.length = length;
    std::string card = vcard("Never");
    r.body.assign(card.begin(), card.end());
    auto rsp = pc.put(r);
    ASSERT_EQ(rsp.size(), 1u);
    EXPECT_EQ(hex(rsp[0]), "C0 00 03");
    EXPECT_EQ(rows("contact"), 0);
    EXPECT_EQ(count(), 0u) << "the count, not the refused vCard";
  }
}

// A body beyond the limit is refused and freed; the session goes on. The limit is set to
// 1 MiB here (PCSYNCD_MAX_REQUEST_BODY) to keep the test short; the default is 16 MiB.
TEST_F(PcsyncRobust, BodyBeyondTheLimitIsRefused) {
  ::setenv("PCSYNCD_MAX_REQUEST_BODY", "1048576", 1);
  start_all();
  ::unsetenv("PCSYNCD_MAX_REQUEST_BODY");
  Request r;
  r.type = "m-obex/contacts/create";
  r.has_app_params = true;
  r.app_params = Fields().u8(1);
  r.body.assign((1u << 20) + 1, 'x');
  auto rsp = pc.put(r);
  ASSERT_FALSE(rsp.empty());
  EXPECT_EQ(hex(rsp.back()), "CD 00 03");
  for (size_t i = 0; i + 1 < rsp.size(); ++i) EXPECT_EQ(hex(rsp[i]), "90 00 03");
  EXPECT_TRUE(tree.log_contains("mxcObexServerPut body of more than 1048576 bytes refused"));
  EXPECT_EQ(rows("contact"), 0);
  EXPECT_EQ(count(), 0u);
}

// Every opcode the phone does not serve is refused with C6 00 03, and a GET sent in the
// same write is still answered; 0xC1 and 0xFE do not end the session.
TEST_F(PcsyncRobust, UnknownOpcodesAreRefusedAndTheRestIsServed) {
  start_all();
  Request get;
  get.type = "m-obex/contacts/count";
  get.has_app_params = true;
  get.app_params = Fields().u8(1);
  for (int op : {0x00, 0x06, 0x10, 0x90, 0xC0, 0xC1, 0xFE}) {
    SCOPED_TRACE(op);
    Bytes batch = {static_cast<uint8_t>(op), 0x00, 0x04, 0x55};
    Bytes g = obexpkt::get(get);
    batch.insert(batch.end(), g.begin(), g.end());
    ASSERT_TRUE(pc.send_raw(batch));
    EXPECT_EQ(hex(pc.read_packet()), "C6 00 03");
    obexpkt::Response answer = obexpkt::parse_response(pc.read_packet());
    EXPECT_EQ(answer.code, 0xA0);
    EXPECT_EQ(answer.body.size(), 8u) << "the count's reply";
  }
  EXPECT_EQ(count(), 0u);
}

// SyncML the agent cannot parse gets an error answer, and the PC can start again.
TEST_F(PcsyncRobust, MalformedSyncmlGetsAnErrorAndThePcCanStartAgain) {
  start_java();
  start_daemon();
  ASSERT_EQ(pc.start_session(daemon_pid), "\r\nOK\r\n") << tree.log();
  SyncmlServer s(pc, tree.root(), tree.root() + "/server.db");
  ASSERT_TRUE(s.writeProfile(ServerProfile()));
  ASSERT_TRUE(pc.connect(0x2000, "SYNCML-SYNC").valid);
  // A zero package that does not parse.
  for (const Bytes &junk : {Bytes{0x02, 0x00, 0x00}, Bytes(300, 0xFF), Bytes{}}) {
    SCOPED_TRACE(hex(junk));
    Request zero;
    zero.type = "application/vnd.syncml+wbxml";
    zero.service = "SYNCML-DS";
    zero.body = junk;
    auto rsp = pc.put(zero);
    ASSERT_EQ(rsp.size(), 1u);
    EXPECT_EQ(hex(rsp[0]), "C0 00 03");
  }
  s.reconnect();  // the fixture's CONNECT was sent above already; it sends another
  // A good zero package starts the sync; a server message that does not parse ends it,
  // and the PC's GET for the reply gets an error instead of waiting.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    s.nextMsgId = 1;
    ASSERT_EQ(s.zeroPackage("200"), 0xA0) << tree.log();
    ASSERT_FALSE(s.get().empty()) << tree.log();
    Request bad;
    bad.body = Bytes(200, 0xEE);
    auto rsp = pc.put(bad);
    ASSERT_FALSE(rsp.empty());
    ASSERT_TRUE(wait_log(tree, "smldsAgentSyncEnd")) << tree.log();
    Request get;
    Bytes body;
    auto got = pc.get(get, &body);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(hex(got[0]), "C0 00 03");
    tree.clear_log();
  }
}

}  // namespace
