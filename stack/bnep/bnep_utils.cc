// BNEP's utilities: connection blocks, control messages both ways, filters, headers and
// the send path.
#include <cstring>

#include "bnep_int.h"
#include "btm_api.h"
#include "btm_int.h"
#include "btu.h"
#include "hid_bnep_hooks.h"

namespace {

// Runs the control side of BNEP links and prepares their data frames. Incoming control packets
// enter at bnep_process_control_packet, which checks lengths and hands them to the setup or filter
// handlers; a new setup request then goes through a security check and is answered from its
// callback or by the application. Control packets built here leave through
// bnepu_check_send_packet, which writes, queues or drops them. The blocks in bnep_cb.bcb hold what
// these steps share: con_state, con_flags, one timer for every pending answer, and the filters the
// peer has set, which bnep_is_packet_allowed applies to outgoing frames.
bool usable(const tBCB *p) {
  return p->con_state == BNEP_STATE_CONNECTED || (p->con_flags & BNEP_FLAGS_CONN_COMPLETED);
}

// Reads two bytes in network order, so 08 00 gives 0x0800. The caller must already know that both
// bytes are there.
UINT16 be16(const UINT8 *p) { return static_cast<UINT16>((p[0] << 8) | p[1]); }
// Writes in network order and returns the position after the two bytes, so that writes can be
// chained.
UINT8 *put16(UINT8 *p, UINT16 v) {
  *p++ = static_cast<UINT8>(v >> 8);
  *p++ = static_cast<UINT8>(v);
  return p;
}

// A control packet of n bytes after the control type: its buffer, or nullptr.
BT_HDR *ctrl_buf(UINT8 ctl_type, UINT16 n, UINT8 **pp) {
  // On success the caller owns the buffer and must fill exactly n bytes from *pp, because len
  // already counts them.
  auto *p_buf = static_cast<BT_HDR *>(GKI_getpoolbuf(BNEP_POOL_ID));
  if (p_buf == nullptr) return nullptr;
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  // The offset leaves room in front for the headers that lower layers put before the packet.
  p_buf->offset = BNEP_CTRL_OFFSET;
  // The 2 stands for the frame type and control type bytes; a response with a 2-byte code has a
  // len of 4.
  p_buf->len = static_cast<UINT16>(2 + n);
  UINT8 *p = p_buf->data + p_buf->offset;
  *p++ = BNEP_FRAME_CONTROL;
  *p++ = ctl_type;
  *pp = p;
  return p_buf;
}

// Sends any response whose body is a single 2-byte code. With no buffer it logs no_buf and gives
// up, so the peer gets no answer and the caller is not told.
void send_rsp(tBCB *p_bcb, UINT8 ctl_type, UINT16 code, const char *no_buf) {
  UINT8 *p = nullptr;
  BT_HDR *p_buf = ctrl_buf(ctl_type, 2, &p);
  if (p_buf == nullptr) {
    BNEP_TRACE_ERROR("%s", no_buf);
    return;
  }
  put16(p, code);
  bnepu_check_send_packet(p_bcb, p_buf);
}

void send_cmd_not_understood(tBCB *p_bcb, UINT8 cmd_code) {
  UINT8 *p = nullptr;
  BT_HDR *p_buf = ctrl_buf(BNEP_CONTROL_COMMAND_NOT_UNDERSTOOD, 1, &p);
  if (p_buf == nullptr) {
    BNEP_TRACE_ERROR("BNEP - no buffer cmd not understood");
    return;
  }
  *p = cmd_code;
  bnepu_check_send_packet(p_bcb, p_buf);
}

// Writes 2, 4 or 16 bytes by u.len and returns the end. Any length other than 2 or 4 is written as
// 16 bytes, and a 32-bit value goes out high half first.
UINT8 *put_uuid(UINT8 *p, const tBT_UUID &u) {
  switch (u.len) {
    case 2: return put16(p, u.uu.uuid16);
    case 4:
      p = put16(p, static_cast<UINT16>(u.uu.uuid32 >> 16));
      return put16(p, static_cast<UINT16>(u.uu.uuid32));
    default:
      std::memcpy(p, u.uu.uuid128, 16);
      return p + 16;
  }
}

// Needs len to be 2, 4 or 16 and that many readable bytes; the last branch copies 16 bytes for any
// other value.
void get_uuid(tBT_UUID *u, UINT8 len, const UINT8 *p) {
  // Clears the part of the union that a short UUID leaves untouched, since the whole struct is
  // later copied into the connection block.
  std::memset(u, 0, sizeof(*u));
  u->len = len;
  if (len == 2) u->uu.uuid16 = be16(p);
  else if (len == 4) u->uu.uuid32 = (static_cast<UINT32>(be16(p)) << 16) | be16(p + 2);
  else std::memcpy(u->uu.uuid128, p, 16);
}

// UUIDs of different lengths never match, even when the 2-byte and the 4-byte form carry the same
// value.
bool same_uuid(const tBT_UUID &a, const tBT_UUID &b) {
  if (a.len != b.len) return false;
  if (a.len == 2) return a.uu.uuid16 == b.uu.uuid16;
  if (a.len == 4) return a.uu.uuid32 == b.uu.uuid32;
  return std::memcmp(a.uu.uuid128, b.uu.uuid128, 16) == 0;
}

// Puts a link back to the roles it had before a role change. It relies on the prv_ fields having
// been saved first, as bnep_process_setup_conn_req does for a change the peer asks for. Timer and
// flags are left to the caller.
void restore_role(tBCB *p_bcb) {
  p_bcb->con_state = BNEP_STATE_CONNECTED;
  p_bcb->src_uuid = p_bcb->prv_src_uuid;
  p_bcb->dst_uuid = p_bcb->prv_dst_uuid;
}

// Closes the channel, frees the block and then, if report is set, tells the application. Address
// and handle are copied beforehand because the callback runs after the release, when the slot may
// already be taken again.
void release_and_report(tBCB *p_bcb, UINT16 result, BOOLEAN is_role_change, bool report) {
  BD_ADDR bda;
  std::memcpy(bda, p_bcb->rem_bda, sizeof(BD_ADDR));
  UINT16 handle = p_bcb->handle;
  L2CA_DisconnectReq(p_bcb->l2cap_cid);
  bnepu_release_bcb(p_bcb);
  if (report && bnep_cb.p_conn_state_cb) bnep_cb.p_conn_state_cb(handle, bda, result, is_role_change);
}

}  // namespace

