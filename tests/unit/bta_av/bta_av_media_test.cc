// The media path of a started stream, a second stream's copies, roles around a start, the
// remote-control check of the stream timer, and reconfiguration.
#include <gtest/gtest.h>

#include "bta_av_fixture.h"

namespace av_test {
namespace {

constexpr UINT16 kPktSize = 200;

// The calls that show the media and reconfiguration course: AVDTP, the call-outs, the
// application's events and role switches.
V course(const V &calls) {
  // Calls are matched by prefix and events by "_EVT" anywhere in the text. Anything else, such as
  // A2D_FindService or AVRC_Close, is dropped, so tests that look for those read rig_.take()
  // directly.
  static const char *const kKeep[] = {"AVDT_", "co ", "BTM_"};
  V out;
  for (const std::string &c : calls) {
    bool keep = c.find("_EVT") != std::string::npos;
    for (const char *k : kKeep) keep = keep || c.rfind(k, 0) == 0;
    if (keep) out.push_back(c);
  }
  return out;
}

class AvMediaTest : public AvTest {
 protected:
  // A packet as the encoder hands it out: the time stamp rides in layer_specific for the fake.
  BT_HDR *pkt(UINT32 ts, UINT16 len = 60) {
    auto *p = static_cast<BT_HDR *>(GKI_getbuf(kPktSize));
    EXPECT_NE(p, nullptr);
    std::memset(p, 0, kPktSize);
    // The offset leaves room in front of the payload for the four-byte time stamp that a queued
    // packet carries at the start of its data area.
    p->offset = 24;
    p->len = len;
    // Only the low 16 bits of the stamp survive here and the low 8 in the first payload byte, so
    // tests that compare them need small values.
    p->layer_specific = static_cast<UINT16>(ts);
    p->data[p->offset] = static_cast<UINT8>(ts);
    return p;
  }
  // A packet waiting in block i's queue, its time stamp stored in the data area.
  void queue_pkt(int i, UINT32 ts) {
    BT_HDR *p = pkt(ts);
    // Storing the stamp in the data area matches what the data path itself leaves when it queues a
    // fresh packet, as DataPathOverL2capAndQueue checks.
    std::memcpy(p->data, &ts, sizeof(ts));
    rig_.on_btu([&] { GKI_enqueue(&scb(i)->q_info.a2d, p); });
  }
  UINT16 queued(int i) { return scb(i)->q_info.a2d.count; }
  // Block 0 opened and started by this side; the call list emptied.
  void started() {
    // The order matters: the stream must be open before the start, and the confirmation must
    // follow the request. The two assertions at the end pin the state that the data path tests
    // build on.
    ready();
    open_stream();
    BTA_AvStart();
    ASSERT_TRUE(rig_.settle());
    tAVDT_CTRL d{};
    stream(0, AVDT_START_CFM_EVT, &d);
    ASSERT_TRUE(rig_.settle());
    ASSERT_EQ(scb()->co_started, 1);
    ASSERT_EQ(scb()->q_tag, BTA_AV_Q_TAG_STREAM);
    rig_.take();
  }
  void data_ready() {
    bta_av_ci_src_data_ready(BTA_AV_CHNL_AUDIO);
    ASSERT_TRUE(rig_.settle());
  }
  // Block i (registered) opened to addr as initiator.
  void open_on(int i, const BD_ADDR addr) {
    // Handles follow the block index: block 0 is 0x41, block 1 is 0x42.
    BTA_AvOpen(addr, static_cast<tBTA_AV_HNDL>(0x41 + i), FALSE, 0);
    ASSERT_TRUE(rig_.settle());
    bta_rig::av->sdp(true);
    ASSERT_TRUE(rig_.settle());
    tAVDT_CTRL up{};
    stream(i, AVDT_CONNECT_IND_EVT, &up, addr);
    discover(i, {{0, 1, 0, AVDT_TSEP_SNK}});
    getcap(i, {6, 0, 0, 0xFF, 0xFF, 2, 250});
    // The fixture's opened() reports kPeer, so the confirmation is built here to carry this
    // block's own peer address.
    tAVDT_CTRL o{};
    o.open_cfm.peer_mtu = 895;
    stream(i, AVDT_OPEN_CFM_EVT, &o, addr);
    ASSERT_TRUE(rig_.settle());
    ASSERT_EQ(scb(i)->state, BTA_AV_OPEN_SST);
  }
  // Two streams to two peers, both started; the call list emptied.
  void two_started() {
    // Restarting the fake's handles on each round lets a test recognise block 0's writes by
    // "AVDT_WriteReq 1 ".
    av_.next_avdt_handle = 1;
    enable();
    reg();
    reg("Audio Source 2");
    open_on(0, kPeer);
    open_on(1, kPeer2);
    BTA_AvStart();
    ASSERT_TRUE(rig_.settle());
    tAVDT_CTRL d{};
    stream(0, AVDT_START_CFM_EVT, &d, kPeer);
    stream(1, AVDT_START_CFM_EVT, &d, kPeer2);
    ASSERT_TRUE(rig_.settle());
    ASSERT_NE(scb(0)->co_started, 0);
    ASSERT_NE(scb(1)->co_started, 0);
    rig_.take();
  }
};

TEST_F(AvMediaTest, DataPathOverL2capAndQueue) {
  struct Row {
    const char *what;
    // The rows straddle the limit: with 4 held a packet is still written, with 5 it is kept back.
    UINT16 l2c_held;
    int in_queue;   // packets waiting before the call, time stamps 100, 101, ...
    bool encoder;   // the call-out has a packet (time stamp 7)
    V want;
    UINT16 queue_after;
    UINT8 cong_after;
  };
  // Waiting packets go before new ones, and the encoder is asked only when the queue is empty. On
  // a full channel the packet already taken must go somewhere: from a queue of 2 one remains and
  // the packet returns to the head, making 2 again; from a queue of 3 two remain and the packet is
  // dropped, so the count also ends at 2. Only the "co drop" call tells these two apart.
  const Row rows[] = {
      {"room, new packet", 4, 0, true, {"co data type 0", "AVDT_WriteReq 1 ts 7 pt 0x60 len 60"}, 0, 1},
      {"room, queued first", 0, 2, false, {"AVDT_WriteReq 1 ts 100 pt 0x60 len 60"}, 1, 1},
      {"full, new packet to the tail", 5, 0, true, {"co data type 0"}, 1, 0},
      {"full, taken back to the head", 5, 2, false, {}, 2, 0},
      {"full, taken from a queue of 3: dropped", 5, 3, false, {"co drop 0x41"}, 2, 0},
      {"nothing from the encoder", 0, 0, false, {"co data type 0"}, 0, 0},
  };
  for (const Row &r : rows) {
    started();
    for (int k = 0; k < r.in_queue; ++k) queue_pkt(0, 100 + k);
    BT_HDR *fresh = r.encoder ? pkt(7) : nullptr;
    if (fresh != nullptr) av_.co_packets.push_back(fresh);
    av_.l2c_held = r.l2c_held;
    // The fake's list of written buffers would otherwise still hold the previous row's pointer.
    av_.written.clear();
    data_ready();
    EXPECT_EQ(course(rig_.take()), r.want) << r.what;
    EXPECT_EQ(queued(0), r.queue_after) << r.what;
    EXPECT_EQ(scb()->cong, r.cong_after) << r.what;
    // A single stream hands the call-out's packet to AVDTP unchanged.
    if (r.encoder && r.l2c_held < 5) {
      // Comparing pointers rather than contents shows that no copy was made.
      EXPECT_EQ(av_.written, (std::vector<const void *>{fresh}));
    }
    // The encoder's packet is fetched even when the channel is full, so it has to end up in the
    // queue, as the next check shows.
    EXPECT_TRUE(av_.co_packets.empty()) << r.what;
    if (r.encoder && r.l2c_held >= 5) {
      BT_HDR *head = nullptr;
      rig_.on_btu([&] { head = static_cast<BT_HDR *>(GKI_getfirst(&scb()->q_info.a2d)); });
      EXPECT_EQ(head, fresh) << r.what;
      // pkt() zeroes the data area and puts the stamp only in layer_specific, so a 7 found here
      // was written by the data path.
      UINT32 ts = 0;
      std::memcpy(&ts, head->data, sizeof(ts));
      EXPECT_EQ(ts, 7u) << "the time stamp waits with the packet";
    }
    // Room is restored before the stop so that the next row's setup does not start with a full
    // channel.
    av_.l2c_held = 0;
    BTA_AvStop(FALSE);  // frees what is left in the queue
    ASSERT_TRUE(rig_.settle());
    EXPECT_EQ(queued(0), 0) << r.what;
  }
}

// An accepted write sets cong, and until AVDTP confirms it the path returns without asking the
// encoder, so the second packet stays with the fake. The confirmation both clears cong and runs
// the path again; no further data_ready is needed.
TEST_F(AvMediaTest, CongestionHoldsThenWriteConfirmSendsTheNext) {
  started();
  av_.co_packets = {pkt(1), pkt(2)};
  data_ready();
  data_ready();  // congested: nothing asked
  EXPECT_EQ(course(rig_.take()), (V{"co data type 0", "AVDT_WriteReq 1 ts 1 pt 0x60 len 60"}));
  tAVDT_CTRL d{};
  stream(0, AVDT_WRITE_CFM_EVT, &d);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(course(rig_.take()), (V{"co data type 0", "AVDT_WriteReq 1 ts 2 pt 0x60 len 60"}));
}

// A refused write will get no confirmation. If cong were set as after an accepted one, the stream
// would wait for good, so the packet is reported as dropped and cong stays FALSE.
TEST_F(AvMediaTest, RefusedWriteCountsAsADropAndLeavesThePathOpen) {
  started();
  av_.write_result = AVDT_BAD_PARAMS;
  av_.co_packets = {pkt(1), pkt(2)};
  data_ready();
  EXPECT_EQ(course(rig_.take()), (V{"co data type 0", "AVDT_WriteReq 1 ts 1 pt 0x60 len 60", "co drop 0x41"}));
  EXPECT_EQ(scb()->cong, FALSE);
  av_.write_result = AVDT_SUCCESS;
  data_ready();  // no confirmation needed for the next
  EXPECT_EQ(course(rig_.take()), (V{"co data type 0", "AVDT_WriteReq 1 ts 2 pt 0x60 len 60"}));
}

// Each packet of block 0 is also copied for block 1, whose channel is held busy. Eight packets
// against a limit of 6 cost the two oldest copies, stamps 1 and 2, and leave 3 to 8. Block 0 must
// lose nothing because of the slow second stream.
TEST_F(AvMediaTest, SecondStreamCopiesStopAtTheLimitAndEndingFreesThem) {
  struct Row {
    const char *ending;
  };
  const Row rows[] = {{"stop"}, {"close"}, {"deregister"}};
  for (const Row &r : rows) {
    two_started();
    rig_.on_btu([&] { scb(1)->cong = TRUE; });  // block 1's channel is busy: its copies wait
    for (UINT32 ts = 1; ts <= 8; ++ts) {
      av_.co_packets.push_back(pkt(ts));
      rig_.on_btu([&] {
        // No write confirmation is played here, so block 0's congestion is cleared by hand before
        // each packet; otherwise only the first would go out.
        scb(0)->cong = FALSE;
        bta_av_data_path(scb(0), nullptr);
      });
    }
    V calls = course(rig_.take());
    int writes = 0, drops0 = 0, drops1 = 0;
    for (const std::string &c : calls) {
      // The space after the handle keeps a longer number starting with 1 from matching.
      writes += c.rfind("AVDT_WriteReq 1 ", 0) == 0;
      drops0 += c == "co drop 0x41";
      drops1 += c == "co drop 0x42";
    }
    EXPECT_EQ(writes, 8) << r.ending;
    EXPECT_EQ(drops0, 0) << r.ending;
    EXPECT_EQ(drops1, 2) << "copies beyond 6 drop the oldest";
    // Fatal on purpose: the code below dereferences the head of this queue.
    ASSERT_EQ(queued(1), 6);
    // The copy is a buffer of its own with the same header and bytes: the oldest left is 3.
    BT_HDR *first = nullptr;
    rig_.on_btu([&] { first = static_cast<BT_HDR *>(GKI_getfirst(&scb(1)->q_info.a2d)); });
    UINT32 ts = 0;
    std::memcpy(&ts, first->data, sizeof(ts));
    EXPECT_EQ(ts, 3u);
    EXPECT_EQ(first->len, 60);
    // pkt() made the first payload byte equal to the stamp, so a 3 here shows that the payload was
    // copied along with the header and stamp.
    EXPECT_EQ(first->data[first->offset], 3);
    if (std::string(r.ending) == "stop") {
      BTA_AvStop(FALSE);
      ASSERT_TRUE(rig_.settle());
      EXPECT_EQ(queued(1), 0);
    } else if (std::string(r.ending) == "close") {
      tAVDT_CTRL d{};
      // The close confirmation comes without a close request from this side, and the queue must
      // still be emptied on the way to INIT.
      stream(1, AVDT_CLOSE_CFM_EVT, &d, kPeer2);
      ASSERT_TRUE(rig_.settle());
      EXPECT_EQ(scb(1)->state, BTA_AV_INIT_SST);
    } else {
      // After deregistration block 1 is not read again; the pool check alone covers this ending.
      BTA_AvDeregister(0x42);
      ASSERT_TRUE(rig_.settle());
    }
    // The pools (TearDown) show that every copy was freed.
  }
}

// A master always passes. A slave must switch if the master feature is on, whatever the mode, or
// if two streams are up and the mode is 1. The rows with mode 2 show both sides: two streams
// without the feature pass, one stream with it does not.
TEST_F(AvMediaTest, LinkRoleOk) {
  struct Row {
    UINT8 role;  // 0 master, 1 slave
    UINT8 mode;
    UINT8 conn_audio;
    tBTA_AV_FEAT features;
    BOOLEAN ok;
    V want;
  };
  const Row rows[] = {
      {0, 1, 0x03, BTA_AV_FEAT_MASTER, TRUE, {}},
      {1, 1, 0x01, 0, TRUE, {}},
      {1, 2, 0x03, 0, TRUE, {}},
      {1, 1, 0x03, 0, FALSE, {"BTM_SwitchRole " + kPeerHex + " 0"}},
      {1, 2, 0x01, BTA_AV_FEAT_MASTER, FALSE, {"BTM_SwitchRole " + kPeerHex + " 0"}},
  };
  for (const Row &r : rows) {
    ready(r.features);
    open_stream();
    av_.role = r.role;
    BOOLEAN ok = FALSE;
    rig_.on_btu([&] {
      // conn_audio has one bit per open stream, so 0x03 poses as two streams though only block 0
      // is open. wait and rs_idx are cleared so that the values seen afterwards come from this one
      // call.
      bta_av_cb.conn_audio = r.conn_audio;
      scb()->wait = 0;
      bta_av_cb.rs_idx = 0;
      ok = bta_av_link_role_ok(scb(), r.mode);
      // Put back to the single real stream before other work can run on the false value.
      bta_av_cb.conn_audio = 0x01;
    });
    EXPECT_EQ(ok, r.ok) << int(r.role) << "/" << int(r.mode) << "/" << int(r.conn_audio);
    EXPECT_EQ(course(rig_.take()), r.want);
    EXPECT_EQ(scb()->wait, r.ok ? 0 : BTA_AV_WAIT_ROLE_SW_RES_START);
    // A refused role names this block for the role hook, which then releases its held open.
    EXPECT_EQ(bta_av_cb.rs_idx, r.ok ? 0 : 1);
    av_.role = 0;
  }
}

TEST_F(AvMediaTest, HeldOpenReleasedByTheRoleHookWhenSlaveWithMasterFeature) {
  ready(BTA_AV_FEAT_MASTER);
  av_.role = 1;
  av_.role_peer = kPeer;  // the role of the link to the peer the open names, on the block's first open
  BTA_AvOpen(kPeer, 0x41, FALSE, 0);
  ASSERT_TRUE(rig_.settle());
  // The open is parked under this tag until the role is settled; the service search has not begun.
  EXPECT_EQ(scb()->q_tag, BTA_AV_Q_TAG_OPEN);
  rig_.take();
  // The fake's role changes before the hook runs, so a role query made while the open resumes
  // agrees with the reported change.
  av_.role = 0;
  rig_.on_btu([&] { bta_av_sys_rs_cback(BTA_SYS_ROLE_CHANGE, 0, 0, kPeer); });
  ASSERT_TRUE(rig_.settle());
  // The full list is needed here, since course() would drop the A2D_ call being looked for.
  V calls = rig_.take();
  bool searched = false;
  for (const std::string &c : calls) searched |= c.rfind("A2D_FindService", 0) == 0;
  EXPECT_TRUE(searched) << "the open goes on after the switch";
}

// The timer settles a start that was waiting for a role switch. If the link is now master, the
// start completes with status 0. If it is still slave with two streams, one more switch is
// requested and the start is reported as failed with status 5. Either way no role wait bit and no
// rs_idx may be left behind, or a later role change would act on a start that is already over.
TEST_F(AvMediaTest, StreamTimerDuringAPostponedStart) {
  struct Row {
    UINT8 role_now;
    V want;
  };
  const Row rows[] = {
      {0, {"co start 0x41", "START_EVT hndl 0x41 status 0 init 0 susp 0"}},
      {1, {"BTM_SwitchRole " + kPeerHex + " 0", "START_EVT hndl 0x41 status 5 init 1 susp 0"}},
  };
  for (const Row &r : rows) {
    ready();
    open_stream();
    av_.role = r.role_now;
    rig_.on_btu([&] {
      // A start postponed for a role switch, with two streams (as slave the role must change).
      scb()->q_tag = BTA_AV_Q_TAG_START;
      scb()->wait = BTA_AV_WAIT_ROLE_SW_STARTED | BTA_AV_WAIT_ROLE_SW_RES_START;
      bta_av_cb.conn_audio = 0x03;
      bta_av_cb.rs_idx = 1;
      // The timer event goes straight into the state machine, in the same step that sets up the
      // state, so nothing can run in between and alter it.
      bta_av_ssm_execute(scb(), BTA_AV_AVRC_TIMER_EVT, nullptr);
    });
    ASSERT_TRUE(rig_.settle());
    EXPECT_EQ(course(rig_.take()), r.want) << int(r.role_now);
    EXPECT_EQ(scb()->wait & BTA_AV_WAIT_ROLE_SW_BITS, 0);
    EXPECT_EQ(bta_av_cb.rs_idx, 0);
    rig_.on_btu([&] { bta_av_cb.conn_audio = 0x01; });
    av_.role = 0;
  }
}

TEST_F(AvMediaTest, StartWithScoUpIsCarriedOut) {
  ready();
  open_stream();
  // An occupied SCO does not hold the start back: the request goes out and the application gets an
  // ordinary success.
  rig_.on_btu([&] { bta_av_cb.sco_occupied = TRUE; });
  BTA_AvStart();
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(course(rig_.take()), V{"AVDT_StartReq 1 n 1"});
  tAVDT_CTRL d{};
  stream(0, AVDT_START_CFM_EVT, &d);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(course(rig_.take()), (V{"co start 0x41", "START_EVT hndl 0x41 status 0 init 1 susp 0"}));
  rig_.on_btu([&] { bta_av_cb.sco_occupied = FALSE; });
}

TEST_F(AvMediaTest, OpenRcClosesAnUnwantedChannel) {
  ready();
  open_stream();
  rig_.on_btu([&] {
    // The block does not want remote control and has role 0, yet holds an open channel, so the
    // channel must be closed.
    scb()->use_rc = FALSE;
    scb()->role = 0;
    scb()->rc_handle = 2;
    bta_av_open_rc(scb(), nullptr);
    // Handle 2 was planted by the test, so it is taken away again before the teardown can act on
    // it.
    scb()->rc_handle = BTA_AV_RC_HANDLE_NONE;
  });
  EXPECT_EQ(rig_.take(), V{"AVRC_Close 2"});
}

// ---- Reconfiguration

const UINT8 kBitpool35[AVDT_CODEC_SIZE] = {6, 0, 0, 0x21, 0x15, 2, 35};
// This is the text form of the seven leading bytes of kBitpool35, as the fake logs them; 35 is
// 0x23. The two must be changed together.
const std::string kBitpool35Hex = "06 00 00 21 15 02 23";

class AvRcfgTest : public AvMediaTest {
 protected:
  void reconfig(BOOLEAN suspend, UINT8 idx) {
    BTA_AvReconfig(0x41, suspend, idx, kBitpool35, 0, nullptr);
    ASSERT_TRUE(rig_.settle());
  }
  // The error travels in the event header, where 0 means that the peer accepted. Only block 0 is
  // addressed.
  void event(UINT8 ev, UINT8 err = 0) {
    tAVDT_CTRL d{};
    d.hdr.err_code = err;
    stream(0, ev, &d);
    ASSERT_TRUE(rig_.settle());
  }
};

// With the same endpoint and suspend allowed, the stream is first reconfigured in place: Suspend,
// then Reconfigure. If the peer refuses either, the course falls back to close, reconnect and open
// with the new codec. The application sees one RECONFIG_EVT with status 0 in all three rows, and
// the block ends open with the new configuration.
TEST_F(AvRcfgTest, SameIndexSuspendReconfigureAndEachUnsupported) {
  struct Row {
    const char *what;
    UINT8 suspend_err, reconfig_err;
    V after_suspend, after_reconfig;
  };
  const std::string open_req = "AVDT_OpenReq 1 seid 1 psc 2 codec " + kBitpool35Hex;
  const Row rows[] = {
      {"both accepted", 0, 0, {"AVDT_ReconfigReq 1 codec " + kBitpool35Hex}, {"RECONFIG_EVT hndl 0x41 status 0"}},
      {"Suspend refused", 0x31, 0, {"AVDT_CloseReq 1"}, {}},
      {"Reconfigure refused", 0, 0x29, {"AVDT_ReconfigReq 1 codec " + kBitpool35Hex}, {"AVDT_CloseReq 1"}},
  };
  for (const Row &r : rows) {
    started();
    reconfig(TRUE, 0);
    // No STOP_EVT is expected: the suspend is part of the reconfiguration and is not reported as a
    // stop.
    EXPECT_EQ(course(rig_.take()), (V{"co stop 0x41", "AVDT_SuspendReq 1 n 1"})) << r.what;
    EXPECT_EQ(scb()->state, BTA_AV_RCFG_SST);
    event(AVDT_SUSPEND_CFM_EVT, r.suspend_err);
    EXPECT_EQ(course(rig_.take()), r.after_suspend) << r.what;
    // After a refused Suspend no Reconfigure was sent, so there is none to confirm.
    if (r.suspend_err == 0) {
      event(AVDT_RECONFIG_CFM_EVT, r.reconfig_err);
      EXPECT_EQ(course(rig_.take()), r.after_reconfig) << r.what;
    }
    if (r.suspend_err != 0 || r.reconfig_err != 0) {
      // The refused step is remembered as unsupported by this peer, each in its own flag.
      EXPECT_EQ(r.suspend_err != 0 ? scb()->suspend_sup : scb()->recfg_sup, FALSE) << r.what;
      // Closed, connected again, opened with the new configuration.
      event(AVDT_CLOSE_CFM_EVT);
      EXPECT_EQ(course(rig_.take()), V{"AVDT_ConnectReq " + kPeerHex + " sec 0"}) << r.what;
      event(AVDT_CONNECT_IND_EVT);
      EXPECT_EQ(course(rig_.take()), V{open_req}) << r.what;
      tAVDT_CTRL o{};
      o.open_cfm.peer_mtu = 895;
      stream(0, AVDT_OPEN_CFM_EVT, &o);
      ASSERT_TRUE(rig_.settle());
      // course() keeps every event, so this also shows that the reopening is not reported to the
      // application as a new open.
      EXPECT_EQ(course(rig_.take()), V{"RECONFIG_EVT hndl 0x41 status 0"}) << r.what;
    }
    EXPECT_EQ(scb()->state, BTA_AV_OPEN_SST) << r.what;
    EXPECT_EQ(std::memcmp(scb()->cfg.codec_info, kBitpool35, AVDT_CODEC_SIZE), 0) << r.what;
    // The capabilities buffer must be gone by now, or the pool check would report it.
    EXPECT_EQ(scb()->p_cap, nullptr) << r.what;
  }
}

// Each condition alone rules out the in-place course: another endpoint index even with suspend
// allowed, or no suspend even with the same index. Unlike there, the application is told of the
// stop.
TEST_F(AvRcfgTest, AnotherIndexOrNoSuspendClosesAndReopens) {
  struct Row {
    BOOLEAN suspend;
    UINT8 idx;
  };
  const Row rows[] = {{TRUE, 1}, {FALSE, 0}};
  for (const Row &r : rows) {
    started();
    rig_.on_btu([&] {
      // open_stream() discovered a single endpoint, so a second one with seid 9 is added for index
      // 1 to point at.
      scb()->num_seps = 2;
      scb()->sep_info[1] = tAVDT_SEP_INFO{FALSE, 9, 0, AVDT_TSEP_SNK};
    });
    reconfig(r.suspend, r.idx);
    EXPECT_EQ(course(rig_.take()), (V{"co stop 0x41", "STOP_EVT hndl 0x41 init 1 status 0", "AVDT_CloseReq 1"}))
        << int(r.idx);
    event(AVDT_CLOSE_CFM_EVT);
    event(AVDT_CONNECT_IND_EVT);
    const std::string seid = r.idx == 1 ? "9" : "1";
    EXPECT_EQ(course(rig_.take()), (V{"AVDT_ConnectReq " + kPeerHex + " sec 0",
                                      "AVDT_OpenReq 1 seid " + seid + " psc 2 codec " + kBitpool35Hex}))
        << int(r.idx);
    // The round ends with the open unanswered; the next started() enables the module afresh.
    EXPECT_EQ(scb()->sep_info_idx, r.idx);
  }
}

// A lost connection is not a refusal. Where another Suspend error leads to close and reopen, this
// one reports failure with status 1 at once and returns the block to INIT. Only the first call is
// compared, so what follows the report is left open.
TEST_F(AvRcfgTest, SuspendLostConnectionFailsAndCloses) {
  started();
  reconfig(TRUE, 0);
  rig_.take();
  event(AVDT_SUSPEND_CFM_EVT, AVDT_ERR_CONNECT);
  V calls = course(rig_.take());
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "RECONFIG_EVT hndl 0x41 status 1");
  EXPECT_EQ(scb()->state, BTA_AV_INIT_SST);
}

// If every reconnection ends in another close or disconnect, the block must not retry without end:
// after six connection requests it gives up with status 3. The state it is left in depends on
// which event kept arriving.
TEST_F(AvRcfgTest, ReconnectionsPastTheLimitReportStatus3) {
  struct Row {
    UINT8 ev;  // what keeps coming back
    UINT8 state_after;
  };
  const Row rows[] = {{AVDT_CLOSE_CFM_EVT, BTA_AV_CLOSING_SST}, {AVDT_DISCONNECT_IND_EVT, BTA_AV_INIT_SST}};
  for (const Row &r : rows) {
    started();
    reconfig(FALSE, 0);
    rig_.take();
    int connects = 0;
    bool reported = false;
    // Ten rounds leave room beyond the six attempts, so a report that never comes fails the test
    // instead of looping forever.
    for (int k = 0; k < 10 && !reported; ++k) {
      event(r.ev);
      for (const std::string &c : course(rig_.take())) {
        connects += c.rfind("AVDT_ConnectReq", 0) == 0;
        if (c == "RECONFIG_EVT hndl 0x41 status 3") reported = true;
      }
    }
    EXPECT_TRUE(reported) << int(r.ev);
    EXPECT_EQ(connects, 6) << int(r.ev);
    EXPECT_EQ(scb()->state, r.state_after) << int(r.ev);
  }
}

TEST_F(AvRcfgTest, NoBufferReportsStatus4AndStaysOpen) {
  ready();
  open_stream();
  rig_.take();
  std::vector<void *> held;
  rig_.on_btu([&] {
    // Every pool drained: the reconfiguration finds no buffer.
    for (int k = 0; k < 20000; ++k) {
      // The request size matches the configuration buffer; the loop runs until GKI has nothing
      // left to give for it.
      void *p = GKI_getbuf(sizeof(tAVDT_CFG));
      if (p == nullptr) break;
      held.push_back(p);
    }
    // With the pools empty the event cannot come through BTA_AvReconfig, which needs a message
    // buffer, so it is built on the stack and handed to the state machine directly. The zeroed
    // bytes leave the endpoint index at 0, the one in use.
    alignas(8) UINT8 buf[sizeof(BT_HDR) + sizeof(tBTA_AV_API_RCFG)] = {};
    auto *h = reinterpret_cast<BT_HDR *>(buf);
    h->event = BTA_AV_API_RECONFIG_EVT;
    auto *b = reinterpret_cast<tBTA_AV_API_RCFG *>(h->data);
    std::memcpy(b->codec_info, kBitpool35, AVDT_CODEC_SIZE);
    b->suspend = TRUE;
    bta_av_ssm_execute(scb(), BTA_AV_API_RECONFIG_EVT, h);
    // The buffers go back within the same step, so other work never meets the empty pools and the
    // leak check finds them as they were.
    for (void *p : held) GKI_freebuf(p);
  });
  ASSERT_FALSE(held.empty());
  // The status event is the only call kept: no suspend or close went out, so the running stream
  // was left untouched.
  EXPECT_EQ(course(rig_.take()), V{"RECONFIG_EVT hndl 0x41 status 4"});
  EXPECT_EQ(scb()->state, BTA_AV_OPEN_SST);
}

}  // namespace
}  // namespace av_test
