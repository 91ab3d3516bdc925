// The message helpers that work on GKI buffers.
#include <gtest/gtest.h>

#include "gki.h"
#include "platform_tree.h"
#include "scru_msg.h"

namespace {

TEST(ScruMsg, FlowControlEventNeedsEvent14OpcodeZeroAndTheBytes) {
  PlatformTree tree;
  GKI_init();
  auto *m = static_cast<BT_HDR *>(GKI_getbuf(64));
  ASSERT_NE(m, nullptr);
  struct Case {
    UINT16 event, offset, len;
    UINT8 b3, b4;
    BOOLEAN want;
  };
  const Case cases[] = {
      {14, 0, 5, 0, 0, TRUE},       {14, 2, 6, 0, 0, TRUE},  // payload after an offset
      {14, 0, 5, 0x03, 0x0C, FALSE},                         // a real opcode (Reset)
      {14, 0, 5, 0x00, 0x01, FALSE}, {15, 0, 5, 0, 0, FALSE},
      {14, 0, 4, 0, 0, FALSE},  // too short to hold the opcode
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.event << "/" << c.offset << "/" << c.len);
    m->event = c.event;
    m->offset = c.offset;
    m->len = c.len;
    std::fill(m->data, m->data + 16, 0xEE);
    m->data[c.offset + 3] = c.b3;
    m->data[c.offset + 4] = c.b4;
    EXPECT_EQ(scru_hci_flow_control_event(m), c.want);
  }
  EXPECT_FALSE(scru_hci_flow_control_event(nullptr));
  scr_process_peer_msg(m);
  EXPECT_EQ(GKI_poolfreecount(0), GKI_poolcount(0));
}

}  // namespace
