// l2c_fcr_proc_pdu on an open ERTM or streaming channel, with timer expiries, writes,
// credits and flow-control changes between the PDUs. The first byte picks the mode, the
// windows, the FCS use and whether each PDU's FCS is made right (so that the frames get
// past it); then each step is an opcode and its bytes. After every step the queues stay
// within the windows; at the end the release returns every buffer.
#include <cstring>

#include "fuzz_l2c_env.h"

namespace {

constexpr UINT16 kCid = 0x0040;
constexpr UINT16 kRemoteCid = 0x0070;

struct Reader {
  const uint8_t *p;
  size_t n;
  bool take(size_t k) { return n >= k; }
  uint8_t u8() {
    uint8_t v = *p++;
    --n;
    return v;
  }
};

void check(tL2C_CCB *c) {
  if (!c->in_use) return;
  const tL2C_FCRB &f = c->fcrb;
  if (c->peer_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE && f.unacked_q.count > c->peer_cfg.fcr.tx_win_sz) __builtin_trap();
  if (f.srej_hold_q.count > c->local_cfg.fcr.tx_win_sz) __builtin_trap();
  if (c->peer_cfg.fcr.mode == L2CAP_FCR_STREAM_MODE && (f.unacked_q.count || f.resend_q.count || f.srej_hold_q.count))
    __builtin_trap();
  if (f.p_rx_sdu != nullptr && f.p_rx_sdu->len > f.rx_sdu_len) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  l2cfuzz::setup_once();
  if (size < 1 || size > 4096) return 0;
  auto before = l2cfuzz::pools();
  l2cfuzz::reset();
  l2c_link_processs_num_bufs(20);
  UINT8 flags = data[0];
  tL2C_LCB *p_lcb = l2cu_allocate_lcb(l2cfuzz::kPeer, FALSE);
  p_lcb->handle = 0x0001;
  p_lcb->link_state = LINK_CONNECTED;
  tL2C_CCB *c = l2cu_allocate_ccb(p_lcb, 0);
  c->p_rcb = l2cu_find_rcb_by_psm(l2cfuzz::kPsm);
  c->remote_cid = kRemoteCid;
  c->chan_state = CST_OPEN;
  c->config_done = IB_CFG_DONE | OB_CFG_DONE | RECONFIG_FLAG;
  UINT8 mode = (flags & 1) ? L2CAP_FCR_STREAM_MODE : L2CAP_FCR_ERTM_MODE;
  UINT8 win = static_cast<UINT8>(1 + ((flags >> 3) & 7) * 2);
  c->peer_cfg.fcr = {mode, win, static_cast<UINT8>((flags >> 6) & 3), 2000, 12000, 100};
  c->local_cfg.fcr = {mode, static_cast<UINT8>(win + 1), 3, 2000, 12000, 100};
  c->peer_cfg.mtu = 1000;
  c->tx_mps = 100;
  c->fcrb.max_held_acks = static_cast<UINT8>(win / 3);
  c->no_fcs_bits = (flags & 4) ? 0x03 : 0;
  bool fix_fcs = flags & 2;
  bool fcs = c->no_fcs_bits != 0x03;

  Reader r{data + 1, size - 1};
  while (r.take(1) && c->in_use) {
    UINT8 op = r.u8();
    switch (op % 6) {
      case 0: {  // a PDU: length, bytes
        if (!r.take(1)) break;
        size_t n = r.u8();
        if (!r.take(n)) n = r.n;
        auto *b = static_cast<BT_HDR *>(GKI_getpoolbuf(HCI_ACL_POOL_ID));
        if (b == nullptr) break;
        b->offset = 8;
        b->len = static_cast<UINT16>(n);
        b->layer_specific = 0;
        UINT8 *h = b->data + 4;
        UINT16 l2 = static_cast<UINT16>(n);
        h[0] = static_cast<UINT8>(l2);
        h[1] = static_cast<UINT8>(l2 >> 8);
        h[2] = static_cast<UINT8>(kCid);
        h[3] = static_cast<UINT8>(kCid >> 8);
        std::memcpy(b->data + 8, r.p, n);
        r.p += n;
        r.n -= n;
        if (fix_fcs && fcs && n >= 4) {
          UINT16 v = l2c_fcr_updcrc(0, h, static_cast<UINT16>(4 + n - 2));
          b->data[8 + n - 2] = static_cast<UINT8>(v);
          b->data[8 + n - 1] = static_cast<UINT8>(v >> 8);
        }
        l2c_fcr_proc_pdu(c, b);
        break;
      }
      case 1: l2c_fcr_proc_tout(c); break;
      case 2: l2c_fcr_proc_ack_tout(c); break;
      case 3: {  // a write of 1..256 bytes
        if (!r.take(1)) break;
        auto *b = static_cast<BT_HDR *>(GKI_getpoolbuf(HCI_ACL_POOL_ID));
        if (b == nullptr) break;
        b->offset = L2CAP_MIN_OFFSET;
        b->len = static_cast<UINT16>(1 + r.u8());
        b->layer_specific = 0;
        std::memset(b->data + b->offset, 0xA5, b->len);
        l2c_data_write(kCid, b, L2CAP_FLUSHABLE_CH_BASED);
        break;
      }
      case 4: {  // the controller's credits come back
        UINT8 ncp[5] = {1, 0x01, 0x00, 20, 0};
        l2c_link_process_num_completed_pkts(ncp);
        break;
      }
      case 5:
        if (r.take(1)) L2CA_FlowControl(kCid, r.u8() & 1);
        break;
    }
    check(c);
  }
  l2cfuzz::finish(before);
  return 0;
}
