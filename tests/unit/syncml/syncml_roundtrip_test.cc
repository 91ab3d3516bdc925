// Round trips through our encoder and decoder, checked against the printer and against
// libwbxml2's command-line tools (wbxml2xml, xml2wbxml), which we did not write.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "syncml_rig.h"
#include "syncml_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Gives an empty list when the directory cannot be opened, so each caller asserts on the number of
// files first; a loop over nothing would otherwise pass without a check. Sorting makes the order
// independent of readdir.
std::vector<std::string> corpusFiles() {
  std::vector<std::string> files;
  DIR* d = opendir(SYNCML_CORPUS_XML_DIR);
  if (d == nullptr) return files;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    // The length test comes first because size() - 4 would wrap for a shorter name and make substr
    // throw. A file named just ".xml" is left out too.
    if (n.size() > 4 && n.substr(n.size() - 4) == ".xml") files.push_back(n);
  }
  closedir(d);
  std::sort(files.begin(), files.end());
  return files;
}

// The version code comes from the name alone: a file with "_11" in its name gives 2 (SyncML 1.1),
// any other name gives 3 (1.2). A new 1.1 sample must carry that mark.
uint8_t versionOf(const std::string& name) {
  return name.find("_11") != std::string::npos ? 2 : 3;
}

class SyncmlRoundTrip : public ::testing::TestWithParam<uint8_t> {};

// The expected text is printed before encoding because the tree's records pass to the encoder. The
// same bytes are then checked twice, by our decoder and by the tool, so an error shared by our
// encoder and decoder still shows.
TEST_P(SyncmlRoundTrip, EveryCommandThroughEncoderDecoderAndTool) {
  uint8_t v = GetParam();
  SmlMessage m = testFullMessage(v);
  std::string want = smlPrintMessage(m);
  Bytes bytes;
  ASSERT_EQ(smlEncode(m, &bytes), MXC_OK);
  FakeDecoderSink sink;
  ASSERT_EQ(smlDecode(bytes, v, &sink), MXC_OK);
  EXPECT_EQ(sink.xml, want);
  EXPECT_EQ(smlNormalise(smlWbxml2Xml(bytes)), smlNormalise(want));
}

INSTANTIATE_TEST_SUITE_P(Versions, SyncmlRoundTrip, ::testing::Values(2, 3),
                         [](const auto& info) { return info.param == 2 ? "SyncML11" : "SyncML12"; });

// The -l option names the document type for the tool. The printer's text is compared as it stands,
// so it must already be in the form that smlNormalise gives.
TEST(SyncmlDevinf, DocumentsReadByTheTool) {
  {
    Devinf11* d = testDevinf11();
    std::string want = smlPrintDevinf11(d);
    uint8_t* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(mxcWbxmlEncoderDevinf(d, &data, &length), MXC_OK);
    Bytes bytes(data, data + length);
    free(data);
    EXPECT_EQ(smlNormalise(smlWbxml2Xml(bytes, "-l DEVINF11")), want);
  }
  {
    Devinf12* d = testDevinf12();
    std::string want = smlPrintDevinf12(d);
    // The 16-character CTType field cuts a longer type.
    EXPECT_NE(want.find("<CTType>syncml:filtertyp</CTType>"), std::string::npos);
    uint8_t* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(mxcWbxmlEncoderDevinf12(d, &data, &length), MXC_OK);
    Bytes bytes(data, data + length);
    free(data);
    EXPECT_EQ(smlNormalise(smlWbxml2Xml(bytes, "-l DEVINF12")), want);
  }
}

// Each file is encoded with and without the tool's string table (-n leaves it out), so strings
// reach the decoder both inline and as table references.
TEST(SyncmlCorpus, ServerMessagesDecodeLikeTheTool) {
  auto files = corpusFiles();
  ASSERT_GE(files.size(), 7u);
  bool sawStringTable = false;
  for (const auto& name : files) {
    std::string xml = smlReadFile(std::string(SYNCML_CORPUS_XML_DIR) + "/" + name);
    for (const char* opt : {"", "-n"}) {
      SCOPED_TRACE(name + " " + opt);
      Bytes bytes = smlXml2Wbxml(xml, opt);
      ASSERT_FALSE(bytes.empty());
      // 0x83 is STR_T, the WBXML token for a string table reference. The -n pass cannot set the
      // flag, and one hit in the whole corpus is enough.
      if (std::find(bytes.begin(), bytes.end(), 0x83) != bytes.end() && opt[0] == '\0')
        sawStringTable = true;
      FakeDecoderSink sink;
      ASSERT_EQ(smlDecode(bytes, versionOf(name), &sink), MXC_OK);
      EXPECT_EQ(smlNormalise(sink.xml), smlNormalise(smlWbxml2Xml(bytes)));
    }
  }
  EXPECT_TRUE(sawStringTable);
}

