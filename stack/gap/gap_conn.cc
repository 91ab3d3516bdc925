// GAP's connection service: an L2CAP channel behind a small handle. The service registers
// the PSM and its security, opens the channel or waits for one, runs the configuration,
// keeps received SDUs in a byte-counted queue the user reads at its own pace (from any
// task: the queue is under the GKI lock), cuts writes to the peer's MTU and holds them
// while L2CAP is congested.
#include <cstdint>
#include <cstring>

#include "btm_int.h"
#include "gap_int.h"

namespace {

void gap_connect_ind(BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 psm, UINT8 l2cap_id);
void gap_connect_cfm(UINT16 l2cap_cid, UINT16 result);
void gap_config_ind(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg);
void gap_config_cfm(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg);
void gap_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed);
void gap_data_ind(UINT16 l2cap_cid, BT_HDR *p_msg);
void gap_congestion_ind(UINT16 lcid, BOOLEAN is_congested);

tGAP_CCB *gap_find_ccb_by_cid(UINT16 cid) {
  for (tGAP_CCB &c : gap_cb.ccb)
    if (c.con_state != GAP_CCB_STATE_IDLE && c.connection_id == cid) return &c;
  return nullptr;
}

tGAP_CCB *gap_find_ccb_by_handle(UINT16 handle) {
  if (handle >= GAP_MAX_CONNECTIONS) return nullptr;
  tGAP_CCB *p = &gap_cb.ccb[handle];
  return p->con_state != GAP_CCB_STATE_IDLE ? p : nullptr;
}

tGAP_CCB *gap_allocate_ccb() {
  for (UINT16 i = 0; i < GAP_MAX_CONNECTIONS; ++i) {
    tGAP_CCB &c = gap_cb.ccb[i];
    if (c.con_state == GAP_CCB_STATE_IDLE) {
      // Under the lock: a reader on another task may still look at the block it had.
      GKI_disable();
      std::memset(&c, 0, sizeof(c));
      GKI_init_q(&c.tx_queue);
      GKI_init_q(&c.rx_queue);
      c.gap_handle = i;
      c.rem_mtu_size = L2CAP_MTU_SIZE;
      c.con_state = GAP_CCB_STATE_CONN_SETUP;  // taken until the open ends either way
      GKI_enable();
      return &c;
    }
  }
  return nullptr;
}

bool wants_ertm(const tGAP_CCB *p) { return p->cfg.fcr_present && p->cfg.fcr.mode == L2CAP_FCR_ERTM_MODE; }

// Frees both queues and makes the block idle; the receive side under the GKI lock, since a
// reader on another task may be walking it.
void gap_clear_ccb(tGAP_CCB *p) {
  GKI_disable();
  p->rx_queue_size = 0;
  while (void *b = GKI_dequeue(&p->rx_queue)) GKI_freebuf(b);
  p->con_state = GAP_CCB_STATE_IDLE;
  GKI_enable();
  while (void *b = GKI_dequeue(&p->tx_queue)) GKI_freebuf(b);
}

void gap_opened_if_done(tGAP_CCB *p) {
  if ((p->con_flags & GAP_CCB_FLAGS_CONN_DONE) != GAP_CCB_FLAGS_CONN_DONE) return;
  GKI_disable();  // GAP_GetRxQueueCnt reads the state on the user's task
  p->con_state = GAP_CCB_STATE_CONNECTED;
  GKI_enable();
  if (p->p_callback != nullptr) p->p_callback(p->gap_handle, GAP_EVT_CONN_OPENED);
}

// Tells the user the channel is gone, then frees the block.
void gap_closed(tGAP_CCB *p) {
  tGAP_CONN_CALLBACK *cb = p->p_callback;
  UINT16 handle = p->gap_handle;
  gap_release_ccb(p);
  if (cb != nullptr) cb(handle, GAP_EVT_CONN_CLOSED);
}

// Drains tx_queue into L2CAP until it is empty, L2CAP is congested or a write fails.
UINT16 gap_drain_tx(tGAP_CCB *p) {
  while (!p->is_congested) {
    auto *b = static_cast<BT_HDR *>(GKI_dequeue(&p->tx_queue));
    if (b == nullptr) break;
    UINT8 st = L2CA_DataWrite(p->connection_id, b);
    if (st == L2CAP_DW_CONGESTED) {
      p->is_congested = TRUE;
      break;
    }
    if (st != L2CAP_DW_SUCCESS) return GAP_ERR_BAD_STATE;
  }
  return GAP_SUCCESS;
}

