// The A2DP glue's event scripts (BTU-task call-back, APPL-task handler, timers expired by
// hand), signal 60 byte for byte, the tunnel methods, and the AVRCP target's keys as the
// uinput recorder writes them.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <linux/input.h>
#include <linux/uinput.h>

#include <cstring>
#include <set>

#include "btapp_av.h"
#include "btapp_av_fake.h"
#include "btapp_fake.h"
#include "btapp_glue.h"
#include "btapp_rc.h"
#include "kit_hex.h"
#include "platform_tree.h"
#include "properties.h"
#include "uinput.h"
#include "vex_av_codec.h"
#include "vex_cfg.h"

namespace {

using btapp_fake::AvFake;
using btapp_fake::Fake;
using btapp_fake::Sig;
using V = std::vector<std::string>;
using Bytes = std::vector<UINT8>;

const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x01};

// Builds the 40 parameter bytes a signal is compared with: 0-5 the peer's address, 6 the event, 7
// the status, 8 onwards the socket path. The path's 19 characters are copied without a terminator;
// the zero fill supplies it and leaves bytes 27-39 zero. In the tests below event 2 is the open, 3
// the close, 4 the start and 15 the suspend.
Bytes sig60(const BD_ADDR a, UINT8 event, UINT8 status, bool path) {
  Bytes b(40, 0);
  std::memcpy(b.data(), a, 6);
  b[6] = event;
  b[7] = status;
  if (path) std::memcpy(b.data() + 8, "/data/inc_data_path", 19);
  return b;
}

// Feeds AV events straight into btui_av_callback and runs what they post to the APPL task with
// fake_.appl(). Nothing handled on that task shows until appl() has run, so a test chooses when to
// look before and after it. The glue's state is global, and many tests call SetUp() again for each
// case to start afresh.
class AvGlue : public ::testing::Test {
 protected:
  void SetUp() override {
    // A socket can be bound only in a directory that exists, and the PCM socket lives under /data
    // of this tree.
    tree_.write_file("/data/.keep", "");
    vex_cfg_init_defaults();
    btapp_fake::reset_media();
    btui_av_init();
    bta_av_co_reset();
    // The handle 0x41 given here is the 65 in the expected call texts, such as "BTA_AvClose 65".
    av_evt(BTA_AV_REGISTER_EVT, [](tBTA_AV &d) {
      d.registr.chnl = BTA_AV_CHNL_AUDIO;
      d.registr.hndl = 0x41;
    });
    // Drops the calls made by the set-up, so that a test compares its own calls alone.
    fake_.take();
  }
  // The order matters: the codec is closed and the queue run, then the close event is sent and the
  // queue run again. A message still queued at the pool check would count as not freed.
  void TearDown() override {
    btui_codec_close(0);
    fake_.appl();
    av_evt(BTA_AV_CLOSE_EVT, [](tBTA_AV &) {});
    fake_.appl();
    // The descriptor is a global that outlives the fixture; -1 lets the next test start without a
    // device.
    if (uinput_fd >= 0) {
      uinput_close(uinput_fd);
      uinput_fd = -1;
    }
    EXPECT_TRUE(fake_.pools_as_found()) << "every posted message was freed";
  }
  // One AV event on the BTU task.
  template <typename F>
  void av_evt(tBTA_AV_EVT e, F fill) {
    // Fields that fill leaves alone are zero, so an event reports status 0 unless told otherwise.
    // The event lives in this stack frame: whatever the APPL task needs later must be copied out
    // before the call-back returns.
    tBTA_AV d{};
    fill(d);
    btui_av_callback(e, &d);
  }
  void open(const BD_ADDR a, UINT8 status = 0) {
    av_evt(BTA_AV_OPEN_EVT, [&](tBTA_AV &d) {
      d.open.chnl = BTA_AV_CHNL_AUDIO;
      d.open.hndl = 0x41;
      std::memcpy(d.open.bd_addr, a, 6);
      d.open.status = status;
    });
  }
  void start(UINT8 status = 0, BOOLEAN suspending = FALSE) {
    av_evt(BTA_AV_START_EVT, [&](tBTA_AV &d) {
      d.start.hndl = 0x41;
      d.start.status = status;
      d.start.suspending = suspending;
    });
  }
  // With initiator FALSE the suspend counts as the peer's, unless this side had already marked the
  // state as stopping.
  void suspend(BOOLEAN initiator) {
    av_evt(BTA_AV_SUSPEND_EVT, [&](tBTA_AV &d) {
      d.suspend.hndl = 0x41;
      d.suspend.initiator = initiator;
    });
  }
  // The handle has to be the one that later key() calls and the RC close event carry.
  void rc_open(const BD_ADDR a, UINT8 handle = 0) {
    av_evt(BTA_AV_RC_OPEN_EVT, [&](tBTA_AV &d) {
      d.rc_open.rc_handle = handle;
      std::memcpy(d.rc_open.peer_addr, a, 6);
    });
  }
  // A key state of 0 is the press and 1 the release: key(0x44, 0) ends as an input event of value
  // 1, key(0x44, 1) as one of value 0.
  void key(UINT8 rc_id, UINT8 state, UINT8 handle = 0) {
    tBTA_AV d{};
    // The call-back takes a tBTA_AV for each event, so the command is laid over the zeroed union
    // and must fit inside it.
    auto *c = reinterpret_cast<tBTAPP_RC_CMD *>(&d);
    c->rc_handle = handle;
    c->rc_id = rc_id;
    c->key_state = state;
    btui_av_callback(BTA_AV_REMOTE_CMD_EVT, &d);
  }
  // Signal 60's parameters, in order.
  std::vector<Bytes> sigs() {
    // Taking the signals empties the recorder, so each call returns those sent since the previous
    // one, in the order they were sent.
    std::vector<Bytes> out;
    for (const Sig &s : fake_.take_sigs()) {
      EXPECT_EQ(s.id, DTUN_SIG_AM_AV_EVENT);
      out.push_back(s.params);
    }
    return out;
  }
  bool sbc_started() {
    // The event list keeps growing through a test; a case that must see its own event clears
    // av_.events first.
    for (auto &e : av_.events)
      if (e == std::pair<UINT8, UINT16>{GKI_TASK_SBC, BTUI_SBC_TIMER_START_EVT}) return true;
    return false;
  }
  // Members are destroyed in reverse order, so the file tree outlives both fakes.
  PlatformTree tree_;
  Fake fake_;
  AvFake av_;
};

