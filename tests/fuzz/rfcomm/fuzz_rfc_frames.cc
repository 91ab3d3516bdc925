// Received frames through RFCOMM_BufDataInd on a session in one of several states, with
// ports on some DLCIs in several DLC states, either flow type and either role. The first
// two bytes choose the set-up; then chunks [length][frame], each frame in a buffer that
// ends where the frame ends. Every buffer an input took must come back.
#include <cstdint>
#include <cstring>
#include <vector>

#include "../fuzz_memroot.h"
#include "btm_int.h"
#include "gki.h"
#include "rfc_int.h"

namespace {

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
UINT8 write(UINT16, BT_HDR *p, UINT16) {
  GKI_freebuf(p);
  return L2CAP_DW_SUCCESS;
}
constexpr tL2CAP_API_OPS kOps = {reg, dereg, conn_req, conn_rsp, cfg, cfg, disc, disc, write};

// Security: granted at once, or refused, chosen per input.
UINT8 g_sec_result = 0;
tBTM_STATUS access(const BD_ADDR bda, UINT16, BOOLEAN, UINT32, UINT32, tBTM_SEC_CALLBACK *cb, void *ref) {
  BD_ADDR a;
  std::memcpy(a, bda, BD_ADDR_LEN);
  cb(a, ref, g_sec_result);
  return g_sec_result == 0 ? BTM_SUCCESS : BTM_CMD_STARTED;
}
void abort_req(const BD_ADDR) {}
constexpr tBTM_SEC_MX_OPS kSecOps = {access, abort_req};

// A port layer that lets ports listen, frees data and unlinks closed ports.
tPORT *g_listen = nullptr;
constexpr tPORT_UPCALL_OPS kPortOps = {
    [](tRFC_MCB *m) { RFCOMM_StartRsp(m, 0); },
    [](tRFC_MCB *, UINT16) {},
    [](tRFC_MCB *m) { rfc_release_multiplexer_channel(m); },
    [](tRFC_MCB *) {},
    [](tRFC_MCB *m, UINT8 d, UINT16 mtu, UINT8, UINT8) { RFCOMM_ParNegRsp(m, d, mtu, 0xE0, 7); },
    [](tRFC_MCB *, UINT8, UINT16, UINT8, UINT8) {},
    [](tRFC_MCB *m, UINT8 d, UINT16 mtu) { RFCOMM_DlcEstablishRsp(m, d, mtu, 0); },
    [](tRFC_MCB *, UINT8, UINT16, UINT16) {},
    [](tRFC_MCB *, UINT8) {},
    [](tRFC_MCB *m, UINT8 d, tPORT_STATE *s, UINT16 mask) { RFCOMM_PortNegRsp(m, d, s, mask); },
    [](tRFC_MCB *, UINT8, tPORT_STATE *, UINT16) {},
    [](tRFC_MCB *, UINT8, tPORT_CTRL *) {},
    [](tRFC_MCB *, UINT8, tPORT_CTRL *) {},
    [](tRFC_MCB *, UINT8, UINT8) {},
    [](tRFC_MCB *, UINT8, BT_HDR *p) { GKI_freebuf(p); },
    [](tRFC_MCB *, UINT8, BOOLEAN) {},
    [](UINT8) -> tPORT * {
      tPORT *p = g_listen;
      g_listen = nullptr;
      return p;
    },
    [](tPORT *p, UINT8) { p->p_mcb = nullptr; },
};

void setup_once() {
  static bool once = [] {
    fuzzroot::make("rfcomm");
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

void frame(const UINT8 *p, size_t n) {
  auto *b = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(L2CAP_MIN_OFFSET + n + 1)));
  if (b == nullptr) return;
  // The frame ends where the buffer ends, so a read past it leaves the buffer.
  const UINT16 room = GKI_get_buf_size(b);
  b->offset = static_cast<UINT16>(room - sizeof(BT_HDR) - n);
  b->len = static_cast<UINT16>(n);
  b->event = 0;
  b->layer_specific = 0;
  if (n > 0) std::memcpy(b->data + b->offset, p, n);
  g_app.pL2CA_DataInd_Cb(kCid, b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup_once();
  if (size < 2 || size > 8000) return 0;
  const auto before = pools();
  const UINT8 a = data[0], b = data[1];
  RFCOMM_Init();
  rfc_cb.trace_level = (a & 0x80) ? 5 : 0;
  PORT_SetUpcallOps((a & 0x40) ? &kPortOps : nullptr);
  g_sec_result = (b & 0x80) ? 3 : 0;

  static constexpr UINT8 kMxStates[] = {RFC_MX_STATE_CONNECTED, RFC_MX_STATE_CONNECTED, RFC_MX_STATE_WAIT_SABME,
                                        RFC_MX_STATE_SABME_WAIT_UA, RFC_MX_STATE_DISC_WAIT_UA, RFC_MX_STATE_CONFIGURE,
                                        RFC_MX_STATE_WAIT_CONN_CNF, RFC_MX_STATE_IDLE};
  tRFC_MCB *m = rfc_alloc_multiplexer_channel(kPeer, (a & 0x20) != 0);
  m->lcid = kCid;
  rfc_save_lcid_mcb(m, kCid);
  m->state = kMxStates[a & 0x07];
  m->flow = static_cast<UINT8>((a >> 3) & 0x03) % 3;
  m->peer_l2cap_mtu = 127 + (b & 0x3F) * 20;
  // Ports on DLCIs 2, 3 and 5 in DLC states from the second byte; one more listens.
  const UINT8 dlcis[] = {2, 3, 5};
  for (int i = 0; i < 3; ++i) {
    tPORT *p = &rfc_cb.port[i];
    p->inx = static_cast<UINT8>(i + 1);
    p->in_use = TRUE;
    p->state = PORT_STATE_OPENED;
    p->dlci = dlcis[i];
    p->mtu = RFCOMM_MAX_MTU;
    p->peer_mtu = 127;
    p->credit_rx_max = 9;
    p->rfc_state = static_cast<UINT8>(((b >> (i * 2)) & 0x03) + (i == 2 ? 2 : 0));
    GKI_init_q(&p->rx.queue);
    GKI_init_q(&p->tx.queue);
    p->p_mcb = m;
    m->port_inx[dlcis[i]] = p->inx;
  }
  tPORT *l = &rfc_cb.port[3];
  l->inx = 4;
  l->in_use = TRUE;
  l->dlci = 8;
  GKI_init_q(&l->rx.queue);
  g_listen = l;

  const UINT8 *p = data + 2;
  size_t n = size - 2;
  while (n >= 1) {
    const size_t len = p[0] < n - 1 ? p[0] : n - 1;
    frame(p + 1, len);
    p += 1 + len;
    n -= 1 + len;
  }

  // The real port layer keeps what it received in its ports' queues.
  for (auto &port : rfc_cb.port) {
    btu_stop_timer(&port.rfc_tle);
    for (tGKI_QUEUE *q : {&port.tx.queue, &port.rx.queue})
      while (!GKI_queue_is_empty(q)) GKI_freebuf(GKI_dequeue(q));
  }
  for (auto &mcb : rfc_cb.rfc_mcb) rfc_release_multiplexer_channel(&mcb);
  PORT_SetUpcallOps(nullptr);
  if (pools() != before) __builtin_trap();
  return 0;
}
