// interim: SCO and eSCO links are not built yet: no link exists, received SCO data is freed.
#include "btm_int.h"
#include "btu_ext.h"

void btm_route_sco_data(BT_HDR *p_msg) { GKI_freebuf(p_msg); }
BOOLEAN btm_is_sco_active(UINT16) { return FALSE; }
void btm_sco_connected(UINT8, UINT8 *, UINT16, tBTM_ESCO_DATA *) {}
void btm_sco_conn_req(UINT8 *, UINT8 *, UINT8) {}
BOOLEAN btm_sco_removed(UINT16, UINT8) { return FALSE; }
void btm_sco_chk_pend_unpark(UINT8, UINT16) {}
void btm_esco_proc_conn_chg(UINT8, UINT16, UINT8, UINT8, UINT16, UINT16) {}
void btm_sco_init(void) {}
// No SCO link exists yet: none is up towards any peer, nothing waits for a role switch.
BOOLEAN btm_is_sco_active_by_bdaddr(const BD_ADDR) { return FALSE; }
BOOLEAN btm_sco_any_active(void) { return FALSE; }
void btm_sco_chk_pend_rolechange(UINT16) {}
void btm_sco_acl_removed(const BD_ADDR) {}
void btm_remove_sco_links(const BD_ADDR) {}
// No SCO link exists yet, so none is counted.
UINT8 BTM_GetNumScoLinks(void) { return 0; }