// Enabling goes in two steps: btapp_av_enable asks for the service, and the registration follows
// only when the enable event comes back.
TEST_F(AvGlue, EnableRegistersTheSourceWithAvrcpWhenUinputIsThere) {
  for (bool node : {false, true}) {
    SCOPED_TRACE(node);
    // The first round has to run before the node exists: it expects features=0, and the second,
    // with the node written, features=1.
    if (node) tree_.write_file("/dev/uinput", "");
    btapp_av_enable(TRUE);
    EXPECT_EQ(fake_.take(), V({std::string("BTA_AvEnable sec=0x13 features=") + (node ? "1" : "0")}));
    av_evt(BTA_AV_ENABLE_EVT, [](tBTA_AV &) {});
    EXPECT_EQ(fake_.take(), V({"BTA_AvRegister 64 ZELK Advanced Audio 0"}));
  }
  btapp_av_enable(FALSE);
  EXPECT_EQ(fake_.take(), V({"BTA_AvDisable"}));
}

// The open is held 2 s (or until a start or close releases it); a failed open goes at once.
TEST_F(AvGlue, OpenIsHeldTwoSecondsOrUntilReleased) {
  struct Case {
    const char *what;
    int release;  // 0 the timer, 1 a start, 2 a close
    std::vector<Bytes> want;
  } cases[] = {
      {"timer", 0, {sig60(kPeer, 2, 0, true)}},
      {"start", 1, {sig60(kPeer, 2, 0, true), sig60(kPeer, 4, 0, false)}},
      {"close", 2, {sig60(kPeer, 2, 0, true), sig60(kPeer, 3, 0, false)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from a fresh glue; the state and timer the previous row left would otherwise
    // decide this one.
    SetUp();
    // Without this, the start event recorded for an earlier row would satisfy sbc_started() below.
    av_.events.clear();
    open(kPeer);
    fake_.appl();
    EXPECT_TRUE(sigs().empty()) << "held";
    // The fake keeps timers by the address of their entry, with the seconds as the value. An entry
    // that was never armed reads as 0 and fails here.
    EXPECT_EQ(fake_.timers[&btui_av_cb.tle], 2u);
    struct stat st {};
    // The open signal names this path to its receiver, so the socket has to be there while the
    // signal is still held back.
    EXPECT_EQ(stat((tree_.root() + "/data/inc_data_path").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode)) << "the PCM socket listens";
    EXPECT_EQ(btui_av_cb.state.load(), BTUI_AV_STATE_OPEN);
    if (c.release == 0) {
      EXPECT_TRUE(fake_.expire(&btui_av_cb.tle));
    }
    if (c.release == 1) start();
    // A close during the hold must not swallow the open: the held signal goes out first, then the
    // close, so the receiver sees a matching pair.
    if (c.release == 2) av_evt(BTA_AV_CLOSE_EVT, [](tBTA_AV &) {});
    fake_.appl();
    EXPECT_EQ(sigs(), c.want);
    EXPECT_TRUE(sbc_started()) << "the SBC task starts the timer thread";
    EXPECT_EQ(std::memcmp(zor_appl_cfg.sink_bd_addr, kPeer, 6), 0);
  }
  SetUp();
  // Status 4 is a failed open: its signal carries the status and no path, and no hold timer may be
  // armed.
  open(kPeer, 4);
  fake_.appl();
  EXPECT_EQ(sigs(), std::vector<Bytes>{sig60(kPeer, 2, 4, false)});
  EXPECT_TRUE(fake_.timers.empty());
}

// Peers keyed by OUI and remote version.
TEST_F(AvGlue, PeerRows) {
  // The first three bytes, the OUI, select the row; the tail 1, 2, 3 is arbitrary.
  const BD_ADDR policy = {0x00, 0x1C, 0xEF, 1, 2, 3}, carkit = {0x00, 0x0E, 0x9F, 1, 2, 3},
                nosusp = {0x00, 0x0B, 0xD5, 1, 2, 3};
  open(policy);
  EXPECT_EQ(fake_.take()[0], "BTA_DmLinkPolicy " + kit::hex(policy, 6) + " 5 1");
  EXPECT_EQ(POLL_INTERVAL_NSEC.load(), BTUI_POLL_INTERVAL_DEFAULT);
  SetUp();
  open(carkit);
  EXPECT_EQ(POLL_INTERVAL_NSEC.load(), BTUI_POLL_INTERVAL_CARKIT);
  av_evt(BTA_AV_CLOSE_EVT, [](tBTA_AV &) {});
  EXPECT_EQ(POLL_INTERVAL_NSEC.load(), BTUI_POLL_INTERVAL_DEFAULT) << "restored at close";
  fake_.appl();
  // Reconfiguration without suspend: company 18, or the OUI (also once after its first
  // remote suspend when this side did not connect).
  struct Case {
    const BD_ADDR *addr;
    // The company number the fake reports for the peer. The rows show that either condition is
    // enough alone: kPeer with 10 is reconfigured with suspend=1, kPeer with 18 with suspend=0,
    // and the nosusp OUI with the ordinary 10 also with suspend=0.
    UINT16 mfr;
    const char *suspend;
  } cases[] = {{&kPeer, 10, "suspend=1"}, {&kPeer, 18, "suspend=0"}, {&nosusp, 10, "suspend=0"}};
  for (const Case &c : cases) {
    SetUp();
    av_.mfr = c.mfr;
    open(*c.addr);
    fake_.take();
    btui_av_reconfig();
    const V calls = fake_.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find(c.suspend), std::string::npos) << calls[0];
  }
  SetUp();
  open(nosusp);
  fake_.take();
  // Two remote suspends in a row: the second must not reconfigure again, which is why exactly one
  // call is expected below.
  suspend(FALSE);
  suspend(FALSE);
  const V calls = fake_.take();
  ASSERT_EQ(calls.size(), 1u) << "one reconfiguration after the first remote suspend";
  EXPECT_NE(calls[0].find("BTA_AvReconfig 65 suspend=0"), std::string::npos);
  // The peers that may restart a stream they suspended.
  struct Ver {
    UINT8 v;
    UINT16 m, s;
    BOOLEAN restart;
  } vers[] = {{3, 10, 0x11B7, TRUE}, {3, 10, 0x07A6, TRUE}, {3, 10, 0x07A7, FALSE}, {4, 10, 0x11B7, FALSE}};
  // The values go straight into the control block, with no open. Version 3 with company 10
  // restarts for subversions 0x11B7 and 0x07A6 but not for 0x07A7, one higher; version 4 fails
  // although its company and subversion match the first row.
  for (const Ver &v : vers) {
    btui_av_cb.lmp_ver = v.v;
    btui_av_cb.mfr = v.m;
    btui_av_cb.lmp_subver = v.s;
    EXPECT_EQ(isRestartOnSuspendNeeded(), v.restart) << v.s;
  }
  fake_.appl();
}

// An AVRCP connection alone opens A2DP after 3 s, unless the OUI says not or A2DP came.
TEST_F(AvGlue, AvrcpOnlyOpensA2dpAfterThreeSeconds) {
  const BD_ADDR no_open = {0x00, 0x23, 0x7F, 1, 2, 3};
  struct Case {
    const BD_ADDR *addr;
    // When set, an incoming A2DP connection arrives before the timer expires.
    bool a2dp_first;
    V want;
  } cases[] = {
      {&kPeer, false, {"BTA_AvOpen " + kit::hex(kPeer, 6) + " 65 rc=1 sec=0"}},
      {&no_open, false, {}},
      {&kPeer, true, {}},
  };
  for (const Case &c : cases) {
    SetUp();
    rc_open(*c.addr);
    fake_.appl();
    // The timer is armed for the excepted OUI as well; in that row it expires and no open follows.
    ASSERT_EQ(fake_.timers.count(&btui_av_cb.tle_av_open_on_rc), 1u);
    EXPECT_EQ(fake_.timers[&btui_av_cb.tle_av_open_on_rc], 3u);
    fake_.take();
    if (c.a2dp_first) {
      // The pending event moves the state to incoming and stops the timer. A timer left running
      // would try to open a stream that the peer is already opening.
      av_evt(BTA_AV_PENDING_EVT, [&](tBTA_AV &d) { std::memcpy(d.pend.bd_addr, c.addr, 6); });
      EXPECT_EQ(btui_av_cb.state.load(), BTUI_AV_STATE_INCOMING);
      EXPECT_FALSE(fake_.expire(&btui_av_cb.tle_av_open_on_rc)) << "stopped";
      fake_.take();
    } else {
      EXPECT_TRUE(fake_.expire(&btui_av_cb.tle_av_open_on_rc));
    }
    EXPECT_EQ(fake_.take(), c.want);
    av_evt(BTA_AV_RC_CLOSE_EVT, [](tBTA_AV &) {});
    fake_.appl();
  }
}

// Calls the handlers through the method table, as the tunnel would, and then follows a suspend and
// a disconnect through the events that answer them. Method 25 picks its action by the first
// parameter byte: 0 starts, 1 and 2 stop with argument 0 or 1, and 3 does nothing.
TEST_F(AvGlue, TunnelMethods) {
  struct Case {
    UINT16 id;
    Bytes params;
    V want;
  } cases[] = {
      {23, {0x00, 0x11, 0x22, 0x33, 0x44, 0x01}, {"BTA_AvOpen " + kit::hex(kPeer, 6) + " 65 rc=1 sec=0"}},
      {23, {0x00, 0x11, 0x22, 0x33, 0x44}, {}},  // short: dropped
      {24, {0x00, 0x11, 0x22, 0x33, 0x44, 0x01}, {"BTA_AvStop 0"}},
      {25, {0, 0, 0, 0}, {"BTA_AvStart"}},
      {25, {1, 0, 0, 0}, {"BTA_AvStop 0"}},
      {25, {2, 0, 0, 0}, {"BTA_AvStop 1"}},
      {25, {3, 0, 0, 0}, {}},
      {25, {2, 0, 0}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " " + kit::hex(c.params.data(), c.params.size()));
    // Set anew for each row because the methods change it: command 2, for one, leaves it stopping.
    btui_av_cb.state = BTUI_AV_STATE_STARTED;
    fake_.take();
    tDTUN_MSG m = btapp_fake::method(c.id, c.params);
    // Method numbers count from 1 and table entries from 0, so method 23 is entry 22 and entry 25
    // would be method 26.
    dtun_method_tbl.entry[c.id - 1](&m);
    EXPECT_EQ(fake_.take(), c.want);
  }
  EXPECT_NE(dtun_method_tbl.entry[25], &btapp_am_AvStartStop) << "26 is not this glue's";
  // Command 2 marks the state: the suspend that follows is not the peer's.
  tDTUN_MSG m = btapp_fake::method(25, {2, 0, 0, 0});
  btapp_am_AvStartStop(&m);
  EXPECT_EQ(btui_av_cb.state.load(), BTUI_AV_STATE_STOPPING);
  suspend(FALSE);
  EXPECT_EQ(av_was_suspended_by_hs.load(), 0);
  fake_.appl();
  // No open ran in this test, so the expected address is whatever the configuration holds as the
  // sink.
  EXPECT_EQ(sigs(), std::vector<Bytes>{sig60(zor_appl_cfg.sink_bd_addr, 15, 0, false)});
  EXPECT_EQ(btui_av_cb.state.load(), BTUI_AV_STATE_SUSPENDED);
  // A disconnect: the stop during disconnecting closes.
  tDTUN_MSG d = btapp_fake::method(24, {0x00, 0x11, 0x22, 0x33, 0x44, 0x01});
  btapp_am_AvDisc(&d);
  fake_.take();
  // Disconnecting takes two steps: method 24 only stops the stream, and the stop event that
  // answers it sends the close for handle 65.
  av_evt(BTA_AV_STOP_EVT, [](tBTA_AV &) {});
  EXPECT_EQ(fake_.take(), V({"BTA_AvClose 65"}));
  EXPECT_EQ(btui_av_cb.state.load(), BTUI_AV_STATE_CLOSING);
}

// A remote suspend is remembered; the peer's PLAY clears it.
TEST_F(AvGlue, RemoteSuspendAndPlay) {
  open(kPeer);
  // Expiring the hold timer by hand releases the open, so that no held signal remains to mix with
  // the later events.
  fake_.expire(&btui_av_cb.tle);
  btui_av_cb.state = BTUI_AV_STATE_STARTED;
  suspend(FALSE);
  EXPECT_EQ(av_was_suspended_by_hs.load(), 1);
  fake_.appl();
  // The press alone is sent; clearing the flag does not wait for a release.
  key(BTAPP_RC_OP_PLAY, 0);
  fake_.appl();
  EXPECT_EQ(av_was_suspended_by_hs.load(), 0);
  // A start that failed: the start is signalled with its status and the state is stopping.
  start(3);
  fake_.appl();
  auto s = sigs();
  // Calling back() on an empty vector is undefined, so the test stops here if no signal came. Only
  // the last one is compared, since the earlier steps left signals of their own.
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.back(), sig60(kPeer, 4, 3, false));
  EXPECT_EQ(btui_av_cb.state.load(), BTUI_AV_STATE_STOPPING);
}

