// interim: btapp_op_vcard_build_default, btapp_op_vcard_store_default answer failure until the vCard store is wired into btapp_op_ops.
#include "bt_trace.h"
#include "btapp_op.h"

UINT8 btapp_op_vcard_build_default(const char *p_ref, const char *) {
  LogMsg(TRACE_LAYER_NONE | TRACE_ORG_APPL | TRACE_TYPE_WARNING, "btapp interim: vCard store: no card built for %s", p_ref);
  return 0;
}

void btapp_op_vcard_store_default(const char *p_path, UINT8, tBTAPP_OP_STORE_RESULT *p_out) {
  LogMsg(TRACE_LAYER_NONE | TRACE_ORG_APPL | TRACE_TYPE_WARNING, "btapp interim: vCard store: %s not stored", p_path);
  *p_out = tBTAPP_OP_STORE_RESULT{};
}
