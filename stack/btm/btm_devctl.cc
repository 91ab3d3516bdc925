// Device control of the device manager: the controller reset sequence, what the stack
// derives from the local features, local configuration, the controller's stored link
// keys, vendor-specific commands and events, device status and test mode. Runs on the
// BTU task.
#include <cstring>
#include <utility>

#include "bt_trace.h"
#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "btu_int.h"
#include "hcicmds.h"

namespace {

// The arguments are evaluated only when the trace level lets the type through, so they must not
// have side effects. The do/while (0) makes the macro one statement that can stand in an unbraced
// if or else.
#define BTM_TRACE(type, ...)                                                            \
  do {                                                                                  \
    if (bt_trace_enabled(btm_cb.trace_level, (type)))                                   \
      LogMsg(TRACE_LAYER_BTM | TRACE_ORG_STACK | (type), __VA_ARGS__);                  \
  } while (0)

tBTM_DEVCB &devcb() { return btm_cb.devcb; }

// Kept outside devcb, so the memset in btm_dev_init leaves it alone. It starts non-null and
// btm_set_post_reset_cback replaces null with the default, which is why btm_reset_complete calls
// it unchecked.
tBTM_POST_RESET_CBACK *p_post_reset_cback = zor_main_post_reset_init;

// Bit n of the LMP feature mask lies in byte n / 8 at position n % 8, so feat(f, 5, 7) reads
// feature bit 47.
bool feat(const UINT8 *f, int byte, int bit) { return (f[byte] >> bit) & 1; }

// One timer guards the whole sequence. It is stopped before each start, so a step replaces the
// guard of the step before, and btm_dev_timeout picks what to repeat from the state alone.
void start_reset_guard(UINT32 secs) {
  btu_stop_timer(&devcb().reset_timer);
  btu_start_timer(&devcb().reset_timer, BTU_TMR_BTM_DEV_CTL, secs);
}

// HCI Reset from the top: state 0 and a fresh count for the steps that follow. The
// reset call-back stays stored.
void send_hci_reset() {
  devcb().retry_count = BTM_DEV_STEP_TRIES;
  // Set before the command goes out, because btm_reset_complete drops a completion that arrives in
  // another state.
  devcb().state = BTM_DEV_STATE_WAIT_RESET_CMPLT;
  // Commands still queued belong to the time before the reset. The flush must come before
  // btsnd_hcic_reset, or it could take the reset itself out of the queue.
  btu_hcif_flush_cmd_queue();
  start_reset_guard(BTM_DEV_RESET_TIMEOUT);
  btsnd_hcic_reset();
}

// One try of a step: FALSE when the tries ran out and the sequence went back to HCI Reset.
bool step_try() {
  // The count falls with each call, and the call that finds 1 sends nothing. With a count of 3,
  // two calls send the step's command and the third goes back to HCI Reset, which reloads the
  // count. Whoever enters a new state must therefore reload retry_count first.
  if (devcb().retry_count-- == 1) {
    send_hci_reset();
    return false;
  }
  start_reset_guard(BTM_DEV_REPLY_TIMEOUT);
  return true;
}

void btm_get_hci_buf_size() {
  if (step_try()) btsnd_hcic_read_buffer_size();
}

// Only the version reply moves the sequence on to state 4. The address reply is stored by
// btm_read_local_addr_complete without touching the state.
void btm_get_local_version() {
  if (!step_try()) return;
  btsnd_hcic_read_local_ver();
  btsnd_hcic_read_bd_addr();
  btm_pm_reset();
}

// Declared ahead because the vendor chain is defined in reverse: Zelk features, then SCO PCM
// parameters, then the configuration version, each completion sending the next command.
void btm_vsc_zelk_features_complete(tBTM_VSC_CMPL *p);

void btm_get_local_features() {
  if (!step_try()) return;
  // The vendor chain runs once beside the features read; a repeated features read does
  // not start a second chain.
  if (!devcb().vsc_chain_running) {
    // Set before the command is sent and taken back if it could not be, since then no completion
    // would come to clear it. Otherwise the end of the chain or a new BTM_DeviceReset clears it.
    devcb().vsc_chain_running = TRUE;
    if (BTM_VendorSpecificCommand(BTM_VSC_READ_ZELK_FEATURES, 0, nullptr, btm_vsc_zelk_features_complete) !=
        BTM_CMD_STARTED)
      devcb().vsc_chain_running = FALSE;
  }
  btsnd_hcic_read_local_features();
}

// While the features read is outstanding (state 4) every vendor step keeps it guarded.
void vsc_step_guard() {
  // In other states the timer is left alone, so a vendor reply that arrives after the features
  // read neither arms a guard for a finished sequence nor stretches that of another step.
  if (devcb().state == BTM_DEV_STATE_4) start_reset_guard(BTM_DEV_REPLY_TIMEOUT);
}

// Checks a vendor reply before its bytes are used. min_len counts the status byte at offset 0, so
// eight feature bytes need a min_len of 9. A null p means that the command was never sent.
bool vsc_ok(const tBTM_VSC_CMPL *p, UINT16 opcode, UINT16 min_len) {
  return p != nullptr && p->opcode == opcode && p->param_len >= min_len && p->p_param_buf != nullptr &&
         p->p_param_buf[0] == 0;
}

// Last link of the chain, and also its way out: earlier links call it with nullptr when their next
// command cannot be sent, so the running flag is cleared on those paths too.
void btm_vsc_cfg_ver_info_complete(tBTM_VSC_CMPL *p) {
  devcb().vsc_chain_running = FALSE;
  vsc_step_guard();
  if (vsc_ok(p, BTM_VSC_READ_VERBOSE_CFG_VER_INFO, 2)) {
    // Only the first byte after the status is looked at. The flag is set here and not cleared by a
    // later reply with another value.
    if (p->p_param_buf[1] == '-') btm_cb.no_inc_ssp = TRUE;
    BTM_TRACE(TRACE_TYPE_API, "btm_vsc_cfg_ver_info_complete 0x%02x no_inc_ssp:%d", p->p_param_buf[1],
              btm_cb.no_inc_ssp);
    BTM_TRACE(TRACE_TYPE_EVENT, "no_inc_ssp=%d", btm_cb.no_inc_ssp);
  } else {
    BTM_TRACE(TRACE_TYPE_ERROR, "Error reading VERBOSE_CFG_VER_INFO");
  }
}

void btm_vsc_sco_pcm_param_complete(tBTM_VSC_CMPL *p) {
  if (vsc_ok(p, BTM_VSC_READ_SCO_PCM_PARAM, 6)) {
    const UINT8 *r = p->p_param_buf + 1;
    BTM_TRACE(TRACE_TYPE_API, "btm_vsc_sco_pcm_param_complete x%02x%02x%02x%02x%02x ", r[0], r[1], r[2], r[3],
              r[4]);
  } else {
    BTM_TRACE(TRACE_TYPE_ERROR, "Error reading SCO PCM param");
  }
  // A failed read does not end the chain. The values are only traced, so the next command is sent
  // either way.
  vsc_step_guard();
  if (BTM_VendorSpecificCommand(BTM_VSC_READ_VERBOSE_CFG_VER_INFO, 0, nullptr, btm_vsc_cfg_ver_info_complete) !=
      BTM_CMD_STARTED)
    btm_vsc_cfg_ver_info_complete(nullptr);
}

void btm_vsc_zelk_features_complete(tBTM_VSC_CMPL *p) {
  if (vsc_ok(p, BTM_VSC_READ_ZELK_FEATURES, 9)) {
    std::memcpy(devcb().zelk_features, p->p_param_buf + 1, 8);
    const UINT8 *f = devcb().zelk_features;
    BTM_TRACE(TRACE_TYPE_API, "btm_vsc_zelk_features_complete x%02x%02x%02x%02x ", f[0], f[1], f[2], f[3]);
    BTM_TRACE(TRACE_TYPE_API, "                               x%02x%02x%02x%02x ", f[4], f[5], f[6], f[7]);
  }
  vsc_step_guard();
  // Without a buffer for this command the SCO step is skipped and the chain closed at once.
  if (BTM_VendorSpecificCommand(BTM_VSC_READ_SCO_PCM_PARAM, 0, nullptr, btm_vsc_sco_pcm_param_complete) !=
      BTM_CMD_STARTED)
    btm_vsc_cfg_ver_info_complete(nullptr);
}

// Ends the name, link-policy and RSSI requests that a reset cuts off. Each slot is emptied and its
// timer stopped before the call-back runs, so a call-back that starts a new request finds the slot
// free and does not have its new timer stopped. The name reader learns of the failure by a null
// result, the other two by BTM_DEV_RESET in the first byte of a buffer that lives only for the
// call.
void fail_pending_requests() {
  if (tBTM_CMPL_CB *cb = devcb().p_rln_cmpl_cb) {
    devcb().p_rln_cmpl_cb = nullptr;
    btu_stop_timer(&devcb().rln_timer);
    cb(nullptr);
  }
  // Link-policy and RSSI results begin with their status.
  UINT8 result[16] = {BTM_DEV_RESET};
  if (tBTM_CMPL_CB *cb = devcb().p_rlp_cmpl_cb) {
    devcb().p_rlp_cmpl_cb = nullptr;
    btu_stop_timer(&devcb().rlp_timer);
    cb(result);
  }
  if (tBTM_CMPL_CB *cb = devcb().p_rssi_cmpl_cb) {
    devcb().p_rssi_cmpl_cb = nullptr;
    btu_stop_timer(&devcb().rssi_timer);
    cb(result);
  }
}

// Turns the feature bits into the packet type masks of the HCI connection commands and the default
// link policy. It reads local_version as well, so the version reply must have been handled before.
void derive_packet_types() {
  const UINT8 *f = devcb().local_features;
  // DM1 and DH1 are the base. Three-slot support adds DM3 and DH3 (0x0C00), five-slot support DM5
  // and DH5 (0xC000); with both the mask is 0xCC18.
  UINT16 acl = 0x0018;
  if (feat(f, 0, 0)) acl = 0x0C18;
  if (feat(f, 0, 1)) acl |= 0xC000;
  // EDR bits in this mask work the other way round: a set bit means that the packet type may not
  // be used. They are filled in only for HCI versions above 2, that is from Bluetooth 2.0 on. With
  // all basic types but no EDR, 0xCC18 gains 0x1102 and 0x2204 and becomes 0xFF1E; with full EDR
  // it stays 0xCC18.
  if (devcb().local_version.hci_version > 2) {
    bool edr2 = feat(f, 3, 1), edr3 = feat(f, 3, 2);
    if (!edr2) acl |= 0x1102;
    if (!edr3) acl |= 0x2204;
    // Without either EDR rate the two masks above have already excluded the multi-slot types. With
    // one of them, the three-slot (0x0300) and five-slot (0x3000) types still depend on feature
    // bits of their own.
    if (edr2 || edr3) {
      if (!feat(f, 4, 7)) acl |= 0x0300;
      if (!feat(f, 5, 0)) acl |= 0x3000;
    }
  }
  devcb().btm_acl_pkt_types_supported = acl;
  BTM_TRACE(TRACE_TYPE_EVENT, "Local supported ACL packet types: 0x%04x", acl);

  // HV1 to HV3 are bits 0x0001 to 0x0004, and EV3 to EV5 are 0x0008 to 0x0020. These are set when
  // the type is supported.
  UINT16 sco = 0;
  if (feat(f, 1, 3)) {
    sco = 0x0001;
    if (feat(f, 1, 4)) {
      sco = 0x0003;
      if (feat(f, 1, 5)) sco |= 0x0004;
    }
  }
  if (feat(f, 3, 7)) sco |= 0x0008;
  if (feat(f, 4, 0)) sco |= 0x0010;
  if (feat(f, 4, 1)) sco |= 0x0020;
  // Any of EV3, EV4 or EV5 counts as eSCO support. Only then are the EDR eSCO bits added, which
  // again exclude types when set.
  if (sco & 0x0038) {
    devcb().esco_supported = TRUE;
    const bool edr_3slot = feat(f, 5, 7);
    // A missing 2 Mb/s rate excludes 2-EV3 and 2-EV5 (0x0140); a present rate without three-slot
    // support excludes only 2-EV5 (0x0100). The 3 Mb/s rate below follows the same pattern. With
    // all HV and EV types, 2 Mb/s and no three-slot support, the result is 0x003F | 0x0100 |
    // 0x0280 = 0x03BF.
    if (!feat(f, 5, 5)) sco |= 0x0140;
    else if (!edr_3slot) sco |= 0x0100;
    if (!feat(f, 5, 6)) sco |= 0x0280;
    else if (!edr_3slot) sco |= 0x0200;
  } else {
    devcb().esco_supported = FALSE;
  }
  devcb().btm_sco_pkt_types_supported = sco;
  BTM_TRACE(TRACE_TYPE_EVENT, "Local supported SCO packet types: 0x%04x", sco);

  // The four mode bits are overwritten from the features, so one that was off in the default
  // policy comes on if the controller supports the mode. Other bits of the policy are kept.
  UINT16 pol = btm_cb.btm_def_link_policy;
  auto set = [&](UINT16 bit, bool on) { pol = on ? (pol | bit) : (pol & ~bit); };
  set(HCI_ENABLE_MASTER_SLAVE_SWITCH, feat(f, 0, 5));
  set(HCI_ENABLE_HOLD_MODE, feat(f, 0, 6));
  set(HCI_ENABLE_SNIFF_MODE, feat(f, 0, 7));
  set(HCI_ENABLE_PARK_MODE, feat(f, 1, 0));
  btm_cb.btm_def_link_policy = pol;
}

}  // namespace

