// The printing client's BPP actions: the job's creation, the document, the job's events,
// the printer's attributes, the cancel and the authentication answer.
#include <cstring>

#include "bta_pr_int.h"

namespace {
// Carries a BPP print job from its creation to the channels' take-down, and also answers the
// printer attribute query. The block p_cb->bp is the shared state: pending names the request
// awaiting an answer, job_id the live job, and doc_active and job_events what is still to be
// reported. A successful create answer starts the event requests and the document, after which the
// document's end and the job's events may arrive in either order. The first of them to find
// doc_active set reports the document. Cancels wait for requests that cannot be interrupted, and
// timeouts feed made-up failure answers into the normal handlers.
const tBTA_PR_OPS &o() { return bta_pr_ops(); }

// The sender is taken down: the channels' close events end the operation.
void take_down(void) {
  o().bpp_disc_status();
  o().bpp_stop_sender();
}

void report_doc_cmpl(UINT8 result) {
  tBTA_PR data{};
  data.status = result;
  bta_pr_callback(BTA_PR_BP_DOC_CMPL_EVT, &data);
}

void report_job(UINT16 job_state, UINT16 pr_state, UINT16 reason) {
  tBTA_PR data{};
  data.job.job_state = job_state;
  data.job.pr_state = pr_state;
  data.job.pr_state_reason = reason;
  bta_pr_callback(BTA_PR_BP_JOB_STATUS_EVT, &data);
}

// Turns a single bit, counted from 0x10, into a number starting at 1: 0x40 with count 3 gives 3.
// Zero, several bits at once or a bit beyond count give 0, so 0x80 gives 4 for the orientation but
// 0 for the sides.
UINT16 map_bits(UINT16 v, UINT16 count) {
  for (UINT16 i = 0; i < count; ++i)
    if (v == (0x10u << i)) return static_cast<UINT16>(i + 1);
  return 0;
}
}  // namespace

void bta_bp_create_job(tBTA_PR_CB *p_cb) {
  APPL_TRACE_DEBUG("BP: bta_bp_create_job");
  tBTA_PR_BP_CB &bp = p_cb->bp;
  // Both flags are raised before the request and dropped again on failure, so a job that never
  // started reports no document end and asks for no events.
  bp.job_events = TRUE;
  bp.doc_active = TRUE;
  bool ok = false;
  if (p_cb->operation != BTA_PR_OP_PRINT) {
    APPL_TRACE_ERROR("BPP_CreateJob called with no active operation");
  } else if (const char *p_type = bta_bp_get_header(p_cb)) {
    tBPP_JOB_PARAMS jp{};
    jp.p_doc_format = p_type;
    // An empty size is passed as null instead of an empty string.
    jp.p_media_size = p_cb->job.media_size[0] != '\0' ? p_cb->job.media_size : nullptr;
    jp.copies = p_cb->job.copies;
    jp.number_up = p_cb->job.number_up;
    jp.sides = map_bits(p_cb->job.sides, 3);
    jp.orientation = map_bits(p_cb->job.orientation, 4);
    jp.quality = map_bits(p_cb->job.quality, 3);
    jp.media_type = p_cb->job.media_type;
    jp.cancel_on_lost = 0;
    const tBPP_STATUS st = o().bpp_create_job(&jp, p_cb->job.precise_job != 0);
    if (st == BPP_SUCCESS) {
      bp.result = 0;
      bp.pending = BTA_BP_REQ_CREATE_JOB;
      bp.use_ref_obj = p_cb->job.use_ref_obj;
      ok = true;
    } else {
      APPL_TRACE_ERROR("BPP_CreateJob failed with status (%d)", st);
    }
  }
  // A wrong operation, a missing document type and a refused request all end here with
  // BTA_PR_FAIL.
  if (ok) return;
  bp.doc_active = FALSE;
  bp.result = BTA_PR_FAIL;
  bp.job_events = FALSE;
  take_down();
}

