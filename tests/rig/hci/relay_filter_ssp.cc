// "ssp-off": clears the Secure Simple Pairing bit (byte 6, 0x08) of the LMP features in the
// Read Local Supported Features reply, so the host behind the relay takes its controller
// for a legacy one (security mode 2); everything else passes unchanged.
#include "relay_filter.h"

namespace {

class SspOffFilter : public relay::RelayFilter {
 public:
  explicit SspOffFilter(FILE *log) : log_(log) {}
  void to_host(relay::Packet pkt, std::vector<relay::Packet> &out) override {
    // 04 0E len ncmd 03 10 status f0..f7: the feature byte 6 is at offset 13.
    if (pkt.size() >= 15 && pkt[0] == 0x04 && pkt[1] == 0x0E && pkt[2] >= 12 && pkt[4] == 0x03 && pkt[5] == 0x10 &&
        pkt[6] == 0x00) {
      if (pkt[13] & 0x08) {
        pkt[13] &= static_cast<uint8_t>(~0x08);
        std::fprintf(log_, "ssp-off cleared the simple pairing feature\n");
        std::fflush(log_);
      }
    }
    out.push_back(std::move(pkt));
  }

 private:
  FILE *log_;
};

}  // namespace

VEX_RELAY_FILTER("ssp-off", [](const std::string &args, FILE *log) -> std::unique_ptr<relay::RelayFilter> {
  if (!args.empty()) return nullptr;
  return std::make_unique<SspOffFilter>(log);
});
