/*
 * Answers the commands that make, change and end one voice link, and sends the events its peer
 * would cause. command() works on the link's state under mu_. Setups, and the host's answers to a
 * call of request(), end in sync_complete() or sco_complete(), which build the completion event
 * and mark the link up when the status is 0. The functions that act for the peer send through the
 * fake given to attach() and send nothing without one; those that need mu_ release it first, since
 * the fake's handler takes it again in command().
 */
#include "sco_link.h"

#include <cstring>

#include "hcidefs.h"

namespace fakectl {

namespace {

constexpr uint16_t kReadRemoteFeatures = 0x041B;
constexpr uint8_t kEvtConnComplete = 0x03;
constexpr uint8_t kEvtRemoteFeatures = 0x0B;
constexpr uint8_t kLinkTypeSco = 0, kLinkTypeEsco = 2;
constexpr uint8_t kReasonLocalHost = 0x16;  // Connection Terminated by Local Host
// What the link carries once up: 64 kb/s CVSD in EV3 every 6 slots.
constexpr uint8_t kTxInterval = 6, kRetransWindow = 2, kAirModeCvsd = 2;
// Bytes per packet: 6 slots of 625 us are 3.75 ms, and 64 kb/s is 8 bytes per ms, which makes 30.
constexpr uint16_t kPktLen = 30;

void put16(std::vector<uint8_t> &v, uint16_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}

uint16_t get16(std::span<const uint8_t> p, size_t at) { return uint16_t(p[at] | (p[at + 1] << 8)); }

Rule status_then(std::vector<Event> then) {
  Rule r;
  r.answer = Answer::kCmdStatus;
  r.status = 0;
  r.then = std::move(then);
  return r;
}

}  // namespace

// Events carry addresses least significant byte first, so 00 1B DC 0F 10 20 goes out as 20 10 0F
// DC 1B 00. The caller holds mu_.
std::vector<uint8_t> ScoLink::addr_le() const {
  return std::vector<uint8_t>(peer_.rbegin(), peer_.rend());
}

// Ends an attempt with a Synchronous Connection Complete; the caller holds mu_. With an error
// status the handle, interval, window and lengths are 0 and the stored link state is left as it
// was, but the link type is still reported.
std::optional<Rule> ScoLink::sync_complete(uint8_t status, uint8_t link_type) {
  std::vector<uint8_t> e{status};
  put16(e, status == 0 ? kScoHandle : 0);
  auto a = addr_le();
  e.insert(e.end(), a.begin(), a.end());
  e.push_back(link_type);
  bool ok = status == 0;
  e.push_back(ok ? kTxInterval : 0);
  // Only eSCO has a retransmission window; an SCO link reports 0.
  e.push_back(ok && link_type == kLinkTypeEsco ? kRetransWindow : 0);
  put16(e, ok ? kPktLen : 0);
  put16(e, ok ? kPktLen : 0);
  e.push_back(kAirModeCvsd);
  if (ok) {
    up_ = true;
    link_type_ = link_type;
  }
  return status_then({{HCI_ESCO_CONNECTION_COMP_EVT, std::move(e)}});
}

// The same for the older commands, whose Connection Complete has only the handle, address, link
// type and encryption mode (0, off). The caller holds mu_.
std::optional<Rule> ScoLink::sco_complete(uint8_t status, uint8_t link_type) {
  std::vector<uint8_t> e{status};
  put16(e, status == 0 ? kScoHandle : 0);
  auto a = addr_le();
  e.insert(e.end(), a.begin(), a.end());
  e.push_back(link_type);
  e.push_back(0);
  if (status == 0) {
    up_ = true;
    link_type_ = link_type;
  }
  return status_then({{kEvtConnComplete, std::move(e)}});
}

std::optional<Rule> ScoLink::command(uint16_t opcode, std::span<const uint8_t> params) {
  std::lock_guard<std::mutex> l(mu_);
  // Compares the address at this offset with peer_, which is in the opposite byte order:
  // params[at] against peer_[5]. False for short parameters or while no peer is known.
  auto matches_addr = [&](size_t at) {
    if (params.size() < at + 6 || !peer_known_) return false;
    for (size_t i = 0; i < 6; ++i)
      if (params[at + i] != peer_[5 - i]) return false;
    return true;
  };
  switch (opcode) {
    // Returning nullopt after the cleanup lets the reset still be answered elsewhere. The peer's
    // address is kept too.
    case HCI_RESET:  // the chip forgets its links; the scripted failures stay
      up_ = false;
      requested_.reset();
      return std::nullopt;
    case HCI_READ_LOCAL_FEATURES: {
      std::vector<uint8_t> r{0};
      r.insert(r.end(), kFeatures, kFeatures + 8);
      if (!chip_.esco) {
        // r[0] is the status, so feature byte n is r[1 + n]. EV3 is the top bit of byte 3, EV4 and
        // EV5 the low bits of byte 4: FE 9B becomes 7E 98.
        r[1 + 3] &= uint8_t(~0x80);
        r[1 + 4] &= uint8_t(~0x03);
      }
      // The EDR eSCO bits are meaningless without eSCO, so either flag clears them: byte 5 goes
      // from FF to 1F.
      if (!chip_.esco || !chip_.edr_esco) r[1 + 5] &= uint8_t(~0xE0);
      Rule rule;
      rule.answer = Answer::kComplete;
      rule.ret = std::move(r);
      return rule;
    }
    case HCI_READ_LOCAL_VERSION_INFO: {
      std::vector<uint8_t> r{0, chip_.hci_version};
      put16(r, 0x1234);
      // The one configured version serves as both the HCI and the LMP version.
      r.push_back(chip_.hci_version);
      put16(r, chip_.manufacturer);
      put16(r, 0x5678);
      Rule rule;
      rule.answer = Answer::kComplete;
      rule.ret = std::move(r);
      return rule;
    }
    case HCI_CREATE_CONNECTION:
      // The peer of the ACL link is the peer of the voice link.
      if (params.size() >= 6) {
        // Only the address is noted, turned to stack order; the page itself is left for others to
        // answer.
        for (size_t i = 0; i < 6; ++i) peer_[5 - i] = params[i];
        peer_known_ = true;
      }
      return std::nullopt;
    case kReadRemoteFeatures: {
      if (params.size() < 2) return std::nullopt;
      std::vector<uint8_t> e{0};
      put16(e, get16(params, 0));
      e.insert(e.end(), kFeatures, kFeatures + 8);
      // A status and a handle come before the features here, so they start at e[3]. Only the 2 and
      // 3 Mb/s bits go: FF becomes 9F.
      if (!chip_.peer_edr_esco) e[3 + 5] &= uint8_t(~0x60);
      return status_then({{kEvtRemoteFeatures, std::move(e)}});
    }
    case HCI_SETUP_ESCO_CONNECTION: {
      if (params.size() < 17) return std::nullopt;
      uint16_t handle = get16(params, 0) & 0x0FFF;
      // The packet types are the last two of the 17 bytes. 0x003F holds eSCO types (mask 0x0038)
      // and 0x03C7 holds none, so the latter gives an SCO link.
      uint16_t types = get16(params, 15);
      // On the voice handle the same command changes the existing link. A scripted failure uses up
      // one queue entry and leaves types_ and the link as they were.
      if (up_ && handle == kScoHandle) {
        uint8_t st = 0;
        if (!change_fail_.empty()) {
          st = change_fail_.front();
          change_fail_.pop_front();
        } else {
          types_ = types;
        }
        std::vector<uint8_t> e{st};
        put16(e, kScoHandle);
        // The event reports the model's fixed parameters, not those the host asked for.
        e.push_back(kTxInterval);
        e.push_back(kRetransWindow);
        put16(e, kPktLen);
        put16(e, kPktLen);
        return status_then({{HCI_ESCO_CONNECTION_CHANGED_EVT, std::move(e)}});
      }
      // A new link is asked for on the ACL handle, and only one voice link can be up.
      if (handle != kLinkHandle || up_) return std::nullopt;
      if (!peer_known_) {
        std::memcpy(peer_.data(), kScoPeerAddr, 6);
        peer_known_ = true;
      }
      uint8_t st = 0;
      // Each queued failure serves one attempt, and types_ then keeps its earlier value.
      if (!setup_fail_.empty()) {
        st = setup_fail_.front();
        setup_fail_.pop_front();
      } else {
        types_ = types;
      }
      // The link is eSCO when an eSCO type may be used, else SCO.
      return sync_complete(st, (types & 0x0038) && chip_.esco ? kLinkTypeEsco : kLinkTypeSco);
    }
    case HCI_ADD_SCO_CONN: {
      if (params.size() < 4 || up_) return std::nullopt;
      if (!peer_known_) {
        std::memcpy(peer_.data(), kScoPeerAddr, 6);
        peer_known_ = true;
      }
      uint8_t st = 0;
      if (!setup_fail_.empty()) {
        st = setup_fail_.front();
        setup_fail_.pop_front();
      } else {
        types_ = get16(params, 2);
      }
      return sco_complete(st, kLinkTypeSco);
    }
    case HCI_ACCEPT_ESCO_CONN:
      // All checks come before the request is consumed, so a wrong address or short command leaves
      // it waiting for a proper answer.
      if (!requested_ || !matches_addr(0) || params.size() < 21) return std::nullopt;
      types_ = get16(params, 19);
      {
        uint8_t lt = *requested_;
        requested_.reset();
        return sync_complete(0, lt);
      }
    case HCI_REJECT_ESCO_CONN:
      if (!requested_ || !matches_addr(0) || params.size() < 7) return std::nullopt;
      {
        uint8_t lt = *requested_;
        requested_.reset();
        // The host's reason, the byte after the address, becomes the event's status, so a nonzero
        // reason leaves the link down.
        return sync_complete(params[6], lt);
      }
    case HCI_ACCEPT_CONN:
      if (!requested_ || !matches_addr(0)) return std::nullopt;
      {
        uint8_t lt = *requested_;
        requested_.reset();
        return sco_complete(0, lt);
      }
    case HCI_REJECT_CONN:
      if (!requested_ || !matches_addr(0) || params.size() < 7) return std::nullopt;
      {
        uint8_t lt = *requested_;
        requested_.reset();
        return sco_complete(params[6], lt);
      }
    case HCI_DISCONNECT: {
      // A disconnect of the ACL link is left to others, and does not touch the voice link here.
      if (params.size() < 3 || !up_ || (get16(params, 0) & 0x0FFF) != kScoHandle) return std::nullopt;
      up_ = false;
      std::vector<uint8_t> e{0};
      put16(e, kScoHandle);
      // The event names the local host as the cause whatever reason was sent: 0x13 in the command
      // comes back as 0x16.
      e.push_back(kReasonLocalHost);
      return status_then({{HCI_DISCONNECTION_COMP_EVT, std::move(e)}});
    }
    case HCI_CHANGE_CONN_TYPE: {
      if (params.size() < 4 || !up_ || (get16(params, 0) & 0x0FFF) != kScoHandle) return std::nullopt;
      types_ = get16(params, 2);
      std::vector<uint8_t> e{0};
      put16(e, kScoHandle);
      put16(e, types_);
      return status_then({{HCI_CONN_PKT_TYPE_CHANGE_EVT, std::move(e)}});
    }
    default: return std::nullopt;
  }
}

void ScoLink::fail_next_setup(uint8_t status) {
  std::lock_guard<std::mutex> l(mu_);
  setup_fail_.push_back(status);
}

void ScoLink::fail_next_change(uint8_t status) {
  std::lock_guard<std::mutex> l(mu_);
  change_fail_.push_back(status);
}

void ScoLink::request(uint8_t link_type, uint32_t dev_class) {
  std::vector<uint8_t> e;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (!peer_known_) {
      std::memcpy(peer_.data(), kScoPeerAddr, 6);
      peer_known_ = true;
    }
    // Recorded before the event goes out, so the host's answer finds it. A newer request replaces
    // one still unanswered.
    requested_ = link_type;
    e = addr_le();
  }
  // The class goes low byte first: 0x200404 is sent as 04 04 20.
  e.push_back(uint8_t(dev_class));
  e.push_back(uint8_t(dev_class >> 8));
  e.push_back(uint8_t(dev_class >> 16));
  e.push_back(link_type);
  if (fake_) fake_->send_event(HCI_CONNECTION_REQUEST_EVT, std::span<const uint8_t>(e));
}

