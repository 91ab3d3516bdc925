// Two stack shells on two virtual controllers of one btvirt, the set-up of the system tests
// that run a protocol between two stacks: both reset, captures on, protocol tracing at a
// level, connectable with page scan on at both controllers before either pages. When the
// test has failed, the destructor prints both shells' lines and the ends of their logs.
// ShellTrio adds a third shell C on a third controller of the same btvirt, set up the same way.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "kit_process.h"
#include "platform_tree.h"

namespace kit {

class ShellPair {
 public:
  ShellPair();
  // With a side's relay arguments non-empty ({"--filter", "NAME[:ARGS]", ...}), that side's
  // controller is reached through hci_relay with control lines (relay()) instead of socat.
  ShellPair(const std::vector<std::string> &relay_a, const std::vector<std::string> &relay_b);
  // B behind the filtering relay (kit::RelayBridge) with these arguments, A on a plain bridge.
  explicit ShellPair(const std::vector<std::string> &relay_b_args);
  ~ShellPair();
  // btvirt and every bridge are up (else the test skips or fails with a clear message).
  bool ok() const { return ok_; }
  // Starts the shells and brings them up as above; false (with a gtest failure) when a
  // step did not come.
  bool start(int prototrace_level = 3);
  // The shells' application-layer mode instead: all started, captures on and protocol
  // tracing at a level, then "dm enable" on each (the device manager resets and sets up
  // the controllers); the addresses are those of the ENABLE events.
  bool start_app_layer(int prototrace_level = 3);
  // In application-layer mode, each side discoverable and connectable through its device
  // manager ("dm visible 2 1"), page scan on at every controller before either pages.
  bool visible_app_layer();
  // The first link between A and B pairs by simple pairing: each side's device manager asks
  // to confirm, and both confirm.
  void confirm_pairing();
  std::string log(char side) const;  // 'A', 'B' or 'C'
  // tshark finds nothing malformed and no expert error, btmon nothing malformed or invalid,
  // in each capture (gtest failures otherwise). A malformed mark whose expert message holds
  // `tshark_own` is tshark's own misreading and is let pass.
  void expect_clean_captures(const std::string &tshark_own = "") const;
  // The same for one capture file, e.g. a fake controller's.
  static void expect_clean_capture(const std::string &cap, const std::string &tshark_own = "");
  // tshark's values of one field over the frames a display filter keeps, one per line.
  static std::string fields(const std::string &cap, const std::string &filter, const std::string &field);
  // The relay in front of a side ('A' or 'B'), null when that side has a plain bridge.
  RelayBridge *relay(char side) const { return side == 'A' ? relay_a_.get() : side == 'B' ? relay_b_.get() : nullptr; }

  PlatformTree tree;
  std::unique_ptr<StackShell> a, b;
  std::unique_ptr<StackShell> c;  // ShellTrio only
  std::string addr_a, addr_b, addr_c;
  std::vector<std::string> caps;  // capture paths, A's first, then B's (and C's)

 protected:
  // The sides' relays as the two-list constructor takes them, and C on a plain bridge.
  ShellPair(const std::vector<std::string> &relay_a, const std::vector<std::string> &relay_b, bool with_c);

 private:
  std::unique_ptr<Btvirt> btvirt_;
  std::unique_ptr<Bridge> bridge_a_, bridge_b_, bridge_c_;
  std::unique_ptr<RelayBridge> relay_a_, relay_b_;
  std::string sides_ = "AB";
  // Brings up the controllers of sides_: a relay where a side's arguments are not empty.
  void open_sides(const std::vector<std::string> &relay_a, const std::vector<std::string> &relay_b, bool control);
  const std::string &link_of(char side) const;
  std::unique_ptr<StackShell> &shell(char side);
  std::string *addr(char side);
  // The shells of sides_ started on their links, each up to its "ready" line.
  bool start_shells();
  bool ok_ = false;
};

// The pair and a third stack shell C (plain bridge, its capture last in caps, log('C')).
class ShellTrio : public ShellPair {
 public:
  ShellTrio() : ShellPair({}, {}, true) {}
  // Relays in front of A and B as ShellPair's two-list constructor takes them.
  ShellTrio(const std::vector<std::string> &relay_a, const std::vector<std::string> &relay_b)
      : ShellPair(relay_a, relay_b, true) {}
};

// The CONNECT response to a third shell's `obx connect` (the command line, sent already).
// btvirt at times gives the Authentication Complete of that shell's pairing to the other end,
// whose confirmation came last, instead of to the shell that asked; its security check then
// waits on. As a host whose controller lost that event would, the shell drops the link and
// connects once more (the key now known to both), saying so in the test's output.
std::string connect_rsp_once_more(StackShell &c, const std::string &addr, const std::string &connect,
                                  std::chrono::milliseconds bound = kWaitBound);

}  // namespace kit
