// The HCI boundary of an in-process test: the BTU transport table hands every command and
// ACL packet to the one fake controller (as H4 bytes), and the controller's answers are
// posted to BTU mailbox 0 as the HCI task posts them. A test that plays the controller
// itself keeps the answers back (deliver is never called) and posts its own events.
#pragma once
#include <string>
#include <vector>

#include "bt_types.h"
#include "btu.h"
#include "fake_controller.h"
#include "gki.h"

namespace hcib {

// One buffer handed over at the boundary, as the sender laid it out.
struct Sent {
  UINT16 event = 0;            // message class | controller id
  UINT16 offset = 0;
  UINT16 layer_specific = 0;  // ACL: segments the transport may send now (0: all)
  std::vector<UINT8> head;     // data[0 .. offset): a vendor command's call-back slot
  std::vector<UINT8> bytes;    // data[offset .. offset + len)
};

class Boundary {
 public:
  // Installs the boundary in BTU's transport table (one at a time); the destructor
  // restores the HCI task.
  Boundary();
  ~Boundary();
  Boundary(const Boundary &) = delete;
  Boundary &operator=(const Boundary &) = delete;

  fakectl::FakeController &controller() { return ctl_; }
  // Commands the host sent since the last call (taken), in order.
  std::vector<fakectl::Command> take_commands();
  std::vector<UINT16> take_opcodes();
  // Every buffer handed over since the last call (taken): commands, ACL and SCO data.
  std::vector<Sent> take_sent();
  // How often the BTU task said the device may sleep.
  int sleep_requests() const { return sleeps_; }
  // Posts the controller's answers so far to BTU mailbox 0; returns how many events.
  int deliver();

  // Posts one event (code, parameters) to BTU mailbox 0 as the HCI task does.
  static void post_event(UINT8 code, const std::vector<UINT8> &params);
  // Posts one voice packet (handle, length, samples) to BTU mailbox 0 as the HCI task does.
  void post_sco(const std::vector<UINT8> &packet);
  // Voice packets posted to BTU so far.
  int sco_in() const { return sco_in_; }

 private:
  static void send(BT_HDR *p_msg, UINT16 event);
  static void allow_sleep();
  static const tBTU_HCI_TRANSPORT kTransport;
  fakectl::FakeController ctl_;
  size_t seen_ = 0;  // commands taken so far
  std::vector<Sent> sent_;
  int sleeps_ = 0;
  int sco_in_ = 0;
};

}  // namespace hcib