// ---- Start-up and reset ---------------------------------------------------------------------

void btm_dev_init(void) {
  // Must come before the timer set-up below, which it would wipe. It also leaves the state at 0,
  // waiting for a reset completion, with every call-back slot empty.
  std::memset(&btm_cb.devcb, 0, sizeof(btm_cb.devcb));
  std::memset(btm_cb.cfg.bd_name, 0, sizeof(btm_cb.cfg.bd_name));
  GKI_init_timer_list_entry(&devcb().reset_timer);
  GKI_init_timer_list_entry(&devcb().rln_timer);
  GKI_init_timer_list_entry(&devcb().rlp_timer);
  GKI_init_timer_list_entry(&devcb().rssi_timer);
  // The param tells btm_dev_timeout which guard ran out, since the timers share one handler.
  devcb().reset_timer.param = BTM_DEV_GUARD_RESET;
  devcb().rln_timer.param = BTM_DEV_GUARD_NAME;
  devcb().rlp_timer.param = BTM_DEV_GUARD_RLP;
  // Masks that hold until the features are read: the one-, three- and five-slot basic rate types
  // with no EDR type excluded, and below them HV1 to HV3 with EV3 to EV5.
  devcb().btm_acl_pkt_types_supported = 0xCC18;
  devcb().btm_sco_pkt_types_supported = 0x003F;
  btm_cb.first_disabled_channel = BTM_AFH_NONE;
  btm_cb.last_disabled_channel = BTM_AFH_NONE;
  BTM_TRACE(TRACE_TYPE_API, "BTM_AUTOMATIC_HCI_RESET is FALSE, so skip btm reset for now");
}

