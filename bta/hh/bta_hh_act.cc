/*
 * Carries out the HID host's actions for its state machine: finding a device's records, opening,
 * closing, sending commands and handing answers to the application. An open runs from start_sdp
 * through di_sdp_cback and hid_sdp_cback to bta_hh_sdp_cmpl, and bta_hh_open_cmpl_act then counts
 * the connection. Searches share one database and one current device in bta_hh_cb, so a single
 * search runs at a time. Commands that expect an answer leave their code in w4_evt, which
 * bta_hh_handsk_act or bta_hh_ctrl_dat_act uses to choose the event to report. Enable must succeed
 * before anything is reported through the stored callback, and disable finishes only once the
 * connection count is zero.
 */
#include <cstring>

#include "bta_hh_co.h"
#include "bta_hh_int.h"

// The entries are matched to the fields of tBTA_HH_OPS by position, so their order must follow
// that struct.
const tBTA_HH_OPS bta_hh_default_ops = {
    HID_HostInit,    HID_HostRegister,     HID_HostDeregister,       HID_HostAddDev, HID_HostRemoveDev,
    HID_HostOpenDev, HID_HostCloseDev,     HID_HostWriteDev,         HID_HostGetSDPRecord,
    HID_HostSetSecurityLevel, SDP_DiDiscover, SDP_GetNumDiRecords,   SDP_GetDiRecord,
};
const tBTA_HH_OPS *p_bta_hh_ops = &bta_hh_default_ops;
// Null restores the default table. The pointer is read afresh on each call through ops(), so a
// change takes effect from the next HID or SDP call.
void bta_hh_set_ops(const tBTA_HH_OPS *p_ops) { p_bta_hh_ops = p_ops ? p_ops : &bta_hh_default_ops; }

