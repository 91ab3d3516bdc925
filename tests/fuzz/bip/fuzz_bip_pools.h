// GKI up once, and every input gives back each pool buffer it took (the leak checker does
// not see the pools).
#pragma once
#include "gki.h"

namespace bipfuzz {

inline UINT16 *pools_at_start() {
  static UINT16 free_at_start[GKI_NUM_FIXED_BUF_POOLS];
  static bool up = false;
  if (!up) {
    GKI_init();
    for (UINT8 i = 0; i < GKI_NUM_FIXED_BUF_POOLS; i++) {
      if (void *b = GKI_getpoolbuf(i)) GKI_freebuf(b);
      free_at_start[i] = GKI_poolfreecount(i);
    }
    up = true;
  }
  return free_at_start;
}

struct PoolCheck {
  UINT16 *at = pools_at_start();
  ~PoolCheck() {
    for (UINT8 i = 0; i < GKI_NUM_FIXED_BUF_POOLS; i++)
      if (GKI_poolfreecount(i) != at[i]) __builtin_trap();
  }
};

}  // namespace bipfuzz
