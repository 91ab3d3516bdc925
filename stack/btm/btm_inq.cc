// interim: inquiry, event filter and remote-name handling of the device manager are not built yet; the events are dropped.
#include "btm_int.h"
#include "btu_ext.h"

void btm_process_inq_complete(UINT8) {}
void btm_process_inq_results(UINT8 *, UINT8) {}
void btm_event_filter_complete(UINT8 *) {}
void btm_read_linq_tx_power_complete(UINT8 *) {}
void btm_process_remote_name(UINT8 *, UINT8 *, UINT16, UINT8) {}
void btm_inq_rmt_name_failed(void) {}
void btm_inq_db_init(void) {}
void btm_inq_db_reset(void) {}
void btm_inq_scan_defaults(void) {}
tBTM_STATUS BTM_SetInquiryMode(UINT8) { return BTM_MODE_UNSUPPORTED; }
tBTM_STATUS BTM_SetPageScanType(UINT16) { return BTM_MODE_UNSUPPORTED; }
tBTM_STATUS BTM_SetInquiryScanType(UINT16) { return BTM_MODE_UNSUPPORTED; }
tBTM_STATUS BTM_SetConnectability(UINT16, UINT16, UINT16) { return BTM_MODE_UNSUPPORTED; }
tBTM_STATUS BTM_SetDiscoverability(UINT16, UINT16, UINT16) { return BTM_MODE_UNSUPPORTED; }