// Gives the short service number of a UUID. In a 16-byte UUID it sits in bytes 2 and 3: 00 00 11
// 16 at the front gives 0x1116, and the remaining bytes are ignored.
UINT32 bnep_uuid_chan(const tBT_UUID *p_uuid) {
  if (p_uuid->len == 2) return p_uuid->uu.uuid16;
  if (p_uuid->len == 4) return p_uuid->uu.uuid32;
  return be16(p_uuid->uu.uuid128 + 2);
}

// Idle blocks must be skipped because bnepu_release_bcb leaves the old CID in place, and it could
// otherwise match a new channel.
tBCB *bnepu_find_bcb_by_cid(UINT16 cid) {
  for (tBCB &b : bnep_cb.bcb)
    if (b.con_state != BNEP_STATE_IDLE && b.l2cap_cid == cid) return &b;
  return nullptr;
}

// A released block keeps its old address too, so the state test comes first here as well.
tBCB *bnepu_find_bcb_by_bd_addr(const UINT8 *p_bda) {
  for (tBCB &b : bnep_cb.bcb)
    if (b.con_state != BNEP_STATE_IDLE && std::memcmp(b.rem_bda, p_bda, sizeof(BD_ADDR)) == 0) return &b;
  return nullptr;
}

// Takes the first idle slot, or returns nullptr when all are in use. A slot counts as taken only
// while con_state differs from BNEP_STATE_IDLE, so the caller has to set the state after this
// call.
tBCB *bnepu_allocate_bcb(const BD_ADDR p_rem_bda) {
  for (int i = 0; i < BNEP_MAX_CONNECTIONS; ++i) {
    tBCB &b = bnep_cb.bcb[i];
    if (b.con_state != BNEP_STATE_IDLE) continue;
    std::memset(&b, 0, sizeof(b));
    std::memcpy(b.rem_bda, p_rem_bda, sizeof(BD_ADDR));
    // Handles are the slot index plus one: slot 0 gets handle 1, and 0 is never handed out.
    b.handle = static_cast<UINT16>(i + 1);
    // The timer carries the address of its block, so that the code handling a time-out can find
    // the connection.
    b.conn_tle.param = reinterpret_cast<uintptr_t>(&b);
    GKI_init_q(&b.xmit_q);
    return &b;
  }
  return nullptr;
}

// Frees what the block owns: its timer, the pending packet and the queued packets. It does not
// close the L2CAP channel. The handle, address and CID stay readable until the slot is allocated
// again.
void bnepu_release_bcb(tBCB *p_bcb) {
  // The timer is stopped first so that it cannot expire for a connection that no longer exists.
  btu_stop_timer(&p_bcb->conn_tle);
  if (p_bcb->p_pending_data != nullptr) GKI_freebuf(p_bcb->p_pending_data);
  // Cleared so that a second release does not free the same packet twice.
  p_bcb->p_pending_data = nullptr;
  p_bcb->con_state = BNEP_STATE_IDLE;
  p_bcb->con_flags = 0;
  while (!GKI_queue_is_empty(&p_bcb->xmit_q)) GKI_freebuf(GKI_dequeue(&p_bcb->xmit_q));
}

// The body is one length byte followed by both UUIDs. Its size comes from dst_uuid alone, so
// src_uuid must have the same length: with 2-byte UUIDs the body is 1 + 2 * 2 = 5 bytes and the
// packet 7.
void bnep_send_conn_req(tBCB *p_bcb) {
  UINT8 len = static_cast<UINT8>(p_bcb->dst_uuid.len);
  UINT8 *p = nullptr;
  BT_HDR *p_buf = ctrl_buf(BNEP_SETUP_CONNECTION_REQUEST_MSG, static_cast<UINT16>(1 + 2 * len), &p);
  if (p_buf == nullptr) {
    BNEP_TRACE_ERROR("BNEP - not able to send connection request");
    return;
  }
  *p++ = len;
  // The destination goes first; the receiving side reads the first UUID as its own role, as
  // bnep_process_setup_conn_req does.
  p = put_uuid(p, p_bcb->dst_uuid);
  put_uuid(p, p_bcb->src_uuid);
  bnepu_check_send_packet(p_bcb, p_buf);
}

void bnep_send_conn_responce(tBCB *p_bcb, UINT16 resp_code) {
  send_rsp(p_bcb, BNEP_SETUP_CONNECTION_RESPONSE_MSG, resp_code, "BNEP - not able to send connection response");
}

void bnepu_send_peer_filter_rsp(tBCB *p_bcb, UINT16 response_code) {
  send_rsp(p_bcb, BNEP_FILTER_NET_TYPE_RESPONSE_MSG, response_code, "BNEP - no buffer filter rsp");
}

void bnepu_send_peer_multicast_filter_rsp(tBCB *p_bcb, UINT16 response_code) {
  send_rsp(p_bcb, BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG, response_code, "BNEP - no buffer filter rsp");
}