namespace {

const tBTA_HH_OPS &ops() { return *p_bta_hh_ops; }

// Drops the event when no callback is stored, as after a failed enable or a completed disable.
void report(tBTA_HH_EVT event, tBTA_HH *p) {
  if (bta_hh_cb.p_cback != nullptr) bta_hh_cb.p_cback(event, p);
}

void report_conn(tBTA_HH_EVT event, const BD_ADDR bda, tBTA_HH_STATUS status, UINT8 handle) {
  tBTA_HH d = {};
  std::memcpy(d.conn.bda, bda, BD_ADDR_LEN);
  d.conn.status = status;
  d.conn.handle = handle;
  report(event, &d);
}

void report_status(tBTA_HH_EVT event, tBTA_HH_STATUS status, UINT8 handle) {
  tBTA_HH d = {};
  d.dev_status = {status, handle};
  report(event, &d);
}

// Feeds the result of a search to the state machine as an event. It runs inside the caller, so
// shared search state must be settled before calling it.
void sdp_done(tBTA_HH_DEV_CB *p_cb, UINT8 status) {
  tBTA_HH_DATA d = {};
  d.sdp_done.status = status;
  bta_hh_sm_execute(p_cb, BTA_HH_SDP_CMPL_EVT, &d);
}

// Clearing the pointer also marks the search slot as free, because start_sdp takes a non-null
// p_disc_db to mean that a search is running.
void free_disc_db() {
  if (bta_hh_cb.p_disc_db != nullptr) GKI_freebuf(bta_hh_cb.p_disc_db);
  bta_hh_cb.p_disc_db = nullptr;
}

// Keeps the write inside cb_index: a handle of BTA_HH_MAX_KNOWN or above gets no entry.
void map_handle(tBTA_HH_DEV_CB *p_cb, UINT8 handle) {
  if (handle < BTA_HH_MAX_KNOWN) bta_hh_cb.cb_index[handle] = p_cb->index;
}

// Last step of a search. It adds the device p_cur to the HID layer if it has no handle yet, stores
// what the record said, then ends the search through sdp_done whatever the result.
void hid_sdp_cback(UINT16 result, UINT16 attr_mask, tHID_DEV_SDP_INFO *p_sdp) {
  tBTA_HH_DEV_CB *p_cb = bta_hh_cb.p_cur;
  if (p_cb == nullptr) return;
  UINT8 status = result == 0 ? BTA_HH_OK : static_cast<UINT8>(result);
  if (status == BTA_HH_OK && p_sdp != nullptr) {
    if (!bta_hh_tod_spt(p_cb, p_sdp->sub_class)) {
      status = BTA_HH_SDP_UNSUPPORTED;
    } else {
      if (p_cb->sec_mask != 0) attr_mask |= BTA_HH_SEC_REQUIRED;
      UINT8 handle = p_cb->hid_handle;
      if (handle == BTA_HH_INVALID_HANDLE) {
        const tHID_STATUS st = ops().add_dev(p_cb->addr, attr_mask, &handle);
        if (st != HID_SUCCESS) {
          // With app_id at 0, a later start_sdp searches again instead of treating the device as
          // known.
          p_cb->app_id = 0;
          status = st;
        } else {
          map_handle(p_cb, handle);
        }
      }
      if (status == BTA_HH_OK) {
        // A record without a descriptor list is stored as a non-null pointer with length 0,
        // whereas start_sdp passes null when it re-adds a known device.
        static const UINT8 kEmpty = 0;
        const UINT8 *dsc = p_sdp->dscp_info.dsc_list != nullptr ? p_sdp->dscp_info.dsc_list : &kEmpty;
        const UINT16 dl = p_sdp->dscp_info.dsc_list != nullptr ? p_sdp->dscp_info.dl_len : 0;
        bta_hh_add_device_to_list(p_cb, handle, attr_mask, dsc, dl, p_sdp->sub_class, p_cb->app_id);
        p_cb->dscp_info.ctry_code = p_sdp->ctry_code;
      }
    }
  } else if (status == BTA_HH_OK) {
    // Reached when the search succeeded but delivered no record.
    status = BTA_HH_ERR_SDP_FAILED;
  }
  // Must come before sdp_done: if the state machine starts another search from there, a database
  // still set would end it with HID_ERR_SDP_BUSY.
  free_disc_db();
  sdp_done(p_cb, status);
}

// Middle step of a search. The device ID record is optional: if it is missing or unreadable the
// IDs are left as they were and the HID record is still fetched, reusing the same database.
void di_sdp_cback(UINT16 result) {
  tBTA_HH_DEV_CB *p_cb = bta_hh_cb.p_cur;
  if (p_cb == nullptr || bta_hh_cb.p_disc_db == nullptr) return;
  if (result == SDP_SUCCESS && ops().num_di_records(bta_hh_cb.p_disc_db) >= 1) {
    tSDP_DI_GET_RECORD di = {};
    if (ops().get_di_record(1, &di, bta_hh_cb.p_disc_db) == SDP_SUCCESS) {  // records count from 1
      p_cb->dscp_info.vendor_id = di.rec.vendor;
      p_cb->dscp_info.product_id = di.rec.product;
      p_cb->dscp_info.version = di.rec.version;
      APPL_TRACE_DEBUG("vendor_id = 0x%04x product_id = 0x%04x version = 0x%04x", di.rec.vendor, di.rec.product,
                       di.rec.version);
    }
  }
  // If this request cannot start, the search is ended here, since waiting for hid_sdp_cback would
  // leave the database held.
  if (ops().get_sdp_record(p_cb->addr, bta_hh_cb.p_disc_db, p_bta_hh_cfg->sdp_db_size, hid_sdp_cback) !=
      HID_SUCCESS) {
    free_disc_db();
    sdp_done(p_cb, BTA_HH_ERR_SDP_FAILED);
  }
}

// Ends in sdp_done on every path but one: when the discovery starts, di_sdp_cback carries on. A
// nonzero app_id marks a known device, which needs no search and at most a new handle. So a known
// device that still has its handle completes at once with BTA_HH_OK, before this function returns.
void start_sdp(tBTA_HH_DEV_CB *p_cb, UINT8 sec_mask, UINT8 mode) {
  p_cb->sec_mask = sec_mask;
  p_cb->mode = mode;
  UINT8 status;
  if (p_cb->app_id != 0) {
    status = BTA_HH_OK;
    if (p_cb->hid_handle == BTA_HH_INVALID_HANDLE) {
      UINT8 handle = BTA_HH_INVALID_HANDLE;
      status = ops().add_dev(p_cb->addr, p_cb->attr_mask, &handle);
      if (status == HID_SUCCESS) {
        bta_hh_add_device_to_list(p_cb, handle, p_cb->attr_mask, nullptr, 0, p_cb->sub_class, p_cb->app_id);
        map_handle(p_cb, handle);
      }
    }
  } else if (bta_hh_cb.p_disc_db != nullptr) {
    status = HID_ERR_SDP_BUSY;  // another device's search runs
  } else if ((bta_hh_cb.p_disc_db = static_cast<tSDP_DISCOVERY_DB *>(GKI_getbuf(p_bta_hh_cfg->sdp_db_size))) ==
             nullptr) {
    status = BTA_HH_ERR_RESOURCES;
  } else {
    // Set before the discovery starts, because both search callbacks learn their device only from
    // p_cur.
    bta_hh_cb.p_cur = p_cb;
    if (ops().di_discover(p_cb->addr, bta_hh_cb.p_disc_db, p_bta_hh_cfg->sdp_db_size, di_sdp_cback) == SDP_SUCCESS)
      return;
    free_disc_db();
    status = BTA_HH_ERR_SDP_FAILED;
  }
  sdp_done(p_cb, status);
}

// Maps a handshake result to a status. A get should be answered with data, so a bare success means
// it is not supported. Results 1 to 4 pass through and higher ones merge: 3 stays 3, while 9
// becomes BTA_HH_HS_ERROR.
UINT8 handshake_status(UINT32 result, bool get) {
  if (result == 0) return get ? BTA_HH_HS_TRANS_NOT_SPT : BTA_HH_OK;
  return result <= 4 ? static_cast<UINT8>(result) : BTA_HH_HS_ERROR;
}

// A range test is enough because HID numbers the get and set transactions for report, protocol and
// idle consecutively.
bool is_get_set(UINT16 t) { return t >= HID_TRANS_GET_REPORT && t <= HID_TRANS_SET_IDLE; }

}  // namespace

