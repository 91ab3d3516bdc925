// A model of the controller's power modes and link policy on the ACL link, for tests of the
// host's power manager. Attached to a FakeController it answers Write/Read Link Policy
// Settings with the link's handle and policy, Sniff Subrating with its event, and Sniff Mode
// and Exit Sniff Mode from the link's current mode; a sniff the peer refuses ends in a Mode
// Change with an error, as a peer that rejects the LMP request answers.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "fake_controller.h"

namespace fakectl {

class LinkPower {
 public:
  // Serves a fake controller in front of any model already set; script rules come first.
  // The model must outlive the fake's use of it.
  void attach(FakeController &fake) {
    fake.add_handler([this](uint16_t opcode, std::span<const uint8_t> params) { return command(opcode, params); });
  }
  std::optional<Rule> command(uint16_t opcode, std::span<const uint8_t> params);

  // The peer refuses sniff with this status (0: it accepts).
  void refuse_sniff(uint8_t status);

  bool in_sniff() const;
  uint16_t policy() const;  // the link policy last written (0xFFFF: never)

 private:
  mutable std::mutex mu_;
  bool sniff_ = false;
  uint8_t refuse_ = 0;
  uint16_t policy_ = 0xFFFF;
};

}  // namespace fakectl
