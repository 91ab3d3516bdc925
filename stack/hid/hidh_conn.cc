// The HID host's channels: originating and accepting the control and interrupt channels
// with the security check, their configuration and closing, the re-page of a device that
// dropped the link, received transactions and the sending of one split to the peer's MTU.
#include <cstring>

#include "btm_int.h"
#include "btm_link_int.h"
#include "btu.h"
#include "hid_bnep_hooks.h"
#include "hidh_int.h"

namespace {

// Drives each device's connection as a state machine fed by L2CAP callbacks, the security check
// and the re-page timer. An outgoing connection goes from hidh_conn_initiate through the control
// channel, the security check and the interrupt channel to configuration; an incoming one joins at
// the security check and then waits for the peer to open the interrupt channel. State is kept in
// hh_cb.devices, and find_by_cid leads from a channel to its device, so setting a channel id to 0
// detaches that channel from later callbacks. When both ids are 0 the connection is over, and
// either a close event or a re-page follows.
void hidh_l2cif_connect_ind(BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 psm, UINT8 l2cap_id);
void hidh_l2cif_connect_cfm(UINT16 l2cap_cid, UINT16 result);
void hidh_l2cif_config_ind(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg);
void hidh_l2cif_config_cfm(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg);
void hidh_l2cif_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed);
void hidh_l2cif_disconnect_cfm(UINT16 l2cap_cid, UINT16 result);
void hidh_l2cif_data_ind(UINT16 l2cap_cid, BT_HDR *p_msg);
void hidh_l2cif_cong_ind(UINT16 l2cap_cid, BOOLEAN congested);

// ACL disconnection reasons (HCI error codes) that decide what a lost link means.
constexpr UINT8 HCI_ERR_AUTH_FAILURE = 0x05;
constexpr UINT8 HCI_ERR_KEY_MISSING = 0x06;
constexpr UINT8 HCI_ERR_CONNECTION_TOUT = 0x08;
constexpr UINT8 HCI_ERR_HOST_REJECT_SECURITY = 0x0E;
constexpr UINT8 HCI_ERR_REPEATED_ATTEMPTS = 0x17;
constexpr UINT8 HCI_ERR_PAIRING_NOT_ALLOWED = 0x18;
constexpr UINT8 HCI_ERR_LMP_RESPONSE_TIMEOUT = 0x22;
constexpr UINT8 HCI_ERR_ENCRY_MODE_NOT_ACCEPTABLE = 0x25;
constexpr UINT8 HCI_ERR_UNIT_KEY_USED = 0x26;
constexpr UINT8 HCI_ERR_PAIRING_WITH_UNIT_KEY_NOT_SUPPORTED = 0x29;
constexpr UINT8 BTM_DEVICE_TIMEOUT = 8;  // the security manager's "the peer did not answer"

// L2CAP connect results that mean the page failed (re-paged), as the security result 8.
bool is_page_failure(UINT16 r) { return r == 4 || r == 8 || r == 31; }

// L2CAP's smallest MTU: a peer offering less gets that much, which keeps the splitting
// of a long transaction finite.
constexpr UINT16 kMinMtu = 48;

tHID_HOST_DEV_CTB *find_by_cid(UINT16 cid, UINT8 *handle) {
  // Zero marks a channel that is not open and would match a device with only one channel up.
  if (cid == 0) return nullptr;
  for (UINT8 i = 0; i < HID_HOST_MAX_DEVICES; ++i) {
    tHID_HOST_DEV_CTB &d = hh_cb.devices[i];
    if (d.in_use && d.conn.conn_state != HID_CONN_STATE_UNUSED &&
        (d.conn.ctrl_cid == cid || d.conn.intr_cid == cid)) {
      *handle = i;
      return &d;
    }
  }
  return nullptr;
}

void report(UINT8 h, UINT8 evt, UINT32 data, BT_HDR *p) {
  // The packet becomes the callback's; without a callback it is freed here, so callers need not
  // look at it again.
  if (hh_cb.callback != nullptr) hh_cb.callback(h, evt, data, p);
  else if (p != nullptr) GKI_freebuf(p);
}

void start_repage(UINT8 h) {
  tHID_HOST_DEV_CTB &d = hh_cb.devices[h];
  // The timer carries the handle, which hidh_proc_repage_timeout uses to find the device.
  d.rep_timer.param = h;
  btu_start_timer(&d.rep_timer, BTU_TMR_HIDH, HID_HOST_REPAGE_SECS);
}

// Must agree with the channel numbers that HID_HostSetSecurityLevel registers for the two control
// records.
UINT32 chan_of(const tHID_HOST_DEV_CTB &d) { return (d.attr_mask & HID_SEC_REQUIRED) ? HID_SEC_CHN : HID_NOSEC_CHN; }

