// L2CAP's entries on the BTU task: start-up, every received ACL PDU, the signalling
// parser, signalling held for links not known yet, the timer dispatch and the common
// body of the data writes. Every read of peer input is bounded by what was received.
#include <cstring>

#include "btu.h"
#include "btu_ext.h"
#include "l2c_int.h"

namespace {

// A bounded reader over a received command: every field read checks the length first.
struct Rd {
  // p moves forward as fields are read, while end stays fixed one past the last readable byte.
  const UINT8 *p;
  const UINT8 *end;
  // Stays false once a read has failed, so all later reads of this reader return 0 too; a caller
  // can read several fields and rely on the earlier length check.
  bool ok = true;
  size_t left() const { return static_cast<size_t>(end - p); }
  bool has(size_t n) const { return ok && left() >= n; }
  UINT8 u8() {
    // The comma expression clears ok and then returns 0, leaving p where it was.
    if (!has(1)) return ok = false, 0;
    return *p++;
  }
  UINT16 u16() {
    if (!has(2)) return ok = false, 0;
    // The macro itself advances p by two bytes, which is why no separate increment follows here or
    // in u32.
    return STREAM_TO_UINT16(p);
  }
  UINT32 u32() {
    if (!has(4)) return ok = false, 0;
    return STREAM_TO_UINT32(p);
  }
};

// Parses the options of a configuration command. Known options must have their standard
// length and lie inside the command; otherwise parsing ends with false. rej_len counts
// the unknown non-hint options of a request.
bool parse_options(Rd &r, tL2CAP_CFG_INFO *cfg, bool is_req, UINT16 *rej_len, bool *reject) {
  // The presence flags are cleared first, so a field of cfg has meaning only where its flag is set
  // by an option below. If an option type appears twice, the later value overwrites the earlier
  // one.
  cfg->mtu_present = cfg->qos_present = cfg->flush_to_present = FALSE;
  cfg->fcr_present = cfg->fcs_present = cfg->ext_flow_spec_present = FALSE;
  while (r.left() > 0) {
    // An option starts with a type byte and a length byte, so a single leftover byte cannot be an
    // option and ends parsing as malformed.
    if (r.left() < 2) return false;
    UINT8 type = r.u8();
    UINT8 len = r.u8();
    // The hint bit is masked off for the comparison, so a known option is parsed the same way with
    // or without it. The unmasked type is needed again in the default case.
    UINT8 t = type & ~L2CAP_CFG_OPTION_HINT;
    // Demands both the exact length and that many bytes left in the command, so the field reads in
    // the matching case cannot run past the end.
    auto need = [&](UINT8 n) { return len == n && r.has(n); };
    switch (t) {
      case L2CAP_CFG_TYPE_MTU:
        if (!need(L2CAP_CFG_MTU_OPTION_LEN)) return false;
        cfg->mtu_present = TRUE;
        cfg->mtu = r.u16();
        break;
      case L2CAP_CFG_TYPE_FLUSH_TOUT:
        if (!need(L2CAP_CFG_FLUSH_OPTION_LEN)) return false;
        cfg->flush_to_present = TRUE;
        cfg->flush_to = r.u16();
        break;
      case L2CAP_CFG_TYPE_QOS:
        if (!need(L2CAP_CFG_QOS_OPTION_LEN)) return false;
        cfg->qos_present = TRUE;
        cfg->qos.qos_flags = r.u8();
        cfg->qos.service_type = r.u8();
        cfg->qos.token_rate = r.u32();
        cfg->qos.token_bucket_size = r.u32();
        cfg->qos.peak_bandwidth = r.u32();
        cfg->qos.latency = r.u32();
        cfg->qos.delay_variation = r.u32();
        break;
      case L2CAP_CFG_TYPE_FCR:
        if (!need(L2CAP_CFG_FCR_OPTION_LEN)) return false;
        cfg->fcr_present = TRUE;
        cfg->fcr.mode = r.u8();
        cfg->fcr.tx_win_sz = r.u8();
        cfg->fcr.max_transmit = r.u8();
        cfg->fcr.rtrans_tout = r.u16();
        cfg->fcr.mon_tout = r.u16();
        cfg->fcr.mps = r.u16();
        break;
      case L2CAP_CFG_TYPE_FCS:
        if (!need(L2CAP_CFG_FCS_OPTION_LEN)) return false;
        cfg->fcs_present = TRUE;
        cfg->fcs = r.u8();
        break;
      case L2CAP_CFG_TYPE_EXT_FLOW:
        if (!need(L2CAP_CFG_EXT_FLOW_OPTION_LEN)) return false;
        cfg->ext_flow_spec_present = TRUE;
        cfg->ext_flow_spec.id = r.u8();
        cfg->ext_flow_spec.stype = r.u8();
        cfg->ext_flow_spec.max_sdu_size = r.u16();
        cfg->ext_flow_spec.sdu_inter_time = r.u32();
        cfg->ext_flow_spec.access_latency = r.u32();
        cfg->ext_flow_spec.flush_timeout = r.u32();
        break;
      default:
        // The length byte of an unknown option comes from the peer, so it is checked before r.p is
        // moved past the value.
        if (!r.has(len)) {
          if (is_req) *reject = true;
          return false;
        }
        // Skipping the value puts the reader on the next option's type byte. Unknown options in a
        // response, and unknown hints in a request, have no further effect.
        r.p += len;
        if (is_req && !(type & L2CAP_CFG_OPTION_HINT)) {
          *reject = true;
          *rej_len = static_cast<UINT16>(*rej_len + 2 + len);
        }
        break;
    }
  }
  return true;
}

tL2C_CONN_INFO conn_info_of(tL2C_LCB *p_lcb) {
  // Value initialisation leaves the result, status and CID fields at zero; callers that need them,
  // such as the connection response handler, fill them in afterwards.
  tL2C_CONN_INFO ci{};
  std::memcpy(ci.bd_addr, p_lcb->remote_bd_addr, BD_ADDR_LEN);
  return ci;
}

void each_ccb(tL2C_LCB *p_lcb, UINT8 event, void *p_data) {
  for (tL2C_CCB *p = p_lcb->p_first_ccb; p != nullptr;) {
    // The successor is read before the event runs, because handling the event may take p off the
    // link's list and change its p_next_ccb.
    tL2C_CCB *next = p->p_next_ccb;
    l2c_csm_execute(p, event, p_data);
    p = next;
  }
}

// Information exchange over: the channels waiting for it go on.
void info_done(tL2C_LCB *p_lcb) {
  // One copy on the stack serves all channels of the walk and does not depend on the link block
  // while events run.
  tL2C_CONN_INFO ci = conn_info_of(p_lcb);
  each_ccb(p_lcb, L2CEVT_L2CAP_INFO_RSP, &ci);
}

// Minimum data lengths of the commands whose fixed fields the parser reads.
UINT16 min_cmd_len(UINT8 code) {
  switch (code) {
    case L2CAP_CMD_REJECT: return 2;
    case L2CAP_CMD_CONN_REQ: return 4;
    case L2CAP_CMD_CONN_RSP: return 8;
    // Covers the CID and the flags only; the options after them are bounded by parse_options.
    case L2CAP_CMD_CONFIG_REQ: return 4;
    case L2CAP_CMD_CONFIG_RSP: return 6;
    case L2CAP_CMD_DISC_REQ: return 4;
    case L2CAP_CMD_DISC_RSP: return 4;
    case L2CAP_CMD_INFO_REQ: return 2;
    // Covers the type and result; the data that follows depends on the type and is checked with
    // has() where it is read.
    case L2CAP_CMD_INFO_RSP: return 4;
    // Echo commands and unknown codes have no fixed fields read here, so they pass the length
    // check and are left to the switch in process_l2cap_cmd.
    default: return 0;
  }
}

}  // namespace

