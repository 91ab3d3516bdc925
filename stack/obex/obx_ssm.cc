// The OBEX server: registrations and sessions, the server API, packet processing and the
// session state machine with its actions.
#include <cstring>

#include "obx_int.h"
#include "port_ops.h"
#include "rfc_obx_hooks.h"

namespace {

// The values index obx_sr_action, so the order here and there must be the same; the static_assert
// below it compares just the number of entries. SA_NONE changes state without running an action,
// while SA_IGNORE frees the packet and leaves the state alone.
enum : uint8_t {
  SA_CLOSE_PORT,
  SA_CONNECTION_ERROR,
  SA_STATE,
  SA_CONNECT_IND,
  SA_WC_CONN_IND,
  SA_NC_TO,
  SA_CONNECT_RSP,
  SA_AUTH_IND,
  SA_SND_RSP,
  SA_SAVE_REQ,
  SA_SND_PART,
  SA_REJ_REQ,
  SA_ABORT_RSP,
  SA_OP_RSP,
  SA_GET_IND,
  SA_GET_REQ,
  SA_CLEAN_PORT,
  SA_IGNORE = 0xFE,
  SA_NONE = 0xFF,
};

// The next state is set before the action runs, and a non-zero state returned by the action
// replaces it.
struct Row {
  uint8_t action;
  uint8_t next;  // 0: unchanged
};

constexpr BD_ADDR kNoAddr = {0, 0, 0, 0, 0, 0};  // servers listen for any peer

constexpr Row X = {SA_IGNORE, 0};
// The rows every state shares.
constexpr Row A1 = {SA_NONE, OBX_SS_ABORT_INDICATED};
// Closes the link when a request or response does not fit the state. The application hears of it
// later, through the port's close event.
constexpr Row A2 = {SA_CLOSE_PORT, OBX_SS_NOT_CONNECTED};
constexpr Row A3 = {SA_CONNECTION_ERROR, OBX_SS_NOT_CONNECTED};
// Raised by sa_snd_part once a partly sent response is out; the action returns the state that was
// put aside.
constexpr Row A4 = {SA_STATE, 0};
constexpr Row A5 = {SA_NONE, OBX_SS_DISCNT_INDICATED};
// Refuses a request without passing it to the application and without leaving the state.
constexpr Row A6 = {SA_REJ_REQ, 0};
constexpr Row A7 = {SA_CLEAN_PORT, OBX_SS_NOT_CONNECTED};

// One row per state, one column per event:
// CONN_R DISCNT_R PUT_R GET_R SETPATH_R ABORT_R | CONN_C DISCNT_C PUT_C GET_C SETPATH_C ABORT_C |
// PORT_CLS FCS_SET STATE TIMEOUT BAD_REQ TX_EMPTY
constexpr Row obx_sr_state_table[OBX_SS_MAX - 1][OBX_MAX_SEVT] = {
    /* NOT_CONN */
    {{SA_CONNECT_IND, OBX_SS_CONNECT_INDICATED}, A6, A6, A6, A6, A6, X, X, X, X, X, X, A3, X, A4,
     {SA_NC_TO, OBX_SS_NOT_CONNECTED}, A6, {SA_NC_TO, OBX_SS_NOT_CONNECTED}},
    /* CONN_I */
    {A2, A2, A2, A2, A2, A2, {SA_CONNECT_RSP, OBX_SS_CONNECTED}, A2, X, X, X, X, A3, X, A4, X, A2, X},
    /* WAIT_AUTH */
    {{SA_AUTH_IND, OBX_SS_AUTH_INDICATED}, A2, A2, A2, A2, A2, X, A2, X, X, X, X, A3, X, A4,
     {SA_CLOSE_PORT, OBX_SS_NOT_CONNECTED}, A2, X},
    /* AUTH_I */
    {A2, A2, A2, A2, A2, A2, {SA_CONNECT_RSP, OBX_SS_CONNECTED}, A2, X, X, X, X, A3, X, A4, X, A2, X},
    /* CONN */
    {A6, A5, {SA_NONE, OBX_SS_PUT_INDICATED}, {SA_GET_IND, OBX_SS_GET_INDICATED},
     {SA_NONE, OBX_SS_SETPATH_INDICATED}, A6, X, A2, X, X, X, X, A3, X, A4, X, A6, X},
    /* DISCNT_I */
    {A2, A2, A7, A7, A7, A2, X, {SA_SND_RSP, OBX_SS_WAIT_CLOSE}, X, X, X, X, A3, X, A4,
     {SA_CLOSE_PORT, OBX_SS_NOT_CONNECTED}, A2, X},
    /* SETPATH_I */
    {A2, A5, A7, A7, A7, A2, X, A2, X, X, {SA_SND_RSP, OBX_SS_CONNECTED}, X, A3, X, A4, X, A2, X},
    /* ABORT_I */
    {A2, A5, A2, A2, A2, A2, X, A2, {SA_OP_RSP, OBX_SS_ABORT_INDICATED},
     {SA_OP_RSP, OBX_SS_ABORT_INDICATED}, X, {SA_ABORT_RSP, OBX_SS_CONNECTED}, A3, X, A4, X, A2, X},
    /* PUT_I */
    {A2, A5, A7, A7, A7, A1, X, A2, {SA_SND_RSP, OBX_SS_PUT_TRANSACTION}, X, X, X, A3, X, A4, X, A2, X},
    /* GET_I */
    {A2, A5, A7, A7, A7, A1, X, A2, X, {SA_SND_RSP, OBX_SS_GET_TRANSACTION}, X, X, A3, X, A4, X, A2, X},
    /* PUT */
    {A2, A5, {SA_NONE, OBX_SS_PUT_INDICATED}, A2, A2, A1, X, A2, X, X, X, X, A3, X, A4, X, A2, X},
    /* GET */
    {A2, A5, A2, {SA_GET_REQ, OBX_SS_GET_INDICATED}, A2, A1, X, A2, X, X, X, X, A3, X, A4, X, A2, X},
    /* PART */
    {A2, {SA_SAVE_REQ, 0}, A2, A2, A2, {SA_SAVE_REQ, 0}, X, A2, X, X, X, X, A3, {SA_SND_PART, 0}, A4, X,
     A2, X},
    /* WAIT_CLS */
    {{SA_WC_CONN_IND, OBX_SS_CONNECT_INDICATED}, A6, A6, A6, A6, A6, X, X, X, X, X, X, A3, X, A4,
     {SA_NC_TO, OBX_SS_NOT_CONNECTED}, A6, X},
};

// Indexed by API event; obx_api_evt_to_disp_type returns 0 for events beyond its end.
constexpr uint8_t obx_api_evt_disp[] = {0, 1, 3, 4, 5, 6, 7, 9, 11, 12, 13, 14, 15, 17, 18, 19};

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
void put_be16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void put_be32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

tOBX_HANDLE sess_handle(const tOBX_SR_SESS_CB *p_scb) { return p_scb->ll_cb.handle; }

// Lowers the offset and writes the prefix; FALSE when the packet has no room in front.
bool prepend(BT_HDR *p, const uint8_t *prefix, uint16_t n) {
  // The packet's offset is the room in front of it. With offset 20, length 5 and an 8-byte prefix,
  // the packet then starts at 12, is 13 long and carries 0x00 0x0D as its length field. The prefix
  // must therefore include the 3 bytes of code and length.
  if (p->offset < n) return false;
  p->offset = static_cast<uint16_t>(p->offset - n);
  std::memcpy(p->data + p->offset, prefix, n);
  p->len = static_cast<uint16_t>(p->len + n);
  put_be16(p->data + p->offset + 1, p->len);
  return true;
}

// A response: code with the final bit, length, and the Connection Id header when asked.
BT_HDR *build_rsp(BT_HDR *p_pkt, uint8_t code, uint8_t event, uint32_t conn_id) {
  // A null packet means a response without further headers, for which a buffer is taken here. A
  // packet passed in is consumed in either case: it is returned with the prefix, or freed when the
  // prefix does not fit.
  if (p_pkt == nullptr) p_pkt = OBX_HdrInit(0, OBX_MIN_MTU);
  if (p_pkt == nullptr) return nullptr;
  uint8_t pre[8] = {static_cast<uint8_t>(code | OBX_FINAL), 0, 0};
  uint16_t n = 3;
  // Connection id 0 means none. With an id the prefix is 3 bytes plus a 5-byte header, 8 in total.
  if (conn_id) {
    pre[3] = OBX_HI_CONN_ID;
    put_be32(pre + 4, conn_id);
    n = 8;
  }
  if (!prepend(p_pkt, pre, n)) {
    GKI_freebuf(p_pkt);
    return nullptr;
  }
  p_pkt->event = event;
  return p_pkt;
}

void free_pkt(BT_HDR *&p) {
  if (p) GKI_freebuf(p);
  p = nullptr;
}

// Hands the event and the packet to the application, which then owns the packet. Without a
// registration or callback the packet is freed here, so callers must not touch it afterwards.
void report(tOBX_SR_SESS_CB *p_scb, tOBX_EVENT evt, tOBX_EVT_PARAM param, BT_HDR *p_pkt) {
  tOBX_SR_CB *p_cb = obx_sr_get_cb(p_scb->handle);
  if (p_cb && p_cb->p_cback) {
    p_cb->p_cback(sess_handle(p_scb), evt, param, p_pkt);
  } else if (p_pkt) {
    GKI_freebuf(p_pkt);
  }
}

// Hands out ids in rising order, starting again at 1 after 0xFFFFFFFE, and skips one that an open
// client session already uses. 0 is left out because sessions use it for "no id".
uint32_t next_conn_id() {
  for (;;) {
    uint32_t id = obx_cb.next_cid;
    if (id == 0xFFFFFFFF || id == 0) id = 1;  // ids run 1 to 0xFFFFFFFE
    obx_cb.next_cid = id + 1;
    bool used = false;
    for (const tOBX_CL_CB &c : obx_cb.ccb)
      if (c.ll_cb.handle && c.conn_id == id) used = true;
    if (!used) return id;
    OBX_TRACE_WARNING(" **** OBX CONN_ID Collision (0x%08x)  trying another...", id);
  }
}

// The response code of the target check of a Connect request.
uint8_t verify_target(tOBX_SR_CB *p_cb, tOBX_SR_SESS_CB *p_scb, BT_HDR *p_pkt) {
  uint32_t id = 0;
  OBX_Read4ByteHdr(p_pkt, OBX_HI_CONN_ID, &id);
  uint8_t *p_target = nullptr;
  uint16_t tlen = 0;
  bool has_target = OBX_ReadTargetHdr(p_pkt, &p_target, &tlen, 0);
  uint8_t code;
  if (p_cb->target_len) {
    // With a registered target the request must name that target or carry this session's own
    // connection id. A registration for any target accepts either way.
    code = (id && id == p_scb->conn_id) ? OBX_RSP_OK : OBX_RSP_SERVICE_UNAVAILABLE;
    if (p_cb->target_len == OBX_TARGET_ANY ||
        (has_target && tlen == p_cb->target_len && std::memcmp(p_target, p_cb->target, tlen) == 0))
      code = OBX_RSP_OK;
    // This test comes last so that it overrides an earlier match: a Connect may not carry both a
    // connection id and a target.
    if (id && has_target) code = OBX_RSP_BAD_REQUEST;
  } else if (id) {
    code = has_target ? OBX_RSP_BAD_REQUEST : OBX_RSP_SERVICE_UNAVAILABLE;
  } else if (has_target) {
    code = OBX_RSP_SERVICE_UNAVAILABLE;
  } else {
    // The MTU in param is the value the peer offered, not the raised one in tx_mtu, so an offer
    // below the minimum can be refused here.
    code = p_scb->param.conn.mtu < OBX_MIN_MTU ? OBX_RSP_FORBIDDEN : OBX_RSP_OK;
  }
  OBX_TRACE_DEBUG("obx_verify_target rsp: %x, id:%x, code:%x", p_cb->target_len, id, code);
  return code;
}

// The Connect request itself, turned into the response with that code.
void answer_connect_with(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_pkt, uint8_t code) {
  p_pkt->data[p_pkt->offset] = static_cast<uint8_t>(code | OBX_FINAL);
  p_pkt->event = OBX_CONNECT_RSP_EVT;
  obx_sr_send(p_scb, p_pkt);
}

// Checks a Connect request and decides who answers it. A refusal or an authentication demand is
// sent from here, with api_evt cleared so that the application is not told. Otherwise 0 is
// returned, the state from the table stands and obx_ssm_event reports the request.
uint8_t sa_connect_ind(tOBX_SR_SESS_CB *p_scb, BT_HDR *&p_pkt) {
  OBX_TRACE_DEBUG("obx_sa_connect_ind");
  tOBX_SR_CB *p_cb = obx_sr_get_cb(p_scb->handle);
  uint8_t code = verify_target(p_cb, p_scb, p_pkt);
  if (code != OBX_RSP_OK) {
    p_scb->api_evt = OBX_NULL_EVT;
    answer_connect_with(p_scb, p_pkt, code);
    p_pkt = nullptr;
    return OBX_SS_NOT_CONNECTED;
  }
  // A registration with a target tells its sessions apart by id, so one is assigned before the
  // answer is built. An id the session already has is kept.
  if (p_cb->target_len && p_scb->conn_id == 0) {
    p_scb->conn_id = next_conn_id();
    OBX_TRACE_DEBUG(" **** obx_sr_get_next_conn_id (0x%08x)", p_scb->conn_id);
  }
  // The server's own challenge goes out first; the client has to send a second Connect, which
  // sa_auth_ind handles in the wait state.
  if (p_cb->authenticate) {
    p_scb->api_evt = OBX_NULL_EVT;
    obx_unauthorize_rsp(p_scb, p_cb, p_pkt);
    p_pkt = nullptr;
    return OBX_SS_WAIT_AUTH;
  }
  if (OBX_CheckHdr(p_pkt, OBX_HI_CHALLENGE)) {
    free_pkt(p_scb->p_saved_req);
    // The client challenges the server, so the application is asked for a password. A copy is kept
    // because the request itself goes to the callback with that event.
    p_scb->p_saved_req = obx_dup_pkt(p_pkt);
    p_scb->api_evt = OBX_PASSWORD_EVT;
    return OBX_SS_AUTH_INDICATED;
  }
  return 0;
}

// Ends the link from this side and frees what the session still holds. The connection id and
// tx_mtu stay as they are, so that the later close event is still reported to the application.
uint8_t sa_close_port(tOBX_SR_SESS_CB *p_scb, BT_HDR *&p_pkt) {
  free_pkt(p_pkt);
  p_scb->api_evt = OBX_NULL_EVT;
  obx_close_port(p_scb->ll_cb.port_handle);
  free_pkt(p_scb->p_saved_req);
  free_pkt(p_scb->p_next_req);
  obx_free_buf(&p_scb->ll_cb);
  obx_stop_timer(&p_scb->ll_cb.tle);
  // Restarted after obx_free_buf, so p_txmsg is empty and the session timeout applies. If it
  // expires in the not-connected state, sa_nc_to checks whether the link is still up.
  obx_start_timer(&p_scb->ll_cb);
  return 0;
}

// The link is gone: release the packets and reset the per-connection fields, so the session can
// serve the next client on the same port.
uint8_t sa_connection_error(tOBX_SR_SESS_CB *p_scb, BT_HDR *&p_pkt) {
  free_pkt(p_pkt);
  obx_free_buf(&p_scb->ll_cb);
  free_pkt(p_scb->p_saved_req);
  free_pkt(p_scb->p_next_req);
  // Keeps the option chosen at registration and drops a merge in progress.
  p_scb->srmp &= OBX_SRMP_NONF;
  p_scb->cur_op = OBX_CUR_OP_NONE;
  p_scb->nonce_set = FALSE;
  // Clearing tx_mtu makes the close report happen once per connection, even if a second close
  // event arrives.
  if (p_scb->ll_cb.tx_mtu != 0) {
    p_scb->ll_cb.tx_mtu = 0;
    obx_stop_timer(&p_scb->ll_cb.tle);
    p_scb->conn_id = 0;
    tOBX_EVT_PARAM zero{};
    report(p_scb, OBX_CLOSE_IND_EVT, zero, nullptr);
  }
  return 0;
}

// Sends the application's response and picks the state that follows. The table has already set the
// next state, for example the Put transaction, and that stands only if the response is Continue.
// Another code ends the operation, and the session goes back to connected.
uint8_t sa_snd_rsp(tOBX_SR_SESS_CB *p_scb, BT_HDR *&p_pkt) {
  p_scb->cur_op = OBX_CUR_OP_NONE;
  uint8_t code = p_pkt->data[p_pkt->offset];
  uint8_t state = p_scb->state;
  if (code != (OBX_RSP_CONTINUE | OBX_FINAL) &&
      (state == OBX_SS_PUT_TRANSACTION || state == OBX_SS_GET_TRANSACTION))
    state = OBX_SS_CONNECTED;
  BT_HDR *p = p_pkt;
  p_pkt = nullptr;
  if (!obx_sr_send(p_scb, p)) {
    // Part of the response is still unsent. The intended state is put aside, and sa_snd_part
    // brings it back through the state event when the rest has gone.
    p_scb->save_state = state;
    return OBX_SS_PARTIAL_SENT;
  }
  return state;
}

uint8_t sa_rej_req(tOBX_SR_SESS_CB *p_scb, BT_HDR *&p_pkt) {
  OBX_TRACE_DEBUG("obx_sa_rej_req");
  free_pkt(p_pkt);
  // Clearing api_evt keeps the refused request from being reported after the action.
  p_scb->api_evt = OBX_NULL_EVT;
  if (BT_HDR *p = build_rsp(nullptr, OBX_RSP_SERVICE_UNAVAILABLE, OBX_PUT_RSP_EVT, p_scb->conn_id))
    obx_sr_send(p_scb, p);
  return 0;
}

// Appends the headers of a further Get request to the merged one; FALSE when they do not fit.
bool merge_get(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_new) {
  BT_HDR *p_saved = p_scb->p_saved_req;
  uint8_t *src = p_new->data + p_new->offset;
  uint16_t skip = 3;
  // The opcode and length are left out, and so is a leading connection id, as the merged request
  // already has its own start. A 20-byte request with an id adds 12 bytes; merged onto 100 bytes
  // that gives 112.
  if (p_new->len >= 8 && src[3] == OBX_HI_CONN_ID) skip = 8;
  if (p_new->len <= skip) return true;  // nothing to merge
  uint16_t add = static_cast<uint16_t>(p_new->len - skip);
  uint32_t total = static_cast<uint32_t>(p_saved->len) + add;
  // The room counted from the packet's start to the end of its buffer.
  auto capacity = [](BT_HDR *p) {
    return static_cast<uint32_t>(GKI_get_buf_size(p)) - BT_HDR_SIZE - p->offset;
  };
  // The length field of a packet has 16 bits.
  if (total > 0xFFFF) return false;
  if (total > capacity(p_saved)) {
    // The saved request has outgrown its buffer, so it moves to a large one. Until the size there
    // is confirmed the old buffer is untouched, and a failure leaves p_saved_req valid for the
    // caller to free.
    auto *p_big = static_cast<BT_HDR *>(GKI_getpoolbuf(OBX_LRG_DATA_POOL_ID));
    if (p_big == nullptr) return false;
    *p_big = *p_saved;
    // Start as far forward as the scratch area permits, to gain the most room.
    p_big->offset = OBX_SCRATCH_SIZE;
    if (total > capacity(p_big)) {
      GKI_freebuf(p_big);
      return false;
    }
    std::memcpy(p_big->data + p_big->offset, p_saved->data + p_saved->offset, p_saved->len);
    GKI_freebuf(p_saved);
    p_scb->p_saved_req = p_saved = p_big;
  }
  std::memcpy(p_saved->data + p_saved->offset + p_saved->len, src + skip, add);
  p_saved->len = static_cast<uint16_t>(total);
  // The length field inside the packet must follow the new total, or header lookups would work
  // with the old size.
  put_be16(p_saved->data + p_saved->offset + 1, p_saved->len);
  return true;
}

// Without OBX_SRMP_NONF the application sees a Get just once, complete. A first part without the
// final bit is therefore kept here and answered with Continue, and sa_get_req adds the following
// parts.
uint8_t sa_get_ind(tOBX_SR_SESS_CB *p_scb, BT_HDR *&p_pkt) {
  bool final = (p_pkt->data[p_pkt->offset] & OBX_FINAL) != 0;
  if (final || (p_scb->srmp & OBX_SRMP_NONF)) return 0;
  free_pkt(p_scb->p_saved_req);
  p_scb->p_saved_req = p_pkt;
  p_pkt = nullptr;
  p_scb->srmp |= OBX_SRMP_MERGE;
  // Must be cleared before OBX_GetRsp: that call runs the state machine again, and the inner run
  // would report the half-finished request.
  p_scb->api_evt = OBX_NULL_EVT;
  OBX_GetRsp(sess_handle(p_scb), OBX_RSP_CONTINUE, nullptr);
  // The inner run has already moved the session to the Get transaction; returning 0 leaves that
  // state in place.
  return 0;
}

uint8_t sa_get_req(tOBX_SR_SESS_CB *p_scb, BT_HDR *&p_pkt) {
  bool final = (p_pkt->data[p_pkt->offset] & OBX_FINAL) != 0;
  OBX_TRACE_DEBUG("obx_sa_get_req srmp:0x%x final:%d", p_scb->srmp, final);
  // No merge is running, so the request goes to the application as it is.
  if (!(p_scb->srmp & OBX_SRMP_MERGE) || p_scb->p_saved_req == nullptr) return 0;
  if (!merge_get(p_scb, p_pkt)) {
    // The merged request would not fit its buffer: the request is refused and the merge ends.
    OBX_TRACE_WARNING("OBX Get request too large to merge (%d more bytes)", p_pkt->len);
    free_pkt(p_pkt);
    free_pkt(p_scb->p_saved_req);
    // The merge flag is dropped before the response is sent, since that response takes the session
    // back to connected and a new Get must start afresh.
    p_scb->srmp &= static_cast<uint8_t>(~OBX_SRMP_MERGE);
    p_scb->api_evt = OBX_NULL_EVT;
    OBX_GetRsp(sess_handle(p_scb), OBX_RSP_REQUESTED_ENTITY_TOO_LARGE, nullptr);
    return 0;
  }
  free_pkt(p_pkt);
  if (!final) {
    p_scb->api_evt = OBX_NULL_EVT;
    OBX_GetRsp(sess_handle(p_scb), OBX_RSP_CONTINUE, nullptr);
    return 0;
  }
  // The last part has arrived: the merged request takes the place of the current packet, and
  // obx_ssm_event reports it with the api_evt set for this last part.
  p_pkt = p_scb->p_saved_req;
  p_scb->p_saved_req = nullptr;
  p_scb->srmp &= static_cast<uint8_t>(~OBX_SRMP_MERGE);
  // The saved packet began without the final bit, so the opcode is rewritten to match its
  // completed state.
  p_pkt->data[p_pkt->offset] = OBX_REQ_GET | OBX_FINAL;
  p_pkt->event = OBX_GET_REQ_EVT;
  DispObxMsg(p_pkt, OBX_DISP_IS_RECV | OBX_DISP_TYPE_GET_REQ);
  return 0;
}

// Runs when the port accepts data again. If the response is still not fully out, nothing changes
// and the next flow control event tries again.
uint8_t sa_snd_part(tOBX_SR_SESS_CB *p_scb, BT_HDR *&) {
  if (!obx_rfc_snd_msg(&p_scb->ll_cb)) return 0;
  // Restore the saved state first, because the held-back request has to be judged in that state
  // and not in the partial-send one.
  obx_ssm_event(p_scb, OBX_STATE_SEVT, nullptr);
  if (BT_HDR *p = p_scb->p_next_req) {
    // Detached before the replay, so that an action that frees p_next_req cannot free the packet
    // being processed. Its param is still in the session from when it arrived.
    p_scb->p_next_req = nullptr;
    p_scb->api_evt = static_cast<uint8_t>(p->event);
    obx_ssm_event(p_scb, static_cast<uint8_t>(p->event - 1), p);
  }
  return 0;
}

uint8_t sa_abort_rsp(tOBX_SR_SESS_CB *p_scb, BT_HDR *&p_pkt) {
  // An operation request is still unanswered, and the peer expects one response per request. It
  // gets a Continue before the response to the Abort.
  if (p_scb->cur_op != OBX_CUR_OP_NONE) {
    if (BT_HDR *p = build_rsp(nullptr, OBX_RSP_CONTINUE, OBX_PUT_RSP_EVT, p_scb->conn_id))
      obx_sr_send(p_scb, p);
  }
  p_scb->cur_op = OBX_CUR_OP_NONE;
  BT_HDR *p = p_pkt;
  p_pkt = nullptr;
  // If the Continue is still being written, this packet waits in the queue. The session counts as
  // connected even so, and obx_sr_proc_evt sends the rest on the next flow control event.
  obx_sr_send(p_scb, p);
  return 0;
}

// The application may answer a Put or Get after the Abort has come in. That answer is sent if the
// operation is still open and freed otherwise, so the peer does not get one response too many.
uint8_t sa_op_rsp(tOBX_SR_SESS_CB *p_scb, BT_HDR *&p_pkt) {
  if (p_scb->cur_op == OBX_CUR_OP_NONE) {
    OBX_TRACE_WARNING("OBX is not waiting for a rsp API!!");
    free_pkt(p_pkt);
    return 0;
  }
  return sa_snd_rsp(p_scb, p_pkt);
}

// Closes a link that is up without an OBEX session, for instance when no Connect came in time or
// after a refused Connect has been answered. A port that is merely listening fails the connection
// check and stays open.
uint8_t sa_nc_to(tOBX_SR_SESS_CB *p_scb, BT_HDR *&p_pkt) {
  free_pkt(p_pkt);
  obx_stop_timer(&p_scb->ll_cb.tle);
  BD_ADDR addr;
  uint16_t lcid;
  if (p_scb->ll_cb.port_handle &&
      port_api().CheckConnection(p_scb->ll_cb.port_handle, addr, &lcid) == PORT_SUCCESS) {
    obx_close_port(p_scb->ll_cb.port_handle);
    p_scb->conn_id = 0;
  }
  return 0;
}

// A new Connect arrives while the session still waits for the old link to close. The application
// first gets the close of the old session and then the new request.
uint8_t sa_wc_conn_ind(tOBX_SR_SESS_CB *p_scb, BT_HDR *&p_pkt) {
  obx_stop_timer(&p_scb->ll_cb.tle);
  tOBX_EVT_PARAM zero{};
  // The callback may call back into the server and change these two fields, so they are put aside
  // and restored around the report.
  uint8_t evt = p_scb->api_evt;
  tOBX_EVT_PARAM param = p_scb->param;
  report(p_scb, OBX_CLOSE_IND_EVT, zero, nullptr);
  p_scb->api_evt = evt;
  p_scb->param = param;
  uint8_t r = sa_connect_ind(p_scb, p_pkt);
  return r;
}

uint8_t sa_connect_rsp(tOBX_SR_SESS_CB *p_scb, BT_HDR *&p_pkt) {
  free_pkt(p_scb->p_saved_req);
  // Read code and challenge now, because sending gives the packet away.
  uint8_t code = p_pkt->data[p_pkt->offset];
  bool challenge = OBX_CheckHdr(p_pkt, OBX_HI_CHALLENGE) != nullptr;
  BT_HDR *p = p_pkt;
  p_pkt = nullptr;
  obx_sr_send(p_scb, p);
  // An Unauthorized answer with a challenge keeps the link open for a second Connect; other
  // refusals leave the session not connected.
  if (code == (OBX_RSP_UNAUTHORIZED | OBX_FINAL) && challenge) return OBX_SS_WAIT_AUTH;
  if (code != (OBX_RSP_OK | OBX_FINAL)) return OBX_SS_NOT_CONNECTED;
  return 0;
}

// Handles the second Connect, sent after this side's challenge. The target is checked again, since
// the request is a new one and may differ from the first.
uint8_t sa_auth_ind(tOBX_SR_SESS_CB *p_scb, BT_HDR *&p_pkt) {
  tOBX_SR_CB *p_cb = obx_sr_get_cb(p_scb->handle);
  uint8_t code = verify_target(p_cb, p_scb, p_pkt);
  if (code != OBX_RSP_OK) {
    p_scb->api_evt = OBX_NULL_EVT;
    answer_connect_with(p_scb, p_pkt, code);
    p_pkt = nullptr;
    return OBX_SS_NOT_CONNECTED;
  }
  // The client's answer to the challenge is present. A copy stays with the session, and the
  // application is asked for the password it should match.
  if (OBX_CheckHdr(p_pkt, OBX_HI_AUTH_RSP)) {
    free_pkt(p_scb->p_saved_req);
    p_scb->p_saved_req = obx_dup_pkt(p_pkt);
    p_scb->api_evt = OBX_PASSWORD_EVT;
    return 0;
  }
  // The client ignored the challenge: it is refused once more, and this time the session does not
  // wait for another try.
  p_scb->api_evt = OBX_NULL_EVT;
  obx_unauthorize_rsp(p_scb, p_cb, p_pkt);
  p_pkt = nullptr;
  return OBX_SS_NOT_CONNECTED;
}

// While a response is partly sent, an Abort or Disconnect is held in one slot, a later one
// replacing an earlier one. Ownership moves to the session, and sa_snd_part replays it.
uint8_t sa_save_req(tOBX_SR_SESS_CB *p_scb, BT_HDR *&p_pkt) {
  free_pkt(p_scb->p_next_req);
  p_scb->p_next_req = p_pkt;
  p_pkt = nullptr;
  p_scb->api_evt = OBX_NULL_EVT;
  return 0;
}

uint8_t sa_state(tOBX_SR_SESS_CB *p_scb, BT_HDR *&) { return p_scb->save_state; }

uint8_t sa_clean_port(tOBX_SR_SESS_CB *p_scb, BT_HDR *&p_pkt) {
  p_scb->api_evt = OBX_NULL_EVT;
  return sa_close_port(p_scb, p_pkt);
}

using tSA = uint8_t (*)(tOBX_SR_SESS_CB *, BT_HDR *&);
constexpr tSA obx_sr_action[] = {sa_close_port, sa_connection_error, sa_state,    sa_connect_ind,
                                 sa_wc_conn_ind, sa_nc_to,           sa_connect_rsp, sa_auth_ind,
                                 sa_snd_rsp,    sa_save_req,        sa_snd_part, sa_rej_req,
                                 sa_abort_rsp,  sa_op_rsp,          sa_get_ind,  sa_get_req,
                                 sa_clean_port};
static_assert(sizeof(obx_sr_action) / sizeof(obx_sr_action[0]) == SA_CLEAN_PORT + 1);

// Frees a registration and its sessions.
void free_server(tOBX_SR_CB *p_cb) {
  for (uint8_t slot = 0; slot < OBX_MAX_SR_SESSION; ++slot) {
    uint8_t n = p_cb->sess[slot];
    if (n < 1 || n > OBX_NUM_SR_SESSIONS) continue;
    tOBX_SR_SESS_CB *p_scb = &obx_cb.sr_sess[n - 1];
    obx_free_buf(&p_scb->ll_cb);
    // The timer entry lies inside the session, so it has to be stopped before the session is
    // cleared.
    obx_stop_timer(&p_scb->ll_cb.tle);
    free_pkt(p_scb->p_saved_req);
    free_pkt(p_scb->p_next_req);
    // Removing the map entry lets late callbacks for this port find no session.
    if (p_scb->ll_cb.port_handle >= 1 && p_scb->ll_cb.port_handle <= OBX_NUM_PORTS)
      obx_cb.hdl_map[p_scb->ll_cb.port_handle] = 0;
    *p_scb = tOBX_SR_SESS_CB{};
  }
  *p_cb = tOBX_SR_CB{};
}

// Keeps one session of the registration listening. With three sessions and the first just
// connected, the second gets a port; when the second connects, the third does. Once none is left,
// further clients have to wait.
void add_port(tOBX_SR_CB *p_cb) {
  OBX_TRACE_DEBUG("obx_add_port num_sess:%d scn:%d", p_cb->num_sess, p_cb->scn);
  if (p_cb->scn == 0 || p_cb->num_sess == 0) return;
  tOBX_SR_SESS_CB *first = nullptr;
  for (uint8_t slot = 0; slot < p_cb->num_sess; ++slot) {
    tOBX_SR_SESS_CB *p = &obx_cb.sr_sess[p_cb->sess[slot] - 1];
    if (!first) first = p;
    if (p->ll_cb.port_handle && p->state == OBX_SS_NOT_CONNECTED) return;  // one listens
  }
  for (uint8_t slot = 0; slot < p_cb->num_sess; ++slot) {
    tOBX_SR_SESS_CB *p = &obx_cb.sr_sess[p_cb->sess[slot] - 1];
    if (p->ll_cb.port_handle) continue;
    // Only the first session was given the MTU from the start parameters, so the others take it
    // over when they are opened.
    p->ll_cb.rx_mtu = first->ll_cb.rx_mtu;
    if (obx_open_port(&p->ll_cb, kNoAddr, p_cb->scn) == OBX_SUCCESS) p->state = OBX_SS_NOT_CONNECTED;
    return;
  }
}

}  // namespace

