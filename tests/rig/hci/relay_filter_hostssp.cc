// "host-ssp": before each successful Remote Name Request Complete on its way to the host, a
// Remote Host Supported Features Notification for the same address with the Secure Simple
// Pairing host bit set, as a controller sends while it pages a peer whose host has simple
// pairing on. The virtual controller sends no such notification, so without it the host
// behind the relay cannot tell an SSP peer before the link is up. It prints
// "host-ssp notified xx:xx:xx:xx:xx:xx" for each.
#include <cstdio>

#include "relay_filter.h"

namespace {

class HostSspFilter : public relay::RelayFilter {
 public:
  explicit HostSspFilter(FILE *log) : log_(log) {}
  void to_host(relay::Packet pkt, std::vector<relay::Packet> &out) override {
    // 04 07 len status bd_addr[6] name[248]
    if (pkt.size() >= 10 && pkt[0] == 0x04 && pkt[1] == 0x07 && pkt[2] >= 7 && pkt[3] == 0x00) {
      relay::Packet n{0x04, 0x3D, 14};
      n.insert(n.end(), pkt.begin() + 4, pkt.begin() + 10);
      n.push_back(0x01);  // host features, page 1: simple pairing (host support)
      n.insert(n.end(), 7, 0x00);
      std::fprintf(log_, "host-ssp notified %02x:%02x:%02x:%02x:%02x:%02x\n", pkt[9], pkt[8], pkt[7], pkt[6], pkt[5],
                   pkt[4]);
      std::fflush(log_);
      out.push_back(std::move(n));
    }
    out.push_back(std::move(pkt));
  }

 private:
  FILE *log_;
};

}  // namespace

VEX_RELAY_FILTER("host-ssp", [](const std::string &args, FILE *log) -> std::unique_ptr<relay::RelayFilter> {
  if (!args.empty()) return nullptr;
  return std::make_unique<HostSspFilter>(log);
});
