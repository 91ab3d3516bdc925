// GOEP: the records it writes, read back as the SDP server would send them; failures that
// leave no record and handle 0; the security registration's name; the file answers' layout
// and mailbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "bt_trace.h"
#include "bta_rig.h"
#include "goep_api.h"
#include "kit_hex.h"
#include "platform_tree.h"
#include "sdp_api.h"

namespace {

// Lets the expected bytes be written in readable groups and still equal the unspaced hex that
// record() returns.
std::string compact(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

class Goep : public ::testing::Test {
 protected:
  // Deleting handle 0 clears all records, and GOEP_Init() puts back the trace level, which the
  // security name test changes, so neither carries over to the next test.
  void TearDown() override {
    rig_.on_btu([] { SDP_DeleteRecord(0); });
    GOEP_Init();
    EXPECT_TRUE(rig_.pools_as_found());
  }
  // The record's attribute list as the server sends it (a sequence), or "none".
  std::string record(UINT32 handle) {
    UINT8 b[600];
    // SDP_ReadRecord takes the buffer's size in len and returns the list's length in it.
    int len = sizeof(b);
    int r = -1;
    rig_.on_btu([&] { r = SDP_ReadRecord(handle, b, &len); });
    // Handle 0 names no record, so it counts as none whatever the read returned.
    if (r < 0 || handle == 0) return "none";
    const UINT8 *p = r == 1 ? b + 1 : b;  // a short list starts one byte in
    return kit::hex(p, static_cast<size_t>(len), "");
  }
  // Handles are given out at run time, so expected records splice in the actual value, high byte
  // first as SDP writes it.
  static std::string be32(UINT32 h) {
    const UINT8 b[4] = {UINT8(h >> 24), UINT8(h >> 16), UINT8(h >> 8), UINT8(h)};
    return kit::hex(b, 4, "");
  }
  PlatformTree tree_;
  bta_rig::Rig rig_;
};

TEST_F(Goep, RecordsReadBackAsBytes) {
  const UINT16 opp = 0x1105;
  UINT32 h = 0;
  ASSERT_EQ(GOEP_Register("Object Push", &h, 12, 1, &opp, 0x1105, 0x0100), GOEP_SUCCESS);
  // The outer length 0x4C is 76, the sum of the six attributes: 8 + 8 + 22 + 8 + 13 + 17. The
  // channel 12 appears as 08 0C, and the name's 0C counts 11 letters and the closing zero.
  EXPECT_EQ(record(h), compact("35 4C 09 0000 0A " + be32(h) +
                               "09 0001 35 03 19 1105"
                               "09 0004 35 11 35 03 19 0100 35 05 19 0003 08 0C 35 03 19 0008"
                               "09 0005 35 03 19 1002"
                               "09 0009 35 08 35 06 19 1105 09 0100"
                               "09 0100 25 0C 4F 62 6A 65 63 74 20 50 75 73 68 00"));

  // No name and no profile version: neither attribute.
  UINT32 h2 = 0;
  ASSERT_EQ(GOEP_Register(nullptr, &h2, 3, 1, &opp, 0x1105, 0), GOEP_SUCCESS);
  // Leaving out the 13 bytes of profile list and the 17 of name takes 76 down to 46, which is
  // 0x2E.
  EXPECT_EQ(record(h2), compact("35 2E 09 0000 0A " + be32(h2) +
                                "09 0001 35 03 19 1105"
                                "09 0004 35 11 35 03 19 0100 35 05 19 0003 08 03 35 03 19 0008"
                                "09 0005 35 03 19 1002"));

  // Over L2CAP: the PSM attribute 0x0200, big-endian.
  UINT32 h3 = 0;
  ASSERT_EQ(GOEP_Register2("", &h3, 0x1001, 1, &opp, 0x1105, 0x0102), GOEP_SUCCESS);
  // The protocol list has no entry for 0003 here, so no channel appears in it; the PSM is carried
  // by its own attribute instead.
  EXPECT_EQ(record(h3), compact("35 3A 09 0000 0A " + be32(h3) +
                                "09 0001 35 03 19 1105"
                                "09 0004 35 0A 35 03 19 0100 35 03 19 0008"
                                "09 0005 35 03 19 1002"
                                "09 0009 35 08 35 06 19 1105 09 0102"
                                "09 0200 09 1001"));

  // The extra list goes into the existing record beside the main one: channel 9 appears under
  // attribute 0x000D. Its outer length 0x13 is the inner 17 bytes plus their 2-byte header.
  ASSERT_EQ(GOEP_AddProtoLists(h2, 9), GOEP_SUCCESS);
  EXPECT_NE(record(h2).find(compact("09 000D 35 13 35 11 35 03 19 0100 35 05 19 0003 08 09 35 03 19 0008")),
            std::string::npos)
      << record(h2);
}

TEST_F(Goep, RefusalsAndFailuresLeaveNoRecordAndHandleZero) {
  const UINT16 opp = 0x1105;
  // A marker other than 0, so an untouched handle can be told from one that was cleared.
  UINT32 h = 0x77;
  EXPECT_EQ(GOEP_Register("x", &h, 0, 1, &opp, 0x1105, 0x0100), GOEP_INVALID_PARAM);
  EXPECT_EQ(GOEP_Register("x", nullptr, 5, 1, &opp, 0x1105, 0x0100), GOEP_INVALID_PARAM);
  UINT32 first = 0;
  ASSERT_EQ(GOEP_Register("first", &first, 4, 1, &opp, 0x1105, 0x0100), GOEP_SUCCESS);
  EXPECT_EQ(h, 0x77u) << "a refused call writes no handle";

  // 67 classes do not fit the class list: the record goes again and the handle is 0.
  std::vector<UINT16> many(67, 0x1105);
  // Unlike the refusals above, this call fails after it has begun a record, and then it does write
  // the handle: 0x55 must become 0.
  UINT32 failed = 0x55;
  EXPECT_EQ(GOEP_Register("many", &failed, 5, 67, many.data(), 0x1105, 0x0100), GOEP_ERROR);
  EXPECT_EQ(failed, 0u);
  // Handles are expected to run in sequence, so first + 1 is the one the abandoned record would
  // have had.
  EXPECT_EQ(record(first + 1), "none");
  EXPECT_NE(record(first), "none") << "the other record stays";

  const struct {
    UINT16 psm;
    tGOEP_STATUS result;
  } psms[] = {{0x0003, GOEP_SUCCESS}, {0x1001, GOEP_SUCCESS}, {0x0100, GOEP_INVALID_PARAM},
              {0x0101, GOEP_INVALID_PARAM}};
  for (const auto &c : psms) {
    UINT32 h2 = 0;
    EXPECT_EQ(GOEP_Register2("p", &h2, c.psm, 1, &opp, 0x1105, 0), c.result) << std::hex << c.psm;
  }
  EXPECT_EQ(GOEP_AddProtoLists(0, 3), GOEP_INVALID_PARAM);
  EXPECT_EQ(GOEP_AddProtoLists(first, 0), GOEP_INVALID_PARAM);
  EXPECT_STREQ(GOEP_ErrorName(GOEP_RESOURCES), "GOEP_RESOURCES (0x02)");
  EXPECT_STREQ(GOEP_ErrorName(9), "UNKNOWN GOEP ERROR");
}

TEST_F(Goep, SecurityNameIsCutToTwentyOneCharacters) {
  // The text searched for below is a trace message, so the level must be high enough for it to be
  // written.
  GOEP_SetTraceLevel(BT_TRACE_LEVEL_DEBUG);
  const struct {
    const char *name;
    const char *passed;
  } cases[] = {{"abcdefghijklmnopqrst", "abcdefghijklmnopqrst"},
               {"abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrstu"},
               {nullptr, ""}};
  for (const auto &c : cases) {
    // Without this, a message from an earlier round could satisfy the search.
    tree_.clear_log();
    rig_.on_btu([&] { GOEP_SetSecurityLevel(FALSE, c.name, 6, 0, 7); });
    EXPECT_TRUE(tree_.log_contains(std::string("GOEP:  Set Security Mode;  name '") + c.passed +
                                   "'; service 6; level 0x00;  scn 7"))
        << tree_.log();
  }
  // The level called READ only asks for the current one, which is how the test sees that
  // GOEP_Init() puts it back to 2.
  EXPECT_EQ(GOEP_SetTraceLevel(BT_TRACE_LEVEL_READ), BT_TRACE_LEVEL_DEBUG);
  GOEP_Init();
  EXPECT_EQ(GOEP_SetTraceLevel(BT_TRACE_LEVEL_READ), 2);
}

TEST_F(Goep, FileAnswersGoToTheBtuTasksFirstMailbox) {
  // One shape for all four answers; fields an answer does not have stay 0, and tail holds the size
  // or count that some of them carry.
  struct Got {
    UINT16 event, len, offset, ls;
    UINT32 fd;
    UINT16 status;
    UINT32 tail;
  };
  std::vector<Got> got;
  // A mailbox is read by the task that owns it, so both the sending and the reading run as the BTU
  // task.
  rig_.btu().as([&] {
    GOEP_OpenRsp(7, 0, 1234, 0x6301);
    GOEP_ReadRsp(7, 4, 99, 0x6302);
    GOEP_WriteRsp(7, 6, 0x6203);
    GOEP_DirentryRsp(5, 0x6104);
    // Sending null must post nothing; the count of four messages below confirms it.
    GOEP_SendMsg(nullptr);
    while (auto *p = static_cast<BT_HDR *>(GKI_read_mbox(TASK_MBOX_0))) {
      Got g{p->event, p->len, p->offset, p->layer_specific, 0, 0, 0};
      // The folder-entry answer has a body of its own with just a status, so reading it through
      // the other structure would give wrong fields.
      if (p->event == 0x6104) {
        g.status = reinterpret_cast<tGOEP_FS_DIR_RSP_MSG *>(p->data)->status;
      } else {
        auto *m = reinterpret_cast<tGOEP_FS_RSP_MSG *>(p->data);
        g.fd = m->fd;
        g.status = m->status;
        // The last field depends on the event: an open carries the file's size, a read the bytes
        // read, and a write neither.
        g.tail = p->event == 0x6301 ? m->file_size : p->event == 0x6302 ? m->bytes_read : 0;
      }
      got.push_back(g);
      // GOEP_FreeBuf takes the address of a void pointer and sets that pointer to null, so it
      // needs this copy and cannot take p itself.
      void *pv = p;
      GOEP_FreeBuf(&pv);
      EXPECT_EQ(pv, nullptr);
    }
  });
  ASSERT_EQ(got.size(), 4u);
  const Got want[] = {{0x6301, 0, 0, 0, 7, 0, 1234}, {0x6302, 0, 0, 0, 7, 4, 99}, {0x6203, 0, 0, 0, 7, 6, 0},
                      {0x6104, 0, 0, 0, 0, 5, 0}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i].event, want[i].event);
    // The three are unsigned, so their sum is 0 only if each of them is.
    EXPECT_EQ(got[i].len + got[i].offset + got[i].ls, 0);
    EXPECT_EQ(got[i].fd, want[i].fd) << i;
    EXPECT_EQ(got[i].status, want[i].status) << i;
    EXPECT_EQ(got[i].tail, want[i].tail) << i;
  }
  // Both a null buffer and a null address must be accepted; the test passes here simply by not
  // crashing.
  void *none = nullptr;
  GOEP_FreeBuf(&none);
  GOEP_FreeBuf(nullptr);
}

}  // namespace
