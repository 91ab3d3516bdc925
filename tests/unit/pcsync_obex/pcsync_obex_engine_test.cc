#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <string>

#include "mxc_obex_engine.h"
#include "mxc_task.h"
#include "pcsync_fake_stream.h"
#include "pcsync_obex_packets.h"
#include "platform_tree.h"

namespace {

using obexpkt::hex;
using obexpkt::Request;

struct Event {
  uint32_t event, param;
  bool operator==(const Event &o) const { return event == o.event && param == o.param; }
};

// The PC talks to the engine through the fake stream; the adapter's part is played by
// pump(), which runs each packet-complete event and records the others.
class ObexEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    drain();
    mxcObexEngineFreeWorkSpace();
    ASSERT_EQ(mxcObexEngineInit(OBEX_MODE_SERVER), 1);
  }
  void TearDown() override {
    mxcObexEngineFreeWorkSpace();
    drain();
  }
  static void drain() {
    while (MessageInfo *m = mxcMessagePoll()) std::free(m);
  }
  void pump() {
    while (MessageInfo *m = mxcMessagePoll()) {
      if (m->id == MXC_MSG_OBEX_ADAPTER && m->p1 == 1) mxcObexEngineIdle();
      else if (m->id == MXC_MSG_OBEX_ADAPTER) events.push_back({m->p1, m->p2});
      std::free(m);
    }
  }
  // One read batch of the data service: the bytes and one packet-complete event.
  void pc_sends(const Bytes &b) {
    stream.feed(b);
    mxcMessagePost(MXC_MSG_OBEX_ADAPTER, 1, 0);
    pump();
  }
  std::vector<Event> take_events() {
    std::vector<Event> e;
    e.swap(events);
    return e;
  }
  void connect(uint16_t mtu = 0x1000) {
    pc_sends(obexpkt::connect(mtu, "SYNCML-SYNC"));
    stream.take_sent();
    take_events();
  }
  ObexTarget *target() { return mxcObexEngineGetWorkSpace()->target; }
  static ByteBuffer *buffer_of(const Bytes &b) {
    ByteBuffer *buf = nullptr;
    mxcBufferCreate(&buf, 16);
    mxcBufferAppend(buf, b.data(), static_cast<uint32_t>(b.size()));
    return buf;
  }
  void respond_get(uint32_t kind, const Bytes &body, uint32_t total, const Bytes &params = {}) {
    ByteBuffer *b = buffer_of(body), *p = buffer_of(params);
    ASSERT_EQ(mxcObexEngineResponseGet(kind, b, p, total), 1);
    mxcBufferFree(b);
    mxcBufferFree(p);
  }

  PlatformTree tree;
  FakeObexStream stream;
  std::vector<Event> events;
};

const Bytes kContinue = {0x90, 0x00, 0x03};
const Bytes kSuccess = {0xA0, 0x00, 0x03};
const Bytes kRefused = {0xC6, 0x00, 0x03};

TEST_F(ObexEngine, ConnectReplyIsByteExact) {
  pc_sends(obexpkt::connect(0x1000, "SYNCML-SYNC"));
  auto sent = stream.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(hex(sent[0]),
            "A0 00 1A 10 00 10 00 CB 00 00 00 01 4A 00 0E 53 59 4E 43 4D 4C 2D 53 59 4E 43");
  EXPECT_EQ(take_events(), (std::vector<Event>{{3, 0}}));
  EXPECT_EQ(target()->max_packet, 0x1000);

  // A second CONNECT is answered the same way; 0xFFFF keeps the phone's 0x2800.
  pc_sends(obexpkt::connect(0xFFFF));
  sent = stream.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(hex(Bytes(sent[0].begin(), sent[0].begin() + 7)), "A0 00 1A 10 00 28 00");
}