// The check's reference names the block and the CID it was started for (not a pointer to
// the block, which a later channel may own by the time a late answer comes).
void *gap_sec_ref(const tGAP_CCB *p) {
  return reinterpret_cast<void *>((static_cast<uintptr_t>(p->sec_cid) << 8) | p->gap_handle);
}

void gap_sec_check_complete(BD_ADDR, void *p_ref_data, UINT8 res) {
  uintptr_t ref = reinterpret_cast<uintptr_t>(p_ref_data);
  UINT16 handle = static_cast<UINT16>(ref & 0xFF);
  UINT16 cid = static_cast<UINT16>(ref >> 8);
  tGAP_CCB *p = gap_find_ccb_by_handle(handle);
  if (p == nullptr) return;
  GAP_TRACE_EVENT("gap_sec_check_complete conn_state:%d, conn_flags:0x%x, status:%d", p->con_state, p->con_flags,
                  res);
  if (!p->sec_pending || p->sec_cid != cid || p->connection_id != cid || p->con_state != GAP_CCB_STATE_CFG_SETUP)
    return;
  p->sec_pending = FALSE;
  if (res != BTM_SUCCESS) {
    // Our disconnect's confirmation reaches no one: the block is freed here.
    L2CA_DisconnectReq(p->connection_id);
    gap_closed(p);
    return;
  }
  p->con_flags |= GAP_CCB_FLAGS_SEC_DONE;
  gap_opened_if_done(p);
}

void gap_connect_ind(BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 psm, UINT8 l2cap_id) {
  tGAP_CCB *p = nullptr;
  for (tGAP_CCB &c : gap_cb.ccb)
    if (c.con_state == GAP_CCB_STATE_LISTENING && c.psm == psm &&
        (!c.rem_addr_specified || std::memcmp(bd_addr, c.rem_dev_address, BD_ADDR_LEN) == 0)) {
      p = &c;
      break;
    }
  if (p == nullptr) {
    GAP_TRACE_WARNING("*******");
    GAP_TRACE_WARNING("WARNING: GAP Conn Indication for Unexpected Bd Addr...Disconnecting");
    GAP_TRACE_WARNING("*******");
    L2CA_DisconnectReq(l2cap_cid);
    return;
  }
  p->con_state = GAP_CCB_STATE_CFG_SETUP;
  std::memcpy(p->rem_dev_address, bd_addr, BD_ADDR_LEN);
  p->connection_id = l2cap_cid;
  L2CA_ErtmConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_OK, L2CAP_CONN_OK, &p->ertm_info);
  GAP_TRACE_EVENT("GAP_CONN - Rcvd L2CAP conn ind, CID: 0x%x", p->connection_id);
  L2CA_ConfigReq(l2cap_cid, &p->cfg);
}

void gap_connect_cfm(UINT16 l2cap_cid, UINT16 result) {
  tGAP_CCB *p = gap_find_ccb_by_cid(l2cap_cid);
  if (p == nullptr) return;
  if (result == L2CAP_CONN_OK && p->con_state == GAP_CCB_STATE_CONN_SETUP) {
    p->con_state = GAP_CCB_STATE_CFG_SETUP;
    // The check starts only for a channel that opened, and is tied to its CID.
    if (!(p->con_flags & GAP_CCB_FLAGS_SEC_DONE)) {
      p->sec_pending = TRUE;
      p->sec_cid = l2cap_cid;
      btm_sec_mx_access_request(p->rem_dev_address, p->psm, TRUE, 0, 0, gap_sec_check_complete, gap_sec_ref(p));
      // The check may have answered at once, even with a refusal that freed the block.
      if (p->con_state == GAP_CCB_STATE_IDLE) return;
    }
    L2CA_ConfigReq(l2cap_cid, &p->cfg);
    return;
  }
  gap_closed(p);
}

