// The RFCOMM socket service over recording fakes of the socket server, the socket API, the
// ports and SDP: requests and events byte for byte, channels kept per client, the tx queue
// with partial writes, congestion and the 15-buffer stop, the peer data path and the records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "btapp_bts.h"
#include "btapp_glue.h"
#include "bta_jv_co.h"
#include "gki.h"
#include "kit_hex.h"
#include "platform_tree.h"
#include "vexif_api.h"

namespace {

using V = std::vector<std::string>;
using B = std::vector<UINT8>;

// One control message the service sent to a client. The payload is copied, so a test can compare
// it after the send has returned.
struct Msg {
  int ctrl;
  UINT16 id;
  B b;
};

// Both the log of what the service called and the knobs that decide how the fakes answer. The
// defaults describe a world where everything succeeds, so a test sets just the field whose failure
// or limit it is about.
struct Rec {
  V calls;
  std::vector<Msg> sent;
  std::map<int, int> ports;  // data port -> taken
  bool scn_free = true;
  UINT8 next_scn = 7;
  tBTA_JV_STATUS start_result = 0, connect_result = 0;
  int next_dh = 100;
  UINT16 mtu = 990;
  struct Write {
    UINT32 handle, req;
    B bytes;
  };
  std::vector<Write> writes;
  std::map<int, std::pair<UINT8 *, int>> rx;  // data handle -> current receive buffer
  std::map<int, B> to_fw;                     // bytes sent to each data channel
  // Handed out once by the fake read, before anything in port_queue, and then cleared, so a second
  // read in the same event finds no buffer.
  BT_HDR *read_buf = nullptr;
  std::deque<BT_HDR *> port_queue;  // what the port holds after read_buf
  std::map<int, int> room;          // data handle -> bytes it takes now (-1: failed); none: all
  int read_result = 0;
  bool create_ok = true, class_ok = true;
  // Holds the client's control socket, not a flag: the disconnect fake sends the event to that
  // client. Zero leaves disconnects silent.
  int reenter = 0;  // a client: disconnects deliver DATA_CH_DISC_IND back at once
  // Returns the log and empties it, so an expectation covers exactly the calls made since the
  // previous take(). Tests also call it to throw away the setup steps.
  V take() { return std::exchange(calls, {}); }
};
// The fakes are plain function pointers and cannot capture the fixture, so they reach its Rec
// through this global. It has to be set before any operation runs and stay set until the last one
// has.
Rec *rec = nullptr;

// Hex without separators, so a failed comparison shows the bytes: {1, 2} becomes "0102".
std::string h(const B &b) { return kit::hex(b.data(), b.size(), ""); }

// The entries are matched to the table by position alone. An operation added to or moved within
// tBTAPP_BTS_OPS needs the same change here, and neighbours of the same signature would swap
// without a compile error.
const tBTAPP_BTS_OPS kFake = {
    [](int sub, void (*)(int, uint8_t *, int), void (*)(int, uint16_t, uint8_t *, int)) {
      rec->calls.push_back("register " + std::to_string(sub));
      return 0;
    },
    [](int handle, int, uint16_t id, const uint8_t *p, int len) {
      rec->sent.push_back(Msg{handle, id, B(p, p + len)});
      return 0;
    },
    [](int owner, int *handle, int, int subport) {
      *handle = rec->next_dh++;
      // Logs the owner and the subport, which is the bound port minus 9049. The handle given out
      // is not logged; tests know it from next_dh, which starts at 100.
      rec->calls.push_back("connect_datapath " + std::to_string(owner) + " " + std::to_string(subport));
      return 0;
    },
    [](int owner, int, int subport) {
      rec->calls.push_back("setup_listener " + std::to_string(owner) + " " + std::to_string(subport));
      return 0;
    },
    [](int, int, int subport) {
      rec->calls.push_back("cancel_listener " + std::to_string(subport));
      return 0;
    },
    [](int dh, const uint8_t *buf, int len) {
      // Appends, so to_fw holds the whole stream of a data channel and shows lost, repeated or
      // reordered bytes.
      rec->to_fw[dh].insert(rec->to_fw[dh].end(), buf, buf + len);
      return 0;
    },
    [](int dh, uint8_t *buf, int size) {
      // Remembers just the newest buffer of the handle, the one from_fw() then fills. A size of 0
      // in the log is the service withdrawing its buffer.
      rec->rx[dh] = {buf, size};
      rec->calls.push_back("rx_buf " + std::to_string(dh) + " " + std::to_string(size));
      return 0;
    },
    [](int dh, int on) {
      rec->calls.push_back("rx_flow " + std::to_string(dh) + " " + std::to_string(on));
      return 0;
    },
    [](int dh) {
      rec->calls.push_back("disconnect " + std::to_string(dh));
      // As the server does on its own thread: the channel's end comes back at once.
      if (rec->reenter) {
        uint8_t p[VEXIF_DATA_EVT_LEN];
        vexif_build_data_evt(p, 0, dh);
        vexif_bts_api_ctrl_cb(rec->reenter, VEXIF_DATA_CH_DISC_IND, p, sizeof(p));
      }
      return 0;
    },
    [](int, int) {
      // Gives the lowest free port of 9049 to 9112, and -1 when all 64 are taken. Because the
      // lowest comes first, a port that was given back is the next one handed out, which lets
      // tests expect 9049 again.
      for (int p = 9049; p < 9049 + 64; ++p)
        if (!rec->ports[p]) {
          rec->ports[p] = 1;
          return p;
        }
      return -1;
    },
    [](int, int port) { rec->ports[port] = 0; },
    [](tBTA_JV_DM_CBACK *) -> tBTA_JV_STATUS {
      rec->calls.push_back("jv_enable");
      return 0;
    },
    [](UINT8 sec, UINT32 role, UINT8 scn, UINT8 max, tBTA_JV_RFCOMM_CBACK *) {
      // Logged in the order security, role, scn, maximum sessions, so "start_server 6 1 7 1" is
      // security 6, role 1, scn 7 and one session.
      rec->calls.push_back("start_server " + std::to_string(sec) + " " + std::to_string(role) + " " +
                           std::to_string(scn) + " " + std::to_string(max));
      return rec->start_result;
    },
    [](UINT8 scn) -> tBTA_JV_STATUS {
      rec->calls.push_back("stop_server " + std::to_string(scn));
      return 0;
    },
    [](UINT8 sec, UINT32 role, UINT8 scn, const BD_ADDR a, tBTA_JV_RFCOMM_CBACK *) {
      rec->calls.push_back("connect " + std::to_string(sec) + " " + std::to_string(role) + " " + std::to_string(scn) +
                           " " + kit::hex(a, 6, ""));
      return rec->connect_result;
    },
    [](UINT32 handle) -> tBTA_JV_STATUS {
      rec->calls.push_back("close " + std::to_string(handle));
      return 0;
    },
    [](UINT32 handle, UINT32 req, UINT8 *p, UINT16 len) -> tBTA_JV_STATUS {
      // Only records the write. It does not complete until the test sends a write event with the
      // recorded req, so a test controls how long a write is on its way.
      rec->writes.push_back(Rec::Write{handle, req, B(p, p + len)});
      return 0;
    },
    [](UINT32 handle) { return static_cast<UINT16>(handle + 40); },
    [](UINT16, BT_HDR **pp) {
      *pp = std::exchange(rec->read_buf, nullptr);
      // One buffer goes out per call and the result is null once both sources are empty, so the
      // service can read until null. The buffer passes to the service, which has to free it.
      if (*pp == nullptr && !rec->port_queue.empty()) {
        *pp = rec->port_queue.front();
        rec->port_queue.pop_front();
      }
      // The result is independent of the buffer, so a test can pair an error with no data.
      return rec->read_result;
    },
    [](UINT16 port, UINT16 *, tPORT_STATUS *) {
      rec->calls.push_back("clear_error " + std::to_string(port));
      return 0;
    },
    [](UINT16, tPORT_STATUS *st) {
      st->mtu_size = rec->mtu;
      return 0;
    },
    [](UINT16 port, BOOLEAN on) {
      // The fake port handle is the JV handle plus 40: server 0x201 is 513 and appears as port
      // 553, client 0x302 is 770 and appears as port 810.
      rec->calls.push_back("port_flow " + std::to_string(port) + " " + std::to_string(on));
      return 0;
    },
    [](UINT8) -> BOOLEAN { return rec->scn_free; },
    []() -> UINT8 { return rec->next_scn; },
    [](UINT8 scn) -> BOOLEAN {
      rec->calls.push_back("free_scn " + std::to_string(scn));
      return TRUE;
    },
    []() -> UINT32 { return rec->create_ok ? 0x10005u : 0u; },
    [](UINT32 hd) -> BOOLEAN {
      rec->calls.push_back("sdp_delete " + std::to_string(hd));
      return TRUE;
    },
    [](UINT32, UINT16 id, UINT8 type, UINT32 len, const UINT8 *p) -> BOOLEAN {
      // The id is printed as four hex digits here, as in "attr 0100", while the other SDP fakes
      // print ids and UUIDs in decimal.
      rec->calls.push_back("attr " + kit::hex(B{static_cast<UINT8>(id >> 8), static_cast<UINT8>(id)}, "") + " " +
                           std::to_string(type) + " " + kit::hex(p, len, ""));
      return TRUE;
    },
    [](UINT32, UINT16 n, const UINT16 *u) -> BOOLEAN {
      rec->calls.push_back("class " + std::to_string(n) + " " + std::to_string(u[0]));
      return rec->class_ok;
    },
    [](UINT32, UINT16 n, const tSDP_PROTOCOL_ELEM *e) -> BOOLEAN {
      std::string s = "protocols";
      for (int i = 0; i < n; ++i) {
        // A protocol appears as its UUID, followed by its first parameter if it has one: "256 3:3
        // 8" is L2CAP, RFCOMM on scn 3, then OBEX.
        s += " " + std::to_string(e[i].protocol_uuid);
        if (e[i].num_params) s += ":" + std::to_string(e[i].params[0]);
      }
      rec->calls.push_back(s);
      return TRUE;
    },
    [](UINT32, UINT16 uuid, UINT16 ver) -> BOOLEAN {
      rec->calls.push_back("profile " + std::to_string(uuid) + " " + std::to_string(ver));
      return TRUE;
    },
    [](UINT32, UINT16 id, UINT16, const UINT16 *u) -> BOOLEAN {
      rec->calls.push_back("uuids " + std::to_string(id) + " " + std::to_string(u[0]));
      return TRUE;
    },
    [](UINT32, UINT16 id, UINT16 n, const UINT8 *type, const UINT8 *len, const UINT8 *const *val) -> BOOLEAN {
      std::string s = "seq " + std::to_string(id);
      // Elements appear as type/value, the length deciding how many value bytes are printed:
      // "1/FF" is type 1 with the single byte FF.
      for (int i = 0; i < n; ++i) s += " " + std::to_string(type[i]) + "/" + kit::hex(val[i], len[i], "");
      rec->calls.push_back(s);
      return TRUE;
    },
    [](tBTA_UTL_COD *cod, UINT8 cmd) -> BOOLEAN {
      rec->calls.push_back("cod " + std::to_string(cod->service) + " " + std::to_string(cmd));
      return TRUE;
    },
    [](UINT16 u) { rec->calls.push_back("add_uuid " + std::to_string(u)); },
    [](int dh, const uint8_t *buf, int len) {
      // Models a socket with limited room. With room 3, a send of 5 bytes takes 3 and leaves room
      // 0, so the next send returns 0. Without an entry everything is taken, and a negative entry
      // makes the send fail with -1.
      auto room = rec->room.find(dh);
      if (room != rec->room.end() && room->second < 0) return -1;
      const int n = room == rec->room.end() ? len : std::min(len, room->second);
      if (room != rec->room.end()) room->second -= n;
      rec->to_fw[dh].insert(rec->to_fw[dh].end(), buf, buf + n);
      return n;
    },
    [](int dh, void (*)(int)) {
      // The callback is not kept; a test plays the server by calling btapp_bts_on_writable()
      // itself when it wants the channel to have room.
      rec->calls.push_back("notify_writable " + std::to_string(dh));
      return 0;
    },
};

// Goes through unsigned so that the shifts are well defined for negative values: -1 becomes FF FF
// FF FF.
B le32(INT32 v) {
  const UINT32 u = static_cast<UINT32>(v);
  return {static_cast<UINT8>(u), static_cast<UINT8>(u >> 8), static_cast<UINT8>(u >> 16), static_cast<UINT8>(u >> 24)};
}
// Joins fields into one packed payload with no padding, which is how the requests and expected
// events are laid out.
B cat(std::initializer_list<B> parts) {
  B out;
  for (auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// No two bytes are equal, so an address sent in the wrong byte order cannot pass a comparison.
const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr int kA = 30, kB = 31;  // two clients' control sockets

// Drives the service through its real entry points: client requests, JV callbacks and data
// callbacks. Setup installs the fakes and initialises the service; teardown resets it and checks
// that it returned the buffers it took.
class Bts : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    // Counted before the service starts, so a buffer leaked anywhere in a test shows up as a lower
    // count at teardown.
    for (UINT8 i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; ++i) pools_.push_back(GKI_poolfreecount(i));
    // Has to come before btapp_bts_init(), which calls the register and enable fakes and so needs
    // rec.
    rec = &r_;
    btapp_bts_set_ops(&kFake);
    btapp_bts_init();
    r_.take();
  }
  void TearDown() override {
    // The reset runs while the fakes and rec are still in place, as tearing down channels calls
    // the operations. Removing either first would leave those calls without their recorder.
    btapp_bts_reset();
    btapp_bts_set_ops(nullptr);
    rec = nullptr;
    for (UINT8 i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; ++i)
      EXPECT_EQ(GKI_poolfreecount(i), pools_[i]) << "pool " << int(i) << " as found";
  }
  // Takes the payload by value because the callback is given a writable pointer to it.
  void req(int ctrl, UINT16 id, B p) { vexif_bts_api_ctrl_cb(ctrl, id, p.data(), static_cast<int>(p.size())); }
  // Returns the newest message and drops any earlier ones too, so the next last() cannot pick up
  // an old answer.
  Msg last() {
    EXPECT_FALSE(r_.sent.empty());
    Msg m = r_.sent.empty() ? Msg{} : r_.sent.back();
    r_.sent.clear();
    return m;
  }
  int bind(int ctrl, INT32 rc, INT32 sock) {
    req(ctrl, VEXIF_BTS_RFC_BIND_REQ, cat({le32(rc), le32(sock)}));
    Msg m = last();
    // The response is status, port and socket, four bytes each, so the port starts at offset 4.
    // Its low two bytes are enough: 59 23 is 0x2359, or 9049.
    return static_cast<int>(m.b[4] | m.b[5] << 8);
  }
  // A server on rc chan rc with listen socket ls, started as JV handle hdl.
  int listen(int ctrl, INT32 rc, INT32 ls, UINT32 hdl, INT32 scn = 5) {
    const int port = bind(ctrl, rc, ls);
    // The fields are scn, authenticate, encrypt, master, listen socket and port. The socket and
    // port have to be those of the bind, which created the channel being started.
    req(ctrl, VEXIF_BTS_RFC_LISTEN_REQ, cat({le32(scn), le32(1), le32(1), le32(0), le32(ls), le32(port)}));
    // The start event gives the channel its JV handle. Later server events carry that handle, so
    // without this step they would find no channel.
    jv(true, BTA_JV_RFCOMM_START_EVT, [&](tBTA_JV &e) { e.rfc_start.handle = hdl; });
    r_.sent.clear();
    r_.take();
    return port;
  }
  template <typename F>
  void jv(bool server, tBTA_JV_EVT ev, F fill) {
    // The event starts zeroed, so a test fills in just what matters. A status left alone is 0,
    // meaning success, and a cong left alone means not congested.
    tBTA_JV e{};
    fill(e);
    (server ? jw_if_rfcomm_srv_cback : jw_if_rfcomm_cl_cback)(ev, &e);
  }
  // An incoming connection on server handle hdl, accepted: the data channel's handle.
  int accept(int ctrl, UINT32 hdl) {
    jv(true, BTA_JV_RFCOMM_OPEN_EVT, [&](tBTA_JV &e) {
      e.rfc_open.handle = hdl;
      std::memcpy(e.rfc_open.rem_bda, kPeer, 6);
    });
    // Read before the ack, since the ack makes the service connect the data path and that moves
    // next_dh on.
    const int dh = r_.next_dh;
    req(ctrl, VEXIF_BTS_RFC_CON_IND_ACK, le32(static_cast<INT32>(hdl)));
    r_.sent.clear();
    r_.take();
    return dh;
  }
  // Room for 80 entries is more than the 64 ports the fake can give, so the snapshot is not cut
  // short.
  std::vector<tBTS_CHAN_INFO> chans() {
    std::vector<tBTS_CHAN_INFO> v(80);
    v.resize(static_cast<size_t>(bts_chan_snapshot(v.data(), 80)));
    return v;
  }
  // The framework's bytes in the data channel's current receive buffer.
  void from_fw(int dh, const B &bytes) {
    // Writes into the buffer the service last registered and reports that same pointer, as a
    // server that receives in place would. The assertions stop a test that has no buffer or sends
    // more than fits.
    auto [buf, size] = r_.rx[dh];
    ASSERT_NE(buf, nullptr);
    ASSERT_LE(static_cast<int>(bytes.size()), size);
    std::memcpy(buf, bytes.data(), bytes.size());
    vexif_bts_api_data_cb(dh, buf, static_cast<int>(bytes.size()));
  }
  // req_id has to be that of the recorded write being completed. A len below the posted length is
  // a partial write, and a nonzero status means the write failed.
  void write_evt(UINT32 hdl, UINT32 req_id, UINT16 len, bool server = true, tBTA_JV_STATUS st = 0) {
    jv(server, BTA_JV_RFCOMM_WRITE_EVT, [&](tBTA_JV &e) {
      e.rfc_write.status = st;
      e.rfc_write.handle = hdl;
      e.rfc_write.req_id = req_id;
      e.rfc_write.len = len;
    });
  }
  PlatformTree tree_;
  Rec r_;
  std::vector<UINT16> pools_;
};

TEST_F(Bts, InitRegistersTheMultiClientSubsystemAndEnablesJv) {
  // Setup has already run init and thrown its calls away, so it runs again here to have them in
  // the log.
  btapp_bts_init();
  EXPECT_EQ(r_.take(), (V{"register 16", "jv_enable"}));
}

TEST_F(Bts, BindAnswersEachPortUntilTheSixtyFifth) {
  for (int i = 0; i < 64; ++i) {
    req(kA, VEXIF_BTS_RFC_BIND_REQ, cat({le32(3), le32(200 + i)}));
    Msg m = last();
    ASSERT_EQ(m.id, VEXIF_BTS_RFC_BIND_RSP);
    EXPECT_EQ(h(m.b), h(cat({le32(0), le32(9049 + i), le32(200 + i)})));
  }
  req(kA, VEXIF_BTS_RFC_BIND_REQ, cat({le32(3), le32(300)}));
  Msg m = last();
  EXPECT_EQ(m.ctrl, kA);
  EXPECT_EQ(h(m.b), h(cat({le32(1), le32(-1), le32(300)}))) << "no port free: status 1, port -1";
  // The refused bind leaves no channel behind: there are still 64.
  EXPECT_EQ(chans().size(), 64u);
}

TEST_F(Bts, ListenSecurityRoleAndTheScnTheResponseReports) {
  struct Case {
    INT32 auth, enc, master;
    bool scn_free;
    std::string start;
    UINT8 scn;
  } cases[] = {
      {0, 0, 1, true, "start_server 0 0 5 1", 5},
      {1, 0, 0, true, "start_server 2 1 5 1", 5},
      {1, 1, 0, false, "start_server 6 1 7 1", 7},  // taken: another scn
  };
  for (const Case &c : cases) {
    r_.scn_free = c.scn_free;
    const int port = bind(kA, 9, 77);
    req(kA, VEXIF_BTS_RFC_LISTEN_REQ, cat({le32(5), le32(c.auth), le32(c.enc), le32(c.master), le32(77), le32(port)}));
    EXPECT_EQ(r_.take(), V{c.start});
    jv(true, BTA_JV_RFCOMM_START_EVT, [](tBTA_JV &e) { e.rfc_start.handle = 0x201; });
    Msg m = last();
    EXPECT_EQ(m.id, VEXIF_BTS_RFC_LISTEN_RSP);
    // The response is sent on the start event, not on the request: rc channel, scn, server handle,
    // status and listen socket.
    EXPECT_EQ(h(m.b), h(cat({le32(9), B{c.scn}, le32(0x201), B{0, 0, 0, 0}, le32(77)})));
    EXPECT_EQ(btapp_bts_convert_rc_chan_to_scn(9), c.scn);
    // Ends the case, so the next one can bind rc channel 9 and socket 77 again without meeting the
    // old channel.
    btapp_bts_reset();
    r_.take();
  }
  EXPECT_EQ(btapp_bts_convert_rc_chan_to_scn(9), -1) << "no listening channel";
}

TEST_F(Bts, ListenFailuresAnswerStatusOne) {
  // Refused at once: the channel goes, its scn too.
  r_.start_result = 1;
  int port = bind(kA, 9, 77);
  req(kA, VEXIF_BTS_RFC_LISTEN_REQ, cat({le32(5), le32(0), le32(0), le32(0), le32(77), le32(port)}));
  // A failure reports scn FF and handle -1, so the client cannot mistake them for usable values,
  // and still names the socket it belongs to.
  EXPECT_EQ(h(last().b), h(cat({le32(9), B{0xFF}, le32(-1), B{1, 0, 0, 0}, le32(77)})));
  EXPECT_TRUE(chans().empty());
  // Failed in its start event.
  r_.start_result = 0;
  port = bind(kA, 9, 78);
  req(kA, VEXIF_BTS_RFC_LISTEN_REQ, cat({le32(5), le32(0), le32(0), le32(0), le32(78), le32(port)}));
  jv(true, BTA_JV_RFCOMM_START_EVT, [](tBTA_JV &e) { e.rfc_start.status = 1; });
  EXPECT_EQ(h(last().b), h(cat({le32(9), B{0xFF}, le32(-1), B{1, 0, 0, 0}, le32(78)})));
  // Unlike the immediate refusal, a failure in the start event keeps the channel, with handle -1.
  ASSERT_EQ(chans().size(), 1u);
  EXPECT_EQ(chans()[0].bta_hdl, -1);
}

TEST_F(Bts, IncomingConnectionIndicatedThenBridgedOnTheAck) {
  const int port = listen(kA, 9, 77, 0x201);
  jv(true, BTA_JV_RFCOMM_OPEN_EVT, [](tBTA_JV &e) {
    e.rfc_open.handle = 0x201;
    std::memcpy(e.rfc_open.rem_bda, kPeer, 6);
  });
  EXPECT_EQ(r_.take(), V{"port_flow 553 0"}) << "flow off until the data channel is up";
  Msg m = last();
  EXPECT_EQ(m.id, VEXIF_BTS_RFC_CON_IND);
  // The indication carries the peer address least significant byte first, the reverse of kPeer.
  EXPECT_EQ(h(m.b), h(cat({B{0}, le32(0x201), B{0x55, 0x44, 0x33, 0x22, 0x11, 0x00}, le32(77)})));
  req(kB, VEXIF_BTS_RFC_CON_IND_ACK, le32(0x201));
  EXPECT_TRUE(r_.take().empty()) << "another client's ack finds nothing";
  req(kA, VEXIF_BTS_RFC_CON_IND_ACK, le32(0x201));
  // The peer's flow is turned on last, once the data path exists and has a receive buffer.
  EXPECT_EQ(r_.take(), (V{"connect_datapath 30 " + std::to_string(port - 9049), "rx_buf 100 990", "port_flow 553 1"}));
  // A second connection while one is up is closed.
  jv(true, BTA_JV_RFCOMM_OPEN_EVT, [](tBTA_JV &e) { e.rfc_open.handle = 0x201; });
  EXPECT_EQ(r_.take(), V{"close 513"});
  jv(true, BTA_JV_RFCOMM_OPEN_EVT, [](tBTA_JV &e) { e.rfc_open.handle = 0x999; });
  EXPECT_EQ(r_.take(), V{"close 2457"}) << "no listener of that handle";
}

TEST_F(Bts, ReceiveSizeFollowsThePeerMtuUpToThePool) {
  const struct {
    UINT16 mtu;
    std::string rx;
  } cases[] = {{127, "rx_buf 100 127"}, {1686, "rx_buf 100 1686"}, {2000, "rx_buf 100 1686"}};
  for (const auto &c : cases) {
    r_.mtu = c.mtu;
    // Restarts the handles so that each case logs data channel 100, as its expected string says.
    r_.next_dh = 100;
    listen(kA, 9, 77, 0x201);
    jv(true, BTA_JV_RFCOMM_OPEN_EVT, [](tBTA_JV &e) { e.rfc_open.handle = 0x201; });
    req(kA, VEXIF_BTS_RFC_CON_IND_ACK, le32(0x201));
    const V calls = r_.take();
    // Index 2 because the log holds port_flow off, connect_datapath and then rx_buf. An MTU of 127
    // or 1686 is used as it is, while 2000 is held to 1686.
    EXPECT_EQ(calls.at(2), c.rx) << c.mtu;
    btapp_bts_reset();
    r_.sent.clear();
  }
}

TEST_F(Bts, FrameworkDataIsWrittenAndConfirmedInOrderWithPartialWrites) {
  listen(kA, 9, 77, 0x201);
  const int dh = accept(kA, 0x201);
  from_fw(dh, {1, 2, 3, 4, 5});
  from_fw(dh, {6, 7});
  ASSERT_EQ(r_.writes.size(), 1u) << "one write on its way at a time";
  EXPECT_EQ(h(r_.writes[0].bytes), "0102030405");
  EXPECT_EQ(r_.writes[0].handle, 0x201u);
  EXPECT_EQ(chans()[0].txq, 3) << "two queued and the receive buffer";
  EXPECT_EQ(r_.take(), (V{"rx_buf 100 990", "rx_buf 100 990"}));
  // Congestion: the first buffer goes in part; the rest waits for the clear.
  jv(true, BTA_JV_RFCOMM_CONG_EVT, [](tBTA_JV &e) {
    e.rfc_cong.handle = 0x201;
    e.rfc_cong.cong = TRUE;
  });
  // Confirms 2 of the 5 bytes while congested. The framework is stopped once and the remaining 3
  // bytes stay queued without a new write.
  write_evt(0x201, r_.writes[0].req, 2);
  EXPECT_EQ(r_.take(), V{"rx_flow 100 0"});
  EXPECT_EQ(r_.writes.size(), 1u);
  r_.writes.clear();
  jv(true, BTA_JV_RFCOMM_CONG_EVT, [](tBTA_JV &e) { e.rfc_cong.handle = 0x201; });
  ASSERT_EQ(r_.writes.size(), 1u);
  EXPECT_EQ(h(r_.writes[0].bytes), "030405") << "from where the part write stopped";
  EXPECT_EQ(r_.take(), V{"rx_flow 100 1"});
  write_evt(0x201, r_.writes[0].req, 3);
  ASSERT_EQ(r_.writes.size(), 2u) << "the next buffer once the first reported";
  EXPECT_EQ(h(r_.writes[1].bytes), "0607");
  write_evt(0x201, r_.writes[1].req, 2);
  EXPECT_EQ(chans()[0].txq, 1);
  EXPECT_EQ(r_.writes.size(), 2u) << "the receive buffer is never written";
}

// Writes are posted to the BTU task and report themselves later. A congestion that comes and
// goes while a write is still on its way must not post it again (its bytes would go twice,
// the second time from a buffer its own event freed), and a write that failed goes again
// before any later buffer (a later write already on its way would overtake it).
TEST_F(Bts, WritesOnTheirWayAreNeverPostedTwiceNorOvertaken) {
  listen(kA, 9, 77, 0x201);
  const int dh = accept(kA, 0x201);
  auto cong = [&](bool on) {
    jv(true, BTA_JV_RFCOMM_CONG_EVT, [&](tBTA_JV &e) {
      e.rfc_cong.handle = 0x201;
      e.rfc_cong.cong = on;
    });
  };
  // The payloads posted since writes was last cleared, joined by commas: "06,06,07" shows 06
  // posted twice and 07 after it.
  auto written = [&] {
    std::string s;
    for (const auto &w : r_.writes) s += (s.empty() ? "" : ",") + h(w.bytes);
    return s;
  };
  from_fw(dh, {1, 2, 3});
  cong(true);
  from_fw(dh, {4, 5});  // waits
  cong(false);
  EXPECT_EQ(written(), "010203") << "the first is still on its way: not posted again";
  write_evt(0x201, r_.writes[0].req, 3);
  EXPECT_EQ(written(), "010203,0405");
  write_evt(0x201, r_.writes[1].req, 2);
  // Congestion that comes and goes with nothing left to send must post nothing, in particular not
  // the receive buffer.
  cong(true);
  cong(false);
  EXPECT_EQ(written(), "010203,0405");
  EXPECT_EQ(chans()[0].txq, 1) << "only the receive buffer";

  // The first fails on its way (congested there); the second waited behind it.
  r_.writes.clear();
  from_fw(dh, {6});
  from_fw(dh, {7});
  cong(true);
  // A failed write with length 0 used up nothing, so the whole buffer has to go again, but not
  // while the congestion lasts.
  write_evt(0x201, r_.writes[0].req, 0, true, 1);
  EXPECT_EQ(written(), "06");
  cong(false);
  EXPECT_EQ(written(), "06,06");
  write_evt(0x201, r_.writes[1].req, 1);
  EXPECT_EQ(written(), "06,06,07");
  write_evt(0x201, r_.writes[2].req, 1);
  cong(false);
  EXPECT_EQ(written(), "06,06,07");
  EXPECT_EQ(chans()[0].txq, 1);
}

TEST_F(Bts, FifteenQueuedBuffersStopTheFrameworkUntilOneIsConfirmed) {
  listen(kA, 9, 77, 0x201);
  const int dh = accept(kA, 0x201);
  // None of these writes is confirmed, so they pile up: 13 buffers and the receive buffer make 14,
  // one below the limit. The next one reaches 15 and stops the framework.
  for (int i = 0; i < 13; ++i) from_fw(dh, {static_cast<UINT8>(i)});
  EXPECT_FALSE(chans()[0].rx_off);
  from_fw(dh, {13});
  EXPECT_EQ(chans()[0].txq, 15);
  EXPECT_TRUE(chans()[0].rx_off);
  EXPECT_TRUE(tree_.log_contains("tx queue full, flow off on btahdl 513"));
  r_.take();
  write_evt(0x201, r_.writes[0].req, 1);
  EXPECT_EQ(r_.take(), (V{"rx_flow 100 1"})) << "room again without congestion: on";
  EXPECT_EQ(chans()[0].txq, 14);
}

TEST_F(Bts, FrameworkBytesOutsideTheReceiveBufferAreCopiedNotLost) {
  listen(kA, 9, 77, 0x201);
  const int dh = accept(kA, 0x201);
  B big(3000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<UINT8>(i);
  // These bytes are not in the registered buffer, so the service cannot queue them in place. They
  // come out as two writes, the second after the first is confirmed, and together must equal the
  // input.
  vexif_bts_api_data_cb(dh, big.data(), static_cast<int>(big.size()));
  ASSERT_EQ(r_.writes.size(), 1u);
  write_evt(0x201, r_.writes[0].req, r_.writes[0].bytes.size());
  ASSERT_EQ(r_.writes.size(), 2u);
  B got = r_.writes[0].bytes;
  got.insert(got.end(), r_.writes[1].bytes.begin(), r_.writes[1].bytes.end());
  EXPECT_EQ(got, big);
  vexif_bts_api_data_cb(dh, nullptr, 0);
  EXPECT_TRUE(tree_.log_contains("invalid buffer detected"));
}

TEST_F(Bts, PeerDataReachesTheDataChannelAndLineErrorIsCleared) {
  listen(kA, 9, 77, 0x201);
  const int dh = accept(kA, 0x201);
  struct Case {
    int result;
    B bytes;
    V calls;
  } cases[] = {{0, {0xAA, 0xBB}, {}}, {PORT_LINE_ERROR, {}, {"clear_error 553"}}, {1, {}, {}}};
  B want;
  for (const Case &c : cases) {
    if (!c.bytes.empty()) {
      BT_HDR *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_3));
      // The payload starts at an offset behind the header, so a service that ignored the offset
      // would forward the wrong bytes. The buffer belongs to the service once read, and teardown
      // notices if it is not freed.
      p->offset = 10;
      p->len = static_cast<UINT16>(c.bytes.size());
      std::memcpy(reinterpret_cast<UINT8 *>(p + 1) + 10, c.bytes.data(), c.bytes.size());
      r_.read_buf = p;
      want.insert(want.end(), c.bytes.begin(), c.bytes.end());
    }
    // A line error has to be cleared on the port, while another error with no data leads to no
    // call at all.
    r_.read_result = c.result;
    jv(true, BTA_JV_RFCOMM_DATA_IND_EVT, [](tBTA_JV &e) { e.data_ind.handle = 0x201; });
    EXPECT_EQ(r_.take(), c.calls) << c.result;
  }
  EXPECT_EQ(r_.to_fw[dh], want);
}