void bta_bp_create_job_rsp(tBTA_PR_CB *p_cb, const tBPP_JOB_RSP *p_rsp) {
  APPL_TRACE_DEBUG("BP: bta_bp_create_job_rsp");
  tBTA_PR_BP_CB &bp = p_cb->bp;
  // Cleared before anything else, because bta_bp_cancel_job below would otherwise put the cancel
  // off again.
  bp.pending = BTA_BP_REQ_NONE;
  bp.bytes_sent = 0;
  // Values 0 to 2 count as success. 0x040A becomes BTA_PR_BAD_FORMAT, and others, such as the
  // 0x0504 made up by bta_bp_timeout, become BTA_PR_JOB_FAIL.
  if (p_rsp->op_status > 2) {
    bp.doc_active = FALSE;
    bp.result = p_rsp->op_status == 0x040A ? BTA_PR_BAD_FORMAT : BTA_PR_JOB_FAIL;
    bp.job_events = FALSE;
    APPL_TRACE_WARNING("Problem creating BPP Job (0x%04x)", p_rsp->op_status);
    take_down();
    return;
  }
  bp.job_id = p_rsp->job_id;
  // A cancel that came before the job had an id was only noted; with job_id known it can be sent
  // now, and the document is not started.
  if (bp.cancel_pending) {
    bta_bp_cancel_job(p_cb);
    return;
  }
  if (bp.job_events) o().bpp_get_event(bp.job_id);
  bta_pr_run(BTA_PR_BP_ACTIVE_EVT);
  if (o().bpp_send_doc(bp.job_id, p_cb->p_path, bta_bp_get_header(p_cb), bp.use_ref_obj) == BPP_SUCCESS)
    bp.pending = BTA_BP_REQ_DOC;
}

void bta_bp_doc_complete(tBTA_PR_CB *p_cb, UINT8 status) {
  APPL_TRACE_DEBUG("BP: bta_bp_doc_complete");
  tBTA_PR_BP_CB &bp = p_cb->bp;
  // The job's events may already have reported the document's end; this check keeps the
  // application from hearing it twice.
  if (!bp.doc_active) {
    APPL_TRACE_WARNING("BP: bta_bp_doc_complete (EXTRA: ignoring...)");
    return;
  }
  bp.doc_active = FALSE;
  bp.pending = BTA_BP_REQ_NONE;
  if (status == 0) {
    bp.result = 0;
  } else {
    bp.result = BTA_PR_JOB_FAIL;
    bp.job_events = FALSE;
  }
  report_doc_cmpl(bp.result);
  // While job events are wanted the sender stays up and bta_bp_proc_get_event ends the job. After
  // a failure or a cancel nobody waits for them, so the sender goes now.
  if (bp.result != 0 || !bp.job_events) take_down();
}

void bta_bp_proc_get_event(tBTA_PR_CB *p_cb, const tBPP_EVENT_RSP *p_rsp) {
  APPL_TRACE_DEBUG("BP: bta_bp_proc_get_event");
  tBTA_PR_BP_CB &bp = p_cb->bp;
  // Here d is the document result to report and f says that the job is over. A bad status leaves d
  // at failure; only job state 4 sets it to 0.
  UINT8 d = BTA_PR_JOB_FAIL;
  bool f = false;
  const bool bad = p_rsp->op_status > 2;
  if (bad) {
    APPL_TRACE_WARNING("BP Get Event received operation status (0x%04x)", p_rsp->op_status);
    f = true;
  } else {
    APPL_TRACE_DEBUG("BP Get Evt rx'd: jobst %d, prst %d, reason %d", p_rsp->job_state, p_rsp->pr_state,
                     p_rsp->pr_state_reason);
    // While a cancel is outstanding, states 4 to 6 do not end the job here; that is left to the
    // cancel's own answer.
    const bool cancel_out = bp.pending == BTA_BP_REQ_CANCEL;
    switch (p_rsp->job_state) {
      case 1: f = p_rsp->pr_state == 1; break;
      case 4:
        d = 0;
        f = !cancel_out;
        break;
      case 5:
      case 6:
        bp.result = BTA_PR_JOB_FAIL;
        f = !cancel_out;
        break;
      default: f = false; break;
    }
  }
  // If state 4 arrives before the document's end, success is reported here and the later
  // bta_bp_doc_complete finds doc_active clear and does nothing.
  if (f && bp.doc_active) {
    bp.doc_active = FALSE;
    // A document reported failed also fails the print's close.
    if (d != 0) bp.result = BTA_PR_JOB_FAIL;
    report_doc_cmpl(d);
  }
  if (bp.job_events && !bad) report_job(p_rsp->job_state, p_rsp->pr_state, p_rsp->pr_state_reason);
  // A zero id means that the job has already been wound up, so a late event neither takes the
  // sender down again nor asks for another.
  if (bp.job_id == 0) return;
  if (f) {
    bta_sys_stop_timer(&bp.timer);
    bp.job_id = 0;
    bp.job_events = FALSE;
    take_down();
  } else if (bp.job_events) {
    // Each answer triggers the next request, so this chain keeps the events coming until the job
    // ends or job_events is cleared.
    o().bpp_get_event(bp.job_id);
  }
}

