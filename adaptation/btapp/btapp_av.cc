// interim: sbc_encode_task and av_src_read_task wait for their events and return on shutdown; no media path yet. btapp_av_enable records its call and BTAPP_AvHandleEvents lets the task free the message; the media glue is not built yet.
#include "android_log.h"
#include "bt_trace.h"
#include "gki.h"
#include "btapp_av.h"
#include "btapp_glue.h"

void sbc_encode_task(UINT32) {
  for (;;) {
    UINT16 evt = GKI_wait(0x9800, 0);
    if (evt & GKI_EVT_SHUTDOWN) break;
  }
  if (appl_trace_level > BT_TRACE_LEVEL_EVENT)
    LogMsg(TRACE_LAYER_NONE | TRACE_ORG_APPL | TRACE_TYPE_DEBUG, "SBC TASK: EXITING TASK");
}

void av_src_read_task(UINT32) {
  for (;;) {
    UINT16 evt = GKI_wait(0xA000, 0);
    if (evt & GKI_EVT_SHUTDOWN) break;
    if (evt & 0x2000) GKI_send_event(GKI_TASK_SBC, 0x0800);
  }
  __android_log_print(ANDROID_LOG_INFO, "VEX-BTAPP", "%s is exiting.", "av_src_read_task");
}

std::atomic<UINT32> POLL_INTERVAL_NSEC{58049846};
void btapp_av_enable(BOOLEAN enable) { btapp_interim_trace(enable ? "btapp_av_enable(1)" : "btapp_av_enable(0)"); }
UINT8 BTAPP_AvHandleEvents(tBTAPP_APPL_MSG *) {
  btapp_interim_trace("BTAPP_AvHandleEvents");
  return 1;
}
