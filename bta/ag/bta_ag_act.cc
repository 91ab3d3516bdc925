// The audio gateway's connection actions.
#include <cstring>

#include "bta_ag_int.h"
#include "port_ops.h"
#include "utl.h"

namespace {
// Carries out the steps of a gateway connection on one control block, from registering to closing,
// and reports to the application through a single callback, if one is set. An outgoing open stops
// the block's servers and starts discovery, and a failure starts them again. Outgoing or accepted,
// a connection is set up by the same open action, which prepares the AT parser and leads to the
// service-level connection. Closing undoes this and either listens again or frees the block. The
// steps share conn_service, conn_handle and dealloc, so the order in which these are read and
// cleared matters.
void cback(tBTA_AG_EVT event, tBTA_AG *p) {
  if (bta_ag_cb.p_cback != nullptr) bta_ag_cb.p_cback(event, p);
}

// The callback gets a pointer to a local tBTA_AG_OPEN, which is smaller than the tBTA_AG union.
// Only the hdr and open members may be read through it, and only during the call.
void send_open(tBTA_AG_SCB *p_scb, UINT8 service_id, tBTA_AG_STATUS status) {
  tBTA_AG_OPEN open{};
  open.hdr.handle = bta_ag_scb_to_idx(p_scb);
  open.hdr.app_id = p_scb->app_id;
  bdcpy(open.bd_addr, p_scb->peer_addr);
  open.service_id = service_id;
  open.status = status;
  cback(BTA_AG_OPEN_EVT, reinterpret_cast<tBTA_AG *>(&open));
}

}  // namespace

void bta_ag_send_hdr(tBTA_AG_SCB *p_scb, tBTA_AG_EVT event) {
  tBTA_AG_HDR hdr{};
  hdr.handle = bta_ag_scb_to_idx(p_scb);
  hdr.app_id = p_scb->app_id;
  cback(event, reinterpret_cast<tBTA_AG *>(&hdr));
}
void bta_ag_register(tBTA_AG_SCB *p_scb, BT_HDR *p_data) {
  const auto *r = bta_sys_body<tBTA_AG_API_REGISTER>(p_data);
  p_scb->reg_services = r->services;
  p_scb->serv_sec_mask = r->sec_mask;
  p_scb->features = r->features;
  p_scb->app_id = r->app_id;
  // The message is handed on as well, after the block has taken its fields, and the servers start
  // from the services just stored. The application hears of the registration last.
  bta_ag_create_records(p_scb, p_data);
  bta_ag_start_servers(p_scb, p_scb->reg_services);
  bta_ag_send_hdr(p_scb, BTA_AG_REGISTER_EVT);
}

void bta_ag_deregister(tBTA_AG_SCB *p_scb, BT_HDR *) {
  p_scb->dealloc = TRUE;
  bta_ag_del_records(p_scb);
  bta_ag_close_servers(p_scb, p_scb->reg_services);
  // Comes last, since the steps above still read the block.
  bta_ag_scb_dealloc(p_scb);
}

// Leaves the block and its servers in place. The dealloc mark makes bta_ag_rfc_close remove the
// server and free the block when the connection ends.
void bta_ag_start_dereg(tBTA_AG_SCB *p_scb, BT_HDR *) {
  p_scb->dealloc = TRUE;
  bta_ag_del_records(p_scb);
}

void bta_ag_start_open(tBTA_AG_SCB *p_scb, BT_HDR *p_data) {
  const auto *o = bta_sys_body<tBTA_AG_API_OPEN>(p_data);
  bdcpy(p_scb->peer_addr, o->bd_addr);
  p_scb->open_services = o->services;
  p_scb->cli_sec_mask = o->sec_mask;
  // The block stops listening while it connects out; bta_ag_disc_fail and bta_ag_rfc_fail start
  // the same servers again.
  bta_ag_close_servers(p_scb, p_scb->reg_services);
  p_scb->role = BTA_AG_INT;
  bta_ag_do_disc(p_scb, p_scb->open_services);
}

void bta_ag_disc_fail(tBTA_AG_SCB *p_scb, BT_HDR *) {
  bta_ag_start_servers(p_scb, p_scb->reg_services);
  send_open(p_scb, bta_ag_svc_id[p_scb->conn_service], BTA_AG_FAIL_SDP);
}

