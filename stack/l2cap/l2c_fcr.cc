// Enhanced retransmission (ERTM) and streaming modes: the 16-bit control field, SAR
// segmentation, the FCS, acknowledgement and retransmission with S-frames and poll/final,
// the timers, local and remote busy, reassembly; and the channel mode negotiation that
// chooses a mode during configuration. Everything runs on the BTU task.
#include <algorithm>
#include <array>
#include <cstring>

#include "btu.h"
#include "l2c_int.h"

namespace {

// Control field bits (little endian, after the basic header).
constexpr UINT16 L2CAP_FCR_S_FRAME_BIT = 0x0001;
// An I-frame has bit 0 clear, TxSeq in bits 1 to 6, F in bit 7, ReqSeq in bits 8 to 13 and SAR in
// bits 14 and 15. For example, 0x4306 is a start frame with TxSeq 3 and ReqSeq 3.
constexpr UINT16 L2CAP_FCR_TX_SEQ_BITS = 0x007E;
constexpr UINT16 L2CAP_FCR_TX_SEQ_BITS_SHIFT = 1;
constexpr UINT16 L2CAP_FCR_SUP_BITS = 0x000C;
constexpr UINT16 L2CAP_FCR_SUP_SHIFT = 2;
// This bit lies inside the TxSeq field of an I-frame, so it means a poll only when the S-frame bit
// is set.
constexpr UINT16 L2CAP_FCR_P_BIT = 0x0010;
constexpr UINT16 L2CAP_FCR_F_BIT = 0x0080;
constexpr UINT16 L2CAP_FCR_REQ_SEQ_BITS = 0x3F00;
constexpr UINT16 L2CAP_FCR_REQ_SEQ_BITS_SHIFT = 8;
constexpr UINT16 L2CAP_FCR_SAR_BITS = 0xC000;
constexpr UINT16 L2CAP_FCR_SAR_BITS_SHIFT = 14;
// A retransmission keeps TxSeq and SAR and takes a fresh F bit and ReqSeq.
constexpr UINT16 L2CAP_FCR_RETX_KEEP_BITS = 0xC07F;

// The SAR values are already shifted into place, so they compare directly with the masked control
// field and can be kept in the top two bits of layer_specific.
constexpr UINT16 L2CAP_FCR_UNSEG_SDU = 0x0000;
constexpr UINT16 L2CAP_FCR_START_SDU = 0x4000;
constexpr UINT16 L2CAP_FCR_END_SDU = 0x8000;
constexpr UINT16 L2CAP_FCR_CONT_SDU = 0xC000;

constexpr UINT16 L2CAP_FCR_OVERHEAD = 2;      // control field
constexpr UINT16 L2CAP_FCS_LEN = 2;
constexpr UINT16 L2CAP_SDU_LEN_OVERHEAD = 2;  // SDU length of a start frame
constexpr UINT16 L2CAP_FCR_SEG_OFFSET = 15;   // ACL + basic header + control + SDU length, and one spare
// Room in front of a frame for the ACL header and the byte in front of it, where the H4
// transport writes its packet type.
constexpr UINT16 L2CAP_FCR_COPY_OFFSET = HCI_DATA_PREAMBLE_SIZE + 1;
constexpr UINT8 L2CAP_FCR_SFRAME_POOL_ID = GKI_POOL_ID_2;
constexpr UINT32 L2CAP_FCR_ACK_TICKS = 2;           // 200 ms on the quick list
// One second at 100 ms a tick.
constexpr UINT32 L2CAP_FCR_FINAL_WAIT_TICKS = 10;   // after answering a poll while waiting for F
constexpr UINT16 L2CAP_FCR_DEFAULT_RTRANS_TOUT = 2000;
constexpr UINT16 L2CAP_FCR_DEFAULT_MON_TOUT = 12000;
constexpr UINT16 L2CAP_FCR_MIN_MPS_REQ_DEFAULT = 1010;
constexpr UINT16 L2CAP_FCR_MAX_MPS_REQ = 1679;
constexpr UINT8 L2CAP_FCR_MAX_TX_WIN = 63;
constexpr UINT16 L2CAP_FCR_POOL_FULL_PCT = 90;

constexpr UINT8 L2CAP_FCR_SUP_RR = 0;
constexpr UINT8 L2CAP_FCR_SUP_REJ = 1;
constexpr UINT8 L2CAP_FCR_SUP_RNR = 2;
constexpr UINT8 L2CAP_FCR_SUP_SREJ = 3;

// Indexed by the top two bits of the control field, so the order must follow the SAR constants: 1
// is start, 2 is end, 3 is continuation.
constexpr const char *SAR_types[] = {"Unsegmented", "Start", "End", "Continuation"};
constexpr const char *SUP_types[] = {"RR", "REJ", "RNR", "SREJ"};

// The L2CAP FCS: CRC-16, polynomial x^16 + x^15 + x^2 + 1 processed least significant bit
// first (reflected 0xA001), initial value 0, no final inversion.
constexpr std::array<UINT16, 256> make_crctab() {
  // Entry i is the remainder of the single byte i after eight shifts. Entry 1 runs through 0xA001,
  // 0xF001, 0xD801, 0xCC01, 0xC601, 0xC301 and 0xC181 to 0xC0C1, which the static_assert below
  // checks at compile time.
  std::array<UINT16, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    UINT16 c = static_cast<UINT16>(i);
    for (int k = 0; k < 8; ++k) c = static_cast<UINT16>((c & 1) ? (c >> 1) ^ 0xA001 : c >> 1);
    t[i] = c;
  }
  return t;
}
constexpr std::array<UINT16, 256> crctab = make_crctab();
static_assert(crctab[1] == 0xC0C1 && crctab[255] == 0x4040);

// Sequence numbers are modulo 64; every difference of two goes through here.
constexpr UINT8 seq_diff(UINT8 later, UINT8 earlier) { return static_cast<UINT8>((later - earlier) & 0x3F); }
// The mask handles the wrap: 63 plus 1 gives 0, and the distance from 62 to 2 is 4.
constexpr UINT8 seq_add(UINT8 seq, UINT8 n) { return static_cast<UINT8>((seq + n) & 0x3F); }

// Tested again after anything that can run an application callback, since the callback may close
// or reconfigure the channel.
bool is_open(const tL2C_CCB *p_ccb) { return p_ccb->in_use && p_ccb->chan_state == CST_OPEN; }
// The FCS is left out only when both bits are set; one alone is not enough. Bit 0x02 is set when
// the peer's configuration request asks for no FCS.
bool with_fcs(const tL2C_CCB *p_ccb) { return p_ccb->no_fcs_bits != 0x03; }
UINT8 tx_seq_of(UINT16 ctrl) { return static_cast<UINT8>((ctrl & L2CAP_FCR_TX_SEQ_BITS) >> L2CAP_FCR_TX_SEQ_BITS_SHIFT); }
UINT8 req_seq_of(UINT16 ctrl) { return static_cast<UINT8>((ctrl & L2CAP_FCR_REQ_SEQ_BITS) >> L2CAP_FCR_REQ_SEQ_BITS_SHIFT); }
UINT8 sup_of(UINT16 ctrl) { return static_cast<UINT8>((ctrl & L2CAP_FCR_SUP_BITS) >> L2CAP_FCR_SUP_SHIFT); }
// Byte by byte, so neither the alignment of the frame nor the byte order of the host matters.
UINT16 read16(const UINT8 *p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }
void write16(UINT8 *p, UINT16 v) {
  p[0] = static_cast<UINT8>(v);
  p[1] = static_cast<UINT8>(v >> 8);
}
// Control field of a frame in our transmit copies: after the 4-byte basic header.
UINT16 copy_ctrl(const BT_HDR *p) { return read16(p->data + p->offset + L2CAP_PKT_OVERHEAD); }

void free_q(tGKI_QUEUE *q) {
  while (void *p = GKI_dequeue(q)) GKI_freebuf(p);
}

// tx_seq names one frame to send again; 0xFF, which no 6-bit number can reach, means all
// unacknowledged ones. FALSE means the channel was disconnected or released, and the caller must
// stop working on it.
BOOLEAN retransmit_i_frames(tL2C_CCB *p_ccb, UINT8 tx_seq);

// Runs the link's sender when the channel has frames it may send now.
void kick_sender(tL2C_CCB *p_ccb) {
  // Called at the end of receive handling, when a callback may already have released the channel.
  // While a poll is unanswered no I-frames are started.
  if (!p_ccb->in_use || p_ccb->p_lcb == nullptr) return;
  tL2C_FCRB &f = p_ccb->fcrb;
  if ((f.resend_q.count > 0 || p_ccb->xmit_hold_q.count > 0) && !f.wait_ack && !l2c_fcr_is_flow_controlled(p_ccb))
    l2c_link_check_send_pkts(p_ccb->p_lcb, nullptr, nullptr);
}

void stop_ertm_timer(tL2C_CCB *p_ccb) { btu_stop_quick_timer(&p_ccb->fcrb.ertm_timer); }
// l2c_fcr_start_timer leaves a running timer alone. Stopping it first is what lets a change of
// wait_ack switch from the retransmission to the monitor time-out.
void restart_ertm_timer(tL2C_CCB *p_ccb) {
  stop_ertm_timer(p_ccb);
  l2c_fcr_start_timer(p_ccb);
}

