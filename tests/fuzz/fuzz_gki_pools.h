// The GKI kernel started once for a fuzz target, and the pools' free counts, so that a run
// can show it gave back every buffer it took.
#pragma once
#include <vector>

#include "gki.h"

namespace fuzzgki {

inline void init_once() {
  static const bool done = [] {
    GKI_init();
    return true;
  }();
  (void)done;
}

inline std::vector<uint16_t> pool_counts() {
  std::vector<uint16_t> v;
  for (UINT8 i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; ++i) v.push_back(GKI_poolfreecount(i));
  return v;
}

}  // namespace fuzzgki
