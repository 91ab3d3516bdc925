// The client channels' actions: the sender's job and status clients (search, connect,
// authentication, SOAP requests and responses, the document push, abort, close).
#include <cstring>

#include "bpp_chan.h"
#include "gki.h"

namespace {
// Size of the block taken for a service search; the same figure is passed to SDP_InitDiscoveryDb,
// so the two cannot drift apart.
constexpr UINT16 BPP_SDP_DB_SIZE = 600;
// Statuses of a file answer. FS_EOF still carries data: it marks the block that ends the document.
constexpr UINT8 FS_OK = 0, FS_EOF = 4;
constexpr int FS_O_RDONLY = 0;

// Event data is mostly a local of the caller, so a callback that needs it later has to copy it.
void report(tBPP_CL_CB *cb, UINT8 event, void *p_data) {
  if (cb->p_cback) cb->p_cback(cb->handle, cb->chnl, event, p_data);
}
// Passes the address of its own parameter, so the status byte is gone once the callback returns.
void report_status(tBPP_CL_CB *cb, UINT8 event, UINT8 status) { report(cb, event, &status); }
// The printer's referenced-object client whose search is under way.
tBPP_CL_CB *g_obj_sdp = nullptr;
UINT8 app_id(const tBPP_CL_CB *cb) { return cb->p_app_id ? *cb->p_app_id : 0; }



// Can be called repeatedly: isp_up tells whether a parser exists, and p_rsp is cleared after it is
// freed.
void release_parser(tBPP_CL_CB *cb) {
  if (cb->isp_up) {
    bpp_isp_release(&cb->isp);
    if (cb->isp.p_rsp) GKI_freebuf(cb->isp.p_rsp);
    cb->isp.p_rsp = nullptr;
  }
  cb->isp_up = false;
}

// Closes the file, clears the operation and frees what it held.
void op_reset(tBPP_CL_CB *cb) {
  // The descriptor and every buffer go, and all flags with them, a pending abort or stop included.
  // State, OBEX handle and callback stay, so the connection can carry the next operation.
  bpp_close_fd(&cb->fd, cb->p_fs, app_id(cb));
  cb->b_op = 0;
  cb->flags = 0;
  release_parser(cb);
  bpp_soap_cb_reset(&cb->soap);
  bpp_release_kept(cb);
  bpp_free_pkt(&cb->pkt);
  if (cb->p_get) GKI_freebuf(cb->p_get);
  cb->p_get = nullptr;
  if (cb->p_db) GKI_freebuf(cb->p_db);
  cb->p_db = nullptr;
  if (cb->p_obj_name) GKI_freebuf(cb->p_obj_name);
  cb->p_obj_name = nullptr;
}

// The object server and the status client depend on the job client. Each gets its stop flag before
// the stop event, so the flag is already visible to whatever the event runs.
void stop_job_dependents() {
  tBPP_SR_CB &srv = bpp_snd_cb.obj_srv;
  if (srv.state != BPP_SR_NONE) {
    srv.flags |= BPP_SF_DISABLE;
    bpp_sr_sm_event(&srv, BPP_PR_MSG_API_STOP);
  }
  tBPP_CL_CB &sts = bpp_snd_cb.sts;
  if (sts.state != BPP_CL_FREE) {
    sts.flags |= BPP_CF_STOP;
    bpp_cl_sm_event(&sts, BPP_SND_MSG_API_STOP);
  }
}

// Sends the request built by bpp_ca_get. The pointer is cleared before the packet is handed over,
// so a later op_reset cannot free a packet that now belongs to the OBEX layer.
void send_waiting_get(tBPP_CL_CB *cb) {
  cb->flags &= ~BPP_CF_WAIT_GET;
  BT_HDR *p = cb->p_get;
  cb->p_get = nullptr;
  if (p) bpp_ops().get_req(cb->obx_handle, cb->get_final, p);
}

// Reads the next block of the document into a fresh PUT packet.
void read_next(tBPP_CL_CB *cb) {
  bpp_free_pkt(&cb->pkt);
  cb->pkt.p_pkt = OBX_HdrInit(cb->obx_handle, BPP_OBX_MTU);
  if (cb->pkt.p_pkt == nullptr) {
    op_reset(cb);
    report_status(cb, BPP_SND_DOC_CMPL_EVT, BPP_NO_RESOURCES);
    return;
  }
  cb->pkt.p_body = OBX_AddBodyStart(cb->pkt.p_pkt, &cb->pkt.room);
  cb->flags |= BPP_CF_CI;
  // The file system fills the packet's body in place, so the packet must stay allocated until the
  // answer arrives. The event value carries handle and channel, which lead the answer back to this
  // client.
  cb->p_fs->p_read(cb->fd, cb->pkt.p_body, cb->pkt.room,
                   static_cast<UINT16>(BPP_SND_MSG_CI_READ | bpp_ci_event_id(cb->handle, cb->chnl)), app_id(cb));
}

// Ends an abort in one of two ways. If a SOAP request was waiting for the push to stop, only the
// push is cleared and the request goes out; otherwise the application is told and the whole
// operation is reset.
void abort_done(tBPP_CL_CB *cb) {
  cb->flags &= ~BPP_CF_ABORT;
  if (cb->flags & BPP_CF_WAIT_GET) {
    // The push is over; the SOAP request that waited for its abort goes now.
    bpp_close_fd(&cb->fd, cb->p_fs, app_id(cb));
    cb->b_op = 0;
    cb->flags &= ~(BPP_CF_REQ | BPP_CF_CI);
    bpp_free_pkt(&cb->pkt);
    send_waiting_get(cb);
  } else {
    char **pp = &cb->p_obj_name;
    // The report comes before op_reset because the object channel's data points at p_obj_name,
    // which the reset frees. The job channel passes null.
    report(cb, BPP_SND_ABORT_EVT, cb->chnl == BPP_JOB_CHANNEL ? nullptr : pp);
    op_reset(cb);
  }
}

// Drives the push: each Continue answer starts the next file read, whose answer sends the next
// PUT. Any other code ends the document.
void proc_put_rsp(tBPP_CL_CB *cb, tBPP_OBX_MSG *m) {
  if (cb->b_op != BPP_OP_PUSH) return;
  // The request is answered, so a deferred abort can go out once the read answer is in.
  cb->flags &= ~BPP_CF_REQ;
  if (cb->flags & BPP_CF_ABORT) {
    bpp_cl_sm_event(cb, BPP_SND_MSG_SND_ABORT);
    return;
  }
  // bpp_ca_ci_read looks at this after a failed read, to learn whether the printer is still
  // waiting for more of the document.
  cb->last_put_rsp = m->rsp_code;
  if (m->rsp_code == BPP_RSP_CONTINUE) {
    read_next(cb);
    return;
  }
  op_reset(cb);
  // Maps the response code to the application's status. For example, 0x4F becomes
  // BPP_UNSUPPORTED_MEDIA, while a code not listed here becomes BPP_FAIL.
  UINT8 st = m->rsp_code == BPP_RSP_OK ? BPP_SUCCESS
             : m->rsp_code == BPP_RSP_BAD_REQUEST ? BPP_BAD_REQUEST
             : m->rsp_code == 0x4F ? BPP_UNSUPPORTED_MEDIA : BPP_FAIL;
  // A failure is reported at once. Success is reported here only when obj_srv_runs is clear, that
  // is, when no referenced objects are being served to the printer.
  if (st != BPP_SUCCESS || !bpp_snd_cb.obj_srv_runs) report_status(cb, BPP_SND_DOC_CMPL_EVT, st);
}

// Handles both halves of a SOAP exchange. While BPP_CF_SENDING is set, a Continue asks for the
// next piece of our request; after that, responses carry the printer's answer, which is parsed
// packet by packet.
void proc_soap_get_rsp(tBPP_CL_CB *cb, tBPP_OBX_MSG *m) {
  if (cb->flags & BPP_CF_SENDING) {
    if (m->rsp_code != BPP_RSP_CONTINUE) {
      BPP_DEBUG("Unexpected GetRsp() rsp code = %d", m->rsp_code);
      return;
    }
    bpp_free_pkt(&cb->pkt);
    cb->pkt.p_pkt = OBX_HdrInit(cb->obx_handle, BPP_OBX_MTU);
    if (cb->pkt.p_pkt == nullptr) {
      op_reset(cb);
      report_status(cb, BPP_SND_FAIL_EVT, BPP_FAIL);
      return;
    }
    UINT16 room = 0;
    cb->pkt.p_body = OBX_AddBodyStart(cb->pkt.p_pkt, &room);
    // Continues the message where the previous packet ran out of room, reading the arguments held
    // in cb->kept.
    tBPP_STATUS s = bpp_ssb_send_more_soap(&cb->soap, reinterpret_cast<char *>(cb->pkt.p_body), room);
    if (s != BPP_SUCCESS && s != BPP_CONTINUE) {
      op_reset(cb);
      report_status(cb, BPP_SND_FAIL_EVT, s);
      return;
    }
    bool done = bpp_ssb_add_body_end(&cb->soap) != 0;
    OBX_AddBodyEnd(cb->pkt.p_pkt, cb->pkt.p_body, cb->soap.pkt.len, done);
    // The request is complete, so the arguments kept for building it can go. From here on,
    // responses are read as the printer's answer.
    if (done || !(cb->soap.flags & BPP_FL_CONTINUES)) {
      cb->flags &= ~BPP_CF_SENDING;
      bpp_release_kept(cb);
    }
    BT_HDR *p = cb->pkt.p_pkt;
    cb->pkt.p_pkt = nullptr;
    bpp_ops().get_req(cb->obx_handle, done, p);
    return;
  }
  // With BPP_CF_REQ clear, this is the first packet of an answer, so a fresh parser is set up. A
  // Continue sets the flag, and later packets then feed the same parser. A one-packet OK answer
  // leaves the flag clear, and the parser is released below.
  if (!(cb->flags & BPP_CF_REQ)) {
    if (m->rsp_code == BPP_RSP_CONTINUE) cb->flags |= BPP_CF_REQ;
    release_parser(cb);
    bpp_isp_init_state(&cb->isp, &cb->xml, &bpp_ssp_tbls);
    cb->isp_up = true;
  } else if (m->rsp_code == BPP_RSP_OK) {
    cb->flags &= ~BPP_CF_REQ;
  }
  UINT8 res = BPP_RSP_CONTINUE;
  UINT8 *body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  if (m->p_pkt && OBX_ReadBodyHdr(m->p_pkt, &body, &len, &end) == 1 && cb->isp_up) {
    BT_HDR *p = m->p_pkt;
    // The packet is taken out of the message and freed here after parsing; body points into it, so
    // it cannot be freed earlier.
    m->p_pkt = nullptr;
    bpp_int_trace_soap(reinterpret_cast<char *>(body), len);
    tXML_MUL_INPUT in{p, reinterpret_cast<char *>(body), reinterpret_cast<char *>(body) + len};
    // The parser learns from the response code, not from the body header, whether more packets
    // follow.
    cb->isp.more = m->rsp_code == BPP_RSP_CONTINUE;
    cb->isp.final_pkt = !cb->isp.more;
    res = bpp_ssp_parse(&cb->isp, &in, cb->handle, cb->chnl);
    GKI_freebuf(p);
  }
  // A body the parser rejects ends the exchange even if the printer said Continue, so no further
  // GET is sent.
  bool over = m->rsp_code != BPP_RSP_CONTINUE || res == BPP_RSP_BAD_REQUEST;
  if (over) {
    release_parser(cb);
    cb->flags &= ~BPP_CF_REQ;
    // A refusal without a response body would leave the application waiting.
    if (m->rsp_code != BPP_RSP_OK && m->rsp_code != BPP_RSP_CONTINUE)
      report_status(cb, BPP_SND_FAIL_EVT, m->rsp_code == BPP_RSP_BAD_REQUEST ? BPP_BAD_REQUEST : BPP_FAIL);
  }
  // Each event of a GetEvent exchange comes as a Continue answer to a GET of its own.
  if (m->rsp_code == BPP_RSP_CONTINUE && !over) bpp_ops().get_req(cb->obx_handle, TRUE, nullptr);
  // The operation stays marked as GetEvent across the Continue answers, since each of them can
  // bring another event, and is cleared by the first other code.
  if (cb->soap.soap_op == BPP_OP_GET_EVENT && m->rsp_code != BPP_RSP_CONTINUE) cb->soap.soap_op = 0;
}

// ---- The printer's fetch of a referenced object -------------------------------------------
constexpr UINT8 BPP_RSP_REF_NO_FILE = 8;  // nothing could be sent: no packet or no local file
constexpr int FS_O_WRITE_NEW = 0x1101;

// Sends the first GET with its headers, or a bare one (null packet) to continue. BPP_CF_REQ holds
// back an abort and refuses a second fetch until the response is in.
void send_obj_get(tBPP_CL_CB *cb, BT_HDR *p) {
  cb->flags |= BPP_CF_REQ;
  bpp_ops().get_req(cb->obx_handle, TRUE, p);
}

// After a response: the next GET while the sender says Continue, else the fetch's end.
void obj_last_check(tBPP_CL_CB *cb) {
  // Copied first, because the packet is released before the code is acted on.
  const UINT8 code = cb->pkt.rsp_code;
  bpp_free_pkt(&cb->pkt);
  if (code == BPP_RSP_CONTINUE) {
    send_obj_get(cb, nullptr);
    return;
  }
  // The reset precedes the report: obj_get refuses a new fetch while p_obj_name is set.
  op_reset(cb);
  report_status(cb, BPP_PR_REF_OBJ_CMPL_EVT, code);
}

// Takes one response of a fetch. A body is written to the local file, and the next GET waits for
// the write answer, so no more than one block is in hand at a time.
void obj_get_rsp(tBPP_CL_CB *cb, tBPP_OBX_MSG *m) {
  cb->flags &= ~BPP_CF_REQ;
  bpp_free_pkt(&cb->pkt);
  // The packet moves into the control block because the write call-out is given a pointer into it;
  // it is freed by obj_last_check once the write is answered.
  cb->pkt.p_pkt = m->p_pkt;
  m->p_pkt = nullptr;
  cb->pkt.rsp_code = m->rsp_code;
  UINT8 *body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  const UINT8 found = cb->pkt.p_pkt ? OBX_ReadBodyHdr(cb->pkt.p_pkt, &body, &len, &end) : 0;
  if (found > 1) {
    // Body and End-of-Body in one packet: not a response to take.
    bpp_free_pkt(&cb->pkt);
    // Only after Continue is the sender still in the middle of the object, so only then is there
    // an operation to abort.
    if (m->rsp_code == BPP_RSP_CONTINUE) bpp_ops().abort_req(cb->obx_handle, nullptr);
    op_reset(cb);
    report_status(cb, BPP_PR_REF_OBJ_CMPL_EVT, BPP_RSP_INTERNAL_ERROR);
    return;
  }
  // An empty body, or a size-only request with no file open, has nothing to write and goes
  // straight to the check for the end.
  if (found == 1 && len > 0 && cb->fd >= 0) {
    cb->flags |= BPP_CF_CI;
    cb->p_fs->p_write(cb->fd, body, len,
                      static_cast<UINT16>(BPP_SND_MSG_CI_WRITE | bpp_ci_event_id(cb->handle, cb->chnl)), app_id(cb));
    return;
  }
  obj_last_check(cb);
}

void obj_get(tBPP_CL_CB *cb, tBPP_REF_GET_MSG *m) {
  if (cb->p_obj_name != nullptr || (cb->flags & (BPP_CF_REQ | BPP_CF_CI))) {
    report_status(cb, BPP_PR_REF_OBJ_CMPL_EVT, BPP_RSP_REF_NO_FILE);  // one fetch at a time
    return;
  }
  bpp_free_pkt(&cb->pkt);
  // Forces a terminator at the end of both arrays, so that strlen and the name header stay within
  // them.
  m->local[BPP_MAX_NAME] = m->obj_id[BPP_MAX_NAME] = '\0';
  const size_t n = strlen(m->local);
  cb->pkt.p_pkt = OBX_HdrInit(cb->obx_handle, BPP_OBX_MTU);
  // The copy is made even for an empty name (one byte, the terminator), because a non-null
  // p_obj_name is what marks a fetch as running. Without it, the response would be ignored in
  // bpp_ca_obx_evt.
  cb->p_obj_name = static_cast<char *>(GKI_getbuf(static_cast<UINT16>(n + 1)));
  // An empty local name is acceptable only with a count of 0, which asks for the size and writes
  // no file.
  if (cb->pkt.p_pkt == nullptr || cb->p_obj_name == nullptr || (m->count != 0 && n == 0)) {
    op_reset(cb);
    report_status(cb, BPP_PR_REF_OBJ_CMPL_EVT, BPP_RSP_REF_NO_FILE);
    return;
  }
  memcpy(cb->p_obj_name, m->local, n + 1);
  OBX_AddTypeHdr(cb->pkt.p_pkt, BPP_REF_OBJ_TYPE);
  OBX_AddUtf8NameHdr(cb->pkt.p_pkt, m->obj_id);
  const UINT32 vals[3] = {m->offset, m->count, 0};
  UINT8 v[3][4];
  tOBX_TRIPLET t[3];
  // Each value is laid out most significant byte first: an offset of 0x00012345 becomes 00 01 23
  // 45. The tags are 1 for the offset, 2 for the count and 4 for the size; the last is sent only
  // if size_wanted is set.
  for (int i = 0; i < 3; i++) {
    for (int k = 0; k < 4; k++) v[i][k] = static_cast<UINT8>(vals[i] >> (24 - 8 * k));
    t[i] = tOBX_TRIPLET{static_cast<UINT8>(i == 2 ? 4 : i + 1), 4, v[i]};
  }
  OBX_AddAppParamHdr(cb->pkt.p_pkt, t, static_cast<UINT8>(m->size_wanted ? 3 : 2));
  if (m->count == 0) {  // the size only: no local file
    BT_HDR *p = cb->pkt.p_pkt;
    cb->pkt.p_pkt = nullptr;
    send_obj_get(cb, p);
    return;
  }
  cb->b_op = 0;
  // The GET stays in cb->pkt until the file is open; bpp_ca_ci_open sends it. The flag is set
  // before the call-out so that an abort or close arriving meanwhile waits for the answer.
  cb->flags |= BPP_CF_CI;
  cb->p_fs->p_open(cb->p_obj_name, FS_O_WRITE_NEW, 0,
                   static_cast<UINT16>(BPP_SND_MSG_CI_OPEN | bpp_ci_event_id(cb->handle, cb->chnl)), app_id(cb));
}
}  // namespace

