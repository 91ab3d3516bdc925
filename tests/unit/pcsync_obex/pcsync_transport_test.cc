// The transport state machine against a stub OBEX adapter, with the real timers and the
// real message queue.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

#include "mxc_obex_adapter.h"
#include "mxc_task.h"
#include "mxc_timer.h"
#include "mxc_transport.h"
#include "platform_tree.h"

// Stub adapter, installed in place of the OBEX adapter's calls.
namespace stub {
// Result codes the stub calls hand back. A test sets one to make that step fail. They are globals
// because the adapter table holds plain functions, which carry no state of their own, so SetUp
// must reset them.
MXC_ERROR connect_rc = MXC_OK, send_rc = MXC_OK, receive_rc = MXC_OK;
int connects = 0, sends = 0, receives = 0, closes = 0;

MXC_ERROR connect(TransportInfo *) {
  ++connects;
  return connect_rc;
}
MXC_ERROR send(TransportInfo *) {
  ++sends;
  return send_rc;
}
// The text and its length are written on success alone. After a failure the record's buffer and
// *len stay as the transport left them.
MXC_ERROR receive(TransportInfo *info, uint32_t *len) {
  ++receives;
  if (receive_rc == MXC_OK) {
    mxcBufferAppendString(info->receive, "from the PC");
    *len = mxcBufferGetSize(info->receive);
  }
  return receive_rc;
}
MXC_ERROR close() {
  ++closes;
  return MXC_OK;
}
// Filled by position. connect and send have the same signature, so the compiler would not notice
// if the two were swapped.
constexpr MxcTransportAdapter kAdapter = {connect, send, receive, close};

// The loop runs the real transport; what it posts to the adapter and the agent goes nowhere.
void ignore(uint32_t, uint32_t) {}
// The middle slot takes the real transport handler, so a posted transport message runs the state
// machine, while the other two kinds of message are swallowed.
constexpr MxcTaskHandlers kHandlers = {ignore, mxcTransportEventHandler, ignore};
}  // namespace stub

