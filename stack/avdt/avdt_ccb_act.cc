// The signalling link's actions: sending and failing commands, answering the peer's
// link-wide commands, the link timer, opening, closing and reopening the channel.
#include <cstring>

#include "avdt_ccb_act.h"
#include "btm_api.h"
#include "btu.h"

namespace {

// Clears the caller's pointer as well as freeing the buffer, so a second call on the same field
// does nothing.
void free_buf(BT_HDR *&p) {
  if (p != nullptr) {
    GKI_freebuf(p);
    p = nullptr;
  }
}

// Only the error code is filled in; avdt_ccb_cmd_fail takes the signal, label and link index from
// the outstanding command itself.
void fail_with(tAVDT_CCB *p_ccb, UINT8 err_code) {
  tAVDT_CCB_EVT e{};
  e.msg.hdr.err_code = err_code;
  avdt_ccb_cmd_fail(p_ccb, &e);
}

// Resets the sending side and drops responses and partial messages, but leaves p_curr_cmd and
// cmd_q alone: commands have to be failed, not just freed, so that whoever sent them hears of it.
void drop_rsps_and_msgs(tAVDT_CCB *p_ccb) {
  p_ccb->cong = FALSE;
  p_ccb->ret_count = 0;
  free_buf(p_ccb->p_curr_msg);
  free_buf(p_ccb->p_rx_msg);
  while (void *p = GKI_dequeue(&p_ccb->rsp_q)) GKI_freebuf(p);
}

bool link_has_stream(const tAVDT_CCB *p_ccb) {
  for (const tAVDT_SCB &scb : avdt_cb.scb)
    if (scb.allocated && scb.p_ccb == p_ccb) return true;
  return false;
}

tAVDT_CTRL ctrl_hdr(const tAVDT_EVT_HDR &hdr) {
  tAVDT_CTRL c{};
  c.hdr = hdr;
  return c;
}

// A stream command that the link answers for every stream it names.
void start_suspend_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data, UINT8 check, UINT8 sig, UINT8 rsp_evt) {
  tAVDT_MSG &m = p_data->msg;
  UINT8 err = 0;
  // A result of 0 means every named stream passed the check; otherwise it is the SEID to blame and
  // err holds the reason.
  UINT8 seid = avdt_scb_verify(p_ccb, check, m.multi.seid_list, m.multi.num_seps, &err);
  if (seid != 0) {
    // The reject reuses the command's own record, so the rest of its header still belongs to the
    // command being answered.
    m.hdr.err_param = seid;
    m.hdr.err_code = err;
    avdt_msg_send_rej(p_ccb, sig, &m);
  } else {
    avdt_ccb_event(p_ccb, rsp_evt, p_data);
  }
}

void start_suspend_rsp(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data, UINT8 sig, UINT8 scb_evt) {
  avdt_msg_send_rsp(p_ccb, sig, &p_data->msg);
  const tAVDT_MULTI &m = p_data->msg.multi;
  // The peer has its answer before the streams see the event. Handles are looked up again here,
  // and one without an allocated stream is skipped.
  for (UINT8 i = 0; i < m.num_seps && i < AVDT_NUM_SEPS; ++i)
    if (tAVDT_SCB *p_scb = avdt_scb_by_hdl(m.seid_list[i]); p_scb != nullptr && p_scb->allocated)
      avdt_scb_event(p_scb, scb_evt, &p_data->msg);
}

