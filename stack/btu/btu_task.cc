// interim: btu_task waits for events, logs them and returns on shutdown; ZOR_Init has no control block to clear.
#include "android_log.h"
#include "gki.h"
#include "zor_tasks.h"

void ZOR_Init(void) {}

void btu_task(UINT32) {
  for (;;) {
    UINT16 evt = GKI_wait(0xFFFF, 0);
    __android_log_print(ANDROID_LOG_INFO, "VEX-BTU", "btu_task: event 0x%04x", evt);
    if (evt & GKI_EVT_SHUTDOWN) break;
    for (UINT8 mb = 0; mb < NUM_TASK_MBOX; ++mb)
      while (void *p = GKI_read_mbox(mb)) GKI_freebuf(p);
  }
}