TEST_F(ObexEngine, ThreePacketPutThenHandlerAnswers) {
  connect();
  Request r;
  r.type = "m-obex/contacts/create";
  r.name = "card.vcf";
  r.has_app_params = true;
  r.app_params = {0x01, 0x02};
  r.end_of_body = false;
  r.body = {'a', 'b', 'c'};
  pc_sends(obexpkt::put(r, false));
  Request more;
  more.end_of_body = false;
  more.body = {'d', 'e'};
  pc_sends(obexpkt::put(more, false));
  Request last;
  last.body = {'f'};
  pc_sends(obexpkt::put(last, true));
  auto sent = stream.take_sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], kContinue);
  EXPECT_EQ(sent[1], kContinue);
  EXPECT_EQ(take_events(), (std::vector<Event>{{6, 3}}));
  ObexTarget *t = target();
  EXPECT_STREQ(t->type, "m-obex/contacts/create");
  EXPECT_EQ(std::string(t->name), "card.vcf") << "Name stays raw single-byte text";
  EXPECT_EQ(std::string(reinterpret_cast<char *>(mxcBufferGetData(t->body, 0)),
                        mxcBufferGetSize(t->body)),
            "abcdef");

  ByteBuffer *body = buffer_of({'O', 'K'}), *params = buffer_of({0x07});
  ASSERT_EQ(mxcObexEngineResponsePut(body, params), 1);
  mxcBufferFree(body);
  mxcBufferFree(params);
  sent = stream.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  // Type without its zero, App-Parameters, Length, End-of-Body.
  Bytes want = {0xA0, 0, 0};
  obexpkt::add_bytes_header(want, 0x42, std::string("m-obex/contacts/create"));
  obexpkt::add_bytes_header(want, 0x4C, Bytes{0x07});
  obexpkt::add_u32_header(want, 0xC3, 2);
  obexpkt::add_bytes_header(want, 0x49, std::string("OK"));
  EXPECT_EQ(hex(sent[0]), hex(obexpkt::finish(want)));
}

// A final packet ends its PUT whatever the Length said: a body that does not match is
// refused and nothing is stored, and the next request starts afresh.
TEST_F(ObexEngine, FinalPutShortOfItsLengthIsABadRequest) {
  connect();
  Request r;
  r.type = "m-obex/x";
  r.has_length = true;
  r.length = 10;
  r.body = {'1', '2', '3'};
  pc_sends(obexpkt::put(r, true));
  EXPECT_EQ(stream.take_sent(), (std::vector<Bytes>{Bytes{0xC0, 0x00, 0x03}}));
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(target()->total_length, 0u);
  EXPECT_EQ(mxcBufferGetSize(target()->body), 0u);
  Request rest;
  rest.body = Bytes(7, 'x');
  pc_sends(obexpkt::put(rest, true));
  EXPECT_EQ(take_events(), (std::vector<Event>{{6, 3}}));
  EXPECT_EQ(target()->type, nullptr) << "the Type of the refused PUT carried over";
  EXPECT_EQ(mxcBufferGetSize(target()->body), 7u);
}

TEST_F(ObexEngine, LargeFileWriteIsHandedOverInParts) {
  connect();
  Request r;
  r.type = "M-OBEX/FS/FILE_WRITE";
  r.end_of_body = false;
  r.body = Bytes(0x2800, 'w');
  pc_sends(obexpkt::put(r, false));
  EXPECT_EQ(stream.take_sent(), (std::vector<Bytes>{kContinue}));
  EXPECT_EQ(take_events(), (std::vector<Event>{{6, 2}}));
}