// Fills in the control field and the FCS just before the frame leaves, so that it carries the
// newest acknowledgement. p_buf starts at the basic header, whose length field must already count
// the FCS.
void prepare_I_frame(tL2C_CCB *p_ccb, BT_HDR *p_buf, bool is_retransmission) {
  tL2C_FCRB &f = p_ccb->fcrb;
  UINT8 *p = p_buf->data + p_buf->offset + L2CAP_PKT_OVERHEAD;
  bool f_bit = f.f_bit_due;
  // The F bit is owed once per poll. Clearing it here stops process_s_frame from answering the
  // same poll a second time.
  f.f_bit_due = FALSE;
  UINT16 ctrl;
  if (is_retransmission) {
    // With exp_tx_seq 9, a stored 0x8586 is cut to 0x8006 here and becomes 0x8906 below: same SAR
    // and TxSeq, new ReqSeq.
    ctrl = static_cast<UINT16>(read16(p) & L2CAP_FCR_RETX_KEEP_BITS & ~L2CAP_FCR_F_BIT);
  } else {
    // Only a first transmission uses up a sequence number. The SAR bits come from layer_specific,
    // where the segmentation left them.
    ctrl = static_cast<UINT16>((p_buf->layer_specific & L2CAP_FCR_SAR_BITS) | (f.next_tx_seq << L2CAP_FCR_TX_SEQ_BITS_SHIFT));
    f.next_tx_seq = seq_add(f.next_tx_seq, 1);
  }
  // In streaming mode nothing is acknowledged, so ReqSeq and F stay 0 and no timer runs.
  bool ertm = p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE;
  if (ertm) {
    ctrl = static_cast<UINT16>(ctrl | (f.exp_tx_seq << L2CAP_FCR_REQ_SEQ_BITS_SHIFT));
    if (f_bit) ctrl |= L2CAP_FCR_F_BIT;
    f.last_ack_tx = f.exp_tx_seq;
    btu_stop_quick_timer(&f.ack_timer);  // the frame carries the acknowledgement
  }
  write16(p, ctrl);
  // Comes last because the FCS covers the finished control field. It is written past len, so the
  // buffer must have two more bytes; l2c_fcr_clone_buf reserves them.
  if (with_fcs(p_ccb)) {
    UINT16 fcs = l2c_fcr_tx_get_fcs(p_buf);
    write16(p_buf->data + p_buf->offset + p_buf->len, fcs);
    p_buf->len = static_cast<UINT16>(p_buf->len + L2CAP_FCS_LEN);
  }
  const char *sar = SAR_types[(ctrl & L2CAP_FCR_SAR_BITS) >> L2CAP_FCR_SAR_BITS_SHIFT];
  if (is_retransmission)
    L2CAP_TRACE_EVENT("L2CAP eRTM ReTx I-frame  CID: 0x%04x  Len: %u  SAR: %s  TxSeq: %u  ReqSeq: %u  F: %u",
                      p_ccb->local_cid, p_buf->len, sar, tx_seq_of(ctrl), req_seq_of(ctrl), f_bit ? 1 : 0);
  else
    L2CAP_TRACE_EVENT("L2CAP eRTM Tx I-frame CID: 0x%04x  Len: %u  SAR: %-12s  TxSeq: %u  ReqSeq: %u  F: %u",
                      p_ccb->local_cid, p_buf->len, sar, tx_seq_of(ctrl), req_seq_of(ctrl), f_bit ? 1 : 0);
  if (ertm) l2c_fcr_start_timer(p_ccb);
}

// Takes ownership of the SDU. Dynamic channels go through the state machine, which frees data in
// states that cannot deliver it. The application may close the channel before this returns.
void deliver(tL2C_CCB *p_ccb, BT_HDR *p_sdu) {
  if (p_ccb->local_cid >= L2CAP_BASE_APPL_CID) {
    l2c_csm_execute(p_ccb, L2CEVT_L2CAP_DATA, p_sdu);
    return;
  }
  tL2CA_FIXED_DATA_CB *cb = l2cb.fixed_reg[p_ccb->local_cid - L2CAP_FIRST_FIXED_CHNL].pL2CA_FixedData_Cb;
  if (cb != nullptr && p_ccb->p_lcb != nullptr) cb(p_ccb->p_lcb->remote_bd_addr, p_sdu);
  else GKI_freebuf(p_sdu);
}

// Takes the frame's payload (control field already off) into the SDU; the frame is always
// consumed. FALSE on a SAR error.
BOOLEAN do_sar_reassembly(tL2C_CCB *p_ccb, BT_HDR *p_buf, UINT16 ctrl) {
  tL2C_FCRB &f = p_ccb->fcrb;
  UINT16 sar = ctrl & L2CAP_FCR_SAR_BITS;
  // While an SDU is being built only continuation and end frames fit, and the next test is the
  // reverse of this one. On any failure the partial SDU stays in p_rx_sdu for the caller or the
  // cleanup to free.
  if ((sar == L2CAP_FCR_UNSEG_SDU || sar == L2CAP_FCR_START_SDU) && f.p_rx_sdu != nullptr) {
    L2CAP_TRACE_WARNING("SAR - got unexpected unsegmented or start SDU  Expected len: %u  Got so far: %u", f.rx_sdu_len,
                        f.p_rx_sdu->len);
    GKI_freebuf(p_buf);
    return FALSE;
  }
  if ((sar == L2CAP_FCR_CONT_SDU || sar == L2CAP_FCR_END_SDU) && f.p_rx_sdu == nullptr) {
    L2CAP_TRACE_WARNING("SAR - got unexpected cont or end SDU");
    GKI_freebuf(p_buf);
    return FALSE;
  }
  // A complete SDU in one frame is handed on in the buffer it arrived in, without a copy.
  if (sar == L2CAP_FCR_UNSEG_SDU) {
    deliver(p_ccb, p_buf);
    return TRUE;
  }
  if (sar == L2CAP_FCR_START_SDU) {
    if (p_buf->len < L2CAP_SDU_LEN_OVERHEAD) {
      L2CAP_TRACE_WARNING("SAR start packet too short: %u", p_buf->len);
      GKI_freebuf(p_buf);
      return FALSE;
    }
    // A start frame begins with the length of the whole SDU. It is taken off here, so that the
    // code below appends only payload.
    f.rx_sdu_len = read16(p_buf->data + p_buf->offset);
    p_buf->offset = static_cast<UINT16>(p_buf->offset + L2CAP_SDU_LEN_OVERHEAD);
    p_buf->len = static_cast<UINT16>(p_buf->len - L2CAP_SDU_LEN_OVERHEAD);
    if (f.rx_sdu_len > p_ccb->max_rx_mtu) {
      L2CAP_TRACE_WARNING("SAR - SDU len: %u  larger than MTU: %u", f.rx_sdu_len, p_ccb->max_rx_mtu);
      GKI_freebuf(p_buf);
      return FALSE;
    }
    f.p_rx_sdu = static_cast<BT_HDR *>(GKI_getpoolbuf(p_ccb->ertm_info.user_rx_pool_id));
    // The SDU buffer must hold the whole announced length: reassembly never appends past it.
    if (f.p_rx_sdu != nullptr && GKI_get_buf_size(f.p_rx_sdu) < BT_HDR_SIZE + 4u + f.rx_sdu_len) {
      GKI_freebuf(f.p_rx_sdu);
      f.p_rx_sdu = nullptr;
    }
    if (f.p_rx_sdu == nullptr) {
      L2CAP_TRACE_ERROR("SAR - no buffer for SDU start user_rx_pool_id:%d", p_ccb->ertm_info.user_rx_pool_id);
      GKI_freebuf(p_buf);
      return FALSE;
    }
    // The 4 bytes left in front are the same 4 that the size test above adds; the two must change
    // together.
    f.p_rx_sdu->offset = 4;
    f.p_rx_sdu->len = 0;
    f.p_rx_sdu->event = 0;
    f.p_rx_sdu->layer_specific = 0;
  }
  BT_HDR *sdu = f.p_rx_sdu;
  // With 1000 bytes announced and 600 held, a frame of 500 is refused and one of 400 completes the
  // SDU. As the buffer was checked against the announced length, this test also keeps the copy
  // inside it.
  if (sdu->len + p_buf->len > f.rx_sdu_len) {
    L2CAP_TRACE_ERROR("SAR - SDU len exceeded  Type: %u   Lengths: %u %u %u", sar >> L2CAP_FCR_SAR_BITS_SHIFT, sdu->len,
                      p_buf->len, f.rx_sdu_len);
    GKI_freebuf(p_buf);
    return FALSE;
  }
  // An end frame has to bring the SDU to exactly the announced length; a shorter one means that
  // data is missing.
  if (sar == L2CAP_FCR_END_SDU && sdu->len + p_buf->len != f.rx_sdu_len) {
    L2CAP_TRACE_WARNING("SAR - SDU end rcvd but SDU incomplete: %u %u %u", sdu->len, p_buf->len, f.rx_sdu_len);
    GKI_freebuf(p_buf);
    return FALSE;
  }
  std::memcpy(sdu->data + sdu->offset + sdu->len, p_buf->data + p_buf->offset, p_buf->len);
  sdu->len = static_cast<UINT16>(sdu->len + p_buf->len);
  GKI_freebuf(p_buf);
  if (sar == L2CAP_FCR_END_SDU) {
    // Cleared before delivery because the application now owns the SDU. If its callback closes the
    // channel, the cleanup would otherwise free the buffer a second time.
    f.p_rx_sdu = nullptr;
    deliver(p_ccb, sdu);
  }
  return TRUE;
}

void discard_rx_sdu(tL2C_CCB *p_ccb) {
  if (p_ccb->fcrb.p_rx_sdu != nullptr) GKI_freebuf(p_ccb->fcrb.p_rx_sdu);
  p_ccb->fcrb.p_rx_sdu = nullptr;
}

// Checks and strips the FCS of a received frame (offset at the control field); FALSE when
// it does not match.
bool check_rx_fcs(tL2C_CCB *p_ccb, BT_HDR *p_buf) {
  if (!with_fcs(p_ccb)) return true;
  // The length is cut even when the check fails, which is harmless as the callers then free the
  // frame. len must cover the control field and the FCS, which l2c_fcr_proc_pdu tests first.
  p_buf->len = static_cast<UINT16>(p_buf->len - L2CAP_FCS_LEN);
  UINT16 got = read16(p_buf->data + p_buf->offset + p_buf->len);
  if (l2c_fcr_rx_get_fcs(p_buf) != got) {
    L2CAP_TRACE_WARNING("Rx L2CAP PDU: CID: 0x%04x  BAD FCS", p_ccb->local_cid);
    return false;
  }
  return true;
}

// Streaming has no acknowledgement and no retransmission, so a lost frame costs the SDU it
// belonged to and the channel carries on.
void process_stream_frame(tL2C_CCB *p_ccb, BT_HDR *p_buf) {
  tL2C_FCRB &f = p_ccb->fcrb;
  if (!check_rx_fcs(p_ccb, p_buf)) {
    GKI_freebuf(p_buf);
    return;
  }
  UINT16 ctrl = read16(p_buf->data + p_buf->offset);
  p_buf->offset = static_cast<UINT16>(p_buf->offset + L2CAP_FCR_OVERHEAD);
  p_buf->len = static_cast<UINT16>(p_buf->len - L2CAP_FCR_OVERHEAD);
  if (ctrl & L2CAP_FCR_S_FRAME_BIT) {
    L2CAP_TRACE_WARNING("Rx L2CAP PDU: CID: 0x%04x  BAD S-frame in streaming mode  ctrl_word: 0x%04x", p_ccb->local_cid,
                        ctrl);
    GKI_freebuf(p_buf);
    return;
  }
  UINT8 tx_seq = tx_seq_of(ctrl);
  L2CAP_TRACE_EVENT("L2CAP eRTM Rx I-frame: cid: 0x%04x  Len: %u  SAR: %-12s  TxSeq: %u  ReqSeq: %u  F: %u",
                    p_ccb->local_cid, p_buf->len, SAR_types[ctrl >> L2CAP_FCR_SAR_BITS_SHIFT], tx_seq, req_seq_of(ctrl),
                    (ctrl & L2CAP_FCR_F_BIT) ? 1 : 0);
  // If 5 was expected and 7 arrives, the half-built SDU is useless and is dropped, and 8 is
  // expected next. Remaining pieces of the broken SDU then fail the SAR check until a new one
  // starts.
  if (tx_seq != f.exp_tx_seq) {
    L2CAP_TRACE_WARNING("Rx L2CAP PDU: CID: 0x%04x  Lost frames Exp: %u  Got: %u  p_rx_sdu: 0x%08x", p_ccb->local_cid,
                        f.exp_tx_seq, tx_seq, static_cast<unsigned>(reinterpret_cast<uintptr_t>(f.p_rx_sdu)));
    discard_rx_sdu(p_ccb);
  }
  f.exp_tx_seq = seq_add(tx_seq, 1);
  if (!do_sar_reassembly(p_ccb, p_buf, ctrl) && p_ccb->in_use) discard_rx_sdu(p_ccb);
}

