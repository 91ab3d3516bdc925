// RFCOMM's TS 07.10 frames and multiplexer messages: the builders, the FCS and the bounded
// parsers of received frames and messages.
#include <array>
#include <cstring>

#include "rfc_int.h"

namespace {

// TS 07.10's CRC-8, reflected polynomial 0xE0.
constexpr std::array<UINT8, 256> make_crctable() {
  // Each entry is one octet value put through eight shift steps. Entry 1 traced: the first step
  // gives 0xE0, five plain shifts bring it to 0x07, then 0x03 ^ 0xE0 = 0xE3 and 0x71 ^ 0xE0 =
  // 0x91, the value asserted below.
  std::array<UINT8, 256> t{};
  for (int i = 0; i < 256; ++i) {
    UINT8 c = static_cast<UINT8>(i);
    for (int b = 0; b < 8; ++b) c = (c & 1) ? static_cast<UINT8>((c >> 1) ^ 0xE0) : static_cast<UINT8>(c >> 1);
    t[i] = c;
  }
  return t;
}
constexpr std::array<UINT8, 256> rfc_crctable = make_crctable();
static_assert(rfc_crctable[1] == 0x91 && rfc_crctable[255] == 0xCF);

UINT8 crc_run(UINT16 len, const UINT8 *p) {
  UINT8 fcs = 0xFF;
  while (len--) fcs = rfc_crctable[fcs ^ *p++];
  return fcs;
}

// Room a UIH header on DLCI 0 takes at most: address, control, two length octets.
constexpr UINT16 kMxHdrRoom = 4;
// A multiplexer message's own header at most: type and two length octets.
constexpr UINT16 kMsgHdrRoom = 3;
constexpr UINT16 kMsgOffset = L2CAP_MIN_OFFSET + kMxHdrRoom + kMsgHdrRoom;

BT_HDR *get_buf(UINT16 offset) {
  BT_HDR *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
  if (p == nullptr) {
    // A frame that is not sent stalls its channel silently: say so.
    RFCOMM_TRACE_WARNING("RFCOMM - no buffer for a frame (offset %u)", offset);
    return nullptr;
  }
  p->offset = offset;
  p->len = 0;
  p->layer_specific = 0;
  p->event = 0;
  return p;
}

// SABME, UA, DM, DISC: address, control, an empty length, FCS over the three.
void send_ctrl_frame(tRFC_MCB *p_mcb, UINT8 dlci, UINT8 cr, UINT8 ctrl) {
  BT_HDR *p_buf = get_buf(RFCOMM_CMD_OFFSET);
  if (p_buf == nullptr) return;
  UINT8 *p = p_buf->data + p_buf->offset;
  p[0] = static_cast<UINT8>((dlci << 2) | cr | RFCOMM_EA);
  p[1] = ctrl;
  p[2] = RFCOMM_EA;
  p[3] = rfc_calc_fcs(3, p);
  p_buf->len = 4;
  rfc_check_send_cmd(p_mcb, p_buf);
}

// A message buffer whose value octets follow the type and length written here.
struct Msg {
  BT_HDR *buf;
  UINT8 *p;
};
// len must be the exact number of value octets the caller then writes through p, and below 128,
// since a single length octet is written. end_msg measures the buffer but does not correct this
// octet. A null buf means that no buffer was available and the caller has to give up.
Msg start_msg(UINT8 type, BOOLEAN is_command, UINT8 len) {
  BT_HDR *p_buf = get_buf(kMsgOffset);
  if (p_buf == nullptr) return {nullptr, nullptr};
  UINT8 *p = p_buf->data + p_buf->offset;
  *p++ = static_cast<UINT8>(type | (is_command ? RFCOMM_CR_MASK : 0) | RFCOMM_EA);
  *p++ = static_cast<UINT8>((len << 1) | RFCOMM_EA);
  return {p_buf, p};
}
void end_msg(tRFC_MCB *p_mcb, Msg m) {
  m.buf->len = static_cast<UINT16>(m.p - (m.buf->data + m.buf->offset));
  rfc_send_buf_uih(p_mcb, 0, m.buf);
}
UINT8 dlci_octet(UINT8 dlci) { return static_cast<UINT8>((dlci << 2) | RFCOMM_CR_MASK | RFCOMM_EA); }

// The C/R bit depends on who started the session: commands of the initiator carry 1, those of the
// other side 0. A received frame is therefore a command with cr 0 when we are the initiator, and
// with cr 1 when the peer is.
bool is_command_cr(const tRFC_MCB *p_mcb, UINT8 cr) { return cr == (p_mcb->is_initiator ? 0 : 1); }

// The DLCI octet of MSC, RPN and RLS: EA and bit 1 set, a DLCI of a data channel.
bool mx_dlci_ok(UINT8 octet, UINT8 *dlci) {
  *dlci = octet >> 2;
  // Octet 0x17 has both low bits set and yields DLCI 5; 0x03 yields DLCI 0, the multiplexer's own
  // channel, and is refused. The DLCI is stored even when the test fails, so it counts only on
  // success.
  return (octet & 0x03) == 0x03 && *dlci >= 2 && *dlci <= RFCOMM_MAX_DLCI;
}

}  // namespace

