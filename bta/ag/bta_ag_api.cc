// The audio gateway's API: each call fills a message and posts it to the BTU task.
#include <cstring>

#include "bta_ag_int.h"

namespace {
// Turns API calls into messages, so that the gateway's work runs on the BTU task and not in the
// caller. A call takes a message buffer, fills in its body, puts the handle in layer_specific
// where one is needed, and sends it. If no buffer is to be had, the request is dropped without a
// return value. Enabling also registers this table, which names the event handler and the disable
// function, and it does so before the first message is sent.
const tBTA_SYS_REG bta_ag_reg = {bta_ag_hdl_event, BTA_AgDisable};

// For requests that need no more than a handle. A body asked for through body_len is reserved but
// not filled in.
void post_handle(UINT16 event, UINT16 handle, UINT16 body_len = 0) {
  BT_HDR *p = bta_sys_get_msg(event, body_len);
  if (p == nullptr) return;
  p->layer_specific = handle;
  bta_sys_sendmsg(p);
}
}  // namespace

void BTA_AgEnable(UINT8 parse_mode, tBTA_AG_CBACK *p_cback) {
  // The scheduler lock keeps other tasks from running while the table is registered.
  GKI_sched_lock();
  bta_sys_register(BTA_ID_AG, &bta_ag_reg);
  GKI_sched_unlock();
  BT_HDR *p = bta_sys_get_msg(BTA_AG_API_ENABLE_EVT, sizeof(tBTA_AG_API_ENABLE));
  if (p == nullptr) return;
  auto *b = bta_sys_body<tBTA_AG_API_ENABLE>(p);
  b->parse_mode = parse_mode;
  b->p_cback = p_cback;
  bta_sys_sendmsg(p);
}

void BTA_AgDisable(void) {
  bta_sys_deregister(BTA_ID_AG);
  post_handle(BTA_AG_API_DISABLE_EVT, 0);
}

void BTA_AgRegister(UINT32 services, UINT8 sec_mask, tBTA_AG_FEAT features, const char *p_service_names[2],
                    UINT8 app_id) {
  BT_HDR *p = bta_sys_get_msg(BTA_AG_API_REGISTER_EVT, sizeof(tBTA_AG_API_REGISTER));
  if (p == nullptr) return;
  auto *b = bta_sys_body<tBTA_AG_API_REGISTER>(p);
  b->services = services;
  b->sec_mask = sec_mask;
  b->features = features;
  b->app_id = app_id;
  for (int i = 0; i < BTA_AG_NUM_IDX; ++i) {
    const char *n = p_service_names != nullptr ? p_service_names[i] : nullptr;
    if (n != nullptr) std::strncpy(b->p_name[i], n, BTA_SERVICE_NAME_LEN);
    // strncpy adds no NUL when the name fills the field, so the last byte is set here. A name of
    // 40 characters is cut to its first 35.
    b->p_name[i][BTA_SERVICE_NAME_LEN] = '\0';
  }
  bta_sys_sendmsg(p);
}

void BTA_AgDeregister(UINT16 handle) { post_handle(BTA_AG_API_DEREGISTER_EVT, handle); }

void BTA_AgOpen(UINT16 handle, const BD_ADDR bd_addr, UINT8 sec_mask, UINT32 services) {
  BT_HDR *p = bta_sys_get_msg(BTA_AG_API_OPEN_EVT, sizeof(tBTA_AG_API_OPEN));
  if (p == nullptr) return;
  p->layer_specific = handle;
  auto *b = bta_sys_body<tBTA_AG_API_OPEN>(p);
  std::memcpy(b->bd_addr, bd_addr, BD_ADDR_LEN);
  b->services = services;
  b->sec_mask = sec_mask;
  bta_sys_sendmsg(p);
}

void BTA_AgClose(UINT16 handle) { post_handle(BTA_AG_API_CLOSE_EVT, handle); }
void BTA_AgAudioOpen(UINT16 handle) { post_handle(BTA_AG_API_AUDIO_OPEN_EVT, handle); }
void BTA_AgAudioClose(UINT16 handle) { post_handle(BTA_AG_API_AUDIO_CLOSE_EVT, handle); }

void BTA_AgResult(UINT16 handle, tBTA_AG_RES result, const tBTA_AG_RES_DATA *p_data) {
  BT_HDR *p = bta_sys_get_msg(BTA_AG_API_RESULT_EVT, sizeof(tBTA_AG_API_RESULT));
  if (p == nullptr) return;
  p->layer_specific = handle;
  auto *b = bta_sys_body<tBTA_AG_API_RESULT>(p);
  b->result = result;
  // The result data is copied whole into the message, so the caller may reuse its own as soon as
  // the call returns.
  if (p_data != nullptr) std::memcpy(&b->data, p_data, sizeof(b->data));
  // Ends the text at 512 characters even if the caller's array came without a NUL.
  b->data.str[BTA_AG_AT_MAX_LEN] = '\0';
  bta_sys_sendmsg(p);
}

void BTA_AgSetCodec(UINT16 handle, UINT16 codec) {
  BT_HDR *p = bta_sys_get_msg(BTA_AG_API_SETCODEC_EVT, sizeof(tBTA_AG_API_SETCODEC));
  if (p == nullptr) return;
  p->layer_specific = handle;
  bta_sys_body<tBTA_AG_API_SETCODEC>(p)->codec = codec;
  bta_sys_sendmsg(p);
}

void bta_ag_ci_rx_write(UINT16 handle, const char *p_data, UINT16 len) {
  // One byte more than the text, for a NUL that lets it be read as a C string. Five characters
  // take a six-byte body with data[5] at 0, while p->len stays 5.
  BT_HDR *p = bta_sys_get_msg(BTA_AG_CI_RX_WRITE_EVT, static_cast<UINT16>(len + 1));
  if (p == nullptr) {
    APPL_TRACE_ERROR("ERROR: Unable to allocate buffer to hold AT response code. len=%i", len);
    return;
  }
  p->layer_specific = handle;
  if (len > 0 && p_data != nullptr) std::memcpy(p->data, p_data, len);
  p->data[len] = 0;
  p->len = len;
  bta_sys_sendmsg(p);
}

// The header size is taken off, so header and body together come to 536 bytes.
void bta_ag_ci_slc_ready(UINT16 handle) { post_handle(BTA_AG_CI_SLC_READY_EVT, handle, 536 - BT_HDR_SIZE); }