// The acknowledgement a frame carries. FALSE when the ReqSeq was bad (channel disconnected).
BOOLEAN process_reqseq(tL2C_CCB *p_ccb, UINT16 ctrl) {
  tL2C_FCRB &f = p_ccb->fcrb;
  // Such a frame only names the I-frame it wants again, so its ReqSeq must not release anything.
  // With the P bit set it acknowledges as well.
  bool srej_no_poll =
      (ctrl & L2CAP_FCR_S_FRAME_BIT) && sup_of(ctrl) == L2CAP_FCR_SUP_SREJ && !(ctrl & L2CAP_FCR_P_BIT);
  if (!srej_no_poll) {
    UINT8 req_seq = req_seq_of(ctrl);
    // The number of frames newly acknowledged. From 62 to 2 it is 4, across the wrap.
    UINT8 n = seq_diff(req_seq, f.last_rx_ack);
    // With last_rx_ack 10, three frames out and ReqSeq 8, n is 62, but the number lies only 2
    // behind. Within the window that is an old frame, so it counts as acknowledging nothing.
    if (n > f.unacked_q.count && seq_diff(f.last_rx_ack, req_seq) <= p_ccb->peer_cfg.fcr.tx_win_sz) {
      // Behind what was acknowledged already: a frame overtaken by a later one carries
      // nothing new, and is no reason to drop the channel.
      L2CAP_TRACE_DEBUG("L2CAP eRTM stale Req_Seq 0x%02x  last_rx_ack: 0x%02x", req_seq, f.last_rx_ack);
      n = 0;
      req_seq = f.last_rx_ack;
    }
    // Neither new nor old: the peer acknowledges frames that were not sent. With last_rx_ack 10,
    // three frames out, a window of 10 and ReqSeq 20, n is 10 and the distance back is 54, so the
    // channel is dropped.
    if (n > f.unacked_q.count) {
      L2CAP_TRACE_WARNING("L2CAP eRTM Frame BAD Req_Seq - ctrl_word: 0x%04x  req_seq 0x%02x  last_rx_ack: 0x%02x  QCount: %u",
                          ctrl, req_seq, f.last_rx_ack, f.unacked_q.count);
      l2cu_disconnect_chnl(p_ccb);
      return FALSE;
    }
    f.last_rx_ack = req_seq;
    if (n > 0) {
      // Progress by the peer restarts the count of tries, so max_transmit limits tries without
      // progress.
      f.num_tries = 0;
      UINT16 full_sdus = 0;
      for (UINT8 i = 0; i < n; ++i) {
        auto *p = static_cast<BT_HDR *>(GKI_dequeue(&f.unacked_q));
        UINT16 sar = p->layer_specific & L2CAP_FCR_SAR_BITS;
        // An SDU is counted when its last piece is acknowledged, so the application hears of whole
        // SDUs and not of segments.
        if (sar == L2CAP_FCR_UNSEG_SDU || sar == L2CAP_FCR_END_SDU) ++full_sdus;
        GKI_freebuf(p);
      }
      // Stopped here and started again below if frames are still out, so the time-out runs from
      // the latest acknowledgement.
      if (!f.wait_ack) stop_ertm_timer(p_ccb);
      if (full_sdus > 0 && p_ccb->p_rcb != nullptr && p_ccb->p_rcb->api.pL2CA_TxComplete_Cb != nullptr) {
        // 0xFFFF tells the application that nothing is left, neither unacknowledged nor waiting to
        // be sent.
        if (f.unacked_q.count == 0 && p_ccb->xmit_hold_q.count == 0) full_sdus = 0xFFFF;
        p_ccb->p_rcb->api.pL2CA_TxComplete_Cb(p_ccb->local_cid, full_sdus);
        // The callback may have released the channel. FALSE makes the caller stop, and it still
        // has to free the received frame.
        if (!p_ccb->in_use) return FALSE;
      }
    }
  }
  if (f.unacked_q.count > 0) l2c_fcr_start_timer(p_ccb);
  return TRUE;
}

// The S-frame answering a poll or carrying F: SREJ while one is outstanding, RNR while
// locally busy, else RR.
void send_final(tL2C_CCB *p_ccb) {
  tL2C_FCRB &f = p_ccb->fcrb;
  UINT8 fn = f.srej_sent ? L2CAP_FCR_SUP_SREJ : f.local_busy ? L2CAP_FCR_SUP_RNR : L2CAP_FCR_SUP_RR;
  l2c_fcr_send_S_frame(p_ccb, fn, L2CAP_FCR_F_BIT);
}

void process_s_frame(tL2C_CCB *p_ccb, BT_HDR *p_buf, UINT16 ctrl) {
  tL2C_FCRB &f = p_ccb->fcrb;
  if (p_buf->len != 0) L2CAP_TRACE_WARNING("Incorrect S-frame Length (%d)", p_buf->len);
  L2CAP_TRACE_DEBUG("process_s_frame ctrl_word 0x%04x fcrb_remote_busy:%d", ctrl, f.remote_busy);
  // The control field was passed by value, so the frame is no longer needed. The caller must not
  // free it again.
  GKI_freebuf(p_buf);
  if (ctrl & L2CAP_FCR_P_BIT) {
    // A polling peer may have missed our REJ, so a later gap may send one again. The F bit now
    // owed goes out with the first I-frame retransmitted below, or by send_final if none was sent.
    f.rej_sent = FALSE;
    f.f_bit_due = TRUE;
  }
  BOOLEAN all_ok = TRUE;
  switch (sup_of(ctrl)) {
    case L2CAP_FCR_SUP_RR: {
      bool was_busy = f.remote_busy;
      f.remote_busy = FALSE;
      // A plain RR only acknowledges. Frames are sent again when it answers our poll, which shows
      // what the peer lacks, or when the peer has just stopped being busy.
      if ((ctrl & L2CAP_FCR_F_BIT) || was_busy) all_ok = retransmit_i_frames(p_ccb, 0xFF);
      break;
    }
    case L2CAP_FCR_SUP_REJ:
      f.remote_busy = FALSE;
      all_ok = retransmit_i_frames(p_ccb, 0xFF);
      break;
    case L2CAP_FCR_SUP_RNR:
      // The flag makes l2c_fcr_is_flow_controlled hold back new frames. The timer stops so that
      // the peer's silence is not taken for loss.
      f.remote_busy = TRUE;
      stop_ertm_timer(p_ccb);
      break;
    case L2CAP_FCR_SUP_SREJ:
      f.remote_busy = FALSE;
      // Here ReqSeq is the number of the single missing frame, not an acknowledgement of all
      // before it.
      all_ok = retransmit_i_frames(p_ccb, req_seq_of(ctrl));
      break;
  }
  if (!all_ok) {
    L2CAP_TRACE_DEBUG("process_s_frame hit_max_retries");
    return;
  }
  if (f.f_bit_due) {
    send_final(p_ccb);
    f.f_bit_due = FALSE;
  }
}

