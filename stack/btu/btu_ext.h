// What the BTU task and its HCI interface call in the layers above it: the device
// manager's and L2CAP's event and completion handlers, the other layers' start-up,
// message and time-out entries, and the application layer's system manager. Addresses
// and link keys arrive in stack order (most significant byte first).
#pragma once
#include "bt_types.h"
#include "bta_sys_api.h"
#include "btm_api.h"
#include "gki.h"
#include "l2c_api.h"
#include "sdp_api.h"

// ---- Start-up
void ZOR_InitStack(void);

// ---- Data paths (each takes the buffer)
void l2c_rcv_acl_data(BT_HDR *p_msg);
void btm_route_sco_data(BT_HDR *p_msg);
void l2c_link_segments_xmitted(BT_HDR *p_msg);

// ---- Messages of other layers (the BTU task frees the buffer afterwards)
void obx_cl_proc_evt(void *p_evt);
void obx_sr_proc_evt(void *p_evt);
void sap_proc_btu_event(BT_HDR *p_msg);
void bpp_pr_proc_event(BT_HDR *p_msg);
void bpp_snd_proc_event(BT_HDR *p_msg);
void bip_proc_btu_event(BT_HDR *p_msg);

// ---- Time-outs (each gets the expired entry, already out of its list)
struct tCONN_CB;
void btm_dev_timeout(tGKI_TIMER_ENTRY *p_tle);
void l2c_process_timeout(tGKI_TIMER_ENTRY *p_tle);
void sdp_conn_timeout(tCONN_CB *p_ccb);
void btm_discovery_timeout(void);
void btm_acl_timeout(tGKI_TIMER_ENTRY *p_tle);
void btm_inq_rmt_name_failed(void);
void rfcomm_process_timeout(tGKI_TIMER_ENTRY *p_tle);
void bnep_process_timeout(tGKI_TIMER_ENTRY *p_tle);
void obx_cl_timeout(tGKI_TIMER_ENTRY *p_tle);
void obx_sr_timeout(tGKI_TIMER_ENTRY *p_tle);
void avdt_process_timeout(tGKI_TIMER_ENTRY *p_tle);
void hidh_proc_repage_timeout(tGKI_TIMER_ENTRY *p_tle);
void sap_process_timeout(void);
void hcilp_do_allow_dev_sleep(void);

// ---- Device manager: reset state and device status
// The reset-sequence state; 0 while an HCI Reset is outstanding or the platform's
// post-reset work runs.
constexpr UINT8 BTM_DEV_STATE_WAIT_RESET_CMPLT = 0;
UINT8 btm_dev_reset_state(void);
void btm_report_device_status(tBTM_DEV_STATUS status);

// ---- Command Complete handlers (params: the return parameters, status first)
void btm_process_inq_complete(UINT8 status);
void btm_create_conn_cancel_complete(UINT8 *p);
void btm_read_link_policy_complete(UINT8 *p);
void btm_reset_complete(void);
void btm_event_filter_complete(UINT8 *p);
void btm_read_stored_link_key_complete(UINT8 *p);
void btm_write_stored_link_key_complete(UINT8 *p);
void btm_delete_stored_link_key_complete(UINT8 *p);
void btm_read_local_name_complete(UINT8 *p, UINT16 evt_len);
void btm_read_linq_tx_power_complete(UINT8 *p);
void btm_read_local_version_complete(UINT8 *p, UINT16 evt_len);
void btm_read_local_features_complete(UINT8 *p, UINT16 evt_len);
void btm_read_hci_buf_size_complete(UINT8 *p, UINT16 evt_len);
void btm_read_local_addr_complete(UINT8 *p, UINT16 evt_len);
void btm_read_link_quality_complete(UINT8 *p);
void btm_read_rssi_complete(UINT8 *p);
void btm_vsc_complete(UINT8 *p, UINT16 cc_opcode, UINT16 evt_len, tBTM_VSC_CMPL_CB *p_vsc_cplt_cback);

// ---- Command Status handlers
void btm_pm_proc_cmd_status(UINT8 status);
void btm_sco_chk_pend_unpark(UINT8 hci_status, UINT16 hci_handle);
void btm_sec_connected(UINT8 *bda, UINT16 handle, UINT8 status, UINT8 enc_mode);
BOOLEAN l2c_link_hci_conn_comp(UINT8 status, UINT16 handle, UINT8 *p_bda);
void btm_sec_auth_complete(UINT16 handle, UINT8 status);
void btm_sec_encrypt_change(UINT16 handle, UINT8 status, UINT8 encr_enable);
void btm_acl_link_key_change(UINT16 handle, UINT8 status);
// name: the peer's name bytes (not terminated) or null
void btm_process_remote_name(UINT8 *bda, UINT8 *bdn, UINT16 evt_len, UINT8 hci_status);
void btm_sec_rmt_name_request_complete(UINT8 *bd_addr, UINT8 *bd_name, UINT8 status);
BOOLEAN btm_is_sco_active(UINT16 handle);

