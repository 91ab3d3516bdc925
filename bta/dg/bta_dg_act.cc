/*
 * Carries out the actions that bta_dg_sm_execute picks for a connection block, on the server side
 * and on the client side. A server gets a service record and an RFCOMM channel and then listens; a
 * client searches the peer's records for the channel and then connects. Both paths meet in
 * setup_port, which ties the port handle to the block so that later port events find it. After
 * that the actions move data, flow control and modem signals between the port and the platform
 * call-outs. Some actions feed a further event into the state machine or clear the block, so its
 * contents can't be relied on afterwards.
 */
#include <cstring>

#include "bta_dg_co.h"
#include "bta_dg_int.h"
#include "btm_api.h"
#include "btm_link_api.h"
#include "dun_api.h"
#include "port_ops.h"


// Filled by position, so the entries must keep the member order of tBTA_DG_OPS.
const tBTA_DG_OPS bta_dg_default_ops = {
    DUN_AddRecord,   DUN_Connect,      DUN_Listen,      DUN_Close,           DUN_Shutdown,
    SDP_CreateRecord, SDP_DeleteRecord, BTM_AllocateSCN, BTM_FreeSCN,        BTM_SecClrService,
    SDP_InitDiscoveryDb, SDP_ServiceSearchAttributeRequest, SDP_FindServiceInDb, SDP_FindProtocolListElemInRec,
    SDP_FindAttributeInRec,
};
const tBTA_DG_OPS *p_bta_dg_ops = &bta_dg_default_ops;
void bta_dg_set_ops(const tBTA_DG_OPS *p_ops) { p_bta_dg_ops = p_ops ? p_ops : &bta_dg_default_ops; }

namespace {

const tBTA_DG_OPS &ops() { return *p_bta_dg_ops; }

// Indexes by service without a range check: valid_service must have accepted the value before this
// or mtu_of is called.
UINT16 uuid_of(const tBTA_DG_SCB *p) { return bta_dg_uuid[p->service]; }
UINT16 mtu_of(const tBTA_DG_SCB *p) { return p_bta_dg_cfg[p->service]; }

// LISTEN, OPENING and CLOSE share the layout of tBTA_DG_HDL, so filling the listen member serves
// all three. The handle reported is the block index from 1 to 5, not the RFCOMM port handle.
void report_hdl(tBTA_DG_EVT event, tBTA_DG_SCB *p_scb) {
  if (bta_dg_cb.p_cback == nullptr) return;
  tBTA_DG d = {};
  d.listen.handle = bta_dg_scb_to_idx(p_scb);
  d.listen.app_id = p_scb->app_id;
  bta_dg_cb.p_cback(event, &d);
}

// The port's map entry, data path and callbacks, for a new port or a server's re-armed one.
void setup_port(tBTA_DG_SCB *p_scb) {
  // Handles count from 1 and the map from 0: port 7 of the second block puts 2 in entry 6.
  if (p_scb->port_handle >= 1 && p_scb->port_handle <= BTA_DG_MAX_PORTS)
    bta_dg_cb.hdl_to_scb[p_scb->port_handle - 1] = bta_dg_scb_to_idx(p_scb);
  // The configuration must be known before the next test, because a data callback is installed
  // only when the platform wants the bytes pushed; in the other modes bta_dg_tx_path handles the
  // data.
  p_scb->data_cfg = bta_dg_co_init(p_scb->port_handle, p_scb->app_id);
  if ((p_scb->data_cfg & BTA_DG_TX_MASK) == BTA_DG_TX_PUSH)
    port_api().SetDataCallback(p_scb->port_handle, bta_dg_data_cback);
  port_api().SetEventMask(p_scb->port_handle, BTA_DG_PORT_EV_MASK);
  port_api().SetEventCallback(p_scb->port_handle, bta_dg_port_cback);
}

// Releases the search buffer and clears the whole block, in_use included, so scb_alloc can hand it
// out again. Nothing may read the block's fields after this.
void free_scb(tBTA_DG_SCB *p_scb) {
  APPL_TRACE_DEBUG("bta_dg_scb_dealloc %d", bta_dg_scb_to_idx(p_scb));
  // The entry is cleared only while it still names this block, so a handle that has since been
  // mapped to another block keeps its mapping.
  if (p_scb->port_handle >= 1 && p_scb->port_handle <= BTA_DG_MAX_PORTS &&
      bta_dg_cb.hdl_to_scb[p_scb->port_handle - 1] == bta_dg_scb_to_idx(p_scb))
    bta_dg_cb.hdl_to_scb[p_scb->port_handle - 1] = 0;
  if (p_scb->p_disc != nullptr) GKI_freebuf(p_scb->p_disc);
  std::memset(p_scb, 0, sizeof(*p_scb));
}

// Another server block for the same service and name, whose record and channel this one shares.
tBTA_DG_SCB *server_match(const tBTA_DG_SCB *p_scb) {
  for (auto &s : bta_dg_cb.scb)
    if (&s != p_scb && s.in_use && s.is_server && s.service == p_scb->service &&
        std::strncmp(s.service_name, p_scb->service_name, BTA_DG_NAME_SIZE) == 0) {
      APPL_TRACE_DEBUG("dg server match:%d", bta_dg_scb_to_idx(&s));
      return &s;
    }
  return nullptr;
}

// The per-service tables have entries for 1 to 4; index 0 is a filler.
bool valid_service(UINT8 service) { return service >= BTA_DG_SPP && service <= BTA_DG_LAP; }

}  // namespace