void snd_start_suspend(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data, UINT8 check, UINT8 sig, UINT8 rej_evt) {
  tAVDT_MSG &m = p_data->msg;
  UINT8 hdls[AVDT_NUM_SEPS] = {};
  const UINT8 n = m.multi.num_seps < AVDT_NUM_SEPS ? m.multi.num_seps : AVDT_NUM_SEPS;
  // The list arrives holding local handles. They are saved first because avdt_scb_peer_seid_list
  // rewrites it in place for the peer, while the handles are still needed for the send and for
  // rejects.
  std::memcpy(hdls, m.multi.seid_list, n);
  UINT8 err = 0;
  UINT8 seid = avdt_scb_verify(p_ccb, check, hdls, n, &err);
  if (seid == 0) {
    avdt_scb_peer_seid_list(&m.multi);
    avdt_msg_send_cmd(p_ccb, hdls, sig, &m);
    return;
  }
  // Nothing was sent, so no answer will come from the peer: each stream gets the reject event
  // locally, even if only one of them failed the check.
  tAVDT_MSG rej{};
  rej.hdr.err_code = err;
  rej.hdr.err_param = seid;
  for (UINT8 i = 0; i < n; ++i)
    if (tAVDT_SCB *p_scb = avdt_scb_by_hdl(hdls[i]); p_scb != nullptr && p_scb->allocated)
      avdt_scb_event(p_scb, rej_evt, &rej);
}

void start_suspend_rsp_in(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data, UINT8 ok_evt, UINT8 rej_evt) {
  // The streams concerned are read from the retained command rather than from the response: its
  // data area starts with their handles.
  const BT_HDR *p_cmd = p_ccb->p_curr_cmd;
  if (p_cmd == nullptr) return;
  const UINT8 evt = p_data->msg.hdr.err_code == 0 ? ok_evt : rej_evt;
  UINT8 hdls[AVDT_NUM_SEPS] = {};
  // The command's length serves as the number of streams, one payload byte for each: a length of 2
  // gives handles data[0] and data[1]. The cap keeps the copy within hdls.
  const UINT16 n = p_cmd->len < AVDT_NUM_SEPS ? p_cmd->len : AVDT_NUM_SEPS;
  // Works from a local copy because a stream's event may end up freeing the command while the loop
  // is still running.
  std::memcpy(hdls, p_cmd->data, n);
  for (UINT16 i = 0; i < n; ++i)
    if (tAVDT_SCB *p_scb = avdt_scb_by_hdl(hdls[i]); p_scb != nullptr && p_scb->allocated)
      avdt_scb_event(p_scb, evt, &p_data->msg);
}

}  // namespace

// The outgoing service is set before the channel is requested, so that the security manager ties
// the new connection to AVDTP signalling.
void avdt_ccb_chan_open(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *) {
  BTM_SetOutService(p_ccb->peer_addr, BTM_SEC_SERVICE_AVDTP, 0);
  avdt_ad_open_req(AVDT_CHAN_SIG, p_ccb, nullptr, 0);
}

void avdt_ccb_chan_close(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *) { avdt_ad_close_req(AVDT_CHAN_SIG, p_ccb, nullptr); }

// Closes nothing itself: it starts the idle timer, and only when no allocated stream block points
// to this link.
void avdt_ccb_chk_close(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *) {
  if (!link_has_stream(p_ccb))
    btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_AVDT_CCB_IDLE, avdt_cb.rcb.idle_tout);
}

// The link has one timer entry for idle, response and retransmission timing, so the type is
// checked first; stopping it blindly could cancel the wait for a response.
void avdt_ccb_chk_timer(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *) {
  if (p_ccb->timer_entry.in_use && p_ccb->timer_entry.event == BTU_TTYPE_AVDT_CCB_IDLE)
    btu_stop_timer(&p_ccb->timer_entry);
}