UINT8 btm_dev_reset_state(void) { return btm_cb.devcb.state; }

tBTM_STATUS BTM_DeviceReset(tBTM_CMPL_CB *p_cb) {
  // One caller owns a running reset. Another one is refused, and its call-back gets the status at
  // once, before this function returns; the same call-back may ask again and restarts the
  // sequence.
  if (devcb().p_reset_cmpl_cb != nullptr && devcb().p_reset_cmpl_cb != p_cb) {
    if (p_cb != nullptr) {
      UINT8 status = BTM_ILLEGAL_VALUE;
      p_cb(&status);
    }
    return BTM_ILLEGAL_VALUE;
  }
  btm_acl_device_down();
  btm_inq_db_reset();
  btm_discovery_db_reset();
  // Call-backs of the cut-off requests run here, before the new reset call-back is stored and
  // before HCI Reset is sent.
  fail_pending_requests();
  devcb().p_reset_cmpl_cb = p_cb;
  devcb().vsc_chain_running = FALSE;
  send_hci_reset();
  return BTM_CMD_STARTED;
}

void btm_reset_complete(void) {
  // A completion outside state 0 belongs to no reset under way and must not clear the layers
  // above.
  if (devcb().state != BTM_DEV_STATE_WAIT_RESET_CMPLT) return;
  BTM_TRACE(TRACE_TYPE_API, "btm_reset_complete");
  l2cu_device_reset();
  btm_sec_reset_states();
  btm_inq_scan_defaults();
  // From here no guard runs and the state stays 0. The sequence goes on when BTM_ContinueReset is
  // called, which leaves the post-reset call-back free to send set-up commands first.
  btu_stop_timer(&devcb().reset_timer);
  p_post_reset_cback();
}