void l2c_init(void) {
  // Must come first: it wipes the whole control block, including the pool, queue and timer entries
  // that the following lines set up.
  std::memset(&l2cb, 0, sizeof(l2cb));
  l2cb.l2cap_trace_level = BT_TRACE_LEVEL_WARNING;
  l2cb.p_free_ccb_first = &l2cb.ccb_pool[0];
  for (int i = 0; i < MAX_L2CAP_CHANNELS; ++i) {
    // Chains the pool into the free list in index order, with the last block ending it in nullptr.
    l2cb.ccb_pool[i].p_next_ccb = i + 1 < MAX_L2CAP_CHANNELS ? &l2cb.ccb_pool[i + 1] : nullptr;
    // Ties each block to one local CID by its index: block 0 gets L2CAP_BASE_APPL_CID, block 3
    // gets that base plus 3. No two blocks can therefore share a CID.
    l2cb.ccb_pool[i].local_cid = static_cast<UINT16>(L2CAP_BASE_APPL_CID + i);
  }
  l2cb.p_free_ccb_last = &l2cb.ccb_pool[MAX_L2CAP_CHANNELS - 1];
  l2cb.desire_role = L2CAP_ROLE_SLAVE;
  l2cb.non_flushable_pbf = L2CAP_NON_FLUSHABLE_PB_START;
  l2cb.idle_timeout = 4;
  l2cb.dyn_psm = 0x0FFF;
  GKI_init_q(&l2cb.rcv_hold_q);
  l2c_link_rx_reset();
}

