// "hold:DIR" (DIR to_host or to_controller): on the control line "hold MS", ACL data going
// DIR is held from then on and let go, in order, MS ms later; everything else passes. With
// "hold MS crossed" the MS ms count from the first ACL packet that passes the other way once
// something is held, so the held side's traffic and its peer's cross whatever the test's
// own pace. "release" lets
// go at once. Lines: "hold armed ms=N clock=now|crossed", "hold held len=N" per packet,
// "hold crossed", "hold released count=N".
// "hold ncp ADDR" (either DIR): the controller's Number Of Completed Packets for the link to
// ADDR (its handle learnt from the connection's completion) are kept from the host until
// "release", so that link's transmit credits run out while the others go on; lines "hold ncp
// armed addr=ADDR handle=0xHHHH", "hold ncp released handle=0xHHHH count=N".
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "relay_filter.h"

namespace {

using relay::Clock;
using relay::Packet;

class HoldFilter : public relay::RelayFilter {
 public:
  HoldFilter(bool host_bound, FILE *log) : host_bound_(host_bound), log_(log) {}

  void to_host(Packet pkt, std::vector<Packet> &out) override { handle(true, std::move(pkt), out); }
  void to_controller(Packet pkt, std::vector<Packet> &out) override { handle(false, std::move(pkt), out); }

  bool control(const std::string &line) override {
    std::istringstream in(line);
    std::string word, clock;
    in >> word;
    if (word == "release") {
      if (armed_) let_go_ = true;
      if (ncp_armed_) ncp_release_ = true;
      return true;
    }
    if (word != "hold") return false;
    if (in >> std::ws && in.peek() == 'n') return hold_ncp(in);
    long ms = -1;
    if (!(in >> ms)) ms = -1;
    in >> clock;
    if (ms < 0 || ms > 600000 || (!clock.empty() && clock != "crossed") || armed_) {
      say("hold refused: %s", line.c_str());
      return true;
    }
    armed_ = true;
    let_go_ = false;
    span_ = std::chrono::milliseconds(ms);
    waiting_cross_ = !clock.empty();
    until_ = waiting_cross_ ? Clock::time_point::max() : now_ + span_;
    say("hold armed ms=%ld clock=%s", ms, waiting_cross_ ? "crossed" : "now");
    return true;
  }

  Clock::time_point due() const override {
    if (ncp_release_) return Clock::time_point::min();
    if (!armed_) return Clock::time_point::max();
    return let_go_ ? Clock::time_point::min() : until_;
  }

  void expire(std::vector<Packet> &to_host, std::vector<Packet> &to_controller) override {
    if (ncp_release_) {
      // The withheld completions in one event: 04 13 len 01 handle count.
      say("hold ncp released handle=0x%04x count=%u", ncp_handle_, ncp_count_);
      if (ncp_count_ > 0)
        to_host.push_back(Packet{0x04, 0x13, 0x05, 0x01, static_cast<uint8_t>(ncp_handle_ & 0xFF),
                                 static_cast<uint8_t>(ncp_handle_ >> 8), static_cast<uint8_t>(ncp_count_ & 0xFF),
                                 static_cast<uint8_t>(ncp_count_ >> 8)});
      ncp_release_ = ncp_armed_ = false;
      ncp_count_ = 0;
    }
    if (!armed_ || (!let_go_ && now_ < until_)) return;
    std::vector<Packet> &out = host_bound_ ? to_host : to_controller;
    say("hold released count=%zu", held_.size());
    for (auto &p : held_) out.push_back(std::move(p));
    held_.clear();
    armed_ = let_go_ = waiting_cross_ = false;
  }

 private:
  bool hold_ncp(std::istringstream &in) {
    std::string word, addr;
    in >> word >> addr;
    unsigned b[6];
    if (word != "ncp" || ncp_armed_ ||
        std::sscanf(addr.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) {
      say("hold refused: hold %s %s", word.c_str(), addr.c_str());
      return true;
    }
    // Connection Complete carries the address least significant byte first.
    std::array<uint8_t, 6> a{};
    for (int i = 0; i < 6; ++i) a[i] = static_cast<uint8_t>(b[5 - i]);
    const auto it = handles_.find(a);
    if (it == handles_.end()) {
      say("hold refused: no link to %s", addr.c_str());
      return true;
    }
    ncp_armed_ = true;
    ncp_handle_ = it->second;
    ncp_count_ = 0;
    say("hold ncp armed addr=%s handle=0x%04x", addr.c_str(), ncp_handle_);
    return true;
  }

  // Learns each link's handle; keeps the held link's completions out of NCP events.
  bool event_to_host(Packet &pkt) {
    if (pkt.size() >= 14 && pkt[1] == 0x03 && pkt[3] == 0x00) {  // Connection Complete, success
      std::array<uint8_t, 6> a{};
      std::copy(pkt.begin() + 6, pkt.begin() + 12, a.begin());
      handles_[a] = static_cast<uint16_t>((pkt[4] | pkt[5] << 8) & 0x0FFF);
    }
    if (!ncp_armed_ || pkt.size() < 4 || pkt[1] != 0x13) return true;
    const size_t n = pkt[3];
    if (pkt.size() < 4 + 4 * n) return true;
    Packet kept{0x04, 0x13, 0x00, 0x00};
    for (size_t i = 0; i < n; ++i) {
      const uint8_t *e = pkt.data() + 4 + 4 * i;
      const uint16_t h = static_cast<uint16_t>((e[0] | e[1] << 8) & 0x0FFF);
      if (h == ncp_handle_) {
        ncp_count_ += static_cast<unsigned>(e[2] | e[3] << 8);
        continue;
      }
      kept.insert(kept.end(), e, e + 4);
      ++kept[3];
    }
    if (kept[3] == 0) return false;
    kept[2] = static_cast<uint8_t>(kept.size() - 3);
    pkt = std::move(kept);
    return true;
  }

  void handle(bool host_bound, Packet pkt, std::vector<Packet> &out) {
    if (host_bound && !pkt.empty() && pkt[0] == 0x04 && !event_to_host(pkt)) return;
    const bool acl = pkt[0] == 0x02;
    if (armed_ && acl && host_bound == host_bound_) {
      say("hold held len=%zu", pkt.size());
      held_.push_back(std::move(pkt));
      return;
    }
    if (armed_ && acl && waiting_cross_ && !held_.empty()) {
      waiting_cross_ = false;
      until_ = now_ + span_;
      say("hold crossed");
    }
    out.push_back(std::move(pkt));
  }
  __attribute__((format(printf, 2, 3))) void say(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(log_, fmt, ap);
    va_end(ap);
    std::fputc('\n', log_);
    std::fflush(log_);
  }

  const bool host_bound_;
  FILE *log_;
  bool armed_ = false, let_go_ = false, waiting_cross_ = false;
  Clock::duration span_{};
  Clock::time_point until_ = Clock::time_point::max();
  std::vector<Packet> held_;
  std::map<std::array<uint8_t, 6>, uint16_t> handles_;  // link address -> ACL handle
  bool ncp_armed_ = false, ncp_release_ = false;
  uint16_t ncp_handle_ = 0;
  unsigned ncp_count_ = 0;
};

}  // namespace

VEX_RELAY_FILTER("hold", [](const std::string &args, FILE *log) -> std::unique_ptr<relay::RelayFilter> {
  if (args != "to_host" && args != "to_controller") return nullptr;
  return std::make_unique<HoldFilter>(args == "to_host", log);
});
