// The public printing functions: each copies its arguments into one message for the BTU
// task; a function that gets no buffer posts nothing.
#include <cstring>

#include "bpp_chan.h"
#include "gki.h"

namespace {
// Turns each printing call into a message for GOEP_SendMsg, without waiting for the operation to
// finish. Messages are marked with an event, a channel and a handle; plain ones come from msg,
// which can add extra bytes behind the struct for strings, while job creation and most printer
// responses are built by bpp_snd_soap and given their event afterwards. The sender functions that
// return a status report BPP_SUCCESS once the message is posted, so the result of the request
// itself is not in the return value. The printer functions return nothing.
template <typename T>
T *msg(UINT16 event, UINT8 chnl, UINT8 handle, UINT16 extra = 0) {
  return static_cast<T *>(bpp_msg_new(static_cast<UINT16>(sizeof(T) + extra), event, chnl, handle));
}

// For requests that need nothing beyond event, channel and handle, so the bare header is the whole
// message.
void post_plain(UINT16 event, UINT8 chnl, UINT8 handle) {
  if (auto *m = msg<BT_HDR>(event, chnl, handle)) GOEP_SendMsg(m);
}

// Shared by the queries that differ only in operation, job and attribute mask; callers pass 0 for
// the values their operation does not use.
tBPP_STATUS post_get(UINT16 op, UINT8 chnl, UINT32 job_id, UINT32 mask) {
  auto *m = msg<tBPP_GET_MSG>(BPP_SND_MSG_API_GET, chnl, BPP_SENDER_HANDLE);
  if (m == nullptr) return BPP_NO_RESOURCES;
  m->op = op;
  m->job_id = job_id;
  m->mask = mask;
  GOEP_SendMsg(m);
  return BPP_SUCCESS;
}

// Null gives 0. The result is a UINT8, so max must not exceed 255; with a max of 16, a string of
// 40 characters gives 16.
UINT8 cut_len(const char *p, size_t max) {
  if (p == nullptr) return 0;
  size_t n = strlen(p);
  return static_cast<UINT8>(n > max ? max : n);
}

// Builds a printer response around p_list, which is null for operations that return no attributes.
// When bpp_snd_soap gives no message the response is dropped, and the caller is not told.
void post_rsp(UINT8 handle, UINT8 chnl, UINT16 op, UINT16 op_status, UINT32 job_id, const tBPP_ATTR_LIST *p_list) {
  tBPP_GET_MSG *m = bpp_snd_soap(handle, chnl, op, op_status, p_list);
  if (m == nullptr) return;
  // The event decides how the message is handled: here it is a printer response, while
  // BPP_CreateJob marks the same type of message as a sender request.
  m->hdr.event = BPP_PR_MSG_API_GET_RSP;
  m->job_id = job_id;
  GOEP_SendMsg(m);
}
}  // namespace

// ---- Sender ---------------------------------------------------------------------------------------
void BPP_StartSender(const tBPP_SND_START *p_start) {
  if (p_start == nullptr) return;
  auto *m = msg<tBPP_SND_START_MSG>(BPP_SND_MSG_API_START, BPP_JOB_CHANNEL, BPP_SENDER_HANDLE);
  if (m == nullptr) return;
  BPP_DEBUG("msg_size: %d", static_cast<int>(sizeof(*p_start)));
  // This copies the struct only: any pointer in it still refers to the caller's memory.
  m->start = *p_start;
  GOEP_SendMsg(m);
}

void BPP_StopSender(void) { post_plain(BPP_SND_MSG_API_STOP, BPP_JOB_CHANNEL, BPP_SENDER_HANDLE); }

// Uses the same start event as BPP_StartSender; the channel and svc_type tell the two apart. The
// start parameters are not filled in here.
void BPP_ConnStatusService(void) {
  if (auto *m = msg<tBPP_SND_START_MSG>(BPP_SND_MSG_API_START, BPP_STATUS_CHANNEL, BPP_SENDER_HANDLE)) {
    m->svc_type = 1;
    GOEP_SendMsg(m);
  }
}

