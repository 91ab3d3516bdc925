// Calling the m-obex dispatchers as the OBEX adapter does, over the in-process data
// service, and reading their answers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mobex_fake_service.h"
#include "mxc_bytebuffer.h"

namespace mobextest {

using Bytes = std::vector<uint8_t>;

struct Answer {
  int rc = 0;
  Bytes body, params;
  uint32_t total = 0;
  // The u16 status at the end of the out parameters, or -1 when there is none.
  int status() const {
    if (params.size() < 2) return -1;
    return params[params.size() - 2] << 8 | params.back();
  }
  std::string params_text() const { return std::string(params.begin(), params.end()); }
  std::string body_text() const { return std::string(body.begin(), body.end()); }
  uint32_t u32(size_t at) const {
    return at + 4 <= body.size() ? static_cast<uint32_t>(body[at]) << 24 | body[at + 1] << 16 |
                                       body[at + 2] << 8 | body[at + 3]
                                 : 0xDEADBEEF;
  }
  uint16_t u16(size_t at) const {
    return at + 2 <= body.size() ? static_cast<uint16_t>(body[at] << 8 | body[at + 1]) : 0xDEAD;
  }
};

// Field builders.
struct Fields {
  Bytes b;
  Fields &u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Fields &u16(uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Fields &u32(uint32_t v) {
    u16(static_cast<uint16_t>(v >> 16));
    return u16(static_cast<uint16_t>(v));
  }
  Fields &text(const std::string &s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Fields &bytes_of(const Fields &f) {
    b.insert(b.end(), f.b.begin(), f.b.end());
    return *this;
  }
  operator Bytes() const { return b; }
};

Answer put(const char *type, const Bytes &params = {}, const Bytes &body = {},
           const char *name = nullptr, int final_flag = 3);
Answer get(const char *type, const Bytes &params = {}, const Bytes &body = {},
           const char *name = nullptr);

// The records of a listing body: (id, text).
std::vector<std::pair<uint32_t, std::string>> records(const Bytes &body);

std::string vcard(const std::string &name);

}  // namespace mobextest
