// Received packets through bnep_data_ind on a connection in one of BNEP's states and flags,
// mixed with the user's writes, filter settings, congestion and answers. The first three
// bytes choose the set-up; then operations [op][...]. Every buffer an input took must come
// back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../fuzz_input.h"
#include "../fuzz_memroot.h"
#include "bnep_int.h"
#include "btm_int.h"
#include "btu.h"
#include "gki.h"

namespace {

// Puts one connection block straight into a chosen state, without the handshake that would lead
// there, and then plays both its neighbours: L2CAP and security below, the BNEP user above. The
// fake L2CAP keeps the callbacks BNEP registers, so operations can raise congestion, configuration
// and disconnection as the real layer would. The set-up bytes also fix how the security check and
// the user's connection answer turn out for the whole input. Pool counts taken before and after,
// both behind a reset(), show whether a buffer stayed out.
const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
constexpr UINT16 kCid = 0x0040;
tL2CAP_APPL_INFO g_app{};
bool g_congest = false;

// The callbacks are copied so that the operations can call them later; until then they are null,
// which is why each use tests its pointer.
UINT16 reg(UINT16 psm, const tL2CAP_APPL_INFO *p) {
  g_app = *p;
  return psm;
}
void dereg(UINT16) {}
UINT16 conn_req(UINT16, const BD_ADDR, const tL2CAP_ERTM_INFO *) { return kCid + 1; }
BOOLEAN conn_rsp(const BD_ADDR, UINT8, UINT16, UINT16, UINT16, const tL2CAP_ERTM_INFO *) { return TRUE; }
BOOLEAN cfg(UINT16, tL2CAP_CFG_INFO *) { return TRUE; }
BOOLEAN disc(UINT16) { return TRUE; }
// The packet is consumed in both cases: congested tells the caller to hold back further ones, not
// that this one was refused.
UINT8 write(UINT16, BT_HDR *p, UINT16) {
  GKI_freebuf(p);
  return g_congest ? L2CAP_DW_CONGESTED : L2CAP_DW_SUCCESS;
}
constexpr tL2CAP_API_OPS kOps = {reg, dereg, conn_req, conn_rsp, cfg, cfg, disc, disc, write};

UINT8 g_sec_result = 0;
// Answers before it returns, so BNEP's security callback runs nested inside its own request. The
// address is copied because the callback takes a writable one.
tBTM_STATUS access(const BD_ADDR bda, UINT16, BOOLEAN, UINT32, UINT32, tBTM_SEC_CALLBACK *cb, void *ref) {
  BD_ADDR a;
  std::memcpy(a, bda, BD_ADDR_LEN);
  cb(a, ref, g_sec_result);
  return g_sec_result == 0 ? BTM_SUCCESS : BTM_CMD_STARTED;
}
void abort_req(const BD_ADDR) {}
constexpr tBTM_SEC_MX_OPS kSecOps = {access, abort_req};

// Below zero the indication is left unanswered; otherwise the answer is given from inside the
// indication itself.
int g_answer = -1;
void conn_ind(UINT16 h, BD_ADDR, tBT_UUID *, tBT_UUID *, BOOLEAN) {
  if (g_answer >= 0) BNEP_ConnectResp(h, static_cast<UINT16>(g_answer));
}
void conn_state(UINT16, BD_ADDR, UINT16, BOOLEAN) {}
volatile UINT8 g_sink;
// Reads every byte it is told of, so a wrong pointer or length shows up as a bad read. The
// volatile sink keeps the compiler from dropping the loop.
void data_ind(UINT16, UINT8 *src, UINT8 *dst, UINT16, UINT8 *p, UINT16 len, BOOLEAN) {
  UINT8 x = src[5] ^ dst[5];
  for (UINT16 i = 0; i < len; ++i) x ^= p[i];
  g_sink = x;
}
void data_buf(UINT16 h, UINT8 *src, UINT8 *dst, UINT16 proto, BT_HDR *p, BOOLEAN ext) {
  data_ind(h, src, dst, proto, p->data + p->offset, p->len, ext);
  // The buffer form hands ownership to the user, unlike data_ind, which only borrows the bytes.
  GKI_freebuf(p);
}
void flow(UINT16, UINT16) {}
void filt(UINT16, BOOLEAN, UINT16, UINT16 n, UINT8 *p) {
  UINT8 x = 0;
  for (UINT16 i = 0; p && i < n; ++i) x ^= p[i];
  g_sink = x;
}

void setup_once() {
  [[maybe_unused]] static const bool once = [] {
    fuzzroot::make("bnep");
    GKI_init();
    L2CA_SetApiOps(&kOps);
    btm_sec_set_mx_ops(&kSecOps);
    return true;
  }();
}

std::vector<UINT16> pools() {
  std::vector<UINT16> v;
  for (UINT8 i = 0; i < GKI_NUM_FIXED_BUF_POOLS; ++i) v.push_back(GKI_poolfreecount(i));
  return v;
}

void frame(const std::vector<UINT8> &f) {
  auto *b = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + L2CAP_MIN_OFFSET + f.size() + 1)));
  if (b == nullptr) return;
  // The frame ends where the buffer ends, so a read past it leaves the buffer.
  const UINT16 room = GKI_get_buf_size(b);
  // The pool buffer is usually larger than asked for, so the slack goes in front. If a buffer has
  // room for 660 bytes after the header, a 100-byte frame gets offset 560 and ends at 660.
  b->offset = static_cast<UINT16>(room - sizeof(BT_HDR) - f.size());
  b->len = static_cast<UINT16>(f.size());
  b->event = 0;
  b->layer_specific = 0;
  if (!f.empty()) std::memcpy(b->data + b->offset, f.data(), f.size());
  bnep_data_ind(kCid, b);
}

