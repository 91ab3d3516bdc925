// The printer role: starting and stopping the job and status servers, and their actions
// (connect, authentication, SOAP requests and responses, the document push, abort, close).
#include <cstring>

#include "bpp_chan.h"
#include "gki.h"

namespace {
constexpr UINT8 FS_OK = 0, FS_ENOSPACE = 6;
constexpr int FS_O_WRITE_NEW = 0x1101;  // write only, create, truncate
// OBEX response codes without the final bit 0x80; with it, Forbidden reads 0xC3.
constexpr UINT8 RSP_FORBIDDEN = 0x43, RSP_UNAVAILABLE = 0x53, RSP_FULL = 0x60;

void report(tBPP_SR_CB *cb, UINT8 event, void *p_data) {
  if (cb->p_cback) cb->p_cback(cb->handle, cb->chnl, event, p_data);
}
// Reads through the pointer at each call; a block that has been wiped has no pointer and gives 0.
UINT8 app_id(const tBPP_SR_CB *cb) { return cb->p_app_id ? *cb->p_app_id : 0; }



void release_parser(tBPP_SR_CB *cb) {
  // The flag makes repeated calls harmless, which the many end paths of a request rely on.
  if (cb->isp_up) bpp_isp_release(&cb->isp);
  cb->isp_up = false;
}

void setup_block(tBPP_SR_CB *cb, UINT8 handle, UINT8 chnl) {
  memset(cb, 0, sizeof(*cb));
  cb->handle = handle;
  cb->chnl = chnl;
  cb->state = BPP_SR_LISTEN;
  // 0 counts as an open file in the fd >= 0 tests, so a cleared block must be given -1.
  cb->fd = -1;
  cb->p_cback = bpp_cb.p_cback;
  cb->p_fs = &bpp_cb.fs;
  cb->p_app_id = &bpp_cb.app_id;
  bpp_soap_cb_reset(&cb->soap);
}

}  // namespace

tOBX_STATUS bpp_start_obx_server(tBPP_SR_CB *cb, const tBPP_TARGET *p_target, BOOLEAN auth, UINT8 scn) {
  cb->obx_handle = 0;
  cb->scn = scn;
  // Without a target the server is still given a descriptor, one with length 0.
  tOBX_TARGET t{};
  if (p_target) {
    t.len = p_target->len;
    memcpy(t.target, p_target->uuid, sizeof(t.target));
  }
  tOBX_StartParams sp{};
  sp.p_target = &t;
  sp.p_cback = bpp_obx_sr_cback;
  sp.mtu = BPP_OBX_MTU;
  sp.scn = scn;
  sp.authenticate = auth;
  sp.max_sessions = 0;
  // proc_soap_get accepts a request spread over several GETs, all but the last without the final
  // bit, so this option belongs with it.
  sp.get_nonf = 1;
  return bpp_ops().start_server(&sp, &cb->obx_handle);
}

