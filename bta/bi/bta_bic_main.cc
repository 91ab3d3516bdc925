// The imaging client module's handler: the messages outside the state machine (register,
// deregister, file answers, request and close checks), the state table, and the
// initiator's callback, which copies each event's data into a message.
#include <cstring>

#include "bta_bi_int.h"
#include "bta_bic_act.h"

namespace {

// Messages arrive at bta_bic_hdl_event, which hands server events on, lets non_sm check the user's
// handle and ownership, and then runs the rest through the state table. The table gives the next
// state and an action for each pair of event and state. In the other direction bta_bic_ip_cback
// copies what the initiator reports into a message that returns through the same handler. All of
// it shares bta_bic_cb, whose p_active names the one user the state machine works for; with no
// active user the machine refuses events.
struct tCELL {
  UINT8 action;
  UINT8 next;
};
constexpr UINT8 I = BTA_BIC_IDLE_ST, W = BTA_BIC_W4_CONN_ST, C = BTA_BIC_CONN_ST, X = BTA_BIC_CLOSING_ST;
// One past the last action, so it can mark a cell without an action and must never be used as an
// index.
constexpr UINT8 _ = BTA_BIC_NUM_ACTIONS;

// Rows: request, close, initiator event, connected, closed; columns: IDLE, W4_CONN,
// CONNECTED, CLOSING.
constexpr tCELL bta_bic_st_tbl[5][4] = {
    /* request   */ {{BTA_BIC_START_CLIENT, W}, {BTA_BIC_AUTH_RSP, W}, {BTA_BIC_SND_REQ, C}, {_, X}},
    /* close     */ {{BTA_BIC_CL_CLOSE, I}, {BTA_BIC_STOP_CLIENT, X}, {BTA_BIC_STOP_CLIENT, X}, {_, X}},
    /* bi event  */ {{_, I}, {BTA_BIC_WC_BI_EVT, W}, {BTA_BIC_CON_BI_EVT, C}, {BTA_BIC_CL_BI_EVT, X}},
    /* connected */ {{_, I}, {BTA_BIC_CONNECTED, C}, {_, C}, {_, X}},
    /* closed    */ {{_, I}, {BTA_BIC_CL_CLOSE, I}, {BTA_BIC_CON_CLOSE, I}, {BTA_BIC_CL_CLOSE, I}},
};

// A handle out of range or a slot without a callback gives null, so a caller that gets a user may
// call its p_cback untested.
tBTA_BIC_USER *user_of(UINT8 handle) {
  return handle < BTA_BIC_MAX_USERS && bta_bic_cb.users[handle].p_cback ? &bta_bic_cb.users[handle] : nullptr;
}

void refuse(tBTA_BIC_USER *u) {
  tBTA_BIC d{};
  d.put_rsp.rsp_code = BTA_BIC_RSP_REFUSED;
  u->p_cback(BTA_BIC_PUT_RSP_EVT, &d);
}

// Whether the state machine is to run the message as well.
bool non_sm(BT_HDR *p_msg) {
  tBTA_BIC_CB &cb = bta_bic_cb;
  switch (p_msg->event) {
    case BTA_BIC_API_REGISTER_EVT: {
      auto *r = bta_bi_body<tBTA_BIC_API_REG>(p_msg);
      // A null callback also marks a free slot, so storing one would leave the slot looking
      // unused, and there would be nobody to tell the result.
      if (r->p_cback == nullptr) {
        APPL_TRACE_ERROR("callback is NULL");
        return false;
      }
      tBTA_BIC d{};
      // Stays 3 when the loop finds no free slot; otherwise the slot's index, 0 to 2, replaces it.
      d.handle = BTA_BIC_MAX_USERS;
      for (UINT8 i = 0; i < BTA_BIC_MAX_USERS; i++)
        if (cb.users[i].p_cback == nullptr) {
          cb.users[i] = {r->p_cback, r->app_id};
          d.handle = i;
          APPL_TRACE_EVENT("bta_bic_api_register: %d", i);
          break;
        }
      r->p_cback(BTA_BIC_REGISTER_EVT, &d);
      return false;
    }
    case BTA_BIC_API_DEREGISTER_EVT: {
      const UINT8 h = static_cast<UINT8>(p_msg->layer_specific);
      APPL_TRACE_EVENT("bta_bic_api_deregister: %d", h);
      if (h >= BTA_BIC_MAX_USERS) return false;
      // A user that does not own the initiator has nothing to close, so its slot is freed at once.
      if (cb.p_active != &cb.users[h]) {
        cb.users[h] = {};
        return false;
      }
      // Stored as handle + 1, so that handle 0 differs from the zero set by BTA_BicInit; handle 2
      // is kept as 3.
      cb.dereg = static_cast<UINT8>(h + 1);
      // The owner's connection has to be closed first. The message is turned into a close in
      // place, and bta_bic_hdl_event then runs the same message on the state machine.
      p_msg->event = BTA_BIC_API_CLOSE_EVT;
      return true;
    }
    case BTA_BIC_CI_WRITE_EVT:
    case BTA_BIC_CI_READ_EVT:
    case BTA_BIC_CI_OPEN_EVT:
      bta_bic_ci_answer(p_msg);
      return false;
    case BTA_BIC_API_REQUEST_EVT: {
      auto *r = bta_bi_body<tBTA_BIC_API_REQ>(p_msg);
      APPL_TRACE_EVENT("bta_bic_api_request handle: %d", r->handle);
      tBTA_BIC_USER *u = user_of(r->handle);
      if (u == nullptr) return false;
      if (r->service != 0) {
        // The initiator has one owner at a time; a second connection request is refused even when
        // it comes from the owner itself.
        if (cb.p_active != nullptr) {
          APPL_TRACE_ERROR("No resoures");
          refuse(u);
          return false;
        }
        // Ownership and the idle state must be set before the state machine runs, which rejects a
        // null owner and BTA_BIC_NONE_ST.
        cb.p_active = u;
        cb.state = BTA_BIC_IDLE_ST;
        cb.sec_mask = r->sec_mask;
        return true;
      }
      // This also refuses operations, aborts and authentication answers sent while nobody owns the
      // initiator.
      if (cb.p_active != u) {
        refuse(u);
        return false;
      }
      return true;
    }
    case BTA_BIC_API_CLOSE_EVT: {
      const UINT8 h = static_cast<UINT8>(p_msg->layer_specific);
      APPL_TRACE_EVENT("bta_bic_api_close: %d", h);
      tBTA_BIC_USER *u = user_of(h);
      if (u == nullptr) return false;
      if (u == cb.p_active) return true;
      tBTA_BIC d{};
      // The caller is not the owner, so it is told 2 and the owner's connection stays untouched.
      d.close_status = 2;
      u->p_cback(BTA_BIC_CLOSE_EVT, &d);
      return false;
    }
    default: return true;
  }
}

}  // namespace

