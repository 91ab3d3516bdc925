// The printer's SOAP responses: the body writers and the continuation over the sender's
// further GETs. Return values are OBEX response codes: 0x20 the last packet, 0x10 more
// follows, 0x50 nothing could be written.
#include <cstring>

#include "bpp_int.h"

namespace {

// A body writer adds only what stands between the head and end tags; body_and_end adds the end
// tags once it reports success.
typedef UINT8(tBPP_PSB_BODY)(tBPP_SOAP_CB *cb, const tBPP_GET_MSG *msg);

UINT8 get_margins(tBPP_SOAP_CB *cb, const tBPP_GET_MSG *msg) {
  UINT16 len = cb->pkt.len;
  // A missing margins text still gives an empty element. On failure the length goes back, so no
  // half-written body stays in the packet.
  if (!bpp_isb_add_str("Margins", msg->p_margins ? msg->p_margins : "", &cb->pkt) ||
      !bpp_isb_add_op_status(msg->op_status, &cb->pkt)) {
    cb->pkt.len = len;  // a margins text too long for the packet is refused
    return BPP_FAIL;
  }
  return BPP_SUCCESS;
}

// Serves creating, precise creating and cancelling alike, as each answer holds just the job id and
// the status.
UINT8 create_job(tBPP_SOAP_CB *cb, const tBPP_GET_MSG *msg) {
  UINT16 len = cb->pkt.len;
  if (!bpp_isb_add_int("JobId", msg->job_id, &cb->pkt) || !bpp_isb_add_op_status(msg->op_status, &cb->pkt)) {
    cb->pkt.len = len;
    return BPP_FAIL;
  }
  return BPP_SUCCESS;
}

UINT8 attr_list(tBPP_SOAP_CB *cb, const tBPP_GET_MSG *msg) {
  UINT8 next = bpp_isb_add_attribute(cb, msg->p_list, 0);
  return bpp_isb_chk_end(cb, next, msg->p_list, msg->op_status);
}

// Adds the job id from the message only when the list does not already name it, so it appears
// once.
UINT8 get_job_attrs(tBPP_SOAP_CB *cb, const tBPP_GET_MSG *msg) {
  bool has_id = false;
  for (UINT8 i = 0; msg->p_list && msg->p_list->p_list && i < msg->p_list->count; i++)
    if (msg->p_list->p_list[i].attr_id == BPP_ATTR_JOB_ID) has_id = true;
  if (!has_id && !bpp_isb_add_int("JobId", msg->job_id, &cb->pkt)) return BPP_FAIL;
  return attr_list(cb, msg);
}

struct tBPP_PSB_ACT {
  tBPP_PSB_BODY *body;
  const char *name;
};
// Indexed by the operation less BPP_OP_GET_PR_ATTRS, so rows must follow the operation codes. The
// name is used for both head and end tags.
const tBPP_PSB_ACT bpp_psb_act_tbl[BPP_NUM_OPS] = {
    {attr_list, "GetPrinterAttributesResponse"}, {create_job, "CreateJobResponse"},
    {get_job_attrs, "GetJobAttributesResponse"}, {create_job, "CancelJobResponse"},
    {attr_list, "GetEventResponse"},             {create_job, "CreatePreciseJobResponse"},
    {get_margins, "GetMarginsResponse"},
};

// Starts as a complete last answer; whichever step runs out of room must change final and
// rsp_code.
void new_packet(tBPP_SOAP_CB *cb, char *body, UINT16 room) {
  cb->pkt.p_body = body;
  cb->pkt.room = room;
  cb->pkt.len = 0;
  cb->pkt.final = 1;
  cb->pkt.rsp_code = BPP_RSP_OK;
  cb->pkt.len_pos = 0;
  if (room) body[0] = '\0';
}

UINT8 body_and_end(tBPP_SOAP_CB *cb, const tBPP_PSB_ACT &act) {
  UINT16 before = cb->pkt.len;
  UINT8 r = act.body(cb, cb->p_msg);
  // If the head fills 300 of 400 bytes and the body needs 200, the length returns to 300 and 0x10
  // goes out; the next GET writes the body into an empty packet. Failing there too is final, so
  // the retry cannot repeat for ever.
  if (r == BPP_FAIL && before != 0 && !(cb->flags & BPP_FL_BODY)) {
    // A body written whole that does not fit behind the head goes into the next packet.
    cb->pkt.len = before;
    cb->flags |= BPP_FL_BODY | BPP_FL_CONTINUES;
    cb->pkt.final = 0;
    cb->pkt.rsp_code = BPP_RSP_CONTINUE;
    return BPP_CONTINUE;
  }
  cb->flags &= ~BPP_FL_BODY;
  if (r == BPP_SUCCESS) bpp_psb_end_tags(cb, act.name, &cb->pkt);
  return r;
}

// A failure overrides the packet's own code and ends the continuation.
UINT8 answer(tBPP_SOAP_CB *cb, UINT8 r) {
  if (r == BPP_FAIL) {
    cb->flags &= ~BPP_FL_CONTINUES;
    return BPP_RSP_INTERNAL_ERROR;
  }
  return cb->pkt.rsp_code;
}

}  // namespace

