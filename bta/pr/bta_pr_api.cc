// The printing client's API: each call copies its arguments into a message for the BTU task
// and does nothing when no buffer is free.
#include <cstring>

#include "bta_pr_int.h"
#include "utl.h"

namespace {
// bta_sys gets two entry points from this record: bta_pr_hdl_event for the messages queued below,
// and BTA_PrDisable for a shutdown started by bta_sys itself.
const tBTA_SYS_REG bta_pr_reg = {bta_pr_hdl_event, BTA_PrDisable};

UINT16 max_path() { return p_bta_fs_cfg->max_path_len; }

void send_event(UINT16 event) {
  if (BT_HDR *p = bta_sys_get_msg(event, 0)) bta_sys_sendmsg(p);
}

// Copies at most max characters and a NUL.
void copy_cut(char *p_dst, const char *p_src, size_t max) {
  // A null source leaves n at 0, so the result is an empty string. The destination must hold max +
  // 1 bytes, because the NUL can land at index max.
  size_t n = 0;
  if (p_src != nullptr)
    while (n < max && p_src[n] != '\0') ++n;
  if (n > 0) memcpy(p_dst, p_src, n);
  p_dst[n] = '\0';
}

void send_path_rsp(UINT16 event, const char *p_path) {
  // The struct already holds one path character, which leaves room for the NUL: with a limit of
  // 255, path can take 255 characters and the NUL at index 255.
  BT_HDR *p_msg = bta_sys_get_msg(event, static_cast<UINT16>(sizeof(tBTA_PR_API_PATH_RSP) + max_path()));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_PR_API_PATH_RSP>(p_msg);
  // A null path is a valid answer meaning "not found". The message is still sent, so that the
  // waiting request gets its reply.
  if (p_path != nullptr) {
    copy_cut(p->path, p_path, max_path());
    p->p_path = p->path;
  }
  bta_sys_sendmsg(p_msg);
}
}  // namespace

void BTA_PrEnable(UINT8 sec_mask, tBTA_PR_CBACK *p_cback, UINT8 app_id) {
  GKI_sched_lock();
  // Registration comes before the enable message is sent, since bta_sys needs the handler in place
  // to deliver it.
  bta_sys_register(BTA_ID_PR, &bta_pr_reg);
  GKI_sched_unlock();
  BT_HDR *p_msg = bta_sys_get_msg(BTA_PR_API_ENABLE_EVT, sizeof(tBTA_PR_API_ENABLE));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_PR_API_ENABLE>(p_msg);
  p->p_cback = p_cback;
  p->sec_mask = sec_mask;
  p->app_id = app_id;
  bta_sys_sendmsg(p_msg);
}

// The handler stays registered: the disable's own messages still reach it.
void BTA_PrDisable(void) {
  bta_sys_deregister(BTA_ID_PR);
  send_event(BTA_PR_API_DISABLE_EVT);
}

void BTA_PrGetCaps(const BD_ADDR bd_addr, UINT32 services) {
  BT_HDR *p_msg = bta_sys_get_msg(BTA_PR_API_GETCAPS_EVT, sizeof(tBTA_PR_API_GETCAPS));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_PR_API_GETCAPS>(p_msg);
  bdcpy(p->bd_addr, bd_addr);
  p->services = services;
  bta_sys_sendmsg(p_msg);
}

void BTA_PrPrint(const BD_ADDR bd_addr, UINT32 services, tBTA_PR_FORMAT format, const char *p_mime_type,
                 const char *p_path, const tBTA_PR_IMAGE_PARMS *p_image, const tBTA_PR_BP_PARAMS *p_job) {
  BT_HDR *p_msg = bta_sys_get_msg(BTA_PR_API_PRINT_EVT, static_cast<UINT16>(sizeof(tBTA_PR_API_PRINT) + max_path()));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_PR_API_PRINT>(p_msg);
  bdcpy(p->bd_addr, bd_addr);
  p->format = format;
  p->services = services;
  // The field has 60 bytes: at most 59 characters, then the NUL. A null type becomes an empty
  // string.
  copy_cut(p->mime_type, p_mime_type, BTA_PR_MIME_MAX);
  copy_cut(p->path, p_path, max_path());
  // These pointers refer to storage inside the message itself, so the caller may release its own
  // data on return, but a receiver must copy whatever has to outlive the message.
  p->p_path = p->path;
  if (p_image != nullptr) {
    p->image = *p_image;
    p->p_image = &p->image;
  }
  if (p_job != nullptr) {
    p->job = *p_job;
    // The caller's text may fill all 32 bytes, so byte 31 is forced to NUL.
    p->job.media_size[sizeof(p->job.media_size) - 1] = '\0';
    p->p_job = &p->job;
  }
  bta_sys_sendmsg(p_msg);
}

void BTA_PrAbort(void) { send_event(BTA_PR_API_CLOSE_EVT); }

void BTA_PrAuthRsp(const char *p_password, const char *p_userid) {
  BT_HDR *p_msg = bta_sys_get_msg(BTA_PR_API_AUTHRSP_EVT, sizeof(tBTA_PR_API_AUTHRSP));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_PR_API_AUTHRSP>(p_msg);
  if (p_password != nullptr) {
    // Only the length marks the end, as no NUL is stored: a 20-character password is cut to 16
    // bytes and fills the array.
    p->password_len = static_cast<UINT8>(strnlen(p_password, BTA_PR_PWD_MAX));
    memcpy(p->password, p_password, p->password_len);
  }
  if (p_userid != nullptr) {
    p->userid_len = static_cast<UINT8>(strnlen(p_userid, BTA_PR_UID_MAX));
    memcpy(p->userid, p_userid, p->userid_len);
  }
  bta_sys_sendmsg(p_msg);
}

void BTA_PrPartialImageRsp(const char *p_path) { send_path_rsp(BTA_PR_API_PARTIAL_IMAGE_EVT, p_path); }

void BTA_PrRefObjRsp(const char *p_path) { send_path_rsp(BTA_PR_BP_REF_OBJ_RSP_EVT, p_path); }

void BTA_PrCancelBpStatus(void) { send_event(BTA_PR_BP_CANCEL_STATUS_EVT); }
