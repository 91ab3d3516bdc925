// The printing client's BPP sub-module: the sender callback and the handler of the
// module's BPP events (cancel status, the file answers, the referenced-object answer).
#include <cstring>

#include "bta_fs_ci.h"
#include "utl.h"
#include "bta_pr_int.h"

namespace {
// The table is fetched anew for each call, so one installed with bta_pr_set_ops takes effect at
// once.
const tBTA_PR_OPS &o() { return bta_pr_ops(); }

const char *chnl_name(UINT8 chnl) {
  switch (chnl) {
    case BPP_JOB_CHANNEL: return "BPP_JOB_CHANNEL";
    case BPP_STATUS_CHANNEL: return "BPP_STATUS_CHANNEL";
    case BPP_OBJECT_CHANNEL: return "BPP_OBJECT_CHANNEL";
    default: return "Unknown BP Client channel";
  }
}

const char *event_name(UINT8 event) {
  // Names are looked up by position, so their order has to follow the BPP_SND_ event values. The
  // trace in bta_pr_bpc_cback is their one use here.
  static constexpr const char *kNames[] = {
      "BPP_SND_START_EVT",        "BPP_SND_CON_EVT",          "BPP_SND_CLOSE_EVT",
      "BPP_SND_AUTH_EVT",         "BPP_SND_PROGRESS_EVT",     "BPP_SND_DOC_CMPL_EVT",
      "BPP_SND_ABORT_EVT",        "BPP_SND_GET_PR_ATTR_EVT",  "BPP_SND_CREATE_JOB_EVT",
      "BPP_SND_GET_JOB_ATTR_EVT", "BPP_SND_CANCEL_JOB_EVT",   "BPP_SND_GET_EVENT_EVT",
      "BPP_SND_CREATE_PREC_JOB_EVT", "BPP_SND_GET_MARGIN_EVT", "BPP_SND_GET_REF_OBJ_EVT",
      "BPP_SND_TIMEOUT_EVT",      "BPP_SND_FAIL_EVT"};
  return event < sizeof(kNames) / sizeof(kNames[0]) ? kNames[event] : "unknown BPP event";
}

// Counts the closed channel off and finishes the request when none is left. A print with both
// channels open goes from 2 to 1 on the first close, which reports nothing, and from 1 to 0 on the
// second, which runs BTA_PR_CLOSE_CMPL_EVT.
void on_close(tBTA_PR_CB *p_cb, UINT8 chnl) {
  tBTA_PR_BP_CB &bp = p_cb->bp;
  bta_sys_conn_close(BTA_ID_PR, p_cb->app_id, p_cb->bd_addr);
  bool next_found = false;
  if (chnl == BPP_JOB_CHANNEL) {
    bp.pending = BTA_BP_REQ_NONE;
    // A capabilities request visits each service in turn, so the end of one job channel leads to
    // the next service while any is left.
    if (p_cb->operation == BTA_PR_OP_GETCAPS && p_cb->svc_idx + 1 < p_cb->svc_size) {
      next_found = true;
    } else if (p_cb->operation == BTA_PR_OP_PRINT) {
      p_cb->status = bp.result;
    }
  } else if (chnl == BPP_STATUS_CHANNEL) {
    APPL_TRACE_EVENT("BTA_BP Status channel CLOSED");
  }
  // A close with no channel counted means the connection never came up. That is a failure, unless
  // a more exact result is already stored.
  if (bp.num_chnl == 0) {
    if (bp.result == 0) bp.result = BTA_PR_FAIL;
  } else {
    --bp.num_chnl;
  }
  if (next_found) {
    ++p_cb->svc_idx;
    bta_pr_find_service(p_cb, nullptr);
    // Returning here keeps the completion below from ending a request that still has services to
    // visit.
    return;
  }
  if (bp.num_chnl == 0 && p_cb->operation != BTA_PR_OP_NONE) {
    APPL_TRACE_EVENT("All channels are closed: doc active = %d", bp.doc_active);
    // A document still active when the last channel closes was cut off, so the print fails
    // whatever the stored result says.
    p_cb->status = bp.doc_active ? static_cast<UINT8>(BTA_PR_FAIL) : bp.result;
    bta_pr_run(BTA_PR_CLOSE_CMPL_EVT);
    // Cleared only after the run, which works from the copy in status, so that the next request
    // starts without an old result.
    bp.result = 0;
  }
}

void on_progress(tBTA_PR_CB *p_cb, UINT8 chnl, const tBPP_PROGRESS *p) {
  tBTA_PR data{};
  if (chnl == BPP_JOB_CHANNEL) {
    // On the job channel each event brings only the newly sent bytes, so they are added up: pieces
    // of 400, 400 and 200 of a 1000-byte document are reported as 400, 800 and 1000. The object
    // channel's figures are passed on unchanged.
    p_cb->bp.bytes_sent += p->bytes;
    APPL_TRACE_DEBUG("JOB_CHANNEL PROGRESS Sent %d bytes, total %d/%d bytes", p->bytes, p_cb->bp.bytes_sent,
                     p->total);
    data.prog.obj_size = p->total;
    data.prog.bytes = p_cb->bp.bytes_sent;
    if (p_cb->bp.bytes_sent == p->total) {
      // The sum restarts for the next document. The figures for the application were copied above,
      // so it still sees the full total.
      p_cb->bp.bytes_sent = 0;
      bta_sys_start_timer(&p_cb->bp.timer, BTA_PR_BP_TIMER_EVT, 2000);
      APPL_TRACE_DEBUG("job attr timer started");
    }
    bta_pr_callback(BTA_PR_PROGRESS_EVT, &data);
  } else if (chnl == BPP_OBJECT_CHANNEL) {
    APPL_TRACE_DEBUG("OBJECT_CHANNEL PROGRESS Sent total %d/%d bytes", p->total, p->bytes);
    data.prog.obj_size = p->total;
    data.prog.bytes = p->bytes;
    bta_pr_callback(BTA_PR_PROGRESS_EVT, &data);
  }
}

void on_auth(tBTA_PR_CB *p_cb, const tBPP_SND_AUTH_DATA *p) {
  APPL_TRACE_ERROR("Set to BTA_PR_UNAUTH");
  // The first challenge goes to the application, which replies through BTA_PrAuthRsp. Another one
  // while the flag is set means that reply was not accepted, and the print ends.
  if (!p_cb->bp.auth_once) {
    p_cb->bp.auth_once = TRUE;
    tBTA_PR data{};
    if (p != nullptr) {
      data.auth.p_realm = p->p_realm;
      data.auth.realm_len = p->realm_len;
      data.auth.realm_charset = p->realm_charset;
      data.auth.userid_required = p->userid_wanted;
    }
    bta_pr_callback(BTA_PR_AUTH_EVT, &data);
    return;
  }
  p_cb->bp.auth_once = FALSE;
  // Both fields are set because on_close later overwrites status with bp.result; setting status
  // alone would lose the reason.
  p_cb->status = p_cb->bp.result = BTA_PR_UNAUTH;
  o().bpp_stop_sender();
}
}  // namespace

