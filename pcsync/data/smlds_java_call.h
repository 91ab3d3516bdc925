// One request to the Java-side data service in the adapters' wrapper pattern: the text
// "%03d<arguments>\r\n\n", the exchange, then the status and value lines of the reply.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>

#include "android_javatqs.h"

class JavaCall {
 public:
  JavaCall(int code, const std::string &arguments, const void *data = nullptr, size_t length = 0);
  ~JavaCall();
  JavaCall(const JavaCall &) = delete;
  JavaCall &operator=(const JavaCall &) = delete;

  int rc() const { return rc_; }  // the exchange's result (0, or negative)
  bool exchanged() const { return rc_ == 0; }
  // First character of line 0, or 0 when there is no line 0.
  char status() const;
  bool ok() const { return exchanged() && status() == '0'; }
  int count() const { return rc_ == 0 ? result_->count : 0; }
  // Entry k, or nullptr when the reply has fewer entries.
  const char *line(int k) const;
  int32_t length(int k) const;
  // Entry k read as a decimal number (leading blanks and a sign skipped); false when
  // the entry is missing.
  bool number(int k, int64_t *out) const;
  // Takes entry k over (the caller frees it); nullptr when missing.
  char *take(int k);

 private:
  JavaResult *result_ = nullptr;
  int rc_ = -1;
};

// The low byte of an exchange's negative code (252 to 255), as the status-byte results
// pass it on.
inline uint8_t smlds_low_byte(int rc) { return static_cast<uint8_t>(rc & 0xFF); }

// Ids of a "12,7,40," list: at each ',' the token (at most 19 characters kept) becomes
// the next id, within capacity; text after the last ',' is ignored. The ids stored.
uint32_t smlds_parse_id_list(const char *text, uint32_t *ids, uint32_t capacity);
