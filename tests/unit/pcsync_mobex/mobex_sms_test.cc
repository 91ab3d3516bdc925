// m-obex SMS handlers over the real SMS adapter and the in-process data service.
#include "mobex_fixture.h"
#include "mobex_tag.h"

using namespace mobextest;

namespace {

Fields loc_id(uint32_t location, uint32_t id) {
  return Fields().u32(0x81080202).u32(location).u32(0x81080201).u32(id);
}
// The length counts the two-byte 2, the text and its closing zero byte, so "hi" goes out with
// length 5.
Fields text_field(uint32_t tag, const std::string &t) {
  return Fields().u32(tag).u32(static_cast<uint32_t>(t.size() + 3)).u16(2).text(t).u8(0);
}

// The end bytes (0x7F04) of a listing reply, in order.
std::vector<int> end_bytes(const Bytes &body) {
  std::vector<int> out;
  // Tries every offset instead of walking the fields, so test texts and numbers must not contain
  // 81 02 7F 04. The bound keeps the end byte, body[i + 4], inside the body.
  for (size_t i = 0; i + 5 <= body.size(); ++i)
    if (body[i] == 0x81 && body[i + 1] == 0x02 && body[i + 2] == 0x7F && body[i + 3] == 0x04)
      out.push_back(body[i + 4]);
  return out;
}

// The 250 messages come in parts of 100, 100 and 50. The first part closes with end byte 2 and
// total 0xFFFFFFFF, as more records follow; the last closes with 3 and gives its own size as the
// total.
TEST_F(MObexTest, SmsListingOverContinueExchanges) {
  for (int i = 1; i <= 250; ++i) svc().sms[1][i] = {"m" + std::to_string(i), "+358", 0, i};
  Bytes body = Fields().u32(0x81080202).u32(1);
  Answer first = get("m-obex/sms/load", {}, body);
  EXPECT_EQ(first.total, 0xFFFFFFFFu);
  std::vector<int> e1 = end_bytes(first.body);
  ASSERT_EQ(e1.size(), 100u);
  EXPECT_EQ(e1.back(), 2);
  // A record here takes 60 bytes plus its text, 62 to 64 in all, so 100 of them come to about 6300
  // bytes, under 0x1BFF (7167).
  EXPECT_LE(first.body.size(), 0x1BFFu + 200);
  // Continuations look at no body: another location continues the open listing.
  Answer second = get("m-obex/sms/load", {}, Fields().u32(0x81080202).u32(8));
  EXPECT_EQ(end_bytes(second.body).size(), 100u);
  Answer third = get("m-obex/sms/load");
  std::vector<int> e3 = end_bytes(third.body);
  ASSERT_EQ(e3.size(), 50u);
  EXPECT_EQ(e3.back(), 3);
  EXPECT_EQ(third.total, third.body.size());
  // The listing has to be closed by now, or the request for location 4 below would continue it
  // instead of opening its own.
  EXPECT_FALSE(smldsMObexLoadIsOpen(&g_tSmsLoad));
  EXPECT_EQ(svc().count_of(132), 250u);

  // An empty box: an empty object.
  Answer empty = get("m-obex/sms/load", {}, Fields().u32(0x81080202).u32(4));
  EXPECT_TRUE(empty.body.empty() && empty.params.empty());
  EXPECT_EQ(empty.total, 0u);
}

TEST_F(MObexTest, SmsRecordFields) {
  // The last value is wider than 32 bits: 0x100000005 is listed as its low half, 5. Location 8
  // reads box 2.
  svc().sms[2][7] = {"hi", "+1", 3, 0x100000005LL};
  Answer a = get("m-obex/sms/load", {}, Fields().u32(0x81080202).u32(8));
  EXPECT_EQ(a.body, (Bytes(Fields()
                               .u32(0x81020218).u8(1)
                               .u32(0x81080201).u32(7)
                               .bytes_of(text_field(0x81010221, "hi"))
                               .u32(0x81080222).u32(3)
                               .bytes_of(text_field(0x81010206, "+1"))
                               .u32(0x81080209).u32(5)
                               .u32(0x81027F04).u8(3))));
}

TEST_F(MObexTest, SmsInfoCountDeleteAndSend) {
  Answer info = get("m-obex/sms/info");
  EXPECT_EQ(info.body, (Bytes(Fields().u32(0x81020107).u8(2).u32(0x81020219).u8(10).u32(0x8102021A).u8(0)
                                  .u32(0x8102021B).u8(0).u32(0x8102021C).u8(0).u32(0x8102021D).u8(0))));
  svc().sms[1][1] = {"a", "+1", 0, 0};
  Answer count = get("m-obex/sms/count", {}, Fields().u32(0x81080202).u32(1));
  EXPECT_EQ(count.body, (Bytes(Fields().u32(0x8108021E).u32(1).u32(0x8108021F).u32(1000))));
  // Location 16 gets its 1000 under tag 0x81080220, where location 1 had 0x8108021F.
  Answer none = get("m-obex/sms/count", {}, Fields().u32(0x81080202).u32(16));
  EXPECT_EQ(none.body, (Bytes(Fields().u32(0x8108021E).u32(0).u32(0x81080220).u32(1000))));

  EXPECT_TRUE(put("m-obex/sms/delete", {}, loc_id(1, 1)).params.empty());
  EXPECT_TRUE(svc().sms[1].empty());
  // A delete that works answers with no parameters; this one finds the box already emptied and
  // gets an error.
  EXPECT_EQ(put("m-obex/sms/delete", {}, loc_id(1, 2)).params_text(), "ERROR:1");

  // A stored message (ids from 500) is sent with request 27 and id - 500.
  Answer sent = put("m-obex/sms/send", {}, loc_id(8, 503).bytes_of(text_field(0x81010221, "go"))
                                          .bytes_of(text_field(0x81010206, "+44")));
  EXPECT_EQ(sent.params_text(), "ERROR:0");
  ASSERT_EQ(svc().count_of(27), 1u);
  // The arguments run together as id, number and text: 503 - 500 = 3, then "+44", then "go".
  EXPECT_EQ(svc().log.back().args, "3+44go");
  // A store that rejects the message: 206; a new message cannot be stored either.
  EXPECT_EQ(put("m-obex/sms/send", {}, loc_id(8, 3)).params_text(), "ERROR:206");
  EXPECT_EQ(put("m-obex/sms/send", {}, text_field(0x81010221, "new")).params_text(), "ERROR:206");
  EXPECT_EQ(put("m-obex/sms/create", {}, text_field(0x81010221, "x")).params_text(), "ERROR:1");
  EXPECT_EQ(put("m-obex/sms/modify", {}, loc_id(4, 501)).params_text(), "ERROR:1");
  // Still only the send of 503: none of the four refusals above reached request 27.
  EXPECT_EQ(svc().count_of(27), 1u);
}

TEST_F(MObexTest, SmsMalformedFieldAnswersError1) {
  Answer a = put("m-obex/sms/delete", {}, Fields().u32(0x81080202).u16(1));
  EXPECT_EQ(a.params_text(), "ERROR:1");
  // Location and id are well formed, so the error comes from the text field, whose length 2 is
  // below the minimum of 3.
  Answer b = put("m-obex/sms/send", {}, loc_id(8, 501).u32(0x81010221).u32(2).u16(2));
  EXPECT_EQ(b.params_text(), "ERROR:1");
  EXPECT_EQ(svc().count_of(27), 0u);
}

TEST_F(MObexTest, SmsGetSent) {
  svc().sms[2][4] = {"out", "+9", 0, 1};
  svc().last_sent = 4;
  Answer a = get("m-obex/sms/get_sent");
  // Message 4 of box 2 is reported as location 8 with id 4 + 500 = 504, the form that send takes.
  EXPECT_EQ(a.body, (Bytes(Fields()
                               .u32(0x81020218).u8(1)
                               .u32(0x81080202).u32(8)
                               .u32(0x81080201).u32(504)
                               .bytes_of(text_field(0x81010221, "out"))
                               .u32(0x81080222).u32(0)
                               .bytes_of(text_field(0x81010206, "+9"))
                               .u32(0x81080209).u32(1))));
  // Message 4 is still stored, so the ERROR:10 comes from the forced answer to request 28 alone.
  svc().forced[28] = {0, {"1"}};
  EXPECT_EQ(get("m-obex/sms/get_sent").params_text(), "ERROR:10");
}

}  // namespace
