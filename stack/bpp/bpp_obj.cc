// The sender's referenced-object server (channel 3): started by a push that asks for it, it
// answers the printer's GET requests of type "x-obex/referencedobject" from the files the
// application names, and goes when the printer closes the channel.
#include <cstring>

#include "bpp_chan.h"
#include "btm_link_api.h"
#include "gki.h"

namespace {
// Status values of the application's file answers, as compared in obj_ci_open and obj_ci_read.
constexpr UINT8 FS_OK = 0, FS_NO_PERMISSION = 2, FS_EOF = 4;
constexpr UINT8 RSP_UNAUTHORIZED = 0x41, RSP_FORBIDDEN = 0x43, RSP_NOT_FOUND = 0x44, RSP_UNAVAILABLE = 0x53;
constexpr UINT16 kRefObjects = 0x1120;
constexpr UINT16 kNameMax = 200;
constexpr UINT8 kTagOffset = 1, kTagCount = 2, kTagSize = 4;
constexpr char kServiceName[] = "BPP REF OBJ SRV";
// A printer that wants the object's size asked for it once: every later answer carries it.
constexpr UINT32 kUnknownSize = 0xFFFFFFFF;

tBPP_SR_CB &srv() { return bpp_snd_cb.obj_srv; }
UINT8 app_id(const tBPP_SR_CB *cb) { return cb->p_app_id ? *cb->p_app_id : 0; }
void report(tBPP_SR_CB *cb, UINT8 event, void *p_data) {
  if (cb->p_cback) cb->p_cback(cb->handle, BPP_OBJECT_CHANNEL, event, p_data);
}
// Uses the sender's callback directly, not the server block's, and gives the event a pointer to a
// local status: the application has to read it during the call.
void report_start(UINT8 status) {
  if (bpp_snd_cb.p_cback) bpp_snd_cb.p_cback(1, BPP_OBJECT_CHANNEL, BPP_SND_START_EVT, &status);
}
// Codes handle and channel into the event number handed to the file functions, so that rewrite_ci
// can route their answer back to this server.
UINT16 ci_event(tBPP_SR_CB *cb, UINT16 kind) {
  return static_cast<UINT16>(kind | bpp_ci_event_id(cb->handle, BPP_OBJECT_CHANNEL));
}

// Operation end: packet, file and name go; an abort waiting is answered now.
void end_op(tBPP_SR_CB *cb) {
  bpp_free_pkt(&cb->pkt);
  bpp_close_fd(&cb->fd, cb->p_fs, app_id(cb));
  // The abort is answered only after the file is closed. The event still gets the name, so the
  // name is freed further down.
  if (cb->flags & BPP_SF_ABORT) {
    bpp_ops().abort_rsp(cb->obx_handle, BPP_RSP_OK, nullptr);
    report(cb, BPP_SND_ABORT_EVT, &cb->p_name);
  }
  // The disable and stopping marks outlive the operation because obj_close_compl reads them after
  // calling this.
  cb->flags &= BPP_SF_DISABLE | BPP_SF_STOPPING;
  cb->offset = cb->count = 0;
  if (cb->p_name) GKI_freebuf(cb->p_name);
  cb->p_name = nullptr;
}

// Answers the GET in work with CODE and what the packet holds; 0x10 keeps the object going.
void get_obj_rsp(tBPP_SR_CB *cb, UINT8 code, UINT16 bytes) {
  if ((code == BPP_RSP_CONTINUE || code == BPP_RSP_OK) && cb->pkt.p_pkt != nullptr) {
    cb->pkt.len = static_cast<UINT16>(cb->pkt.len + bytes);
    if (code == BPP_RSP_CONTINUE) {
      if (bytes < cb->pkt.room) BPP_WARNING("bpp_get_obj_rsp: Requested (0x%04x), Read In (0x%04x)", cb->pkt.room, bytes);
      // Marks the object as under way: the printer's next GET then reads more data instead of
      // being parsed as a new request.
      cb->flags |= BPP_SF_RSP;
    } else {
      cb->flags &= ~BPP_SF_RSP;
    }
    OBX_AddBodyEnd(cb->pkt.p_pkt, cb->pkt.p_body, bytes, code == BPP_RSP_OK);
    BPP_DEBUG("bpp_get_obj_rsp: end: offset [%d], done [%d]", cb->pkt.len, code == BPP_RSP_OK);
    if (bytes) {
      // Counts from the requested offset, so with offset 1000 a first part of 500 bytes is
      // reported as 1500 of the file size.
      cb->bytes_sent += bytes;
      tBPP_PROGRESS pr{cb->bytes_sent, cb->file_size};
      report(cb, BPP_SND_PROGRESS_EVT, &pr);
    }
    BT_HDR *p = cb->pkt.p_pkt;
    // The response call takes the packet over. Clearing the pointer first keeps end_op from
    // freeing it again.
    cb->pkt.p_pkt = nullptr;
    bpp_ops().get_rsp(cb->obx_handle, code, p);
    if (code == BPP_RSP_OK) end_op(cb);
    return;
  }
  // Any other code, or a missing packet, ends the operation: the response goes out and the file
  // and name are released.
  cb->flags &= ~BPP_SF_RSP;
  BT_HDR *p = cb->pkt.p_pkt;
  cb->pkt.p_pkt = nullptr;
  bpp_ops().get_rsp(cb->obx_handle, code, p);
  end_op(cb);
}

// The next part of the object (data continue) or the open of its file (a path).
void proc_get_obj(tBPP_SR_CB *cb, const char *p_path) {
  bpp_free_pkt(&cb->pkt);
  cb->pkt.p_pkt = OBX_HdrInit(cb->obx_handle, BPP_OBX_MTU);
  if (cb->pkt.p_pkt != nullptr && (cb->flags & BPP_SF_RSP)) {
    // Set before the call-out; until the answer comes back, a further GET is dropped and an abort
    // or close waits.
    cb->flags |= BPP_SF_CI;
    cb->pkt.p_body = OBX_AddBodyStart(cb->pkt.p_pkt, &cb->pkt.room);
    // Reads no more than is still owed: with 1500 bytes left and room for 1000, the first read
    // asks for 1000 and the second for 500.
    const UINT16 n = cb->count < cb->pkt.room ? static_cast<UINT16>(cb->count) : cb->pkt.room;
    cb->p_fs->p_read(cb->fd, cb->pkt.p_body, n, ci_event(cb, BPP_PR_MSG_CI_READ), app_id(cb));
    return;
  }
  if (cb->pkt.p_pkt != nullptr && p_path != nullptr && p_path[0] != '\0') {
    if (cb->p_name == nullptr) cb->p_name = static_cast<char *>(GKI_getbuf(kNameMax + 1));
    if (cb->p_name != nullptr) {
      const size_t n = strnlen(p_path, kNameMax);
      // The path lies in the application's message, which is gone before the open is answered, so
      // a copy of at most 200 characters is kept.
      memcpy(cb->p_name, p_path, n);
      cb->p_name[n] = '\0';
      cb->flags |= BPP_SF_CI;
      cb->p_fs->p_open(cb->p_name, 0, 0, ci_event(cb, BPP_PR_MSG_CI_OPEN), app_id(cb));
      return;
    }
  }
  BPP_DEBUG("bpp_proc_get_obj: error respose");
  get_obj_rsp(cb, BPP_RSP_INTERNAL_ERROR, 0);
}

// An object GET's window and whether it asks for the object's size.
struct tREF_PARAMS {
  UINT32 offset = 0, count = 0;
  bool size = false;
};

// Reads the Application Parameters item by item, each by its own length within the header:
// offset, count and size only with 4-byte values; other items are skipped with a trace line.
tREF_PARAMS read_app_params(BT_HDR *p_pkt) {
  tREF_PARAMS r;
  UINT8 *p = nullptr;
  UINT16 len = 0;
  if (!OBX_ReadByteStrHdr(p_pkt, OBX_HI_APP_PARMS, &p, &len, 0)) return r;
  // The step uses the item's length only after the check below has accepted it. An item 01 04 00
  // 00 03 E8 at position 0 sets the offset to 1000 and moves on to 6; a single leftover byte ends
  // the loop.
  for (size_t pos = 0; pos + 2 <= len; pos += 2u + p[pos + 1]) {
    const UINT8 tag = p[pos], n = p[pos + 1];
    if (pos + 2 + n > len) {
      BPP_WARNING("bpp object GET: parameter %u of length %u runs past its header", tag, n);
      break;
    }
    const UINT8 *v = p + pos + 2;
    const UINT32 val = n == 4 ? static_cast<UINT32>(v[0]) << 24 | v[1] << 16 | v[2] << 8 | v[3] : 0;
    if (n == 4 && tag == kTagOffset) r.offset = val;
    else if (n == 4 && tag == kTagCount) r.count = val;
    else if (n == 4 && tag == kTagSize) r.size = true;
    else BPP_WARNING("bpp object GET: parameter %u of length %u skipped", tag, n);
  }
  return r;
}

// Checks Type, then Name, and refuses the GET before any state changes, so the next GET starts
// afresh. A good request is passed to the application, and the answer to the printer waits for
// obj_get_rsp.
void init_get_obj(tBPP_SR_CB *cb, tBPP_OBX_MSG *m) {
  if (!bpp_type_is(m->p_pkt, BPP_REF_OBJ_TYPE)) {
    BPP_WARNING("bpp object GET refused: Type is not %s", BPP_REF_OBJ_TYPE);
    bpp_ops().get_rsp(cb->obx_handle, BPP_RSP_BAD_REQUEST, nullptr);
    return;
  }
  char *name = static_cast<char *>(GKI_getbuf(kNameMax + 1));
  if (name == nullptr) {
    bpp_ops().get_rsp(cb->obx_handle, BPP_RSP_INTERNAL_ERROR, nullptr);
    return;
  }
  memset(name, 0, kNameMax + 1);
  if (!OBX_ReadUtf8NameHdr(m->p_pkt, reinterpret_cast<UINT8 *>(name), kNameMax) || name[0] == '\0') {
    GKI_freebuf(name);
    bpp_ops().get_rsp(cb->obx_handle, RSP_FORBIDDEN, nullptr);
    return;
  }
  name[kNameMax] = '\0';
  const tREF_PARAMS a = read_app_params(m->p_pkt);
  // Kept in the sender's block, not the operation's, so end_op does not clear it and later objects
  // carry their size too.
  if (a.size) bpp_snd_cb.size_wanted = 1;
  cb->offset = a.offset;
  cb->count = a.count;
  cb->bytes_sent = cb->offset;
  // Set ahead of the report so that an answer finds it however soon it comes; obj_get_rsp drops
  // answers without it.
  cb->flags |= BPP_SF_REQ;  // the application's answer is awaited
  tBPP_REF_OBJ_REQ req{name, cb->count, cb->offset};
  report(cb, BPP_SND_GET_REF_OBJ_EVT, &req);
  // The name given in the event is valid only during the callback; the application must copy it to
  // keep it.
  GKI_freebuf(name);
}

// ---- Actions ---------------------------------------------------------------------------------
void obj_connect(tBPP_SR_CB *cb, BT_HDR *p_msg) {
  auto *m = reinterpret_cast<tBPP_OBX_MSG *>(p_msg);
  UINT8 *t = nullptr;
  UINT16 len = 0;
  // The Target must be exactly 16 bytes and equal the object channel's UUID.
  const bool target = m->p_pkt && OBX_ReadTargetHdr(m->p_pkt, &t, &len, 0) && len == 16 &&
                      memcmp(t, bpp_target[BPP_OBJECT_CHANNEL - 1].uuid, 16) == 0;
  // Only the printer the job channel serves may fetch the job's objects.
  const bool peer = bpp_snd_cb.job.state != BPP_CL_FREE &&
                    memcmp(cb->peer_addr, bpp_snd_cb.job.peer_addr, BD_ADDR_LEN) == 0;
  if (!target || !peer) {
    BPP_WARNING("bpp object channel connect refused (target %d, peer %d)", target, peer);
    bpp_ops().connect_rsp(m->obx_handle, RSP_UNAVAILABLE, nullptr);
    cb->state = BPP_SR_LISTEN;
    return;
  }
  // Leftovers of an earlier session are dropped, but a pending disable still holds and takes
  // effect at the close.
  cb->flags &= BPP_SF_DISABLE;
  // Tells obj_close_compl that a session really existed, so that its end is reported.
  cb->obj_connected = 1;
  BT_HDR *p = OBX_HdrInit(m->obx_handle, 255);
  // Echoes the target as the Who header. The bytes still lie in the request packet, which the
  // router frees only after this action.
  if (p) OBX_AddWhoHdr(p, t, len);
  bpp_ops().connect_rsp(m->obx_handle, BPP_RSP_OK, p);
}

void obj_close(tBPP_SR_CB *cb, BT_HDR *) {
  // With a file call outstanding the close cannot finish yet, as the answer may bring an open
  // descriptor; obj_ci_compl finishes it instead.
  if (!(cb->flags & BPP_SF_CI)) bpp_sr_sm_event(cb, BPP_PR_MSG_CLOSE_CMPL);
}

void obj_disable(tBPP_SR_CB *cb, BT_HDR *) {
  // Must run before the block is cleared, as closing the file needs the file functions and the
  // application id held there.
  end_op(cb);
  bpp_ops().stop_server(cb->obx_handle);
  if (cb->scn) BTM_FreeSCN(cb->scn);
  if (bpp_snd_cb.obj_sdp_handle) SDP_DeleteRecord(bpp_snd_cb.obj_sdp_handle);
  bpp_snd_cb.obj_sdp_handle = 0;
  bpp_snd_cb.obj_srv_runs = 0;
  // Also clears the callback, so every event for the application has to be reported before this
  // point.
  memset(cb, 0, sizeof(*cb));
  cb->fd = -1;
}

void obj_obx_evt(tBPP_SR_CB *cb, BT_HDR *p_msg) {
  auto *m = reinterpret_cast<tBPP_OBX_MSG *>(p_msg);
  switch (m->obx_event) {
    case OBX_GET_REQ_EVT:
      // One GET is served at a time: it waits for the file system or the application, continues
      // the object under way, or else opens a new request.
      if (cb->flags & (BPP_SF_CI | BPP_SF_REQ)) {
        BPP_WARNING("bpp object GET while the last one is unanswered: dropped");
      } else if (cb->flags & BPP_SF_RSP) {
        proc_get_obj(cb, nullptr);
      } else {
        init_get_obj(cb, m);
      }
      break;
    case OBX_ABORT_REQ_EVT:
      if (cb->flags & BPP_SF_CI) {
        cb->flags |= BPP_SF_ABORT;  // answered when the call-out returns
        break;
      }
      cb->flags |= BPP_SF_ABORT;
      // With the abort flag set, end_op itself sends the abort response.
      end_op(cb);
      break;
    case OBX_DISCONNECT_REQ_EVT:
      bpp_ops().disconnect_rsp(cb->obx_handle, BPP_RSP_OK, nullptr);
      if (!(cb->flags & BPP_SF_CI)) end_op(cb);
      break;
    case OBX_PUT_REQ_EVT: bpp_ops().put_rsp(cb->obx_handle, BPP_RSP_BAD_REQUEST, nullptr); break;
    case OBX_TIMEOUT_EVT: report(cb, BPP_SND_TIMEOUT_EVT, nullptr); break;
    default: break;
  }
}

void obj_stop(tBPP_SR_CB *cb, BT_HDR *) {
  // Lets obj_close_compl tell a stop from this side from a close by the printer.
  cb->flags |= BPP_SF_STOPPING;
  bpp_ops().disconnect_rsp(cb->obx_handle, BPP_RSP_OK, nullptr);
}

void obj_ci_open(tBPP_SR_CB *cb, BT_HDR *p_msg) {
  auto *m = reinterpret_cast<tBPP_FS_MSG *>(p_msg);
  cb->flags &= ~BPP_SF_CI;
  if (cb->flags & BPP_SF_ABORT) {
    // The open succeeded although an abort came meanwhile; the descriptor is taken over so that
    // end_op closes it.
    if (m->rsp.status == FS_OK) cb->fd = static_cast<int>(m->rsp.fd);
    end_op(cb);
    return;
  }
  if (m->rsp.status != FS_OK || static_cast<int>(m->rsp.fd) < 0) {
    get_obj_rsp(cb, m->rsp.status == FS_NO_PERMISSION ? RSP_UNAUTHORIZED : RSP_NOT_FOUND, 0);
    return;
  }
  cb->fd = static_cast<int>(m->rsp.fd);
  cb->file_size = m->rsp.file_size;
  cb->pkt.len = 0;
  // A count of 0, or one beyond the file, means the whole file.
  if (cb->count == 0 || cb->count > cb->file_size) cb->count = cb->file_size;
  // Cuts the count to what lies behind the offset: file 1000, offset 800, count 500 leaves 200; an
  // offset of 1000 or more leaves 0. An unknown size cannot be used for this.
  if (cb->file_size != kUnknownSize && cb->offset != 0)
    cb->count = cb->offset < cb->file_size ? (cb->count < cb->file_size - cb->offset ? cb->count : cb->file_size - cb->offset)
                                           : 0;
  if (cb->count != kUnknownSize) OBX_AddLengthHdr(cb->pkt.p_pkt, cb->count);
  if (bpp_snd_cb.size_wanted) {
    UINT8 v[4] = {static_cast<UINT8>(cb->file_size >> 24), static_cast<UINT8>(cb->file_size >> 16),
                  static_cast<UINT8>(cb->file_size >> 8), static_cast<UINT8>(cb->file_size)};
    tOBX_TRIPLET t{kTagSize, 4, v};
    OBX_AddAppParamHdr(cb->pkt.p_pkt, &t, 1);
  }
  if (cb->offset != 0 && cb->p_fs->p_seek) cb->p_fs->p_seek(cb->fd, static_cast<INT32>(cb->offset), 0, app_id(cb));
  UINT16 room = 0;
  cb->pkt.p_body = OBX_AddBodyStart(cb->pkt.p_pkt, &room);
  cb->pkt.room = room;
  // The first answer carries only headers and no data. It sets the continue mark, so the printer's
  // next GET starts the reading.
  get_obj_rsp(cb, BPP_RSP_CONTINUE, 0);
}

void obj_ci_read(tBPP_SR_CB *cb, BT_HDR *p_msg) {
  auto *m = reinterpret_cast<tBPP_FS_MSG *>(p_msg);
  cb->flags &= ~BPP_SF_CI;
  if (cb->flags & BPP_SF_ABORT) {
    end_op(cb);
    return;
  }
  UINT8 code = BPP_RSP_INTERNAL_ERROR;
  // Limits the reported length to the packet's room, so the body is never closed with more bytes
  // than it can hold.
  UINT16 n = m->rsp.bytes_read > cb->pkt.room ? cb->pkt.room : m->rsp.bytes_read;
  // An answer for another descriptor is not this object's data: nothing is sent from it and the
  // GET fails.
  if (static_cast<int>(m->rsp.fd) != cb->fd) {
    n = 0;
  } else if (m->rsp.status == FS_EOF) {
    code = BPP_RSP_OK;
  } else if (m->rsp.status == FS_OK) {
    cb->offset += n;
    // With 1500 wanted and 1000 read, 500 remain and the answer is "continue"; the next 500 bring
    // the count to 0 and the last answer.
    if (cb->count <= n) {
      cb->count = 0;
      code = BPP_RSP_OK;
    } else {
      cb->count -= n;
      code = BPP_RSP_CONTINUE;
    }
  } else {
    n = 0;
  }
  get_obj_rsp(cb, code, n);
}

void obj_get_rsp(tBPP_SR_CB *cb, BT_HDR *p_msg) {
  auto *m = reinterpret_cast<tBPP_REF_RSP_MSG *>(p_msg);
  if (!(cb->flags & BPP_SF_REQ)) {
    BPP_WARNING("bpp object answer with no request waiting: dropped");
    return;
  }
  cb->flags &= ~BPP_SF_REQ;
  // Terminates the path in the message itself, so a full array still ends within its bounds.
  m->path[BPP_MAX_NAME] = '\0';
  // An empty path is how the application declines the object.
  if (m->path[0] == '\0') {
    bpp_ops().get_rsp(cb->obx_handle, RSP_NOT_FOUND, nullptr);
    end_op(cb);
    return;
  }
  proc_get_obj(cb, m->path);
}

void obj_close_compl(tBPP_SR_CB *cb, BT_HDR *p_msg) {
  end_op(cb);
  const bool stopping = (cb->flags & BPP_SF_STOPPING) != 0;
  cb->flags &= ~BPP_SF_STOPPING;
  if (cb->obj_connected && !stopping) {
    // The printer closed the channel: the document and its objects are done.
    cb->obj_connected = 0;
    UINT8 st = BPP_SUCCESS;
    report(cb, BPP_SND_DOC_CMPL_EVT, &st);
    report(cb, BPP_SND_CLOSE_EVT, nullptr);
    // One server start serves one printer session: after the printer's close the server is taken
    // down.
    cb->flags |= BPP_SF_DISABLE;
  } else if (stopping && (cb->flags & BPP_SF_DISABLE)) {
    // The job channel's stop ends the printer's session here: its close is reported too.
    report(cb, BPP_SND_CLOSE_EVT, nullptr);
  }
  cb->obj_connected = 0;
  // Comes last, because obj_disable wipes the callback and flags used above.
  if (cb->flags & BPP_SF_DISABLE) obj_disable(cb, p_msg);
}

void obj_ci_compl(tBPP_SR_CB *cb, BT_HDR *p_msg) {
  auto *m = reinterpret_cast<tBPP_FS_MSG *>(p_msg);
  // An open answered after the close began still brings a descriptor. It is adopted so that end_op
  // closes it; when a file is already held, the answer belonged to a read.
  if (m->rsp.status == FS_OK && static_cast<int>(m->rsp.fd) >= 0 && cb->fd < 0) cb->fd = static_cast<int>(m->rsp.fd);
  obj_close_compl(cb, p_msg);
}
}  // namespace

