// A raw ACL pump: two H4 clients on two controllers of one btvirt (through the same socat
// bridges the stacks use) that reset their controllers, make one ACL link and push ACL
// packets of the controller's full data length, paced by Number Of Completed Packets: the
// reference the L2CAP bulk benchmark is measured against. No L2CAP, no host stack.
#pragma once
#include <cstdint>
#include <string>

namespace aclpump {

struct Result {
  bool ok = false;
  uint16_t acl_len = 0;  // the controller's ACL data length D
  uint16_t acl_bufs = 0;
  double seconds = 0;    // first packet sent to last byte received (both ways: the later)
};

// The threads' scheduling: the normal policy, or the stack's own for the same work (the
// readers real-time FIFO at 90 like the stack's UART read thread, the senders round-robin
// at 27 like the BTU task that writes its ACL data). The second compares like with like
// where real-time wake-ups cost more than normal ones (virtual machines).
enum class Sched { kNormal, kStack };

// Connects side A (pages) to side B over the two ttys, then moves bytes A -> B (and B -> A
// at the same time when duplex). Gives up (ok false) when a step takes over 10 s.
Result pump(const std::string &tty_a, const std::string &tty_b, uint32_t bytes, bool duplex,
            Sched sched = Sched::kNormal);

}  // namespace aclpump