TEST_F(Bts, OutgoingConnectionFromRequestToDataChannel) {
  // scn 4, peer least significant byte first, authenticate and encrypt, slave, socket 88
  const B con = cat({B{4, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00}, le32(1), le32(1), le32(0), le32(88)});
  req(kA, VEXIF_BTS_RFC_CON_REQ, con);
  EXPECT_EQ(r_.take(), V{"connect 48 1 4 001122334455"});
  jv(false, BTA_JV_RFCOMM_CL_INIT_EVT, [](tBTA_JV &e) {
    e.rfc_start.handle = 0x302;
    e.rfc_start.sec_id = 60;
  });
  jv(false, BTA_JV_RFCOMM_OPEN_EVT, [](tBTA_JV &e) {
    e.rfc_open.handle = 0x302;
    std::memcpy(e.rfc_open.rem_bda, kPeer, 6);
  });
  // An outgoing connection waits for the data channel on a listener, where an incoming one
  // connects it on the ack. The peer's flow stays off until the channel arrives as DATA_CHAN_IND.
  EXPECT_EQ(r_.take(), (V{"port_flow 810 0", "setup_listener 30 0"}));
  Msg m = last();
  EXPECT_EQ(m.id, VEXIF_BTS_RFC_CON_RSP);
  // Status, handle, port 9049 as 59 23 00 00, peer address, scn and socket. Here the address is in
  // kPeer's order, not reversed as in the connection indication.
  EXPECT_EQ(h(m.b), h(cat({B{0}, le32(0x302), B{0x59, 0x23, 0, 0}, B(kPeer, kPeer + 6), B{4}, le32(88)})));
  B ind(VEXIF_DATA_EVT_LEN);
  vexif_build_data_evt(ind.data(), 0, 150);
  req(kA, VEXIF_DATA_CHAN_IND, ind);
  EXPECT_EQ(r_.take(), (V{"rx_buf 150 990", "port_flow 810 1"}));
  vexif_build_data_evt(ind.data(), 0, 151);
  req(kA, VEXIF_DATA_CHAN_IND, ind);
  EXPECT_EQ(r_.take(), V{"disconnect 151"}) << "a second data channel is refused, the first kept";
  // The peer closes: DISC_IND with the data socket; the ack frees the channel.
  jv(false, BTA_JV_RFCOMM_CLOSE_EVT, [](tBTA_JV &e) {
    e.rfc_close.handle = 0x302;
    e.rfc_close.port_status = 0x10;
  });
  m = last();
  EXPECT_EQ(m.id, VEXIF_BTS_RFC_DISC_IND);
  EXPECT_EQ(h(m.b), h(cat({B{0x10}, le32(4), le32(88)})));
  req(kA, VEXIF_BTS_RFC_DISC_IND_ACK, cat({B{0}, le32(4), le32(88)}));
  EXPECT_EQ(r_.take(), (V{"rx_buf 150 0", "disconnect 150", "cancel_listener 0"}))
      << "the freed queue's receive buffer withdrawn first";
  EXPECT_TRUE(chans().empty());
}

