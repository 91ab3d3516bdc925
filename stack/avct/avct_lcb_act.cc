/*
 * Carries out the actions that the link state table selects: it opens and closes the L2CAP
 * channel, splits outgoing messages into packets, rebuilds incoming ones and reports changes to
 * the connections bound to the link. avct_lcb_event calls these functions through the array at the
 * end, after it has stored the new state. They share the connection table in avct_cb and, in each
 * link, the partly received message, the transmit queue and the congestion flag. Message buffers
 * change hands on the way: each is passed on, queued, kept for reassembly or freed.
 */
#include <cstring>

#include "av_hooks.h"
#include "avct_int.h"
#include "btm_api.h"

namespace {

// Hands a packet to the trace hook and L2CAP; TRUE when L2CAP reports congestion.
BOOLEAN avct_write(UINT16 lcid, BT_HDR *p_buf) {
  // The hook has to see the packet before the write, since the buffer belongs to L2CAP afterwards.
  // A congested result still means the packet was taken, so callers do not send it again.
  DispAvct(p_buf, 0);
  return L2CA_DataWrite(lcid, p_buf) == L2CAP_DW_CONGESTED;
}

// Reassembles a control-channel packet; returns a complete message (payload from byte 0
// of a single-packet header) or none.
BT_HDR *avct_lcb_msg_asmbl(tAVCT_LCB *p_lcb, BT_HDR *p_buf) {
  UINT8 *p = p_buf->data + p_buf->offset;
  // The type sits in bits 2 and 3: a first byte of 0x2A gives 0x0A after the shift and type 2
  // after the mask. An empty packet has no byte to read, so it is treated as a single packet and
  // fails the length check that follows.
  UINT8 pkt_type = p_buf->len > 0 ? (p[0] >> 2) & 3 : AVCT_PKT_TYPE_SINGLE;
  // Past this check the header bytes of the given type can be read and its length subtracted
  // without wrapping.
  if (p_buf->len < avct_lcb_pkt_type_len[pkt_type]) {
    GKI_freebuf(p_buf);
    AVCT_TRACE_WARNING("Bad length during reassembly");
    return nullptr;
  }
  if (pkt_type == AVCT_PKT_TYPE_SINGLE) {
    // A single packet ends any unfinished message: the old part is dropped and the new packet is
    // still delivered.
    if (p_lcb->p_rx_msg != nullptr) {
      GKI_freebuf(p_lcb->p_rx_msg);
      p_lcb->p_rx_msg = nullptr;
      AVCT_TRACE_WARNING("Got single during reassembly");
    }
    return p_buf;
  }
  if (pkt_type == AVCT_PKT_TYPE_START) {
    if (p_lcb->p_rx_msg != nullptr) {
      // The pointer need not be cleared here, because the new start packet replaces it below.
      GKI_freebuf(p_lcb->p_rx_msg);
      AVCT_TRACE_WARNING("Got start during reassembly");
    }
    // Byte 0 moves over the packet count: the message then reads like a single packet.
    p[1] = p[0];
    // While a message is being rebuilt, offset is the place to write next and len the bytes held
    // so far, so the message starts at offset - len. A packet with offset 13 and len 100 becomes
    // offset 14 and len 99, and then offset 113.
    p_buf->offset += 1;
    p_buf->len -= 1;
    p_buf->offset += p_buf->len;  // where the next fragment goes
    // The start packet's own buffer collects the later fragments, so the link owns it from here
    // on.
    p_lcb->p_rx_msg = p_buf;
    return nullptr;
  }
  // A continuation or end packet with no start before it has nothing to join. This also drops the
  // remaining fragments of a message that was given up as too big.
  if (p_lcb->p_rx_msg == nullptr) {
    GKI_freebuf(p_buf);
    AVCT_TRACE_WARNING("Pkt type=%d out of order", pkt_type);
    return nullptr;
  }
  BT_HDR *p_rx = p_lcb->p_rx_msg;
  UINT16 frag_len = static_cast<UINT16>(p_buf->len - AVCT_HDR_LEN_CONT);
  const UINT8 *frag = p + AVCT_HDR_LEN_CONT;
  // Both the offset and this limit count from the data field, so they compare directly. With room
  // for 1000 bytes and offset 900, a fragment of 120 needs 1020 and the whole message is dropped.
  size_t room = GKI_get_buf_size(p_rx) - BT_HDR_SIZE;
  if (static_cast<size_t>(p_rx->offset) + frag_len > room) {
    GKI_freebuf(p_buf);
    GKI_freebuf(p_rx);
    p_lcb->p_rx_msg = nullptr;
    AVCT_TRACE_WARNING("Fragmented message to big!");
    return nullptr;
  }
  std::memcpy(p_rx->data + p_rx->offset, frag, frag_len);
  GKI_freebuf(p_buf);
  if (pkt_type == AVCT_PKT_TYPE_CONT) {
    // Both values grow by the same amount, which keeps offset - len at the start of the message.
    p_rx->offset += frag_len;
    p_rx->len += frag_len;
    return nullptr;
  }
  // The start must be worked out before len takes in the last fragment. With offset 113 and len 99
  // it is 14, and a final 20 bytes then make len 119; adding them first would put the start 20
  // bytes too low.
  p_rx->offset = static_cast<UINT16>(p_rx->offset - p_rx->len);
  p_rx->len += frag_len;
  // The finished message now belongs to the caller, so the link must let go of it.
  p_lcb->p_rx_msg = nullptr;
  return p_rx;
}

void notify_bound(tAVCT_LCB *p_lcb, UINT8 event) {
  for (auto &ccb : avct_cb.ccb)
    if ((ccb.allocated & AVCT_ALOC_LCB) && ccb.p_lcb == p_lcb && ccb.cc.p_ctrl_cback != nullptr)
      ccb.cc.p_ctrl_cback(avct_ccb_to_idx(&ccb), event, 0, &p_lcb->peer_addr);
}

}  // namespace