// The check's reference names the device and the control channel it was started for, so a
// late answer for an earlier channel of that device is recognised.
void *sec_ref(UINT8 h, UINT16 cid) { return reinterpret_cast<void *>((static_cast<uintptr_t>(cid) << 8) | h); }
// Undoes sec_ref: channel 0x0041 of device 2 travels as 0x4102. The answer counts only if that
// slot is still in the security state on that same channel; otherwise it is stale and the callers
// drop it.
tHID_HOST_DEV_CTB *dev_of_ref(void *ref, UINT8 *h) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(ref);
  *h = static_cast<UINT8>(v & 0xFF);
  if (*h >= HID_HOST_MAX_DEVICES) return nullptr;
  tHID_HOST_DEV_CTB &d = hh_cb.devices[*h];
  if (!d.in_use || d.conn.conn_state != HID_CONN_STATE_SECURITY || d.conn.ctrl_cid != static_cast<UINT16>(v >> 8))
    return nullptr;
  return &d;
}

void hidh_sec_check_complete_orig(BD_ADDR, void *p_ref_data, UINT8 res) {
  UINT8 h = 0;
  tHID_HOST_DEV_CTB *d = dev_of_ref(p_ref_data, &h);
  if (d == nullptr) return;
  tHID_CONN &c = d->conn;
  if (res == BTM_SUCCESS) {
    HIDH_TRACE_EVENT("HID - Originator security pass.");
    // From here on an ordinary close reports 0 instead of a connect failure.
    c.disc_reason = 0;
    // The interrupt channel is requested only after the check has passed on the control channel.
    c.intr_cid = L2CA_ConnectReq(HID_PSM_INTERRUPT, d->addr);
    if (c.intr_cid == 0) {
      HIDH_TRACE_WARNING("HID - INTR Originate failed");
      hidh_conn_disconnect(h);
      report(h, HID_HOST_EVT_CLOSE, HID_L2CAP_REQ_FAIL, nullptr);
      return;
    }
    c.conn_state = HID_CONN_STATE_CONNECTING_INTR;
    return;
  }
  // A peer that did not answer the check is treated like a failed page, within the same retry
  // limit.
  if (res == BTM_DEVICE_TIMEOUT && d->conn_tries <= HID_HOST_MAX_CONN_RETRY) {
    // The control channel goes too, so the next page starts afresh.
    L2CA_DisconnectReq(c.ctrl_cid);
    // Detaches the channel, so its disconnect confirm matches no device and raises no close event
    // during the retry.
    c.ctrl_cid = 0;
    c.conn_state = HID_CONN_STATE_UNUSED;
    start_repage(h);
    return;
  }
  // Kept for hidh_l2cif_disconnect_cfm, which reports it once the channels are down.
  c.disc_reason = HID_ERR_AUTH_FAILED;
  hidh_conn_disconnect(h);
}

void hidh_sec_check_complete_term(BD_ADDR bd_addr, void *p_ref_data, UINT8 res) {
  UINT8 h = 0;
  tHID_HOST_DEV_CTB *d = dev_of_ref(p_ref_data, &h);
  if (d == nullptr) return;
  tHID_CONN &c = d->conn;
  if (res != BTM_SUCCESS) {
    c.disc_reason = HID_ERR_AUTH_FAILED;
    // Frees the connection for a new attempt. A refused incoming connection raises no close event,
    // as none was opened.
    c.conn_state = HID_CONN_STATE_UNUSED;
    L2CA_ConnectRsp(bd_addr, c.ctrl_id, c.ctrl_cid, L2CAP_CONN_SECURITY_BLOCK, 0);
    c.ctrl_cid = 0;
    return;
  }
  // Security has passed, and the peer is now expected to open the interrupt channel;
  // hidh_l2cif_connect_ind accepts it only in this state.
  c.conn_state = HID_CONN_STATE_CONNECTING_INTR;
  c.disc_reason = 0;
  // The incoming control channel is accepted only here; until now the peer had at most a pending
  // answer.
  L2CA_ConnectRsp(bd_addr, c.ctrl_id, c.ctrl_cid, L2CAP_CONN_OK, L2CAP_CONN_OK);
  L2CA_ConfigReq(c.ctrl_cid, &hh_cb.l2cap_cfg);
}