TEST_F(ObexEngine, GetOfBetweenTwoAndThreeMtus) {
  connect(0x1000);
  Request r;
  r.type = "m-obex/test/get";
  pc_sends(obexpkt::get(r));
  EXPECT_EQ(take_events(), (std::vector<Event>{{11, 1}}));
  Bytes reply(10000);
  std::iota(reply.begin(), reply.end(), 0);
  respond_get(1, reply, 10000, {0x11, 0x22});
  for (int i = 0; i < 2; ++i) pc_sends(obexpkt::get(Request{}));
  auto sent = stream.take_sent();
  ASSERT_EQ(sent.size(), 3u);
  Bytes all;
  for (size_t i = 0; i < sent.size(); ++i) {
    auto resp = obexpkt::parse_response(sent[i]);
    ASSERT_TRUE(resp.valid) << i;
    EXPECT_LE(sent[i].size(), 0x1000u);
    EXPECT_EQ(resp.code, i < 2 ? 0x90 : 0xA0) << i;
    EXPECT_EQ(resp.end_of_body, i == 2) << i;
    all.insert(all.end(), resp.body.begin(), resp.body.end());
    if (i == 0) {
      EXPECT_EQ(sent[i].size(), 0x1000u);
      EXPECT_TRUE(resp.has_length);
      EXPECT_EQ(resp.total, 10000u);
      EXPECT_EQ(resp.type, std::string("m-obex/test/get", 16)) << "GET Type keeps its zero";
      EXPECT_EQ(resp.app_params, (Bytes{0x11, 0x22}));
    } else {
      EXPECT_FALSE(resp.has_length);
      EXPECT_TRUE(resp.type.empty());
    }
  }
  EXPECT_EQ(all, reply);
  EXPECT_TRUE(take_events().empty());
}

TEST_F(ObexEngine, MoreToFollowPartsInOneAndTwoPackets) {
  connect(0x1000);
  Request r;
  r.type = "m-obex/list";
  pc_sends(obexpkt::get(r));
  ASSERT_EQ(take_events(), (std::vector<Event>{{11, 1}}));
  // A part that fits one packet: Continue with End-of-Body.
  respond_get(1, Bytes(100, 'a'), kObexMoreToFollow);
  auto sent = stream.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  auto resp = obexpkt::parse_response(sent[0]);
  EXPECT_EQ(resp.code, 0x90);
  EXPECT_TRUE(resp.end_of_body);
  EXPECT_EQ(resp.body.size(), 100u);
  EXPECT_EQ(resp.total, 100u);

  // The PC asks again: the handler is asked for the next part, which needs two packets.
  pc_sends(obexpkt::get(Request{}));
  ASSERT_EQ(take_events(), (std::vector<Event>{{11, 1}}));
  respond_get(1, Bytes(6000, 'b'), kObexMoreToFollow);
  pc_sends(obexpkt::get(Request{}));
  sent = stream.take_sent();
  ASSERT_EQ(sent.size(), 2u);
  auto first = obexpkt::parse_response(sent[0]), second = obexpkt::parse_response(sent[1]);
  EXPECT_EQ(first.code, 0x90);
  EXPECT_FALSE(first.end_of_body);
  EXPECT_EQ(second.code, 0x90);
  EXPECT_TRUE(second.end_of_body);
  EXPECT_EQ(first.body.size() + second.body.size(), 6000u);

  // The last part, with its real total, ends with Success.
  pc_sends(obexpkt::get(Request{}));
  ASSERT_EQ(take_events(), (std::vector<Event>{{11, 1}}));
  respond_get(1, Bytes(10, 'c'), 10);
  sent = stream.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(obexpkt::parse_response(sent[0]).code, 0xA0);
}

TEST_F(ObexEngine, GetShortOfAPacketAsksTheHandlerForMore) {
  connect(0x1000);
  Request r;
  r.type = "m-obex/fs/file_read";
  pc_sends(obexpkt::get(r));
  take_events();
  respond_get(1, Bytes(5000, 'f'), 9000);  // the handler gives 5000 of 9000 bytes
  pc_sends(obexpkt::get(Request{}));          // 5000 - 4096 + header bytes left: too few
  EXPECT_EQ(take_events(), (std::vector<Event>{{11, 2}}));
  respond_get(2, Bytes(4000, 'g'), 9000);
  pc_sends(obexpkt::get(Request{}));
  pc_sends(obexpkt::get(Request{}));
  auto sent = stream.take_sent();
  size_t total = 0;
  for (auto &p : sent) total += obexpkt::parse_response(p).body.size();
  EXPECT_EQ(total, 9000u);
  EXPECT_EQ(obexpkt::parse_response(sent.back()).code, 0xA0);
}

