// AVDTP stream control blocks: lookup by handle (the handle is also the local SEID).
#include "avdt_int.h"

tAVDT_SCB *avdt_scb_by_hdl(UINT8 hdl) {
  if (hdl < 1 || hdl > AVDT_NUM_SEPS) return nullptr;
  return &avdt_cb.scb[hdl - 1];
}

void avdt_scb_init() {
  for (auto &scb : avdt_cb.scb) scb = tAVDT_SCB{};
}

tAVDT_SCB *avdt_scb_alloc(const tAVDT_CS *p_cs) {
  for (UINT8 i = 0; i < AVDT_NUM_SEPS; ++i) {
    tAVDT_SCB *p_scb = &avdt_cb.scb[i];
    if (p_scb->allocated) continue;
    *p_scb = tAVDT_SCB{};
    p_scb->allocated = TRUE;
    p_scb->cs = *p_cs;
    GKI_init_q(&p_scb->frag_q);
    p_scb->timer_entry.param = reinterpret_cast<uintptr_t>(p_scb);
    if (p_scb->cs.cfg.psc_mask & AVDT_PSC_MUX) {
      p_scb->cs.cfg.mux_tcid_media = avdt_ad_type_to_tcid(AVDT_CHAN_MEDIA, p_scb);
      if (p_scb->cs.cfg.psc_mask & AVDT_PSC_REPORT)
        p_scb->cs.cfg.mux_tcid_report = avdt_ad_type_to_tcid(AVDT_CHAN_REPORT, p_scb);
    }
    AVDT_TRACE_DEBUG("avdt_scb_alloc hdl=%d, psc_mask:0x%x", i + 1, p_scb->cs.cfg.psc_mask);
    return p_scb;
  }
  AVDT_TRACE_WARNING("Out of scbs");
  return nullptr;
}