UINT8 rfc_calc_fcs(UINT16 len, const UINT8 *p) { return static_cast<UINT8>(0xFF - crc_run(len, p)); }

// The FCS sent is the complement of the CRC register, so XOR-ing the two gives 0xFF when the
// octets are intact, and table entry 255 is 0xCF. A register of 0x20, for instance, is sent as
// 0xDF, and 0x20 ^ 0xDF = 0xFF.
BOOLEAN rfc_check_fcs(UINT16 len, const UINT8 *p, UINT8 received_fcs) {
  return rfc_crctable[crc_run(len, p) ^ received_fcs] == 0xCF;
}

void rfc_send_sabme(tRFC_MCB *p_mcb, UINT8 dlci) { send_ctrl_frame(p_mcb, dlci, rfc_cr_cmd(p_mcb), RFCOMM_SABME | RFCOMM_PF); }
void rfc_send_ua(tRFC_MCB *p_mcb, UINT8 dlci) { send_ctrl_frame(p_mcb, dlci, rfc_cr_rsp(p_mcb), RFCOMM_UA | RFCOMM_PF); }
void rfc_send_dm(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN pf) {
  // Without this limit, a peer that keeps causing refusals would make the queue grow for as long
  // as the channel is congested. Only the first drop is logged here; dm_dropped counts them, and
  // rfc_check_send_cmd reports and clears the total once the queue has drained.
  if (p_mcb->l2cap_congested && p_mcb->cmd_q.count >= RFC_MAX_QUEUED_DM) {
    if (p_mcb->dm_dropped++ == 0)
      RFCOMM_TRACE_WARNING("RFCOMM - congested, DM for dlci %u not queued (%u frames wait)", dlci,
                           p_mcb->cmd_q.count);
    return;
  }
  send_ctrl_frame(p_mcb, dlci, rfc_cr_rsp(p_mcb), static_cast<UINT8>(RFCOMM_DM | (pf ? RFCOMM_PF : 0)));
}
void rfc_send_disc(tRFC_MCB *p_mcb, UINT8 dlci) { send_ctrl_frame(p_mcb, dlci, rfc_cr_cmd(p_mcb), RFCOMM_DISC | RFCOMM_PF); }

