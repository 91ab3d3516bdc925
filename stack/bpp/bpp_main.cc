// The printing layer's spine on the BTU task: the control blocks, the routing of the 0x61xx
// and 0x62xx messages, the OBEX callbacks and the shared helpers.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bpp_chan.h"
#include "bt_trace.h"
#include "btu_ext.h"
#include "gki.h"

// Connects the applications and the OBEX library to per-channel state machines through messages
// handled on the BTU task. The OBEX callbacks find the control block that owns a connection
// handle, pack the event into a message and post it; the two proc_event routers later unpack
// channel and handle and run the matching machine. File call-out answers enter the same routers
// with their address coded in the event number. Both roles share these two global blocks, so
// BPP_Init has to run before anything else here.
tBPP_SND_CB bpp_snd_cb;
tBPP_PR_CB bpp_cb;

namespace {
// Builds the 128-bit form of a short UUID on the Bluetooth base UUID, high byte first: 0x1118
// gives 00 00 11 18 00 00 10 00 80 00 00 80 5F 9B 34 FB.
constexpr tBPP_TARGET make_target(UINT16 uuid16) {
  return {16, {0x00, 0x00, static_cast<UINT8>(uuid16 >> 8), static_cast<UINT8>(uuid16), 0x00, 0x00, 0x10, 0x00, 0x80,
               0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
}
}  // namespace

// Indexed by channel number less one, as is bpp_sec_service below, so the order of the entries
// must follow the channel numbers.
const tBPP_TARGET bpp_target[3] = {make_target(0x1118), make_target(0x1123), make_target(0x1120)};
const UINT8 bpp_sec_service[3] = {22, 23, 24};

// Filled by position: the order here must match the member order of tBPP_OPS, or a call would
// reach the wrong library function.
const tBPP_OPS bpp_default_ops = {OBX_StartServer, OBX_StopServer,    OBX_ConnectRsp, OBX_DisconnectRsp,
                                  OBX_PutRsp,      OBX_GetRsp,        OBX_AbortRsp,   OBX_Password,
                                  OBX_ConnectReq,  OBX_DisconnectReq, OBX_PutReq,     OBX_GetReq,
                                  OBX_AbortReq,    OBX_AuthResponse,  SDP_ServiceSearchAttributeRequest,
                                  GOEP_SetSecurityLevel};
namespace {
const tBPP_OPS *bpp_live_ops = &bpp_default_ops;
}  // namespace
// Only the pointer is kept, so a table passed in must stay alive while it is in use. Null brings
// the default table back.
void bpp_set_ops(const tBPP_OPS *p_ops) { bpp_live_ops = p_ops ? p_ops : &bpp_default_ops; }
const tBPP_OPS &bpp_ops() { return *bpp_live_ops; }

void BPP_Init(void) {
  memset(&bpp_snd_cb, 0, sizeof(bpp_snd_cb));
  memset(&bpp_cb, 0, sizeof(bpp_cb));
  // Zero is a valid descriptor, so the cleared blocks need -1 to mean "no file"; bpp_close_fd
  // would otherwise close descriptor 0.
  bpp_snd_cb.job.fd = bpp_snd_cb.sts.fd = bpp_snd_cb.obj_srv.fd = -1;
  // Has to follow the memset of bpp_cb, which wipes the trace level too.
  bpp_cb.trace_level = BT_TRACE_LEVEL_WARNING;
}

uint8_t BPP_SetTraceLevel(uint8_t level) {
  // BT_TRACE_LEVEL_READ only queries: the level stays as it was and is returned.
  if (level != BT_TRACE_LEVEL_READ) bpp_cb.trace_level = level;
  return bpp_cb.trace_level;
}

void bpp_trace(UINT8 type, const char *fmt, ...) {
  // The level must be strictly above the message type: level 2 lets types 0 and 1 through and
  // drops type 2.
  if (bpp_cb.trace_level <= type) return;
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  // Text beyond 255 characters is cut. The finished line is then logged through "%s", so a percent
  // sign inside it is not taken as a format.
  vsnprintf(line, sizeof(line), fmt, ap);
  va_end(ap);
  LogMsg(TRACE_LAYER_BPP | type, "%s", line);
}

// The header's offset and layer_specific fields are reused to carry channel and handle, which the
// routers read back. The size must cover the whole message struct, since everything after the
// header is handed out zeroed. Null means no buffer was available.
void *bpp_msg_new(UINT16 size, UINT16 event, UINT8 chnl, UINT8 handle) {
  auto *hdr = static_cast<BT_HDR *>(GKI_getbuf(size));
  if (hdr == nullptr) return nullptr;
  memset(hdr, 0, size);
  hdr->event = event;
  hdr->offset = chnl;
  hdr->layer_specific = handle;
  return hdr;
}

void bpp_free_pkt(tBPP_PKT *p) {
  if (p->p_pkt) GKI_freebuf(p->p_pkt);
  // Clears the body pointer, length and room as well, because p_body points into the buffer just
  // released.
  memset(p, 0, sizeof(*p));
}

void bpp_keep_msg(tBPP_GET_MSG *k, tBPP_GET_MSG *m) {
  *k = *m;
  // The struct copy brought over the source's list pointer; it must point at the kept copy, which
  // outlives the message.
  k->p_list = &k->list;
  // Ownership of the list's buffers moves to the kept copy. Emptying the source keeps
  // release_get_list from freeing them a second time when the message is done.
  memset(&m->list, 0, sizeof(m->list));
  k->p_media_size = k->p_margins = nullptr;
  const char *t = m->p_media_size ? m->p_media_size : m->p_margins;
  if (t == nullptr) return;
  size_t n = strnlen(t, 255);
  if (k->list.p_texts) GKI_freebuf(k->list.p_texts);
  k->list.p_texts = static_cast<char *>(GKI_getbuf(static_cast<UINT16>(n + 1)));
  if (k->list.p_texts == nullptr) return;
  memcpy(k->list.p_texts, t, n);
  k->list.p_texts[n] = 0;
  (m->p_media_size ? k->p_media_size : k->p_margins) = k->list.p_texts;
}

// Calling it twice does no harm: the descriptor becomes -1 even where the application gave no
// close function, and a negative one returns at once.
void bpp_close_fd(int *p_fd, const tBPP_FS_CBACKS *p_fs, UINT8 app_id) {
  if (*p_fd < 0) return;
  if (p_fs && p_fs->p_close) p_fs->p_close(*p_fd, app_id);
  *p_fd = -1;
}

bool bpp_type_is(BT_HDR *p_pkt, const char *p_type) {
  UINT8 *p = nullptr;
  UINT16 len = 0;
  if (p_pkt == nullptr || !OBX_ReadTypeHdr(p_pkt, &p, &len)) return false;
  size_t n = strlen(p_type);
  // The whole text must match, so an empty or shortened Type does not pass.
  if (len == n + 1 && p[n] != 0) return false;
  // A length of n + 1 is accepted only with a closing zero byte, since senders may or may not
  // count the terminator.
  if (len != n && len != n + 1) return false;
  return memcmp(p, p_type, n) == 0;
}

bool bpp_read_job_id(BT_HDR *p_pkt, UINT32 *p_job_id) {
  UINT8 *p = nullptr;
  UINT16 len = 0;
  if (!OBX_ReadByteStrHdr(p_pkt, OBX_HI_APP_PARMS, &p, &len, 0)) return false;
  // Walks tag, length, value items. For 03 04 00 00 01 02 the tag is 3 and the length 4, so the
  // job id is 0x0102 = 258; an item with another tag is stepped over by its own length.
  for (UINT16 pos = 0; pos + 2 <= len;) {
    UINT8 tag = p[pos], tlen = p[pos + 1];
    if (pos + 2 + tlen > len) break;  // the value runs past the header
    if (tag == 3 && tlen == 4) {
      *p_job_id = static_cast<UINT32>(p[pos + 2]) << 24 | p[pos + 3] << 16 | p[pos + 4] << 8 | p[pos + 5];
      return true;
    }
    pos = static_cast<UINT16>(pos + 2 + tlen);
  }
  return false;
}

namespace {
// A file answer's code names its block: rewrite it as the plain event of the role.
void rewrite_ci(BT_HDR *p_msg, UINT16 base) {
  // Bits 0-2 hold the event, bits 3-5 the handle and bits 6-7 the channel. A low byte of 0xCA (11
  // 001 010) means event 2, handle 1, channel 3.
  UINT16 code = p_msg->event;
  p_msg->event = static_cast<UINT16>(base | (code & 7));
  p_msg->layer_specific = (code >> 3) & 7;
  p_msg->offset = (code >> 6) & 3;
  if (bpp_cb.trace_level >= BT_TRACE_LEVEL_EVENT)
    BPP_ERROR("bpp_proc_ci_event handle: %d, chnl: %d, event: 0x%x", p_msg->layer_specific, p_msg->offset,
              p_msg->event);
}

// Only these operations carry an attribute list in the given direction: the sender's requests when
// creating a job, the printer's answers when reporting attributes or events.
void release_get_list(BT_HDR *p_msg, bool sender) {
  auto *m = reinterpret_cast<tBPP_GET_MSG *>(p_msg);
  bool has_list = sender ? (m->op == BPP_OP_CREATE_JOB || m->op == BPP_OP_CREATE_PRECISE_JOB)
                         : (m->op == BPP_OP_GET_PR_ATTRS || m->op == BPP_OP_GET_JOB_ATTRS || m->op == BPP_OP_GET_EVENT);
  if (has_list) bpp_free_attr_list(&m->list);
}
}  // namespace

void bpp_snd_proc_event(BT_HDR *p_msg) {
  // Must come first: until the code is rewritten, offset and layer_specific do not hold the
  // channel and handle read below.
  if (p_msg->event > BPP_SND_MSG_LAST) rewrite_ci(p_msg, BT_MSG_BPP_SENDER);
  UINT8 chnl = static_cast<UINT8>(p_msg->offset);
  UINT16 event = p_msg->event;
  tBPP_CL_CB *cb = nullptr;
  if (chnl == BPP_OBJECT_CHANNEL) {
    UINT8 h = static_cast<UINT8>(p_msg->layer_specific);
    // Handles count from 1 and the array from 0. A handle outside the range leaves cb null, so no
    // machine runs, but the cleanup below still does.
    if (h >= 1 && h <= BPP_MAX_JOBS) cb = &bpp_cb.jobs[h - 1].obj_cl;
  } else if (chnl == BPP_JOB_CHANNEL || chnl == BPP_STATUS_CHANNEL) {
    cb = chnl == BPP_JOB_CHANNEL ? &bpp_snd_cb.job : &bpp_snd_cb.sts;
    if (event == BPP_SND_MSG_API_START) {
      (chnl == BPP_JOB_CHANNEL ? bpp_job_clt_start : bpp_sts_clt_start)(cb, p_msg);
      cb = nullptr;
    }
  }
  if (cb) bpp_cl_sm_execute(cb, event, p_msg);
  // The object channel's fetch carries names, not a SOAP message.
  if (event == BPP_SND_MSG_API_GET && chnl != BPP_OBJECT_CHANNEL) release_get_list(p_msg, true);
  if (event >= BPP_SND_MSG_OBX_CONN_RSP && event <= BPP_SND_MSG_OBX_EVT) {
    auto *m = reinterpret_cast<tBPP_OBX_MSG *>(p_msg);
    // The router frees the OBEX packet after the action. An action that wants to keep the packet
    // must take it and set p_pkt to null.
    if (m->p_pkt) GKI_freebuf(m->p_pkt);
    m->p_pkt = nullptr;
  }
}

void bpp_pr_proc_event(BT_HDR *p_msg) {
  if (bpp_cb.trace_level >= BT_TRACE_LEVEL_EVENT)
    BPP_ERROR("bpp_pr_proc_event handle: %d, chnl: %d, event: 0x%x", p_msg->layer_specific, p_msg->offset,
              p_msg->event);
  if (p_msg->event > BPP_PR_MSG_LAST) rewrite_ci(p_msg, BT_MSG_BPP_PRINTER);
  UINT8 chnl = static_cast<UINT8>(p_msg->offset);
  UINT8 h = static_cast<UINT8>(p_msg->layer_specific);
  UINT16 event = p_msg->event;
  if (chnl == 0) {
    BPP_ERROR("invalid channel");
  } else if (chnl == BPP_OBJECT_CHANNEL) {
    // The object server belongs to the sender but runs on the printer's server events, which is
    // why its block is in bpp_snd_cb.
    if (event == BPP_PR_MSG_API_START) bpp_start_object_chnl(p_msg);
    else bpp_sr_sm_execute(&bpp_snd_cb.obj_srv, event, p_msg);
  } else if (chnl <= BPP_STATUS_CHANNEL) {
    // This handle addresses the printer as a whole, for start and stop; handles 1 to num_started
    // address one connection's server.
    if (h == BPP_PRINTER_HANDLE) {
      if (event == BPP_PR_MSG_API_START) {
        auto *m = reinterpret_cast<tBPP_PR_START_MSG *>(p_msg);
        BPP_DEBUG("req: %d", m->req);
        if (m->req == 0) bpp_start_printer(&m->start);
        else if (m->req == 1) bpp_stop_printer();
      }
    } else if (h >= 1 && h <= bpp_cb.num_started) {
      bpp_sr_sm_execute(chnl == BPP_JOB_CHANNEL ? &bpp_cb.jobs[h - 1].srv : &bpp_cb.sts[h - 1], event, p_msg);
    } else {
      BPP_ERROR("illegal BPP handle: %d", h);
    }
  }
  // The object channel's answer carries a path, not a SOAP message.
  if (event == BPP_PR_MSG_API_GET_RSP && chnl != BPP_OBJECT_CHANNEL) release_get_list(p_msg, false);
  if (event >= BPP_PR_MSG_OBX_CONN_REQ && event <= BPP_PR_MSG_OBX_EVT) {
    auto *m = reinterpret_cast<tBPP_OBX_MSG *>(p_msg);
    if (m->p_pkt) GKI_freebuf(m->p_pkt);
    m->p_pkt = nullptr;
  }
}

// ---- OBEX callbacks -----------------------------------------------------------------------------
namespace {
// Takes over p_pkt: it travels on in the message, or is freed here when no message buffer is left.
void post_obx(UINT16 code, UINT8 chnl, UINT8 handle, tOBX_HANDLE obx, tOBX_EVENT event, UINT8 rsp,
              const tOBX_EVT_PARAM &param, BT_HDR *p_pkt) {
  auto *m = static_cast<tBPP_OBX_MSG *>(bpp_msg_new(sizeof(tBPP_OBX_MSG), code, chnl, handle));
  if (m == nullptr) {
    if (p_pkt) GKI_freebuf(p_pkt);
    return;
  }
  m->obx_handle = obx;
  m->obx_event = event;
  m->param = param;
  m->p_pkt = p_pkt;
  m->rsp_code = rsp;
  BPP_DEBUG("sm_event  = %d", code);
  GOEP_SendMsg(m);
}
}  // namespace

void bpp_obx_cl_cback(tOBX_HANDLE handle, tOBX_EVENT event, UINT8 rsp_code, tOBX_EVT_PARAM param, BT_HDR *p_pkt) {
  UINT16 code = BPP_SND_MSG_OBX_EVT;
  if (event == OBX_CONNECT_RSP_EVT) code = BPP_SND_MSG_OBX_CONN_RSP;
  else if (event == OBX_CLOSE_IND_EVT) code = BPP_SND_MSG_OBX_CLOSE;
  else if (event == OBX_PASSWORD_EVT) code = BPP_SND_MSG_OBX_PASSWORD;
  UINT8 chnl = 0, h = 0;
  for (UINT8 i = 0; i < BPP_MAX_JOBS && chnl == 0; i++)
    if (bpp_cb.jobs[i].obj_cl.state != BPP_CL_FREE && bpp_cb.jobs[i].obj_cl.obx_handle == handle) {
      chnl = BPP_OBJECT_CHANNEL;
      h = static_cast<UINT8>(i + 1);
    }
  // The sender's two clients share one handle, so only the OBEX handle tells job from status. An
  // event that matches no client in use is dropped with its packet.
  if (chnl == 0 && handle != 0) {
    h = BPP_SENDER_HANDLE;
    if (bpp_snd_cb.job.state != BPP_CL_FREE && bpp_snd_cb.job.obx_handle == handle) chnl = BPP_JOB_CHANNEL;
    else if (bpp_snd_cb.sts.state != BPP_CL_FREE && bpp_snd_cb.sts.obx_handle == handle) chnl = BPP_STATUS_CHANNEL;
  }
  if (chnl == 0) {
    if (p_pkt) GKI_freebuf(p_pkt);
    return;
  }
  post_obx(code, chnl, h, handle, event, rsp_code, param, p_pkt);
}

void bpp_obx_sr_cback(tOBX_HANDLE handle, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR *p_pkt) {
  UINT16 code;
  switch (event) {
    case OBX_CONNECT_REQ_EVT: code = BPP_PR_MSG_OBX_CONN_REQ; break;
    case OBX_DISCONNECT_REQ_EVT: case OBX_PUT_REQ_EVT: case OBX_GET_REQ_EVT: case OBX_ABORT_REQ_EVT:
    case OBX_TIMEOUT_EVT: code = BPP_PR_MSG_OBX_EVT; break;
    // A SETPATH is given the disconnect event's number, so the channel's actions treat both alike.
    case OBX_SETPATH_REQ_EVT: code = BPP_PR_MSG_OBX_EVT; event = OBX_DISCONNECT_REQ_EVT; break;
    case OBX_CLOSE_IND_EVT: code = BPP_PR_MSG_OBX_CLOSE; break;
    case OBX_PASSWORD_EVT: code = BPP_PR_MSG_OBX_PASSWORD; break;
    default:
      if (p_pkt) GKI_freebuf(p_pkt);
      return;
  }
  tBPP_SR_CB *owner = nullptr;
  for (UINT8 i = 0; i < bpp_cb.num_started && owner == nullptr; i++) {
    if (bpp_cb.jobs[i].srv.state != BPP_SR_NONE && bpp_cb.jobs[i].srv.obx_handle == handle) owner = &bpp_cb.jobs[i].srv;
    else if (bpp_cb.sts[i].state != BPP_SR_NONE && bpp_cb.sts[i].obx_handle == handle) owner = &bpp_cb.sts[i];
  }
  if (owner == nullptr && bpp_snd_cb.obj_srv.state != BPP_SR_NONE && bpp_snd_cb.obj_srv.obx_handle == handle)
    owner = &bpp_snd_cb.obj_srv;
  if (owner == nullptr) {
    if (p_pkt) GKI_freebuf(p_pkt);
    return;
  }
  if (event == OBX_CONNECT_REQ_EVT) {
    // Stored before the message is posted, because obj_connect compares this address with the job
    // channel's printer.
    memcpy(owner->peer_addr, param.conn.peer_addr, BD_ADDR_LEN);
    const UINT8 *a = param.conn.peer_addr;
    BPP_DEBUG("param.conn.peer_addr [%02x][%02x][%02x][%02x][%02x][%02x]", a[0], a[1], a[2], a[3], a[4], a[5]);
  }
  post_obx(code, owner->chnl, owner->handle, handle, event, 0, param, p_pkt);
}