void BPP_DisconnStatusService(void) { post_plain(BPP_SND_MSG_API_STOP, BPP_STATUS_CHANNEL, BPP_SENDER_HANDLE); }

tBPP_STATUS BPP_GetPrAttrs(UINT32 attr_mask, UINT8 chnl) {
  BPP_DEBUG("BPP_GetPrAttrs() attr_mask: %08x", attr_mask);
  return post_get(BPP_OP_GET_PR_ATTRS, chnl, 0, attr_mask);
}

tBPP_STATUS BPP_GetJobAttrs(UINT32 attr_mask, UINT32 job_id, UINT8 chnl) {
  BPP_DEBUG("BPP_GetJobAttrs() attr_mask: [%08x]", attr_mask);
  return post_get(BPP_OP_GET_JOB_ATTRS, chnl, job_id, attr_mask);
}

// Sends the job parameters as a SOAP request on the job channel. precise only selects the
// operation; the attribute list is built the same way for both.
tBPP_STATUS BPP_CreateJob(const tBPP_JOB_PARAMS *p_params, bool precise) {
  tBPP_ATTR_LIST list;
  bpp_build_soap_req(&list, p_params);
  tBPP_GET_MSG *m = bpp_snd_soap(BPP_SENDER_HANDLE, BPP_JOB_CHANNEL,
                                 precise ? BPP_OP_CREATE_PRECISE_JOB : BPP_OP_CREATE_JOB, 0, &list);
  if (m == nullptr) {
    // No message was made, so the list still belongs to this function and has to be freed here.
    bpp_free_attr_list(&list);
    return BPP_NO_BUFFER;
  }  // the message took the list's buffers
  m->hdr.event = BPP_SND_MSG_API_GET;
  GOEP_SendMsg(m);
  return BPP_SUCCESS;
}

// Both strings travel in the same buffer as the message, right behind the struct, so the caller
// may free its own copies on return. Either may be null; its pointer is then not set.
tBPP_STATUS BPP_SendDoc(UINT32 job_id, const char *p_file_name, const char *p_mime_type, UINT8 ref_obj) {
  BPP_DEBUG("BPP_SendDoc(): p_mime_type [%s], p_file_name [%s]", p_mime_type ? p_mime_type : "",
            p_file_name ? p_file_name : "");
  // Lengths include the terminator: "a.txt" and "text/plain" need 6 + 11 = 17 extra bytes.
  size_t nl = p_file_name ? strlen(p_file_name) + 1 : 0, ml = p_mime_type ? strlen(p_mime_type) + 1 : 0;
  // Checked before the cast to UINT16 below, so the sum cannot be cut short.
  if (nl + ml > 1024) return BPP_BAD_PARAM;
  auto *m = msg<tBPP_PUT_MSG>(BPP_SND_MSG_API_PUT, BPP_JOB_CHANNEL, BPP_SENDER_HANDLE, static_cast<UINT16>(nl + ml));
  if (m == nullptr) return BPP_NO_RESOURCES;
  m->job_id = job_id;
  m->ref_obj = ref_obj;
  // m + 1 is the first byte after the struct, where the extra space begins.
  char *w = reinterpret_cast<char *>(m + 1);
  if (p_file_name) {
    memcpy(w, p_file_name, nl);
    m->p_name = w;
    w += nl;
  }
  if (p_mime_type) {
    memcpy(w, p_mime_type, ml);
    m->p_mime = w;
  }
  GOEP_SendMsg(m);
  return BPP_SUCCESS;
}

tBPP_STATUS BPP_GetEvent(UINT32 job_id) { return post_get(BPP_OP_GET_EVENT, BPP_STATUS_CHANNEL, job_id, 0); }