// Frames the payload in place by stepping the offset back over the header, and consumes p_buf on
// every path. On a data DLC the low octet of layer_specific is the number of credits to grant, so
// a caller with none must leave it 0. DLCI 0 goes through the command queue; data goes straight to
// L2CAP, with no congestion check here.
void rfc_send_buf_uih(tRFC_MCB *p_mcb, UINT8 dlci, BT_HDR *p_buf) {
  const UINT8 credits = dlci != 0 ? static_cast<UINT8>(p_buf->layer_specific & 0xFF) : 0;
  const UINT16 len = p_buf->len;
  const UINT16 hdr = static_cast<UINT16>(2 + (len < 128 ? 1 : 2) + (credits ? 1 : 0));
  // The caller leaves room for our header, L2CAP's and the FCS; a buffer without it is
  // refused rather than written outside.
  // The buffer's size counts its BT_HDR too: the FCS goes behind the header, offset and data.
  if (p_buf->offset < L2CAP_MIN_OFFSET + hdr || len > 0x7FFF ||
      sizeof(BT_HDR) + p_buf->offset + len + 1 > GKI_get_buf_size(p_buf)) {
    RFCOMM_TRACE_ERROR("rfc_send_buf_uih no room offset:%u len:%u", p_buf->offset, len);
    GKI_freebuf(p_buf);
    return;
  }
  p_buf->offset = static_cast<UINT16>(p_buf->offset - hdr);
  UINT8 *p = p_buf->data + p_buf->offset;
  UINT8 *start = p;
  *p++ = static_cast<UINT8>((dlci << 2) | rfc_cr_cmd(p_mcb) | RFCOMM_EA);
  *p++ = static_cast<UINT8>(RFCOMM_UIH | (credits ? RFCOMM_PF : 0));
  // In the long form the first octet holds the low seven bits with EA 0 and the second the next
  // eight bits, which is why 0x7FFF is the limit above. A length of 200 becomes 0x90 and 0x01,
  // read back as 72 + 128.
  if (len < 128) {
    *p++ = static_cast<UINT8>((len << 1) | RFCOMM_EA);
  } else {
    *p++ = static_cast<UINT8>(len << 1);
    *p++ = static_cast<UINT8>(len >> 7);
  }
  if (credits) *p++ = credits;
  p_buf->len = static_cast<UINT16>(len + hdr);
  // For UIH the FCS covers only address and control, not the length, credits or payload. It is
  // written just behind the payload, before len is raised to count it.
  start[p_buf->len] = rfc_calc_fcs(2, start);
  p_buf->len++;
  if (dlci == 0) {
    rfc_check_send_cmd(p_mcb, p_buf);
  } else {
    rfc_trace_sent(p_buf);
    L2CA_DataWrite(p_mcb->lcid, p_buf);
  }
}

// The length field says 0 because it does not count the credit octet; the P/F bit is what
// announces it. rfc_parse_data looks for that octet only while the session uses credit-based flow
// control, and would otherwise reject such a frame for its length.
void rfc_send_credit(tRFC_MCB *p_mcb, UINT8 dlci, UINT8 credit) {
  BT_HDR *p_buf = get_buf(RFCOMM_CMD_OFFSET);
  if (p_buf == nullptr) return;
  UINT8 *p = p_buf->data + p_buf->offset;
  p[0] = static_cast<UINT8>((dlci << 2) | rfc_cr_cmd(p_mcb) | RFCOMM_EA);
  p[1] = RFCOMM_UIH | RFCOMM_PF;
  p[2] = RFCOMM_EA;
  p[3] = credit;
  p[4] = rfc_calc_fcs(2, p);
  p_buf->len = 5;
  rfc_check_send_cmd(p_mcb, p_buf);
}

// A response has to be sent while rfc_cb.rx_frame still holds the PN it answers, because the
// priority is read from there and a later message overwrites it.
void rfc_send_pn(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN is_command, UINT16 mtu, UINT8 cl, UINT8 k) {
  Msg m = start_msg(RFCOMM_MX_PN, is_command, 8);
  if (m.buf == nullptr) return;
  *m.p++ = dlci;
  *m.p++ = cl;  // frame type UIH (0) in the low bits
  // A response repeats the priority of the request it answers.
  *m.p++ = is_command ? 0 : rfc_cb.rx_frame.u.pn.priority;
  *m.p++ = 0;  // T1
  UINT16_TO_STREAM(m.p, mtu);
  *m.p++ = 0;  // N2
  *m.p++ = k;
  end_msg(p_mcb, m);
}

void rfc_send_fcon(tRFC_MCB *p_mcb, BOOLEAN is_command) {
  Msg m = start_msg(RFCOMM_MX_FCON, is_command, 0);
  if (m.buf != nullptr) end_msg(p_mcb, m);
}

void rfc_send_fcoff(tRFC_MCB *p_mcb, BOOLEAN is_command) {
  Msg m = start_msg(RFCOMM_MX_FCOFF, is_command, 0);
  if (m.buf != nullptr) end_msg(p_mcb, m);
}