// Walks the records of the service class, each search resuming after the last record, and skips
// those without an RFCOMM element that carries a parameter. The first record that passes leaves
// its channel in scn.
BOOLEAN bta_dg_pick_record(tBTA_DG_SCB *p_scb, tSDP_DISCOVERY_DB *p_db, const char *p_name) {
  for (tSDP_DISC_REC *r = ops().find_service(p_db, uuid_of(p_scb), nullptr); r != nullptr;
       r = ops().find_service(p_db, uuid_of(p_scb), r)) {
    tSDP_PROTOCOL_ELEM pe = {};
    if (!ops().find_proto_elem(r, UUID_PROTOCOL_RFCOMM, &pe) || pe.num_params < 1) continue;
    if (p_name[0] != '\0') {
      const tSDP_DISC_ATTR *a = ops().find_attr(r, ATTR_ID_SERVICE_NAME);
      if (a == nullptr) continue;
      // The stored name's own length bounds the comparison (a record may keep its NUL or not).
      const UINT16 len = SDP_DISC_ATTR_LEN(a->attr_len_type);
      // With a record name of length 6, "Serial", a request for "Serial Port" matches, since six
      // characters are compared. The reverse fails: "Serial Port" against a request for "Serial"
      // differs at the seventh character.
      if (std::strncmp(reinterpret_cast<const char *>(a->attr_value.array), p_name, len) != 0) continue;
    }
    p_scb->scn = static_cast<UINT8>(pe.params[0]);
    return TRUE;
  }
  return FALSE;
}