uint8_t obx_api_evt_to_disp_type(uint8_t api_evt) {
  return api_evt < sizeof(obx_api_evt_disp) ? obx_api_evt_disp[api_evt] : 0;
}

// Looks at the low byte alone, so a registration handle and the handles of its sessions lead to
// the same entry. An scn of 0 marks a free entry.
tOBX_SR_CB *obx_sr_get_cb(tOBX_HANDLE handle) {
  unsigned reg = handle & 0xFF;
  if (reg < 1 || reg > OBX_NUM_SERVERS || obx_cb.server[reg - 1].scn == 0) return nullptr;
  return &obx_cb.server[reg - 1];
}

tOBX_SR_SESS_CB *obx_sr_get_scb(tOBX_HANDLE handle) {
  if (handle & OBX_CL_HANDLE_MASK) return nullptr;
  tOBX_SR_CB *p_cb = obx_sr_get_cb(handle);
  unsigned slot = (handle >> 8) & 0x7F;
  if (p_cb == nullptr || slot >= OBX_MAX_SR_SESSION) return nullptr;
  uint8_t n = p_cb->sess[slot];
  if (n < 1 || n > OBX_NUM_SR_SESSIONS) return nullptr;
  tOBX_SR_SESS_CB *p_scb = &obx_cb.sr_sess[n - 1];
  // The whole handle has to match, so a handle with the receive-MTU bit or one of a cleared
  // session yields null.
  return p_scb->ll_cb.handle == handle ? p_scb : nullptr;
}

