// 16-bit strings: a sequence of UTF-16 code units, made from 8-bit (UTF-8) text.
#pragma once
#include <string>
#include <string_view>

namespace binder {

class String16 {
 public:
  String16() = default;
  // Decodes UTF-8; a byte that does not start a valid sequence becomes U+FFFD.
  explicit String16(std::string_view text);
  explicit String16(const char *text) : String16(std::string_view(text ? text : "")) {}
  explicit String16(std::u16string units) : units_(std::move(units)) {}

  const std::u16string &units() const { return units_; }
  const char16_t *data() const { return units_.data(); }
  size_t size() const { return units_.size(); }
  bool empty() const { return units_.empty(); }

  // UTF-8 form; an unpaired surrogate becomes U+FFFD.
  std::string toUtf8() const;

  friend bool operator==(const String16 &a, const String16 &b) { return a.units_ == b.units_; }

 private:
  std::u16string units_;
};

}  // namespace binder
