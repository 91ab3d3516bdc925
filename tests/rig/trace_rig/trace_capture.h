// The one capture sink of the decoder tests: collects decoder output in place of the log
// while it lives. Lines are kept as written; a hex dump is kept as one line.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "trace_disp.h"

class TraceCapture {
 public:
  // How a hex dump is kept: "<dump TITLE> xx xx" (tagged) or "DUMP TITLE xx xx" (plain).
  enum class Dumps { kTagged, kPlain };
  explicit TraceCapture(Dumps dumps = Dumps::kTagged)
      : dumps_(dumps), sink_{&TraceCapture::on_line, &TraceCapture::on_dump, this} {
    prev_ = trace_disp_set_sink(&sink_);
  }
  ~TraceCapture() { trace_disp_set_sink(prev_); }
  TraceCapture(const TraceCapture &) = delete;
  TraceCapture &operator=(const TraceCapture &) = delete;

  // Every line so far. Written under a lock by whichever thread traces; read it once the
  // traced work is done (threads joined).
  std::vector<std::string> lines;
  // Each line followed by "\n".
  std::string text() const {
    std::lock_guard<std::mutex> g(mu_);
    std::string s;
    for (const auto &l : lines) s += l + "\n";
    return s;
  }
  std::string all() const { return text(); }
  void clear() {
    std::lock_guard<std::mutex> g(mu_);
    lines.clear();
  }

 private:
  static void on_line(void *ctx, const char *text) {
    auto *self = static_cast<TraceCapture *>(ctx);
    std::lock_guard<std::mutex> g(self->mu_);
    self->lines.emplace_back(text);
  }
  static void on_dump(void *ctx, const uint8_t *p, const char *title, int len) {
    auto *self = static_cast<TraceCapture *>(ctx);
    std::string s = self->dumps_ == Dumps::kTagged ? "<dump " : "DUMP ";
    s += title ? title : "";
    if (self->dumps_ == Dumps::kTagged) s += ">";
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < len; ++i) {
      s += ' ';
      s += kDigits[p[i] >> 4];
      s += kDigits[p[i] & 0x0F];
    }
    std::lock_guard<std::mutex> g(self->mu_);
    self->lines.push_back(s);
  }

  Dumps dumps_;
  mutable std::mutex mu_;
  TraceDispSink sink_;
  const TraceDispSink *prev_;
};

// "%40s : %s": the expected text of a field line.
std::string trace_field(const std::string &label, const std::string &value);
// A continuation line: 43-column prefix and the text.
std::string trace_cont(const std::string &text);
// Hex of bytes, "xx " each (the form of a captured dump after its title).
std::string trace_hex(const std::vector<uint8_t> &bytes);
