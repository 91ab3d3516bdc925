// Collects decoder output in place of the log while it lives. Lines are kept as
// written; a hex dump is kept as one line "<dump TITLE> xx xx ...".
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "trace_disp.h"

class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();
  TraceCapture(const TraceCapture &) = delete;
  TraceCapture &operator=(const TraceCapture &) = delete;

  std::vector<std::string> lines() const;
  // All lines joined with "\n".
  std::string text() const;
  void clear();

 private:
  static void on_line(void *ctx, const char *text);
  static void on_dump(void *ctx, const uint8_t *p, const char *title, int len);

  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  TraceDispSink sink_;
  const TraceDispSink *prev_;
};

// "%40s : %s": the expected text of a field line.
std::string trace_field(const std::string &label, const std::string &value);
// A continuation line: 43-column prefix and the text.
std::string trace_cont(const std::string &text);
// Hex of bytes, "xx " each (the form of a captured dump after its title).
std::string trace_hex(const std::vector<uint8_t> &bytes);
