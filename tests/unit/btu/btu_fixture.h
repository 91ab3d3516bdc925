// A stepped BTU task over the real layers above it and a fake transport installed at the
// HCI boundary: commands the BTU task hands to the HCI task are kept here, BTU's route
// observer records each call into a layer, the stepped application task's mailbox 1 is
// recorded, and work can be run on the BTU task itself.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <memory>

#include "btu_recorder.h"
#include "gki.h"
#include "kit_step.h"
#include "platform_tree.h"

namespace hcib {
class Boundary;
}

namespace btu_test {

// The HCI boundary of the running test: the fake controller behind BTU's transport table.
hcib::Boundary &hci();
// Opcodes the fake transport has been handed, in order.
std::vector<UINT16> sent_opcodes();
void clear_sent();
int sleep_requests();

class BtuTask : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Runs fn as the BTU task, then lets the tasks handle what it posted.
  void on_btu(const std::function<void()> &fn);
  // Steps the BTU and application tasks until neither has anything pending.
  void settle();
  // Advances the kernel timers by n ticks in one update and settles.
  void tick(INT32 n);
  void idle() { settle(); }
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
  // Lines recorded once the event buffer has gone on to the application task (which comes
  // after every handler of the event) and the tasks are idle.
  std::vector<std::string> rec_event() {
    std::vector<std::string> seen = rec();
    bool reached = false;
    for (const std::string &l : seen) reached = reached || l.rfind("APPL1(0x1000", 0) == 0;
    EXPECT_TRUE(reached);
    return seen;
  }
  PlatformTree tree_;
  std::unique_ptr<kit::StepTask> appl_;
  std::unique_ptr<kit::StepTask> btu_;
};

}  // namespace btu_test
