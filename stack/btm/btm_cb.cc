// The device manager's control block, on its own so that reading BTM's trace level
// needs nothing else of the layer. Its trace level reads 2 before btm_init runs too.
#include "bt_trace.h"
#include "btm_int.h"

namespace {
tBTM_CB initial_cb() {
  tBTM_CB cb{};
  cb.trace_level = BT_TRACE_LEVEL_WARNING;
  return cb;
}
}  // namespace

tBTM_CB btm_cb = initial_cb();
