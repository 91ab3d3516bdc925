/*
 * Gives applications the calls for SDP, RFCOMM and L2CAP. Most calls check their arguments, fill a
 * message and post it, so success means queued and the outcome comes as an event from the action
 * that handles the message. A few answer directly in the caller's task, among them the L2CAP
 * reads, the ready queries and the SDP result getters. Both sides share bta_jv_cb, so handle
 * checks and copies of the selected service run with GKI disabled. A block can be freed between
 * check and action, which is why the actions look the handle up again.
 */
#include <cstring>

#include "bta_jv_int.h"
#include "gki.h"
#include "port_ops.h"

namespace {

// The event code is the module's base plus the action. A null result means no message could be
// had, and callers turn that into BTA_JV_FAILURE.
BT_HDR *new_msg(UINT8 action) { return bta_sys_get_msg(BTA_JV_EVT_BASE + action, sizeof(tBTA_JV_API)); }
tBTA_JV_API *body(BT_HDR *p) { return bta_sys_body<tBTA_JV_API>(p); }
tBTA_JV_STATUS post(BT_HDR *p) {
  bta_sys_sendmsg(p);
  return BTA_JV_SUCCESS;
}
tBTA_JV_STATUS post_simple(UINT8 action, UINT32 handle = 0) {
  BT_HDR *p = new_msg(action);
  if (p == nullptr) return BTA_JV_FAILURE;
  body(p)->handle = handle;
  return post(p);
}

// hi = low byte - 1 in 0..29, session 0 or 1, a callback and a port on that session.
bool rfc_handle_ok(UINT32 handle) {
  // A low byte of 0 wraps to a huge value here and fails the range test below.
  UINT32 hi = (handle & 0xFF) - 1;
  UINT32 si = handle >> 8;
  if (hi >= BTA_JV_MAX_RFC_CONN || si >= BTA_JV_MAX_RFC_SR_SESSION) return false;
  const tBTA_JV_RFC_CB &cb = bta_jv_cb.rfc_cb[hi];
  return cb.p_cback != nullptr && cb.rfc_hdl[si] != 0;
}
// An L2CAP handle is the GAP handle and indexes l2c_cb directly, so 0 is a valid one, unlike for
// RFCOMM. A null callback marks a free block.
bool l2c_handle_ok(UINT32 handle) {
  return handle < BTA_JV_MAX_L2C_CONN && bta_jv_cb.l2c_cb[handle].p_cback != nullptr;
}

// Reads in the calling task and invokes the application's callback before returning. The callback
// is copied while GKI is disabled, since the block may be freed afterwards. The return value tells
// whether the handle was good; a failed gap_read shows in the event's status instead.
tBTA_JV_STATUS l2cap_read(UINT32 handle, UINT32 req_id, UINT8 *p_data, UINT16 len, bool discard_rest) {
  GKI_disable();
  bool ok = l2c_handle_ok(handle);
  tBTA_JV_L2CAP_CBACK *p_cback = ok ? bta_jv_cb.l2c_cb[handle].p_cback : nullptr;
  GKI_enable();
  if (!ok) return BTA_JV_FAILURE;
  tBTA_JV evt_data{};
  auto &r = evt_data.l2c_read;
  r.status = BTA_JV_FAILURE;
  r.handle = handle;
  r.req_id = req_id;
  r.p_data = p_data;
  UINT16 h = static_cast<UINT16>(handle);
  if (p_bta_jv_ops->gap_read(h, p_data, len, &r.len) == GAP_SUCCESS) {
    r.status = BTA_JV_SUCCESS;
    if (discard_rest) {
      UINT32 left = 0;
      // Empties the queue after the one wanted read, passing no buffer. gap_read takes a 16-bit
      // length, so a queue of 70000 bytes is asked for as 65535 first and the rest after. Stopping
      // when nothing was read keeps the loop from running forever.
      while (p_bta_jv_ops->gap_rx_queue(h, &left) == GAP_SUCCESS && left != 0) {
        UINT16 got = 0;
        UINT16 want = static_cast<UINT16>(left > 0xFFFF ? 0xFFFF : left);
        if (p_bta_jv_ops->gap_read(h, nullptr, want, &got) != GAP_SUCCESS || got == 0) break;
      }
    }
  }
  p_cback(discard_rest ? BTA_JV_L2CAP_RECEIVE_EVT : BTA_JV_L2CAP_READ_EVT, &evt_data);
  return BTA_JV_SUCCESS;
}

}  // namespace