namespace {
tOBX_STATUS start_server(tBPP_SR_CB *cb, const tBPP_TARGET *p_target, BOOLEAN auth, UINT8 scn) {
  return bpp_start_obx_server(cb, p_target, auth, scn);
}

// Operation end: the packet, the file and the name go; an abort waiting is answered now.
void cleanup_op(tBPP_SR_CB *cb) {
  bpp_free_pkt(&cb->pkt);
  // The file is closed before the abort is reported, so the application no longer finds it held
  // open here.
  bpp_close_fd(&cb->fd, cb->p_fs, app_id(cb));
  if (cb->flags & BPP_SF_ABORT) {
    cb->flags &= ~BPP_SF_ABORT;
    bpp_ops().abort_rsp(cb->obx_handle, BPP_RSP_OK, nullptr);
    report(cb, BPP_PR_ABORT_EVT, &cb->p_name);
  } else {
    // Wipes all flags, so a caller that still needs one has to read it first.
    cb->flags = 0;
    cb->offset = cb->count = 0;
    cb->evt_get_held = cb->evt_rsp_waiting = 0;
  }
  // Freed only after the report above, which hands the application the address of this pointer.
  if (cb->p_name) GKI_freebuf(cb->p_name);
  cb->p_name = nullptr;
}

bool target_ok(tBPP_SR_CB *cb, BT_HDR *p_pkt) {
  UINT8 *t = nullptr;
  UINT16 len = 0;
  if (p_pkt == nullptr || !OBX_ReadTargetHdr(p_pkt, &t, &len, 0)) {
    if (cb->chnl != BPP_JOB_CHANNEL) return false;
    // The connection is accepted, but proc_soap_get will refuse SOAP requests on it; document
    // pushes remain possible.
    cb->flags |= BPP_SF_NO_TGT;
    return true;
  }
  const UINT8 *u = bpp_target[cb->chnl - 1].uuid;
  // Short forms are compared with part of the 16-byte UUID: 4 bytes with its start, 2 bytes with
  // its third and fourth byte, where Bluetooth places a 16-bit UUID. Other lengths do not match.
  if (len == 4 || len == 16) return memcmp(t, u, len) == 0;
  if (len == 2) return memcmp(t, u + 2, 2) == 0;
  return false;
}

// Stops the object client and the status server that belong to this job handle. The handle counts
// from 1 and is used as an index, so it must be valid here.
void stop_job_dependents(tBPP_SR_CB *cb) {
  UINT8 h = cb->handle;
  tBPP_CL_CB &cl = bpp_cb.jobs[h - 1].obj_cl;
  if (cl.obx_handle != 0) {
    cl.flags |= BPP_CF_STOP;
    bpp_cl_sm_event(&cl, BPP_SND_MSG_API_STOP);
  }
  memset(&cl, 0, sizeof(cl));
  cl.fd = -1;
  tBPP_SR_CB &sts = bpp_cb.sts[h - 1];
  if (sts.state != BPP_SR_NONE) {
    sts.flags |= BPP_SF_DISABLE;
    // Job servers use the low bits and status servers the high ones: handle 1 has bit 0 for its
    // job and bit 4 for its status server. The bit is set before the event, because bpp_sa_disable
    // clears it.
    bpp_cb.stop_mask |= static_cast<UINT8>(1u << (h + 3));
    bpp_sr_sm_event(&sts, BPP_PR_MSG_API_STOP);
  }
}

// The block whose request is being parsed: a request is reported to the application once,
// however many of its packets end after the envelope.
tBPP_SR_CB *g_parsing = nullptr;
void pr_report_once(UINT8 h, UINT8 ch, UINT8 e, void *d) {
  if (g_parsing) {
    if (g_parsing->req_reported) return;
    g_parsing->req_reported = 1;
    // Stored before the callback runs: an application that answers from inside it reaches
    // bpp_sa_get_rsp, which compares its answer with this operation.
    g_parsing->soap.soap_op = e;
  }
  if (bpp_cb.p_cback) bpp_cb.p_cback(h, ch, e, d);
}

// ---- Actions ---------------------------------------------------------------------------------
void bpp_sa_conn_auth(tBPP_SR_CB *cb, BT_HDR *p_msg);

void bpp_sa_connect(tBPP_SR_CB *cb, BT_HDR *p_msg) {
  auto *m = reinterpret_cast<tBPP_OBX_MSG *>(p_msg);
  // Must come before target_ok, which may set BPP_SF_NO_TGT for this connection.
  cb->flags = 0;
  bool ok = target_ok(cb, m->p_pkt);
  const UINT8 *a = cb->peer_addr;
  BPP_DEBUG("verify target = %d p_cb->channel = %d", ok, cb->chnl);
  BPP_DEBUG("snd_addr [%02x][%02x][%02x][%02x][%02x][%02x]", a[0], a[1], a[2], a[3], a[4], a[5]);
  if (!ok) {
    BPP_WARNING("bpp connect refused: target of channel %d", cb->chnl);
    bpp_ops().connect_rsp(m->obx_handle, RSP_UNAVAILABLE, nullptr);
    cb->state = BPP_SR_LISTEN;  // the refused session never became ours
    return;
  }
  BT_HDR *p = OBX_HdrInit(m->obx_handle, 255);
  UINT8 *t = nullptr;
  UINT16 len = 0;
  // A target sent by the peer is returned in the Who header, as OBEX asks of a directed
  // connection. If no buffer was available the connection is still accepted, without headers.
  if (p && m->p_pkt && OBX_ReadTargetHdr(m->p_pkt, &t, &len, 0)) OBX_AddWhoHdr(p, t, len);
  bpp_ops().connect_rsp(m->obx_handle, BPP_RSP_OK, p);
  bpp_sa_conn_auth(cb, p_msg);
}

// Completes an accepted connection. On a job channel it also brings up the status server, if it is
// not running, and resets the object client; then the application is told.
void bpp_sa_conn_auth(tBPP_SR_CB *cb, BT_HDR *p_msg) {
  auto *m = reinterpret_cast<tBPP_OBX_MSG *>(p_msg);
  UINT8 h = cb->handle;
  // The handle becomes an index below, so its range is checked first.
  if (cb->chnl == BPP_JOB_CHANNEL && h >= 1 && h <= BPP_MAX_JOBS) {
    tBPP_SR_CB &sts = bpp_cb.sts[h - 1];
    if (sts.state == BPP_SR_NONE) {
      setup_block(&sts, h, BPP_STATUS_CHANNEL);
      // A failure here does not end the job connection; only the status block is wiped again.
      if (start_server(&sts, &bpp_target[BPP_STATUS_CHANNEL - 1], FALSE, bpp_cb.sts_scn) != 0) {
        BPP_ERROR("bpp status server %d not started", h);
        memset(&sts, 0, sizeof(sts));
        sts.fd = -1;
      }
    }
    tBPP_CL_CB &cl = bpp_cb.jobs[h - 1].obj_cl;
    // Starts the client afresh for the new peer, with the callback, file functions and address it
    // needs to work on its own.
    memset(&cl, 0, sizeof(cl));
    cl.chnl = BPP_OBJECT_CHANNEL;
    cl.handle = h;
    cl.state = BPP_CL_IDLE;
    cl.fd = -1;
    cl.p_cback = bpp_cb.p_cback;
    cl.p_fs = &bpp_cb.fs;
    cl.p_app_id = &bpp_cb.app_id;
    memcpy(cl.peer_addr, cb->peer_addr, BD_ADDR_LEN);
    bpp_soap_cb_reset(&cl.soap);
  }
  BD_ADDR a;
  memcpy(a, m->param.conn.peer_addr, BD_ADDR_LEN);
  report(cb, BPP_PR_CON_EVT, a);
}

void bpp_sa_pswd_evt(tBPP_SR_CB *cb, BT_HDR *p_msg) {
  auto *m = reinterpret_cast<tBPP_OBX_MSG *>(p_msg);
  cb->flags = 0;
  if (!target_ok(cb, m->p_pkt)) {
    // A wrong target is answered without a password, and the application is not asked.
    bpp_ops().password(m->obx_handle, nullptr, 0, nullptr, 0);
    return;
  }
  // Lives on the stack, and the user id points into the packet, so the application has to copy
  // what it wants during the callback.
  tBPP_PR_AUTH_DATA d{};
  UINT8 *uid = nullptr, opt = 0;
  BOOLEAN chal = FALSE;
  if (m->p_pkt) OBX_ReadAuthParams(m->p_pkt, &uid, &d.userid_len, &chal, &opt);
  d.p_userid = uid;
  // Only the lowest bit is passed on: an option of 3 is reported as 1.
  d.option = opt & 1;
  report(cb, BPP_PR_AUTH_EVT, &d);
}

void bpp_sa_pswd_rsp(tBPP_SR_CB *cb, BT_HDR *p_msg) {
  auto *m = reinterpret_cast<tBPP_PR_PWD_MSG *>(p_msg);
  bpp_ops().password(cb->obx_handle, m->pwd, m->pwd_len, m->uid_len ? m->uid : nullptr, m->uid_len);
}

void bpp_sa_close(tBPP_SR_CB *cb, BT_HDR *) {
  // bpp_sa_stop sets BPP_SF_STOPPING after it has stopped the dependents, so they are not stopped
  // twice.
  if (cb->chnl == BPP_JOB_CHANNEL && !(cb->flags & BPP_SF_STOPPING)) stop_job_dependents(cb);
  // While a file call is outstanding its packet and file are still in use, so completion is held
  // back until the call returns.
  if (!(cb->flags & BPP_SF_CI)) bpp_sr_sm_event(cb, BPP_PR_MSG_CLOSE_CMPL);
}

void bpp_sa_disable(tBPP_SR_CB *cb, BT_HDR *) {
  if (cb->flags & BPP_SF_DISABLE) {
    UINT8 h = cb->handle;
    // Same layout as in stop_job_dependents: for handle 2 the job bit is 0x02 and the status bit
    // 0x20.
    UINT8 bit = static_cast<UINT8>(cb->chnl == BPP_JOB_CHANNEL ? 1u << (h - 1) : 1u << (h + 3));
    bpp_cb.stop_mask &= static_cast<UINT8>(~bit);
    // The channel numbers and the start count go only when no server is left to stop; after that
    // bpp_start_printer accepts a new start.
    if (bpp_cb.stop_mask == 0 && cb->chnl == BPP_JOB_CHANNEL) {
      bpp_cb.job_scn = bpp_cb.sts_scn = 0;
      bpp_cb.num_started = 0;
    }
    // The OBEX handle, the file functions and the packet are all taken from the block, so this and
    // the cleanup have to precede the wipe.
    bpp_ops().stop_server(cb->obx_handle);
    cleanup_op(cb);
    memset(cb, 0, sizeof(*cb));
    cb->fd = -1;
    return;
  }
  cleanup_op(cb);
}

void send_soap_rsp(tBPP_SR_CB *cb, UINT8 r, bool first);
void send_kept_rsp(tBPP_SR_CB *cb);

bool has_body(BT_HDR *p_pkt) {
  UINT8 *body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  return p_pkt != nullptr && OBX_ReadBodyHdr(p_pkt, &body, &len, &end) == 1 && len != 0;
}

void proc_soap_get(tBPP_SR_CB *cb, tBPP_OBX_MSG *m) {
  // Decides how a GET without request data is read: with an open GetEvent it asks for the next
  // event and is not a new request.
  bool status_open = cb->chnl == BPP_STATUS_CHANNEL && (cb->flags & BPP_SF_EVT_OPEN);
  if (cb->chnl == BPP_JOB_CHANNEL && (cb->flags & BPP_SF_NO_TGT)) {
    BPP_WARNING("bpp SOAP request on a job channel without target");
    bpp_ops().get_rsp(cb->obx_handle, BPP_RSP_BAD_REQUEST, nullptr);
    return;
  }
  if (status_open && !(cb->flags & (BPP_SF_REQ | BPP_SF_RSP)) && !has_body(m->p_pkt)) {
    // The sender's GET for the next event of an open GetEvent: answered with the event
    // given before it arrived, else held until the application gives one.
    if (cb->evt_rsp_waiting && cb->kept_up) {
      cb->evt_rsp_waiting = 0;
      send_kept_rsp(cb);
    } else {
      cb->evt_get_held = 1;
    }
    return;
  }
  // Only the first GET of a request needs the Type header; later GETs of a request or response in
  // progress pass without it.
  if (!(cb->flags & (BPP_SF_REQ | BPP_SF_RSP)) && !status_open && !bpp_type_is(m->p_pkt, BPP_SOAP_TYPE)) {
    BPP_WARNING("bpp GET refused: Type is not %s", BPP_SOAP_TYPE);
    bpp_ops().get_rsp(cb->obx_handle, BPP_RSP_BAD_REQUEST, nullptr);
    return;
  }
  // The response did not fit in one packet, so this GET fetches the next part of it.
  if (cb->flags & BPP_SF_RSP) {
    bpp_free_pkt(&cb->pkt);
    cb->pkt.p_pkt = OBX_HdrInit(cb->obx_handle, BPP_OBX_MTU);
    if (cb->pkt.p_pkt == nullptr) {
      cb->flags &= ~BPP_SF_RSP;
      bpp_ops().get_rsp(cb->obx_handle, BPP_RSP_INTERNAL_ERROR, nullptr);
      return;
    }
    UINT16 room = 0;
    cb->pkt.p_body = OBX_AddBodyStart(cb->pkt.p_pkt, &room);
    send_soap_rsp(cb, bpp_psb_send_more_soap(&cb->soap, reinterpret_cast<char *>(cb->pkt.p_body), room), false);
    return;
  }
  bool final = m->param.get.final != 0;
  if (!(cb->flags & BPP_SF_REQ)) {
    release_parser(cb);
    bpp_isp_init_state(&cb->isp, &cb->xml, &bpp_psp_tbls);
    cb->isp_up = true;
    // Reset for each new request, so that pr_report_once lets through one report.
    cb->req_reported = 0;
  }
  // Cleared before parsing, so an answer given inside the callback for the last packet goes out at
  // once, while one given during an earlier packet waits.
  if (final) cb->flags &= ~BPP_SF_REQ;
  else {
    if (!(cb->flags & BPP_SF_REQ)) BPP_DEBUG("bpp_proc_soap_get:: more SOAP request is coming");
    cb->flags |= BPP_SF_REQ;
  }
  UINT8 *body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  if (m->p_pkt == nullptr || OBX_ReadBodyHdr(m->p_pkt, &body, &len, &end) != 1) return;
  BT_HDR *p = m->p_pkt;
  // Takes the packet over from the message; it is freed below, after parsing.
  m->p_pkt = nullptr;
  bpp_int_trace_soap(reinterpret_cast<char *>(body), len);
  tXML_MUL_INPUT in{p, reinterpret_cast<char *>(body), reinterpret_cast<char *>(body) + len};
  cb->isp.final_pkt = final;
  cb->isp.more = !final;
  g_parsing = cb;
  UINT8 r = bpp_psp_parse(&cb->isp, &in, cb->handle, cb->chnl);
  g_parsing = nullptr;
  // Fixes the operation that bpp_sa_get_rsp will accept an answer for.
  if (r == BPP_RSP_OK || cb->req_reported) cb->soap.soap_op = cb->isp.op;
  GKI_freebuf(p);
  // The application answered while the request was still arriving. Example: it answers on the
  // first of two GETs, the answer is kept, and the second GET, being final, sends it here.
  if (r == BPP_RSP_OK && cb->rsp_waiting) {
    release_parser(cb);
    cb->rsp_waiting = 0;
    send_kept_rsp(cb);
    return;
  }
  if (r == BPP_RSP_CONTINUE) {
    bpp_ops().get_rsp(cb->obx_handle, BPP_RSP_CONTINUE, nullptr);
  } else if (r != BPP_RSP_OK) {
    release_parser(cb);
    cb->flags &= ~BPP_SF_REQ;
    bpp_ops().get_rsp(cb->obx_handle, BPP_RSP_BAD_REQUEST, nullptr);
  } else {
    // No response is sent here: it comes from the application through bpp_sa_get_rsp, perhaps
    // already during the callback.
    release_parser(cb);
  }
}

// Sends the response packet in work with the codec's answer R (0x20, 0x10 or 0x50); the
// text continues while the codec says so (a GetEvent answers Continue with a whole text).
void send_soap_rsp(tBPP_SR_CB *cb, UINT8 r, bool) {
  if (r != BPP_RSP_OK && r != BPP_RSP_CONTINUE) {
    bpp_free_pkt(&cb->pkt);
    cb->flags &= ~BPP_SF_RSP;
    bpp_release_kept(cb);
    bpp_ops().get_rsp(cb->obx_handle, BPP_RSP_INTERNAL_ERROR, nullptr);
    return;
  }
  bool done = !(cb->soap.flags & BPP_FL_CONTINUES);
  // The flag tells whether this is the last part of the body, so the receiver knows if it has to
  // ask for more.
  OBX_AddBodyEnd(cb->pkt.p_pkt, cb->pkt.p_body, cb->soap.pkt.len, done);
  if (done) {
    cb->flags &= ~BPP_SF_RSP;
    // An open GetEvent stays open: its last packet answers Continue too.
    if (cb->kept.op == BPP_OP_GET_EVENT) r = BPP_RSP_CONTINUE;
    // Released only after its operation has been read, and not before the last part, since the
    // codec may need it for further packets.
    bpp_release_kept(cb);
  } else {
    cb->flags |= BPP_SF_RSP;
  }
  BT_HDR *p = cb->pkt.p_pkt;
  // The packet goes with the response, so the pointer is cleared to keep a later bpp_free_pkt from
  // freeing it again.
  cb->pkt.p_pkt = nullptr;
  bpp_ops().get_rsp(cb->obx_handle, r, p);
}

// Builds and sends the first packet of the kept response.
void send_kept_rsp(tBPP_SR_CB *cb) {
  bpp_free_pkt(&cb->pkt);
  cb->pkt.p_pkt = OBX_HdrInit(cb->obx_handle, BPP_OBX_MTU);
  if (cb->pkt.p_pkt == nullptr) {
    bpp_release_kept(cb);
    bpp_ops().get_rsp(cb->obx_handle, BPP_RSP_INTERNAL_ERROR, nullptr);
    return;
  }
  const tBPP_GET_MSG &m = cb->kept;
  OBX_AddTypeHdr(cb->pkt.p_pkt, BPP_SOAP_TYPE);
  if (m.op == BPP_OP_CREATE_JOB || m.op == BPP_OP_CREATE_PRECISE_JOB) {
    // The job id is sent most significant byte first: 258 becomes 0, 0, 1, 2. The headers are
    // added before the body is started, as the body takes the remaining room.
    UINT8 v[4] = {static_cast<UINT8>(m.job_id >> 24), static_cast<UINT8>(m.job_id >> 16),
                  static_cast<UINT8>(m.job_id >> 8), static_cast<UINT8>(m.job_id)};
    tOBX_TRIPLET t{3, 4, v};
    OBX_AddAppParamHdr(cb->pkt.p_pkt, &t, 1);
  }
  if (m.op == BPP_OP_GET_EVENT) cb->flags |= BPP_SF_EVT_OPEN;
  UINT16 room = 0;
  cb->pkt.p_body = OBX_AddBodyStart(cb->pkt.p_pkt, &room);
  UINT8 r = bpp_psb_start_soap(&cb->soap, &cb->kept, reinterpret_cast<char *>(cb->pkt.p_body), room);
  if (cb->soap.flags & BPP_FL_HEAD) BPP_DEBUG("bpp_sa_get_rsp:: sts = %02x", r);
  bpp_int_trace_soap(reinterpret_cast<char *>(cb->pkt.p_body), cb->soap.pkt.len);
  send_soap_rsp(cb, r, true);
}

void bpp_sa_get_rsp(tBPP_SR_CB *cb, BT_HDR *p_msg) {
  auto *m = reinterpret_cast<tBPP_GET_MSG *>(p_msg);
  bpp_free_pkt(&cb->pkt);
  // An answer must match the request last decoded, and a second one is refused while the first
  // still waits for the end of the request.
  if (m->op != cb->soap.soap_op || m->op < BPP_OP_GET_PR_ATTRS || m->op > BPP_OP_GET_MARGINS || cb->rsp_waiting) {
    BPP_WARNING("bpp response %d does not answer request %d", m->op, cb->soap.soap_op);
    bpp_ops().get_rsp(cb->obx_handle, BPP_RSP_INTERNAL_ERROR, nullptr);
    return;
  }
  bpp_release_kept(cb);
  // The answer is kept because it may have to wait for a GET and may take several packets.
  bpp_keep_msg(&cb->kept, m);
  cb->kept_up = true;
  // An answer given before the request's last GET arrived waits for it: the sender's
  // GET in flight is answered Continue first.
  if (cb->flags & BPP_SF_REQ) {
    cb->rsp_waiting = 1;
    return;
  }
  // A further event of an open GetEvent goes out on the sender's next GET, never unasked.
  if (cb->chnl == BPP_STATUS_CHANNEL && (cb->flags & BPP_SF_EVT_OPEN) && !cb->evt_get_held) {
    cb->evt_rsp_waiting = 1;
    return;
  }
  // The held GET is used up by this answer; a further event needs a new one.
  cb->evt_get_held = 0;
  send_kept_rsp(cb);
}

// ---- Push --------------------------------------------------------------------------------------
UINT16 utf16_hdr_len(BT_HDR *p_pkt, UINT8 id) {
  UINT8 *p = nullptr;
  UINT16 len = 0;
  if (!OBX_ReadByteStrHdr(p_pkt, id, &p, &len, 0)) return 0;
  // The header length is in bytes, two for each unit, and one unit is added for the terminator: 10
  // bytes give 6. 0 is kept for a missing header.
  return static_cast<UINT16>(len / 2 + 1);
}

void store_body(tBPP_SR_CB *cb);

void proc_put_req(tBPP_SR_CB *cb, tBPP_OBX_MSG *m) {
  // The packet stays in the block, because its body can be written only after the application has
  // named a file and the file is open.
  bpp_free_pkt(&cb->pkt);
  cb->pkt.p_pkt = m->p_pkt;
  m->p_pkt = nullptr;
  // An open file means that the push is under way, so later packets are stored without asking the
  // application again.
  if (cb->fd >= 0) {
    store_body(cb);
    return;
  }
  BT_HDR *p = cb->pkt.p_pkt;
  UINT8 *type = nullptr;
  UINT16 type_len = 0;
  bool has_type = p && OBX_ReadTypeHdr(p, &type, &type_len);
  UINT16 name_sz = p ? utf16_hdr_len(p, OBX_HI_NAME) : 0, descr_sz = p ? utf16_hdr_len(p, OBX_HI_DESCRIPTION) : 0;
  if (!has_type && name_sz == 0 && descr_sz == 0) {
    BPP_WARNING("bpp push without Type, Name and Description");
    bpp_free_pkt(&cb->pkt);
    bpp_ops().put_rsp(cb->obx_handle, BPP_RSP_BAD_REQUEST, nullptr);
    return;
  }
  // UTF-8 takes up to three bytes for each UTF-16 unit.
  UINT16 tsz = has_type ? static_cast<UINT16>(type_len + 1) : 0;
  // Example: a Type of 10 bytes takes 11, a Name of 5 units takes 3 * 6 = 18, no Description takes
  // 0, and with the 3 spare bytes the total is 32.
  UINT32 total = tsz + 3u * name_sz + 3u * descr_sz + 3;
  // The limit keeps the total within the 16-bit size that GKI_getbuf is given here.
  char *buf = total < 0x8000 ? static_cast<char *>(GKI_getbuf(static_cast<UINT16>(total))) : nullptr;
  if (buf == nullptr) {
    bpp_free_pkt(&cb->pkt);
    bpp_ops().put_rsp(cb->obx_handle, BPP_RSP_INTERNAL_ERROR, nullptr);
    return;
  }
  memset(buf, 0, total);
  tBPP_PUSH_DATA d{};
  d.p_buf = buf;
  char *w = buf;
  if (has_type) {
    memcpy(w, type, type_len);
    w[type_len] = 0;
    d.p_type = w;
    w += tsz;
  }
  if (name_sz) {
    d.p_name = w;
    OBX_ReadUtf8NameHdr(p, reinterpret_cast<UINT8 *>(w), static_cast<UINT16>(3 * name_sz));
    d.name_len = static_cast<UINT16>(strlen(w));
    w += 3 * name_sz + 1;
  }
  if (descr_sz) {
    d.p_descr = w;
    OBX_ReadUtf8DescrHdr(p, reinterpret_cast<UINT8 *>(w), static_cast<UINT16>(3 * descr_sz));
    d.descr_len = static_cast<UINT16>(strlen(w));
  }
  // The job id decides between a document for a job and a plain push.
  bool has_id = bpp_read_job_id(p, &d.job_id);
  report(cb, has_id ? BPP_PR_JOB_DOC_EVT : BPP_PR_PUSH_EVT, &d);
  // All strings in the report lie in this buffer, so they end with the callback.
  GKI_freebuf(buf);
}

void bpp_sa_put_rsp(tBPP_SR_CB *cb, BT_HDR *p_msg) {
  auto *m = reinterpret_cast<tBPP_PUT_RSP_MSG *>(p_msg);
  if (cb->pkt.p_pkt == nullptr || cb->fd >= 0 || (cb->flags & BPP_SF_CI)) return;  // no push waits for it
  // Codes above 0x26 are refusals and are passed on as given. An accepting code without a file
  // name becomes an internal error, as there is nowhere to store the document.
  if (m->rsp_code > 0x26 || m->name[0] == 0) {
    bpp_ops().put_rsp(cb->obx_handle, m->rsp_code > 0x26 ? m->rsp_code : BPP_RSP_INTERNAL_ERROR, nullptr);
    cleanup_op(cb);
    return;
  }
  cb->put_rsp = m->rsp_code;
  // Marks the file call as outstanding: a second answer is then ignored and an abort is put off
  // until the call returns.
  cb->flags |= BPP_SF_CI;
  if (cb->p_name) GKI_freebuf(cb->p_name);
  size_t n = strnlen(m->name, BPP_MAX_NAME);
  // If no buffer is available the name stays null and the open still goes ahead; the copy only
  // serves the abort report.
  cb->p_name = static_cast<char *>(GKI_getbuf(static_cast<UINT16>(n + 1)));
  if (cb->p_name) {
    memcpy(cb->p_name, m->name, n);
    cb->p_name[n] = 0;
  }
  cb->p_fs->p_open(m->name, FS_O_WRITE_NEW, 0,
                   static_cast<UINT16>(BPP_PR_MSG_CI_OPEN | bpp_ci_event_id(cb->handle, cb->chnl)), app_id(cb));
}

// Writes the Body of the PUT packet in work, or answers it.
void store_body(tBPP_SR_CB *cb) {
  UINT8 *body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  UINT8 found = cb->pkt.p_pkt ? OBX_ReadBodyHdr(cb->pkt.p_pkt, &body, &len, &end) : 0;
  if (found > 1) {
    BPP_WARNING("bpp PUT with both Body and End-of-Body");
    bpp_ops().put_rsp(cb->obx_handle, RSP_FORBIDDEN, nullptr);
    cleanup_op(cb);
    return;
  }
  // Remembered in the flags, because the write is finished later in bpp_sa_ci_write, which has to
  // know whether to complete the document.
  if (found == 1 && end) cb->flags |= BPP_SF_LAST;
  if (found == 1 && len > 0) {
    cb->flags |= BPP_SF_CI;
    // The data is written straight from the packet, so cb->pkt must stay allocated until
    // bpp_sa_ci_write.
    cb->p_fs->p_write(cb->fd, body, len,
                      static_cast<UINT16>(BPP_PR_MSG_CI_WRITE | bpp_ci_event_id(cb->handle, cb->chnl)), app_id(cb));
    return;
  }
  bpp_free_pkt(&cb->pkt);
  // The last packet may bring no data; the document is then complete without another write.
  if (cb->flags & BPP_SF_LAST) {
    cb->flags &= ~BPP_SF_LAST;
    bpp_close_fd(&cb->fd, cb->p_fs, app_id(cb));
    bpp_ops().put_rsp(cb->obx_handle, BPP_RSP_OK, nullptr);
    report(cb, BPP_PR_DOC_CMPL_EVT, nullptr);
    cleanup_op(cb);
    return;
  }
  bpp_ops().put_rsp(cb->obx_handle, BPP_RSP_CONTINUE, nullptr);
}

void bpp_sa_ci_open(tBPP_SR_CB *cb, BT_HDR *p_msg) {
  auto *m = reinterpret_cast<tBPP_FS_MSG *>(p_msg);
  bool ok = m->rsp.status == FS_OK && static_cast<int>(m->rsp.fd) >= 0;
  // Stored before the abort test, so that cleanup_op can close a file that was opened while the
  // abort came in.
  cb->fd = ok ? static_cast<int>(m->rsp.fd) : -1;
  if (!ok) {
    BPP_ERROR("Can not open the file.");
    bpp_ops().put_rsp(cb->obx_handle, BPP_RSP_INTERNAL_ERROR, nullptr);
    cleanup_op(cb);
    return;
  }
  if (cb->flags & BPP_SF_ABORT) {
    cleanup_op(cb);
    return;
  }
  store_body(cb);
}

void bpp_sa_ci_write(tBPP_SR_CB *cb, BT_HDR *p_msg) {
  auto *m = reinterpret_cast<tBPP_FS_MSG *>(p_msg);
  if (cb->flags & BPP_SF_ABORT) {
    cleanup_op(cb);
    return;
  }
  // The write has returned, so nothing refers to the packet's body any more.
  bpp_free_pkt(&cb->pkt);
  if (m->rsp.status != FS_OK) {
    // A failed store is not a completed document: the sender hears it and the application
    // removes the partial file.
    UINT8 st = static_cast<UINT8>(m->rsp.status);
    BPP_WARNING("bpp push: write failed, status %d", st);
    bpp_close_fd(&cb->fd, cb->p_fs, app_id(cb));
    bpp_ops().put_rsp(cb->obx_handle, st == FS_ENOSPACE ? RSP_FULL : BPP_RSP_INTERNAL_ERROR, nullptr);
    report(cb, BPP_PR_DOC_FAIL_EVT, &st);
    cleanup_op(cb);
    return;
  }
  // Asks the sender for the next packet; the file stays open for it.
  if (!(cb->flags & BPP_SF_LAST)) {
    bpp_ops().put_rsp(cb->obx_handle, BPP_RSP_CONTINUE, nullptr);
    return;
  }
  cb->flags &= ~BPP_SF_LAST;
  // Closed before the completion is reported, so the application can open the finished document
  // from its callback.
  bpp_close_fd(&cb->fd, cb->p_fs, app_id(cb));
  bpp_ops().put_rsp(cb->obx_handle, BPP_RSP_OK, nullptr);
  report(cb, BPP_PR_DOC_CMPL_EVT, nullptr);
  cleanup_op(cb);
}

void bpp_sa_obx_evt(tBPP_SR_CB *cb, BT_HDR *p_msg) {
  auto *m = reinterpret_cast<tBPP_OBX_MSG *>(p_msg);
  switch (m->obx_event) {
    case OBX_DISCONNECT_REQ_EVT:
      bpp_ops().disconnect_rsp(cb->obx_handle, BPP_RSP_OK, nullptr);
      cleanup_op(cb);
      break;
    case OBX_PUT_REQ_EVT: proc_put_req(cb, m); break;
    case OBX_GET_REQ_EVT: proc_soap_get(cb, m); break;
    case OBX_ABORT_REQ_EVT: {
      UINT8 ev = BPP_PR_ABORT_EVT;
      if (cb->chnl == BPP_STATUS_CHANNEL) {
        // Chosen before the flag is cleared: an abort ends an open GetEvent, which the application
        // hears as its own event.
        if (cb->flags & BPP_SF_EVT_OPEN) ev = BPP_PR_GET_EVENT_END_EVT;
        cb->flags &= ~BPP_SF_EVT_OPEN;
        cb->evt_get_held = cb->evt_rsp_waiting = 0;
      } else if (cb->flags & BPP_SF_CI) {
        // Packet and file are in use by the file call. bpp_sa_ci_open or bpp_sa_ci_write sees the
        // flag and lets cleanup_op answer.
        cb->flags |= BPP_SF_ABORT;  // answered when the call-out returns
        break;
      } else {
        bpp_close_fd(&cb->fd, cb->p_fs, app_id(cb));
      }
      bpp_free_pkt(&cb->pkt);
      cb->flags &= ~(BPP_SF_REQ | BPP_SF_RSP | BPP_SF_LAST);
      bpp_release_kept(cb);
      bpp_ops().abort_rsp(cb->obx_handle, BPP_RSP_OK, nullptr);
      // The name is freed only after this report, which passes its address.
      report(cb, ev, &cb->p_name);
      if (cb->p_name) GKI_freebuf(cb->p_name);
      cb->p_name = nullptr;
      break;
    }
    case OBX_TIMEOUT_EVT: report(cb, BPP_PR_TIMEOUT_EVT, nullptr); break;
    default: break;
  }
}

void bpp_sa_stop(tBPP_SR_CB *cb, BT_HDR *) {
  if (cb->chnl == BPP_JOB_CHANNEL && !(cb->flags & BPP_SF_STOPPING)) stop_job_dependents(cb);
  // Lets bpp_sa_close skip the dependents and bpp_sa_close_compl skip a second close report.
  cb->flags |= BPP_SF_STOPPING;
  bpp_ops().disconnect_rsp(cb->obx_handle, BPP_RSP_OK, nullptr);
  report(cb, BPP_PR_CLOSE_EVT, nullptr);
}

void bpp_sa_close_compl(tBPP_SR_CB *cb, BT_HDR *) {
  bpp_free_pkt(&cb->pkt);
  if (cb->p_name) GKI_freebuf(cb->p_name);
  cb->p_name = nullptr;
  bpp_close_fd(&cb->fd, cb->p_fs, app_id(cb));
  release_parser(cb);
  bpp_release_kept(cb);
  bpp_soap_cb_reset(&cb->soap);
  if (cb->flags & BPP_SF_STOPPING) {
    cb->flags &= ~BPP_SF_STOPPING;
    // The application already had its close event from bpp_sa_stop; only a server that is to be
    // disabled goes on.
    if (!(cb->flags & BPP_SF_DISABLE)) return;
  } else {
    report(cb, BPP_PR_CLOSE_EVT, nullptr);
    if (!(cb->flags & BPP_SF_DISABLE)) {
      cb->flags = 0;
      return;
    }
  }
  // With the session gone, the stop event is raised again to take the server itself down.
  bpp_sr_sm_event(cb, BPP_PR_MSG_API_STOP);
}

// Completes a close that had to wait for a file call: the file goes first, then the common end of
// the session runs.
void bpp_sa_ci_compl(tBPP_SR_CB *cb, BT_HDR *p_msg) {
  bpp_close_fd(&cb->fd, cb->p_fs, app_id(cb));
  bpp_sa_close_compl(cb, p_msg);
}
}  // namespace

