// The port data path over the real RFCOMM layer and the scripted peer: coalescing and
// queue limits on the way out, the may-write state, credits and TS 07.10 flow on the way
// in, partial reads, the user switching reception off, purging, and PORT_FlowControl
// from another thread.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "port_fixture.h"

namespace rfc_test {
namespace {

class PortData : public PortTest {
 public:
  // Everything queued for reading, as PORT_ReadData returns it.
  Bytes read_all(UINT16 h) {
    Bytes out;
    on_btu([&] {
      char b[4096];
      UINT16 n = 0;
      do {
        ASSERT_EQ(PORT_ReadData(h, b, sizeof(b), &n), PORT_SUCCESS);
        out.insert(out.end(), b, b + n);
      } while (n > 0);
    });
    return out;
  }
  int write(UINT16 h, const Bytes &b, UINT16 *written) {
    int rc = -1;
    on_btu([&] { rc = PORT_WriteData(h, reinterpret_cast<char *>(const_cast<UINT8 *>(b.data())), static_cast<UINT16>(b.size()), written); });
    return rc;
  }
  static BT_HDR *user_buf(UINT16 len) {
    BT_HDR *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + 20 + len)));
    p->offset = 20;
    p->len = len;
    p->event = 0;
    p->layer_specific = 0;
    memset(p->data + 20, 0x55, len);
    return p;
  }
};

TEST_F(PortData, SmallWritesJoinTheLastOwnBufferAndLeaveAfterMsc) {
  std::vector<UINT16> lens;
  const UINT16 h = open_client(1, 0x1101, 0, 0xE0, 1685, 7, [&](UINT16 h) {
    // Before the connection is up everything waits.
    for (int i = 0; i < 10; ++i) {
      UINT16 n = 0;
      EXPECT_EQ(write(h, pattern(10, static_cast<UINT8>(i * 10)), &n), PORT_SUCCESS);
      EXPECT_EQ(n, 10);
    }
    EXPECT_EQ(port(h)->tx.queue.count, 1);
    EXPECT_EQ(port(h)->tx.queue_size, 100u);
    // A PORT_Write buffer at the tail is the caller's: bytes never go into it.
    on_btu([&] { EXPECT_EQ(PORT_Write(h, user_buf(4)), PORT_SUCCESS); });
    UINT16 n = 0;
    EXPECT_EQ(write(h, pattern(6, 100), &n), PORT_SUCCESS);
    EXPECT_EQ(port(h)->tx.queue.count, 3);
    EXPECT_EQ(port(h)->tx.queue_size, 110u);
  });
  // The queue left when both MSCs crossed: 100 bytes, the caller's 4, then 6.
  for (const Bytes &f : sent()) {
    if (f.size() > 2 && (f[0] >> 2) == 2 && (f[1] & 0xEF) == 0xEF) lens.push_back(f[2] >> 1);
  }
  EXPECT_EQ(lens, (std::vector<UINT16>{100, 4, 6}));
  EXPECT_EQ(port(h)->tx.queue.count, 0);
  Strings got = heard();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(),
            "ev 2 TX_EMPTY|CTS_CHANGE|DSR_CHANGE|DCD_CHANGE|CONNECTED|CTS_ON|DSR_ON|DCD_ON|TX_DATA|FLOW_CHANGE|FLOW_ON");
}

