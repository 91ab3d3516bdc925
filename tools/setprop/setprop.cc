// setprop NAME VALUE: sets a property of the stand-in store.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform_path.h"
#include "properties.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: setprop NAME VALUE\n");
    return 2;
  }
  // The argument count is checked first, so a usage error does not depend on the platform root.
  if (!platform_root_required("setprop")) return 2;
  // The limit includes the terminating NUL, so a length equal to PROPERTY_KEY_MAX is already too
  // long.
  if (std::strlen(argv[1]) >= static_cast<size_t>(PROPERTY_KEY_MAX)) {
    std::fprintf(stderr, "setprop: name too long (at most %d characters): %s\n",
                 PROPERTY_KEY_MAX - 1, argv[1]);
    return 1;
  }
  // An overlong value is refused, not cut, and the message leaves it out.
  if (std::strlen(argv[2]) >= static_cast<size_t>(PROPERTY_VALUE_MAX)) {
    std::fprintf(stderr, "setprop: value too long (at most %d characters)\n",
                 PROPERTY_VALUE_MAX - 1);
    return 1;
  }
  if (property_set(argv[1], argv[2]) != 0) {
    std::fprintf(stderr, "setprop: failed to set property %s\n", argv[1]);
    return 1;
  }
  return 0;
}