// Fills the block from the request, then shares or creates the record and channel, and listens.
// The service, name and is_server must be set first, because server_match and the table lookups
// read them.
void bta_dg_setup_server(tBTA_DG_SCB *p_scb, BT_HDR *p_msg) {
  const auto *m = bta_sys_body<tBTA_DG_API_LISTEN>(p_msg);
  p_scb->service = m->service;
  p_scb->sec_mask = m->sec_mask;
  p_scb->app_id = m->app_id;
  p_scb->is_server = TRUE;
  std::memcpy(p_scb->service_name, m->name, BTA_DG_NAME_SIZE);
  p_scb->service_name[BTA_DG_SERVICE_NAME_LEN] = '\0';
  if (!valid_service(p_scb->service)) {
    APPL_TRACE_ERROR("bta_dg_setup_server: service %d", p_scb->service);
    // An unknown service gives the block back at once, and no LISTEN event is reported.
    free_scb(p_scb);
    return;
  }
  // Servers of the same service and name run on one channel: the first creates the record and
  // allocates the channel, and a later one copies both numbers. bta_dg_del_record relies on this
  // same match to decide when they can go.
  if (tBTA_DG_SCB *other = server_match(p_scb)) {
    p_scb->sdp_handle = other->sdp_handle;
    p_scb->scn = other->scn;
  } else {
    p_scb->sdp_handle = ops().create_record();
    p_scb->scn = ops().alloc_scn();
    APPL_TRACE_DEBUG("bta_dg_setup_server: x%x, scn:%d", p_scb->sdp_handle, p_scb->scn);
    ops().dun_add_record(uuid_of(p_scb), p_scb->service_name, p_scb->scn, 0, p_scb->sdp_handle);
    bta_sys_add_uuid(uuid_of(p_scb));
  }
  if (ops().dun_listen(uuid_of(p_scb), p_scb->service_name, p_scb->scn, mtu_of(p_scb), p_scb->sec_mask,
                       &p_scb->port_handle, bta_dg_mgmt_cback) == DUN_SUCCESS)
    setup_port(p_scb);
  report_hdl(BTA_DG_LISTEN_EVT, p_scb);
}

// Starts the client side by searching the peer for the service. The outcome arrives later as
// BTA_DG_DISC_RESULT_EVT, whether the search ran or could not be started.
void bta_dg_do_disc(tBTA_DG_SCB *p_scb, BT_HDR *p_msg) {
  const auto *m = bta_sys_body<tBTA_DG_API_LISTEN>(p_msg);
  std::memcpy(p_scb->peer_addr, m->bd_addr, BD_ADDR_LEN);
  p_scb->sec_mask = m->sec_mask;
  p_scb->service = m->service;
  p_scb->app_id = m->app_id;
  p_scb->port_handle = 0;
  // A client block serves one connection, so its close frees it; a server block keeps this flag
  // clear until it is shut down.
  p_scb->dealloc = TRUE;
  bta_sys_app_open(BTA_ID_DG, p_scb->app_id, p_scb->peer_addr);
  bool started = false;
  if (valid_service(p_scb->service) &&
      (p_scb->p_disc = static_cast<UINT8 *>(GKI_getbuf(BTA_DG_DISC_BUF_SIZE))) != nullptr) {
    // One buffer holds the requested name and, behind it, the database. With 8-byte alignment the
    // 36 bytes of name are rounded up to offset 40, which leaves 410 of the 450 bytes for the
    // database.
    std::memcpy(p_scb->p_disc, m->name, BTA_DG_NAME_SIZE);
    p_scb->p_disc[BTA_DG_SERVICE_NAME_LEN] = '\0';
    auto *db = reinterpret_cast<tSDP_DISCOVERY_DB *>(p_scb->p_disc + BTA_DG_DB_OFFSET);
    tSDP_UUID uuid = {};
    uuid.len = 2;
    uuid.uu.uuid16 = uuid_of(p_scb);
    static constexpr UINT16 kAttrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST,
                                        ATTR_ID_SERVICE_NAME};
    // SDP's completion callback gets no block pointer, so each block index has its own function;
    // the table starts at 0 and the indexes at 1.
    started = ops().init_db(db, BTA_DG_DB_SIZE, 1, &uuid, 3, kAttrs) &&
              ops().search(p_scb->peer_addr, db, bta_dg_sdp_cback_tbl[bta_dg_scb_to_idx(p_scb) - 1]);
  }
  if (started) {
    report_hdl(BTA_DG_OPENING_EVT, p_scb);
    return;
  }
  APPL_TRACE_DEBUG("bta_dg_sdp_cback status:0x%x", 6);
  // A failed start is queued as a search result instead of being handled here, so
  // bta_dg_disc_result turns it into the failure event and the block is closed and freed on the
  // usual path.
  BT_HDR *p = bta_sys_get_msg(BTA_DG_DISC_RESULT_EVT, sizeof(tBTA_DG_DISC_RESULT));
  if (p == nullptr) return;
  p->layer_specific = bta_dg_scb_to_idx(p_scb);
  bta_sys_body<tBTA_DG_DISC_RESULT>(p)->status = 6;
  bta_sys_sendmsg(p);
}

