// The sender's SOAP requests: the body writers, the continuation over further packets and
// the closing of each request packet. The channel owns the OBEX packet; these functions fill
// its Body area (p_body, room) and say whether the GET is final.
#include <cstring>

#include "bpp_int.h"

namespace {

// Writes an operation's body behind the head. BPP_SUCCESS means the body is whole, BPP_CONTINUE
// that it goes on in a later packet, and other values that it was not written as asked.
typedef tBPP_STATUS(tBPP_SSB_BODY)(tBPP_SOAP_CB *cb, const tBPP_GET_MSG *msg);

// The 4 covers the tag's two brackets and leaves some slack. "RequestedJobAttributes" has 22
// letters, so more than 26 bytes must be left.
bool wrapper_start_fits(const char *wrapper, const tBPP_SOAP_PKT *p) {
  return strlen(wrapper) + 4 < bpp_pkt_left(p);
}

// Items of the requested-attribute list from entry `from` (mask bit from + 4).
tBPP_STATUS req_items(tBPP_SOAP_CB *cb, bool job, UINT32 mask, UINT8 from) {
  const char *wrapper = job ? "RequestedJobAttributes" : "RequestedPrinterAttributes";
  const char *item = job ? "JobAttribute" : "PrinterAttribute";
  const char *const *names = job ? bpp_int_job_attr : bpp_int_pr_attr;
  UINT8 n = job ? 6 : 19;
  tBPP_SOAP_PKT *p = &cb->pkt;
  for (UINT8 i = from; i < n; i++) {
    if (!(mask & (1u << (i + 4)))) continue;
    const char *name = names[i + 1];
    // Counts the item's start and end tags, its name and also the wrapper's end tag. Reserving
    // that with each item is why the end tag after the loop is added without a check.
    size_t need = strlen(wrapper) + 2 * strlen(item) + strlen(name) + 12;
    if (bpp_pkt_left(p) < need || !bpp_isb_add_str(item, name, p)) {
      // Entry i was not written, so the next packet resumes exactly there. Clearing final keeps
      // the GET open.
      cb->progress = i;
      cb->saved_mask = mask;
      cb->flags |= BPP_FL_CONTINUES;
      p->final = 0;
      return BPP_CONTINUE;
    }
  }
  char *w = p->p_body + p->len;
  XML_BufAddTag(&w, p->p_body + p->room, nullptr, wrapper, FALSE, FALSE);
  p->len = static_cast<UINT16>(w - p->p_body);
  // Marks the items as done, so that if the envelope's end tags must wait, the next packet writes
  // just those.
  cb->progress = BPP_PROG_END_TAGS;
  cb->saved_mask = 0;
  return BPP_SUCCESS;
}

tBPP_STATUS req_attrs(tBPP_SOAP_CB *cb, const tBPP_GET_MSG *msg, bool job) {
  tBPP_SOAP_PKT *p = &cb->pkt;
  if (job) {
    if (msg->job_id == 0) return BPP_NO_BUFFER;
    if (!bpp_isb_add_int("JobId", msg->job_id, p)) return BPP_BAD_PARAM;
  }
  // Keeps the bits that have a name: 6 job entries at bits 4 to 9, 19 printer entries at bits 4 to
  // 22. A mask of 0 asks for no list and sends the request without the wrapper; a mask with just
  // unknown bits is refused.
  UINT32 mask = msg->mask & (job ? 0x3F0u : 0x7FFFF0u);
  if (mask == 0) return msg->mask != 0 ? BPP_NO_BUFFER : BPP_SUCCESS;
  const char *wrapper = job ? "RequestedJobAttributes" : "RequestedPrinterAttributes";
  if (!wrapper_start_fits(wrapper, p)) {
    // Tells bpp_ssb_send_more_soap to write the wrapper's start tag before the items. Any JobId is
    // already in this packet and is not repeated.
    cb->op_status = BPP_WRAPPER_PENDING;
    cb->progress = 0;
    cb->saved_mask = mask;
    cb->flags |= BPP_FL_CONTINUES;
    p->final = 0;
    return BPP_CONTINUE;
  }
  char *w = p->p_body + p->len;
  XML_BufAddTag(&w, p->p_body + p->room, nullptr, wrapper, TRUE, FALSE);
  p->len = static_cast<UINT16>(w - p->p_body);
  return req_items(cb, job, mask, 0);
}

tBPP_STATUS get_pr_attrs(tBPP_SOAP_CB *cb, const tBPP_GET_MSG *msg) { return req_attrs(cb, msg, false); }
tBPP_STATUS get_job_attrs(tBPP_SOAP_CB *cb, const tBPP_GET_MSG *msg) { return req_attrs(cb, msg, true); }

tBPP_STATUS create_job(tBPP_SOAP_CB *cb, const tBPP_GET_MSG *msg) {
  if (msg->p_list == nullptr) return BPP_SUCCESS;
  UINT8 next = bpp_isb_add_attribute(cb, msg->p_list, 0);
  return bpp_isb_chk_end(cb, next, msg->p_list, BPP_NO_OP_STATUS);
}

// A job id of 0 leaves the element out but still lets the request go.
tBPP_STATUS cancel_job(tBPP_SOAP_CB *cb, const tBPP_GET_MSG *msg) {
  if (msg->job_id == 0) return BPP_SUCCESS;
  return bpp_isb_add_int("JobId", msg->job_id, &cb->pkt) ? BPP_SUCCESS : BPP_BAD_PARAM;
}

tBPP_STATUS get_margins(tBPP_SOAP_CB *cb, const tBPP_GET_MSG *msg) {
  if (msg->p_media_size == nullptr || msg->media_type < 1 || msg->media_type > 34) return BPP_BAD_PARAM;
  // Remembered so that a MediaSize whose MediaType no longer fits is taken back, and a retry in
  // the next packet doesn't send it twice.
  UINT16 len = cb->pkt.len;
  if (!bpp_isb_add_str("MediaSize", msg->p_media_size, &cb->pkt) ||
      !bpp_isb_add_str("MediaType", bpp_int_md_type[msg->media_type], &cb->pkt)) {
    // A media size too long for the packet is refused.
    cb->pkt.len = len;
    return BPP_BAD_PARAM;
  }
  return BPP_SUCCESS;
}

struct tBPP_SSB_ACT {
  tBPP_SSB_BODY *body;
  const char *name;
};
// Indexed by operation number minus BPP_OP_GET_PR_ATTRS, so the rows must follow the order of the
// operations. The name is used for both the head and the end tags. GetEvent shares cancel_job
// because its body is also a lone JobId.
const tBPP_SSB_ACT bpp_ssb_act_tbl[BPP_NUM_OPS] = {
    {get_pr_attrs, "GetPrinterAttributes"}, {create_job, "CreateJob"},
    {get_job_attrs, "GetJobAttributes"},    {cancel_job, "CancelJob"},
    {cancel_job, "GetEvent"},               {create_job, "CreatePreciseJob"},
    {get_margins, "GetMargins"},
};

void new_packet(tBPP_SOAP_CB *cb, char *body, UINT16 room) {
  cb->pkt.p_body = body;
  cb->pkt.room = room;
  cb->pkt.len = 0;
  // Each packet is taken as the last until a writer finds it must go on and clears this.
  cb->pkt.final = 1;
  cb->pkt.rsp_code = BPP_RSP_OK;
  cb->pkt.len_pos = 0;
  if (room) body[0] = '\0';
}

// Head complete: the body, then the end tags when the body is.
tBPP_STATUS body_and_end(tBPP_SOAP_CB *cb, const tBPP_SSB_ACT &act) {
  UINT16 before = cb->pkt.len;
  tBPP_STATUS s = act.body(cb, cb->p_msg);
  // Retries just once: a retry starts with an empty packet and BPP_FL_BODY set, so a second
  // refusal is passed up instead of looping.
  if (s == BPP_BAD_PARAM && before != 0 && !(cb->flags & BPP_FL_BODY)) {
    // A body written whole that does not fit behind the head goes into the next packet.
    cb->pkt.len = before;
    cb->flags |= BPP_FL_BODY | BPP_FL_CONTINUES;
    cb->pkt.final = 0;
    return BPP_SUCCESS;
  }
  cb->flags &= ~BPP_FL_BODY;
  if (s == BPP_SUCCESS) bpp_ssb_end_tags(cb, act.name, &cb->pkt);
  // Callers see success for an unfinished body as well; BPP_FL_CONTINUES and pkt.final tell them
  // that more follows.
  if (s == BPP_CONTINUE) s = BPP_SUCCESS;
  return s;
}

}  // namespace