UINT8 bpp_psb_head_tags(const char *op, tBPP_SOAP_PKT *p, UINT16 *p_mask) {
  return bpp_isb_head_tags(op, p, true, p_mask);
}

UINT8 bpp_psb_start_soap(tBPP_SOAP_CB *cb, const tBPP_GET_MSG *msg, char *body, UINT16 room) {
  // Checked before the operation is used as a table index.
  if (msg == nullptr || msg->op < BPP_OP_GET_PR_ATTRS || msg->op > BPP_OP_GET_MARGINS)
    return BPP_RSP_INTERNAL_ERROR;
  bpp_soap_cb_reset(cb);
  // Only the pointer is kept, and a body moved to a later packet is written from it, so the
  // message must live until the answer is finished.
  cb->p_msg = msg;
  cb->soap_op = msg->op;
  new_packet(cb, body, room);
  const tBPP_PSB_ACT &act = bpp_psb_act_tbl[msg->op - BPP_OP_GET_PR_ATTRS];
  UINT8 r = BPP_SUCCESS;
  if (bpp_psb_head_tags(act.name, &cb->pkt, &cb->head_mask) != BPP_SUCCESS) {
    if (cb->head_mask & 1u) return answer(cb, BPP_FAIL);
    cb->flags |= BPP_FL_HEAD | BPP_FL_CONTINUES;
  } else {
    r = body_and_end(cb, act);
  }
  bpp_isb_set_length(&cb->pkt);
  return answer(cb, r);
}

UINT8 bpp_psb_send_more_soap(tBPP_SOAP_CB *cb, char *body, UINT16 room) {
  if (cb->soap_op < BPP_OP_GET_PR_ATTRS || cb->soap_op > BPP_OP_GET_MARGINS) return answer(cb, BPP_FAIL);
  new_packet(cb, body, room);
  const tBPP_PSB_ACT &act = bpp_psb_act_tbl[cb->soap_op - BPP_OP_GET_PR_ATTRS];
  UINT8 r = BPP_SUCCESS;
  // The order of these cases matters: first a postponed body, then remaining end tags, then an
  // unfinished head, and otherwise the attribute list from where it stopped.
  if (cb->flags & BPP_FL_BODY) {
    r = body_and_end(cb, act);
  } else if (cb->progress == BPP_PROG_END_TAGS && !(cb->flags & BPP_FL_HEAD)) {
    if (cb->op_status != BPP_NO_OP_STATUS) {
      // Cleared once written, so a further packet for the end tags does not repeat the status.
      if (bpp_isb_add_op_status(cb->op_status, &cb->pkt)) cb->op_status = BPP_NO_OP_STATUS;
      else r = BPP_FAIL;
    }
    if (r == BPP_SUCCESS) bpp_psb_end_tags(cb, act.name, &cb->pkt);
  } else if (cb->flags & BPP_FL_HEAD) {
    if (bpp_psb_head_tags(act.name, &cb->pkt, &cb->head_mask) == BPP_SUCCESS) {
      cb->flags &= ~BPP_FL_HEAD;
      r = body_and_end(cb, act);
    } else {
      cb->flags |= BPP_FL_CONTINUES;
    }
  } else {
    // Resumes from the list held in the control block, at the index saved in progress, not from
    // the message.
    UINT8 next = bpp_isb_add_attribute(cb, &cb->list, cb->progress);
    r = bpp_isb_chk_end(cb, next, &cb->list, cb->op_status);
    if (r == BPP_SUCCESS) bpp_psb_end_tags(cb, act.name, &cb->pkt);
  }
  if (r == BPP_CONTINUE) r = BPP_SUCCESS;
  // A packet that took nothing would leave the sender asking for ever, so it counts as a failure.
  if (r == BPP_SUCCESS && cb->pkt.len == 0) r = BPP_FAIL;
  bpp_int_trace_soap(cb->pkt.p_body, cb->pkt.len);
  return answer(cb, r);
}
