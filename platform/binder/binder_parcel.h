// A parcel: the flat, little-endian, 4-byte aligned data of one Binder transaction,
// with a table of the offsets of the object records it carries.
//
//   int32      4 bytes, little endian
//   String16   int32 unit count (-1 for a null string), the UTF-16LE units, one 0 unit,
//              zero padding to a multiple of 4
//   token      int32 0, then the interface descriptor as a String16
//   object     a 16-byte record {u32 kind, u32 flags, u64 handle}; its offset goes into
//              the object table. Only the null binder (kind 0, flags 0, handle 0) exists
//              here, since the stand-in transport carries no live objects.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "binder_status.h"
#include "binder_string16.h"

namespace binder {

class IBinder;
class TextOutput;

inline constexpr size_t kParcelObjectSize = 16;
inline constexpr uint32_t kParcelObjectNull = 0;
// Largest parcel the stand-in builds or accepts.
inline constexpr size_t kParcelMaxSize = 1u << 20;

class Parcel {
 public:
  const uint8_t *data() const { return data_.data(); }
  size_t dataSize() const { return data_.size(); }
  const std::vector<uint32_t> &objects() const { return objects_; }
  size_t dataPosition() const { return pos_; }
  void setDataPosition(size_t pos) const { pos_ = pos; }

  // Replaces the content; refuses (BAD_VALUE, parcel left empty) a size that is not a
  // multiple of 4 or too large, and an object table that is not valid for the data.
  status_t setData(const uint8_t *data, size_t size, const uint32_t *objects, size_t count);
  void freeData();

  status_t writeInt32(int32_t v);
  status_t writeString16(const String16 &s);
  status_t writeNullString16();
  status_t writeInterfaceToken(const String16 &descriptor);
  // Only a null binder can be written; a live one gives INVALID_OPERATION.
  status_t writeStrongBinder(const std::shared_ptr<IBinder> &binder);

  status_t readInt32(int32_t *v) const;
  int32_t readInt32() const;  // 0 when no int32 is left
  // Reads a String16; *is_null tells a null string from an empty one.
  status_t readString16(String16 *s, bool *is_null = nullptr) const;
  String16 readString16() const;  // empty on a null or malformed string

  // The text form: "Parcel(empty)" or "Parcel(" + one line per 16 bytes
  // ("  0xOOOOOOOO: " four 32-bit words as hex values, a text column) + an "  objects:"
  // line when there are objects + ")". No trailing newline.
  std::string toText() const;

 private:
  status_t grow(size_t n);

  std::vector<uint8_t> data_;
  std::vector<uint32_t> objects_;
  mutable size_t pos_ = 0;
};

// True when every offset is 4-aligned, a whole record fits the data, and the records
// are in ascending order without overlap.
bool parcel_objects_valid(size_t data_size, const uint32_t *objects, size_t count);

TextOutput &operator<<(TextOutput &out, const Parcel &p);

}  // namespace binder