// Consumes p_buf, whose offset is behind the control field. delay_ack is true for frames replayed
// from the hold queue, so that a whole batch gets one acknowledgement.
void process_i_frame(tL2C_CCB *p_ccb, BT_HDR *p_buf, UINT16 ctrl, bool delay_ack) {
  tL2C_FCRB &f = p_ccb->fcrb;
  if ((ctrl & L2CAP_FCR_F_BIT) && !retransmit_i_frames(p_ccb, 0xFF)) {
    GKI_freebuf(p_buf);
    return;
  }
  UINT8 tx_seq = tx_seq_of(ctrl);
  // While we are busy only the expected frame is taken. Instead of a REJ or SREJ, which would
  // bring more data, the peer is told again that we are busy.
  if (f.local_busy && tx_seq != f.exp_tx_seq) {
    L2CAP_TRACE_WARNING("Dropping bad I-Frame since we flowed off, tx_seq:%u", tx_seq);
    l2c_fcr_send_S_frame(p_ccb, L2CAP_FCR_SUP_RNR, 0);
    GKI_freebuf(p_buf);
    return;
  }
  UINT8 pool = p_ccb->ertm_info.user_rx_pool_id;
  // The frame is dropped before exp_tx_seq moves, so it remains unacknowledged and the peer sends
  // it again once the application has freed buffers.
  if (GKI_poolfreecount(pool) == 0) {
    L2CAP_TRACE_WARNING("L2CAP CID: 0x%04x  Dropping I-Frame seq: %u  User RX Pool: %u  (Size: %u)  has no free buffers!!",
                        p_ccb->local_cid, tx_seq, pool, GKI_poolcount(pool));
    GKI_freebuf(p_buf);
    return;
  }
  if (tx_seq == f.exp_tx_seq) {
    f.rej_sent = f.srej_sent = FALSE;
    // Advanced before the reassembly because delivery runs the application, and anything it sends
    // from there should already acknowledge this frame.
    f.exp_tx_seq = seq_add(f.exp_tx_seq, 1);
    if (!do_sar_reassembly(p_ccb, p_buf, ctrl)) {
      if (!p_ccb->in_use) return;
      L2CAP_TRACE_WARNING("process_i_frame() CID: 0x%04x  reassembly failed", p_ccb->local_cid);
      l2cu_disconnect_chnl(p_ccb);
      return;
    }
    // Delivery may have closed or reconfigured the channel; then no acknowledgement is due from
    // here.
    if (!is_open(p_ccb)) return;
    UINT8 unacked = seq_diff(f.exp_tx_seq, f.last_ack_tx);
    // Zero means that a frame sent during the delivery has already carried the acknowledgement.
    if (unacked == 0) return;
    // With max_held_acks 3, the first two frames only start the timer and the third is
    // acknowledged at once.
    bool delayed = delay_ack || (unacked < f.max_held_acks && !f.local_busy);
    if (delayed) {
      // A running timer is not started again, so the oldest unacknowledged frame sets the limit of
      // the wait.
      if (!f.ack_timer.in_use) btu_start_quick_timer(&f.ack_timer, BTU_TMR_L2CAP_FCR, L2CAP_FCR_ACK_TICKS);
    } else if ((p_ccb->xmit_hold_q.count > 0 || f.resend_q.count > 0) && !l2c_fcr_is_flow_controlled(p_ccb) &&
               !f.wait_ack) {
      // the next I-frame carries the acknowledgement
    } else if (f.srej_hold_q.count == 0) {
      l2c_fcr_send_S_frame(p_ccb, f.local_busy ? L2CAP_FCR_SUP_RNR : L2CAP_FCR_SUP_RR, 0);
    }
    return;
  }
  // The distance ahead of the expected number. With 5 expected, 7 gives 2, while an old 4 gives
  // 63, beyond the window, and is dropped as a duplicate.
  UINT8 lost = seq_diff(tx_seq, f.exp_tx_seq);
  if (lost >= p_ccb->local_cfg.fcr.tx_win_sz) {
    L2CAP_TRACE_WARNING("process_i_frame() Dropping Duplicate Frame tx_seq:%u  ExpectedTxSeq %u", tx_seq, f.exp_tx_seq);
    GKI_freebuf(p_buf);
    return;
  }
  L2CAP_TRACE_WARNING("process_i_frame() CID: 0x%04x  Lost: %u  tx_seq:%u  ExpTxSeq %u  Rej: %u  SRej: %u",
                      p_ccb->local_cid, lost, tx_seq, f.exp_tx_seq, f.rej_sent, f.srej_sent);
  // Stores TxSeq in layer_specific, which is how the next frame's check finds the last number
  // held.
  auto hold = [&](BT_HDR *b) {
    b->layer_specific = tx_seq;
    GKI_enqueue(&f.srej_hold_q, b);
  };
  // Behind the missing frame only an unbroken run is kept. With 5 missing and 6 and 7 held, 8 is
  // added, while 9 is dropped and a REJ is noted for later.
  if (f.srej_sent) {
    auto *last = static_cast<BT_HDR *>(f.srej_hold_q.p_last);
    UINT8 next_srej = last != nullptr ? seq_add(static_cast<UINT8>(last->layer_specific), 1) : f.exp_tx_seq;
    if (tx_seq == next_srej && f.srej_hold_q.count < p_ccb->local_cfg.fcr.tx_win_sz) {
      L2CAP_TRACE_DEBUG("process_i_frame() Lost: %u  tx_seq:%u  ExpTxSeq %u  Rej: %u  SRej1", lost, tx_seq, f.exp_tx_seq,
                        f.rej_sent);
      BT_HDR *keep = p_buf;
      // Moving the payload to the channel's receive pool gives the ACL buffer back while the gap
      // is open. If the copy fails, the original is held instead.
      if (p_ccb->ertm_info.fcr_rx_pool_id != HCI_ACL_POOL_ID) {
        // Copy with the control field that sits in front of the payload.
        p_buf->offset = static_cast<UINT16>(p_buf->offset - L2CAP_FCR_OVERHEAD);
        p_buf->len = static_cast<UINT16>(p_buf->len + L2CAP_FCR_OVERHEAD);
        BT_HDR *c = l2c_fcr_clone_buf(p_buf, L2CAP_FCR_COPY_OFFSET, p_buf->len, p_ccb->ertm_info.fcr_rx_pool_id);
        p_buf->offset = static_cast<UINT16>(p_buf->offset + L2CAP_FCR_OVERHEAD);
        p_buf->len = static_cast<UINT16>(p_buf->len - L2CAP_FCR_OVERHEAD);
        if (c != nullptr) {
          c->offset = static_cast<UINT16>(c->offset + L2CAP_FCR_OVERHEAD);
          c->len = static_cast<UINT16>(c->len - L2CAP_FCR_OVERHEAD);
          GKI_freebuf(p_buf);
          keep = c;
        }
      }
      hold(keep);
    } else {
      L2CAP_TRACE_WARNING("process_i_frame() CID: 0x%04x  frame dropped in Srej Sent next_srej:%u  hold_q.count:%u  win_sz:%u",
                          p_ccb->local_cid, next_srej, f.srej_hold_q.count, p_ccb->local_cfg.fcr.tx_win_sz);
      f.rej_due_after_srej = TRUE;
      GKI_freebuf(p_buf);
    }
    return;
  }
  // The REJ already asks for everything from exp_tx_seq on, so this frame will come again and
  // needs no further request.
  if (f.rej_sent) {
    L2CAP_TRACE_WARNING("process_i_frame() CID: 0x%04x  Lost: %u  tx_seq:%u  ExpTxSeq %u  Rej: 1  SRej: %u",
                        p_ccb->local_cid, lost, tx_seq, f.exp_tx_seq, f.srej_sent);
    GKI_freebuf(p_buf);
    return;
  }
  L2CAP_TRACE_DEBUG("process_i_frame() CID: 0x%04x  tx_seq:%u  ExpTxSeq %u  Rej: %u", p_ccb->local_cid, tx_seq,
                    f.exp_tx_seq, f.rej_sent);
  // With 5 expected, a 7 leaves two gaps and a REJ asks for all from 5. A 6 leaves one, so 6 is
  // held and an SREJ asks for 5 alone. The flag is set before the send so that only one request
  // goes out.
  if (lost > 1) {
    GKI_freebuf(p_buf);
    f.rej_sent = TRUE;
    l2c_fcr_send_S_frame(p_ccb, L2CAP_FCR_SUP_REJ, 0);
  } else {
    if (f.srej_hold_q.count != 0)
      L2CAP_TRACE_ERROR("process_i_frame() CID: 0x%04x  sending SREJ tx_seq:%d hold_q.count:%u", p_ccb->local_cid, tx_seq,
                        f.srej_hold_q.count);
    hold(p_buf);
    f.srej_sent = TRUE;
    l2c_fcr_send_S_frame(p_ccb, L2CAP_FCR_SUP_SREJ, 0);
  }
  btu_stop_quick_timer(&f.ack_timer);
}

BOOLEAN retransmit_i_frames(tL2C_CCB *p_ccb, UINT8 tx_seq) {
  tL2C_FCRB &f = p_ccb->fcrb;
  UINT8 max_tx = p_ccb->peer_cfg.fcr.max_transmit;
  // A max_transmit of 0 means no limit. Once the limit is reached with frames still out, the peer
  // is taken as unable to receive.
  if (f.unacked_q.count > 0 && max_tx != 0 && f.num_tries >= max_tx) {
    L2CAP_TRACE_EVENT("Max Tries Exceeded:  (last_acq: %d  CID: 0x%04x  num_tries: %u (max: %u) ack_q_count: %u",
                      f.last_rx_ack, p_ccb->local_cid, f.num_tries, max_tx, f.unacked_q.count);
    l2cu_disconnect_chnl(p_ccb);
    return FALSE;
  }
  UINT8 pool = p_ccb->ertm_info.fcr_tx_pool_id;
  if (tx_seq == 0xFF) {
    if (p_ccb->p_lcb != nullptr) {
      // Copies of this channel's frames still waiting in the link's queue would go out twice, so
      // they are removed. The next pointer is read first because unlinking and freeing p
      // invalidates it.
      for (auto *p = static_cast<BT_HDR *>(GKI_getfirst(&p_ccb->p_lcb->link_tx_q)); p != nullptr;) {
        auto *next = static_cast<BT_HDR *>(GKI_getnext(p));
        if (p->layer_specific == 0 && p->event == p_ccb->local_cid) {
          GKI_remove_from_queue(&p_ccb->p_lcb->link_tx_q, p);
          GKI_freebuf(p);
        }
        p = next;
      }
    }
    // The queue is rebuilt from the unacknowledged frames, so it stays in sequence order and holds
    // no frame twice.
    free_q(&f.resend_q);
    for (auto *p = static_cast<BT_HDR *>(GKI_getfirst(&f.unacked_q)); p != nullptr;
         p = static_cast<BT_HDR *>(GKI_getnext(p))) {
      BT_HDR *c = l2c_fcr_clone_buf(p, p->offset, p->len, pool);
      // The originals must stay queued until they are acknowledged, so copies are sent. When
      // buffers run out, the remaining frames wait for the next round.
      if (c == nullptr) break;
      c->layer_specific = p->layer_specific;
      GKI_enqueue(&f.resend_q, c);
    }
  } else {
    BT_HDR *found = nullptr;
    for (auto *p = static_cast<BT_HDR *>(GKI_getfirst(&f.unacked_q)); p != nullptr;
         p = static_cast<BT_HDR *>(GKI_getnext(p))) {
      UINT8 s = tx_seq_of(copy_ctrl(p));
      L2CAP_TRACE_DEBUG("retransmit_i_frames()   cur seq: %u  looking for: %u", s, tx_seq);
      if (s == tx_seq) {
        found = p;
        break;
      }
    }
    if (found == nullptr) {
      L2CAP_TRACE_ERROR("retransmit_i_frames() UNKNOWN seq: %u  q_count: %u", tx_seq, f.unacked_q.count);
      // The peer asks for a frame that is no longer held. There is nothing to send, but the
      // channel stays up.
      return TRUE;
    }
    if (BT_HDR *c = l2c_fcr_clone_buf(found, found->offset, found->len, pool)) {
      c->layer_specific = found->layer_specific;
      GKI_enqueue(&f.resend_q, c);
    }
  }
  // l2c_fcr_get_next_xmit_sdu_seg takes from resend_q first, so this sends the copies ahead of new
  // data. The channel is checked again afterwards because sending can have side effects on it.
  if (p_ccb->p_lcb != nullptr) l2c_link_check_send_pkts(p_ccb->p_lcb, nullptr, nullptr);
  if (!p_ccb->in_use) return FALSE;
  if (f.unacked_q.count > 0) {
    // Counted once per round, however many frames it sent. process_reqseq sets it back when the
    // peer acknowledges something.
    ++f.num_tries;
    l2c_fcr_start_timer(p_ccb);
  }
  return TRUE;
}

}  // namespace

// The result can be passed back as icrc to go on with a following block. From 0, the single byte
// 0x01 gives crctab[1], which is 0xC0C1.
UINT16 l2c_fcr_updcrc(UINT16 icrc, const UINT8 *icp, UINT16 icnt) {
  UINT16 crc = icrc;
  for (UINT16 i = 0; i < icnt; ++i) crc = static_cast<UINT16>((crc >> 8) ^ crctab[(crc ^ icp[i]) & 0xFF]);
  return crc;
}

