#include "btu_int.h"

#include "bt_trace.h"

// Cleared at boot; the BTU trace level and the ACL packet size start at their defaults.
tBTU_CB btu_cb = [] {
  tBTU_CB cb{};
  cb.trace_level = BT_TRACE_LEVEL_WARNING;
  cb.acl_pkt_size = BTU_DEFAULT_ACL_PKT_SIZE;
  return cb;
}();

uint8_t BTU_SetTraceLevel(uint8_t level) {
  if (level != BT_TRACE_LEVEL_READ) btu_cb.trace_level = level;
  return btu_cb.trace_level;
}
