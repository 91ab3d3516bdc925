// Packet sequences into the signalling channel's receive path (reassembly carried over
// from packet to packet, a command outstanding or not, a Discover or capability request
// waiting or not), and every payload through the parsers from an exactly sized copy.
// Input: a flags byte, then packets as a length byte and that many bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "../fuzz_memroot.h"
#include "avdt_int.h"
#include "btu.h"
#include "l2c_api.h"

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
constexpr UINT16 kCid = 0x0040;

UINT16 reg(UINT16 psm, const tL2CAP_APPL_INFO *) { return psm; }
void dereg(UINT16) {}
UINT16 conn_req(UINT16, const BD_ADDR, const tL2CAP_ERTM_INFO *) { return kCid; }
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

void drain(tAVDT_CCB *c) {
  while (auto *p = static_cast<BT_HDR *>(GKI_dequeue(&c->rsp_q))) avdt_msg_send(c, p);
  while (void *p = GKI_dequeue(&c->cmd_q)) GKI_freebuf(p);
  for (BT_HDR **pp : {&c->p_curr_cmd, &c->p_curr_msg, &c->p_rx_msg})
    if (*pp != nullptr) {
      GKI_freebuf(*pp);
      *pp = nullptr;
    }
  btu_stop_timer(&c->timer_entry);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = [] {
    fuzzroot::make("avdt");
    GKI_init();
    L2CA_SetApiOps(&kOps);
    return true;
  }();
  (void)once;
  if (size < 1) return 0;
  const UINT8 flags = data[0];
  const std::vector<UINT16> before = pools();

  avdt_ccb_init();
  avdt_scb_init();
  avdt_ad_init();
  avdt_cb.trace_level = (flags & 0x80) ? BT_TRACE_LEVEL_DEBUG : BT_TRACE_LEVEL_NONE;
  tAVDT_CCB *ccb = avdt_ccb_alloc(kPeer);
  tAVDT_TC_TBL &t = avdt_cb.ad.tc_tbl[0];
  t.peer_mtu = static_cast<UINT16>(48 + (flags & 0x0F));
  t.lcid = kCid;
  t.state = AVDT_AD_ST_OPEN;
  tAVDT_CS cs{};
  cs.p_ctrl_cback = [](UINT8, BD_ADDR, UINT8, tAVDT_CTRL *) {};
  avdt_scb_alloc(&cs);
  avdt_scb_alloc(&cs);
  tAVDT_SEP_INFO seps[4]{};
  tAVDT_CFG caps{};
  if (flags & 0x10) {
    // A command outstanding: its signal and label come from the flags.
    auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
    p->event = static_cast<UINT16>(1 + (flags >> 5));
    p->layer_specific = 0;
    p->offset = AVDT_MSG_OFFSET;
    p->len = 0;
    p->data[0] = 1;
    ccb->p_curr_cmd = p;
  }
  if (flags & 0x20) {
    ccb->p_proc_data = (flags & 0x40) ? static_cast<void *>(seps) : static_cast<void *>(&caps);
    ccb->proc_param = 4;
  }

  size_t i = 1;
  while (i < size) {
    const size_t n = data[i++];
    if (n > size - i) break;
    // The parsers on an exactly sized copy of the payload after header and signal id.
    if (n >= 2) {
      auto copy = std::make_unique<uint8_t[]>(n - 2 + 1);
      std::memcpy(copy.get(), data + i + 2, n - 2);
      const UINT8 sig = static_cast<UINT8>(data[i + 1] & 0x3F);
      tAVDT_CFG c{};
      tAVDT_MSG m{};
      m.config_cmd.p_cfg = &c;
      avdt_msg_prs_cmd(sig, &m, copy.get(), static_cast<UINT16>(n - 2));
      m = tAVDT_MSG{};
      if (sig == AVDT_SIG_DISCOVER) {
        m.discover_rsp.p_sep_info = seps;
        m.discover_rsp.num_seps = 4;
      } else {
        m.svccap.p_cfg = &c;
      }
      avdt_msg_prs_rsp(sig, &m, copy.get(), static_cast<UINT16>(n - 2));
    }
    auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(HCI_ACL_POOL_ID));
    if (p == nullptr) break;
    p->event = 0;
    p->layer_specific = 0;
    p->offset = L2CAP_MIN_OFFSET;
    p->len = static_cast<UINT16>(n);
    std::memcpy(p->data + p->offset, data + i, n);
    avdt_msg_ind(ccb, p);
    i += n;
  }
  drain(ccb);
  if (pools() != before) abort();  // a buffer was lost
  return 0;
}
