// The calls the BTU task makes into the layers above it, each reported to the route
// observer (btu_set_route_observer) before it is made. The BTU task's files call the
// layers through these (btu_rt::name), so a test sees what was routed where with which
// decoded arguments while the real layers run. With no observer a call costs one test.
#pragma once
#include <cstring>
#include <string>

#include "btu.h"
#include "btu_ext.h"
#include "sdp_api.h"

// A relaxed peek at the observer pointer, cheap enough to precede each routed call. A true result
// is only a hint: the observer can be cleared right afterwards, which is why btu_route_report
// loads the pointer again and tests it.
bool btu_route_observed(void);
// Formats into a 1024-byte stack buffer, so a line longer than 1023 characters is cut, and the
// observer must copy the text if it wants it after returning. Does nothing when no observer is
// set. The format attribute lets the compiler check the arguments against fmt.
void btu_route_report(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// "00 11 22" (upper case) of n bytes, "none" for a null pointer.
std::string btu_route_hex(const UINT8 *p, size_t n);

namespace btu_rt {

// Reduces a callback to whether one was given, so the line shows no address. Function pointers do
// not convert to void * implicitly, hence the casts at the callers.
inline const char *set(const void *p) { return p != nullptr ? "set" : "none"; }
// Shows the six bytes in buffer order, without reversing them: 01 02 03 04 05 06 in memory prints
// as the same text. A null pointer prints as none.
inline std::string bda(const UINT8 *a) { return btu_route_hex(a, 6); }

// The arguments sit inside the if, so the hex strings and dereferences in them are evaluated only
// with an observer set; nothing the real call depends on may go there. Temporaries such as the
// string behind btu_route_hex(...).c_str() live until btu_route_report returns, so their pointers
// stay valid while formatting. The do/while makes the macro one statement, usable before an else.
#define BTU_RT_REPORT(...)                          \
  do {                                              \
    if (btu_route_observed()) btu_route_report(__VA_ARGS__); \
  } while (0)

// ---- Start-up, mail and the application layer
inline void btm_init() { BTU_RT_REPORT("btm_init()"); ::btm_init(); }
// The leading :: selects the global function. Inside btu_rt an unqualified l2c_init would name
// this wrapper and recurse without end; the same holds for the other wrappers.
inline void l2c_init() { BTU_RT_REPORT("l2c_init()"); ::l2c_init(); }
inline void sdp_init() { BTU_RT_REPORT("sdp_init()"); ::sdp_init(); }
inline void btm_discovery_db_init() { BTU_RT_REPORT("btm_discovery_db_init()"); ::btm_discovery_db_init(); }
inline void ZOR_InitStack() { BTU_RT_REPORT("ZOR_InitStack()"); ::ZOR_InitStack(); }
inline void bta_sys_init() { BTU_RT_REPORT("bta_sys_init()"); ::bta_sys_init(); }
// The event code is read for the report before the message is handed over, so the line does not
// depend on what the layer does with p. Event 0x12 prints as 0x0012.
inline void bta_sys_event(BT_HDR *p) { BTU_RT_REPORT("bta_sys_event(0x%04X)", p->event); ::bta_sys_event(p); }
inline void bta_sys_timer_update() { BTU_RT_REPORT("bta_sys_timer_update()"); ::bta_sys_timer_update(); }
// Only the length of the data is reported, never the payload.
inline void l2c_rcv_acl_data(BT_HDR *p) { BTU_RT_REPORT("l2c_rcv_acl_data(len=%u)", p->len); ::l2c_rcv_acl_data(p); }
inline void btm_route_sco_data(BT_HDR *p) {
  BTU_RT_REPORT("btm_route_sco_data(len=%u)", p->len);
  ::btm_route_sco_data(p);
}
inline void l2c_link_segments_xmitted(BT_HDR *p) {
  BTU_RT_REPORT("l2c_link_segments_xmitted(len=%u)", p->len);
  ::l2c_link_segments_xmitted(p);
}
inline void obx_cl_proc_evt(void *p) { BTU_RT_REPORT("obx_cl_proc_evt()"); ::obx_cl_proc_evt(p); }
inline void obx_sr_proc_evt(void *p) { BTU_RT_REPORT("obx_sr_proc_evt()"); ::obx_sr_proc_evt(p); }
inline void sap_proc_btu_event(BT_HDR *p) { BTU_RT_REPORT("sap_proc_btu_event()"); ::sap_proc_btu_event(p); }
inline void bpp_pr_proc_event(BT_HDR *p) { BTU_RT_REPORT("bpp_pr_proc_event()"); ::bpp_pr_proc_event(p); }
inline void bpp_snd_proc_event(BT_HDR *p) { BTU_RT_REPORT("bpp_snd_proc_event()"); ::bpp_snd_proc_event(p); }
inline void bip_proc_btu_event(BT_HDR *p) { BTU_RT_REPORT("bip_proc_btu_event()"); ::bip_proc_btu_event(p); }

// ---- Time-outs
inline void btm_dev_timeout(tGKI_TIMER_ENTRY *p) {
  BTU_RT_REPORT("btm_dev_timeout(%p)", static_cast<void *>(p));
  ::btm_dev_timeout(p);
}
inline void l2c_process_timeout(tGKI_TIMER_ENTRY *p) {
  // The type is shown because the quick list sends two kinds here: types 3 and 78 print as type=3
  // and type=78, each with the entry's address.
  BTU_RT_REPORT("l2c_process_timeout(type=%u,%p)", p->event, static_cast<void *>(p));
  ::l2c_process_timeout(p);
}
inline void sdp_conn_timeout(tCONN_CB *p) {
  BTU_RT_REPORT("sdp_conn_timeout(%p)", static_cast<void *>(p));
  ::sdp_conn_timeout(p);
}
inline void btm_discovery_timeout() { BTU_RT_REPORT("btm_discovery_timeout()"); ::btm_discovery_timeout(); }
inline void btm_acl_timeout(tGKI_TIMER_ENTRY *p) {
  BTU_RT_REPORT("btm_acl_timeout(%p)", static_cast<void *>(p));
  ::btm_acl_timeout(p);
}
inline void btm_inq_rmt_name_failed() { BTU_RT_REPORT("btm_inq_rmt_name_failed()"); ::btm_inq_rmt_name_failed(); }
inline void rfcomm_process_timeout(tGKI_TIMER_ENTRY *p) {
  BTU_RT_REPORT("rfcomm_process_timeout(type=%u,%p)", p->event, static_cast<void *>(p));
  ::rfcomm_process_timeout(p);
}
inline void bnep_process_timeout(tGKI_TIMER_ENTRY *p) {
  BTU_RT_REPORT("bnep_process_timeout(%p)", static_cast<void *>(p));
  ::bnep_process_timeout(p);
}
inline void obx_cl_timeout(tGKI_TIMER_ENTRY *p) {
  BTU_RT_REPORT("obx_cl_timeout(%p)", static_cast<void *>(p));
  ::obx_cl_timeout(p);
}
inline void obx_sr_timeout(tGKI_TIMER_ENTRY *p) {
  BTU_RT_REPORT("obx_sr_timeout(%p)", static_cast<void *>(p));
  ::obx_sr_timeout(p);
}
inline void avdt_process_timeout(tGKI_TIMER_ENTRY *p) {
  BTU_RT_REPORT("avdt_process_timeout(type=%u,%p)", p->event, static_cast<void *>(p));
  ::avdt_process_timeout(p);
}
inline void hidh_proc_repage_timeout(tGKI_TIMER_ENTRY *p) {
  BTU_RT_REPORT("hidh_proc_repage_timeout(%p)", static_cast<void *>(p));
  ::hidh_proc_repage_timeout(p);
}
inline void sap_process_timeout() { BTU_RT_REPORT("sap_process_timeout()"); ::sap_process_timeout(); }

// ---- Device manager: status, reset, completions
inline void btm_report_device_status(tBTM_DEV_STATUS s) {
  BTU_RT_REPORT("btm_report_device_status(%u)", s);
  ::btm_report_device_status(s);
}
inline tBTM_STATUS BTM_DeviceReset(tBTM_CMPL_CB *cb) {
  BTU_RT_REPORT("BTM_DeviceReset(%s)", set(reinterpret_cast<void *>(cb)));
  return ::BTM_DeviceReset(cb);
}
inline void btm_reset_complete() { BTU_RT_REPORT("btm_reset_complete()"); ::btm_reset_complete(); }
// Handlers of one buffer report its first byte (the status), never more: some carry keys.
#define BTU_RT_P(name)                                                       \
  inline void name(UINT8 *p) {                                               \
    BTU_RT_REPORT(#name "(%s)", btu_route_hex(p, 1).c_str());                \
    ::name(p);                                                               \
  }
// For handlers that receive a length. The whole buffer is dumped, so a handler whose parameters
// may hold a key must not use this form. For a handler x, bytes 00 11 22 and len 3 give x([00 11
// 22],3). A dump of n bytes takes 3n-1 characters, so 255 bytes need 764 and fit the line buffer,
// while much longer ones are cut.
#define BTU_RT_PL(name)                                                          \
  inline void name(UINT8 *p, UINT16 len) {                                       \
    BTU_RT_REPORT(#name "([%s],%u)", btu_route_hex(p, len).c_str(), len);        \
    ::name(p, len);                                                              \
  }
BTU_RT_P(btm_create_conn_cancel_complete)
BTU_RT_P(btm_read_link_policy_complete)
BTU_RT_P(btm_event_filter_complete)
BTU_RT_P(btm_read_stored_link_key_complete)
BTU_RT_P(btm_write_stored_link_key_complete)
BTU_RT_P(btm_delete_stored_link_key_complete)
BTU_RT_P(btm_read_linq_tx_power_complete)
BTU_RT_P(btm_read_link_quality_complete)
BTU_RT_P(btm_read_rssi_complete)
BTU_RT_PL(btm_read_local_name_complete)
BTU_RT_PL(btm_read_local_version_complete)
BTU_RT_PL(btm_read_local_features_complete)
BTU_RT_PL(btm_read_hci_buf_size_complete)
BTU_RT_PL(btm_read_local_addr_complete)
inline void btm_vsc_complete(UINT8 *p, UINT16 op, UINT16 len, tBTM_VSC_CMPL_CB *cb) {
  BTU_RT_REPORT("btm_vsc_complete(0x%04X,[%s],%u,%s)", op, btu_route_hex(p, len).c_str(), len,
                set(reinterpret_cast<void *>(cb)));
  ::btm_vsc_complete(p, op, len, cb);
}
inline void btm_vendor_specific_evt(UINT8 *p, UINT8 len) {
  BTU_RT_REPORT("btm_vendor_specific_evt([%s],%u)", btu_route_hex(p, len).c_str(), len);
  ::btm_vendor_specific_evt(p, len);
}
inline void btm_return_link_keys_evt(UINT8 *p) {
  // Reads p[0] and p[1] and stops there: bytes 00 02 give btm_return_link_keys_evt(0,2 keys), and
  // whatever follows them stays out of the line.
  BTU_RT_REPORT("btm_return_link_keys_evt(%u,%u keys)", p[0], p[1]);
  ::btm_return_link_keys_evt(p);
}

// ---- Inquiry, names, links, security, power modes
inline void btm_process_inq_complete(UINT8 s) {
  BTU_RT_REPORT("btm_process_inq_complete(%u)", s);
  ::btm_process_inq_complete(s);
}
inline void btm_process_inq_results(UINT8 *p, UINT8 mode, UINT16 len) {
  BTU_RT_REPORT("btm_process_inq_results(%u,%u)", p[0], mode);
  ::btm_process_inq_results(p, mode, len);
}
inline void btm_process_remote_name(UINT8 *a, UINT8 *n, UINT16 len, UINT8 s) {
  // The name need not end in a zero byte: strnlen stops at len, and the copy into a std::string
  // supplies the terminator that %s needs. With len 4 and the bytes of ABCD the line shows ABCD. A
  // null name prints as none and is still passed on.
  BTU_RT_REPORT("btm_process_remote_name(%s,%s,%u,%u)", bda(a).c_str(),
                n != nullptr ? std::string(reinterpret_cast<char *>(n), strnlen(reinterpret_cast<char *>(n), len)).c_str()
                             : "none",
                len, s);
  ::btm_process_remote_name(a, n, len, s);
}
inline void btm_pm_proc_cmd_status(UINT8 s) { BTU_RT_REPORT("btm_pm_proc_cmd_status(%u)", s); ::btm_pm_proc_cmd_status(s); }
inline void btm_sco_chk_pend_unpark(UINT8 s, UINT16 h) {
  // The 3 in %03X is a minimum width, not a mask: handle 0x2A prints as 0x02A, and a value with
  // bits above the low 12, such as 0x202A, prints whole.
  BTU_RT_REPORT("btm_sco_chk_pend_unpark(%u,0x%03X)", s, h);
  ::btm_sco_chk_pend_unpark(s, h);
}
inline void btm_sec_connected(UINT8 *a, UINT16 h, UINT8 s, UINT8 e) {
  BTU_RT_REPORT("btm_sec_connected(%s,0x%04X,%u,%u)", bda(a).c_str(), h, s, e);
  ::btm_sec_connected(a, h, s, e);
}
inline BOOLEAN l2c_link_hci_conn_comp(UINT8 s, UINT16 h, UINT8 *a) {
  BTU_RT_REPORT("l2c_link_hci_conn_comp(%u,0x%04X,%s)", s, h, bda(a).c_str());
  // The layer's answer is returned unchanged, so wrapping the call does not affect a caller that
  // branches on it; l2c_link_hci_disc_comp, l2c_link_hci_stale and btm_sco_removed do the same.
  // The report is made first and cannot show the answer.
  return ::l2c_link_hci_conn_comp(s, h, a);
}
inline void btm_sec_auth_complete(UINT16 h, UINT8 s) {
  BTU_RT_REPORT("btm_sec_auth_complete(0x%04X,%u)", h, s);
  ::btm_sec_auth_complete(h, s);
}
inline void btm_sec_encrypt_change(UINT16 h, UINT8 s, UINT8 e) {
  BTU_RT_REPORT("btm_sec_encrypt_change(0x%04X,%u,%u)", h, s, e);
  ::btm_sec_encrypt_change(h, s, e);
}
inline void btm_acl_link_key_change(UINT16 h, UINT8 s) {
  BTU_RT_REPORT("btm_acl_link_key_change(0x%04X,%u)", h, s);
  ::btm_acl_link_key_change(h, s);
}
inline void btm_sec_rmt_name_request_complete(UINT8 *a, UINT8 *n, UINT8 s) {
  // The name is passed on but left out of the line, unlike in btm_process_remote_name.
  BTU_RT_REPORT("btm_sec_rmt_name_request_complete(%s,%u)", bda(a).c_str(), s);
  ::btm_sec_rmt_name_request_complete(a, n, s);
}
inline void btm_esco_proc_conn_chg(UINT8 s, UINT16 h, UINT8 ti, UINT8 rw, UINT16 rx, UINT16 tx) {
  BTU_RT_REPORT("btm_esco_proc_conn_chg(%u,0x%03X,%u,%u,%u,%u)", s, h, ti, rw, rx, tx);
  ::btm_esco_proc_conn_chg(s, h, ti, rw, rx, tx);
}
inline void btm_sco_connected(UINT8 s, UINT8 *a, UINT16 h, tBTM_ESCO_DATA *e) {
  // The report reads the link parameters through e, so e must not be null here, whereas
  // btm_qos_setup_complete accepts a null fl.
  BTU_RT_REPORT("btm_sco_connected(%u,%s,0x%03X,lt=%u,ti=%u,rw=%u,rx=%u,tx=%u,air=%u)", s, bda(a).c_str(), h,
                e->link_type, e->tx_interval, e->retrans_window, e->rx_pkt_len, e->tx_pkt_len, e->air_mode);
  ::btm_sco_connected(s, a, h, e);
}
inline void btm_qos_setup_complete(UINT8 s, UINT16 h, FLOW_SPEC *fl) {
  // fl may be null, so its fields are read only in the first branch; the null still reaches the
  // handler. The unbraced if/else relies on the macro being a single statement.
  if (fl != nullptr)
    BTU_RT_REPORT("btm_qos_setup_complete(%u,0x%03X,%u,%u,%u,%u,%u,%u)", s, h, fl->qos_flags, fl->service_type,
                  fl->token_rate, fl->peak_bandwidth, fl->latency, fl->delay_variation);
  else
    BTU_RT_REPORT("btm_qos_setup_complete(%u,0x%03X,none)", s, h);
  ::btm_qos_setup_complete(s, h, fl);
}
inline void btm_acl_role_changed(UINT8 s, UINT8 *a, UINT8 r) {
  // s and r are both UINT8, and l2c_link_role_changed takes them in another order (a, r, s instead
  // of s, a, r), so swapping them would compile unnoticed.
  BTU_RT_REPORT("btm_acl_role_changed(%u,%s,0x%02X)", s, bda(a).c_str(), r);
  ::btm_acl_role_changed(s, a, r);
}
inline void l2c_link_role_changed(UINT8 *a, UINT8 r, UINT8 s) {
  BTU_RT_REPORT("l2c_link_role_changed(%s,0x%02X,%u)", bda(a).c_str(), r, s);
  ::l2c_link_role_changed(a, r, s);
}
inline void btm_sec_conn_req(UINT8 *a, UINT8 *dc) {
  BTU_RT_REPORT("btm_sec_conn_req(%s,%s)", bda(a).c_str(), btu_route_hex(dc, 3).c_str());
  ::btm_sec_conn_req(a, dc);
}
inline void btm_sco_conn_req(UINT8 *a, UINT8 *dc, UINT8 lt) {
  BTU_RT_REPORT("btm_sco_conn_req(%s,%s,%u)", bda(a).c_str(), btu_route_hex(dc, 3).c_str(), lt);
  ::btm_sco_conn_req(a, dc, lt);
}
inline BOOLEAN l2c_link_hci_disc_comp(UINT16 h, UINT8 r) {
  BTU_RT_REPORT("l2c_link_hci_disc_comp(0x%03X,0x%02X)", h, r);
  return ::l2c_link_hci_disc_comp(h, r);
}
inline BOOLEAN l2c_link_hci_stale(UINT16 h, UINT8 r, BOOLEAN only_disc) {
  BTU_RT_REPORT("l2c_link_hci_stale(0x%03X,0x%02X,%u)", h, r, only_disc);
  return ::l2c_link_hci_stale(h, r, only_disc);
}
inline BOOLEAN btm_sco_removed(UINT16 h, UINT8 r) {
  BTU_RT_REPORT("btm_sco_removed(0x%03X,0x%02X)", h, r);
  return ::btm_sco_removed(h, r);
}
inline void btm_sec_disconnected(UINT16 h, UINT8 r) {
  BTU_RT_REPORT("btm_sec_disconnected(0x%03X,0x%02X)", h, r);
  ::btm_sec_disconnected(h, r);
}
inline void btm_acl_encrypt_change(UINT16 h, UINT8 s, UINT8 e) {
  BTU_RT_REPORT("btm_acl_encrypt_change(0x%03X,%u,%u)", h, s, e);
  ::btm_acl_encrypt_change(h, s, e);
}
inline void btm_sec_mkey_comp_event(UINT16 h, UINT8 s, UINT8 k) {
  BTU_RT_REPORT("btm_sec_mkey_comp_event(0x%03X,%u,%u)", h, s, k);
  ::btm_sec_mkey_comp_event(h, s, k);
}
BTU_RT_P(btm_read_remote_features_complete)
BTU_RT_P(btm_read_remote_version_complete)
inline void l2c_link_process_num_completed_pkts(UINT8 *p) {
  // Just the first byte is shown; the rest of the buffer goes to L2CAP unreported.
  BTU_RT_REPORT("l2c_link_process_num_completed_pkts(%u)", p[0]);
  ::l2c_link_process_num_completed_pkts(p);
}
inline void btm_pm_proc_mode_change(UINT8 s, UINT16 h, UINT8 m, UINT16 i) {
  BTU_RT_REPORT("btm_pm_proc_mode_change(%u,0x%03X,%u,%u)", s, h, m, i);
  ::btm_pm_proc_mode_change(s, h, m, i);
}
inline void l2c_pin_code_request(UINT8 *a) {
  BTU_RT_REPORT("l2c_pin_code_request(%s)", bda(a).c_str());
  ::l2c_pin_code_request(a);
}
inline void btm_sec_pin_code_request(UINT8 *a) {
  BTU_RT_REPORT("btm_sec_pin_code_request(%s)", bda(a).c_str());
  ::btm_sec_pin_code_request(a);
}
inline void btm_sec_link_key_request(UINT8 *a) {
  BTU_RT_REPORT("btm_sec_link_key_request(%s)", bda(a).c_str());
  ::btm_sec_link_key_request(a);
}
// The key itself is never reported.
inline void btm_sec_link_key_notification(UINT8 *a, UINT8 *key, UINT8 t) {
  // The size in the text is a constant; key is not read here, only passed on.
  BTU_RT_REPORT("btm_sec_link_key_notification(%s,key 16 bytes,%u)", bda(a).c_str(), t);
  ::btm_sec_link_key_notification(a, key, t);
}
inline void btm_process_clk_off_comp_evt(UINT16 h, UINT16 o) {
  BTU_RT_REPORT("btm_process_clk_off_comp_evt(0x%03X,%u)", h, o);
  ::btm_process_clk_off_comp_evt(h, o);
}
inline void btm_sec_update_clock_offset(UINT16 h, UINT16 o) {
  BTU_RT_REPORT("btm_sec_update_clock_offset(0x%03X,%u)", h, o);
  ::btm_sec_update_clock_offset(h, o);
}
inline void l2c_link_hci_qos_violation(UINT16 h) {
  BTU_RT_REPORT("l2c_link_hci_qos_violation(0x%03X)", h);
  ::l2c_link_hci_qos_violation(h);
}
// Of these four only btm_pm_proc_ssr_evt receives a length, so only its buffer is dumped in full;
// the others show one byte.
BTU_RT_P(btm_read_remote_ext_features_complete)
BTU_RT_PL(btm_pm_proc_ssr_evt)
BTU_RT_P(btm_io_capabilities_req)
BTU_RT_P(btm_io_capabilities_rsp)
inline void btm_proc_sp_req_evt(UINT8 e, UINT8 *p) {
  // The dump stops after six bytes, so p must hold at least that many, and anything after them
  // stays out of the line.
  BTU_RT_REPORT("btm_proc_sp_req_evt(%u,%s)", e, btu_route_hex(p, 6).c_str());
  ::btm_proc_sp_req_evt(e, p);
}
BTU_RT_P(btm_simple_pair_complete)
inline void btm_proc_lsto_evt(UINT16 h, UINT16 t) {
  BTU_RT_REPORT("btm_proc_lsto_evt(0x%03X,%u)", h, t);
  ::btm_proc_lsto_evt(h, t);
}
// These are the last uses of the generator macros. The #undef lines below keep them out of files
// that include this header, so a new wrapper has to go above those lines.
BTU_RT_P(btm_keypress_notif_evt)
BTU_RT_P(btm_sec_rmt_host_support_feat_evt)
#undef BTU_RT_P
#undef BTU_RT_PL
#undef BTU_RT_REPORT

}  // namespace btu_rt
