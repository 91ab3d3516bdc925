/*
 * Builds btsnoop captures in memory and reads them back into records that own their bytes. The
 * writer starts with the file header and appends one encoded record per packet, so its buffer is a
 * complete capture at any point between calls and write() just dumps it. Reading a file loads it
 * whole and passes it to the in-memory reader.
 */
#include "kit_btsnoop.h"

#include <fstream>
#include <iterator>

#include "btsnoop_read.h"
#include "btsnoopdisp.h"

namespace kit {

BtSnoopWriter::BtSnoopWriter() {
  auto h = header();
  bytes_.assign(h.begin(), h.end());
}

uint32_t BtSnoopWriter::flags_of(uint8_t h4_type, bool received) {
  // Types 0x01 and 0x04 are H4 command and event. A received event gives 1 | 2 = 3, a sent command
  // 2, and sent ACL data (0x02) 0.
  return (received ? 1u : 0u) | (h4_type == 0x01 || h4_type == 0x04 ? 2u : 0u);
}

std::array<uint8_t, 16> BtSnoopWriter::header() {
  std::array<uint8_t, 16> h{};
  btsnoop_file_header(h.data());
  return h;
}

std::vector<uint8_t> BtSnoopWriter::record(uint8_t h4_type, uint32_t flags, std::span<const uint8_t> pkt,
                                           uint64_t timestamp_us) {
  // Checked before the size is narrowed to 16 bits for the builder below.
  if (pkt.size() > kBtSnoopMaxPacket) return {};
  // Room for the 24-byte btsnoop record header, the H4 type byte and the packet.
  std::vector<uint8_t> rec(25 + pkt.size());
  size_t n = btsnoop_build_record(h4_type, flags, pkt.data(), uint16_t(pkt.size()), timestamp_us, rec.data(),
                                  rec.size());
  rec.resize(n);
  return rec;
}

void BtSnoopWriter::add(uint8_t h4_type, bool received, std::span<const uint8_t> pkt, uint64_t timestamp_us) {
  auto rec = record(h4_type, flags_of(h4_type, received), pkt, timestamp_us);
  // A packet that produced no record is skipped and not counted in records_.
  if (rec.empty()) return;
  bytes_.insert(bytes_.end(), rec.begin(), rec.end());
  ++records_;
}

bool BtSnoopWriter::write(const std::string &path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes_.data()), std::streamsize(bytes_.size()));
  return bool(out);
}

std::optional<std::vector<SnoopRecord>> read_btsnoop(std::span<const uint8_t> file, std::string *err) {
  std::vector<SnoopRecord> recs;
  size_t n = 0;
  char msg[160] = "";
  auto st = btsnoop_read(
      file.data(), file.size(),
      [](void *ctx, const BtSnoopRecord &r) {
        // Copies the bytes, so the records stay usable after the file buffer is gone.
        static_cast<std::vector<SnoopRecord> *>(ctx)->push_back(
            {r.flags, r.timestamp_us, std::vector<uint8_t>(r.data, r.data + r.incl_len)});
        return true;
      },
      &recs, &n, msg, sizeof(msg));
  // Records gathered before the error are discarded: the caller gets all of them or none.
  if (st != BTSNOOP_READ_OK) {
    if (err) *err = msg;
    return std::nullopt;
  }
  return recs;
}

std::optional<std::vector<SnoopRecord>> read_btsnoop_file(const std::string &path, std::string *err) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (err) *err = "cannot read " + path;
    return std::nullopt;
  }
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return read_btsnoop(bytes, err);
}

}  // namespace kit
