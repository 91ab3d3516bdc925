// Routing rows of the upper-layer trace hooks for programs that replay traffic
// (tracecat, the test rigs). The L2CAP router hands it every channel it connects
// and every frame on a channel without a row of its own:
//   PSM 0x19 AVDTP, per link in the order the channels connect: the first is the
//     signalling channel (layer_specific 0), the next a media channel (1), a third
//     the reporting channel (2) when a Set Configuration on that link asked for
//     reporting, else another media channel;
//   PSM 0x17 AVCTP control (layer_specific 1), PSM 0x1B AVCTP browsing (2);
//   PSM 0x11 HID control, PSM 0x13 HID interrupt;
//   PSM 0x0F BNEP; PSM 0x05 TCS;
//   fixed CID 3 the AMP manager (its enhanced retransmission control field and frame
//     check sequence taken off, as L2CAP does), with the peer address of the link's
//     Connection Complete event.
// Each L2CAP frame goes to its hook alone (AVCTP fragments are traced before
// reassembly, as the layer does).
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>

#include "bt_types.h"

constexpr uint16_t TRACE_PSM_TCS = 0x0005;
constexpr uint16_t TRACE_PSM_BNEP = 0x000F;
constexpr uint16_t TRACE_PSM_HID_CTRL = 0x0011;
constexpr uint16_t TRACE_PSM_HID_INTR = 0x0013;
constexpr uint16_t TRACE_PSM_AVCTP = 0x0017;
constexpr uint16_t TRACE_PSM_AVDTP = 0x0019;
constexpr uint16_t TRACE_PSM_AVCTP_BROWSE = 0x001B;
constexpr uint16_t TRACE_CID_AMP = 0x0003;

struct UpperRouteStats {
  uint64_t avdtp = 0, avctp = 0, hid = 0, bnep = 0, amp = 0, tcs = 0;
};

class UpperRoute {
 public:
  // An HCI event: a successful Connection Complete gives the link's peer address.
  void hci_event(const uint8_t *evt, size_t len);
  // A channel connected on a link: received frames carry rx_cid, sent ones tx_cid.
  void channel_open(uint16_t handle, uint16_t psm, uint16_t rx_cid, uint16_t tx_cid);
  void channel_closed(uint16_t handle, uint16_t rx_cid, uint16_t tx_cid);
  // One L2CAP frame's information payload. psm: the channel's PSM (0 when unknown).
  // Returns true when a row took it.
  bool frame(uint16_t handle, uint8_t is_rcvd, uint16_t cid, uint16_t psm, const uint8_t *p,
             size_t len);

  const UpperRouteStats &stats() const { return stats_; }

 private:
  struct Link {
    BD_ADDR peer = {0, 0, 0, 0, 0, 0};
    uint8_t avdt_channels = 0;     // AVDTP channels connected so far
    bool reporting = false;        // a Set Configuration asked for reporting
  };
  Link &link(uint16_t handle) { return links_[handle & 0x0FFF]; }
  void avdt_signal(uint16_t handle, const uint8_t *p, size_t len);

  std::map<uint16_t, Link> links_;
  // (handle, direction, CID) -> AVDTP layer_specific
  std::map<std::tuple<uint16_t, uint8_t, uint16_t>, uint16_t> avdt_kind_;
  UpperRouteStats stats_;
};
