// The imaging client module's actions: the initiator started, requests sent, its events
// turned into user events (get data merged into one record), the close.
#include <cstring>

#include "bta_bic_act.h"
#include "obx_api.h"

namespace {

// The one control block of the client module, which the actions below share. A get fills
// p_evt_data and p_xml_data over several events, and op, user_evt and close_status carry facts
// from one action to a later one. Whatever ends the connection goes through close_with, which
// resets the block for the next user.
tBTA_BIC_CB &cb = bta_bic_cb;

// Without an active user the event is dropped. Pointers inside p_data often lead into the message
// being handled, so they hold only during the callback.
void report(UINT8 event, tBTA_BIC *p_data) {
  if (cb.p_active && cb.p_active->p_cback) cb.p_active->p_cback(event, p_data);
}

// The object record is freed by the kind that user_evt names, so this must run before user_evt
// changes.
void free_evt_data() {
  if (cb.p_xml_data) BTA_BicFreeXmlData(cb.user_evt, &cb.p_xml_data);
  if (cb.p_evt_data) GKI_freebuf(cb.p_evt_data);
  cb.p_evt_data = nullptr;
}

// Disables a server that is starting or ready by calling its event handler directly with a bare
// header, event 0x0D10 | 4 = 0x0D14. The handler does not take the message over: it is freed here.
void stop_ref_server() {
  if (cb.is_state != BTA_BIC_IS_NONE && cb.is_state != BTA_BIC_IS_FAILED) {
    BT_HDR *p = static_cast<BT_HDR *>(GKI_getbuf(BT_HDR_SIZE));
    if (p) {
      memset(p, 0, BT_HDR_SIZE);
      p->event = BTA_BIS_IS_BASE | BTA_BIS_LOC_DISABLE;
      bta_bis_int_event(p);
      GKI_freebuf(p);
    }
  }
  cb.is_state = BTA_BIC_IS_NONE;
}

// The connection is over: the user to tell is the one deregistering, else the active one.
void close_with(UINT8 status) {
  // dereg holds the user handle plus one so that 0 can mean nobody: 2 stands for users[1].
  tBTA_BIC_USER *u = cb.dereg ? &cb.users[cb.dereg - 1] : cb.p_active;
  // Fetched before the next line may clear the entry, as the callback is still owed the close
  // event.
  tBTA_BIC_CBACK *p_cback = u ? u->p_cback : nullptr;
  if (cb.dereg && u == cb.p_active) *u = {};
  cb.dereg = 0;
  free_evt_data();
  stop_ref_server();
  cb.p_active = nullptr;
  cb.state = BTA_BIC_NONE_ST;
  cb.op = 0;
  tBTA_BIC d{};
  d.close_status = status;
  // Comes last, when the block is already reset, so a user who calls back into the module finds no
  // trace of the old connection.
  if (p_cback) p_cback(BTA_BIC_CLOSE_EVT, &d);
}

// Callers change nothing in the block after this, because the event may end the connection.
void run(UINT16 event) { bta_bic_sm_run(event, nullptr, 0); }

// The event buffers of a get: operations 1 to 3 carry a pointer to an object record.
bool evt_data(UINT8 op) {
  // size counts for the allocation only when xml is set; the other events fit wholly in the
  // tBTA_BIC itself.
  struct Row {
    UINT16 size;
    UINT8 evt;
    bool xml;
  };
  // Indexed by operation minus one: operation 2 takes rows[1], a list record reported as
  // BTA_BIC_GET_LIST_EVT. The rows for operations 6 and 7 just hold the place, as snd_req lets
  // only gets through.
  static constexpr Row rows[] = {
      {sizeof(tBIP_IMAGING_CAPS), BTA_BIC_CAPABILITIES_EVT, true},
      {sizeof(tBIP_LIST_EVT), BTA_BIC_GET_LIST_EVT, true},
      {sizeof(tBIP_IMAGE_PROPS), BTA_BIC_GET_PROPS_EVT, true},
      {sizeof(tBTA_BIC_GET_IMAGE), BTA_BIC_GET_IMAGE_EVT, false},
      {1, BTA_BIC_GET_THUMB_EVT, false},
      {0, BTA_BIC_PROGRESS_EVT, false},
      {0, 0xFF, false},
      {sizeof(tBIP_IMG_HDL), BTA_BIC_GET_MONITOR_EVT, false},
      {1, BTA_BIC_GET_STATUS_EVT, false},
  };
  // What an earlier get left is released while user_evt still names its kind.
  free_evt_data();
  const Row &r = rows[op - 1];
  APPL_TRACE_DEBUG("bta_bic_evt_data bip_op:0x%x, evt_size:%d, extra:%d", op, r.size, r.xml);
  cb.user_evt = r.evt;
  // A full tBTA_BIC whatever the row's size, since the user's callback is handed this buffer as
  // one.
  cb.p_evt_data = GKI_getbuf(sizeof(tBTA_BIC));
  if (cb.p_evt_data == nullptr) return false;
  memset(cb.p_evt_data, 0, sizeof(tBTA_BIC));
  // The record's address goes into the first bytes of the event, where the user finds it and
  // report_get later looks for it.
  if (r.xml) {
    cb.p_xml_data = GKI_getbuf(r.size);
    if (cb.p_xml_data == nullptr) {
      free_evt_data();
      return false;
    }
    memset(cb.p_xml_data, 0, r.size);
    *static_cast<void **>(cb.p_evt_data) = cb.p_xml_data;
  }
  return true;
}

// The user's event record of the current get, reported and freed (an object record the
// user took stays with the user).
void report_get() {
  auto *d = static_cast<tBTA_BIC *>(cb.p_evt_data);
  // No record means the get was already reported, so a late final event does not reach the user
  // twice.
  if (d == nullptr) return;
  report(cb.user_evt, d);
  // A user keeps the object record by setting the event's pointer to null in the callback.
  // Forgetting our own pointer then stops free_evt_data from freeing what the user now owns.
  if (cb.p_xml_data && *static_cast<void **>(cb.p_evt_data) == nullptr) cb.p_xml_data = nullptr;
  free_evt_data();
}

// A list's buffer: the large pool's beyond the common pools' sizes.
constexpr size_t kMaxList = GKI_BUF4_SIZE;
void *list_buf(size_t size) {
  return size <= GKI_BUF3_SIZE ? GKI_getbuf(static_cast<UINT16>(size)) : GKI_getpoolbuf(OBX_LRG_DATA_POOL_ID);
}

// Appends n items to a list kept in its own buffer: a new one for old and new together.
template <typename T>
T *append(T *p_old, UINT16 old_n, const T *p_new, UINT16 new_n, UINT16 *p_total) {
  size_t total = static_cast<size_t>(old_n) + new_n;
  // Rounds down to whole items, so a list never outgrows the large pool's buffer.
  if (total * sizeof(T) > kMaxList) total = kMaxList / sizeof(T);
  // The records keep their counts in a UINT8. With 200 old and 100 new items of a small type, 300
  // becomes 255 and 55 of the new ones are copied.
  if (total > 255) total = 255;
  if (new_n == 0 || total <= old_n) {
    *p_total = old_n;
    return p_old;
  }
  auto *p = static_cast<T *>(list_buf(total * sizeof(T)));
  // Without a buffer the old list survives unchanged, and the total of old_n lets the caller see
  // that items were lost.
  if (p == nullptr) {
    *p_total = old_n;
    return p_old;
  }
  if (p_old && old_n) memcpy(p, p_old, old_n * sizeof(T));
  memcpy(p + old_n, p_new, (total - old_n) * sizeof(T));
  if (p_old) GKI_freebuf(p_old);
  *p_total = static_cast<UINT16>(total);
  return p;
}

// Merges one part of a get's answer into the current record: single values replace earlier ones
// only when the part carries them, while lists grow through append.
void save_evt_data(UINT8 bi_evt, const void *p_data) {
  if (cb.p_evt_data == nullptr) {
    APPL_TRACE_ERROR("bta_bic_save_evt_data p_cb->p_evt_data is NULL");
    return;
  }
  if (p_data == nullptr) return;
  switch (bi_evt) {
    case 10: {
      auto *in = static_cast<const tBIP_IMAGING_CAPS *>(p_data);
      auto *c = static_cast<tBIP_IMAGING_CAPS *>(cb.p_xml_data);
      if (c == nullptr) return;
      // Each group is copied only under its present bit, so a later part without the group leaves
      // the earlier values alone.
      if (in->present & BIP_CAPS_PREF_FMT) c->preferred = in->preferred, c->present |= BIP_CAPS_PREF_FMT;
      if (in->present & BIP_CAPS_FILTER) {
        c->filter_created = in->filter_created, c->filter_modified = in->filter_modified;
        c->filter_encoding = in->filter_encoding, c->filter_pixel = in->filter_pixel;
        c->present |= BIP_CAPS_FILTER;
      }
      if (in->present & BIP_CAPS_DPOF) {
        c->dpof_standard = in->dpof_standard, c->dpof_index = in->dpof_index, c->dpof_multiple = in->dpof_multiple;
        c->dpof_specific_size = in->dpof_specific_size, c->dpof_number_sets = in->dpof_number_sets;
        c->dpof_char_stamp = in->dpof_char_stamp, c->dpof_trimming = in->dpof_trimming;
        c->present |= BIP_CAPS_DPOF;
      }
      UINT16 n = 0;
      c->p_img_fmts = append(c->p_img_fmts, c->num_img_fmts, in->p_img_fmts, in->num_img_fmts, &n);
      // Fewer items than both parts together means append dropped some. The test needs the old
      // count, so it stands before the update; the sum is an int and cannot wrap at 255.
      if (n < c->num_img_fmts + in->num_img_fmts) c->truncated = 1;
      c->num_img_fmts = static_cast<UINT8>(n);
      if (in->truncated) c->truncated = 1;
      break;
    }
    case 11: {
      auto *in = static_cast<const tBIP_LIST_EVT *>(p_data);
      auto *l = static_cast<tBIP_LIST_EVT *>(cb.p_xml_data);
      if (l == nullptr) return;
      if (in->desc.filter || in->desc.encoding[0]) l->desc = in->desc;
      // Zero counts as not given and keeps the number from an earlier part.
      if (in->nb_ret) l->nb_ret = in->nb_ret;
      UINT16 n = 0;
      l->list.p_entries = append(l->list.p_entries, l->list.num_entries, in->list.p_entries, in->list.num_entries, &n);
      if (n < l->list.num_entries + in->list.num_entries || in->list.truncated) l->list.truncated = 1;
      l->list.num_entries = static_cast<UINT8>(n);
      // The buffer was made for exactly n entries, so there is no spare room to announce.
      l->list.max_entries = static_cast<UINT8>(n);
      break;
    }
    case 12: {
      auto *in = static_cast<const tBIP_IMAGE_PROPS *>(p_data);
      auto *pr = static_cast<tBIP_IMAGE_PROPS *>(cb.p_xml_data);
      if (pr == nullptr) return;
      // An empty first character marks a text this part does not carry.
      if (in->native.encoding[0]) pr->native = in->native;
      if (in->friendly_name[0]) memcpy(pr->friendly_name, in->friendly_name, sizeof pr->friendly_name);
      if (in->handle[0]) memcpy(pr->handle, in->handle, sizeof pr->handle);
      UINT16 n = 0;
      pr->p_variants = append(pr->p_variants, pr->num_variants, in->p_variants, in->num_variants, &n);
      if (n < pr->num_variants + in->num_variants || in->truncated) pr->truncated = 1;
      pr->num_variants = static_cast<UINT8>(n);
      break;
    }
    // The image length and the monitoring handle have no object record; they go straight into the
    // event.
    case 13: static_cast<tBTA_BIC *>(cb.p_evt_data)->image.length = *static_cast<const UINT32 *>(p_data); break;
    case 16: memcpy(static_cast<tBTA_BIC *>(cb.p_evt_data)->monitor_handle, p_data, sizeof(tBIP_IMG_HDL)); break;
    default: break;
  }
}

// ---- Actions -------------------------------------------------------------------------------

void start_client(BT_HDR *p_msg) {
  auto *r = bta_bi_body<tBTA_BIC_API_REQ>(p_msg);
  APPL_TRACE_EVENT("bta_bic_start_client service:%d", r->service);
  // A close before the connection is up reports 1; connected() sets it to 0.
  cb.close_status = 1;
  // Kept for connected(), which sends the operation once the link and the referenced-object server
  // are both ready.
  cb.start_op = r->op;
  cb.service = r->service;
  tBIP_IP_START st{};
  st.service = r->service;
  st.p_cback = bta_bic_ip_cback;
  memcpy(st.bd_addr, r->bd_addr, BD_ADDR_LEN);
  st.sec_mask = cb.sec_mask;
  st.scn = r->scn;
  // Needs an active user, so p_active must be set before this action runs.
  st.app_id = cb.p_active->app_id;
  if (bta_bi_bip->start_initiator(&st) != BIP_SUCCESS) {
    APPL_TRACE_ERROR("Failed to start initiator!!");
    run(BTA_BIC_CLOSED_EVT);
    return;
  }
  // Started only after the initiator, so a failed start leaves no server behind. Its result comes
  // later as BTA_BIC_IS_STARTED_BI.
  if (r->service == BIP_SVC_ADV_PRINTING || r->service == BIP_SVC_AUTO_ARCHIVE) bta_bis_start_is(&cb, r->p_is_cback);
}

// Takes just the requests that snd_req skips. The credentials are passed as pointers into the
// message, so the wipe has to follow the call; is_auth lies outside the wiped part and stays set.
void auth_rsp(BT_HDR *p_msg) {
  auto *r = bta_bi_body<tBTA_BIC_API_REQ>(p_msg);
  if (!r->is_auth) return;
  tBIP_AUTH a{reinterpret_cast<UINT8 *>(r->rec.auth.pwd), reinterpret_cast<UINT8 *>(r->rec.auth.uid),
              r->rec.auth.pwd_len, r->rec.auth.uid_len};
  bta_bi_bip->auth(cb.bip_handle, &a);
  memset(&r->rec.auth, 0, sizeof r->rec.auth);  // no copy of the password stays behind
}

void snd_req(BT_HDR *p_msg) {
  auto *r = bta_bi_body<tBTA_BIC_API_REQ>(p_msg);
  APPL_TRACE_EVENT("bta_bic_snd_req x%x", r->op);
  if (r->is_auth) return;
  const UINT8 op = r->op;
  switch (op) {
    case 0: bta_bi_bip->abort_request(cb.bip_handle); return;
    case BIP_OP_GET_CAPS:
    case BIP_OP_GET_IMG_LIST:
    case BIP_OP_GET_IMG_PROPS:
    case BIP_OP_GET_IMAGE:
    case BIP_OP_GET_LINKED_THM:
    case BIP_OP_GET_MONITORING:
    case BIP_OP_GET_STATUS:
      // con_bi_evt needs the operation at the final event, to know where the response code
      // belongs.
      cb.op = op;
      // The record must exist before the request goes out, as the answers are merged into it.
      // Without memory the connection is closed with status 2.
      if (!evt_data(op)) {
        APPL_TRACE_ERROR("no memory!!");
        cb.close_status = 2;
        run(BTA_BIC_API_CLOSE_EVT);
        return;
      }
      bta_bi_bip->get_request(cb.bip_handle, op, nullptr);
      return;
    case BIP_OP_PUT_IMAGE: bta_bi_bip->put_request(cb.bip_handle, op, &r->rec.put_img); return;
    case BIP_OP_PUT_LINKED_THM: bta_bi_bip->put_request(cb.bip_handle, op, &r->rec.put_thm); return;
    case BIP_OP_START_PRINT:
      // Whatever service id the request carried is replaced by the block's own.
      memcpy(r->rec.print.service_id, cb.service_id, 16);
      bta_bi_bip->put_request(cb.bip_handle, op, &r->rec.print);
      return;
    default:
      APPL_TRACE_ERROR("bad request!!");
      cb.close_status = 4;
      run(BTA_BIC_API_CLOSE_EVT);
      return;
  }
}

void cl_close(BT_HDR *) {
  APPL_TRACE_EVENT("bta_bic_cl_close");
  close_with(cb.close_status);
}

// Unlike cl_close, reports 1 whatever close_status holds.
void con_close(BT_HDR *) {
  APPL_TRACE_EVENT("bta_bic_con_close");
  close_with(1);
}

// Only asks the initiator to stop; the block stays in use until the close event arrives.
void stop_client(BT_HDR *) {
  APPL_TRACE_EVENT("bta_bic_stop_client");
  bta_bi_bip->stop_initiator();
}

// Printing and archiving open only when the referenced-object server is ready too. If it is still
// starting, nothing is reported here, and con_bi_evt calls this again when the server's start
// result comes in.
void connected(BT_HDR *) {
  APPL_TRACE_EVENT("bta_bic_connected OP: %d, bip_service:%d is_stat: %d", cb.start_op, cb.service, cb.is_state);
  cb.close_status = 0;
  if (cb.service != BIP_SVC_ADV_PRINTING && cb.service != BIP_SVC_AUTO_ARCHIVE) {
    report(BTA_BIC_OPEN_EVT, nullptr);
    return;
  }
  if (cb.is_state == BTA_BIC_IS_READY) {
    report(BTA_BIC_OPEN_EVT, nullptr);
    if (cb.start_op) {
      memcpy(cb.start_req.service_id, cb.service_id, 16);
      bta_bi_bip->put_request(cb.bip_handle, cb.start_op, &cb.start_req);
    }
  } else if (cb.is_state == BTA_BIC_IS_FAILED) {
    cb.close_status = 2;
    run(BTA_BIC_API_CLOSE_EVT);
  }
}

// Success is only noted, and telling the user is left to connected(). On failure the state is set
// before the close, so stop_ref_server has nothing to disable.
void is_started(UINT8 status) {
  if (status != BIP_SUCCESS) {
    cb.is_state = BTA_BIC_IS_FAILED;
    cb.close_status = 2;
    run(BTA_BIC_API_CLOSE_EVT);
    return;
  }
  cb.is_state = BTA_BIC_IS_READY;
}

void wc_bi_evt(BT_HDR *p_msg) {
  auto *m = bta_bi_body<tBTA_BIC_BI_MSG>(p_msg);
  APPL_TRACE_EVENT("bta_bic_wc_bi_evt: %d", m->bi_evt);
  switch (m->bi_evt) {
    case BIP_IP_START_EVT:
      if (m->p_data) cb.bip_handle = *static_cast<UINT8 *>(m->p_data);
      break;
    case BIP_IP_CONN_EVT:
      if (m->status == BIP_SUCCESS) run(BTA_BIC_CONNECTED_EVT);
      break;
    case BIP_IP_AUTH_EVT: report(BTA_BIC_AUTH_EVT, static_cast<tBTA_BIC *>(m->p_data)); break;
    case BIP_IP_API_ERR_EVT:
    case BIP_IP_SDP_EVT:
      // A successful service search is passed to the user and the wait goes on; a failed one ends
      // the connection just as an API error does.
      if (m->bi_evt == BIP_IP_SDP_EVT && m->status == BIP_SUCCESS) {
        report(BTA_BIC_SDP_RESULT_EVT, static_cast<tBTA_BIC *>(m->p_data));
        break;
      }
      if (m->bi_evt == BIP_IP_API_ERR_EVT) APPL_TRACE_ERROR("BIP_IP_API_ERR_EVT");
      cb.close_status = 1;
      close_with(1);  // the initiator freed itself; nothing more will come
      break;
    case BIP_IP_CLOSE_EVT: run(BTA_BIC_CLOSED_EVT); break;
    case BTA_BIC_IS_STARTED_BI: is_started(m->status); break;
    case BTA_BIC_IS_GONE_BI: cb.is_state = BTA_BIC_IS_NONE; break;
    default: APPL_TRACE_DEBUG("Ignored event:%d", m->bi_evt); break;
  }
}

void con_bi_evt(BT_HDR *p_msg) {
  auto *m = bta_bi_body<tBTA_BIC_BI_MSG>(p_msg);
  APPL_TRACE_EVENT("bta_bic_con_bi_evt: %d", m->bi_evt);
  switch (m->bi_evt) {
    case BIP_IP_CLOSE_EVT: run(BTA_BIC_CLOSED_EVT); break;
    case BIP_IP_ABORT_EVT: {
      tBTA_BIC d{};
      // The name lies in the message, so the user has to copy it to keep it.
      d.abort.p_name = static_cast<char *>(m->p_data);
      d.abort.status = m->status;
      report(BTA_BIC_ABORT_EVT, &d);
      break;
    }
    case BIP_IP_PUT_RSP_EVT: {
      auto *r = static_cast<tBIP_PUT_RSP_EVT *>(m->p_data);
      tBTA_BIC d{};
      // Partial content is not the put's final answer: the user gets the image handle in a
      // thumbnail event instead of a put response.
      if (r && r->rsp_code == OBX_RSP_PARTIAL_CONTENT) {
        memcpy(d.thumb_handle, r->handle, sizeof d.thumb_handle);
        report(BTA_BIC_THUMBNAIL_EVT, &d);
      } else {
        d.put_rsp.p_handle = r ? r->p_handle : nullptr;
        // An event without data still gives the user an answer, as an internal server error.
        d.put_rsp.rsp_code = r ? r->rsp_code : static_cast<UINT8>(OBX_RSP_INTERNAL_SERVER_ERROR);
        report(BTA_BIC_PUT_RSP_EVT, &d);
      }
      break;
    }
    case BIP_IP_GET_FINAL_EVT: {
      const UINT8 code = m->p_data ? *static_cast<UINT8 *>(m->p_data) : 0;
      if (auto *d = static_cast<tBTA_BIC *>(cb.p_evt_data)) {
        // Only these two gets report a response code from the final event; the others leave here
        // with the data gathered so far.
        if (cb.op == BIP_OP_GET_IMAGE) d->image.rsp_code = code;
        else if (cb.op == BIP_OP_GET_LINKED_THM) d->rsp_code = code;
      }
      report_get();
      cb.op = 0;
      break;
    }
    case 10:
    case 11:
    case 12:
    case 13:
    case 16:
      save_evt_data(m->bi_evt, m->p_data);
      // Success means more may follow, so the record is kept. Any other status ends the get and
      // reports what has arrived.
      if (m->status != BIP_SUCCESS) {
        report_get();
        cb.op = 0;
      }
      break;
    case 17: {
      // This event carries the response code and completes its get by itself, without waiting for
      // the final event.
      if (auto *d = static_cast<tBTA_BIC *>(cb.p_evt_data)) d->rsp_code = m->p_data ? *static_cast<UINT8 *>(m->p_data) : 0;
      report_get();
      cb.op = 0;
      break;
    }
    case BTA_BIC_IS_STARTED_BI:
      is_started(m->status);
      // The link came up before the server did, so the open that connected() held back is reported
      // now.
      if (m->status == BIP_SUCCESS) connected(p_msg);
      break;
    case BTA_BIC_IS_GONE_BI: cb.is_state = BTA_BIC_IS_NONE; break;
    default: APPL_TRACE_DEBUG("Ignored event:%d", m->bi_evt); break;
  }
}

// While closing, only the end of the link and of the server matter; late answers are dropped.
void cl_bi_evt(BT_HDR *p_msg) {
  auto *m = bta_bi_body<tBTA_BIC_BI_MSG>(p_msg);
  APPL_TRACE_EVENT("bta_bic_cl_bi_evt: %d", m->bi_evt);
  if (m->bi_evt == BIP_IP_CLOSE_EVT) run(BTA_BIC_CLOSED_EVT);
  else if (m->bi_evt == BTA_BIC_IS_GONE_BI) cb.is_state = BTA_BIC_IS_NONE;
  else APPL_TRACE_DEBUG("Ignored event:%d", m->bi_evt);
}

// For a read, obj_size is the file's size and bytes the amount of this one read, not a running
// total. For a write, obj_size is 0xFFFFFFFF and bytes the size of the last write.
void progress(UINT32 obj_size, UINT32 bytes) {
  tBTA_BIC d{};
  d.progress = {obj_size, bytes};
  report(BTA_BIC_PROGRESS_EVT, &d);
}

}  // namespace

// An action is picked by its position, so the order must agree with the action numbers used to
// index the table.
const tBTA_BIC_ACTION bta_bic_action[BTA_BIC_NUM_ACTIONS] = {
    start_client, auth_rsp, snd_req, cl_close, stop_client, wc_bi_evt, con_bi_evt, cl_bi_evt, connected, con_close,
};

void bta_bic_ci_answer(BT_HDR *p_msg) {
  // Relies on the three events being consecutive: open is 0x0D04, so 0x0D04 - 0x0D02 + 1 = 3.
  const UINT8 kind = static_cast<UINT8>(p_msg->event - BTA_BIC_CI_WRITE_EVT + 1);  // 1 write, 2 read, 3 open
  bta_bi_ci_answer(p_msg, cb.fs_code, &cb.obj_size, kind, progress);
}