// Gives back what the connection blocks hold. It has to run before the first pool count, or blocks
// left from earlier would upset the comparison.
void reset() {
  for (tBCB &b : bnep_cb.bcb)
    if (b.con_state != BNEP_STATE_IDLE) bnepu_release_bcb(&b);
  btu_stop_timer(&bnep_cb.bnep_tle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup_once();
  if (size < 3 || size > 8000) return 0;
  fuzzin::In in{data, size};
  reset();
  const auto before = pools();
  const UINT8 a = in.u8(), b = in.u8(), c = in.u8();
  BNEP_Init();
  btu_stop_timer(&bnep_cb.bnep_tle);
  bnep_cb.trace_level = (a & 0x80) ? 5 : 0;
  // Without data_buf, received data can only go to data_ind; without conn_ind, BNEP has no user to
  // ask about a connection.
  tBNEP_REGISTER reg{(a & 0x40) ? conn_ind : nullptr, conn_state, data_ind, (a & 0x20) ? data_buf : nullptr,
                     flow, filt, filt};
  BNEP_Register(&reg);
  // For c = 0x47 the user answers 7 and the security result is 3; with bit 7 set there is no
  // answer.
  g_answer = (c & 0x80) ? -1 : (c & 0x0F);
  g_sec_result = (c & 0x40) ? 3 : 0;
  g_congest = false;
  if (b & 0x80) {
    bnep_cb.got_my_bd_addr = TRUE;
    const BD_ADDR me = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(bnep_cb.my_bda, me, 6);
  }
  // CONNECTED fills three of the eight places and SEC_CHECKING two, so those states come up more
  // often.
  static constexpr UINT8 kStates[] = {BNEP_STATE_CONNECTED,    BNEP_STATE_CONNECTED, BNEP_STATE_SEC_CHECKING,
                                      BNEP_STATE_CONN_SETUP,   BNEP_STATE_CFG_SETUP, BNEP_STATE_CONN_START,
                                      BNEP_STATE_CONNECTED,    BNEP_STATE_SEC_CHECKING};
  tBCB *p = bnepu_allocate_bcb(kPeer);
  p->con_state = kStates[a & 0x07];
  p->con_flags = static_cast<UINT8>(b & 0x7F) | ((a & 0x08) ? BNEP_FLAGS_CONN_COMPLETED : 0);
  // The raw flag bits may hold the congestion flag; it is cleared to agree with g_congest, which
  // starts false.
  p->con_flags &= ~BNEP_FLAGS_L2CAP_CONGESTED;
  p->l2cap_cid = kCid;
  p->rem_mtu_size = BNEP_MTU_SIZE;
  p->src_uuid.len = p->dst_uuid.len = 2;
  p->src_uuid.uu.uuid16 = 0x1116;
  p->dst_uuid.uu.uuid16 = 0x1115;
  p->prv_src_uuid = p->src_uuid;
  p->prv_dst_uuid = p->dst_uuid;
  // Kept by value, so later calls go on using the handle even if a disconnection has released the
  // block.
  const UINT16 h = p->handle;

  while (in.n > 0) {
    switch (in.u8() % 8) {
      case 0:
      case 1:
      case 2: {
        UINT16 len = static_cast<UINT16>(in.u16() % 1800);
        frame(in.bytes(len));
        break;
      }
      case 3: {
        UINT8 dst[6];
        UINT8 kind = in.u8();
        if (kind & 1) std::memcpy(dst, kPeer, 6);
        else for (UINT8 &x : dst) x = in.u8();
        UINT16 proto = in.u16();
        UINT16 len = static_cast<UINT16>(in.u16() % 1800);
        std::vector<UINT8> d = in.bytes(len);
        // The input may run out early; zeros fill the rest, so len bytes can be read.
        d.resize(len);
        const UINT8 other[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x09};
        if (kind & 4) {
          // The high half of kind is the offset. With kind = 0x5D the data goes to kPeer by buffer
          // at offset 5, with no source address and the last argument true.
          auto *buf = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + (kind >> 4) + len)));
          if (buf == nullptr) break;
          buf->offset = kind >> 4;
          buf->len = len;
          buf->event = buf->layer_specific = 0;
          if (len) std::memcpy(buf->data + buf->offset, d.data(), len);
          // The buffer belongs to BNEP from here on, whatever the result.
          BNEP_WriteBuf(h, dst, buf, proto, (kind & 2) ? other : nullptr, (kind & 8) != 0);
        } else {
          BNEP_Write(h, dst, d.data(), len, proto, (kind & 2) ? other : nullptr, (kind & 8) != 0);
        }
        break;
      }
      case 4: {
        g_congest = in.u8() & 1;
        if (g_app.pL2CA_CongestionStatus_Cb) g_app.pL2CA_CongestionStatus_Cb(kCid, g_congest);
        break;
      }
      case 5: BNEP_ConnectResp(h, in.u8() % 12); break;
      case 6: {
        // Odd counts set protocol ranges and even ones multicast ranges, at most six, which is
        // what the arrays hold: 36 bytes are six addresses. Starts and ends are unrelated, so
        // reversed ranges occur.
        UINT16 n = in.u8() % 7;
        UINT16 s[6], e[6];
        UINT8 ms[36], me[36];
        for (int i = 0; i < 6; ++i) s[i] = in.u16(), e[i] = in.u16();
        for (UINT8 &x : ms) x = in.u8();
        for (UINT8 &x : me) x = in.u8();
        if (n & 1) BNEP_SetProtocolFilters(h, n, s, e);
        else BNEP_SetMulticastFilters(h, n, ms, me);
        break;
      }
      default: {
        // The channel's other events: timer, configuration, disconnection.
        UINT8 ev = in.u8();
        // Looked up afresh each time, since an earlier event may have released the block.
        tBCB *cur = bnepu_find_bcb_by_cid(kCid);
        if (cur == nullptr) break;
        if (ev % 4 == 0) bnep_process_timeout(&cur->conn_tle);
        else if (ev % 4 == 1 && g_app.pL2CA_DisconnectInd_Cb) g_app.pL2CA_DisconnectInd_Cb(kCid, ev & 0x10);
        else if (ev % 4 == 2 && g_app.pL2CA_ConfigInd_Cb) {
          tL2CAP_CFG_INFO ci{};
          ci.mtu_present = TRUE;
          ci.mtu = in.u16();
          g_app.pL2CA_ConfigInd_Cb(kCid, &ci);
        } else if (g_app.pL2CA_ConfigCfm_Cb) {
          tL2CAP_CFG_INFO ci{};
          // Two bits give results 0 to 3: ev = 0xC3 lands here with result 3.
          ci.result = ev >> 6;
          g_app.pL2CA_ConfigCfm_Cb(kCid, &ci);
        }
        break;
      }
    }
  }
  // Buffers still queued on a live block are not lost, so they are released before the counts are
  // compared.
  reset();
  if (pools() != before) std::abort();
  return 0;
}