// Turns the search status into an OK or FAIL event and runs it on the spot. A full database still
// counts as usable, because the wanted record may be among those that fitted.
void bta_dg_disc_result(tBTA_DG_SCB *p_scb, BT_HDR *p_msg) {
  const UINT16 status = bta_sys_body<tBTA_DG_DISC_RESULT>(p_msg)->status;
  bool found = false;
  if ((status == SDP_SUCCESS || status == BTA_DG_SDP_DB_FULL) && p_scb->p_disc != nullptr)
    found = bta_dg_pick_record(p_scb, reinterpret_cast<tSDP_DISCOVERY_DB *>(p_scb->p_disc + BTA_DG_DB_OFFSET),
                               reinterpret_cast<const char *>(p_scb->p_disc));
  alignas(BT_HDR) UINT8 buf[BT_HDR_SIZE] = {};
  auto *p = reinterpret_cast<BT_HDR *>(buf);
  p->event = found ? BTA_DG_DISC_OK_EVT : BTA_DG_DISC_FAIL_EVT;
  // The nested event may free the block: FAIL leads through bta_dg_free_db to bta_dg_rfc_close.
  // Nothing may touch p_scb after this call, and the table row for the search result therefore has
  // no second action.
  bta_dg_sm_execute(p_scb, p->event, p);
}

// Runs after bta_dg_free_db; the channel survives because bta_dg_pick_record copied it into the
// block.
void bta_dg_open(tBTA_DG_SCB *p_scb, BT_HDR *) {
  if (ops().dun_connect(uuid_of(p_scb), p_scb->peer_addr, p_scb->scn, mtu_of(p_scb), p_scb->sec_mask,
                        &p_scb->port_handle, bta_dg_mgmt_cback) == DUN_SUCCESS)
    setup_port(p_scb);
}

void bta_dg_free_db(tBTA_DG_SCB *p_scb, BT_HDR *) {
  if (p_scb->p_disc != nullptr) GKI_freebuf(p_scb->p_disc);
  // Cleared so that free_scb does not free the same buffer again.
  p_scb->p_disc = nullptr;
}

// Marks both directions as open, takes the negotiated MTU from the port, then tells the platform,
// the system manager and the application in that order.
void bta_dg_rfc_open(tBTA_DG_SCB *p_scb, BT_HDR *) {
  p_scb->rfc_enable = TRUE;
  p_scb->app_enable = TRUE;
  tPORT_STATUS st = {};
  port_api().GetQueueStatus(p_scb->port_handle, &st);
  p_scb->mtu = st.mtu_size;
  bta_dg_co_open(p_scb->port_handle, p_scb->app_id, p_scb->service, p_scb->mtu);
  UINT16 lcid = 0;
  // Fills in the peer address. A server block has none until now, so this must come before the
  // address is passed to bta_sys_conn_open and copied into the OPEN event.
  port_api().CheckConnection(p_scb->port_handle, p_scb->peer_addr, &lcid);
  bta_sys_conn_open(BTA_ID_DG, p_scb->app_id, p_scb->peer_addr);
  if (bta_dg_cb.p_cback == nullptr) return;
  tBTA_DG d = {};
  std::memcpy(d.open.bd_addr, p_scb->peer_addr, BD_ADDR_LEN);
  d.open.handle = bta_dg_scb_to_idx(p_scb);
  d.open.service = p_scb->service;
  d.open.app_id = p_scb->app_id;
  bta_dg_cb.p_cback(BTA_DG_OPEN_EVT, &d);
}