// Hands the sender its target, the event callback and the file call-outs. The result comes later,
// as BPP_SND_START_EVT in bta_pr_bpc_cback.
void bta_bp_start_sender(tBTA_PR_CB *p_cb, UINT8 sec_mask) {
  APPL_TRACE_DEBUG("BP: bta_bp_start_sender");
  tBPP_SND_START s{};
  s.service = 0;
  s.fs = tBPP_FS_CBACKS{bta_bp_open, bta_bp_close, nullptr, bta_bp_read, bta_bp_seek};
  s.p_cback = bta_pr_bpc_cback;
  bdcpy(s.bd_addr, p_cb->bd_addr);
  s.scn = p_cb->scn;
  s.sec_mask = sec_mask;
  s.app_id = p_cb->app_id;
  o().bpp_start_sender(&s);
}

// Turns the sender's events into steps of the request. A print opens the job channel, then the
// status channel, then creates the job. A capabilities request asks for the printer's attributes
// as soon as the job channel is open.
void bta_pr_bpc_cback(UINT8, UINT8 chnl, UINT8 event, void *p_data) {
  tBTA_PR_CB *p_cb = &bta_pr_cb;
  APPL_TRACE_DEBUG("EVENT from BPP: bta_pr_bpc_cback: event %s[%d], channel %s[%d]", event_name(event), event,
                   chnl_name(chnl), chnl);
  switch (event) {
    case BPP_SND_START_EVT:
      // The referenced-object server's start may fail: the push goes on without it.
      if (chnl != BPP_OBJECT_CHANNEL && p_data != nullptr && *static_cast<const UINT8 *>(p_data) != 0) {
        // When the sender can't start there is no channel whose close would end the request, so it
        // is completed here.
        p_cb->status = BTA_PR_NO_RESOURCES;
        bta_pr_run(BTA_PR_CLOSE_CMPL_EVT);
      }
      break;
    case BPP_SND_CON_EVT:
      bta_sys_conn_open(BTA_ID_PR, p_cb->app_id, p_cb->bd_addr);
      p_cb->bp.result = 0;
      ++p_cb->bp.num_chnl;
      if (chnl == BPP_JOB_CHANNEL) {
        if (p_cb->operation == BTA_PR_OP_PRINT) {
          APPL_TRACE_DEBUG("BP: bta_bp_init_status_chan");
          o().bpp_conn_status();
        } else if (p_cb->operation == BTA_PR_OP_GETCAPS) {
          APPL_TRACE_DEBUG("BP: bta_bp_get_pr_attr");
          // Recorded before the call, so that a BPP_SND_FAIL_EVT for this request finds it pending
          // and ends it.
          p_cb->bp.pending = BTA_BP_REQ_PR_ATTR;
          o().bpp_get_pr_attrs(0x7FFFF0, BPP_JOB_CHANNEL);
        }
      } else if (chnl == BPP_STATUS_CHANNEL) {
        // The job is created only once the status channel is up as well, and only then does the
        // application hear that the printer is open.
        bta_bp_create_job(p_cb);
        tBTA_PR data{};
        data.service = BTA_PR_BPP_SERVICE_ID;
        bta_pr_callback(BTA_PR_OPEN_EVT, &data);
      }
      break;
    case BPP_SND_CLOSE_EVT:
      // The referenced-object channel is the printer's; it was never counted as ours.
      if (chnl != BPP_OBJECT_CHANNEL) on_close(p_cb, chnl);
      break;
    case BPP_SND_AUTH_EVT: on_auth(p_cb, static_cast<const tBPP_SND_AUTH_DATA *>(p_data)); break;
    case BPP_SND_PROGRESS_EVT:
      if (p_data != nullptr) on_progress(p_cb, chnl, static_cast<const tBPP_PROGRESS *>(p_data));
      break;
    case BPP_SND_DOC_CMPL_EVT:
      bta_bp_doc_complete(p_cb, p_data != nullptr ? *static_cast<const UINT8 *>(p_data) : static_cast<UINT8>(BPP_FAIL));
      break;
    case BPP_SND_GET_PR_ATTR_EVT:
      if (p_cb->operation == BTA_PR_OP_GETCAPS) bta_bp_get_pr_attr_rsp(p_cb, static_cast<tBPP_PR_ATTR *>(p_data));
      break;
    case BPP_SND_CREATE_JOB_EVT:
    case BPP_SND_CREATE_PREC_JOB_EVT: {
      // When the event has no data, bta_bp_create_job_rsp still gets a record, {0, 0xFFFF},
      // instead of a null pointer.
      tBPP_JOB_RSP none{0, 0xFFFF};
      bta_bp_create_job_rsp(p_cb, p_data != nullptr ? static_cast<const tBPP_JOB_RSP *>(p_data) : &none);
      break;
    }
    case BPP_SND_GET_JOB_ATTR_EVT:
      if (p_data != nullptr) bta_bp_job_attr_rsp(p_cb, static_cast<const tBPP_JOB_ATTR_RSP *>(p_data));
      break;
    case BPP_SND_CANCEL_JOB_EVT:
      APPL_TRACE_DEBUG("BP: bta_bp_cancel_job_cmpl");
      p_cb->bp.pending = BTA_BP_REQ_NONE;
      p_cb->bp.result = BTA_PR_JOB_FAIL;
      // With doc_active left set, on_close would report the general BTA_PR_FAIL in place of the
      // BTA_PR_JOB_FAIL stored above.
      p_cb->bp.doc_active = p_cb->bp.job_events = FALSE;
      o().bpp_disc_status();
      o().bpp_stop_sender();
      break;
    case BPP_SND_GET_EVENT_EVT:
      if (p_data != nullptr) bta_bp_proc_get_event(p_cb, static_cast<const tBPP_EVENT_RSP *>(p_data));
      break;
    case BPP_SND_GET_REF_OBJ_EVT: {
      tBTA_PR data{};
      data.p_ref_obj = p_data;
      bta_pr_callback(BTA_PR_REF_OBJ_EVT, &data);
      break;
    }
    case BPP_SND_TIMEOUT_EVT: break;
    case BPP_SND_FAIL_EVT:
      // A request the printer never answered well: the print ends instead of waiting.
      if (p_cb->bp.pending != BTA_BP_REQ_NONE) {
        APPL_TRACE_WARNING("BP: request %d failed", p_cb->bp.pending);
        p_cb->bp.pending = BTA_BP_REQ_NONE;
        p_cb->bp.doc_active = p_cb->bp.job_events = FALSE;
        p_cb->bp.result = static_cast<UINT8>(p_cb->operation == BTA_PR_OP_PRINT ? BTA_PR_JOB_FAIL : BTA_PR_FAIL);
        o().bpp_disc_status();
        o().bpp_stop_sender();
      }
      break;
    default: APPL_TRACE_WARNING("bta_pr_bpc_cback unhandled event"); break;
  }
}

