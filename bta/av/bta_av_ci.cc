/*
 * Turns two calls of the audio glue into messages: each function allocates one, fills it and posts
 * it, and returns without posting when no message can be had.
 */
#include <cstring>

#include "bta_av_int.h"

void bta_av_ci_setconfig(tBTA_AV_HNDL hndl, UINT8 err_code, UINT8 category, UINT8 num_seid,
                         const UINT8 *p_seid, BOOLEAN recfg_needed) {
  // A null list counts as empty before the size is computed, so allocation, num_seid and copy
  // agree.
  if (p_seid == nullptr) num_seid = 0;
  const UINT16 event = err_code == 0 ? BTA_AV_CI_SETCONFIG_OK_EVT : BTA_AV_CI_SETCONFIG_FAIL_EVT;
  BT_HDR *p = bta_sys_get_msg(event, static_cast<UINT16>(sizeof(tBTA_AV_CI_SETCONFIG) + num_seid));
  if (p == nullptr) return;
  p->layer_specific = hndl;
  auto *b = bta_sys_body<tBTA_AV_CI_SETCONFIG>(p);
  b->err_code = err_code;
  b->category = category;
  b->recfg_needed = recfg_needed;
  b->num_seid = num_seid;
  if (num_seid > 0) {
    b->p_seid = p->data + sizeof(tBTA_AV_CI_SETCONFIG);
    std::memcpy(b->p_seid, p_seid, num_seid);
  }
  bta_sys_sendmsg(p);
}

void bta_av_ci_src_data_ready(tBTA_AV_CHNL chnl) {
  BT_HDR *p = bta_sys_get_msg(BTA_AV_CI_SRC_DATA_READY_EVT, 0);
  if (p == nullptr) return;
  p->layer_specific = chnl;
  bta_sys_sendmsg(p);
}
