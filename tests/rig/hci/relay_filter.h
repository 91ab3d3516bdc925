// Filters of hci_relay's pty mode: each sees every whole H4 packet (type byte first) on its way
// to the host or to the controller and appends what goes on in its place.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace relay {

using Packet = std::vector<uint8_t>;

class RelayFilter {
 public:
  virtual ~RelayFilter() = default;
  virtual void to_host(Packet pkt, std::vector<Packet> &out) { out.push_back(std::move(pkt)); }
  virtual void to_controller(Packet pkt, std::vector<Packet> &out) {
    out.push_back(std::move(pkt));
  }
};

// Makes a filter from the text after "NAME:" on the command line; null refuses the arguments.
// log is the relay's standard output, one line per thing a filter does.
using Factory = std::function<std::unique_ptr<RelayFilter>(const std::string &args, FILE *log)>;

bool register_filter(const char *name, Factory make);
// Null for an unknown name or arguments the filter refuses.
std::unique_ptr<RelayFilter> make_filter(const std::string &arg, FILE *log);
std::vector<std::string> filter_names();

// The length of the H4 packet at the front of buf (type byte included), 0 while its header is
// incomplete, -1 for a type byte that is none of command, ACL, SCO or event.
long h4_packet_length(const uint8_t *buf, size_t n);

}  // namespace relay

#define VEX_RELAY_CAT2(a, b) a##b
#define VEX_RELAY_CAT(a, b) VEX_RELAY_CAT2(a, b)
// At namespace scope in a relay_filter_NAME.cc file: VEX_RELAY_FILTER("name", factory);
#define VEX_RELAY_FILTER(name, ...) \
  static const bool VEX_RELAY_CAT(relay_filter_registered_, __LINE__) = \
      ::relay::register_filter(name, __VA_ARGS__)