void bta_bic_sm_execute(BT_HDR *p_msg) {
  tBTA_BIC_CB &cb = bta_bic_cb;
  const UINT16 ev = p_msg->event;
  // Both table indexes are derived from these values, so the checks keep the lookup in bounds.
  // They also drop events that arrive after the owner is gone.
  if (cb.p_active == nullptr || cb.state == BTA_BIC_NONE_ST || cb.state > BTA_BIC_CLOSING_ST ||
      ev < BTA_BIC_API_REQUEST_EVT || ev > BTA_BIC_CLOSED_EVT) {
    APPL_TRACE_ERROR("bta_bic_sm_execute invalid State %d or Event 0x%x", cb.state, ev);
    return;
  }
  const tCELL &c = bta_bic_st_tbl[ev - BTA_BIC_API_REQUEST_EVT][cb.state - 1];
  // The new state is stored before the action runs, so an action that runs a further event starts
  // from it and its result is not overwritten.
  cb.state = c.next;
  if (c.action != _) bta_bic_action[c.action](p_msg);
}

void bta_bic_sm_run(UINT16 event, const void *p_body, size_t len) {
  // The message lives on the stack and is executed before the return, so an action must not keep a
  // pointer to it.
  alignas(8) UINT8 buf[BT_HDR_SIZE + sizeof(tBTA_BIC_API_REQ)] = {};
  auto *p = reinterpret_cast<BT_HDR *>(buf);
  p->event = event;
  // A body longer than a request record is not copied, and the action then finds zeros.
  if (p_body && len <= sizeof(tBTA_BIC_API_REQ)) memcpy(p->data, p_body, len);
  bta_bic_sm_execute(p);
}