void btm_esco_proc_conn_chg(UINT8 status, UINT16 handle, UINT8 tx_interval, UINT8 retrans_window,
                            UINT16 rx_pkt_len, UINT16 tx_pkt_len);
void btm_sco_connected(UINT8 hci_status, UINT8 *bda, UINT16 hci_handle, tBTM_ESCO_DATA *p_esco_data);

// The flow parameters of a QoS Setup Complete.
struct FLOW_SPEC {
  UINT8 qos_flags;
  UINT8 service_type;
  UINT32 token_rate;
  UINT32 peak_bandwidth;
  UINT32 latency;
  UINT32 delay_variation;
};
void btm_qos_setup_complete(UINT8 status, UINT16 handle, FLOW_SPEC *p_flow);
void btm_acl_role_changed(UINT8 hci_status, UINT8 *bd_addr, UINT8 new_role);
void l2c_link_role_changed(UINT8 *bd_addr, UINT8 new_role, UINT8 hci_status);

// ---- Event handlers
// param_len: the event's parameter length, so only whole responses are read
void btm_process_inq_results(UINT8 *p, UINT8 inq_res_mode, UINT16 param_len);
void btm_sec_conn_req(UINT8 *bda, UINT8 *dc);
void btm_sco_conn_req(UINT8 *bda, UINT8 *dev_class, UINT8 link_type);
BOOLEAN l2c_link_hci_disc_comp(UINT16 handle, UINT8 reason);
// Ends the link on a handle the controller no longer has, as its Disconnection Complete
// would (with only_disconnecting: only a link we were disconnecting); TRUE when one ended.
BOOLEAN l2c_link_hci_stale(UINT16 handle, UINT8 reason, BOOLEAN only_disconnecting);
BOOLEAN btm_sco_removed(UINT16 hci_handle, UINT8 reason);
void btm_sec_disconnected(UINT16 handle, UINT8 reason);
void btm_acl_encrypt_change(UINT16 handle, UINT8 status, UINT8 encr_enable);
void btm_sec_mkey_comp_event(UINT16 handle, UINT8 status, UINT8 key_flg);
void btm_read_remote_features_complete(UINT8 *p);
void btm_read_remote_version_complete(UINT8 *p);
void l2c_link_process_num_completed_pkts(UINT8 *p);
void btm_pm_proc_mode_change(UINT8 hci_status, UINT16 hci_handle, UINT8 mode, UINT16 interval);
// p: the record {1, Num_Keys, keys}
void btm_return_link_keys_evt(UINT8 *p);
void l2c_pin_code_request(UINT8 *bd_addr);
void btm_sec_pin_code_request(UINT8 *bda);
void btm_sec_link_key_request(UINT8 *bda);
void btm_sec_link_key_notification(UINT8 *p_bda, UINT8 *p_link_key, UINT8 key_type);
void btm_process_clk_off_comp_evt(UINT16 hci_handle, UINT16 clock_offset);
void btm_sec_update_clock_offset(UINT16 handle, UINT16 clock_offset);
void l2c_link_hci_qos_violation(UINT16 handle);
void btm_read_remote_ext_features_complete(UINT8 *p);
void btm_pm_proc_ssr_evt(UINT8 *p, UINT16 evt_len);
void btm_io_capabilities_req(UINT8 *p);
void btm_io_capabilities_rsp(UINT8 *p);
void btm_proc_sp_req_evt(UINT8 event, UINT8 *p);
void btm_simple_pair_complete(UINT8 *p);
void btm_proc_lsto_evt(UINT16 handle, UINT16 timeout);
void btm_keypress_notif_evt(UINT8 *p);
void btm_sec_rmt_host_support_feat_evt(UINT8 *p);
void btm_vendor_specific_evt(UINT8 *p, UINT8 evt_len);

// ---- L2CAP link accounting
// Packets of each link taken from the controller since the last report: fills up to
// max entries of handles and counts and returns how many.
UINT8 l2c_link_pkts_rcvd(UINT16 *handles, UINT16 *counts, UINT8 max);
// TRUE when no ACL packet of L2CAP waits at the controller.
BOOLEAN l2c_link_all_acked(void);

// ---- HCI transport
void zor_hcisu_send(BT_HDR *p_msg, UINT16 event);
void zor_hcisu_lp_allow_bt_device_sleep(void);

// The device manager takes a page (Create Connection, Remote Name Request) to send it or
// hold it until the current page ends; it takes the buffer.
void btm_acl_paging(BT_HDR *p, UINT8 *dest);