// ---- Starts ------------------------------------------------------------------------------------
void bpp_job_clt_start(tBPP_CL_CB *cb, BT_HDR *p_msg) {
  auto *m = reinterpret_cast<tBPP_SND_START_MSG *>(p_msg);
  // The refusal goes to the callback of the sender already running, as the new one has not been
  // stored yet.
  if (cb->state != BPP_CL_FREE) {
    report_status(cb, BPP_SND_START_EVT, BPP_FAIL);
    return;
  }
  if (m->start.service != 0) return;
  // Stored in the shared sender block rather than in the client, because the client keeps pointers
  // to it and the status client later uses the same values.
  bpp_snd_cb.fs = m->start.fs;
  bpp_snd_cb.p_cback = m->start.p_cback;
  bpp_snd_cb.app_id = m->start.app_id;
  bpp_ssp_set_cback(bpp_snd_cb.p_cback);  // decoded responses go to the sender's callback
  memset(cb, 0, sizeof(*cb));
  cb->state = BPP_CL_IDLE;
  // The memset left 0, which is a valid descriptor, so "no file" has to be set explicitly.
  cb->fd = -1;
  cb->chnl = BPP_JOB_CHANNEL;
  cb->handle = BPP_SENDER_HANDLE;
  cb->sec_mask = m->start.sec_mask;
  cb->p_fs = &bpp_snd_cb.fs;
  cb->p_cback = bpp_snd_cb.p_cback;
  cb->p_app_id = &bpp_snd_cb.app_id;
  memcpy(cb->peer_addr, m->start.bd_addr, BD_ADDR_LEN);
  bpp_soap_cb_reset(&cb->soap);
  // Without a channel number the service search runs first. With one, a search result is made up
  // instead: scn 5 reaches bpp_ca_start_client just as if the search had found channel 5. Both
  // messages live on the stack and are good only during the call.
  if (m->start.scn == 0) {
    tBPP_SND_START_MSG s{};
    s.hdr.event = BPP_SND_MSG_API_START;
    s.svc_type = 0;
    bpp_cl_sm_execute(cb, BPP_SND_MSG_API_START, reinterpret_cast<BT_HDR *>(&s));
  } else {
    cb->svc_type = 0;
    tBPP_SDP_MSG r{};
    r.hdr.event = BPP_SND_MSG_SDP_RESULT;
    r.scn = m->start.scn;
    bpp_cl_sm_execute(cb, BPP_SND_MSG_SDP_RESULT, reinterpret_cast<BT_HDR *>(&r));
  }
}