void avdt_ccb_hdl_discover_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  tAVDT_SEP_INFO seps[AVDT_NUM_SEPS] = {};
  UINT8 n = 0;
  for (UINT8 i = 0; i < AVDT_NUM_SEPS; ++i) {
    const tAVDT_SCB &scb = avdt_cb.scb[i];
    if (!scb.allocated) continue;
    // The SEID is the slot number plus one, not the position in the answer: with slots 0 and 2
    // allocated, the list holds SEIDs 1 and 3 and n is 2.
    seps[n++] = tAVDT_SEP_INFO{scb.in_use, static_cast<UINT8>(i + 1), scb.cs.media_type, scb.cs.tsep};
  }
  // seps lives on this stack frame, so the response has to be built before avdt_ccb_event returns;
  // the pointer must not be kept.
  p_data->msg.discover_rsp.p_sep_info = seps;
  p_data->msg.discover_rsp.num_seps = n;
  avdt_ccb_event(p_ccb, AVDT_CCB_API_DISCOVER_RSP_EVT, p_data);
}

void avdt_ccb_hdl_discover_rsp(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  // The procedure is marked finished before the callback runs, so the callback already sees the
  // link as not busy.
  p_ccb->proc_busy = FALSE;
  if (p_ccb->proc_cback == nullptr) return;
  tAVDT_CTRL c = ctrl_hdr(p_data->msg.hdr);
  // Hands back the array the requester supplied in avdt_ccb_snd_discover_cmd. After an error the
  // count is forced to 0, so none of its entries count as valid.
  c.discover_cfm.p_sep_info = static_cast<tAVDT_SEP_INFO *>(p_ccb->p_proc_data);
  c.discover_cfm.num_seps = p_data->msg.hdr.err_code == 0 ? p_data->msg.discover_rsp.num_seps : 0;
  p_ccb->proc_cback(0, p_ccb->peer_addr, AVDT_DISCOVER_CFM_EVT, &c);
}

void avdt_ccb_hdl_getcap_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  tAVDT_SCB *p_scb = avdt_scb_by_hdl(p_data->msg.single.hdr.seid);
  if (p_scb == nullptr) return;
  // Points at the stream's own capabilities without copying them. The header stays untouched, so
  // its sig_id later tells avdt_ccb_snd_getcap_rsp which of the two signals to answer.
  p_data->msg.svccap.p_cfg = &p_scb->cs.cfg;
  avdt_ccb_event(p_ccb, AVDT_CCB_API_GETCAP_RSP_EVT, p_data);
}

void avdt_ccb_hdl_getcap_rsp(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  p_ccb->proc_busy = FALSE;
  if (p_ccb->proc_cback == nullptr) return;
  tAVDT_CTRL c = ctrl_hdr(p_data->msg.hdr);
  // The requester's configuration is passed back even after an error; the err_code copied into the
  // header tells the two cases apart.
  c.getcap_cfm.p_cfg = static_cast<tAVDT_CFG *>(p_ccb->p_proc_data);
  p_ccb->proc_cback(0, p_ccb->peer_addr, AVDT_GETCAP_CFM_EVT, &c);
}

void avdt_ccb_hdl_start_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  start_suspend_cmd(p_ccb, p_data, AVDT_VERIFY_START_ACP, AVDT_SIG_START, AVDT_CCB_API_START_RSP_EVT);
}

void avdt_ccb_hdl_start_rsp(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  start_suspend_rsp_in(p_ccb, p_data, AVDT_SCB_MSG_START_RSP_EVT, AVDT_SCB_MSG_START_REJ_EVT);
}

void avdt_ccb_hdl_suspend_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  start_suspend_cmd(p_ccb, p_data, AVDT_VERIFY_SUSPEND_ACP, AVDT_SIG_SUSPEND, AVDT_CCB_API_SUSPEND_RSP_EVT);
}

void avdt_ccb_hdl_suspend_rsp(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  start_suspend_rsp_in(p_ccb, p_data, AVDT_SCB_MSG_SUSPEND_RSP_EVT, AVDT_SCB_MSG_SUSPEND_REJ_EVT);
}

void avdt_ccb_snd_discover_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  // Callback, result array and its size are stored before the command is sent, because the
  // response or failure handler finds them only through the link block.
  p_ccb->proc_cback = p_data->discover.p_cback;
  p_ccb->p_proc_data = p_data->discover.p_sep_info;
  p_ccb->proc_param = p_data->discover.num_seps;
  p_ccb->proc_busy = TRUE;
  tAVDT_MSG m{};
  avdt_msg_send_cmd(p_ccb, nullptr, AVDT_SIG_DISCOVER, &m);
}