void rfc_send_msc(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN is_command, tPORT_CTRL *p_pars) {
  // The signal bits are split in the octet: bits 0 and 1 move to 2 and 3, bits 2 and 3 to 6 and 7.
  // A modem_signal of 0x0F with fc clear gives 0x0C | 0xC0 | 0x01 = 0xCD. The break octet is sent
  // only for a nonzero break.
  const UINT8 signals = p_pars->modem_signal;
  const UINT8 brk = p_pars->break_signal;
  Msg m = start_msg(RFCOMM_MX_MSC, is_command, brk ? 3 : 2);
  if (m.buf == nullptr) return;
  *m.p++ = dlci_octet(dlci);
  *m.p++ = static_cast<UINT8>(((signals & 0x3) << 2) | ((signals >> 2) << 6) | (p_pars->fc ? 0x3 : 0x1));
  if (brk) *m.p++ = static_cast<UINT8>((brk << 4) | 0x3);
  end_msg(p_mcb, m);
}

void rfc_send_rls(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN is_command, UINT8 status) {
  Msg m = start_msg(RFCOMM_MX_RLS, is_command, 2);
  if (m.buf == nullptr) return;
  *m.p++ = dlci_octet(dlci);
  *m.p++ = static_cast<UINT8>(status | RFCOMM_EA);
  end_msg(p_mcb, m);
}

void rfc_send_nsc(tRFC_MCB *p_mcb) {
  Msg m = start_msg(RFCOMM_MX_NSC, FALSE, 1);
  if (m.buf == nullptr) return;
  const tRFC_MX_FRAME &f = rfc_cb.rx_frame;
  *m.p++ = static_cast<UINT8>((f.ea & 1) | ((f.cr & 1) << 1) | f.type);
  end_msg(p_mcb, m);
}

void rfc_send_rpn(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN is_command, tPORT_STATE *p_pars, UINT16 mask) {
  Msg m = start_msg(RFCOMM_MX_RPN, is_command, p_pars ? 8 : 1);
  if (m.buf == nullptr) return;
  *m.p++ = dlci_octet(dlci);
  if (p_pars != nullptr) {
    *m.p++ = p_pars->baud_rate;
    *m.p++ = static_cast<UINT8>((p_pars->byte_size & 0x3) | ((p_pars->stop_bits & 1) << 2) |
                                ((p_pars->parity & 1) << 3) | ((p_pars->parity_type & 0x3) << 4));
    *m.p++ = static_cast<UINT8>(p_pars->fc_type & 0x3F);
    *m.p++ = p_pars->xon_char;
    *m.p++ = p_pars->xoff_char;
    UINT16_TO_STREAM(m.p, mask);
  }
  end_msg(p_mcb, m);
}

void rfc_send_test(tRFC_MCB *p_mcb, BOOLEAN is_command, BT_HDR *p_buf) {
  const UINT16 len = p_buf->len;
  const UINT16 lhdr = len < 128 ? 1 : 2;
  // Data that starts too early leaves no room in front for the message, frame and L2CAP headers,
  // so it is moved up; memmove because the two ranges can overlap. The size test counts the BT_HDR
  // and one octet for the FCS. If the pattern does not fit, no TEST is sent and the buffer is
  // freed.
  if (p_buf->offset < RFCOMM_TEST_OFFSET) {
    if (sizeof(BT_HDR) + RFCOMM_TEST_OFFSET + len + 1 > GKI_get_buf_size(p_buf)) {
      GKI_freebuf(p_buf);
      return;
    }
    memmove(p_buf->data + RFCOMM_TEST_OFFSET, p_buf->data + p_buf->offset, len);
    p_buf->offset = RFCOMM_TEST_OFFSET;
  }
  p_buf->offset = static_cast<UINT16>(p_buf->offset - 1 - lhdr);
  UINT8 *p = p_buf->data + p_buf->offset;
  *p++ = static_cast<UINT8>(RFCOMM_MX_TEST | (is_command ? RFCOMM_CR_MASK : 0) | RFCOMM_EA);
  // A message's length octets each carry an EA bit (TS 07.10), unlike the frame's own
  // length, whose second octet is a plain multiple of 128.
  if (lhdr == 1) {
    *p++ = static_cast<UINT8>((len << 1) | RFCOMM_EA);
  } else {
    *p++ = static_cast<UINT8>(len << 1);
    *p++ = static_cast<UINT8>(((len >> 7) << 1) | RFCOMM_EA);
  }
  p_buf->len = static_cast<UINT16>(len + 1 + lhdr);
  p_buf->layer_specific = 0;
  rfc_send_buf_uih(p_mcb, 0, p_buf);
}

