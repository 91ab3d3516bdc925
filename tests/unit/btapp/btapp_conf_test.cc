// The device-identification file over a private platform tree: what reaches the
// application layer (a recorder in the conf ops table) and what the log says for each
// kind of bad section.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "btapp_conf.h"
#include "platform_path.h"
#include "platform_tree.h"

namespace {

std::vector<std::string> g_published;
UINT8 g_result = 0;

std::string describe(const tSDP_DI_RECORD &r) {
  char b[512];
  std::snprintf(b, sizeof(b), "vendor=%04X src=%u product=%04X version=%04X primary=%d url=%s desc=%s doc=%s", r.vendor,
                r.vendor_id_source, r.product, r.version, r.primary_record, r.client_executable_url,
                r.service_description, r.documentation_url);
  return b;
}

const tBTAPP_CONF_OPS kRec = {[](const tSDP_DI_RECORD *p, UINT32 *h) -> UINT8 {
  g_published.push_back(describe(*p));
  *h = 0x10000 + static_cast<UINT32>(g_published.size());
  return g_result;
}};

class DidConf : public ::testing::Test {
 protected:
  void SetUp() override {
    g_published.clear();
    g_result = 0;
    btapp_conf_set_ops(&kRec);
  }
  void TearDown() override { btapp_conf_set_ops(nullptr); }
  std::vector<std::string> run(const std::string &file) {
    tree_.write_file(BTAPP_DID_CONF_FILE, file);
    tree_.clear_log();
    g_published.clear();
    btapp_conf_set_local_did();
    return g_published;
  }
  PlatformTree tree_;
};

std::string vendor_default() {
  char b[8];
  std::snprintf(b, sizeof(b), "%04X", btapp_conf_default_vendor_id());
  return b;
}

// The sections of the two-phone set-up: one full record, one of defaults, one rejected.
TEST_F(DidConf, FullDefaultAndRejectedSections) {
  const std::string file =
      "# device identification\n"
      "[DID]\n"
      "recordNumber = 1\n"
      "primaryRecord = TRUE\n"
      "vendorId = 0x1234\n"
      "vendorIdSource = 2\n"
      "productId = 0x5678   # the phone\n"
      "version = 0x0100\n"
      "clientExecutableURL = \"http://zelk.example/exe\"\n"
      "serviceDescription = 'Phone'\n"
      "documentationURL = http://zelk.example/doc\n"
      "\n"
      "[DID]\n"
      "recordNumber 2\n"
      "[DID]\n"
      "recordNumber=3\n"
      "vendorIdSource=3\n";
  EXPECT_EQ(run(file),
            (std::vector<std::string>{
                "vendor=1234 src=2 product=5678 version=0100 primary=1 url=http://zelk.example/exe desc=Phone "
                "doc=http://zelk.example/doc",
                "vendor=" + vendor_default() + " src=1 product=0000 version=0000 primary=0 url= desc= doc="}));
  EXPECT_TRUE(tree_.log_contains("Read DID configuration #1 from lines 2 to 12 in file /etc/bluetooth/did.conf"));
  EXPECT_TRUE(tree_.log_contains("[0] primary_record=1 vendor_id=0x1234 vendor_id_source=0x0002"));
  EXPECT_TRUE(tree_.log_contains("DID record #3 not set"));
  EXPECT_TRUE(tree_.log_contains("vendorIdSource:3"));
  // Read afresh: an edit shows at the next enable.
  EXPECT_EQ(run("[DID]\nrecordNumber 1\nvendorId 0x4321\n"),
            (std::vector<std::string>{"vendor=4321 src=1 product=0000 version=0000 primary=0 url= desc= doc="}));
  EXPECT_TRUE(tree_.log_contains("DID configuration not found in file /etc/bluetooth/did.conf"));
}

// Each row is one section; a bad value rejects it whole, a good one shows in the record.
TEST_F(DidConf, ValuesAcceptedAndRejected) {
  struct Row {
    const char *body;      // lines after "[DID]\nrecordNumber 1\n"
    const char *want;      // the record published, or null when the section is rejected
    const char *log_line;  // a line the log has
  } rows[] = {
      {"productId 0x1FFFF\n", nullptr, "DID record #1 not set"},
      {"productId 12ab\n", nullptr, "productId:12ab"},
      {"version 0x\n", nullptr, "DID record #1 not set"},
      {"version -1\n", nullptr, "DID record #1 not set"},
      {"vendorId 0xFFFF\n", nullptr, "DID record #1 not set"},
      {"vendorId 65536\n", nullptr, "DID record #1 not set"},
      {"productId 077\nversion 65535\nvendorId 0xfffe\n",
       "vendor=FFFE src=1 product=003F version=FFFF primary=0 url= desc= doc=", "[0] primary_record=0"},
      {"primaryRecord yes\n", "vendor=%V src=1 product=0000 version=0000 primary=0 url= desc= doc=", "[0]"},
      {"primaryRecord 1\n", "vendor=%V src=1 product=0000 version=0000 primary=1 url= desc= doc=", "[0]"},
      {"vendorID 0x0001\n", nullptr, "Attribute vendorID does not belong to DID configuration"},
      // The value is the first token; the rest of its line is not read.
      {"serviceDescription \"Zelk phone\" vendorID\nproductId 3 4\n",
       "vendor=%V src=1 product=0003 version=0000 primary=0 url= desc=Zelk doc=", "[0] service_description=Zelk"},
  };
  for (const Row &r : rows) {
    const auto got = run(std::string("[DID]\nrecordNumber 1\n") + r.body);
    if (r.want == nullptr) {
      EXPECT_TRUE(got.empty()) << r.body;
    } else {
      std::string want = r.want;
      const size_t at = want.find("%V");
      if (at != std::string::npos) want.replace(at, 2, vendor_default());
      EXPECT_EQ(got, std::vector<std::string>{want}) << r.body;
    }
    EXPECT_TRUE(tree_.log_contains(r.log_line)) << r.body << "\n" << tree_.log();
  }
  // The record number itself: outside 1..3, missing, or not a number.
  for (const char *file : {"[DID]\nrecordNumber 4\n", "[DID]\nrecordNumber 0\n", "[DID]\nrecordNumber 1x\n"}) {
    EXPECT_TRUE(run(file).empty()) << file;
    EXPECT_TRUE(tree_.log_contains("DID record #1 not set")) << file;
  }
  EXPECT_TRUE(run("[DID]\nvendorId 1\n").empty());
  EXPECT_TRUE(tree_.log_contains("[1] Unknown recordNumber"));
}

// A line over 255 characters is skipped whole (its tail is no line of its own); a value
// of 96 characters keeps all of them and its end, a longer one is cut to 96.
TEST_F(DidConf, LongLinesAndLongValues) {
  const std::string pad(250, ' ');
  const std::string v96(96, 'a'), v97 = std::string(96, 'b') + "c";
  const std::string file = "[DID]\nrecordNumber 1\n" + pad + "productId 0x9999\n" + "version" + pad + "\n" +
                           "serviceDescription " + v96 + "\n" + "documentationURL " + v97 + "\n";
  const auto got = run(file);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("product=0000"), std::string::npos) << got[0];
  EXPECT_NE(got[0].find("desc=" + v96 + " "), std::string::npos);
  EXPECT_NE(got[0].find("doc=" + std::string(96, 'b')), std::string::npos);
  EXPECT_EQ(got[0].find("doc=" + v97), std::string::npos);
  EXPECT_TRUE(tree_.log_contains("Line 3 of /etc/bluetooth/did.conf is longer than 255 characters, skipped"));
  // A 255-character line is still a line.
  const std::string line255 = "productId 7" + std::string(255 - 11, ' ');
  ASSERT_EQ(line255.size(), 255u);
  const auto got2 = run("[DID]\nrecordNumber 1\n" + line255 + "\n");
  ASSERT_EQ(got2.size(), 1u);
  EXPECT_NE(got2[0].find("product=0007"), std::string::npos);
}

// Other kinds of section and a misspelt name outside the section being read leave it
// alone; a missing file or a refused record only log.
TEST_F(DidConf, OtherSectionsMissingFileAndRefusal) {
  const auto got = run("[OTHER]\nfoo bar\n[DID]\nrecordNumber 2\nproductId 5\n[OTHER]\nbaz 1\n[DID]\nrecordNumbr 3\n");
  EXPECT_EQ(got, (std::vector<std::string>{"vendor=" + vendor_default() +
                                           " src=1 product=0005 version=0000 primary=0 url= desc= doc="}));
  EXPECT_TRUE(tree_.log_contains("Attribute recordNumbr does not belong to DID configuration"));
  g_result = 1;
  EXPECT_EQ(run("[DID]\nrecordNumber 3\n").size(), 1u);
  EXPECT_TRUE(tree_.log_contains("SetLocalDiInfo failed for #2!"));
  std::remove(platform_path(BTAPP_DID_CONF_FILE).c_str());
  tree_.clear_log();
  g_published.clear();
  btapp_conf_set_local_did();
  EXPECT_TRUE(g_published.empty());
  EXPECT_TRUE(tree_.log_contains("Cannot open file /etc/bluetooth/did.conf"));
}

}  // namespace
