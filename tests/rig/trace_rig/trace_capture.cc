#include "trace_capture.h"

#include "kit_hex.h"

#include <cstdio>

TraceCapture::TraceCapture() : sink_{&TraceCapture::on_line, &TraceCapture::on_dump, this} {
  prev_ = trace_disp_set_sink(&sink_);
}

TraceCapture::~TraceCapture() { trace_disp_set_sink(prev_); }

std::vector<std::string> TraceCapture::lines() const {
  std::lock_guard<std::mutex> g(mu_);
  return lines_;
}

std::string TraceCapture::text() const {
  std::lock_guard<std::mutex> g(mu_);
  std::string s;
  for (const auto &l : lines_) {
    s += l;
    s += '\n';
  }
  return s;
}

void TraceCapture::clear() {
  std::lock_guard<std::mutex> g(mu_);
  lines_.clear();
}

void TraceCapture::on_line(void *ctx, const char *text) {
  auto *self = static_cast<TraceCapture *>(ctx);
  std::lock_guard<std::mutex> g(self->mu_);
  self->lines_.emplace_back(text);
}

void TraceCapture::on_dump(void *ctx, const uint8_t *p, const char *title, int len) {
  auto *self = static_cast<TraceCapture *>(ctx);
  std::string s = "<dump ";
  s += title ? title : "";
  s += ">";
  char b[4];
  for (int i = 0; i < len; ++i) {
    std::snprintf(b, sizeof(b), " %02x", p[i]);
    s += b;
  }
  std::lock_guard<std::mutex> g(self->mu_);
  self->lines_.push_back(s);
}

std::string trace_field(const std::string &label, const std::string &value) {
  char buf[2048];
  std::snprintf(buf, sizeof(buf), "%40s : %s", label.c_str(), value.c_str());
  return buf;
}

std::string trace_cont(const std::string &text) { return std::string(41, ' ') + ": " + text; }

// Lower case, each byte followed by a blank, as the decoders print raw bytes.
std::string trace_hex(const std::vector<uint8_t> &bytes) {
  return bytes.empty() ? std::string() : kit::hex(bytes, " ", false) + " ";
}
