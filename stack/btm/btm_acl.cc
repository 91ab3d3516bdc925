// interim: ACL link management is not built yet: no link exists, its completions and events are dropped, and a page goes straight to the command queue.
#include "btu.h"
#include "btm_int.h"
#include "btu_ext.h"
#include "zor_tasks.h"

UINT16 BTM_GetNumAclLinks(void) { return 0; }
void btm_read_link_policy_complete(UINT8 *) {}
void btm_read_link_quality_complete(UINT8 *) {}
void btm_read_rssi_complete(UINT8 *) {}
void btm_acl_timeout(tGKI_TIMER_ENTRY *) {}
void btm_acl_link_key_change(UINT16, UINT8) {}
void btm_acl_encrypt_change(UINT16, UINT8, UINT8) {}
void btm_acl_role_changed(UINT8, UINT8 *, UINT8) {}
void btm_qos_setup_complete(UINT8, UINT16, FLOW_SPEC *) {}
void btm_read_remote_features_complete(UINT8 *) {}
void btm_read_remote_version_complete(UINT8 *) {}
void btm_read_remote_ext_features_complete(UINT8 *) {}
void btm_process_clk_off_comp_evt(UINT16, UINT16) {}
void btm_proc_lsto_evt(UINT16, UINT16) {}
// No page is ever in progress without the link manager: send it at once.
void btm_acl_paging(BT_HDR *p, UINT8 *) { btu_hcif_send_cmd(LOCAL_BR_EDR_CONTROLLER_ID, p); }
void btm_acl_init(void) {}
void btm_acl_device_down(void) {}