BOOLEAN bta_bic_hdl_event(BT_HDR *p_msg) {
  // Server events are picked out first; the range test below is meant for the client's own event
  // numbers.
  if (p_msg->event & 0x10) {
    bta_bis_int_event(p_msg);
    return TRUE;
  }
  APPL_TRACE_DEBUG("bta_bic_hdl_event event: 0x%x", p_msg->event);
  bool run = true;
  if (p_msg->event <= BTA_BIC_API_CLOSE_EVT) {
    run = non_sm(p_msg);
    // The event is logged again because non_sm may have turned a deregistration into a close.
    APPL_TRACE_DEBUG("run_sm:%d event: 0x%x", run, p_msg->event);
  }
  if (run) bta_bic_sm_execute(p_msg);
  return TRUE;
}

// ---- The initiator's callback -----------------------------------------------------------------

namespace {
// Stands in for a size where the data are text, whose length is measured when the event is posted.
constexpr size_t kText = BTA_BI_TEXT;
// The bytes of each initiator event's record (Part of the core's event table).
size_t bi_evt_size(UINT8 event, tBIP_STATUS status) {
  switch (event) {
    case BIP_IP_START_EVT: return 1;
    case BIP_IP_CONN_EVT: return BD_ADDR_LEN;
    case BIP_IP_AUTH_EVT: return sizeof(tBIP_CHALLENGE);
    case BIP_IP_API_ERR_EVT: return kText;
    // The record depends on the outcome: a result on success, text otherwise.
    case BIP_IP_SDP_EVT: return status == BIP_SUCCESS ? sizeof(tBIP_SDP_RESULT) : kText;
    case BIP_IP_ABORT_EVT: return kText;
    case BIP_IP_PUT_RSP_EVT: return sizeof(tBIP_PUT_RSP_EVT);
    case BIP_IP_GET_FINAL_EVT: return 1;
    case 10: return sizeof(tBIP_IMAGING_CAPS);
    case 11: return sizeof(tBIP_LIST_EVT);
    case 12: return sizeof(tBIP_IMAGE_PROPS);
    case 13: return sizeof(UINT32);
    case 16: return sizeof(tBIP_IMG_HDL);
    case 17: return 1;
    default: return 0;
  }
}
// The lists each record points to, copied behind it.
size_t bi_evt_extra(UINT8 event, const void *p) {
  switch (event) {
    case BIP_IP_AUTH_EVT: return static_cast<const tBIP_CHALLENGE *>(p)->realm_len;
    case 10: return static_cast<const tBIP_IMAGING_CAPS *>(p)->num_img_fmts * sizeof(tBIP_IMAGE_DESC);
    case 11: {
      auto *l = static_cast<const tBIP_LIST_EVT *>(p);
      return l->list.p_entries ? l->list.num_entries * sizeof(tBIP_IMAGE_LIST_ENTRY) : 0;
    }
    case 12: return static_cast<const tBIP_IMAGE_PROPS *>(p)->num_variants * sizeof(tBIP_IMAGE_DESC);
    default: return 0;
  }
}
}  // namespace