// Takes over p_msg: each path frees it, puts it on the hold queue or hands it to a channel handler
// or callback. The caller must not touch it afterwards. Length checks come before the bytes they
// cover are read.
void l2c_rcv_acl_data(BT_HDR *p_msg) {
  if (p_msg->len < HCI_DATA_PREAMBLE_SIZE) {
    L2CAP_TRACE_WARNING("L2CAP - got incorrect hci header");
    GKI_freebuf(p_msg);
    return;
  }
  const UINT8 *p = p_msg->data + p_msg->offset;
  // The two reads take the HCI header and leave p on the L2CAP header, so p[0] to p[3] below are
  // the L2CAP length and CID.
  UINT16 hf = STREAM_TO_UINT16(p);
  UINT16 hci_len = STREAM_TO_UINT16(p);
  // The low 12 bits are the handle and the next two the packet boundary flag: 0x2005 gives handle
  // 5 and pkt_type 2.
  UINT16 handle = hf & 0x0FFF;
  UINT16 pkt_type = (hf >> 12) & 0x3;
  // Fragments must have been joined before they get here; a continuation on its own has no L2CAP
  // header to parse.
  if (pkt_type == L2CAP_PKT_CONTINUE) {
    L2CAP_TRACE_WARNING("L2CAP - expected pkt start or complete, got: %d", pkt_type);
    GKI_freebuf(p_msg);
    return;
  }
  // The HCI length must not claim more than the buffer holds.
  UINT16 have = static_cast<UINT16>(p_msg->len - HCI_DATA_PREAMBLE_SIZE);
  // A smaller hci_len is kept as it is, and bytes in the buffer beyond it are left out when len is
  // set below.
  if (hci_len > have) hci_len = have;
  bool has_l2_hdr = hci_len >= L2CAP_PKT_OVERHEAD;
  // Lengths and CIDs are little-endian: bytes 40 00 give 0x0040. Both values fall back to 0 when
  // the header is incomplete.
  UINT16 l2_len = has_l2_hdr ? static_cast<UINT16>(p[0] | (p[1] << 8)) : 0;
  UINT16 cid = has_l2_hdr ? static_cast<UINT16>(p[2] | (p[3] << 8)) : 0;

  tL2C_LCB *p_lcb = l2cu_find_lcb_by_handle(handle);
  if (p_lcb == nullptr) {
    // Signalling may come before Connection Complete: a connection or information request
    // is held until the link is known (needs the CID and the command code inside the PDU).
    UINT8 cmd_code = hci_len >= L2CAP_PKT_OVERHEAD + 1 ? p[4] : 0;
    // layer_specific tells a fresh PDU (0) from one replayed out of the hold queue (0xFFFF).
    // Without this test a replayed PDU whose link is still unknown would be queued again instead
    // of dropped.
    if (has_l2_hdr && hci_len > L2CAP_PKT_OVERHEAD && cid == L2CAP_SIGNALLING_CID && p_msg->layer_specific == 0 &&
        (cmd_code == L2CAP_CMD_CONN_REQ || cmd_code == L2CAP_CMD_INFO_REQ)) {
      L2CAP_TRACE_WARNING("L2CAP - holding ACL for unknown handle:%d ls:%d cid:%d opcode:%d cur count:%d", handle,
                          p_msg->layer_specific, cid, cmd_code, l2cb.rcv_hold_q.count);
      // Number of hold timer expiries the PDU may wait through; l2c_process_held_packets counts it
      // down.
      p_msg->layer_specific = 2;
      // The offset still points at the HCI header here, so the replay can parse the PDU from the
      // start.
      GKI_enqueue(&l2cb.rcv_hold_q, p_msg);
      // One timer serves the whole queue, so only the first entry starts it; later arrivals share
      // the running one.
      if (l2cb.rcv_hold_q.count == 1) btu_start_timer(&l2cb.rcv_hold_tle, BTU_TMR_L2CAP_HOLD, 2);
      return;
    }
    L2CAP_TRACE_ERROR("L2CAP - rcvd ACL for unknown handle:%d ls:%d cid:%d opcode:%d cur count:%d", handle,
                      p_msg->layer_specific, cid, cmd_code, l2cb.rcv_hold_q.count);
    GKI_freebuf(p_msg);
    return;
  }
  // Moved only after the hold decision, since a held PDU needs its HCI header again.
  p_msg->offset = static_cast<UINT16>(p_msg->offset + HCI_DATA_PREAMBLE_SIZE);
  tL2C_CCB *p_ccb = nullptr;
  if (has_l2_hdr && cid >= L2CAP_BASE_APPL_CID) {
    // The lookup is limited to this link, so a peer cannot reach a channel of another link by
    // using its CID.
    p_ccb = l2cu_find_ccb_by_cid(p_lcb, cid);
    if (p_ccb == nullptr) {
      L2CAP_TRACE_WARNING("L2CAP - unknown CID: 0x%04x", cid);
      GKI_freebuf(p_msg);
      return;
    }
  }
  if (!has_l2_hdr) {
    L2CAP_TRACE_WARNING("L2CAP - got incorrect hci header");
    GKI_freebuf(p_msg);
    return;
  }
  p_msg->offset = static_cast<UINT16>(p_msg->offset + L2CAP_PKT_OVERHEAD);
  // From here len is the payload alone. With hci_len 12 and a 4-byte header it becomes 8, and the
  // L2CAP length field must also say 8.
  p_msg->len = static_cast<UINT16>(hci_len - L2CAP_PKT_OVERHEAD);
  if (l2_len != p_msg->len) {
    L2CAP_TRACE_WARNING("L2CAP - bad length in pkt. Exp: %d  Act: %d", l2_len, p_msg->len);
    GKI_freebuf(p_msg);
    return;
  }
  UINT8 *payload = p_msg->data + p_msg->offset;
  if (cid == L2CAP_SIGNALLING_CID) {
    // Commands are parsed in place, so the buffer is freed only after the parser returns.
    process_l2cap_cmd(p_lcb, payload, p_msg->len);
    GKI_freebuf(p_msg);
  } else if (cid == L2CAP_CONNECTIONLESS_CID) {
    // The PSM is read for the trace only; connectionless data is not delivered to anyone.
    UINT16 psm = p_msg->len >= 2 ? static_cast<UINT16>(payload[0] | (payload[1] << 8)) : 0;
    L2CAP_TRACE_DEBUG("GOT CONNECTIONLESS DATA PSM:%d", psm);
    GKI_freebuf(p_msg);
  } else if (cid >= L2CAP_FIRST_FIXED_CHNL && cid <= L2CAP_LAST_FIXED_CHNL &&
             l2cb.fixed_reg[cid - L2CAP_FIRST_FIXED_CHNL].pL2CA_FixedData_Cb != nullptr) {
    int slot = cid - L2CAP_FIRST_FIXED_CHNL;
    // Makes sure the fixed channel has a control block on this link before p_fixed_chans[slot] is
    // used below. On failure the PDU is dropped.
    if (!l2cu_initialize_fixed_ccb(p_lcb, cid, &l2cb.fixed_reg[slot].fixed_chnl_opts)) {
      GKI_freebuf(p_msg);
      return;
    }
    // Channels in another mode than basic go through the FCR code; in basic mode the registered
    // callback gets the buffer directly and becomes its owner.
    if (p_lcb->p_fixed_chans[slot]->peer_cfg.fcr.mode != L2CAP_FCR_BASIC_MODE)
      l2c_fcr_proc_pdu(p_lcb->p_fixed_chans[slot], p_msg);
    else
      l2cb.fixed_reg[slot].pL2CA_FixedData_Cb(p_lcb->remote_bd_addr, p_msg);
  } else if (p_ccb != nullptr) {
    // In basic mode the state machine decides by state what to do with the data. In other modes
    // the FCR code is entered only in the configuration and open states, and the PDU is dropped in
    // any other.
    if (p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE) l2c_csm_execute(p_ccb, L2CEVT_L2CAP_DATA, p_msg);
    else if (p_ccb->chan_state == CST_OPEN || p_ccb->chan_state == CST_CONFIG) l2c_fcr_proc_pdu(p_ccb, p_msg);
    else GKI_freebuf(p_msg);
  } else {
    GKI_freebuf(p_msg);
  }
}

