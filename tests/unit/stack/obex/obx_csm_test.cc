// The OBEX client on the scripted port: the test plays the server peer with the PC fixture's
// byte builders and the profile through the client callback.
#include <string>

#include "btu_ext.h"
#include "fake_port.h"
#include "kit_hex.h"
#include "obx_fixture.h"
#include "pcsync_obex_packets.h"

namespace {

const BD_ADDR kPeer = {1, 2, 3, 4, 5, 6};

// One call of the client callback, with the packet's bytes copied out. An empty pkt stands for a
// call without a packet as well as for one without data.
struct Event {
  tOBX_HANDLE handle;
  tOBX_EVENT event;
  uint8_t code;
  tOBX_EVT_PARAM param;
  Bytes pkt;
};
// Global because the callback is a plain function that is given no context of the test's own. The
// fixture clears it before and after each test.
std::vector<Event> g_events;

// The callback owns the packet it is given. It copies the bytes and frees the buffer at once; a
// buffer kept here would fail the pool check in TearDown.
void cl_cback(tOBX_HANDLE h, tOBX_EVENT e, uint8_t code, tOBX_EVT_PARAM param, BT_HDR *p) {
  g_events.push_back({h, e, code, param, p ? obxtest::data_of(p) : Bytes{}});
  if (p) GKI_freebuf(p);
}

// Drives one client session. connect() stores its handle in h_, and the helpers look the control
// block up by that handle on each call, so they may be used only while the session exists. The
// fake port takes the client's bytes and supplies the peer's, but nothing reaches the client until
// evt() delivers a port event.
class ObxClient : public obxtest::ObxTest {
 protected:
  void SetUp() override {
    ObxTest::SetUp();
    // Set after the base set-up, because OBX_Init runs there and prepares the control block anew.
    obx_cb.sess_tout_val = 0;
    g_events.clear();
  }
  // A test may end with its session still open. The buffers such a session holds are freed here,
  // before the base class compares the pools with their counts at the start; in the other order
  // they would be reported as lost.
  void TearDown() override {
    for (tOBX_CL_CB &c : obx_cb.ccb)
      if (c.ll_cb.handle) {
        obx_free_buf(&c.ll_cb);
        if (c.p_saved_req) GKI_freebuf(c.p_saved_req);
        if (c.p_next_req) GKI_freebuf(c.p_next_req);
        if (c.p_auth) GKI_freebuf(c.p_auth);
        // Clears the handle and the pointers just freed, so the slot no longer looks used.
        c = tOBX_CL_CB{};
      }
    g_events.clear();
    ObxTest::TearDown();
  }
  // Builds the message the client's event handler takes: the address of the session's port block,
  // directly followed by the 4-byte event code. Both are copied with memcpy because a byte array
  // promises no alignment for either.
  void evt(uint32_t code) {
    uint8_t data[sizeof(void *) + 4];
    tOBX_PORT_CB *p = &obx_cl_get_cb(h_)->ll_cb;
    std::memcpy(data, &p, sizeof(p));
    std::memcpy(data + sizeof(p), &code, 4);
    obx_cl_proc_evt(data);
  }
  uint16_t port() { return obx_cl_get_cb(h_)->ll_cb.port_handle; }
  // Takes the bytes out of the fake port, so a call returns what was written since the one before.
  // Some tests call it just to discard earlier output.
  std::string written() { return kit::hex(fake_.take_written(port())); }
  // The bytes must be in the port before the event is raised, since the event is what makes the
  // client read them.
  void peer(const char *hex) {
    fake_.peer_send(port(), kit::unhex(hex));
    evt(OBX_PORT_EV_RXCHAR);
  }
  uint8_t state() { return obx_cl_get_cb(h_)->state; }