// The peer's modem status command may come before its answer to ours: data written before
// the command waits until the answer, and data written between the two must wait behind it,
// not go first.
TEST_F(PortData, DataWrittenBetweenThePeersMscAndItsAnswerKeepsItsOrder) {
  const UINT16 h = create(1, FALSE, 0x1101, 0);
  session_up(port(h)->p_mcb);
  const UINT8 dlci = port(h)->dlci;
  peer(peer_.mx(Peer::pn(dlci, false, 0xE0, 1685, 7)));
  peer(peer_.ua(dlci));
  UINT16 n = 0;
  // Writes too large to join one buffer.
  EXPECT_EQ(write(h, pattern(1000, 1), &n), PORT_SUCCESS);
  peer(peer_.mx(Peer::msc(dlci, true, 0x8D)));  // the peer's command first
  EXPECT_EQ(write(h, pattern(1000, 2), &n), PORT_SUCCESS);
  peer(peer_.mx(Peer::msc(dlci, false, 0x8D)));  // then its answer to ours
  EXPECT_EQ(write(h, pattern(1000, 3), &n), PORT_SUCCESS);
  std::vector<Bytes> payloads;
  for (const Bytes &f : sent()) {
    if (f.size() < 4 || (f[0] >> 2) != dlci || (f[1] & 0xEF) != 0xEF) continue;
    // One length octet when its EA bit is set, else two; a credit octet follows when P/F is set.
    const size_t len = (f[2] & 1) ? (f[2] >> 1) : ((f[2] >> 1) | (f[3] << 7));
    const size_t at = ((f[2] & 1) ? 3 : 4) + ((f[1] & 0x10) ? 1 : 0);
    if (len > 0 && at + len <= f.size())
      payloads.emplace_back(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + len));
  }
  Bytes got;
  for (const Bytes &p : payloads) got.insert(got.end(), p.begin(), p.end());
  Bytes want = pattern(1000, 1);
  for (const Bytes &b : {pattern(1000, 2), pattern(1000, 3)}) want.insert(want.end(), b.begin(), b.end());
  EXPECT_EQ(payloads.size(), 3u);
  EXPECT_TRUE(got == want) << "the data left out of order";
}

TEST_F(PortData, BlockedPeerStopsTheWriterAboveTheHighMark) {
  // The peer grants no credits in PN: sending waits.
  const UINT16 h = open_client(1, 0x1101, 0, 0xE0, 1685, 0);
  sent();
  heard();
  UINT16 n = 0;
  EXPECT_EQ(write(h, pattern(20000), &n), PORT_SUCCESS);
  EXPECT_EQ(n, 10 * 1685);  // the 11th chunk would start above 16,720 bytes
  EXPECT_EQ(port(h)->tx.queue.count, 10);
  EXPECT_EQ(heard(), (Strings{"ev 2 FLOW_CHANGE"}));
  EXPECT_TRUE(sent().empty());
  // Credits come: the queue drains and writing may go on.
  data(2, {}, 20);
  EXPECT_EQ(sent().size(), 10u);
  EXPECT_EQ(heard(), (Strings{"ev 2 TX_EMPTY|TX_DATA|FLOW_CHANGE|FLOW_ON"}));
  EXPECT_EQ(port(h)->credit_tx, 10);
}

TEST_F(PortData, WriteQueueRefusesAboveFifteenBuffers) {
  const UINT16 h = create(1, FALSE);
  for (int i = 0; i < 16; ++i) on_btu([&] { EXPECT_EQ(PORT_Write(h, user_buf(10)), PORT_SUCCESS); });
  EXPECT_EQ(port(h)->tx.queue.count, 16);
  EXPECT_EQ(heard(), (Strings{"ev 2 FLOW_CHANGE"}));
  // The 17th finds more than 15 queued: dropped, reported, still 0 to the caller.
  on_btu([&] { EXPECT_EQ(PORT_Write(h, user_buf(10)), PORT_SUCCESS); });
  EXPECT_EQ(port(h)->tx.queue.count, 16);
  EXPECT_EQ(heard(), (Strings{"ev 2 LINE_ERROR"}));
  // A line error pending refuses (and frees) what comes next.
  port(h)->line_status = PORT_ERR_OVERRUN;
  on_btu([&] { EXPECT_EQ(PORT_Write(h, user_buf(10)), PORT_LINE_ERROR); });
  on_btu([&] { EXPECT_EQ(PORT_Write(31, user_buf(10)), PORT_BAD_HANDLE); });
}

