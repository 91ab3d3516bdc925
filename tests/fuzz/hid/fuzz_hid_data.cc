// The first byte picks the device's mask bits, whether we open the channels or the device
// does, and the trace level; then records [op][length][bytes] arrive: a frame on the
// control or interrupt channel, a user write (type, parameter, data, report id from the
// bytes, the rest as payload), a peer configuration with an MTU, congestion on or off, or
// the peer closing a channel. Every buffer must come back.
#include <cstring>
#include <vector>

#include "../fuzz_memroot.h"
#include "btm_int.h"
#include "gki.h"
#include "hidh_int.h"

namespace {

const BD_ADDR kDev = {0x00, 0x1B, 0xDC, 0x0F, 0x11, 0x01};
// Channel ids are handed out in order from 0x40 and restart each run, so an input replays the same
// way.
UINT16 g_next_cid = 0x40;
bool g_congested = false;

UINT16 reg(UINT16 psm, const tL2CAP_APPL_INFO *) { return psm; }
void dereg(UINT16) {}
UINT16 conn_req(UINT16, const BD_ADDR, const tL2CAP_ERTM_INFO *) { return g_next_cid++; }
BOOLEAN conn_rsp(const BD_ADDR, UINT8, UINT16, UINT16, UINT16, const tL2CAP_ERTM_INFO *) { return TRUE; }
BOOLEAN cfg(UINT16, tL2CAP_CFG_INFO *) { return TRUE; }
BOOLEAN disc(UINT16) { return TRUE; }
// Stands in for the L2CAP send and owns the buffer: it is freed even when the answer is congested,
// so the caller must not send or free it again.
UINT8 write(UINT16, BT_HDR *p, UINT16) {
  // The bytes must lie inside the buffer the layer handed over.
  if (sizeof(BT_HDR) + p->offset + p->len > GKI_get_buf_size(p)) __builtin_trap();
  // The volatile sum keeps the compiler from dropping the loop, so each payload byte really is
  // read.
  volatile UINT8 sum = 0;
  for (UINT16 i = 0; i < p->len; ++i) sum = static_cast<UINT8>(sum + p->data[p->offset + i]);
  GKI_freebuf(p);
  return g_congested ? L2CAP_DW_CONGESTED : L2CAP_DW_SUCCESS;
}
// The entries are positional; cfg and disc each fill two neighbouring slots.
constexpr tL2CAP_API_OPS kOps = {reg, dereg, conn_req, conn_rsp, cfg, cfg, disc, disc, write};

// Grants at once, so the callback runs inside the layer's own request, before that request has
// returned. The address is copied because the callback gets a writable one.
tBTM_STATUS grant(const BD_ADDR bd_addr, UINT16, BOOLEAN, UINT32, UINT32, tBTM_SEC_CALLBACK *cb, void *ref) {
  BD_ADDR a;
  std::memcpy(a, bd_addr, BD_ADDR_LEN);
  if (cb != nullptr) cb(a, ref, BTM_SUCCESS);
  return BTM_SUCCESS;
}
void abort_req(const BD_ADDR) {}
constexpr tBTM_SEC_MX_OPS kMx = {grant, abort_req};

// Events may come without a buffer; one that does come belongs to this callback, which reads it
// through and frees it.
void dev_cb(UINT8, UINT8, UINT32, BT_HDR *p) {
  if (p == nullptr) return;
  volatile UINT8 sum = 0;
  for (UINT16 i = 0; i < p->len; ++i) sum = static_cast<UINT8>(sum + p->data[p->offset + i]);
  GKI_freebuf(p);
}

// Leaves offset bytes of headroom before the payload, where lower layers put their headers.
BT_HDR *buf_of(const UINT8 *p, size_t n, UINT16 offset) {
  auto *b = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + offset + n)));
  if (b == nullptr) return nullptr;
  b->offset = offset;
  b->len = static_cast<UINT16>(n);
  b->event = b->layer_specific = 0;
  if (n > 0) std::memcpy(b->data + offset, p, n);
  return b;
}

std::vector<UINT16> pools() {
  std::vector<UINT16> v;
  for (UINT8 i = 0; i < GKI_NUM_FIXED_BUF_POOLS; ++i) v.push_back(GKI_poolfreecount(i));
  return v;
}