// Refuses a null callback and a second enable while the module is registered. The control block is
// zeroed before registration, so that the first action starts from free slots. The application may
// go on once BTA_JV_ENABLE_EVT arrives.
tBTA_JV_STATUS BTA_JvEnable(tBTA_JV_DM_CBACK *p_cback) {
  APPL_TRACE_API("BTA_JvEnable");
  if (p_cback == nullptr || bta_sys_is_register(BTA_ID_JV)) return BTA_JV_FAILURE;
  std::memset(&bta_jv_cb, 0, sizeof(bta_jv_cb));
  GKI_sched_lock();
  bta_sys_register(BTA_ID_JV, &bta_jv_reg);
  GKI_sched_unlock();
  BT_HDR *p = new_msg(BTA_JV_API_ENABLE);
  if (p == nullptr) return BTA_JV_FAILURE;
  body(p)->p_dm_cback = p_cback;
  return post(p);
}

// BTA_JvIsEnable turns false at once, while the clean-up is left to the posted message. No event
// announces its end, because bta_jv_disable clears the callback first.
void BTA_JvDisable(void) {
  APPL_TRACE_API("BTA_JvDisable");
  bta_sys_deregister(BTA_ID_JV);
  post_simple(BTA_JV_API_DISABLE);
}

BOOLEAN BTA_JvIsEnable(void) { return bta_sys_is_register(BTA_ID_JV); }

// Answered directly by the allocator in the caller's task, with no message and no event.
UINT16 BTA_JvGetPSM(void) {
  APPL_TRACE_API("BTA_JvGetPSM");
  return p_bta_jv_ops->alloc_psm();
}

tBTA_JV_STATUS BTA_JvGetSCN(void) {
  APPL_TRACE_API("BTA_JvGetSCN");
  return post_simple(BTA_JV_API_GET_SCN);
}

tBTA_JV_STATUS BTA_JvFreeSCN(UINT8 scn) {
  APPL_TRACE_API("BTA_JvFreeSCN");
  BT_HDR *p = new_msg(BTA_JV_API_FREE_SCN);
  if (p == nullptr) return BTA_JV_FAILURE;
  body(p)->scn = scn;
  return post(p);
}

tBTA_JV_STATUS BTA_JvStartDiscovery(const BD_ADDR bd_addr, UINT16 num_uuid, const tSDP_UUID *p_uuid_list,
                                    UINT16 num_attr, const UINT16 *p_attr_list) {
  APPL_TRACE_API("BTA_JvStartDiscovery");
  // The message holds 3 UUIDs and the database filters on 12 attributes: more is refused.
  if (bd_addr == nullptr || num_uuid > BTA_JV_MAX_UUIDS || num_attr > BTA_JV_MAX_ATTRS) return BTA_JV_FAILURE;
  if ((num_uuid != 0 && p_uuid_list == nullptr) || (num_attr != 0 && p_attr_list == nullptr)) return BTA_JV_FAILURE;
  BT_HDR *p = new_msg(BTA_JV_API_START_DISCOVERY);
  if (p == nullptr) return BTA_JV_FAILURE;
  // The address, UUIDs and attribute ids are copied into the message, so the caller's arrays may
  // go away when this returns.
  tBTA_JV_API *m = body(p);
  std::memcpy(m->bd_addr, bd_addr, BD_ADDR_LEN);
  m->num_uuid = num_uuid;
  for (UINT16 i = 0; i < num_uuid; ++i) m->uuid_list[i] = p_uuid_list[i];
  m->num_attr = num_attr;
  for (UINT16 i = 0; i < num_attr; ++i) m->attr_list[i] = p_attr_list[i];
  return post(p);
}

tBTA_JV_STATUS BTA_JvCancelDiscovery(void) {
  APPL_TRACE_API("BTA_JvCancelDiscovery");
  return post_simple(BTA_JV_API_CANCEL_DISCOVERY);
}

// The array is passed by pointer and filled later, so it must stay valid until
// BTA_JV_SERVICES_LEN_EVT. Without an array the capacity is forced to 0, so that nothing is
// written.
tBTA_JV_STATUS BTA_JvGetServicesLength(BOOLEAN inc_hdr, UINT16 *p_services_len, UINT16 capacity) {
  APPL_TRACE_API("BTA_JvGetServicesLength");
  BT_HDR *p = new_msg(BTA_JV_API_GET_SERVICES_LENGTH);
  if (p == nullptr) return BTA_JV_FAILURE;
  body(p)->inc_hdr = inc_hdr;
  body(p)->p_lengths = p_services_len;
  body(p)->count = p_services_len != nullptr ? capacity : 0;
  return post(p);
}

