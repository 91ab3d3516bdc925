// The two-path body text of the file and folder copy, move and rename commands.
#include <cstring>

#include "mobex_fs.h"

namespace {

// A leading quote is dropped and the path ends at the next quote.
char *unquote(char *path) {
  if (*path != '"') return path;
  ++path;
  if (char *close = std::strchr(path, '"')) *close = '\0';
  return path;
}

}  // namespace

bool smldsMObexSplitPaths(char *text, char **first, char **second) {
  if (text == nullptr) return false;
  char *comma = std::strchr(text, ',');
  if (comma == nullptr) return false;
  *comma = '\0';
  *first = unquote(text);
  *second = unquote(comma + 1);
  return true;
}