// A job_id other than 0 sends a cancel request for that job on chnl. With 0 the abort event is
// posted instead, always on the job channel, and chnl is ignored.
tBPP_STATUS BPP_AbortDoc(UINT32 job_id, UINT8 chnl) {
  if (job_id != 0) {
    BPP_DEBUG("BPP_AbortDoc(): job_id [%u]", job_id);
    return post_get(BPP_OP_CANCEL_JOB, chnl, job_id, 0);
  }
  auto *m = msg<BT_HDR>(BPP_SND_MSG_API_ABORT, BPP_JOB_CHANNEL, BPP_SENDER_HANDLE);
  if (m == nullptr) return BPP_NO_RESOURCES;
  GOEP_SendMsg(m);
  return BPP_SUCCESS;
}

// Copies the credentials into the message, each cut to its own limit. With a null p_rsp, or a
// missing or empty field, the message is still posted, just without that part.
tBPP_STATUS BPP_AuthRsp(const tBPP_AUTH_RSP *p_rsp) {
  auto *m = msg<tBPP_AUTH_MSG>(BPP_SND_MSG_API_AUTH_RSP, BPP_JOB_CHANNEL, BPP_SENDER_HANDLE);
  if (m == nullptr) return BPP_NO_RESOURCES;
  if (p_rsp && p_rsp->p_password && p_rsp->password_len) {
    m->pwd_len = p_rsp->password_len > BPP_MAX_PWD ? BPP_MAX_PWD : p_rsp->password_len;
    memcpy(m->pwd, p_rsp->p_password, m->pwd_len);
  }
  if (p_rsp && p_rsp->p_userid && p_rsp->userid_len) {
    m->uid_len = p_rsp->userid_len > BPP_MAX_UID ? BPP_MAX_UID : p_rsp->userid_len;
    memcpy(m->uid, p_rsp->p_userid, m->uid_len);
  }
  GOEP_SendMsg(m);
  return BPP_SUCCESS;
}

// p_media_size may be null and is otherwise cut to 255 characters. "A4" gives n = 3: two
// characters are copied and the terminator is written at index 2.
tBPP_STATUS BPP_GetMargin(const char *p_media_size, UINT32 media_type) {
  UINT16 n = p_media_size ? static_cast<UINT16>(strnlen(p_media_size, 255) + 1) : 0;
  auto *m = msg<tBPP_GET_MSG>(BPP_SND_MSG_API_GET, BPP_JOB_CHANNEL, BPP_SENDER_HANDLE, n);
  if (m == nullptr) return BPP_NO_RESOURCES;
  m->op = BPP_OP_GET_MARGINS;
  m->media_type = static_cast<UINT16>(media_type);
  if (p_media_size) {
    m->p_media_size = reinterpret_cast<char *>(m + 1);
    memcpy(m->p_media_size, p_media_size, n - 1);
    m->p_media_size[n - 1] = 0;
  }
  GOEP_SendMsg(m);
  return BPP_SUCCESS;
}

// Only whether p_mem is null is passed on; the pointer itself is not in the message.
tBPP_STATUS BPP_FreePrAttrMem(void *p_mem, UINT8 chnl) {
  BPP_DEBUG("BPP_FreePrAttrMem()");
  auto *m = msg<tBPP_FREE_MSG>(BPP_SND_MSG_API_FREE_ATTR, chnl, BPP_SENDER_HANDLE);
  if (m == nullptr) return BPP_NO_RESOURCES;
  m->flag = p_mem != nullptr;
  GOEP_SendMsg(m);
  return BPP_SUCCESS;
}

// Answers a request for a referenced object, so it posts the printer's response event on the
// object channel, with a fixed handle of 1. A null path still posts the message.
tBPP_STATUS BPP_GetRefObjRsp(const char *p_path) {
  auto *m = msg<tBPP_REF_RSP_MSG>(BPP_PR_MSG_API_GET_RSP, BPP_OBJECT_CHANNEL, 1);
  if (m == nullptr) return BPP_NO_RESOURCES;
  if (p_path) memcpy(m->path, p_path, strnlen(p_path, BPP_MAX_NAME));
  GOEP_SendMsg(m);
  return BPP_SUCCESS;
}

