// interim: USERIAL_Init only logs; the UART driver is not built yet.
#include "userial.h"

#include "android_log.h"

char userial_dev[USERIAL_DEV_LEN] = "/dev/ttyHS0";
// The development host as seen from the platform's emulator.
char bthwtun_addr[USERIAL_HWTUN_ADDR_LEN] = "10.0.2.2";
int bthwtun_port = USERIAL_HWTUN_DEFAULT_PORT;

void USERIAL_Init(void *) { __android_log_print(ANDROID_LOG_INFO, "USERIAL_LINUX", "USERIAL_Init"); }

// The platform timer hook does nothing on this system.
void UTIMER_Init(void *) {}
