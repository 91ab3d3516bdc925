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

UINT8 avdt_scb_verify(tAVDT_CCB *p_ccb, UINT8 state, const UINT8 *p_seid, UINT16 num_seid, UINT8 *p_err_code) {
  for (UINT16 i = 0; i < num_seid; ++i) {
    const tAVDT_SCB *p_scb = avdt_scb_by_hdl(p_seid[i]);
    UINT8 err = 0;
    if (p_scb == nullptr || !p_scb->allocated || p_scb->p_ccb != p_ccb) {
      err = AVDT_ERR_BAD_STATE;
    } else {
      const UINT8 want = (state == AVDT_VERIFY_START || state == AVDT_VERIFY_START_ACP) ? AVDT_SCB_OPEN_ST
                                                                                         : AVDT_SCB_STREAM_ST;
      AVDT_TRACE_DEBUG("avdt_scb_verify state %d", p_scb->state);
      if (p_scb->state != want)
        err = AVDT_ERR_BAD_STATE;
      else if (state == AVDT_VERIFY_SUSPEND_ACP && (p_scb->cs.nsc_mask & AVDT_NSC_SUSPEND))
        err = AVDT_ERR_NSC;
      AVDT_TRACE_DEBUG("avdt_scb_verify state %d, nsc_mask0x%x, ret: %d", state, p_scb->cs.nsc_mask, err);
    }
    if (err != 0) {
      *p_err_code = err;
      // A zero SEID never names a stream; report it as the first one so the caller sees a failure.
      return p_seid[i] != 0 ? p_seid[i] : AVDT_SEID_MIN;
    }
  }
  return 0;
}

void avdt_scb_peer_seid_list(tAVDT_MULTI *p_multi) {
  for (UINT8 i = 0; i < p_multi->num_seps && i < AVDT_NUM_SEPS; ++i)
    if (const tAVDT_SCB *p_scb = avdt_scb_by_hdl(p_multi->seid_list[i]); p_scb != nullptr)
      p_multi->seid_list[i] = p_scb->peer_seid;
}