// The position selects the action, so the order must follow the state machine's action numbers. A
// null slot has no action on this channel.
const tBPP_SR_ACTION bpp_sr_obj_act_tbl[15] = {
    obj_connect, nullptr,     obj_close,       obj_disable, obj_obx_evt,     obj_stop, nullptr, nullptr,
    obj_ci_open, obj_ci_read, nullptr,         obj_get_rsp, nullptr,         obj_close_compl, obj_ci_compl};

void bpp_request_object_chnl(void) {
  tBPP_SR_CB &cb = srv();
  // The message is taken first, so running out of buffers leaves the control block and the channel
  // numbers untouched.
  auto *m = static_cast<tBPP_PR_START_MSG *>(
      bpp_msg_new(sizeof(tBPP_PR_START_MSG), BPP_PR_MSG_API_START, BPP_OBJECT_CHANNEL, 1));
  if (m == nullptr) return;
  // Also resets the state, which bpp_start_object_chnl checks when the message arrives on the BTU
  // task.
  memset(&cb, 0, sizeof(cb));
  cb.fd = -1;
  cb.chnl = BPP_OBJECT_CHANNEL;
  cb.handle = 1;
  cb.p_cback = bpp_snd_cb.p_cback;
  cb.p_fs = &bpp_snd_cb.fs;
  cb.p_app_id = &bpp_snd_cb.app_id;
  const UINT8 scn = BTM_AllocateSCN();
  if (scn == 0) {  // reported here once; nothing goes to the BTU task for a channel 0
    report_start(BPP_FAIL);
    GKI_freebuf(m);
    return;
  }
  m->start.job_scn = scn;
  m->start.app_id = bpp_snd_cb.app_id;
  GOEP_SendMsg(m);
}