// The SBC task starts the timer thread once; a close ends it even without a codec close.
TEST_F(AvGlue, TimerThreadStartsOnceAndEndsAtClose) {
  open(kPeer);
  fake_.expire(&btui_av_cb.tle);
  fake_.appl();
  fake_.take();
  EXPECT_EQ(sigs(), std::vector<Bytes>{sig60(kPeer, 2, 0, true)});
  // The return value tells the task whether to go on: true here even when the thread already runs,
  // false for a refused thread or the shutdown event.
  EXPECT_TRUE(sbc_encode_pass(BTUI_SBC_TIMER_START_EVT));
  EXPECT_TRUE(sbc_encode_pass(BTUI_SBC_TIMER_START_EVT));
  EXPECT_EQ(fake_.take(), V({"timer thread started"}));
  EXPECT_EQ(wav_timer_thread_created.load(), 1);
  av_evt(BTA_AV_CLOSE_EVT, [](tBTA_AV &) {});
  fake_.appl();
  EXPECT_EQ(fake_.take(), V({"timer thread joined"}));
  EXPECT_EQ(wav_timer_thread_created.load(), 0);
  EXPECT_EQ(btui_av_cb.listen_fd.load(), -1);
  EXPECT_EQ(sigs(), std::vector<Bytes>{sig60(kPeer, 3, 0, false)});
  // A refused thread ends the task.
  av_.thread_ok = false;
  EXPECT_FALSE(sbc_encode_pass(BTUI_SBC_TIMER_START_EVT));
  EXPECT_FALSE(sbc_encode_pass(GKI_EVT_SHUTDOWN));
}

