// The OBEX server on the scripted port: the peer encodes with the PC fixture's builders, the
// test plays the profile through the server callback and the response functions.
#include <string>

#include "btu_ext.h"
#include "fake_port.h"
#include "kit_hex.h"
#include "obx_fixture.h"
#include "pcsync_obex_packets.h"

namespace {

// Plays both neighbours of the OBEX server: the peer through the fake port and the profile through
// sr_cback and the response functions. send() queues a packet, passes a receive event to
// obx_sr_proc_evt() and returns what the server wrote, while requests meant for the profile land
// in g_events. Everything runs inside the call, so an empty result with a new event means that the
// server is waiting for the profile's response. A test starts a server, finds its port, connects
// the peer and completes a Connect before any other operation.
const BD_ADDR kPeer = {1, 2, 3, 4, 5, 6};
const std::string kTarget("\xF9\xEC\x7B\xC4", 4);

struct Event {
  tOBX_HANDLE handle;
  tOBX_EVENT event;
  tOBX_EVT_PARAM param;
  Bytes pkt;
};
// Global because the server callback is a plain function without a context argument. It is cleared
// around each test, and several tests clear it again so that index 0 is the newest event.
std::vector<Event> g_events;

void sr_cback(tOBX_HANDLE h, tOBX_EVENT e, tOBX_EVT_PARAM param, BT_HDR *p) {
  // The bytes are copied before the packet is freed, as the callback owns the packet it is given.
  // A test that wants to parse one rebuilds it with rx_pkt().
  g_events.push_back({h, e, param, p ? obxtest::data_of(p) : Bytes{}});
  if (p) GKI_freebuf(p);
}

// The packet with a Connection Id header as its first header.
Bytes with_id(Bytes b, uint32_t id, size_t at = 3) {
  // The header takes five bytes, and where it goes depends on the opcode: offset 3 for Put and
  // Get, 5 after SetPath's two extra bytes, 7 after a Connect's fixed fields.
  Bytes h = {0xCB};
  obexpkt::put32(h, id);
  b.insert(b.begin() + static_cast<long>(at), h.begin(), h.end());
  // Must come after the insert, since it writes the length field for the grown packet. Callers may
  // therefore pass zeros there.
  return obexpkt::finish(b);
}

class ObxServer : public obxtest::ObxTest {
 protected:
  // A client connects to a server without a target, challenging it with these triplets.
  uint16_t client_challenges(const Bytes &chal) {
    start(nullptr);
    const uint16_t port = fake_.server_on(4);
    connect_peer(port);
    Bytes c = obexpkt::connect(4096);
    obexpkt::add_bytes_header(c, OBX_HI_CHALLENGE, chal);
    send(port, obexpkt::finish(c));
    return port;
  }
  void SetUp() override {
    ObxTest::SetUp();
    obx_cb.sess_tout_val = 0;
    g_events.clear();
  }
  void TearDown() override {
    // Handles count from 1 and slots from 0. A slot with scn 0 has no server running, as after a
    // refused start or an explicit stop.
    for (uint8_t i = 1; i <= OBX_NUM_SERVERS; ++i)
      if (obx_cb.server[i - 1].scn) OBX_StopServer(i);
    g_events.clear();
    ObxTest::TearDown();
  }