// Opens the object channel with the sender's start event, but for the handle the caller names
// instead of BPP_SENDER_HANDLE.
void BPP_ConRefObjService(UINT8 handle) {
  auto *m = msg<tBPP_SND_START_MSG>(BPP_SND_MSG_API_START, BPP_OBJECT_CHANNEL, handle);
  if (m == nullptr) return;
  m->svc_type = 2;  // Referenced Objects
  GOEP_SendMsg(m);
}

// Asks for count bytes of an object from offset on. Both names are copied into fixed fields, at
// most BPP_MAX_NAME bytes each, and a null name is left out.
void BPP_GetRefObj(UINT8 handle, const char *p_local, const char *p_obj_id, UINT32 offset, UINT32 count,
                   BOOLEAN size_wanted) {
  auto *m = msg<tBPP_REF_GET_MSG>(BPP_SND_MSG_API_GET, BPP_OBJECT_CHANNEL, handle);
  if (m == nullptr) return;
  m->offset = offset;
  m->count = count;
  m->size_wanted = size_wanted ? 1 : 0;
  if (p_local) memcpy(m->local, p_local, strnlen(p_local, BPP_MAX_NAME));
  if (p_obj_id) memcpy(m->obj_id, p_obj_id, strnlen(p_obj_id, BPP_MAX_NAME));
  GOEP_SendMsg(m);
}

void BPP_DisconRefObjService(UINT8 handle) { post_plain(BPP_SND_MSG_API_STOP, BPP_OBJECT_CHANNEL, handle); }

// ---- Printer -------------------------------------------------------------------------------------
void BPP_StartPrinter(const tBPP_PR_START *p_start) {
  if (p_start == nullptr) return;
  auto *m = msg<tBPP_PR_START_MSG>(BPP_PR_MSG_API_START, BPP_JOB_CHANNEL, BPP_PRINTER_HANDLE);
  if (m == nullptr) return;
  BPP_DEBUG("msg_size: %d", static_cast<int>(sizeof(*p_start)));
  // Starting and stopping share one event and message type: req 0 means start, and BPP_StopPrinter
  // sends 1.
  m->req = 0;
  m->start = *p_start;
  GOEP_SendMsg(m);
}

// Stops the printer as a whole through BPP_PRINTER_HANDLE, whereas BPP_PrClose posts a stop for
// the one handle it is given.
void BPP_StopPrinter(void) {
  if (auto *m = msg<tBPP_PR_START_MSG>(BPP_PR_MSG_API_START, BPP_JOB_CHANNEL, BPP_PRINTER_HANDLE)) {
    m->req = 1;
    GOEP_SendMsg(m);
  }
}

void BPP_PrClose(UINT8 handle) { post_plain(BPP_PR_MSG_API_STOP, BPP_JOB_CHANNEL, handle); }

// Both strings are cut to their limits and sent with a length. A null or empty one gives length 0
// and is not copied.
void BPP_Password(UINT8 handle, const char *p_password, const char *p_userid) {
  BPP_DEBUG("BPP_Password(): user id [%s]", p_userid ? p_userid : "");
  auto *m = msg<tBPP_PR_PWD_MSG>(BPP_PR_MSG_API_PASSWORD, BPP_JOB_CHANNEL, handle);
  if (m == nullptr) return;
  m->pwd_len = cut_len(p_password, BPP_PR_MAX_PWD);
  if (m->pwd_len) memcpy(m->pwd, p_password, m->pwd_len);
  m->uid_len = cut_len(p_userid, BPP_PR_MAX_UID);
  if (m->uid_len) memcpy(m->uid, p_userid, m->uid_len);
  GOEP_SendMsg(m);
}

