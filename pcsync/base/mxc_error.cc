/*
 * Turns an error code into one log line with the name of its range and the hexadecimal offset in
 * it, so 0x1012 is logged as Common = 12.
 */
#include "mxc_error.h"

#include <cstdio>

#include "mxc_log.h"

void mxcErrorLog(MXC_ERROR code) {
  if (code == 0) return;
  char text[50];
  if (code < 0x1000) {
    std::snprintf(text, sizeof(text), "[Syncml] ERROR : %x\n", static_cast<unsigned>(code));
  } else {
    struct Range { MXC_ERROR base; const char *name; };
    static constexpr Range kRanges[] = {
        {0x5000, "DRM"}, {0x4000, "FOTA"}, {0x3000, "DM"}, {0x2000, "DS"}, {0x1000, "Common"}};
    for (const Range &r : kRanges) {
      // The DRM range has no upper bound, so codes from 0x6000 up are also reported under it.
      if (code >= r.base && (r.base == 0x5000 || code < r.base + 0x1000)) {
        std::snprintf(text, sizeof(text), "[Syncml] ERROR : %s = %x\n", r.name,
                      static_cast<unsigned>((code & 0xFFFF) - r.base));
        break;
      }
    }
  }
  mxcLogPrint(text);
}