// Sends our protocol ranges to the peer, 4 bytes each: two ranges give n = 8 and a packet of 2 + 2
// + 8 = 12 bytes. With no ranges an empty list goes out, which this code, on the receiving side,
// takes as no filter.
void bnepu_send_peer_our_filters(tBCB *p_bcb) {
  UINT16 n = static_cast<UINT16>(p_bcb->sent_num_filters * 4);
  UINT8 *p = nullptr;
  BT_HDR *p_buf = ctrl_buf(BNEP_FILTER_NET_TYPE_SET_MSG, static_cast<UINT16>(2 + n), &p);
  if (p_buf == nullptr) {
    BNEP_TRACE_ERROR("BNEP - no buffer send filters");
    return;
  }
  p = put16(p, n);
  for (UINT16 i = 0; i < p_bcb->sent_num_filters; ++i) {
    p = put16(p, p_bcb->sent_prot_filter_start[i]);
    p = put16(p, p_bcb->sent_prot_filter_end[i]);
  }
  bnepu_check_send_packet(p_bcb, p_buf);
  // Without this flag bnepu_process_peer_filter_rsp ignores the answer. When no buffer was found
  // neither flag nor timer is set, as nothing is awaited.
  p_bcb->con_flags |= BNEP_FLAGS_FILTER_RESP_PEND;
  // The block has one timer for setup and for both kinds of filter, so the response handlers have
  // to start it again if the other answer is still due.
  btu_start_timer(&p_bcb->conn_tle, BTU_TMR_BNEP, BNEP_FILTER_SET_TIMEOUT);
}

// The multicast twin of bnepu_send_peer_our_filters. A range is two 6-byte addresses, so three
// ranges give n = 36 and a packet of 40 bytes.
void bnepu_send_peer_our_multi_filters(tBCB *p_bcb) {
  UINT16 n = static_cast<UINT16>(p_bcb->sent_mcast_filters * 12);
  UINT8 *p = nullptr;
  BT_HDR *p_buf = ctrl_buf(BNEP_FILTER_MULTI_ADDR_SET_MSG, static_cast<UINT16>(2 + n), &p);
  if (p_buf == nullptr) {
    BNEP_TRACE_ERROR("BNEP - no buffer to send multicast filters");
    return;
  }
  p = put16(p, n);
  for (UINT16 i = 0; i < p_bcb->sent_mcast_filters; ++i) {
    std::memcpy(p, p_bcb->sent_mcast_filter_start[i], 6);
    std::memcpy(p + 6, p_bcb->sent_mcast_filter_end[i], 6);
    p += 12;
  }
  bnepu_check_send_packet(p_bcb, p_buf);
  p_bcb->con_flags |= BNEP_FLAGS_MULTI_RESP_PEND;
  btu_start_timer(&p_bcb->conn_tle, BTU_TMR_BNEP, BNEP_FILTER_SET_TIMEOUT);
}

// Asks the security manager about the service in src_uuid, our own role. con_state must be
// BNEP_STATE_SEC_CHECKING before the call, because bnep_sec_check_complete drops a result that
// arrives in any other state.
void bnep_sec_check(tBCB *p_bcb, BOOLEAN is_originator) {
  btm_sec_mx_access_request(p_bcb->rem_bda, BNEP_PSM, is_originator, BTM_SEC_PROTO_BNEP,
                            bnep_uuid_chan(&p_bcb->src_uuid), bnep_sec_check_complete, p_bcb);
}

void bnep_sec_check_complete(BD_ADDR, void *p_ref_data, UINT8 result) {
  auto *p_bcb = static_cast<tBCB *>(p_ref_data);
  // The reference is used as a block only if it points into the table.
  if (p_bcb < &bnep_cb.bcb[0] || p_bcb >= &bnep_cb.bcb[BNEP_MAX_CONNECTIONS]) return;
  BNEP_TRACE_EVENT("BNEP security callback returned result %d", result);
  // The connection may have moved on while the check was running; a late result must not change
  // it.
  if (p_bcb->con_state != BNEP_STATE_SEC_CHECKING) {
    BNEP_TRACE_EVENT("BNEP Connection in wrong state %d when security is completed", p_bcb->con_state);
    return;
  }
  // A link that was already up once and is being checked again is changing roles. On failure it
  // must go back to its old roles instead of being closed.
  BOOLEAN is_role_change = (p_bcb->con_flags & BNEP_FLAGS_CONN_COMPLETED) ? TRUE : FALSE;
  // The side that received a setup request answers it, whoever opened the channel.
  if (!(p_bcb->con_flags & BNEP_FLAGS_SETUP_RCVD)) {
    if (result == BTM_SUCCESS) {
      // The state is set before the request goes out, as bnep_process_setup_conn_responce accepts
      // an answer only in this state. The timer below limits the wait for it.
      p_bcb->con_state = BNEP_STATE_CONN_SETUP;
      bnep_send_conn_req(p_bcb);
      btu_start_timer(&p_bcb->conn_tle, BTU_TMR_BNEP, BNEP_CONN_TIMEOUT);
      return;
    }
    if (is_role_change) {
      restore_role(p_bcb);
      btu_stop_timer(&p_bcb->conn_tle);
      if (bnep_cb.p_conn_state_cb)
        bnep_cb.p_conn_state_cb(p_bcb->handle, p_bcb->rem_bda, BNEP_SECURITY_FAIL, is_role_change);
      return;
    }
    // A first connection has no earlier roles to return to, so the channel is closed and the
    // failure reported.
    release_and_report(p_bcb, BNEP_SECURITY_FAIL, FALSE, true);
    return;
  }
  if (result == BTM_SUCCESS) {
    // With a callback the application decides, and the block waits in BNEP_STATE_CONN_SETUP for
    // its answer. The remote UUID is passed before the local one. Without a callback the request
    // is accepted at once.
    if (bnep_cb.p_conn_ind_cb) {
      p_bcb->con_state = BNEP_STATE_CONN_SETUP;
      bnep_cb.p_conn_ind_cb(p_bcb->handle, p_bcb->rem_bda, &p_bcb->dst_uuid, &p_bcb->src_uuid, is_role_change);
    } else {
      bnep_send_conn_responce(p_bcb, BNEP_SETUP_CONN_OK);
      bnep_connected(p_bcb);
    }
    return;
  }
  // The refusal is sent while the block and its channel still exist; both cleanup paths come after
  // it.
  bnep_send_conn_responce(p_bcb, BNEP_SETUP_CONN_NOT_ALLOWED);
  if (is_role_change) {
    restore_role(p_bcb);
    // If the flag stayed set, the peer's next setup request would be dropped as a duplicate.
    p_bcb->con_flags &= ~BNEP_FLAGS_SETUP_RCVD;
    return;
  }
  // The refused first connection ends without a callback, so the result of 0 is not used.
  release_and_report(p_bcb, 0, FALSE, false);
}

