// Filters of hci_relay's pty mode: each sees every whole H4 packet (type byte first) on its way
// to the host or to the controller and appends what goes on in its place.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace relay {

using Packet = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

class RelayFilter {
 public:
  virtual ~RelayFilter() = default;
  virtual void to_host(Packet pkt, std::vector<Packet> &out) { out.push_back(std::move(pkt)); }
  virtual void to_controller(Packet pkt, std::vector<Packet> &out) {
    out.push_back(std::move(pkt));
  }
  // Filters that act later: a line the test wrote to the relay's standard input (--control),
  // true when this filter took it; the time it next wants to act without a packet (max:
  // never); and at that time what it lets go, each direction in order.
  virtual bool control(const std::string &) { return false; }
  virtual Clock::time_point due() const { return Clock::time_point::max(); }
  virtual void expire(std::vector<Packet> &, std::vector<Packet> &) {}
  // The relay sets the time before each call, so a filter's unit test steps its clock.
  void set_now(Clock::time_point t) { now_ = t; }

 protected:
  Clock::time_point now_{};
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

// A successful Connection Complete of an ACL link (04 03 0B status handle addr type enc)
// gives its handle.
bool acl_link_up(const Packet &pkt, uint16_t *handle);

}  // namespace relay

#define VEX_RELAY_CAT2(a, b) a##b
#define VEX_RELAY_CAT(a, b) VEX_RELAY_CAT2(a, b)
// At namespace scope in a relay_filter_NAME.cc file: VEX_RELAY_FILTER("name", factory);
#define VEX_RELAY_FILTER(name, ...) \
  static const bool VEX_RELAY_CAT(relay_filter_registered_, __LINE__) = \
      ::relay::register_filter(name, __VA_ARGS__)