void btm_set_post_reset_cback(tBTM_POST_RESET_CBACK *p_cb) {
  p_post_reset_cback = p_cb != nullptr ? p_cb : zor_main_post_reset_init;
}

void BTM_ContinueReset(void) {
  // The state has to move before the settings below are written: BTM_SetDeviceClass and
  // BTM_SetLocalDeviceName answer BTM_DEV_RESET in an earlier state. The fresh count belongs to
  // the buffer size step.
  devcb().state = BTM_DEV_STATE_WAIT_AFTER_RESET;
  devcb().retry_count = BTM_DEV_STEP_TRIES;
  btm_get_hci_buf_size();
  BTM_SetDeviceClass(BTM_DEFAULT_DEV_CLASS);
  // Passes the stored name back to its own setter to send it again after the reset. While no name
  // is stored the setter returns BTM_ILLEGAL_VALUE and nothing is sent.
  BTM_SetLocalDeviceName(btm_cb.cfg.bd_name);
  BTM_SetPinType(btm_cb.cfg.pin_type, btm_cb.cfg.pin_code, btm_cb.cfg.pin_code_len);
}

void btm_read_hci_buf_size_complete(UINT8 *p, UINT16 evt_len) {
  if (devcb().state != BTM_DEV_STATE_WAIT_AFTER_RESET) return;  // a late reply of an earlier try
  // Eight bytes: status, ACL length (2), SCO length (1), ACL count (2) and SCO count (2). A bad
  // reply does not stop the sequence; the buffer values just stay as they were.
  if (p != nullptr && evt_len >= 8 && p[0] == 0) {
    const UINT8 *r = p + 1;
    UINT16 acl_len = STREAM_TO_UINT16(r);
    r += 1;  // SCO data length
    UINT16 acl_num = STREAM_TO_UINT16(r);
    // A length of 0 would leave no room for any ACL payload: keep the defaults.
    if (acl_len != 0) {
      btu_cb.acl_data_size = acl_len;
      // The packet size adds the ACL header, two bytes of handle and flags and two of length: a
      // data length of 1021 gives 1025.
      btu_cb.acl_pkt_size = static_cast<UINT16>(acl_len + 4);
      l2c_link_processs_num_bufs(acl_num);
      btsnd_hcic_set_host_buf_size(BTM_HOST_ACL_DATA_LEN, BTM_HOST_SCO_DATA_LEN, BTM_HOST_ACL_NUM,
                                   BTM_HOST_SCO_NUM);
    }
  }
  devcb().retry_count = BTM_DEV_STEP_TRIES;
  devcb().state = BTM_DEV_STATE_3;
  btm_get_local_version();
}

void btm_read_local_addr_complete(UINT8 *p, UINT16 evt_len) {
  if (p == nullptr || evt_len < 7 || p[0] != 0) return;
  // HCI sends addresses with the lowest byte first, while local_addr is kept highest first: p[6]
  // goes to local_addr[0] and p[1] to local_addr[5].
  for (int i = 0; i < 6; ++i) devcb().local_addr[i] = p[6 - i];
}

void btm_read_local_version_complete(UINT8 *p, UINT16 evt_len) {
  if (devcb().state != BTM_DEV_STATE_3) return;
  // Nine bytes with the status. As in the buffer size step, a failed read keeps the old values and
  // the sequence goes on.
  if (p != nullptr && evt_len >= 9 && p[0] == 0) {
    const UINT8 *r = p + 1;
    tBTM_VERSION_INFO &v = devcb().local_version;
    v.hci_version = *r++;
    v.hci_revision = STREAM_TO_UINT16(r);
    v.lmp_version = *r++;
    v.manufacturer = STREAM_TO_UINT16(r);
    v.lmp_subversion = STREAM_TO_UINT16(r);
  }
  devcb().retry_count = BTM_DEV_STEP_TRIES;
  devcb().state = BTM_DEV_STATE_4;
  btm_get_local_features();
}