// On transmit the offset is already at the basic header, so header, control field and payload are
// covered. len must not yet include the FCS.
UINT16 l2c_fcr_tx_get_fcs(BT_HDR *p_buf) { return l2c_fcr_updcrc(0, p_buf->data + p_buf->offset, p_buf->len); }

UINT16 l2c_fcr_rx_get_fcs(BT_HDR *p_buf) {
  // The basic header in front of the control field is covered too.
  return l2c_fcr_updcrc(0, p_buf->data + p_buf->offset - L2CAP_PKT_OVERHEAD,
                        static_cast<UINT16>(p_buf->len + L2CAP_PKT_OVERHEAD));
}

// Copies payload only and leaves p_buf with the caller. event and layer_specific start at 0, so a
// caller that needs the SAR bits has to copy layer_specific itself. Returns null when the copy
// cannot be made.
BT_HDR *l2c_fcr_clone_buf(BT_HDR *p_buf, UINT16 new_offset, UINT16 no_of_bytes, UINT8 pool) {
  // Copies are optional, while the ACL pool also serves other traffic. Above 90 percent use the
  // copy is refused, so the last buffers remain for the rest.
  if (pool == HCI_ACL_POOL_ID && GKI_poolutilization(pool) > L2CAP_FCR_POOL_FULL_PCT) {
    L2CAP_TRACE_ERROR("L2CAP - failed to clone buffer on HCI_ACL_POOL_ID Utilization: %u", GKI_poolutilization(pool));
    return nullptr;
  }
  UINT16 size = GKI_get_pool_bufsize(pool);
  // Space for the FCS is demanded even if the copy has none yet, as prepare_I_frame appends it
  // later. The sum is taken in 32 bits so that it cannot wrap.
  if (static_cast<UINT32>(new_offset) + no_of_bytes + BT_HDR_SIZE + L2CAP_FCS_LEN > size) {
    L2CAP_TRACE_ERROR("##### l2c_fcr_clone_buf (NumBytes %d) -> Exceeds poolsize %d [bytes %d + BT_HDR %d + offset %d]",
                      static_cast<int>(new_offset + no_of_bytes + BT_HDR_SIZE), size, no_of_bytes,
                      static_cast<int>(BT_HDR_SIZE), new_offset);
    return nullptr;
  }
  auto *c = static_cast<BT_HDR *>(GKI_getpoolbuf(pool));
  if (c == nullptr) {
    L2CAP_TRACE_ERROR("L2CAP - failed to clone buffer, Pool: %u  Count: %u", pool, GKI_poolfreecount(pool));
    return nullptr;
  }
  c->offset = new_offset;
  c->len = no_of_bytes;
  c->event = 0;
  c->layer_specific = 0;
  std::memcpy(c->data + new_offset, p_buf->data + p_buf->offset, no_of_bytes);
  return c;
}

void l2c_fcr_start_timer(tL2C_CCB *p_ccb) {
  tL2C_FCRB &f = p_ccb->fcrb;
  // Callers may ask at any time: a running timer keeps its original expiry. The monitor time-out
  // applies while a poll is unanswered, the retransmission time-out otherwise.
  if (f.ertm_timer.in_use) return;
  UINT16 ms = f.wait_ack ? p_ccb->local_cfg.fcr.mon_tout : p_ccb->local_cfg.fcr.rtrans_tout;
  // A time-out never agreed (0) would fire on the next tick, over and over.
  if (ms == 0) ms = f.wait_ack ? L2CAP_FCR_DEFAULT_MON_TOUT : L2CAP_FCR_DEFAULT_RTRANS_TOUT;
  // 2000 ms gives 20 ticks and 12000 ms gives 120. Anything under 100 ms would round to 0 and is
  // raised to 1.
  UINT32 ticks = std::max<UINT32>(1, ms / 100u);
  btu_start_quick_timer(&f.ertm_timer, BTU_TMR_L2CAP_CHNL, ticks);
}

void l2c_fcr_stop_timer(tL2C_CCB *p_ccb) { stop_ertm_timer(p_ccb); }

void l2c_fcr_cleanup(tL2C_CCB *p_ccb) {
  tL2C_FCRB &f = p_ccb->fcrb;
  stop_ertm_timer(p_ccb);
  btu_stop_quick_timer(&f.ack_timer);
  discard_rx_sdu(p_ccb);
  free_q(&f.unacked_q);
  free_q(&f.srej_hold_q);
  free_q(&f.resend_q);
  // The queues are emptied first, because clearing the block would lose their buffers. The two
  // timer entries are put back afterwards, so that the fields the timer code keeps in them
  // survive.
  tGKI_TIMER_ENTRY ack = f.ack_timer, ertm = f.ertm_timer;
  std::memset(&f, 0, sizeof(f));
  f.ack_timer = ack;
  f.ertm_timer = ertm;
}

BOOLEAN l2c_fcr_is_flow_controlled(tL2C_CCB *p_ccb) {
  // Basic and streaming mode have no acknowledgements, so there is no window that could fill.
  if (p_ccb->peer_cfg.fcr.mode != L2CAP_FCR_ERTM_MODE) return FALSE;
  // With a window of 10, sending stops at ten unacknowledged frames and goes on once
  // process_reqseq removes some.
  return p_ccb->fcrb.remote_busy || p_ccb->fcrb.unacked_q.count >= p_ccb->peer_cfg.fcr.tx_win_sz;
}

void l2c_fcr_send_S_frame(tL2C_CCB *p_ccb, UINT8 function_code, UINT16 pf_bit) {
  if (!is_open(p_ccb)) return;
  tL2C_FCRB &f = p_ccb->fcrb;
  function_code &= 0x03;
  if (pf_bit & L2CAP_FCR_P_BIT) {
    // Set before the restart, so that the monitor time-out is chosen. It also precedes the buffer
    // request: if no buffer is free, the timer still expires and the poll is tried again.
    f.wait_ack = TRUE;
    restart_ertm_timer(p_ccb);
  }
  auto *p_buf = static_cast<BT_HDR *>(GKI_getpoolbuf(L2CAP_FCR_SFRAME_POOL_ID));
  if (p_buf == nullptr) {
    L2CAP_TRACE_ERROR("l2c_fcr_send_S_frame(No Resources) cid 0x%04x, Type: 0x%4x", p_ccb->local_cid, function_code);
    return;
  }
  // An RR that answers a poll with frame 5 expected gives 0x0500 + 0x0080 + 0x0001 = 0x0581.
  UINT16 ctrl = static_cast<UINT16>((f.exp_tx_seq << L2CAP_FCR_REQ_SEQ_BITS_SHIFT) | (function_code << L2CAP_FCR_SUP_SHIFT) |
                                    L2CAP_FCR_S_FRAME_BIT | (pf_bit & (L2CAP_FCR_P_BIT | L2CAP_FCR_F_BIT)));
  p_buf->offset = L2CAP_FCR_COPY_OFFSET;
  p_buf->event = 0;
  UINT8 *p = p_buf->data + p_buf->offset;
  bool fcs = with_fcs(p_ccb);
  // The length field leaves out the basic header: 2 bytes of control, and 2 more with the FCS. The
  // FCS is taken over the first 6 bytes, so len is set to 6 before and to 8 after.
  write16(p, fcs ? 4 : 2);
  write16(p + 2, p_ccb->remote_cid);
  write16(p + 4, ctrl);
  p_buf->len = 6;
  if (fcs) {
    write16(p + 6, l2c_fcr_tx_get_fcs(p_buf));
    p_buf->len = 8;
  }
  p_buf->layer_specific = L2CAP_NON_FLUSHABLE_PKT;
  l2cu_set_acl_hci_header(p_buf, p_ccb);
  if (function_code == L2CAP_FCR_SUP_REJ || function_code == L2CAP_FCR_SUP_SREJ) {
    L2CAP_TRACE_WARNING("L2CAP eRTM Tx S-frame  CID: 0x%04x  ctrlword: 0x%04x  Type: %s  ReqSeq: %u  P: %u  F: %u",
                        p_ccb->local_cid, ctrl, SUP_types[function_code], req_seq_of(ctrl),
                        (ctrl & L2CAP_FCR_P_BIT) ? 1 : 0, (ctrl & L2CAP_FCR_F_BIT) ? 1 : 0);
    L2CAP_TRACE_WARNING("                  Buf Len: %u", p_buf->len);
  } else {
    L2CAP_TRACE_EVENT("L2CAP eRTM Tx S-frame  CID: 0x%04x  ctrlword: 0x%04x  Type: %s  ReqSeq: %u  P: %u  F: %u",
                      p_ccb->local_cid, ctrl, SUP_types[function_code], req_seq_of(ctrl),
                      (ctrl & L2CAP_FCR_P_BIT) ? 1 : 0, (ctrl & L2CAP_FCR_F_BIT) ? 1 : 0);
    L2CAP_TRACE_EVENT("                  Buf Len: %u", p_buf->len);
  }
  f.last_ack_tx = f.exp_tx_seq;
  btu_stop_quick_timer(&f.ack_timer);
  l2c_link_check_send_pkts(p_ccb->p_lcb, nullptr, p_buf);
}

