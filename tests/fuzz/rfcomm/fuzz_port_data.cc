// Peer frames for open DLCs (data with and without credits, multiplexer messages, DISC, raw
// frames) through RFCOMM_BufDataInd, mixed with the user's reads, writes, purges and flow
// calls, on the real port layer. The first two bytes choose the flow type, the role, the
// MTU and whether one port takes a data callback; then operations follow. After each, the
// queues' byte counts must match their buffers and stay inside their limits; at the end
// every buffer must come back.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../fuzz_input.h"
#include "../fuzz_memroot.h"
#include "btm_int.h"
#include "gki.h"
#include "rfc_int.h"

namespace {

// A broken bound names itself before the trap, so a crash file is quick to read.
#define PORT_FUZZ_CHECK(cond)                                   \
  do {                                                          \
    if (!(cond)) {                                              \
      std::fprintf(stderr, "fuzz_port_data: %s\n", #cond);     \
      __builtin_trap();                                         \
    }                                                           \
  } while (0)

// Sets up an RFCOMM session that is already open by writing the multiplexer and two ports
// directly, with no handshake. Each operation byte then picks an action by its low four bits and a
// port by its top bit: peer frames enter through the L2CAP callback kept in g_app, user calls go
// through the PORT functions. What RFCOMM sends is freed by the write stub. check_bounds runs
// after every operation, and at the end the queues are drained and the pools compared with the
// count taken before RFCOMM_Init.
const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
constexpr UINT16 kCid = 0x0040;
tL2CAP_APPL_INFO g_app{};

UINT16 reg(UINT16, const tL2CAP_APPL_INFO *p) {
  g_app = *p;
  return BT_PSM_RFCOMM;
}
void dereg(UINT16) {}
UINT16 conn_req(UINT16, const BD_ADDR, const tL2CAP_ERTM_INFO *) { return kCid + 1; }
BOOLEAN conn_rsp(const BD_ADDR, UINT8, UINT16, UINT16, UINT16, const tL2CAP_ERTM_INFO *) { return TRUE; }
BOOLEAN cfg(UINT16, tL2CAP_CFG_INFO *) { return TRUE; }
BOOLEAN disc(UINT16) { return TRUE; }
// Takes over the buffer and reports success, so a send is never refused at this level; congestion
// comes only from operation 11.
UINT8 write(UINT16, BT_HDR *p, UINT16) {
  GKI_freebuf(p);
  return L2CAP_DW_SUCCESS;
}
constexpr tL2CAP_API_OPS kOps = {reg, dereg, conn_req, conn_rsp, cfg, cfg, disc, disc, write};

tBTM_STATUS access(const BD_ADDR bda, UINT16, BOOLEAN, UINT32, UINT32, tBTM_SEC_CALLBACK *cb, void *ref) {
  BD_ADDR a;
  std::memcpy(a, bda, BD_ADDR_LEN);
  cb(a, ref, 0);
  return BTM_SUCCESS;
}
void abort_req(const BD_ADDR) {}
constexpr tBTM_SEC_MX_OPS kSecOps = {access, abort_req};

void setup_once() {
  static bool once = [] {
    fuzzroot::make("rfcomm_port");
    GKI_init();
    L2CA_SetApiOps(&kOps);
    btm_sec_set_mx_ops(&kSecOps);
    return true;
  }();
  (void)once;
}

std::vector<UINT16> pools() {
  std::vector<UINT16> v;
  for (UINT8 i = 0; i < GKI_NUM_FIXED_BUF_POOLS; ++i) v.push_back(GKI_poolfreecount(i));
  return v;
}

// One SDU in a buffer that ends where it ends.
void sdu(const std::vector<UINT8> &f) {
  auto *b = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(L2CAP_MIN_OFFSET + f.size() + 1)));
  if (b == nullptr) return;
  const UINT16 room = GKI_get_buf_size(b);
  // The frame ends exactly where the buffer ends, so reading past it leaves the buffer: a room of
  // 660, an 8-byte header and a 32-byte frame give offset 620.
  b->offset = static_cast<UINT16>(room - sizeof(BT_HDR) - f.size());
  b->len = static_cast<UINT16>(f.size());
  b->event = 0;
  b->layer_specific = 0;
  if (!f.empty()) std::memcpy(b->data + b->offset, f.data(), f.size());
  g_app.pL2CA_DataInd_Cb(kCid, b);
}