void bpp_sts_clt_start(tBPP_CL_CB *cb, BT_HDR *) {
  // The status client borrows the job client's peer address and the shared callbacks, so it can
  // start only while the job client is in use.
  if (bpp_snd_cb.job.state == BPP_CL_FREE || cb->state != BPP_CL_FREE) return;
  memset(cb, 0, sizeof(*cb));
  cb->state = BPP_CL_IDLE;
  cb->fd = -1;
  cb->chnl = BPP_STATUS_CHANNEL;
  cb->handle = BPP_SENDER_HANDLE;
  cb->p_fs = &bpp_snd_cb.fs;
  cb->p_cback = bpp_snd_cb.p_cback;
  cb->p_app_id = &bpp_snd_cb.app_id;
  memcpy(cb->peer_addr, bpp_snd_cb.job.peer_addr, BD_ADDR_LEN);
  bpp_soap_cb_reset(&cb->soap);
  tBPP_SND_START_MSG s{};
  s.hdr.event = BPP_SND_MSG_API_START;
  // Selects the Printing Status entry, 0x1123, in the search's UUID table.
  s.svc_type = 1;
  bpp_cl_sm_execute(cb, BPP_SND_MSG_API_START, reinterpret_cast<BT_HDR *>(&s));
}

// ---- Search ------------------------------------------------------------------------------------
namespace {
void bpp_ca_init_sdp(tBPP_CL_CB *cb, BT_HDR *p_msg) {
  auto *m = reinterpret_cast<tBPP_SND_START_MSG *>(p_msg);
  cb->fd = -1;
  // Service class UUIDs indexed by svc_type: 0 is Direct Printing, 1 Printing Status, 2 the
  // referenced objects. The check below keeps the index within the four entries.
  static const UINT16 uuids[4] = {0x1118, 0x1123, 0x1120, 0x1119};
  if (m->svc_type > 3) return;
  cb->svc_type = m->svc_type;
  bool ok = false;
  cb->p_db = static_cast<tSDP_DISCOVERY_DB *>(GKI_getbuf(BPP_SDP_DB_SIZE));
  if (cb->p_db) {
    memset(cb->p_db, 0, BPP_SDP_DB_SIZE);
    tSDP_UUID u{};
    u.len = 2;
    // The Printing Status channel is published in the Direct Printing record's additional
    // protocol lists: that record is the one to find.
    u.uu.uuid16 = m->svc_type == 1 ? 0x1118 : uuids[m->svc_type];
    // Attributes to fetch. 0x0004 holds the protocol list and 0x000D the additional lists;
    // bpp_pr_sdp_cback4 takes the RFCOMM channel from one or the other.
    static const UINT16 attrs[5] = {0x0001, 0x0004, 0x000D, 0x0100, 0x0003};
    if (SDP_InitDiscoveryDb(cb->p_db, BPP_SDP_DB_SIZE, 1, &u, 5, attrs)) {
      // The search callback receives only a status, so this value tells it which client the result
      // is for. It is set before the search starts and cleared again if the search cannot start.
      bpp_snd_cb.sdp_uuid = uuids[m->svc_type];
      if (cb->chnl == BPP_OBJECT_CHANNEL) g_obj_sdp = cb;
      ok = bpp_ops().sdp_search(cb->peer_addr, cb->p_db, bpp_pr_sdp_cback4);
      if (!ok) bpp_snd_cb.sdp_uuid = 0;
    }
  }
  if (ok) return;
  if (cb->chnl == BPP_OBJECT_CHANNEL) {
    // The object channel's failure data is three bytes with the status first, unlike the single
    // byte of the start event.
    UINT8 d[3] = {BPP_NO_SERVICE, 0, 0};
    report(cb, BPP_PR_REF_OBJ_SDP_FAIL_EVT, d);
  } else {
    report_status(cb, BPP_SND_START_EVT, BPP_NO_SERVICE);
  }
  bpp_cl_sm_event(cb, BPP_SND_MSG_CLOSE_CMPL);
}
}  // namespace

