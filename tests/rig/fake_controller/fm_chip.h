// A model of the controller's FM receiver core for tests: the register bank behind vendor
// command 0xFC15, its search engine over a band of stations, the interrupt flags and the
// RDS FIFO. Attached to a FakeController it answers 0xFC15 (and, when set, the LMP
// subversion of Read Local Version); on its own a test calls command() directly. What the
// model decides where the host's interface leaves it to the chip is in docs/fm.md.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fake_controller.h"

namespace fakectl {

inline constexpr uint16_t kFmRegOpcode = 0xFC15;
inline constexpr uint8_t kFmVendorEvent = 0xFF;   // HCI vendor-specific event code
inline constexpr uint8_t kFmIntrSubEvent = 0x08;  // its first byte for an FM interrupt

// Interrupt flag bits (register 0x12, mask register 0x10).
inline constexpr uint16_t kFmFlagDone = 0x0001, kFmFlagFail = 0x0002, kFmFlagPause = 0x0010,
                          kFmFlagStereo = 0x0020, kFmFlagWline = 0x0200, kFmFlagBbMatch = 0x0800;

struct FmStation {
  uint16_t freq = 0;       // kHz above 64 MHz
  uint8_t raw_rssi = 0;    // 7 bits, larger is stronger
  uint8_t snr = 0;
  int8_t cos = 0;          // carrier offset when tuned exactly on the station
  bool stereo = false;
  uint16_t pi = 0;
  std::vector<std::array<uint8_t, 3>> rds;  // raw 3-byte blocks, sent in a loop
  uint8_t rds_err = 0;  // error level (0-3) given to every block sent while fading
};

// Parses a band file: one station a line, "MHZ RSSI SNR COS STEREO PI [BLOCKS...]", e.g.
// "98.10 70 25 0 1 C201 10C201 2A0432": MHz with up to two decimals, raw RSSI 0-127, SNR
// 0-255, COS -128..127, stereo 0/1, PI hex, then 6-digit hex RDS blocks. '#' comments.
// nullopt and *err (with the line number) on anything else.
std::optional<std::vector<FmStation>> parse_fm_band(std::string_view text, std::string *err);

// Names a 26-bit RDS block (16 information bits, then checkword plus offset word) by its
// syndrome as the chip does: the offset word it carries gives the id {A 0x00, B 0x10,
// C 0x20, D 0x30, C' 0x40} at error level 0; when none fits, level 3 (0x0C) with the id
// that follows `prev_id` in a group. Returns {descriptor, msb, lsb}.
std::array<uint8_t, 3> name_rds_block(uint32_t word, uint8_t prev_id);
std::vector<std::array<uint8_t, 3>> name_rds_blocks(std::span<const uint32_t> words);

// A fault on one register; the first access of that register (read or write, as given)
// meets it, or every access when sticky.
enum class FmFault : uint8_t {
  kNone,
  kWrongReg,   // the completion echoes another register
  kWrongDir,   // the completion echoes the other direction
  kStatus,     // the completion carries this status (and the access is not done)
  kSilence,    // no answer (the host's command guard then gives up)
  kCmdStatus,  // a Command Status with this status instead of a Command Complete
  kIgnore,     // completes with 0 but the value is not kept
  kNoIntr,     // (register 0x09) the tune/search runs but no flag and no event follow
  kHoldUntilStop,  // (register 0x09) as kNoIntr until the host writes 0x09 = 0 (an abort):
                   // then the done flag
  kFailSearch, // (register 0x09) the tune/search ends with the fail flag
};

struct FmFaultRule {
  uint8_t reg = 0;
  std::optional<bool> read;  // only reads / only writes; nullopt: both
  std::optional<uint32_t> value;  // only writes of this value
  FmFault fault = FmFault::kNone;
  uint8_t status = 0x1F;
  bool sticky = false;
};

class FmChip {
 public:
  FmChip();