// The count runs on across packets: seed 0x10 with two packets of 3 gives 10 11 12, then 13 14 15,
// wrapping after FF. The link need not be up.
void ScoLink::send_sco(size_t n, uint8_t len, uint8_t seed) {
  if (!fake_) return;
  for (size_t i = 0; i < n; ++i) {
    std::vector<uint8_t> h4{kH4Sco};
    put16(h4, kScoHandle);
    h4.push_back(len);
    for (uint8_t k = 0; k < len; ++k) h4.push_back(uint8_t(seed + i * len + k));
    fake_->send_data(std::span<const uint8_t>(h4));
  }
}

// Only sends the event; the model's stored state does not change.
void ScoLink::peer_change(uint8_t tx_interval, uint8_t retrans_window, uint16_t rx_len, uint16_t tx_len) {
  std::vector<uint8_t> e{0};
  put16(e, kScoHandle);
  e.push_back(tx_interval);
  e.push_back(retrans_window);
  put16(e, rx_len);
  put16(e, tx_len);
  if (fake_) fake_->send_event(HCI_ESCO_CONNECTION_CHANGED_EVT, std::span<const uint8_t>(e));
}

void ScoLink::peer_disconnect(uint8_t reason) {
  {
    std::lock_guard<std::mutex> l(mu_);
    // Cleared before the event is sent, so a setup the host makes in response counts as a new
    // link.
    up_ = false;
  }
  std::vector<uint8_t> e{0};
  put16(e, kScoHandle);
  e.push_back(reason);
  if (fake_) fake_->send_event(HCI_DISCONNECTION_COMP_EVT, std::span<const uint8_t>(e));
}

void ScoLink::role_change(uint8_t status, uint8_t new_role) {
  std::vector<uint8_t> e{status};
  {
    std::lock_guard<std::mutex> l(mu_);
    auto a = addr_le();
    e.insert(e.end(), a.begin(), a.end());
  }
  e.push_back(new_role);
  if (fake_) fake_->send_event(HCI_ROLE_CHANGE_EVT, std::span<const uint8_t>(e));
}

void ScoLink::vendor_event(std::span<const uint8_t> params) {
  if (fake_) fake_->send_event(0xFF, params);
}

bool ScoLink::up() const {
  std::lock_guard<std::mutex> l(mu_);
  return up_;
}

uint16_t ScoLink::packet_types() const {
  std::lock_guard<std::mutex> l(mu_);
  return types_;
}

}  // namespace fakectl
