// The audio gateway's RFCOMM ports: servers, the client port, the port callbacks and the
// data path to the AT parser or, in pass-through mode, the application.
#include <cstring>

#include "bta_ag_int.h"
#include "port_ops.h"
#include "utl.h"

namespace {
// Connects a block to RFCOMM. A block has a server port for each service it offers, and an
// outgoing connection uses a client port; bta_ag_setup_port gives either kind its callbacks. Port
// reports are filtered by handle and posted as messages, so the state machine acts on them later
// and not inside the callback. On a data event bta_ag_rfc_data drains the port into the AT parser,
// while in pass-through mode the data callback hands the bytes to the application's glue.
constexpr UINT16 kPsmRfcomm = 3;

void mgmt_cback(UINT32 code, UINT16 port_handle, UINT16 handle) {
  APPL_TRACE_DEBUG("ag_mgmt_cback : code = %d, port_handle = %d, handle = %d", code, port_handle, handle);
  tBTA_AG_SCB *p_scb = bta_ag_scb_by_idx(handle);
  if (p_scb == nullptr) return;
  UINT16 event;
  // A failure counts only for the block's current connection; a report about an idle server port
  // changes nothing.
  if (code != PORT_SUCCESS) {
    if (port_handle != p_scb->conn_handle) {
      APPL_TRACE_DEBUG("ag_mgmt_cback ignoring handle:%d", port_handle);
      return;
    }
    event = BTA_AG_RFC_CLOSE_EVT;
  } else {
    // While conn_handle is 0, a success can come from either server: with serv_handle {3, 4}, a
    // report for 4 is accepted and one for 7 is not. Once conn_handle is set only that port
    // counts, so a success on another server port is ignored.
    const bool ours = p_scb->conn_handle != 0
                          ? port_handle == p_scb->conn_handle
                          : port_handle == p_scb->serv_handle[1] || port_handle == p_scb->serv_handle[0];
    if (!ours) {
      APPL_TRACE_ERROR("bta_ag_mgmt_cback: PORT_SUCCESS, ignoring handle = %d", port_handle);
      return;
    }
    event = BTA_AG_RFC_OPEN_EVT;
  }
  BT_HDR *p = bta_sys_get_msg(event, sizeof(tBTA_AG_RFC));
  if (p == nullptr) return;
  p->layer_specific = handle;
  bta_sys_body<tBTA_AG_RFC>(p)->port_handle = port_handle;
  bta_sys_sendmsg(p);
}

void port_cback(UINT32, UINT16 port_handle, UINT16 handle) {
  tBTA_AG_SCB *p_scb = bta_ag_scb_by_idx(handle);
  if (p_scb == nullptr) return;
  if (port_handle != p_scb->conn_handle) {
    APPL_TRACE_DEBUG("ag_port_cback ignoring handle:%d conn_handle = %d other handle = %d", port_handle,
                     p_scb->conn_handle, handle);
    return;
  }
  bta_ag_post_event(p_scb, BTA_AG_RFC_DATA_EVT);
}

int data_cback(UINT16, void *p_data, UINT16 len, UINT16 handle) {
  bta_ag_co().tx_write(handle, static_cast<UINT8 *>(p_data), len);
  return 0;
}

void mgmt_cback_1(UINT32 code, UINT16 port_handle) { mgmt_cback(code, port_handle, 1); }
void mgmt_cback_2(UINT32 code, UINT16 port_handle) { mgmt_cback(code, port_handle, 2); }
void port_cback_1(UINT32 code, UINT16 port_handle) { port_cback(code, port_handle, 1); }
void port_cback_2(UINT32 code, UINT16 port_handle) { port_cback(code, port_handle, 2); }
int data_cback_1(UINT16 port_handle, void *p_data, UINT16 len) { return data_cback(port_handle, p_data, len, 1); }
int data_cback_2(UINT16 port_handle, void *p_data, UINT16 len) { return data_cback(port_handle, p_data, len, 2); }

}  // namespace

tPORT_MGMT_CALLBACK *const bta_ag_mgmt_cback_tbl[BTA_AG_NUM_SCB] = {mgmt_cback_1, mgmt_cback_2};
tPORT_CALLBACK *const bta_ag_port_cback_tbl[BTA_AG_NUM_SCB] = {port_cback_1, port_cback_2};
tPORT_DATA_CALLBACK *const bta_ag_data_cback_tbl[BTA_AG_NUM_SCB] = {data_cback_1, data_cback_2};

void bta_ag_setup_port(tBTA_AG_SCB *p_scb, UINT16 handle) {
  const UINT16 i = static_cast<UINT16>(bta_ag_scb_to_idx(p_scb) - 1);
  if (bta_ag_cb.parse_mode == BTA_AG_PASS_THROUGH) port_api().SetDataCallback(handle, bta_ag_data_cback_tbl[i]);
  port_api().SetEventMask(handle, PORT_EV_RX_DATA);
  port_api().SetEventCallback(handle, bta_ag_port_cback_tbl[i]);
}