// Handles a first setup request or, on a connected link, a role change. p_setup holds two UUIDs of
// len bytes each, the first naming our role and the second the peer's; the caller has checked that
// 2 * len bytes are present.
void bnep_process_setup_conn_req(tBCB *p_bcb, UINT8 *p_setup, UINT8 len) {
  BNEP_TRACE_EVENT("BNEP - bnep_process_setup_conn_req for CID: 0x%x", p_bcb->l2cap_cid);
  if (p_bcb->con_state != BNEP_STATE_CONNECTED && p_bcb->con_state != BNEP_STATE_SEC_CHECKING &&
      p_bcb->con_state != BNEP_STATE_CONN_SETUP) {
    BNEP_TRACE_ERROR("BNEP - setup request in bad state %d", p_bcb->con_state);
    bnep_send_conn_responce(p_bcb, BNEP_SETUP_CONN_NOT_ALLOWED);
    return;
  }
  // An earlier request is still being decided. This one is dropped without a response, since the
  // answer to the first is yet to come.
  if (p_bcb->con_flags & BNEP_FLAGS_SETUP_RCVD) {
    BNEP_TRACE_ERROR("BNEP - Duplicate Setup message received while doing security check");
    return;
  }
  // Keeps the roles in force so that restore_role can bring them back if the change is refused.
  if (p_bcb->con_state == BNEP_STATE_CONNECTED) {
    p_bcb->prv_src_uuid = p_bcb->src_uuid;
    p_bcb->prv_dst_uuid = p_bcb->dst_uuid;
  } else if (p_bcb->con_flags & BNEP_FLAGS_IS_ORIG) {
    BNEP_TRACE_ERROR("BNEP - setup request when we are originator");
    bnep_send_conn_responce(p_bcb, BNEP_SETUP_CONN_NOT_ALLOWED);
    return;
  }
  // Has to come before get_uuid, which would read 16 bytes for any length other than 2 or 4.
  if (len != 2 && len != 4 && len != 16) {
    BNEP_TRACE_ERROR("BNEP - Bad UID len %d in ConnReq", len);
    bnep_send_conn_responce(p_bcb, BNEP_SETUP_INVALID_UUID_SIZE);
    return;
  }
  tBT_UUID local, remote;
  get_uuid(&local, len, p_setup);
  get_uuid(&remote, len, p_setup + len);
  // The peer asks for the roles the link already has. That is confirmed at once, with no new
  // security check and no change of state. Longer UUIDs do not take this shortcut.
  if (p_bcb->con_state == BNEP_STATE_CONNECTED && len == 2 && same_uuid(local, p_bcb->prv_src_uuid) &&
      same_uuid(remote, p_bcb->prv_dst_uuid)) {
    bnep_send_conn_responce(p_bcb, BNEP_SETUP_CONN_OK);
    return;
  }
  p_bcb->src_uuid = local;
  p_bcb->dst_uuid = remote;
  // State and flag are both set before the check starts: its callback needs the state to accept
  // the result, and the flag to know that we are the side that answers.
  p_bcb->con_state = BNEP_STATE_SEC_CHECKING;
  p_bcb->con_flags |= BNEP_FLAGS_SETUP_RCVD;
  BNEP_TRACE_EVENT("BNEP initiating security check for incoming call for uuid 0x%x", bnep_uuid_chan(&local));
  bnep_sec_check(p_bcb, FALSE);
}

// Takes the peer's answer to our setup request; p_setup must hold the 2-byte response code.
// Answers in another state, or on a link we did not originate, are ignored.
void bnep_process_setup_conn_responce(tBCB *p_bcb, UINT8 *p_setup) {
  if (p_bcb->con_state != BNEP_STATE_CONN_SETUP) {
    BNEP_TRACE_ERROR("BNEP - setup response in bad state %d", p_bcb->con_state);
    return;
  }
  if (!(p_bcb->con_flags & BNEP_FLAGS_IS_ORIG)) {
    BNEP_TRACE_ERROR("BNEP - setup response when we are not originator");
    return;
  }
  UINT16 resp = be16(p_setup);
  if (resp == BNEP_SETUP_CONN_OK) {
    bnep_connected(p_bcb);
    return;
  }
  // A refusal with no result of its own, such as BNEP_SETUP_CONN_NOT_ALLOWED, is reported as
  // BNEP_CONN_FAILED.
  UINT16 result = BNEP_CONN_FAILED;
  if (resp == BNEP_SETUP_INVALID_DEST_UUID) result = BNEP_CONN_FAILED_DST_UUID;
  else if (resp == BNEP_SETUP_INVALID_SRC_UUID) result = BNEP_CONN_FAILED_SRC_UUID;
  else if (resp == BNEP_SETUP_INVALID_UUID_SIZE) result = BNEP_CONN_FAILED_UUID_SIZE;
  // A refused role change leaves the link up with its old roles; only a refused first setup closes
  // it below.
  if (p_bcb->con_flags & BNEP_FLAGS_CONN_COMPLETED) {
    BNEP_TRACE_EVENT("BNEP - role change response is %d", resp);
    restore_role(p_bcb);
    btu_stop_timer(&p_bcb->conn_tle);
    if (bnep_cb.p_conn_state_cb) bnep_cb.p_conn_state_cb(p_bcb->handle, p_bcb->rem_bda, result, TRUE);
    return;
  }
  BNEP_TRACE_ERROR("BNEP - setup response %d is not OK", resp);
  release_and_report(p_bcb, result, FALSE, true);
}

