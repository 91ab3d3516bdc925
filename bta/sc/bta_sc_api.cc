/*
 * Turns the public calls and the SIM's answers into messages for the module's event handler, so
 * that callers leave the control block alone. Plain values travel as one byte in the message body,
 * while APDU and ATR answers carry their result in layer_specific and their bytes behind the
 * header. BTA_ScEnable comes first, as it registers the handler. If no message can be allocated,
 * the call is dropped without notice to the caller.
 */
#include <cstring>

#include "bta_sc_int.h"

namespace {

void post_value(UINT16 event, UINT8 value) {
  BT_HDR *p = bta_sys_get_msg(event, sizeof(tBTA_SC_API_VALUE));
  if (p == nullptr) return;
  bta_sys_body<tBTA_SC_API_VALUE>(p)->value = value;
  bta_sys_sendmsg(p);
}

// An APDU or ATR answer in a message buffer of the protocol layer, so that it goes out
// without a copy. An answer that cannot be held is a failure to the client.
void post_data(UINT16 event, UINT8 result, const UINT8 *p_data, UINT16 len) {
  if (p_data == nullptr) len = 0;
  // An APDU answer carries data for OK and for APDU_MORE, an ATR answer for OK alone. Other
  // results need no protocol buffer.
  const bool with_data = (result == BTA_SC_RESULT_OK || (event == BTA_SC_CI_APDU_EVT && result == BTA_SC_RESULT_APDU_MORE));
  BT_HDR *p = with_data ? p_bta_sc_ops->get_msg_buf(len) : nullptr;
  if (with_data && p == nullptr) {
    APPL_TRACE_WARNING("BTA_SC: no room for an answer of %u bytes", len);
    result = BTA_SC_RESULT_ERROR;
  }
  if (p != nullptr) {
    // The offset set by the buffer's provider is kept, which leaves the space in front of the data
    // free for headers.
    if (len != 0) std::memcpy(reinterpret_cast<UINT8 *>(p + 1) + p->offset, p_data, len);
    p->len = len;
  } else {
    p = bta_sys_get_msg(event, 0);
    if (p == nullptr) return;
  }
  p->event = event;
  p->layer_specific = result;
  bta_sys_sendmsg(p);
}

}  // namespace

void BTA_ScEnable(UINT8 sec_mask, const char *p_service_name, UINT8 reader_id, UINT16 reader_flags,
                  UINT16 min_msg_size, UINT16 max_msg_size, tBTA_SC_CBACK *p_cback) {
  GKI_sched_lock();
  bta_sys_register(BTA_ID_SC, &bta_sc_reg);
  GKI_sched_unlock();
  BT_HDR *p = bta_sys_get_msg(BTA_SC_API_ENABLE_EVT, sizeof(tBTA_SC_API_ENABLE));
  if (p == nullptr) return;
  auto *e = bta_sys_body<tBTA_SC_API_ENABLE>(p);
  e->sec_mask = sec_mask;
  e->reader_id = reader_id;
  e->reader_flags = reader_flags;
  e->min_msg_size = min_msg_size;
  e->max_msg_size = max_msg_size;
  e->p_cback = p_cback;
  // Copies at most 64 bytes into a field of 65. The last byte is not written, and with a null name
  // nothing is, so the code relies on a zeroed message body.
  if (p_service_name != nullptr) std::strncpy(e->name, p_service_name, BTA_SC_NAME_MAX);
  bta_sys_sendmsg(p);
}

void BTA_ScDisable(void) {
  bta_sys_deregister(BTA_ID_SC);
  if (BT_HDR *p = bta_sys_get_msg(BTA_SC_API_DISABLE_EVT, 0)) bta_sys_sendmsg(p);
}

void BTA_ScClose(UINT8 disc_type) { post_value(BTA_SC_API_CLOSE_EVT, disc_type); }
void BTA_ScCardStatus(UINT8 status) { post_value(BTA_SC_API_CARD_STATUS_EVT, status); }
void BTA_ScReaderStatus(UINT8 status) { post_value(BTA_SC_API_READER_STATUS_EVT, status); }

void bta_sc_ci_apdu(UINT8 result, const UINT8 *p_data, UINT16 len) {
  post_data(BTA_SC_CI_APDU_EVT, result, p_data, len);
}
void bta_sc_ci_atr(UINT8 result, const UINT8 *p_data, UINT16 len) {
  post_data(BTA_SC_CI_ATR_EVT, result, p_data, len);
}
void bta_sc_ci_sim_on(UINT8 result) { post_value(BTA_SC_CI_SIM_ON_EVT, result); }
void bta_sc_ci_sim_off(UINT8 result) { post_value(BTA_SC_CI_SIM_OFF_EVT, result); }
void bta_sc_ci_sim_reset(UINT8 result) { post_value(BTA_SC_CI_SIM_RESET_EVT, result); }