// On success p_buf is narrowed to the payload, without header and FCS, and the event for the frame
// is returned. The buffer is not freed on any path, so it stays with the caller even for a bad
// frame, and p_frame may then be only partly filled.
UINT8 rfc_parse_data(tRFC_MCB *p_mcb, tRFC_MX_FRAME *p_frame, BT_HDR *p_buf) {
  const UINT8 *p = p_buf->data + p_buf->offset;
  const UINT16 total = p_buf->len;
  // Each header field and the FCS are checked to lie inside the frame before they are read.
  if (total <= 2) {
    RFCOMM_TRACE_ERROR("Bad Length1: %d", total);
    return RFC_EVENT_BAD_FRAME;
  }
  p_frame->ea = p[0] & RFCOMM_EA;
  p_frame->cr = (p[0] & RFCOMM_CR_MASK) >> 1;
  p_frame->dlci = p[0] >> 2;
  if (!p_frame->ea) {
    RFCOMM_TRACE_ERROR("Bad Address(EA must be 1)");
    return RFC_EVENT_BAD_FRAME;
  }
  p_frame->type = p[1] & 0xEF;
  p_frame->pf = (p[1] & RFCOMM_PF) >> 4;
  UINT16 hdr = 3;
  UINT16 len = p[2] >> 1;
  if (!(p[2] & RFCOMM_EA)) {
    if (total < 4) {
      RFCOMM_TRACE_ERROR("Bad Length1: %d", total);
      return RFC_EVENT_BAD_FRAME;
    }
    len = static_cast<UINT16>(len + p[3] * 128);
    hdr = 4;
  }
  if (total < hdr + 1) {  // no FCS
    RFCOMM_TRACE_ERROR("Bad Length1: %d", total);
    return RFC_EVENT_BAD_FRAME;
  }
  UINT16 rest = static_cast<UINT16>(total - hdr - 1);
  p_frame->credit = 0;
  // Only in this combination does a credit octet follow the length. It has to be taken out before
  // the comparison below, because the length field does not count it.
  if (p_mcb->flow == PORT_FC_CREDIT && p_frame->type == RFCOMM_UIH && p_frame->dlci != 0 && p_frame->pf) {
    if (rest < 1) {
      RFCOMM_TRACE_ERROR("Bad Length1: %d", total);
      return RFC_EVENT_BAD_FRAME;
    }
    p_frame->credit = p[hdr];
    hdr++;
    rest--;
  }
  if (len != rest) {
    RFCOMM_TRACE_ERROR("Bad Length2 %d %d", rest, len);
    return RFC_EVENT_BAD_FRAME;
  }
  const UINT8 fcs = p[total - 1];
  const bool cmd = is_command_cr(p_mcb, p_frame->cr);
  const bool ok_dlci = rfc_valid_dlci(p_frame->dlci);
  p_buf->offset = static_cast<UINT16>(p_buf->offset + hdr);
  p_buf->len = rest;
  switch (p_frame->type) {
    case RFCOMM_DM:
      // The control frames must have the right direction, no payload, a valid DLCI and an FCS over
      // address, control and length. A DM is accepted with or without the P/F bit, as rfc_send_dm
      // can send both; SABME, DISC and UA need it set.
      if (!cmd && len == 0 && ok_dlci && rfc_check_fcs(3, p, fcs)) return RFC_EVENT_DM;
      RFCOMM_TRACE_ERROR("Bad DM");
      return RFC_EVENT_BAD_FRAME;
    case RFCOMM_SABME:
      if (cmd && len == 0 && p_frame->pf && ok_dlci && rfc_check_fcs(3, p, fcs)) return RFC_EVENT_SABME;
      RFCOMM_TRACE_ERROR("Bad SABME");
      return RFC_EVENT_BAD_FRAME;
    case RFCOMM_DISC:
      if (cmd && len == 0 && p_frame->pf && ok_dlci && rfc_check_fcs(3, p, fcs)) return RFC_EVENT_DISC;
      RFCOMM_TRACE_ERROR("Bad DISC");
      return RFC_EVENT_BAD_FRAME;
    case RFCOMM_UA:
      if (!cmd && len == 0 && p_frame->pf && ok_dlci && rfc_check_fcs(3, p, fcs)) return RFC_EVENT_UA;
      RFCOMM_TRACE_ERROR("Bad UA");
      return RFC_EVENT_BAD_FRAME;
    case RFCOMM_UIH:
      if (!ok_dlci) {
        RFCOMM_TRACE_ERROR("Bad UIH - invalid DLCI");
        return RFC_EVENT_BAD_FRAME;
      }
      if (!rfc_check_fcs(2, p, fcs)) {
        RFCOMM_TRACE_ERROR("Bad UIH - FCS");
        return RFC_EVENT_BAD_FRAME;
      }
      if (!cmd) RFCOMM_TRACE_ERROR("Bad UIH - response");
      return RFC_EVENT_UIH;
    default:
      return RFC_EVENT_BAD_FRAME;
  }
}