  // Opens a session to a server with the target; the server answers with Connection Id 7.
  void connect(const char *rsp = "A0 00 0C 10 00 10 00 CB 00 00 00 07") {
    // There is no session yet, so the packet is sized for handle 0. It holds the target header
    // alone; the client puts the fixed Connect fields in front of it.
    BT_HDR *p = OBX_HdrInit(0, 255);
    OBX_AddTargetHdr(p, (const uint8_t *)"\xF9\xEC", 2);
    ASSERT_EQ(OBX_ConnectReq(kPeer, 5, 1024, cl_cback, &h_, p), OBX_SUCCESS);
    ASSERT_EQ(h_, 0x81);
    EXPECT_EQ(fake_.scn(port()), 5);
    EXPECT_FALSE(fake_.is_server(port()));
    // The request goes out when the port reports the connection. Its length is 7 fixed bytes plus
    // a 5-byte target header, 12 or 0x0C, and the MTU field 04 00 is the 1024 asked for above.
    fake_.peer_connect(port(), kPeer);
    evt(OBX_PORT_EV_CONNECTED);
    EXPECT_EQ(written(), "80 00 0C 10 00 04 00 46 00 05 F9 EC");
    // A NULL response leaves the session waiting for its answer, for tests that send their own.
    if (rsp) peer(rsp);
  }
  // Takes the whole list of calls from the fake port, so a second call sees only later ones. Tests
  // that look for a removal empty the list beforehand.
  bool removed() {
    for (auto &c : fake_.take_calls())
      if (c.rfind("remove_connection", 0) == 0) return true;
    return false;
  }

  tOBX_HANDLE h_ = 0;
  kit::FakePort fake_;
};

TEST_F(ObxClient, ConnectTakesTheServersMtuAndId) {
  connect();
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].event, OBX_CONNECT_RSP_EVT);
  EXPECT_EQ(g_events[0].code, OBX_RSP_OK);
  // The response's MTU field is 10 00, that is 4096, which replaces the minimum used before the
  // connect.
  EXPECT_EQ(g_events[0].param.conn.mtu, 4096);
  EXPECT_EQ(g_events[0].param.conn.handle, 0x81);
  EXPECT_EQ(state(), OBX_CS_CONNECTED);
  EXPECT_EQ(obx_cl_get_cb(h_)->conn_id, 7u);
  EXPECT_EQ(OBX_HandleToMtu(h_), 4096);
}

TEST_F(ObxClient, ConnectResponseMtuLimits) {
  struct {
    const char *rsp;
    // The server's MTU is brought into range from both sides: 0 is raised to 255, and 0x2328,
    // 9000, is cut to 8080.
    uint16_t mtu;
  } cases[] = {{"A0 00 07 10 00 00 00", 255}, {"A0 00 07 10 00 23 28", 8080}};
  for (auto &c : cases) {
    connect(c.rsp);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].param.conn.mtu, c.mtu);
    // Ends the session and starts afresh within the test, so the next case gets handle 0x81 again
    // and the pools are checked case by case. The fake port is a member and lives on, which is why
    // its call list is emptied separately.
    TearDown();
    SetUp();
    fake_.take_calls();
  }
}

TEST_F(ObxClient, MultiPacketPutCarriesTheIdInTheFirstPacketOnly) {
  connect();
  g_events.clear();
  BT_HDR *p = OBX_HdrInit(h_, 1024);
  OBX_AddBodyHdr(p, (const uint8_t *)"ab", 2, FALSE);
  ASSERT_EQ(OBX_PutReq(h_, FALSE, p), OBX_SUCCESS);
  // The client inserts the Connection Id before the body already in the packet: 3 + 5 + 5 = 13, or
  // 0x0D. Opcode 02 is a Put without the final bit.
  EXPECT_EQ(written(), "02 00 0D CB 00 00 00 07 48 00 05 61 62");
  peer("90 00 03");
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].event, OBX_PUT_RSP_EVT);
  EXPECT_EQ(g_events[0].code, OBX_RSP_CONTINUE);
  EXPECT_EQ(state(), OBX_CS_PUT_TRANSACTION);
  p = OBX_HdrInit(h_, 1024);
  OBX_AddBodyHdr(p, (const uint8_t *)"c", 1, TRUE);
  OBX_PutReq(h_, TRUE, p);
  // The transaction is already under way, so no id is added: 3 bytes of packet header and a 4-byte
  // End of Body make 7.
  EXPECT_EQ(written(), "82 00 07 49 00 04 63");
  peer("A0 00 03");
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_EQ(g_events[1].code, OBX_RSP_OK);
  EXPECT_EQ(state(), OBX_CS_CONNECTED);
  // A second Put before the answer is dropped.
  OBX_PutReq(h_, TRUE, nullptr);
  written();
  OBX_PutReq(h_, TRUE, nullptr);
  EXPECT_EQ(written(), "");
}