TEST_F(ObexEngine, RefusalsSessionEndAndAbort) {
  // PUT before CONNECT.
  Request r;
  r.type = "m-obex/x";
  r.body = {'1'};
  pc_sends(obexpkt::put(r));
  EXPECT_EQ(stream.take_sent(), (std::vector<Bytes>{kRefused}));
  EXPECT_EQ(take_events(), (std::vector<Event>{{9, 0}}));

  connect();
  // Unknown opcode (SETPATH) is refused.
  pc_sends({0x85, 0x00, 0x05, 0x00, 0x00});
  EXPECT_EQ(stream.take_sent(), (std::vector<Bytes>{kRefused}));
  take_events();

  // ABORT drops nothing itself: it answers and tells the adapter.
  pc_sends(obexpkt::abort_packet());
  EXPECT_EQ(stream.take_sent(), (std::vector<Bytes>{kSuccess}));
  EXPECT_EQ(take_events(), (std::vector<Event>{{7, 0}}));

  // 0x41 ends the OBEX session like DISCONNECT, whatever its length field says.
  pc_sends({0x41, 0x54, 0x0D});
  EXPECT_EQ(stream.take_sent(), (std::vector<Bytes>{kSuccess}));
  EXPECT_EQ(take_events(), (std::vector<Event>{{4, 0}}));
  EXPECT_EQ(mxcObexEngineGetWorkSpace()->connection->state, OBEX_STATE_DISCONNECTED);
  pc_sends(obexpkt::connect(0x1000));
  EXPECT_TRUE(stream.take_sent().empty()) << "nothing is processed after the session ended";
}

TEST_F(ObexEngine, BadFramingIsRefusedCleanly) {
  // Length field below 3: a framing error, the buffer is emptied.
  pc_sends({0x80, 0x00, 0x01, 0x10, 0x00, 0x10, 0x00});
  EXPECT_EQ(stream.take_sent(), (std::vector<Bytes>{kRefused}));
  EXPECT_EQ(stream.pending(), 0u);
  // MTU below the OBEX minimum.
  pc_sends(obexpkt::connect(0x00FE));
  EXPECT_EQ(stream.take_sent(), (std::vector<Bytes>{kRefused}));
  EXPECT_EQ(mxcObexEngineGetWorkSpace()->connection->state, OBEX_STATE_IDLE);
  // A Target so long that the Who header would overflow the reply's 16-bit length.
  pc_sends(obexpkt::connect(0x1000, std::string(0xFFFF - 10, 't')));
  EXPECT_EQ(stream.take_sent(), (std::vector<Bytes>{kRefused}));
  // Then a good CONNECT still works.
  pc_sends(obexpkt::connect(0x1000));
  EXPECT_EQ(stream.take_sent().size(), 1u);
  take_events();

  // Header length fields 0, 1 and 2 stop the walk; no header is read past its end.
  for (uint16_t hl : {0, 1, 2}) {
    Bytes put = {0x82, 0, 0, 0x42, static_cast<uint8_t>(hl >> 8), static_cast<uint8_t>(hl)};
    Bytes body = {0x49, 0x00, 0x05, 'h', 'i'};
    put.insert(put.end(), body.begin(), body.end());
    pc_sends(obexpkt::finish(put));
    take_events();
    EXPECT_EQ(target()->type, nullptr) << hl;
    EXPECT_EQ(mxcBufferGetSize(target()->body), 0u) << "headers after a bad one are not read";
    stream.take_sent();
  }
  // A header whose length runs past the packet is not noted.
  Bytes put = {0x82, 0, 0, 0x42, 0x00, 0x40, 'a', 'b'};
  pc_sends(obexpkt::finish(put));
  EXPECT_EQ(target()->type, nullptr);
  // A first byte of 0 and an unknown code are packets like any other: refused one by one.
  pc_sends({0x00, 0x00, 0x04, 0x01});
  pc_sends({0x60, 0x00, 0x03});
  EXPECT_EQ(stream.take_sent(), (std::vector<Bytes>{kRefused, kRefused}));
  EXPECT_EQ(stream.pending(), 0u);
}