// Takes over p_buf. Most message values are copied into the shared rx_frame, so the buffer can be
// freed before the handler runs. Leaving the switch by break means a malformed or unknown message:
// the buffer is freed, a command is answered with NSC and a response is dropped.
void rfc_process_mx_message(tRFC_MCB *p_mcb, BT_HDR *p_buf) {
  UINT8 *p = p_buf->data + p_buf->offset;
  const UINT16 total = p_buf->len;
  tRFC_MX_FRAME *f = &rfc_cb.rx_frame;
  f->ea = total ? (p[0] & RFCOMM_EA) : 0;
  f->cr = total ? (p[0] & RFCOMM_CR_MASK) >> 1 : 0;
  f->type = total ? (p[0] & 0xFC) : 0;
  if (!f->ea || total == 0) {
    RFCOMM_TRACE_ERROR("Illegal MX Frame ea:%d len:%d", f->ea, total);
    GKI_freebuf(p_buf);
    return;
  }
  // Inside a message the C/R bit is 1 for a command whichever side started the session, so it is
  // used directly, without the role test that frames go through.
  const BOOLEAN is_command = f->cr;
  // The length field: one octet, or two when the first has EA 0, each with its EA bit
  // (a second octet without one would need a third); a message longer than 255 octets is
  // refused.
  UINT16 hdr = 2;
  UINT32 length = 0;
  bool ok = total >= 2;
  if (ok) {
    length = p[1] >> 1;
    if (!(p[1] & RFCOMM_EA)) {
      ok = total >= 3 && (p[2] & RFCOMM_EA) != 0;
      if (ok) length += static_cast<UINT32>(p[2] >> 1) << 7;
      hdr = 3;
    }
  }
  // The length must account for every octet after the header. Length octets 0x90 and 0x03 give 72
  // + 128 = 200, so total has to be 203. A message that fails here is dropped without an NSC.
  if (!ok || length > 255 || length != static_cast<UINT32>(total - hdr)) {
    RFCOMM_TRACE_ERROR("Bad MX frame");
    GKI_freebuf(p_buf);
    return;
  }
  const UINT8 mx_len = static_cast<UINT8>(length);
  const UINT8 *v = p + hdr;
  UINT8 dlci = 0;
  switch (f->type) {
    case RFCOMM_MX_PN: {
      if (mx_len != 8) break;
      // PN carries its DLCI unshifted in the low six bits, unlike MSC, RPN and RLS, where it sits
      // above the C/R and EA bits; mx_dlci_ok therefore does not fit here.
      dlci = v[0] & 0x3F;
      const UINT16 mtu = static_cast<UINT16>(v[4] | (v[5] << 8));
      if (dlci < 2 || dlci > RFCOMM_MAX_DLCI || mtu < RFCOMM_PN_MTU_MIN || mtu > RFCOMM_PN_MTU_MAX) {
        RFCOMM_TRACE_ERROR("Bad PN frame");
        break;
      }
      f->dlci = dlci;
      f->u.pn.frame_type = v[1] & 0x0F;
      f->u.pn.conv_layer = v[1] & 0xF0;
      f->u.pn.priority = v[2] & 0x3F;
      f->u.pn.t1 = v[3];
      f->u.pn.mtu = mtu;
      f->u.pn.n2 = v[6];
      f->u.pn.k = v[7] & 0x07;
      GKI_freebuf(p_buf);
      rfc_process_pn(p_mcb, is_command, f);
      return;
    }
    case RFCOMM_MX_RPN: {
      if ((mx_len != 8 && mx_len != 1) || !mx_dlci_ok(v[0], &dlci)) {
        RFCOMM_TRACE_ERROR("Bad RPN frame");
        break;
      }
      f->dlci = dlci;
      // A lone DLCI octet asks for the current settings. The parameter fields are then not
      // written, so is_request has to be looked at before any of them is used.
      f->u.rpn.is_request = mx_len == 1;
      if (mx_len == 8) {
        f->u.rpn.baud_rate = v[1];
        f->u.rpn.byte_size = v[2] & 0x03;
        f->u.rpn.stop_bits = (v[2] >> 2) & 0x01;
        f->u.rpn.parity = (v[2] >> 3) & 0x01;
        f->u.rpn.parity_type = (v[2] >> 4) & 0x03;
        f->u.rpn.fc_type = v[3] & 0x3F;
        f->u.rpn.xon_char = v[4];
        f->u.rpn.xoff_char = v[5];
        f->u.rpn.param_mask = static_cast<UINT16>((v[6] | (v[7] << 8)) & RFCOMM_RPN_PM_MASK);
      }
      const BOOLEAN is_request = f->u.rpn.is_request;
      GKI_freebuf(p_buf);
      rfc_process_rpn(p_mcb, is_command, is_request, f);
      return;
    }
    case RFCOMM_MX_RLS:
      if (mx_len != 2 || !mx_dlci_ok(v[0], &dlci)) break;
      f->dlci = dlci;
      f->u.rls.line_status = v[1] & 0xFE;
      GKI_freebuf(p_buf);
      rfc_process_rls(p_mcb, is_command, f);
      return;
    case RFCOMM_MX_MSC:
      if ((mx_len != 2 && mx_len != 3) || !mx_dlci_ok(v[0], &dlci)) {
        RFCOMM_TRACE_ERROR("Bad MSC frame");
        break;
      }
      f->dlci = dlci;
      f->u.msc.signals = v[1];
      f->u.msc.break_present = mx_len == 3 ? (v[2] >> 1) & 1 : 0;
      f->u.msc.break_duration = mx_len == 3 ? v[2] >> 4 : 0;
      GKI_freebuf(p_buf);
      rfc_process_msc(p_mcb, is_command, f);
      return;
    case RFCOMM_MX_FCON:
      if (mx_len != 0) break;
      GKI_freebuf(p_buf);
      rfc_process_fcon(p_mcb, is_command);
      return;
    case RFCOMM_MX_FCOFF:
      if (mx_len != 0) break;
      GKI_freebuf(p_buf);
      rfc_process_fcoff(p_mcb, is_command);
      return;
    case RFCOMM_MX_TEST:
      if (mx_len < 1) break;
      // The pattern starts after the real length field, one octet or two.
      p_buf->offset = static_cast<UINT16>(p_buf->offset + hdr);
      p_buf->len = mx_len;
      // p_data points into the received buffer, so it is valid only as long as that buffer. Both
      // branches below hand the buffer over, which is why it is not freed here; a command is
      // answered by sending the same buffer back.
      f->u.test.p_data = p_buf->data + p_buf->offset;
      f->u.test.data_len = mx_len;
      if (is_command)
        rfc_send_test(p_mcb, FALSE, p_buf);
      else
        rfc_process_test_rsp(p_mcb, p_buf);
      return;
    case RFCOMM_MX_NSC:
      if (mx_len != 1 || !is_command) break;
      f->u.nsc.ea = v[0] & RFCOMM_EA;
      f->u.nsc.cr = (v[0] & RFCOMM_CR_MASK) >> 1;
      f->u.nsc.type = v[0] & 0xFC;
      GKI_freebuf(p_buf);
      rfc_process_nsc(p_mcb, f);
      return;
    default:
      break;
  }
  GKI_freebuf(p_buf);
  if (is_command) rfc_send_nsc(p_mcb);
}