tBTA_JV_STATUS BTA_JvServiceSelect(UINT16 uuid) {
  APPL_TRACE_API("BTA_JvServiceSelect");
  BT_HDR *p = new_msg(BTA_JV_API_SERVICE_SELECT);
  if (p == nullptr) return BTA_JV_FAILURE;
  body(p)->uuid = uuid;
  return post(p);
}

// Handle 0 is no valid record, and BTA_JvUpdateRecord takes it as the request to create one.
tBTA_JV_STATUS BTA_JvCreateRecord(const UINT16 *attr_ids, const UINT8 *const *values, const UINT32 *lengths,
                                  UINT32 count) {
  return BTA_JvUpdateRecord(0, attr_ids, values, lengths, count);
}

// The three arrays and the values they point to are not copied: they must live until the create or
// update event. They may be null when count is 0, which creates a record without adding
// attributes.
tBTA_JV_STATUS BTA_JvUpdateRecord(UINT32 handle, const UINT16 *attr_ids, const UINT8 *const *values,
                                  const UINT32 *lengths, UINT32 count) {
  APPL_TRACE_API(handle == 0 ? "BTA_JvCreateRecord" : "BTA_JvUpdateRecord");
  if (count != 0 && (attr_ids == nullptr || values == nullptr || lengths == nullptr)) return BTA_JV_FAILURE;
  BT_HDR *p = new_msg(handle == 0 ? BTA_JV_API_CREATE_RECORD : BTA_JV_API_UPDATE_RECORD);
  if (p == nullptr) return BTA_JV_FAILURE;
  tBTA_JV_API *m = body(p);
  m->handle = handle;
  m->attr_ids = attr_ids;
  m->values = values;
  m->lengths = lengths;
  m->count = count;
  return post(p);
}

// The value is passed by pointer and read by the action, so it must stay valid until
// BTA_JV_ADD_ATTR_EVT. size has to match one whole data element, header included.
tBTA_JV_STATUS BTA_JvAddAttribute(UINT32 handle, UINT16 attr_id, const UINT8 *value, UINT32 size) {
  APPL_TRACE_API("BTA_JvAddAttribute");
  if (value == nullptr) return BTA_JV_FAILURE;
  BT_HDR *p = new_msg(BTA_JV_API_ADD_ATTRIBUTE);
  if (p == nullptr) return BTA_JV_FAILURE;
  tBTA_JV_API *m = body(p);
  m->handle = handle;
  m->attr_id = attr_id;
  m->value = value;
  m->count = size;
  return post(p);
}

tBTA_JV_STATUS BTA_JvDeleteAttribute(UINT32 handle, UINT16 attr_id) {
  APPL_TRACE_API("BTA_JvDeleteAttribute");
  BT_HDR *p = new_msg(BTA_JV_API_DELETE_ATTRIBUTE);
  if (p == nullptr) return BTA_JV_FAILURE;
  body(p)->handle = handle;
  body(p)->attr_id = attr_id;
  return post(p);
}

// Success means the request is queued. An unknown handle is dropped by the action and no event
// follows.
tBTA_JV_STATUS BTA_JvDeleteRecord(UINT32 handle) {
  APPL_TRACE_API("BTA_JvDeleteRecord");
  return post_simple(BTA_JV_API_DELETE_RECORD, handle);
}

// Works in the caller's task. p_data_len holds the room in the buffer on entry and the length set
// by read_record on return. An unknown handle or a null pointer gives -1 and leaves it unchanged.
INT32 BTA_JvReadRecord(UINT32 handle, UINT8 *p_data, INT32 *p_data_len) {
  GKI_disable();
  UINT32 sdp = (handle >= 1 && handle <= BTA_JV_MAX_SDP_REC) ? bta_jv_cb.sdp_handle[handle - 1] : 0;
  GKI_enable();
  if (sdp == 0 || p_data == nullptr || p_data_len == nullptr) return -1;
  int len = *p_data_len;
  int r = p_bta_jv_ops->read_record(sdp, p_data, &len);
  *p_data_len = len;
  return r;
}

