// getprop NAME [DEFAULT]: prints a property of the stand-in store, or lists them all.
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

#include "platform_path.h"
#include "properties.h"

void usage(FILE *out) {
  std::fprintf(out,
               "usage: getprop [NAME [DEFAULT]]\n"
               "  prints the property NAME (DEFAULT, or an empty line, when it is not set), or every\n"
               "  property as [NAME]: [VALUE]; the store is the platform tree's, $PLATFORM_ROOT\n");
}

int main(int argc, char **argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    usage(stdout);
    return 0;
  }
  if (argc > 3) {
    usage(stderr);
    return 2;
  }
  // Help and the argument count are handled before this check, so neither depends on a platform
  // root.
  if (!platform_root_required("getprop")) return 2;
  char value[PROPERTY_VALUE_MAX];
  if (argc >= 2) {
    // The limit includes the terminating NUL, so the longest accepted name has PROPERTY_KEY_MAX -
    // 1 characters.
    if (std::strlen(argv[1]) >= static_cast<size_t>(PROPERTY_KEY_MAX)) {
      std::fprintf(stderr, "getprop: name too long (at most %d characters): %s\n",
                   PROPERTY_KEY_MAX - 1, argv[1]);
      return 1;
    }
    property_get(argv[1], value, argc == 3 ? argv[2] : "");
    std::printf("%s\n", value);
    return 0;
  }
  std::vector<std::string> names;
  // If the directory cannot be opened, the list stays empty and the tool prints nothing and
  // returns 0.
  if (DIR *d = opendir(property_dir())) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      // The ".tmp." test matches anywhere in the entry name, so an entry such as a.tmp.b is left
      // out of the list.
      if (n == "." || n == ".." || n.find(".tmp.") != std::string::npos) continue;
      names.push_back(n);
    }
    closedir(d);
  }
  // readdir promises no order, so sorting keeps the output the same from run to run.
  std::sort(names.begin(), names.end());
  for (const auto &n : names) {
    property_get(n.c_str(), value, "");
    std::printf("[%s]: [%s]\n", n.c_str(), value);
  }
  return 0;
}