TEST_F(Bts, OutgoingConnectionFailuresAnswerConRspStatusOne) {
  const B con = cat({B{4, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00}, le32(0), le32(0), le32(1), le32(88)});
  // Port 9049 is expected after all three failures. The fake gives out the lowest free port, so
  // this also shows that a failed attempt gave its port back.
  const B fail = cat({B{1}, le32(-1), B{0x59, 0x23, 0, 0}, B(6, 0), B{4}, le32(88)});
  r_.connect_result = 1;
  req(kA, VEXIF_BTS_RFC_CON_REQ, con);
  EXPECT_EQ(h(last().b), h(fail));
  EXPECT_TRUE(chans().empty());
  r_.connect_result = 0;
  req(kA, VEXIF_BTS_RFC_CON_REQ, con);
  jv(false, BTA_JV_RFCOMM_CL_INIT_EVT, [](tBTA_JV &e) { e.rfc_start.status = 1; });
  EXPECT_EQ(h(last().b), h(fail)) << "no open event follows a failed start";
  EXPECT_TRUE(chans().empty());
  req(kA, VEXIF_BTS_RFC_CON_REQ, con);
  jv(false, BTA_JV_RFCOMM_CL_INIT_EVT, [](tBTA_JV &e) { e.rfc_start.handle = 0x302; });
  jv(false, BTA_JV_RFCOMM_OPEN_EVT, [](tBTA_JV &e) {
    e.rfc_open.handle = 0x302;
    e.rfc_open.status = 1;
  });
  EXPECT_EQ(h(last().b), h(fail));
}

