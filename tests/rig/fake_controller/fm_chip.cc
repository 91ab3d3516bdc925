/*
 * Models an FM receiver behind one vendor command that reads or writes registers, over a band of
 * stations parsed from text. command() checks each access, lets a planted fault change or replace
 * the answer, then stores a write in regs_ or reads through read_reg(). A write to 0x09 runs
 * start(), which tunes, searches or jumps at once and leaves its result in 0x0A, list_ and flags_.
 * Events go out only through set_flags(), under the mask in 0x10, so a test must write that mask
 * before the action it waits on. RDS blocks pass through fifo_, which each tuning empties.
 */
#include "fm_chip.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace fakectl {

namespace {

constexpr uint8_t kStInvalidParams = 0x12;
constexpr uint16_t kReadLocalVersion = 0x1001;
constexpr size_t kFifoBlocks = 80;   // 240 bytes, one full read of register 0x80
constexpr size_t kListMax = 64;      // stations the chip can list when 0xFE does not limit it
constexpr size_t kSamplesMax = 200;  // noise-scan samples
constexpr int kHearWindow = 50;      // a station is heard within 50 kHz of its carrier

// The sign is taken off by hand because from_chars reads an unsigned number here, so "--5" and a
// lone "-" both fail. The cap 0xFFFFFF leaves room for six hex digits, the size of a named RDS
// block.
bool parse_int(std::string_view s, long &out, int base = 10) {
  if (s.empty()) return false;
  bool neg = s[0] == '-';
  if (neg) s.remove_prefix(1);
  unsigned long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || p != s.data() + s.size() || v > 0xFFFFFF) return false;
  out = neg ? -long(v) : long(v);
  return true;
}

// "98.1" or "98.05" in kHz above 64 MHz.
bool parse_mhz(std::string_view s, uint16_t &out) {
  size_t dot = s.find('.');
  long mhz = 0, frac = 0;
  if (!parse_int(s.substr(0, dot), mhz) || mhz < 64 || mhz > 119) return false;
  if (dot != std::string_view::npos) {
    std::string_view f = s.substr(dot + 1);
    if (f.empty() || f.size() > 2 || f[0] == '-' || !parse_int(f, frac)) return false;
    // One digit means tenths, two mean hundredths: "98.1" gives 34 * 1000 + 10 * 10 = 34100,
    // "98.05" gives 34050. The highest input, 119.99, gives 55990 and still fits 16 bits.
    if (f.size() == 1) frac *= 10;
  }
  out = uint16_t((mhz - 64) * 1000 + frac * 10);
  return true;
}

}  // namespace

// The syndrome of a 26-bit word is its remainder by the generator polynomial of IEC 62106,
// x^10 + x^8 + x^7 + x^5 + x^4 + x^3 + 1; an error-free block leaves its offset word.
std::array<uint8_t, 3> name_rds_block(uint32_t word, uint8_t prev_id) {
  constexpr uint32_t kPoly = 0x5B9;
  constexpr std::pair<uint16_t, uint8_t> kOffsets[] = {{0x0FC, 0x00}, {0x198, 0x10}, {0x168, 0x20},
                                                       {0x350, 0x40}, {0x1B4, 0x30}};
  uint32_t r = word & 0x3FFFFFF;
  // Long division in binary: each set bit from 25 down to 10 is cancelled by the shifted
  // polynomial, which leaves the 10-bit remainder in r.
  for (int bit = 25; bit >= 10; --bit)
    if (r & (1u << bit)) r ^= kPoly << (bit - 10);
  uint8_t desc = 0xFF;
  for (auto [off, id] : kOffsets)
    if (r == off) desc = id;
  if (desc == 0xFF) {
    // No offset matched, so the block gets the id due after the previous one, with both error bits
    // set: after 0x10 comes 0x20, which gives 0x2C. Both 0x20 and 0x40 are followed by 0x30.
    uint8_t next = prev_id == 0x00 ? 0x10 : prev_id == 0x10 ? 0x20 : (prev_id == 0x20 || prev_id == 0x40) ? 0x30 : 0x00;
    desc = uint8_t(next | 0x0C);
  }
  uint16_t info = uint16_t(word >> 10);
  return {desc, uint8_t(info >> 8), uint8_t(info)};
}