void avct_send_reject(UINT16 lcid, UINT16 layer_specific, UINT8 label, UINT16 pid) {
  // With no free buffer the reject is skipped and the peer gets no answer.
  auto *p_buf = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_1));
  if (p_buf == nullptr) return;
  p_buf->offset = AVCT_REJ_OFFSET;
  p_buf->len = AVCT_HDR_LEN_SINGLE;
  p_buf->event = 0;
  UINT8 *p = p_buf->data + p_buf->offset;
  // The reject is a bare header: label in the high four bits, then the PID with its high byte
  // first. PID 0x110E goes out as 0x11, 0x0E.
  p[0] = static_cast<UINT8>((label << 4) | AVCT_REJ);
  p[1] = static_cast<UINT8>(pid >> 8);
  p[2] = static_cast<UINT8>(pid);
  p_buf->layer_specific = layer_specific;
  DispAvct(p_buf, 0);
  L2CA_DataWrite(lcid, p_buf);
}

static void avct_lcb_chnl_open(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *) {
  BTM_SetOutService(p_lcb->peer_addr, AVCT_SEC_SERVICE, 0);
  p_lcb->ch_state = AVCT_CH_CONN;
  p_lcb->ch_lcid = L2CA_ConnectReq(AVCT_PSM, p_lcb->peer_addr);
  // Channel id 0 means L2CAP could not start the connection. The close event fails the waiting
  // connections and may clear the link record, so nothing may use p_lcb after it.
  if (p_lcb->ch_lcid == 0) {
    tAVCT_LCB_EVT data{};
    data.result = AVCT_RESULT_CLOSED;
    avct_lcb_event(p_lcb, AVCT_LCB_LL_CLOSE_EVT, &data);
  }
}

// Only asks for the disconnect. The connections stay bound until the LL_CLOSE event arrives and
// avct_lcb_close_cfm reports to them.
static void avct_lcb_chnl_disc(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *) { L2CA_DisconnectReq(p_lcb->ch_lcid); }

