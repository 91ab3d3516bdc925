// "trace": passes everything on and prints a line per packet: direction, H4 type and length.
// With an argument (a type byte in hex, "02" for ACL) only packets of that type are printed.
#include <cstdlib>

#include "relay_filter.h"

namespace {

class TraceFilter : public relay::RelayFilter {
 public:
  TraceFilter(int type, FILE *log) : type_(type), log_(log) {}
  void to_host(relay::Packet pkt, std::vector<relay::Packet> &out) override {
    print("to_host", pkt);
    out.push_back(std::move(pkt));
  }
  void to_controller(relay::Packet pkt, std::vector<relay::Packet> &out) override {
    print("to_controller", pkt);
    out.push_back(std::move(pkt));
  }

 private:
  void print(const char *dir, const relay::Packet &pkt) {
    if (type_ >= 0 && pkt[0] != type_) return;
    std::fprintf(log_, "trace %s type=%02X len=%zu\n", dir, pkt[0], pkt.size());
    std::fflush(log_);
  }
  int type_;
  FILE *log_;
};

}  // namespace

VEX_RELAY_FILTER("trace", [](const std::string &args, FILE *log) -> std::unique_ptr<relay::RelayFilter> {
  int type = -1;
  if (!args.empty()) {
    char *end = nullptr;
    long v = std::strtol(args.c_str(), &end, 16);
    if (*end != '\0' || v < 1 || v > 4) return nullptr;
    type = static_cast<int>(v);
  }
  return std::make_unique<TraceFilter>(type, log);
});