// Replays held signalling through l2c_rcv_acl_data. With timed_out false everything held is
// replayed at once; with TRUE each PDU loses one expiry and only those used up are replayed. A PDU
// whose link is still unknown is then dropped there.
void l2c_process_held_packets(BOOLEAN timed_out) {
  if (l2cb.rcv_hold_q.count == 0) return;
  // PDUs are first moved to a local queue, so the replay does not walk rcv_hold_q while receive
  // code may change it.
  tGKI_QUEUE pass;
  GKI_init_q(&pass);
  if (!timed_out) {
    btu_stop_timer(&l2cb.rcv_hold_tle);
    L2CAP_TRACE_WARNING("L2CAP HOLD CONTINUE");
    while (void *p = GKI_dequeue(&l2cb.rcv_hold_q)) GKI_enqueue(&pass, p);
  } else {
    L2CAP_TRACE_WARNING("L2CAP HOLD TIMEOUT");
    tGKI_QUEUE keep;
    // Entries that still have time wait here until the drain loop ends; putting them straight back
    // on rcv_hold_q would make the loop count them down again.
    GKI_init_q(&keep);
    while (auto *p = static_cast<BT_HDR *>(GKI_dequeue(&l2cb.rcv_hold_q))) {
      // A PDU held with 2 drops to 1 at the first expiry and is kept, then reaches 0 at the second
      // and is replayed.
      if (p->layer_specific == 0 || --p->layer_specific == 0) GKI_enqueue(&pass, p);
      else GKI_enqueue(&keep, p);
    }
    while (void *p = GKI_dequeue(&keep)) GKI_enqueue(&l2cb.rcv_hold_q, p);
  }
  while (auto *p = static_cast<BT_HDR *>(GKI_dequeue(&pass))) {
    // Marks the PDU as replayed, so that it cannot be held a second time.
    p->layer_specific = 0xFFFF;
    l2c_rcv_acl_data(p);
  }
  // The timer was stopped or has expired by now, so it is started again for whatever is still
  // queued.
  if (l2cb.rcv_hold_q.count > 0) btu_start_timer(&l2cb.rcv_hold_tle, BTU_TMR_L2CAP_HOLD, 2);
}