TEST_F(Bts, LocalCloseConfirmsToItsClientAndFreesAClientChannelOnce) {
  req(kA, VEXIF_BTS_RFC_CON_REQ, cat({B{4, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00}, le32(0), le32(0), le32(0), le32(88)}));
  jv(false, BTA_JV_RFCOMM_CL_INIT_EVT, [](tBTA_JV &e) { e.rfc_start.handle = 0x302; });
  jv(false, BTA_JV_RFCOMM_OPEN_EVT, [](tBTA_JV &e) { e.rfc_open.handle = 0x302; });
  r_.sent.clear();
  r_.take();
  req(kB, VEXIF_BTS_RFC_CLOSE, cat({le32(4), le32(88)}));
  EXPECT_TRUE(r_.take().empty()) << "another client's socket of the same id spares the channel";
  req(kA, VEXIF_BTS_RFC_CLOSE, cat({le32(4), le32(88)}));
  EXPECT_EQ(r_.take(), V{"close 770"});
  req(kA, VEXIF_BTS_RFC_CLOSE, cat({le32(4), le32(88)}));
  EXPECT_TRUE(r_.take().empty()) << "the closing channel is found by no request";
  jv(false, BTA_JV_RFCOMM_CLOSE_EVT, [](tBTA_JV &e) { e.rfc_close.handle = 0x302; });
  // The client asked for this close, so its end is reported as a close confirmation and not as a
  // disconnect indication that would need an ack.
  Msg m = last();
  EXPECT_EQ(m.ctrl, kA);
  EXPECT_EQ(m.id, VEXIF_BTS_RFC_CLOSE_CFM);
  EXPECT_EQ(h(m.b), h(cat({B{0}, le32(0x302)})));
  // No disconnect here, because no data channel was ever reported for this connection; there is
  // just its listener to cancel.
  EXPECT_EQ(r_.take(), V{"cancel_listener 0"});
  EXPECT_TRUE(chans().empty());
}

