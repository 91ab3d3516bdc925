/*
 * Turns audio/video API calls into messages for the BTA system task, so the calls themselves do no
 * protocol work and return no result. A call gets a buffer from get_msg, fills the typed body
 * behind the header and hands it to bta_sys_sendmsg; the target handle, where there is one,
 * travels in layer_specific. Variable-length caller data is copied into the same buffer behind the
 * body, so it lives as long as the message. Meta packets are the exception: their pointer is
 * passed on and ownership moves with it. When no buffer can be had, the request is dropped and the
 * caller is not told.
 */
#include <cstring>

#include "bta_av_int.h"

namespace {
// Ties the subsystem id to its event handler and its disable entry; BTA_AvEnable registers it by
// address.
const tBTA_SYS_REG bta_av_reg = {bta_av_hdl_event, BTA_AvDisable};

template <typename T>
T *body(BT_HDR *p) {
  return bta_sys_body<T>(p);
}

// A message with room for `extra` bytes behind its body; null when no buffer.
BT_HDR *get_msg(UINT16 event, size_t body_len, UINT16 layer_specific = 0, size_t extra = 0) {
  // A size past what a buffer length can say would wrap and get a buffer too small.
  if (BT_HDR_SIZE + body_len + extra > 0xFFFF) return nullptr;
  // The check above is done in the wider size_t, so this cast loses nothing. Without it, a 16-byte
  // body with 65535 extra bytes gives 65551, which would be cut to 15.
  BT_HDR *p = bta_sys_get_msg(event, static_cast<UINT16>(body_len + extra));
  if (p != nullptr) p->layer_specific = layer_specific;
  return p;
}

// Copies caller data behind the message body and returns where it landed.
UINT8 *copy_behind(BT_HDR *p, size_t body_len, const UINT8 *p_data, UINT16 len) {
  // Null and empty input both give a null result, which callers use as the sign to store a length
  // of 0.
  if (p_data == nullptr || len == 0) return nullptr;
  // body_len must be the size given to get_msg, and len no more than its extra, or the copy runs
  // past the buffer.
  UINT8 *dst = p->data + body_len;
  std::memcpy(dst, p_data, len);
  return dst;
}
}  // namespace

void BTA_AvEnable(UINT8 sec_mask, tBTA_AV_FEAT features, tBTA_AV_CBACK *p_cback) {
  // The registration runs on the caller's task into the registry's atomic slot.
  GKI_sched_lock();
  // Registering before the enable message is sent means the handler is known by the time that
  // event is dispatched.
  bta_sys_register(BTA_ID_AV, &bta_av_reg);
  GKI_sched_unlock();
  BT_HDR *p = get_msg(BTA_AV_API_ENABLE_EVT, sizeof(tBTA_AV_API_ENABLE));
  if (p == nullptr) return;
  auto *b = body<tBTA_AV_API_ENABLE>(p);
  b->p_cback = p_cback;
  b->features = features;
  b->sec_mask = sec_mask;
  bta_sys_sendmsg(p);
}

void BTA_AvDisable(void) {
  bta_sys_deregister(BTA_ID_AV);
  BT_HDR *p = get_msg(BTA_AV_API_DISABLE_EVT, 0);
  if (p != nullptr) bta_sys_sendmsg(p);
}

void BTA_AvRegister(tBTA_AV_CHNL chnl, const char *p_service_name, UINT8 app_id) {
  BT_HDR *p = get_msg(BTA_AV_API_REGISTER_EVT, sizeof(tBTA_AV_API_REG), chnl);
  if (p == nullptr) return;
  auto *b = body<tBTA_AV_API_REG>(p);
  if (p_service_name != nullptr) {
    // At most 34 characters are kept; the body was zeroed, so the name stays terminated.
    std::strncpy(b->service_name, p_service_name, BTA_AV_SERVICE_NAME_LEN - 1);
  }
  b->app_id = app_id;
  bta_sys_sendmsg(p);
}

void BTA_AvDeregister(tBTA_AV_HNDL hndl) {
  BT_HDR *p = get_msg(BTA_AV_API_DEREGISTER_EVT, 0, hndl);
  if (p != nullptr) bta_sys_sendmsg(p);
}

void BTA_AvOpen(const BD_ADDR bd_addr, tBTA_AV_HNDL handle, BOOLEAN use_rc, UINT8 sec_mask) {
  BT_HDR *p = get_msg(BTA_AV_API_OPEN_EVT, sizeof(tBTA_AV_API_OPEN), handle);
  if (p == nullptr) return;
  auto *b = body<tBTA_AV_API_OPEN>(p);
  // Reads BD_ADDR_LEN bytes without a null check, so the caller must pass a full address.
  std::memcpy(b->bd_addr, bd_addr, BD_ADDR_LEN);
  b->use_rc = use_rc;
  b->sec_mask = sec_mask;
  b->switch_res = BTA_AV_RS_NONE;
  bta_sys_sendmsg(p);
}