  tOBX_HANDLE start(const std::string *target, bool auth = false, uint8_t sessions = 1,
                    uint16_t mtu = 1024, bool nomerge = false) {
    tOBX_TARGET t{};
    if (target) {
      t.len = static_cast<uint16_t>(target->size());
      std::memcpy(t.target, target->data(), target->size());
    }
    // Static, so the realm outlives this function even if the server keeps only the pointer.
    static const uint8_t realm[] = "vex";
    tOBX_StartParams p{};
    p.p_target = target ? &t : nullptr;
    p.p_cback = sr_cback;
    p.mtu = mtu;
    p.scn = 4;
    p.authenticate = auth;
    p.p_realm = realm;
    p.realm_len = 3;
    p.max_sessions = sessions;
    // Left false by default, which makes the server answer non-final Gets itself and pass on a
    // single merged request.
    p.get_nonf = nomerge;
    tOBX_HANDLE h = 0;
    EXPECT_EQ(OBX_StartServer(&p, &h), OBX_SUCCESS);
    return h;
  }
  tOBX_PORT_CB *pcb_of_port(uint16_t port) { return obx_port_handle_2cb(port); }
  void evt(uint16_t port, uint32_t code) {
    uint8_t data[sizeof(void *) + 4];
    // Looked up again for each event, because the message carries the block's address and not the
    // port handle.
    tOBX_PORT_CB *p = pcb_of_port(port);
    ASSERT_NE(p, nullptr);
    std::memcpy(data, &p, sizeof(p));
    std::memcpy(data + sizeof(p), &code, 4);
    obx_sr_proc_evt(data);
  }
  void connect_peer(uint16_t port) {
    // The fake port has to be connected before the event is handled, since the server learns of
    // the peer through that event.
    fake_.peer_connect(port, kPeer);
    evt(port, OBX_PORT_EV_CONNECTED);
  }
  // The peer sends a packet; what the server wrote back since.
  std::string send(uint16_t port, const Bytes &b) {
    fake_.peer_send(port, b);
    evt(port, OBX_PORT_EV_RXCHAR);
    // Taking the bytes also removes them, so the result can include output from an earlier step
    // that was not collected yet.
    return kit::hex(fake_.take_written(port));
  }
  std::string written(uint16_t port) { return kit::hex(fake_.take_written(port)); }
  // Connects a client with the target and answers OK: the session's Connection Id.
  uint32_t connected(uint16_t port, tOBX_HANDLE h) {
    connect_peer(port);
    send(port, obexpkt::connect(4096, kTarget));
    // Expects g_events to be empty on entry. Output and events are cleared before returning, so
    // the caller starts its own checks from nothing.
    EXPECT_EQ(g_events.size(), 1u);
    OBX_ConnectRsp(h, OBX_RSP_OK, nullptr);
    written(port);
    g_events.clear();
    return obx_sr_get_scb(h)->conn_id;
  }

  kit::FakePort fake_;
};

TEST_F(ObxServer, ConnectWithTargetGetsAnIdAndWho) {
  tOBX_HANDLE h = start(&kTarget);
  ASSERT_EQ(h, 1);
  uint16_t port = fake_.server_on(4);
  ASSERT_NE(port, 0);
  connect_peer(port);
  EXPECT_EQ(send(port, obexpkt::connect(4096, kTarget)), "");
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].event, OBX_CONNECT_REQ_EVT);
  EXPECT_EQ(g_events[0].param.conn.mtu, 4096);
  EXPECT_EQ(g_events[0].param.conn.handle, 1);
  EXPECT_EQ(kit::hex(Bytes(g_events[0].param.conn.peer_addr, g_events[0].param.conn.peer_addr + 6)),
            "01 02 03 04 05 06");
  EXPECT_EQ(OBX_ConnectRsp(h, OBX_RSP_OK, nullptr), OBX_SUCCESS);
  // Length 0x13 is 19: seven bytes of Connect fields, five of Connection Id and seven of Who,
  // which holds the four target bytes. The 04 00 is the server's own MTU of 1024.
  EXPECT_EQ(written(port), "A0 00 13 10 00 04 00 CB 00 00 00 01 4A 00 07 F9 EC 7B C4");
  EXPECT_EQ(obx_sr_get_scb(h)->state, OBX_SS_CONNECTED);
  // The limit for sending is the peer's 4096, not the 1024 that the server announced for itself.
  EXPECT_EQ(OBX_HandleToMtu(h), 4096);
}