void hidh_l2cif_connect_ind(BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 psm, UINT8 l2cap_id) {
  HIDH_TRACE_EVENT("HID - Rcvd L2CAP conn ind, PSM: 0x%04x  CID 0x%x", psm, l2cap_cid);
  UINT8 h = 0;
  for (; h < HID_HOST_MAX_DEVICES; ++h)
    if (hh_cb.devices[h].in_use && std::memcmp(hh_cb.devices[h].addr, bd_addr, BD_ADDR_LEN) == 0) break;
  // Only devices added with HID_HostAddDev may connect.
  if (h == HID_HOST_MAX_DEVICES) {
    L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_SECURITY_BLOCK, 0);
    return;
  }
  tHID_HOST_DEV_CTB &d = hh_cb.devices[h];
  tHID_CONN &c = d.conn;
  if (psm == HID_PSM_CONTROL) {
    // One connection per device: a control channel arriving while another is open, opening or
    // closing is refused.
    if (c.conn_state != HID_CONN_STATE_UNUSED) {
      HIDH_TRACE_WARNING("HID - Rcvd CTL L2CAP conn ind, wrong state: %d", c.conn_state);
      L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_NO_RESOURCES, 0);
      return;
    }
    // These fields are filled before the security request, because its answer may come inside the
    // call and dev_of_ref checks the state and the channel.
    c.ctrl_id = l2cap_id;
    c.ctrl_cid = l2cap_cid;
    c.intr_cid = 0;
    // Drops the configuration and congestion flags of the last connection; the originator flag
    // stays clear for an incoming one.
    c.conn_flags = 0;
    c.conn_state = HID_CONN_STATE_SECURITY;
    c.disc_reason = HID_L2CAP_CONN_FAIL;
    // If the check was answered during the call, the peer already has its final response. State
    // and channel are therefore looked at again, and the pending response goes out only while the
    // check is still open.
    if (btm_sec_mx_access_request(bd_addr, HID_PSM_CONTROL, FALSE, BTM_SEC_PROTO_HID, chan_of(d),
                                  hidh_sec_check_complete_term, sec_ref(h, l2cap_cid)) == BTM_CMD_STARTED &&
        c.conn_state == HID_CONN_STATE_SECURITY && c.ctrl_cid == l2cap_cid)
      L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_PENDING, 0);
    return;
  }
  if (c.ctrl_cid == 0) {
    HIDH_TRACE_WARNING("HID - Rcvd INTR L2CAP conn ind, but no CTL channel");
    L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_NO_RESOURCES, 0);
    return;
  }
  // Refuses an interrupt channel before the security check has passed, or once one is already in
  // place.
  if (c.conn_state != HID_CONN_STATE_CONNECTING_INTR) {
    HIDH_TRACE_WARNING("HID - Rcvd INTR L2CAP conn ind, wrong state: %d", c.conn_state);
    L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_NO_RESOURCES, 0);
    return;
  }
  c.conn_state = HID_CONN_STATE_CONFIG;
  c.intr_cid = l2cap_cid;
  L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_OK, L2CAP_CONN_OK);
  L2CA_ConfigReq(l2cap_cid, &hh_cb.l2cap_cfg);
  HIDH_TRACE_EVENT("HID - Rcvd L2CAP conn ind, sent config req, PSM: 0x%04x  CID 0x%x", psm, l2cap_cid);
}

void hidh_l2cif_connect_cfm(UINT16 l2cap_cid, UINT16 result) {
  UINT8 h = 0;
  tHID_HOST_DEV_CTB *d = find_by_cid(l2cap_cid, &h);
  // Takes a confirm only for a connection started here, and only for the channel whose answer the
  // state is waiting for.
  if (d == nullptr || !(d->conn.conn_flags & HID_CONN_FLAGS_IS_ORIG) ||
      !((l2cap_cid == d->conn.ctrl_cid && d->conn.conn_state == HID_CONN_STATE_CONNECTING_CTRL) ||
        (l2cap_cid == d->conn.intr_cid && d->conn.conn_state == HID_CONN_STATE_CONNECTING_INTR))) {
    HIDH_TRACE_WARNING("HID - Rcvd unexpected conn cnf, CID 0x%x ", l2cap_cid);
    return;
  }
  tHID_CONN &c = d->conn;
  if (result != L2CAP_CONN_OK) {
    // The refused channel does not exist, so its id is cleared first and hidh_conn_disconnect
    // closes only the other one, if there is one.
    if (l2cap_cid == c.ctrl_cid) c.ctrl_cid = 0;
    else c.intr_cid = 0;
    hidh_conn_disconnect(h);
    // Result 4 starts another page while tries remain; result 3 is not a page failure and is
    // reported at once as 0x0103.
    if (d->conn_tries <= HID_HOST_MAX_CONN_RETRY && is_page_failure(result)) {
      c.conn_state = HID_CONN_STATE_UNUSED;
      start_repage(h);
    } else {
      report(h, HID_HOST_EVT_CLOSE, HID_L2CAP_CONN_FAIL | result, nullptr);
    }
    return;
  }
  if (l2cap_cid == c.ctrl_cid) {
    c.disc_reason = HID_L2CAP_CONN_FAIL;
    // Set before the request, as the answer may come inside the call and is ignored in another
    // state.
    c.conn_state = HID_CONN_STATE_SECURITY;
    btm_sec_mx_access_request(d->addr, HID_PSM_CONTROL, TRUE, BTM_SEC_PROTO_HID, chan_of(*d),
                              hidh_sec_check_complete_orig, sec_ref(h, l2cap_cid));
    // A refusal at once may have closed the channel already.
    if (c.ctrl_cid != l2cap_cid || c.conn_state == HID_CONN_STATE_UNUSED ||
        c.conn_state == HID_CONN_STATE_DISCONNECTING)
      return;
  } else {
    c.conn_state = HID_CONN_STATE_CONFIG;
  }
  // The control channel is configured without waiting for a pending security answer; the interrupt
  // channel still depends on that answer.
  L2CA_ConfigReq(l2cap_cid, &hh_cb.l2cap_cfg);
  HIDH_TRACE_EVENT("HID - got CTRL conn cnf, sent cfg req, CID: 0x%x", l2cap_cid);
}

