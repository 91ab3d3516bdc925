// "linkloss": on the control line "linkloss", the relay disconnects the last ACL link it saw
// come up (an HCI Disconnect of its own to the controller, reason 0x13) and shows the host
// behind it a link lost to a supervision time-out: the Command Status of its Disconnect is
// dropped and the Disconnection Complete's reason becomes 0x08. It prints "linkloss sent
// handle=0x....", "linkloss reason=0x08 handle=0x...." or "linkloss no link".
#include "relay_filter.h"

namespace {

class LinkLossFilter : public relay::RelayFilter {
 public:
  explicit LinkLossFilter(FILE *log) : log_(log) {}

  void to_host(relay::Packet pkt, std::vector<relay::Packet> &out) override {
    if (relay::acl_link_up(pkt, &handle_)) have_ = true;
    // Command Status of our Disconnect: 04 0F 04 status ncmd 06 04.
    if (pending_status_ && pkt.size() >= 7 && pkt[0] == 0x04 && pkt[1] == 0x0F && pkt[5] == 0x06 && pkt[6] == 0x04) {
      pending_status_ = false;
      return;
    }
    // Disconnection Complete: 04 05 04 status handle(2) reason.
    if (pending_reason_ && pkt.size() >= 7 && pkt[0] == 0x04 && pkt[1] == 0x05 &&
        static_cast<uint16_t>(pkt[4] | ((pkt[5] & 0x0F) << 8)) == lost_) {
      pending_reason_ = false;
      pkt[6] = 0x08;
      std::fprintf(log_, "linkloss reason=0x08 handle=0x%04X\n", lost_);
      std::fflush(log_);
    }
    out.push_back(std::move(pkt));
  }

  bool control(const std::string &line) override {
    if (line != "linkloss") return false;
    if (!have_) {
      std::fprintf(log_, "linkloss no link\n");
      std::fflush(log_);
      return true;
    }
    fire_ = true;
    return true;
  }
  relay::Clock::time_point due() const override { return fire_ ? now_ : relay::Clock::time_point::max(); }
  void expire(std::vector<relay::Packet> &, std::vector<relay::Packet> &to_controller) override {
    if (!fire_) return;
    fire_ = false;
    lost_ = handle_;
    have_ = false;
    pending_status_ = pending_reason_ = true;
    to_controller.push_back({0x01, 0x06, 0x04, 0x03, static_cast<uint8_t>(lost_), static_cast<uint8_t>(lost_ >> 8), 0x13});
    std::fprintf(log_, "linkloss sent handle=0x%04X\n", lost_);
    std::fflush(log_);
  }

 private:
  FILE *log_;
  uint16_t handle_ = 0, lost_ = 0;
  bool have_ = false, fire_ = false, pending_status_ = false, pending_reason_ = false;
};

}  // namespace

VEX_RELAY_FILTER("linkloss", [](const std::string &args, FILE *log) -> std::unique_ptr<relay::RelayFilter> {
  if (!args.empty()) return nullptr;
  return std::make_unique<LinkLossFilter>(log);
});