// Handles one control message and returns the position after it, with *rem_len set to the bytes
// left, so that a caller can go on to what follows. A filter message with one range takes 1 + 2 +
// 4 = 7 bytes: from *rem_len 10, rem is 9, used is 6 and 3 remain. On failure it returns nullptr
// with *rem_len 0.
UINT8 *bnep_process_control_packet(tBCB *p_bcb, UINT8 *p, UINT16 *rem_len, BOOLEAN is_ext) {
  if (*rem_len == 0) {
    BNEP_TRACE_ERROR("BNEP - bad ctl pkt length: %d", *rem_len);
    return nullptr;
  }
  UINT8 control_type = *p++;
  UINT16 rem = static_cast<UINT16>(*rem_len - 1);
  BNEP_TRACE_EVENT("BNEP processing control packet rem_len %d, is_ext %d, ctrl_type %d", *rem_len, is_ext,
                   control_type);
  UINT16 used = 0;
  const char *bad = nullptr;
  switch (control_type) {
    case BNEP_CONTROL_COMMAND_NOT_UNDERSTOOD:
      if (rem < 1) {
        bad = "BNEP Received Cmd not understood with bad length";
        break;
      }
      BNEP_TRACE_ERROR("BNEP Received Cmd not understood for ctl pkt type: %d", *p);
      used = 1;
      break;
    case BNEP_SETUP_CONNECTION_REQUEST_MSG:
      // The order of the tests matters, as p[0] may be read only once a byte is known to be there.
      // The sum is done in int, so a length of 255 gives 511 and does not wrap.
      if (rem < 1 || rem < 1 + 2 * p[0]) {
        bad = "BNEP Received Setup message with bad length";
        break;
      }
      used = static_cast<UINT16>(1 + 2 * p[0]);
      // Inside an extension header a setup message is not acted on, but its bytes are still
      // counted so that parsing goes on at the right place.
      if (!is_ext) bnep_process_setup_conn_req(p_bcb, p + 1, p[0]);
      break;
    case BNEP_SETUP_CONNECTION_RESPONSE_MSG:
      if (rem < 2) {
        bad = "BNEP Received Setup message with bad length";
        break;
      }
      used = 2;
      if (!is_ext) bnep_process_setup_conn_responce(p_bcb, p);
      break;
    case BNEP_FILTER_NET_TYPE_SET_MSG:
      // The sum is again an int: a claimed length of 65535 gives 65537, more than rem can be, and
      // is refused.
      if (rem < 2 || rem < 2 + be16(p)) {
        bad = "BNEP Received Filter set message with bad length";
        break;
      }
      used = static_cast<UINT16>(2 + be16(p));
      bnepu_process_peer_filter_set(p_bcb, p + 2, be16(p));
      break;
    case BNEP_FILTER_NET_TYPE_RESPONSE_MSG:
      if (rem < 2) {
        bad = "BNEP Received Filter response with bad length";
        break;
      }
      used = 2;
      bnepu_process_peer_filter_rsp(p_bcb, p);
      break;
    case BNEP_FILTER_MULTI_ADDR_SET_MSG:
      if (rem < 2 || rem < 2 + be16(p)) {
        bad = "BNEP Received Multicast Filter Set message with bad length";
        break;
      }
      used = static_cast<UINT16>(2 + be16(p));
      bnepu_process_peer_multicast_filter_set(p_bcb, p + 2, be16(p));
      break;
    case BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG:
      if (rem < 2) {
        bad = "BNEP Received Multicast Filter response with bad length";
        break;
      }
      used = 2;
      bnepu_process_multicast_filter_rsp(p_bcb, p);
      break;
    default:
      BNEP_TRACE_ERROR("BNEP - bad ctl pkt type: %d", control_type);
      // An idle block has no connection to answer on.
      if (p_bcb->con_state != BNEP_STATE_IDLE) send_cmd_not_understood(p_bcb, control_type);
      // Its length is unknown: inside an extension the caller skips it by the extension's.
      *rem_len = 0;
      return nullptr;
  }
  // When bad is set no handler has run, so nothing of the message has taken effect.
  if (bad != nullptr) {
    BNEP_TRACE_ERROR("%s", bad);
    BNEP_TRACE_ERROR("BNEP - bad ctl pkt length: %d", *rem_len);
    *rem_len = 0;
    return nullptr;
  }
  *rem_len = static_cast<UINT16>(rem - used);
  // A setup handler may have released the block, so nothing after the switch looks at p_bcb.
  return p + used;
}

