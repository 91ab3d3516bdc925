// A running BTU task over the recording upper layers and a fake transport: commands the
// BTU task hands to the HCI task are kept here, the application task's mailbox 1 is
// recorded, and work can be run on the BTU task itself.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "btu_recorder.h"
#include "gki.h"
#include "platform_tree.h"

namespace btu_test {

// Opcodes the fake transport has been handed, in order.
std::vector<UINT16> sent_opcodes();
void clear_sent();
int sleep_requests();

class BtuTask : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Runs fn on the BTU task and waits for it.
  void on_btu(const std::function<void()> &fn);
  // Waits until everything posted or ticked so far has been handled by the BTU task.
  void settle() {
    on_btu([] {});
    on_btu([] {});
  }
  // Advances the kernel timers by n ticks and waits until the BTU task has handled them.
  void tick(INT32 n);
  // Waits until the BTU task has handled every timer event raised so far.
  void idle();
  // Advances the kernel clock by whole seconds, letting the BTU task handle each.
  void seconds(int n);
  // Posts an HCI event (code, parameters) to BTU mailbox 0 as the HCI task does.
  BT_HDR *post_event(const std::vector<UINT8> &evt);
  void command_complete(UINT8 credits, UINT16 opcode, const std::vector<UINT8> &ret = {});
  void command_status(UINT8 status, UINT8 credits, UINT16 opcode);
  // Lines recorded so far (taking them).
  std::vector<std::string> rec() {
    settle();
    return btu_rec::take();
  }
  // Lines recorded up to the event buffer's arrival at the application task (which comes
  // after every handler of the event), and whatever follows once the BTU task is idle.
  std::vector<std::string> rec_event() {
    std::vector<std::string> seen;
    EXPECT_TRUE(btu_rec::wait_for("APPL1(0x1000", 10000, &seen));
    settle();
    for (auto &l : btu_rec::take()) seen.push_back(l);
    return seen;
  }
  PlatformTree tree_;
};

}  // namespace btu_test