// Builds one buffer holding the message record, the event's record padded to 8 bytes, and the
// lists behind it. Pointers inside the record are then moved to those copies, because the
// originals belong to the initiator and may change before the message is handled.
void bta_bic_post_bi(UINT16 event, UINT8 bi_evt, UINT8 status, const void *p_data, size_t len) {
  size_t n = 0, extra = 0;
  if (p_data) {
    // The text "abc" gives 4 bytes with its terminator; longer text is cut to BIP_NAME_SIZE bytes
    // in all.
    n = len == kText ? strnlen(static_cast<const char *>(p_data), BIP_NAME_SIZE - 1) + 1 : len;
    if (event == BTA_BIC_BI_EVT) extra = bi_evt_extra(bi_evt, p_data);
  }
  // A listing's entries beyond the large buffer are cut (and the record says so).
  const size_t room = GKI_BUF4_SIZE - BT_HDR_SIZE - sizeof(tBTA_BIC_BI_MSG) - (n + 7) / 8 * 8;
  bool cut = false;
  if (extra > room && bi_evt == 11) {
    // Rounds down to whole entries: if an entry took 48 bytes, 1000 bytes of room would keep 20 of
    // them, 960 bytes.
    extra = room / sizeof(tBIP_IMAGE_LIST_ENTRY) * sizeof(tBIP_IMAGE_LIST_ENTRY);
    cut = true;
  }
  tBTA_BIC_BI_MSG *m = nullptr;
  BT_HDR *p = bta_bi_msg(event, (n + 7) / 8 * 8 + extra, &m);
  if (p == nullptr) return;
  m->bi_evt = bi_evt;
  m->status = status;
  if (p_data && n) {
    auto *dst = reinterpret_cast<UINT8 *>(m + 1);
    memcpy(dst, p_data, n);
    if (len == kText) dst[n - 1] = '\0';
    m->p_data = dst;
    // Rounding up keeps the lists aligned: a record of 13 bytes puts them at offset 16.
    UINT8 *lists = dst + (n + 7) / 8 * 8;
    if (event == BTA_BIC_BI_EVT) {
      switch (bi_evt) {
        case BIP_IP_AUTH_EVT: {
          auto *c = static_cast<tBIP_CHALLENGE *>(m->p_data);
          if (c->p_realm && c->realm_len) memcpy(lists, c->p_realm, c->realm_len);
          c->p_realm = c->realm_len ? lists : nullptr;
          break;
        }
        case BIP_IP_PUT_RSP_EVT: {
          auto *r = static_cast<tBIP_PUT_RSP_EVT *>(m->p_data);
          // Points at the handle text inside the copied record; null stays null, so a missing
          // handle can still be told.
          if (r->p_handle) r->p_handle = r->handle;
          break;
        }
        case 10: {
          auto *c = static_cast<tBIP_IMAGING_CAPS *>(m->p_data);
          if (extra && c->p_img_fmts) memcpy(lists, c->p_img_fmts, extra);
          c->p_img_fmts = extra ? reinterpret_cast<tBIP_IMAGE_DESC *>(lists) : nullptr;
          // The count is cleared along with the pointer, so a loop over the formats does not
          // follow null.
          if (!extra) c->num_img_fmts = 0;
          // Attachment formats are not copied, so pointer and count are cleared rather than left
          // aimed at the initiator's memory.
          c->p_att_fmts = nullptr;
          c->num_att_fmts = 0;
          break;
        }
        case 11: {
          auto *l = static_cast<tBIP_LIST_EVT *>(m->p_data);
          if (extra) memcpy(lists, l->list.p_entries, extra);
          l->list.p_entries = extra ? reinterpret_cast<tBIP_IMAGE_LIST_ENTRY *>(lists) : nullptr;
          // Recomputed from the bytes copied, so the count agrees with the list after a cut.
          l->list.num_entries = static_cast<UINT8>(extra / sizeof(tBIP_IMAGE_LIST_ENTRY));
          if (cut) l->list.truncated = 1;
          break;
        }
        case 12: {
          auto *pr = static_cast<tBIP_IMAGE_PROPS *>(m->p_data);
          if (extra && pr->p_variants) memcpy(lists, pr->p_variants, extra);
          pr->p_variants = extra ? reinterpret_cast<tBIP_IMAGE_DESC *>(lists) : nullptr;
          if (!extra) pr->num_variants = 0;
          pr->p_attachments = nullptr;
          pr->num_attachments = 0;
          break;
        }
        default: break;
      }
    }
  }
  bta_sys_sendmsg(p);
}

void bta_bic_ip_cback(UINT8 event, void *p_data, tBIP_STATUS status) {
  APPL_TRACE_EVENT("bta_bic_ip_cback: %d", event);
  bta_bic_post_bi(BTA_BIC_BI_EVT, event, status, p_data, bi_evt_size(event, status));
}
