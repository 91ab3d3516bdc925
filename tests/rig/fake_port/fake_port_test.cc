/*
 * Checks the fake port itself by using it from both ends: as a layer, through port_api(), and as
 * the peer, through the fake's own methods. User's callbacks write what they are told into one
 * shared log, and the tests compare that log with the exact order of events and management calls.
 * The cases cover server and client lifetimes, split reads and partial writes, scripted
 * conversations, buffer ownership, and the return of the real operation table.
 */
#include "fake_port.h"

#include <gtest/gtest.h>

#include "gki.h"

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x55, 0x02};

// A small user of the port API, called the way a layer above RFCOMM calls it.
struct User {
  // Static because the port callbacks are plain functions; SetUp clears both fields so tests don't
  // see each other's state.
  static inline std::vector<std::string> log;
  static inline UINT16 echo_handle = 0;
  static void mgmt(UINT32 code, UINT16 h) { log.push_back("mgmt " + std::to_string(h) + " " + std::to_string(code)); }
  static void ev(UINT32 e, UINT16 h) {
    char s[48];
    std::snprintf(s, sizeof(s), "ev %u 0x%05X", h, e);
    log.push_back(s);
    // Runs inside peer_send, so the echo is already written when play() reaches the expect that
    // follows a send.
    if ((e & PORT_EV_RX_DATA) && h == echo_handle) {
      // Echoes what it reads, one byte more each time (the peer expects it).
      char b[64];
      UINT16 n = 0;
      // The '!' needs a byte after those read, so a test that echoes should send at most 63 bytes
      // at a time.
      port_api().ReadData(h, b, sizeof(b), &n);
      b[n] = '!';
      UINT16 w = 0;
      port_api().WriteData(h, b, static_cast<UINT16>(n + 1), &w);
    }
  }
};

class FakePortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sets up the GKI buffers that Read allocates from.
    GKI_init();
    User::log.clear();
    User::echo_handle = 0;
  }
  UINT16 server(UINT8 scn) {
    UINT16 h = 0;
    EXPECT_EQ(port_api().CreateConnection(0x1101, scn, TRUE, 300, PORT_BD_ANY, &h, User::mgmt), PORT_SUCCESS);
    port_api().SetEventCallback(h, User::ev);
    // Without a mask the fake filters out every event, so the log would hold management calls
    // alone.
    port_api().SetEventMask(h, PORT_MASK_ALL);
    return h;
  }
  // A member, so each test gets a new fake, installed before SetUp runs, with handles starting
  // again at 1.
  kit::FakePort fake;
};

TEST_F(FakePortTest, ServerConnectsReadsSplitWritesPartlyAndListensAgainAfterTheClose) {
  const UINT16 h = server(8);
  EXPECT_EQ(fake.take_calls(), (std::vector<std::string>{"create uuid=0x1101 scn=8 server=1 mtu=300 handle=1",
                                                         "event_callback handle=1",
                                                         "event_mask handle=1 mask=0x0003FFFF"}));
  EXPECT_EQ(fake.server_on(8), h);
  char buf[16];
  UINT16 n = 0;
  EXPECT_EQ(port_api().ReadData(h, buf, sizeof(buf), &n), PORT_NOT_OPEN);

  fake.peer_connect(h, kPeer);
  BD_ADDR a{};
  EXPECT_EQ(port_api().CheckConnection(h, a, nullptr), PORT_SUCCESS);
  EXPECT_EQ(0, memcmp(a, kPeer, BD_ADDR_LEN));

  fake.split_reads(3);
  fake.peer_send(h, {1, 2, 3, 4, 5});
  std::vector<uint8_t> got;
  // With the limit of 3 the five bytes arrive as 3, then 2, then a successful read of 0 that ends
  // the loop.
  do {
    ASSERT_EQ(port_api().ReadData(h, buf, sizeof(buf), &n), PORT_SUCCESS);
    got.insert(got.end(), buf, buf + n);
  } while (n > 0);
  EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3, 4, 5}));

  // The first write gets 4 of its 6 bytes in and the second none; flow_on lets the last 2 through.
  fake.write_room(h, 4);
  char out[6] = {10, 11, 12, 13, 14, 15};
  EXPECT_EQ(port_api().WriteData(h, out, 6, &n), PORT_SUCCESS);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(port_api().WriteData(h, out + 4, 2, &n), PORT_SUCCESS);
  EXPECT_EQ(n, 0);
  fake.flow_on(h);
  EXPECT_EQ(port_api().WriteData(h, out + 4, 2, &n), PORT_SUCCESS);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(fake.take_written(h), (std::vector<uint8_t>{10, 11, 12, 13, 14, 15}));

  fake.peer_close(h);
  // In order: CONNECTED and its PORT_SUCCESS, RX_DATA, FLOW_CHANGE with FLOW_ON, then
  // CONNECT_FAILED and PORT_CLOSED (19). The writes add no lines, because events_in_write is off.
  EXPECT_EQ(User::log, (std::vector<std::string>{"ev 1 0x00200", "mgmt 1 0", "ev 1 0x00001", "ev 1 0x30000",
                                                 "ev 1 0x08000", "mgmt 1 19"}));
  EXPECT_TRUE(fake.exists(h));
  EXPECT_FALSE(fake.connected(h));
  fake.peer_connect(h, kPeer);  // the same callbacks and mask serve the next client
  EXPECT_EQ(User::log.back(), "mgmt 1 0");
  EXPECT_EQ(port_api().RemoveServer(h), PORT_SUCCESS);
  EXPECT_FALSE(fake.exists(h));
  EXPECT_EQ(port_api().WriteData(h, out, 1, &n), PORT_BAD_HANDLE);
}

