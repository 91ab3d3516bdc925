// interim: zor_hcisu_task waits for events, logs them and returns on shutdown; the transport is not opened.
#include "zor_hcisu.h"

#include "android_log.h"
#include "gki.h"
#include "zor_tasks.h"

const tHCISU_CFG zor_hcisu_h4_cfg = {0, 7, 0x0209, 0};  // port 0, 115200, 8N1
const tHCISU_IF *p_hcisu_if = nullptr;
const tHCISU_CFG *p_hcisu_cfg = nullptr;

void zor_hcisu_task(UINT32) {
  for (;;) {
    UINT16 evt = GKI_wait(0xFFFF, 0);
    __android_log_print(ANDROID_LOG_INFO, "VEX-HCISU", "zor_hcisu_task: event 0x%04x", evt);
    if (evt & GKI_EVT_SHUTDOWN) break;
    for (UINT8 mb = 0; mb < NUM_TASK_MBOX; ++mb)
      while (void *p = GKI_read_mbox(mb)) GKI_freebuf(p);
  }
}

// interim: zor_hcisu_send: no transport is open; the frame is freed.
void zor_hcisu_send(BT_HDR *p_msg, UINT16) { GKI_freebuf(p_msg); }
// interim: zor_hcisu_lp_allow_bt_device_sleep: no low-power mode without the transport.
void zor_hcisu_lp_allow_bt_device_sleep(void) {}