// Takes over the message buffer. Each packet but the last is copied into a new buffer, and the
// last one reuses the message's own buffer with the header written in front of the rest.
static void avct_lcb_send_msg(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data) {
  BT_HDR *p_msg = p_data->ul_msg.p_buf;
  const UINT16 mtu = p_lcb->peer_mtu;
  const UINT8 label = p_data->ul_msg.label, cr = p_data->ul_msg.cr;
  const UINT16 pid = p_data->ul_msg.p_ccb->cc.pid;
  if (p_msg->len == 0) {
    GKI_freebuf(p_msg);
    return;
  }
  UINT8 pkt_type = AVCT_PKT_TYPE_SINGLE;
  UINT8 nosp = 1;
  if (p_msg->len > mtu - AVCT_HDR_LEN_SINGLE) {
    pkt_type = AVCT_PKT_TYPE_START;
    unsigned more = p_msg->len + AVCT_HDR_LEN_START - mtu;
    // Counts the start packet plus the rest rounded up to packets of mtu - 1 bytes. With mtu 48
    // and 100 bytes, the start packet holds 44, more is 56, and (56 + 46) / 47 = 2 gives three
    // packets of 44, 47 and 9 bytes.
    nosp = static_cast<UINT8>(1 + (more + mtu - 2) / (mtu - 1));
  }
  while (p_msg != nullptr) {
    const UINT8 hdr_len = avct_lcb_pkt_type_len[pkt_type];
    BT_HDR *p_buf;
    if (p_msg->len > mtu - hdr_len) {
      const unsigned size = mtu + BT_HDR_SIZE + AVCT_FRAG_OFFSET;
      p_buf = size <= GKI_MAX_BUF_SIZE ? static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(size))) : nullptr;
      if (p_buf == nullptr) {
        AVCT_TRACE_ERROR("avct_lcb_send_msg cannot alloc buffer!!");
        GKI_freebuf(p_msg);
        return;
      }
      const UINT16 n = static_cast<UINT16>(mtu - hdr_len);
      p_buf->event = 0;
      // Leaves the header's room before the payload, so the code after both branches can step back
      // by hdr_len in the same way.
      p_buf->offset = static_cast<UINT16>(AVCT_FRAG_OFFSET + hdr_len);
      p_buf->len = n;
      std::memcpy(p_buf->data + p_buf->offset, p_msg->data + p_msg->offset, n);
      // Moving past the copied bytes also opens up room in the message buffer for the header of
      // the last packet.
      p_msg->offset += n;
      p_msg->len -= n;
    } else {
      if (p_msg->offset < hdr_len) {
        // A message must leave room for its header in front of the payload.
        AVCT_TRACE_ERROR("avct_lcb_send_msg no room for the header, offset %d", p_msg->offset);
        GKI_freebuf(p_msg);
        return;
      }
      p_buf = p_msg;
      p_msg = nullptr;
    }
    p_buf->offset -= hdr_len;
    p_buf->len += hdr_len;
    UINT8 *p = p_buf->data + p_buf->offset;
    *p++ = static_cast<UINT8>((label << 4) | (pkt_type << 2) | cr);
    // The packet count goes only into a start packet, and the PID only into a single or start
    // packet; continuation and end packets carry one header byte.
    if (pkt_type == AVCT_PKT_TYPE_START) *p++ = nosp;
    if (pkt_type == AVCT_PKT_TYPE_SINGLE || pkt_type == AVCT_PKT_TYPE_START) {
      *p++ = static_cast<UINT8>(pid >> 8);
      *p++ = static_cast<UINT8>(pid);
    }
    p_buf->layer_specific = AVCT_DATA_CTRL;
    // Once the channel is congested, later packets must wait in the queue, or they would overtake
    // those already there. avct_lcb_cong_ind sends them when the channel clears.
    if (p_lcb->cong) {
      GKI_enqueue(&p_lcb->tx_q, p_buf);
    } else if (avct_write(p_lcb->ch_lcid, p_buf)) {
      p_lcb->cong = TRUE;
    }
    // A one-byte header leaves mtu - 1 bytes, so a rest of mtu or more needs another packet after
    // this one. With mtu 48, 56 bytes left makes a continuation and the 9 after it an end packet.
    if (p_msg != nullptr) pkt_type = p_msg->len >= mtu ? AVCT_PKT_TYPE_CONT : AVCT_PKT_TYPE_END;
  }
  AVCT_TRACE_DEBUG("avct_lcb_send_msg tx_q_count:%d", p_lcb->tx_q.count);
}

static void avct_lcb_open_ind(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *) {
  bool bound = false;
  for (auto &ccb : avct_cb.ccb) {
    if (!(ccb.allocated & AVCT_ALOC_LCB)) continue;
    UINT8 event;
    // A connection already bound to the link was waiting for it, so it gets a confirmation.
    if (ccb.p_lcb == p_lcb) {
      event = AVCT_CONNECT_CFM_EVT;
    } else if (ccb.p_lcb == nullptr && ccb.cc.role == AVCT_ACP && avct_lcb_has_pid(p_lcb, ccb.cc.pid) == nullptr) {
      // An acceptor without a link joins this one unless its PID is already present. Of two
      // waiting acceptors with the same PID, the first in the table wins, because avct_lcb_has_pid
      // then finds it.
      ccb.p_lcb = p_lcb;
      event = AVCT_CONNECT_IND_EVT;
    } else {
      continue;
    }
    bound = true;
    L2CA_SetTxPriority(p_lcb->ch_lcid, L2CAP_CHNL_PRIORITY_HIGH);
    if (ccb.cc.p_ctrl_cback != nullptr) ccb.cc.p_ctrl_cback(avct_ccb_to_idx(&ccb), event, 0, &p_lcb->peer_addr);
  }
  // Nobody wants the link. The state is already OPEN, so this event disconnects the channel and
  // moves on to CLOSING.
  if (!bound) avct_lcb_event(p_lcb, AVCT_LCB_INT_CLOSE_EVT, nullptr);
}