void btm_read_local_features_complete(UINT8 *p, UINT16 evt_len) {
  if (devcb().state != BTM_DEV_STATE_4) return;
  if (p == nullptr || evt_len < 9 || p[0] != 0) {
    // A failed read is repeated like the other steps; the reset call-back stays stored.
    btm_get_local_features();
    return;
  }
  // Taken out before anything below runs, so a call-back that asks for another reset finds the
  // slot free.
  tBTM_CMPL_CB *p_cb = devcb().p_reset_cmpl_cb;
  devcb().p_reset_cmpl_cb = nullptr;
  btu_stop_timer(&devcb().reset_timer);
  // State and features must be in place before the calls that follow: BTM_SetAfhChannels looks at
  // both and would refuse the channels otherwise.
  devcb().state = BTM_DEV_STATE_READY;
  std::memcpy(devcb().local_features, p + 1, 8);
  derive_packet_types();
  btm_sec_dev_reset();
  // The reset has cleared the channel classification in the controller, so the stored range is
  // sent again. It is set to BTM_AFH_NONE first, or BTM_SetAfhChannels would see no change and
  // send nothing.
  if (btm_cb.first_disabled_channel != BTM_AFH_NONE || btm_cb.last_disabled_channel != BTM_AFH_NONE) {
    UINT8 first = btm_cb.first_disabled_channel, last = btm_cb.last_disabled_channel;
    btm_cb.first_disabled_channel = BTM_AFH_NONE;
    btm_cb.last_disabled_channel = BTM_AFH_NONE;
    BTM_SetAfhChannels(first, last);
  }
  const UINT8 *f = devcb().local_features;
  // Mode 2 is inquiry with extended inquiry response, mode 1 inquiry with RSSI. A controller
  // without the RSSI feature keeps its standard mode.
  if (feat(f, 3, 6)) BTM_SetInquiryMode(feat(f, 6, 0) ? 2 : 1);
  // Non-flushable packets are not used: the start flag stays 0x2000 whatever the controller says.
  l2cu_set_non_flushable_pbf(FALSE);
  BTM_SetPageScanType(1);
  BTM_SetInquiryScanType(1);
  btm_report_device_status(BTM_DEV_STATUS_UP);
  // Runs last, with the device up and configured. A null argument means success; a refused request
  // gets a pointer to a status instead.
  if (p_cb != nullptr) p_cb(nullptr);
}

void btm_dev_timeout(tGKI_TIMER_ENTRY *p_tle) {
  if (p_tle == nullptr) return;
  if (p_tle->param == BTM_DEV_GUARD_RESET) {
    BTM_TRACE(TRACE_TYPE_ERROR, "btm_dev_timeout( timeout_reason: x%x )::devcb.state: %d",
              static_cast<unsigned>(p_tle->param), devcb().state);
    // Sends the command of the current state again. Steps after the reset use up a try each time,
    // while HCI Reset itself is repeated without a limit.
    switch (devcb().state) {
      case BTM_DEV_STATE_WAIT_RESET_CMPLT: send_hci_reset(); break;
      case BTM_DEV_STATE_WAIT_AFTER_RESET: btm_get_hci_buf_size(); break;
      case BTM_DEV_STATE_3: btm_get_local_version(); break;
      case BTM_DEV_STATE_4: btm_get_local_features(); break;
      default: break;
    }
  } else if (p_tle->param == BTM_DEV_GUARD_NAME) {
    // A name reply that never came is given up, not repeated, and the slot is free again before
    // the call-back runs.
    tBTM_CMPL_CB *cb = devcb().p_rln_cmpl_cb;
    devcb().p_rln_cmpl_cb = nullptr;
    if (cb != nullptr) cb(nullptr);
  }
}

void btm_dev_absent(void) {
  devcb().state = BTM_DEV_STATE_WAIT_RESET_CMPLT;
  btm_inq_db_reset();
  btm_discovery_db_reset();
  fail_pending_requests();
  btm_inq_db_reset();
  btm_report_device_status(BTM_DEV_STATUS_DOWN);
  // State 0 with a running guard would make btm_dev_timeout send HCI Reset again, so the guard is
  // stopped too.
  btu_stop_timer(&devcb().reset_timer);
}

BOOLEAN BTM_IsDeviceUp(void) { return devcb().state == BTM_DEV_STATE_READY; }

// ---- Device status and local information ------------------------------------------------------

tBTM_DEV_STATUS_CB *BTM_RegisterForDeviceStatusNotif(tBTM_DEV_STATUS_CB *p_cb) {
  // There is one slot. The previous call-back goes back to the caller, who can restore it later;
  // null switches the reports off.
  tBTM_DEV_STATUS_CB *prev = devcb().p_dev_status_cb;
  devcb().p_dev_status_cb = p_cb;
  return prev;
}

void btm_report_device_status(tBTM_DEV_STATUS status) {
  if (devcb().p_dev_status_cb != nullptr) devcb().p_dev_status_cb(status);
}

tBTM_STATUS BTM_ReadLocalDeviceAddr(tBTM_CMPL_CB *p_cb) {
  // Runs before the function returns and points straight at the stored address, which is all zero
  // until the first address reply.
  if (p_cb != nullptr) p_cb(devcb().local_addr);
  return BTM_SUCCESS;
}

void BTM_GetLocalDeviceAddr(BD_ADDR bd_addr) { std::memcpy(bd_addr, devcb().local_addr, 6); }

tBTM_STATUS BTM_ReadLocalVersion(tBTM_VERSION_INFO *p_vers) {
  // The version reply is what moves the state on to 4, so below that the stored version may be
  // stale or empty. The test needs state constants that rise in the order of the sequence.
  if (devcb().state < BTM_DEV_STATE_4) return BTM_DEV_RESET;
  if (p_vers != nullptr) *p_vers = devcb().local_version;
  return BTM_SUCCESS;
}

UINT8 *BTM_ReadLocalFeatures(void) { return devcb().local_features; }
UINT8 *BTM_ReadZelkFeatures(void) { return devcb().zelk_features; }
UINT8 btm_get_hci_version(void) { return devcb().local_version.hci_version; }