// Finds the client by the UUID noted when the search began, extracts the RFCOMM channel from the
// records, and posts the outcome as a message for the state machine instead of acting on it here.
void bpp_pr_sdp_cback4(UINT16 status) {
  tBPP_CL_CB *cb = nullptr;
  UINT16 uuid = bpp_snd_cb.sdp_uuid;
  if (uuid == 0x1118 || uuid == 0x1122) cb = &bpp_snd_cb.job;
  else if (uuid == 0x1123) cb = &bpp_snd_cb.sts;
  else if (uuid == 0x1120) cb = g_obj_sdp;
  else BPP_DEBUG("SDP cback in unknown channel");
  // Both markers are cleared before any check, so a repeated callback finds no client and returns.
  if (uuid == 0x1120) g_obj_sdp = nullptr;
  bpp_snd_cb.sdp_uuid = 0;
  if (cb == nullptr || cb->p_db == nullptr) {
    BPP_ERROR("bad handle or DB: handle = %d", cb ? cb->handle : 0);
    return;
  }
  auto *m = static_cast<tBPP_SDP_MSG *>(bpp_msg_new(sizeof(tBPP_SDP_MSG), BPP_SND_MSG_SDP_RESULT, cb->chnl, cb->handle));
  if (m == nullptr) {
    BPP_ERROR("no GKI buffer for event");
    return;
  }
  m->status = status;
  if (status == 0 || status == 0xFFF4) {
    // For Printing Status the record is looked up as 0x1118 and the channel read from its
    // additional protocol lists. For the other classes the record's own protocol list is used.
    const UINT16 cls = uuid == 0x1123 ? 0x1118 : uuid;
    // Stops at the first record that yields a channel. If none does, scn stays 0, which
    // bpp_ca_start_client turns into BPP_NO_SERVICE.
    for (tSDP_DISC_REC *r = SDP_FindServiceInDb(cb->p_db, cls, nullptr); r && m->scn == 0;
         r = SDP_FindServiceInDb(cb->p_db, cls, r)) {
      tSDP_PROTOCOL_ELEM e{};
      bool found = uuid == 0x1123 ? SDP_FindAddProtoListsElemInRec(r, UUID_PROTOCOL_RFCOMM, &e)
                                  : SDP_FindProtocolListElemInRec(r, UUID_PROTOCOL_RFCOMM, &e);
      if (found && e.num_params >= 1) m->scn = static_cast<UINT8>(e.params[0]);
    }
  }
  GKI_freebuf(cb->p_db);
  cb->p_db = nullptr;
  GOEP_SendMsg(m);
}

