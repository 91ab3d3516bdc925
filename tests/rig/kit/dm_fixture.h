// The device-manager fixture: a stepped BTU task with the real device manager and L2CAP
// over the fake controller at the HCI boundary. Every command the BTU task hands to the
// HCI task is kept (opcode and parameters), and so is every ACL packet; events are posted
// to BTU mailbox 0 as the HCI task does; received ACL fragments go through L2CAP's
// reassembly checks on a thread of their own, as on the HCI task; work can be run as the
// BTU task itself.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "btm_int.h"
#include "gki.h"
#include "kit_step.h"
#include "platform_tree.h"

namespace fakectl {
class ScoLink;
class FakeController;
}

namespace btm_test {

struct Cmd {
  UINT16 opcode;
  std::vector<UINT8> params;
};

// LMP features page 0 of a controller with 3- and 5-slot packets, role switch, hold,
// sniff, park, RSSI with inquiry results, interlaced scans, EIR and both EDR rates.
extern const UINT8 kAllFeatures[8];

class BtmTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Runs fn as the BTU task, then lets the tasks handle what it posted.
  void on_btu(const std::function<void()> &fn);
  // Steps the BTU and application tasks until neither has anything pending.
  void settle();
  // Advances the kernel clock by whole seconds; awaited commands are forgotten first so
  // the HCI guard does not fire.
  void seconds(int n);
  void event(UINT8 code, const std::vector<UINT8> &params);
  void command_complete(UINT16 opcode, const std::vector<UINT8> &ret);
  void command_status(UINT8 status, UINT16 opcode);
  // Commands sent since the last call (taken).
  std::vector<Cmd> cmds();
  std::vector<UINT16> opcodes();
  // Brings the device manager to device up with these local features and HCI version.
  void device_up(const UINT8 *features = kAllFeatures, UINT8 hci_version = 4);
  // A Connection Complete for an ACL link (the peer's features answered with feat) and the
  // link's set-up; returns its handle.
  // An outgoing link is asked of L2CAP, as every user of a link does.
  void connect(const BD_ADDR peer, UINT16 handle, bool we_paged, const UINT8 *peer_features);

  // ---- ACL both ways
  // ACL packets handed to the HCI task since the last call (taken), header included; a
  // buffer the transport is to send in segments (layer_specific n > 0) is kept whole.
  struct Acl {
    std::vector<UINT8> bytes;
    UINT16 segments = 0;  // the buffer's layer_specific: 0 the whole buffer
  };
  std::vector<Acl> acl();
  // One received ACL fragment (handle with its packet-boundary flags, then the payload),
  // run through the reassembly checks on a thread of its own; a complete PDU is posted to
  // the BTU task and handled. Returns whether a PDU was posted.
  bool peer_fragment(UINT16 handle_flags, const std::vector<UINT8> &payload);
  // A whole L2CAP PDU from the peer in one start fragment.
  void peer_pdu(UINT16 handle, UINT16 cid, const std::vector<UINT8> &payload);
  // Number Of Completed Packets for one handle.
  void completed(UINT16 handle, UINT16 count);
  // ---- The voice-link model on the boundary's fake controller
  // From now on the fake's answers (what the link model says to the host's synchronous-link
  // commands and on the air) reach BTU with deliver(); what the fake answered before is
  // dropped, since the test played those answers itself. The device manager takes the
  // synchronous packet types of kAllFeatures (eSCO capable). The link must outlive the test.
  void attach_sco(fakectl::ScoLink &link);
  // Posts the fake's answers so far to BTU and lets the tasks handle them; how many events.
  int deliver();
  // The fake's voice packets that deliver() posted to BTU so far.
  int sco_in() const;
  // The boundary's fake controller (its btsnoop capture, for one).
  fakectl::FakeController &fake();
  // Free buffers of every pool (to check that a test ends with the pools it began with).
  static std::vector<UINT16> pool_free();
  PlatformTree tree_;
  std::unique_ptr<kit::StepTask> appl_;
  std::unique_ptr<kit::StepTask> btu_;
};

std::string hex(const std::vector<UINT8> &v);
std::vector<UINT8> bda_wire(const BD_ADDR a);

}  // namespace btm_test
