// OBEX over the scripted port: reassembly of the peer's bytes into packets, the checks on
// the first byte and the length that drop a session, and writes in parts.
#include <string>

#include "btu_ext.h"
#include "fake_port.h"
#include "kit_hex.h"
#include "obx_fixture.h"

using obxtest::data_of;

namespace {

// Runs the port side of the OBEX layer on one server and one client session that the fixture sets
// up by hand in obx_cb. A test opens the port and connects the peer, then feed() pushes bytes
// through the fake port and obx_read_data() hands back finished packets. The way out is a packet
// placed in p_txmsg and pushed by obx_rfc_snd_msg(). No task runs, so nothing is read or written
// until a test makes the call itself.
const BD_ADDR kPeer = {1, 2, 3, 4, 5, 6};

class ObxRfc : public obxtest::ObxTest {
 protected:
  void SetUp() override {
    ObxTest::SetUp();
    obx_cb.sess_tout_val = 0;  // no session timers in these cases
    // Server and client blocks are filled in directly instead of through a start call, so the
    // session table entry and the block's handle must agree, here both 1.
    obx_cb.server[0].sess[0] = 1;
    sr().handle = 1;
    // Fixes the limit that Reassembly relies on: a length of 00 FF (255) is accepted and waits for
    // its bytes, while 01 00 (256) drops the session.
    sr().rx_mtu = 255;
    obx_cb.ccb[0].ll_cb.handle = 0x81;
    obx_cb.ccb[0].ll_cb.rx_mtu = 255;
  }
  void TearDown() override {
    // A half-received or half-sent packet still belongs to its block, so both blocks are emptied
    // before the base fixture is torn down.
    obx_free_buf(&sr());
    obx_free_buf(&cl());
    ObxTest::TearDown();
  }
  tOBX_PORT_CB &sr() { return obx_cb.sr_sess[0].ll_cb; }
  tOBX_PORT_CB &cl() { return obx_cb.ccb[0].ll_cb; }

  // Opens the session's port and connects the peer. No BTU task runs: the port events the
  // layer posts are discarded and the test reads itself.
  uint16_t open(tOBX_PORT_CB &pcb) {
    EXPECT_EQ(obx_open_port(&pcb, kPeer, 4), OBX_SUCCESS);
    fake_.peer_connect(pcb.port_handle, kPeer);
    // Empties the call log, so that dropped() later reports a removal caused by the fed bytes
    // only.
    fake_.take_calls();
    return pcb.port_handle;
  }

  // The packets completed after each chunk the peer sends.
  std::vector<std::string> feed(tOBX_PORT_CB &pcb, const std::vector<const char *> &chunks) {
    std::vector<std::string> got;
    // The handle decides which first bytes are legal: 0x81 takes the response check, 1 the request
    // check.
    tOBX_VERIFY_OPCODE *verify = (pcb.handle & OBX_CL_HANDLE_MASK) ? obx_verify_response : obx_verify_request;
    for (const char *c : chunks) {
      fake_.peer_send(pcb.port_handle, kit::unhex(c));
      // Reads until null because one chunk can finish several packets: 81 00 03 FF 00 03 gives
      // two. Null also covers an incomplete packet. Each packet returned is ours to free.
      while (BT_HDR *p = obx_read_data(&pcb, verify)) {
        got.push_back(kit::hex(data_of(p)));
        GKI_freebuf(p);
      }
    }
    return got;
  }
  // Consumes the call log, so a second call for the same case would return false.
  bool dropped() {
    for (const std::string &c : fake_.take_calls())
      if (c.rfind("remove_connection", 0) == 0) return true;
    return false;
  }

