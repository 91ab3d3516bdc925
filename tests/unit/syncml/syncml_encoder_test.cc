/*
 * Encodes SyncML messages and device information records to WBXML and checks the bytes, the error
 * codes and the order in which the encoder asks for commands. A SmlMessage holds the header and
 * the queued commands; smlEncode runs the encoder over it, and a FakeEncoderSource hands out the
 * records, logs each slot call and can report a full buffer. Small results are compared byte by
 * byte with v2Prefix() plus a tail, while larger ones are decoded again and compared as XML.
 * Missing mandatory fields must fail with NOT_EXIST_TAG.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "syncml_rig.h"
#include "syncml_test_util.h"
#include "syncml_wbxml_tokens.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Byte loops instead of vector::insert: g++ 12 warns falsely on inserts of short arrays.
void put(Bytes& b, std::initializer_list<uint8_t> v) {
  for (uint8_t x : v) b.push_back(x);
}
void putRaw(Bytes& b, const void* p, size_t n) {
  for (size_t i = 0; i < n; ++i) b.push_back(static_cast<const uint8_t*>(p)[i]);
}
// The + 1 copies the terminating NUL, which WBXML needs to end an inline string.
void putStr(Bytes& b, const char* s) {
  b.push_back(WBXML_STR_I);
  putRaw(b, s, strlen(s) + 1);
}
// Mirrors the text element layout: tag with the content bit 0x40, inline string, then END, 0x01.
void textEl(Bytes& b, uint8_t tok, const char* s) {
  b.push_back(tok | 0x40);
  putStr(b, s);
  b.push_back(0x01);
}

// Header and SyncHdr bytes of testHdr(2).
Bytes v2Prefix() {
  // Public id 0 with string index 0, charset 0x6A and a table length of 0x1D = 29, the length of
  // the DTD string without its NUL.
  Bytes b = {0x02, 0x00, 0x00, 0x6A, 0x1D};
  const char* dtd = "-//SYNCML//DTD SyncML 1.1//EN";
  putRaw(b, dtd, 29);
  // 0x6D and 0x6C are SyncML and SyncHdr with the content bit set. Both stay open while the header
  // fields are added.
  b.push_back(0x6D);
  b.push_back(0x6C);
  textEl(b, SML_VERDTD, "1.1");
  textEl(b, SML_VERPROTO, "SyncML/1.1");
  textEl(b, SML_SESSIONID, "7");
  textEl(b, SML_MSGID, "1");
  b.push_back(0x6E);
  textEl(b, SML_LOCURI, "http://server/sync");
  b.push_back(0x01);
  b.push_back(0x67);
  textEl(b, SML_LOCURI, "IMEI:0001");
  b.push_back(0x01);
  // Closes SyncHdr. SyncML is still open, so a test appends SyncBody and the ENDs for both
  // SyncBody and SyncML.
  b.push_back(0x01);
  return b;
}

TEST(SyncmlEncoder, EmptyMessageIsHeaderBodyFinal) {
  SmlMessage m;
  m.version = 2;
  m.hdr = testHdr(2);
  Bytes out;
  ASSERT_EQ(smlEncode(m, &out), MXC_OK);
  Bytes want = v2Prefix();
  // SyncBody opens with 0x6B, 0x12 is the empty Final element without an END of its own, and the
  // two ENDs close SyncBody and SyncML.
  put(want, {0x6B, 0x12, 0x01, 0x01});
  EXPECT_EQ(out, want);
}

TEST(SyncmlEncoder, FinalSlotCanDropFinal) {
  SmlMessage m;
  m.version = 2;
  m.hdr = testHdr(2);
  m.final = false;
  Bytes out;
  ASSERT_EQ(smlEncode(m, &out), MXC_OK);
  Bytes want = v2Prefix();
  // Differs from the empty message above only by the missing 0x12; the body itself is still
  // written.
  put(want, {0x6B, 0x01, 0x01});
  EXPECT_EQ(out, want);
}

TEST(SyncmlEncoder, VersionsChooseDtdAndRejectOthers) {
  for (uint8_t v : {1, 2, 3}) {
    SmlMessage m;
    m.version = v;
    m.hdr = testHdr(v);
    Bytes out;
    ASSERT_EQ(smlEncode(m, &out), MXC_OK);
    // The DTD string starts after the 5 header bytes and is 29 bytes long, hence 5 to 34.
    std::string dtd(out.begin() + 5, out.begin() + 34);
    // Version v stands for SyncML 1.(v - 1): for v = 3 the character is '0' + 3 - 1 = '2'.
    EXPECT_EQ(dtd, std::string("-//SYNCML//DTD SyncML 1.") + char('0' + v - 1) + "//EN");
  }
  SmlMessage m;
  m.version = 4;
  // The header is a complete version 3 header, so the failure can come only from the version
  // number.
  m.hdr = testHdr(3);
  Bytes out;
  EXPECT_EQ(smlEncode(m, &out), MXC_ERROR_WBXML_VERSION);
  EXPECT_TRUE(out.empty());
}

TEST(SyncmlEncoder, MissingHeaderFieldFails) {
  SmlMessage m;
  m.version = 2;
  m.hdr = testHdr(2);
  free(m.hdr->sessionID);
  // Cleared after the free, so that the old pointer is neither encoded nor freed a second time.
  m.hdr->sessionID = nullptr;
  Bytes out;
  EXPECT_EQ(smlEncode(m, &out), MXC_ERROR_WBXML_NOT_EXIST_TAG);
}

TEST(SyncmlEncoder, StatusFullAtOnceGoesStraightToFinal) {
  SmlMessage m;
  m.version = 2;
  m.hdr = testHdr(2);
  m.body.push_back({kSmlStatus, testStatus("1", "200"), {}});
  m.body.push_back({kSmlAlert, testAlert("2", "201"), {}});
  FakeEncoderSource src;
  // The first call of the Status slot reports a full buffer. The queued Status is then not
  // written, and the encoder skips the remaining slots but still closes the message with Final.
  src.fullAtCall[kSmlStatus] = 1;
  Bytes out;
  ASSERT_EQ(smlEncode(m, &out, &src), MXC_OK);
  Bytes want = v2Prefix();
  put(want, {0x6B, 0x12, 0x01, 0x01});
  EXPECT_EQ(out, want);
  // No slot after Status was asked.
  EXPECT_EQ(src.calls[kSmlStatus], 1);
  EXPECT_EQ(src.calls[kSmlAlert], 0);
  EXPECT_EQ(src.calls[kSmlResults], 0);
}

TEST(SyncmlEncoder, ResultsWrittenDespiteFull) {
  SmlMessage m;
  m.version = 3;
  m.hdr = testHdr(3);
  m.body.push_back({kSmlResults, testResults("3"), {}});
  m.body.push_back({kSmlAlert, testAlert("4", "200"), {}});
  FakeEncoderSource src;
  src.fullAtCall[kSmlResults] = 1;
  // The slot returns its record and the full report in the same call. The record must be written,
  // and the encoder stops asking only after that.
  src.resultsWithFull = true;
  Bytes out;
  ASSERT_EQ(smlEncode(m, &out, &src), MXC_OK);
  FakeDecoderSink sink;
  ASSERT_EQ(smlDecode(out, 3, &sink), MXC_OK);
  EXPECT_NE(sink.xml.find("<Results><CmdID>3</CmdID>"), std::string::npos);
  EXPECT_EQ(sink.xml.find("<Alert>"), std::string::npos);
  EXPECT_EQ(src.calls[kSmlAlert], 0);
}

TEST(SyncmlEncoder, StatusWithoutCmdFailsMessage) {
  SmlMessage m;
  m.version = 2;
  m.hdr = testHdr(2);
  Status* s = testStatus("1", "200");
  free(s->cmd);
  s->cmd = nullptr;
  m.body.push_back({kSmlStatus, s, {}});
  m.body.push_back({kSmlStatus, testStatus("2", "200"), {}});
  FakeEncoderSource src;
  Bytes out;
  EXPECT_EQ(smlEncode(m, &out, &src), MXC_ERROR_WBXML_NOT_EXIST_TAG);
  EXPECT_EQ(src.calls[kSmlStatus], 1);  // stops at once; the second record is freed by the rig
}

TEST(SyncmlEncoder, MandatoryFieldsOfCommands) {
  struct Case {
    const char* what;
    SmlKind kind;
    void* record;
  };
  auto* results = testResults("1");
  // The list is freed before the pointer is cleared; clearing it first would leak the Item that
  // testResults() made.
  mxcWbxmlDeleteItemList(results->item);
  results->item = nullptr;
  auto* add = testAdd("1", "1", "x");
  mxcWbxmlDeleteItemList(add->item);
  add->item = nullptr;
  auto* map = smlNew<Map>();
  map->cmdID = smlText("1");
  map->target = smlTarget("a");
  map->source = smlSource("b");
  auto* alert = smlNew<Alert>();
  auto* search = smlNew<Search>();
  search->cmdID = smlText("1");
  smlAppend(&search->source, smlSource("x"));
  auto* exec = smlNew<Exec>();
  exec->cmdID = smlText("1");
  // Apart from the bare Alert, the records are filled in part, so that the error comes from the
  // missing field named in the row. A new mandatory field needs a new row with the other fields
  // present.
  Case cases[] = {{"Results without Item", kSmlResults, results},
                  {"Add without Item", kSmlAdd, add},
                  {"Map without MapItem", kSmlMap, map},
                  {"Alert without CmdID", kSmlAlert, alert},
                  {"Search without Meta and Data", kSmlSearch, search},
                  {"Exec without Item", kSmlExec, exec}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    SmlMessage m;
    m.version = 3;
    m.hdr = testHdr(3);
    // The message takes over the record from here on, so the table must not use or free it again.
    m.body.push_back({c.kind, c.record, {}});
    Bytes out;
    EXPECT_EQ(smlEncode(m, &out), MXC_ERROR_WBXML_NOT_EXIST_TAG);
  }
}

TEST(SyncmlEncoder, SyncWithAddsOpensNoInnerSync) {
  SmlMessage m;
  m.version = 3;
  m.hdr = testHdr(3);
  SmlCommand sync{kSmlSync, testSync("5"), {}};
  sync.inner.push_back({kSmlAdd, testAdd("6", "101", "BEGIN:VCARD"), {}});
  sync.inner.push_back({kSmlAdd, testAdd("7", "102", "BEGIN:VCARD"), {}});
  m.body.push_back(std::move(sync));
  // Printed before encoding, so the expected text does not depend on what happens to the records
  // while they are written.
  std::string want = smlPrintMessage(m);
  FakeEncoderSource src;
  Bytes out;
  ASSERT_EQ(smlEncode(m, &out, &src), MXC_OK);
  FakeDecoderSink sink;
  ASSERT_EQ(smlDecode(out, 3, &sink), MXC_OK);
  EXPECT_EQ(sink.xml, want);
  // One Sync record and one empty answer; the Sync slot is not asked while Sync is open.
  EXPECT_EQ(src.calls[kSmlSync], 2);
  std::vector<std::string> syncEvents;
  // Events carry details after the command name. Cutting them to four characters leaves "Sync",
  // and "Add " with its trailing space, which is why wantEvents has the space too.
  for (auto& e : src.events)
    if (e.rfind("Sync ", 0) == 0 || e.rfind("Add ", 0) == 0) syncEvents.push_back(e.substr(0, 4));
  // Sync opens, two Adds are delivered and a third, empty Add answer ends the Sync. The encoder
  // then asks the Sync slot again, gets nothing, and asks the Add slot once more for commands
  // outside a Sync.
  std::vector<std::string> wantEvents = {"Sync", "Add ", "Add ", "Add ", "Sync", "Add "};
  EXPECT_EQ(syncEvents, wantEvents);
}

TEST(SyncmlEncoder, SlotSeesSizeSoFar) {
  SmlMessage m;
  m.version = 2;
  m.hdr = testHdr(2);
  m.body.push_back({kSmlAlert, testAlert("1", "200"), {}});
  FakeEncoderSource src;
  Bytes out;
  ASSERT_EQ(smlEncode(m, &out, &src), MXC_OK);
  // The first Alert call sees header + SyncHdr + SyncBody tag.
  size_t before = v2Prefix().size() + 1;
  bool seen = false;
  for (auto& e : src.events)
    if (e == "Alert size=" + std::to_string(before)) seen = true;
  EXPECT_TRUE(seen);
}

TEST(SyncmlEncoder, PcdataKinds) {
  struct Case {
    const char* what;
    Pcdata* data;
    Bytes want;  // the Data element, or empty for none
  };
  std::string big(200, 'x');
  // 0x4F is Data with content, 0xC3 is OPAQUE, and 0x81 0x48 is the length: 1 * 128 + 72 = 200.
  Bytes bigWant = {0x4F, 0xC3, 0x81, 0x48};
  putRaw(bigWant, big.data(), big.size());
  bigWant.push_back(0x01);
  // Neither text nor opaque. The row expects success with the Data element left out, so the Item
  // shrinks to 0x54 0x01.
  Pcdata* odd = mxcWbxmlPcdataCreate("x");
  odd->kind = 7;
  // An empty opaque value still writes its token and a length of 0. Text has no length and relies
  // on its NUL instead.
  Case cases[] = {
      {"text", mxcWbxmlPcdataCreate("ab"), {0x4F, 0x03, 'a', 'b', 0x00, 0x01}},
      {"empty opaque", smlOpaque("", 0), {0x4F, 0xC3, 0x00, 0x01}},
      {"opaque of 200", smlOpaque(big.data(), 200), bigWant},
      {"unknown kind", odd, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    SmlMessage m;
    m.version = 2;
    m.hdr = testHdr(2);
    Alert* a = testAlert("1", "200");
    Item* it = smlItem();
    it->data = c.data;
    smlAppend(&a->item, it);
    m.body.push_back({kSmlAlert, a, {}});
    Bytes out;
    ASSERT_EQ(smlEncode(m, &out), MXC_OK);
    // Item: 0x54, then the Data element, then END of Item.
    Bytes want = {0x54};
    putRaw(want, c.want.data(), c.want.size());
    want.push_back(0x01);
    auto at = std::search(out.begin(), out.end(), want.begin(), want.end());
    EXPECT_NE(at, out.end());
  }
}

TEST(SyncmlEncoder, MbUint32Forms) {
  struct Case {
    uint32_t v;
    Bytes want;
  };
  // Seven bits per byte, highest group first, with bit 0x80 on each byte but the last. 0x80 needs
  // two groups, 1 and 0, and so becomes 0x81 0x00. 0xFFFFFFFF needs five: the first holds the top
  // 4 bits, 0x8F, and the other four hold 28.
  Case cases[] = {{0, {0x00}},
                  {0x7F, {0x7F}},
                  {0x80, {0x81, 0x00}},
                  {200, {0x81, 0x48}},
                  {0x0FD4, {0x9F, 0x54}},
                  {0x1201, {0xA4, 0x01}},
                  {0xFFFFFFFF, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}}};
  WbxmlEncoder* e = nullptr;
  ASSERT_EQ(mxcWbxmlEncoderStructCreate(&e, nullptr, 2), MXC_OK);
  for (auto& c : cases) {
    // Init has to empty the buffer left by the previous case, because the check reads from offset
    // 0 to the current size.
    mxcWbxmlEncoderStructInit(e);
    ASSERT_EQ(mxcWbxmlEncoderWriteMbUint32(e, c.v), MXC_OK);
    const uint8_t* p = mxcBufferGetData(mxcWbxmlEncoderGetBuffer(e), 0);
    EXPECT_EQ(Bytes(p, p + mxcWbxmlEncoderGetSize(e)), c.want) << c.v;
  }
  mxcWbxmlEncoderStructDelete(e);
}

TEST(SyncmlEncoder, DevinfHeaders) {
  uint8_t* data = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(mxcWbxmlEncoderDevinf(testDevinf11(), &data, &length), MXC_OK);
  ASSERT_GT(length, 5u);
  // 0x9F 0x54 is public id 0x0FD4, for DevInf 1.1. The 1.2 header below uses 0x1201, the id that
  // the decoder tests use for SyncML 1.2. In both, a table length of 0x1D announces the 29
  // characters of the DTD string.
  EXPECT_EQ(Bytes(data, data + 5), (Bytes{0x02, 0x9F, 0x54, 0x6A, 0x1D}));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data) + 5, 29), "-//SYNCML//DTD DevInf 1.1//EN");
  // One NUL follows the data and is not counted in length.
  EXPECT_EQ(data[length], 0);
  free(data);
  data = nullptr;
  ASSERT_EQ(mxcWbxmlEncoderDevinf12(testDevinf12(), &data, &length), MXC_OK);
  EXPECT_EQ(Bytes(data, data + 5), (Bytes{0x02, 0xA4, 0x01, 0x6A, 0x1D}));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data) + 5, 29), "-//SYNCML//DTD DevInf 1.2//EN");
  free(data);
}

TEST(SyncmlEncoder, DevinfMissingFieldsFreeRecordAndLeaveOutputs) {
  // Outputs that start as null and 0 could not show an unwanted write, so both get recognizable
  // values. The pointer refers to a stack variable and must never be freed.
  uint8_t sentinel = 0;
  uint8_t* data = &sentinel;
  uint32_t length = 77;
  Devinf11* d11 = testDevinf11();
  free(d11->devID);
  d11->devID = nullptr;
  EXPECT_EQ(mxcWbxmlEncoderDevinf(d11, &data, &length), MXC_ERROR_WBXML_NOT_EXIST_TAG);
  Devinf12* d12 = testDevinf12();
  free(d12->hwV);
  d12->hwV = nullptr;
  EXPECT_EQ(mxcWbxmlEncoderDevinf12(d12, &data, &length), MXC_ERROR_WBXML_NOT_EXIST_TAG);
  Devinf12* noCtType = testDevinf12();
  // ctType is a text field inside the record, not a pointer. An empty string there counts as
  // missing.
  noCtType->dataStore[0].ctCap.ctType[0] = 0;
  EXPECT_EQ(mxcWbxmlEncoderDevinf12(noCtType, &data, &length), MXC_ERROR_WBXML_NOT_EXIST_TAG);
  EXPECT_EQ(mxcWbxmlEncoderDevinf12(nullptr, &data, &length), MXC_ERROR_WBXML_NOT_EXIST_TAG);
  EXPECT_EQ(data, &sentinel);
  EXPECT_EQ(length, 77u);
  // The records were freed by the writers: LeakSanitizer checks this in the sanitizer build.
}

}  // namespace
