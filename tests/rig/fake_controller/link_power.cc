/*
 * Answers sniff, sniff subrating and link policy commands from a small stored state. command()
 * checks that the handle is the ACL link's, reads or updates that state under the mutex, and
 * returns a Rule: a Command Complete, or a Command Status with the Mode Change that follows. A
 * nullopt leaves the command to whatever else may answer it. The setters and getters a test calls
 * take the same mutex.
 */
#include "link_power.h"

#include "hcidefs.h"

namespace fakectl {

namespace {

constexpr uint16_t kSniffMode = 0x0803, kExitSniff = 0x0804, kReadPolicy = 0x080C, kWritePolicy = 0x080D,
                   kSniffSubrating = 0x0811;
constexpr uint8_t kEvtModeChange = 0x14, kEvtSniffSubrating = 0x2E;
constexpr uint8_t kModeActive = 0, kModeSniff = 2;
constexpr uint8_t kCommandDisallowed = 0x0C, kNoConnection = 0x02;  // Unknown Connection Identifier

void put16(std::vector<uint8_t> &v, uint16_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
uint16_t get16(std::span<const uint8_t> p, size_t at) { return uint16_t(p[at] | (p[at + 1] << 8)); }

Rule complete(std::vector<uint8_t> ret) {
  Rule r;
  r.answer = Answer::kComplete;
  r.ret = std::move(ret);
  return r;
}
Rule status_then(uint8_t status, std::vector<Event> then) {
  Rule r;
  r.answer = Answer::kCmdStatus;
  r.status = status;
  r.then = std::move(then);
  return r;
}
std::vector<uint8_t> mode_change(uint8_t status, uint8_t mode, uint16_t interval) {
  std::vector<uint8_t> e{status};
  put16(e, kLinkHandle);
  e.push_back(mode);
  put16(e, interval);
  return e;
}

}  // namespace

std::optional<Rule> LinkPower::command(uint16_t opcode, std::span<const uint8_t> params) {
  std::lock_guard<std::mutex> l(mu_);
  // The handle is the low 12 bits; the mask drops the flag bits above them. The size test comes
  // first, so get16 never reads past short parameters.
  const bool ours = params.size() >= 2 && (get16(params, 0) & 0x0FFF) == kLinkHandle;
  switch (opcode) {
    case kWritePolicy: {
      if (params.size() < 4) return std::nullopt;
      std::vector<uint8_t> ret{ours ? uint8_t(0) : kNoConnection};
      put16(ret, get16(params, 0));
      if (ours) policy_ = get16(params, 2);
      return complete(std::move(ret));
    }
    case kReadPolicy: {
      if (params.size() < 2) return std::nullopt;
      std::vector<uint8_t> ret{ours ? uint8_t(0) : kNoConnection};
      put16(ret, get16(params, 0));
      // 0xFFFF marks a policy not yet written, so the host reads 0 for it.
      put16(ret, policy_ == 0xFFFF ? 0 : policy_);
      return complete(std::move(ret));
    }
    case kSniffSubrating: {
      if (params.size() < 8 || !ours) return std::nullopt;
      std::vector<uint8_t> ret{0};
      put16(ret, kLinkHandle);
      std::vector<uint8_t> e{0};
      put16(e, kLinkHandle);
      // The command carries one maximum latency and the event two, so the same value fills both.
      put16(e, get16(params, 2));  // maximum transmit latency
      put16(e, get16(params, 2));  // maximum receive latency
      put16(e, get16(params, 4));
      put16(e, get16(params, 6));
      Rule r = complete(std::move(ret));
      r.then.push_back({kEvtSniffSubrating, std::move(e)});
      return r;
    }
    case kSniffMode: {
      if (params.size() < 10 || !ours) return std::nullopt;
      // A second sniff request fails in the Command Status itself, and no Mode Change follows.
      if (sniff_) return status_then(kCommandDisallowed, {});
      // The command is accepted, then the Mode Change carries the error. sniff_ stays false, so
      // the next attempt is refused too, until refuse_sniff(0).
      if (refuse_ != 0) return status_then(0, {{kEvtModeChange, mode_change(refuse_, kModeActive, 0)}});
      sniff_ = true;
      // The interval granted is the host's maximum, the two bytes after the handle.
      return status_then(0, {{kEvtModeChange, mode_change(0, kModeSniff, get16(params, 2))}});
    }
    case kExitSniff:
      if (!ours) return std::nullopt;
      if (!sniff_) return status_then(kCommandDisallowed, {});
      sniff_ = false;
      return status_then(0, {{kEvtModeChange, mode_change(0, kModeActive, 0)}});
    default: return std::nullopt;
  }
}

// Affects later sniff requests only; a link already in sniff stays there.
void LinkPower::refuse_sniff(uint8_t status) {
  std::lock_guard<std::mutex> l(mu_);
  refuse_ = status;
}

bool LinkPower::in_sniff() const {
  std::lock_guard<std::mutex> l(mu_);
  return sniff_;
}

uint16_t LinkPower::policy() const {
  std::lock_guard<std::mutex> l(mu_);
  return policy_;
}

}  // namespace fakectl