// Every opcode the server does not serve gets its refusal, and the bytes after it in the
// same read are kept and served; only DISCONNECT, 0x41 and 0x7E end the session.
TEST_F(ObexEngine, UnknownOpcodesAreRefusedAndWhatFollowsIsServed) {
  connect();
  Request get;
  get.type = "m-obex/contacts/count";
  for (uint8_t op : {0x00, 0x06, 0x10, 0x90, 0xC0, 0xC1, 0xFE, 0x85}) {
    SCOPED_TRACE(static_cast<int>(op));
    Bytes batch = {op, 0x00, 0x05, 0xAA, 0xBB};
    Bytes g = obexpkt::get(get);
    batch.insert(batch.end(), g.begin(), g.end());
    pc_sends(batch);
    EXPECT_EQ(stream.take_sent(), (std::vector<Bytes>{kRefused}));
    EXPECT_EQ(take_events(), (std::vector<Event>{{9, 0}, {11, 1}}));
    EXPECT_EQ(mxcObexEngineGetWorkSpace()->connection->state, OBEX_STATE_CONNECTED);
    respond_get(1, {'7'}, 1);  // the handler's answer ends the GET
    stream.take_sent();
  }
}

// Type, Name, App-Parameters and body hold for one operation only: a request without them
// never gets the previous request's.
TEST_F(ObexEngine, RequestHeadersHoldForOneOperation) {
  connect();
  struct Case {
    const char *what;
    bool first_is_put, second_is_put;
  } cases[] = {
      {"PUT then GET", true, false},
      {"PUT then PUT", true, true},
      {"GET then GET", false, false},
      {"GET then PUT", false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Request first;
    first.type = "m-obex/contacts/create";
    first.name = "card";
    first.has_app_params = true;
    first.app_params = {0x01};
    first.body = {'v', 'c', 'f'};
    pc_sends(c.first_is_put ? obexpkt::put(first) : obexpkt::get(first));
    if (!c.first_is_put) respond_get(1, {'r'}, 1);
    stream.take_sent();
    take_events();
    Request bare;
    pc_sends(c.second_is_put ? obexpkt::put(bare) : obexpkt::get(bare));
    EXPECT_EQ(target()->type, nullptr);
    EXPECT_EQ(target()->name, nullptr);
    EXPECT_EQ(mxcBufferGetSize(target()->app_params), 0u);
    EXPECT_EQ(mxcBufferGetSize(target()->body), 0u);
    if (!c.second_is_put) respond_get(1, {}, 0);
    stream.take_sent();
    take_events();
  }
}

// A request body beyond the limit is refused with Request Entity Too Large and freed; a
// file write, which goes to its file in parts, is not held to it.
TEST_F(ObexEngine, RequestBodyBeyondTheLimitIsRefused) {
  ::setenv("PCSYNCD_MAX_REQUEST_BODY", "100", 1);
  connect(0x1000);
  EXPECT_EQ(mxcObexEngineMaxRequestBody(), 100u);
  Request r;
  r.type = "m-obex/contacts/create";
  r.end_of_body = false;
  r.body = Bytes(60, 'a');
  pc_sends(obexpkt::put(r, false));
  EXPECT_EQ(stream.take_sent(), (std::vector<Bytes>{kContinue}));
  Request more;
  more.end_of_body = false;
  more.body = Bytes(60, 'b');
  pc_sends(obexpkt::put(more, false));
  EXPECT_EQ(stream.take_sent(), (std::vector<Bytes>{Bytes{0xCD, 0x00, 0x03}}));
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(mxcBufferGetSize(target()->body), 0u);
  Request get;
  get.body = Bytes(101, 'g');
  pc_sends(obexpkt::get(get));
  EXPECT_EQ(stream.take_sent(), (std::vector<Bytes>{Bytes{0xCD, 0x00, 0x03}}));
  Request file;
  file.type = "m-obex/fs/file_write";
  file.end_of_body = false;
  file.body = Bytes(150, 'f');
  pc_sends(obexpkt::put(file, false));
  EXPECT_EQ(stream.take_sent(), (std::vector<Bytes>{kContinue}));
  ::unsetenv("PCSYNCD_MAX_REQUEST_BODY");
  EXPECT_EQ(mxcObexEngineMaxRequestBody(), 16u << 20);
}

TEST_F(ObexEngine, ServiceHeaderNamesTheKind) {
  connect();
  struct Case {
    std::string data;
    uint8_t kind;
    bool refused;
  } cases[] = {
      {"SYNCML-DS", OBEX_SERVICE_SYNCML, false}, {"KESTO-PLAN", OBEX_SERVICE_KESTO, false},
      {"SYNCML", OBEX_SERVICE_NONE, false},      {"KESTO-PLA", OBEX_SERVICE_NONE, false},
      {std::string(0xFD, 'S'), OBEX_SERVICE_NONE, true},
  };
  for (const Case &c : cases) {
    mxcObexEngineGetWorkSpace()->service_kind = 0;
    Request r;
    r.type = "m-obex/x";
    r.service = c.data;
    r.body = {'z'};
    pc_sends(obexpkt::put(r));
    EXPECT_EQ(mxcObexEngineGetWorkSpace()->service_kind, c.kind) << c.data.substr(0, 12);
    auto ev = take_events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].event, c.refused ? 9u : 6u);
    auto sent = stream.take_sent();
    if (c.refused) {
      EXPECT_EQ(sent, (std::vector<Bytes>{kRefused}));
    }
  }
}

