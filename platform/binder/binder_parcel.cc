/*
 * Builds and reads the flat byte buffer of a transaction. Writers append at the end of data_
 * through grow(), which enforces the size cap, while readers move a separate cursor, pos_, so
 * writing does not disturb reading. setData() takes in bytes made elsewhere and checks their
 * object table before copying. The readers check every length against the data themselves, and a
 * failed read leaves the cursor where it was.
 */
#include "binder_parcel.h"

#include <cstdio>
#include <cstring>

#include "binder_text_output.h"

namespace binder {
namespace {

void put_u32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t get_u32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8. The sum could wrap for a huge n, so callers
// bound it first.
size_t pad4(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

}  // namespace

bool parcel_objects_valid(size_t data_size, const uint32_t *objects, size_t count) {
  // End of the previous record. One comparison with it enforces both order and no overlap: after a
  // record at 0 the next may start at 16, not at 12.
  size_t next_free = 0;
  for (size_t i = 0; i < count; ++i) {
    size_t off = objects[i];
    // off > data_size is tested before the subtraction, which would otherwise wrap to a large
    // value and let the record pass.
    if (off % 4 != 0 || off < next_free || off > data_size || data_size - off < kParcelObjectSize)
      return false;
    next_free = off + kParcelObjectSize;
  }
  return true;
}

status_t Parcel::setData(const uint8_t *data, size_t size, const uint32_t *objects, size_t count) {
  // Clearing comes before the checks and the copy, so data and objects must not point into this
  // parcel's own buffers.
  freeData();
  if (size % 4 != 0 || size > kParcelMaxSize || (size > 0 && data == nullptr) ||
      (count > 0 && objects == nullptr) || !parcel_objects_valid(size, objects, count))
    return BAD_VALUE;
  data_.assign(data, data + size);
  objects_.assign(objects, objects + count);
  return OK;
}

void Parcel::freeData() {
  data_.clear();
  objects_.clear();
  pos_ = 0;
}

// Appends n zero bytes or changes nothing. The test subtracts instead of adding so that a huge n
// cannot wrap; it relies on data_ staying within kParcelMaxSize, which setData() keeps too.
status_t Parcel::grow(size_t n) {
  if (n > kParcelMaxSize - data_.size()) return NO_MEMORY;
  data_.resize(data_.size() + n, 0);
  return OK;
}

status_t Parcel::writeInt32(int32_t v) {
  size_t at = data_.size();
  if (status_t st = grow(4); st != OK) return st;
  // The address is taken after grow(), because the resize may move the buffer.
  put_u32(&data_[at], static_cast<uint32_t>(v));
  return OK;
}

status_t Parcel::writeNullString16() { return writeInt32(-1); }

status_t Parcel::writeString16(const String16 &s) {
  size_t units = s.size();
  // Keeps the doubling below from overflowing; grow() still makes the exact check.
  if (units > (kParcelMaxSize - 8) / 2) return NO_MEMORY;
  // Length word, units, 0 unit and padding: two units need 4 + pad4(6) = 12 bytes, and three need
  // 4 + pad4(8) = 12 as well.
  size_t need = 4 + pad4((units + 1) * 2);
  size_t at = data_.size();
  if (status_t st = grow(need); st != OK) return st;
  put_u32(&data_[at], static_cast<uint32_t>(units));
  uint8_t *p = &data_[at + 4];
  for (char16_t u : s.units()) {
    *p++ = static_cast<uint8_t>(u);
    *p++ = static_cast<uint8_t>(u >> 8);
  }
  // The terminating 0 unit and the padding are already zero.
  return OK;
}

status_t Parcel::writeInterfaceToken(const String16 &descriptor) {
  if (status_t st = writeInt32(0); st != OK) return st;
  return writeString16(descriptor);
}

status_t Parcel::writeStrongBinder(const std::shared_ptr<IBinder> &binder) {
  if (binder) return INVALID_OPERATION;
  size_t at = data_.size();
  // Tested ahead of grow(), so a refusal leaves the data untouched.
  if (objects_.size() >= kParcelMaxSize / kParcelObjectSize) return NO_MEMORY;
  if (status_t st = grow(kParcelObjectSize); st != OK) return st;
  put_u32(&data_[at], kParcelObjectNull);  // kind; flags and handle stay 0
  // Each write appends a multiple of 4 bytes, so the offset is aligned, and appending keeps the
  // table ascending as parcel_objects_valid() demands.
  objects_.push_back(static_cast<uint32_t>(at));
  return OK;
}

status_t Parcel::readInt32(int32_t *v) const {
  // setDataPosition() takes any value, so the cursor may lie past the end; testing that first
  // keeps the subtraction from wrapping.
  if (pos_ > data_.size() || data_.size() - pos_ < 4) return NOT_ENOUGH_DATA;
  *v = static_cast<int32_t>(get_u32(&data_[pos_]));
  pos_ += 4;
  return OK;
}

int32_t Parcel::readInt32() const {
  int32_t v = 0;
  return readInt32(&v) == OK ? v : 0;
}

status_t Parcel::readString16(String16 *s, bool *is_null) const {
  // Kept so that a malformed string puts the cursor back before its count.
  size_t start = pos_;
  int32_t count;
  if (status_t st = readInt32(&count); st != OK) return st;
  if (count == -1) {
    *s = String16();
    if (is_null) *is_null = true;
    return OK;
  }
  // Comparing the count with left / 2 comes before any doubling. With 8 bytes left, 3 units pass,
  // since (3 + 1) * 2 = 8, and 4 do not.
  size_t left = data_.size() - pos_;
  // The units, the 0 unit and the padding must all be inside the data.
  if (count < 0 || static_cast<size_t>(count) >= left / 2 ||
      pad4((static_cast<size_t>(count) + 1) * 2) > left) {
    pos_ = start;
    return BAD_VALUE;
  }
  const uint8_t *p = &data_[pos_];
  std::u16string units(static_cast<size_t>(count), u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8);
  size_t z = static_cast<size_t>(count) * 2;
  // The count alone sets the length, so 0 units inside the string are kept; only the one after the
  // last must be 0.
  if (p[z] != 0 || p[z + 1] != 0) {
    pos_ = start;
    return BAD_VALUE;
  }
  pos_ += pad4((static_cast<size_t>(count) + 1) * 2);
  *s = String16(std::move(units));
  if (is_null) *is_null = false;
  return OK;
}

String16 Parcel::readString16() const {
  String16 s;
  return readString16(&s) == OK ? s : String16();
}

std::string Parcel::toText() const {
  if (data_.empty()) return "Parcel(empty)";
  std::string out = "Parcel(\n";
  char buf[32];
  for (size_t line = 0; line < data_.size(); line += 16) {
    std::snprintf(buf, sizeof(buf), "  0x%08zx:", line);
    out += buf;
    size_t end = line + 16 < data_.size() ? line + 16 : data_.size();
    // A short last line still runs through four slots, with blanks as wide as a word to keep the
    // text column aligned. Reading 4 bytes at w stays in bounds because the data size is a
    // multiple of 4.
    for (size_t w = line; w < line + 16; w += 4) {
      if (w < end) {
        std::snprintf(buf, sizeof(buf), " %08x", get_u32(&data_[w]));
        out += buf;
      } else {
        out += "         ";
      }
    }
    out += " '";
    for (size_t i = line; i < end; ++i) {
      uint8_t c = data_[i];
      out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.');
    }
    out += "'\n";
  }
  if (!objects_.empty()) {
    out += "  objects:";
    for (uint32_t off : objects_) {
      std::snprintf(buf, sizeof(buf), " 0x%08x", off);
      out += buf;
    }
    out += "\n";
  }
  out += ")";
  return out;
}

TextOutput &operator<<(TextOutput &out, const Parcel &p) {
  out.print(p.toText());
  return out;
}

}  // namespace binder