namespace {

// Events passed to the notify callback, in order of arrival. Tests compare the whole vector, so a
// surplus or repeated notification fails them just as a lost one does.
std::vector<uint8_t> g_notified;
void record_notify(TransportInfo *, uint8_t event) { g_notified.push_back(event); }

// Input for init_record, which receives nothing but the record. Set these before
// mxcTransportStructCreate; a later change does not reach a record that has already been filled.
uint8_t g_app = 1, g_net = MXC_NETWORK_OBEX;
uint32_t g_ticks = 600, g_retry = 1, g_limit = 1;
void init_record(TransportInfo *t) {
  t->app_type = g_app;
  t->network_type = g_net;
  mxcBufferCreate(&t->send, 1024);
  mxcBufferCreate(&t->receive, 1024);
  t->timeout_ticks = g_ticks;
  t->retry_count = g_retry;
  t->retry_limit = g_limit;
  t->initial_connect = 1;
  t->notify = record_notify;
}

// Drives the transport on the test's own thread: a test creates a record through init_record,
// posts events or ticks timers, lets run_until hand the queued messages to the real handler, then
// reads the record, g_notified and the stub counters.
class Transport : public ::testing::Test {
 protected:
  // Settings, counters and installed tables are global and outlive a test, so each one is put back
  // to its starting value here.
  void SetUp() override {
    g_notified.clear();
    g_app = 1;
    g_net = MXC_NETWORK_OBEX;
    g_ticks = 600;
    g_retry = g_limit = 1;
    stub::connect_rc = stub::send_rc = stub::receive_rc = MXC_OK;
    stub::connects = stub::sends = stub::receives = stub::closes = 0;
    mxcTransportSetAdapter(&stub::kAdapter);
    mxcTaskSetHandlers(&stub::kHandlers);
    mxcTimerSetThreadEnabled(false);  // the test ticks the timers itself
  }
  // Records are closed while the stub adapter is still installed, since closing calls into it. App
  // types 1 to 3 are covered; a test that creates a record under another number must close it
  // itself.
  void TearDown() override {
    for (uint8_t app : {1, 2, 3})
      if (mxcTransportGetTransportInfo(app)) mxcTransportNetworkClose(app);
    // The condition is never true, so this runs its full time: with a 10 ms tick the queue is
    // drained at 0, 10 and 20 ms, with two ticks between. It clears messages that closing left
    // behind before the handlers go away.
    run_until([] { return false; }, 20);
    mxcTimerStopAll();
    mxcTaskSetHandlers(nullptr);
    mxcTransportSetAdapter(nullptr);
    mxcTimerSetThreadEnabled(true);
  }
  // Runs the loop's messages until cond holds, ticking the timers by hand between rounds
  // (10 ms of timer time a tick) for at most timeout_ms of timer time: no thread, no sleep.
  static bool run_until(const std::function<bool()> &cond, int timeout_ms) {
    // Each round empties the queue before it looks at the condition, so messages posted by
    // handlers or by the last tick are already handled.
    for (int waited = 0;; waited += static_cast<int>(kMxcTimerTickMs)) {
      while (MessageInfo *m = mxcMessagePoll()) mxcTaskRunMessage(m);
      // Tested before the time limit, so a condition met in the very last round still counts as
      // success.
      if (cond()) return true;
      if (waited >= timeout_ms) return false;
      mxcTimerTick();
    }
  }
  // Posts one event and returns once it has been handled. The queue is drained before the first
  // look at the condition, so a time-out armed by the handler is normally still pending
  // afterwards.
  static void post(uint32_t event, uint8_t app = 1) {
    mxcMessagePost(MXC_MSG_TRANSPORT, app, event);
    run_until([] { return mxcMessageQueueLength() == 0; }, 1000);
  }
  // As a member it is built before SetUp and destroyed after TearDown, so it is there for the
  // whole test, clean-up included.
  PlatformTree tree;
};

TEST_F(Transport, DuplicateRecordsAreRefused) {
  ASSERT_EQ(mxcTransportStructCreate(init_record), MXC_OK);
  EXPECT_EQ(mxcTransportStructCreate(init_record), MXC_ERR_TRANSPORT_APP_IN_USE);
  g_app = 2;
  EXPECT_EQ(mxcTransportStructCreate(init_record), MXC_ERR_TRANSPORT_SECOND_OBEX);
  g_net = MXC_NETWORK_DIRECT;
  // App type 2 was refused just above as a second OBEX record. Its success with another network
  // type shows that the refusal left no half-made record under that number.
  EXPECT_EQ(mxcTransportStructCreate(init_record), MXC_OK);
  EXPECT_EQ(mxcTransportInit(9), MXC_ERR_TRANSPORT_NO_RECORD);
  EXPECT_EQ(mxcTransportNetworkClose(9), MXC_ERR_TRANSPORT_NO_RECORD);
}

TEST_F(Transport, ObexRunOfOneExchange) {
  ASSERT_EQ(mxcTransportStructCreate(init_record), MXC_OK);
  ASSERT_EQ(mxcTransportInit(1), MXC_OK);
  TransportInfo *t = mxcTransportGetTransportInfo(1);
  EXPECT_EQ(t->state, MXC_TRANSPORT_STATE_STARTED);
  EXPECT_NE(t->timer_id, 0u);
  post(MXC_TRANSPORT_EVT_CONNECTED);
  EXPECT_EQ(t->state, MXC_TRANSPORT_STATE_CONNECTED);
  EXPECT_EQ(t->timer_id, 0u) << "any event stops the time-out";
  ByteBuffer *msg = nullptr;
  mxcBufferCreate(&msg, 8);
  mxcBufferAppendString(msg, "to the PC");
  EXPECT_EQ(mxcTransportSend(1, msg), MXC_OK);
  EXPECT_EQ(t->state, MXC_TRANSPORT_STATE_SENDING);
  post(MXC_TRANSPORT_EVT_SENT);
  EXPECT_EQ(t->state, MXC_TRANSPORT_STATE_SENDED);
  EXPECT_NE(t->timer_id, 0u) << "waiting for the answer";
  post(MXC_TRANSPORT_EVT_SENT);  // a second sent event without a send between
  EXPECT_TRUE(tree.log_contains("MXC_TRANSPORT_STATE_SENDED Two Call "));
  post(MXC_TRANSPORT_EVT_DATA_RECEIVED);
  EXPECT_EQ(stub::receives, 1);
  EXPECT_EQ(t->state, MXC_TRANSPORT_STATE_RECEIVING);
  // msg held "to the PC" before, so the exact match below shows that nothing of the old text
  // remains. Both texts are longer than the 8 given at creation.
  ASSERT_EQ(mxcTransportReceive(1, msg), MXC_OK);
  EXPECT_STREQ(reinterpret_cast<char *>(mxcBufferGetData(msg, 0)), "from the PC");
  EXPECT_EQ(mxcBufferGetSize(t->receive), 0u);
  post(MXC_TRANSPORT_EVT_NETWORK_CLOSED);
  EXPECT_EQ(t->state, MXC_TRANSPORT_STATE_NETWORK_CLOSED);
  // Five events were posted but four are notified: the repeated sent event is logged and adds no
  // second 6.
  EXPECT_EQ(g_notified, (std::vector<uint8_t>{5, 6, 7, 10}));
  mxcBufferFree(msg);
  // The lookup below finds no record any more, so t must not be used after this call.
  EXPECT_EQ(mxcTransportNetworkClose(1), MXC_OK);
  EXPECT_EQ(stub::closes, 1);
  EXPECT_EQ(mxcTransportGetTransportInfo(1), nullptr);
}

TEST_F(Transport, StartedTransportTimesOut) {
  g_ticks = 5;  // the agent uses 600; the path is the same
  ASSERT_EQ(mxcTransportStructCreate(init_record), MXC_OK);
  ASSERT_EQ(mxcTransportInit(1), MXC_OK);
  ASSERT_TRUE(run_until([] { return !g_notified.empty(); }, 5000));
  TransportInfo *t = mxcTransportGetTransportInfo(1);
  EXPECT_EQ(g_notified, (std::vector<uint8_t>{2}));
  EXPECT_EQ(t->state, MXC_TRANSPORT_STATE_TIMEOUT);
  // The error code follows the state in which the time ran out, here the started state.
  EXPECT_EQ(t->error_code, static_cast<uint32_t>(MXC_ERR_TRANSPORT_START));
  EXPECT_EQ(t->timer_id, 0u);
}

TEST_F(Transport, StaleTimeOutIsDropped) {
  g_ticks = 1;
  ASSERT_EQ(mxcTransportStructCreate(init_record), MXC_OK);
  ASSERT_EQ(mxcTransportInit(1), MXC_OK);
  // The time-out is posted but not yet handled when its record is closed and a new one
  // (same app type) starts its own timer.
  for (int i = 0; i < 500 && mxcMessageQueueLength() == 0; ++i) mxcTimerTick();
  // Proves that the old time-out is really waiting in the queue. Otherwise the test would pass
  // without meeting the case it is about.
  ASSERT_EQ(mxcMessageQueueLength(), 1u);
  mxcTransportNetworkClose(1);
  // Long enough that the new record's own timer cannot fire while the old message is handled, so a
  // notification could come from the stale time-out alone.
  g_ticks = 6000;
  ASSERT_EQ(mxcTransportStructCreate(init_record), MXC_OK);
  ASSERT_EQ(mxcTransportInit(1), MXC_OK);
  run_until([] { return mxcMessageQueueLength() == 0; }, 1000);
  EXPECT_TRUE(g_notified.empty());
  EXPECT_EQ(mxcTransportGetTransportInfo(1)->state, MXC_TRANSPORT_STATE_STARTED);
  EXPECT_TRUE(tree.log_contains("stale time-out"));
}

TEST_F(Transport, FailuresRetriesAndUnknownApps) {
  // Retry count 1, limit 1: no retry, the first failure fails.
  g_net = MXC_NETWORK_NAME_QUERY;
  ASSERT_EQ(mxcTransportStructCreate(init_record), MXC_OK);
  post(MXC_TRANSPORT_EVT_NAME_QUERY);
  TransportInfo *t = mxcTransportGetTransportInfo(1);
  EXPECT_EQ(t->state, MXC_TRANSPORT_STATE_NAME_QUERY);
  EXPECT_EQ(t->name_query, 1);
  post(MXC_TRANSPORT_EVT_FAILURE);
  EXPECT_EQ(t->state, MXC_TRANSPORT_STATE_FAILED);
  EXPECT_EQ(t->error_code, static_cast<uint32_t>(MXC_ERR_TRANSPORT_NAME_QUERY));
  EXPECT_EQ(g_notified, (std::vector<uint8_t>{3, 1}));

  // Retry count 0, limit 1: one retry of the connect step, then the failure notifies.
  g_notified.clear();
  g_app = 2;
  // retry_count holds the retries already made. The first failure finds 0 below the limit of 1,
  // raises it to 1 and connects again; the second finds 1 and gives up.
  g_retry = 0;
  ASSERT_EQ(mxcTransportStructCreate(init_record), MXC_OK);
  post(MXC_TRANSPORT_EVT_CONNECT, 2);
  TransportInfo *u = mxcTransportGetTransportInfo(2);
  EXPECT_EQ(u->state, MXC_TRANSPORT_STATE_CONNECTING);
  post(MXC_TRANSPORT_EVT_FAILURE, 2);
  EXPECT_EQ(u->retry_count, 1u);
  EXPECT_EQ(u->state, MXC_TRANSPORT_STATE_CONNECTING);
  EXPECT_NE(u->timer_id, 0u);
  EXPECT_TRUE(tree.log_contains("WARNING: retry network. retry count=1"));
  post(MXC_TRANSPORT_EVT_FAILURE, 2);
  EXPECT_EQ(u->state, MXC_TRANSPORT_STATE_FAILED);
  EXPECT_EQ(u->error_code, static_cast<uint32_t>(MXC_ERR_TRANSPORT_CONNECT));
  // The connect step is notified once, although it ran twice, and the failure that led to the
  // retry is not notified.
  EXPECT_EQ(g_notified, (std::vector<uint8_t>{4, 1}));

  // An event for an app type without a record is logged and dropped.
  post(MXC_TRANSPORT_EVT_CONNECTED, 7);
  EXPECT_TRUE(tree.log_contains("WARNING : not found Transport info nAppType=7 ,nEvent=5"));
}

TEST_F(Transport, FailedObexReceivePostsOneFailure) {
  ASSERT_EQ(mxcTransportStructCreate(init_record), MXC_OK);
  stub::receive_rc = MXC_ERR_TRANSPORT_RECEIVE;
  post(MXC_TRANSPORT_EVT_DATA_RECEIVED);
  // Runs five more ticks, so that a second failure event, if one were posted, would reach
  // g_notified before the comparison.
  run_until([] { return false; }, 50);
  EXPECT_EQ(g_notified, (std::vector<uint8_t>{1}));
  TransportInfo *t = mxcTransportGetTransportInfo(1);
  EXPECT_EQ(t->error_code, static_cast<uint32_t>(MXC_ERR_TRANSPORT_RECEIVE));
  // A failed OBEX start returns the adapter's code; a failed send posts a failure.
  stub::connect_rc = MXC_ERR_TRANSPORT_START;
  EXPECT_EQ(mxcTransportInit(1), MXC_ERR_TRANSPORT_START);
  stub::send_rc = MXC_ERR_TRANSPORT_SEND;
  g_notified.clear();
  ByteBuffer *msg = nullptr;
  mxcBufferCreate(&msg, 8);
  EXPECT_EQ(mxcTransportSend(1, msg), MXC_ERR_TRANSPORT_SEND);
  run_until([] { return false; }, 50);
  // The queue was not run after the failed start, so a failure event from there would show up here
  // as a second 1.
  EXPECT_EQ(g_notified, (std::vector<uint8_t>{1}));
  EXPECT_EQ(t->error_code, static_cast<uint32_t>(MXC_ERR_TRANSPORT_SEND));
  mxcBufferFree(msg);
}

TEST_F(Transport, RedirectCheck) {
  ASSERT_EQ(mxcTransportStructCreate(init_record), MXC_OK);
  EXPECT_EQ(mxcTransportReConnectCheck(1, "http://other:81/x"), MXC_ERR_TRANSPORT_OTHER);
  g_app = 2;
  g_net = MXC_NETWORK_NAME_QUERY;
  ASSERT_EQ(mxcTransportStructCreate(init_record), MXC_OK);
  TransportInfo *t = mxcTransportGetTransportInfo(2);
  // The record merely borrows this stack object. The strings are heap copies because the redirect
  // replaces them and the test releases them with free.
  TransportServer server{};
  server.host = strdup("old");
  server.path = strdup("/old");
  server.port = 80;
  t->server = &server;
  EXPECT_EQ(mxcTransportReConnectCheck(2, "http://new.example:8080/sync"), MXC_OK);
  EXPECT_STREQ(server.host, "new.example");
  EXPECT_STREQ(server.path, "/sync");
  EXPECT_EQ(server.port, 8080);
  EXPECT_TRUE(tree.log_contains("bServerPortChange=1 bServerUrlChange=1"));
  // Detached before server goes out of scope, so that the close in TearDown does not reach a dead
  // stack object.
  t->server = nullptr;
  std::free(server.host);
  std::free(server.path);
  std::free(server.url);
}

}  // namespace
