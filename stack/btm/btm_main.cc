// The device manager's control block and its start-up.
#include <cstring>

#include "bt_trace.h"
#include "btm_int.h"
#include "btu_ext.h"


void btm_init(void) {
  std::memset(&btm_cb, 0, sizeof(btm_cb));
  btm_cb.trace_level = BT_TRACE_LEVEL_WARNING;
  btm_inq_db_init();
  btm_acl_init();
  btm_sec_init(BTM_SEC_MODE_SP);
  btm_sco_init();
  btm_dev_init();
}