// A well-formed UIH frame from the peer.
std::vector<UINT8> uih(UINT8 dlci, UINT8 cr, const std::vector<UINT8> &info, int credit) {
  // The address octet holds the DLCI, the C/R bit and a set extension bit, so DLCI 3 with C/R 0 is
  // 0x0D. The poll/final bit, which turns 0xEF into 0xFF, tells the receiver that a credit octet
  // follows the length.
  std::vector<UINT8> f{static_cast<UINT8>(dlci << 2 | cr << 1 | 1), static_cast<UINT8>(credit >= 0 ? 0xFF : 0xEF)};
  if (info.size() < 128) {
    f.push_back(static_cast<UINT8>(info.size() << 1 | 1));
  } else {
    // From 128 bytes on the length takes two octets, and the clear low bit of the first says so:
    // 300 becomes 0x58 and 0x02, that is 44 + 2 * 128.
    f.push_back(static_cast<UINT8>(info.size() << 1));
    f.push_back(static_cast<UINT8>(info.size() >> 7));
  }
  // The credit octet sits between the length and the data and is not counted in the length.
  if (credit >= 0) f.push_back(static_cast<UINT8>(credit));
  f.insert(f.end(), info.begin(), info.end());
  // For UIH frames the check covers only the address and control octets, so it stays valid
  // whatever the length and data are.
  f.push_back(rfc_calc_fcs(2, f.data()));
  return f;
}

void ev_cb(UINT32 events, UINT16) {
  PORT_FUZZ_CHECK(events != 0);
}
int data_cb(UINT16, void *p, UINT16 len) {
  // Reads every byte handed over, so a length beyond the buffer is touched here; volatile keeps
  // the loop from being removed.
  volatile UINT8 s = 0;
  for (UINT16 i = 0; i < len; ++i) s = static_cast<UINT8>(s + static_cast<UINT8 *>(p)[i]);
  return 0;
}

// Walks the queue without removing anything and recounts both bytes and buffers, for comparison
// with the totals the port keeps.
UINT32 queued_bytes(tGKI_QUEUE *q, UINT16 *count) {
  UINT32 n = 0;
  *count = 0;
  for (auto *b = static_cast<BT_HDR *>(GKI_getfirst(q)); b != nullptr; b = static_cast<BT_HDR *>(GKI_getnext(b))) {
    n += b->len;
    ++*count;
  }
  return n;
}