void gap_config_ind(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg) {
  tGAP_CCB *p = gap_find_ccb_by_cid(l2cap_cid);
  if (p == nullptr) return;
  UINT16 limit = L2CAP_MTU_SIZE;
  if (wants_ertm(p)) limit = static_cast<UINT16>(GKI_get_pool_bufsize(p->ertm_info.user_tx_pool_id) - GAP_ERTM_SDU_OVERHEAD);
  // A request without an MTU option means the protocol's default, not our limit: a
  // larger SDU would be dropped by the peer.
  UINT16 peer = p_cfg->mtu_present ? p_cfg->mtu : L2CAP_DEFAULT_MTU;
  p->rem_mtu_size = peer < limit ? peer : limit;
  p_cfg->mtu_present = FALSE;
  p_cfg->flush_to_present = FALSE;
  p_cfg->fcs_present = FALSE;
  p_cfg->result = L2CAP_CFG_OK;
  L2CA_ConfigRsp(l2cap_cid, p_cfg);
  p->con_flags |= GAP_CCB_FLAGS_HIS_CFG_DONE;
  gap_opened_if_done(p);
}

void gap_config_cfm(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg) {
  tGAP_CCB *p = gap_find_ccb_by_cid(l2cap_cid);
  if (p == nullptr) return;
  if (p_cfg->result != L2CAP_CFG_OK) {
    gap_closed(p);
    return;
  }
  p->con_flags |= GAP_CCB_FLAGS_MY_CFG_DONE;
  if (p->cfg.fcr_present)
    p->cfg.fcr.mode = p_cfg->fcr_present ? p_cfg->fcr.mode : L2CAP_FCR_BASIC_MODE;
  else
    p->cfg.fcr.mode = L2CAP_FCR_BASIC_MODE;
  gap_opened_if_done(p);
}

void gap_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed) {
  GAP_TRACE_EVENT("GAP_CONN - Rcvd L2CAP disc, CID: 0x%x", l2cap_cid);
  tGAP_CCB *p = gap_find_ccb_by_cid(l2cap_cid);
  if (p == nullptr) return;
  if (ack_needed) L2CA_DisconnectRsp(l2cap_cid);
  gap_closed(p);
}

void gap_data_ind(UINT16 l2cap_cid, BT_HDR *p_msg) {
  tGAP_CCB *p = gap_find_ccb_by_cid(l2cap_cid);
  if (p == nullptr || p->con_state != GAP_CCB_STATE_CONNECTED) {
    GKI_freebuf(p_msg);
    return;
  }
  GKI_disable();
  GKI_enqueue(&p->rx_queue, p_msg);
  p->rx_queue_size += p_msg->len;
  GKI_enable();
  if (p->p_callback != nullptr) p->p_callback(p->gap_handle, GAP_EVT_CONN_DATA_AVAIL);
}

void gap_congestion_ind(UINT16 lcid, BOOLEAN is_congested) {
  GAP_TRACE_EVENT("GAP_CONN - Rcvd L2CAP Is Congested (%d), CID: 0x%x", is_congested, lcid);
  tGAP_CCB *p = gap_find_ccb_by_cid(lcid);
  if (p == nullptr) return;
  p->is_congested = is_congested;
  if (p->p_callback != nullptr)
    p->p_callback(p->gap_handle, is_congested ? GAP_EVT_CONN_CONGESTED : GAP_EVT_CONN_UNCONGESTED);
  if (!is_congested) gap_drain_tx(p);
}

}  // namespace

void gap_conn_init(void) {
  tL2CAP_APPL_INFO &r = gap_cb.reg_info;
  std::memset(&r, 0, sizeof(r));
  r.pL2CA_ConnectInd_Cb = nullptr;  // set before each registration
  r.pL2CA_ConnectCfm_Cb = gap_connect_cfm;
  r.pL2CA_ConfigInd_Cb = gap_config_ind;
  r.pL2CA_ConfigCfm_Cb = gap_config_cfm;
  r.pL2CA_DisconnectInd_Cb = gap_disconnect_ind;
  r.pL2CA_DataInd_Cb = gap_data_ind;
  r.pL2CA_CongestionStatus_Cb = gap_congestion_ind;
}

