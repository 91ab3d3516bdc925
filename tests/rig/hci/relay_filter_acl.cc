// "acl": a raw ACL sender. On the control line "acl HEX" the relay sends the L2CAP PDU HEX
// (length, CID and payload as given, bytes the host's own L2CAP would never build) to the
// controller on the last ACL link it saw come up, cut to the controller's ACL data length (from
// the Read Buffer Size answer it passed to the host) as the host would cut it. It prints
// "acl sent handle=0x.... len=N", "acl no link" or "acl bad hex".
#include <algorithm>
#include <cctype>

#include "relay_filter.h"

namespace {

class AclFilter : public relay::RelayFilter {
 public:
  explicit AclFilter(FILE *log) : log_(log) {}

  void to_host(relay::Packet pkt, std::vector<relay::Packet> &out) override {
    if (relay::acl_link_up(pkt, &handle_)) have_ = true;
    // Command Complete of Read Buffer Size: 04 0E len ncmd 05 10 status acl_len(2) ...
    if (pkt.size() >= 9 && pkt[0] == 0x04 && pkt[1] == 0x0E && pkt[4] == 0x05 && pkt[5] == 0x10 && pkt[6] == 0x00) {
      const uint16_t len = static_cast<uint16_t>(pkt[7] | (pkt[8] << 8));
      if (len != 0) acl_len_ = len;
    }
    out.push_back(std::move(pkt));
  }

  bool control(const std::string &line) override {
    if (line.rfind("acl ", 0) != 0) return false;
    relay::Packet pdu;
    std::string hex;  // spaces between the bytes are allowed
    for (char ch : line.substr(4))
      if (ch != ' ') hex += ch;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      if (!std::isxdigit(static_cast<unsigned char>(hex[i])) || !std::isxdigit(static_cast<unsigned char>(hex[i + 1]))) {
        pdu.clear();
        break;
      }
      pdu.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    if (pdu.empty() || hex.size() % 2 != 0 || pdu.size() > 0xFFFF) {
      std::fprintf(log_, "acl bad hex\n");
    } else if (!have_) {
      std::fprintf(log_, "acl no link\n");
    } else {
      for (size_t at = 0; at < pdu.size(); at += acl_len_) {
        const size_t n = std::min<size_t>(acl_len_, pdu.size() - at);
        const uint8_t pb = at == 0 ? 0x20 : 0x10;
        relay::Packet p = {0x02, static_cast<uint8_t>(handle_), static_cast<uint8_t>(pb | (handle_ >> 8)),
                           static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
        p.insert(p.end(), pdu.begin() + at, pdu.begin() + at + n);
        pending_.push_back(std::move(p));
      }
      std::fprintf(log_, "acl sent handle=0x%04X len=%zu\n", handle_, pdu.size());
    }
    std::fflush(log_);
    return true;
  }
  relay::Clock::time_point due() const override {
    return pending_.empty() ? relay::Clock::time_point::max() : now_;
  }
  void expire(std::vector<relay::Packet> &, std::vector<relay::Packet> &to_controller) override {
    for (auto &p : pending_) to_controller.push_back(std::move(p));
    pending_.clear();
  }

 private:
  FILE *log_;
  uint16_t handle_ = 0;
  uint16_t acl_len_ = 192;  // btvirt's until the controller's answer is seen
  bool have_ = false;
  std::vector<relay::Packet> pending_;
};

}  // namespace

VEX_RELAY_FILTER("acl", [](const std::string &args, FILE *log) -> std::unique_ptr<relay::RelayFilter> {
  if (!args.empty()) return nullptr;
  return std::make_unique<AclFilter>(log);
});