// Takes over the protocol ranges the peer is willing to receive, which bnep_is_packet_allowed then
// applies to what we send. The whole list is checked before anything is stored, so a refused list
// leaves the earlier filter in force. An empty list removes the filter.
void bnepu_process_peer_filter_set(tBCB *p_bcb, UINT8 *p_filters, UINT16 len) {
  if (!usable(p_bcb)) return;
  if (len % 4) {
    BNEP_TRACE_EVENT("BNEP - bad filter len: %d", len);
    bnepu_send_peer_filter_rsp(p_bcb, BNEP_FILTER_CRL_BAD_RANGE);
    return;
  }
  if (len > BNEP_MAX_PROT_FILTERS * 4) {
    bnepu_send_peer_filter_rsp(p_bcb, BNEP_FILTER_CRL_MAX_REACHED);
    return;
  }
  for (UINT16 i = 0; i < len; i += 4) {
    // Both ends belong to the range, so equal values are valid and name a single protocol.
    if (be16(p_filters + i + 2) < be16(p_filters + i)) {
      bnepu_send_peer_filter_rsp(p_bcb, BNEP_FILTER_CRL_BAD_RANGE);
      return;
    }
  }
  // The application gets the ranges as they came, still in network order, before they are stored
  // and answered.
  if (bnep_cb.p_filter_ind_cb) bnep_cb.p_filter_ind_cb(p_bcb->handle, TRUE, 0, len, p_filters);
  p_bcb->rcvd_num_filters = static_cast<UINT16>(len / 4);
  for (UINT16 i = 0; i < p_bcb->rcvd_num_filters; ++i) {
    p_bcb->rcvd_prot_filter_start[i] = be16(p_filters + 4 * i);
    p_bcb->rcvd_prot_filter_end[i] = be16(p_filters + 4 * i + 2);
  }
  bnepu_send_peer_filter_rsp(p_bcb, BNEP_FILTER_CRL_OK);
}

// Takes the peer's answer to bnepu_send_peer_our_filters and passes the outcome on. The callback's
// second argument is FALSE here, and TRUE when it is the peer that sets a filter.
void bnepu_process_peer_filter_rsp(tBCB *p_bcb, UINT8 *p_data) {
  if (!usable(p_bcb)) {
    BNEP_TRACE_ERROR("BNEP - filter response in bad state %d", p_bcb->con_state);
    return;
  }
  if (!(p_bcb->con_flags & BNEP_FLAGS_FILTER_RESP_PEND)) {
    BNEP_TRACE_ERROR("BNEP - filter response when not expecting");
    return;
  }
  // This also stops the deadline of a multicast answer, because both share the timer; that is why
  // it may be started again below.
  btu_stop_timer(&p_bcb->conn_tle);
  p_bcb->con_flags &= ~BNEP_FLAGS_FILTER_RESP_PEND;
  p_bcb->re_transmits = 0;
  // The other kind's answer may still be due: it keeps its time-out.
  if (p_bcb->con_flags & BNEP_FLAGS_MULTI_RESP_PEND)
    btu_start_timer(&p_bcb->conn_tle, BTU_TMR_BNEP, BNEP_FILTER_SET_TIMEOUT);
  UINT16 resp = be16(p_data);
  if (bnep_cb.p_filter_ind_cb)
    bnep_cb.p_filter_ind_cb(p_bcb->handle, FALSE, resp == BNEP_FILTER_CRL_OK ? BNEP_SUCCESS : BNEP_SET_FILTER_FAIL,
                            0, nullptr);
}

// Takes over the peer's multicast ranges, 12 bytes each. As with protocols, all checks come first,
// and a refused list changes nothing.
void bnepu_process_peer_multicast_filter_set(tBCB *p_bcb, UINT8 *p_filters, UINT16 len) {
  if (!usable(p_bcb)) return;
  if (len % 12) {
    BNEP_TRACE_EVENT("BNEP - bad filter len: %d", len);
    bnepu_send_peer_multicast_filter_rsp(p_bcb, BNEP_FILTER_CRL_BAD_RANGE);
    return;
  }
  if (len > BNEP_MAX_MULTI_FILTERS * 12) {
    BNEP_TRACE_EVENT("BNEP - Too many filters");
    bnepu_send_peer_multicast_filter_rsp(p_bcb, BNEP_FILTER_CRL_MAX_REACHED);
    return;
  }
  for (UINT16 i = 0; i < len; i += 12) {
    // Byte order comparison works here because addresses are sent most significant byte first; a
    // start above its end is refused.
    if (std::memcmp(p_filters + i, p_filters + i + 6, 6) > 0) {
      bnepu_send_peer_multicast_filter_rsp(p_bcb, BNEP_FILTER_CRL_BAD_RANGE);
      return;
    }
  }
  // Compared below with each start and end pair. A pair of all zeros sets the count to 0xFFFF,
  // which bnep_is_packet_allowed reads as no multicast at all. A real count cannot reach that
  // value, since a 16-bit len holds at most 5461 ranges.
  static constexpr UINT8 kZero[12] = {};
  p_bcb->rcvd_mcast_filters = static_cast<UINT16>(len / 12);
  for (UINT16 i = 0; i < p_bcb->rcvd_mcast_filters; ++i) {
    std::memcpy(p_bcb->rcvd_mcast_filter_start[i], p_filters + 12 * i, 6);
    std::memcpy(p_bcb->rcvd_mcast_filter_end[i], p_filters + 12 * i + 6, 6);
  }
  for (UINT16 i = 0; i < len; i += 12)
    if (std::memcmp(p_filters + i, kZero, 12) == 0) p_bcb->rcvd_mcast_filters = 0xFFFF;
  BNEP_TRACE_EVENT("BNEP multicast filters %d", p_bcb->rcvd_mcast_filters);
  bnepu_send_peer_multicast_filter_rsp(p_bcb, BNEP_FILTER_CRL_OK);
  if (bnep_cb.p_mfilter_ind_cb) bnep_cb.p_mfilter_ind_cb(p_bcb->handle, TRUE, 0, len, p_filters);
}