UINT8 bpp_ssb_head_tags(const char *op, tBPP_SOAP_PKT *p, UINT16 *p_mask) {
  return bpp_isb_head_tags(op, p, false, p_mask);
}

tBPP_STATUS bpp_ssb_start_soap(tBPP_SOAP_CB *cb, const tBPP_GET_MSG *msg, char *body, UINT16 room) {
  if (msg == nullptr || msg->op < BPP_OP_GET_PR_ATTRS || msg->op > BPP_OP_GET_MARGINS) return BPP_BAD_PARAM;
  bpp_soap_cb_reset(cb);
  // The message is kept by pointer, not copied, and a later packet may still write the body from
  // it. It must therefore outlive the request.
  cb->p_msg = msg;
  cb->soap_op = msg->op;
  new_packet(cb, body, room);
  const tBPP_SSB_ACT &act = bpp_ssb_act_tbl[msg->op - BPP_OP_GET_PR_ATTRS];
  tBPP_STATUS s = BPP_SUCCESS;
  if (bpp_ssb_head_tags(act.name, &cb->pkt, &cb->head_mask) != BPP_SUCCESS) {
    if (cb->head_mask & 1u) return BPP_BAD_PARAM;  // not even the header lines fit
    cb->flags |= BPP_FL_HEAD | BPP_FL_CONTINUES;
  } else {
    s = body_and_end(cb, act);
  }
  // Comes last, when pkt.len no longer changes.
  bpp_isb_set_length(&cb->pkt);
  return s;
}

