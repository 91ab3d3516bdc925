// interim: the device manager's reset sequence, vendor commands and local-configuration completions are not built yet: no reset runs, no vendor command is sent (status 3), completions are dropped.
#include "btu_ext.h"

UINT8 btm_dev_reset_state(void) { return 0xFF; }  // no reset sequence runs
void btm_report_device_status(tBTM_DEV_STATUS) {}
void btm_dev_timeout(tGKI_TIMER_ENTRY *) {}
void btm_reset_complete(void) {}
void btm_read_stored_link_key_complete(UINT8 *) {}
void btm_write_stored_link_key_complete(UINT8 *) {}
void btm_delete_stored_link_key_complete(UINT8 *) {}
void btm_read_local_name_complete(UINT8 *, UINT16) {}
void btm_read_local_version_complete(UINT8 *, UINT16) {}
void btm_read_local_features_complete(UINT8 *, UINT16) {}
void btm_read_hci_buf_size_complete(UINT8 *, UINT16) {}
void btm_read_local_addr_complete(UINT8 *, UINT16) {}
void btm_vsc_complete(UINT8 *, UINT16, UINT16, tBTM_VSC_CMPL_CB *) {}
void btm_vendor_specific_evt(UINT8 *, UINT8) {}
void btm_return_link_keys_evt(UINT8 *) {}
BOOLEAN BTM_IsDeviceUp(void) { return FALSE; }
tBTM_STATUS BTM_DeviceReset(tBTM_CMPL_CB *) { return BTM_NO_RESOURCES; }
tBTM_STATUS BTM_VendorSpecificCommand(UINT16, UINT8, UINT8 *, tBTM_VSC_CMPL_CB *) {
  return BTM_NO_RESOURCES;  // "no resources, not sent"
}