void bta_hh_api_enable(tBTA_HH_API_ENABLE *p_data) {
  ops().init();
  // The descriptor lists and the database are freed first, since the memset below wipes the only
  // pointers to them held here.
  for (auto &k : bta_hh_cb.kdev)
    if (k.dscp_info.dsc_list != nullptr) GKI_freebuf(k.dscp_info.dsc_list);
  free_disc_db();
  std::memset(&bta_hh_cb, 0, sizeof(bta_hh_cb));
  ops().set_security("", p_data->sec_mask);
  tBTA_HH d = {};
  d.status = BTA_HH_OK;
  if (ops().reg(bta_hh_cback) == HID_SUCCESS) {
    // Stored only after registration succeeds. After a failure it stays null, so
    // bta_hh_api_disable does nothing, and the caller hears of the error through the pointer in
    // its own request.
    bta_hh_cb.p_cback = p_data->p_cback;
    for (UINT8 i = 0; i < BTA_HH_MAX_KNOWN; ++i) {
      bta_hh_cb.kdev[i].index = i;
      bta_hh_cb.kdev[i].state = BTA_HH_IDLE_ST;
      bta_hh_cb.kdev[i].hid_handle = BTA_HH_INVALID_HANDLE;
      // No handle leads to a device until map_handle fills its entry.
      bta_hh_cb.cb_index[i] = BTA_HH_IDX_INVALID;
    }
  } else {
    d.status = BTA_HH_ERR;
  }
  if (p_data->p_cback != nullptr) p_data->p_cback(BTA_HH_ENABLE_EVT, &d);
}

