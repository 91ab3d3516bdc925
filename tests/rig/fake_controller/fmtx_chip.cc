/*
 * Answers register commands for a simulated FM transmitter, so that a test can drive a host
 * against it without a radio. A command is logged, matched against the planned faults, checked for
 * size, and then served as a read or stored as a write. Writes to a few registers also run a
 * channel scan or raise interrupt flags, and the resulting events travel back inside the same
 * answer. Signal levels come from a parsed text description of the air. Public methods that touch
 * the model's state take the mutex, while the helpers ending in _locked expect it to be held
 * already.
 */
#include "fmtx_chip.h"

#include <charconv>

namespace fakectl {

namespace {

constexpr uint8_t kStInvalidParams = 0x12;
constexpr uint8_t kFmIntrEvent = 0xFF, kFmIntrSub = 0x08;
constexpr size_t kDataMax = 253;  // RDS bytes one command can carry
// Channel step selected by register 0x6D; scan_locked falls back to the middle entry for values of
// 3 and up.
constexpr uint16_t kSpacing[3] = {5, 10, 20};

// The whole string must be a number: "-" alone, "--5" and "12x" fail and leave out untouched.
// Magnitudes stop at 65535, so callers can narrow a positive result to uint16_t.
bool parse_num(std::string_view s, long &out) {
  bool neg = !s.empty() && s[0] == '-';
  if (neg) s.remove_prefix(1);
  unsigned long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || v > 0xFFFF) return false;
  out = neg ? -long(v) : long(v);
  return true;
}

}  // namespace

// The first item is the noise level and the rest are FREQ:DBM pairs: "-90,9810:-40" gives noise
// -90 and -40 at 9810. Empty text or a trailing comma yields an empty item, which is refused. A
// repeated frequency keeps its last level.
std::optional<FmtxAir> parse_fmtx_air(std::string_view text, std::string *err) {
  FmtxAir air;
  auto fail = [&](std::string what) {
    if (err) *err = std::move(what);
    return std::nullopt;
  };
  auto dbm = [](long v) { return v >= -128 && v <= -1; };
  size_t item = 0;
  while (true) {
    size_t comma = text.find(',');
    std::string_view w = text.substr(0, comma);
    long v = 0;
    if (item == 0) {
      if (!parse_num(w, v) || !dbm(v)) return fail("bad noise level '" + std::string(w) + "'");
      air.noise = int8_t(v);
    } else {
      size_t colon = w.find(':');
      long f = 0;
      if (colon == std::string_view::npos || !parse_num(w.substr(0, colon), f) || f <= 0 ||
          !parse_num(w.substr(colon + 1), v) || !dbm(v))
        return fail("bad level '" + std::string(w) + "', want FREQ:DBM");
      air.levels[uint16_t(f)] = int8_t(v);
    }
    ++item;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return air;
}

// Governs writes only, which must match it exactly. Zero marks the two registers that command()
// checks separately: 0x80 takes variable-length data and 0xFF cannot be written.
uint8_t FmtxChip::width(uint8_t r) {
  switch (r) {
    case 0x6B: case 0x77: case 0x79: case 0xA4: case 0xBB: case 0xBF: return 2;
    case 0x80: case 0xFF: return 0;
    default: return r >= 0x4F && r <= 0x5D && (r & 1) ? 2 : 1;
  }
}

void FmtxChip::set_air(FmtxAir air) {
  std::lock_guard<std::mutex> l(mu_);
  air_ = std::move(air);
}

void FmtxChip::add_fault(FmtxFaultRule f) {
  std::lock_guard<std::mutex> l(mu_);
  faults_.push_back(f);
}

uint32_t FmtxChip::reg(uint8_t r) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = regs_.find(r);
  uint32_t v = 0;
  if (it != regs_.end())
    for (size_t i = 0; i < it->second.size() && i < 4; ++i) v |= uint32_t(it->second[i]) << (8 * i);
  return v;
}

uint16_t FmtxChip::flags() const {
  std::lock_guard<std::mutex> l(mu_);
  return flags_;
}

std::vector<FmtxChip::Access> FmtxChip::accesses() const {
  std::lock_guard<std::mutex> l(mu_);
  return log_;
}

std::vector<uint8_t> FmtxChip::last_scan() const {
  std::lock_guard<std::mutex> l(mu_);
  return scan_;
}

// Edge-triggered: a flag rising under the mask sends one event.
void FmtxChip::raise_locked(uint16_t f, std::vector<Event> &then) {
  // Without a two-byte mask in 0xBB no event is sent, but the flags are still recorded. A flag
  // that rose while masked sends nothing when unmasked later; it must first be cleared by a read
  // of 0xBF and rise again.
  uint16_t mask = 0;
  if (auto it = regs_.find(0xBB); it != regs_.end() && it->second.size() == 2)
    mask = uint16_t(it->second[0] | (it->second[1] << 8));
  uint16_t rising = uint16_t(f & ~flags_);
  flags_ |= f;
  if (rising & mask) then.push_back(Event{kFmIntrEvent, {kFmIntrSub}});
}

// From 0x77 to 0x79 by the spacing of 0x6D: one strength byte (the level as a signed
// byte) per channel, at most 242.
void FmtxChip::scan_locked() {
  auto u16 = [&](uint8_t r) {
    auto it = regs_.find(r);
    return it == regs_.end() || it->second.size() < 2 ? uint16_t(0) : uint16_t(it->second[0] | (it->second[1] << 8));
  };
  uint16_t from = u16(0x77), to = u16(0x79);
  uint8_t bw = regs_.count(0x6D) && !regs_[0x6D].empty() ? regs_[0x6D][0] : 1;
  uint16_t step = kSpacing[bw < 3 ? bw : 1];
  scan_.clear();
  // The 32-bit counter cannot wrap when the upper limit is near 65535. From 9800 to 9850 in steps
  // of 10 gives six bytes; a start above the end gives an empty list.
  for (uint32_t f = from; f <= to && scan_.size() < kFmtxScanMax; f += step) {
    auto it = air_.levels.find(uint16_t(f));
    scan_.push_back(uint8_t(it != air_.levels.end() ? it->second : air_.noise));
  }
}

