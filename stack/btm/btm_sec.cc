// interim: the security manager is not built yet; its link events are dropped.
#include "btm_int.h"
#include "btu_ext.h"

void btm_sec_connected(UINT8 *, UINT16, UINT8, UINT8) {}
void btm_sec_conn_req(UINT8 *, UINT8 *) {}
void btm_sec_disconnected(UINT16, UINT8) {}
void btm_sec_auth_complete(UINT16, UINT8) {}
void btm_sec_rmt_name_request_complete(UINT8 *, UINT8 *, UINT8) {}
void btm_sec_encrypt_change(UINT16, UINT8, UINT8) {}
void btm_sec_mkey_comp_event(UINT16, UINT8, UINT8) {}
void btm_sec_pin_code_request(UINT8 *) {}
void btm_sec_link_key_request(UINT8 *) {}
void btm_sec_link_key_notification(UINT8 *, UINT8 *, UINT8) {}
void btm_sec_update_clock_offset(UINT16, UINT16) {}
void btm_create_conn_cancel_complete(UINT8 *) {}
void btm_io_capabilities_req(UINT8 *) {}
void btm_io_capabilities_rsp(UINT8 *) {}
void btm_proc_sp_req_evt(UINT8, UINT8 *) {}
void btm_simple_pair_complete(UINT8 *) {}
void btm_keypress_notif_evt(UINT8 *) {}
void btm_sec_rmt_host_support_feat_evt(UINT8 *) {}
void btm_sec_init(UINT8) {}
void btm_sec_dev_reset(void) {}
void btm_sec_reset_states(void) {}
void BTM_SetPinType(UINT8, const UINT8 *, UINT8) {}