  kit::FakePort fake_;
};

struct RxCase {
  const char *what;
  bool client;
  uint16_t split;  // bytes per read, 0: no limit
  std::vector<const char *> chunks;
  // Packets from all chunks in order. Empty with drop false means that the bytes are held and more
  // are awaited.
  std::vector<std::string> packets;
  bool drop;
};

TEST_F(ObxRfc, Reassembly) {
  // A length of 3 is a bare packet and 5 leaves two more bytes, but 4 leaves a single byte and is
  // dropped. A Connect needs 7: opcode, two length bytes, version, flags and two bytes of packet
  // size.
  const RxCase cases[] = {
      {"whole Put", false, 0, {"82 00 05 97 01"}, {"82 00 05 97 01"}, false},
      {"split inside the length field", false, 0, {"82 00", "05 97", "01"}, {"82 00 05 97 01"}, false},
      {"a byte per read", false, 1, {"02 00 08 CB 00 00 00 01"}, {"02 00 08 CB 00 00 00 01"}, false},
      {"two packets in one read", false, 0, {"81 00 03 FF 00 03"}, {"81 00 03", "FF 00 03"}, false},
      {"a packet and the start of the next", false, 0, {"83 00 03 82", "00 03"}, {"83 00 03", "82 00 03"}, false},
      {"length 3", false, 0, {"82 00 03"}, {"82 00 03"}, false},
      {"length 4", false, 0, {"82 00 04 00"}, {}, true},
      {"length 5", false, 0, {"85 00 05 02 00"}, {"85 00 05 02 00"}, false},
      {"length 2", false, 0, {"82 00 02"}, {}, true},
      {"length over the receive MTU", false, 0, {"82 01 00"}, {}, true},
      {"length at the receive MTU", false, 0, {"82 00 FF"}, {}, false},
      {"Connect of 3 bytes", false, 0, {"80 00 03"}, {}, true},
      {"Connect of 5 bytes", false, 0, {"80 00 05 10 00"}, {}, true},
      {"Connect of 7 bytes", false, 0, {"80 00 07 10 00 01 00"}, {"80 00 07 10 00 01 00"}, false},
      {"unknown opcode", false, 0, {"06 00 03"}, {}, true},
      {"0x7F without the final bit", false, 0, {"7F 00 03"}, {}, true},
      {"0x01 without the final bit", false, 0, {"01 00 03"}, {}, true},
      {"response OK", true, 0, {"A0 00 03"}, {"A0 00 03"}, false},
      {"response Continue", true, 0, {"90 00 03"}, {"90 00 03"}, false},
      {"response without the final bit", true, 0, {"20 00 03"}, {}, true},
      {"unknown response code", true, 0, {"A7 00 03"}, {}, true},
  };
  for (const RxCase &c : cases) {
    tOBX_PORT_CB &pcb = c.client ? cl() : sr();
    fake_.split_reads(c.split);
    open(pcb);
    EXPECT_EQ(feed(pcb, c.chunks), c.packets) << c.what;
    EXPECT_EQ(dropped(), c.drop) << c.what;
    // Discards a packet left incomplete, such as the 255-byte one, which would otherwise swallow
    // the first bytes of the next row.
    obx_free_buf(&pcb);
    port_api().RemoveConnection(pcb.port_handle);
    fake_.take_calls();
  }
}

TEST_F(ObxRfc, ClassificationIsKeptInTheScratch) {
  // Put and Get are accepted with or without the final bit, while SetPath needs it: 0x85 passes
  // and 0x05 does not.
  struct {
    uint8_t byte;
    bool response;
    uint8_t evt;
  } cases[] = {
      {0x80, false, OBX_CONNECT_REQ_SEVT}, {0x81, false, OBX_DISCNT_REQ_SEVT},
      {0x02, false, OBX_PUT_REQ_SEVT},     {0x82, false, OBX_PUT_REQ_SEVT},
      {0x03, false, OBX_GET_REQ_SEVT},     {0x83, false, OBX_GET_REQ_SEVT},
      {0x85, false, OBX_SETPATH_REQ_SEVT}, {0xFF, false, OBX_ABORT_REQ_SEVT},
      {0x00, false, OBX_BAD_SM_EVT},       {0x05, false, OBX_BAD_SM_EVT},
      {0x86, false, OBX_BAD_SM_EVT},       {0x87, false, OBX_BAD_SM_EVT},
      {0x90, true, OBX_CONT_CFM_CEVT},     {0xA0, true, OBX_OK_CFM_CEVT},
      {0xA6, true, OBX_OK_CFM_CEVT},       {0xB0, true, OBX_FAIL_CFM_CEVT},
      {0xC1, true, OBX_FAIL_CFM_CEVT},     {0xE1, true, OBX_FAIL_CFM_CEVT},
      {0xE2, true, OBX_BAD_SM_EVT},        {0xA7, true, OBX_BAD_SM_EVT},
      {0x20, true, OBX_BAD_SM_EVT},        {0x80, true, OBX_BAD_SM_EVT},
  };
  for (auto &c : cases) {
    tOBX_RX_SCRATCH s{};
    uint8_t evt = c.response ? obx_verify_response(c.byte, &s) : obx_verify_request(c.byte, &s);
    EXPECT_EQ(evt, c.evt) << std::hex << int(c.byte);
    // The scratch is filled in for rejected bytes too, so the event and code can be read after a
    // failure.
    EXPECT_EQ(s.sm_evt, c.evt);
    EXPECT_EQ(s.code, c.byte);
  }
  open(sr());
  feed(sr(), {"85 00 05"});  // incomplete: the packet in hand holds its scratch
  ASSERT_NE(sr().p_rxmsg, nullptr);
  tOBX_RX_SCRATCH s = obx_rx_scratch(sr().p_rxmsg);
  // The whole packet's length, not the two bytes still to come.
  EXPECT_EQ(s.expected, 5);
  EXPECT_EQ(s.code, 0x85);
  EXPECT_EQ(s.sm_evt, OBX_SETPATH_REQ_SEVT);
}

TEST_F(ObxRfc, OpenPortAsksForTheReceiveMtuAndTheEvents) {
  sr().rx_mtu = 100;  // raised to the minimum
  ASSERT_EQ(obx_open_port(&sr(), kPeer, 4), OBX_SUCCESS);
  EXPECT_EQ(sr().rx_mtu, 255);
  uint16_t h = sr().port_handle;
  EXPECT_TRUE(fake_.is_server(h));
  EXPECT_EQ(fake_.scn(h), 4);
  // The port is asked for one byte more than the receive MTU, 255 + 1.
  EXPECT_EQ(fake_.mtu(h), 256);
  EXPECT_EQ(fake_.mask(h), 0x30005u);
  EXPECT_EQ(obx_cb.hdl_map[h], 1);
  EXPECT_EQ(obx_port_handle_2cb(h), &sr());
  EXPECT_EQ(obx_port_handle_2cb(0), nullptr);
  EXPECT_EQ(obx_port_handle_2cb(31), nullptr);

  fake_.refuse_next_create(PORT_START_FAILED);
  cl().rx_mtu = 9000;
  EXPECT_EQ(obx_open_port(&cl(), kPeer, 5), OBX_NO_RESOURCES);
  // The MTU is cut to the maximum even though the open fails.
  EXPECT_EQ(cl().rx_mtu, OBX_MAX_MTU);
  EXPECT_EQ(obx_cb.p_temp_pcb, nullptr);
}

TEST_F(ObxRfc, APacketGoesOutInPartsAsThePortTakesIt) {
  uint16_t h = open(cl());
  BT_HDR *p = OBX_HdrInit(0, 255);
  Bytes body(200);
  // All 200 values differ, so a piece sent twice or skipped shows up in the final comparison.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(OBX_AddBodyHdr(p, body.data(), 200, TRUE));
  // Copied before sending, because each partial write shortens the packet in place.
  Bytes whole = data_of(p);
  cl().p_txmsg = p;
  fake_.write_room(h, 64);
  EXPECT_FALSE(obx_rfc_snd_msg(&cl()));
  ASSERT_EQ(cl().p_txmsg, p);
  EXPECT_EQ(p->len, whole.size() - 64);
  EXPECT_FALSE(obx_rfc_snd_msg(&cl()));  // no room: nothing more
  fake_.flow_on(h);
  EXPECT_TRUE(obx_rfc_snd_msg(&cl()));
  EXPECT_EQ(cl().p_txmsg, nullptr);
  EXPECT_EQ(fake_.take_written(h), whole);
}

}  // namespace

