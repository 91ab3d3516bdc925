/*
 * Writes text to a descriptor in whole lines: print() gathers it in pending_ and passes on
 * everything up to the last newline, while an unfinished line waits for more text or for flush().
 */
#include "binder_text_output.h"

#include <cerrno>
#include <unistd.h>

namespace binder {

void FdTextOutput::print(std::string_view text) {
  pending_.append(text);
  size_t nl = pending_.rfind('\n');
  if (nl == std::string::npos) return;
  write_all(std::string_view(pending_).substr(0, nl + 1));
  pending_.erase(0, nl + 1);
}

void FdTextOutput::flush() {
  if (pending_.empty()) return;
  write_all(pending_);
  pending_.clear();
}

void FdTextOutput::write_all(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to write to
    // After a short write the loop goes on with the rest.
    text.remove_prefix(static_cast<size_t>(n));
  }
}

TextOutput &aout() {
  static FdTextOutput out(STDOUT_FILENO);
  return out;
}

TextOutput &aerr() {
  static FdTextOutput err(STDERR_FILENO);
  return err;
}

}  // namespace binder