// Takes over the packet. TRUE means that it has been written completely; FALSE means that it is
// partly written, or queued behind an earlier packet so that the order is kept.
BOOLEAN obx_sr_send(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_pkt) {
  DispObxMsg(p_pkt, obx_api_evt_to_disp_type(static_cast<uint8_t>(p_pkt->event)));
  if (p_scb->ll_cb.p_txmsg) {
    GKI_enqueue(&p_scb->ll_cb.tx_q, p_pkt);
    return FALSE;
  }
  p_scb->ll_cb.p_txmsg = p_pkt;
  return obx_rfc_snd_msg(&p_scb->ll_cb);
}

// Looks up state and event, sets the next state, runs the action and then reports api_evt if the
// action left it set. Actions can raise further events from inside, so the state is already the
// new one when they run. The packet belongs to this function and ends up with an action, with the
// application or freed.
void obx_ssm_event(tOBX_SR_SESS_CB *p_scb, uint8_t event, BT_HDR *p_pkt) {
  uint8_t state = p_scb->state;
  if (state == OBX_SS_NULL || state >= OBX_SS_MAX || event >= OBX_MAX_SEVT) {
    OBX_TRACE_WARNING("Invalid state: %d", state);
    free_pkt(p_pkt);
    return;
  }
  OBX_TRACE_DEBUG("For Server SHandle 0x%x, State: %d, Event: %d", sess_handle(p_scb), state, event);
  // States count from 1 because 0 is the null state, so the row index is one less.
  const Row row = obx_sr_state_table[state - 1][event];
  if (row.action == SA_IGNORE) {
    OBX_TRACE_WARNING("Ignore event %d in state %d", event, state);
    free_pkt(p_pkt);
    return;
  }
  p_scb->prev_state = state;
  if (row.next) p_scb->state = row.next;
  if (row.action != SA_NONE) {
    uint8_t r = obx_sr_action[row.action](p_scb, p_pkt);
    if (r) {
      OBX_TRACE_DEBUG("new state = %d (action)", r);
      p_scb->state = r;
    }
  }
  OBX_TRACE_DEBUG("result state = %d", p_scb->state);
  if (p_scb->api_evt) {
    uint8_t evt = p_scb->api_evt;
    tOBX_EVT_PARAM param = p_scb->param;
    // Cleared before the report, since the callback may send its response at once and run this
    // function again.
    p_scb->api_evt = OBX_NULL_EVT;
    p_scb->param = tOBX_EVT_PARAM{};
    if (evt >= OBX_DISCONNECT_REQ_EVT && evt <= OBX_ABORT_REQ_EVT && p_pkt &&
        OBX_CheckHdr(p_pkt, OBX_HI_CHALLENGE)) {
      // Only a Connect may be authenticated: the layer refuses a challenge on anything else.
      free_pkt(p_pkt);
      // Indexed by the request's state machine event, which is evt - 1. Entry 0 stands for
      // Connect, which the range test above keeps out. Adding 6 to a request event gives its
      // response event.
      static constexpr uint8_t rsp_evt[] = {0, OBX_DISCNT_CFM_SEVT, OBX_PUT_CFM_SEVT, OBX_GET_CFM_SEVT,
                                            OBX_SETPATH_CFM_SEVT, OBX_ABORT_CFM_SEVT};
      if (BT_HDR *p = build_rsp(nullptr, OBX_RSP_BAD_REQUEST, static_cast<uint8_t>(evt + 6), p_scb->conn_id))
        obx_ssm_event(p_scb, rsp_evt[evt - 1], p);
      return;
    }
    report(p_scb, static_cast<tOBX_EVENT>(evt), param, p_pkt);
    return;
  }
  free_pkt(p_pkt);
}