TEST(SyncmlCorpus, EveryCutGivesAnError) {
  auto files = corpusFiles();
  ASSERT_FALSE(files.empty());
  for (const auto& name : files) {
    std::string xml = smlReadFile(std::string(SYNCML_CORPUS_XML_DIR) + "/" + name);
    Bytes bytes = smlXml2Wbxml(xml);
    ASSERT_FALSE(bytes.empty());
    // Lengths run from 0 to size - 1: a 3-byte message is tried with 0, 1 and 2 bytes, never
    // whole, since the full message decodes without error.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      Bytes part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
      FakeDecoderSink sink;
      MXC_ERROR rc = smlDecode(part, versionOf(name), &sink);
      EXPECT_TRUE(rc == MXC_ERROR_WBXML_BAD_INPUT || rc == MXC_ERROR_WBXML_VERSION ||
                  rc == MXC_ERROR_WBXML_UNKNOWN_TAG)
          << name << " cut at " << cut << " gave " << rc;
    }
  }
}

}  // namespace

namespace {

// The DevInf a client sends in a Put travels as OPAQUE Data: our decoder hands back exactly
// the bytes of the DevInf writer, and those bytes alone read as the expected DevInf.
std::string putData;

TEST(SyncmlDevinf, DevinfInsidePutData) {
  Devinf12* d = testDevinf12();
  std::string wantDevinf = smlPrintDevinf12(d);
  uint8_t* data = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(mxcWbxmlEncoderDevinf12(d, &data, &length), MXC_OK);
  // A copy for the final comparison, since data is freed before the message is encoded.
  Bytes devinf(data, data + length);

  SmlMessage m;
  m.version = 3;
  m.hdr = testHdr(3);
  auto* put = smlNew<Put>();
  put->cmdID = smlText("1");
  put->meta = smlMeta();
  put->meta->type = smlText("application/vnd.syncml-devinf+wbxml");
  Item* it = smlItem();
  it->source = smlSource("./devinf12");
  it->data = smlOpaque(data, length);
  free(data);
  smlAppend(&put->item, it);
  m.body.push_back({kSmlPut, put, {}});
  Bytes bytes;
  ASSERT_EQ(smlEncode(m, &bytes), MXC_OK);

  WbxmlDecoder* dec = nullptr;
  ASSERT_EQ(mxcWbxmlDecoderStructCreate(&dec, nullptr, 3), MXC_OK);
  ByteBuffer* msg = nullptr;
  mxcBufferCreate(&msg, 16);
  mxcBufferAppend(msg, bytes.data(), static_cast<uint32_t>(bytes.size()));
  mxcWbxmlDecoderStructInit(dec, msg);
  mxcBufferFree(msg);
  // The callback captures nothing, so the payload leaves through this variable. It is emptied
  // first so that only a call made in this run can satisfy the comparison.
  putData.clear();
  dec->callbacks.put = [](WorkSpace*, Put* p) -> int {
    auto* item = static_cast<Item*>(p->item->first->element);
    EXPECT_EQ(item->data->kind, MXC_PCDATA_OPAQUE);
    // Copied by length, because WBXML contains zero bytes and a C string copy would stop at the
    // first one.
    putData.assign(item->data->data, item->data->length);
    return 0;
  };
  ASSERT_EQ(mxcWbxmlDecoder(dec), MXC_OK);
  mxcWbxmlDecoderStructDelete(dec);
  EXPECT_EQ(Bytes(putData.begin(), putData.end()), devinf);
  EXPECT_EQ(smlNormalise(smlWbxml2Xml(Bytes(putData.begin(), putData.end()), "-l DEVINF12")),
            wantDevinf);
}

}  // namespace
