// AVDTP's timers on the BTU task: the link's retransmission, response and idle timers and
// the stream timer.
#include "avdt_ccb_act.h"
#include "btu_ext.h"

void avdt_process_timeout(tGKI_TIMER_ENTRY *p_tle) {
  // Timer types 61 to 64 in order; bit 0x80 names a CCB event.
  constexpr UINT8 kEvt[] = {AVDT_CCB_MKR | AVDT_CCB_RET_TOUT_EVT, AVDT_CCB_MKR | AVDT_CCB_RSP_TOUT_EVT,
                            AVDT_CCB_MKR | AVDT_CCB_IDLE_TOUT_EVT, AVDT_SCB_TC_TOUT_EVT};
  if (p_tle->event < BTU_TTYPE_AVDT_CCB_RET || p_tle->event > BTU_TTYPE_AVDT_SCB_TC) return;
  const UINT8 evt = kEvt[p_tle->event - BTU_TTYPE_AVDT_CCB_RET];
  if (evt & AVDT_CCB_MKR) {
    auto *p_ccb = reinterpret_cast<tAVDT_CCB *>(p_tle->param);
    tAVDT_CCB_EVT e{};
    e.msg.hdr.err_code = AVDT_ERR_TIMEOUT;
    avdt_ccb_event(p_ccb, static_cast<UINT8>(evt & ~AVDT_CCB_MKR), &e);
  } else {
    avdt_scb_event(reinterpret_cast<tAVDT_SCB *>(p_tle->param), evt, nullptr);
  }
}