// Copies the content picked by BTA_JvServiceSelect and returns its length, or -1 if nothing is
// selected or it does not fit in room. GKI stays disabled through the copy, so that a new
// discovery cannot drop the selection halfway.
INT32 BTA_JvServiceResult(UINT8 *p_out, UINT16 room) {
  GKI_disable();
  INT32 r = -1;
  if (bta_jv_cb.p_sel_raw_data != nullptr && p_out != nullptr && bta_jv_cb.sel_len <= room) {
    std::memcpy(p_out, bta_jv_cb.p_sel_raw_data, bta_jv_cb.sel_len);
    r = static_cast<INT32>(bta_jv_cb.sel_len);
  }
  GKI_enable();
  return r;
}

// Copies one raw element per record into the caller's slots. The result is -1 when the database
// has no record, otherwise the number of slots filled, which may be fewer than the records.
// BTA_JvGetServicesLength with the same inc_hdr gives the sizes needed.
INT32 BTA_JvGetServicesResult(BOOLEAN inc_hdr, UINT8 **p_out, const UINT16 *p_sizes, UINT16 capacity) {
  const tSDP_DISCOVERY_DB *p_db = p_bta_jv_cfg->p_sdp_db;
  GKI_disable();
  INT32 n = -1;
  if (p_db->p_first_rec != nullptr) {
    // Stop at the slots' end or at an element its slot cannot hold.
    INT32 i = 0;
    bta_jv_walk_raw(p_db, [&](const UINT8 *p, UINT32 hdr, UINT32 len) {
      if (i >= capacity || p_out == nullptr || p_sizes == nullptr || p_out[i] == nullptr) return false;
      // For an element starting 35 05 the slot must hold 7 bytes with the header and 5 without.
      UINT32 want = inc_hdr ? hdr + len : len;
      if (want > p_sizes[i]) return false;
      std::memcpy(p_out[i], inc_hdr ? p : p + hdr, want);
      ++i;
      return true;
    });
    n = i;
  }
  GKI_enable();
  return n;
}

// ---- Channels

namespace {
// A channel request: a connect (with an address) or a server start.
struct tCHAN_REQ {
  // Callers fill this struct by position, so a change in the order of its fields must be made in
  // the four channel calls as well.
  UINT8 action;
  UINT8 sec_mask;
  UINT8 scn;
  UINT8 max_session;
  UINT16 psm;
  UINT16 rx_mtu;
  // Null for a server. The address in the message is then left alone, and the server actions do
  // not read it.
  const UINT8 *p_addr;
  tBTA_JV_RFCOMM_CBACK *p_rfc;
  tBTA_JV_L2CAP_CBACK *p_l2c;
};
// One message layout serves the four channel requests; an action reads the fields of its own
// protocol and role. The address is copied, so the caller's need not outlive the call.
tBTA_JV_STATUS post_channel(const tCHAN_REQ &r) {
  BT_HDR *p = new_msg(r.action);
  if (p == nullptr) return BTA_JV_FAILURE;
  tBTA_JV_API *m = body(p);
  m->sec_mask = r.sec_mask;
  m->scn = r.scn;
  m->max_session = r.max_session;
  m->psm = r.psm;
  m->rx_mtu = r.rx_mtu;
  if (r.p_addr != nullptr) std::memcpy(m->bd_addr, r.p_addr, BD_ADDR_LEN);
  m->p_rfc_cback = r.p_rfc;
  m->p_l2c_cback = r.p_l2c;
  return post(p);
}
}  // namespace

// role is accepted but has no effect. The block's handle comes with BTA_JV_RFCOMM_CL_INIT_EVT, and
// the open or close event follows.
tBTA_JV_STATUS BTA_JvRfcommConnect(UINT8 sec_mask, UINT32 role, UINT8 remote_scn, const BD_ADDR bd_addr,
                                   tBTA_JV_RFCOMM_CBACK *p_cback) {
  APPL_TRACE_API("BTA_JvRfcommConnect");
  static_cast<void>(role);
  if (p_cback == nullptr || bd_addr == nullptr) return BTA_JV_FAILURE;
  return post_channel({BTA_JV_API_RFCOMM_CONNECT, sec_mask, remote_scn, 1, 0, 0, bd_addr, p_cback, nullptr});
}

