// The media tasks of the audio glue (GKI tasks 3 and 4).
#pragma once
#include "bt_types.h"

void sbc_encode_task(UINT32 param);
void av_src_read_task(UINT32 param);