// Walks all commands packed into one signalling PDU. The buffer stays with the caller, and the
// handlers mostly turn a command into an event for l2c_csm_execute or a direct reply.
void process_l2cap_cmd(tL2C_LCB *p_lcb, UINT8 *p, UINT16 pkt_len) {
  const UINT8 *end = p + pkt_len;
  // Leftover bytes too few for a command header end the loop without a reply.
  while (end - p >= L2CAP_CMD_OVERHEAD) {
    Rd hdr{p, end};
    UINT8 code = hdr.u8();
    UINT8 id = hdr.u8();
    UINT16 cmd_len = hdr.u16();
    p = const_cast<UINT8 *>(hdr.p);
    // With a length beyond the PDU the start of the next command is unknown, so the rest is given
    // up.
    if (cmd_len > end - p) {
      L2CAP_TRACE_WARNING("Command len bad  pkt_len: %d  cmd_len: %d  code: %d", pkt_len, cmd_len, code);
      return;
    }
    UINT8 *cmd = p;
    // Advanced before the command is handled, so every break or continue below goes on with the
    // next command.
    p += cmd_len;
    // Bounded to this command, not to the PDU, so options cannot run into the command behind it.
    Rd r{cmd, cmd + cmd_len};
    if (cmd_len < min_cmd_len(code)) {
      // Too short for its fixed fields: a request is not understood, a response is ignored.
      bool is_req = code == L2CAP_CMD_CONN_REQ || code == L2CAP_CMD_CONFIG_REQ || code == L2CAP_CMD_DISC_REQ ||
                    code == L2CAP_CMD_INFO_REQ;
      L2CAP_TRACE_WARNING("L2CAP - short cmd code: %d  len: %d", code, cmd_len);
      if (is_req) l2cu_send_peer_cmd_reject(p_lcb, L2CAP_CMD_REJ_NOT_UNDERSTOOD, id, 0, 0);
      continue;
    }
    switch (code) {
      case L2CAP_CMD_REJECT: {
        UINT16 reason = r.u16();
        if (reason == L2CAP_CMD_REJ_MTU_EXCEEDED) {
          UINT16 mtu = r.has(2) ? r.u16() : 0;
          L2CAP_TRACE_WARNING("L2CAP - MTU rej Handle: %d MTU: %d", p_lcb->handle, mtu);
        } else if (reason == L2CAP_CMD_REJ_INVALID_CID) {
          if (!r.has(4)) break;
          // The peer lists its own CID first, which is our remote CID. Both must match a channel
          // before it is taken down.
          UINT16 rcid = r.u16();
          UINT16 lcid = r.u16();
          L2CAP_TRACE_WARNING("L2CAP - rej with CID invalid, LCID: 0x%04x RCID: 0x%04x", lcid, rcid);
          tL2C_CCB *c = l2cu_find_ccb_by_cid(p_lcb, lcid);
          if (c != nullptr && c->remote_cid == rcid) l2c_csm_execute(c, L2CEVT_LP_DISCONNECT_IND, nullptr);
        } else if (reason == L2CAP_CMD_REJ_NOT_UNDERSTOOD && p_lcb->info_req_pending) {
          // A peer that does not know information requests will send no answer, so the exchange
          // counts as finished and waiting channels go on instead of waiting for the timer.
          btu_stop_timer(&p_lcb->info_timer_entry);
          p_lcb->info_req_pending = FALSE;
          info_done(p_lcb);
        }
        break;
      }
      case L2CAP_CMD_CONN_REQ: {
        UINT16 psm = r.u16();
        UINT16 rcid = r.u16();
        tL2C_RCB *p_rcb = l2cu_find_rcb_by_psm(psm);
        if (p_rcb == nullptr) {
          L2CAP_TRACE_WARNING("L2CAP - rcvd conn req for unknown PSM: %d", psm);
          l2cu_reject_connection(p_lcb, rcid, id, L2CAP_CONN_NO_PSM);
          break;
        }
        if (p_rcb->api.pL2CA_ConnectInd_Cb == nullptr) {
          L2CAP_TRACE_WARNING("L2CAP - rcvd conn req for outgoing-only connection PSM: %d", psm);
          l2cu_reject_connection(p_lcb, rcid, id, L2CAP_CONN_NO_PSM);
          break;
        }
        // A source CID must name a dynamic channel of the peer's that is not open here yet.
        if (rcid < L2CAP_BASE_APPL_CID) {
          L2CAP_TRACE_WARNING("L2CAP - rcvd conn req with invalid source CID: 0x%04x", rcid);
          l2cu_reject_connection(p_lcb, rcid, id, L2CAP_CONN_INVALID_SOURCE_CID);
          break;
        }
        int setup = 0;
        bool in_use = false;
        for (tL2C_CCB *q = p_lcb->p_first_ccb; q != nullptr; q = q->p_next_ccb) {
          if (q->remote_cid == rcid) in_use = true;
          // Counts channels past closed but not yet open, relying on the order of the state
          // values. This limits how many half-open channels one peer can make us hold.
          if (q->chan_state != CST_CLOSED && q->chan_state < CST_OPEN) ++setup;
        }
        if (in_use) {
          L2CAP_TRACE_WARNING("L2CAP - rcvd conn req with source CID in use: 0x%04x", rcid);
          l2cu_reject_connection(p_lcb, rcid, id, L2CAP_CONN_SOURCE_CID_IN_USE);
          break;
        }
        if (setup >= L2CAP_MAX_SETUP_CHANNELS_PER_LINK) {
          L2CAP_TRACE_WARNING("L2CAP - rcvd conn req while %d channels of the link are in set-up", setup);
          l2cu_reject_connection(p_lcb, rcid, id, L2CAP_CONN_NO_RESOURCES);
          break;
        }
        // Allocated only after all the refusals above, so none of them has a block to release.
        tL2C_CCB *c = l2cu_allocate_ccb(p_lcb, 0);
        if (c == nullptr) {
          L2CAP_TRACE_ERROR("L2CAP - unable to allocate CCB");
          l2cu_reject_connection(p_lcb, rcid, id, L2CAP_CONN_NO_RESOURCES);
          break;
        }
        // The request's identifier, CID and registration are stored before the event, as the state
        // machine gets no other data with it.
        c->remote_id = id;
        c->p_rcb = p_rcb;
        c->remote_cid = rcid;
        l2c_csm_execute(c, L2CEVT_L2CAP_CONNECT_REQ, nullptr);
        break;
      }
      case L2CAP_CMD_CONN_RSP: {
        tL2C_CONN_INFO ci = conn_info_of(p_lcb);
        ci.remote_cid = r.u16();
        UINT16 lcid = r.u16();
        ci.l2cap_result = r.u16();
        ci.l2cap_status = r.u16();
        tL2C_CCB *c = l2cu_find_ccb_by_cid(p_lcb, lcid);
        if (c == nullptr) {
          L2CAP_TRACE_WARNING("L2CAP - no CCB for conn rsp, LCID: %d RCID: %d", lcid, ci.remote_cid);
          // Our owner gave the channel up before the peer's answer: a late success opened a
          // channel on the peer's side that nobody here will use, so it is closed again.
          if (ci.l2cap_result == L2CAP_CONN_OK && ci.remote_cid != 0)
            l2cu_send_peer_disc_req_cids(p_lcb, lcid, ci.remote_cid);
          break;
        }
        // The identifier must be that of our latest request on the channel; an answer to an older
        // one is ignored.
        if (c->local_id != id) {
          L2CAP_TRACE_WARNING("L2CAP - con rsp - bad ID. Exp: %d Got: %d", c->local_id, id);
          break;
        }
        UINT8 ev = ci.l2cap_result == L2CAP_CONN_OK        ? L2CEVT_L2CAP_CONNECT_RSP
                   : ci.l2cap_result == L2CAP_CONN_PENDING ? L2CEVT_L2CAP_CONNECT_RSP_PND
                                                           : L2CEVT_L2CAP_CONNECT_RSP_NEG;
        l2c_csm_execute(c, ev, &ci);
        break;
      }
      case L2CAP_CMD_CONFIG_REQ: {
        UINT16 lcid = r.u16();
        tL2CAP_CFG_INFO cfg{};
        cfg.flags = r.u16();
        UINT16 rej_len = 0;
        bool reject = false;
        // Remembers where the options begin, because parsing moves r.p and a rejection needs them
        // from the start.
        const UINT8 *opts = r.p;
        bool parsed = parse_options(r, &cfg, true, &rej_len, &reject);
        tL2C_CCB *c = l2cu_find_ccb_by_cid(p_lcb, lcid);
        if (c == nullptr) {
          l2cu_send_peer_cmd_reject(p_lcb, L2CAP_CMD_REJ_INVALID_CID, id, 0, 0);
          break;
        }
        c->remote_id = id;
        // Tested before parsed, because a request with unknown options can also parse to the end.
        // The subtraction below cannot wrap: min_cmd_len has ensured at least 4 bytes.
        if (reject) {
          l2cu_send_peer_config_rej(c, opts, static_cast<UINT16>(cmd_len - 4), rej_len);
        } else if (!parsed) {
          // A malformed option: answered as unacceptable, without options; the channel's
          // state is left alone.
          L2CAP_TRACE_WARNING("L2CAP - bad cfg option in cfg req, CID: 0x%04x", lcid);
          tL2CAP_CFG_INFO rsp{};
          rsp.result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
          l2cu_send_peer_config_rsp(c, &rsp);
        } else {
          l2c_csm_execute(c, L2CEVT_L2CAP_CONFIG_REQ, &cfg);
        }
        break;
      }
      case L2CAP_CMD_CONFIG_RSP: {
        UINT16 lcid = r.u16();
        tL2CAP_CFG_INFO cfg{};
        cfg.flags = r.u16();
        cfg.result = r.u16();
        UINT16 rej_len = 0;
        bool reject = false;
        // With is_req false, unknown options are skipped and neither reject nor rej_len is
        // changed.
        if (!parse_options(r, &cfg, false, &rej_len, &reject)) {
          L2CAP_TRACE_WARNING("L2CAP - bad cfg option in cfg rsp, CID: 0x%04x", lcid);
          break;
        }
        tL2C_CCB *c = l2cu_find_ccb_by_cid(p_lcb, lcid);
        if (c == nullptr) {
          L2CAP_TRACE_WARNING("L2CAP - rcvd cfg rsp for unknown CID: 0x%04x", lcid);
          break;
        }
        if (c->local_id != id) {
          L2CAP_TRACE_WARNING("L2CAP - cfg rsp - bad ID. Exp: %d Got: %d", c->local_id, id);
          break;
        }
        // A pending result counts as a positive response here; the handler can tell the two apart
        // by cfg.result.
        l2c_csm_execute(c, cfg.result == L2CAP_CFG_OK || cfg.result == L2CAP_CFG_PENDING ? L2CEVT_L2CAP_CONFIG_RSP
                                                                                          : L2CEVT_L2CAP_CONFIG_RSP_NEG,
                        &cfg);
        break;
      }
      case L2CAP_CMD_DISC_REQ: {
        UINT16 lcid = r.u16();
        UINT16 rcid = r.u16();
        tL2C_CCB *c = l2cu_find_ccb_by_cid(p_lcb, lcid);
        if (c == nullptr) {
          // An unknown channel is already gone on our side, so the request is confirmed with the
          // CIDs it carried and the peer can finish closing.
          l2cu_send_peer_disc_rsp(p_lcb, id, lcid, rcid);
        } else if (c->remote_cid == rcid) {
          // Reached only if both CIDs match; a request with the wrong remote CID is dropped
          // without an answer.
          c->remote_id = id;
          l2c_csm_execute(c, L2CEVT_L2CAP_DISCONNECT_REQ, nullptr);
        }
        break;
      }
      case L2CAP_CMD_DISC_RSP: {
        // The order is reversed from the request: the response repeats the CIDs of our own
        // request, where the peer's CID came first.
        UINT16 rcid = r.u16();
        UINT16 lcid = r.u16();
        tL2C_CCB *c = l2cu_find_ccb_by_cid(p_lcb, lcid);
        if (c != nullptr && c->remote_cid == rcid && c->local_id == id)
          l2c_csm_execute(c, L2CEVT_L2CAP_DISCONNECT_RSP, nullptr);
        break;
      }
      case L2CAP_CMD_ECHO_REQ: l2cu_send_peer_echo_rsp(p_lcb, id, nullptr, 0); break;
      case L2CAP_CMD_ECHO_RSP:
        if (tL2CA_ECHO_RSP_CB *cb = p_lcb->p_ping_cback) {
          // Cleared before the call, so a callback that registers a new one does not have it wiped
          // on return.
          p_lcb->p_ping_cback = nullptr;
          cb(L2CAP_PING_RESULT_OK);
        }
        break;
      case L2CAP_CMD_INFO_REQ: l2cu_send_peer_info_rsp(p_lcb, id, r.u16()); break;
      case L2CAP_CMD_INFO_RSP: {
        UINT16 type = r.u16();
        UINT16 result = r.u16();
        if (p_lcb->info_req_pending) {
          btu_stop_timer(&p_lcb->info_timer_entry);
          p_lcb->info_req_pending = FALSE;
        }
        // One bit per answered type: type 2 sets 0x04. The test keeps the shift within the eight
        // bits.
        if (type < 8) p_lcb->info_rsp_bits |= static_cast<UINT8>(1u << type);
        if (type == L2CAP_EXTENDED_FEATURES_INFO_TYPE && result == 0) {
          if (!r.has(4)) {
            L2CAP_TRACE_WARNING("L2CAP - short info rsp type: %d", type);
          } else {
            p_lcb->peer_ext_features = r.u32();
            if (p_lcb->peer_ext_features & L2CAP_EXTFEA_FIXED_CHNLS) {
              // The second question of the exchange. The break skips info_done, so waiting
              // channels are held until the fixed channel answer arrives.
              l2cu_send_peer_info_req(p_lcb, L2CAP_FIXED_CHANNELS_INFO_TYPE);
              break;
            }
          }
          l2cu_process_fixed_chnl_resp(p_lcb);
        } else if (type == L2CAP_FIXED_CHANNELS_INFO_TYPE) {
          if (result == 0) {
            // The mask is copied only when all 8 bytes are present; otherwise the previous mask
            // stays and the exchange still ends.
            if (r.has(8)) std::memcpy(p_lcb->peer_fixed_mask, r.p, 8);
            else L2CAP_TRACE_WARNING("L2CAP - short info rsp type: %d", type);
          }
          l2cu_process_fixed_chnl_resp(p_lcb);
        }
        info_done(p_lcb);
        break;
      }
      default:
        L2CAP_TRACE_WARNING("L2CAP - bad cmd code: %d", code);
        l2cu_send_peer_cmd_reject(p_lcb, L2CAP_CMD_REJ_NOT_UNDERSTOOD, id, 0, 0);
        // Unlike the other cases, an unknown code ends the whole PDU, and commands after it are
        // not read.
        return;
    }
    // A command handler may have released the link (a channel event ending it).
    if (!p_lcb->in_use) return;
  }
}

