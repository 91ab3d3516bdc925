/*
 * Feeds hand-built WBXML messages to the SyncML decoder and checks the result code, the order of
 * the callbacks and the decoded records printed back as XML. W assembles the bytes, message()
 * wraps a body in a header, SyncML, SyncHdr and SyncBody, and smlDecode runs the decoder with a
 * FakeDecoderSink that records what arrives. The error tests tell two failures apart: well-formed
 * tokens in a wrong place give UNKNOWN_TAG, while broken lengths, strings or truncated input give
 * BAD_INPUT. The last test drives the decoder API directly to show that one decoder can be used
 * for several messages.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "syncml_rig.h"
#include "syncml_wbxml_tokens.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds WBXML by hand.
struct W {
  Bytes b;
  // Returns the object itself so that calls can be chained. Reading .b at the end of a chain on a
  // temporary W copies the bytes, so the result outlives the temporary.
  W& raw(std::initializer_list<uint8_t> v) {
    for (uint8_t x : v) b.push_back(x);
    return *this;
  }
  // Inline string: the token, the characters and a closing NUL. The decoder finds the end by that
  // NUL, so s cannot carry a zero byte.
  W& str(const char* s) {
    b.push_back(WBXML_STR_I);
    for (const char* c = s; *c; ++c) b.push_back(static_cast<uint8_t>(*c));
    b.push_back(0);
    return *this;
  }
  // A complete text element. Bit 0x40 marks a tag as having content, so Data, 0x0F, is written as
  // 0x4F and must be closed by an END.
  W& text(uint8_t tok, const char* s) { return raw({static_cast<uint8_t>(tok | 0x40)}).str(s).end(); }
  // Leaves the element open; the caller owes one end() for it, or the nesting of what follows
  // shifts.
  W& open(uint8_t tok) { return raw({static_cast<uint8_t>(tok | 0x40)}); }
  W& end() { return raw({WBXML_END}); }
  W& add(const Bytes& more) {
    for (uint8_t x : more) b.push_back(x);
    return *this;
  }
};

const char* kDtd12 = "-//SYNCML//DTD SyncML 1.2//EN";

W header12() {  // public id 0x1201, no string table
  // The public id is a multi-byte integer with seven bits per byte: 0xA4 0x01 is 0x24 * 128 + 1 =
  // 0x1201. Then come the charset and a string table length of 0.
  return W{}.raw({0x02, 0xA4, 0x01, 0x6A, 0x00});
}

// kHdrXml below is the printed form of these bytes, so the two must be changed together.
Bytes syncHdr() {
  W w;
  w.open(SML_SYNCHDR).text(SML_VERDTD, "1.2").text(SML_VERPROTO, "SyncML/1.2");
  w.text(SML_SESSIONID, "1").text(SML_MSGID, "1");
  w.open(SML_TARGET).text(SML_LOCURI, "IMEI:1").end();
  w.open(SML_SOURCE).text(SML_LOCURI, "srv").end();
  w.end();
  return w.b;
}

// A SyncML 1.2 message whose SyncBody holds body.
Bytes message(const Bytes& body, W head = header12()) {
  // head was passed by value, so the caller's header stays unchanged and can be used for another
  // message. The two ENDs close SyncBody and SyncML.
  head.open(SML_SYNCML).add(syncHdr()).open(SML_SYNCBODY).add(body).end().end();
  return head.b;
}

Bytes alert(const char* id) {
  return W{}.open(SML_ALERT).text(SML_CMDID, id).text(SML_DATA, "200").end().b;
}

const std::string kHdrXml =
    "<SyncHdr><VerDTD>1.2</VerDTD><VerProto>SyncML/1.2</VerProto><SessionID>1</SessionID>"
    "<MsgID>1</MsgID><Target><LocURI>IMEI:1</LocURI></Target><Source><LocURI>srv</LocURI>"
    "</Source></SyncHdr>";

// Cuts off the header part so that a test compares just the body. Gives an empty string if no
// SyncBody was printed, which then fails the comparison instead of throwing from substr.
std::string bodyXml(const FakeDecoderSink& s) {
  size_t at = s.xml.find("<SyncBody>");
  return at == std::string::npos ? "" : s.xml.substr(at);
}

TEST(SyncmlDecoder, PublicIdAndDtdAgainstVersion) {
  W table0;
  // Public id 0 means that the id is a string in the table, here at index 0. The table length 29
  // is the length of kDtd12 without its NUL, so the DTD string is ended by the table length alone.
  table0.raw({0x02, 0x00, 0x00, 0x6A, 29});
  for (const char* c = kDtd12; *c; ++c) table0.b.push_back(static_cast<uint8_t>(*c));
  struct Case {
    const char* what;
    W head;
    uint8_t version;
    MXC_ERROR want;
  };
  // The ids are seven-bit groups again: 0x9F 0x53 is 0x1F * 128 + 0x53 = 0x0FD3. A row passes only
  // if the id or DTD belongs to the version that the decoder was created for.
  Case cases[] = {
      {"id 0 with the 1.2 DTD, version 3", table0, 3, MXC_OK},
      {"id 0 with the 1.2 DTD, version 2", table0, 2, MXC_ERROR_WBXML_VERSION},
      {"id 0 and no table", W{}.raw({0x02, 0x00, 0x00, 0x6A, 0x00}), 3, MXC_ERROR_WBXML_VERSION},
      {"0x1201, version 3", header12(), 3, MXC_OK},
      {"0x1201, version 2", header12(), 2, MXC_ERROR_WBXML_VERSION},
      {"0x0FD3 with empty table, version 2", W{}.raw({0x02, 0x9F, 0x53, 0x6A, 0x00}), 2, MXC_OK},
      {"0x0FD3, version 3", W{}.raw({0x02, 0x9F, 0x53, 0x6A, 0x00}), 3, MXC_ERROR_WBXML_VERSION},
      {"0x0FD1, version 1", W{}.raw({0x02, 0x9F, 0x51, 0x6A, 0x00}), 1, MXC_OK},
      {"DevInf 1.1 id", W{}.raw({0x02, 0x9F, 0x54, 0x6A, 0x00}), 2, MXC_ERROR_WBXML_VERSION},
      {"decoder version 4", header12(), 4, MXC_ERROR_WBXML_VERSION},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDecoderSink sink;
    EXPECT_EQ(smlDecode(message(alert("1"), c.head), c.version, &sink), c.want);
    // A version mismatch has to be found before the first callback, so a rejected message leaves
    // no events behind.
    EXPECT_EQ(sink.events.empty(), c.want != MXC_OK);
  }
}

TEST(SyncmlDecoder, CommandsReachSlotsInDocumentOrder) {
  FakeDecoderSink sink;
  Bytes body = alert("1");
  W sync;
  sync.open(SML_SYNC).text(SML_CMDID, "2");
  sync.open(SML_ADD).text(SML_CMDID, "3").open(SML_ITEM).text(SML_DATA, "x").end().end();
  sync.text(SML_NUMBEROFCHANGES, "1");  // after the first inner command: not seen by start
  sync.end();
  W empty;
  // An Atomic with no inner command must still produce both its start and its end.
  empty.open(SML_ATOMIC).text(SML_CMDID, "4").end();
  body.insert(body.end(), sync.b.begin(), sync.b.end());
  body.insert(body.end(), empty.b.begin(), empty.b.end());
  // Without bit 0x40 a tag is an empty element, so Final needs no END here.
  body.push_back(SML_FINAL);
  ASSERT_EQ(smlDecode(message(body), 3, &sink), MXC_OK);
  // Sync start comes just before its first inner command, and Sync end after the last. Final
  // produces no event of its own; it shows up in finalFlag.
  std::vector<std::string> want = {"SyncHdr", "body start", "Alert",        "Sync start",
                                   "Add",     "Sync end",   "Atomic start", "Atomic end",
                                   "body end"};
  EXPECT_EQ(sink.events, want);
  EXPECT_EQ(sink.finalFlag, 1u);
  // 33 is the length of the opening SyncML tag with its namespace, so the compared part ends
  // exactly after SyncHdr.
  EXPECT_EQ(sink.xml.substr(0, 33 + kHdrXml.size()),
            "<SyncML xmlns=\"SYNCML:SYNCML1.2\">" + kHdrXml);
}

TEST(SyncmlDecoder, FinalMustBeEmpty) {
  FakeDecoderSink sink;
  ASSERT_EQ(smlDecode(message({SML_FINAL}), 3, &sink), MXC_OK);
  EXPECT_EQ(sink.finalFlag, 1u);
  FakeDecoderSink withContent;
  // 0x52 is Final, 0x12, with the content bit 0x40 set. Even well-formed text inside it is
  // refused.
  EXPECT_EQ(smlDecode(message({0x52, WBXML_STR_I, 'x', 0, WBXML_END}), 3, &withContent),
            MXC_ERROR_WBXML_UNKNOWN_TAG);
}

TEST(SyncmlDecoder, EmptyAlertWithItsOwnEnd) {
  // 06 01: an Alert without content, closed by an END of its own.
  FakeDecoderSink sink;
  Bytes body = {SML_ALERT, WBXML_END};
  Bytes more = alert("2");
  body.insert(body.end(), more.begin(), more.end());
  ASSERT_EQ(smlDecode(message(body), 3, &sink), MXC_OK);
  // The empty Alert prints nothing. Had its END been taken as the end of SyncBody, the second
  // Alert would be lost.
  EXPECT_EQ(bodyXml(sink),
            "<SyncBody><Alert><CmdID>2</CmdID><Data>200</Data></Alert></SyncBody></SyncML>");}

// 0xC6 is Alert, 0x06, with the content bit 0x40 and the attribute bit 0x80. The first END closes
// the attribute list and not the Alert, so the CmdID after it must still be read as a child.
TEST(SyncmlDecoder, AttributesAreSkipped) {
  FakeDecoderSink sink;
  W w;
  // Alert with attributes and content: attribute start 0x05, a string, END of the list.
  w.raw({0xC6, 0x05, WBXML_STR_I, 'a', 't', 0x00, WBXML_END}).text(SML_CMDID, "7").end();
  ASSERT_EQ(smlDecode(message(w.b), 3, &sink), MXC_OK);
  EXPECT_EQ(bodyXml(sink), "<SyncBody><Alert><CmdID>7</CmdID></Alert></SyncBody></SyncML>");
}

// Repeated TargetRefs are collected in order, unlike a repeated CmdID, where the later value
// replaces the earlier one.
TEST(SyncmlDecoder, StatusCollectsBothTargetRefs) {
  FakeDecoderSink sink;
  W w;
  w.open(SML_STATUS).text(SML_CMDID, "1").text(SML_TARGETREF, "a").text(SML_TARGETREF, "b");
  w.text(SML_DATA, "200").end();
  ASSERT_EQ(smlDecode(message(w.b), 3, &sink), MXC_OK);
  EXPECT_EQ(bodyXml(sink),
            "<SyncBody><Status><CmdID>1</CmdID><TargetRef>a</TargetRef><TargetRef>b</TargetRef>"
            "<Data>200</Data></Status></SyncBody></SyncML>");
}

TEST(SyncmlDecoder, WrongPlacesGiveUnknownTag) {
  struct Case {
    const char* what;
    Bytes body;
  };
  // The pair 0x00 0x01 is SWITCH_PAGE to code page 1, which Meta needs before its children. The
  // bytes of each row are readable as tokens; it is the place of an element, page switch or
  // missing END that makes them wrong, hence UNKNOWN_TAG and not BAD_INPUT.
  Case cases[] = {
      {"LocURI directly in Get", W{}.open(SML_GET).text(SML_LOCURI, "x").end().b},
      {"Meta without SWITCH_PAGE 1",
       W{}.open(SML_ADD).open(SML_META).text(MET_TYPE, "t").end().end().b},
      {"Meta switching to page 2",
       W{}.open(SML_ADD).open(SML_META).raw({0x00, 0x02}).end().end().b},
      {"Meta in Exec", W{}.open(SML_EXEC).open(SML_META).raw({0x00, 0x01}).end().end().b},
      {"SWITCH_PAGE inside Source",
       W{}.open(SML_ALERT).open(SML_ITEM).open(SML_SOURCE).raw({0x00, 0x00}).end().end().end().b},
      {"text element without END",
       W{}.open(SML_ALERT).open(SML_CMDID).str("1").raw({SML_NORESP}).end().end().b},
      {"Status in Sync", W{}.open(SML_SYNC).open(SML_STATUS).end().end().b},
      {"Chal with two Metas",
       W{}.open(SML_STATUS).open(SML_CHAL).open(SML_META).raw({0, 1}).end().open(SML_META)
           .raw({0, 1}).end().end().end().b},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDecoderSink sink;
    EXPECT_EQ(smlDecode(message(c.body), 3, &sink), MXC_ERROR_WBXML_UNKNOWN_TAG);
  }
}

TEST(SyncmlDecoder, DataKinds) {
  struct Case {
    const char* what;
    Bytes data;  // the Data element
    std::string want;
  };
  // An empty want means that the Item prints no Data at all, while <Data/> means that a Data was
  // kept without any content. Text and opaque bytes stay distinguishable, since opaque data prints
  // as CDATA.
  Case cases[] = {
      {"text", W{}.text(SML_DATA, "abc").b, "<Data>abc</Data>"},
      {"opaque", W{}.open(SML_DATA).raw({WBXML_OPAQUE, 2, 'h', 'i'}).end().b,
       "<Data><![CDATA[hi]]></Data>"},
      {"nested element", W{}.open(SML_DATA).open(0x3F).str("x").end().end().b, "<Data/>"},
      {"nested empty element", W{}.open(SML_DATA).raw({0x3F}).end().b, "<Data/>"},
      {"MetInf anchor", W{}.open(SML_DATA).raw({0, 1}).open(MET_ANCHOR).text(MET_NEXT, "n").end()
           .raw({0, 0}).end().b, ""},
      {"content bit then END", W{}.open(SML_DATA).end().b, ""},
      // An empty element directly before an END takes that END as its own (06 01 above), so
      // the empty Data is followed by another child here.
      {"no content", Bytes{SML_DATA, SML_MOREDATA}, "<MoreData/>"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    W w;
    // The bytes under test sit directly inside Item, and the three closing parts that follow also
    // prove that the decoder consumed exactly the Data element.
    w.open(SML_ALERT).text(SML_CMDID, "1").open(SML_ITEM).add(c.data).end().end();
    FakeDecoderSink sink;
    ASSERT_EQ(smlDecode(message(w.b), 3, &sink), MXC_OK);
    EXPECT_EQ(bodyXml(sink), "<SyncBody><Alert><CmdID>1</CmdID><Item>" + c.want +
                                 "</Item></Alert></SyncBody></SyncML>");
  }
}

TEST(SyncmlDecoder, MalformedLengthsAndStrings) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // Built without message(), so the input ends right after the characters and no later zero byte
  // can end the string.
  Bytes strINoNul = header12().open(SML_SYNCML).open(SML_SYNCHDR).open(SML_VERDTD)
                        .raw({WBXML_STR_I, '1', '.', '2'}).b;
  // 0x81 0x00 is a length of 128, but only 'x' and the two ENDs added by message() follow.
  Bytes opaqueTooLong = message(
      W{}.open(SML_ALERT).open(SML_ITEM).open(SML_DATA).raw({WBXML_OPAQUE, 0x81, 0x00, 'x'}).b);
  Bytes strTEmpty = message(W{}.open(SML_ALERT).open(SML_CMDID).raw({WBXML_STR_T, 0x00}).end().end().b);
  // The first byte carries 0x10 in its seven bits, and 0x10 << 28 is 2^32, one more than a
  // uint32_t can hold.
  Bytes mbTooWide = W{}.raw({0x02, 0xA4, 0x01, 0x6A, 0x90, 0x80, 0x80, 0x80, 0x00}).b;
  // Five groups of seven bits are enough for 32 bits, so a sixth byte is refused even though it
  // ends the number properly.
  Bytes mbSixBytes = W{}.raw({0x02, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01}).b;
  // This length is 0xFFFFFFFF. A bounds check that adds it to the current position in 32 bits
  // would wrap around and accept it, so it has to be compared with the bytes that remain.
  Bytes tableTooLong = W{}.raw({0x02, 0xA4, 0x01, 0x6A, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}).b;
  // The same 0xFFFFFFFF as an OPAQUE length, reached deep inside the body instead of in the
  // header.
  Bytes opaqueHuge = message(
      W{}.open(SML_ALERT).open(SML_ITEM).open(SML_DATA).raw({WBXML_OPAQUE, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}).b);
  Case cases[] = {
      {"STR_I without NUL", strINoNul},
      {"OPAQUE longer than the input", opaqueTooLong},
      {"OPAQUE of 4 GiB", opaqueHuge},
      {"STR_T 0 with an empty table", strTEmpty},
      {"mb_u_int32 above 32 bits", mbTooWide},
      {"mb_u_int32 of six bytes", mbSixBytes},
      {"string table longer than the input", tableTooLong},
      {"header only", header12().b},
      {"nothing", {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDecoderSink sink;
    EXPECT_EQ(smlDecode(c.bytes, 3, &sink), MXC_ERROR_WBXML_BAD_INPUT);
  }
}

// message() copies head, so the three messages share one table of 4 bytes. STR_T is followed by an
// offset into that table and not by text.
TEST(SyncmlDecoder, StringTableReferences) {
  // Table "\0ab\0": offset 1 is "ab"; offset 3 is the last byte, beyond what may be referenced.
  W head = W{}.raw({0x02, 0xA4, 0x01, 0x6A, 0x04, 0x00, 'a', 'b', 0x00});
  FakeDecoderSink ok;
  ASSERT_EQ(smlDecode(message(W{}.open(SML_ALERT).open(SML_CMDID).raw({WBXML_STR_T, 1}).end().end().b,
                              head),
                      3, &ok),
            MXC_OK);
  EXPECT_NE(ok.xml.find("<CmdID>ab</CmdID>"), std::string::npos);
  // A table reference followed by inline text is one text.
  FakeDecoderSink joined;
  ASSERT_EQ(smlDecode(message(W{}.open(SML_ALERT).open(SML_CMDID).raw({WBXML_STR_T, 1}).str("c")
                                  .end().end().b,
                              head),
                      3, &joined),
            MXC_OK);
  EXPECT_NE(joined.xml.find("<CmdID>abc</CmdID>"), std::string::npos);
  FakeDecoderSink bad;
  EXPECT_EQ(smlDecode(message(W{}.open(SML_ALERT).open(SML_CMDID).raw({WBXML_STR_T, 3}).end().end().b,
                              head),
                      3, &bad),
            MXC_ERROR_WBXML_BAD_INPUT);
}

TEST(SyncmlDecoder, TruncationKeepsEarlierCommands) {
  Bytes body = alert("1");
  Bytes second = alert("2");
  body.insert(body.end(), second.begin(), second.end());
  Bytes full = message(body);
  // Cut inside the second Alert.
  Bytes cut(full.begin(), full.end() - 6);
  FakeDecoderSink sink;
  EXPECT_EQ(smlDecode(cut, 3, &sink), MXC_ERROR_WBXML_BAD_INPUT);
  // The first Alert was delivered when it was complete and is not taken back. The second Alert and
  // the body end are not reported, so a receiver must use the return code to learn that the
  // message was cut.
  std::vector<std::string> want = {"SyncHdr", "body start", "Alert"};
  EXPECT_EQ(sink.events, want);
}

TEST(SyncmlDecoder, FilterFieldHoldsItem) {
  W w;
  w.open(SML_SEARCH).text(SML_CMDID, "1").open(SML_TARGET).text(SML_LOCURI, "./c");
  w.open(SML_FILTER).text(SML_FILTERTYPE, "INCLUSIVE");
  w.open(SML_FIELD).open(SML_ITEM).text(SML_DATA, "TEL").end().end();
  w.open(SML_RECORD).open(SML_ITEM).text(SML_DATA, "N=Doe").end().end();
  // The switch back to page 0 comes before Meta's END, because the tags after Meta are SyncML tags
  // again.
  w.open(SML_META).raw({0, 1}).text(MET_TYPE, "syncml:filtertype-cgi").raw({0, 0}).end();
  w.end().end().end();
  FakeDecoderSink sink;
  ASSERT_EQ(smlDecode(message(w.b), 3, &sink), MXC_OK);
  // The printed order is Meta, Field, Record, FilterType, although FilterType came first in the
  // input and Meta last. The record keeps the fields, not their order.
  EXPECT_NE(bodyXml(sink).find(
                "<Filter><Meta><Type xmlns=\"syncml:metinf\">syncml:filtertype-cgi</Type></Meta>"
                "<Field><Item><Data>TEL</Data></Item></Field><Record><Item><Data>N=Doe</Data>"
                "</Item></Record><FilterType>INCLUSIVE</FilterType></Filter>"),
            std::string::npos);
}

TEST(SyncmlDecoder, NestingIsCapped) {
  // Atomic inside Atomic, far deeper than any SyncML use.
  W deep;
  for (int i = 0; i < 200; ++i) deep.open(SML_ATOMIC);
  for (int i = 0; i < 200; ++i) deep.end();
  FakeDecoderSink sink;
  EXPECT_EQ(smlDecode(message(deep.b), 3, &sink), MXC_ERROR_WBXML_UNKNOWN_TAG);
  // Filter -> Field -> Item -> Target -> Filter recursion.
  W loop;
  loop.open(SML_ALERT);
  // Each round opens four elements, 400 in all, and none is closed. The cap has to stop the
  // decoder on the way down; running on to the end of the input would be a different failure.
  for (int i = 0; i < 100; ++i) loop.open(SML_ITEM).open(SML_TARGET).open(SML_FILTER).open(SML_FIELD);
  FakeDecoderSink sink2;
  EXPECT_EQ(smlDecode(message(loop.b), 3, &sink2), MXC_ERROR_WBXML_UNKNOWN_TAG);
  // Well inside the cap: ten nested containers decode.
  W ok;
  for (int i = 0; i < 10; ++i) ok.open(SML_ATOMIC);
  for (int i = 0; i < 10; ++i) ok.end();
  FakeDecoderSink sink3;
  EXPECT_EQ(smlDecode(message(ok.b), 3, &sink3), MXC_OK);
}

TEST(SyncmlDecoder, EmptyTextContentAndRepeatedFields) {
  W w;
  // LocURI with the content bit and no content; a repeated CmdID replaces the first.
  w.open(SML_ALERT).text(SML_CMDID, "1").text(SML_CMDID, "2");
  w.open(SML_ITEM).open(SML_SOURCE).open(SML_LOCURI).end().end().end().end();
  FakeDecoderSink sink;
  ASSERT_EQ(smlDecode(message(w.b), 3, &sink), MXC_OK);
  // The LocURI without text is left out of the output, while the Source around it stays.
  EXPECT_EQ(bodyXml(sink),
            "<SyncBody><Alert><CmdID>2</CmdID><Item><Source></Source></Item></Alert></SyncBody>"
            "</SyncML>");
}

// With the last argument set to true, the Status and the Sync with its Add are parsed but not
// delivered.
TEST(SyncmlDecoder, ZeroPackageConfigurationDropsOtherCommands) {
  W w;
  w.open(SML_STATUS).text(SML_CMDID, "1").text(SML_DATA, "200").end();
  w.add(alert("2"));
  w.open(SML_SYNC).text(SML_CMDID, "3").open(SML_ADD).text(SML_CMDID, "4").end().end();
  w.raw({SML_FINAL});
  FakeDecoderSink sink;
  ASSERT_EQ(smlDecode(message(w.b), 3, &sink, true), MXC_OK);
  // The body start and body end events are missing too in this mode, not just the dropped
  // commands.
  std::vector<std::string> want = {"SyncHdr", "Alert"};
  EXPECT_EQ(sink.events, want);
}

TEST(SyncmlDecoder, NoBufferAndReuse) {
  EXPECT_EQ(mxcWbxmlDecoder(nullptr), MXC_ERROR_WBXML_NO_BUFFER);
  // One decoder, two messages: the second starts clean (string table, cursor).
  WbxmlDecoder* d = nullptr;
  ASSERT_EQ(mxcWbxmlDecoderStructCreate(&d, nullptr, 3), MXC_OK);
  FakeDecoderSink sink;
  for (int i = 0; i < 2; ++i) {
    Bytes m = message(alert("1"));
    ByteBuffer* b = nullptr;
    mxcBufferCreate(&b, 16);
    mxcBufferAppend(b, m.data(), static_cast<uint32_t>(m.size()));
    ASSERT_EQ(mxcWbxmlDecoderStructInit(d, b), MXC_OK);
    // The test gives up its buffer before decoding, so the decoder must already hold what it needs
    // after Init.
    mxcBufferFree(b);
    sink.install(d);
    EXPECT_EQ(mxcWbxmlDecoder(d), MXC_OK);
  }
  // The sink is not cleared between rounds: two messages with SyncHdr, body start, Alert and body
  // end each make 8 events.
  EXPECT_EQ(sink.events.size(), 8u);
  mxcWbxmlDecoderStructDelete(d);
}

}  // namespace