void bta_ag_start_servers(tBTA_AG_SCB *p_scb, UINT32 services) {
  const UINT16 i_scb = static_cast<UINT16>(bta_ag_scb_to_idx(p_scb) - 1);
  for (int i = 0; i < BTA_AG_NUM_IDX; ++i) {
    if (!(services & bta_ag_svc_mask[i])) continue;
    const UINT8 scn = bta_ag_cb.profile[i].scn;
    // Security is registered before the server exists, so that no peer can connect ahead of its
    // requirements.
    bta_ag_ops().set_security(FALSE, "", bta_ag_sec_id[i], p_scb->serv_sec_mask, kPsmRfcomm,
                              BTM_SEC_PROTO_RFCOMM, scn);
    const int rc = port_api().CreateConnection(bta_ag_uuid[i], scn, TRUE, BTA_AG_MTU, bd_addr_any,
                                               &p_scb->serv_handle[i], bta_ag_mgmt_cback_tbl[i_scb]);
    if (rc == PORT_SUCCESS) {
      bta_ag_setup_port(p_scb, p_scb->serv_handle[i]);
    } else {
      // Zero marks the server as missing, so bta_ag_close_servers does not try to remove it. The
      // loop goes on, and the other service may still start.
      p_scb->serv_handle[i] = 0;
      APPL_TRACE_DEBUG("bta_ag_start_servers: RFCOMM_CreateConnection returned error:%d", rc);
    }
  }
}

void bta_ag_close_servers(tBTA_AG_SCB *p_scb, UINT32 services) {
  for (int i = 0; i < BTA_AG_NUM_IDX; ++i) {
    if (!(services & bta_ag_svc_mask[i])) continue;
    // A port never created (or already removed) is not asked again.
    if (p_scb->serv_handle[i] != 0) port_api().RemoveServer(p_scb->serv_handle[i]);
    p_scb->serv_handle[i] = 0;
  }
}

// conn_service, peer_scn and peer_addr must already describe the peer, which is why the OPENING
// table runs this on DISC_OK.
void bta_ag_rfc_do_open(tBTA_AG_SCB *p_scb, BT_HDR *p_data) {
  const UINT16 i_scb = static_cast<UINT16>(bta_ag_scb_to_idx(p_scb) - 1);
  bta_ag_ops().set_security(TRUE, "", bta_ag_sec_id[p_scb->conn_service], p_scb->cli_sec_mask, kPsmRfcomm,
                            BTM_SEC_PROTO_RFCOMM, p_scb->peer_scn);
  const int rc = port_api().CreateConnection(bta_ag_uuid[p_scb->conn_service], p_scb->peer_scn, FALSE, BTA_AG_MTU,
                                             p_scb->peer_addr, &p_scb->conn_handle, bta_ag_mgmt_cback_tbl[i_scb]);
  if (rc != PORT_SUCCESS) {
    p_scb->conn_handle = 0;
    // The block is in OPENING at this point, so this runs bta_ag_rfc_fail and moves it to INIT.
    // The return keeps the port setup below from running on a handle of 0.
    bta_ag_sm_execute(p_scb, BTA_AG_RFC_CLOSE_EVT, p_data);
    return;
  }
  bta_ag_setup_port(p_scb, p_scb->conn_handle);
  APPL_TRACE_DEBUG("bta_ag_rfc_do_open : conn_handle = %d", p_scb->conn_handle);
}

void bta_ag_rfc_data(tBTA_AG_SCB *p_scb, BT_HDR *) {
  char buf[BTA_AG_AT_MAX_LEN];
  for (;;) {
    std::memset(buf, 0, sizeof(buf));
    UINT16 len = 0;
    if (port_api().ReadData(p_scb->conn_handle, buf, sizeof(buf), &len) != PORT_SUCCESS || len == 0) break;
    if (len > sizeof(buf)) len = sizeof(buf);
    bta_ag_at_parse(&p_scb->at_cb, buf, len);
    // The parser may have closed the block's port through its callbacks.
    if (p_scb->conn_handle == 0 || len < sizeof(buf)) break;
  }
}

void bta_ag_ci_rx_data(tBTA_AG_SCB *p_scb, BT_HDR *p_data) {
  char *p = reinterpret_cast<char *>(p_data->data);
  // The text ends at its NUL or at the message length, whichever comes first: a 5-byte body
  // holding four characters and a NUL sends 4 bytes.
  const UINT16 len = static_cast<UINT16>(strnlen(p, p_data->len));
  UINT16 written = 0;
  port_api().WriteData(p_scb->conn_handle, p, len, &written);
}
