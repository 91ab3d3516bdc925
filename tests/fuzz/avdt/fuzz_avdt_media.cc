// Media and report packets into a streaming stream, with or without multiplexing (the
// adaptation-layer walk and reassembly into the user's media buffer, carried over from
// packet to packet), with or without reporting, a media buffer of the input's size or none.
// The media buffer and every report are exactly sized copies; the callbacks read every byte
// they are given. Input: flags, u16 media buffer length, then packets as a type byte
// (bit 0: reporting channel), a u16 length and that many bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "../fuzz_input.h"
#include "../fuzz_memroot.h"
#include "avdt_int.h"
#include "btu.h"
#include "l2c_api.h"

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};

UINT16 reg(UINT16 psm, const tL2CAP_APPL_INFO *) { return psm; }
void dereg(UINT16) {}
UINT16 conn_req(UINT16, const BD_ADDR, const tL2CAP_ERTM_INFO *) { return 0x40; }
BOOLEAN conn_rsp(const BD_ADDR, UINT8, UINT16, UINT16, UINT16, const tL2CAP_ERTM_INFO *) { return TRUE; }
BOOLEAN cfg(UINT16, tL2CAP_CFG_INFO *) { return TRUE; }
BOOLEAN disc(UINT16) { return TRUE; }
UINT8 write(UINT16, BT_HDR *p, UINT16) {
  GKI_freebuf(p);
  return L2CAP_DW_SUCCESS;
}
constexpr tL2CAP_API_OPS kOps = {reg, dereg, conn_req, conn_rsp, cfg, cfg, disc, disc, write};

std::vector<UINT16> pools() {
  std::vector<UINT16> v;
  for (UINT8 i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; ++i) v.push_back(GKI_poolfreecount(i));
  return v;
}

volatile UINT8 g_sink;
void touch(const UINT8 *p, size_t n) {
  UINT8 x = 0;
  for (size_t i = 0; i < n; ++i) x = static_cast<UINT8>(x ^ p[i]);
  g_sink = x;
}
void media(UINT8, UINT8 *p, UINT32 len, UINT32, UINT16, UINT8, UINT8) { touch(p, len); }
void data(UINT8, BT_HDR *p, UINT32, UINT8) {
  touch(p->data + p->offset, p->len);
  GKI_freebuf(p);
}
void report(UINT8, UINT8 type, void *p) {
  const auto *r = static_cast<const tAVDT_REPORT_DATA *>(p);
  if (type == AVDT_RTCP_PT_SDES) touch(r->cname.cname, std::strlen(reinterpret_cast<const char *>(r->cname.cname)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  static bool once = [] {
    fuzzroot::make("avdt_media");
    GKI_init();
    L2CA_SetApiOps(&kOps);
    return true;
  }();
  (void)once;
  fuzzin::In in{bytes, size};
  const UINT8 flags = in.u8();
  const UINT16 buf_len = in.u16();
  const std::vector<UINT16> before = pools();

  avdt_ccb_init();
  avdt_scb_init();
  avdt_ad_init();
  avdt_cb.trace_level = (flags & 0x80) ? BT_TRACE_LEVEL_DEBUG : BT_TRACE_LEVEL_NONE;
  tAVDT_CCB *ccb = avdt_ccb_alloc(kPeer);
  tAVDT_CS cs{};
  cs.p_ctrl_cback = [](UINT8, BD_ADDR, UINT8, tAVDT_CTRL *) {};
  cs.p_media_cback = media;
  cs.p_data_cback = (flags & 0x08) ? data : nullptr;
  cs.p_report_cback = (flags & 0x10) ? report : nullptr;
  tAVDT_SCB *scb = avdt_scb_alloc(&cs);
  scb->state = AVDT_SCB_STREAM_ST;
  scb->p_ccb = ccb;
  scb->in_use = TRUE;
  tAVDT_CFG &c = scb->curr_cfg;
  c.psc_mask = AVDT_PSC_TRANS;
  if (flags & 0x01) c.psc_mask |= AVDT_PSC_MUX;
  if (flags & 0x02) c.psc_mask |= AVDT_PSC_REPORT;
  c.mux_tsid_media = 1;
  c.mux_tsid_report = (flags & 0x20) ? 1 : 2;  // a report TSID equal to the media one too
  std::unique_ptr<UINT8[]> media_buf;
  if (flags & 0x04) {
    media_buf = std::make_unique<UINT8[]>(buf_len ? buf_len : 1);
    scb->p_media_buf = media_buf.get();
    scb->media_buf_len = buf_len;
  }

  while (in.n > 0) {
    const UINT8 type = in.u8() & 1 ? AVDT_CHAN_REPORT : AVDT_CHAN_MEDIA;
    const std::vector<uint8_t> pkt = in.bytes(in.u16());
    if (type == AVDT_CHAN_REPORT) {
      // The report parser on an exactly sized copy.
      auto copy = std::make_unique<uint8_t[]>(pkt.size() ? pkt.size() : 1);
      std::memcpy(copy.get(), pkt.data(), pkt.size());
      avdt_scb_hdl_report(scb, copy.get(), static_cast<UINT32>(pkt.size()));
    }
    auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(HCI_ACL_POOL_ID));
    if (p == nullptr) break;
    if (pkt.size() > GKI_get_buf_size(p) - BT_HDR_SIZE - L2CAP_MIN_OFFSET) {
      GKI_freebuf(p);
      continue;
    }
    p->event = 0;
    p->layer_specific = type;
    p->offset = L2CAP_MIN_OFFSET;
    p->len = static_cast<UINT16>(pkt.size());
    if (!pkt.empty()) std::memcpy(p->data + p->offset, pkt.data(), pkt.size());
    avdt_scb_event(scb, AVDT_SCB_TC_DATA_EVT, p);
  }
  avdt_scb_dealloc(scb, nullptr);
  while (void *p = GKI_dequeue(&ccb->cmd_q)) GKI_freebuf(p);
  while (void *p = GKI_dequeue(&ccb->rsp_q)) GKI_freebuf(p);
  avdt_ccb_dealloc(ccb, nullptr);
  if (pools() != before) abort();  // a buffer was lost
  return 0;
}