  // ---- setup ----
  void set_band(std::vector<FmStation> band) { band_ = std::move(band); }
  const std::vector<FmStation> &band() const { return band_; }
  // The LMP subversion Read Local Version reports; nullopt leaves the fake's default.
  void set_lmp_subversion(std::optional<uint16_t> v) { subversion_ = v; }
  void add_fault(FmFaultRule f) { faults_.push_back(f); }
  // Without a clock of its own (the fake-controller process), the tuned station sends n
  // blocks into the FIFO before each read of 0x80; 0 (the default) leaves it to the test.
  void set_rds_per_read(size_t n) { rds_per_read_ = n; }
  // Raw RSSI away from every station.
  void set_noise_rssi(uint8_t raw) { noise_raw_ = raw & 0x7F; }

  // ---- the host's side ----
  // Answers one command; nullopt for an opcode the chip leaves to the fake.
  std::optional<Rule> command(uint16_t opcode, std::span<const uint8_t> params);
  // Serves a fake controller: 0xFC15 and Read Local Version go to this model, script rules
  // still come first. The chip must outlive the fake's use of it.
  void attach(FakeController &fake) {
    fake.set_handler([this](uint16_t opcode, std::span<const uint8_t> params) { return command(opcode, params); });
  }

  // ---- the air ----
  // The tuned station sends n RDS blocks into the FIFO (while RDS is powered). Returns the
  // interrupt event to send, if the waterline is reached and unmasked.
  std::optional<Event> rds_blocks(size_t n);
  // Reception of the station on `freq` changes over time (a test steps it): its raw RSSI,
  // SNR and the error level of the blocks it sends. False when no station is there.
  bool fade(uint16_t freq, uint8_t raw_rssi, uint8_t snr, uint8_t rds_err);
  // Raises flags as the chip would (a stray or test-made interrupt); the event, if unmasked.
  std::optional<Event> raise(uint16_t flags);

  // ---- what the host left in the chip ----
  uint32_t reg(uint8_t r) const;               // LSB-first value of a register (up to 4 bytes)
  std::vector<uint8_t> reg_bytes(uint8_t r) const;
  uint16_t flags() const { return flags_; }
  uint16_t freq() const { return uint16_t(reg(0x0A)); }
  size_t rds_fifo_blocks() const { return fifo_.size() / 3; }
  // Every access in order: {register, read, value bytes / byte count}.
  struct Access {
    uint8_t reg;
    bool read;
    std::vector<uint8_t> data;
  };
  const std::vector<Access> &accesses() const { return log_; }

  static uint8_t width(uint8_t reg);  // bytes a register holds (0: not a plain register)

 private:
  std::optional<FmFaultRule> take_fault(uint8_t reg, bool read, uint32_t value);
  std::vector<uint8_t> read_reg(uint8_t reg, size_t n);
  void start(uint8_t how, std::vector<Event> &then, bool fail, bool quiet, bool hold);
  const FmStation *heard(uint16_t f) const;
  bool bb_match() const;
  uint16_t lower() const;
  uint16_t upper() const;
  void set_flags(uint16_t f, std::vector<Event> &then, bool quiet);
  void tune_to(uint16_t f);

  std::vector<FmStation> band_;
  std::map<uint8_t, std::vector<uint8_t>> regs_;
  std::vector<FmFaultRule> faults_;
  std::vector<Access> log_;
  std::vector<uint8_t> fifo_;       // RDS bytes
  std::vector<uint8_t> list_;       // last scan's station or sample list
  size_t rds_pos_ = 0;              // next block of the tuned station
  uint16_t flags_ = 0;
  uint8_t noise_raw_ = 20;
  size_t rds_per_read_ = 0;
  bool held_ = false;  // a tune/search held until the host stops it (kHoldUntilStop)
  size_t fill_fifo(size_t n);  // blocks of the tuned station into the FIFO; the count before
  std::optional<uint16_t> subversion_;
};

}  // namespace fakectl