void avdt_ccb_snd_discover_rsp(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  avdt_msg_send_rsp(p_ccb, AVDT_SIG_DISCOVER, &p_data->msg);
}

void avdt_ccb_snd_getcap_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  p_ccb->proc_cback = p_data->getcap.p_cback;
  p_ccb->p_proc_data = p_data->getcap.p_cfg;
  p_ccb->proc_busy = TRUE;
  // Anything other than Get All Capabilities is sent as plain Get Capabilities.
  const UINT8 sig = p_data->getcap.single.sig_id == AVDT_SIG_GET_ALLCAP ? AVDT_SIG_GET_ALLCAP : AVDT_SIG_GETCAP;
  tAVDT_MSG m{};
  m.single.hdr.seid = p_data->getcap.single.seid;
  avdt_msg_send_cmd(p_ccb, nullptr, sig, &m);
}

void avdt_ccb_snd_getcap_rsp(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  const UINT8 sig = p_data->msg.hdr.sig_id == AVDT_SIG_GET_ALLCAP ? AVDT_SIG_GET_ALLCAP : AVDT_SIG_GETCAP;
  avdt_msg_send_rsp(p_ccb, sig, &p_data->msg);
}

void avdt_ccb_snd_start_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  snd_start_suspend(p_ccb, p_data, AVDT_VERIFY_START, AVDT_SIG_START, AVDT_SCB_MSG_START_REJ_EVT);
}

void avdt_ccb_snd_start_rsp(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  start_suspend_rsp(p_ccb, p_data, AVDT_SIG_START, AVDT_SCB_MSG_START_CMD_EVT);
}

void avdt_ccb_snd_suspend_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  snd_start_suspend(p_ccb, p_data, AVDT_VERIFY_SUSPEND, AVDT_SIG_SUSPEND, AVDT_SCB_MSG_SUSPEND_REJ_EVT);
}

void avdt_ccb_snd_suspend_rsp(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  start_suspend_rsp(p_ccb, p_data, AVDT_SIG_SUSPEND, AVDT_SCB_MSG_SUSPEND_CMD_EVT);
}

// Gives up all work on the link: with one command outstanding and two queued, three are failed
// with AVDT_ERR_CONNECT. The streams are told of the close only after that.
void avdt_ccb_clear_cmds(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *) {
  drop_rsps_and_msgs(p_ccb);
  // The outstanding command first, then each queued one in turn.
  do {
    fail_with(p_ccb, AVDT_ERR_CONNECT);
    // Each queued command becomes the outstanding one because avdt_ccb_cmd_fail works on
    // p_curr_cmd alone; with none outstanding, the first pass does nothing.
    p_ccb->p_curr_cmd = static_cast<BT_HDR *>(GKI_dequeue(&p_ccb->cmd_q));
  } while (p_ccb->p_curr_cmd != nullptr);
  for (tAVDT_SCB &scb : avdt_cb.scb)
    if (scb.allocated && scb.p_ccb == p_ccb) avdt_scb_event(&scb, AVDT_SCB_CC_CLOSE_EVT, nullptr);
}