tBTA_JV_STATUS BTA_JvRfcommStartServer(UINT8 sec_mask, UINT32 role, UINT8 local_scn, UINT8 max_session,
                                       tBTA_JV_RFCOMM_CBACK *p_cback) {
  APPL_TRACE_API("BTA_JvRfcommStartServer");
  static_cast<void>(role);
  if (p_cback == nullptr) return BTA_JV_FAILURE;
  // Brings the session count into the range the rfc_hdl array can hold: 0 becomes 1, and 5 becomes
  // 2.
  if (max_session == 0) max_session = 1;
  if (max_session > BTA_JV_MAX_RFC_SR_SESSION) {
    APPL_TRACE_DEBUG("max_session is too big. use max (%d)", BTA_JV_MAX_RFC_SR_SESSION);
    max_session = BTA_JV_MAX_RFC_SR_SESSION;
  }
  return post_channel({BTA_JV_API_RFCOMM_START_SERVER, sec_mask, local_scn, max_session, 0, 0, nullptr, p_cback,
                       nullptr});
}

// The SCN is not checked here. If no server uses it, the action does nothing and no event arrives.
tBTA_JV_STATUS BTA_JvRfcommStopServer(UINT8 local_scn) {
  APPL_TRACE_API("BTA_JvRfcommStopServer");
  BT_HDR *p = new_msg(BTA_JV_API_RFCOMM_STOP_SERVER);
  if (p == nullptr) return BTA_JV_FAILURE;
  body(p)->scn = local_scn;
  return post(p);
}

// Closes the session named in the handle, not the whole server. An early failure means the handle
// is unknown; otherwise BTA_JV_RFCOMM_CLOSE_EVT brings the result.
tBTA_JV_STATUS BTA_JvRfcommClose(UINT32 handle) {
  APPL_TRACE_API("BTA_JvRfcommClose");
  GKI_disable();
  bool ok = rfc_handle_ok(handle);
  GKI_enable();
  if (!ok) return BTA_JV_FAILURE;
  return post_simple(BTA_JV_API_RFCOMM_CLOSE, handle);
}

namespace {
// The buffer travels as a pointer, so the caller must keep it until the read or write event with
// the same req_id. Handles of the two protocols are built differently, hence the choice of check
// by action.
tBTA_JV_STATUS post_data(UINT8 action, UINT32 handle, UINT32 req_id, UINT8 *p_data, UINT16 len) {
  GKI_disable();
  bool ok = action == BTA_JV_API_L2CAP_WRITE ? l2c_handle_ok(handle) : rfc_handle_ok(handle);
  GKI_enable();
  if (!ok) return BTA_JV_FAILURE;
  BT_HDR *p = new_msg(action);
  if (p == nullptr) return BTA_JV_FAILURE;
  tBTA_JV_API *m = body(p);
  m->handle = handle;
  m->req_id = req_id;
  m->p_data = p_data;
  m->len = len;
  return post(p);
}
}  // namespace

tBTA_JV_STATUS BTA_JvRfcommRead(UINT32 handle, UINT32 req_id, UINT8 *p_data, UINT16 len) {
  APPL_TRACE_API("BTA_JvRfcommRead");
  return post_data(BTA_JV_API_RFCOMM_READ, handle, req_id, p_data, len);
}

tBTA_JV_STATUS BTA_JvRfcommWrite(UINT32 handle, UINT32 req_id, UINT8 *p_data, UINT16 len) {
  APPL_TRACE_API("BTA_JvRfcommWrite");
  APPL_TRACE_DEBUG("handle:0x%x, hi:%d, si:%d", handle, (handle & 0xFF) - 1, handle >> 8);
  tBTA_JV_STATUS s = post_data(BTA_JV_API_RFCOMM_WRITE, handle, req_id, p_data, len);
  if (s == BTA_JV_SUCCESS) APPL_TRACE_API("write ok");
  return s;
}

// Handle 0x103 leads to rfc_cb[2].rfc_hdl[1], and from there to the port block. 0xFFFF is returned
// when the handle or its port is not valid; BTA_JvRfcommReady tests for that value.
UINT16 BTA_JvRfcommGetPortHdl(UINT32 handle) {
  GKI_disable();
  UINT16 port = 0xFFFF;
  if (rfc_handle_ok(handle)) {
    UINT16 h = bta_jv_cb.rfc_cb[(handle & 0xFF) - 1].rfc_hdl[handle >> 8];
    if (h >= 1 && h <= BTA_JV_MAX_RFC_CONN) port = bta_jv_cb.port_cb[h - 1].port_handle;
  }
  GKI_enable();
  return port;
}

// Asks the port directly, without a message or an event. On failure the size is set to 0, and
// p_data_size may be null if just the status matters.
tBTA_JV_STATUS BTA_JvRfcommReady(UINT32 handle, UINT32 *p_data_size) {
  APPL_TRACE_API("BTA_JvRfcommReady");
  UINT16 port = BTA_JvRfcommGetPortHdl(handle);
  UINT16 count = 0;
  tBTA_JV_STATUS s = BTA_JV_FAILURE;
  if (port != 0xFFFF && port_api().GetRxQueueCnt(port, &count) == PORT_SUCCESS) s = BTA_JV_SUCCESS;
  else count = 0;
  if (p_data_size != nullptr) *p_data_size = count;
  return s;
}