TEST_F(ObxServer, ConnectChecks) {
  struct {
    const char *what;
    bool target;
    Bytes req;
    const char *rsp;
  } cases[] = {
      {"no target server, MTU 200", false, obexpkt::connect(200), "C3 00 07 10 00 00 C8"},
      {"no target server, a Target", false, obexpkt::connect(1024, kTarget), "D3 00 0E 10 00 04 00 46 00 07 F9 EC 7B C4"},
      {"wrong target", true, obexpkt::connect(1024, "abcd"), "D3 00 0E 10 00 04 00 46 00 07 61 62 63 64"},
      {"id and target", true, with_id(obexpkt::connect(1024, kTarget), 7, 7),
       "C0 00 13 10 00 04 00 CB 00 00 00 07 46 00 07 F9 EC 7B C4"},
  };
  // The layer refuses each row without asking the profile. The reply keeps the request's own
  // fields under a new code, so an MTU of 200 comes back as 00 C8 and a Target comes back as a 46
  // header. A fresh server per row keeps one refusal from affecting the next.
  for (auto &c : cases) {
    tOBX_HANDLE h = start(c.target ? &kTarget : nullptr);
    uint16_t port = fake_.server_on(4);
    connect_peer(port);
    EXPECT_EQ(send(port, c.req), c.rsp) << c.what;
    EXPECT_TRUE(g_events.empty()) << c.what;
    EXPECT_EQ(obx_sr_get_scb(h)->state, OBX_SS_NOT_CONNECTED) << c.what;
    OBX_StopServer(h);
    fake_.take_calls();
    fake_.take_written(port);
  }
}

TEST_F(ObxServer, StartServerRefusesBadParameters) {
  std::string t17(17, 'x');
  tOBX_TARGET t{};
  t.len = 17;
  tOBX_StartParams p{};
  p.p_target = &t;
  p.p_cback = sr_cback;
  p.scn = 4;
  tOBX_HANDLE h = 0;
  EXPECT_EQ(OBX_StartServer(&p, &h), OBX_BAD_PARAMS);
  // Each bad value is put right before the next is tried, so the returned code belongs to one
  // parameter. A zero scn is reported as a lack of resources, unlike the other two.
  p.p_target = nullptr;
  p.max_sessions = 5;
  EXPECT_EQ(OBX_StartServer(&p, &h), OBX_BAD_PARAMS);
  p.max_sessions = 1;
  p.scn = 0;
  EXPECT_EQ(OBX_StartServer(&p, &h), OBX_NO_RESOURCES);
  // The failed start leaves the slot free.
  EXPECT_EQ(obx_cb.server[0].scn, 0);
}

TEST_F(ObxServer, PutsAndTheirTypes) {
  tOBX_HANDLE h = start(&kTarget);
  uint16_t port = fake_.server_on(4);
  uint32_t id = connected(port, h);
  obexpkt::Request r;
  r.name = "f.txt";
  r.body = Bytes{'a', 'b'};
  // Both the body header and the opcode say that more follows: end_of_body is false here and the
  // packet is built without the final bit.
  r.end_of_body = false;
  EXPECT_EQ(send(port, with_id(obexpkt::put(r, false), id)), "");
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].event, OBX_PUT_REQ_EVT);
  EXPECT_EQ(g_events[0].param.put.final, 0);
  EXPECT_EQ(g_events[0].param.put.type, OBX_PT_PUT);
  OBX_PutRsp(h, OBX_RSP_CONTINUE, nullptr);
  EXPECT_EQ(written(port), "90 00 03");
  // The next packet of the operation needs no Connection Id.
  obexpkt::Request last;
  last.body = Bytes{'c'};
  EXPECT_EQ(send(port, obexpkt::put(last, true)), "");
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_EQ(g_events[1].param.put.final, 1);
  OBX_PutRsp(h, OBX_RSP_OK, nullptr);
  EXPECT_EQ(written(port), "A0 00 03");
  EXPECT_EQ(obx_sr_get_scb(h)->state, OBX_SS_CONNECTED);

  // The type follows from the body header: none at all means delete, an empty End of Body (49 00
  // 03) means create, and one with a byte in it (49 00 04) is an ordinary Put.
  struct {
    const char *what;
    Bytes req;
    tOBX_PUT_TYPE type;
  } types[] = {
      {"delete", with_id(Bytes{0x82, 0, 0, 0x01, 0, 5, 0, 'x'}, id), OBX_PT_DELETE},
      {"create empty", with_id(Bytes{0x82, 0, 0, 0x49, 0, 3}, id), OBX_PT_CREATE},
      {"a body", with_id(Bytes{0x82, 0, 0, 0x49, 0, 4, 'z'}, id), OBX_PT_PUT},
  };
  for (auto &t : types) {
    g_events.clear();
    send(port, t.req);
    ASSERT_EQ(g_events.size(), 1u) << t.what;
    EXPECT_EQ(g_events[0].param.put.type, t.type) << t.what;
    // Ends the operation, so the next row starts a new one and has to carry the Connection Id
    // again.
    OBX_PutRsp(h, OBX_RSP_OK, nullptr);
    written(port);
  }
}

