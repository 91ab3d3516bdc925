// "l2cap": towards the host, drops, duplicates or swaps whole L2CAP frames of dynamic
// channels (CID 0x0040 and up) at seeded rates; signalling, fixed channels, events and
// everything towards the controller pass unchanged. A frame is all its ACL fragments: the
// start fragment and its continuations are collected and acted on together.
//   l2cap:drop=N,dup=N,swap=N,seed=S   (1 in N frames; 0 or absent: never)
// One log line per action: "l2cap drop|dup|swap handle=0x... cid=0x... len=...".
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

#include "relay_filter.h"

namespace {

using relay::Packet;

class L2capFilter : public relay::RelayFilter {
 public:
  L2capFilter(unsigned drop, unsigned dup, unsigned swap, unsigned seed, FILE *log)
      : drop_(drop), dup_(dup), swap_(swap), rng_(seed), log_(log) {}

  void to_host(Packet pkt, std::vector<Packet> &out) override {
    if (pkt[0] != 0x02 || pkt.size() < 5) {
      pass(std::move(pkt), out);
      return;
    }
    uint16_t hf = static_cast<uint16_t>(pkt[1] | (pkt[2] << 8));
    uint16_t handle = hf & 0x0FFF;
    uint8_t pb = (hf >> 12) & 0x3;
    Frame &f = frames_[handle];
    if (pb != 0x1) {  // a start fragment: its basic header says the frame's CID and length
      f = Frame{};
      if (pkt.size() >= 9) {
        f.total = static_cast<size_t>(pkt[5] | (pkt[6] << 8)) + 4;
        f.cid = static_cast<uint16_t>(pkt[7] | (pkt[8] << 8));
      }
      f.dynamic = pkt.size() >= 9 && f.cid >= 0x0040;
    }
    if (!f.dynamic) {
      pass(std::move(pkt), out);
      return;
    }
    f.got += pkt.size() - 5;
    f.parts.push_back(std::move(pkt));
    if (f.got < f.total) return;
    std::vector<Packet> parts = std::move(f.parts);
    uint16_t cid = f.cid;
    size_t len = f.total;
    f = Frame{};
    act(handle, cid, len, std::move(parts), out);
  }

 private:
  struct Frame {
    bool dynamic = false;
    uint16_t cid = 0;
    size_t total = 0, got = 0;
    std::vector<Packet> parts;
  };
  bool roll(unsigned one_in) { return one_in > 0 && rng_() % one_in == 0; }
  void log(const char *what, uint16_t handle, uint16_t cid, size_t len) {
    std::fprintf(log_, "l2cap %s handle=0x%03X cid=0x%04X len=%zu\n", what, handle, cid, len);
    std::fflush(log_);
  }
  // Whatever passes lets a frame held for a swap go, never between the fragments of
  // another frame: before an ACL start fragment, after an event.
  void pass(Packet pkt, std::vector<Packet> &out) {
    bool acl = pkt[0] == 0x02 && pkt.size() >= 5;
    bool start = acl && ((pkt[2] >> 4) & 0x3) != 0x1;
    if (start) release(out);
    out.push_back(std::move(pkt));
    if (!acl) release(out);
  }
  void release(std::vector<Packet> &out) {
    for (auto &p : held_) out.push_back(std::move(p));
    held_.clear();
  }
  void act(uint16_t handle, uint16_t cid, size_t len, std::vector<Packet> parts, std::vector<Packet> &out) {
    if (roll(drop_)) {
      log("drop", handle, cid, len);
      release(out);
      return;
    }
    bool twice = roll(dup_);
    if (held_.empty() && roll(swap_)) {
      log("swap", handle, cid, len);
      held_ = std::move(parts);
      return;
    }
    for (const auto &p : parts) out.push_back(p);
    if (twice) {
      log("dup", handle, cid, len);
      for (const auto &p : parts) out.push_back(p);
    }
    release(out);
  }
  unsigned drop_, dup_, swap_;
  std::mt19937 rng_;
  FILE *log_;
  std::map<uint16_t, Frame> frames_;
  std::vector<Packet> held_;
};

}  // namespace

VEX_RELAY_FILTER("l2cap", [](const std::string &args, FILE *log) -> std::unique_ptr<relay::RelayFilter> {
  unsigned v[4] = {0, 0, 0, 1};  // drop, dup, swap, seed
  static const char *const kNames[] = {"drop", "dup", "swap", "seed"};
  std::istringstream in(args);
  std::string item;
  while (std::getline(in, item, ',')) {
    size_t eq = item.find('=');
    if (eq == std::string::npos) return nullptr;
    std::string k = item.substr(0, eq), val = item.substr(eq + 1);
    char *end = nullptr;
    unsigned long n = std::strtoul(val.c_str(), &end, 10);
    if (val.empty() || *end != '\0' || n > 1000000) return nullptr;
    int slot = -1;
    for (int i = 0; i < 4; ++i)
      if (k == kNames[i]) slot = i;
    if (slot < 0) return nullptr;
    v[slot] = static_cast<unsigned>(n);
  }
  std::fprintf(log, "l2cap filter drop=%u dup=%u swap=%u seed=%u\n", v[0], v[1], v[2], v[3]);
  std::fflush(log);
  return std::make_unique<L2capFilter>(v[0], v[1], v[2], v[3], log);
});