void gap_release_ccb(tGAP_CCB *p_ccb) {
  // A check still running for this block is called off, so its answer cannot reach a
  // later user of the block.
  if (p_ccb->sec_pending) {
    p_ccb->sec_pending = FALSE;
    btm_sec_abort_access_req(p_ccb->rem_dev_address);
  }
  gap_clear_ccb(p_ccb);
  for (const tGAP_CCB &c : gap_cb.ccb)
    if (c.con_state != GAP_CCB_STATE_IDLE && c.psm == p_ccb->psm) return;
  // A service open both ways (a listener and a connect on their own PSMs) keeps the other
  // direction's record: clearing by service id would leave that channel without one.
  bool id_in_use = false;
  for (const tGAP_CCB &c : gap_cb.ccb)
    if (c.con_state != GAP_CCB_STATE_IDLE && c.service_id == p_ccb->service_id) id_in_use = true;
  if (id_in_use) btm_sec_clr_service_by_psm(p_ccb->psm);
  else BTM_SecClrService(p_ccb->service_id);
  L2CA_Deregister(p_ccb->psm);
}

UINT16 GAP_ConnOpen(const char *p_serv_name, UINT8 service_id, BOOLEAN is_server, const BD_ADDR p_rem_bda,
                    UINT16 psm, const tL2CAP_CFG_INFO *p_cfg, UINT16 security, UINT8 chan_mode_mask,
                    tGAP_CONN_CALLBACK *p_cb) {
  GAP_TRACE_EVENT("GAP_CONN - Open Request");
  tGAP_CCB *p = gap_allocate_ccb();
  if (p == nullptr) return GAP_INVALID_HANDLE;
  if (p_rem_bda != nullptr) {
    std::memcpy(p->rem_dev_address, p_rem_bda, BD_ADDR_LEN);
    if (std::memcmp(p_rem_bda, BT_BD_ANY, BD_ADDR_LEN) != 0) p->rem_addr_specified = TRUE;
  } else if (!is_server) {
    gap_clear_ccb(p);
    return GAP_INVALID_HANDLE;
  }
  if (!is_server && !p->rem_addr_specified) {
    gap_clear_ccb(p);
    GAP_TRACE_ERROR("GAP ERROR: Client must specify a remote BD ADDR to connect to!");
    return GAP_INVALID_HANDLE;
  }
  if (p_cfg != nullptr) p->cfg = *p_cfg;
  p->p_callback = p_cb;
  gap_cb.reg_info.pL2CA_ConnectInd_Cb = is_server ? gap_connect_ind : nullptr;
  p->psm = L2CA_Register(psm, &gap_cb.reg_info);
  if (p->psm == 0) {
    GAP_TRACE_ERROR("GAP_ConnOpen: Failure registering PSM 0x%04x", psm);
    gap_clear_ccb(p);
    return GAP_INVALID_HANDLE;
  }
  p->service_id = service_id;
  if (!BTM_SetSecurityLevel(!is_server, p_serv_name, service_id, security, p->psm, 0, 0)) {
    GAP_TRACE_ERROR("GAP_CONN - Security Error");
    gap_release_ccb(p);
    return GAP_INVALID_HANDLE;
  }
  if (p->cfg.fcr_present) {
    p->ertm_info.preferred_mode = p->cfg.fcr.mode;
    p->ertm_info.user_rx_pool_id = GAP_ERTM_USER_POOL_ID;
    p->ertm_info.user_tx_pool_id = GAP_ERTM_USER_POOL_ID;
    p->ertm_info.fcr_rx_pool_id = GAP_ERTM_FCR_POOL_ID;
    p->ertm_info.fcr_tx_pool_id = GAP_ERTM_FCR_POOL_ID;
  }
  p->ertm_info.allowed_modes = chan_mode_mask != 0 ? chan_mode_mask : L2CAP_FCR_CHAN_OPT_BASIC;
  if (is_server) {
    p->con_state = GAP_CCB_STATE_LISTENING;
    p->con_flags = GAP_CCB_FLAGS_SEC_DONE;  // L2CAP enforces security on incoming channels
    return p->gap_handle;
  }
  p->con_state = GAP_CCB_STATE_CONN_SETUP;
  p->con_flags = GAP_CCB_FLAGS_IS_ORIG;
  if ((security & (BTM_SEC_OUT_AUTHORIZE | BTM_SEC_OUT_AUTHENTICATE | BTM_SEC_OUT_ENCRYPT)) == 0)
    p->con_flags |= GAP_CCB_FLAGS_SEC_DONE;
  UINT16 cid = L2CA_ErtmConnectReq(p->psm, p->rem_dev_address, &p->ertm_info);
  if (cid == 0) {
    gap_release_ccb(p);
    return GAP_INVALID_HANDLE;
  }
  p->connection_id = cid;
  return p->gap_handle;
}

