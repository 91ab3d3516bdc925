// interim: UPIO_Init and UPIO_Set touch no line until the power code is built.
#include "upio.h"

void UPIO_Init(void *) {}

void UPIO_Set(UINT8, UINT8, UINT8) {}