// A final Put must not be answered with Continue, nor a Get without the final bit with OK. The
// profile still gets the response event, and the client then removes the port by itself.
TEST_F(ObxClient, FinalBitMismatchEndsTheSession) {
  struct {
    bool get;
    bool final;
    const char *rsp;
    tOBX_EVENT evt;
  } cases[] = {{false, true, "90 00 03", OBX_PUT_RSP_EVT}, {true, false, "A0 00 03", OBX_GET_RSP_EVT}};
  for (auto &c : cases) {
    connect();
    g_events.clear();
    fake_.take_calls();
    if (c.get)
      OBX_GetReq(h_, c.final, nullptr);
    else
      OBX_PutReq(h_, c.final, nullptr);
    written();
    peer(c.rsp);
    ASSERT_GE(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].event, c.evt);
    EXPECT_TRUE(removed());
    EXPECT_EQ(state(), OBX_CS_NOT_CONNECTED);
    // The session is kept until the port reports its end. That event brings the close indication
    // and frees the control block, so port() must not be used after it.
    fake_.peer_close(port());
    evt(OBX_PORT_EV_CONNECT_ERR);
    EXPECT_EQ(g_events.back().event, OBX_CLOSE_IND_EVT);
    EXPECT_EQ(obx_cl_get_cb(h_), nullptr);
    TearDown();
    SetUp();
  }
}

TEST_F(ObxClient, AbortInConnectedIsAnsweredAtOnce) {
  connect();
  g_events.clear();
  OBX_AbortReq(h_, nullptr);
  // With no request under way there is nothing for the server to abort. Nothing is written; the
  // callback gets the response event with code 0 and the client's own unsent Abort packet.
  EXPECT_EQ(written(), "");
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].event, OBX_ABORT_RSP_EVT);
  EXPECT_EQ(g_events[0].code, 0);
  EXPECT_EQ(kit::hex(g_events[0].pkt), "FF 00 08 CB 00 00 00 07");
}

TEST_F(ObxClient, AbortWhilePutIsHalfWritten) {
  connect();
  g_events.clear();
  // Room for 5 bytes stops the Put in the middle of its Connection Id header. The whole packet is
  // 3 + 5 + 103 = 111 bytes, the 0x6F in its length field.
  fake_.write_room(port(), 5);
  BT_HDR *p = OBX_HdrInit(h_, 1024);
  Bytes body(100, 0x33);
  OBX_AddBodyHdr(p, body.data(), 100, FALSE);
  OBX_PutReq(h_, FALSE, p);
  EXPECT_EQ(state(), OBX_CS_PARTIAL_SENT);
  // The Abort has to wait: bytes put in the middle of the Put would be read by the server as part
  // of it.
  OBX_AbortReq(h_, nullptr);
  EXPECT_EQ(written(), "02 00 6F CB 00");
  fake_.flow_on(port());
  evt(OBX_PORT_EV_FC | OBX_PORT_EV_FCS);
  std::string rest = written();
  // The last 23 characters are the 8 bytes of the Abort: 16 digits and 7 spaces. It follows the
  // rest of the Put once the port takes data again.
  EXPECT_EQ(rest.substr(rest.size() - 23), "FF 00 08 CB 00 00 00 07");
  EXPECT_EQ(state(), OBX_CS_ABORT_REQ_SENT);
  // A single response ends both requests. The profile sees the abort's event and none for the Put.
  peer("A0 00 03");
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].event, OBX_ABORT_RSP_EVT);
  EXPECT_EQ(state(), OBX_CS_CONNECTED);
}