// Makes up the reject the peer never sent, so a local failure reaches the requester by the same
// events as a real one. The command stays in place while the event runs, since
// start_suspend_rsp_in reads the stream handles from it.
void avdt_ccb_cmd_fail(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  BT_HDR *p_cmd = p_ccb->p_curr_cmd;
  if (p_cmd == nullptr) return;
  tAVDT_CCB_EVT e{};
  e.msg.hdr.err_code = p_data->msg.hdr.err_code;
  e.msg.hdr.err_param = 0;
  e.msg.hdr.sig_id = static_cast<UINT8>(p_cmd->event);
  // The label sits in the upper bits of layer_specific: 0x50 gives label 5.
  e.msg.hdr.label = static_cast<UINT8>(p_cmd->layer_specific >> 4);
  e.msg.hdr.ccb_idx = avdt_ccb_to_idx(p_ccb);
  const UINT8 evt = avdt_msg_rej_evt(static_cast<UINT8>(p_cmd->event));
  // The marker bit chooses the state machine: 0x8E means link event 14, while 0x28 means stream
  // event 40, sent to the stream whose handle is the command's first data byte.
  if (evt & AVDT_CCB_MKR) {
    avdt_ccb_event(p_ccb, static_cast<UINT8>(evt & ~AVDT_CCB_MKR), &e);
  } else if (evt != 0) {
    if (tAVDT_SCB *p_scb = avdt_scb_by_hdl(p_cmd->data[0]); p_scb != nullptr && p_scb->allocated)
      avdt_scb_event(p_scb, evt, &e.msg);
  }
  // The event may have failed the link and freed the command already.
  if (p_ccb->p_curr_cmd == p_cmd) free_buf(p_ccb->p_curr_cmd);
}

void avdt_ccb_free_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *) { free_buf(p_ccb->p_curr_cmd); }

void avdt_ccb_cong_state(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) { p_ccb->cong = p_data->llcong; }

void avdt_ccb_ret_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  // The count is raised before the test, so with AVDT_RET_MAX at 1 the first expiry takes it from
  // 0 to 1, fails the command and moves on to the next one.
  if (++p_ccb->ret_count >= AVDT_RET_MAX) {
    p_ccb->ret_count = 0;
    fail_with(p_ccb, AVDT_ERR_TIMEOUT);
    avdt_ccb_snd_cmd(p_ccb, p_data);
    return;
  }
  if (!p_ccb->cong && p_ccb->p_curr_msg == nullptr && p_ccb->p_curr_cmd != nullptr) {
    const BT_HDR *c = p_ccb->p_curr_cmd;
    // A fresh copy is sent so that p_curr_cmd remains for matching and further tries. If no buffer
    // is free, this try is skipped but the timer below still runs.
    if (auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2))) {
      std::memcpy(p, c, BT_HDR_SIZE + c->offset + c->len);
      avdt_msg_send(p_ccb, p);
    }
  }
  btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_AVDT_CCB_RET, avdt_cb.rcb.ret_tout);
}

// Allows one outstanding command at a time. A successful send sets p_curr_cmd and so ends the
// loop; it goes round again only after a command was failed for want of a buffer.
void avdt_ccb_snd_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *) {
  while (!p_ccb->cong && p_ccb->p_curr_msg == nullptr && p_ccb->p_curr_cmd == nullptr) {
    auto *p_msg = static_cast<BT_HDR *>(GKI_dequeue(&p_ccb->cmd_q));
    if (p_msg == nullptr) return;
    auto *p_copy = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
    if (p_copy == nullptr) {
      // Without its retained copy the response could not be matched: fail it, try the next.
      p_ccb->p_curr_cmd = p_msg;
      fail_with(p_ccb, AVDT_ERR_RESOURCE);
      continue;
    }
    // Copying from the start of the data area, not from the payload offset, also keeps the stream
    // handles stored ahead of the payload.
    std::memcpy(p_copy, p_msg, BT_HDR_SIZE + p_msg->offset + p_msg->len);
    p_ccb->p_curr_cmd = p_copy;
    avdt_msg_send(p_ccb, p_msg);
  }
}