void bta_bp_job_attr_rsp(tBTA_PR_CB *p_cb, const tBPP_JOB_ATTR_RSP *p_rsp) {
  tBTA_PR_BP_CB &bp = p_cb->bp;
  bp.pending = BTA_BP_REQ_NONE;
  if (bp.job_events) report_job(p_rsp->job_state, 0, 1);
  // States 4 to 6 are final, and only 4 leaves the result untouched. Clearing job_id first keeps a
  // late event from repeating the take-down.
  if (p_rsp->job_state >= 4 && p_rsp->job_state <= 6) {
    bp.job_events = FALSE;
    if (p_rsp->job_state != 4) bp.result = BTA_PR_JOB_FAIL;
    if (bp.job_id != 0) {
      bp.job_id = 0;
      take_down();
    }
  } else if (bp.cancel_pending) {
    bta_bp_cancel_job(p_cb);
  }
}

// A null p_attr means failure, as on a timeout. On success the printer's record is kept in
// p_bpp_attr, because the name and location in the new block refer to its memory.
void bta_bp_get_pr_attr_rsp(tBTA_PR_CB *p_cb, tBPP_PR_ATTR *p_attr) {
  APPL_TRACE_DEBUG("BP: bta_bp_get_pr_attr_rsp");
  tBTA_PR_BP_CB &bp = p_cb->bp;
  bp.pending = BTA_BP_REQ_NONE;
  if (bp.p_attr != nullptr) GKI_freebuf(bp.p_attr);
  bp.p_attr = static_cast<tBTA_PR_BP_ATTR *>(GKI_getbuf(sizeof(tBTA_PR_BP_ATTR)));
  if (bp.p_attr != nullptr) *bp.p_attr = tBTA_PR_BP_ATTR{};
  if (p_attr == nullptr || bp.p_attr == nullptr) {
    bp.result = BTA_PR_FAIL;
    if (bp.p_attr != nullptr) GKI_freebuf(bp.p_attr);
    bp.p_attr = nullptr;
  } else {
    tBTA_PR_BP_ATTR &a = *bp.p_attr;
    a.result = 0;
    a.op_status = p_attr->op_status;
    a.max_copies = p_attr->max_copies;
    a.max_number_up = p_attr->number_up;
    a.queued_jobs = p_attr->queued_jobs;
    a.text_width = p_attr->text_width;
    a.text_height = p_attr->text_height;
    a.num_ld_media = p_attr->num_ld_media;
    a.media_types[0] = p_attr->media_types_lo;
    a.media_types[1] = p_attr->media_types_hi;
    a.p_name = p_attr->name;
    a.p_location = p_attr->location;
    // Caps the copy at the rows ld_media has: a printer listing more than BTA_PR_MAX_LD_MEDIA has
    // the rest left out.
    const UINT32 n = p_attr->num_ld_media < BTA_PR_MAX_LD_MEDIA ? p_attr->num_ld_media : BTA_PR_MAX_LD_MEDIA;
    for (UINT32 i = 0; i < n; ++i) {
      a.ld_media[i][0] = p_attr->ld_media[i].type;
      a.ld_media[i][1] = 0;
    }
    a.state = p_attr->state;
    a.state_reason = p_attr->state_reason;
    a.sides = p_attr->sides;
    a.qualities = p_attr->qualities;
    a.orientations = p_attr->orientations;
    a.color = p_attr->color;
    // The earlier record goes only when it is a different one, since freeing the same record would
    // leave p_name and p_location dangling.
    if (bp.p_bpp_attr != nullptr && bp.p_bpp_attr != p_attr) o().bpp_free_attr(bp.p_bpp_attr, 1);
    bp.p_bpp_attr = p_attr;
  }
  o().bpp_stop_sender();
}