// The position in the table is the action number, so both tables must keep the same order. The
// status table has null where an action belongs to pushes or authentication.
const tBPP_SR_ACTION bpp_sr_job_act_tbl[15] = {
    bpp_sa_connect, bpp_sa_pswd_evt, bpp_sa_close, bpp_sa_disable, bpp_sa_obx_evt, bpp_sa_stop, bpp_sa_conn_auth,
    bpp_sa_pswd_rsp, bpp_sa_ci_open, nullptr, bpp_sa_ci_write, bpp_sa_get_rsp, bpp_sa_put_rsp, bpp_sa_close_compl,
    bpp_sa_ci_compl};
const tBPP_SR_ACTION bpp_sr_stat_act_tbl[15] = {
    bpp_sa_connect, bpp_sa_pswd_evt, bpp_sa_close, bpp_sa_disable, bpp_sa_obx_evt, bpp_sa_stop, nullptr, nullptr,
    nullptr, nullptr, nullptr, bpp_sa_get_rsp, nullptr, bpp_sa_close_compl, bpp_sa_ci_compl};

// ---- Printer start and stop ------------------------------------------------------------------
void bpp_start_printer(const tBPP_PR_START *p) {
  // A second start changes nothing and sends no event.
  if (bpp_cb.num_started) {
    BPP_ERROR("Printer is already started: %d", bpp_cb.num_started);
    return;
  }
  // Filled before any block is set up, since setup_block copies the callback and points at the
  // file functions and the application id.
  bpp_cb.fs = p->fs;
  bpp_cb.p_cback = p->p_cback;
  bpp_cb.job_scn = p->job_scn;
  bpp_cb.sts_scn = p->sts_scn;
  bpp_cb.app_id = p->app_id;
  bpp_psp_set_cback(pr_report_once);  // decoded requests go to the printer's callback
  UINT8 n = p->num_jobs > BPP_MAX_JOBS ? BPP_MAX_JOBS : p->num_jobs;
  UINT8 count = 0;
  // The device manager admits incoming channels only for a registered service.
  bpp_ops().set_security(FALSE, "", bpp_sec_service[0], 0, p->job_scn);
  bpp_ops().set_security(FALSE, "", bpp_sec_service[1], 0, p->sts_scn);
  // Clears all blocks, also those beyond the requested number, and marks their files as closed.
  for (UINT8 i = 0; i < BPP_MAX_JOBS; i++) {
    memset(&bpp_cb.jobs[i], 0, sizeof(bpp_cb.jobs[i]));
    bpp_cb.jobs[i].srv.fd = bpp_cb.jobs[i].obj_cl.fd = -1;
  }
  for (UINT8 i = 0; i < n; i++) {
    tBPP_SR_CB &srv = bpp_cb.jobs[i].srv;
    setup_block(&srv, static_cast<UINT8>(i + 1), BPP_JOB_CHANNEL);
    // The job server checks the Target itself (a connect without one is accepted).
    if (start_server(&srv, nullptr, p->authenticate, p->job_scn) != 0) {
      memset(&srv, 0, sizeof(srv));
      srv.fd = -1;
      // Stops at the first failure, so the started handles are 1 to count without a gap;
      // bpp_stop_printer relies on this when it uses the count as an index limit.
      break;
    }
    bpp_cb.started[count++] = static_cast<UINT8>(i + 1);
  }
  bpp_cb.num_started = count;
  tBPP_PR_START_DATA d{bpp_cb.started, count};
  // Sent even if no server could be started; the count is then 0.
  if (bpp_cb.p_cback) bpp_cb.p_cback(1, BPP_JOB_CHANNEL, BPP_PR_START_EVT, &d);
}

void bpp_stop_printer() {
  bpp_cb.stop_mask = 0;
  // The mask is completed before the first server is stopped, three servers giving 0x07. Otherwise
  // bpp_sa_disable could find it empty too early and reset the shared values.
  for (UINT8 i = 0; i < bpp_cb.num_started; i++) {
    bpp_cb.stop_mask |= static_cast<UINT8>(1u << i);
    bpp_cb.jobs[i].srv.flags |= BPP_SF_DISABLE;
  }
  // The count is copied first, because bpp_sa_disable can set num_started to 0 while this loop
  // runs.
  for (UINT8 i = 0, n = bpp_cb.num_started; i < n; i++) bpp_sr_sm_event(&bpp_cb.jobs[i].srv, BPP_PR_MSG_API_STOP);
}
