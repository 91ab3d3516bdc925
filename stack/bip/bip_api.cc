// The imaging layer's entry points that do not need a role.
#include <cstring>

#include "bip_int.h"

void BIP_Init(void) {
  memset(&bip_cb, 0, sizeof bip_cb);
  bip_cb.trace_level = BT_TRACE_LEVEL_WARNING;
}