void bta_dg_rfc_close(tBTA_DG_SCB *p_scb, BT_HDR *) {
  // The handle is still 0 when a client's search failed or was abandoned before a port existed;
  // the platform was then never told of a port.
  if (p_scb->port_handle != 0) bta_dg_co_close(p_scb->port_handle, p_scb->app_id);
  bta_sys_conn_close(BTA_ID_DG, p_scb->app_id, p_scb->peer_addr);
  // Reported before the block is freed, since the event takes its app_id from the block.
  report_hdl(BTA_DG_CLOSE_EVT, p_scb);
  if (p_scb->dealloc)
    free_scb(p_scb);
  else
    setup_port(p_scb);  // the server's port listens again under the same handle
}

void bta_dg_close(tBTA_DG_SCB *p_scb, BT_HDR *) {
  // The block stays in CLOSING until the port's management callback brings the close event. With
  // no port yet, the pending search result ends the wait instead.
  if (p_scb->port_handle != 0) ops().dun_close(p_scb->port_handle);
}

// Runs from INIT, where the table's second action frees the block, and from OPEN, where the nested
// close below does it.
void bta_dg_shutdown(tBTA_DG_SCB *p_scb, BT_HDR *p_msg) {
  APPL_TRACE_DEBUG("bta_dg_shutdown: x%x", p_scb->port_handle);
  const UINT8 st = ops().dun_shutdown(p_scb->port_handle);
  APPL_TRACE_DEBUG("DUN shutdown status %d", st);
  bta_dg_del_record(p_scb, p_msg);
  // Must be set before the nested close event, or bta_dg_rfc_close would set the port up again
  // instead of freeing the block.
  p_scb->dealloc = TRUE;
  // Removing the server drops its management callback: a connected port would never report
  // its close, so it is closed here.
  if (p_scb->state == BTA_DG_CLOSING_ST) {
    alignas(BT_HDR) UINT8 buf[BT_HDR_SIZE] = {};
    auto *p = reinterpret_cast<BT_HDR *>(buf);
    p->event = BTA_DG_RFC_CLOSE_EVT;
    p->layer_specific = p_scb->port_handle;
    bta_dg_sm_execute(p_scb, BTA_DG_RFC_CLOSE_EVT, p);
  }
}

void bta_dg_del_record(tBTA_DG_SCB *p_scb, BT_HDR *) {
  // The record and channel belong to the whole group of matching servers. While another one is in
  // use they stay, and the last one to go releases them.
  if (!p_scb->is_server || server_match(p_scb) != nullptr) return;
  APPL_TRACE_DEBUG("bta_dg_del_record: x%x", p_scb->sdp_handle);
  if (p_scb->sdp_handle != 0) ops().delete_record(p_scb->sdp_handle);
  bta_sys_remove_uuid(uuid_of(p_scb));
  ops().free_scn(p_scb->scn);
  ops().sec_clr_service(bta_dg_sec_id[p_scb->service]);
  p_scb->sdp_handle = 0;
}

void bta_dg_set_dealloc(tBTA_DG_SCB *p_scb, BT_HDR *) { p_scb->dealloc = TRUE; }

void bta_dg_dealloc(tBTA_DG_SCB *p_scb, BT_HDR *) {
  APPL_TRACE_DEBUG("bta_dg_dealloc: x%x", p_scb->port_handle);
  free_scb(p_scb);
}

void bta_dg_rx_path(tBTA_DG_SCB *p_scb, BT_HDR *) {
  // In pull mode the platform fetches its own data, and is asked to do so only while the port
  // accepts writes.
  if ((p_scb->data_cfg & BTA_DG_RX_MASK) == BTA_DG_RX_PULL && p_scb->rfc_enable)
    bta_dg_co_rx_path(p_scb->port_handle, p_scb->app_id, p_scb->mtu);
}

