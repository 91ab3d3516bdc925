// interim: bta_av_co_set_av_streaming records the call; the A2DP call-outs are not built yet.
#include "btapp_glue.h"

void bta_av_co_set_av_streaming(UINT32) { btapp_interim_trace("bta_av_co_set_av_streaming"); }