void BTA_AvClose(tBTA_AV_HNDL handle) {
  BT_HDR *p = get_msg(BTA_AV_API_CLOSE_EVT, 0, handle);
  if (p != nullptr) bta_sys_sendmsg(p);
}

void BTA_AvDisconnect(const BD_ADDR bd_addr) {
  // The peer is picked by address here, not by handle, so layer_specific keeps its default of 0.
  BT_HDR *p = get_msg(BTA_AV_API_DISCONNECT_EVT, sizeof(tBTA_AV_API_DISCNT));
  if (p == nullptr) return;
  std::memcpy(body<tBTA_AV_API_DISCNT>(p)->bd_addr, bd_addr, BD_ADDR_LEN);
  bta_sys_sendmsg(p);
}

void BTA_AvStart(void) {
  BT_HDR *p = get_msg(BTA_AV_API_START_EVT, 0);
  if (p != nullptr) bta_sys_sendmsg(p);
}

void BTA_AvStop(BOOLEAN suspend) {
  BT_HDR *p = get_msg(BTA_AV_API_STOP_EVT, sizeof(tBTA_AV_API_STOP));
  if (p == nullptr) return;
  body<tBTA_AV_API_STOP>(p)->suspend = suspend;
  // Flush is requested for a plain stop and a suspend alike; callers have no say in it.
  body<tBTA_AV_API_STOP>(p)->flush = TRUE;
  bta_sys_sendmsg(p);
}

void BTA_AvReconfig(tBTA_AV_HNDL hndl, BOOLEAN suspend, UINT8 sep_info_idx, const UINT8 *p_codec_info,
                    UINT8 num_protect, const UINT8 *p_protect_info) {
  // Clamping comes before get_msg so that the reserved space and the later copy use the same
  // count.
  if (num_protect > AVDT_PROTECT_SIZE) num_protect = AVDT_PROTECT_SIZE;
  BT_HDR *p = get_msg(BTA_AV_API_RECONFIG_EVT, sizeof(tBTA_AV_API_RCFG), hndl, num_protect);
  if (p == nullptr) return;
  auto *b = body<tBTA_AV_API_RCFG>(p);
  // A fixed AVDT_CODEC_SIZE bytes are read whatever the codec, so a non-null p_codec_info must
  // point to at least that many.
  if (p_codec_info != nullptr) std::memcpy(b->codec_info, p_codec_info, AVDT_CODEC_SIZE);
  b->p_protect_info = copy_behind(p, sizeof(*b), p_protect_info, num_protect);
  // The count follows the copy: with num_protect 2 and a null p_protect_info, the message carries
  // a null pointer and 0, not 2.
  b->num_protect = b->p_protect_info != nullptr ? num_protect : 0;
  b->suspend = suspend;
  b->sep_info_idx = sep_info_idx;
  bta_sys_sendmsg(p);
}

void BTA_AvProtectReq(tBTA_AV_HNDL hndl, const UINT8 *p_data, UINT16 len) {
  // Null data reserves no extra room, whatever len says; the stored length is then set to 0 as
  // well.
  BT_HDR *p = get_msg(BTA_AV_API_PROTECT_REQ_EVT, sizeof(tBTA_AV_API_PROTECT_REQ), hndl, p_data ? len : 0);
  if (p == nullptr) return;
  auto *b = body<tBTA_AV_API_PROTECT_REQ>(p);
  b->p_data = copy_behind(p, sizeof(*b), p_data, len);
  b->len = b->p_data != nullptr ? len : 0;
  bta_sys_sendmsg(p);
}

void BTA_AvProtectRsp(tBTA_AV_HNDL hndl, UINT8 error_rsp, const UINT8 *p_data, UINT16 len) {
  BT_HDR *p = get_msg(BTA_AV_API_PROTECT_RSP_EVT, sizeof(tBTA_AV_API_PROTECT_RSP), hndl, p_data ? len : 0);
  if (p == nullptr) return;
  auto *b = body<tBTA_AV_API_PROTECT_RSP>(p);
  b->p_data = copy_behind(p, sizeof(*b), p_data, len);
  b->len = b->p_data != nullptr ? len : 0;
  b->error_code = error_rsp;
  bta_sys_sendmsg(p);
}

void BTA_AvOpenRc(tBTA_AV_HNDL handle) {
  BT_HDR *p = get_msg(BTA_AV_API_RC_OPEN_EVT, 0, handle);
  if (p != nullptr) bta_sys_sendmsg(p);
}

