/*
 * Sends one request to the Java side and keeps its reply for the lifetime of the object. The
 * constructor does the whole exchange; status(), length(), number() and take() go through line(),
 * which checks rc_ and the index. Pointers from line() end with the object, unless take() has
 * handed the entry over.
 */
#include "smlds_java_call.h"

#include <cctype>
#include <cstdio>
#include <cstring>

JavaCall::JavaCall(int code, const std::string &arguments, const void *data, size_t length) {
  result_ = static_cast<JavaResult *>(std::calloc(1, sizeof(JavaResult)));
  // rc_ keeps its initial -1 here, so the accessors treat a failed allocation like a failed
  // exchange.
  if (result_ == nullptr) return;
  char head[8];
  std::snprintf(head, sizeof(head), "%03d", code);
  std::string request = head + arguments + "\r\n\n";
  rc_ = android_javatqs_exchange()(code, request.c_str(), data, length, result_);
}

JavaCall::~JavaCall() {
  if (result_ == nullptr) return;
  if (rc_ == 0) android_javatqs_free_result(result_);
  std::free(result_);
}

char JavaCall::status() const {
  const char *l = line(0);
  return l ? l[0] : 0;
}

const char *JavaCall::line(int k) const {
  if (rc_ != 0 || k < 0 || k >= result_->count || k >= JAVACALL_RESULT_MAX) return nullptr;
  return result_->lines[k];
}

int32_t JavaCall::length(int k) const { return line(k) ? result_->lengths[k] : 0; }

bool JavaCall::number(int k, int64_t *out) const {
  const char *l = line(k);
  if (l == nullptr) return false;
  while (*l == ' ' || *l == '\t') ++l;
  bool negative = false;
  while (*l == '+' || *l == '-') negative = *l++ == '-' ? !negative : negative;
  int64_t v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*l)); ++l) {
    v = v * 10 + (*l - '0');
    // Stopping once v has passed 2^40 keeps the next multiplication by ten from overflowing.
    if (v > (int64_t{1} << 40)) break;  // far beyond any count or id
  }
  *out = negative ? -v : v;
  return true;
}

char *JavaCall::take(int k) {
  if (line(k) == nullptr) return nullptr;
  char *l = result_->lines[k];
  // The emptied slot keeps the destructor's release from reaching the caller's string.
  result_->lines[k] = nullptr;
  return l;
}

uint32_t smlds_parse_id_list(const char *text, uint32_t *ids, uint32_t capacity) {
  if (text == nullptr) return 0;
  char token[20];
  size_t n = 0;
  uint32_t stored = 0;
  for (const char *p = text; *p; ++p) {
    if (*p != ',') {
      if (n < sizeof(token) - 1) token[n++] = *p;
      continue;
    }
    token[n] = '\0';
    n = 0;
    if (ids == nullptr || stored >= capacity) continue;
    // An empty token, as between the commas of ",,", is stored as 0.
    ids[stored++] = static_cast<uint32_t>(std::strtoul(token, nullptr, 10));
  }
  return stored;
}
