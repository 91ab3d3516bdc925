// interim: VEX_IF_ServerShutdown: no socket server runs yet; reports failure. Weak, so the server's own definition replaces it.
#include "zor_tasks.h"

__attribute__((weak)) int VEX_IF_ServerShutdown(void) { return -1; }