namespace {

// A BTU message names its session by the port block's address; one that names no block of
// the layer (another message's bytes, a block outside the tables, a session already freed)
// is dropped by both handlers without touching it.
TEST_F(ObxRfc, PortEventNamingNoSessionIsDropped) {
  tOBX_PORT_CB outside{};
  outside.handle = 0x81;
  outside.port_handle = 1;
  tOBX_PORT_CB *freed = &obx_cb.ccb[1].ll_cb;  // handle 0: no session
  // An address that must only be compared with the table's blocks; reading through it could crash.
  // The mask fits the pattern to the pointer's width.
  const uintptr_t junk = 0xBEBEBEBEBEBEBEBEu & UINTPTR_MAX;
  tOBX_PORT_CB *names[] = {nullptr, &outside, freed, reinterpret_cast<tOBX_PORT_CB *>(junk)};
  for (tOBX_PORT_CB *p : names) {
    // Message layout: the block's address, then a 4-byte event code. It is filled with memcpy
    // since a byte array promises no alignment.
    uint8_t data[sizeof(void *) + 4];
    const uint32_t code = OBX_PORT_EV_RXCHAR | OBX_PORT_EV_CONNECT_ERR;
    std::memcpy(data, &p, sizeof(p));
    std::memcpy(data + sizeof(p), &code, 4);
    EXPECT_EQ(obx_msg_2pcb(data), nullptr);
    obx_cl_proc_evt(data);
    obx_sr_proc_evt(data);
  }
  EXPECT_EQ(outside.handle, 0x81);
  EXPECT_TRUE(fake_.take_calls().empty());
  // The layer's own blocks are named.
  tOBX_PORT_CB *own = &cl();
  uint8_t data[sizeof(void *) + 4] = {};
  std::memcpy(data, &own, sizeof(own));
  EXPECT_EQ(obx_msg_2pcb(data), &cl());
}

}  // namespace