// The real timer thread (its own clock, sleep, accept and wake descriptor): a close ends it
// and joins it wherever it waits: in the accept, or behind a writer that connected.
TEST_F(AvGlue, RealTimerThreadEndsAtClose) {
  const tBTAPP_AV_OPS *fakes = &btapp_av_ops();
  // Starts as a copy of the fakes and takes the real clock, sleep, accept and thread calls; the
  // remaining entries stay faked, so calls are still recorded.
  tBTAPP_AV_OPS ops = *fakes;
  ops.now_ns = btapp_av_real_ops.now_ns;
  ops.sleep_ns = btapp_av_real_ops.sleep_ns;
  ops.accept_pcm = btapp_av_real_ops.accept_pcm;
  ops.start_thread = btapp_av_real_ops.start_thread;
  ops.join_thread = btapp_av_real_ops.join_thread;
  btapp_av_set_ops(&ops);
  for (bool writer : {false, true}) {
    SCOPED_TRACE(writer);
    btui_a2dp_init(kPeer);
    ASSERT_GE(btui_av_cb.listen_fd.load(), 0);
    btui_av_cb.state = BTUI_AV_STATE_OPEN;
    ASSERT_TRUE(sbc_encode_pass(BTUI_SBC_TIMER_START_EVT));
    int c = -1;
    // Without a writer the thread has nobody to accept. With one, the connection can complete on
    // the listening socket before the thread has accepted it, so the close may meet the thread at
    // different points.
    if (writer) {
      c = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un sa{};
      sa.sun_family = AF_UNIX;
      const std::string path = tree_.root() + "/data/inc_data_path";
      // The extra byte copies the terminator. The tree's root has to be short enough for the whole
      // path to fit in sun_path.
      std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
      ASSERT_EQ(connect(c, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
    }
    // The close has to wake the thread and join it, whatever it waits on, before it returns; the
    // flag is read straight after.
    btui_codec_close(0);
    EXPECT_EQ(wav_timer_thread_created.load(), 0);
    if (c >= 0) close(c);
    // Swapping in -1 while reading the descriptor leaves no stale number behind for TearDown or
    // the next round to close a second time.
    const int l = btui_av_cb.listen_fd.exchange(-1);
    if (l >= 0) close(l);
    btui_wav_close(btui_av_cb.data_fd);
    // An accepted writer can have caused a start, and a flag left set would carry that into the
    // next round.
    started_sent = 0;
  }
  btapp_av_set_ops(fakes);
}

// ---- AVRCP target

class Rc : public AvGlue {
 protected:
  void SetUp() override {
    // The node is written before the base set-up, so it is already there when the glue and
    // btapp_rc_init run.
    tree_.write_file("/dev/uinput", "");
    AvGlue::SetUp();
    ASSERT_EQ(btapp_rc_init(), 0);
  }
  // Returns everything written to the node so far. A test that wants only its own records notes
  // the size first and compares the tail.
  Bytes records() {
    const std::string s = tree_.read_file("/dev/uinput");
    return Bytes(s.begin(), s.end());
  }
  static Bytes rec(UINT16 type, UINT16 code, INT32 value) {
    Bytes b(16);
    uinput_rec_build(b.data(), type, code, value);
    return b;
  }
  // Four records, 64 bytes in all: the key with value 1, a sync record, the key with value 0, a
  // sync record.
  static Bytes press_release(UINT16 code) {
    Bytes b;
    for (INT32 v : {1, 0}) {
      Bytes k = rec(1, code, v), s = rec(0, 0, 0);
      b.insert(b.end(), k.begin(), k.end());
      b.insert(b.end(), s.begin(), s.end());
    }
    return b;
  }
};

// Three entries serve three handles, taken from index 2 down to 0; a fourth handle gets a null
// pointer, which callers have to expect.
TEST_F(Rc, EntriesAreTakenFromTheTop) {
  EXPECT_EQ(rc_cb_alloc(7), &btapp_rc_cb[2]);
  EXPECT_EQ(rc_cb_alloc(8), &btapp_rc_cb[1]);
  EXPECT_EQ(rc_cb_alloc(7), &btapp_rc_cb[2]) << "the same handle, the same entry";
  EXPECT_EQ(rc_cb_alloc(9), &btapp_rc_cb[0]);
  EXPECT_EQ(rc_cb_alloc(10), nullptr);
  BD_ADDR a;
  // The peer's address goes into entry 1 alone, so the comparison with entry 0 shows where the
  // lookup begins.
  std::memcpy(btapp_rc_cb[1].bd_addr, kPeer, 6);
  EXPECT_EQ(btapp_rc_get_connected_peer_addr(a), 1);
  EXPECT_EQ(std::memcmp(a, btapp_rc_cb[0].bd_addr, 6), 0) << "entry 0 first";
  for (UINT8 h : {7, 8, 9}) rc_cb_dealloc(h);
  // With no entry in use the lookup returns 0 and also clears the caller's address instead of
  // leaving the old bytes in it.
  EXPECT_EQ(btapp_rc_get_connected_peer_addr(a), 0);
  EXPECT_EQ(kit::hex(a, 6), "00 00 00 00 00 00");
}

// Keys reach the device as 16-byte records; unknown buttons and a switched-off pass-through
// write nothing; the last disconnection destroys the device.
TEST_F(Rc, KeysAreRecordedByteExact) {
  // A2DP is opened first because a PLAY that arrives while it is still opening is held back and
  // not written at once.
  open(kPeer);
  fake_.expire(&btui_av_cb.tle);
  rc_open(kPeer, 3);
  fake_.appl();
  ASSERT_GE(uinput_fd, 0);
  EXPECT_TRUE(tree_.log_contains("AVRCP: Initialized uinput for AVRCP"));
  struct Case {
    UINT8 op;
    UINT16 code;  // 0: nothing written
    const char *pass_thru;
  } cases[] = {{0x44, 200, "1"}, {0x46, 201, "1"}, {0x4B, 163, "1"}, {0x41, 0, "1"}, {0x44, 0, "0"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.op);
    // Set after the device was opened and before each key. The first and last rows send the same
    // button and differ in this property alone, so the switch has to take effect on a running
    // connection.
    property_set("service.zelk.bt.avrcp_pass_thru", c.pass_thru);
    const size_t before = records().size();
    key(c.op, 0, 3);
    key(c.op, 1, 3);
    fake_.appl();
    const Bytes all = records();
    EXPECT_EQ(Bytes(all.begin() + static_cast<long>(before), all.end()), c.code ? press_release(c.code) : Bytes{});
  }
  av_evt(BTA_AV_RC_CLOSE_EVT, [](tBTA_AV &d) { d.rc_close.rc_handle = 3; });
  fake_.appl();
  EXPECT_EQ(uinput_fd, -1);
  EXPECT_TRUE(tree_.log_contains("UI_DEV_DESTROY"));
}

// The kernel's backend with its calls recorded (the uinput ops; the tree's node taken for a
// character device): "AVRCP" on bus 5, the event and key bits, then the creation; keys as the
// host's input_event, each with EV_SYN; the destruction at the last close. A refused
// creation leaves no device.
namespace kernel {
std::vector<std::pair<unsigned long, int>> ioctls;
std::vector<Bytes> writes;
// The ioctl request to fail; 0 lets them all succeed.
unsigned long refused = 0;
// The tree's node is an ordinary file; answering true makes the code take the kernel path for it.
bool char_device(int) { return true; }
int record_ioctl(int, unsigned long request, int arg) {
  // Recorded before the answer is chosen, so a refused request still appears in the list.
  ioctls.emplace_back(request, arg);
  return request == refused ? -1 : 0;
}
ssize_t record_write(int, const void *buf, size_t n) {
  const auto *b = static_cast<const UINT8 *>(buf);
  writes.emplace_back(b, b + n);
  // Reports the whole length as written, so that no caller sees a short write.
  return static_cast<ssize_t>(n);
}
const tUINPUT_OPS ops = {char_device, record_ioctl, record_write};
// Installs the recording calls for one scope. The destructor puts the defaults back even when a
// failed ASSERT or the continue leaves the round early.
struct Installed {
  Installed() { uinput_set_ops(&ops); }
  ~Installed() { uinput_set_ops(nullptr); }
};
}  // namespace kernel

TEST_F(Rc, KernelBackendIoctlsAndEvents) {
  for (unsigned long refused : {0ul, static_cast<unsigned long>(UI_DEV_CREATE)}) {
    SCOPED_TRACE(refused);
    SetUp();
    kernel::ioctls.clear();
    kernel::writes.clear();
    kernel::refused = refused;
    // Must come after SetUp() and before rc_open(), since the device is opened when the RC open is
    // handled.
    kernel::Installed installed;
    open(kPeer);
    fake_.expire(&btui_av_cb.tle);
    rc_open(kPeer, 3);
    fake_.appl();
    ASSERT_FALSE(kernel::ioctls.empty());
    // The creation has to be the last request: uinput fixes a device's event and key bits at that
    // point.
    EXPECT_EQ(kernel::ioctls.back(), std::make_pair(static_cast<unsigned long>(UI_DEV_CREATE), 0));
    if (refused != 0) {
      EXPECT_EQ(uinput_fd, -1);
      EXPECT_TRUE(tree_.log_contains("AVRCP: Failed to initialize uinput for AVRCP"));
      continue;
    }
    ASSERT_GE(uinput_fd, 0);
    EXPECT_EQ(records(), Bytes{}) << "nothing recorded in the node's file";
    // The one write before any key is the device description, which uinput expects ahead of the
    // creation.
    ASSERT_EQ(kernel::writes.size(), 1u);
    ASSERT_EQ(kernel::writes[0].size(), sizeof(uinput_user_dev));
    uinput_user_dev dev;
    std::memcpy(&dev, kernel::writes[0].data(), sizeof(dev));
    EXPECT_STREQ(dev.name, "AVRCP");
    EXPECT_EQ(dev.id.bustype, BUS_BLUETOOTH);
    EXPECT_EQ(dev.id.vendor | dev.id.product | dev.id.version, 0);
    const std::vector<std::pair<unsigned long, int>> evbits(kernel::ioctls.begin(), kernel::ioctls.begin() + 3);
    EXPECT_EQ(evbits, (std::vector<std::pair<unsigned long, int>>{
                          {UI_SET_EVBIT, EV_KEY}, {UI_SET_EVBIT, EV_REL}, {UI_SET_EVBIT, EV_SYN}}));
    std::set<int> keybits;
    // Skips the three event bits at the front and stops before the creation at the end, so only
    // key bits are left. Collecting them in a set makes their order and any repeats irrelevant.
    for (auto it = kernel::ioctls.begin() + 3; it + 1 != kernel::ioctls.end(); ++it) {
      EXPECT_EQ(it->first, static_cast<unsigned long>(UI_SET_KEYBIT));
      keybits.insert(it->second);
    }
    std::set<int> every;
    for (int c = 0; c < 511; ++c) every.insert(c);
    EXPECT_EQ(keybits, every) << "every key bit below 511, the mapped keys among them";

    // Drops the device description, so that only key events remain to be decoded.
    kernel::writes.clear();
    key(0x44, 0, 3);
    key(0x44, 1, 3);
    fake_.appl();
    std::vector<std::vector<int>> events;
    for (const Bytes &w : kernel::writes) {
      // Each event is a write of its own in the host's struct size, which need not be the 16 bytes
      // of the recorded form. The time field is left out of the comparison.
      ASSERT_EQ(w.size(), sizeof(input_event));
      input_event ev;
      std::memcpy(&ev, w.data(), sizeof(ev));
      events.push_back({ev.type, ev.code, ev.value});
    }
    EXPECT_EQ(events, (std::vector<std::vector<int>>{{EV_KEY, 200, 1}, {EV_SYN, 0, 0},
                                                      {EV_KEY, 200, 0}, {EV_SYN, 0, 0}}));
    av_evt(BTA_AV_RC_CLOSE_EVT, [](tBTA_AV &d) { d.rc_close.rc_handle = 3; });
    fake_.appl();
    EXPECT_EQ(uinput_fd, -1);
    EXPECT_EQ(kernel::ioctls.back(), std::make_pair(static_cast<unsigned long>(UI_DEV_DESTROY), 0));
  }
}

// A PLAY while A2DP is still opening is held, then pressed and released after the open.
TEST_F(Rc, HeldPlayIsSentAfterTheOpenOrDroppedOnPause) {
  for (bool pause : {false, true}) {
    SCOPED_TRACE(pause);
    SetUp();
    // No A2DP open comes before this, which is what makes the glue hold the PLAY below.
    rc_open(kPeer, 1);
    fake_.appl();
    key(BTAPP_RC_OP_PLAY, 0, 1);
    key(BTAPP_RC_OP_PLAY, 1, 1);
    if (pause) {
      key(BTAPP_RC_OP_PAUSE, 0, 1);
      key(BTAPP_RC_OP_PAUSE, 1, 1);
    }
    fake_.appl();
    // Measured after the held keys, so the tail compared later contains only what the open
    // releases.
    const size_t before = records().size();
    // Handle 1 is the first to be allocated and so has the top entry, 2. Press and release
    // together leave one flag, and a PAUSE clears it.
    EXPECT_EQ(btapp_rc_cb[2].pending_play, pause ? 0 : 1);
    // The 3-s timer opens A2DP; the open comes back.
    ASSERT_TRUE(fake_.expire(&btui_av_cb.tle_av_open_on_rc));
    fake_.take();
    open(kPeer);
    fake_.expire(&btui_av_cb.tle);
    fake_.appl();
    EXPECT_EQ(sigs(), std::vector<Bytes>{sig60(kPeer, 2, 0, true)});
    const Bytes all = records();
    EXPECT_EQ(Bytes(all.begin() + static_cast<long>(before), all.end()), pause ? Bytes{} : press_release(200));
    const V calls = fake_.take();
    if (!pause) {
      // The held key is replayed with a pause of 200 ms; its presence among the calls is checked,
      // not its place between the two records.
      EXPECT_NE(std::find(calls.begin(), calls.end(), "wait 200 ms"), calls.end());
    }
    // Closing handle 1 frees its entry before the next round opens the same handle again.
    av_evt(BTA_AV_RC_CLOSE_EVT, [](tBTA_AV &d) { d.rc_close.rc_handle = 1; });
    fake_.appl();
  }
}

}  // namespace
