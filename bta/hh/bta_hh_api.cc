/*
 * Turns the application's calls into messages for the HID host module and returns without waiting
 * for a result. A function gets a message from bta_sys_get_msg, puts the HID handle in
 * layer_specific, fills the body and sends it. bta_hh_hdl_event later picks the device block from
 * that handle or, for an open or an added device, from the Bluetooth address. Transactions go
 * through post_write. When no message can be had, the call ends there and the application gets no
 * callback.
 */
#include <cstring>

#include "bta_hh_int.h"

namespace {

// Takes over p_data, which travels as a pointer inside the message. The caller must not use or
// free it afterwards, even when no message could be allocated.
void post_write(UINT8 handle, UINT8 t_type, UINT8 param, UINT16 data, UINT8 rpt_id, BT_HDR *p_data) {
  BT_HDR *p = bta_sys_get_msg(BTA_HH_API_WRITE_DEV_EVT, sizeof(tBTA_HH_CMD_DATA));
  if (p == nullptr) {
    if (p_data != nullptr) GKI_freebuf(p_data);
    return;
  }
  p->layer_specific = handle;
  auto *c = bta_sys_body<tBTA_HH_CMD_DATA>(p);
  c->t_type = t_type;
  c->param = param;
  c->data = data;
  c->rpt_id = rpt_id;
  c->p_data = p_data;
  bta_sys_sendmsg(p);
}

// The body is reserved but not filled here, so a handler can rely on the event and the handle
// alone.
void post_handle(UINT16 event, UINT8 handle, UINT16 body) {
  BT_HDR *p = bta_sys_get_msg(event, body);
  if (p == nullptr) return;
  p->layer_specific = handle;
  bta_sys_sendmsg(p);
}

}  // namespace

void BTA_HhEnable(UINT8 sec_mask, tBTA_HH_CBACK *p_cback) {
  GKI_sched_lock();
  // Registered before the enable message goes out, so that the message finds this module's
  // handler.
  bta_sys_register(BTA_ID_HH, &bta_hh_reg);
  GKI_sched_unlock();
  BT_HDR *p = bta_sys_get_msg(BTA_HH_API_ENABLE_EVT, sizeof(tBTA_HH_API_ENABLE));
  if (p == nullptr) return;
  auto *e = bta_sys_body<tBTA_HH_API_ENABLE>(p);
  e->sec_mask = sec_mask;
  e->p_cback = p_cback;
  bta_sys_sendmsg(p);
}

void BTA_HhDisable(void) {
  bta_sys_deregister(BTA_ID_HH);
  if (BT_HDR *p = bta_sys_get_msg(BTA_HH_API_DISABLE_EVT, 0)) bta_sys_sendmsg(p);
}

void BTA_HhOpen(const BD_ADDR dev_bda, UINT8 mode, UINT8 sec_mask) {
  BT_HDR *p = bta_sys_get_msg(BTA_HH_API_OPEN_EVT, sizeof(tBTA_HH_API_CONN));
  if (p == nullptr) {
    APPL_TRACE_ERROR("No resource to send HID host Connect request.");
    return;
  }
  // An open carries no handle; the block is looked up by bd_addr instead.
  p->layer_specific = BTA_HH_INVALID_HANDLE;
  auto *c = bta_sys_body<tBTA_HH_API_CONN>(p);
  std::memcpy(c->bd_addr, dev_bda, BD_ADDR_LEN);
  c->sec_mask = sec_mask;
  c->mode = mode;
  bta_sys_sendmsg(p);
}