void bta_ag_rfc_fail(tBTA_AG_SCB *p_scb, BT_HDR *) {
  // The report names the service that was attempted, read before the block is reset.
  const UINT8 attempted = bta_ag_svc_id[p_scb->conn_service];
  p_scb->peer_features = 0;
  p_scb->hsp_version = BTA_AG_HSP_VERSION_1_2;
  p_scb->conn_handle = 0;
  p_scb->svc_conn = FALSE;
  p_scb->conn_service = 0;
  p_scb->role = BTA_AG_ACP;
  bta_ag_start_servers(p_scb, p_scb->reg_services);
  send_open(p_scb, attempted, BTA_AG_FAIL_RFCOMM);
}

void bta_ag_rfc_close(tBTA_AG_SCB *p_scb, BT_HDR *) {
  p_scb->hsp_version = BTA_AG_HSP_VERSION_1_2;
  p_scb->peer_features = 0;
  p_scb->svc_conn = FALSE;
  p_scb->conn_service = 0;
  p_scb->role = BTA_AG_ACP;
  p_scb->post_sco = BTA_AG_POST_SCO_NONE;
  bta_ag_at_reinit(&p_scb->at_cb);
  bta_sys_stop_timer(&p_scb->timer);
  // Needs the peer address, which is cleared further down.
  bta_sys_conn_close(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
  const UINT16 handle = bta_ag_scb_to_idx(p_scb);
  bta_ag_co().data_close(handle);
  // Sent while the block still holds its app_id, before it may be freed.
  bta_ag_send_hdr(p_scb, BTA_AG_CLOSE_EVT);
  if (p_scb->dealloc) {
    // The server is removed by conn_handle, so that field is cleared only after this branch.
    // Returning here keeps a block being freed from listening again.
    port_api().RemoveServer(p_scb->conn_handle);
    bta_ag_scb_dealloc(p_scb);
    return;
  }
  BD_ADDR closed;
  // The address is kept for the SCO release at the end, as the block's own copy is wiped next.
  bdcpy(closed, p_scb->peer_addr);
  bdcpy(p_scb->peer_addr, bd_addr_null);
  UINT32 restart = 0;
  for (int i = 0; i < BTA_AG_NUM_IDX; ++i) {
    // Picks the registered services that have no server now. With 0x60 registered and only the
    // headset's handle at 0, restart is 0x20 and the other server is left as it is.
    if ((p_scb->reg_services & bta_ag_svc_mask[i]) && p_scb->serv_handle[i] == 0) restart |= bta_ag_svc_mask[i];
  }
  bta_ag_start_servers(p_scb, restart);
  p_scb->conn_handle = 0;
  bta_ag_sco_shutdown(p_scb, nullptr);
  bool any = false;
  // This block's svc_conn is already FALSE, so it does not count itself. The SCO use is given up
  // only if no other block in use has a service-level connection.
  for (const tBTA_AG_SCB &scb : bta_ag_cb.scb) any = any || (scb.in_use && scb.svc_conn);
  if (!any) bta_sys_sco_unuse(BTA_ID_AG, p_scb->app_id, closed);
}

void bta_ag_rfc_open(tBTA_AG_SCB *p_scb, BT_HDR *) {
  p_scb->inband_enabled = (p_scb->features & BTA_AG_FEAT_INBAND) ? TRUE : FALSE;
  p_scb->clip_enabled = FALSE;
  p_scb->ccwa_enabled = FALSE;
  p_scb->cmer_enabled = FALSE;
  p_scb->cmee_enabled = FALSE;
  tBTA_AG_AT_CB &at = p_scb->at_cb;
  // The command table and its callback follow conn_service, which must be set before this action
  // runs.
  at.p_at_tbl = bta_ag_at_tbl[p_scb->conn_service];
  at.p_cmd_cback = bta_ag_at_cback_tbl[p_scb->conn_service];
  at.p_err_cback = bta_ag_at_err_cback;
  at.p_user = p_scb;
  at.cmd_max_len = BTA_AG_AT_MAX_LEN;
  bta_ag_at_reinit(&at);
  const UINT16 handle = bta_ag_scb_to_idx(p_scb);
  bta_ag_co().data_open(handle, bta_ag_svc_id[p_scb->conn_service]);
  bta_sys_conn_open(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
  send_open(p_scb, bta_ag_svc_id[p_scb->conn_service], BTA_AG_SUCCESS);
  // Hands-free still has to negotiate over AT commands, so a timer limits the wait until
  // bta_ag_svc_conn_open stops it. A headset connection has no such phase and counts as up at
  // once, right after its open event.
  if (p_scb->conn_service == BTA_AG_HFP) {
    bta_sys_start_timer(&p_scb->timer, BTA_AG_SVC_TOUT_EVT, p_bta_ag_cfg->conn_tout);
  } else {
    bta_ag_svc_conn_open(p_scb, nullptr);
  }
}

void bta_ag_rfc_acp_open(tBTA_AG_SCB *p_scb, BT_HDR *p_data) {
  const UINT16 port = bta_sys_body<tBTA_AG_RFC>(p_data)->port_handle;
  p_scb->role = BTA_AG_ACP;
  UINT16 lcid = 0;
  port_api().CheckConnection(port, p_scb->peer_addr, &lcid);
  APPL_TRACE_DEBUG("bta_ag_rfc_acp_open: serv_handle0 = %d serv_handle1 = %d", p_scb->serv_handle[0],
                   p_scb->serv_handle[1]);
  for (int i = 0; i < BTA_AG_NUM_IDX; ++i) {
    APPL_TRACE_DEBUG("bta_ag_rfc_acp_open: i = %d serv_handle = %d port_handle = %d", i, p_scb->serv_handle[i], port);
    // The port tells which server took the call: with handles 3 and 4, port 4 gives service index
    // 1.
    if (p_scb->serv_handle[i] == port) {
      p_scb->conn_service = static_cast<UINT8>(i);
      p_scb->conn_handle = port;
      break;
    }
  }
  APPL_TRACE_DEBUG("bta_ag_rfc_acp_open: conn_service = %d conn_handle = %d", p_scb->conn_service,
                   p_scb->conn_handle);
  // Stops the other registered services only: 0x60 without the accepted 0x40 leaves 0x20 to close.
  bta_ag_close_servers(p_scb, p_scb->reg_services & ~bta_ag_svc_mask[p_scb->conn_service]);
  bta_ag_do_disc(p_scb, bta_ag_svc_mask[p_scb->conn_service]);
  bta_ag_rfc_open(p_scb, p_data);
}

// With SCO open, the RFCOMM close is put off and noted in post_sco before the audio shutdown
// begins. Otherwise RFCOMM is closed first, and the shutdown is called all the same.
void bta_ag_start_close(tBTA_AG_SCB *p_scb, BT_HDR *p_data) {
  if (bta_ag_sco_is_open(p_scb)) {
    p_scb->post_sco = BTA_AG_POST_SCO_CLOSE_RFC;
  } else {
    p_scb->post_sco = BTA_AG_POST_SCO_NONE;
    bta_ag_rfc_do_close(p_scb, p_data);
  }
  bta_ag_sco_shutdown(p_scb, p_data);
}

void bta_ag_rfc_do_close(tBTA_AG_SCB *p_scb, BT_HDR *) {
  if (p_scb->conn_handle != 0) {
    port_api().RemoveConnection(p_scb->conn_handle);
  } else {
    // With no connection to remove, the close event is posted here, so the block still goes
    // through its close handling.
    bta_ag_post_event(p_scb, BTA_AG_RFC_CLOSE_EVT);
  }
}

void bta_ag_svc_conn_open(tBTA_AG_SCB *p_scb, BT_HDR *) {
  // A second call changes nothing, so the application gets one connection event until
  // bta_ag_rfc_close clears the flag.
  if (p_scb->svc_conn) return;
  p_scb->bia_masked_out = 0;
  p_scb->svc_conn = TRUE;
  bta_sys_stop_timer(&p_scb->timer);
  // A call may already be active or in setup when the peer connects, and SCO use is then claimed
  // right away.
  if (p_scb->call_ind != 0 || p_scb->callsetup_ind != 0) bta_sys_sco_use(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
  tBTA_AG_CONN conn{};
  conn.hdr.handle = bta_ag_scb_to_idx(p_scb);
  conn.hdr.app_id = p_scb->app_id;
  conn.peer_feat = p_scb->peer_features;
  cback(BTA_AG_CONN_EVT, reinterpret_cast<tBTA_AG *>(&conn));
}

void bta_ag_rcvd_slc_ready(tBTA_AG_SCB *p_scb, BT_HDR *) {
  APPL_TRACE_DEBUG("bta_ag_rcvd_slc_ready: handle = %d", bta_ag_scb_to_idx(p_scb));
  if (bta_ag_cb.parse_mode == BTA_AG_PASS_THROUGH) bta_ag_svc_conn_open(p_scb, nullptr);
}

void bta_ag_setcodec(tBTA_AG_SCB *, BT_HDR *) {}
void bta_ag_ci_sco_data(tBTA_AG_SCB *, BT_HDR *) {}