TEST_F(ObxServer, RequestsTheSessionRefuses) {
  tOBX_HANDLE h = start(&kTarget);
  uint16_t port = fake_.server_on(4);
  uint32_t id = connected(port, h);
  // The expected replies below contain this id as 00 00 00 01. Each is eight bytes long, three of
  // packet header and five of Connection Id.
  ASSERT_EQ(id, 1u);
  // No Connection Id on the first packet, a wrong one, an Abort with nothing going on.
  EXPECT_EQ(send(port, obexpkt::put(obexpkt::Request{}, true)), "D3 00 08 CB 00 00 00 01");
  EXPECT_EQ(send(port, with_id(obexpkt::put(obexpkt::Request{}, true), 9)), "D3 00 08 CB 00 00 00 01");
  EXPECT_EQ(send(port, obexpkt::abort_packet()), "D3 00 08 CB 00 00 00 01");
  // A challenge on anything but a Connect is answered Bad Request.
  Bytes chal = with_id(Bytes{0x85, 0, 0, 0x02, 0x00}, id, 5);
  // The header is added after with_id() has set the length, so the packet has to be finished a
  // second time.
  obexpkt::add_bytes_header(chal, OBX_HI_CHALLENGE, Bytes{0, 1, 0});
  EXPECT_EQ(send(port, obexpkt::finish(chal)), "C0 00 08 CB 00 00 00 01");
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(obx_sr_get_scb(h)->state, OBX_SS_CONNECTED);
}

TEST_F(ObxServer, MultiPacketGetIsMergedIntoOneRequest) {
  tOBX_HANDLE h = start(&kTarget);
  uint16_t port = fake_.server_on(4);
  uint32_t id = connected(port, h);
  obexpkt::Request a;
  a.type = "x-obex/folder-listing";
  obexpkt::Request b;
  b.name = "dir";
  EXPECT_EQ(send(port, with_id(obexpkt::get(a, false), id)), "90 00 03");
  // Only the first packet of the Get carries the Connection Id; the server takes this one as a
  // continuation and answers Continue by itself.
  EXPECT_EQ(send(port, obexpkt::get(b, false)), "90 00 03");
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(send(port, obexpkt::get(obexpkt::Request{}, true)), "");
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].event, OBX_GET_REQ_EVT);
  // The callback has already freed the original packet, so a new buffer is built from the saved
  // bytes and must be freed here.
  BT_HDR *p = obxtest::rx_pkt(g_events[0].pkt, OBX_GET_REQ_EVT);
  uint8_t *d;
  uint16_t len;
  EXPECT_TRUE(OBX_ReadTypeHdr(p, &d, &len));
  EXPECT_EQ(std::string((char *)d, len), "x-obex/folder-listing");
  EXPECT_TRUE(OBX_ReadByteStrHdr(p, OBX_HI_NAME, &d, &len, 0));
  uint32_t got_id = 0;
  EXPECT_TRUE(OBX_Read4ByteHdr(p, OBX_HI_CONN_ID, &got_id));
  // The merged request has the final opcode, although its headers came in packets with 0x03.
  EXPECT_EQ(p->data[p->offset], 0x83);
  // Type, Name and Connection Id, each once: merging three packets repeats none of them.
  EXPECT_EQ(OBX_ReadNumHdrs(p, nullptr), 3);
  GKI_freebuf(p);
  OBX_GetRsp(h, OBX_RSP_OK, nullptr);
  EXPECT_EQ(written(port), "A0 00 03");
}

