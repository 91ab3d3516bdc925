// The capture reader's errors, and concurrent decoding and recording.
#include <gtest/gtest.h>

#include <thread>

#include "btsnoop_read.h"
#include "btsnoopdisp.h"
#include "platform_path.h"
#include "platform_tree.h"
#include "trace_test_util.h"
#include "zor_disp.h"
#include "bt_trace.h"

namespace {

// Records are appended unchecked, so the cases can pass in broken ones.
std::vector<uint8_t> capture_of(const std::vector<std::vector<uint8_t>> &records) {
  std::vector<uint8_t> f(16);
  btsnoop_file_header(f.data());
  for (const auto &r : records) f.insert(f.end(), r.begin(), r.end());
  return f;
}

std::vector<uint8_t> record(uint8_t type, const std::vector<uint8_t> &pkt) {
  std::vector<uint8_t> out(25 + pkt.size());
  // The buffer has room for 25 bytes more than the packet and is then cut to the length the
  // builder returns.
  out.resize(btsnoop_build_record(type, 2, pkt.data(), static_cast<uint16_t>(pkt.size()), 0,
                                  out.data(), out.size()));
  return out;
}

// For a broken file, records is the number of whole records read before the error, and message is
// a part of the expected error text.
struct ReadCase {
  std::string name;
  std::vector<uint8_t> file;
  BtSnoopReadStatus status;
  size_t records;
  std::string message;
};

// Lets gtest print the case name in place of the raw bytes.
void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

std::vector<ReadCase> read_cases() {
  auto good = capture_of({record(1, Bytes().h("03 0c 00")), record(4, Bytes().h("0e 04 01 03 0c 00"))});
  std::vector<ReadCase> t;
  t.push_back({"Good", good, BTSNOOP_READ_OK, 2, ""});
  t.push_back({"HeaderOnly", capture_of({}), BTSNOOP_READ_OK, 0, ""});
  t.push_back({"Empty", {}, BTSNOOP_READ_BAD_HEADER, 0, "file header cut short"});
  auto bad_magic = good;
  bad_magic[0] = 'B';
  t.push_back({"BadPattern", bad_magic, BTSNOOP_READ_BAD_HEADER, 0, "bad identification pattern"});
  auto bad_version = good;
  bad_version[11] = 2;
  t.push_back({"BadVersion", bad_version, BTSNOOP_READ_BAD_HEADER, 0, "unsupported version 2"});
  auto bad_link = good;
  // Changes the low byte of the big-endian datalink; with the 03 before it, 0x03E9 is 1001.
  bad_link[15] = 0xe9;
  t.push_back({"Datalink1001", bad_link, BTSNOOP_READ_BAD_DATALINK, 0, "datalink 1001"});
  auto cut = good;
  // The first record is 25 + 3 = 28 bytes, so the second starts at 16 + 28 = 44, the offset in the
  // message.
  cut.resize(cut.size() - 1);
  t.push_back({"CutRecordBody", cut, BTSNOOP_READ_CUT_RECORD, 1, "record 2 at offset 44: cut short"});
  auto cut_hdr = good;
  // Keeps the file header, the first record and 10 bytes of the second record's header.
  cut_hdr.resize(16 + 28 + 10);
  t.push_back({"CutRecordHeader", cut_hdr, BTSNOOP_READ_CUT_RECORD, 1, "header cut short"});
  auto zero_incl = capture_of({Bytes().h("00000001 00000000 00000002 00000000 0000000000000000")});
  t.push_back({"IncludedZero", zero_incl, BTSNOOP_READ_BAD_RECORD, 0, "bad lengths"});
  // The original length is 1 and the included length 2, with both bytes present, so the lengths
  // are at fault and not the data.
  auto over = capture_of({Bytes().h("00000001 00000002 00000002 00000000 0000000000000000 01 03")});
  t.push_back({"IncludedAboveOriginal", over, BTSNOOP_READ_BAD_RECORD, 0, "bad lengths"});
  // The two lengths agree, so comparing them with each other is not enough to reject this record.
  auto huge = capture_of({Bytes().h("ffffffff ffffffff 00000002 00000000 0000000000000000")});
  t.push_back({"HugeLength", huge, BTSNOOP_READ_BAD_RECORD, 0, "bad lengths"});
  return t;
}

class BtSnoopRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(BtSnoopRead, Status) {
  const ReadCase &c = GetParam();
  std::unique_ptr<uint8_t[]> exact(new uint8_t[c.file.size() + 1]);
  std::copy(c.file.begin(), c.file.end(), exact.get());
  // Starting at 99 proves that the count is written on errors too, where 0 is expected.
  size_t n = 99;
  char err[256] = "";
  EXPECT_EQ(c.status, btsnoop_read(exact.get(), c.file.size(), nullptr, nullptr, &n, err, sizeof(err)));
  EXPECT_EQ(c.records, n);
  // An empty message is found in any text, so the good cases pass here.
  EXPECT_NE(std::string::npos, std::string(err).find(c.message)) << err;
}

INSTANTIATE_TEST_SUITE_P(Table, BtSnoopRead, ::testing::ValuesIn(read_cases()),
                         [](const auto &info) { return info.param.name; });

// Two tasks decoding at once: each block stays whole.
TEST(Concurrency, BlocksDoNotInterleave) {
  // The mode and mask are global; they are put back before the checks, because a failed ASSERT
  // would leave the test early.
  uint8_t mode = zor_target_mode;
  uint32_t mask = zor_proto_trace_mask;
  zor_target_mode = ZOR_TARGET_MODE_TRACE;
  zor_proto_trace_mask = ZOR_PROTO_MASK_HCI;
  TraceCapture cap;
  auto run = [](TraceKind kind, std::vector<uint8_t> bytes) {
    for (int i = 0; i < 300; ++i) {
      // The message is built anew for each pass, so the threads share no buffer.
      TraceMsg m = trace_make_msg(kind, 1, bytes.data(), bytes.size());
      if (kind == TraceKind::Evt)
        DispHciEvt(m.get());
      else
        DispHciAclData(m.get(), 1);
    }
  };
  std::thread a(run, TraceKind::Evt, Bytes().h("0e 0a 01 09 10 00 01 02 03 04 05 06").v);
  std::thread b(run, TraceKind::Acl, Bytes().h("01 20 03 00 aa bb cc").v);
  a.join();
  b.join();
  zor_target_mode = mode;
  zor_proto_trace_mask = mask;
  auto lines = cap.lines;
  // An event prints 8 lines and an ACL packet 4, which makes 2400 + 1200 = 3600.
  ASSERT_EQ(300u * 8 + 300u * 4, lines.size());
  for (size_t i = 0; i < lines.size();) {
    ASSERT_EQ("--", lines[i]);
    // The second line of a block tells its kind and so its length. A foreign line inside would
    // move the closing "--" and fail the check below.
    size_t len = lines[i + 1].rfind("RCVD Event", 0) == 0 ? 8 : 4;
    ASSERT_EQ("--", lines[i + len - 1]) << i;
    i += len;
  }
}

// Records written from two tasks at once stay whole in the file.
TEST(Concurrency, RecordsStayWhole) {
  PlatformTree tree;
  // The capture directory has to exist before the open.
  ASSERT_EQ(0, platform_mkdirs("/mnt/sdcard"));
  ASSERT_EQ(1, DispBtSnoopOpen());
  std::string path = DispBtSnoopPath();
  auto run = [](std::vector<uint8_t> bytes, int is_cmd) {
    for (int i = 0; i < 500; ++i) {
      if (is_cmd)
        DispBtSnoopCmd(bytes.data(), static_cast<uint16_t>(bytes.size()));
      else
        DispBtSnoopAclData(bytes.data(), static_cast<uint16_t>(bytes.size()), 1);
    }
  };
  std::thread a(run, Bytes().h("03 0c 00").v, 1);
  // The header's length 40 00 is 64, matching the payload added by fill().
  std::thread b(run, Bytes().h("01 20 40 00").fill(64, 0x77).v, 0);
  a.join();
  b.join();
  // Closed after both threads have ended and before the file is read back.
  DispBtSnoopClose();
  std::string file = read_file_abs(path);
  size_t n = 0;
  EXPECT_EQ(BTSNOOP_READ_OK, btsnoop_read(reinterpret_cast<const uint8_t *>(file.data()), file.size(),
                                          nullptr, nullptr, &n, nullptr, 0));
  // The reader finds each record through the lengths of the one before, so mixed writes would give
  // an error or a count other than 2 x 500.
  EXPECT_EQ(1000u, n);
}

}  // namespace
