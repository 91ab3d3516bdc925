// Text output streams: line-buffered writers for standard output and standard error,
// and a string buffer for tests.
#pragma once
#include <string>
#include <string_view>
#include <type_traits>

namespace binder {

class TextOutput {
 public:
  virtual ~TextOutput() = default;
  virtual void print(std::string_view text) = 0;
  virtual void flush() {}

  TextOutput &operator<<(std::string_view s) {
    print(s);
    return *this;
  }
  TextOutput &operator<<(const char *s) { return *this << std::string_view(s ? s : "(null)"); }
  TextOutput &operator<<(const std::string &s) { return *this << std::string_view(s); }
  TextOutput &operator<<(char c) { return *this << std::string_view(&c, 1); }
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, bool>)
  TextOutput &operator<<(T v) {
    return *this << std::to_string(v);
  }
};

// Writes to a file descriptor: each completed line with one write(2), the rest on flush().
class FdTextOutput : public TextOutput {
 public:
  explicit FdTextOutput(int fd) : fd_(fd) {}
  ~FdTextOutput() override { flush(); }
  void print(std::string_view text) override;
  void flush() override;

 private:
  void write_all(std::string_view text);
  int fd_;
  std::string pending_;
};

// Collects everything in a string.
class BufferTextOutput : public TextOutput {
 public:
  void print(std::string_view text) override { text_.append(text); }
  const std::string &str() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

TextOutput &aout();  // standard output
TextOutput &aerr();  // standard error

}  // namespace binder