TEST_F(ObxServer, GetMergedPastItsBufferIsRefused) {
  tOBX_HANDLE h = start(&kTarget, false, 1, 8080);
  uint16_t port = fake_.server_on(4);
  uint32_t id = connected(port, h);
  obexpkt::Request big;
  big.type = std::string(7000, 'a');
  EXPECT_EQ(send(port, with_id(obexpkt::get(big, false), id)), "90 00 03");
  // The first 7000-byte Type is held for merging and a second would bring the total above 14000,
  // so the server refuses and ends the operation. The next Get is therefore a new one and needs
  // the id.
  EXPECT_EQ(send(port, obexpkt::get(big, false)), "CD 00 03");
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(obx_sr_get_scb(h)->state, OBX_SS_CONNECTED);
  // The refusal must also release the partly merged request, or it would leak into the next Get.
  EXPECT_EQ(obx_sr_get_scb(h)->p_saved_req, nullptr);
  // The session goes on.
  EXPECT_EQ(send(port, with_id(obexpkt::get(obexpkt::Request{}, true), id)), "");
  EXPECT_EQ(g_events.size(), 1u);
  OBX_GetRsp(h, OBX_RSP_OK, nullptr);
}

TEST_F(ObxServer, AbortWhileAResponseIsHalfWritten) {
  tOBX_HANDLE h = start(&kTarget);
  uint16_t port = fake_.server_on(4);
  uint32_t id = connected(port, h);
  send(port, with_id(obexpkt::get(obexpkt::Request{}, true), id));
  ASSERT_EQ(g_events.size(), 1u);
  // Lets only ten bytes out, so the response stays unfinished when the Abort arrives.
  fake_.write_room(port, 10);
  BT_HDR *p = OBX_HdrInit(h, 1024);
  Bytes body(500, 0x55);
  OBX_AddBodyHdr(p, body.data(), 500, FALSE);
  OBX_GetRsp(h, OBX_RSP_CONTINUE, p);
  EXPECT_EQ(obx_sr_get_scb(h)->state, OBX_SS_PARTIAL_SENT);
  // These ten bytes come from the Get response, not from the Abort. 0x1FA is 506: three bytes of
  // packet header, three of body header and 500 of body, of which four have gone out.
  EXPECT_EQ(send(port, obexpkt::abort_packet()), "90 01 FA 48 01 F7 55 55 55 55");
  EXPECT_EQ(g_events.size(), 1u);  // kept until the write is done
  fake_.flow_on(port);
  evt(port, OBX_PORT_EV_FC | OBX_PORT_EV_FCS);
  // The other 496 bytes as hex text: two digits each with a space between, 496 * 3 - 1 = 1487
  // characters.
  EXPECT_EQ(written(port).size(), size_t(0x1FA - 10) * 3 - 1);
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_EQ(g_events[1].event, OBX_ABORT_REQ_EVT);
  OBX_AbortRsp(h, OBX_RSP_OK, nullptr);
  EXPECT_EQ(written(port), "A0 00 03");
  EXPECT_EQ(obx_sr_get_scb(h)->state, OBX_SS_CONNECTED);
}

TEST_F(ObxServer, DisconnectThenClose) {
  tOBX_HANDLE h = start(&kTarget);
  uint16_t port = fake_.server_on(4);
  uint32_t id = connected(port, h);
  send(port, with_id(obexpkt::disconnect(), id));
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].event, OBX_DISCONNECT_REQ_EVT);
  OBX_DisconnectRsp(h, OBX_RSP_OK, nullptr);
  EXPECT_EQ(written(port), "A0 00 03");
  // After answering, the server does not close the link itself but waits for the peer; the close
  // event then returns the session to its unconnected state.
  EXPECT_EQ(obx_sr_get_scb(h)->state, OBX_SS_WAIT_CLOSE);
  fake_.peer_close(port);
  evt(port, OBX_PORT_EV_CONNECT_ERR);
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_EQ(g_events[1].event, OBX_CLOSE_IND_EVT);
  EXPECT_EQ(obx_sr_get_scb(h)->state, OBX_SS_NOT_CONNECTED);
}

TEST_F(ObxServer, BadPacketDropsTheSessionAndTheServerListensOn) {
  tOBX_HANDLE h = start(&kTarget);
  uint16_t port = fake_.server_on(4);
  connected(port, h);
  fake_.take_calls();
  // A malformed packet gets no reply at all. The profile only sees the close event.
  EXPECT_EQ(send(port, kit::unhex("82 00 04 00")), "");
  bool removed = false;
  for (auto &c : fake_.take_calls()) removed |= c.rfind("remove_connection", 0) == 0;
  EXPECT_TRUE(removed);
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].event, OBX_CLOSE_IND_EVT);
  EXPECT_EQ(obx_sr_get_scb(h)->state, OBX_SS_NOT_CONNECTED);
}