// Reads the result from p_data, so whoever raises the close event while the link is opening must
// supply it.
static void avct_lcb_open_fail(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data) {
  for (auto &ccb : avct_cb.ccb)
    if ((ccb.allocated & AVCT_ALOC_LCB) && ccb.p_lcb == p_lcb)
      avct_ccb_dealloc(&ccb, AVCT_CONNECT_CFM_EVT, p_data->result, &p_lcb->peer_addr);
}

// Connections in the AVCT_INT role end with the link, while the others are only unbound and can be
// picked up by avct_lcb_open_ind on a later link.
static void avct_lcb_close_ind(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *) {
  for (auto &ccb : avct_cb.ccb) {
    if (!(ccb.allocated & AVCT_ALOC_LCB) || ccb.p_lcb != p_lcb) continue;
    if (ccb.cc.role == AVCT_INT) {
      avct_ccb_dealloc(&ccb, AVCT_DISCONNECT_IND_EVT, 0, &p_lcb->peer_addr);
    } else {
      // Unbinding comes before the callback, so the user's code already sees the connection
      // without a link, and the dealloc action that follows does not find it bound.
      ccb.p_lcb = nullptr;
      if (ccb.cc.p_ctrl_cback != nullptr)
        ccb.cc.p_ctrl_cback(avct_ccb_to_idx(&ccb), AVCT_DISCONNECT_IND_EVT, 0, &p_lcb->peer_addr);
    }
  }
}

static void avct_lcb_close_cfm(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data) {
  for (auto &ccb : avct_cb.ccb) {
    if (!(ccb.allocated & AVCT_ALOC_LCB) || ccb.p_lcb != p_lcb) continue;
    UINT8 event = AVCT_DISCONNECT_IND_EVT;
    // avct_lcb_chk_disc sets this flag on the connection whose user asked for the close. That one
    // gets a confirmation, the others an indication.
    bool removed = ccb.ch_close;
    if (removed) {
      ccb.ch_close = FALSE;
      event = AVCT_DISCONNECT_CFM_EVT;
    }
    // A connection its user removed goes whatever its role; other acceptors wait for the next link.
    if (ccb.cc.role == AVCT_INT || removed) {
      avct_ccb_dealloc(&ccb, event, p_data->result, &p_lcb->peer_addr);
    } else {
      ccb.p_lcb = nullptr;
      if (ccb.cc.p_ctrl_cback != nullptr)
        ccb.cc.p_ctrl_cback(avct_ccb_to_idx(&ccb), event, p_data->result, &p_lcb->peer_addr);
    }
  }
}

static void avct_lcb_msg_ind(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data) {
  BT_HDR *p_buf = p_data->p_buf;
  p_buf->layer_specific = AVCT_DATA_CTRL;
  DispAvct(p_buf, 1);
  p_buf = avct_lcb_msg_asmbl(p_lcb, p_buf);
  // None means that the packet was kept as part of a message or dropped; either way the buffer is
  // no longer ours.
  if (p_buf == nullptr) return;
  const UINT8 *p = p_buf->data + p_buf->offset;
  // A first byte of 0x52 gives label 5 and cr_ipid 2.
  const UINT8 label = p[0] >> 4, cr_ipid = p[0] & 3;
  if (cr_ipid == 1) {
    AVCT_TRACE_WARNING("Invalid cr_ipid");
    GKI_freebuf(p_buf);
    return;
  }
  const UINT16 pid = static_cast<UINT16>((p[1] << 8) | p[2]);
  tAVCT_CCB *p_ccb = avct_lcb_has_pid(p_lcb, pid);
  if (p_ccb != nullptr) {
    // The user gets the payload without the AVCT header and owns the buffer from the callback on.
    p_buf->offset += AVCT_HDR_LEN_SINGLE;
    p_buf->len -= AVCT_HDR_LEN_SINGLE;
    if (p_ccb->cc.p_msg_cback != nullptr)
      p_ccb->cc.p_msg_cback(avct_ccb_to_idx(p_ccb), label, cr_ipid, p_buf);
    else
      GKI_freebuf(p_buf);
    return;
  }
  AVCT_TRACE_WARNING("No ccb for PID=%x", pid);
  // The label and PID were copied out above, so the buffer can go before the reject is built. Only
  // a command is answered; anything else for an unknown PID is dropped.
  GKI_freebuf(p_buf);
  if (cr_ipid == AVCT_CMD) avct_send_reject(p_lcb->ch_lcid, AVCT_DATA_CTRL, label, pid);
}

