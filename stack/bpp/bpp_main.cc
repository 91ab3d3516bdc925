// interim: printing is not built yet; its events do nothing (the BTU task frees the message).
#include "btu_ext.h"

void bpp_pr_proc_event(BT_HDR *) {}
void bpp_snd_proc_event(BT_HDR *) {}