// The client's answer to a challenge: a Connect with the digest of the nonce and password.
Bytes auth_connect(const Bytes &challenge_rsp, const std::string &pw, bool with_target = true) {
  BT_HDR *p = obxtest::rx_pkt(challenge_rsp, OBX_CONNECT_RSP_EVT);
  tOBX_TRIPLET t[3];
  // In: the room in t. Out: the number of triplets found.
  uint8_t n = 3;
  EXPECT_TRUE(OBX_ReadTriplet(p, OBX_HI_CHALLENGE, t, &n));
  uint8_t digest[16] = {};
  // Tag 0 with 16 bytes is the nonce. Without one the digest stays zero.
  if (n >= 1 && t[0].tag == 0 && t[0].len == 16)
    OBX_MD5(digest, t[0].p_array, reinterpret_cast<const uint8_t *>(pw.data()), static_cast<int>(pw.size()));
  GKI_freebuf(p);
  Bytes c = obexpkt::connect(4096, with_target ? kTarget : "");
  // One triplet: tag 0 from the zero fill, length 16, then the digest.
  Bytes rsp(18);
  rsp[1] = 16;
  std::memcpy(rsp.data() + 2, digest, 16);
  obexpkt::add_bytes_header(c, OBX_HI_AUTH_RSP, rsp);
  return obexpkt::finish(c);
}

TEST_F(ObxServer, AuthenticatesEachSessionWithItsOwnNonce) {
  tOBX_HANDLE h = start(&kTarget, true, 2);
  uint16_t port1 = fake_.server_on(4);
  connect_peer(port1);
  Bytes chal1 = kit::unhex(send(port1, obexpkt::connect(4096, kTarget)));
  ASSERT_GE(chal1.size(), 3u);
  EXPECT_EQ(chal1[0], 0xC1);
  EXPECT_TRUE(g_events.empty());
  // A second port listens for the second client.
  uint16_t port2 = 0;
  // server_on() gives one port for the channel, so the second listener is found by scanning the
  // handles for a server port other than the first.
  for (uint16_t p = 1; p <= 30; ++p)
    if (p != port1 && fake_.exists(p) && fake_.is_server(p)) port2 = p;
  ASSERT_NE(port2, 0);
  connect_peer(port2);
  Bytes chal2 = kit::unhex(send(port2, obexpkt::connect(4096, kTarget)));
  ASSERT_EQ(chal2.size(), chal1.size());
  EXPECT_NE(chal1, chal2);  // different nonces
  // The challenge keeps the request's fields, relabels the Target as Who, and carries the realm.
  EXPECT_EQ(kit::hex(Bytes(chal1.begin(), chal1.begin() + 14)), "C1 00 29 10 00 10 00 4A 00 07 F9 EC 7B C4");
  // The realm triplet: tag 2, length 4, a zero character set byte and "vex". The total of 0x29 is
  // 41: 7 for Connect, 7 for Who, 3 for the challenge header, 18 for the nonce and 6 for this.
  EXPECT_EQ(kit::hex(Bytes(chal1.end() - 6, chal1.end())), "02 04 00 76 65 78");

  // Both answer, the first after the second: each digest checks against its own nonce.
  send(port2, auth_connect(chal2, "pw2"));
  send(port1, auth_connect(chal1, "pw1"));
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_EQ(g_events[0].event, OBX_PASSWORD_EVT);
  // Events are in order of arrival, and port2 answered first, so the first event belongs to the
  // second client.
  tOBX_HANDLE s2 = g_events[0].handle, s1 = g_events[1].handle;
  EXPECT_NE(s1, s2);
  EXPECT_EQ(OBX_Password(s2, (const uint8_t *)"pw2", 3, nullptr, 0), OBX_SUCCESS);
  EXPECT_EQ(OBX_Password(s1, (const uint8_t *)"pw1", 3, nullptr, 0), OBX_SUCCESS);
  ASSERT_EQ(g_events.size(), 4u);
  EXPECT_EQ(g_events[2].event, OBX_CONNECT_REQ_EVT);
  EXPECT_EQ(g_events[3].event, OBX_CONNECT_REQ_EVT);
  // OBX_ConnectRsp() is not called here: once the password matches, the server writes the OK
  // itself and then reports the Connect.
  EXPECT_EQ(written(port1).substr(0, 2), "A0");
  EXPECT_EQ(written(port2).substr(0, 2), "A0");
  (void)h;
}