// An mtu of 0 means the option is absent.
tL2CAP_CFG_INFO cfg_of(UINT16 mtu, UINT16 result = 0) {
  tL2CAP_CFG_INFO c{};
  c.mtu_present = mtu != 0;
  c.mtu = mtu;
  c.result = result;
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = [] {
    fuzzroot::make("hid");
    GKI_init();
    L2CA_SetApiOps(&kOps);
    btm_sec_set_mx_ops(&kMx);
    return true;
  }();
  (void)once;
  if (size < 1 || size > 8000) return 0;
  const auto before = pools();
  g_next_cid = 0x40;
  g_congested = false;
  HID_HostInit();
  HID_HostSetTraceLevel(data[0] & 0x80 ? BT_TRACE_LEVEL_DEBUG : 0);
  HID_HostRegister(dev_cb);
  UINT8 h = 0;
  // Bit 0 asks for security and bits 1 to 3 become the low mask bits: 0x05 gives HID_SEC_REQUIRED
  // with 2.
  HID_HostAddDev(kDev, static_cast<UINT16>(((data[0] & 0x01) ? HID_SEC_REQUIRED : 0) | ((data[0] >> 1) & 0x07)), &h);
  // These are the callbacks the layer registered; calling them directly plays the part of L2CAP.
  const tL2CAP_APPL_INFO &app = hst_reg_info;
  BD_ADDR a;
  std::memcpy(a, kDev, BD_ADDR_LEN);
  if (data[0] & 0x10) {
    HID_HostOpenDev(h);
    app.pL2CA_ConnectCfm_Cb(hh_cb.devices[h].conn.ctrl_cid, 0);
    // The interrupt id is read only now, after the control channel's confirm has been handled,
    // since that may be what opens the second channel.
    app.pL2CA_ConnectCfm_Cb(hh_cb.devices[h].conn.intr_cid, 0);
  } else {
    app.pL2CA_ConnectInd_Cb(a, 0x40, HID_PSM_CONTROL, 1);
    app.pL2CA_ConnectInd_Cb(a, 0x41, HID_PSM_INTERRUPT, 2);
  }
  // The list copies both ids before the first callback runs. Each channel gets the peer's request,
  // then the confirm of ours.
  for (UINT16 cid : {hh_cb.devices[h].conn.ctrl_cid, hh_cb.devices[h].conn.intr_cid}) {
    tL2CAP_CFG_INFO c = cfg_of(640);
    app.pL2CA_ConfigInd_Cb(cid, &c);
    c = cfg_of(0);
    app.pL2CA_ConfigCfm_Cb(cid, &c);
  }
  const UINT8 *p = data + 1;
  size_t n = size - 1;
  while (n >= 2) {
    const UINT8 op = p[0];
    size_t len = p[1];
    // Op 0x83 with length byte 0x10 gives 0x310, or 784 bytes.
    if (op & 0x80) len |= static_cast<size_t>(op & 0x07) << 8;  // long frames up to 2047 bytes
    p += 2;
    n -= 2;
    // A record cut off by the end of the input keeps the bytes that are left.
    if (len > n) len = n;
    const tHID_CONN &c = hh_cb.devices[h].conn;
    // Looked up afresh for each record, as an earlier one may have closed or changed the channel.
    const UINT16 cid = (op & 0x08) ? c.intr_cid : c.ctrl_cid;
    switch ((op >> 4) & 0x07) {
      case 0:
      case 1:
      case 2:
        if (BT_HDR *b = buf_of(p, len, L2CAP_MIN_OFFSET)) app.pL2CA_DataInd_Cb(cid, b);
        break;
      case 3:
        if (len >= 4) {
          // The low five bits of p[0] set the headroom, 0 to 31, so the layer also meets buffers
          // with little room for its header. Bit 0x80 sends no buffer, and either of 0x60 reuses
          // p[3] as the report id.
          BT_HDR *b = (p[0] & 0x80) ? nullptr : buf_of(p + 4, len - 4, static_cast<UINT16>(p[0] & 0x1F));
          HID_HostWriteDev(h, p[1] >> 4, p[1] & 0x0F, static_cast<UINT16>(p[2] | (p[3] << 8)), p[0] & 0x60 ? p[3] : 0, b);
        }
        break;
      case 4:
        if (len >= 2) {
          tL2CAP_CFG_INFO cf = cfg_of(static_cast<UINT16>(p[0] | (p[1] << 8)));
          app.pL2CA_ConfigInd_Cb(cid, &cf);
        }
        break;
      case 5:
        // Set before the callback, because frames the layer sends from inside it get their answer
        // from this flag.
        g_congested = len > 0 && (p[0] & 1);
        app.pL2CA_CongestionStatus_Cb(cid, g_congested);
        break;
      case 6:
        app.pL2CA_DisconnectInd_Cb(cid, len > 0 && (p[0] & 1));
        break;
      default:
        HID_HostCloseDev(h);
        break;
    }
    p += len;
    n -= len;
  }
  // Buffers are counted only after deregistering and a fresh init, by when the layer must have
  // given back what it held.
  HID_HostDeregister();
  HID_HostInit();
  if (pools() != before) __builtin_trap();
  return 0;
}