// Called after each finished configuration step. The control channel may be configured long before
// the interrupt channel exists, so both the flags, two directions on two channels, and the state
// must be complete.
void open_if_done(UINT8 h) {
  tHID_HOST_DEV_CTB &d = hh_cb.devices[h];
  if ((d.conn.conn_flags & HID_CONN_FLAGS_ALL_CONFIGURED) != HID_CONN_FLAGS_ALL_CONFIGURED ||
      d.conn.conn_state != HID_CONN_STATE_CONFIG)
    return;
  d.conn.conn_state = HID_CONN_STATE_CONNECTED;
  // Set before the event, so the callback can already write to the device.
  d.state = HID_DEV_CONNECTED;
  report(h, HID_HOST_EVT_OPEN, h, nullptr);
}

void hidh_l2cif_config_ind(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg) {
  UINT8 h = 0;
  tHID_HOST_DEV_CTB *d = find_by_cid(l2cap_cid, &h);
  if (d == nullptr) {
    HIDH_TRACE_WARNING("HID - Rcvd L2CAP cfg ind, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  HIDH_TRACE_EVENT("HID - Rcvd cfg ind, sent cfg cfm, CID: 0x%x", l2cap_cid);
  tHID_CONN &c = d->conn;
  UINT16 mtu = HID_HOST_MTU;
  // An offer of 100 is kept, 20 becomes 48, and a missing offer or one above 640 becomes 640.
  if (p_cfg->mtu_present && p_cfg->mtu <= HID_HOST_MTU) mtu = p_cfg->mtu < kMinMtu ? kMinMtu : p_cfg->mtu;
  // One field serves both channels, so the one configured last sets the size hidh_conn_snd_data
  // splits by.
  c.rem_mtu_size = mtu;
  // The peer's request structure is reused as the answer, with the two options taken out.
  p_cfg->mtu_present = FALSE;
  p_cfg->flush_to_present = FALSE;
  p_cfg->result = L2CAP_CFG_OK;
  L2CA_ConfigRsp(l2cap_cid, p_cfg);
  // HIS flags record that the peer's request was answered; MY flags, set in hidh_l2cif_config_cfm,
  // that the peer accepted ours.
  c.conn_flags |= l2cap_cid == c.ctrl_cid ? HID_CONN_FLAGS_HIS_CTRL_CFG_DONE : HID_CONN_FLAGS_HIS_INTR_CFG_DONE;
  open_if_done(h);
}

void hidh_l2cif_config_cfm(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg) {
  HIDH_TRACE_EVENT("HID - Rcvd cfg cfm, CID: 0x%x  Result: %d", l2cap_cid, p_cfg->result);
  UINT8 h = 0;
  tHID_HOST_DEV_CTB *d = find_by_cid(l2cap_cid, &h);
  if (d == nullptr) {
    HIDH_TRACE_WARNING("HID - Rcvd L2CAP cfg ind, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  tHID_CONN &c = d->conn;
  if (p_cfg->result != L2CAP_CFG_OK) {
    hidh_conn_disconnect(h);
    // The event carries 0x0400 or'ed with the L2CAP result.
    report(h, HID_HOST_EVT_CLOSE, HID_L2CAP_CFG_FAIL | p_cfg->result, nullptr);
    return;
  }
  c.conn_flags |= l2cap_cid == c.ctrl_cid ? HID_CONN_FLAGS_MY_CTRL_CFG_DONE : HID_CONN_FLAGS_MY_INTR_CFG_DONE;
  open_if_done(h);
}

UINT16 lost_link_reason(UINT8 h, bool *repage) {
  tHID_HOST_DEV_CTB &d = hh_cb.devices[h];
  const UINT8 r = btm_get_acl_disc_reason_code();
  *repage = false;
  switch (r) {
    case HCI_ERR_CONNECTION_TOUT:
    case HCI_ERR_LMP_RESPONSE_TIMEOUT:
      // After a timeout the host pages again only if the device can be connected to and does not
      // reconnect by itself: mask 0x0002 re-pages, 0x0006 waits for the device.
      if ((d.attr_mask & HID_NORMALLY_CONNECTABLE) && !(d.attr_mask & HID_RECONN_INIT)) *repage = true;
      return d.conn.disc_reason;
    case HCI_ERR_AUTH_FAILURE:
    case HCI_ERR_KEY_MISSING:
    case HCI_ERR_HOST_REJECT_SECURITY:
    case HCI_ERR_REPEATED_ATTEMPTS:
    case HCI_ERR_PAIRING_NOT_ALLOWED:
    case HCI_ERR_ENCRY_MODE_NOT_ACCEPTABLE:
    case HCI_ERR_UNIT_KEY_USED:
    case HCI_ERR_PAIRING_WITH_UNIT_KEY_NOT_SUPPORTED:
      // A security error on the link replaces the stored reason, so the close event tells the
      // application that authentication failed.
      return HID_ERR_AUTH_FAILED;
    default:
      return d.conn.disc_reason;
  }
}

void hidh_l2cif_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed) {
  UINT8 h = 0;
  tHID_HOST_DEV_CTB *d = find_by_cid(l2cap_cid, &h);
  if (d == nullptr) {
    HIDH_TRACE_WARNING("HID - Rcvd L2CAP disc, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  if (ack_needed) L2CA_DisconnectRsp(l2cap_cid);
  HIDH_TRACE_EVENT("HID - Rcvd L2CAP disc, CID: 0x%x", l2cap_cid);
  tHID_CONN &c = d->conn;
  c.conn_state = HID_CONN_STATE_DISCONNECTING;
  if (l2cap_cid == c.ctrl_cid) c.ctrl_cid = 0;
  else c.intr_cid = 0;
  // The first channel to go only moves the state to disconnecting; the rest waits until the second
  // has gone too.
  if (c.ctrl_cid != 0 || c.intr_cid != 0) return;
  c.conn_state = HID_CONN_STATE_UNUSED;
  d->state = HID_DEV_NO_CONN;
  UINT16 reason = c.disc_reason;
  // With no answer wanted, the cause is looked up in the reason the link went down.
  if (!ack_needed) {
    bool repage = false;
    reason = lost_link_reason(h, &repage);
    if (repage) {
      // The timer raises this to 1 after paging, which gives the same four pages as
      // HID_HostOpenDev. No close event is sent; the application hears of the retry instead.
      d->conn_tries = 0;
      start_repage(h);
      return;
    }
  }
  report(h, HID_HOST_EVT_CLOSE, reason, nullptr);
}

void hidh_l2cif_disconnect_cfm(UINT16 l2cap_cid, UINT16) {
  UINT8 h = 0;
  tHID_HOST_DEV_CTB *d = find_by_cid(l2cap_cid, &h);
  if (d == nullptr) {
    HIDH_TRACE_WARNING("HID - Rcvd L2CAP disc cfm, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  HIDH_TRACE_EVENT("HID - Rcvd L2CAP disc cfm, CID: 0x%x", l2cap_cid);
  tHID_CONN &c = d->conn;
  if (l2cap_cid == c.ctrl_cid) c.ctrl_cid = 0;
  else c.intr_cid = 0;
  // hidh_conn_disconnect may have asked for two channels, so the close event waits for the second
  // confirm.
  if (c.ctrl_cid != 0 || c.intr_cid != 0) return;
  c.conn_state = HID_CONN_STATE_UNUSED;
  d->state = HID_DEV_NO_CONN;
  report(h, HID_HOST_EVT_CLOSE, c.disc_reason, nullptr);
}

void hidh_l2cif_cong_ind(UINT16 l2cap_cid, BOOLEAN congested) {
  UINT8 h = 0;
  tHID_HOST_DEV_CTB *d = find_by_cid(l2cap_cid, &h);
  if (d == nullptr) {
    HIDH_TRACE_WARNING("HID - Rcvd L2CAP congestion status, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  HIDH_TRACE_EVENT("HID - Rcvd L2CAP congestion status, CID: 0x%x  Cong: %d", l2cap_cid, congested);
  // One flag for both channels: while either was last reported congested, hidh_conn_snd_data
  // refuses new transactions on both.
  if (congested) d->conn.conn_flags |= HID_CONN_FLAGS_CONGESTED;
  else d->conn.conn_flags &= static_cast<UINT8>(~HID_CONN_FLAGS_CONGESTED);
}

void hidh_l2cif_data_ind(UINT16 l2cap_cid, BT_HDR *p_msg) {
  UINT8 h = 0;
  tHID_HOST_DEV_CTB *d = find_by_cid(l2cap_cid, &h);
  if (d == nullptr) {
    HIDH_TRACE_WARNING("HID - Rcvd L2CAP data, unknown CID: 0x%x", l2cap_cid);
    GKI_freebuf(p_msg);
    return;
  }
  const bool ctrl = l2cap_cid == d->conn.ctrl_cid;
  DispHidFrame(p_msg, TRUE, ctrl);
  // Without this check the header read below would take a byte that is not part of the packet, and
  // len would wrap.
  if (p_msg->len == 0) {
    HIDH_TRACE_WARNING("HID - Rcvd empty packet, CID: 0x%x, dropped", l2cap_cid);
    GKI_freebuf(p_msg);
    return;
  }
  // Reports are for an open connection: once the peer closed the control channel, what
  // still comes on the interrupt channel belongs to a connection that is going.
  if (!ctrl && d->conn.ctrl_cid == 0) {
    HIDH_TRACE_WARNING("HID - Rcvd INTR data after the CTRL channel closed, CID: 0x%x, dropped", l2cap_cid);
    GKI_freebuf(p_msg);
    return;
  }
  // The header byte is taken off, so the callback's packet starts at the payload. 0xA1 splits into
  // type 10 (DATA) and parameter 1.
  const UINT8 hdr = p_msg->data[p_msg->offset];
  ++p_msg->offset;
  --p_msg->len;
  const UINT8 type = hdr >> 4, param = hdr & 0x0F;
  HIDH_TRACE_EVENT("HID - Rcvd %s type %u len %u", ctrl ? "CTRL" : "INTR", type, p_msg->len);
  // Types 12 to 15 are dropped.
  if (hdr >= 0xC0) {
    GKI_freebuf(p_msg);
    return;
  }
  switch (type) {
    case HID_TRANS_HANDSHAKE:
      GKI_freebuf(p_msg);
      // A handshake is only its result code, so the event carries no packet.
      report(h, HID_HOST_EVT_HANDSHAKE, param, nullptr);
      return;
    case HID_TRANS_CONTROL:
      GKI_freebuf(p_msg);
      // HID_CONTROL belongs to the control channel; on the interrupt channel it is dropped.
      if (param == HID_PAR_CONTROL_VIRTUAL_CABLE_UNPLUG && ctrl) {
        // The virtual cable unplug closes both channels; the close event follows separately once
        // they are down.
        hidh_conn_disconnect(h);
        report(h, HID_HOST_EVT_VC_UNPLUG, 0, nullptr);
      }
      return;
    case HID_TRANS_DATA:
      // The packet now belongs to the callback. The low two bits of the parameter are the report
      // type.
      report(h, ctrl ? HID_HOST_EVT_CTRL_DATA : HID_HOST_EVT_INTR_DATA, param & HID_PAR_REP_TYPE_MASK, p_msg);
      return;
    case HID_TRANS_DATAC:
      report(h, ctrl ? HID_HOST_EVT_CTRL_DATC : HID_HOST_EVT_INTR_DATC, param & HID_PAR_REP_TYPE_MASK, p_msg);
      return;
    default:
      GKI_freebuf(p_msg);
      return;
  }
}

// A buffer for `len` bytes after L2CAP's headroom; null when the pools are empty.
BT_HDR *new_packet(UINT16 len) {
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + L2CAP_MIN_OFFSET + len)));
  if (p == nullptr) return nullptr;
  p->offset = L2CAP_MIN_OFFSET;
  p->len = 0;
  p->event = 0;
  p->layer_specific = 0;
  return p;
}

// One packet out: the trace hook, then L2CAP. False when the channel is congested or the
// write failed (L2CAP took the buffer either way).
bool send_packet(UINT16 cid, bool ctrl, BT_HDR *p) {
  DispHidFrame(p, FALSE, ctrl);
  return L2CA_DataWrite(cid, p) == L2CAP_DW_SUCCESS;
}

}  // namespace

// The entries are positional, so their order must match tL2CAP_APPL_INFO. Both PSMs register this
// table, and the callbacks tell the channels apart by PSM or channel id.
const tL2CAP_APPL_INFO hst_reg_info = {hidh_l2cif_connect_ind,    hidh_l2cif_connect_cfm,    nullptr,
                                       hidh_l2cif_config_ind,     hidh_l2cif_config_cfm,     hidh_l2cif_disconnect_ind,
                                       hidh_l2cif_disconnect_cfm, nullptr,                   hidh_l2cif_data_ind,
                                       hidh_l2cif_cong_ind,       nullptr};

tHID_STATUS hidh_conn_reg(void) {
  // What the host proposes on both channels: its own MTU and a flush timeout of 0xFFFF, which in
  // L2CAP means no automatic flush.
  std::memset(&hh_cb.l2cap_cfg, 0, sizeof(hh_cb.l2cap_cfg));
  hh_cb.l2cap_cfg.mtu_present = TRUE;
  hh_cb.l2cap_cfg.mtu = HID_HOST_MTU;
  hh_cb.l2cap_cfg.flush_to_present = TRUE;
  hh_cb.l2cap_cfg.flush_to = 0xFFFF;
  if (!L2CA_Register(HID_PSM_CONTROL, &hst_reg_info)) {
    HIDH_TRACE_ERROR("HID Control Registration failed");
    return HID_ERR_L2CAP_FAILED;
  }
  if (!L2CA_Register(HID_PSM_INTERRUPT, &hst_reg_info)) {
    // Undoes the first registration, so a failure leaves neither PSM registered.
    L2CA_Deregister(HID_PSM_CONTROL);
    HIDH_TRACE_ERROR("HID Interrupt Registration failed");
    return HID_ERR_L2CAP_FAILED;
  }
  return HID_SUCCESS;
}

void hidh_conn_dereg(void) {
  L2CA_Deregister(HID_PSM_CONTROL);
  L2CA_Deregister(HID_PSM_INTERRUPT);
}

tHID_STATUS hidh_conn_initiate(UINT8 dhandle) {
  tHID_HOST_DEV_CTB &d = hh_cb.devices[dhandle];
  tHID_CONN &c = d.conn;
  // Also stops a page when the device has connected by itself in the meantime.
  if (c.conn_state != HID_CONN_STATE_UNUSED) return HID_ERR_CONN_IN_PROCESS;
  // The reason to report if the attempt ends before the security check has passed.
  c.disc_reason = HID_L2CAP_CONN_FAIL;
  c.ctrl_cid = c.intr_cid = 0;
  c.conn_flags = HID_CONN_FLAGS_IS_ORIG;
  // Chosen before the connect request, and by the same bit chan_of uses, so both name the same
  // security record.
  if (d.attr_mask & HID_SEC_REQUIRED) BTM_SetOutService(d.addr, BTM_SEC_SERVICE_HID_SEC_CTRL, HID_SEC_CHN);
  else BTM_SetOutService(d.addr, BTM_SEC_SERVICE_HID_NOSEC_CTRL, HID_NOSEC_CHN);
  c.ctrl_cid = L2CA_ConnectReq(HID_PSM_CONTROL, d.addr);
  if (c.ctrl_cid == 0) {
    HIDH_TRACE_WARNING("HID - Originate failed");
    // This failure is reported as a close event while the call returns success, and the state
    // stays unused so that a new attempt is possible.
    report(dhandle, HID_HOST_EVT_CLOSE, HID_ERR_L2CAP_FAILED, nullptr);
    return HID_SUCCESS;
  }
  c.conn_state = HID_CONN_STATE_CONNECTING_CTRL;
  return HID_SUCCESS;
}

tHID_STATUS hidh_conn_disconnect(UINT8 dhandle) {
  HIDH_TRACE_EVENT("HID - disconnect");
  tHID_CONN &c = hh_cb.devices[dhandle].conn;
  // With nothing open no confirm will come, so the state is reset here, without an event.
  if (c.ctrl_cid == 0 && c.intr_cid == 0) {
    c.conn_state = HID_CONN_STATE_UNUSED;
    return HID_SUCCESS;
  }
  c.conn_state = HID_CONN_STATE_DISCONNECTING;
  // The interrupt channel goes first, the reverse of the opening order. Both ids stay set so that
  // the confirms find the device.
  if (c.intr_cid != 0) L2CA_DisconnectReq(c.intr_cid);
  if (c.ctrl_cid != 0) L2CA_DisconnectReq(c.ctrl_cid);
  return HID_SUCCESS;
}

void hidh_proc_repage_timeout(tGKI_TIMER_ENTRY *p_tle) {
  if (p_tle == nullptr || p_tle->param >= HID_HOST_MAX_DEVICES) return;
  const UINT8 h = static_cast<UINT8>(p_tle->param);
  tHID_HOST_DEV_CTB &d = hh_cb.devices[h];
  // The device may have been removed while the timer ran.
  if (!d.in_use) return;
  hidh_conn_initiate(h);
  // Counted after the page is started: when the first page of HID_HostOpenDev fails, the event
  // reports attempt 2.
  ++d.conn_tries;
  report(h, HID_HOST_EVT_RETRYING, d.conn_tries, nullptr);
}

tHID_STATUS hidh_conn_snd_data(UINT8 dhandle, UINT8 trans_type, UINT8 param, UINT16 data, UINT8 report_id,
                               BT_HDR *buf) {
  tHID_CONN &c = hh_cb.devices[dhandle].conn;
  // Whatever the outcome, buf is freed here or handed to L2CAP, so the caller must not touch it
  // afterwards.
  if (c.conn_flags & HID_CONN_FLAGS_CONGESTED) {
    if (buf != nullptr) GKI_freebuf(buf);
    return HID_ERR_CONGESTED;
  }
  bool ctrl = false;
  // Control and the get and set requests go on the control channel, plain DATA on the interrupt
  // channel. Other types are refused, including DATAC, which only the splitting below produces.
  if (trans_type == HID_TRANS_CONTROL || (trans_type >= HID_TRANS_GET_REPORT && trans_type <= HID_TRANS_SET_IDLE)) {
    ctrl = true;
  } else if (trans_type != HID_TRANS_DATA) {
    if (buf != nullptr) GKI_freebuf(buf);
    return HID_ERR_INVALID_PARAM;
  }
  const UINT16 cid = ctrl ? c.ctrl_cid : c.intr_cid;
  // What goes around the payload: the report id after the header, the idle rate or the
  // buffer size after the payload.
  UINT8 pre[1];
  UINT16 n_pre = 0;
  if (trans_type == HID_TRANS_GET_REPORT && report_id != 0) pre[n_pre++] = report_id;
  UINT8 post[2];
  UINT16 n_post = 0;
  if (trans_type == HID_TRANS_SET_IDLE) {
    post[n_post++] = static_cast<UINT8>(data);
  } else if (trans_type == HID_TRANS_GET_REPORT && (param & HID_PAR_GET_REP_BUFSIZE_FOLLOWS)) {
    // Low byte first. A GET_REPORT with parameter 9, report id 2 and size 0x0280 goes out as 49 02
    // 80 02.
    post[n_post++] = static_cast<UINT8>(data);
    post[n_post++] = static_cast<UINT8>(data >> 8);
  }
  // The floor also covers a size that is still 0, which would make the piece size below wrap.
  const UINT16 mtu = c.rem_mtu_size < kMinMtu ? kMinMtu : c.rem_mtu_size;
  const UINT16 piece = static_cast<UINT16>(mtu - 1);  // payload bytes of a full packet
  const UINT8 *payload = buf != nullptr ? buf->data + buf->offset : nullptr;
  UINT32 left = static_cast<UINT32>(n_pre) + (buf != nullptr ? buf->len : 0) + n_post;
  UINT32 pos = 0;  // into the body: pre, payload, post
  // Reads the three parts as one run of bytes, so a packet boundary can fall anywhere, even
  // between the two bytes of post.
  auto body_at = [&](UINT32 i) -> UINT8 {
    if (i < n_pre) return pre[i];
    i -= n_pre;
    const UINT32 plen = buf != nullptr ? buf->len : 0;
    if (i < plen) return payload[i];
    return post[i - plen];
  };
  UINT8 type = trans_type;
  // The full pieces in fresh buffers; the caller's buffer is kept for the last part.
  while (left >= mtu) {
    // With an MTU of 48 and 100 payload bytes, two packets carry 47 bytes each and 6 remain. A
    // body of 47 skips this loop, as it fits one packet with its header.
    BT_HDR *p = new_packet(mtu);
    if (p == nullptr) {
      // Pieces already sent cannot be recalled; the rest of the transaction is dropped.
      if (buf != nullptr) GKI_freebuf(buf);
      return HID_ERR_NO_RESOURCES;
    }
    UINT8 *q = p->data + p->offset;
    q[0] = static_cast<UINT8>((type << 4) | (param & 0x0F));
    for (UINT16 i = 0; i < piece; ++i) q[1 + i] = body_at(pos + i);
    p->len = mtu;
    pos += piece;
    left -= piece;
    // Only the first packet has the caller's type; those after it are continuations.
    type = HID_TRANS_DATAC;
    if (!send_packet(cid, ctrl, p)) {
      if (buf != nullptr) GKI_freebuf(buf);
      return HID_ERR_CONGESTED;
    }
  }
  // The last part: in the caller's buffer where its headroom and tail allow, else copied.
  const UINT16 rest = static_cast<UINT16>(left);
  const UINT16 out_len = static_cast<UINT16>(1 + rest);
  BT_HDR *p = nullptr;
  if (buf != nullptr) {
    // After a split the payload bytes sent are skipped (the report id went with the first piece).
    const UINT32 skip = pos > n_pre ? pos - n_pre : 0;
    // Room for the header byte, and for the report id if nothing has been sent yet.
    const UINT16 head = static_cast<UINT16>(1 + (pos == 0 ? n_pre : 0));
    // Reuse needs unsent payload to start within the buffer, L2CAP's headroom to remain before the
    // new header, and space for post at the end. If part of post has already gone out, skip
    // exceeds len and the copy below is used.
    if (skip <= buf->len && buf->offset + skip >= static_cast<UINT32>(L2CAP_MIN_OFFSET) + head &&
        sizeof(BT_HDR) + buf->offset + buf->len + n_post <= GKI_get_buf_size(buf)) {
      // Appended first, while offset and len still describe the old payload end.
      std::memcpy(buf->data + buf->offset + buf->len, post, n_post);
      // In the 100-byte example skip is 94 and head 1: offset moves up by 93 and len becomes 7,
      // the header and the last 6 bytes.
      buf->offset = static_cast<UINT16>(buf->offset + skip - head);
      buf->len = static_cast<UINT16>(buf->len - skip + head + n_post);
      if (head > 1) std::memcpy(buf->data + buf->offset + 1, pre, n_pre);
      p = buf;
    }
  }
  if (p == nullptr) {
    // Also the path for requests without a payload buffer.
    p = new_packet(out_len);
    if (p == nullptr) {
      if (buf != nullptr) GKI_freebuf(buf);
      return HID_ERR_NO_RESOURCES;
    }
    UINT8 *q = p->data + p->offset;
    for (UINT16 i = 0; i < rest; ++i) q[1 + i] = body_at(pos + i);
    p->len = out_len;
    // Freed only after the copy, because body_at reads from it.
    if (buf != nullptr) GKI_freebuf(buf);
  }
  p->event = 0;
  p->layer_specific = 0;
  // Written last for both paths; after a split type is already DATAC.
  p->data[p->offset] = static_cast<UINT8>((type << 4) | (param & 0x0F));
  if (!send_packet(cid, ctrl, p)) return HID_ERR_CONGESTED;
  // A last piece that filled the MTU tells the peer more may follow: an empty DATC ends it.
  if (rest == piece) {
    // With an MTU of 48, a body of 47 or 94 bytes ends in a full packet and needs this one; a body
    // of 100 ends with 7 bytes and does not.
    BT_HDR *e = new_packet(1);
    if (e == nullptr) return HID_ERR_NO_RESOURCES;
    e->data[e->offset] = static_cast<UINT8>((HID_TRANS_DATAC << 4) | (param & 0x0F));
    e->len = 1;
    if (!send_packet(cid, ctrl, e)) return HID_ERR_CONGESTED;
  }
  return HID_SUCCESS;
}