std::optional<Event> FmtxChip::set_audio(uint8_t state) {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<Event> then;
  // The new state is kept even while detection is off, so turning detection on later reports only
  // changes made after that.
  bool changed = (state & 3) != audio_;
  audio_ = state & 3;
  if (detecting_ && changed) raise_locked(kFmtxFlagAudio, then);
  if (then.empty()) return std::nullopt;
  return then.front();
}

std::optional<Event> FmtxChip::raise(uint16_t f) {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<Event> then;
  raise_locked(f, then);
  if (then.empty()) return std::nullopt;
  return then.front();
}

std::optional<Rule> FmtxChip::command(uint16_t opcode, std::span<const uint8_t> p) {
  if (opcode != kFmtxRegOpcode) return std::nullopt;
  std::lock_guard<std::mutex> l(mu_);
  Rule rule;
  rule.opcode = opcode;
  rule.answer = Answer::kComplete;
  if (p.size() < 3 || p[1] > 1) {
    rule.ret = {kStInvalidParams};
    for (size_t i = 0; i < p.size() && i < 2; ++i) rule.ret.push_back(p[i]);
    return rule;
  }
  const uint8_t r = p[0];
  const bool read = p[1] == 1;
  std::span<const uint8_t> data = p.subspan(2);
  // Logged ahead of the fault and size checks, so refused and unanswered accesses appear too; only
  // malformed headers, rejected above, do not.
  log_.push_back(Access{r, read, std::vector<uint8_t>(data.begin(), data.end()), p.size()});

  std::optional<FmtxFaultRule> fault;
  for (size_t i = 0; i < faults_.size(); ++i) {
    const FmtxFaultRule &f = faults_[i];
    if (f.reg != r || (f.read && *f.read != read)) continue;
    // Copied before the erase, which would leave the reference f dangling. The first matching rule
    // wins, so one access uses up at most one.
    fault = f;
    if (!f.sticky) faults_.erase(faults_.begin() + long(i));
    break;
  }
  if (fault) {
    switch (fault->fault) {
      case FmtxFault::kStatus: rule.ret = {fault->status, r, uint8_t(read)}; return rule;
      case FmtxFault::kCmdStatus:
        rule.answer = Answer::kCmdStatus;
        rule.status = fault->status;
        return rule;
      case FmtxFault::kShort: rule.ret = {0, r}; return rule;
      case FmtxFault::kSilence: rule.answer = Answer::kSilence; return rule;
      case FmtxFault::kNoIntr: break;
    }
  }
  const bool quiet = fault && fault->fault == FmtxFault::kNoIntr;

  const uint8_t w = width(r);
  // A read carries one count byte, 1 to 4, or up to kFmtxScanMax for 0xFF.
  bool bad = read ? (data.size() != 1 || data[0] == 0 || (r == 0xFF ? data[0] > kFmtxScanMax : data[0] > 4))
                  : (w == 0 ? r != 0x80 || data.size() > kDataMax : data.size() != w);
  if (bad) {
    rule.ret = {kStInvalidParams, r, uint8_t(read)};
    return rule;
  }
  rule.ret = {0, r, uint8_t(read)};
  if (read) {
    std::vector<uint8_t> out;
    switch (r) {
      case 0xBF:  // read to clear
        out = {uint8_t(flags_), uint8_t(flags_ >> 8)};
        flags_ = 0;
        break;
      case 0xFF:  // the receiver's page holds the last scan
        if (regs_.count(0xAB) && regs_[0xAB] == std::vector<uint8_t>{0}) out = scan_;
        break;
      // Reads back the first strength of the last scan, not the start frequency written here.
      case 0x77: out = {scan_.empty() ? uint8_t(air_.noise) : scan_[0]}; break;
      case 0xD7: out = {audio_, 0}; break;
      default:
        if (auto it = regs_.find(r); it != regs_.end()) out = it->second;
        break;
    }
    // Cuts or zero-pads to the requested count, so a three-byte scan read with count 5 ends in two
    // zeros.
    out.resize(data[0], 0);
    rule.ret.insert(rule.ret.end(), out.begin(), out.end());
    return rule;
  }
  // Stored before the switch because scan_locked takes its end frequency from regs_. The host must
  // therefore write 0x77 and 0x6D before 0x79, which starts the scan.
  regs_[r].assign(data.begin(), data.end());
  std::vector<Event> &then = rule.then;
  std::vector<Event> none;
  std::vector<Event> &evts = quiet ? none : then;
  switch (r) {
    case 0x6B: raise_locked(kFmtxFlagTune, evts); break;
    case 0x79:
      scan_locked();
      raise_locked(kFmtxFlagScan, evts);
      break;
    case 0xB1: raise_locked(kFmtxFlagRds, evts); break;
    case 0xD7: detecting_ = data[0] == 0x20; break;
    default: break;
  }
  // Discarding the events is not enough, since raise_locked has also set the flags, and a host
  // polling 0xBF would see them.
  if (quiet) flags_ &= uint16_t(~(kFmtxFlagTune | kFmtxFlagScan | kFmtxFlagRds));
  return rule;
}

}  // namespace fakectl