TEST_F(Bts, ListenCancelDuringAConnectionWaitsForItsEnd) {
  const int port = listen(kA, 9, 77, 0x201);
  accept(kA, 0x201);
  // Ties data socket 90 to the channel of listen socket 77, so the connection can still be named
  // after the listen socket is cancelled.
  req(kA, VEXIF_BTS_RFC_LST_NOTIFY_DSOCK, cat({le32(77), le32(90)}));
  req(kA, VEXIF_BTS_RFC_LISTEN_CANCEL, cat({le32(0), le32(77)}));
  EXPECT_TRUE(r_.take().empty()) << "the server stays while connected";
  ASSERT_EQ(chans().size(), 1u);
  EXPECT_EQ(chans()[0].lst_pending, 1);
  jv(true, BTA_JV_RFCOMM_CLOSE_EVT, [](tBTA_JV &e) { e.rfc_close.handle = 0x201; });
  EXPECT_EQ(h(last().b), h(cat({B{0}, le32(5), le32(90)}))) << "the data socket, the listen socket gone";
  // Drops the calls made by the close event, so the next check covers the ack alone. That ack
  // carries out the pending cancel: the server stops, and its scn and listener are released.
  r_.take();
  req(kA, VEXIF_BTS_RFC_DISC_IND_ACK, cat({B{0}, le32(5), le32(90)}));
  EXPECT_EQ(r_.take(),
            (V{"disconnect 100", "stop_server 5", "free_scn 5", "cancel_listener " + std::to_string(port - 9049)}));
  EXPECT_TRUE(chans().empty());
}