// Mirrors bnepu_process_peer_filter_rsp for the multicast list, including the restart of the
// shared timer when the protocol answer is still due.
void bnepu_process_multicast_filter_rsp(tBCB *p_bcb, UINT8 *p_data) {
  if (!usable(p_bcb)) {
    BNEP_TRACE_ERROR("BNEP - multicast filter response in bad state %d", p_bcb->con_state);
    return;
  }
  if (!(p_bcb->con_flags & BNEP_FLAGS_MULTI_RESP_PEND)) {
    BNEP_TRACE_ERROR("BNEP - multicast filter response when not expecting");
    return;
  }
  btu_stop_timer(&p_bcb->conn_tle);
  p_bcb->con_flags &= ~BNEP_FLAGS_MULTI_RESP_PEND;
  p_bcb->re_transmits = 0;
  if (p_bcb->con_flags & BNEP_FLAGS_FILTER_RESP_PEND)
    btu_start_timer(&p_bcb->conn_tle, BTU_TMR_BNEP, BNEP_FILTER_SET_TIMEOUT);
  UINT16 resp = be16(p_data);
  if (bnep_cb.p_mfilter_ind_cb)
    bnep_cb.p_mfilter_ind_cb(p_bcb->handle, FALSE,
                             resp == BNEP_FILTER_CRL_OK ? BNEP_SUCCESS : BNEP_SET_FILTER_FAIL, 0, nullptr);
}

// Applies the peer's filters to an outgoing frame. BNEP_SUCCESS with *p_new_len equal to len means
// send it whole. A refused frame that carries extension headers also gives BNEP_SUCCESS, but with
// *p_new_len cut so that the headers go out without the payload. BNEP_IGNORE_CMD means send
// nothing.
UINT16 bnep_is_packet_allowed(tBCB *p_bcb, const UINT8 *p_dest_addr, UINT16 protocol, BOOLEAN fw_ext_present,
                              const UINT8 *p_data, UINT16 len, UINT16 *p_new_len) {
  *p_new_len = len;
  // The extension headers' length, walked only when a filter needs it; false when they
  // overrun the data.
  UINT32 ext_len = 0;
  // Each header is a type byte, whose BNEP_EXT_BIT says another follows, a length byte and that
  // many bytes. Lengths 2 and 1 move ext_len from 0 to 4 and then to 7.
  auto walk_ext = [&]() {
    if (!fw_ext_present) return true;
    bool more = true;
    while (more) {
      if (ext_len + 2 > len) return false;
      more = (p_data[ext_len] & BNEP_EXT_BIT) != 0;
      ext_len += 2u + p_data[ext_len + 1];
      if (ext_len > len) return false;
    }
    return true;
  };
  // ext_len adds up across calls, so this flag keeps the headers from being counted twice.
  bool walked = false;
  bool refused = false;
  UINT16 proto = protocol;
  if (p_bcb->rcvd_num_filters != 0) {
    // 0x8100 marks a VLAN tag. The filter judges the protocol inside it, which follows the
    // extension headers and 2 tag bytes: 00 05 08 00 gives 0x0800.
    if (protocol == 0x8100) {
      walked = true;
      if (!walk_ext() || ext_len + 4 > len) return BNEP_IGNORE_CMD;
      proto = be16(p_data + ext_len + 2);
    }
    bool in = false;
    for (UINT16 i = 0; i < p_bcb->rcvd_num_filters; ++i)
      if (proto >= p_bcb->rcvd_prot_filter_start[i] && proto <= p_bcb->rcvd_prot_filter_end[i]) in = true;
    if (!in) {
      BNEP_TRACE_DEBUG("Ignoring protocol 0x%x in BNEP data write", proto);
      refused = true;
    }
  }
  // The lowest bit of the first address byte marks group addresses, broadcast included. A count of
  // 0 means the peer has set no multicast filter.
  if (!refused && (p_dest_addr[0] & 0x01) && p_bcb->rcvd_mcast_filters != 0) {
    bool in = false;
    if (p_bcb->rcvd_mcast_filters != 0xFFFF) {
      for (UINT16 i = 0; i < p_bcb->rcvd_mcast_filters; ++i)
        if (std::memcmp(p_dest_addr, p_bcb->rcvd_mcast_filter_start[i], 6) >= 0 &&
            std::memcmp(p_dest_addr, p_bcb->rcvd_mcast_filter_end[i], 6) <= 0)
          in = true;
    }
    if (!in) {
      BNEP_TRACE_DEBUG("Ignoring multicast address %x.%x.%x.%x.%x.%x in BNEP data write", p_dest_addr[0],
                       p_dest_addr[1], p_dest_addr[2], p_dest_addr[3], p_dest_addr[4], p_dest_addr[5]);
      refused = true;
    }
  }
  if (!refused) return BNEP_SUCCESS;
  // Without extension headers nothing is left of a refused frame.
  if (!fw_ext_present) return BNEP_IGNORE_CMD;
  if (!walked && !walk_ext()) return BNEP_IGNORE_CMD;
  if (protocol == 0x8100) {
    // The 4 bytes of tag and inner protocol stay with the headers, because the frame still
    // announces 0x8100.
    if (ext_len + 4 > len) return BNEP_IGNORE_CMD;
    ext_len += 4;
  }
  *p_new_len = static_cast<UINT16>(ext_len);
  return BNEP_SUCCESS;
}