// Entry for each received frame of an ERTM or streaming channel; it consumes p_buf. The offset
// must be at the control field with the basic header still in front, because the FCS covers both.
void l2c_fcr_proc_pdu(tL2C_CCB *p_ccb, BT_HDR *p_buf) {
  tL2C_FCRB &f = p_ccb->fcrb;
  UINT16 min_len = with_fcs(p_ccb) ? L2CAP_FCR_OVERHEAD + L2CAP_FCS_LEN : L2CAP_FCR_OVERHEAD;
  if (p_buf->len < min_len) {
    L2CAP_TRACE_WARNING("Rx L2CAP PDU: CID: 0x%04x  Len too short: %u", p_ccb->local_cid, p_buf->len);
    GKI_freebuf(p_buf);
    return;
  }
  // Streaming frames branch off before the poll and acknowledgement handling, none of which
  // applies to them.
  if (p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_STREAM_MODE) {
    process_stream_frame(p_ccb, p_buf);
    return;
  }
  UINT16 ctrl = read16(p_buf->data + p_buf->offset);
  if (ctrl & L2CAP_FCR_S_FRAME_BIT) {
    UINT8 s = sup_of(ctrl);
    const char *fmt = "L2CAP eRTM Rx S-frame: cid: 0x%04x  Len: %u  Type: %s  ReqSeq: %u  P: %u  F: %u";
    if (s == L2CAP_FCR_SUP_REJ || s == L2CAP_FCR_SUP_SREJ)
      L2CAP_TRACE_WARNING(fmt, p_ccb->local_cid, p_buf->len, SUP_types[s], req_seq_of(ctrl),
                          (ctrl & L2CAP_FCR_P_BIT) ? 1 : 0, (ctrl & L2CAP_FCR_F_BIT) ? 1 : 0);
    else
      L2CAP_TRACE_EVENT(fmt, p_ccb->local_cid, p_buf->len, SUP_types[s], req_seq_of(ctrl),
                        (ctrl & L2CAP_FCR_P_BIT) ? 1 : 0, (ctrl & L2CAP_FCR_F_BIT) ? 1 : 0);
  } else {
    L2CAP_TRACE_EVENT("L2CAP eRTM Rx I-frame: cid: 0x%04x  Len: %u  SAR: %-12s  TxSeq: %u  ReqSeq: %u  F: %u",
                      p_ccb->local_cid, p_buf->len, SAR_types[ctrl >> L2CAP_FCR_SAR_BITS_SHIFT], tx_seq_of(ctrl),
                      req_seq_of(ctrl), (ctrl & L2CAP_FCR_F_BIT) ? 1 : 0);
  }
  L2CAP_TRACE_EVENT("      eRTM Rx Nxt_tx_seq %u, Lst_rx_ack %u, Nxt_seq_exp %u, Lst_ack_snt %u, wt_q.cnt %u, tries %u",
                    f.next_tx_seq, f.last_rx_ack, f.exp_tx_seq, f.last_ack_tx, f.unacked_q.count, f.num_tries);
  // A damaged frame is dropped without a reply, as none of its fields can be relied on. The gap it
  // leaves, or the sender's time-out, brings it back.
  if (!check_rx_fcs(p_ccb, p_buf)) {
    GKI_freebuf(p_buf);
    return;
  }
  p_buf->offset = static_cast<UINT16>(p_buf->offset + L2CAP_FCR_OVERHEAD);
  p_buf->len = static_cast<UINT16>(p_buf->len - L2CAP_FCR_OVERHEAD);
  bool s_frame = ctrl & L2CAP_FCR_S_FRAME_BIT;

  if (!f.wait_ack) {
    // An F bit that answers no poll of ours is ignored. Left in place, it would trigger a
    // retransmission of all outstanding frames.
    ctrl &= static_cast<UINT16>(~L2CAP_FCR_F_BIT);
  } else if (ctrl & L2CAP_FCR_F_BIT) {
    // The answer to our poll arrived, so normal sending resumes. F stays set in ctrl, and that
    // makes the frame handlers send again what the peer has not acknowledged.
    f.wait_ack = FALSE;
    if (f.unacked_q.count == 0) f.num_tries = 0;
    stop_ertm_timer(p_ccb);
    if (s_frame) ctrl &= static_cast<UINT16>(~L2CAP_FCR_P_BIT);
  } else {
    // Only a frame with F ends the wait; a poll meanwhile is answered.
    if (s_frame && (ctrl & L2CAP_FCR_P_BIT)) {
      send_final(p_ccb);
      btu_start_quick_timer(&f.ertm_timer, BTU_TMR_L2CAP_CHNL, L2CAP_FCR_FINAL_WAIT_TICKS);
    }
    GKI_freebuf(p_buf);
    return;
  }

  // The acknowledgement is handled first, so that frames the peer has just confirmed are not sent
  // again. On FALSE the channel may be gone and only p_buf is left to free.
  if (!process_reqseq(p_ccb, ctrl)) {
    GKI_freebuf(p_buf);
    return;
  }
  if (s_frame) process_s_frame(p_ccb, p_buf, ctrl);
  else process_i_frame(p_ccb, p_buf, ctrl, false);

  // The missing frame has arrived, so the frames held behind it can now be taken in order.
  if (is_open(p_ccb) && !f.local_busy && !f.srej_sent && f.srej_hold_q.count > 0) {
    // The queue is moved to a local one and the member starts empty, because process_i_frame may
    // hold frames again and would otherwise extend the queue being emptied.
    tGKI_QUEUE held = f.srej_hold_q;
    GKI_init_q(&f.srej_hold_q);
    while (auto *p = static_cast<BT_HDR *>(GKI_dequeue(&held))) {
      // If a delivered frame closes the channel, the remaining ones belong to nobody and are freed
      // here.
      if (!is_open(p_ccb)) {
        GKI_freebuf(p);
        continue;
      }
      // The F bit of a held frame was acted on when it arrived.
      UINT16 c = static_cast<UINT16>(read16(p->data + p->offset - L2CAP_FCR_OVERHEAD) & ~L2CAP_FCR_F_BIT);
      L2CAP_TRACE_DEBUG("l2c_fcr_proc_pdu() CID: 0x%04x  Process Buffer from SREJ_Hold_Q   TxSeq: %u  Expected_Seq: %u",
                        p_ccb->local_cid, p->layer_specific, f.exp_tx_seq);
      process_i_frame(p_ccb, p, c, true);
      if (is_open(p_ccb) && f.rej_due_after_srej) {
        f.rej_due_after_srej = FALSE;
        f.rej_sent = TRUE;
        l2c_fcr_send_S_frame(p_ccb, L2CAP_FCR_SUP_REJ, 0);
      }
    }
    if (is_open(p_ccb)) {
      // One RR acknowledges the whole batch, unless a frame sent meanwhile has already done so.
      if (!f.local_busy && !f.rej_sent && !f.srej_sent && f.exp_tx_seq != f.last_ack_tx)
        l2c_fcr_send_S_frame(p_ccb, L2CAP_FCR_SUP_RR, 0);
      else
        L2CAP_TRACE_DEBUG("l2c_fcr_proc_pdu() not sending RR CID: 0x%04x  local_busy:%d rej_sent:%d srej_sent:%d Expected_Seq:%u Last_Ack:%u",
                          p_ccb->local_cid, f.local_busy, f.rej_sent, f.srej_sent, f.exp_tx_seq, f.last_ack_tx);
    }
  }
  // An acknowledgement may have opened the window, or the end of a poll may have lifted the stop
  // on sending.
  kick_sender(p_ccb);
}

void l2c_fcr_proc_tout(tL2C_CCB *p_ccb) {
  tL2C_FCRB &f = p_ccb->fcrb;
  UINT8 max_tx = p_ccb->peer_cfg.fcr.max_transmit;
  L2CAP_TRACE_DEBUG("l2c_fcr_proc_tout:  CID: 0x%04x  num_tries: %u (max: %u)  wait_ack: %u  ack_q_count: %u",
                    p_ccb->local_cid, f.num_tries, max_tx, f.wait_ack, f.unacked_q.count);
  // Starting from 0 with a limit of 3, three expiries in a row poll and the fourth disconnects. A
  // limit of 0 polls without end.
  if (max_tx != 0 && ++f.num_tries > max_tx) {
    l2cu_disconnect_chnl(p_ccb);
    return;
  }
  // A time-out asks before it resends: the poll makes the peer state what it has received, and the
  // frame with F that answers it starts the retransmission.
  if (!f.rej_sent && !f.srej_sent)
    l2c_fcr_send_S_frame(p_ccb, f.local_busy ? L2CAP_FCR_SUP_RNR : L2CAP_FCR_SUP_RR, L2CAP_FCR_P_BIT);
}

void l2c_fcr_proc_ack_tout(tL2C_CCB *p_ccb) {
  tL2C_FCRB &f = p_ccb->fcrb;
  L2CAP_TRACE_DEBUG("l2c_fcr_proc_ack_tout:  CID: 0x%04x State: %u  Wack:%u  Rq:%d  Acked:%d", p_ccb->local_cid,
                    p_ccb->chan_state, f.wait_ack, f.exp_tx_seq, f.last_ack_tx);
  // The delayed acknowledgement is sent only if none has gone out since. During a poll it is left
  // out, as the answer to the poll comes first.
  if (p_ccb->chan_state == CST_OPEN && !f.wait_ack && f.last_ack_tx != f.exp_tx_seq)
    l2c_fcr_send_S_frame(p_ccb, f.local_busy ? L2CAP_FCR_SUP_RNR : L2CAP_FCR_SUP_RR, 0);
}