// Prepares a complete request for the state machine: it fills in the event parameters, checks the
// connection id and classifies a Put. The packet is consumed.
void obx_sr_proc_pkt(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_pkt) {
  // Copied now because the packet may be freed or rewritten by the time the last line needs the
  // event.
  tOBX_RX_SCRATCH s = obx_rx_scratch(p_pkt);
  uint8_t sm_evt = s.sm_evt;
  uint8_t opcode = p_pkt->data[p_pkt->offset];
  p_scb->api_evt = static_cast<uint8_t>(p_pkt->event);
  p_scb->param = tOBX_EVT_PARAM{};
  p_scb->param.any.final = (opcode & OBX_FINAL) ? 1 : 0;
  uint32_t id = 0;
  bool has_id = OBX_Read4ByteHdr(p_pkt, OBX_HI_CONN_ID, &id);
  tOBX_SR_CB *p_cb = obx_sr_get_cb(p_scb->handle);
  if (sm_evt == OBX_CONNECT_REQ_SEVT) {
    p_scb->param.conn.handle = p_scb->handle;
    // obx_read_data has refused a Connect shorter than 7 bytes, so the two MTU bytes at 5 and 6
    // are present.
    uint16_t mtu = be16(p_pkt->data + p_pkt->offset + 5);
    if (mtu > OBX_MAX_MTU) mtu = OBX_MAX_MTU;
    if (mtu == 0) mtu = OBX_MIN_MTU;
    p_scb->param.conn.mtu = mtu;
    std::memcpy(p_scb->param.conn.peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
    // The limit for sending is raised to the minimum, while param keeps the smaller offer so that
    // verify_target can refuse it.
    p_scb->ll_cb.tx_mtu = mtu < OBX_MIN_MTU ? OBX_MIN_MTU : mtu;
  } else {
    uint8_t st = p_scb->state;
    OBX_TRACE_DEBUG("Connection ID: 0x%x/0x%x state:%d", id, p_scb->conn_id, st);
    // A connection id must match the session's. It may be missing if the session has none, if the
    // request continues a running Put or Get, or if it is an Abort.
    bool accepted = (has_id && id == p_scb->conn_id) ||
                    (!has_id && (p_scb->conn_id == 0 ||
                                 (sm_evt == OBX_PUT_REQ_SEVT && st == OBX_SS_PUT_TRANSACTION) ||
                                 (sm_evt == OBX_GET_REQ_SEVT && st == OBX_SS_GET_TRANSACTION) ||
                                 sm_evt == OBX_ABORT_REQ_SEVT));
    if (!accepted) {
      // A wrong id becomes a bad-request event with no report to the application: a connected
      // session answers with a refusal, and a session in mid-operation is closed.
      sm_evt = OBX_BAD_REQ_SEVT;
      p_scb->api_evt = OBX_NULL_EVT;
    } else if (sm_evt == OBX_PUT_REQ_SEVT) {
      tOBX_PUT_TYPE type = OBX_PT_PUT;
      // Only a Put that is complete in its first packet can be a delete or a create. No body
      // header at all means delete; an empty end-of-body header, 3 bytes of id and length, means
      // create.
      if (st == OBX_SS_CONNECTED && (opcode & OBX_FINAL)) {
        bool body = OBX_CheckHdr(p_pkt, OBX_HI_BODY) != nullptr;
        uint16_t eob = OBX_ReadHdrLen(p_pkt, OBX_HI_BODY_END);
        if (!body && eob == 0xFFFF) type = OBX_PT_DELETE;
        else if (!body && eob == 3) type = OBX_PT_CREATE;
      }
      p_scb->param.put.type = type;
      OBX_TRACE_EVENT("Put request type: %d", type);
    } else if (sm_evt == OBX_SETPATH_REQ_SEVT) {
      p_scb->param.sp.flag = p_pkt->len > 3 ? p_pkt->data[p_pkt->offset + 3] : 0;
    }
  }
  // An Abort does not overwrite cur_op, so sa_abort_rsp can still see that the interrupted
  // operation is unanswered.
  if (sm_evt != OBX_ABORT_REQ_SEVT && sm_evt != OBX_BAD_REQ_SEVT) p_scb->cur_op = opcode;
  OBX_TRACE_DEBUG("rsp_code:0x%x, sm_evt:%d", opcode, sm_evt);
  obx_ssm_event(p_scb, sm_evt, p_pkt);
  // This session is now taken, so another one starts listening. The scn is tested again because
  // the callback may have stopped the server meanwhile.
  if (s.sm_evt == OBX_CONNECT_REQ_SEVT && p_cb && p_cb->scn) add_port(p_cb);
}

// Reserves a registration and its sessions and opens a port for the first session; add_port opens
// the others as clients connect. On failure what was reserved is released again. The handle
// returned is also that of the first session, whose slot is 0.
tOBX_STATUS OBX_StartServer(tOBX_StartParams *p, tOBX_HANDLE *p_handle) {
  if (p == nullptr || p_handle == nullptr) return OBX_BAD_PARAMS;
  if (p->max_sessions > OBX_MAX_SR_SESSION) {
    OBX_TRACE_ERROR("OBX_StartServer bad max_sessions:%d (1-%d)", p->max_sessions, OBX_MAX_SR_SESSION);
    return OBX_BAD_PARAMS;
  }
  // The registration keeps 16 target bytes: a longer target cannot be stored.
  if (p->p_target && p->p_target->len > OBX_MAX_TARGET_LEN) {
    OBX_TRACE_ERROR("OBX_StartServer bad target len:%d (at most %d)", p->p_target->len, OBX_MAX_TARGET_LEN);
    return OBX_BAD_PARAMS;
  }
  if (p->scn == 0) return OBX_NO_RESOURCES;
  uint8_t want = p->max_sessions ? p->max_sessions : 1;
  OBX_TRACE_DEBUG("obx_sr_alloc_cb num sess: %d", want);
  tOBX_SR_CB *p_cb = nullptr;
  uint8_t reg = 0;
  for (uint8_t i = 0; i < OBX_NUM_SERVERS; ++i)
    if (obx_cb.server[i].scn == 0) {
      p_cb = &obx_cb.server[i];
      reg = static_cast<uint8_t>(i + 1);
      break;
    }
  if (p_cb == nullptr) return OBX_NO_RESOURCES;
  // A non-zero scn is what marks the entry as taken.
  p_cb->scn = p->scn;
  for (uint8_t i = 0; i < OBX_NUM_SR_SESSIONS && p_cb->num_sess < want; ++i) {
    tOBX_SR_SESS_CB *p_scb = &obx_cb.sr_sess[i];
    if (p_scb->ll_cb.handle) continue;
    *p_scb = tOBX_SR_SESS_CB{};
    p_scb->handle = reg;
    p_scb->srmp = p->get_nonf ? OBX_SRMP_NONF : 0;
    p_scb->cur_op = OBX_CUR_OP_NONE;
    // The slot goes above the registration number: the third session of registration 2 gets
    // 0x0202.
    p_scb->ll_cb.handle = static_cast<tOBX_HANDLE>(reg | (p_cb->num_sess << 8));
    p_scb->ll_cb.tle.param = reinterpret_cast<uintptr_t>(&p_scb->ll_cb);
    p_scb->ll_cb.rx_mtu = OBX_MIN_MTU;
    p_cb->sess[p_cb->num_sess++] = static_cast<uint8_t>(i + 1);
    OBX_TRACE_DEBUG("[%d]: 0x%x", i, p_scb->ll_cb.handle);
  }
  // A server with fewer sessions than asked for is not started.
  if (p_cb->num_sess < want) {
    OBX_TRACE_ERROR("not enough resources: release the allocated ones");
    free_server(p_cb);
    return OBX_NO_RESOURCES;
  }
  tOBX_SR_SESS_CB *p_first = &obx_cb.sr_sess[p_cb->sess[0] - 1];
  p_first->ll_cb.rx_mtu = p->mtu;
  if (obx_open_port(&p_first->ll_cb, kNoAddr, p->scn) != OBX_SUCCESS) {
    free_server(p_cb);
    return OBX_NO_RESOURCES;
  }
  if (p->authenticate) {
    p_cb->authenticate = TRUE;
    p_cb->auth.auth_option = p->auth_option;
    p_cb->auth.realm_len = p->realm_len > OBX_MAX_REALM_LEN ? OBX_MAX_REALM_LEN : p->realm_len;
    p_cb->auth.realm_charset = p->realm_charset;
    if (p->p_realm && p_cb->auth.realm_len) std::memcpy(p_cb->auth.realm, p->p_realm, p_cb->auth.realm_len);
    else p_cb->auth.realm_len = 0;
  }
  // No target accepts just a Connect without one, an empty target accepts whatever the client
  // names, and a stored one must match byte for byte.
  if (p->p_target == nullptr) {
    p_cb->target_len = 0;
  } else if (p->p_target->len == 0) {
    p_cb->target_len = OBX_TARGET_ANY;
  } else {
    p_cb->target_len = p->p_target->len;
    std::memcpy(p_cb->target, p->p_target->target, p->p_target->len);
  }
  OBX_TRACE_DEBUG("OBX_StartServer target len:%d, authenticate:%d handle:0x%x", p_cb->target_len,
                  p->authenticate, reg);
  p_cb->p_cback = p->p_cback;
  p_first->state = OBX_SS_NOT_CONNECTED;
  *p_handle = reg;
  return OBX_SUCCESS;
}

// Takes the registration handle; one with a session slot in its high byte is refused. The
// application gets no close report for sessions still connected, because they are cleared before
// the port's close events could be handled.
tOBX_STATUS OBX_StopServer(tOBX_HANDLE handle) {
  tOBX_SR_CB *p_cb = obx_sr_get_cb(handle);
  if (p_cb == nullptr || (handle & 0xFF00)) return OBX_BAD_HANDLE;
  for (uint8_t slot = 0; slot < p_cb->num_sess; ++slot) {
    tOBX_SR_SESS_CB *p_scb = &obx_cb.sr_sess[p_cb->sess[slot] - 1];
    if (p_scb->ll_cb.port_handle == 0) continue;
    // In most states an unexpected Disconnect response makes the state machine close the link.
    OBX_DisconnectRsp(p_scb->ll_cb.handle, OBX_RSP_SERVICE_UNAVAILABLE, nullptr);
    port_api().RemoveServer(p_scb->ll_cb.port_handle);
  }
  // This also stops the timers that sa_close_port has just started again.
  free_server(p_cb);
  return OBX_SUCCESS;
}

// Puts the Connect fields in front of the caller's headers and passes the response to the state
// machine. The packet is consumed on failure too, so the caller must not free it.
tOBX_STATUS OBX_ConnectRsp(tOBX_HANDLE shandle, uint8_t rsp_code, BT_HDR *p_pkt) {
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(shandle);
  if (p_scb == nullptr) {
    OBX_TRACE_DEBUG("OBX_ConnectRsp Bad Handle: 0x%x", shandle);
    if (p_pkt) GKI_freebuf(p_pkt);
    return OBX_BAD_HANDLE;
  }
  tOBX_SR_CB *p_cb = obx_sr_get_cb(p_scb->handle);
  if (p_pkt == nullptr) p_pkt = OBX_HdrInit(0, OBX_MIN_MTU);
  if (p_pkt == nullptr) return OBX_NO_RESOURCES;
  // Code, two length bytes filled in by prepend, version 1.0, flags, then this side's receive MTU:
  // 7 bytes. A successful answer adds the 5-byte connection id header, making 12.
  uint8_t pre[12] = {static_cast<uint8_t>(rsp_code | OBX_FINAL), 0, 0, 0x10, 0x00};
  put_be16(pre + 5, p_scb->ll_cb.rx_mtu);
  uint16_t n = 7;
  if ((rsp_code & ~OBX_FINAL) == OBX_RSP_OK && p_scb->conn_id) {
    pre[7] = OBX_HI_CONN_ID;
    put_be32(pre + 8, p_scb->conn_id);
    n = 12;
  }
  if (!prepend(p_pkt, pre, n)) {
    GKI_freebuf(p_pkt);
    return OBX_NO_RESOURCES;
  }
  p_pkt->event = OBX_CONNECT_RSP_EVT;
  // A server with a specific target names itself in the answer, unless the application has already
  // added such a header.
  if (p_cb && p_cb->target_len >= 1 && p_cb->target_len < OBX_TARGET_ANY &&
      OBX_CheckHdr(p_pkt, OBX_HI_WHO) == nullptr) {
    OBX_AddWhoHdr(p_pkt, p_cb->target, p_cb->target_len);
    // The header was added after prepend had written the length, so the field is brought up to
    // date.
    put_be16(p_pkt->data + p_pkt->offset + 1, p_pkt->len);
  }
  obx_ssm_event(p_scb, OBX_CONNECT_CFM_SEVT, p_pkt);
  return OBX_SUCCESS;
}

namespace {
// Common path of the other responses. OBX_SUCCESS means that the response reached the state
// machine, which may still free it if the state does not expect it. The packet is consumed in each
// case.
tOBX_STATUS sr_rsp(tOBX_HANDLE shandle, uint8_t rsp_code, BT_HDR *p_pkt, uint8_t api_evt, uint8_t sm_evt) {
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(shandle);
  if (p_scb == nullptr) {
    if (p_pkt) GKI_freebuf(p_pkt);
    return OBX_BAD_HANDLE;
  }
  BT_HDR *p = build_rsp(p_pkt, rsp_code, api_evt, 0);
  if (p == nullptr) return OBX_NO_RESOURCES;
  // After a Disconnect the id is no longer valid, and the next Connect gets a new one.
  if (api_evt == OBX_DISCONNECT_RSP_EVT) p_scb->conn_id = 0;
  obx_ssm_event(p_scb, sm_evt, p);
  return OBX_SUCCESS;
}
}  // namespace

tOBX_STATUS OBX_DisconnectRsp(tOBX_HANDLE h, uint8_t c, BT_HDR *p) {
  return sr_rsp(h, c, p, OBX_DISCONNECT_RSP_EVT, OBX_DISCNT_CFM_SEVT);
}
tOBX_STATUS OBX_PutRsp(tOBX_HANDLE h, uint8_t c, BT_HDR *p) { return sr_rsp(h, c, p, OBX_PUT_RSP_EVT, OBX_PUT_CFM_SEVT); }
tOBX_STATUS OBX_GetRsp(tOBX_HANDLE h, uint8_t c, BT_HDR *p) { return sr_rsp(h, c, p, OBX_GET_RSP_EVT, OBX_GET_CFM_SEVT); }
tOBX_STATUS OBX_SetPathRsp(tOBX_HANDLE h, uint8_t c, BT_HDR *p) {
  return sr_rsp(h, c, p, OBX_SETPATH_RSP_EVT, OBX_SETPATH_CFM_SEVT);
}
tOBX_STATUS OBX_AbortRsp(tOBX_HANDLE h, uint8_t c, BT_HDR *p) {
  return sr_rsp(h, c, p, OBX_ABORT_RSP_EVT, OBX_ABORT_CFM_SEVT);
}

// Asks the port for the current peer and refreshes the session's copy of the address. Returns 0
// and leaves bd_addr untouched when the handle is unknown or no link is up.
uint16_t OBX_GetPeerAddr(tOBX_HANDLE handle, BD_ADDR bd_addr) {
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(handle);
  if (p_scb == nullptr || p_scb->ll_cb.port_handle == 0) return 0;
  uint16_t lcid = 0;
  if (port_api().CheckConnection(p_scb->ll_cb.port_handle, p_scb->peer_addr, &lcid) != PORT_SUCCESS) return 0;
  std::memcpy(bd_addr, p_scb->peer_addr, BD_ADDR_LEN);
  return lcid;
}