// With no open connection the shutdown completes at once. Otherwise each connected device is asked
// to close, and bta_hh_close_act calls bta_hh_disc_cmpl when the count falls to 0.
void bta_hh_api_disable(void) {
  if (bta_hh_cb.p_cback == nullptr) return;
  if (bta_hh_cb.cnt_num == 0) {
    bta_hh_disc_cmpl();
    return;
  }
  // Set before the close requests, so that the close that brings the count to 0 finds it.
  bta_hh_cb.w4_disable = TRUE;
  for (auto &k : bta_hh_cb.kdev)
    if (k.state == BTA_HH_CONN_ST) bta_hh_sm_execute(&k, BTA_HH_API_CLOSE_EVT, nullptr);
}

void bta_hh_disc_cmpl(void) {
  tBTA_HH d = {};
  d.status = ops().dereg() == HID_SUCCESS ? BTA_HH_OK : BTA_HH_ERR;
  for (auto &k : bta_hh_cb.kdev)
    if (k.dscp_info.dsc_list != nullptr) GKI_freebuf(k.dscp_info.dsc_list);
  free_disc_db();
  // The callback runs before the memset, which clears the stored pointer and with it ends all
  // further reports.
  tBTA_HH_CBACK *cb = bta_hh_cb.p_cback;
  if (cb != nullptr) cb(BTA_HH_DISABLE_EVT, &d);
  std::memset(&bta_hh_cb, 0, sizeof(bta_hh_cb));
}

void bta_hh_start_sdp(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data) {
  start_sdp(p_cb, p_data->api_conn.sec_mask, p_data->api_conn.mode);
}

// Continues an open once the search has ended. For an incoming connection the link exists already,
// so it goes straight to BTA_HH_OPEN_CMPL_EVT; for an outgoing one it asks the HID layer to
// connect and returns, leaving the open to be reported later.
void bta_hh_sdp_cmpl(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data) {
  UINT8 status = p_data->sdp_done.status;
  if (status == BTA_HH_OK) {
    if (p_cb->incoming_conn) {
      bta_hh_sm_execute(p_cb, BTA_HH_OPEN_CMPL_EVT, nullptr);
      return;
    }
    ops().set_security("", p_cb->sec_mask);
    status = ops().open_dev(p_cb->hid_handle);
    if (status != HID_SUCCESS) ops().remove_dev(p_cb->hid_handle);
  }
  if (status == BTA_HH_OK) return;
  // Only an unsupported device type keeps its own error. All other causes, such as
  // HID_ERR_SDP_BUSY or a failed open_dev, reach the application as BTA_HH_ERR_SDP_FAILED.
  report_conn(BTA_HH_OPEN_EVT, p_cb->addr,
              status == BTA_HH_SDP_UNSUPPORTED ? BTA_HH_ERR_DEV_TYPE : BTA_HH_ERR_SDP_FAILED, p_cb->hid_handle);
  bta_hh_sm_execute(p_cb, BTA_HH_API_CLOSE_EVT, nullptr);
  // A device that never became known gives its control block back; one with an app_id keeps it for
  // the next attempt.
  if (p_cb->app_id == 0 && !p_cb->incoming_conn) bta_hh_clean_up_kdev(p_cb);
}

void bta_hh_open_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *) {
  if (p_cb->app_id != 0) {
    bta_hh_sm_execute(p_cb, BTA_HH_OPEN_CMPL_EVT, nullptr);
    return;
  }
  // Must be set before start_sdp, which may complete before it returns and has bta_hh_sdp_cmpl
  // read this flag.
  p_cb->incoming_conn = TRUE;
  start_sdp(p_cb, 0, 0);
}