UINT16 GAP_ConnClose(UINT16 gap_handle) {
  GAP_TRACE_EVENT("GAP_CONN - close  handle: 0x%x", gap_handle);
  tGAP_CCB *p = gap_find_ccb_by_handle(gap_handle);
  if (p == nullptr) return GAP_ERR_BAD_HANDLE;
  if (p->con_state != GAP_CCB_STATE_LISTENING) L2CA_DisconnectReq(p->connection_id);
  gap_release_ccb(p);
  return GAP_SUCCESS;
}

UINT16 GAP_ConnReadData(UINT16 gap_handle, UINT8 *p_data, UINT16 max_len, UINT16 *p_len) {
  *p_len = 0;
  if (gap_handle >= GAP_MAX_CONNECTIONS) return GAP_ERR_BAD_HANDLE;
  tGAP_CCB *p = &gap_cb.ccb[gap_handle];
  GKI_disable();
  if (p->con_state == GAP_CCB_STATE_IDLE) {
    GKI_enable();
    return GAP_ERR_BAD_HANDLE;
  }
  if (GKI_queue_is_empty(&p->rx_queue)) {
    GKI_enable();
    return GAP_NO_DATA_AVAIL;
  }
  UINT16 want = max_len;
  while (want > 0) {
    auto *b = static_cast<BT_HDR *>(GKI_getfirst(&p->rx_queue));
    if (b == nullptr) break;
    UINT16 n = b->len < want ? b->len : want;
    if (p_data != nullptr) {
      std::memcpy(p_data, b->data + b->offset, n);
      p_data += n;
    }
    *p_len = static_cast<UINT16>(*p_len + n);
    want = static_cast<UINT16>(want - n);
    if (n < b->len) {
      b->offset = static_cast<UINT16>(b->offset + n);
      b->len = static_cast<UINT16>(b->len - n);
      break;
    }
    GKI_freebuf(GKI_dequeue(&p->rx_queue));
  }
  p->rx_queue_size -= *p_len;
  UINT32 left = p->rx_queue_size;
  GKI_enable();
  GAP_TRACE_EVENT("GAP_ConnReadData - rx_queue_size left=%d, *p_len=%d", static_cast<int>(left), *p_len);
  return GAP_SUCCESS;
}

UINT16 GAP_GetRxQueueCnt(UINT16 handle, UINT32 *p_rx_queue_count) {
  UINT16 rc = 0xFFFF;
  UINT32 count = 0;
  if (handle < GAP_MAX_CONNECTIONS) {
    tGAP_CCB *p = &gap_cb.ccb[handle];
    GKI_disable();
    if (p->con_state == GAP_CCB_STATE_CONNECTED) {
      count = p->rx_queue_size;
      *p_rx_queue_count = count;
      rc = GAP_SUCCESS;
    }
    GKI_enable();
  }
  GAP_TRACE_EVENT("GAP_GetRxQueueCnt - rc = 0x%04x, rx_queue_count=%d", rc, static_cast<int>(count));
  return rc;
}

UINT16 GAP_ConnBTRead(UINT16 gap_handle, BT_HDR **pp_buf) {
  *pp_buf = nullptr;
  if (gap_handle >= GAP_MAX_CONNECTIONS) return GAP_ERR_BAD_HANDLE;
  tGAP_CCB *p = &gap_cb.ccb[gap_handle];
  GKI_disable();
  if (p->con_state == GAP_CCB_STATE_IDLE) {
    GKI_enable();
    return GAP_ERR_BAD_HANDLE;
  }
  auto *b = static_cast<BT_HDR *>(GKI_dequeue(&p->rx_queue));
  // The byte count follows the queue, so GAP_GetRxQueueCnt stays true.
  if (b != nullptr) p->rx_queue_size -= b->len;
  GKI_enable();
  *pp_buf = b;
  return b != nullptr ? GAP_SUCCESS : GAP_NO_DATA_AVAIL;
}

