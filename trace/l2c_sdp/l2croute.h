// Routing of HCI ACL traffic to the protocol trace hooks, for programs that replay
// traffic (tracecat over a btsnoop capture, the test rig's frame player).
//
// Per ACL handle and direction it reassembles L2CAP frames, calls DispL2CCmd per ACL
// packet where the transport does (sent: before the ACL data hook; received: after),
// learns each channel's PSM from the signalling channel's Connection Request and
// Response (and forgets it on the Disconnection Response), and hands each complete
// frame to the hook of its channel's row: PSM 1 SDP, PSM 3 RFCOMM. UIH data of an
// RFCOMM server channel that carries OBEX (from an SDP record seen in the traffic,
// or set by the caller) is joined into OBEX packets by their length field for the
// OBEX hook. Frames on channels without a row are counted.
//
// One router belongs to one thread: the SDP and OBEX decoders keep state.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "bt_types.h"
#include "trace_upper_route.h"

struct L2cRouteStats {
  uint64_t acl_packets = 0;
  uint64_t frames = 0;             // complete L2CAP frames
  uint64_t signalling_frames = 0;  // CID 1 and 5
  uint64_t sdp_frames = 0;
  uint64_t rfcomm_frames = 0;
  uint64_t obex_packets = 0;
  uint64_t unknown_channel_frames = 0;
  uint64_t dropped_fragments = 0;  // continuations without a start, or overlong frames
};

class L2cRouter {
 public:
  // The ACL data hook of the replay (DispHciAclData, or nothing).
  using AclHook = void (*)(BT_HDR *msg, uint8_t is_rcvd);

  explicit L2cRouter(AclHook acl_hook = nullptr);
  ~L2cRouter();
  L2cRouter(const L2cRouter &) = delete;
  L2cRouter &operator=(const L2cRouter &) = delete;

  // One HCI ACL packet as on the wire, without the H4 type byte.
  void acl_packet(const uint8_t *pkt, size_t len, uint8_t is_rcvd);

  // Treats RFCOMM server channel scn as carrying OBEX.
  void add_obex_channel(uint8_t scn) { obex_channels_.insert(scn); }
  bool is_obex_channel(uint8_t scn) const { return obex_channels_.count(scn) != 0; }

  // The PSM learned for frames of this handle, direction and CID; 0 when unknown.
  uint16_t psm_of(uint16_t handle, uint8_t is_rcvd, uint16_t cid) const;

  const L2cRouteStats &stats() const { return stats_; }

  // The upper-layer rows (AVDTP, AVCTP, HID, BNEP, TCS, AMP: trace_upper_route.h).
  // HCI events go here too, so the AMP row knows each link's peer address.
  void hci_event(const uint8_t *evt, size_t len) { upper_.hci_event(evt, len); }
  const UpperRouteStats &upper_stats() const { return upper_.stats(); }

  // Longest reassembled list handed to the full-list hook (the SDP client's buffer).
  static constexpr size_t kSdpFullListMax = 1000;

 private:
  struct Reassembly;
  struct SdpChannel;
  struct ObexStream;

  void frame(uint16_t handle, uint8_t is_rcvd, const uint8_t *acl_pkt, size_t len);
  void signalling(uint16_t handle, uint8_t is_rcvd, const uint8_t *p, size_t len);
  void sdp(uint16_t handle, uint8_t is_rcvd, const uint8_t *p, size_t len);
  void rfcomm(uint16_t handle, uint8_t is_rcvd, const uint8_t *p, size_t len);
  void obex_data(uint16_t handle, uint8_t is_rcvd, uint8_t dlci, const uint8_t *p, size_t len);
  void learn_obex_channels(const uint8_t *list, size_t len);

  AclHook acl_hook_;
  UpperRoute upper_;
  L2cRouteStats stats_;
  std::set<uint8_t> obex_channels_;
  // (handle, direction) -> frame being reassembled
  std::map<std::pair<uint16_t, uint8_t>, std::unique_ptr<Reassembly>> reassembly_;
  // (handle, direction of the frames, CID) -> PSM
  std::map<std::tuple<uint16_t, uint8_t, uint16_t>, uint16_t> psm_;
  // (handle, requester's direction, requester's source CID) -> PSM asked for
  std::map<std::tuple<uint16_t, uint8_t, uint16_t>, uint16_t> pending_;
  // (handle, role: 0 client, 1 server) -> SDP continuation and list state
  std::map<std::pair<uint16_t, uint8_t>, std::unique_ptr<SdpChannel>> sdp_;
  // (handle, DLCI, direction) -> OBEX bytes being joined; the last request per DLCI
  std::map<std::tuple<uint16_t, uint8_t, uint8_t>, std::unique_ptr<ObexStream>> obex_;
  std::map<std::pair<uint16_t, uint8_t>, uint8_t> obex_last_request_;
};