void BTA_HhClose(UINT8 dev_handle) { post_handle(BTA_HH_API_CLOSE_EVT, dev_handle, sizeof(tBTA_HH_DATA)); }
void BTA_HhSendCtrl(UINT8 dev_handle, UINT8 c_type) { post_write(dev_handle, HID_TRANS_CONTROL, c_type, 0, 0, nullptr); }
void BTA_HhSendData(UINT8 dev_handle, BT_HDR *p_buf) { post_write(dev_handle, HID_TRANS_DATA, 2, 0, 0, p_buf); }
void BTA_HhSetReport(UINT8 dev_handle, UINT8 r_type, BT_HDR *p_buf) {
  post_write(dev_handle, HID_TRANS_SET_REPORT, r_type, 0, 0, p_buf);
}
void BTA_HhGetReport(UINT8 dev_handle, UINT8 r_type, UINT8 rpt_id, UINT16 buf_size) {
  // The flag announces that a buffer size follows. With r_type 1 and buf_size 64 the parameter is
  // 1 plus the flag and data is 64; with buf_size 0 it stays a plain 1.
  const UINT8 param = buf_size != 0 ? static_cast<UINT8>(r_type | HID_PAR_GET_REP_BUFSIZE_FOLLOWS) : r_type;
  post_write(dev_handle, HID_TRANS_GET_REPORT, param, buf_size, rpt_id, nullptr);
}
void BTA_HhSetIdle(UINT8 dev_handle, UINT16 idle_rate) {
  post_write(dev_handle, HID_TRANS_SET_IDLE, 0, idle_rate, 0, nullptr);
}
void BTA_HhGetIdle(UINT8 dev_handle) { post_write(dev_handle, HID_TRANS_GET_IDLE, 0, 0, 0, nullptr); }
void BTA_HhSetProtoMode(UINT8 dev_handle, UINT8 mode) {
  post_write(dev_handle, HID_TRANS_SET_PROTOCOL, mode, 0, 0, nullptr);
}
void BTA_HhGetProtoMode(UINT8 dev_handle) { post_write(dev_handle, HID_TRANS_GET_PROTOCOL, 0, 0, 0, nullptr); }
void BTA_HhGetDscpInfo(UINT8 dev_handle) { post_handle(BTA_HH_API_GET_DSCP_EVT, dev_handle, sizeof(tBTA_HH_DATA)); }

void BTA_HhAddDev(const BD_ADDR bda, UINT16 attr_mask, UINT8 sub_class, UINT8 app_id,
                  tBTA_HH_DEV_DSCP_INFO dscp_info) {
  const UINT16 dl = dscp_info.dsc_list != nullptr ? dscp_info.dl_len : 0;
  // The sum is taken in size_t, so a large dl_len cannot wrap before the comparison. The narrowing
  // cast below relies on this limit.
  if (sizeof(tBTA_HH_DATA) + dl > GKI_MAX_BUF_SIZE - BT_HDR_SIZE) {
    APPL_TRACE_ERROR("BTA_HhAddDev: descriptor of %u bytes too long", dl);
    return;
  }
  BT_HDR *p = bta_sys_get_msg(BTA_HH_API_MAINT_DEV_EVT, static_cast<UINT16>(sizeof(tBTA_HH_DATA) + dl));
  if (p == nullptr) return;
  p->layer_specific = BTA_HH_INVALID_HANDLE;
  auto *m = bta_sys_body<tBTA_HH_MAINT_DEV>(p);
  std::memcpy(m->bda, bda, BD_ADDR_LEN);
  m->attr_mask = attr_mask;
  m->sub_event = BTA_HH_ADD_DEV;
  m->sub_class = sub_class;
  m->app_id = app_id;
  m->vendor_id = dscp_info.vendor_id;
  m->product_id = dscp_info.product_id;
  m->version = dscp_info.version;
  m->dl_len = dl;
  if (dl != 0) {
    // The copy sits behind the whole union, not just behind the maintenance body, which matches
    // the size requested above.
    m->dsc_list = p->data + sizeof(tBTA_HH_DATA);
    std::memcpy(m->dsc_list, dscp_info.dsc_list, dl);
  }
  bta_sys_sendmsg(p);
}

void BTA_HhRemoveDev(UINT8 dev_handle) {
  BT_HDR *p = bta_sys_get_msg(BTA_HH_API_MAINT_DEV_EVT, sizeof(tBTA_HH_DATA));
  if (p == nullptr) return;
  p->layer_specific = dev_handle;
  bta_sys_body<tBTA_HH_MAINT_DEV>(p)->sub_event = BTA_HH_REMOVE_DEV;
  bta_sys_sendmsg(p);
}