// op_status carries the printer's verdict to the peer, and job_id names the job it belongs to. The
// three job responses here pass no attribute list.
void BPP_CreateJobRsp(UINT8 handle, UINT32 job_id, UINT16 op_status) {
  BPP_DEBUG("BPP_CreateJobRsp(): job_id [%u], op_stat [%d]", job_id, op_status);
  post_rsp(handle, BPP_JOB_CHANNEL, BPP_OP_CREATE_JOB, op_status, job_id, nullptr);
}

void BPP_CreatePreciseJobRsp(UINT8 handle, UINT32 job_id, UINT16 op_status) {
  BPP_DEBUG("BPP_CreatePreciseJobRsp(): job_id [%u], op_stat [%d]", job_id, op_status);
  post_rsp(handle, BPP_JOB_CHANNEL, BPP_OP_CREATE_PRECISE_JOB, op_status, job_id, nullptr);
}

// Takes a channel, unlike the two create responses, because BPP_AbortDoc can send the cancel
// request on either channel its caller names.
void BPP_CancelJobRsp(UINT8 handle, UINT8 chnl, UINT32 job_id, UINT16 op_status) {
  BPP_DEBUG("BPP_CancelJobRsp(): job_id [%u], op_stat [%d]", job_id, op_status);
  post_rsp(handle, chnl, BPP_OP_CANCEL_JOB, op_status, job_id, nullptr);
}

// Not built by bpp_snd_soap: the margins string goes behind the struct as in BPP_GetMargin, cut to
// 255 characters and terminated here. Null margins still send op_status.
void BPP_GetMarginsRsp(UINT8 handle, const char *p_margins, UINT16 op_status) {
  BPP_DEBUG("BPP_GetMarginsRsp(): margins [%s], op_stat [%d]", p_margins ? p_margins : "", op_status);
  UINT16 n = p_margins ? static_cast<UINT16>(strnlen(p_margins, 255) + 1) : 0;
  auto *m = msg<tBPP_GET_MSG>(BPP_PR_MSG_API_GET_RSP, BPP_JOB_CHANNEL, handle, n);
  if (m == nullptr) return;
  m->op = BPP_OP_GET_MARGINS;
  m->op_status = op_status;
  if (p_margins) {
    m->p_margins = reinterpret_cast<char *>(m + 1);
    memcpy(m->p_margins, p_margins, n - 1);
    m->p_margins[n - 1] = 0;
  }
  GOEP_SendMsg(m);
}

// Always answers on the status channel, where BPP_GetEvent sends its request. The job id is passed
// as 0.
void BPP_GetEventRsp(UINT8 handle, const tBPP_ATTR_LIST *p_list, UINT16 op_status) {
  post_rsp(handle, BPP_STATUS_CHANNEL, BPP_OP_GET_EVENT, op_status, 0, p_list);
}

void BPP_GetJobAttrsRsp(UINT8 handle, UINT8 chnl, UINT32 job_id, const tBPP_ATTR_LIST *p_list, UINT16 op_status) {
  post_rsp(handle, chnl, BPP_OP_GET_JOB_ATTRS, op_status, job_id, p_list);
}

void BPP_GetPrAttrsRsp(UINT8 handle, UINT8 chnl, const tBPP_ATTR_LIST *p_list, UINT16 op_status) {
  post_rsp(handle, chnl, BPP_OP_GET_PR_ATTRS, op_status, 0, p_list);
}

// Answers a put request with an OBEX response code and, if given, a name of at most BPP_MAX_NAME
// bytes.
void BPP_NameRsp(UINT8 handle, const char *p_name, UINT8 obx_rsp) {
  BPP_DEBUG("BPP_NameRsp(): name [%s], obx_rsp [x%x]", p_name ? p_name : "", obx_rsp);
  auto *m = msg<tBPP_PUT_RSP_MSG>(BPP_PR_MSG_API_PUT_RSP, BPP_JOB_CHANNEL, handle);
  if (m == nullptr) return;
  m->rsp_code = obx_rsp;
  if (p_name) memcpy(m->name, p_name, strnlen(p_name, BPP_MAX_NAME));
  GOEP_SendMsg(m);
}
