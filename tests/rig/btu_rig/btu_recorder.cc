// Recording stand-ins of the layers above the BTU task (device manager, L2CAP, SDP, the
// protocol layers, the application layer), for the BTU unit tests and the HCI rig.
#include "btu_recorder.h"

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "btu.h"
#include "btu_ext.h"
#include "hcicmds.h"
#include "kit_hex.h"
#include "l2c_hci_rx.h"

namespace btu_rec {
namespace {
std::mutex mu;
std::condition_variable cv;
std::deque<std::string> lines;
std::function<void(const std::string &)> g_sink;
Vsc g_vsc;
}  // namespace

std::atomic<UINT8> reset_state{0xFF};
std::atomic<bool> all_acked{false};
std::atomic<bool> device_up{false};
std::atomic<bool> vsc_sends{false};

void set_sink(std::function<void(const std::string &)> sink) {
  std::lock_guard<std::mutex> l(mu);
  g_sink = std::move(sink);
}

void record(const std::string &line) {
  std::function<void(const std::string &)> sink;
  {
    std::lock_guard<std::mutex> l(mu);
    lines.push_back(line);
    sink = g_sink;
  }
  cv.notify_all();
  if (sink) sink(line);
}

std::vector<std::string> take() {
  std::lock_guard<std::mutex> l(mu);
  std::vector<std::string> v(lines.begin(), lines.end());
  lines.clear();
  return v;
}

void clear() {
  std::lock_guard<std::mutex> l(mu);
  lines.clear();
  g_vsc = Vsc{};
}

bool wait_for(const std::string &prefix, int timeout_ms, std::vector<std::string> *seen) {
  std::unique_lock<std::mutex> l(mu);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind(prefix, 0) == 0) {
        if (seen) seen->assign(lines.begin(), lines.begin() + static_cast<long>(i) + 1);
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(i) + 1);
        return true;
      }
    }
    if (cv.wait_until(l, deadline) == std::cv_status::timeout) return false;
  }
}

Vsc last_vsc() {
  std::lock_guard<std::mutex> l(mu);
  return g_vsc;
}

}  // namespace btu_rec

using kit::hex;
using btu_rec::record;