// Packs three feature bits into a small mask: 1 for CVSD, 2 for A-law and 4 for mu-law, so 7 means
// all three.
UINT8 btm_get_voice_coding_support(void) {
  const UINT8 *f = devcb().local_features;
  UINT8 code = 0;
  if (feat(f, 2, 0)) code |= 1;
  if (feat(f, 1, 7)) code |= 2;
  if (feat(f, 1, 6)) code |= 4;
  return code;
}

UINT8 *BTM_ReadDeviceClass(void) { return devcb().dev_class; }

tBTM_STATUS BTM_SetDeviceClass(const UINT8 dev_class[3]) {
  if (std::memcmp(dev_class, devcb().dev_class, 3) == 0) return BTM_SUCCESS;
  std::memcpy(devcb().dev_class, dev_class, 3);
  if (devcb().state < BTM_DEV_STATE_WAIT_AFTER_RESET) return BTM_DEV_RESET;
  return btsnd_hcic_write_dev_class(dev_class) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

tBTM_STATUS BTM_ReadLocalDeviceName(char **p_name) {
  if (p_name != nullptr) *p_name = btm_cb.cfg.bd_name;
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_SetLocalDeviceName(const char *p_name) {
  if (p_name == nullptr || p_name[0] == '\0' || strnlen(p_name, BTM_MAX_REM_BD_NAME_LEN + 1) > BTM_MAX_REM_BD_NAME_LEN)
    return BTM_ILLEGAL_VALUE;
  if (devcb().state < BTM_DEV_STATE_WAIT_AFTER_RESET) return BTM_DEV_RESET;
  // BTM_ContinueReset passes the stored name itself, and strncpy on overlapping buffers is
  // undefined. Another name is copied and cut to the local limit, which the length check above
  // does not test.
  if (p_name != btm_cb.cfg.bd_name) {
    std::strncpy(btm_cb.cfg.bd_name, p_name, BTM_MAX_LOC_BD_NAME_LEN);
    btm_cb.cfg.bd_name[BTM_MAX_LOC_BD_NAME_LEN] = '\0';
  }
  return btsnd_hcic_change_name(reinterpret_cast<const UINT8 *>(btm_cb.cfg.bd_name)) ? BTM_CMD_STARTED
                                                                                      : BTM_NO_RESOURCES;
}

tBTM_STATUS BTM_ReadLocalDeviceNameFromController(tBTM_CMPL_CB *p_cb) {
  if (devcb().p_rln_cmpl_cb != nullptr) return BTM_NO_RESOURCES;
  // Sent before the slot is filled, so a command that could not be queued leaves nothing to undo.
  if (!btsnd_hcic_read_name()) return BTM_NO_RESOURCES;
  devcb().p_rln_cmpl_cb = p_cb;
  btu_start_timer(&devcb().rln_timer, BTU_TMR_BTM_DEV_CTL, BTM_DEV_NAME_REPLY_TIMEOUT);
  return BTM_CMD_STARTED;
}

void btm_read_local_name_complete(UINT8 *p, UINT16 evt_len) {
  tBTM_CMPL_CB *cb = devcb().p_rln_cmpl_cb;
  btu_stop_timer(&devcb().rln_timer);
  // Emptied before the call, so the call-back can start another read. A reply after the timeout
  // finds the slot empty and is dropped.
  devcb().p_rln_cmpl_cb = nullptr;
  if (cb == nullptr) return;
  if (p == nullptr || evt_len < 1 + BTM_MAX_REM_BD_NAME_LEN || p[0] != 0) {
    cb(nullptr);
    return;
  }
  // The field need not be terminated: the call-back gets a terminated copy.
  char name[BTM_MAX_REM_BD_NAME_LEN + 1];
  std::memcpy(name, p + 1, BTM_MAX_REM_BD_NAME_LEN);
  name[BTM_MAX_REM_BD_NAME_LEN] = '\0';
  // The name lives on the stack, so the call-back must copy what it wants to keep.
  cb(name);
}

tBTM_STATUS BTM_WriteVoiceSettings(UINT16 settings) {
  BTM_TRACE(TRACE_TYPE_API, "BTM: BTM_WriteVoiceSettings: Settings: 0x%04x.", settings);
  // The HCI voice setting has ten bits; higher ones are masked off, so 0xFC60 is sent as 0x0060.
  return btsnd_hcic_write_voice_settings(static_cast<UINT16>(settings & 0x03FF)) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

tBTM_STATUS BTM_WritePageTimeout(UINT16 timeout) {
  BTM_TRACE(TRACE_TYPE_API, "BTM: BTM_WritePageTimeout: Timeout: %d.", timeout);
  return btsnd_hcic_write_page_tout(timeout) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

tBTM_STATUS BTM_SetAfhChannelAssessment(UINT8 mode) {
  if (!feat(devcb().local_features, 4, 3)) return BTM_MODE_UNSUPPORTED;
  return btsnd_hcic_write_afh_channel_assessment_mode(mode) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

tBTM_STATUS BTM_SetAfhChannels(UINT8 first, UINT8 last) {
  BTM_TRACE(TRACE_TYPE_WARNING, "BTM_SetAfhChannels first: %d (%d) last: %d (%d)", first,
            btm_cb.first_disabled_channel, last, btm_cb.last_disabled_channel);
  const UINT8 *f = devcb().local_features;
  // Any one of AFH as master, or channel classification as slave or as master, is enough.
  if (!feat(f, 5, 3) && !feat(f, 4, 4) && !feat(f, 5, 4)) return BTM_MODE_UNSUPPORTED;
  if (!BTM_IsDeviceUp()) return BTM_WRONG_MODE;
  if (first == btm_cb.first_disabled_channel && last == btm_cb.last_disabled_channel) return BTM_SUCCESS;
  if (!btsnd_hcic_set_afh_channels(first, last)) return BTM_NO_RESOURCES;
  // Stored only once the command is accepted. The pair serves both to skip unchanged requests and
  // to send the range again after a reset.
  btm_cb.first_disabled_channel = first;
  btm_cb.last_disabled_channel = last;
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_RegForWifiChanNotif(void *, void *) { return BTM_MODE_UNSUPPORTED; }

// ---- Stored link keys --------------------------------------------------------------------------

tBTM_STATUS BTM_ReadStoredLinkKey(const UINT8 *bd_addr, tBTM_CMPL_CB *p_cb) {
  // Read, write and delete share one call-back slot, so only one of them can wait for a result at
  // a time. A request with a null call-back does not occupy the slot, and its completion is
  // dropped.
  if (devcb().p_stored_link_key_cmpl_cb != nullptr) return BTM_BUSY;
  BTM_TRACE(TRACE_TYPE_API, "BTM: BTM_ReadStoredLinkKey: Read_All: %s", bd_addr == nullptr ? "TRUE" : "FALSE");
  static const BD_ADDR kNone = {0};
  if (!btsnd_hcic_read_stored_key(bd_addr != nullptr ? bd_addr : kNone, bd_addr == nullptr)) return BTM_NO_RESOURCES;
  devcb().p_stored_link_key_cmpl_cb = p_cb;
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_WriteStoredLinkKey(UINT8 num_keys, const BD_ADDR *bd_addr, const UINT8 (*link_key)[16],
                                   tBTM_CMPL_CB *p_cb) {
  if (devcb().p_stored_link_key_cmpl_cb != nullptr) return BTM_BUSY;
  BTM_TRACE(TRACE_TYPE_API, "BTM: BTM_WriteStoredLinkKey: num_keys: %d", num_keys);
  // Keys beyond the limit are left out and the call still returns BTM_SUCCESS; the completion
  // reports how many were written.
  if (num_keys > BTM_MAX_STORED_KEYS) num_keys = BTM_MAX_STORED_KEYS;
  if (!btsnd_hcic_write_stored_key(num_keys, bd_addr, link_key)) return BTM_NO_RESOURCES;
  devcb().p_stored_link_key_cmpl_cb = p_cb;
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_DeleteStoredLinkKey(const UINT8 *bd_addr, tBTM_CMPL_CB *p_cb) {
  if (devcb().p_stored_link_key_cmpl_cb != nullptr) return BTM_BUSY;
  BTM_TRACE(TRACE_TYPE_API, "BTM: BTM_DeleteStoredLinkKey: delete_all_flag: %s", bd_addr == nullptr ? "TRUE" : "FALSE");
  static const BD_ADDR kNone = {0};
  if (!btsnd_hcic_delete_stored_key(bd_addr != nullptr ? bd_addr : kNone, bd_addr == nullptr))
    return BTM_NO_RESOURCES;
  devcb().p_stored_link_key_cmpl_cb = p_cb;
  return BTM_SUCCESS;
}

namespace {
// Empties the slot before the result is delivered, so the call-back can start the next stored-key
// request without getting BTM_BUSY.
tBTM_CMPL_CB *take_stored_key_cb() {
  tBTM_CMPL_CB *cb = devcb().p_stored_link_key_cmpl_cb;
  devcb().p_stored_link_key_cmpl_cb = nullptr;
  return cb;
}
}  // namespace

void btm_read_stored_link_key_complete(UINT8 *p) {
  tBTM_CMPL_CB *cb = take_stored_key_cb();
  if (cb == nullptr || p == nullptr) return;
  tBTM_READ_STORED_LINK_KEY_COMPLETE r{BTM_CB_EVT_READ_STORED_LINK_KEYS, p[0], 0, 0};
  // The dispatcher guarantees the status only; the counts follow on success.
  if (r.status == 0) {
    const UINT8 *q = p + 1;
    r.max_keys = STREAM_TO_UINT16(q);
    r.read_keys = STREAM_TO_UINT16(q);
  }
  cb(&r);
}

void btm_write_stored_link_key_complete(UINT8 *p) {
  tBTM_CMPL_CB *cb = take_stored_key_cb();
  if (cb == nullptr || p == nullptr) return;
  tBTM_WRITE_STORED_LINK_KEY_COMPLETE r{BTM_CB_EVT_WRITE_STORED_LINK_KEYS, p[0], 0};
  if (r.status == 0) r.num_keys = p[1];
  cb(&r);
}

void btm_delete_stored_link_key_complete(UINT8 *p) {
  tBTM_CMPL_CB *cb = take_stored_key_cb();
  if (cb == nullptr || p == nullptr) return;
  tBTM_DELETE_STORED_LINK_KEY_COMPLETE r{BTM_CB_EVT_DELETE_STORED_LINK_KEYS, p[0], 0};
  // The count is little-endian: bytes 0x02 and 0x01 make 0x0102, which is 258.
  if (r.status == 0) r.num_keys = static_cast<UINT16>(p[1] | (p[2] << 8));
  cb(&r);
}

void btm_return_link_keys_evt(UINT8 *p) {
  // The slot is read but not emptied: these events come while the read is still running, and
  // btm_read_stored_link_key_complete needs the call-back for the final result.
  tBTM_CMPL_CB *cb = devcb().p_stored_link_key_cmpl_cb;
  if (cb == nullptr || p == nullptr) return;
  UINT8 n = p[1];
  UINT8 *e = p + 2;
  // Each entry is 22 bytes, a 6-byte address and a 16-byte key, both sent lowest byte first. They
  // are reversed in place, e[0] with e[5] and e[6] with e[21], so the call-back sees them in the
  // stack's order within the same buffer.
  for (UINT8 i = 0; i < n; ++i, e += 22) {
    for (int a = 0; a < 3; ++a) std::swap(e[a], e[5 - a]);
    for (int k = 0; k < 8; ++k) std::swap(e[6 + k], e[21 - k]);
  }
  cb(p);
}

// ---- Vendor-specific commands and events ----------------------------------------------------

tBTM_STATUS BTM_VendorSpecificCommand(UINT16 opcode, UINT8 param_len, UINT8 *p_param_buf, tBTM_VSC_CMPL_CB *p_cb) {
  BTM_TRACE(TRACE_TYPE_API, "BTM: BTM_VendorSpecificCommand: Opcode: 0x%04X, ParamLen: %i.", opcode, param_len);
  // Header, the call-back slot, the command preamble and the parameters.
  auto *p_buf = static_cast<BT_HDR *>(
      GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + BTU_VSC_CBACK_SLOT + HCIC_PREAMBLE_SIZE + param_len)));
  if (p_buf == nullptr) return BTM_NO_RESOURCES;
  btsnd_hcic_vendor_spec_cmd(p_buf, opcode, param_len, p_param_buf, p_cb);
  // BTM_CMD_STARTED means that a completion will be passed to p_cb. Without a call-back the result
  // is BTM_SUCCESS, so callers that wait for a reply must test for BTM_CMD_STARTED.
  return p_cb != nullptr ? BTM_CMD_STARTED : BTM_SUCCESS;
}

void btm_vsc_complete(UINT8 *p, UINT16 opcode, UINT16 evt_len, tBTM_VSC_CMPL_CB *p_vsc_cplt_cback) {
  if (p_vsc_cplt_cback == nullptr) return;
  // Built on the stack and valid only during the call. The length includes the status byte, which
  // is how vsc_ok counts it.
  tBTM_VSC_CMPL cmpl{opcode, evt_len, p};
  p_vsc_cplt_cback(&cmpl);
}

tBTM_STATUS BTM_RegisterForVSEvents(tBTM_VS_EVT_CB *p_cb, BOOLEAN is_register) {
  // A call-back is held once: registering it again succeeds without taking a second slot. Removing
  // one that is not there succeeds as well.
  for (auto &slot : devcb().p_vend_spec_cb) {
    if (slot == p_cb && p_cb != nullptr) {
      if (!is_register) slot = nullptr;
      return BTM_SUCCESS;
    }
  }
  if (!is_register || p_cb == nullptr) return BTM_SUCCESS;
  // Filled from the top down while events go out from the bottom up, so in an empty table the
  // call-back registered last is called first.
  for (int i = BTM_MAX_VSE_CALLBACKS - 1; i >= 0; --i) {
    if (devcb().p_vend_spec_cb[i] == nullptr) {
      devcb().p_vend_spec_cb[i] = p_cb;
      return BTM_SUCCESS;
    }
  }
  BTM_TRACE(TRACE_TYPE_ERROR, "BTM_RegisterForVSEvents: too many callbacks registered");
  return BTM_NO_RESOURCES;
}

void btm_vendor_specific_evt(UINT8 *p, UINT8 evt_len) {
  BTM_TRACE(TRACE_TYPE_EVENT, "BTM Event: Vendor Specific event from controller");
  // Every registered call-back gets the same buffer, so a change one makes to it is seen by those
  // after it.
  for (tBTM_VS_EVT_CB *cb : devcb().p_vend_spec_cb)
    if (cb != nullptr) cb(evt_len, p);
}

// ---- Test mode ----------------------------------------------------------------------------------

tBTM_STATUS BTM_EnableTestMode(void) {
  BTM_TRACE(TRACE_TYPE_API, "BTM: BTM_EnableTestMode");
  // Connection-setup filter, all devices, auto-accept with role switch disabled.
  const UINT8 cond = 0x02;
  if (!btsnd_hcic_set_event_filter(0x02, 0x00, &cond, 1)) return BTM_NO_RESOURCES;
  // Page scan must be on for the tester to connect, and inquiry scan below for it to find the
  // device. In slots of 0.625 ms, 0x12 is a window of 11.25 ms and 0x800 an interval of 1.28 s. A
  // step that fails returns at once and leaves the earlier ones in force.
  if (BTM_SetConnectability(1, 0x12, 0x800) != BTM_SUCCESS) return BTM_NO_RESOURCES;
  if (BTM_SetDiscoverability(2, 0x12, 0x800) != BTM_SUCCESS) return BTM_NO_RESOURCES;
  const BT_EVENT_MASK none = {0};
  if (!btsnd_hcic_set_event_mask(LOCAL_BR_EDR_CONTROLLER_ID, none)) return BTM_NO_RESOURCES;
  if (!btsnd_hcic_enable_test_mode()) return BTM_NO_RESOURCES;
  return BTM_SUCCESS;
}