// Gives the link the next frame ready to send, or null. Retransmissions go first, as the peer
// needs them before it can accept anything newer.
BT_HDR *l2c_fcr_get_next_xmit_sdu_seg(tL2C_CCB *p_ccb, UINT16 max_packet_length) {
  tL2C_FCRB &f = p_ccb->fcrb;
  if (auto *p = static_cast<BT_HDR *>(GKI_dequeue(&f.resend_q))) {
    p->event = p_ccb->local_cid;
    prepare_I_frame(p_ccb, p, true);
    return p;
  }
  UINT16 max_pdu = p_ccb->tx_mps;
  // Keeps 12 bytes for headers when the caller's limit is tighter than the peer's. With tx_mps
  // 1000, a limit of 672 allows 660 bytes of payload, and from 1012 up tx_mps itself applies.
  if (max_packet_length > 12 && max_packet_length <= p_ccb->tx_mps + 11) max_pdu = static_cast<UINT16>(max_packet_length - 12);
  auto *p_sdu = static_cast<BT_HDR *>(GKI_getfirst(&p_ccb->xmit_hold_q));
  if (p_sdu == nullptr) return nullptr;
  BT_HDR *p_xmit;
  UINT16 sar;
  bool first = false;
  // Read before the SDU is cut, because the start frame must announce the full length.
  UINT16 sdu_len = p_sdu->len;
  // With max_pdu 1000, an SDU of 2500 bytes leaves in three calls: start with 1000, continuation
  // with 1000, end with 500. It stays at the head of the queue until the last piece takes its
  // buffer.
  if (p_sdu->len > max_pdu && max_pdu > 0) {
    first = p_sdu->event == 0;
    p_xmit = l2c_fcr_clone_buf(p_sdu, L2CAP_FCR_SEG_OFFSET, max_pdu, p_ccb->ertm_info.fcr_tx_pool_id);
    if (p_xmit == nullptr) {
      L2CAP_TRACE_ERROR("L2CAP - cannot get buffer, for segmentation, pool: %u", p_ccb->ertm_info.fcr_tx_pool_id);
      return nullptr;
    }
    p_sdu->offset = static_cast<UINT16>(p_sdu->offset + max_pdu);
    p_sdu->len = static_cast<UINT16>(p_sdu->len - max_pdu);
    p_xmit->layer_specific = p_sdu->layer_specific;
    // The copy begins at offset 15 and is moved back for the headers: 8 bytes for a start frame,
    // which has the SDU length too, giving offset 7, and 6 bytes for a continuation, giving 9.
    UINT16 room = L2CAP_PKT_OVERHEAD + L2CAP_FCR_OVERHEAD + (first ? L2CAP_SDU_LEN_OVERHEAD : 0);
    p_xmit->offset = static_cast<UINT16>(p_xmit->offset - room);
    p_xmit->len = static_cast<UINT16>(p_xmit->len + room);
    // A nonzero event marks the SDU as begun, so later calls make continuation and end frames of
    // it.
    p_sdu->event = p_ccb->local_cid;
    p_xmit->event = p_ccb->local_cid;
    sar = first ? L2CAP_FCR_START_SDU : L2CAP_FCR_CONT_SDU;
  } else {
    // The last or only piece goes out in the SDU's own buffer, so the writer must have left room
    // in front for the headers and behind for the FCS.
    p_xmit = static_cast<BT_HDR *>(GKI_dequeue(&p_ccb->xmit_hold_q));
    p_xmit->offset = static_cast<UINT16>(p_xmit->offset - (L2CAP_PKT_OVERHEAD + L2CAP_FCR_OVERHEAD));
    p_xmit->len = static_cast<UINT16>(p_xmit->len + L2CAP_PKT_OVERHEAD + L2CAP_FCR_OVERHEAD);
    sar = p_xmit->event != 0 ? L2CAP_FCR_END_SDU : L2CAP_FCR_UNSEG_SDU;
    p_xmit->event = p_ccb->local_cid;
  }
  UINT8 *p = p_xmit->data + p_xmit->offset;
  // For 500 bytes of payload the field holds 504: 2 of control and 2 of FCS are counted, the basic
  // header is not.
  UINT16 l2_len = static_cast<UINT16>(p_xmit->len - L2CAP_PKT_OVERHEAD + (with_fcs(p_ccb) ? L2CAP_FCS_LEN : 0));
  write16(p, l2_len);
  write16(p + 2, p_ccb->remote_cid);
  if (first) write16(p + 6, sdu_len);
  // SAR is kept outside the frame as well. prepare_I_frame builds the control field from it, and
  // process_reqseq uses it to recognise the end of an SDU.
  p_xmit->layer_specific = static_cast<UINT16>((p_xmit->layer_specific & ~L2CAP_FCR_SAR_BITS) | sar);
  prepare_I_frame(p_ccb, p_xmit, false);

  if (p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE) {
    // The copy is stored without the FCS, because a retransmission changes ReqSeq and has to
    // compute it anew.
    UINT16 keep = static_cast<UINT16>(p_xmit->len - (with_fcs(p_ccb) ? L2CAP_FCS_LEN : 0));
    BT_HDR *c = l2c_fcr_clone_buf(p_xmit, L2CAP_FCR_COPY_OFFSET, keep, p_ccb->ertm_info.fcr_tx_pool_id);
    if (c == nullptr) {
      L2CAP_TRACE_ERROR("L2CAP - no buffer for xmit cloning, CID: 0x%04x  Pool: %u  Count: %u", p_ccb->local_cid,
                        p_ccb->ertm_info.fcr_tx_pool_id, GKI_poolfreecount(p_ccb->ertm_info.fcr_tx_pool_id));
      // Sent later by retransmission.
      p_xmit->len = keep;
      // The sequence number is already used, so the frame cannot be put back or dropped without
      // leaving a gap. It takes the place of its own copy among the unacknowledged frames, and
      // nothing is sent now.
      GKI_enqueue(&f.unacked_q, p_xmit);
      return nullptr;
    }
    c->layer_specific = p_xmit->layer_specific;
    GKI_enqueue(&f.unacked_q, c);
  }
  return p_xmit;
}

// ---- Channel mode negotiation -----------------------------------------------------------------

UINT8 l2c_fcr_chk_chan_modes(tL2C_CCB *p_ccb) {
  // Narrows allowed_modes for good, so it belongs after the peer's features are known; with no
  // link they count as none. Basic mode is not removed here, so 0 can result only if the
  // application did not allow it.
  tL2C_LCB *p_lcb = p_ccb->p_lcb;
  UINT32 ext = p_lcb != nullptr ? p_lcb->peer_ext_features : 0;
  if (!(ext & L2CAP_EXTFEA_ENH_RETRANS)) p_ccb->ertm_info.allowed_modes &= static_cast<UINT8>(~L2CAP_FCR_CHAN_OPT_ERTM);
  if (!(ext & L2CAP_EXTFEA_STREAM_MODE)) p_ccb->ertm_info.allowed_modes &= static_cast<UINT8>(~L2CAP_FCR_CHAN_OPT_STREAM);
  if (p_ccb->ertm_info.allowed_modes == 0) L2CAP_TRACE_WARNING("L2CAP - Peer does not support our desired channel types");
  return p_ccb->ertm_info.allowed_modes;
}

BOOLEAN l2c_fcr_adj_our_req_options(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  tL2CAP_FCR_OPTS &fcr = p_cfg->fcr;
  if (fcr.mode != p_ccb->ertm_info.preferred_mode) {
    L2CAP_TRACE_WARNING("l2c_fcr_adj_our_req_options - preferred_mode (%d), does not match mode (%d)",
                        p_ccb->ertm_info.preferred_mode, fcr.mode);
    fcr.mode = p_ccb->ertm_info.preferred_mode;
  }
  if (p_ccb->ertm_info.allowed_modes == L2CAP_FCR_CHAN_OPT_BASIC) {
    if (p_cfg->fcr_present && fcr.mode != L2CAP_FCR_BASIC_MODE)
      L2CAP_TRACE_WARNING("l2c_fcr_adj_our_req_options (mode %d): ERROR: No FCR options set using BASIC mode", fcr.mode);
    fcr.mode = L2CAP_FCR_BASIC_MODE;
  }
  // With no mode option, or once the channel has been open, the mode is not negotiated again and
  // the options recorded earlier stay as they are.
  if (!p_cfg->fcr_present || (p_ccb->config_done & RECONFIG_FLAG)) {
    p_ccb->local_cfg.fcr_present = FALSE;
    return TRUE;
  }
  UINT8 allowed = l2c_fcr_chk_chan_modes(p_ccb);
  // Nothing both sides support is left, so the channel is dropped and FALSE tells the caller to
  // send no request.
  if (allowed == 0) {
    l2cu_disconnect_chnl(p_ccb);
    return FALSE;
  }
  if (allowed == L2CAP_FCR_CHAN_OPT_BASIC) {
    p_cfg->fcr_present = p_cfg->fcs_present = p_cfg->ext_flow_spec_present = FALSE;
    fcr.mode = L2CAP_FCR_BASIC_MODE;
  } else {
    if (fcr.mode == L2CAP_FCR_STREAM_MODE && !(allowed & L2CAP_FCR_CHAN_OPT_STREAM)) {
      L2CAP_TRACE_DEBUG("L2C CFG: mode is STREAM, but peer does not support; Try ERTM");
      fcr.mode = L2CAP_FCR_ERTM_MODE;
    }
    if (fcr.mode == L2CAP_FCR_ERTM_MODE && !(allowed & L2CAP_FCR_CHAN_OPT_ERTM)) {
      L2CAP_TRACE_DEBUG("L2C CFG: mode is ERTM, but peer does not support; Try BASIC");
      fcr.mode = L2CAP_FCR_BASIC_MODE;
    }
  }
  if (fcr.mode != L2CAP_FCR_BASIC_MODE) {
    if (p_cfg->mtu_present && p_cfg->mtu > p_ccb->max_rx_mtu) {
      L2CAP_TRACE_WARNING("L2CAP - MTU: %u  larger than buf size: %u", p_cfg->mtu, p_ccb->max_rx_mtu);
      return FALSE;
    }
    // Zero takes the default of 1010. A value above our receive MTU is an error by the
    // application, while one that is merely above 1679 is cut to it.
    if (fcr.mps == 0) {
      fcr.mps = L2CAP_FCR_MIN_MPS_REQ_DEFAULT;
    } else if (fcr.mps > p_ccb->max_rx_mtu) {
      L2CAP_TRACE_WARNING("L2CAP - MPS  %u  invalid  MTU: %u", fcr.mps, p_ccb->max_rx_mtu);
      return FALSE;
    } else if (fcr.mps > L2CAP_FCR_MAX_MPS_REQ) {
      fcr.mps = L2CAP_FCR_MAX_MPS_REQ;
    }
    // A window of 0 could never be filled, and the control field counts to 63.
    if (fcr.mode == L2CAP_FCR_ERTM_MODE && (fcr.tx_win_sz == 0 || fcr.tx_win_sz > L2CAP_FCR_MAX_TX_WIN)) {
      L2CAP_TRACE_WARNING("L2CAP - tx window %u invalid", fcr.tx_win_sz);
      return FALSE;
    }
  } else {
    p_cfg->fcs_present = p_cfg->ext_flow_spec_present = FALSE;
  }
  // Recorded only after the checks, so a refused request leaves the earlier options intact. The
  // timers and the receive window are read from here.
  p_ccb->local_cfg.fcr = fcr;
  return TRUE;
}