TEST_F(ObxClient, SetPathAndDisconnect) {
  connect();
  g_events.clear();
  // The extra bit 0x04 does not reach the wire: the flags byte is 02. The length is 5 fixed bytes
  // plus the 5 of the Connection Id.
  OBX_SetPathReq(h_, OBX_SPF_NO_CREATE | 0x04, nullptr);
  EXPECT_EQ(written(), "85 00 0A 02 00 CB 00 00 00 07");
  peer("C4 00 03");
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].event, OBX_SETPATH_RSP_EVT);
  EXPECT_EQ(g_events[0].code, OBX_RSP_NOT_FOUND);
  EXPECT_EQ(state(), OBX_CS_CONNECTED);
  fake_.take_calls();
  OBX_DisconnectReq(h_, nullptr);
  EXPECT_EQ(written(), "81 00 08 CB 00 00 00 07");
  peer("A0 00 03");
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_EQ(g_events[1].event, OBX_DISCONNECT_RSP_EVT);
  EXPECT_TRUE(removed());
}

// The server's challenge with nonce "0000000000001234" and the given option byte.
std::string challenge(int option) {
  // A negative option leaves the option triplet out; otherwise it must be a single digit, as it is
  // written after a "0". The header is 3 + 18 = 21 bytes, or 24 with the option, and the packet 7
  // more: option -1 gives lengths 0x1C and 0x15, option 1 gives 0x1F and 0x18.
  std::string h = "C1 00 ";
  std::string body = "10 00 10 00 4D 00 ";
  std::string trip = "00 10 30 30 30 30 30 30 30 30 30 30 30 30 31 32 33 34";
  int len = 3 + 18 + (option >= 0 ? 3 : 0);
  if (option >= 0) trip += " 01 01 0" + std::to_string(option);
  char b[8];
  std::snprintf(b, sizeof b, "%02X", 7 + len);
  char l[8];
  std::snprintf(l, sizeof l, "%02X", len);
  return h + b + " " + body + l + " " + trip;
}

TEST_F(ObxClient, AnswersTheServersChallenge) {
  connect(challenge(-1).c_str());
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].event, OBX_PASSWORD_EVT);
  EXPECT_EQ(state(), OBX_CS_UNAUTH);
  // The answer repeats the first Connect request, target included, and appends the digest: 7 + 5 +
  // 21 = 33, or 0x21. The digest is the one obx_auth_test.cc expects for this nonce and "secret".
  EXPECT_EQ(OBX_AuthResponse(h_, (const uint8_t *)"secret", 6, nullptr, 0, FALSE), OBX_SUCCESS);
  EXPECT_EQ(written(),
            "80 00 21 10 00 04 00 46 00 05 F9 EC 4E 00 15 00 10 65 54 6D EA 68 75 59 32 46 E3 0A 1A B4 05 F2 BC");
  EXPECT_EQ(state(), OBX_CS_CONNECT_REQ_SENT);
  peer("A0 00 0C 10 00 10 00 CB 00 00 00 07");
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_EQ(g_events[1].event, OBX_CONNECT_RSP_EVT);
  EXPECT_EQ(g_events[1].code, OBX_RSP_OK);
}