TEST_F(Bts, RemoteCloseOfAServerKeepsItListeningAndCancelFreesIt) {
  const int port = listen(kA, 9, 77, 0x201);
  accept(kA, 0x201);
  req(kA, VEXIF_BTS_RFC_LST_NOTIFY_DSOCK, cat({le32(77), le32(90)}));
  jv(true, BTA_JV_RFCOMM_CLOSE_EVT, [](tBTA_JV &e) { e.rfc_close.handle = 0x201; });
  EXPECT_EQ(h(last().b), h(cat({B{0}, le32(5), le32(77)}))) << "the listen socket";
  req(kA, VEXIF_BTS_RFC_DISC_IND_ACK, cat({B{0}, le32(5), le32(90)}));
  // No stop_server or free_scn: the ack ends the connection but leaves the server running for the
  // next one. The port handle 0xFFFF below marks a channel without a connection.
  EXPECT_EQ(r_.take(), (V{"rx_buf 100 0", "disconnect 100"}));
  ASSERT_EQ(chans().size(), 1u);
  EXPECT_EQ(chans()[0].phdl, 0xFFFF);
  req(kA, VEXIF_BTS_RFC_LISTEN_CANCEL, cat({le32(0), le32(77)}));
  EXPECT_EQ(r_.take(), (V{"stop_server 5", "free_scn 5", "cancel_listener " + std::to_string(port - 9049)}));
  EXPECT_TRUE(chans().empty());
}