TEST_F(ObxServer, WrongPasswordIsChallengedAgain) {
  start(&kTarget, true);
  uint16_t port = fake_.server_on(4);
  connect_peer(port);
  Bytes chal = kit::unhex(send(port, obexpkt::connect(4096, kTarget)));
  send(port, auth_connect(chal, "wrong"));
  ASSERT_EQ(g_events.size(), 1u);
  tOBX_HANDLE s = g_events[0].handle;
  // Success means that the password was taken, not that it matched. The mismatch shows only in the
  // new challenge, which has a fresh nonce.
  EXPECT_EQ(OBX_Password(s, (const uint8_t *)"right", 5, nullptr, 0), OBX_SUCCESS);
  Bytes again = kit::unhex(written(port));
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again[0], 0xC1);
  EXPECT_NE(again, chal);
  EXPECT_EQ(g_events.size(), 1u);  // no Connect reaches the profile
  EXPECT_EQ(obx_sr_get_scb(s)->state, OBX_SS_WAIT_AUTH);
  // An empty password never passes.
  send(port, auth_connect(again, ""));
  ASSERT_EQ(g_events.size(), 2u);
  // Both sides use the empty password here, so the digests would agree; the refusal comes from the
  // length of zero.
  EXPECT_EQ(OBX_Password(s, (const uint8_t *)"", 0, nullptr, 0), OBX_SUCCESS);
  EXPECT_EQ(kit::unhex(written(port))[0], 0xC1);
  EXPECT_EQ(g_events.size(), 2u);
}

TEST_F(ObxServer, TheAnswerSeamChangesOnlyTheAnswersPassword) {
  const Bytes chal = kit::unhex("00 10 30 30 30 30 30 30 30 30 30 30 30 30 31 32 33 34");
  const uint16_t port = client_challenges(chal);
  ASSERT_EQ(g_events.size(), 1u);
  obx_set_answer_password((const uint8_t *)"other", 5);
  EXPECT_EQ(OBX_Password(g_events[0].handle, (const uint8_t *)"secret", 6, nullptr, 0), OBX_SUCCESS);
  // The override lasts beyond the call, so it has to be cleared or later tests would answer with
  // it.
  obx_set_answer_password(nullptr, 0);
  uint8_t want[16];
  // Skips the tag and length bytes to reach the nonce.
  OBX_MD5(want, chal.data() + 2, (const uint8_t *)"other", 5);
  const std::string rsp = written(port);
  EXPECT_NE(rsp.find(kit::hex(want, sizeof(want))), std::string::npos) << rsp;
}

TEST_F(ObxServer, ClientChallengeIsAnsweredWithTheDigest) {
  // The nonce, and an option asking for a user id.
  const uint16_t port = client_challenges(kit::unhex("00 10 30 30 30 30 30 30 30 30 30 30 30 30 31 32 33 34 01 01 01"));
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].event, OBX_PASSWORD_EVT);
  tOBX_HANDLE s = g_events[0].handle;
  // The challenge asks for a user id, so leaving it out is an error. Nothing is sent and the
  // session keeps waiting, which lets the next call succeed.
  EXPECT_EQ(OBX_Password(s, (const uint8_t *)"secret", 6, nullptr, 0), OBX_BAD_PARAMS);
  EXPECT_EQ(written(port), "");
  EXPECT_EQ(OBX_Password(s, (const uint8_t *)"secret", 6, (const uint8_t *)"me", 2), OBX_SUCCESS);
  // Length 0x20 is 32: seven bytes of Connect fields and a 25-byte answer header, made of 3 for
  // the header itself, 18 for the digest triplet and 4 for the user id "me". There is no Who or
  // Connection Id, as this server has no target.
  EXPECT_EQ(written(port),
            "A0 00 20 10 00 04 00 4E 00 19 00 10 65 54 6D EA 68 75 59 32 46 E3 0A 1A B4 05 F2 BC 01 02 6D 65");
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_EQ(g_events[1].event, OBX_CONNECT_REQ_EVT);
}

}  // namespace