void bta_hh_open_cmpl_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *) {
  // Balanced by the decrement in bta_hh_close_act; disable relies on this count to know when the
  // last connection is gone.
  ++bta_hh_cb.cnt_num;
  bta_hh_co_open(p_cb->hid_handle, p_cb->sub_class, p_cb->attr_mask, p_cb->app_id);
  bta_sys_conn_open(BTA_ID_HH, p_cb->app_id, p_cb->addr);
  if (p_cb->mode == BTA_HH_PROTO_BOOT_MODE) {
    if (ops().write_dev(p_cb->hid_handle, HID_TRANS_SET_PROTOCOL, 0 /* boot */, 0, 0, nullptr) != HID_SUCCESS)
      report_conn(BTA_HH_OPEN_EVT, p_cb->addr, BTA_HH_ERR_BOOT_MODE, p_cb->hid_handle);
    else
      p_cb->w4_evt = BTA_HH_OPEN_WAITS_BOOT;
  } else {
    report_conn(BTA_HH_OPEN_EVT, p_cb->addr, BTA_HH_OK, p_cb->hid_handle);
  }
  p_cb->incoming_conn = FALSE;
}

// Handles both a failed attempt and the end of an open connection, told apart by the reason. Null
// data counts as reason 0, a normal close.
void bta_hh_close_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data) {
  const UINT32 reason = p_data != nullptr ? p_data->hid_cback.data : 0;
  const UINT8 handle = p_cb->hid_handle;
  // The two L2CAP failures are tested as bits, since other bits may be set beside them, while the
  // HID errors are compared whole. This branch leaves cnt_num alone because such an attempt was
  // never counted.
  if ((reason & (HID_L2CAP_CONN_FAIL | HID_L2CAP_REQ_FAIL)) != 0 || reason == HID_ERR_L2CAP_FAILED ||
      reason == HID_ERR_AUTH_FAILED) {
    // The connection never opened.
    report_conn(BTA_HH_OPEN_EVT, p_cb->addr, reason == HID_ERR_AUTH_FAILED ? BTA_HH_ERR_SECURITY : BTA_HH_ERR, handle);
    ops().close_dev(handle);
  } else {
    bta_hh_co_close(handle, p_cb->app_id);
    bta_sys_conn_close(BTA_ID_HH, p_cb->app_id, p_cb->addr);
    if (bta_hh_cb.cnt_num > 0) --bta_hh_cb.cnt_num;
    const tBTA_HH_STATUS st = reason == 0 ? BTA_HH_OK : BTA_HH_ERR;
    // Set by bta_hh_write_dev_act once an unplug was sent. The device is then forgotten as well as
    // closed, so it has to be added or searched again before reuse.
    if (p_cb->vp) {
      report_status(BTA_HH_VC_UNPLUG_EVT, st, handle);
      ops().remove_dev(handle);
      bta_hh_clean_up_kdev(p_cb);
    } else {
      report_status(BTA_HH_CLOSE_EVT, st, handle);
    }
  }
  p_cb->w4_evt = 0;
  p_cb->vp = FALSE;
  // Kept last, because bta_hh_disc_cmpl wipes the whole of bta_hh_cb. With two devices open during
  // a disable, the first close takes the count from 2 to 1 and nothing happens here; the second
  // takes it to 0 and completes the disable.
  if (bta_hh_cb.cnt_num == 0 && bta_hh_cb.w4_disable) bta_hh_disc_cmpl();
}

void bta_hh_api_disc_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *) {
  // Only a refused request is reported here; after an accepted one the close event comes from
  // bta_hh_close_act.
  if (ops().close_dev(p_cb->hid_handle) != HID_SUCCESS) report_status(BTA_HH_CLOSE_EVT, BTA_HH_ERR, p_cb->hid_handle);
}