TEST_F(Bts, DetachFreesOnlyTheDetachedClientsChannels) {
  // Disconnecting the data channel sends its end event back in the middle of the detach. The calls
  // must still appear once each, with nothing freed twice.
  r_.reenter = kB;
  listen(kA, 9, 77, 0x201, 5);
  r_.next_scn = 6;
  r_.scn_free = true;
  // Uses listen socket 77 just like the first client, so the detach has to tell channels apart by
  // client and not by socket id.
  listen(kB, 10, 77, 0x202, 6);
  accept(kB, 0x202);
  B d(VEXIF_CLIENT_EVT_LEN);
  vexif_build_client_evt(d.data(), kB);
  req(kB, VEXIF_SUBSYSTEM_DETACHED, d);
  EXPECT_EQ(r_.take(), (V{"close 514", "stop_server 6", "free_scn 6", "disconnect 100", "cancel_listener 1"}));
  ASSERT_EQ(chans().size(), 1u);
  EXPECT_EQ(chans()[0].ctrl, kA);
}

TEST_F(Bts, ShortRequestsAreDroppedWithAWarning) {
  const UINT16 ids[] = {VEXIF_BTS_RFC_BIND_REQ,    VEXIF_BTS_RFC_LISTEN_REQ,   VEXIF_BTS_RFC_LISTEN_CANCEL,
                        VEXIF_BTS_RFC_CON_IND_ACK, VEXIF_BTS_RFC_CON_REQ,      VEXIF_BTS_RFC_CLOSE,
                        VEXIF_BTS_RFC_DISC_IND_ACK, VEXIF_BTS_RFC_LST_NOTIFY_DSOCK, VEXIF_DATA_CHAN_IND};
  for (UINT16 id : ids) {
    // Three bytes are too few for even one 32-bit field, so a handler that read before checking
    // the length would run past the payload.
    req(kA, id, B(3, 0));
    EXPECT_TRUE(r_.sent.empty()) << id;
    EXPECT_TRUE(r_.take().empty()) << id;
  }
  EXPECT_TRUE(tree_.log_contains("short request"));
  req(kA, 0x1187, {});  // an L2CAP request: not served
  EXPECT_TRUE(r_.sent.empty());
}