void bpp_start_object_chnl(BT_HDR *p_msg) {
  auto *m = reinterpret_cast<tBPP_PR_START_MSG *>(p_msg);
  tBPP_SR_CB &cb = srv();
  const UINT8 scn = m->start.job_scn;
  if (scn == 0 || cb.chnl != BPP_OBJECT_CHANNEL || cb.state != BPP_SR_NONE) return;  // already reported
  // The security level is set for this channel number before the server begins to listen on it.
  bpp_ops().set_security(FALSE, "", bpp_sec_service[BPP_OBJECT_CHANNEL - 1], 0, scn);
  if (bpp_start_obx_server(&cb, &bpp_target[BPP_OBJECT_CHANNEL - 1], FALSE, scn) != 0) {
    BTM_FreeSCN(scn);
    // The number has been given back; clearing it keeps obj_disable from freeing it twice.
    cb.scn = 0;
    report_start(BPP_FAIL);
    return;
  }
  cb.fd = -1;
  cb.state = BPP_SR_LISTEN;
  UINT8 st = BPP_SUCCESS;
  const UINT32 h = SDP_CreateRecord();
  const UINT16 cls = kRefObjects;
  // Without a service record the server keeps listening, but the application is told
  // BPP_NO_SERVICE.
  if (h == 0 || !SDP_AddServiceClassIdList(h, 1, &cls)) {
    st = BPP_NO_SERVICE;
  } else {
    tSDP_PROTOCOL_ELEM pe[3]{};
    pe[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
    pe[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
    pe[1].num_params = 1;
    // The printer learns from this parameter which RFCOMM channel to connect to.
    pe[1].params[0] = scn;
    pe[2].protocol_uuid = 0x0008;  // OBEX
    if (SDP_AddProtocolList(h, 3, pe)) {
      // The size counts the closing zero, so 16 bytes are published for the 15-character name.
      SDP_AddAttribute(h, 0x0100, TEXT_STR_DESC_TYPE, sizeof(kServiceName),
                       reinterpret_cast<const UINT8 *>(kServiceName));
      SDP_AddProfileDescriptorList(h, kRefObjects, 0x0100);
      bpp_snd_cb.obj_srv_runs = 1;
    }
  }
  // Kept so that obj_disable can delete the record.
  bpp_snd_cb.obj_sdp_handle = h;
  report_start(st);
}