tBTA_JV_STATUS BTA_JvL2capConnect(UINT8 sec_mask, UINT32 role, UINT16 remote_psm, UINT16 rx_mtu,
                                  const BD_ADDR bd_addr, tBTA_JV_L2CAP_CBACK *p_cback) {
  APPL_TRACE_API("BTA_JvL2capConnect");
  static_cast<void>(role);
  if (p_cback == nullptr || bd_addr == nullptr) return BTA_JV_FAILURE;
  return post_channel({BTA_JV_API_L2CAP_CONNECT, sec_mask, 0, 0, remote_psm, rx_mtu, bd_addr, nullptr, p_cback});
}

// The PSM is passed on unchecked. The server takes one peer: its block is freed when that
// connection closes, and the next peer needs a new start.
tBTA_JV_STATUS BTA_JvL2capStartServer(UINT8 sec_mask, UINT32 role, UINT16 local_psm, UINT16 rx_mtu,
                                      tBTA_JV_L2CAP_CBACK *p_cback) {
  APPL_TRACE_API("BTA_JvL2capStartServer");
  static_cast<void>(role);
  if (p_cback == nullptr) return BTA_JV_FAILURE;
  return post_channel({BTA_JV_API_L2CAP_START_SERVER, sec_mask, 0, 0, local_psm, rx_mtu, nullptr, nullptr, p_cback});
}

tBTA_JV_STATUS BTA_JvL2capStopServer(UINT16 local_psm) {
  APPL_TRACE_API("BTA_JvL2capStopServer");
  BT_HDR *p = new_msg(BTA_JV_API_L2CAP_STOP_SERVER);
  if (p == nullptr) return BTA_JV_FAILURE;
  body(p)->psm = local_psm;
  return post(p);
}

tBTA_JV_STATUS BTA_JvL2capClose(UINT32 handle) {
  APPL_TRACE_API("BTA_JvL2capClose");
  GKI_disable();
  bool ok = l2c_handle_ok(handle);
  GKI_enable();
  if (!ok) return BTA_JV_FAILURE;
  return post_simple(BTA_JV_API_L2CAP_CLOSE, handle);
}

tBTA_JV_STATUS BTA_JvL2capWrite(UINT32 handle, UINT32 req_id, UINT8 *p_data, UINT16 len) {
  APPL_TRACE_API("BTA_JvL2capWrite");
  return post_data(BTA_JV_API_L2CAP_WRITE, handle, req_id, p_data, len);
}

// Unlike BTA_JvRfcommReady, this refuses a null p_data_size. The size is set to 0 first, so that
// it is defined even if the queue query fails.
tBTA_JV_STATUS BTA_JvL2capReady(UINT32 handle, UINT32 *p_data_size) {
  APPL_TRACE_API("BTA_JvL2capReady: %d", handle);
  GKI_disable();
  bool ok = l2c_handle_ok(handle);
  GKI_enable();
  if (!ok || p_data_size == nullptr) return BTA_JV_FAILURE;
  *p_data_size = 0;
  return p_bta_jv_ops->gap_rx_queue(static_cast<UINT16>(handle), p_data_size) == GAP_SUCCESS ? BTA_JV_SUCCESS
                                                                                          : BTA_JV_FAILURE;
}

// Runs at once in the caller's task: BTA_JV_L2CAP_READ_EVT has been delivered by the time this
// returns success. Data beyond len stays queued for the next read.
tBTA_JV_STATUS BTA_JvL2capRead(UINT32 handle, UINT32 req_id, UINT8 *p_data, UINT16 len) {
  APPL_TRACE_API("BTA_JvL2capRead");
  return l2cap_read(handle, req_id, p_data, len, false);
}

// Like BTA_JvL2capRead, but what remains in the queue after a successful read is thrown away, and
// the answer is BTA_JV_L2CAP_RECEIVE_EVT.
tBTA_JV_STATUS BTA_JvL2capReceive(UINT32 handle, UINT32 req_id, UINT8 *p_data, UINT16 len) {
  APPL_TRACE_API("BTA_JvL2capReceive");
  return l2cap_read(handle, req_id, p_data, len, true);
}