// A caller's buffer filled to its end leaves no room for the FCS: refused and freed, never
// written one byte past (which once broke the pool's free list).
TEST_F(PortData, WriteBufferWithoutRoomForTheFcs) {
  const UINT16 h = open_client(1);
  sent();
  for (UINT16 len : {631, 632}) {
    SCOPED_TRACE(len);
    auto *p = static_cast<BT_HDR *>(GKI_getbuf(660));
    ASSERT_EQ(GKI_get_buf_size(p), 660);
    p->offset = 20;
    p->len = len;
    p->event = 0;
    p->layer_specific = 0;
    on_btu([&] { EXPECT_EQ(PORT_Write(h, p), PORT_SUCCESS); });
    EXPECT_EQ(sent().size(), len == 631 ? 1u : 0u);
  }
}

TEST_F(PortData, CreditsAtMtu127) {
  const UINT16 h = open_server(1, 0xF0, 127, 7, 127);
  // Our PN answer granted 7 (credit_rx_max 10, capped by the 3-bit k).
  EXPECT_EQ(port(h)->credit_rx, 7);
  sent();
  heard();
  for (int i = 0; i < 3; ++i) data(2, pattern(100, static_cast<UINT8>(i)));
  EXPECT_EQ(heard(), (Strings{"ev 2 RX_DATA", "ev 2 RX_DATA", "ev 2 RX_DATA"}));
  for (int i = 0; i < 3; ++i) {
    BT_HDR *p = nullptr;
    on_btu([&] { EXPECT_EQ(PORT_Read(h, &p), PORT_SUCCESS); });
    ASSERT_NE(p, nullptr);
    GKI_freebuf(p);
    // Down to the low mark (4) one credit frame tops the peer up to 10.
    EXPECT_EQ(hxs(sent()), i < 2 ? Strings{} : Strings{hx(Peer::frame(2, 0, 0xFF, {}, 6))});
  }
  EXPECT_EQ(port(h)->credit_rx, 10);
  // A peer sending past its credits: 15 frames wait unread, the next is dropped and
  // answered with an overrun RLS.
  for (int i = 0; i < 15; ++i) data(2, pattern(20));
  EXPECT_TRUE(sent().empty());
  data(2, pattern(20));
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 0, 0xEF, Peer::rls(2, true, 0x03)))}));
  EXPECT_EQ(port(h)->rx.queue.count, 15);
  BT_HDR *p = nullptr;
  on_btu([&] { EXPECT_EQ(PORT_Read(31, &p), PORT_BAD_HANDLE); });
  EXPECT_EQ(p, nullptr);
}

TEST_F(PortData, PartialReadsCountOnlyWholeFramesForCredits) {
  const UINT16 h = open_server(1);
  sent();
  data(2, {1, 2, 3, 4, 5});
  const UINT16 before = port(h)->credit_rx;
  char b[10];
  UINT16 n = 0;
  on_btu([&] { EXPECT_EQ(PORT_ReadData(h, b, 1, &n), PORT_SUCCESS); });
  EXPECT_EQ(n, 1);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(port(h)->rx.queue_size, 4u);
  EXPECT_EQ(port(h)->credit_rx, before);
  UINT16 q = 0;
  on_btu([&] { PORT_GetRxQueueCnt(h, &q); });
  EXPECT_EQ(q, 4);
  on_btu([&] { EXPECT_EQ(PORT_ReadData(h, b, 10, &n), PORT_SUCCESS); });
  EXPECT_EQ(n, 4);
  EXPECT_EQ(Bytes(b, b + 4), (Bytes{2, 3, 4, 5}));
  EXPECT_EQ(port(h)->credit_rx, before - 1);
  // Nothing left: 0 bytes; an empty PORT_Read gives NULL.
  on_btu([&] { EXPECT_EQ(PORT_ReadData(h, b, 10, &n), PORT_SUCCESS); });
  EXPECT_EQ(n, 0);
  BT_HDR *p = reinterpret_cast<BT_HDR *>(1);
  on_btu([&] { EXPECT_EQ(PORT_Read(h, &p), PORT_SUCCESS); });
  EXPECT_EQ(p, nullptr);
  // A one-byte frame into a one-byte buffer: the trace of that byte stays inside it.
  data(2, {0x7E});
  auto one = std::make_unique<char[]>(1);
  on_btu([&] { EXPECT_EQ(PORT_ReadData(h, one.get(), 1, &n), PORT_SUCCESS); });
  EXPECT_EQ(n, 1);
  EXPECT_EQ(one[0], 0x7E);
}

