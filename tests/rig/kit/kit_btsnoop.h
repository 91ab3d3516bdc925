// btsnoop captures for tests, rigs and benches, built and read by the production code
// (the capture writer's record builder and tracecat's reader), so that a test's capture
// and the daemon's are the same bytes.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kit {

struct SnoopRecord {
  uint32_t flags;
  uint64_t timestamp_us;
  std::vector<uint8_t> h4;  // the H4 type byte, then the packet
};

class BtSnoopWriter {
 public:
  BtSnoopWriter();  // starts with the file header
  // Flags from the host's side: bit 0 received, bit 1 command or event.
  static uint32_t flags_of(uint8_t h4_type, bool received);
  // The 16-byte file header and one record (empty when the packet is too long).
  static std::array<uint8_t, 16> header();
  static std::vector<uint8_t> record(uint8_t h4_type, uint32_t flags, std::span<const uint8_t> pkt,
                                     uint64_t timestamp_us);
  // Appends a record of pkt (without its H4 type byte).
  void add(uint8_t h4_type, bool received, std::span<const uint8_t> pkt, uint64_t timestamp_us);
  const std::vector<uint8_t> &bytes() const { return bytes_; }
  size_t records() const { return records_; }
  bool write(const std::string &path) const;

 private:
  std::vector<uint8_t> bytes_;
  size_t records_ = 0;
};

// Every record of a capture; nullopt and *err on a malformed one.
std::optional<std::vector<SnoopRecord>> read_btsnoop(std::span<const uint8_t> file, std::string *err = nullptr);
std::optional<std::vector<SnoopRecord>> read_btsnoop_file(const std::string &path, std::string *err = nullptr);

}  // namespace kit