void BTA_AvCloseRc(UINT8 rc_handle) {
  // layer_specific carries the remote-control handle here, whereas BTA_AvOpenRc puts a stream
  // handle in the same field.
  BT_HDR *p = get_msg(BTA_AV_API_RC_CLOSE_EVT, 0, rc_handle);
  if (p != nullptr) bta_sys_sendmsg(p);
}

namespace {
// Fills the header shared by pass-through and vendor messages, addressed to panel subunit 0. ctype
// takes a command type or a response code, depending on the caller.
void panel_hdr(tAVRC_HDR *p_hdr, UINT8 ctype, UINT8 opcode) {
  p_hdr->ctype = ctype;
  p_hdr->subunit_type = AVRC_SUB_PANEL;
  p_hdr->subunit_id = 0;
  p_hdr->opcode = opcode;
}
}  // namespace

void BTA_AvRemoteCmd(UINT8 rc_handle, UINT8 label, UINT8 rc_id, UINT8 key_state) {
  BT_HDR *p = get_msg(BTA_AV_API_REMOTE_CMD_EVT, sizeof(tBTA_AV_API_REMOTE_CMD), rc_handle);
  if (p == nullptr) return;
  auto *b = body<tBTA_AV_API_REMOTE_CMD>(p);
  panel_hdr(&b->msg.hdr, AVRC_CMD_CTRL, AVRC_OP_PASS_THRU);
  b->msg.op_id = rc_id;
  b->msg.state = key_state;
  // The key press goes out with no operand data, so pointer and length are cleared together.
  b->msg.p_pass_data = nullptr;
  b->msg.pass_len = 0;
  b->label = label;
  bta_sys_sendmsg(p);
}

namespace {
void post_vendor(UINT16 event, UINT8 rc_handle, UINT8 label, UINT8 code, const UINT8 *p_data, UINT16 len,
                 UINT32 company_id) {
  // Must precede get_msg, since len also sizes the buffer; a null pointer with a large len would
  // otherwise reserve unused room or be refused.
  if (p_data == nullptr) len = 0;
  BT_HDR *p = get_msg(event, sizeof(tBTA_AV_API_VENDOR), rc_handle, len);
  if (p == nullptr) return;
  auto *b = body<tBTA_AV_API_VENDOR>(p);
  panel_hdr(&b->msg.hdr, code, AVRC_OP_VENDOR);
  b->msg.company_id = company_id;
  b->msg.p_vendor_data = copy_behind(p, sizeof(*b), p_data, len);
  b->msg.vendor_len = b->msg.p_vendor_data != nullptr ? len : 0;
  b->label = label;
  bta_sys_sendmsg(p);
}

// Takes over p_pkt in both outcomes: it is freed here when no message can be had, or else travels
// by pointer in the message. The caller must not use or free it after the call.
void post_meta(UINT8 rc_handle, UINT8 is_rsp, UINT8 label, UINT8 code, BT_HDR *p_pkt) {
  BT_HDR *p = get_msg(BTA_AV_API_META_RSP_EVT, sizeof(tBTA_AV_API_META_RSP), rc_handle);
  if (p == nullptr) {
    // The packet was handed over: it is not left to the caller.
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    return;
  }
  auto *b = body<tBTA_AV_API_META_RSP>(p);
  // Commands and responses share one event, so this flag is what tells them apart; rsp_code holds
  // the command code when it is FALSE.
  b->is_rsp = is_rsp;
  b->label = label;
  b->rsp_code = code;
  b->p_pkt = p_pkt;
  bta_sys_sendmsg(p);
}
}  // namespace

void BTA_AvVendorCmd(UINT8 rc_handle, UINT8 label, UINT8 cmd_code, const UINT8 *p_data, UINT16 len) {
  // The configuration is read on the caller's side, so p_bta_av_cfg must be set before this call.
  post_vendor(BTA_AV_API_VENDOR_CMD_EVT, rc_handle, label, cmd_code, p_data, len, p_bta_av_cfg->company_id);
}

void BTA_AvVendorRsp(UINT8 rc_handle, UINT8 label, UINT8 rsp_code, const UINT8 *p_data, UINT16 len,
                     UINT32 company_id) {
  post_vendor(BTA_AV_API_VENDOR_RSP_EVT, rc_handle, label, rsp_code, p_data, len,
              company_id != 0 ? company_id : p_bta_av_cfg->company_id);
}

void BTA_AvMetaRsp(UINT8 rc_handle, UINT8 label, UINT8 rsp_code, BT_HDR *p_pkt) {
  post_meta(rc_handle, TRUE, label, rsp_code, p_pkt);
}

void BTA_AvMetaCmd(UINT8 rc_handle, UINT8 label, UINT8 cmd_code, BT_HDR *p_pkt) {
  post_meta(rc_handle, FALSE, label, cmd_code, p_pkt);
}
