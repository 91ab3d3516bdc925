// A model of the controller's synchronous (SCO and eSCO) links for tests. Attached to a
// FakeController it answers Setup/Accept/Reject Synchronous Connection, Add SCO
// Connection, Accept/Reject Connection Request for a voice link, Disconnect and Change
// Connection Packet Type on the voice link, and the reads that tell the host what the
// chip and the peer can do (local features with or without eSCO, the version with its
// manufacturer id, the peer's features with or without EDR eSCO). The air side is driven
// by the test: a peer's Connection Request, SCO packets to the host, a peer's change or
// disconnection, a role change, vendor events.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "fake_controller.h"

namespace fakectl {

// The voice link's handle (the ACL link is kLinkHandle).
inline constexpr uint16_t kScoHandle = 0x0002;
// The peer's address when the host has not paged one (stack order, most significant first).
inline constexpr uint8_t kScoPeerAddr[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x10, 0x20};

struct ScoChip {
  bool esco = true;              // local features: EV3, EV4, EV5
  bool edr_esco = true;          // local features: EDR eSCO 2 and 3 Mb/s, 3-slot
  bool peer_edr_esco = true;     // the peer's features (Read Remote Supported Features)
  uint8_t hci_version = 4;       // Read Local Version Information
  uint16_t manufacturer = 0x000F;
};

class ScoLink {
 public:
  explicit ScoLink(ScoChip chip = {}) : chip_(chip) {}

  // Answers one command; nullopt for what the model leaves to the fake.
  std::optional<Rule> command(uint16_t opcode, std::span<const uint8_t> params);
  // Serves a fake controller in front of any model already set; script rules come first.
  // The model must outlive the fake's use of it.
  void attach(FakeController &fake) {
    fake_ = &fake;
    fake.add_handler([this](uint16_t opcode, std::span<const uint8_t> params) { return command(opcode, params); });
  }

  // The next Setup Synchronous Connection (or Add SCO Connection) towards the peer
  // completes with this status instead of 0, once per call, in order.
  void fail_next_setup(uint8_t status);
  // The next change of the voice link completes with this status.
  void fail_next_change(uint8_t status);

  // ---- the air (each sends its event to the host through the attached fake) ----
  // The peer asks for a voice link of link_type (0 SCO, 2 eSCO).
  void request(uint8_t link_type, uint32_t dev_class = 0x200404);
  // n SCO packets of len bytes each on the voice link, the bytes counting up from seed.
  void send_sco(size_t n, uint8_t len, uint8_t seed = 0);
  // The peer changes the link's parameters.
  void peer_change(uint8_t tx_interval, uint8_t retrans_window, uint16_t rx_len, uint16_t tx_len);
  // The peer ends the voice link.
  void peer_disconnect(uint8_t reason);
  // A role switch the host asked for ends (status 0: the new role).
  void role_change(uint8_t status, uint8_t new_role);
  // A vendor-specific event with these parameters.
  void vendor_event(std::span<const uint8_t> params);

  // ---- what the host did ----
  bool up() const;
  uint16_t packet_types() const;  // of the last setup, accept or change the model took

 private:
  std::optional<Rule> sync_complete(uint8_t status, uint8_t link_type);
  std::optional<Rule> sco_complete(uint8_t status, uint8_t link_type);
  std::vector<uint8_t> addr_le() const;

  ScoChip chip_;
  FakeController *fake_ = nullptr;
  mutable std::mutex mu_;  // guards what follows; never held while calling the fake
  std::array<uint8_t, 6> peer_{};  // stack order
  bool peer_known_ = false;
  bool up_ = false;
  uint8_t link_type_ = 2;
  std::optional<uint8_t> requested_;  // a peer's request waiting for the host's answer
  uint16_t types_ = 0;
  std::deque<uint8_t> setup_fail_, change_fail_;
};

}  // namespace fakectl