// Handles the BPP events that carry file and application answers rather than connection steps.
void bta_bp_handle_evt(tBTA_PR_CB *p_cb, BT_HDR *p_msg) {
  switch (p_msg->event) {
    case BTA_PR_BP_CANCEL_STATUS_EVT: bta_bp_cancel_status(p_cb); break;
    case BTA_PR_BP_CI_READ_EVT: {
      const auto *p = bta_sys_body<tBTA_FS_CI_READ_EVT>(p_msg);
      // The sender matches the answer to its call-out by fs_evt, the code saved when it asked for
      // the open or read.
      o().goep_read_rsp(p->fd, p->status, p->num_read, p_cb->bp.fs_evt);
      break;
    }
    case BTA_PR_BP_CI_OPEN_EVT: {
      const auto *p = bta_sys_body<tBTA_FS_CI_OPEN_EVT>(p_msg);
      o().goep_open_rsp(p->fd, p->status, p->file_size, p_cb->bp.fs_evt);
      break;
    }
    case BTA_PR_BP_REF_OBJ_RSP_EVT: o().bpp_ref_obj_rsp(bta_sys_body<tBTA_PR_API_PATH_RSP>(p_msg)->p_path); break;
    case BTA_PR_BP_TIMER_EVT: break;  // the end-of-document timer's expiry has no action
    default: break;
  }
}

