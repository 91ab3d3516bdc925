// m-obex MMS handlers over the real MMS adapter and the in-process data service.
#include "mobex_fixture.h"
#include "mobex_tag.h"

using namespace mobextest;

namespace {

// Each value follows its own four-byte tag, location first and then id. The returned Fields can be
// extended, which is how the write and send cases append the data tag, a length and the bytes.
Fields loc_id(uint32_t location, uint32_t id) {
  return Fields().u32(0x81080202).u32(location).u32(0x81080201).u32(id);
}

// Tries every offset and collects the byte after each 81 02 7F 04. Adding 5 to i, not subtracting
// it from the size, keeps a body under five bytes from wrapping the bound; it yields an empty
// list.
std::vector<int> end_bytes(const Bytes &body) {
  std::vector<int> out;
  for (size_t i = 0; i + 5 <= body.size(); ++i)
    if (body[i] == 0x81 && body[i + 1] == 0x02 && body[i + 2] == 0x7F && body[i + 3] == 0x04)
      out.push_back(body[i + 4]);
  return out;
}

// Byte i is (i * 7 + 3) mod 256, so 3, 10, 17 and on, with a zero at i = 219. Content checks
// therefore need the length carried with the bytes.
std::string message(size_t n) {
  std::string m(n, '\0');
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<char>(i * 7 + 3);
  return m;
}

TEST_F(MObexTest, MmsHeaderListingFiveAReply) {
  for (int i = 1; i <= 7; ++i) svc().mms["inbox"][i] = "x";
  Answer first = get("m-obex/mms/hdrlist", {}, Fields().u32(0x81080202).u32(1));
  EXPECT_EQ(first.u32(0), 0x81080217u);
  EXPECT_EQ(first.u32(4), 7u);
  // Seven messages split as 5 + 2. An end byte of 2 means more follow and 3 marks the last one, so
  // the first reply holds no 3 and its total is still 0xFFFFFFFF.
  EXPECT_EQ(end_bytes(first.body), (std::vector<int>{2, 2, 2, 2, 2}));
  EXPECT_EQ(first.total, 0xFFFFFFFFu);
  // No location is sent here: the handler continues the listing from state kept since the first
  // reply.
  Answer second = get("m-obex/mms/hdrlist");
  EXPECT_EQ(end_bytes(second.body), (std::vector<int>{2, 3}));
  EXPECT_EQ(second.total, second.body.size());
  Answer empty = get("m-obex/mms/hdrlist", {}, Fields().u32(0x81080202).u32(4));
  EXPECT_EQ(empty.body, (Bytes(Fields().u32(0x81080217).u32(0))));
}

TEST_F(MObexTest, MmsReadComesInChunksAndAnnouncesTheWholeObject) {
  for (size_t size : {size_t{25000}, size_t{10248}}) {
    svc().mms["inbox"][5] = message(size);
    Bytes object;
    Answer a = get("m-obex/mms/msgread", {}, loc_id(1, 5));
    EXPECT_EQ(a.total, size + 8) << size;
    EXPECT_EQ(a.u32(0), 0x81000215u);
    EXPECT_EQ(a.u32(4), size);
    // The first reply opens with the four-byte tag and four-byte size, which are also the 8 extra
    // bytes in the total. Later chunks are raw data and are appended whole.
    object.insert(object.end(), a.body.begin() + 8, a.body.end());
    int calls = 1;
    // The offset returns to 0 once the last chunk is out; the limit of 10 ends the loop if it does
    // not.
    while (g_nMmsTransferOffset != 0 && calls < 10) {
      Answer more = get("m-obex/mms/msgread", {}, loc_id(1, 5));
      object.insert(object.end(), more.body.begin(), more.body.end());
      ++calls;
    }
    EXPECT_EQ(std::string(object.begin(), object.end()), message(size)) << size;
    EXPECT_EQ(calls, size == 25000 ? 3 : 2);
    // The service log runs across both sizes, so 1 and then 2 means one request 33 per object,
    // however many chunks it takes.
    EXPECT_EQ(svc().count_of(33), size == 25000 ? 1u : 2u);
  }
  EXPECT_EQ(get("m-obex/mms/msgread", {}, loc_id(1, 99)).params_text(), "ERROR:1");
}

TEST_F(MObexTest, MmsWriteAndSend) {
  std::string bytes = message(3000);
  Answer w = put("m-obex/mms/msgwrite", {},
                 loc_id(4, 0).u32(0x81000215).u32(3000).text(bytes));
  EXPECT_EQ(w.params, (Bytes(Fields().u32(0x81080201).u32(42))));
  EXPECT_EQ(svc().count_of(34), 1u);
  EXPECT_EQ(svc().last_mms_write, bytes);
  // The log joins the folder name and the byte count: location 4 became drafts, with 3000 bytes.
  EXPECT_EQ(svc().log.back().args, "drafts3000");
  EXPECT_EQ(put("m-obex/mms/msgwrite", {}, loc_id(4, 0).text("no data tag")).params_text(), "ERROR:1");

  Answer s = put("m-obex/mms/msgsend", {}, loc_id(0, 0xFFFFFFFF).u32(0x81000215).u32(4).text("abcd"));
  EXPECT_EQ(s.params, (Bytes(Fields().u32(0x81080201).u32(42).text("ERROR:0"))));
  EXPECT_EQ(svc().count_of(37), 1u);
  EXPECT_EQ(g_nMmsTransferOffset, 0u);
}

TEST_F(MObexTest, MmsTransferControlInfoAndAbort) {
  Fields op7 = Fields().u32(0x81087F01).u32(7).u32(0x81087F05).u32(1);
  EXPECT_EQ(put("m-obex/mms/transctrl", {}, op7).params, (Bytes(Fields().u32(0x81087F02).u32(0))));
  Answer other = put("m-obex/mms/transctrl", {}, Fields().u32(0x81087F01).u32(3));
  EXPECT_TRUE(other.params.empty() && other.body.empty());
  Answer info = get("m-obex/mms/info");
  ASSERT_EQ(info.body.size(), 52u);
  EXPECT_EQ(info.u32(22), 0x81080103u);
  EXPECT_EQ(info.u32(26), 120u);
  EXPECT_EQ(Bytes(info.body.end() - 5, info.body.end()), (Bytes{0x81, 0x02, 0x01, 0x07, 2}));
  EXPECT_TRUE(put("m-obex/mms/msgdel", {}, loc_id(1, 1)).params.empty());

  // Stands for a transfer stopped midway, so that the reset to 0 by the abort can be seen.
  g_nMmsTransferOffset = 4096;
  smldsMObexHandlerAbout("m-obex/mms/msgwrite", nullptr);
  EXPECT_EQ(g_nMmsTransferOffset, 0u);
}

}  // namespace