std::vector<std::array<uint8_t, 3>> name_rds_blocks(std::span<const uint32_t> words) {
  std::vector<std::array<uint8_t, 3>> out;
  // Starting as if a 0x30 block had just passed makes a damaged first block count as 0x00, the
  // start of a group.
  uint8_t prev = 0x30;
  for (uint32_t w : words) {
    out.push_back(name_rds_block(w, prev));
    prev = out.back()[0] & 0xF0;
  }
  return out;
}

std::optional<std::vector<FmStation>> parse_fm_band(std::string_view text, std::string *err) {
  std::vector<FmStation> band;
  int line_no = 0;
  auto fail = [&](const char *what) {
    if (err) *err = "line " + std::to_string(line_no) + ": " + what;
    return std::nullopt;
  };
  while (!text.empty()) {
    ++line_no;
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (size_t h = line.find('#'); h != std::string_view::npos) line = line.substr(0, h);
    std::vector<std::string_view> w;
    for (size_t i = 0; i < line.size();) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
      if (j > i) w.push_back(line.substr(i, j - i));
      i = j;
    }
    if (w.empty()) continue;
    if (w.size() < 6) return fail("want MHZ RSSI SNR COS STEREO PI [BLOCKS]");
    FmStation s;
    long v = 0;
    if (!parse_mhz(w[0], s.freq)) return fail("bad frequency");
    if (!parse_int(w[1], v) || v < 0 || v > 127) return fail("bad raw RSSI");
    s.raw_rssi = uint8_t(v);
    if (!parse_int(w[2], v) || v < 0 || v > 255) return fail("bad SNR");
    s.snr = uint8_t(v);
    if (!parse_int(w[3], v) || v < -128 || v > 127) return fail("bad COS");
    s.cos = int8_t(v);
    if (w[4] != "0" && w[4] != "1") return fail("bad stereo flag");
    s.stereo = w[4] == "1";
    if (w[5].size() > 4 || w[5][0] == '-' || !parse_int(w[5], v, 16)) return fail("bad PI");
    s.pi = uint16_t(v);
    uint8_t prev_id = 0x30;
    for (size_t k = 6; k < w.size(); ++k) {
      // Seven digits are a raw 26-bit word whose id is worked out from its check bits; six digits
      // are the descriptor and two data bytes, stored as written. Both kinds update prev_id, so
      // they can be mixed on one line.
      if (w[k].size() == 7) {
        uint32_t word = 0;
        auto [p, ec] = std::from_chars(w[k].data(), w[k].data() + 7, word, 16);
        if (ec != std::errc() || p != w[k].data() + 7 || word > 0x3FFFFFF) return fail("bad RDS block");
        s.rds.push_back(name_rds_block(word, prev_id));
      } else {
        if (w[k].size() != 6 || w[k][0] == '-' || !parse_int(w[k], v, 16)) return fail("bad RDS block");
        s.rds.push_back({uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
      }
      prev_id = s.rds.back()[0] & 0xF0;
    }
    band.push_back(std::move(s));
  }
  return band;
}

// The search step starts at 100 kHz.
FmChip::FmChip() { regs_[0xFD] = {100, 0}; }

uint8_t FmChip::width(uint8_t r) {
  switch (r) {
    case 0x05: case 0x0A: case 0x0C: case 0x10: case 0x12: case 0x16: case 0x18:
    case 0x1A: case 0x1C: case 0xF8: case 0xFD: return 2;
    case 0xF9: return 8;
    case 0xFB: return 4;
    case 0x80: case 0xFF: return 0;  // FIFO and list, read by count
    default: return 1;
  }
}

// Little-endian value of the first four bytes at most: {0x34, 0x85} reads as 34100. A register
// never written also reads as 0, so code that must tell the two apart asks regs_.count() first.
uint32_t FmChip::reg(uint8_t r) const {
  auto it = regs_.find(r);
  if (it == regs_.end()) return 0;
  uint32_t v = 0;
  for (size_t i = 0; i < it->second.size() && i < 4; ++i) v |= uint32_t(it->second[i]) << (8 * i);
  return v;
}

std::vector<uint8_t> FmChip::reg_bytes(uint8_t r) const {
  auto it = regs_.find(r);
  return it == regs_.end() ? std::vector<uint8_t>() : it->second;
}

// The band the search engine keeps to: 0xFB when set, else the band of 0x01 bit 0.
uint16_t FmChip::lower() const {
  // The high half holds the lower limit and the low half the upper one. The fallbacks are 76 to 90
  // MHz with bit 0 set and 87.5 to 108 MHz without, as kHz above 64 MHz.
  uint32_t b = reg(0xFB);
  if (b != 0) return uint16_t(b >> 16);
  return (reg(0x01) & 1) ? 12000 : 23500;
}
uint16_t FmChip::upper() const {
  uint32_t b = reg(0xFB);
  if (b != 0) return uint16_t(b);
  return (reg(0x01) & 1) ? 26000 : 44000;
}

// The nearest station wins, and the earlier one in band_ on a tie. A station at 34100 is heard
// from 34051 to 34149. The result points into band_, so it must not outlive a change of the band.
const FmStation *FmChip::heard(uint16_t f) const {
  const FmStation *best = nullptr;
  for (const FmStation &s : band_)
    if (std::abs(int(s.freq) - int(f)) < kHearWindow &&
        (!best || std::abs(int(s.freq) - int(f)) < std::abs(int(best->freq) - int(f))))
      best = &s;
  return best;
}

// The first rule that fits wins, so order matters. A rule with a value fits writes only. The hit
// is copied before a one-time rule is erased, since f refers into the vector.
std::optional<FmFaultRule> FmChip::take_fault(uint8_t r, bool read, uint32_t value) {
  for (size_t i = 0; i < faults_.size(); ++i) {
    const FmFaultRule &f = faults_[i];
    if (f.reg != r || (f.read && *f.read != read) || (f.value && (read || *f.value != value))) continue;
    FmFaultRule hit = f;
    if (!f.sticky) faults_.erase(faults_.begin() + long(i));
    return hit;
  }
  return std::nullopt;
}

// The flag is latched even when quiet or masked, so a host that polls 0x12 still finds it; only
// the event is held back.
void FmChip::set_flags(uint16_t f, std::vector<Event> &then, bool quiet) {
  flags_ |= f;
  if (!quiet && (f & reg(0x10))) then.push_back(Event{kFmVendorEvent, {kFmIntrSubEvent}});
}

// Blocks of the old station must not be read as the new one's, and the new station's blocks start
// from their first.
void FmChip::tune_to(uint16_t f) {
  regs_[0x0A] = {uint8_t(f), uint8_t(f >> 8)};
  fifo_.clear();
  rds_pos_ = 0;
}

// Register 0x09: 1 tune, 2 search (by method 0xFC), 3 jump; the engine finishes at once.
void FmChip::start(uint8_t how, std::vector<Event> &then, bool fail, bool quiet, bool hold) {
  uint16_t f = freq();
  uint16_t done = kFmFlagDone;
  auto qualifies = [&](uint16_t g) {
    const FmStation *s = heard(g);
    // 128 - raw_rssi is the weakness, and the low seven bits of 0x07 are the most allowed: raw 80
    // gives 48 and passes a limit of 48 or more. The SNR and COS limits count only once their
    // registers are written.
    if (!s || 128 - s->raw_rssi > int(reg(0x07) & 0x7F)) return false;
    if (regs_.count(0x08) && s->snr < reg(0x08)) return false;
    int cos = s->cos + (int(s->freq) - int(g));
    if (regs_.count(0xDE) && std::abs(cos) > int(reg(0xDE))) return false;
    return true;
  };
  if (how == 1) {
    tune_to(f);
  } else if (how == 2) {
    // A step of 0 would keep the loops below from ever moving on.
    uint32_t step = reg(0xFD) ? reg(0xFD) : 100;
    uint8_t method = uint8_t(reg(0xFC));
    if (method == 0) {
      bool up = reg(0x07) & 0x80;
      bool found = false;
      // The start frequency itself is tried first. A signed long lets a downward search pass below
      // 0 and end instead of wrapping round.
      for (long g = f; g >= lower() && g <= upper(); g += up ? long(step) : -long(step))
        if (qualifies(uint16_t(g))) {
          tune_to(uint16_t(g));
          found = true;
          break;
        }
      if (!found) {
        tune_to(up ? upper() : lower());
        done |= kFmFlagFail;
      }
    } else {
      list_.clear();
      // Methods other than 0 sweep upward only and fill list_. The limit counts entries, not
      // bytes: one byte for a noise sample, four for a station, five with its SNR under method 3.
      size_t keep = method == 2 ? kSamplesMax : regs_.count(0xFE) ? reg(0xFE) : kListMax;
      for (long g = f; g <= upper(); g += long(step)) {
        const FmStation *s = heard(uint16_t(g));
        if (method == 2) {
          if (list_.size() >= keep) break;
          list_.push_back(std::max<uint8_t>(1, s ? s->raw_rssi : noise_raw_));  // 0 ends the list
          continue;
        }
        if (list_.size() / (method == 3 ? 5 : 4) >= keep) break;
        if (!qualifies(uint16_t(g))) continue;
        int cos = std::clamp(s->cos + (int(s->freq) - int(g)), -128, 127);
        list_.insert(list_.end(), {uint8_t(g), uint8_t(g >> 8), s->raw_rssi, uint8_t(int8_t(cos))});
        if (method == 3) list_.push_back(s->snr);
      }
      if (method == 2 && list_.size() < kSamplesMax) list_.push_back(0);
      tune_to(method == 2 ? f : upper());  // a station sweep ends at the band's upper limit
    }
  } else if (how == 3) {
    uint16_t target = uint16_t(reg(0x0C));
    const FmStation *s = heard(target);
    // An unwritten mask compares all 16 bits of the PI, while a written mask of 0 accepts every
    // PI. A failed jump stays on the old frequency.
    uint16_t pi_mask = regs_.count(0x1C) ? uint16_t(reg(0x1C)) : 0xFFFF;
    bool strong = s && 128 - s->raw_rssi <= int(reg(0x07) & 0x7F);
    if (strong && ((s->pi ^ uint16_t(reg(0x1A))) & pi_mask) == 0) {
      tune_to(target);
    } else {
      regs_[0x90] = {uint8_t(strong ? 0x20 : 0x10)};  // 1: too weak or nothing, 2: another PI
      done |= kFmFlagFail;
    }
  } else {
    // 0: stop. A search held until this stop ends here with the done flag, so a test's
    // abort meets a search still running; otherwise nothing runs.
    if (held_) {
      held_ = false;
      set_flags(kFmFlagDone, then, false);
    }
    return;
  }
  // The result of a held search is already worked out here; command() passes quiet along with
  // hold, so its event waits for the stop.
  held_ = hold;
  if (fail) done |= kFmFlagFail;
  const FmStation *now = heard(freq());
  if (now && now->stereo && !(done & kFmFlagFail)) done |= kFmFlagStereo;
  set_flags(done, then, quiet);
}

std::vector<uint8_t> FmChip::read_reg(uint8_t r, size_t n) {
  std::vector<uint8_t> out;
  const FmStation *s = heard(freq());
  switch (r) {
    case 0x12:  // read to clear
      out = {uint8_t(flags_), uint8_t(flags_ >> 8)};
      flags_ = 0;
      break;
    case 0x0F: out = {uint8_t(s ? s->raw_rssi : noise_raw_)}; break;
    case 0xDF: out = {uint8_t(s ? s->snr : 0)}; break;
    case 0x80: {
      if (rds_per_read_ != 0 && (reg(0x00) & 2) && s && !s->rds.empty()) fill_fifo(rds_per_read_);
      // Three bytes are kept for the closing 0x7C block and only whole blocks are taken: a read of
      // 240 bytes yields at most 79 blocks. What does not fit stays for the next read.
      size_t take = n >= 3 ? std::min(fifo_.size(), (n - 3) / 3 * 3) : 0;
      out.assign(fifo_.begin(), fifo_.begin() + long(take));
      fifo_.erase(fifo_.begin(), fifo_.begin() + long(take));
      if (n >= 3) out.insert(out.end(), {0x7C, 0xFF, 0xFF});
      break;
    }
    case 0xFF: out = list_; break;
    default: out = reg_bytes(r); break;
  }
  // The host gets exactly the count it asked for, cut or padded with zeros.
  out.resize(n, 0);
  return out;
}

std::optional<Rule> FmChip::command(uint16_t opcode, std::span<const uint8_t> p) {
  Rule rule;
  rule.opcode = opcode;
  rule.answer = Answer::kComplete;
  if (opcode == kReadLocalVersion) {
    if (!subversion_) return std::nullopt;
    rule.ret = {0, 4, 0x34, 0x12, 4, 0x0F, 0x00, uint8_t(*subversion_), uint8_t(*subversion_ >> 8)};
    return rule;
  }
  if (opcode != kFmRegOpcode) return std::nullopt;
  // The parameters are the register, the direction (1 read, 0 write) and at least one more byte:
  // the count for a read, the data for a write.
  if (p.size() < 3 || p[1] > 1) {
    rule.ret = {kStInvalidParams};
    for (size_t i = 0; i < p.size() && i < 2; ++i) rule.ret.push_back(p[i]);
    return rule;
  }
  uint8_t r = p[0];
  bool read = p[1] == 1;
  std::span<const uint8_t> data = p.subspan(2);
  uint32_t value = 0;
  for (size_t i = 0; i < data.size() && i < 4; ++i) value |= uint32_t(data[i]) << (8 * i);
  // Logged before faults and checks, so refused and unanswered accesses are in the log too.
  log_.push_back(Access{r, read, std::vector<uint8_t>(data.begin(), data.end())});

  std::optional<FmFaultRule> fault = take_fault(r, read, value);
  FmFault kind = fault ? fault->fault : FmFault::kNone;
  uint8_t echo_reg = kind == FmFault::kWrongReg ? uint8_t(r + 1) : r;
  uint8_t echo_dir = kind == FmFault::kWrongDir ? uint8_t(!read) : uint8_t(read);
  // These three faults return before the registers are touched, so a faulted write has no effect.
  // The other kinds go on and bend the echo, the write or the search.
  switch (kind) {
    case FmFault::kStatus: rule.ret = {fault->status, r, uint8_t(read)}; return rule;
    case FmFault::kSilence: rule.answer = Answer::kSilence; return rule;
    case FmFault::kCmdStatus:
      rule.answer = Answer::kCmdStatus;
      rule.status = fault->status;
      return rule;
    default: break;
  }

  bool bad = read ? (data.size() != 1 || data[0] == 0)
                  : !(data.size() == 1 || data.size() == 2 || data.size() == 4 ||
                      (r == 0xF9 && data.size() == 8)) ||
                        (r == 0xF8 && value > 256);
  if (bad) {
    rule.ret = {kStInvalidParams, r, uint8_t(read)};
    return rule;
  }
  rule.ret = {0, echo_reg, echo_dir};
  if (read) {
    std::vector<uint8_t> out = read_reg(r, data[0]);
    rule.ret.insert(rule.ret.end(), out.begin(), out.end());
    return rule;
  }
  if (kind == FmFault::kIgnore) return rule;
  // Stored before the effects below, which read it back: set_flags() needs the new mask of 0x10,
  // and start() the whole register set.
  regs_[r].assign(data.begin(), data.end());
  if (r == 0x00 && !(value & 2)) fifo_.clear();
  if (r == 0x10 && (value & kFmFlagBbMatch) && bb_match()) set_flags(kFmFlagBbMatch, rule.then, false);
  if (r == 0x04 && value == 3) set_flags(kFmFlagPause, rule.then, false);  // audio paused
  if (r == 0x09)
    start(uint8_t(value), rule.then, kind == FmFault::kFailSearch,
          kind == FmFault::kNoIntr || kind == FmFault::kHoldUntilStop, kind == FmFault::kHoldUntilStop);
  return rule;
}

// The tuned station sends a block B whose bits under mask 0x18 equal those of 0x16.
bool FmChip::bb_match() const {
  const FmStation *s = heard(freq());
  if (!(reg(0x00) & 2) || !s) return false;
  uint16_t mask = uint16_t(reg(0x18)), want = uint16_t(reg(0x16));
  for (const auto &b : s->rds)
    if ((b[0] & 0xF0) == 0x10 && ((uint16_t(b[1] << 8 | b[2]) ^ want) & mask) == 0) return true;
  return false;
}

// Callers must have checked that a station with RDS blocks is heard, as s is used unchecked. The
// blocks repeat in a ring. The count from before the fill is returned so that rds_blocks() can see
// a level being crossed.
size_t FmChip::fill_fifo(size_t n) {
  const FmStation *s = heard(freq());
  size_t before = fifo_.size() / 3;
  for (size_t i = 0; i < n; ++i) {
    if (fifo_.size() / 3 >= kFifoBlocks) fifo_.erase(fifo_.begin(), fifo_.begin() + 3);  // oldest lost
    auto b = s->rds[rds_pos_++ % s->rds.size()];
    if (s->rds_err) b[0] = uint8_t((b[0] & ~0x0C) | (s->rds_err << 2));
    fifo_.insert(fifo_.end(), b.begin(), b.end());
  }
  return before;
}

std::optional<Event> FmChip::rds_blocks(size_t n) {
  const FmStation *s = heard(freq());
  if (!(reg(0x00) & 2) || !s || s->rds.empty()) return std::nullopt;
  size_t before = fill_fifo(n);
  size_t wl = reg(0x14);
  // Raised only on the crossing: with a level of 20, going from 15 to 25 blocks raises it, and
  // further blocks do not until a read brings the FIFO below 20 again.
  if (wl == 0 || before >= wl || fifo_.size() / 3 < wl) return std::nullopt;
  return raise(kFmFlagWline);
}

// Wants the exact carrier frequency, not one within hearing range, and returns false when no
// station has it.
bool FmChip::fade(uint16_t freq, uint8_t raw_rssi, uint8_t snr, uint8_t rds_err) {
  for (FmStation &s : band_)
    if (s.freq == freq) {
      s.raw_rssi = raw_rssi & 0x7F;
      s.snr = snr;
      s.rds_err = rds_err & 3;
      return true;
    }
  return false;
}

// An empty result means only that the mask held the event back; the flag is set all the same.
std::optional<Event> FmChip::raise(uint16_t f) {
  std::vector<Event> then;
  set_flags(f, then, false);
  if (then.empty()) return std::nullopt;
  return then.front();
}

}  // namespace fakectl