TEST_F(ObexEngine, TwoPacketsInOneBatchAreBothServedInOrder) {
  Bytes batch = obexpkt::connect(0x1000, "SYNCML-SYNC");
  Request r;
  r.type = "m-obex/x";
  r.body = {'q'};
  Bytes put = obexpkt::put(r);
  batch.insert(batch.end(), put.begin(), put.end());
  Bytes partial = obexpkt::put(r);
  batch.insert(batch.end(), partial.begin(), partial.begin() + 4);  // a third, incomplete
  pc_sends(batch);
  EXPECT_EQ(stream.take_sent().size(), 1u);  // the CONNECT reply
  EXPECT_EQ(take_events(), (std::vector<Event>{{3, 0}, {6, 3}}));
  pc_sends(Bytes(partial.begin() + 4, partial.end()));
  EXPECT_EQ(take_events(), (std::vector<Event>{{6, 3}}));
}

TEST_F(ObexEngine, SyncmlModeRepliesCarryNoTypeOrParameters) {
  connect(0x1000);
  mxcObexEngineGetWorkSpace()->syncml_active = 1;
  Request r;
  r.type = "application/vnd.syncml+wbxml";
  pc_sends(obexpkt::get(r));
  take_events();
  respond_get(1, Bytes(20, 's'), 20, {0x01});
  auto sent = stream.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  auto resp = obexpkt::parse_response(sent[0]);
  EXPECT_TRUE(resp.type.empty());
  EXPECT_TRUE(resp.app_params.empty());
  EXPECT_EQ(resp.body.size(), 20u);
  ByteBuffer *out = nullptr;
  mxcBufferCreate(&out, 4);
  mxcBufferAppend(target()->syncml_body, "msg", 3);
  EXPECT_EQ(mxcObexEngineGetBody(out), 1);
  EXPECT_EQ(mxcBufferGetSize(out), 3u);
  EXPECT_EQ(mxcBufferGetSize(target()->syncml_body), 0u);
  mxcBufferFree(out);
}

TEST(ObexEngineInit, ConnectedWorkSpaceIsKept) {
  FakeObexStream stream;
  mxcObexEngineFreeWorkSpace();
  ASSERT_EQ(mxcObexEngineInit(OBEX_MODE_SERVER), 1);
  stream.feed(obexpkt::connect(0x1000));
  mxcObexEngineIdle();
  EXPECT_EQ(mxcObexEngineInit(OBEX_MODE_SERVER), 0);
  mxcObexEngineFreeWorkSpace();
  EXPECT_EQ(mxcObexEngineResponsePut(nullptr, nullptr), 0);
  EXPECT_EQ(mxcObexEngineResponseGet(1, nullptr, nullptr, 0), 0);
  EXPECT_EQ(mxcObexEngineGetBody(nullptr), 0);
  while (MessageInfo *m = mxcMessagePoll()) std::free(m);
}

}  // namespace