void bta_bp_cancel_job(tBTA_PR_CB *p_cb) {
  tBTA_PR_BP_CB &bp = p_cb->bp;
  bp.job_events = FALSE;
  // Only a document transfer can be interrupted. Other requests must be answered first; the create
  // and job attribute handlers then call this method again.
  if (bp.pending != BTA_BP_REQ_NONE && bp.pending != BTA_BP_REQ_DOC) {
    bp.cancel_pending = TRUE;
    return;
  }
  bp.cancel_pending = FALSE;
  if (bp.job_id == 0) {
    // No job to cancel (the channels are still coming up): the sender is taken down.
    take_down();
    return;
  }
  // Set before the abort so that job events arriving meanwhile see the cancel as outstanding;
  // undone if the abort is refused.
  bp.pending = BTA_BP_REQ_CANCEL;
  if (o().bpp_abort_doc(bp.job_id, BPP_JOB_CHANNEL) != BPP_SUCCESS) {
    bp.pending = BTA_BP_REQ_NONE;
    bp.result = BTA_PR_JOB_FAIL;
    take_down();
  }
}

void bta_bp_cancel_status(tBTA_PR_CB *p_cb) {
  tBTA_PR_BP_CB &bp = p_cb->bp;
  // The document's end is still due. With job_events cleared, bta_bp_doc_complete will then take
  // the sender down itself.
  if (bp.doc_active) {
    bp.job_events = FALSE;
    APPL_TRACE_EVENT("BP Status Cancelled BEFORE Document Finished");
  } else if (bp.job_id != 0) {
    APPL_TRACE_EVENT("BP Status Cancelled AFTER Document Finished");
    bp.job_id = 0;
    // The document was already delivered, so a cancel at this point closes without an error.
    bp.result = 0;
    take_down();
  } else {
    APPL_TRACE_WARNING("Cancelling Status without Job...Ignoring");
  }
}

void bta_bp_auth_rsp(tBTA_PR_CB *, const tBTA_PR_API_AUTHRSP *p_rsp) {
  tBPP_AUTH_RSP r{};
  // A zero length passes null. The pointers refer to the request message and hold only during the
  // call.
  r.p_password = p_rsp->password_len ? reinterpret_cast<const UINT8 *>(p_rsp->password) : nullptr;
  r.p_userid = p_rsp->userid_len ? reinterpret_cast<const UINT8 *>(p_rsp->userid) : nullptr;
  r.password_len = p_rsp->password_len;
  r.userid_len = p_rsp->userid_len;
  o().bpp_auth_rsp(&r);
}

// Answers the pending request with a failure, so a silent printer goes through the same clean-up
// as one that refuses.
void bta_bp_timeout(tBTA_PR_CB *p_cb) {
  tBTA_PR_BP_CB &bp = p_cb->bp;
  bp.cancel_pending = FALSE;
  switch (bp.pending) {
    case BTA_BP_REQ_DOC: bta_bp_doc_complete(p_cb, 1); break;
    case BTA_BP_REQ_PR_ATTR: bta_bp_get_pr_attr_rsp(p_cb, nullptr); break;
    case BTA_BP_REQ_CREATE_JOB: {
      tBPP_JOB_RSP r{0, 0x0504};
      bta_bp_create_job_rsp(p_cb, &r);
      break;
    }
    case BTA_BP_REQ_JOB_ATTR: {
      tBPP_JOB_ATTR_RSP r{};
      // State 5 falls in the final range of bta_bp_job_attr_rsp and is not 4, so the result
      // becomes BTA_PR_JOB_FAIL.
      r.job_state = 5;
      bta_bp_job_attr_rsp(p_cb, &r);
      break;
    }
    case BTA_BP_REQ_CANCEL: bta_pr_bpc_cback(0, BPP_JOB_CHANNEL, BPP_SND_CANCEL_JOB_EVT, nullptr); break;
    default: APPL_TRACE_ERROR("No valid pending request"); break;
  }
}

void bta_bp_free(tBTA_PR_CB *p_cb) {
  tBTA_PR_BP_CB &bp = p_cb->bp;
  bta_sys_stop_timer(&bp.timer);
  if (bp.p_attr != nullptr) GKI_freebuf(bp.p_attr);
  if (bp.p_bpp_attr != nullptr) o().bpp_free_attr(bp.p_bpp_attr, 1);
  // The timer entry is carried over the wipe so that its contents survive the reset. The attribute
  // block was freed before the printer's record that it points into.
  const tGKI_TIMER_ENTRY timer = bp.timer;
  bp = tBTA_PR_BP_CB{};
  bp.timer = timer;
}