// Judges the peer's request. p_cfg doubles as the reply: where a value is unacceptable or
// adjusted, ours is written into it.
UINT8 l2c_fcr_process_peer_cfg_req(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  if (p_ccb->p_lcb != nullptr) p_ccb->p_lcb->info_req_pending = FALSE;
  // A request without the mode option asks for basic mode.
  UINT8 peer_mode = p_cfg->fcr_present ? p_cfg->fcr.mode : L2CAP_FCR_BASIC_MODE;
  UINT8 preferred = p_ccb->ertm_info.preferred_mode;
  UINT8 allowed = p_ccb->ertm_info.allowed_modes;
  L2CAP_TRACE_EVENT("l2c_fcr_process_peer_cfg_req() CFG fcr_present:%d fcr.mode:%d CCB FCR mode:%d preferred: %u allowed:%u",
                    p_cfg->fcr_present, p_cfg->fcr.mode, p_ccb->local_cfg.fcr.mode, preferred, allowed);
  bool counter = false;
  if (peer_mode == L2CAP_FCR_BASIC_MODE) {
    // The application did not allow basic mode, and a peer asking for it is taken to offer nothing
    // else, so no counter-proposal is made.
    if (!(allowed & L2CAP_FCR_CHAN_OPT_BASIC)) return L2CAP_PEER_CFG_DISCONNECT;
  } else if (peer_mode == preferred) {
  } else if ((peer_mode != L2CAP_FCR_ERTM_MODE && peer_mode != L2CAP_FCR_STREAM_MODE) ||
             preferred == L2CAP_FCR_ERTM_MODE) {
    // Before our own request local_cfg holds no mode yet: the preferred one is ours.
    p_cfg->fcr.mode = p_ccb->local_cfg.fcr_present ? p_ccb->local_cfg.fcr.mode : preferred;
    p_cfg->fcr.tx_win_sz = p_ccb->local_cfg.fcr.tx_win_sz;
    p_cfg->fcr.max_transmit = p_ccb->local_cfg.fcr.max_transmit;
    counter = true;
  } else if (preferred == L2CAP_FCR_BASIC_MODE) {
    // We prefer basic mode and the peer asks for ERTM or streaming. Basic mode uses none of the
    // other options, so they go back as zero, and our own time-outs and MPS are cleared too.
    p_cfg->fcr = {L2CAP_FCR_BASIC_MODE, 0, 0, 0, 0, 0};
    p_ccb->local_cfg.fcr.rtrans_tout = p_ccb->local_cfg.fcr.mon_tout = p_ccb->local_cfg.fcr.mps = 0;
    counter = true;
  } else if (!(allowed & L2CAP_FCR_CHAN_OPT_ERTM)) {
    return L2CAP_PEER_CFG_DISCONNECT;  // we prefer streaming, the peer asks ERTM
  }
  // A peer window of 0 could never be sent to: answer it with ours, as one counter-proposal.
  if (!counter && p_cfg->fcr_present && p_cfg->fcr.mode == L2CAP_FCR_ERTM_MODE && p_cfg->fcr.tx_win_sz == 0) {
    p_cfg->fcr.tx_win_sz = p_ccb->local_cfg.fcr.tx_win_sz != 0 ? p_ccb->local_cfg.fcr.tx_win_sz : 1;
    counter = true;
  }
  if (counter) {
    p_cfg->fcr_present = TRUE;
    // Only one counter-proposal is made per channel. A second unacceptable request ends it, so two
    // sides that insist on different modes cannot go on forever.
    if (p_ccb->mode_counter_sent) return L2CAP_PEER_CFG_DISCONNECT;
    p_ccb->mode_counter_sent = TRUE;
    return L2CAP_PEER_CFG_UNACCEPTABLE;
  }
  p_ccb->fcr_in_cfg_rsp = FALSE;
  if (p_cfg->fcr_present && p_cfg->fcr.mode != L2CAP_FCR_BASIC_MODE) {
    if (p_cfg->fcs_present) {
      p_ccb->peer_cfg.fcs = p_cfg->fcs;
      p_ccb->peer_cfg.fcs_present = TRUE;
      p_ccb->peer_opt_bits |= L2CAP_CH_CFG_MASK_FCS;
      // Records the peer's half of the agreement. with_fcs drops the FCS only when the other bit
      // is set as well.
      if (p_cfg->fcs == 0) p_ccb->no_fcs_bits |= 0x02;
    }
    UINT16 peer_mtu = p_ccb->peer_cfg.mtu_present ? p_ccb->peer_cfg.mtu : L2CAP_DEFAULT_MTU;
    // A segment larger than the peer's MTU, or an MPS of 0, makes no sense. The value is set to
    // the MTU, and the response has to tell the peer.
    if (p_cfg->fcr.mps == 0 || p_cfg->fcr.mps > peer_mtu) {
      p_cfg->fcr.mps = peer_mtu;
      p_ccb->fcr_in_cfg_rsp = TRUE;
    }
    // A full segment with its headers and FCS has to fit a buffer of the transmit pool, or
    // l2c_fcr_clone_buf would refuse each one. A 1050-byte buffer gives at most 1025.
    UINT16 pool_max = static_cast<UINT16>(GKI_get_pool_bufsize(p_ccb->ertm_info.fcr_tx_pool_id) - 25);
    if (p_cfg->fcr.mps > pool_max) {
      L2CAP_TRACE_DEBUG("CFG: Overriding MPS to %d (orig %d)", pool_max, p_cfg->fcr.mps);
      p_cfg->fcr.mps = pool_max;
      p_ccb->fcr_in_cfg_rsp = TRUE;
    }
    // An ERTM response carries the options even if nothing was changed, because it also tells the
    // peer our time-outs.
    if (p_cfg->fcr.mode == L2CAP_FCR_ERTM_MODE) p_ccb->fcr_in_cfg_rsp = TRUE;
  }
  // Stored after the adjustments, so sending works with the values the response announces.
  p_ccb->peer_cfg.fcr = p_cfg->fcr;
  if (!p_cfg->fcr_present) p_ccb->peer_cfg.fcr.mode = L2CAP_FCR_BASIC_MODE;
  p_ccb->peer_cfg.fcr_present = p_cfg->fcr_present;
  if (p_cfg->fcr_present) p_ccb->peer_opt_bits |= L2CAP_CH_CFG_MASK_FCR;
  return L2CAP_PEER_CFG_OK;
}

void l2c_fcr_adj_monitor_retran_timeout(tL2C_CCB *p_ccb) {
  if (!p_ccb->fcr_in_cfg_rsp) return;
  bool ertm = p_ccb->local_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE;
  p_ccb->local_cfg.fcr.rtrans_tout = ertm ? L2CAP_FCR_DEFAULT_RTRANS_TOUT : 0;
  p_ccb->local_cfg.fcr.mon_tout = ertm ? L2CAP_FCR_DEFAULT_MON_TOUT : 0;
  L2CAP_TRACE_DEBUG("l2c_fcr_adj_monitor_retran_timeout: mon_tout:%d, rtrans_tout:%d", p_ccb->local_cfg.fcr.mon_tout,
                    p_ccb->local_cfg.fcr.rtrans_tout);
}

void l2c_fcr_adj_our_rsp_options(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  // Must run first: the time-outs it sets in local_cfg are copied into the response at the end.
  l2c_fcr_adj_monitor_retran_timeout(p_ccb);
  p_cfg->fcr_present = p_ccb->fcr_in_cfg_rsp;
  if (!p_cfg->fcr_present) return;
  tL2CAP_FCR_OPTS &peer = p_ccb->peer_cfg.fcr;
  // Our window is known once our own request is made; before that the peer's stands.
  if (p_ccb->local_cfg.fcr.tx_win_sz != 0 && peer.tx_win_sz > p_ccb->local_cfg.fcr.tx_win_sz) {
    L2CAP_TRACE_DEBUG("%s: adjusting requested tx_win_sz from %i to %i", "l2c_fcr_adj_our_rsp_options", peer.tx_win_sz,
                      p_ccb->local_cfg.fcr.tx_win_sz);
    // Lowered in peer_cfg itself, so it also limits our own sending in l2c_fcr_is_flow_controlled.
    // A peer offering 32 against our 10 gives 10.
    peer.tx_win_sz = p_ccb->local_cfg.fcr.tx_win_sz;
  }
  p_cfg->fcr.mode = peer.mode;
  p_cfg->fcr.tx_win_sz = peer.tx_win_sz;
  p_cfg->fcr.max_transmit = peer.max_transmit;
  p_cfg->fcr.mps = peer.mps;
  p_cfg->fcr.rtrans_tout = p_ccb->local_cfg.fcr.rtrans_tout;
  p_cfg->fcr.mon_tout = p_ccb->local_cfg.fcr.mon_tout;
}

BOOLEAN l2c_fcr_renegotiate_chan(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  // Only a refusal that names another mode is handled here. For anything else FALSE leaves the
  // decision to the application, which gets the confirm callback.
  if (!p_cfg->fcr_present || (p_ccb->config_done & RECONFIG_FLAG) || p_cfg->result != L2CAP_CFG_UNACCEPTABLE_PARAMS ||
      p_cfg->fcr.mode == p_ccb->local_cfg.fcr.mode)
    return FALSE;
  if (p_ccb->mode_tries_left > 0) --p_ccb->mode_tries_left;
  if (p_ccb->mode_tries_left == 0) {
    p_cfg->result = L2CAP_CFG_FAILED_NO_REASON;
    L2CAP_TRACE_WARNING("l2c_fcr_renegotiate_chan (Max retries exceeded)");
  }
  UINT8 allowed = p_ccb->ertm_info.allowed_modes;
  UINT8 peer_mode = p_cfg->fcr.mode;
  bool found = false;
  tL2CAP_FCR_OPTS &ours = p_ccb->local_cfg.fcr;
  // ERTM can fall back to basic mode only. Streaming moves to ERTM if the peer proposed that and
  // we allow it, else to basic. From basic there is no further step, so a refusal ends the
  // channel.
  if (ours.mode == L2CAP_FCR_ERTM_MODE) {
    if (allowed & L2CAP_FCR_CHAN_OPT_BASIC) {
      L2CAP_TRACE_DEBUG("l2c_fcr_renegotiate_chan(Trying Basic)");
      ours.mode = L2CAP_FCR_BASIC_MODE;
      found = true;
    }
  } else if (ours.mode == L2CAP_FCR_STREAM_MODE) {
    if (peer_mode == L2CAP_FCR_ERTM_MODE && (allowed & L2CAP_FCR_CHAN_OPT_ERTM)) {
      L2CAP_TRACE_DEBUG("l2c_fcr_renegotiate_chan(Trying ERTM)");
      ours.mode = L2CAP_FCR_ERTM_MODE;
      found = true;
    } else if (allowed & L2CAP_FCR_CHAN_OPT_BASIC) {
      L2CAP_TRACE_DEBUG("l2c_fcr_renegotiate_chan(Trying Basic)");
      ours.mode = L2CAP_FCR_BASIC_MODE;
      found = true;
    }
  }
  if (!found) {
    L2CAP_TRACE_WARNING("L2C CFG:  Channels incompatible (local %d, peer %d)", ours.mode, peer_mode);
    l2cu_disconnect_chnl(p_ccb);
    return FALSE;
  }
  p_ccb->local_cfg.fcr_present = TRUE;
  if (ours.mode == L2CAP_FCR_BASIC_MODE) {
    p_ccb->local_cfg.fcs_present = FALSE;
    p_ccb->local_cfg.ext_flow_spec_present = FALSE;
    // Without segmentation an SDU has to fit a single PDU, so an MTU chosen for ERTM or streaming
    // may be too large and is cut.
    if (p_ccb->local_cfg.mtu_present && p_ccb->local_cfg.mtu > L2CAP_MTU_SIZE) {
      L2CAP_TRACE_WARNING("L2CAP - adjust MTU: %u too large", p_ccb->local_cfg.mtu);
      p_ccb->local_cfg.mtu = L2CAP_MTU_SIZE;
    }
  }
  // The request takes zeroed time-outs; our timers keep local_cfg's.
  tL2CAP_CFG_INFO req = p_ccb->local_cfg;
  l2cu_process_our_cfg_req(p_ccb, &req);
  l2cu_send_peer_config_req(p_ccb, &req);
  // The state machine stopped the timer before calling, so the wait for the new response needs it
  // started again.
  btu_start_timer(&p_ccb->timer_entry, BTU_TMR_L2CAP_CHNL, L2CAP_CHNL_CFG_TIMEOUT);
  return TRUE;
}