// Ports not in use are skipped, since an operation may close one. A zero rx_buf_critical or
// credit_rx_max means that limit is not checked, and the transmit queue may stand one buffer above
// its watermark.
void check_bounds() {
  for (auto &p : rfc_cb.port) {
    if (!p.in_use) continue;
    UINT16 rc = 0, tc = 0;
    PORT_FUZZ_CHECK(queued_bytes(&p.rx.queue, &rc) == p.rx.queue_size && rc == p.rx.queue.count);
    PORT_FUZZ_CHECK(queued_bytes(&p.tx.queue, &tc) == p.tx.queue_size && tc == p.tx.queue.count);
    PORT_FUZZ_CHECK(p.rx_buf_critical == 0 || p.rx.queue.count <= p.rx_buf_critical);
    PORT_FUZZ_CHECK(p.rx.queue_size <= PORT_RX_CRITICAL_WM);
    PORT_FUZZ_CHECK(p.tx.queue.count <= PORT_TX_BUF_CRITICAL_WM + 1);
    PORT_FUZZ_CHECK(p.credit_rx_max == 0 || p.credit_rx <= p.credit_rx_max);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup_once();
  if (size < 2 || size > 8000) return 0;
  const auto before = pools();
  fuzzin::In in{data, size};
  const UINT8 a = in.u8(), b = in.u8();
  RFCOMM_Init();
  PORT_SetUpcallOps(nullptr);
  rfc_cb.trace_level = (a & 0x80) ? 5 : 0;
  const bool initiator = a & 0x20;
  tRFC_MCB *m = rfc_alloc_multiplexer_channel(kPeer, initiator);
  m->lcid = kCid;
  // Ties the channel id to this multiplexer, so that frames delivered on kCid are matched to it.
  rfc_save_lcid_mcb(m, kCid);
  m->state = RFC_MX_STATE_CONNECTED;
  m->flow = (a & 0x01) ? PORT_FC_CREDIT : PORT_FC_TS710;
  m->peer_ready = TRUE;
  m->peer_l2cap_mtu = RFCOMM_MAX_MTU;
  static constexpr UINT16 kMtus[] = {127, 1685, 500, 23};
  UINT16 handles[2] = {};
  for (int i = 0; i < 2; ++i) {
    const UINT8 scn = static_cast<UINT8>(i + 1);
    // Bits 0-1 of b choose the first port's MTU and bits 2-3 the second's: 0x06 gives 500 and
    // 1685.
    if (RFCOMM_CreateConnection(0x1101, scn, TRUE, kMtus[(b >> (i * 2)) & 3], PORT_BD_ANY, &handles[i], nullptr) != 0)
      __builtin_trap();
    tPORT *p = &rfc_cb.port[handles[i] - 1];
    // Channels 1 and 2 get DLCIs 3 and 5 when this side is the initiator, else 2 and 4. The
    // operation loop computes the same values again, so the two formulas must stay alike.
    p->dlci = static_cast<UINT8>(scn * 2 + (initiator ? 1 : 0));
    p->p_mcb = m;
    m->port_inx[p->dlci] = p->inx;
    port_select_mtu(p);
    p->peer_mtu = p->mtu;
    p->rfc_state = RFC_STATE_OPENED;
    p->state = PORT_STATE_OPENED;
    p->port_ctrl = PORT_CTRL_REQ_SENT | PORT_CTRL_REQ_CONFIRMED | PORT_CTRL_IND_RECEIVED | PORT_CTRL_IND_RESPONDED;
    p->credit_tx = (b & 0x10) ? 0 : 7;
    // Under credit flow control a port without credits starts out stopped, so writes have to wait
    // for a frame that grants some.
    p->tx.peer_fc = m->flow == PORT_FC_CREDIT && p->credit_tx == 0;
    // Capped at the port's own maximum, or the credit check in check_bounds could fail before any
    // frame arrived.
    p->credit_rx = p->credit_rx_max < 7 ? p->credit_rx_max : 7;
    PORT_SetEventCallback(handles[i], ev_cb);
    PORT_SetEventMask(handles[i], PORT_MASK_ALL);
  }
  if (b & 0x20) PORT_SetDataCallback(handles[1], data_cb);
  // The peer's commands carry the C/R bit of its role: 1 if it is the initiator, 0 if this side
  // is.
  const UINT8 peer_cr = initiator ? 0 : 1;

  static char buf[4000];
  for (int ops = 0; in.n > 0 && ops < 400; ++ops) {
    const UINT8 op = in.u8();
    const UINT16 h = handles[op >> 7];
    const UINT8 dlci = static_cast<UINT8>(((op >> 7) + 1) * 2 + (initiator ? 1 : 0));
    switch (op & 0x0F) {
      case 0:
        sdu(in.bytes(in.u8()));
        break;
      case 1:
      case 2: {
        // Lengths reach 1699, beyond the largest MTU offered above, so oversized frames are tried
        // as well.
        const UINT16 len = static_cast<UINT16>(in.u16() % 1700);
        std::vector<UINT8> info(len, static_cast<UINT8>(op));
        sdu(uih(dlci, peer_cr, info, (op & 0x0F) == 2 ? in.u8() : -1));
        break;
      }
      case 3: {
        // A multiplexer message: type octet, then its value, behind a true length.
        std::vector<UINT8> msg{in.u8()};
        std::vector<UINT8> v = in.bytes(in.u8() % 12);
        msg.push_back(static_cast<UINT8>(v.size() << 1 | 1));
        // Half the time the first value octet becomes the address of the chosen port, so that
        // messages naming a DLCI reach an open one and not just random numbers.
        if (!v.empty() && (in.u8() & 1)) v[0] = static_cast<UINT8>(dlci << 2 | 3);
        msg.insert(msg.end(), v.begin(), v.end());
        sdu(uih(0, peer_cr, msg, -1));
        break;
      }
      case 4: {
        std::vector<UINT8> f{static_cast<UINT8>(dlci << 2 | peer_cr << 1 | 1), 0x53, 0x01};
        // A DISC frame's check covers the length octet too, hence three octets here and two in
        // uih.
        f.push_back(rfc_calc_fcs(3, f.data()));
        sdu(f);
        break;
      }
      case 5: {
        UINT16 n = 0;
        PORT_ReadData(h, buf, static_cast<UINT16>(in.u16() % sizeof(buf)), &n);
        break;
      }
      case 6: {
        UINT16 n = 0;
        const UINT16 len = static_cast<UINT16>(in.u16() % sizeof(buf));
        std::memset(buf, op, len);
        PORT_WriteData(h, buf, len, &n);
        PORT_FUZZ_CHECK(n <= len);
        break;
      }
      case 7:
        PORT_FlowControl(h, in.u8() & 1);
        break;
      case 8: {
        BT_HDR *p = nullptr;
        PORT_Read(h, &p);
        // A buffer returned by PORT_Read belongs to the caller, so it is freed here.
        if (p != nullptr) GKI_freebuf(p);
        break;
      }
      case 9:
        PORT_Purge(h, in.u8() & 3);
        break;
      case 10: {
        const UINT16 len = static_cast<UINT16>(in.u8() * 4);
        auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + 20 + len)));
        if (p == nullptr) break;
        p->offset = 20;
        p->len = len;
        p->event = 0;
        p->layer_specific = 0;
        // The buffer is given up whatever the result; PORT_Write must queue or free it even when
        // it refuses, or the last pool check fails.
        PORT_Write(h, p);
        break;
      }
      case 11:
        g_app.pL2CA_CongestionStatus_Cb(kCid, in.u8() & 1);
        break;
      case 12: {
        UINT16 errors = 0;
        tPORT_STATUS st;
        PORT_ClearError(h, &errors, &st);
        break;
      }
      case 13:
        PORT_Control(h, in.u8() % 10);
        break;
      default:
        // Operations 14 and 15 send an empty frame with a credit octet, which grants credits
        // without data.
        sdu(uih(dlci, peer_cr, {}, in.u8()));
        break;
    }
    check_bounds();
  }

  // Covers every port, in use or not, so that no timer runs on into the next input and no queued
  // buffer is missing from the final count.
  for (auto &p : rfc_cb.port) {
    btu_stop_timer(&p.rfc_tle);
    for (tGKI_QUEUE *q : {&p.tx.queue, &p.rx.queue})
      while (!GKI_queue_is_empty(q)) GKI_freebuf(GKI_dequeue(q));
  }
  for (auto &mcb : rfc_cb.rfc_mcb) rfc_release_multiplexer_channel(&mcb);
  PORT_FUZZ_CHECK(pools() == before);
  return 0;
}
