#include <gtest/gtest.h>

#include "binder_parcel.h"
#include "binder_service_manager.h"
#include "binder_wire.h"
#include "sm_standin.h"

using binder::WireMessage;

namespace {

TEST(SmStandin, ParsesServiceArguments) {
  SmService s;
  std::string err;
  ASSERT_TRUE(sm_parse_service("echo:e:a:b.I", &s, &err));
  EXPECT_EQ(s.kind, SmKind::kEcho);
  EXPECT_EQ(s.name, binder::String16("e"));
  EXPECT_EQ(s.descriptor, binder::String16("a:b.I"));
  // The name ends at the first colon and the status starts after the last one, so the descriptor
  // between them keeps its own colon: "x:y".
  ASSERT_TRUE(sm_parse_service("fail:f:x:y:-38", &s, &err));
  EXPECT_EQ(s.kind, SmKind::kFail);
  EXPECT_EQ(s.descriptor, binder::String16("x:y"));
  EXPECT_EQ(s.status, -38);
  ASSERT_TRUE(sm_parse_service("nodesc:n", &s, &err));
  EXPECT_EQ(s.kind, SmKind::kNoDesc);
  // The limit itself is accepted; one unit more is refused below.
  ASSERT_TRUE(sm_parse_service("nodesc:" + std::string(1024, 'n'), &s, &err));
  for (std::string bad : {"", "echo", "echo:", "echo:e", "nodesc:n:d", "fail:f:d", "fail:f:d:x",
                          "fail:f:d:99999999999", "other:x:y"})
    EXPECT_FALSE(sm_parse_service(bad, &s, &err)) << bad;
  EXPECT_FALSE(sm_parse_service("nodesc:" + std::string(1025, 'n'), &s, &err));
  EXPECT_EQ(err, "name longer than 1024 UTF-16 units");
}

WireMessage ask(const std::vector<SmService> &svcs, WireMessage req) {
  std::vector<uint8_t> bytes;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void.
  EXPECT_EQ(binder::wire_encode(req, &bytes), binder::OK);
  std::string log;
  std::vector<uint8_t> rsp = sm_handle_request(svcs, bytes.data(), bytes.size(), &log);
  WireMessage out;
  EXPECT_EQ(binder::wire_decode(rsp.data(), rsp.size(), &out), binder::OK);
  EXPECT_EQ(out.op, binder::kWireReply);
  return out;
}

TEST(SmStandin, AnswersAsItsServicesSay) {
  std::vector<SmService> svcs(3);
  std::string err;
  sm_parse_service("echo:e:E", &svcs[0], &err);
  sm_parse_service("nodesc:n", &svcs[1], &err);
  sm_parse_service("fail:f:F:-9", &svcs[2], &err);

  WireMessage list;
  list.op = binder::kWireList;
  binder::Parcel p;
  ASSERT_EQ(binder::wire_to_parcel(ask(svcs, list), &p), binder::OK);
  std::vector<binder::String16> names;
  ASSERT_TRUE(binder::sm_read_service_list(p, &names));
  EXPECT_EQ(names, (std::vector<binder::String16>{binder::String16("e"), binder::String16("n"),
                                                  binder::String16("f")}));

  WireMessage t;
  t.op = binder::kWireTransact;
  t.name = u"e";
  t.code = 5;
  t.data = std::vector<uint8_t>(20, 7);
  t.objects = {4};
  WireMessage r = ask(svcs, t);
  EXPECT_EQ(r.status, binder::OK);
  EXPECT_EQ(r.data, t.data);
  EXPECT_EQ(r.objects, t.objects);

  t.name = u"f";
  EXPECT_EQ(ask(svcs, t).status, -9);
  // A failing service still answers the descriptor query; its -9 applies to the ordinary code 5
  // above.
  t.code = binder::INTERFACE_TRANSACTION;
  ASSERT_EQ(binder::wire_to_parcel(ask(svcs, t), &p), binder::OK);
  EXPECT_EQ(p.readString16(), binder::String16("F"));
  t.name = u"n";
  EXPECT_NE(ask(svcs, t).status, binder::OK);
  t.name = u"missing";
  // An unknown name gives DEAD_OBJECT for a transaction but NAME_NOT_FOUND for a check, as the
  // last case shows.
  EXPECT_EQ(ask(svcs, t).status, binder::DEAD_OBJECT);

  WireMessage check;
  check.op = binder::kWireCheck;
  check.name = u"n";
  EXPECT_EQ(ask(svcs, check).status, binder::OK);
  check.name = u"x";
  EXPECT_EQ(ask(svcs, check).status, binder::NAME_NOT_FOUND);
}

TEST(SmStandin, LogsNamesSafely) {
  std::vector<SmService> svcs;
  WireMessage check;
  check.op = binder::kWireCheck;
  // The newline is logged as \x0a and the accented letter as its two UTF-8 bytes, both escaped, so
  // a name cannot split a log line.
  check.name = u"a\nb\u00e9";
  std::vector<uint8_t> bytes;
  binder::wire_encode(check, &bytes);
  std::string log;
  sm_handle_request(svcs, bytes.data(), bytes.size(), &log);
  EXPECT_EQ(log, "check a\\x0ab\\xc3\\xa9 -> not found");
  uint8_t junk[] = {1, 2};
  // log still holds the previous text, so the comparison also shows that it is replaced, not
  // appended to.
  sm_handle_request(svcs, junk, sizeof(junk), &log);
  EXPECT_EQ(log, "malformed request (short header) -> status " + std::to_string(binder::BAD_VALUE));
}

}  // namespace