void l2c_process_timeout(tGKI_TIMER_ENTRY *p_tle) {
  switch (p_tle->event) {
    // The event value decides what type param is cast to, so a timer must be started with the
    // event that fits its owner: a link block here, a channel block for the channel and FCR
    // timers.
    case BTU_TMR_L2CAP_LINK: l2c_link_timeout(reinterpret_cast<tL2C_LCB *>(p_tle->param)); break;
    case BTU_TMR_L2CAP_CHNL:
      l2c_csm_execute(reinterpret_cast<tL2C_CCB *>(p_tle->param), L2CEVT_TIMEOUT, nullptr);
      break;
    case BTU_TMR_L2CAP_HOLD: l2c_process_held_packets(TRUE); break;
    case BTU_TMR_L2CAP_FCR:
      l2c_csm_execute(reinterpret_cast<tL2C_CCB *>(p_tle->param), L2CEVT_ACK_TIMEOUT, nullptr);
      break;
    case BTU_TMR_L2CAP_INFO: l2c_info_timeout(reinterpret_cast<tL2C_LCB *>(p_tle->param)); break;
    default: break;
  }
}

// Takes over p_data whatever it returns: failures free it here, otherwise it goes to the state
// machine. DW_CONGESTED means the data was accepted but the caller should pause.
UINT8 l2c_data_write(UINT16 cid, BT_HDR *p_data, UINT16 flags) {
  // No link is given, as the caller knows its channel by local CID alone.
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(nullptr, cid);
  if (p_ccb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_DataWrite, CID: %d", cid);
    GKI_freebuf(p_data);
    return L2CAP_DW_FAILED;
  }
  if (p_data->len > p_ccb->peer_cfg.mtu) {
    L2CAP_TRACE_WARNING("L2CAP - CID: 0x%04x  cannot send message bigger than peer's mtu size", cid);
    GKI_freebuf(p_data);
    return L2CAP_DW_FAILED;
  }
  // The flags travel with the buffer in layer_specific for the code that later sends it.
  p_data->layer_specific = flags;
  // Once congestion has been reported, further writes are refused until it is cleared, which
  // bounds the channel's transmit queue.
  if (p_ccb->cong_reported) {
    L2CAP_TRACE_ERROR("L2CAP - CID: 0x%04x cannot send, already congested  xmit_hold_q.count: %u  buff_quota: %u",
                      cid, p_ccb->xmit_hold_q.count, p_ccb->buff_quota);
    GKI_freebuf(p_data);
    return L2CAP_DW_FAILED;
  }
  l2c_csm_execute(p_ccb, L2CEVT_L2CA_DATA_WRITE, p_data);
  // The event may have released the channel, so in_use is checked before its congestion flag is
  // believed. p_data must not be used any more at this point.
  if (p_ccb->in_use && p_ccb->cong_reported) return L2CAP_DW_CONGESTED;
  return L2CAP_DW_SUCCESS;
}