void bta_dg_writebuf(tBTA_DG_SCB *p_scb, BT_HDR *p_msg) {
  if ((p_scb->data_cfg & BTA_DG_RX_MASK) != BTA_DG_RX_PUSH_BUF) return;  // the handler frees it
  // Tells bta_dg_hdl_event that the port now owns the buffer. Without the flag the system manager
  // would free it while the port still uses it.
  bta_dg_buf_taken = true;
  port_api().Write(p_scb->port_handle, p_msg);
}

void bta_dg_tx_path(tBTA_DG_SCB *p_scb, BT_HDR *) {
  switch (p_scb->data_cfg & BTA_DG_TX_MASK) {
    case BTA_DG_TX_PULL: bta_dg_co_tx_path(p_scb->port_handle, p_scb->app_id); break;
    case BTA_DG_TX_PUSH_BUF:
      // Drains the port's queue into the platform, one buffer at a time, as long as the platform
      // accepts data. Each buffer read passes to the call-out.
      while (p_scb->app_enable) {
        BT_HDR *p = nullptr;
        const int r = port_api().Read(p_scb->port_handle, &p);
        if (r == PORT_LINE_ERROR) {
          UINT16 errors = 0;
          tPORT_STATUS st = {};
          // Clears the line error and stops; data still queued is read on the next event that runs
          // this action.
          port_api().ClearError(p_scb->port_handle, &errors, &st);
          break;
        }
        if (r != PORT_SUCCESS || p == nullptr) break;
        bta_dg_co_tx_writebuf(p_scb->port_handle, p_scb->app_id, p);
      }
      break;
    default: break;  // the data callback delivers
  }
}

void bta_dg_fc_state(tBTA_DG_SCB *p_scb, BT_HDR *p_msg) {
  // The table runs bta_dg_tx_path right after this, so data that piled up while the flow was off
  // is delivered once it is on again.
  p_scb->app_enable = bta_sys_body<tBTA_DG_CI_TX_FLOW>(p_msg)->enable;
  port_api().FlowControl(p_scb->port_handle, p_scb->app_enable);
}

void bta_dg_control(tBTA_DG_SCB *p_scb, BT_HDR *p_msg) {
  const auto *c = bta_sys_body<tBTA_DG_CI_CONTROL>(p_msg);
  // The code table holds four clear codes followed by four set codes. Signals 0x03 with values
  // 0x01 give entry 4 for bit 0 (set DTR) and entry 1 for bit 1 (clear RTS); bits 2 and 3 are left
  // alone.
  for (UINT8 bit = 0; bit < 4; ++bit)
    if (c->signals & (1u << bit))
      port_api().Control(p_scb->port_handle, bta_dg_sig[(c->values & (1u << bit)) ? bit + 4 : bit]);
}

// Translates port event bits into the platform's pair of masks: signals names what changed, values
// gives the new level. A CTS change without the CTS-on bit becomes signals 0x02, values 0x00.
void bta_dg_rfc_control(tBTA_DG_SCB *p_scb, BT_HDR *p_msg) {
  const UINT32 ev = bta_sys_body<tBTA_DG_PORT_EVT>(p_msg)->events;
  UINT8 signals = 0, values = 0;
  if (ev & PORT_EV_DSR_CHANGE) {
    signals |= BTA_DG_DTRDSR;
    if (ev & PORT_EV_DSR_ON) values |= BTA_DG_DTRDSR;
  }
  if (ev & PORT_EV_CTS_CHANGE) {
    signals |= BTA_DG_RTSCTS;
    if (ev & PORT_EV_CTS_ON) values |= BTA_DG_RTSCTS;
  }
  if (ev & PORT_EV_RING) {
    signals |= BTA_DG_RI;
    UINT8 modem = 0;
    // The ring event carries no level, so it is read from the modem status.
    port_api().GetModemStatus(p_scb->port_handle, &modem);
    if (modem & PORT_RING_ON) values |= BTA_DG_RI;
  }
  bta_dg_co_control(p_scb->port_handle, p_scb->app_id, signals, values);
}