TEST_F(FakePortTest, ClientFailureRefusalAndACloseTheLayerStarted) {
  UINT16 h = 0;
  fake.refuse_next_create(PORT_NO_RESOURCES);
  EXPECT_EQ(port_api().CreateConnection(0x1101, 3, FALSE, 300, kPeer, &h, User::mgmt), PORT_NO_RESOURCES);
  EXPECT_EQ(h, 0);
  ASSERT_EQ(port_api().CreateConnection(0x1101, 3, FALSE, 300, kPeer, &h, User::mgmt), PORT_SUCCESS);
  port_api().SetEventCallback(h, User::ev);
  port_api().SetEventMask(h, PORT_EV_CONNECT_FAILED);  // CONNECTED is masked off
  fake.connect_failed(h);
  EXPECT_FALSE(fake.exists(h));

  // The failed port is gone, so this one gets handle 1 again and the whole log below speaks of
  // port 1.
  ASSERT_EQ(port_api().CreateConnection(0x1101, 3, FALSE, 300, kPeer, &h, User::mgmt), PORT_SUCCESS);
  port_api().SetEventCallback(h, User::ev);
  port_api().SetEventMask(h, PORT_MASK_ALL);
  fake.peer_connect(h, kPeer);
  EXPECT_EQ(port_api().RemoveConnection(h), PORT_SUCCESS);
  EXPECT_TRUE(fake.exists(h));  // the close is reported later
  fake.finish_close(h);
  EXPECT_FALSE(fake.exists(h));
  // The first pair is the failed connect, with PORT_START_FAILED (12). The second client connects,
  // sees 0x08080 (CONNECT_FAILED with LINE_ERROR) from its own RemoveConnection, and gets the last
  // two lines from finish_close.
  EXPECT_EQ(User::log, (std::vector<std::string>{"ev 1 0x08000", "mgmt 1 12", "ev 1 0x00200", "mgmt 1 0",
                                                 "ev 1 0x08080", "ev 1 0x08000", "mgmt 1 19"}));
}

TEST_F(FakePortTest, ScriptPlaysTheConversationAndStopsAtAMismatch) {
  const UINT16 h = server(2);
  User::echo_handle = h;
  // The echo appends '!', so the first expect matches and the last, which wants '?', must fail.
  fake.script({kit::FakePort::connect(h), kit::FakePort::send(h, {'a', 'b'}), kit::FakePort::expect(h, {'a', 'b', '!'}),
               kit::FakePort::send(h, {'c'}), kit::FakePort::expect(h, {'c', '?'})});
  EXPECT_FALSE(fake.play());
  EXPECT_NE(fake.script_error(), "");
  EXPECT_EQ(fake.take_written(h), (std::vector<uint8_t>{'c', '!'}));  // what did not match stays

  // Needs no connect step: the mismatch stopped the script but left the connection open.
  fake.script({kit::FakePort::send(h, {'d'}), kit::FakePort::expect(h, {'d', '!'}), kit::FakePort::close(h)});
  EXPECT_TRUE(fake.play());
  EXPECT_EQ(fake.script_error(), "");
  EXPECT_FALSE(fake.connected(h));
}

TEST_F(FakePortTest, BuffersReadAndWrittenHaveOneOwnerAndTheRealTableComesBack) {
  const UINT16 h = server(4);
  fake.peer_connect(h, kPeer);
  fake.peer_send(h, {7, 8, 9});
  BT_HDR *b = nullptr;
  ASSERT_EQ(port_api().Read(h, &b), PORT_SUCCESS);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->len, 3);
  EXPECT_EQ(b->data[b->offset + 2], 9);
  EXPECT_EQ(port_api().Write(h, b), PORT_SUCCESS);  // the fake frees it
  EXPECT_EQ(fake.take_written(h), (std::vector<uint8_t>{7, 8, 9}));
  // While the fake lives, port_api() gives its table and not the real one.
  EXPECT_NE(&port_api(), &kPortApiOps);
}

TEST_F(FakePortTest, AServerClosedByTheLayerListensAgainAndWhatARemovedPortWroteIsKept) {
  const UINT16 h = server(6);
  fake.peer_connect(h, kPeer);
  EXPECT_EQ(port_api().RemoveConnection(h), PORT_SUCCESS);
  fake.finish_close(h);
  EXPECT_TRUE(fake.exists(h));
  EXPECT_FALSE(fake.connected(h));
  // Connecting again shows that the server was really listening, not just still present.
  fake.peer_connect(h, kPeer);
  char b[2] = {1, 2};
  UINT16 n = 0;
  port_api().WriteData(h, b, 2, &n);
  port_api().RemoveServer(h);
  EXPECT_EQ(fake.take_written(h), (std::vector<uint8_t>{1, 2}));
  // The first take emptied the kept bytes, so they are not handed out twice.
  EXPECT_EQ(fake.take_written(h), std::vector<uint8_t>{});
}

TEST(FakePortRestore, TheDestructorPutsTheRealPortApiBack) {
  { kit::FakePort fake; }
  // The fake went out of scope just above, so its destructor has already run.
  EXPECT_EQ(&port_api(), &kPortApiOps);
  EXPECT_EQ(port_api().WriteData, PORT_WriteData);
}

}  // namespace