TEST_F(ObxClient, ChallengesItCannotAnswer) {
  connect(challenge(1).c_str());  // a user id asked for
  ASSERT_EQ(g_events.size(), 1u);
  // Option 1 demands a user id. The refusal sends nothing and leaves the session in its state, so
  // the profile can answer the same challenge again with an id.
  EXPECT_EQ(OBX_AuthResponse(h_, (const uint8_t *)"pw", 2, nullptr, 0, FALSE), OBX_BAD_PARAMS);
  EXPECT_EQ(written(), "");
  EXPECT_EQ(state(), OBX_CS_UNAUTH);
  EXPECT_EQ(OBX_AuthResponse(h_, (const uint8_t *)"pw", 2, (const uint8_t *)"me", 2, FALSE), OBX_SUCCESS);
  EXPECT_NE(written().find("01 02 6D 65"), std::string::npos);
  TearDown();
  SetUp();
  // A challenge without a nonce: refused at once, nothing sent, still waiting for a password.
  connect("C1 00 0D 10 00 10 00 4D 00 06 01 01 00");
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(OBX_AuthResponse(h_, (const uint8_t *)"pw", 2, nullptr, 0, FALSE), OBX_BAD_PARAMS);
  EXPECT_EQ(written(), "");
  EXPECT_EQ(state(), OBX_CS_UNAUTH);
}

TEST_F(ObxClient, ChecksTheServersDigest) {
  for (bool good : {true, false}) {
    connect(challenge(-1).c_str());
    // The last argument asks the server to prove itself as well, so the request carries a
    // challenge of the client's own with a fresh nonce. The test must read that nonce to compute
    // an answer.
    ASSERT_EQ(OBX_AuthResponse(h_, (const uint8_t *)"pw", 2, nullptr, 0, TRUE), OBX_SUCCESS);
    Bytes req = kit::unhex(written());
    // Find our nonce in the Authenticate Challenge header.
    BT_HDR *p = obxtest::rx_pkt(req, OBX_CONNECT_REQ_EVT);
    tOBX_TRIPLET t[3];
    uint8_t n = 3;
    ASSERT_TRUE(OBX_ReadTriplet(p, OBX_HI_CHALLENGE, t, &n));
    ASSERT_EQ(t[0].len, 16);
    uint8_t d[16];
    // Computed before the packet is freed, because the triplet holds a pointer to the nonce and
    // not the bytes. With "xx" the digest is well formed but wrong.
    OBX_MD5(d, t[0].p_array, (const uint8_t *)(good ? "pw" : "xx"), 2);
    GKI_freebuf(p);
    std::string rsp = "A0 00 21 10 00 10 00 CB 00 00 00 07 4E 00 15 00 10 " + kit::hex(d, 16);
    g_events.clear();
    peer(rsp.c_str());
    ASSERT_GE(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].event, OBX_CONNECT_RSP_EVT);
    EXPECT_EQ(g_events[0].code, good ? uint8_t(OBX_RSP_OK) : OBX_RSP_FAILED_AUTH);
    // The server has accepted the connect, so a wrong digest is not just reported: the client
    // sends a Disconnect with the id it was given.
    if (!good) {
      EXPECT_EQ(written(), "81 00 08 CB 00 00 00 07");
      EXPECT_EQ(state(), OBX_CS_DISCNT_REQ_SENT);
    } else {
      EXPECT_EQ(state(), OBX_CS_CONNECTED);
    }
    TearDown();
    SetUp();
  }
}

TEST_F(ObxClient, ShortConnectResponseDropsTheSession) {
  connect(nullptr);
  fake_.take_calls();
  // The response ends before the MTU field. The client removes the port and reports no connect
  // response.
  peer("A0 00 05 10 00");
  EXPECT_TRUE(g_events.empty());
  EXPECT_TRUE(removed());
}

}  // namespace

