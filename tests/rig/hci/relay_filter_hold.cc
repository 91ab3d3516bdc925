// "hold:DIR" (DIR to_host or to_controller): on the control line "hold MS", ACL data going
// DIR is held from then on and let go, in order, MS ms later; everything else passes. With
// "hold MS crossed" the MS ms count from the first ACL packet that passes the other way once
// something is held, so the held side's traffic and its peer's cross whatever the test's
// own pace. "release" lets
// go at once. Lines: "hold armed ms=N clock=now|crossed", "hold held len=N" per packet,
// "hold crossed", "hold released count=N".
#include <cstdarg>
#include <cstdlib>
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
      return true;
    }
    if (word != "hold") return false;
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
    if (!armed_) return Clock::time_point::max();
    return let_go_ ? Clock::time_point::min() : until_;
  }

  void expire(std::vector<Packet> &to_host, std::vector<Packet> &to_controller) override {
    if (!armed_ || (!let_go_ && now_ < until_)) return;
    std::vector<Packet> &out = host_bound_ ? to_host : to_controller;
    say("hold released count=%zu", held_.size());
    for (auto &p : held_) out.push_back(std::move(p));
    held_.clear();
    armed_ = let_go_ = waiting_cross_ = false;
  }

 private:
  void handle(bool host_bound, Packet pkt, std::vector<Packet> &out) {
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
};

}  // namespace

VEX_RELAY_FILTER("hold", [](const std::string &args, FILE *log) -> std::unique_ptr<relay::RelayFilter> {
  if (args != "to_host" && args != "to_controller") return nullptr;
  return std::make_unique<HoldFilter>(args == "to_host", log);
});
