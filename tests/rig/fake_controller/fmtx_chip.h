// A model of the controller's FM transmitter for tests: its registers behind vendor
// command 0xFC82, the register page, the interrupt mask and read-to-clear flags, tuning,
// the signal-strength scan over an air of levels, RDS commits and audio detection.
// Attached to a FakeController it answers 0xFC82 ahead of any other model; on its own a
// test calls command() directly. What the model decides where the host's interface leaves
// it to the chip is in docs/fm.md ("FM transmitter").
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fake_controller.h"

namespace fakectl {

inline constexpr uint16_t kFmtxRegOpcode = 0xFC82;
// Interrupt flag bits (register 0xBF, mask register 0xBB).
inline constexpr uint16_t kFmtxFlagTune = 0x0008, kFmtxFlagAudio = 0x0010, kFmtxFlagScan = 0x0020,
                          kFmtxFlagRds = 0x0100;
inline constexpr size_t kFmtxScanMax = 242;  // strength bytes one scan keeps

// Signal levels on the air, in dBm (-128 to -1), by frequency in 10 kHz units.
struct FmtxAir {
  int8_t noise = -100;
  std::map<uint16_t, int8_t> levels;
};
// "NOISE[,FREQ:DBM...]", e.g. "-100,8810:-60,9800:-75"; nullopt and *err otherwise.
std::optional<FmtxAir> parse_fmtx_air(std::string_view text, std::string *err);

enum class FmtxFault : uint8_t {
  kStatus,     // the completion carries this status; nothing is done
  kCmdStatus,  // a Command Status with this status instead of a Command Complete
  kShort,      // a completion of only the status and the register
  kSilence,    // no answer
  kNoIntr,     // done, but no flag rises
};
struct FmtxFaultRule {
  uint8_t reg = 0;
  std::optional<bool> read;  // only reads / only writes; nullopt: both
  FmtxFault fault = FmtxFault::kStatus;
  uint8_t status = 0x0C;
  bool sticky = false;  // every such access, not only the first
};

class FmtxChip {
 public:
  void set_air(FmtxAir air);
  void add_fault(FmtxFaultRule f);

  // Answers one command; nullopt for an opcode the chip leaves to others.
  std::optional<Rule> command(uint16_t opcode, std::span<const uint8_t> params);
  // Serves a fake controller ahead of the models already set. The chip must outlive it.
  void attach(FakeController &fake) {
    fake.add_handler([this](uint16_t opcode, std::span<const uint8_t> params) { return command(opcode, params); });
  }

  // The audio input changes: with detection started (0xD7 = 0x20) flag 0x10 rises.
  // Returns the interrupt event to send, if unmasked.
  std::optional<Event> set_audio(uint8_t state);
  // Raises flags as the chip would; the event, if unmasked.
  std::optional<Event> raise(uint16_t flags);

  // ---- what the host left in the chip ----
  uint32_t reg(uint8_t r) const;  // LSB-first value (up to 4 bytes)
  uint16_t flags() const;
  struct Access {
    uint8_t reg;
    bool read;
    std::vector<uint8_t> data;  // the byte count of a read, the bytes of a write
    size_t param_len;           // the command's parameter length
  };
  std::vector<Access> accesses() const;
  std::vector<uint8_t> last_scan() const;

  static uint8_t width(uint8_t reg);  // bytes a register holds; 0 for 0x80 and 0xFF

 private:
  void raise_locked(uint16_t f, std::vector<Event> &then);
  void scan_locked();

  mutable std::mutex mu_;
  FmtxAir air_;
  std::map<uint8_t, std::vector<uint8_t>> regs_;
  std::vector<FmtxFaultRule> faults_;
  std::vector<Access> log_;
  std::vector<uint8_t> scan_;
  uint16_t flags_ = 0;
  uint8_t audio_ = 0;
  bool detecting_ = false;
};

}  // namespace fakectl