// Must choose the frame type as bnepu_build_bnep_hdr does, so that the length matches what is
// written: one type byte, 6 for each address kept and 2 for the protocol, from 3 to 15 bytes.
UINT16 bnepu_hdr_len(const tBCB *p_bcb, const UINT8 *p_src_addr, const UINT8 *p_dest_addr) {
  bool src_local =
      p_src_addr == nullptr || (bnep_cb.got_my_bd_addr && std::memcmp(p_src_addr, bnep_cb.my_bda, 6) == 0);
  bool dst_remote = std::memcmp(p_dest_addr, p_bcb->rem_bda, 6) == 0;
  UINT8 type = src_local ? (dst_remote ? BNEP_FRAME_COMPRESSED_ETHERNET : BNEP_FRAME_COMPRESSED_ETHERNET_DEST_ONLY)
                         : (dst_remote ? BNEP_FRAME_COMPRESSED_ETHERNET_SRC_ONLY : BNEP_FRAME_GENERAL_ETHERNET);
  return static_cast<UINT16>(1 + bnep_frame_hdr_sizes[type]);
}

// Puts the BNEP header in front of the payload and may replace *pp_buf with a larger buffer. On
// false the buffer has been freed, and the caller must not use it again.
bool bnepu_build_bnep_hdr(tBCB *p_bcb, BT_HDR **pp_buf, UINT16 protocol, const UINT8 *p_src_addr,
                          const UINT8 *p_dest_addr, BOOLEAN fw_ext_present) {
  BT_HDR *p_buf = *pp_buf;
  // An address the peer can tell from the link itself is left out. A null source counts as ours;
  // while our own address is unknown, a given source is always sent.
  bool src_local =
      p_src_addr == nullptr || (bnep_cb.got_my_bd_addr && std::memcmp(p_src_addr, bnep_cb.my_bda, 6) == 0);
  bool dst_remote = std::memcmp(p_dest_addr, p_bcb->rem_bda, 6) == 0;
  UINT8 type = src_local ? (dst_remote ? BNEP_FRAME_COMPRESSED_ETHERNET : BNEP_FRAME_COMPRESSED_ETHERNET_DEST_ONLY)
                         : (dst_remote ? BNEP_FRAME_COMPRESSED_ETHERNET_SRC_ONLY : BNEP_FRAME_GENERAL_ETHERNET);
  UINT16 hdr_len = static_cast<UINT16>(1 + bnep_frame_hdr_sizes[type]);
  UINT16 need = static_cast<UINT16>(hdr_len + L2CAP_MIN_OFFSET);
  if (p_buf->offset < need) {
    // Move the payload up only inside the buffer's own room; otherwise copy it over.
    UINT16 room = GKI_get_buf_size(p_buf);
    // The roomier BNEP_MINIMUM_OFFSET is tried first, and the smallest sufficient offset only if
    // the payload would not fit behind it.
    UINT16 target = BNEP_MINIMUM_OFFSET;
    if (sizeof(BT_HDR) + target + p_buf->len > room) target = need;
    if (sizeof(BT_HDR) + target + p_buf->len <= room) {
      // Old and new place can overlap, so this has to be memmove.
      std::memmove(p_buf->data + target, p_buf->data + p_buf->offset, p_buf->len);
      p_buf->offset = target;
    } else {
      auto *p_new = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + need + p_buf->len)));
      if (p_new == nullptr) {
        GKI_freebuf(p_buf);
        return false;
      }
      p_new->event = p_buf->event;
      p_new->layer_specific = p_buf->layer_specific;
      p_new->offset = need;
      p_new->len = p_buf->len;
      std::memcpy(p_new->data + need, p_buf->data + p_buf->offset, p_buf->len);
      GKI_freebuf(p_buf);
      p_buf = p_new;
      *pp_buf = p_buf;
    }
  }
  // The header grows backwards into the space in front, so the payload stays where it is.
  p_buf->offset = static_cast<UINT16>(p_buf->offset - hdr_len);
  p_buf->len = static_cast<UINT16>(p_buf->len + hdr_len);
  UINT8 *p = p_buf->data + p_buf->offset;
  *p++ = static_cast<UINT8>(type | (fw_ext_present ? BNEP_EXT_BIT : 0));
  if (type == BNEP_FRAME_GENERAL_ETHERNET || type == BNEP_FRAME_COMPRESSED_ETHERNET_DEST_ONLY) {
    std::memcpy(p, p_dest_addr, 6);
    p += 6;
  }
  // p_src_addr is not null here, because a null source never selects either of these types.
  if (type == BNEP_FRAME_GENERAL_ETHERNET || type == BNEP_FRAME_COMPRESSED_ETHERNET_SRC_ONLY) {
    std::memcpy(p, p_src_addr, 6);
    p += 6;
  }
  put16(p, protocol);
  return true;
}

// Takes over p_buf in every case, so callers must not touch it afterwards.
void bnepu_check_send_packet(tBCB *p_bcb, BT_HDR *p_buf) {
  BNEP_TRACE_EVENT("BNEP - bnepu_check_send_packet for CID: 0x%x", p_bcb->l2cap_cid);
  if (p_bcb->con_flags & BNEP_FLAGS_L2CAP_CONGESTED) {
    // With a full queue the newest packet is the one dropped; those already waiting keep their
    // order.
    if (p_bcb->xmit_q.count >= BNEP_MAX_XMITQ_DEPTH) {
      BNEP_TRACE_EVENT("BNEP - congested, dropping buf, CID: 0x%x", p_bcb->l2cap_cid);
      GKI_freebuf(p_buf);
    } else {
      GKI_enqueue(&p_bcb->xmit_q, p_buf);
    }
    return;
  }
  DispBnep(p_buf, FALSE);
  L2CA_DataWrite(p_bcb->l2cap_cid, p_buf);
}