// Resumes at the earliest part still open: the whole body, the head, the end tags alone, the
// requested-attribute list, or the job's attribute list. The order of the tests matters, since
// progress says nothing useful until head and body have been started.
tBPP_STATUS bpp_ssb_send_more_soap(tBPP_SOAP_CB *cb, char *body, UINT16 room) {
  new_packet(cb, body, room);
  // The text went out before, so this packet stays empty and, with final set by new_packet, closes
  // the request. Setting soap_op to 0 makes the range check below refuse any later call once the
  // flags are cleared.
  if (cb->flags & BPP_FL_TEXT_DONE) {
    cb->flags &= ~BPP_FL_CONTINUES;
    cb->soap_op = 0;
    return BPP_SUCCESS;
  }
  if (cb->soap_op < BPP_OP_GET_PR_ATTRS || cb->soap_op > BPP_OP_GET_MARGINS) return BPP_BAD_PARAM;
  const tBPP_SSB_ACT &act = bpp_ssb_act_tbl[cb->soap_op - BPP_OP_GET_PR_ATTRS];
  // Cleared first; whichever writer runs out of room sets it again.
  cb->flags &= ~BPP_FL_CONTINUES;
  tBPP_STATUS s = BPP_SUCCESS;
  if (cb->flags & BPP_FL_BODY) {
    s = body_and_end(cb, act);
  } else if (cb->flags & BPP_FL_HEAD) {
    if (bpp_ssb_head_tags(act.name, &cb->pkt, &cb->head_mask) == BPP_SUCCESS) {
      cb->flags &= ~BPP_FL_HEAD;
      s = body_and_end(cb, act);
    } else {
      cb->flags |= BPP_FL_CONTINUES;
    }
  } else if (cb->progress == BPP_PROG_END_TAGS) {
    bpp_ssb_end_tags(cb, act.name, &cb->pkt);
  } else if (cb->soap_op == BPP_OP_GET_PR_ATTRS || cb->soap_op == BPP_OP_GET_JOB_ATTRS) {
    bool job = cb->soap_op == BPP_OP_GET_JOB_ATTRS;
    const char *wrapper = job ? "RequestedJobAttributes" : "RequestedPrinterAttributes";
    if (cb->op_status == BPP_WRAPPER_PENDING) {
      // The packet is still empty here, so a start tag that doesn't fit now never will.
      char *w = cb->pkt.p_body;
      if (XML_BufAddTag(&w, cb->pkt.p_body + cb->pkt.room, nullptr, wrapper, TRUE, FALSE) != XML_BLD_OK)
        return BPP_BAD_PARAM;
      cb->pkt.len = static_cast<UINT16>(w - cb->pkt.p_body);
      cb->op_status = BPP_NO_OP_STATUS;
    }
    if (req_items(cb, job, cb->saved_mask, cb->progress) == BPP_SUCCESS) bpp_ssb_end_tags(cb, act.name, &cb->pkt);
  } else {
    UINT8 next = bpp_isb_add_attribute(cb, &cb->list, cb->progress);
    UINT8 r = bpp_isb_chk_end(cb, next, &cb->list, BPP_NO_OP_STATUS);
    if (r == BPP_SUCCESS) bpp_ssb_end_tags(cb, act.name, &cb->pkt);
    else if (r == BPP_FAIL) s = BPP_BAD_PARAM;
  }
  // An empty packet that asks to continue has made no progress and would repeat without end, so it
  // is refused.
  if (s == BPP_SUCCESS && cb->pkt.len == 0 && (cb->flags & BPP_FL_CONTINUES)) s = BPP_BAD_PARAM;
  return s;
}

// Returns 1 once the whole request is closed. A complete request passes here twice with final set:
// first the text, which gives 0 and reopens the GET, then the empty packet from
// bpp_ssb_send_more_soap, which gives 1 and clears the flags.
UINT8 bpp_ssb_add_body_end(tBPP_SOAP_CB *cb) {
  bpp_int_trace_soap(cb->pkt.p_body, cb->pkt.len);
  if (cb->pkt.final && !(cb->flags & BPP_FL_TEXT_DONE)) {
    // The text is complete; an empty End-of-Body follows on the printer's Continue.
    cb->flags |= BPP_FL_TEXT_DONE | BPP_FL_CONTINUES;
    cb->pkt.final = 0;
    return 0;
  }
  if (cb->pkt.final) {
    cb->flags = 0;
    return 1;
  }
  return 0;
}