UINT16 GAP_ConnWriteData(UINT16 gap_handle, const UINT8 *p_data, UINT16 max_len, UINT16 *p_len) {
  *p_len = 0;
  tGAP_CCB *p = gap_find_ccb_by_handle(gap_handle);
  if (p == nullptr) return GAP_ERR_BAD_HANDLE;
  if (p->con_state != GAP_CCB_STATE_CONNECTED) return GAP_ERR_BAD_STATE;
  UINT8 pool = wants_ertm(p) ? p->ertm_info.user_tx_pool_id : GAP_DATA_POOL_ID;
  while (max_len > 0) {
    auto *b = static_cast<BT_HDR *>(GKI_getpoolbuf(pool));
    if (b == nullptr) return GAP_ERR_CONGESTED;
    UINT16 n = max_len < p->rem_mtu_size ? max_len : p->rem_mtu_size;
    // A pool smaller than the MTU bounds the piece.
    UINT16 room = static_cast<UINT16>(GKI_get_buf_size(b) - BT_HDR_SIZE - L2CAP_MIN_OFFSET);
    if (n > room) n = room;
    b->offset = L2CAP_MIN_OFFSET;
    b->len = n;
    b->event = GAP_DATA_BUF_EVENT;
    b->layer_specific = 0;
    std::memcpy(b->data + b->offset, p_data, n);
    p_data += n;
    max_len = static_cast<UINT16>(max_len - n);
    *p_len = static_cast<UINT16>(*p_len + n);
    GKI_enqueue(&p->tx_queue, b);
    GAP_TRACE_EVENT("GAP_WriteData %d bytes", n);
  }
  return gap_drain_tx(p);
}

UINT16 GAP_ConnBTWrite(UINT16 gap_handle, BT_HDR *p_buf) {
  tGAP_CCB *p = gap_find_ccb_by_handle(gap_handle);
  if (p == nullptr) {
    GKI_freebuf(p_buf);
    return GAP_ERR_BAD_HANDLE;
  }
  if (p->con_state != GAP_CCB_STATE_CONNECTED) {
    GKI_freebuf(p_buf);
    return GAP_ERR_BAD_STATE;
  }
  if (p_buf->offset < L2CAP_MIN_OFFSET) {
    GKI_freebuf(p_buf);
    return GAP_ERR_BUF_OFFSET;
  }
  GKI_enqueue(&p->tx_queue, p_buf);
  return gap_drain_tx(p);
}

UINT16 GAP_ConnReconfig(UINT16 gap_handle, const tL2CAP_CFG_INFO *p_cfg) {
  tGAP_CCB *p = gap_find_ccb_by_handle(gap_handle);
  if (p == nullptr) return GAP_ERR_BAD_HANDLE;
  p->cfg = *p_cfg;
  if (p->con_state == GAP_CCB_STATE_CONNECTED) L2CA_ConfigReq(p->connection_id, &p->cfg);
  return GAP_SUCCESS;
}

UINT16 GAP_ConnSetIdleTimeout(UINT16 gap_handle, UINT16 timeout) {
  tGAP_CCB *p = gap_find_ccb_by_handle(gap_handle);
  if (p != nullptr && L2CA_SetIdleTimeout(p->connection_id, timeout, FALSE)) return GAP_SUCCESS;
  return GAP_ERR_BAD_HANDLE;
}

UINT8 *GAP_ConnGetRemoteAddr(UINT16 gap_handle) {
  tGAP_CCB *p = gap_find_ccb_by_handle(gap_handle);
  if (p != nullptr && p->con_state > GAP_CCB_STATE_LISTENING) return p->rem_dev_address;
  GAP_TRACE_EVENT("GAP_ConnGetRemoteAddr return Error ");
  return nullptr;
}

UINT16 GAP_ConnGetRemMtuSize(UINT16 gap_handle) {
  tGAP_CCB *p = gap_find_ccb_by_handle(gap_handle);
  return p != nullptr ? p->rem_mtu_size : 0;
}

UINT16 GAP_ConnGetL2CAPCid(UINT16 gap_handle) {
  tGAP_CCB *p = gap_find_ccb_by_handle(gap_handle);
  return p != nullptr ? p->connection_id : 0;
}
