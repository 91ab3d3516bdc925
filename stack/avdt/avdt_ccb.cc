// AVDTP link control blocks: lookup, allocation and the link timer around a command.
#include <cstring>

#include "avdt_int.h"
#include "btu.h"

// BTU timer types of the link: retransmission, response, idle.
constexpr UINT16 BTU_TTYPE_AVDT_CCB_RET = 61;
constexpr UINT16 BTU_TTYPE_AVDT_CCB_RSP = 62;

tAVDT_CCB *avdt_ccb_by_idx(UINT8 idx) { return idx < AVDT_NUM_LINKS ? &avdt_cb.ccb[idx] : nullptr; }

UINT8 avdt_ccb_to_idx(const tAVDT_CCB *p_ccb) { return static_cast<UINT8>(p_ccb - avdt_cb.ccb); }

void avdt_ccb_cmd_sent(tAVDT_CCB *p_ccb) {
  // With ret_tout 0 the retransmission timer is off and only the response timer runs.
  if (avdt_cb.rcb.ret_tout > 0)
    btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_AVDT_CCB_RET, avdt_cb.rcb.ret_tout);
  else
    btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_AVDT_CCB_RSP, avdt_cb.rcb.sig_tout);
}

void avdt_ccb_rsp_matched(tAVDT_CCB *p_ccb) {
  btu_stop_timer(&p_ccb->timer_entry);
  p_ccb->ret_count = 0;
}

void avdt_ccb_init() {
  for (auto &ccb : avdt_cb.ccb) ccb = tAVDT_CCB{};
}

tAVDT_CCB *avdt_ccb_alloc(const BD_ADDR bd_addr) {
  for (UINT8 i = 0; i < AVDT_NUM_LINKS; ++i) {
    tAVDT_CCB *p_ccb = &avdt_cb.ccb[i];
    if (p_ccb->allocated) continue;
    *p_ccb = tAVDT_CCB{};
    p_ccb->allocated = TRUE;
    std::memcpy(p_ccb->peer_addr, bd_addr, BD_ADDR_LEN);
    GKI_init_q(&p_ccb->cmd_q);
    GKI_init_q(&p_ccb->rsp_q);
    p_ccb->timer_entry.param = reinterpret_cast<uintptr_t>(p_ccb);
    AVDT_TRACE_DEBUG("avdt_ccb_alloc %d", i);
    return p_ccb;
  }
  AVDT_TRACE_WARNING("Out of ccbs");
  return nullptr;
}

tAVDT_CCB *avdt_ccb_by_bd(const BD_ADDR bd_addr) {
  for (auto &ccb : avdt_cb.ccb)
    if (ccb.allocated && std::memcmp(ccb.peer_addr, bd_addr, BD_ADDR_LEN) == 0) return &ccb;
  AVDT_TRACE_DEBUG("No ccb for addr %02x-%02x-%02x-%02x-%02x-%02x", bd_addr[0], bd_addr[1], bd_addr[2],
                   bd_addr[3], bd_addr[4], bd_addr[5]);
  return nullptr;
}