// Sends one command and records what to expect next. The transaction code doubles as the event
// number, so a failed get or set is reported under its own c.t_type. Other failed commands, apart
// from an unplug, are only logged.
void bta_hh_write_dev_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data) {
  tBTA_HH_CMD_DATA &c = p_data->api_sndcmd;
  UINT8 param = c.param;
  // On the wire 1 means report mode and 0 boot mode, the same mapping bta_hh_ctrl_dat_act undoes
  // when it reads the protocol back.
  if (c.t_type == HID_TRANS_SET_PROTOCOL) param = c.param == BTA_HH_PROTO_RPT_MODE ? 1 : 0;
  BT_HDR *p = c.p_data;
  c.p_data = nullptr;  // the HID layer's on every path
  const bool unplug = (c.t_type == HID_TRANS_CONTROL || c.t_type == HID_TRANS_DATA) &&
                      c.param == HID_PAR_CONTROL_VIRTUAL_CABLE_UNPLUG;
  if (ops().write_dev(p_cb->hid_handle, c.t_type, param, c.data, c.rpt_id, p) != HID_SUCCESS) {
    APPL_TRACE_ERROR("HID_HostWriteDev Error ");
    if (is_get_set(c.t_type))
      report_status(c.t_type, BTA_HH_ERR, p_cb->hid_handle);
    else if (unplug)
      report_status(BTA_HH_VC_UNPLUG_EVT, BTA_HH_ERR, p_cb->hid_handle);
    return;
  }
  if (is_get_set(c.t_type)) {
    // Holds a single code, so a second get or set sent before the answer replaces the first, and
    // the answer is then reported under the later code.
    p_cb->w4_evt = c.t_type;
    bta_sys_busy(BTA_ID_HH, p_cb->app_id, p_cb->addr);
  } else if (unplug) {
    p_cb->vp = TRUE;
  } else if (c.t_type == HID_TRANS_CONTROL && c.param == 3) {  // suspend
    bta_sys_sco_close(BTA_ID_HH, p_cb->app_id, p_cb->addr);
  } else if (c.t_type == HID_TRANS_CONTROL && c.param == 4) {  // exit suspend
    bta_sys_busy(BTA_ID_HH, p_cb->app_id, p_cb->addr);
  } else {
    APPL_TRACE_DEBUG("bta_hh_write_dev_act:: cmd type = %d", c.t_type);
  }
}

// Handles data that answers a get. The event comes from w4_evt, as the packet itself is not
// examined for its kind.
void bta_hh_ctrl_dat_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data) {
  BT_HDR *pkt = p_data->hid_cback.p_data;
  const UINT8 *bytes = pkt != nullptr ? pkt->data + pkt->offset : nullptr;
  const UINT16 len = pkt != nullptr ? pkt->len : 0;
  tBTA_HH d = {};
  d.hs_data.handle = p_cb->hid_handle;
  d.hs_data.status = len != 0 ? BTA_HH_OK : BTA_HH_ERR;  // an answer without its byte
  switch (p_cb->w4_evt) {
    case HID_TRANS_GET_PROTOCOL:
      if (len != 0) d.hs_data.value = bytes[0] == 1 ? BTA_HH_PROTO_RPT_MODE : BTA_HH_PROTO_BOOT_MODE;
      break;
    case HID_TRANS_GET_IDLE:
      if (len != 0) d.hs_data.value = bytes[0];
      break;
    case HID_TRANS_GET_REPORT:
      // At most 8 bytes are copied: of a 20-byte report, data holds the first 8, and the full
      // report is reached through p_rpt.
      if (len != 0) std::memcpy(d.get_rpt.data, bytes, len < 8 ? len : 8);
      d.get_rpt.p_rpt = pkt;
      break;
    default:
      APPL_TRACE_DEBUG("bta_hh_ctrl_dat_act: data while nothing waits, dropped");
      return;
  }
  bta_sys_busy(BTA_ID_HH, p_cb->app_id, p_cb->addr);
  const tBTA_HH_EVT evt = static_cast<tBTA_HH_EVT>(p_cb->w4_evt);
  // Cleared before the report, so that a new command issued from the callback does not have its
  // own w4_evt wiped afterwards.
  p_cb->w4_evt = 0;
  report(evt, &d);
  bta_sys_idle(BTA_ID_HH, p_cb->app_id, p_cb->addr);
}