namespace {
std::string f(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string f(const char *fmt, ...) {
  char b[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(b, sizeof(b), fmt, ap);
  va_end(ap);
  return b;
}
std::string bda(const UINT8 *a) { return a ? hex(a, 6) : std::string("none"); }
std::string ptr(const void *p) { return p ? "set" : "none"; }
}  // namespace

// ---- Start-up and the layers' entries
void btm_init(void) { record("btm_init()"); }
void l2c_init(void) { record("l2c_init()"); }
void sdp_init(void) { record("sdp_init()"); }
void btm_discovery_db_init(void) { record("btm_discovery_db_init()"); }
void ZOR_InitStack(void) { record("ZOR_InitStack()"); }
void bta_sys_init(void) { record("bta_sys_init()"); }
void bta_sys_event(BT_HDR *p) {
  record(f("bta_sys_event(0x%04X)", p->event));
  GKI_freebuf(p);
}
void bta_sys_timer_update(void) { record("bta_sys_timer_update()"); }
void l2c_rcv_acl_data(BT_HDR *p) {
  record(f("l2c_rcv_acl_data(len=%u)", p->len));
  GKI_freebuf(p);
}
void btm_route_sco_data(BT_HDR *p) {
  record(f("btm_route_sco_data(len=%u)", p->len));
  GKI_freebuf(p);
}
void l2c_link_segments_xmitted(BT_HDR *p) {
  record(f("l2c_link_segments_xmitted(len=%u)", p->len));
  GKI_freebuf(p);
}
void obx_cl_proc_evt(void *) { record("obx_cl_proc_evt()"); }
void obx_sr_proc_evt(void *) { record("obx_sr_proc_evt()"); }
void sap_proc_btu_event(BT_HDR *) { record("sap_proc_btu_event()"); }
void bpp_pr_proc_event(BT_HDR *) { record("bpp_pr_proc_event()"); }
void bpp_snd_proc_event(BT_HDR *) { record("bpp_snd_proc_event()"); }
void bip_proc_btu_event(BT_HDR *) { record("bip_proc_btu_event()"); }

// ---- Time-outs
void btm_dev_timeout(tGKI_TIMER_ENTRY *p) { record(f("btm_dev_timeout(%p)", static_cast<void *>(p))); }
void l2c_process_timeout(tGKI_TIMER_ENTRY *p) {
  record(f("l2c_process_timeout(type=%u,%p)", p->event, static_cast<void *>(p)));
}
void sdp_conn_timeout(tCONN_CB *p) { record(f("sdp_conn_timeout(%p)", static_cast<void *>(p))); }
void btm_discovery_timeout(void) { record("btm_discovery_timeout()"); }
void btm_acl_timeout(tGKI_TIMER_ENTRY *p) { record(f("btm_acl_timeout(%p)", static_cast<void *>(p))); }
void btm_inq_rmt_name_failed(void) { record("btm_inq_rmt_name_failed()"); }
void rfcomm_process_timeout(tGKI_TIMER_ENTRY *p) {
  record(f("rfcomm_process_timeout(type=%u,%p)", p->event, static_cast<void *>(p)));
}
void bnep_process_timeout(tGKI_TIMER_ENTRY *p) { record(f("bnep_process_timeout(%p)", static_cast<void *>(p))); }
void obx_cl_timeout(tGKI_TIMER_ENTRY *p) { record(f("obx_cl_timeout(%p)", static_cast<void *>(p))); }
void obx_sr_timeout(tGKI_TIMER_ENTRY *p) { record(f("obx_sr_timeout(%p)", static_cast<void *>(p))); }
void avdt_process_timeout(tGKI_TIMER_ENTRY *p) {
  record(f("avdt_process_timeout(type=%u,%p)", p->event, static_cast<void *>(p)));
}
void hidh_proc_repage_timeout(tGKI_TIMER_ENTRY *p) {
  record(f("hidh_proc_repage_timeout(%p)", static_cast<void *>(p)));
}
void sap_process_timeout(void) { record("sap_process_timeout()"); }

// ---- Device manager
UINT8 btm_dev_reset_state(void) { return btu_rec::reset_state.load(); }
void btm_report_device_status(tBTM_DEV_STATUS s) { record(f("btm_report_device_status(%u)", s)); }
BOOLEAN BTM_IsDeviceUp(void) { return btu_rec::device_up.load(); }
tBTM_STATUS BTM_DeviceReset(tBTM_CMPL_CB *cb) {
  record(f("BTM_DeviceReset(%s)", ptr(reinterpret_cast<void *>(cb)).c_str()));
  return BTM_CMD_STARTED;
}
tBTM_STATUS BTM_VendorSpecificCommand(UINT16 opcode, UINT8 len, UINT8 *p, tBTM_VSC_CMPL_CB *cb) {
  {
    std::lock_guard<std::mutex> l(btu_rec::mu);
    btu_rec::g_vsc.opcode = opcode;
    btu_rec::g_vsc.params.assign(p, p + len);
    btu_rec::g_vsc.cb = cb;
    ++btu_rec::g_vsc.calls;
  }
  record(f("BTM_VendorSpecificCommand(0x%04X,%u,[%s],%s)", opcode, len, hex(p, len).c_str(),
           ptr(reinterpret_cast<void *>(cb)).c_str()));
  if (btu_rec::vsc_sends) {
    auto *buf = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + BTU_VSC_CBACK_SLOT + 3 + len)));
    if (buf == nullptr) return BTM_NO_RESOURCES;
    btsnd_hcic_vendor_spec_cmd(buf, static_cast<UINT16>(opcode & 0x03FF), len, p, cb);
  }
  return cb ? BTM_CMD_STARTED : BTM_SUCCESS;
}
void btm_reset_complete(void) { record("btm_reset_complete()"); }
#define REC_P(name)                                                     \
  void name(UINT8 *p) { record(f(#name "(%s)", hex(p, 1).c_str())); }
#define REC_PL(name)                                                    \
  void name(UINT8 *p, UINT16 len) { record(f(#name "([%s],%u)", hex(p, len).c_str(), len)); }
REC_P(btm_create_conn_cancel_complete)
REC_P(btm_read_link_policy_complete)
REC_P(btm_event_filter_complete)
REC_P(btm_read_stored_link_key_complete)
REC_P(btm_write_stored_link_key_complete)
REC_P(btm_delete_stored_link_key_complete)
REC_P(btm_read_linq_tx_power_complete)
REC_P(btm_read_link_quality_complete)
REC_P(btm_read_rssi_complete)
REC_PL(btm_read_local_name_complete)
REC_PL(btm_read_local_version_complete)
REC_PL(btm_read_local_features_complete)
REC_PL(btm_read_hci_buf_size_complete)
REC_PL(btm_read_local_addr_complete)
void btm_vsc_complete(UINT8 *p, UINT16 op, UINT16 len, tBTM_VSC_CMPL_CB *cb) {
  record(f("btm_vsc_complete(0x%04X,[%s],%u,%s)", op, hex(p, len).c_str(), len,
           ptr(reinterpret_cast<void *>(cb)).c_str()));
  if (cb) {
    tBTM_VSC_CMPL c{op, len, p};
    cb(&c);
  }
}
void btm_vendor_specific_evt(UINT8 *p, UINT8 len) {
  record(f("btm_vendor_specific_evt([%s],%u)", hex(p, len).c_str(), len));
}
void btm_return_link_keys_evt(UINT8 *p) { record(f("btm_return_link_keys_evt(%u,%u keys)", p[0], p[1])); }

void btm_process_inq_complete(UINT8 s) { record(f("btm_process_inq_complete(%u)", s)); }
void btm_process_inq_results(UINT8 *p, UINT8 mode, UINT16) { record(f("btm_process_inq_results(%u,%u)", p[0], mode)); }
void btm_process_remote_name(UINT8 *a, UINT8 *n, UINT16 len, UINT8 s) {
  record(f("btm_process_remote_name(%s,%s,%u,%u)", bda(a).c_str(),
           n ? std::string(reinterpret_cast<char *>(n), strnlen(reinterpret_cast<char *>(n), len)).c_str() : "none",
           len, s));
}
void btm_pm_proc_cmd_status(UINT8 s) { record(f("btm_pm_proc_cmd_status(%u)", s)); }
void btm_sco_chk_pend_unpark(UINT8 s, UINT16 h) { record(f("btm_sco_chk_pend_unpark(%u,0x%03X)", s, h)); }
void btm_sec_connected(UINT8 *a, UINT16 h, UINT8 s, UINT8 e) {
  record(f("btm_sec_connected(%s,0x%04X,%u,%u)", bda(a).c_str(), h, s, e));
}
BOOLEAN l2c_link_hci_conn_comp(UINT8 s, UINT16 h, UINT8 *a) {
  record(f("l2c_link_hci_conn_comp(%u,0x%04X,%s)", s, h, bda(a).c_str()));
  return TRUE;
}
void btm_sec_auth_complete(UINT16 h, UINT8 s) { record(f("btm_sec_auth_complete(0x%04X,%u)", h, s)); }
void btm_sec_encrypt_change(UINT16 h, UINT8 s, UINT8 e) { record(f("btm_sec_encrypt_change(0x%04X,%u,%u)", h, s, e)); }
void btm_acl_link_key_change(UINT16 h, UINT8 s) { record(f("btm_acl_link_key_change(0x%04X,%u)", h, s)); }
void btm_sec_rmt_name_request_complete(UINT8 *a, UINT8 *, UINT8 s) {
  record(f("btm_sec_rmt_name_request_complete(%s,%u)", bda(a).c_str(), s));
}
BOOLEAN btm_is_sco_active(UINT16) { return FALSE; }
void btm_esco_proc_conn_chg(UINT8 s, UINT16 h, UINT8 ti, UINT8 rw, UINT16 rx, UINT16 tx) {
  record(f("btm_esco_proc_conn_chg(%u,0x%03X,%u,%u,%u,%u)", s, h, ti, rw, rx, tx));
}
void btm_sco_connected(UINT8 s, UINT8 *a, UINT16 h, tBTM_ESCO_DATA *e) {
  record(f("btm_sco_connected(%u,%s,0x%03X,lt=%u,ti=%u,rw=%u,rx=%u,tx=%u,air=%u)", s, bda(a).c_str(), h,
           e->link_type, e->tx_interval, e->retrans_window, e->rx_pkt_len, e->tx_pkt_len, e->air_mode));
}
void btm_qos_setup_complete(UINT8 s, UINT16 h, FLOW_SPEC *fl) {
  if (fl)
    record(f("btm_qos_setup_complete(%u,0x%03X,%u,%u,%u,%u,%u,%u)", s, h, fl->qos_flags, fl->service_type,
             fl->token_rate, fl->peak_bandwidth, fl->latency, fl->delay_variation));
  else
    record(f("btm_qos_setup_complete(%u,0x%03X,none)", s, h));
}
void btm_acl_role_changed(UINT8 s, UINT8 *a, UINT8 r) {
  record(f("btm_acl_role_changed(%u,%s,0x%02X)", s, bda(a).c_str(), r));
}
void l2c_link_role_changed(UINT8 *a, UINT8 r, UINT8 s) {
  record(f("l2c_link_role_changed(%s,0x%02X,%u)", bda(a).c_str(), r, s));
}
void btm_sec_conn_req(UINT8 *a, UINT8 *dc) { record(f("btm_sec_conn_req(%s,%s)", bda(a).c_str(), hex(dc, 3).c_str())); }
void btm_sco_conn_req(UINT8 *a, UINT8 *dc, UINT8 lt) {
  record(f("btm_sco_conn_req(%s,%s,%u)", bda(a).c_str(), hex(dc, 3).c_str(), lt));
}
BOOLEAN l2c_link_hci_disc_comp(UINT16 h, UINT8 r) {
  record(f("l2c_link_hci_disc_comp(0x%03X,0x%02X)", h, r));
  return FALSE;
}
BOOLEAN btm_sco_removed(UINT16 h, UINT8 r) {
  record(f("btm_sco_removed(0x%03X,0x%02X)", h, r));
  return FALSE;
}
void btm_sec_disconnected(UINT16 h, UINT8 r) { record(f("btm_sec_disconnected(0x%03X,0x%02X)", h, r)); }
void btm_acl_encrypt_change(UINT16 h, UINT8 s, UINT8 e) { record(f("btm_acl_encrypt_change(0x%03X,%u,%u)", h, s, e)); }
void btm_sec_mkey_comp_event(UINT16 h, UINT8 s, UINT8 k) { record(f("btm_sec_mkey_comp_event(0x%03X,%u,%u)", h, s, k)); }
REC_P(btm_read_remote_features_complete)
REC_P(btm_read_remote_version_complete)
void l2c_link_process_num_completed_pkts(UINT8 *p) { record(f("l2c_link_process_num_completed_pkts(%u)", p[0])); }
void btm_pm_proc_mode_change(UINT8 s, UINT16 h, UINT8 m, UINT16 i) {
  record(f("btm_pm_proc_mode_change(%u,0x%03X,%u,%u)", s, h, m, i));
}
void l2c_pin_code_request(UINT8 *a) { record(f("l2c_pin_code_request(%s)", bda(a).c_str())); }
void btm_sec_pin_code_request(UINT8 *a) { record(f("btm_sec_pin_code_request(%s)", bda(a).c_str())); }
void btm_sec_link_key_request(UINT8 *a) { record(f("btm_sec_link_key_request(%s)", bda(a).c_str())); }
void btm_sec_link_key_notification(UINT8 *a, UINT8 *, UINT8 t) {
  record(f("btm_sec_link_key_notification(%s,key 16 bytes,%u)", bda(a).c_str(), t));
}
void btm_process_clk_off_comp_evt(UINT16 h, UINT16 o) { record(f("btm_process_clk_off_comp_evt(0x%03X,%u)", h, o)); }
void btm_sec_update_clock_offset(UINT16 h, UINT16 o) { record(f("btm_sec_update_clock_offset(0x%03X,%u)", h, o)); }
void l2c_link_hci_qos_violation(UINT16 h) { record(f("l2c_link_hci_qos_violation(0x%03X)", h)); }
REC_P(btm_read_remote_ext_features_complete)
REC_PL(btm_pm_proc_ssr_evt)
REC_P(btm_io_capabilities_req)
REC_P(btm_io_capabilities_rsp)
void btm_proc_sp_req_evt(UINT8 e, UINT8 *p) { record(f("btm_proc_sp_req_evt(%u,%s)", e, hex(p, 6).c_str())); }
REC_P(btm_simple_pair_complete)
void btm_proc_lsto_evt(UINT16 h, UINT16 t) { record(f("btm_proc_lsto_evt(0x%03X,%u)", h, t)); }
REC_P(btm_keypress_notif_evt)
REC_P(btm_sec_rmt_host_support_feat_evt)

// ---- L2CAP: reassembly checks of the receive path (no link exists), accounting, paging
BT_HDR *l2cap_link_chk_pkt_start(BT_HDR *p_msg) {
  if (p_msg != nullptr) p_msg->layer_specific = 0;
  return p_msg;
}
BOOLEAN l2cap_link_chk_pkt_end(void) { return TRUE; }
UINT8 l2c_link_pkts_rcvd(UINT16 *, UINT16 *, UINT8) { return 0; }
BOOLEAN l2c_link_all_acked(void) { return btu_rec::all_acked.load(); }
void btm_acl_paging(BT_HDR *p, UINT8 *a) {
  record(f("btm_acl_paging(%s)", bda(a).c_str()));
  btu_hcif_send_cmd(LOCAL_BR_EDR_CONTROLLER_ID, p);
}