static void avct_lcb_cong_ind(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data) {
  p_lcb->cong = p_data->cong;
  if (!p_lcb->cong) {
    // Sends queued packets in order until the queue is empty or a write reports congestion again,
    // which sets the flag and leaves the rest for the next event.
    while (!p_lcb->cong) {
      auto *p_buf = static_cast<BT_HDR *>(GKI_dequeue(&p_lcb->tx_q));
      if (p_buf == nullptr) break;
      if (avct_write(p_lcb->ch_lcid, p_buf)) p_lcb->cong = TRUE;
    }
  }
  // Reports the change L2CAP announced, even if sending the queue has congested the channel again.
  notify_bound(p_lcb, p_data->cong ? AVCT_CONG_IND_EVT : AVCT_UNCONG_IND_EVT);
}

// The link is already open, so the new connection is confirmed at once, without any L2CAP traffic.
static void avct_lcb_bind_conn(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data) {
  tAVCT_CCB *p_ccb = p_data->p_ccb;
  p_ccb->p_lcb = p_lcb;
  if (p_ccb->cc.p_ctrl_cback != nullptr)
    p_ccb->cc.p_ctrl_cback(avct_ccb_to_idx(p_ccb), AVCT_CONNECT_CFM_EVT, 0, &p_lcb->peer_addr);
}

// A link that is closing cannot take a new connection, so the request fails and the connection is
// freed.
static void avct_lcb_bind_fail(tAVCT_LCB *, tAVCT_LCB_EVT *p_data) {
  avct_ccb_dealloc(p_data->p_ccb, AVCT_CONNECT_CFM_EVT, AVCT_RESULT_CLOSED, nullptr);
}

// Runs while the link is not open yet, so the connection is freed without a disconnect. If the
// channel opens later with nobody bound, avct_lcb_open_ind closes it.
static void avct_lcb_unbind_disc(tAVCT_LCB *, tAVCT_LCB_EVT *p_data) {
  avct_ccb_dealloc(p_data->p_ccb, AVCT_DISCONNECT_CFM_EVT, 0, nullptr);
}

static void avct_lcb_chk_disc(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data) {
  AVCT_TRACE_WARNING("avct_lcb_chk_disc");
  tAVCT_CCB *p_ccb = p_data->p_ccb;
  tAVCT_BCB *p_bcb = avct_bcb_by_lcb(p_lcb);
  // The paired record shares the link's index but may be unused or serve other connections, so
  // both are checked before the connection is unbound from it.
  if (p_bcb->allocated && p_ccb->p_bcb == p_bcb) {
    tAVCT_LCB_EVT data{};
    data.p_ccb = p_ccb;
    avct_bcb_event(p_bcb, AVCT_LCB_UL_UNBIND_EVT, &data);
  }
  if (avct_lcb_last_ccb(p_lcb, p_ccb)) {
    AVCT_TRACE_WARNING("closing");
    // The last user takes the link down with it. The connection is kept, marked, until the channel
    // has closed, because avct_lcb_close_cfm still has to send its confirmation.
    p_ccb->ch_close = TRUE;
    avct_lcb_event(p_lcb, AVCT_LCB_INT_CLOSE_EVT, p_data);
  } else {
    AVCT_TRACE_WARNING("dealloc ccb");
    avct_ccb_dealloc(p_ccb, AVCT_DISCONNECT_CFM_EVT, 0, nullptr);
  }
}

static void avct_lcb_discard_msg(tAVCT_LCB *, tAVCT_LCB_EVT *p_data) {
  AVCT_TRACE_WARNING("Dropping msg");
  GKI_freebuf(p_data->ul_msg.p_buf);
}

static void avct_lcb_free_msg_ind(tAVCT_LCB *, tAVCT_LCB_EVT *p_data) {
  if (p_data != nullptr) GKI_freebuf(p_data->p_buf);
}

// Indexed by the action codes in the state table, so the order here must match the values of those
// constants.
const std::array<tAVCT_LCB_ACTION, AVCT_LCB_NUM_ACTIONS> avct_lcb_action = {
    avct_lcb_chnl_open, avct_lcb_chnl_disc, avct_lcb_send_msg,   avct_lcb_open_ind,
    avct_lcb_open_fail, avct_lcb_close_ind, avct_lcb_close_cfm,  avct_lcb_msg_ind,
    avct_lcb_cong_ind,  avct_lcb_bind_conn, avct_lcb_bind_fail,  avct_lcb_unbind_disc,
    avct_lcb_chk_disc,  avct_lcb_discard_msg, avct_lcb_dealloc, avct_lcb_free_msg_ind};