TEST_F(PortData, ReceptionSwitchedOffHoldsTheEvents) {
  struct Case {
    const char *name;
    UINT8 cl;
    Strings off_frames, on_frames;
  };
  const Case cases[] = {
      {"credit flow", 0xF0, {}, {}},
      {"TS 07.10 flow", 0x00, {hx(Peer::frame(0, 0, 0xEF, Peer::msc(2, true, 0x8F)))},
       {hx(Peer::frame(0, 0, 0xEF, Peer::msc(2, true, 0x8D)))}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const UINT16 h = open_server(1, c.cl);
    sent();
    heard();
    tPORT_STATE st{};
    on_btu([&] {
      PORT_GetState(h, &st);
      st.rx_char1 = 'x';
      PORT_SetState(h, &st);
      EXPECT_EQ(PORT_FlowControl(h, FALSE), PORT_SUCCESS);
    });
    EXPECT_EQ(hxs(sent()), c.off_frames);
    data(2, {'a', 'b'});
    data(2, {'x'});
    EXPECT_TRUE(heard().empty());
    on_btu([&] { EXPECT_EQ(PORT_FlowControl(h, TRUE), PORT_SUCCESS); });
    EXPECT_EQ(hxs(sent()), c.on_frames);
    EXPECT_EQ(heard(), (Strings{"ev " + std::to_string(h) + " RX_DATA|RX_FLAG"}));
    EXPECT_EQ(read_all(h), (Bytes{'a', 'b', 'x'}));
    reset_all();
  }
}

// TS 07.10 flow: FC goes to the peer above 16,720 bytes or 10 frames and is cleared at
// 6,687 bytes and 3 frames or fewer.
TEST_F(PortData, Ts0710FlowMarks) {
  struct Case {
    size_t frame_len;
    int frames_to_fc;   // the frame whose arrival sends FC
    int reads_to_clear; // frames read before FC is cleared
  };
  const Case cases[] = {{10, 11, 8}, {1685, 10, 7}};
  const Bytes fc_on = Peer::frame(0, 1, 0xEF, Peer::msc(2, true, 0x8F));
  const Bytes fc_off = Peer::frame(0, 1, 0xEF, Peer::msc(2, true, 0x8D));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.frame_len);
    const UINT16 h = open_client(1, 0x1101, 0, 0x00, 1685, 0);
    EXPECT_EQ(mcb()->flow, PORT_FC_TS710);
    sent();
    for (int i = 1; i <= c.frames_to_fc; ++i) {
      data(2, pattern(c.frame_len));
      EXPECT_EQ(hxs(sent()), i < c.frames_to_fc ? Strings{} : Strings{hx(fc_on)}) << i;
    }
    EXPECT_TRUE(port(h)->rx.peer_fc);
    peer(peer_.mx(Peer::msc(2, false, 0x8F)));
    for (int i = 1; i <= c.reads_to_clear; ++i) {
      BT_HDR *p = nullptr;
      on_btu([&] { PORT_Read(h, &p); });
      GKI_freebuf(p);
      EXPECT_EQ(hxs(sent()), i < c.reads_to_clear ? Strings{} : Strings{hx(fc_off)}) << i;
    }
    EXPECT_FALSE(port(h)->rx.peer_fc);
    reset_all();
  }
}