// ---- Actions -----------------------------------------------------------------------------------
namespace {
// Opens the OBEX connection to the channel found by the search or given by the application.
void bpp_ca_start_client(tBPP_CL_CB *cb, BT_HDR *p_msg) {
  auto *m = reinterpret_cast<tBPP_SDP_MSG *>(p_msg);
  // Cleared first because bpp_ca_stop_client uses 0 to mean that there is no connection to take
  // down.
  cb->obx_handle = 0;
  UINT8 st = BPP_SUCCESS;
  if (m->scn == 0) {
    st = BPP_NO_SERVICE;
  } else if (BT_HDR *p = OBX_HdrInit(0, 255)) {
    // Channels count from 1 and the tables from 0, so the job channel uses entry 0. Security is
    // registered before the connect request so that it covers this connection.
    bpp_ops().set_security(TRUE, "", bpp_sec_service[cb->chnl - 1], cb->sec_mask, m->scn);
    OBX_AddTargetHdr(p, bpp_target[cb->chnl - 1].uuid, 16);
    if (bpp_ops().connect_req(cb->peer_addr, m->scn, BPP_OBX_MTU, bpp_obx_cl_cback, &cb->obx_handle, p) != 0) st = BPP_FAIL;
  } else {
    st = BPP_FAIL;
  }
  // Success here means only that the connect request was accepted; BPP_SND_CON_EVT follows when
  // the printer answers.
  if (cb->chnl == BPP_JOB_CHANNEL) report_status(cb, BPP_SND_START_EVT, st);
  if (cb->chnl == BPP_OBJECT_CHANNEL && st != BPP_SUCCESS) {
    UINT8 d[3] = {st, 0, 0};
    report(cb, BPP_PR_REF_OBJ_SDP_FAIL_EVT, d);
  }
  if (st != BPP_SUCCESS) bpp_cl_sm_event(cb, BPP_SND_MSG_API_STOP);
}

void bpp_ca_stop_client(tBPP_CL_CB *cb, BT_HDR *) {
  // No connection exists, so no disconnect event will come; the close is completed directly.
  if (cb->obx_handle == 0) {
    bpp_cl_sm_event(cb, BPP_SND_MSG_CLOSE_CMPL);
    return;
  }
  if (cb->chnl == BPP_JOB_CHANNEL) stop_job_dependents();
  cb->flags |= BPP_CF_STOP;
  bpp_ops().disconnect_req(cb->obx_handle, nullptr);
}

void bpp_ca_send_authrsp(tBPP_CL_CB *cb, BT_HDR *p_msg) {
  auto *m = reinterpret_cast<tBPP_AUTH_MSG *>(p_msg);
  // An empty user id is passed as null, not as a pointer to an empty array.
  if (bpp_ops().auth_response(cb->obx_handle, m->pwd, m->pwd_len, m->uid_len ? m->uid : nullptr, m->uid_len, FALSE) != 0) {
    report_status(cb, BPP_SND_FAIL_EVT, BPP_FAIL);
    bpp_cl_sm_event(cb, BPP_SND_MSG_API_STOP);
  }
}

void bpp_ca_obx_conn_rsp(tBPP_CL_CB *cb, BT_HDR *p_msg) {
  auto *m = reinterpret_cast<tBPP_OBX_MSG *>(p_msg);
  if (m->rsp_code == BPP_RSP_OK) {
    BD_ADDR a;
    memcpy(a, m->param.conn.peer_addr, BD_ADDR_LEN);
    report(cb, BPP_SND_CON_EVT, a);
  } else {
    bpp_cl_sm_event(cb, BPP_SND_MSG_API_STOP);
  }
}

void bpp_ca_obx_password(tBPP_CL_CB *cb, BT_HDR *p_msg) {
  auto *m = reinterpret_cast<tBPP_OBX_MSG *>(p_msg);
  tBPP_SND_AUTH_DATA d{};
  UINT8 *realm = nullptr, opt = 0;
  // The realm is not copied, so its pointer is good only during the callback. Without a packet it
  // stays null with length 0.
  if (m->p_pkt) OBX_ReadChallenge(m->p_pkt, &d.realm_charset, &realm, &d.realm_len, &opt);
  d.p_realm = realm;
  // Bit 0 of the options asks for a user id: options 1 gives 1, options 2 gives 0.
  d.userid_wanted = opt & 1;
  report(cb, BPP_SND_AUTH_EVT, &d);
}

void bpp_ca_close(tBPP_CL_CB *cb, BT_HDR *) {
  if (cb->chnl == BPP_JOB_CHANNEL) stop_job_dependents();
  // A read call-out may still be filling cb->pkt, and finishing now would free that buffer under
  // it.
  if (cb->flags & BPP_CF_CI) return;  // the file answer completes the close
  bpp_cl_sm_event(cb, BPP_SND_MSG_CLOSE_CMPL);
}

// Aborts a push or a fetch. With a request or file call-out outstanding it only leaves a mark for
// the answer's handler; with no file open it finishes locally; otherwise it closes the file and
// sends an OBEX abort, and abort_done runs on the response.
void bpp_ca_abort(tBPP_CL_CB *cb, BT_HDR *) {
  if (cb->flags & (BPP_CF_REQ | BPP_CF_CI)) {
    cb->flags |= BPP_CF_ABORT;
    return;
  }
  if (cb->b_op != BPP_OP_PUSH && cb->p_obj_name == nullptr) return;
  if (cb->fd < 0) {
    abort_done(cb);
    return;
  }
  bpp_close_fd(&cb->fd, cb->p_fs, app_id(cb));
  cb->flags |= BPP_CF_ABORT;
  bpp_ops().abort_req(cb->obx_handle, nullptr);
}

void bpp_ca_send_abort(tBPP_CL_CB *cb, BT_HDR *) {
  // The deferred abort goes out only when neither a response nor a file answer is outstanding.
  if (cb->flags & (BPP_CF_REQ | BPP_CF_CI)) return;
  bpp_close_fd(&cb->fd, cb->p_fs, app_id(cb));
  bpp_ops().abort_req(cb->obx_handle, nullptr);
}

void bpp_ca_get(tBPP_CL_CB *cb, BT_HDR *p_msg) {
  if (cb->flags & BPP_CF_ABORT) return;
  if (cb->chnl == BPP_OBJECT_CHANNEL) {
    obj_get(cb, reinterpret_cast<tBPP_REF_GET_MSG *>(p_msg));
    return;
  }
  auto *m = reinterpret_cast<tBPP_GET_MSG *>(p_msg);
  // A push keeps its own packet (a read call-out may be filling it); the request has its own.
  if (cb->p_get) GKI_freebuf(cb->p_get);
  cb->p_get = nullptr;
  tBPP_STATUS st = BPP_FAIL;
  if (m->op >= BPP_OP_GET_PR_ATTRS && m->op <= BPP_OP_GET_MARGINS) {
    cb->p_get = OBX_HdrInit(cb->obx_handle, BPP_OBX_MTU);
    if (cb->p_get) {
      bpp_release_kept(cb);
      // The arguments outlive this message because a long SOAP request is built over several
      // packets, the later ones in proc_soap_get_rsp.
      bpp_keep_msg(&cb->kept, m);
      cb->kept_up = true;
      OBX_AddTypeHdr(cb->p_get, BPP_SOAP_TYPE);
      UINT16 room = 0;
      UINT8 *body = OBX_AddBodyStart(cb->p_get, &room);
      cb->flags |= BPP_CF_SENDING;
      st = bpp_ssb_start_soap(&cb->soap, &cb->kept, reinterpret_cast<char *>(body), room);
      if (cb->soap.flags & BPP_FL_HEAD) BPP_DEBUG("bpp_ca_proc_soap_get:: sts = %02x", st);
      if (st == BPP_SUCCESS || st == BPP_CONTINUE) {
        bool done = bpp_ssb_add_body_end(&cb->soap) != 0;
        OBX_AddBodyEnd(cb->p_get, body, cb->soap.pkt.len, done);
        // Remembered beside the packet, since the request may be sent only after a push has been
        // aborted.
        cb->get_final = done;
        if (done || !(cb->soap.flags & BPP_FL_CONTINUES)) cb->flags &= ~BPP_CF_SENDING;
        BPP_DEBUG("bpp_ca_proc_soap_get:: after body_end sts = %02x", st);
      }
    }
  }
  if (st == BPP_SUCCESS || st == BPP_CONTINUE) {
    // A running push has to be stopped first. The finished request waits in p_get, and abort_done
    // sends it.
    if (cb->b_op == BPP_OP_PUSH) {
      BPP_DEBUG("p_cb->b_op = %02x", cb->b_op);
      cb->flags |= BPP_CF_WAIT_GET;
      bpp_ca_abort(cb, p_msg);
    } else {
      send_waiting_get(cb);
    }
    return;
  }
  // Undoes only what this request set up. A full op_reset would also close the file and drop the
  // packet of a push in progress.
  if (cb->p_get) GKI_freebuf(cb->p_get);
  cb->p_get = nullptr;
  cb->flags &= ~BPP_CF_SENDING;
  bpp_release_kept(cb);
  bpp_soap_cb_reset(&cb->soap);
  report_status(cb, BPP_SND_FAIL_EVT, st);
}

void bpp_ca_put(tBPP_CL_CB *cb, BT_HDR *p_msg) {
  auto *m = reinterpret_cast<tBPP_PUT_MSG *>(p_msg);
  // The printer may ask for referenced objects while it handles the document, so their channel is
  // requested before the push, unless it is already running or starting.
  if (m->ref_obj && !bpp_snd_cb.obj_srv_runs && bpp_snd_cb.obj_srv.state == BPP_SR_NONE) bpp_request_object_chnl();
  bpp_free_pkt(&cb->pkt);
  UINT8 st = BPP_SUCCESS;
  cb->pkt.p_pkt = OBX_HdrInit(cb->obx_handle, BPP_OBX_MTU);
  if (cb->pkt.p_pkt == nullptr) st = BPP_NO_RESOURCES;
  else if (m->p_mime == nullptr || m->p_mime[0] == 0) st = BPP_BAD_PARAM;
  else if (m->p_name == nullptr || m->p_name[0] == 0) st = BPP_NO_FILENAME;
  if (st == BPP_SUCCESS) {
    cb->flags |= BPP_CF_REQ;
    OBX_AddTypeHdr(cb->pkt.p_pkt, m->p_mime);
    // Job id 0 means none and adds no parameter. Otherwise tag 3 carries it most significant byte
    // first: 0x0102 becomes 00 00 01 02.
    if (m->job_id != 0) {
      UINT8 v[4] = {static_cast<UINT8>(m->job_id >> 24), static_cast<UINT8>(m->job_id >> 16),
                    static_cast<UINT8>(m->job_id >> 8), static_cast<UINT8>(m->job_id)};
      tOBX_TRIPLET t{3, 4, v};
      OBX_AddAppParamHdr(cb->pkt.p_pkt, &t, 1);
    }
    // The printer sees only the last path component, "a.txt" for "/docs/a.txt", while the open
    // below uses the whole path.
    const char *name = strrchr(m->p_name, '/');
    OBX_AddUtf8NameHdr(cb->pkt.p_pkt, name ? name + 1 : m->p_name);
    cb->flags |= BPP_CF_CI;
    cb->b_op = BPP_OP_PUSH;
    // The flags and b_op are in place before the call-out, since the answer's handler depends on
    // them. The PUT, holding its headers, waits in cb->pkt for the first block.
    cb->p_fs->p_open(m->p_name, FS_O_RDONLY, 0,
                     static_cast<UINT16>(BPP_SND_MSG_CI_OPEN | bpp_ci_event_id(cb->handle, cb->chnl)), app_id(cb));
    return;
  }
  bpp_free_pkt(&cb->pkt);
  cb->flags &= ~BPP_CF_REQ;
  report_status(cb, BPP_SND_FAIL_EVT, st);
}

void bpp_ca_ci_open(tBPP_CL_CB *cb, BT_HDR *p_msg) {
  auto *m = reinterpret_cast<tBPP_FS_MSG *>(p_msg);
  cb->flags &= ~BPP_CF_CI;
  bool ok = m->rsp.status == FS_OK && static_cast<int>(m->rsp.fd) >= 0;
  // The descriptor is stored before the abort check, so that a file opened after the user gave up
  // is still closed by abort_done.
  cb->fd = ok ? static_cast<int>(m->rsp.fd) : -1;
  cb->file_size = m->rsp.file_size;
  if (cb->flags & BPP_CF_ABORT) {
    abort_done(cb);
    return;
  }
  if (cb->chnl == BPP_OBJECT_CHANNEL) {
    if (!ok || cb->pkt.p_pkt == nullptr) {
      op_reset(cb);
      report_status(cb, BPP_PR_REF_OBJ_CMPL_EVT, BPP_RSP_REF_NO_FILE);
      return;
    }
    send_obj_get(cb, cb->pkt.p_pkt);
    // The packet now belongs to the OBEX layer; the pointer is dropped so that it is not freed
    // here as well.
    cb->pkt.p_pkt = nullptr;
    return;
  }
  if (!ok) {
    op_reset(cb);
    report_status(cb, BPP_SND_DOC_CMPL_EVT, BPP_FAIL);
    return;
  }
  if (cb->b_op != BPP_OP_PUSH || cb->pkt.p_pkt == nullptr) return;
  cb->pkt.p_body = OBX_AddBodyStart(cb->pkt.p_pkt, &cb->pkt.room);
  cb->flags |= BPP_CF_CI | BPP_CF_REQ;
  cb->p_fs->p_read(cb->fd, cb->pkt.p_body, cb->pkt.room,
                   static_cast<UINT16>(BPP_SND_MSG_CI_READ | bpp_ci_event_id(cb->handle, cb->chnl)), app_id(cb));
}

void bpp_ca_ci_read(tBPP_CL_CB *cb, BT_HDR *p_msg) {
  auto *m = reinterpret_cast<tBPP_FS_MSG *>(p_msg);
  cb->flags &= ~BPP_CF_CI;
  // An answer that arrives after the push has ended has no packet to complete.
  if (cb->b_op != BPP_OP_PUSH) return;
  if (cb->flags & BPP_CF_ABORT) {
    bpp_cl_sm_event(cb, BPP_SND_MSG_SND_ABORT);
    return;
  }
  if (m->rsp.status == FS_OK || m->rsp.status == FS_EOF) {
    // The length is capped at the room offered: 1200 bytes reported against a room of 1000 count
    // as 1000.
    UINT16 n = m->rsp.bytes_read > cb->pkt.room ? cb->pkt.room : m->rsp.bytes_read;
    // End of file makes this the final PUT; until then each block is sent as one of several.
    bool last = m->rsp.status == FS_EOF;
    OBX_AddBodyEnd(cb->pkt.p_pkt, cb->pkt.p_body, n, last);
    cb->flags |= BPP_CF_REQ;
    BT_HDR *p = cb->pkt.p_pkt;
    cb->pkt.p_pkt = nullptr;
    bpp_ops().put_req(cb->obx_handle, last, p);
    // The first figure is the size of this block, not a running total, so the application has to
    // add the blocks up itself.
    tBPP_PROGRESS pr{n, cb->file_size};
    report(cb, BPP_SND_PROGRESS_EVT, &pr);
    return;
  }
  // Continue means that the printer holds part of the document and expects more, so it must be
  // told. Before any Continue there is nothing to abort.
  if (cb->last_put_rsp == BPP_RSP_CONTINUE) bpp_ops().abort_req(cb->obx_handle, nullptr);
  op_reset(cb);
  report_status(cb, BPP_SND_DOC_CMPL_EVT, BPP_NO_RESOURCES);
}

void bpp_ca_ci_write(tBPP_CL_CB *cb, BT_HDR *) {
  cb->flags &= ~BPP_CF_CI;
  // The written block's packet can now be released; obj_last_check does that and then asks for the
  // next block or ends the fetch.
  if (cb->chnl == BPP_OBJECT_CHANNEL && cb->p_obj_name != nullptr) obj_last_check(cb);
}

void bpp_ca_free_mem(tBPP_CL_CB *, BT_HDR *p_msg) {
  if (reinterpret_cast<tBPP_FREE_MSG *>(p_msg)->flag) bpp_free_attr_resp_buffer(bpp_ssp_store());
}

void bpp_ca_obx_evt(tBPP_CL_CB *cb, BT_HDR *p_msg) {
  auto *m = reinterpret_cast<tBPP_OBX_MSG *>(p_msg);
  switch (m->obx_event) {
    case OBX_PUT_RSP_EVT: proc_put_rsp(cb, m); break;
    case OBX_GET_RSP_EVT:
      if (cb->chnl != BPP_OBJECT_CHANNEL) proc_soap_get_rsp(cb, m);
      else if (cb->p_obj_name != nullptr) obj_get_rsp(cb, m);
      break;
    case OBX_ABORT_RSP_EVT:
      // The abort response settles whatever was outstanding, so both waits end before abort_done
      // runs.
      cb->flags &= ~(BPP_CF_REQ | BPP_CF_CI);
      abort_done(cb);
      break;
    case OBX_TIMEOUT_EVT: report(cb, BPP_SND_TIMEOUT_EVT, nullptr); break;
    default: break;
  }
}

void bpp_ca_close_compl(tBPP_CL_CB *cb, BT_HDR *) {
  cb->obx_handle = 0;
  report(cb, BPP_SND_CLOSE_EVT, nullptr);
  // The reset must precede the memset, which would otherwise wipe the pointers to buffers still to
  // be freed. The object channel skips the memset and keeps its callback and file-system pointers.
  op_reset(cb);
  if (cb->chnl != BPP_OBJECT_CHANNEL) {
    memset(cb, 0, sizeof(*cb));
    bpp_soap_cb_reset(&cb->soap);
  }
  // Repeated after the memset, which would leave descriptor 0 looking like an open file.
  cb->fd = -1;
}

// Finishes a close that bpp_ca_close put off because a file call-out was outstanding.
void bpp_ca_ci_compl(tBPP_CL_CB *cb, BT_HDR *) {
  bpp_close_fd(&cb->fd, cb->p_fs, app_id(cb));
  cb->flags &= ~BPP_CF_CI;
  bpp_cl_sm_event(cb, BPP_SND_MSG_CLOSE_CMPL);
}
}  // namespace

// An entry's position is its action number, so the order has to agree with the numbering used by
// the state tables; a new action needs its place in both.
const tBPP_CL_ACTION bpp_cl_act_tbl[BPP_CL_NUM_ACTIONS] = {
    bpp_ca_init_sdp, bpp_ca_start_client, bpp_ca_stop_client, bpp_ca_send_authrsp, bpp_ca_obx_conn_rsp,
    bpp_ca_obx_password, bpp_ca_close, bpp_ca_abort, bpp_ca_send_abort, bpp_ca_get, bpp_ca_ci_write, bpp_ca_put,
    bpp_ca_ci_read, bpp_ca_free_mem, bpp_ca_ci_open, bpp_ca_obx_evt, bpp_ca_close_compl, bpp_ca_ci_compl};
