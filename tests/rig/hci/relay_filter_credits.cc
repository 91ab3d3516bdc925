// "credits:N" (N 1..255): the host is told the controller has N ACL buffers (Read Buffer
// Size's count rewritten) while the relay keeps ACL data going to the controller within the
// controller's own count, forwarding the next waiting packet as each completion comes back.
// A controller with a single buffer (btvirt's) then looks like one with N, so that one
// link's held completions (hold ncp, placed after this filter) leave the others room.
// Lines: "credits controller=C host=N" when the count is read.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>

#include "relay_filter.h"

namespace {

using relay::Clock;
using relay::Packet;

class CreditsFilter : public relay::RelayFilter {
 public:
  CreditsFilter(unsigned host_bufs, FILE *log) : host_bufs_(host_bufs), log_(log) {}

  void to_controller(Packet pkt, std::vector<Packet> &out) override {
    if (pkt.size() < 5 || pkt[0] != 0x02 || ctrl_bufs_ == 0) {
      out.push_back(std::move(pkt));
      return;
    }
    if (waiting_.empty() && free_ > 0) {
      send(std::move(pkt), out);
      return;
    }
    waiting_.push_back(std::move(pkt));
  }

  void to_host(Packet pkt, std::vector<Packet> &out) override {
    if (pkt.size() >= 3 && pkt[0] == 0x04) {
      const size_t plen = pkt[2];
      if (pkt.size() < 3 + plen) {
        out.push_back(std::move(pkt));
        return;
      }
      // Command Complete of Read Buffer Size: 0E len ncmd 05 10 status acl_len(2) sco_len
      // acl_num(2) sco_num(2).
      if (pkt[1] == 0x0E && plen >= 11 && pkt[4] == 0x05 && pkt[5] == 0x10 && pkt[6] == 0x00) {
        ctrl_bufs_ = static_cast<unsigned>(pkt[10] | pkt[11] << 8);
        free_ = ctrl_bufs_;
        outstanding_.clear();
        waiting_.clear();
        if (ctrl_bufs_ > 0) {
          pkt[10] = static_cast<uint8_t>(host_bufs_ & 0xFF);
          pkt[11] = static_cast<uint8_t>(host_bufs_ >> 8);
        }
        std::fprintf(log_, "credits controller=%u host=%u\n", ctrl_bufs_, ctrl_bufs_ > 0 ? host_bufs_ : 0);
        std::fflush(log_);
      } else if (pkt[1] == 0x13 && plen >= 1 && plen >= 1 + 4u * pkt[3]) {
        for (size_t i = 0; i < pkt[3]; ++i) {
          const uint8_t *e = pkt.data() + 4 + 4 * i;
          give_back(static_cast<uint16_t>((e[0] | e[1] << 8) & 0x0FFF), static_cast<unsigned>(e[2] | e[3] << 8));
        }
      } else if (pkt[1] == 0x05 && plen >= 4 && pkt[3] == 0x00) {
        // Disconnection Complete: the controller drops that link's buffers, the host
        // forgets what it sent on it; what waits here for it goes too.
        const uint16_t h = static_cast<uint16_t>((pkt[4] | pkt[5] << 8) & 0x0FFF);
        give_back(h, outstanding_[h]);
        for (auto it = waiting_.begin(); it != waiting_.end();)
          it = handle_of(*it) == h ? waiting_.erase(it) : it + 1;
      }
    }
    out.push_back(std::move(pkt));
  }

  Clock::time_point due() const override {
    return !waiting_.empty() && free_ > 0 ? Clock::time_point::min() : Clock::time_point::max();
  }

  void expire(std::vector<Packet> &, std::vector<Packet> &to_controller) override {
    while (!waiting_.empty() && free_ > 0) {
      Packet p = std::move(waiting_.front());
      waiting_.pop_front();
      send(std::move(p), to_controller);
    }
  }

 private:
  static uint16_t handle_of(const Packet &p) { return static_cast<uint16_t>((p[1] | p[2] << 8) & 0x0FFF); }

  void send(Packet pkt, std::vector<Packet> &out) {
    --free_;
    ++outstanding_[handle_of(pkt)];
    out.push_back(std::move(pkt));
  }

  void give_back(uint16_t h, unsigned count) {
    unsigned &o = outstanding_[h];
    const unsigned n = count < o ? count : o;  // never more than the controller took
    o -= n;
    free_ += n;
  }

  const unsigned host_bufs_;
  FILE *log_;
  unsigned ctrl_bufs_ = 0, free_ = 0;  // 0 until the count is read: everything passes
  std::map<uint16_t, unsigned> outstanding_;  // handle -> packets at the controller
  std::deque<Packet> waiting_;
};

std::unique_ptr<relay::RelayFilter> make(const std::string &args, FILE *log) {
  char *end = nullptr;
  const unsigned long n = std::strtoul(args.c_str(), &end, 10);
  if (args.empty() || *end != '\0' || n == 0 || n > 255) return nullptr;
  return std::make_unique<CreditsFilter>(static_cast<unsigned>(n), log);
}

}  // namespace

VEX_RELAY_FILTER("credits", make);