TEST_F(PortData, DataCallbackTakesFramesInPlace) {
  static std::vector<Bytes> got;
  got.clear();
  const UINT16 h = open_server(1, 0xF0, 127, 7, 127);
  on_btu([&] {
    PORT_SetDataCallback(h, [](UINT16, void *p, UINT16 len) {
      got.emplace_back(static_cast<UINT8 *>(p), static_cast<UINT8 *>(p) + len);
      return 0;
    });
  });
  sent();
  heard();
  for (int i = 0; i < 3; ++i) data(2, {static_cast<UINT8>(i)});
  EXPECT_EQ(got, (std::vector<Bytes>{{0}, {1}, {2}}));
  EXPECT_TRUE(heard().empty());
  EXPECT_EQ(port(h)->rx.queue.count, 0);
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(2, 0, 0xFF, {}, 6))}));
}

TEST_F(PortData, PurgeBothQueues) {
  const UINT16 h = open_server(1, 0xF0, 127, 0, 127);  // no credits to send with
  sent();
  for (int i = 0; i < 3; ++i) data(2, pattern(10));
  UINT16 n = 0;
  write(h, pattern(50), &n);
  heard();
  on_btu([&] { EXPECT_EQ(PORT_Purge(h, PORT_PURGE_RXCLEAR | PORT_PURGE_TXCLEAR), PORT_SUCCESS); });
  EXPECT_EQ(port(h)->rx.queue.count, 0);
  EXPECT_EQ(port(h)->rx.queue_size, 0u);
  EXPECT_EQ(port(h)->tx.queue.count, 0);
  EXPECT_EQ(heard(), (Strings{"ev 2 TX_EMPTY"}));
  // Three frames freed: credit_rx 7 - 3 = 4, the low mark, so the peer is topped up.
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(2, 0, 0xFF, {}, 6))}));
}

// Another thread switches reception off and on while frames arrive and are read: each
// request runs on the BTU task, and every byte arrives once, in order.
TEST_F(PortData, FlowControlFromAnotherThreadWhileDataFlows) {
  const UINT16 h = open_server(1, 0xF0, 127, 7, 127);
  sent();
  std::thread t([h] {
    for (int i = 0; i < 400; ++i) EXPECT_EQ(PORT_FlowControl(h, (i & 1) != 0), PORT_SUCCESS);
  });
  Bytes want, got;
  for (int i = 0; i < 60; ++i) {
    Bytes b = pattern(1 + i % 100, static_cast<UINT8>(i));
    want.insert(want.end(), b.begin(), b.end());
    data(2, b);
    Bytes r = read_all(h);
    got.insert(got.end(), r.begin(), r.end());
  }
  t.join();
  settle();
  Bytes r = read_all(h);
  got.insert(got.end(), r.begin(), r.end());
  EXPECT_EQ(got, want);
  EXPECT_FALSE(port(h)->rx.user_fc);  // the last request switched it on
  // Requests waiting together make one message; the last one counts.
  const UINT16 free_before = GKI_poolfreecount(0);
  std::thread([h] {
    EXPECT_EQ(PORT_FlowControl(h, TRUE), PORT_SUCCESS);
    EXPECT_EQ(PORT_FlowControl(h, FALSE), PORT_SUCCESS);
  }).join();
  EXPECT_EQ(GKI_poolfreecount(0), free_before - 1);
  settle();
  EXPECT_TRUE(port(h)->rx.user_fc);
  // A request for a port that closed before it ran is dropped.
  std::thread([h] { EXPECT_EQ(PORT_FlowControl(h, TRUE), PORT_SUCCESS); }).join();
  on_btu([&] { port(h)->state = PORT_STATE_CLOSED; });
  port(h)->state = PORT_STATE_OPENED;
  EXPECT_TRUE(port(h)->rx.user_fc);
  std::thread([] { EXPECT_EQ(PORT_FlowControl(31, FALSE), PORT_BAD_HANDLE); }).join();
  std::thread([] { EXPECT_EQ(PORT_FlowControl(20, FALSE), PORT_NOT_OPEN); }).join();
  sent();
  heard();
}

}  // namespace
}  // namespace rfc_test