TEST_F(Bts, ObexRecordsCarryTheirAttributes) {
  // The result is the record handle. The name attribute includes its terminating zero: "OPP" goes
  // out as 4F505000 with length 4.
  EXPECT_EQ(bts_register_sdp_ops(3, "OPP"), 0x10005u);
  EXPECT_EQ(r_.take(), (V{"class 1 4357", "protocols 256 3:3 8", "attr 0100 4 4F505000", "profile 4357 256",
                          "uuids 5 4098", "seq 771 1/01 1/02 1/03 1/04 1/05 1/06 1/FF", "cod 4096 2", "add_uuid 4357"}));
  EXPECT_EQ(bts_register_sdp_pbs(19, ""), 0x10005u);
  EXPECT_EQ(r_.take(), (V{"class 1 4399", "protocols 256 3:19 8", "profile 4400 256", "uuids 5 4098", "attr 0311 1 03",
                          "attr 0314 1 01", "add_uuid 4399"}));
  EXPECT_EQ(bts_register_sdp_ftp(4, "FTP"), 0x10005u);
  EXPECT_EQ(r_.take(), (V{"cod 4096 2", "class 1 4358", "protocols 256 3:4 8", "attr 0100 4 46545000",
                          "profile 4358 256", "uuids 5 4098", "add_uuid 4358"}));
  // When a step fails after the record was created, the record is deleted (65541 is 0x10005), no
  // further attributes or UUID are added, and the result is 0.
  r_.class_ok = false;
  EXPECT_EQ(bts_register_sdp_pbs(19, "x"), 0u);
  EXPECT_EQ(r_.take(), (V{"class 1 4399", "sdp_delete 65541"}));
  EXPECT_TRUE(tree_.log_contains("bta_pbs_sdp_register FAILED"));
  r_.create_ok = false;
  EXPECT_EQ(bts_register_sdp_ftp(4, "x"), 0u);
  EXPECT_TRUE(tree_.log_contains("FTS SDP: Unable to register FTP Service"));
}

}  // namespace

namespace {

TEST_F(Bts, DataCallOutGoesToTheChannelOfItsHandle) {
  listen(kA, 9, 77, 0x201);
  const int dh = accept(kA, 0x201);
  B bytes = {0x10, 0x20, 0x30};
  EXPECT_EQ(bta_jv_co_rfc_data(0x201, bytes.data(), 3), 0);
  EXPECT_EQ(r_.to_fw[dh], bytes);
  // Data for an unknown handle still returns 0, so the caller can't tell from the result that it
  // was dropped; the log is what shows it.
  EXPECT_EQ(bta_jv_co_rfc_data(0x777, bytes.data(), 3), 0) << "no channel: dropped";
  EXPECT_TRUE(tree_.log_contains("no channel of handle"));
  EXPECT_EQ(r_.to_fw.size(), 1u);
}

}  // namespace

namespace {

// Builds a received buffer with its payload 12 bytes behind the header. Whoever reads it from the
// port takes it over and has to free it.
BT_HDR *peer_buf(const std::string &text) {
  BT_HDR *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_3));
  p->offset = 12;
  p->len = static_cast<UINT16>(text.size());
  std::memcpy(reinterpret_cast<UINT8 *>(p + 1) + p->offset, text.data(), text.size());
  return p;
}

// Peer data that the framework does not read is kept, not waited for: the port is not read
// (its RFCOMM flow holds the peer) until the data channel has room and the rest has gone;
// then everything the port holds follows, in order.
TEST_F(Bts, PeerDataTheFrameworkDoesNotTakeIsHeldAndThePortWaits) {
  listen(kA, 9, 77, 0x201);
  const int dh = accept(kA, 0x201);
  auto data_ind = [&] { jv(true, BTA_JV_RFCOMM_DATA_IND_EVT, [](tBTA_JV &e) { e.data_ind.handle = 0x201; }); };
  auto got = [&] { return std::string(r_.to_fw[dh].begin(), r_.to_fw[dh].end()); };
  r_.port_queue = {peer_buf("abcde"), peer_buf("fghij")};
  // Room for 3 of the 5 bytes: "abc" goes out and "de" is held. The port's flow goes off and the
  // service asks to be told when there is room.
  r_.room[dh] = 3;
  data_ind();
  EXPECT_EQ(got(), "abc");
  EXPECT_EQ(r_.take(), (V{"port_flow 553 0", "notify_writable 100"}));
  EXPECT_EQ(chans()[0].held, 2);
  EXPECT_EQ(r_.port_queue.size(), 1u) << "not read while bytes are held";
  data_ind();  // one already on its way
  EXPECT_EQ(got(), "abc");
  EXPECT_EQ(r_.port_queue.size(), 1u);

  r_.room[dh] = 1;
  // One byte of room takes "d" and leaves "e", so the service has to ask for the notification
  // again, or "e" would never leave.
  btapp_bts_on_writable(dh);
  EXPECT_EQ(got(), "abcd");
  EXPECT_EQ(r_.take(), V{"notify_writable 100"});
  // Without an entry the channel takes everything. The last held byte goes and the port's flow
  // comes back on, but the second buffer waits for the next data event.
  r_.room.erase(dh);
  btapp_bts_on_writable(dh);
  EXPECT_EQ(r_.take(), V{"port_flow 553 1"});
  EXPECT_EQ(chans()[0].held, 0);
  btapp_bts_on_writable(dh);  // a late call finds nothing to do
  EXPECT_TRUE(r_.take().empty());
  data_ind();  // the port reports what it kept once flow is on
  EXPECT_EQ(got(), "abcdefghij");
  EXPECT_TRUE(r_.port_queue.empty());

  // A channel that fails drops the buffer (its end follows); one that ends while bytes are
  // held forgets them, and a late writable call does nothing.
  r_.room[dh] = -1;
  r_.port_queue = {peer_buf("xy")};
  data_ind();
  EXPECT_EQ(got(), "abcdefghij");
  // On a failed send the service neither stops the port nor asks for a notification. The dropped
  // buffer still has to be freed, which the pool check at teardown covers.
  EXPECT_TRUE(r_.take().empty());
  r_.room[dh] = 0;
  r_.port_queue = {peer_buf("zz")};
  data_ind();
  EXPECT_EQ(chans()[0].held, 2);
  uint8_t p[VEXIF_DATA_EVT_LEN];
  vexif_build_data_evt(p, 0, dh);
  // The end of the data channel arrives with "zz" held. The held count must drop to 0, so that the
  // writable call below has nothing to send to a channel that is gone.
  vexif_bts_api_ctrl_cb(kA, VEXIF_DATA_CH_DISC_IND, p, sizeof(p));
  EXPECT_EQ(chans()[0].held, 0);
  r_.take();
  btapp_bts_on_writable(dh);
  EXPECT_TRUE(r_.take().empty());
  EXPECT_EQ(got(), "abcdefghij");
}

}  // namespace