// The two-step connect: a session taken for a channel first, the port opened to a peer later.
TEST_F(ObxClient, TwoStepConnectOpensTheStoredChannel) {
  uint16_t psm = 0x1001;
  ASSERT_EQ(OBX_AllocSession(nullptr, 9, &psm, cl_cback, &h_), OBX_SUCCESS);
  ASSERT_NE(h_, 0);
  EXPECT_EQ(state(), OBX_CS_NOT_CONNECTED);
  EXPECT_EQ(port(), 0);
  uint16_t port_handle = 0;
  EXPECT_EQ(OBX_GetPortHandle(h_, &port_handle), OBX_NO_RESOURCES);  // no port yet

  // A NULL packet means no extra headers, so the Connect request is the 7 fixed bytes, with 512 as
  // 02 00. It is written after the port connects.
  ASSERT_EQ(OBX_CreateSession(kPeer, 512, FALSE, 0, h_, nullptr), OBX_SUCCESS);
  EXPECT_EQ(fake_.scn(port()), 9);
  EXPECT_FALSE(fake_.is_server(port()));
  EXPECT_EQ(OBX_GetPortHandle(h_, &port_handle), OBX_NO_RESOURCES);  // port not connected yet
  fake_.peer_connect(port(), kPeer);
  evt(OBX_PORT_EV_CONNECTED);
  EXPECT_EQ(written(), "80 00 07 10 00 02 00");
  EXPECT_EQ(OBX_GetPortHandle(h_, &port_handle), OBX_SUCCESS);
  EXPECT_EQ(port_handle, port());
  peer("A0 00 07 10 00 10 00");
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].event, OBX_CONNECT_RSP_EVT);
  EXPECT_EQ(state(), OBX_CS_CONNECTED);

  // Connected, the session takes no second Create.
  EXPECT_EQ(OBX_CreateSession(kPeer, 512, FALSE, 0, h_, OBX_HdrInit(h_, 255)), OBX_NO_RESOURCES);
  EXPECT_EQ(state(), OBX_CS_CONNECTED);
}

TEST_F(ObxClient, TwoStepConnectRefusals) {
  // Channel 0: no session is left behind, even one named by the handle.
  tOBX_HANDLE h = 0;
  EXPECT_EQ(OBX_AllocSession(nullptr, 0, nullptr, cl_cback, &h), OBX_NO_RESOURCES);
  EXPECT_EQ(h, 0);
  ASSERT_EQ(OBX_AllocSession(nullptr, 3, nullptr, cl_cback, &h), OBX_SUCCESS);
  // The handle still names the session just taken for channel 3, and the refusal frees that one
  // too.
  EXPECT_EQ(OBX_AllocSession(nullptr, 0, nullptr, cl_cback, &h), OBX_NO_RESOURCES);
  EXPECT_EQ(obx_cl_get_cb(h), nullptr);

  // Unknown handles, for both the create and the port query; the packet given is freed.
  EXPECT_EQ(OBX_CreateSession(kPeer, 512, FALSE, 0, 0x85, OBX_HdrInit(0, 255)), OBX_BAD_HANDLE);
  uint16_t port_handle = 0;
  EXPECT_EQ(OBX_GetPortHandle(0x85, &port_handle), OBX_BAD_HANDLE);

  // A port that cannot be opened frees the session.
  h = 0;
  ASSERT_EQ(OBX_AllocSession(nullptr, 4, nullptr, cl_cback, &h), OBX_SUCCESS);
  // Makes the next port creation fail. The caller learns of it from the return value alone, as no
  // event is raised, and both the session and the packet are released.
  fake_.refuse_next_create(PORT_START_FAILED);
  EXPECT_EQ(OBX_CreateSession(kPeer, 512, FALSE, 0, h, OBX_HdrInit(h, 255)), OBX_NO_RESOURCES);
  EXPECT_EQ(obx_cl_get_cb(h), nullptr);
  EXPECT_TRUE(g_events.empty());

  EXPECT_EQ(OBX_ChangeCriteria(7), 7);
  EXPECT_EQ(OBX_GetControllerId(h), 0);
}
