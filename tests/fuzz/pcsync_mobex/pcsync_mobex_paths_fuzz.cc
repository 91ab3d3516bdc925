// The two-path body text of the file and folder copy, move and rename commands: the input
// is the body (an embedded NUL ends the text, as it does for the handlers). The split is
// checked against a plain re-reading of the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mobex_fs.h"

namespace {

std::string unquoted(const std::string &half) {
  if (half.empty() || half[0] != '"') return half;
  size_t close = half.find('"', 1);
  return half.substr(1, close == std::string::npos ? std::string::npos : close - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char> work(data, data + size);
  work.push_back('\0');
  const std::string text(work.data());
  const std::vector<char> before = work;
  char *first = nullptr, *second = nullptr;
  bool split = smldsMObexSplitPaths(work.data(), &first, &second);
  size_t comma = text.find(',');
  if (split != (comma != std::string::npos)) std::abort();
  if (!split) {
    if (work != before || first != nullptr || second != nullptr) std::abort();
    return 0;
  }
  char *begin = work.data(), *end = work.data() + work.size();
  if (first < begin || first >= end || second < begin || second >= end) std::abort();
  if (second <= first) std::abort();
  // Both paths point into the text, in place: the first at its start (past a quote), the
  // second just past the comma (past a quote).
  if (first != begin + (text[0] == '"' ? 1 : 0)) std::abort();
  if (second != begin + comma + 1 + (text[comma + 1] == '"' ? 1 : 0)) std::abort();
  if (unquoted(text.substr(0, comma)) != first) std::abort();
  if (unquoted(text.substr(comma + 1)) != second) std::abort();
  return 0;
}
