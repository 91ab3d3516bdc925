// The OBEX adapter's routing over the engine, with the fake stream below and a test agent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "mxc_obex_adapter.h"
#include "mxc_obex_calls.h"
#include "mxc_obex_engine.h"
#include "mxc_task.h"
#include "mxc_timer.h"
#include "mxc_transport.h"
#include "pcsync_fake_stream.h"
#include "platform_tree.h"

namespace {
int g_zero_packages = 0;
std::vector<std::pair<uint32_t, uint32_t>> g_agent_events;

// The test's SyncML agent: accepts every zero package but one whose body is "bad".
MXC_ERROR agent_zero_packet(ByteBuffer *body, int profile) {
  EXPECT_EQ(profile, 5);
  ++g_zero_packages;
  if (mxcBufferGetSize(body) == 3 && std::memcmp(mxcBufferGetData(body, 0), "bad", 3) == 0)
    return MXC_ERR_BUFFER_RANGE;
  return MXC_OK;
}
void agent_sync_handler(uint32_t event, uint32_t param) { g_agent_events.push_back({event, param}); }

MxcObexAdapterCalls agent_calls() {
  MxcObexAdapterCalls c = mxcObexAdapterDefaultCalls();  // the m-obex dispatch stays real
  c.zero_packet = agent_zero_packet;
  return c;
}
const MxcObexAdapterCalls kAgentCalls = agent_calls();
constexpr MxcTaskHandlers kHandlers = {mxcObexAdapterEventHandler, mxcTransportEventHandler, agent_sync_handler};
}  // namespace

namespace {

using obexpkt::hex;

class ObexAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    g_zero_packages = 0;
    g_agent_events.clear();
    mxcObexAdapterSetCalls(&kAgentCalls);
    mxcTaskSetHandlers(&kHandlers);
    mxcTimerSetThreadEnabled(false);  // the test ticks the timers itself
    while (MessageInfo *m = mxcMessagePoll()) std::free(m);
    mxcObexEngineFreeWorkSpace();
    ASSERT_EQ(mxcObexEngineInit(OBEX_MODE_SERVER), 1);
    pc_sends(obexpkt::connect(0x1000));
    stream.take_sent();
  }
  void TearDown() override {
    mxcTimerStopAll();
    mxcObexEngineFreeWorkSpace();
    while (MessageInfo *m = mxcMessagePoll()) std::free(m);
    mxcTaskSetHandlers(nullptr);
    mxcObexAdapterSetCalls(nullptr);
    mxcTimerSetThreadEnabled(true);
  }
  // The daemon's loop: every message goes to its real handler; then `ms` of timer time
  // passes, ticked by hand (10 ms a tick) with the messages run after each tick.
  static void pump(int ms = 0) {
    for (int waited = 0;; waited += static_cast<int>(kMxcTimerTickMs)) {
      while (MessageInfo *m = mxcMessagePoll()) mxcTaskRunMessage(m);
      if (waited >= ms) return;
      mxcTimerTick();
    }
  }
  void pc_sends(const Bytes &b) {
    stream.feed(b);
    mxcMessagePost(MXC_MSG_OBEX_ADAPTER, 1, 0);
    pump();
  }
  ObexWorkSpace *ws() { return mxcObexEngineGetWorkSpace(); }
  PlatformTree tree;
  FakeObexStream stream;
};

TEST_F(ObexAdapter, MobexRequestsGoToTheDispatcher) {
  obexpkt::Request put;
  put.type = "m-obex/contacts/create";
  put.service = "KESTO-PLAN";
  put.body = {'v'};
  pc_sends(obexpkt::put(put));
  auto sent = stream.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  auto rsp = obexpkt::parse_response(sent[0]);
  EXPECT_EQ(rsp.code, 0xA0);
  EXPECT_EQ(rsp.type, "m-obex/contacts/create");
  EXPECT_EQ(g_zero_packages, 0);
  EXPECT_TRUE(tree.log_contains("smldsMObexHandlerPut szHeadType=m-obex/contacts/create"));
  obexpkt::Request get;
  get.type = "m-obex/unknown/type";
  pc_sends(obexpkt::get(get));
  sent = stream.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(obexpkt::parse_response(sent[0]).code, 0xA0);
}