void avdt_ccb_snd_msg(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  if (p_ccb->cong) return;
  // A null message continues the one already partly sent; it has to be finished before another may
  // start.
  if (p_ccb->p_curr_msg != nullptr) avdt_msg_send(p_ccb, nullptr);
  while (!p_ccb->cong && p_ccb->p_curr_msg == nullptr) {
    auto *p = static_cast<BT_HDR *>(GKI_dequeue(&p_ccb->rsp_q));
    if (p == nullptr) break;
    avdt_msg_send(p_ccb, p);
  }
  // Commands come last, so waiting responses go out first; the call sends nothing if the link
  // became congested or a message is still partly sent.
  avdt_ccb_snd_cmd(p_ccb, p_data);
}

void avdt_ccb_set_reconn(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *) { p_ccb->reconn = TRUE; }

void avdt_ccb_clr_reconn(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *) { p_ccb->reconn = FALSE; }

void avdt_ccb_chk_reconn(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  if (!p_ccb->reconn) {
    avdt_ccb_ll_closed(p_ccb, p_data);
    return;
  }
  // The flag is cleared first, so one request reopens the channel only once. Unlike
  // avdt_ccb_clear_cmds, only the outstanding command fails: queued ones stay in cmd_q for the new
  // channel, and the streams are not told of a close.
  p_ccb->reconn = FALSE;
  drop_rsps_and_msgs(p_ccb);
  fail_with(p_ccb, AVDT_ERR_CONNECT);
  avdt_ccb_event(p_ccb, AVDT_CCB_UL_OPEN_EVT, nullptr);
}

void avdt_ccb_set_conn(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  p_ccb->p_conn_cback = p_data->connect.p_cback;
  // The caller's security mask is registered for outgoing connections to AVDTP's PSM, which has to
  // happen before the channel is opened.
  BTM_SetSecurityLevel(TRUE, "", BTM_SEC_SERVICE_AVDTP, p_data->connect.sec_mask, AVDT_PSM, BTM_SEC_PROTO_AVDT, 0);
}

void avdt_ccb_set_disconn(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  // Without a new callback the one from the connect stays, so the disconnect is still reported to
  // somebody.
  if (p_data != nullptr && p_data->disconnect.p_cback != nullptr) p_ccb->p_conn_cback = p_data->disconnect.p_cback;
}

void avdt_ccb_do_disconn(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  // Commands are failed before the close is requested, so requesters need not wait for the channel
  // to go down.
  avdt_ccb_clear_cmds(p_ccb, p_data);
  avdt_ccb_chan_close(p_ccb, p_data);
}

void avdt_ccb_ll_opened(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *) {
  p_ccb->ll_opened = TRUE;
  // A link without a callback of its own, such as one opened by the peer, takes the general one
  // and keeps it for later reports.
  if (p_ccb->p_conn_cback == nullptr) p_ccb->p_conn_cback = avdt_cb.p_conn_cback;
  if (p_ccb->p_conn_cback == nullptr) return;
  tAVDT_CTRL c{};
  // err_param carries no error here but who opened the channel: 0 for this side, 1 for the peer.
  c.hdr.err_param = p_ccb->ll_role;
  c.hdr.ccb_idx = avdt_ccb_to_idx(p_ccb);
  p_ccb->p_conn_cback(0, p_ccb->peer_addr, AVDT_CONNECT_IND_EVT, &c);
}

void avdt_ccb_ll_closed(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  avdt_ccb_clear_cmds(p_ccb, p_data);
  // Callback and address are copied out because the link block is given up before the report. The
  // order matters: failing commands still needs the block, and the callback comes last, when the
  // link is already released.
  tAVDT_CTRL_CBACK cb = p_ccb->p_conn_cback != nullptr ? p_ccb->p_conn_cback : avdt_cb.p_conn_cback;
  BD_ADDR addr;
  std::memcpy(addr, p_ccb->peer_addr, BD_ADDR_LEN);
  avdt_ccb_dealloc(p_ccb, nullptr);
  if (cb != nullptr) {
    tAVDT_CTRL c{};
    cb(0, addr, AVDT_DISCONNECT_IND_EVT, &c);
  }
}