// Handles an answer that carries only a result code. It completes sets, gets that brought no data,
// and an open that was waiting for boot mode.
void bta_hh_handsk_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data) {
  const UINT32 result = p_data->hid_cback.data;
  const UINT16 w4 = p_cb->w4_evt;
  p_cb->w4_evt = 0;
  switch (w4) {
    case BTA_HH_OPEN_WAITS_BOOT:
      report_conn(BTA_HH_OPEN_EVT, p_cb->addr, result == 0 ? BTA_HH_OK : BTA_HH_ERR_BOOT_MODE, p_cb->hid_handle);
      break;
    case HID_TRANS_GET_REPORT:
    case HID_TRANS_GET_PROTOCOL:
    case HID_TRANS_GET_IDLE: report_status(static_cast<tBTA_HH_EVT>(w4), handshake_status(result, true), p_cb->hid_handle); break;
    case HID_TRANS_SET_REPORT:
    case HID_TRANS_SET_PROTOCOL:
    case HID_TRANS_SET_IDLE: report_status(static_cast<tBTA_HH_EVT>(w4), handshake_status(result, false), p_cb->hid_handle); break;
    default: APPL_TRACE_DEBUG("unknown transaction type"); break;
  }
  bta_sys_idle(BTA_ID_HH, p_cb->app_id, p_cb->addr);
}

void bta_hh_data_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data) {
  const BT_HDR *pkt = p_data->hid_cback.p_data;
  if (pkt == nullptr) return;
  // The payload begins offset bytes into the data area: with offset 9 and len 8, bytes 9 to 16 are
  // passed on.
  bta_hh_co_data(p_cb->hid_handle, pkt->data + pkt->offset, pkt->len, p_cb->mode, p_cb->sub_class,
                 p_cb->dscp_info.ctry_code, p_cb->app_id);
}

void bta_hh_get_dscp_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *) {
  tBTA_HH d = {};
  // Copies the struct but not the list behind dsc_list, which stays owned by the control block and
  // is freed on disable.
  d.dscp_info = p_cb->dscp_info;
  report(BTA_HH_GET_DSCP_EVT, &d);
}

// Adds or removes a device without connecting, and reports the outcome of either through
// report_conn.
void bta_hh_maint_dev_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data) {
  const tBTA_HH_MAINT_DEV &m = p_data->api_maintdev;
  switch (m.sub_event) {
    case BTA_HH_ADD_DEV: {
      UINT8 status = BTA_HH_OK, handle = p_cb->hid_handle;
      // A device that already has a handle is reported as added with that handle, and its stored
      // details are left unchanged.
      if (handle == BTA_HH_INVALID_HANDLE) {
        if (ops().add_dev(m.bda, m.attr_mask, &handle) == HID_SUCCESS) {
          p_cb->dscp_info.vendor_id = m.vendor_id;
          p_cb->dscp_info.product_id = m.product_id;
          p_cb->dscp_info.version = m.version;
          static const UINT8 kEmpty = 0;
          bta_hh_add_device_to_list(p_cb, handle, m.attr_mask, m.dsc_list ? m.dsc_list : &kEmpty,
                                    m.dsc_list ? m.dl_len : 0, m.sub_class, m.app_id);
          map_handle(p_cb, handle);
        } else {
          status = BTA_HH_ERR;
          handle = BTA_HH_INVALID_HANDLE;
        }
      }
      report_conn(BTA_HH_ADD_DEV_EVT, m.bda, status, handle);
      break;
    }
    case BTA_HH_REMOVE_DEV: {
      UINT8 status = BTA_HH_ERR;
      BD_ADDR bda;
      // Address and handle are saved first, so the report does not depend on what
      // bta_hh_clean_up_kdev leaves in the block.
      std::memcpy(bda, p_cb->addr, BD_ADDR_LEN);
      const UINT8 handle = p_cb->hid_handle;
      // A connected device is refused with BTA_HH_ERR and must be closed before it can be removed.
      if (p_cb->state != BTA_HH_CONN_ST && ops().remove_dev(handle) == HID_SUCCESS) {
        status = BTA_HH_OK;
        bta_hh_clean_up_kdev(p_cb);
      }
      report_conn(BTA_HH_RMV_DEV_EVT, bda, status, handle);
      break;
    }
    default:
      APPL_TRACE_DEBUG("invalid command");
      report_conn(static_cast<tBTA_HH_EVT>(m.sub_event), p_cb->addr, BTA_HH_ERR, p_cb->hid_handle);
      break;
  }
}