TEST_F(ObexAdapter, ZeroPackageStartsSyncmlModeUntilItsTimeOut) {
  obexpkt::Request zero;
  zero.service = "SYNCML-DS";
  zero.body = {'z'};
  pc_sends(obexpkt::put(zero));
  EXPECT_EQ(hex(stream.take_sent().at(0)), "A0 00 03");
  EXPECT_EQ(g_zero_packages, 1);
  EXPECT_EQ(ws()->syncml_active, 1);
  EXPECT_EQ(ws()->service_kind, OBEX_SERVICE_NONE);
  uint32_t timer = mxcObexAdapterZeroPkgTimer();
  ASSERT_NE(timer, 0u);
  pump();
  ASSERT_EQ(g_agent_events.size(), 1u);
  EXPECT_EQ(g_agent_events[0].first, 5u);
  EXPECT_EQ(g_agent_events[0].second, 3u | 2u << 8 | 5u << 16);

  // A time-out from a timer that is not the current one changes nothing.
  mxcMessagePost(MXC_MSG_OBEX_ADAPTER, OBEX_ADAPTER_EVT_ZERO_PKG_TIMEOUT, timer + 1000);
  pump();
  EXPECT_EQ(ws()->syncml_active, 1);
  // In SyncML mode a PUT goes to the transport and is answered Success with nothing.
  obexpkt::Request msg;
  msg.type = "application/vnd.syncml+wbxml";
  msg.body = {'s', 'y', 'n', 'c'};
  pc_sends(obexpkt::put(msg));
  EXPECT_EQ(hex(stream.take_sent().at(0)), "A0 00 03");
  EXPECT_EQ(mxcBufferGetSize(ws()->target->syncml_body), 4u);
  EXPECT_TRUE(tree.log_contains("not found Transport info nAppType=0 ,nEvent=7"));
  // No transport connects: after 500 ms the adapter leaves SyncML mode.
  pump(1500);
  EXPECT_EQ(ws()->syncml_active, 0);
  EXPECT_EQ(mxcObexAdapterZeroPkgTimer(), 0u);
  EXPECT_TRUE(tree.log_contains("mxcObexAdapterNetworkClose"));
}

// A zero package the agent cannot parse is refused, and SyncML mode does not start; a GET
// left waiting when SyncML mode ends without a reply gets its answer.
TEST_F(ObexAdapter, UnparsedSyncmlGetsBadRequest) {
  obexpkt::Request zero;
  zero.service = "SYNCML-DS";
  zero.body = {'b', 'a', 'd'};
  pc_sends(obexpkt::put(zero));
  EXPECT_EQ(hex(stream.take_sent().at(0)), "C0 00 03");
  EXPECT_EQ(ws()->syncml_active, 0);
  EXPECT_EQ(mxcObexAdapterZeroPkgTimer(), 0u);
  EXPECT_TRUE(tree.log_contains("ERROR : Zero Packet Parsing Error."));

  zero.body = {'o', 'k'};
  pc_sends(obexpkt::put(zero));
  EXPECT_EQ(hex(stream.take_sent().at(0)), "A0 00 03");
  ASSERT_EQ(ws()->syncml_active, 1);
  pc_sends(obexpkt::get(obexpkt::Request{}));
  EXPECT_TRUE(stream.take_sent().empty()) << "the GET waits for the agent";
  mxcObexAdapterNetworkClose();  // the agent gave up on the server's message
  EXPECT_EQ(hex(stream.take_sent().at(0)), "C0 00 03");
  EXPECT_EQ(ws()->syncml_active, 0);
}

TEST_F(ObexAdapter, AbortDropsTheRequest) {
  obexpkt::Request put;
  put.type = "m-obex/x";
  put.end_of_body = false;
  put.body = {'1', '2'};
  put.has_app_params = true;
  put.app_params = {9};
  pc_sends(obexpkt::put(put, false));
  stream.take_sent();
  pc_sends(obexpkt::abort_packet());
  EXPECT_EQ(hex(stream.take_sent().at(0)), "A0 00 03");
  EXPECT_EQ(mxcBufferGetSize(ws()->target->body), 0u);
  EXPECT_EQ(mxcBufferGetSize(ws()->target->app_params), 0u);
  EXPECT_EQ(ws()->target->total_length, 0u);
}

TEST_F(ObexAdapter, EndOfAnOlderSessionIsIgnored) {
  mxcMessagePost(MXC_MSG_OBEX_ADAPTER, OBEX_ADAPTER_EVT_DISCONNECTED, 12345);
  pump();
  EXPECT_TRUE(tree.log_contains("end of session 12345 ignored"));
  EXPECT_NE(ws(), nullptr);
  EXPECT_EQ(mxcObexAdapterGetPacketSize(reinterpret_cast<const uint8_t *>("\x01\x02")), 0x0102);
}

}  // namespace
